#include "app/mainwindow.h"
#include "platform/profile.h"
#include "platform/runtime.h"
#include "support/formtesting.h"

#include <QFile>
#include <QMessageBox>
#include <QPushButton>
#include <QScreen>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include <memory>

namespace {
QByteArray readAll(const QString &path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

QRect byScreen()
{
    const QSize screen = QGuiApplication::primaryScreen()->geometry().size();
    const float sw = float(screen.width()) * 15;
    const float sh = float(screen.height()) * 15;
    const auto px = [](float twips) { return int(std::round(twips / 15)); };
    return QRect(px((sw - sw * 9 / 10) / 3), px((sh - sh * 9 / 10) / 2), px(sw * 9 / 10), px(sh * 9 / 10));
}
} // namespace

class TestSettings : public QObject
{
    Q_OBJECT

    std::unique_ptr<QTemporaryDir> m_tmp;
    QString m_ini;

private Q_SLOTS:
    void init()
    {
        m_tmp = std::make_unique<QTemporaryDir>();
        m_ini = m_tmp->filePath(QStringLiteral("quorlen.ini"));
        MainWindow::setSettingsFileForTesting(m_ini);
    }

    void cleanup()
    {
        MainWindow::setSettingsFileForTesting(QString());
        m_tmp.reset();
    }

    void placement_data()
    {
        QTest::addColumn<QByteArray>("ini");
        QTest::addColumn<QRect>("expected"); // a null rectangle: placed by the screen

        QTest::newRow("no settings file") << QByteArray() << QRect();
        QTest::newRow("stored rectangle") << QByteArray("[SIZE]\nvexm_Left=1500\nvexm_Top=750\nvexm_Width=9000\nvexm_Height=6000\n")
                                          << QRect(100, 50, 600, 400);
        QTest::newRow("width 0 ignores the other keys") << QByteArray("[SIZE]\nvexm_Left=1500\nvexm_Top=750\nvexm_Width=0\nvexm_Height=6000\n") << QRect();
        QTest::newRow("width without a number") << QByteArray("[SIZE]\nvexm_Left=1500\nvexm_Top=750\nvexm_Width=wide\nvexm_Height=6000\n") << QRect();
        QTest::newRow("a number followed by letters") << QByteArray("[size]\r\nVEXM_LEFT=1500\r\nvexm_Top=750\r\nvexm_Width=9000abc\r\nvexm_Height=6000\r\n")
                                                      << QRect(100, 50, 600, 400);
        QTest::newRow("a missing left key counts as 0") << QByteArray("[SIZE]\nvexm_Top=750\nvexm_Width=9000\nvexm_Height=6000\n") << QRect(0, 50, 600, 400);
        QTest::newRow("other sections are not read") << QByteArray("[OTHER]\nvexm_Width=9000\n") << QRect();
        QTest::newRow("wholly off every screen") << QByteArray("[SIZE]\nvexm_Left=-300000\nvexm_Top=750\nvexm_Width=9000\nvexm_Height=6000\n") << QRect();
        QTest::newRow("wholly below every screen") << QByteArray("[SIZE]\nvexm_Left=1500\nvexm_Top=300000\nvexm_Width=9000\nvexm_Height=6000\n") << QRect();
        QTest::newRow("smaller than 100 pixels") << QByteArray("[SIZE]\nvexm_Left=1500\nvexm_Top=750\nvexm_Width=900\nvexm_Height=600\n")
                                                 << QRect(100, 50, 60, 40);
        QTest::newRow("900abc") << QByteArray("[SIZE]\nvexm_Left=1500\nvexm_Top=750\nvexm_Width=900abc\nvexm_Height=6000\n") << QRect(100, 50, 60, 400);
        QTest::newRow("partly off") << QByteArray("[SIZE]\nvexm_Left=-3000\nvexm_Top=-1500\nvexm_Width=9000\nvexm_Height=6000\n")
                                    << QRect(-200, -100, 600, 400);
        QTest::newRow("negative height") << QByteArray("[SIZE]\nvexm_Left=1500\nvexm_Top=750\nvexm_Width=9000\nvexm_Height=-6000\n") << QRect();
        QTest::newRow("binary garbage") << QByteArray("\x00\xff[SIZE\x00]\n\x01vexm_Width=\xff\xfe", 17) << QRect();
    }

    void placement()
    {
        QFETCH(QByteArray, ini);
        QFETCH(QRect, expected);
        if (!ini.isNull()) {
            writeTestFile(m_ini, ini);
        }
        MainWindow form;
        form.Form_Load();
        QCOMPARE(int(form.SplitPercent), 35);
        QCOMPARE(int(form.ImageCount), 16);
        QVERIFY(form.IconStrip);
        QCOMPARE(form.frameGeometry(), expected.isNull() ? byScreen() : expected);
    }

    void hugeSettingsFile()
    {
        QByteArray big("[SIZE]\nvexm_Width=9000\nvexm_Left=1500\nvexm_Top=750\nvexm_Height=6000\n");
        big.append(QByteArray(8 * 1024 * 1024, '\0'));
        writeTestFile(m_ini, big);
        MainWindow form;
        form.Form_Load();
        QCOMPARE(form.frameGeometry(), QRect(100, 50, 600, 400));
    }

    void longValueIsCut()
    {
        const QByteArray value(300, '7');
        writeTestFile(m_ini, "[SIZE]\nvexm_Width=" + value + "\n");
        QCOMPARE(ReadIni(QStringLiteral("SIZE"), QStringLiteral("vexm_Width"), m_ini), QString::fromLatin1(value.left(254)));
        QCOMPARE(ReadIni(QStringLiteral("SIZE"), QStringLiteral("missing"), m_ini), QString());
        QCOMPARE(ReadIni(QStringLiteral("SIZE"), QStringLiteral("vexm_Width"), m_tmp->filePath(QStringLiteral("none.ini"))), QString());
    }

    void leadingNumber_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<double>("value");
        QTest::newRow("plain") << QStringLiteral("1440") << 1440.0;
        QTest::newRow("letters after") << QStringLiteral("900abc") << 900.0;
        QTest::newRow("blanks before") << QStringLiteral("  12") << 12.0;
        QTest::newRow("negative") << QStringLiteral("-75") << -75.0;
        QTest::newRow("fraction") << QStringLiteral("1234.5") << 1234.5;
        QTest::newRow("exponent") << QStringLiteral("1.5E3") << 1500.0;
        QTest::newRow("none") << QStringLiteral("abc") << 0.0;
        QTest::newRow("empty") << QString() << 0.0;
        QTest::newRow("a lone sign") << QStringLiteral("-") << 0.0;
    }

    void leadingNumber()
    {
        QFETCH(QString, text);
        QFETCH(double, value);
        QCOMPARE(::leadingNumber(text), value);
    }

    void exitPrompt_data()
    {
        QTest::addColumn<int>("answer");
        QTest::addColumn<int>("cancel");
        QTest::addColumn<int>("ends");
        QTest::newRow("No keeps the window") << 7 << 1 << 0;
        QTest::newRow("Yes ends the program") << 6 << 0 << 1;
    }

    void exitPrompt()
    {
        QFETCH(int, answer);
        QFETCH(int, cancel);
        QFETCH(int, ends);
        MsgBoxRecorder boxes(answer);
        EndProgramRecorder end;
        MainWindow form;
        form.Move(1500, 750, 9000, 6000);
        int Cancel = 0;
        form.Form_Unload(Cancel);
        QCOMPARE(Cancel, cancel);
        QCOMPARE(end.calls, ends);
        QCOMPARE(boxes.asked.size(), 1);
        QCOMPARE(boxes.asked.at(0).text, QStringLiteral("Do you want to exit Vexmira ?"));
        QCOMPARE(boxes.asked.at(0).style, 52);
        QCOMPARE(boxes.asked.at(0).title, QStringLiteral("Question "));
        // the rectangle is in the file before the answer counts, in either case
        QCOMPARE(readAll(m_ini), QByteArray("[SIZE]\nvexm_Top=750\nvexm_Left=1500\nvexm_Width=9000\nvexm_Height=6000\n"));
    }

    void exitKeepsEveryOtherByte()
    {
        const QByteArray before("; settings of the suite\r\n[Quorlen]\r\nvexm_Left=1\r\nother = kept  \r\n\r\n[SIZE]\r\nvexm_Left=1\r\n; note\r\nvexm_Top=2\r\n"
                                "vexm_Width=3\r\nvexm_Height=4\r\nquor_Left=99\r\n[Last]\r\nx=y");
        const QByteArray after(
            "; settings of the suite\r\n[Quorlen]\r\nvexm_Left=1\r\nother = kept  \r\n\r\n[SIZE]\r\nvexm_Left=1500\r\n; note\r\nvexm_Top=750\r\n"
            "vexm_Width=9000\r\nvexm_Height=6000\r\nquor_Left=99\r\n[Last]\r\nx=y");
        writeTestFile(m_ini, before);
        MsgBoxRecorder boxes(7);
        MainWindow form;
        form.Move(1500, 750, 9000, 6000);
        int Cancel = 0;
        form.Form_Unload(Cancel);
        QCOMPARE(readAll(m_ini), after);
    }

    void failedWriteGoesUnnoticed()
    {
        MainWindow::setSettingsFileForTesting(m_tmp->filePath(QStringLiteral("no/such/folder/quorlen.ini")));
        MsgBoxRecorder boxes(6);
        EndProgramRecorder end;
        MainWindow form;
        int Cancel = 0;
        form.Form_Unload(Cancel);
        QCOMPARE(boxes.asked.size(), 1);
        QCOMPARE(end.calls, 1);
        QVERIFY(!QFile::exists(m_tmp->filePath(QStringLiteral("no"))));
    }

    void closingThroughTheMenuAndARealBox()
    {
        EndProgramRecorder end;
        MainWindow form;
        form.show();
        QString shownText;
        QString shownTitle;
        QMessageBox::Icon shownIcon = QMessageBox::NoIcon;
        QTimer answer;
        answer.setInterval(20);
        connect(&answer, &QTimer::timeout, this, [&] {
            auto *box = qobject_cast<QMessageBox *>(QApplication::activeModalWidget());
            if (!box) {
                return;
            }
            answer.stop();
            shownText = box->text();
            shownTitle = box->windowTitle();
            shownIcon = box->icon();
            box->button(QMessageBox::No)->click();
        });
        answer.start();
        form.file2->trigger();
        QCOMPARE(shownText, QStringLiteral("Do you want to exit Vexmira ?"));
        QCOMPARE(shownTitle, QStringLiteral("Question "));
        QCOMPARE(shownIcon, QMessageBox::Warning);
        QVERIFY(form.isVisible());
        QCOMPARE(end.calls, 0);
        QVERIFY(QFile::exists(m_ini));
    }
};

QTEST_MAIN(TestSettings)
#include "tst_settings.moc"
