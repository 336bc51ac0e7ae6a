#pragma once

#include <QByteArrayView>
#include <QImage>
#include <QRect>
#include <QSize>

// Windows and OS/2 bitmaps (.BMP): the headers, read from the file's bytes, and the run-length
// encoded pixel data and the uncompressed pixel data, both decoded here once the file is known to
// hold all of the uncompressed data.
//
// The file starts with a 14-byte header ("BM", the file size, two reserved words, the offset of
// the pixel data), then an information header whose first 32-bit word is its own length: 12 for
// the OS/2 1.x header (16-bit width and height, planes, bit count; palette entries of 3 bytes),
// 40 or more for the Windows headers (32-bit width, height, planes, bit count, compression, image
// size, resolutions, colours used, colours important; palette entries of 4 bytes). Longer
// headers go on with the red, green and blue masks (52 bytes, V2), the alpha mask (56 bytes, V3,
// as image editors write for 32-bit pictures with alpha), the colour space (108 bytes, V4) and
// the rendering intent and an ICC profile (124 bytes, V5); the colour space and profile are not
// used here (OS/2's header of 64 bytes has other fields where these have the masks). A positive
// height stores the bottom row first, a negative one the top row first.
// Rows are padded to 4 bytes. Pixels of 16 and 32 bits are little-endian words cut into channels
// by the masks: with compression 3 (BITFIELDS) and 6 (ALPHABITFIELDS) the masks are those of the
// header, or for a header of 40 bytes three (four) words after it; with compression 0 they are
// 5-5-5 bits (16) or 8-8-8 bits with the top byte unused (32), and the alpha mask of a V3 or
// longer header. 24-bit pixels are blue, green, red bytes; 1, 4 and 8 bits index the palette,
// the leftmost pixel in the high bits of each byte.
// Compression 1 (RLE8, 8 bits) and 2 (RLE4, 4 bits) hold pairs of bytes: a count n > 0 and a
// value is n pixels of that value (RLE4: the value's two nibbles in turn); a 0 and then 0 ends
// the line, 1 ends the bitmap, 2 moves right and up (or down, for a top-down bitmap) by the next
// two bytes, and n >= 3 is followed by n pixels as they are (RLE4: n nibbles), padded to an even
// number of bytes. Sources: Microsoft's documentation of BITMAPFILEHEADER, BITMAPINFOHEADER,
// BITMAPCOREHEADER and "Bitmap Compression".
//
// Choices:
//   - pixels that the run-length data skips (end of line, delta, an early end of the bitmap) are
//     transparent, so that the viewer's background shows there;
//   - run-length data that ends with the file before the end-of-bitmap code while pixels are
//     still missing makes the file invalid ("the file ends before its pixel data is complete"),
//     as does uncompressed data shorter than its rows; a run past the end of its row is cut
//     there; a colour number beyond the palette is black;
//   - a channel's bits are scaled to 8 bits (a mask of n bits: value * 255 / (2^n - 1), rounded); a
//     channel without mask is 0, a picture without alpha mask opaque; a picture whose alpha mask
//     gives 0 for every pixel is opaque too, as writers put an unused mask in the header;
//   - top-down run-length bitmaps (which the documentation does not allow) are read too.
// Bounds: width and height 1..MaxSide, else ErrorNumber::OutOfMemory; decodeRle() allocates only
// the result it is asked for. The work is linear in the file and the result.
namespace BmpImage {
constexpr qint64 MaxSide = 1 << 20;

enum Compression : quint32
{
    Rgb = 0,
    Rle8 = 1,
    Rle4 = 2,
    BitFields = 3,
    AlphaBitFields = 6,
};

struct Header
{
    qint64 width = 0;
    qint64 height = 0; // always positive; topDown tells the row order
    bool topDown = false;
    int bitCount = 0;
    quint32 compression = Rgb;
    qint64 pixelOffset = 0; // where the pixel data starts
    qint64 paletteOffset = 0;
    int paletteEntrySize = 4;
    int colours = 0; // palette entries that the file holds
    // 16 and 32 bits: the masks of red, green, blue and alpha (0: no alpha)
    quint32 masks[4] = {0, 0, 0, 0};

    bool isRunLength() const { return compression == Rle8 || compression == Rle4; }
    // The bytes of one row and of all rows of uncompressed pixel data.
    qint64 rowBytes() const { return ((width * bitCount + 31) / 32) * 4; }
    qint64 pixelBytes() const { return rowBytes() * height; }
    QSize size() const { return QSize(int(width), int(height)); }
};

// Whether the data starts with "BM" and holds the two headers' first words.
bool looksLike(QByteArrayView data);

// The headers; throws RuntimeError ErrorNumber::InvalidFileFormat with the reason when they are
// damaged, incomplete or of a kind not read here, or when the file ends before its palette or
// (uncompressed) pixel data is complete. Run-length data is checked by decodeRle().
Header readHeader(QByteArrayView data);

// The whole picture of uncompressed data: QImage::Format_Indexed8 for 1, 4 and 8 bits (the
// palette filled up with black), Format_ARGB32 for pixels with alpha, else Format_RGB32. Throws
// RuntimeError ErrorNumber::OutOfMemory when it cannot be allocated.
QImage decodePixels(QByteArrayView data, const Header &header);

// The part `area` of a run-length encoded bitmap (clipped to the picture), scaled to `size` by
// taking for each pixel of the result the last source pixel that falls into it: an image of
// QImage::Format_ARGB32, transparent where the data writes nothing. Throws RuntimeError
// ErrorNumber::InvalidFileFormat with the reason for data that ends too early,
// ErrorNumber::OutOfMemory when the result cannot be allocated.
QImage decodeRle(QByteArrayView data, const Header &header, const QRect &area, const QSize &size);
} // namespace BmpImage
