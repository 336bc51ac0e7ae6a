// The formats the program reads itself (through Qt's readers and its own readers), decoded in the
// worker too, for the list's small pictures: one place decodes whole untrusted files for them.
#include "owndecode.h"

#include "formats/gemimage.h"
#include "formats/mspimage.h"
#include "formats/runtimeerror.h"

#include <QBuffer>
#include <QByteArray>
#include <QImageReader>

namespace {
QSize fitting(QSize size, TargetSize target)
{
    if (target.isFull() || !size.isValid()) {
        return size;
    }
    const QSize box(target.width > 0 ? int(target.width) : size.width(), target.height > 0 ? int(target.height) : size.height());
    if (size.width() <= box.width() && size.height() <= box.height()) {
        return size;
    }
    return size.scaled(box, Qt::KeepAspectRatio).expandedTo(QSize(1, 1));
}
} // namespace

bool OwnDecode::decode(const unsigned char *data, size_t length, const std::string &name, TargetSize target, QImage &image)
{
    const QByteArrayView view(reinterpret_cast<const char *>(data), qsizetype(length));
    try {
        if (MspImage::looksLike(view)) {
            image = MspImage::decode(view);
        } else if (GemImage::looksLike(view)) {
            image = GemImage::decode(view);
        } else {
            QByteArray bytes = QByteArray::fromRawData(view.data(), view.size());
            QBuffer buffer(&bytes);
            buffer.open(QIODevice::ReadOnly);
            QImageReader reader(&buffer);
            reader.setDecideFormatFromContent(true);
            static const QList<QByteArray> known = {"jpeg", "png", "gif", "bmp", "tiff"};
            // an icon's or cursor's header is a few zero bytes and a small number, which other
            // headers (Targa's) have too: those go by their name
            const QString lower = QString::fromStdString(name).toLower();
            const bool iconName = lower.endsWith(QLatin1String(".ico")) || lower.endsWith(QLatin1String(".cur"));
            const QByteArray format = reader.format();
            if (!known.contains(format) && !(iconName && (format == "ico" || format == "cur"))) {
                return false;
            }
            reader.setAllocationLimit(512);
            const QSize size = reader.size();
            if (size.isValid() && qint64(size.width()) * size.height() > MaxPixels) {
                throw DecodeFailure{WorkerError::OutOfMemory, "the image is too big"};
            }
            // a JPEG decodes at a half, a quarter or an eighth of its size when that is enough
            const QSize wanted = fitting(size, target);
            if (wanted != size && reader.format() == "jpeg") {
                reader.setScaledSize(wanted);
            }
            if (!reader.read(&image) || image.isNull()) {
                throw DecodeFailure{WorkerError::InvalidFileFormat, reader.errorString().toStdString()};
            }
        }
    } catch (const RuntimeError &error) {
        throw DecodeFailure{error.number(), error.what()};
    }
    const QSize wanted = fitting(image.size(), target);
    if (wanted != image.size()) {
        image = image.scaled(wanted, Qt::KeepAspectRatio, Qt::SmoothTransformation);
    }
    image = image.convertToFormat(image.hasAlphaChannel() ? QImage::Format_ARGB32 : QImage::Format_RGB32);
    return true;
}
