#include "fdmessage.h"

#include "platform/spawnsignals.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <vector>

#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/socket.h>
#include <unistd.h>

extern char **environ;

namespace FdMessage {
bool send(int socket, const void *head, size_t headSize, const void *tail, size_t tailSize, std::span<const int> fds)
{
    if (fds.size() > MaxFds) {
        errno = EINVAL;
        return false;
    }
    iovec io[2];
    size_t parts = 0;
    for (const iovec part : {iovec{const_cast<void *>(head), headSize}, iovec{const_cast<void *>(tail), tailSize}}) {
        if (part.iov_len > 0) {
            io[parts++] = part;
        }
    }
    msghdr message = {};
    message.msg_iov = io;
    message.msg_iovlen = parts;
    alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int) * MaxFds)] = {};
    if (!fds.empty()) {
        message.msg_control = control;
        message.msg_controllen = CMSG_SPACE(sizeof(int) * fds.size());
        cmsghdr *c = CMSG_FIRSTHDR(&message);
        c->cmsg_level = SOL_SOCKET;
        c->cmsg_type = SCM_RIGHTS;
        c->cmsg_len = CMSG_LEN(sizeof(int) * fds.size());
        std::memcpy(CMSG_DATA(c), fds.data(), sizeof(int) * fds.size());
    }
    for (;;) {
        if (sendmsg(socket, &message, MSG_NOSIGNAL) >= 0) {
            return true;
        }
        if (errno != EINTR) {
            return false;
        }
    }
}

Received::~Received()
{
    closeAll();
}

int Received::take(size_t index)
{
    if (index >= m_fdCount) {
        return -1;
    }
    const int fd = m_fds[index];
    m_fds[index] = -1;
    return fd;
}

void Received::closeAll()
{
    for (size_t i = 0; i < m_fdCount; ++i) {
        if (m_fds[i] >= 0) {
            close(m_fds[i]);
        }
    }
    m_fdCount = 0;
}

void receive(int socket, void *buffer, size_t size, size_t maxFds, int flags, Received &into)
{
    into.closeAll();
    into.m_truncated = false;
    if (maxFds > MaxFds) {
        maxFds = MaxFds;
    }
    alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int) * MaxFds)];
    iovec io = {buffer, size};
    msghdr message = {};
    message.msg_iov = &io;
    message.msg_iovlen = 1;
    // the room asked for, rounded up to a whole word by CMSG_SPACE: for an odd count one more
    // descriptor fits, and is taken like the others
    message.msg_control = maxFds > 0 ? control : nullptr;
    message.msg_controllen = maxFds > 0 ? CMSG_SPACE(sizeof(int) * maxFds) : 0;
    ssize_t n;
    while ((n = recvmsg(socket, &message, MSG_CMSG_CLOEXEC | flags)) < 0 && errno == EINTR) { }
    const int error = errno;
    into.m_size = n;
    if (n < 0) {
        return;
    }
    for (cmsghdr *c = CMSG_FIRSTHDR(&message); c; c = CMSG_NXTHDR(&message, c)) {
        if (c->cmsg_level != SOL_SOCKET || c->cmsg_type != SCM_RIGHTS) {
            continue;
        }
        const size_t count = (c->cmsg_len - CMSG_LEN(0)) / sizeof(int);
        for (size_t i = 0; i < count; ++i) {
            int fd;
            std::memcpy(&fd, CMSG_DATA(c) + i * sizeof(int), sizeof(int));
            if (into.m_fdCount < sizeof into.m_fds / sizeof into.m_fds[0]) {
                into.m_fds[into.m_fdCount++] = fd;
            } else {
                close(fd);
            }
        }
    }
    into.m_truncated = (message.msg_flags & (MSG_TRUNC | MSG_CTRUNC)) != 0;
    errno = error;
}

bool waitReadable(int socket, int timeoutMs)
{
    using Clock = std::chrono::steady_clock;
    const Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
    for (;;) {
        const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now()).count();
        pollfd entry = {socket, POLLIN, 0};
        const int ready = poll(&entry, 1, int(std::max<decltype(left)>(left, 0)));
        if (ready < 0 && errno == EINTR) {
            continue;
        }
        return ready > 0;
    }
}

Spawned spawnOnSocketPair(const char *program, std::span<const char *const> arguments, int childFd)
{
    Spawned spawned;
    int ends[2];
    if (socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, ends) != 0) {
        spawned.error = errno;
        spawned.socketFailed = true;
        return spawned;
    }
    if (ends[1] == childFd) {
        // dup2 onto itself would keep close-on-exec
        const int moved = fcntl(ends[1], F_DUPFD_CLOEXEC, childFd + 1);
        const int error = errno;
        close(ends[1]);
        if (moved < 0) {
            close(ends[0]);
            spawned.error = error;
            spawned.socketFailed = true;
            return spawned;
        }
        ends[1] = moved;
    }

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_adddup2(&actions, ends[1], childFd);

    // a clean signal state whatever the calling thread has blocked or ignored
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    cleanSignalsForSpawn(attributes);
    // a process group of its own, so that ending it ends its children too
    posix_spawnattr_setpgroup(&attributes, 0);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETPGROUP);

    std::vector<char *> argv;
    argv.reserve(arguments.size() + 2);
    argv.push_back(const_cast<char *>(program));
    for (const char *argument : arguments) {
        argv.push_back(const_cast<char *>(argument));
    }
    argv.push_back(nullptr);
    pid_t pid = -1;
    const int error = posix_spawn(&pid, program, &actions, &attributes, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attributes);
    close(ends[1]);
    if (error != 0) {
        close(ends[0]);
        spawned.error = error;
        return spawned;
    }
    spawned.pid = pid;
    spawned.socket = ends[0];
    return spawned;
}
} // namespace FdMessage
