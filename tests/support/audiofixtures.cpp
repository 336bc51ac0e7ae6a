#include "support/audiofixtures.h"

#include <QFile>
#include <QProcess>
#include <QStandardPaths>
#include <QtEndian>

#include <cmath>

namespace {

QByteArray le16(int value)
{
    QByteArray bytes(2, '\0');
    qToLittleEndian(quint16(value), bytes.data());
    return bytes;
}

QByteArray le32(qint64 value)
{
    QByteArray bytes(4, '\0');
    qToLittleEndian(quint32(value), bytes.data());
    return bytes;
}

QByteArray be16(int value)
{
    QByteArray bytes(2, '\0');
    qToBigEndian(quint16(value), bytes.data());
    return bytes;
}

QByteArray be32(qint64 value)
{
    QByteArray bytes(4, '\0');
    qToBigEndian(quint32(value), bytes.data());
    return bytes;
}

} // namespace

namespace AudioFixtures {

QByteArray chunk(const QByteArray &id, const QByteArray &body, qint64 size)
{
    QByteArray bytes = id + le32(size < 0 ? body.size() : size) + body;
    if (body.size() % 2) {
        bytes.append('\0');
    }
    return bytes;
}

QByteArray riff(const QByteArray &formType, const QByteArray &chunks, qint64 size)
{
    return "RIFF" + le32(size < 0 ? chunks.size() + 4 : size) + formType + chunks;
}

QByteArray waveFormat(int formatTag, int channels, int rate, int bytesPerSecond, int blockAlign, int bits)
{
    QByteArray body = le16(formatTag) + le16(channels) + le32(rate) + le32(bytesPerSecond) + le16(blockAlign);
    if (bits >= 0) {
        body += le16(bits);
    }
    return body;
}

QByteArray pcmWave(int rate, int milliseconds)
{
    const int frames = int(qint64(rate) * milliseconds / 1000);
    QByteArray samples;
    samples.reserve(frames * 2);
    for (int i = 0; i < frames; ++i) {
        samples += le16(int(std::lround(8000.0 * std::sin(2.0 * M_PI * 440.0 * i / rate))));
    }
    return riff("WAVE", chunk("fmt ", waveFormat(1, 1, rate, rate * 2, 2, 16)) + chunk("data", samples));
}

QByteArray variable(quint32 value)
{
    QByteArray bytes(1, char(value & 0x7F));
    while (value >>= 7) {
        bytes.prepend(char(0x80 | (value & 0x7F)));
    }
    return bytes;
}

QByteArray midiHeader(int format, int tracks, int division, int length)
{
    QByteArray body = be16(format) + be16(tracks) + be16(division);
    body.resize(length, '\0');
    return "MThd" + be32(length) + body;
}

QByteArray midiTrack(const QByteArray &events, qint64 length)
{
    return "MTrk" + be32(length < 0 ? events.size() : length) + events;
}

QByteArray noteEvents(int notes, int division, quint32 microsecondsPerQuarter)
{
    QByteArray events;
    events += variable(0) + QByteArray("\xFF\x51\x03", 3);
    events += char(microsecondsPerQuarter >> 16) + QByteArray(1, char(microsecondsPerQuarter >> 8)) + QByteArray(1, char(microsecondsPerQuarter));
    events += variable(0) + QByteArray("\xC0\x00", 2); // acoustic grand piano
    for (int i = 0; i < notes; ++i) {
        const char note = char(60 + (i * 4) % 12);
        events += variable(0) + QByteArray(1, char(0x90)) + note + char(100);
        // the note's end in running status: note on with velocity 0
        events += variable(quint32(division)) + note + char(0);
    }
    events += variable(0) + QByteArray("\xFF\x2F\x00", 3);
    return events;
}

QByteArray smallSong(int milliseconds)
{
    // quarter notes of 250 ms
    const int notes = std::max(1, milliseconds / 250);
    return midiHeader(0, 1, 96) + midiTrack(noteEvents(notes, 96, 250'000));
}

QByteArray rmid(const QByteArray &smf)
{
    return riff("RMID", chunk("data", smf));
}

bool writeFile(const QString &path, const QByteArray &bytes)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly | QIODevice::Truncate) && file.write(bytes) == bytes.size() && file.flush();
}

bool haveFfmpeg()
{
    return !QStandardPaths::findExecutable(QStringLiteral("ffmpeg")).isEmpty();
}

bool ffmpegWave(const QString &codec, const QString &path, int milliseconds)
{
    QProcess ffmpeg;
    ffmpeg.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    ffmpeg.start(QStringLiteral("ffmpeg"),
                 {QStringLiteral("-nostdin"),
                  QStringLiteral("-loglevel"),
                  QStringLiteral("error"),
                  QStringLiteral("-y"),
                  QStringLiteral("-f"),
                  QStringLiteral("lavfi"),
                  QStringLiteral("-i"),
                  QStringLiteral("sine=frequency=440:duration=%1").arg(milliseconds / 1000.0),
                  QStringLiteral("-ar"),
                  QStringLiteral("22050"),
                  QStringLiteral("-ac"),
                  QStringLiteral("1"),
                  QStringLiteral("-c:a"),
                  codec,
                  path});
    return ffmpeg.waitForFinished(60'000) && ffmpeg.exitStatus() == QProcess::NormalExit && ffmpeg.exitCode() == 0;
}

} // namespace AudioFixtures
