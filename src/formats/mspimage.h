#pragma once

#include <QByteArrayView>
#include <QImage>

// Pictures of Microsoft Paint for Windows 1.x and 2.x (.MSP), read from the file's bytes.
//
// The file starts with a 32-byte header of little-endian 16-bit words: the key (two words,
// "DanM" for version 1, "LinS" for version 2), width, height, then the pixel ratios of screen and
// printer, printer size, ratio corrections, a checksum (word 12) and three reserved words.
//   - Version 1: the rows follow the header uncompressed, top row first, (width + 7) / 8 bytes
//     each, most significant bit leftmost.
//   - Version 2: a map of one word per row (the row's encoded length in bytes) follows the header,
//     then the rows, one after the other. A row is a sequence of runs: a 0 byte, a count byte and
//     a value byte is that value repeated count times; any other byte n is followed by n bytes
//     taken as they are.
// Sources: Microsoft Knowledge Base article Q79342 "Windows Paintbrush File Format" (the keys,
// the header words, the row map and the run encoding) and the Encyclopedia of Graphics File
// Formats summary of MSP (32-byte header, version 1 uncompressed). The checksum is the XOR of the
// twelve words before it (so all thirteen XOR to 0); a set bit is white and a clear bit black, as
// in the Windows monochrome bitmaps Paint works with.
//
// Choices for damaged files (old CD-ROMs):
//   - the checksum is not enforced: Q79342 notes that Paintbrush 3.x itself ignores every header
//     word after the size, so a wrong one need not mean a damaged picture; checksumMatches()
//     tells whether it is right. Everything else must be sane.
//   - a version 2 row whose runs end before the row is full has the rest white (a row of length
//     0 is all white); a run that reaches past the row's width, a row whose data lies past the
//     end of the file, and a run cut short by the end of its row's data make the file invalid.
//   - version 1 data shorter than height rows makes the file invalid; bytes after the picture
//     are ignored.
// Bounds: width and height 1..MaxSide and at most MaxPixels pixels, else ErrorNumber::OutOfMemory
// before anything is allocated. The work is linear in the file and the picture.
namespace MspImage {

constexpr int MaxSide = 16384;
constexpr qint64 MaxPixels = qint64(64) * 1024 * 1024;

// Whether the data starts with the key of version 1 or 2 (and holds a whole header).
bool looksLike(QByteArrayView data);

// Whether the header's checksum word is the XOR of the 12 words before it; false without a header.
bool checksumMatches(QByteArrayView data);

// The picture as QImage::Format_Mono, colour 0 black and 1 white (the file's bits unchanged).
// Throws RuntimeError: ErrorNumber::InvalidFileFormat with the reason for data that is not a valid
// MSP file, ErrorNumber::OutOfMemory for a size beyond the bounds.
QImage decode(QByteArrayView data);

} // namespace MspImage
