#include "app/mainwindow.h"
#include "controls/plaintextview.h"
#include "controls/richtextbox.h"
#include "controls/richtextbuilder.h"
#include "formats/rtfreader.h"
#include "formats/runtimeerror.h"
#include "preview/preview.h"
#include "preview/textviewers.h"
#include "support/errorof.h"
#include "support/formtesting.h"
#include "support/procmaps.h"
#include "support/rtffixtures.h"

#include <QDesktopServices>
#include <QFile>
#include <QFileInfo>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QTextBlock>
#include <QTextDocument>
#include <QTextEdit>
#include <QTimer>
#include <QUrl>

#include <memory>
#include <optional>

namespace {
// Whether the rich text reader is there (it is built apart from the box).
bool richReaderBuilt()
{
    return errorOf([] { RichTextBuilder::build(QByteArrayLiteral("{\\rtf1 x}")); }) != ErrorNumber::NotSupported;
}

constexpr qint32 White = 0xFFFFFF;
} // namespace

class TestTextViewers : public QObject
{
    Q_OBJECT

    std::unique_ptr<MainWindow> m_form;
    std::unique_ptr<QTemporaryDir> m_dir;

    QString file(const QString &name) const { return m_dir->filePath(name); }

private Q_SLOTS:
    void init()
    {
        m_form = std::make_unique<MainWindow>();
        m_dir = std::make_unique<QTemporaryDir>();
    }

    void cleanup()
    {
        m_form.reset();
        m_dir.reset();
    }

    void readLogValue_data()
    {
        QTest::addColumn<std::optional<QByteArray>>("log"); // no value: no companion file
        QTest::addColumn<double>("value");
        QTest::addColumn<int>("error");

        QTest::newRow("red") << std::optional<QByteArray>("255\r\n") << 255.0 << 0;
        QTest::newRow("blue in hexadecimal") << std::optional<QByteArray>("&HFF0000\r\nignored\r\n") << 16711680.0 << 0;
        QTest::newRow("an empty first line is black") << std::optional<QByteArray>("\r\n12\r\n") << 0.0 << 0;
        QTest::newRow("blanks inside the number") << std::optional<QByteArray>("  12 34") << 1234.0 << 0;
        QTest::newRow("exponent") << std::optional<QByteArray>("1e3\r\n") << 1000.0 << 0;
        QTest::newRow("four hex digits are 16-bit") << std::optional<QByteArray>("&HFFFF") << -1.0 << 0;
        QTest::newRow("negative fraction") << std::optional<QByteArray>("-7.5\n") << -7.5 << 0;
        QTest::newRow("no number") << std::optional<QByteArray>("white\r\n") << 0.0 << 0;
        QTest::newRow("the line ends at a lone CR") << std::optional<QByteArray>("12\r34") << 12.0 << 0;
        QTest::newRow("the line ends at LF") << std::optional<QByteArray>("12\n34") << 12.0 << 0;
        QTest::newRow("no companion file is white") << std::optional<QByteArray>() << 16777215.0 << 0;
        QTest::newRow("an empty companion file") << std::optional<QByteArray>("") << 0.0 << int(ErrorNumber::InputPastEndOfFile);
    }

    void readLogValue()
    {
        QFETCH(std::optional<QByteArray>, log);
        QFETCH(double, value);
        QFETCH(int, error);
        if (log) {
            writeTestFile(file(QStringLiteral("Note.log")), *log);
        }
        const QString path = file(QStringLiteral("Note.rtf"));
        try {
            QCOMPARE(TextViewers::ReadLogValue(path), value);
            QCOMPARE(error, 0);
        } catch (const RuntimeError &e) {
            QCOMPARE(e.number(), error);
            QCOMPARE(e.description(), RuntimeError::standardDescription(error));
        }
    }

    // "exists" is a plain file: a folder, a hidden file or a pipe of that name is no companion
    void companionMustBeAPlainFile()
    {
        makeTestFolder(file(QStringLiteral("Folder.log")));
        QCOMPARE(TextViewers::ReadLogValue(file(QStringLiteral("Folder.rtf"))), 16777215.0);
        writeTestFile(file(QStringLiteral(".log")), "255");
        QCOMPARE(TextViewers::ReadLogValue(file(QStringLiteral(".rtf"))), 16777215.0);
        // the last four characters go, whatever they are
        writeTestFile(file(QStringLiteral("Note.log")), "255");
        QCOMPARE(TextViewers::ReadLogValue(file(QStringLiteral("Note.txt"))), 255.0);
    }

    void toLong_data()
    {
        QTest::addColumn<double>("value");
        QTest::addColumn<qint64>("result"); // -1 with overflow set: error 6
        QTest::addColumn<bool>("overflow");
        QTest::newRow("2.5 to even") << 2.5 << qint64(2) << false;
        QTest::newRow("3.5 to even") << 3.5 << qint64(4) << false;
        QTest::newRow("-2.5 to even") << -2.5 << qint64(-2) << false;
        QTest::newRow("2.6") << 2.6 << qint64(3) << false;
        QTest::newRow("largest") << 2147483647.0 << qint64(2147483647) << false;
        QTest::newRow("smallest") << -2147483648.0 << qint64(-2147483648LL) << false;
        QTest::newRow("2147483647.5 rounds beyond") << 2147483647.5 << qint64(-1) << true;
        QTest::newRow("beyond") << 4294967296.0 << qint64(-1) << true;
    }

    void toLong()
    {
        QFETCH(double, value);
        QFETCH(qint64, result);
        QFETCH(bool, overflow);
        qint64 got = 0;
        QCOMPARE(errorOf([&] { got = TextViewers::toLong(value); }), overflow ? int(ErrorNumber::Overflow) : 0);
        if (!overflow) {
            QCOMPARE(got, result);
        }
    }

    // the colour is rounded half to even before the rich text loads (which may fail here)
    void richTextBackground_data()
    {
        QTest::addColumn<QByteArray>("log");
        QTest::addColumn<qint32>("color");
        QTest::newRow("255 is red") << QByteArray("255") << qint32(255);
        QTest::newRow("2.5 is 2") << QByteArray("2.5") << qint32(2);
        QTest::newRow("3.5 is 4") << QByteArray("3.5") << qint32(4);
        QTest::newRow("empty line is black") << QByteArray("\r\n") << qint32(0);
    }

    void richTextBackground()
    {
        QFETCH(QByteArray, log);
        QFETCH(qint32, color);
        writeTestFile(file(QStringLiteral("Note.log")), log);
        writeTestFile(file(QStringLiteral("Note.rtf")), "{\\rtf1\\ansi Hello}");
        MsgBoxRecorder boxes;
        m_form->preview().PreView(file(QStringLiteral("Note.rtf")));
        QVERIFY(!m_form->Text1->isHidden());
        QCOMPARE(m_form->Text1->BackColor(), color);
        QCOMPARE(m_form->Text1->richView()->palette().color(QPalette::Base), RichTextBox::colorOf(color));
        if (!richReaderBuilt()) {
            QCOMPARE(boxes.asked.size(), 1);
            QSKIP("the rich text reader is not built in");
        }
        QTRY_VERIFY(!m_form->Text1->isLoading());
        QVERIFY(boxes.asked.isEmpty());
        QCOMPARE(m_form->Text1->Text(), QStringLiteral("Hello"));
        QVERIFY(m_form->Text1->document());
    }

    // a companion value that does not fit 32 bits, or an empty companion file, is reported and
    // nothing loads
    void richTextFailures_data()
    {
        QTest::addColumn<QByteArray>("log");
        QTest::addColumn<QString>("message");
        QTest::newRow("overflow") << QByteArray("4294967296") << QStringLiteral("Error occurred. \rReason Overflow");
        QTest::newRow("empty companion") << QByteArray() << QStringLiteral("Error occurred. \rReason Input past end of file");
    }

    void richTextFailures()
    {
        QFETCH(QByteArray, log);
        QFETCH(QString, message);
        writeTestFile(file(QStringLiteral("Note.log")), log);
        writeTestFile(file(QStringLiteral("Note.rtf")), "{\\rtf1 x}");
        writeTestFile(file(QStringLiteral("before.txt")), "shown before\n");
        MsgBoxRecorder boxes;
        m_form->preview().PreView(file(QStringLiteral("before.txt")));
        m_form->preview().PreView(file(QStringLiteral("Note.rtf")));
        QCOMPARE(boxes.asked.size(), 1);
        QCOMPARE(boxes.asked.at(0).text, message);
        QVERIFY(!m_form->Text1->isHidden());
        QCOMPARE(m_form->Text1->BackColor(), White);
        QCOMPARE(m_form->Text1->Text(), QStringLiteral("shown before\n"));
    }

    // a rich file that does not load leaves the earlier text, now on the new background
    void failedRichLoadKeepsTheText()
    {
        writeTestFile(file(QStringLiteral("before.txt")), "plain text shown before\r\n");
        writeTestFile(file(QStringLiteral("Note.log")), "&HFF0000");
        writeTestFile(file(QStringLiteral("Note.rtf")), "this is no rich text at all");
        MsgBoxRecorder boxes;
        m_form->preview().PreView(file(QStringLiteral("before.txt")));
        QVERIFY(boxes.asked.isEmpty());
        m_form->preview().PreView(file(QStringLiteral("Note.rtf")));
        QCOMPARE(boxes.asked.size(), 1);
        QVERIFY(boxes.asked.at(0).text.startsWith(QStringLiteral("Error occurred. \rReason ")));
        QVERIFY(!m_form->Text1->isHidden());
        QCOMPARE(m_form->Text1->BackColor(), qint32(0xFF0000));
        QVERIFY(m_form->Text1->showsPlainText());
        QCOMPARE(m_form->Text1->Text(), QStringLiteral("plain text shown before\r\n"));
        QCOMPARE(m_form->Text1->plainView()->visibleRows().value(0), QStringLiteral("plain text shown before"));

        // and a missing one the same, over the box's first empty document
        auto fresh = std::make_unique<MainWindow>();
        fresh->preview().PreView(file(QStringLiteral("Gone.rtf")));
        QCOMPARE(boxes.asked.size(), 2);
        QCOMPARE(boxes.asked.at(1).text, QStringLiteral("Error occurred. \rReason File not found: ") + file(QStringLiteral("Gone.rtf")));
        QVERIFY(!fresh->Text1->isHidden());
        QCOMPARE(fresh->Text1->Text(), QString());
        QCOMPARE(fresh->Text1->BackColor(), White);
    }

    // every preview text extension shows the bytes as plain text, black 10-point on white
    void plainTextPreview_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QByteArray>("bytes");
        QTest::newRow("txt") << QStringLiteral("readme.txt") << QByteArray("{\\rtf1\\ansi looks rich}\r\n");
        QTest::newRow("ini") << QStringLiteral("setup.INI") << QByteArray("[SIZE]\r\nvexm_Left=0\r\n");
        QTest::newRow("log") << QStringLiteral("run.log") << QByteArray("started\nended\n");
        QTest::newRow("bat") << QStringLiteral("go.bat") << QByteArray("@echo off\r\n");
        QTest::newRow("htm shows its markup") << QStringLiteral("index.htm") << QByteArray("<html><b>bold</b></html>");
        QTest::newRow("hpt") << QStringLiteral("show.hpt") << QByteArray("hpt text");
    }

    void plainTextPreview()
    {
        QFETCH(QString, name);
        QFETCH(QByteArray, bytes);
        writeTestFile(file(name), bytes);
        // what showed before does not colour the text
        m_form->Text1->setBackColor(255);
        m_form->Text1->setSelColor(0xFF);
        m_form->Text1->setSelFontSize(30);
        MsgBoxRecorder boxes;
        m_form->preview().PreView(file(name));
        QVERIFY(boxes.asked.isEmpty());
        RichTextBox *box = m_form->Text1;
        QVERIFY(!box->isHidden());
        QVERIFY(box->showsPlainText());
        QCOMPARE(box->Text(), QString::fromLatin1(bytes));
        QCOMPARE(box->BackColor(), White);
        QCOMPARE(box->SelColor(), 0);
        QCOMPARE(box->SelFontSize(), 10.0);
    }

    // an unreadable text file: the box is visible, empty and white, and the failure is reported
    void unreadableTextFile_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("reason");
        QTest::newRow("missing") << QStringLiteral("gone.txt") << QStringLiteral("File not found");
        QTest::newRow("a folder") << QStringLiteral("folder.txt") << QStringLiteral("Path/File access error");
    }

    void unreadableTextFile()
    {
        QFETCH(QString, name);
        QFETCH(QString, reason);
        makeTestFolder(file(QStringLiteral("folder.txt")));
        writeTestFile(file(QStringLiteral("before.txt")), "earlier");
        MsgBoxRecorder boxes;
        m_form->preview().PreView(file(QStringLiteral("before.txt")));
        m_form->Text1->setBackColor(255);
        m_form->preview().PreView(file(name));
        QCOMPARE(boxes.asked.size(), 1);
        QCOMPARE(boxes.asked.at(0).text, QStringLiteral("Error occurred. \rReason ") + reason + QStringLiteral(": ") + file(name));
        QVERIFY(!m_form->Text1->isHidden());
        QCOMPARE(m_form->Text1->Text(), QString());
        QCOMPARE(m_form->Text1->BackColor(), White);
        QVERIFY(!m_form->Text1->showsPlainText());
    }

    // the help file opens with the desktop's program; without one the preview reports 445
    void helpFiles()
    {
        const QString help = file(QStringLiteral("manual.hlp"));
        writeTestFile(help, "?_\x03\x00");
        OpenRecorder desktop;
        QDesktopServices::setUrlHandler(QStringLiteral("file"), &desktop, "open");
        MsgBoxRecorder boxes;
        m_form->preview().PreView(help);
        QDesktopServices::unsetUrlHandler(QStringLiteral("file"));
        QCOMPARE(desktop.opened, (QList<QUrl>{QUrl::fromLocalFile(help)}));
        QCOMPARE(m_form->comhelp->HelpFile(), help);
        QCOMPARE(m_form->comhelp->HelpCommand(), qint16(3));
        QVERIFY(boxes.asked.isEmpty());
        for (QWidget *viewer : m_form->visualViewers()) {
            QVERIFY(viewer->isHidden());
        }

        // with no opener on PATH no program serves it
        const QByteArray path = qgetenv("PATH");
        qputenv("PATH", QFile::encodeName(file(QStringLiteral("no-programs-here"))));
        m_form->preview().PreView(help);
        qputenv("PATH", path);
        QCOMPARE(boxes.asked.size(), 1);
        QCOMPARE(boxes.asked.at(0).text,
                 QStringLiteral("Error occurred. \rReason Object doesn't support this action: No program is registered to open 'manual.hlp'"));
    }

    // a text file is mapped while it shows, and let go when the preview stops or another
    // preview hides it
    void mappingReleased()
    {
        const QString a = file(QStringLiteral("a.txt"));
        const QString b = file(QStringLiteral("b.log"));
        writeTestFile(a, QByteArray(1 << 20, 'a') + "\nlast line of a\n");
        writeTestFile(b, "b\n");
        MsgBoxRecorder boxes;
        PlainTextView *view = m_form->Text1->plainView();
        m_form->preview().PreView(a);
        QVERIFY(mappedFileRssKb(a) >= 0);
        m_form->preview().filestop_Click();
        QCOMPARE(mappedFileRssKb(a), qint64(-1));
        QVERIFY(!view->isMapped());

        m_form->preview().PreView(a);
        QVERIFY(mappedFileRssKb(a) >= 0);
        m_form->preview().PreView(b);
        QCOMPARE(mappedFileRssKb(a), qint64(-1));
        QVERIFY(mappedFileRssKb(b) >= 0);
        // a preview of another kind hides the text (this picture is missing: reported)
        m_form->preview().PreView(file(QStringLiteral("gone.bmp")));
        QCOMPARE(mappedFileRssKb(b), qint64(-1));
        QVERIFY(m_form->Text1->isHidden());
        QCOMPARE(boxes.asked.size(), 1);

        // a text shown again without a new content reads its file anew
        m_form->preview().PreView(a);
        m_form->preview().filestop_Click();
        m_form->Text1->show();
        QCOMPARE(m_form->Text1->Text().right(15), QStringLiteral("last line of a\n"));
        QVERIFY(view->isMapped());
    }

    // a big rich text is made while the window goes on: events are handled meanwhile, the
    // earlier text shows until the document is there, and the whole document comes
    void bigRichTextWhileTheWindowRuns()
    {
        if (!richReaderBuilt()) {
            QSKIP("the rich text reader is not built in");
        }
        const int paragraphs = 200000;
        writeTestFile(file(QStringLiteral("Report.rtf")), longReportRtf(paragraphs));
        QVERIFY(QFileInfo(file(QStringLiteral("Report.rtf"))).size() >= 16 << 20);
        writeTestFile(file(QStringLiteral("before.txt")), "shown before\n");
        MsgBoxRecorder boxes;
        RichTextBox *box = m_form->Text1;
        m_form->preview().PreView(file(QStringLiteral("before.txt")));
        int ticks = 0;
        bool completeAtATick = false;
        QTimer ticker;
        ticker.setInterval(0);
        connect(&ticker, &QTimer::timeout, this, [&] {
            if (box->isLoading()) {
                ++ticks;
                completeAtATick = completeAtATick || (box->document() && box->document()->blockCount() >= paragraphs);
            }
        });
        // the first page shows while the rest is made, in the box and among its other events
        int firstPartBlocks = 0;
        bool firstPartWhileLoading = false;
        connect(box, &RichTextBox::richTextFirstPart, this, [&] {
            firstPartBlocks = box->document()->blockCount();
            firstPartWhileLoading = box->isLoading() && !box->showsPlainText();
        });
        ticker.start();
        QSignalSpy loaded(box, &RichTextBox::richTextLoaded);
        m_form->preview().PreView(file(QStringLiteral("Report.rtf")));
        QVERIFY(box->isLoading());
        QCOMPARE(box->Text(), QStringLiteral("shown before\n"));
        QTRY_VERIFY_WITH_TIMEOUT(!box->isLoading(), 120000);
        const int ticksWhileLoading = ticks;
        ticker.stop();
        QVERIFY2(ticksWhileLoading > 10 && !completeAtATick, qPrintable(QString::number(ticksWhileLoading)));
        QCOMPARE(firstPartBlocks, int(RichTextBuilder::FirstPageBlocks));
        QVERIFY(firstPartWhileLoading);
        QVERIFY(boxes.asked.isEmpty());
        QCOMPARE(loaded.size(), 1);
        QVERIFY(!box->showsPlainText());
        QCOMPARE(box->document()->blockCount(), paragraphs);
        QCOMPARE(box->document()->lastBlock().text(), QStringLiteral("Paragraph 199999 of the report: measured values stay within the limits."));
    }

    // a newer preview supersedes a rich text still being made: its document never shows
    void newerPreviewSupersedes_data()
    {
        QTest::addColumn<QString>("next"); // empty: Stop
        QTest::addColumn<QString>("shown");
        QTest::newRow("another rich text") << QStringLiteral("Small.rtf") << QStringLiteral("small one");
        QTest::newRow("a plain text") << QStringLiteral("plain.txt") << QStringLiteral("plain one\n");
        QTest::newRow("Stop") << QString() << QStringLiteral("shown before\n");
    }

    void newerPreviewSupersedes()
    {
        if (!richReaderBuilt()) {
            QSKIP("the rich text reader is not built in");
        }
        QFETCH(QString, next);
        QFETCH(QString, shown);
        writeTestFile(file(QStringLiteral("Report.rtf")), longReportRtf(100000));
        writeTestFile(file(QStringLiteral("Small.rtf")), "{\\rtf1 small one}");
        writeTestFile(file(QStringLiteral("plain.txt")), "plain one\n");
        writeTestFile(file(QStringLiteral("before.txt")), "shown before\n");
        MsgBoxRecorder boxes;
        RichTextBox *box = m_form->Text1;
        QSignalSpy loaded(box, &RichTextBox::richTextLoaded);
        m_form->preview().PreView(file(QStringLiteral("before.txt")));
        m_form->preview().PreView(file(QStringLiteral("Report.rtf")));
        QVERIFY(box->isLoading());
        if (next.isEmpty()) {
            m_form->preview().filestop_Click();
        } else {
            m_form->preview().PreView(file(next));
        }
        QTRY_VERIFY_WITH_TIMEOUT(!box->isLoading(), 60000);
        // long enough for the first document to have been made, had it not been stopped
        QTest::qWait(1000);
        QVERIFY(boxes.asked.isEmpty());
        QCOMPARE(loaded.size(), next.endsWith(QStringLiteral(".rtf")) ? 1 : 0);
        QCOMPARE(box->Text(), shown);
    }

    // when the rest of a document fails after its first part showed, the earlier text comes
    // back and the failure is reported
    void failureAfterTheFirstPart()
    {
        if (!richReaderBuilt()) {
            QSKIP("the rich text reader is not built in");
        }
        // paragraphs, then a table too big to lay out: one row of many cells makes every row wide
        QByteArray rtf = "{\\rtf1 ";
        for (int i = 0; i < 2 * int(RichTextBuilder::FirstPageBlocks); ++i) {
            rtf += "paragraph\\par ";
        }
        rtf += "\\trowd";
        for (int c = 0; c < RtfReader::MaxRowCells; ++c) {
            rtf += "\\intbl c\\cell ";
        }
        rtf += "\\row ";
        for (int r = 0; r < 3200; ++r) {
            rtf += "\\trowd\\intbl c\\cell\\row ";
        }
        writeTestFile(file(QStringLiteral("Wide.rtf")), rtf + "\\pard}");
        writeTestFile(file(QStringLiteral("before.txt")), "shown before\n");
        MsgBoxRecorder boxes;
        RichTextBox *box = m_form->Text1;
        m_form->preview().PreView(file(QStringLiteral("before.txt")));
        int firstPartBlocks = 0;
        connect(box, &RichTextBox::richTextFirstPart, this, [&] { firstPartBlocks = box->document()->blockCount(); });
        m_form->preview().PreView(file(QStringLiteral("Wide.rtf")));
        QTRY_VERIFY_WITH_TIMEOUT(!box->isLoading(), 60000);
        QCOMPARE(firstPartBlocks, int(RichTextBuilder::FirstPageBlocks));
        QCOMPARE(boxes.asked.size(), 1);
        QVERIFY2(boxes.asked.at(0).text.startsWith(QStringLiteral("Error occurred. \rReason Out of memory")), qPrintable(boxes.asked.at(0).text));
        QVERIFY(box->showsPlainText());
        QCOMPARE(box->Text(), QStringLiteral("shown before\n"));
    }

    // a rich text whose model would outgrow the memory limit is refused with 7, reported once
    // it is found, and the earlier text stays
    void richTextBomb()
    {
        if (!richReaderBuilt()) {
            QSKIP("the rich text reader is not built in");
        }
        writeTestFile(file(QStringLiteral("Bomb.rtf")), runBombRtf(RtfReader::MaxModelBytes / RtfReader::RunBytes + 2));
        writeTestFile(file(QStringLiteral("before.txt")), "shown before\n");
        MsgBoxRecorder boxes;
        m_form->preview().PreView(file(QStringLiteral("before.txt")));
        m_form->preview().PreView(file(QStringLiteral("Bomb.rtf")));
        QTRY_VERIFY_WITH_TIMEOUT(!m_form->Text1->isLoading(), 120000);
        QCOMPARE(boxes.asked.size(), 1);
        QVERIFY2(boxes.asked.at(0).text.startsWith(QStringLiteral("Error occurred. \rReason Out of memory")), qPrintable(boxes.asked.at(0).text));
        QCOMPARE(m_form->Text1->Text(), QStringLiteral("shown before\n"));
    }

    // rich text with the real reader: the document replaces the plain text
    void richTextReplacesPlainText()
    {
        if (!richReaderBuilt()) {
            QSKIP("the rich text reader is not built in");
        }
        writeTestFile(file(QStringLiteral("a.txt")), "plain");
        writeTestFile(file(QStringLiteral("Note.rtf")), "{\\rtf1\\ansi Rich words\\par Second}");
        MsgBoxRecorder boxes;
        m_form->preview().PreView(file(QStringLiteral("a.txt")));
        m_form->preview().PreView(file(QStringLiteral("Note.rtf")));
        QTRY_VERIFY(!m_form->Text1->isLoading());
        QVERIFY(boxes.asked.isEmpty());
        QVERIFY(!m_form->Text1->showsPlainText());
        QCOMPARE(m_form->Text1->Text(), QStringLiteral("Rich words\nSecond"));
        QCOMPARE(m_form->Text1->BackColor(), White);
        QVERIFY(!m_form->Text1->plainView()->isOpen());
    }
};

QTEST_MAIN(TestTextViewers)
#include "tst_textviewers.moc"
