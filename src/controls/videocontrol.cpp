#include "controls/videocontrol.h"

#include "controls/gstdecoders.h"

#include "formats/runtimeerror.h"
#include "platform/fileops.h"
#include "platform/mappedfile.h"

#include <QEventLoop>
#include <QFile>
#include <QPainter>
#include <QPointer>
#include <QTimer>

#include <gst/app/gstappsink.h>
#include <gst/gst.h>
#include <gst/pbutils/missing-plugins.h>
#include <gst/riff/riff-media.h>
#include <gst/video/video.h>

#include <algorithm>

namespace {

// playbin's flags: no subtitles (the clips have none, and their overlay would cost a conversion)
constexpr int PlayVideo = 1 << 0;
constexpr int PlayAudio = 1 << 1;
constexpr int PlaySoftVolume = 1 << 4;

// How often the frame of a clip decoded here is looked up while it plays: finer than any frame
// rate of the clips it serves.
constexpr int OwnFrameTickMs = 10;
// How often the playing position is told
constexpr int PositionTickMs = 50;

bool isKnownDevice(const QString &type)
{
    return type.compare(QLatin1String("AVIVideo"), Qt::CaseInsensitive) == 0 || type.compare(QLatin1String("MpegVideo"), Qt::CaseInsensitive) == 0;
}

RuntimeError noDecoder(const ClipProbe::Info &clip)
{
    return RuntimeError::withDetail(ErrorNumber::NotSupported, QStringLiteral("no decoder for the video codec '%1' is installed").arg(clip.videoCodecName()));
}

RuntimeError invalid(const QString &reason)
{
    return RuntimeError::withDetail(ErrorNumber::InvalidFileFormat, reason);
}

RuntimeError undecodable(const ClipProbe::Info &clip, const QString &message)
{
    QString reason = QStringLiteral("the video stream (codec '%1') could not be decoded").arg(clip.videoCodecName());
    if (!message.isEmpty()) {
        reason += QStringLiteral(": ") + message;
    }
    return invalid(reason);
}

// The caps GStreamer gives a video stream of the codec the clip's header names; null when the
// four-CC means nothing to it. QuickTime names some codecs its own way; the rest are the four-CCs
// of AVI.
GstCaps *headerCaps(const ClipProbe::Info &clip)
{
    const QByteArray &code = clip.videoCodec;
    if (code.size() != 4) {
        return nullptr;
    }
    if (clip.container == ClipProbe::Container::MpegProgram || clip.container == ClipProbe::Container::MpegVideo) {
        const int version = code == "mpg2" ? 2 : 1;
        return gst_caps_new_simple("video/mpeg", "mpegversion", G_TYPE_INT, version, "systemstream", G_TYPE_BOOLEAN, FALSE, nullptr);
    }
    if (clip.container == ClipProbe::Container::QuickTime) {
        static const struct
        {
            const char *code;
            const char *caps;
        } quickTime[] = {
            {"rle ", "video/x-rle, layout=(string)quicktime"},
            {"smc ", "video/x-smc"},
            {"rpza", "video/x-apple-video"},
            {"SVQ1", "video/x-svq, svqversion=(int)1"},
            {"SVQ3", "video/x-svq, svqversion=(int)3"},
            {"jpeg", "image/jpeg"},
            {"mp4v", "video/mpeg, mpegversion=(int)4, systemstream=(boolean)false"},
            {"avc1", "video/x-h264"},
        };
        for (const auto &entry : quickTime) {
            if (code == entry.code) {
                return gst_caps_from_string(entry.caps);
            }
        }
    }
    const auto byte = [&code](int i) { return guint8(code.at(i)); };
    return gst_riff_create_video_caps(GST_MAKE_FOURCC(byte(0), byte(1), byte(2), byte(3)), nullptr, nullptr, nullptr, nullptr, nullptr);
}

// A frame of the sink mapped for reading, held as long as an image shows it.
struct HeldFrame
{
    GstSample *sample = nullptr;
    GstVideoFrame frame = {};
};

void releaseFrame(void *held)
{
    auto *frame = static_cast<HeldFrame *>(held);
    gst_video_frame_unmap(&frame->frame);
    gst_sample_unref(frame->sample);
    delete frame;
}

// The BGRx picture of the sample as an RGB32 image on the sample's own memory, with the buffer's
// row stride; takes the sample over. A null image for a sample that is not such a picture.
QImage imageOfSample(GstSample *sample)
{
    GstBuffer *buffer = gst_sample_get_buffer(sample);
    GstCaps *caps = gst_sample_get_caps(sample);
    GstVideoInfo info;
    auto *held = new HeldFrame;
    held->sample = sample;
    if (!buffer || !caps || !gst_video_info_from_caps(&info, caps) || GST_VIDEO_INFO_FORMAT(&info) != GST_VIDEO_FORMAT_BGRx
        || !gst_video_frame_map(&held->frame, &info, buffer, GST_MAP_READ)) {
        gst_sample_unref(sample);
        delete held;
        return QImage();
    }
    const int width = GST_VIDEO_FRAME_WIDTH(&held->frame);
    const int height = GST_VIDEO_FRAME_HEIGHT(&held->frame);
    const int stride = GST_VIDEO_FRAME_PLANE_STRIDE(&held->frame, 0);
    // the mapping has checked that the buffer holds every row
    if (width <= 0 || height <= 0 || stride < width * 4) {
        releaseFrame(held);
        return QImage();
    }
    const auto *bits = static_cast<const uchar *>(GST_VIDEO_FRAME_PLANE_DATA(&held->frame, 0));
    return QImage(bits, width, height, stride, QImage::Format_RGB32, releaseFrame, held);
}

} // namespace

// GStreamer's calls into the control, on its streaming threads (the sink's) or on any thread
// that posts on the bus.
struct VideoControlCallbacks
{
    static GstFlowReturn sample(GstAppSink *sink, gpointer control)
    {
        if (GstSample *sample = gst_app_sink_pull_sample(sink)) {
            static_cast<VideoControl *>(control)->frameArrived(imageOfSample(sample), false);
        }
        return GST_FLOW_OK;
    }

    static GstFlowReturn preroll(GstAppSink *sink, gpointer control)
    {
        if (GstSample *sample = gst_app_sink_pull_preroll(sink)) {
            static_cast<VideoControl *>(control)->frameArrived(imageOfSample(sample), true);
        }
        return GST_FLOW_OK;
    }

    // Some decoders (libav's QuickTime Animation, on its frames that repeat the one before) stamp
    // runs of frames with the same time, which would come all at once: each of them is given
    // the time after the frame before, so that they go by the clock as the file has them.
    static GstPadProbeReturn videoData(GstPad *, GstPadProbeInfo *info, gpointer control)
    {
        quint64 &last = static_cast<VideoControl *>(control)->m_lastVideoTime;
        if (info->type & GST_PAD_PROBE_TYPE_BUFFER) {
            GstBuffer *buffer = GST_PAD_PROBE_INFO_BUFFER(info);
            const GstClockTime time = GST_BUFFER_PTS(buffer);
            if (GST_CLOCK_TIME_IS_VALID(time) && GST_CLOCK_TIME_IS_VALID(last) && time <= last && GST_BUFFER_DURATION_IS_VALID(buffer)
                && GST_BUFFER_DURATION(buffer) > 0) {
                buffer = gst_buffer_make_writable(buffer);
                GST_BUFFER_PTS(buffer) = last + GST_BUFFER_DURATION(buffer);
                GST_PAD_PROBE_INFO_DATA(info) = buffer;
            }
            last = GST_BUFFER_PTS(buffer);
        } else if (GstEvent *event = GST_PAD_PROBE_INFO_EVENT(info)) {
            if (GST_EVENT_TYPE(event) == GST_EVENT_FLUSH_STOP || GST_EVENT_TYPE(event) == GST_EVENT_SEGMENT
                || GST_EVENT_TYPE(event) == GST_EVENT_STREAM_START) {
                last = GST_CLOCK_TIME_NONE;
            }
        }
        return GST_PAD_PROBE_OK;
    }

    static GstBusSyncReply busMessage(GstBus *, GstMessage *message, gpointer control)
    {
        static_cast<VideoControl *>(control)->busPosted(message);
        return GST_BUS_DROP; // kept by the control for the window's thread
    }
};

VideoControl::VideoControl(QWidget *parent) : QWidget(parent), m_positionTimer(new QTimer(this)), m_ownTimer(new QTimer(this))
{
    setAutoFillBackground(true);
    m_ownTimer->setInterval(OwnFrameTickMs);
    connect(m_ownTimer, &QTimer::timeout, this, &VideoControl::showOwnFrame);
    m_positionTimer->setInterval(PositionTickMs);
    connect(m_positionTimer, &QTimer::timeout, this, [this] { emit positionChanged(position()); });
}

// The pipeline is made when the first clip is opened, and kept for the next ones: a window that
// plays no clip starts without one.
void VideoControl::ensurePlayer()
{
    if (m_pipeline) {
        return;
    }
    if (!gst_is_initialized()) {
        gst_init(nullptr, nullptr);
    }
    const auto make = [](const char *factory) {
        GstElement *element = gst_element_factory_make(factory, nullptr);
        if (!element) {
            throw RuntimeError::withDetail(ErrorNumber::NotSupported,
                                           QStringLiteral("the GStreamer element '%1' is not installed").arg(QLatin1String(factory)));
        }
        return element;
    };
    GstElement *playbin = make("playbin");
    GstElement *convert = make("videoconvert");
    GstElement *sink = make("appsink");
    GstElement *audio = gst_element_factory_make("autoaudiosink", nullptr);
    if (!audio) {
        audio = make("fakesink");
        g_object_set(audio, "sync", TRUE, nullptr);
    }

    // frames as the window paints them; a few in hand so that decoding runs ahead of the clock
    GstCaps *caps = gst_caps_new_simple("video/x-raw", "format", G_TYPE_STRING, "BGRx", nullptr);
    g_object_set(sink, "caps", caps, "sync", TRUE, "max-buffers", 2, "drop", FALSE, "emit-signals", FALSE, nullptr);
    gst_caps_unref(caps);
    GstAppSinkCallbacks callbacks = {};
    callbacks.new_sample = &VideoControlCallbacks::sample;
    callbacks.new_preroll = &VideoControlCallbacks::preroll;
    gst_app_sink_set_callbacks(GST_APP_SINK(sink), &callbacks, this, nullptr);

    GstElement *video = gst_bin_new("video");
    gst_bin_add_many(GST_BIN(video), convert, sink, nullptr);
    gst_element_link(convert, sink);
    GstPad *target = gst_element_get_static_pad(convert, "sink");
    gst_pad_add_probe(target,
                      GstPadProbeType(GST_PAD_PROBE_TYPE_BUFFER | GST_PAD_PROBE_TYPE_EVENT_DOWNSTREAM | GST_PAD_PROBE_TYPE_EVENT_FLUSH),
                      &VideoControlCallbacks::videoData,
                      this,
                      nullptr);
    gst_element_add_pad(video, gst_ghost_pad_new("sink", target));
    gst_object_unref(target);

    g_object_set(playbin, "video-sink", video, "audio-sink", audio, nullptr);
    m_pipeline = GST_ELEMENT(gst_object_ref_sink(playbin));
    m_audioSink = audio;

    GstBus *bus = gst_element_get_bus(m_pipeline);
    gst_bus_set_sync_handler(bus, &VideoControlCallbacks::busMessage, this, nullptr);
    gst_object_unref(bus);
}

// Plays the sound to nothing, the clock running, when the sound device cannot be opened.
void VideoControl::useSilentAudio()
{
    GstElement *silent = gst_element_factory_make("fakesink", nullptr);
    if (!silent) {
        return;
    }
    g_object_set(silent, "sync", TRUE, nullptr);
    gst_element_set_state(m_pipeline, GST_STATE_NULL);
    g_object_set(m_pipeline, "audio-sink", silent, nullptr);
    m_audioSink = silent;
}

VideoControl::~VideoControl()
{
    if (m_pipeline) {
        // the streaming threads end here, so no frame and no message comes to this control after
        gst_element_set_state(m_pipeline, GST_STATE_NULL);
        GstBus *bus = gst_element_get_bus(m_pipeline);
        gst_bus_set_sync_handler(bus, nullptr, nullptr, nullptr);
        gst_object_unref(bus);
        gst_object_unref(m_pipeline);
        dropMessages();
    }
    if (m_missingCaps) {
        gst_caps_unref(m_missingCaps);
    }
}

void VideoControl::setVideoFile(const QString &path)
{
    close();
    if (path.isEmpty()) {
        return;
    }
    const int generation = ++m_openGeneration;
    try {
        openFile(path);
    } catch (...) {
        // a newer file given while this one loaded is left as it is
        if (generation == m_openGeneration) {
            close();
        }
        throw;
    }
}

void VideoControl::close()
{
    ++m_openGeneration;
    m_ownTimer->stop();
    m_positionTimer->stop();
    m_playing = false;
    if (m_pipeline) {
        // stops the streaming threads; what they said is of the clip that goes
        gst_element_set_state(m_pipeline, GST_STATE_NULL);
        dropMessages();
    }
    {
        const std::lock_guard lock(m_latestMutex);
        m_latest = QImage();
    }
    m_prerolled = false;
    m_error.clear();
    m_audioFailed = false;
    if (m_missingCaps) {
        gst_caps_unref(m_missingCaps);
        m_missingCaps = nullptr;
    }
    m_heldPosition = -1;
    m_ownClock = false;
    m_clockBase = 0;
    m_file.clear();
    m_clip = ClipProbe::Info();
    m_owned.reset();
    m_ownFrames.clear();
    m_ownIndex = -1;
    m_frame = QImage();
    m_scaled = QImage();
    m_framesShown = 0;
    m_ended = false;
    update();
}

void VideoControl::openFile(const QString &path)
{
    if (!isKnownDevice(m_deviceType)) {
        throw RuntimeError::withDetail(ErrorNumber::NotSupported, QStringLiteral("the media device '%1' is not installed").arg(m_deviceType));
    }
    const FileOps::InputFile file(path);
    file.regularFileSize(); // a folder or a device is no clip
    auto mapped = std::make_unique<MappedFile>(file);
    ClipProbe::Info clip;
    if (!mapped->access([&clip](QByteArrayView bytes) { clip = ClipProbe::probe(bytes); })) {
        throw RuntimeError::withDetail(ErrorNumber::DeviceIoError, path);
    }
    if (clip.truncated()) {
        throw invalid(ClipProbe::truncationReason(clip.actualSize, clip.declaredSize));
    }
    if (clip.isPalettedAvi()) {
        std::vector<ClipProbe::FrameChunk> frames;
        if (!mapped->access([&](QByteArrayView bytes) { frames = ClipProbe::palettedFrameChunks(bytes, clip); })) {
            throw RuntimeError::withDetail(ErrorNumber::DeviceIoError, path);
        }
        if (frames.empty()) {
            throw invalid(QStringLiteral("the AVI file holds no frames of its video stream"));
        }
        m_ownFrames = std::move(frames);
        m_owned = std::move(mapped);
        if (!clip.hasAudio) {
            // nothing for the player: the frames go by a clock of the control's own
            if (clip.scale == 0 || clip.rate == 0) {
                throw invalid(QStringLiteral("the AVI file gives no frame rate"));
            }
            m_ownClock = true;
            m_clip = clip;
            m_file = path;
            showOwnFrameAt(0);
            return;
        }
    }

    ensurePlayer();
    // the player cannot convert palettised frames (GStreamer drops the palette): it plays the
    // sound only, its clock the frames'
    g_object_set(m_pipeline, "flags", PlaySoftVolume | PlayAudio | (m_ownFrames.empty() ? PlayVideo : 0), nullptr);
    gchar *uri = gst_filename_to_uri(QFile::encodeName(path).constData(), nullptr);
    if (!uri) {
        throw RuntimeError::withDetail(ErrorNumber::FileNotFound, path);
    }
    g_object_set(m_pipeline, "uri", uri, nullptr);
    g_free(uri);

    const int generation = m_openGeneration;
    const QPointer<VideoControl> self(this);
    // paused, the pipeline prerolls: the first frame reaches the sink (and is shown) and the
    // streams are known
    const auto preroll = [&] {
        QEventLoop loop;
        m_openLoop = &loop;
        const GstStateChangeReturn change = gst_element_set_state(m_pipeline, GST_STATE_PAUSED);
        if (change == GST_STATE_CHANGE_SUCCESS || change == GST_STATE_CHANGE_NO_PREROLL) {
            m_prerolled = true;
        }
        drainBus();
        if (self && !m_prerolled && m_error.isEmpty() && change != GST_STATE_CHANGE_FAILURE) {
            QTimer::singleShot(OpenTimeoutMs, &loop, &QEventLoop::quit);
            // a click meanwhile waits until the clip is open, so that no other preview starts
            // inside this one
            loop.exec(QEventLoop::ExcludeUserInputEvents);
        }
        if (self) {
            m_openLoop = nullptr;
            drainBus();
        }
    };
    preroll();
    if (self && generation == m_openGeneration && m_audioFailed) {
        useSilentAudio();
        m_prerolled = false;
        m_error.clear();
        m_audioFailed = false;
        preroll();
    }
    if (!self || generation != m_openGeneration) {
        return; // closed or given another file while this one loaded
    }
    takeFrame(); // the prerolled frame, when its hand-over is still on its way

    const bool missingDecoder = m_missingCaps != nullptr;
    // whether the codec of the stream that gave no picture can be decoded here at all
    const auto noPicture = [&](const QString &message) {
        GstCaps *caps = headerCaps(clip);
        const bool decodable = GstDecoders::installed(caps) || GstDecoders::installed(m_missingCaps);
        if (caps) {
            gst_caps_unref(caps);
        }
        return decodable ? undecodable(clip, message) : noDecoder(clip);
    };
    if (!m_error.isEmpty()) {
        if (clip.hasVideo && missingDecoder) {
            throw noPicture(QString());
        }
        if (!clip.problem.isEmpty()) {
            throw invalid(clip.problem);
        }
        if (clip.hasVideo) {
            throw undecodable(clip, m_error);
        }
        throw invalid(m_error);
    }
    if (!m_prerolled) {
        throw invalid(QStringLiteral("the file could not be opened within %1 seconds").arg(OpenTimeoutMs / 1000));
    }
    if (clip.hasVideo && m_ownFrames.empty() && (!hasVideoStream() || m_framesShown == 0)) {
        throw noPicture(QString());
    }
    m_clip = clip;
    m_file = path;
    m_heldPosition = 0; // until it plays: the paused pipeline may tell where a stream's times begin
    if (!m_ownFrames.empty()) {
        showOwnFrameAt(0);
    }
}

bool VideoControl::hasVideoStream() const
{
    gint streams = 0;
    g_object_get(m_pipeline, "n-video", &streams, nullptr);
    return streams > 0;
}

void VideoControl::frameArrived(QImage frame, bool preroll)
{
    if (frame.isNull()) {
        return;
    }
    bool hand = false;
    {
        const std::lock_guard lock(m_latestMutex);
        m_latest = std::move(frame);
        m_latestPreroll = preroll;
        hand = !m_takePending;
        m_takePending = true;
    }
    // one hand-over on its way at a time; it takes the newest frame when it comes
    if (hand) {
        QMetaObject::invokeMethod(this, &VideoControl::takeFrame, Qt::QueuedConnection);
    }
}

void VideoControl::takeFrame()
{
    QImage frame;
    bool preroll = false;
    {
        const std::lock_guard lock(m_latestMutex);
        frame = std::move(m_latest);
        m_latest = QImage();
        preroll = m_latestPreroll;
        m_takePending = false;
    }
    // palettised frames are decoded here; a prerolled frame is the clip's first, or one the sink
    // took when stop() paused it, which would change the picture of a stopped clip; a played one
    // that was on its way when stop() came belongs to the stopped clip too
    if (frame.isNull() || !m_pipeline || !m_ownFrames.empty() || (preroll ? m_framesShown > 0 : !m_playing)) {
        return;
    }
    // the prerolled frame comes again when the clip starts to play: the memory of a frame held
    // here is not used for another
    if (!m_frame.isNull() && frame.constBits() == m_frame.constBits()) {
        return;
    }
    showFrame(frame);
}

void VideoControl::busPosted(GstMessage *message)
{
    bool hand = false;
    {
        const std::lock_guard lock(m_messagesMutex);
        m_messages.push_back(gst_message_ref(message));
        hand = !m_drainPending;
        m_drainPending = true;
    }
    if (hand) {
        QMetaObject::invokeMethod(this, &VideoControl::drainBus, Qt::QueuedConnection);
    }
}

void VideoControl::dropMessages()
{
    const std::lock_guard lock(m_messagesMutex);
    for (GstMessage *message : m_messages) {
        gst_message_unref(message);
    }
    m_messages.clear();
}

void VideoControl::drainBus()
{
    const QPointer<VideoControl> self(this);
    for (;;) {
        GstMessage *message = nullptr;
        {
            const std::lock_guard lock(m_messagesMutex);
            if (m_messages.empty()) {
                m_drainPending = false;
                return;
            }
            message = m_messages.front();
            m_messages.pop_front();
        }
        handleMessage(message);
        gst_message_unref(message);
        if (!self) {
            return; // a receiver of playbackEnded deleted the control
        }
    }
}

void VideoControl::handleMessage(GstMessage *message)
{
    switch (GST_MESSAGE_TYPE(message)) {
    case GST_MESSAGE_ERROR: {
        GError *error = nullptr;
        gst_message_parse_error(message, &error, nullptr);
        if (m_audioSink && GST_MESSAGE_SRC(message) && gst_object_has_as_ancestor(GST_MESSAGE_SRC(message), GST_OBJECT(m_audioSink))) {
            m_audioFailed = true;
        }
        if (m_error.isEmpty()) {
            m_error = error && error->message ? QString::fromUtf8(error->message) : QStringLiteral("the clip could not be played");
        }
        g_clear_error(&error);
        if (m_playing) {
            // the stream broke off: the clip stops with its last frame, and plays from the start
            // the next time
            m_playing = false;
            m_heldPosition = position();
            m_ended = true;
            m_positionTimer->stop();
            m_ownTimer->stop();
        }
        if (m_openLoop) {
            m_openLoop->quit();
        }
        break;
    }
    case GST_MESSAGE_ASYNC_DONE:
        if (GST_MESSAGE_SRC(message) == GST_OBJECT(m_pipeline)) {
            m_prerolled = true;
            if (m_openLoop) {
                m_openLoop->quit();
            }
        }
        break;
    case GST_MESSAGE_EOS:
        reachedEnd();
        break;
    case GST_MESSAGE_ELEMENT:
        if (gst_is_missing_plugin_message(message) && !m_missingCaps) {
            const GstStructure *structure = gst_message_get_structure(message);
            const gchar *type = gst_structure_get_string(structure, "type");
            const GValue *detail = gst_structure_get_value(structure, "detail");
            if (type && qstrcmp(type, "decoder") == 0 && detail && GST_VALUE_HOLDS_CAPS(detail)) {
                const GstCaps *caps = gst_value_get_caps(detail);
                const GstStructure *stream = caps && gst_caps_get_size(caps) > 0 ? gst_caps_get_structure(caps, 0) : nullptr;
                const char *name = stream ? gst_structure_get_name(stream) : "";
                if (g_str_has_prefix(name, "video/") || g_str_has_prefix(name, "image/")) {
                    m_missingCaps = gst_caps_copy(caps);
                }
            }
        }
        break;
    default:
        break;
    }
}

void VideoControl::reachedEnd()
{
    if (!m_playing || m_ended) {
        return;
    }
    takeFrame(); // the last frame, when its hand-over is still on its way
    m_playing = false;
    m_ended = true;
    m_positionTimer->stop();
    const qint64 length = duration();
    m_heldPosition = length > 0 ? length : position();
    if (!m_ownClock) {
        gst_element_set_state(m_pipeline, GST_STATE_PAUSED);
    }
    if (!m_ownFrames.empty()) {
        m_ownTimer->stop();
        // the last frame, whatever the player's clock said at the last tick
        showOwnFrameAt(qint64(m_ownFrames.size()) - 1);
    }
    emit positionChanged(m_heldPosition);
    emit playbackEnded();
}

void VideoControl::play()
{
    if (m_file.isEmpty()) {
        return;
    }
    if (m_ownClock) {
        m_clockBase = m_ended || m_heldPosition < 0 ? 0 : m_heldPosition;
        m_clockRun.start();
    } else {
        if (m_ended) {
            gst_element_seek_simple(m_pipeline, GST_FORMAT_TIME, GstSeekFlags(GST_SEEK_FLAG_FLUSH | GST_SEEK_FLAG_KEY_UNIT), 0);
        }
        gst_element_set_state(m_pipeline, GST_STATE_PLAYING);
    }
    if (m_ended) {
        m_ended = false;
        m_ownIndex = -1;
    }
    m_playing = true;
    m_heldPosition = -1;
    m_positionTimer->start();
    if (!m_ownFrames.empty()) {
        showOwnFrame();
        m_ownTimer->start();
    }
}

void VideoControl::stop()
{
    m_ownTimer->stop();
    m_positionTimer->stop();
    if (m_playing) {
        // the position where it halted, which the paused pipeline may not tell while its sinks
        // preroll again
        m_heldPosition = position();
        m_playing = false;
        if (!m_ownClock) {
            gst_element_set_state(m_pipeline, GST_STATE_PAUSED);
        }
    }
}

bool VideoControl::isPlaying() const
{
    return m_playing;
}

void VideoControl::setStretch(bool on)
{
    if (on != m_stretch) {
        m_stretch = on;
        update();
    }
}

qint64 VideoControl::position() const
{
    if (m_file.isEmpty()) {
        return 0;
    }
    if (m_heldPosition >= 0) {
        return m_heldPosition;
    }
    if (m_ownClock) {
        return m_playing ? std::min(m_clockBase + m_clockRun.elapsed(), duration()) : m_clockBase;
    }
    gint64 at = 0;
    return gst_element_query_position(m_pipeline, GST_FORMAT_TIME, &at) && at >= 0 ? at / GST_MSECOND : 0;
}

qint64 VideoControl::duration() const
{
    if (m_ownClock && !m_file.isEmpty()) {
        return qint64(m_ownFrames.size()) * m_clip.scale * 1000 / m_clip.rate;
    }
    gint64 length = 0;
    if (m_file.isEmpty() || !m_pipeline || !gst_element_query_duration(m_pipeline, GST_FORMAT_TIME, &length) || length < 0) {
        return 0;
    }
    return length / GST_MSECOND;
}

void VideoControl::showOwnFrame()
{
    if (m_ownFrames.empty() || !m_owned || m_clip.scale == 0) {
        return;
    }
    const qint64 at = position();
    const qint64 index = std::clamp<qint64>(at * qint64(m_clip.rate) / (qint64(m_clip.scale) * 1000), 0, qint64(m_ownFrames.size()) - 1);
    if (index != m_ownIndex) {
        showOwnFrameAt(index);
    }
    if (m_ownClock && m_playing && at >= duration()) {
        reachedEnd();
    }
}

void VideoControl::showOwnFrameAt(qint64 index)
{
    QImage image;
    const bool readable = m_owned->access([&](QByteArrayView bytes) { image = ClipProbe::decodePalettedFrame(bytes, m_clip, m_ownFrames[size_t(index)]); });
    m_ownIndex = int(index);
    if (readable && !image.isNull()) {
        showFrame(image);
    }
}

void VideoControl::showFrame(const QImage &frame)
{
    m_frame = frame;
    m_scaled = QImage();
    ++m_framesShown;
    update();
    emit frameShown();
}

void VideoControl::paintEvent(QPaintEvent *)
{
    if (m_frame.isNull()) {
        return;
    }
    QPainter painter(this);
    if (!m_stretch) {
        painter.drawImage(QPoint(0, 0), m_frame);
        return;
    }
    if (m_scaled.size() != size()) {
        m_scaled = m_frame.scaled(size(), Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
    }
    painter.drawImage(QPoint(0, 0), m_scaled);
}
