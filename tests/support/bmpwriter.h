#pragma once

#include <QByteArray>
#include <QList>
#include <QRgb>

// Bitmap (.BMP) files written byte by byte for the tests of the bitmap reader and of the picture
// loading: a 40-byte information header, the palette and the pixel data as given.
namespace BmpWriter {
// height negative: the top row first. compression 0 (rows as given), 1 (RLE8) or 2 (RLE4).
QByteArray bitmap(int width, int height, int bits, int compression, const QByteArray &pixels, const QList<QRgb> &palette);

// The bytes of a run-length stream from the numbers 0..255.
QByteArray bytes(std::initializer_list<int> values);
} // namespace BmpWriter
