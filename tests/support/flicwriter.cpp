#include "support/flicwriter.h"

#include <QRandomGenerator>
#include <QtGlobal>

#include <algorithm>

namespace FlicWriter {

namespace {

constexpr int PrefixType = 0xF100;
constexpr int FrameType = 0xF1FA;
constexpr int UnknownType = 0x0BAD;

void putWord(QByteArray &out, int value)
{
    out.append(char(value & 0xff));
    out.append(char((value >> 8) & 0xff));
}

void putLong(QByteArray &out, quint32 value)
{
    putWord(out, int(value & 0xffff));
    putWord(out, int(value >> 16));
}

void setLong(QByteArray &out, qsizetype at, quint32 value)
{
    for (int i = 0; i < 4; ++i) {
        out[at + i] = char((value >> (8 * i)) & 0xff);
    }
}

// the length of the run of equal bytes at x in line, at most limit
int repeatLength(const uchar *line, int x, int width, int limit)
{
    int length = 1;
    while (x + length < width && length < limit && line[x + length] == line[x]) {
        ++length;
    }
    return length;
}

// one line of BYTE_RUN: runs of 3 or more equal bytes repeated, the rest as they are
QByteArray byteRunLine(const uchar *line, int width)
{
    QByteArray runs;
    int packets = 0;
    int x = 0;
    while (x < width) {
        const int repeat = repeatLength(line, x, width, 127);
        if (repeat >= 3) {
            runs.append(char(repeat));
            runs.append(char(line[x]));
            x += repeat;
        } else {
            const int start = x;
            while (x < width && x - start < 127 && repeatLength(line, x, width, 3) < 3) {
                ++x;
            }
            runs.append(char(-(x - start)));
            runs.append(reinterpret_cast<const char *>(line + start), x - start);
        }
        ++packets;
    }
    QByteArray out;
    out.append(char(std::min(packets, 255)));
    out.append(runs);
    return out;
}

// the packets of one DELTA_FLI line; packets counts them
QByteArray deltaFliLine(const uchar *before, const uchar *after, int width, int &packets)
{
    QByteArray out;
    packets = 0;
    int x = 0;
    while (true) {
        int start = x;
        while (start < width && before[start] == after[start]) {
            ++start;
        }
        if (start >= width) {
            break;
        }
        int skip = start - x;
        while (skip > 255) {
            // a packet of nothing carries the rest of a long skip
            out.append(char(255));
            out.append(char(0));
            ++packets;
            skip -= 255;
        }
        out.append(char(skip));
        const int repeat = repeatLength(after, start, width, 127);
        if (repeat >= 3) {
            out.append(char(-repeat));
            out.append(char(after[start]));
            x = start + repeat;
        } else {
            x = start;
            while (x < width && x - start < 127 && before[x] != after[x] && repeatLength(after, x, width, 3) < 3) {
                ++x;
            }
            if (x == start) {
                ++x; // a pair of changed bytes before a repeat
            }
            out.append(char(x - start));
            out.append(reinterpret_cast<const char *>(after + start), x - start);
        }
        ++packets;
    }
    Q_ASSERT(packets <= 255);
    return out;
}

bool wordDiffers(const uchar *before, const uchar *after, int word)
{
    return before[2 * word] != after[2 * word] || before[2 * word + 1] != after[2 * word + 1];
}

bool wordsEqual(const uchar *line, int a, int b)
{
    return line[2 * a] == line[2 * b] && line[2 * a + 1] == line[2 * b + 1];
}

// the packets of one DELTA_FLC line over its words (pairs of pixels); packets counts them
QByteArray deltaFlcLine(const uchar *before, const uchar *after, int words, int &packets)
{
    QByteArray out;
    packets = 0;
    int x = 0;
    while (true) {
        int start = x;
        while (start < words && !wordDiffers(before, after, start)) {
            ++start;
        }
        if (start >= words) {
            break;
        }
        int skip = start - x;
        while (skip > 127) {
            out.append(char(254));
            out.append(char(0));
            ++packets;
            skip -= 127;
        }
        out.append(char(2 * skip));
        int repeat = 1;
        while (start + repeat < words && repeat < 127 && wordsEqual(after, start, start + repeat)) {
            ++repeat;
        }
        if (repeat >= 2) {
            out.append(char(-repeat));
            out.append(reinterpret_cast<const char *>(after + 2 * start), 2);
            x = start + repeat;
        } else {
            x = start;
            while (x < words && x - start < 127 && wordDiffers(before, after, x) && !(x + 1 < words && wordsEqual(after, x, x + 1))) {
                ++x;
            }
            if (x == start) {
                ++x;
            }
            out.append(char(x - start));
            out.append(reinterpret_cast<const char *>(after + 2 * start), 2 * (x - start));
        }
        ++packets;
    }
    Q_ASSERT(packets <= 0x3fff);
    return out;
}

} // namespace

QByteArray header(Kind kind, int frames, int width, int height, quint32 speed, quint32 fileSize, int depth)
{
    QByteArray out;
    putLong(out, fileSize);
    putWord(out, kind == Kind::Fli ? 0xAF11 : 0xAF12);
    putWord(out, frames);
    putWord(out, width);
    putWord(out, height);
    putWord(out, depth);
    putWord(out, kind == Kind::Fli ? 0 : 3);
    if (kind == Kind::Fli) {
        putWord(out, int(speed));
        putWord(out, 0);
    } else {
        putLong(out, speed);
    }
    out.append(128 - out.size(), '\0');
    if (kind == Kind::Flc) {
        out[38] = 1; // aspect ratio 1:1
        out[40] = 1;
    }
    return out;
}

void setFileSize(QByteArray &file)
{
    setLong(file, 0, quint32(file.size()));
}

QByteArray chunk(int type, const QByteArray &payload)
{
    QByteArray out;
    putLong(out, quint32(payload.size() + 6));
    putWord(out, type);
    out.append(payload);
    return out;
}

QByteArray frame(const QList<QByteArray> &subChunks, int subChunkCount)
{
    QByteArray chunks;
    for (const QByteArray &sub : subChunks) {
        chunks.append(sub);
    }
    if (subChunkCount < 0) {
        // an entry may hold more than one chunk (colours() does): walk them
        subChunkCount = 0;
        for (qsizetype at = 0; at + 4 <= chunks.size(); ++subChunkCount) {
            at += qsizetype(uchar(chunks[at])) | qsizetype(uchar(chunks[at + 1])) << 8 | qsizetype(uchar(chunks[at + 2])) << 16;
        }
    }
    QByteArray payload;
    putWord(payload, subChunkCount);
    payload.append(8, '\0'); // delay, reserved, width, height: not used
    payload.append(chunks);
    return chunk(FrameType, payload);
}

QByteArray colours(const QList<QRgb> &palette, bool sixBit)
{
    Q_ASSERT(palette.size() == 256);
    const auto put = [sixBit](QByteArray &out, QRgb colour) {
        for (const int value : {qRed(colour), qGreen(colour), qBlue(colour)}) {
            out.append(char(sixBit ? value >> 2 : value));
        }
    };
    const int type = sixBit ? 11 : 4;
    // a first chunk of one packet of all 256 (the count 0), with colours 100..103 and 106..109
    // wrong; a second chunk puts them right with two packets and skips
    QByteArray all;
    putWord(all, 1);
    all.append(char(0));
    all.append(char(0));
    for (int i = 0; i < 256; ++i) {
        put(all, (i >= 100 && i < 104) || (i >= 106 && i < 110) ? qRgb(4, 8, 12) : palette[i]);
    }
    QByteArray fix;
    putWord(fix, 2);
    fix.append(char(100));
    fix.append(char(4));
    for (int i = 100; i < 104; ++i) {
        put(fix, palette[i]);
    }
    fix.append(char(2));
    fix.append(char(4));
    for (int i = 106; i < 110; ++i) {
        put(fix, palette[i]);
    }
    return chunk(type, all) + chunk(type, fix);
}

QByteArray byteRun(const QByteArray &pixels, int width, int height)
{
    QByteArray payload;
    for (int y = 0; y < height; ++y) {
        payload.append(byteRunLine(reinterpret_cast<const uchar *>(pixels.constData()) + qsizetype(y) * width, width));
    }
    return chunk(15, payload);
}

QByteArray deltaFli(const QByteArray &before, const QByteArray &after, int width, int height)
{
    const auto *b = reinterpret_cast<const uchar *>(before.constData());
    const auto *a = reinterpret_cast<const uchar *>(after.constData());
    int first = 0;
    while (first < height && std::equal(b + qsizetype(first) * width, b + qsizetype(first + 1) * width, a + qsizetype(first) * width)) {
        ++first;
    }
    int last = height - 1;
    while (last >= first && std::equal(b + qsizetype(last) * width, b + qsizetype(last + 1) * width, a + qsizetype(last) * width)) {
        --last;
    }
    QByteArray payload;
    if (first >= height) {
        putWord(payload, 0);
        putWord(payload, 0);
        return chunk(12, payload);
    }
    putWord(payload, first);
    putWord(payload, last - first + 1);
    for (int y = first; y <= last; ++y) {
        int packets = 0;
        const QByteArray line = deltaFliLine(b + qsizetype(y) * width, a + qsizetype(y) * width, width, packets);
        payload.append(char(packets));
        payload.append(line);
    }
    return chunk(12, payload);
}

QByteArray deltaFlc(const QByteArray &before, const QByteArray &after, int width, int height)
{
    const auto *b = reinterpret_cast<const uchar *>(before.constData());
    const auto *a = reinterpret_cast<const uchar *>(after.constData());
    const int words = width / 2;
    const bool odd = width % 2 != 0;
    QByteArray lines;
    int lineCount = 0;
    int skip = 0;
    for (int y = 0; y < height; ++y) {
        const uchar *lb = b + qsizetype(y) * width;
        const uchar *la = a + qsizetype(y) * width;
        if (std::equal(lb, lb + width, la)) {
            ++skip;
            continue;
        }
        if (skip > 0) {
            putWord(lines, 0x10000 - skip);
            skip = 0;
        }
        if (odd && lb[width - 1] != la[width - 1]) {
            putWord(lines, 0x8000 | la[width - 1]);
        }
        int packets = 0;
        const QByteArray packetData = deltaFlcLine(lb, la, words, packets);
        putWord(lines, packets);
        lines.append(packetData);
        ++lineCount;
    }
    QByteArray payload;
    putWord(payload, lineCount);
    payload.append(lines);
    return chunk(7, payload);
}

QByteArray literal(const QByteArray &pixels, int width, bool paddedLines)
{
    if (!paddedLines || width % 4 == 0) {
        return chunk(16, pixels);
    }
    QByteArray lines;
    for (qsizetype at = 0; at < pixels.size(); at += width) {
        lines.append(pixels.mid(at, width));
        lines.append(4 - width % 4, '\0');
    }
    return chunk(16, lines);
}

QByteArray black()
{
    return chunk(13, {});
}

QByteArray animation(int width, int height, const QList<Frame> &frames, const Options &options)
{
    const bool fli = options.kind == Kind::Fli;
    QByteArray file = header(options.kind, int(frames.size()), width, height, options.speed);
    if (options.prefixChunk) {
        QByteArray prefix;
        putWord(prefix, 0);
        prefix.append(8, '\0');
        file.append(chunk(PrefixType, prefix));
    }
    const QByteArray blackCanvas(qsizetype(width) * height, '\0');
    const auto delta = [&](const QByteArray &before, const QByteArray &after) {
        return fli ? deltaFli(before, after, width, height) : deltaFlc(before, after, width, height);
    };
    QList<qsizetype> offsets;
    for (qsizetype i = 0; i < frames.size(); ++i) {
        const Frame &f = frames[i];
        Q_ASSERT(f.pixels.size() == qsizetype(width) * height);
        QList<QByteArray> subs;
        if (i == 0 || f.palette != frames[i - 1].palette) {
            subs.append(colours(f.palette, options.sixBitColours));
        }
        if (i == 0) {
            if (options.postageStamp) {
                QByteArray stamp;
                putWord(stamp, 2);
                putWord(stamp, 2);
                putWord(stamp, 1);
                stamp.append(chunk(16, QByteArray(4, '\x07')));
                subs.append(chunk(18, stamp));
            }
            if (options.unknownChunk) {
                subs.append(chunk(99, QByteArray("not for us")));
            }
            subs.append(byteRun(f.pixels, width, height));
        } else {
            const QByteArray &before = frames[i - 1].pixels;
            switch (f.encoding) {
            case Encoding::Delta:
                subs.append(delta(before, f.pixels));
                break;
            case Encoding::ByteRun:
                subs.append(byteRun(f.pixels, width, height));
                break;
            case Encoding::Literal:
                subs.append(literal(f.pixels, width, options.literalLinesPadded));
                break;
            case Encoding::Black:
                subs.append(black());
                subs.append(delta(blackCanvas, f.pixels));
                break;
            case Encoding::Unchanged:
                Q_ASSERT(f.pixels == before);
                break;
            }
        }
        offsets.append(file.size());
        file.append(frame(subs));
        if (i == 0 && options.unknownChunk) {
            file.append(chunk(UnknownType, QByteArray("between frames")));
        }
    }
    if (options.ringFrame) {
        const Frame &last = frames.last();
        const Frame &first = frames.first();
        QList<QByteArray> subs;
        if (last.palette != first.palette) {
            subs.append(colours(first.palette, options.sixBitColours));
        }
        subs.append(delta(last.pixels, first.pixels));
        file.append(frame(subs));
    }
    if (!fli) {
        setLong(file, 80, quint32(offsets.value(0)));
        setLong(file, 84, quint32(offsets.value(1, offsets.value(0))));
    }
    setFileSize(file);
    return file;
}

QList<QRgb> testPalette(quint32 seed)
{
    QRandomGenerator random(seed);
    QList<QRgb> palette;
    for (int i = 0; i < 256; ++i) {
        palette.append(qRgb(int(random.bounded(64)) * 4, int(random.bounded(64)) * 4, int(random.bounded(64)) * 4));
    }
    // the extremes of a 6-bit component
    palette[1] = qRgb(252, 252, 252);
    palette[2] = qRgb(0, 0, 0);
    return palette;
}

QByteArray testPicture(int width, int height, quint32 seed)
{
    QRandomGenerator random(seed);
    QByteArray pixels(qsizetype(width) * height, '\0');
    for (int y = 0; y < height; ++y) {
        int x = 0;
        while (x < width) {
            const int kind = int(random.bounded(4));
            const int length = std::min(width - x, 1 + int(random.bounded(kind == 0 ? 300 : 40)));
            const char value = char(random.bounded(256));
            const char other = char(random.bounded(256));
            for (int i = 0; i < length; ++i) {
                char pixel = value;
                if (kind == 1) {
                    pixel = i % 2 ? other : value; // stripes: a repeated word
                } else if (kind == 2) {
                    pixel = char(random.bounded(256));
                }
                pixels[qsizetype(y) * width + x + i] = pixel;
            }
            x += length;
        }
    }
    return pixels;
}

QByteArray changedPicture(const QByteArray &picture, int width, int height, quint32 seed)
{
    QRandomGenerator random(seed);
    QByteArray pixels = picture;
    for (int r = 0; r < 4; ++r) {
        const int x0 = int(random.bounded(width));
        const int y0 = int(random.bounded(height));
        const int w = 1 + int(random.bounded(std::max(1, width - x0)));
        const int h = 1 + int(random.bounded(std::max(1, std::min(height - y0, 12))));
        const char value = char(random.bounded(256));
        const bool noisy = r % 2 == 1;
        for (int y = y0; y < std::min(height, y0 + h); ++y) {
            for (int x = x0; x < std::min(width, x0 + w); ++x) {
                pixels[qsizetype(y) * width + x] = noisy ? char(random.bounded(256)) : value;
            }
        }
    }
    for (int i = 0; i < 20; ++i) {
        pixels[random.bounded(pixels.size())] = char(random.bounded(256));
    }
    // the last pixel of a line alone, for the last-byte word of odd widths
    pixels[qsizetype(random.bounded(height)) * width + width - 1] ^= char(0x5a);
    return pixels;
}

} // namespace FlicWriter
