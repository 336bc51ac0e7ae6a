#include "runtime.h"

#include <QCoreApplication>
#include <QGuiApplication>
#include <QScreen>

#include <QTime>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <unistd.h>

namespace {
std::function<void()> &endHook()
{
    static std::function<void()> hook;
    return hook;
}

std::function<void()> &yieldHook()
{
    static std::function<void()> hook;
    return hook;
}

QString &programFolderOverride()
{
    static QString folder;
    return folder;
}

float twipsPerPixel(bool across)
{
    const QScreen *screen = QGuiApplication::primaryScreen();
    const qreal dpi = screen ? (across ? screen->logicalDotsPerInchX() : screen->logicalDotsPerInchY()) : 96.0;
    return dpi > 0 ? float(1440.0 / dpi) : 15.0f;
}
} // namespace

void Runtime::doEvents()
{
    QCoreApplication::processEvents();
    if (yieldHook()) {
        yieldHook()();
    }
}

void Runtime::setYieldHook(std::function<void()> hook)
{
    yieldHook() = std::move(hook);
}

void Runtime::endProgram()
{
    if (endHook()) {
        endHook()();
        return;
    }
    std::fflush(nullptr);
    ::_exit(0);
}

void Runtime::setEndProgramHook(std::function<void()> hook)
{
    endHook() = std::move(hook);
}

namespace {
// a 24-bit linear congruential generator, as the classic runtime's
uint32_t s_randomState = 0x50000;
} // namespace

void Runtime::randomize(double seed)
{
    uint64_t bits = 0;
    std::memcpy(&bits, &seed, sizeof bits);
    s_randomState = uint32_t((bits ^ (bits >> 24) ^ (bits >> 48)) & 0xFFFFFF);
}

float Runtime::rnd()
{
    s_randomState = (s_randomState * 1140671485u + 12820163u) & 0xFFFFFFu;
    return float(s_randomState) / 16777216.0f;
}

double Runtime::timer()
{
    return double(QTime::currentTime().msecsSinceStartOfDay()) / 1000.0;
}

QString Runtime::programFolder()
{
    QString folder = programFolderOverride().isEmpty() ? QCoreApplication::applicationDirPath() : programFolderOverride();
    while (folder.size() > 1 && folder.endsWith(QLatin1Char('/'))) {
        folder.chop(1);
    }
    return folder.isEmpty() ? QStringLiteral("/") : folder;
}

void Runtime::setProgramFolderForTesting(const QString &folder)
{
    programFolderOverride() = folder;
}

float Runtime::twipsPerPixelX()
{
    return twipsPerPixel(true);
}

float Runtime::twipsPerPixelY()
{
    return twipsPerPixel(false);
}
