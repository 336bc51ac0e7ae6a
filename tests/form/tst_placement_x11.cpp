#include "form/workrun.h"
#include "platform/profile.h"
#include "support/formtesting.h"

#include <QScreen>
#include <QTemporaryDir>
#include <QTest>

#include <cmath>

// The window rectangle stored in the settings file, restored onto a real X11 window: the window
// gets it however small it is, and a close stores the same values back. Only a rectangle that
// lies on no screen is replaced by the placement by the screen.
class TestPlacement : public QObject
{
    Q_OBJECT

    QTemporaryDir m_tmp;
    QString m_ini;

private Q_SLOTS:
    void initTestCase()
    {
        if (QGuiApplication::platformName() != QLatin1String("xcb")) {
            QSKIP("needs an X11 display");
        }
        m_ini = m_tmp.filePath(QStringLiteral("quorlen.ini"));
        WorkRun::setSettingsFileForTesting(m_ini);
    }

    void cleanupTestCase() { WorkRun::setSettingsFileForTesting(QString()); }

    void storedRectangle_data()
    {
        QTest::addColumn<QByteArray>("stored"); // left, top, width, height as the file holds them
        QTest::addColumn<QRect>("expected"); // in pixels; a null rectangle: placed by the screen

        QTest::newRow("a width followed by letters") << QByteArray("1500 750 900abc 6000") << QRect(100, 50, 60, 400);
        QTest::newRow("smaller than 100 pixels each way") << QByteArray("1500 750 450 300") << QRect(100, 50, 30, 20);
        QTest::newRow("partly off the screen") << QByteArray("-3000 -1500 9000 6000") << QRect(-200, -100, 600, 400);
        QTest::newRow("wholly off every screen") << QByteArray("-300000 750 9000 6000") << QRect();
    }

    void storedRectangle()
    {
        QFETCH(QByteArray, stored);
        QFETCH(QRect, expected);
        const QList<QByteArray> values = stored.split(' ');
        writeTestFile(m_ini,
                      "[SIZE]\nvexm_Left=" + values.at(0) + "\nvexm_Top=" + values.at(1) + "\nvexm_Width=" + values.at(2) + "\nvexm_Height=" + values.at(3)
                          + "\n");
        if (expected.isNull()) {
            const QSize screen = QGuiApplication::primaryScreen()->geometry().size();
            const float sw = float(screen.width()) * 15;
            const float sh = float(screen.height()) * 15;
            const auto px = [](float twips) { return int(std::round(twips / 15)); };
            expected = QRect(px((sw - sw * 9 / 10) / 3), px((sh - sh * 9 / 10) / 2), px(sw * 9 / 10), px(sh * 9 / 10));
        }

        WorkRun form;
        form.Show();
        QVERIFY(QTest::qWaitForWindowExposed(&form));
        QTRY_COMPARE(form.frameGeometry(), expected);

        // declined exit: the rectangle the window has is stored, in twips
        MsgBoxRecorder boxes(7);
        QVERIFY(!form.close());
        const auto read = [&](const char *key) { return ReadIni(QStringLiteral("SIZE"), QString::fromLatin1(key), m_ini); };
        QCOMPARE(read("vexm_Left"), QString::number(expected.x() * 15));
        QCOMPARE(read("vexm_Top"), QString::number(expected.y() * 15));
        QCOMPARE(read("vexm_Width"), QString::number(expected.width() * 15));
        QCOMPARE(read("vexm_Height"), QString::number(expected.height() * 15));
    }
};

QTEST_MAIN(TestPlacement)
#include "tst_placement_x11.moc"
