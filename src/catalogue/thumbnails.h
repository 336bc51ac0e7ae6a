#pragma once

#include <QImage>
#include <QMutex>
#include <QObject>
#include <QPointer>
#include <QSize>
#include <QThreadPool>

#include <atomic>
#include <functional>
#include <vector>

class ImageList;
namespace ThumbnailCache {
struct Source;
}

// The small pictures of image files in the list. The fill reserves each picture's position and
// shows the generic image picture there at once; the pictures are made by the decoding workers,
// as many at once as there are workers, and put in place as they come. A newer fill cancels what
// an older one asked.
//
// The desktop's thumbnail cache is shared with the other file managers (platform/thumbnailcache.h):
// a file with a current entry there is shown from the entry (its pixels decoded by a worker like
// any PNG), a file that failed before and has not changed is not tried again, and a picture made
// here is made at the cache's normal size, written there, then fitted in the list's box. All of
// it runs on the pool's threads, never on the window's.
class Thumbnails : public QObject
{
    Q_OBJECT
public:
    explicit Thumbnails(ImageList *list, QObject *parent = nullptr);
    ~Thumbnails() override;

    static constexpr QSize Size = QSize(32, 32);
    // the size the pictures are made at: that of the thumbnail cache's normal entries
    static constexpr QSize MadeSize = QSize(128, 128);

    // The small picture of the file at path goes to position when it is made, unless a fill
    // newer than generation has begun by then.
    void request(quint64 generation, int position, const QString &path);
    // A fill with this generation begins: what older fills asked is dropped.
    void begin(quint64 generation);

    // For tests and tools: waits until every request is done or dropped and the cache written
    // (events keep running).
    bool waitForDone(int milliseconds);
    // Replaces the decoding of the files themselves (not that of the cache's entries); size is
    // the box the picture is wanted in.
    using Decoder = std::function<QImage(const QString &path, QSize size)>;
    void setDecoderForTesting(Decoder decoder);

    // The picture made (or the cached one) fitted in the list's box as a picture of originalSize
    // is (the image's own size when originalSize is not valid or does not match its aspect).
    static QImage fitted(const QImage &image, QSize originalSize);

Q_SIGNALS:
    // A small picture was put in place (made is false when the file could not be read: the
    // generic picture stays).
    void arrived(int position, bool made);

private:
    struct Arrival
    {
        quint64 generation;
        int position;
        QImage picture;
    };
    // A picture made and the size of the picture it was made from (not valid: unknown).
    struct Made
    {
        QImage image;
        QSize fullSize;
    };
    using Maker = std::function<Made(const QString &path, QSize size)>;
    // On a pool thread: the small picture of the file, from the cache or made (a null image: the
    // generic picture stays).
    QImage make(const QString &path, const Maker &maker);
    // Writes a picture made to the cache on a thread of its own, so that the pool's thread goes on
    // to the next picture while its worker would otherwise wait; with many writes waiting already,
    // on the calling thread.
    void store(const ThumbnailCache::Source &source, const QImage &picture, QSize fullSize);
    // On the window's thread: puts the pictures made meanwhile in place.
    void deliver();

    QPointer<ImageList> m_list;
    QThreadPool m_pool;
    int m_threads = 1; // of m_pool
    std::atomic<quint64> m_generation{0};
    std::atomic<int> m_outstanding{0};
    Maker m_maker;
    QThreadPool m_writers;
    std::atomic<int> m_writing{0}; // cache writes queued or running
    QMutex m_arrivalsMutex;
    std::vector<Arrival> m_arrivals; // made, not yet delivered
};
