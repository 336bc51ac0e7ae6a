#pragma once

#include <QByteArray>
#include <QImage>
#include <QSize>
#include <QString>

#include <memory>

namespace FileOps {
class InputFile;
}

// The desktop's shared thumbnail cache (the freedesktop.org Thumbnail Managing Standard): the
// small pictures other file managers made, and those we make, kept in
// $XDG_CACHE_HOME/thumbnails/{normal,large}/<MD5 of the file's URI>.png with the file's URI and
// modification time in the PNG's text, and fail/vexmira-<version>/ for the files we could not
// read.
//
// The cache is outside data: any program can put files there. An entry is used only when its URI,
// modification time and (when given) size match the file, and its text is read by our own
// bounded reader (formats/pngtext.h); its pixels are left to the caller, who decodes them as any
// other picture. A cache that is missing, cannot be made, is read-only, full or damaged is simply
// not used: nothing here throws.
//
// Safe to use from several threads at once.
namespace ThumbnailCache {
// "Vexmira <version>": the Software text of the entries we write.
QString software();

// $XDG_CACHE_HOME/thumbnails when XDG_CACHE_HOME is an absolute path, else ~/.cache/thumbnails.
QString folder();

// The URI of an absolute path as the standard names a file: file:// and the path's bytes, with
// every byte but the unreserved ones and "/" "!" "$" "&" "'" "(" ")" "*" "+" "," ";" "=" ":" "@"
// percent-escaped (the form QUrl::fromLocalFile().toEncoded() gives, and other programs use).
QByteArray uri(const QString &absolutePath);
// The entry's file name for a URI: its MD5 in lower-case hexadecimal and ".png".
QString entryName(const QByteArray &uri);

// The file a thumbnail is for, as it was when it was looked at.
struct Source
{
    QString cacheFolder; // folder() at the time
    QString canonicalPath;
    QByteArray uri;
    QString name; // entryName(uri)
    qint64 modified = 0; // seconds since the epoch
    qint64 size = 0;
    // false: no cache entry may be read or written for it (it cannot be looked at, it is no
    // regular file, or it lies inside the cache itself)
    bool usable = false;
};
Source source(const QString &path);

struct Found
{
    enum Kind
    {
        Nothing,
        Thumbnail, // file is the entry, open and checked; originalSize, when known, the picture's own
        Failed, // the file failed before and has not changed since
    };
    Kind kind = Nothing;
    std::unique_ptr<FileOps::InputFile> file;
    QString path; // of the entry
    QSize thumbnailSize; // as its header gives it
    QSize originalSize; // Thumb::Image::Width and Height, when given
};
// The entry of source in normal/, else large/, else its fail entry.
Found lookup(const Source &source);

// Writes picture (at most 128 on its longer side) as source's entry in normal/, replacing the one
// there by a rename; originalSize, when valid, is written as the picture's own size. False when it
// could not be written.
bool store(const Source &source, const QImage &picture, QSize originalSize);
// Writes source's fail entry: the file need not be tried again until it changes.
bool storeFailure(const Source &source);
} // namespace ThumbnailCache
