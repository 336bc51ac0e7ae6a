#include "support/clipfixtures.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QStandardPaths>

namespace ClipFixtures {

std::vector<Quadrant> quadrants()
{
    return {
        {QPoint(40, 30), QColor(255, 0, 0)},
        {QPoint(120, 30), QColor(0, 255, 0)},
        {QPoint(40, 90), QColor(0, 0, 255)},
        {QPoint(120, 90), QColor(255, 255, 255)},
    };
}

const std::vector<Clip> &clips()
{
    static const std::vector<Clip> all = {
        {"cinepak.avi", {QStringLiteral("-c:v"), QStringLiteral("cinepak")}, false, 48},
        {"msvideo1.avi", {QStringLiteral("-c:v"), QStringLiteral("msvideo1")}, false, 24},
        {"qtrle.mov", {QStringLiteral("-c:v"), QStringLiteral("qtrle")}, false, 8},
        {"svq1.mov", {QStringLiteral("-c:v"), QStringLiteral("svq1")}, false, 48},
        {"mpeg1.mpg", {QStringLiteral("-c:v"), QStringLiteral("mpeg1video")}, false, 48},
        {"mjpeg.avi", {QStringLiteral("-c:v"), QStringLiteral("mjpeg")}, false, 48},
        {"pal8.avi", {QStringLiteral("-c:v"), QStringLiteral("rawvideo"), QStringLiteral("-pix_fmt"), QStringLiteral("pal8")}, false, 8},
        {"pcm.avi", {QStringLiteral("-c:v"), QStringLiteral("msvideo1"), QStringLiteral("-c:a"), QStringLiteral("pcm_s16le")}, true, 24},
        {"adpcm.avi", {QStringLiteral("-c:v"), QStringLiteral("msvideo1"), QStringLiteral("-c:a"), QStringLiteral("adpcm_ms")}, true, 24},
    };
    return all;
}

QString ffmpeg()
{
    return QStandardPaths::findExecutable(QStringLiteral("ffmpeg"));
}

QString make(const Clip &clip, const QString &folder)
{
    QStringList arguments = {QStringLiteral("-nostdin"),
                             QStringLiteral("-y"),
                             QStringLiteral("-v"),
                             QStringLiteral("error"),
                             QStringLiteral("-f"),
                             QStringLiteral("lavfi"),
                             QStringLiteral("-i"),
                             QStringLiteral("color=c=black:s=160x120:d=1:r=25")};
    if (clip.withSound) {
        arguments << QStringLiteral("-f") << QStringLiteral("lavfi") << QStringLiteral("-i") << QStringLiteral("sine=f=440:d=1:r=22050");
    }
    arguments << QStringLiteral("-vf")
              << QStringLiteral("drawbox=x=0:y=0:w=80:h=60:c=red:t=fill,drawbox=x=80:y=0:w=80:h=60:c=lime:t=fill,"
                                "drawbox=x=0:y=60:w=80:h=60:c=blue:t=fill,drawbox=x=80:y=60:w=80:h=60:c=white:t=fill");
    arguments << clip.codecArguments << QDir(folder).filePath(QString::fromLatin1(clip.name));
    QProcess process;
    process.start(ffmpeg(), arguments);
    if (!process.waitForFinished(60000) || process.exitStatus() != QProcess::NormalExit || process.exitCode() != 0) {
        return QStringLiteral("ffmpeg failed on %1: %2").arg(QString::fromLatin1(clip.name), QString::fromLocal8Bit(process.readAllStandardError()));
    }
    return QString();
}

QByteArray readAll(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        return QByteArray();
    }
    return file.readAll();
}

void writeAll(const QString &path, const QByteArray &bytes)
{
    QFile file(path);
    if (file.open(QIODevice::WriteOnly | QIODevice::Truncate)) {
        file.write(bytes);
    }
}

bool patchAviCodec(QByteArray &avi, const QByteArray &code)
{
    const qsizetype header = avi.indexOf("strh");
    const qsizetype format = avi.indexOf("strf", header);
    if (header < 0 || format < 0 || avi.mid(header + 8, 4) != "vids" || format + 8 + 20 > avi.size() || code.size() != 4) {
        return false;
    }
    avi.replace(header + 12, 4, code);
    avi.replace(format + 8 + 16, 4, code);
    return true;
}

bool emptyQuickTimeVideoSamples(QByteArray &mov)
{
    const qsizetype video = mov.indexOf("vmhd");
    const qsizetype table = mov.indexOf("stsz", video);
    const qsizetype nextTrack = mov.indexOf("trak", video);
    if (video < 0 || table < 0 || (nextTrack >= 0 && table > nextTrack) || table + 16 > mov.size()) {
        return false;
    }
    // the sample count follows the type, the version and flags, and the size of every sample
    mov.replace(table + 12, 4, QByteArray(4, '\0'));
    return true;
}

} // namespace ClipFixtures
