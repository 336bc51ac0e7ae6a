// Feeds arbitrary files to the icon reader: the count, the choice and the decoded icon of the
// first few groups at a few sizes and depths, and checks that the answers agree and stay in bounds.
// The whole input is the file.
#include "formats/icondib.h"
#include "formats/iconresources.h"

#include <QSize>
#include <QtGlobal>

#include <cstdint>
#include <cstdlib>

namespace {

void check(bool condition)
{
    if (!condition) {
        std::abort();
    }
}

void quiet(QtMsgType, const QMessageLogContext &, const QString &) { }

bool validDepth(int bitCount)
{
    switch (bitCount) {
    case 1:
    case 4:
    case 8:
    case 16:
    case 24:
    case 32:
        return true;
    default:
        return false;
    }
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    qInstallMessageHandler(quiet); // damaged PNG data makes libpng complain through qWarning
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    static bool initialised = LLVMFuzzerInitialize(nullptr, nullptr) == 0; // the replay driver does not call it
    Q_UNUSED(initialised)

    const QByteArrayView file(reinterpret_cast<const char *>(data), qsizetype(size));
    const int count = IconResources::countIcons(file);
    check(count >= 0 && count <= IconResources::MaxDirectoryEntries);

    struct Request
    {
        QSize size;
        int depth;
    };
    const Request requests[] = {{QSize(32, 32), 32}, {QSize(16, 16), 4}, {QSize(48, 24), 8}};
    for (int index = -1; index < 4; ++index) {
        for (const Request &request : requests) {
            const std::optional<IconResources::EntryInfo> info = IconResources::chooseEntry(file, index, request.size, request.depth);
            if (info) {
                check(index >= 0 && index < count);
                check(info->width >= 1 && info->width <= IconImage::MaxSide && info->height >= 1 && info->height <= IconImage::MaxSide);
                check(info->png ? info->bitCount >= 1 && info->bitCount <= 32 : validDepth(info->bitCount));
            }
            const QImage image = IconResources::icon(file, index, request.size, request.depth);
            if (!image.isNull()) {
                check(info.has_value());
                check(image.size() == request.size && image.format() == QImage::Format_ARGB32);
            }
        }
    }
    // and the input as a bare image, as an .ico entry would hold it
    if (const std::optional<IconImage::Header> header = IconImage::probe(file)) {
        const QImage image = IconImage::decode(file);
        check(image.isNull() || image.size() == QSize(header->width, header->height));
        check(header->png || !image.isNull());
    }
    return 0;
}
