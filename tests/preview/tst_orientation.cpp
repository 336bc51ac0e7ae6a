// Photographs whose EXIF orientation says how they are to be turned show the right way up: in the
// window's process, in the decoding workers (the list's small pictures), whole, fitted, and in
// parts, with the sizes of the picture turned; TIFFs with their orientation tag too.
#include "formats/runtimeerror.h"
#include "platform/decodeworker.h"
#include "platform/imagefiles.h"
#include "support/formtesting.h"

#include <QBuffer>
#include <QImageWriter>
#include <QPainter>
#include <QTemporaryDir>
#include <QTest>

namespace {
const QSize Shown(128, 80);

// The picture as it is to be seen: four quarters of colours far apart, red at the top left.
QImage shownPicture()
{
    QImage image(Shown, QImage::Format_RGB32);
    QPainter painter(&image);
    const int w = Shown.width() / 2;
    const int h = Shown.height() / 2;
    painter.fillRect(0, 0, w, h, QColor(230, 30, 30));
    painter.fillRect(w, 0, w, h, QColor(30, 210, 30));
    painter.fillRect(0, h, w, h, QColor(30, 30, 230));
    painter.fillRect(w, h, w, h, QColor(240, 230, 20));
    return image;
}

// Where the stored pixel (x, y) of a picture stored at width by height shows, by the meaning of
// the EXIF orientation tag: the side of the shown picture where the stored row 0 and column 0
// lie (1: top, left; 2: top, right; 3: bottom, right; 4: bottom, left; 5: left, top; 6: right,
// top; 7: right, bottom; 8: left, bottom).
QPoint shownAt(int orientation, int x, int y, int width, int height)
{
    switch (orientation) {
    case 2:
        return {width - 1 - x, y};
    case 3:
        return {width - 1 - x, height - 1 - y};
    case 4:
        return {x, height - 1 - y};
    case 5:
        return {y, x};
    case 6:
        return {height - 1 - y, x};
    case 7:
        return {height - 1 - y, width - 1 - x};
    case 8:
        return {y, width - 1 - x};
    default:
        return {x, y};
    }
}

QByteArray bigEndian(quint32 value, int size)
{
    QByteArray bytes;
    for (int i = size - 1; i >= 0; --i) {
        bytes.append(char((value >> (8 * i)) & 0xFF));
    }
    return bytes;
}

// An APP1 segment of EXIF data holding the orientation tag alone.
QByteArray exifSegment(int orientation)
{
    QByteArray tiff("MM\0\x2A", 4);
    tiff += bigEndian(8, 4); // the first directory
    tiff += bigEndian(1, 2); // one entry
    tiff += bigEndian(0x0112, 2) + bigEndian(3, 2) + bigEndian(1, 4) + bigEndian(quint32(orientation), 2) + bigEndian(0, 2);
    tiff += bigEndian(0, 4); // no next directory
    const QByteArray payload = QByteArray("Exif\0\0", 6) + tiff;
    return QByteArray("\xFF\xE1") + bigEndian(quint32(payload.size() + 2), 2) + payload;
}

// The turn that Qt's writers record for the EXIF orientation.
QImageIOHandler::Transformations transformation(int orientation)
{
    static const QImageIOHandler::Transformations turns[] = {QImageIOHandler::TransformationNone,
                                                             QImageIOHandler::TransformationMirror,
                                                             QImageIOHandler::TransformationRotate180,
                                                             QImageIOHandler::TransformationFlip,
                                                             QImageIOHandler::TransformationFlipAndRotate90,
                                                             QImageIOHandler::TransformationRotate90,
                                                             QImageIOHandler::TransformationMirrorAndRotate90,
                                                             QImageIOHandler::TransformationRotate270};
    return turns[orientation - 1];
}

// A JPEG (or with tiff, a TIFF with its orientation tag) storing the shown picture so that the
// orientation turns it back.
QByteArray orientedFile(int orientation, bool tiff = false)
{
    const QImage shown = shownPicture();
    const bool across = orientation >= 5;
    const QSize storedSize = across ? Shown.transposed() : Shown;
    QImage stored(storedSize, QImage::Format_RGB32);
    for (int y = 0; y < storedSize.height(); ++y) {
        for (int x = 0; x < storedSize.width(); ++x) {
            stored.setPixel(x, y, shown.pixel(shownAt(orientation, x, y, storedSize.width(), storedSize.height())));
        }
    }
    QByteArray jpeg;
    QBuffer buffer(&jpeg);
    buffer.open(QIODevice::WriteOnly);
    QImageWriter writer(&buffer, tiff ? "tiff" : "jpeg");
    if (tiff) {
        writer.setTransformation(transformation(orientation));
        return writer.write(stored) ? jpeg : QByteArray();
    }
    writer.setQuality(95);
    if (!writer.write(stored)) {
        return QByteArray();
    }
    return jpeg.left(2) + exifSegment(orientation) + jpeg.mid(2); // after the start of image
}

// Whether the image shows the part `area` of the shown picture: compared at the centres of a
// grid of 4 by 4 cells, which lie away from the quarters' edges.
QString mismatch(const QImage &image, const QRect &area)
{
    const QImage shown = shownPicture();
    for (int row = 0; row < 4; ++row) {
        for (int column = 0; column < 4; ++column) {
            const double fx = (column + 0.5) / 4;
            const double fy = (row + 0.5) / 4;
            const QRgb got = image.pixel(int(fx * image.width()), int(fy * image.height()));
            const QRgb want = shown.pixel(int(area.left() + fx * area.width()), int(area.top() + fy * area.height()));
            const auto near = [](int a, int b) { return std::abs(a - b) <= 48; };
            if (!near(qRed(got), qRed(want)) || !near(qGreen(got), qGreen(want)) || !near(qBlue(got), qBlue(want))) {
                return QStringLiteral("cell %1,%2: %3, not %4").arg(column).arg(row).arg(got, 8, 16).arg(want, 8, 16);
            }
        }
    }
    return QString();
}
} // namespace

class TestOrientation : public QObject
{
    Q_OBJECT

    QTemporaryDir m_tmp;

    QString file(int orientation, bool tiff)
    {
        const QString path = m_tmp.filePath(QStringLiteral("turned%1.%2").arg(orientation).arg(tiff ? QStringLiteral("tif") : QStringLiteral("jpg")));
        if (!QFile::exists(path)) {
            writeTestFile(path, orientedFile(orientation, tiff));
        }
        return path;
    }

private Q_SLOTS:
    void orientations_data()
    {
        QTest::addColumn<int>("orientation");
        QTest::addColumn<QString>("way");
        for (int orientation = 1; orientation <= 8; ++orientation) {
            for (const char *way : {"window", "window fitted", "thumbnail", "worker part", "worker part scaled", "worker whole fitted", "tiff"}) {
                QTest::addRow("%d, %s", orientation, way) << orientation << QString::fromLatin1(way);
            }
        }
    }

    void orientations()
    {
        QFETCH(int, orientation);
        QFETCH(QString, way);
        const QString path = file(orientation, way == QLatin1String("tiff"));
        QImage image;
        QSize fullSize = Shown;
        QRect area(QPoint(0, 0), Shown);
        QSize size = Shown;
        try {
            if (way == QLatin1String("window") || way == QLatin1String("tiff")) {
                const ImageFiles::Picture picture = ImageFiles::loadShown(path);
                image = picture.image;
                fullSize = picture.fullSize;
                QCOMPARE(picture.area, area);
            } else if (way == QLatin1String("window fitted")) {
                // decoded at the fitted size by the JPEG reader itself
                ImageFiles::Showing showing;
                showing.fitTo = QSize(64, 40);
                const ImageFiles::Picture picture = ImageFiles::loadShown(path, showing);
                image = picture.image;
                fullSize = picture.fullSize;
                size = QSize(64, 40);
            } else if (way == QLatin1String("thumbnail")) {
                image = DecodeWorker::decode({path, QSize(32, 32), 10000});
                size = QSize(32, 20);
            } else {
                DecodeWorker::Request request{path, QSize(), 10000};
                if (way == QLatin1String("worker part")) {
                    area = QRect(64, 0, 64, 40); // the top right quarter and nothing else
                    size = area.size();
                } else if (way == QLatin1String("worker part scaled")) {
                    area = QRect(16, 30, 112, 40); // across the four quarters
                    request.maxSize = QSize(56, 20);
                    size = request.maxSize;
                } else {
                    request.maxSize = QSize(64, 64);
                    size = QSize(64, 40);
                }
                if (area.size() != Shown) {
                    request.area = area;
                }
                const DecodeWorker::Decoded decoded = DecodeWorker::decodePart(request);
                image = decoded.image;
                fullSize = decoded.fullSize;
                QCOMPARE(decoded.area, area);
            }
        } catch (const RuntimeError &error) {
            QFAIL(qPrintable(error.description()));
        }
        QCOMPARE(fullSize, Shown);
        QCOMPARE(image.size(), size);
        const QString wrong = mismatch(image, area);
        QVERIFY2(wrong.isEmpty(), qPrintable(wrong));
    }
};

QTEST_MAIN(TestOrientation)
#include "tst_orientation.moc"
