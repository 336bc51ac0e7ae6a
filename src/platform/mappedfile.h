#pragma once

#include <QByteArrayView>
#include <QString>

// A regular file mapped read-only into memory, for readers that look at a few places of a
// big file. An empty view when the file is missing, not a regular file, empty or unreadable.
class MappedFile
{
public:
    explicit MappedFile(const QString &path);
    ~MappedFile();
    MappedFile(const MappedFile &) = delete;
    MappedFile &operator=(const MappedFile &) = delete;

    QByteArrayView bytes() const { return QByteArrayView(static_cast<const char *>(m_data), qsizetype(m_size)); }
    bool isOpen() const { return m_data != nullptr; }

private:
    void *m_data = nullptr;
    size_t m_size = 0;
};
