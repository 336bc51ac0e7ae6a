#pragma once

// Waiting in the event loop and timing paints, for the benchmarks that drive the window: the
// processor time of the process, a span of wall and processor time, a bounded wait that sleeps
// between events, and a filter that notes when a widget's paint has ended.
#include "benchsupport.h"

#include <QCoreApplication>
#include <QEvent>
#include <QObject>
#include <QTimer>

#include <functional>
#include <sys/resource.h>

namespace Bench {
// The processor time of the whole process, every thread, in seconds.
inline double cpuSeconds()
{
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    const auto seconds = [](const timeval &t) { return double(t.tv_sec) + double(t.tv_usec) / 1e6; };
    return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

// A span of wall time and the processor time spent in it.
struct Span
{
    Clock::time_point wallStart = Clock::now();
    double cpuStart = cpuSeconds();
    double wallMs = 0;
    double cpuMs = 0;

    void end()
    {
        wallMs = msSince(wallStart);
        cpuMs = (cpuSeconds() - cpuStart) * 1000;
    }
    double cores() const { return wallMs > 0 ? cpuMs / wallMs : 0; }
};

// Turns the event loop, sleeping between events, until done() or the time limit. The timer wakes
// the wait now and then so that the limit holds when nothing else happens.
inline bool waitUntil(const std::function<bool()> &done, int limitMs)
{
    QTimer wake;
    wake.start(50);
    const Clock::time_point start = Clock::now();
    while (!done()) {
        if (msSince(start) > limitMs) {
            return false;
        }
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
    }
    return true;
}

inline void drainEvents()
{
    for (int i = 0; i < 3; ++i) {
        QCoreApplication::sendPostedEvents();
        QCoreApplication::processEvents();
    }
}

// Notes the end of the first paint of the watched widget after arming, at a time ready() holds:
// the filter hands the paint event to the widget and then takes the time.
class PaintWatch : public QObject
{
public:
    std::function<bool()> ready = [] { return true; };
    bool armed = false;
    bool seen = false;
    Clock::time_point paintedAt;

    void arm()
    {
        seen = false;
        armed = true;
    }

protected:
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (armed && !seen && event->type() == QEvent::Paint && ready()) {
            watched->event(event);
            paintedAt = Clock::now();
            seen = true;
            armed = false;
            return true;
        }
        return QObject::eventFilter(watched, event);
    }
};
} // namespace Bench
