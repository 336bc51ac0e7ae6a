#pragma once

#include "formats/clipprobe.h"

#include <QImage>
#include <QString>
#include <QWidget>

#include <memory>
#include <vector>

class MappedFile;
class QAudioOutput;
class QMediaPlayer;
class QTimer;
class QVideoFrame;
class QVideoSink;

// The digital video viewer: plays an AVI, QuickTime or MPEG clip and paints its frames itself
// (so that a grab of the control shows them), with the clip's sound on the default output.
//
// - The device type ("AVIVideo" at construction, or "MpegVideo") is kept as it is set, also
//   across stop(); a file is opened with the type held when it is given. Both types play every
//   container the system's player reads: the player chooses by the content, not by the type, so
//   an MPEG clip opened as "AVIVideo" plays too. Any other type is a device this system lacks.
// - Setting the file opens it at once and waits (at most OpenTimeoutMs, the event loop turning)
//   until the player has loaded it or failed. The empty text closes the clip.
// - stop() halts playback where it is: the frame last shown stays on the control, as the
//   window of a stopped clip keeps its picture; play() goes on from there, and after the end
//   starts again from the beginning.
// - With the stretch switch on the frame is scaled to the whole control, else drawn at its own
//   size from the top left, the rest the control's background.
//
// The player is Qt Multimedia's GStreamer backend. The elements the clips of the 1990s need, and
// the Debian packages that hold them: playbin, decodebin and videoconvert
// (gstreamer1.0-plugins-base); avidemux, qtdemux, jpegdec, mpg123audiodec and autoaudiosink
// (gstreamer1.0-plugins-good); mpegpsdemux, mpegvideoparse and adpcmdec
// (gstreamer1.0-plugins-bad); the decoders of Cinepak, Microsoft Video 1, QuickTime Animation,
// Sorenson, MPEG-1/2 video and Indeo (avdec_* of gstreamer1.0-libav). `gst-inspect-1.0 NAME`
// tells whether one is installed.
//
// Failures of setVideoFile() are RuntimeErrors: the number of the file system for a file that
// cannot be opened (53, 70, ...); 20009 with a reason for a damaged or truncated file; 445 with a
// reason when nothing here decodes the video. After a failure the control holds no clip and
// draws nothing. The player reports a codec it has no decoder for only by loading the clip
// without a video stream (or by failing with a missing plug-in): when the clip's header declares
// a video stream, that is 445 naming the codec the header gives. The check is made when the clip
// has loaded, so the open fails rather than a play that shows nothing.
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
    void ensurePlayer();
    void close();
    void openFile(const QString &path);
    void showSinkFrame(const QVideoFrame &frame);
    void showOwnFrame();
    void showOwnFrameAt(qint64 index);
    void showFrame(const QImage &frame);
    void mediaStatusChanged();

    QString m_deviceType = QStringLiteral("AVIVideo");
    QString m_file;
    bool m_stretch = false;

    QMediaPlayer *m_player = nullptr;
    QVideoSink *m_sink = nullptr;
    QAudioOutput *m_audio = nullptr;

    ClipProbe::Info m_clip;
    // palettised AVI frames, which the system's player cannot convert: read from the file here,
    // shown by the player's clock
    std::unique_ptr<MappedFile> m_owned;
    std::vector<ClipProbe::FrameChunk> m_ownFrames;
    int m_ownIndex = -1;
    QTimer *m_ownTimer = nullptr;

    QImage m_frame;
    QImage m_scaled; // m_frame at the control's size, while the stretch switch is on
    int m_framesShown = 0;
    bool m_ended = false;
    int m_openGeneration = 0;
};
