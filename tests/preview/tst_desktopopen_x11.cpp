// Documents and help files open through xdg-open, which the program starts itself, found on PATH:
// a fake xdg-open first on PATH shows what it is handed and how its failures reach the user. The
// suite runs under X11 and offscreen alike (no test registers a URL handler here).
#include "app/mainwindow.h"
#include "platform/filename.h"
#include "platform/programstart.h"
#include "preview/preview.h"
#include "support/formtesting.h"

#include <QFile>
#include <QTemporaryDir>
#include <QTest>

#include <memory>

class TestDesktopOpen : public QObject
{
    Q_OBJECT

    std::unique_ptr<QTemporaryDir> m_tmp;
    std::unique_ptr<MainWindow> m_form;
    QByteArray m_path;

    QString file(const QString &name) const { return m_tmp->filePath(name); }

    void writeOpener(const QByteArray &body) { writeTestScript(file(QStringLiteral("bin/xdg-open")), "#!/bin/sh\n" + body); }

private Q_SLOTS:
    void init()
    {
        m_tmp = std::make_unique<QTemporaryDir>();
        makeTestFolder(file(QStringLiteral("bin")));
        m_path = qgetenv("PATH");
        qputenv("PATH", QFile::encodeName(file(QStringLiteral("bin"))) + ':' + m_path);
        m_form = std::make_unique<MainWindow>();
    }

    void cleanup()
    {
        ProgramStart::waitForOpeners(10000);
        m_form.reset();
        qputenv("PATH", m_path);
        ProgramStart::setOpenerWatchForTesting(0);
        removeTestTree(m_tmp->path());
        m_tmp.reset();
    }

    // The opener gets the URL of the file's own bytes, also when a decoy's name reads the same
    // once re-encoded; it is reaped when it ends.
    void handsOverTheFileBytes()
    {
        const QString record = file(QStringLiteral("record"));
        writeTestScript(file(QStringLiteral("bin/xdg-open")), recordingScript("xdg-open", record));
        const QString document = file(QStringLiteral("doc")) + FileName::decode(QByteArray("\xFF.txt"));
        writeTestFile(document, "document");
        writeTestFile(file(QStringLiteral("doc\uFFFD.txt")), "decoy");
        MsgBoxRecorder boxes;
        ProgramStart::openWithRegisteredProgram(document);
        const QList<QByteArray> fields = waitForRecord(record).split('|');
        QCOMPARE(fields.value(1), "file://" + QFile::encodeName(m_tmp->path()) + "/doc%FF.txt");
        QVERIFY(ProgramStart::waitForOpeners(10000));
        QVERIFY(boxes.asked.isEmpty());
        QTRY_VERIFY(noChildLeftUnreaped());
    }

    // An opener that fails is reported through the preview's error box: 445, with "nothing is
    // registered" when xdg-open finds no method or is missing, else the opener's own last line.
    void failuresAreReported_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QByteArray>("opener"); // empty: none on PATH
        QTest::addColumn<QString>("reason");

        const QByteArray noMethod = "printf \"xdg-open: no method available for opening '%s'\\n\" \"$1\" >&2\nexit 3\n";
        QTest::newRow("a document without a method") << QStringLiteral("letter.doc") << noMethod
                                                     << QStringLiteral("No program is registered to open 'letter.doc'");
        QTest::newRow("a help file without a method") << QStringLiteral("manual.hlp") << noMethod
                                                      << QStringLiteral("No program is registered to open 'manual.hlp'");
        QTest::newRow("the opener's own message") << QStringLiteral("letter.doc")
                                                  << QByteArray("echo 'looking' >&2\necho 'gio: Failed to find the default application' >&2\nexit 4\n")
                                                  << QStringLiteral("gio: Failed to find the default application");
        QTest::newRow("the opener's message is shown as text")
            << QStringLiteral("letter.doc") << QByteArray("printf 'gio: \\033[8mhidden\\rline \\377\\n' >&2\nexit 4\n")
            << QStringLiteral("gio: \\x1b[8mhidden\\rline \\xff");
        QTest::newRow("a silent failure") << QStringLiteral("letter.doc") << QByteArray("exit 1\n")
                                          << QStringLiteral("The opener could not open 'letter.doc' (exit code 1)");
        QTest::newRow("no opener at all") << QStringLiteral("letter.doc") << QByteArray() << QStringLiteral("No program is registered to open 'letter.doc'");
    }

    void failuresAreReported()
    {
        QFETCH(QString, name);
        QFETCH(QByteArray, opener);
        QFETCH(QString, reason);
        if (opener.isEmpty()) {
            qputenv("PATH", QFile::encodeName(file(QStringLiteral("bin"))));
        } else {
            writeOpener(opener);
        }
        writeTestFile(file(name), "document");
        MsgBoxRecorder boxes;
        m_form->preview().PreView(file(name));
        QTRY_COMPARE_WITH_TIMEOUT(boxes.asked.size(), 1, 10000);
        QCOMPARE(boxes.asked.at(0).text, QStringLiteral("Error occurred. \rReason Object doesn't support this action: ") + reason);
        QCOMPARE(boxes.asked.at(0).title, QStringLiteral("Problem occurred !"));
        QVERIFY(ProgramStart::waitForOpeners(10000));
        QCOMPARE(boxes.asked.size(), 1);
        QTRY_VERIFY(noChildLeftUnreaped());
    }

    // The preview returns while the opener still runs; one that fails only after the watch has
    // ended is not reported, and is still reaped.
    void aSlowOpenerDoesNotHoldTheWindow()
    {
        ProgramStart::setOpenerWatchForTesting(300);
        const QString done = file(QStringLiteral("done"));
        writeOpener("sleep 2\n: > '" + QFile::encodeName(done) + "'\nexit 3\n");
        writeTestFile(file(QStringLiteral("letter.doc")), "document");
        MsgBoxRecorder boxes;
        m_form->preview().PreView(file(QStringLiteral("letter.doc")));
        QVERIFY(!QFile::exists(done));
        QVERIFY(ProgramStart::waitForOpeners(10000));
        waitForRecord(done);
        QTRY_VERIFY(noChildLeftUnreaped());
        QVERIFY(boxes.asked.isEmpty());
    }
};

QTEST_MAIN(TestDesktopOpen)
#include "tst_desktopopen_x11.moc"
