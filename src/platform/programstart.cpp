#include "programstart.h"

#include "filename.h"
#include "fileops.h"
#include "formats/runtimeerror.h"

#include <QDesktopServices>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QStandardPaths>
#include <QUrl>

#include <fcntl.h>
#include <unistd.h>

namespace {
std::function<bool(const QString &, const QStringList &)> &startHook()
{
    static std::function<bool(const QString &, const QStringList &)> hook;
    return hook;
}

bool isFile(const QString &path)
{
    try {
        return (FileOps::attributes(path) & (FileOps::Directory | FileOps::System)) == 0;
    } catch (const RuntimeError &) {
        return false;
    }
}

// A Windows program starts with the "MZ" header.
bool isWindowsProgram(const QString &path)
{
    const int fd = open(FileName::encode(path).constData(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) {
        return false;
    }
    char magic[2] = {0, 0};
    const bool windows = read(fd, magic, 2) == 2 && magic[0] == 'M' && magic[1] == 'Z';
    close(fd);
    return windows;
}

QStringList splitArguments(QStringView text)
{
    QStringList result;
    QString current;
    bool quoted = false;
    bool any = false;
    for (const QChar c : text) {
        if (c == QLatin1Char('"')) {
            quoted = !quoted;
            any = true;
        } else if ((c == QLatin1Char(' ') || c == QLatin1Char('\t')) && !quoted) {
            if (any) {
                result.append(current);
                current.clear();
                any = false;
            }
        } else {
            current.append(c);
            any = true;
        }
    }
    if (any) {
        result.append(current);
    }
    return result;
}
} // namespace

QStringList ProgramStart::splitCommandLine(const QString &commandLine)
{
    const QString line = commandLine.trimmed();
    if (line.startsWith(QLatin1Char('"'))) {
        const qsizetype close = line.indexOf(QLatin1Char('"'), 1);
        if (close < 0) {
            return {line.mid(1)};
        }
        return QStringList{line.mid(1, close - 1)} + splitArguments(QStringView(line).mid(close + 1));
    }
    // unquoted: the shortest start of the line, ending at a blank, that names an existing file
    for (qsizetype blank = line.indexOf(QLatin1Char(' ')); blank > 0; blank = line.indexOf(QLatin1Char(' '), blank + 1)) {
        const QString candidate = line.left(blank);
        if (isFile(candidate)) {
            return QStringList{candidate} + splitArguments(QStringView(line).mid(blank + 1));
        }
    }
    if (isFile(line)) {
        return {line};
    }
    return splitArguments(line);
}

void ProgramStart::shell(const QString &commandLine, int windowStyle)
{
    Q_UNUSED(windowStyle); // the window manager places and focuses a new program's window
    QStringList parts = splitCommandLine(commandLine);
    if (parts.isEmpty() || parts.first().isEmpty()) {
        throw RuntimeError(ErrorNumber::InvalidProcedureCall);
    }
    QString program = parts.takeFirst();
    if (!program.contains(QLatin1Char('/'))) {
        const QString found = QStandardPaths::findExecutable(program);
        if (!found.isEmpty()) {
            program = found;
        }
    }
    if (!isFile(program)) {
        throw RuntimeError::withDetail(ErrorNumber::FileNotFound, program);
    }
    QStringList arguments = parts;
    if (isWindowsProgram(program)) {
        const QString wine = QStandardPaths::findExecutable(QStringLiteral("wine"));
        if (wine.isEmpty()) {
            throw RuntimeError::withDetail(ErrorNumber::InvalidProcedureCall, program);
        }
        arguments.prepend(program);
        program = wine;
    } else if (access(FileName::encode(program).constData(), X_OK) != 0) {
        throw RuntimeError::withDetail(ErrorNumber::InvalidProcedureCall, program);
    }
    const bool started = startHook() ? startHook()(program, arguments) : QProcess::startDetached(program, arguments, QFileInfo(program).absolutePath());
    if (!started) {
        throw RuntimeError::withDetail(ErrorNumber::InvalidProcedureCall, program);
    }
}

void ProgramStart::openWithRegisteredProgram(const QString &path)
{
    if (!QDesktopServices::openUrl(QUrl::fromLocalFile(path))) {
        throw RuntimeError::withDetail(ErrorNumber::NotSupported, path);
    }
}

void ProgramStart::setStartHookForTesting(std::function<bool(const QString &, const QStringList &)> hook)
{
    startHook() = std::move(hook);
}
