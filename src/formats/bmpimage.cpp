#include "bmpimage.h"

#include "runtimeerror.h"

#include <QList>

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
        const bool fields = header.compression == BitFields || header.compression == AlphaBitFields;
        // the Windows headers that carry masks; OS/2's 64-byte header has other fields there
        const bool masksInside = infoSize == 52 || infoSize == 56 || infoSize >= 108;
        if (fields && !masksInside) {
            // the masks follow the header
            masks = header.compression == BitFields ? 12 : 16;
            if (data.size() < FileHeaderSize + infoSize + masks) {
                invalid(QStringLiteral("the file ends inside its colour masks"));
            }
            for (int i = 0; i < masks / 4; ++i) {
                header.masks[i] = dword(data, info + infoSize + 4 * i);
            }
        } else if (fields) {
            for (int i = 0; i < 3; ++i) {
                header.masks[i] = dword(data, info + 40 + 4 * i);
            }
        }
        if (masksInside && infoSize >= 56 && (header.compression == Rgb || fields)) {
            header.masks[3] = dword(data, info + 52);
        }
    }
    if (header.compression == Rgb && header.bitCount == 16) {
        header.masks[0] = 0x7C00;
        header.masks[1] = 0x03E0;
        header.masks[2] = 0x001F;
    } else if (header.compression == Rgb && header.bitCount == 32) {
        header.masks[0] = 0xFF0000;
        header.masks[1] = 0xFF00;
        header.masks[2] = 0xFF;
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
    if (bits != 16 && bits != 32) {
        std::fill(std::begin(header.masks), std::end(header.masks), 0);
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

namespace {
// A channel of a masked pixel, scaled to 8 bits and rounded.
struct Channel
{
    quint32 mask = 0;
    int shift = 0;
    quint64 maximum = 0; // the channel's largest value

    explicit Channel(quint32 bits) : mask(bits)
    {
        if (mask != 0) {
            while (!((mask >> shift) & 1)) {
                ++shift;
            }
            maximum = mask >> shift;
        }
    }

    int operator()(quint32 pixel) const { return maximum == 0 ? 0 : int((quint64((pixel & mask) >> shift) * 255 + maximum / 2) / maximum); }
};

QImage allocated(const QSize &size, QImage::Format format)
{
    QImage image;
    try {
        image = QImage(size, format);
    } catch (const std::bad_alloc &) {
    }
    if (image.isNull()) {
        throw RuntimeError::withDetail(ErrorNumber::OutOfMemory, QStringLiteral("%1 by %2 pixels").arg(size.width()).arg(size.height()));
    }
    return image;
}
} // namespace

QImage BmpImage::decodePixels(QByteArrayView data, const Header &header)
{
    if (header.isRunLength()) {
        invalid(QStringLiteral("run-length data"));
    }
    const int bits = header.bitCount;
    const qint64 stride = header.rowBytes();
    if (data.size() - header.pixelOffset < header.pixelBytes()) {
        endsEarly();
    }
    const auto *pixels = reinterpret_cast<const uint8_t *>(data.data() + header.pixelOffset);
    const auto rowAt = [&](qint64 y) { return pixels + (header.topDown ? y : header.height - 1 - y) * stride; };
    const int width = int(header.width);
    const int height = int(header.height);

    if (bits <= 8) {
        QImage image = allocated(header.size(), QImage::Format_Indexed8);
        QList<QRgb> table(1 << bits, qRgb(0, 0, 0));
        for (int i = 0; i < std::min(header.colours, int(table.size())); ++i) {
            const auto *entry = reinterpret_cast<const uint8_t *>(data.data() + header.paletteOffset + qsizetype(i) * header.paletteEntrySize);
            table[i] = qRgb(entry[2], entry[1], entry[0]);
        }
        image.setColorTable(table);
        const int perByte = 8 / bits;
        const int valueMask = (1 << bits) - 1;
        for (int y = 0; y < height; ++y) {
            const uint8_t *in = rowAt(y);
            uchar *out = image.scanLine(y);
            for (int x = 0; x < width; ++x) {
                const int shift = 8 - bits * (x % perByte + 1);
                out[x] = uchar((in[x / perByte] >> shift) & valueMask);
            }
        }
        return image;
    }

    if (bits == 24) {
        QImage image = allocated(header.size(), QImage::Format_RGB32);
        for (int y = 0; y < height; ++y) {
            const uint8_t *in = rowAt(y);
            auto *out = reinterpret_cast<QRgb *>(image.scanLine(y));
            for (int x = 0; x < width; ++x) {
                out[x] = qRgb(in[3 * x + 2], in[3 * x + 1], in[3 * x]);
            }
        }
        return image;
    }

    const Channel red(header.masks[0]);
    const Channel green(header.masks[1]);
    const Channel blue(header.masks[2]);
    const Channel alpha(header.masks[3]);
    const int bytes = bits / 8;
    const auto pixelAt = [bytes](const uint8_t *in, int x) {
        const uint8_t *p = in + qsizetype(x) * bytes;
        return bytes == 2 ? quint32(p[0] | (p[1] << 8)) : quint32(p[0]) | (quint32(p[1]) << 8) | (quint32(p[2]) << 16) | (quint32(p[3]) << 24);
    };
    bool anyAlpha = false;
    if (alpha.mask != 0) {
        for (int y = 0; y < height && !anyAlpha; ++y) {
            const uint8_t *in = rowAt(y);
            for (int x = 0; x < width; ++x) {
                if (pixelAt(in, x) & alpha.mask) {
                    anyAlpha = true;
                    break;
                }
            }
        }
    }
    // pixels with alpha are not premultiplied in the file, nor in Format_ARGB32
    QImage image = allocated(header.size(), anyAlpha ? QImage::Format_ARGB32 : QImage::Format_RGB32);
    for (int y = 0; y < height; ++y) {
        const uint8_t *in = rowAt(y);
        auto *out = reinterpret_cast<QRgb *>(image.scanLine(y));
        for (int x = 0; x < width; ++x) {
            const quint32 pixel = pixelAt(in, x);
            out[x] = qRgba(red(pixel), green(pixel), blue(pixel), anyAlpha ? alpha(pixel) : 255);
        }
    }
    return image;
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
    QImage image = allocated(size, QImage::Format_ARGB32);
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
