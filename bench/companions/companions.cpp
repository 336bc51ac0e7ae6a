// bench_companions: times the disk search for a name that exists nowhere, offscreen with its
// window up, over a generated tree of 100,000 folders (100 folders of 1,000), against a bare
// breadth-first walk in plain C++ over the same folders in the same order (one fstatat for the
// name, then openat + getdents64 and an fstatat of each subfolder for its mode, the same queue of
// 1,000 slots). Both run interleaved in the same process; the medians are compared. A 10 ms timer
// measures how late the event loop lets it run during the search. A second tree holds one folder
// of a million files (--huge), which the search reads whole: there it is the event loop's
// lateness that counts.
//
// The window part times FindWindowsLike over a desktop of 500 windows on an Xvfb server of its
// own (no window manager), against a bare xcb walk of the same tree in the same run: query_tree
// from the root down, one title read per window, the requests for one parent's children sent
// before their replies are read.
//
// usage: bench_companions [--runs N] [--huge N] [--cache DIR] [--windows N] [--part all|disk|windows]

#include "benchsupport.h"
#include "companions/apprun.h"
#include "companions/findfile.h"
#include "platform/drives.h"
#include "platform/windowservice.h"

#include <QApplication>
#include <QDir>
#include <QFileInfo>
#include <QProcess>
#include <QStandardPaths>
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

#include <xcb/xcb.h>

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

// ---- the window walk ----------------------------------------------------------------------

const char *const Companion = "Tavisk";

struct XFree
{
    void operator()(void *p) const { std::free(p); }
};
template<typename T>
using XReply = std::unique_ptr<T, XFree>;

// An Xvfb server of the benchmark's own, without a window manager.
class BenchDisplay
{
public:
    ~BenchDisplay()
    {
        if (m_c) {
            xcb_disconnect(m_c);
        }
        if (m_xvfb.state() != QProcess::NotRunning) {
            m_xvfb.terminate();
            m_xvfb.waitForFinished(5000);
        }
    }

    bool start()
    {
        const QString xvfb = QStandardPaths::findExecutable(QStringLiteral("Xvfb"));
        if (xvfb.isEmpty()) {
            return false;
        }
        m_xvfb.start(xvfb, {QStringLiteral("-displayfd"), QStringLiteral("1"), QStringLiteral("-nolisten"), QStringLiteral("tcp")});
        if (!m_xvfb.waitForStarted()) {
            return false;
        }
        QByteArray number;
        const Clock::time_point begin = Clock::now();
        while (!number.contains('\n') && msSince(begin) < 20000 && m_xvfb.state() == QProcess::Running) {
            m_xvfb.waitForReadyRead(200);
            number += m_xvfb.readAllStandardOutput();
        }
        if (!number.contains('\n')) {
            return false;
        }
        name = ':' + number.trimmed();
        m_c = xcb_connect(name.constData(), nullptr);
        if (xcb_connection_has_error(m_c)) {
            return false;
        }
        root = xcb_setup_roots_iterator(xcb_get_setup(m_c)).data->root;
        const char *atomName = "_NET_WM_NAME";
        const XReply<xcb_intern_atom_reply_t> netName(xcb_intern_atom_reply(m_c, xcb_intern_atom(m_c, 0, uint16_t(std::strlen(atomName)), atomName), nullptr));
        const char *utf8Name = "UTF8_STRING";
        const XReply<xcb_intern_atom_reply_t> utf8(xcb_intern_atom_reply(m_c, xcb_intern_atom(m_c, 0, uint16_t(std::strlen(utf8Name)), utf8Name), nullptr));
        if (!netName || !utf8) {
            return false;
        }
        m_netWmName = netName->atom;
        m_utf8 = utf8->atom;
        return true;
    }

    // count windows: top-level ones, every fifth holding a child pane; a few name the companion
    // (matches: their number)
    int populate(int count)
    {
        int matches = 0;
        xcb_window_t top = 0;
        for (int i = 0; i < count; ++i) {
            const bool pane = i % 5 == 4 && top != 0;
            const xcb_window_t w = xcb_generate_id(m_c);
            xcb_create_window(m_c,
                              XCB_COPY_FROM_PARENT,
                              w,
                              pane ? top : root,
                              0,
                              0,
                              100,
                              50,
                              0,
                              XCB_WINDOW_CLASS_INPUT_OUTPUT,
                              XCB_COPY_FROM_PARENT,
                              0,
                              nullptr);
            const bool companion = i % 97 == 13;
            matches += companion ? 1 : 0;
            const QByteArray title = companion ? QByteArray("My tavisk story ") + QByteArray::number(i) : QByteArray("Bench document ") + QByteArray::number(i);
            xcb_change_property(m_c, XCB_PROP_MODE_REPLACE, w, m_netWmName, m_utf8, 8, uint32_t(title.size()), title.constData());
            xcb_map_window(m_c, w);
            if (!pane) {
                top = w;
            }
        }
        const XReply<xcb_get_input_focus_reply_t> sync(xcb_get_input_focus_reply(m_c, xcb_get_input_focus(m_c), nullptr));
        return matches;
    }

    // The bare walk: every window below parent, its descendants first, and its title read.
    int bareWalk(xcb_window_t parent, const QString &upperText, int &visited)
    {
        const XReply<xcb_query_tree_reply_t> tree(xcb_query_tree_reply(m_c, xcb_query_tree(m_c, parent), nullptr));
        if (!tree) {
            return 0;
        }
        const xcb_window_t *children = xcb_query_tree_children(tree.get());
        const int n = xcb_query_tree_children_length(tree.get());
        std::vector<xcb_get_property_cookie_t> cookies(size_t(std::max(n, 0)));
        for (int i = 0; i < n; ++i) {
            cookies[size_t(i)] = xcb_get_property(m_c, 0, children[i], m_netWmName, m_utf8, 0, 255);
        }
        int matches = 0;
        std::vector<QString> titles(size_t(std::max(n, 0)));
        for (int i = 0; i < n; ++i) {
            const XReply<xcb_get_property_reply_t> reply(xcb_get_property_reply(m_c, cookies[size_t(i)], nullptr));
            if (reply) {
                titles[size_t(i)]
                    = QString::fromUtf8(static_cast<const char *>(xcb_get_property_value(reply.get())), xcb_get_property_value_length(reply.get()));
            }
        }
        for (int i = 0; i < n; ++i) {
            matches += bareWalk(children[i], upperText, visited);
            ++visited;
            matches += titles[size_t(i)].toUpper().contains(upperText) ? 1 : 0;
        }
        return matches;
    }

    // The same work level by level, every request of a level sent before its replies are read:
    // about as few round trips as the tree allows.
    int pipelinedWalk(const QString &upperText, int &visited)
    {
        int matches = 0;
        std::vector<xcb_window_t> level{root};
        bool first = true;
        while (!level.empty()) {
            std::vector<xcb_query_tree_cookie_t> trees;
            std::vector<xcb_get_property_cookie_t> titles;
            for (const xcb_window_t w : level) {
                trees.push_back(xcb_query_tree(m_c, w));
                if (!first) {
                    titles.push_back(xcb_get_property(m_c, 0, w, m_netWmName, m_utf8, 0, 255));
                }
            }
            std::vector<xcb_window_t> next;
            for (size_t i = 0; i < level.size(); ++i) {
                const XReply<xcb_query_tree_reply_t> tree(xcb_query_tree_reply(m_c, trees[i], nullptr));
                if (tree) {
                    const xcb_window_t *children = xcb_query_tree_children(tree.get());
                    next.insert(next.end(), children, children + xcb_query_tree_children_length(tree.get()));
                }
                if (!first) {
                    const XReply<xcb_get_property_reply_t> reply(xcb_get_property_reply(m_c, titles[i], nullptr));
                    ++visited;
                    if (reply) {
                        const QString title
                            = QString::fromUtf8(static_cast<const char *>(xcb_get_property_value(reply.get())), xcb_get_property_value_length(reply.get()));
                        matches += title.toUpper().contains(upperText) ? 1 : 0;
                    }
                }
            }
            level = std::move(next);
            first = false;
        }
        return matches;
    }

    QByteArray name;
    xcb_window_t root = 0;

private:
    QProcess m_xvfb;
    xcb_connection_t *m_c = nullptr;
    xcb_atom_t m_netWmName = 0;
    xcb_atom_t m_utf8 = 0;
};

// Returns whether the goal was met; false also when the desktop could not be had.
bool benchWindows(int count, int runs)
{
    BenchDisplay display;
    if (!display.start()) {
        std::printf("windows: no Xvfb server could be started; the window part is skipped\n");
        return false;
    }
    const int expected = display.populate(count);
    X11WindowService service(display.name);
    AppRun run(service);
    std::printf("\nwindows: %d windows on %s (no window manager), %d of them titled with \"%s\", %d runs after a warm-up\n",
                count,
                display.name.constData(),
                expected,
                Companion,
                runs);

    std::vector<double> bare;
    std::vector<double> pipelined;
    std::vector<double> ours;
    std::vector<double> cpu;
    std::vector<double> bareCpu;
    bool agree = true;
    int visited = 0;
    const QString upper = QString::fromLatin1(Companion).toUpper();
    for (int i = -1; i < runs; ++i) {
        double cpuBefore = cpuMs();
        Clock::time_point begin = Clock::now();
        visited = 0;
        const int bareMatches = display.bareWalk(display.root, upper, visited);
        const double bareMs = msSince(begin);
        const double bareCpuMs = cpuMs() - cpuBefore;

        begin = Clock::now();
        int pipelinedVisited = 0;
        const int pipelinedMatches = display.pipelinedWalk(upper, pipelinedVisited);
        const double pipelinedMs = msSince(begin);

        cpuBefore = cpuMs();
        begin = Clock::now();
        AppRun::WindowList list;
        const int found = run.FindWindowsLike(list, QString::fromLatin1(Companion).toLower());
        const double oursMs = msSince(begin);
        const double oursCpuMs = cpuMs() - cpuBefore;
        agree = agree && found == expected && bareMatches == expected && pipelinedMatches == expected && pipelinedVisited == visited;
        if (i < 0) {
            continue;
        }
        bare.push_back(bareMs);
        bareCpu.push_back(bareCpuMs);
        pipelined.push_back(pipelinedMs);
        ours.push_back(oursMs);
        cpu.push_back(oursCpuMs);
    }
    const double bareMedian = median(bare);
    const double oursMedian = median(ours);
    const double ratio = bareMedian > 0 ? oursMedian / bareMedian : 0;
    std::printf("medians of %d runs (%d windows walked, each title read):\n", runs, visited);
    std::printf("  bare xcb walk %7.2f ms   FindWindowsLike %7.2f ms   ratio %5.2f   cores busy %.2f (cpu/wall, the X server not counted)\n",
                bareMedian,
                oursMedian,
                ratio,
                oursMedian > 0 ? median(cpu) / oursMedian : 0);
    std::printf("  cpu: bare walk %7.2f ms   FindWindowsLike %7.2f ms\n", median(bareCpu), median(cpu));
    std::printf("  the bare walk level by level, each level's requests sent together: %7.2f ms (FindWindowsLike/that %5.2f)\n",
                median(pipelined),
                median(pipelined) > 0 ? oursMedian / median(pipelined) : 0);
    std::printf("goal:\n  %-42s %8.2f ms  %s\n", "FindWindowsLike over the windows in 50 ms", oursMedian, verdict(oursMedian <= 50.0));
    if (!agree) {
        std::printf("  the walks did not find the %d windows titled with the companion\n", expected);
        return false;
    }
    return oursMedian <= 50.0;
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
    int windows = 500;
    QString part = QStringLiteral("all");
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
                                             {"--cache", Bench::textOption(options.cache)},
                                             {"--windows",
                                              [&](const char *v) {
                                                  options.windows = std::atoi(v);
                                                  return options.windows > 0;
                                              }},
                                             {"--part",
                                              [&](const char *v) {
                                                  options.part = QString::fromLocal8Bit(v);
                                                  return options.part == QLatin1String("all") || options.part == QLatin1String("disk")
                                                      || options.part == QLatin1String("windows");
                                              }},
                                         });
    if (!read) {
        std::fputs("usage: bench_companions [--runs N] [--huge N] [--cache DIR] [--windows N] [--part all|disk|windows]\n", stderr);
        return 2;
    }
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) {
        qputenv("QT_QPA_PLATFORM", "offscreen");
    }
    QApplication app(argc, argv);
    if (options.part == QLatin1String("windows")) {
        return benchWindows(options.windows, std::max(options.runs, 15)) ? 0 : 1;
    }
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
    if (options.part == QLatin1String("all")) {
        benchWindows(options.windows, std::max(options.runs, 15));
    }
    return 0;
}
