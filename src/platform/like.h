#pragma once

#include <QString>
#include <QStringView>

#include <vector>

// The forms runtime's Like operator: text Like pattern, with a binary comparison (callers that
// want to ignore case upper-case both sides).
//
//   *        any run of characters, also none
//   ?        one character
//   #        one digit 0 to 9
//   [list]   one character of the list; "a-z" in a list is a range, a "-" first or last is itself
//   [!list]  one character not in the list ("[!]" alone is the list of "!")
//   []       no character at all
//
// Inside brackets "[", "*", "?" and "#" are themselves; "]" outside brackets is itself. A "["
// without its "]" and a range whose end comes before its start are an invalid pattern: the
// pattern is refused with run-time error 93, whatever the text. Characters are Unicode code
// points, so "?" takes a character outside the Basic Multilingual Plane whole.
//
// Matching takes at most (text length x pattern length) steps: a failed match gives the last "*"
// one more character and never returns to an earlier one.
class LikePattern
{
public:
    // Throws RuntimeError 93 for an invalid pattern.
    explicit LikePattern(QStringView pattern);

    bool matches(QStringView text) const;

private:
    struct Token
    {
        enum Kind : unsigned char
        {
            AnyRun,
            AnyOne,
            Digit,
            Literal,
            List
        } kind;
        bool negated = false;
        char32_t character = 0; // Literal
        size_t firstRange = 0; // List: its ranges in m_ranges
        size_t rangeCount = 0;
    };
    struct Range
    {
        char32_t first;
        char32_t last;
    };

    bool matchesOne(const Token &token, char32_t c) const;

    std::vector<Token> m_tokens;
    std::vector<Range> m_ranges;
};

// text Like pattern; throws RuntimeError 93 for an invalid pattern.
bool like(const QString &text, const QString &pattern);
