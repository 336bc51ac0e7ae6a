#include "starttarget.h"

#include "platform/filename.h"
#include "platform/fileops.h"

#include <cerrno>
#include <unistd.h>

namespace {
RuntimeError notFound(int32_t number, const QString &path)
{
    return RuntimeError::withDetail(number, FileName::display(path));
}

// "scheme:" at the start: a letter, then letters, digits, "+", "-" or ".".
qsizetype schemeLength(const QString &text)
{
    if (text.isEmpty() || !text.front().isLetter() || text.front().unicode() >= 0x80) {
        return 0;
    }
    for (qsizetype i = 1; i < text.size(); ++i) {
        const char16_t c = text[i].unicode();
        if (c == ':') {
            return i;
        }
        const bool allowed = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '+' || c == '-' || c == '.';
        if (!allowed) {
            return 0;
        }
    }
    return 0;
}

// A URL is "file:" followed by its path, or any scheme followed by "://"; everything else,
// "a:b.txt" among them, is a path.
bool isUrl(const QString &argument)
{
    const qsizetype scheme = schemeLength(argument);
    if (scheme == 0) {
        return false;
    }
    return argument.left(scheme).compare(QLatin1String("file"), Qt::CaseInsensitive) == 0 || argument.mid(scheme + 1).startsWith(QLatin1String("//"));
}

// The local path of a file URL, its escaped bytes decoded; empty when the URL names no file of
// this machine.
QString localPathOf(const QString &url)
{
    const qsizetype scheme = schemeLength(url);
    if (url.left(scheme).compare(QLatin1String("file"), Qt::CaseInsensitive) != 0) {
        return QString();
    }
    QString rest = url.mid(scheme + 1);
    // the query and the fragment are no part of the path
    for (const QChar mark : {QLatin1Char('?'), QLatin1Char('#')}) {
        const qsizetype end = rest.indexOf(mark);
        if (end >= 0) {
            rest.truncate(end);
        }
    }
    if (rest.startsWith(QLatin1String("//"))) {
        const qsizetype slash = rest.indexOf(QLatin1Char('/'), 2);
        const QString host = rest.mid(2, slash < 0 ? -1 : slash - 2);
        if (!host.isEmpty() && host.compare(QLatin1String("localhost"), Qt::CaseInsensitive) != 0) {
            return QString();
        }
        rest = slash < 0 ? QString() : rest.mid(slash);
    }
    if (!rest.startsWith(QLatin1Char('/'))) {
        return QString();
    }
    return FileName::decode(QByteArray::fromPercentEncoding(rest.toUtf8()));
}

// Whether the text can only name a folder: it ends in "/", "." or "..".
bool namesFolder(const QString &path)
{
    const QString last = path.mid(path.lastIndexOf(QLatin1Char('/')) + 1);
    return last.isEmpty() || last == QLatin1String(".") || last == QLatin1String("..");
}

// A folder the listing can enter and read, or the system's reason why not.
void checkEnterable(const QString &folder)
{
    if (access(FileName::encode(folder).constData(), R_OK | X_OK) != 0) {
        throw RuntimeError::fromErrno(errno, true, FileName::display(folder));
    }
}

StartTarget resolve(const QString &given, const QString &workingFolder)
{
    if (given.contains(QChar(0))) {
        throw RuntimeError::withDetail(ErrorNumber::BadFileName, FileName::display(given));
    }
    if (!given.startsWith(QLatin1Char('/')) && workingFolder.isEmpty()) {
        throw notFound(ErrorNumber::PathNotFound, given);
    }
    const QString path = FileOps::absolutePath(given, workingFolder);
    const bool folderOnly = namesFolder(given);
    FileOps::Status status;
    try {
        status = FileOps::status(path);
    } catch (const RuntimeError &error) {
        if (error.number() != ErrorNumber::FileNotFound && error.number() != ErrorNumber::PathNotFound) {
            throw;
        }
        // a file missing from a folder that is there (a name with an extension: folders seldom
        // have one), or a folder, or a path missing on the way
        const qsizetype slash = path.lastIndexOf(QLatin1Char('/'));
        const int parentAttributes = FileOps::attributes(path.left(qMax<qsizetype>(1, slash)), std::nothrow);
        const bool parentIsFolder = parentAttributes >= 0 && (parentAttributes & FileOps::Directory);
        const bool fileName = path.indexOf(QLatin1Char('.'), slash + 1) > slash + 1;
        throw notFound(!folderOnly && parentIsFolder && fileName ? ErrorNumber::FileNotFound : ErrorNumber::PathNotFound, path);
    }
    StartTarget target;
    if (status.attributes & FileOps::Directory) {
        checkEnterable(path);
        target.folder = path;
        return target;
    }
    if (folderOnly) {
        throw notFound(ErrorNumber::PathNotFound, path);
    }
    if (status.attributes & FileOps::System) {
        // a device, a pipe or a socket: nothing the list shows or the viewers read
        throw RuntimeError::withDetail(ErrorNumber::PathFileAccessError, FileName::display(path));
    }
    const qsizetype slash = path.lastIndexOf(QLatin1Char('/'));
    target.folder = slash == 0 ? QStringLiteral("/") : path.left(slash);
    target.file = path.mid(slash + 1);
    checkEnterable(target.folder);
    return target;
}
} // namespace

StartTarget parseStartArgument(const QString &argument, const QString &workingFolder)
{
    if (argument.isEmpty()) {
        return StartTarget();
    }
    try {
        if (!isUrl(argument)) {
            return resolve(argument, workingFolder);
        }
        const QString path = localPathOf(argument);
        if (path.isEmpty()) {
            throw notFound(ErrorNumber::PathNotFound, argument);
        }
        return resolve(path, workingFolder);
    } catch (const RuntimeError &error) {
        StartTarget target;
        target.error = error;
        return target;
    }
}

StartTarget parseStartArgument(const QString &argument)
{
    QString working;
    try {
        working = FileOps::workingFolder();
    } catch (const RuntimeError &) {
        // the working folder went away: only an absolute path names something
    }
    return parseStartArgument(argument, working);
}
