// The audio control with a sound server: a private PulseAudio with a null sink, started for this
// suite alone, so that the synthesiser's samples go through a real QAudioSink. (The other audio
// suite runs without a server, where the timer clock drives playback.) The null sink's clock
// here may run slower than real time, so this suite checks what happens, not how fast.
#include "controls/audiocontrol.h"
#include "controls/midisequencer.h"
#include "platform/mediabackend.h"
#include "support/audiofixtures.h"

#include <QApplication>
#include <QDeadlineTimer>
#include <QFile>
#include <QProcess>
#include <QSignalSpy>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>

#include <memory>

using namespace AudioFixtures;

namespace {

// the server of the run; empty when none could be started
QString serverProblem;
QProcess *server = nullptr;

// Starts PulseAudio with a null sink in a private runtime folder and points this process at it.
void startServer(const QString &folder)
{
    const QString program = QStandardPaths::findExecutable(QStringLiteral("pulseaudio"));
    if (program.isEmpty()) {
        serverProblem = QStringLiteral("pulseaudio is not installed");
        return;
    }
    QFile::setPermissions(folder, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    const QString socket = folder + QStringLiteral("/native");
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("HOME"), folder);
    environment.insert(QStringLiteral("XDG_RUNTIME_DIR"), folder);
    environment.insert(QStringLiteral("XDG_CONFIG_HOME"), folder);
    server = new QProcess;
    server->setProcessEnvironment(environment);
    server->setProcessChannelMode(QProcess::ForwardedErrorChannel);
    // as root it warns that it is meant for a user or --system, and runs
    server->start(program,
                  {QStringLiteral("-n"),
                   QStringLiteral("--daemonize=no"),
                   QStringLiteral("--exit-idle-time=-1"),
                   QStringLiteral("--use-pid-file=no"),
                   QStringLiteral("--log-level=error"),
                   QStringLiteral("-L"),
                   QStringLiteral("module-null-sink"),
                   QStringLiteral("-L"),
                   QStringLiteral("module-native-protocol-unix socket=%1").arg(socket)});
    if (!server->waitForStarted(5000)) {
        serverProblem = QStringLiteral("pulseaudio did not start");
        return;
    }
    QDeadlineTimer deadline(10'000);
    while (!QFile::exists(socket) && server->state() == QProcess::Running && !deadline.hasExpired()) {
        QThread::msleep(20);
    }
    if (!QFile::exists(socket)) {
        serverProblem = QStringLiteral("pulseaudio made no socket");
        return;
    }
    qputenv("PULSE_SERVER", QFile::encodeName(QStringLiteral("unix:") + socket));
}

void stopServer()
{
    if (server && server->state() != QProcess::NotRunning) {
        server->terminate();
        if (!server->waitForFinished(5000)) {
            server->kill();
            server->waitForFinished(5000);
        }
    }
    delete server;
    server = nullptr;
}

} // namespace

class TestAudioServer : public QObject
{
    Q_OBJECT

private:
    QTemporaryDir m_dir;

    QString write(const QString &name, const QByteArray &bytes) const
    {
        const QString file = m_dir.filePath(name);
        if (!writeFile(file, bytes)) {
            qFatal("cannot write %s", qPrintable(file));
        }
        return file;
    }

private slots:
    void initTestCase()
    {
        if (!serverProblem.isEmpty()) {
            QSKIP(qPrintable(serverProblem));
        }
        QVERIFY(m_dir.isValid());
    }

    // The synthesiser's samples are pulled by the sink; the music ends, plays again, stops.
    void sequencerThroughTheSink()
    {
        MidiSequencer sequencer;
        sequencer.load(smallSong(1000));
        QSignalSpy ended(&sequencer, &MidiSequencer::ended);
        sequencer.play();
        QVERIFY(sequencer.isPlaying());
        QVERIFY(!sequencer.usesSilentClock());
        QTRY_VERIFY_WITH_TIMEOUT(sequencer.positionMs() >= 300, 5000);
        QVERIFY(ended.wait(15'000));
        QVERIFY(!sequencer.isPlaying());
        QVERIFY(sequencer.positionMs() >= 1000);

        sequencer.play();
        QTRY_VERIFY_WITH_TIMEOUT(sequencer.positionMs() >= 300, 5000);
        sequencer.stop();
        QVERIFY(!sequencer.isPlaying());
        QTest::qWait(500);
        QCOMPARE(ended.count(), 1);
        // a sequencer that is destroyed while it plays takes its sink along
        sequencer.play();
        QTRY_VERIFY_WITH_TIMEOUT(sequencer.positionMs() >= 100, 5000);
    }

    // Both controls play at once through the server and end.
    void waveAndMidiTogether()
    {
        AudioControl wave(QStringLiteral("waveaudio"));
        AudioControl midi(QStringLiteral("sequencer"));
        wave.setAudioFile(write(QStringLiteral("tone.wav"), pcmWave(22050, 1000)));
        midi.setAudioFile(write(QStringLiteral("song.rmi"), rmid(smallSong(1000))));
        QSignalSpy waveEnded(&wave, &AudioControl::playbackEnded);
        QSignalSpy midiEnded(&midi, &AudioControl::playbackEnded);
        wave.play();
        midi.play();
        QVERIFY(wave.isPlaying());
        QVERIFY(midi.isPlaying());
        QTRY_VERIFY_WITH_TIMEOUT(waveEnded.count() == 1 && midiEnded.count() == 1, 20'000);
    }

    // When the server goes away in the middle of the music, the rest plays on the timer clock.
    void serverGoesAway()
    {
        MidiSequencer sequencer;
        sequencer.load(smallSong(2000));
        QSignalSpy ended(&sequencer, &MidiSequencer::ended);
        sequencer.play();
        QVERIFY(!sequencer.usesSilentClock());
        QTRY_VERIFY_WITH_TIMEOUT(sequencer.positionMs() >= 300, 5000);
        stopServer();
        QVERIFY(ended.wait(15'000));
        QVERIFY(sequencer.usesSilentClock());
        QVERIFY(sequencer.positionMs() >= 2000);
    }
};

int main(int argc, char **argv)
{
    chooseMediaBackend();
    QTemporaryDir runtime;
    QApplication app(argc, argv);
    // before anything of Qt Multimedia looks for the server
    startServer(runtime.path());
    int result = 0;
    {
        TestAudioServer test;
        result = QTest::qExec(&test, argc, argv);
    }
    stopServer();
    return result;
}

#include "tst_audioserver.moc"
