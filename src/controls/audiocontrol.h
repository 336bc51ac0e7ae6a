#pragma once

#include <QElapsedTimer>
#include <QString>
#include <QTimer>
#include <QWidget>

class MidiSequencer;
class QAudioOutput;
class QMediaPlayer;

// A sound player placed on a form, never seen: the media device it opens its files on is fixed
// when it is made.
//   - "waveaudio": wave files (.WAV) through Qt Multimedia: PCM of 8 and 16 bits, IMA and
//     Microsoft ADPCM, mu-law and A-law, and what else the installed decoders take.
//   - "sequencer": Standard MIDI Files (.MID) and RIFF MIDI files (.RMI), synthesised with a
//     General MIDI soundfont (see MidiSequencer).
// A sound plays until its end, until stop(), or until the next file on the same control; two
// controls play at once. Everything runs on the thread of the user interface.
class AudioControl : public QWidget
{
    Q_OBJECT
public:
    // How long setAudioFile() waits at most for the decoder to take a wave file.
    static constexpr int OpenTimeoutMs = 3000;

    explicit AudioControl(const QString &device, QWidget *parent = nullptr);
    ~AudioControl() override;

    const QString &device() const { return m_device; }

    // The file held: the last one opened without failure, the empty text after a failure.
    QString audioFile() const { return m_file; }
    // Opens path on the control's device in place of the file held, which stops. The file is
    // checked first: 53 when it is missing (and the other errors of opening a file), 20009 with
    // the reason when it is damaged or cut short, 445 with the reason when nothing here can play
    // it (no decoder, no soundfont, a device that does not exist). A wave file is handed to the
    // decoder and waited for, with the event loop turning, at most OpenTimeoutMs. After a failure
    // the control holds nothing. The empty text only closes the file held.
    void setAudioFile(const QString &path);

    // Starts the file held from its beginning and returns at once; nothing without a file.
    void play();
    // Stops playback; harmless when nothing plays or nothing is held.
    void stop();
    bool isPlaying() const;
    // In milliseconds: the time played, and the length of the file held (0 without one).
    qint64 position() const;
    qint64 duration() const { return m_duration; }

signals:
    void playingChanged(bool playing);
    void positionChanged(qint64 ms);
    // The sound played to its end (not after stop() or another file).
    void playbackEnded();

private:
    bool isWave() const;
    bool isSequencer() const;
    void close();
    void ensurePlayer();
    void openWave(const QString &path);
    void openMidi(const QString &path);
    // Hands the wave file to the decoder and waits for it; throws when it fails or times out.
    void loadIntoPlayer(const QString &path, quint16 formatTag);

    QString m_device;
    QString m_file;
    qint64 m_duration = 0;
    // counts the opens, so that an open that waits learns that another one replaced it
    quint64 m_openCount = 0;
    // A damaged wave file can leave the decoder playing without ever reaching the end (a data
    // chunk shorter than one block): a sound whose position stands still that long has ended.
    static constexpr int StallLimitMs = 3000;
    QTimer m_stallWatch;
    QElapsedTimer m_stallClock;
    qint64 m_watchedPosition = -1;
    void watchStall();
    QMediaPlayer *m_player = nullptr;
    QAudioOutput *m_output = nullptr;
    MidiSequencer *m_sequencer = nullptr;
};
