#include "formats/midifile.h"
#include "formats/riffaudio.h"
#include "formats/runtimeerror.h"
#include "support/audiofixtures.h"

#include <QTest>

using namespace AudioFixtures;

namespace {

const QByteArray PcmFormat = waveFormat(1, 1, 22050, 44100, 2, 16);

QByteArray wave(const QByteArray &chunks, qint64 riffSize = -1)
{
    return riff("WAVE", chunks, riffSize);
}

} // namespace

class TestRiffAudio : public QObject
{
    Q_OBJECT

private slots:
    void validWaves_data()
    {
        QTest::addColumn<QByteArray>("file");
        QTest::addColumn<int>("formatTag");
        QTest::addColumn<int>("channels");
        QTest::addColumn<qint64>("dataOffset");
        QTest::addColumn<qint64>("dataSize");
        QTest::addColumn<qint64>("durationMs");

        const QByteArray second(44100, '\x10');
        QTest::newRow("pcm16") << wave(chunk("fmt ", PcmFormat) + chunk("data", second)) << 1 << 1 << qint64(44) << qint64(44100) << qint64(1000);
        QTest::newRow("pcm8 stereo") << wave(chunk("fmt ", waveFormat(1, 2, 11025, 0, 2, 8)) + chunk("data", QByteArray(11025, '\x80'))) << 1 << 2 << qint64(44)
                                     << qint64(11025) << qint64(500);
        // IMA ADPCM: 256-byte blocks of 505 frames; the frame count comes from the fact chunk
        QTest::newRow("ima adpcm with fact") << wave(chunk("fmt ", waveFormat(0x11, 1, 22050, 11100, 256, 4) + QByteArray("\x02\x00\xf9\x01", 4))
                                                     + chunk("fact", QByteArray("\x22\x56\x00\x00", 4)) + chunk("data", QByteArray(11264, '\0')))
                                             << 0x11 << 1 << qint64(60) << qint64(11264) << qint64(1000);
        QTest::newRow("list and odd chunk before the format") << wave(chunk("LIST", QByteArray("INFOxyz")) + chunk("fmt ", PcmFormat) + chunk("data", second))
                                                              << 1 << 1 << qint64(60) << qint64(44100) << qint64(1000);
        QByteArray extensible = waveFormat(0xFFFE, 2, 48000, 192000, 4, 16) + QByteArray("\x16\x00\x10\x00\x03\x00\x00\x00", 8);
        extensible += QByteArray("\x01\x00\x00\x00\x00\x00\x10\x00\x80\x00\x00\xaa\x00\x38\x9b\x71", 16);
        QTest::newRow("extensible pcm") << wave(chunk("fmt ", extensible) + chunk("data", QByteArray(19200, '\0'))) << 1 << 2 << qint64(68) << qint64(19200)
                                        << qint64(100);
        QTest::newRow("riff size written by a pipe") << wave(chunk("fmt ", PcmFormat) + chunk("data", second), 0xFFFFFFFF) << 1 << 1 << qint64(44)
                                                     << qint64(44100) << qint64(1000);
        QTest::newRow("data size written by a pipe") << wave(chunk("fmt ", PcmFormat) + chunk("data", second, 0xFFFFFFFF), 0) << 1 << 1 << qint64(44)
                                                     << qint64(44100) << qint64(1000);
        // the sound is whole; what is missing is a chunk after it
        QTest::newRow("cut in a chunk after the data")
            << wave(chunk("fmt ", PcmFormat) + chunk("data", second) + chunk("LIST", QByteArray(100, 'x'))).chopped(50) << 1 << 1 << qint64(44) << qint64(44100)
            << qint64(1000);
    }

    void validWaves()
    {
        QFETCH(QByteArray, file);
        QFETCH(int, formatTag);
        QFETCH(int, channels);
        QFETCH(qint64, dataOffset);
        QFETCH(qint64, dataSize);
        QFETCH(qint64, durationMs);
        const RiffAudio::WaveFormat format = RiffAudio::readWave(file, file.size());
        QCOMPARE(int(format.formatTag), formatTag);
        QCOMPARE(int(format.channels), channels);
        QCOMPARE(format.dataOffset, dataOffset);
        QCOMPARE(format.dataSize, dataSize);
        QCOMPARE(format.durationMs(), durationMs);
    }

    // Damaged and foreign files fail with 20009 and a reason that names what is wrong.
    void damagedWaves_data()
    {
        QTest::addColumn<QByteArray>("file");
        QTest::addColumn<qint64>("fileSize");
        QTest::addColumn<QString>("reason");

        const QByteArray whole = wave(chunk("fmt ", PcmFormat) + chunk("data", QByteArray(1'250'000 - 44, '\x10')));
        QTest::newRow("cut in the data") << whole.first(3000) << qint64(3000) << QStringLiteral("the file ends after 3,000 of 1,250,000 bytes");
        QTest::newRow("cut in the format") << whole.first(30) << qint64(30) << QStringLiteral("the file ends after 30 of 1,250,000 bytes");
        QTest::newRow("cut after the format") << whole.first(36) << qint64(36) << QStringLiteral("the file ends after 36 of 1,250,000 bytes");
        // only the head of a long file is read: the sizes come from the length of the file
        QTest::newRow("head of a file cut short") << whole.first(4096) << qint64(600'000) << QStringLiteral("the file ends after 600,000 of 1,250,000 bytes");
        QTest::newRow("no riff") << QByteArray("MThd\0\0\0\x06", 8) << qint64(8) << QStringLiteral("the file is no RIFF wave file");
        QTest::newRow("empty") << QByteArray() << qint64(0) << QStringLiteral("the file is no RIFF wave file");
        QTest::newRow("riff midi") << rmid(smallSong(500)) << qint64(rmid(smallSong(500)).size())
                                   << QStringLiteral("the file is a RIFF MIDI file, no wave file");
        QTest::newRow("avi") << riff("AVI ", chunk("LIST", "hdrl")) << qint64(24) << QStringLiteral("the file is no RIFF wave file");
        QTest::newRow("no format") << wave(chunk("LIST", "INFO")) << qint64(24) << QStringLiteral("the file has no sound format header");
        QTest::newRow("no data") << wave(chunk("fmt ", PcmFormat)) << qint64(36) << QStringLiteral("the file holds no sound data");
        QTest::newRow("empty data") << wave(chunk("fmt ", PcmFormat) + chunk("data", {})) << qint64(44) << QStringLiteral("the file holds no sound data");
        QTest::newRow("data first") << wave(chunk("data", "abcd") + chunk("fmt ", PcmFormat)) << qint64(48)
                                    << QStringLiteral("the sound data comes before its format header");
        const QByteArray tail = chunk("data", "abcd");
        QTest::newRow("short format") << wave(chunk("fmt ", PcmFormat.first(12)) + tail) << qint64(44) << QStringLiteral("is 12 bytes long, too short");
        QTest::newRow("no channels") << wave(chunk("fmt ", waveFormat(1, 0, 22050, 0, 2, 16)) + tail) << qint64(48) << QStringLiteral("names 0 channels");
        QTest::newRow("no rate") << wave(chunk("fmt ", waveFormat(1, 1, 0, 0, 2, 16)) + tail) << qint64(48) << QStringLiteral("a sample rate of 0 Hz");
        QTest::newRow("no block") << wave(chunk("fmt ", waveFormat(0x11, 1, 22050, 11100, 0, 4)) + tail) << qint64(48)
                                  << QStringLiteral("a block size of 0 bytes");
        QTest::newRow("pcm of 12 bits") << wave(chunk("fmt ", waveFormat(1, 1, 22050, 0, 2, 12)) + tail) << qint64(48)
                                        << QStringLiteral("PCM samples of 12 bits");
        QTest::newRow("pcm block size") << wave(chunk("fmt ", waveFormat(1, 2, 22050, 0, 2, 16)) + tail) << qint64(48)
                                        << QStringLiteral("blocks of 2 bytes for 2 channels of 16 bits");
        QTest::newRow("codec without a rate") << wave(chunk("fmt ", waveFormat(0x11, 1, 22050, 0, 256, 4)) + tail) << qint64(48)
                                              << QStringLiteral("a data rate of 0 bytes a second");
        QTest::newRow("short extensible") << wave(chunk("fmt ", waveFormat(0xFFFE, 2, 48000, 192000, 4, 16)) + tail) << qint64(48)
                                          << QStringLiteral("the extended sound format header is 16 bytes long");
        // a chunk that claims 4 GB in the middle of the file
        QTest::newRow("huge chunk before the data") << wave(chunk("fmt ", PcmFormat) + chunk("JUNK", "ab", 0xFFFFFFF0) + tail) << qint64(58)
                                                    << QStringLiteral("the file ends after 58 of 4,294,967,324 bytes");
        // the sound data must start within the part that is read
        QByteArray far = wave(chunk("fmt ", PcmFormat) + chunk("JUNK", QByteArray(RiffAudio::MaxHeaderBytes, '\0')) + tail);
        QTest::newRow("data far in") << far.first(RiffAudio::MaxHeaderBytes) << qint64(far.size())
                                     << QStringLiteral("the sound data does not start within the first 1,048,576 bytes");
    }

    void damagedWaves()
    {
        QFETCH(QByteArray, file);
        QFETCH(qint64, fileSize);
        QFETCH(QString, reason);
        try {
            RiffAudio::readWave(file, fileSize);
            QFAIL("the file was taken");
        } catch (const RuntimeError &error) {
            QCOMPARE(error.number(), ErrorNumber::InvalidFileFormat);
            QVERIFY2(error.description().startsWith(QStringLiteral("Invalid file format: ")), qPrintable(error.description()));
            QVERIFY2(error.description().contains(reason), qPrintable(error.description()));
        }
    }

    void rmidUnwraps_data()
    {
        QTest::addColumn<QByteArray>("file");
        QTest::addColumn<QByteArray>("smf");

        const QByteArray song = smallSong(1000);
        QTest::newRow("data only") << rmid(song) << song;
        QTest::newRow("info first") << riff("RMID", chunk("LIST", "INFOabc") + chunk("data", song)) << song;
        QTest::newRow("odd song, list after") << riff("RMID", chunk("data", song + 'x') + chunk("LIST", "INFO")) << song + 'x';
    }

    void rmidUnwraps()
    {
        QFETCH(QByteArray, file);
        QFETCH(QByteArray, smf);
        QCOMPARE(RiffAudio::unwrapRmid(file).toByteArray(), smf);
    }

    void damagedRmid_data()
    {
        QTest::addColumn<QByteArray>("file");
        QTest::addColumn<QString>("reason");

        const QByteArray whole = rmid(smallSong(1000));
        QTest::newRow("cut in the song") << whole.chopped(5) << QStringLiteral("the file ends after %1 of %2 bytes").arg(whole.size() - 5).arg(whole.size());
        QTest::newRow("no data") << riff("RMID", chunk("LIST", "INFO")) << QStringLiteral("the RIFF MIDI file holds no music data");
        QTest::newRow("wave") << pcmWave(8000, 10) << QStringLiteral("the file is no RIFF MIDI file");
        QTest::newRow("bare song") << smallSong(1000) << QStringLiteral("the file is no RIFF MIDI file");
    }

    void damagedRmid()
    {
        QFETCH(QByteArray, file);
        QFETCH(QString, reason);
        try {
            RiffAudio::unwrapRmid(file);
            QFAIL("the file was taken");
        } catch (const RuntimeError &error) {
            QCOMPARE(error.number(), ErrorNumber::InvalidFileFormat);
            QVERIFY2(error.description().contains(reason), qPrintable(error.description()));
        }
    }

    void validMidi_data()
    {
        QTest::addColumn<QByteArray>("file");
        QTest::addColumn<int>("tracks");
        QTest::addColumn<qint64>("events");
        QTest::addColumn<qint64>("durationMs");

        // 8 quarter notes at 250 ms: 2 s
        QTest::newRow("format 0") << midiHeader(0, 1, 96) + midiTrack(noteEvents(8, 96, 250'000)) << 1 << qint64(19) << qint64(2000);
        // the tempo of the first track rules the second; an unknown chunk between them is skipped
        const QByteArray tempoTrack = midiTrack(variable(0) + QByteArray("\xFF\x51\x03\x0F\x42\x40", 6) + variable(0) + QByteArray("\xFF\x2F\x00", 3));
        const QByteArray notes
            = midiTrack(variable(0) + QByteArray("\x90\x3C\x40", 3) + variable(960) + QByteArray("\x3C\x00", 2) + variable(0) + QByteArray("\xFF\x2F\x00", 3));
        QTest::newRow("format 1 at 60 bpm") << midiHeader(1, 2, 480) + tempoTrack
                + QByteArray("XFIH\0\0\0\x02"
                             "ab",
                             10)
                + notes << 2 << qint64(5) << qint64(2000);
        // 25 frames a second, 40 ticks a frame: 1000 ticks a second
        QTest::newRow("smpte") << midiHeader(0, 1, 0xE728) + midiTrack(variable(1500) + QByteArray("\xFF\x2F\x00", 3)) << 1 << qint64(1) << qint64(1500);
        QTest::newRow("long header, no end of track") << midiHeader(0, 1, 96, 10)
                + midiTrack(variable(0) + QByteArray("\xF0\x03\x7E\x7F\xF7", 5) + variable(96) + QByteArray("\xB0\x07\x64", 3))
                                                      << 1 << qint64(2) << qint64(500);
        QTest::newRow("rest after the end of track is ignored")
            << midiHeader(0, 1, 96) + midiTrack(variable(0) + QByteArray("\xFF\x2F\x00\xF4\xF4", 5)) << 1 << qint64(1) << qint64(0);
    }

    void validMidi()
    {
        QFETCH(QByteArray, file);
        QFETCH(int, tracks);
        QFETCH(qint64, events);
        QFETCH(qint64, durationMs);
        const MidiFile::Summary summary = MidiFile::read(file);
        QCOMPARE(summary.tracks, tracks);
        QCOMPARE(summary.events, events);
        QCOMPARE(summary.durationMs, durationMs);
    }

    void damagedMidi_data()
    {
        QTest::addColumn<QByteArray>("file");
        QTest::addColumn<QString>("reason");

        const QByteArray song = smallSong(1000);
        QTest::newRow("bad MThd") << "MTHd" + song.mid(4) << QStringLiteral("the file is no standard MIDI file");
        QTest::newRow("wave") << pcmWave(8000, 10) << QStringLiteral("the file is no standard MIDI file");
        QTest::newRow("header only part") << song.first(10) << QStringLiteral("the file ends after 10 of 14 bytes");
        QTest::newRow("short header") << midiHeader(0, 1, 96, 4) + song.mid(14) << QStringLiteral("the MIDI header is 4 bytes long, too short");
        QTest::newRow("format 3") << midiHeader(3, 1, 96) + song.mid(14) << QStringLiteral("names the format 3");
        QTest::newRow("no tracks") << midiHeader(1, 0, 96) << QStringLiteral("holds no tracks");
        QTest::newRow("format 0 of two") << midiHeader(0, 2, 96) + song.mid(14) + song.mid(14) << QStringLiteral("names 2 tracks for a single-track file");
        QTest::newRow("no division") << midiHeader(0, 1, 0) + song.mid(14) << QStringLiteral("names no time division");
        QTest::newRow("truncated track") << song.chopped(7) << QStringLiteral("the file ends after %1 of %2 bytes").arg(song.size() - 7).arg(song.size());
        QTest::newRow("missing track") << midiHeader(1, 3, 96) + song.mid(14) + song.mid(14) << QStringLiteral("the file ends after 2 of the 3 tracks");
        QTest::newRow("event cut at the track's end") << midiHeader(0, 1, 96) + midiTrack(variable(0) + QByteArray("\x90\x3C", 2))
                                                      << QStringLiteral("track 1 ends in the middle of an event");
        QTest::newRow("meta longer than its track") << midiHeader(0, 1, 96)
                + midiTrack(variable(0)
                            + QByteArray("\xFF\x01\x40"
                                         "text",
                                         7)) << QStringLiteral("track 1 ends in the middle of an event");
        QTest::newRow("data without status") << midiHeader(0, 1, 96) + midiTrack(variable(0) + QByteArray("\x3C\x40", 2))
                                             << QStringLiteral("track 1 holds a data byte without a status byte");
        QTest::newRow("status byte as data") << midiHeader(0, 1, 96) + midiTrack(variable(0) + QByteArray("\x90\x3C\x90", 3))
                                             << QStringLiteral("track 1 holds a channel message cut short");
        QTest::newRow("system status in a file") << midiHeader(0, 1, 96) + midiTrack(variable(0) + QByteArray("\xF4", 1))
                                                 << QStringLiteral("the status byte 0xf4");
        QTest::newRow("five-byte time") << midiHeader(0, 1, 96) + midiTrack(QByteArray("\x81\x81\x81\x81\x01\xFF\x2F\x00", 8))
                                        << QStringLiteral("longer than four bytes");
        // "running status" cannot follow a meta event
        QTest::newRow("running status after meta") << midiHeader(0, 1, 96)
                + midiTrack(variable(0) + QByteArray("\x90\x3C\x40", 3) + variable(0) + QByteArray("\xFF\x01\x00", 3) + variable(0) + "\x3C\x00")
                                                   << QStringLiteral("a data byte without a status byte");
        QTest::newRow("garbage") << QByteArray("MThd\xff\xff\xff\xff", 8) + QByteArray(64, '\xff')
                                 << QStringLiteral("the file ends after 72 of 4,294,967,303 bytes");
    }

    void damagedMidi()
    {
        QFETCH(QByteArray, file);
        QFETCH(QString, reason);
        try {
            MidiFile::read(file);
            QFAIL("the file was taken");
        } catch (const RuntimeError &error) {
            QCOMPARE(error.number(), ErrorNumber::InvalidFileFormat);
            QVERIFY2(error.description().contains(reason), qPrintable(error.description()));
        }
    }

    // A file of more events than the bound fails rather than growing without end.
    void tooManyEvents()
    {
        QByteArray events;
        const QByteArray one = variable(0) + QByteArray("\xB0\x07\x64", 3);
        events.reserve(one.size() * (MidiFile::MaxEvents + 1));
        for (qint64 i = 0; i <= MidiFile::MaxEvents; ++i) {
            events += one;
        }
        try {
            MidiFile::read(midiHeader(0, 1, 96) + midiTrack(events));
            QFAIL("the file was taken");
        } catch (const RuntimeError &error) {
            QCOMPARE(error.number(), ErrorNumber::InvalidFileFormat);
            QVERIFY2(error.description().contains(QStringLiteral("more than 4,000,000 events")), qPrintable(error.description()));
        }
    }
};

QTEST_APPLESS_MAIN(TestRiffAudio)
#include "tst_riffaudio.moc"
