// Finding running programs by their window titles and bringing them to the front: the walk's
// order, the pattern, which attempt decides, on a desktop of the test's own (Xvfb, with and
// without a window manager) and on made-up window trees.

#include "companions/apprun.h"
#include "companions/screen.h"
#include "form/workrun.h"
#include "formats/runtimeerror.h"
#include "support/testdisplay.h"

#include <QTest>

#include <map>
#include <set>

using namespace Qt::StringLiterals;

namespace {
using Id = WindowService::WindowId;

// A window tree held in memory: each parent's children from the bottom of the stack up, titles,
// and the titles an activation finds an application window for.
class FakeWindows : public WindowService
{
public:
    Id desktopWindow() override { return 1; }
    Id firstChild(Id window) override { return valueOf(first, window); }
    Id nextSibling(Id window) override { return valueOf(next, window); }
    QString title(Id window) override
    {
        pointers.insert(Screen::mousePointer());
        const auto left = readsLeft.find(window);
        if (left != readsLeft.end() && left->second-- <= 0) {
            throw RuntimeError(ErrorNumber::DeviceIoError);
        }
        const auto it = titles.find(window);
        return it == titles.end() ? QString() : it->second;
    }
    void activateApplication(const QString &title) override
    {
        pointers.insert(Screen::mousePointer());
        activated.append(title);
        if (!acceptAll && !applications.count(title)) {
            throw RuntimeError(ErrorNumber::InvalidProcedureCall);
        }
    }
    void activateWindow(Id) override { throw RuntimeError(ErrorNumber::InvalidProcedureCall); }

    // Puts window on top of parent's children.
    void add(Id parent, Id window, const QString &title)
    {
        const auto last = lastChild.find(parent);
        if (last == lastChild.end()) {
            first[parent] = window;
        } else {
            next[last->second] = window;
        }
        lastChild[parent] = window;
        titles[window] = title;
    }

    std::map<Id, QString> titles;
    std::map<Id, int> readsLeft; // how many reads of a window's title succeed before they fail
    std::set<QString> applications;
    bool acceptAll = false; // every title finds its application window
    QStringList activated;
    std::set<int> pointers; // the mouse pointer whenever the service was asked something

private:
    static Id valueOf(const std::map<Id, Id> &map, Id key)
    {
        const auto it = map.find(key);
        return it == map.end() ? 0 : it->second;
    }
    std::map<Id, Id> first;
    std::map<Id, Id> next;
    std::map<Id, Id> lastChild;
};

// The windows of a real display, with each activation asked for recorded with its outcome.
class RecordingWindows : public X11WindowService
{
public:
    using X11WindowService::X11WindowService;
    void activateApplication(const QString &title) override
    {
        try {
            X11WindowService::activateApplication(title);
            activated.append(title + u" -> ok"_s);
        } catch (const RuntimeError &error) {
            activated.append(title + u" -> error %1"_s.arg(error.number()));
            throw;
        }
    }
    QStringList activated;
};
} // namespace

class TestAppRun : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void cleanup();

    void walkOrder();
    void titleThatCannotBeRead();
    void failuresOfTheWalk_data();
    void failuresOfTheWalk();
    void activateRunning_data();
    void activateRunning();

private:
    TestDisplay m_display;
    QString m_noDisplay;
};

void TestAppRun::initTestCase()
{
    if (!m_display.start(m_noDisplay)) {
        qWarning("%s: the cases on a real display are skipped", qPrintable(m_noDisplay));
    }
}

void TestAppRun::cleanup()
{
    if (m_noDisplay.isEmpty()) {
        m_display.destroyWindows();
    }
    QCOMPARE(Screen::mousePointer(), int(MousePointer::Default));
}

void TestAppRun::walkOrder()
{
    // desktop: A (with A1 holding A1a, and A2), B (with B1), C, from the bottom up
    FakeWindows windows;
    windows.add(1, 10, u"Brindel A"_s);
    windows.add(10, 11, u"brindel a1"_s);
    windows.add(11, 12, u"A1a BRINDEL"_s);
    windows.add(10, 13, u"A2 (no match)"_s);
    windows.add(1, 20, u"xBrindelx B"_s);
    windows.add(20, 21, u"B1 Brindel"_s);
    windows.add(1, 30, u"C Brin del"_s);
    windows.add(1, 40, u"Brindel D"_s);
    AppRun run(windows);
    AppRun::WindowList list{7, 7, 7};
    QCOMPARE(run.FindWindowsLike(list, u"Brindel"_s), qint16(6));
    // position 0 stays empty; each window's descendants come before it
    QCOMPARE(list, (AppRun::WindowList{0, 12, 11, 10, 21, 20, 40}));
    QCOMPARE(windows.pointers, std::set<int>{int(MousePointer::Default)});

    // every match is activated in that order, the last one deciding
    windows.applications = {u"Brindel A"_s, u"brindel a1"_s, u"Brindel D"_s};
    QVERIFY(run.ActivateRunning(u"brindel"_s));
    QCOMPARE(windows.activated, (QStringList{u"A1a BRINDEL"_s, u"brindel a1"_s, u"Brindel A"_s, u"B1 Brindel"_s, u"xBrindelx B"_s, u"Brindel D"_s}));
    // the hourglass while the windows were walked and activated, the default pointer after
    QCOMPARE(windows.pointers, (std::set<int>{int(MousePointer::Default), int(MousePointer::Hourglass)}));
    QCOMPARE(Screen::mousePointer(), int(MousePointer::Default));

    windows.applications.erase(u"Brindel D"_s);
    windows.activated.clear();
    QVERIFY(!run.ActivateRunning(u"brindel"_s));
    QCOMPARE(windows.activated.size(), 6);

    // a walk below one window only
    list.clear();
    run.CollectMatchingWindows(list, 10, u"*BRINDEL*"_s);
    QCOMPARE(list, (AppRun::WindowList{12, 11}));
}

void TestAppRun::titleThatCannotBeRead()
{
    FakeWindows windows;
    windows.add(1, 10, u"Tavisk One"_s);
    windows.add(1, 20, u"Tavisk Two"_s);
    windows.add(1, 30, u"Tavisk Three"_s);
    windows.readsLeft = {{20, 0}};
    windows.applications = {u"Tavisk One"_s, u"Tavisk Three"_s, QString()};
    AppRun run(windows);
    QCOMPARE(run.WindowTitle(20), QString());
    QCOMPARE(run.WindowTitle(10), u"Tavisk One"_s);
    // a window whose title cannot be read is no match
    AppRun::WindowList list;
    QCOMPARE(run.FindWindowsLike(list, u"Tavisk"_s), qint16(2));
    QCOMPARE(list, (AppRun::WindowList{0, 10, 30}));

    // the last match is gone when its turn comes: it is activated by the empty title it reads
    // now, and that attempt decides
    windows.readsLeft = {{30, 1}};
    windows.applications = {u"Tavisk One"_s, u"Tavisk Two"_s};
    QVERIFY(!run.ActivateRunning(u"Tavisk"_s));
    QCOMPARE(windows.activated, (QStringList{u"Tavisk One"_s, u"Tavisk Two"_s, QString()}));
}

void TestAppRun::failuresOfTheWalk_data()
{
    QTest::addColumn<QString>("title");
    QTest::addColumn<int>("windowCount");
    QTest::addColumn<int>("error"); // 0: none
    QTest::newRow("a pattern left open") << u"Quorlen ["_s << 3 << 93;
    QTest::newRow("a pattern left open, no window to compare") << u"Quorlen ["_s << 0 << 0;
    QTest::newRow("more matches than a 16-bit count") << u"Zintara"_s << 32768 << 6;
    QTest::newRow("as many as a 16-bit count holds") << u"Zintara"_s << 32767 << 0;
}

void TestAppRun::failuresOfTheWalk()
{
    QFETCH(QString, title);
    QFETCH(int, windowCount);
    QFETCH(int, error);
    FakeWindows windows;
    for (int i = 0; i < windowCount; ++i) {
        windows.add(1, Id(100 + i), u"Zintara %1"_s.arg(i));
    }
    windows.acceptAll = true;
    AppRun run(windows);
    try {
        const bool result = run.ActivateRunning(title);
        QCOMPARE(error, 0);
        QCOMPARE(result, windowCount > 0);
        QCOMPARE(windows.activated.size(), title.contains(u'[') ? 0 : windowCount);
    } catch (const RuntimeError &e) {
        QCOMPARE(e.number(), error);
        QVERIFY(windows.activated.isEmpty());
    }
    // the pointer comes back also when the walk fails
    QCOMPARE(Screen::mousePointer(), int(MousePointer::Default));
    QVERIFY(!QGuiApplication::overrideCursor());
}

void TestAppRun::activateRunning_data()
{
    QTest::addColumn<bool>("windowManager");
    QTest::addColumn<QString>("desktop"); // top-level windows from the bottom up; "a > b": b is a's child
    QTest::addColumn<QString>("title");
    QTest::addColumn<QStringList>("collected"); // the titles of the matches, in order
    QTest::addColumn<QStringList>("activated");
    QTest::addColumn<bool>("result");
    QTest::addColumn<QString>("front"); // the window in front afterwards; null: not checked

    for (const bool manager : {false, true}) {
        const QString mode = manager ? u"window manager: "_s : u"no window manager: "_s;
        const auto row = [&](const char *name) -> QTestData & { return QTest::newRow(qPrintable(mode + QString::fromLatin1(name))) << manager; };
        row("no match") << u"Quorlen Draft|Alpha"_s << u"Zintara"_s << QStringList() << QStringList() << false << QString();
        row("two matches, the second decides") << u"Brindel - one.bri|Brindel - two.bri|Other"_s << u"Brindel"_s
                                               << QStringList{u"Brindel - one.bri"_s, u"Brindel - two.bri"_s}
                                               << QStringList{u"Brindel - one.bri -> ok"_s, u"Brindel - two.bri -> ok"_s} << true << u"Brindel - two.bri"_s;
        row("two matches, the second fails") << u"Pellucar Studio|Host > Pellucar Pane"_s << u"Pellucar"_s
                                             << QStringList{u"Pellucar Studio"_s, u"Pellucar Pane"_s}
                                             << QStringList{u"Pellucar Studio -> ok"_s, u"Pellucar Pane -> error 5"_s} << false << u"Pellucar Studio"_s;
        row("descendants before the window") << u"Zintara Main > Zintara Pane|Other"_s << u"Zintara"_s << QStringList{u"Zintara Pane"_s, u"Zintara Main"_s}
                                             << QStringList{u"Zintara Pane -> error 5"_s, u"Zintara Main -> ok"_s} << true << u"Zintara Main"_s;
        row("lower case against mixed case") << u"My TaVisk Notes|Other"_s << u"tavisk"_s << QStringList{u"My TaVisk Notes"_s}
                                             << QStringList{u"My TaVisk Notes -> ok"_s} << true << u"My TaVisk Notes"_s;
        row("an exact and a containing title") << u"Moraleth|Moraleth Editor"_s << u"Moraleth"_s << QStringList{u"Moraleth"_s, u"Moraleth Editor"_s}
                                               << QStringList{u"Moraleth -> ok"_s, u"Moraleth Editor -> ok"_s} << true << u"Moraleth Editor"_s;
        row("a child window alone") << u"Host > Quorlen Pane|Other"_s << u"Quorlen"_s << QStringList{u"Quorlen Pane"_s}
                                    << QStringList{u"Quorlen Pane -> error 5"_s} << false << QString();
    }
}

void TestAppRun::activateRunning()
{
    QFETCH(bool, windowManager);
    QFETCH(QString, desktop);
    QFETCH(QString, title);
    QFETCH(QStringList, collected);
    QFETCH(QStringList, activated);
    QFETCH(bool, result);
    QFETCH(QString, front);
    if (!m_noDisplay.isEmpty()) {
        QSKIP(qPrintable(m_noDisplay));
    }
    if (!m_display.setWindowManager(windowManager)) {
        QSKIP("openbox could not be started");
    }

    std::map<QString, xcb_window_t> made;
    std::vector<xcb_window_t> topLevel;
    for (const QString &entry : desktop.split(u'|')) {
        const QStringList parts = entry.split(u" > "_s);
        const xcb_window_t w = m_display.makeWindow(parts.at(0));
        made[parts.at(0)] = w;
        topLevel.push_back(w);
        if (parts.size() > 1) {
            made[parts.at(1)] = m_display.makeWindow(parts.at(1), w);
        }
    }
    m_display.sync();
    QVERIFY(m_display.waitUntilManaged(topLevel));
    if (windowManager) {
        // the last window made is active before the test begins
        QVERIFY(TestDisplay::waitFor([&] { return m_display.frontWindow() == topLevel.back(); }));
    }

    RecordingWindows windows(m_display.name());
    AppRun run(windows);
    AppRun::WindowList list;
    const qint16 n = run.FindWindowsLike(list, title);
    QCOMPARE(int(n), collected.size());
    QCOMPARE(list.size(), size_t(n) + 1);
    QCOMPARE(list.front(), Id(0));
    QStringList titles;
    for (size_t i = 1; i < list.size(); ++i) {
        titles.append(run.WindowTitle(list[i]));
        QCOMPARE(list[i], made[titles.back()]);
    }
    QCOMPARE(titles, collected);

    QCOMPARE(run.ActivateRunning(title), result);
    QCOMPARE(windows.activated, activated);
    QCOMPARE(Screen::mousePointer(), int(MousePointer::Default));
    if (!front.isNull()) {
        const xcb_window_t expected = made[front];
        QVERIFY2(TestDisplay::waitFor([&] { return m_display.frontWindow() == expected; }), qPrintable(u"%1 not in front"_s.arg(front)));
    }
}

QTEST_MAIN(TestAppRun)
#include "tst_apprun_x11.moc"
