#include "desktopentry.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStandardPaths>

#include <unistd.h>

namespace {
// No entry of a menu comes near this; a larger file is no entry to trust.
constexpr qint64 MaxEntryBytes = 64 * 1024;

// The keys of the [Desktop Entry] group that the start needs, with the escapes of string values
// (\s, \n, \t, \r, \\) resolved.
struct EntryKeys
{
    QString type;
    QString exec;
    QString tryExec;
    bool hidden = false;
};

QString unescapeValue(QStringView value)
{
    QString result;
    result.reserve(value.size());
    for (qsizetype i = 0; i < value.size(); ++i) {
        const QChar c = value[i];
        if (c != QLatin1Char('\\') || i + 1 == value.size()) {
            result.append(c);
            continue;
        }
        const QChar next = value[++i];
        switch (next.unicode()) {
        case 's':
            result.append(QLatin1Char(' '));
            break;
        case 'n':
            result.append(QLatin1Char('\n'));
            break;
        case 't':
            result.append(QLatin1Char('\t'));
            break;
        case 'r':
            result.append(QLatin1Char('\r'));
            break;
        default:
            // "\\" and the escapes of Exec's own quoting ("\"", "\$", ...) pass on as they are
            if (next != QLatin1Char('\\')) {
                result.append(QLatin1Char('\\'));
            }
            result.append(next);
            break;
        }
    }
    return result;
}

std::optional<EntryKeys> readEntry(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly) || !QFileInfo(path).isFile() || file.size() > MaxEntryBytes) {
        return std::nullopt;
    }
    const QByteArray bytes = file.read(MaxEntryBytes + 1);
    if (bytes.size() > MaxEntryBytes) {
        return std::nullopt;
    }
    EntryKeys keys;
    bool inMainGroup = false;
    bool sawMainGroup = false;
    for (const QByteArray &rawLine : bytes.split('\n')) {
        const QString line = QString::fromUtf8(rawLine).trimmed();
        if (line.isEmpty() || line.startsWith(QLatin1Char('#'))) {
            continue;
        }
        if (line.startsWith(QLatin1Char('['))) {
            // the main group comes first; the actions' groups after it are not this entry's
            inMainGroup = line == QLatin1String("[Desktop Entry]") && !sawMainGroup;
            sawMainGroup = sawMainGroup || inMainGroup;
            continue;
        }
        if (!inMainGroup) {
            continue;
        }
        const qsizetype equals = line.indexOf(QLatin1Char('='));
        if (equals <= 0) {
            continue;
        }
        const QString key = line.left(equals).trimmed();
        const QString value = unescapeValue(QStringView(line).sliced(equals + 1).trimmed());
        if (key == QLatin1String("Type")) {
            keys.type = value;
        } else if (key == QLatin1String("Exec")) {
            keys.exec = value;
        } else if (key == QLatin1String("TryExec")) {
            keys.tryExec = value;
        } else if (key == QLatin1String("Hidden")) {
            keys.hidden = value == QLatin1String("true");
        }
    }
    if (!sawMainGroup) {
        return std::nullopt;
    }
    return keys;
}

// The absolute path of an executable file that the name stands for (looked up along PATH when it
// holds no "/"), or the empty text.
QString executable(const QString &name)
{
    if (name.isEmpty()) {
        return {};
    }
    if (!name.contains(QLatin1Char('/'))) {
        return QStandardPaths::findExecutable(name);
    }
    const QFileInfo info(name);
    if (!info.isAbsolute() || !info.isFile() || ::access(QFile::encodeName(name).constData(), X_OK) != 0) {
        return {};
    }
    return name;
}

std::optional<DesktopEntry::Application> application(const QString &path)
{
    const std::optional<EntryKeys> keys = readEntry(path);
    if (!keys || keys->hidden || keys->type != QLatin1String("Application") || keys->exec.isEmpty()) {
        return std::nullopt;
    }
    if (!keys->tryExec.isEmpty() && executable(keys->tryExec).isEmpty()) {
        return std::nullopt;
    }
    std::optional<QStringList> arguments = DesktopEntry::splitExec(keys->exec);
    if (!arguments || arguments->isEmpty()) {
        return std::nullopt;
    }
    DesktopEntry::Application result;
    result.file = path;
    result.program = executable(arguments->takeFirst());
    result.arguments = *arguments;
    if (result.program.isEmpty()) {
        return std::nullopt;
    }
    return result;
}
} // namespace

QStringList DesktopEntry::applicationFolders()
{
    QString home = qEnvironmentVariable("XDG_DATA_HOME");
    if (home.isEmpty()) {
        home = QDir::homePath() + QStringLiteral("/.local/share");
    }
    QString dirs = qEnvironmentVariable("XDG_DATA_DIRS");
    if (dirs.isEmpty()) {
        dirs = QStringLiteral("/usr/local/share:/usr/share");
    }
    QStringList folders;
    const QStringList bases = QStringList{home} + dirs.split(QLatin1Char(':'), Qt::SkipEmptyParts);
    for (const QString &base : bases) {
        // relative entries of the variables are ignored, as the format asks
        if (!QDir::isAbsolutePath(base)) {
            continue;
        }
        const QString folder = QDir::cleanPath(base) + QStringLiteral("/applications");
        if (!folders.contains(folder)) {
            folders.append(folder);
        }
    }
    return folders;
}

std::optional<DesktopEntry::Application> DesktopEntry::findApplication(const QStringList &desktopIds)
{
    const QStringList folders = applicationFolders();
    for (const QString &id : desktopIds) {
        for (const QString &folder : folders) {
            const QString path = folder + QLatin1Char('/') + id;
            if (!QFileInfo::exists(path)) {
                continue;
            }
            // the first file of an id stands for it, even when it cannot start (a user's entry
            // that hides the system's one)
            if (std::optional<Application> found = application(path)) {
                return found;
            }
            break;
        }
    }
    return std::nullopt;
}

std::optional<QStringList> DesktopEntry::splitExec(const QString &exec)
{
    QStringList arguments;
    QString current;
    bool any = false;
    bool quoted = false;
    for (qsizetype i = 0; i < exec.size(); ++i) {
        const QChar c = exec[i];
        if (quoted) {
            if (c == QLatin1Char('"')) {
                quoted = false;
            } else if (c == QLatin1Char('\\')) {
                if (i + 1 == exec.size()) {
                    return std::nullopt;
                }
                current.append(exec[++i]);
            } else {
                current.append(c);
            }
            continue;
        }
        if (c == QLatin1Char(' ') || c == QLatin1Char('\t') || c == QLatin1Char('\n')) {
            if (any) {
                arguments.append(current);
                current.clear();
                any = false;
            }
        } else if (c == QLatin1Char('"')) {
            quoted = true;
            any = true;
        } else if (c == QLatin1Char('%')) {
            if (i + 1 == exec.size()) {
                return std::nullopt;
            }
            // "%%" is a "%"; every other field code stands for files, URLs, the icon or the
            // entry's own name, none of which a plain start hands over
            if (exec[++i] == QLatin1Char('%')) {
                current.append(QLatin1Char('%'));
                any = true;
            }
        } else {
            current.append(c);
            any = true;
        }
    }
    if (quoted) {
        return std::nullopt;
    }
    if (any) {
        arguments.append(current);
    }
    return arguments;
}
