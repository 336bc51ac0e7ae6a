#pragma once

#include "formats/flicreader.h"

#include <QImage>
#include <QPixmap>
#include <QString>
#include <QTimer>
#include <QWidget>

#include <memory>

// The animation control (VIDEO2): plays Autodesk FLI and FLC animations in the viewer pane.
//
// The animation format is text, kept until it is changed, also across stop and close:
// "AUTODESK" reads FLI and FLC files; "GOLDDISK" (Gold Disk Animation Works) and "ANIMATION"
// (Multimedia Movie) files cannot be read here: opening one fails with 445 after the file has
// been found. Formats are compared without regard to case.
//
// Opening reads the whole file (at most MaxFileBytes) through FileOps::InputFile, reads the
// header and decodes the first frame, which is shown at once. A failure raises RuntimeError: the
// system's number when the file cannot be opened (53 missing, 70 permission, ...), 20009 with the
// reason for a damaged or too large file, 445 for a format not read here; the control is empty
// then (nothing is drawn and play() does nothing). Opening the empty text closes the animation.
//
// play() advances a frame at each tick of a timer at the file's speed (a speed of 0, "as fast as
// possible", is one 1/70 s), from the last picture shown, looping through the ring frame until
// stop(). A damaged frame in the middle stops playback: the last good picture stays, and
// playbackFailed() tells why; the next play() starts again from the first frame.
//
// With the stretch switch on, the picture is scaled to the control's size, smoothly; off, it is
// drawn at its own size from the top left. Around it is the control's background.
class AnimationControl : public QWidget
{
    Q_OBJECT
public:
    static constexpr qint64 MaxFileBytes = qint64(64) * 1024 * 1024;
    // the shortest time between frames, for files that ask for none
    static constexpr int FastestDelayMs = 14;

    explicit AnimationControl(QWidget *parent = nullptr);
    ~AnimationControl() override;

    QString animationFormat() const { return m_format; }
    void setAnimationFormat(const QString &format) { m_format = format; }

    // The file open, or the empty text.
    QString animationFile() const { return m_file; }
    // Opens path in the current format, or closes the animation for the empty text; stops what
    // plays first. Throws RuntimeError (see above).
    void setAnimationFile(const QString &path);

    // Starts playback; returns at once. Does nothing when no animation is open.
    void play();
    // Stops playback where it is; harmless when idle, empty or stopped.
    void stop();
    bool isPlaying() const { return m_timer.isActive(); }

    bool stretch() const { return m_stretch; }
    void setStretch(bool stretch);

    // The frame shown (index, picture as RGB32); -1 and a null picture when empty.
    int currentFrame() const;
    QImage currentPicture() const { return m_picture; }
    // The time between frames while playing, in milliseconds; 0 when empty.
    int frameInterval() const;
    // The frames of one pass through the animation (the ring frame not counted), and the time
    // such a pass takes at the playing speed; 0 when empty.
    int frameCount() const { return m_reader ? m_reader->frameCount() : 0; }
    qint64 duration() const { return qint64(frameCount()) * frameInterval(); }

    QSize sizeHint() const override;

signals:
    void frameShown(int index);
    // Playback stopped at a damaged frame; the description says why.
    void playbackFailed(const QString &description);

protected:
    void paintEvent(QPaintEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;

private:
    void close();
    void advance();
    void showPicture(const QImage &frame);

    QString m_format = QStringLiteral("AUTODESK");
    QString m_file;
    bool m_stretch = false;
    std::unique_ptr<FlicReader> m_reader;
    QImage m_picture;
    mutable QPixmap m_scaled;
    QTimer m_timer;
};
