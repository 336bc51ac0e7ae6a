#pragma once

#include <QByteArray>
#include <QByteArrayView>

#include <optional>

// The bytes of a private profile (an INI file), read and edited in memory.
//
// The format as this code understands it, line by line:
//   [section]     starts a section; blanks around the name are ignored, text after the ']' too
//   key=value     an entry of the current section; blanks around key and value are ignored
//   ;anything     a comment (leading blanks allowed)
// Every other line (no '=', an unterminated '[', an entry before the first section, a line
// longer than MaxLineBytes) is ignored by the reader and kept untouched by the writer.
//
// Section and key names are compared ASCII case-insensitively. The first section of a name is
// the one that counts, and within it the first entry of a key; later duplicates are dead text.
// A value loses its surrounding blanks/tabs and then one pair of enclosing quotes ("..." or
// '...'), so `k = " a "` reads as " a ". The writer stores values as given, as the classic
// calls do: writing `"x"` stores the quotes, and reading it back yields x.
//
// Tolerated on input: a UTF-8 byte order mark, CRLF, LF and lone CR line ends (mixed too), NUL
// and any other byte inside lines. Both functions take time linear in the content's size.
namespace ProfileText {

// Content beyond this many bytes is not looked at: findValue sees only the complete lines within
// the first MaxContentBytes bytes, and withValue leaves larger content unchanged (a caller must
// refuse to rewrite such a file instead, or it would drop or hide the rest).
constexpr qsizetype MaxContentBytes = 1024 * 1024;

// Lines longer than this (line end not counted) are ignored, whatever they hold.
constexpr qsizetype MaxLineBytes = 64 * 1024;

// Value of key in section, or std::nullopt when the section or key is missing.
std::optional<QByteArray> findValue(QByteArrayView content, QByteArrayView section, QByteArrayView key);

// True when withValue can store this entry so that findValue reads it back: the section name may
// not hold ']' or a line break, the key may not hold '=' or a line break nor start with ';' or
// '[' (after blanks), and neither "[section]" nor "key=value" may exceed MaxLineBytes.
// Line breaks in the value do not count: withValue removes them.
bool canStore(QByteArrayView section, QByteArrayView key, QByteArrayView value);

// The content with that key's value replaced (only that line changes), or the key appended at the
// end of its section, or the section and key appended at the end of the file.
//
// Replacing changes the old value's bytes (quotes included) and nothing else on the line: the key
// keeps the file's spelling, blanks around '=' and the line end stay. Where the new value itself
// starts or ends with blanks, it takes the place of the old blanks on that side, so storing the
// same value again leaves the content as it is.
// An added line is "key=value" with the key as the caller spelt it (surrounding blanks dropped).
// A key added to an existing section goes after the section's last non-blank line, so blank lines
// before the next section stay where they are.
// Added lines end with the file's own line end (that of its first line, CRLF, LF or CR); a file
// without any line end gets LF, the native one here. If the content does not end with a line end,
// one is added before the new text. Every other byte stays as it was.
//
// CR and LF bytes are removed from the value: a value cannot break the line structure. When
// canStore() is false, or the content exceeds MaxContentBytes, the content comes back unchanged.
QByteArray withValue(QByteArrayView content, QByteArrayView section, QByteArrayView key, QByteArrayView value);

} // namespace ProfileText
