#include "plaintextindex.h"

#include <QChar>

#include <algorithm>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace {

// Windows-1252 from 0x80 to 0x9F; the five unassigned bytes keep their own code point.
constexpr char16_t Cp1252High[32] = {
    0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160, 0x2039, 0x0152, 0x008D, 0x017D, 0x008F,
    0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178,
};

} // namespace

char16_t PlainTextIndex::fromCp1252(uchar byte)
{
    return byte >= 0x80 && byte < 0xA0 ? Cp1252High[byte - 0x80] : char16_t(byte);
}

namespace {

// The character shown for a decoded one: control characters as their pictures, characters that
// would break the row or show nothing as the replacement character.
char16_t shown(char16_t c)
{
    if (c < 0x20 && c != u'\t') {
        return char16_t(0x2400 + c);
    }
    if (c == 0x7F) {
        return 0x2421;
    }
    if ((c >= 0x80 && c < 0xA0) || c == 0x2028 || c == 0x2029) {
        return 0xFFFD;
    }
    return c;
}

// The length of the valid UTF-8 sequence at p (at most n bytes there), or 0.
int utf8Sequence(const uchar *p, qsizetype n, char32_t *code)
{
    const uchar c = p[0];
    if (c < 0x80) {
        *code = c;
        return 1;
    }
    int length = 0;
    char32_t value = 0;
    uchar low = 0x80;
    uchar high = 0xBF;
    if (c >= 0xC2 && c <= 0xDF) {
        length = 2;
        value = c & 0x1F;
    } else if (c >= 0xE0 && c <= 0xEF) {
        length = 3;
        value = c & 0x0F;
        low = c == 0xE0 ? 0xA0 : 0x80;
        high = c == 0xED ? 0x9F : 0xBF;
    } else if (c >= 0xF0 && c <= 0xF4) {
        length = 4;
        value = c & 0x07;
        low = c == 0xF0 ? 0x90 : 0x80;
        high = c == 0xF4 ? 0x8F : 0xBF;
    } else {
        return 0;
    }
    if (n < length || p[1] < low || p[1] > high) {
        return 0;
    }
    value = (value << 6) | (p[1] & 0x3F);
    for (int i = 2; i < length; ++i) {
        if ((p[i] & 0xC0) != 0x80) {
            return 0;
        }
        value = (value << 6) | (p[i] & 0x3F);
    }
    *code = value;
    return length;
}

// Whether bytes are valid UTF-8; an incomplete sequence at the very end counts as valid when
// cutOff says the bytes go on beyond.
} // namespace

bool PlainTextIndex::isUtf8(const uchar *p, qsizetype n, bool cutOff)
{
    qsizetype i = 0;
    while (i < n) {
        // runs of ASCII eight bytes at a time
        while (i + 8 <= n) {
            quint64 word;
            std::memcpy(&word, p + i, 8);
            if (word & 0x8080808080808080ull) {
                break;
            }
            i += 8;
        }
        if (i >= n) {
            break;
        }
        char32_t code;
        const int length = utf8Sequence(p + i, n - i, &code);
        if (length == 0) {
            return cutOff && n - i < 4 && p[i] >= 0xC2;
        }
        i += length;
    }
    return true;
}

namespace {

struct Decoder
{
    PlainTextIndex::Encoding encoding;
    bool display; // the characters as shown, else as they are
    QString *out;
    std::vector<qint64> *offsets; // the byte offset of each character, when wanted

    void put(char16_t c, qint64 offset) const
    {
        out->append(QChar(display ? shown(c) : c));
        if (offsets) {
            offsets->push_back(offset);
        }
    }

    void putCode(char32_t code, qint64 offset) const
    {
        if (code >= 0x10000) {
            out->append(QChar(QChar::highSurrogate(code)));
            out->append(QChar(QChar::lowSurrogate(code)));
            if (offsets) {
                offsets->push_back(offset);
                offsets->push_back(offset);
            }
            return;
        }
        put(char16_t(code), offset);
    }

    // One line's bytes (or a part of a long one) starting at file offset base.
    void decode(const uchar *p, qsizetype n, qint64 base) const
    {
        switch (encoding) {
        case PlainTextIndex::Encoding::Utf8:
            if (PlainTextIndex::isUtf8(p, n, false)) {
                for (qsizetype i = 0; i < n;) {
                    char32_t code;
                    const int length = utf8Sequence(p + i, n - i, &code);
                    putCode(code, base + i);
                    i += length;
                }
                return;
            }
            [[fallthrough]];
        case PlainTextIndex::Encoding::Windows1252:
            for (qsizetype i = 0; i < n; ++i) {
                put(PlainTextIndex::fromCp1252(p[i]), base + i);
            }
            return;
        case PlainTextIndex::Encoding::Utf16LE:
        case PlainTextIndex::Encoding::Utf16BE: {
            const bool le = encoding == PlainTextIndex::Encoding::Utf16LE;
            auto unit = [&](qsizetype i) -> char16_t { return le ? char16_t(p[i] | (p[i + 1] << 8)) : char16_t((p[i] << 8) | p[i + 1]); };
            qsizetype i = 0;
            for (; i + 1 < n; i += 2) {
                const char16_t c = unit(i);
                if (QChar::isHighSurrogate(c) && i + 3 < n && QChar::isLowSurrogate(unit(i + 2))) {
                    putCode(QChar::surrogateToUcs4(c, unit(i + 2)), base + i);
                    i += 2;
                } else if (QChar::isSurrogate(c)) {
                    put(0xFFFD, base + i);
                } else {
                    put(c, base + i);
                }
            }
            if (i < n) {
                put(0xFFFD, base + i); // half a character at the end of the file
            }
            return;
        }
        }
    }
};

} // namespace

const char *PlainTextIndex::findCrOrLf(const char *p, const char *end)
{
#if defined(__SSE2__)
    const __m128i cr = _mm_set1_epi8('\r');
    const __m128i lf = _mm_set1_epi8('\n');
    while (end - p >= 16) {
        const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i *>(p));
        const int mask = _mm_movemask_epi8(_mm_or_si128(_mm_cmpeq_epi8(v, cr), _mm_cmpeq_epi8(v, lf)));
        if (mask != 0) {
            return p + __builtin_ctz(unsigned(mask));
        }
        p += 16;
    }
#endif
    for (; p < end; ++p) {
        if (*p == '\r' || *p == '\n') {
            return p;
        }
    }
    return nullptr;
}

const char *PlainTextIndex::findLastCrOrLf(const char *begin, const char *end)
{
#if defined(__SSE2__)
    const __m128i cr = _mm_set1_epi8('\r');
    const __m128i lf = _mm_set1_epi8('\n');
    while (end - begin >= 16) {
        const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i *>(end - 16));
        const int mask = _mm_movemask_epi8(_mm_or_si128(_mm_cmpeq_epi8(v, cr), _mm_cmpeq_epi8(v, lf)));
        if (mask != 0) {
            return end - 16 + (31 - __builtin_clz(unsigned(mask)));
        }
        end -= 16;
    }
#endif
    while (end > begin) {
        --end;
        if (*end == '\r' || *end == '\n') {
            return end;
        }
    }
    return nullptr;
}

void PlainTextIndex::decode(Encoding encoding, bool display, const uchar *p, qsizetype n, qint64 base, QString *out, std::vector<qint64> *offsets)
{
    Decoder{encoding, display, out, offsets}.decode(p, n, base);
}

bool PlainTextIndex::isUtf16(Encoding encoding)
{
    return encoding == Encoding::Utf16LE || encoding == Encoding::Utf16BE;
}

PlainTextIndex::Encoding PlainTextIndex::detect(const uchar *p, qint64 size, qint64 *textStart)
{
    *textStart = 0;
    if (size >= 3 && p[0] == 0xEF && p[1] == 0xBB && p[2] == 0xBF) {
        *textStart = 3;
        return Encoding::Utf8;
    }
    if (size >= 2 && p[0] == 0xFF && p[1] == 0xFE) {
        *textStart = 2;
        return Encoding::Utf16LE;
    }
    if (size >= 2 && p[0] == 0xFE && p[1] == 0xFF) {
        *textStart = 2;
        return Encoding::Utf16BE;
    }
    const qint64 sample = std::min(size, SampleBytes);
    return isUtf8(p, sample, sample < size) ? Encoding::Utf8 : Encoding::Windows1252;
}

// The first line end in [from, to), or -1: the start of the line end's last unit, the LF of an
// LF or a CR LF or a CR on its own. A CR right before to whose LF lies at to is no line end of
// the range: the LF there is.
qint64 PlainTextIndex::findLineEnd(const char *map, qint64 from, qint64 to) const
{
    if (from >= to) {
        return -1;
    }
    if (!isUtf16(m_encoding)) {
        qint64 pos = from;
        while (pos < to) {
            const char *hit = findCrOrLf(map + pos, map + to);
            if (!hit) {
                return -1;
            }
            const qint64 at = hit - map;
            if (*hit == '\n' || at + 1 >= m_end || map[at + 1] != '\n') {
                return at;
            }
            pos = at + 1; // the CR of a CR LF: its LF ends the line
        }
        return -1;
    }
    const bool le = m_encoding == Encoding::Utf16LE;
    // the low byte of a unit: the first of its two bytes in LE, the second in BE
    const qint64 low = le ? 0 : 1;
    qint64 pos = from + low;
    const qint64 limit = std::min(to + low, m_end);
    while (pos < limit) {
        const char *hit = findCrOrLf(map + pos, map + limit);
        if (!hit) {
            return -1;
        }
        const qint64 at = hit - map;
        const qint64 unit = at - low;
        pos = at + 1;
        if ((unit - m_start) % 2 != 0 || unit + 1 >= m_end || map[unit + 1 - low] != 0) {
            continue;
        }
        if (*hit == '\n' || unit + 3 >= m_end || map[unit + 2 + low] != '\n' || map[unit + 3 - low] != 0) {
            return unit;
        }
    }
    return -1;
}

// The last line end in [from, to) as findLineEnd counts them, or -1.
qint64 PlainTextIndex::findLastLineEnd(const char *map, qint64 from, qint64 to) const
{
    if (from >= to) {
        return -1;
    }
    if (!isUtf16(m_encoding)) {
        qint64 high = to;
        while (high > from) {
            const char *hit = findLastCrOrLf(map + from, map + high);
            if (!hit) {
                return -1;
            }
            const qint64 at = hit - map;
            if (*hit == '\n' || at + 1 >= m_end || map[at + 1] != '\n') {
                return at;
            }
            high = at;
        }
        return -1;
    }
    const bool le = m_encoding == Encoding::Utf16LE;
    const qint64 low = le ? 0 : 1;
    const qint64 bottom = from + low;
    qint64 high = std::min(to + low, m_end);
    while (high > bottom) {
        const char *hit = findLastCrOrLf(map + bottom, map + high);
        if (!hit) {
            return -1;
        }
        const qint64 at = hit - map;
        const qint64 unit = at - low;
        high = at;
        if ((unit - m_start) % 2 != 0 || unit + 1 >= m_end || map[unit + 1 - low] != 0) {
            continue;
        }
        if (*hit == '\n' || unit + 3 >= m_end || map[unit + 2 + low] != '\n' || map[unit + 3 - low] != 0) {
            return unit;
        }
    }
    return -1;
}

// Whether a long line is cut at the block boundary aligned: only when the whole block before it
// holds no line end, and not right before a line end. Returns the row start there (moved past
// the rest of a character cut in two), or -1.
qint64 PlainTextIndex::adjustSplit(const char *map, qint64 aligned) const
{
    const auto *p = reinterpret_cast<const uchar *>(map);
    qint64 at = aligned;
    if (isUtf16(m_encoding)) {
        if (at + 1 < m_end) {
            const char16_t unit = m_encoding == Encoding::Utf16LE ? char16_t(p[at] | (p[at + 1] << 8)) : char16_t((p[at] << 8) | p[at + 1]);
            if (unit == u'\n' || unit == u'\r') {
                return -1;
            }
            if (QChar::isLowSurrogate(unit)) {
                at += 2;
            }
        }
    } else {
        if (p[at] == '\n' || p[at] == '\r') {
            return -1;
        }
        if (m_encoding == Encoding::Utf8) {
            for (int i = 0; i < 3 && at < m_end && (p[at] & 0xC0) == 0x80; ++i) {
                ++at;
            }
        }
    }
    return at < m_end ? at : -1;
}

bool PlainTextIndex::isSplitPoint(const char *map, qint64 aligned) const
{
    return aligned > m_start && aligned < m_end && aligned % RowBlock == 0 && findLineEnd(map, std::max(m_start, aligned - RowBlock), aligned) < 0;
}

qint64 PlainTextIndex::nextRowStart(const char *map, qint64 start) const
{
    const qint64 unit = isUtf16(m_encoding) ? 2 : 1;
    qint64 pos = start;
    while (true) {
        const qint64 aligned = (pos / RowBlock + 1) * RowBlock;
        const qint64 lineEnd = findLineEnd(map, pos, std::min(aligned, m_end));
        if (lineEnd >= 0) {
            return std::min(lineEnd + unit, m_end);
        }
        if (aligned >= m_end) {
            return m_end;
        }
        if (isSplitPoint(map, aligned)) {
            const qint64 split = adjustSplit(map, aligned);
            if (split > start) {
                return split;
            }
        }
        pos = aligned;
    }
}

qint64 PlainTextIndex::prevRowStart(const char *map, qint64 start) const
{
    const qint64 unit = isUtf16(m_encoding) ? 2 : 1;
    if (start <= m_start) {
        return m_start;
    }
    // a block boundary right before start, which the search below does not reach
    const qint64 last = start - unit;
    if (last % RowBlock == 0 && isSplitPoint(map, last)) {
        const qint64 split = adjustSplit(map, last);
        if (split >= 0 && split < start) {
            return split;
        }
    }
    qint64 high = start - unit; // a line end at or after it ends the row before start
    while (high > m_start) {
        const qint64 blockStart = ((high - 1) / RowBlock) * RowBlock;
        const qint64 lineEnd = findLastLineEnd(map, std::max(blockStart, m_start), high);
        if (lineEnd >= 0) {
            return lineEnd + unit;
        }
        if (blockStart <= m_start) {
            break;
        }
        if (isSplitPoint(map, blockStart)) {
            const qint64 split = adjustSplit(map, blockStart);
            if (split >= 0 && split < start) {
                return split;
            }
        }
        high = blockStart;
    }
    return m_start;
}
