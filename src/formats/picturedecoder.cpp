#include "picturedecoder.h"

#include "bmpimage.h"
#include "gemimage.h"
#include "mspimage.h"
#include "runtimeerror.h"

#include <QBuffer>
#include <QImageReader>
#include <QTransform>

#include <algorithm>
#include <climits>
#include <tuple>
#include <utility>

namespace {
bool startsWith(QByteArrayView data, QByteArrayView prefix)
{
    return data.size() >= prefix.size() && data.first(prefix.size()) == prefix;
}

int word(QByteArrayView data, qsizetype at, bool bigEndian)
{
    const auto high = uint8_t(data[at + (bigEndian ? 0 : 1)]);
    const auto low = uint8_t(data[at + (bigEndian ? 1 : 0)]);
    return (high << 8) | low;
}

const char *qtFormat(PictureDecoder::Kind kind)
{
    using Kind = PictureDecoder::Kind;
    switch (kind) {
    case Kind::Bmp:
        return "bmp";
    case Kind::Jpeg:
        return "jpeg";
    case Kind::Gif:
        return "gif";
    case Kind::Png:
        return "png";
    case Kind::Tiff:
        return "tiff";
    case Kind::Icon:
        return "ico";
    case Kind::Cursor:
        return "cur";
    default:
        return nullptr;
    }
}

RuntimeError tooBig(const QSize &size, const QString &what)
{
    return RuntimeError::withDetail(ErrorNumber::OutOfMemory,
                                    QStringLiteral("the picture of %1 by %2 pixels %3").arg(size.width()).arg(size.height()).arg(what));
}

// A reader of exactly that format over the bytes: no other reader gets to look at them.
struct QtReader
{
    QByteArray bytes;
    QBuffer buffer;
    QImageReader reader;

    QtReader(QByteArrayView data, const char *format) : bytes(QByteArray::fromRawData(data.data(), data.size()))
    {
        buffer.setBuffer(&bytes);
        buffer.open(QIODevice::ReadOnly);
        reader.setDevice(&buffer);
        reader.setFormat(format);
        reader.setAutoDetectImageFormat(false);
        reader.setDecideFormatFromContent(false);
        reader.setAutoTransform(false); // the orientation is applied after reading (Turn, below)
    }
};

// How a picture is turned to be shown the right way up, as its file records it (the EXIF
// orientation of a JPEG, the orientation tag of a TIFF): mirrored left to right and flipped top
// to bottom as told, then turned a quarter clockwise when told.
struct Turn
{
    bool mirror = false;
    bool flip = false;
    bool quarter = false;

    explicit Turn(QImageIOHandler::Transformations transformation)
        : mirror(transformation & QImageIOHandler::TransformationMirror)
        , flip(transformation & QImageIOHandler::TransformationFlip)
        , quarter(transformation & QImageIOHandler::TransformationRotate90)
    {
    }

    bool isNone() const { return !mirror && !flip && !quarter; }
    QSize shown(const QSize &stored) const { return quarter ? stored.transposed() : stored; }

    // The part of the stored picture (of that size) that shows as the part `shown` of the
    // picture turned.
    QRect stored(const QRect &shown, const QSize &size) const
    {
        // (left, top, right, bottom) exclusive on the right and bottom
        int x0 = shown.left();
        int y0 = shown.top();
        int x1 = shown.left() + shown.width();
        int y1 = shown.top() + shown.height();
        if (quarter) {
            // a quarter clockwise: the shown column u is the stored row height - 1 - u, the
            // shown row v the stored column v
            const int u0 = x0;
            const int u1 = x1;
            x0 = y0;
            x1 = y1;
            y0 = size.height() - u1;
            y1 = size.height() - u0;
        }
        if (mirror) {
            std::tie(x0, x1) = std::pair(size.width() - x1, size.width() - x0);
        }
        if (flip) {
            std::tie(y0, y1) = std::pair(size.height() - y1, size.height() - y0);
        }
        return QRect(x0, y0, x1 - x0, y1 - y0);
    }

    QImage applied(QImage image) const
    {
        if (mirror || flip) {
            image = std::move(image).mirrored(mirror, flip); // in place
        }
        if (quarter) {
            image = image.transformed(QTransform().rotate(90));
        }
        return image;
    }
};

// Decodes through Qt's reader into memory filled beforehand: the pixels that the reader leaves
// alone are the same on every decode, turned the right way up. clip and scaled are those of the
// picture turned (invalid: none), mapped to the file's own orientation for the reader.
QImage readWithQt(QByteArrayView data, PictureDecoder::Kind kind, QRect clip, QSize scaled, qint64 maxDecodeBytes, int failure)
{
    QtReader qt(data, qtFormat(kind));
    QImageReader &reader = qt.reader;
    const QSize full = reader.size();
    const Turn turn(reader.transformation());
    if (clip.isValid()) {
        clip = turn.stored(clip, full);
    }
    if (scaled.isValid()) {
        scaled = turn.shown(scaled);
    }
    const QImage::Format format = reader.imageFormat();
    if (maxDecodeBytes > 0) {
        // the memory of the whole picture, which most readers decode before they clip or scale
        if (full.isValid()) {
            // a reader that tells no format before it reads takes 32 bits a pixel at most
            const qint64 bits = format != QImage::Format_Invalid ? QImage::toPixelFormat(format).bitsPerPixel() : 32;
            const QSize decoded = kind == PictureDecoder::Kind::Jpeg && (clip.isValid() || scaled.isValid()) ? QSize() : full;
            if (decoded.isValid() && qint64(decoded.width()) * decoded.height() * bits / 8 > maxDecodeBytes) {
                throw tooBig(full, QStringLiteral("needs more than %1 MB to decode").arg(maxDecodeBytes >> 20));
            }
        }
        reader.setAllocationLimit(int(std::min<qint64>((maxDecodeBytes >> 20) + 1, INT_MAX)));
    }
    QSize result = full;
    if (clip.isValid()) {
        reader.setClipRect(clip);
        result = clip.size();
    }
    if (scaled.isValid()) {
        reader.setScaledSize(scaled);
        result = scaled;
    }
    QImage image;
    if (result.isValid() && !result.isEmpty() && format != QImage::Format_Invalid) {
        image = QImage(result, format);
        if (!image.isNull()) {
            image.fill(0);
        }
    }
    if (!reader.read(&image) || image.isNull()) {
        throw RuntimeError::withDetail(failure, reader.errorString());
    }
    if (!turn.isNone()) {
        image = turn.applied(std::move(image));
        if (image.isNull()) {
            throw tooBig(turn.shown(result), QStringLiteral("cannot be turned"));
        }
    }
    return image;
}
} // namespace

PictureDecoder::Kind PictureDecoder::identify(QByteArrayView data, QStringView fileName)
{
    if (BmpImage::looksLike(data)) {
        return Kind::Bmp;
    }
    if (startsWith(data, "\xFF\xD8\xFF")) {
        return Kind::Jpeg;
    }
    if (startsWith(data, "GIF87a") || startsWith(data, "GIF89a")) {
        return Kind::Gif;
    }
    if (startsWith(data, QByteArrayView("\x89PNG\r\n\x1A\n", 8))) {
        return Kind::Png;
    }
    if (startsWith(data, QByteArrayView("II*\0", 4)) || startsWith(data, QByteArrayView("MM\0*", 4))) {
        return Kind::Tiff;
    }
    if (MspImage::looksLike(data)) {
        return Kind::Msp;
    }
    if (GemImage::looksLike(data)) {
        return Kind::Gem;
    }
    const bool icon = fileName.endsWith(u".ico", Qt::CaseInsensitive);
    const bool cursor = fileName.endsWith(u".cur", Qt::CaseInsensitive);
    if ((icon || cursor) && data.size() >= 6 && startsWith(data, QByteArrayView("\0\0", 2)) && (data[2] == 1 || data[2] == 2) && data[3] == 0) {
        return data[2] == 1 ? Kind::Icon : Kind::Cursor;
    }
    return Kind::Unknown;
}

const char *PictureDecoder::kindName(Kind kind)
{
    switch (kind) {
    case Kind::Msp:
        return "msp";
    case Kind::Gem:
        return "gem";
    case Kind::Unknown:
        return "unknown";
    default:
        return qtFormat(kind);
    }
}

QSize PictureDecoder::size(QByteArrayView data, Kind kind)
{
    switch (kind) {
    case Kind::Unknown:
        throw RuntimeError::withDetail(ErrorNumber::InvalidFileFormat, QStringLiteral("not a picture format shown here"));
    case Kind::Msp:
        if (data.size() < 8) {
            throw RuntimeError::withDetail(ErrorNumber::InvalidFileFormat, QStringLiteral("the file ends inside its header"));
        }
        return QSize(word(data, 4, false), word(data, 6, false));
    case Kind::Gem:
        if (data.size() < 16) {
            throw RuntimeError::withDetail(ErrorNumber::InvalidFileFormat, QStringLiteral("the file ends inside its header"));
        }
        return QSize(word(data, 12, true), word(data, 14, true));
    case Kind::Bmp:
        return BmpImage::readHeader(data).size();
    default: {
        QtReader qt(data, qtFormat(kind));
        const QSize size = qt.reader.size();
        if (!size.isValid() || size.isEmpty()) {
            throw RuntimeError::withDetail(ErrorNumber::InvalidFileFormat, qt.reader.errorString());
        }
        return Turn(qt.reader.transformation()).shown(size);
    }
    }
}

QSize PictureDecoder::resultSize(const QSize &fullSize, const Wanted &wanted, QRect *area)
{
    const QRect whole(QPoint(0, 0), fullSize);
    QRect part = wanted.area.isEmpty() ? whole : (wanted.area & whole);
    if (part.isEmpty()) {
        part = QRect(0, 0, 1, 1) & whole;
    }
    if (area) {
        *area = part;
    }
    QSize size = part.size();
    const QSize &fit = wanted.fit;
    if (fit.isValid() && !fit.isEmpty()) {
        if (wanted.exact && size.width() > fit.width() && size.height() > fit.height()) {
            size = fit;
        } else if (size.width() > fit.width() || size.height() > fit.height()) {
            size = size.scaled(fit, Qt::KeepAspectRatio).expandedTo(QSize(1, 1));
        }
    }
    return size;
}

PictureDecoder::Decoded PictureDecoder::decode(QByteArrayView data, Kind kind, const Wanted &wanted, int failure)
{
    Decoded decoded;
    decoded.fullSize = size(data, kind);
    const QSize result = resultSize(decoded.fullSize, wanted, &decoded.area);
    if (wanted.maxPixels > 0 && qint64(result.width()) * result.height() > wanted.maxPixels) {
        throw tooBig(result, QStringLiteral("is more than the %1 megapixels that can be held").arg(wanted.maxPixels / (1024 * 1024)));
    }
    const QRect whole(QPoint(0, 0), decoded.fullSize);
    QImage image;
    switch (kind) {
    case Kind::Unknown:
        break;
    case Kind::Msp:
        image = MspImage::decode(data);
        break;
    case Kind::Gem:
        image = GemImage::decode(data);
        break;
    case Kind::Bmp: {
        const BmpImage::Header header = BmpImage::readHeader(data);
        if (header.isRunLength()) {
            decoded.image = BmpImage::decodeRle(data, header, decoded.area, result);
            return decoded;
        }
        const qint64 bytes = header.width * header.height * (header.bitCount <= 8 ? 1 : 4);
        if (wanted.maxDecodeBytes > 0 && bytes > wanted.maxDecodeBytes) {
            throw tooBig(decoded.fullSize, QStringLiteral("needs more than %1 MB to decode").arg(wanted.maxDecodeBytes >> 20));
        }
        image = BmpImage::decodePixels(data, header);
        break;
    }
    case Kind::Jpeg:
        // the JPEG reader clips and scales while it decodes
        image = readWithQt(data,
                           kind,
                           decoded.area == whole ? QRect() : decoded.area,
                           result == decoded.area.size() ? QSize() : result,
                           wanted.maxDecodeBytes,
                           failure);
        break;
    default:
        image = readWithQt(data, kind, QRect(), QSize(), wanted.maxDecodeBytes, failure);
        break;
    }
    if (image.size() == decoded.fullSize && decoded.area != whole) {
        image = image.copy(decoded.area);
    }
    if (image.size() != result) {
        // far larger: first by sampling to twice the size, which keeps the format (smooth scaling
        // would convert the whole picture to 32 bits a pixel first)
        const QSize twice = result * 2;
        if (image.width() > 2 * twice.width() && image.height() > 2 * twice.height()) {
            image = image.scaled(twice, Qt::IgnoreAspectRatio, Qt::FastTransformation);
        }
        image = image.scaled(result, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
    }
    if (image.isNull()) {
        throw tooBig(result, QStringLiteral("cannot be held"));
    }
    decoded.image = image;
    return decoded;
}
