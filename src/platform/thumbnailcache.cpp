/*
 * Finds and writes the cache entries that belong to one picture file. A caller first takes a
 * Source, which fixes the resolved path, modification time, size, URI and entry name; lookup,
 * store and storeFailure work from that snapshot and give up at once when it is not usable.
 * Reading goes through checkedEntry, which compares an entry's texts with the Source, and writing
 * goes through encodePng and writeEntry. Nothing is kept in memory between calls: the files on
 * disk are the only shared state.
 */
#include "thumbnailcache.h"

#include "formats/pngtext.h"
#include "platform/filename.h"
#include "platform/fileops.h"

#include <QBuffer>
#include <QCryptographicHash>
#include <QDir>
#include <QImageWriter>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#ifndef VEXMIRA_VERSION
#define VEXMIRA_VERSION "0"
#endif

namespace {
const QString Normal = QStringLiteral("normal");
const QString Large = QStringLiteral("large");

// The version is part of the name, so failures recorded by one version are not seen by the next,
// which tries those files again.
QString failFolderName()
{
    return QStringLiteral("fail/vexmira-") + QLatin1String(VEXMIRA_VERSION);
}

// The path resolved (links, "..", "."), or empty when it cannot be.
QString canonical(const QString &path)
{
    const QByteArray name = FileName::encode(path);
    // realpath would stop at a NUL and resolve a shorter, different path.
    if (name.isEmpty() || name.contains('\0')) {
        return QString();
    }
    // With a null second argument realpath allocates the result by malloc, hence the free below.
    char *resolved = realpath(name.constData(), nullptr);
    if (!resolved) {
        return QString();
    }
    const QString result = FileName::decode(QByteArray(resolved));
    free(resolved);
    return result;
}

// Compares whole path components: /a/bc is not inside /a/b, because the slash is added before the
// prefix test. An empty folder must be ruled out first, or it would turn into "/" and contain
// every absolute path.
bool isInside(const QString &path, const QString &folder)
{
    return !folder.isEmpty() && (path == folder || path.startsWith(folder.endsWith(QLatin1Char('/')) ? folder : folder + QLatin1Char('/')));
}

// The whole of a small file, read through its descriptor; a null array when it is larger than cap
// or cannot be read.
QByteArray readSmallFile(const FileOps::InputFile &file, qsizetype cap)
{
    if (!file.isRegular() || file.info().st_size > cap) {
        return QByteArray();
    }
    QByteArray bytes(qsizetype(file.info().st_size), Qt::Uninitialized);
    qsizetype done = 0;
    while (done < bytes.size()) {
        // pread takes its own offset and leaves the descriptor's position alone, so the file can
        // still be handed on to the caller afterwards.
        const ssize_t n = pread(file.fd(), bytes.data() + done, size_t(bytes.size() - done), off_t(done));
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            return QByteArray(); // shrunk or unreadable meanwhile
        }
        done += n;
    }
    return bytes;
}

// The entry at path when it is the thumbnail of source (size and texts checked), else nothing.
ThumbnailCache::Found checkedEntry(const ThumbnailCache::Source &source, const QString &path, bool thumbnail)
{
    ThumbnailCache::Found found;
    auto file = std::make_unique<FileOps::InputFile>(path, std::nothrow);
    if (!file->isOpen()) {
        return found;
    }
    const QByteArray bytes = readSmallFile(*file, PngText::MaxFileSize);
    if (bytes.isNull()) {
        return found;
    }
    PngText::Info info;
    try {
        info = PngText::read(bytes);
    } catch (const std::exception &) {
        return found; // damaged: not used (and replaced when the picture is made)
    }
    if (info.text(u"Thumb::URI").toLatin1() != source.uri) {
        return found;
    }
    bool ok = false;
    const qint64 modified = info.text(u"Thumb::MTime").toLongLong(&ok);
    // Tested for equality, not for being newer: a picture replaced by an older copy also makes the
    // entry stale.
    if (!ok || modified != source.modified) {
        return found;
    }
    if (thumbnail) {
        const QString sizeText = info.text(u"Thumb::Size");
        // The size text is optional, but a wrong one rejects the entry. ok is needed as well
        // because unreadable text converts to 0, which would match an empty file.
        if (!sizeText.isNull() && (sizeText.toLongLong(&ok) != source.size || !ok)) {
            return found;
        }
        const int width = info.text(u"Thumb::Image::Width").toInt(&ok);
        // Kept apart since ok is used again for the height. Missing or odd dimensions only leave
        // originalSize unset; the entry still counts.
        const bool widthOk = ok && width > 0;
        const int height = info.text(u"Thumb::Image::Height").toInt(&ok);
        if (widthOk && ok && height > 0) {
            found.originalSize = QSize(width, height);
        }
    }
    found.kind = thumbnail ? ThumbnailCache::Found::Thumbnail : ThumbnailCache::Found::Failed;
    found.thumbnailSize = info.size;
    found.path = path;
    // Handing over the open file means the caller decodes the very bytes checked here, even if
    // another program renames a new entry over the path meanwhile.
    found.file = std::move(file);
    return found;
}

// Makes the folder and the missing folders above it, each of mode 0700; false when it is not
// there afterwards.
bool makeFolders(const QString &path)
{
    const QByteArray name = FileName::encode(path);
    struct stat info = {};
    if (stat(name.constData(), &info) == 0) {
        return S_ISDIR(info.st_mode);
    }
    if (errno != ENOENT) {
        return false;
    }
    // Parents are made first: when only /home/u exists, a call for /home/u/.cache/thumbnails
    // climbs to /home/u and then creates .cache and thumbnails on the way back. slash > 0 ends the
    // climb below the root.
    const qsizetype slash = path.lastIndexOf(QLatin1Char('/'));
    if (slash > 0 && !makeFolders(path.left(slash))) {
        return false;
    }
    // EEXIST counts as success because another thread or program may have made the folder since
    // the stat.
    return mkdir(name.constData(), 0700) == 0 || errno == EEXIST;
}

// write may take fewer bytes than it was given, so the rest is offered again until all are written
// or an error comes.
bool writeAll(int fd, const QByteArray &bytes)
{
    qsizetype done = 0;
    while (done < bytes.size()) {
        const ssize_t n = write(fd, bytes.constData() + done, size_t(bytes.size() - done));
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            return false;
        }
        done += n;
    }
    return true;
}

// The entry written into folder: a new file of mode 0600 with a name of its own (O_EXCL), renamed
// over the entry's name when it is complete, so that a reader sees either the old entry or the
// whole new one.
bool writeEntry(const QString &folder, const QString &name, const QByteArray &bytes)
{
    if (!makeFolders(folder)) {
        return false;
    }
    // The temporary file lies in the entry's own folder because rename cannot cross file systems.
    // mkostemp replaces the X's in this buffer, which afterwards holds the real name for rename
    // and unlink.
    QByteArray temporary = FileName::encode(folder + QLatin1Char('/') + name) + ".vexmira-XXXXXX";
    const int fd = mkostemp(temporary.data(), O_CLOEXEC);
    if (fd < 0) {
        return false;
    }
    const bool written = fchmod(fd, 0600) == 0 && writeAll(fd, bytes);
    // Closed even when writing failed, and its result counts, since some file systems report a
    // write error only at close.
    const bool closed = close(fd) == 0;
    const QByteArray target = FileName::encode(folder + QLatin1Char('/') + name);
    if (!written || !closed || rename(temporary.constData(), target.constData()) != 0) {
        unlink(temporary.constData()); // ours, never the entry
        return false;
    }
    return true;
}

// An empty array stands for each failure here, including an exception from PngText; store and
// storeFailure test for it before writing.
QByteArray encodePng(const QImage &picture, const std::vector<std::pair<QString, QString>> &texts)
{
    QByteArray png;
    QBuffer buffer(&png);
    if (!buffer.open(QIODevice::WriteOnly)) {
        return QByteArray();
    }
    QImageWriter writer(&buffer, "png");
    if (!writer.write(picture)) {
        return QByteArray();
    }
    buffer.close();
    try {
        return PngText::withTexts(png, texts);
    } catch (const std::exception &) {
        return QByteArray();
    }
}

// The two texts checkedEntry demands of thumbnails and fail entries alike; without either, an
// entry we wrote would never be found again.
std::vector<std::pair<QString, QString>> sourceTexts(const ThumbnailCache::Source &source)
{
    return {{QStringLiteral("Thumb::URI"), QString::fromLatin1(source.uri)}, {QStringLiteral("Thumb::MTime"), QString::number(source.modified)}};
}
} // namespace

QString ThumbnailCache::software()
{
    return QStringLiteral("Vexmira ") + QLatin1String(VEXMIRA_VERSION);
}

QString ThumbnailCache::folder()
{
    // an empty or relative value is not to be used
    QString base = qEnvironmentVariable("XDG_CACHE_HOME");
    if (!base.startsWith(QLatin1Char('/'))) {
        base = QDir::homePath() + QStringLiteral("/.cache");
    }
    // Trailing slashes are dropped so that the folder compares cleanly as a path prefix:
    // "/tmp/c//" gives "/tmp/c/thumbnails".
    while (base.size() > 1 && base.endsWith(QLatin1Char('/'))) {
        base.chop(1);
    }
    return base + QStringLiteral("/thumbnails");
}

QByteArray ThumbnailCache::uri(const QString &absolutePath)
{
    static constexpr char Hex[] = "0123456789ABCDEF";
    const QByteArray bytes = FileName::encode(absolutePath);
    QByteArray result("file://");
    result.reserve(result.size() + bytes.size() * 3);
    for (const char c : bytes) {
        const auto u = uchar(c);
        const bool kept = (u >= 'a' && u <= 'z') || (u >= 'A' && u <= 'Z') || (u >= '0' && u <= '9') || std::strchr("-._~/!$&'()*+,;=:@[]", c);
        // strchr also finds the terminating NUL of its list, so a zero byte has to be excluded
        // here to be escaped.
        if (kept && u != 0) {
            result.append(c);
        } else {
            result.append('%');
            result.append(Hex[u >> 4]);
            result.append(Hex[u & 15]);
        }
    }
    return result;
}

QString ThumbnailCache::entryName(const QByteArray &uri)
{
    return QString::fromLatin1(QCryptographicHash::hash(uri, QCryptographicHash::Md5).toHex()) + QStringLiteral(".png");
}

ThumbnailCache::Source ThumbnailCache::source(const QString &path)
{
    Source source;
    source.cacheFolder = folder();
    source.canonicalPath = canonical(path);
    if (source.canonicalPath.isEmpty()) {
        return source;
    }
    struct stat info = {};
    if (stat(FileName::encode(source.canonicalPath).constData(), &info) != 0 || !S_ISREG(info.st_mode)) {
        return source;
    }
    // never a thumbnail of a thumbnail: the cache's own files are left alone
    const QString cacheCanonical = canonical(source.cacheFolder);
    // Both forms are tested: the resolved one catches a cache reached through a link, and the
    // plain one still serves when the folder cannot be resolved.
    if (isInside(source.canonicalPath, cacheCanonical) || isInside(source.canonicalPath, source.cacheFolder)) {
        return source;
    }
    source.modified = qint64(info.st_mtim.tv_sec);
    source.size = qint64(info.st_size);
    source.uri = uri(source.canonicalPath);
    source.name = entryName(source.uri);
    // Set last, so each early return above leaves the source unusable.
    source.usable = true;
    return source;
}

ThumbnailCache::Found ThumbnailCache::lookup(const Source &source)
{
    if (!source.usable) {
        return Found();
    }
    // An entry in normal/ that does not match does not end the search. The fail entry comes last,
    // so a valid thumbnail outweighs a recorded failure and store need not delete one.
    for (const QString &size : {Normal, Large}) {
        Found found = checkedEntry(source, source.cacheFolder + QLatin1Char('/') + size + QLatin1Char('/') + source.name, true);
        if (found.kind != Found::Nothing) {
            return found;
        }
    }
    return checkedEntry(source, source.cacheFolder + QLatin1Char('/') + failFolderName() + QLatin1Char('/') + source.name, false);
}

bool ThumbnailCache::store(const Source &source, const QImage &picture, QSize originalSize)
{
    // A larger picture is refused, not scaled; the caller has to shrink it first.
    if (!source.usable || picture.isNull() || picture.width() > 128 || picture.height() > 128) {
        return false;
    }
    std::vector<std::pair<QString, QString>> texts = sourceTexts(source);
    texts.emplace_back(QStringLiteral("Thumb::Size"), QString::number(source.size));
    if (originalSize.isValid() && !originalSize.isEmpty()) {
        texts.emplace_back(QStringLiteral("Thumb::Image::Width"), QString::number(originalSize.width()));
        texts.emplace_back(QStringLiteral("Thumb::Image::Height"), QString::number(originalSize.height()));
    }
    texts.emplace_back(QStringLiteral("Software"), software());
    const QByteArray png = encodePng(picture, texts);
    return !png.isEmpty() && writeEntry(source.cacheFolder + QLatin1Char('/') + Normal, source.name, png);
}

bool ThumbnailCache::storeFailure(const Source &source)
{
    if (!source.usable) {
        return false;
    }
    // A PNG must hold some picture, so a single transparent pixel carries the texts, which are all
    // that matters in a fail entry.
    QImage dot(1, 1, QImage::Format_ARGB32);
    dot.fill(Qt::transparent);
    std::vector<std::pair<QString, QString>> texts = sourceTexts(source);
    texts.emplace_back(QStringLiteral("Software"), software());
    const QByteArray png = encodePng(dot, texts);
    return !png.isEmpty() && writeEntry(source.cacheFolder + QLatin1Char('/') + failFolderName(), source.name, png);
}
