#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QHash>
#include <QString>
#include <QStringView>

#include <cstdint>
#include <optional>
#include <vector>

// A registry hive as Wine keeps it on disk (system.reg, user.reg), read into memory.
//
// The text format, line by line:
//   WINE REGISTRY Version 2          the first line; anything else refuses the file
//   ;; comment                       lines starting with ';' (after blanks) are ignored
//   #arch=win64                      lines starting with '#' are ignored (#arch, #time, #class,
//                                    #link: options of the file or of the key above them)
//   [Software\\Wine\\Key] 1620000000 a key, relative to the hive's root; the path is escaped like a
//                                    string (so "\\" is one backslash, the separator) and the
//                                    text after ']' (the time stamp) is ignored
//   "Name"="text"                    a REG_SZ value; @ instead of "Name" is the default value
//   "Name"=str(2):"text"             a string value of that type (hexadecimal number)
//   "Name"=dword:0000002a            a REG_DWORD
//   "Name"=hex:01,02,ff              REG_BINARY bytes
//   "Name"=hex(7):41,00,00,00        bytes of that type; a trailing '\' continues the list on the
//                                    next line (leading blanks there are skipped)
// Strings take the C escapes \a \b \e \f \n \r \t \v, \x with one to four hexadecimal digits (a
// UTF-16 unit), \ with one to three octal digits, and \ before any other character for that
// character (\\, \", \[, \]). Other bytes are UTF-8.
//
// Data are kept as Windows returns them through its wide calls: text values as UTF-16LE with
// their terminating NUL (the string forms add it; a hex form holds exactly the bytes listed, so a
// hex(1) value may lack it), a dword as its four bytes in little-endian order.
//
// Lenient where Wine is: a line that does not parse (a bad escape, an unterminated string, an
// unknown value form, a name or value over its cap, a key path too deep) is skipped, and a
// skipped key line drops the values after it up to the next key line. Values before the first
// key are skipped. Keys named again add to the first; a value named again replaces the earlier.
// The whole file is refused (no hive) when it lacks the first line, exceeds MaxFileBytes, or
// holds more than MaxKeys keys or MaxValues values.
//
// Key paths and value names compare case-insensitively (Unicode simple case folding); empty
// components of a path ("a\\\\b", a leading or trailing backslash) are ignored. Every ancestor of
// a key exists as a key, with or without values of its own. Keys are held as a tree, each with
// its own name only, so time and memory are linear in the content's size.
namespace WineHive {

constexpr qsizetype MaxFileBytes = 64 * 1024 * 1024;
// A physical line longer than this is skipped, whatever it holds.
constexpr qsizetype MaxLineBytes = 4 * 1024 * 1024;
// A value whose data would be longer is skipped.
constexpr qsizetype MaxValueBytes = 1024 * 1024;
// Limits of the registry itself: components of a key path, characters of one component, of a
// value name.
constexpr int MaxKeyDepth = 512;
constexpr qsizetype MaxKeyNameLength = 255;
constexpr qsizetype MaxValueNameLength = 16383;
// Keys (ancestors included) and values of one hive.
constexpr qsizetype MaxKeys = 1 << 19;
constexpr qsizetype MaxValues = 1 << 20;

namespace Type {
enum : uint32_t
{
    None = 0,
    String = 1,
    ExpandString = 2,
    Binary = 3,
    Dword = 4,
    Link = 6,
    MultiString = 7,
    Qword = 11,
};
}

struct Value
{
    QString name; // as the file spells it; empty for the default value
    uint32_t type = Type::None;
    QByteArray data;
};

struct Key
{
    QString name; // its own component, as the file first spelt it; empty for the root
    int parent = -1; // index in Hive::keys(); -1 for the root
    QHash<QString, int> subKeys; // indexes in Hive::keys(), by folded name
    QHash<QString, Value> values; // by folded name

    // nullptr when the key has no value of that name ("" is the default value).
    const Value *value(QStringView valueName) const;
};

class Hive
{
public:
    // The hive of that content, or std::nullopt with the reason in error when it is refused.
    static std::optional<Hive> parse(QByteArrayView content, QString *error = nullptr);

    const Key &root() const { return m_keys.front(); }
    // The key at that path below from (the root when not given; from itself for an empty path),
    // or nullptr when there is none. Keys stay where they are for the hive's life.
    const Key *key(QStringView path) const { return key(root(), path); }
    const Key *key(const Key &from, QStringView path) const;
    // The components from the root to key, joined by '\'.
    QString pathOf(const Key &key) const;

    // Every key, the root first.
    const std::vector<Key> &keys() const { return m_keys; }
    qsizetype keyCount() const { return qsizetype(m_keys.size()); }
    qsizetype valueCount() const { return m_valueCount; }
    // Lines that were skipped as damaged.
    qsizetype skippedLines() const { return m_skippedLines; }

private:
    Hive();

    std::vector<Key> m_keys;
    qsizetype m_valueCount = 0;
    qsizetype m_skippedLines = 0;

    friend class HiveBuilder;
};

// The decoded text of a UTF-16LE string value: the units up to the first NUL (all of them when
// there is none; an odd last byte is ignored).
QString textOf(const QByteArray &data);

} // namespace WineHive
