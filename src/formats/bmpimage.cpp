#include "bmpimage.h"

#include "runtimeerror.h"

#include <algorithm>
#include <cstdint>

namespace {
constexpr qint64 FileHeaderSize = 14;

quint32 dword(QByteArrayView data, qsizetype at)
{
    const auto *p = reinterpret_cast<const uint8_t *>(data.data() + at);
    return quint32(p[0]) | (quint32(p[1]) << 8) | (quint32(p[2]) << 16) | (quint32(p[3]) << 24);
}

quint16 word(QByteArrayView data, qsizetype at)
{
    const auto *p = reinterpret_cast<const uint8_t *>(data.data() + at);
    return quint16(p[0] | (p[1] << 8));
}

[[noreturn]] void invalid(const QString &reason)
{
    throw RuntimeError::withDetail(ErrorNumber::InvalidFileFormat, reason);
}

[[noreturn]] void endsEarly()
{
    invalid(QStringLiteral("the file ends before its pixel data is complete"));
}
} // namespace

bool BmpImage::looksLike(QByteArrayView data)
{
    return data.size() >= FileHeaderSize + 4 && data[0] == 'B' && data[1] == 'M';
}

BmpImage::Header BmpImage::readHeader(QByteArrayView data)
{
    if (!looksLike(data)) {
        invalid(QStringLiteral("not a bitmap"));
    }
    const qint64 infoSize = dword(data, FileHeaderSize);
    if (infoSize != 12 && (infoSize < 40 || infoSize > 1024)) {
        invalid(QStringLiteral("an unknown bitmap header of %1 bytes").arg(infoSize));
    }
    if (data.size() < FileHeaderSize + infoSize) {
        invalid(QStringLiteral("the file ends inside its header"));
    }
    Header header;
    qint64 signedHeight = 0;
    qint64 masks = 0;
    const qsizetype info = FileHeaderSize;
    if (infoSize == 12) {
        header.width = word(data, info + 4);
        signedHeight = word(data, info + 6);
        header.bitCount = word(data, info + 10);
        header.paletteEntrySize = 3;
    } else {
        header.width = qint32(dword(data, info + 4));
        signedHeight = qint32(dword(data, info + 8));
        header.bitCount = word(data, info + 14);
        header.compression = dword(data, info + 16);
        header.colours = int(std::min<quint32>(dword(data, info + 32), 0x10000));
        if (infoSize == 40 && header.compression == BitFields) {
            masks = 12;
        } else if (infoSize == 40 && header.compression == AlphaBitFields) {
            masks = 16;
        }
    }
    header.topDown = signedHeight < 0;
    header.height = signedHeight < 0 ? -signedHeight : signedHeight;
    if (header.width <= 0 || header.height <= 0) {
        invalid(QStringLiteral("a bitmap of %1 by %2 pixels").arg(header.width).arg(signedHeight));
    }
    if (header.width > MaxSide || header.height > MaxSide) {
        throw RuntimeError::withDetail(ErrorNumber::OutOfMemory, QStringLiteral("a bitmap of %1 by %2 pixels").arg(header.width).arg(header.height));
    }
    const int bits = header.bitCount;
    if (bits != 1 && bits != 4 && bits != 8 && bits != 16 && bits != 24 && bits != 32) {
        invalid(QStringLiteral("%1 bits a pixel").arg(bits));
    }
    switch (header.compression) {
    case Rgb:
        break;
    case Rle8:
    case Rle4:
        if (bits != (header.compression == Rle8 ? 8 : 4)) {
            invalid(QStringLiteral("run-length data of %1 bits a pixel").arg(bits));
        }
        break;
    case BitFields:
    case AlphaBitFields:
        if (bits != 16 && bits != 32) {
            invalid(QStringLiteral("colour masks for %1 bits a pixel").arg(bits));
        }
        break;
    default:
        invalid(QStringLiteral("compression %1 is not read here").arg(header.compression));
    }
    if (bits <= 8) {
        if (header.colours == 0) {
            header.colours = 1 << bits;
        }
        if (header.colours > 256) {
            invalid(QStringLiteral("a palette of %1 colours").arg(header.colours));
        }
    } else {
        header.colours = 0;
    }
    header.paletteOffset = FileHeaderSize + infoSize + masks;
    const qint64 paletteEnd = header.paletteOffset + qint64(header.colours) * header.paletteEntrySize;
    if (data.size() < paletteEnd) {
        invalid(QStringLiteral("the file ends inside its palette"));
    }
    const qint64 offset = dword(data, 10);
    header.pixelOffset = std::max(offset, paletteEnd);
    if (!header.isRunLength() && data.size() - header.pixelOffset < header.pixelBytes()) {
        invalid(QStringLiteral("the file ends before its pixel data is complete (%1 of %2 bytes)")
                    .arg(std::max<qint64>(0, data.size() - header.pixelOffset))
                    .arg(header.pixelBytes()));
    }
    return header;
}

QImage BmpImage::decodeRle(QByteArrayView data, const Header &header, const QRect &area, const QSize &size)
{
    if (!header.isRunLength()) {
        invalid(QStringLiteral("no run-length data"));
    }
    const QRect part = area & QRect(0, 0, int(header.width), int(header.height));
    if (part.isEmpty() || size.isEmpty()) {
        invalid(QStringLiteral("nothing of the picture is wanted"));
    }
    QImage image;
    try {
        image = QImage(size, QImage::Format_ARGB32);
    } catch (const std::bad_alloc &) {
    }
    if (image.isNull()) {
        throw RuntimeError::withDetail(ErrorNumber::OutOfMemory, QStringLiteral("%1 by %2 pixels").arg(size.width()).arg(size.height()));
    }
    image.fill(0); // transparent: nothing written yet

    QRgb palette[256];
    for (int i = 0; i < 256; ++i) {
        palette[i] = qRgb(0, 0, 0);
    }
    for (int i = 0; i < header.colours; ++i) {
        const auto *entry = reinterpret_cast<const uint8_t *>(data.data() + header.paletteOffset + qsizetype(i) * header.paletteEntrySize);
        palette[i] = qRgb(entry[2], entry[1], entry[0]);
    }

    const qint64 outWidth = size.width();
    const qint64 outHeight = size.height();
    const qint64 left = part.left();
    const qint64 right = part.left() + part.width(); // exclusive
    // the source rows and columns of the part, mapped to those of the result
    const auto outColumn = [&](qint64 x) { return int((x - left) * outWidth / part.width()); };
    const auto outRow = [&](qint64 y) { return int((y - part.top()) * outHeight / part.height()); };

    qint64 row = 0; // in the order the file stores them
    qint64 x = 0;
    QRgb *line = nullptr;
    const auto startRow = [&] {
        line = nullptr;
        if (row >= header.height) {
            return;
        }
        const qint64 y = header.topDown ? row : header.height - 1 - row;
        if (y >= part.top() && y <= part.bottom()) {
            line = reinterpret_cast<QRgb *>(image.scanLine(outRow(y)));
        }
    };
    // count pixels from x on, the colour of the i-th given by colourAt(i)
    const auto put = [&](qint64 count, const auto &colourAt) {
        const qint64 from = std::max(x, left);
        const qint64 to = std::min({x + count, right, header.width});
        if (line) {
            for (qint64 px = from; px < to; ++px) {
                line[outColumn(px)] = colourAt(px - x);
            }
        }
        x = std::min(x + count, header.width);
    };

    const bool four = header.compression == Rle4;
    const qint64 end = data.size();
    qint64 at = header.pixelOffset;
    startRow();
    for (;;) {
        if (row >= header.height) {
            break; // anything after the last row is ignored
        }
        if (end - at < 2) {
            if (row == header.height - 1 && x >= header.width) {
                break; // the last row is complete: only the end codes are missing
            }
            endsEarly();
        }
        const int count = uint8_t(data[at]);
        const int value = uint8_t(data[at + 1]);
        at += 2;
        if (count > 0) {
            if (four) {
                const QRgb colours[2] = {palette[value >> 4], palette[value & 0x0F]};
                put(count, [&](qint64 i) { return colours[i & 1]; });
            } else {
                const QRgb colour = palette[value];
                put(count, [&](qint64) { return colour; });
            }
            continue;
        }
        if (value == 0) { // end of line
            ++row;
            x = 0;
            startRow();
        } else if (value == 1) { // end of bitmap
            break;
        } else if (value == 2) { // delta
            if (end - at < 2) {
                endsEarly();
            }
            x = std::min(x + uint8_t(data[at]), header.width);
            const int down = uint8_t(data[at + 1]);
            at += 2;
            if (down > 0) {
                row += down;
                startRow();
            }
        } else { // that many pixels as they are
            const qint64 bytes = four ? (value + 1) / 2 : value;
            if (end - at < bytes) {
                endsEarly();
            }
            const auto *literal = reinterpret_cast<const uint8_t *>(data.data() + at);
            if (four) {
                put(value, [&](qint64 i) { return palette[(i & 1) ? literal[i / 2] & 0x0F : literal[i / 2] >> 4]; });
            } else {
                put(value, [&](qint64 i) { return palette[literal[i]]; });
            }
            at += bytes + (bytes & 1);
        }
    }
    return image;
}
