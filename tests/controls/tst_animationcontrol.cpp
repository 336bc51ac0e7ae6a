#include "controls/animationcontrol.h"
#include "formats/flicreader.h"
#include "formats/runtimeerror.h"
#include "support/flicwriter.h"

#include <QFile>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

using namespace Qt::StringLiterals;
using namespace FlicWriter;

namespace {

constexpr int Width = 8;
constexpr int Height = 6;

// Frames that are easy to tell apart: frame i has its four quadrants in colours 4i+1 .. 4i+4.
QList<Frame> quadrantFrames(int count)
{
    QList<QRgb> palette;
    for (int i = 0; i < 256; ++i) {
        palette.append(qRgb((i * 40) % 256, (i * 90 + 30) % 256, (i * 150 + 60) % 256));
    }
    QList<Frame> frames;
    for (int f = 0; f < count; ++f) {
        QByteArray pixels(Width * Height, '\0');
        for (int y = 0; y < Height; ++y) {
            for (int x = 0; x < Width; ++x) {
                pixels[y * Width + x] = char(4 * f + 1 + (x >= Width / 2 ? 1 : 0) + (y >= Height / 2 ? 2 : 0));
            }
        }
        frames.append({pixels, palette, Encoding::Delta});
    }
    return frames;
}

QString writeFile(const QTemporaryDir &dir, const QString &name, const QByteArray &bytes)
{
    const QString path = dir.filePath(name);
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size()) {
        qFatal("cannot write %s", qPrintable(path));
    }
    return path;
}

// The reader's pictures of the file, one for each frame.
QList<QImage> readerFrames(const QByteArray &bytes)
{
    FlicReader reader(bytes);
    QList<QImage> pictures;
    for (int i = 0; i < reader.frameCount(); ++i) {
        reader.nextFrame();
        pictures.append(reader.image().convertToFormat(QImage::Format_RGB32));
    }
    return pictures;
}

} // namespace

class TestAnimationControl : public QObject
{
    Q_OBJECT
private slots:
    void init();
    void framesAdvanceAndLoop();
    void speedSetsTheInterval();
    void emptyFileCloses();
    void stretchSwitch();
    void openErrors_data();
    void openErrors();
    void damagedFrameStopsPlayback();
    void tooLargeFile();

private:
    QTemporaryDir m_dir;
    QByteArray m_bytes;
    QString m_path;
};

void TestAnimationControl::init()
{
    QVERIFY(m_dir.isValid());
    m_bytes = animation(Width, Height, quadrantFrames(3), {.kind = Kind::Flc, .speed = 10});
    m_path = writeFile(m_dir, u"clip.flc"_s, m_bytes);
}

// Playing shows frame after frame, round through the ring frame, until stop; play goes on from
// the frame shown.
void TestAnimationControl::framesAdvanceAndLoop()
{
    AnimationControl control;
    QSignalSpy shown(&control, &AnimationControl::frameShown);
    control.setAnimationFile(m_path);
    QCOMPARE(control.animationFile(), m_path);
    QCOMPARE(control.currentFrame(), 0);
    const QList<QImage> pictures = readerFrames(m_bytes);
    QCOMPARE(control.currentPicture(), pictures[0]);
    QVERIFY(!control.isPlaying());

    control.play();
    QVERIFY(control.isPlaying());
    QTRY_VERIFY_WITH_TIMEOUT(shown.size() >= 6, 5000);
    control.stop();
    QVERIFY(!control.isPlaying());
    QList<int> order;
    for (const QList<QVariant> &args : shown) {
        order.append(args.at(0).toInt());
    }
    QCOMPARE(order.mid(0, 6), QList<int>({0, 1, 2, 0, 1, 2}));
    QCOMPARE(control.currentPicture(), pictures[control.currentFrame()]);

    // stopped: nothing more comes; stopping again is harmless
    const qsizetype stoppedAt = shown.size();
    QTest::qWait(100);
    QCOMPARE(shown.size(), stoppedAt);
    control.stop();
    QVERIFY(!control.isPlaying());

    const int before = control.currentFrame();
    control.play();
    QTRY_VERIFY_WITH_TIMEOUT(shown.size() > stoppedAt, 5000);
    control.stop();
    QCOMPARE(shown.at(stoppedAt).at(0).toInt(), (before + 1) % 3);
}

void TestAnimationControl::speedSetsTheInterval()
{
    AnimationControl control;
    QCOMPARE(control.frameInterval(), 0);
    control.setAnimationFile(writeFile(m_dir, u"slow.fli"_s, animation(Width, Height, quadrantFrames(2), {.kind = Kind::Fli, .speed = 7})));
    QCOMPARE(control.frameInterval(), 100);
    control.setAnimationFile(writeFile(m_dir, u"fast.flc"_s, animation(Width, Height, quadrantFrames(2), {.kind = Kind::Flc, .speed = 0})));
    QCOMPARE(control.frameInterval(), AnimationControl::FastestDelayMs);
    control.setAnimationFile(m_path);
    QCOMPARE(control.frameInterval(), 10);
}

// The empty text closes the animation: playback stops, nothing is drawn, play does nothing; the
// format stays.
void TestAnimationControl::emptyFileCloses()
{
    AnimationControl control;
    control.resize(40, 30);
    control.setAnimationFormat(u"AUTODESK"_s);
    control.setAnimationFile(m_path);
    control.play();
    control.setAnimationFile(QString());
    QVERIFY(!control.isPlaying());
    QCOMPARE(control.animationFile(), QString());
    QCOMPARE(control.currentFrame(), -1);
    QVERIFY(control.currentPicture().isNull());
    QCOMPARE(control.animationFormat(), u"AUTODESK"_s);

    const QImage grabbed = control.grab().toImage();
    const QRgb background = control.palette().window().color().rgb();
    QCOMPARE(grabbed.pixel(1, 1), background);
    QCOMPARE(grabbed.pixel(Width - 1, Height - 1), background);

    control.play();
    QVERIFY(!control.isPlaying());
    control.stop();
    control.setAnimationFile(QString()); // closing what is closed is harmless
}

// Off: the picture at its own size at the top left, background around it. On: scaled to the
// whole control.
void TestAnimationControl::stretchSwitch()
{
    AnimationControl control;
    control.resize(80, 60);
    control.setAnimationFile(m_path);
    const QImage frame = readerFrames(m_bytes).at(0);
    const QRgb background = control.palette().window().color().rgb();
    QVERIFY(frame.pixel(0, 0) != background && frame.pixel(Width - 1, Height - 1) != background);

    control.setStretch(false);
    QImage grabbed = control.grab().toImage().convertToFormat(QImage::Format_RGB32);
    QCOMPARE(grabbed.size(), QSize(80, 60));
    for (int y = 0; y < Height; ++y) {
        for (int x = 0; x < Width; ++x) {
            QCOMPARE(grabbed.pixel(x, y), frame.pixel(x, y));
        }
    }
    QCOMPARE(grabbed.pixel(Width, 0), background);
    QCOMPARE(grabbed.pixel(0, Height), background);
    QCOMPARE(grabbed.pixel(50, 40), background);

    control.setStretch(true);
    QVERIFY(control.stretch());
    grabbed = control.grab().toImage().convertToFormat(QImage::Format_RGB32);
    // ten times as large: each quadrant has its colour where the smoothing does not blend it with
    // the next one (half a source pixel from the border), and in the far corner
    const QList<QPoint> quadrants = {{0, 0}, {Width / 2, 0}, {0, Height / 2}, {Width / 2, Height / 2}};
    for (const QPoint &q : quadrants) {
        const QRgb colour = frame.pixel(q);
        const int left = q.x() * 10;
        const int top = q.y() * 10;
        for (const QPoint &p : {QPoint(left + 5, top + 5), QPoint(left + 34, top + 24), QPoint(left + 20, top + 15)}) {
            QCOMPARE(grabbed.pixel(p), colour);
        }
    }
    QCOMPARE(grabbed.pixel(79, 59), frame.pixel(Width - 1, Height - 1));

    // stretched after a resize too
    control.resize(40, 30);
    grabbed = control.grab().toImage().convertToFormat(QImage::Format_RGB32);
    QCOMPARE(grabbed.pixel(39, 29), frame.pixel(Width - 1, Height - 1));
    QCOMPARE(grabbed.pixel(2, 2), frame.pixel(0, 0));
}

void TestAnimationControl::openErrors_data()
{
    QTest::addColumn<QString>("format");
    QTest::addColumn<QString>("name"); // empty: a file that does not exist
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<int>("number");

    const QByteArray good = animation(Width, Height, quadrantFrames(3), {});
    QTest::newRow("missing") << u"AUTODESK"_s << QString() << QByteArray() << int(ErrorNumber::FileNotFound);
    QTest::newRow("missing, GOLDDISK") << u"GOLDDISK"_s << QString() << QByteArray() << int(ErrorNumber::FileNotFound);
    QTest::newRow("truncated") << u"AUTODESK"_s << u"cut.flc"_s << good.first(good.size() / 2) << int(ErrorNumber::InvalidFileFormat);
    QTest::newRow("no FLIC at all") << u"AUTODESK"_s << u"text.fli"_s << QByteArray(300, 'a') << int(ErrorNumber::InvalidFileFormat);
    {
        QByteArray damaged = header(Kind::Fli, 1, Width, Height, 5);
        damaged.append(frame({chunk(15, QByteArray("\x01\x7f\x01"))}));
        setFileSize(damaged);
        QTest::newRow("damaged first frame") << u"AUTODESK"_s << u"bad.fli"_s << damaged << int(ErrorNumber::InvalidFileFormat);
    }
    QTest::newRow("GOLDDISK") << u"GOLDDISK"_s << u"clip.awm"_s << QByteArray("something") << int(ErrorNumber::NotSupported);
    QTest::newRow("ANIMATION") << u"ANIMATION"_s << u"clip.mmm"_s << QByteArray("RIFF") << int(ErrorNumber::NotSupported);
    QTest::newRow("a FLIC file as GOLDDISK") << u"GOLDDISK"_s << u"clip.fli"_s << good << int(ErrorNumber::NotSupported);
}

// A file that cannot be opened raises the error and leaves the control empty, as visible as it
// was, even when another animation played before.
void TestAnimationControl::openErrors()
{
    QFETCH(QString, format);
    QFETCH(QString, name);
    QFETCH(QByteArray, bytes);
    QFETCH(int, number);
    const QString path = name.isEmpty() ? m_dir.filePath(u"absent.flc"_s) : writeFile(m_dir, name, bytes);

    AnimationControl control;
    control.resize(40, 30);
    control.show();
    control.setAnimationFile(m_path);
    control.play();
    control.setAnimationFormat(format);
    QString description;
    try {
        control.setAnimationFile(path);
        QFAIL("the file was opened");
    } catch (const RuntimeError &error) {
        QCOMPARE(error.number(), number);
        description = error.description();
    }
    QVERIFY(description.startsWith(RuntimeError::standardDescription(number)));
    if (number == ErrorNumber::NotSupported) {
        QVERIFY2(description.contains(format), qPrintable(description));
    }
    if (number == ErrorNumber::InvalidFileFormat) {
        QVERIFY2(description.size() > RuntimeError::standardDescription(number).size() + 2, qPrintable(description));
    }
    QVERIFY(control.isVisible());
    QVERIFY(!control.isPlaying());
    QCOMPARE(control.animationFile(), QString());
    QVERIFY(control.currentPicture().isNull());
    QCOMPARE(control.animationFormat(), format);
    control.play();
    QVERIFY(!control.isPlaying());
    const QImage grabbed = control.grab().toImage();
    QCOMPARE(grabbed.pixel(2, 2), control.palette().window().color().rgb());
}

// A damaged frame while playing stops playback and keeps the picture before it.
void TestAnimationControl::damagedFrameStopsPlayback()
{
    const QList<Frame> frames = quadrantFrames(3);
    QByteArray bytes = header(Kind::Flc, 3, Width, Height, 10);
    bytes.append(frame({colours(frames[0].palette, false), byteRun(frames[0].pixels, Width, Height)}));
    bytes.append(frame({deltaFlc(frames[0].pixels, frames[1].pixels, Width, Height)}));
    bytes.append(frame({chunk(7, QByteArray("\x09\x00", 2))})); // more lines than the picture has
    setFileSize(bytes);
    const QString path = writeFile(m_dir, u"broken.flc"_s, bytes);

    AnimationControl control;
    QSignalSpy failed(&control, &AnimationControl::playbackFailed);
    QSignalSpy shown(&control, &AnimationControl::frameShown);
    control.setAnimationFile(path);
    control.play();
    QTRY_COMPARE_WITH_TIMEOUT(failed.size(), 1, 5000);
    QVERIFY(!control.isPlaying());
    QVERIFY2(failed.at(0).at(0).toString().contains(u"frame 3 is damaged"_s), qPrintable(failed.at(0).at(0).toString()));
    QCOMPARE(shown.size(), 2);
    QCOMPARE(shown.at(1).at(0).toInt(), 1);

    // the picture of frame 2 stays, drawn as well
    QImage second(Width, Height, QImage::Format_RGB32);
    for (int y = 0; y < Height; ++y) {
        for (int x = 0; x < Width; ++x) {
            second.setPixel(x, y, frames[1].palette[uchar(frames[1].pixels[y * Width + x])]);
        }
    }
    QCOMPARE(control.currentPicture(), second);
    control.resize(Width, Height);
    QCOMPARE(control.grab().toImage().convertToFormat(QImage::Format_RGB32), second);

    // playing again starts from the first frame
    control.play();
    QTRY_COMPARE_WITH_TIMEOUT(failed.size(), 2, 5000);
    QCOMPARE(shown.size(), 4);
    QCOMPARE(shown.at(2).at(0).toInt(), 0);
}

// A file beyond the cap fails before it is read (a sparse file: nothing is written).
void TestAnimationControl::tooLargeFile()
{
    const QString path = writeFile(m_dir, u"huge.flc"_s, m_bytes);
    QFile file(path);
    QVERIFY(file.resize(AnimationControl::MaxFileBytes + 1));
    AnimationControl control;
    try {
        control.setAnimationFile(path);
        QFAIL("the file was opened");
    } catch (const RuntimeError &error) {
        QCOMPARE(error.number(), ErrorNumber::InvalidFileFormat);
        QVERIFY2(error.description().contains(u"larger than the 64 MB"_s), qPrintable(error.description()));
    }
    QVERIFY(control.currentPicture().isNull());
}

QTEST_MAIN(TestAnimationControl)

#include "tst_animationcontrol.moc"
