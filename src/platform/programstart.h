#pragma once

#include <QString>
#include <QStringList>

#include <functional>

// Starting programs and opening files with the program the desktop registers for them.
namespace ProgramStart {
// A command line taken apart as programs were started: a leading quoted program path, then the
// arguments separated by blanks (quotes group an argument). An unquoted program path that holds
// blanks is found as the shortest blank-separated start of the line that names an existing file.
QStringList splitCommandLine(const QString &commandLine);

// Starts the command line detached (never through a shell) and returns at once. A file the kernel
// can execute starts directly; a Windows program (a PE or NE file) through "wine" when it is on
// PATH. Fails with 53 when the program file is missing, else 5.
void shell(const QString &commandLine, int windowStyle);

// Opens the file with the desktop's registered program; fails with 445 when none serves.
void openWithRegisteredProgram(const QString &path);

// For tests: receives the program and arguments instead of starting them; returns whether the
// start succeeded.
void setStartHookForTesting(std::function<bool(const QString &program, const QStringList &arguments)> hook);
} // namespace ProgramStart
