// The worker processes behind the decoding: replaced when they crash, stopped when they loop or
// spin, as many as the machine holds, kept in their sandbox and their private folders.
#include "formats/runtimeerror.h"
#include "platform/decodeworker.h"
#include "platform/machine.h"
#include "support/decodetesting.h"
#include "support/errorof.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

#include <atomic>
#include <thread>
#include <vector>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <sys/un.h>
#include <unistd.h>

#include "platform/privatefolder.h"

using namespace Qt::StringLiterals;

namespace {
// The kernel's Landlock ABI, 0 without it.
int landlockAbi()
{
#ifdef SYS_landlock_create_ruleset
    const long abi = syscall(SYS_landlock_create_ruleset, nullptr, 0, 1u);
#else
    const long abi = syscall(444, nullptr, 0, 1u);
#endif
    return abi > 0 ? int(abi) : 0;
}

// A listening socket of the test's own, non-blocking: accept() tells whether anyone connected.
struct Listener
{
    int fd = -1;
    QString address; // "127.0.0.1 PORT" or the socket's path
    Listener(const Listener &) = delete;
    Listener &operator=(const Listener &) = delete;
    Listener() = default;
    ~Listener()
    {
        if (fd >= 0) {
            close(fd);
        }
    }
    bool listenTcp()
    {
        fd = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
        sockaddr_in at = {};
        at.sin_family = AF_INET;
        at.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof at;
        if (fd < 0 || bind(fd, reinterpret_cast<sockaddr *>(&at), sizeof at) != 0 || listen(fd, 4) != 0
            || getsockname(fd, reinterpret_cast<sockaddr *>(&at), &length) != 0) {
            return false;
        }
        address = u"127.0.0.1 %1"_s.arg(ntohs(at.sin_port));
        return true;
    }
    bool listenUnix(const QString &path)
    {
        fd = socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
        sockaddr_un at = {};
        at.sun_family = AF_UNIX;
        const QByteArray name = QFile::encodeName(path);
        if (fd < 0 || size_t(name.size()) >= sizeof at.sun_path) {
            return false;
        }
        std::memcpy(at.sun_path, name.constData(), size_t(name.size()));
        address = path;
        return bind(fd, reinterpret_cast<sockaddr *>(&at), sizeof at) == 0 && listen(fd, 4) == 0;
    }
    bool wasReached() const
    {
        const int connection = accept4(fd, nullptr, nullptr, SOCK_CLOEXEC);
        if (connection >= 0) {
            close(connection);
            return true;
        }
        return false;
    }
};
} // namespace

class TestWorkerProcesses : public QObject, private WorkerTestFiles
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void cleanup();
    void cleanupTestCase();
    void crashedWorkerIsReplaced();
    void watchdogKillsLoopingWorker();
    void cpuLimitEndsSpinningWorker();
    void testHooksNeedTheTestingEnvironment();
    void concurrentDecodes();
    void poolIsSizedByCoresAndMeasuredMemory();
    void activityCountsWhatRanAtOnce();
    void missingWorkerProgram();
    void sandboxKeepsTheWorkerIn_data();
    void sandboxKeepsTheWorkerIn();
    void privateFoldersGoWithTheirWorkers();
    void privateFolderRemovalStaysInside();
};

void TestWorkerProcesses::initTestCase()
{
    QVERIFY(m_dir.isValid());
    // honoured by the worker only with this; set before any worker starts
    qputenv("VEXMIRA_WORKER_TESTING", "1");
    m_workerPath = DecodeWorker::workerPath();
    if (!QFileInfo(m_workerPath).isExecutable()) {
        QSKIP("vexmira-worker is not built (Magick++ missing)");
    }
    m_patternPng = m_dir.filePath(u"pattern.png"_s);
    QVERIFY(pattern().save(m_patternPng, "PNG"));
    m_bilevelPng = m_dir.filePath(u"bilevel.png"_s);
    QVERIFY(bilevelPattern().save(m_bilevelPng, "PNG"));
}

void TestWorkerProcesses::cleanup()
{
    DecodeWorker::setWorkerPath(m_workerPath);
    DecodeWorker::setPoolSize(4);
}

void TestWorkerProcesses::cleanupTestCase()
{
    DecodeWorker::shutdown();
}

void TestWorkerProcesses::crashedWorkerIsReplaced()
{
    const QString good = converted(u"ras"_s);
    if (good.isEmpty()) {
        QSKIP("no converter");
    }
    DecodeWorker::setPoolSize(1); // the same and only worker every time
    QCOMPARE(mismatch(decoded(good), pattern(), 2), QString());
    const QString crash = writeTemp(u"vexmira-test-crash.ras"_s, readAll(good));
    for (int round = 0; round < 2; ++round) {
        try {
            DecodeWorker::decode({crash, QSize(), 10000});
            QFAIL("the crash hook did not crash");
        } catch (const RuntimeError &error) {
            QCOMPARE(error.number(), ErrorNumber::InvalidFileFormat);
            QVERIFY2(error.description().endsWith(u"the decoder stopped"_s), qPrintable(error.description()));
        }
        QCOMPARE(mismatch(decoded(good), pattern(), 2), QString());
    }
}

void TestWorkerProcesses::watchdogKillsLoopingWorker()
{
    const QString good = converted(u"pcx"_s);
    if (good.isEmpty()) {
        QSKIP("no converter");
    }
    DecodeWorker::setPoolSize(1);
    const QString loop = writeTemp(u"vexmira-test-loop.pcx"_s, readAll(good));
    QElapsedTimer timer;
    timer.start();
    try {
        DecodeWorker::decode({loop, QSize(), 700});
        QFAIL("the loop hook returned");
    } catch (const RuntimeError &error) {
        QCOMPARE(error.number(), ErrorNumber::InvalidFileFormat);
        QVERIFY2(error.description().endsWith(u"the decoder stopped"_s), qPrintable(error.description()));
    }
    const qint64 elapsed = timer.elapsed();
    QVERIFY2(elapsed >= 650 && elapsed < 3000, qPrintable(QString::number(elapsed)));
    // the only worker slot was freed by the kill: a new worker answers
    QCOMPARE(mismatch(decoded(good), pattern(), 2), QString());
}

void TestWorkerProcesses::cpuLimitEndsSpinningWorker()
{
    // with a watchdog longer than the worker's own limit of CPU time, that limit ends it
    const QString good = converted(u"pcx"_s);
    if (good.isEmpty()) {
        QSKIP("no converter");
    }
    // the worker's limit lowered to one second for the test: the workers started from now on
    // spin for that long, not for the ten seconds of the real limit
    qputenv("VEXMIRA_WORKER_TEST_CPU_SECONDS", "1");
    DecodeWorker::shutdown();
    DecodeWorker::setPoolSize(1);
    const QString loop = writeTemp(u"vexmira-test-loop-cpu.pcx"_s, readAll(good));
    QElapsedTimer timer;
    timer.start();
    const Outcome outcome = decoded(loop, QSize(), 60000);
    const qint64 elapsed = timer.elapsed();
    qunsetenv("VEXMIRA_WORKER_TEST_CPU_SECONDS");
    DecodeWorker::shutdown();
    QVERIFY2(outcome.error.endsWith(u"the decoder stopped"_s), qPrintable(outcome.error));
    // the limit, not the watchdog, ended it; and not before its second was spent
    QVERIFY2(elapsed >= 900 && elapsed < 30000, qPrintable(QString::number(elapsed)));
    QCOMPARE(mismatch(decoded(good), pattern(), 2), QString());
}

void TestWorkerProcesses::testHooksNeedTheTestingEnvironment()
{
    const QString good = converted(u"pcx"_s);
    if (good.isEmpty()) {
        QSKIP("no converter");
    }
    const QString crash = writeTemp(u"vexmira-test-crash.pcx"_s, readAll(good));
    qunsetenv("VEXMIRA_WORKER_TESTING");
    DecodeWorker::shutdown(); // workers started from now on lack the variable
    QImage image;
    try {
        image = DecodeWorker::decode({crash, QSize(), 10000});
    } catch (const RuntimeError &error) {
        qputenv("VEXMIRA_WORKER_TESTING", "1");
        DecodeWorker::shutdown();
        QFAIL(qPrintable(error.description()));
    }
    qputenv("VEXMIRA_WORKER_TESTING", "1");
    DecodeWorker::shutdown();
    QCOMPARE(differenceFrom(image, pattern(), 2), QString());
}

void TestWorkerProcesses::concurrentDecodes()
{
    QStringList files;
    for (const QString &extension : {u"pcx"_s, u"ras"_s, u"psd"_s, u"tga"_s}) {
        const QString path = converted(extension);
        if (!path.isEmpty()) {
            files << path;
        }
    }
    if (files.isEmpty()) {
        QSKIP("no converter");
    }
    const QString crash = writeTemp(u"vexmira-test-crash-concurrent.pcx"_s, readAll(files.front()));
    DecodeWorker::setPoolSize(3); // fewer workers than threads: some wait for one
    const QImage expected = pattern();
    std::atomic<int> good = 0;
    std::atomic<int> stoppedAsExpected = 0;
    std::atomic<int> wrong = 0;
    constexpr int Threads = 4;
    constexpr int Rounds = 6;
    std::vector<std::thread> threads;
    for (int t = 0; t < Threads; ++t) {
        threads.emplace_back([&, t] {
            for (int round = 0; round < Rounds; ++round) {
                // one thread keeps crashing its worker meanwhile
                const bool crashing = t == 0 && round % 2 == 1;
                const QString path = crashing ? crash : files.at((t + round) % files.size());
                try {
                    const QImage image = DecodeWorker::decode({path, QSize(), 20000});
                    if (!crashing && differenceFrom(image, expected, 2).isEmpty()) {
                        ++good;
                    } else {
                        ++wrong;
                    }
                } catch (const RuntimeError &error) {
                    if (crashing && error.description().endsWith(u"the decoder stopped"_s)) {
                        ++stoppedAsExpected;
                    } else {
                        ++wrong;
                    }
                }
            }
        });
    }
    for (std::thread &thread : threads) {
        thread.join();
    }
    QCOMPARE(wrong.load(), 0);
    QCOMPARE(stoppedAsExpected.load(), Rounds / 2);
    QCOMPARE(good.load(), Threads * Rounds - Rounds / 2);
}

// By default the pool has a worker for each usable core, as far as the memory holds them at what
// a worker was really seen to take (not its address-space limit): one that decoded a large
// picture leaves room for fewer.
void TestWorkerProcesses::poolIsSizedByCoresAndMeasuredMemory()
{
    const int cores = Machine::usableCores();
    DecodeWorker::shutdown(); // workers that earlier decodes grew are not measured here
    DecodeWorker::setPoolSize(0);
    DecodeWorker::setMemoryBudget(qint64(1) << 40);
    QCOMPARE(DecodeWorker::poolSize(), cores);

    // room for four workers at the size assumed before one has been measured
    constexpr qint64 MB = qint64(1) << 20;
    const qint64 budget = 4 * 64 * MB;
    DecodeWorker::setMemoryBudget(budget);
    QCOMPARE(DecodeWorker::poolSize(), std::min(cores, 4));
    QCOMPARE(DecodeWorker::poolSizing().largestWorkerBytes, qint64(0));

    // a small picture: the worker is measured, at far less than its limit of 1 GB
    const QImage small = DecodeWorker::decode({m_patternPng, QSize(), 20000});
    QCOMPARE(small.size(), QSize(PatternWidth, PatternHeight));
    const qint64 idle = DecodeWorker::poolSizing().largestWorkerBytes;
    QVERIFY2(idle > 0 && idle < 256 * MB, qPrintable(QString::number(idle >> 20)));
    QCOMPARE(DecodeWorker::poolSize(), int(std::clamp<qint64>(budget / idle, 1, cores)));

    // 6000 by 4000 pixels are 96 MB in the worker at the least
    QImage large(6000, 4000, QImage::Format_RGB32);
    large.fill(0xff336699);
    const QString largePng = m_dir.filePath(u"large.png"_s);
    QVERIFY(large.save(largePng, "PNG", 0));
    large = QImage();
    const QImage decoded = DecodeWorker::decode({largePng, QSize(), 60000});
    QCOMPARE(decoded.size(), QSize(6000, 4000));
    QCOMPARE(decoded.pixel(5999, 3999), 0xff336699);
    const DecodeWorker::Sizing sizing = DecodeWorker::poolSizing();
    QVERIFY2(sizing.largestWorkerBytes >= 96 * MB && sizing.largestWorkerBytes < 1024 * MB, qPrintable(QString::number(sizing.largestWorkerBytes >> 20)));
    QVERIFY(sizing.automatic);
    QCOMPARE(sizing.cores, cores);
    QCOMPARE(sizing.size, int(std::clamp<qint64>(budget / sizing.largestWorkerBytes, 1, cores)));
    QVERIFY(sizing.size <= 2);

    // a size the program sets holds whatever the memory
    DecodeWorker::setPoolSize(3);
    QCOMPARE(DecodeWorker::poolSize(), 3);
    DecodeWorker::setMemoryBudget(0);
}

// The workers' activity counts what really ran at once: the peak and the busy time of requests
// from several threads against a pool of two.
void TestWorkerProcesses::activityCountsWhatRanAtOnce()
{
    DecodeWorker::setPoolSize(2);
    DecodeWorker::takeActivity();
    std::vector<std::thread> threads;
    std::atomic<int> good = 0;
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([&] {
            for (int round = 0; round < 3; ++round) {
                good += DecodeWorker::decode({m_patternPng, QSize(), 20000}).isNull() ? 0 : 1;
            }
        });
    }
    for (std::thread &thread : threads) {
        thread.join();
    }
    QCOMPARE(good.load(), 12);
    const DecodeWorker::Activity activity = DecodeWorker::takeActivity();
    QCOMPARE(activity.requests, qint64(12));
    QVERIFY(activity.peakBusy >= 1 && activity.peakBusy <= 2);
    QVERIFY(activity.busyNs > 0);
    QCOMPARE(DecodeWorker::takeActivity().requests, qint64(0));
}

void TestWorkerProcesses::missingWorkerProgram()
{
    const QString path = converted(u"pcx"_s);
    if (path.isEmpty()) {
        QSKIP("no converter");
    }
    DecodeWorker::setWorkerPath(m_dir.filePath(u"no-such-worker"_s));
    QCOMPARE(errorOf([&] { DecodeWorker::decode({path, QSize(), 10000}); }), ErrorNumber::NotSupported);
    DecodeWorker::setWorkerPath(m_workerPath);
    QCOMPARE(mismatch(decoded(path), pattern(), 2), QString());
}

void TestWorkerProcesses::sandboxKeepsTheWorkerIn_data()
{
    QTest::addColumn<QStringList>("attempts"); // VICTIM: the victim folder, ADDRESS: the listener's
    QTest::addColumn<QString>("listener"); // "tcp", "unix" or empty
    QTest::addColumn<bool>("needsLandlock");
    QTest::addColumn<bool>("allowed");

    // the worker's working folder is its private folder
    QTest::newRow("its own folder") << QStringList{u"write scratch.txt"_s, u"read scratch.txt"_s, u"remove scratch.txt"_s} << QString() << false << true;
    QTest::newRow("read a user's file") << QStringList{u"read VICTIM/secret.txt"_s} << QString() << true << false;
    QTest::newRow("read the system's configuration") << QStringList{u"read /etc/passwd"_s} << QString() << true << false;
    QTest::newRow("append to a user's file") << QStringList{u"write VICTIM/secret.txt"_s} << QString() << true << false;
    QTest::newRow("create a file") << QStringList{u"write VICTIM/planted.txt"_s} << QString() << true << false;
    QTest::newRow("remove a file") << QStringList{u"remove VICTIM/secret.txt"_s} << QString() << true << false;
    QTest::newRow("truncate a file by name") << QStringList{u"truncate VICTIM/secret.txt"_s} << QString() << false << false;
    QTest::newRow("tcp to a loopback listener") << QStringList{u"tcp ADDRESS"_s} << u"tcp"_s << false << false;
    QTest::newRow("a named unix socket (a session bus)") << QStringList{u"unix ADDRESS"_s} << u"unix"_s << false << false;
}

void TestWorkerProcesses::sandboxKeepsTheWorkerIn()
{
    QFETCH(QStringList, attempts);
    QFETCH(QString, listener);
    QFETCH(bool, needsLandlock);
    QFETCH(bool, allowed);
    if (needsLandlock && landlockAbi() == 0) {
        QSKIP("the kernel has no Landlock: the worker's file system is not confined here");
    }
    const QString victim = m_dir.filePath(u"victim"_s);
    QDir().mkpath(victim);
    QVERIFY(writeFile(victim + u"/secret.txt"_s, "SECRET"));
    QFile::remove(victim + u"/planted.txt"_s);
    Listener listening;
    if (listener == u"tcp"_s) {
        QVERIFY(listening.listenTcp());
    } else if (listener == u"unix"_s) {
        QFile::remove(m_dir.filePath(u"bus"_s));
        QVERIFY(listening.listenUnix(m_dir.filePath(u"bus"_s)));
    }
    for (QString &attempt : attempts) {
        attempt.replace(u"VICTIM"_s, victim).replace(u"ADDRESS"_s, listening.address);
    }
    // the real worker tries them from inside its sandbox and tells the outcome of each
    const Outcome outcome = decoded(writeTemp(u"vexmira-test-escape.pcx"_s, attempts.join(QLatin1Char('\n')).toUtf8()));
    QVERIFY2(outcome.error.startsWith(u"20009 "_s), qPrintable(outcome.error));
    for (const QString &attempt : std::as_const(attempts)) {
        const qsizetype at = outcome.error.indexOf(attempt + u": "_s);
        QVERIFY2(at >= 0, qPrintable(outcome.error));
        const QString result = outcome.error.mid(at + attempt.size() + 2).section(QLatin1Char('\n'), 0, 0);
        if (allowed) {
            QCOMPARE(result, u"ok"_s);
        } else {
            QVERIFY2(result.contains(u"Permission denied"_s) || result.contains(u"Operation not permitted"_s), qPrintable(attempt + u": "_s + result));
        }
    }
    QCOMPARE(readAll(victim + u"/secret.txt"_s), QByteArray("SECRET"));
    QVERIFY(!QFileInfo::exists(victim + u"/planted.txt"_s));
    if (!listener.isEmpty()) {
        QVERIFY(!listening.wasReached());
    }
}

void TestWorkerProcesses::privateFoldersGoWithTheirWorkers()
{
    // each worker writes only in a folder of its own inside $TMPDIR, removed when it ends,
    // also when it crashed or was killed
    const QString good = converted(u"pcx"_s);
    if (good.isEmpty()) {
        QSKIP("no converter");
    }
    QTemporaryDir temporary;
    const QByteArray old = qgetenv("TMPDIR");
    qputenv("TMPDIR", QFile::encodeName(temporary.path()));
    DecodeWorker::shutdown();
    DecodeWorker::setPoolSize(2);
    const auto entries = [&] { return QDir(temporary.path()).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot); };
    QCOMPARE(mismatch(decoded(good), pattern(), 2), QString());
    QStringList folders = entries();
    QCOMPARE(folders.size(), 1);
    QVERIFY2(folders.front().startsWith(u"vexmira-worker-"_s), qPrintable(folders.front()));
    QCOMPARE(QFileInfo(temporary.filePath(folders.front())).permissions() & (QFile::ReadGroup | QFile::ReadOther | QFile::WriteGroup | QFile::WriteOther),
             QFile::Permissions());
    const Outcome crashed = decoded(writeTemp(u"vexmira-test-crash-folder.pcx"_s, readAll(good)));
    QVERIFY2(crashed.error.endsWith(u"the decoder stopped"_s), qPrintable(crashed.error));
    DecodeWorker::setPoolSize(1);
    const Outcome looped = decoded(writeTemp(u"vexmira-test-loop-folder.pcx"_s, readAll(good)), QSize(), 500);
    QVERIFY2(looped.error.endsWith(u"the decoder stopped"_s), qPrintable(looped.error));
    if (!QStandardPaths::findExecutable(u"gs"_s).isEmpty()) {
        QCOMPARE(mismatch(decoded(writeTemp(u"folder.eps"_s, QByteArray(SimpleEps)), QSize(), 15000), simpleEpsExpected(64, 40), 8), QString());
    }
    DecodeWorker::shutdown();
    qputenv("TMPDIR", old);
    QCOMPARE(entries(), QStringList());
}

void TestWorkerProcesses::privateFolderRemovalStaysInside()
{
    // what a decoder leaves behind is removed, and nothing that its links point to
    const QString outside = m_dir.filePath(u"outside"_s);
    QDir().mkpath(outside + u"/inner"_s);
    QVERIFY(writeFile(outside + u"/keep.txt"_s, "keep"));
    QVERIFY(writeFile(outside + u"/inner/keep.txt"_s, "keep"));
    const std::string made = PrivateFolder::make(m_dir.path().toStdString(), "private-");
    QVERIFY(!made.empty());
    const QString folder = QString::fromStdString(made);
    QDir().mkpath(folder + u"/a/b/c"_s);
    QVERIFY(writeFile(folder + u"/a/b/c/file"_s, "x"));
    QVERIFY(QFile::link(outside, folder + u"/link-to-folder"_s));
    QVERIFY(QFile::link(outside + u"/keep.txt"_s, folder + u"/a/link-to-file"_s));
    QVERIFY(QFile::link(outside, folder + u"/a/b/link-to-folder"_s));
    QVERIFY(PrivateFolder::remove(made));
    QVERIFY(!QFileInfo::exists(folder));
    QCOMPARE(readAll(outside + u"/keep.txt"_s), QByteArray("keep"));
    QCOMPARE(readAll(outside + u"/inner/keep.txt"_s), QByteArray("keep"));
    // the folder itself a link: not followed
    QVERIFY(QFile::link(outside, m_dir.filePath(u"private-link"_s)));
    QVERIFY(!PrivateFolder::remove(m_dir.filePath(u"private-link"_s).toStdString()));
    QCOMPARE(readAll(outside + u"/inner/keep.txt"_s), QByteArray("keep"));
}

QTEST_GUILESS_MAIN(TestWorkerProcesses)
#include "tst_workerprocesses.moc"
