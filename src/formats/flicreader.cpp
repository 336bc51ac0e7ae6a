#include "formats/flicreader.h"

#include "formats/runtimeerror.h"

#include <algorithm>
#include <cstring>
#include <limits>

namespace {

constexpr quint16 FliMagic = 0xAF11;
constexpr quint16 FlcMagic = 0xAF12;
constexpr quint16 PrefixChunk = 0xF100;
constexpr quint16 FrameChunkType = 0xF1FA;
constexpr qsizetype ChunkHeadSize = 6;
constexpr qsizetype FrameHeadSize = 16;

enum SubChunk : quint16
{
    Delta16 = 7,
    Color64 = 11,
    DeltaLines = 12,
    Color256 = 4,
    Black = 13,
    ByteRun = 15,
    Literal = 16,
    PostageStamp = 18,
};

quint16 wordAt(const char *data)
{
    return quint16(uint8_t(data[0]) | (uint8_t(data[1]) << 8));
}

quint32 longAt(const char *data)
{
    return quint32(wordAt(data)) | (quint32(wordAt(data + 2)) << 16);
}

// 1250000 as "1,250,000", the same in every locale
QString grouped(qint64 value)
{
    QString digits = QString::number(value);
    for (qsizetype at = digits.size() - 3; at > 0; at -= 3) {
        digits.insert(at, QLatin1Char(','));
    }
    return digits;
}

[[noreturn]] void invalid(const QString &reason)
{
    throw RuntimeError::withDetail(ErrorNumber::InvalidFileFormat, reason);
}

// A damaged sub-chunk: what is wrong, without the frame (added where the frame is known).
struct Damage
{
    QString reason;
};

[[noreturn]] void damaged(const QString &reason)
{
    throw Damage{reason};
}

// Bounded reading of one sub-chunk's data.
class Cursor
{
public:
    Cursor(const char *data, qsizetype size, const char *name) : m_data(data), m_size(size), m_name(name) { }

    qsizetype left() const { return m_size - m_at; }

    void need(qsizetype count) const
    {
        if (count > left()) {
            damaged(QStringLiteral("its %1 data ends early").arg(QLatin1StringView(m_name)));
        }
    }
    uint8_t byte()
    {
        need(1);
        return uint8_t(m_data[m_at++]);
    }
    int8_t signedByte() { return int8_t(byte()); }
    quint16 word()
    {
        need(2);
        const quint16 value = wordAt(m_data + m_at);
        m_at += 2;
        return value;
    }
    const uint8_t *take(qsizetype count)
    {
        need(count);
        const auto *start = reinterpret_cast<const uint8_t *>(m_data + m_at);
        m_at += count;
        return start;
    }

private:
    const char *m_data;
    qsizetype m_size;
    qsizetype m_at = 0;
    const char *m_name;
};

// The canvas as the sub-chunk decoders see it.
struct Canvas
{
    uint8_t *pixels;
    int width;
    int height;

    uint8_t *line(int y) const { return pixels + qsizetype(y) * width; }
};

void decodeColours(Cursor &in, std::array<QRgb, 256> &palette, bool sixBit)
{
    const int packets = in.word();
    int index = 0;
    for (int p = 0; p < packets; ++p) {
        index += in.byte();
        int count = in.byte();
        if (count == 0) {
            count = 256;
        }
        if (count > 256 - index) {
            damaged(QStringLiteral("a palette packet reaches past colour 255"));
        }
        const uint8_t *rgb = in.take(qsizetype(count) * 3);
        for (int i = 0; i < count; ++i) {
            int r = rgb[3 * i];
            int g = rgb[3 * i + 1];
            int b = rgb[3 * i + 2];
            if (sixBit) {
                const auto widen = [](int v) { return ((v << 2) | (v >> 4)) & 0xff; };
                r = widen(r);
                g = widen(g);
                b = widen(b);
            }
            palette[size_t(index + i)] = qRgb(r, g, b);
        }
        index += count;
    }
}

void decodeByteRun(Cursor &in, const Canvas &canvas)
{
    for (int y = 0; y < canvas.height; ++y) {
        uint8_t *line = canvas.line(y);
        if (in.left() < 1) {
            damaged(QStringLiteral("the BYTE_RUN data ends at line %1 of %2").arg(y + 1).arg(canvas.height));
        }
        in.byte(); // the packet count, which widths beyond 255 runs made useless
        int x = 0;
        while (x < canvas.width) {
            if (in.left() < 1) {
                damaged(QStringLiteral("the BYTE_RUN data ends at line %1 of %2").arg(y + 1).arg(canvas.height));
            }
            const int count = in.signedByte();
            if (count > 0) {
                if (count > canvas.width - x) {
                    damaged(QStringLiteral("a BYTE_RUN run reaches past the end of line %1").arg(y + 1));
                }
                std::memset(line + x, in.byte(), size_t(count));
                x += count;
            } else if (count < 0) {
                if (-count > canvas.width - x) {
                    damaged(QStringLiteral("a BYTE_RUN run reaches past the end of line %1").arg(y + 1));
                }
                std::memcpy(line + x, in.take(-count), size_t(-count));
                x -= count;
            }
        }
    }
}

void decodeDeltaLines(Cursor &in, const Canvas &canvas)
{
    const int first = in.word();
    const int lines = in.word();
    if (first > canvas.height || lines > canvas.height - first) {
        damaged(QStringLiteral("the DELTA_FLI lines %1 to %2 lie past the height of %3").arg(first + 1).arg(first + lines).arg(canvas.height));
    }
    for (int y = first; y < first + lines; ++y) {
        uint8_t *line = canvas.line(y);
        const int packets = in.byte();
        int x = 0;
        for (int p = 0; p < packets; ++p) {
            x += in.byte();
            const int count = in.signedByte();
            const int length = count < 0 ? -count : count;
            if (x > canvas.width || length > canvas.width - x) {
                damaged(QStringLiteral("a DELTA_FLI packet reaches past the end of line %1").arg(y + 1));
            }
            if (count > 0) {
                std::memcpy(line + x, in.take(count), size_t(count));
            } else if (count < 0) {
                std::memset(line + x, in.byte(), size_t(length));
            }
            x += length;
        }
    }
}

void decodeDeltaWords(Cursor &in, const Canvas &canvas)
{
    const int lines = in.word();
    if (lines > canvas.height) {
        damaged(QStringLiteral("the DELTA_FLC data changes %1 lines of a picture of %2").arg(lines).arg(canvas.height));
    }
    int y = 0;
    for (int done = 0; done < lines;) {
        const quint16 word = in.word();
        switch (word & 0xC000) {
        case 0xC000: {
            // a line skip, the word being the negative count
            const int skip = 0x10000 - word;
            if (skip > canvas.height - y) {
                damaged(QStringLiteral("a DELTA_FLC line skip reaches past the height of %1").arg(canvas.height));
            }
            y += skip;
            continue;
        }
        case 0x8000:
            if (y >= canvas.height) {
                damaged(QStringLiteral("the DELTA_FLC data reaches past the height of %1").arg(canvas.height));
            }
            canvas.line(y)[canvas.width - 1] = uint8_t(word & 0xff);
            continue;
        case 0x4000:
            damaged(QStringLiteral("the DELTA_FLC data holds the undefined opcode %1").arg(word, 4, 16, QLatin1Char('0')));
        default:
            break;
        }
        if (y >= canvas.height) {
            damaged(QStringLiteral("the DELTA_FLC data reaches past the height of %1").arg(canvas.height));
        }
        uint8_t *line = canvas.line(y);
        int x = 0;
        for (int p = 0; p < word; ++p) {
            x += in.byte();
            const int count = in.signedByte();
            const qsizetype length = 2 * qsizetype(count < 0 ? -count : count);
            if (x > canvas.width || length > canvas.width - x) {
                damaged(QStringLiteral("a DELTA_FLC packet reaches past the end of line %1").arg(y + 1));
            }
            if (count > 0) {
                std::memcpy(line + x, in.take(length), size_t(length));
            } else if (count < 0) {
                const uint8_t *pair = in.take(2);
                for (qsizetype i = 0; i < length; i += 2) {
                    line[x + i] = pair[0];
                    line[x + i + 1] = pair[1];
                }
            }
            x += int(length);
        }
        ++y;
        ++done;
    }
}

void decodeLiteral(Cursor &in, const Canvas &canvas)
{
    // lines padded to 4 bytes when the chunk is large enough for that
    const qsizetype padded = (qsizetype(canvas.width) + 3) / 4 * 4;
    const qsizetype stride = padded != canvas.width && in.left() >= padded * canvas.height ? padded : canvas.width;
    for (int y = 0; y < canvas.height; ++y) {
        std::memcpy(canvas.line(y), in.take(canvas.width), size_t(canvas.width));
        if (y + 1 < canvas.height) {
            in.take(stride - canvas.width);
        }
    }
}

} // namespace

bool FlicReader::looksLike(QByteArrayView data)
{
    if (data.size() < HeaderSize) {
        return false;
    }
    const quint16 magic = wordAt(data.data() + 4);
    return magic == FliMagic || magic == FlcMagic;
}

FlicReader::FlicReader(QByteArray data) : m_data(std::move(data))
{
    const char *bytes = m_data.constData();
    if (m_data.size() < HeaderSize) {
        invalid(QStringLiteral("the file ends after %1 of the header's %2 bytes").arg(grouped(m_data.size())).arg(HeaderSize));
    }
    const quint16 magic = wordAt(bytes + 4);
    if (magic != FliMagic && magic != FlcMagic) {
        invalid(QStringLiteral("the file is no Autodesk FLI or FLC animation"));
    }
    Header &h = m_header;
    h.kind = magic == FliMagic ? Kind::Fli : Kind::Flc;
    h.fileSize = longAt(bytes);
    h.frames = wordAt(bytes + 6);
    h.width = wordAt(bytes + 8);
    h.height = wordAt(bytes + 10);
    h.depth = wordAt(bytes + 12);
    h.flags = wordAt(bytes + 14);
    h.speed = h.kind == Kind::Fli ? wordAt(bytes + 16) : longAt(bytes + 16);
    if (h.kind == Kind::Flc) {
        h.firstFrameOffset = longAt(bytes + 80);
        h.secondFrameOffset = longAt(bytes + 84);
    }

    if (h.fileSize < HeaderSize) {
        invalid(QStringLiteral("the header gives a file size of %1 bytes").arg(grouped(h.fileSize)));
    }
    if (h.fileSize > quint64(m_data.size())) {
        invalid(QStringLiteral("the file ends after %1 of %2 bytes").arg(grouped(m_data.size()), grouped(h.fileSize)));
    }
    if (h.width == 0 || h.height == 0) {
        invalid(QStringLiteral("the animation is empty (%1 x %2 pixels)").arg(h.width).arg(h.height));
    }
    if (h.width > MaxSide || h.height > MaxSide) {
        invalid(QStringLiteral("the animation of %1 x %2 pixels is larger than %3 x %3").arg(h.width).arg(h.height).arg(MaxSide));
    }
    if (h.frames == 0) {
        invalid(QStringLiteral("the file holds no frames"));
    }
    if (h.depth != 8 && !(h.depth == 0 && h.kind == Kind::Fli)) {
        throw RuntimeError::withDetail(ErrorNumber::NotSupported, QStringLiteral("animations of %1-bit colour are not supported").arg(h.depth));
    }

    // the chunks: find the frames
    const qsizetype end = qsizetype(h.fileSize);
    qsizetype at = HeaderSize;
    if (h.kind == Kind::Flc && h.firstFrameOffset >= quint32(HeaderSize) && h.firstFrameOffset < quint32(end)) {
        at = qsizetype(h.firstFrameOffset);
    }
    const size_t wanted = size_t(h.frames) + 1;
    while (m_frames.size() < wanted && at < end) {
        if (end - at < ChunkHeadSize) {
            invalid(QStringLiteral("the file ends inside the head of a chunk at offset %1").arg(grouped(at)));
        }
        const qsizetype size = longAt(bytes + at);
        const quint16 type = wordAt(bytes + at + 4);
        if (size > end - at) {
            invalid(QStringLiteral("the chunk at offset %1 claims %2 bytes, the file holds %3 more").arg(grouped(at), grouped(size), grouped(end - at)));
        }
        if (size < (type == FrameChunkType ? FrameHeadSize : ChunkHeadSize)) {
            invalid(QStringLiteral("the chunk at offset %1 is too short (%2 bytes)").arg(grouped(at), grouped(size)));
        }
        if (type == FrameChunkType) {
            m_frames.push_back({at, size});
        }
        // prefix chunks and anything unknown between frames are skipped
        at += size;
    }
    if (m_frames.size() < size_t(h.frames)) {
        invalid(QStringLiteral("the header counts %1 frames, the file holds %2").arg(h.frames).arg(m_frames.size()));
    }
    m_hasRing = m_frames.size() == wanted;
    clearCanvas();
}

int FlicReader::frameDelayMs() const
{
    if (m_header.kind == Kind::Fli) {
        return int((qint64(m_header.speed) * 1000 + 35) / 70);
    }
    return int(std::min<quint32>(m_header.speed, quint32(std::numeric_limits<int>::max())));
}

void FlicReader::clearCanvas()
{
    m_canvas.assign(size_t(m_header.width) * size_t(m_header.height), 0);
    m_palette.fill(qRgb(0, 0, 0));
}

void FlicReader::rewind()
{
    m_current = -1;
    clearCanvas();
}

int FlicReader::nextFrame()
{
    int chunk = 0;
    int shown = 0;
    if (m_current < 0) {
        clearCanvas();
    } else if (m_current + 1 < m_header.frames) {
        chunk = shown = m_current + 1;
    } else if (m_hasRing) {
        chunk = m_header.frames;
    } else {
        clearCanvas();
    }
    try {
        decodeFrame(chunk);
    } catch (...) {
        rewind();
        throw;
    }
    m_current = shown;
    return shown;
}

void FlicReader::decodeFrame(int chunkIndex)
{
    const FrameChunk &frame = m_frames[size_t(chunkIndex)];
    const char *bytes = m_data.constData() + frame.offset;
    const auto frameName = [&] { return chunkIndex == m_header.frames ? QStringLiteral("the ring frame") : QStringLiteral("frame %1").arg(chunkIndex + 1); };
    const int subChunks = wordAt(bytes + 6);
    Canvas canvas{m_canvas.data(), m_header.width, m_header.height};
    qsizetype at = FrameHeadSize;
    try {
        for (int i = 0; i < subChunks; ++i) {
            if (frame.size - at < ChunkHeadSize) {
                damaged(QStringLiteral("it ends after %1 of its %2 chunks").arg(i).arg(subChunks));
            }
            const qsizetype size = longAt(bytes + at);
            const quint16 type = wordAt(bytes + at + 4);
            if (size < ChunkHeadSize || size > frame.size - at) {
                damaged(QStringLiteral("its chunk %1 claims %2 bytes, %3 are left").arg(i + 1).arg(grouped(size), grouped(frame.size - at)));
            }
            const char *data = bytes + at + ChunkHeadSize;
            const qsizetype dataSize = size - ChunkHeadSize;
            switch (type) {
            case Color256: {
                Cursor in(data, dataSize, "COLOR_256");
                decodeColours(in, m_palette, false);
                break;
            }
            case Color64: {
                Cursor in(data, dataSize, "COLOR_64");
                decodeColours(in, m_palette, true);
                break;
            }
            case Black:
                std::fill(m_canvas.begin(), m_canvas.end(), uint8_t(0));
                break;
            case ByteRun: {
                Cursor in(data, dataSize, "BYTE_RUN");
                decodeByteRun(in, canvas);
                break;
            }
            case DeltaLines: {
                Cursor in(data, dataSize, "DELTA_FLI");
                decodeDeltaLines(in, canvas);
                break;
            }
            case Delta16: {
                Cursor in(data, dataSize, "DELTA_FLC");
                decodeDeltaWords(in, canvas);
                break;
            }
            case Literal: {
                Cursor in(data, dataSize, "LITERAL");
                decodeLiteral(in, canvas);
                break;
            }
            case PostageStamp:
            default:
                break;
            }
            at += size;
        }
    } catch (const Damage &damage) {
        invalid(QStringLiteral("%1 is damaged: %2").arg(frameName(), damage.reason));
    }
}

QImage FlicReader::image() const
{
    QImage picture(m_header.width, m_header.height, QImage::Format_Indexed8);
    if (picture.isNull()) {
        throw RuntimeError(ErrorNumber::OutOfMemory);
    }
    picture.setColorTable(QList<QRgb>(m_palette.begin(), m_palette.end()));
    for (int y = 0; y < m_header.height; ++y) {
        std::memcpy(picture.scanLine(y), m_canvas.data() + qsizetype(y) * m_header.width, size_t(m_header.width));
    }
    return picture;
}
