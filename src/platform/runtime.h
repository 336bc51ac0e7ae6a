#pragma once

#include <QString>

#include <functional>

// Services of the runtime that the program's procedures call by name.
namespace Runtime {
// One turn of the event loop: handles the pending events and returns.
void doEvents();
// For tests and benchmarks: runs at every doEvents, after the events were handled.
void setYieldHook(std::function<void()> hook);

// Ends the program at once; no further window events run. Tests replace it with a hook, and then
// the call returns.
void endProgram();
void setEndProgramHook(std::function<void()> hook);

// The random generator: seeded from a number (the seconds since midnight, for instance), then
// each draw gives a number in [0, 1).
void randomize(double seed);
float rnd();
// Seconds since midnight, local time.
double timer();

// The folder of the running program, without a trailing "/" except at the root.
QString programFolder();
// For tests: the folder programFolder reports instead (the empty text restores the real one).
void setProgramFolderForTesting(const QString &folder);

// Twips per pixel of the screen, from its logical resolution (15 at 96 dots per inch).
float twipsPerPixelX();
float twipsPerPixelY();
} // namespace Runtime
