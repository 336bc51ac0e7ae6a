#include "formats/midifile.h"

#include "formats/riffaudio.h"
#include "formats/runtimeerror.h"

#include <QLocale>

#include <algorithm>
#include <utility>
#include <vector>

namespace {

constexpr qsizetype ChunkHeaderSize = 8;
constexpr quint32 DefaultTempo = 500'000; // microseconds a quarter note: 120 beats a minute

quint32 bigLongAt(QByteArrayView data, qsizetype offset)
{
    return (quint32(uint8_t(data[offset])) << 24) | (quint32(uint8_t(data[offset + 1])) << 16) | (quint32(uint8_t(data[offset + 2])) << 8)
        | quint32(uint8_t(data[offset + 3]));
}

int bigWordAt(QByteArrayView data, qsizetype offset)
{
    return (uint8_t(data[offset]) << 8) | uint8_t(data[offset + 1]);
}

[[noreturn]] void invalid(const QString &reason)
{
    throw RuntimeError::withDetail(ErrorNumber::InvalidFileFormat, reason);
}

struct TempoChange
{
    qint64 tick;
    quint32 tempo;
};

// Reads the events of one track, adding its tempo changes; returns the tick of its end.
class TrackReader
{
public:
    TrackReader(QByteArrayView track, int number, qint64 &events, std::vector<TempoChange> &tempi)
        : m_track(track), m_number(number), m_events(events), m_tempi(tempi)
    {
    }

    qint64 read()
    {
        qint64 tick = 0;
        uint8_t running = 0;
        while (m_at < m_track.size()) {
            tick += delta();
            if (++m_events > MidiFile::MaxEvents) {
                invalid(QStringLiteral("the file holds more than %1 events").arg(QLocale(QLocale::English).toString(MidiFile::MaxEvents)));
            }
            uint8_t status = byte();
            if (status < 0x80) {
                if (running == 0) {
                    fail(QStringLiteral("a data byte without a status byte"));
                }
                --m_at; // the byte is the first data byte of a repeated status
                status = running;
            }
            if (status < 0xF0) {
                running = status;
                const int length = (status & 0xF0) == 0xC0 || (status & 0xF0) == 0xD0 ? 1 : 2;
                for (int i = 0; i < length; ++i) {
                    if (byte() >= 0x80) {
                        fail(QStringLiteral("a channel message cut short"));
                    }
                }
            } else if (status == 0xF0 || status == 0xF7) {
                running = 0;
                skip(length());
            } else if (status == 0xFF) {
                running = 0;
                const uint8_t type = byte();
                const quint32 size = length();
                if (type == 0x2F) {
                    skip(size);
                    return tick;
                }
                if (type == 0x51 && size == 3 && m_track.size() - m_at >= 3) {
                    const quint32 tempo = (quint32(uint8_t(m_track[m_at])) << 16) | (quint32(uint8_t(m_track[m_at + 1])) << 8) | uint8_t(m_track[m_at + 2]);
                    m_tempi.push_back({tick, tempo == 0 ? DefaultTempo : tempo});
                }
                skip(size);
            } else {
                fail(QStringLiteral("the status byte 0x%1, which has no place in a file").arg(status, 2, 16, QLatin1Char('0')));
            }
        }
        return tick;
    }

private:
    [[noreturn]] void fail(const QString &what) const { invalid(QStringLiteral("track %1 holds %2").arg(m_number).arg(what)); }

    [[noreturn]] void cut() const { invalid(QStringLiteral("track %1 ends in the middle of an event").arg(m_number)); }

    uint8_t byte()
    {
        if (m_at >= m_track.size()) {
            cut();
        }
        return uint8_t(m_track[m_at++]);
    }

    quint32 variable()
    {
        quint32 value = 0;
        for (int i = 0; i < 4; ++i) {
            const uint8_t b = byte();
            value = (value << 7) | (b & 0x7F);
            if (!(b & 0x80)) {
                return value;
            }
        }
        fail(QStringLiteral("a time or length value longer than four bytes"));
    }

    quint32 delta() { return variable(); }
    quint32 length() { return variable(); }

    void skip(quint32 size)
    {
        if (size > quint64(m_track.size() - m_at)) {
            cut();
        }
        m_at += qsizetype(size);
    }

    QByteArrayView m_track;
    int m_number;
    qint64 &m_events;
    std::vector<TempoChange> &m_tempi;
    qsizetype m_at = 0;
};

qint64 durationMs(int division, qint64 endTick, std::vector<TempoChange> &tempi)
{
    if (division & 0x8000) {
        // SMPTE: frames a second (as a negative byte; 29 stands for 29.97) and ticks a frame
        const int frames = -int(int8_t(division >> 8));
        const int ticksPerFrame = division & 0xFF;
        const double perSecond = (frames == 29 ? 29.97 : frames) * ticksPerFrame;
        return perSecond > 0 ? qint64(double(endTick) * 1000.0 / perSecond) : 0;
    }
    std::stable_sort(tempi.begin(), tempi.end(), [](const TempoChange &a, const TempoChange &b) { return a.tick < b.tick; });
    double microseconds = 0;
    qint64 tick = 0;
    quint32 tempo = DefaultTempo;
    for (const TempoChange &change : tempi) {
        if (change.tick >= endTick) {
            break;
        }
        microseconds += double(change.tick - tick) * tempo / division;
        tick = change.tick;
        tempo = change.tempo;
    }
    microseconds += double(endTick - tick) * tempo / division;
    return qint64(microseconds / 1000.0);
}

} // namespace

namespace MidiFile {

bool looksLike(QByteArrayView data)
{
    return data.size() >= 4 && data.first(4) == QByteArrayView("MThd");
}

Summary read(QByteArrayView data)
{
    if (data.size() > MaxBytes) {
        invalid(QStringLiteral("the MIDI file is larger than %1 bytes").arg(QLocale(QLocale::English).toString(MaxBytes)));
    }
    if (!looksLike(data)) {
        invalid(QStringLiteral("the file is no standard MIDI file"));
    }
    if (data.size() < ChunkHeaderSize + 6) {
        invalid(RiffAudio::truncatedReason(data.size(), ChunkHeaderSize + 6));
    }
    const quint32 headerLength = bigLongAt(data, 4);
    if (headerLength < 6) {
        invalid(QStringLiteral("the MIDI header is %1 bytes long, too short").arg(headerLength));
    }
    if (headerLength > quint64(data.size() - ChunkHeaderSize)) {
        invalid(RiffAudio::truncatedReason(data.size(), qint64(headerLength) + ChunkHeaderSize));
    }
    Summary summary;
    summary.format = bigWordAt(data, 8);
    summary.tracks = bigWordAt(data, 10);
    summary.division = bigWordAt(data, 12);
    if (summary.format > 2) {
        invalid(QStringLiteral("the MIDI header names the format %1").arg(summary.format));
    }
    if (summary.tracks == 0) {
        invalid(QStringLiteral("the MIDI file holds no tracks"));
    }
    if (summary.format == 0 && summary.tracks != 1) {
        invalid(QStringLiteral("the MIDI header names %1 tracks for a single-track file").arg(summary.tracks));
    }
    if ((summary.division & 0x7FFF) == 0 || ((summary.division & 0x8000) && (summary.division & 0xFF) == 0)) {
        invalid(QStringLiteral("the MIDI header names no time division"));
    }

    std::vector<TempoChange> tempi;
    qint64 endTick = 0;
    int found = 0;
    qsizetype at = ChunkHeaderSize + qsizetype(headerLength);
    while (found < summary.tracks) {
        if (data.size() - at < ChunkHeaderSize) {
            invalid(QStringLiteral("the file ends after %1 of the %2 tracks its header names").arg(found).arg(summary.tracks));
        }
        const quint32 length = bigLongAt(data, at + 4);
        const qsizetype body = at + ChunkHeaderSize;
        if (length > quint64(data.size() - body)) {
            invalid(RiffAudio::truncatedReason(data.size(), qint64(body) + length));
        }
        if (data.sliced(at, 4) == QByteArrayView("MTrk")) {
            ++found;
            TrackReader reader(data.sliced(body, length), found, summary.events, tempi);
            endTick = std::max(endTick, reader.read());
        }
        at = body + qsizetype(length);
    }
    summary.durationMs = durationMs(summary.division, endTick, tempi);
    return summary;
}

} // namespace MidiFile
