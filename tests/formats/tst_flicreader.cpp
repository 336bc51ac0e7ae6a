#include "formats/flicreader.h"
#include "formats/runtimeerror.h"
#include "support/flicwriter.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

#include <cstring>

using namespace Qt::StringLiterals;
using namespace FlicWriter;

Q_DECLARE_METATYPE(FlicWriter::Options)
Q_DECLARE_METATYPE(QList<FlicWriter::Frame>)

namespace {

// what a 6-bit component written as value >> 2 comes out as: its top bits repeated below
QRgb widened(QRgb colour)
{
    const auto w = [](int v) { return v | (v >> 6); };
    return qRgb(w(qRed(colour)), w(qGreen(colour)), w(qBlue(colour)));
}

// the picture the frame should show, as RGB
QImage expectedPicture(int width, int height, const Frame &frame, bool sixBit)
{
    QImage image(width, height, QImage::Format_RGB888);
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            const QRgb colour = frame.palette[uchar(frame.pixels[qsizetype(y) * width + x])];
            image.setPixel(x, y, sixBit ? widened(colour) : colour);
        }
    }
    return image;
}

// The frames as Debian's ffmpeg decodes them, one after the other as the file holds them (the
// ring frame included); empty when ffmpeg fails.
QList<QImage> ffmpegFrames(const QString &path, int width, int height)
{
    QProcess ffmpeg;
    ffmpeg.start(u"ffmpeg"_s,
                 {u"-v"_s, u"error"_s, u"-i"_s, path, u"-fps_mode"_s, u"passthrough"_s, u"-f"_s, u"rawvideo"_s, u"-pix_fmt"_s, u"rgb24"_s, u"-"_s});
    if (!ffmpeg.waitForFinished(60000) || ffmpeg.exitCode() != 0) {
        qWarning() << "ffmpeg:" << ffmpeg.readAllStandardError();
        return {};
    }
    const QByteArray raw = ffmpeg.readAllStandardOutput();
    const qsizetype frameBytes = qsizetype(width) * height * 3;
    QList<QImage> frames;
    for (qsizetype at = 0; at + frameBytes <= raw.size(); at += frameBytes) {
        QImage image(width, height, QImage::Format_RGB888);
        for (int y = 0; y < height; ++y) {
            std::memcpy(image.scanLine(y), raw.constData() + at + qsizetype(y) * width * 3, size_t(width) * 3);
        }
        frames.append(image);
    }
    return frames;
}

// where two pictures differ first, or the empty text
QString firstDifference(const QImage &actual, const QImage &expected)
{
    if (actual.size() != expected.size()) {
        return u"size %1x%2 instead of %3x%4"_s.arg(actual.width()).arg(actual.height()).arg(expected.width()).arg(expected.height());
    }
    for (int y = 0; y < actual.height(); ++y) {
        for (int x = 0; x < actual.width(); ++x) {
            if (actual.pixel(x, y) != expected.pixel(x, y)) {
                return u"pixel (%1, %2) is %3 instead of %4"_s.arg(x).arg(y).arg(actual.pixel(x, y), 8, 16).arg(expected.pixel(x, y), 8, 16);
            }
        }
    }
    return {};
}

QList<Frame> framesOf(int width, int height, int count, quint32 seed, const QList<Encoding> &encodings = {}, bool paletteChanges = false)
{
    QList<Frame> frames;
    QByteArray pixels = testPicture(width, height, seed);
    QList<QRgb> palette = testPalette(seed);
    for (int i = 0; i < count; ++i) {
        const Encoding encoding = i == 0 ? Encoding::ByteRun : encodings.value(i - 1, Encoding::Delta);
        if (i > 0 && encoding != Encoding::Unchanged) {
            pixels = changedPicture(pixels, width, height, seed + i);
        }
        if (i > 0 && paletteChanges && i % 2 == 0) {
            palette = testPalette(seed + 100 + i);
        }
        frames.append({pixels, palette, encoding});
    }
    return frames;
}

QByteArray validFile(Kind kind = Kind::Flc, bool ring = true)
{
    return animation(12, 6, framesOf(12, 6, 3, 7), {.kind = kind, .ringFrame = ring});
}

void putWordAt(QByteArray &file, qsizetype at, int value)
{
    file[at] = char(value & 0xff);
    file[at + 1] = char((value >> 8) & 0xff);
}

void putLongAt(QByteArray &file, qsizetype at, quint32 value)
{
    putWordAt(file, at, int(value & 0xffff));
    putWordAt(file, at + 2, int(value >> 16));
}

// a file of one frame of the given sub-chunks, width x height
QByteArray oneFrame(Kind kind, int width, int height, const QList<QByteArray> &subChunks, int frames = 1)
{
    QByteArray file = header(kind, frames, width, height, 5);
    file.append(frame(subChunks));
    setFileSize(file);
    return file;
}

QByteArray words(std::initializer_list<int> values)
{
    QByteArray out;
    for (const int v : values) {
        out.append(char(v & 0xff));
        out.append(char((v >> 8) & 0xff));
    }
    return out;
}

QByteArray bytes(std::initializer_list<int> values)
{
    QByteArray out;
    for (const int v : values) {
        out.append(char(v));
    }
    return out;
}

enum FfmpegCheck
{
    All,
    AllButLastColumn,
    Nothing,
};

} // namespace

class TestFlicReader : public QObject
{
    Q_OBJECT
private slots:
    void decodesLikeFfmpeg_data();
    void decodesLikeFfmpeg();
    void ringFrameLoops();
    void speedInBothUnits_data();
    void speedInBothUnits();
    void damagedFiles_data();
    void damagedFiles();
    void writeCorpus();
};

void TestFlicReader::decodesLikeFfmpeg_data()
{
    QTest::addColumn<int>("width");
    QTest::addColumn<int>("height");
    QTest::addColumn<QList<Frame>>("frames");
    QTest::addColumn<Options>("options");
    // what ffmpeg is compared on: every pixel; all but the last column (ffmpeg 5.1 puts the
    // last-pixel word of DELTA_FLC at the end of its padded line, not at the last pixel); nothing
    // (ffmpeg skips a LITERAL chunk whose lines are not padded to 4 bytes)
    QTest::addColumn<int>("ffmpegCheck");

    const QList<Encoding> mixed
        = {Encoding::Delta, Encoding::ByteRun, Encoding::Delta, Encoding::Literal, Encoding::Unchanged, Encoding::Black, Encoding::Delta};
    QTest::newRow("fli, colour 64, deltas") << 320 << 200 << framesOf(320, 200, 6, 1) << Options{.kind = Kind::Fli, .sixBitColours = true} << int(All);
    QTest::newRow("fli, colour 256, every kind") << 64 << 40 << framesOf(64, 40, 8, 2, mixed, true) << Options{.kind = Kind::Fli} << int(All);
    QTest::newRow("fli, colour 64, no ring frame") << 50 << 30 << framesOf(50, 30, 4, 3, mixed, true)
                                                   << Options{.kind = Kind::Fli, .sixBitColours = true, .ringFrame = false} << int(All);
    QTest::newRow("flc, colour 256, deltas") << 320 << 200 << framesOf(320, 200, 6, 4) << Options{.kind = Kind::Flc} << int(All);
    QTest::newRow("flc, odd width, every kind")
        << 101 << 37 << framesOf(101, 37, 8, 5, mixed, true)
        << Options{.kind = Kind::Flc, .prefixChunk = true, .postageStamp = true, .unknownChunk = true, .literalLinesPadded = true} << int(AllButLastColumn);
    QTest::newRow("flc, colour 64, wide lines") << 700 << 20 << framesOf(700, 20, 4, 6, mixed) << Options{.kind = Kind::Flc, .sixBitColours = true} << int(All);
    QTest::newRow("flc, literal of unpadded odd lines") << 15 << 7 << framesOf(15, 7, 5, 9, mixed) << Options{.kind = Kind::Flc} << int(Nothing);
    QTest::newRow("flc, one frame") << 16 << 16 << framesOf(16, 16, 1, 8) << Options{.kind = Kind::Flc} << int(All);
}

// Every frame, the ring frame too, decodes to the picture written and to what ffmpeg shows.
void TestFlicReader::decodesLikeFfmpeg()
{
    QFETCH(int, width);
    QFETCH(int, height);
    QFETCH(QList<Frame>, frames);
    QFETCH(Options, options);
    QFETCH(int, ffmpegCheck);
    const QByteArray file = animation(width, height, frames, options);

    FlicReader reader(file);
    QCOMPARE(reader.size(), QSize(width, height));
    QCOMPARE(reader.frameCount(), frames.size());
    QCOMPARE(reader.hasRingFrame(), options.ringFrame);
    QCOMPARE(reader.header().kind == FlicReader::Kind::Fli, options.kind == Kind::Fli);

    // twice round: the second time comes through the ring frame, or the restart
    QList<QImage> ours;
    for (int i = 0; i < 2 * frames.size(); ++i) {
        QCOMPARE(reader.nextFrame(), i % frames.size());
        const QImage image = reader.image();
        QCOMPARE(image.format(), QImage::Format_Indexed8);
        QCOMPARE(image.colorCount(), 256);
        ours.append(image.convertToFormat(QImage::Format_RGB888));
        const QString difference = firstDifference(ours.last(), expectedPicture(width, height, frames[i % frames.size()], options.sixBitColours));
        QVERIFY2(difference.isEmpty(), qPrintable(u"frame %1: %2"_s.arg(i).arg(difference)));
    }

    if (ffmpegCheck == Nothing) {
        return;
    }
    if (QStandardPaths::findExecutable(u"ffmpeg"_s).isEmpty()) {
        QSKIP("ffmpeg is not installed");
    }
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString path = dir.filePath(options.kind == Kind::Fli ? u"clip.fli"_s : u"clip.flc"_s);
    QFile out(path);
    QVERIFY(out.open(QIODevice::WriteOnly));
    QCOMPARE(out.write(file), file.size());
    out.close();
    const QList<QImage> theirs = ffmpegFrames(path, width, height);
    QCOMPARE(theirs.size(), frames.size() + (options.ringFrame ? 1 : 0));
    for (int i = 0; i < theirs.size(); ++i) {
        const QRect compared(0, 0, ffmpegCheck == All ? width : width - 1, height);
        const QString difference = firstDifference(ours[i].copy(compared), theirs[i].copy(compared));
        QVERIFY2(difference.isEmpty(), qPrintable(u"frame %1 against ffmpeg: %2"_s.arg(i).arg(difference)));
    }
}

// After the last frame the first comes back: through the ring frame when there is one (shown by a
// ring frame that does something else), else from a black canvas.
void TestFlicReader::ringFrameLoops()
{
    const int width = 10;
    const int height = 4;
    const QList<Frame> frames = framesOf(width, height, 2, 11);
    QByteArray file = animation(width, height, frames, {.kind = Kind::Flc, .ringFrame = false});
    // a ring frame that blacks the picture out
    file.append(frame({black()}));
    setFileSize(file);

    FlicReader ring(file);
    QVERIFY(ring.hasRingFrame());
    QCOMPARE(ring.nextFrame(), 0);
    QCOMPARE(ring.nextFrame(), 1);
    QCOMPARE(ring.nextFrame(), 0);
    QCOMPARE(ring.currentFrame(), 0);
    const QImage ringed = ring.image();
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            QCOMPARE(ringed.pixelIndex(x, y), 0);
        }
    }
    // the palette stays: the ring frame changed only the pixels
    QCOMPARE(ringed.color(5), frames[0].palette[5]);
    QCOMPARE(ring.nextFrame(), 1);

    // without: restarting from black decodes the first frame anew, the palette too
    FlicReader plain(animation(width, height, frames, {.kind = Kind::Flc, .ringFrame = false}));
    QVERIFY(!plain.hasRingFrame());
    QCOMPARE(plain.nextFrame(), 0);
    const QImage first = plain.image();
    QCOMPARE(plain.nextFrame(), 1);
    QCOMPARE(plain.nextFrame(), 0);
    QCOMPARE(plain.image(), first);

    // rewind goes back to before the first frame, with a black canvas
    plain.rewind();
    QCOMPARE(plain.currentFrame(), -1);
    QCOMPARE(plain.image().pixelIndex(3, 2), 0);
    QCOMPARE(plain.image().color(0), qRgb(0, 0, 0));
    QCOMPARE(plain.nextFrame(), 0);
    QCOMPARE(plain.image(), first);
}

void TestFlicReader::speedInBothUnits_data()
{
    QTest::addColumn<int>("kind");
    QTest::addColumn<quint32>("speed");
    QTest::addColumn<int>("delayMs");
    QTest::addColumn<QString>("frameRate"); // as ffprobe gives it; empty: not asked

    QTest::newRow("fli, 7/70 s") << int(Kind::Fli) << 7u << 100 << u"10/1"_s;
    QTest::newRow("fli, 5/70 s") << int(Kind::Fli) << 5u << 71 << u"14/1"_s;
    QTest::newRow("flc, 42 ms") << int(Kind::Flc) << 42u << 42 << u"500/21"_s;
    QTest::newRow("flc, 1000 ms") << int(Kind::Flc) << 1000u << 1000 << u"1/1"_s;
    // ffmpeg gives no stream for this one
    QTest::newRow("flc, 70000 ms (beyond 16 bits)") << int(Kind::Flc) << 70000u << 70000 << QString();
}

void TestFlicReader::speedInBothUnits()
{
    QFETCH(int, kind);
    QFETCH(quint32, speed);
    QFETCH(int, delayMs);
    QFETCH(QString, frameRate);
    const QByteArray file = animation(8, 8, framesOf(8, 8, 2, 3), {.kind = Kind(kind), .speed = speed});
    FlicReader reader(file);
    QCOMPARE(reader.header().speed, speed);
    QCOMPARE(reader.frameDelayMs(), delayMs);

    if (frameRate.isEmpty()) {
        return;
    }
    if (QStandardPaths::findExecutable(u"ffprobe"_s).isEmpty()) {
        QSKIP("ffprobe is not installed");
    }
    QTemporaryDir dir;
    const QString path = dir.filePath(u"speed.flc"_s);
    QFile out(path);
    QVERIFY(out.open(QIODevice::WriteOnly));
    out.write(file);
    out.close();
    QProcess probe;
    probe.start(u"ffprobe"_s, {u"-v"_s, u"error"_s, u"-show_entries"_s, u"stream=r_frame_rate"_s, u"-of"_s, u"default=nw=1:nk=1"_s, path});
    QVERIFY(probe.waitForFinished(30000));
    QCOMPARE(QString::fromLatin1(probe.readAllStandardOutput()).trimmed(), frameRate);
}

void TestFlicReader::damagedFiles_data()
{
    QTest::addColumn<QByteArray>("file");
    QTest::addColumn<int>("number");
    QTest::addColumn<int>("failingFrame"); // -1: opening fails
    QTest::addColumn<QString>("reason");

    const QByteArray good = validFile();
    const qsizetype firstFrame = 128;
    const qsizetype firstFrameSize = qsizetype(uchar(good[firstFrame])) | qsizetype(uchar(good[firstFrame + 1])) << 8;
    const int invalid = ErrorNumber::InvalidFileFormat;

    QTest::newRow("truncated header") << good.first(60) << invalid << -1 << u"the file ends after 60 of the header's 128 bytes"_s;
    QTest::newRow("no FLIC") << QByteArray(200, 'x') << invalid << -1 << u"no Autodesk FLI or FLC"_s;
    {
        QByteArray big = animation(40, 30, framesOf(40, 30, 2, 5), {});
        const qsizetype full = big.size();
        QVERIFY(full > 1000 && full < 10000);
        QTest::newRow("truncated file") << big.first(1000) << invalid << -1
                                        << u"the file ends after 1,000 of %1,%2 bytes"_s.arg(full / 1000).arg(full % 1000, 3, 10, QLatin1Char('0'));
    }
    {
        QByteArray f = good;
        putLongAt(f, firstFrame + firstFrameSize, quint32(f.size()));
        QTest::newRow("chunk size past the end") << f << invalid << -1 << u"claims"_s;
    }
    {
        QByteArray f = good;
        putLongAt(f, firstFrame, 3);
        QTest::newRow("chunk size below its head") << f << invalid << -1 << u"too short"_s;
    }
    QTest::newRow("huge dimensions") << oneFrame(Kind::Flc, 5000, 10, {}) << invalid << -1 << u"larger than 4096 x 4096"_s;
    QTest::newRow("zero width") << oneFrame(Kind::Fli, 0, 10, {}) << invalid << -1 << u"empty"_s;
    QTest::newRow("zero frames") << oneFrame(Kind::Flc, 4, 4, {}, 0) << invalid << -1 << u"holds no frames"_s;
    QTest::newRow("frames count lying") << oneFrame(Kind::Flc, 4, 4, {}, 5) << invalid << -1 << u"the header counts 5 frames, the file holds 1"_s;
    {
        QByteArray f = good;
        putWordAt(f, 12, 16);
        QTest::newRow("16-bit colour") << f << int(ErrorNumber::NotSupported) << -1 << u"16-bit colour"_s;
    }
    {
        QByteArray f = good;
        putLongAt(f, 0, 100);
        QTest::newRow("file size below the header") << f << invalid << -1 << u"a file size of 100 bytes"_s;
    }

    // damaged frames
    QTest::newRow("a run past the line") << oneFrame(Kind::Fli, 10, 2, {chunk(15, bytes({1, 20, 7}))}) << invalid << 0
                                         << u"frame 1 is damaged: a BYTE_RUN run reaches past the end of line 1"_s;
    QTest::newRow("a literal run past the line") << oneFrame(Kind::Fli, 4, 2, {chunk(15, bytes({1, -5, 1, 2, 3, 4, 5}))}) << invalid << 0
                                                 << u"BYTE_RUN run reaches past the end of line 1"_s;
    QTest::newRow("byte runs end early") << oneFrame(Kind::Fli, 4, 3, {chunk(15, bytes({1, 4, 9, 1, 4, 9}))}) << invalid << 0
                                         << u"the BYTE_RUN data ends at line 3 of 3"_s;
    QTest::newRow("a delta line count past the height")
        << oneFrame(Kind::Fli, 4, 3, {chunk(12, words({1, 3}))}) << invalid << 0 << u"DELTA_FLI lines 2 to 4 lie past the height of 3"_s;
    QTest::newRow("a delta packet past the line") << oneFrame(Kind::Fli, 4, 3, {chunk(12, words({0, 1}) + bytes({1, 3, -2, 5}))}) << invalid << 0
                                                  << u"DELTA_FLI packet reaches past the end of line 1"_s;
    QTest::newRow("a delta ending early") << oneFrame(Kind::Fli, 4, 3, {chunk(12, words({0, 2}) + bytes({1, 0, 2, 5, 5}))}) << invalid << 0
                                          << u"its DELTA_FLI data ends early"_s;
    QTest::newRow("a word delta line count past the height")
        << oneFrame(Kind::Flc, 4, 3, {chunk(7, words({4}))}) << invalid << 0 << u"DELTA_FLC data changes 4 lines of a picture of 3"_s;
    QTest::newRow("a word delta line skip past the height")
        << oneFrame(Kind::Flc, 4, 3, {chunk(7, words({1, 0x10000 - 4, 0}))}) << invalid << 0 << u"DELTA_FLC line skip reaches past the height of 3"_s;
    QTest::newRow("word delta lines past the height") << oneFrame(Kind::Flc, 4, 3, {chunk(7, words({2, 0x10000 - 2, 0, 0}))}) << invalid << 0
                                                      << u"DELTA_FLC data reaches past the height of 3"_s;
    QTest::newRow("a word delta packet past the line") << oneFrame(Kind::Flc, 4, 3, {chunk(7, words({1, 1}) + bytes({2, 2, 1, 1, 1, 1}))}) << invalid << 0
                                                       << u"DELTA_FLC packet reaches past the end of line 1"_s;
    QTest::newRow("a word delta's undefined opcode") << oneFrame(Kind::Flc, 4, 3, {chunk(7, words({1, 0x4001}))}) << invalid << 0 << u"undefined opcode"_s;
    QTest::newRow("a literal short of the canvas") << oneFrame(Kind::Flc, 4, 3, {chunk(16, QByteArray(11, '\1'))}) << invalid << 0
                                                   << u"its LITERAL data ends early"_s;
    QTest::newRow("a palette past colour 255") << oneFrame(Kind::Flc, 4, 3, {chunk(4, words({1}) + bytes({250, 10}) + QByteArray(30, '\0'))}) << invalid << 0
                                               << u"a palette packet reaches past colour 255"_s;
    QTest::newRow("a palette cut short") << oneFrame(Kind::Flc, 4, 3, {chunk(11, words({1}) + bytes({0, 10}) + QByteArray(29, '\0'))}) << invalid << 0
                                         << u"its COLOR_64 data ends early"_s;
    {
        QByteArray sub = chunk(13, {});
        putLongAt(sub, 0, 500);
        QTest::newRow("a sub-chunk past its frame") << oneFrame(Kind::Flc, 4, 3, {sub}) << invalid << 0 << u"its chunk 1 claims 500 bytes, 6 are left"_s;
    }
    {
        QByteArray f = header(Kind::Flc, 1, 4, 3, 5);
        f.append(frame({black()}, 3));
        setFileSize(f);
        QTest::newRow("more sub-chunks counted than held") << f << invalid << 0 << u"it ends after 1 of its 3 chunks"_s;
    }
    {
        // the second frame is damaged, the first good
        QByteArray f = header(Kind::Fli, 2, 4, 3, 5);
        f.append(frame({chunk(15, bytes({1, 4, 9, 1, 4, 9, 1, 4, 9}))}));
        f.append(frame({chunk(12, words({0, 9}))}));
        setFileSize(f);
        QTest::newRow("damaged second frame") << f << invalid << 1 << u"frame 2 is damaged"_s;
    }
    {
        QByteArray f = validFile(Kind::Flc, false);
        f.append(frame({chunk(7, words({9}))}));
        setFileSize(f);
        QTest::newRow("damaged ring frame") << f << invalid << 3 << u"the ring frame is damaged"_s;
    }
}

// A damaged file fails with a clear reason when it is opened or when the damaged frame comes;
// after a damaged frame the reader starts again from the first.
void TestFlicReader::damagedFiles()
{
    QFETCH(QByteArray, file);
    QFETCH(int, number);
    QFETCH(int, failingFrame);
    QFETCH(QString, reason);

    if (failingFrame < 0) {
        try {
            FlicReader reader(file);
            QFAIL("the file was opened");
        } catch (const RuntimeError &error) {
            QCOMPARE(error.number(), number);
            QVERIFY2(error.description().contains(reason), qPrintable(error.description()));
        }
        return;
    }
    FlicReader reader(file);
    for (int i = 0; i < failingFrame; ++i) {
        QCOMPARE(reader.nextFrame(), i);
    }
    try {
        reader.nextFrame();
        QFAIL("the damaged frame was decoded");
    } catch (const RuntimeError &error) {
        QCOMPARE(error.number(), number);
        QVERIFY2(error.description().startsWith(RuntimeError::standardDescription(number) + u": "_s), qPrintable(error.description()));
        QVERIFY2(error.description().contains(reason), qPrintable(error.description()));
    }
    QCOMPARE(reader.currentFrame(), -1);
    if (failingFrame > 0) {
        QCOMPARE(reader.nextFrame(), 0);
    }
}

// With VEXMIRA_WRITE_CORPUS=<folder> set, writes the seed inputs of fuzz/fuzz_flic.cpp there.
void TestFlicReader::writeCorpus()
{
    const QString folder = qEnvironmentVariable("VEXMIRA_WRITE_CORPUS");
    if (folder.isEmpty()) {
        QSKIP("VEXMIRA_WRITE_CORPUS is not set");
    }
    QVERIFY(QDir().mkpath(folder));
    const QList<Encoding> mixed = {Encoding::Delta, Encoding::ByteRun, Encoding::Literal, Encoding::Unchanged, Encoding::Black, Encoding::Delta};
    const QList<std::pair<QString, QByteArray>> seeds = {
        {u"fli-64"_s, animation(20, 8, framesOf(20, 8, 3, 1), {.kind = Kind::Fli, .sixBitColours = true})},
        {u"fli-mixed"_s, animation(9, 5, framesOf(9, 5, 7, 2, mixed, true), {.kind = Kind::Fli})},
        {u"flc-mixed"_s,
         animation(11, 6, framesOf(11, 6, 7, 3, mixed, true), {.kind = Kind::Flc, .prefixChunk = true, .postageStamp = true, .unknownChunk = true})},
        {u"flc-wide"_s, animation(300, 2, framesOf(300, 2, 3, 4), {.kind = Kind::Flc})},
        {u"flc-no-ring"_s, animation(6, 6, framesOf(6, 6, 3, 5), {.kind = Kind::Flc, .sixBitColours = true, .ringFrame = false})},
    };
    for (const auto &[name, data] : seeds) {
        QFile out(folder + u'/' + name);
        QVERIFY(out.open(QIODevice::WriteOnly | QIODevice::Truncate));
        QCOMPARE(out.write(data), data.size());
    }
}

QTEST_GUILESS_MAIN(TestFlicReader)

#include "tst_flicreader.moc"
