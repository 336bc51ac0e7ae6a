/*
 * Converts the number at the start of a text to a double. After "&" and a letter, radixNumber adds
 * up hexadecimal or octal digits and wraps the sum to a signed integer; otherwise Val gathers the
 * decimal characters without their blanks in a buffer for std::from_chars. Text without a number
 * gives 0, and both ways throw Overflow for a value that is too large.
 */
#include "valtext.h"

#include "formats/runtimeerror.h"

#include <QByteArray>

#include <charconv>
#include <cstdint>

namespace {
// A carriage return is not among these, so it ends a number.
bool isBlank(char16_t c)
{
    return c == u' ' || c == u'\t' || c == u'\n';
}

int digitValue(char16_t c)
{
    if (c >= u'0' && c <= u'9') {
        return c - u'0';
    }
    if (c >= u'a' && c <= u'f') {
        return c - u'a' + 10;
    }
    if (c >= u'A' && c <= u'F') {
        return c - u'A' + 10;
    }
    // Above both bases, so a character that is no digit stops the loop just as an 8 does in an
    // octal number.
    return 99;
}

double radixNumber(QStringView text, qsizetype i, int base)
{
    uint64_t value = 0;
    for (; i < text.size(); ++i) {
        const char16_t c = text[i].unicode();
        if (isBlank(c)) {
            continue;
        }
        const int digit = digitValue(c);
        if (digit >= base) {
            break;
        }
        value = value * uint64_t(base) + uint64_t(digit);
        // Checked after each digit, so the next multiplication cannot overflow 64 bits.
        if (value > 0xFFFFFFFFu) {
            throw RuntimeError(ErrorNumber::Overflow);
        }
    }
    // The value decides, not the count of digits: &H8000 and &H00008000 are both -32768, while
    // &H10000 is 65536.
    if (value <= 0xFFFFu) {
        return double(int16_t(uint16_t(value)));
    }
    return double(int32_t(uint32_t(value)));
}
} // namespace

double Val(QStringView text)
{
    const qsizetype n = text.size();
    qsizetype i = 0;
    // Gives NUL past the end, which matches none of the characters tested, so looking ahead needs
    // no bounds check.
    auto at = [&](qsizetype k) -> char16_t { return k < n ? text[k].unicode() : u'\0'; };
    auto skipBlanks = [&](qsizetype k) {
        while (k < n && isBlank(text[k].unicode())) {
            ++k;
        }
        return k;
    };
    i = skipBlanks(i);
    if (at(i) == u'&') {
        const qsizetype k = skipBlanks(i + 1);
        const char16_t kind = at(k);
        if (kind == u'H' || kind == u'h') {
            return radixNumber(text, k + 1, 16);
        }
        if (kind == u'O' || kind == u'o') {
            return radixNumber(text, k + 1, 8);
        }
        return 0;
    }

    // the number without its blanks, in the form std::from_chars reads
    QByteArray number;
    // Kept out of the buffer because std::from_chars accepts no leading plus.
    bool negative = false;
    if (at(i) == u'+' || at(i) == u'-') {
        negative = at(i) == u'-';
        ++i;
    }
    bool point = false;
    bool mantissaDigits = false;
    bool negativeExponent = false;
    for (; i < n; ++i) {
        const char16_t c = text[i].unicode();
        if (isBlank(c)) {
            continue;
        }
        if (c >= u'0' && c <= u'9') {
            number += char(c);
            mantissaDigits = true;
        } else if (c == u'.' && !point) {
            number += '.';
            point = true;
        } else if ((c == u'e' || c == u'E' || c == u'd' || c == u'D') && mantissaDigits) {
            // an exponent only when digits follow it
            qsizetype k = skipBlanks(i + 1);
            bool exponentNegative = false;
            if (at(k) == u'+' || at(k) == u'-') {
                exponentNegative = at(k) == u'-';
                k = skipBlanks(k + 1);
            }
            // The letter is then left unread: "12 days" gives 12, while "1d2" gives 100.
            if (at(k) < u'0' || at(k) > u'9') {
                break;
            }
            number += exponentNegative ? "e-" : "e";
            negativeExponent = exponentNegative;
            for (; k < n; ++k) {
                const char16_t e = text[k].unicode();
                if (isBlank(e)) {
                    continue;
                }
                if (e < u'0' || e > u'9') {
                    break;
                }
                number += char(e);
            }
            break;
        } else {
            break;
        }
    }
    if (!mantissaDigits) {
        return 0;
    }
    double value = 0;
    const auto [end, error] = std::from_chars(number.constData(), number.constData() + number.size(), value, std::chars_format::general);
    Q_UNUSED(end);
    // from_chars reports too large and too small alike, so the exponent's sign decides: "1e-400"
    // is 0, "1e400" overflows.
    if (error == std::errc::result_out_of_range) {
        if (negativeExponent) {
            return 0;
        }
        throw RuntimeError(ErrorNumber::Overflow);
    }
    if (error != std::errc()) {
        return 0;
    }
    // Drops the sign of zero, so "-0" does not give a negative zero.
    if (value == 0) {
        return 0;
    }
    return negative ? -value : value;
}
