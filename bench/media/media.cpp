// bench_media: how soon the preview shows or sounds a clip, an animation and a MIDI song, and what
// the processor spends while a clip plays, against bare GStreamer pipelines that do the same
// decoding, all in one process, interleaved run by run:
//   1. a 640x480 MPEG-1 clip with sound: from the call of PreView to the end of the video control's
//      first paint that draws a frame, against playbin with an appsink for its video (BGRx, the
//      bytes of QImage::Format_RGB32) and autoaudiosink for its sound, from the change to PLAYING
//      until the first sample is pulled;
//   2. a 640x480 FLC animation: from PreView to the end of the animation control's first paint
//      that draws a frame, against our FLIC reader alone (reading the file, the header and the
//      first frame, converted to RGB32) and against filesrc ! decodebin ! videoconvert ! appsink
//      (GStreamer's flxdec);
//   3. a MIDI song: from PreView to the first buffer the sequencer renders (its first position
//      report, which follows every render), against filesrc ! midiparse ! fluiddec ! appsink with
//      the soundfont the sequencer loads;
//   4. the clip playing: the process's processor time (every thread, getrusage) per second of
//      playback, ours against the playbin of 1 pulling its frames.
// "Painted" is the end of the control's own paintEvent, run by the window's repaint of the
// offscreen platform, at a time the control holds a frame: an event filter on the control hands
// the paint event to the control and then takes the time.
//
// The cores each contestant kept busy are its processor time over its wall time in the same span.
// While waiting the bench sleeps in the event loop, so that its own share is small.
//
// usage: bench_media [--runs N] [--cache DIR] [--seconds S]
//
// The fixtures are made once in the cache folder ($TMPDIR/vexmira-bench-media): the clip by
// Debian's ffmpeg, the animation and the song by our own writers.

// GStreamer's headers before Qt's, whose keywords (signals, slots) GLib's structures use as names
#include <gst/app/gstappsink.h>
#include <gst/gst.h>

#include "app/mainwindow.h"
#include "benchsupport.h"
#include "controls/animationcontrol.h"
#include "controls/audiocontrol.h"
#include "controls/midisequencer.h"
#include "controls/videocontrol.h"
#include "eventwait.h"
#include "formats/flicreader.h"
#include "platform/mediabackend.h"
#include "preview/preview.h"
#include "support/audiofixtures.h"
#include "support/flicwriter.h"

#include <QApplication>
#include <QAudioDevice>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QMediaDevices>
#include <QProcess>
#include <QSaveFile>
#include <QStandardPaths>
#include <QTimer>
#include <QWindow>

#include <cstdio>
#include <cstdlib>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace {
using Bench::Clock;
using Bench::drainEvents;
using Bench::median;
using Bench::msSince;
using Bench::PaintWatch;
using Bench::Span;
using Bench::verdict;

constexpr int ClipWidth = 640;
constexpr int ClipHeight = 480;
constexpr int ClipSeconds = 8;
constexpr int AnimationFrames = 25;
constexpr int AnimationDelayMs = 40;
constexpr int SongMs = 4000;
constexpr int WaitLimitMs = 10000;

[[noreturn]] void fail(const QString &what)
{
    std::fprintf(stderr, "bench_media: %s\n", qPrintable(what));
    std::exit(1);
}

// ---- clocks ---------------------------------------------------------------------------------

// The bench's own bound on every wait.
bool waitUntil(const std::function<bool()> &done, int limitMs = WaitLimitMs)
{
    return Bench::waitUntil(done, limitMs);
}

void sleepInEventLoop(int ms)
{
    bool over = false;
    QTimer::singleShot(ms, [&over] { over = true; });
    waitUntil([&over] { return over; }, ms + 1000);
}

// ---- fixtures -------------------------------------------------------------------------------

bool saveFile(const QString &path, const QByteArray &bytes)
{
    QSaveFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size() && file.commit();
}

QString ensureClip(const QString &cache)
{
    const QString path = cache + QStringLiteral("/clip-%1x%2.mpg").arg(ClipWidth).arg(ClipHeight);
    if (QFileInfo::exists(path)) {
        return path;
    }
    const QString ffmpeg = QStandardPaths::findExecutable(QStringLiteral("ffmpeg"));
    if (ffmpeg.isEmpty()) {
        fail(QStringLiteral("ffmpeg is not installed"));
    }
    // written under another name and renamed when whole, so that a stopped run leaves no half clip
    const QString part = path + QStringLiteral(".part.mpg");
    const QString seconds = QString::number(ClipSeconds);
    QProcess process;
    process.start(ffmpeg,
                  {QStringLiteral("-v"),
                   QStringLiteral("error"),
                   QStringLiteral("-y"),
                   QStringLiteral("-f"),
                   QStringLiteral("lavfi"),
                   QStringLiteral("-i"),
                   QStringLiteral("testsrc=size=%1x%2:rate=25:duration=%3").arg(ClipWidth).arg(ClipHeight).arg(seconds),
                   QStringLiteral("-f"),
                   QStringLiteral("lavfi"),
                   QStringLiteral("-i"),
                   QStringLiteral("sine=frequency=440:sample_rate=44100:duration=%1").arg(seconds),
                   QStringLiteral("-c:v"),
                   QStringLiteral("mpeg1video"),
                   QStringLiteral("-b:v"),
                   QStringLiteral("2500k"),
                   QStringLiteral("-c:a"),
                   QStringLiteral("mp2"),
                   QStringLiteral("-b:a"),
                   QStringLiteral("192k"),
                   QStringLiteral("-f"),
                   QStringLiteral("mpeg"),
                   part});
    if (!process.waitForFinished(120000) || process.exitStatus() != QProcess::NormalExit || process.exitCode() != 0) {
        QFile::remove(part);
        fail(QStringLiteral("ffmpeg could not make the clip: %1").arg(QString::fromLocal8Bit(process.readAllStandardError())));
    }
    if (!QFile::rename(part, path)) {
        fail(QStringLiteral("cannot rename %1").arg(part));
    }
    return path;
}

QString ensureAnimation(const QString &cache)
{
    const QString path = cache + QStringLiteral("/animation-%1x%2.flc").arg(ClipWidth).arg(ClipHeight);
    if (QFileInfo::exists(path)) {
        return path;
    }
    QList<FlicWriter::Frame> frames;
    const QList<QRgb> palette = FlicWriter::testPalette(7);
    QByteArray picture = FlicWriter::testPicture(ClipWidth, ClipHeight, 7);
    for (int i = 0; i < AnimationFrames; ++i) {
        frames.append({picture, palette, FlicWriter::Encoding::Delta});
        picture = FlicWriter::changedPicture(picture, ClipWidth, ClipHeight, quint32(100 + i));
    }
    FlicWriter::Options options;
    options.speed = AnimationDelayMs;
    if (!saveFile(path, FlicWriter::animation(ClipWidth, ClipHeight, frames, options))) {
        fail(QStringLiteral("cannot write %1").arg(path));
    }
    return path;
}

QString ensureSong(const QString &cache)
{
    const QString path = cache + QStringLiteral("/song.mid");
    if (!QFileInfo::exists(path) && !saveFile(path, AudioFixtures::smallSong(SongMs))) {
        fail(QStringLiteral("cannot write %1").arg(path));
    }
    return path;
}

// ---- the bare pipelines ---------------------------------------------------------------------

struct BareTrial
{
    double buildMs = 0; // making the pipeline, before the change to PLAYING
    double firstMs = 0; // from the change to PLAYING to the first sample pulled
    double cores = 0; // over both
    // with a playing span: frames pulled in it, its wall and processor time
    int framesPlayed = 0;
    Span playing;
};

class Pipeline
{
public:
    explicit Pipeline(GstElement *pipeline, GstElement *sink) : m_pipeline(pipeline), m_sink(sink) { }
    ~Pipeline()
    {
        if (m_pipeline) {
            gst_element_set_state(m_pipeline, GST_STATE_NULL);
            gst_object_unref(m_sink);
            gst_object_unref(m_pipeline);
        }
    }
    Pipeline(const Pipeline &) = delete;
    Pipeline &operator=(const Pipeline &) = delete;

    // to PAUSED, waiting until the first frame is there, as the control opens a clip
    void preroll() const
    {
        gst_element_set_state(m_pipeline, GST_STATE_PAUSED);
        if (gst_element_get_state(m_pipeline, nullptr, nullptr, GST_SECOND * (WaitLimitMs / 1000)) != GST_STATE_CHANGE_SUCCESS) {
            fail(QStringLiteral("a bare pipeline could not be paused"));
        }
    }
    void play() const
    {
        if (gst_element_set_state(m_pipeline, GST_STATE_PLAYING) == GST_STATE_CHANGE_FAILURE) {
            fail(QStringLiteral("a bare pipeline could not be started"));
        }
    }
    // false at the end of the stream, an error, or after the time limit
    bool pull() const
    {
        GstSample *sample = gst_app_sink_try_pull_sample(GST_APP_SINK(m_sink), GST_SECOND * (WaitLimitMs / 1000));
        if (!sample) {
            return false;
        }
        gst_sample_unref(sample);
        return true;
    }

private:
    GstElement *m_pipeline;
    GstElement *m_sink;
};

GstElement *makeElement(const char *factory)
{
    GstElement *element = gst_element_factory_make(factory, nullptr);
    if (!element) {
        fail(QStringLiteral("GStreamer has no element %1").arg(QLatin1String(factory)));
    }
    return element;
}

// playbin with an appsink for the video, converted to BGRx (QImage::Format_RGB32), and the sound
// on autoaudiosink, as Qt's player plays it: the sound server when there is one, else a sink
// that only keeps the clock
Pipeline *makePlaybin(const QString &path)
{
    GstElement *playbin = makeElement("playbin");
    GstElement *video = makeElement("appsink");
    GstElement *audio = makeElement("autoaudiosink");
    GstCaps *caps = gst_caps_new_simple("video/x-raw", "format", G_TYPE_STRING, "BGRx", nullptr);
    g_object_set(video, "caps", caps, "sync", TRUE, "max-buffers", 2, nullptr);
    gst_caps_unref(caps);
    gchar *uri = gst_filename_to_uri(QFile::encodeName(path).constData(), nullptr);
    g_object_set(playbin, "uri", uri, "video-sink", video, "audio-sink", audio, nullptr);
    g_free(uri);
    return new Pipeline(playbin, GST_ELEMENT(gst_object_ref(video)));
}

// a pipeline of gst-launch syntax that ends in an appsink named "sink"
Pipeline *makeLaunch(const std::string &description)
{
    GError *error = nullptr;
    GstElement *pipeline = gst_parse_launch(description.c_str(), &error);
    if (!pipeline || error) {
        fail(QStringLiteral("cannot make the pipeline %1: %2").arg(QString::fromStdString(description), QString::fromUtf8(error ? error->message : "")));
    }
    GstElement *sink = gst_bin_get_by_name(GST_BIN(pipeline), "sink");
    if (!sink) {
        fail(QStringLiteral("the pipeline %1 has no appsink named sink").arg(QString::fromStdString(description)));
    }
    return new Pipeline(pipeline, sink);
}

std::string quoted(const QString &path)
{
    return '"' + QFile::encodeName(path).toStdString() + '"';
}

// Makes the pipeline, starts it and pulls the first sample; then, for playSeconds > 0, pulls
// frames for that long and measures the processor meanwhile. With prerolled, the pipeline is
// paused with its first frame before the time starts, and only PLAYING is timed.
BareTrial bareOnce(const std::function<Pipeline *()> &make, int playSeconds = 0, bool prerolled = false)
{
    BareTrial trial;
    Span whole;
    const std::unique_ptr<Pipeline> pipeline(make());
    if (prerolled) {
        pipeline->preroll();
        whole = Span();
    }
    const Clock::time_point started = Clock::now();
    pipeline->play();
    if (!pipeline->pull()) {
        fail(QStringLiteral("a bare pipeline gave no first sample"));
    }
    const Clock::time_point first = Clock::now();
    whole.end();
    trial.buildMs = msSince(whole.wallStart, started);
    trial.firstMs = msSince(started, first);
    trial.cores = whole.cores();
    if (playSeconds > 0) {
        trial.playing = Span();
        while (msSince(trial.playing.wallStart) < playSeconds * 1000.0 && pipeline->pull()) {
            ++trial.framesPlayed;
        }
        trial.playing.end();
    }
    return trial;
}

// ---- ours -----------------------------------------------------------------------------------

struct OursTrial
{
    double totalMs = 0; // from PreView to the first paint of a frame (or the first sound buffer)
    double previewMs = 0; // PreView until it returned
    double firstFrameMs = 0; // PreView to the control's first frameShown
    double cores = 0;
    int framesPlayed = 0;
    Span playing;
};

// PreView of a clip or an animation until the control paints a frame; with playSeconds > 0, the
// processor while it goes on playing that long
template<typename Control, typename Signal>
OursTrial oursMotionOnce(MainWindow &form,
                         Control *control,
                         PaintWatch &watch,
                         Signal frameShown,
                         const QString &path,
                         const std::function<int()> &framesShown,
                         int playSeconds = 0)
{
    drainEvents();
    OursTrial trial;
    bool framed = false;
    Clock::time_point framedAt;
    const QMetaObject::Connection connection = QObject::connect(control, frameShown, control, [&] {
        if (!framed) {
            framed = true;
            framedAt = Clock::now();
        }
    });
    watch.arm();
    Span whole;
    form.preview().PreView(path);
    const Clock::time_point returned = Clock::now();
    if (!waitUntil([&] { return watch.seen; })) {
        fail(QStringLiteral("no frame of %1 was painted within %2 s").arg(path).arg(WaitLimitMs / 1000));
    }
    whole.end();
    QObject::disconnect(connection);
    trial.totalMs = msSince(whole.wallStart, watch.paintedAt);
    trial.previewMs = msSince(whole.wallStart, returned);
    trial.firstFrameMs = framed ? msSince(whole.wallStart, framedAt) : 0;
    trial.cores = whole.cores();
    if (playSeconds > 0) {
        const int before = framesShown();
        trial.playing = Span();
        sleepInEventLoop(playSeconds * 1000);
        trial.playing.end();
        trial.framesPlayed = framesShown() - before;
    }
    return trial;
}

OursTrial oursSongOnce(MainWindow &form, const QString &path)
{
    drainEvents();
    OursTrial trial;
    bool sounded = false;
    Clock::time_point soundedAt;
    const QMetaObject::Connection connection = QObject::connect(form.AMID, &AudioControl::positionChanged, form.AMID, [&] {
        if (!sounded) {
            sounded = true;
            soundedAt = Clock::now();
        }
    });
    Span whole;
    form.preview().PreView(path);
    const Clock::time_point returned = Clock::now();
    if (!waitUntil([&] { return sounded; })) {
        fail(QStringLiteral("the sequencer rendered nothing of %1 within %2 s").arg(path).arg(WaitLimitMs / 1000));
    }
    whole.end();
    QObject::disconnect(connection);
    trial.totalMs = msSince(whole.wallStart, soundedAt);
    trial.previewMs = msSince(whole.wallStart, returned);
    trial.cores = whole.cores();
    form.AMID->stop();
    return trial;
}

// ---- the reader alone -----------------------------------------------------------------------

struct ReaderTrial
{
    double totalMs = 0;
    double cores = 0;
};

ReaderTrial readerOnce(const QString &path)
{
    ReaderTrial trial;
    Span whole;
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        fail(QStringLiteral("cannot read %1").arg(path));
    }
    FlicReader reader(file.readAll());
    reader.nextFrame();
    const QImage picture = reader.image().convertToFormat(QImage::Format_RGB32);
    whole.end();
    if (picture.isNull()) {
        fail(QStringLiteral("the reader gave no picture of %1").arg(path));
    }
    trial.totalMs = whole.wallMs;
    trial.cores = whole.cores();
    return trial;
}

// ---- options and output ---------------------------------------------------------------------

struct Options
{
    int runs = 9;
    int seconds = 4;
    QString cache;
};

int usage()
{
    std::fputs("usage: bench_media [--runs N] [--cache DIR] [--seconds S]\n", stderr);
    return 2;
}

bool parseOptions(int argc, char **argv, Options &options)
{
    const bool read = Bench::readOptions(argc,
                                         argv,
                                         {
                                             {"--runs", Bench::intOption(options.runs)},
                                             {"--seconds", Bench::intOption(options.seconds)},
                                             {"--cache", Bench::textOption(options.cache)},
                                         });
    return read && options.runs > 0 && options.seconds > 0 && options.seconds < ClipSeconds - 1;
}

// one line of the table; a goal ratio of 0 marks a floor that has no goal
void row(const char *what, double bare, double ours, double goalRatio, double goalMs, double bareCores, double oursCores)
{
    const double ratio = bare > 0 ? ours / bare : 0;
    const bool met = ratio <= goalRatio && (goalMs <= 0 || ours < goalMs);
    char goal[64];
    if (goalRatio <= 0) {
        std::snprintf(goal, sizeof goal, "(floor)");
    } else if (goalMs > 0) {
        std::snprintf(goal, sizeof goal, "<= %.1f, < %.0f ms", goalRatio, goalMs);
    } else {
        std::snprintf(goal, sizeof goal, "<= %.1f", goalRatio);
    }
    std::printf("  %-34s %9.1f %9.1f %7.2f  %-18s %-5s %5.2f %5.2f\n", what, bare, ours, ratio, goal, goalRatio > 0 ? verdict(met) : "", bareCores, oursCores);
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
    chooseMediaBackend();
    gst_init(&argc, &argv);
    QApplication app(argc, argv);

    if (options.cache.isEmpty()) {
        options.cache = QDir::tempPath() + QStringLiteral("/vexmira-bench-media");
    }
    QDir().mkpath(options.cache);
    const QString cache = QDir(options.cache).absolutePath();
    const QString clip = ensureClip(cache);
    const QString animation = ensureAnimation(cache);
    const QString song = ensureSong(cache);
    const QString soundfont = MidiSequencer::soundfontPath();
    if (soundfont.isEmpty()) {
        fail(QStringLiteral("no General MIDI soundfont is installed (timgm6mb-soundfont)"));
    }

    MainWindow::setSettingsFileForTesting(cache + QStringLiteral("/settings.ini"));
    MainWindow form;
    form.Show();
    form.resize(1200, 800);
    if (!waitUntil([&] { return form.windowHandle() && form.windowHandle()->isExposed(); }, 5000)) {
        fail(QStringLiteral("the window was not shown"));
    }
    drainEvents();

    PaintWatch videoWatch;
    videoWatch.ready = [&] { return form.VIDEO1->framesShown() > 0; };
    form.VIDEO1->installEventFilter(&videoWatch);
    PaintWatch animationWatch;
    animationWatch.ready = [&] { return form.VIDEO2->currentFrame() >= 0; };
    form.VIDEO2->installEventFilter(&animationWatch);

    const auto playbin = [&] { return makePlaybin(clip); };
    const auto flicPipeline
        = [&] { return makeLaunch("filesrc location=" + quoted(animation) + " ! decodebin ! videoconvert ! video/x-raw,format=BGRx ! appsink name=sink"); };
    const auto midiPipeline
        = [&] { return makeLaunch("filesrc location=" + quoted(song) + " ! midiparse ! fluiddec soundfont=" + quoted(soundfont) + " ! appsink name=sink"); };
    const auto videoFrames = [&] { return form.VIDEO1->framesShown(); };
    const auto animationFrames = [&] { return form.VIDEO2->currentFrame(); };
    const auto stopAll = [&] {
        form.VIDEO1->stop();
        form.VIDEO2->stop();
        form.AMID->stop();
    };

    const bool soundDevice = !QMediaDevices::defaultAudioOutput().isNull();
    std::printf("bench_media: %d runs after a warm-up, platform %s, media backend %s, %s\n",
                options.runs,
                qPrintable(QGuiApplication::platformName()),
                qgetenv("QT_MEDIA_BACKEND").constData(),
                soundDevice ? "a sound device" : "no sound device (the sequencer runs on its silent clock)");
    std::printf("  clip %s (%dx%d MPEG-1 and MP2, %d s, %.1f MB)\n",
                qPrintable(clip),
                ClipWidth,
                ClipHeight,
                ClipSeconds,
                double(QFileInfo(clip).size()) / 1e6);
    std::printf("  animation %s (%dx%d FLC, %d frames)\n", qPrintable(animation), ClipWidth, ClipHeight, AnimationFrames);
    std::printf("  song %s (%d ms), soundfont %s\n", qPrintable(song), SongMs, qPrintable(soundfont));
    std::fflush(stdout);

    std::vector<double> bareClip, bareClipBuild, bareClipPrerolled, bareClipCores, oursClip, oursClipPreview, oursClipFrame, oursClipCores;
    std::vector<double> bareFlic, bareFlicCores, readerFlic, readerFlicCores, oursFlic, oursFlicPreview, oursFlicCores;
    std::vector<double> bareMidi, bareMidiCores, oursMidi, oursMidiPreview, oursMidiCores;
    std::vector<double> barePlayCpu, barePlayCores, barePlayFps, oursPlayCpu, oursPlayCores, oursPlayFps;
    double coldMidi = 0;
    double coldClip = 0;
    for (int run = -1; run < options.runs; ++run) {
        const bool warmUp = run < 0;
        // 1. the clip
        const BareTrial b1 = bareOnce(playbin);
        const OursTrial o1 = oursMotionOnce(form, form.VIDEO1, videoWatch, &VideoControl::frameShown, clip, videoFrames);
        stopAll();
        const BareTrial p1 = bareOnce(playbin, 0, true);
        // 2. the animation
        const BareTrial b2 = bareOnce(flicPipeline);
        const ReaderTrial r2 = readerOnce(animation);
        const OursTrial o2 = oursMotionOnce(form, form.VIDEO2, animationWatch, &AnimationControl::frameShown, animation, animationFrames);
        stopAll();
        // 3. the song
        const BareTrial b3 = bareOnce(midiPipeline);
        const OursTrial o3 = oursSongOnce(form, song);
        stopAll();
        // 4. the clip playing
        const BareTrial b4 = bareOnce(playbin, options.seconds);
        const OursTrial o4 = oursMotionOnce(form, form.VIDEO1, videoWatch, &VideoControl::frameShown, clip, videoFrames, options.seconds);
        stopAll();
        if (warmUp) {
            coldClip = o1.totalMs;
            coldMidi = o3.totalMs;
            continue;
        }
        bareClip.push_back(b1.firstMs);
        bareClipBuild.push_back(b1.buildMs);
        bareClipPrerolled.push_back(p1.firstMs);
        bareClipCores.push_back(b1.cores);
        oursClip.push_back(o1.totalMs);
        oursClipPreview.push_back(o1.previewMs);
        oursClipFrame.push_back(o1.firstFrameMs);
        oursClipCores.push_back(o1.cores);
        bareFlic.push_back(b2.firstMs);
        bareFlicCores.push_back(b2.cores);
        readerFlic.push_back(r2.totalMs);
        readerFlicCores.push_back(r2.cores);
        oursFlic.push_back(o2.totalMs);
        oursFlicPreview.push_back(o2.previewMs);
        oursFlicCores.push_back(o2.cores);
        bareMidi.push_back(b3.firstMs);
        bareMidiCores.push_back(b3.cores);
        oursMidi.push_back(o3.totalMs);
        oursMidiPreview.push_back(o3.previewMs);
        oursMidiCores.push_back(o3.cores);
        const double playedSeconds = b4.playing.wallMs / 1000;
        barePlayCpu.push_back(b4.playing.cpuMs / playedSeconds);
        barePlayCores.push_back(b4.playing.cores());
        barePlayFps.push_back(b4.framesPlayed / playedSeconds);
        const double oursSeconds = o4.playing.wallMs / 1000;
        oursPlayCpu.push_back(o4.playing.cpuMs / oursSeconds);
        oursPlayCores.push_back(o4.playing.cores());
        oursPlayFps.push_back(o4.framesPlayed / oursSeconds);
        std::printf(
            "  run %2d: clip bare %6.1f ours %6.1f | flc bare %6.1f reader %5.1f ours %6.1f | midi bare %6.1f ours %6.1f | cpu ms/s bare %5.0f ours %5.0f\n",
            run + 1,
            b1.firstMs,
            o1.totalMs,
            b2.firstMs,
            r2.totalMs,
            o2.totalMs,
            b3.firstMs,
            o3.totalMs,
            barePlayCpu.back(),
            oursPlayCpu.back());
        std::fflush(stdout);
    }

    std::printf("\nmedians of %d runs (ms; the cpu row in ms of processor time per second of playback; cores = cpu/wall):\n", options.runs);
    std::printf("  %-34s %9s %9s %7s  %-18s %-5s %5s %5s\n", "", "bare", "ours", "ratio", "goal", "", "bare", "ours");
    std::printf("  %-34s %9s %9s %7s  %-18s %-5s %5s %5s\n", "", "", "", "", "", "", "cores", "cores");
    row("1. MPEG-1 640x480 first frame", median(bareClip), median(oursClip), 1.3, 150, median(bareClipCores), median(oursClipCores));
    row("2. FLC 640x480 first frame", median(bareFlic), median(oursFlic), 1.3, 150, median(bareFlicCores), median(oursFlicCores));
    row("   against our FLIC reader alone", median(readerFlic), median(oursFlic), 0, 0, median(readerFlicCores), median(oursFlicCores));
    row("3. MIDI first sound buffer", median(bareMidi), median(oursMidi), 1.3, 0, median(bareMidiCores), median(oursMidiCores));
    row("4. MPEG-1 playing, cpu ms per s", median(barePlayCpu), median(oursPlayCpu), 1.2, 0, median(barePlayCores), median(oursPlayCores));

    std::printf("\ndetails (medians):\n");
    std::printf("  1. bare: making the playbin %.1f ms before PLAYING (not counted); ours: PreView returned after %.1f ms, first frameShown at %.1f ms, "
                "painted at %.1f ms; the first run (warm-up, players made) %.1f ms\n",
                median(bareClipBuild),
                median(oursClipPreview),
                median(oursClipFrame),
                median(oursClip),
                coldClip);
    std::printf("  1. bare, paused with its first frame before the time starts: PLAYING to the first sample %.1f ms; ours from PreView's return to the first "
                "frameShown %.1f ms\n",
                median(bareClipPrerolled),
                median(oursClipFrame) - median(oursClipPreview));
    std::printf("  2. ours: PreView returned after %.1f ms\n", median(oursFlicPreview));
    std::printf("  3. ours: PreView returned after %.1f ms; the first run (warm-up, soundfont loaded) %.1f ms\n", median(oursMidiPreview), coldMidi);
    std::printf("  4. frames a second: bare %.1f, ours %.1f, over %d s\n", median(barePlayFps), median(oursPlayFps), options.seconds);
    return 0;
}
