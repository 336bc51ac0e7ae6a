#pragma once

// The messages between the program and its decoding workers (vexmira-worker). Shared by both
// sides; plain C++ so that the worker needs nothing of Qt.
//
// Each worker owns one end of an AF_UNIX SOCK_SEQPACKET socket pair, given to it as file
// descriptor 3 (or the number after "--fd"). One message each way per image:
//
//   request: RequestHeader, then pathLength bytes of the file's name (bytes, no terminator);
//            one file descriptor in SCM_RIGHTS: the file, opened for reading by the program.
//            The name is there only for its extension and for messages. The header says what
//            of the picture is wanted: a part of it, scaled to fit a size, within a bound.
//   reply:   ReplyHeader, then messageLength bytes of UTF-8 text (the reason of a failure).
//            On success one file descriptor in SCM_RIGHTS: a memfd sealed against writing,
//            growing and shrinking, holding height rows of stride bytes of 32-bit pixels
//            (0xAARRGGBB in host order, that is QImage::Format_RGB32 or Format_ARGB32); the
//            header tells the picture's own size and the part of it that the pixels show.
//
// The worker answers requests one after the other and exits when the program closes its end.

#include <cstddef>
#include <cstdint>

namespace WorkerProtocol {
constexpr uint32_t RequestMagic = 0x56585251; // "VXRQ"
constexpr uint32_t ReplyMagic = 0x56585250; // "VXRP"
constexpr int DefaultFd = 3;

constexpr uint32_t MaxPathLength = 4096;
constexpr uint32_t MaxMessageLength = 2048;
// Also the largest side that ImageMagick is let to allocate.
constexpr uint32_t MaxSide = 32768;

enum class PixelFormat : uint32_t
{
    Rgb32 = 1,
    Argb32 = 2,
};

enum RequestFlags : uint32_t
{
    // scaled to exactly maxWidth by maxHeight when larger in both directions (else as below)
    ExactSize = 1,
    // the whole picture at its own size when it has at most maxPixels; the area and the size
    // apply only to a larger one
    WholeWithinBound = 2,
};

struct RequestHeader
{
    uint32_t magic = RequestMagic;
    uint32_t maxWidth = 0; // 0 by 0: the image's own size; else scaled down, keeping its aspect, to fit
    uint32_t maxHeight = 0;
    uint32_t timeoutMs = 0; // the program's watchdog; the worker keeps its child processes inside it
    uint32_t pathLength = 0;
    uint32_t flags = 0; // RequestFlags
    // the part of the picture wanted, in its own pixels (areaWidth 0: the whole), before scaling
    uint32_t areaLeft = 0;
    uint32_t areaTop = 0;
    uint32_t areaWidth = 0;
    uint32_t areaHeight = 0;
    uint32_t maxPixels = 0; // the most pixels of the reply, refused beforehand with error 7; 0: any
};

struct ReplyHeader
{
    uint32_t magic = ReplyMagic;
    int32_t error = 0; // 0, or a RuntimeError number
    int32_t systemError = 0; // an errno value for the program to map when reading the file failed
    uint32_t width = 0;
    uint32_t height = 0;
    uint32_t stride = 0;
    uint32_t format = 0; // PixelFormat
    uint32_t messageLength = 0;
    // the picture's own size and the part of it that the pixels show (0 by 0: all of it)
    uint32_t fullWidth = 0;
    uint32_t fullHeight = 0;
    uint32_t areaLeft = 0;
    uint32_t areaTop = 0;
    uint32_t areaWidth = 0;
    uint32_t areaHeight = 0;
};

constexpr size_t MaxRequestSize = sizeof(RequestHeader) + MaxPathLength;
constexpr size_t MaxReplySize = sizeof(ReplyHeader) + MaxMessageLength;
} // namespace WorkerProtocol
