#include "folderlists.h"

#include "platform/fileops.h"

namespace {
QString joined(const QString &folder, const QString &name)
{
    return folder.endsWith(QLatin1Char('/')) ? folder + name : folder + QLatin1Char('/') + name;
}

QString cleanFolder(const QString &path)
{
    return FileOps::absolutePath(path, QStringLiteral("/"));
}
} // namespace

DirListBox::DirListBox(QObject *parent) : QObject(parent) { }

void DirListBox::setPath(const QString &path)
{
    const QString folder = cleanFolder(path);
    const std::vector<FileOps::FolderEntry> entries = FileOps::readFolder(folder);
    QStringList names;
    names.reserve(qsizetype(entries.size() / 8 + 1));
    for (const FileOps::FolderEntry &entry : entries) {
        if (entry.isFolder && !entry.hidden) {
            names.append(entry.name);
        }
    }
    sortNames(names);
    for (QString &name : names) {
        name = joined(folder, name);
    }
    m_folders = std::move(names);
    m_path = folder;
    if (m_change) {
        m_change();
    }
}

QString DirListBox::list(int index) const
{
    return index >= 0 && index < m_folders.size() ? m_folders.at(index) : QString();
}

FileListBox::FileListBox(QObject *parent) : QObject(parent), m_wildcard(m_pattern) { }

void FileListBox::setPath(const QString &path)
{
    read(cleanFolder(path));
}

void FileListBox::setPattern(const QString &pattern)
{
    m_pattern = pattern;
    m_wildcard = Wildcard(pattern);
    if (!m_path.isEmpty()) {
        read(m_path);
    }
}

void FileListBox::refresh()
{
    if (!m_path.isEmpty()) {
        read(m_path);
    }
}

void FileListBox::read(const QString &folder)
{
    const std::vector<FileOps::FolderEntry> entries = FileOps::readFolder(folder);
    QStringList names;
    names.reserve(qsizetype(entries.size()));
    for (const FileOps::FolderEntry &entry : entries) {
        if (entry.isFile && !entry.hidden && m_wildcard.matches(entry.name)) {
            names.append(entry.name);
        }
    }
    sortNames(names);
    m_files = std::move(names);
    m_path = folder;
}

QString FileListBox::list(int index) const
{
    return index >= 0 && index < m_files.size() ? m_files.at(index) : QString();
}
