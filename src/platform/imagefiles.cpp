#include "imagefiles.h"

#include "formats/picturedecoder.h"
#include "formats/runtimeerror.h"
#include "platform/decodeworker.h"
#include "platform/fileops.h"
#include "platform/mappedfile.h"

namespace {
// The formats that only the decoding workers read.
bool isWorkerFormat(const QString &name)
{
    static const QStringList extensions = {QStringLiteral("pcx"),
                                           QStringLiteral("ras"),
                                           QStringLiteral("pct"),
                                           QStringLiteral("pcd"),
                                           QStringLiteral("cal"),
                                           QStringLiteral("psd"),
                                           QStringLiteral("wmf"),
                                           QStringLiteral("mac"),
                                           QStringLiteral("wpg"),
                                           QStringLiteral("tga"),
                                           QStringLiteral("eps")};
    return extensions.contains(name.mid(name.lastIndexOf(QLatin1Char('.')) + 1).toLower());
}

// The picture decoded in a worker: the whole when it is within the window's bound, else the part
// shown (scaled to the size shown when fitted).
ImageFiles::Picture inWorker(const FileOps::InputFile &file, const ImageFiles::Showing &showing, int failure)
{
    DecodeWorker::Request request;
    request.path = file.path();
    request.timeoutMs = 5000;
    request.maxPixels = ImageFiles::MaxPixels;
    request.wholeWithinBound = true;
    if (showing.fitTo.isValid() && !showing.fitTo.isEmpty()) {
        request.maxSize = showing.fitTo;
        request.exact = true;
    } else if (showing.window.isValid()) {
        request.area = QRect(QPoint(0, 0), showing.window.expandedTo(QSize(1, 1)));
    }
    try {
        const DecodeWorker::Decoded decoded = DecodeWorker::decodePart(file, request);
        return {decoded.image, decoded.fullSize, decoded.area};
    } catch (const RuntimeError &error) {
        if (failure != ErrorNumber::InvalidFileFormat && error.number() == ErrorNumber::InvalidFileFormat) {
            const QString standard = RuntimeError::standardDescription(error.number());
            throw RuntimeError(failure, RuntimeError::standardDescription(failure) + error.description().mid(standard.size()));
        }
        throw;
    }
}

ImageFiles::Picture loadAny(const QString &path, const ImageFiles::Showing &showing, int failure)
{
    // one open and one status for the sniffing, the reader here and the worker alike
    const FileOps::InputFile input(path, std::nothrow);
    if (!input.isOpen()) {
        // a folder or a device is refused as such, a missing file is 53, else the system's reason
        const FileOps::Status status = FileOps::status(path);
        if (status.attributes & (FileOps::Directory | FileOps::System)) {
            throw RuntimeError::withDetail(failure, path);
        }
        throw RuntimeError::fromErrno(input.error(), false, path);
    }
    if (!input.isRegular()) {
        throw RuntimeError::withDetail(failure, path);
    }
    const QString name = path.mid(path.lastIndexOf(QLatin1Char('/')) + 1);
    const MappedFile file(input);
    if (!file.isOpen() && input.info().st_size > 0) {
        throw RuntimeError::withDetail(ErrorNumber::DeviceIoError, path);
    }
    ImageFiles::Picture picture;
    bool toWorker = false;
    const bool read = file.access([&](QByteArrayView bytes) {
        using Kind = PictureDecoder::Kind;
        const Kind kind = PictureDecoder::identify(bytes, name);
        // a worker's format goes there unless the content tells one of Qt's own for sure
        const bool telling = kind == Kind::Bmp || kind == Kind::Jpeg || kind == Kind::Gif || kind == Kind::Png || kind == Kind::Tiff;
        if (isWorkerFormat(name) && !telling) {
            toWorker = true;
            return;
        }
        if (kind == Kind::Unknown) {
            throw RuntimeError::withDetail(failure, QStringLiteral("the content is of no picture format shown here"));
        }
        // PNG is no format of the preview's own: it may show, but decoded outside this process
        if (kind == Kind::Png) {
            toWorker = true;
            return;
        }
        const QSize size = PictureDecoder::size(bytes, kind);
        if (qint64(size.width()) * size.height() > ImageFiles::MaxPixels) {
            toWorker = true;
            return;
        }
        PictureDecoder::Wanted wanted;
        wanted.maxPixels = ImageFiles::MaxPixels;
        wanted.maxDecodeBytes = ImageFiles::MaxPixels * 4;
        // a JPEG decodes at a fraction of its size far faster than whole
        const QSize &fit = showing.fitTo;
        if (kind == Kind::Jpeg && fit.isValid() && !fit.isEmpty() && size.width() > fit.width() && size.height() > fit.height()) {
            wanted.fit = fit;
            wanted.exact = true;
        }
        const PictureDecoder::Decoded decoded = PictureDecoder::decode(bytes, kind, wanted, failure);
        picture = {decoded.image, decoded.fullSize, decoded.area};
    });
    if (!read) {
        throw RuntimeError::withDetail(ErrorNumber::DeviceIoError, path);
    }
    if (toWorker) {
        return inWorker(input, showing, failure);
    }
    return picture;
}
} // namespace

ImageFiles::Picture ImageFiles::loadShown(const QString &path, const Showing &showing)
{
    return loadAny(path, showing, ErrorNumber::InvalidFileFormat);
}

ImageFiles::Picture ImageFiles::loadShownPicture(const QString &path, const Showing &showing)
{
    return loadAny(path, showing, ErrorNumber::InvalidPicture);
}

QImage ImageFiles::load(const QString &path, QSize fitTo)
{
    Showing showing;
    showing.fitTo = fitTo;
    return loadShown(path, showing).image;
}

QImage ImageFiles::loadPicture(const QString &path)
{
    return loadShownPicture(path).image;
}
