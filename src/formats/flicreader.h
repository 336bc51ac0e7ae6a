#pragma once

#include <QByteArray>
#include <QImage>
#include <QList>
#include <QSize>

#include <array>
#include <cstdint>
#include <vector>

// Autodesk Animator animations (.FLI of Animator, .FLC of Animator Pro), read from the whole
// file's bytes.
//
// The file starts with a 128-byte header of little-endian fields: the file size (32 bits), the
// magic word (0xAF11 FLI, 0xAF12 FLC), the number of frames, width, height, colour depth (8; old
// FLI files write 0), flags, the speed (FLI: a 16-bit count of 1/70 s, the VGA's vertical
// retrace; FLC: 32 bits of milliseconds) and, for FLC, at 80 and 84 the offsets of the first and
// second frame. FLI files are 320 x 200 in practice, but the header's size is used for both kinds.
// Chunks follow, each a 32-bit size (its 6-byte head included) and a 16-bit type: 0xF100 is a
// prefix of settings (skipped), 0xF1FA a frame. A frame's 16-byte head gives the number of its
// sub-chunks, which change the canvas of the frame before:
//   4  COLOR_256: a word of packets; each packet a byte of colours to skip and a byte of colours
//      to change (0 is 256), then that many red, green, blue bytes of 0..255
//   11 COLOR_64: the same with components 0..63 (the VGA's 6-bit DAC)
//   13 BLACK: every pixel colour 0
//   15 BYTE_RUN: every line in turn: an (obsolete, ignored) packet count byte, then signed runs
//      until the line is full: n > 0 and a byte is that byte n times, n < 0 is -n bytes as they are
//   12 DELTA_FLI: a word with the first line that changes, a word with the number of lines; each
//      line a packet count byte and packets: a byte of pixels to skip, a signed count n, then n
//      bytes as they are (n > 0) or one byte -n times (n < 0)
//   7  DELTA_FLC: a word with the number of lines that carry packets; per line words up to the
//      packet count: 0b11 in the top bits skips -word lines, 0b10 puts the low byte in the line's
//      last pixel (odd widths), 0b00 is the packet count; packets are a byte of pixels to skip and
//      a signed count of words: n words as they are, or one word -n times
//   16 LITERAL: width x height bytes, the whole canvas; a chunk large enough for lines padded to
//      4 bytes is read with that padding (as ffmpeg reads this chunk)
//   18 PSTAMP: a postage stamp for file browsers, skipped; any other sub-chunk is skipped by its size
// The file holds one frame more than the header counts: the ring frame, which turns the last
// picture back into the first, so that a player loops without decoding the first frame anew.
// Source: Jim Kent's description of the format, "The Flic File Format" (Dr. Dobb's Journal,
// March 1993).
//
// Choices:
//   - COLOR_64 components are widened by repeating their top bits, (v << 2) | (v >> 4), so that
//     63, the DAC's full intensity, is 255 and 0 stays 0; the players wrote the 6-bit values to the
//     DAC, whose full scale is white;
//   - the canvas is black (colour 0) and the palette all black before the first frame;
//   - the header's file size bounds the chunks; bytes after it are ignored (files padded to
//     blocks by old transfers), a size beyond the file's end is a truncated file;
//   - FLC files start at the header's first-frame offset when it lies inside the file, else right
//     after the header; prefix and unknown chunks between frames are skipped;
//   - a file with fewer frame chunks than the header counts is invalid; with exactly that many it
//     has no ring frame and nextFrame() starts again from a black canvas after the last one;
//   - any count, skip, run or line that reaches outside its chunk or the canvas, and a palette
//     packet past colour 255, makes the frame damaged: nextFrame() throws, and the reader starts
//     from the first frame at the next call; the frame head's width, height and delay fields are
//     not used.
// Bounds: width and height 1..MaxSide, 1..MaxFrames frames; every loop advances through the
// input, so the work is linear in the file and the canvas.
class FlicReader
{
public:
    static constexpr int MaxSide = 4096;
    static constexpr int MaxFrames = 65535;
    static constexpr qsizetype HeaderSize = 128;

    enum class Kind
    {
        Fli,
        Flc,
    };

    struct Header
    {
        Kind kind = Kind::Fli;
        quint32 fileSize = 0;
        int frames = 0;
        int width = 0;
        int height = 0;
        int depth = 0;
        int flags = 0;
        quint32 speed = 0; // FLI: 1/70 s, FLC: milliseconds
        quint32 firstFrameOffset = 0; // FLC only, 0 in FLI files
        quint32 secondFrameOffset = 0;
    };

    // Whether the data starts with a FLIC header's magic word (and holds a whole header).
    static bool looksLike(QByteArrayView data);

    // Reads the header and finds every frame chunk. Throws RuntimeError:
    // ErrorNumber::InvalidFileFormat with the reason when the data is no sound FLIC file,
    // ErrorNumber::NotSupported for a colour depth other than 8 bits.
    explicit FlicReader(QByteArray data);

    const Header &header() const { return m_header; }
    QSize size() const { return {m_header.width, m_header.height}; }
    int frameCount() const { return m_header.frames; }
    bool hasRingFrame() const { return m_hasRing; }
    // The time a frame is shown, in milliseconds (FLI: rounded from 1/70 s); 0 when the header
    // says 0 (as fast as possible).
    int frameDelayMs() const;

    // Decodes the next frame and returns its index, 0 to frameCount() - 1: the first one after
    // opening or rewind(), then one after the other, after the last again the first (through the
    // ring frame when there is one). Throws RuntimeError (InvalidFileFormat, "frame 7 is damaged:
    // ...") for a damaged frame; the next call then starts again from the first frame.
    int nextFrame();
    // Back to before the first frame.
    void rewind();
    // The index of the frame shown, -1 before the first.
    int currentFrame() const { return m_current; }

    // The canvas as QImage::Format_Indexed8 with its 256 colours; black before the first frame.
    QImage image() const;
    // The colours of the canvas, opaque.
    const std::array<QRgb, 256> &palette() const { return m_palette; }

private:
    struct FrameChunk
    {
        qsizetype offset = 0; // of the chunk's head
        qsizetype size = 0; // with the head
    };

    void clearCanvas();
    void decodeFrame(int chunkIndex);

    QByteArray m_data;
    Header m_header;
    std::vector<FrameChunk> m_frames; // frames, and the ring frame at the end when there is one
    bool m_hasRing = false;
    int m_current = -1;
    std::vector<uint8_t> m_canvas;
    std::array<QRgb, 256> m_palette = {};
};
