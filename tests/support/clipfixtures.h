#pragma once

#include <QByteArray>
#include <QColor>
#include <QPoint>
#include <QString>
#include <QStringList>

#include <vector>

// Clips of one second at 160 x 120 pixels, 25 frames a second, made with the system's ffmpeg:
// every frame shows four flat quadrants, red top left, green top right, blue bottom left and
// white bottom right, so that a frame turned upside down or mirrored shows.
namespace ClipFixtures {

constexpr int Width = 160;
constexpr int Height = 120;

struct Quadrant
{
    QPoint centre; // in the frame's own pixels
    QColor colour;
};
std::vector<Quadrant> quadrants();

struct Clip
{
    const char *name; // the file name, with the extension the container has
    QStringList codecArguments; // what ffmpeg is told after the inputs
    bool withSound;
    int tolerance; // the largest difference of a channel from the pattern
};
// one clip per codec family, and two with sound (PCM and Microsoft ADPCM)
const std::vector<Clip> &clips();

// The path of ffmpeg, or empty when it is not installed.
QString ffmpeg();

// Writes the clip into folder; returns the empty text or what went wrong.
QString make(const Clip &clip, const QString &folder);

QByteArray readAll(const QString &path);
void writeAll(const QString &path, const QByteArray &bytes);

// Puts code in place of the video four-CC of an AVI (both in the stream header's handler and in
// the bitmap header's compression). Returns false when the file has no such headers.
bool patchAviCodec(QByteArray &avi, const QByteArray &code);

// Empties the sample size table ("stsz") of the video track of a QuickTime clip whose video track
// comes first: the header still declares the stream and its codec, but no frame of it can be
// found. Returns false when the file has no such table.
bool emptyQuickTimeVideoSamples(QByteArray &mov);

} // namespace ClipFixtures
