#include "biffwriter.h"

#include <cstring>

namespace BiffWriter {

namespace {

void add16(QByteArray &b, uint16_t v)
{
    b.append(char(v & 0xFF)).append(char(v >> 8));
}

void add32(QByteArray &b, uint32_t v)
{
    add16(b, uint16_t(v));
    add16(b, uint16_t(v >> 16));
}

void addDouble(QByteArray &b, double v)
{
    uint64_t bits;
    std::memcpy(&bits, &v, sizeof bits);
    add32(b, uint32_t(bits));
    add32(b, uint32_t(bits >> 32));
}

bool narrow(const QString &text)
{
    for (const QChar c : text) {
        if (c.unicode() > 0xFF) {
            return false;
        }
    }
    return true;
}

void addChars(QByteArray &b, const QString &text, bool wide)
{
    for (const QChar c : text) {
        if (wide) {
            add16(b, c.unicode());
        } else {
            b.append(char(c.unicode()));
        }
    }
}

// a BIFF8 string: the count, the flag byte, the characters in one byte each when they fit
QByteArray unicode(const QString &text, int countBytes)
{
    QByteArray b;
    if (countBytes == 1) {
        b.append(char(text.size()));
    } else {
        add16(b, uint16_t(text.size()));
    }
    const bool wide = !narrow(text);
    b.append(char(wide ? 1 : 0));
    addChars(b, text, wide);
    return b;
}

QByteArray bof(int version, uint16_t type)
{
    QByteArray b;
    switch (version) {
    case 2:
        add16(b, 0x0002);
        add16(b, type);
        return record(0x0009, b);
    case 3:
    case 4:
        add16(b, 0);
        add16(b, type);
        add16(b, 0);
        return record(version == 3 ? 0x0209 : 0x0409, b);
    case 5:
        add16(b, 0x0500);
        add16(b, type);
        add16(b, 0x0DBB);
        add16(b, 1994);
        return record(0x0809, b);
    default:
        add16(b, 0x0600);
        add16(b, type);
        add16(b, 0x0DBB);
        add16(b, 1996);
        add32(b, 0);
        add32(b, 6);
        return record(0x0809, b);
    }
}

QByteArray eof()
{
    return record(0x000A, QByteArray());
}

QByteArray string8(const QString &text, int countBytes)
{
    QByteArray b;
    const QByteArray bytes = text.toLatin1();
    if (countBytes == 1) {
        b.append(char(bytes.size()));
    } else {
        add16(b, uint16_t(bytes.size()));
    }
    return b + bytes;
}

} // namespace

void put16(QByteArray &bytes, qsizetype at, uint16_t value)
{
    bytes[at] = char(value & 0xFF);
    bytes[at + 1] = char(value >> 8);
}

void put32(QByteArray &bytes, qsizetype at, uint32_t value)
{
    put16(bytes, at, uint16_t(value));
    put16(bytes, at + 2, uint16_t(value >> 16));
}

QByteArray record(uint16_t id, const QByteArray &body)
{
    QByteArray b;
    add16(b, id);
    add16(b, uint16_t(body.size()));
    return b + body;
}

uint32_t rkInteger(int32_t value, bool hundredths)
{
    return (uint32_t(value) << 2) | 2u | (hundredths ? 1u : 0u);
}

uint32_t rkDouble(double value, bool hundredths)
{
    uint64_t bits;
    std::memcpy(&bits, &value, sizeof bits);
    return (uint32_t(bits >> 32) & 0xFFFFFFFC) | (hundredths ? 1u : 0u);
}

QByteArray Sheet::cellHead(int row, int column, int xf) const
{
    QByteArray b;
    add16(b, uint16_t(row));
    add16(b, uint16_t(column));
    if (m_version == 2) {
        // attributes: the XF, the number format, the alignment
        b.append(char(0)).append(char(xf & 0x3F)).append(char(0));
    } else {
        add16(b, uint16_t(xf));
    }
    return b;
}

QByteArray Sheet::string8(const QString &text, int countBytes) const
{
    return m_version >= 8 ? unicode(text, countBytes) : BiffWriter::string8(text, countBytes);
}

void Sheet::raw(uint16_t id, const QByteArray &body)
{
    m_records += record(id, body);
}

void Sheet::number(int row, int column, double value, int xf)
{
    QByteArray b = cellHead(row, column, xf);
    addDouble(b, value);
    raw(m_version == 2 ? 0x0003 : 0x0203, b);
}

void Sheet::integer(int row, int column, int value, int format)
{
    QByteArray b = cellHead(row, column, format);
    add16(b, uint16_t(value));
    raw(0x0002, b);
}

void Sheet::rk(int row, int column, uint32_t rk, int xf)
{
    QByteArray b = cellHead(row, column, xf);
    add32(b, rk);
    raw(0x027E, b);
}

void Sheet::mulRk(int row, int firstColumn, const std::vector<std::pair<int, uint32_t>> &xfAndRk)
{
    QByteArray b;
    add16(b, uint16_t(row));
    add16(b, uint16_t(firstColumn));
    for (const auto &[xf, value] : xfAndRk) {
        add16(b, uint16_t(xf));
        add32(b, value);
    }
    add16(b, uint16_t(firstColumn + int(xfAndRk.size()) - 1));
    raw(0x00BD, b);
}

void Sheet::label(int row, int column, const QString &text, int xf)
{
    if (m_version == 2) {
        raw(0x0004, cellHead(row, column, xf) + string8(text, 1));
    } else {
        raw(0x0204, cellHead(row, column, xf) + string8(text, 2));
    }
}

void Sheet::rstring(int row, int column, const QString &text, int runs)
{
    QByteArray b = cellHead(row, column, 0) + string8(text, 2);
    if (m_version >= 8) {
        add16(b, uint16_t(runs));
        for (int i = 0; i < runs; ++i) {
            add16(b, uint16_t(i));
            add16(b, 0);
        }
    } else {
        b.append(char(runs));
        for (int i = 0; i < runs; ++i) {
            b.append(char(i)).append(char(0));
        }
    }
    raw(0x00D6, b);
}

void Sheet::labelSst(int row, int column, int index, int xf)
{
    QByteArray b = cellHead(row, column, xf);
    add32(b, uint32_t(index));
    raw(0x00FD, b);
}

void Sheet::boolean(int row, int column, bool value)
{
    QByteArray b = cellHead(row, column, 0);
    b.append(char(value ? 1 : 0)).append(char(0));
    raw(m_version == 2 ? 0x0005 : 0x0205, b);
}

void Sheet::error(int row, int column, uint8_t code)
{
    QByteArray b = cellHead(row, column, 0);
    b.append(char(code)).append(char(1));
    raw(m_version == 2 ? 0x0005 : 0x0205, b);
}

void Sheet::formula(int row, int column, const QByteArray &result, int xf)
{
    QByteArray b = cellHead(row, column, xf) + result;
    const QByteArray tokens("\x1E\x07\x00", 3); // the integer 7
    if (m_version == 2) {
        b.append(char(0)).append(char(tokens.size()));
        raw(0x0006, b + tokens);
        return;
    }
    add16(b, 0);
    if (m_version >= 5) {
        add32(b, 0);
    }
    add16(b, uint16_t(tokens.size()));
    raw(m_version == 3 ? 0x0206 : m_version == 4 ? 0x0406 : 0x0006, b + tokens);
}

void Sheet::formulaNumber(int row, int column, double value, int xf)
{
    QByteArray result;
    addDouble(result, value);
    formula(row, column, result, xf);
}

namespace {

QByteArray specialResult(uint8_t kind, uint8_t value)
{
    QByteArray result(8, '\0');
    result[0] = char(kind);
    result[2] = char(value);
    result[6] = char(0xFF);
    result[7] = char(0xFF);
    return result;
}

} // namespace

void Sheet::formulaString(int row, int column, const QString &text)
{
    formula(row, column, specialResult(0, 0), 0);
    raw(m_version == 2 ? 0x0007 : 0x0207, string8(text, m_version == 2 ? 1 : 2));
}

void Sheet::formulaBool(int row, int column, bool value)
{
    formula(row, column, specialResult(1, value ? 1 : 0), 0);
}

void Sheet::formulaError(int row, int column, uint8_t code)
{
    formula(row, column, specialResult(2, code), 0);
}

void Sheet::formulaEmpty(int row, int column)
{
    formula(row, column, specialResult(3, 0), 0);
}

void Sheet::blank(int row, int column)
{
    raw(m_version == 2 ? 0x0001 : 0x0201, cellHead(row, column, 0));
}

void Sheet::mulBlank(int row, int firstColumn, int lastColumn)
{
    QByteArray b;
    add16(b, uint16_t(row));
    add16(b, uint16_t(firstColumn));
    for (int c = firstColumn; c <= lastColumn; ++c) {
        add16(b, 0);
    }
    add16(b, uint16_t(lastColumn));
    raw(0x00BE, b);
}

namespace {

// The SST split into records of at most limit bytes: a string's header stays whole, its
// characters go on after a new flag byte, its runs and far-east bytes go on as they are.
QByteArray sharedStrings(const Workbook &book)
{
    std::vector<QByteArray> parts(1);
    add32(parts[0], uint32_t(book.sst.size()));
    add32(parts[0], uint32_t(book.sst.size()));
    const qsizetype limit = book.recordLimit;
    const auto room = [&] { return limit - parts.back().size(); };
    for (const SstString &s : book.sst) {
        bool wide = !narrow(s.text);
        QByteArray head;
        add16(head, uint16_t(s.text.size()));
        head.append(char((wide ? 1 : 0) | (s.runs ? 8 : 0) | (s.farEastBytes ? 4 : 0)));
        if (s.runs) {
            add16(head, uint16_t(s.runs));
        }
        if (s.farEastBytes) {
            add32(head, uint32_t(s.farEastBytes));
        }
        if (room() < head.size() + 2) {
            parts.emplace_back();
        }
        parts.back() += head;
        qsizetype done = 0;
        while (done < s.text.size()) {
            const qsizetype fit = std::min<qsizetype>(s.text.size() - done, room() / (wide ? 2 : 1));
            if (fit <= 0) {
                parts.emplace_back();
                wide = wide || book.widenContinuations;
                parts.back().append(char(wide ? 1 : 0));
                continue;
            }
            addChars(parts.back(), s.text.mid(done, fit), wide);
            done += fit;
        }
        QByteArray tail;
        for (int r = 0; r < s.runs; ++r) {
            add16(tail, uint16_t(r));
            add16(tail, 0);
        }
        tail.append(QByteArray(s.farEastBytes, '\x5A'));
        while (!tail.isEmpty()) {
            if (room() <= 0) {
                parts.emplace_back();
            }
            const qsizetype fit = std::min<qsizetype>(tail.size(), room());
            parts.back() += tail.left(fit);
            tail.remove(0, fit);
        }
    }
    QByteArray out = record(0x00FC, parts[0]);
    for (size_t i = 1; i < parts.size(); ++i) {
        out += record(0x003C, parts[i]);
    }
    return out;
}

} // namespace

QByteArray Workbook::stream() const
{
    const bool b8 = version >= 8;
    QByteArray globals = bof(version, 0x0005);
    if (password) {
        globals += record(0x002F, QByteArray(6, '\x01'));
    }
    QByteArray body;
    add16(body, uint16_t(b8 ? 1200 : codePage));
    globals += record(0x0042, body);
    body.clear();
    add16(body, date1904 ? 1 : 0);
    globals += record(0x0022, body);
    body.clear();
    add16(body, 200);
    add16(body, 0);
    add16(body, 0x7FFF);
    add16(body, 400);
    add16(body, 0);
    body.append(char(0)).append(char(0)).append(char(0)).append(char(0));
    body += b8 ? unicode(QStringLiteral("Arial"), 1) : BiffWriter::string8(QStringLiteral("Arial"), 1);
    globals += record(0x0031, body);
    for (const auto &[index, format] : formats) {
        body.clear();
        add16(body, uint16_t(index));
        body += b8 ? unicode(format, 2) : BiffWriter::string8(format, 1);
        globals += record(0x041E, body);
    }
    const std::vector<int> xfs = xfFormats.empty() ? std::vector<int>{0} : xfFormats;
    for (const int format : xfs) {
        body.clear();
        add16(body, 0);
        add16(body, uint16_t(format));
        add16(body, 0x0001); // locked, a cell XF whose parent is style 0
        body.append(QByteArray(b8 ? 14 : 10, '\0'));
        globals += record(0x00E0, body);
    }
    // the sheets' offsets are known once the globals' size is
    std::vector<qsizetype> patch;
    for (const Workbook::Sheet &sheet : sheets) {
        body.clear();
        add32(body, 0);
        body.append(char(0)).append(char(sheet.type));
        body += b8 ? unicode(sheet.name, 1) : BiffWriter::string8(sheet.name, 1);
        patch.push_back(globals.size() + 4);
        globals += record(0x0085, body);
    }
    if (b8 && !sst.empty()) {
        globals += sharedStrings(*this);
    }
    globals += eof();
    QByteArray out = globals;
    for (size_t i = 0; i < sheets.size(); ++i) {
        put32(out, patch[i], uint32_t(out.size()));
        const uint16_t type = sheets[i].type == 2 ? 0x0020 : sheets[i].type == 1 ? 0x0040 : 0x0010;
        out += bof(version, type);
        QByteArray dimension(b8 ? 14 : 10, '\0');
        out += record(0x0200, dimension);
        out += sheets[i].records;
        out += eof();
    }
    return out;
}

QByteArray worksheet(int version, const std::vector<QString> &formats, const std::vector<int> &xfFormats, const QByteArray &records, bool date1904)
{
    QByteArray out = bof(version, 0x0010);
    QByteArray body;
    add16(body, 1252);
    out += record(0x0042, body);
    body.clear();
    add16(body, date1904 ? 1 : 0);
    out += record(0x0022, body);
    for (const QString &format : formats) {
        body.clear();
        if (version == 4) {
            add16(body, 0);
        }
        body += BiffWriter::string8(format, 1);
        out += record(version == 4 ? 0x041E : 0x001E, body);
    }
    for (const int format : xfFormats) {
        body.clear();
        body.append(char(0)).append(char(format));
        body.append(QByteArray(version == 2 ? 2 : 10, '\0'));
        out += record(version == 2 ? 0x0043 : version == 3 ? 0x0243 : 0x0443, body);
    }
    out += records;
    out += eof();
    return out;
}

QByteArray compoundFile(const std::vector<std::pair<QString, QByteArray>> &streams, CompoundLayout *layout)
{
    constexpr uint32_t End = 0xFFFFFFFE;
    constexpr uint32_t Free = 0xFFFFFFFF;
    const auto sectorsOf = [](qsizetype bytes, qsizetype size) { return uint32_t((bytes + size - 1) / size); };

    // the mini stream: small streams one after another in 64-byte sectors
    QByteArray mini;
    std::vector<uint32_t> miniFat;
    CompoundLayout plan;
    for (const auto &[name, bytes] : streams) {
        const bool small = bytes.size() < 4096;
        plan.inMiniStream.push_back(small);
        if (small) {
            const uint32_t first = uint32_t(miniFat.size());
            const uint32_t count = sectorsOf(bytes.size(), 64);
            for (uint32_t i = 0; i < count; ++i) {
                miniFat.push_back(i + 1 == count ? End : first + i + 1);
            }
            plan.streamStarts.push_back(count ? first : End);
            mini += bytes;
            mini.append(QByteArray(qsizetype(count) * 64 - bytes.size(), '\0'));
        } else {
            plan.streamStarts.push_back(0);
        }
    }
    const uint32_t directorySectors = sectorsOf(qsizetype(streams.size() + 1) * 128, 512);
    const uint32_t miniFatSectors = sectorsOf(qsizetype(miniFat.size()) * 4, 512);
    const uint32_t miniSectors = sectorsOf(mini.size(), 512);
    uint32_t dataSectors = directorySectors + miniFatSectors + miniSectors;
    for (const auto &[name, bytes] : streams) {
        if (bytes.size() >= 4096) {
            dataSectors += sectorsOf(bytes.size(), 512);
        }
    }
    uint32_t fatCount = 1;
    uint32_t difatCount = 0;
    for (;;) {
        difatCount = fatCount > 109 ? sectorsOf((fatCount - 109) * 4, 508) : 0;
        const uint32_t total = fatCount + difatCount + dataSectors;
        if (fatCount * 128 >= total) {
            break;
        }
        ++fatCount;
    }
    std::vector<uint32_t> fat;
    uint32_t next = 0;
    for (uint32_t i = 0; i < fatCount; ++i) {
        plan.fatSectors.push_back(next++);
        fat.push_back(0xFFFFFFFD);
    }
    for (uint32_t i = 0; i < difatCount; ++i) {
        plan.difatSectors.push_back(next++);
        fat.push_back(0xFFFFFFFC);
    }
    const auto chain = [&](uint32_t count) {
        const uint32_t first = next;
        for (uint32_t i = 0; i < count; ++i) {
            fat.push_back(i + 1 == count ? End : next + 1);
            ++next;
        }
        return count ? first : End;
    };
    plan.directoryStart = chain(directorySectors);
    plan.miniFatStart = chain(miniFatSectors);
    plan.miniStreamStart = chain(miniSectors);
    for (size_t i = 0; i < streams.size(); ++i) {
        if (!plan.inMiniStream[i]) {
            plan.streamStarts[i] = chain(sectorsOf(streams[i].second.size(), 512));
        }
    }
    fat.resize(size_t(fatCount) * 128, Free);

    QByteArray out(512 + qsizetype(next) * 512, '\0');
    const char signature[8] = {char(0xD0), char(0xCF), char(0x11), char(0xE0), char(0xA1), char(0xB1), char(0x1A), char(0xE1)};
    std::memcpy(out.data(), signature, 8);
    put16(out, 0x18, 0x003E);
    put16(out, 0x1A, 3);
    put16(out, 0x1C, 0xFFFE);
    put16(out, 0x1E, 9);
    put16(out, 0x20, 6);
    put32(out, 0x2C, fatCount);
    put32(out, 0x30, plan.directoryStart);
    put32(out, 0x38, 4096);
    put32(out, 0x3C, miniFatSectors ? plan.miniFatStart : End);
    put32(out, 0x40, miniFatSectors);
    put32(out, 0x44, difatCount ? plan.difatSectors[0] : End);
    put32(out, 0x48, difatCount);
    for (uint32_t i = 0; i < 109; ++i) {
        put32(out, 0x4C + 4 * i, i < fatCount ? plan.fatSectors[i] : Free);
    }
    for (uint32_t d = 0; d < difatCount; ++d) {
        const qsizetype base = CompoundLayout::sectorOffset(plan.difatSectors[d]);
        for (uint32_t i = 0; i < 127; ++i) {
            const uint32_t index = 109 + d * 127 + i;
            put32(out, base + 4 * i, index < fatCount ? plan.fatSectors[index] : Free);
        }
        put32(out, base + 508, d + 1 < difatCount ? plan.difatSectors[d + 1] : End);
    }
    for (size_t i = 0; i < fat.size(); ++i) {
        put32(out, CompoundLayout::sectorOffset(plan.fatSectors[i / 128]) + qsizetype(4 * (i % 128)), fat[i]);
    }
    const auto entry = [&](int index, const QString &name, int type, uint32_t start, uint32_t size, uint32_t right, uint32_t child) {
        const qsizetype at = plan.entryOffset(index);
        for (qsizetype c = 0; c < name.size(); ++c) {
            put16(out, at + 2 * c, name[c].unicode());
        }
        put16(out, at + 64, uint16_t(2 * (name.size() + 1)));
        out[at + 66] = char(type);
        out[at + 67] = char(1);
        put32(out, at + 68, Free);
        put32(out, at + 72, right);
        put32(out, at + 76, child);
        put32(out, at + 116, start);
        put32(out, at + 120, size);
    };
    for (int i = int(streams.size()) + 1; i < int(directorySectors) * 4; ++i) {
        entry(i, QString(), 0, 0, 0, Free, Free);
        put16(out, plan.entryOffset(i) + 64, 0);
    }
    entry(0, QStringLiteral("Root Entry"), 5, mini.isEmpty() ? End : plan.miniStreamStart, uint32_t(mini.size()), Free, streams.empty() ? Free : 1);
    for (size_t i = 0; i < streams.size(); ++i) {
        const uint32_t right = i + 1 < streams.size() ? uint32_t(i + 2) : Free;
        entry(int(i) + 1, streams[i].first, 2, plan.streamStarts[i], uint32_t(streams[i].second.size()), right, Free);
    }
    for (size_t i = 0; i < miniFat.size(); ++i) {
        put32(out, CompoundLayout::sectorOffset(plan.miniFatStart + uint32_t(i / 128)) + qsizetype(4 * (i % 128)), miniFat[i]);
    }
    if (!mini.isEmpty()) {
        std::memcpy(out.data() + CompoundLayout::sectorOffset(plan.miniStreamStart), mini.constData(), size_t(mini.size()));
    }
    for (size_t i = 0; i < streams.size(); ++i) {
        if (!plan.inMiniStream[i]) {
            const QByteArray &bytes = streams[i].second;
            std::memcpy(out.data() + CompoundLayout::sectorOffset(plan.streamStarts[i]), bytes.constData(), size_t(bytes.size()));
        }
    }
    if (layout) {
        *layout = plan;
    }
    return out;
}

QByteArray workbookFile(const Workbook &book, CompoundLayout *layout)
{
    return compoundFile({{book.version >= 8 ? QStringLiteral("Workbook") : QStringLiteral("Book"), book.stream()}}, layout);
}

} // namespace BiffWriter
