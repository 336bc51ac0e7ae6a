#pragma once

#include <QString>
#include <QStringList>

// File patterns: ";"-separated wildcards, "*" any run, "?" one character, matched against the
// whole name regardless of case. A pattern ending in ".*" also matches a name without a dot
// ("readme.*" matches "README"); one ending in a single "." matches only names without a dot.
class Wildcard
{
public:
    explicit Wildcard(const QString &patterns = QStringLiteral("*.*"));

    bool matches(QStringView name) const;
    bool matchesEverything() const { return m_everything; }

private:
    struct Pattern
    {
        QString folded; // the wildcard, case-folded
        enum Kind
        {
            Plain,
            OrNoDot,
            OnlyNoDot
        } kind
            = Plain;
        QString stem; // for OrNoDot and OnlyNoDot: the wildcard without its ending
    };
    static bool globMatch(QStringView pattern, QStringView name);

    QList<Pattern> m_patterns;
    bool m_everything = false;
};

// Case-insensitive order of names, ties broken by the exact name.
bool lessCaseInsensitive(const QString &a, const QString &b);

// Sorts names case-insensitively, ties by the exact name, folding each name once.
void sortNames(QStringList &names);
