#include "app/mainwindow.h"
#include "app/starttarget.h"
#include "catalogue/listing.h"
#include "platform/drives.h"
#include "platform/filename.h"
#include "platform/messagebox.h"
#include "support/formtesting.h"

#include <QTest>
#include <QUrl>

#include <sys/stat.h>
#include <unistd.h>

using namespace Qt::StringLiterals;

namespace {
const QString noteText = u"Rose petals, catalogued"_s;
const QString spacedFolder = u"My Ph\u00f6tos"_s;

// "<R>" in a table's text stands for the fixture's root folder.
QString atRoot(const QString &text, const QString &root)
{
    QString result = text;
    return result.replace(u"<R>"_s, root);
}

// "url:" before a path stands for its file URL, every byte that is not plain ASCII escaped.
QString argumentFor(const QString &text, const QString &root)
{
    const QString path = atRoot(text, root);
    if (!path.startsWith(u"url:"_s)) {
        return path;
    }
    return u"file://"_s + QString::fromLatin1(FileName::encode(path.mid(4)).toPercentEncoding("/"));
}

// What start-up asked the user, and how the window stood at that moment.
struct Report
{
    QString text;
    bool windowShown = false;
    QString listedFolder;
};
} // namespace

class TestStartArgument : public QObject
{
    Q_OBJECT

    std::unique_ptr<FormFixture> m_fixture;

    // The root holds a folder with a text file, a folder named with a blank and a non-ASCII
    // letter, a folder whose name holds a byte that is not UTF-8, a pipe, and the folder of a
    // second volume.
    QString makeTree()
    {
        const QString root = m_fixture->root();
        writeTestFile(root + u"/PHOTOS/notes.txt"_s, noteText.toUtf8());
        writeTestFile(root + u"/PHOTOS/AAA.TXT"_s, "first");
        writeTestFile(root + u"/PHOTOS/rose.pcx"_s, "not a picture");
        writeTestFile(root + u"/"_s + spacedFolder + u"/inside.txt"_s, "in");
        writeTestFile(root + u"/a:b.txt"_s, "colon");
        makeTestFolder(root + u"/raw"_s + FileName::decode(QByteArray("\xff", 1)) + u"name"_s);
        writeTestFile(root + u"/cdrom/PHOTOS/disc.txt"_s, "on the disc");
        if (mkfifo(FileName::encode(root + u"/pipe"_s).constData(), 0600) != 0) {
            qWarning("cannot make the pipe");
        }
        return root;
    }

private Q_SLOTS:
    void init()
    {
        m_fixture = std::make_unique<FormFixture>();
        makeTree();
        // a second volume whose mount point lies inside the root, as a disc mounted below a
        // folder of the root volume is
        Drives::instance().setVolumesForTesting({{u"/"_s, QString(), QString()}, {m_fixture->root() + u"/cdrom"_s, u"DISC"_s, QString()}});
        Drives::instance().reset();
    }

    void cleanup()
    {
        setMsgBoxHook(nullptr);
        m_fixture.reset();
    }

    void parses_data()
    {
        QTest::addColumn<QString>("argument");
        QTest::addColumn<QString>("folder");
        QTest::addColumn<QString>("file");
        QTest::addColumn<int>("error");

        QTest::newRow("nothing") << QString() << QString() << QString() << 0;
        QTest::newRow("absolute folder") << u"<R>/PHOTOS"_s << u"<R>/PHOTOS"_s << QString() << 0;
        QTest::newRow("relative file") << u"PHOTOS/notes.txt"_s << u"<R>/PHOTOS"_s << u"notes.txt"_s << 0;
        QTest::newRow("relative folder, cleaned") << u"PHOTOS/../PHOTOS/"_s << u"<R>/PHOTOS"_s << QString() << 0;
        QTest::newRow("working folder") << u"."_s << u"<R>"_s << QString() << 0;
        QTest::newRow("root") << u"/"_s << u"/"_s << QString() << 0;
        QTest::newRow("colon in a relative name") << u"a:b.txt"_s << u"<R>"_s << u"a:b.txt"_s << 0;
        QTest::newRow("file URL, escaped") << u"file://<R>/My%20Ph%C3%B6tos"_s << u"<R>/"_s + spacedFolder << QString() << 0;
        QTest::newRow("file URL, byte that is not UTF-8")
            << u"file://<R>/raw%FFname"_s << u"<R>/raw"_s + FileName::decode(QByteArray("\xff", 1)) + u"name"_s << QString() << 0;
        QTest::newRow("file URL, localhost") << u"file://LocalHost<R>/PHOTOS/notes.txt"_s << u"<R>/PHOTOS"_s << u"notes.txt"_s << 0;
        QTest::newRow("file URL, one slash") << u"FILE:<R>/PHOTOS"_s << u"<R>/PHOTOS"_s << QString() << 0;
        QTest::newRow("file URL, fragment dropped") << u"file://<R>/PHOTOS/notes.txt#top"_s << u"<R>/PHOTOS"_s << u"notes.txt"_s << 0;
        QTest::newRow("file URL, other host") << u"file://elsewhere<R>/PHOTOS"_s << QString() << QString() << 76;
        QTest::newRow("file URL, no path") << u"file://localhost"_s << QString() << QString() << 76;
        QTest::newRow("other scheme") << u"http://localhost<R>/PHOTOS"_s << QString() << QString() << 76;
        QTest::newRow("file URL, NUL byte") << u"file://<R>/PHOTOS%00x"_s << QString() << QString() << 52;
        QTest::newRow("missing file") << u"<R>/PHOTOS/gone.txt"_s << QString() << QString() << 53;
        QTest::newRow("missing folder") << u"<R>/PHOTOS/gone"_s << QString() << QString() << 76;
        QTest::newRow("missing name starting with a dot") << u"<R>/PHOTOS/.gone"_s << QString() << QString() << 76;
        QTest::newRow("missing folder on the way") << u"<R>/NOPE/gone.txt"_s << QString() << QString() << 76;
        QTest::newRow("missing folder, trailing slash") << u"<R>/PHOTOS/gone/"_s << QString() << QString() << 76;
        QTest::newRow("file named as a folder") << u"<R>/PHOTOS/notes.txt/"_s << QString() << QString() << 76;
        QTest::newRow("pipe") << u"<R>/pipe"_s << QString() << QString() << 75;
    }

    void parses()
    {
        QFETCH(QString, argument);
        QFETCH(QString, folder);
        QFETCH(QString, file);
        QFETCH(int, error);
        const QString root = m_fixture->root();
        const StartTarget target = parseStartArgument(atRoot(argument, root), root);
        QCOMPARE(target.error ? target.error->number() : 0, error);
        QCOMPARE(target.folder, atRoot(folder, root));
        QCOMPARE(target.file, file);
        if (error != 0) {
            QVERIFY2(target.error->description().contains(u": "_s), qPrintable(target.error->description()));
        }
    }

    // The program started with an argument: what the first listing shows, what is selected and
    // previewed, and what is reported.
    void startsOnTheTarget_data()
    {
        QTest::addColumn<QString>("argument");
        QTest::addColumn<QString>("listed"); // empty: the start-up listing of the root
        QTest::addColumn<QString>("drive");
        QTest::addColumn<QString>("selected");
        QTest::addColumn<QString>("previewed"); // the text viewer's text
        QTest::addColumn<QString>("report");

        QTest::newRow("folder") << u"<R>/PHOTOS"_s << u"<R>/PHOTOS"_s << u"/"_s << QString() << QString() << QString();
        QTest::newRow("file, relative") << u"PHOTOS/notes.txt"_s << u"<R>/PHOTOS"_s << u"/"_s << u"notes.txt"_s << noteText << QString();
        QTest::newRow("file URL, escaped") << u"url:<R>/"_s + spacedFolder << u"<R>/"_s + spacedFolder << u"/"_s << QString() << QString() << QString();
        QTest::newRow("folder of another volume") << u"<R>/cdrom/PHOTOS"_s << u"<R>/cdrom/PHOTOS"_s << u"<R>/cdrom"_s << QString() << QString() << QString();
        QTest::newRow("file of another volume") << u"url:<R>/cdrom/PHOTOS/disc.txt"_s << u"<R>/cdrom/PHOTOS"_s << u"<R>/cdrom"_s << u"disc.txt"_s
                                                << u"on the disc"_s << QString();
        QTest::newRow("missing folder") << u"<R>/NOPE"_s << QString() << u"/"_s << QString() << QString() << u"Path not found: <R>/NOPE"_s;
        QTest::newRow("missing file") << u"<R>/PHOTOS/gone.txt"_s << QString() << u"/"_s << QString() << QString() << u"File not found: <R>/PHOTOS/gone.txt"_s;
        QTest::newRow("other host") << u"file://elsewhere/PHOTOS"_s << QString() << u"/"_s << QString() << QString()
                                    << u"Path not found: file://elsewhere/PHOTOS"_s;
        QTest::newRow("folder that cannot be entered")
            << u"<R>/locked"_s << QString() << u"/"_s << QString() << QString() << u"Permission denied: <R>/locked"_s;
    }

    void startsOnTheTarget()
    {
        QFETCH(QString, argument);
        QFETCH(QString, listed);
        QFETCH(QString, drive);
        QFETCH(QString, selected);
        QFETCH(QString, previewed);
        QFETCH(QString, report);
        const QString root = m_fixture->root();
        if (QByteArray(QTest::currentDataTag()) == "folder that cannot be entered") {
            if (geteuid() == 0) {
                QSKIP("the superuser enters every folder");
            }
            makeTestFolder(root + u"/locked"_s);
            QCOMPARE(chmod(FileName::encode(root + u"/locked"_s).constData(), 0), 0);
        }

        QList<Report> reports;
        setMsgBoxHook([&reports](const QString &text, int, const QString &) {
            const MainWindow *form = MainWindow::instance();
            reports.append({text, form && form->isVisible(), form ? form->Dir1->path() : QString()});
            return 1;
        });
        // the argument is read against the working folder, as the program reads it
        MainWindow *form = m_fixture->startProgram(parseStartArgument(argumentFor(argument, root)));
        if (QByteArray(QTest::currentDataTag()) == "folder that cannot be entered") {
            chmod(FileName::encode(root + u"/locked"_s).constData(), 0700);
        }
        QVERIFY(form);
        QVERIFY(form->isVisible());

        const QString folder = listed.isEmpty() ? u"/"_s : atRoot(listed, root);
        const QString volume = atRoot(drive, root);
        QCOMPARE(form->Dir1->path(), folder);
        QCOMPARE(form->windowTitle(), u"Vexmira  [%1]"_s.arg(folder));
        QCOMPARE(form->Drive1->drive(), volume);
        QCOMPARE(Drives::instance().currentDrive(), volume);
        QCOMPARE(Drives::instance().folderOf(volume), folder);
        // the start-up step of the root volume ran all the same
        QCOMPARE(Drives::instance().folderOf(u"/"_s), volume == u"/"_s ? folder : u"/"_s);
        // the folder is the first listing, not a second one after the root's
        QCOMPARE(form->listing().fillGeneration(), quint64(1));
        QVERIFY(!form->ListView1->isHidden());
        QVERIFY(form->ListView1->itemCount() > 0);

        const int row = form->ListView1->selectedItem();
        if (selected.isEmpty()) {
            QVERIFY(form->Text1->isHidden());
        } else {
            QVERIFY(row >= 0);
            QCOMPARE(form->ListView1->itemText(row), selected);
            QCOMPARE(form->TargetItem, row);
            QVERIFY(!form->Text1->isHidden());
            QTRY_VERIFY(!form->Text1->isLoading());
            QCOMPARE(form->Text1->Text(), previewed);
        }

        if (report.isEmpty()) {
            QCOMPARE(reports.size(), 0);
        } else {
            QCOMPARE(reports.size(), 1);
            QCOMPARE(reports[0].text, u"Error occurred. \rReason "_s + atRoot(report, root));
            // reported over the shown window, after the start-up listing
            QVERIFY(reports[0].windowShown);
            QCOMPARE(reports[0].listedFolder, folder);
        }
    }

    // A hidden file is not listed; it is previewed all the same.
    void previewsAHiddenFile()
    {
        const QString root = m_fixture->root();
        writeTestFile(root + u"/PHOTOS/.txt"_s, "kept out of the list");
        MainWindow *form = m_fixture->startProgram(parseStartArgument(root + u"/PHOTOS/.txt"_s));
        QVERIFY(form);
        QCOMPARE(form->Dir1->path(), root + u"/PHOTOS"_s);
        QCOMPARE(form->ListView1->findItem(u".txt"_s), -1);
        QVERIFY(!form->Text1->isHidden());
        QTRY_VERIFY(!form->Text1->isLoading());
        QCOMPARE(form->Text1->Text(), u"kept out of the list"_s);
        QVERIFY(m_fixture->boxes().asked.isEmpty());
    }
};

QTEST_MAIN(TestStartArgument)
#include "tst_startargument.moc"
