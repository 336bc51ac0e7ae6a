#pragma once

#include <QByteArray>
#include <QImage>
#include <QStringList>

#include <vector>

// Small program files and icon files with known icons, written byte by byte here, for the tests
// of the icon reader (and its fuzz corpus and benchmark). Every file is complete and valid as
// written; the Layout tells where its parts are, so a test can damage one of them.
namespace IconFixtures {

// One image of an icon. image holds the pixels to store (any format, converted to ARGB32).
// bitCount is 1, 4, 8, 16, 24 or 32; png stores the image as PNG (bitCount is then ignored).
// Pixels with alpha below 128 become transparent through the AND mask at every depth below 32.
struct Entry
{
    QImage image;
    int bitCount = 32;
    bool png = false;
    // 16 bits: BI_BITFIELDS with 5-6-5 masks instead of 5-5-5; 32 bits: BI_BITFIELDS with red in
    // the low byte and blue in the third (the other way round from BI_RGB) and no alpha mask
    bool bitfields = false;
    bool zeroAlpha = false; // 32 bits: every alpha byte 0, so the transparency is in the AND mask only
};
using Group = std::vector<Entry>;

// Where the parts of a written file are, as offsets into it; -1 or empty where there is none.
struct Layout
{
    qsizetype header = -1; // PE: the "PE\0\0" signature; NE: the "NE" header
    qsizetype resourceSectionHeader = -1; // PE: the 40-byte section header of .rsrc
    qsizetype resources = -1; // PE: the root resource directory; NE: the resource table (its shift count)
    qsizetype groupDirectory = -1; // PE: the RT_GROUP_ICON name-level directory; NE: the 0x800E TYPEINFO record
    qsizetype iconDirectory = -1; // PE: the RT_ICON name-level directory; NE: the 0x8003 TYPEINFO record
    std::vector<qsizetype> groupEntries; // PE: each group's 8-byte entry in groupDirectory; NE: its NAMEINFO record
    std::vector<qsizetype> groupLanguages; // PE: each group's language-level directory
    std::vector<qsizetype> groupData; // each group's GRPICONDIR (the .ico header for an .ico file)
    std::vector<qsizetype> iconData; // each image's DIB or PNG, by RT_ICON id - 1 (for .ico: by entry)
};

struct Options
{
    // names[i], when given and not empty, names group i instead of a numeric ID. Named groups are
    // listed first (sorted by name, as resource compilers write them), then the numeric ones with
    // ID = position in the groups + 1.
    QStringList names = {};
    // Bytes of filler code in a .text section before the resources (PE) or before the resource
    // data (NE), to make files of realistic size.
    qsizetype codeBytes = 0;
    Layout *layout = nullptr;
};

QByteArray icoFile(const Group &entries, Layout *layout = nullptr);
// A minimal valid PE32 (i386 GUI program) with .rsrc holding the groups; the images are RT_ICON
// 1..n in the order of the groups and their entries.
QByteArray pe32File(const std::vector<Group> &groups, const Options &options = {});
QByteArray pe64File(const std::vector<Group> &groups, const Options &options = {}); // PE32+ (x86-64)
// A Windows 3.x NE program with the groups as 0x800E resources, images as 0x8003.
QByteArray neFile(const std::vector<Group> &groups, const Options &options = {});

// size x size distinctive pixels (gradients that differ per seed, so flips, shifts and channel
// swaps show), opaque except a transparent triangle in the top-left corner and a half-transparent
// square (alpha 200) in the bottom-right one. ARGB32.
QImage pattern(int size, int seed);

// The pixels a correct reader gives for the entry: below 32 bits the colours as the stored
// palette or 5/6-bit channels hold them and the transparency of the mask alone (alpha below 128);
// at 32 bits with zeroAlpha or bitfields the colours exactly, the transparency of the mask; at
// 32 bits otherwise and for PNG the image itself. Fully transparent pixels are 0. ARGB32.
QImage expected(const Entry &entry);

// Number of pixels where a and b differ by more than tolerance in a channel; pixels that are
// fully transparent in both count as equal whatever their colour. Different sizes: -1.
int differingPixels(const QImage &a, const QImage &b, int tolerance = 0);

// A PNG of the image, as written into PNG entries.
QByteArray pngData(const QImage &image);

// Little-endian patching of written files, for damaging them in tests.
void put16(QByteArray &file, qsizetype offset, quint16 value);
void put32(QByteArray &file, qsizetype offset, quint32 value);
quint16 get16(const QByteArray &file, qsizetype offset);
quint32 get32(const QByteArray &file, qsizetype offset);

} // namespace IconFixtures
