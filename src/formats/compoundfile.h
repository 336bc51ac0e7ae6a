#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QString>

#include <cstdint>
#include <optional>
#include <vector>

// The OLE2 compound file: a FAT file system inside one file, whose streams (the workbook of an
// Excel file among them) are chains of sectors. Every sector number, chain and size is checked
// against the file: a damaged container raises RuntimeError 3343 with the file's path, never a
// read outside the bytes, a loop or an allocation beyond the file's size.
class CompoundFile
{
public:
    static constexpr int MaxTreeDepth = 256;

    static bool looksLike(QByteArrayView data);

    // data must outlive the object and every stream view it returns.
    CompoundFile(QByteArrayView data, const QString &path);

    // A stream's bytes: a view into the file when its sectors follow one another, else a copy.
    struct Stream
    {
        QByteArray owned;
        QByteArrayView view;
        bool copied = false;
        QByteArrayView bytes() const { return copied ? QByteArrayView(owned) : view; }
    };

    // The stream of that name (compared case-insensitively) in the root storage, or nothing.
    std::optional<Stream> stream(const QString &name) const;

private:
    struct Entry
    {
        QString name;
        int type = 0;
        uint32_t left = 0;
        uint32_t right = 0;
        uint32_t child = 0;
        uint32_t start = 0;
        uint64_t size = 0;
    };

    [[noreturn]] void fail() const;
    uint32_t u32(qint64 offset) const;
    qint64 sectorOffset(uint32_t sector) const;
    std::vector<uint32_t> chain(uint32_t first, const std::vector<uint32_t> &table, qint64 wanted) const;
    Stream readFat(uint32_t first, uint64_t size) const;

    QByteArrayView m_data;
    QString m_path;
    int m_sectorShift = 9;
    qint64 m_sectorSize = 512;
    qint64 m_sectorCount = 0;
    uint32_t m_miniCutoff = 4096;
    std::vector<uint32_t> m_fat;
    std::vector<uint32_t> m_miniFat;
    std::vector<Entry> m_entries;
    std::vector<uint32_t> m_rootMembers;
    Stream m_miniStream;
};
