#include "thumbnails.h"

#include "controls/imagelist.h"
#include "formats/runtimeerror.h"
#include "platform/decodeworker.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QMutexLocker>
#include <QPixmap>
#include <QSignalBlocker>
#include <QThread>

Thumbnails::Thumbnails(ImageList *list, QObject *parent) : QObject(parent), m_list(list)
{
    m_pool.setMaxThreadCount(m_threads);
    m_decoder = [](const QString &path, QSize size) {
        DecodeWorker::Request request;
        request.path = path;
        request.maxSize = size;
        request.timeoutMs = 2000;
        return DecodeWorker::decode(request);
    };
}

Thumbnails::~Thumbnails()
{
    m_generation = ~quint64(0); // nothing still queued starts
    m_pool.clear();
    m_pool.waitForDone();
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
    const Decoder decoder = m_decoder;
    m_pool.start([this, generation, position, path, decoder] {
        QImage picture;
        if (m_generation.load() == generation) {
            try {
                picture = decoder(path, Size);
            } catch (const RuntimeError &) {
                // a file that cannot be read keeps the generic picture
            }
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
    while (m_outstanding.load() > 0) {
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
    m_decoder = std::move(decoder);
}
