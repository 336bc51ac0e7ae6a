#pragma once

#include <QString>

#include <cstdint>

// The registry, read only, as the classic calls see it: open a key, read one of its values with
// its type and size in bytes, close the key. Codes are those of the classic calls (0 success).
//
// On Linux the registry is that of the Wine prefix: $WINEPREFIX, or ~/.wine when the variable is
// unset or empty. The local-machine root is the prefix's system.reg, the current-user root its
// user.reg, and the classes root the machine's Software\Classes key. A hive is read once and kept
// while the file stays the same (same inode, size, modification and change time), and read again when it
// changes; a key already open keeps reading the hive it was opened in. A missing, unreadable or
// refused hive (see WineHive) has no keys: every open under its root fails with FileNotFound.
//
// Text values (types 1, 2 and 7) come out as the ANSI calls give them, with the text in UTF-8,
// the code page of this system: a value Wine stored with its terminating NUL (every string form of
// the file) gives its text and one NUL byte, so eleven characters of ASCII take 12 bytes; a value
// stored without its terminator (a hex(1) list) gives 11. Other types come out as stored: a dword
// as four bytes in little-endian order.
//
// Every function may be called from any thread.
namespace Registry {

// A key handle: one of the roots below, or one that openKey gave.
using Key = uint32_t;

namespace Root {
enum : Key
{
    ClassesRoot = 0x80000000,
    CurrentUser = 0x80000001,
    LocalMachine = 0x80000002,
};
}

namespace Code {
enum : int32_t
{
    Success = 0,
    FileNotFound = 2, // no such key or value
    InvalidHandle = 6, // not a root and not open
    InvalidParameter = 87, // a buffer without its size
    MoreData = 234, // the buffer is too small; the size needed is given back
};
}

// Opens subKey under key (a root or an open key); backslashes separate the components, and
// letters compare case-insensitively. An empty subKey opens key itself again. The handle stays
// valid until closeKey; any access asked for is granted for reading.
int32_t openKey(Key key, const QString &subKey, Key *result);

// Reads the value name of key ("" the default value). type, when given, gets its type. buffer
// (size bytes) gets its data when they fit; size then gets their length. When they do not fit,
// the result is MoreData, size gets the length needed, and buffer is left alone. A null buffer
// asks for the length alone (the result is Success).
int32_t queryValue(Key key, const QString &name, uint32_t *type, char *buffer, uint32_t *size);

// Ends a handle from openKey. Closing a root succeeds and changes nothing.
int32_t closeKey(Key key);

// The Wine prefix in use, absolute, without a trailing "/".
QString winePrefix();

// The Linux path of a Windows path read from the registry, or the empty text when it names no
// place of the prefix (a relative path, a drive without its link).
//
// C: is the prefix's dosdevices/c: link, or its drive_c when that link is missing; another
// letter is its dosdevices link (Z: is the root "/" when its link is missing, as Wine makes it).
// A leading \\?\ or \??\ is dropped. The rest of the path is split at "\" (and "/"); "." and
// empty components are dropped and ".." goes up, never above the drive. Each component is matched
// against the real names of its folder case-insensitively, as Wine does, the exact name first;
// a component that matches nothing (a missing file) and those after it stay as written. A folder
// is searched through its first 100,000 entries at most; longer paths than 32,767 characters
// name nothing.
QString linuxPath(const QString &windowsPath);

} // namespace Registry
