// Feeds arbitrary bytes to the FLIC reader: opening must give a header within the bounds, and
// playing through every frame twice (so the ring frame or the restart runs too) must give
// pictures of the header's size, or throw RuntimeError with a description; nothing else.
#include "formats/flicreader.h"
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

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QByteArray input(reinterpret_cast<const char *>(data), qsizetype(size));
    const bool looks = FlicReader::looksLike(input);
    try {
        FlicReader reader(input);
        check(looks);
        const FlicReader::Header &header = reader.header();
        check(header.width >= 1 && header.width <= FlicReader::MaxSide);
        check(header.height >= 1 && header.height <= FlicReader::MaxSide);
        check(header.frames >= 1 && header.frames <= FlicReader::MaxFrames);
        check(reader.frameDelayMs() >= 0);
        const int frames = std::min(header.frames, 64);
        for (int i = 0; i < 2 * frames; ++i) {
            const int before = reader.currentFrame();
            try {
                const int index = reader.nextFrame();
                check(index == (before + 1) % header.frames);
                check(reader.currentFrame() == index);
            } catch (const RuntimeError &error) {
                check(error.number() == ErrorNumber::InvalidFileFormat);
                check(!error.description().isEmpty());
                check(reader.currentFrame() == -1);
                break;
            }
            if (i == 0 || i + 1 == 2 * frames) {
                const QImage image = reader.image();
                check(image.format() == QImage::Format_Indexed8 && image.colorCount() == 256);
                check(image.width() == header.width && image.height() == header.height);
            }
        }
    } catch (const RuntimeError &error) {
        check(error.number() == ErrorNumber::InvalidFileFormat || error.number() == ErrorNumber::NotSupported);
        check(!error.description().isEmpty());
    }
    return 0;
}
