#include "profile.h"

#include "atomicfile.h"
#include "fileops.h"
#include "formats/profiletext.h"
#include "formats/runtimeerror.h"
#include "valtext.h"

#include <QStringDecoder>

#include <algorithm>
#include <cerrno>

#include <new>

#include <unistd.h>

namespace {

enum class ReadStatus
{
    Read,
    Missing,
    Failed,
};

struct FileBytes
{
    ReadStatus status = ReadStatus::Failed;
    QByteArray bytes;
};

// Reads up to one byte more than the profile cap, so that callers can tell a file above the cap.
// InputFile never waits for a writer when the name is a pipe; such files are then refused anyway,
// as is anything but a regular file.
FileBytes readCapped(const QString &fileName)
{
    FileBytes file;
    const FileOps::InputFile input(fileName, std::nothrow);
    if (!input.isOpen()) {
        file.status = input.error() == ENOENT ? ReadStatus::Missing : ReadStatus::Failed;
        return file;
    }
    if (!input.isRegular()) {
        return file;
    }
    constexpr qsizetype limit = ProfileText::MaxContentBytes + 1;
    constexpr qsizetype chunk = 64 * 1024;
    file.status = ReadStatus::Read;
    while (file.bytes.size() < limit) {
        const qsizetype had = file.bytes.size();
        const qsizetype wanted = std::min(chunk, limit - had);
        file.bytes.resize(had + wanted);
        const ssize_t got = ::read(input.fd(), file.bytes.data() + had, size_t(wanted));
        if (got < 0 && errno == EINTR) {
            file.bytes.resize(had);
            continue;
        }
        if (got < 0) {
            file.status = ReadStatus::Failed;
            file.bytes.clear();
            break;
        }
        file.bytes.resize(had + got);
        if (got == 0) {
            break;
        }
    }
    return file;
}

QString decoded(const QByteArray &bytes)
{
    // ConvertInitialBom: a value is not a file, a leading U+FEFF in it is kept.
    QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless | QStringDecoder::Flag::ConvertInitialBom);
    QString text = decoder.decode(bytes);
    if (decoder.hasError()) {
        return QString::fromLatin1(bytes);
    }
    return text;
}

QString cut(const QString &text, int bufferSize)
{
    const qsizetype room = std::max(bufferSize - 1, 0);
    if (text.size() <= room) {
        return text;
    }
    qsizetype length = room;
    if (length > 0 && text.at(length - 1).isHighSurrogate()) {
        --length;
    }
    return text.left(length);
}

} // namespace

QString readPrivateProfileString(const QString &section, const QString &key, const QString &defaultValue, int bufferSize, const QString &fileName)
{
    if (bufferSize < 2) {
        return QString();
    }
    QString result = defaultValue;
    if (!fileName.isEmpty()) {
        const FileBytes file = readCapped(fileName);
        if (file.status == ReadStatus::Read) {
            if (const auto value = ProfileText::findValue(file.bytes, section.toUtf8(), key.toUtf8())) {
                result = decoded(*value);
            }
        }
    }
    return cut(result, bufferSize);
}

bool writePrivateProfileString(const QString &section, const QString &key, const QString &value, const QString &fileName)
{
    if (fileName.isEmpty()) {
        return false;
    }
    const QByteArray sectionBytes = section.toUtf8();
    const QByteArray keyBytes = key.toUtf8();
    const QByteArray valueBytes = value.toUtf8();
    if (!ProfileText::canStore(sectionBytes, keyBytes, valueBytes)) {
        return false;
    }
    const FileBytes file = readCapped(fileName);
    if (file.status == ReadStatus::Failed || file.bytes.size() > ProfileText::MaxContentBytes) {
        return false;
    }
    const QByteArray updated = ProfileText::withValue(file.bytes, sectionBytes, keyBytes, valueBytes);
    if (updated.size() > ProfileText::MaxContentBytes) {
        return false;
    }
    if (file.status == ReadStatus::Read && updated == file.bytes) {
        return true; // already stored
    }
    try {
        writeFileAtomically(fileName, updated);
    } catch (const RuntimeError &) {
        return false;
    }
    return true;
}

QString ReadIni(const QString &section, const QString &key, const QString &file)
{
    return readPrivateProfileString(section, key, QString(), 255, file);
}

void WriteIni(const QString &section, const QString &key, const QString &value, const QString &file)
{
    writePrivateProfileString(section, key, value, file);
}

double leadingNumber(const QString &text)
{
    try {
        return Val(text);
    } catch (const RuntimeError &) {
        return 0; // a stored number out of range counts as none
    }
}
