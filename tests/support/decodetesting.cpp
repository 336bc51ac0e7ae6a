#include "decodetesting.h"

#include "formats/runtimeerror.h"
#include "platform/decodeworker.h"

#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QStandardPaths>

using namespace Qt::StringLiterals;

// Eight bars of solid colours, the lower half in the reverse order: survives palettes, and tells
// left from right and top from bottom.
namespace {
QRgb patternColour(int x, int y)
{
    static const QRgb colours[8] = {0xff000000, 0xffffffff, 0xffff0000, 0xff00ff00, 0xff0000ff, 0xff00ffff, 0xffff00ff, 0xffffff00};
    const int bar = x * 8 / PatternWidth;
    return colours[y < PatternHeight / 2 ? bar : 7 - bar];
}
} // namespace

// Black and white bars for the one-bit formats, the lower half inverted.
QImage bilevelPattern()
{
    QImage image(PatternWidth, PatternHeight, QImage::Format_RGB32);
    for (int y = 0; y < PatternHeight; ++y) {
        for (int x = 0; x < PatternWidth; ++x) {
            const bool black = ((x / 8) % 2 == 0) == (y < PatternHeight / 2);
            image.setPixel(x, y, black ? 0xff000000 : 0xffffffff);
        }
    }
    return image;
}

QImage pattern()
{
    QImage image(PatternWidth, PatternHeight, QImage::Format_RGB32);
    for (int y = 0; y < PatternHeight; ++y) {
        for (int x = 0; x < PatternWidth; ++x) {
            image.setPixel(x, y, patternColour(x, y));
        }
    }
    return image;
}

// The first pixel that differs by more than the tolerance in a channel, or an empty text.
QString differenceFrom(const QImage &actual, const QImage &expected, int tolerance, int margin)
{
    if (actual.size() != expected.size()) {
        return u"size %1x%2, expected %3x%4"_s.arg(actual.width()).arg(actual.height()).arg(expected.width()).arg(expected.height());
    }
    for (int y = margin; y < expected.height() - margin; ++y) {
        for (int x = margin; x < expected.width() - margin; ++x) {
            if (margin > 0 && x >= expected.width() / 2 - margin && x < expected.width() / 2 + margin) {
                continue; // the edge between the halves
            }
            const QRgb a = actual.pixel(x, y);
            const QRgb e = expected.pixel(x, y);
            if (qAbs(qRed(a) - qRed(e)) > tolerance || qAbs(qGreen(a) - qGreen(e)) > tolerance || qAbs(qBlue(a) - qBlue(e)) > tolerance) {
                return u"pixel %1,%2 is %3, expected %4"_s.arg(x).arg(y).arg(a, 8, 16, QLatin1Char('0')).arg(e, 8, 16, QLatin1Char('0'));
            }
        }
    }
    return QString();
}

QByteArray readAll(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

bool writeFile(const QString &path, const QByteArray &bytes)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size();
}

Outcome decoded(const QString &path, QSize maxSize, int timeoutMs)
{
    Outcome outcome;
    try {
        outcome.image = DecodeWorker::decode({path, maxSize, timeoutMs});
    } catch (const RuntimeError &error) {
        outcome.error = u"%1 %2"_s.arg(error.number()).arg(error.description());
    }
    return outcome;
}

// Empty when the file decodes to the expected pixels, else what went wrong.
QString mismatch(const Outcome &outcome, const QImage &expected, int tolerance, int margin)
{
    return outcome.error.isEmpty() ? differenceFrom(outcome.image, expected, tolerance, margin) : outcome.error;
}

const char *const SimpleEps = "%!PS-Adobe-3.0 EPSF-3.0\n"
                              "%%BoundingBox: 0 0 64 40\n"
                              "%%EndComments\n"
                              "1 0 0 setrgbcolor 0 0 32 40 rectfill\n"
                              "0 0 1 setrgbcolor 32 0 32 40 rectfill\n"
                              "showpage\n"
                              "%%EOF\n";

QImage simpleEpsExpected(int width, int height)
{
    QImage image(width, height, QImage::Format_RGB32);
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            image.setPixel(x, y, x < width / 2 ? 0xffff0000 : 0xff0000ff);
        }
    }
    return image;
}

QString WorkerTestFiles::convertProgram() const
{
    // the real ImageMagick 6 converter first: a "convert" early in PATH may be something else
    for (const QString &name : {u"convert-im6.q16"_s, u"convert-im6"_s, u"convert"_s}) {
        const QString found = QStandardPaths::findExecutable(name);
        if (!found.isEmpty()) {
            return found;
        }
    }
    return QString();
}

QString WorkerTestFiles::converted(const QString &extension, bool bilevel)
{
    const QString target = m_dir.filePath((bilevel ? u"bilevel."_s : u"pattern."_s) + extension);
    if (QFileInfo::exists(target)) {
        return target;
    }
    const QString program = convertProgram();
    if (program.isEmpty()) {
        return QString();
    }
    QProcess convert;
    QStringList options;
    if (bilevel) {
        options << u"-monochrome"_s;
    }
    if (extension == u"tga"_s) {
        // its writer stores the rows top first, but marks them so only when told the orientation
        options << u"-orient"_s << u"TopLeft"_s;
    }
    if (extension == u"pcd"_s) {
        // its writer centres a smaller picture on white: filled instead, the bars are wide
        options << u"-filter"_s << u"point"_s << u"-resize"_s << u"768x512!"_s;
    }
    convert.start(program, QStringList{bilevel ? m_bilevelPng : m_patternPng} + options + QStringList{target});
    // where it cannot write the format it writes a PNG under the name
    if (!convert.waitForFinished(30000) || convert.exitStatus() != QProcess::NormalExit || convert.exitCode() != 0 || !QFileInfo(target).size()
        || readAll(target).startsWith("\x89PNG")) {
        QFile::remove(target);
        return QString();
    }
    return target;
}

QString WorkerTestFiles::writeTemp(const QString &name, const QByteArray &bytes)
{
    const QString path = m_dir.filePath(name);
    return writeFile(path, bytes) ? path : QString();
}
