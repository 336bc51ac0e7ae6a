// The About box on a real X server: what the server shows of it is its artwork, whole, with the
// two buttons standing on it.

#include "companions/about.h"
#include "companions/aboutartwork.h"
#include "companions/aboutbox.h"
#include "controls/graphicalbutton.h"
#include "controls/picturebox.h"

#include <QApplication>
#include <QPixmap>
#include <QPointer>
#include <QScreen>
#include <QTest>
#include <QTimer>

class TestAboutX11 : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void screenShowsTheArtwork();
};

void TestAboutX11::initTestCase()
{
    if (QGuiApplication::platformName() != QLatin1String("xcb")) {
        QSKIP("needs an X display");
    }
}

void TestAboutX11::screenShowsTheArtwork()
{
    QWidget owner;
    owner.resize(400, 300);
    owner.show();
    QVERIFY(QTest::qWaitForWindowExposed(&owner));

    QImage shot;
    QImage artwork;
    QSize boxSize;
    QRect command1;
    QRect ok;
    QPointer<About> shown;
    QTimer::singleShot(0, [&]() {
        shown = qobject_cast<About *>(QApplication::activeModalWidget());
        if (!shown) {
            return;
        }
        if (QTest::qWaitForWindowExposed(shown)) {
            // let the first paint reach the server
            QTest::qWait(200);
            shot = shown->screen()->grabWindow(shown->winId()).toImage().convertToFormat(QImage::Format_RGB32);
        }
        artwork = AboutArtwork::product(shown->FxOrder->size());
        boxSize = shown->size();
        command1 = shown->Command1->geometry();
        ok = shown->OK->geometry();
        shown->OK_Click();
    });
    QTimer::singleShot(10000, [&]() {
        if (shown) {
            shown->reject();
        }
    });
    showAboutBox(&owner);

    QVERIFY(!artwork.isNull());
    QVERIFY(!shot.isNull());
    // the window's inner area, every pixel of it the artwork's except where the buttons stand
    QCOMPARE(shot.size(), boxSize);
    // the artwork fills the box: at most its last column and row lie beyond the inner area
    QVERIFY(artwork.width() >= boxSize.width() && artwork.width() - boxSize.width() <= 1);
    QVERIFY(artwork.height() >= boxSize.height() && artwork.height() - boxSize.height() <= 1);
    qsizetype differing = 0;
    QPoint firstDiffering;
    for (int y = 0; y < shot.height(); ++y) {
        for (int x = 0; x < shot.width(); ++x) {
            if (command1.contains(x, y) || ok.contains(x, y)) {
                continue;
            }
            if (shot.pixel(x, y) != artwork.pixel(x, y)) {
                if (differing++ == 0) {
                    firstDiffering = QPoint(x, y);
                }
            }
        }
    }
    if (differing != 0) {
        qWarning() << "first pixel that differs:" << firstDiffering << Qt::hex << shot.pixel(firstDiffering) << artwork.pixel(firstDiffering);
    }
    QCOMPARE(differing, 0);
    // the corners are the artwork's, not a frame or a background of the window
    const QPoint corners[] = {{0, 0}, {shot.width() - 1, 0}, {0, shot.height() - 1}, {shot.width() - 1, shot.height() - 1}};
    for (const QPoint &corner : corners) {
        QCOMPARE(shot.pixel(corner), artwork.pixel(corner));
    }
    // the buttons show their pictures, which are not the artwork
    const QImage systemInfo = AboutArtwork::systemInfoButton();
    const QPoint inButton = command1.topLeft() + QPoint((command1.width() - systemInfo.width()) / 2, (command1.height() - systemInfo.height()) / 2);
    QCOMPARE(shot.pixel(inButton + QPoint(11, 10)), systemInfo.pixel(11, 10));
    QVERIFY(shot.pixel(inButton + QPoint(11, 10)) != artwork.pixel(inButton + QPoint(11, 10)));
}

QTEST_MAIN(TestAboutX11)
#include "tst_about_x11.moc"
