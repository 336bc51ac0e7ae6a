#include "formats/riffaudio.h"

#include "formats/runtimeerror.h"

#include <QLocale>

#include <algorithm>

namespace {

constexpr qsizetype RiffHeaderSize = 12;
constexpr qsizetype ChunkHeaderSize = 8;
constexpr quint32 StreamedSize = 0xFFFFFFFFu;

quint16 wordAt(QByteArrayView data, qsizetype offset)
{
    return quint16(uint8_t(data[offset]) | (uint8_t(data[offset + 1]) << 8));
}

quint32 longAt(QByteArrayView data, qsizetype offset)
{
    return quint32(wordAt(data, offset)) | (quint32(wordAt(data, offset + 2)) << 16);
}

QString grouped(qint64 number)
{
    return QLocale(QLocale::English, QLocale::UnitedStates).toString(number);
}

[[noreturn]] void invalid(const QString &reason)
{
    throw RuntimeError::withDetail(ErrorNumber::InvalidFileFormat, reason);
}

[[noreturn]] void truncated(qint64 have, qint64 expected)
{
    invalid(RiffAudio::truncatedReason(have, expected));
}

// The end of the file that the RIFF header promises, or 0 when its size is a placeholder.
qint64 riffEnd(QByteArrayView data)
{
    const quint32 size = longAt(data, 4);
    if (size == 0 || size == StreamedSize) {
        return 0;
    }
    return qint64(size) + ChunkHeaderSize;
}

// Checks a "fmt " chunk's body and fills the format fields of wave.
void readFormat(QByteArrayView body, RiffAudio::WaveFormat &wave)
{
    if (body.size() < 14) {
        invalid(QStringLiteral("the sound format header is %1 bytes long, too short").arg(body.size()));
    }
    wave.formatTag = wordAt(body, 0);
    wave.channels = wordAt(body, 2);
    wave.sampleRate = longAt(body, 4);
    wave.bytesPerSecond = longAt(body, 8);
    wave.blockAlign = wordAt(body, 12);
    wave.bitsPerSample = body.size() >= 16 ? wordAt(body, 14) : 0;
    if (wave.formatTag == RiffAudio::FormatTag::Extensible) {
        // WAVEFORMATEXTENSIBLE: cbSize 22, valid bits, channel mask, then the sub-format GUID whose
        // first two bytes are the codec's format tag
        if (body.size() < 40) {
            invalid(QStringLiteral("the extended sound format header is %1 bytes long, too short").arg(body.size()));
        }
        wave.formatTag = wordAt(body, 24);
    }
    if (wave.channels == 0 || wave.channels > 64) {
        invalid(QStringLiteral("the sound format header names %1 channels").arg(wave.channels));
    }
    if (wave.sampleRate == 0 || wave.sampleRate > 1'000'000) {
        invalid(QStringLiteral("the sound format header names a sample rate of %1 Hz").arg(wave.sampleRate));
    }
    if (wave.blockAlign == 0) {
        invalid(QStringLiteral("the sound format header names a block size of 0 bytes"));
    }
    if (wave.formatTag == RiffAudio::FormatTag::Pcm) {
        const quint16 bits = wave.bitsPerSample;
        if (body.size() < 16 || (bits != 8 && bits != 16 && bits != 24 && bits != 32)) {
            invalid(QStringLiteral("the sound format header names PCM samples of %1 bits").arg(bits));
        }
        if (wave.blockAlign != wave.channels * (bits / 8)) {
            invalid(QStringLiteral("the sound format header names blocks of %1 bytes for %2 channels of %3 bits")
                        .arg(wave.blockAlign)
                        .arg(wave.channels)
                        .arg(bits));
        }
        // the rate follows from the rest; some writers leave it 0
        wave.bytesPerSecond = quint32(std::min<quint64>(quint64(wave.sampleRate) * wave.blockAlign, 0xFFFFFFFFu));
    } else if (wave.bytesPerSecond == 0) {
        invalid(QStringLiteral("the sound format header names a data rate of 0 bytes a second"));
    }
}

} // namespace

namespace RiffAudio {

qint64 WaveFormat::durationMs() const
{
    if (factFrames != 0 && sampleRate != 0) {
        return qint64(factFrames) * 1000 / sampleRate;
    }
    if (bytesPerSecond == 0) {
        return 0;
    }
    return dataSize * 1000 / bytesPerSecond;
}

bool isRiff(QByteArrayView data, QByteArrayView formType)
{
    return data.size() >= RiffHeaderSize && data.first(4) == QByteArrayView("RIFF") && data.sliced(8, 4) == formType;
}

QString truncatedReason(qint64 have, qint64 expected)
{
    return QStringLiteral("the file ends after %1 of %2 bytes").arg(grouped(have), grouped(expected));
}

QString formatName(quint16 formatTag)
{
    switch (formatTag) {
    case FormatTag::Pcm:
        return QStringLiteral("PCM");
    case FormatTag::MsAdpcm:
        return QStringLiteral("Microsoft ADPCM");
    case FormatTag::IeeeFloat:
        return QStringLiteral("IEEE float");
    case FormatTag::ALaw:
        return QStringLiteral("A-law");
    case FormatTag::MuLaw:
        return QStringLiteral("mu-law");
    case FormatTag::ImaAdpcm:
        return QStringLiteral("IMA ADPCM");
    case FormatTag::Gsm610:
        return QStringLiteral("GSM 6.10");
    case FormatTag::MpegLayer3:
        return QStringLiteral("MPEG layer 3");
    default:
        return QStringLiteral("0x%1").arg(formatTag, 4, 16, QLatin1Char('0'));
    }
}

WaveFormat readWave(QByteArrayView head, qint64 fileSize)
{
    if (!isRiff(head, "WAVE")) {
        if (isRiff(head, "RMID")) {
            invalid(QStringLiteral("the file is a RIFF MIDI file, no wave file"));
        }
        invalid(QStringLiteral("the file is no RIFF wave file"));
    }
    fileSize = std::max<qint64>(fileSize, head.size());
    const bool whole = head.size() >= fileSize;
    const qint64 promised = riffEnd(head);
    WaveFormat wave;
    bool haveFormat = false;
    qsizetype at = RiffHeaderSize;
    for (;;) {
        if (head.size() - at < ChunkHeaderSize) {
            if (!whole) {
                invalid(QStringLiteral("the sound data does not start within the first %1 bytes").arg(grouped(head.size())));
            }
            if (promised > fileSize) {
                truncated(fileSize, promised);
            }
            invalid(haveFormat ? QStringLiteral("the file holds no sound data") : QStringLiteral("the file has no sound format header"));
        }
        const QByteArrayView id = head.sliced(at, 4);
        const quint32 size = longAt(head, at + 4);
        const qsizetype body = at + ChunkHeaderSize;
        if (id == QByteArrayView("data")) {
            if (!haveFormat) {
                invalid(QStringLiteral("the sound data comes before its format header"));
            }
            wave.dataOffset = body;
            wave.dataSize = size == StreamedSize ? fileSize - body : qint64(size);
            const qint64 end = wave.dataOffset + wave.dataSize;
            if (end > fileSize) {
                truncated(fileSize, std::max(end, promised));
            }
            if (wave.dataSize == 0) {
                invalid(QStringLiteral("the file holds no sound data"));
            }
            return wave;
        }
        // a chunk before the sound data must be read whole
        const qint64 next = qint64(body) + size + (size & 1);
        if (qint64(body) + size > head.size()) {
            if (!whole) {
                invalid(QStringLiteral("the sound data does not start within the first %1 bytes").arg(grouped(head.size())));
            }
            truncated(fileSize, std::max(qint64(body) + size, promised));
        }
        if (id == QByteArrayView("fmt ") && !haveFormat) {
            readFormat(head.sliced(body, size), wave);
            haveFormat = true;
        } else if (id == QByteArrayView("fact") && size >= 4) {
            wave.factFrames = longAt(head, body);
        }
        at = qsizetype(std::min<qint64>(next, head.size()));
    }
}

QByteArrayView unwrapRmid(QByteArrayView data)
{
    if (!isRiff(data, "RMID")) {
        invalid(QStringLiteral("the file is no RIFF MIDI file"));
    }
    const qint64 promised = riffEnd(data);
    qsizetype at = RiffHeaderSize;
    while (data.size() - at >= ChunkHeaderSize) {
        const quint32 size = longAt(data, at + 4);
        const qsizetype body = at + ChunkHeaderSize;
        if (qint64(body) + size > data.size()) {
            truncated(data.size(), std::max(qint64(body) + size, promised));
        }
        if (data.sliced(at, 4) == QByteArrayView("data")) {
            return data.sliced(body, size);
        }
        at = qsizetype(std::min<qint64>(qint64(body) + size + (size & 1), data.size()));
    }
    if (promised > data.size()) {
        truncated(data.size(), promised);
    }
    invalid(QStringLiteral("the RIFF MIDI file holds no music data"));
}

} // namespace RiffAudio
