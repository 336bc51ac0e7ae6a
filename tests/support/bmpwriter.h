#pragma once

#include <QByteArray>
#include <QList>
#include <QRgb>

// Bitmap (.BMP) files written byte by byte for the tests of the bitmap reader and of the picture
// loading: the information header (40 bytes, or the longer ones that carry colour masks), the
// palette and the pixel data as given.
namespace BmpWriter {
// height negative: the top row first. compression 0 (rows as given), 1 (RLE8) or 2 (RLE4).
QByteArray bitmap(int width, int height, int bits, int compression, const QByteArray &pixels, const QList<QRgb> &palette);

// A bitmap with an information header of headerSize bytes: 40 (the masks, when given, follow
// it), 52 (V2: red, green and blue masks), 56 (V3: and alpha), 108 (V4: and an sRGB colour space)
// or 124 (V5: and a rendering intent, no profile). masks: red, green, blue, alpha.
QByteArray maskedBitmap(int headerSize,
                        int width,
                        int height,
                        int bits,
                        int compression,
                        const QList<quint32> &masks,
                        const QByteArray &pixels,
                        const QList<QRgb> &palette = {});

// Rows of pixels of `bits` bits (16 or 32, little-endian words; 24: the words' low three bytes),
// each padded to 4 bytes, from the words of the rows in order.
QByteArray rows(int width, int bits, const QList<quint32> &words);

// The bytes of a run-length stream from the numbers 0..255.
QByteArray bytes(std::initializer_list<int> values);
} // namespace BmpWriter
