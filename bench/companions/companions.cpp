// bench_companions: times the disk search for a name that exists nowhere, offscreen with its
// window up, over a generated tree of 100,000 folders (100 folders of 1,000), against a bare
// breadth-first walk in plain C++ over the same folders in the same order (one fstatat for the
// name, then openat + getdents64 and an fstatat of each subfolder for its mode, the same queue of
// 1,000 slots). Both run interleaved in the same process; the medians are compared. A 10 ms timer
// measures how late the event loop lets it run during the search. A second tree holds one folder
// of a million files (--huge), which the search reads whole: there it is the event loop's
// lateness that counts.
//
// usage: bench_companions [--runs N] [--huge N] [--cache DIR]

#include "benchsupport.h"
#include "companions/findfile.h"
#include "platform/drives.h"

#include <QApplication>
#include <QDir>
#include <QFileInfo>
#include <QTimer>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <dirent.h>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>
#include <vector>

namespace {
using Bench::Clock;
using Bench::median;
using Bench::msSince;
using Bench::verdict;

constexpr int TopFolders = 100;
constexpr int SubFolders = 1000;
const char *const Missing = "vexmira-nowhere.exe";

[[noreturn]] void fail(const char *what, const std::string &path)
{
    std::fprintf(stderr, "bench_companions: %s %s: %s\n", what, path.c_str(), std::strerror(errno));
    std::exit(1);
}

void makeFolder(const std::string &path)
{
    if (::mkdir(path.c_str(), 0755) != 0 && errno != EEXIST) {
        fail("cannot make", path);
    }
}

// Builds a tree once; a mark file beside it says it is whole.
void ensureTree(const QString &root, const std::function<void(const std::string &)> &build)
{
    const QString mark = root + QStringLiteral(".ready");
    if (QFileInfo::exists(mark) && QFileInfo(root).isDir()) {
        return;
    }
    std::fprintf(stderr, "generating %s...\n", qPrintable(root));
    QDir(root).removeRecursively();
    const std::string base = root.toStdString();
    makeFolder(base);
    build(base);
    const int fd = ::open(mark.toLocal8Bit().constData(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd >= 0) {
        ::close(fd);
    }
}

double cpuMs()
{
    timespec ts;
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
    return double(ts.tv_sec) * 1000.0 + double(ts.tv_nsec) / 1.0e6;
}

// ---- the bare walk ------------------------------------------------------------------------

struct LinuxDirent64
{
    quint64 d_ino;
    qint64 d_off;
    unsigned short d_reclen;
    unsigned char d_type;
    char d_name[1];
};

struct WalkResult
{
    int folders = 0;
    bool found = false;
};

WalkResult bareWalk(const std::string &parent, const std::string &volumeRoot, const std::string &name)
{
    WalkResult result;
    std::vector<std::string> queue;
    queue.reserve(Common::FolderQueueSlots);
    queue.push_back(parent);
    queue.push_back(volumeRoot);
    std::vector<char> buffer(32 * 1024);
    for (size_t head = 0; head < queue.size(); ++head) {
        const std::string cur = queue[head];
        ++result.folders;
        struct stat st;
        const std::string candidate = cur + name;
        if (::fstatat(AT_FDCWD, candidate.c_str(), &st, 0) == 0 && S_ISREG(st.st_mode)) {
            result.found = true;
            return result;
        }
        if (queue.size() >= size_t(Common::FolderQueueSlots)) {
            continue;
        }
        const int fd = ::openat(AT_FDCWD, cur.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (fd < 0) {
            continue;
        }
        bool full = false;
        while (!full) {
            const long n = ::syscall(SYS_getdents64, fd, buffer.data(), buffer.size());
            if (n <= 0) {
                break;
            }
            for (long offset = 0; offset < n && !full;) {
                const auto *entry = reinterpret_cast<const LinuxDirent64 *>(buffer.data() + offset);
                offset += entry->d_reclen;
                if (entry->d_name[0] == '.' || (entry->d_type != DT_DIR && entry->d_type != DT_UNKNOWN)) {
                    continue;
                }
                if (::fstatat(fd, entry->d_name, &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISDIR(st.st_mode) && (st.st_mode & 0222) != 0) {
                    queue.push_back(cur + entry->d_name + '/');
                    full = queue.size() >= size_t(Common::FolderQueueSlots);
                }
            }
        }
        ::close(fd);
    }
    return result;
}

// ---- the search ---------------------------------------------------------------------------

struct SearchResult
{
    double ms = 0;
    double cpuMs = 0;
    double maxLateMs = 0; // how much later than due the 10 ms timer ran, at worst
    bool found = false;
};

SearchResult search(const QString &start)
{
    SearchResult result;
    QTimer ticker;
    ticker.setTimerType(Qt::PreciseTimer);
    ticker.setInterval(10);
    Clock::time_point due;
    QObject::connect(&ticker, &QTimer::timeout, [&] {
        const Clock::time_point now = Clock::now();
        result.maxLateMs = std::max(result.maxLateMs, msSince(due, now));
        due = now + std::chrono::milliseconds(10);
    });
    const double cpu = cpuMs();
    const Clock::time_point begin = Clock::now();
    due = begin + std::chrono::milliseconds(10);
    ticker.start();
    result.found = !Common::FindFile(QString::fromLatin1(Missing), start).isEmpty();
    const Clock::time_point end = Clock::now();
    ticker.stop();
    // the last stretch, from the last tick to the end, counts too
    result.maxLateMs = std::max(result.maxLateMs, msSince(due, end));
    result.ms = msSince(begin, end);
    result.cpuMs = cpuMs() - cpu;
    for (int i = 0; i < 3; ++i) {
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        QCoreApplication::processEvents();
    }
    return result;
}

struct Options
{
    int runs = 7;
    int huge = 1000000;
    QString cache;
};
} // namespace

int main(int argc, char **argv)
{
    Options options;
    const bool read = Bench::readOptions(argc,
                                         argv,
                                         {
                                             {"--runs",
                                              [&](const char *v) {
                                                  options.runs = std::atoi(v);
                                                  return options.runs > 0;
                                              }},
                                             {"--huge",
                                              [&](const char *v) {
                                                  options.huge = std::atoi(v);
                                                  return options.huge >= 0;
                                              }},
                                             {"--cache",
                                              [&](const char *v) {
                                                  options.cache = QString::fromLocal8Bit(v);
                                                  return true;
                                              }},
                                         });
    if (!read) {
        std::fputs("usage: bench_companions [--runs N] [--huge N] [--cache DIR]\n", stderr);
        return 2;
    }
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) {
        qputenv("QT_QPA_PLATFORM", "offscreen");
    }
    QApplication app(argc, argv);
    if (options.cache.isEmpty()) {
        options.cache = QDir::tempPath() + QStringLiteral("/vexmira-bench-companions");
    }
    QDir().mkpath(options.cache);
    const QString cache = QFileInfo(options.cache).canonicalFilePath();

    // the tree: a program folder beside 100 folders of 1,000 folders each
    const QString tree = cache + QStringLiteral("/tree-%1").arg(TopFolders * SubFolders);
    ensureTree(tree, [](const std::string &base) {
        makeFolder(base + "/program");
        for (int i = 0; i < TopFolders; ++i) {
            char top[32];
            std::snprintf(top, sizeof top, "/top%03d", i);
            makeFolder(base + top);
            for (int j = 0; j < SubFolders; ++j) {
                char sub[32];
                std::snprintf(sub, sizeof sub, "/sub%04d", j);
                makeFolder(base + top + sub);
            }
        }
    });
    // the huge folder: a million empty files beside the program folder
    const QString hugeTree = cache + QStringLiteral("/huge-%1").arg(options.huge);
    ensureTree(hugeTree, [&](const std::string &base) {
        makeFolder(base + "/program");
        makeFolder(base + "/many");
        for (int i = 0; i < options.huge; ++i) {
            char file[48];
            std::snprintf(file, sizeof file, "/many/entry-%07d.dat", i);
            const std::string path = base + file;
            const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
            if (fd < 0) {
                fail("cannot create", path);
            }
            ::close(fd);
        }
    });

    // each tree is a volume of its own, so that the search's second root is the tree, not "/"
    Drives::instance().setVolumesForTesting({Drives::Volume{QStringLiteral("/"), QString(), QString()},
                                             Drives::Volume{tree, QString(), QString()},
                                             Drives::Volume{hugeTree, QString(), QString()}});
    const std::string treeRoot = tree.toStdString() + '/';

    std::printf("bench_companions: %s, %d runs after a warm-up, platform %s\n", qPrintable(cache), options.runs, qPrintable(QGuiApplication::platformName()));
    std::printf("  tree: %d folders (%d of %d) and the program's folder; the search visits %d folders at most\n",
                TopFolders * SubFolders + TopFolders,
                TopFolders,
                SubFolders,
                Common::FolderQueueSlots);
    std::fflush(stdout);

    std::vector<double> bare;
    std::vector<double> bareCpu;
    std::vector<double> ours;
    std::vector<double> cpu;
    std::vector<double> late;
    int walked = 0;
    bool found = false;
    for (int run = -1; run < options.runs; ++run) {
        const double cpuBefore = cpuMs();
        const Clock::time_point begin = Clock::now();
        const WalkResult walk = bareWalk(treeRoot, treeRoot, Missing);
        const double bareMs = msSince(begin);
        const double bareCpuMs = cpuMs() - cpuBefore;
        const SearchResult mine = search(tree + QStringLiteral("/program"));
        found = found || walk.found || mine.found;
        walked = walk.folders;
        if (run < 0) {
            continue;
        }
        bare.push_back(bareMs);
        bareCpu.push_back(bareCpuMs);
        ours.push_back(mine.ms);
        cpu.push_back(mine.cpuMs);
        late.push_back(mine.maxLateMs);
        std::printf("  run %d: bare %7.2f ms  ours %7.2f ms  (cpu %7.2f ms)  timer late by %5.1f ms at most\n",
                    run + 1,
                    bareMs,
                    mine.ms,
                    mine.cpuMs,
                    mine.maxLateMs);
        std::fflush(stdout);
    }

    std::vector<double> hugeMs;
    std::vector<double> hugeLate;
    std::vector<double> hugeCpu;
    const int hugeRuns = std::max(1, options.runs / 2);
    for (int run = 0; run < hugeRuns; ++run) {
        const SearchResult mine = search(hugeTree + QStringLiteral("/program"));
        found = found || mine.found;
        hugeMs.push_back(mine.ms);
        hugeLate.push_back(mine.maxLateMs);
        hugeCpu.push_back(mine.cpuMs);
        std::printf("  huge folder run %d: %8.1f ms (cpu %8.1f ms), timer late by %5.1f ms at most\n", run + 1, mine.ms, mine.cpuMs, mine.maxLateMs);
        std::fflush(stdout);
    }

    const double bareMedian = median(bare);
    const double oursMedian = median(ours);
    const double ratio = bareMedian > 0 ? oursMedian / bareMedian : 0;
    const double cores = oursMedian > 0 ? median(cpu) / oursMedian : 0;
    const double worstLate = std::max(*std::max_element(late.begin(), late.end()), *std::max_element(hugeLate.begin(), hugeLate.end()));
    std::printf("\nmedians of %d runs (%d folders visited by each):\n", options.runs, walked);
    std::printf("  bare walk %8.2f ms   search %8.2f ms   search/bare %5.2f   cores busy %.2f (cpu/wall)\n", bareMedian, oursMedian, ratio, cores);
    std::printf("  cpu: bare walk %8.2f ms   search %8.2f ms   search/bare %5.2f\n",
                median(bareCpu),
                median(cpu),
                median(bareCpu) > 0 ? median(cpu) / median(bareCpu) : 0);
    std::printf("  a folder of %d files: search %8.1f ms, cores busy %.2f\n",
                options.huge,
                median(hugeMs),
                median(hugeMs) > 0 ? median(hugeCpu) / median(hugeMs) : 0);
    std::printf("  the 10 ms timer ran late by at most %.1f ms (tree), %.1f ms (huge folder)\n",
                *std::max_element(late.begin(), late.end()),
                *std::max_element(hugeLate.begin(), hugeLate.end()));
    std::printf("\ngoals:\n");
    std::printf("  %-42s %8.2f x   %s\n", "search within 2x the bare walk", ratio, verdict(ratio <= 2.0));
    std::printf("  %-42s %8.1f ms  %s\n", "event loop never blocked over 50 ms", worstLate, verdict(worstLate <= 50.0));
    if (found) {
        std::printf("  the missing name was found: the tree is not as generated\n");
        return 1;
    }
    return 0;
}
