// bench_listing: times the listing of a large folder through the program's own fill, offscreen,
// from the call of View until the list's viewport has painted once, against a plain C++ loop
// over the same folder (getdents64, subfolders first, a trivial matcher, a switch on the
// extension and one statx per entry). Floor and fill run interleaved in the same process. It
// also times a whole repaint of the list's viewport amid the listed files.
//
// usage: bench_listing [--runs N] [--files N] [--cache DIR]
//
// The folders are generated once in the cache folder ($TMPDIR/vexmira-bench-listing by default)
// and reused: flat-N holds N empty files and 50 subfolders, sized-M holds M = N/10 files of
// random sizes (0..64 KiB, real bytes) and 5 subfolders.

#include "catalogue/listing.h"
#include "app/mainwindow.h"
#include "benchsupport.h"
#include "catalogue/classify.h"
#include "formats/runtimeerror.h"
#include "formfolders.h"
#include "platform/filename.h"
#include "platform/fileops.h"
#include "platform/runtime.h"
#include "platform/wildcard.h"

#include <QApplication>
#include <QDir>
#include <QFileInfo>
#include <QTimer>
#include <QWindow>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <malloc.h>
#include <string>
#include <string_view>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>
#include <vector>

namespace {
using Bench::enterFolder;
using Bench::median;
using Bench::verdict;
using Clock = std::chrono::steady_clock;

// The default end is evaluated at each call, so msSince(start) means "until now". Passing both
// ends lets several figures share one instant, as fillOnce does with returned.
double msSince(Clock::time_point start, Clock::time_point end = Clock::now())
{
    return std::chrono::duration<double, std::milli>(end - start).count();
}

// An empty list gives 0, because max_element would return end() there, which must not be
// dereferenced.
double maxOf(const std::vector<double> &values)
{
    return values.empty() ? 0 : *std::max_element(values.begin(), values.end());
}

// Prints errno as it stands, so call it directly after the failed call, before anything else can
// change errno. It ends the process with status 1 through std::exit, so the callers' local objects
// are not destroyed.
[[noreturn]] void fail(const char *what, const QByteArray &path = QByteArray())
{
    std::fprintf(stderr, "bench_listing: %s %s: %s\n", what, path.constData(), std::strerror(errno));
    std::exit(1);
}

// ---- memory -------------------------------------------------------------------------------

// A "VmXXX:" line of /proc/self/status, in KiB.
qint64 procStatusKiB(const char *key)
{
    FILE *f = std::fopen("/proc/self/status", "r");
    if (!f) {
        return -1;
    }
    char line[256];
    // Stays -1 when the file has no such line, the same answer as when it cannot be opened.
    qint64 value = -1;
    const size_t keyLength = std::strlen(key);
    while (std::fgets(line, sizeof line, f)) {
        // The colon test makes the key match as a whole, so "VmR" would not pick up the "VmRSS:"
        // line. Reading line[keyLength] is within the string, since strncmp has just found that
        // many equal characters before it.
        if (std::strncmp(line, key, keyLength) == 0 && line[keyLength] == ':') {
            // strtoll skips the blanks before the number and stops at the unit after it.
            value = std::strtoll(line + keyLength + 1, nullptr, 10);
            break;
        }
    }
    std::fclose(f);
    return value;
}

qint64 rssKiB()
{
    return procStatusKiB("VmRSS");
}

qint64 hwmKiB()
{
    return procStatusKiB("VmHWM");
}

// Sets the high-water mark back to the current RSS (Linux 4.0 and later); false when refused.
bool resetHwm()
{
    const int fd = ::open("/proc/self/clear_refs", O_WRONLY | O_CLOEXEC);
    if (fd < 0) {
        return false;
    }
    const bool done = ::write(fd, "5", 1) == 1;
    ::close(fd);
    return done;
}

// Megabytes of 1,000,000 bytes.
double mb(qint64 kib)
{
    // The source counts in 1,024-byte units: 51,200 KiB is 52,428,800 bytes and gives 52.4 MB.
    return double(kib) * 1024.0 / 1.0e6;
}

// ---- the generated folders ----------------------------------------------------------------

struct Rng
{
    // The caller's seed fixes the whole sequence, so the same seed always gives the same names,
    // sizes and offsets.
    quint64 state;
    quint32 next()
    {
        // The product is meant to overflow; unsigned arithmetic simply wraps modulo 2^64.
        state = state * 6364136223846793005ULL + 1442695040888963407ULL;
        // The shift keeps the upper 31 bits, so results lie below 2^31. The low bits of such a
        // generator repeat after short periods and would make poor remainders.
        return quint32(state >> 33);
    }
};

// Names as a user's folder has them: a few stems, numbers, extensions in both cases, some
// without an extension, some with two dots.
std::string fileName(Rng &rng, int index)
{
    static const char *const stems[] = {"Report", "photo", "IMG_", "track", "Notes", "data", "Scan", "clip", "invoice", "backup"};
    static const char *const extensions[] = {"txt", "jpg", "BMP", "avi", "mid", "wav", "rtf", "hpt", "exe", "htm", "gif", "ico",
                                             "dbf", "xls", "doc", "dat", "log", "Mpg", "tif", "zip", "pdf", "png", "mmp", "ini"};
    constexpr int stemCount = int(sizeof stems / sizeof *stems);
    constexpr int extensionCount = int(sizeof extensions / sizeof *extensions);
    char buffer[96];
    // One draw serves both choices: its remainder by 10 picks the stem, and the bits above the
    // lowest eight pick the extension. The draw is made even for a name without an extension, so
    // every name uses up exactly one number.
    const quint32 r = rng.next();
    const char *stem = stems[r % stemCount];
    const char *extension = extensions[(r >> 8) % extensionCount];
    // Index 0 falls in this branch, as does 1961 (37 x 53), which would also pass the next test.
    // Every form of name contains the index right after a stem without digits, so no two files of
    // a folder share a name.
    if (index % 37 == 0) {
        std::snprintf(buffer, sizeof buffer, "%s %06d", stem, index);
    } else if (index % 53 == 0) {
        // Gives names such as "data-000053.tar.jpg". classifyByExtension looks from the first dot,
        // sees "tar.jpg" and puts them in class 2.
        std::snprintf(buffer, sizeof buffer, "%s-%06d.tar.%s", stem, index, extension);
    } else {
        std::snprintf(buffer, sizeof buffer, "%s%06d.%s", stem, index, extension);
    }
    return buffer;
}

// write may take fewer bytes than asked, so the loop moves on by what was taken until nothing is
// left. An interrupted call is repeated, any other error ends the program, and a size of 0 writes
// nothing.
void writeAll(int fd, const char *data, size_t size, const QByteArray &path)
{
    while (size > 0) {
        const ssize_t n = ::write(fd, data, size);
        if (n < 0) {
            if (errno == EINTR) {
                continue;
            }
            fail("cannot write", path);
        }
        data += n;
        size -= size_t(n);
    }
}

// Makes folder with files files and folders subfolders unless a finished one is there already;
// a file next to it ("<folder>.ready") marks it finished. maxSize < 0 makes empty files.
void ensureFolder(const QString &folder, int files, int folders, int maxSize)
{
    // The mark lies beside the folder and not in it, where it would count as one more listed file.
    const QString readyMark = folder + QStringLiteral(".ready");
    // Both must be there: a mark whose folder has been deleted does not count as finished.
    if (QFileInfo::exists(readyMark) && QFileInfo(folder).isDir()) {
        return;
    }
    std::fprintf(stderr, "generating %s (%d files, %d folders)...\n", qPrintable(folder), files, folders);
    // Clears what an interrupted run may have left, so that the row counts match files and folders
    // exactly.
    QDir(folder).removeRecursively();
    if (!QDir().mkpath(folder)) {
        fail("cannot make", folder.toLocal8Bit());
    }
    const QByteArray base = folder.toLocal8Bit() + '/';
    // The seed depends only on the file count and the size limit, so a folder made again gets the
    // same contents. Adding 1 turns the -1 for empty files into 0 before the unsigned conversion.
    Rng rng{quint64(files) * 2654435761ULL + quint64(maxSize + 1)};
    for (int i = 0; i < folders; ++i) {
        char name[32];
        std::snprintf(name, sizeof name, "Folder %02d", i + 1);
        const QByteArray path = base + name;
        if (::mkdir(path.constData(), 0755) != 0 && errno != EEXIST) {
            fail("cannot make", path);
        }
    }
    // The extra byte keeps the buffer from being empty when maxSize is negative, and leaves one
    // valid offset for a file of the full size. For maxSize 65,536 it holds 65,537 bytes.
    std::vector<char> bytes(size_t(std::max(maxSize, 0)) + 1);
    for (char &b : bytes) {
        b = char(rng.next() & 0xff);
    }
    for (int i = 0; i < files; ++i) {
        const QByteArray path = base + QByteArray::fromStdString(fileName(rng, i));
        const int fd = ::open(path.constData(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
        if (fd < 0) {
            fail("cannot create", path);
        }
        if (maxSize >= 0) {
            // The + 1 makes maxSize itself a possible size, and 0 is possible as well.
            const size_t size = rng.next() % (quint32(maxSize) + 1);
            // size is at most bytes.size() - 1, so the divisor is never 0 and the slice always
            // ends inside the buffer. A size of 10,000 out of 65,537 bytes allows offsets 0 to
            // 55,536.
            const size_t offset = rng.next() % (bytes.size() - size);
            writeAll(fd, bytes.data() + offset, size, path);
        }
        ::close(fd);
    }
    // Must come last: every earlier failure leaves through fail, so the mark only appears once all
    // files are written. If the mark itself cannot be created, nothing is reported and the folder
    // is made again on the next run.
    const int fd = ::open(readyMark.toLocal8Bit().constData(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd >= 0) {
        ::close(fd);
    }
}

// ---- the floor ----------------------------------------------------------------------------

struct FloorResult
{
    qint64 folders = 0;
    qint64 files = 0;
    qint64 bytes = 0;
    // Made from whole seconds, with the fraction dropped, and taken over folders and files
    // together; 0 when no time could be read.
    qint64 newestMs = 0;
    quint64 kinds = 0; // sum of the classes, so that the classification is not thrown away
    double readMs = 0; // getdents64 and the split into folders and files
    double statMs = 0; // matching, classifying and statx
};

// Mirrors the record that getdents64 writes, so the order and width of the fields must not change.
// The name ends with a NUL and runs on past the single byte declared here; d_reclen gives the
// length of the whole record.
struct LinuxDirent64
{
    quint64 d_ino;
    qint64 d_off;
    unsigned short d_reclen;
    unsigned char d_type;
    char d_name[1];
};

// Knows only the two match-all patterns; anything else is compared literally and with case.
// noinline keeps the body out of floorListing, where the constant "*.*" would let the compiler
// drop the test from the measured loop.
[[gnu::noinline]] bool matchesPattern(std::string_view pattern, std::string_view name)
{
    if (pattern == "*.*" || pattern == "*") {
        return true;
    }
    return pattern == name;
}

// Packs three characters into one number, so that a switch can compare them at once: 't', 'x', 't'
// gives 0x747874. Being constexpr, it can stand in case labels. The step through quint8 matters
// where char is signed, since a negative value would otherwise set all the higher bits.
constexpr quint32 ext3(char a, char b, char c)
{
    return quint32(quint8(a)) << 16 | quint32(quint8(b)) << 8 | quint32(quint8(c));
}

int classifyByExtension(std::string_view name)
{
    // Searches for the first dot, not the last, so a name with two dots is judged by everything
    // after the first one.
    const size_t dot = name.find('.');
    // For "photo000001.jpg" the size is 15 and the dot is at 11, which leaves 3. Passing this test
    // is also what makes the three index reads below stay inside the name.
    if (dot == std::string_view::npos || name.size() - dot - 1 != 3) {
        return 2;
    }
    // Folds ASCII letters only, which is enough for the labels below, so "BMP" and "bmp" get the
    // same class.
    const auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c; };
    switch (ext3(lower(name[dot + 1]), lower(name[dot + 2]), lower(name[dot + 3]))) {
    case ext3('t', 'x', 't'):
    case ext3('i', 'n', 'i'):
    case ext3('l', 'o', 'g'):
    case ext3('b', 'a', 't'):
        return 4;
    case ext3('h', 'p', 't'):
        return 5;
    case ext3('r', 't', 'f'):
        return 6;
    case ext3('m', 'd', 'b'):
    case ext3('d', 'b', 'f'):
    case ext3('x', 'l', 's'):
    case ext3('w', 'k', '1'):
    case ext3('w', 'k', '3'):
    case ext3('w', 'k', '4'):
        return 7;
    case ext3('a', 'v', 's'):
    case ext3('m', 'p', 'g'):
    case ext3('a', 'v', 'i'):
    case ext3('m', 'o', 'v'):
    case ext3('f', 'l', 'c'):
    case ext3('f', 'l', 'i'):
    case ext3('a', 'w', 'a'):
    case ext3('a', 'w', 'm'):
    case ext3('m', 'm', 'm'):
        return 8;
    case ext3('w', 'm', 'f'):
    case ext3('b', 'm', 'p'):
    case ext3('j', 'p', 'g'):
    case ext3('g', 'i', 'f'):
    case ext3('i', 'c', 'o'):
    case ext3('t', 'i', 'f'):
    case ext3('p', 'c', 'x'):
    case ext3('t', 'g', 'a'):
        return 9;
    case ext3('m', 'i', 'd'):
    case ext3('r', 'm', 'i'):
        return 10;
    case ext3('w', 'a', 'v'):
        return 11;
    case ext3('h', 't', 'm'):
        return 14;
    case ext3('e', 'x', 'e'):
        return 15;
    case ext3('m', 'm', 'p'):
        return 16;
    // An unlisted extension such as "zip" or "pdf" gets the same class as a name without a
    // three-letter extension.
    default:
        return 2;
    }
}

// Works in two timed passes: first the whole folder is read and split into two lists of names,
// then each name gets its statx, the subfolders before the files. A folder that cannot be opened
// or read ends the program.
FloorResult floorListing(const QByteArray &folder)
{
    FloorResult result;
    // Stays open to the end, because the fstatat and statx calls below resolve the bare names
    // against it.
    const int fd = ::open(folder.constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) {
        fail("cannot open", folder);
    }
    std::vector<std::string> folders;
    std::vector<std::string> files;
    std::vector<char> buffer(size_t(1) << 20);
    // The clock starts after the open and the buffer's allocation, so readMs leaves both out;
    // FloorRun::ms includes them.
    const Clock::time_point start = Clock::now();
    for (;;) {
        // Returns the number of bytes filled with records, 0 at the end of the folder, or -1 with
        // errno set.
        const long n = ::syscall(SYS_getdents64, fd, buffer.data(), buffer.size());
        if (n < 0) {
            fail("getdents64", folder);
        }
        if (n == 0) {
            break;
        }
        for (long offset = 0; offset < n;) {
            const auto *entry = reinterpret_cast<const LinuxDirent64 *>(buffer.data() + offset);
            // Has to move on before the continue below, or a hidden name would be looked at
            // forever. entry still points at the current record.
            offset += entry->d_reclen;
            const char *name = entry->d_name;
            if (name[0] == '.') {
                continue; // ".", ".." and the hidden ones
            }
            unsigned char type = entry->d_type;
            // Some file systems do not report a type, and a link's own type does not tell what it
            // leads to. fstatat with flags 0 follows the link, so a link to a folder is listed as
            // a folder, while a broken link stays DT_UNKNOWN and is dropped.
            if (type == DT_UNKNOWN || type == DT_LNK) {
                struct stat target;
                type = ::fstatat(fd, name, &target, 0) != 0 ? DT_UNKNOWN : S_ISDIR(target.st_mode) ? DT_DIR : S_ISREG(target.st_mode) ? DT_REG : DT_UNKNOWN;
            }
            if (type == DT_DIR) {
                // Copies the name, as it must: the next getdents64 call overwrites the buffer.
                folders.emplace_back(name);
            } else if (type == DT_REG) {
                files.emplace_back(name);
            }
        }
    }
    const Clock::time_point read = Clock::now();
    struct statx sx;
    for (const std::string &name : folders) {
        if (::statx(fd, name.c_str(), 0, STATX_MTIME, &sx) == 0) {
            result.newestMs = std::max<qint64>(result.newestMs, qint64(sx.stx_mtime.tv_sec) * 1000);
        }
        // Counted even when statx fails, as the files below are, so the row count depends on the
        // names alone.
        ++result.folders;
    }
    for (const std::string &name : files) {
        if (!matchesPattern("*.*", name)) {
            continue;
        }
        result.kinds += quint64(classifyByExtension(name));
        if (::statx(fd, name.c_str(), 0, STATX_SIZE | STATX_MTIME, &sx) == 0) {
            result.bytes += qint64(sx.stx_size);
            result.newestMs = std::max<qint64>(result.newestMs, qint64(sx.stx_mtime.tv_sec) * 1000);
        }
        ++result.files;
    }
    result.readMs = msSince(start, read);
    // Taken before the close, which therefore does not count towards statMs.
    result.statMs = msSince(read);
    ::close(fd);
    return result;
}

// ---- the program's fill -------------------------------------------------------------------

// Notes the paint events of the list's viewport once armed.
class PaintWatch : public QObject
{
public:
    bool armed = false;
    bool seen = false;

protected:
    // Sees the event before the viewport does and passes on the base class's false, so the
    // painting still takes place. seen is thus set just before the paint; fillOnce reads its clock
    // after processEvents has returned, when the paint is done.
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (armed && event->type() == QEvent::Paint) {
            seen = true;
        }
        return QObject::eventFilter(watched, event);
    }
};

struct FillResult
{
    double totalMs = 0; // from the call of View to the end of the first paint
    double beforeFirstYieldMs = 0; // folder reading and sorting, up to the first yield
    double fillMs = 0; // from the call of View until it returns
    double paintMs = 0; // from the return of View to the end of the first paint
    double maxStallMs = 0; // the longest gap between the stall timer's ticks during the fill
    int yields = 0;
    int rows = 0;
    qint64 rssBeforeKiB = 0;
    qint64 rssAfterKiB = 0;
    qint64 rssTrimmedKiB = 0; // after the fill, once the allocator gave back its free memory
    qint64 hwmKiB = -1; // the high-water mark during the fill (-1 when it could not be reset)
    QString bytesText;
};

// Handling one event can post others, so a single pass may leave work behind. The fixed number of
// passes also ends when a handler keeps posting events.
void drainEvents()
{
    for (int i = 0; i < 3; ++i) {
        QCoreApplication::sendPostedEvents();
        QCoreApplication::processEvents();
    }
}

// Events are drained before malloc_trim, so that memory freed by their handlers goes back to the
// system too. Otherwise the next fill would reuse those pages and its RSS growth would come out
// too small.
void clearList(MainWindow &form)
{
    form.ListView1->clearItems();
    drainEvents();
    ::malloc_trim(0);
}

// Empties the list, enters the folder and takes the memory baseline before the clock starts, then
// times View and the wait for the first paint after it. Exits the program when no paint comes
// within 10 seconds.
FillResult fillOnce(MainWindow &form, PaintWatch &watch, const QString &folder)
{
    FillResult result;
    clearList(form);
    enterFolder(form, folder);
    drainEvents();
    result.rssBeforeKiB = rssKiB();
    // Reset right after the baseline is read, so that the peak and rssBeforeKiB start from about
    // the same level.
    const bool hwmReset = resetHwm();

    Clock::time_point lastTick;
    double maxGap = 0;
    QTimer stallTimer;
    stallTimer.setTimerType(Qt::PreciseTimer);
    stallTimer.setInterval(10);
    // Ticks arrive only when View lets events run, so a long gap is time in which the event loop
    // was held: ticks at 10, 20 and 75 ms give 55. Even an idle loop shows about 10 ms, the
    // interval itself. The lambda refers to lastTick and maxGap, which are declared before the
    // timer and so outlive it.
    QObject::connect(&stallTimer, &QTimer::timeout, [&] {
        const Clock::time_point now = Clock::now();
        maxGap = std::max(maxGap, msSince(lastTick, now));
        lastTick = now;
    });
    Clock::time_point firstYield;
    int yields = 0;
    // The hook refers to locals of this function, so it has to be taken out again before the
    // function returns.
    Runtime::setYieldHook([&] {
        if (yields++ == 0) {
            firstYield = Clock::now();
        }
    });

    watch.armed = false;
    watch.seen = false;
    const Clock::time_point start = Clock::now();
    // Lets the first gap count from the call of View and not from an unset time.
    lastTick = start;
    stallTimer.start();
    form.listing().View(QString());
    const Clock::time_point returned = Clock::now();
    // Adds the stretch after the last tick. Without it, a View that never let events run would
    // report no stall at all.
    maxGap = std::max(maxGap, msSince(lastTick, returned));
    stallTimer.stop();
    Runtime::setYieldHook(nullptr);

    // Armed only now, so paints that happened while View was running do not end the measurement.
    watch.armed = true;
    while (!watch.seen && msSince(returned) < 10000) {
        QCoreApplication::processEvents();
    }
    const Clock::time_point painted = Clock::now();
    watch.armed = false;
    if (!watch.seen) {
        std::fprintf(stderr, "bench_listing: the list was not painted within 10 s\n");
        std::exit(1);
    }

    result.totalMs = msSince(start, painted);
    result.fillMs = msSince(start, returned);
    result.paintMs = msSince(returned, painted);
    // Without any yield firstYield was never set, and the whole fill counts as the time before it.
    result.beforeFirstYieldMs = yields > 0 ? msSince(start, firstYield) : result.fillMs;
    result.maxStallMs = maxGap;
    result.yields = yields;
    result.rows = form.ListView1->itemCount();
    // Must be read before malloc_trim, which lowers the RSS; the value after it is kept
    // separately.
    result.rssAfterKiB = rssKiB();
    result.hwmKiB = hwmReset ? hwmKiB() : -1;
    ::malloc_trim(0);
    result.rssTrimmedKiB = rssKiB();
    result.bytesText = form.ByteTotalText;
    return result;
}

// The time of one whole repaint of the list's viewport, in the middle of the listed folder
// (there the cells show the files' names), as the median of a few.
double repaintMs(MainWindow &form)
{
    ListViewControl *list = form.ListView1;
    list->ensureVisible(list->itemCount() / 2);
    // Gets the painting caused by the scroll out of the way before the first measured repaint.
    drainEvents();
    std::vector<double> times;
    for (int i = 0; i < 7; ++i) {
        const Clock::time_point start = Clock::now();
        // repaint paints before it returns, whereas update would only queue the work and leave
        // nothing to time.
        list->viewport()->repaint();
        times.push_back(msSince(start));
    }
    return median(times);
}

struct FloorRun
{
    double ms = 0;
    FloorResult result;
};

// ms covers the whole call, including the open, the buffer and the freeing of the name lists, so
// it is more than readMs and statMs together. The path is encoded before the clock starts.
FloorRun floorOnce(const QString &folder)
{
    const QByteArray path = folder.toLocal8Bit();
    const Clock::time_point start = Clock::now();
    FloorRun run;
    run.result = floorListing(path);
    run.ms = msSince(start);
    return run;
}

// The same rows as the floor: "..", the subfolders and the files, and the same byte total.
bool sameListing(const FillResult &ours, const FloorResult &floor, const QString &folder)
{
    // The 1 stands for the ".." row: 50 subfolders and 100,000 files make 100,051 rows.
    const qint64 expectedRows = 1 + floor.folders + floor.files;
    // The comparison is on the exact text, without digit grouping; a folder of empty files has to
    // show "0 Byte".
    const QString expectedBytes = QString::number(floor.bytes) + QStringLiteral(" Byte");
    if (ours.rows == expectedRows && ours.bytesText == expectedBytes) {
        return true;
    }
    std::fprintf(stderr,
                 "bench_listing: %s: the fill gave %d rows and \"%s\", the floor %lld rows and \"%s\"\n",
                 qPrintable(folder),
                 ours.rows,
                 qPrintable(ours.bytesText),
                 qint64(expectedRows),
                 qPrintable(expectedBytes));
    return false;
}

// ---- where the time goes ------------------------------------------------------------------

// Times the steps of the fill that can be reached from outside, one by one, on folder.
void printPhases(MainWindow &form, const QString &folder)
{
    clearList(form);
    enterFolder(form, folder);
    Clock::time_point t = Clock::now();
    const std::vector<FileOps::FolderEntry> entries = FileOps::readFolder(folder);
    const double readMs = msSince(t);

    QStringList names;
    for (const FileOps::FolderEntry &entry : entries) {
        if (entry.isFile && !entry.hidden) {
            names.append(entry.name);
        }
    }
    const Wildcard all(QStringLiteral("*.*"));
    t = Clock::now();
    int matched = 0;
    for (const QString &name : std::as_const(names)) {
        // The count is printed at the end, so the compiler cannot discard the loop as unused; the
        // sums in the loops below serve the same way.
        matched += all.matches(name) ? 1 : 0;
    }
    const double matchMs = msSince(t);
    t = Clock::now();
    // Sorts in place, so all the later steps go through the names in sorted order.
    sortNames(names);
    const double sortMs = msSince(t);

    t = Clock::now();
    form.File1->setPath(folder);
    const double fileListMs = msSince(t);
    t = Clock::now();
    form.Dir1->setPath(folder); // reads the file list again through its change handler
    const double dirSetPathMs = msSince(t);

    const QString prefix = folder + QLatin1Char('/');
    t = Clock::now();
    int pictures = 0;
    for (const QString &name : std::as_const(names)) {
        pictures += ClassifyListFile(name).picture();
    }
    const double classifyMs = msSince(t);
    t = Clock::now();
    qint64 total = 0;
    for (const QString &name : std::as_const(names)) {
        total += FileOps::status(prefix + name).length;
    }
    const double statusMs = msSince(t);

    t = Clock::now();
    std::vector<QByteArray> paths;
    paths.reserve(size_t(names.size()));
    for (const QString &name : std::as_const(names)) {
        paths.push_back(FileName::encode(prefix + name));
    }
    const double encodeMs = msSince(t);
    struct stat st;
    t = Clock::now();
    for (const QByteArray &path : paths) {
        total += ::lstat(path.constData(), &st) == 0 ? st.st_size : 0;
    }
    const double lstatMs = msSince(t);
    const int dirFd = ::open(FileName::encode(folder).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    // The length in bytes of the encoded prefix, which can differ from its length in QString
    // characters. Adding it to an encoded path gives the bare name without making a copy.
    const qsizetype nameStart = FileName::encode(prefix).size();
    t = Clock::now();
    for (const QByteArray &path : paths) {
        // Not following links makes this the same query as the lstat above, but the system
        // resolves one name instead of the full path.
        total += ::fstatat(dirFd, path.constData() + nameStart, &st, AT_SYMLINK_NOFOLLOW) == 0 ? st.st_size : 0;
    }
    const double fstatatMs = msSince(t);
    ::close(dirFd);

    ListViewControl *list = form.ListView1;
    // Hidden so that the figure holds the adding of rows and no painting; the yields below are
    // timed with the list still hidden.
    list->hide();
    t = Clock::now();
    for (const QString &name : std::as_const(names)) {
        const int row = list->addItem(name);
        // Fixed values stand in for size, icon and date, so no file has to be looked up inside
        // this step.
        list->setItemSize(row, 0);
        list->setItemIcon(row, 2);
        list->setItemDate(row, 0);
    }
    const double rowsMs = msSince(t);
    t = Clock::now();
    // One call per ten files: 100,000 files give 10,000 calls. Fewer than ten give none, which the
    // division in the last line of output allows for.
    const int yieldCount = int(names.size() / 10);
    for (int i = 0; i < yieldCount; ++i) {
        Runtime::doEvents();
    }
    const double yieldsMs = msSince(t);
    list->show();
    clearList(form);

    std::printf("\nwhere the time goes (%lld files, each step alone):\n", qint64(names.size()));
    std::printf("  FileOps::readFolder              %9.1f ms   (readdir + decode of every name)\n", readMs);
    std::printf("  Wildcard(\"*.*\").matches          %9.1f ms   (%d matched)\n", matchMs, matched);
    std::printf("  sortNames                        %9.1f ms\n", sortMs);
    std::printf("  File1->setPath                   %9.1f ms   (read + match + sort)\n", fileListMs);
    std::printf("  Dir1->setPath                    %9.1f ms   (folder list, and the file list again through Dir1_Change)\n", dirSetPathMs);
    std::printf("  ClassifyListFile                 %9.1f ms   (checksum %d)\n", classifyMs, pictures);
    std::printf("  FileOps::status(prefix + name)   %9.1f ms   (lstat; %lld bytes)\n", statusMs, total);
    std::printf("    of it FileName::encode(path)     %9.1f ms\n", encodeMs);
    std::printf("    of it lstat(full path)           %9.1f ms   (fstatat(folder fd, name) takes %.1f ms)\n", lstatMs, fstatatMs);
    std::printf("  addItem + setItem* (hidden list) %9.1f ms\n", rowsMs);
    std::printf("  %6d x Runtime::doEvents         %9.1f ms   (%.1f us each)\n", yieldCount, yieldsMs, yieldCount ? yieldsMs * 1000 / yieldCount : 0.0);
}

// ---- options and output -------------------------------------------------------------------

struct Options
{
    int runs = 7;
    int files = 100000;
    QString cache;
};

int usage()
{
    std::fputs("usage: bench_listing [--runs N] [--files N] [--cache DIR]\n", stderr);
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
                                         });
    // main lists a second folder with a tenth of the files, so fewer than 10 would leave it
    // without any.
    return read && options.runs > 0 && options.files >= 10;
}

} // namespace

int main(int argc, char **argv)
{
    Options options;
    if (!parseOptions(argc, argv, options)) {
        return usage();
    }
    // Has to happen before QApplication is constructed, which is when Qt chooses its platform
    // plugin. A value set by the user is kept.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) {
        qputenv("QT_QPA_PLATFORM", "offscreen");
    }
    QApplication app(argc, argv);

    if (options.cache.isEmpty()) {
        options.cache = QDir::tempPath() + QStringLiteral("/vexmira-bench-listing");
    }
    QDir().mkpath(options.cache);
    const QString cache = QDir(options.cache).absolutePath();
    const int bigFiles = options.files;
    const int smallFiles = options.files / 10;
    // The count is part of the name, so each --files value gets folders of its own and never
    // reuses those of another size.
    const QString big = cache + QStringLiteral("/flat-%1").arg(bigFiles);
    const QString small = cache + QStringLiteral("/sized-%1").arg(smallFiles);
    ensureFolder(big, bigFiles, 50, -1);
    ensureFolder(small, smallFiles, 5, 64 * 1024);

    // nothing of the user's settings is read or written
    MainWindow::setSettingsFileForTesting(cache + QStringLiteral("/settings.ini"));
    MainWindow form;
    form.Show();
    form.resize(1200, 800);
    {
        const Clock::time_point start = Clock::now();
        // windowHandle is null until the native window exists, hence the first test. After 5
        // seconds the run goes on even if the window was never exposed.
        while ((!form.windowHandle() || !form.windowHandle()->isExposed()) && msSince(start) < 5000) {
            QCoreApplication::processEvents();
        }
        drainEvents();
    }
    PaintWatch watch;
    form.ListView1->viewport()->installEventFilter(&watch);
    const QSize viewport = form.ListView1->viewport()->size();

    std::printf("bench_listing: %s, %d runs after a warm-up, platform %s, list viewport %dx%d\n",
                qPrintable(cache),
                options.runs,
                qPrintable(QGuiApplication::platformName()),
                viewport.width(),
                viewport.height());
    std::printf("  big:   %s (%d empty files, 50 folders)\n", qPrintable(big), bigFiles);
    std::printf("  small: %s (%d files of 0..64 KiB, 5 folders)\n", qPrintable(small), smallFiles);
    std::fflush(stdout);

    std::vector<double> floorBig;
    std::vector<double> oursBig;
    std::vector<double> floorReads;
    std::vector<double> floorStats;
    std::vector<double> floorSmall;
    std::vector<double> oursSmall;
    std::vector<double> stalls;
    std::vector<double> growth;
    std::vector<double> growthTrimmed;
    std::vector<double> peakGrowth;
    std::vector<double> beforeYield;
    std::vector<double> fills;
    std::vector<double> paints;
    std::vector<double> repaints;
    int bigRows = 0;
    int bigYields = 0;
    bool same = true;
    try {
        // Starts at -1 for the warm-up, so 7 runs make 8 rounds. Floor and fill take turns within
        // a round, so a slow spell of the machine tends to affect both.
        for (int run = -1; run < options.runs; ++run) {
            const FloorRun fb = floorOnce(big);
            const FillResult ob = fillOnce(form, watch, big);
            // Needs the big folder still in the list, so it has to stand before the fill of the
            // small one.
            const double repaint = repaintMs(form);
            const FloorRun fs = floorOnce(small);
            const FillResult os = fillOnce(form, watch, small);
            if (run < 0) {
                // Only the warm-up round compares the listings. If the big folder disagrees, the
                // && skips the small one, and only the first difference is printed.
                same = sameListing(ob, fb.result, big) && sameListing(os, fs.result, small);
                continue; // the warm-up
            }
            floorBig.push_back(fb.ms);
            floorReads.push_back(fb.result.readMs);
            floorStats.push_back(fb.result.statMs);
            oursBig.push_back(ob.totalMs);
            floorSmall.push_back(fs.ms);
            oursSmall.push_back(os.totalMs);
            // Keeps the worse of the two fills, so the stall goal applies to both folders.
            stalls.push_back(std::max(ob.maxStallMs, os.maxStallMs));
            growth.push_back(mb(ob.rssAfterKiB - ob.rssBeforeKiB));
            growthTrimmed.push_back(mb(ob.rssTrimmedKiB - ob.rssBeforeKiB));
            // Rounds in which the mark could not be reset are left out; if that happens in all of
            // them, the peak line is not printed.
            if (ob.hwmKiB >= 0) {
                peakGrowth.push_back(mb(ob.hwmKiB - ob.rssBeforeKiB));
            }
            beforeYield.push_back(ob.beforeFirstYieldMs);
            fills.push_back(ob.fillMs);
            paints.push_back(ob.paintMs);
            repaints.push_back(repaint);
            bigRows = ob.rows;
            bigYields = ob.yields;
            std::printf("  run %d: floor %7.1f ms  ours %7.1f ms | small: floor %6.1f ms  ours %6.1f ms | stall %6.1f ms  rss +%.1f MB\n",
                        run + 1,
                        fb.ms,
                        ob.totalMs,
                        fs.ms,
                        os.totalMs,
                        stalls.back(),
                        growth.back());
            std::fflush(stdout);
        }
        // Runs after all the measured rounds, because it changes the form's folder and list, and
        // inside the try so that a RuntimeError from its steps is reported too.
        printPhases(form, big);
    } catch (const RuntimeError &error) {
        std::fprintf(stderr, "bench_listing: error %d: %s\n", error.number(), error.what());
        return 1;
    }

    const double floorBigMs = median(floorBig);
    const double floorRead = median(floorReads);
    const double floorStat = median(floorStats);
    const double oursBigMs = median(oursBig);
    const double floorSmallMs = median(floorSmall);
    const double oursSmallMs = median(oursSmall);
    const double ratio = floorBigMs > 0 ? oursBigMs / floorBigMs : 0;
    const double ratioSmall = floorSmallMs > 0 ? oursSmallMs / floorSmallMs : 0;
    // The big folder has ten times the files, so steady cost per file gives about 10. Times of 240
    // ms and 20 ms give 12.0, which just meets the goal below.
    const double scaling = oursSmallMs > 0 ? oursBigMs / oursSmallMs : 0;
    const double floorScaling = floorSmallMs > 0 ? floorBigMs / floorSmallMs : 0;
    const double stall = maxOf(stalls);
    // The memory goal is judged by the largest growth of any run, not by the median.
    const double rowsMemory = maxOf(growth);

    std::printf("\nmedians of %d runs:\n", options.runs);
    std::printf("  %d files: floor %8.1f ms   ours %8.1f ms   ours/floor %5.2f   (%d rows, %d yields)\n",
                bigFiles,
                floorBigMs,
                oursBigMs,
                ratio,
                bigRows,
                bigYields);
    std::printf("    floor: %.1f ms getdents64, %.1f ms match + classify + statx\n", floorRead, floorStat);
    std::printf("    ours: %.1f ms to the first yield (folder read + sort), %.1f ms until View returned, %.1f ms to the end of the first paint\n",
                median(beforeYield),
                median(fills),
                median(paints));
    std::printf("    a whole repaint of the list's viewport amid the files: %.2f ms\n", median(repaints));
    std::printf("  %d files: floor %8.1f ms   ours %8.1f ms   ours/floor %5.2f\n", smallFiles, floorSmallMs, oursSmallMs, ratioSmall);
    std::printf("  time(%d)/time(%d): ours %.2f, floor %.2f\n", bigFiles, smallFiles, scaling, floorScaling);
    std::printf("memory:\n");
    std::printf("  RSS growth for %d rows (list kept): median %.1f MB, max %.1f MB; after malloc_trim %.1f MB\n",
                bigRows,
                median(growth),
                rowsMemory,
                median(growthTrimmed));
    if (!peakGrowth.empty()) {
        std::printf("  peak RSS during the fill above its start: median %.1f MB\n", median(peakGrowth));
    }
    std::printf("  VmHWM of the process: %.1f MB\n", mb(hwmKiB()));
    std::printf("longest stall of the event loop during a fill: %.1f ms\n", stall);

    const bool fast = ratio <= 2.0;
    const bool smooth = stall <= 50.0;
    const bool linear = scaling <= 12.0;
    const bool lean = rowsMemory <= 50.0;
    std::printf("\ngoals:\n");
    // Kept in a named variable because printf below gets only a pointer into it, which must stay
    // valid until then.
    const QByteArray scalingGoal = QStringLiteral("time(%1) <= 12 x time(%2)").arg(bigFiles).arg(smallFiles).toUtf8();
    const QByteArray memoryGoal = QStringLiteral("memory for %1 rows within 50 MB").arg(bigRows).toUtf8();
    std::printf("  %-42s %8.2f x   %s\n", "ours within 2x floor", ratio, verdict(fast));
    std::printf("  %-42s %8.1f ms  %s\n", "no stall over 50 ms", stall, verdict(smooth));
    std::printf("  %-42s %8.2f x   %s\n", scalingGoal.constData(), scaling, verdict(linear));
    std::printf("  %-42s %8.1f MB  %s\n", memoryGoal.constData(), rowsMemory, verdict(lean));
    if (!same) {
        std::printf("  the fill and the floor disagree on the rows (see above)\n");
    }
    // Missed goals are only printed; the exit status turns to 1 when the two listings disagree.
    return same ? 0 : 1;
}
