#include "formats/mspimage.h"

#include "formats/runtimeerror.h"

#include <cstring>

namespace {

constexpr qsizetype HeaderSize = 32;
constexpr int ChecksumWord = 12;

enum class Version
{
    None,
    One,
    Two,
};

quint16 wordAt(QByteArrayView data, qsizetype offset)
{
    return quint16(uint8_t(data[offset]) | (uint8_t(data[offset + 1]) << 8));
}

Version versionOf(QByteArrayView data)
{
    if (data.size() < HeaderSize) {
        return Version::None;
    }
    const QByteArrayView key = data.first(4);
    if (key == QByteArrayView("DanM")) {
        return Version::One;
    }
    if (key == QByteArrayView("LinS")) {
        return Version::Two;
    }
    return Version::None;
}

[[noreturn]] void invalid(const QString &reason)
{
    throw RuntimeError::withDetail(ErrorNumber::InvalidFileFormat, reason);
}

// Expands one version 2 row (its encoded bytes) into out (the row's bytes, already white).
void expandRow(QByteArrayView encoded, uchar *out, qsizetype rowBytes, int row)
{
    qsizetype in = 0;
    qsizetype pos = 0;
    while (in < encoded.size()) {
        const uint8_t type = uint8_t(encoded[in++]);
        if (type == 0) {
            if (encoded.size() - in < 2) {
                invalid(QStringLiteral("row %1: repeat run cut short").arg(row));
            }
            const qsizetype count = uint8_t(encoded[in]);
            const uchar value = uchar(encoded[in + 1]);
            in += 2;
            if (count > rowBytes - pos) {
                invalid(QStringLiteral("row %1: run past the end of the row").arg(row));
            }
            std::memset(out + pos, value, size_t(count));
            pos += count;
        } else {
            const qsizetype count = type;
            if (count > encoded.size() - in) {
                invalid(QStringLiteral("row %1: literal run cut short").arg(row));
            }
            if (count > rowBytes - pos) {
                invalid(QStringLiteral("row %1: run past the end of the row").arg(row));
            }
            std::memcpy(out + pos, encoded.data() + in, size_t(count));
            in += count;
            pos += count;
        }
    }
}

} // namespace

namespace MspImage {

bool looksLike(QByteArrayView data)
{
    return versionOf(data) != Version::None;
}

bool checksumMatches(QByteArrayView data)
{
    if (data.size() < HeaderSize) {
        return false;
    }
    quint16 sum = 0;
    for (int i = 0; i < ChecksumWord; ++i) {
        sum ^= wordAt(data, 2 * i);
    }
    return sum == wordAt(data, 2 * ChecksumWord);
}

QImage decode(QByteArrayView data)
{
    const Version version = versionOf(data);
    if (version == Version::None) {
        invalid(data.size() < HeaderSize ? QStringLiteral("shorter than an MSP header") : QStringLiteral("no MSP key"));
    }
    const int width = wordAt(data, 4);
    const int height = wordAt(data, 6);
    if (width == 0 || height == 0) {
        invalid(QStringLiteral("empty picture (%1 x %2)").arg(width).arg(height));
    }
    if (width > MaxSide || height > MaxSide || qint64(width) * height > MaxPixels) {
        throw RuntimeError::withDetail(ErrorNumber::OutOfMemory, QStringLiteral("picture of %1 x %2 pixels").arg(width).arg(height));
    }
    const qsizetype rowBytes = (qsizetype(width) + 7) / 8;

    // check what can be checked before allocating
    qsizetype rowsStart = HeaderSize;
    if (version == Version::One) {
        if ((data.size() - HeaderSize) / rowBytes < height) {
            invalid(QStringLiteral("picture data ends before row %1 of %2").arg((data.size() - HeaderSize) / rowBytes).arg(height));
        }
    } else {
        rowsStart += 2 * qsizetype(height);
        if (data.size() < rowsStart) {
            invalid(QStringLiteral("row map ends before row %1 of %2").arg((data.size() - HeaderSize) / 2).arg(height));
        }
    }

    QImage image(width, height, QImage::Format_Mono);
    if (image.isNull()) {
        throw RuntimeError::withDetail(ErrorNumber::OutOfMemory, QStringLiteral("picture of %1 x %2 pixels").arg(width).arg(height));
    }
    image.setColorTable({qRgb(0, 0, 0), qRgb(255, 255, 255)});

    if (version == Version::One) {
        for (int y = 0; y < height; ++y) {
            std::memcpy(image.scanLine(y), data.data() + HeaderSize + y * rowBytes, size_t(rowBytes));
        }
        return image;
    }

    qsizetype offset = rowsStart;
    for (int y = 0; y < height; ++y) {
        const qsizetype length = wordAt(data, HeaderSize + 2 * qsizetype(y));
        if (length > data.size() - offset) {
            invalid(QStringLiteral("row %1 of %2 lies past the end of the file").arg(y).arg(height));
        }
        uchar *line = image.scanLine(y);
        std::memset(line, 0xff, size_t(rowBytes));
        expandRow(data.sliced(offset, length), line, rowBytes, y);
        offset += length;
    }
    return image;
}

} // namespace MspImage
