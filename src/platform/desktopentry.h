#pragma once

#include <QString>
#include <QStringList>

#include <optional>

// Applications found by their freedesktop desktop entries (the .desktop files of the menus).
namespace DesktopEntry {
// What an entry starts: the program's absolute path and its arguments, the field codes of its
// Exec line (%f, %U, ...) dropped, as an application started without files is given them.
struct Application
{
    QString file; // the desktop entry it came from
    QString program;
    QStringList arguments;
};

// The folders that hold applications' entries, most important first: $XDG_DATA_HOME/applications
// (default ~/.local/share) and then each of $XDG_DATA_DIRS (default /usr/local/share:/usr/share).
QStringList applicationFolders();

// The first of the desktop file ids (such as "hardinfo.desktop") that names an application that
// can start here. An id is looked up in the folders in order and the first file found stands for
// it; that entry is skipped when it is hidden, is no application, has no Exec line, or its
// program (or TryExec program) is not an executable file here. Entries are read up to 64 KB.
std::optional<Application> findApplication(const QStringList &desktopIds);

// The arguments of an Exec value as the desktop entry format quotes them, with the field codes
// dropped ("%%" stays a "%"); std::nullopt for a value that breaks the quoting rules.
std::optional<QStringList> splitExec(const QString &exec);
} // namespace DesktopEntry
