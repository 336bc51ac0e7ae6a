#include "decodeworker.h"

#include "formats/runtimeerror.h"
#include "platform/fdmessage/fdmessage.h"
#include "platform/filename.h"
#include "platform/fileops.h"
#include "platform/helperprogram.h"
#include "platform/machine.h"
#include "platform/privatefolder.h"
#include "platform/workerprotocol.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QMutex>
#include <QThread>
#include <QWaitCondition>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <climits>
#include <cstring>
#include <vector>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {
struct Worker
{
    pid_t pid = -1;
    int socket = -1;
    quint64 generation = 0;
    // the only place the worker may write; removed here when it has ended
    std::string folder;
};

void endWorker(const Worker &worker)
{
    if (worker.socket >= 0) {
        close(worker.socket);
    }
    if (worker.pid > 0) {
        // its process group: the worker and the Ghostscript it may be running
        kill(-worker.pid, SIGKILL);
        kill(worker.pid, SIGKILL);
        while (waitpid(worker.pid, nullptr, 0) < 0 && errno == EINTR) { }
    }
    PrivateFolder::remove(worker.folder);
}

QString defaultWorkerPath()
{
    return helperProgramPath(QStringLiteral("vexmira-worker"), QStringLiteral("../tools/worker/vexmira-worker"));
}

Worker spawnWorker(const QString &path)
{
    const QByteArray program = FileName::encode(path);
    const QByteArray fdText = QByteArray::number(WorkerProtocol::DefaultFd);
    // a folder of its own for each worker, inside the user's temporary folder
    std::string folder = PrivateFolder::make(PrivateFolder::systemTemporaryFolder(), "vexmira-worker-");
    if (folder.empty()) {
        folder = PrivateFolder::make("/tmp", "vexmira-worker-"); // $TMPDIR names no usable folder
    }
    if (folder.empty()) {
        throw RuntimeError::fromErrno(errno, false);
    }
    const char *const arguments[] = {"--fd", fdText.constData(), "--temp", folder.c_str()};
    const FdMessage::Spawned spawned = FdMessage::spawnOnSocketPair(program.constData(), arguments, WorkerProtocol::DefaultFd);
    if (spawned.socketFailed) {
        PrivateFolder::remove(folder);
        throw RuntimeError::fromErrno(spawned.error, false);
    }
    if (spawned.error != 0) {
        PrivateFolder::remove(folder);
        throw RuntimeError::withDetail(
            ErrorNumber::NotSupported,
            QStringLiteral("the decoder %1 could not be started: %2").arg(FileName::display(path), QString::fromLocal8Bit(strerror(spawned.error))));
    }
    Worker worker;
    worker.pid = spawned.pid;
    worker.socket = spawned.socket;
    worker.folder = folder;
    return worker;
}

// The memory a worker takes for itself: the peak of its resident pages less the pages of the
// files it maps (the program and its libraries, shared by all the workers). 0 when it cannot be
// read (the worker has gone).
qint64 privatePeakBytes(pid_t pid)
{
    QFile status(QStringLiteral("/proc/%1/status").arg(pid));
    if (!status.open(QIODevice::ReadOnly)) {
        return 0;
    }
    qint64 peak = 0;
    qint64 files = 0;
    for (const QByteArray &line : status.readAll().split('\n')) {
        const auto kilobytes = [&line](const char *name, qint64 &into) {
            if (line.startsWith(name)) {
                into = line.mid(qsizetype(std::strlen(name))).trimmed().split(' ').value(0).toLongLong() * 1024;
            }
        };
        kilobytes("VmHWM:", peak);
        kilobytes("RssFile:", files);
    }
    return std::max<qint64>(peak - files, 0);
}

// What a worker is taken to need before one has been measured: a started worker with its
// libraries' heaps, and the room to decode a photograph at an eighth of its size.
constexpr qint64 AssumedWorkerBytes = qint64(64) << 20;
// The share of the memory free at the start that the workers together may take.
constexpr int MemoryShareDivisor = 2;

class Pool
{
public:
    Pool() : m_cores(Machine::usableCores()), m_budget(Machine::availableMemory() / MemoryShareDivisor), m_size(automaticSize()) { }
    ~Pool() { shutdown(); }

    Worker acquire()
    {
        QMutexLocker locker(&m_mutex);
        for (;;) {
            if (!m_idle.empty()) {
                const Worker worker = m_idle.back();
                m_idle.pop_back();
                return worker;
            }
            if (m_count < m_size) {
                ++m_count;
                const quint64 generation = m_generation;
                const QString path = m_path.isEmpty() ? defaultWorkerPath() : m_path;
                locker.unlock();
                try {
                    Worker worker = spawnWorker(path);
                    worker.generation = generation;
                    return worker;
                } catch (...) {
                    locker.relock();
                    --m_count;
                    m_available.wakeOne();
                    throw;
                }
            }
            m_available.wait(&m_mutex);
        }
    }

    // A worker that answered properly: kept for the next request.
    void release(const Worker &worker)
    {
        const qint64 used = privatePeakBytes(worker.pid);
        {
            QMutexLocker locker(&m_mutex);
            if (used > m_largestWorker) {
                m_largestWorker = used;
                if (m_fixedSize == 0) {
                    m_size = automaticSize();
                }
            }
            if (worker.generation == m_generation && m_count <= m_size) {
                m_idle.push_back(worker);
                m_available.wakeOne();
                return;
            }
            --m_count;
            m_available.wakeOne();
        }
        endWorker(worker);
    }

    // A worker that crashed, overran or spoke out of turn.
    void discard(const Worker &worker)
    {
        endWorker(worker);
        QMutexLocker locker(&m_mutex);
        --m_count;
        m_available.wakeOne();
    }

    void setPath(const QString &path)
    {
        QMutexLocker locker(&m_mutex);
        m_path = path;
    }
    QString path()
    {
        QMutexLocker locker(&m_mutex);
        return m_path.isEmpty() ? defaultWorkerPath() : m_path;
    }

    void setSize(int size)
    {
        std::vector<Worker> surplus;
        {
            QMutexLocker locker(&m_mutex);
            m_fixedSize = std::max(size, 0);
            m_size = m_fixedSize > 0 ? m_fixedSize : automaticSize();
            while (m_count > m_size && !m_idle.empty()) {
                surplus.push_back(m_idle.back());
                m_idle.pop_back();
                --m_count;
            }
            m_available.wakeAll();
        }
        for (const Worker &worker : surplus) {
            endWorker(worker);
        }
    }
    int size()
    {
        QMutexLocker locker(&m_mutex);
        return m_size;
    }

    void setMemoryBudget(qint64 bytes)
    {
        QMutexLocker locker(&m_mutex);
        m_budget = bytes > 0 ? bytes : Machine::availableMemory() / MemoryShareDivisor;
        m_largestWorker = 0;
        if (m_fixedSize == 0) {
            m_size = automaticSize();
        }
        m_available.wakeAll();
    }
    DecodeWorker::Sizing sizing()
    {
        QMutexLocker locker(&m_mutex);
        return {m_size, m_cores, m_budget, m_largestWorker, m_fixedSize == 0};
    }

    void shutdown()
    {
        std::vector<Worker> idle;
        {
            QMutexLocker locker(&m_mutex);
            idle.swap(m_idle);
            m_count -= int(idle.size());
            ++m_generation; // the busy ones end when they come back
            m_available.wakeAll();
        }
        for (const Worker &worker : idle) {
            endWorker(worker);
        }
    }

private:
    // As many workers as there are cores to run them, and no more than the memory holds at the
    // largest use measured of one (or the assumed use before any has been measured).
    int automaticSize() const
    {
        const qint64 perWorker = m_largestWorker > 0 ? m_largestWorker : AssumedWorkerBytes;
        const qint64 byMemory = std::clamp<qint64>(m_budget / std::max<qint64>(perWorker, 1), 1, INT_MAX);
        return std::max(1, int(std::min<qint64>(m_cores, byMemory)));
    }

    QMutex m_mutex;
    QWaitCondition m_available;
    std::vector<Worker> m_idle;
    int m_count = 0; // all workers alive: idle, busy and starting
    int m_cores; // the cores that can run the workers
    qint64 m_budget; // the bytes all the workers may take together
    qint64 m_largestWorker = 0; // the most that one worker was measured to take
    int m_fixedSize = 0; // set by the program (0: by the machine)
    int m_size;
    quint64 m_generation = 0;
    QString m_path;
};

// How many requests the workers are working on, and for how long they have been.
class BusyCounter
{
public:
    void begin()
    {
        const int now = ++m_busy;
        int peak = m_peak.load();
        while (now > peak && !m_peak.compare_exchange_weak(peak, now)) { }
    }
    void end(qint64 nanoseconds)
    {
        --m_busy;
        m_busyNs += nanoseconds;
        ++m_requests;
    }
    DecodeWorker::Activity take()
    {
        DecodeWorker::Activity taken;
        taken.peakBusy = m_peak.exchange(m_busy.load());
        taken.busyNs = m_busyNs.exchange(0);
        taken.requests = m_requests.exchange(0);
        return taken;
    }

private:
    std::atomic<int> m_busy{0};
    std::atomic<int> m_peak{0};
    std::atomic<qint64> m_busyNs{0};
    std::atomic<qint64> m_requests{0};
};

BusyCounter &busyCounter()
{
    static BusyCounter instance;
    return instance;
}

Pool &pool()
{
    static Pool instance;
    return instance;
}

RuntimeError stopped()
{
    return RuntimeError::withDetail(ErrorNumber::InvalidFileFormat, QStringLiteral("the decoder stopped"));
}

// An idle worker that has hung up (it crashed, or ran out of CPU time) or has something to say
// out of turn is no use.
bool stillListening(const Worker &worker)
{
    pollfd entry = {worker.socket, POLLIN, 0};
    const int ready = poll(&entry, 1, 0);
    return ready == 0;
}

enum class SendResult
{
    Sent,
    WorkerGone,
};

SendResult sendRequest(const Worker &worker, const WorkerProtocol::RequestHeader &header, const QByteArray &name, int fileFd)
{
    const int fds[] = {fileFd};
    return FdMessage::send(worker.socket, &header, sizeof header, name.constData(), size_t(name.size()), fds) ? SendResult::Sent : SendResult::WorkerGone;
}

struct Reply
{
    WorkerProtocol::ReplyHeader header;
    QString message;
    int pixelsFd = -1;
};

// False when the worker did not answer properly in time.
bool receiveReply(const Worker &worker, int timeoutMs, Reply &reply)
{
    if (!FdMessage::waitReadable(worker.socket, std::max(timeoutMs, 1))) {
        return false; // the watchdog
    }
    char buffer[WorkerProtocol::MaxReplySize];
    FdMessage::Received message;
    FdMessage::receive(worker.socket, buffer, sizeof buffer, 4, MSG_DONTWAIT, message);
    const ssize_t n = message.size();
    if (n <= 0) {
        return false; // the worker is gone
    }
    // the descriptors not taken below are closed with the message
    const size_t fdCount = message.fdCount();
    if (size_t(n) < sizeof reply.header || message.truncated() || fdCount > 1) {
        return false;
    }
    std::memcpy(&reply.header, buffer, sizeof reply.header);
    if (reply.header.magic != WorkerProtocol::ReplyMagic || reply.header.messageLength > WorkerProtocol::MaxMessageLength
        || sizeof reply.header + reply.header.messageLength != size_t(n) || (reply.header.error == 0) != (fdCount == 1)) {
        return false;
    }
    reply.message = QString::fromUtf8(buffer + sizeof reply.header, reply.header.messageLength);
    reply.pixelsFd = message.take(0);
    return true;
}

struct Mapping
{
    void *address;
    size_t size;
};

void unmap(void *info)
{
    auto *mapping = static_cast<Mapping *>(info);
    munmap(mapping->address, mapping->size);
    delete mapping;
}

// The image over the worker's sealed memory, or a null image when the reply does not hold up.
QImage mapPixels(const WorkerProtocol::ReplyHeader &header, int fd)
{
    QImage::Format format;
    switch (WorkerProtocol::PixelFormat(header.format)) {
    case WorkerProtocol::PixelFormat::Rgb32:
        format = QImage::Format_RGB32;
        break;
    case WorkerProtocol::PixelFormat::Argb32:
        format = QImage::Format_ARGB32;
        break;
    default:
        return QImage();
    }
    if (header.width == 0 || header.height == 0 || header.width > WorkerProtocol::MaxSide || header.height > WorkerProtocol::MaxSide
        || header.stride < header.width * 4 || header.stride % 4 != 0) {
        return QImage();
    }
    const size_t size = size_t(header.stride) * header.height;
    struct stat info = {};
    const int seals = fcntl(fd, F_GET_SEALS);
    // sealed, so that the worker can neither change nor shrink the memory under the image
    if (seals < 0 || (seals & (F_SEAL_WRITE | F_SEAL_SHRINK)) != (F_SEAL_WRITE | F_SEAL_SHRINK) || fstat(fd, &info) != 0 || size_t(info.st_size) < size) {
        return QImage();
    }
    void *address = mmap(nullptr, size, PROT_READ, MAP_SHARED, fd, 0);
    if (address == MAP_FAILED) {
        throw RuntimeError(ErrorNumber::OutOfMemory);
    }
    auto *mapping = new Mapping{address, size};
    QImage image(static_cast<const uchar *>(address), int(header.width), int(header.height), qsizetype(header.stride), format, unmap, mapping);
    if (image.isNull()) {
        unmap(mapping);
    }
    return image;
}

// The file's name as bytes for the worker, which wants its end (the extension) most.
QByteArray nameForWorker(const QString &path)
{
    QByteArray name = FileName::encode(path);
    if (name.size() > qsizetype(WorkerProtocol::MaxPathLength)) {
        name = name.right(WorkerProtocol::MaxPathLength);
    }
    return name;
}

struct FileCloser
{
    int fd;
    ~FileCloser() { close(fd); }
};

// What part of which picture the reply's pixels are; false when that does not hold up.
bool replyArea(const WorkerProtocol::ReplyHeader &header, QSize &fullSize, QRect &area)
{
    if (header.fullWidth == 0 && header.fullHeight == 0) {
        fullSize = QSize(int(header.width), int(header.height));
        area = QRect(QPoint(0, 0), fullSize);
        return true;
    }
    if (header.fullWidth == 0 || header.fullHeight == 0 || header.fullWidth > INT_MAX || header.fullHeight > INT_MAX || header.areaWidth == 0
        || header.areaHeight == 0 || quint64(header.areaLeft) + header.areaWidth > header.fullWidth
        || quint64(header.areaTop) + header.areaHeight > header.fullHeight) {
        return false;
    }
    fullSize = QSize(int(header.fullWidth), int(header.fullHeight));
    area = QRect(int(header.areaLeft), int(header.areaTop), int(header.areaWidth), int(header.areaHeight));
    return true;
}

// The request sent with fileFd, an opened regular file, as the content of request.path.
DecodeWorker::Decoded decodeOpenFile(int fileFd, const DecodeWorker::Request &request)
{
    WorkerProtocol::RequestHeader header;
    header.maxWidth = uint32_t(std::max(request.maxSize.width(), 0));
    header.maxHeight = uint32_t(std::max(request.maxSize.height(), 0));
    header.timeoutMs = uint32_t(std::max(request.timeoutMs, 1));
    header.flags = (request.exact ? WorkerProtocol::ExactSize : 0u) | (request.wholeWithinBound ? WorkerProtocol::WholeWithinBound : 0u);
    if (!request.area.isEmpty()) {
        header.areaLeft = uint32_t(std::max(request.area.left(), 0));
        header.areaTop = uint32_t(std::max(request.area.top(), 0));
        header.areaWidth = uint32_t(request.area.width());
        header.areaHeight = uint32_t(request.area.height());
    }
    header.maxPixels = uint32_t(std::clamp<qint64>(request.maxPixels, 0, UINT32_MAX));
    const QByteArray name = nameForWorker(request.path);
    header.pathLength = uint32_t(name.size());

    Pool &workers = pool();
    Reply reply;
    Worker worker;
    // a kept worker may have died while it waited: then one more, fresh
    for (int attempt = 0;; ++attempt) {
        worker = workers.acquire();
        if (stillListening(worker) && sendRequest(worker, header, name, fileFd) == SendResult::Sent) {
            break;
        }
        workers.discard(worker);
        if (attempt > 0) {
            throw stopped();
        }
    }
    QElapsedTimer busy;
    busy.start();
    busyCounter().begin();
    const bool answered = receiveReply(worker, request.timeoutMs, reply);
    busyCounter().end(busy.nsecsElapsed());
    if (!answered) {
        workers.discard(worker);
        throw stopped();
    }

    if (reply.header.error != 0) {
        workers.release(worker);
        if (reply.header.systemError != 0) {
            throw RuntimeError::fromErrno(reply.header.systemError, false, request.path);
        }
        const int32_t number = reply.header.error == ErrorNumber::OutOfMemory ? ErrorNumber::OutOfMemory : ErrorNumber::InvalidFileFormat;
        throw RuntimeError::withDetail(number, reply.message);
    }
    DecodeWorker::Decoded decoded;
    const bool tooBig = request.maxPixels > 0 && qint64(reply.header.width) * reply.header.height > request.maxPixels;
    if (tooBig || !replyArea(reply.header, decoded.fullSize, decoded.area)) {
        close(reply.pixelsFd);
        workers.discard(worker);
        throw stopped();
    }
    try {
        decoded.image = mapPixels(reply.header, reply.pixelsFd);
    } catch (...) {
        close(reply.pixelsFd);
        workers.release(worker);
        throw;
    }
    close(reply.pixelsFd);
    if (decoded.image.isNull()) {
        workers.discard(worker);
        throw stopped();
    }
    workers.release(worker);
    return decoded;
}
} // namespace

QImage DecodeWorker::decode(const Request &request)
{
    return decodePart(request).image;
}

bool DecodeWorker::isVerdictOnFile(const RuntimeError &error)
{
    return error.number() == ErrorNumber::InvalidFileFormat && error.description() != stopped().description();
}

DecodeWorker::Decoded DecodeWorker::decodePart(const Request &request)
{
    const FileOps::InputFile file(request.path, std::nothrow);
    if (!file.isOpen()) {
        throw RuntimeError::fromErrno(file.error(), false, request.path);
    }
    return decodePart(file, request);
}

DecodeWorker::Decoded DecodeWorker::decodePart(const FileOps::InputFile &file, const Request &request)
{
    if (!file.isRegular()) {
        throw RuntimeError::withDetail(ErrorNumber::InvalidFileFormat, request.path);
    }
    return decodeOpenFile(file.fd(), request);
}

QImage DecodeWorker::decodeBytes(const QByteArray &bytes, const QString &nameHint, const QSize &maxSize, int timeoutMs)
{
    // the bytes become a sealed memory file, which the worker reads like any other
    const int fd = memfd_create("vexmira-picture", MFD_CLOEXEC | MFD_ALLOW_SEALING);
    if (fd < 0) {
        throw RuntimeError::fromErrno(errno, false);
    }
    const FileCloser closer{fd};
    qsizetype done = 0;
    while (done < bytes.size()) {
        const ssize_t n = write(fd, bytes.constData() + done, size_t(bytes.size() - done));
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            throw RuntimeError::fromErrno(n < 0 ? errno : ENOSPC, false);
        }
        done += n;
    }
    fcntl(fd, F_ADD_SEALS, F_SEAL_WRITE | F_SEAL_SHRINK | F_SEAL_GROW | F_SEAL_SEAL);
    Request request;
    request.path = nameHint;
    request.maxSize = maxSize;
    request.timeoutMs = timeoutMs;
    return decodeOpenFile(fd, request).image;
}

void DecodeWorker::setWorkerPath(const QString &path)
{
    pool().setPath(path);
    pool().shutdown(); // the kept workers are of the old program
}

QString DecodeWorker::workerPath()
{
    return pool().path();
}

void DecodeWorker::setPoolSize(int count)
{
    pool().setSize(count);
}

int DecodeWorker::poolSize()
{
    return pool().size();
}

DecodeWorker::Sizing DecodeWorker::poolSizing()
{
    return pool().sizing();
}

void DecodeWorker::setMemoryBudget(qint64 bytes)
{
    pool().setMemoryBudget(bytes);
}

DecodeWorker::Activity DecodeWorker::takeActivity()
{
    return busyCounter().take();
}

void DecodeWorker::shutdown()
{
    pool().shutdown();
}
