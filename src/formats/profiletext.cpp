#include "profiletext.h"

namespace {

bool isBlank(char c)
{
    return c == ' ' || c == '\t';
}

bool isLineBreak(char c)
{
    return c == '\r' || c == '\n';
}

QByteArrayView trimmed(QByteArrayView text)
{
    qsizetype begin = 0;
    qsizetype end = text.size();
    while (begin < end && isBlank(text[begin])) {
        ++begin;
    }
    while (end > begin && isBlank(text[end - 1])) {
        --end;
    }
    return text.sliced(begin, end - begin);
}

char asciiLower(char c)
{
    return (c >= 'A' && c <= 'Z') ? char(c - 'A' + 'a') : c;
}

// Names are compared byte by byte with only A-Z folded: multi-byte UTF-8 is never mixed up.
bool sameName(QByteArrayView a, QByteArrayView b)
{
    if (a.size() != b.size()) {
        return false;
    }
    for (qsizetype i = 0; i < a.size(); ++i) {
        if (asciiLower(a[i]) != asciiLower(b[i])) {
            return false;
        }
    }
    return true;
}

qsizetype bomLength(QByteArrayView content)
{
    return content.startsWith(QByteArrayView("\xEF\xBB\xBF", 3)) ? 3 : 0;
}

// The bytes of the line end starting at pos: 2 for CRLF, 1 for LF or a lone CR.
qsizetype lineEndLength(QByteArrayView content, qsizetype pos)
{
    if (content[pos] == '\r' && pos + 1 < content.size() && content[pos + 1] == '\n') {
        return 2;
    }
    return 1;
}

enum class LineKind
{
    Blank,
    Comment,
    Section,
    Entry,
    Ignored,
};

struct Line
{
    qsizetype begin = 0; // first byte of the line
    qsizetype end = 0; // one past its last byte, line end excluded
    qsizetype next = 0; // first byte of the following line (== end when there is no line end)
    LineKind kind = LineKind::Ignored;
    QByteArrayView name; // section or key name, trimmed
    QByteArrayView value; // entries: everything after the '=' up to the line's last non-blank
    qsizetype valueBegin = 0; // entries: where that text starts (right after the '=')
};

// Reads the line starting at pos (which must be inside the content) and classifies it.
Line readLine(QByteArrayView content, qsizetype pos)
{
    Line line;
    line.begin = pos;
    qsizetype end = pos;
    while (end < content.size() && !isLineBreak(content[end])) {
        ++end;
    }
    line.end = end;
    line.next = end < content.size() ? end + lineEndLength(content, end) : end;

    const QByteArrayView raw = content.sliced(line.begin, line.end - line.begin);
    if (raw.size() > ProfileText::MaxLineBytes) {
        return line;
    }
    const QByteArrayView text = trimmed(raw);
    if (text.isEmpty()) {
        line.kind = LineKind::Blank;
    } else if (text[0] == ';') {
        line.kind = LineKind::Comment;
    } else if (text[0] == '[') {
        const qsizetype close = text.indexOf(']');
        if (close >= 0) {
            line.kind = LineKind::Section;
            line.name = trimmed(text.sliced(1, close - 1));
        }
    } else {
        const qsizetype equals = text.indexOf('=');
        if (equals >= 0) {
            line.kind = LineKind::Entry;
            line.name = trimmed(text.first(equals));
            line.value = text.sliced(equals + 1);
            line.valueBegin = (text.data() - content.data()) + equals + 1;
        }
    }
    return line;
}

// Where an entry is, or would go, in the content.
struct Location
{
    bool sectionFound = false;
    // After the last non-blank line of the section (its header at least), when found.
    qsizetype insertAt = 0;
    // That line is the last of the content and has no line end.
    bool insertNeedsLineEnd = false;
    std::optional<Line> entry;
};

Location locate(QByteArrayView content, QByteArrayView section, QByteArrayView key)
{
    const QByteArrayView wantedSection = trimmed(section);
    const QByteArrayView wantedKey = trimmed(key);
    Location location;
    qsizetype pos = bomLength(content);
    while (pos < content.size()) {
        const Line line = readLine(content, pos);
        pos = line.next;
        if (!location.sectionFound) {
            if (line.kind == LineKind::Section && sameName(line.name, wantedSection)) {
                location.sectionFound = true;
                location.insertAt = line.next;
                location.insertNeedsLineEnd = line.next == line.end;
            }
            continue;
        }
        if (line.kind == LineKind::Section) {
            break; // only the first section of the name counts
        }
        if (line.kind == LineKind::Entry && sameName(line.name, wantedKey)) {
            location.entry = line;
            break;
        }
        if (line.kind != LineKind::Blank) {
            location.insertAt = line.next;
            location.insertNeedsLineEnd = line.next == line.end;
        }
    }
    return location;
}

QByteArrayView unquoted(QByteArrayView value)
{
    value = trimmed(value);
    if (value.size() >= 2 && (value.front() == '"' || value.front() == '\'') && value.back() == value.front()) {
        value = value.sliced(1, value.size() - 2);
    }
    return value;
}

// The line end added lines get: that of the first line, else LF.
QByteArrayView lineEndOf(QByteArrayView content)
{
    for (qsizetype pos = bomLength(content); pos < content.size(); ++pos) {
        if (isLineBreak(content[pos])) {
            return content.sliced(pos, lineEndLength(content, pos));
        }
    }
    return QByteArrayView("\n", 1);
}

qsizetype lineBreakCount(QByteArrayView text)
{
    return text.count('\r') + text.count('\n');
}

QByteArray withoutLineBreaks(QByteArrayView text)
{
    QByteArray result;
    result.reserve(text.size());
    for (const char c : text) {
        if (!isLineBreak(c)) {
            result.append(c);
        }
    }
    return result;
}

// Content limited to the complete lines within the first MaxContentBytes bytes.
QByteArrayView capped(QByteArrayView content)
{
    if (content.size() <= ProfileText::MaxContentBytes) {
        return content;
    }
    const qsizetype cap = ProfileText::MaxContentBytes;
    if (isLineBreak(content[cap])) {
        return content.first(cap); // the last line ends right at the cap
    }
    qsizetype end = cap;
    while (end > 0 && !isLineBreak(content[end - 1])) {
        --end;
    }
    return content.first(end);
}

} // namespace

namespace ProfileText {

std::optional<QByteArray> findValue(QByteArrayView content, QByteArrayView section, QByteArrayView key)
{
    const Location location = locate(capped(content), section, key);
    if (!location.entry) {
        return std::nullopt;
    }
    return unquoted(location.entry->value).toByteArray();
}

bool canStore(QByteArrayView section, QByteArrayView key, QByteArrayView value)
{
    const QByteArrayView sectionName = trimmed(section);
    const QByteArrayView keyName = trimmed(key);
    if (sectionName.contains(']') || lineBreakCount(sectionName) > 0) {
        return false;
    }
    if (keyName.contains('=') || lineBreakCount(keyName) > 0) {
        return false;
    }
    if (keyName.startsWith(';') || keyName.startsWith('[')) {
        return false;
    }
    if (sectionName.size() + 2 > MaxLineBytes) {
        return false;
    }
    return keyName.size() + 1 + value.size() - lineBreakCount(value) <= MaxLineBytes;
}

QByteArray withValue(QByteArrayView content, QByteArrayView section, QByteArrayView key, QByteArrayView value)
{
    if (content.size() > MaxContentBytes || !canStore(section, key, value)) {
        return content.toByteArray();
    }
    const QByteArrayView lineEnd = lineEndOf(content);
    const QByteArray newValue = withoutLineBreaks(value);
    QByteArray entryLine = trimmed(key).toByteArray();
    entryLine.append('=');
    entryLine.append(newValue);

    const Location location = locate(content, section, key);
    QByteArray result;
    result.reserve(content.size() + section.size() + entryLine.size() + 8);
    if (location.entry) {
        // Only the old value's own bytes go, the blanks around it stay - unless the new value
        // brings blanks of its own on that side, so that storing it again changes nothing.
        const Line &entry = *location.entry;
        qsizetype begin = entry.valueBegin;
        qsizetype end = entry.end;
        while (begin < end && isBlank(content[begin])) {
            ++begin;
        }
        while (end > begin && isBlank(content[end - 1])) {
            --end;
        }
        if (begin == end) {
            begin = end = entry.valueBegin; // a blank value: the new one goes right after the '='
        }
        if (!newValue.isEmpty() && isBlank(newValue.front())) {
            begin = entry.valueBegin;
        }
        if (!newValue.isEmpty() && isBlank(newValue.back())) {
            end = entry.end;
        }
        result.append(content.first(begin));
        result.append(newValue);
        result.append(content.sliced(end));
    } else if (location.sectionFound) {
        result.append(content.first(location.insertAt));
        if (location.insertNeedsLineEnd) {
            result.append(lineEnd);
        }
        result.append(entryLine);
        result.append(lineEnd);
        result.append(content.sliced(location.insertAt));
    } else {
        result.append(content);
        if (content.size() > bomLength(content) && !isLineBreak(content.back())) {
            result.append(lineEnd);
        }
        result.append('[');
        result.append(trimmed(section));
        result.append(']');
        result.append(lineEnd);
        result.append(entryLine);
        result.append(lineEnd);
    }
    return result;
}

} // namespace ProfileText
