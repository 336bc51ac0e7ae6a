// Pictures that the decoding workers read with ImageMagick as real files have them: Targa files
// in each of their origins, Photoshop files with layers, metafiles that hold bitmaps; and the
// reasons of failures, also when ImageMagick ends the worker. The files are written here.
#include "formats/runtimeerror.h"
#include "platform/decodeworker.h"

#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>

using namespace Qt::StringLiterals;

namespace {
// Four quadrants of distinct colours: a picture turned or mirrored in any way differs.
constexpr QRgb TopLeftColour = 0xffff0000;
constexpr QRgb TopRightColour = 0xff00ff00;
constexpr QRgb BottomLeftColour = 0xff0000ff;
constexpr QRgb BottomRightColour = 0xffffffff;

QRgb quadrant(int x, int y, int width, int height)
{
    const bool top = y < height / 2;
    const bool left = x < width / 2;
    return top ? (left ? TopLeftColour : TopRightColour) : (left ? BottomLeftColour : BottomRightColour);
}

QImage quadrants(int width, int height)
{
    QImage image(width, height, QImage::Format_RGB32);
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            image.setPixel(x, y, quadrant(x, y, width, height));
        }
    }
    return image;
}

void put16le(QByteArray &bytes, quint32 value)
{
    bytes.append(char(value & 0xff));
    bytes.append(char((value >> 8) & 0xff));
}

void put32le(QByteArray &bytes, quint32 value)
{
    put16le(bytes, value & 0xffff);
    put16le(bytes, value >> 16);
}

void put16be(QByteArray &bytes, quint32 value)
{
    bytes.append(char((value >> 8) & 0xff));
    bytes.append(char(value & 0xff));
}

void put32be(QByteArray &bytes, quint32 value)
{
    put16be(bytes, value >> 16);
    put16be(bytes, value & 0xffff);
}

void appendBgr(QByteArray &bytes, QRgb colour)
{
    bytes.append(char(qBlue(colour)));
    bytes.append(char(qGreen(colour)));
    bytes.append(char(qRed(colour)));
}

enum class Origin
{
    BottomLeft,
    BottomRight,
    TopLeft,
    TopRight,
};

// A 24-bit Targa file of the picture, its rows and pixels stored from the given origin;
// run-length encoded with runs and literal packets both.
QByteArray targa(const QImage &picture, Origin origin, bool rle)
{
    const bool fromTop = origin == Origin::TopLeft || origin == Origin::TopRight;
    const bool fromRight = origin == Origin::BottomRight || origin == Origin::TopRight;
    QByteArray bytes;
    bytes.append(char(0)); // no identification
    bytes.append(char(0)); // no palette
    bytes.append(char(rle ? 10 : 2)); // true colour
    bytes.append(QByteArray(5, '\0')); // the palette's first entry, length and entry size: none
    put16le(bytes, 0); // x origin
    put16le(bytes, 0); // y origin
    put16le(bytes, quint32(picture.width()));
    put16le(bytes, quint32(picture.height()));
    bytes.append(char(24));
    bytes.append(char((fromTop ? 0x20 : 0) | (fromRight ? 0x10 : 0)));
    for (int row = 0; row < picture.height(); ++row) {
        const int y = fromTop ? row : picture.height() - 1 - row;
        QList<QRgb> pixels;
        for (int column = 0; column < picture.width(); ++column) {
            pixels.append(picture.pixel(fromRight ? picture.width() - 1 - column : column, y));
        }
        if (!rle) {
            for (const QRgb pixel : pixels) {
                appendBgr(bytes, pixel);
            }
            continue;
        }
        // packets within the row: a run of equal pixels, else one literal pixel at a time
        for (int at = 0; at < pixels.size();) {
            int run = 1;
            while (at + run < pixels.size() && run < 128 && pixels[at + run] == pixels[at]) {
                ++run;
            }
            if (run > 1) {
                bytes.append(char(0x80 | (run - 1)));
                appendBgr(bytes, pixels[at]);
                at += run;
            } else {
                bytes.append(char(0));
                appendBgr(bytes, pixels[at]);
                ++at;
            }
        }
    }
    return bytes;
}

// A layer of a Photoshop file: a rectangle of one colour, opaque.
struct Layer
{
    QRect rect;
    QRgb colour;
};

// An 8-bit RGB Photoshop file: its merged picture (raw planes) and the layers before it.
// realMerged false writes the version information that says the merged picture is not real
// (saved without compatibility), so that the layers make the picture.
QByteArray photoshop(const QImage &merged, const QList<Layer> &layers, bool realMerged = true)
{
    QByteArray bytes("8BPS");
    put16be(bytes, 1);
    bytes.append(QByteArray(6, '\0'));
    put16be(bytes, 3); // channels
    put32be(bytes, quint32(merged.height()));
    put32be(bytes, quint32(merged.width()));
    put16be(bytes, 8);
    put16be(bytes, 3); // RGB
    put32be(bytes, 0); // no colour mode data

    QByteArray resources;
    if (!realMerged) {
        resources.append("8BIM");
        put16be(resources, 0x0421); // version information
        put16be(resources, 0); // empty name
        put32be(resources, 5);
        put32be(resources, 1);
        resources.append(char(0)); // no real merged picture
        resources.append(char(0)); // padding
    }
    put32be(bytes, quint32(resources.size()));
    bytes.append(resources);

    QByteArray info;
    QByteArray channelData;
    put16be(info, quint32(layers.size()));
    for (const Layer &layer : layers) {
        put32be(info, quint32(layer.rect.top()));
        put32be(info, quint32(layer.rect.left()));
        put32be(info, quint32(layer.rect.bottom() + 1));
        put32be(info, quint32(layer.rect.right() + 1));
        const int area = layer.rect.width() * layer.rect.height();
        const int channels[4][2] = {{0xffff, 255}, {0, qRed(layer.colour)}, {1, qGreen(layer.colour)}, {2, qBlue(layer.colour)}};
        put16be(info, 4);
        for (const auto &channel : channels) {
            put16be(info, quint32(channel[0]));
            put32be(info, quint32(2 + area));
            put16be(channelData, 0); // raw
            channelData.append(QByteArray(area, char(channel[1])));
        }
        info.append("8BIMnorm");
        info.append(char(255)); // opacity
        info.append(char(0)); // clipping
        info.append(char(0)); // flags
        info.append(char(0));
        const QByteArray name("\x05layer\0\0", 8); // Pascal string padded to 4
        put32be(info, quint32(8 + name.size()));
        put32be(info, 0); // no mask
        put32be(info, 0); // no blending ranges
        info.append(name);
    }
    info.append(channelData);
    if (info.size() % 2) {
        info.append('\0');
    }
    QByteArray section;
    put32be(section, quint32(info.size()));
    section.append(info);
    put32be(section, 0); // no global mask
    put32be(bytes, quint32(section.size()));
    bytes.append(section);

    put16be(bytes, 0); // raw planes
    for (const int shift : {16, 8, 0}) { // red, green, blue
        for (int y = 0; y < merged.height(); ++y) {
            for (int x = 0; x < merged.width(); ++x) {
                bytes.append(char((merged.pixel(x, y) >> shift) & 0xff));
            }
        }
    }
    return bytes;
}

enum class BitmapRecord
{
    StretchDib,
    DibStretchBlt,
};

// A placeable metafile of 64 by 40 units filled by one 24-bit device-independent bitmap of the
// picture, stretched over it by the record given.
QByteArray metafileWithBitmap(const QImage &picture, BitmapRecord kind)
{
    constexpr int Width = 64;
    constexpr int Height = 40;
    QByteArray rows;
    for (int y = picture.height() - 1; y >= 0; --y) {
        for (int x = 0; x < picture.width(); ++x) {
            appendBgr(rows, picture.pixel(x, y));
        }
        while (rows.size() % 4) {
            rows.append('\0');
        }
    }
    QByteArray dib;
    put32le(dib, 40);
    put32le(dib, quint32(picture.width()));
    put32le(dib, quint32(picture.height())); // bottom-up
    put16le(dib, 1);
    put16le(dib, 24);
    put32le(dib, 0); // uncompressed
    put32le(dib, quint32(rows.size()));
    put32le(dib, 0);
    put32le(dib, 0);
    put32le(dib, 0);
    put32le(dib, 0);
    dib.append(rows);

    QByteArray records;
    const auto record = [&records](quint16 function, const QByteArray &parameters) {
        put32le(records, quint32(3 + parameters.size() / 2));
        put16le(records, function);
        records.append(parameters);
    };
    QByteArray parameters;
    put16le(parameters, 0);
    put16le(parameters, 0);
    record(0x020B, parameters); // SetWindowOrg
    parameters.clear();
    put16le(parameters, Height);
    put16le(parameters, Width);
    record(0x020C, parameters); // SetWindowExt
    parameters.clear();
    put32le(parameters, 0x00CC0020); // SRCCOPY
    if (kind == BitmapRecord::StretchDib) {
        put16le(parameters, 0); // RGB colours
    }
    for (const int value : {picture.height(), picture.width(), 0, 0, Height, Width, 0, 0}) {
        put16le(parameters, quint32(value)); // source height, width, y, x; then the destination's
    }
    parameters.append(dib);
    record(kind == BitmapRecord::StretchDib ? 0x0F43 : 0x0B41, parameters);
    record(0x0000, QByteArray());

    QByteArray bytes;
    QByteArray placeable;
    for (const quint32 value : {0xCDD7u, 0x9AC6u, 0u, 0u, 0u, quint32(Width), quint32(Height), 72u, 0u, 0u}) {
        put16le(placeable, value);
    }
    quint16 checksum = 0;
    for (int i = 0; i < placeable.size(); i += 2) {
        checksum ^= quint16(quint8(placeable[i]) | quint8(placeable[i + 1]) << 8);
    }
    put16le(placeable, checksum);
    bytes.append(placeable);
    put16le(bytes, 1); // in memory
    put16le(bytes, 9);
    put16le(bytes, 0x0300);
    put32le(bytes, quint32(18 + records.size()) / 2);
    put16le(bytes, 0); // objects
    put32le(bytes, quint32(records.size() / 2));
    put16le(bytes, 0);
    bytes.append(records);
    return bytes;
}

struct Outcome
{
    QImage image;
    QString error; // "number description"
};

Outcome decoded(const QString &path, QSize maxSize = QSize())
{
    Outcome outcome;
    try {
        outcome.image = DecodeWorker::decode({path, maxSize, 10000});
    } catch (const RuntimeError &error) {
        outcome.error = u"%1 %2"_s.arg(error.number()).arg(error.description());
    }
    return outcome;
}

bool near(QRgb a, QRgb b, int tolerance)
{
    return qAbs(qRed(a) - qRed(b)) <= tolerance && qAbs(qGreen(a) - qGreen(b)) <= tolerance && qAbs(qBlue(a) - qBlue(b)) <= tolerance;
}

// Empty when the picture shows the four quadrants: every pixel with margin pixels off the
// edges between them (which scaling blends), else the first that does not.
QString quadrantsMismatch(const Outcome &outcome, QSize size, int margin, int tolerance)
{
    if (!outcome.error.isEmpty()) {
        return outcome.error;
    }
    const QImage &image = outcome.image;
    if (image.size() != size) {
        return u"size %1x%2, expected %3x%4"_s.arg(image.width()).arg(image.height()).arg(size.width()).arg(size.height());
    }
    for (int y = 0; y < size.height(); ++y) {
        for (int x = 0; x < size.width(); ++x) {
            if (qAbs(2 * x + 1 - size.width()) < 2 * margin || qAbs(2 * y + 1 - size.height()) < 2 * margin) {
                continue;
            }
            const QRgb expected = quadrant(x, y, size.width(), size.height());
            if (!near(image.pixel(x, y), expected, tolerance)) {
                return u"pixel %1,%2 is %3, expected %4"_s.arg(x).arg(y).arg(image.pixel(x, y), 8, 16, QLatin1Char('0')).arg(expected, 8, 16, QLatin1Char('0'));
            }
        }
    }
    return QString();
}
} // namespace

class TestWorkerPictures : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void cleanup();
    void cleanupTestCase();
    void targaOrigins_data();
    void targaOrigins();
    void layeredPhotoshop_data();
    void layeredPhotoshop();
    void metafileBitmap_data();
    void metafileBitmap();
    void brokenPhotoshopKeepsItsReason_data();
    void brokenPhotoshopKeepsItsReason();
    void fatalFailureKeepsItsReason();
    void workerKeptPastHalfAMinuteStillDecodes();

private:
    QString write(const QString &name, const QByteArray &bytes);

    QTemporaryDir m_dir;
};

void TestWorkerPictures::initTestCase()
{
    QVERIFY(m_dir.isValid());
    qputenv("VEXMIRA_WORKER_TESTING", "1");
    if (!QFileInfo(DecodeWorker::workerPath()).isExecutable()) {
        QSKIP("vexmira-worker is not built (Magick++ missing)");
    }
}

void TestWorkerPictures::cleanup()
{
    DecodeWorker::shutdown();
    DecodeWorker::setPoolSize(4);
}

void TestWorkerPictures::cleanupTestCase()
{
    DecodeWorker::shutdown();
}

QString TestWorkerPictures::write(const QString &name, const QByteArray &bytes)
{
    const QString path = m_dir.filePath(name);
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size()) {
        return QString();
    }
    return path;
}

void TestWorkerPictures::targaOrigins_data()
{
    QTest::addColumn<Origin>("origin");
    QTest::addColumn<bool>("rle");
    QTest::addColumn<QSize>("maxSize"); // empty: its own size; else the box of a small picture

    const struct
    {
        const char *name;
        Origin origin;
    } origins[] = {
        {"bottom-left", Origin::BottomLeft},
        {"bottom-right", Origin::BottomRight},
        {"top-left", Origin::TopLeft},
        {"top-right", Origin::TopRight},
    };
    for (const auto &origin : origins) {
        QTest::addRow("%s", origin.name) << origin.origin << false << QSize();
        QTest::addRow("%s, run-length", origin.name) << origin.origin << true << QSize();
        QTest::addRow("%s, small picture", origin.name) << origin.origin << false << QSize(32, 32);
    }
}

void TestWorkerPictures::targaOrigins()
{
    QFETCH(Origin, origin);
    QFETCH(bool, rle);
    QFETCH(QSize, maxSize);

    const QImage picture = quadrants(96, 64);
    const QString path = write(u"origin.tga"_s, targa(picture, origin, rle));
    if (maxSize.isEmpty()) {
        QCOMPARE(quadrantsMismatch(decoded(path), picture.size(), 0, 0), QString());
    } else {
        // as the list's small pictures ask: fitted into the box
        QCOMPARE(quadrantsMismatch(decoded(path, maxSize), QSize(32, 21), 2, 8), QString());
    }
}

void TestWorkerPictures::layeredPhotoshop_data()
{
    QTest::addColumn<int>("layerPairs");
    QTest::addColumn<bool>("realMerged");

    QTest::newRow("two layers") << 1 << true;
    QTest::newRow("forty layers") << 20 << true;
    QTest::newRow("no real merged picture: the layers") << 1 << false;
}

void TestWorkerPictures::layeredPhotoshop()
{
    QFETCH(int, layerPairs);
    QFETCH(bool, realMerged);

    constexpr int Width = 40;
    constexpr int Height = 24;
    // the layers: the upper half red and the lower blue, the quadrants' left colours
    QList<Layer> layers;
    for (int i = 0; i < layerPairs; ++i) {
        layers.append({QRect(0, 0, Width, Height / 2), TopLeftColour});
        layers.append({QRect(0, Height / 2, Width, Height / 2), BottomLeftColour});
    }
    // the merged picture differs from what the layers make: it is what a reader shows
    const QImage merged = quadrants(Width, Height);
    const QString path = write(u"layered.psd"_s, photoshop(merged, layers, realMerged));
    const Outcome outcome = decoded(path);
    if (realMerged) {
        QCOMPARE(quadrantsMismatch(outcome, merged.size(), 0, 0), QString());
    } else {
        QVERIFY2(outcome.error.isEmpty(), qPrintable(outcome.error));
        QCOMPARE(outcome.image.size(), merged.size());
        for (const QPoint &at : {QPoint(3, 3), QPoint(Width - 3, 3), QPoint(3, Height - 3), QPoint(Width - 3, Height - 3)}) {
            const QRgb expected = at.y() < Height / 2 ? TopLeftColour : BottomLeftColour;
            QVERIFY2(near(outcome.image.pixel(at), expected, 0), qPrintable(u"%1,%2"_s.arg(at.x()).arg(at.y())));
        }
    }
}

void TestWorkerPictures::metafileBitmap_data()
{
    QTest::addColumn<BitmapRecord>("kind");
    QTest::newRow("StretchDIB") << BitmapRecord::StretchDib;
    QTest::newRow("DIBStretchBlt") << BitmapRecord::DibStretchBlt;
}

void TestWorkerPictures::metafileBitmap()
{
    QFETCH(BitmapRecord, kind);
    const QString path = write(u"bitmap.wmf"_s, metafileWithBitmap(quadrants(8, 4), kind));
    // drawn stretched 8 times: the edges between the quadrants blend
    QCOMPARE(quadrantsMismatch(decoded(path), QSize(64, 40), 8, 8), QString());
}

void TestWorkerPictures::brokenPhotoshopKeepsItsReason_data()
{
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<QString>("reason");

    const QByteArray good = photoshop(quadrants(8, 6), {{QRect(0, 0, 8, 3), TopLeftColour}});
    QByteArray version = good;
    version[5] = 7;
    QTest::newRow("version 7") << version << u"improper image header"_s;
    QByteArray depth = good;
    depth[23] = 3;
    QTest::newRow("three bits a channel") << depth << u"improper image header"_s;
    QTest::newRow("cut in its layers") << good.left(60) << u"improper image header"_s;
}

void TestWorkerPictures::brokenPhotoshopKeepsItsReason()
{
    QFETCH(QByteArray, bytes);
    QFETCH(QString, reason);
    DecodeWorker::setPoolSize(1);
    const QString path = write(u"broken.psd"_s, bytes);
    QCOMPARE(decoded(path).error,
             u"%1 %2: %3"_s.arg(ErrorNumber::InvalidFileFormat).arg(RuntimeError::standardDescription(ErrorNumber::InvalidFileFormat), reason));
    // and the worker goes on
    const QString good = write(u"good.tga"_s, targa(quadrants(8, 6), Origin::TopLeft, false));
    QCOMPARE(quadrantsMismatch(decoded(good), QSize(8, 6), 0, 0), QString());
}

void TestWorkerPictures::fatalFailureKeepsItsReason()
{
    // ImageMagick's own time limit of one second, counted from the worker's first picture: past
    // it ImageMagick ends the process, which tells the program why first
    qputenv("VEXMIRA_WORKER_TEST_MAGICK_TIME", "1");
    const auto unset = qScopeGuard([] {
        qunsetenv("VEXMIRA_WORKER_TEST_MAGICK_TIME");
        DecodeWorker::shutdown();
    });
    DecodeWorker::setPoolSize(1);
    const QString good = write(u"fatal.tga"_s, targa(quadrants(8, 6), Origin::TopLeft, false));
    QCOMPARE(quadrantsMismatch(decoded(good), QSize(8, 6), 0, 0), QString());
    QThread::msleep(2100);
    const Outcome late = decoded(good);
    QVERIFY2(late.error.startsWith(u"%1 "_s.arg(ErrorNumber::InvalidFileFormat)), qPrintable(late.error));
    QVERIFY2(late.error.contains(u"time limit exceeded"_s), qPrintable(late.error));
    // the next picture goes to a new worker, not to the one that has ended
    QCOMPARE(quadrantsMismatch(decoded(good), QSize(8, 6), 0, 0), QString());
}

void TestWorkerPictures::workerKeptPastHalfAMinuteStillDecodes()
{
    // one worker, kept longer than ImageMagick's time limit of 30 seconds would let it live
    DecodeWorker::setPoolSize(1);
    const QString picture = write(u"kept.tga"_s, targa(quadrants(8, 6), Origin::TopLeft, false));
    const QString layered = write(u"kept.psd"_s, photoshop(quadrants(8, 6), {}));
    QCOMPARE(quadrantsMismatch(decoded(picture), QSize(8, 6), 0, 0), QString());
    QThread::sleep(31);
    QCOMPARE(quadrantsMismatch(decoded(picture), QSize(8, 6), 0, 0), QString());
    QCOMPARE(quadrantsMismatch(decoded(layered), QSize(8, 6), 0, 0), QString());
}

QTEST_GUILESS_MAIN(TestWorkerPictures)
#include "tst_workerpictures.moc"
