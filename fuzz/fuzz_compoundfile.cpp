// Feeds arbitrary bytes to the compound file reader: it must give the workbook's stream (never
// longer than the file) or throw RuntimeError 3343; nothing else, and no read outside the bytes.
#include "formats/compoundfile.h"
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
        const CompoundFile file(input, QStringLiteral("fuzz.xls"));
        for (const QString &name : {QStringLiteral("Workbook"), QStringLiteral("Book")}) {
            if (const auto stream = file.stream(name)) {
                const QByteArrayView bytes = stream->bytes();
                check(bytes.size() <= input.size());
                volatile char sum = 0;
                for (const char c : bytes) {
                    sum = char(sum + c);
                }
            }
        }
    } catch (const RuntimeError &error) {
        check(error.number() == ErrorNumber::UnrecognizedDatabaseFormat);
        check(error.description().contains(QStringLiteral("fuzz.xls")));
    }
    return 0;
}
