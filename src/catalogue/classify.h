#pragma once

#include <QString>

// Extension lists of the listing: blank-separated three-letter extensions, searched as text.
namespace ListGroups {
inline constexpr const char16_t *TextGroup = u"txt ini log bat htm";
inline constexpr const char16_t *MotionGroup = u"avs mpg avi mov flc fli awa awm mmm mpg";
inline constexpr const char16_t *ImageGroup = u"wmf bmp cmp cal img ica jpg jff jtf pct mac msp pcd pcx eps ras tga tif fxs wpg psd";
inline constexpr const char16_t *IconImageGroup = u"cur ico gif";
inline constexpr const char16_t *TableGroup = u"mdb dbf xls wk1 wk3 wk4 db";
} // namespace ListGroups

// The kind of an entry in the list; the value is its picture position in ImageList4. Folders and
// the parent-folder entry are placed by the listing, the rest by ClassifyListFile; positions 12
// and 13 are not used by the listing.
enum class ListKind : int
{
    Folder = 1,
    OtherFile = 2,
    ParentFolder = 3,
    Text = 4,
    HptDocument = 5,
    RichText = 6,
    Table = 7,
    Motion = 8,
    Image = 9,
    MidiMusic = 10,
    WaveSound = 11,
    HtmlPage = 14,
    Executable = 15,
    MmpDocument = 16,
};

struct ListClass
{
    ListKind kind = ListKind::OtherFile;
    bool inImageGroup = false; // for images: the image control loads it (else the picture loader)

    int picture() const { return int(kind); }
};

// The extension a name is classified by: everything after its first ".", or the whole name
// when it has none, in lower case.
QString listExtension(const QString &name);

// Classifies a file by its name alone; the last matching test wins.
ListClass ClassifyListFile(const QString &name);
