#pragma once

#include "formats/clipprobe.h"

#include <QElapsedTimer>
#include <QImage>
#include <QString>
#include <QWidget>

#include <deque>
#include <memory>
#include <mutex>
#include <vector>

class MappedFile;
class QEventLoop;
class QTimer;
struct VideoControlCallbacks;

typedef struct _GstElement GstElement;
typedef struct _GstMessage GstMessage;
typedef struct _GstCaps GstCaps;

// The digital video viewer: plays an AVI, QuickTime or MPEG clip and paints its frames itself
// (so that a grab of the control shows them), with the clip's sound on the default output.
//
// - The device type ("AVIVideo" at construction, or "MpegVideo") is kept as it is set, also
//   across stop(); a file is opened with the type held when it is given. Both types play every
//   container the system's player reads: the player chooses by the content, not by the type, so
//   an MPEG clip opened as "AVIVideo" plays too. Any other type is a device this system lacks.
// - Setting the file opens it at once and waits (at most OpenTimeoutMs, the event loop turning)
//   until the player has loaded it or failed; the clip's first frame is on the control when it
//   returns. The empty text closes the clip.
// - stop() halts playback where it is: the frame last shown stays on the control, as the
//   window of a stopped clip keeps its picture; play() goes on from there, and after the end
//   starts again from the beginning.
// - With the stretch switch on the frame is scaled to the whole control, else drawn at its own
//   size from the top left, the rest the control's background.
//
// The player is a GStreamer playbin of this control's own: its video goes through videoconvert
// into an appsink that gives BGRx frames, which become QImages without another copy; the newest
// one is handed to the window's thread, older ones not yet shown are dropped. The sound goes to
// autoaudiosink (which plays to nothing, its clock running, when there is no sound device). The
// elements the clips of the 1990s need, and the Debian packages that hold them: playbin,
// decodebin, videoconvert and appsink (gstreamer1.0-plugins-base); avidemux, qtdemux, jpegdec,
// mpg123audiodec and autoaudiosink (gstreamer1.0-plugins-good); mpegpsdemux, mpegvideoparse and
// adpcmdec (gstreamer1.0-plugins-bad); the decoders of Cinepak, Microsoft Video 1, QuickTime
// Animation, Sorenson, MPEG-1/2 video and Indeo (avdec_* of gstreamer1.0-libav).
// `gst-inspect-1.0 NAME` tells whether one is installed.
//
// Failures of setVideoFile() are RuntimeErrors: the number of the file system for a file that
// cannot be opened (53, 70, ...); 20009 with a reason for a damaged or truncated file; 445 with a
// reason when nothing here decodes the video. After a failure the control holds no clip and
// draws nothing. When the clip's header declares a video stream and the player gives no picture
// of it, GStreamer's registry is asked whether a decoder for the codec the header names (or the
// stream's caps the player could not decode) is installed: if one is, the stream is damaged
// (20009); if none is, 445 names the codec. The check is made when the clip has loaded, so the
// open fails rather than a play that shows nothing.
class VideoControl : public QWidget
{
    Q_OBJECT
public:
    static constexpr int OpenTimeoutMs = 3000;

    explicit VideoControl(QWidget *parent = nullptr);
    ~VideoControl() override;

    QString deviceType() const { return m_deviceType; }
    void setDeviceType(const QString &type) { m_deviceType = type; }

    QString videoFile() const { return m_file; }
    void setVideoFile(const QString &path);

    void play();
    void stop();
    bool isPlaying() const;

    bool stretch() const { return m_stretch; }
    void setStretch(bool on);

    // What the header of the open clip declares (an empty Info when none is open).
    const ClipProbe::Info &clip() const { return m_clip; }
    // The frame last shown (null when none), the number of frames shown since the clip was
    // opened, and the playing position and length in milliseconds.
    QImage currentFrame() const { return m_frame; }
    int framesShown() const { return m_framesShown; }
    qint64 position() const;
    qint64 duration() const;

signals:
    void frameShown();
    void positionChanged(qint64 milliseconds);
    void playbackEnded();

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    friend struct VideoControlCallbacks;

    void ensurePlayer();
    void useSilentAudio();
    void close();
    void openFile(const QString &path);
    bool hasVideoStream() const;
    // called on GStreamer's streaming thread with each frame of the sink
    void frameArrived(QImage frame, bool preroll);
    void takeFrame();
    // called on the thread that posts a message on the pipeline's bus
    void busPosted(GstMessage *message);
    void dropMessages();
    void drainBus();
    void handleMessage(GstMessage *message);
    void reachedEnd();
    void showOwnFrame();
    void showOwnFrameAt(qint64 index);
    void showFrame(const QImage &frame);

    QString m_deviceType = QStringLiteral("AVIVideo");
    QString m_file;
    bool m_stretch = false;

    GstElement *m_pipeline = nullptr; // the playbin
    GstElement *m_audioSink = nullptr;
    bool m_playing = false;
    qint64 m_heldPosition = -1; // the position while stopped or ended; -1 while the clock runs
    QTimer *m_positionTimer = nullptr;
    QEventLoop *m_openLoop = nullptr; // while a clip is being opened

    // what the bus said about the clip being opened
    bool m_prerolled = false;
    QString m_error;
    bool m_audioFailed = false;
    GstCaps *m_missingCaps = nullptr; // the caps of a stream nothing decodes

    // the newest frame of the sink, not yet taken by the window's thread
    std::mutex m_latestMutex;
    QImage m_latest;
    bool m_latestPreroll = false;
    bool m_takePending = false;
    // the bus's messages, not yet taken by the window's thread
    std::mutex m_messagesMutex;
    std::deque<GstMessage *> m_messages;
    bool m_drainPending = false;
    quint64 m_lastVideoTime = quint64(-1); // of the frame before, on the streaming thread

    ClipProbe::Info m_clip;
    // palettised AVI frames, which the system's player cannot convert: read from the file here,
    // shown by the player's clock
    std::unique_ptr<MappedFile> m_owned;
    std::vector<ClipProbe::FrameChunk> m_ownFrames;
    int m_ownIndex = -1;
    QTimer *m_ownTimer = nullptr;
    // without sound to play, such frames go by this clock: the position it started from and the
    // time since
    bool m_ownClock = false;
    qint64 m_clockBase = 0;
    QElapsedTimer m_clockRun;

    QImage m_frame;
    QImage m_scaled; // m_frame at the control's size, while the stretch switch is on
    int m_framesShown = 0;
    bool m_ended = false;
    int m_openGeneration = 0;
};
