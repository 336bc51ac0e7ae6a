#include "app/mainwindow.h"
#include "platform/filename.h"
#include "platform/programstart.h"
#include "preview/preview.h"
#include "support/flicwriter.h"
#include "support/formtesting.h"

#include <QDesktopServices>
#include <QFile>
#include <QPushButton>
#include <QScopeGuard>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>
#include <QUrl>

#include <memory>

Q_DECLARE_METATYPE(PreviewBranch)

class TestPreview : public QObject
{
    Q_OBJECT

    std::unique_ptr<MainWindow> m_form;
    QList<BranchCall> m_calls;

private Q_SLOTS:
    void init()
    {
        m_form = std::make_unique<MainWindow>();
        m_calls.clear();
        m_form->preview().setBranchHookForTesting([this](const BranchCall &call) { m_calls.append(call); });
    }

    void cleanup() { m_form.reset(); }

    void dispatch_data()
    {
        QTest::addColumn<QString>("path");
        QTest::addColumn<bool>("stepping");
        QTest::addColumn<int>("branch"); // -1: none
        QTest::addColumn<QString>("extension");
        QTest::addColumn<bool>("reset");

        const auto b = [](PreviewBranch branch) { return int(branch); };
        QTest::newRow("wave plays over the pane") << QStringLiteral("/Clips/INTRO.WAV") << false << b(PreviewBranch::PlayAudio) << QStringLiteral("wav")
                                                  << false;
        QTest::newRow("rmi") << QStringLiteral("/Music/song.rmi") << false << b(PreviewBranch::PlayAudio) << QStringLiteral("rmi") << false;
        QTest::newRow("mid") << QStringLiteral("/Music/song.Mid") << false << b(PreviewBranch::PlayAudio) << QStringLiteral("mid") << false;
        QTest::newRow("video") << QStringLiteral("/v/clip.avi") << false << b(PreviewBranch::PlayMotion) << QStringLiteral("avi") << true;
        QTest::newRow("a partial member") << QStringLiteral("/v/x.mp") << false << b(PreviewBranch::PlayMotion) << QStringLiteral("mp") << true;
        QTest::newRow("a name ending in its only dot") << QStringLiteral("/v/name.") << false << b(PreviewBranch::PlayMotion) << QString() << true;
        QTest::newRow("table") << QStringLiteral("/t/stock.DBF") << false << b(PreviewBranch::ShowTable) << QStringLiteral("dbf") << true;
        QTest::newRow("db inside mdb") << QStringLiteral("/t/x.db") << false << b(PreviewBranch::ShowTable) << QStringLiteral("db") << true;
        QTest::newRow("paradox") << QStringLiteral("/t/x.pdx") << false << b(PreviewBranch::ShowTable) << QStringLiteral("pdx") << true;
        QTest::newRow("a dotted folder is ignored") << QStringLiteral("/My.Photos/pic.bmp") << false << b(PreviewBranch::ShowImage) << QStringLiteral("bmp")
                                                    << true;
        QTest::newRow("jpeg") << QStringLiteral("/p/photo.JPG") << false << b(PreviewBranch::ShowImage) << QStringLiteral("jpg") << true;
        QTest::newRow("gif goes to the picture loader")
            << QStringLiteral("/p/anim.gif") << false << b(PreviewBranch::ShowIconImage) << QStringLiteral("gif") << true;
        QTest::newRow("cursor") << QStringLiteral("/p/arrow.cur") << false << b(PreviewBranch::ShowIconImage) << QStringLiteral("cur") << true;
        QTest::newRow("text") << QStringLiteral("/d/readme.txt") << false << b(PreviewBranch::ShowText) << QStringLiteral("txt") << true;
        QTest::newRow("hpt is text for the preview") << QStringLiteral("/d/show.hpt") << false << b(PreviewBranch::ShowText) << QStringLiteral("hpt") << true;
        QTest::newRow("htm") << QStringLiteral("/d/index.htm") << false << b(PreviewBranch::ShowText) << QStringLiteral("htm") << true;
        QTest::newRow("rich text") << QStringLiteral("/d/Note.rtf") << false << b(PreviewBranch::ShowRichText) << QStringLiteral("rtf") << true;
        QTest::newRow("program") << QStringLiteral("/bin/setup.exe") << false << b(PreviewBranch::RunProgram) << QStringLiteral("exe") << true;
        QTest::newRow("help") << QStringLiteral("/h/manual.hlp") << false << b(PreviewBranch::ShowHelpFile) << QStringLiteral("hlp") << true;
        QTest::newRow("stepping starts no program") << QStringLiteral("/bin/setup.exe") << true << -1 << QStringLiteral("exe") << true;
        QTest::newRow("but still opens a help file") << QStringLiteral("/h/manual.hlp") << true << b(PreviewBranch::ShowHelpFile) << QStringLiteral("hlp")
                                                     << true;
        QTest::newRow("b.txt goes to the fallback") << QStringLiteral("/d/a.b.txt") << false << b(PreviewBranch::LinkObject) << QStringLiteral("b.txt") << true;
        QTest::newRow("a document is linked") << QStringLiteral("/d/letter.doc") << false << b(PreviewBranch::LinkObject) << QStringLiteral("doc") << true;
        QTest::newRow("but not while stepping") << QStringLiteral("/d/letter.doc") << true << -1 << QStringLiteral("doc") << true;
        QTest::newRow("stepping still shows images") << QStringLiteral("/p/photo.jpg") << true << b(PreviewBranch::ShowImage) << QStringLiteral("jpg") << true;
        QTest::newRow("no extension") << QStringLiteral("/d/README") << false << b(PreviewBranch::LinkObject) << QStringLiteral("readme") << true;
    }

    void dispatch()
    {
        QFETCH(QString, path);
        QFETCH(bool, stepping);
        QFETCH(int, branch);
        QFETCH(QString, extension);
        QFETCH(bool, reset);
        QCOMPARE(Preview::previewExtension(path), extension);
        m_form->preview().PreView(path, stepping);
        QCOMPARE(m_form->preview().resetCountForTesting(), reset ? 1 : 0);
        if (branch < 0) {
            QVERIFY(m_calls.isEmpty());
            return;
        }
        QCOMPARE(m_calls.size(), 1);
        QCOMPARE(int(m_calls.at(0).branch), branch);
        QCOMPARE(m_calls.at(0).path, path);
        QCOMPARE(m_calls.at(0).extension, extension);
        QCOMPARE(m_calls.at(0).stepping, stepping);
        if (m_calls.at(0).branch == PreviewBranch::PlayAudio) {
            QCOMPARE(m_calls.at(0).audio, extension == QLatin1String("wav") ? m_form->AWAV : m_form->AMID);
        }
    }

    void resetHidesTheVisualViewers()
    {
        for (QWidget *viewer : m_form->visualViewers()) {
            viewer->show();
        }
        QTemporaryDir folder;
        const QString animation = folder.filePath(QStringLiteral("spin.flc"));
        const QByteArray picture = FlicWriter::testPicture(8, 6, 1);
        writeTestFile(animation, FlicWriter::animation(8, 6, {{picture, FlicWriter::testPalette(1)}}, {}));
        m_form->VIDEO2->setAnimationFile(animation);
        QCOMPARE(m_form->VIDEO2->animationFile(), animation);
        m_form->preview().PreView(QStringLiteral("/d/readme.txt"));
        for (QWidget *viewer : m_form->visualViewers()) {
            QVERIFY(viewer->isHidden());
        }
        QVERIFY(m_form->VIDEO2->animationFile().isEmpty());
    }

    void audioLeavesThePaneAlone()
    {
        m_form->Lead1->show();
        m_form->preview().PreView(QStringLiteral("/Clips/INTRO.WAV"));
        QVERIFY(!m_form->Lead1->isHidden());
    }

    void stopWithNothingLoaded()
    {
        MsgBoxRecorder boxes;
        m_form->Text1->show();
        m_form->preview().filestop_Click();
        m_form->SS3->click();
        m_form->filestop->trigger();
        QVERIFY(boxes.asked.isEmpty());
        QVERIFY(m_form->Text1->isHidden());
    }

    void failuresAreReported()
    {
        m_form->preview().setBranchHookForTesting(nullptr);
        MsgBoxRecorder boxes;
        m_form->preview().PreView(QStringLiteral("/no/such/clip.avi"));
        QCOMPARE(boxes.asked.size(), 1);
        QCOMPARE(boxes.asked.at(0).text, QStringLiteral("Error occurred. \rReason File not found: /no/such/clip.avi"));
        // the clip's control was shown before it was given the file, and stays shown and empty
        QVERIFY(!m_form->VIDEO1->isHidden());
        QVERIFY(m_form->VIDEO1->videoFile().isEmpty());
        QCOMPARE(boxes.asked.at(0).style, 48);
        QCOMPARE(boxes.asked.at(0).title, QStringLiteral("Problem occurred !"));
    }

    void programsStartAndDocumentsOpen()
    {
        m_form->preview().setBranchHookForTesting(nullptr);
        QTemporaryDir tmp;
        const QString program = tmp.filePath(QStringLiteral("My Games/setup.exe"));
        writeTestFile(program, "MZ\x90\x00");
        const QString document = tmp.filePath(QStringLiteral("letter.doc"));
        writeTestFile(document, "doc");

        QList<ProgramStart::Start> started;
        ProgramStart::setStartHookForTesting([&](const ProgramStart::Start &start) {
            started.append(start);
            return true;
        });
        OpenRecorder desktop;
        QDesktopServices::setUrlHandler(QStringLiteral("file"), &desktop, "open");
        MsgBoxRecorder boxes;

        m_form->preview().PreView(program);
        m_form->preview().PreView(document);
        m_form->preview().PreView(document, true);
        m_form->preview().PreView(tmp.filePath(QStringLiteral("gone.doc")));

        QDesktopServices::unsetUrlHandler(QStringLiteral("file"));
        ProgramStart::setStartHookForTesting(nullptr);

        if (QStandardPaths::findExecutable(QStringLiteral("wine")).isEmpty()) {
            // a Windows program without wine cannot start: reported
            QVERIFY(started.isEmpty());
            QCOMPARE(boxes.asked.value(0).text,
                     QStringLiteral("Error occurred. \rReason Invalid procedure call or argument: ") + program
                         + QStringLiteral(": no Windows program loader (wine) is installed"));
            boxes.asked.removeFirst();
        } else {
            QCOMPARE(started.size(), 1);
            QCOMPARE(started.at(0).arguments, QList<QByteArray>{program.toUtf8()});
        }
        QCOMPARE(desktop.opened, (QList<QUrl>{QUrl::fromLocalFile(document)}));
        QCOMPARE(m_form->OLE1->sourceDoc(), document);
        QVERIFY(!m_form->OLE1->isHidden()); // the linked file's icon and name show in its place
        QCOMPARE(boxes.asked.size(), 1);
        QVERIFY(boxes.asked.at(0).text.startsWith(QStringLiteral("Error occurred. \rReason File not found")));
    }

    // The previewed file is the program that starts, whatever lies beside it: a program named by
    // the start of its path, or one whose name reads the same once the bytes are re-encoded. A
    // Windows program starts through wine in its own folder.
    void programsStartExactly_data()
    {
        QTest::addColumn<QByteArray>("target");
        QTest::addColumn<QByteArray>("decoy");
        QTest::addColumn<bool>("windows");
        QTest::newRow("beside the first word of its name") << QByteArray("run me.exe") << QByteArray("run") << false;
        QTest::newRow("beside the first word of its folder") << QByteArray("My Programs/setup.exe") << QByteArray("My") << false;
        QTest::newRow("a name that is not UTF-8") << QByteArray("nat\xFF.exe") << QByteArray("nat\xEF\xBF\xBD.exe") << false;
        QTest::newRow("a folder that is not UTF-8") << QByteArray("dir\xFF/setup.exe") << QByteArray("dir\xEF\xBF\xBD/setup.exe") << false;
        QTest::newRow("a Windows program in its own folder") << QByteArray("My Programs/setup.exe") << QByteArray("My") << true;
    }

    void programsStartExactly()
    {
        QFETCH(QByteArray, target);
        QFETCH(QByteArray, decoy);
        QFETCH(bool, windows);
        m_form->preview().setBranchHookForTesting(nullptr);
        QTemporaryDir tmp;
        const auto removeTree = qScopeGuard([&] { removeTestTree(tmp.path()); });
        const QString record = tmp.filePath(QStringLiteral("record"));
        const QString program = tmp.path() + QLatin1Char('/') + FileName::decode(target);
        writeTestScript(tmp.path() + QLatin1Char('/') + FileName::decode(decoy), recordingScript("decoy", record));
        const QByteArray path = qgetenv("PATH");
        if (windows) {
            writeTestFile(program, QByteArray("MZ\x90\x00\x03\x00\x00\x00", 8));
            writeTestScript(tmp.filePath(QStringLiteral("bin/wine")), recordingScript("wine", record));
            qputenv("PATH", QFile::encodeName(tmp.filePath(QStringLiteral("bin"))) + ':' + path);
        } else {
            writeTestScript(program, recordingScript("target", record));
        }
        MsgBoxRecorder boxes;
        m_form->preview().PreView(program);
        qputenv("PATH", path);
        QVERIFY2(boxes.asked.isEmpty(), qPrintable(boxes.asked.value(0).text));

        const QByteArray bytes = FileName::encode(program);
        const QByteArray folder = bytes.left(bytes.lastIndexOf('/'));
        const QByteArray expected = windows ? "wine|" + bytes + '|' + folder : "target||" + folder;
        QCOMPARE(waitForRecord(record), expected + '\n');
        QTRY_VERIFY(noChildLeftUnreaped());
    }

    // A previewed program that cannot start is reported with error 5, its path and the reason in
    // plain words; nothing runs.
    void programsThatCannotStart_data()
    {
        QTest::addColumn<QByteArray>("name");
        QTest::addColumn<QByteArray>("contents");
        QTest::addColumn<bool>("executable");
        QTest::addColumn<QString>("reason");
        QTest::newRow("a Windows program and no wine") << QByteArray("wordpad.exe") << QByteArray("MZ\x90\x00\x03\x00\x00\x00", 8) << false
                                                       << QStringLiteral("no Windows program loader (wine) is installed");
        QTest::newRow("a file not marked as executable")
            << QByteArray("notes.exe") << QByteArray("#!/bin/sh\necho ran\n") << false << QStringLiteral("the file is not marked as executable");
        QTest::newRow("an executable file that is no program")
            << QByteArray("data.exe") << QByteArray("just some text\n") << true << QStringLiteral("the file is not a program this system can run");
        QTest::newRow("a script whose interpreter is missing") << QByteArray("tool.exe") << QByteArray("#!/no/such/interpreter -x\necho ran\n") << true
                                                               << QStringLiteral("the program that runs it (/no/such/interpreter) is not installed");
    }

    void programsThatCannotStart()
    {
        QFETCH(QByteArray, name);
        QFETCH(QByteArray, contents);
        QFETCH(bool, executable);
        QFETCH(QString, reason);
        m_form->preview().setBranchHookForTesting(nullptr);
        QTemporaryDir tmp;
        const QString program = tmp.filePath(QString::fromUtf8(name));
        if (executable) {
            writeTestScript(program, contents);
        } else {
            writeTestFile(program, contents);
        }
        makeTestFolder(tmp.filePath(QStringLiteral("bin"))); // a PATH with no wine on it
        const QByteArray path = qgetenv("PATH");
        qputenv("PATH", QFile::encodeName(tmp.filePath(QStringLiteral("bin"))));
        const auto restorePath = qScopeGuard([&] { qputenv("PATH", path); });
        QList<ProgramStart::Start> started;
        ProgramStart::setStartObserver([&](const ProgramStart::Start &start) { started.append(start); });
        const auto unobserve = qScopeGuard([] { ProgramStart::setStartObserver(nullptr); });
        MsgBoxRecorder boxes;
        m_form->preview().PreView(program);
        QVERIFY(started.isEmpty());
        QCOMPARE(boxes.asked.size(), 1);
        QCOMPARE(boxes.asked.at(0).text,
                 QStringLiteral("Error occurred. \rReason Invalid procedure call or argument: ") + program + QStringLiteral(": ") + reason);
    }

    // The opener is handed the URL of the file's own bytes, with a decoy present whose name reads
    // the same once re-encoded.
    void documentsOpenFromTheirBytes_data()
    {
        QTest::addColumn<QByteArray>("name");
        QTest::addColumn<bool>("throughPreview");
        QTest::newRow("opened directly") << QByteArray("doc\xFF.txt") << false;
        QTest::newRow("a linked document") << QByteArray("letter\xFF.doc") << true;
        QTest::newRow("a help file") << QByteArray("manual\xFE.hlp") << true;
        QTest::newRow("blanks, percent and delimiters") << QByteArray("100% a#b?c&d.doc") << true;
    }

    void documentsOpenFromTheirBytes()
    {
        QFETCH(QByteArray, name);
        QFETCH(bool, throughPreview);
        m_form->preview().setBranchHookForTesting(nullptr);
        QTemporaryDir tmp;
        const auto removeTree = qScopeGuard([&] { removeTestTree(tmp.path()); });
        const QString document = tmp.path() + QLatin1Char('/') + FileName::decode(name);
        writeTestFile(document, "document");
        writeTestFile(tmp.path() + QLatin1Char('/') + QString::fromUtf8(name), "decoy"); // bad bytes read as U+FFFD
        OpenRecorder desktop;
        QDesktopServices::setUrlHandler(QStringLiteral("file"), &desktop, "open");
        MsgBoxRecorder boxes;
        if (throughPreview) {
            m_form->preview().PreView(document);
        } else {
            ProgramStart::openWithRegisteredProgram(document);
        }
        QDesktopServices::unsetUrlHandler(QStringLiteral("file"));
        QVERIFY2(boxes.asked.isEmpty(), qPrintable(boxes.asked.value(0).text));
        QCOMPARE(desktop.opened.size(), 1);
        QCOMPARE(desktop.opened.at(0).toEncoded(), "file://" + FileName::encode(document).toPercentEncoding("/"));
    }

    void commandLines_data()
    {
        QTest::addColumn<QString>("line");
        QTest::addColumn<QStringList>("parts");
        QTest::newRow("quoted program") << QStringLiteral("\"/a b/c.exe\" one \"two three\"")
                                        << QStringList{QStringLiteral("/a b/c.exe"), QStringLiteral("one"), QStringLiteral("two three")};
        QTest::newRow("plain") << QStringLiteral("/bin/true  x") << QStringList{QStringLiteral("/bin/true"), QStringLiteral("x")};
    }

    void commandLines()
    {
        QFETCH(QString, line);
        QFETCH(QStringList, parts);
        QCOMPARE(ProgramStart::splitCommandLine(line), parts);
    }

    // A real command line is still taken apart: the program found in it starts with the rest as
    // its arguments, in the program's folder.
    void commandLinesStart_data()
    {
        QTest::addColumn<QString>("line"); // "@" stands for the test's folder
        QTest::addColumn<QByteArrayList>("arguments");
        QTest::newRow("quoted") << QStringLiteral("\"@/a b/prog\" one \"two three\"") << QByteArrayList{"one", "two three"};
        QTest::newRow("unquoted") << QStringLiteral("@/a b/prog one") << QByteArrayList{"one"};
    }

    void commandLinesStart()
    {
        QFETCH(QString, line);
        QFETCH(QByteArrayList, arguments);
        QTemporaryDir tmp;
        writeTestScript(tmp.filePath(QStringLiteral("a b/prog")), "#!/bin/sh\n");
        QList<ProgramStart::Start> started;
        ProgramStart::setStartHookForTesting([&](const ProgramStart::Start &start) {
            started.append(start);
            return true;
        });
        ProgramStart::shell(line.replace(QLatin1Char('@'), tmp.path()), 1);
        ProgramStart::setStartHookForTesting(nullptr);
        QCOMPARE(started.size(), 1);
        QCOMPARE(started.at(0).program, QFile::encodeName(tmp.filePath(QStringLiteral("a b/prog"))));
        QCOMPARE(started.at(0).arguments, arguments);
        QCOMPARE(started.at(0).folder, QFile::encodeName(tmp.filePath(QStringLiteral("a b"))));
    }
};

QTEST_MAIN(TestPreview)
#include "tst_preview.moc"
