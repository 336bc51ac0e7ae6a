#include "folderlists.h"

#include "platform/fileops.h"

namespace {
QString cleanFolder(const QString &path)
{
    return FileOps::absolutePath(path, QStringLiteral("/"));
}
} // namespace

DirListBox::DirListBox(QObject *parent) : QObject(parent) { }

void DirListBox::setPath(const QString &path)
{
    const quint64 request = ++m_requests;
    const QString folder = cleanFolder(path);
    std::shared_ptr<const FolderContents> contents = FolderScan::read(folder);
    if (request != m_requests) {
        return; // a newer path came in while this folder was read
    }
    m_contents = std::move(contents);
    m_path = folder;
    Q_EMIT changed();
}

QString DirListBox::list(int index) const
{
    if (index < 0 || index >= listCount()) {
        return QString();
    }
    const QString &name = m_contents->folders.at(index);
    return m_path.endsWith(QLatin1Char('/')) ? m_path + name : m_path + QLatin1Char('/') + name;
}

FileListBox::FileListBox(QObject *parent) : QObject(parent), m_wildcard(m_pattern) { }

void FileListBox::setPath(const QString &path, std::shared_ptr<const FolderContents> justRead)
{
    const QString folder = cleanFolder(path);
    if (justRead && justRead->path == folder) {
        ++m_requests;
        take(std::move(justRead));
        return;
    }
    const quint64 request = ++m_requests;
    std::shared_ptr<const FolderContents> contents = FolderScan::read(folder);
    if (request == m_requests) {
        take(std::move(contents));
    }
}

void FileListBox::setPattern(const QString &pattern)
{
    m_pattern = pattern;
    m_wildcard = Wildcard(pattern);
    if (m_contents) {
        take(m_contents);
    }
}

void FileListBox::refresh()
{
    if (!m_path.isEmpty()) {
        setPath(m_path);
    }
}

void FileListBox::take(std::shared_ptr<const FolderContents> contents)
{
    if (m_wildcard.matchesEverything()) {
        m_files = contents->files;
    } else {
        QStringList matching;
        for (const QString &name : contents->files) {
            if (m_wildcard.matches(name)) {
                matching.append(name);
            }
        }
        m_files = std::move(matching);
    }
    m_path = contents->path;
    m_contents = std::move(contents);
}

QString FileListBox::list(int index) const
{
    return index >= 0 && index < m_files.size() ? m_files.at(index) : QString();
}
