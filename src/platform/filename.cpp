#include "filename.h"

namespace {
constexpr char16_t escapeBase = 0xDC00;

bool isEscape(char16_t c)
{
    return c >= 0xDC80 && c <= 0xDCFF;
}

// A kept byte is a lone U+DC80..U+DCFF; after a high surrogate the same unit is the second half
// of a character beyond U+FFFF (U+1F480 is D83D DC80).
bool isKeptByte(const QString &name, qsizetype i)
{
    return isEscape(name.at(i).unicode()) && !(i > 0 && name.at(i - 1).isHighSurrogate());
}

// Length of the valid UTF-8 sequence at p (1..4), or 0 when the bytes there are not valid UTF-8.
int validSequence(const unsigned char *p, const unsigned char *end)
{
    const unsigned char c = p[0];
    if (c < 0x80) {
        return 1;
    }
    auto cont = [&](int i) { return p + i < end && (p[i] & 0xC0) == 0x80; };
    if (c >= 0xC2 && c <= 0xDF) {
        return cont(1) ? 2 : 0;
    }
    if (c >= 0xE0 && c <= 0xEF) {
        if (!cont(1) || !cont(2)) {
            return 0;
        }
        const unsigned char c1 = p[1];
        if ((c == 0xE0 && c1 < 0xA0) || (c == 0xED && c1 >= 0xA0)) {
            return 0; // overlong, or an encoded surrogate
        }
        return 3;
    }
    if (c >= 0xF0 && c <= 0xF4) {
        if (!cont(1) || !cont(2) || !cont(3)) {
            return 0;
        }
        const unsigned char c1 = p[1];
        if ((c == 0xF0 && c1 < 0x90) || (c == 0xF4 && c1 >= 0x90)) {
            return 0;
        }
        return 4;
    }
    return 0;
}
} // namespace

QString FileName::decode(const char *bytes, qsizetype length)
{
    const auto *p = reinterpret_cast<const unsigned char *>(bytes);
    const auto *end = p + length;
    bool plain = true;
    for (const auto *q = p; q < end;) {
        if (*q < 0x80) {
            ++q;
            continue;
        }
        const int n = validSequence(q, end);
        if (n == 0) {
            plain = false;
            break;
        }
        q += n;
    }
    if (plain) {
        return QString::fromUtf8(bytes, length);
    }
    QString result;
    result.reserve(length);
    while (p < end) {
        const int n = validSequence(p, end);
        if (n == 0) {
            result.append(QChar(char16_t(escapeBase + *p)));
            ++p;
        } else {
            result.append(QString::fromUtf8(reinterpret_cast<const char *>(p), n));
            p += n;
        }
    }
    return result;
}

QByteArray FileName::encode(const QString &name)
{
    bool escaped = false;
    for (qsizetype i = 0; i < name.size(); ++i) {
        if (isKeptByte(name, i)) {
            escaped = true;
            break;
        }
    }
    if (!escaped) {
        return name.toUtf8();
    }
    QByteArray result;
    result.reserve(name.size() * 3);
    qsizetype runStart = 0;
    for (qsizetype i = 0; i < name.size(); ++i) {
        const char16_t c = name.at(i).unicode();
        if (isKeptByte(name, i)) {
            result.append(QStringView(name).mid(runStart, i - runStart).toUtf8());
            result.append(char(c - escapeBase));
            runStart = i + 1;
        }
    }
    result.append(QStringView(name).mid(runStart).toUtf8());
    return result;
}

QString FileName::display(const QString &name)
{
    bool plain = true;
    for (qsizetype i = 0; i < name.size(); ++i) {
        const char16_t u = name.at(i).unicode();
        if (u < 0x20 || u == 0x7F || isKeptByte(name, i)) {
            plain = false;
            break;
        }
    }
    if (plain) {
        return name;
    }
    QString result;
    result.reserve(name.size() + 8);
    for (qsizetype i = 0; i < name.size(); ++i) {
        const QChar c = name.at(i);
        const char16_t u = c.unicode();
        if (u == '\n') {
            result += QStringLiteral("\\n");
        } else if (u == '\t') {
            result += QStringLiteral("\\t");
        } else if (u == '\r') {
            result += QStringLiteral("\\r");
        } else if (u < 0x20 || u == 0x7F) {
            result += QStringLiteral("\\x%1").arg(int(u), 2, 16, QLatin1Char('0'));
        } else if (isKeptByte(name, i)) {
            result += QStringLiteral("\\x%1").arg(int(u - escapeBase), 2, 16, QLatin1Char('0'));
        } else {
            result += c;
        }
    }
    return result;
}

QByteArray FileName::printable(const QString &name)
{
    QByteArray bytes = encode(name);
    if (bytes.contains('\n')) {
        bytes.replace("\n", "\\n");
    }
    return bytes;
}
