#include "formats/winehive.h"

#include <QStringList>

#include <algorithm>

using namespace Qt::StringLiterals;

namespace WineHive {

namespace {

// The lookup form of a name: simple case folding, with a quick way for ASCII.
QString folded(QStringView name)
{
    QString result(name.size(), Qt::Uninitialized);
    QChar *out = result.data();
    for (const QChar c : name) {
        if (c.unicode() >= 0x80) {
            return name.toString().toCaseFolded();
        }
        *out++ = (c >= u'A' && c <= u'Z') ? QChar(c.unicode() + 32) : c;
    }
    return result;
}

bool isBlank(char c)
{
    return c == ' ' || c == '\t';
}

int hexDigit(char c)
{
    if (c >= '0' && c <= '9') {
        return c - '0';
    }
    if (c >= 'a' && c <= 'f') {
        return c - 'a' + 10;
    }
    if (c >= 'A' && c <= 'F') {
        return c - 'A' + 10;
    }
    return -1;
}

QByteArrayView skipBlanks(QByteArrayView text)
{
    while (!text.isEmpty() && isBlank(text.front())) {
        text = text.sliced(1);
    }
    return text;
}

QByteArrayView trimmedEnd(QByteArrayView text)
{
    while (!text.isEmpty() && (isBlank(text.back()) || text.back() == '\r')) {
        text.chop(1);
    }
    return text;
}

// Reads an escaped string from text (just after its opening delimiter) up to the unescaped close
// character; text is left just after it. std::nullopt for a bad or unterminated string, or one of
// more than maxUnits UTF-16 units.
std::optional<QString> parseString(QByteArrayView &text, char close, qsizetype maxUnits)
{
    QString result;
    qsizetype pos = 0;
    qsizetype runStart = 0;
    const auto flushRun = [&](qsizetype end) {
        if (end > runStart) {
            const QByteArrayView run = text.sliced(runStart, end - runStart);
            if (std::all_of(run.begin(), run.end(), [](char c) { return uchar(c) < 0x80; })) {
                result += QLatin1StringView(run.data(), run.size());
            } else {
                result += QString::fromUtf8(run);
            }
        }
    };
    while (pos < text.size()) {
        const char c = text[pos];
        if (c == close) {
            flushRun(pos);
            text = text.sliced(pos + 1);
            if (result.size() > maxUnits) {
                return std::nullopt;
            }
            return result;
        }
        if (c != '\\') {
            ++pos;
            continue;
        }
        flushRun(pos);
        if (pos + 1 >= text.size()) {
            return std::nullopt;
        }
        const char e = text[pos + 1];
        pos += 2;
        switch (e) {
        case 'a':
            result += QChar(7);
            break;
        case 'b':
            result += QChar(8);
            break;
        case 'e':
            result += QChar(27);
            break;
        case 'f':
            result += QChar(12);
            break;
        case 'n':
            result += QChar(10);
            break;
        case 'r':
            result += QChar(13);
            break;
        case 't':
            result += QChar(9);
            break;
        case 'v':
            result += QChar(11);
            break;
        case 'x': {
            uint32_t unit = 0;
            int digits = 0;
            while (digits < 4 && pos < text.size() && hexDigit(text[pos]) >= 0) {
                unit = unit * 16 + uint32_t(hexDigit(text[pos]));
                ++pos;
                ++digits;
            }
            result += digits > 0 ? QChar(char16_t(unit)) : QChar(u'x');
            break;
        }
        default:
            if (e >= '0' && e <= '7') {
                uint32_t unit = uint32_t(e - '0');
                int digits = 1;
                while (digits < 3 && pos < text.size() && text[pos] >= '0' && text[pos] <= '7') {
                    unit = unit * 8 + uint32_t(text[pos] - '0');
                    ++pos;
                    ++digits;
                }
                result += QChar(char16_t(unit));
            } else if (uchar(e) < 0x80) {
                result += QLatin1Char(e);
            } else {
                // an escaped byte of a UTF-8 sequence: it starts the next run
                pos -= 1;
            }
            break;
        }
        runStart = pos;
        if (result.size() > maxUnits) {
            return std::nullopt;
        }
    }
    return std::nullopt;
}

// A hexadecimal number of one to eight digits at the start of text, which is left after it.
std::optional<uint32_t> parseNumber(QByteArrayView &text)
{
    uint32_t number = 0;
    int digits = 0;
    while (digits < text.size() && hexDigit(text[digits]) >= 0) {
        if (digits == 8) {
            return std::nullopt;
        }
        number = number * 16 + uint32_t(hexDigit(text[digits]));
        ++digits;
    }
    if (digits == 0) {
        return std::nullopt;
    }
    text = text.sliced(digits);
    return number;
}

QByteArray utf16Data(const QString &text)
{
    QByteArray data;
    data.reserve((text.size() + 1) * 2);
    for (const QChar c : text) {
        data.append(char(c.unicode() & 0xff));
        data.append(char(c.unicode() >> 8));
    }
    data.append('\0');
    data.append('\0');
    return data;
}

} // namespace

class HiveBuilder
{
public:
    explicit HiveBuilder(Hive &hive) : m_hive(hive) { }

    // Makes the key and its ancestors; the key, or nullptr when the path is refused or the hive
    // holds MaxKeys keys already (then m_full is set).
    Key *enterKey(const QString &path)
    {
        const QList<QStringView> parts = QStringView(path).split(u'\\', Qt::SkipEmptyParts);
        if (parts.size() > MaxKeyDepth) {
            return nullptr;
        }
        for (const QStringView part : parts) {
            if (part.size() > MaxKeyNameLength) {
                return nullptr;
            }
        }
        int index = 0;
        for (const QStringView part : parts) {
            const QString name = folded(part);
            const auto found = m_hive.m_keys[size_t(index)].subKeys.constFind(name);
            if (found != m_hive.m_keys[size_t(index)].subKeys.constEnd()) {
                index = *found;
                continue;
            }
            if (m_hive.keyCount() >= MaxKeys) {
                m_full = true;
                return nullptr;
            }
            const int added = int(m_hive.m_keys.size());
            m_hive.m_keys.push_back(Key{part.toString(), index, {}, {}});
            m_hive.m_keys[size_t(index)].subKeys.insert(name, added);
            index = added;
        }
        return &m_hive.m_keys[size_t(index)];
    }

    bool addValue(Key &key, Value &&value)
    {
        const QString name = folded(value.name);
        const auto found = key.values.find(name);
        if (found != key.values.end()) {
            *found = std::move(value);
            return true;
        }
        if (m_hive.m_valueCount >= MaxValues) {
            m_full = true;
            return false;
        }
        key.values.insert(name, std::move(value));
        ++m_hive.m_valueCount;
        return true;
    }

    void skipLine() { ++m_hive.m_skippedLines; }
    bool full() const { return m_full; }

private:
    Hive &m_hive;
    bool m_full = false;
};

namespace {

// The data of a hex list starting at text, continued over the following lines while a line ends
// with '\'. lines is the rest of the content; it is left after the last line used.
std::optional<QByteArray> parseHexList(QByteArrayView text, QByteArrayView &rest)
{
    QByteArray data;
    while (true) {
        text = skipBlanks(trimmedEnd(text));
        while (!text.isEmpty() && hexDigit(text.front()) >= 0) {
            int value = hexDigit(text.front());
            text = text.sliced(1);
            if (!text.isEmpty() && hexDigit(text.front()) >= 0) {
                value = value * 16 + hexDigit(text.front());
                text = text.sliced(1);
            }
            if (!text.isEmpty() && hexDigit(text.front()) >= 0) {
                return std::nullopt; // more than a byte
            }
            if (data.size() >= MaxValueBytes) {
                return std::nullopt;
            }
            data.append(char(value));
            text = skipBlanks(text);
            if (!text.isEmpty() && text.front() == ',') {
                text = skipBlanks(text.sliced(1));
            }
        }
        if (text.isEmpty()) {
            return data;
        }
        if (text.size() != 1 || text.front() != '\\' || rest.isEmpty()) {
            return std::nullopt;
        }
        // the list goes on in the next line
        const qsizetype end = rest.indexOf('\n');
        const QByteArrayView line = end < 0 ? rest : rest.first(end);
        rest = end < 0 ? QByteArrayView() : rest.sliced(end + 1);
        if (line.size() > MaxLineBytes) {
            return std::nullopt;
        }
        text = line;
    }
}

// The type and data after "Name"=, continuing into rest for a hex list.
std::optional<Value> parseData(QByteArrayView text, QByteArrayView &rest)
{
    Value value;
    const auto stringData = [&](uint32_t type) -> bool {
        text = text.sliced(1);
        const std::optional<QString> string = parseString(text, '"', MaxValueBytes / 2 - 1);
        if (!string || !trimmedEnd(text).isEmpty()) {
            return false;
        }
        value.type = type;
        value.data = utf16Data(*string);
        return true;
    };
    if (text.startsWith('"')) {
        return stringData(Type::String) ? std::optional(std::move(value)) : std::nullopt;
    }
    if (text.startsWith("str(")) {
        text = text.sliced(4);
        const std::optional<uint32_t> type = parseNumber(text);
        if (!type || !text.startsWith("):\"")) {
            return std::nullopt;
        }
        text = text.sliced(2);
        return stringData(*type) ? std::optional(std::move(value)) : std::nullopt;
    }
    if (text.startsWith("dword:")) {
        text = text.sliced(6);
        const std::optional<uint32_t> number = parseNumber(text);
        if (!number || !trimmedEnd(text).isEmpty()) {
            return std::nullopt;
        }
        value.type = Type::Dword;
        for (int shift = 0; shift < 32; shift += 8) {
            value.data.append(char((*number >> shift) & 0xff));
        }
        return value;
    }
    if (text.startsWith("hex:")) {
        value.type = Type::Binary;
        text = text.sliced(4);
    } else if (text.startsWith("hex(")) {
        text = text.sliced(4);
        const std::optional<uint32_t> type = parseNumber(text);
        if (!type || !text.startsWith("):")) {
            return std::nullopt;
        }
        value.type = *type;
        text = text.sliced(2);
    } else {
        return std::nullopt;
    }
    std::optional<QByteArray> data = parseHexList(text, rest);
    if (!data) {
        return std::nullopt;
    }
    value.data = std::move(*data);
    return value;
}

// A value line: "Name"=data or @=data.
std::optional<Value> parseValueLine(QByteArrayView text, QByteArrayView &rest)
{
    QString name;
    if (text.startsWith('@')) {
        text = text.sliced(1);
    } else {
        text = text.sliced(1);
        std::optional<QString> parsed = parseString(text, '"', MaxValueNameLength);
        if (!parsed) {
            return std::nullopt;
        }
        name = std::move(*parsed);
    }
    text = skipBlanks(text);
    if (!text.startsWith('=')) {
        return std::nullopt;
    }
    std::optional<Value> value = parseData(skipBlanks(text.sliced(1)), rest);
    if (value) {
        value->name = std::move(name);
    }
    return value;
}

constexpr QByteArrayView firstLine = "WINE REGISTRY Version 2";

} // namespace

const Value *Key::value(QStringView valueName) const
{
    const auto found = values.constFind(folded(valueName));
    return found == values.constEnd() ? nullptr : &*found;
}

Hive::Hive() : m_keys(1) { }

const Key *Hive::key(const Key &from, QStringView path) const
{
    const Key *key = &from;
    int depth = 0;
    for (const QStringView part : path.split(u'\\', Qt::SkipEmptyParts)) {
        if (++depth > MaxKeyDepth) {
            return nullptr;
        }
        const auto found = key->subKeys.constFind(folded(part));
        if (found == key->subKeys.constEnd()) {
            return nullptr;
        }
        key = &m_keys[size_t(*found)];
    }
    return key;
}

QString Hive::pathOf(const Key &key) const
{
    QStringList parts;
    for (const Key *k = &key; k->parent >= 0; k = &m_keys[size_t(k->parent)]) {
        parts.prepend(k->name);
    }
    return parts.join(u'\\');
}

std::optional<Hive> Hive::parse(QByteArrayView content, QString *error)
{
    const auto refuse = [&](const QString &reason) -> std::optional<Hive> {
        if (error != nullptr) {
            *error = reason;
        }
        return std::nullopt;
    };
    if (content.size() > MaxFileBytes) {
        return refuse(u"the registry file is larger than %1 MB"_s.arg(MaxFileBytes / (1024 * 1024)));
    }
    QByteArrayView rest = content;
    if (rest.startsWith("\xef\xbb\xbf")) {
        rest = rest.sliced(3);
    }
    const auto nextLine = [&rest]() {
        const qsizetype end = rest.indexOf('\n');
        const QByteArrayView line = end < 0 ? rest : rest.first(end);
        rest = end < 0 ? QByteArrayView() : rest.sliced(end + 1);
        return line;
    };
    if (trimmedEnd(nextLine()) != firstLine) {
        return refuse(u"not a registry file of Wine (its first line is not \"%1\")"_s.arg(QLatin1StringView(firstLine)));
    }

    Hive hive;
    HiveBuilder builder(hive);
    Key *current = nullptr;
    while (!rest.isEmpty()) {
        const QByteArrayView raw = nextLine();
        if (raw.size() > MaxLineBytes) {
            builder.skipLine();
            continue;
        }
        const QByteArrayView line = skipBlanks(trimmedEnd(raw));
        if (line.isEmpty() || line.front() == ';' || line.front() == '#') {
            continue;
        }
        if (line.front() == '[') {
            QByteArrayView text = line.sliced(1);
            const std::optional<QString> path = parseString(text, ']', qsizetype(MaxKeyDepth) * (MaxKeyNameLength + 1));
            current = path ? builder.enterKey(*path) : nullptr;
            if (current == nullptr) {
                builder.skipLine();
            }
        } else if ((line.front() == '"' || line.front() == '@') && current != nullptr) {
            std::optional<Value> value = parseValueLine(line, rest);
            if (!value || !builder.addValue(*current, std::move(*value))) {
                builder.skipLine();
            }
        } else {
            builder.skipLine();
        }
        if (builder.full()) {
            return refuse(u"the registry file holds more than %1 keys or %2 values"_s.arg(MaxKeys).arg(MaxValues));
        }
    }
    return hive;
}

QString textOf(const QByteArray &data)
{
    QString text;
    text.reserve(data.size() / 2);
    for (qsizetype i = 0; i + 1 < data.size(); i += 2) {
        const char16_t unit = char16_t(uchar(data[i]) | (uchar(data[i + 1]) << 8));
        if (unit == 0) {
            break;
        }
        text += QChar(unit);
    }
    return text;
}

} // namespace WineHive
