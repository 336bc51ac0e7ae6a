#include "formats/bmpimage.h"
#include "formats/runtimeerror.h"
#include "support/bmpwriter.h"

#include <QTest>

#include <bit>

namespace {
QRgb colour(int index)
{
    return qRgb(index * 16, 255 - index * 16, 40 + index * 8);
}

// A bitmap with a palette of `colours` entries and the given pixel data.
QByteArray bitmap(int width, int height, int bits, int compression, const QByteArray &pixels, int colours = 16)
{
    QList<QRgb> palette;
    for (int i = 0; i < colours; ++i) {
        palette.append(colour(i));
    }
    return BmpWriter::bitmap(width, height, bits, compression, pixels, palette);
}

using BmpWriter::bytes;

// A channel's value of n bits on the 8-bit scale, rounded.
int eightBits(quint32 value, quint32 mask)
{
    if (mask == 0) {
        return 0;
    }
    const int shift = std::countr_zero(mask);
    const quint64 maximum = mask >> shift;
    return int((quint64(value) * 255 + maximum / 2) / maximum);
}

// Pixels of a masked bitmap: words built channel by channel from values spread over each
// channel's range, the first pixel all ones, the second all zeros.
struct MaskedPixels
{
    QList<quint32> words;
    QList<QRgb> expected; // as shown, top row first
};

MaskedPixels maskedPixels(int width, int height, const QList<quint32> &masks, bool alphaValues, quint32 unused)
{
    MaskedPixels result;
    for (int row = 0; row < height; ++row) {
        for (int x = 0; x < width; ++x) {
            quint32 word = unused;
            int channels[4] = {0, 0, 0, 255};
            for (int c = 0; c < 4; ++c) {
                const quint32 mask = masks.value(c);
                if (mask == 0 || (c == 3 && !alphaValues)) {
                    continue;
                }
                const int shift = std::countr_zero(mask);
                const quint32 maximum = mask >> shift;
                const int index = row * width + x;
                const quint32 value = index == 0 ? maximum : index == 1 ? 0 : quint32((x * 37 + row * 91 + c * 53) % (quint64(maximum) + 1));
                word |= value << shift;
                channels[c] = eightBits(value, mask);
            }
            result.words.append(word);
            result.expected.append(qRgba(channels[0], channels[1], channels[2], channels[3]));
        }
    }
    return result;
}

// Rows of pixels as described() gives them, separated by blanks.
QStringList rowsOf(const char *text)
{
    return QString::fromLatin1(text).split(QLatin1Char(' '));
}

// The rows of an image, top first: a hex digit the palette colour, '.' transparent, 'k' black.
QStringList described(const QImage &image)
{
    QStringList rows;
    for (int y = 0; y < image.height(); ++y) {
        QString row;
        for (int x = 0; x < image.width(); ++x) {
            const QRgb pixel = image.pixel(x, y);
            QChar c = QLatin1Char('?');
            if (qAlpha(pixel) == 0) {
                c = QLatin1Char('.');
            } else if (pixel == qRgb(0, 0, 0)) {
                c = QLatin1Char('k');
            } else {
                for (int i = 0; i < 16; ++i) {
                    if (pixel == colour(i)) {
                        c = QString::number(i, 16).at(0);
                    }
                }
            }
            row += c;
        }
        rows.append(row);
    }
    return rows;
}
} // namespace

class TestBmpImage : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    // Run-length data of both kinds, decoded whole; the rows expected are written out by hand
    // from the documented encoding.
    void runLengthData_data()
    {
        QTest::addColumn<QByteArray>("file");
        QTest::addColumn<QStringList>("rows"); // empty: the file is invalid
        const auto rle8 = [](int w, int h, std::initializer_list<int> data, int colours = 16) { return bitmap(w, h, 8, 1, bytes(data), colours); };
        const auto rle4 = [](int w, int h, std::initializer_list<int> data) { return bitmap(w, h, 4, 2, bytes(data)); };
        QTest::newRow("runs and end of line, bottom row first") << rle8(4, 2, {4, 1, 0, 0, 2, 2, 2, 3, 0, 1}) << rowsOf("2233 1111");
        QTest::newRow("top row first") << rle8(2, -2, {2, 1, 0, 0, 2, 2, 0, 1}) << rowsOf("11 22");
        QTest::newRow("literal of odd length, padded") << rle8(5, 1, {0, 3, 4, 5, 6, 0, 2, 7, 0, 1}) << rowsOf("45677");
        QTest::newRow("delta skips pixels") << rle8(4, 3, {1, 1, 0, 2, 2, 1, 1, 2, 0, 1}) << rowsOf(".... ...2 1...");
        QTest::newRow("early end of line") << rle8(3, 2, {1, 5, 0, 0, 3, 6, 0, 1}) << rowsOf("666 5..");
        QTest::newRow("early end of bitmap") << rle8(3, 2, {3, 4, 0, 1}) << rowsOf("... 444");
        QTest::newRow("run past the row is cut") << rle8(3, 1, {5, 6, 0, 1}) << rowsOf("666");
        QTest::newRow("colour beyond the palette") << rle8(2, 1, {1, 9, 1, 1, 0, 1}, 2) << rowsOf("k1");
        QTest::newRow("last row complete, end codes missing") << rle8(2, 2, {2, 3, 0, 0, 2, 4}) << rowsOf("44 33");
        QTest::newRow("rle4 runs alternate the nibbles") << rle4(5, 1, {5, 0x12, 0, 1}) << rowsOf("12121");
        QTest::newRow("rle4 literal") << rle4(5, 1, {0, 5, 0x34, 0x56, 0x70, 0, 0, 1}) << rowsOf("34567");
        QTest::newRow("cut after a row") << rle8(4, 2, {4, 1, 0, 0, 2, 2}) << QStringList();
        QTest::newRow("cut inside a literal") << rle8(4, 1, {0, 4, 1, 2}) << QStringList();
        QTest::newRow("cut inside a delta") << rle8(4, 2, {0, 2, 1}) << QStringList();
    }

    void runLengthData()
    {
        QFETCH(QByteArray, file);
        QFETCH(QStringList, rows);
        const BmpImage::Header header = BmpImage::readHeader(file);
        const QRect whole(QPoint(0, 0), header.size());
        try {
            const QImage image = BmpImage::decodeRle(file, header, whole, header.size());
            QVERIFY2(!rows.isEmpty(), "an invalid file was read");
            QCOMPARE(described(image), rows);
        } catch (const RuntimeError &error) {
            QVERIFY2(rows.isEmpty(), qPrintable(error.description()));
            QCOMPARE(error.number(), ErrorNumber::InvalidFileFormat);
            QVERIFY(error.description().contains(QStringLiteral("ends before its pixel data is complete")));
        }
    }

    // A part of the picture, and the picture scaled down: each pixel of the result takes a
    // pixel of the part it covers.
    void partsAndScales()
    {
        // 4 by 4 in quarters: 1 2 on top, 3 4 below
        const QByteArray file = bitmap(4, 4, 8, 1, bytes({2, 3, 2, 4, 0, 0, 2, 3, 2, 4, 0, 0, 2, 1, 2, 2, 0, 0, 2, 1, 2, 2, 0, 1}));
        const BmpImage::Header header = BmpImage::readHeader(file);
        QCOMPARE(described(BmpImage::decodeRle(file, header, QRect(0, 0, 4, 4), QSize(2, 2))), rowsOf("12 34"));
        QCOMPARE(described(BmpImage::decodeRle(file, header, QRect(2, 0, 2, 2), QSize(2, 2))), rowsOf("22 22"));
        QCOMPARE(described(BmpImage::decodeRle(file, header, QRect(1, 1, 2, 2), QSize(2, 2))), rowsOf("12 34"));
        // an area reaching past the picture is clipped to it
        QCOMPARE(described(BmpImage::decodeRle(file, header, QRect(2, 2, 9, 9), QSize(2, 2))), rowsOf("44 44"));
    }

    // Pixels of 16 and 32 bits cut into channels by the masks of each header that carries them;
    // pixel by pixel as written.
    void maskedPixels_data()
    {
        QTest::addColumn<int>("headerSize");
        QTest::addColumn<int>("bits");
        QTest::addColumn<int>("compression");
        QTest::addColumn<QList<quint32>>("masks");
        QTest::addColumn<int>("height"); // negative: top row first
        QTest::addColumn<bool>("alphaValues"); // false: the alpha channel holds zeros only
        QTest::addColumn<quint32>("unused"); // bits outside the masks
        const QList<quint32> argb32 = {0xFF0000, 0xFF00, 0xFF, 0xFF000000};
        const QList<quint32> rgb32 = {0xFF0000, 0xFF00, 0xFF};
        QTest::newRow("40 bytes, bit fields, 16 bits 5-6-5") << 40 << 16 << 3 << QList<quint32>{0xF800, 0x07E0, 0x001F} << 3 << true << 0u;
        QTest::newRow("40 bytes, alpha bit fields, 32 bits") << 40 << 32 << 6 << argb32 << 3 << true << 0u;
        QTest::newRow("40 bytes, alpha bit fields, 16 bits 4-4-4-4") << 40 << 16 << 6 << QList<quint32>{0x0F00, 0x00F0, 0x000F, 0xF000} << -3 << true << 0u;
        QTest::newRow("40 bytes, 32 bits without masks") << 40 << 32 << 0 << rgb32 << 3 << true << 0xA5000000u;
        QTest::newRow("40 bytes, 16 bits without masks") << 40 << 16 << 0 << QList<quint32>{0x7C00, 0x03E0, 0x001F} << 3 << true << 0x8000u;
        QTest::newRow("V2, bit fields, 16 bits 5-5-5") << 52 << 16 << 3 << QList<quint32>{0x7C00, 0x03E0, 0x001F} << 3 << true << 0u;
        QTest::newRow("V3, bit fields, 32 bits with alpha") << 56 << 32 << 3 << argb32 << 3 << true << 0u;
        QTest::newRow("V3, bit fields, 32 bits, top row first") << 56 << 32 << 3 << argb32 << -3 << true << 0u;
        QTest::newRow("V3, no compression, alpha mask") << 56 << 32 << 0 << argb32 << 3 << true << 0u;
        QTest::newRow("V3, alpha all zero shows opaque") << 56 << 32 << 3 << argb32 << 3 << false << 0u;
        QTest::newRow("V4, bit fields, 16 bits 1-5-5-5") << 108 << 16 << 3 << QList<quint32>{0x7C00, 0x03E0, 0x001F, 0x8000} << 3 << true << 0u;
        QTest::newRow("V4, bit fields, 32 bits 10-10-10") << 108 << 32 << 3 << QList<quint32>{0x3FF00000, 0x000FFC00, 0x000003FF} << 3 << true << 0xC0000000u;
        QTest::newRow("V5, bit fields, 32 bits red in the top byte") << 124 << 32 << 3 << QList<quint32>{0xFF000000, 0xFF0000, 0xFF00, 0xFF} << 3 << true << 0u;
        QTest::newRow("V5, no compression, no alpha mask") << 124 << 32 << 0 << rgb32 << -3 << true << 0x5A000000u;
    }

    void maskedPixels()
    {
        QFETCH(int, headerSize);
        QFETCH(int, bits);
        QFETCH(int, compression);
        QFETCH(QList<quint32>, masks);
        QFETCH(int, height);
        QFETCH(bool, alphaValues);
        QFETCH(quint32, unused);
        const int width = 5;
        const int rows = std::abs(height);
        const MaskedPixels pixels = ::maskedPixels(width, rows, masks, alphaValues, unused);
        // stored bottom row first unless the height is negative
        QList<quint32> stored;
        for (int i = 0; i < rows; ++i) {
            const int row = height < 0 ? i : rows - 1 - i;
            stored.append(pixels.words.mid(row * width, width));
        }
        const bool masksInFile = compression != 0 || headerSize >= 56;
        const QList<quint32> written = masksInFile ? (compression == 3 && headerSize == 40 ? masks.mid(0, 3) : masks) : QList<quint32>();
        const QByteArray file = BmpWriter::maskedBitmap(headerSize, width, height, bits, compression, written, BmpWriter::rows(width, bits, stored));

        const BmpImage::Header header = BmpImage::readHeader(file);
        QCOMPARE(header.size(), QSize(width, rows));
        const QImage image = BmpImage::decodePixels(file, header);
        QCOMPARE(image.size(), QSize(width, rows));
        const bool alpha = alphaValues && masks.value(3) != 0;
        QCOMPARE(image.hasAlphaChannel(), alpha);
        for (int y = 0; y < rows; ++y) {
            for (int x = 0; x < width; ++x) {
                const QRgb expected = pixels.expected.at(y * width + x);
                QCOMPARE(image.pixel(x, y), alpha ? expected : (expected | 0xFF000000));
            }
        }
    }

    // The longer headers with palettes and 24-bit pixels: the palette follows the header.
    void longHeadersWithoutMasks_data()
    {
        QTest::addColumn<int>("headerSize");
        for (const int size : {52, 56, 108, 124}) {
            QTest::addRow("%d bytes", size) << size;
        }
    }

    void longHeadersWithoutMasks()
    {
        QFETCH(int, headerSize);
        QList<QRgb> palette;
        for (int i = 0; i < 16; ++i) {
            palette.append(colour(i));
        }
        // 4 bits: 3 by 2, bottom row "012" then top row "fed"
        const QByteArray four = BmpWriter::maskedBitmap(headerSize, 3, 2, 4, 0, {}, bytes({0x01, 0x20, 0, 0, 0xFE, 0xD0, 0, 0}), palette);
        const BmpImage::Header header = BmpImage::readHeader(four);
        QCOMPARE(described(BmpImage::decodePixels(four, header)), rowsOf("fed 012"));
        // 24 bits: blue, green, red
        const QByteArray rgb = BmpWriter::maskedBitmap(headerSize, 2, 1, 24, 0, {}, bytes({1, 2, 3, 4, 5, 6, 0, 0}));
        const QImage image = BmpImage::decodePixels(rgb, BmpImage::readHeader(rgb));
        QCOMPARE(image.pixel(0, 0), qRgb(3, 2, 1));
        QCOMPARE(image.pixel(1, 0), qRgb(6, 5, 4));
    }

    void headers_data()
    {
        QTest::addColumn<QByteArray>("file");
        QTest::addColumn<int>("error"); // 0: read
        QTest::addColumn<QString>("reason");
        const QByteArray rows24 = QByteArray(12 * 2, '\x40'); // 3 pixels by 2 rows of 12 bytes
        QTest::newRow("24 bits") << bitmap(3, 2, 24, 0, rows24, 0) << 0 << QString();
        QTest::newRow("24 bits, one byte short") << bitmap(3, 2, 24, 0, rows24.left(23), 0) << int(ErrorNumber::InvalidFileFormat)
                                                 << QStringLiteral("ends before its pixel data is complete (23 of 24 bytes)");
        QTest::newRow("1 bit, rows padded to 4 bytes") << bitmap(33, 2, 1, 0, QByteArray(16, '\0'), 2) << 0 << QString();
        QTest::newRow("1 bit, padding missing") << bitmap(33, 2, 1, 0, QByteArray(15, '\0'), 2) << int(ErrorNumber::InvalidFileFormat)
                                                << QStringLiteral("ends before");
        QByteArray cutPalette = bitmap(2, 2, 8, 0, QByteArray(8, '\0'), 256);
        cutPalette.truncate(14 + 40 + 100);
        QTest::newRow("palette cut") << cutPalette << int(ErrorNumber::InvalidFileFormat) << QStringLiteral("palette");
        QTest::newRow("run-length data at 24 bits") << bitmap(2, 2, 24, 1, QByteArray(4, '\0'), 0) << int(ErrorNumber::InvalidFileFormat)
                                                    << QStringLiteral("run-length");
        QTest::newRow("7 bits") << bitmap(2, 2, 7, 0, QByteArray(8, '\0'), 0) << int(ErrorNumber::InvalidFileFormat) << QStringLiteral("bits");
        QTest::newRow("no width") << bitmap(0, 2, 8, 0, QByteArray(8, '\0')) << int(ErrorNumber::InvalidFileFormat) << QStringLiteral("0 by 2");
        QTest::newRow("a side beyond the bound") << bitmap(1 << 21, -1, 8, 1, QByteArray(2, '\0')) << int(ErrorNumber::OutOfMemory) << QStringLiteral("pixels");
        QTest::newRow("jpeg inside") << bitmap(2, 2, 24, 4, QByteArray(8, '\0'), 0) << int(ErrorNumber::InvalidFileFormat) << QStringLiteral("compression 4");
        QByteArray cutMasks = BmpWriter::maskedBitmap(40, 1, 1, 32, 6, {0xFF0000, 0xFF00, 0xFF, 0xFF000000}, QByteArray(4, '\0'));
        cutMasks.truncate(14 + 40 + 10);
        QTest::newRow("masks cut") << cutMasks << int(ErrorNumber::InvalidFileFormat) << QStringLiteral("masks");
        QTest::newRow("bit fields at 24 bits") << BmpWriter::maskedBitmap(56, 1, 1, 24, 3, {1, 2, 4, 8}, QByteArray(4, '\0'))
                                               << int(ErrorNumber::InvalidFileFormat) << QStringLiteral("masks for 24 bits");
        QTest::newRow("header cut") << bitmap(2, 2, 24, 0, QByteArray(16, '\0'), 0).left(30) << int(ErrorNumber::InvalidFileFormat) << QStringLiteral("header");
    }

    void headers()
    {
        QFETCH(QByteArray, file);
        QFETCH(int, error);
        QFETCH(QString, reason);
        try {
            const BmpImage::Header header = BmpImage::readHeader(file);
            QCOMPARE(error, 0);
            QVERIFY(header.width > 0 && header.height > 0);
        } catch (const RuntimeError &failure) {
            QCOMPARE(failure.number(), error);
            QVERIFY2(failure.description().contains(reason), qPrintable(failure.description()));
        }
    }
};

QTEST_GUILESS_MAIN(TestBmpImage)
#include "tst_bmpimage.moc"
