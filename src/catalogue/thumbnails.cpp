#include "thumbnails.h"

#include "controls/imagelist.h"
#include "formats/picturedecoder.h"
#include "formats/runtimeerror.h"
#include "platform/decodeworker.h"
#include "platform/fileops.h"
#include "platform/thumbnailcache.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QMutexLocker>
#include <QPixmap>
#include <QSignalBlocker>
#include <QThread>

Thumbnails::Thumbnails(ImageList *list, QObject *parent) : QObject(parent), m_list(list)
{
    m_pool.setMaxThreadCount(m_threads);
    m_writers.setMaxThreadCount(2);
    m_maker = [](const QString &path, QSize size) {
        DecodeWorker::Request request;
        request.path = path;
        request.maxSize = size;
        request.timeoutMs = 2000;
        const DecodeWorker::Decoded decoded = DecodeWorker::decodePart(request);
        return Made{decoded.image, decoded.fullSize};
    };
}

Thumbnails::~Thumbnails()
{
    m_generation = ~quint64(0); // nothing still queued starts
    m_pool.clear();
    m_pool.waitForDone();
    m_writers.waitForDone(); // the pictures made are written all the same
}

void Thumbnails::begin(quint64 generation)
{
    m_generation = generation;
}

void Thumbnails::request(quint64 generation, int position, const QString &path)
{
    // as many at once as there are decoding workers, which may be more or fewer than when the
    // last fill began
    const int workers = std::max(1, DecodeWorker::poolSize());
    if (workers != m_threads) {
        m_threads = workers;
        m_pool.setMaxThreadCount(workers);
    }
    ++m_outstanding;
    const Maker maker = m_maker;
    m_pool.start([this, generation, position, path, maker] {
        QImage picture;
        if (m_generation.load() == generation) {
            picture = make(path, maker);
        }
        if (!picture.isNull() && picture.format() != QImage::Format_ARGB32_Premultiplied && picture.hasAlphaChannel()) {
            // the form the window's pixmaps take, converted here rather than on its thread
            picture = picture.convertToFormat(QImage::Format_ARGB32_Premultiplied);
        }
        bool first = false;
        {
            QMutexLocker locker(&m_arrivalsMutex);
            first = m_arrivals.empty();
            m_arrivals.push_back({generation, position, picture});
        }
        if (first) {
            // one delivery for all the pictures that come before the window's thread takes them
            QMetaObject::invokeMethod(this, &Thumbnails::deliver, Qt::QueuedConnection);
        }
    });
}

QImage Thumbnails::fitted(const QImage &image, QSize originalSize)
{
    if (image.isNull()) {
        return image;
    }
    // the box is fitted as the picture itself would be, so that the list looks as when the
    // pictures were made at its size; a size that does not match the image is not believed
    QSize base = image.size();
    if (originalSize.isValid() && !originalSize.isEmpty()) {
        for (const QSize box : {MadeSize, MadeSize * 2}) {
            PictureDecoder::Wanted made;
            made.fit = box;
            if (PictureDecoder::resultSize(originalSize, made) == image.size()) {
                base = originalSize;
                break;
            }
        }
    }
    PictureDecoder::Wanted wanted;
    wanted.fit = Size;
    const QSize target = PictureDecoder::resultSize(base, wanted);
    return image.size() == target ? image : image.scaled(target, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
}

QImage Thumbnails::make(const QString &path, const Maker &maker)
{
    const ThumbnailCache::Source source = ThumbnailCache::source(path);
    const ThumbnailCache::Found found = ThumbnailCache::lookup(source);
    if (found.kind == ThumbnailCache::Found::Failed) {
        return QImage(); // it failed before and has not changed since
    }
    if (found.kind == ThumbnailCache::Found::Thumbnail) {
        // the entry's pixels are outside data like any picture's: a worker decodes them
        DecodeWorker::Request request;
        request.path = found.path;
        request.timeoutMs = 2000;
        try {
            const QImage cached = DecodeWorker::decodePart(*found.file, request).image;
            if (!cached.isNull()) {
                return fitted(cached, found.originalSize);
            }
        } catch (const RuntimeError &) {
            // a damaged entry: the picture is made and the entry replaced
        }
    }
    Made made;
    try {
        made = maker(path, MadeSize);
    } catch (const RuntimeError &error) {
        // a file that cannot be read keeps the generic picture; one the decoder refused is not
        // tried again until it changes
        if (DecodeWorker::isVerdictOnFile(error)) {
            ThumbnailCache::storeFailure(source);
        }
        return QImage();
    }
    if (made.image.isNull()) {
        return QImage();
    }
    store(source, made.image, made.fullSize);
    return fitted(made.image, made.fullSize);
}

void Thumbnails::store(const ThumbnailCache::Source &source, const QImage &picture, QSize fullSize)
{
    constexpr int MaxWaiting = 64; // pictures of 128 pixels: some 4 MB at most
    if (m_writing.load() >= MaxWaiting) {
        ThumbnailCache::store(source, picture, fullSize);
        return;
    }
    ++m_writing;
    m_writers.start([this, source, picture, fullSize] {
        ThumbnailCache::store(source, picture, fullSize);
        --m_writing;
    });
}

void Thumbnails::deliver()
{
    std::vector<Arrival> arrivals;
    {
        QMutexLocker locker(&m_arrivalsMutex);
        arrivals.swap(m_arrivals);
    }
    // the list tells its viewers once, at the last picture put in place
    qsizetype last = -1;
    for (qsizetype i = 0; i < qsizetype(arrivals.size()); ++i) {
        if (arrivals[size_t(i)].generation == m_generation.load() && !arrivals[size_t(i)].picture.isNull()) {
            last = i;
        }
    }
    for (qsizetype i = 0; i < qsizetype(arrivals.size()); ++i) {
        const Arrival &arrival = arrivals[size_t(i)];
        --m_outstanding;
        if (arrival.generation != m_generation.load() || !m_list) {
            continue; // a newer fill owns the list now
        }
        if (!arrival.picture.isNull()) {
            const QSignalBlocker quiet(i == last ? nullptr : m_list.data());
            m_list->replace(arrival.position, QPixmap::fromImage(arrival.picture));
        }
        Q_EMIT arrived(arrival.position, !arrival.picture.isNull());
    }
}

bool Thumbnails::waitForDone(int milliseconds)
{
    QDeadlineTimer deadline(milliseconds);
    while (m_outstanding.load() > 0 || m_writing.load() > 0) {
        if (deadline.hasExpired()) {
            return false;
        }
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        QThread::msleep(1);
    }
    return true;
}

void Thumbnails::setDecoderForTesting(Decoder decoder)
{
    m_maker = [decoder = std::move(decoder)](const QString &path, QSize size) { return Made{decoder(path, size), QSize()}; };
}
