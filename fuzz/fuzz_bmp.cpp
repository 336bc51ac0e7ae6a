// Feeds arbitrary bytes to the bitmap reader: the header either reads or fails with a clear error;
// uncompressed pixels decode whole; the run-length decoder returns exactly the size asked for or
// fails with one of its two numbers.
#include "formats/bmpimage.h"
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
    const QByteArrayView input(reinterpret_cast<const char *>(data), qsizetype(size));
    BmpImage::Header header;
    try {
        header = BmpImage::readHeader(input);
        check(header.width >= 1 && header.width <= BmpImage::MaxSide && header.height >= 1 && header.height <= BmpImage::MaxSide);
        check(header.pixelOffset <= qint64(size) || header.isRunLength());
        if (!header.isRunLength()) {
            check(qint64(size) - header.pixelOffset >= header.pixelBytes());
        }
    } catch (const RuntimeError &error) {
        check(error.number() == ErrorNumber::InvalidFileFormat || error.number() == ErrorNumber::OutOfMemory);
        check(!error.description().isEmpty());
        return 0;
    }
    if (!header.isRunLength()) {
        // the whole picture: the file holds all of its pixel data, so the result is bounded by it
        try {
            const QImage image = BmpImage::decodePixels(input, header);
            check(image.size() == header.size());
        } catch (const RuntimeError &error) {
            check(error.number() == ErrorNumber::OutOfMemory);
        }
        return 0;
    }
    // a part of the picture at most 512 by 512, scaled to at most 256 by 256
    const QRect area(int(header.width / 3), int(header.height / 4), 512, 512);
    const QSize wanted(int(std::min<qint64>(header.width, 256)), int(std::min<qint64>(header.height, 256)));
    try {
        const QImage image = BmpImage::decodeRle(input, header, area, wanted);
        check(image.size() == wanted && image.format() == QImage::Format_ARGB32);
    } catch (const RuntimeError &error) {
        check(error.number() == ErrorNumber::InvalidFileFormat || error.number() == ErrorNumber::OutOfMemory);
    }
    return 0;
}
