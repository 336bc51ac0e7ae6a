#pragma once

#include <QByteArray>
#include <QElapsedTimer>
#include <QObject>
#include <QString>
#include <QStringList>
#include <QTimer>

#include <memory>
#include <vector>

class QAudioSink;
class SynthStream;

typedef struct _fluid_hashtable_t fluid_settings_t;
typedef struct _fluid_synth_t fluid_synth_t;
typedef struct _fluid_player_t fluid_player_t;

// Plays Standard MIDI Files through FluidSynth and a General MIDI soundfont.
//
// The synthesiser renders on demand: a QAudioSink pulls 16-bit stereo samples from a stream of
// ours, and the file's events are dispatched by the sample clock, so the music keeps time with
// what is heard. When no sound device can be opened (no sound server, a machine without sound)
// a timer pulls the same samples at the rate they would be heard and drops them, so that
// playback still runs, ends and reports its position.
//
// The soundfont is loaded on the first load() and kept for the sequencer's life; it is loaded
// again only when soundfontPath() names another file.
class MidiSequencer : public QObject
{
    Q_OBJECT
public:
    static constexpr int SampleRate = 44100;

    explicit MidiSequencer(QObject *parent = nullptr);
    ~MidiSequencer() override;

    // The soundfont to load: $VEXMIRA_SOUNDFONT when set and not empty, else the first of
    // soundfontCandidates() that exists, else the empty text.
    static QString soundfontPath();
    // Debian's General MIDI soundfonts in the order they are preferred: TimGM6mb first, as it
    // loads in a tenth of a second and keeps 6 MB in memory, where FluidR3_GM takes 141 MB.
    static QStringList soundfontCandidates();

    // Takes a checked Standard MIDI File in place of the one held, stopped. Throws RuntimeError
    // ErrorNumber::NotSupported with the reason when no soundfont can be loaded; then nothing is
    // held.
    void load(const QByteArray &smf);
    // Drops the file held, stopping it.
    void clear();
    bool isLoaded() const { return !m_smf.isEmpty(); }

    // Starts the file held from its beginning; nothing without one. Returns at once.
    void play();
    // Harmless when nothing plays.
    void stop();
    bool isPlaying() const { return m_playing; }
    // The time played since play(), in milliseconds.
    qint64 positionMs() const;
    // Whether the last play() runs on the timer clock because no sound device could be opened.
    bool usesSilentClock() const { return m_silentClock; }

signals:
    void playingChanged(bool playing);
    void positionChanged(qint64 ms);
    // The file played to its end (not after stop()).
    void ended();

private:
    friend class SynthStream;

    void ensureSynth();
    // Renders frames stereo frames into out; false once the file has played to its end.
    bool render(qint16 *out, qint64 frames);
    // Whether the music has played to its end, its last notes included.
    bool reachedEnd();
    void startSilentClock();
    void tick();
    void finish();
    void halt();
    void retireSinks();

    fluid_settings_t *m_settings = nullptr;
    fluid_synth_t *m_synth = nullptr;
    fluid_player_t *m_player = nullptr;
    QString m_soundfont;
    QByteArray m_smf;

    std::unique_ptr<SynthStream> m_stream;
    QAudioSink *m_sink = nullptr;
    // stopped sinks, deleted at the next play() or with the sequencer
    std::vector<QAudioSink *> m_retired;
    QTimer m_clock;
    QElapsedTimer m_elapsed;
    qint64 m_clockStartFrames = 0;
    qint64 m_frames = 0;
    // the frame at which the last event was played, -1 before
    qint64 m_lastEventFrames = -1;
    bool m_playing = false;
    bool m_done = false;
    bool m_silentClock = false;
};
