#include "formats/clipprobe.h"

#include <algorithm>
#include <cstring>
#include <limits>

namespace ClipProbe {
namespace {

constexpr int MaxSide = 16384;
constexpr qint64 MaxPixels = qint64(64) * 1024 * 1024;

quint16 le16(QByteArrayView data, qint64 offset)
{
    return quint16(uint8_t(data[offset]) | (uint8_t(data[offset + 1]) << 8));
}

quint32 le32(QByteArrayView data, qint64 offset)
{
    return quint32(uint8_t(data[offset])) | (quint32(uint8_t(data[offset + 1])) << 8) | (quint32(uint8_t(data[offset + 2])) << 16)
        | (quint32(uint8_t(data[offset + 3])) << 24);
}

quint16 be16(QByteArrayView data, qint64 offset)
{
    return quint16((uint8_t(data[offset]) << 8) | uint8_t(data[offset + 1]));
}

quint32 be32(QByteArrayView data, qint64 offset)
{
    return (quint32(uint8_t(data[offset])) << 24) | (quint32(uint8_t(data[offset + 1])) << 16) | (quint32(uint8_t(data[offset + 2])) << 8)
        | quint32(uint8_t(data[offset + 3]));
}

quint64 be64(QByteArrayView data, qint64 offset)
{
    return (quint64(be32(data, offset)) << 32) | be32(data, offset + 4);
}

bool tagIs(QByteArrayView data, qint64 offset, const char *tag)
{
    return std::memcmp(data.data() + offset, tag, 4) == 0;
}

QString grouped(qint64 value)
{
    QString digits = QString::number(value);
    for (qsizetype at = digits.size() - 3; at > 0; at -= 3) {
        digits.insert(at, QLatin1Char(','));
    }
    return digits;
}

QString waveFormatName(quint16 tag)
{
    switch (tag) {
    case 0x0001:
        return QStringLiteral("PCM");
    case 0x0002:
        return QStringLiteral("Microsoft ADPCM");
    case 0x0003:
        return QStringLiteral("IEEE float");
    case 0x0006:
        return QStringLiteral("A-law");
    case 0x0007:
        return QStringLiteral("mu-law");
    case 0x0011:
        return QStringLiteral("IMA ADPCM");
    case 0x0031:
        return QStringLiteral("GSM 6.10");
    case 0x0050:
        return QStringLiteral("MPEG audio");
    case 0x0055:
        return QStringLiteral("MPEG audio layer 3");
    case 0x2000:
        return QStringLiteral("AC-3");
    default:
        return QStringLiteral("format 0x%1").arg(tag, 4, 16, QLatin1Char('0'));
    }
}

QString fourCCText(QByteArrayView code)
{
    const bool printable = code.size() == 4 && std::all_of(code.begin(), code.end(), [](char c) { return c >= 0x20 && c < 0x7f; });
    if (printable) {
        return QString::fromLatin1(code);
    }
    QString hex;
    for (char c : code) {
        hex += QStringLiteral("%1").arg(uint8_t(c), 2, 16, QLatin1Char('0'));
    }
    return QStringLiteral("0x") + hex;
}

QString quickTimeSoundName(QByteArrayView code)
{
    if (code == QByteArrayView("raw ") || code == QByteArrayView("twos") || code == QByteArrayView("sowt") || code == QByteArrayView("in24")
        || code == QByteArrayView("lpcm")) {
        return QStringLiteral("PCM");
    }
    if (code == QByteArrayView("ima4")) {
        return QStringLiteral("IMA ADPCM");
    }
    if (code == QByteArrayView("ulaw")) {
        return QStringLiteral("mu-law");
    }
    if (code == QByteArrayView("alaw")) {
        return QStringLiteral("A-law");
    }
    if (code == QByteArrayView(".mp3")) {
        return QStringLiteral("MPEG audio layer 3");
    }
    if (code == QByteArrayView("mp4a")) {
        return QStringLiteral("AAC");
    }
    return QLatin1Char('\'') + fourCCText(code) + QLatin1Char('\'');
}

// ---- AVI --------------------------------------------------------------------------------------

class AviReader
{
public:
    AviReader(QByteArrayView data, Info &info) : m_data(data), m_info(info) { }

    void read()
    {
        m_info.container = Container::Avi;
        const qint64 riffSize = le32(m_data, 4);
        m_info.declaredSize = riffSize + 8;
        const qint64 end = std::min<qint64>(m_data.size(), riffSize + 8);
        bool sawHeader = false;
        qint64 pos = 12;
        while (pos + 8 <= end && step()) {
            const qint64 size = le32(m_data, pos + 4);
            const qint64 body = pos + 8;
            const qint64 bodyEnd = std::min(body + size, end);
            if (tagIs(m_data, pos, "LIST") && size >= 4 && body + 4 <= end) {
                if (tagIs(m_data, body, "hdrl")) {
                    sawHeader = true;
                    if (body + size > end) {
                        // the header list itself is cut: a truncated file when the RIFF size
                        // says more, else a damaged one
                        if (!m_info.truncated()) {
                            m_info.problem = QStringLiteral("the AVI header list runs past the end of the file");
                        }
                        readHeaderList(body + 4, bodyEnd);
                        return;
                    }
                    readHeaderList(body + 4, bodyEnd);
                } else if (tagIs(m_data, body, "movi") && m_info.moviOffset < 0) {
                    m_info.moviOffset = body + 4;
                    m_info.moviSize = bodyEnd - (body + 4);
                }
            }
            if (!m_info.problem.isEmpty()) {
                return;
            }
            pos = body + size + (size & 1);
        }
        if (!sawHeader && m_info.problem.isEmpty()) {
            m_info.problem = QStringLiteral("the AVI file has no stream header list");
        }
    }

private:
    bool step()
    {
        if (++m_visited > MaxAtoms) {
            m_info.problem = QStringLiteral("the AVI header has more than %1 chunks").arg(MaxAtoms);
            return false;
        }
        return true;
    }

    void readHeaderList(qint64 begin, qint64 end)
    {
        qint64 pos = begin;
        while (pos + 8 <= end && step()) {
            const qint64 size = le32(m_data, pos + 4);
            const qint64 body = pos + 8;
            if (size > end - body) {
                if (!m_info.truncated()) {
                    m_info.problem = QStringLiteral("a chunk of the AVI header runs past the end of its list");
                }
                return;
            }
            if (tagIs(m_data, pos, "LIST") && size >= 4 && tagIs(m_data, body, "strl")) {
                readStreamList(body + 4, body + size);
                ++m_streams;
                if (!m_info.problem.isEmpty()) {
                    return;
                }
            }
            pos = body + size + (size & 1);
        }
    }

    void readStreamList(qint64 begin, qint64 end)
    {
        QByteArrayView type;
        QByteArrayView handler;
        quint32 scale = 0;
        quint32 rate = 0;
        qint64 pos = begin;
        while (pos + 8 <= end && step()) {
            const qint64 size = le32(m_data, pos + 4);
            const qint64 body = pos + 8;
            if (size > end - body) {
                m_info.problem = QStringLiteral("a stream header of the AVI file runs past the end of its list");
                return;
            }
            if (tagIs(m_data, pos, "strh")) {
                if (size < 28) {
                    m_info.problem = QStringLiteral("a stream header of the AVI file is too short");
                    return;
                }
                type = m_data.sliced(body, 4);
                handler = m_data.sliced(body + 4, 4);
                scale = le32(m_data, body + 20);
                rate = le32(m_data, body + 24);
            } else if (tagIs(m_data, pos, "strf")) {
                if (type.isEmpty()) {
                    m_info.problem = QStringLiteral("a stream format of the AVI file comes before its stream header");
                    return;
                }
                if (type == QByteArrayView("vids") && !m_info.hasVideo) {
                    readVideoFormat(body, size, handler, scale, rate);
                } else if (type == QByteArrayView("auds") && !m_info.hasAudio) {
                    if (size < 2) {
                        m_info.problem = QStringLiteral("the sound format of the AVI file is too short");
                        return;
                    }
                    m_info.hasAudio = true;
                    m_info.audioFormat = waveFormatName(le16(m_data, body));
                }
            }
            pos = body + size + (size & 1);
        }
    }

    void readVideoFormat(qint64 body, qint64 size, QByteArrayView handler, quint32 scale, quint32 rate)
    {
        if (size < 40) {
            m_info.problem = QStringLiteral("the video format of the AVI file is too short");
            return;
        }
        m_info.hasVideo = true;
        m_info.videoStream = m_streams;
        const qint32 width = qint32(le32(m_data, body + 4));
        const qint32 height = qint32(le32(m_data, body + 8));
        m_info.width = width;
        m_info.topDown = height < 0;
        m_info.height = int(std::min<qint64>(std::abs(qint64(height)), MaxSide + 1));
        m_info.bitCount = le16(m_data, body + 14);
        m_info.compression = le32(m_data, body + 16);
        m_info.scale = scale;
        m_info.rate = rate;
        QByteArrayView codec = m_data.sliced(body + 16, 4);
        // a codec of 0 (BI_RGB) names no decoder: the handler of the stream header may
        if (m_info.compression == 0 && handler.size() == 4 && le32(handler, 0) != 0 && m_info.bitCount > 8) {
            codec = handler;
        }
        m_info.videoCodec = codec.toByteArray();
        if (m_info.isPalettedAvi()) {
            const quint32 headerSize = le32(m_data, body);
            const quint32 used = le32(m_data, body + 32);
            const qint64 wanted = used == 0 || used > 256 ? (qint64(1) << m_info.bitCount) : qint64(used);
            const qint64 start = std::max<qint64>(40, headerSize);
            const qint64 available = start < size ? (size - start) / 4 : 0;
            const qint64 count = std::min(wanted, available);
            m_info.palette.reserve(count);
            for (qint64 i = 0; i < count; ++i) {
                const qint64 at = body + start + i * 4;
                m_info.palette.append(qRgb(uint8_t(m_data[at + 2]), uint8_t(m_data[at + 1]), uint8_t(m_data[at])));
            }
        }
    }

    QByteArrayView m_data;
    Info &m_info;
    int m_visited = 0;
    int m_streams = 0;
};

// ---- QuickTime --------------------------------------------------------------------------------

bool isTopLevelAtom(QByteArrayView type)
{
    static const char *const known[] = {"ftyp", "moov", "mdat", "free", "skip", "wide", "pnot", "junk", "PICT", "uuid"};
    return std::any_of(std::begin(known), std::end(known), [&](const char *tag) { return type == QByteArrayView(tag, 4); });
}

struct Atom
{
    qint64 begin = 0; // the atom's header
    qint64 body = 0;
    qint64 end = 0; // as the size says, possibly past the data
};

class QuickTimeReader
{
public:
    QuickTimeReader(QByteArrayView data, Info &info) : m_data(data), m_info(info) { }

    void read()
    {
        m_info.container = Container::QuickTime;
        const qint64 end = m_data.size();
        qint64 pos = 0;
        Atom atom;
        bool sawMovie = false;
        while (pos + 8 <= end && step()) {
            if (!atomAt(pos, end, true, atom)) {
                return;
            }
            if (atom.end > end) {
                m_info.declaredSize = atom.end;
            }
            if (tagIs(m_data, pos + 4, "moov")) {
                sawMovie = true;
                walk(atom.body, std::min(atom.end, end), 1, nullptr);
            }
            if (!m_info.problem.isEmpty() || atom.end >= end) {
                break;
            }
            pos = atom.end;
        }
        if (!sawMovie && m_info.problem.isEmpty() && !m_info.truncated()) {
            m_info.problem = QStringLiteral("the QuickTime file has no movie atom");
        }
    }

private:
    struct Track
    {
        QByteArrayView handler;
        QByteArrayView sampleEntry;
        int width = 0;
        int height = 0;
    };

    bool step()
    {
        if (++m_visited > MaxAtoms) {
            m_info.problem = QStringLiteral("the QuickTime file has more than %1 atoms").arg(MaxAtoms);
            return false;
        }
        return true;
    }

    // Whether a parent that ends at end is cut by the end of a truncated file: what runs past it
    // is part of that truncation, not a damaged atom.
    bool cutByTheEnd(qint64 end) const { return m_info.truncated() && end == m_data.size(); }

    // The atom at pos inside a parent that ends at end; top-level atoms may run past the data
    // (a truncated file), nested ones may not.
    bool atomAt(qint64 pos, qint64 end, bool topLevel, Atom &atom)
    {
        const quint64 size32 = be32(m_data, pos);
        quint64 size = size32;
        qint64 header = 8;
        if (size32 == 1) {
            if (pos + 16 > end) {
                if (!cutByTheEnd(end)) {
                    m_info.problem = QStringLiteral("a QuickTime atom is cut short");
                }
                return false;
            }
            size = be64(m_data, pos + 8);
            header = 16;
        } else if (size32 == 0) {
            size = quint64(end - pos);
        }
        if (size < quint64(header)) {
            m_info.problem = QStringLiteral("a QuickTime atom has the impossible size %1").arg(size);
            return false;
        }
        const quint64 room = quint64(topLevel ? std::numeric_limits<qint64>::max() - pos : end - pos);
        if (size > room) {
            if (!cutByTheEnd(end)) {
                m_info.problem = QStringLiteral("a QuickTime atom runs past the end of the atom that holds it");
            }
            return false;
        }
        atom.begin = pos;
        atom.body = pos + header;
        atom.end = pos + qint64(size);
        return true;
    }

    void walk(qint64 begin, qint64 end, int depth, Track *track)
    {
        if (depth > MaxDepth) {
            m_info.problem = QStringLiteral("the QuickTime atoms nest more than %1 deep").arg(MaxDepth);
            return;
        }
        qint64 pos = begin;
        Atom atom;
        while (pos + 8 <= end && step()) {
            if (!atomAt(pos, end, false, atom)) {
                return;
            }
            const QByteArrayView type = m_data.sliced(pos + 4, 4);
            if (type == QByteArrayView("trak")) {
                Track inner;
                walk(atom.body, atom.end, depth + 1, &inner);
                takeTrack(inner);
            } else if (track && (type == QByteArrayView("mdia") || type == QByteArrayView("minf") || type == QByteArrayView("stbl"))) {
                walk(atom.body, atom.end, depth + 1, track);
            } else if (track && type == QByteArrayView("hdlr") && track->handler.isEmpty()) {
                // version and flags, component type, component subtype
                if (atom.end - atom.body >= 12) {
                    track->handler = m_data.sliced(atom.body + 8, 4);
                }
            } else if (track && type == QByteArrayView("stsd") && track->sampleEntry.isEmpty()) {
                readSampleDescription(atom, *track);
            }
            if (!m_info.problem.isEmpty()) {
                return;
            }
            pos = atom.end;
        }
    }

    void readSampleDescription(const Atom &atom, Track &track)
    {
        // version and flags, entry count, then the entries: size, format, reserved, data
        // reference index, and for video version, revision, vendor, qualities, width, height
        const qint64 entry = atom.body + 8;
        if (atom.end - atom.body < 8 || be32(m_data, atom.body + 4) == 0) {
            return;
        }
        if (entry + 8 > atom.end && !cutByTheEnd(atom.end)) {
            m_info.problem = QStringLiteral("a QuickTime sample description is cut short");
            return;
        }
        track.sampleEntry = m_data.sliced(entry + 4, 4);
        if (entry + 36 <= atom.end) {
            track.width = be16(m_data, entry + 32);
            track.height = be16(m_data, entry + 34);
        }
    }

    void takeTrack(const Track &track)
    {
        if (track.sampleEntry.isEmpty()) {
            return;
        }
        if (track.handler == QByteArrayView("vide") && !m_info.hasVideo) {
            m_info.hasVideo = true;
            m_info.videoCodec = track.sampleEntry.toByteArray();
            m_info.width = track.width;
            m_info.height = track.height;
        } else if (track.handler == QByteArrayView("soun") && !m_info.hasAudio) {
            m_info.hasAudio = true;
            m_info.audioFormat = quickTimeSoundName(track.sampleEntry);
        }
    }

    QByteArrayView m_data;
    Info &m_info;
    int m_visited = 0;
};

// ---- MPEG -------------------------------------------------------------------------------------

void readMpeg(QByteArrayView data, Info &info)
{
    const qsizetype end = std::min(data.size(), MpegScanBytes);
    bool sequence = false;
    bool extension = false;
    for (qsizetype at = 0; at + 4 <= end; ++at) {
        if (data[at] != 0 || data[at + 1] != 0 || data[at + 2] != 1) {
            continue;
        }
        const uint8_t code = uint8_t(data[at + 3]);
        if (code >= 0xE0 && code <= 0xEF) {
            info.hasVideo = true;
        } else if (code >= 0xC0 && code <= 0xDF && !info.hasAudio) {
            info.hasAudio = true;
            info.audioFormat = QStringLiteral("MPEG audio");
        } else if (code == 0xBD && !info.hasAudio) {
            info.hasAudio = true;
            info.audioFormat = QStringLiteral("AC-3, DTS or LPCM");
        } else if (code == 0xB3 && !sequence && at + 7 <= end) {
            sequence = true;
            info.hasVideo = true;
            const uint8_t b0 = uint8_t(data[at + 4]);
            const uint8_t b1 = uint8_t(data[at + 5]);
            const uint8_t b2 = uint8_t(data[at + 6]);
            info.width = (b0 << 4) | (b1 >> 4);
            info.height = ((b1 & 0x0f) << 8) | b2;
        } else if (code == 0xB5 && sequence && at + 5 <= end && (uint8_t(data[at + 4]) >> 4) == 1) {
            extension = true;
        }
        at += 3;
    }
    if (info.hasVideo) {
        info.videoCodec = sequence ? QByteArray(extension ? "mpg2" : "mpg1") : QByteArray("mpgv");
    }
}

} // namespace

QString Info::videoCodecName() const
{
    if (videoCodec.size() == 4 && le32(videoCodec, 0) == 0) {
        return QStringLiteral("uncompressed");
    }
    return fourCCText(videoCodec);
}

bool Info::isPalettedAvi() const
{
    const int bits = bitCount;
    return container == Container::Avi && hasVideo && compression == 0 && (bits == 1 || bits == 4 || bits == 8);
}

Info probe(QByteArrayView data)
{
    Info info;
    info.actualSize = data.size();
    if (data.size() >= 12 && tagIs(data, 0, "RIFF")) {
        if (!tagIs(data, 8, "AVI ")) {
            info.problem = QStringLiteral("the file is a RIFF file of form '%1', no AVI clip").arg(fourCCText(data.sliced(8, 4)));
            return info;
        }
        AviReader(data, info).read();
        return info;
    }
    if (data.size() >= 4 && data[0] == 0 && data[1] == 0 && data[2] == 1 && (uint8_t(data[3]) == 0xBA || uint8_t(data[3]) == 0xB3)) {
        info.container = uint8_t(data[3]) == 0xBA ? Container::MpegProgram : Container::MpegVideo;
        readMpeg(data, info);
        return info;
    }
    if (data.size() >= 8 && isTopLevelAtom(data.sliced(4, 4))) {
        QuickTimeReader(data, info).read();
        return info;
    }
    info.problem = QStringLiteral("the file is no AVI, QuickTime or MPEG clip");
    return info;
}

QString truncationReason(qint64 actual, qint64 declared)
{
    return QStringLiteral("the file ends after %1 of %2 bytes").arg(grouped(actual), grouped(declared));
}

std::vector<FrameChunk> palettedFrameChunks(QByteArrayView data, const Info &info)
{
    std::vector<FrameChunk> frames;
    if (!info.isPalettedAvi() || info.moviOffset < 0 || info.videoStream < 0 || info.videoStream > 99) {
        return frames;
    }
    const char tens = char('0' + info.videoStream / 10);
    const char ones = char('0' + info.videoStream % 10);
    // the movi list and its "rec " lists, walked without recursion: at most one list deep
    qint64 pos = info.moviOffset;
    qint64 end = std::min<qint64>(data.size(), info.moviOffset + info.moviSize);
    qint64 outerEnd = -1; // inside a "rec " list: the end of the movi list, and where to go on
    qint64 resume = 0;
    qint64 visited = 0;
    while (int(frames.size()) < MaxFrames && visited++ < qint64(MaxFrames) * 4) {
        if (pos + 8 > end) {
            if (outerEnd < 0) {
                break;
            }
            pos = resume;
            end = outerEnd;
            outerEnd = -1;
            continue;
        }
        const qint64 size = le32(data, pos + 4);
        const qint64 body = pos + 8;
        if (tagIs(data, pos, "LIST") && outerEnd < 0 && size >= 4 && body + 4 <= end && tagIs(data, body, "rec ")) {
            outerEnd = end;
            resume = body + size + (size & 1);
            end = std::min(body + size, end);
            pos = body + 4;
            continue;
        }
        if (data[pos] == tens && data[pos + 1] == ones && (data[pos + 3] == 'b' || data[pos + 3] == 'c') && data[pos + 2] == 'd') {
            const FrameChunk chunk{body, std::min(size, end - body)};
            // a chunk of size 0 (a dropped frame) repeats the frame before it
            frames.push_back(chunk.size == 0 && !frames.empty() ? frames.back() : chunk);
        }
        if (size > end - body) {
            break;
        }
        pos = body + size + (size & 1);
    }
    return frames;
}

QImage decodePalettedFrame(QByteArrayView data, const Info &info, const FrameChunk &chunk)
{
    const int bits = info.bitCount;
    if (!info.isPalettedAvi() || info.width <= 0 || info.height <= 0 || info.width > MaxSide || info.height > MaxSide
        || qint64(info.width) * info.height > MaxPixels || chunk.offset < 0 || chunk.size < 0 || chunk.offset > data.size()
        || chunk.size > data.size() - chunk.offset) {
        return QImage();
    }
    const qint64 stride = ((qint64(info.width) * bits + 31) / 32) * 4;
    if (stride * info.height > chunk.size) {
        return QImage();
    }
    QImage image(info.width, info.height, QImage::Format_Indexed8);
    if (image.isNull()) {
        return image;
    }
    QList<QRgb> colours = info.palette;
    colours.resize(256, qRgb(0, 0, 0));
    image.setColorTable(colours);
    const bool topDown = info.topDown;
    const int perByte = 8 / bits;
    const int mask = (1 << bits) - 1;
    for (int y = 0; y < info.height; ++y) {
        const uchar *in = reinterpret_cast<const uchar *>(data.data() + chunk.offset + stride * (topDown ? y : info.height - 1 - y));
        uchar *out = image.scanLine(y);
        if (bits == 8) {
            std::memcpy(out, in, size_t(info.width));
            continue;
        }
        for (int x = 0; x < info.width; ++x) {
            const int shift = 8 - bits * (x % perByte + 1);
            out[x] = uchar((in[x / perByte] >> shift) & mask);
        }
    }
    return image;
}

} // namespace ClipProbe
