// The Window and Help menus' commands: which command line each starts, when nothing starts, how
// a missing program is searched for and reported. Observed through recording scripts in a
// temporary program folder, with a desktop of the suite's own for the running companions.

#include "companions/apprun.h"
#include "companions/formtop.h"
#include "companions/launcher.h"
#include "companions/progresslabel.h"
#include "platform/drives.h"
#include "platform/filename.h"
#include "platform/programstart.h"
#include "platform/runtime.h"
#include "support/formtesting.h"
#include "support/testdisplay.h"

#include <QDir>
#include <QFileInfo>
#include <QTest>

#include <memory>

using namespace Qt::StringLiterals;

namespace {
struct Started
{
    QString program;
    QStringList arguments;
};

// The folders each disk search looked in, one list per search.
class Searches
{
public:
    Searches()
    {
        FormTop::setLoadHookForTesting([this](FormTop &form) {
            folders.append(QStringList());
            QObject::connect(form.Label1, &ProgressLabel::textChanged, [this](const QString &text) {
                if (text.startsWith(u"File find : "_s)) {
                    folders.last().append(text.mid(12));
                }
            });
        });
    }
    ~Searches() { FormTop::setLoadHookForTesting(nullptr); }
    Searches(const Searches &) = delete;
    Searches &operator=(const Searches &) = delete;

    QList<QStringList> folders; // "name ? folder" texts
};
} // namespace

class TestLauncher : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void cleanupTestCase();
    void init();
    void cleanup();

    void companionRows_data();
    void companionRows();
    void entriesThatDoNothing_data();
    void entriesThatDoNothing();
    void runningCompanion_data();
    void runningCompanion();
    void launcherElsewhere_data();
    void launcherElsewhere();
    void windowsLauncher_data();
    void windowsLauncher();
    void help_data();
    void help();

private:
    // The launcher or viewer as a script that records how it was started.
    void writeRecorder(const QString &path, const QByteArray &label) { writeTestScript(path, recordingScript(label, m_record)); }
    void useProgramFolder(const QString &folder);

    TestDisplay m_display;
    QString m_noDisplay;
    std::unique_ptr<X11WindowService> m_windows;
    std::unique_ptr<AppRun> m_appRun;
    std::unique_ptr<QWidget> m_owner;
    std::unique_ptr<Launcher> m_launcher;
    std::unique_ptr<QTemporaryDir> m_tmp;
    std::unique_ptr<MsgBoxRecorder> m_boxes;
    QString m_root; // the tree, also the volume the search's second root lies in
    QString m_program; // the program's folder
    QString m_record;
    QList<Started> m_started;
    QByteArray m_path;
};

void TestLauncher::initTestCase()
{
    if (!m_display.start(m_noDisplay)) {
        qWarning("%s: the running companions are not tried", qPrintable(m_noDisplay));
    }
    m_path = qgetenv("PATH");
    ProgramStart::setStartObserver([this](const ProgramStart::Start &start) {
        Started s{FileName::decode(start.program), {}};
        for (const QByteArray &argument : start.arguments) {
            s.arguments.append(FileName::decode(argument));
        }
        m_started.append(s);
    });
}

void TestLauncher::cleanupTestCase()
{
    ProgramStart::setStartObserver(nullptr);
    Runtime::setProgramFolderForTesting(QString());
    resetDrives();
}

void TestLauncher::init()
{
    m_tmp = std::make_unique<QTemporaryDir>();
    QVERIFY(m_tmp->isValid());
    m_root = QFileInfo(m_tmp->path()).canonicalFilePath();
    // the volume that holds the tree is the tree itself, so that no search walks the real "/"
    Drives::instance().setVolumesForTesting({Drives::Volume{u"/"_s, QString(), QString()}, Drives::Volume{m_root, QString(), QString()}});
    makeTestFolder(m_root + u"/docs/old"_s);
    makeTestFolder(m_root + u"/media"_s);
    useProgramFolder(m_root + u"/suite/program"_s);
    m_record = m_root + u"/record.txt"_s;
    m_started.clear();
    m_boxes = std::make_unique<MsgBoxRecorder>();
    m_windows = std::make_unique<X11WindowService>(m_noDisplay.isEmpty() ? m_display.name() : QByteArray(""));
    m_appRun = std::make_unique<AppRun>(*m_windows);
    m_owner = std::make_unique<QWidget>();
    m_launcher = std::make_unique<Launcher>(*m_owner, *m_appRun);
}

void TestLauncher::cleanup()
{
    m_launcher.reset();
    m_owner.reset();
    m_appRun.reset();
    m_windows.reset();
    m_boxes.reset();
    if (m_noDisplay.isEmpty()) {
        m_display.destroyWindows();
    }
    qputenv("PATH", m_path);
    QVERIFY(!FormTop::loaded());
    // what was started has ended by now, and was waited for
    QVERIFY(TestDisplay::waitFor(
        [] {
            QCoreApplication::processEvents();
            return noChildLeftUnreaped();
        },
        5000));
    m_tmp.reset();
}

void TestLauncher::useProgramFolder(const QString &folder)
{
    makeTestFolder(folder);
    m_program = folder;
    Runtime::setProgramFolderForTesting(folder);
}

void TestLauncher::companionRows_data()
{
    QTest::addColumn<int>("index");
    QTest::addColumn<QString>("argument");
    QTest::newRow("0: Quorlen") << 0 << u"0"_s;
    QTest::newRow("1: this program itself") << 1 << u"1"_s;
    QTest::newRow("2: Brindel") << 2 << u"2"_s;
    QTest::newRow("4: Tavisk, after the separator") << 4 << u"3"_s;
    QTest::newRow("5: Moraleth") << 5 << u"4"_s;
    QTest::newRow("6: Pellucar") << 6 << u"5"_s;
    QTest::newRow("7: Zintara, the last") << 7 << u"6"_s;
}

void TestLauncher::companionRows()
{
    QFETCH(int, index);
    QFETCH(QString, argument);
    const QString launcher = m_program + u"/kasmeri.exe"_s;
    writeRecorder(launcher, "kasmeri");
    Searches searches;
    m_launcher->Shell_Run_Click(index);
    QCOMPARE(m_boxes->asked.size(), 0);
    // the launcher in its place starts at once, without a search
    QCOMPARE(searches.folders.size(), 0);
    QCOMPARE(m_started.size(), 1);
    QCOMPARE(m_started.at(0).program, launcher);
    QCOMPARE(m_started.at(0).arguments, QStringList{argument});
    QCOMPARE(waitForRecord(m_record), "kasmeri|" + argument.toUtf8() + '|' + m_program.toUtf8() + '\n');
}

void TestLauncher::entriesThatDoNothing_data()
{
    QTest::addColumn<int>("index");
    QTest::newRow("the separator") << 3;
    QTest::newRow("before the first") << -1;
    QTest::newRow("after the last") << 8;
}

void TestLauncher::entriesThatDoNothing()
{
    QFETCH(int, index);
    writeRecorder(m_program + u"/kasmeri.exe"_s, "kasmeri");
    Searches searches;
    m_launcher->Shell_Run_Click(index);
    QCOMPARE(m_started.size(), 0);
    QCOMPARE(m_boxes->asked.size(), 0);
    QCOMPARE(searches.folders.size(), 0);
}

void TestLauncher::runningCompanion_data()
{
    QTest::addColumn<bool>("windowManager");
    QTest::addColumn<QString>("companion"); // its window's title; "host > pane": a child window
    QTest::addColumn<bool>("starts");
    for (const bool manager : {false, true}) {
        const QString mode = manager ? u"window manager: "_s : u"no window manager: "_s;
        QTest::newRow(qPrintable(mode + u"running"_s)) << manager << u"TAVISK - story.tav"_s << false;
        QTest::newRow(qPrintable(mode + u"only a pane holds the title"_s)) << manager << u"Host > Tavisk Preview"_s << true;
        QTest::newRow(qPrintable(mode + u"another companion runs"_s)) << manager << u"Moraleth"_s << true;
    }
}

void TestLauncher::runningCompanion()
{
    QFETCH(bool, windowManager);
    QFETCH(QString, companion);
    QFETCH(bool, starts);
    if (!m_noDisplay.isEmpty()) {
        QSKIP(qPrintable(m_noDisplay));
    }
    if (!m_display.setWindowManager(windowManager)) {
        QSKIP("openbox could not be started");
    }
    writeRecorder(m_program + u"/kasmeri.exe"_s, "kasmeri");
    const QStringList parts = companion.split(u" > "_s);
    const xcb_window_t window = m_display.makeWindow(parts.at(0));
    if (parts.size() > 1) {
        m_display.makeWindow(parts.at(1), window);
    }
    // another window in front
    const xcb_window_t other = m_display.makeWindow(u"Unrelated"_s);
    m_display.sync();
    QVERIFY(m_display.waitUntilManaged({window, other}));
    if (windowManager) {
        QVERIFY(TestDisplay::waitFor([&] { return m_display.frontWindow() == other; }));
    }

    m_launcher->Shell_Run_Click(4);
    QCOMPARE(m_boxes->asked.size(), 0);
    if (starts) {
        QCOMPARE(m_started.size(), 1);
        QCOMPARE(m_started.at(0).arguments, QStringList{u"3"_s});
        QCOMPARE(waitForRecord(m_record), "kasmeri|3|" + m_program.toUtf8() + '\n');
    } else {
        QCOMPARE(m_started.size(), 0);
        QVERIFY(TestDisplay::waitFor([&] { return m_display.frontWindow() == window; }));
    }
}

void TestLauncher::launcherElsewhere_data()
{
    QTest::addColumn<QString>("place"); // below the tree; empty: nowhere
    QTest::newRow("in the parent of the program's folder") << u"/suite"_s;
    QTest::newRow("below the volume's root") << u"/docs/old"_s;
    QTest::newRow("nowhere") << QString();
}

void TestLauncher::launcherElsewhere()
{
    QFETCH(QString, place);
    if (!place.isEmpty()) {
        writeRecorder(m_root + place + u"/kasmeri.exe"_s, "kasmeri");
    }
    // a folder of that name in the program's folder is no launcher
    makeTestFolder(m_program + u"/kasmeri.exe"_s);
    Searches searches;
    m_launcher->Shell_Run_Click(0);
    QCOMPARE(searches.folders.size(), 1);
    if (!place.isEmpty()) {
        QCOMPARE(m_boxes->asked.size(), 0);
        QCOMPARE(m_started.size(), 1);
        QCOMPARE(m_started.at(0).program, m_root + place + u"/kasmeri.exe"_s);
        QCOMPARE(waitForRecord(m_record), "kasmeri|0|" + (m_root + place).toUtf8() + '\n');
        return;
    }
    // every folder of the tree looked at, then the failed start reported once
    const QStringList folders = searches.folders.at(0);
    for (const QString &folder : {u"/suite/"_s, u"/"_s, u"/docs/"_s, u"/media/"_s, u"/docs/old/"_s, u"/suite/program/"_s}) {
        QVERIFY2(folders.contains(u"kasmeri.exe ? "_s + m_root + folder), qPrintable(folder));
    }
    QCOMPARE(m_started.size(), 0);
    QCOMPARE(m_boxes->asked.size(), 1);
    QCOMPARE(m_boxes->asked.at(0).title, u"Problem occurred !"_s);
    QCOMPARE(m_boxes->asked.at(0).style, 48);
    QVERIFY2(m_boxes->asked.at(0).text.startsWith(u"Error occurred. \rReason "_s), qPrintable(m_boxes->asked.at(0).text));
}

void TestLauncher::windowsLauncher_data()
{
    QTest::addColumn<bool>("wine");
    QTest::newRow("through wine") << true;
    QTest::newRow("without wine") << false;
}

void TestLauncher::windowsLauncher()
{
    QFETCH(bool, wine);
    // a Windows program: the "MZ" header, and never run by the kernel
    const QString launcher = m_program + u"/kasmeri.exe"_s;
    writeTestScript(launcher, QByteArrayLiteral("MZ\x90\0"));
    // a wine of the test's own first on the path, or no wine on it at all
    const QString bin = m_root + u"/bin"_s;
    makeTestFolder(bin);
    if (wine) {
        writeRecorder(bin + u"/wine"_s, "wine");
        qputenv("PATH", FileName::encode(bin) + ':' + m_path);
    } else {
        qputenv("PATH", FileName::encode(bin));
    }
    m_launcher->Shell_Run_Click(5);
    if (wine) {
        QCOMPARE(m_boxes->asked.size(), 0);
        QCOMPARE(m_started.size(), 1);
        QCOMPARE(m_started.at(0).program, bin + u"/wine"_s);
        QCOMPARE(m_started.at(0).arguments.size(), 2);
        QCOMPARE(QFileInfo(m_started.at(0).arguments.at(0)).canonicalFilePath(), launcher);
        QCOMPARE(m_started.at(0).arguments.at(1), u"4"_s);
        QVERIFY(waitForRecord(m_record).endsWith(" 4|" + m_program.toUtf8() + '\n'));
    } else {
        QCOMPARE(m_started.size(), 0);
        QCOMPARE(m_boxes->asked.size(), 1);
        QVERIFY2(m_boxes->asked.at(0).text.contains(u"wine"_s), qPrintable(m_boxes->asked.at(0).text));
    }
}

void TestLauncher::help_data()
{
    QTest::addColumn<QString>("programFolder"); // below the tree
    QTest::addColumn<QString>("viewer"); // where the viewer is, below the tree; empty: nowhere
    QTest::addColumn<QString>("document"); // where the document is; empty: nowhere
    QTest::addColumn<QStringList>("searched"); // the names searched for, in order
    QTest::addColumn<bool>("starts");

    const QString program = u"/suite/program"_s;
    QTest::newRow("both in place") << program << program << program << QStringList() << true;
    // quoted, the viewer's path keeps its blank; the document's is taken apart at it
    QTest::newRow("a folder name with a blank") << u"/my suite/program"_s << u"/my suite/program"_s << u"/my suite/program"_s << QStringList() << true;
    QTest::newRow("the viewer in the parent folder") << program << u"/suite"_s << program << QStringList{u"fennodar.exe"_s} << true;
    QTest::newRow("the document found below the root") << program << program << u"/docs/old"_s << QStringList{u"vexmira.hpt"_s} << true;
    QTest::newRow("the document nowhere") << program << program << QString() << QStringList{u"vexmira.hpt"_s} << true;
    QTest::newRow("neither anywhere") << program << QString() << QString() << QStringList{u"fennodar.exe"_s, u"vexmira.hpt"_s} << false;
}

void TestLauncher::help()
{
    QFETCH(QString, programFolder);
    QFETCH(QString, viewer);
    QFETCH(QString, document);
    QFETCH(QStringList, searched);
    QFETCH(bool, starts);
    useProgramFolder(m_root + programFolder);
    QString viewerPath;
    QString documentPath;
    if (!viewer.isEmpty()) {
        viewerPath = m_root + viewer + u"/fennodar.exe"_s;
        writeRecorder(viewerPath, "fennodar");
    }
    if (!document.isEmpty()) {
        // the document lies in the help folder below the program's folder, or alone elsewhere
        documentPath = m_root + document + (document == programFolder ? u"/help/vexmira.hpt"_s : u"/vexmira.hpt"_s);
        writeTestFile(documentPath, "help");
    }
    Searches searches;
    m_launcher->helpp1_Click();

    // every search had ended before anything started
    QCOMPARE(searches.folders.size(), searched.size());
    for (qsizetype i = 0; i < searched.size(); ++i) {
        // a search that finds the file at its first look shows no folder
        for (const QString &text : searches.folders.at(i)) {
            QVERIFY2(text.startsWith(searched.at(i) + u" ? "_s), qPrintable(text));
        }
    }
    if (!starts) {
        QCOMPARE(m_started.size(), 0);
        QCOMPARE(m_boxes->asked.size(), 1);
        QCOMPARE(m_boxes->asked.at(0).title, u"Problem occurred !"_s);
        return;
    }
    QCOMPARE(m_boxes->asked.size(), 0);
    QCOMPARE(m_started.size(), 1);
    QCOMPARE(QFileInfo(m_started.at(0).program).canonicalFilePath(), viewerPath);
    // the document unquoted: taken apart at its blanks, and nothing when it was not found
    const QStringList arguments = documentPath.isEmpty() ? QStringList() : documentPath.split(u' ');
    QCOMPARE(m_started.at(0).arguments, arguments);
    QCOMPARE(waitForRecord(m_record), "fennodar|" + arguments.join(u' ').toUtf8() + '|' + viewerPath.left(viewerPath.lastIndexOf(u'/')).toUtf8() + '\n');
}

QTEST_MAIN(TestLauncher)
#include "tst_launcher_x11.moc"
