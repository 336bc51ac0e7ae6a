#pragma once

#include <Magick++.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

// The decoders of the worker. Each returns the first image of the file as ImageMagick holds it;
// the worker then scales it and hands the pixels over. Failures are thrown as DecodeFailure.

namespace WorkerError {
// the program's RuntimeError numbers
enum : int32_t
{
    OutOfMemory = 7,
    InvalidFileFormat = 20009,
};
} // namespace WorkerError

struct DecodeFailure
{
    int32_t number = WorkerError::InvalidFileFormat;
    std::string message;
};

// The wanted size: 0 by 0 for the image's own, else the box that the image is scaled to fit.
struct TargetSize
{
    uint32_t width = 0;
    uint32_t height = 0;
    bool isFull() const { return width == 0 && height == 0; }
};

namespace MagickDecode {
// ImageMagick's resource limits and the policy that enables only the coders used here.
// Call once, before any decoding.
void initialize(const char *programName);
// What ImageMagick reads after initialize (its messages and its coders' data).
std::vector<std::string> dataFolders();

// The file's format from its content (and from the name's extension where the content cannot
// tell) among the formats read here, and the image decoded with that coder. Content of any
// other kind is refused before ImageMagick reads it.
Magick::Image decodeFile(const Magick::Blob &blob, const std::string &name, TargetSize target);

// A part of a file in a format that only appears inside others (a TIFF or WMF preview of an EPS
// file, the PNG page that Ghostscript draws), read with the given coder after a check of the
// part's signature.
Magick::Image decodeEmbedded(const Magick::Blob &blob, const char *magick);

// The reason of an ImageMagick exception without its source location.
std::string cleanMessage(const char *what);
} // namespace MagickDecode

namespace EpsDecode {
// Finds Ghostscript and its font configuration; each run gets a fresh folder inside
// privateFolder. Call once, before the worker is confined.
void prepare(const std::string &privateFolder);
// The Ghostscript program found (resolved), or empty.
std::string ghostscript();
// What Ghostscript reads besides its libraries: resources, fonts, colour profiles.
std::vector<std::string> dataFolders();
bool looksLike(const unsigned char *data, size_t size);
bool hasEpsExtension(const std::string &name);
// The preview of a DOS EPS binary file where it has one, else the PostScript drawn by
// Ghostscript (a child process, given at most timeoutMs).
Magick::Image decode(const Magick::Blob &blob, TargetSize target, int timeoutMs);
} // namespace EpsDecode
