// Feeds arbitrary bytes to the sound readers: the RIFF wave and RMID readers and the Standard
// MIDI File reader must each return what is consistent with the input, or throw RuntimeError
// 20009 with a reason; nothing else. The wave reader is also given only a head of the input,
// as the control reads a long file, with the input's length as the file's.
#include "formats/midifile.h"
#include "formats/riffaudio.h"
#include "formats/runtimeerror.h"

#include <cstdint>
#include <cstdlib>

namespace {

void check(bool condition)
{
    if (!condition) {
        std::abort();
    }
}

void checkFailure(const RuntimeError &error)
{
    check(error.number() == ErrorNumber::InvalidFileFormat);
    check(error.description().size() > QStringLiteral("Invalid file format: ").size());
}

void wave(QByteArrayView head, qint64 fileSize)
{
    try {
        const RiffAudio::WaveFormat format = RiffAudio::readWave(head, fileSize);
        check(RiffAudio::isRiff(head, "WAVE"));
        check(format.channels > 0 && format.sampleRate > 0 && format.blockAlign > 0 && format.bytesPerSecond > 0);
        check(format.dataOffset >= 20 && format.dataOffset <= head.size());
        check(format.dataSize > 0 && format.dataOffset + format.dataSize <= fileSize);
        check(format.durationMs() >= 0);
    } catch (const RuntimeError &error) {
        checkFailure(error);
    }
}

void midi(QByteArrayView data)
{
    try {
        const MidiFile::Summary summary = MidiFile::read(data);
        check(MidiFile::looksLike(data));
        check(summary.format >= 0 && summary.format <= 2 && summary.tracks >= 1);
        check(summary.events >= 0 && summary.events <= MidiFile::MaxEvents && summary.events <= data.size());
        check(summary.durationMs >= 0);
    } catch (const RuntimeError &error) {
        checkFailure(error);
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QByteArrayView input(reinterpret_cast<const char *>(data), qsizetype(size));
    wave(input, input.size());
    // the head of a longer file: its first half, with the whole input's length
    wave(input.first(input.size() / 2), input.size());
    try {
        const QByteArrayView smf = RiffAudio::unwrapRmid(input);
        check(smf.data() >= input.data() && smf.data() + smf.size() <= input.data() + input.size());
        midi(smf);
    } catch (const RuntimeError &error) {
        checkFailure(error);
    }
    midi(input);
    RiffAudio::formatName(input.size() >= 2 ? quint16(uint8_t(input[0]) | (uint8_t(input[1]) << 8)) : 0);
    return 0;
}
