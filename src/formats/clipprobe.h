#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QImage>
#include <QList>
#include <QString>

#include <vector>

// What the header of a video clip declares, read from the file's bytes without decoding any
// picture: the container, the video codec's four-CC and the audio format. The player of the
// system reports a clip whose codec it lacks only as a clip without frames; this reader lets the
// video control name the missing codec instead.
//
// Containers:
//   - AVI (RIFF form "AVI "): the stream headers of LIST "hdrl": each LIST "strl" has a "strh"
//     (fccType "vids" or "auds", fccHandler) and a "strf" (BITMAPINFOHEADER with biCompression,
//     or WAVEFORMATEX with wFormatTag). The RIFF size tells how long the file should be.
//   - QuickTime (atoms): moov/trak/mdia with hdlr (component subtype "vide" or "soun") and
//     minf/stbl/stsd, whose first sample entry names the codec. Atom sizes of 0 (to the end),
//     1 (a 64-bit size follows) and 32-bit sizes are understood.
//   - MPEG: a program stream (pack start code 00 00 01 BA) or a video elementary stream
//     (sequence header 00 00 01 B3). The codec is MPEG-1 video ("mpg1") or MPEG-2 video ("mpg2",
//     when a sequence extension follows the sequence header); audio is found from the stream ids.
//
// Bounds: at most MaxAtoms atoms or chunks are visited, QuickTime atoms nest at most MaxDepth
// deep, an MPEG stream is scanned for start codes in its first MpegScanBytes bytes only. Work is
// linear in what is visited; nothing is allocated by a size the file gives beyond what the data
// holds.
namespace ClipProbe {

constexpr int MaxAtoms = 4096;
constexpr int MaxDepth = 8;
constexpr qsizetype MpegScanBytes = 1024 * 1024;
constexpr int MaxFrames = 1000000;

enum class Container
{
    Unknown,
    Avi,
    QuickTime,
    MpegProgram,
    MpegVideo,
};

struct Info
{
    Container container = Container::Unknown;
    // Why the header cannot be read (the file is damaged, or of no known container); empty when
    // it can.
    QString problem;
    // The length the container says the file has (RIFF size + 8, or the end of the last
    // top-level atom), -1 when it does not say; and the length the data has.
    qint64 declaredSize = -1;
    qint64 actualSize = 0;

    bool hasVideo = false;
    // Four bytes as stored ("cvid", "MSVC", "SVQ1", "mpg1"); four zero bytes for uncompressed
    // AVI frames (BI_RGB).
    QByteArray videoCodec;
    int width = 0;
    int height = 0;

    bool hasAudio = false;
    // A name a user understands: "PCM", "Microsoft ADPCM", "MPEG audio", "'ima4'", "format 0x0055"
    QString audioFormat;

    // For uncompressed AVI video: the stream's number, the DIB's bit count and compression, the
    // palette (for at most 8 bits), the frame rate (rate / scale frames a second), and where the
    // "movi" list's contents lie.
    int videoStream = -1;
    int bitCount = 0;
    bool topDown = false; // rows stored top row first (a negative DIB height)
    quint32 compression = 0;
    QList<QRgb> palette;
    quint32 rate = 0;
    quint32 scale = 0;
    qint64 moviOffset = -1;
    qint64 moviSize = 0;

    bool truncated() const { return declaredSize > actualSize; }
    // The four-CC as text: printable four-CCs as they are (trailing spaces kept), others as hex.
    QString videoCodecName() const;
    // Whether the video is palettised uncompressed frames, which decodePalettedFrame() decodes.
    bool isPalettedAvi() const;
};

// Reads the header of the clip in data (the whole file). Never throws: a damaged or unknown file
// gives an Info with problem set.
Info probe(QByteArrayView data);

// The reason of a truncated file for a user: "the file ends after 3,000 of 8,908 bytes".
QString truncationReason(qint64 actual, qint64 declared);

// The offsets and sizes of the frame chunks ("NNdb"/"NNdc") of the video stream of a palettised
// AVI, in order; at most MaxFrames. A chunk of size 0 (a dropped frame) stands as the chunk of the
// frame before it.
struct FrameChunk
{
    qint64 offset = 0;
    qint64 size = 0;
};
std::vector<FrameChunk> palettedFrameChunks(QByteArrayView data, const Info &info);

// One frame of a palettised AVI as an Indexed8 picture (top row first); a null image when the
// chunk is too short for a whole frame.
QImage decodePalettedFrame(QByteArrayView data, const Info &info, const FrameChunk &chunk);

} // namespace ClipProbe
