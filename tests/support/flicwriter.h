#pragma once

#include <QByteArray>
#include <QList>
#include <QRgb>

// Autodesk FLI and FLC animations with known frames, written byte by byte here for the tests of
// the reader and the animation control and for the fuzz corpus. animation() writes valid files;
// the chunk builders let a test put together damaged ones.
namespace FlicWriter {

enum class Kind
{
    Fli,
    Flc,
};

// How a frame after the first is stored.
enum class Encoding
{
    Delta, // DELTA_FLI in FLI files, DELTA_FLC in FLC files, from the frame before
    ByteRun, // BYTE_RUN of the whole picture
    Literal, // LITERAL (the whole canvas as it is)
    Black, // BLACK, then a delta from the black canvas
    Unchanged, // a frame without chunks (the picture must equal the one before)
};

struct Frame
{
    QByteArray pixels; // width x height colour numbers, top line first
    QList<QRgb> palette; // 256 colours; a COLOR chunk is written when they differ from the frame before
    Encoding encoding = Encoding::Delta; // the first frame is always BYTE_RUN
};

struct Options
{
    Kind kind = Kind::Flc;
    bool sixBitColours = false; // COLOR_64 instead of COLOR_256 (the colours must be multiples of 4)
    bool ringFrame = true;
    quint32 speed = 5; // FLI: 1/70 s, FLC: milliseconds
    bool prefixChunk = false; // a 0xF100 chunk before the first frame
    bool postageStamp = false; // a PSTAMP chunk in the first frame
    bool unknownChunk = false; // a chunk of an unknown type in the first frame and between frames 1 and 2
    bool literalLinesPadded = false; // LITERAL lines padded to 4 bytes, as ffmpeg wants them
};

// --- whole files -------------------------------------------------------------------------------

QByteArray animation(int width, int height, const QList<Frame> &frames, const Options &options);

// --- parts, for damaged files ------------------------------------------------------------------

// The 128-byte header; fileSize 0 means "fill in later" (setFileSize).
QByteArray header(Kind kind, int frames, int width, int height, quint32 speed, quint32 fileSize = 0, int depth = 8);
// Writes the file's length into its header.
void setFileSize(QByteArray &file);
// A chunk: its 6-byte head (size, type) and the payload.
QByteArray chunk(int type, const QByteArray &payload);
// A frame chunk with the sub-chunks (each entry one or more chunks made by chunk()); with
// subChunkCount < 0 the head counts them, else it says subChunkCount.
QByteArray frame(const QList<QByteArray> &subChunks, int subChunkCount = -1);

QByteArray colours(const QList<QRgb> &palette, bool sixBit); // a COLOR_256 or COLOR_64 chunk of all 256
QByteArray byteRun(const QByteArray &pixels, int width, int height);
QByteArray deltaFli(const QByteArray &before, const QByteArray &after, int width, int height);
QByteArray deltaFlc(const QByteArray &before, const QByteArray &after, int width, int height);
QByteArray literal(const QByteArray &pixels, int width, bool paddedLines = false);
QByteArray black();

// --- pictures ------------------------------------------------------------------------------------

// 256 colours, all different, each component a multiple of 4 (so that COLOR_64 can hold them);
// seed picks them.
QList<QRgb> testPalette(quint32 seed);
// A picture with flat areas, stripes and noise, so that every kind of run turns up.
QByteArray testPicture(int width, int height, quint32 seed);
// picture with a few rectangles and pixels changed, as animations change from frame to frame.
QByteArray changedPicture(const QByteArray &picture, int width, int height, quint32 seed);

} // namespace FlicWriter
