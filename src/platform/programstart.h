#pragma once

#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringList>

#include <functional>

class RuntimeError;

// Starting programs and opening files with the program the desktop registers for them. Programs
// start from the real bytes of their names, detached and never through a shell.
namespace ProgramStart {
// A command line taken apart as programs were started: a leading quoted program path, then the
// arguments separated by blanks (quotes group an argument). An unquoted program path that holds
// blanks is found as the shortest blank-separated start of the line that names an existing file.
QStringList splitCommandLine(const QString &commandLine);

// Starts the command line detached and returns at once. A file the kernel can execute starts
// directly; a Windows program (a PE or NE file) through "wine" when it is on PATH. A program
// works in its own folder. Fails with 53 when the program file is missing, else 5 with the reason
// in plain words (no wine for a Windows program, a file not marked as executable, ...).
void shell(const QString &commandLine, int windowStyle);

// Starts exactly the file at path (a relative path is taken against the working folder) as
// shell() starts a program, with no arguments: the path is never taken apart.
void startFile(const QString &path, int windowStyle);

// Opens the file with the desktop's registered program and returns at once; fails with 445 when
// there is no opener. The opener is watched for a few seconds: when it ends with a failure, the
// failure handler is told (445 with the reason) from the event loop.
void openWithRegisteredProgram(const QString &path);

// The file URL of an absolute path: "file://" and the path's bytes, percent-encoded except for
// the unreserved characters and "/".
QByteArray fileUrl(const QString &absolutePath);

// Who hears of an opener that failed after openWithRegisteredProgram returned.
void setOpenFailureHandler(std::function<void(const RuntimeError &error)> handler);
// Runs the event loop until no opener is watched any more or msecs have passed; returns whether
// none is left.
bool waitForOpeners(int msecs);

// What a start hands over: the program file, its arguments, and the folder it works in, all as
// bytes.
struct Start
{
    QByteArray program;
    QList<QByteArray> arguments;
    QByteArray folder;
};
// Told of every program started and every URL handed to an opener.
void setStartObserver(std::function<void(const Start &start)> observer);
void setOpenObserver(std::function<void(const QByteArray &url)> observer);

// For tests: receives the starts instead of starting them; returns whether the start succeeded.
void setStartHookForTesting(std::function<bool(const Start &start)> hook);
// For tests: how long an opener is watched (milliseconds).
void setOpenerWatchForTesting(int msecs);
} // namespace ProgramStart
