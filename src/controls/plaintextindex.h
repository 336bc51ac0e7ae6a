#pragma once

#include <QString>
#include <QtGlobal>

#include <vector>

// The text of a file's bytes as the plain text view reads it, without any widget: the encoding,
// the characters of the bytes, and where the rows start.
//
// Encoding: a byte order mark selects UTF-8, UTF-16 LE or UTF-16 BE; without one, UTF-8 when the
// first SampleBytes are valid UTF-8, else Windows-1252.
//
// A row is a line of the text without its line end: LF, CR LF, or a CR on its own. A line longer
// than RowBlock bytes is cut into rows at multiples of RowBlock bytes of the file (where the
// block before holds no line end), so a row start is known from the bytes around it alone.
//
// The row functions read map, the file's bytes from offset 0, between the text's start (after
// the byte order mark) and its end; they never read outside [0, end).
class PlainTextIndex
{
public:
    enum class Encoding
    {
        Utf8,
        Windows1252,
        Utf16LE,
        Utf16BE,
    };

    static constexpr qint64 RowBlock = 4096;
    static constexpr qint64 SampleBytes = 4 << 20;

    PlainTextIndex(Encoding encoding, qint64 start, qint64 end) : m_encoding(encoding), m_start(start), m_end(end) { }

    // The encoding of a file of size bytes at p; textStart is set to the offset after its byte
    // order mark (0 without one).
    static Encoding detect(const uchar *p, qint64 size, qint64 *textStart);
    static bool isUtf16(Encoding encoding);
    // Whether n bytes are valid UTF-8; an incomplete sequence at the very end counts as valid
    // when cutOff says the bytes go on beyond.
    static bool isUtf8(const uchar *p, qsizetype n, bool cutOff);
    // The character of a Windows-1252 byte; the five unassigned ones keep their own code point.
    static char16_t fromCp1252(uchar byte);

    // Appends the characters of n bytes at p (one line, or a part of a long one) that start at
    // file offset base to out; with offsets, the file offset of each UTF-16 unit too. A UTF-8
    // line that is not valid UTF-8 decodes as Windows-1252. With display, control characters
    // and NUL come out as their control pictures (U+2400...) and characters that would break
    // the row or show nothing as the replacement character.
    static void decode(Encoding encoding, bool display, const uchar *p, qsizetype n, qint64 base, QString *out, std::vector<qint64> *offsets);

    // The first CR or LF byte in [p, end), or null; the last one in [begin, end), or null.
    static const char *findCrOrLf(const char *p, const char *end);
    static const char *findLastCrOrLf(const char *begin, const char *end);

    // The start of the row after the one that starts at start (end after the last row), and of
    // the row before it (start of the text for the first).
    qint64 nextRowStart(const char *map, qint64 start) const;
    qint64 prevRowStart(const char *map, qint64 start) const;

private:
    bool isSplitPoint(const char *map, qint64 aligned) const;
    qint64 adjustSplit(const char *map, qint64 aligned) const;
    qint64 findLineEnd(const char *map, qint64 from, qint64 to) const;
    qint64 findLastLineEnd(const char *map, qint64 from, qint64 to) const;

    Encoding m_encoding;
    qint64 m_start;
    qint64 m_end;
};
