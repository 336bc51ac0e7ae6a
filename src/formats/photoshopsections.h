#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>

// The sections of a Photoshop file (.PSD, and the large document format .PSB), read from the
// file's bytes without any of its pictures.
//
// After the 26-byte header (the signature "8BPS", the version, 1 or 2 for a large document, six
// reserved bytes, channels, height, width, depth, colour mode, all big-endian) come three
// sections, each preceded by its length: the colour mode data and the image resources (4-byte
// lengths), then the layer and mask information (4 bytes, 8 in a large document); then the
// merged picture to the end of the file. An image resource is "8BIM", a 16-bit id, a Pascal name
// padded to an even length, a 4-byte length and its data padded to even. Resource 0x0421 (the
// version information) holds a 4-byte version and then a byte that is 0 when the file holds no
// real merged picture (saved without compatibility, only the layers make the picture).
namespace PhotoshopSections {
struct LayerSection
{
    size_t offset = 0; // of its length field
    size_t lengthSize = 4; // the length field's size: 4, or 8 in a large document
    uint64_t length = 0; // what follows the length field
};

// The layer and mask section of a file whose merged picture is real and which has layers, so
// that the merged picture can be read without them; nothing when the sections do not hold up
// inside the file, when the file says its merged picture is not real, or when there are no
// layers. The section lies wholly inside the file.
std::optional<LayerSection> layersBeforeMergedPicture(const unsigned char *data, size_t size);
} // namespace PhotoshopSections
