#include "programstart.h"

#include "childwatch.h"
#include "filename.h"
#include "fileops.h"
#include "formats/runtimeerror.h"

#include <QDesktopServices>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QGuiApplication>
#include <QStandardPaths>
#include <QTimer>
#include <QUrl>

#include <memory>

#include <cerrno>
#include <unistd.h>

namespace {
// How long an opener is watched: long enough for xdg-open to find out whether anything serves the
// file, short enough that a late report does not surprise the user.
constexpr int OpenerWatchMsecs = 5000;

struct Hooks
{
    std::function<bool(const ProgramStart::Start &)> start;
    std::function<void(const ProgramStart::Start &)> startObserver;
    std::function<void(const QByteArray &)> openObserver;
    std::function<void(const RuntimeError &)> openFailure;
    int openerWatchMsecs = OpenerWatchMsecs;
    int watchedOpeners = 0;
};

Hooks &hooks()
{
    static Hooks h;
    return h;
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
    const FileOps::InputFile file(path, std::nothrow);
    if (!file.isOpen()) {
        return false;
    }
    char magic[2] = {0, 0};
    return read(file.fd(), magic, 2) == 2 && magic[0] == 'M' && magic[1] == 'Z';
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

QString fileNameOf(const QString &path)
{
    return path.mid(path.lastIndexOf(QLatin1Char('/')) + 1);
}

// Starts the program file at the absolute path with the arguments, in the program's own folder
// (for a Windows program too, which wine runs).
void startProgram(const QString &program, const QStringList &arguments)
{
    if (!isFile(program)) {
        throw RuntimeError::withDetail(ErrorNumber::FileNotFound, FileName::display(program));
    }
    ProgramStart::Start start;
    start.program = FileName::encode(program);
    start.folder = FileName::encode(program.left(qMax<qsizetype>(1, program.lastIndexOf(QLatin1Char('/')))));
    for (const QString &argument : arguments) {
        start.arguments.append(FileName::encode(argument));
    }
    if (isWindowsProgram(program)) {
        const QString wine = QStandardPaths::findExecutable(QStringLiteral("wine"));
        if (wine.isEmpty()) {
            throw RuntimeError::withDetail(ErrorNumber::InvalidProcedureCall,
                                           FileName::display(program) + QStringLiteral(": no Windows program loader (wine) is installed"));
        }
        start.arguments.prepend(start.program);
        start.program = FileName::encode(wine);
    } else if (access(start.program.constData(), X_OK) != 0) {
        const int error = errno;
        throw RuntimeError::withDetail(ErrorNumber::InvalidProcedureCall,
                                       FileName::display(program) + QStringLiteral(": ") + ChildWatch::startFailureReason(error, start.program));
    }

    Hooks &h = hooks();
    if (h.start) {
        if (!h.start(start)) {
            throw RuntimeError::withDetail(ErrorNumber::InvalidProcedureCall, FileName::display(program));
        }
        return;
    }
    ChildWatch::start(start.program, QList<QByteArray>{start.program} + start.arguments, start.folder, false);
    if (h.startObserver) {
        h.startObserver(start);
    }
}

RuntimeError nothingServes(const QString &path)
{
    return RuntimeError::withDetail(ErrorNumber::NotSupported,
                                    QStringLiteral("No program is registered to open '%1'").arg(FileName::display(fileNameOf(path))));
}

// The reason an opener gives for its failure: the last line it wrote to its standard error, with
// control characters and stray bytes (a file name it quotes may hold any) shown as escapes.
QString openerReason(const QByteArray &errors)
{
    const QList<QByteArray> lines = errors.split('\n');
    for (auto line = lines.crbegin(); line != lines.crend(); ++line) {
        const QByteArray text = line->trimmed();
        if (!text.isEmpty()) {
            return FileName::display(FileName::decode(text.left(400)));
        }
    }
    return {};
}

// Only a handler that a test registered answers on a platform with no desktop of its own; every
// real open goes through our own start of xdg-open.
bool openedByUrlHandler(const QByteArray &url)
{
    const QString platform = QGuiApplication::platformName();
    if (platform != QLatin1String("offscreen") && platform != QLatin1String("minimal")) {
        return false;
    }
    return QDesktopServices::openUrl(QUrl::fromEncoded(url, QUrl::StrictMode));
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
    startProgram(FileOps::absolutePath(program, FileOps::workingFolder()), parts);
}

void ProgramStart::startFile(const QString &path, int windowStyle)
{
    Q_UNUSED(windowStyle);
    if (path.isEmpty()) {
        throw RuntimeError(ErrorNumber::InvalidProcedureCall);
    }
    startProgram(FileOps::absolutePath(path, FileOps::workingFolder()), {});
}

QByteArray ProgramStart::fileUrl(const QString &absolutePath)
{
    static const char hex[] = "0123456789ABCDEF";
    QByteArray url = QByteArrayLiteral("file://");
    for (const char c : FileName::encode(absolutePath)) {
        const auto u = static_cast<unsigned char>(c);
        const bool plain
            = (u >= 'a' && u <= 'z') || (u >= 'A' && u <= 'Z') || (u >= '0' && u <= '9') || u == '-' || u == '.' || u == '_' || u == '~' || u == '/';
        if (plain) {
            url += c;
        } else {
            url += '%';
            url += hex[u >> 4];
            url += hex[u & 15];
        }
    }
    return url;
}

void ProgramStart::openWithRegisteredProgram(const QString &path)
{
    const QString absolute = FileOps::absolutePath(path, FileOps::workingFolder());
    const QByteArray url = fileUrl(absolute);
    Hooks &h = hooks();
    if (openedByUrlHandler(url)) {
        if (h.openObserver) {
            h.openObserver(url);
        }
        return;
    }
    const QString opener = QStandardPaths::findExecutable(QStringLiteral("xdg-open"));
    if (opener.isEmpty()) {
        throw nothingServes(absolute);
    }
    const QByteArray openerBytes = FileName::encode(opener);
    ChildWatch *watch = ChildWatch::start(openerBytes, {openerBytes, url}, QByteArray(), true);
    if (h.openObserver) {
        h.openObserver(url);
    }

    // reported while watched; an opener that runs on afterwards is only reaped
    ++h.watchedOpeners;
    auto watched = std::make_shared<bool>(true);
    QTimer::singleShot(h.openerWatchMsecs, watch, [watch, watched] {
        if (*watched) {
            *watched = false;
            --hooks().watchedOpeners;
            watch->dropErrors();
        }
    });
    QObject::connect(watch, &ChildWatch::ended, [absolute, watched](int exitCode, const QByteArray &errors) {
        if (!*watched) {
            return;
        }
        *watched = false;
        --hooks().watchedOpeners;
        if (exitCode == 0) {
            return;
        }
        // xdg-open ends with 3 when no method serves the file; otherwise it says what failed
        const QString reason = openerReason(errors);
        RuntimeError error = nothingServes(absolute);
        if (exitCode != 3 && !reason.isEmpty()) {
            error = RuntimeError::withDetail(ErrorNumber::NotSupported, reason);
        } else if (exitCode != 3) {
            error = RuntimeError::withDetail(
                ErrorNumber::NotSupported,
                QStringLiteral("The opener could not open '%1' (exit code %2)").arg(FileName::display(fileNameOf(absolute))).arg(exitCode));
        }
        if (hooks().openFailure) {
            hooks().openFailure(error);
        }
    });
}

void ProgramStart::setOpenFailureHandler(std::function<void(const RuntimeError &)> handler)
{
    hooks().openFailure = std::move(handler);
}

bool ProgramStart::waitForOpeners(int msecs)
{
    QElapsedTimer clock;
    clock.start();
    while (hooks().watchedOpeners > 0 && !clock.hasExpired(msecs)) {
        QEventLoop loop;
        QTimer::singleShot(20, &loop, &QEventLoop::quit);
        loop.exec();
    }
    return hooks().watchedOpeners == 0;
}

void ProgramStart::setStartObserver(std::function<void(const Start &)> observer)
{
    hooks().startObserver = std::move(observer);
}

void ProgramStart::setOpenObserver(std::function<void(const QByteArray &)> observer)
{
    hooks().openObserver = std::move(observer);
}

void ProgramStart::setStartHookForTesting(std::function<bool(const Start &)> hook)
{
    hooks().start = std::move(hook);
}

void ProgramStart::setOpenerWatchForTesting(int msecs)
{
    hooks().openerWatchMsecs = msecs > 0 ? msecs : OpenerWatchMsecs;
}
