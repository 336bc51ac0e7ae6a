#pragma once

#include <QByteArray>
#include <QString>

// Replaces the file at path with data so that the file holds either all of its old bytes or all
// of the new ones, whatever fails and whenever the machine stops: the data goes to a new file in
// the same folder, is synced, and is renamed over the old one; then the folder is synced.
//
// The new file keeps the permission bits (and, where allowed, the owner) of the file it replaces;
// a file that did not exist gets 0666 less the umask. When path is a symbolic link, the file it
// finally points to is replaced and the link stays a link (a dangling link gets its target
// created). Anything else than a regular file at the end of the path is refused, and so is a file
// we may not write to, even though its folder would allow replacing it.
//
// Throws RuntimeError on failure; the temporary file is removed then, and the old file is as it
// was, unless only the final sync of the folder failed: the new bytes are in place by then, but
// the caller still hears of it because they may not survive a crash. Folders that cannot be
// opened for reading or do not support syncing are not synced, and that is not an error.
void writeFileAtomically(const QString &path, const QByteArray &data);

namespace AtomicFileTesting {

enum class Step
{
    None,
    Create, // creating the temporary file
    Write, // the first write into it
    Sync, // fsync of the temporary file
    Close, // closing it (the descriptor is closed all the same)
    Rename, // renaming it over the target
    SyncFolder, // fsync of the folder after the rename
};

// Makes every following writeFileAtomically() fail at step as if that system call had failed with
// EIO. Step::None restores normal operation. For tests only.
void setFailure(Step step);

} // namespace AtomicFileTesting
