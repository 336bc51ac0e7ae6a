/*
 * Finds the icon groups in a PE or NE executable or an .ico file and picks the image that suits a
 * wanted size and colour depth best. IconFile recognises the container and gets the group and its
 * images from PeResources, NeResources or the .ico directory. Images that IconImage::probe()
 * accepts become candidates, choose() ranks them, and icon() decodes and scales the winner. The
 * views passed around point into the caller's bytes, which must stay alive meanwhile. Each public
 * call opens the file afresh, so nothing is kept between calls.
 */
#include "iconresources.h"

#include "icondib.h"

#include <QtEndian>

#include <algorithm>
#include <vector>

namespace IconResources {

namespace {

constexpr quint32 TypeIcon = 3;
constexpr quint32 TypeGroupIcon = 14;
// NE files mark a numeric type or ID with the top bit, so group icons have type 0x800e there.
constexpr quint16 NeTypeIcon = 0x8000 | TypeIcon;
constexpr quint16 NeTypeGroupIcon = 0x8000 | TypeGroupIcon;
constexpr quint16 NeIntegerId = 0x8000;
constexpr quint32 PeSubdirectory = 0x80000000u;
constexpr int MaxSections = 1024;
// Keeps the shifted 16-bit offsets and lengths far inside qint64: 65535 << 24 is below 2^40.
constexpr int MaxNeShift = 24;
constexpr qint64 GroupHeaderSize = 6;
constexpr qint64 GroupEntrySize = 14; // GRPICONDIRENTRY; in an .ico file ICONDIRENTRY has 16

// ---- bounded reads ------------------------------------------------------------------------

bool has(QByteArrayView data, qint64 offset, qint64 length)
{
    // Compares with the space left instead of adding offset and length, so large values can't
    // overflow. The test of offset must come before the subtraction.
    return offset >= 0 && length >= 0 && offset <= data.size() && length <= data.size() - offset;
}

// Unchecked, like u32() below: callers establish the range first, with has() or with a count that
// was cut to the data.
quint16 u16(QByteArrayView data, qint64 offset)
{
    return qFromLittleEndian<quint16>(data.data() + offset);
}

quint32 u32(QByteArrayView data, qint64 offset)
{
    return qFromLittleEndian<quint32>(data.data() + offset);
}

// The bytes from offset on, at most length of them (a size that runs past the end is cut to what
// is there); nothing when offset is outside data.
std::optional<QByteArrayView> clipped(QByteArrayView data, qint64 offset, qint64 length)
{
    // An offset equal to the size or a length of 0 counts as nothing, so a view that is returned
    // has at least one byte.
    if (offset < 0 || offset >= data.size() || length <= 0) {
        return std::nullopt;
    }
    return data.sliced(offset, std::min(length, data.size() - offset));
}

// A sorted table of numeric IDs and where their resources are described (a directory entry
// index or a record offset), for looking up the images of a group.
using IdTable = std::vector<std::pair<quint16, qint64>>;

// The table must have been through sortIds(). lower_bound() stops at the first of several equal
// IDs, which is what gives the first listed one precedence.
std::optional<qint64> findId(const IdTable &table, quint16 id)
{
    const auto it = std::lower_bound(table.begin(), table.end(), id, [](const auto &item, quint16 key) { return item.first < key; });
    if (it == table.end() || it->first != id) {
        return std::nullopt;
    }
    return it->second;
}

void sortIds(IdTable &table)
{
    // stable: of duplicate IDs the first listed wins
    std::stable_sort(table.begin(), table.end(), [](const auto &a, const auto &b) { return a.first < b.first; });
}

// ---- PE -----------------------------------------------------------------------------------

// The resource tree of a PE file. Directory offsets are relative to the root directory, as the
// entries store them; `resources` holds the bytes from the root to the end of its section's data.
class PeResources
{
public:
    // peOffset is where the "PE" signature starts. A file whose resource tree has no group icons
    // still opens, with a groupCount() of 0.
    static std::optional<PeResources> open(QByteArrayView file, qint64 peOffset);

    int groupCount() const { return m_groupCount; }
    std::optional<QByteArrayView> group(int index) const;
    // Not const: the first call builds the ID table.
    std::optional<QByteArrayView> icon(quint16 id);

private:
    struct Directory
    {
        qint64 offset = 0;
        int entries = 0; // named and numeric, as many as lie within the data, at most MaxDirectoryEntries
        int named = 0;
    };

    std::optional<Directory> directory(qint64 offset) const;
    // Entries of 8 bytes follow the directory's 16-byte header, the name or ID first and the value
    // 4 bytes later. Neither accessor checks i, which must be below dir.entries.
    quint32 entryName(const Directory &dir, int i) const { return u32(m_resources, dir.offset + 16 + 8 * qint64(i)); }
    quint32 entryValue(const Directory &dir, int i) const { return u32(m_resources, dir.offset + 20 + 8 * qint64(i)); }
    std::optional<QByteArrayView> leaf(quint32 value, qint64 parent) const;
    std::optional<QByteArrayView> mapRva(quint32 rva) const;

    QByteArrayView m_file;
    QByteArrayView m_resources;
    // File offset of the section headers; mapRva() depends on it and on m_sectionCount.
    qint64 m_sections = 0;
    int m_sectionCount = 0;
    Directory m_groups;
    int m_groupCount = 0;
    std::optional<Directory> m_icons;
    // A flag of its own, since a table without numeric IDs stays empty and would otherwise be
    // rebuilt at every lookup.
    bool m_iconTableBuilt = false;
    IdTable m_iconIds;
};

std::optional<PeResources::Directory> PeResources::directory(qint64 offset) const
{
    if (!has(m_resources, offset, 16)) {
        return std::nullopt;
    }
    Directory dir;
    dir.offset = offset;
    const qint64 named = u16(m_resources, offset + 12);
    const qint64 listed = named + u16(m_resources, offset + 14);
    const qint64 fit = (m_resources.size() - offset - 16) / 8;
    // Cuts the stored counts to what can be read: with 200 bytes from offset on, (200 - 16) / 8 =
    // 23 entries fit. Later loops rely on this instead of checking each entry.
    dir.entries = int(std::min({listed, fit, qint64(MaxDirectoryEntries)}));
    // Named entries come first, so cutting this count as well keeps named <= entries and the
    // numeric range valid, if perhaps empty.
    dir.named = int(std::min<qint64>(named, dir.entries));
    return dir;
}

// Translates a memory address of the loaded program into the file's bytes, from that address to
// the end of its section's data. For a section at 0x1000 with virtual size 0x800, raw size 0xa00
// and file pointer 0x400, the address 0x1200 gives delta 0x200 and at most 0x600 bytes from file
// offset 0x600.
std::optional<QByteArrayView> PeResources::mapRva(quint32 rva) const
{
    for (int i = 0; i < m_sectionCount; ++i) {
        const qint64 header = m_sections + 40 * qint64(i);
        const quint32 virtualSize = u32(m_file, header + 8);
        const quint32 address = u32(m_file, header + 12);
        const quint32 rawSize = u32(m_file, header + 16);
        const quint32 pointer = u32(m_file, header + 20);
        // the section covers virtualSize bytes in memory (rawSize when that is 0), of which the
        // first rawSize come from the file
        const qint64 extent = virtualSize ? virtualSize : rawSize;
        // The difference is taken in 64 bits; address plus extent in 32 bits could wrap around.
        if (rva < address || qint64(rva) - address >= extent) {
            continue;
        }
        const qint64 delta = qint64(rva) - address;
        const qint64 inFile = std::min<qint64>(extent, rawSize);
        if (delta >= inFile) {
            return std::nullopt; // zero-filled memory, not in the file
        }
        // The section header may promise more than the file holds, so the view is also cut at the
        // end of the file.
        return clipped(m_file, qint64(pointer) + delta, inFile - delta);
    }
    return std::nullopt;
}

std::optional<PeResources> PeResources::open(QByteArrayView file, qint64 peOffset)
{
    // Skips the 4-byte signature. The COFF header has 20 bytes, with the section count at 2 and
    // the size of the optional header at 16.
    const qint64 coff = peOffset + 4;
    if (!has(file, coff, 20)) {
        return std::nullopt;
    }
    const int sectionCount = u16(file, coff + 2);
    const qint64 optionalSize = u16(file, coff + 16);
    const qint64 optional = coff + 20;
    if (!has(file, optional, optionalSize) || optionalSize < 2) {
        return std::nullopt;
    }
    // Where the optional header holds its number of data directories; the two formats differ in
    // the width of some fields before it.
    qint64 countAt = 0;
    switch (u16(file, optional)) {
    case 0x10b: // PE32
        countAt = 92;
        break;
    case 0x20b: // PE32+
        countAt = 108;
        break;
    default:
        return std::nullopt;
    }
    // Past the 4-byte count and two directories of 8 bytes to the third, the resources: 92 + 4 +
    // 16 = 112 for PE32, 128 for PE32+.
    const qint64 resourceEntry = countAt + 4 + 2 * 8;
    if (optionalSize < resourceEntry + 8 || u32(file, optional + countAt) < 3) {
        return std::nullopt;
    }
    const quint32 resourceRva = u32(file, optional + resourceEntry);
    if (resourceRva == 0) {
        return std::nullopt;
    }

    PeResources pe;
    pe.m_file = file;
    pe.m_sections = optional + optionalSize;
    // The optional header was found to lie within the file, so the remaining size is not negative,
    // and mapRva() can read each counted header unchecked.
    pe.m_sectionCount = int(std::min<qint64>({sectionCount, MaxSections, (file.size() - pe.m_sections) / 40}));
    // mapRva() needs the three members set above, and directory() needs m_resources, so this order
    // is fixed. The resource directory's own size field is not used.
    const std::optional<QByteArrayView> resources = pe.mapRva(resourceRva);
    if (!resources) {
        return std::nullopt;
    }
    pe.m_resources = *resources;
    const std::optional<Directory> root = pe.directory(0);
    if (!root) {
        return std::nullopt;
    }
    std::optional<Directory> groups;
    // Starts after the named types, because both icon types are numeric.
    for (int i = root->named; i < root->entries; ++i) {
        const quint32 type = pe.entryName(*root, i);
        const quint32 value = pe.entryValue(*root, i);
        const qint64 offset = value & ~PeSubdirectory;
        if (!(value & PeSubdirectory) || offset == 0) {
            continue; // data at the type level, or a loop back to the root
        }
        // The first readable directory of a type is kept; further ones are ignored.
        if (type == TypeGroupIcon && !groups) {
            groups = pe.directory(offset);
        } else if (type == TypeIcon && !pe.m_icons) {
            pe.m_icons = pe.directory(offset);
        }
    }
    if (groups) {
        pe.m_groups = *groups;
        pe.m_groupCount = groups->entries;
    }
    return pe;
}

// The data of the resource whose name-level entry has this value: its first language's data.
std::optional<QByteArrayView> PeResources::leaf(quint32 value, qint64 parent) const
{
    const qint64 offset = value & ~PeSubdirectory;
    // The tree is walked to a fixed depth. A value that isn't a subdirectory, or that points back
    // to the root or to the directory it came from, gives no data.
    if (!(value & PeSubdirectory) || offset == 0 || offset == parent) {
        return std::nullopt;
    }
    const std::optional<Directory> languages = directory(offset);
    if (!languages || languages->entries == 0) {
        return std::nullopt;
    }
    const quint32 entry = entryValue(*languages, 0);
    if (entry & PeSubdirectory) {
        return std::nullopt; // a fourth level
    }
    // The data entry is found by its offset from the root, but the address it holds is a memory
    // address, so it needs mapRva(). The data may thus lie in a different section.
    if (!has(m_resources, entry, 16)) {
        return std::nullopt;
    }
    const std::optional<QByteArrayView> data = mapRva(u32(m_resources, entry));
    if (!data) {
        return std::nullopt;
    }
    // The stored size is cut to the section's data; a size of 0 gives nothing.
    return clipped(*data, 0, u32(m_resources, qint64(entry) + 4));
}

std::optional<QByteArrayView> PeResources::group(int index) const
{
    if (index < 0 || index >= m_groupCount) {
        return std::nullopt;
    }
    // Groups are numbered in directory order, named ones included.
    return leaf(entryValue(m_groups, index), m_groups.offset);
}

std::optional<QByteArrayView> PeResources::icon(quint16 id)
{
    if (!m_icons) {
        return std::nullopt;
    }
    if (!m_iconTableBuilt) {
        m_iconTableBuilt = true;
        for (int i = m_icons->named; i < m_icons->entries; ++i) {
            const quint32 name = entryName(*m_icons, i);
            // Groups refer to their images by 16-bit IDs, so a larger one could never be asked
            // for, and narrowing it might make it match a wrong ID.
            if (name <= 0xffff) {
                m_iconIds.emplace_back(quint16(name), i);
            }
        }
        sortIds(m_iconIds);
    }
    // The table holds the entry's index within the icon directory, not an offset.
    const std::optional<qint64> i = findId(m_iconIds, id);
    if (!i) {
        return std::nullopt;
    }
    return leaf(entryValue(*m_icons, int(*i)), m_icons->offset);
}

// ---- NE -----------------------------------------------------------------------------------

// The resource table of an NE file: a shift count, then TYPEINFO records (type, count, 4 bytes)
// each followed by count NAMEINFO records of 12 bytes (offset and length in units of 1 << shift,
// flags, ID, 4 bytes), ended by a type of 0.
class NeResources
{
public:
    static std::optional<NeResources> open(QByteArrayView file, qint64 neOffset);

    int groupCount() const { return m_groupCount; }
    std::optional<QByteArrayView> group(int index) const;
    std::optional<QByteArrayView> icon(quint16 id);

private:
    std::optional<QByteArrayView> data(qint64 record) const;

    QByteArrayView m_file;
    int m_shift = 0;
    // File offset of the first group record; 0 means not found, which can't be a real position
    // because a table header precedes the records.
    qint64 m_groups = 0;
    int m_groupCount = 0;
    qint64 m_icons = 0;
    int m_iconCount = 0;
    bool m_iconTableBuilt = false;
    IdTable m_iconIds;
};

std::optional<NeResources> NeResources::open(QByteArrayView file, qint64 neOffset)
{
    if (!has(file, neOffset, 0x40)) {
        return std::nullopt;
    }
    // Both offsets count from the NE header. The second is that of the table after the resources,
    // so equal values mean there is nothing between them.
    const quint16 table = u16(file, neOffset + 0x24);
    if (table == u16(file, neOffset + 0x26)) {
        return std::nullopt; // no resource table
    }
    const qint64 start = neOffset + table;
    if (!has(file, start, 2) || u16(file, start) > MaxNeShift) {
        return std::nullopt;
    }
    NeResources ne;
    ne.m_file = file;
    ne.m_shift = u16(file, start);
    qint64 position = start + 2;
    // Stops at the end marker, at the end of the file or after MaxDirectoryEntries types,
    // whichever comes first.
    for (int types = 0; types < MaxDirectoryEntries && has(file, position, 2); ++types) {
        const quint16 type = u16(file, position);
        // The end marker is only two bytes long, so the type is read before the full 8-byte record
        // is required.
        if (type == 0 || !has(file, position, 8)) {
            break;
        }
        const qint64 listed = u16(file, position + 2);
        const qint64 records = position + 8;
        const int count = int(std::min({listed, (file.size() - records) / 12, qint64(MaxDirectoryEntries)}));
        // Only the first record of each type is used. Its count has been cut to whole records
        // within the file, so group() and icon() can read them unchecked.
        if (type == NeTypeGroupIcon && ne.m_groups == 0) {
            ne.m_groups = records;
            ne.m_groupCount = count;
        } else if (type == NeTypeIcon && ne.m_icons == 0) {
            ne.m_icons = records;
            ne.m_iconCount = count;
        }
        // With the count cut, the next type record is either beyond the file or behind a list too
        // long to accept, so the walk ends with what it has.
        if (count < listed) {
            break;
        }
        position = records + 12 * listed;
    }
    return ne;
}

// Unlike the table's offset, these count from the start of the file. With a shift of 4, the words
// 0x120 and 0x2f mean 0x2f0 bytes at 0x1200. Because lengths are whole units, the view may include
// padding after the resource.
std::optional<QByteArrayView> NeResources::data(qint64 record) const
{
    const qint64 offset = qint64(u16(m_file, record)) << m_shift;
    const qint64 length = qint64(u16(m_file, record + 2)) << m_shift;
    return clipped(m_file, offset, length);
}

std::optional<QByteArrayView> NeResources::group(int index) const
{
    if (index < 0 || index >= m_groupCount) {
        return std::nullopt;
    }
    return data(m_groups + 12 * qint64(index));
}

std::optional<QByteArrayView> NeResources::icon(quint16 id)
{
    if (!m_iconTableBuilt) {
        m_iconTableBuilt = true;
        for (int i = 0; i < m_iconCount; ++i) {
            const qint64 record = m_icons + 12 * qint64(i);
            const quint16 name = u16(m_file, record + 6);
            // Without the top bit the word refers to a name, and such icons can't be reached from
            // a group. The bit is removed before storing, 0x8005 becoming 5, and icon() removes it
            // from the wanted ID as well.
            if (name & NeIntegerId) {
                m_iconIds.emplace_back(quint16(name & ~NeIntegerId), record);
            }
        }
        sortIds(m_iconIds);
    }
    const std::optional<qint64> record = findId(m_iconIds, quint16(id & ~NeIntegerId));
    if (!record) {
        return std::nullopt;
    }
    return data(*record);
}

// ---- any file -----------------------------------------------------------------------------

bool isIcoFile(QByteArrayView file)
{
    // Requires a first word of 0, type 1 for icons, and a complete directory of 16-byte entries.
    // Whether the images themselves are readable is left to candidates().
    if (!has(file, 0, GroupHeaderSize) || u16(file, 0) != 0 || u16(file, 2) != 1) {
        return false;
    }
    const int count = u16(file, 4);
    return count >= 1 && count <= MaxGroupEntries && has(file, GroupHeaderSize, 16 * qint64(count));
}

// The file opened as whatever it is.
class IconFile
{
public:
    explicit IconFile(QByteArrayView file);

    int groupCount() const;
    // The images of group index that can be read, with their headers, in group order.
    struct Candidate
    {
        IconImage::Header header;
        int resourceId = 0;
        QByteArrayView data;
    };
    std::vector<Candidate> candidates(int index);

private:
    // At most one of the three members below is set; if none is, the file has no groups.
    QByteArrayView m_file;
    bool m_ico = false;
    std::optional<PeResources> m_pe;
    std::optional<NeResources> m_ne;
};

IconFile::IconFile(QByteArrayView file) : m_file(file)
{
    // The 0x40 bytes cover the field at 0x3c that holds the new header's offset.
    if (has(file, 0, 0x40) && file[0] == 'M' && file[1] == 'Z') {
        const qint64 header = u32(file, 0x3c);
        if (!has(file, header, 4)) {
            return;
        }
        // The length is given because the signature contains zero bytes.
        if (file.sliced(header, 4) == QByteArrayView("PE\0\0", 4)) {
            m_pe = PeResources::open(file, header);
        } else if (file[header] == 'N' && file[header + 1] == 'E') {
            m_ne = NeResources::open(file, header);
        }
        // A file that starts with "MZ" is not tried as an .ico file, even if no resources were
        // found in it.
        return;
    }
    m_ico = isIcoFile(file);
}

int IconFile::groupCount() const
{
    if (m_pe) {
        return m_pe->groupCount();
    }
    if (m_ne) {
        return m_ne->groupCount();
    }
    // An .ico file counts as a single group that holds all its images.
    return m_ico ? 1 : 0;
}

std::vector<IconFile::Candidate> IconFile::candidates(int index)
{
    std::vector<Candidate> result;
    std::optional<QByteArrayView> group;
    qint64 entrySize = GroupEntrySize;
    if (m_pe) {
        group = m_pe->group(index);
    } else if (m_ne) {
        group = m_ne->group(index);
    } else if (m_ico && index == 0) {
        // The .ico file begins with the same 6-byte header as a group resource, so the loop below
        // serves both. Only the entries differ: they end in a 4-byte file offset instead of a
        // 2-byte resource ID.
        group = m_file;
        entrySize = 16;
    }
    if (!group || !has(*group, 0, GroupHeaderSize) || u16(*group, 2) != 1) {
        return result;
    }
    const int count = u16(*group, 4);
    // Covers all entries at once, so the reads at entry + 8 and entry + 12 need no further check.
    if (count < 1 || count > MaxGroupEntries || !has(*group, GroupHeaderSize, entrySize * count)) {
        return result; // a broken group yields no icon
    }
    for (int i = 0; i < count; ++i) {
        const qint64 entry = GroupHeaderSize + entrySize * i;
        std::optional<QByteArrayView> data;
        // In an .ico file the images have no IDs, so their position in the directory stands in.
        int resourceId = i;
        if (m_ico) {
            data = clipped(m_file, u32(*group, entry + 12), u32(*group, entry + 8));
        } else {
            resourceId = u16(*group, entry + 12);
            // A group was found and m_ico is false, so m_ne is set whenever m_pe is not.
            data = m_pe ? m_pe->icon(quint16(resourceId)) : m_ne->icon(quint16(resourceId));
        }
        if (!data) {
            continue;
        }
        // Size and depth come from the image itself; those in the group entry are not consulted.
        // An unreadable image is left out without affecting the others.
        if (const std::optional<IconImage::Header> header = IconImage::probe(*data)) {
            result.push_back(Candidate{*header, resourceId, *data});
        }
    }
    return result;
}

// Also limits how large a picture icon() may be asked to scale to.
bool validSize(QSize size)
{
    return size.width() >= 1 && size.width() <= IconImage::MaxSide && size.height() >= 1 && size.height() <= IconImage::MaxSide;
}

// The rank of an image for the request: lower is better, compared in order.
struct Rank
{
    int sizeClass; // 0 exact, 1 at least as large, 2 smaller in some direction
    int sizeDistance;
    int depthClass; // 0 within colourDepth, 1 deeper
    int depthOrder; // -bitCount within colourDepth (highest first), bitCount above (lowest first)

    // Compares the members in the order of their declaration, so moving one changes which image is
    // chosen.
    auto operator<=>(const Rank &) const = default;
};

// Size goes before depth: for 32x32 at 8 bits, a 32x32 image of 32 bits beats a 48x48 one of 8
// bits. Any image that covers the request beats one that falls short, even 256x256 against 31x31,
// since shrinking keeps more detail than enlarging.
Rank rank(const IconImage::Header &header, QSize size, int colourDepth)
{
    Rank r{};
    const int dw = header.width - size.width();
    const int dh = header.height - size.height();
    if (dw == 0 && dh == 0) {
        r.sizeClass = 0;
    } else if (dw >= 0 && dh >= 0) {
        r.sizeClass = 1;
    } else {
        r.sizeClass = 2;
    }
    r.sizeDistance = std::abs(dw) + std::abs(dh);
    r.depthClass = header.bitCount <= colourDepth ? 0 : 1;
    // For a colour depth of 8, images of 8 and 4 bits get -8 and -4, so 8 wins; if there are only
    // 24 and 32 bits, 24 wins.
    r.depthOrder = r.depthClass == 0 ? -header.bitCount : header.bitCount;
    return r;
}

std::optional<IconFile::Candidate> choose(QByteArrayView file, int index, QSize size, int colourDepth)
{
    if (index < 0 || !validSize(size)) {
        return std::nullopt;
    }
    // May go out of scope before the result is used, as the candidates' views refer to the file's
    // bytes and not to this object.
    IconFile icons(file);
    const std::vector<IconFile::Candidate> candidates = icons.candidates(index);
    std::optional<IconFile::Candidate> best;
    Rank bestRank{};
    for (const IconFile::Candidate &candidate : candidates) {
        const Rank r = rank(candidate.header, size, colourDepth);
        // The strict comparison keeps the earlier image when two rank the same.
        if (!best || r < bestRank) {
            best = candidate;
            bestRank = r;
        }
    }
    return best;
}

} // namespace

// Counts groups as listed, whether or not they contain a readable image.
int countIcons(QByteArrayView file)
{
    return IconFile(file).groupCount();
}

// Makes the same choice as icon() but decodes nothing, so icon() can still return a null image for
// an entry described here.
std::optional<EntryInfo> chooseEntry(QByteArrayView file, int index, QSize size, int colourDepth)
{
    const std::optional<IconFile::Candidate> chosen = choose(file, index, size, colourDepth);
    if (!chosen) {
        return std::nullopt;
    }
    return EntryInfo{chosen->header.width, chosen->header.height, chosen->header.bitCount, chosen->resourceId, chosen->header.png};
}

QImage icon(QByteArrayView file, int index, QSize size, int colourDepth)
{
    const std::optional<IconFile::Candidate> chosen = choose(file, index, size, colourDepth);
    if (!chosen) {
        return QImage();
    }
    QImage image = IconImage::decode(chosen->data);
    // A null image has to leave here, before scaling.
    if (image.isNull() || image.size() == size) {
        return image;
    }
    // Stretches to exactly the wanted size, even if the proportions differ. Smooth scaling may
    // return another pixel format, hence the conversion back to the one decode() gives.
    return image.scaled(size, Qt::IgnoreAspectRatio, Qt::SmoothTransformation).convertToFormat(QImage::Format_ARGB32);
}

} // namespace IconResources
