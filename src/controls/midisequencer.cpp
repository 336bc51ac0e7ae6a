#include "controls/midisequencer.h"

#include "formats/runtimeerror.h"

#include <QAudioDevice>
#include <QAudioFormat>
#include <QAudioSink>
#include <QFileInfo>
#include <QIODevice>
#include <QMediaDevices>

#include <fluidsynth.h>

#include <algorithm>
#include <cstring>
#include <vector>

namespace {

constexpr int Channels = 2;
constexpr qint64 FrameBytes = Channels * qint64(sizeof(qint16));
// the silent clock's period, and the most it catches up at once after the event loop stalled
constexpr int ClockPeriodMs = 20;
constexpr qint64 MaxCatchUpFrames = MidiSequencer::SampleRate / 2;
// the player has read the file once this much is rendered
constexpr qint64 StartFrames = 4096;
// the longest that notes may sound after the last event
constexpr qint64 ReleaseFrames = MidiSequencer::SampleRate * 3 / 2;
// how long the sink may take to play out what it holds after the last samples
constexpr int DrainSlackMs = 250;

RuntimeError notSupported(const QString &reason)
{
    return RuntimeError::withDetail(ErrorNumber::NotSupported, reason);
}

void quietenFluidSynth()
{
    static const bool done = [] {
        fluid_set_log_function(FLUID_INFO, nullptr, nullptr);
        fluid_set_log_function(FLUID_DBG, nullptr, nullptr);
        return true;
    }();
    Q_UNUSED(done);
}

} // namespace

// The samples the sink pulls: rendered when asked for, never ahead.
class SynthStream : public QIODevice
{
public:
    explicit SynthStream(MidiSequencer *sequencer) : m_sequencer(sequencer) { }

    bool isSequential() const override { return true; }
    bool atEnd() const override { return m_sequencer->m_done; }
    qint64 bytesAvailable() const override { return (m_sequencer->m_done ? 0 : 16384) + QIODevice::bytesAvailable(); }

protected:
    qint64 readData(char *data, qint64 maxlen) override
    {
        const qint64 frames = std::min<qint64>(maxlen / FrameBytes, MaxCatchUpFrames);
        if (frames <= 0 || m_sequencer->m_done || !m_sequencer->m_playing) {
            return 0;
        }
        m_sequencer->render(reinterpret_cast<qint16 *>(data), frames);
        return frames * FrameBytes;
    }

    qint64 writeData(const char *, qint64) override { return -1; }

private:
    MidiSequencer *m_sequencer;
};

MidiSequencer::MidiSequencer(QObject *parent) : QObject(parent), m_stream(std::make_unique<SynthStream>(this))
{
    quietenFluidSynth();
    m_stream->open(QIODevice::ReadOnly);
    m_clock.setTimerType(Qt::PreciseTimer);
    m_clock.setInterval(ClockPeriodMs);
    connect(&m_clock, &QTimer::timeout, this, &MidiSequencer::tick);
}

MidiSequencer::~MidiSequencer()
{
    m_clock.stop();
    halt();
    retireSinks();
    if (m_player) {
        delete_fluid_player(m_player);
    }
    if (m_synth) {
        delete_fluid_synth(m_synth);
    }
    if (m_settings) {
        delete_fluid_settings(m_settings);
    }
}

QStringList MidiSequencer::soundfontCandidates()
{
    return {QStringLiteral("/usr/share/sounds/sf2/TimGM6mb.sf2"),
            QStringLiteral("/usr/share/sounds/sf2/FluidR3_GM.sf2"),
            QStringLiteral("/usr/share/sounds/sf2/default-GM.sf2")};
}

QString MidiSequencer::soundfontPath()
{
    const QString chosen = qEnvironmentVariable("VEXMIRA_SOUNDFONT");
    if (!chosen.isEmpty()) {
        return chosen;
    }
    const QStringList candidates = soundfontCandidates();
    for (const QString &candidate : candidates) {
        if (QFileInfo(candidate).isFile()) {
            return candidate;
        }
    }
    return QString();
}

void MidiSequencer::ensureSynth()
{
    const QString path = soundfontPath();
    if (path.isEmpty()) {
        throw notSupported(QStringLiteral("no General MIDI soundfont is installed: install fluid-soundfont-gm or timgm6mb-soundfont"));
    }
    if (m_synth && path == m_soundfont) {
        return;
    }
    if (!QFileInfo(path).isFile()) {
        throw notSupported(QStringLiteral("the soundfont %1 is missing: install fluid-soundfont-gm or timgm6mb-soundfont").arg(path));
    }
    if (!m_settings) {
        m_settings = new_fluid_settings();
        if (!m_settings) {
            throw RuntimeError(ErrorNumber::OutOfMemory);
        }
        fluid_settings_setnum(m_settings, "synth.sample-rate", SampleRate);
        fluid_settings_setstr(m_settings, "player.timing-source", "sample");
        fluid_settings_setint(m_settings, "synth.cpu-cores", 1);
    }
    fluid_synth_t *synth = new_fluid_synth(m_settings);
    if (!synth) {
        throw RuntimeError(ErrorNumber::OutOfMemory);
    }
    if (fluid_synth_sfload(synth, QFile::encodeName(path).constData(), 1) == FLUID_FAILED) {
        delete_fluid_synth(synth);
        throw notSupported(QStringLiteral("the soundfont %1 could not be loaded").arg(path));
    }
    halt();
    if (m_synth) {
        delete_fluid_synth(m_synth);
    }
    m_synth = synth;
    m_soundfont = path;
}

void MidiSequencer::load(const QByteArray &smf)
{
    clear();
    ensureSynth();
    m_smf = smf;
}

void MidiSequencer::clear()
{
    stop();
    m_smf.clear();
}

void MidiSequencer::play()
{
    if (m_smf.isEmpty() || !m_synth) {
        return;
    }
    const bool wasPlaying = m_playing;
    halt();
    retireSinks();
    fluid_synth_system_reset(m_synth);
    m_player = new_fluid_player(m_synth);
    if (!m_player || fluid_player_add_mem(m_player, m_smf.constData(), size_t(m_smf.size())) != FLUID_OK || fluid_player_play(m_player) != FLUID_OK) {
        halt();
        if (wasPlaying) {
            emit playingChanged(false);
        }
        return;
    }
    m_frames = 0;
    m_lastEventFrames = -1;
    m_done = false;
    m_playing = true;
    m_silentClock = false;
    const QAudioDevice device = QMediaDevices::defaultAudioOutput();
    if (!device.isNull()) {
        QAudioFormat format;
        format.setSampleRate(SampleRate);
        format.setChannelCount(Channels);
        format.setSampleFormat(QAudioFormat::Int16);
        // no parent: Qt 6.4 gives the sink's backend object the same parent, which then deletes it
        // a second time
        m_sink = new QAudioSink(device, format);
        connect(m_sink, &QAudioSink::stateChanged, this, [this](QAudio::State state) {
            if (!m_sink || !m_playing) {
                return;
            }
            if (state == QAudio::IdleState && m_done) {
                finish();
            } else if (state == QAudio::StoppedState && m_sink->error() != QAudio::NoError) {
                // the sound server went away: the rest plays on the silent clock
                m_retired.push_back(m_sink);
                m_sink->disconnect(this);
                m_sink = nullptr;
                startSilentClock();
            }
        });
        // a fifth of a second ahead: Qt's pulls come on timers of the event loop, which a busy
        // user interface delays
        m_sink->setBufferSize(SampleRate / 5 * FrameBytes);
        m_sink->start(m_stream.get());
        if (m_sink->error() != QAudio::NoError || m_sink->state() == QAudio::StoppedState) {
            delete m_sink;
            m_sink = nullptr;
        }
    }
    if (!m_sink) {
        startSilentClock();
    }
    if (!wasPlaying) {
        emit playingChanged(true);
    }
}

void MidiSequencer::stop()
{
    const bool wasPlaying = m_playing;
    halt();
    if (wasPlaying) {
        emit playingChanged(false);
    }
}

qint64 MidiSequencer::positionMs() const
{
    return m_frames * 1000 / SampleRate;
}

bool MidiSequencer::render(qint16 *out, qint64 frames)
{
    if (!m_player || m_done) {
        std::memset(out, 0, size_t(frames * FrameBytes));
        return false;
    }
    fluid_synth_write_s16(m_synth, int(frames), out, 0, Channels, out, 1, Channels);
    m_frames += frames;
    emit positionChanged(positionMs());
    if (reachedEnd()) {
        m_done = true;
        if (m_sink) {
            // the sink reports idle when it has played what it holds; this bounds the wait if not
            const qint64 heldMs = m_sink->bufferSize() * 1000 / (SampleRate * FrameBytes);
            QTimer::singleShot(int(heldMs) + DrainSlackMs, this, [this, sink = m_sink] {
                if (m_sink == sink && m_playing && m_done) {
                    finish();
                }
            });
        }
    }
    return !m_done;
}

bool MidiSequencer::reachedEnd()
{
    if (fluid_player_get_status(m_player) == FLUID_PLAYER_DONE) {
        return true;
    }
    // FluidSynth's player reports the end two seconds after its last event and the silence of
    // its voices; the music ends when every event is played and the notes have died away, or a
    // little later if a note holds on
    const int total = fluid_player_get_total_ticks(m_player);
    if (m_frames < StartFrames || fluid_player_get_current_tick(m_player) < total) {
        m_lastEventFrames = -1;
        return false;
    }
    if (m_lastEventFrames < 0) {
        m_lastEventFrames = m_frames;
    }
    return fluid_synth_get_active_voice_count(m_synth) == 0 || m_frames - m_lastEventFrames >= ReleaseFrames;
}

void MidiSequencer::startSilentClock()
{
    m_silentClock = true;
    m_clockStartFrames = m_frames;
    m_elapsed.start();
    m_clock.start();
}

void MidiSequencer::tick()
{
    if (!m_playing) {
        m_clock.stop();
        return;
    }
    const qint64 due = m_clockStartFrames + m_elapsed.elapsed() * SampleRate / 1000;
    qint64 missing = std::min(due - m_frames, MaxCatchUpFrames);
    if (missing <= 0) {
        return;
    }
    std::vector<qint16> scratch(size_t(std::min<qint64>(missing, 4096) * Channels));
    while (missing > 0) {
        const qint64 frames = std::min<qint64>(missing, qint64(scratch.size()) / Channels);
        if (!render(scratch.data(), frames)) {
            finish();
            return;
        }
        missing -= frames;
    }
    // after a stall the clock restarts from what was rendered, rather than racing to catch up
    if (due - m_frames > 0) {
        m_clockStartFrames = m_frames;
        m_elapsed.start();
    }
}

void MidiSequencer::finish()
{
    halt();
    emit playingChanged(false);
    emit ended();
}

void MidiSequencer::retireSinks()
{
    for (QAudioSink *sink : m_retired) {
        delete sink;
    }
    m_retired.clear();
}

void MidiSequencer::halt()
{
    m_clock.stop();
    if (m_sink) {
        QAudioSink *sink = m_sink;
        m_sink = nullptr;
        sink->disconnect(this);
        sink->stop();
        // deleted later: halt() may run inside one of the sink's signals
        m_retired.push_back(sink);
    }
    if (m_player) {
        fluid_player_stop(m_player);
        delete_fluid_player(m_player);
        m_player = nullptr;
    }
    if (m_synth) {
        fluid_synth_all_sounds_off(m_synth, -1);
    }
    m_playing = false;
    m_done = false;
}
