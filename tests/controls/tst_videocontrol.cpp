#include "controls/videocontrol.h"
#include "formats/runtimeerror.h"
#include "platform/mediabackend.h"
#include "support/clipfixtures.h"

#include <QApplication>
#include <QLocale>
#include <QPalette>
#include <QRandomGenerator>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

namespace {

const QColor Background(20, 180, 60);
// a clip of one second ends well within this, counted from play()
constexpr int EndWithinMs = 6000;

void useBackground(QWidget &widget)
{
    QPalette palette = widget.palette();
    palette.setColor(QPalette::Window, Background);
    widget.setPalette(palette);
}

QImage grabbed(QWidget &widget)
{
    return widget.grab().toImage().convertToFormat(QImage::Format_RGB32);
}

bool near(QRgb pixel, const QColor &colour, int tolerance)
{
    return std::abs(qRed(pixel) - colour.red()) <= tolerance && std::abs(qGreen(pixel) - colour.green()) <= tolerance
        && std::abs(qBlue(pixel) - colour.blue()) <= tolerance;
}

QString describe(QRgb pixel)
{
    return QStringLiteral("(%1, %2, %3)").arg(qRed(pixel)).arg(qGreen(pixel)).arg(qBlue(pixel));
}

// Whether the grab shows the pattern with its quadrants scaled by factor, each checked at its
// centre; says which one differs.
QString patternMismatch(const QImage &shot, qreal factor, int tolerance)
{
    for (const ClipFixtures::Quadrant &quadrant : ClipFixtures::quadrants()) {
        const QPoint at(qRound(quadrant.centre.x() * factor), qRound(quadrant.centre.y() * factor));
        const QRgb pixel = shot.pixel(at);
        if (!near(pixel, quadrant.colour, tolerance)) {
            return QStringLiteral("at (%1, %2): %3 instead of %4").arg(at.x()).arg(at.y()).arg(describe(pixel), describe(quadrant.colour.rgb()));
        }
    }
    return QString();
}

} // namespace

class TestVideoControl : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void playsEveryCodec_data();
    void playsEveryCodec();
    void firstFrameAtOpen_data();
    void firstFrameAtOpen();
    void stretchSwitch_data();
    void stretchSwitch();
    void stopHaltsAndKeepsTheFrame();
    void stopIsHarmlessWhenIdle();
    void emptyTextCloses();
    void deviceType();
    void failedOpens_data();
    void failedOpens();

private:
    QString path(const char *name) const { return m_folder.filePath(QString::fromLatin1(name)); }
    // opens and plays the clip to its end; fails the test when it does not end in time
    void playToEnd(VideoControl &control, const QString &file);

    QTemporaryDir m_folder;
};

void TestVideoControl::initTestCase()
{
    if (ClipFixtures::ffmpeg().isEmpty()) {
        QSKIP("ffmpeg is not installed: the clips cannot be made");
    }
    QVERIFY(m_folder.isValid());
    for (const ClipFixtures::Clip &clip : ClipFixtures::clips()) {
        const QString failure = ClipFixtures::make(clip, m_folder.path());
        QVERIFY2(failure.isEmpty(), qPrintable(failure));
    }
    const QByteArray avi = ClipFixtures::readAll(path("msvideo1.avi"));
    QVERIFY(avi.size() > 3000);
    ClipFixtures::writeAll(path("truncated.avi"), avi.left(3000));
    QByteArray unknown = avi;
    QVERIFY(ClipFixtures::patchAviCodec(unknown, "QZV1"));
    ClipFixtures::writeAll(path("qzv1.avi"), unknown);
    QByteArray indeo = avi;
    QVERIFY(ClipFixtures::patchAviCodec(indeo, "IV50"));
    ClipFixtures::writeAll(path("iv50.avi"), indeo);
    QByteArray noise(6000, Qt::Uninitialized);
    QRandomGenerator generator(20009);
    for (char &byte : noise) {
        byte = char(generator.bounded(256));
    }
    ClipFixtures::writeAll(path("damaged.avi"), noise);

    // Cinepak with sound, its video frames not to be found: the stream is damaged, not of a codec
    // that cannot be decoded here
    const ClipFixtures::Clip sounding
        = {"cinepak-sound.mov", {QStringLiteral("-c:v"), QStringLiteral("cinepak"), QStringLiteral("-c:a"), QStringLiteral("pcm_s16le")}, true, 48};
    const QString failure = ClipFixtures::make(sounding, m_folder.path());
    QVERIFY2(failure.isEmpty(), qPrintable(failure));
    QByteArray lost = ClipFixtures::readAll(path("cinepak-sound.mov"));
    QVERIFY(ClipFixtures::emptyQuickTimeVideoSamples(lost));
    ClipFixtures::writeAll(path("lostframes.mov"), lost);
}

void TestVideoControl::playToEnd(VideoControl &control, const QString &file)
{
    QSignalSpy ended(&control, &VideoControl::playbackEnded);
    control.setVideoFile(file);
    control.play();
    QVERIFY(control.isPlaying());
    QVERIFY2(ended.wait(EndWithinMs), "the clip did not end");
}

void TestVideoControl::playsEveryCodec_data()
{
    QTest::addColumn<QString>("file");
    QTest::addColumn<int>("tolerance");
    for (const ClipFixtures::Clip &clip : ClipFixtures::clips()) {
        QTest::newRow(clip.name) << QString::fromLatin1(clip.name) << clip.tolerance;
    }
}

void TestVideoControl::playsEveryCodec()
{
    QFETCH(QString, file);
    QFETCH(int, tolerance);
    VideoControl control;
    useBackground(control);
    control.resize(ClipFixtures::Width, ClipFixtures::Height);
    control.show();
    control.setVideoFile(m_folder.filePath(file));
    QCOMPARE(control.videoFile(), m_folder.filePath(file));
    QVERIFY(!control.isPlaying());

    QSignalSpy ended(&control, &VideoControl::playbackEnded);
    QSignalSpy positions(&control, &VideoControl::positionChanged);
    control.play();
    QVERIFY(control.isPlaying());
    QTRY_VERIFY_WITH_TIMEOUT(control.framesShown() > 0, 3000);
    QVERIFY2(ended.wait(EndWithinMs), "the clip did not end");
    QCOMPARE(ended.count(), 1);
    QVERIFY(!control.isPlaying());
    // the frames moved on with the clock: more than one frame, the position well into the second
    QVERIFY2(control.framesShown() >= 5, qPrintable(QString::number(control.framesShown())));
    qint64 furthest = 0;
    for (const QList<QVariant> &arguments : std::as_const(positions)) {
        furthest = std::max(furthest, arguments.at(0).toLongLong());
    }
    QVERIFY2(furthest >= 400, qPrintable(QString::number(furthest)));

    const QImage shot = grabbed(control);
    const QString mismatch = patternMismatch(shot, 1.0, tolerance);
    QVERIFY2(mismatch.isEmpty(), qPrintable(mismatch));
}

void TestVideoControl::firstFrameAtOpen_data()
{
    playsEveryCodec_data(); // the same clips
}

// The clip's first frame is on the control as soon as the open returns, before play(), and it
// stays the only one until the clip plays.
void TestVideoControl::firstFrameAtOpen()
{
    QFETCH(QString, file);
    QFETCH(int, tolerance);
    VideoControl control;
    useBackground(control);
    control.resize(ClipFixtures::Width, ClipFixtures::Height);
    control.show();
    QSignalSpy shown(&control, &VideoControl::frameShown);
    control.setVideoFile(m_folder.filePath(file));
    QCOMPARE(control.framesShown(), 1);
    QCOMPARE(shown.count(), 1);
    QVERIFY(!control.currentFrame().isNull());
    QCOMPARE(control.currentFrame().size(), QSize(ClipFixtures::Width, ClipFixtures::Height));
    const QString mismatch = patternMismatch(grabbed(control), 1.0, tolerance);
    QVERIFY2(mismatch.isEmpty(), qPrintable(mismatch));
    QTest::qWait(300);
    QVERIFY(!control.isPlaying());
    QCOMPARE(control.framesShown(), 1);
    QCOMPARE(control.position(), 0);
}

void TestVideoControl::stretchSwitch_data()
{
    QTest::addColumn<QString>("file");
    QTest::addColumn<bool>("stretch");
    QTest::addColumn<int>("tolerance");
    // the player's frames and the frames decoded here
    QTest::newRow("msvideo1 stretched") << QStringLiteral("msvideo1.avi") << true << 24;
    QTest::newRow("msvideo1 own size") << QStringLiteral("msvideo1.avi") << false << 24;
    QTest::newRow("pal8 stretched") << QStringLiteral("pal8.avi") << true << 8;
    QTest::newRow("pal8 own size") << QStringLiteral("pal8.avi") << false << 8;
}

void TestVideoControl::stretchSwitch()
{
    QFETCH(QString, file);
    QFETCH(bool, stretch);
    QFETCH(int, tolerance);
    VideoControl control;
    useBackground(control);
    control.resize(2 * ClipFixtures::Width, 2 * ClipFixtures::Height);
    control.show();
    control.setStretch(stretch);
    playToEnd(control, m_folder.filePath(file));

    const QImage shot = grabbed(control);
    const QString mismatch = patternMismatch(shot, stretch ? 2.0 : 1.0, tolerance);
    QVERIFY2(mismatch.isEmpty(), qPrintable(mismatch));
    if (!stretch) {
        // right of the frame, below it, and beyond both: the background
        for (const QPoint at : {QPoint(200, 30), QPoint(40, 200), QPoint(300, 220)}) {
            QVERIFY2(near(shot.pixel(at), Background, 0), qPrintable(describe(shot.pixel(at))));
        }
    }

    // switching it afterwards redraws the frame held
    control.setStretch(!stretch);
    const QString after = patternMismatch(grabbed(control), stretch ? 1.0 : 2.0, tolerance);
    QVERIFY2(after.isEmpty(), qPrintable(after));
}

void TestVideoControl::stopHaltsAndKeepsTheFrame()
{
    VideoControl control;
    useBackground(control);
    control.resize(ClipFixtures::Width, ClipFixtures::Height);
    control.show();
    QSignalSpy ended(&control, &VideoControl::playbackEnded);
    control.setVideoFile(path("pcm.avi"));
    control.play();
    QTRY_VERIFY_WITH_TIMEOUT(control.framesShown() > 0, 3000);
    control.stop();
    QVERIFY(!control.isPlaying());
    const int frames = control.framesShown();
    const qint64 position = control.position();
    QTest::qWait(400);
    QCOMPARE(control.framesShown(), frames);
    QCOMPARE(control.position(), position);
    QCOMPARE(ended.count(), 0);
    const QString mismatch = patternMismatch(grabbed(control), 1.0, 24);
    QVERIFY2(mismatch.isEmpty(), qPrintable(mismatch));

    // play goes on, to the end, and a play after the end starts the clip again
    control.play();
    QVERIFY(ended.wait(EndWithinMs));
    const int atEnd = control.framesShown();
    control.play();
    QVERIFY(control.isPlaying());
    QVERIFY(ended.wait(EndWithinMs));
    QVERIFY(control.framesShown() >= atEnd + 5);
}

void TestVideoControl::stopIsHarmlessWhenIdle()
{
    VideoControl control;
    control.stop();
    control.play(); // nothing to play
    QVERIFY(!control.isPlaying());
    control.setVideoFile(path("msvideo1.avi"));
    control.stop();
    control.stop();
    QVERIFY(!control.isPlaying());
    // the first frame, shown by the open, and no other
    QTest::qWait(200);
    QCOMPARE(control.framesShown(), 1);
}

void TestVideoControl::emptyTextCloses()
{
    VideoControl control;
    useBackground(control);
    control.resize(ClipFixtures::Width, ClipFixtures::Height);
    control.show();
    playToEnd(control, path("cinepak.avi"));
    QVERIFY(!control.currentFrame().isNull());
    control.setVideoFile(QString());
    QVERIFY(control.videoFile().isEmpty());
    QVERIFY(control.currentFrame().isNull());
    QVERIFY(near(grabbed(control).pixel(40, 30), Background, 0));
    control.play();
    QVERIFY(!control.isPlaying());
}

void TestVideoControl::deviceType()
{
    VideoControl control;
    QCOMPARE(control.deviceType(), QStringLiteral("AVIVideo"));
    // either device plays every container: an MPEG clip as AVIVideo, an AVI clip as MpegVideo
    playToEnd(control, path("mpeg1.mpg"));
    QVERIFY(control.framesShown() > 0);
    control.setDeviceType(QStringLiteral("MpegVideo"));
    playToEnd(control, path("cinepak.avi"));
    QVERIFY(control.framesShown() > 0);
    control.stop();
    control.setVideoFile(QString());
    QCOMPARE(control.deviceType(), QStringLiteral("MpegVideo"));

    // a device this system does not have
    control.setDeviceType(QStringLiteral("Videodisc"));
    try {
        control.setVideoFile(path("cinepak.avi"));
        QFAIL("a clip opened on a device that is not there");
    } catch (const RuntimeError &error) {
        QCOMPARE(error.number(), int(ErrorNumber::NotSupported));
        QVERIFY2(error.description().contains(QLatin1String("'Videodisc'")), qPrintable(error.description()));
    }
    QCOMPARE(control.deviceType(), QStringLiteral("Videodisc"));
}

void TestVideoControl::failedOpens_data()
{
    QTest::addColumn<QString>("file");
    QTest::addColumn<int>("number");
    QTest::addColumn<QString>("reason");
    QTest::newRow("missing") << QStringLiteral("nothere.avi") << int(ErrorNumber::FileNotFound) << QString();
    QTest::newRow("random bytes") << QStringLiteral("damaged.avi") << int(ErrorNumber::InvalidFileFormat)
                                  << QStringLiteral("the file is no AVI, QuickTime or MPEG clip");
    const qint64 whole = ClipFixtures::readAll(path("msvideo1.avi")).size();
    QTest::newRow("truncated") << QStringLiteral("truncated.avi") << int(ErrorNumber::InvalidFileFormat)
                               << QStringLiteral("the file ends after 3,000 of %1 bytes").arg(QLocale(QLocale::English).toString(whole));
    QTest::newRow("codec without decoder") << QStringLiteral("qzv1.avi") << int(ErrorNumber::NotSupported)
                                           << QStringLiteral("no decoder for the video codec 'QZV1' is installed");
    // an Indeo decoder is there, but the frames are no Indeo frames
    QTest::newRow("frames not of their codec") << QStringLiteral("iv50.avi") << int(ErrorNumber::InvalidFileFormat)
                                               << QStringLiteral("the video stream (codec 'IV50') could not be decoded");
    // a Cinepak decoder is there, but the frames of the stream cannot be found
    QTest::newRow("decodable codec, frames lost") << QStringLiteral("lostframes.mov") << int(ErrorNumber::InvalidFileFormat)
                                                  << QStringLiteral("the video stream (codec 'cvid') could not be decoded");
}

void TestVideoControl::failedOpens()
{
    QFETCH(QString, file);
    QFETCH(int, number);
    QFETCH(QString, reason);
    VideoControl control;
    useBackground(control);
    control.resize(ClipFixtures::Width, ClipFixtures::Height);
    control.show();
    // a clip shown before: the failed open leaves the control empty, and as visible as it was
    playToEnd(control, path("cinepak.avi"));
    try {
        control.setVideoFile(m_folder.filePath(file));
        QFAIL("the file opened");
    } catch (const RuntimeError &error) {
        QCOMPARE(error.number(), number);
        QVERIFY2(error.description().contains(reason), qPrintable(error.description()));
    }
    QVERIFY(control.isVisible());
    QVERIFY(control.videoFile().isEmpty());
    QVERIFY(control.currentFrame().isNull());
    control.play();
    QVERIFY(!control.isPlaying());
    QTest::qWait(200);
    QCOMPARE(control.framesShown(), 0);
    QVERIFY(near(grabbed(control).pixel(40, 30), Background, 0));
}

int main(int argc, char **argv)
{
    chooseMediaBackend();
    QApplication app(argc, argv);
    TestVideoControl test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_videocontrol.moc"
