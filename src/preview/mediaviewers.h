#pragma once

#include <QString>

class MediaControl;
class WorkRun;

// Wave and MIDI sound, video and animation clips.
class MediaViewers
{
public:
    explicit MediaViewers(WorkRun &form);

    // Plays a wave or MIDI file on the audio control.
    void PlayAudio(MediaControl *audio, const QString &path);
    // Plays a video or animation clip in the pane, the device chosen by the extension.
    void PlayMotion(const QString &path, const QString &extension);

private:
    WorkRun &m_form;
};
