#include "formats/gemimage.h"

#include "formats/runtimeerror.h"

#include <QList>

#include <algorithm>
#include <cstring>
#include <vector>

namespace {

constexpr qsizetype MinHeaderWords = 8;
constexpr qsizetype XimgWords = 3; // "XIMG" and the colour model, before the palette

// The desktop colours of TOS in the order of the colour numbers (hardware registers, 0..7 each).
constexpr int DefaultRegisters[16][3] = {
    {7, 7, 7},
    {7, 0, 0},
    {0, 7, 0},
    {7, 7, 0},
    {0, 0, 7},
    {7, 0, 7},
    {0, 7, 7},
    {5, 5, 5},
    {3, 3, 3},
    {7, 3, 3},
    {3, 7, 3},
    {7, 7, 3},
    {3, 3, 7},
    {7, 3, 7},
    {3, 7, 7},
    {0, 0, 0},
};

struct Header
{
    int version = 0;
    qsizetype headerWords = 0;
    int planes = 0;
    qsizetype patternLength = 0;
    int width = 0;
    int height = 0;
};

quint16 wordAt(QByteArrayView data, qsizetype offset)
{
    return quint16((uint8_t(data[offset]) << 8) | uint8_t(data[offset + 1]));
}

[[noreturn]] void invalid(const QString &reason)
{
    throw RuntimeError::withDetail(ErrorNumber::InvalidFileFormat, reason);
}

Header readHeader(QByteArrayView data)
{
    Header header;
    if (data.size() < 2 * MinHeaderWords) {
        return header;
    }
    header.version = wordAt(data, 0);
    header.headerWords = wordAt(data, 2);
    header.planes = wordAt(data, 4);
    header.patternLength = wordAt(data, 6);
    header.width = wordAt(data, 12);
    header.height = wordAt(data, 14);
    return header;
}

QList<QRgb> defaultPalette(int planes)
{
    const int count = 1 << planes;
    QList<QRgb> colours;
    colours.reserve(count);
    if (planes <= 4) {
        for (int i = 0; i < count - 1; ++i) {
            const int *c = DefaultRegisters[i];
            colours.append(qRgb(c[0] * 255 / 7, c[1] * 255 / 7, c[2] * 255 / 7));
        }
        colours.append(qRgb(0, 0, 0));
    } else {
        for (int i = 0; i < count; ++i) {
            const int grey = 255 - (i * 255 + (count - 1) / 2) / (count - 1);
            colours.append(qRgb(grey, grey, grey));
        }
    }
    return colours;
}

// The XIMG palette, or an empty list when there is none to use.
QList<QRgb> ximgPalette(QByteArrayView data, const Header &header)
{
    const qsizetype count = qsizetype(1) << header.planes;
    if (header.headerWords < MinHeaderWords + XimgWords + 3 * count) {
        return {};
    }
    if (data.sliced(2 * MinHeaderWords, 4) != QByteArrayView("XIMG") || wordAt(data, 2 * (MinHeaderWords + 2)) != 0) {
        return {};
    }
    QList<QRgb> colours;
    colours.reserve(count);
    const auto component = [](quint16 value) { return (int(std::min<quint16>(value, 1000)) * 255 + 500) / 1000; };
    for (qsizetype i = 0; i < count; ++i) {
        const qsizetype at = 2 * (MinHeaderWords + XimgWords + 3 * i);
        colours.append(qRgb(component(wordAt(data, at)), component(wordAt(data, at + 2)), component(wordAt(data, at + 4))));
    }
    return colours;
}

// Reads the records of the picture one line at a time.
class LineDecoder
{
public:
    LineDecoder(QByteArrayView body, qsizetype lineBytes, qsizetype patternLength) : m_body(body), m_lineBytes(lineBytes), m_patternLength(patternLength) { }

    // Decodes the next line into out (lineBytes long); returns how many times it is to be used.
    int nextLine(uchar *out, int line)
    {
        int repeat = 1;
        qsizetype pos = 0;
        while (pos < m_lineBytes) {
            if (m_in >= m_body.size()) {
                invalid(QStringLiteral("picture data ends in line %1").arg(line));
            }
            const uint8_t code = next(line);
            if (code == 0x00) {
                const uint8_t count = next(line);
                if (count == 0) {
                    if (next(line) != 0xff) {
                        invalid(QStringLiteral("line %1: broken vertical replication").arg(line));
                    }
                    const uint8_t times = next(line);
                    if (pos == 0) {
                        repeat = std::max<int>(times, 1);
                    }
                    continue;
                }
                if (m_patternLength > m_body.size() - m_in) {
                    invalid(QStringLiteral("picture data ends in line %1").arg(line));
                }
                const QByteArrayView pattern = m_body.sliced(m_in, m_patternLength);
                m_in += m_patternLength;
                const qsizetype total = qsizetype(count) * m_patternLength;
                if (total - (m_patternLength - 1) > m_lineBytes - pos) {
                    invalid(QStringLiteral("line %1: pattern run past the end of the line").arg(line));
                }
                const qsizetype end = std::min(pos + total, m_lineBytes);
                for (qsizetype i = 0; pos < end; ++pos, ++i) {
                    out[pos] = uchar(pattern[i % m_patternLength]);
                }
            } else if (code == 0x80) {
                const qsizetype count = next(line);
                if (count > m_body.size() - m_in) {
                    invalid(QStringLiteral("picture data ends in line %1").arg(line));
                }
                if (count > m_lineBytes - pos) {
                    invalid(QStringLiteral("line %1: bit string past the end of the line").arg(line));
                }
                std::memcpy(out + pos, m_body.data() + m_in, size_t(count));
                m_in += count;
                pos += count;
            } else {
                const qsizetype count = code & 0x7f;
                if (count > m_lineBytes - pos) {
                    invalid(QStringLiteral("line %1: solid run past the end of the line").arg(line));
                }
                std::memset(out + pos, (code & 0x80) ? 0xff : 0x00, size_t(count));
                pos += count;
            }
        }
        return repeat;
    }

private:
    uint8_t next(int line)
    {
        if (m_in >= m_body.size()) {
            invalid(QStringLiteral("picture data ends in line %1").arg(line));
        }
        return uint8_t(m_body[m_in++]);
    }

    QByteArrayView m_body;
    qsizetype m_in = 0;
    qsizetype m_lineBytes;
    qsizetype m_patternLength;
};

} // namespace

namespace GemImage {

bool looksLike(QByteArrayView data)
{
    const Header header = readHeader(data);
    return header.version >= 1 && header.version <= 3 && header.headerWords >= MinHeaderWords && 2 * header.headerWords <= data.size() && header.planes >= 1
        && header.planes <= MaxPlanes && header.patternLength >= 1 && header.patternLength <= 8 && header.width > 0 && header.height > 0;
}

QImage decode(QByteArrayView data)
{
    const Header header = readHeader(data);
    if (data.size() < 2 * MinHeaderWords) {
        invalid(QStringLiteral("shorter than a GEM image header"));
    }
    if (header.headerWords < MinHeaderWords) {
        invalid(QStringLiteral("header of %1 words").arg(header.headerWords));
    }
    if (2 * header.headerWords > data.size()) {
        invalid(QStringLiteral("header of %1 words past the end of the file").arg(header.headerWords));
    }
    if (header.planes < 1 || header.planes > MaxPlanes) {
        invalid(QStringLiteral("%1 planes").arg(header.planes));
    }
    if (header.width == 0 || header.height == 0) {
        invalid(QStringLiteral("empty picture (%1 x %2)").arg(header.width).arg(header.height));
    }
    if (header.width > MaxSide || header.height > MaxSide || qint64(header.width) * header.height > MaxPixels) {
        throw RuntimeError::withDetail(ErrorNumber::OutOfMemory, QStringLiteral("picture of %1 x %2 pixels").arg(header.width).arg(header.height));
    }

    const qsizetype rowBytes = (qsizetype(header.width) + 7) / 8;
    const qsizetype lineBytes = rowBytes * header.planes;
    QList<QRgb> palette = ximgPalette(data, header);
    const bool mono = header.planes == 1 && palette.isEmpty();
    if (palette.isEmpty()) {
        palette = defaultPalette(header.planes);
    }

    QImage image(header.width, header.height, mono ? QImage::Format_Mono : QImage::Format_Indexed8);
    if (image.isNull()) {
        throw RuntimeError::withDetail(ErrorNumber::OutOfMemory, QStringLiteral("picture of %1 x %2 pixels").arg(header.width).arg(header.height));
    }
    image.setColorTable(mono ? QList<QRgb>{qRgb(255, 255, 255), qRgb(0, 0, 0)} : palette);

    LineDecoder decoder(data.sliced(2 * header.headerWords), lineBytes, header.patternLength);
    std::vector<uchar> planes(size_t(lineBytes), 0);
    int y = 0;
    while (y < header.height) {
        const int repeat = std::min(decoder.nextLine(planes.data(), y), header.height - y);
        uchar *out = image.scanLine(y);
        if (mono) {
            std::memcpy(out, planes.data(), size_t(rowBytes));
        } else {
            for (int x = 0; x < header.width; ++x) {
                const qsizetype byte = x >> 3;
                const int shift = 7 - (x & 7);
                uchar index = 0;
                for (int p = 0; p < header.planes; ++p) {
                    index |= uchar(((planes[size_t(p * rowBytes + byte)] >> shift) & 1) << p);
                }
                out[x] = index;
            }
        }
        // the copies of a replicated line
        for (int i = 1; i < repeat; ++i) {
            std::memcpy(image.scanLine(y + i), out, size_t(image.bytesPerLine()));
        }
        y += repeat;
    }
    return image;
}

} // namespace GemImage
