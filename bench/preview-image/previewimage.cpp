// bench_previewimage: the preview of a photograph of 4000x3000 pixels with "Fit image to window"
// checked, offscreen, from the call of PreView to the end of the image view's first complete
// paint without a transition, against a bare QImageReader decode at the pane's scale and one
// paint of it into an image of the pane's size. Both run interleaved in the same process.
//
// usage: bench_previewimage [--runs N] [--cache DIR] [--size WxH]
//
// With --size 12000x8400 (100 megapixels, beyond what the window's process decodes itself) the
// preview decodes in a worker at the pane's size; the floor stays a decode in this process.
//
// The preview picks its transition at random and seeds the generator from the clock, so the
// effect cannot be chosen from outside. Each trial therefore measures PreView until it returns
// (reading, fitting, showing), then, when a transition was picked, hides the view and shows it
// again with effect 0 (which ends the transition; the scaled copy is not made before the first
// paint, so that paint still does all the work), and then waits for the end of the first paint.
// Trials in which the preview itself picked effect 0 are reported apart.
//
// The photograph is generated once in the cache folder ($TMPDIR/vexmira-bench-preview-image).

#include "app/mainwindow.h"
#include "benchsupport.h"
#include "controls/imageview.h"
#include "formats/runtimeerror.h"
#include "photos.h"
#include "platform/decodeworker.h"
#include "platform/imagefiles.h"
#include "preview/preview.h"

#include <QAction>
#include <QApplication>
#include <QDir>
#include <QFileInfo>
#include <QImageReader>
#include <QPainter>
#include <QWindow>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <csetjmp>
#include <cstdio>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include <jpeglib.h>

namespace {
using Bench::Clock;
using Bench::median;
using Bench::msSince;
using Bench::verdict;

// the photograph's size: 4000x3000 unless --size says otherwise
int ImageWidth = Bench::PhotoWidth;
int ImageHeight = Bench::PhotoHeight;
constexpr int JpegQuality = Bench::PhotoQuality;

// ---- the generated photograph -------------------------------------------------------------

QString ensurePhoto(const QString &cache)
{
    const QString path = cache + QStringLiteral("/photo-%1x%2.jpg").arg(ImageWidth).arg(ImageHeight);
    const QString readyMark = path + QStringLiteral(".ready");
    if (QFileInfo::exists(readyMark) && QFileInfo::exists(path)) {
        return path;
    }
    std::fprintf(stderr, "generating %s...\n", qPrintable(path));
    if (!Bench::writePhoto(path.toStdString(), 0, ImageWidth, ImageHeight)) {
        std::fprintf(stderr, "bench_previewimage: cannot write %s: %s\n", qPrintable(path), std::strerror(errno));
        std::exit(1);
    }
    QFile mark(readyMark);
    if (mark.open(QIODevice::WriteOnly)) {
        mark.close();
    }
    return path;
}

// ---- the program's preview ----------------------------------------------------------------

// Ends the image view's paint events itself, to note when the first one after arming finished.
class PaintWatch : public QObject
{
public:
    bool armed = false;
    bool seen = false;
    int effectWhilePainting = 0;
    Clock::time_point paintedAt;

protected:
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (armed && !seen && event->type() == QEvent::Paint) {
            armed = false;
            effectWhilePainting = static_cast<ImageView *>(watched)->transitionEffect();
            watched->event(event); // the paint itself
            paintedAt = Clock::now();
            seen = true;
            return true;
        }
        return QObject::eventFilter(watched, event);
    }
};

void drainEvents()
{
    for (int i = 0; i < 3; ++i) {
        QCoreApplication::sendPostedEvents();
        QCoreApplication::processEvents();
    }
}

struct Trial
{
    double totalMs = 0; // from the call of PreView to the end of the first paint without transition
    double previewMs = 0; // PreView until it returned: read, fit, show
    double paintMs = 0; // from then to the end of the first paint (the scaling happens there)
    int pickedEffect = 0; // the transition the preview picked
    QSize imageSize;
    QRectF displayRect;
};

Trial previewOnce(MainWindow &form, PaintWatch &watch, const QString &path)
{
    ImageView *lead = form.Lead1;
    lead->setVisible(false);
    lead->clear();
    drainEvents();

    Trial trial;
    watch.seen = false;
    watch.armed = false;
    const Clock::time_point start = Clock::now();
    form.preview().PreView(path);
    const Clock::time_point returned = Clock::now();
    trial.pickedEffect = lead->transitionEffect();
    if (trial.pickedEffect != 0) {
        // no transition: the first paint is the whole picture
        lead->setVisible(false);
        lead->setDisplayEffect(0);
        lead->setVisible(true);
    }
    watch.armed = true;
    while (!watch.seen && msSince(returned) < 10000) {
        QCoreApplication::processEvents();
    }
    if (!watch.seen) {
        std::fprintf(stderr, "bench_previewimage: the image view was not painted within 10 s\n");
        std::exit(1);
    }
    if (watch.effectWhilePainting != 0) {
        std::fprintf(stderr, "bench_previewimage: the first paint was of transition %d\n", watch.effectWhilePainting);
        std::exit(1);
    }
    trial.totalMs = msSince(start, watch.paintedAt);
    trial.previewMs = msSince(start, returned);
    trial.paintMs = msSince(returned, watch.paintedAt);
    trial.imageSize = lead->image().size();
    trial.displayRect = lead->displayRect();
    return trial;
}

// ---- the floor: a decode at the pane's scale and one paint --------------------------------

struct FloorTrial
{
    double totalMs = 0;
    double decodeMs = 0;
    QSize decoded;
};

FloorTrial floorOnce(const QString &path, QSize inner, QSize pane, const QColor &background)
{
    FloorTrial trial;
    const Clock::time_point start = Clock::now();
    QImageReader reader(path);
    const QSize wanted = reader.size().scaled(inner, Qt::KeepAspectRatio);
    reader.setScaledSize(wanted);
    const QImage image = reader.read();
    const Clock::time_point decoded = Clock::now();
    QImage frame(pane, QImage::Format_ARGB32_Premultiplied);
    {
        QPainter painter(&frame);
        painter.fillRect(frame.rect(), background);
        painter.drawImage(QPoint(0, 0), image);
    }
    trial.totalMs = msSince(start);
    trial.decodeMs = msSince(start, decoded);
    trial.decoded = image.size();
    if (image.isNull() || frame.isNull()) {
        std::fprintf(stderr, "bench_previewimage: the floor could not read %s\n", qPrintable(path));
        std::exit(1);
    }
    return trial;
}

// ---- options and output -------------------------------------------------------------------

struct Options
{
    int runs = 21;
    QString cache;
};

int usage()
{
    std::fputs("usage: bench_previewimage [--runs N] [--cache DIR] [--size WxH]\n", stderr);
    return 2;
}

bool parseOptions(int argc, char **argv, Options &options)
{
    const bool read = Bench::readOptions(
        argc,
        argv,
        {
            {"--runs", Bench::intOption(options.runs)},
            {"--cache", Bench::textOption(options.cache)},
            {"--size", [&](const char *v) { return std::sscanf(v, "%dx%d", &ImageWidth, &ImageHeight) == 2 && ImageWidth > 0 && ImageHeight > 0; }},
        });
    return read && options.runs > 0;
}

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
        options.cache = QDir::tempPath() + QStringLiteral("/vexmira-bench-preview-image");
    }
    QDir().mkpath(options.cache);
    const QString cache = QDir(options.cache).absolutePath();
    const QString path = ensurePhoto(cache);

    // a picture too large for the window's process is decoded by the worker of this build tree
    DecodeWorker::setWorkerPath(Bench::buildTreeWorker());

    // nothing of the user's settings is read or written
    MainWindow::setSettingsFileForTesting(cache + QStringLiteral("/settings.ini"));
    MainWindow form;
    form.Show();
    form.resize(1200, 800);
    {
        const Clock::time_point start = Clock::now();
        while ((!form.windowHandle() || !form.windowHandle()->isExposed()) && msSince(start) < 5000) {
            QCoreApplication::processEvents();
        }
        drainEvents();
    }
    form.pic_show2->trigger();
    if (!form.pic_show2->isChecked()) {
        std::fprintf(stderr, "bench_previewimage: \"Fit image to window\" could not be checked\n");
        return 1;
    }
    PaintWatch watch;
    form.Lead1->installEventFilter(&watch);
    const QSize inner(int(form.Lead1->innerWidth()), int(form.Lead1->innerHeight()));
    const QSize pane = form.Lead1->size();
    const QColor background = form.Lead1->palette().color(form.Lead1->backgroundRole());

    std::printf("bench_previewimage: %s (%dx%d, JPEG q%d, %.1f MB), %d runs after a warm-up, platform %s\n",
                qPrintable(path),
                ImageWidth,
                ImageHeight,
                JpegQuality,
                double(QFileInfo(path).size()) / 1.0e6,
                options.runs,
                qPrintable(QGuiApplication::platformName()));
    std::printf("  image view %dx%d, inner area %dx%d, \"Fit image to window\" checked\n", pane.width(), pane.height(), inner.width(), inner.height());
    std::fflush(stdout);

    std::vector<double> ours;
    std::vector<double> oursNatural; // the trials whose picked transition was effect 0
    std::vector<double> previews;
    std::vector<double> paints;
    std::vector<double> floors;
    std::vector<double> floorDecodes;
    std::vector<int> effectCounts(ImageView::EffectCount + 1, 0);
    Trial last;
    FloorTrial lastFloor;
    for (int run = -1; run < options.runs; ++run) {
        const FloorTrial f = floorOnce(path, inner, pane, background);
        const Trial o = previewOnce(form, watch, path);
        if (run < 0) {
            continue; // the warm-up
        }
        floors.push_back(f.totalMs);
        floorDecodes.push_back(f.decodeMs);
        ours.push_back(o.totalMs);
        previews.push_back(o.previewMs);
        paints.push_back(o.paintMs);
        if (o.pickedEffect == 0) {
            oursNatural.push_back(o.totalMs);
        }
        if (o.pickedEffect >= 0 && o.pickedEffect <= ImageView::EffectCount) {
            ++effectCounts[size_t(o.pickedEffect)];
        }
        last = o;
        lastFloor = f;
        std::printf("  run %2d: floor %6.1f ms   ours %6.1f ms (PreView %6.1f + first paint %6.1f; picked effect %d)\n",
                    run + 1,
                    f.totalMs,
                    o.totalMs,
                    o.previewMs,
                    o.paintMs,
                    o.pickedEffect);
        std::fflush(stdout);
    }

    // where the time of ours goes, step by step
    std::vector<double> loads;
    std::vector<double> scales;
    std::vector<double> fitDecodes;
    QSize fitDecoded;
    for (int i = 0; i < std::min(options.runs, 7); ++i) {
        Clock::time_point t = Clock::now();
        QImage image;
        try {
            image = ImageFiles::load(path);
        } catch (const RuntimeError &error) {
            // beyond what the window's process holds whole
            if (i == 0) {
                std::printf("  (ImageFiles::load of the whole picture: %s)\n", qPrintable(error.description()));
            }
        }
        loads.push_back(msSince(t));
        t = Clock::now();
        const QImage scaled = image.isNull() ? image : image.scaled(inner, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
        scales.push_back(msSince(t));
        Q_UNUSED(scaled);
        // what a decode straight to the fitted size would cost: the reader picks libjpeg's
        // M/8 scale and scales the rest of the way itself
        t = Clock::now();
        QImageReader reader(path);
        reader.setScaledSize(inner);
        const QImage fitted = reader.read();
        fitDecodes.push_back(msSince(t));
        fitDecoded = fitted.size();
    }

    const double oursMs = median(ours);
    const double floorMs = median(floors);
    const double ratio = floorMs > 0 ? oursMs / floorMs : 0;
    std::printf("\nmedians of %d runs:\n", options.runs);
    std::printf("  floor: %7.1f ms   (QImageReader at %dx%d: %.1f ms, then one paint into %dx%d)\n",
                floorMs,
                lastFloor.decoded.width(),
                lastFloor.decoded.height(),
                median(floorDecodes),
                pane.width(),
                pane.height());
    std::printf("  ours:  %7.1f ms   (PreView until it returned %.1f ms, first paint %.1f ms)\n", oursMs, median(previews), median(paints));
    std::printf("  ours/floor %.2f\n", ratio);
    std::printf("  the image view held %dx%d, drawn into %.0fx%.0f at %.0f,%.0f\n",
                last.imageSize.width(),
                last.imageSize.height(),
                last.displayRect.width(),
                last.displayRect.height(),
                last.displayRect.left(),
                last.displayRect.top());
    std::printf("  trials in which the preview picked effect 0 itself: %d", int(oursNatural.size()));
    if (!oursNatural.empty()) {
        std::printf(", median %.1f ms", median(oursNatural));
    }
    std::printf("\n  effects picked:");
    for (int e = 0; e <= ImageView::EffectCount; ++e) {
        if (effectCounts[size_t(e)] > 0) {
            std::printf(" %d x%d", e, effectCounts[size_t(e)]);
        }
    }
    std::printf("\n\nwhere the time of ours goes (each step alone, medians):\n");
    std::printf("  ImageFiles::load (full size)                   %7.1f ms\n", median(loads));
    std::printf("  QImage::scaled to %dx%d, smooth             %7.1f ms\n", inner.width(), inner.height(), median(scales));
    std::printf("  QImageReader with setScaledSize(%dx%d)       %7.1f ms   (a decode straight to the fitted size: %dx%d)\n",
                inner.width(),
                inner.height(),
                median(fitDecodes),
                fitDecoded.width(),
                fitDecoded.height());

    std::printf("\ngoals:\n");
    std::printf("  %-42s %6.2f x  %s\n", "ours within 1.2x the floor", ratio, verdict(ratio <= 1.2));
    return 0;
}
