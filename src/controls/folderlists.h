#pragma once

#include <QObject>
#include <QString>
#include <QStringList>

#include <functional>

#include "platform/wildcard.h"

// The folder list: the subfolders of its path, hidden ones left out, sorted regardless of case.
// Setting the path reads the folder again and raises the change event.
class DirListBox : public QObject
{
    Q_OBJECT
public:
    explicit DirListBox(QObject *parent = nullptr);

    QString path() const { return m_path; }
    // An absolute folder path; fails like reading the folder does (76, 70, ...).
    void setPath(const QString &path);
    int listCount() const { return int(m_folders.size()); }
    // The full path of subfolder index (0-based).
    QString list(int index) const;

    void setChangeHandler(std::function<void()> handler) { m_change = std::move(handler); }

private:
    QString m_path;
    QStringList m_folders;
    std::function<void()> m_change;
};

// The file list: the normal and read-only files of its path that match its pattern, sorted
// regardless of case. Hidden files (a name starting with ".") and system files are left out.
class FileListBox : public QObject
{
    Q_OBJECT
public:
    explicit FileListBox(QObject *parent = nullptr);

    QString path() const { return m_path; }
    void setPath(const QString &path);
    QString pattern() const { return m_pattern; }
    // Takes the pattern and reads the folder again when it has a path.
    void setPattern(const QString &pattern);
    int listCount() const { return int(m_files.size()); }
    QString list(int index) const;
    void refresh();

private:
    void read(const QString &path);

    QString m_path;
    QString m_pattern = QStringLiteral("*.*");
    Wildcard m_wildcard;
    QStringList m_files;
};
