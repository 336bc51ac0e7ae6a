#pragma once

#include <QByteArrayView>
#include <QSize>
#include <QString>

#include <utility>
#include <vector>

// The size and the uncompressed text entries of a PNG file, read from its bytes without
// decoding its pixels: enough to tell whether a thumbnail another program left in the desktop's
// thumbnail cache is the one wanted before its pixels are decoded.
//
// The file is outside data (any program can write the cache): the signature, the IHDR chunk
// first and every chunk's length are checked against the bytes there are, and the sizes are
// capped. tEXt and zTXt entries are Latin-1, iTXt entries UTF-8; compressed ones (Qt writes every
// text of 40 characters or more compressed) are inflated up to MaxTextLength, and a longer or
// damaged one is skipped. The chunks' CRCs are not checked: the decoder of the pixels does.
namespace PngText {
constexpr qsizetype MaxFileSize = 1 << 20; // a thumbnail of at most 512 by 512 has no need of more
constexpr int MaxSide = 512;
constexpr qsizetype MaxTextLength = 64 * 1024; // longer values are skipped
constexpr int MaxEntries = 64; // text entries kept; further ones are skipped

struct Info
{
    QSize size;
    std::vector<std::pair<QString, QString>> texts; // keyword, text, in the file's order

    // The text of the first entry with this keyword; a null string when there is none.
    QString text(QStringView keyword) const;
};

// Throws RuntimeError 20009 "Invalid file format" with the reason: not a PNG, a file larger than
// MaxFileSize, a chunk that runs past the end, no IHDR first, a side of 0 or beyond MaxSide, or
// no IEND.
Info read(QByteArrayView data);

// The PNG file png (as QImageWriter writes it) with tEXt entries of texts (Latin-1 keywords and
// texts) inserted after its header chunk. Throws RuntimeError 20009 when png holds no header chunk.
QByteArray withTexts(QByteArrayView png, const std::vector<std::pair<QString, QString>> &texts);
} // namespace PngText
