#pragma once

#include <QByteArrayView>
#include <QImage>
#include <QSize>

#include <optional>

// The icons held in a Windows program file (PE32, PE32+ or a Windows 3.x NE file) or in an .ico
// file, read from the file's bytes (a memory map of the whole file).
//
// An icon is an icon group: an RT_GROUP_ICON resource (type 14; 0x800E in an NE file) listing
// images of several sizes and depths, each an RT_ICON resource (type 3; 0x8003) named by its
// numeric ID. An .ico file holds exactly one group, whose entries point into the file itself.
// Groups are numbered from 0 in the order the resource directory lists them: in a PE file the
// named entries first, then the numeric IDs (ascending as compilers write them; the order of the
// file is kept, not sorted again); in an NE file the order of the resource table.
//
// Of a resource with several languages the first one listed is taken.
//
// Damaged files (old CD-ROMs) are expected: every offset and size is checked against the file,
// resource sizes that run past the end of the file or their section are cut to what is there,
// and whatever cannot be read yields 0, std::nullopt or a null image; nothing throws. Bounds:
//   - a resource directory has at most MaxDirectoryEntries entries looked at; exactly three
//     levels (type, name, language) are walked; a subdirectory that is the root or one of its
//     own ancestors (a loop), or a language entry that is another directory, makes the resource
//     unreadable;
//   - a group has at most MaxGroupEntries entries, else it is broken;
//   - images are at most IconImage::MaxSide (1024) pixels wide and high, at 1, 4, 8, 16, 24 or
//     32 bits (see icondib.h); the requested size too must be 1..1024 in each direction.
// So the work is linear in the directory sizes and the one image decoded, and the memory a few
// MB at most (the decoded and the scaled image).
namespace IconResources {

constexpr int MaxDirectoryEntries = 4096;
constexpr int MaxGroupEntries = 256;

// Number of icons for "index -1" as the classic icon extraction counts them: the number of icon
// groups a PE32/PE32+ or NE file lists (at most MaxDirectoryEntries), whether or not each of them
// turns out readable; 1 for an .ico file whose header and entry table are there; 0 for anything
// else or anything unreadable (no RT_GROUP_ICON directory, a looping one, no resource table).
int countIcons(QByteArrayView file);

// An image of a group, as chosen for a size and depth.
struct EntryInfo
{
    int width = 0;
    int height = 0;
    int bitCount = 0; // as the image's own header says (a DIB's biBitCount; for PNG see icondib.h)
    int resourceId = 0; // the RT_ICON ID; for an .ico file the entry's position in the file (0-based)
    bool png = false;
};

// Which image of group `index` best fits `size` at `colourDepth` bits per pixel. Only images that
// can be found and whose header is sane take part (width, height and depth come from that header,
// not from the group's entry). The choice, in this order:
//   1. size: an exact width and height first; else the closest one at least as large in both
//      directions (smallest sum of the differences); else the closest among the rest (smallest
//      sum of the absolute differences);
//   2. among equal sizes, depth: the highest bitCount <= colourDepth; if every one is deeper
//      than colourDepth, the lowest of them;
//   3. still equal: the first in the group.
// std::nullopt when the group or every one of its images can't be read, or size is not 1..1024.
std::optional<EntryInfo> chooseEntry(QByteArrayView file, int index, QSize size = QSize(32, 32), int colourDepth = 32);

// Icon `index`: the image chooseEntry() picks, decoded, and scaled to `size` (smooth scaling)
// when it has another size. Format_ARGB32 (not premultiplied); pixels the AND mask hides are 0.
// A null image when there is no such icon or the chosen image can't be decoded; a broken group
// yields no icon (there is no falling back to another image).
QImage icon(QByteArrayView file, int index, QSize size = QSize(32, 32), int colourDepth = 32);

} // namespace IconResources
