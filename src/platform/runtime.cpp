#include "runtime.h"

#include <QCoreApplication>
#include <QGuiApplication>
#include <QScreen>

#include <cstdio>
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

QString Runtime::programFolder()
{
    QString folder = QCoreApplication::applicationDirPath();
    while (folder.size() > 1 && folder.endsWith(QLatin1Char('/'))) {
        folder.chop(1);
    }
    return folder.isEmpty() ? QStringLiteral("/") : folder;
}

float Runtime::twipsPerPixelX()
{
    return twipsPerPixel(true);
}

float Runtime::twipsPerPixelY()
{
    return twipsPerPixel(false);
}
