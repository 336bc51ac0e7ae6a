#pragma once

#include <QByteArrayView>
#include <QString>

// The RIFF containers of sound files, checked before a decoder sees them: a wave file (.WAV,
// form type "WAVE") and a MIDI file wrapped in RIFF (.RMI, form type "RMID").
//
// A RIFF file is "RIFF", a 32-bit little-endian size of what follows, a four-letter form type,
// then chunks: a four-letter id, a 32-bit size and that many bytes, padded to an even length.
//   - WAVE: a "fmt " chunk (WAVEFORMAT: format tag, channels, sample rate, bytes per second,
//     block size, then for PCM and most codecs the bits per sample) and a "data" chunk holding the
//     sound; optional "fact" (the number of sample frames, for compressed formats), "LIST" and
//     others, which are skipped.
//   - RMID: a "data" chunk holding a whole Standard MIDI File.
//
// Choices for damaged files (old CD-ROMs):
//   - the sound data must lie wholly within the file: a file cut short anywhere before the end
//     of the "data" chunk is refused with the number of bytes it has and the number it should
//     have. Chunks after the sound data are not needed: a file cut short there plays.
//   - a RIFF size of 0 or 0xFFFFFFFF (written by programs that wrote to a pipe) is ignored, and
//     so is a "data" size of 0xFFFFFFFF: the sound then runs to the end of the file.
//   - the format chunk must come before the sound data, and must name at least one channel, a
//     sample rate, a block size and a data rate; PCM must have 8, 16, 24 or 32 bits and the block
//     size that follows from them. Which codecs can be decoded is the player's business.
// Bounds: only the first MaxHeaderBytes of a wave file are read to find the sound data; the walk
// over the chunks is linear in what is read.
namespace RiffAudio {

constexpr qsizetype MaxHeaderBytes = 1024 * 1024;

namespace FormatTag {
enum : quint16
{
    Pcm = 0x0001,
    MsAdpcm = 0x0002,
    IeeeFloat = 0x0003,
    ALaw = 0x0006,
    MuLaw = 0x0007,
    ImaAdpcm = 0x0011,
    Gsm610 = 0x0031,
    MpegLayer3 = 0x0055,
    Extensible = 0xFFFE,
};
}

struct WaveFormat
{
    // the codec; for WAVE_FORMAT_EXTENSIBLE that of its sub-format
    quint16 formatTag = 0;
    quint16 channels = 0;
    quint32 sampleRate = 0;
    quint32 bytesPerSecond = 0;
    quint16 blockAlign = 0;
    quint16 bitsPerSample = 0;
    // where the sound data starts in the file and how long it is
    qint64 dataOffset = 0;
    qint64 dataSize = 0;
    // the sample frames the "fact" chunk gives, 0 without one
    quint32 factFrames = 0;

    // The length of the sound in milliseconds, from the frame count when there is one, else from
    // the data size and rate.
    qint64 durationMs() const;
};

// Whether data starts with a RIFF header of the given form type ("WAVE", "RMID").
bool isRiff(QByteArrayView data, QByteArrayView formType);

// Reads the header of a wave file. head is the start of the file: all of it, or at least its
// first MaxHeaderBytes; fileSize is the length of the whole file. Throws RuntimeError
// ErrorNumber::InvalidFileFormat with the reason when the file is no wave file, is damaged or is
// cut short.
WaveFormat readWave(QByteArrayView head, qint64 fileSize);

// The Standard MIDI File inside a whole RMID file (a view into data). Throws RuntimeError
// ErrorNumber::InvalidFileFormat when data is no RMID file or its music data is cut short.
QByteArrayView unwrapRmid(QByteArrayView data);

// A name of the codec for messages: "IMA ADPCM", or "0x1234" for one not known here.
QString formatName(quint16 formatTag);

// The reason given for a file cut short: "the file ends after 3,000 of 1,250,000 bytes".
QString truncatedReason(qint64 have, qint64 expected);

} // namespace RiffAudio
