#pragma once

#include <QImage>
#include <QRect>
#include <QString>

// Decoding image files for the image view and the list's small pictures. The window's process
// decodes only the formats the preview lists (BMP, JPEG, GIF, TIFF, icons and cursors, Microsoft
// Paint and GEM pictures), decided by the content whatever the file's name, and only pictures of
// at most MaxPixels; PNG content, the formats of the decoding workers (by the extension, when the
// content is none of the above) and larger pictures are decoded in a worker, a large one at no
// more than the size it is shown at. Any other content is refused before a reader sees it.
namespace ImageFiles {
constexpr qint64 MaxPixels = qint64(64) * 1024 * 1024;

// How the picture is shown: stretched to fitTo ("Fit image to window"), else at its own size
// through a window of that size at its top left (invalid: all of it is visible).
struct Showing
{
    QSize fitTo;
    QSize window;
};

// A picture as decoded for showing: image holds the part `area` of a picture of fullSize,
// scaled to the image's size. For a picture within MaxPixels that is the whole at its own size
// (a JPEG to be fitted may come at the fitted size).
struct Picture
{
    QImage image;
    QSize fullSize;
    QRect area;
};

// The picture of the file; fails with 53 when the file is missing, 7 "Out of memory" when even
// the part shown is too big to hold, 20009 "Invalid file format" with the reason when it cannot
// be read or is of no format shown here.
Picture loadShown(const QString &path, const Showing &showing = Showing());
// The same for the picture loader of cursors, icons and GIF pictures: fails with 481 "Invalid
// picture" where loadShown fails with 20009.
Picture loadShownPicture(const QString &path, const Showing &showing = Showing());

// The whole image of the file (or with fitTo, the image meant to be stretched to that size).
QImage load(const QString &path, QSize fitTo = QSize());
QImage loadPicture(const QString &path);
} // namespace ImageFiles
