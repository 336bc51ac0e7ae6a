#include "fileops.h"

#include "filename.h"
#include "formats/runtimeerror.h"

#include <QDir>

#include <cerrno>
#include <dirent.h>
#include <fcntl.h>
#include <memory>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace {
struct DirCloser
{
    void operator()(DIR *dir) const { closedir(dir); }
};

// The name of the last part of path; a trailing "/" names the same folder.
QStringView lastPart(const QString &path)
{
    QStringView view(path);
    while (view.size() > 1 && view.endsWith(QLatin1Char('/'))) {
        view.chop(1);
    }
    const qsizetype slash = view.lastIndexOf(QLatin1Char('/'));
    return slash < 0 ? view : view.mid(slash + 1);
}

// A name starting with "." is hidden, except "." and ".." that stand for other folders.
bool isHiddenName(QStringView name)
{
    return name.startsWith(QLatin1Char('.')) && name != QLatin1String(".") && name != QLatin1String("..");
}

int attributesOf(const struct stat &target, bool isLink, const QString &path)
{
    int result = 0;
    if (S_ISDIR(target.st_mode)) {
        result |= FileOps::Directory;
    } else if (!S_ISREG(target.st_mode)) {
        result |= FileOps::System;
    }
    if ((target.st_mode & 0222) == 0) {
        result |= FileOps::ReadOnly;
    }
    if (isHiddenName(lastPart(path))) {
        result |= FileOps::Hidden;
    }
    if (isLink) {
        result |= FileOps::Link;
    }
    return result;
}
} // namespace

namespace {
// The entry itself and what it points to; 0, or the errno value of the failed look.
int lookAt(int folder, const QByteArray &bytes, struct stat &target, bool &isLink)
{
    struct stat own;
    if (fstatat(folder, bytes.constData(), &own, AT_SYMLINK_NOFOLLOW) != 0) {
        return errno;
    }
    target = own;
    isLink = S_ISLNK(own.st_mode);
    if (isLink && fstatat(folder, bytes.constData(), &target, 0) != 0) {
        return errno;
    }
    return 0;
}

FileOps::Status statusAt(int folder, const QByteArray &bytes, const QString &path)
{
    if (bytes.isEmpty() || bytes.contains('\0')) {
        throw RuntimeError(ErrorNumber::BadFileName);
    }
    struct stat target;
    bool isLink = false;
    if (const int error = lookAt(folder, bytes, target, isLink)) {
        throw RuntimeError::fromErrno(error, false, path);
    }
    FileOps::Status result;
    result.attributes = attributesOf(target, isLink, path);
    result.length = target.st_size;
    result.modifiedMs = qint64(target.st_mtim.tv_sec) * 1000 + target.st_mtim.tv_nsec / 1000000;
    return result;
}
} // namespace

FileOps::Status FileOps::status(const QString &path)
{
    return statusAt(AT_FDCWD, FileName::encode(path), path);
}

FileOps::OpenFolder::OpenFolder(const QString &path) : m_path(path.endsWith(QLatin1Char('/')) ? path : path + QLatin1Char('/'))
{
    const QByteArray bytes = FileName::encode(path);
    if (bytes.isEmpty() || bytes.contains('\0')) {
        throw RuntimeError(ErrorNumber::BadFileName);
    }
    m_fd = open(bytes.constData(), O_PATH | O_DIRECTORY | O_CLOEXEC);
    if (m_fd < 0) {
        throw RuntimeError::fromErrno(errno, true, path);
    }
}

FileOps::OpenFolder::~OpenFolder()
{
    close(m_fd);
}

FileOps::Status FileOps::OpenFolder::status(const QString &name) const
{
    if (name.contains(QLatin1Char('/'))) {
        throw RuntimeError::withDetail(ErrorNumber::BadFileName, name);
    }
    return statusAt(m_fd, FileName::encode(name), m_path + name);
}

int FileOps::attributes(const QString &path)
{
    return status(path).attributes;
}

int FileOps::attributes(const QString &path, std::nothrow_t) noexcept
{
    try {
        const QByteArray bytes = FileName::encode(path);
        if (bytes.isEmpty() || bytes.contains('\0')) {
            return -1;
        }
        struct stat target;
        bool isLink = false;
        return lookAt(AT_FDCWD, bytes, target, isLink) == 0 ? attributesOf(target, isLink, path) : -1;
    } catch (...) {
        return -1; // out of memory for the name
    }
}

qint64 FileOps::length(const QString &path)
{
    return status(path).length;
}

QDateTime FileOps::modified(const QString &path)
{
    return QDateTime::fromMSecsSinceEpoch(status(path).modifiedMs);
}

std::vector<FileOps::FolderEntry> FileOps::readFolder(const QString &path)
{
    const QByteArray bytes = FileName::encode(path);
    if (bytes.isEmpty() || bytes.contains('\0')) {
        throw RuntimeError(ErrorNumber::BadFileName);
    }
    const int fd = open(bytes.constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) {
        throw RuntimeError::fromErrno(errno, true, path);
    }
    std::unique_ptr<DIR, DirCloser> dir(fdopendir(fd));
    if (!dir) {
        const int error = errno;
        close(fd);
        throw RuntimeError::fromErrno(error, true, path);
    }
    std::vector<FolderEntry> entries;
    for (;;) {
        errno = 0;
        const dirent *entry = readdir(dir.get());
        if (!entry) {
            if (errno != 0) {
                throw RuntimeError::fromErrno(errno, true, path);
            }
            break;
        }
        const char *name = entry->d_name;
        if (name[0] == '.' && (name[1] == '\0' || (name[1] == '.' && name[2] == '\0'))) {
            continue;
        }
        FolderEntry item;
        unsigned char type = entry->d_type;
        if (type == DT_LNK || type == DT_UNKNOWN) {
            struct stat target;
            if (fstatat(fd, name, &target, 0) == 0) {
                type = S_ISDIR(target.st_mode) ? DT_DIR : (S_ISREG(target.st_mode) ? DT_REG : DT_UNKNOWN);
            } else {
                type = DT_UNKNOWN;
            }
        }
        item.isFolder = type == DT_DIR;
        item.isFile = type == DT_REG;
        item.hidden = name[0] == '.';
        item.name = FileName::decode(name, qsizetype(strlen(name)));
        entries.push_back(std::move(item));
    }
    return entries;
}

QString FileOps::workingFolder()
{
    std::unique_ptr<char, decltype(&free)> cwd(getcwd(nullptr, 0), &free);
    if (!cwd) {
        throw RuntimeError::fromErrno(errno, true);
    }
    // the shell's name of the folder keeps the links the user went through
    const char *pwd = getenv("PWD");
    struct stat a;
    struct stat b;
    if (pwd && pwd[0] == '/' && stat(pwd, &a) == 0 && stat(cwd.get(), &b) == 0 && a.st_dev == b.st_dev && a.st_ino == b.st_ino) {
        const QString shellName = FileName::decode(pwd, qsizetype(strlen(pwd)));
        if (QDir::cleanPath(shellName) == shellName && !shellName.startsWith(QStringLiteral("//"))) {
            return shellName;
        }
    }
    return FileName::decode(cwd.get(), qsizetype(strlen(cwd.get())));
}

void FileOps::setWorkingFolder(const QString &path)
{
    const QByteArray bytes = FileName::encode(path);
    if (bytes.isEmpty() || bytes.contains('\0')) {
        throw RuntimeError(ErrorNumber::BadFileName);
    }
    if (chdir(bytes.constData()) != 0) {
        throw RuntimeError::fromErrno(errno, true, path);
    }
}

QString FileOps::absolutePath(const QString &path, const QString &base)
{
    QString joined = path.startsWith(QLatin1Char('/')) ? path : base + QLatin1Char('/') + path;
    // cleanPath keeps a leading "//"; a folder text here has one root
    while (joined.startsWith(QStringLiteral("//"))) {
        joined.remove(0, 1);
    }
    QString cleaned = QDir::cleanPath(joined);
    // above the root is the root
    while (cleaned == QStringLiteral("/..") || cleaned.startsWith(QStringLiteral("/../"))) {
        cleaned.remove(0, 3);
    }
    if (cleaned.isEmpty()) {
        cleaned = QStringLiteral("/");
    }
    return cleaned;
}

namespace {
bool isPlainName(const QString &name)
{
    return !name.isEmpty() && name != QLatin1String(".") && name != QLatin1String("..") && !name.contains(QLatin1Char('/')) && !name.contains(QChar(0));
}

bool sameEntry(int folder, const QByteArray &a, const QByteArray &b)
{
    struct stat first;
    struct stat second;
    return fstatat(folder, a.constData(), &first, AT_SYMLINK_NOFOLLOW) == 0 && fstatat(folder, b.constData(), &second, AT_SYMLINK_NOFOLLOW) == 0
        && first.st_dev == second.st_dev && first.st_ino == second.st_ino;
}
} // namespace

void FileOps::renameEntry(const QString &folder, const QString &oldName, const QString &newName)
{
    if (!isPlainName(oldName) || !isPlainName(newName)) {
        throw RuntimeError::withDetail(ErrorNumber::BadFileName, newName);
    }
    const QByteArray folderBytes = FileName::encode(folder.isEmpty() ? QStringLiteral(".") : folder);
    const QByteArray from = FileName::encode(oldName);
    const QByteArray to = FileName::encode(newName);
    const int dir = open(folderBytes.constData(), O_PATH | O_DIRECTORY | O_CLOEXEC);
    if (dir < 0) {
        throw RuntimeError::fromErrno(errno, true, folder);
    }
    const auto fail = [&](int error) {
        close(dir);
        throw RuntimeError::fromErrno(error, false, newName);
    };
    if (renameat2(dir, from.constData(), dir, to.constData(), RENAME_NOREPLACE) == 0) {
        close(dir);
        return;
    }
    const int error = errno;
    if (error == EEXIST && from != to && oldName.compare(newName, Qt::CaseInsensitive) == 0 && sameEntry(dir, from, to)) {
        // a file system that ignores case finds the old entry under the new name: only the
        // spelling changes, nothing can be replaced
        if (renameat(dir, from.constData(), dir, to.constData()) != 0) {
            fail(errno);
        }
        close(dir);
        return;
    }
    if (error == EINVAL) {
        // the file system cannot rename without replacing: a file gets a second name, which
        // fails when the name is taken, and loses its first one
        struct stat own;
        if (fstatat(dir, from.constData(), &own, AT_SYMLINK_NOFOLLOW) != 0) {
            fail(errno);
        }
        if (!S_ISREG(own.st_mode)) {
            fail(EBUSY);
        }
        if (linkat(dir, from.constData(), dir, to.constData(), 0) != 0) {
            fail(errno == EEXIST ? EEXIST : EBUSY);
        }
        if (unlinkat(dir, from.constData(), 0) != 0) {
            const int unlinkError = errno;
            unlinkat(dir, to.constData(), 0);
            fail(unlinkError);
        }
        close(dir);
        return;
    }
    fail(error);
}

FileOps::InputFile::InputFile(const QString &path) : m_path(path)
{
    const QByteArray name = FileName::encode(path);
    if (name.isEmpty() || name.contains('\0')) {
        throw RuntimeError(ErrorNumber::BadFileName);
    }
    if (openFile() != 0) {
        throw RuntimeError::fromErrno(m_error, false, path);
    }
}

FileOps::InputFile::InputFile(const QString &path, std::nothrow_t) : m_path(path)
{
    openFile();
}

int FileOps::InputFile::openFile()
{
    const QByteArray name = FileName::encode(m_path);
    if (name.isEmpty() || name.contains('\0')) {
        m_error = ENOENT;
        return m_error;
    }
    // O_NONBLOCK: a pipe or a device never holds the open; O_NOCTTY: a terminal never becomes ours
    m_fd = open(name.constData(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
    if (m_fd < 0) {
        m_error = errno;
        return m_error;
    }
    if (fstat(m_fd, &m_info) != 0) {
        m_error = errno;
        close(m_fd);
        m_fd = -1;
        return m_error;
    }
    return 0;
}

FileOps::InputFile::~InputFile()
{
    if (m_fd >= 0) {
        close(m_fd);
    }
}

qint64 FileOps::InputFile::regularFileSize() const
{
    if (!isRegular()) {
        throw RuntimeError::withDetail(ErrorNumber::PathFileAccessError, m_path);
    }
    return m_info.st_size;
}

namespace {
struct LinuxDirent64
{
    quint64 d_ino;
    qint64 d_off;
    unsigned short d_reclen;
    unsigned char d_type;
    char d_name[1];
};

// one slice: about a thousand entries of common names
constexpr size_t FolderSliceBytes = 32 * 1024;
} // namespace

FileOps::FolderReader::FolderReader(const QString &path)
{
    const QByteArray bytes = FileName::encode(path);
    if (bytes.isEmpty() || bytes.contains('\0')) {
        throw RuntimeError(ErrorNumber::BadFileName);
    }
    m_fd = open(bytes.constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (m_fd < 0) {
        throw RuntimeError::fromErrno(errno, true, path);
    }
    m_buffer.reset(new char[FolderSliceBytes]);
}

FileOps::FolderReader::~FolderReader()
{
    close(m_fd);
}

bool FileOps::FolderReader::next(Entry &entry)
{
    for (;;) {
        while (m_offset < m_filled) {
            const auto *dirent = reinterpret_cast<const LinuxDirent64 *>(m_buffer.get() + m_offset);
            m_offset += dirent->d_reclen;
            const char *name = dirent->d_name;
            if (name[0] == '.' && (name[1] == '\0' || (name[1] == '.' && name[2] == '\0'))) {
                continue;
            }
            entry.name = name;
            entry.type = dirent->d_type;
            return true;
        }
        if (m_ended) {
            return false;
        }
        const long n = syscall(SYS_getdents64, m_fd, m_buffer.get(), FolderSliceBytes);
        if (n <= 0) {
            // the end, or a folder that went away or fails while it is read
            m_ended = true;
            return false;
        }
        m_filled = n;
        m_offset = 0;
    }
}

int FileOps::FolderReader::attributes(const char *name) const
{
    // the name alone names the entry in messages and decides whether it is hidden
    const QByteArray bytes(name);
    return statusAt(m_fd, bytes, FileName::decode(bytes)).attributes;
}
