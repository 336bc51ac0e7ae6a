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
    QByteArray info;
    putLe(info, 40, 4);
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

QByteArray BmpWriter::bytes(std::initializer_list<int> values)
{
    QByteArray out;
    for (const int v : values) {
        out.append(char(v));
    }
    return out;
}
