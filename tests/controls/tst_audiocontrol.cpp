#include "controls/audiocontrol.h"
#include "controls/midisequencer.h"
#include "formats/runtimeerror.h"
#include "platform/mediabackend.h"
#include "support/audiofixtures.h"
#include "support/clipfixtures.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QtEndian>

#include <functional>

using namespace AudioFixtures;

namespace {

const QString Wave = QStringLiteral("waveaudio");
const QString Sequencer = QStringLiteral("sequencer");

// Waits for the sound to play to its end; returns the time it took, or -1 when it did not end.
qint64 playToEnd(AudioControl &control, int timeoutMs = 6000)
{
    QSignalSpy ended(&control, &AudioControl::playbackEnded);
    QElapsedTimer clock;
    clock.start();
    control.play();
    if (!ended.wait(timeoutMs) && ended.isEmpty()) {
        return -1;
    }
    return clock.elapsed();
}

} // namespace

class TestAudioControl : public QObject
{
    Q_OBJECT

private:
    QTemporaryDir m_dir;

    QString path(const QString &name) const { return m_dir.filePath(name); }

    QString write(const QString &name, const QByteArray &bytes) const
    {
        const QString file = path(name);
        if (!writeFile(file, bytes)) {
            qFatal("cannot write %s", qPrintable(file));
        }
        return file;
    }

private slots:
    void initTestCase()
    {
        QVERIFY(m_dir.isValid());
        QVERIFY2(!MidiSequencer::soundfontPath().isEmpty(), "the tests need timgm6mb-soundfont or fluid-soundfont-gm");
    }

    void cleanup() { qunsetenv("VEXMIRA_SOUNDFONT"); }

    // Each codec of the wave files of the time opens, plays in real time, advances and ends.
    void waveEncodings_data()
    {
        QTest::addColumn<QString>("codec");
        QTest::newRow("8-bit pcm") << QStringLiteral("pcm_u8");
        QTest::newRow("16-bit pcm") << QStringLiteral("pcm_s16le");
        QTest::newRow("ima adpcm") << QStringLiteral("adpcm_ima_wav");
        QTest::newRow("microsoft adpcm") << QStringLiteral("adpcm_ms");
        QTest::newRow("mu-law") << QStringLiteral("pcm_mulaw");
        QTest::newRow("a-law") << QStringLiteral("pcm_alaw");
    }

    void waveEncodings()
    {
        QFETCH(QString, codec);
        if (!haveFfmpeg()) {
            QSKIP("ffmpeg is not installed");
        }
        const QString file = path(codec + QStringLiteral(".wav"));
        QVERIFY(ffmpegWave(codec, file));
        AudioControl control(Wave);
        control.setAudioFile(file);
        QCOMPARE(control.audioFile(), file);
        QVERIFY2(qAbs(control.duration() - 1000) <= 50, qPrintable(QString::number(control.duration())));

        QSignalSpy positions(&control, &AudioControl::positionChanged);
        QSignalSpy ended(&control, &AudioControl::playbackEnded);
        QElapsedTimer clock;
        clock.start();
        control.play();
        QVERIFY(control.isPlaying());
        QTRY_VERIFY_WITH_TIMEOUT(control.position() > 0, 3000);
        QVERIFY(ended.wait(6000));
        // it played in time with a clock, not at once as a stream the decoder gave up on
        QVERIFY2(clock.elapsed() >= 400, qPrintable(QString::number(clock.elapsed())));
        QVERIFY(!positions.isEmpty());
        QVERIFY(!control.isPlaying());
        QCOMPARE(ended.count(), 1);
    }

    // A wave whose sound data is shorter than one block of its codec leaves the decoder playing
    // for ever without reaching the end; the control ends it once its position stands still.
    void stalledWaveEnds()
    {
        if (!haveFfmpeg()) {
            QSKIP("ffmpeg is not installed");
        }
        const QString file = path(QStringLiteral("stalled.wav"));
        QVERIFY(ffmpegWave(QStringLiteral("adpcm_ima_wav"), file));
        QByteArray bytes = ClipFixtures::readAll(file);
        const qsizetype data = bytes.indexOf("data");
        QVERIFY(data > 0);
        qToLittleEndian<quint32>(1, bytes.data() + data + 4);
        QVERIFY(writeFile(file, bytes));
        AudioControl control(Wave);
        control.setAudioFile(file);
        QSignalSpy ended(&control, &AudioControl::playbackEnded);
        control.play();
        QVERIFY(ended.wait(AudioControl::OpenTimeoutMs + 4000));
        QVERIFY(!control.isPlaying());
    }

    // A MIDI file and the same music in a RIFF wrapping play on the synthesiser in real time.
    void midiFiles_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QByteArray>("bytes");
        QTest::newRow("mid") << QStringLiteral("song.mid") << smallSong(1000);
        QTest::newRow("rmi") << QStringLiteral("song.rmi") << rmid(smallSong(1000));
        // the extension does not decide: a RIFF MIDI file named .mid plays
        QTest::newRow("rmi named mid") << QStringLiteral("wrapped.mid") << rmid(smallSong(1000));
    }

    void midiFiles()
    {
        QFETCH(QString, name);
        QFETCH(QByteArray, bytes);
        AudioControl control(Sequencer);
        control.setAudioFile(write(name, bytes));
        QCOMPARE(control.duration(), qint64(1000));
        QSignalSpy playing(&control, &AudioControl::playingChanged);
        QSignalSpy ended(&control, &AudioControl::playbackEnded);
        QElapsedTimer clock;
        clock.start();
        control.play();
        QVERIFY(control.isPlaying());
        QTRY_VERIFY_WITH_TIMEOUT(control.position() >= 200, 3000);
        QVERIFY(control.isPlaying());
        QVERIFY(ended.wait(6000));
        // in real time, and ending soon after the last note rather than seconds later
        QVERIFY2(clock.elapsed() >= 800 && clock.elapsed() < 3500, qPrintable(QString::number(clock.elapsed())));
        QVERIFY(!control.isPlaying());
        QCOMPARE(playing.count(), 2);
        QCOMPARE(playing.at(0).at(0).toBool(), true);
        QCOMPARE(playing.at(1).at(0).toBool(), false);
        QVERIFY(control.position() >= 900);

        // the file stays held and plays again from its start
        const qint64 again = playToEnd(control);
        QVERIFY2(again >= 800 && again < 3500, qPrintable(QString::number(again)));
    }

    // A wave sound and a MIDI piece play at the same time, each to its end.
    void waveAndMidiTogether()
    {
        AudioControl wave(Wave);
        AudioControl midi(Sequencer);
        wave.setAudioFile(write(QStringLiteral("together.wav"), pcmWave(22050, 1500)));
        midi.setAudioFile(write(QStringLiteral("together.mid"), smallSong(1500)));
        QSignalSpy waveEnded(&wave, &AudioControl::playbackEnded);
        QSignalSpy midiEnded(&midi, &AudioControl::playbackEnded);
        wave.play();
        midi.play();
        QTRY_VERIFY_WITH_TIMEOUT(wave.position() >= 300 && midi.position() >= 300, 3000);
        QVERIFY(wave.isPlaying());
        QVERIFY(midi.isPlaying());
        QTRY_VERIFY_WITH_TIMEOUT(waveEnded.count() == 1 && midiEnded.count() == 1, 8000);
    }

    // Stop is harmless on an empty control, on one that holds a file and does not play, and twice.
    void stopWhenIdle_data()
    {
        QTest::addColumn<QString>("device");
        QTest::newRow("wave") << Wave;
        QTest::newRow("sequencer") << Sequencer;
    }

    void stopWhenIdle()
    {
        QFETCH(QString, device);
        AudioControl control(device);
        QSignalSpy ended(&control, &AudioControl::playbackEnded);
        control.stop();
        control.play(); // nothing held: nothing plays
        QVERIFY(!control.isPlaying());
        control.setAudioFile(device == Wave ? write(QStringLiteral("idle.wav"), pcmWave(22050, 2000)) : write(QStringLiteral("idle.mid"), smallSong(2000)));
        control.stop();
        QVERIFY(!control.isPlaying());
        control.play();
        QVERIFY(control.isPlaying());
        QTRY_VERIFY_WITH_TIMEOUT(control.position() > 100, 3000);
        control.stop();
        QVERIFY(!control.isPlaying());
        control.stop();
        QVERIFY(!control.isPlaying());
        // stopped is not ended, and nothing plays on behind the caller's back
        QTest::qWait(2500);
        QCOMPARE(ended.count(), 0);
        QVERIFY(!control.isPlaying());
        QCOMPARE(control.audioFile().isEmpty(), false);
    }

    // The next file on the same control stops the sound that plays.
    void nextFileStopsTheSound_data()
    {
        QTest::addColumn<QString>("device");
        QTest::newRow("wave") << Wave;
        QTest::newRow("sequencer") << Sequencer;
    }

    void nextFileStopsTheSound()
    {
        QFETCH(QString, device);
        const bool wave = device == Wave;
        const QString first = wave ? write(QStringLiteral("long.wav"), pcmWave(22050, 4000)) : write(QStringLiteral("long.mid"), smallSong(4000));
        const QString second = wave ? write(QStringLiteral("short.wav"), pcmWave(22050, 500)) : write(QStringLiteral("short.mid"), smallSong(500));
        AudioControl control(device);
        control.setAudioFile(first);
        control.play();
        QTRY_VERIFY_WITH_TIMEOUT(control.position() > 100, 3000);
        control.setAudioFile(second);
        QVERIFY(!control.isPlaying());
        QCOMPARE(control.audioFile(), second);
        QCOMPARE(control.duration(), qint64(500));
        const qint64 took = playToEnd(control);
        QVERIFY2(took >= 300 && took < 3000, qPrintable(QString::number(took)));
    }

    // A failed open leaves the control empty, also when it held a file before.
    void openErrors_data()
    {
        QTest::addColumn<QString>("device");
        QTest::addColumn<QString>("name");
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<QString>("soundfont");
        QTest::addColumn<int>("number");
        QTest::addColumn<QString>("reason");

        const QByteArray wave = pcmWave(22050, 1000);
        const QByteArray song = smallSong(1000);
        QTest::newRow("wave missing") << Wave << QString() << QByteArray() << QString() << 53 << QString();
        QTest::newRow("wave truncated") << Wave << QStringLiteral("cut.wav") << wave.first(3000) << QString() << 20009
                                        << QStringLiteral("Invalid file format: the file ends after 3,000 of 44,144 bytes");
        QTest::newRow("not a wave") << Wave << QStringLiteral("text.wav") << QByteArray("just some text\n") << QString() << 20009
                                    << QStringLiteral("Invalid file format: the file is no RIFF wave file");
        QTest::newRow("midi named wav") << Wave << QStringLiteral("song.wav") << song << QString() << 20009 << QStringLiteral("the file is no RIFF wave file");
        QTest::newRow("wave of no installed codec") << Wave << QStringLiteral("odd.wav")
                                                    << riff("WAVE",
                                                            chunk("fmt ", waveFormat(0x1234, 1, 8000, 8000, 1, 8)) + chunk("data", QByteArray(8000, '\0')))
                                                    << QString() << 445 << QStringLiteral("no decoder for the wave format 0x1234 is installed");
        // a codec GStreamer decodes, in a stream it refuses: damaged, not a decoder missing
        QTest::newRow("wave of an installed codec it refuses")
            << Wave << QStringLiteral("many.wav")
            << riff("WAVE", chunk("fmt ", waveFormat(0x0002, 47, 22050, 16000, 1024, 4) + QByteArray(4, '\0')) + chunk("data", QByteArray(16384, '\0')))
            << QString() << 20009 << QStringLiteral("Invalid file format: the Microsoft ADPCM sound could not be decoded");
        QTest::newRow("midi missing") << Sequencer << QString() << QByteArray() << QString() << 53 << QString();
        QTest::newRow("bad MThd") << Sequencer << QStringLiteral("bad.mid") << "MTHd" + song.mid(4) << QString() << 20009
                                  << QStringLiteral("the file is no standard MIDI file");
        QTest::newRow("truncated track") << Sequencer << QStringLiteral("cut.mid") << song.chopped(6) << QString() << 20009
                                         << QStringLiteral("the file ends after %1 of %2 bytes").arg(song.size() - 6).arg(song.size());
        QTest::newRow("truncated rmi") << Sequencer << QStringLiteral("cut.rmi") << rmid(song).chopped(6) << QString() << 20009
                                       << QStringLiteral("the file ends after");
        QTest::newRow("wave on the sequencer") << Sequencer << QStringLiteral("tone.mid") << wave << QString() << 20009
                                               << QStringLiteral("the file is no standard MIDI file");
        QTest::newRow("no soundfont") << Sequencer << QStringLiteral("fine.mid") << song << QStringLiteral("/nonexistent/GM.sf2") << 445
                                      << QStringLiteral("Object doesn't support this action: the soundfont /nonexistent/GM.sf2 is missing");
        QTest::newRow("soundfont no soundfont") << Sequencer << QStringLiteral("fine.mid") << song << QStringLiteral("self") << 445
                                                << QStringLiteral("could not be loaded");
        QTest::newRow("unknown device") << QStringLiteral("cdaudio") << QStringLiteral("fine.mid") << song << QString() << 445
                                        << QStringLiteral("the media device 'cdaudio' is not installed");
    }

    void openErrors()
    {
        QFETCH(QString, device);
        QFETCH(QString, name);
        QFETCH(QByteArray, bytes);
        QFETCH(QString, soundfont);
        QFETCH(int, number);
        QFETCH(QString, reason);

        AudioControl control(device);
        // a good file first, when the device has one
        if (device == Wave || device == Sequencer) {
            control.setAudioFile(device == Wave ? write(QStringLiteral("good.wav"), pcmWave(22050, 1000)) : write(QStringLiteral("good.mid"), smallSong(1000)));
            QVERIFY(!control.audioFile().isEmpty());
        }
        const QString file = name.isEmpty() ? path(QStringLiteral("missing-file")) : write(name, bytes);
        if (soundfont == QLatin1String("self")) {
            soundfont = file; // a MIDI file is no soundfont
        }
        if (!soundfont.isEmpty()) {
            qputenv("VEXMIRA_SOUNDFONT", QFile::encodeName(soundfont));
        }
        QElapsedTimer clock;
        clock.start();
        try {
            control.setAudioFile(file);
            QFAIL("the file was taken");
        } catch (const RuntimeError &error) {
            QCOMPARE(error.number(), number);
            QVERIFY2(error.description().contains(reason), qPrintable(error.description()));
        }
        QVERIFY2(clock.elapsed() < AudioControl::OpenTimeoutMs + 500, qPrintable(QString::number(clock.elapsed())));
        QCOMPARE(control.audioFile(), QString());
        QCOMPARE(control.duration(), qint64(0));
        control.play();
        QVERIFY(!control.isPlaying());
        control.stop();
        QVERIFY(control.isHidden());
    }

    // The soundfont is loaded once: the next file opens without loading it again.
    void soundfontStaysLoaded()
    {
        const QString big = QStringLiteral("/usr/share/sounds/sf2/FluidR3_GM.sf2");
        if (!QFileInfo::exists(big)) {
            QSKIP("fluid-soundfont-gm is not installed");
        }
        qputenv("VEXMIRA_SOUNDFONT", QFile::encodeName(big));
        AudioControl control(Sequencer);
        control.setAudioFile(write(QStringLiteral("first.mid"), smallSong(500)));
        // loading the 141 MB font takes a tenth of a second or more even from the page cache
        QElapsedTimer clock;
        clock.start();
        control.setAudioFile(write(QStringLiteral("second.rmi"), rmid(smallSong(500))));
        QVERIFY2(clock.elapsed() < 40, qPrintable(QString::number(clock.elapsed())));
        QVERIFY(playToEnd(control) >= 400);
    }
};

int main(int argc, char **argv)
{
    chooseMediaBackend();
    // no sound server, also on a desktop that has one: playback runs on the clocks that serve a
    // machine without sound, which keep time exactly (tst_audioserver covers the server)
    qputenv("PULSE_SERVER", "unix:/nonexistent/vexmira-tests-play-without-a-sound-server");
    QApplication app(argc, argv);
    TestAudioControl test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_audiocontrol.moc"
