// Feeds arbitrary bytes to the Microsoft Paint reader: it must return a picture of the size the
// header gives, within the bounds, or throw RuntimeError with one of its two numbers; nothing else.
#include "formats/mspimage.h"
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

int wordAt(QByteArrayView data, qsizetype offset)
{
    return uint8_t(data[offset]) | (uint8_t(data[offset + 1]) << 8);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QByteArrayView input(reinterpret_cast<const char *>(data), qsizetype(size));
    const bool looks = MspImage::looksLike(input);
    MspImage::checksumMatches(input);
    try {
        const QImage image = MspImage::decode(input);
        check(looks);
        check(image.format() == QImage::Format_Mono);
        check(image.width() == wordAt(input, 4) && image.height() == wordAt(input, 6));
        check(image.width() <= MspImage::MaxSide && image.height() <= MspImage::MaxSide);
        check(qint64(image.width()) * image.height() <= MspImage::MaxPixels);
    } catch (const RuntimeError &error) {
        check(error.number() == ErrorNumber::InvalidFileFormat || error.number() == ErrorNumber::OutOfMemory);
        check(!error.description().isEmpty());
    }
    return 0;
}
