#pragma once

#include <QByteArray>
#include <QList>
#include <QString>

// Sound files for the tests of the RIFF and MIDI readers and of the audio control, written byte
// by byte here, and wave files in the codecs of the 1990s made by Debian's ffmpeg.
namespace AudioFixtures {

// --- RIFF --------------------------------------------------------------------------------------

// One chunk: id, little-endian size (the body's length unless told), body, and the pad byte of an
// odd body.
QByteArray chunk(const QByteArray &id, const QByteArray &body, qint64 size = -1);
// "RIFF", the size of what follows (unless told), the form type and the chunks.
QByteArray riff(const QByteArray &formType, const QByteArray &chunks, qint64 size = -1);

// The body of a "fmt " chunk: WAVEFORMAT and, when bits is not negative, the bits per sample.
QByteArray waveFormat(int formatTag, int channels, int rate, int bytesPerSecond, int blockAlign, int bits);

// A PCM wave file of 16-bit mono samples of a 440 Hz tone.
QByteArray pcmWave(int rate, int milliseconds);

// --- MIDI --------------------------------------------------------------------------------------

// A variable-length quantity of the file.
QByteArray variable(quint32 value);
// The "MThd" chunk.
QByteArray midiHeader(int format, int tracks, int division, int length = 6);
// An "MTrk" chunk with the events as given (length as given unless negative).
QByteArray midiTrack(const QByteArray &events, qint64 length = -1);
// Events of notes on channel 0, one after the other, each a quarter note long (division ticks),
// the first with a tempo of microsecondsPerQuarter, ending with the end-of-track event.
QByteArray noteEvents(int notes, int division, quint32 microsecondsPerQuarter);
// A format 0 file of a few notes lasting about milliseconds.
QByteArray smallSong(int milliseconds);
// The Standard MIDI File wrapped in a RIFF "RMID" file.
QByteArray rmid(const QByteArray &smf);

// --- Files ---------------------------------------------------------------------------------------

// Writes the bytes to path; false when that failed.
bool writeFile(const QString &path, const QByteArray &bytes);
// Whether ffmpeg can be run.
bool haveFfmpeg();
// Makes a one-second mono tone at 22,050 Hz in the ffmpeg codec (pcm_u8, adpcm_ima_wav, ...) as a
// wave file at path; false when ffmpeg failed.
bool ffmpegWave(const QString &codec, const QString &path, int milliseconds = 1000);

} // namespace AudioFixtures
