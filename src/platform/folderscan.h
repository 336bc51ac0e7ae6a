#pragma once

#include <QString>
#include <QStringList>

#include <memory>

// What one read of a folder found: the subfolders and the files that are not hidden (links
// count as what they point to), each sorted regardless of case, ties by the exact name.
struct FolderContents
{
    QString path;
    QStringList folders;
    QStringList files;
};

namespace FolderScan {
// Reads the folder on a worker thread. A read that takes longer than a moment keeps the event
// loop turning while it waits, so that the window stays responsive in a huge folder; the caller
// must expect other commands to run meanwhile. Fails like FileOps::readFolder.
std::shared_ptr<const FolderContents> read(const QString &path);

// For tests: every read takes at least this long, as a huge or slow folder does.
void setMinimumReadTimeForTesting(int milliseconds);
} // namespace FolderScan
