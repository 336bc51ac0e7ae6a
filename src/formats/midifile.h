#pragma once

#include <QByteArrayView>

// Standard MIDI Files (.MID), checked in full before a synthesiser plays them: a synthesiser's
// own player takes much damage silently and then plays nothing, or noise.
//
// The file is chunks of a four-letter id and a 32-bit big-endian length: "MThd" first (length at
// least 6: format 0, 1 or 2, the number of tracks, the time division), then one "MTrk" chunk per
// track; other chunks are skipped. A track is events, each after a variable-length delta time (up
// to four bytes of seven bits): channel messages 0x80-0xEF with one or two data bytes below 0x80,
// and running status (the last channel status repeated); system exclusive 0xF0/0xF7 with a
// variable length; meta events 0xFF, a type and a variable length. The meta event 0x2F ends the
// track; 0x51 sets the tempo (microseconds a quarter note, three bytes).
// The layout is the one the MIDI Manufacturers Association published for Standard MIDI Files 1.0.
//
// Choices for damaged files:
//   - a track chunk that reaches past the end of the file, an event cut short at the end of its
//     track, a data byte without a status, a status 0xF1-0xFE inside a track, a time value longer
//     than four bytes, fewer track chunks than the header names, and a format 0 file with more
//     than one track make the file invalid.
//   - a track without the end-of-track event ends with its chunk; bytes after the end-of-track
//     event are ignored.
// Bounds: at most MaxBytes of input and MaxEvents events in all; the work is linear in the file.
namespace MidiFile {

constexpr qsizetype MaxBytes = 16 * 1024 * 1024;
constexpr qint64 MaxEvents = 4'000'000;

struct Summary
{
    int format = 0;
    int tracks = 0;
    // ticks a quarter note, or for SMPTE time the raw division word (high bit set)
    int division = 0;
    qint64 events = 0;
    // from the first event to the last end of a track, with the tempo changes of every track
    qint64 durationMs = 0;
};

// Whether data starts with an "MThd" chunk id.
bool looksLike(QByteArrayView data);

// Checks the whole file. Throws RuntimeError ErrorNumber::InvalidFileFormat with the reason for
// data that is no valid Standard MIDI File or lies beyond the bounds.
Summary read(QByteArrayView data);

} // namespace MidiFile
