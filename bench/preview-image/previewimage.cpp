// bench_previewimage: the preview of a photograph of 4000x3000 pixels with "Fit image to window"
// checked, offscreen, from the call of PreView to the end of the image view's first complete
// paint without a transition, against a bare QImageReader decode at the pane's scale and one
// paint of it into an image of the pane's size. Both run interleaved in the same process.
//
// usage: bench_previewimage [--runs N] [--cache DIR]
//
// The preview picks its transition at random and seeds the generator from the clock, so the
// effect cannot be chosen from outside. Each trial therefore measures PreView until it returns
// (reading, fitting, showing), then, when a transition was picked, hides the view and shows it
// again with effect 0 (which ends the transition; the scaled copy is not made before the first
// paint, so that paint still does all the work), and then waits for the end of the first paint.
// Trials in which the preview itself picked effect 0 are reported apart.
//
// The photograph is generated once in the cache folder ($TMPDIR/vexmira-bench-preview-image).

#include "app/workrun.h"
#include "controls/imagefiles.h"
#include "controls/imageview.h"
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
using Clock = std::chrono::steady_clock;

constexpr int ImageWidth = 4000;
constexpr int ImageHeight = 3000;
constexpr int JpegQuality = 90;

double msSince(Clock::time_point start, Clock::time_point end = Clock::now())
{
    return std::chrono::duration<double, std::milli>(end - start).count();
}

double median(std::vector<double> values)
{
    if (values.empty()) {
        return 0;
    }
    std::sort(values.begin(), values.end());
    const size_t mid = values.size() / 2;
    return values.size() % 2 ? values[mid] : (values[mid - 1] + values[mid]) / 2;
}

// ---- the generated photograph -------------------------------------------------------------

struct JpegError
{
    jpeg_error_mgr manager;
    std::jmp_buf jump;
    char message[JMSG_LENGTH_MAX];
};

void jpegErrorExit(j_common_ptr info)
{
    auto *error = reinterpret_cast<JpegError *>(info->err);
    info->err->format_message(info, error->message);
    std::longjmp(error->jump, 1);
}

struct Rng
{
    quint64 state;
    quint32 next()
    {
        state = state * 6364136223846793005ULL + 1442695040888963407ULL;
        return quint32(state >> 33);
    }
};

quint8 clampByte(int value)
{
    return quint8(std::clamp(value, 0, 255));
}

// A photograph-like picture: a sky-to-ground gradient with slow waves, a few hard-edged shaded
// discs and blocks, and sensor noise.
bool writePhoto(const std::string &path)
{
    Rng rng{0x51ed270b27a3c9e1ULL};
    std::vector<float> waveX(ImageWidth);
    std::vector<float> waveY(ImageHeight);
    for (int x = 0; x < ImageWidth; ++x) {
        waveX[size_t(x)] = 18.0f * std::sin(float(x) / ImageWidth * 4.3f * 6.2832f + 0.7f);
    }
    for (int y = 0; y < ImageHeight; ++y) {
        waveY[size_t(y)] = 14.0f * std::sin(float(y) / ImageHeight * 2.6f * 6.2832f);
    }
    struct Shape
    {
        bool disc;
        int x0, y0, x1, y1, r, g, b;
    };
    std::vector<Shape> shapes(18);
    for (Shape &shape : shapes) {
        shape.disc = rng.next() % 2;
        const int w = 100 + int(rng.next() % 900);
        const int h = 100 + int(rng.next() % 700);
        shape.x0 = int(rng.next() % ImageWidth) - w / 2;
        shape.y0 = int(rng.next() % ImageHeight) - h / 2;
        shape.x1 = shape.x0 + w;
        shape.y1 = shape.y0 + h;
        shape.r = int(rng.next() % 256);
        shape.g = int(rng.next() % 256);
        shape.b = int(rng.next() % 256);
    }

    FILE *file = std::fopen(path.c_str(), "wb");
    if (!file) {
        return false;
    }
    jpeg_compress_struct info = {};
    JpegError error;
    info.err = jpeg_std_error(&error.manager);
    error.manager.error_exit = jpegErrorExit;
    if (setjmp(error.jump)) {
        std::fprintf(stderr, "bench_previewimage: %s: %s\n", path.c_str(), error.message);
        jpeg_destroy_compress(&info);
        std::fclose(file);
        return false;
    }
    jpeg_create_compress(&info);
    jpeg_stdio_dest(&info, file);
    info.image_width = ImageWidth;
    info.image_height = ImageHeight;
    info.input_components = 3;
    info.in_color_space = JCS_RGB;
    jpeg_set_defaults(&info);
    jpeg_set_quality(&info, JpegQuality, TRUE);
    jpeg_start_compress(&info, TRUE);
    std::vector<quint8> row(size_t(ImageWidth) * 3);
    while (info.next_scanline < info.image_height) {
        const int y = int(info.next_scanline);
        const float t = float(y) / ImageHeight;
        const int base[3]
            = {int(170.0f * (1 - t) + 70.0f * t + waveY[size_t(y)]), int(190.0f * (1 - t) + 90.0f * t + waveY[size_t(y)]), int(230.0f * (1 - t) + 40.0f * t)};
        quint8 *out = row.data();
        for (int x = 0; x < ImageWidth; ++x) {
            const int wave = int(waveX[size_t(x)]);
            int r = base[0] + wave + x / 64;
            int g = base[1] + wave / 2;
            int b = base[2] - wave / 2 + x / 96;
            for (const Shape &shape : shapes) {
                if (x < shape.x0 || x >= shape.x1 || y < shape.y0 || y >= shape.y1) {
                    continue;
                }
                if (shape.disc) {
                    const float dx = (2.0f * float(x - shape.x0) / float(shape.x1 - shape.x0)) - 1.0f;
                    const float dy = (2.0f * float(y - shape.y0) / float(shape.y1 - shape.y0)) - 1.0f;
                    if (dx * dx + dy * dy > 1.0f) {
                        continue;
                    }
                }
                const int shade = (x - shape.x0) * 40 / std::max(1, shape.x1 - shape.x0);
                r = shape.r - shade;
                g = shape.g - shade;
                b = shape.b - shade;
            }
            const quint32 noise = rng.next();
            const int luma = int(noise & 15) - 8;
            const int chroma = int((noise >> 4) & 7) - 4;
            out[0] = clampByte(r + luma + chroma);
            out[1] = clampByte(g + luma);
            out[2] = clampByte(b + luma - chroma);
            out += 3;
        }
        JSAMPROW rows[1] = {row.data()};
        jpeg_write_scanlines(&info, rows, 1);
    }
    jpeg_finish_compress(&info);
    jpeg_destroy_compress(&info);
    return std::fclose(file) == 0;
}

QString ensurePhoto(const QString &cache)
{
    const QString path = cache + QStringLiteral("/photo-%1x%2.jpg").arg(ImageWidth).arg(ImageHeight);
    const QString readyMark = path + QStringLiteral(".ready");
    if (QFileInfo::exists(readyMark) && QFileInfo::exists(path)) {
        return path;
    }
    std::fprintf(stderr, "generating %s...\n", qPrintable(path));
    if (!writePhoto(path.toStdString())) {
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

Trial previewOnce(WorkRun &form, PaintWatch &watch, const QString &path)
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
    std::fputs("usage: bench_previewimage [--runs N] [--cache DIR]\n", stderr);
    return 2;
}

bool parseOptions(int argc, char **argv, Options &options)
{
    for (int i = 1; i < argc; ++i) {
        const std::string_view arg = argv[i];
        if (i + 1 >= argc) {
            return false;
        }
        if (arg == "--runs") {
            options.runs = std::atoi(argv[++i]);
        } else if (arg == "--cache") {
            options.cache = QString::fromLocal8Bit(argv[++i]);
        } else {
            return false;
        }
    }
    return options.runs > 0;
}

const char *verdict(bool pass)
{
    return pass ? "PASS" : "MISS";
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

    // nothing of the user's settings is read or written
    WorkRun::setSettingsFileForTesting(cache + QStringLiteral("/settings.ini"));
    WorkRun form;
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
        const QImage image = ImageFiles::load(path);
        loads.push_back(msSince(t));
        t = Clock::now();
        const QImage scaled = image.scaled(inner, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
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
