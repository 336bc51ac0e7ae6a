// Feeds arbitrary bytes to the reader of a Photoshop file's sections: the layer section it finds
// must lie wholly inside the file, after the header and the two sections before it; nothing else
// (a read outside the bytes shows under the sanitizers).
#include "formats/photoshopsections.h"

#include <cstdint>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const std::optional<PhotoshopSections::LayerSection> section = PhotoshopSections::layersBeforeMergedPicture(data, size);
    if (section) {
        const bool inside = section->offset >= 34 && (section->lengthSize == 4 || section->lengthSize == 8) && section->length > 0
            && section->offset + section->lengthSize <= size && section->length <= size - section->offset - section->lengthSize;
        if (!inside) {
            std::abort();
        }
    }
    return 0;
}
