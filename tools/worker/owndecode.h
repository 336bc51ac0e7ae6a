#pragma once

#include "decoders.h"

#include <QImage>

#include <string>

namespace OwnDecode {
constexpr qint64 MaxPixels = 200'000'000;

// Decodes the bytes when they are a format the program reads itself; false when they are not.
// Throws DecodeFailure when they are but cannot be read.
// name is the file's name, for the formats whose content tells too little (icons and cursors).
bool decode(const unsigned char *data, size_t length, const std::string &name, TargetSize target, QImage &image);
} // namespace OwnDecode
