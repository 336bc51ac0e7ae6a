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

// The small pictures of image files in the list. The fill reserves each picture's position and
// shows the generic image picture there at once; the pictures are made by the decoding workers,
// as many at once as there are workers, and put in place as they come. A newer fill cancels what
// an older one asked.
class Thumbnails : public QObject
{
    Q_OBJECT
public:
    explicit Thumbnails(ImageList *list, QObject *parent = nullptr);
    ~Thumbnails() override;

    static constexpr QSize Size = QSize(32, 32);

    // The small picture of the file at path goes to position when it is made, unless a fill
    // newer than generation has begun by then.
    void request(quint64 generation, int position, const QString &path);
    // A fill with this generation begins: what older fills asked is dropped.
    void begin(quint64 generation);

    // For tests and tools: waits until every request is done or dropped (events keep running).
    bool waitForDone(int milliseconds);
    using Decoder = std::function<QImage(const QString &path, QSize size)>;
    void setDecoderForTesting(Decoder decoder);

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
    // On the window's thread: puts the pictures made meanwhile in place.
    void deliver();

    QPointer<ImageList> m_list;
    QThreadPool m_pool;
    int m_threads = 1; // of m_pool
    std::atomic<quint64> m_generation{0};
    std::atomic<int> m_outstanding{0};
    Decoder m_decoder;
    QMutex m_arrivalsMutex;
    std::vector<Arrival> m_arrivals; // made, not yet delivered
};
