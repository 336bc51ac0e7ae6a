#pragma once

#include <QByteArrayView>
#include <QImage>

#include <optional>

// The image of one icon resource (RT_ICON, or an entry of an .ico file): either a DIB or a PNG.
//
// A DIB is a BITMAPINFOHEADER (or a larger V4/V5 header), the colour table, the XOR bitmap and
// then the AND mask, both bottom-up with rows padded to 4 bytes; biHeight counts both, so it is
// twice the icon's height. Depths 1, 4 and 8 use the colour table; 16 is 5-5-5 unless
// BI_BITFIELDS gives masks (5-6-5 as a rule), 24 is BGR, 32 is BGRA (or BI_BITFIELDS masks).
// Below 32 bits, and at 32 bits when every alpha byte is 0 (or no alpha mask exists), a set bit
// in the AND mask makes a pixel transparent; a 32-bit icon with any alpha uses its alpha alone.
// A DIB whose AND mask is cut off is taken as opaque; one whose XOR bitmap is cut off is
// unreadable.
//
// A PNG entry starts with the PNG signature; its IHDR must say at most MaxSide in each direction
// before anything is decoded.
namespace IconImage {

// Largest width or height accepted, for DIB and PNG alike.
constexpr int MaxSide = 1024;

struct Header
{
    int width = 0;
    int height = 0;
    int bitCount = 0; // for a PNG: bits per pixel of its colour type and depth, at most 32
    bool png = false;
};

// The size and depth the image says it has, when its header is sane and, for a DIB, the whole
// XOR bitmap lies within data. Cheap: reads only the header.
std::optional<Header> probe(QByteArrayView data);

// The image as Format_ARGB32 (not premultiplied); fully transparent pixels from the AND mask
// are 0. A null image when probe() refuses the data or the PNG does not decode.
QImage decode(QByteArrayView data);

} // namespace IconImage
