#include "platform/registry.h"

#include "formats/winehive.h"
#include "platform/filename.h"

#include <QDir>
#include <QFileInfo>
#include <QStringList>

#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <utility>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace Qt::StringLiterals;

namespace Registry {

namespace {

constexpr qsizetype MaxWindowsPathLength = 32767;
constexpr int MaxFolderEntriesSearched = 100000;

struct FileIdentity
{
    dev_t device = 0;
    ino_t inode = 0;
    off_t size = 0;
    long long modifiedNs = 0;
    long long changedNs = 0; // a change of the permissions too

    bool operator==(const FileIdentity &) const = default;
};

struct CachedHive
{
    FileIdentity identity;
    std::shared_ptr<const WineHive::Hive> hive;
};

struct OpenKey
{
    std::shared_ptr<const WineHive::Hive> hive;
    const WineHive::Key *key = nullptr; // of hive; nullptr when the hive is missing
};

struct State
{
    std::mutex mutex;
    std::map<QString, CachedHive> hives; // by file path
    std::map<Key, OpenKey> open;
    Key nextHandle = 0x100;
};

State &state()
{
    static State instance;
    return instance;
}

FileIdentity identityOfStatus(const struct stat &st)
{
    return {st.st_dev,
            st.st_ino,
            st.st_size,
            (long long)st.st_mtim.tv_sec * 1000000000LL + st.st_mtim.tv_nsec,
            (long long)st.st_ctim.tv_sec * 1000000000LL + st.st_ctim.tv_nsec};
}

// The bytes of a regular file of at most WineHive::MaxFileBytes, read through one descriptor so
// that what is read is the file whose identity is given; std::nullopt otherwise.
std::optional<QByteArray> readHiveFile(const QString &path, FileIdentity &identity)
{
    const int fd = ::open(FileName::encode(path).constData(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
    if (fd < 0) {
        return std::nullopt;
    }
    struct stat st;
    std::optional<QByteArray> result;
    if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_size <= WineHive::MaxFileBytes) {
        identity = identityOfStatus(st);
        QByteArray bytes;
        bytes.resize(qsizetype(st.st_size));
        qsizetype done = 0;
        while (done < bytes.size()) {
            const ssize_t count = ::read(fd, bytes.data() + done, size_t(bytes.size() - done));
            if (count < 0 && errno == EINTR) {
                continue;
            }
            if (count <= 0) {
                break;
            }
            done += count;
        }
        // a file that shrank while it was read is taken as far as it went
        bytes.truncate(done);
        result = std::move(bytes);
    }
    ::close(fd);
    return result;
}

std::optional<FileIdentity> identityOf(const QString &path)
{
    struct stat st;
    if (::stat(FileName::encode(path).constData(), &st) != 0) {
        return std::nullopt;
    }
    return identityOfStatus(st);
}

// The hive of that file as it is now; nullptr when it is missing or refused. Runs under the lock.
std::shared_ptr<const WineHive::Hive> hiveOf(State &s, const QString &path)
{
    const std::optional<FileIdentity> now = identityOf(path);
    if (!now) {
        s.hives.erase(path);
        return nullptr;
    }
    const auto cached = s.hives.find(path);
    if (cached != s.hives.end() && cached->second.identity == *now) {
        return cached->second.hive;
    }
    CachedHive entry;
    const std::optional<QByteArray> bytes = readHiveFile(path, entry.identity);
    if (bytes) {
        std::optional<WineHive::Hive> hive = WineHive::Hive::parse(*bytes);
        if (hive) {
            entry.hive = std::make_shared<const WineHive::Hive>(std::move(*hive));
        }
    } else {
        entry.identity = *now;
    }
    s.hives[path] = entry;
    return entry.hive;
}

// The hive and path a key handle stands for; false for an unknown handle. Runs under the lock.
bool resolve(State &s, Key key, OpenKey &result)
{
    const auto rootOf = [&](const QString &file, QStringView path) {
        result.hive = hiveOf(s, winePrefix() + file);
        result.key = result.hive ? result.hive->key(path) : nullptr;
        return true;
    };
    switch (key) {
    case Root::LocalMachine:
        return rootOf(u"/system.reg"_s, u"");
    case Root::CurrentUser:
        return rootOf(u"/user.reg"_s, u"");
    case Root::ClassesRoot:
        return rootOf(u"/system.reg"_s, u"Software\\Classes");
    default:
        break;
    }
    const auto found = s.open.find(key);
    if (found == s.open.end()) {
        return false;
    }
    result = found->second;
    return true;
}

bool isRoot(Key key)
{
    return key == Root::LocalMachine || key == Root::CurrentUser || key == Root::ClassesRoot;
}

// The value's data as the ANSI calls give them.
QByteArray ansiData(const WineHive::Value &value)
{
    if (value.type != WineHive::Type::String && value.type != WineHive::Type::ExpandString && value.type != WineHive::Type::MultiString) {
        return value.data;
    }
    QString text;
    text.reserve(value.data.size() / 2);
    for (qsizetype i = 0; i + 1 < value.data.size(); i += 2) {
        text += QChar(char16_t(uchar(value.data[i]) | (uchar(value.data[i + 1]) << 8)));
    }
    return text.toUtf8();
}

} // namespace

int32_t openKey(Key key, const QString &subKey, Key *result)
{
    if (result == nullptr) {
        return Code::InvalidParameter;
    }
    State &s = state();
    const std::lock_guard lock(s.mutex);
    OpenKey base;
    if (!resolve(s, key, base)) {
        return Code::InvalidHandle;
    }
    const WineHive::Key *found = base.key ? base.hive->key(*base.key, subKey) : nullptr;
    if (found == nullptr) {
        return Code::FileNotFound;
    }
    Key handle = s.nextHandle;
    while (isRoot(handle) || handle == 0 || s.open.count(handle) != 0) {
        handle += 4;
    }
    s.nextHandle = handle + 4;
    s.open[handle] = OpenKey{base.hive, found};
    *result = handle;
    return Code::Success;
}

int32_t queryValue(Key key, const QString &name, uint32_t *type, char *buffer, uint32_t *size)
{
    if (buffer != nullptr && size == nullptr) {
        return Code::InvalidParameter;
    }
    State &s = state();
    const std::lock_guard lock(s.mutex);
    OpenKey open;
    if (!resolve(s, key, open)) {
        return Code::InvalidHandle;
    }
    const WineHive::Value *value = open.key ? open.key->value(name) : nullptr;
    if (value == nullptr) {
        return Code::FileNotFound;
    }
    const QByteArray data = ansiData(*value);
    if (type != nullptr) {
        *type = value->type;
    }
    if (buffer != nullptr && uint32_t(data.size()) > *size) {
        *size = uint32_t(data.size());
        return Code::MoreData;
    }
    if (buffer != nullptr && !data.isEmpty()) {
        std::memcpy(buffer, data.constData(), size_t(data.size()));
    }
    if (size != nullptr) {
        *size = uint32_t(data.size());
    }
    return Code::Success;
}

int32_t closeKey(Key key)
{
    if (isRoot(key)) {
        return Code::Success;
    }
    State &s = state();
    const std::lock_guard lock(s.mutex);
    return s.open.erase(key) != 0 ? Code::Success : Code::InvalidHandle;
}

QString winePrefix()
{
    QString prefix = qEnvironmentVariable("WINEPREFIX");
    if (prefix.isEmpty()) {
        prefix = QDir::homePath() + u"/.wine"_s;
    }
    return QDir::cleanPath(QFileInfo(prefix).absoluteFilePath());
}

namespace {

bool entryExists(const QString &path)
{
    struct stat st;
    return ::lstat(FileName::encode(path).constData(), &st) == 0;
}

// The real name in folder that matches name case-insensitively: name itself when that exists,
// else the first entry that matches, else nothing.
std::optional<QString> realName(const QString &folder, const QString &name)
{
    if (entryExists(folder.endsWith(u'/') ? folder + name : folder + u'/' + name)) {
        return name;
    }
    DIR *dir = ::opendir(FileName::encode(folder).constData());
    if (dir == nullptr) {
        return std::nullopt;
    }
    std::optional<QString> match;
    int searched = 0;
    while (const dirent *entry = ::readdir(dir)) {
        if (++searched > MaxFolderEntriesSearched) {
            break;
        }
        const QString entryName = FileName::decode(entry->d_name, qsizetype(std::strlen(entry->d_name)));
        if (entryName != u"."_s && entryName != u".."_s && entryName.compare(name, Qt::CaseInsensitive) == 0) {
            match = entryName;
            break;
        }
    }
    ::closedir(dir);
    return match;
}

} // namespace

QString linuxPath(const QString &windowsPath)
{
    if (windowsPath.size() > MaxWindowsPathLength) {
        return QString();
    }
    QStringView path = windowsPath;
    if (path.startsWith(u"\\\\?\\") || path.startsWith(u"\\??\\")) {
        path = path.sliced(4);
    }
    if (path.size() < 2 || path[1] != u':' || !((path[0] >= u'a' && path[0] <= u'z') || (path[0] >= u'A' && path[0] <= u'Z'))) {
        return QString();
    }
    const QChar letter = path[0].toLower();
    const QString prefix = winePrefix();
    const QString link = prefix + u"/dosdevices/"_s + letter + u':';
    QString drive;
    if (QFileInfo::exists(link)) {
        drive = QFileInfo(link).canonicalFilePath();
    } else if (letter == u'c') {
        drive = prefix + u"/drive_c"_s;
    } else if (letter == u'z') {
        drive = u"/"_s;
    }
    if (drive.isEmpty()) {
        return QString();
    }

    // the components, "." and ".." resolved
    QStringList parts;
    QString part;
    const auto endPart = [&]() {
        if (part == u".."_s) {
            if (!parts.isEmpty()) {
                parts.removeLast();
            }
        } else if (!part.isEmpty() && part != u"."_s) {
            parts.append(part);
        }
        part.clear();
    };
    for (const QChar c : path.sliced(2)) {
        if (c.isNull()) {
            return QString(); // no file name holds a NUL
        }
        if (c == u'\\' || c == u'/') {
            endPart();
        } else {
            part += c;
        }
    }
    endPart();

    QString result = drive;
    bool searching = true;
    for (const QString &name : std::as_const(parts)) {
        QString real = name;
        if (searching) {
            const std::optional<QString> found = realName(result, name);
            if (found) {
                real = *found;
            } else {
                searching = false;
            }
        }
        if (!result.endsWith(u'/')) {
            result += u'/';
        }
        result += real;
    }
    return result;
}

} // namespace Registry
