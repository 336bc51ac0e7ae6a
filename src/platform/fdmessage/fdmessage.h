#pragma once

// The messages of a SOCK_SEQPACKET conversation with a worker program, each carrying file
// descriptors in SCM_RIGHTS, and the start of such a worker on a socket pair. POSIX calls only
// and no Qt, so that the confined workers link it as well as the program.

#include <cstddef>
#include <span>

#include <sys/types.h>

namespace FdMessage {
// The most descriptors one message carries, either way.
constexpr size_t MaxFds = 4;

// Sends head and tail (either may be empty) as one message with the descriptors, retrying when
// interrupted and never raising SIGPIPE. False with errno set when it was not sent; EINVAL for
// more than MaxFds descriptors.
bool send(int socket, const void *head, size_t headSize, const void *tail, size_t tailSize, std::span<const int> fds = {});

// One message received: its bytes in the caller's buffer, and the descriptors that came with it,
// close-on-exec. The descriptors the caller does not take are closed with it.
class Received
{
public:
    Received() = default;
    Received(const Received &) = delete;
    Received &operator=(const Received &) = delete;
    ~Received();

    // The bytes received; 0 when the other end has closed, -1 with errno on failure.
    ssize_t size() const { return m_size; }
    // The message or its descriptors did not fit (MSG_TRUNC, MSG_CTRUNC): not to be trusted.
    bool truncated() const { return m_truncated; }
    size_t fdCount() const { return m_fdCount; }
    // The descriptor at index, the caller's to close from now on.
    int take(size_t index);

private:
    friend void receive(int socket, void *buffer, size_t size, size_t maxFds, int flags, Received &into);
    void closeAll();

    ssize_t m_size = 0;
    bool m_truncated = false;
    int m_fds[MaxFds + 1] = {};
    size_t m_fdCount = 0;
};

// Receives one message into the buffer with room for maxFds descriptors (at most MaxFds; the
// room is a whole number of words, so for an odd count one more may come), retrying when
// interrupted. flags are added to MSG_CMSG_CLOEXEC (MSG_DONTWAIT, say). Whatever
// into held before is closed first.
void receive(int socket, void *buffer, size_t size, size_t maxFds, int flags, Received &into);

// Waits up to timeoutMs for the socket to have a message (or its other end to have closed),
// retrying when interrupted. False when the time ran out or the socket cannot be polled.
bool waitReadable(int socket, int timeoutMs);

// A worker program started with one end of a new socket pair as its descriptor childFd, /dev/null
// as its input and output, its error output the caller's, no signal blocked and all at their
// defaults, in a process group of its own.
struct Spawned
{
    pid_t pid = -1;
    int socket = -1; // the caller's end, close-on-exec
    // 0 when started; otherwise the errno of the socket pair (socketFailed) or of the start
    int error = 0;
    bool socketFailed = false;
};

// arguments follow the program's own path, which is its first argument.
Spawned spawnOnSocketPair(const char *program, std::span<const char *const> arguments, int childFd);
} // namespace FdMessage
