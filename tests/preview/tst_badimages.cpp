// Damaged and hostile image files through the real loading path, decoding workers included: each
// one either shows or fails with a run-time error; none crashes, hangs or allocates without bound.
#include "app/mainwindow.h"
#include "formats/runtimeerror.h"
#include "platform/decodeworker.h"
#include "platform/imagefiles.h"
#include "preview/preview.h"
#include "support/bmpwriter.h"
#include "support/errorof.h"
#include "support/formtesting.h"
#include "support/hostileeps.h"
#include "support/mspgemwriter.h"

#include <QBuffer>
#include <QDir>
#include <QFileInfo>
#include <QImageWriter>
#include <QPainter>
#include <QProcess>
#include <QRandomGenerator>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>
#include <QtEndian>

#include <bit>
#include <cstring>
#include <memory>
#include <vector>

#include <sys/stat.h>
#include <unistd.h>

namespace {
QImage sample()
{
    QImage image(48, 32, QImage::Format_RGB32);
    QPainter painter(&image);
    painter.fillRect(image.rect(), QColor(20, 120, 200));
    painter.fillRect(8, 4, 20, 20, QColor(240, 200, 10));
    painter.drawLine(0, 31, 47, 0);
    return image;
}

QByteArray written(const QImage &image, const char *format)
{
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    return QImageWriter(&buffer, format).write(image) ? bytes : QByteArray();
}

// A file converted by ImageMagick from a BMP of the sample, or nothing without the tool.
QByteArray converted(const QString &folder, const QString &extension)
{
    const QString tool = QStandardPaths::findExecutable(QStringLiteral("convert-im6.q16"));
    if (tool.isEmpty()) {
        return QByteArray();
    }
    const QString source = folder + QStringLiteral("/source.bmp");
    const QString target = folder + QStringLiteral("/converted.") + extension;
    writeTestFile(source, written(sample(), "bmp"));
    if (QProcess::execute(tool, {source, target}) != 0) {
        return QByteArray();
    }
    QFile file(target);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// A PNG that claims to be width by height pixels: the header's size, a valid checksum, no data.
QByteArray pngHeader(quint32 width, quint32 height)
{
    QByteArray ihdr("IHDR");
    QByteArray fields(13, '\0');
    qToBigEndian(width, fields.data());
    qToBigEndian(height, fields.data() + 4);
    fields[8] = 8; // bit depth
    fields[9] = 6; // RGBA
    ihdr += fields;
    QByteArray png("\x89PNG\r\n\x1a\n", 8);
    QByteArray length(4, '\0');
    qToBigEndian(quint32(13), length.data());
    png += length + ihdr;
    QByteArray crc(4, '\0');
    quint32 c = 0xFFFFFFFF;
    for (const char byte : std::as_const(ihdr)) {
        c ^= quint8(byte);
        for (int k = 0; k < 8; ++k) {
            c = (c & 1) ? 0xEDB88320 ^ (c >> 1) : c >> 1;
        }
    }
    qToBigEndian(c ^ 0xFFFFFFFF, crc.data());
    return png + crc;
}
// The colour of pixel x, y of the generated bitmaps (a palette index where there is a palette).
int patternValue(int x, int y, int bits)
{
    const int value = (x * 3 + y * 5 + (x / 4) * (y / 3)) & 0xFF;
    return bits >= 24 ? value : value % (1 << std::min(bits, 8));
}

QRgb paletteColour(int index)
{
    return qRgb((index * 37) & 0xFF, (index * 91 + 17) & 0xFF, (index * 53 + 101) & 0xFF);
}

// A bitmap of width by height pixels (a negative height: top row first) at 1, 4, 8, 24 or 32 bits,
// uncompressed, or at 8 bits run-length encoded with runs of the pattern and literal stretches.
QByteArray bitmapFile(int width, int height, int bits, bool rle = false)
{
    const int rows = std::abs(height);
    const int colours = bits <= 8 ? 1 << bits : 0;
    QByteArray pixels;
    if (rle) {
        for (int row = 0; row < rows; ++row) {
            const int y = height < 0 ? row : rows - 1 - row;
            int x = 0;
            while (x < width) {
                // a run of one value for the left half of each row, literal pixels after
                if (x < width / 2) {
                    const int run = std::min({width / 2 - x, 255, 9});
                    pixels.append(char(run)).append(char(patternValue(x, y, 8)));
                    x += run;
                } else {
                    const int count = std::min(width - x, 200);
                    if (count < 3) {
                        pixels.append(char(count)).append(char(patternValue(x, y, 8)));
                        x += count;
                        continue;
                    }
                    pixels.append('\0').append(char(count));
                    for (int i = 0; i < count; ++i) {
                        pixels.append(char(patternValue(x + i, y, 8)));
                    }
                    if (count % 2) {
                        pixels.append('\0');
                    }
                    x += count;
                }
            }
            pixels.append('\0').append('\0');
        }
        pixels.append('\0').append('\x01');
    } else {
        const int stride = ((width * bits + 31) / 32) * 4;
        for (int row = 0; row < rows; ++row) {
            const int y = height < 0 ? row : rows - 1 - row;
            QByteArray line(stride, '\0');
            for (int x = 0; x < width; ++x) {
                const int value = patternValue(x, y, bits);
                if (bits >= 24) {
                    const QRgb c = qRgb(value, (value * 7) & 0xFF, (255 - value));
                    line[x * (bits / 8)] = char(qBlue(c));
                    line[x * (bits / 8) + 1] = char(qGreen(c));
                    line[x * (bits / 8) + 2] = char(qRed(c));
                } else {
                    const int at = x * bits;
                    line[at / 8] = char(line[at / 8] | (value << (8 - bits - at % 8)));
                }
            }
            pixels += line;
        }
    }
    QList<QRgb> palette;
    for (int i = 0; i < colours; ++i) {
        palette.append(paletteColour(i));
    }
    return BmpWriter::bitmap(width, height, bits, rle ? 1 : 0, pixels, palette);
}

// The file's pixels as ImageMagick reads them (an independent reference), with their alpha or
// opaque, or a null image without the tool.
QImage referencePixels(const QString &path, QSize size, bool alpha = false)
{
    const QString tool = QStandardPaths::findExecutable(QStringLiteral("convert-im6.q16"));
    if (tool.isEmpty()) {
        return QImage();
    }
    QProcess convert;
    convert.start(tool, {QStringLiteral("bmp:") + path, QStringLiteral("-depth"), QStringLiteral("8"), QStringLiteral("rgba:-")});
    if (!convert.waitForFinished(30000) || convert.exitCode() != 0) {
        return QImage();
    }
    const QByteArray rgba = convert.readAllStandardOutput();
    if (rgba.size() != qsizetype(size.width()) * size.height() * 4) {
        return QImage();
    }
    QImage image(size, QImage::Format_ARGB32);
    for (int y = 0; y < size.height(); ++y) {
        for (int x = 0; x < size.width(); ++x) {
            const auto *p = reinterpret_cast<const uchar *>(rgba.constData()) + (qsizetype(y) * size.width() + x) * 4;
            image.setPixel(x, y, qRgba(p[0], p[1], p[2], alpha ? p[3] : 255));
        }
    }
    return image;
}

// A bitmap of 16 or 32 bits a pixel whose channels, cut out by the masks (red, green, blue,
// alpha), run through their ranges across the picture.
QByteArray maskedBitmapFile(int headerSize, QSize size, int bits, int compression, const QList<quint32> &masks)
{
    QList<quint32> words;
    for (int row = 0; row < size.height(); ++row) {
        for (int x = 0; x < size.width(); ++x) {
            quint32 word = 0;
            for (int c = 0; c < masks.size(); ++c) {
                if (masks.at(c) == 0) {
                    continue;
                }
                const int shift = std::countr_zero(masks.at(c));
                const quint64 range = quint64(masks.at(c) >> shift) + 1;
                word |= quint32((quint64(x) * 29 + quint64(row) * 71 + quint64(c) * 97) % range) << shift;
            }
            words.append(word);
        }
    }
    return BmpWriter::maskedBitmap(headerSize, size.width(), size.height(), bits, compression, masks, BmpWriter::rows(size.width(), bits, words));
}

// Fills freed heap memory with the byte, so that pixels a decoder leaves alone show it.
void dirtyHeap(char byte)
{
    std::vector<std::unique_ptr<char[]>> blocks;
    for (int i = 0; i < 512; ++i) {
        blocks.emplace_back(new char[24 * 1024]);
        std::memset(blocks.back().get(), byte, 24 * 1024);
    }
}

// A figure of the process's memory from /proc/self/status in kB: "VmRSS" now, "VmHWM" the peak
// since the last reset.
qint64 memoryKb(const QByteArray &key)
{
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly)) {
        return -1;
    }
    for (const QByteArray &line : status.readAll().split('\n')) {
        if (line.startsWith(key + ':')) {
            return line.mid(key.size() + 1).trimmed().split(' ').first().toLongLong();
        }
    }
    return -1;
}

bool resetPeak()
{
    QFile clear(QStringLiteral("/proc/self/clear_refs"));
    return clear.open(QIODevice::WriteOnly) && clear.write("5") == 1;
}

// An SVG of 124 bytes that QtSvg would render at 14000 by 14000 pixels (784 MB).
QByteArray hugeSvg()
{
    QByteArray svg("<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"14000\" height=\"14000\"><rect width=\"9\" height=\"9\" fill=\"red\"/></svg>");
    svg.append(QByteArray(124 - svg.size() - 1, ' ')).append('\n');
    return svg;
}

// About 9 KB declaring 14000 by -14000 pixels (top row first): 24-bit pixel data cut short, or
// run-length data that paints a few stripes and ends the bitmap early.
QByteArray hugeBitmap(bool rle)
{
    QByteArray file = bitmapFile(4, -4, rle ? 8 : 24, rle);
    QByteArray pixels;
    if (rle) {
        for (int row = 0; row < 300; ++row) {
            for (int run = 0; run < 7; ++run) {
                pixels.append(char(255)).append(char(1 + (row + run) % 15));
            }
            pixels.append('\0').append('\0');
        }
        pixels.append('\0').append('\x01');
    } else {
        pixels = QByteArray(9000, '\x5a');
    }
    const quint32 offset = quint32(14 + 40 + (rle ? 256 * 4 : 0));
    file.truncate(offset);
    const auto setLe = [&file](int at, quint32 value) {
        for (int i = 0; i < 4; ++i) {
            file[at + i] = char((value >> (8 * i)) & 0xFF);
        }
    };
    setLe(18, 14000);
    setLe(22, quint32(-14000));
    return file + pixels;
}
} // namespace

class TestBadImages : public QObject
{
    Q_OBJECT

    QTemporaryDir m_tmp;

    QString write(const QString &name, const QByteArray &bytes)
    {
        const QString path = m_tmp.filePath(name);
        writeTestFile(path, bytes);
        return path;
    }

private Q_SLOTS:
    void bombsFailBeforeAllocating_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QByteArray>("bytes");
        QTest::newRow("png of 100000 by 100000") << QStringLiteral("bomb.png") << pngHeader(100000, 100000);
        QTest::newRow("the same named .jpg") << QStringLiteral("bomb.jpg") << pngHeader(100000, 100000);
        QByteArray gif("GIF89a");
        gif.append(char(0xFF)).append(char(0xFF)).append(char(0xFF)).append(char(0xFF)); // logical screen 65535 by 65535
        gif.append(char(0x00)).append('\0').append('\0');
        gif.append(",\0\0\0\0\xff\xff\xff\xff\0\x02\x02\x44\x01\0;", 17);
        QTest::newRow("gif with a huge logical screen") << QStringLiteral("bomb.gif") << gif;
    }

    void bombsFailBeforeAllocating()
    {
        QFETCH(QString, name);
        QFETCH(QByteArray, bytes);
        const QString path = write(name, bytes);
        QImage image;
        const int number = errorOf([&] { image = ImageFiles::load(path); });
        QVERIFY2(qint64(image.width()) * image.height() <= ImageFiles::MaxPixels, "a bomb was decoded");
        QVERIFY2(number == ErrorNumber::OutOfMemory || number == ErrorNumber::InvalidFileFormat, qPrintable(QString::number(number)));
    }

    void mutatedFiles_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QByteArray>("bytes");
        const QImage image = sample();
        QTest::newRow("bmp") << QStringLiteral("m.bmp") << written(image, "bmp");
        QTest::newRow("jpg") << QStringLiteral("m.jpg") << written(image, "jpg");
        QTest::newRow("png") << QStringLiteral("m.jpg") << written(image, "png");
        QTest::newRow("ico") << QStringLiteral("m.ico") << written(image.scaled(32, 32), "ico");
        QTest::newRow("msp") << QStringLiteral("m.msp") << MspGemWriter::mspVersion1(16, 2, QByteArray("\xf0\x0f\x55\xaa", 4));
        for (const char *format : {"tif", "pcx", "tga", "psd", "ras", "pct"}) {
            const QString extension = QString::fromLatin1(format);
            const QByteArray bytes = converted(m_tmp.path(), extension);
            if (!bytes.isEmpty()) {
                QTest::newRow(format) << QStringLiteral("m.") + extension << bytes;
            }
        }
    }

    void mutatedFiles()
    {
        QFETCH(QString, name);
        QFETCH(QByteArray, bytes);
        QVERIFY(!bytes.isEmpty());
        // the file itself loads
        QVERIFY(!ImageFiles::load(write(name, bytes)).isNull());
        QRandomGenerator random(qHash(name) ^ quint32(bytes.size()));
        int failed = 0;
        for (int round = 0; round < 100; ++round) {
            QByteArray mutated = bytes;
            if (round % 4 == 3) {
                mutated.truncate(random.bounded(qsizetype(1), std::max<qsizetype>(2, mutated.size())));
            } else {
                const int flips = 1 + random.bounded(8);
                for (int i = 0; i < flips; ++i) {
                    mutated[random.bounded(mutated.size())] = char(random.bounded(256));
                }
            }
            try {
                ImageFiles::load(write(name, mutated));
            } catch (const RuntimeError &) {
                ++failed;
            }
        }
        qDebug("%s: %d of 100 mutated files refused", qPrintable(name), failed);
    }

    // The format comes from the content, and only the listed ones reach a reader here: an SVG
    // under a picture's name is refused before anything renders it.
    void foreignContentIsRefused_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QByteArray>("bytes");
        QTest::newRow("huge svg named .jpg") << QStringLiteral("huge.jpg") << hugeSvg();
        QTest::newRow("huge svg named .bmp") << QStringLiteral("huge.bmp") << hugeSvg();
        const QString victim = m_tmp.filePath(QStringLiteral("victim.png"));
        writeTestFile(victim, written(sample(), "png"));
        QTest::newRow("svg drawing a local file, named .tif")
            << QStringLiteral("drawer.tif")
            << (QByteArray("<svg xmlns=\"http://www.w3.org/2000/svg\" xmlns:xlink=\"http://www.w3.org/1999/xlink\" width=\"48\" height=\"32\">")
                + "<image width=\"48\" height=\"32\" xlink:href=\"file://" + victim.toUtf8() + "\"/></svg>");
        QTest::newRow("xpm named .bmp") << QStringLiteral("x.bmp") << written(sample(), "xpm");
    }

    void foreignContentIsRefused()
    {
        QFETCH(QString, name);
        QFETCH(QByteArray, bytes);
        const QString path = write(name, bytes);
        QVERIFY(resetPeak());
        const qint64 before = memoryKb("VmRSS");
        for (const bool picture : {false, true}) {
            try {
                const QImage image = picture ? ImageFiles::loadPicture(path) : ImageFiles::load(path);
                QFAIL(qPrintable(QStringLiteral("shown at %1 by %2").arg(image.width()).arg(image.height())));
            } catch (const RuntimeError &error) {
                QCOMPARE(error.number(), picture ? ErrorNumber::InvalidPicture : ErrorNumber::InvalidFileFormat);
                QVERIFY2(error.description().contains(QStringLiteral("no picture format")), qPrintable(error.description()));
            }
        }
        QVERIFY2(memoryKb("VmHWM") - before < 50 * 1024, qPrintable(QString::number(memoryKb("VmHWM") - before)));
    }

    // Hostile headers of pictures far beyond what the window holds: refused, or decoded in a
    // worker at the size shown, while the window's process stays small.
    void hugePicturesStayOutOfTheWindow_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<bool>("fit");
        QTest::addColumn<int>("error");
        QTest::newRow("svg, fitted") << QStringLiteral("huge.jpg") << hugeSvg() << true << int(ErrorNumber::InvalidFileFormat);
        QTest::newRow("svg, own size") << QStringLiteral("huge.jpg") << hugeSvg() << false << int(ErrorNumber::InvalidFileFormat);
        QTest::newRow("24-bit bmp cut short, fitted") << QStringLiteral("huge.bmp") << hugeBitmap(false) << true << int(ErrorNumber::InvalidFileFormat);
        QTest::newRow("24-bit bmp cut short, own size") << QStringLiteral("huge.bmp") << hugeBitmap(false) << false << int(ErrorNumber::InvalidFileFormat);
        QTest::newRow("rle bmp, fitted") << QStringLiteral("huge.bmp") << hugeBitmap(true) << true << 0;
        QTest::newRow("rle bmp, own size") << QStringLiteral("huge.bmp") << hugeBitmap(true) << false << 0;
        QByteArray gif("GIF89a\xff\xff\xff\xff\0\0\0", 13); // a logical screen of 65535 by 65535, one frame as large
        gif.append(",\0\0\0\0\xff\xff\xff\xff\0\x02\x02\x44\x01\0;", 17);
        QTest::newRow("gif beyond the worker's memory") << QStringLiteral("huge.gif") << gif << false << int(ErrorNumber::OutOfMemory);
    }

    void hugePicturesStayOutOfTheWindow()
    {
        QFETCH(QString, name);
        QFETCH(QByteArray, bytes);
        QFETCH(bool, fit);
        QFETCH(int, error);
        const QString path = write(name, bytes);
        QVERIFY(bytes.size() < 10 * 1024);

        // through the loader
        QVERIFY(resetPeak());
        qint64 before = memoryKb("VmRSS");
        const QSize shown(800, 600);
        ImageFiles::Showing showing;
        (fit ? showing.fitTo : showing.window) = shown;
        int number = 0;
        try {
            const ImageFiles::Picture picture = ImageFiles::loadShown(path, showing);
            QCOMPARE(picture.fullSize, QSize(14000, 14000));
            QVERIFY(picture.image.width() <= shown.width() && picture.image.height() <= shown.height());
            QCOMPARE(picture.area, fit ? QRect(0, 0, 14000, 14000) : QRect(QPoint(0, 0), shown));
            // the stripes of the run-length data are at the top, the rest is transparent
            QCOMPARE(qAlpha(picture.image.pixel(0, 0)), 255);
            QCOMPARE(qAlpha(picture.image.pixel(picture.image.width() - 1, picture.image.height() - 1)), 0);
        } catch (const RuntimeError &failure) {
            number = failure.number();
        }
        QCOMPARE(number, error);
        QVERIFY2(memoryKb("VmHWM") - before < 300 * 1024, qPrintable(QStringLiteral("%1 kB more").arg(memoryKb("VmHWM") - before)));

        // through the preview: the error box, or the part shown in the image view
        QVERIFY(resetPeak());
        before = memoryKb("VmRSS");
        {
            MsgBoxRecorder boxes;
            MainWindow form;
            form.resize(1000, 700);
            form.show();
            form.pic_show2->setChecked(fit);
            form.pic_show1->setChecked(!fit);
            form.preview().PreView(path);
            if (error != 0) {
                QCOMPARE(boxes.asked.size(), 1);
                QVERIFY2(boxes.asked.at(0).text.startsWith(QStringLiteral("Error occurred. \rReason ") + RuntimeError::standardDescription(error)
                                                           + QStringLiteral(": ")),
                         qPrintable(boxes.asked.at(0).text));
                QVERIFY(!form.Lead1->isVisible());
            } else {
                QCOMPARE(boxes.asked.size(), 0);
                QVERIFY(form.Lead1->isVisible());
                QCOMPARE(form.Lead1->pictureSize(), QSize(14000, 14000));
                QVERIFY(form.Lead1->image().width() <= int(form.Lead1->innerWidth()) && form.Lead1->image().height() <= int(form.Lead1->innerHeight()));
                if (!fit) {
                    QCOMPARE(form.Lead1->displayRect(), QRectF(0, 0, 14000, 14000));
                }
                form.Lead1->renderFrame(0, 1.0, form.Lead1->size());
            }
        }
        QVERIFY2(memoryKb("VmHWM") - before < 300 * 1024, qPrintable(QStringLiteral("%1 kB more").arg(memoryKb("VmHWM") - before)));
    }

    // A bitmap cut short is refused, or shows only pixels of the file and background: never
    // what the memory held before, on the window's path and on the thumbnails' (the worker's).
    void truncatedBitmaps_data()
    {
        QTest::addColumn<int>("bits");
        QTest::addColumn<bool>("rle");
        QTest::addColumn<int>("height");
        QTest::addColumn<double>("kept");
        for (const int bits : {1, 4, 8, 24, 32, -8}) {
            for (const double kept : {0.3, 0.7, 0.97, 1.0}) {
                const bool rle = bits < 0;
                const QByteArray name = (rle ? QByteArray("rle8") : QByteArray::number(bits) + "-bit") + " kept " + QByteArray::number(kept);
                QTest::newRow(name.constData()) << std::abs(bits) << rle << 23 << kept;
                QTest::newRow((name + " top-down").constData()) << std::abs(bits) << rle << -23 << kept;
            }
        }
    }

    void truncatedBitmaps()
    {
        QFETCH(int, bits);
        QFETCH(bool, rle);
        QFETCH(int, height);
        QFETCH(double, kept);
        const QSize size(37, std::abs(height));
        const QByteArray whole = bitmapFile(size.width(), height, bits, rle);
        const QString wholePath = write(QStringLiteral("whole.bmp"), whole);
        const QImage reference = referencePixels(wholePath, size);
        if (reference.isNull()) {
            QSKIP("ImageMagick's convert-im6.q16 is not installed");
        }
        const QByteArray cut = whole.left(qsizetype(whole.size() * kept));
        const QString path = write(QStringLiteral("cut.bmp"), cut);

        for (const bool worker : {false, true}) {
            QList<QImage> results;
            for (const char garbage : {'\x00', '\xa5'}) {
                dirtyHeap(garbage);
                try {
                    const QImage image = worker ? DecodeWorker::decode({path, QSize(), 10000}) : ImageFiles::load(path);
                    results.append(image.convertToFormat(QImage::Format_ARGB32));
                } catch (const RuntimeError &error) {
                    QCOMPARE(error.number(), ErrorNumber::InvalidFileFormat);
                    QVERIFY2(error.description().contains(QStringLiteral("ends")), qPrintable(error.description()));
                    results.append(QImage());
                }
            }
            QCOMPARE(results.at(0), results.at(1));
            const QImage &image = results.at(0);
            if (kept == 1.0) {
                QVERIFY(!image.isNull());
            }
            if (image.isNull()) {
                continue;
            }
            QCOMPARE(image.size(), size);
            for (int y = 0; y < size.height(); ++y) {
                for (int x = 0; x < size.width(); ++x) {
                    const QRgb pixel = image.pixel(x, y);
                    QVERIFY2(qAlpha(pixel) == 0 || pixel == reference.pixel(x, y),
                             qPrintable(QStringLiteral("%1 at %2,%3: %4, the file has %5")
                                            .arg(worker ? QStringLiteral("worker") : QStringLiteral("window"))
                                            .arg(x)
                                            .arg(y)
                                            .arg(pixel, 8, 16)
                                            .arg(reference.pixel(x, y), 8, 16)));
                }
            }
        }
    }

    // Bitmaps with colour masks in the longer headers (V3 with alpha as image editors write, V4,
    // V5) and after the 40-byte one show as ImageMagick reads them, in the window and in the
    // worker. ImageMagick widens a channel of n < 8 bits by shifting alone (4-bit 0xD: 0xD0, a
    // 1-bit alpha: 0x80), so a channel is compared in its own n bits. (It does not read
    // compression 6, alpha bit fields, which the reader's own suite checks against the pixels
    // written.)
    void maskedBitmapsAsImageMagickReadsThem_data()
    {
        QTest::addColumn<int>("headerSize");
        QTest::addColumn<int>("bits");
        QTest::addColumn<int>("compression");
        QTest::addColumn<QList<quint32>>("masks");
        const QList<quint32> argb32 = {0xFF0000, 0xFF00, 0xFF, 0xFF000000};
        QTest::newRow("V3, 32 bits with alpha") << 56 << 32 << 3 << argb32;
        QTest::newRow("V3, 16 bits 4-4-4-4") << 56 << 16 << 3 << QList<quint32>{0x0F00, 0x00F0, 0x000F, 0xF000};
        QTest::newRow("V4, 32 bits with alpha") << 108 << 32 << 3 << argb32;
        QTest::newRow("V4, 16 bits 5-6-5") << 108 << 16 << 3 << QList<quint32>{0xF800, 0x07E0, 0x001F, 0};
        QTest::newRow("V5, 32 bits with alpha") << 124 << 32 << 3 << argb32;
        QTest::newRow("V5, 16 bits 1-5-5-5") << 124 << 16 << 3 << QList<quint32>{0x7C00, 0x03E0, 0x001F, 0x8000};
        QTest::newRow("40 bytes, 16 bits 5-6-5") << 40 << 16 << 3 << QList<quint32>{0xF800, 0x07E0, 0x001F};
    }

    void maskedBitmapsAsImageMagickReadsThem()
    {
        QFETCH(int, headerSize);
        QFETCH(int, bits);
        QFETCH(int, compression);
        QFETCH(QList<quint32>, masks);
        const QSize size(37, 23);
        const QString path = write(QStringLiteral("masked.bmp"), maskedBitmapFile(headerSize, size, bits, compression, masks));
        const bool alpha = masks.value(3) != 0;
        const QImage reference = referencePixels(path, size, alpha);
        if (reference.isNull()) {
            QSKIP("ImageMagick's convert-im6.q16 is not installed");
        }
        for (const bool worker : {false, true}) {
            QImage image;
            try {
                image = worker ? DecodeWorker::decode({path, QSize(), 10000}) : ImageFiles::load(path);
            } catch (const RuntimeError &error) {
                QFAIL(qPrintable(QStringLiteral("%1: %2").arg(worker ? QStringLiteral("worker") : QStringLiteral("window"), error.description())));
            }
            QCOMPARE(image.size(), size);
            QCOMPARE(image.hasAlphaChannel(), alpha);
            image = image.convertToFormat(QImage::Format_ARGB32);
            for (int y = 0; y < size.height(); ++y) {
                for (int x = 0; x < size.width(); ++x) {
                    const QRgb pixel = image.pixel(x, y);
                    const QRgb expected = reference.pixel(x, y);
                    const auto same = [&masks](int channel, int a, int b) {
                        const int shift = 8 - std::min(8, std::popcount(masks.value(channel, 0xFF)));
                        return (a >> shift) == (b >> shift);
                    };
                    QVERIFY2(same(0, qRed(pixel), qRed(expected)) && same(1, qGreen(pixel), qGreen(expected)) && same(2, qBlue(pixel), qBlue(expected))
                                 && same(3, qAlpha(pixel), qAlpha(expected)),
                             qPrintable(QStringLiteral("%1 at %2,%3: %4, ImageMagick reads %5")
                                            .arg(worker ? QStringLiteral("worker") : QStringLiteral("window"))
                                            .arg(x)
                                            .arg(y)
                                            .arg(pixel, 8, 16)
                                            .arg(expected, 8, 16)));
                }
            }
        }
    }

    void hostileEpsCannotReachTheUsersFiles_data() { HostileEps::addAttackRows(); }

    void hostileEpsCannotReachTheUsersFiles()
    {
        QFETCH(int, attack);
        if (!HostileEps::canRun()) {
            QSKIP("needs the decoding worker and Ghostscript");
        }
        HostileEps::WorkersTemporaryFolder temporary;
        const QString victim = temporary.victim();
        const QString path = write(QStringLiteral("attack.eps"), HostileEps::file(HostileEps::Attack(attack), victim));

        MsgBoxRecorder boxes;
        MainWindow form;
        form.show();
        form.preview().PreView(path);
        const QImage shown = form.Lead1->isVisible() ? form.Lead1->image() : QImage();
        // and the workers' folders go with them
        QCOMPARE(temporary.end(), QStringList{QStringLiteral("victim")});

        QCOMPARE(HostileEps::damage(victim), QString());
        // the page shows, or the preview failed: never with the victim's text
        QVERIFY2(boxes.asked.isEmpty() != shown.isNull(), qPrintable(boxes.asked.value(0).text));
        if (!shown.isNull()) {
            QVERIFY(HostileEps::isBlank(shown));
        }
    }

    // What is no file, or no file there, is refused before any reader looks at it: a missing
    // one as missing, a folder or a pipe as no picture, the picture loader's way or the preview's.
    void refusedNames_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<bool>("picture");
        QTest::addColumn<int>("expected");
        QTest::newRow("missing") << QStringLiteral("missing.bmp") << false << int(ErrorNumber::FileNotFound);
        QTest::newRow("missing, picture") << QStringLiteral("missing.bmp") << true << int(ErrorNumber::FileNotFound);
        QTest::newRow("folder") << QStringLiteral("folder.bmp") << false << int(ErrorNumber::InvalidFileFormat);
        QTest::newRow("folder, picture") << QStringLiteral("folder.bmp") << true << int(ErrorNumber::InvalidPicture);
        QTest::newRow("pipe") << QStringLiteral("pipe.pcx") << false << int(ErrorNumber::InvalidFileFormat);
        QTest::newRow("pipe, picture") << QStringLiteral("pipe.pcx") << true << int(ErrorNumber::InvalidPicture);
    }
    void refusedNames()
    {
        QFETCH(QString, name);
        QFETCH(bool, picture);
        QFETCH(int, expected);
        const QString folder = m_tmp.path() + QStringLiteral("/folder.bmp");
        const QString pipe = m_tmp.path() + QStringLiteral("/pipe.pcx");
        if (!QFileInfo::exists(folder)) {
            QVERIFY(QDir().mkdir(folder));
            QCOMPARE(::mkfifo(QFile::encodeName(pipe).constData(), 0644), 0);
        }
        const QString path = m_tmp.path() + QLatin1Char('/') + name;
        QCOMPARE(errorOf([&] { picture ? ImageFiles::loadPicture(path) : ImageFiles::load(path); }), expected);
    }

    // A file the loader may not open fails with the reason, not as a damaged picture.
    void unreadableFileSaysWhy()
    {
        if (geteuid() == 0) {
            QSKIP("the superuser reads every file");
        }
        const QString path = write(QStringLiteral("locked.bmp"), written(sample(), "bmp"));
        QVERIFY(QFile::setPermissions(path, QFileDevice::Permissions()));
        QCOMPARE(errorOf([&] { ImageFiles::load(path); }), ErrorNumber::PermissionDenied);
    }

    void damagedFileInThePane()
    {
        MsgBoxRecorder boxes;
        MainWindow form;
        form.show();
        form.preview().PreView(write(QStringLiteral("bomb.png"), pngHeader(100000, 100000)));
        QCOMPARE(boxes.asked.size(), 1);
        QCOMPARE(boxes.asked.at(0).title, QStringLiteral("Problem occurred !"));
        QVERIFY(!form.Lead1->isVisible());
    }
};

QTEST_MAIN(TestBadImages)
#include "tst_badimages.moc"
