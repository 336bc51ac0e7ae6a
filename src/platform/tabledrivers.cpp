#include "tabledrivers.h"

#include "formats/biffworkbook.h"
#include "formats/dbasetable.h"
#include "formats/runtimeerror.h"
#include "platform/fileops.h"
#include "platform/mappedfile.h"
#include "platform/tableworker.h"

#include <QStringList>

#include <QThread>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <memory>
#include <system_error>
#include <thread>
#include <unistd.h>

namespace {

// A table whose bytes are mapped files: the reader reads them where they lie, and a page of the
// table's file that the medium cannot give back fails the read with 3343 instead of the program.
// (A fault in the memo file is not caught: the guard covers one mapping at a time.)
class MappedTable : public TableReader
{
public:
    MappedTable(std::shared_ptr<const MappedFile> file, std::shared_ptr<const MappedFile> memo, QString path)
        : m_file(std::move(file)), m_memo(std::move(memo)), m_path(std::move(path))
    {
    }

    // open makes the reader from the mapped bytes, inside the guard
    template<typename Open>
    void open(Open &&make)
    {
        guarded([&] { m_reader = make(); });
    }

    const std::vector<TableColumn> &columns() const override { return m_reader->columns(); }
    qint64 rowCount() const override { return m_reader->rowCount(); }
    std::vector<TableRow> rows(qint64 first, qint64 count) override
    {
        std::vector<TableRow> rows;
        guarded([&] { rows = m_reader->rows(first, count); });
        return rows;
    }

private:
    template<typename Work>
    void guarded(Work &&work)
    {
        if (!m_file->access([&](QByteArrayView) { work(); })) {
            throw RuntimeError::dataEngine(ErrorNumber::UnrecognizedDatabaseFormat, m_path);
        }
    }

    std::shared_ptr<const MappedFile> m_file;
    std::shared_ptr<const MappedFile> m_memo;
    QString m_path;
    std::unique_ptr<TableReader> m_reader;
};

// The file at path open for reading; 3051 when it may not be read, notFound when it is not there.
std::unique_ptr<const FileOps::InputFile> openInput(const QString &path, const RuntimeError &notFound)
{
    auto file = std::make_unique<const FileOps::InputFile>(path, std::nothrow);
    if (!file->isOpen()) {
        if (file->error() == EACCES || file->error() == EPERM) {
            throw RuntimeError::dataEngine(ErrorNumber::OpenedExclusively, path);
        }
        if (file->error() == ENOENT || file->error() == ENOTDIR) {
            throw notFound;
        }
        throw RuntimeError::dataEngine(ErrorNumber::UnrecognizedDatabaseFormat, path);
    }
    return file;
}

// The file at path mapped, as openInput opens it.
std::shared_ptr<const MappedFile> mapFile(const QString &path, const RuntimeError &notFound)
{
    // an empty file or a folder maps to nothing: the reader refuses the empty bytes as damaged
    return std::make_shared<const MappedFile>(*openInput(path, notFound));
}

// The deletion flags of a table's records, read in a few runs at once when the table is big: a
// million records are some 50 MB to look through, which one thread takes 10 ms over. They are
// read from the open file into a small buffer of each thread's rather than from the mapping:
// the table's pages then do not pile up in the process's memory, and no thread has to let them
// go again (which in a process of several threads interrupts the others each time).
std::vector<DbaseTable::FlagRun>
readFlagsAtOnce(const FileOps::InputFile &file, const QString &path, qint64 records, qint64 firstByte, qint64 recordLength, const DbaseTable::ReadFlags &read)
{
    constexpr qint64 BufferBytes = 256 << 10; // stays in the core's own cache
    constexpr qint64 BytesPerThread = 8 << 20; // below this a thread costs more than it saves
    constexpr int MaxThreads = 4;
    const qint64 bufferRecords = std::max<qint64>(1, BufferBytes / recordLength);
    const int threads = int(std::clamp<qint64>(records * recordLength / BytesPerThread, 1, std::min(MaxThreads, std::max(1, QThread::idealThreadCount()))));
    const qint64 share = (records + threads - 1) / threads;

    // the runs of [first, last), a buffer at a time, up to an end mark; false when the file
    // could not be read (a bad sector, or shorter than when it was opened)
    const auto readShare = [&](qint64 first, qint64 last, std::vector<DbaseTable::FlagRun> &runs) {
        QByteArray buffer(qsizetype(std::min(last - first, bufferRecords) * recordLength), Qt::Uninitialized);
        for (qint64 at = first; at < last;) {
            const qint64 until = std::min(last, at + bufferRecords);
            const qint64 wanted = (until - at) * recordLength;
            qint64 got = 0;
            while (got < wanted) {
                const ssize_t n = ::pread(file.fd(), buffer.data() + got, size_t(wanted - got), off_t(firstByte + at * recordLength + got));
                if (n < 0 && errno == EINTR) {
                    continue;
                }
                if (n <= 0) {
                    return false;
                }
                got += n;
            }
            runs.push_back(read(at, QByteArrayView(buffer.constData(), wanted)));
            if (runs.back().marked) {
                break;
            }
            at = until;
        }
        return true;
    };
    std::vector<std::vector<DbaseTable::FlagRun>> shares(static_cast<size_t>(threads));
    std::vector<std::thread> others;
    std::atomic<bool> failed{false};
    for (int t = 1; t < threads; ++t) {
        const qint64 first = std::min(records, t * share);
        const qint64 last = std::min(records, first + share);
        std::vector<DbaseTable::FlagRun> &runs = shares[size_t(t)];
        try {
            others.emplace_back([&readShare, &failed, &runs, first, last] {
                if (!readShare(first, last, runs)) {
                    failed = true;
                }
            });
        } catch (const std::system_error &) {
            // no thread to be had: this one reads the share
            if (!readShare(first, last, runs)) {
                failed = true;
            }
        }
    }
    if (!readShare(0, std::min(records, share), shares[0])) {
        failed = true;
    }
    for (std::thread &other : others) {
        other.join();
    }
    if (failed) {
        throw RuntimeError::dataEngine(ErrorNumber::UnrecognizedDatabaseFormat, path);
    }
    std::vector<DbaseTable::FlagRun> runs;
    for (auto &part : shares) {
        for (auto &run : part) {
            runs.push_back(std::move(run));
        }
    }
    return runs;
}

bool folderExists(const QString &path)
{
    try {
        FileOps::readFolder(path);
        return true;
    } catch (const RuntimeError &) {
        return false;
    }
}

// The names of the regular files of a folder; 3044 when it is no folder we can read.
QStringList fileNames(const QString &folder)
{
    QStringList names;
    try {
        for (const FileOps::FolderEntry &entry : FileOps::readFolder(folder)) {
            if (entry.isFile) {
                names.append(entry.name);
            }
        }
    } catch (const RuntimeError &error) {
        if (error.number() == ErrorNumber::PermissionDenied) {
            throw RuntimeError::dataEngine(ErrorNumber::OpenedExclusively, folder);
        }
        throw RuntimeError::dataEngine(ErrorNumber::InvalidPath, folder);
    }
    return names;
}

QString joined(const QString &folder, const QString &name)
{
    return folder.endsWith(QLatin1Char('/')) ? folder + name : folder + QLatin1Char('/') + name;
}

// A folder of dBASE tables, as the folder held them when the database was opened.
class DbaseFolder : public TableDatabase
{
public:
    explicit DbaseFolder(const QString &folder) : m_folder(folder), m_files(fileNames(folder)), m_tables(DbaseTable::tableNames(m_files)) { }

    QStringList tableNames() const override { return m_tables; }

    std::unique_ptr<TableReader> openTable(const QString &name) override
    {
        const QString fileName = tableFile(name);
        if (fileName.isEmpty()) {
            throw RuntimeError::dataEngine(ErrorNumber::CantFindTable, name);
        }
        const QString path = joined(m_folder, fileName);
        // gone since the folder was read: as the engine says of a table it lists but cannot find
        const auto file = openInput(path, RuntimeError::dataEngine(ErrorNumber::CantFindTable, name));
        auto table = std::make_shared<const MappedFile>(*file);
        std::shared_ptr<const MappedFile> memo;
        DbaseTable::MemoKind memoKind = DbaseTable::MemoKind::None;
        table->access([&](QByteArrayView bytes) {
            if (DbaseTable::wantsMemo(bytes)) {
                const QString memoName = DbaseTable::memoFileName(bytes, fileName, m_files);
                if (!memoName.isEmpty()) {
                    // a memo file that cannot be read leaves the memo cells empty, as a missing one does
                    memo = std::make_shared<const MappedFile>(joined(m_folder, memoName));
                    memoKind = DbaseTable::memoKindOf(memoName);
                }
            }
        });
        auto reader = std::make_unique<MappedTable>(table, memo, path);
        reader->open([&] {
            const auto flagReader = [&file, &path](qint64 records, qint64 firstByte, qint64 recordLength, const DbaseTable::ReadFlags &read) {
                return readFlagsAtOnce(*file, path, records, firstByte, recordLength, read);
            };
            return DbaseTable::open(table->bytes(), path, memo ? memo->bytes() : QByteArrayView(), memo ? memoKind : DbaseTable::MemoKind::None, flagReader);
        });
        return reader;
    }

private:
    // the table's file: the exact name first, else the first whose name matches without case
    QString tableFile(const QString &name) const
    {
        QString caseless;
        for (const QString &file : m_files) {
            if (file.size() != name.size() + 4 || !file.endsWith(QLatin1String(".dbf"), Qt::CaseInsensitive)) {
                continue;
            }
            const QStringView stem = QStringView(file).left(name.size());
            if (stem == name) {
                return file;
            }
            if (caseless.isEmpty() && stem.compare(name, Qt::CaseInsensitive) == 0) {
                caseless = file;
            }
        }
        return caseless;
    }

    QString m_folder;
    QStringList m_files;
    QStringList m_tables;
};

// An Excel workbook: its worksheets in the order the workbook holds them.
class ExcelWorkbook : public TableDatabase
{
public:
    explicit ExcelWorkbook(const QString &path) : m_path(path)
    {
        RuntimeError notFound = RuntimeError::dataEngine(ErrorNumber::CantFindFile, path);
        const qsizetype slash = path.lastIndexOf(QLatin1Char('/'));
        if (slash > 0 && !folderExists(path.left(slash))) {
            notFound = RuntimeError::dataEngine(ErrorNumber::InvalidPath, path);
        }
        m_file = mapFile(path, notFound);
        if (!m_file->access([&](QByteArrayView bytes) { m_book = std::make_unique<BiffWorkbook>(bytes, path); })) {
            throw RuntimeError::dataEngine(ErrorNumber::UnrecognizedDatabaseFormat, path);
        }
    }

    QStringList tableNames() const override { return m_book->tableNames(); }

    std::unique_ptr<TableReader> openTable(const QString &name) override
    {
        auto reader = std::make_unique<MappedTable>(m_file, nullptr, m_path);
        reader->open([&] { return m_book->openTable(name); });
        return reader;
    }

private:
    QString m_path;
    std::shared_ptr<const MappedFile> m_file;
    std::unique_ptr<BiffWorkbook> m_book;
};

bool isOneOf(const QString &driver, std::initializer_list<const char *> names)
{
    return std::any_of(names.begin(), names.end(), [&](const char *name) { return driver.compare(QLatin1String(name), Qt::CaseInsensitive) == 0; });
}

} // namespace

namespace TableDrivers {
std::unique_ptr<TableDatabase> openDatabase(const QString &connect, const QString &databaseName, bool, bool)
{
    // Exclusive and ReadOnly change nothing: every driver opens its files shared and read-only.
    const QString driver = connect.section(QLatin1Char(';'), 0, 0);
    if (driver.isEmpty()) {
        return TableWorker::openAccess(databaseName);
    }
    if (isOneOf(driver, {"dBASE III", "dBASE IV", "dBASE 5.0"})) {
        return std::make_unique<DbaseFolder>(databaseName);
    }
    if (isOneOf(driver, {"Excel 3.0", "Excel 4.0", "Excel 5.0", "Excel 7.0", "Excel 8.0"})) {
        return std::make_unique<ExcelWorkbook>(databaseName);
    }
    if (isOneOf(driver, {"Paradox 3.x", "Paradox 4.x", "Paradox 5.x"})) {
        return TableWorker::openParadox(databaseName);
    }
    // Btrieve among them: its files are not described well enough to read them
    throw RuntimeError::dataEngine(ErrorNumber::NoInstallableIsam);
}
} // namespace TableDrivers
