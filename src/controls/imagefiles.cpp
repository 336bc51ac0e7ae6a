#include "imagefiles.h"

#include "formats/gemimage.h"
#include "formats/mspimage.h"
#include "formats/runtimeerror.h"
#include "platform/decodeworker.h"
#include "platform/filename.h"
#include "platform/fileops.h"
#include "platform/mappedfile.h"

#include <QFile>
#include <QImageReader>

#include <fcntl.h>
#include <memory>
#include <unistd.h>

namespace {
// Reads through Qt's image readers with the allocation limit; the format from the content first.
QImage readWithQt(const QString &path, int failure, QSize fitTo = QSize())
{
    const FileOps::Status status = FileOps::status(path); // 53 for a missing file
    if (status.attributes & (FileOps::Directory | FileOps::System)) {
        throw RuntimeError::withDetail(failure, path);
    }
    const int fd = open(FileName::encode(path).constData(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) {
        throw RuntimeError::fromErrno(errno, false, path);
    }
    QFile file;
    if (!file.open(fd, QIODevice::ReadOnly, QFileDevice::AutoCloseHandle)) {
        close(fd);
        throw RuntimeError::withDetail(failure, path);
    }
    QImageReader reader(&file);
    reader.setDecideFormatFromContent(true);
    reader.setAllocationLimit(int(ImageFiles::MaxPixels * 4 / (1024 * 1024)));
    if (reader.format().isEmpty()) {
        // the content did not tell: try by the extension
        file.seek(0);
        const QString name = path.mid(path.lastIndexOf(QLatin1Char('/')) + 1);
        reader.setFormat(name.mid(name.lastIndexOf(QLatin1Char('.')) + 1).toLower().toLatin1());
    }
    const QSize size = reader.size();
    if (size.isValid() && qint64(size.width()) * size.height() > ImageFiles::MaxPixels) {
        throw RuntimeError::withDetail(ErrorNumber::OutOfMemory, path);
    }
    // a JPEG decodes at a fraction of its size far faster than whole
    if (fitTo.isValid() && !fitTo.isEmpty() && reader.format() == "jpeg" && size.isValid() && size.width() > fitTo.width() && size.height() > fitTo.height()) {
        reader.setScaledSize(fitTo);
    }
    QImage image;
    if (!reader.read(&image) || image.isNull()) {
        throw RuntimeError::withDetail(failure, reader.errorString());
    }
    return image;
}
} // namespace

namespace {
// The formats that only the decoding workers read.
bool isWorkerFormat(const QString &path)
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
    const QString name = path.mid(path.lastIndexOf(QLatin1Char('/')) + 1);
    return extensions.contains(name.mid(name.lastIndexOf(QLatin1Char('.')) + 1).toLower());
}

// Whether Qt's readers know the content for what it is, whatever the file's name.
bool qtKnowsContent(const QString &path)
{
    const int fd = open(FileName::encode(path).constData(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) {
        return false;
    }
    QFile file;
    if (!file.open(fd, QIODevice::ReadOnly, QFileDevice::AutoCloseHandle)) {
        close(fd);
        return false;
    }
    // an icon's or cursor's header (zero bytes and a small number) is no proof: Targa's looks alike
    static const QList<QByteArray> telling = {"jpeg", "png", "gif", "bmp", "tiff"};
    return telling.contains(QImageReader::imageFormat(&file));
}
} // namespace

QImage ImageFiles::load(const QString &path, QSize fitTo)
{
    if (isWorkerFormat(path) && !qtKnowsContent(path)) {
        DecodeWorker::Request request;
        request.path = path;
        request.timeoutMs = 5000;
        return DecodeWorker::decode(request);
    }
    {
        // our own readers first: Microsoft Paint and GEM images tell themselves by their header
        const MappedFile file(path);
        QImage image;
        bool ours = false;
        const bool read = file.access([&](QByteArrayView bytes) {
            if (MspImage::looksLike(bytes)) {
                ours = true;
                image = MspImage::decode(bytes);
            } else if (GemImage::looksLike(bytes)) {
                ours = true;
                image = GemImage::decode(bytes);
            }
        });
        if (!read) {
            throw RuntimeError::withDetail(ErrorNumber::DeviceIoError, path);
        }
        if (ours) {
            return image;
        }
    }
    return readWithQt(path, ErrorNumber::InvalidFileFormat, fitTo);
}

QImage ImageFiles::loadPicture(const QString &path)
{
    return readWithQt(path, ErrorNumber::InvalidPicture);
}
