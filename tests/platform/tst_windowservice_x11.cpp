#include "formats/runtimeerror.h"
#include "platform/windowservice.h"

#include <QElapsedTimer>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>

#include <xcb/xcb.h>

#include <cstdlib>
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

    xcb_atom_t atom(const char *name);
    xcb_window_t makeWindow(xcb_window_t parent, bool map = true);
    void setProperty(xcb_window_t window, xcb_atom_t property, xcb_atom_t type, const QByteArray &value);
    void setTitle(xcb_window_t window, const QString &title) { setProperty(window, m_netWmName, m_utf8, title.toUtf8()); }
    void raise(xcb_window_t window, uint32_t mode = XCB_STACK_MODE_ABOVE);
    void sync();
    std::vector<xcb_window_t> serverChildren(xcb_window_t parent);
    xcb_window_t windowProperty(xcb_window_t window, xcb_atom_t property);
    bool managed(xcb_window_t window);
    xcb_window_t inputFocus();
    bool waitFor(const std::function<bool()> &condition, int milliseconds = 5000);
    bool setWindowManager(bool running);

    QProcess m_xvfb;
    QByteArray m_display;
    xcb_connection_t *m_c = nullptr;
    xcb_window_t m_root = 0;
    xcb_atom_t m_netWmName = 0;
    xcb_atom_t m_utf8 = 0;
    xcb_atom_t m_netActive = 0;
    xcb_atom_t m_netCheck = 0;
    xcb_atom_t m_wmState = 0;
    xcb_atom_t m_wmSelection = 0;
    std::vector<xcb_window_t> m_windows;
    QTemporaryDir m_home;
    QProcess m_openbox;
};

template<typename T>
struct FreeDeleter
{
    void operator()(T *p) const { std::free(p); }
};
template<typename T>
using Reply = std::unique_ptr<T, FreeDeleter<T>>;

void TestWindowService::initTestCase()
{
    const QString xvfb = QStandardPaths::findExecutable(u"Xvfb"_s);
    if (xvfb.isEmpty()) {
        QSKIP("Xvfb is not installed");
    }
    // Xvfb picks a free display and writes its number to the descriptor given
    m_xvfb.start(xvfb, {u"-displayfd"_s, u"1"_s, u"-nolisten"_s, u"tcp"_s, u"-screen"_s, u"0"_s, u"1024x768x24"_s});
    QVERIFY(m_xvfb.waitForStarted());
    QByteArray number;
    QElapsedTimer started;
    started.start();
    while (!number.contains('\n') && started.elapsed() < 20000 && m_xvfb.state() == QProcess::Running) {
        m_xvfb.waitForReadyRead(200);
        number += m_xvfb.readAllStandardOutput();
    }
    QVERIFY2(number.contains('\n'), "Xvfb did not say its display");
    m_display = ':' + number.trimmed();
    m_c = xcb_connect(m_display.constData(), nullptr);
    QVERIFY(!xcb_connection_has_error(m_c));
    m_root = xcb_setup_roots_iterator(xcb_get_setup(m_c)).data->root;
    m_netWmName = atom("_NET_WM_NAME");
    m_utf8 = atom("UTF8_STRING");
    m_netActive = atom("_NET_ACTIVE_WINDOW");
    m_netCheck = atom("_NET_SUPPORTING_WM_CHECK");
    m_wmState = atom("WM_STATE");
    m_wmSelection = atom("WM_S0");
    QVERIFY(m_home.isValid());
}

void TestWindowService::cleanupTestCase()
{
    setWindowManager(false);
    if (m_c) {
        xcb_disconnect(m_c);
    }
    if (m_xvfb.state() != QProcess::NotRunning) {
        m_xvfb.terminate();
        m_xvfb.waitForFinished(5000);
    }
}

void TestWindowService::cleanup()
{
    for (const xcb_window_t w : m_windows) {
        xcb_destroy_window(m_c, w);
    }
    m_windows.clear();
    if (m_c) {
        sync();
    }
}

xcb_atom_t TestWindowService::atom(const char *name)
{
    const Reply<xcb_intern_atom_reply_t> reply(xcb_intern_atom_reply(m_c, xcb_intern_atom(m_c, 0, uint16_t(strlen(name)), name), nullptr));
    return reply ? reply->atom : 0;
}

xcb_window_t TestWindowService::makeWindow(xcb_window_t parent, bool map)
{
    const xcb_window_t w = xcb_generate_id(m_c);
    xcb_create_window(m_c, XCB_COPY_FROM_PARENT, w, parent, 10, 10, 120, 60, 0, XCB_WINDOW_CLASS_INPUT_OUTPUT, XCB_COPY_FROM_PARENT, 0, nullptr);
    if (map) {
        xcb_map_window(m_c, w);
    }
    if (parent == m_root) {
        m_windows.push_back(w);
    }
    return w;
}

void TestWindowService::setProperty(xcb_window_t window, xcb_atom_t property, xcb_atom_t type, const QByteArray &value)
{
    xcb_change_property(m_c, XCB_PROP_MODE_REPLACE, window, property, type, 8, uint32_t(value.size()), value.constData());
}

void TestWindowService::raise(xcb_window_t window, uint32_t mode)
{
    xcb_configure_window(m_c, window, XCB_CONFIG_WINDOW_STACK_MODE, &mode);
}

void TestWindowService::sync()
{
    const Reply<xcb_get_input_focus_reply_t> reply(xcb_get_input_focus_reply(m_c, xcb_get_input_focus(m_c), nullptr));
}

std::vector<xcb_window_t> TestWindowService::serverChildren(xcb_window_t parent)
{
    const Reply<xcb_query_tree_reply_t> reply(xcb_query_tree_reply(m_c, xcb_query_tree(m_c, parent), nullptr));
    if (!reply) {
        return {};
    }
    const xcb_window_t *list = xcb_query_tree_children(reply.get());
    return std::vector<xcb_window_t>(list, list + xcb_query_tree_children_length(reply.get()));
}

xcb_window_t TestWindowService::windowProperty(xcb_window_t window, xcb_atom_t property)
{
    const Reply<xcb_get_property_reply_t> reply(xcb_get_property_reply(m_c, xcb_get_property(m_c, 0, window, property, XCB_ATOM_WINDOW, 0, 1), nullptr));
    if (!reply || xcb_get_property_value_length(reply.get()) < 4) {
        return 0;
    }
    return *static_cast<const xcb_window_t *>(xcb_get_property_value(reply.get()));
}

bool TestWindowService::managed(xcb_window_t window)
{
    const Reply<xcb_get_property_reply_t> reply(xcb_get_property_reply(m_c, xcb_get_property(m_c, 0, window, m_wmState, m_wmState, 0, 2), nullptr));
    return reply && xcb_get_property_value_length(reply.get()) >= 4;
}

xcb_window_t TestWindowService::inputFocus()
{
    const Reply<xcb_get_input_focus_reply_t> reply(xcb_get_input_focus_reply(m_c, xcb_get_input_focus(m_c), nullptr));
    return reply ? reply->focus : 0;
}

bool TestWindowService::waitFor(const std::function<bool()> &condition, int milliseconds)
{
    QElapsedTimer timer;
    timer.start();
    while (!condition()) {
        if (timer.elapsed() > milliseconds) {
            return false;
        }
        QThread::msleep(10);
    }
    return true;
}

bool TestWindowService::setWindowManager(bool running)
{
    const auto owned = [this] {
        const Reply<xcb_get_selection_owner_reply_t> reply(xcb_get_selection_owner_reply(m_c, xcb_get_selection_owner(m_c, m_wmSelection), nullptr));
        return reply && reply->owner != 0;
    };
    if (!running) {
        if (m_openbox.state() != QProcess::NotRunning) {
            m_openbox.terminate();
            if (!m_openbox.waitForFinished(10000)) {
                m_openbox.kill();
                m_openbox.waitForFinished(5000);
            }
        }
        return m_c == nullptr || waitFor([&] { return !owned(); });
    }
    if (m_openbox.state() == QProcess::Running) {
        return true;
    }
    const QString openbox = QStandardPaths::findExecutable(u"openbox"_s);
    if (openbox.isEmpty()) {
        return false;
    }
    // its own settings folders, so that no configuration of the machine's user is read
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(u"DISPLAY"_s, QString::fromLatin1(m_display));
    environment.insert(u"HOME"_s, m_home.path());
    environment.insert(u"XDG_CONFIG_HOME"_s, m_home.filePath(u"config"_s));
    environment.insert(u"XDG_CACHE_HOME"_s, m_home.filePath(u"cache"_s));
    environment.insert(u"XDG_DATA_HOME"_s, m_home.filePath(u"data"_s));
    m_openbox.setProcessEnvironment(environment);
    m_openbox.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    m_openbox.start(openbox, {u"--sm-disable"_s});
    if (!m_openbox.waitForStarted()) {
        return false;
    }
    // it names its check window on the root and takes the manager's selection before it manages
    // windows: ready once a probe window mapped now gets its WM_STATE
    if (!waitFor([&] { return m_openbox.state() == QProcess::Running && windowProperty(m_root, m_netCheck) != 0 && owned(); }, 15000)) {
        return false;
    }
    for (int attempt = 0; attempt < 15; ++attempt) {
        const xcb_window_t probe = makeWindow(m_root);
        sync();
        const bool ready = waitFor([&] { return managed(probe); }, 1000);
        xcb_destroy_window(m_c, probe);
        m_windows.pop_back();
        sync();
        if (ready) {
            return true;
        }
    }
    return false;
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

    const xcb_window_t before = makeWindow(m_root);
    const xcb_window_t w = makeWindow(m_root);
    if (!netName.isNull()) {
        setProperty(w, m_netWmName, m_utf8, netName);
    }
    if (!wmName.isNull()) {
        setProperty(w, XCB_ATOM_WM_NAME, wmNameUtf8 ? m_utf8 : xcb_atom_t(XCB_ATOM_STRING), wmName);
    }
    setTitle(before, u"Before"_s);
    sync();

    // read alone
    X11WindowService service(m_display);
    QCOMPARE(service.title(w), expected);

    // and as a walk from the desktop reads it, all children at once
    X11WindowService walking(m_display);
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
    const xcb_window_t parent = makeWindow(m_root);
    const xcb_window_t a = makeWindow(parent);
    const xcb_window_t b = makeWindow(parent);
    const xcb_window_t c = makeWindow(parent);
    const xcb_window_t first = makeWindow(m_root);
    const xcb_window_t second = makeWindow(m_root);
    raise(a);
    raise(c, XCB_STACK_MODE_BELOW);
    raise(first);
    sync();
    const std::vector<xcb_window_t> expected{c, b, a};
    QCOMPARE(serverChildren(parent), expected);

    X11WindowService service(m_display);
    // from the bottom up, as the server stacks them
    const Id root = service.desktopWindow();
    QCOMPARE(root, m_root);
    std::vector<Id> topLevel;
    for (Id w = service.firstChild(root); w; w = service.nextSibling(w)) {
        topLevel.push_back(w);
    }
    const std::vector<xcb_window_t> serverTop = serverChildren(m_root);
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
    raise(b);
    sync();
    X11WindowService fresh(m_display);
    QCOMPARE(fresh.nextSibling(c), a);
    QCOMPARE(fresh.nextSibling(a), b);
    QCOMPARE(fresh.nextSibling(b), Id(0));
}

void TestWindowService::childWalk()
{
    const xcb_window_t top = makeWindow(m_root);
    const xcb_window_t child1 = makeWindow(top);
    const xcb_window_t grandchild = makeWindow(child1);
    const xcb_window_t child2 = makeWindow(top, false);
    setTitle(grandchild, u"Grandchild"_s);
    sync();

    X11WindowService service(m_display);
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
    setTitle(grandchild, u"Renamed"_s);
    xcb_destroy_window(m_c, child1);
    sync();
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
    if (!setWindowManager(windowManager)) {
        QSKIP("openbox could not be started");
    }

    // the exact title between two that begin with it, so that a search of the beginnings alone
    // finds another in either order; the last one on top and active
    std::vector<std::pair<QString, xcb_window_t>> made;
    for (const QString &t : {u"\u00DCn\u00EFcode Title"_s, u"Alpha Pad Zero"_s, u"Alpha Pad"_s, u"Alpha Pad Extra"_s, u"Beta Hidden"_s, u"Zeta Last"_s}) {
        const xcb_window_t w = makeWindow(m_root, t != u"Beta Hidden"_s);
        setTitle(w, t);
        made.emplace_back(t, w);
    }
    const xcb_window_t child = makeWindow(made[3].second);
    setTitle(child, u"Gamma Child"_s);
    sync();
    const xcb_window_t last = made.back().second;
    if (windowManager) {
        QVERIFY(
            waitFor([&] { return std::all_of(made.begin(), made.end(), [&](const auto &m) { return m.first == u"Beta Hidden"_s || managed(m.second); }); }));
        QVERIFY(waitFor([&] { return windowProperty(m_root, m_netActive) == last; }));
    }

    X11WindowService service(m_display);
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
        QVERIFY(waitFor([&] { return windowProperty(m_root, m_netActive) == target; }));
    } else {
        QCOMPARE(inputFocus(), target);
        QCOMPARE(serverChildren(m_root).back(), target);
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
    if (!setWindowManager(windowManager)) {
        QSKIP("openbox could not be started");
    }
    const xcb_window_t application = makeWindow(m_root);
    const xcb_window_t child = makeWindow(application);
    const xcb_window_t gone = makeWindow(m_root);
    const xcb_window_t last = makeWindow(m_root);
    xcb_destroy_window(m_c, gone);
    sync();
    if (windowManager) {
        QVERIFY(waitFor([&] { return managed(application) && managed(last); }));
        QVERIFY(waitFor([&] { return windowProperty(m_root, m_netActive) == last; }));
    }
    const xcb_window_t target = which == u"application"_s ? application
        : which == u"child"_s                             ? child
        : which == u"desktop"_s                           ? m_root
        : which == u"gone"_s                              ? gone
                                                          : 0;

    X11WindowService service(m_display);
    try {
        service.activateWindow(target);
        QVERIFY2(succeeds, "activated");
    } catch (const RuntimeError &error) {
        QVERIFY2(!succeeds, qPrintable(error.description()));
        QCOMPARE(error.number(), 5);
        return;
    }
    if (windowManager) {
        QVERIFY(waitFor([&] { return windowProperty(m_root, m_netActive) == target; }));
    } else {
        QCOMPARE(inputFocus(), target);
        QCOMPARE(serverChildren(m_root).back(), target);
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
    if (!setWindowManager(windowManager)) {
        QSKIP("openbox could not be started");
    }
    std::vector<xcb_window_t> made;
    for (int i = 0; i < count; ++i) {
        const xcb_window_t w = makeWindow(m_root);
        setTitle(w, u"Window %1"_s.arg(i));
        made.push_back(w);
    }
    sync();
    if (windowManager) {
        size_t ready = 0;
        QVERIFY(waitFor(
            [&] {
                while (ready < made.size() && managed(made[ready])) {
                    ++ready;
                }
                return ready == made.size();
            },
            60000));
    }

    X11WindowService service(m_display);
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
    QCOMPARE(service->firstChild(m_root), Id(0));
    for (int attempt = 0; attempt < 2; ++attempt) {
        try {
            attempt == 0 ? service->activateApplication(u"Anything"_s) : service->activateWindow(m_root);
            QFAIL("activated without a display");
        } catch (const RuntimeError &error) {
            QCOMPARE(error.number(), 5);
        }
    }
}

QTEST_GUILESS_MAIN(TestWindowService)
#include "tst_windowservice_x11.moc"
