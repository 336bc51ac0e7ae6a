#pragma once

#include <QByteArrayView>
#include <QImage>
#include <QRect>
#include <QSize>
#include <QStringView>

// The picture formats that the program decodes itself, in the window's process and in the
// decoding workers alike: JPEG, GIF, PNG, TIFF, icons and cursors through Qt's readers, BMP
// through BmpImage, Microsoft Paint and GEM pictures through MspImage and GemImage. The format is taken from the content alone, before
// anything is decoded, so that no other reader of Qt's (SVG, which draws the files it names, and
// whatever else a plugin brings) ever sees a file.
//
// Pictures are shown the right way up: a JPEG's EXIF orientation (and a TIFF's orientation tag)
// is applied, so sizes, parts and results are those of the picture turned.
//
// Pixels that a reader does not write (a file that ends early) are never left as the memory held
// them: images are decoded into memory filled beforehand, so the result is the same every time.
namespace PictureDecoder {
enum class Kind
{
    Unknown,
    Bmp,
    Jpeg,
    Gif,
    Png,
    Tiff,
    Icon,
    Cursor,
    Msp,
    Gem,
};

// The format of the content. Icons and cursors are known only under a name ending in .ico or
// .cur: their header (a few zero bytes and a small number) is too common to tell alone.
Kind identify(QByteArrayView data, QStringView fileName);
const char *kindName(Kind kind);

// The picture's size from its header, without decoding its pixels; throws RuntimeError 20009 with
// the reason when the header cannot be read (a BMP cut short before its pixel data is complete
// among them), 7 when it is too large for any reader here.
QSize size(QByteArrayView data, Kind kind);

struct Wanted
{
    QRect area; // the part of the picture; empty: the whole
    QSize fit; // empty: the part at its own size; else scaled down (never up) to fit in it
    bool exact = false; // with fit: scaled to exactly that size when larger in both directions
    qint64 maxPixels = 0; // the most pixels of the result; 0: no bound
    qint64 maxDecodeBytes = 0; // the most memory the reader may take for the whole picture
};

struct Decoded
{
    QImage image;
    QSize fullSize; // the picture's own size
    QRect area; // the part of the picture that image shows (scaled to its size)
};

// The size of the result for a picture of fullSize: the area (clipped) scaled as wanted.
QSize resultSize(const QSize &fullSize, const Wanted &wanted, QRect *area = nullptr);

// Decodes the part wanted. Throws RuntimeError: `failure` (20009 or 481) with the reader's reason
// when the data cannot be decoded, 7 "Out of memory" with the reason when the result or the
// reader's memory would be beyond the bounds (checked before the pixels are allocated).
Decoded decode(QByteArrayView data, Kind kind, const Wanted &wanted, int failure);
} // namespace PictureDecoder
