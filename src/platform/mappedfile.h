#pragma once

#include <QByteArrayView>
#include <QString>

#include <functional>

namespace FileOps {
class InputFile;
}

// A regular file mapped read-only into memory, for readers that look at a few places of a big
// file. An empty view when the file is missing, not a regular file, empty or unreadable.
//
// A medium with bad sectors makes a mapped page unreadable, which the system reports as a fault
// when the page is touched; access() turns that fault into an ordinary failure.
class MappedFile
{
public:
    explicit MappedFile(const QString &path);
    // The file already open (the mapping stays when file is closed).
    explicit MappedFile(const FileOps::InputFile &file);
    ~MappedFile();
    MappedFile(const MappedFile &) = delete;
    MappedFile &operator=(const MappedFile &) = delete;

    QByteArrayView bytes() const { return QByteArrayView(static_cast<const char *>(m_data), qsizetype(m_size)); }
    bool isOpen() const { return m_data != nullptr; }

    // Lets the pages of [offset, offset + length) go from this process's memory (whole pages
    // inside the range only): the mapping stays, and a later read brings them back from the file.
    // Walks over a big file call it behind them, so that its pages do not pile up in the process.
    void dropPages(qint64 offset, qint64 length) const;

    // Runs work over the bytes. Returns false when a page of the file could not be read while
    // work touched it: work then ends at once (what it allocated so far is not freed).
    bool access(const std::function<void(QByteArrayView bytes)> &work) const;

private:
    void map(const FileOps::InputFile &file);

    void *m_data = nullptr;
    size_t m_size = 0;
};
