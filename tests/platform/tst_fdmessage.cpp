// The messages with descriptors between the program and its workers: a worker (or a program)
// that sends more descriptors than were asked for must not leave them open in the receiver, and
// a worker started on its socket pair finds its end where it expects it, whatever number the
// pair's own end happened to get.
#include "platform/fdmessage/fdmessage.h"

#include <QTest>

#include <cerrno>
#include <vector>

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {
// The descriptors open in this process now.
int openDescriptors()
{
    DIR *folder = opendir("/proc/self/fd");
    if (!folder) {
        return -1;
    }
    int count = 0;
    while (readdir(folder)) {
        ++count;
    }
    closedir(folder);
    return count;
}

struct SocketPair
{
    int ends[2] = {-1, -1};
    SocketPair() { socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, ends); }
    SocketPair(const SocketPair &) = delete;
    SocketPair &operator=(const SocketPair &) = delete;
    ~SocketPair()
    {
        for (const int fd : ends) {
            if (fd >= 0) {
                close(fd);
            }
        }
    }
};
} // namespace

class TestFdMessage : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void descriptors_data()
    {
        QTest::addColumn<int>("sent");
        QTest::addColumn<int>("room");
        QTest::addColumn<int>("received");
        QTest::addColumn<bool>("truncated");
        QTest::newRow("none") << 0 << 4 << 0 << false;
        QTest::newRow("one for one") << 1 << 1 << 1 << false;
        // the room is rounded up to a whole word: the second fits beside the first
        QTest::newRow("two into room for one") << 2 << 1 << 2 << false;
        QTest::newRow("three into room for two") << 3 << 2 << 2 << true;
        QTest::newRow("four for four") << 4 << 4 << 4 << false;
        QTest::newRow("three, no room") << 3 << 0 << 0 << true;
    }

    // Whatever arrives and is not taken is closed with the message; what is taken is the
    // caller's, close-on-exec.
    void descriptors()
    {
        QFETCH(int, sent);
        QFETCH(int, room);
        QFETCH(int, received);
        QFETCH(bool, truncated);
        SocketPair pair;
        QVERIFY(pair.ends[1] >= 0);
        const int before = openDescriptors();
        std::vector<int> fds;
        for (int i = 0; i < sent; ++i) {
            fds.push_back(open("/dev/null", O_RDONLY | O_CLOEXEC));
            QVERIFY(fds.back() >= 0);
        }
        const char header[] = "head";
        QVERIFY(FdMessage::send(pair.ends[0], header, sizeof header, nullptr, 0, fds));
        for (const int fd : fds) {
            close(fd); // the ones in flight are the only copies now
        }
        QCOMPARE(openDescriptors(), before);

        int taken = -1;
        {
            char buffer[64];
            FdMessage::Received message;
            FdMessage::receive(pair.ends[1], buffer, sizeof buffer, size_t(room), MSG_DONTWAIT, message);
            QCOMPARE(message.size(), ssize_t(sizeof header));
            QCOMPARE(message.truncated(), truncated);
            QCOMPARE(message.fdCount(), size_t(received));
            QCOMPARE(openDescriptors(), before + received);
            if (received > 0) {
                taken = message.take(0);
                QVERIFY(taken >= 0);
                QVERIFY(fcntl(taken, F_GETFD) & FD_CLOEXEC);
            }
        }
        QCOMPARE(openDescriptors(), before + (taken >= 0 ? 1 : 0));
        if (taken >= 0) {
            QCOMPARE(close(taken), 0);
        }
    }

    void bytes()
    {
        SocketPair pair;
        QVERIFY(pair.ends[1] >= 0);
        // head and tail arrive as one message
        QVERIFY(FdMessage::send(pair.ends[0], "head", 4, "tail", 4));
        char buffer[16] = {};
        FdMessage::Received message;
        FdMessage::receive(pair.ends[1], buffer, sizeof buffer, 1, MSG_DONTWAIT, message);
        QCOMPARE(message.size(), ssize_t(8));
        QVERIFY(!message.truncated());
        QCOMPARE(QByteArray(buffer, 8), QByteArray("headtail"));
        // a message longer than the buffer is cut, and says so
        QVERIFY(FdMessage::send(pair.ends[0], "0123456789abcdefXYZ", 19, nullptr, 0));
        FdMessage::receive(pair.ends[1], buffer, sizeof buffer, 1, MSG_DONTWAIT, message);
        QCOMPARE(message.size(), ssize_t(sizeof buffer));
        QVERIFY(message.truncated());
        // nothing waiting, and then the other end gone
        FdMessage::receive(pair.ends[1], buffer, sizeof buffer, 1, MSG_DONTWAIT, message);
        QCOMPARE(message.size(), ssize_t(-1));
        QCOMPARE(errno, EAGAIN);
        close(pair.ends[0]);
        pair.ends[0] = -1;
        FdMessage::receive(pair.ends[1], buffer, sizeof buffer, 1, MSG_DONTWAIT, message);
        QCOMPARE(message.size(), ssize_t(0));
    }

    void spawn_data()
    {
        QTest::addColumn<bool>("pairLandsOnIt");
        QTest::newRow("a number of its own") << false;
        // the socket pair's own end gets the very number the worker expects
        QTest::newRow("the pair's number") << true;
    }

    // The worker finds its end at the number asked for, /dev/null as input and output, no signal
    // blocked or ignored that the starting thread had, and a process group of its own.
    void spawn()
    {
        QFETCH(bool, pairLandsOnIt);
        int childFd = 7; // the shell redirects single digits only
        if (pairLandsOnIt) {
            // the two lowest free numbers are the ones the next socket pair gets
            const int first = open("/dev/null", O_RDONLY | O_CLOEXEC);
            const int second = open("/dev/null", O_RDONLY | O_CLOEXEC);
            QVERIFY(first >= 0 && second >= 0);
            close(first);
            close(second);
            childFd = second;
        }
        const QByteArray script = "printf '%s|%s|%s|%s|%s|%s' \"$$\" \"$(cut -d' ' -f5 /proc/$$/stat)\" \"$(readlink /proc/$$/fd/0)\" "
                                  "\"$(readlink /proc/$$/fd/1)\" \"$(sed -n 's/^SigBlk:[[:space:]]*//p' /proc/$$/status)\" "
                                  "\"$(sed -n 's/^SigIgn:[[:space:]]*//p' /proc/$$/status)\" >&"
            + QByteArray::number(childFd);
        const char *const arguments[] = {"-c", script.constData()};

        sigset_t blocked;
        sigemptyset(&blocked);
        sigaddset(&blocked, SIGUSR1);
        sigset_t previous;
        pthread_sigmask(SIG_BLOCK, &blocked, &previous);
        struct sigaction ignore = {};
        ignore.sa_handler = SIG_IGN;
        struct sigaction previousAction = {};
        sigaction(SIGUSR2, &ignore, &previousAction);
        const FdMessage::Spawned spawned = FdMessage::spawnOnSocketPair("/bin/sh", arguments, childFd);
        sigaction(SIGUSR2, &previousAction, nullptr);
        pthread_sigmask(SIG_SETMASK, &previous, nullptr);

        QCOMPARE(spawned.error, 0);
        QVERIFY(spawned.pid > 0);
        QVERIFY(spawned.socket >= 0);
        QVERIFY(fcntl(spawned.socket, F_GETFD) & FD_CLOEXEC);
        // the child writes once and ends: a hang-up without a message is a worker that did not
        // find its end
        pollfd entry = {spawned.socket, POLLIN, 0};
        QCOMPARE(poll(&entry, 1, 10000), 1);
        char buffer[256];
        FdMessage::Received message;
        FdMessage::receive(spawned.socket, buffer, sizeof buffer, 0, 0, message);
        close(spawned.socket);
        int status = 0;
        QCOMPARE(waitpid(spawned.pid, &status, 0), spawned.pid);
        QVERIFY(message.size() > 0);
        const QList<QByteArray> fields = QByteArray(buffer, message.size()).split('|');
        QCOMPARE(fields.size(), 6);
        QCOMPARE(fields[0].toLongLong(), qlonglong(spawned.pid));
        QCOMPARE(fields[1], fields[0]); // the process group is its own
        QCOMPARE(fields[2], QByteArray("/dev/null"));
        QCOMPARE(fields[3], QByteArray("/dev/null"));
        bool ok = false;
        QCOMPARE(fields[4].toULongLong(&ok, 16), 0ull);
        QVERIFY(ok);
        QCOMPARE(fields[5].toULongLong(&ok, 16) & (1ull << (SIGUSR2 - 1)), 0ull);
        QVERIFY(ok);
    }

    // A program that cannot be started leaves nothing open behind it.
    void spawnFailure()
    {
        const int before = openDescriptors();
        const FdMessage::Spawned spawned = FdMessage::spawnOnSocketPair("/nonexistent/vexmira-no-such-worker", {}, 3);
        QCOMPARE(spawned.error, ENOENT);
        QVERIFY(!spawned.socketFailed);
        QCOMPARE(spawned.pid, pid_t(-1));
        QCOMPARE(spawned.socket, -1);
        QCOMPARE(openDescriptors(), before);
    }
};

QTEST_GUILESS_MAIN(TestFdMessage)
#include "tst_fdmessage.moc"
