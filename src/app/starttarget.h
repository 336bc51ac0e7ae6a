#pragma once

#include "formats/runtimeerror.h"

#include <QString>

#include <optional>

// What the program was asked to open when it was started: a folder to list first, or a file to
// list the folder of and then preview.
struct StartTarget
{
    // The folder the first listing shows; empty for the start-up listing of the current drive.
    QString folder;
    // The name of the entry of folder to select and preview; empty when the folder was asked for.
    QString file;
    // Why the argument cannot be opened; reported once the window is shown.
    std::optional<RuntimeError> error;
};

// The target named by the program's one argument: a path, or a file URL (file:///path,
// file:/path or file://localhost/path, with percent-escaped bytes). A relative path is taken
// against workingFolder. An empty argument names nothing. A path that does not exist gives 76
// "Path not found", or 53 "File not found" when only its last part is missing and that looks like
// a file's name (it has an extension); one that cannot be looked at or entered gives the system's
// reason; a URL of another scheme or of another host is refused as a path that is not found.
StartTarget parseStartArgument(const QString &argument, const QString &workingFolder);
// The same against the process's working folder.
StartTarget parseStartArgument(const QString &argument);
