#include "tableworker.h"

#include "formats/runtimeerror.h"
#include "platform/fdmessage/fdmessage.h"
#include "platform/filename.h"
#include "platform/helperprogram.h"
#include "platform/tableprotocol.h"

#include <QCoreApplication>
#include <QDate>
#include <QDateTime>
#include <QDir>
#include <QFileInfo>
#include <QMutex>
#include <QTime>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <utility>
#include <vector>

#include <fcntl.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {
using namespace TableProtocol;

constexpr int RequestTimeoutMs = 5000;

QMutex settingsMutex;
QString configuredPath;
std::atomic<qint64> lastPid{0};
std::atomic<int> crashes{0};

QString defaultWorkerPath()
{
    return helperProgramPath(QStringLiteral("vexmira-tableworker"), QStringLiteral("../tools/tableworker/vexmira-tableworker"));
}

struct Fd
{
    int fd = -1;
    Fd() = default;
    explicit Fd(int value) : fd(value) { }
    Fd(const Fd &) = delete;
    Fd &operator=(const Fd &) = delete;
    Fd(Fd &&other) noexcept : fd(std::exchange(other.fd, -1)) { }
    ~Fd()
    {
        if (fd >= 0) {
            close(fd);
        }
    }
};

// A reply that does not hold up: the worker is not to be trusted any more.
struct BadReply
{
};

// Fields of a payload, read within its bounds.
class PayloadReader
{
public:
    explicit PayloadReader(const QByteArray &bytes) : m_bytes(bytes) { }

    quint8 u8() { return take<quint8>(); }
    quint32 u32() { return take<quint32>(); }
    quint64 u64() { return take<quint64>(); }
    qint64 i64() { return take<qint64>(); }
    double f64() { return take<double>(); }
    QString text()
    {
        const quint32 length = u32();
        if (length > MaxTextBytes * 4 || qsizetype(length) > m_bytes.size() - m_at) {
            throw BadReply();
        }
        const QString value = QString::fromUtf8(m_bytes.constData() + m_at, qsizetype(length));
        m_at += qsizetype(length);
        return value;
    }
    bool atEnd() const { return m_at == m_bytes.size(); }

private:
    template<typename T>
    T take()
    {
        if (qsizetype(sizeof(T)) > m_bytes.size() - m_at) {
            throw BadReply();
        }
        T value;
        // checked above; GCC, inlining this into a read of a reply whose payload may be the
        // empty array's one byte, warns of the bound it cannot see
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Warray-bounds"
        std::memcpy(&value, m_bytes.constData() + m_at, sizeof(T));
#pragma GCC diagnostic pop
        m_at += qsizetype(sizeof(T));
        return value;
    }

    const QByteArray &m_bytes;
    qsizetype m_at = 0;
};

struct Reply
{
    ReplyHeader header;
    QString message;
    QByteArray payload;
};

// One worker and the conversation with it; ended when the last database or table that uses it is
// destroyed.
class Connection
{
public:
    // Starts a worker; 3170 when the program cannot be started.
    Connection()
    {
        const QString path = TableWorker::workerPath();
        if (!QFileInfo(path).isExecutable()) {
            throw RuntimeError::dataEngine(ErrorNumber::NoInstallableIsam);
        }
        const QByteArray program = FileName::encode(path);
        const FdMessage::Spawned spawned = FdMessage::spawnOnSocketPair(program.constData(), {}, DefaultFd);
        if (spawned.error != 0) {
            throw RuntimeError::dataEngine(ErrorNumber::NoInstallableIsam);
        }
        m_pid = spawned.pid;
        m_socket = spawned.socket;
        lastPid = spawned.pid;
    }
    Connection(const Connection &) = delete;
    Connection &operator=(const Connection &) = delete;
    ~Connection() { end(); }

    // The reply to a request, or std::nullopt-like failure: false when the worker crashed, was
    // killed, did not answer in time or answered nonsense (it is ended then).
    bool exchange(const RequestHeader &header, const QByteArray &name, const std::vector<int> &fds, Reply &reply)
    {
        QMutexLocker locker(&m_mutex);
        if (m_socket < 0) {
            return false;
        }
        if (!send(header, name, fds) || !receive(reply)) {
            end();
            return false;
        }
        return true;
    }

    void end()
    {
        if (m_socket >= 0) {
            close(m_socket);
            m_socket = -1;
        }
        if (m_pid > 0) {
            int status = 0;
            if (waitpid(m_pid, &status, WNOHANG) == m_pid) {
                if (WIFSIGNALED(status)) {
                    ++crashes; // it ended by itself: a crash, or a limit it ran into
                }
                m_pid = -1;
                return;
            }
            kill(m_pid, SIGKILL);
            while (waitpid(m_pid, nullptr, 0) < 0 && errno == EINTR) { }
            m_pid = -1;
        }
    }

private:
    bool send(const RequestHeader &header, const QByteArray &name, const std::vector<int> &fds)
    {
        return FdMessage::send(m_socket, &header, sizeof header, name.constData(), size_t(name.size()), fds);
    }

    bool receive(Reply &reply)
    {
        if (!FdMessage::waitReadable(m_socket, RequestTimeoutMs)) {
            return false; // the watchdog
        }
        char buffer[MaxReplySize];
        FdMessage::Received message;
        FdMessage::receive(m_socket, buffer, sizeof buffer, 4, MSG_DONTWAIT, message);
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
        if (reply.header.magic != ReplyMagic || reply.header.messageLength > MaxMessageLength || sizeof reply.header + reply.header.messageLength != size_t(n)
            || reply.header.payloadLength > MaxPayloadBytes || (reply.header.payloadLength > 0) != (fdCount == 1)) {
            return false;
        }
        reply.message = QString::fromUtf8(buffer + sizeof reply.header, reply.header.messageLength);
        reply.payload.clear();
        if (fdCount == 0) {
            return true;
        }
        const Fd payload(message.take(0));
        const int fd = payload.fd;
        const int seals = fcntl(fd, F_GET_SEALS);
        struct stat info = {};
        // sealed, so that the worker can change nothing under the reading
        if (seals < 0 || (seals & (F_SEAL_WRITE | F_SEAL_SHRINK)) != (F_SEAL_WRITE | F_SEAL_SHRINK) || fstat(fd, &info) != 0
            || quint64(info.st_size) < reply.header.payloadLength) {
            return false;
        }
        const size_t size = size_t(reply.header.payloadLength);
        void *address = mmap(nullptr, size, PROT_READ, MAP_SHARED, fd, 0);
        if (address == MAP_FAILED) {
            return false;
        }
        reply.payload = QByteArray(static_cast<const char *>(address), qsizetype(size));
        munmap(address, size);
        return true;
    }

    QMutex m_mutex;
    pid_t m_pid = -1;
    int m_socket = -1;
};

RuntimeError unrecognized(const QString &path)
{
    return RuntimeError::dataEngine(ErrorNumber::UnrecognizedDatabaseFormat, path);
}

// The error of a file that could not be opened for reading.
RuntimeError openFailure(int error, const QString &path)
{
    if (error == EACCES || error == EPERM) {
        return RuntimeError::dataEngine(ErrorNumber::OpenedExclusively, path);
    }
    if (error == ENOENT || error == ENOTDIR || error == EISDIR) {
        return RuntimeError::dataEngine(ErrorNumber::CantFindFile, path);
    }
    return unrecognized(path);
}

Fd openForReading(const QString &path)
{
    const int fd = open(FileName::encode(path).constData(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
    if (fd < 0) {
        throw openFailure(errno, path);
    }
    struct stat info = {};
    if (fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
        close(fd);
        throw unrecognized(path);
    }
    // O_NONBLOCK only so that opening a FIFO never waits; reads of a file do not care
    fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    return Fd(fd);
}

// The key stream of RC4 applied to the bytes.
void rc4(const quint8 *key, size_t keyLength, quint8 *data, size_t length)
{
    quint8 state[256];
    for (int i = 0; i < 256; ++i) {
        state[i] = quint8(i);
    }
    quint8 j = 0;
    for (int i = 0; i < 256; ++i) {
        j = quint8(j + state[i] + key[size_t(i) % keyLength]);
        std::swap(state[i], state[j]);
    }
    quint8 a = 0;
    quint8 b = 0;
    for (size_t n = 0; n < length; ++n) {
        a = quint8(a + 1);
        b = quint8(b + state[a]);
        std::swap(state[a], state[b]);
        data[n] ^= state[quint8(state[a] + state[b])];
    }
}

// Whether the Access database's header holds a database password. The header from byte 0x18 is
// enciphered with RC4 under a fixed key; in it, at 0x42, the password (20 bytes in Jet 3, 20
// UTF-16 characters in Jet 4), which Jet 4 also masks with the creation date's whole days (the
// double at 0x72). No password leaves the field zero.
bool hasDatabasePassword(int fd)
{
    quint8 header[0x18 + 128] = {};
    const ssize_t n = pread(fd, header, sizeof header, 0);
    if (n < ssize_t(sizeof header) || header[0] != 0 || header[1] != 1 || std::memcmp(header + 4, "Standard Jet DB", 15) != 0) {
        return false; // not a Jet 3 or Jet 4 database: the worker says what it is
    }
    const quint8 version = header[0x14];
    if (version > 1) {
        return false; // a later format, not read here
    }
    const bool jet4 = version == 1;
    const quint8 key[4] = {0xc7, 0xda, 0x39, 0x6b};
    rc4(key, sizeof key, header + 0x18, jet4 ? 128 : 126);
    const size_t length = jet4 ? 40 : 20;
    quint8 password[40];
    std::memcpy(password, header + 0x42, length);
    if (jet4) {
        double created;
        std::memcpy(&created, header + 0x72, sizeof created);
        const auto days = quint32(qint32(std::isfinite(created) && std::fabs(created) < 2.0e9 ? created : 0.0));
        quint8 mask[4];
        std::memcpy(mask, &days, sizeof mask);
        for (size_t i = 0; i < length; ++i) {
            password[i] ^= mask[i % 4];
        }
    }
    return std::any_of(password, password + length, [](quint8 byte) { return byte != 0; });
}

TableRow readRow(PayloadReader &in, quint32 columns)
{
    TableRow row;
    row.reserve(columns);
    for (quint32 i = 0; i < columns; ++i) {
        switch (CellTag(in.u8())) {
        case CellTag::Null:
            row.emplace_back();
            break;
        case CellTag::Text:
            row.emplace_back(in.text());
            break;
        case CellTag::Integer:
            row.emplace_back(in.i64());
            break;
        case CellTag::Number:
            row.emplace_back(in.f64());
            break;
        case CellTag::Date:
            row.emplace_back(QDate::fromJulianDay(in.i64()));
            break;
        case CellTag::DateTime: {
            const QDate date = QDate::fromJulianDay(in.i64());
            const qint64 ms = in.i64();
            if (ms < 0 || ms >= 86400000) {
                throw BadReply();
            }
            row.emplace_back(QDateTime(date, QTime::fromMSecsSinceStartOfDay(int(ms))));
            break;
        }
        case CellTag::Time: {
            const qint64 ms = in.i64();
            if (ms < 0 || ms >= 86400000) {
                throw BadReply();
            }
            row.emplace_back(QTime::fromMSecsSinceStartOfDay(int(ms)));
            break;
        }
        case CellTag::Boolean:
            row.emplace_back(in.u8() != 0);
            break;
        default:
            throw BadReply();
        }
    }
    return row;
}

// Rows of a table that a worker reads.
class WorkerTable : public TableReader
{
public:
    WorkerTable(std::shared_ptr<Connection> connection, quint32 id, const QString &path, const QByteArray &shape)
        : m_connection(std::move(connection)), m_id(id), m_path(path)
    {
        try {
            PayloadReader in(shape);
            const quint64 rows = in.u64();
            const quint32 columns = in.u32();
            if (columns > MaxColumns || rows > quint64(1) << 40) {
                throw BadReply();
            }
            m_rowCount = qint64(rows);
            for (quint32 i = 0; i < columns; ++i) {
                TableColumn column;
                column.name = in.text();
                const quint32 type = in.u32();
                if (type > quint32(TableColumnType::Binary)) {
                    throw BadReply();
                }
                column.type = TableColumnType(type);
                m_columns.push_back(column);
            }
            if (!in.atEnd()) {
                throw BadReply();
            }
        } catch (const BadReply &) {
            m_connection->end();
            throw unrecognized(m_path);
        }
    }

    const std::vector<TableColumn> &columns() const override { return m_columns; }
    qint64 rowCount() const override { return m_rowCount; }

    std::vector<TableRow> rows(qint64 first, qint64 count) override
    {
        std::vector<TableRow> result;
        first = std::max<qint64>(first, 0);
        count = std::min(count, m_rowCount - first);
        while (count > 0) {
            RequestHeader header;
            header.operation = quint32(Operation::Rows);
            header.table = m_id;
            header.first = first;
            header.count = quint32(std::min<qint64>(count, MaxRowsPerRequest));
            Reply reply;
            if (!m_connection->exchange(header, QByteArray(), {}, reply) || reply.header.failure != 0) {
                m_connection->end();
                throw unrecognized(m_path);
            }
            quint32 given = 0;
            bool atEnd = false;
            try {
                PayloadReader in(reply.payload);
                given = in.u32();
                const quint32 columns = in.u32();
                atEnd = in.u8() != 0;
                if (columns != m_columns.size() || given > header.count) {
                    throw BadReply();
                }
                for (quint32 i = 0; i < given; ++i) {
                    result.push_back(readRow(in, columns));
                }
                if (!in.atEnd()) {
                    throw BadReply();
                }
            } catch (const BadReply &) {
                m_connection->end();
                throw unrecognized(m_path);
            }
            first += given;
            count -= given;
            if (atEnd || given == 0) {
                // the table ends before its header said: what was read is all there is
                if (count > 0) {
                    m_rowCount = first;
                }
                break;
            }
        }
        return result;
    }

private:
    std::shared_ptr<Connection> m_connection;
    quint32 m_id;
    QString m_path;
    std::vector<TableColumn> m_columns;
    qint64 m_rowCount = 0;
};

// The reply to an opening request; 3343 for the file when it failed.
Reply openReply(Connection &connection, const RequestHeader &header, const QByteArray &name, const std::vector<int> &fds, const QString &path)
{
    Reply reply;
    if (!connection.exchange(header, name, fds, reply) || reply.header.failure != 0) {
        connection.end();
        throw unrecognized(path);
    }
    return reply;
}

void sortNames(QStringList &names)
{
    std::sort(names.begin(), names.end(), [](const QString &a, const QString &b) {
        const int order = QString::compare(a, b, Qt::CaseInsensitive);
        return order != 0 ? order < 0 : a < b;
    });
}

class AccessDatabase : public TableDatabase
{
public:
    explicit AccessDatabase(const QString &path) : m_path(path)
    {
        const Fd file = openForReading(path);
        if (hasDatabasePassword(file.fd)) {
            throw RuntimeError::dataEngine(ErrorNumber::InvalidPassword);
        }
        m_connection = std::make_shared<Connection>();
        RequestHeader header;
        header.operation = quint32(Operation::OpenAccess);
        const Reply reply = openReply(*m_connection, header, QByteArray(), {file.fd}, path);
        try {
            PayloadReader in(reply.payload);
            const quint32 count = in.u32();
            for (quint32 i = 0; i < count; ++i) {
                m_names.push_back(in.text());
            }
            if (!in.atEnd()) {
                throw BadReply();
            }
        } catch (const BadReply &) {
            m_connection->end();
            throw unrecognized(path);
        }
        sortNames(m_names);
    }

    QStringList tableNames() const override { return m_names; }

    std::unique_ptr<TableReader> openTable(const QString &name) override
    {
        const auto found = std::find_if(m_names.begin(), m_names.end(), [&name](const QString &each) { return each.compare(name, Qt::CaseInsensitive) == 0; });
        if (found == m_names.end()) {
            throw RuntimeError::dataEngine(ErrorNumber::CantFindTable, name);
        }
        RequestHeader header;
        header.operation = quint32(Operation::OpenTable);
        const QByteArray exact = found->toUtf8().left(MaxNameLength);
        header.nameLength = quint32(exact.size());
        Reply reply;
        if (!m_connection->exchange(header, exact, {}, reply)) {
            throw unrecognized(m_path);
        }
        if (reply.header.failure != 0) {
            throw unrecognized(m_path);
        }
        return std::make_unique<WorkerTable>(m_connection, reply.header.table, m_path, reply.payload);
    }

private:
    QString m_path;
    std::shared_ptr<Connection> m_connection;
    QStringList m_names;
};

class ParadoxFolder : public TableDatabase
{
public:
    explicit ParadoxFolder(const QString &folder) : m_folder(folder)
    {
        const QDir dir(folder);
        for (const QFileInfo &info : dir.entryInfoList(QDir::Files | QDir::Hidden | QDir::System)) {
            if (info.suffix().compare(QLatin1String("db"), Qt::CaseInsensitive) == 0) {
                m_names.push_back(info.completeBaseName());
                m_files.push_back(info.fileName());
            }
        }
        m_all = dir.entryList(QDir::Files | QDir::Hidden | QDir::System);
        QStringList sorted = m_names;
        sortNames(sorted);
        std::vector<QString> files;
        for (const QString &name : sorted) {
            files.push_back(m_files[size_t(m_names.indexOf(name))]);
        }
        m_names = sorted;
        m_files = files;
    }

    QStringList tableNames() const override { return m_names; }

    std::unique_ptr<TableReader> openTable(const QString &name) override
    {
        qsizetype index = -1;
        for (qsizetype i = 0; i < m_names.size() && index < 0; ++i) {
            if (m_names[i].compare(name, Qt::CaseInsensitive) == 0) {
                index = i;
            }
        }
        if (index < 0) {
            throw RuntimeError::dataEngine(ErrorNumber::CantFindTable, name);
        }
        const QString path = QDir(m_folder).filePath(m_files[size_t(index)]);
        const Fd table = openForReading(path);
        // its memos and pictures: the file of the same name ending in .mb, in any case
        Fd blob;
        const QString base = m_files[size_t(index)].left(m_files[size_t(index)].size() - 3);
        for (const QString &each : m_all) {
            if (each.size() == base.size() + 3 && each.startsWith(base) && each.endsWith(QLatin1String(".mb"), Qt::CaseInsensitive)) {
                const int fd = open(FileName::encode(QDir(m_folder).filePath(each)).constData(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
                struct stat info = {};
                if (fd >= 0 && fstat(fd, &info) == 0 && S_ISREG(info.st_mode)) {
                    blob.fd = fd;
                    break;
                }
                if (fd >= 0) {
                    close(fd);
                }
            }
        }
        auto connection = std::make_shared<Connection>();
        RequestHeader header;
        header.operation = quint32(Operation::OpenParadox);
        std::vector<int> fds = {table.fd};
        if (blob.fd >= 0) {
            fds.push_back(blob.fd);
        }
        // the table's name, for the worker's messages
        const QByteArray tableName = m_names[index].toUtf8().left(MaxNameLength);
        header.nameLength = quint32(tableName.size());
        const Reply reply = openReply(*connection, header, tableName, fds, path);
        return std::make_unique<WorkerTable>(connection, reply.header.table, path, reply.payload);
    }

private:
    QString m_folder;
    QStringList m_names;
    std::vector<QString> m_files;
    QStringList m_all;
};

// The folder part of a path ("" for a bare name: the current folder).
QString folderOf(const QString &path)
{
    const qsizetype slash = path.lastIndexOf(QLatin1Char('/'));
    if (slash < 0) {
        return QStringLiteral(".");
    }
    return slash == 0 ? QStringLiteral("/") : path.left(slash);
}
} // namespace

namespace TableWorker {
std::unique_ptr<TableDatabase> openAccess(const QString &path)
{
    const QFileInfo info(path);
    if (path.isEmpty() || info.isDir()) {
        // a folder is not a database file
        throw RuntimeError::dataEngine(ErrorNumber::CantFindFile, path);
    }
    if (!info.exists()) {
        if (path.endsWith(QLatin1Char('/')) || !QFileInfo(folderOf(path)).isDir()) {
            throw RuntimeError::dataEngine(ErrorNumber::InvalidPath, path);
        }
        throw RuntimeError::dataEngine(ErrorNumber::CantFindFile, path);
    }
    return std::make_unique<AccessDatabase>(path);
}

std::unique_ptr<TableDatabase> openParadox(const QString &folder)
{
    if (!QFileInfo(folder).isDir()) {
        throw RuntimeError::dataEngine(ErrorNumber::InvalidPath, folder);
    }
    return std::make_unique<ParadoxFolder>(folder);
}

void setWorkerPath(const QString &path)
{
    QMutexLocker locker(&settingsMutex);
    configuredPath = path;
}

QString workerPath()
{
    QMutexLocker locker(&settingsMutex);
    return configuredPath.isEmpty() ? defaultWorkerPath() : configuredPath;
}

qint64 lastWorkerPid()
{
    return lastPid.load();
}

int crashedWorkers()
{
    return crashes.load();
}
} // namespace TableWorker
