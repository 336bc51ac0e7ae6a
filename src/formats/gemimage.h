#pragma once

#include <QByteArrayView>
#include <QImage>

// GEM bit images (.IMG of GEM Paint, Ventura Publisher and many Atari ST programs), read from the
// file's bytes.
//
// The header is big-endian 16-bit words: version, header length in words (at least 8), number of
// planes, pattern length in bytes, pixel width and height in microns, width in pixels, height in
// lines; the encoded picture starts after the header length. Every line holds, plane 0 first,
// one row of (width + 7) / 8 bytes per plane; plane p gives bit p of a pixel's colour number.
// A line is a sequence of records:
//   00 00 FF n   the line that follows is used n times (vertical replication; only at the start
//                of a line);
//   00 n p...    the pattern (pattern length bytes) repeated n times;
//   80 n b...    n bytes taken as they are (bit string);
//   other x      a solid run of (x & 0x7F) bytes, all 0xFF if bit 7 is set, else all 0x00.
// A set bit is black (ink) in a picture of one plane.
// Colours: an "XIMG" header extension (the four letters at word 8, word 10 the colour model,
// 0 = RGB, then one R, G, B triple of words 0..1000 per colour number) gives the palette;
// without it a picture of up to 4 planes has the default GEM desktop colours (white, red, green,
// yellow, blue, magenta, cyan, light grey, dark grey, light red, light green, light yellow,
// light blue, light magenta, light cyan; the last colour number always black), and one of 5 to 8
// planes a grey ramp from white (0) to black (all bits set).
// Sources: the GEM Bit Image description of the Atari ST file format list (header words,
// records, plane order), the Just Solve the File Format Problem page on GEM Raster (XIMG
// signature at offset 16, header of 59 words for 16 colours), the Atari TOS default colour
// registers for the default palette.
//
// Choices for damaged files (old CD-ROMs):
//   - a record may run on from one plane's row into the next one of the same line, but not past
//     the line; one that does makes the file invalid, except a pattern run whose last pattern is
//     cut by the end of the line (its tail is dropped);
//   - a vertical replication that would run past the last line is cut there; one found inside a
//     line is skipped; a second one before the line's data replaces the first;
//   - data that ends before the last line is complete makes the file invalid; bytes after it are
//     ignored;
//   - an XIMG palette that doesn't fit in the header, or another colour model, is not used (the
//     default colours are); components above 1000 count as 1000; its entries are taken in the
//     order of the colour numbers (not remapped through the VDI pen order);
//   - decode() does not look at the version word, nor at the pixel size in microns.
// Bounds: width and height 1..MaxSide and at most MaxPixels pixels, else ErrorNumber::OutOfMemory
// before anything is allocated; 1..8 planes. The work is linear in the file and the picture.
namespace GemImage {

constexpr int MaxSide = 16384;
constexpr qint64 MaxPixels = qint64(64) * 1024 * 1024;
constexpr int MaxPlanes = 8;

// Whether the data starts like a GEM bit image header: version 1..3, a header of 8 words or more
// that the data holds, 1..MaxPlanes planes, a pattern length of 1..8, a size of 1..65535 pixels.
bool looksLike(QByteArrayView data);

// The picture: QImage::Format_Mono (colour 0 white, 1 black) for one plane without an XIMG
// palette, else QImage::Format_Indexed8 with one colour per colour number (2^planes).
// Throws RuntimeError: ErrorNumber::InvalidFileFormat with the reason for data that is not a valid
// GEM bit image, ErrorNumber::OutOfMemory for a size beyond the bounds.
QImage decode(QByteArrayView data);

} // namespace GemImage
