#pragma once

#include <QObject>
#include <QString>
#include <QStringList>

#include <memory>

#include "platform/folderscan.h"
#include "platform/wildcard.h"

// The folder list: the subfolders of its path, hidden ones left out, sorted regardless of case.
// Setting the path reads the folder again and raises the change event.
class DirListBox : public QObject
{
    Q_OBJECT
public:
    explicit DirListBox(QObject *parent = nullptr);

    QString path() const { return m_path; }
    // An absolute folder path; fails like reading the folder does (76, 70, ...). A big folder
    // is read while the event loop turns; when another setPath comes in meanwhile, the newer one
    // wins and this one changes nothing.
    void setPath(const QString &path);
    int listCount() const { return m_contents ? int(m_contents->folders.size()) : 0; }
    // The full path of subfolder index (0-based).
    QString list(int index) const;
    // The read the list was made from: the file list of the same folder takes its files from it.
    std::shared_ptr<const FolderContents> contents() const { return m_contents; }

Q_SIGNALS:
    // The list holds the folder of a new path. It is raised from within setPath; a handler must
    // not throw (a failure of setPath itself comes before it).
    void changed();

private:
    QString m_path;
    std::shared_ptr<const FolderContents> m_contents;
    quint64 m_requests = 0;
};

// The file list: the normal and read-only files of its path that match its pattern, sorted
// regardless of case. Hidden files (a name starting with ".") and system files are left out.
class FileListBox : public QObject
{
    Q_OBJECT
public:
    explicit FileListBox(QObject *parent = nullptr);

    QString path() const { return m_path; }
    // Reads the folder; a read of that folder that was just made (the folder list's) serves instead.
    void setPath(const QString &path, std::shared_ptr<const FolderContents> justRead = {});
    QString pattern() const { return m_pattern; }
    // Takes the pattern and applies it to the files of the last read (a listing reads the folder
    // again anyway: the pattern shows there).
    void setPattern(const QString &pattern);
    int listCount() const { return int(m_files.size()); }
    QString list(int index) const;
    void refresh();

private:
    void take(std::shared_ptr<const FolderContents> contents);

    QString m_path;
    std::shared_ptr<const FolderContents> m_contents;
    quint64 m_requests = 0;
    QString m_pattern = QStringLiteral("*.*");
    Wildcard m_wildcard;
    QStringList m_files;
};
