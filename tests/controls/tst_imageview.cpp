#include "controls/imageview.h"

#include <QElapsedTimer>
#include <QPalette>
#include <QSignalSpy>
#include <QTest>

namespace {

const QColor Background(20, 180, 60);

// An opaque picture in which no two halves, quarters or blocks look alike.
QImage patternImage(const QSize &size)
{
    QImage image(size, QImage::Format_ARGB32);
    for (int y = 0; y < size.height(); ++y) {
        for (int x = 0; x < size.width(); ++x) {
            const int red = (x * 255) / std::max(1, size.width() - 1);
            const int green = (y * 255) / std::max(1, size.height() - 1);
            const int blue = ((x * 37 + y * 91) ^ (x * y)) & 0xff;
            image.setPixel(x, y, qRgb(red, 255 - green, blue));
        }
    }
    return image;
}

QImage opaque(const QImage &image)
{
    return image.convertToFormat(QImage::Format_RGB32);
}

QImage grabbed(QWidget &widget)
{
    return opaque(widget.grab().toImage());
}

void useBackground(QWidget &widget)
{
    QPalette palette = widget.palette();
    palette.setColor(QPalette::Window, Background);
    widget.setPalette(palette);
}

// The share of pixels in which the two frames differ.
qreal differingShare(const QImage &a, const QImage &b)
{
    Q_ASSERT(a.size() == b.size());
    const QImage left = opaque(a);
    const QImage right = opaque(b);
    qint64 differing = 0;
    for (int y = 0; y < left.height(); ++y) {
        const auto *l = reinterpret_cast<const QRgb *>(left.constScanLine(y));
        const auto *r = reinterpret_cast<const QRgb *>(right.constScanLine(y));
        for (int x = 0; x < left.width(); ++x) {
            if (l[x] != r[x]) {
                ++differing;
            }
        }
    }
    return qreal(differing) / (qreal(left.width()) * left.height());
}

QImage filled(const QSize &size, const QColor &colour)
{
    QImage image(size, QImage::Format_RGB32);
    image.fill(colour);
    return image;
}

// A view the size of its image, with the test background.
struct Fixture
{
    ImageView view;
    QImage image;

    explicit Fixture(const QSize &size) : image(patternImage(size))
    {
        useBackground(view);
        view.resize(size);
        view.setImage(image);
    }
};

} // namespace

class TestImageView : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void startsHiddenAndEmpty();
    void setImageResetsRectangles();
    void clearForgetsImage();
    void innerArea_data();
    void innerArea();
    void fitDrawsWholeInnerArea_data();
    void fitDrawsWholeInnerArea();
    void originalSizeIsClippedByControl_data();
    void originalSizeIsClippedByControl();
    void clipRectLimitsDrawing();
    void displayEffectNumber_data();
    void displayEffectNumber();
    void effectNames();
    void effectZeroPaintsAtOnce();
    void effectLatchedWhenShown();
    void effectLatchedUnderHiddenParent();
    void noTransitionWithoutImage();
    void transitionDuration_data();
    void transitionDuration();
    void newImageFinishesTransition();
    void hidingFinishesTransition();
    void frameAtEndIsPlainPainting_data();
    void frameAtEndIsPlainPainting();
    void frameAtStartIsBackground_data();
    void frameAtStartIsBackground();
    void frameHalfwayIsPartial_data();
    void frameHalfwayIsPartial();
    void framesHalfwayDiffer();
    void whereEffectsBegin_data();
    void whereEffectsBegin();
    void scaledDrawingOfLargeImage();
};

void TestImageView::startsHiddenAndEmpty()
{
    QWidget parent;
    ImageView view(&parent);
    parent.show();
    QVERIFY(!view.isVisible());
    QVERIFY(!view.hasImage());
    QCOMPARE(view.displayEffect(), 0);
    QVERIFY(!view.isAnimating());
}

void TestImageView::setImageResetsRectangles()
{
    ImageView view;
    view.resize(200, 100);
    view.setImage(patternImage(QSize(40, 30)));
    QVERIFY(view.hasImage());
    QCOMPARE(view.image().size(), QSize(40, 30));
    QCOMPARE(view.displayRect(), QRectF(0, 0, 40, 30));
    QCOMPARE(view.displayClipRect(), QRectF(0, 0, 40, 30));

    view.setDisplayRect(5, 6, 70, 80);
    view.setDisplayClipRect(1, 2, 3, 4);
    QCOMPARE(view.displayRect(), QRectF(5, 6, 70, 80));
    QCOMPARE(view.displayClipRect(), QRectF(1, 2, 3, 4));

    const QImage next = patternImage(QSize(17, 23));
    view.setImage(next);
    QCOMPARE(view.image(), next);
    QCOMPARE(view.displayRect(), QRectF(0, 0, 17, 23));
    QCOMPARE(view.displayClipRect(), QRectF(0, 0, 17, 23));
}

void TestImageView::clearForgetsImage()
{
    Fixture fixture(QSize(30, 20));
    fixture.view.clear();
    QVERIFY(!fixture.view.hasImage());
    QVERIFY(fixture.view.image().isNull());
    QCOMPARE(grabbed(fixture.view), filled(QSize(30, 20), Background));
}

void TestImageView::innerArea_data()
{
    QTest::addColumn<QSize>("size");
    QTest::addColumn<QMargins>("margins");

    QTest::newRow("no margins") << QSize(120, 80) << QMargins();
    QTest::newRow("margins") << QSize(120, 80) << QMargins(3, 4, 5, 6);
    QTest::newRow("margins wider than the control") << QSize(10, 10) << QMargins(8, 8, 8, 8);
}

void TestImageView::innerArea()
{
    QFETCH(QSize, size);
    QFETCH(QMargins, margins);

    ImageView view;
    view.setContentsMargins(margins);
    view.resize(size);
    QCOMPARE(view.innerWidth(), float(std::max(0, size.width() - margins.left() - margins.right())));
    QCOMPARE(view.innerHeight(), float(std::max(0, size.height() - margins.top() - margins.bottom())));
}

void TestImageView::fitDrawsWholeInnerArea_data()
{
    QTest::addColumn<QSize>("imageSize");
    QTest::addColumn<QSize>("viewSize");
    QTest::addColumn<int>("margin");

    QTest::newRow("enlarged") << QSize(40, 30) << QSize(96, 64) << 0;
    QTest::newRow("reduced") << QSize(300, 200) << QSize(70, 90) << 0;
    QTest::newRow("with margins") << QSize(40, 30) << QSize(96, 64) << 5;
}

void TestImageView::fitDrawsWholeInnerArea()
{
    QFETCH(QSize, imageSize);
    QFETCH(QSize, viewSize);
    QFETCH(int, margin);

    ImageView view;
    useBackground(view);
    view.setContentsMargins(margin, margin, margin, margin);
    view.resize(viewSize);
    const QImage image = patternImage(imageSize);
    view.setImage(image);
    view.setDisplayRect(0, 0, view.innerWidth(), view.innerHeight());
    view.setDisplayClipRect(0, 0, view.innerWidth(), view.innerHeight());

    const QSize inner(int(view.innerWidth()), int(view.innerHeight()));
    const QImage shot = grabbed(view);
    QCOMPARE(shot.copy(QRect(QPoint(margin, margin), inner)), opaque(image.scaled(inner, Qt::IgnoreAspectRatio, Qt::SmoothTransformation)));
    // the second painting comes from the cached copy and is the same
    QCOMPARE(grabbed(view), shot);
    QCOMPARE(opaque(view.renderFrame(0, 1.0, inner)), shot.copy(QRect(QPoint(margin, margin), inner)));
}

void TestImageView::originalSizeIsClippedByControl_data()
{
    QTest::addColumn<QSize>("imageSize");
    QTest::addColumn<QSize>("viewSize");

    QTest::newRow("larger than the control") << QSize(90, 70) << QSize(50, 40);
    QTest::newRow("smaller than the control") << QSize(20, 15) << QSize(50, 40);
    QTest::newRow("wider, lower") << QSize(90, 10) << QSize(50, 40);
}

void TestImageView::originalSizeIsClippedByControl()
{
    QFETCH(QSize, imageSize);
    QFETCH(QSize, viewSize);

    ImageView view;
    useBackground(view);
    view.resize(viewSize);
    const QImage image = patternImage(imageSize);
    view.setImage(image);

    QImage expected = filled(viewSize, Background);
    const QRect shown = QRect(QPoint(0, 0), imageSize) & QRect(QPoint(0, 0), viewSize);
    for (int y = 0; y < expected.height(); ++y) {
        for (int x = 0; x < expected.width(); ++x) {
            if (shown.contains(x, y)) {
                expected.setPixel(x, y, image.pixel(x, y));
            }
        }
    }
    QCOMPARE(grabbed(view), expected);
}

void TestImageView::clipRectLimitsDrawing()
{
    ImageView view;
    useBackground(view);
    view.resize(60, 50);
    const QImage image = patternImage(QSize(40, 30));
    view.setImage(image);
    view.setDisplayRect(10, 5, 40, 30);
    view.setDisplayClipRect(15, 8, 20, 100);

    const QImage shot = grabbed(view);
    const QRect drawn(15, 8, 20, 27);
    for (int y = 0; y < shot.height(); ++y) {
        for (int x = 0; x < shot.width(); ++x) {
            const QRgb expected = drawn.contains(x, y) ? image.pixel(x - 10, y - 5) : Background.rgb();
            if (shot.pixel(x, y) != expected) {
                QFAIL(qPrintable(QStringLiteral("pixel %1,%2").arg(x).arg(y)));
            }
        }
    }
}

void TestImageView::displayEffectNumber_data()
{
    QTest::addColumn<float>("number");
    QTest::addColumn<int>("expected");

    QTest::newRow("none") << 0.0f << 0;
    QTest::newRow("first") << 1.0f << 1;
    QTest::newRow("last") << 20.0f << 20;
    QTest::newRow("rounded up") << 6.6f << 7;
    QTest::newRow("rounded down") << 6.4f << 6;
    QTest::newRow("past the last") << 21.0f << 0;
    QTest::newRow("far past") << 1.0e9f << 0;
    QTest::newRow("negative") << -3.0f << 0;
}

void TestImageView::displayEffectNumber()
{
    QFETCH(float, number);
    QFETCH(int, expected);

    ImageView view;
    view.setDisplayEffect(number);
    QCOMPARE(view.displayEffect(), expected);
}

void TestImageView::effectNames()
{
    QStringList names;
    for (int effect = 1; effect <= ImageView::EffectCount; ++effect) {
        const QString name = ImageView::effectName(effect);
        QVERIFY2(!name.isEmpty(), qPrintable(QString::number(effect)));
        QVERIFY2(!names.contains(name), qPrintable(name));
        names.append(name);
    }
    QVERIFY(!ImageView::effectName(0).isEmpty());
    QVERIFY(ImageView::effectName(ImageView::EffectCount + 1).isEmpty());
    QVERIFY(ImageView::effectName(-1).isEmpty());
}

void TestImageView::effectZeroPaintsAtOnce()
{
    Fixture fixture(QSize(64, 48));
    QSignalSpy finished(&fixture.view, &ImageView::transitionFinished);
    fixture.view.setDisplayEffect(0);
    fixture.view.setVisible(true);
    QVERIFY(!fixture.view.isAnimating());
    QCOMPARE(grabbed(fixture.view), opaque(fixture.image));
    QCOMPARE(finished.count(), 0);
}

void TestImageView::effectLatchedWhenShown()
{
    Fixture fixture(QSize(64, 48));
    QSignalSpy finished(&fixture.view, &ImageView::transitionFinished);
    fixture.view.setDisplayEffect(ImageView::WipeFromLeft);
    fixture.view.setVisible(true);
    fixture.view.setDisplayEffect(0);

    QCOMPARE(fixture.view.displayEffect(), 0);
    QVERIFY(fixture.view.isAnimating());
    QCOMPARE(fixture.view.transitionEffect(), int(ImageView::WipeFromLeft));
    // right after showing, hardly anything of the image is there yet
    QVERIFY(differingShare(grabbed(fixture.view), fixture.image) > 0.5);

    QVERIFY(finished.wait(2000));
    QVERIFY(!fixture.view.isAnimating());
    QCOMPARE(grabbed(fixture.view), opaque(fixture.image));

    // once over, showing again uses the number in effect now: none
    fixture.view.setVisible(false);
    fixture.view.setVisible(true);
    QVERIFY(!fixture.view.isAnimating());
}

void TestImageView::effectLatchedUnderHiddenParent()
{
    QWidget parent;
    auto *view = new ImageView(&parent);
    view->resize(40, 30);
    view->setImage(patternImage(QSize(40, 30)));
    view->setDisplayEffect(ImageView::Spiral);
    view->setVisible(true);
    view->setDisplayEffect(0);
    QVERIFY(!view->isAnimating());

    parent.show();
    QVERIFY(view->isVisible());
    QVERIFY(view->isAnimating());
    QCOMPARE(view->transitionEffect(), int(ImageView::Spiral));
}

void TestImageView::noTransitionWithoutImage()
{
    ImageView view;
    view.resize(30, 30);
    view.setDisplayEffect(ImageView::BoxIn);
    view.setVisible(true);
    QVERIFY(!view.isAnimating());
}

void TestImageView::transitionDuration_data()
{
    QTest::addColumn<int>("effect");

    QTest::newRow("wipe from left") << int(ImageView::WipeFromLeft);
    QTest::newRow("iris") << int(ImageView::IrisOpen);
}

void TestImageView::transitionDuration()
{
    QFETCH(int, effect);

    Fixture fixture(QSize(80, 60));
    QSignalSpy finished(&fixture.view, &ImageView::transitionFinished);
    QElapsedTimer clock;
    fixture.view.setDisplayEffect(float(effect));
    clock.start();
    fixture.view.setVisible(true);
    fixture.view.setDisplayEffect(0);
    QVERIFY(finished.wait(3000));
    const qint64 elapsed = clock.elapsed();
    QVERIFY2(elapsed >= 300 && elapsed <= 1000, qPrintable(QString::number(elapsed)));
    QCOMPARE(finished.count(), 1);
    QVERIFY(!fixture.view.isAnimating());
}

void TestImageView::newImageFinishesTransition()
{
    Fixture fixture(QSize(50, 40));
    QSignalSpy finished(&fixture.view, &ImageView::transitionFinished);
    fixture.view.setDisplayEffect(ImageView::Checkerboard);
    fixture.view.setVisible(true);
    QVERIFY(fixture.view.isAnimating());

    const QImage next = patternImage(QSize(50, 40)).mirrored(true, false);
    fixture.view.setImage(next);
    QVERIFY(!fixture.view.isAnimating());
    QCOMPARE(finished.count(), 1);
    QCOMPARE(grabbed(fixture.view), opaque(next));
}

void TestImageView::hidingFinishesTransition()
{
    Fixture fixture(QSize(50, 40));
    QSignalSpy finished(&fixture.view, &ImageView::transitionFinished);
    fixture.view.setDisplayEffect(ImageView::FadeFromWhite);
    fixture.view.setVisible(true);
    QVERIFY(fixture.view.isAnimating());
    fixture.view.setVisible(false);
    QVERIFY(!fixture.view.isAnimating());
    QCOMPARE(finished.count(), 1);
}

namespace {

// Every effect, over a view whose image fits it, and over one whose image is placed off the
// top left and clipped, so that the effects work over the visible part and nowhere else.
void addEffectRows()
{
    QTest::addColumn<int>("effect");
    QTest::addColumn<bool>("placed");

    for (int effect = 1; effect <= ImageView::EffectCount; ++effect) {
        const QByteArray name = ImageView::effectName(effect).toUtf8();
        QTest::addRow("%s, fit", name.constData()) << effect << false;
        QTest::addRow("%s, placed", name.constData()) << effect << true;
    }
}

const QSize FrameSize(97, 61);

void arrange(ImageView &view, bool placed)
{
    useBackground(view);
    view.setImage(patternImage(QSize(53, 41)));
    if (placed) {
        view.setDisplayRect(7.4f, 5.6f, 80, 50);
        view.setDisplayClipRect(12, 3, 60, 44);
    } else {
        view.setDisplayRect(0, 0, float(FrameSize.width()), float(FrameSize.height()));
        view.setDisplayClipRect(0, 0, float(FrameSize.width()), float(FrameSize.height()));
    }
}

} // namespace

void TestImageView::frameAtEndIsPlainPainting_data()
{
    addEffectRows();
}

void TestImageView::frameAtEndIsPlainPainting()
{
    QFETCH(int, effect);
    QFETCH(bool, placed);

    ImageView view;
    arrange(view, placed);
    view.resize(FrameSize);
    const QImage plain = opaque(view.renderFrame(0, 1.0, FrameSize));
    QCOMPARE(plain, grabbed(view));
    QCOMPARE(opaque(view.renderFrame(effect, 1.0, FrameSize)), plain);
}

void TestImageView::frameAtStartIsBackground_data()
{
    addEffectRows();
}

void TestImageView::frameAtStartIsBackground()
{
    QFETCH(int, effect);
    QFETCH(bool, placed);

    ImageView view;
    arrange(view, placed);
    const qreal share = differingShare(view.renderFrame(effect, 0.0, FrameSize), filled(FrameSize, Background));
    QVERIFY2(share <= 0.01, qPrintable(QString::number(share)));
}

void TestImageView::frameHalfwayIsPartial_data()
{
    addEffectRows();
}

void TestImageView::frameHalfwayIsPartial()
{
    QFETCH(int, effect);
    QFETCH(bool, placed);

    ImageView view;
    arrange(view, placed);
    const QImage plain = view.renderFrame(0, 1.0, FrameSize);
    const QImage background = filled(FrameSize, Background);
    const QImage halfway = view.renderFrame(effect, 0.5, FrameSize);
    QVERIFY(differingShare(halfway, plain) > 0.05);
    QVERIFY(differingShare(halfway, background) > 0.05);

    // outside the visible part of the image, nothing but background at any time
    if (placed) {
        const QImage early = opaque(view.renderFrame(effect, 0.3, FrameSize));
        const QRect visible(12, 6, 60, 41);
        for (int y = 0; y < FrameSize.height(); ++y) {
            for (int x = 0; x < FrameSize.width(); ++x) {
                if (!visible.contains(x, y) && early.pixel(x, y) != Background.rgb()) {
                    QFAIL(qPrintable(QStringLiteral("pixel %1,%2").arg(x).arg(y)));
                }
            }
        }
    }
}

void TestImageView::framesHalfwayDiffer()
{
    ImageView view;
    arrange(view, false);
    std::vector<QImage> frames;
    for (int effect = 1; effect <= ImageView::EffectCount; ++effect) {
        frames.push_back(view.renderFrame(effect, 0.5, FrameSize));
    }
    for (int a = 0; a < ImageView::EffectCount; ++a) {
        for (int b = a + 1; b < ImageView::EffectCount; ++b) {
            const qreal share = differingShare(frames[std::size_t(a)], frames[std::size_t(b)]);
            QVERIFY2(share > 0.05, qPrintable(QStringLiteral("%1 / %2: %3").arg(ImageView::effectName(a + 1), ImageView::effectName(b + 1)).arg(share)));
        }
    }
}

void TestImageView::whereEffectsBegin_data()
{
    QTest::addColumn<int>("effect");
    QTest::addColumn<QPoint>("shown");
    QTest::addColumn<QPoint>("hidden");

    // over the fit frame, 97 by 61: corners, edge middles and the centre
    const QPoint topLeft(1, 1);
    const QPoint bottomRight(95, 59);
    const QPoint leftMiddle(2, 30);
    const QPoint rightMiddle(94, 30);
    const QPoint topMiddle(48, 1);
    const QPoint bottomMiddle(48, 59);
    const QPoint centre(48, 30);

    QTest::newRow("wipe from left") << int(ImageView::WipeFromLeft) << leftMiddle << rightMiddle;
    QTest::newRow("wipe from right") << int(ImageView::WipeFromRight) << rightMiddle << leftMiddle;
    QTest::newRow("wipe from top") << int(ImageView::WipeFromTop) << topMiddle << bottomMiddle;
    QTest::newRow("wipe from bottom") << int(ImageView::WipeFromBottom) << bottomMiddle << topMiddle;
    QTest::newRow("box in") << int(ImageView::BoxIn) << topLeft << centre;
    QTest::newRow("box out") << int(ImageView::BoxOut) << centre << topLeft;
    QTest::newRow("diagonal from top left") << int(ImageView::DiagonalFromTopLeft) << topLeft << bottomRight;
    QTest::newRow("diagonal from bottom right") << int(ImageView::DiagonalFromBottomRight) << bottomRight << topLeft;
    QTest::newRow("iris") << int(ImageView::IrisOpen) << centre << topLeft;
    QTest::newRow("spiral") << int(ImageView::Spiral) << topLeft << centre;
    QTest::newRow("split horizontally") << int(ImageView::SplitHorizontal) << topMiddle << leftMiddle;
    QTest::newRow("split vertically") << int(ImageView::SplitVertical) << leftMiddle << topMiddle;
    QTest::newRow("push") << int(ImageView::Push) << rightMiddle << leftMiddle;
    QTest::newRow("slide") << int(ImageView::Slide) << leftMiddle << rightMiddle;
}

void TestImageView::whereEffectsBegin()
{
    QFETCH(int, effect);
    QFETCH(QPoint, shown);
    QFETCH(QPoint, hidden);

    ImageView view;
    arrange(view, false);
    const QImage early = opaque(view.renderFrame(effect, 0.2, FrameSize));
    QVERIFY(early.pixel(shown) != Background.rgb());
    QCOMPARE(early.pixel(hidden), Background.rgb());
}

void TestImageView::scaledDrawingOfLargeImage()
{
    // a display rectangle too large to keep a scaled copy of is still drawn, scaled
    ImageView view;
    useBackground(view);
    view.resize(40, 40);
    QImage image(2, 2, QImage::Format_RGB32);
    image.setPixel(0, 0, qRgb(255, 0, 0));
    image.setPixel(1, 0, qRgb(0, 0, 255));
    image.setPixel(0, 1, qRgb(0, 0, 255));
    image.setPixel(1, 1, qRgb(255, 0, 0));
    view.setImage(image);
    view.setDisplayRect(0, 0, 20000, 20000);
    view.setDisplayClipRect(0, 0, 40, 40);
    const QImage shot = grabbed(view);
    const QRgb corner = shot.pixel(0, 0);
    QVERIFY(qRed(corner) > 200 && qBlue(corner) < 50);
    QVERIFY(qRed(shot.pixel(39, 39)) > 200);
}

QTEST_MAIN(TestImageView)
#include "tst_imageview.moc"
