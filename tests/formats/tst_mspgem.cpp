/*
 * Builds MSP and GEM picture files in memory, decodes them and compares the result with images
 * computed separately from the same raw bits. The MspGemWriter helpers supply the file bytes,
 * while fromBits and fromPlanes turn the uncompressed rows into the expected pixels without
 * touching the decoders. Qt Test runs a slot ending in _data first to fill a table, then runs the
 * slot of the same name once for each row of it. The decode slots compare pixels and image format,
 * the reject slots compare the thrown error number, and the looksLike slots compare the answer of
 * the header check. The state passed between a pair of slots is the table, so column names and
 * types must agree with the QFETCH lines.
 */
#include "formats/gemimage.h"
#include "formats/mspimage.h"
#include "formats/runtimeerror.h"
#include "support/mspgemwriter.h"

#include <QRandomGenerator>
#include <QTest>

using namespace MspGemWriter;

namespace {

// Both colours are fully opaque, as the expected images are compared with alpha included. The MSP
// tests pass them to fromBits as Black, White (a set bit is white), and the one-plane GEM tests
// without a palette pass White, Black.
constexpr QRgb Black = 0xff000000;
constexpr QRgb White = 0xffffffff;

// An image of packed 1-bit rows (most significant bit leftmost), clear bits zero, set bits one.
QImage fromBits(int width, int height, const QByteArray &rows, QRgb zero, QRgb one)
{
    QImage image(width, height, QImage::Format_ARGB32);
    // Rows fill whole bytes: 13 pixels take (13 + 7) / 8 = 2 bytes, and the low three bits of the
    // second byte are padding that the loop does not reach.
    const int rowBytes = (width + 7) / 8;
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            // The leftmost pixel is the top bit. For x = 10 the byte is 10 / 8 = 1 and the shift
            // is 7 - 2 = 5, which picks the bit 0x20.
            const bool set = (uchar(rows[y * rowBytes + x / 8]) >> (7 - x % 8)) & 1;
            image.setPixel(x, y, set ? one : zero);
        }
    }
    return image;
}

// An image of plane-interleaved lines (plane 0 the lowest bit of a colour number) through a palette.
QImage fromPlanes(int width, int height, int planes, const QByteArray &lines, const QList<QRgb> &palette)
{
    QImage image(width, height, QImage::Format_ARGB32);
    const int rowBytes = (width + 7) / 8;
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            int index = 0;
            for (int p = 0; p < planes; ++p) {
                const uchar byte = uchar(lines[(y * planes + p) * rowBytes + x / 8]);
                // Plane p adds bit p of the colour number. With planes 5555, 3333, 0f0f and 00ff,
                // pixel 5 reads 1, 0, 1, 0, which gives 1 + 4 = 5.
                index |= ((byte >> (7 - x % 8)) & 1) << p;
            }
            // value() gives 0, a transparent black, for an index outside the palette, so a palette
            // that is too short shows up as a pixel mismatch and not as an out-of-range access.
            image.setPixel(x, y, palette.value(index));
        }
    }
    return image;
}

// Bytes with long stretches of 0x00 and 0xFF, repeating pairs and noise, so that every kind of
// run turns up when they are encoded.
QByteArray mixedBytes(qsizetype size, quint32 seed)
{
    // A fixed seed yields the same bytes on each run, so a failing row can be reproduced.
    QRandomGenerator random(seed);
    QByteArray bytes;
    while (bytes.size() < size) {
        const int kind = random.bounded(4);
        // The length is at least 1, so the outer loop makes progress each time round. Noise is
        // kept to 8 bytes, the other kinds go up to 40.
        const int length = 1 + random.bounded(kind == 3 ? 8 : 40);
        if (kind == 0 || kind == 1) {
            bytes.append(length, kind == 0 ? '\0' : char(0xff));
        } else if (kind == 2) {
            // The range is 1 to 254, so the first byte of a pair is neither 0x00 nor 0xFF and the
            // stretch cannot turn into a solid one.
            const char a = char(1 + random.bounded(254));
            const char b = char(random.bounded(256));
            for (int i = 0; i < length; ++i) {
                bytes.append(i % 2 ? b : a);
            }
        } else {
            for (int i = 0; i < length; ++i) {
                bytes.append(char(random.bounded(256)));
            }
        }
    }
    // The last stretch may overshoot. The cut gives callers exactly the number of bytes their row
    // arithmetic asks for.
    bytes.truncate(size);
    return bytes;
}

// rows repeated: each of the given rows `times` times, for vertical replication.
QByteArray repeatedRows(const QList<QByteArray> &rows, int times)
{
    // The copies of one element stay together: A and B with times 3 give A A A B B B. An element
    // may itself hold several lines, and then they repeat as a group.
    QByteArray out;
    for (const QByteArray &row : rows) {
        for (int i = 0; i < times; ++i) {
            out.append(row);
        }
    }
    return out;
}

int channel(int level)
{
    // Scales a level from 0 to 7 up to 0 to 255, rounding down: level 3 gives 765 / 7 = 109 and
    // level 5 gives 1275 / 7 = 182.
    return level * 255 / 7;
}

// The default colours as the GEM desktop has them, written out here.
QList<QRgb> desktopColours(int planes)
{
    // Only 15 colours are listed, because black is added below as the last one whatever the number
    // of planes.
    const QList<QRgb> sixteen = {
        qRgb(255, 255, 255),
        qRgb(255, 0, 0),
        qRgb(0, 255, 0),
        qRgb(255, 255, 0),
        qRgb(0, 0, 255),
        qRgb(255, 0, 255),
        qRgb(0, 255, 255),
        qRgb(channel(5), channel(5), channel(5)),
        qRgb(channel(3), channel(3), channel(3)),
        qRgb(255, channel(3), channel(3)),
        qRgb(channel(3), 255, channel(3)),
        qRgb(255, 255, channel(3)),
        qRgb(channel(3), channel(3), 255),
        qRgb(255, channel(3), 255),
        qRgb(channel(3), 255, 255),
    };
    // The highest colour number is black at each depth. Two planes take the first 3 entries and
    // give white, red, green, black. More than 4 planes would ask first() for more entries than
    // there are.
    QList<QRgb> colours = sixteen.first((1 << planes) - 1);
    colours.append(qRgb(0, 0, 0));
    return colours;
}

QList<QRgb> greyRamp()
{
    // Runs from white at colour number 0 down to black at 255, the expected colours for 8 planes
    // without a palette.
    QList<QRgb> colours;
    for (int i = 0; i < 256; ++i) {
        colours.append(qRgb(255 - i, 255 - i, 255 - i));
    }
    return colours;
}

// An XIMG palette of n colours and what it becomes in 8-bit components.
QList<GemColour> ximgColours(int count, QList<QRgb> *expected)
{
    QList<GemColour> colours;
    for (int i = 0; i < count; ++i) {
        // Components lie in 0 to 1000. Entry 0 is (0, 500, 1000) and, with two colours, entry 1 is
        // (37, 711, 0). The std::max keeps a count of 1 from dividing by zero.
        const GemColour colour{(i * 37) % 1001, (i * 211 + 500) % 1001, 1000 - (i * 1000) / std::max(1, count - 1)};
        colours.append(colour);
        // Adding 500 rounds to the nearest value: 500 becomes 128000 / 1000 = 128, where plain
        // truncation would give 127.
        const auto to8 = [](int v) { return (v * 255 + 500) / 1000; };
        // Entries are appended, so the caller has to pass in an empty list for the indices to
        // match the colour numbers.
        expected->append(qRgb(to8(colour.red), to8(colour.green), to8(colour.blue)));
    }
    return colours;
}

QImage argb(const QImage &image)
{
    // QImage treats images of different formats as unequal, so a mono or indexed result must be
    // converted before it is compared with the ARGB32 expectation.
    return image.convertToFormat(QImage::Format_ARGB32);
}

// The RuntimeError number decoding throws, 0 when it returns an image.
template<typename Decode>
int errorOf(Decode decode, const QByteArray &file)
{
    try {
        const QImage image = decode(file);
        // A null image returned without an exception becomes -1, which keeps a silent failure
        // apart from a success.
        return image.isNull() ? -1 : 0;
    } catch (const RuntimeError &error) {
        return error.number();
    }
}

// The decoded image, or a null one with the error's description as a test failure.
template<typename Decode>
QImage decodeOrFail(Decode decode, const QByteArray &file)
{
    try {
        return decode(file);
    } catch (const RuntimeError &error) {
        // The warning only puts the reason in the test log. The test itself fails in the caller,
        // which checks that the image is not null.
        qWarning("%s", qPrintable(error.description()));
        return QImage();
    }
}

} // namespace

// Qt Test calls the private slots in the order they are declared and finds the tables by the _data
// suffix, so the two names of a pair must be changed together. mspChecksum has no table and runs
// once.
class TestMspGem : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void mspDecode_data();
    void mspDecode();
    void mspReject_data();
    void mspReject();
    void mspLooksLike_data();
    void mspLooksLike();
    void mspChecksum();
    void gemDecode_data();
    void gemDecode();
    void gemReject_data();
    void gemReject();
    void gemLooksLike_data();
    void gemLooksLike();
};

void TestMspGem::mspDecode_data()
{
    QTest::addColumn<QByteArray>("file");
    QTest::addColumn<QImage>("expected");

    const QByteArray checker = QByteArray::fromHex("aa55aa55");
    QTest::newRow("v1 8x4 checker") << mspVersion1(8, 4, checker) << fromBits(8, 4, checker, Black, White);

    // Three padding bits end each row. The 08 in the second row sets pixel 12, the last real one,
    // while the 01 in the last row sets only padding and must leave no trace in the image.
    const QByteArray odd = QByteArray::fromHex("f0f0"
                                               "0f08"
                                               "ff80"
                                               "0000"
                                               "8001");
    QTest::newRow("v1 13x5, padding bits ignored") << mspVersion1(13, 5, odd) << fromBits(13, 5, odd, Black, White);

    const QByteArray random1 = mixedBytes(mspRowBytes(77) * 31, 1);
    QTest::newRow("v1 77x31 mixed") << mspVersion1(77, 31, random1) << fromBits(77, 31, random1, Black, White);

    QByteArray trailing = mspVersion1(8, 4, checker);
    trailing.append("junk after the picture");
    QTest::newRow("v1 bytes after the picture ignored") << trailing << fromBits(8, 4, checker, Black, White);

    QByteArray badSum = mspVersion1(8, 4, checker);
    // Bytes 24 and 25 hold the checksum word of the header. Spoiling one of them must not stop the
    // decoder or change the picture.
    badSum[24] = char(badSum[24] ^ 0x5a);
    QTest::newRow("v1 bad checksum tolerated") << badSum << fromBits(8, 4, checker, Black, White);

    const QByteArray random2 = mixedBytes(mspRowBytes(300) * 40, 2);
    QTest::newRow("v2 300x40 mixed") << mspVersion2(300, 40, random2) << fromBits(300, 40, random2, Black, White);

    // Each row is 32 pixels, so 4 bytes. The run 00 04 ff reads as the repeat marker 0, the count
    // 4 and the value ff, and fills a row by itself.
    const QByteArray repeats = QByteArray(4, char(0xff)) + QByteArray(4, '\0') + QByteArray(4, char(0x3c));
    QTest::newRow("v2 repeat runs") << mspVersion2Runs(32, 3, {QByteArray::fromHex("0004ff"), QByteArray::fromHex("000400"), QByteArray::fromHex("00043c")})
                                    << fromBits(32, 3, repeats, Black, White);

    // Joined, the bytes are 02 12 34, a literal run of two bytes, then 00 02 00, a repeat of two
    // zero bytes. The split between the two hex strings does not follow the runs.
    QTest::newRow("v2 literal and repeat in one row") << mspVersion2Runs(32, 1, {QByteArray::fromHex("02123400") + QByteArray::fromHex("0200")})
                                                      << fromBits(32, 1, QByteArray::fromHex("12340000"), Black, White);

    // What a row's runs leave unfilled is expected as ff, which is white in MSP. The second row
    // holds one literal byte 00, so it becomes 00 ff ff.
    QTest::newRow("v2 empty row and short row are white rest") << mspVersion2Runs(24, 2, {QByteArray(), QByteArray::fromHex("0100")})
                                                               << fromBits(24,
                                                                           2,
                                                                           QByteArray::fromHex("ffffff"
                                                                                               "00ffff"),
                                                                           Black,
                                                                           White);

    // The run 00 00 00 adds no pixels, but its three bytes must still be consumed so that the
    // literal 01 81 after it is read from the right place.
    QTest::newRow("v2 zero-count repeat run") << mspVersion2Runs(8,
                                                                 1,
                                                                 {QByteArray::fromHex("000000"
                                                                                      "0181")})
                                              << fromBits(8, 1, QByteArray::fromHex("81"), Black, White);

    QByteArray v2BadSum = mspVersion2(300, 40, random2);
    v2BadSum[25] = char(v2BadSum[25] ^ 0x01);
    QTest::newRow("v2 bad checksum tolerated") << v2BadSum << fromBits(300, 40, random2, Black, White);
}

void TestMspGem::mspDecode()
{
    QFETCH(QByteArray, file);
    QFETCH(QImage, expected);
    QVERIFY(MspImage::looksLike(file));
    const QImage image = decodeOrFail(MspImage::decode, file);
    QVERIFY(!image.isNull());
    // The format is checked on the decoded image itself, since the conversion in argb would hide a
    // wrong one.
    QCOMPARE(image.format(), QImage::Format_Mono);
    QCOMPARE(image.size(), expected.size());
    QCOMPARE(argb(image), expected);
}

void TestMspGem::mspReject_data()
{
    QTest::addColumn<QByteArray>("file");
    QTest::addColumn<int>("error");

    // The table separates two outcomes: broken or incomplete files give the format error, and
    // dimensions beyond the limits give the memory error, even when the rows are absent too.
    const int invalid = ErrorNumber::InvalidFileFormat;
    const int memory = ErrorNumber::OutOfMemory;
    const QByteArray rows = mixedBytes(mspRowBytes(40) * 10, 3);
    const QByteArray v1 = mspVersion1(40, 10, rows);
    const QByteArray v2 = mspVersion2(40, 10, rows);

    QTest::newRow("empty") << QByteArray() << invalid;
    QTest::newRow("header cut") << v1.first(31) << invalid;
    QTest::newRow("wrong key") << QByteArray("DanX") + v1.mid(4) << invalid;
    QTest::newRow("zero width") << mspVersion1(0, 10, QByteArray()) << invalid;
    QTest::newRow("zero height") << mspVersion1(8, 0, QByteArray()) << invalid;
    // The 2049 bytes are a complete row, (16385 + 7) / 8, so the width is the only thing that can
    // be refused.
    QTest::newRow("width 16385") << mspVersion1(16385, 1, QByteArray(2049, '\0')) << memory;
    QTest::newRow("height 65535") << mspVersion1(8, 65535, QByteArray()) << memory;
    QTest::newRow("16384x16384 over the pixel cap") << mspHeader(2, 16384, 16384) << memory;
    QTest::newRow("8192x8193 over the pixel cap") << mspHeader(1, 8192, 8193) << memory;
    // 8192 * 8192 = 67108864 pixels is still allowed, so this file gets past the size check and
    // fails for its absent rows. One more line, as in the row above, gives the memory error
    // instead.
    QTest::newRow("8192x8192 at the cap, no data") << mspHeader(1, 8192, 8192) << invalid;
    QTest::newRow("v1 truncated by a byte") << v1.chopped(1) << invalid;
    QTest::newRow("v1 header only") << v1.first(32) << invalid;
    // A version 2 file has a 16-bit length for each row after the 32-byte header. Ten rows need 20
    // bytes, and the file ends one byte before that.
    QTest::newRow("v2 map cut") << v2.first(32 + 2 * 10 - 1) << invalid;
    QTest::newRow("v2 rows truncated") << v2.chopped(1) << invalid;
    // The final argument replaces the row lengths by 3 and 60000, although the second row has only
    // 2 bytes. The decoder has to check a length against the file size before using it.
    QTest::newRow("v2 lying row length") << mspVersion2Runs(8, 2, {QByteArray::fromHex("0000ff"), QByteArray::fromHex("0181")}, {3, 60000}) << invalid;
    QTest::newRow("v2 repeat run past the row") << mspVersion2Runs(16, 1, {QByteArray::fromHex("0003ff")}) << invalid;
    // The first run already fills the 2-byte row, so even one more byte is an error and is not
    // dropped.
    QTest::newRow("v2 repeat after a full row") << mspVersion2Runs(16,
                                                                   1,
                                                                   {QByteArray::fromHex("0002ff"
                                                                                        "0001ff")})
                                                << invalid;
    QTest::newRow("v2 literal run past the row") << mspVersion2Runs(16, 1, {QByteArray::fromHex("03010203")}) << invalid;
    // The row has room for 4 bytes, but the run promises 4 and brings 3. This tests the end of the
    // input, where the row before it tests the end of the output.
    QTest::newRow("v2 literal run past its data") << mspVersion2Runs(32, 1, {QByteArray::fromHex("04010203")}) << invalid;
    QTest::newRow("v2 repeat run without value") << mspVersion2Runs(32, 1, {QByteArray::fromHex("0004")}) << invalid;
    // The first row consists of the count ff alone. The bytes that follow belong to the next row
    // and must not be taken as its data.
    QTest::newRow("v2 huge literal at row end") << mspVersion2Runs(8, 2, {QByteArray::fromHex("ff"), QByteArray::fromHex("0100")}) << invalid;
}

void TestMspGem::mspReject()
{
    QFETCH(QByteArray, file);
    QFETCH(int, error);
    QCOMPARE(errorOf(MspImage::decode, file), error);
}

void TestMspGem::mspLooksLike_data()
{
    QTest::addColumn<QByteArray>("file");
    QTest::addColumn<bool>("expected");
    // A bare header is enough here, because looksLike does not need the rows to be present.
    QTest::newRow("v1") << mspHeader(1, 8, 8) << true;
    QTest::newRow("v2") << mspHeader(2, 8, 8) << true;
    QTest::newRow("short") << mspHeader(1, 8, 8).first(31) << false;
    QTest::newRow("lower case key") << QByteArray("danM") + mspHeader(1, 8, 8).mid(4) << false;
    // The 16 zero bytes bring the 16-byte GEM header up to 32, the size of an MSP header, so the
    // file is refused for its content and not for its length.
    QTest::newRow("GEM image") << gemHeader(GemHeader{.width = 8, .height = 8}) + QByteArray(16, '\0') << false;
}

void TestMspGem::mspLooksLike()
{
    QFETCH(QByteArray, file);
    QFETCH(bool, expected);
    QCOMPARE(MspImage::looksLike(file), expected);
}

void TestMspGem::mspChecksum()
{
    // Decoding tolerates a wrong checksum, so a fault in computing it would go unnoticed by the
    // decode tests and has to be caught here.
    QVERIFY(MspImage::checksumMatches(mspHeader(1, 123, 45)));
    QVERIFY(MspImage::checksumMatches(mspHeader(2, 640, 480)));
    QVERIFY(!MspImage::checksumMatches(mspHeader(2, 640, 480, false)));
    QByteArray header = mspHeader(1, 123, 45);
    header[9] = char(header[9] ^ 0x40); // a screen ratio word: covered by the checksum
    QVERIFY(!MspImage::checksumMatches(header));
    // Cut at 24 bytes, the header ends just before the checksum word, and the answer must be
    // false.
    QVERIFY(!MspImage::checksumMatches(header.first(24)));
}

void TestMspGem::gemDecode_data()
{
    QTest::addColumn<QByteArray>("file");
    QTest::addColumn<QImage>("expected");
    QTest::addColumn<int>("colours"); // 0 for a Format_Mono image

    const GemHeader mono16x2{.width = 16, .height = 2};
    // A line is 2 bytes and each run here covers one byte, so the four runs give ff 00 for the
    // first line and 00 ff for the second.
    QTest::newRow("solid runs") << gemFile(mono16x2, GemRecords().solid(true, 1).solid(false, 1).solid(false, 1).solid(true, 1))
                                << fromBits(16, 2, QByteArray::fromHex("ff0000ff"), White, Black) << 0;
    // The strings hold 1, 1, 0 and 2 bytes, together the 4 bytes of two lines. The empty one must
    // be accepted and add nothing.
    QTest::newRow("bit strings") << gemFile(
        mono16x2,
        GemRecords().bits(QByteArray::fromHex("a5")).bits(QByteArray::fromHex("3c")).bits({}).bits(QByteArray::fromHex("0f01")))
                                 << fromBits(16, 2, QByteArray::fromHex("a53c0f01"), White, Black) << 0;

    const GemHeader mono48x1{.patternLength = 2, .width = 48, .height = 1};
    QTest::newRow("pattern run") << gemFile(mono48x1, GemRecords().pattern(QByteArray::fromHex("c381"), 3))
                                 << fromBits(48, 1, QByteArray::fromHex("c381c381c381"), White, Black) << 0;
    // Two patterns of 4 bytes make 8, but the line has 6, so the last 33 44 is dropped. Such a cut
    // is fine only for part of a pattern; a whole one too many is rejected in gemReject_data.
    QTest::newRow("pattern tail cut at the line end") << gemFile(GemHeader{.patternLength = 4, .width = 48, .height = 1},
                                                                 GemRecords().pattern(QByteArray::fromHex("11223344"), 2))
                                                      << fromBits(48, 1, QByteArray::fromHex("112233441122"), White, Black) << 0;
    QTest::newRow("pattern length 1") << gemFile(GemHeader{.patternLength = 1, .width = 24, .height = 1}, GemRecords().pattern(QByteArray::fromHex("5a"), 3))
                                      << fromBits(24, 1, QByteArray::fromHex("5a5a5a"), White, Black) << 0;

    const GemHeader mono8x5{.width = 8, .height = 5};
    // The count applies to the next line only: 81 appears three times, ff once, then 18 once,
    // which adds up to the 5 lines.
    QTest::newRow("vertical replication") << gemFile(
        mono8x5,
        GemRecords().replicate(3).bits(QByteArray::fromHex("81")).solid(true, 1).replicate(1).bits(QByteArray::fromHex("18")))
                                          << fromBits(8, 5, QByteArray::fromHex("818181ff18"), White, Black) << 0;
    // After the first line only 4 are left, so a count of 200 is limited to 4 and is not an error.
    QTest::newRow("vertical replication cut at the last line") << gemFile(mono8x5, GemRecords().solid(false, 1).replicate(200).bits(QByteArray::fromHex("42")))
                                                               << fromBits(8, 5, QByteArray::fromHex("0042424242"), White, Black) << 0;
    QTest::newRow("second replication replaces the first") << gemFile(mono8x5, GemRecords().replicate(2).replicate(5).bits(QByteArray::fromHex("24")))
                                                           << fromBits(8, 5, QByteArray::fromHex("2424242424"), White, Black) << 0;
    // The replication record comes after the first of the line's 2 bytes. It is skipped with its
    // count, so the line ends as ff 00 and the next one is read as 01 02.
    QTest::newRow("replication inside a line skipped")
        << gemFile(GemHeader{.width = 16, .height = 2}, GemRecords().solid(true, 1).replicate(9).solid(false, 1).bits(QByteArray::fromHex("0102")))
        << fromBits(16, 2, QByteArray::fromHex("ff000102"), White, Black) << 0;
    QTest::newRow("replication count 0 is once") << gemFile(GemHeader{.width = 8, .height = 2}, GemRecords().replicate(0).solid(true, 1).solid(false, 1))
                                                 << fromBits(8, 2, QByteArray::fromHex("ff00"), White, Black) << 0;

    QTest::newRow("width 13: padding bits ignored") << gemFile(GemHeader{.width = 13, .height = 1}, GemRecords().bits(QByteArray::fromHex("fff8")))
                                                    << fromBits(13, 1, QByteArray::fromHex("fff8"), White, Black) << 0;
    // The extra word moves the picture data from byte 16 to byte 18, so the decoder must take the
    // start from the header length and not from a fixed offset.
    QTest::newRow("header of 9 words") << gemFile(GemHeader{.width = 8, .height = 1, .extraWords = 1}, GemRecords().bits(QByteArray::fromHex("c3")))
                                       << fromBits(8, 1, QByteArray::fromHex("c3"), White, Black) << 0;
    QTest::newRow("bytes after the picture ignored") << gemFile(mono8x5, GemRecords().replicate(5).solid(true, 1).raw("junk"))
                                                     << fromBits(8, 5, QByteArray(5, char(0xff)), White, Black) << 0;
    // A line is 2 bytes for each of 2 planes, and the run of 3 spills from plane 0 into plane 1.
    // Pixels 8 to 11 then have only plane 0 set and become colour 1, red, while the others are
    // colour 3, black.
    QTest::newRow("record crossing planes") << gemFile(GemHeader{.planes = 2, .width = 16, .height = 1},
                                                       GemRecords().solid(true, 3).bits(QByteArray::fromHex("0f")))
                                            << fromPlanes(16, 1, 2, QByteArray::fromHex("ffffff0f"), desktopColours(2)) << 4;

    const QByteArray monoLines = repeatedRows({mixedBytes(gemRowBytes(123) * 2, 4), mixedBytes(gemRowBytes(123), 5)}, 4) + mixedBytes(gemRowBytes(123) * 30, 6);
    QTest::newRow("mono 123x40 encoded") << gemFile(GemHeader{.width = 123, .height = 40}, monoLines) << fromBits(123, 40, monoLines, White, Black) << 0;
    // A line of 500 bytes and 300 equal lines are both more than a one-byte count can express, so
    // a single record cannot cover either of them.
    const QByteArray longLines = repeatedRows({QByteArray(gemRowBytes(4000), char(0xff)), mixedBytes(gemRowBytes(4000), 14)}, 300);
    QTest::newRow("mono 4000x600 long runs") << gemFile(GemHeader{.patternLength = 1, .width = 4000, .height = 600}, longLines)
                                             << fromBits(4000, 600, longLines, White, Black) << 0;

    for (const int planes : {2, 3, 4}) {
        // One element holds all the planes of a line, so whole lines repeat. The 3 copies and the
        // 17 further lines make up the height of 20.
        const QByteArray lines = repeatedRows({mixedBytes(gemRowBytes(37) * planes, 7 + planes)}, 3) + mixedBytes(gemRowBytes(37) * planes * 17, 20 + planes);
        QTest::addRow("%d planes default colours", planes) << gemFile(GemHeader{.planes = planes, .width = 37, .height = 20}, lines)
                                                           << fromPlanes(37, 20, planes, lines, desktopColours(planes)) << (1 << planes);
    }
    {
        // every colour number once, in order
        const QByteArray lines = QByteArray::fromHex("5555"
                                                     "3333"
                                                     "0f0f"
                                                     "00ff");
        QTest::newRow("4 planes all colour numbers") << gemFile(GemHeader{.planes = 4, .width = 16, .height = 1}, lines)
                                                     << fromPlanes(16, 1, 4, lines, desktopColours(4)) << 16;
    }
    {
        const QByteArray lines = mixedBytes(gemRowBytes(50) * 8 * 12, 30);
        QTest::newRow("8 planes grey ramp") << gemFile(GemHeader{.planes = 8, .width = 50, .height = 12}, lines) << fromPlanes(50, 12, 8, lines, greyRamp())
                                            << 256;
    }
    // With a palette in the header even one plane is expected as an indexed image, here with 2
    // colours, and not as Format_Mono.
    for (const int planes : {1, 4, 8}) {
        QList<QRgb> expected;
        const QList<GemColour> palette = ximgColours(1 << planes, &expected);
        const QByteArray lines = mixedBytes(gemRowBytes(29) * planes * 9, 40 + planes);
        QTest::addRow("XIMG %d planes", planes) << gemFile(GemHeader{.planes = planes, .width = 29, .height = 9, .palette = palette}, lines)
                                                << fromPlanes(29, 9, planes, lines, expected) << (1 << planes);
    }
    {
        // Components over 1000 are expected to count as 1000, so the second colour is pure white.
        // Clear bits are black here because the palette makes colour 0 black, the reverse of a GEM
        // image without one.
        QList<GemColour> palette = {{0, 0, 0}, {2000, 1000, 65535}};
        QTest::newRow("XIMG components above 1000") << gemFile(GemHeader{.width = 8, .height = 1, .palette = palette},
                                                               GemRecords().bits(QByteArray::fromHex("0f")))
                                                    << fromBits(8, 1, QByteArray::fromHex("0f"), Black, White) << 2;
    }
    {
        QList<QRgb> expected;
        const QList<GemColour> palette = ximgColours(16, &expected);
        QByteArray file = gemFile(GemHeader{.planes = 4, .width = 16, .height = 1, .palette = palette},
                                  QByteArray::fromHex("5555"
                                                      "3333"
                                                      "0f0f"
                                                      "00ff"));
        // Byte 21 is the low half of the big-endian model word, which follows the 16-byte header
        // and the four letters XIMG. The palette stays in the file and must be stepped over but
        // not used.
        file[21] = 1; // colour model 1 is not RGB
        QTest::newRow("XIMG of another model: default colours") << file
                                                                << fromPlanes(16,
                                                                              1,
                                                                              4,
                                                                              QByteArray::fromHex("5555"
                                                                                                  "3333"
                                                                                                  "0f0f"
                                                                                                  "00ff"),
                                                                              desktopColours(4))
                                                                << 16;
        // A full header would be 8 words, 3 for the marker and model, and 16 * 3 for the palette,
        // so 59. Stating 58 and chopping 2 bytes leaves the palette one component short.
        QByteArray cut = gemFile(GemHeader{.planes = 4, .width = 16, .height = 1, .palette = palette, .headerWordsOverride = 58}, QByteArray());
        cut.chop(2);
        // The records are appended after the chop so that they start exactly where the 58-word
        // header ends. Their 8 bytes are one line of 4 planes.
        cut.append(GemRecords().bits(QByteArray::fromHex("55553333")).bits(QByteArray::fromHex("0f0f00ff")).data());
        QTest::newRow("XIMG not fitting the header: default colours") << cut
                                                                      << fromPlanes(16,
                                                                                    1,
                                                                                    4,
                                                                                    QByteArray::fromHex("5555"
                                                                                                        "3333"
                                                                                                        "0f0f"
                                                                                                        "00ff"),
                                                                                    desktopColours(4))
                                                                      << 16;
    }
}

void TestMspGem::gemDecode()
{
    QFETCH(QByteArray, file);
    QFETCH(QImage, expected);
    QFETCH(int, colours);
    QVERIFY(GemImage::looksLike(file));
    const QImage image = decodeOrFail(GemImage::decode, file);
    QVERIFY(!image.isNull());
    // The colours column also selects the expected format: 0 means mono, and any other value is
    // the exact length of the colour table, even if the picture uses fewer colours.
    QCOMPARE(image.format(), colours ? QImage::Format_Indexed8 : QImage::Format_Mono);
    if (colours) {
        QCOMPARE(image.colorCount(), colours);
    }
    QCOMPARE(image.size(), expected.size());
    QCOMPARE(argb(image), expected);
}

void TestMspGem::gemReject_data()
{
    QTest::addColumn<QByteArray>("file");
    QTest::addColumn<int>("error");

    const int invalid = ErrorNumber::InvalidFileFormat;
    const int memory = ErrorNumber::OutOfMemory;
    const GemHeader mono16x2{.width = 16, .height = 2};
    const QByteArray lines = mixedBytes(gemRowBytes(64) * 4 * 8, 50);
    // A complete, valid file of 8 lines. The rows below cut it at several places, so the missing
    // bytes are the only fault in them.
    const QByteArray colour = gemFile(GemHeader{.planes = 4, .width = 64, .height = 8}, lines);

    QTest::newRow("empty") << QByteArray() << invalid;
    QTest::newRow("header cut") << colour.first(15) << invalid;
    QTest::newRow("header of 7 words") << gemFile(GemHeader{.width = 8, .height = 1, .headerWordsOverride = 7}, GemRecords().solid(true, 1)) << invalid;
    QTest::newRow("header length past the end") << gemFile(GemHeader{.width = 8, .height = 1, .headerWordsOverride = 1000}, GemRecords().solid(true, 1))
                                                << invalid;
    QTest::newRow("0 planes") << gemFile(GemHeader{.planes = 0, .width = 8, .height = 1}, GemRecords().solid(true, 1)) << invalid;
    // One byte for each of the 16 planes completes the single line, which leaves the number of
    // planes as the only reason to refuse the file.
    QTest::newRow("16 planes") << gemFile(GemHeader{.planes = 16, .width = 8, .height = 1}, GemRecords().solid(true, 16)) << invalid;
    QTest::newRow("zero width") << gemFile(GemHeader{.width = 0, .height = 1}, GemRecords()) << invalid;
    QTest::newRow("zero height") << gemFile(GemHeader{.width = 8, .height = 0}, GemRecords()) << invalid;
    // The files with oversized dimensions carry no records, yet the memory error is expected, so
    // the size has to be checked before the data is read.
    QTest::newRow("width 16385") << gemFile(GemHeader{.width = 16385, .height = 1}, GemRecords()) << memory;
    QTest::newRow("65535x65535") << gemFile(GemHeader{.width = 65535, .height = 65535}, GemRecords()) << memory;
    // 16384 * 4097 is 67125248, one line of 16384 pixels above the cap of 67108864 that the MSP
    // rows probe.
    QTest::newRow("16384x4097 over the pixel cap") << gemFile(GemHeader{.planes = 8, .width = 16384, .height = 4097}, GemRecords()) << memory;
    QTest::newRow("no picture data") << gemFile(mono16x2, GemRecords()) << invalid;
    // Three of the 4 bytes are present, so the second line is begun but not finished.
    QTest::newRow("ends before the last line") << gemFile(mono16x2, GemRecords().solid(true, 2).solid(false, 1)) << invalid;
    QTest::newRow("colour truncated") << colour.chopped(1) << invalid;
    QTest::newRow("colour truncated halfway") << colour.first(colour.size() / 2) << invalid;
    // The record 80 04 announces 4 bytes and only 2 follow.
    QTest::newRow("bit string cut") << gemFile(mono16x2, GemRecords().raw(QByteArray::fromHex("8004aabb"))) << invalid;
    QTest::newRow("bit string without count") << gemFile(mono16x2, GemRecords().raw(QByteArray::fromHex("80"))) << invalid;
    QTest::newRow("pattern cut") << gemFile(mono16x2, GemRecords().raw(QByteArray::fromHex("0001aa"))) << invalid;
    QTest::newRow("replication cut") << gemFile(mono16x2, GemRecords().raw(QByteArray::fromHex("0000ff"))) << invalid;
    // The bytes 00 00 start a replication record only when ff follows. The solid run of 4 would
    // fill the whole picture, so ignoring the bad record would wrongly produce an image.
    QTest::newRow("00 00 without FF") << gemFile(mono16x2, GemRecords().raw(QByteArray::fromHex("000012")).solid(true, 4)) << invalid;
    // The runs add up to the 4 bytes of the picture, but the first one takes 3 where a line has 2.
    // A run may not continue into the next line.
    QTest::newRow("solid run past the line") << gemFile(mono16x2, GemRecords().solid(true, 3).solid(true, 1)) << invalid;
    // The line is 4 planes of 2 bytes, so 8 in all. Crossing planes is allowed, but 7 + 2 = 9
    // passes the end of the line.
    QTest::newRow("solid run past the line, colour") << gemFile(GemHeader{.planes = 4, .width = 16, .height = 1}, GemRecords().solid(false, 7).solid(true, 2))
                                                     << invalid;
    QTest::newRow("bit string past the line") << gemFile(mono16x2, GemRecords().bits(QByteArray::fromHex("010203")).solid(true, 1)) << invalid;
    // Two patterns already fill the 4-byte line, so the third lies wholly outside it. That is an
    // error, unlike a pattern that is partly cut.
    QTest::newRow("pattern run a whole pattern past the line")
        << gemFile(GemHeader{.patternLength = 2, .width = 32, .height = 1}, GemRecords().pattern(QByteArray::fromHex("1234"), 3)) << invalid;
    // The run would expand to 8 * 255 = 2040 bytes for a line of 8.
    QTest::newRow("huge pattern run") << gemFile(GemHeader{.patternLength = 8, .width = 64, .height = 1}, GemRecords().pattern(QByteArray(8, 'x'), 255))
                                      << invalid;
}

void TestMspGem::gemReject()
{
    QFETCH(QByteArray, file);
    QFETCH(int, error);
    QCOMPARE(errorOf(GemImage::decode, file), error);
}

void TestMspGem::gemLooksLike_data()
{
    QTest::addColumn<QByteArray>("file");
    QTest::addColumn<bool>("expected");
    QTest::newRow("mono") << gemHeader(GemHeader{.width = 8, .height = 8}) << true;
    QTest::newRow("XIMG version 2") << gemHeader(GemHeader{.version = 2, .planes = 4, .width = 8, .height = 8, .palette = QList<GemColour>(16)}) << true;
    QTest::newRow("version 0") << gemHeader(GemHeader{.version = 0, .width = 8, .height = 8}) << false;
    QTest::newRow("9 planes") << gemHeader(GemHeader{.planes = 9, .width = 8, .height = 8}) << false;
    // This row and the next sit just outside the accepted pattern lengths; gemDecode_data has a
    // file with length 1 that must pass.
    QTest::newRow("pattern length 0") << gemHeader(GemHeader{.patternLength = 0, .width = 8, .height = 8}) << false;
    QTest::newRow("pattern length 9") << gemHeader(GemHeader{.patternLength = 9, .width = 8, .height = 8}) << false;
    QTest::newRow("zero width") << gemHeader(GemHeader{.width = 0, .height = 8}) << false;
    // The header claims 9 words, 18 bytes, while only 16 are there.
    QTest::newRow("header past the end") << gemHeader(GemHeader{.width = 8, .height = 8, .headerWordsOverride = 9}) << false;
    QTest::newRow("header cut") << gemHeader(GemHeader{.width = 8, .height = 8}).first(15) << false;
    QTest::newRow("MSP") << mspHeader(1, 8, 8) << false;
}

void TestMspGem::gemLooksLike()
{
    QFETCH(QByteArray, file);
    QFETCH(bool, expected);
    QCOMPARE(GemImage::looksLike(file), expected);
}

// The guiless main creates a QCoreApplication, which is enough for QImage work, so the test needs
// no display.
QTEST_GUILESS_MAIN(TestMspGem)
#include "tst_mspgem.moc"
