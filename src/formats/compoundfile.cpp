#include "compoundfile.h"

#include "runtimeerror.h"

#include <cstring>

namespace {

constexpr uint32_t EndOfChain = 0xFFFFFFFE;
constexpr uint32_t NoStream = 0xFFFFFFFF;
constexpr uint32_t MaxRegularSector = 0xFFFFFFFA;
constexpr qint64 HeaderSize = 512;
constexpr qint64 MiniSectorSize = 64;
constexpr qint64 EntrySize = 128;

const char Signature[8] = {char(0xD0), char(0xCF), char(0x11), char(0xE0), char(0xA1), char(0xB1), char(0x1A), char(0xE1)};

} // namespace

bool CompoundFile::looksLike(QByteArrayView data)
{
    return data.size() >= HeaderSize && std::memcmp(data.data(), Signature, sizeof Signature) == 0;
}

void CompoundFile::fail() const
{
    throw RuntimeError::dataEngine(ErrorNumber::UnrecognizedDatabaseFormat, m_path);
}

uint32_t CompoundFile::u32(qint64 offset) const
{
    if (offset < 0 || offset + 4 > m_data.size()) {
        fail();
    }
    const auto *p = reinterpret_cast<const uint8_t *>(m_data.data() + offset);
    return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

qint64 CompoundFile::sectorOffset(uint32_t sector) const
{
    if (sector > MaxRegularSector || qint64(sector) >= m_sectorCount) {
        fail();
    }
    return (qint64(sector) + 1) << m_sectorShift;
}

// The first sectors of a chain, at most wanted of them; a chain that comes back to a sector it
// has passed, or leaves the table, is refused.
std::vector<uint32_t> CompoundFile::chain(uint32_t first, const std::vector<uint32_t> &table, qint64 wanted) const
{
    std::vector<uint32_t> sectors;
    std::vector<bool> seen(table.size(), false);
    uint32_t sector = first;
    while (sector != EndOfChain && qint64(sectors.size()) < wanted) {
        if (sector >= table.size() || seen[sector]) {
            fail();
        }
        seen[sector] = true;
        sectors.push_back(sector);
        sector = table[sector];
    }
    return sectors;
}

CompoundFile::CompoundFile(QByteArrayView data, const QString &path) : m_data(data), m_path(path)
{
    if (!looksLike(data)) {
        fail();
    }
    const auto u16 = [&](qint64 offset) { return uint16_t(uint8_t(data[offset]) | uint8_t(data[offset + 1]) << 8); };
    if (u16(0x1C) != 0xFFFE) {
        fail();
    }
    m_sectorShift = u16(0x1E);
    if ((m_sectorShift != 9 && m_sectorShift != 12) || u16(0x20) != 6) {
        fail();
    }
    m_sectorSize = qint64(1) << m_sectorShift;
    // the header takes the whole of sector -1; a short last sector still counts, its missing
    // bytes are refused when a stream needs them
    if (data.size() <= m_sectorSize) {
        fail();
    }
    m_sectorCount = std::min<qint64>((data.size() - m_sectorSize + m_sectorSize - 1) / m_sectorSize, MaxRegularSector);
    const qint64 perSector = m_sectorSize / 4;

    const uint32_t fatSectors = u32(0x2C);
    const uint32_t firstDirectory = u32(0x30);
    m_miniCutoff = u32(0x38);
    const uint32_t firstMiniFat = u32(0x3C);
    const uint32_t miniFatSectors = u32(0x40);
    uint32_t difat = u32(0x44);
    if (fatSectors == 0 || qint64(fatSectors) > m_sectorCount || m_miniCutoff != 4096) {
        fail();
    }

    // the FAT's own sectors: 109 in the header, the rest in the DIFAT chain
    std::vector<uint32_t> fatList;
    fatList.reserve(fatSectors);
    for (int i = 0; i < 109 && fatList.size() < fatSectors; ++i) {
        fatList.push_back(u32(0x4C + 4 * i));
    }
    std::vector<bool> difatSeen(size_t(m_sectorCount), false);
    while (fatList.size() < fatSectors) {
        if (difat > MaxRegularSector || qint64(difat) >= m_sectorCount || difatSeen[difat]) {
            fail();
        }
        difatSeen[difat] = true;
        const qint64 base = sectorOffset(difat);
        for (qint64 i = 0; i < perSector - 1 && fatList.size() < fatSectors; ++i) {
            fatList.push_back(u32(base + 4 * i));
        }
        difat = u32(base + 4 * (perSector - 1));
    }
    m_fat.reserve(size_t(std::min<qint64>(qint64(fatSectors) * perSector, m_sectorCount)));
    for (const uint32_t sector : fatList) {
        const qint64 base = sectorOffset(sector);
        for (qint64 i = 0; i < perSector && qint64(m_fat.size()) < m_sectorCount; ++i) {
            m_fat.push_back(u32(base + 4 * i));
        }
    }

    // the directory
    const std::vector<uint32_t> directory = chain(firstDirectory, m_fat, m_sectorCount);
    const qint64 perDirectorySector = m_sectorSize / EntrySize;
    m_entries.reserve(directory.size() * size_t(perDirectorySector));
    for (const uint32_t sector : directory) {
        const qint64 base = sectorOffset(sector);
        for (qint64 i = 0; i < perDirectorySector; ++i) {
            const qint64 at = base + i * EntrySize;
            if (at + EntrySize > data.size()) {
                fail();
            }
            Entry entry;
            const int nameBytes = std::min<int>(u16(at + 64), 64);
            const int chars = std::max(0, nameBytes / 2 - 1);
            entry.name = QString(chars, Qt::Uninitialized);
            for (int c = 0; c < chars; ++c) {
                entry.name[c] = QChar(u16(at + 2 * c));
            }
            entry.type = uint8_t(data[at + 66]);
            entry.left = u32(at + 68);
            entry.right = u32(at + 72);
            entry.child = u32(at + 76);
            entry.start = u32(at + 116);
            entry.size = u32(at + 120);
            if (m_sectorShift == 12) {
                entry.size |= uint64_t(u32(at + 124)) << 32;
            }
            m_entries.push_back(entry);
        }
    }
    if (m_entries.empty() || m_entries[0].type != 5) {
        fail();
    }

    // the members of the root storage: the tree under its child, walked by left and right
    std::vector<bool> visited(m_entries.size(), false);
    std::vector<std::pair<uint32_t, int>> pending;
    if (m_entries[0].child != NoStream) {
        pending.emplace_back(m_entries[0].child, 1);
    }
    while (!pending.empty()) {
        const auto [index, depth] = pending.back();
        pending.pop_back();
        if (index >= m_entries.size() || visited[index] || depth > MaxTreeDepth || index == 0) {
            fail();
        }
        visited[index] = true;
        m_rootMembers.push_back(index);
        const Entry &entry = m_entries[index];
        if (entry.left != NoStream) {
            pending.emplace_back(entry.left, depth + 1);
        }
        if (entry.right != NoStream) {
            pending.emplace_back(entry.right, depth + 1);
        }
    }

    // the mini FAT and the mini stream that the root holds
    if (miniFatSectors > 0 && firstMiniFat != EndOfChain) {
        const std::vector<uint32_t> miniFatChain = chain(firstMiniFat, m_fat, m_sectorCount);
        m_miniFat.reserve(miniFatChain.size() * size_t(perSector));
        for (const uint32_t sector : miniFatChain) {
            const qint64 base = sectorOffset(sector);
            for (qint64 i = 0; i < perSector; ++i) {
                m_miniFat.push_back(u32(base + 4 * i));
            }
        }
        const Entry &root = m_entries[0];
        if (root.size > 0) {
            m_miniStream = readFat(root.start, root.size);
        }
    }
}

CompoundFile::Stream CompoundFile::readFat(uint32_t first, uint64_t size) const
{
    if (size > uint64_t(m_data.size())) {
        fail();
    }
    const std::vector<uint32_t> sectors = chain(first, m_fat, (qint64(size) + m_sectorSize - 1) / m_sectorSize);
    if (qint64(sectors.size()) * m_sectorSize < qint64(size)) {
        fail();
    }
    const qint64 needed = (qint64(size) + m_sectorSize - 1) / m_sectorSize;
    bool contiguous = true;
    for (qint64 i = 1; i < needed; ++i) {
        contiguous = contiguous && sectors[size_t(i)] == sectors[size_t(i - 1)] + 1;
    }
    Stream stream;
    if (size == 0) {
        return stream;
    }
    const qint64 start = sectorOffset(sectors[0]);
    if (contiguous) {
        if (start + qint64(size) > m_data.size()) {
            fail();
        }
        stream.view = m_data.sliced(start, qint64(size));
        return stream;
    }
    stream.owned.resize(qint64(size));
    qint64 done = 0;
    for (qint64 i = 0; i < needed; ++i) {
        const qint64 at = sectorOffset(sectors[size_t(i)]);
        const qint64 length = std::min<qint64>(m_sectorSize, qint64(size) - done);
        if (at + length > m_data.size()) {
            fail();
        }
        std::memcpy(stream.owned.data() + done, m_data.data() + at, size_t(length));
        done += length;
    }
    stream.copied = true;
    return stream;
}

std::optional<CompoundFile::Stream> CompoundFile::stream(const QString &name) const
{
    for (const uint32_t index : m_rootMembers) {
        const Entry &entry = m_entries[index];
        if (entry.type != 2 || entry.name.compare(name, Qt::CaseInsensitive) != 0) {
            continue;
        }
        if (entry.size >= m_miniCutoff) {
            return readFat(entry.start, entry.size);
        }
        // a small stream lives in 64-byte sectors of the root's mini stream
        Stream stream;
        if (entry.size == 0) {
            return stream;
        }
        const qint64 needed = (qint64(entry.size) + MiniSectorSize - 1) / MiniSectorSize;
        const std::vector<uint32_t> sectors = chain(entry.start, m_miniFat, needed);
        if (qint64(sectors.size()) < needed) {
            fail();
        }
        stream.owned.resize(qint64(entry.size));
        qint64 done = 0;
        for (qint64 i = 0; i < needed; ++i) {
            const qint64 at = qint64(sectors[size_t(i)]) * MiniSectorSize;
            const qint64 length = std::min<qint64>(MiniSectorSize, qint64(entry.size) - done);
            if (at + length > m_miniStream.bytes().size()) {
                fail();
            }
            std::memcpy(stream.owned.data() + done, m_miniStream.bytes().data() + at, size_t(length));
            done += length;
        }
        stream.copied = true;
        return stream;
    }
    return std::nullopt;
}
