// The disk search that finds a program file which is not where it is expected: where it looks,
// in which order, what it never enters, how it ends and how it is cancelled.

#include "companions/findfile.h"
#include "companions/formtop.h"
#include "companions/progresslabel.h"
#include "companions/screen.h"
#include "controls/picturebox.h"
#include "form/workrun.h"
#include "platform/drives.h"
#include "platform/runtime.h"
#include "support/formtesting.h"

#include <QApplication>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QKeyEvent>
#include <QLineEdit>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include <functional>

namespace {
const QString Prefix = QStringLiteral("File find : ");

// The texts the search window's label showed, from its load on.
class LabelRecorder
{
public:
    LabelRecorder()
    {
        FormTop::setLoadHookForTesting([this](FormTop &form) {
            ++loads;
            QObject::connect(form.Label1, &ProgressLabel::textChanged, [this](const QString &text) { texts.append(text); });
            if (onLoad) {
                onLoad(form);
            }
        });
    }
    ~LabelRecorder() { FormTop::setLoadHookForTesting(nullptr); }
    LabelRecorder(const LabelRecorder &) = delete;
    LabelRecorder &operator=(const LabelRecorder &) = delete;

    // The folders the search looked in for name, in order.
    QStringList folders(const QString &name) const
    {
        QStringList result;
        const QString head = Prefix + name + QStringLiteral(" ? ");
        for (const QString &text : texts) {
            if (text.startsWith(head)) {
                result.append(text.mid(head.size()));
            }
        }
        return result;
    }

    QStringList texts;
    int loads = 0;
    std::function<void(FormTop &)> onLoad;
};

// The plain folders below each root, breadth first over all roots in one queue of at most cap
// folders, as the directory listing of QDir gives them (unsorted: the file system's order):
// hidden folders, links and folders without any write bit are left out.
QStringList breadthFirst(const QStringList &roots, int cap = Common::FolderQueueSlots)
{
    QStringList queue = roots;
    for (qsizetype head = 0; head < queue.size(); ++head) {
        const QDir dir(queue[head]);
        const QStringList names = dir.entryList(QDir::Dirs | QDir::NoDotAndDotDot | QDir::NoSymLinks, QDir::Unsorted);
        for (const QString &name : names) {
            const QFileInfo info(dir.filePath(name));
            const bool writable = info.permissions() & (QFile::WriteOwner | QFile::WriteGroup | QFile::WriteOther);
            if (writable && queue.size() < cap) {
                queue.append(queue[head] + name + QLatin1Char('/'));
            }
        }
    }
    return queue;
}

void makeTree(const QString &root, const QStringList &folders)
{
    for (const QString &folder : folders) {
        QVERIFY(QDir().mkpath(root + QLatin1Char('/') + folder));
    }
}

// Cancels the running search at the given tick of a timer that runs from the event loop.
class Canceller : public QObject
{
public:
    Canceller(int tick, const QString &how) : m_tick(tick), m_how(how)
    {
        m_timer.setInterval(0);
        QObject::connect(&m_timer, &QTimer::timeout, this, [this] {
            if (++m_ticks < m_tick) {
                return;
            }
            m_timer.stop();
            FormTop *form = FormTop::loaded();
            QVERIFY(form);
            if (m_how == QLatin1String("button")) {
                form->Command1->click();
            } else {
                QVERIFY(form->close());
            }
            fired = true;
        });
        m_timer.start();
    }
    bool fired = false;

private:
    QTimer m_timer;
    int m_tick;
    int m_ticks = 0;
    QString m_how;
};

void flushDeletes()
{
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}

bool anySearchWindow()
{
    const QWidgetList windows = QApplication::topLevelWidgets();
    return std::any_of(windows.cbegin(), windows.cend(), [](QWidget *w) { return qobject_cast<FormTop *>(w) != nullptr; });
}
} // namespace

class TestFindFile : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void init();
    void cleanup();

    void searchWindow();
    void foundInTheParentFirst();
    void foundBelowTheVolumeRoot();
    void specialFoldersNotEntered_data();
    void specialFoldersNotEntered();
    void notFoundVisitsEveryFolderOncePerRoot();
    void cancelAtAnyMoment_data();
    void cancelAtAnyMoment();
    void overflowingTheQueue();
    void emptyStartSearchesTheRoot();
    void locateProgram_data();
    void locateProgram();

private:
    // The tree root (also the volume root of the search), and the program's folder in it.
    QString m_root;
    QString m_start;
    std::unique_ptr<QTemporaryDir> m_tmp;
};

void TestFindFile::init()
{
    m_tmp = std::make_unique<QTemporaryDir>();
    QVERIFY(m_tmp->isValid());
    m_root = QFileInfo(m_tmp->path()).canonicalFilePath();
    // the volume that holds the tree is the tree itself, so that no search walks the real "/"
    Drives::instance().setVolumesForTesting({Drives::Volume{QStringLiteral("/"), QString(), QString()}, Drives::Volume{m_root, QString(), QString()}});
    m_start = m_root + QStringLiteral("/suite/program");
    makeTestFolder(m_start);
    Common::FindActive = 0;
}

void TestFindFile::cleanup()
{
    FormTop::unload();
    flushDeletes();
    QCOMPARE(Common::FindActive, qint16(0));
    QCOMPARE(Screen::mousePointer(), int(MousePointer::Default));
    QVERIFY(!QGuiApplication::overrideCursor());
    // read-only folders are made writable again so that the tree can go
    QDirIterator it(m_root, QDir::Dirs | QDir::NoDotAndDotDot | QDir::Hidden, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        QFile::setPermissions(it.next(), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    }
    m_tmp.reset();
}

void TestFindFile::searchWindow()
{
    FormTop &form = FormTop::load();
    QCOMPARE(form.windowTitle(), QStringLiteral("Information"));
    QCOMPARE(form.Label1->text(), QStringLiteral(" Reading the file..."));
    QCOMPARE(form.Label1->font().family(), QStringLiteral("Arial"));
    QVERIFY(form.isWindow());
    QVERIFY(!form.parentWidget());
    QCOMPARE(Common::FindActive, qint16(-1));
    QCOMPARE(Screen::mousePointer(), int(MousePointer::ArrowHourglass));
    FormTop::unload();
    QVERIFY(!FormTop::loaded());
    QCOMPARE(Common::FindActive, qint16(0));

    // while a search runs: the window is up, modeless, with its picture and button, and another
    // window takes what the user types
    QWidget other;
    auto *edit = new QLineEdit(&other);
    other.show();
    edit->setFocus();
    QCoreApplication::postEvent(edit, new QKeyEvent(QEvent::KeyPress, Qt::Key_A, Qt::NoModifier, QStringLiteral("a")));
    LabelRecorder labels;
    bool checked = false;
    QTimer probe;
    probe.setInterval(0);
    connect(&probe, &QTimer::timeout, this, [&] {
        FormTop *shown = FormTop::loaded();
        QVERIFY(shown);
        QVERIFY(shown->isVisible());
        QVERIFY(!shown->isModal());
        QVERIFY(!QApplication::activeModalWidget());
        QCOMPARE(shown->windowTitle(), QStringLiteral("Information"));
        QVERIFY(!shown->FXBack->picture().isNull());
        QCOMPARE(shown->FXBack->size(), shown->size());
        QVERIFY(shown->Command1->isVisible());
        QCOMPARE(Screen::mousePointer(), int(MousePointer::ArrowHourglass));
        QCOMPARE(Common::FindActive, qint16(-1));
        QCOMPARE(edit->text(), QStringLiteral("a"));
        checked = true;
        probe.stop();
    });
    probe.start();
    QCOMPARE(Common::FindFile(QStringLiteral("absent.exe"), m_start), QString());
    QVERIFY(checked);
    QCOMPARE(labels.loads, 1);
    QVERIFY(labels.texts.size() >= 2);
    QCOMPARE(labels.texts.first(), QStringLiteral("Start to find file"));
    QCOMPARE(labels.texts.at(1), Prefix + QStringLiteral("absent.exe ? ") + m_root + QStringLiteral("/suite/"));
    QVERIFY(!FormTop::loaded());
}

void TestFindFile::foundInTheParentFirst()
{
    writeTestFile(m_root + QStringLiteral("/suite/kasmeri.exe"));
    writeTestFile(m_root + QStringLiteral("/kasmeri.exe"));
    LabelRecorder labels;
    QCOMPARE(Common::FindFile(QStringLiteral("kasmeri.exe"), m_start), m_root + QStringLiteral("/suite/kasmeri.exe"));
    // found at the first look: no folder was shown, and the window is gone
    QCOMPARE(labels.texts, QStringList{QStringLiteral("Start to find file")});
    QVERIFY(!FormTop::loaded());
}

void TestFindFile::foundBelowTheVolumeRoot()
{
    makeTree(m_root, {QStringLiteral("a/b"), QStringLiteral("c/d/e")});
    writeTestFile(m_root + QStringLiteral("/c/d/e/fennodar.exe"));
    // a folder of that name is no file
    makeTestFolder(m_root + QStringLiteral("/a/fennodar.exe"));
    LabelRecorder labels;
    QCOMPARE(Common::FindFile(QStringLiteral("fennodar.exe"), m_start), m_root + QStringLiteral("/c/d/e/fennodar.exe"));
    const QStringList visited = labels.folders(QStringLiteral("fennodar.exe"));
    QVERIFY(visited.size() >= 2);
    QCOMPARE(visited.at(0), m_root + QStringLiteral("/suite/"));
    QCOMPARE(visited.at(1), m_root + QLatin1Char('/'));
    // the search stopped at the hit: the folder that holds it was never shown
    QVERIFY(!visited.contains(m_root + QStringLiteral("/c/d/e/")));
    QVERIFY(!FormTop::loaded());
}

void TestFindFile::specialFoldersNotEntered_data()
{
    QTest::addColumn<QString>("kind");
    QTest::addColumn<bool>("found");
    QTest::newRow("plain folder (found)") << QStringLiteral("plain") << true;
    QTest::newRow("hidden folder") << QStringLiteral("hidden") << false;
    QTest::newRow("read-only folder") << QStringLiteral("readonly") << false;
    QTest::newRow("below a read-only folder") << QStringLiteral("belowreadonly") << false;
    QTest::newRow("link to a folder") << QStringLiteral("link") << false;
    QTest::newRow("link loop") << QStringLiteral("loop") << false;
}

void TestFindFile::specialFoldersNotEntered()
{
    QFETCH(QString, kind);
    QFETCH(bool, found);
    const QString name = QStringLiteral("target.exe");
    // the one way to the file goes through the folder under test
    QString via;
    QString file;
    QTemporaryDir outside;
    QVERIFY(outside.isValid());
    if (kind == QLatin1String("plain")) {
        via = m_root + QStringLiteral("/plain/");
        file = via + name;
        writeTestFile(file);
    } else if (kind == QLatin1String("hidden")) {
        via = m_root + QStringLiteral("/.hidden/");
        writeTestFile(via + QStringLiteral("inner/") + name);
    } else if (kind == QLatin1String("readonly") || kind == QLatin1String("belowreadonly")) {
        via = m_root + QStringLiteral("/locked/");
        writeTestFile(kind == QLatin1String("readonly") ? via + name : via + QStringLiteral("inner/") + name);
        QVERIFY(QFile::setPermissions(via, QFile::ReadOwner | QFile::ExeOwner | QFile::ReadGroup | QFile::ExeGroup));
    } else if (kind == QLatin1String("link")) {
        // the real folder lies outside the searched tree
        const QString real = QFileInfo(outside.path()).canonicalFilePath();
        writeTestFile(real + QLatin1Char('/') + name);
        via = m_root + QStringLiteral("/linked/");
        QVERIFY(QFile::link(real, m_root + QStringLiteral("/linked")));
    } else {
        makeTestFolder(m_root + QStringLiteral("/ring"));
        QVERIFY(QFile::link(m_root + QStringLiteral("/ring"), m_root + QStringLiteral("/ring/again")));
        QVERIFY(QFile::link(m_root, m_root + QStringLiteral("/ring/top")));
        via = m_root + QStringLiteral("/ring/again/");
    }
    LabelRecorder labels;
    const QString result = Common::FindFile(name, m_start);
    QCOMPARE(result, file);
    const QStringList visited = labels.folders(name);
    if (!found) {
        for (const QString &folder : visited) {
            QVERIFY2(!folder.startsWith(via), qPrintable(folder));
        }
        QCOMPARE(visited, breadthFirst({m_root + QStringLiteral("/suite/"), m_root + QLatin1Char('/')}));
    }
}

void TestFindFile::notFoundVisitsEveryFolderOncePerRoot()
{
    makeTree(m_root,
             {QStringLiteral("suite/program/data"),
              QStringLiteral("suite/help"),
              QStringLiteral("media/photos/2024"),
              QStringLiteral("media/clips"),
              QStringLiteral("docs")});
    writeTestFile(m_root + QStringLiteral("/media/absent.exe.txt"));
    LabelRecorder labels;
    QCOMPARE(Common::FindFile(QStringLiteral("absent.exe"), m_start), QString());
    const QString suite = m_root + QStringLiteral("/suite/");
    const QStringList visited = labels.folders(QStringLiteral("absent.exe"));
    QCOMPARE(visited, breadthFirst({suite, m_root + QLatin1Char('/')}));
    // every folder of the tree once from the root, and those below the parent once more
    const QStringList all = breadthFirst({m_root + QLatin1Char('/')});
    QCOMPARE(all.size(), 10);
    for (const QString &folder : all) {
        QCOMPARE(visited.count(folder), folder.startsWith(suite) ? 2 : 1);
    }
    // every label text in order: the start, then one per folder
    QStringList expected{QStringLiteral("Start to find file")};
    for (const QString &folder : visited) {
        expected.append(Prefix + QStringLiteral("absent.exe ? ") + folder);
    }
    QCOMPARE(labels.texts, expected);
    QVERIFY(!FormTop::loaded());
}

void TestFindFile::cancelAtAnyMoment_data()
{
    QTest::addColumn<QString>("how");
    QTest::addColumn<int>("tick");
    for (const char *how : {"button", "close"}) {
        for (int tick : {1, 2, 3, 5, 8, 13, 40}) {
            QTest::addRow("%s at tick %d", how, tick) << QString::fromLatin1(how) << tick;
        }
    }
}

void TestFindFile::cancelAtAnyMoment()
{
    QFETCH(QString, how);
    QFETCH(int, tick);
    for (int i = 0; i < 30; ++i) {
        makeTestFolder(m_root + QStringLiteral("/f%1/g").arg(i));
    }
    LabelRecorder labels;
    qsizetype textsAtCancel = -1;
    Canceller canceller(tick, how);
    YieldHook hook([&] {
        if (canceller.fired && textsAtCancel < 0) {
            textsAtCancel = labels.texts.size();
        }
    });
    QCOMPARE(Common::FindFile(QStringLiteral("absent.exe"), m_start), QString());
    QVERIFY(canceller.fired);
    // the window went at once with the pointer, and no further folder was looked at
    QVERIFY(!FormTop::loaded());
    QCOMPARE(Common::FindActive, qint16(0));
    QCOMPARE(Screen::mousePointer(), int(MousePointer::Default));
    QCOMPARE(labels.texts.size(), textsAtCancel);
    QVERIFY(labels.folders(QStringLiteral("absent.exe")).size() < breadthFirst({m_root + QStringLiteral("/suite/"), m_root + QLatin1Char('/')}).size());
}

void TestFindFile::overflowingTheQueue()
{
    // 40 folders of 30 each: 1,241 plain folders, more than the queue holds
    for (int i = 0; i < 40; ++i) {
        for (int j = 0; j < 30; ++j) {
            makeTestFolder(m_root + QStringLiteral("/f%1/g%2").arg(i).arg(j));
        }
    }
    LabelRecorder labels;
    QCOMPARE(Common::FindFile(QStringLiteral("absent.exe"), m_start), QString());
    const QStringList visited = labels.folders(QStringLiteral("absent.exe"));
    const QStringList expected = breadthFirst({m_root + QStringLiteral("/suite/"), m_root + QLatin1Char('/')});
    QCOMPARE(expected.size(), Common::FolderQueueSlots);
    QCOMPARE(visited, expected);
    // nothing is looked at twice but the parent's folders, reached from both roots
    QStringList seen;
    for (const QString &folder : visited) {
        if (!folder.startsWith(m_root + QStringLiteral("/suite/"))) {
            QVERIFY2(!seen.contains(folder), qPrintable(folder));
            seen.append(folder);
        }
    }
    QVERIFY(!FormTop::loaded());
}

void TestFindFile::emptyStartSearchesTheRoot()
{
    LabelRecorder labels;
    // a peek at the real root: cancelled after a few dozen folders
    Canceller canceller(40, QStringLiteral("button"));
    QCOMPARE(Common::FindFile(QStringLiteral("vexmira-absent-3f9c.exe"), QString()), QString());
    const QStringList visited = labels.folders(QStringLiteral("vexmira-absent-3f9c.exe"));
    QVERIFY(!visited.isEmpty());
    QCOMPARE(visited.first(), QStringLiteral("/"));
    QCOMPARE(visited.count(QStringLiteral("/")), 1);
    for (const QString &folder : visited) {
        for (const char *kernel : {"/proc/", "/sys/", "/dev/"}) {
            QVERIFY2(!folder.startsWith(QLatin1String(kernel)), qPrintable(folder));
        }
    }
}

void TestFindFile::locateProgram_data()
{
    QTest::addColumn<QString>("path"); // "@" stands for the tree's root
    QTest::addColumn<QString>("result");
    QTest::addColumn<bool>("searched");
    QTest::newRow("present") << QStringLiteral("@/suite/program/kasmeri.exe") << QStringLiteral("@/suite/program/kasmeri.exe") << false;
    QTest::newRow("present, read-only") << QStringLiteral("@/suite/program/help/vexmira.hpt") << QStringLiteral("@/suite/program/help/vexmira.hpt") << false;
    QTest::newRow("no folder in the path") << QStringLiteral("kasmeri.exe") << QString() << false;
    QTest::newRow("missing: searched from the program's folder") << QStringLiteral("@/suite/program/vexmira-absent-3f9c.exe") << QString() << true;
    QTest::newRow("a folder of that name") << QStringLiteral("@/suite/program/help") << QString() << true;
}

void TestFindFile::locateProgram()
{
    QFETCH(QString, path);
    QFETCH(QString, result);
    QFETCH(bool, searched);
    path.replace(QLatin1Char('@'), m_root);
    result.replace(QLatin1Char('@'), m_root);
    writeTestFile(m_start + QStringLiteral("/kasmeri.exe"));
    writeTestFile(m_start + QStringLiteral("/help/vexmira.hpt"));
    QVERIFY(QFile::setPermissions(m_start + QStringLiteral("/help/vexmira.hpt"), QFile::ReadOwner));
    flushDeletes();
    LabelRecorder labels;
    // a search from the real program's folder is cancelled at its first yield
    labels.onLoad = [](FormTop &form) { QTimer::singleShot(0, form.Command1, &QPushButton::click); };
    QCOMPARE(Common::LocateProgram(path), result);
    if (searched) {
        const QString name = path.mid(path.lastIndexOf(QLatin1Char('/')) + 1);
        const QString program = Runtime::programFolder();
        const QStringList visited = labels.folders(name);
        QCOMPARE(visited, QStringList{program.left(program.lastIndexOf(QLatin1Char('/')) + 1)});
    } else {
        QCOMPARE(labels.loads, 0);
        flushDeletes();
        QVERIFY(!anySearchWindow());
        QCOMPARE(Screen::mousePointer(), int(MousePointer::Default));
        QVERIFY(!QGuiApplication::overrideCursor());
    }
}

QTEST_MAIN(TestFindFile)
#include "tst_findfile.moc"
