/*
 * Builds small .ico, PE and NE files in memory with known icons in them, and computes the pixels
 * and differences that tests compare against. The output grows byte by byte while offsets of its
 * parts are noted for tests that damage one of them. Images are encoded first, because directories
 * hold their sizes; for PE and NE the groups are then numbered and sorted by one routine, and both
 * formats lay out its result. Encoding and expected pixels share one palette, one nearest-colour
 * search and one transparency threshold, so a change to any of these moves both sides together.
 */
#include "iconfixtures.h"

#include <QBuffer>
#include <QtEndian>

#include <algorithm>
#include <climits>
#include <cstdlib>

namespace IconFixtures {

namespace {

// Appends little-endian values.
class Writer
{
public:
    QByteArray data;

    qsizetype size() const { return data.size(); }
    void u8(int value) { data.append(char(value & 0xff)); }
    void u16(quint32 value)
    {
        u8(int(value));
        u8(int(value >> 8));
    }
    void u32(quint32 value)
    {
        u16(value & 0xffff);
        u16(value >> 16);
    }
    void u64(quint64 value)
    {
        u32(quint32(value));
        u32(quint32(value >> 32));
    }
    void raw(QByteArrayView bytes) { data.append(bytes.data(), bytes.size()); }
    void zeros(qsizetype count) { data.append(count, '\0'); }
    // Adds nothing when the data already reaches past offset. A part that has grown too long is
    // therefore not cut; it pushes what follows away from its planned place.
    void padTo(qsizetype offset) { zeros(std::max<qsizetype>(0, offset - size())); }
    void align(qsizetype alignment) { padTo((size() + alignment - 1) / alignment * alignment); }
};

qsizetype alignUp(qsizetype value, qsizetype alignment)
{
    return (value + alignment - 1) / alignment * alignment;
}

// ---- palettes and quantisation ------------------------------------------------------------

// The stored palettes are in deliberately unusual orders (white first, the VGA colours reversed),
// so that a reader that takes an index for a colour shows it.
std::vector<QRgb> paletteFor(int bitCount)
{
    std::vector<QRgb> palette;
    if (bitCount == 1) {
        palette = {qRgb(255, 255, 255), qRgb(0, 0, 0)};
    } else if (bitCount == 4) {
        palette = {qRgb(0, 0, 0),
                   qRgb(128, 0, 0),
                   qRgb(0, 128, 0),
                   qRgb(128, 128, 0),
                   qRgb(0, 0, 128),
                   qRgb(128, 0, 128),
                   qRgb(0, 128, 128),
                   qRgb(192, 192, 192),
                   qRgb(128, 128, 128),
                   qRgb(255, 0, 0),
                   qRgb(0, 255, 0),
                   qRgb(255, 255, 0),
                   qRgb(0, 0, 255),
                   qRgb(255, 0, 255),
                   qRgb(0, 255, 255),
                   qRgb(255, 255, 255)};
        std::reverse(palette.begin(), palette.end());
    } else if (bitCount == 8) {
        // a 6x6x6 cube and 24 greys: 240 entries, so biClrUsed is below 256
        for (int b = 0; b < 6; ++b) {
            for (int g = 0; g < 6; ++g) {
                for (int r = 0; r < 6; ++r) {
                    palette.push_back(qRgb(r * 51, g * 51, b * 51));
                }
            }
        }
        for (int i = 0; i < 24; ++i) {
            palette.push_back(qRgb(8 + i * 10, 8 + i * 10, 8 + i * 10));
        }
    }
    return palette;
}

// Picks the smallest squared RGB distance and ignores alpha. The strict comparison lets the lowest
// index win a tie, so dibData and expected, which both call this, agree on it. The largest
// distance is 3 * 255 * 255 = 195075, well inside an int. An empty palette gives 0, which is no
// valid index there.
int nearestIndex(const std::vector<QRgb> &palette, QRgb colour)
{
    int best = 0;
    int bestDistance = INT_MAX;
    for (int i = 0; i < int(palette.size()); ++i) {
        const int dr = qRed(palette[i]) - qRed(colour);
        const int dg = qGreen(palette[i]) - qGreen(colour);
        const int db = qBlue(palette[i]) - qBlue(colour);
        const int distance = dr * dr + dg * dg + db * db;
        if (distance < bestDistance) {
            bestDistance = distance;
            best = i;
        }
    }
    return best;
}

// Scales a channel of the given width to 0..255, rounding to nearest through the added max / 2.
// For 5 bits, 31 gives 7920 / 31 = 255 and 16 gives 4095 / 31 = 132. Widening by repeating the
// high bits can differ by one: 3 gives 25 here but 24 that way.
int expand(int value, int bits)
{
    const int max = (1 << bits) - 1;
    return (value * 255 + max / 2) / max;
}

// The one threshold for both bitmaps of a DIB and for expected: alpha 127 is hidden, 128 is shown.
bool transparentInMask(QRgb pixel)
{
    return qAlpha(pixel) < 128;
}

// ---- images -------------------------------------------------------------------------------

QByteArray dibData(const Entry &entry)
{
    const QImage image = entry.image.convertToFormat(QImage::Format_ARGB32);
    const int width = image.width();
    const int height = image.height();
    const int bits = entry.bitCount;
    const std::vector<QRgb> palette = paletteFor(bits);
    const bool bitfields = entry.bitfields && (bits == 16 || bits == 32);
    // Rows of both bitmaps are padded to whole 32-bit words. A width of 17 at 4 bits is 68 bits,
    // so (68 + 31) / 32 = 3 words or 12 bytes; its mask row needs 17 bits, one word or 4 bytes.
    const int xorStride = (width * bits + 31) / 32 * 4;
    const int andStride = (width + 31) / 32 * 4;

    Writer w;
    w.u32(40);
    w.u32(quint32(width));
    w.u32(quint32(height * 2));
    w.u16(1);
    w.u16(quint32(bits));
    w.u32(bitfields ? 3 : 0);
    w.u32(quint32((xorStride + andStride) * height));
    w.u32(0);
    w.u32(0);
    // The number of palette entries really stored, 240 at 8 bits. A reader that assumed 256 would
    // look for the pixels 64 bytes too late.
    w.u32(quint32(palette.size()));
    w.u32(0);
    if (bitfields && bits == 16) {
        w.u32(0xf800);
        w.u32(0x07e0);
        w.u32(0x001f);
    } else if (bitfields) {
        // red in the low byte, blue in the third: the other way round from BI_RGB
        w.u32(0x000000ff);
        w.u32(0x0000ff00);
        w.u32(0x00ff0000);
    }
    for (const QRgb colour : palette) {
        w.u8(qBlue(colour));
        w.u8(qGreen(colour));
        w.u8(qRed(colour));
        w.u8(0);
    }
    // Hidden pixels are stored as black because an icon is classically drawn by ANDing the mask
    // and then XORing the colours onto the screen, where black leaves the background unchanged.
    // Its index depends on the depth: 1 at 1 bit, 15 at 4 bits, 0 at 8 bits.
    const int black = palette.empty() ? 0 : nearestIndex(palette, qRgb(0, 0, 0));

    // DIB rows run bottom-up, so row 0 in the file is the last line of the image. The mask loop
    // below must flip in the same way, or the transparency would be upside down against the
    // colours.
    for (int row = 0; row < height; ++row) {
        const int y = height - 1 - row;
        const auto *pixels = reinterpret_cast<const QRgb *>(image.constScanLine(y));
        QByteArray line(xorStride, '\0');
        auto *out = reinterpret_cast<uchar *>(line.data());
        for (int x = 0; x < width; ++x) {
            const QRgb p = pixels[x];
            const bool hidden = bits < 32 && transparentInMask(p);
            if (bits <= 8) {
                const int index = hidden ? black : nearestIndex(palette, p);
                const int perByte = 8 / bits;
                // The leftmost pixel takes the highest bits of its byte. At 4 bits x = 2 shifts by
                // 4 and x = 3 by 0, both in byte 1; at 1 bit x = 0 shifts by 7. The OR relies on
                // the row starting as zeros.
                const int shift = 8 - bits - (x % perByte) * bits;
                out[x / perByte] |= uchar(index << shift);
            } else if (bits == 16) {
                const int r = hidden ? 0 : qRed(p) >> 3;
                const int b = hidden ? 0 : qBlue(p) >> 3;
                const quint16 value
                    = bitfields ? quint16(r << 11 | (hidden ? 0 : qGreen(p) >> 2) << 5 | b) : quint16(r << 10 | (hidden ? 0 : qGreen(p) >> 3) << 5 | b);
                out[x * 2] = uchar(value & 0xff);
                out[x * 2 + 1] = uchar(value >> 8);
            } else if (bits == 24) {
                out[x * 3] = uchar(hidden ? 0 : qBlue(p));
                out[x * 3 + 1] = uchar(hidden ? 0 : qGreen(p));
                out[x * 3 + 2] = uchar(hidden ? 0 : qRed(p));
            } else {
                const bool swapped = bitfields;
                out[x * 4] = uchar(swapped ? qRed(p) : qBlue(p));
                out[x * 4 + 1] = uchar(qGreen(p));
                out[x * 4 + 2] = uchar(swapped ? qBlue(p) : qRed(p));
                // With bitfields the alpha still goes into the fourth byte although none of the
                // three masks covers it. A reader that takes it for alpha can then differ from
                // expected, which goes by the AND mask.
                out[x * 4 + 3] = uchar(entry.zeroAlpha ? 0 : qAlpha(p));
            }
        }
        w.raw(line);
    }
    for (int row = 0; row < height; ++row) {
        const int y = height - 1 - row;
        const auto *pixels = reinterpret_cast<const QRgb *>(image.constScanLine(y));
        QByteArray line(andStride, '\0');
        for (int x = 0; x < width; ++x) {
            // A set bit means transparent, with the leftmost pixel in the highest bit: x = 10 sets
            // 0x20 in byte 1. The mask is written at 32 bits too.
            if (transparentInMask(pixels[x])) {
                line[x / 8] = char(uchar(line[x / 8]) | (0x80 >> (x % 8)));
            }
        }
        w.raw(line);
    }
    return w.data;
}

QByteArray imageData(const Entry &entry)
{
    return entry.png ? pngData(entry.image) : dibData(entry);
}

int storedBitCount(const Entry &entry)
{
    return entry.png ? 32 : entry.bitCount;
}

// The 14 bytes of a GRPICONDIRENTRY before its ID (and the ICONDIRENTRY before its offset).
void directoryEntry(Writer &w, const Entry &entry, qsizetype bytes)
{
    // The fields here take 12 bytes. collect adds a two-byte icon ID after them and icoFile a
    // four-byte file offset, so an entry is 14 bytes in a resource group and 16 in an .ico file.
    const int bits = storedBitCount(entry);
    // One byte cannot hold 256, so the format writes 0 for it; larger sizes end up as 0 as well.
    w.u8(entry.image.width() >= 256 ? 0 : entry.image.width());
    w.u8(entry.image.height() >= 256 ? 0 : entry.image.height());
    w.u8(bits < 8 ? 1 << bits : 0);
    w.u8(0);
    w.u16(1);
    w.u16(quint32(bits));
    w.u32(quint32(bytes));
}

// The images of all groups, numbered 1.. in order, and each group's GRPICONDIR.
struct Resources
{
    std::vector<QByteArray> images;
    std::vector<QByteArray> groups;
    // the groups in listing order: index into groups, with name (empty: numeric ID = index + 1)
    std::vector<std::pair<int, QString>> listing;
};

// Flattens the groups into one run of images and builds a directory per group that refers to them
// by ID. groups keeps the caller's order, because an unnamed group's ID comes from its place
// there, while listing holds the order in which the resource tables show them.
Resources collect(const std::vector<Group> &groups, const QStringList &names)
{
    Resources result;
    for (const Group &group : groups) {
        Writer w;
        w.u16(0);
        w.u16(1);
        w.u16(quint32(group.size()));
        for (const Entry &entry : group) {
            result.images.push_back(imageData(entry));
            directoryEntry(w, entry, result.images.back().size());
            // The ID is the image count after the push, hence 1-based and continuous across
            // groups: after a first group of two entries, the next group starts with ID 3.
            w.u16(quint32(result.images.size()));
        }
        result.groups.push_back(w.data);
    }
    std::vector<std::pair<int, QString>> named;
    std::vector<std::pair<int, QString>> numbered;
    for (int i = 0; i < int(groups.size()); ++i) {
        const QString name = i < names.size() ? names.at(i).toUpper() : QString();
        (name.isEmpty() ? numbered : named).emplace_back(i, name);
    }
    // The PE format wants named entries first and in ascending order, which allows lookup by
    // binary search. The numeric ones need no sorting, since the loop above adds them by rising
    // index. Equal names keep the caller's order.
    std::stable_sort(named.begin(), named.end(), [](const auto &a, const auto &b) { return a.second < b.second; });
    result.listing = named;
    result.listing.insert(result.listing.end(), numbered.begin(), numbered.end());
    return result;
}

// ---- PE -------------------------------------------------------------------------------------

// The bytes of a .rsrc section at rva; offsets in layout are relative to the section's start.
QByteArray resourceSection(const Resources &res, quint32 rva, Layout &layout)
{
    const int iconCount = int(res.images.size());
    const int groupCount = int(res.groups.size());
    const int types = (iconCount ? 1 : 0) + (groupCount ? 1 : 0);
    const int leaves = iconCount + groupCount;

    // The offsets are worked out before a byte is written, as the upper levels point to the lower
    // ones. A directory is 16 bytes plus 8 per entry, so a language directory with its one entry
    // is 24; a data entry is 16. Two icons and one group give iconDir 32, groupDir 64, languages
    // 88, dataEntries 160 and strings 208. The writing below must keep to this order and these
    // sizes.
    const qsizetype iconDir = 16 + 8 * types;
    const qsizetype groupDir = iconDir + (iconCount ? 16 + 8 * iconCount : 0);
    const qsizetype languages = groupDir + (groupCount ? 16 + 8 * groupCount : 0);
    const qsizetype dataEntries = languages + 24 * leaves;
    const qsizetype strings = dataEntries + 16 * leaves;

    // the leaves in order: icons by ID, then groups in listing order
    std::vector<QByteArray> leafData = res.images;
    for (const auto &[group, name] : res.listing) {
        Q_UNUSED(name)
        leafData.push_back(res.groups[size_t(group)]);
    }

    Writer names;
    std::vector<qsizetype> nameOffsets;
    for (const auto &[group, name] : res.listing) {
        Q_UNUSED(group)
        nameOffsets.push_back(name.isEmpty() ? -1 : strings + names.size());
        if (!name.isEmpty()) {
            names.u16(quint32(name.size()));
            for (const QChar c : name) {
                names.u16(c.unicode());
            }
        }
    }
    const qsizetype blobs = alignUp(strings + names.size(), 8);
    std::vector<qsizetype> blobOffsets;
    qsizetype end = blobs;
    for (const QByteArray &data : leafData) {
        blobOffsets.push_back(end);
        end = alignUp(end + data.size(), 8);
    }

    const auto directory = [](Writer &w, int named, int numbered) {
        w.u32(0);
        w.u32(0);
        w.u16(4);
        w.u16(0);
        w.u16(quint32(named));
        w.u16(quint32(numbered));
    };
    Writer w;
    directory(w, 0, types);
    if (iconCount) {
        w.u32(3);
        w.u32(0x80000000u | quint32(iconDir));
    }
    if (groupCount) {
        w.u32(14);
        w.u32(0x80000000u | quint32(groupDir));
    }
    if (iconCount) {
        directory(w, 0, iconCount);
        for (int i = 0; i < iconCount; ++i) {
            w.u32(quint32(i + 1));
            w.u32(0x80000000u | quint32(languages + 24 * i));
        }
    }
    if (groupCount) {
        layout.groupDirectory = w.size();
        const int named = int(std::count_if(res.listing.begin(), res.listing.end(), [](const auto &item) { return !item.second.isEmpty(); }));
        directory(w, named, groupCount - named);
        for (int i = 0; i < groupCount; ++i) {
            layout.groupEntries.push_back(w.size());
            const auto &[group, name] = res.listing[size_t(i)];
            // In the first word the high bit marks an offset to a name string; without it the word
            // is the numeric ID. The ID comes from group, the place in the caller's list, and not
            // from i: if the first of two groups is named, the other still has ID 2.
            w.u32(name.isEmpty() ? quint32(group + 1) : 0x80000000u | quint32(nameOffsets[size_t(i)]));
            w.u32(0x80000000u | quint32(languages + 24 * (iconCount + i)));
        }
    }
    if (iconCount) {
        layout.iconDirectory = iconDir;
    }
    for (int i = 0; i < leaves; ++i) {
        if (i >= iconCount) {
            layout.groupLanguages.push_back(w.size());
        }
        directory(w, 0, 1);
        w.u32(1033);
        w.u32(quint32(dataEntries + 16 * i));
    }
    for (int i = 0; i < leaves; ++i) {
        // A data entry holds an address in the loaded image, unlike the section-relative offsets
        // in the directories above, which is why the caller must fix rva before building the
        // section.
        w.u32(rva + quint32(blobOffsets[size_t(i)]));
        w.u32(quint32(leafData[size_t(i)].size()));
        w.u32(0);
        w.u32(0);
    }
    w.raw(names.data);
    for (int i = 0; i < leaves; ++i) {
        w.padTo(blobOffsets[size_t(i)]);
        w.raw(leafData[size_t(i)]);
        (i < iconCount ? layout.iconData : layout.groupData).push_back(blobOffsets[size_t(i)]);
    }
    w.align(8);
    return w.data;
}

// Fills with a linear congruential sequence seeded from the length alone, so the same size gives
// the same bytes on each run. The top byte of the state is taken because the low bits of such a
// generator repeat after short periods.
QByteArray filler(qsizetype bytes)
{
    QByteArray code(bytes, '\0');
    quint32 state = quint32(bytes) * 2654435761u + 1;
    for (char &c : code) {
        state = state * 1103515245u + 12345u;
        c = char(state >> 24);
    }
    return code;
}

// Writes the headers, the optional .text and then .rsrc, for PE32 or PE32+. File positions are
// multiples of 0x200 and section addresses multiples of 0x1000, so they drift apart: 5000 code
// bytes take 5120 in the file, which puts .rsrc at file offset 0x1800 but at address 0x3000.
QByteArray peFile(const std::vector<Group> &groups, const Options &options, bool plus)
{
    constexpr quint32 fileAlignment = 0x200;
    constexpr quint32 sectionAlignment = 0x1000;
    constexpr quint32 headersSize = 0x400;
    constexpr qsizetype peOffset = 0x80;

    Layout layout;
    const Resources res = collect(groups, options.names);
    const bool hasCode = options.codeBytes > 0;
    const quint32 codeRaw = quint32(alignUp(options.codeBytes, fileAlignment));
    const quint32 codeRva = sectionAlignment;
    const quint32 rsrcRva = hasCode ? quint32(alignUp(codeRva + options.codeBytes, sectionAlignment)) : sectionAlignment;
    const QByteArray rsrc = resourceSection(res, rsrcRva, layout);
    const quint32 rsrcRaw = quint32(alignUp(rsrc.size(), fileAlignment));
    const quint32 imageSize = quint32(alignUp(rsrcRva + rsrc.size(), sectionAlignment));
    const quint32 rsrcPointer = headersSize + (hasCode ? codeRaw : 0);
    const int sections = hasCode ? 2 : 1;

    Writer w;
    w.raw("MZ");
    w.padTo(0x3c);
    w.u32(peOffset);
    w.raw("This program cannot be run in DOS mode.\r\n$");
    w.padTo(peOffset);
    layout.header = w.size();
    w.raw(QByteArrayView("PE\0\0", 4));
    w.u16(plus ? 0x8664 : 0x014c);
    w.u16(quint32(sections));
    w.u32(0x2f6e1a00); // time stamp
    w.u32(0);
    w.u32(0);
    w.u16(plus ? 240 : 224);
    w.u16(plus ? 0x0022 : 0x0102);

    const qsizetype optional = w.size();
    w.u16(plus ? 0x20b : 0x10b);
    w.u8(6);
    w.u8(0);
    w.u32(hasCode ? codeRaw : 0); // SizeOfCode
    w.u32(rsrcRaw); // SizeOfInitializedData
    w.u32(0);
    w.u32(hasCode ? codeRva : 0); // AddressOfEntryPoint
    w.u32(hasCode ? codeRva : 0); // BaseOfCode
    // PE32+ drops BaseOfData and widens the image base to eight bytes, so both variants are
    // equally long after this step. The four stack and heap sizes further down are eight bytes
    // instead of four, and those 16 bytes make 240 out of 224.
    if (plus) {
        w.u64(0x140000000ull);
    } else {
        w.u32(rsrcRva); // BaseOfData
        w.u32(0x400000);
    }
    w.u32(sectionAlignment);
    w.u32(fileAlignment);
    w.u16(4); // operating system version
    w.u16(0);
    w.u16(0); // image version
    w.u16(0);
    w.u16(4); // subsystem version
    w.u16(0);
    w.u32(0);
    w.u32(imageSize);
    w.u32(headersSize);
    w.u32(0); // checksum
    w.u16(2); // Windows GUI
    w.u16(0);
    for (int i = 0; i < 4; ++i) {
        plus ? w.u64(0x100000) : w.u32(0x100000);
    }
    w.u32(0); // LoaderFlags
    w.u32(16);
    for (int i = 0; i < 16; ++i) {
        w.u32(i == 2 ? rsrcRva : 0);
        w.u32(i == 2 ? quint32(rsrc.size()) : 0);
    }
    Q_ASSERT(w.size() - optional == (plus ? 240 : 224));

    const auto section = [&w](const char *name, quint32 virtualSize, quint32 rva, quint32 rawSize, quint32 pointer, quint32 characteristics) {
        QByteArray padded(name);
        padded.resize(8, '\0');
        w.raw(padded);
        w.u32(virtualSize);
        w.u32(rva);
        w.u32(rawSize);
        w.u32(pointer);
        w.u32(0);
        w.u32(0);
        w.u16(0);
        w.u16(0);
        w.u32(characteristics);
    };
    if (hasCode) {
        section(".text", quint32(options.codeBytes), codeRva, codeRaw, headersSize, 0x60000020);
    }
    layout.resourceSectionHeader = w.size();
    section(".rsrc", quint32(rsrc.size()), rsrcRva, rsrcRaw, rsrcPointer, 0x40000040);
    w.padTo(headersSize);
    if (hasCode) {
        w.raw(filler(options.codeBytes));
        w.padTo(rsrcPointer);
    }
    w.raw(rsrc);
    w.padTo(rsrcPointer + rsrcRaw);

    // resourceSection recorded offsets from the start of the section; adding its file position
    // makes them file offsets. Directories that are absent must keep their -1, hence the checks
    // below.
    const auto shift = [rsrcPointer](std::vector<qsizetype> &offsets) {
        for (qsizetype &offset : offsets) {
            offset += rsrcPointer;
        }
    };
    layout.resources = rsrcPointer;
    if (layout.groupDirectory >= 0) {
        layout.groupDirectory += rsrcPointer;
    }
    if (layout.iconDirectory >= 0) {
        layout.iconDirectory += rsrcPointer;
    }
    shift(layout.groupEntries);
    shift(layout.groupLanguages);
    shift(layout.groupData);
    shift(layout.iconData);
    if (options.layout) {
        *options.layout = layout;
    }
    return w.data;
}

} // namespace

// ---- public -------------------------------------------------------------------------------

QByteArray pngData(const QImage &image)
{
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.convertToFormat(QImage::Format_ARGB32).save(&buffer, "PNG");
    return bytes;
}

QByteArray icoFile(const Group &entries, Layout *layout)
{
    Layout parts;
    std::vector<QByteArray> images;
    for (const Entry &entry : entries) {
        images.push_back(imageData(entry));
    }
    Writer w;
    w.u16(0);
    w.u16(1);
    w.u16(quint32(entries.size()));
    // Image data starts after the 6-byte header and 16 bytes per entry, at 38 for two entries. The
    // images follow without gaps.
    qsizetype offset = 6 + 16 * qsizetype(entries.size());
    for (size_t i = 0; i < entries.size(); ++i) {
        directoryEntry(w, entries[i], images[i].size());
        w.u32(quint32(offset));
        parts.iconData.push_back(offset);
        offset += images[i].size();
    }
    for (const QByteArray &image : images) {
        w.raw(image);
    }
    parts.groupData = {0};
    if (layout) {
        *layout = parts;
    }
    return w.data;
}

QByteArray pe32File(const std::vector<Group> &groups, const Options &options)
{
    return peFile(groups, options, false);
}

QByteArray pe64File(const std::vector<Group> &groups, const Options &options)
{
    return peFile(groups, options, true);
}

QByteArray neFile(const std::vector<Group> &groups, const Options &options)
{
    // Resource offsets and lengths count units of 1 << shift = 16 bytes in 16-bit fields, so
    // resources must start below 1 MiB, which bounds codeBytes.
    constexpr int shift = 4;
    constexpr qsizetype neOffset = 0x40;
    Layout layout;
    const Resources res = collect(groups, options.names);
    const int iconCount = int(res.images.size());
    const int groupCount = int(res.groups.size());

    Writer w;
    w.raw("MZ");
    w.padTo(0x3c);
    w.u32(neOffset);
    layout.header = neOffset;
    // Leaves 64 zero bytes for the NE header, which is filled in at the end once the table offsets
    // are known.
    w.padTo(neOffset + 0x40);

    // resource table
    const qsizetype table = w.size();
    layout.resources = table;
    w.u16(shift);
    std::vector<qsizetype> iconRecords;
    std::vector<qsizetype> groupRecords;
    if (iconCount) {
        layout.iconDirectory = w.size();
        w.u16(0x8003);
        w.u16(quint32(iconCount));
        w.u32(0);
        for (int i = 0; i < iconCount; ++i) {
            iconRecords.push_back(w.size());
            w.zeros(4);
            w.u16(0x1030);
            w.u16(0x8000u | quint32(i + 1));
            w.zeros(4);
        }
    }
    if (groupCount) {
        layout.groupDirectory = w.size();
        w.u16(0x800e);
        w.u16(quint32(groupCount));
        w.u32(0);
        for (int i = 0; i < groupCount; ++i) {
            groupRecords.push_back(w.size());
            w.zeros(12);
        }
    }
    w.u16(0);
    for (int i = 0; i < groupCount; ++i) {
        const auto &[group, name] = res.listing[size_t(i)];
        const qsizetype record = groupRecords[size_t(i)];
        put16(w.data, record + 4, 0x1030);
        if (name.isEmpty()) {
            put16(w.data, record + 6, 0x8000u | quint16(group + 1));
        } else {
            // A name is given by its offset from the start of the resource table, with the high
            // bit clear; with the high bit set the word is a numeric ID.
            put16(w.data, record + 6, quint16(w.size() - table));
            const QByteArray latin = name.toLatin1();
            w.u8(int(latin.size()));
            w.raw(latin);
        }
    }
    w.u8(0);

    // resident names, module references, imported names, entry table, non-resident names
    const qsizetype residentNames = w.size();
    w.u8(7);
    w.raw("FIXTURE");
    w.u16(0);
    w.u8(0);
    const qsizetype moduleReferences = w.size();
    const qsizetype importedNames = w.size();
    w.u8(0);
    const qsizetype entryTable = w.size();
    w.u16(0);
    const qsizetype nonResidentNames = w.size();
    w.u8(11);
    w.raw("Icon sample");
    w.u16(0);
    w.u8(0);
    const qsizetype nonResidentSize = w.size() - nonResidentNames;

    w.raw(filler(options.codeBytes));

    // Aligns, writes the resource and patches its record with position and length in 16-byte
    // units. The length is rounded up: 100 bytes are recorded as 7 units or 112 bytes, so a reader
    // also gets padding after the data.
    const auto place = [&w](const QByteArray &data, qsizetype record) {
        w.align(1 << shift);
        const qsizetype offset = w.size();
        put16(w.data, record, quint16(offset >> shift));
        put16(w.data, record + 2, quint16((data.size() + (1 << shift) - 1) >> shift));
        w.raw(data);
        return offset;
    };
    for (int i = 0; i < iconCount; ++i) {
        layout.iconData.push_back(place(res.images[size_t(i)], iconRecords[size_t(i)]));
    }
    for (int i = 0; i < groupCount; ++i) {
        layout.groupData.push_back(place(res.groups[size_t(res.listing[size_t(i)].first)], groupRecords[size_t(i)]));
    }
    // Pads the last resource too, whose rounded length would otherwise reach past the end of the
    // file.
    w.align(1 << shift);
    layout.groupEntries = groupRecords;

    // the NE header
    QByteArray &d = w.data;
    d[neOffset] = 'N';
    d[neOffset + 1] = 'E';
    d[neOffset + 2] = 5; // linker version
    d[neOffset + 3] = 10;
    put16(d, neOffset + 0x04, quint16(entryTable - neOffset));
    put16(d, neOffset + 0x06, 2);
    put16(d, neOffset + 0x0c, 0x0302); // multiple data, Windows API
    put16(d, neOffset + 0x10, 0x1000); // heap
    put16(d, neOffset + 0x12, 0x2000); // stack
    put16(d, neOffset + 0x20, quint16(nonResidentSize));
    put16(d, neOffset + 0x22, quint16(table - neOffset)); // no segments
    put16(d, neOffset + 0x24, quint16(table - neOffset));
    put16(d, neOffset + 0x26, quint16(residentNames - neOffset));
    put16(d, neOffset + 0x28, quint16(moduleReferences - neOffset));
    put16(d, neOffset + 0x2a, quint16(importedNames - neOffset));
    // This one is an offset from the start of the file; the table offsets above count from the NE
    // header.
    put32(d, neOffset + 0x2c, quint32(nonResidentNames));
    put16(d, neOffset + 0x32, shift);
    d[neOffset + 0x36] = 2; // Windows
    put16(d, neOffset + 0x3e, 0x030a); // expects Windows 3.10

    if (options.layout) {
        *options.layout = layout;
    }
    return w.data;
}

QImage pattern(int size, int seed)
{
    QImage image(size, size, QImage::Format_ARGB32);
    const int span = std::max(1, size - 1);
    for (int y = 0; y < size; ++y) {
        auto *line = reinterpret_cast<QRgb *>(image.scanLine(y));
        for (int x = 0; x < size; ++x) {
            const int r = (x * 255 / span + seed * 53) & 0xff;
            const int g = (y * 255 / span + seed * 97) & 0xff;
            const int b = ((x ^ y) * 8 + seed * 29) & 0xff;
            int a = 255;
            // At size 32 the triangle is x + y < 10 and the square starts at 24. Transparent
            // pixels keep their gradient colour. Alpha 200 is above the mask threshold, so the
            // square turns opaque below 32 bits.
            if (x + y < size / 3) {
                a = 0;
            } else if (x >= size * 3 / 4 && y >= size * 3 / 4) {
                a = 200;
            }
            line[x] = qRgba(r, g, b, a);
        }
    }
    return image;
}

QImage expected(const Entry &entry)
{
    QImage image = entry.image.convertToFormat(QImage::Format_ARGB32);
    // Whether transparency comes from the mask alone. bitfields sets it at 32 bits as well,
    // because the stored masks name no alpha.
    const bool maskOnly = !entry.png && (entry.bitCount < 32 || entry.zeroAlpha || entry.bitfields);
    const std::vector<QRgb> palette = entry.png ? std::vector<QRgb>() : paletteFor(entry.bitCount);
    for (int y = 0; y < image.height(); ++y) {
        auto *line = reinterpret_cast<QRgb *>(image.scanLine(y));
        for (int x = 0; x < image.width(); ++x) {
            const QRgb p = line[x];
            if (maskOnly && transparentInMask(p)) {
                line[x] = 0;
            } else if (!maskOnly) {
                line[x] = qAlpha(p) == 0 ? 0 : p;
            } else if (!palette.empty()) {
                line[x] = palette[size_t(nearestIndex(palette, p))] | 0xff000000u;
            } else if (entry.bitCount == 16) {
                const int greenBits = entry.bitfields ? 6 : 5;
                // Drops the low bits as dibData does and scales back. A channel of 200 becomes 25
                // of 31 and then 206; as 6-bit green it becomes 50 of 63 and then 202.
                line[x] = qRgb(expand(qRed(p) >> 3, 5), expand(qGreen(p) >> (8 - greenBits), greenBits), expand(qBlue(p) >> 3, 5));
            } else {
                line[x] = p | 0xff000000u;
            }
        }
    }
    return image;
}

int differingPixels(const QImage &a, const QImage &b, int tolerance)
{
    if (a.size() != b.size()) {
        return -1;
    }
    const QImage x = a.convertToFormat(QImage::Format_ARGB32);
    const QImage y = b.convertToFormat(QImage::Format_ARGB32);
    int count = 0;
    for (int row = 0; row < x.height(); ++row) {
        const auto *p = reinterpret_cast<const QRgb *>(x.constScanLine(row));
        const auto *q = reinterpret_cast<const QRgb *>(y.constScanLine(row));
        for (int col = 0; col < x.width(); ++col) {
            if (qAlpha(p[col]) == 0 && qAlpha(q[col]) == 0) {
                continue;
            }
            const bool differs = std::abs(qRed(p[col]) - qRed(q[col])) > tolerance || std::abs(qGreen(p[col]) - qGreen(q[col])) > tolerance
                || std::abs(qBlue(p[col]) - qBlue(q[col])) > tolerance || std::abs(qAlpha(p[col]) - qAlpha(q[col])) > tolerance;
            count += differs ? 1 : 0;
        }
    }
    return count;
}

// Writes the low byte first on any host and works at odd offsets. The caller must keep offset + 2
// within the file.
void put16(QByteArray &file, qsizetype offset, quint16 value)
{
    qToLittleEndian(value, file.data() + offset);
}

void put32(QByteArray &file, qsizetype offset, quint32 value)
{
    qToLittleEndian(value, file.data() + offset);
}

quint16 get16(const QByteArray &file, qsizetype offset)
{
    return qFromLittleEndian<quint16>(file.constData() + offset);
}

quint32 get32(const QByteArray &file, qsizetype offset)
{
    return qFromLittleEndian<quint32>(file.constData() + offset);
}

} // namespace IconFixtures
