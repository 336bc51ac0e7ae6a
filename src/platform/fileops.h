#pragma once

#include <QDateTime>
#include <QString>

#include <memory>
#include <new>
#include <vector>

#include <sys/stat.h>

// File functions of the runtime: attributes, length, date, and reading a folder.
// Every failure is a RuntimeError.
namespace FileOps {
enum Attribute : int
{
    ReadOnly = 1,
    Hidden = 2,
    System = 4,
    Directory = 16,
    Link = 1024,
};

struct Status
{
    int attributes = 0;
    qint64 length = 0;
    qint64 modifiedMs = 0; // milliseconds since the epoch, UTC
};

// One stat of path (following a link): attributes, length and modification time.
Status status(const QString &path);
int attributes(const QString &path);
// The same without failing: -1 when the path cannot be looked at (missing, no permission, a bad
// name). For callers that test many paths that mostly do not exist.
int attributes(const QString &path, std::nothrow_t) noexcept;

// A folder held open, so that the status of many of its entries is read without walking its path
// each time.
class OpenFolder
{
public:
    explicit OpenFolder(const QString &path);
    ~OpenFolder();
    OpenFolder(const OpenFolder &) = delete;
    OpenFolder &operator=(const OpenFolder &) = delete;

    // The status of the entry name (no "/" in it) of the folder.
    Status status(const QString &name) const;

private:
    QString m_path;
    int m_fd = -1;
};

qint64 length(const QString &path);
QDateTime modified(const QString &path);

struct FolderEntry
{
    QString name;
    bool isFolder = false; // a folder, or a link to one
    bool isFile = false; // a regular file, or a link to one
    bool hidden = false; // the name starts with "."
};

// The entries of a folder except "." and "..", in the order the file system gives them.
// Links are resolved to learn what they point to; a dangling link is neither folder nor file.
std::vector<FolderEntry> readFolder(const QString &path);

// The process's working folder, as the shell names it when $PWD is the same folder.
QString workingFolder();
// Changes the process's working folder (chdir); fails with 76 when it is no folder.
void setWorkingFolder(const QString &path);

// A path made absolute against base and cleaned lexically ("a/../b" is "b"); the root is "/".
QString absolutePath(const QString &path, const QString &base);
} // namespace FileOps

namespace FileOps {
// Gives the entry oldName of folder the name newName, in the same folder. Never replaces an
// existing file or folder, not even one that appears while the call runs, and never copies: a
// taken name fails with 58. An empty name, ".", "..", or a name holding "/" or NUL fails with 52.
// A name that differs from the old one only in case renames also where the file system ignores
// case.
void renameEntry(const QString &folder, const QString &oldName, const QString &newName);
} // namespace FileOps

namespace FileOps {
// A file of the user's, open for reading: opening never waits on a pipe or a device and never
// makes it the controlling terminal. Fails with 52 for an empty name or one with NUL, else as
// the system says (53, 70, ...).
// The file is looked at once when it is opened: info() is that status, so that a reader that
// sniffs, measures and maps the file asks the system about it only once.
class InputFile
{
public:
    explicit InputFile(const QString &path);
    // Never fails: when the file cannot be opened, isOpen() is false and error() says why (an
    // errno value; ENOENT for an empty name or one with NUL, as the system says of an empty name).
    InputFile(const QString &path, std::nothrow_t);
    ~InputFile();
    InputFile(const InputFile &) = delete;
    InputFile &operator=(const InputFile &) = delete;

    bool isOpen() const { return m_fd >= 0; }
    int error() const { return m_error; }
    int fd() const { return m_fd; }
    const QString &path() const { return m_path; }
    // The status of the open file, as it was when it was opened.
    const struct stat &info() const { return m_info; }
    bool isRegular() const { return S_ISREG(m_info.st_mode); }
    // The length of the file; fails with 75 when it is no regular file (a folder, a device).
    qint64 regularFileSize() const;

private:
    // 0, or the errno value that kept the file from opening
    int openFile();

    QString m_path;
    int m_fd = -1;
    int m_error = 0;
    struct stat m_info = {};
};
} // namespace FileOps

namespace FileOps {
// A folder read a slice of entries at a time, so that a caller walking a huge folder can turn the
// event loop between slices instead of holding it for the whole folder. The entries come in the
// order the file system gives them, "." and ".." left out.
class FolderReader
{
public:
    // Opens the folder; fails as the system says (76, 70, ...).
    explicit FolderReader(const QString &path);
    ~FolderReader();
    FolderReader(const FolderReader &) = delete;
    FolderReader &operator=(const FolderReader &) = delete;

    struct Entry
    {
        const char *name = nullptr; // valid until the next call of next()
        unsigned char type = 0; // the entry's own type (DT_DIR, DT_LNK, ...; DT_UNKNOWN when not told)
    };
    // The next entry; false at the end. A folder that cannot be read further (it vanished, an I/O
    // error) ends there.
    bool next(Entry &entry);
    // Whether the entries read so far have used up the last slice (the next call of next() reads
    // from the file system again).
    bool sliceDone() const { return m_offset >= m_filled; }
    // The attributes of the entry name, as attributes() gives them for the folder's path + name.
    int attributes(const char *name) const;

private:
    int m_fd = -1;
    std::unique_ptr<char[]> m_buffer;
    long m_filled = 0;
    long m_offset = 0;
    bool m_ended = false;
};
} // namespace FileOps
