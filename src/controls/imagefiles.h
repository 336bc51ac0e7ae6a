#pragma once

#include <QImage>
#include <QString>

// Decoding image files for the image view and the list's small pictures. The format is taken
// from the content where the content tells (a .jpg that is really a PNG still shows), else from
// the extension. Images are limited in their pixel count before anything is allocated.
namespace ImageFiles {
constexpr qint64 MaxPixels = 200'000'000;

// The image of the file; fails with 53 when the file is missing, 7 when it is too big to hold,
// 20009 "Invalid file format" when it cannot be read. With fitTo, the image is meant to be shown
// stretched to that size: a JPEG is then decoded at that size to begin with.
QImage load(const QString &path, QSize fitTo = QSize());
// The picture loader of cursors, icons and GIF pictures; fails with 481 "Invalid picture".
QImage loadPicture(const QString &path);
} // namespace ImageFiles
