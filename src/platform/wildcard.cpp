#include "wildcard.h"

#include <algorithm>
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

void sortNames(QStringList &names)
{
    struct Keyed
    {
        QString key;
        qsizetype index;
    };
    std::vector<Keyed> keyed;
    keyed.reserve(size_t(names.size()));
    for (qsizetype i = 0; i < names.size(); ++i) {
        keyed.push_back({names.at(i).toCaseFolded(), i});
    }
    std::sort(keyed.begin(), keyed.end(), [&](const Keyed &a, const Keyed &b) {
        const int c = QStringView(a.key).compare(QStringView(b.key));
        if (c != 0) {
            return c < 0;
        }
        return names.at(a.index) < names.at(b.index);
    });
    QStringList sorted;
    sorted.reserve(names.size());
    for (const Keyed &k : keyed) {
        sorted.append(std::move(names[k.index]));
    }
    names = std::move(sorted);
}
