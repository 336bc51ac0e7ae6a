// Feeds arbitrary bytes to the clip header reader: it must describe what it found within the
// bounds, never read past the data, and give frames of uncompressed AVIs of the size the header
// declares; nothing else.
#include "formats/clipprobe.h"

#include <cstdint>
#include <cstdlib>

namespace {

void check(bool condition)
{
    if (!condition) {
        std::abort();
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QByteArrayView input(reinterpret_cast<const char *>(data), qsizetype(size));
    const ClipProbe::Info info = ClipProbe::probe(input);
    check(info.actualSize == qint64(size));
    check(info.container != ClipProbe::Container::Unknown || !info.problem.isEmpty());
    check(!info.hasVideo || info.videoCodec.size() == 4);
    check(!info.videoCodecName().isEmpty() || !info.hasVideo);
    check(!info.hasAudio || !info.audioFormat.isEmpty());
    check(info.palette.size() <= 256);
    if (info.truncated()) {
        check(!ClipProbe::truncationReason(info.actualSize, info.declaredSize).isEmpty());
    }
    const std::vector<ClipProbe::FrameChunk> frames = ClipProbe::palettedFrameChunks(input, info);
    check(frames.empty() || info.isPalettedAvi());
    check(frames.size() <= size_t(ClipProbe::MaxFrames));
    for (size_t i = 0; i < frames.size() && i < 4; ++i) {
        const ClipProbe::FrameChunk &chunk = frames[i];
        check(chunk.offset >= 0 && chunk.size >= 0 && chunk.offset + chunk.size <= qint64(size));
        const QImage frame = ClipProbe::decodePalettedFrame(input, info, chunk);
        check(frame.isNull() || (frame.width() == info.width && frame.height() == info.height));
    }
    return 0;
}
