// Feeds arbitrary bytes to the PNG text reader: it must return a size within the thumbnail bounds
// and at most the capped number of texts, or throw RuntimeError 20009; nothing else.
#include "formats/pngtext.h"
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
    try {
        const PngText::Info info = PngText::read(input);
        check(info.size.width() >= 1 && info.size.width() <= PngText::MaxSide);
        check(info.size.height() >= 1 && info.size.height() <= PngText::MaxSide);
        check(int(info.texts.size()) <= PngText::MaxEntries);
        for (const auto &[key, value] : info.texts) {
            check(!key.isEmpty() && key.size() <= 79);
            check(value.size() <= PngText::MaxTextLength);
        }
    } catch (const RuntimeError &error) {
        check(error.number() == ErrorNumber::InvalidFileFormat);
        check(!error.description().isEmpty());
    }
    return 0;
}
