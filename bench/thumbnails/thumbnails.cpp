// bench_thumbnails: the list's small pictures of 200 photographs of 4000x3000 pixels, made by the
// program's own path (Thumbnails with its real decoder, the vexmira-worker processes), against
// vipsthumbnail and against a bare libjpeg-turbo decode at an eighth of the size (the floor), each
// at 1, 2 and all the cores this process may use (its affinity and its control group's quota); at
// all cores the program's pool is sized as the program sizes it. All three run interleaved in the
// same process, on files in the page cache. Besides the speed each reports how many decodes
// really ran at once (measured from the start and end of each decode, not the number configured)
// and how many cores it kept busy (its CPU time over the time taken).
//
// usage: bench_thumbnails [--runs N] [--files N] [--cache DIR] [--worker PATH] [--vips PATH]
//                         [--visit-files N] [--part all|first|second]
//
// Each run of that first visit starts with an empty thumbnail cache of the bench's own
// (<cache>/xdg/thumbnails), so that every picture is made and written there. The second visit
// (--part second runs only it) lists a folder of 1,000 photographs of 1600x1200 through the main
// window twice, with an empty cache and then with the cache filled, from the fill's start until the
// list has painted every small picture, against a bare loop that reads and decodes the same cached
// PNGs in one thread, interleaved in the same run.
//
// The photographs are generated once in the cache folder ($TMPDIR/vexmira-bench-thumbnails by
// default) and reused: smooth gradients, a few hard-edged shapes and noise, JPEG quality 90.

#include "catalogue/thumbnails.h"
#include "app/mainwindow.h"
#include "benchsupport.h"
#include "catalogue/listing.h"
#include "controls/imagelist.h"
#include "controls/listviewcontrol.h"
#include "eventwait.h"
#include "formfolders.h"
#include "photos.h"
#include "platform/decodeworker.h"
#include "platform/machine.h"
#include "platform/thumbnailcache.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QPainter>
#include <QPixmap>
#include <QThread>
#include <QWindow>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <csetjmp>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <spawn.h>
#include <string>
#include <string_view>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include <jpeglib.h>
#include <png.h>

// Each timed pass ends in a RunResult, and main and secondVisit turn those into medians, ratios
// and verdicts. For the first visit main goes through the levels of parallelism, and in each round
// OursBench, vipsRun and floorRun work on the same list of paths. secondVisit does the like with
// two VisitBench passes and bareCachedRun, which reads the PNGs those two left in the cache. The
// worker's path and XDG_CACHE_HOME have to be set before a picture is asked for, and the pool's
// size before the runs it applies to.
extern char **environ;

namespace {
using Bench::Clock;
using Bench::JpegError;
using Bench::jpegErrorExit;
using Bench::median;
using Bench::msSince;
using Bench::verdict;
using Bench::writePhoto;

constexpr int ImageWidth = Bench::PhotoWidth;
constexpr int ImageHeight = Bench::PhotoHeight;
constexpr int JpegQuality = Bench::PhotoQuality;
constexpr int StoredPictures = 16; // the folder list's own pictures come first in the list

// Leaves with status 1 through std::exit, which does not unwind the callers' locals. As it does
// not return, a caller can go on after the check as if the step had succeeded.
[[noreturn]] void fail(const char *what, const std::string &detail = std::string())
{
    std::fprintf(stderr, "bench_thumbnails: %s %s: %s\n", what, detail.c_str(), std::strerror(errno));
    std::exit(1);
}

// The photographs in folder, made unless a finished set is there already ("<folder>.ready").
QStringList ensurePhotos(const QString &folder, int count, int width = ImageWidth, int height = ImageHeight)
{
    // The names come from the index alone, so a reused set and a new one give the same list: index
    // 0 is photo-0001.jpg and index 199 is photo-0200.jpg.
    QStringList paths;
    for (int i = 0; i < count; ++i) {
        paths.append(folder + QStringLiteral("/photo-%1.jpg").arg(i + 1, 4, 10, QLatin1Char('0')));
    }
    // The mark lies beside the folder and not in it, so a listing of the folder shows photographs
    // only. It records neither the number nor the size of the pictures; the callers put these into
    // the folder's name (photos-200, visit-1600x1200-1000), so that other options lead to another
    // set.
    const QString readyMark = folder + QStringLiteral(".ready");
    if (QFileInfo::exists(readyMark) && QFileInfo(folder).isDir()) {
        return paths;
    }
    std::fprintf(stderr, "generating %d photographs of %dx%d in %s...\n", count, width, height, qPrintable(folder));
    QDir(folder).removeRecursively();
    if (!QDir().mkpath(folder)) {
        fail("cannot make", folder.toStdString());
    }
    // The threads draw indices from this counter, and the atomic increment gives each index to one
    // thread only, so no two write the same file. A failed write does not stop the others; the
    // flag is looked at once all have been joined.
    std::atomic<int> nextIndex{0};
    std::atomic<bool> failed{false};
    std::vector<std::thread> threads;
    for (int t = 0; t < Machine::usableCores(); ++t) {
        threads.emplace_back([&] {
            for (int i = nextIndex++; i < count; i = nextIndex++) {
                if (!writePhoto(paths.at(i).toStdString(), i, width, height)) {
                    failed = true;
                }
            }
        });
    }
    for (std::thread &thread : threads) {
        thread.join();
    }
    if (failed) {
        fail("cannot write the photographs in", folder.toStdString());
    }
    // Reached only when the threads have ended and no write failed, since the mark stands for a
    // finished set. If the mark itself cannot be made, the photographs are still used and the next
    // start makes them again.
    const int fd = ::open(readyMark.toLocal8Bit().constData(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd >= 0) {
        ::close(fd);
    }
    return paths;
}

// Reads the whole file into bytes, which keeps its memory from one file to the next.
bool readWhole(const std::string &path, std::vector<char> &bytes)
{
    bytes.clear();
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        return false;
    }
    struct stat info = {};
    bool done = ::fstat(fd, &info) == 0;
    if (done) {
        bytes.resize(size_t(info.st_size));
        size_t length = 0;
        // One read may bring fewer bytes than asked for, so the loop goes on from length until the
        // size fstat gave is reached. An empty file skips the loop and counts as read, with no
        // bytes.
        while (length < bytes.size()) {
            const ssize_t n = ::read(fd, bytes.data() + length, bytes.size() - length);
            if (n <= 0) {
                if (n < 0 && errno == EINTR) {
                    continue;
                }
                // A read of 0 here means the file has become shorter since fstat: that counts as
                // success, and the resize below cuts bytes to what really came. An error other
                // than EINTR gives false.
                done = n == 0;
                break;
            }
            length += size_t(n);
        }
        bytes.resize(length);
    }
    ::close(fd);
    return done;
}

// ---- the floor: libjpeg-turbo at an eighth of the size ------------------------------------

// How many of a contestant's decodes run at once: the most, and the sum of their times (which
// over the time taken is the average).
struct Concurrency
{
    std::atomic<int> now{0};
    std::atomic<int> peak{0};
    std::atomic<qint64> busyNs{0};

    // Each begin needs exactly one end, on the paths that give a file up as well; otherwise now
    // stays too high and later peaks are overstated.
    void begin()
    {
        const int running = ++now;
        int seen = peak.load();
        // When the exchange fails, seen is loaded with the value another thread has stored, and
        // the comparison is made again. If threads with 3 and 4 running both saw a peak of 2 and
        // the 4 is stored first, the thread with 3 then sees 4 and stops, so the peak never falls.
        while (running > seen && !peak.compare_exchange_weak(seen, running)) { }
    }
    void end(Clock::time_point start)
    {
        --now;
        busyNs += std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now() - start).count();
    }
};

double threadCpuMs()
{
    // This clock counts the calling thread alone, so a thread has to read it itself before and
    // after its work; floorRun does that inside each worker and adds up the differences.
    timespec time = {};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &time);
    return double(time.tv_sec) * 1000.0 + double(time.tv_nsec) / 1.0e6;
}

// Decodes files at an eighth of their size into BGRX rows, taking the next of paths from next
// until none is left (so that no thread idles while another has files to go); the number decoded.
int decodeEighths(const std::vector<std::string> &paths, std::atomic<size_t> &next, quint64 &checksum, Concurrency &concurrency)
{
    // One decompressor and two buffers serve all the files this thread takes, so that creating and
    // allocating them is not paid for with each picture.
    jpeg_decompress_struct info = {};
    JpegError error;
    info.err = jpeg_std_error(&error.manager);
    // libjpeg's standard error_exit ends the whole process. The replacement lets one bad file be
    // reported and left out of the count while the bench goes on.
    error.manager.error_exit = jpegErrorExit;
    jpeg_create_decompress(&info);
    std::vector<quint8> pixels;
    std::vector<char> bytes;
    int done = 0;
    for (size_t index = next++; index < paths.size(); index = next++) {
        const std::string &path = paths[index];
        const Clock::time_point started = Clock::now();
        concurrency.begin();
        // A file that cannot be read is not counted, so the total falls short of the number of
        // paths and main reports the run as incomplete.
        if (!readWhole(path, bytes)) {
            concurrency.end(started);
            continue;
        }
        if (setjmp(error.jump)) {
            std::fprintf(stderr, "bench_thumbnails: %s: %s\n", path.c_str(), error.message);
            jpeg_abort_decompress(&info);
            concurrency.end(started);
            continue;
        }
        // libjpeg keeps a pointer to this memory and makes no copy, so bytes must stay as it is
        // until the decode has finished; it is refilled only for the next file.
        jpeg_mem_src(&info, reinterpret_cast<const unsigned char *>(bytes.data()), static_cast<unsigned long>(bytes.size()));
        jpeg_read_header(&info, TRUE);
        // The scale and the colour space go between these two calls: reading the header sets them
        // to defaults, and starting the decode fixes the output size from them. A photograph of
        // 4000x3000 comes out as 500x375, which at 4 bytes a pixel makes a stride of 2000 and
        // 750,000 bytes in all.
        info.scale_num = 1;
        info.scale_denom = 8;
        info.out_color_space = JCS_EXT_BGRX;
        jpeg_start_decompress(&info);
        const size_t stride = size_t(info.output_width) * 4;
        pixels.resize(stride * info.output_height);
        while (info.output_scanline < info.output_height) {
            JSAMPROW rows[4];
            for (int i = 0; i < 4; ++i) {
                // Four rows are offered at each call, but near the bottom fewer are left, so the
                // pointers stop at the last row instead of running past the buffer. With 375 rows
                // and output_scanline at 373 they point to rows 373, 374, 374 and 374.
                rows[i] = pixels.data() + stride * std::min<size_t>(info.output_scanline + size_t(i), info.output_height - 1);
            }
            jpeg_read_scanlines(&info, rows, 4);
        }
        jpeg_finish_decompress(&info);
        checksum += pixels[pixels.size() / 2] + info.output_width;
        concurrency.end(started);
        ++done;
    }
    jpeg_destroy_decompress(&info);
    return done;
}

// The paths split into count disjoint parts of nearly equal size.
std::vector<std::vector<std::string>> split(const QStringList &paths, int count)
{
    std::vector<std::vector<std::string>> parts(static_cast<size_t>(count));
    for (qsizetype i = 0; i < paths.size(); ++i) {
        // The paths are dealt out in turn, so the parts differ by one file at most: five paths
        // over two parts give indices 0, 2, 4 and 1, 3. count must be above 0, and a count above
        // the number of paths leaves some parts empty.
        parts[size_t(i % count)].push_back(paths.at(i).toStdString());
    }
    return parts;
}

// The figures of one timed pass, or the medians of several when medianOf fills it, in which case
// made stays 0. The callers compare made with the number of files; a pass that ran out of time
// sets it to -1, which can never match.
struct RunResult
{
    double ms = 0;
    int made = 0;
    double atOnce = 0; // decodes running at once, on average over the run
    int peak = 0; // the most at once (0: not measured)
    double coresBusy = 0; // CPU time over the time taken
};

double cpuMs(const rusage &usage)
{
    // User and system time are added, seconds and microseconds apart: 1 s and 500,000 µs make 1000
    // + 500 = 1500 ms.
    return double(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) * 1000.0 + double(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1000.0;
}

double cpuMsOf(int who)
{
    // RUSAGE_SELF covers all the threads of this process, while RUSAGE_CHILDREN covers only
    // children that have ended and been waited for. The living decoding workers are in neither,
    // which is why the program's runs add workersCpuMs.
    rusage usage = {};
    getrusage(who, &usage);
    return cpuMs(usage);
}

RunResult floorRun(const QStringList &paths, int threads)
{
    // The paths are converted before the clock starts, so the floor is not charged for it.
    std::vector<std::string> files;
    for (const QString &path : paths) {
        files.push_back(path.toStdString());
    }
    std::atomic<size_t> next{0};
    // Every thread writes only to its own element of these vectors, so no lock is needed, and the
    // totals are read after the joins. The thread's number is captured by value because the loop
    // goes on changing it.
    std::vector<int> done(size_t(threads), 0);
    std::vector<quint64> sums(size_t(threads), 0);
    std::vector<double> cpu(size_t(threads), 0);
    Concurrency concurrency;
    const Clock::time_point start = Clock::now();
    std::vector<std::thread> workers;
    for (int t = 0; t < threads; ++t) {
        workers.emplace_back([&, t] {
            const double before = threadCpuMs();
            done[size_t(t)] = decodeEighths(files, next, sums[size_t(t)], concurrency);
            cpu[size_t(t)] = threadCpuMs() - before;
        });
    }
    for (std::thread &worker : workers) {
        worker.join();
    }
    RunResult result;
    result.ms = msSince(start);
    for (const int n : done) {
        result.made += n;
    }
    // The summed decode times over the time taken give the average number at once: 200 decodes of
    // 20 ms each are 4000 ms, and in a run of 1000 ms that is 4.
    result.atOnce = double(concurrency.busyNs.load()) / 1.0e6 / result.ms;
    result.peak = concurrency.peak.load();
    double cpuTotal = 0;
    for (const double ms : cpu) {
        cpuTotal += ms;
    }
    result.coresBusy = cpuTotal / result.ms;
    return result;
}

// ---- vipsthumbnail ------------------------------------------------------------------------

// Each of the processes makes the small pictures of its part, one after another, with one
// thread of its own (VIPS_CONCURRENCY=1), so that the processes are the parallelism.
RunResult vipsRun(const QString &vips, const QStringList &paths, int processes, const QString &outFolder)
{
    // The folder is emptied first because made is counted from the files found in it afterwards;
    // pictures left by an earlier run would hide those missing from this one.
    QDir(outFolder).removeRecursively();
    QDir().mkpath(outFolder);
    const auto parts = split(paths, processes);
    const std::string program = vips.toStdString();
    // The %s is not filled in here: vipsthumbnail puts each input's base name there. Those names
    // differ over the whole set, so processes sharing this folder do not overwrite each other's
    // pictures.
    const std::string output = (outFolder + QStringLiteral("/%s.png")).toStdString();

    std::vector<std::string> environment;
    for (char **e = environ; *e; ++e) {
        // An inherited setting is dropped (17 is the length of the name with its equals sign), so
        // that the children see just the one added below. environ itself is left alone, so the
        // change reaches only these processes.
        if (std::strncmp(*e, "VIPS_CONCURRENCY=", 17) != 0) {
            environment.emplace_back(*e);
        }
    }
    environment.emplace_back("VIPS_CONCURRENCY=1");
    // These pointers lead into the strings of environment, so that vector must not grow or change
    // once they are taken. The null at the end is how the child finds the end of the list.
    std::vector<char *> envp;
    for (std::string &entry : environment) {
        envp.push_back(entry.data());
    }
    envp.push_back(nullptr);

    std::vector<std::vector<std::string>> arguments(static_cast<size_t>(processes));
    for (int p = 0; p < processes; ++p) {
        // The program's name comes first because argv[0] is by convention the program itself. The
        // lists are all built before the clock starts, so that only starting the processes and
        // their work are timed.
        arguments[size_t(p)] = {program, "-s", "32", "-o", output};
        arguments[size_t(p)].insert(arguments[size_t(p)].end(), parts[size_t(p)].begin(), parts[size_t(p)].end());
    }
    // the CPU time of the children waited for: only these processes end meanwhile (the decoding
    // workers are kept)
    const double cpuBefore = cpuMsOf(RUSAGE_CHILDREN);
    const Clock::time_point start = Clock::now();
    std::vector<pid_t> children;
    for (int p = 0; p < processes; ++p) {
        // The pointers lead into arguments, which outlives the spawn; the array of pointers itself
        // is needed only until posix_spawn returns.
        std::vector<char *> argv;
        for (std::string &argument : arguments[size_t(p)]) {
            argv.push_back(argument.data());
        }
        argv.push_back(nullptr);
        pid_t pid = -1;
        if (posix_spawn(&pid, program.c_str(), nullptr, nullptr, argv.data(), envp.data()) != 0) {
            fail("cannot start", program);
        }
        children.push_back(pid);
    }
    // each process's end, seen within a millisecond
    bool clean = true;
    double processMs = 0; // the sum of the processes' lifetimes
    std::vector<pid_t> pending = children;
    while (!pending.empty()) {
        for (auto it = pending.begin(); it != pending.end();) {
            int status = 0;
            // WNOHANG gives 0 for a process that is still running, which is then asked again in
            // the next round. Waiting for each pid by itself, and not for any child, keeps this
            // loop from collecting a decoding worker that happens to end meanwhile.
            const pid_t ended = ::waitpid(*it, &status, WNOHANG);
            if (ended == 0 || (ended < 0 && errno == EINTR)) {
                ++it;
                continue;
            }
            processMs += msSince(start);
            // One process that fails, or is ended by a signal, clears this for good, and the whole
            // run then counts as 0 made, whatever files were written.
            clean = clean && ended == *it && WIFEXITED(status) && WEXITSTATUS(status) == 0;
            it = pending.erase(it);
        }
        if (!pending.empty()) {
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    }
    RunResult result;
    result.ms = msSince(start);
    result.peak = processes;
    // The lifetimes are taken from the common start: three processes ending after 80, 100 and 120
    // ms give 300 / 120 = 2.5 at once. The peak above is simply the number started and not a
    // measurement.
    result.atOnce = processMs / result.ms;
    result.coresBusy = (cpuMsOf(RUSAGE_CHILDREN) - cpuBefore) / result.ms;
    result.made = clean ? int(QDir(outFolder).entryList(QDir::Files).size()) : 0;
    return result;
}

// ---- the program's small pictures --------------------------------------------------------

// The CPU time the living children (the decoding workers) have used, from /proc.
double workersCpuMs()
{
    double ms = 0;
    // The kernel gives these times in clock ticks; at 100 ticks a second each is worth 10 ms.
    const double tick = 1000.0 / double(sysconf(_SC_CLK_TCK));
    // The kernel lists children under the thread that started them, so every thread of this
    // process is looked at. A thread or child that ends in between can no longer be opened and is
    // passed over.
    for (const QString &task : QDir(QStringLiteral("/proc/self/task")).entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        QFile children(QStringLiteral("/proc/self/task/%1/children").arg(task));
        if (!children.open(QIODevice::ReadOnly)) {
            continue;
        }
        for (const QByteArray &pid : children.readAll().split(' ')) {
            if (pid.trimmed().isEmpty()) {
                continue;
            }
            QFile stat(QStringLiteral("/proc/%1/stat").arg(QString::fromLatin1(pid.trimmed())));
            if (!stat.open(QIODevice::ReadOnly)) {
                continue;
            }
            // The name may itself hold spaces or brackets, so the split starts after the last
            // closing bracket. The state is then element 0 and field n is element n - 3, which
            // puts utime at 11 and stime at 12.
            const QByteArray text = stat.readAll();
            // after "pid (name) ": state is field 3, utime 14 and stime 15
            const QList<QByteArray> fields = text.mid(text.lastIndexOf(')') + 2).split(' ');
            if (fields.size() > 12) {
                ms += (fields.at(11).toDouble() + fields.at(12).toDouble()) * tick;
            }
        }
    }
    return ms;
}

// One list and one Thumbnails serve all the runs at all levels, so that building them is not
// timed; the runs are told apart by their generation. A picture that arrives with made false does
// not count, so failures show as a number below that of the files.
class OursBench
{
public:
    OursBench(int count) : m_list(Thumbnails::Size)
    {
        QPixmap generic(Thumbnails::Size);
        // Each place in the list needs a picture before a request can name it, so grey ones of the
        // right size stand in.
        generic.fill(Qt::gray);
        for (int i = 0; i < StoredPictures + count; ++i) {
            m_list.add(generic);
        }
        QObject::connect(&m_thumbnails, &Thumbnails::arrived, [this](int, bool made) { m_made += made ? 1 : 0; });
    }

    // each run makes every picture: the thumbnail cache (the bench's own) starts empty
    RunResult run(const QStringList &paths, const QString &thumbnailCache)
    {
        // Emptying the folder, like everything up to the start of the clock, stays outside the
        // measured time.
        QDir(thumbnailCache).removeRecursively();
        m_made = 0;
        const quint64 generation = ++m_generation;
        // The result is dropped: the call is there so that the one after the run tells of this
        // run's decodes and not of earlier ones.
        DecodeWorker::takeActivity();
        const double cpuBefore = cpuMsOf(RUSAGE_SELF) + workersCpuMs();
        const Clock::time_point start = Clock::now();
        m_thumbnails.begin(generation);
        for (qsizetype i = 0; i < paths.size(); ++i) {
            // Positions count from one after the stored pictures: with 200 files the list holds
            // 216, and the requests run from 17 to 216.
            m_thumbnails.request(generation, StoredPictures + 1 + int(i), paths.at(i));
        }
        const bool done = m_thumbnails.waitForDone(300000);
        RunResult result;
        result.ms = msSince(start);
        // After five minutes without an end the run counts as -1, whatever arrived, so that main
        // reports it as incomplete.
        result.made = done ? m_made : -1;
        const DecodeWorker::Activity activity = DecodeWorker::takeActivity();
        result.atOnce = double(activity.busyNs) / 1.0e6 / result.ms;
        result.peak = activity.peakBusy;
        // the program's threads and its workers
        result.coresBusy = (cpuMsOf(RUSAGE_SELF) + workersCpuMs() - cpuBefore) / result.ms;
        return result;
    }

private:
    ImageList m_list;
    // Declared after m_list because it is given that list's address: members are built in this
    // order and destroyed in reverse, so the list outlives it.
    Thumbnails m_thumbnails{&m_list};
    quint64 m_generation = 0;
    int m_made = 0;
};

// ---- the second visit: a folder listed again, its small pictures from the thumbnail cache -----

constexpr int VisitWidth = 1600;
constexpr int VisitHeight = 1200;

// The folder listed with "Image file preview" on through the main window, as the user lists it:
// from the start of the fill until the list has painted with every small picture in place.
class VisitBench
{
public:
    explicit VisitBench(const QString &settings)
    {
        // Has to come before the window is made, so that the window is built with the bench's
        // settings file in force.
        MainWindow::setSettingsFileForTesting(settings);
        m_form = std::make_unique<MainWindow>();
        m_form->Show();
        m_form->resize(1200, 800);
        const Clock::time_point start = Clock::now();
        // windowHandle is null until the native window exists, and an unexposed window is not
        // painted. The wait ends after 5 seconds at the latest, and the bench goes on either way.
        while ((!m_form->windowHandle() || !m_form->windowHandle()->isExposed()) && msSince(start) < 5000) {
            QCoreApplication::processEvents();
        }
        Bench::drainEvents();
        // A scrolling widget's paint events go to its viewport, so the watch has to sit there and
        // not on the list itself.
        m_form->ListView1->viewport()->installEventFilter(&m_watch);
        m_form->FileView->setChecked(true);
        QObject::connect(&m_form->listing().thumbnails(), &Thumbnails::arrived, [this](int, bool made) { m_made += made ? 1 : 0; });
    }

    RunResult run(const QString &folder, int expected)
    {
        Bench::enterFolder(*m_form, folder);
        Bench::drainEvents();
        // Counting starts only after the folder has been entered and the events this left have
        // been handled, so that pictures arriving from before are not taken for this pass's.
        m_made = 0;
        // A paint counts only from the moment all the expected pictures have arrived; earlier
        // paints, with some pictures still lacking, must not end the measurement.
        m_watch.ready = [this, expected] { return m_made >= expected; };
        m_watch.arm();
        DecodeWorker::takeActivity();
        const double cpuBefore = cpuMsOf(RUSAGE_SELF) + workersCpuMs();
        const Clock::time_point start = Clock::now();
        m_form->listing().View(QString());
        const bool shown = Bench::waitUntil([this] { return m_watch.seen; }, 120000);
        RunResult result;
        // The end is the moment of the paint as the watch noted it, not the moment the wait
        // noticed it, so the waiting loop adds nothing. If two minutes pass without such a paint,
        // the time is that of the wait and made is -1.
        result.ms = shown ? msSince(start, m_watch.paintedAt) : msSince(start);
        result.made = shown ? m_made : -1;
        const DecodeWorker::Activity activity = DecodeWorker::takeActivity();
        result.atOnce = double(activity.busyNs) / 1.0e6 / result.ms;
        result.peak = activity.peakBusy;
        result.coresBusy = (cpuMsOf(RUSAGE_SELF) + workersCpuMs() - cpuBefore) / result.ms;
        // Work still under way after the figures are taken is let finish here, so that it does not
        // run into the next pass or into the emptying of the cache before the next round.
        m_form->listing().thumbnails().waitForDone(60000);
        return result;
    }

private:
    std::unique_ptr<MainWindow> m_form;
    Bench::PaintWatch m_watch;
    int m_made = 0;
};

// The anchor: the cached PNGs read and decoded with libpng (its simplified API, into 32-bit
// pixels as the list holds them) one after another in one thread.
RunResult bareCachedRun(const QStringList &entries)
{
    const double cpuBefore = threadCpuMs();
    const Clock::time_point start = Clock::now();
    std::vector<char> bytes;
    std::vector<quint8> pixels;
    quint64 checksum = 0;
    RunResult result;
    for (const QString &entry : entries) {
        if (!readWhole(entry.toStdString(), bytes)) {
            continue;
        }
        // libpng's simplified interface wants the structure zeroed and its version set before the
        // first call, and refuses it otherwise.
        png_image image = {};
        image.version = PNG_IMAGE_VERSION;
        if (!png_image_begin_read_from_memory(&image, bytes.data(), bytes.size())) {
            continue;
        }
        image.format = PNG_FORMAT_BGRA;
        // The size follows from the format, so the format must be set first: a picture of 128x96
        // in BGRA takes 128 x 96 x 4 = 49,152 bytes. The row stride of 0 below stands for rows
        // without gaps.
        pixels.resize(PNG_IMAGE_SIZE(image));
        if (png_image_finish_read(&image, nullptr, pixels.data(), 0, nullptr)) {
            checksum += pixels[pixels.size() / 2];
            ++result.made;
        }
        png_image_free(&image);
    }
    result.ms = msSince(start);
    result.atOnce = 1;
    result.peak = 1;
    result.coresBusy = (threadCpuMs() - cpuBefore) / result.ms;
    if (checksum == 42) {
        std::printf(" "); // the pixels are used
    }
    return result;
}

bool secondVisit(const QString &cache, const QString &thumbnailCache, int files, int runs)
{
    const QString folder = cache + QStringLiteral("/visit-%1x%2-%3").arg(VisitWidth).arg(VisitHeight).arg(files);
    const QStringList paths = ensurePhotos(folder, files, VisitWidth, VisitHeight);
    {
        // Reading each photograph once brings it into the page cache, so that the first pass
        // measures the decoding and not the disk.
        std::vector<char> bytes;
        for (const QString &path : paths) {
            readWhole(path.toStdString(), bytes);
        }
    }
    // At 0 the pool takes the program's own sizing, the same value main passes for its highest
    // level.
    DecodeWorker::setPoolSize(0);
    VisitBench visit(cache + QStringLiteral("/settings.ini"));
    std::printf("\nsecond visit: %d photographs of %dx%d in %s, listed with \"Image file preview\" on through the main window (offscreen), %d runs "
                "after a warm-up\n",
                files,
                VisitWidth,
                VisitHeight,
                qPrintable(folder),
                runs);
    std::printf("  first: an empty thumbnail cache (%s); second: the same folder again, the cache filled; from the fill's start to the\n"
                "  list's paint with every small picture; bare: the %d cached PNGs opened, read and decoded with libpng in one thread\n",
                qPrintable(thumbnailCache),
                files);
    std::fflush(stdout);
    std::vector<RunResult> firsts, seconds, bares;
    bool complete = true;
    // The order within a round matters: the cache is emptied, the first pass fills it, the second
    // finds it filled, and the bare loop reads the same files. Round -1 is the warm-up, which is
    // checked for missing pictures but left out of the medians.
    for (int run = -1; run < runs; ++run) {
        QDir(thumbnailCache).removeRecursively();
        const RunResult first = visit.run(folder, files);
        const RunResult second = visit.run(folder, files);
        QStringList entries;
        const QDir normal(thumbnailCache + QStringLiteral("/normal"));
        // Listed after both passes, so the bare loop's count also shows whether one PNG for each
        // photograph really reached the cache.
        for (const QString &name : normal.entryList({QStringLiteral("*.png")}, QDir::Files)) {
            entries.append(normal.filePath(name));
        }
        const RunResult bare = bareCachedRun(entries);
        if (first.made != files || second.made != files || bare.made != files) {
            std::fprintf(stderr, "bench_thumbnails: second visit: first made %d, second %d, bare %d of %d\n", first.made, second.made, bare.made, files);
            complete = false;
        }
        if (run < 0) {
            continue;
        }
        firsts.push_back(first);
        seconds.push_back(second);
        bares.push_back(bare);
        std::printf("  run %d: first %8.1f ms (at once %5.2f, peak %2d, busy %5.2f)   second %7.1f ms (at once %5.2f, peak %2d, busy %5.2f)   bare "
                    "%7.1f ms\n",
                    run + 1,
                    first.ms,
                    first.atOnce,
                    first.peak,
                    first.coresBusy,
                    second.ms,
                    second.atOnce,
                    second.peak,
                    second.coresBusy,
                    bare.ms);
        std::fflush(stdout);
    }
    const auto med = [](const std::vector<RunResult> &results, auto field) {
        std::vector<double> values;
        for (const RunResult &r : results) {
            values.push_back(field(r));
        }
        return median(values);
    };
    const auto ms = [](const RunResult &r) { return r.ms; };
    const auto atOnce = [](const RunResult &r) { return r.atOnce; };
    const auto busy = [](const RunResult &r) { return r.coresBusy; };
    int peak = 0;
    for (const RunResult &r : seconds) {
        peak = std::max(peak, r.peak);
    }
    const double secondMs = med(seconds, ms);
    const double bareMs = med(bares, ms);
    // This is the ratio of the two medians, not the median of the ratios of single runs: 270 ms
    // against 200 ms gives 1.35, within the goal of 1.5.
    const double ratio = bareMs > 0 ? secondMs / bareMs : 0;
    const DecodeWorker::Sizing sizing = DecodeWorker::poolSizing();
    std::printf("\nsecond visit, medians of %d runs (%d workers):\n", runs, sizing.size);
    std::printf("  first visit (empty cache)   %8.1f ms   at once %5.2f  busy %5.2f\n", med(firsts, ms), med(firsts, atOnce), med(firsts, busy));
    std::printf("  second visit (cache filled) %8.1f ms   at once %5.2f (peak %d)  busy %5.2f\n", secondMs, med(seconds, atOnce), peak, med(seconds, busy));
    std::printf("  bare loop over the PNGs     %8.1f ms   one thread\n", bareMs);
    std::printf("  second / bare               %8.2f\n", ratio);
    std::printf("goals:\n");
    std::printf("  every picture shown within 0.3 s    %7.1f ms  %s\n", secondMs, verdict(secondMs <= 300));
    std::printf("  within 1.5 x the bare loop          %7.2f x   %s\n", ratio, verdict(ratio <= 1.5));
    if (!complete) {
        std::printf("  some runs did not show every picture (see above)\n");
    }
    // Tells only whether all the pictures were there in every round; a goal that was missed is
    // printed but does not change the result.
    return complete;
}

// ---- options and output -------------------------------------------------------------------

struct Options
{
    int runs = 5;
    int files = 200;
    QString cache;
    QString worker;
    QString vips = QStringLiteral("/usr/bin/vipsthumbnail");
    int visitFiles = 1000;
    QString part = QStringLiteral("all"); // all, first or second
};

int usage()
{
    std::fputs("usage: bench_thumbnails [--runs N] [--files N] [--cache DIR] [--worker PATH] [--vips PATH] [--visit-files N] [--part all|first|second]\n",
               stderr);
    return 2;
}

bool parseOptions(int argc, char **argv, Options &options)
{
    const bool read = Bench::readOptions(argc,
                                         argv,
                                         {
                                             {"--runs", Bench::intOption(options.runs)},
                                             {"--files", Bench::intOption(options.files)},
                                             {"--cache", Bench::textOption(options.cache)},
                                             {"--worker", Bench::textOption(options.worker)},
                                             {"--vips", Bench::textOption(options.vips)},
                                             {"--visit-files", Bench::intOption(options.visitFiles)},
                                             {"--part", Bench::textOption(options.part)},
                                         });
    const bool part = options.part == QLatin1String("all") || options.part == QLatin1String("first") || options.part == QLatin1String("second");
    // The numbers must be above 0 because the averages divide by the number of files and the
    // medians need at least one run. An unknown part is refused in the same way, with the usage
    // text and status 2.
    return read && part && options.runs > 0 && options.files > 0 && options.visitFiles > 0;
}

double perSecond(int images, double ms)
{
    // 200 pictures in 800 ms make 250 a second; a time of 0 gives 0 instead of a division by zero.
    return ms > 0 ? images * 1000.0 / ms : 0;
}
} // namespace

int main(int argc, char **argv)
{
    Options options;
    if (!parseOptions(argc, argv, options)) {
        return usage();
    }
    // Qt picks its platform plugin while QApplication is built, so this must come first. A
    // platform already chosen in the environment is kept.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) {
        qputenv("QT_QPA_PLATFORM", "offscreen");
    }
    QApplication app(argc, argv);

    if (options.cache.isEmpty()) {
        options.cache = QDir::tempPath() + QStringLiteral("/vexmira-bench-thumbnails");
    }
    if (options.worker.isEmpty()) {
        options.worker = Bench::buildTreeWorker();
    }
    if (options.worker.isEmpty() || !QFileInfo(options.worker).isExecutable()) {
        std::fprintf(stderr, "bench_thumbnails: no vexmira-worker (build it, or give --worker PATH)\n");
        return 1;
    }
    // vipsthumbnail takes part only in the first visit, so --part second works without it.
    if (options.part != QLatin1String("second") && !QFileInfo(options.vips).isExecutable()) {
        std::fprintf(stderr, "bench_thumbnails: no %s (apt-get install libvips-tools, or give --vips PATH)\n", qPrintable(options.vips));
        return 1;
    }
    QDir().mkpath(options.cache);
    // Made absolute because it goes into XDG_CACHE_HOME, where the XDG base directory rules have
    // relative paths ignored.
    const QString cache = QDir(options.cache).absolutePath();
    DecodeWorker::setWorkerPath(options.worker);
    // the desktop's thumbnail cache of the bench's own, never the user's
    qputenv("XDG_CACHE_HOME", QFile::encodeName(cache + QStringLiteral("/xdg")));
    // Asked for only once XDG_CACHE_HOME is set: the runs remove this folder with all that is in
    // it, so it must never be the user's own.
    const QString thumbnailCache = ThumbnailCache::folder();
    if (options.part == QLatin1String("second")) {
        const bool shown = secondVisit(cache, thumbnailCache, options.visitFiles, options.runs);
        DecodeWorker::shutdown();
        return shown ? 0 : 1;
    }
    const QString folder = cache + QStringLiteral("/photos-%1").arg(options.files);
    const QStringList paths = ensurePhotos(folder, options.files);
    const QString vipsOut = cache + QStringLiteral("/vips-out");

    qint64 totalBytes = 0;
    for (const QString &path : paths) {
        totalBytes += QFileInfo(path).size();
    }
    // into the page cache
    {
        std::vector<char> bytes;
        for (const QString &path : paths) {
            readWhole(path.toStdString(), bytes);
        }
    }

    // the cores this process may really use, not those the machine has
    const int cores = Machine::usableCores();
    std::vector<int> levels = {1, 2, cores};
    // Levels above the usable cores go, then neighbours that are equal: 8 cores give 1, 2, 8; two
    // cores give 1, 2, 2 and so 1, 2; one core gives 1, 1 and so just 1.
    levels.erase(std::remove_if(levels.begin(), levels.end(), [cores](int n) { return n > cores; }), levels.end());
    levels.erase(std::unique(levels.begin(), levels.end()), levels.end());

    std::printf("bench_thumbnails: %d photographs of %dx%d (JPEG q%d, %.1f MB on average) in %s\n",
                options.files,
                ImageWidth,
                ImageHeight,
                JpegQuality,
                double(totalBytes) / options.files / 1.0e6,
                qPrintable(folder));
    std::printf("  %d runs after a warm-up at each parallelism N; %d usable cores (%d online); worker %s\n",
                options.runs,
                cores,
                int(std::thread::hardware_concurrency()),
                qPrintable(options.worker));
    std::printf("  ours: Thumbnails with DecodeWorker::setPoolSize(N), at N=%d the program's own sizing\n", cores);
    std::printf(
        "  vips: N vipsthumbnail processes (VIPS_CONCURRENCY=1) over disjoint parts; floor: N threads of libjpeg at 1/8 taking the files from one queue\n");
    std::printf("  at once: decodes running at the same time, averaged over the run (peak); busy: cores kept busy (CPU time / time)\n");
    std::fflush(stdout);

    struct Level
    {
        int n;
        RunResult ours, vips, floor; // medians
        double oursRate, vipsRate, floorRate;
        DecodeWorker::Sizing sizing;
    };
    // Each figure's median is taken by itself, so the values of one result may come from different
    // runs. The peak is the highest of all the runs and not a median.
    const auto medianOf = [](const std::vector<RunResult> &runs) {
        RunResult m;
        std::vector<double> values;
        const auto field = [&](auto get) {
            values.clear();
            for (const RunResult &r : runs) {
                values.push_back(get(r));
            }
            return median(values);
        };
        m.ms = field([](const RunResult &r) { return r.ms; });
        m.atOnce = field([](const RunResult &r) { return r.atOnce; });
        m.coresBusy = field([](const RunResult &r) { return r.coresBusy; });
        for (const RunResult &r : runs) {
            m.peak = std::max(m.peak, r.peak);
        }
        return m;
    };
    std::vector<Level> results;
    bool complete = true;
    OursBench ours(options.files);
    for (const int n : levels) {
        // The highest level leaves the size to the program, so its pool may differ from N; the
        // sizing stored with the level tells what it was. With a single core N=1 is that level
        // too.
        DecodeWorker::setPoolSize(n == cores ? 0 : n);
        std::vector<double> oursRate;
        std::vector<double> vipsRate;
        std::vector<double> floorRate;
        std::vector<RunResult> oursRuns;
        std::vector<RunResult> vipsRuns;
        std::vector<RunResult> floorRuns;
        // Each round runs the three one after another, so that a slow change in the machine's load
        // or heat touches them alike instead of falling on one of them.
        for (int run = -1; run < options.runs; ++run) {
            const RunResult o = ours.run(paths, thumbnailCache);
            const RunResult v = vipsRun(options.vips, paths, n, vipsOut);
            const RunResult f = floorRun(paths, n);
            if (o.made != options.files || v.made != options.files || f.made != options.files) {
                std::fprintf(stderr, "bench_thumbnails: N=%d: ours made %d, vips %d, the floor %d of %d\n", n, o.made, v.made, f.made, options.files);
                // An incomplete run still goes into the medians; this flag is what carries the
                // shortfall to the closing message and the exit status.
                complete = false;
            }
            if (run < 0) {
                continue; // the warm-up: the workers start
            }
            oursRuns.push_back(o);
            vipsRuns.push_back(v);
            floorRuns.push_back(f);
            oursRate.push_back(perSecond(options.files, o.ms));
            vipsRate.push_back(perSecond(options.files, v.ms));
            floorRate.push_back(perSecond(options.files, f.ms));
            std::printf("  N=%-2d run %d: ours %7.1f/s (at once %5.2f, peak %2d, busy %5.2f)   vips %7.1f/s (at once %5.2f, busy %5.2f)   floor "
                        "%7.1f/s (at once %5.2f, busy %5.2f)\n",
                        n,
                        run + 1,
                        oursRate.back(),
                        o.atOnce,
                        o.peak,
                        o.coresBusy,
                        vipsRate.back(),
                        v.atOnce,
                        v.coresBusy,
                        floorRate.back(),
                        f.atOnce,
                        f.coresBusy);
            std::fflush(stdout);
        }
        // The sizing is asked for here, while this level's pool is still in force, because the
        // next level or the shutdown changes it.
        results.push_back({n,
                           medianOf(oursRuns),
                           medianOf(vipsRuns),
                           medianOf(floorRuns),
                           median(oursRate),
                           median(vipsRate),
                           median(floorRate),
                           DecodeWorker::poolSizing()});
    }
    DecodeWorker::shutdown();
    QDir(vipsOut).removeRecursively();

    for (const Level &level : results) {
        // Printed only for a level where the pool chose its own size; shifting by 20 bits turns
        // bytes into units of 1,048,576 bytes, so 536,870,912 shows as 512.
        if (level.sizing.automatic) {
            std::printf("\nthe program's own sizing: %d workers (%d cores; a budget of %lld MB, one worker measured at %lld MB at most)\n",
                        level.sizing.size,
                        level.sizing.cores,
                        level.sizing.budgetBytes >> 20,
                        level.sizing.largestWorkerBytes >> 20);
        }
    }
    std::printf("\nmedians of %d runs, images per second; the decodes that really ran at once (average, peak) and the cores kept busy:\n", options.runs);
    std::printf("  %3s %8s %8s %8s %10s %11s   %-17s %-17s %-17s\n",
                "N",
                "ours",
                "vips",
                "floor",
                "ours/vips",
                "ours/floor",
                "ours at once/busy",
                "vips at once/busy",
                "floor at once/busy");
    for (const Level &level : results) {
        const auto pair = [](const RunResult &r) {
            // The usual text takes 16 characters, such as a 3.85 average, a peak of 4 and 3.90
            // cores; snprintf cuts anything longer to fit the array.
            char text[48];
            std::snprintf(text, sizeof text, "%5.2f (%2d) %5.2f", r.atOnce, r.peak, r.coresBusy);
            return std::string(text);
        };
        // The strings pair returns are temporaries that live until the end of this whole call, so
        // their c_str pointers stay valid while it prints.
        std::printf("  %3d %8.1f %8.1f %8.1f %10.2f %11.2f   %-17s %-17s %-17s\n",
                    level.n,
                    level.oursRate,
                    level.vipsRate,
                    level.floorRate,
                    level.vipsRate > 0 ? level.oursRate / level.vipsRate : 0,
                    level.floorRate > 0 ? level.oursRate / level.floorRate : 0,
                    pair(level.ours).c_str(),
                    pair(level.vips).c_str(),
                    pair(level.floor).c_str());
    }
    std::printf("\ngoals (labelled by the decodes that ran at once, at most):\n");
    for (const Level &level : results) {
        // A rival's rate of 0 gives a ratio of 0, which cannot pass for a win. As an example, 300
        // a second against 240 is 1.25 and meets 1.2, and against a floor of 400 it is 0.75 and
        // just meets that goal.
        const double toVips = level.vipsRate > 0 ? level.oursRate / level.vipsRate : 0;
        const double toFloor = level.floorRate > 0 ? level.oursRate / level.floorRate : 0;
        std::printf("  N=%-2d (%2d ran) ours >= 1.2 x vipsthumbnail   %6.2f x  %s\n", level.n, level.ours.peak, toVips, verdict(toVips >= 1.2));
        std::printf("  N=%-2d (%2d ran) ours >= 0.75 x the floor      %6.2f x  %s\n", level.n, level.ours.peak, toFloor, verdict(toFloor >= 0.75));
    }
    if (!complete) {
        std::printf("  some runs did not make every picture (see above)\n");
    }
    if (options.part == QLatin1String("all")) {
        // The call stands before the && so that the second visit runs even when the first was
        // incomplete; the other way round it would be skipped.
        complete = secondVisit(cache, thumbnailCache, options.visitFiles, options.runs) && complete;
        DecodeWorker::shutdown();
    }
    return complete ? 0 : 1;
}
