#pragma once

#include <QImage>
#include <QSize>
#include <QString>
#include <QTemporaryDir>

// What the suites of the decoding worker share: a test pattern, the pattern written in other
// formats by ImageMagick's converter, and decoding that reports a failure instead of throwing.

constexpr int PatternWidth = 64;
constexpr int PatternHeight = 40;

// Eight bars of solid colours, the lower half in the reverse order: survives palettes, and tells
// left from right and top from bottom.
QImage pattern();
// Black and white bars for the one-bit formats, the lower half inverted.
QImage bilevelPattern();
// The first pixel that differs by more than the tolerance in a channel, or an empty text; margin
// leaves out the rim and the edge between the halves.
QString differenceFrom(const QImage &actual, const QImage &expected, int tolerance, int margin = 0);

QByteArray readAll(const QString &path);
bool writeFile(const QString &path, const QByteArray &bytes);

// A decoding by the worker: the image, or the failure as "number description".
struct Outcome
{
    QImage image;
    QString error;
};

// Decodes, with a failure as its description so that a test reports it instead of ending.
Outcome decoded(const QString &path, QSize maxSize = QSize(), int timeoutMs = 10000);
// Empty when the file decodes to the expected pixels, else what went wrong.
QString mismatch(const Outcome &outcome, const QImage &expected, int tolerance, int margin = 0);

// A PostScript file of 64 by 40 points, the left half red and the right half blue, and what
// it looks like at a size.
extern const char *const SimpleEps;
QImage simpleEpsExpected(int width, int height);

// A suite's temporary folder, with the pattern in it as PNG (made by the suite's initTestCase),
// the worker program found at the start, and the converted files.
class WorkerTestFiles
{
protected:
    // The pattern in a file of the format, written by ImageMagick's converter; empty when the
    // converter is missing or cannot write it.
    QString converted(const QString &extension, bool bilevel = false);
    QString convertProgram() const;
    QString writeTemp(const QString &name, const QByteArray &bytes);

    QTemporaryDir m_dir;
    QString m_patternPng;
    QString m_bilevelPng;
    QString m_workerPath;
};
