#include "bmpwriter.h"

namespace {
void putLe(QByteArray &bytes, quint32 value, int size)
{
    for (int i = 0; i < size; ++i) {
        bytes.append(char((value >> (8 * i)) & 0xFF));
    }
}
} // namespace

QByteArray BmpWriter::bitmap(int width, int height, int bits, int compression, const QByteArray &pixels, const QList<QRgb> &palette)
{
    return maskedBitmap(40, width, height, bits, compression, {}, pixels, palette);
}

QByteArray BmpWriter::maskedBitmap(int headerSize,
                                   int width,
                                   int height,
                                   int bits,
                                   int compression,
                                   const QList<quint32> &masks,
                                   const QByteArray &pixels,
                                   const QList<QRgb> &palette)
{
    QByteArray info;
    putLe(info, quint32(headerSize), 4);
    putLe(info, quint32(width), 4);
    putLe(info, quint32(height), 4);
    putLe(info, 1, 2);
    putLe(info, quint32(bits), 2);
    putLe(info, quint32(compression), 4);
    putLe(info, quint32(pixels.size()), 4);
    putLe(info, 2835, 4); // 72 dots an inch
    putLe(info, 2835, 4);
    putLe(info, quint32(palette.size()), 4);
    putLe(info, 0, 4);
    if (headerSize == 40) {
        for (const quint32 mask : masks) {
            putLe(info, mask, 4); // after the header
        }
    } else {
        for (int i = 0; i < 4; ++i) {
            putLe(info, i < masks.size() ? masks.at(i) : 0, 4);
        }
        if (headerSize >= 108) {
            putLe(info, 0x73524742, 4); // 'sRGB'
            info.append(QByteArray(36 + 12, '\0')); // end points and gamma, unused with sRGB
        }
        if (headerSize >= 124) {
            putLe(info, 4, 4); // LCS_GM_IMAGES
            putLe(info, 0, 4); // no profile
            putLe(info, 0, 4);
            putLe(info, 0, 4);
        }
        info.resize(headerSize, '\0');
    }
    QByteArray colours;
    for (const QRgb c : palette) {
        colours.append(char(qBlue(c))).append(char(qGreen(c))).append(char(qRed(c))).append('\0');
    }
    const quint32 offset = quint32(14 + info.size() + colours.size());
    QByteArray file("BM");
    putLe(file, offset + quint32(pixels.size()), 4);
    putLe(file, 0, 4);
    putLe(file, offset, 4);
    return file + info + colours + pixels;
}

QByteArray BmpWriter::rows(int width, int bits, const QList<quint32> &words)
{
    QByteArray out;
    const int bytes = bits / 8;
    for (qsizetype at = 0; at < words.size(); at += width) {
        for (int x = 0; x < width; ++x) {
            putLe(out, words.at(at + x), bytes);
        }
        while (out.size() % 4 != 0) {
            out.append('\0');
        }
    }
    return out;
}

QByteArray BmpWriter::bytes(std::initializer_list<int> values)
{
    QByteArray out;
    for (const int v : values) {
        out.append(char(v));
    }
    return out;
}
