#include "formats/bmpimage.h"
#include "formats/runtimeerror.h"
#include "support/bmpwriter.h"

#include <QTest>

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
