#pragma once

// Photograph-like JPEGs for the benchmarks, written with libjpeg, and libjpeg's errors as jumps.
#include <QtGlobal>

#include <csetjmp>
#include <cstdio>
#include <string>

#include <jpeglib.h>

namespace Bench {
constexpr int PhotoWidth = 4000;
constexpr int PhotoHeight = 3000;
constexpr int PhotoQuality = 90;

struct JpegError
{
    jpeg_error_mgr manager;
    std::jmp_buf jump;
    char message[JMSG_LENGTH_MAX];
};
void jpegErrorExit(j_common_ptr info);

// Photograph index of the set: the same pixels whenever it is made.
bool writePhoto(const std::string &path, int index, int width = PhotoWidth, int height = PhotoHeight);
} // namespace Bench
