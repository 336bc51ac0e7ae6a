/*
 * Reads one icon image from memory, either just its size and depth or the whole picture as ARGB32.
 * Both entry points look for the PNG signature first and treat anything else as a DIB. For a DIB,
 * parseDib() checks the header and works out where the colour table, the pixels and the mask lie,
 * and decodeDib() then reads at those offsets without checking again. A Dib must therefore only be
 * used with the data it was parsed from. For a PNG, Qt does the decoding once the announced size
 * has been accepted.
 */
#include "icondib.h"

#include <QtEndian>

#include <algorithm>
#include <bit>

namespace IconImage {

namespace {

constexpr char PngSignature[] = "\x89PNG\r\n\x1a\n";
// Given apart from the array because the literal also has a terminating zero byte, which is not
// part of the signature.
constexpr qint64 PngSignatureSize = 8;

constexpr quint32 BiRgb = 0;
constexpr quint32 BiBitfields = 3;

// Not bounds-checked: the caller makes sure that two bytes at offset lie within data. The same
// holds for u32() and its four bytes.
quint16 u16(QByteArrayView data, qint64 offset)
{
    return qFromLittleEndian<quint16>(data.data() + offset);
}

quint32 u32(QByteArrayView data, qint64 offset)
{
    return qFromLittleEndian<quint32>(data.data() + offset);
}

// One colour channel of a BI_BITFIELDS pixel.
struct Field
{
    quint32 mask = 0;
    int shift = 0;
    quint32 max = 0; // the channel's largest value, mask >> shift; 0 for an empty mask

    // The members are initialised in the order of their declaration, so max can use shift. The
    // test for 0 matters: countr_zero(0) is 32, and shifting a 32-bit value by 32 is undefined. A
    // mask of 0x7c00 gives shift 10 and max 31.
    explicit Field(quint32 m = 0) : mask(m), shift(m ? std::countr_zero(m) : 0), max(m >> shift) { }

    int operator()(quint32 pixel) const
    {
        if (!max) {
            return 0;
        }
        // Scales 0..max to 0..255, rounded to nearest: 16 of 31 gives (4080 + 15) / 31 = 132. The
        // product needs 64 bits because a wide mask times 255 overflows 32.
        return int((quint64((pixel & mask) >> shift) * 255 + max / 2) / max);
    }
};

// Where the parts of a DIB are; every offset and length has been checked against the data.
struct Dib
{
    int width = 0;
    int height = 0;
    int bitCount = 0;
    quint32 compression = BiRgb;
    Field red, green, blue, alpha;
    qint64 paletteOffset = 0;
    int paletteCount = 0; // entries used for indices; 0 above 8 bits
    qint64 xorOffset = 0;
    qint64 xorStride = 0;
    qint64 andOffset = 0;
    qint64 andStride = 0;
    bool hasMask = false;
};

// Returns nothing as soon as a header field is out of range or a needed part runs past the data;
// only a missing AND mask is tolerated.
std::optional<Dib> parseDib(QByteArrayView data)
{
    constexpr qint64 InfoHeaderSize = 40;
    constexpr qint64 LargestHeaderSize = 124; // BITMAPV5HEADER
    const qint64 size = data.size();
    if (size < InfoHeaderSize) {
        return std::nullopt;
    }
    const qint64 headerSize = u32(data, 0);
    if (headerSize < InfoHeaderSize || headerSize > LargestHeaderSize || headerSize > size) {
        return std::nullopt;
    }
    Dib dib;
    const qint32 width = qint32(u32(data, 4));
    const qint32 doubledHeight = qint32(u32(data, 8));
    dib.bitCount = u16(data, 14);
    dib.compression = u32(data, 16);
    const quint32 coloursUsed = u32(data, 32);
    // A negative height is refused here too, so top-down bitmaps are not read. An odd height is
    // rounded down when halved: 65 gives 32 rows.
    if (width < 1 || width > MaxSide || doubledHeight < 2 || doubledHeight / 2 > MaxSide) {
        return std::nullopt;
    }
    dib.width = width;
    dib.height = doubledHeight / 2;
    switch (dib.bitCount) {
    case 1:
    case 4:
    case 8:
    case 24:
        if (dib.compression != BiRgb) {
            return std::nullopt;
        }
        break;
    case 16:
    case 32:
        if (dib.compression != BiRgb && dib.compression != BiBitfields) {
            return std::nullopt;
        }
        break;
    default:
        return std::nullopt;
    }

    // From here on position is the end of what has been accounted for, and stays at or below size.
    qint64 position = headerSize;
    if (dib.compression == BiBitfields) {
        constexpr qint64 V2HeaderSize = 52; // the three colour masks inside the header
        constexpr qint64 V3HeaderSize = 56; // and the alpha mask
        qint64 masks = InfoHeaderSize;
        if (headerSize < V2HeaderSize) {
            // a plain BITMAPINFOHEADER: the masks follow it
            masks = headerSize;
            position += 12;
            if (position > size) {
                return std::nullopt;
            }
        }
        // With a 40-byte header the masks are read at 40 and position has moved to 52; from 52
        // bytes on they are fields of the header itself, also at 40.
        dib.red = Field(u32(data, masks));
        dib.green = Field(u32(data, masks + 4));
        dib.blue = Field(u32(data, masks + 8));
        // Without this field alpha keeps its empty mask and yields 0 for every pixel, which makes
        // decodeDib() fall back to the AND mask.
        if (headerSize >= V3HeaderSize) {
            dib.alpha = Field(u32(data, 52));
        }
    } else if (dib.bitCount == 16) {
        dib.red = Field(0x7c00);
        dib.green = Field(0x03e0);
        dib.blue = Field(0x001f);
    } else if (dib.bitCount == 32) {
        dib.red = Field(0x00ff0000);
        dib.green = Field(0x0000ff00);
        dib.blue = Field(0x000000ff);
        dib.alpha = Field(0xff000000);
    }

    // Below 9 bits the table has 2^bitCount entries unless biClrUsed says fewer; above, biClrUsed
    // entries of an optional table come before the pixels and are skipped.
    qint64 tableEntries = coloursUsed;
    if (dib.bitCount <= 8) {
        const qint64 full = qint64(1) << dib.bitCount;
        tableEntries = (coloursUsed == 0 || coloursUsed > full) ? full : coloursUsed;
        dib.paletteCount = int(tableEntries);
    }
    dib.paletteOffset = position;
    // At 8 bits, biClrUsed of 16 gives 16 entries, while 0 or 300 gives 256. Above 8 bits the
    // count is taken as stored, so this test is its only limit.
    if (tableEntries > (size - position) / 4) {
        return std::nullopt;
    }
    dib.xorOffset = position + tableEntries * 4;
    // Rounds the row up to whole 32-bit units: 33 pixels at 24 bits are 792 bits, (792 + 31) / 32
    // = 25 units, 100 bytes.
    dib.xorStride = (qint64(dib.width) * dib.bitCount + 31) / 32 * 4;
    if (dib.xorStride * dib.height > size - dib.xorOffset) {
        return std::nullopt;
    }
    dib.andOffset = dib.xorOffset + dib.xorStride * dib.height;
    dib.andStride = (qint64(dib.width) + 31) / 32 * 4;
    // The XOR bitmap is known to fit, so andOffset is not beyond size and the difference can't be
    // negative.
    dib.hasMask = dib.andStride * dib.height <= size - dib.andOffset;
    return dib;
}

// Writes the colours in a first pass and settles transparency in a second, because whether the
// alpha channel counts is known only after the last pixel.
QImage decodeDib(QByteArrayView data, const Dib &dib)
{
    QImage image(dib.width, dib.height, QImage::Format_ARGB32);
    if (image.isNull()) {
        return QImage();
    }
    const auto *bytes = reinterpret_cast<const uchar *>(data.data());
    QRgb palette[256];
    // All 256 entries are filled so that an index beyond a short colour table gives opaque black
    // instead of an uninitialised value.
    std::fill(std::begin(palette), std::end(palette), qRgb(0, 0, 0));
    for (int i = 0; i < dib.paletteCount; ++i) {
        const uchar *entry = bytes + dib.paletteOffset + 4 * i;
        // Entries are stored blue, green, red and a fourth byte that is ignored; qRgb() makes the
        // colour opaque.
        palette[i] = qRgb(entry[2], entry[1], entry[0]);
    }
    const bool plainBgra = dib.bitCount == 32 && dib.compression == BiRgb;
    // The OR of all alpha values; it stays 0 only if every one of them is 0.
    quint32 alphaSeen = 0;

    for (int row = 0; row < dib.height; ++row) {
        const uchar *src = bytes + dib.xorOffset + dib.xorStride * row;
        // The first row in the file is the bottom one of the picture.
        auto *dst = reinterpret_cast<QRgb *>(image.scanLine(dib.height - 1 - row));
        switch (dib.bitCount) {
        case 1:
            for (int x = 0; x < dib.width; ++x) {
                // The leftmost pixel is the highest bit: x = 10 is in byte 1, shifted right by 5.
                dst[x] = palette[(src[x >> 3] >> (7 - (x & 7))) & 1];
            }
            break;
        case 4:
            for (int x = 0; x < dib.width; ++x) {
                // The even pixel of each pair is in the high half of the byte.
                dst[x] = palette[(src[x >> 1] >> ((x & 1) ? 0 : 4)) & 0x0f];
            }
            break;
        case 8:
            for (int x = 0; x < dib.width; ++x) {
                dst[x] = palette[src[x]];
            }
            break;
        case 16:
            for (int x = 0; x < dib.width; ++x) {
                const quint32 pixel = quint32(src[2 * x]) | quint32(src[2 * x + 1]) << 8;
                dst[x] = qRgb(dib.red(pixel), dib.green(pixel), dib.blue(pixel));
            }
            break;
        case 24:
            for (int x = 0; x < dib.width; ++x) {
                dst[x] = qRgb(src[3 * x + 2], src[3 * x + 1], src[3 * x]);
            }
            break;
        case 32:
            if (plainBgra) {
                for (int x = 0; x < dib.width; ++x) {
                    const uchar *p = src + 4 * x;
                    dst[x] = qRgba(p[2], p[1], p[0], p[3]);
                    alphaSeen |= p[3];
                }
            } else {
                for (int x = 0; x < dib.width; ++x) {
                    const quint32 pixel = qFromLittleEndian<quint32>(src + 4 * x);
                    const int a = dib.alpha(pixel);
                    dst[x] = qRgba(dib.red(pixel), dib.green(pixel), dib.blue(pixel), a);
                    alphaSeen |= quint32(a);
                }
            }
            break;
        }
    }

    if (dib.bitCount == 32 && alphaSeen != 0) {
        return image; // the alpha channel is the transparency; the mask is for old displays
    }
    // Reached below 32 bits, or at 32 bits without any alpha. Rows are visited in file order, so
    // the AND mask row and the destination row match those of the first pass.
    for (int row = 0; row < dib.height; ++row) {
        auto *dst = reinterpret_cast<QRgb *>(image.scanLine(dib.height - 1 - row));
        if (dib.bitCount == 32) {
            for (int x = 0; x < dib.width; ++x) {
                // These pixels were written with alpha 0 and must become opaque before the mask is
                // applied; the other way round, masked pixels would turn opaque black.
                dst[x] |= 0xff000000u;
            }
        }
        if (!dib.hasMask) {
            continue;
        }
        const uchar *mask = bytes + dib.andOffset + dib.andStride * row;
        for (int x = 0; x < dib.width; ++x) {
            if (mask[x >> 3] & (0x80 >> (x & 7))) {
                dst[x] = 0;
            }
        }
    }
    return image;
}

// Needs the first 29 bytes: 8 of signature, 8 of chunk length and type, 13 of IHDR data. The
// chunk's checksum is not looked at.
std::optional<Header> probePng(QByteArrayView data)
{
    // signature, IHDR length and type, width, height, bit depth, colour type
    if (data.size() < PngSignatureSize + 8 + 13 || qFromBigEndian<quint32>(data.data() + 8) != 13 || data.sliced(12, 4) != QByteArrayView("IHDR")) {
        return std::nullopt;
    }
    const quint32 width = qFromBigEndian<quint32>(data.data() + 16);
    const quint32 height = qFromBigEndian<quint32>(data.data() + 20);
    const int depth = uchar(data[24]);
    int channels = 0;
    switch (uchar(data[25])) {
    case 0: // grey
    case 3: // palette
        channels = 1;
        break;
    case 2:
        channels = 3;
        break;
    case 4: // grey and alpha
        channels = 2;
        break;
    case 6:
        channels = 4;
        break;
    default:
        return std::nullopt;
    }
    // Compared while still unsigned, so a size of 2^31 or more is refused rather than turning
    // negative in the conversion to int.
    if (width < 1 || width > quint32(MaxSide) || height < 1 || height > quint32(MaxSide) || depth < 1 || depth > 16) {
        return std::nullopt;
    }
    // Four channels of 16 bits would be 64 and are reported as 32, so such an image still counts
    // as within a colour depth of 32.
    return Header{int(width), int(height), std::min(32, depth * channels), true};
}

bool isPng(QByteArrayView data)
{
    return data.size() >= PngSignatureSize && data.first(PngSignatureSize) == QByteArrayView(PngSignature, PngSignatureSize);
}

} // namespace

std::optional<Header> probe(QByteArrayView data)
{
    // The signature decides for good: a PNG with a refused IHDR is not tried as a DIB.
    if (isPng(data)) {
        return probePng(data);
    }
    const std::optional<Dib> dib = parseDib(data);
    if (!dib) {
        return std::nullopt;
    }
    return Header{dib->width, dib->height, dib->bitCount, false};
}

QImage decode(QByteArrayView data)
{
    if (isPng(data)) {
        const std::optional<Header> header = probePng(data);
        QImage image;
        // The header test comes first so that an oversized picture is refused before Qt decodes
        // it. The decoded size must then match, so that decode() agrees with what probe()
        // reported.
        if (!header || !image.loadFromData(data, "PNG") || image.width() != header->width || image.height() != header->height) {
            return QImage();
        }
        return image.convertToFormat(QImage::Format_ARGB32);
    }
    const std::optional<Dib> dib = parseDib(data);
    return dib ? decodeDib(data, *dib) : QImage();
}

} // namespace IconImage
