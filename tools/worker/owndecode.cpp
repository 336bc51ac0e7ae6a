// The formats the program reads itself (through Qt's readers and its own readers), decoded in the
// worker too, for the list's small pictures and for pictures too large for the window's process:
// one place decodes whole untrusted files for them.
#include "owndecode.h"

#include "formats/runtimeerror.h"

#include <climits>

PictureDecoder::Wanted OwnDecode::wanted(const WorkerProtocol::RequestHeader &request, const QSize &fullSize)
{
    PictureDecoder::Wanted wanted;
    wanted.maxPixels = request.maxPixels;
    wanted.maxDecodeBytes = MaxDecodeBytes;
    const bool within = request.maxPixels == 0 || qint64(fullSize.width()) * fullSize.height() <= qint64(request.maxPixels);
    if ((request.flags & WorkerProtocol::WholeWithinBound) && within) {
        return wanted;
    }
    if (request.areaWidth > 0 && request.areaHeight > 0) {
        const auto clamped = [](uint32_t value) { return int(std::min<uint32_t>(value, INT_MAX / 2)); };
        wanted.area = QRect(clamped(request.areaLeft), clamped(request.areaTop), clamped(request.areaWidth), clamped(request.areaHeight));
    }
    if (request.maxWidth > 0 || request.maxHeight > 0) {
        wanted.fit = QSize(request.maxWidth > 0 ? int(std::min<uint32_t>(request.maxWidth, INT_MAX)) : INT_MAX,
                           request.maxHeight > 0 ? int(std::min<uint32_t>(request.maxHeight, INT_MAX)) : INT_MAX);
        wanted.exact = (request.flags & WorkerProtocol::ExactSize) && request.maxWidth > 0 && request.maxHeight > 0;
    }
    return wanted;
}

bool OwnDecode::decode(const unsigned char *data,
                       size_t length,
                       const std::string &name,
                       const WorkerProtocol::RequestHeader &request,
                       QImage &image,
                       QSize &fullSize,
                       QRect &area)
{
    const QByteArrayView view(reinterpret_cast<const char *>(data), qsizetype(length));
    try {
        const PictureDecoder::Kind kind = PictureDecoder::identify(view, QString::fromStdString(name));
        if (kind == PictureDecoder::Kind::Unknown) {
            return false;
        }
        fullSize = PictureDecoder::size(view, kind);
        const PictureDecoder::Decoded decoded = PictureDecoder::decode(view, kind, wanted(request, fullSize), ErrorNumber::InvalidFileFormat);
        image = decoded.image;
        area = decoded.area;
    } catch (const RuntimeError &error) {
        // the program puts the standard description before the reason itself
        QString reason = error.description();
        const QString standard = RuntimeError::standardDescription(error.number()) + QStringLiteral(": ");
        if (reason.startsWith(standard)) {
            reason = reason.mid(standard.size());
        }
        throw DecodeFailure{error.number() == ErrorNumber::OutOfMemory ? WorkerError::OutOfMemory : WorkerError::InvalidFileFormat, reason.toStdString()};
    }
    image = image.convertToFormat(image.hasAlphaChannel() ? QImage::Format_ARGB32 : QImage::Format_RGB32);
    if (image.isNull()) {
        throw DecodeFailure{WorkerError::OutOfMemory, "no memory for the pixels"};
    }
    return true;
}
