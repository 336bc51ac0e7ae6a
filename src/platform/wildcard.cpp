#include "wildcard.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <vector>

Wildcard::Wildcard(const QString &patterns)
{
    const QStringList parts = patterns.split(QLatin1Char(';'));
    for (const QString &part : parts) {
        const QString trimmed = part.trimmed();
        if (trimmed.isEmpty()) {
            continue;
        }
        if (trimmed == QLatin1String("*") || trimmed == QLatin1String("*.*")) {
            m_everything = true;
        }
        Pattern pattern;
        pattern.folded = trimmed.toCaseFolded();
        if (pattern.folded.endsWith(QLatin1String(".*"))) {
            pattern.kind = Pattern::OrNoDot;
            pattern.stem = pattern.folded.chopped(2);
        } else if (pattern.folded.endsWith(QLatin1Char('.'))) {
            pattern.kind = Pattern::OnlyNoDot;
            pattern.stem = pattern.folded.chopped(1);
        }
        m_patterns.append(pattern);
    }
}

bool Wildcard::matches(QStringView name) const
{
    if (m_everything) {
        return true;
    }
    if (m_patterns.isEmpty()) {
        return false;
    }
    const QString folded = name.toString().toCaseFolded();
    const bool hasDot = folded.contains(QLatin1Char('.'));
    for (const Pattern &pattern : m_patterns) {
        switch (pattern.kind) {
        case Pattern::Plain:
            if (globMatch(pattern.folded, folded)) {
                return true;
            }
            break;
        case Pattern::OrNoDot:
            if (globMatch(pattern.folded, folded) || (!hasDot && globMatch(pattern.stem, folded))) {
                return true;
            }
            break;
        case Pattern::OnlyNoDot:
            if (!hasDot && globMatch(pattern.stem, folded)) {
                return true;
            }
            break;
        }
    }
    return false;
}

namespace {
// UTF-16 units of the character at i: a surrogate pair is one character.
qsizetype characterLength(QStringView text, qsizetype i)
{
    return i + 1 < text.size() && text[i].isHighSurrogate() && text[i + 1].isLowSurrogate() ? 2 : 1;
}
} // namespace

// Linear-time wildcard matching: on a mismatch, the last "*" takes one more character.
// A "*" or "?" in the pattern is always a wildcard, also where the name holds the same character.
bool Wildcard::globMatch(QStringView pattern, QStringView name)
{
    qsizetype p = 0;
    qsizetype n = 0;
    qsizetype starP = -1;
    qsizetype starN = 0;
    while (n < name.size()) {
        if (p < pattern.size() && pattern[p] == QLatin1Char('*')) {
            starP = p++;
            starN = n;
        } else if (p < pattern.size() && pattern[p] == QLatin1Char('?')) {
            ++p;
            n += characterLength(name, n);
        } else if (p < pattern.size() && pattern[p] == name[n]) {
            ++p;
            ++n;
        } else if (starP >= 0) {
            p = starP + 1;
            starN += characterLength(name, starN);
            n = starN;
        } else {
            return false;
        }
    }
    while (p < pattern.size() && pattern[p] == QLatin1Char('*')) {
        ++p;
    }
    return p == pattern.size();
}

bool lessCaseInsensitive(const QString &a, const QString &b)
{
    const int folded = a.compare(b, Qt::CaseInsensitive);
    if (folded != 0) {
        return folded < 0;
    }
    return a < b;
}

namespace {
// Simple case folding code point by code point, as the case-insensitive comparison of text does;
// plain lower-case ASCII names come back shared, without a copy.
QString folded(const QString &name)
{
    const qsizetype n = name.size();
    const QChar *in = name.constData();
    qsizetype i = 0;
    while (i < n && in[i].unicode() < 0x80 && !(in[i].unicode() >= 'A' && in[i].unicode() <= 'Z')) {
        ++i;
    }
    if (i == n) {
        return name;
    }
    QString result = name;
    QChar *out = result.data();
    for (; i < n; ++i) {
        const char16_t u = out[i].unicode();
        if (u < 0x80) {
            if (u >= 'A' && u <= 'Z') {
                out[i] = QChar(char16_t(u + ('a' - 'A')));
            }
        } else if (QChar::isHighSurrogate(u) && i + 1 < n && QChar::isLowSurrogate(out[i + 1].unicode())) {
            const char32_t f = QChar::toCaseFolded(QChar::surrogateToUcs4(u, out[i + 1].unicode()));
            if (QChar::requiresSurrogates(f)) {
                out[i] = QChar(QChar::highSurrogate(f));
                out[i + 1] = QChar(QChar::lowSurrogate(f));
            }
            ++i;
        } else {
            const char32_t f = QChar::toCaseFolded(char32_t(u));
            if (!QChar::requiresSurrogates(f)) {
                out[i] = QChar(char16_t(f));
            }
        }
    }
    return result;
}
} // namespace

void sortNames(QStringList &names)
{
    // The sort compares a packed prefix of each folded name held in the record itself, so that
    // most comparisons stay in the cache; only equal prefixes look at the whole names.
    constexpr int prefixWords = 3; // 12 UTF-16 units
    struct Keyed
    {
        std::array<uint64_t, prefixWords> prefix;
        uint32_t index;
    };
    const qsizetype count = names.size();
    std::vector<QString> keys;
    keys.reserve(size_t(count));
    std::vector<Keyed> keyed;
    keyed.reserve(size_t(count));
    for (qsizetype i = 0; i < count; ++i) {
        keys.push_back(folded(names.at(i)));
        const QString &key = keys.back();
        Keyed k{{}, uint32_t(i)};
        for (int w = 0; w < prefixWords; ++w) {
            uint64_t word = 0;
            for (int u = 0; u < 4; ++u) {
                const qsizetype at = qsizetype(w) * 4 + u;
                // one more than the unit, so that a shorter name sorts before a longer one
                // (U+FFFF shares a value with U+FFFE: the whole names then decide)
                const uint64_t unit = at < key.size() ? std::min<uint64_t>(uint64_t(key.at(at).unicode()) + 1, 0xFFFF) : 0;
                word = word << 16 | unit;
            }
            k.prefix[size_t(w)] = word;
        }
        keyed.push_back(k);
    }
    std::sort(keyed.begin(), keyed.end(), [&](const Keyed &a, const Keyed &b) {
        if (a.prefix != b.prefix) {
            return a.prefix < b.prefix;
        }
        const int c = QStringView(keys[a.index]).compare(QStringView(keys[b.index]));
        if (c != 0) {
            return c < 0;
        }
        return names.at(a.index) < names.at(b.index);
    });
    QStringList sorted;
    sorted.reserve(count);
    for (const Keyed &k : keyed) {
        sorted.append(std::move(names[k.index]));
    }
    names = std::move(sorted);
}
