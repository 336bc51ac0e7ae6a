#include "atomicfile.h"

#include "filename.h"
#include "formats/runtimeerror.h"

#include <QRandomGenerator>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <climits>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

std::atomic<AtomicFileTesting::Step> s_failure{AtomicFileTesting::Step::None};

// True (with errno set) when the tests asked for this step to fail.
bool injectedFailure(AtomicFileTesting::Step step)
{
    if (s_failure.load(std::memory_order_relaxed) != step) {
        return false;
    }
    errno = EIO;
    return true;
}

[[noreturn]] void fail(int error, bool onFolder, const QByteArray &path)
{
    throw RuntimeError::fromErrno(error, onFolder, FileName::decode(path));
}

// Hops allowed through symbolic links, as the kernel allows (MAXSYMLINKS).
constexpr int MaxLinkHops = 40;

QByteArray folderOf(const QByteArray &path)
{
    const qsizetype slash = path.lastIndexOf('/');
    if (slash < 0) {
        return QByteArrayLiteral(".");
    }
    if (slash == 0) {
        return QByteArrayLiteral("/");
    }
    return path.left(slash);
}

QByteArray nameOf(const QByteArray &path)
{
    return path.mid(path.lastIndexOf('/') + 1);
}

// Follows symbolic links at the end of path to the file they finally name, which need not exist.
QByteArray resolveLinks(QByteArray path)
{
    for (int hop = 0; hop <= MaxLinkHops; ++hop) {
        struct stat status;
        if (::lstat(path.constData(), &status) != 0) {
            if (errno == ENOENT) {
                return path; // a new file, or a dangling link's target
            }
            fail(errno, false, path);
        }
        if (!S_ISLNK(status.st_mode)) {
            return path;
        }
        QByteArray target(std::max<qsizetype>(status.st_size, 0) + 1, Qt::Uninitialized);
        ssize_t length = 0;
        // The link may be replaced by a longer one while we look: grow until it fits.
        while ((length = ::readlink(path.constData(), target.data(), size_t(target.size()))) >= target.size()) {
            if (target.size() > PATH_MAX) {
                fail(ENAMETOOLONG, false, path);
            }
            target.resize(target.size() * 2);
        }
        if (length < 0) {
            fail(errno, false, path);
        }
        target.truncate(length);
        path = target.startsWith('/') ? target : folderOf(path) + '/' + target;
    }
    fail(ELOOP, false, path);
}

QByteArray temporaryName(const QByteArray &folder, const QByteArray &name)
{
    static const char letters[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
    QByteArray result = folder + "/." + name.left(200) + ".tmp-";
    for (int i = 0; i < 8; ++i) {
        result.append(letters[QRandomGenerator::global()->bounded(int(sizeof(letters) - 1))]);
    }
    return result;
}

// The temporary file until it has been renamed: closes and removes it when given up.
struct TemporaryFile
{
    QByteArray path;
    int descriptor = -1;

    ~TemporaryFile()
    {
        if (descriptor >= 0) {
            ::close(descriptor);
        }
        if (!path.isEmpty()) {
            ::unlink(path.constData());
        }
    }
};

void writeAll(int descriptor, const QByteArray &data, const QByteArray &path)
{
    if (injectedFailure(AtomicFileTesting::Step::Write)) {
        fail(errno, false, path);
    }
    const char *bytes = data.constData();
    qsizetype left = data.size();
    while (left > 0) {
        const ssize_t written = ::write(descriptor, bytes, size_t(std::min<qsizetype>(left, 1 << 30)));
        if (written < 0) {
            if (errno == EINTR) {
                continue;
            }
            fail(errno, false, path);
        }
        if (written == 0) {
            fail(ENOSPC, false, path);
        }
        bytes += written;
        left -= written;
    }
}

int syncRetrying(int descriptor)
{
    int result = 0;
    do {
        result = ::fsync(descriptor);
    } while (result != 0 && errno == EINTR);
    return result;
}

void syncFolder(const QByteArray &folder)
{
    int descriptor = -1;
    do {
        descriptor = ::open(folder.constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    } while (descriptor < 0 && errno == EINTR);
    if (descriptor < 0) {
        return; // a folder we may write but not read: nothing to sync it through
    }
    const int result = injectedFailure(AtomicFileTesting::Step::SyncFolder) ? -1 : syncRetrying(descriptor);
    const int error = errno;
    ::close(descriptor);
    if (result != 0 && error != EINVAL && error != ENOTSUP && error != EROFS) {
        fail(error, true, folder);
    }
}

} // namespace

void writeFileAtomically(const QString &path, const QByteArray &data)
{
    // the bytes of the name as the rest of the program opens it; a NUL would end the name early
    // and replace another file
    const QByteArray encoded = FileName::encode(path);
    if (encoded.contains('\0')) {
        throw RuntimeError(ErrorNumber::BadFileName);
    }
    const QByteArray target = resolveLinks(encoded);
    const QByteArray name = nameOf(target);
    if (name.isEmpty() || name == "." || name == "..") {
        fail(EISDIR, false, target);
    }
    const QByteArray folder = folderOf(target);

    struct stat old;
    bool replacing = false;
    if (::stat(target.constData(), &old) == 0) {
        if (!S_ISREG(old.st_mode)) {
            throw RuntimeError::withDetail(ErrorNumber::PathFileAccessError, FileName::decode(target));
        }
        // The rename would get past a missing write permission; writing into the file would not.
        if (::faccessat(AT_FDCWD, target.constData(), W_OK, AT_EACCESS) != 0) {
            fail(errno, false, target);
        }
        replacing = true;
    } else if (errno != ENOENT) {
        fail(errno, false, target);
    }

    TemporaryFile temporary;
    for (int attempt = 0; temporary.descriptor < 0; ++attempt) {
        const QByteArray candidate = temporaryName(folder, name);
        if (injectedFailure(AtomicFileTesting::Step::Create)) {
            fail(errno, true, folder);
        }
        // A replacement starts private and gets the old mode below; a new file gets the umask.
        const int descriptor = ::open(candidate.constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, replacing ? 0600 : 0666);
        if (descriptor >= 0) {
            temporary.path = candidate;
            temporary.descriptor = descriptor;
        } else if (errno != EEXIST && errno != EINTR) {
            fail(errno, true, folder);
        } else if (attempt >= 100) {
            fail(EEXIST, true, folder);
        }
    }

    if (replacing) {
        if (old.st_uid != ::geteuid() || old.st_gid != ::getegid()) {
            // Only root may give a file away; everyone else keeps the file as their own.
            [[maybe_unused]] const int ignored = ::fchown(temporary.descriptor, old.st_uid, old.st_gid);
        }
        if (::fchmod(temporary.descriptor, old.st_mode & 07777) != 0) {
            fail(errno, false, temporary.path);
        }
    }

    writeAll(temporary.descriptor, data, temporary.path);
    if (injectedFailure(AtomicFileTesting::Step::Sync) || syncRetrying(temporary.descriptor) != 0) {
        fail(errno, false, temporary.path);
    }
    // Linux releases the descriptor even when close() fails, so it is never closed twice.
    const int descriptor = temporary.descriptor;
    temporary.descriptor = -1;
    const int closed = ::close(descriptor);
    if (injectedFailure(AtomicFileTesting::Step::Close) || (closed != 0 && errno != EINTR)) {
        fail(errno, false, temporary.path);
    }
    if (injectedFailure(AtomicFileTesting::Step::Rename) || ::rename(temporary.path.constData(), target.constData()) != 0) {
        fail(errno, false, target);
    }
    temporary.path.clear(); // it is the target now
    syncFolder(folder);
}

namespace AtomicFileTesting {

void setFailure(Step step)
{
    s_failure.store(step, std::memory_order_relaxed);
}

} // namespace AtomicFileTesting
