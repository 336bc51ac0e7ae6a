#include "formats/clipprobe.h"
#include "support/clipfixtures.h"

#include <QTemporaryDir>
#include <QTest>
#include <QtEndian>

using ClipProbe::Container;

Q_DECLARE_METATYPE(ClipProbe::Container)

namespace {

QByteArray le32(quint32 value)
{
    QByteArray bytes(4, '\0');
    qToLittleEndian(value, bytes.data());
    return bytes;
}

QByteArray be32(quint32 value)
{
    QByteArray bytes(4, '\0');
    qToBigEndian(value, bytes.data());
    return bytes;
}

QByteArray be16(quint16 value)
{
    QByteArray bytes(2, '\0');
    qToBigEndian(value, bytes.data());
    return bytes;
}

QByteArray chunk(const char *id, const QByteArray &body)
{
    QByteArray bytes = QByteArray(id, 4) + le32(quint32(body.size())) + body;
    if (body.size() % 2) {
        bytes += '\0';
    }
    return bytes;
}

QByteArray list(const char *type, const QByteArray &body)
{
    return chunk("LIST", QByteArray(type, 4) + body);
}

QByteArray riff(const char *form, const QByteArray &body)
{
    return chunk("RIFF", QByteArray(form, 4) + body);
}

QByteArray streamHeader(const char *type, const char *handler)
{
    // type, handler, flags, priority, language, initial frames, scale, rate, start, length, ...
    return chunk("strh", QByteArray(type, 4) + QByteArray(handler, 4) + QByteArray(12, '\0') + le32(1) + le32(15) + QByteArray(28, '\0'));
}

QByteArray bitmapFormat(const char *compression, int width, int height)
{
    return chunk("strf",
                 le32(40) + le32(quint32(width)) + le32(quint32(height)) + QByteArray("\x01\x00\x18\x00", 4) + QByteArray(compression, 4)
                     + QByteArray(20, '\0'));
}

QByteArray atom(const char *type, const QByteArray &body)
{
    return be32(quint32(8 + body.size())) + QByteArray(type, 4) + body;
}

// an atom with the 64-bit size form
QByteArray largeAtom(const char *type, const QByteArray &body)
{
    return be32(1) + QByteArray(type, 4) + be32(0) + be32(quint32(16 + body.size())) + body;
}

QByteArray videoTrack(const char *codec, int width, int height)
{
    const QByteArray handler = atom("hdlr", QByteArray(4, '\0') + QByteArray("mhlrvide", 8) + QByteArray(12, '\0'));
    // size, format, reserved, data reference, version, revision, vendor, qualities, width, height
    const QByteArray entry = be32(86) + QByteArray(codec, 4) + QByteArray(6, '\0') + be16(1) + QByteArray(16, '\0') + be16(quint16(width))
        + be16(quint16(height)) + QByteArray(50, '\0');
    const QByteArray description = atom("stsd", QByteArray(4, '\0') + be32(1) + entry);
    return atom("trak", atom("mdia", handler + atom("minf", atom("stbl", description))));
}

QByteArray nested(int depth)
{
    QByteArray inner = atom("free", QByteArray());
    for (int i = 0; i < depth; ++i) {
        inner = atom("trak", inner);
    }
    return inner;
}

} // namespace

class TestClipProbe : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void madeClips_data();
    void madeClips();
    void damagedHeaders_data();
    void damagedHeaders();
    void truncationReason();
    void palettedFrames();

private:
    QTemporaryDir m_folder;
};

void TestClipProbe::initTestCase()
{
    if (ClipFixtures::ffmpeg().isEmpty()) {
        QSKIP("ffmpeg is not installed: the clips cannot be made");
    }
    QVERIFY(m_folder.isValid());
    std::vector<ClipFixtures::Clip> clips = ClipFixtures::clips();
    // containers and codecs that only the reader tells apart
    clips.push_back({"qtrle-pcm.mov", {QStringLiteral("-c:v"), QStringLiteral("qtrle"), QStringLiteral("-c:a"), QStringLiteral("pcm_s16be")}, true, 0});
    clips.push_back({"mpeg2.mpg", {QStringLiteral("-c:v"), QStringLiteral("mpeg2video"), QStringLiteral("-c:a"), QStringLiteral("mp2")}, true, 0});
    for (const ClipFixtures::Clip &clip : clips) {
        const QString failure = ClipFixtures::make(clip, m_folder.path());
        QVERIFY2(failure.isEmpty(), qPrintable(failure));
    }
}

void TestClipProbe::madeClips_data()
{
    QTest::addColumn<QString>("file");
    QTest::addColumn<Container>("container");
    QTest::addColumn<QString>("codec");
    QTest::addColumn<QString>("audio");
    QTest::newRow("cinepak") << "cinepak.avi" << Container::Avi << "cvid" << QString();
    QTest::newRow("msvideo1") << "msvideo1.avi" << Container::Avi << "MSVC" << QString();
    QTest::newRow("qtrle") << "qtrle.mov" << Container::QuickTime << "rle " << QString();
    QTest::newRow("svq1") << "svq1.mov" << Container::QuickTime << "SVQ1" << QString();
    QTest::newRow("mpeg1") << "mpeg1.mpg" << Container::MpegProgram << "mpg1" << QString();
    QTest::newRow("mjpeg") << "mjpeg.avi" << Container::Avi << "MJPG" << QString();
    QTest::newRow("pal8") << "pal8.avi" << Container::Avi << "uncompressed" << QString();
    QTest::newRow("pcm") << "pcm.avi" << Container::Avi << "MSVC"
                         << "PCM";
    QTest::newRow("adpcm") << "adpcm.avi" << Container::Avi << "MSVC"
                           << "Microsoft ADPCM";
    QTest::newRow("qtrle with sound") << "qtrle-pcm.mov" << Container::QuickTime << "rle "
                                      << "PCM";
    QTest::newRow("mpeg2 with sound") << "mpeg2.mpg" << Container::MpegProgram << "mpg2"
                                      << "MPEG audio";
}

void TestClipProbe::madeClips()
{
    QFETCH(QString, file);
    QFETCH(Container, container);
    QFETCH(QString, codec);
    QFETCH(QString, audio);
    const QByteArray data = ClipFixtures::readAll(m_folder.filePath(file));
    QVERIFY(!data.isEmpty());
    const ClipProbe::Info info = ClipProbe::probe(data);
    QVERIFY2(info.problem.isEmpty(), qPrintable(info.problem));
    QVERIFY(!info.truncated());
    QCOMPARE(info.container, container);
    QVERIFY(info.hasVideo);
    QCOMPARE(info.videoCodecName(), codec);
    QCOMPARE(info.width, ClipFixtures::Width);
    QCOMPARE(info.height, ClipFixtures::Height);
    QCOMPARE(info.hasAudio, !audio.isEmpty());
    QCOMPARE(info.audioFormat, audio);
    QCOMPARE(info.isPalettedAvi(), file == QLatin1String("pal8.avi"));
    if (container == Container::Avi) {
        QCOMPARE(info.declaredSize, qint64(data.size()));
    }
}

void TestClipProbe::damagedHeaders_data()
{
    QTest::addColumn<QByteArray>("data");
    QTest::addColumn<Container>("container");
    QTest::addColumn<QString>("problem"); // empty: none
    QTest::addColumn<qint64>("declared"); // -1: not truncated
    QTest::addColumn<QString>("codec"); // empty: no video found

    const QByteArray header = list("hdrl", chunk("avih", QByteArray(56, '\0')) + list("strl", streamHeader("vids", "cvid") + bitmapFormat("cvid", 32, 24)));
    const QByteArray avi = riff("AVI ", header + list("movi", chunk("00dc", QByteArray(10, 'x'))));
    QTest::newRow("avi") << avi << Container::Avi << QString() << qint64(-1) << "cvid";
    QTest::newRow("avi cut in its header") << avi.left(60) << Container::Avi << QString() << qint64(avi.size()) << QString();
    QTest::newRow("avi cut in its frames") << avi.left(avi.size() - 4) << Container::Avi << QString() << qint64(avi.size()) << "cvid";
    QTest::newRow("empty") << QByteArray() << Container::Unknown << "no AVI, QuickTime or MPEG clip" << qint64(-1) << QString();
    QTest::newRow("riff wave") << riff("WAVE", chunk("fmt ", QByteArray(16, '\0'))) << Container::Unknown << "form 'WAVE'" << qint64(-1) << QString();
    QTest::newRow("avi without header list") << riff("AVI ", list("movi", QByteArray())) << Container::Avi << "no stream header list" << qint64(-1)
                                             << QString();
    QByteArray pastList = streamHeader("vids", "cvid");
    pastList.replace(4, 4, le32(0x1000));
    QTest::newRow("stream header past its list") << riff("AVI ", list("hdrl", list("strl", pastList))) << Container::Avi << "runs past the end of its list"
                                                 << qint64(-1) << QString();
    QTest::newRow("format before header") << riff("AVI ", list("hdrl", list("strl", bitmapFormat("cvid", 32, 24) + streamHeader("vids", "cvid"))))
                                          << Container::Avi << "comes before its stream header" << qint64(-1) << QString();
    QTest::newRow("short video format") << riff("AVI ", list("hdrl", list("strl", streamHeader("vids", "cvid") + chunk("strf", QByteArray(20, '\0')))))
                                        << Container::Avi << "too short" << qint64(-1) << QString();
    QByteArray junk;
    for (int i = 0; i < ClipProbe::MaxAtoms + 10; ++i) {
        junk += chunk("JUNK", QByteArray());
    }
    QTest::newRow("too many chunks") << riff("AVI ", list("hdrl", junk)) << Container::Avi << "more than 4096 chunks" << qint64(-1) << QString();

    const QByteArray ftyp = atom("ftyp", QByteArray("qt  \0\0\0\0qt  ", 12));
    const QByteArray movie = ftyp + largeAtom("moov", videoTrack("cvid", 64, 48)) + atom("mdat", QByteArray(32, 'x'));
    QTest::newRow("mov with a 64-bit size") << movie << Container::QuickTime << QString() << qint64(-1) << "cvid";
    QTest::newRow("mov cut in its movie") << movie.left(ftyp.size() + 40) << Container::QuickTime << QString()
                                          << qint64(ftyp.size() + 16 + videoTrack("cvid", 64, 48).size()) << QString();
    QTest::newRow("mov without movie") << ftyp + atom("mdat", QByteArray(8, 'x')) << Container::QuickTime << "no movie atom" << qint64(-1) << QString();
    QTest::newRow("mov atom of size 4") << ftyp + atom("moov", be32(4) + QByteArray("trak", 4)) << Container::QuickTime << "impossible size 4" << qint64(-1)
                                        << QString();
    QTest::newRow("mov atom past its parent") << ftyp + atom("moov", be32(100) + QByteArray("trak", 4)) << Container::QuickTime
                                              << "past the end of the atom that holds it" << qint64(-1) << QString();
    QTest::newRow("mov nested too deep") << ftyp + atom("moov", nested(ClipProbe::MaxDepth + 2)) << Container::QuickTime << "nest more than 8 deep"
                                         << qint64(-1) << QString();

    // a sequence header of 720 x 576 and a sequence extension
    const QByteArray mpeg2 = QByteArray("\x00\x00\x01\xB3\x2D\x02\x40\x33\xff\xff\xe0\x18\x00\x00\x01\xB5\x14\x8a\x00\x01\x00\x00", 22);
    QTest::newRow("mpeg-2 elementary stream") << mpeg2 << Container::MpegVideo << QString() << qint64(-1) << "mpg2";
    QTest::newRow("mpeg-1 elementary stream") << mpeg2.left(12) << Container::MpegVideo << QString() << qint64(-1) << "mpg1";
}

void TestClipProbe::damagedHeaders()
{
    QFETCH(QByteArray, data);
    QFETCH(Container, container);
    QFETCH(QString, problem);
    QFETCH(qint64, declared);
    QFETCH(QString, codec);
    const ClipProbe::Info info = ClipProbe::probe(data);
    QCOMPARE(info.container, container);
    if (problem.isEmpty()) {
        QVERIFY2(info.problem.isEmpty(), qPrintable(info.problem));
    } else {
        QVERIFY2(info.problem.contains(problem), qPrintable(info.problem));
    }
    QCOMPARE(info.truncated(), declared >= 0);
    if (declared >= 0) {
        QCOMPARE(info.declaredSize, declared);
        QCOMPARE(info.actualSize, qint64(data.size()));
    }
    QCOMPARE(info.hasVideo, !codec.isEmpty());
    if (!codec.isEmpty()) {
        QCOMPARE(info.videoCodecName(), codec);
    }
}

void TestClipProbe::truncationReason()
{
    QCOMPARE(ClipProbe::truncationReason(3000, 1250000), QStringLiteral("the file ends after 3,000 of 1,250,000 bytes"));
    QCOMPARE(ClipProbe::truncationReason(999, 1000), QStringLiteral("the file ends after 999 of 1,000 bytes"));
}

void TestClipProbe::palettedFrames()
{
    QByteArray data = ClipFixtures::readAll(m_folder.filePath(QStringLiteral("pal8.avi")));
    const ClipProbe::Info info = ClipProbe::probe(data);
    QVERIFY(info.isPalettedAvi());
    QCOMPARE(info.bitCount, 8);
    QVERIFY(info.palette.size() >= 4);
    QCOMPARE(info.rate / info.scale, 25u);
    const std::vector<ClipProbe::FrameChunk> frames = ClipProbe::palettedFrameChunks(data, info);
    QCOMPARE(int(frames.size()), 25);
    const QImage frame = ClipProbe::decodePalettedFrame(data, info, frames.front());
    QCOMPARE(frame.size(), QSize(ClipFixtures::Width, ClipFixtures::Height));
    // ffmpeg's palette holds the pattern's colours within a few steps
    const auto near = [](QRgb pixel, const QColor &colour) {
        return std::abs(qRed(pixel) - colour.red()) <= 4 && std::abs(qGreen(pixel) - colour.green()) <= 4 && std::abs(qBlue(pixel) - colour.blue()) <= 4;
    };
    for (const ClipFixtures::Quadrant &quadrant : ClipFixtures::quadrants()) {
        QVERIFY(near(frame.pixel(quadrant.centre), quadrant.colour));
    }

    // a chunk too short for a whole frame gives no picture
    QVERIFY(ClipProbe::decodePalettedFrame(data, info, {frames.front().offset, frames.front().size - 1}).isNull());
    QVERIFY(ClipProbe::decodePalettedFrame(data, info, {qint64(data.size()) - 10, frames.front().size}).isNull());

    // ffmpeg stores uncompressed frames top row first (a negative height); the same bytes with a
    // positive height are a bottom-up picture, shown upside down
    QVERIFY(info.topDown);
    const qsizetype format = data.indexOf("strf");
    QVERIFY(format > 0);
    data.replace(format + 8 + 8, 4, le32(quint32(ClipFixtures::Height)));
    const ClipProbe::Info bottomUp = ClipProbe::probe(data);
    QVERIFY(!bottomUp.topDown);
    QCOMPARE(bottomUp.height, ClipFixtures::Height);
    const QImage flipped = ClipProbe::decodePalettedFrame(data, bottomUp, frames.front());
    QVERIFY(near(flipped.pixel(40, 90), QColor(255, 0, 0)));
    QVERIFY(near(flipped.pixel(120, 30), QColor(255, 255, 255)));
}

QTEST_GUILESS_MAIN(TestClipProbe)
#include "tst_clipprobe.moc"
