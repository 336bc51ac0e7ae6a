// Feeds arbitrary bytes to the GEM bit image reader: it must return a picture of the size the
// header gives, within the bounds and with a colour for every colour number, or throw
// RuntimeError with one of its two numbers; nothing else.
#include "formats/gemimage.h"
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
    return (uint8_t(data[offset]) << 8) | uint8_t(data[offset + 1]);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QByteArrayView input(reinterpret_cast<const char *>(data), qsizetype(size));
    GemImage::looksLike(input);
    try {
        const QImage image = GemImage::decode(input);
        const int planes = wordAt(input, 4);
        check(planes >= 1 && planes <= GemImage::MaxPlanes);
        check(image.width() == wordAt(input, 12) && image.height() == wordAt(input, 14));
        check(image.width() <= GemImage::MaxSide && image.height() <= GemImage::MaxSide);
        check(qint64(image.width()) * image.height() <= GemImage::MaxPixels);
        if (image.format() == QImage::Format_Mono) {
            check(planes == 1 && image.colorCount() == 2);
        } else {
            check(image.format() == QImage::Format_Indexed8 && image.colorCount() == (1 << planes));
            // every pixel has a colour of the table
            for (int y = 0; y < image.height(); y += 1 + image.height() / 8) {
                const uchar *line = image.constScanLine(y);
                for (int x = 0; x < image.width(); ++x) {
                    check(line[x] < image.colorCount());
                }
            }
        }
    } catch (const RuntimeError &error) {
        check(error.number() == ErrorNumber::InvalidFileFormat || error.number() == ErrorNumber::OutOfMemory);
        check(!error.description().isEmpty());
    }
    return 0;
}
