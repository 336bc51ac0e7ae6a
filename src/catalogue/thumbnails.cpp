#include "thumbnails.h"

#include "controls/imagelist.h"
#include "formats/runtimeerror.h"
#include "platform/decodeworker.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QPixmap>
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
        QMetaObject::invokeMethod(
            this,
            [this, generation, position, picture] {
                --m_outstanding;
                if (m_generation.load() != generation || !m_list) {
                    return; // a newer fill owns the list now
                }
                if (!picture.isNull()) {
                    m_list->replace(position, QPixmap::fromImage(picture));
                }
                Q_EMIT arrived(position, !picture.isNull());
            },
            Qt::QueuedConnection);
    });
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
