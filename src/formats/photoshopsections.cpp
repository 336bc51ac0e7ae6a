#include "photoshopsections.h"

#include <cstring>

namespace {
constexpr size_t HeaderSize = 26;
constexpr uint16_t VersionInformation = 0x0421;

uint32_t big32(const unsigned char *data)
{
    return uint32_t(data[0]) << 24 | uint32_t(data[1]) << 16 | uint32_t(data[2]) << 8 | uint32_t(data[3]);
}

// False when the resources say the merged picture is not real.
bool mergedPictureIsReal(const unsigned char *data, size_t begin, size_t end)
{
    for (size_t resource = begin; resource <= end && end - resource >= 12;) {
        const unsigned id = unsigned(data[resource + 4]) << 8 | data[resource + 5];
        const size_t nameLength = (size_t(data[resource + 6]) + 2) & ~size_t(1); // the length byte too
        const size_t lengthAt = resource + 6 + nameLength;
        if (lengthAt > end || end - lengthAt < 4 || big32(data + lengthAt) > end - lengthAt - 4) {
            break;
        }
        const size_t length = big32(data + lengthAt);
        if (id == VersionInformation && length >= 5 && data[lengthAt + 4 + 4] == 0) {
            return false;
        }
        resource = lengthAt + 4 + ((length + 1) & ~size_t(1));
    }
    return true;
}
} // namespace

std::optional<PhotoshopSections::LayerSection> PhotoshopSections::layersBeforeMergedPicture(const unsigned char *data, size_t size)
{
    if (size < HeaderSize || std::memcmp(data, "8BPS", 4) != 0) {
        return std::nullopt;
    }
    const unsigned version = unsigned(data[4]) << 8 | data[5];
    if (version != 1 && version != 2) {
        return std::nullopt;
    }
    size_t at = HeaderSize;
    // the colour mode data
    if (size - at < 4 || big32(data + at) > size - at - 4) {
        return std::nullopt;
    }
    at += 4 + big32(data + at);
    // the image resources
    if (size - at < 4 || big32(data + at) > size - at - 4) {
        return std::nullopt;
    }
    const size_t resourcesEnd = at + 4 + big32(data + at);
    if (!mergedPictureIsReal(data, at + 4, resourcesEnd)) {
        return std::nullopt;
    }
    at = resourcesEnd;
    LayerSection section;
    section.offset = at;
    section.lengthSize = version == 1 ? 4 : 8;
    if (size - at < section.lengthSize) {
        return std::nullopt;
    }
    for (size_t i = 0; i < section.lengthSize; ++i) {
        section.length = section.length << 8 | data[at + i];
    }
    if (section.length == 0 || section.length > size - at - section.lengthSize) {
        return std::nullopt;
    }
    return section;
}
