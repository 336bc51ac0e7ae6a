#include "formats/runtimeerror.h"
#include "platform/windowservice.h"
#include "support/testdisplay.h"

#include <QElapsedTimer>
#include <QStandardPaths>
#include <QTest>

#include <xcb/xcb.h>

#include <functional>
#include <memory>
#include <vector>

using namespace Qt::StringLiterals;

// The suite runs its own Xvfb server, so that the window manager it starts and the windows it
// makes and raises do not meet the windows of the suites that run beside it.
class TestWindowService : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void cleanupTestCase();
    void cleanup();

    void titles_data();
    void titles();
    void siblingOrder();
    void childWalk();
    void activateApplication_data();
    void activateApplication();
    void activateWindow_data();
    void activateWindow();
    void walkOfManyWindows_data();
    void walkOfManyWindows();
    void withoutDisplay_data();
    void withoutDisplay();

private:
    using Id = WindowService::WindowId;

    xcb_window_t makeWindow(xcb_window_t parent, bool map = true) { return m_x.makeWindow(QString(), parent, map); }

    TestDisplay m_x;
};

void TestWindowService::initTestCase()
{
    QString why;
    if (!m_x.start(why)) {
        if (QStandardPaths::findExecutable(u"Xvfb"_s).isEmpty()) {
            QSKIP("Xvfb is not installed");
        }
        QFAIL(qPrintable(why));
    }
}

void TestWindowService::cleanupTestCase()
{
    m_x.stop();
}

void TestWindowService::cleanup()
{
    m_x.destroyWindows();
}

void TestWindowService::titles_data()
{
    QTest::addColumn<QByteArray>("netName"); // null: not set
    QTest::addColumn<QByteArray>("wmName");
    QTest::addColumn<bool>("wmNameUtf8"); // WM_NAME of type UTF8_STRING rather than STRING
    QTest::addColumn<QString>("expected");

    const QByteArray none;
    QTest::newRow("utf-8 name before WM_NAME") << u"\u00DCn\u00EFcode Title"_s.toUtf8() << QByteArray("Unicode") << false << u"\u00DCn\u00EFcode Title"_s;
    QTest::newRow("WM_NAME latin-1") << none << QByteArray("Caf\xE9 cr\xE8me") << false << u"Caf\u00E9 cr\u00E8me"_s;
    QTest::newRow("WM_NAME utf-8") << none << u"Caf\u00E9"_s.toUtf8() << true << u"Caf\u00E9"_s;
    QTest::newRow("empty utf-8 name") << QByteArray("") << QByteArray("Plain") << false << u"Plain"_s;
    QTest::newRow("no title") << none << none << false << QString();
    QTest::newRow("300 characters") << QByteArray(300, 'x') << none << false << QString(254, u'x');
    QTest::newRow("300 characters latin-1") << none << QByteArray(300, '\xE4') << false << QString(254, u'\u00E4');
    QTest::newRow("300 two-byte characters") << u"\u00FC"_s.repeated(300).toUtf8() << none << false << u"\u00FC"_s.repeated(254);
    // 1200 bytes, more than the read takes, still 254 whole characters
    QTest::newRow("300 four-byte characters") << u"\U0001F600"_s.repeated(300).toUtf8() << none << false << u"\U0001F600"_s.repeated(254);
    QTest::newRow("ends at NUL") << none << QByteArray("abc\0def", 7) << false << u"abc"_s;
}

void TestWindowService::titles()
{
    QFETCH(QByteArray, netName);
    QFETCH(QByteArray, wmName);
    QFETCH(bool, wmNameUtf8);
    QFETCH(QString, expected);

    const xcb_window_t before = makeWindow(m_x.root());
    const xcb_window_t w = makeWindow(m_x.root());
    if (!netName.isNull()) {
        m_x.setProperty(w, m_x.netWmName(), m_x.utf8(), netName);
    }
    if (!wmName.isNull()) {
        m_x.setProperty(w, XCB_ATOM_WM_NAME, wmNameUtf8 ? m_x.utf8() : xcb_atom_t(XCB_ATOM_STRING), wmName);
    }
    m_x.setTitle(before, u"Before"_s);
    m_x.sync();

    // read alone
    X11WindowService service(m_x.name());
    QCOMPARE(service.title(w), expected);

    // and as a walk from the desktop reads it, all children at once
    X11WindowService walking(m_x.name());
    Id found = walking.firstChild(walking.desktopWindow());
    while (found && found != before) {
        found = walking.nextSibling(found);
    }
    QCOMPARE(found, before);
    QCOMPARE(walking.title(found), u"Before"_s);
    QCOMPARE(walking.nextSibling(found), w);
    QCOMPARE(walking.title(w), expected);
}

void TestWindowService::siblingOrder()
{
    const xcb_window_t parent = makeWindow(m_x.root());
    const xcb_window_t a = makeWindow(parent);
    const xcb_window_t b = makeWindow(parent);
    const xcb_window_t c = makeWindow(parent);
    const xcb_window_t first = makeWindow(m_x.root());
    const xcb_window_t second = makeWindow(m_x.root());
    m_x.raise(a);
    m_x.raise(c, XCB_STACK_MODE_BELOW);
    m_x.raise(first);
    m_x.sync();
    const std::vector<xcb_window_t> expected{c, b, a};
    QCOMPARE(m_x.serverChildren(parent), expected);

    X11WindowService service(m_x.name());
    // from the bottom up, as the server stacks them
    const Id root = service.desktopWindow();
    QCOMPARE(root, m_x.root());
    std::vector<Id> topLevel;
    for (Id w = service.firstChild(root); w; w = service.nextSibling(w)) {
        topLevel.push_back(w);
    }
    const std::vector<xcb_window_t> serverTop = m_x.serverChildren(m_x.root());
    QCOMPARE(topLevel, std::vector<Id>(serverTop.begin(), serverTop.end()));
    const auto at = [&](xcb_window_t w) { return std::find(topLevel.begin(), topLevel.end(), w) - topLevel.begin(); };
    QVERIFY(at(second) < at(first));
    QCOMPARE(topLevel.back(), first);

    std::vector<Id> below;
    for (Id w = service.firstChild(parent); w; w = service.nextSibling(w)) {
        below.push_back(w);
    }
    QCOMPARE(below, std::vector<Id>(expected.begin(), expected.end()));

    // a sibling asked for outside a walk, after the order changed
    m_x.raise(b);
    m_x.sync();
    X11WindowService fresh(m_x.name());
    QCOMPARE(fresh.nextSibling(c), a);
    QCOMPARE(fresh.nextSibling(a), b);
    QCOMPARE(fresh.nextSibling(b), Id(0));
}

void TestWindowService::childWalk()
{
    const xcb_window_t top = makeWindow(m_x.root());
    const xcb_window_t child1 = makeWindow(top);
    const xcb_window_t grandchild = makeWindow(child1);
    const xcb_window_t child2 = makeWindow(top, false);
    m_x.setTitle(grandchild, u"Grandchild"_s);
    m_x.sync();

    X11WindowService service(m_x.name());
    QVERIFY(service.firstChild(service.desktopWindow()) != 0);
    QCOMPARE(service.firstChild(top), child1);
    QCOMPARE(service.firstChild(child1), grandchild);
    QCOMPARE(service.title(grandchild), u"Grandchild"_s);
    QCOMPARE(service.firstChild(grandchild), Id(0));
    QCOMPARE(service.nextSibling(grandchild), Id(0));
    QCOMPARE(service.nextSibling(child1), child2);
    QCOMPARE(service.firstChild(child2), Id(0));
    QCOMPARE(service.nextSibling(child2), Id(0));
    QCOMPARE(service.firstChild(0), Id(0));
    QCOMPARE(service.nextSibling(0), Id(0));
    QCOMPARE(service.nextSibling(service.desktopWindow()), Id(0));

    // the next walk from the desktop sees the tree as it is then
    const xcb_window_t child3 = makeWindow(top);
    m_x.setTitle(grandchild, u"Renamed"_s);
    xcb_destroy_window(m_x.connection(), child1);
    m_x.sync();
    service.firstChild(service.desktopWindow());
    QCOMPARE(service.firstChild(top), child2);
    QCOMPARE(service.nextSibling(child2), child3);
    QCOMPARE(service.nextSibling(child3), Id(0));
    // a window that is gone has no children and no title
    QCOMPARE(service.firstChild(child1), Id(0));
    QCOMPARE(service.title(grandchild), QString());
}

void TestWindowService::activateApplication_data()
{
    QTest::addColumn<bool>("windowManager");
    QTest::addColumn<QString>("title");
    QTest::addColumn<QString>("expected"); // the title of the window activated; null for error 5

    for (const bool manager : {false, true}) {
        const QString mode = manager ? u"window manager: "_s : u"no window manager: "_s;
        QTest::newRow(qPrintable(mode + u"exact before prefix"_s)) << manager << u"Alpha Pad"_s << u"Alpha Pad"_s;
        QTest::newRow(qPrintable(mode + u"prefix"_s)) << manager << u"Alpha Pad Ex"_s << u"Alpha Pad Extra"_s;
        QTest::newRow(qPrintable(mode + u"unicode exact"_s)) << manager << u"\u00DCn\u00EFcode Title"_s << u"\u00DCn\u00EFcode Title"_s;
        QTest::newRow(qPrintable(mode + u"missing"_s)) << manager << u"Omega"_s << QString();
        QTest::newRow(qPrintable(mode + u"only inside"_s)) << manager << u"Pad"_s << QString();
        QTest::newRow(qPrintable(mode + u"child window's title"_s)) << manager << u"Gamma Child"_s << QString();
        QTest::newRow(qPrintable(mode + u"unmapped window"_s)) << manager << u"Beta Hidden"_s << QString();
        QTest::newRow(qPrintable(mode + u"empty title"_s)) << manager << QString() << QString();
    }
}

void TestWindowService::activateApplication()
{
    QFETCH(bool, windowManager);
    QFETCH(QString, title);
    QFETCH(QString, expected);
    if (!m_x.setWindowManager(windowManager)) {
        QSKIP("openbox could not be started");
    }

    // the exact title between two that begin with it, so that a search of the beginnings alone
    // finds another in either order; the last one on top and active
    std::vector<std::pair<QString, xcb_window_t>> made;
    for (const QString &t : {u"\u00DCn\u00EFcode Title"_s, u"Alpha Pad Zero"_s, u"Alpha Pad"_s, u"Alpha Pad Extra"_s, u"Beta Hidden"_s, u"Zeta Last"_s}) {
        const xcb_window_t w = makeWindow(m_x.root(), t != u"Beta Hidden"_s);
        m_x.setTitle(w, t);
        made.emplace_back(t, w);
    }
    const xcb_window_t child = makeWindow(made[3].second);
    m_x.setTitle(child, u"Gamma Child"_s);
    m_x.sync();
    const xcb_window_t last = made.back().second;
    if (windowManager) {
        QVERIFY(m_x.waitFor(
            [&] { return std::all_of(made.begin(), made.end(), [&](const auto &m) { return m.first == u"Beta Hidden"_s || m_x.managed(m.second); }); }));
        QVERIFY(m_x.waitFor([&] { return m_x.windowProperty(m_x.root(), m_x.netActive()) == last; }));
    }

    X11WindowService service(m_x.name());
    try {
        service.activateApplication(title);
        QVERIFY2(!expected.isNull(), "activated a window");
    } catch (const RuntimeError &error) {
        QVERIFY2(expected.isNull(), qPrintable(u"error %1 %2"_s.arg(error.number()).arg(error.description())));
        QCOMPARE(error.number(), 5);
        QCOMPARE(error.description(), u"Invalid procedure call or argument"_s);
        return;
    }
    xcb_window_t target = 0;
    for (const auto &[t, w] : made) {
        if (t == expected) {
            target = w;
        }
    }
    QVERIFY(target != last);
    if (windowManager) {
        QVERIFY(m_x.waitFor([&] { return m_x.windowProperty(m_x.root(), m_x.netActive()) == target; }));
    } else {
        QCOMPARE(m_x.inputFocus(), target);
        QCOMPARE(m_x.serverChildren(m_x.root()).back(), target);
    }
}

void TestWindowService::activateWindow_data()
{
    QTest::addColumn<bool>("windowManager");
    QTest::addColumn<QString>("which");
    QTest::addColumn<bool>("succeeds");
    for (const bool manager : {false, true}) {
        const QString mode = manager ? u"window manager: "_s : u"no window manager: "_s;
        QTest::newRow(qPrintable(mode + u"application window"_s)) << manager << u"application"_s << true;
        QTest::newRow(qPrintable(mode + u"child window"_s)) << manager << u"child"_s << false;
        QTest::newRow(qPrintable(mode + u"desktop"_s)) << manager << u"desktop"_s << false;
        QTest::newRow(qPrintable(mode + u"gone"_s)) << manager << u"gone"_s << false;
        QTest::newRow(qPrintable(mode + u"no window"_s)) << manager << u"none"_s << false;
    }
}

void TestWindowService::activateWindow()
{
    QFETCH(bool, windowManager);
    QFETCH(QString, which);
    QFETCH(bool, succeeds);
    if (!m_x.setWindowManager(windowManager)) {
        QSKIP("openbox could not be started");
    }
    const xcb_window_t application = makeWindow(m_x.root());
    const xcb_window_t child = makeWindow(application);
    const xcb_window_t gone = makeWindow(m_x.root());
    const xcb_window_t last = makeWindow(m_x.root());
    xcb_destroy_window(m_x.connection(), gone);
    m_x.sync();
    if (windowManager) {
        QVERIFY(m_x.waitFor([&] { return m_x.managed(application) && m_x.managed(last); }));
        QVERIFY(m_x.waitFor([&] { return m_x.windowProperty(m_x.root(), m_x.netActive()) == last; }));
    }
    const xcb_window_t target = which == u"application"_s ? application
        : which == u"child"_s                             ? child
        : which == u"desktop"_s                           ? m_x.root()
        : which == u"gone"_s                              ? gone
                                                          : 0;

    X11WindowService service(m_x.name());
    try {
        service.activateWindow(target);
        QVERIFY2(succeeds, "activated");
    } catch (const RuntimeError &error) {
        QVERIFY2(!succeeds, qPrintable(error.description()));
        QCOMPARE(error.number(), 5);
        return;
    }
    if (windowManager) {
        QVERIFY(m_x.waitFor([&] { return m_x.windowProperty(m_x.root(), m_x.netActive()) == target; }));
    } else {
        QCOMPARE(m_x.inputFocus(), target);
        QCOMPARE(m_x.serverChildren(m_x.root()).back(), target);
    }
}

void TestWindowService::walkOfManyWindows_data()
{
    QTest::addColumn<bool>("windowManager");
    QTest::addColumn<int>("count");
    QTest::newRow("no window manager") << false << 500;
    // openbox frames each window with dozens of its own, and takes its time to manage many
    QTest::newRow("window manager") << true << 100;
}

void TestWindowService::walkOfManyWindows()
{
    QFETCH(bool, windowManager);
    QFETCH(int, count);
    if (!m_x.setWindowManager(windowManager)) {
        QSKIP("openbox could not be started");
    }
    std::vector<xcb_window_t> made;
    for (int i = 0; i < count; ++i) {
        const xcb_window_t w = makeWindow(m_x.root());
        m_x.setTitle(w, u"Window %1"_s.arg(i));
        made.push_back(w);
    }
    m_x.sync();
    if (windowManager) {
        size_t ready = 0;
        QVERIFY(m_x.waitFor(
            [&] {
                while (ready < made.size() && m_x.managed(made[ready])) {
                    ++ready;
                }
                return ready == made.size();
            },
            60000));
    }

    X11WindowService service(m_x.name());
    QVERIFY(service.hasDisplay());
    // the whole tree with every title, descendants before the window, as the companions walk it
    std::vector<Id> titled;
    int visited = 0;
    std::function<void(Id)> walk = [&](Id parent) {
        for (Id w = service.firstChild(parent); w; w = service.nextSibling(w)) {
            walk(w);
            ++visited;
            if (service.title(w).startsWith(u"Window "_s)) {
                titled.push_back(w);
            }
        }
    };
    QElapsedTimer timer;
    timer.start();
    walk(service.desktopWindow());
    const qint64 elapsed = timer.nsecsElapsed();
    qInfo("a walk of %d windows with their titles took %.2f ms", visited, double(elapsed) / 1e6);
    QCOMPARE(titled.size(), made.size());
    if (!windowManager) {
        QCOMPARE(titled, std::vector<Id>(made.begin(), made.end()));
    }
}

void TestWindowService::withoutDisplay_data()
{
    QTest::addColumn<QString>("how");
    QTest::newRow("empty display name") << u"empty"_s;
    QTest::newRow("DISPLAY not set") << u"unset"_s;
    QTest::newRow("no server at the display") << u"no server"_s;
}

void TestWindowService::withoutDisplay()
{
    QFETCH(QString, how);
    // DISPLAY as it was, however the test ends
    struct Restore
    {
        QByteArray value = qgetenv("DISPLAY");
        bool set = qEnvironmentVariableIsSet("DISPLAY");
        ~Restore()
        {
            if (set) {
                qputenv("DISPLAY", value);
            }
        }
    } restore;
    std::unique_ptr<X11WindowService> service;
    if (how == u"empty"_s) {
        service = std::make_unique<X11WindowService>(QByteArray(""));
    } else if (how == u"unset"_s) {
        qunsetenv("DISPLAY");
        service = std::make_unique<X11WindowService>();
    } else {
        service = std::make_unique<X11WindowService>(QByteArray(":65000"));
    }

    QVERIFY(!service->hasDisplay());
    const Id desktop = service->desktopWindow();
    QCOMPARE(desktop, Id(0));
    QCOMPARE(service->firstChild(desktop), Id(0));
    QCOMPARE(service->nextSibling(desktop), Id(0));
    QCOMPARE(service->title(desktop), QString());
    QCOMPARE(service->firstChild(m_x.root()), Id(0));
    for (int attempt = 0; attempt < 2; ++attempt) {
        try {
            attempt == 0 ? service->activateApplication(u"Anything"_s) : service->activateWindow(m_x.root());
            QFAIL("activated without a display");
        } catch (const RuntimeError &error) {
            QCOMPARE(error.number(), 5);
        }
    }
}

QTEST_GUILESS_MAIN(TestWindowService)
#include "tst_windowservice_x11.moc"
