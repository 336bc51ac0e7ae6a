#include "like.h"

#include "formats/runtimeerror.h"

namespace {

std::u32string codePoints(QStringView text)
{
    std::u32string result;
    result.reserve(size_t(text.size()));
    for (qsizetype i = 0; i < text.size(); ++i) {
        const char16_t u = text[i].unicode();
        if (QChar::isHighSurrogate(u) && i + 1 < text.size() && QChar::isLowSurrogate(text[i + 1].unicode())) {
            result.push_back(QChar::surrogateToUcs4(u, text[i + 1].unicode()));
            ++i;
        } else {
            // a lone surrogate stays one character of its own
            result.push_back(u);
        }
    }
    return result;
}

[[noreturn]] void invalidPattern()
{
    throw RuntimeError(ErrorNumber::InvalidPatternString);
}

} // namespace

LikePattern::LikePattern(QStringView pattern)
{
    const std::u32string p = codePoints(pattern);
    const size_t n = p.size();
    size_t i = 0;
    while (i < n) {
        const char32_t c = p[i];
        if (c == U'*') {
            // a run of stars is one star
            if (m_tokens.empty() || m_tokens.back().kind != Token::AnyRun) {
                m_tokens.push_back({Token::AnyRun});
            }
            ++i;
        } else if (c == U'?') {
            m_tokens.push_back({Token::AnyOne});
            ++i;
        } else if (c == U'#') {
            m_tokens.push_back({Token::Digit});
            ++i;
        } else if (c == U'[') {
            size_t close = i + 1;
            while (close < n && p[close] != U']') {
                ++close;
            }
            if (close == n) {
                invalidPattern();
            }
            size_t at = i + 1;
            if (at == close) {
                // "[]" stands for no character
                i = close + 1;
                continue;
            }
            Token token{Token::List};
            if (p[at] == U'!' && at + 1 < close) {
                token.negated = true;
                ++at;
            }
            token.firstRange = m_ranges.size();
            while (at < close) {
                const char32_t first = p[at];
                if (at + 2 < close && p[at + 1] == U'-') {
                    const char32_t last = p[at + 2];
                    if (last < first) {
                        invalidPattern();
                    }
                    m_ranges.push_back({first, last});
                    at += 3;
                } else {
                    m_ranges.push_back({first, first});
                    ++at;
                }
            }
            token.rangeCount = m_ranges.size() - token.firstRange;
            m_tokens.push_back(token);
            i = close + 1;
        } else {
            Token token{Token::Literal};
            token.character = c;
            m_tokens.push_back(token);
            ++i;
        }
    }
}

bool LikePattern::matchesOne(const Token &token, char32_t c) const
{
    switch (token.kind) {
    case Token::AnyOne:
        return true;
    case Token::Digit:
        return c >= U'0' && c <= U'9';
    case Token::Literal:
        return c == token.character;
    case Token::List: {
        bool inList = false;
        for (size_t r = token.firstRange; r < token.firstRange + token.rangeCount; ++r) {
            if (c >= m_ranges[r].first && c <= m_ranges[r].last) {
                inList = true;
                break;
            }
        }
        return inList != token.negated;
    }
    case Token::AnyRun:
        break;
    }
    return false;
}

bool LikePattern::matches(QStringView textView) const
{
    const std::u32string text = codePoints(textView);
    const size_t tokenCount = m_tokens.size();
    size_t t = 0;
    size_t p = 0;
    bool haveStar = false;
    size_t starToken = 0; // the token after the last "*" met
    size_t starText = 0; // where the text after that "*" starts now
    while (t < text.size()) {
        if (p < tokenCount && m_tokens[p].kind == Token::AnyRun) {
            haveStar = true;
            starToken = ++p;
            starText = t;
        } else if (p < tokenCount && matchesOne(m_tokens[p], text[t])) {
            // every token but "*" takes exactly one character
            ++p;
            ++t;
        } else if (haveStar) {
            p = starToken;
            t = ++starText;
        } else {
            return false;
        }
    }
    while (p < tokenCount && m_tokens[p].kind == Token::AnyRun) {
        ++p;
    }
    return p == tokenCount;
}

bool like(const QString &text, const QString &pattern)
{
    return LikePattern(pattern).matches(text);
}
