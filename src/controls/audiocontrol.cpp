#include "controls/audiocontrol.h"

#include "controls/gstdecoders.h"
#include "controls/midisequencer.h"
#include "formats/midifile.h"
#include "formats/riffaudio.h"
#include "formats/runtimeerror.h"
#include "platform/fileops.h"

#include <QAudioOutput>
#include <QEventLoop>
#include <QLocale>
#include <QMediaPlayer>
#include <QPointer>
#include <QTimer>
#include <QUrl>

#include <algorithm>
#include <cerrno>

#include <unistd.h>

namespace {

const QString WaveDevice = QStringLiteral("waveaudio");
const QString SequencerDevice = QStringLiteral("sequencer");

// RIFF around the largest MIDI file read
constexpr qint64 RmidSlack = 4096;

[[noreturn]] void invalid(const QString &reason)
{
    throw RuntimeError::withDetail(ErrorNumber::InvalidFileFormat, reason);
}

// The first limit bytes of the open file (all of it when shorter), read from its start.
QByteArray readStart(const FileOps::InputFile &file, qint64 limit)
{
    const qint64 wanted = std::min(file.regularFileSize(), limit);
    QByteArray data(qsizetype(wanted), Qt::Uninitialized);
    qint64 got = 0;
    while (got < wanted) {
        const ssize_t n = ::pread(file.fd(), data.data() + got, size_t(wanted - got), off_t(got));
        if (n < 0) {
            if (errno == EINTR) {
                continue;
            }
            throw RuntimeError::fromErrno(errno, false, file.path());
        }
        if (n == 0) {
            break; // the file became shorter since it was opened
        }
        got += n;
    }
    data.truncate(qsizetype(got));
    return data;
}

} // namespace

AudioControl::AudioControl(const QString &device, QWidget *parent) : QWidget(parent), m_device(device)
{
    hide();
    m_stallWatch.setInterval(250);
    connect(&m_stallWatch, &QTimer::timeout, this, &AudioControl::watchStall);
    if (isSequencer()) {
        m_sequencer = new MidiSequencer(this);
        connect(m_sequencer, &MidiSequencer::playingChanged, this, &AudioControl::playingChanged);
        connect(m_sequencer, &MidiSequencer::positionChanged, this, &AudioControl::positionChanged);
        connect(m_sequencer, &MidiSequencer::ended, this, &AudioControl::playbackEnded);
    }
}

AudioControl::~AudioControl()
{
    if (m_player) {
        m_player->disconnect(this);
        m_player->stop();
    }
    if (m_sequencer) {
        m_sequencer->disconnect(this);
    }
}

// The wave player is made when the first file is opened: a window that plays no sound starts
// without one.
void AudioControl::ensurePlayer()
{
    if (m_player) {
        return;
    }
    m_player = new QMediaPlayer(this);
    m_output = new QAudioOutput(this);
    m_player->setAudioOutput(m_output);
    connect(m_player, &QMediaPlayer::playbackStateChanged, this, [this](QMediaPlayer::PlaybackState state) {
        emit playingChanged(state == QMediaPlayer::PlayingState);
    });
    connect(m_player, &QMediaPlayer::positionChanged, this, &AudioControl::positionChanged);
    connect(m_player, &QMediaPlayer::mediaStatusChanged, this, [this](QMediaPlayer::MediaStatus status) {
        if (status == QMediaPlayer::EndOfMedia && !m_file.isEmpty()) {
            emit playbackEnded();
        }
    });
}

bool AudioControl::isWave() const
{
    return m_device.compare(WaveDevice, Qt::CaseInsensitive) == 0;
}

bool AudioControl::isSequencer() const
{
    return m_device.compare(SequencerDevice, Qt::CaseInsensitive) == 0;
}

void AudioControl::setAudioFile(const QString &path)
{
    ++m_openCount;
    close();
    if (path.isEmpty()) {
        return;
    }
    if (isWave()) {
        openWave(path);
    } else if (isSequencer()) {
        openMidi(path);
    } else {
        throw RuntimeError::withDetail(ErrorNumber::NotSupported, QStringLiteral("the media device '%1' is not installed").arg(m_device));
    }
}

void AudioControl::close()
{
    m_stallWatch.stop();
    m_file.clear();
    m_duration = 0;
    if (m_player) {
        m_player->stop();
        m_player->setSource(QUrl());
    }
    if (m_sequencer) {
        m_sequencer->clear();
    }
}

void AudioControl::openWave(const QString &path)
{
    const FileOps::InputFile file(path);
    const qint64 size = file.regularFileSize();
    const QByteArray head = readStart(file, RiffAudio::MaxHeaderBytes);
    // a file that became shorter since it was measured is as long as what could be read
    const qint64 length = head.size() < std::min<qint64>(size, RiffAudio::MaxHeaderBytes) ? head.size() : size;
    const RiffAudio::WaveFormat wave = RiffAudio::readWave(head, length);
    ensurePlayer();
    const quint64 open = m_openCount;
    const QPointer<AudioControl> alive(this);
    loadIntoPlayer(path, wave.formatTag);
    if (!alive || open != m_openCount) {
        return; // another file was opened while this one loaded, and is the one held
    }
    m_file = path;
    m_duration = wave.durationMs() > 0 ? wave.durationMs() : m_player->duration();
}

void AudioControl::loadIntoPlayer(const QString &path, quint16 formatTag)
{
    const quint64 open = m_openCount;
    QEventLoop loop;
    QTimer timeout;
    timeout.setSingleShot(true);
    QMediaPlayer::Error error = QMediaPlayer::NoError;
    QString errorText;
    const auto settled = [this] {
        const QMediaPlayer::MediaStatus status = m_player->mediaStatus();
        return status != QMediaPlayer::NoMedia && status != QMediaPlayer::LoadingMedia;
    };
    connect(m_player, &QMediaPlayer::mediaStatusChanged, &loop, [&] {
        if (settled()) {
            loop.quit();
        }
    });
    connect(m_player, &QMediaPlayer::errorOccurred, &loop, [&](QMediaPlayer::Error e, const QString &text) {
        error = e;
        errorText = text;
        loop.quit();
    });
    connect(&timeout, &QTimer::timeout, &loop, &QEventLoop::quit);
    m_player->setSource(QUrl::fromLocalFile(path));
    if (error == QMediaPlayer::NoError && !settled()) {
        const QPointer<AudioControl> alive(this);
        timeout.start(OpenTimeoutMs);
        loop.exec(QEventLoop::ExcludeUserInputEvents);
        if (!alive) {
            return; // the control went with its form while the file loaded
        }
    }
    if (open != m_openCount) {
        return;
    }
    if (error == QMediaPlayer::NoError && m_player->mediaStatus() == QMediaPlayer::InvalidMedia) {
        error = QMediaPlayer::FormatError;
    }
    if (error == QMediaPlayer::NoError && settled()) {
        return;
    }
    m_player->stop();
    m_player->setSource(QUrl());
    if (error == QMediaPlayer::NoError) {
        invalid(QStringLiteral("the file could not be opened within %1 seconds").arg(OpenTimeoutMs / 1000));
    }
    // The header passed our check. GStreamer reports a codec it has no decoder for as it reports
    // a damaged stream, so the registry tells the two apart (PCM the wave parser reads itself).
    if (formatTag != RiffAudio::FormatTag::Pcm && !GstDecoders::installedForWave(formatTag)) {
        throw RuntimeError::withDetail(ErrorNumber::NotSupported,
                                       QStringLiteral("no decoder for the wave format %1 is installed").arg(RiffAudio::formatName(formatTag)));
    }
    if (formatTag != RiffAudio::FormatTag::Pcm) {
        // GStreamer words a decoder refusing the stream's parameters as a missing plug-in
        invalid(QStringLiteral("the %1 sound could not be decoded").arg(RiffAudio::formatName(formatTag)));
    }
    invalid(errorText.isEmpty() ? QStringLiteral("the sound decoder refused the file") : errorText);
}

void AudioControl::openMidi(const QString &path)
{
    const FileOps::InputFile file(path);
    const qint64 size = file.regularFileSize();
    if (size > MidiFile::MaxBytes + RmidSlack) {
        invalid(QStringLiteral("the MIDI file is larger than %1 bytes").arg(QLocale(QLocale::English, QLocale::UnitedStates).toString(MidiFile::MaxBytes)));
    }
    const QByteArray bytes = readStart(file, size);
    // a RIFF MIDI file is a Standard MIDI File in a RIFF "data" chunk
    const QByteArray smf = RiffAudio::isRiff(bytes, "RMID") ? RiffAudio::unwrapRmid(bytes).toByteArray() : bytes;
    const MidiFile::Summary summary = MidiFile::read(smf);
    m_sequencer->load(smf);
    m_file = path;
    m_duration = summary.durationMs;
}

void AudioControl::play()
{
    if (m_file.isEmpty()) {
        return;
    }
    if (m_player) {
        m_player->play();
        m_watchedPosition = -1;
        m_stallWatch.start();
    } else if (m_sequencer) {
        m_sequencer->play();
    }
}

void AudioControl::stop()
{
    m_stallWatch.stop();
    if (m_player) {
        m_player->stop();
    } else if (m_sequencer) {
        m_sequencer->stop();
    }
}

void AudioControl::watchStall()
{
    if (!m_player || m_player->playbackState() != QMediaPlayer::PlayingState) {
        m_stallWatch.stop();
        return;
    }
    const qint64 now = m_player->position();
    const qint64 elapsed = m_stallClock.isValid() ? m_stallClock.elapsed() : 0;
    if (now != m_watchedPosition) {
        m_watchedPosition = now;
        m_stallClock.start();
        return;
    }
    if (elapsed >= StallLimitMs) {
        m_stallWatch.stop();
        m_player->stop();
        emit playbackEnded();
    }
}

bool AudioControl::isPlaying() const
{
    if (m_player) {
        return m_player->playbackState() == QMediaPlayer::PlayingState;
    }
    return m_sequencer && m_sequencer->isPlaying();
}

qint64 AudioControl::position() const
{
    if (m_player) {
        return m_player->position();
    }
    return m_sequencer ? m_sequencer->positionMs() : 0;
}
