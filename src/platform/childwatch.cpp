#include "childwatch.h"

#include "filename.h"
#include "fileops.h"
#include "formats/runtimeerror.h"
#include "platform/spawnsignals.h"

#include <QSocketNotifier>
#include <QTimer>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <spawn.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

extern char **environ;

namespace {
// How much of a child's standard error is kept: enough for the lines an opener prints.
constexpr qsizetype KeptErrorBytes = 4096;

int openPidFd(pid_t pid)
{
#ifdef SYS_pidfd_open
    return int(syscall(SYS_pidfd_open, pid, 0));
#else
    Q_UNUSED(pid);
    errno = ENOSYS;
    return -1;
#endif
}

// The interpreter a script names on its first line ("#!/bin/sh -e" names /bin/sh); empty for a
// file that is no script.
QByteArray scriptInterpreter(const QByteArray &program)
{
    const FileOps::InputFile file(FileName::decode(program), std::nothrow);
    if (!file.isOpen()) {
        return {};
    }
    char head[256];
    const ssize_t got = read(file.fd(), head, sizeof head);
    if (got < 3 || head[0] != '#' || head[1] != '!') {
        return {};
    }
    QByteArray line(head + 2, qsizetype(got) - 2);
    const qsizetype end = line.indexOf('\n');
    line = (end < 0 ? line : line.left(end)).trimmed();
    const auto blank = std::find_if(line.cbegin(), line.cend(), [](char c) { return c == ' ' || c == '\t'; });
    return line.left(blank - line.cbegin());
}

bool onDriveWithoutPrograms(const QByteArray &path)
{
    struct statvfs drive = {};
    return statvfs(path.constData(), &drive) == 0 && (drive.f_flag & ST_NOEXEC) != 0;
}

bool exists(const QByteArray &path)
{
    struct stat status = {};
    return stat(path.constData(), &status) == 0;
}
} // namespace

QString ChildWatch::startFailureReason(int error, const QByteArray &program)
{
    const QByteArray interpreter = scriptInterpreter(program);
    const QString interpreterName = FileName::display(FileName::decode(interpreter));
    switch (error) {
    case ENOENT:
        if (!exists(program)) {
            return QStringLiteral("the file is not there");
        }
        if (!interpreter.isEmpty()) {
            return QStringLiteral("the program that runs it (%1) is not installed").arg(interpreterName);
        }
        // a program for another machine or word size whose loader this system lacks
        return QStringLiteral("the system loader it needs is not installed");
    case EACCES:
        if (onDriveWithoutPrograms(program)) {
            return QStringLiteral("the drive it lies on does not allow programs to run");
        }
        if (!interpreter.isEmpty() && access(program.constData(), X_OK) == 0) {
            return QStringLiteral("the program that runs it (%1) may not be run").arg(interpreterName);
        }
        return QStringLiteral("the file is not marked as executable");
    case ENOEXEC:
        return QStringLiteral("the file is not a program this system can run");
    case ETXTBSY:
        return QStringLiteral("the file is being written by another program");
    case ENOMEM:
    case EAGAIN:
        return QStringLiteral("the system has not enough memory or processes left to start it");
    case E2BIG:
        return QStringLiteral("its arguments are too long");
    case ENAMETOOLONG:
        return QStringLiteral("its name is too long");
    case ELOOP:
        return QStringLiteral("its name passes through too many symbolic links");
    case EISDIR:
        return QStringLiteral("the program that runs it is a folder");
    case ELIBBAD:
        return QStringLiteral("the system loader it names is damaged");
    case EPERM:
        return QStringLiteral("the system's security rules do not allow it to run");
    case EIO:
        return QStringLiteral("the file could not be read");
    default:
        return qt_error_string(error);
    }
}

ChildWatch *ChildWatch::start(const QByteArray &program, const QList<QByteArray> &arguments, const QByteArray &folder, bool keepErrors)
{
    int errorFd = -1;
    if (keepErrors) {
        // a memory file rather than a pipe: the child never blocks on it, and it can be sealed
        // shut once it is read
        errorFd = memfd_create("child-errors", MFD_CLOEXEC | MFD_ALLOW_SEALING);
        if (errorFd < 0) {
            throw RuntimeError::fromErrno(errno, false);
        }
    }

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    if (keepErrors) {
        posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
        posix_spawn_file_actions_adddup2(&actions, errorFd, 2);
    }
    if (!folder.isEmpty()) {
        posix_spawn_file_actions_addchdir_np(&actions, folder.constData());
    }

    // a clean signal state whatever the calling thread has blocked or ignored, in a session of
    // its own so that it outlives this program and its terminal
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    cleanSignalsForSpawn(attributes);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSID);

    QList<QByteArray> argv = arguments;
    std::vector<char *> pointers;
    pointers.reserve(size_t(argv.size()) + 1);
    for (QByteArray &argument : argv) {
        pointers.push_back(argument.data());
    }
    pointers.push_back(nullptr);

    pid_t pid = -1;
    const int error = posix_spawn(&pid, program.constData(), &actions, &attributes, pointers.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attributes);
    if (error != 0) {
        if (errorFd >= 0) {
            close(errorFd);
        }
        const QString name = FileName::display(FileName::decode(program));
        if (error == ENOENT && !exists(program)) {
            throw RuntimeError::withDetail(ErrorNumber::FileNotFound, name);
        }
        throw RuntimeError::withDetail(ErrorNumber::InvalidProcedureCall, name + QStringLiteral(": ") + startFailureReason(error, program));
    }
    return new ChildWatch(pid, errorFd);
}

ChildWatch::ChildWatch(pid_t pid, int errorFd) : m_pid(pid), m_errorFd(errorFd)
{
    m_pidFd = openPidFd(pid);
    if (m_pidFd >= 0) {
        // the descriptor becomes readable when the child ends
        m_notifier = new QSocketNotifier(m_pidFd, QSocketNotifier::Read, this);
        connect(m_notifier, &QSocketNotifier::activated, this, &ChildWatch::poll);
    } else {
        // a kernel without process descriptors: look now and then
        m_timer = new QTimer(this);
        m_timer->setInterval(100);
        connect(m_timer, &QTimer::timeout, this, &ChildWatch::poll);
        m_timer->start();
    }
}

ChildWatch::~ChildWatch()
{
    dropErrors();
    if (m_pidFd >= 0) {
        close(m_pidFd);
    }
}

void ChildWatch::poll()
{
    int status = 0;
    pid_t done = -1;
    do {
        done = waitpid(m_pid, &status, WNOHANG);
    } while (done < 0 && errno == EINTR);
    if (done == 0) {
        return; // still running
    }
    if (m_notifier) {
        m_notifier->setEnabled(false);
    }
    if (m_timer) {
        m_timer->stop();
    }
    int exitCode = -1;
    if (done == m_pid && WIFEXITED(status)) {
        exitCode = WEXITSTATUS(status);
    }
    const QByteArray errors = takeErrors();
    dropErrors();
    Q_EMIT ended(exitCode, errors);
    deleteLater();
}

QByteArray ChildWatch::takeErrors()
{
    if (m_errorFd < 0) {
        return {};
    }
    QByteArray errors(KeptErrorBytes, Qt::Uninitialized);
    const ssize_t got = pread(m_errorFd, errors.data(), size_t(errors.size()), 0);
    errors.truncate(got > 0 ? qsizetype(got) : 0);
    return errors;
}

void ChildWatch::dropErrors()
{
    if (m_errorFd < 0) {
        return;
    }
    // empty, and sealed so that it can never grow again: whoever still writes to it gets an error
    if (ftruncate(m_errorFd, 0) == 0) {
        fcntl(m_errorFd, F_ADD_SEALS, F_SEAL_GROW | F_SEAL_SHRINK | F_SEAL_WRITE | F_SEAL_SEAL);
    }
    close(m_errorFd);
    m_errorFd = -1;
}
