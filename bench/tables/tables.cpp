// bench_tables: how soon the table viewer shows a big table, how soon it shows its last rows after
// a jump, and the memory it takes, against our table readers alone, in one process, interleaved
// run by run:
//   1. a dBASE table of 1,000,000 rows: from the call of PreView to the end of the grid's first
//      paint that shows rows, against the reader alone (mapping the file, opening the table and
//      reading its first 100 rows);
//   2. the same table: from the jump to the last row (the grid scrolled to its bottom) to the end
//      of the paint that shows it, against the same anchor, and against the reader reading the
//      last 100 rows of the open table;
//   3. and 4. the same for an Excel 97 workbook whose sheet has 65,536 rows, the most a sheet of
//      that format holds;
//   5. memory: each table shown, jumped to its end and scrolled through in a process of its own,
//      once with 1,000 rows and once with all of them; the growth of the peak resident memory and
//      of the anonymous (not file-backed) memory from the shown window to the end.
// "Painted" is the end of the grid's own paint of its rows: an event filter on the grid's
// viewport hands the paint event on and then takes the time.
//
// usage: bench_tables [--runs N] [--cache DIR]
//
// The fixtures are made once in the cache folder ($TMPDIR/vexmira-bench-tables) by our own
// writers; each table has a folder of its own, since a dBASE folder is one database.

#include "app/mainwindow.h"
#include "benchsupport.h"
#include "controls/datagrid.h"
#include "eventwait.h"
#include "formats/biffworkbook.h"
#include "formats/dbasetable.h"
#include "platform/mappedfile.h"
#include "preview/preview.h"
#include "support/biffwriter.h"
#include "support/dbasewriter.h"

#include <QAbstractItemModel>
#include <QApplication>
#include <QDate>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QSaveFile>
#include <QScrollBar>
#include <QThread>
#include <QWindow>

#include <cstdio>
#include <cstdlib>
#include <functional>
#include <memory>
#include <vector>

namespace {
using Bench::Clock;
using Bench::median;
using Bench::msSince;
using Bench::Span;
using Bench::verdict;

constexpr int BigRows = 1000000;
constexpr int SmallRows = 1000;
constexpr int SheetRows = 65535; // and the row of names
constexpr int AnchorRows = 100;
constexpr int WaitLimitMs = 10000;
constexpr double MemoryGoalMb = 30;

[[noreturn]] void fail(const QString &what)
{
    std::fprintf(stderr, "bench_tables: %s\n", qPrintable(what));
    std::exit(1);
}

// ---- fixtures -------------------------------------------------------------------------------

QString fixturePath(const QString &cache, const QString &folder, const QString &name)
{
    QDir().mkpath(cache + u'/' + folder);
    return cache + u'/' + folder + u'/' + name;
}

// A dBASE III table of rows records, written a block at a time: the writer makes the header,
// the records are formatted here.
QString ensureDbase(const QString &cache, int rows)
{
    const QString path = fixturePath(cache, QStringLiteral("dbase-%1").arg(rows), QStringLiteral("orders.dbf"));
    if (QFileInfo::exists(path)) {
        return path;
    }
    DbaseWriter::Table table;
    table.fields = {{"ID", 'N', 9, 0}, {"NAME", 'C', 24, 0}, {"AMOUNT", 'N', 12, 2}, {"DAY", 'D', 8, 0}, {"PAID", 'L', 1, 0}};
    QByteArray header = DbaseWriter::write(table).table;
    const int headerLength = uchar(header[8]) | uchar(header[9]) << 8;
    header.truncate(headerLength);
    for (int i = 0; i < 4; ++i) {
        header[4 + i] = char((quint32(rows) >> (8 * i)) & 0xff);
    }
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly) || file.write(header) != header.size()) {
        fail(QStringLiteral("cannot write %1").arg(path));
    }
    const QDate first(1994, 1, 1);
    QByteArray block;
    for (int r = 0; r < rows; ++r) {
        block += ' ';
        block += QByteArray::number(r + 1).rightJustified(9, ' ');
        block += QStringLiteral("Customer %1").arg(r % 9973).toLatin1().leftJustified(24, ' ');
        block += QByteArray::number((r % 100000) * 1.25, 'f', 2).rightJustified(12, ' ');
        block += first.addDays(r % 3650).toString(QStringLiteral("yyyyMMdd")).toLatin1();
        block += r % 3 ? 'T' : 'F';
        if (block.size() > (1 << 20)) {
            file.write(block);
            block.clear();
        }
    }
    block += '\x1a';
    if (file.write(block) != block.size() || !file.commit()) {
        fail(QStringLiteral("cannot write %1").arg(path));
    }
    return path;
}

QString ensureWorkbook(const QString &cache, int rows)
{
    const QString path = fixturePath(cache, QStringLiteral("excel-%1").arg(rows), QStringLiteral("orders.xls"));
    if (QFileInfo::exists(path)) {
        return path;
    }
    BiffWriter::Workbook book;
    book.version = 8;
    book.codePage = 1200;
    book.xfFormats = {0, 14};
    BiffWriter::Sheet sheet(8);
    const QStringList names = {QStringLiteral("ID"), QStringLiteral("NAME"), QStringLiteral("AMOUNT"), QStringLiteral("DAY"), QStringLiteral("PAID")};
    for (int c = 0; c < names.size(); ++c) {
        sheet.label(0, c, names[c]);
    }
    for (int r = 1; r <= rows; ++r) {
        sheet.number(r, 0, r);
        sheet.label(r, 1, QStringLiteral("Customer %1").arg(r % 9973));
        sheet.number(r, 2, (r % 100000) * 1.25);
        sheet.number(r, 3, 34335 + r % 3650, 1);
        sheet.boolean(r, 4, r % 3 != 0);
    }
    book.sheets.push_back({QStringLiteral("Orders"), sheet.records()});
    const QByteArray bytes = BiffWriter::workbookFile(book);
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size() || !file.commit()) {
        fail(QStringLiteral("cannot write %1").arg(path));
    }
    return path;
}

// ---- the reader alone -----------------------------------------------------------------------

struct Bare
{
    std::unique_ptr<MappedFile> file;
    std::unique_ptr<BiffWorkbook> book;
    std::unique_ptr<TableReader> table;
};

Bare openBare(const QString &path)
{
    Bare bare;
    bare.file = std::make_unique<MappedFile>(path);
    if (path.endsWith(QStringLiteral(".xls"))) {
        bare.book = std::make_unique<BiffWorkbook>(bare.file->bytes(), path);
        bare.table = bare.book->openTable(0);
    } else {
        bare.table = DbaseTable::open(bare.file->bytes(), path);
    }
    return bare;
}

// Opening the table and reading its first rows; then, not counted in the first, its last rows.
struct BareTrial
{
    double firstMs = 0;
    double lastMs = 0;
};

BareTrial bareOnce(const QString &path)
{
    BareTrial trial;
    Span first;
    Bare bare = openBare(path);
    const auto rows = bare.table->rows(0, AnchorRows);
    first.end();
    Span last;
    const auto tail = bare.table->rows(bare.table->rowCount() - AnchorRows, AnchorRows);
    last.end();
    if (rows.size() != size_t(AnchorRows) || tail.size() != size_t(AnchorRows)) {
        fail(QStringLiteral("the reader gave %1 and %2 rows of %3").arg(rows.size()).arg(tail.size()).arg(path));
    }
    trial.firstMs = first.wallMs;
    trial.lastMs = last.wallMs;
    return trial;
}

// ---- ours -----------------------------------------------------------------------------------

DataGrid *gridOf(MainWindow &form)
{
    DataGrid *grid = form.DBGrid1;
    if (!grid) {
        fail(QStringLiteral("the form has no data grid"));
    }
    return grid;
}

struct OursTrial
{
    double firstMs = 0; // PreView to the end of the first paint of rows
    double previewMs = 0; // PreView until it returned
    double jumpMs = 0; // the jump to the end of the paint of the last rows
    qint64 rows = 0;
    double cores = 0; // processor over wall time until the first rows were painted
};

OursTrial oursOnce(MainWindow &form, Bench::PaintWatch &watch, const QString &path)
{
    Bench::drainEvents();
    DataGrid *grid = gridOf(form);
    OursTrial trial;
    watch.ready = [grid] { return grid->isVisible() && grid->model() && grid->model()->rowCount() > 0; };
    watch.arm();
    Span whole;
    const Clock::time_point start = whole.wallStart;
    form.preview().PreView(path);
    const Clock::time_point returned = Clock::now();
    if (!Bench::waitUntil([&] { return watch.seen; }, WaitLimitMs)) {
        fail(QStringLiteral("no rows of %1 were painted within %2 s").arg(path).arg(WaitLimitMs / 1000));
    }
    trial.firstMs = msSince(start, watch.paintedAt);
    trial.previewMs = msSince(start, returned);
    whole.end();
    trial.cores = whole.cores();
    trial.rows = grid->tableRowCount(); // the view's model holds only the rows on screen

    Bench::drainEvents();
    watch.ready = [grid] { return grid->verticalScrollBar()->value() == grid->verticalScrollBar()->maximum(); };
    watch.arm();
    const Clock::time_point jump = Clock::now();
    grid->scrollToBottom();
    if (!Bench::waitUntil([&] { return watch.seen; }, WaitLimitMs)) {
        fail(QStringLiteral("the last rows of %1 were not painted within %2 s").arg(path).arg(WaitLimitMs / 1000));
    }
    trial.jumpMs = msSince(jump, watch.paintedAt);
    return trial;
}

struct Window
{
    std::unique_ptr<MainWindow> form;
    Bench::PaintWatch watch;
};

void showWindow(Window &window, const QString &cache)
{
    MainWindow::setSettingsFileForTesting(cache + QStringLiteral("/settings.ini"));
    window.form = std::make_unique<MainWindow>();
    window.form->Show();
    window.form->resize(1200, 800);
    if (!Bench::waitUntil([&] { return window.form->windowHandle() && window.form->windowHandle()->isExposed(); }, 5000)) {
        fail(QStringLiteral("the window was not shown"));
    }
    gridOf(*window.form)->viewport()->installEventFilter(&window.watch);
    Bench::drainEvents();
}

// ---- memory ---------------------------------------------------------------------------------

// A line of /proc/self/status in kB ("VmHWM", "RssAnon").
qint64 statusKb(const char *name)
{
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly)) {
        return 0;
    }
    const QByteArray key = QByteArray(name) + ':';
    for (const QByteArray &line : status.readAll().split('\n')) {
        if (line.startsWith(key)) {
            return line.mid(key.size()).trimmed().split(' ').value(0).toLongLong();
        }
    }
    return 0;
}

// In a process of its own: the window shown, then the table previewed, jumped to its end and
// scrolled through in ten steps. Prints the growth of the peak resident memory and of the
// anonymous memory (at its largest of the steps) in kB.
int memoryChild(const QString &cache, const QString &path)
{
    Window window;
    showWindow(window, cache);
    const qint64 baseHwm = statusKb("VmHWM");
    const qint64 baseAnon = statusKb("RssAnon");
    oursOnce(*window.form, window.watch, path);
    qint64 anon = statusKb("RssAnon");
    DataGrid *grid = gridOf(*window.form);
    QScrollBar *bar = grid->verticalScrollBar();
    for (int step = 0; step <= 10; ++step) {
        bar->setValue(int(qint64(bar->maximum()) * step / 10));
        Bench::drainEvents();
        anon = std::max(anon, statusKb("RssAnon"));
    }
    std::printf("%lld %lld\n", static_cast<long long>(statusKb("VmHWM") - baseHwm), static_cast<long long>(anon - baseAnon));
    return 0;
}

struct Growth
{
    double peakMb = 0;
    double anonMb = 0;
};

Growth measureInChild(const QString &cache, const QString &path)
{
    QProcess child;
    child.start(QCoreApplication::applicationFilePath(), {QStringLiteral("--memory-of"), path, QStringLiteral("--cache"), cache});
    if (!child.waitForFinished(60000) || child.exitCode() != 0) {
        fail(QStringLiteral("the memory run of %1 failed: %2").arg(path, QString::fromLocal8Bit(child.readAllStandardError())));
    }
    const QList<QByteArray> figures = child.readAllStandardOutput().trimmed().split(' ');
    if (figures.size() != 2) {
        fail(QStringLiteral("the memory run of %1 printed nothing").arg(path));
    }
    return {figures[0].toDouble() / 1024, figures[1].toDouble() / 1024};
}

// ---- options and output ---------------------------------------------------------------------

struct Options
{
    int runs = 9;
    QString cache;
    QString memoryOf; // the child's table
};

int usage()
{
    std::fputs("usage: bench_tables [--runs N] [--cache DIR]\n", stderr);
    return 2;
}

bool parseOptions(int argc, char **argv, Options &options)
{
    const bool read = Bench::readOptions(argc,
                                         argv,
                                         {
                                             {"--runs", Bench::intOption(options.runs)},
                                             {"--cache", Bench::textOption(options.cache)},
                                             {"--memory-of", Bench::textOption(options.memoryOf)},
                                         });
    return read && options.runs > 0;
}

void row(const char *what, double bare, double ours, double goalRatio, double goalMs)
{
    const double ratio = bare > 0 ? ours / bare : 0;
    const bool met = (goalRatio <= 0 || ratio <= goalRatio) && (goalMs <= 0 || ours < goalMs);
    char goal[64];
    if (goalRatio > 0) {
        std::snprintf(goal, sizeof goal, "<= %.1f, < %.0f ms", goalRatio, goalMs);
    } else {
        std::snprintf(goal, sizeof goal, "< %.0f ms", goalMs);
    }
    std::printf("  %-40s %9.2f %9.2f %7.2f  %-18s %s\n", what, bare, ours, ratio, goal, verdict(met));
}

struct Series
{
    std::vector<double> bareFirst, bareLast, oursFirst, oursPreview, oursJump, oursCores;
};

} // namespace

int main(int argc, char **argv)
{
    Options options;
    if (!parseOptions(argc, argv, options)) {
        return usage();
    }
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) {
        qputenv("QT_QPA_PLATFORM", "offscreen");
    }
    QApplication app(argc, argv);
    if (options.cache.isEmpty()) {
        options.cache = QDir::tempPath() + QStringLiteral("/vexmira-bench-tables");
    }
    QDir().mkpath(options.cache);
    const QString cache = QDir(options.cache).absolutePath();
    if (!options.memoryOf.isEmpty()) {
        return memoryChild(cache, options.memoryOf);
    }

    const QString bigDbase = ensureDbase(cache, BigRows);
    const QString smallDbase = ensureDbase(cache, SmallRows);
    const QString bigSheet = ensureWorkbook(cache, SheetRows);
    const QString smallSheet = ensureWorkbook(cache, SmallRows);
    std::printf("bench_tables: %d runs after a warm-up, platform %s, %d cores\n",
                options.runs,
                qPrintable(QGuiApplication::platformName()),
                QThread::idealThreadCount());
    std::printf("  %s (%d rows, %.1f MB)\n", qPrintable(bigDbase), BigRows, QFileInfo(bigDbase).size() / 1048576.0);
    std::printf("  %s (%d rows, %.1f MB)\n", qPrintable(bigSheet), SheetRows, QFileInfo(bigSheet).size() / 1048576.0);

    Window window;
    showWindow(window, cache);
    const QString tables[] = {bigDbase, bigSheet};
    Series series[2];
    for (int run = 0; run <= options.runs; ++run) {
        for (int t = 0; t < 2; ++t) {
            // the bare reader and ours take turns going first, so that neither always finds the
            // other's pages cached
            const bool bareFirst = run % 2 == 0;
            BareTrial bare;
            OursTrial ours;
            if (bareFirst) {
                bare = bareOnce(tables[t]);
            }
            ours = oursOnce(*window.form, window.watch, tables[t]);
            if (!bareFirst) {
                bare = bareOnce(tables[t]);
            }
            if (run == 0) {
                continue; // the warm-up
            }
            series[t].bareFirst.push_back(bare.firstMs);
            series[t].bareLast.push_back(bare.lastMs);
            series[t].oursFirst.push_back(ours.firstMs);
            series[t].oursPreview.push_back(ours.previewMs);
            series[t].oursJump.push_back(ours.jumpMs);
            series[t].oursCores.push_back(ours.cores);
            if (ours.rows != (t == 0 ? BigRows : SheetRows)) {
                fail(QStringLiteral("the grid shows %1 rows of %2").arg(ours.rows).arg(tables[t]));
            }
        }
    }
    window.form.reset();

    const Growth bigDbaseMemory = measureInChild(cache, bigDbase);
    const Growth smallDbaseMemory = measureInChild(cache, smallDbase);
    const Growth bigSheetMemory = measureInChild(cache, bigSheet);
    const Growth smallSheetMemory = measureInChild(cache, smallSheet);

    std::printf("\nmedians of %d runs (ms; bare = the reader alone opening the table and reading its first %d rows):\n", options.runs, AnchorRows);
    std::printf("  %-40s %9s %9s %7s  %-18s\n", "", "bare", "ours", "ratio", "goal");
    const char *names[2][2]
        = {{"dBASE 1,000,000 rows: first rows", "dBASE: jump to the last row"}, {"BIFF8 65,535 rows: first rows", "BIFF8: jump to the last row"}};
    for (int t = 0; t < 2; ++t) {
        row(names[t][0], median(series[t].bareFirst), median(series[t].oursFirst), 1.5, 100);
        row(names[t][1], median(series[t].bareFirst), median(series[t].oursJump), 0, 100);
    }
    std::printf("\ndetails (medians):\n");
    for (int t = 0; t < 2; ++t) {
        std::printf(
            "  %s: PreView returned after %.2f ms; cores busy until the first rows %.2f; the reader alone read the last %d rows of the open table in %.3f ms\n",
            t == 0 ? "dBASE" : "BIFF8",
            median(series[t].oursPreview),
            median(series[t].oursCores),
            AnchorRows,
            median(series[t].bareLast));
    }
    std::printf("\nmemory growth from the shown window, table shown, jumped to its end and scrolled through (MB):\n");
    std::printf("  %-22s %12s %12s %12s  %-10s\n", "", "small", "big", "difference", "goal");
    const auto memoryRow = [](const char *what, double small, double big) {
        std::printf("  %-22s %12.1f %12.1f %12.1f  < %.0f MB   %s\n", what, small, big, big - small, MemoryGoalMb, verdict(big - small < MemoryGoalMb));
    };
    memoryRow("dBASE peak resident", smallDbaseMemory.peakMb, bigDbaseMemory.peakMb);
    memoryRow("dBASE anonymous", smallDbaseMemory.anonMb, bigDbaseMemory.anonMb);
    memoryRow("BIFF8 peak resident", smallSheetMemory.peakMb, bigSheetMemory.peakMb);
    memoryRow("BIFF8 anonymous", smallSheetMemory.anonMb, bigSheetMemory.anonMb);
    std::printf("  (small: %d rows; peak resident counts the mapped file's pages the readers touched)\n", SmallRows);
    return 0;
}
