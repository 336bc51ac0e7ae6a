#pragma once

#include <QHash>
#include <QList>
#include <QString>

#include <functional>

// Drives are the mounted volumes. Each keeps its own current folder, as drives did: the volume
// that holds the working folder starts with it, every other one with its root. The current
// drive's current folder is the process's working folder.
class Drives
{
public:
    struct Volume
    {
        QString root; // mount point, "/" for the root file system
        QString label; // volume label or device name, may be empty
        QString fileSystem;
    };

    static Drives &instance();

    // Re-reads the mounted volumes: the root file system first, then the others by mount point.
    QList<Volume> volumes();
    // The volume whose mount point holds path (the longest matching mount point).
    QString driveOf(const QString &path) const;

    QString currentDrive() const;
    // Makes the drive current: the working folder becomes the drive's current folder.
    // Fails with 68 when the volume is not mounted any more.
    void setCurrentDrive(const QString &root);
    // The folder that showing the drive lists: its current folder, or its root when that folder
    // went away. Fails as setCurrentDrive does when the drive cannot be read.
    QString enterableFolderOf(const QString &root) const;
    // The current folder of the drive (its root when it has none yet).
    QString folderOf(const QString &root) const;
    // The current folder of the current drive.
    QString currentFolder() const;
    // Changes the current folder of the drive that holds path (relative paths are taken against
    // the current folder of the current drive); only when that drive is current, the working
    // folder changes too. Fails with 76 when path is not a folder that can be entered.
    void changeFolder(const QString &path);
    // Enters a folder as opening it in the list does: path (relative paths as changeFolder takes
    // them) becomes the current folder of the volume that holds it, that volume becomes the
    // current drive and the working folder moves there, also when the folder is a mount point
    // below the current drive. Returns that volume's mount point. Fails with 76 (or the reason
    // the folder cannot be entered) and then changes nothing.
    QString enterFolder(const QString &path);

    // For tests: a fixed set of volumes instead of the mounted ones, and a check that may fail a
    // drive when it is made current (return false to fail it with 71 "Disk not ready").
    void setVolumesForTesting(const QList<Volume> &volumes);
    void setAvailabilityHookForTesting(std::function<bool(const QString &root)> hook);
    // Forgets every drive's current folder and starts again from the working folder.
    void reset();

private:
    Drives();
    void ensureVolumes() const;
    // Fails with 71 when the drive does not answer, 68 when it is not mounted any more.
    void checkReady(const QString &root) const;

    mutable QList<Volume> m_volumes;
    mutable bool m_volumesRead = false;
    bool m_fixedVolumes = false;
    QHash<QString, QString> m_folders;
    QString m_current;
    std::function<bool(const QString &)> m_availability;
};
