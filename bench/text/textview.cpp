// bench_text: the preview of a big generated log as plain text, offscreen, against the floor of
// a bare mmap-plus-memchr index of every line start of the same file, and (for the smaller file
// only) QPlainTextEdit::setPlainText, all in the same run:
//   - from the call of PreView to the end of the text view's first paint;
//   - Ctrl+End, to the end of the next paint, with the last line checked;
//   - the anonymous memory the preview added (Anonymous of /proc/self/smaps_rollup), after the
//     first paint, after the jump and once the background index is complete;
//   - the resident memory added (VmRSS, the file's pages included) once indexed and after Stop.
// Then a generated RTF (7 MB by default) as rich text: how long PreView holds the window's
// thread, until the text is first painted and the whole document is in the box, and the longest
// time the event loop did not run meanwhile.
//
// usage: bench_text [--runs N] [--sizes MB,MB...] [--rtf MB] [--dir DIR]
//
// The logs (100 MB and 1024 MB by default) are generated in a temporary folder under DIR
// ($TMPDIR by default) and removed at the end. Goals: first paint within 3 times the floor's
// index time, jump to the end under 50 ms, anonymous memory under 50 MB at 1 GB.

#include "app/mainwindow.h"
#include "benchsupport.h"
#include "controls/plaintextview.h"
#include "controls/richtextbox.h"
#include "preview/preview.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QKeyEvent>
#include <QPlainTextEdit>
#include <QTemporaryDir>
#include <QTextDocument>
#include <QTextEdit>
#include <QTimer>
#include <QWindow>

#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <functional>
#include <malloc.h>
#include <string>
#include <string_view>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace {
using Bench::Clock;
using Bench::median;
using Bench::msSince;
using Bench::verdict;

// ---- the generated log ---------------------------------------------------------------------

QByteArray lastLineOf(qint64 megabytes)
{
    return "end of the generated log of " + QByteArray::number(megabytes) + " MB";
}

// Log lines of some 80 bytes in eight different blocks of 1 MB, written in turn, then the last
// line. Returns the number of lines or -1.
qint64 writeLog(const QString &path, qint64 megabytes)
{
    QFile out(path);
    if (!out.open(QIODevice::WriteOnly)) {
        return -1;
    }
    std::vector<QByteArray> blocks(8);
    std::vector<qint64> linesPerBlock(blocks.size(), 0);
    qint64 n = 0;
    for (size_t b = 0; b < blocks.size(); ++b) {
        char line[160];
        while (blocks[b].size() < (1 << 20) - 200) {
            const int length = std::snprintf(line,
                                             sizeof line,
                                             "2026-12-18 %02lld:%02lld:%02lld.%03lld INFO  worker-%02lld request %lld handled in %lld ms%s\n",
                                             (n / 3600) % 24,
                                             (n / 60) % 60,
                                             n % 60,
                                             (n * 7) % 1000,
                                             n % 16,
                                             n * 31,
                                             (n * 13) % 997,
                                             n % 5 == 0 ? " (slow path, cache miss)" : "");
            blocks[b].append(line, length);
            ++linesPerBlock[b];
            ++n;
        }
    }
    qint64 lines = 0;
    const qint64 total = megabytes << 20;
    qint64 written = 0;
    for (size_t b = 0; written + blocks[b % blocks.size()].size() <= total; ++b) {
        const QByteArray &block = blocks[b % blocks.size()];
        if (out.write(block) != block.size()) {
            return -1;
        }
        written += block.size();
        lines += linesPerBlock[b % blocks.size()];
    }
    out.write(lastLineOf(megabytes) + '\n');
    return out.error() == QFile::NoError ? lines + 1 : -1;
}

// Anonymous memory of the process in kB.
qint64 anonymousKb()
{
    QFile file(QStringLiteral("/proc/self/smaps_rollup"));
    if (!file.open(QIODevice::ReadOnly)) {
        return -1;
    }
    const QByteArray all = file.readAll();
    for (const QByteArray &line : all.split('\n')) {
        if (line.startsWith("Anonymous:")) {
            return line.mid(10).trimmed().split(' ').value(0).toLongLong();
        }
    }
    return -1;
}

// Resident memory of the process in kB (VmRSS: the file pages it holds too).
qint64 residentKb()
{
    QFile file(QStringLiteral("/proc/self/status"));
    if (!file.open(QIODevice::ReadOnly)) {
        return -1;
    }
    for (const QByteArray &line : file.readAll().split('\n')) {
        if (line.startsWith("VmRSS:")) {
            return line.mid(6).trimmed().split(' ').value(0).toLongLong();
        }
    }
    return -1;
}

double mb(qint64 kb)
{
    return double(kb) / 1024.0;
}

// The anonymous memory before a trial, with the heap's free pages given back first, so that
// what the trial allocates shows even where it reuses memory freed before.
qint64 baselineKb()
{
    malloc_trim(0);
    return anonymousKb();
}

// ---- the floor: every line start of the mapped file --------------------------------------

struct FloorTrial
{
    double ms = 0;
    qint64 lines = 0;
    qint64 anonKb = 0;
};

FloorTrial floorOnce(const QString &path)
{
    FloorTrial trial;
    const qint64 before = baselineKb();
    const Clock::time_point start = Clock::now();
    const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_CLOEXEC);
    struct stat st;
    if (fd < 0 || fstat(fd, &st) != 0) {
        std::perror("bench_text: open");
        std::exit(1);
    }
    const size_t size = size_t(st.st_size);
    void *map = mmap(nullptr, size, PROT_READ, MAP_PRIVATE, fd, 0);
    ::close(fd);
    if (map == MAP_FAILED) {
        std::perror("bench_text: mmap");
        std::exit(1);
    }
    const char *data = static_cast<const char *>(map);
    std::vector<quint64> starts;
    starts.push_back(0);
    const char *p = data;
    const char *end = data + size;
    while (p < end) {
        const void *hit = std::memchr(p, '\n', size_t(end - p));
        if (!hit) {
            break;
        }
        p = static_cast<const char *>(hit) + 1;
        if (p < end) {
            starts.push_back(quint64(p - data));
        }
    }
    trial.ms = msSince(start);
    trial.lines = qint64(starts.size());
    trial.anonKb = anonymousKb() - before;
    munmap(map, size);
    return trial;
}

// ---- the program's preview -----------------------------------------------------------------

// Ends the watched widget's paint events itself, to note when the first one after arming ended.
class PaintWatch : public QObject
{
public:
    bool armed = false;
    bool seen = false;
    Clock::time_point paintedAt;
    std::function<bool()> counts; // when given: only a paint while it holds counts

    void arm()
    {
        armed = true;
        seen = false;
    }

    bool wait(int timeoutMs)
    {
        const Clock::time_point start = Clock::now();
        while (!seen && msSince(start) < timeoutMs) {
            QCoreApplication::processEvents(QEventLoop::AllEvents);
        }
        return seen;
    }

protected:
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (armed && !seen && event->type() == QEvent::Paint && (!counts || counts())) {
            armed = false;
            watched->event(event);
            paintedAt = Clock::now();
            seen = true;
            return true;
        }
        return QObject::eventFilter(watched, event);
    }
};

struct Trial
{
    double firstPaintMs = 0;
    double endMs = 0;
    double indexMs = 0; // from the first paint until the background index was complete
    qint64 anonPaintKb = 0;
    qint64 anonEndKb = 0;
    qint64 anonIndexedKb = 0;
    qint64 residentIndexedKb = 0; // resident memory added, the file's pages included
    qint64 residentStoppedKb = 0; // the same after Stop
    bool lastLineRight = false;
    bool ok = false;
};

Trial previewOnce(MainWindow &form, PaintWatch &watch, const QString &path, const QString &lastLine)
{
    Trial trial;
    PlainTextView *view = form.Text1->plainView();
    form.Text1->setText(QString()); // lets go of the last file
    QCoreApplication::processEvents();
    const qint64 before = baselineKb();
    const qint64 residentBefore = residentKb();

    watch.arm();
    const Clock::time_point start = Clock::now();
    form.preview().PreView(path);
    if (!watch.wait(10000)) {
        std::fprintf(stderr, "bench_text: the text view was not painted within 10 s\n");
        return trial;
    }
    trial.firstPaintMs = msSince(start, watch.paintedAt);
    trial.anonPaintKb = anonymousKb() - before;

    watch.arm();
    const Clock::time_point jump = Clock::now();
    QKeyEvent press(QEvent::KeyPress, Qt::Key_End, Qt::ControlModifier);
    QCoreApplication::sendEvent(view, &press);
    if (!watch.wait(10000)) {
        std::fprintf(stderr, "bench_text: no paint after Ctrl+End within 10 s\n");
        return trial;
    }
    trial.endMs = msSince(jump, watch.paintedAt);
    trial.lastLineRight = view->visibleRows().value(view->pageRows() - 1) == lastLine || view->visibleRows().constLast() == lastLine;
    trial.anonEndKb = anonymousKb() - before;

    const Clock::time_point indexing = Clock::now();
    while (!view->isIndexComplete() && msSince(indexing) < 120000) {
        QCoreApplication::processEvents(QEventLoop::AllEvents);
    }
    trial.indexMs = msSince(indexing);
    trial.anonIndexedKb = anonymousKb() - before;
    trial.residentIndexedKb = residentKb() - residentBefore;
    trial.ok = view->isIndexComplete();
    form.preview().filestop_Click();
    QCoreApplication::processEvents();
    malloc_trim(0);
    trial.residentStoppedKb = residentKb() - residentBefore;
    return trial;
}

// ---- rich text ----------------------------------------------------------------------------

// A generated RTF of about megabytes: paragraphs of some 90 bytes, each with a bold and a
// coloured word, as a long report has them. Returns the number of paragraphs or -1.
qint64 writeRtf(const QString &path, qint64 megabytes)
{
    QFile out(path);
    if (!out.open(QIODevice::WriteOnly)) {
        return -1;
    }
    QByteArray text = "{\\rtf1\\ansi\\deff0{\\fonttbl{\\f0\\fswiss Arial;}{\\f1\\fmodern Courier New;}}"
                      "{\\colortbl;\\red200\\green0\\blue0;\\red0\\green0\\blue160;}\n";
    qint64 paragraphs = 0;
    const qint64 total = megabytes << 20;
    while (text.size() < total) {
        text += "\\pard\\sa60 Paragraph " + QByteArray::number(paragraphs)
            + " of the report: {\\b measured} values stay {\\cf1 within} the limits, see {\\f1 table " + QByteArray::number(paragraphs % 97) + "}.\\par\n";
        ++paragraphs;
    }
    text += "}";
    return out.write(text) == text.size() ? paragraphs : -1;
}

struct RichTrial
{
    double callMs = 0; // the time PreView held the window's thread
    double firstPaintMs = 0; // until the new text was first painted
    double completeMs = 0; // until the whole document was in the box
    double longestStallMs = 0; // the longest time the event loop did not run meanwhile
    bool ok = false;
};

RichTrial richOnce(MainWindow &form, PaintWatch &watch, const QString &path, qint64 paragraphs)
{
    RichTrial trial;
    form.Text1->setText(QString());
    QCoreApplication::processEvents();
    Clock::time_point lastTick = Clock::now();
    double longest = 0;
    QTimer ticker;
    ticker.setInterval(0);
    QObject::connect(&ticker, &QTimer::timeout, [&] {
        const Clock::time_point now = Clock::now();
        longest = std::max(longest, msSince(lastTick, now));
        lastTick = now;
    });
    ticker.start();
    watch.arm();
    const Clock::time_point start = Clock::now();
    lastTick = start;
    form.preview().PreView(path);
    trial.callMs = msSince(start);
    const auto complete = [&] {
        const QTextDocument *document = form.Text1->document();
        return document && document->blockCount() >= paragraphs;
    };
    while ((!complete() || !watch.seen) && msSince(start) < 120000) {
        QCoreApplication::processEvents(QEventLoop::AllEvents);
        if (complete() && trial.completeMs == 0) {
            trial.completeMs = msSince(start);
        }
    }
    ticker.stop();
    // the stall that ended in the call's return counts too
    longest = std::max(longest, msSince(lastTick) > 0 && !watch.seen ? msSince(lastTick) : 0.0);
    trial.firstPaintMs = msSince(start, watch.paintedAt);
    trial.longestStallMs = longest;
    trial.ok = complete() && watch.seen;
    return trial;
}

// ---- QPlainTextEdit, the toolkit's own plain text view ---------------------------------------

struct EditTrial
{
    double firstPaintMs = 0;
    qint64 anonKb = 0;
};

EditTrial plainTextEditOnce(const QString &path)
{
    EditTrial trial;
    const qint64 before = baselineKb();
    PaintWatch watch;
    {
        QPlainTextEdit edit;
        edit.setReadOnly(true);
        edit.resize(600, 400);
        edit.viewport()->installEventFilter(&watch);
        watch.arm();
        const Clock::time_point start = Clock::now();
        QFile file(path);
        if (!file.open(QIODevice::ReadOnly)) {
            return trial;
        }
        edit.setPlainText(QString::fromUtf8(file.readAll()));
        edit.show();
        watch.wait(120000);
        trial.firstPaintMs = msSince(start, watch.paintedAt);
        trial.anonKb = anonymousKb() - before;
    }
    return trial;
}

struct Options
{
    int runs = 5;
    std::vector<qint64> sizes = {100, 1024};
    qint64 rtfMegabytes = 7;
    QString dir = QDir::tempPath();
};

bool parseOptions(int argc, char **argv, Options &options)
{
    return Bench::readOptions(argc,
                              argv,
                              {
                                  {"--runs",
                                   [&](const char *v) {
                                       options.runs = std::max(1, std::atoi(v));
                                       return true;
                                   }},
                                  {"--sizes",
                                   [&](const char *v) {
                                       options.sizes.clear();
                                       for (const QByteArray &size : QByteArray(v).split(',')) {
                                           const qint64 value = size.toLongLong();
                                           if (value <= 0) {
                                               return false;
                                           }
                                           options.sizes.push_back(value);
                                       }
                                       return true;
                                   }},
                                  {"--rtf",
                                   [&](const char *v) {
                                       options.rtfMegabytes = std::atoll(v);
                                       return options.rtfMegabytes >= 0;
                                   }},
                                  {"--dir", Bench::textOption(options.dir)},
                              });
}
} // namespace

int main(int argc, char **argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) {
        qputenv("QT_QPA_PLATFORM", "offscreen");
    }
    QApplication app(argc, argv);
    Options options;
    if (!parseOptions(argc, argv, options)) {
        std::fputs("usage: bench_text [--runs N] [--sizes MB,MB...] [--rtf MB] [--dir DIR]\n", stderr);
        return 2;
    }
    QTemporaryDir dir(options.dir + QStringLiteral("/vexmira-bench-text-XXXXXX"));
    if (!dir.isValid()) {
        std::fprintf(stderr, "bench_text: cannot make a folder in %s\n", qPrintable(options.dir));
        return 1;
    }

    MainWindow form;
    form.Show();
    form.resize(900, 560);
    {
        const Clock::time_point start = Clock::now();
        while ((!form.windowHandle() || !form.windowHandle()->isExposed()) && msSince(start) < 5000) {
            QCoreApplication::processEvents();
        }
    }
    PaintWatch watch;
    form.Text1->plainView()->viewport()->installEventFilter(&watch);

    std::printf("bench_text: plain text preview of generated logs, %d runs after a warm-up, platform %s\n",
                options.runs,
                qPrintable(QGuiApplication::platformName()));
    bool allPass = true;
    for (const qint64 megabytes : options.sizes) {
        const QString path = dir.filePath(QStringLiteral("generated-%1MB.log").arg(megabytes));
        const qint64 lines = writeLog(path, megabytes);
        if (lines < 0) {
            std::fprintf(stderr, "bench_text: cannot write %s\n", qPrintable(path));
            return 1;
        }
        const QString lastLine = QString::fromLatin1(lastLineOf(megabytes));
        std::vector<double> floors, firstPaints, ends, indexes;
        std::vector<double> floorAnon, anonPaint, anonEnd, anonIndexed, residentIndexed, residentStopped;
        bool lastRight = true;
        qint64 floorLines = 0;
        for (int run = -1; run < options.runs; ++run) {
            const FloorTrial f = floorOnce(path);
            const Trial o = previewOnce(form, watch, path, lastLine);
            if (!o.ok) {
                std::fprintf(stderr, "bench_text: the preview did not finish\n");
                return 1;
            }
            if (run < 0) {
                continue; // the warm-up
            }
            floorLines = f.lines;
            floors.push_back(f.ms);
            floorAnon.push_back(double(f.anonKb));
            firstPaints.push_back(o.firstPaintMs);
            ends.push_back(o.endMs);
            indexes.push_back(o.indexMs);
            anonPaint.push_back(double(o.anonPaintKb));
            anonEnd.push_back(double(o.anonEndKb));
            anonIndexed.push_back(double(o.anonIndexedKb));
            residentIndexed.push_back(double(o.residentIndexedKb));
            residentStopped.push_back(double(o.residentStoppedKb));
            lastRight = lastRight && o.lastLineRight;
        }
        const qint64 ourRows = form.Text1->plainView()->indexedRows();
        form.Text1->setText(QString());
        const double floorMs = median(floors);
        const double paintMs = median(firstPaints);
        const double endMs = median(ends);
        const double anonMb = mb(qint64(std::max({median(anonPaint), median(anonEnd), median(anonIndexed)})));
        const bool paintPass = paintMs <= 3 * floorMs;
        const bool endPass = endMs < 50 && lastRight;
        const bool memoryPass = anonMb < 50;
        allPass = allPass && paintPass && endPass && memoryPass;
        std::printf("\n%lld MB log, %lld lines (the view counted %lld rows)\n", megabytes, lines, ourRows);
        std::printf("  floor, mmap + memchr index of every line: median %8.1f ms, %lld lines, anonymous %+7.1f MB\n",
                    floorMs,
                    floorLines,
                    mb(qint64(median(floorAnon))));
        std::printf("  PreView to first paint:                   median %8.2f ms  = %.3f x floor   %s (goal <= 3 x floor)\n",
                    paintMs,
                    paintMs / floorMs,
                    verdict(paintPass));
        std::printf("  Ctrl+End to its paint:                    median %8.2f ms, last line %s   %s (goal < 50 ms)\n",
                    endMs,
                    lastRight ? "right" : "WRONG",
                    verdict(endPass));
        std::printf("  background index complete after           median %8.1f ms  = %.2f x floor\n", median(indexes), median(indexes) / floorMs);
        std::printf("  anonymous memory: after first paint %+6.2f MB, after the jump %+6.2f MB, indexed %+6.2f MB   %s (goal < 50 MB)\n",
                    mb(qint64(median(anonPaint))),
                    mb(qint64(median(anonEnd))),
                    mb(qint64(median(anonIndexed))),
                    verdict(memoryPass));
        std::printf("  resident memory (file pages too): indexed %+8.1f MB, after Stop %+8.1f MB\n",
                    mb(qint64(median(residentIndexed))),
                    mb(qint64(median(residentStopped))));
        if (megabytes <= 100) {
            const EditTrial edit = plainTextEditOnce(path);
            std::printf("  QPlainTextEdit::setPlainText to first paint (one run): %8.1f ms = %.1f x ours, anonymous %+7.1f MB = %.0f x ours\n",
                        edit.firstPaintMs,
                        edit.firstPaintMs / paintMs,
                        mb(edit.anonKb),
                        mb(edit.anonKb) / std::max(0.01, anonMb));
        }
        std::fflush(stdout);
        QFile::remove(path);
    }
    if (options.rtfMegabytes > 0) {
        const QString path = dir.filePath(QStringLiteral("generated-%1MB.rtf").arg(options.rtfMegabytes));
        const qint64 paragraphs = writeRtf(path, options.rtfMegabytes);
        if (paragraphs < 0) {
            std::fprintf(stderr, "bench_text: cannot write %s\n", qPrintable(path));
            return 1;
        }
        PaintWatch richWatch;
        richWatch.counts = [&form] { return form.Text1->document() && form.Text1->document()->blockCount() > 1; };
        form.Text1->richView()->viewport()->installEventFilter(&richWatch);
        std::vector<double> calls, paints, completes, stalls;
        for (int run = -1; run < options.runs; ++run) {
            const RichTrial trial = richOnce(form, richWatch, path, paragraphs);
            if (!trial.ok) {
                std::fprintf(stderr, "bench_text: the rich text preview did not finish\n");
                return 1;
            }
            if (run >= 0) {
                calls.push_back(trial.callMs);
                paints.push_back(trial.firstPaintMs);
                completes.push_back(trial.completeMs);
                stalls.push_back(trial.longestStallMs);
            }
        }
        form.Text1->setText(QString());
        std::printf("\n%lld MB rich text, %lld paragraphs\n", options.rtfMegabytes, paragraphs);
        std::printf("  PreView returns after                     median %8.1f ms\n", median(calls));
        std::printf("  PreView to the first paint of the text:   median %8.1f ms\n", median(paints));
        std::printf("  PreView to the whole document in the box: median %8.1f ms\n", median(completes));
        std::printf("  longest stall of the window's thread:     median %8.1f ms\n", median(stalls));
        std::fflush(stdout);
        QFile::remove(path);
    }
    std::printf("\nbench_text: %s\n", allPass ? "all goals met" : "some goals missed");
    return 0;
}
