#include "drives.h"

#include "fileops.h"
#include "formats/runtimeerror.h"

#include "platform/filename.h"

#include <QSet>
#include <QStorageInfo>

#include <algorithm>
#include <sys/stat.h>

namespace {
bool isPseudoVolume(const QStorageInfo &info)
{
    static const QSet<QByteArray> pseudo = {
        "proc",       "sysfs", "devtmpfs", "devpts",    "cgroup",          "cgroup2",     "securityfs",  "debugfs",       "tracefs",
        "pstore",     "bpf",   "mqueue",   "hugetlbfs", "configfs",        "fusectl",     "binfmt_misc", "autofs",        "efivarfs",
        "rpc_pipefs", "nsfs",  "ramfs",    "selinuxfs", "fuse.gvfsd-fuse", "fuse.portal", "squashfs",    "overlay.lower",
    };
    if (pseudo.contains(info.fileSystemType())) {
        return true;
    }
    const QString root = info.rootPath();
    if (root == QLatin1String("/")) {
        return false;
    }
    for (const char *prefix : {"/proc", "/sys", "/dev", "/run", "/snap", "/boot/efi"}) {
        const QString p = QLatin1String(prefix);
        if (root == p || root.startsWith(p + QLatin1Char('/'))) {
            // removable media are mounted below /run/media
            return !root.startsWith(QStringLiteral("/run/media/"));
        }
    }
    return false;
}

// The device of the file system that holds path, or 0 when it cannot be looked at.
dev_t deviceOf(const QString &path)
{
    struct stat st;
    return stat(FileName::encode(path).constData(), &st) == 0 ? st.st_dev : 0;
}

bool holds(const QString &root, const QString &path)
{
    return root == QLatin1String("/") || path == root || path.startsWith(root + QLatin1Char('/'));
}
} // namespace

Drives &Drives::instance()
{
    static Drives drives;
    return drives;
}

Drives::Drives()
{
    reset();
}

void Drives::reset()
{
    m_folders.clear();
    m_volumesRead = false;
    QString working;
    try {
        working = FileOps::workingFolder();
    } catch (const RuntimeError &) {
        working = QStringLiteral("/");
    }
    m_current = driveOf(working);
    m_folders.insert(m_current, working);
}

void Drives::ensureVolumes() const
{
    if (m_volumesRead || m_fixedVolumes) {
        return;
    }
    QList<Volume> found;
    bool haveRoot = false;
    const QList<QStorageInfo> mounted = QStorageInfo::mountedVolumes();
    for (const QStorageInfo &info : mounted) {
        if (!info.isValid() || isPseudoVolume(info)) {
            continue;
        }
        Volume volume;
        volume.root = info.rootPath();
        volume.label = info.name().isEmpty() ? QString::fromLocal8Bit(info.device()) : info.name();
        volume.fileSystem = QString::fromLatin1(info.fileSystemType());
        if (volume.root == QLatin1String("/")) {
            if (haveRoot) {
                continue;
            }
            haveRoot = true;
        } else if (std::any_of(found.cbegin(), found.cend(), [&](const Volume &v) { return v.root == volume.root; })) {
            continue; // the same mount point mounted over
        }
        found.append(volume);
    }
    if (!haveRoot) {
        found.append(Volume{QStringLiteral("/"), QString(), QString()});
    }
    std::sort(found.begin(), found.end(), [](const Volume &a, const Volume &b) {
        if ((a.root == QLatin1String("/")) != (b.root == QLatin1String("/"))) {
            return a.root == QLatin1String("/");
        }
        return a.root < b.root;
    });
    m_volumes = found;
    m_volumesRead = true;
}

QList<Drives::Volume> Drives::volumes()
{
    m_volumesRead = false;
    ensureVolumes();
    return m_volumes;
}

QString Drives::driveOf(const QString &path) const
{
    ensureVolumes();
    QString best = QStringLiteral("/");
    for (const Volume &volume : std::as_const(m_volumes)) {
        if (holds(volume.root, path) && volume.root.size() > best.size()) {
            best = volume.root;
        }
    }
    return best;
}

QString Drives::currentDrive() const
{
    return m_current;
}

QString Drives::folderOf(const QString &root) const
{
    return m_folders.value(root, root);
}

QString Drives::currentFolder() const
{
    return folderOf(m_current);
}

void Drives::checkReady(const QString &root) const
{
    if (m_availability && !m_availability(root)) {
        throw RuntimeError::withDetail(ErrorNumber::DiskNotReady, root);
    }
    ensureVolumes();
    const bool known = std::any_of(m_volumes.cbegin(), m_volumes.cend(), [&](const Volume &v) { return v.root == root; });
    if (!known) {
        m_volumesRead = false;
        ensureVolumes();
        if (std::none_of(m_volumes.cbegin(), m_volumes.cend(), [&](const Volume &v) { return v.root == root; })) {
            throw RuntimeError::withDetail(ErrorNumber::DeviceUnavailable, root);
        }
    }
    // a mount point that cannot be looked at (a vanished network share) fails with its reason
    if (!(FileOps::attributes(root) & FileOps::Directory)) {
        throw RuntimeError::withDetail(ErrorNumber::DiskNotReady, root);
    }
}

QString Drives::enterableFolderOf(const QString &root) const
{
    checkReady(root);
    const QString folder = folderOf(root);
    try {
        if (FileOps::attributes(folder) & FileOps::Directory) {
            return folder;
        }
    } catch (const RuntimeError &) {
    }
    // the drive's folder went away: the drive starts again at its root
    return root;
}

void Drives::setCurrentDrive(const QString &root)
{
    checkReady(root);
    QString folder = folderOf(root);
    try {
        FileOps::setWorkingFolder(folder);
    } catch (const RuntimeError &) {
        // the drive's folder went away: the drive starts again at its root
        folder = root;
        FileOps::setWorkingFolder(folder);
    }
    m_folders.insert(root, folder);
    m_current = root;
}

void Drives::changeFolder(const QString &path)
{
    const QString target = FileOps::absolutePath(path, currentFolder());
    const QString drive = driveOf(target);
    if (drive == m_current) {
        FileOps::setWorkingFolder(target);
    } else {
        int attributes = 0;
        try {
            attributes = FileOps::attributes(target);
        } catch (const RuntimeError &) {
        }
        if (!(attributes & FileOps::Directory)) {
            throw RuntimeError::withDetail(ErrorNumber::PathNotFound, target);
        }
    }
    m_folders.insert(drive, target);
}

QString Drives::enterFolder(const QString &path)
{
    const QString target = FileOps::absolutePath(path, currentFolder());
    QString drive = driveOf(target);
    const dev_t device = deviceOf(target);
    if (device != 0 && device != deviceOf(drive) && !m_fixedVolumes) {
        // mounted since the volumes were read: read them again to name the volume
        m_volumesRead = false;
        drive = driveOf(target);
    }
    FileOps::setWorkingFolder(target);
    m_folders.insert(drive, target);
    m_current = drive;
    return drive;
}

void Drives::setVolumesForTesting(const QList<Volume> &volumes)
{
    m_fixedVolumes = !volumes.isEmpty();
    m_volumes = volumes;
    m_volumesRead = m_fixedVolumes;
}

void Drives::setAvailabilityHookForTesting(std::function<bool(const QString &)> hook)
{
    m_availability = std::move(hook);
}
