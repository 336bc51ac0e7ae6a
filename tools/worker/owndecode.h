#pragma once

#include "decoders.h"
#include "formats/picturedecoder.h"
#include "platform/workerprotocol.h"

#include <QImage>

#include <string>

namespace OwnDecode {
// The memory that a reader may take for a whole picture (the worker's address space is 1 GB).
constexpr qint64 MaxDecodeBytes = qint64(512) << 20;

// What of a picture of fullSize the request wants.
PictureDecoder::Wanted wanted(const WorkerProtocol::RequestHeader &request, const QSize &fullSize);

// Decodes the bytes when they are a format the program reads itself; false when they are not.
// Throws DecodeFailure when they are but cannot be read, or when the part wanted is beyond the
// request's bound. name is the file's name, for the formats whose content tells too little
// (icons and cursors). The image comes as QImage::Format_ARGB32 or Format_RGB32 and shows the
// part `area` of a picture of fullSize.
bool decode(const unsigned char *data,
            size_t length,
            const std::string &name,
            const WorkerProtocol::RequestHeader &request,
            QImage &image,
            QSize &fullSize,
            QRect &area);
} // namespace OwnDecode
