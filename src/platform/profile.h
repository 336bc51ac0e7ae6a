#pragma once

#include <QString>

// Private profiles (INI files) read and written entry by entry, as the classic calls do. The file
// format and the matching rules are those of ProfileText (src/formats/profiletext.h).
//
// Files are read as UTF-8; a value that is not valid UTF-8 is taken as Latin-1, byte for byte, so
// files written by older programs in a Western code page still read sensibly. Section and key
// names are matched by their UTF-8 bytes. Values are written as UTF-8.
//
// Only the first ProfileText::MaxContentBytes bytes of a file are read (up to the last line end
// there), so a huge or binary file never stalls a caller; only regular files are opened.

// GetPrivateProfileString semantics: returns the value, or defaultValue when file/section/key
// missing; the result is cut to bufferSize - 1 characters (characters of the decoded text).
// Characters are UTF-16 units; a cut never leaves half of a surrogate pair. A bufferSize below 2
// gives an empty string. A file that is missing, unreadable or not a regular file (a folder, a
// pipe) counts as missing.
QString readPrivateProfileString(const QString &section, const QString &key, const QString &defaultValue, int bufferSize, const QString &fileName);

// Stores the value, creating the file, section or key as needed. Returns false on any failure,
// leaving the old file untouched.
// The file is replaced atomically (see writeFileAtomically); through a symbolic link, the file it
// points to is replaced. Line breaks in the value are dropped. Refused, returning false: names the
// format cannot hold (see ProfileText::canStore), a file larger than ProfileText::MaxContentBytes
// (its tail would be lost), and a result that would grow past that size (its end could not be
// read back).
bool writePrivateProfileString(const QString &section, const QString &key, const QString &value, const QString &fileName);

// One value of an INI file: the empty text when the file, section or key is missing; at most
// 254 characters.
QString ReadIni(const QString &section, const QString &key, const QString &file);
// Stores one value; a failure goes unnoticed.
void WriteIni(const QString &section, const QString &key, const QString &value, const QString &file);

// The leading number of a text, as the runtime's Val reads it; 0 when there is none or it is
// out of range.
double leadingNumber(const QString &text);
