#pragma once

#include <QSize>
#include <QString>

class AudioControl;
class WorkRun;

// Wave and MIDI sound, video and animation clips.
class MediaViewers
{
public:
    explicit MediaViewers(WorkRun &form);

    // Plays a wave or MIDI file on the audio control. Nothing else is stopped or hidden: the pane
    // keeps what it shows, and a sound on the other control plays on.
    void PlayAudio(AudioControl *audio, const QString &path);
    // Plays a video or animation clip in the pane, the device or format chosen by the extension.
    // An extension that only partly matches a clip's (x.mp) shows nothing.
    void PlayMotion(const QString &path, const QString &extension);

    // Which control a clip's extension goes to, and the device type or animation format it sets
    // there (empty: the control keeps the one it has).
    enum class Target
    {
        None,
        Video,
        Animation,
    };
    struct Choice
    {
        Target target = Target::None;
        QString device; // VIDEO1's device type
        QString format; // VIDEO2's animation format
    };
    static Choice choose(const QString &extension);

private:
    // The pane's size for a clip filling it, in pixels of the control.
    QSize fittedPixels() const;

    WorkRun &m_form;
};
