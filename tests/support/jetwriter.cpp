/*
 * Builds a Jet 3 or Jet 4 database image in memory, page by page, and can save it to a file. Two
 * constant layouts hold sizes and offsets that differ between the versions, and the code branches
 * where fields are arranged differently. A shared list of pages hands out numbers as pages are
 * added, so the order of work fixes the layout: header, usage maps, definition pages, rows with
 * their long values, then separate map pages. Rows point to long values, catalog rows to
 * definition pages and definitions to usage maps, so what is pointed to gets its place first.
 */
#include "jetwriter.h"

#include <QDate>
#include <QDateTime>
#include <QFile>
#include <QSaveFile>
#include <QStringEncoder>
#include <QTime>

#include <array>
#include <cmath>
#include <cstring>
#include <memory>

namespace JetWriter {

namespace {

// What differs between the two page layouts.
struct Format
{
    bool jet4;
    int pageSize;
    int rowCountOffset; // data pages: the row count, followed by the row offsets
    int columnEntrySize;
    int columnsStart; // table definition: where the column entries begin
    int headerBlockSize; // page 0: the RC4-encoded block from 0x18
};

constexpr Format jet3Format{false, 2048, 0x08, 18, 0x2b, 126};
constexpr Format jet4Format{true, 4096, 0x0c, 25, 0x3f, 128};

constexpr quint32 headerKey = 0x6b39dac7;
constexpr quint16 languageId = 0x0409;
constexpr quint16 codePage = 1252;
constexpr int maxRowsPerPage = 255; // a row pointer keeps the row number in one byte
// The top two bits of a memo's length word tell where its data is: in the row itself, in one row
// on a long-value page or, with neither set, in a chain of rows. The length has the 30 bits below.
constexpr quint32 memoInline = 0x80000000;
constexpr quint32 memoSinglePage = 0x40000000;

void put16(QByteArray &bytes, qsizetype at, quint32 value)
{
    bytes[at] = char(value & 0xff);
    bytes[at + 1] = char((value >> 8) & 0xff);
}

void put32(QByteArray &bytes, qsizetype at, quint32 value)
{
    for (int i = 0; i < 4; ++i) {
        bytes[at + i] = char((value >> (8 * i)) & 0xff);
    }
}

void append16(QByteArray &bytes, quint32 value)
{
    bytes.append(char(value & 0xff));
    bytes.append(char((value >> 8) & 0xff));
}

void append32(QByteArray &bytes, quint32 value)
{
    for (int i = 0; i < 4; ++i) {
        bytes.append(char((value >> (8 * i)) & 0xff));
    }
}

void append64(QByteArray &bytes, quint64 value)
{
    for (int i = 0; i < 8; ++i) {
        bytes.append(char((value >> (8 * i)) & 0xff));
    }
}

// Applies RC4 in place to length bytes starting at from, with the key taken low byte first. The
// keystream is XORed in, so running it again over the same range with the same key restores the
// bytes. The range must lie inside bytes.
void rc4(QByteArray &bytes, qsizetype from, qsizetype length, quint32 key)
{
    std::array<uchar, 4> keyBytes{uchar(key), uchar(key >> 8), uchar(key >> 16), uchar(key >> 24)};
    std::array<uchar, 256> state{};
    for (int i = 0; i < 256; ++i) {
        state[i] = uchar(i);
    }
    int j = 0;
    for (int i = 0; i < 256; ++i) {
        j = (j + state[i] + keyBytes[i % 4]) & 0xff;
        std::swap(state[i], state[j]);
    }
    int x = 0;
    int y = 0;
    for (qsizetype n = 0; n < length; ++n) {
        x = (x + 1) & 0xff;
        y = (y + state[x]) & 0xff;
        std::swap(state[x], state[y]);
        bytes[from + n] = char(uchar(bytes[from + n]) ^ state[(state[x] + state[y]) & 0xff]);
    }
}

QByteArray utf16(const QString &text)
{
    QByteArray bytes;
    for (QChar c : text) {
        append16(bytes, c.unicode());
    }
    return bytes;
}

QByteArray cp1252(const QString &text)
{
    QStringEncoder encoder("windows-1252");
    return encoder.encode(text);
}

// Jet 4 text: UTF-16, or after the 0xff 0xfe mark one byte per character with a zero byte
// switching between one-byte and two-byte runs. A character whose low byte is zero cannot be
// told from the switch, so such a text stays plain UTF-16.
QByteArray jet4Text(const QString &text, bool compress)
{
    // Looks through the text first, since one character with a zero low byte, such as U+0100,
    // rules compression out for all of it. Text without a character below U+0100 would gain
    // nothing and stays UTF-16 too, as does empty text.
    bool anyNarrow = false;
    for (QChar c : text) {
        if ((c.unicode() & 0xff) == 0) {
            return utf16(text);
        }
        anyNarrow = anyNarrow || c.unicode() < 0x100;
    }
    if (!compress || !anyNarrow) {
        return utf16(text);
    }
    QByteArray bytes("\xff\xfe", 2);
    // A reader starts in one-byte mode after the mark. The letter A followed by U+0416 becomes ff
    // fe 41 00 16 04; a text that starts with the wide character has the switch byte right after
    // the mark.
    bool narrow = true;
    for (QChar c : text) {
        const bool wantNarrow = c.unicode() < 0x100;
        if (wantNarrow != narrow) {
            bytes.append('\0');
            narrow = wantNarrow;
        }
        if (narrow) {
            bytes.append(char(c.unicode()));
        } else {
            append16(bytes, c.unicode());
        }
    }
    return bytes;
}

// Gives the days since 30 December 1899 with the time of day as the fraction; a bare time lies on
// that day itself. Noon on 1 January 1900 is 2.5, and 06:00 on 29 December 1899 is -1.25. Other
// types are taken as a number of days already.
double daysOf(const QVariant &value)
{
    const QDate epoch(1899, 12, 30);
    QDate date;
    QTime time(0, 0);
    switch (value.typeId()) {
    case QMetaType::QDateTime:
        date = value.toDateTime().date();
        time = value.toDateTime().time();
        break;
    case QMetaType::QDate:
        date = value.toDate();
        break;
    case QMetaType::QTime:
        date = epoch;
        time = value.toTime();
        break;
    default:
        return value.toDouble();
    }
    const double days = double(epoch.daysTo(date));
    const double fraction = time.msecsSinceStartOfDay() / 86400000.0;
    // before the epoch the time of day still counts forward from midnight
    return days < 0 ? days - fraction : days + fraction;
}

// Boolean counts as fixed although fixedSize gives it 0 bytes: its value is kept in the null mask
// of the row.
bool isFixed(JetType type)
{
    return type != JetType::Text && type != JetType::Memo && type != JetType::Ole;
}

quint8 typeCode(JetType type)
{
    switch (type) {
    case JetType::Boolean:
        return 0x01;
    case JetType::Byte:
        return 0x02;
    case JetType::Integer:
        return 0x03;
    case JetType::Long:
        return 0x04;
    case JetType::Currency:
        return 0x05;
    case JetType::Single:
        return 0x06;
    case JetType::Double:
        return 0x07;
    case JetType::DateTime:
        return 0x08;
    case JetType::Text:
        return 0x0a;
    case JetType::Memo:
        return 0x0c;
    case JetType::Ole:
        return 0x0b;
    }
    return 0x0a;
}

int fixedSize(JetType type)
{
    switch (type) {
    case JetType::Byte:
        return 1;
    case JetType::Integer:
        return 2;
    case JetType::Long:
    case JetType::Single:
        return 4;
    case JetType::Currency:
    case JetType::Double:
    case JetType::DateTime:
        return 8;
    default:
        return 0;
    }
}

// Owns the pages of the file; a page's number is its position, and that times the page size is its
// file offset. allocate may move the vector's elements, so a reference from operator[] must be
// fetched again after it.
class Pages
{
public:
    explicit Pages(const Format &format) : m_format(format) { }

    int allocate()
    {
        m_pages.emplace_back(m_format.pageSize, '\0');
        return int(m_pages.size() - 1);
    }

    QByteArray &operator[](int page) { return m_pages[size_t(page)]; }
    int count() const { return int(m_pages.size()); }

    QByteArray join() const
    {
        QByteArray all;
        all.reserve(qsizetype(m_pages.size()) * m_format.pageSize);
        for (const QByteArray &page : m_pages) {
            all.append(page);
        }
        return all;
    }

private:
    const Format &m_format;
    std::vector<QByteArray> m_pages;
};

// Data pages (type 0x01) filled with rows from the page's end down, the row offsets after the
// header. The four bytes at 4 name the owner: a table's definition page, or "LVAL" for pages of
// long values.
class RowPages
{
public:
    RowPages(const Format &format, Pages &pages, QByteArray owner) : m_format(format), m_pages(pages), m_owner(std::move(owner)) { }

    // Stores the row and gives its pointer: the page in the upper three bytes, the row below.
    quint32 add(const QByteArray &row)
    {
        // A row needs its own bytes plus two for its entry in the offset list, which grows towards
        // the rows. The limit of 255 matters for very short rows, where the page would have room
        // for more.
        if (m_current < 0 || freeSpace() < row.size() + 2 || m_rows >= maxRowsPerPage) {
            open();
        }
        // Reached by a row that does not fit even an empty page, since rows are not split here;
        // memoBytes moves long data out of the row before it comes this far.
        if (freeSpace() < row.size() + 2) {
            qFatal("JetWriter: a row of %d bytes does not fit a page", int(row.size()));
        }
        QByteArray &page = m_pages[m_current];
        m_lowest -= int(row.size());
        std::memcpy(page.data() + m_lowest, row.constData(), size_t(row.size()));
        put16(page, m_format.rowCountOffset + 2 + 2 * m_rows, quint32(m_lowest));
        ++m_rows;
        put16(page, m_format.rowCountOffset, quint32(m_rows));
        put16(page, 2, quint32(freeSpace()));
        // Row 3 on page 5 gives 0x0503. Rows are not moved later, so the pointer stays valid.
        return (quint32(m_current) << 8) | quint32(m_rows - 1);
    }

    // The room for one more row on the open page (0 when none is open).
    const std::vector<int> &pageNumbers() const { return m_numbers; }

    // Starts a new page for the rows that follow.
    void open()
    {
        m_current = m_pages.allocate();
        m_numbers.push_back(m_current);
        QByteArray &page = m_pages[m_current];
        page[0] = 0x01;
        page[1] = 0x01;
        std::memcpy(page.data() + 4, m_owner.constData(), 4);
        m_rows = 0;
        m_lowest = m_format.pageSize;
        put16(page, 2, quint32(freeSpace()));
    }

private:
    // The gap between the lowest row and the end of the offset list. A new Jet 4 page has 4096 -
    // 14 = 4082 bytes, so the longest row is 4080. Before the first open the result is negative.
    int freeSpace() const { return m_lowest - (m_format.rowCountOffset + 2 + 2 * m_rows); }

    const Format &m_format;
    Pages &m_pages;
    QByteArray m_owner;
    int m_current = -1;
    int m_rows = 0;
    int m_lowest = 0;
    std::vector<int> m_numbers;
};

QByteArray ownerOf(int page)
{
    QByteArray owner(4, '\0');
    put32(owner, 0, quint32(page));
    return owner;
}

// Where a column's value is found in a row: fixedOffset counts bytes in the fixed area, varIndex
// the place among the variable columns. The one that does not apply stays 0.
struct ColumnLayout
{
    int number = 0;
    bool fixed = true;
    int fixedOffset = 0;
    int varIndex = 0;
    int size = 0;
};

// Writes one table. The constructor places the columns, writeRows encodes the rows and fills data
// and long-value pages, and writeDefinition comes last because it takes pointers to usage maps
// built from dataPages. The constructor's arguments other than the page number are held by
// reference and must outlive the writer.
class TableWriter
{
public:
    TableWriter(const Format &format, const JetOptions &options, Pages &pages, const JetTable &table, int definitionPage)
        : m_format(format)
        , m_options(options)
        , m_pages(pages)
        , m_table(table)
        , m_definitionPage(definitionPage)
        , m_data(format, pages, ownerOf(definitionPage))
        , m_longValues(format, pages, QByteArray("LVAL"))
    {
        int fixedOffset = 0;
        int varIndex = 0;
        for (size_t i = 0; i < table.columns.size(); ++i) {
            ColumnLayout layout;
            layout.number = int(i);
            layout.fixed = isFixed(table.columns[i].type);
            if (layout.fixed) {
                layout.fixedOffset = fixedOffset;
                layout.size = fixedSize(table.columns[i].type);
                fixedOffset += layout.size;
            } else {
                layout.varIndex = varIndex++;
                layout.size = table.columns[i].type == JetType::Text ? (format.jet4 ? 510 : 255) : 0;
            }
            m_layout.push_back(layout);
        }
        m_fixedLength = fixedOffset;
        m_varCount = varIndex;
    }

    void writeRows()
    {
        // The row is encoded before m_data.add runs, so its long values are stored, and their
        // pages allocated, before the row gets its own place.
        for (const std::vector<QVariant> &row : m_table.rows) {
            m_data.add(encodeRow(row));
        }
    }

    const std::vector<int> &dataPages() const { return m_data.pageNumbers(); }

    // The table definition page, given where its two usage maps are.
    void writeDefinition(quint32 usedPages, quint32 freePages, bool system)
    {
        QByteArray &page = m_pages[m_definitionPage];
        page[0] = 0x02;
        page[1] = 0x01;
        page[2] = 'V';
        page[3] = 'C';
        const int columns = int(m_table.columns.size());
        // The column entries come first and then the names in the same order, so they are paired
        // by position. A name has its length in bytes in front, two bytes wide in Jet 4 and one in
        // Jet 3.
        QByteArray tail;
        for (int i = 0; i < columns; ++i) {
            tail.append(columnEntry(i));
        }
        for (const JetColumn &column : m_table.columns) {
            if (m_format.jet4) {
                const QByteArray name = utf16(column.name);
                append16(tail, quint32(name.size()));
                tail.append(name);
            } else {
                const QByteArray name = cp1252(column.name);
                tail.append(char(name.size()));
                tail.append(name);
            }
        }
        if (m_format.columnsStart + tail.size() > m_format.pageSize) {
            qFatal("JetWriter: the definition of table %s does not fit a page", qPrintable(m_table.name));
        }
        std::memcpy(page.data() + m_format.columnsStart, tail.constData(), size_t(tail.size()));
        const quint32 rows = quint32(m_table.rows.size());
        const char kind = system ? 0x53 : 0x4e;
        if (m_format.jet4) {
            // The length counts from byte 8. In Jet 4 a single column named Id takes 25 + 2 + 4 =
            // 31 bytes, so 63 + 31 - 8 = 86 is stored.
            put32(page, 0x08, quint32(m_format.columnsStart + tail.size() - 8));
            put32(page, 0x10, rows);
            page[0x28] = kind;
            put16(page, 0x29, quint32(columns));
            put16(page, 0x2b, quint32(m_varCount));
            put16(page, 0x2d, quint32(columns));
            put32(page, 0x2f, 0);
            put32(page, 0x33, 0);
            put32(page, 0x37, usedPages);
            put32(page, 0x3b, freePages);
        } else {
            put32(page, 0x08, quint32(m_format.columnsStart + tail.size() - 8));
            put32(page, 0x0c, rows);
            page[0x14] = kind;
            put16(page, 0x15, quint32(columns));
            put16(page, 0x17, quint32(m_varCount));
            put16(page, 0x19, quint32(columns));
            put32(page, 0x1b, 0);
            put32(page, 0x1f, 0);
            put32(page, 0x23, usedPages);
            put32(page, 0x27, freePages);
        }
    }

private:
    QByteArray columnEntry(int i) const
    {
        const ColumnLayout &layout = m_layout[size_t(i)];
        const JetType type = m_table.columns[size_t(i)].type;
        QByteArray entry(m_format.columnEntrySize, '\0');
        entry[0] = char(typeCode(type));
        // fixed columns have flag 0x01; every column may be null (0x02)
        const char flags = layout.fixed ? 0x03 : 0x02;
        const quint32 sortOrder = (type == JetType::Text || type == JetType::Memo) ? languageId : 0;
        if (m_format.jet4) {
            put16(entry, 5, quint32(layout.number));
            put16(entry, 7, quint32(layout.varIndex));
            put16(entry, 9, quint32(layout.number));
            put16(entry, 11, sortOrder);
            entry[15] = flags;
            put16(entry, 21, quint32(layout.fixedOffset));
            put16(entry, 23, quint32(layout.size));
        } else {
            put16(entry, 1, quint32(layout.number));
            put16(entry, 3, quint32(layout.varIndex));
            put16(entry, 5, quint32(layout.number));
            put16(entry, 7, sortOrder);
            entry[13] = flags;
            put16(entry, 14, quint32(layout.fixedOffset));
            put16(entry, 16, quint32(layout.size));
        }
        return entry;
    }

    QByteArray textBytes(const QString &text) const { return m_format.jet4 ? jet4Text(text, m_options.compressText) : cp1252(text); }

    QByteArray fixedBytes(JetType type, const QVariant &value) const
    {
        QByteArray bytes;
        switch (type) {
        case JetType::Byte:
            bytes.append(char(value.toInt() & 0xff));
            break;
        case JetType::Integer:
            append16(bytes, quint32(value.toInt()));
            break;
        case JetType::Long:
            // Goes through 64 bits so that a value such as 0x80000000, used as a catalog flag,
            // keeps its bits; it is too large for a signed int.
            append32(bytes, quint32(value.toLongLong()));
            break;
        case JetType::Single: {
            const float f = value.toFloat();
            quint32 raw = 0;
            std::memcpy(&raw, &f, 4);
            append32(bytes, raw);
            break;
        }
        case JetType::Double: {
            const double d = value.toDouble();
            quint64 raw = 0;
            std::memcpy(&raw, &d, 8);
            append64(bytes, raw);
            break;
        }
        case JetType::Currency:
            // Currency is a 64-bit integer in ten-thousandths: 12.34 becomes 123400.
            append64(bytes, quint64(std::llround(value.toDouble() * 10000.0)));
            break;
        case JetType::DateTime: {
            const double d = daysOf(value);
            quint64 raw = 0;
            std::memcpy(&raw, &d, 8);
            append64(bytes, raw);
            break;
        }
        default:
            break;
        }
        return bytes;
    }

    // A memo field: the 12-byte header, then the text when it is short enough to stay in the row;
    // a longer text goes to pages of long values, on one row (type 1) or a chain of rows (type 2).
    QByteArray memoBytes(const QByteArray &data)
    {
        QByteArray field;
        if (data.size() <= m_format.pageSize / 8) {
            append32(field, memoInline | quint32(data.size()));
            append32(field, 0);
            append32(field, 0);
            field.append(data);
            return field;
        }
        // The longest row a page takes: 4080 bytes in Jet 4 and 2036 in Jet 3. It must agree with
        // the check in RowPages::add, which aborts on a longer one.
        const int wholePage = m_format.pageSize - (m_format.rowCountOffset + 2) - 2;
        if (data.size() <= wholePage) {
            const quint32 pointer = m_longValues.add(data);
            append32(field, memoSinglePage | quint32(data.size()));
            append32(field, pointer);
            append32(field, 0);
            return field;
        }
        // the chain is written from its end so that each row knows the pointer to the next
        std::vector<QByteArray> pieces;
        // Four bytes of a chained row hold the pointer to the next, 0 in the last. In Jet 4, 10000
        // bytes become pieces of 4076, 4076 and 1848; the last is stored first, and next ends up
        // pointing to the first.
        const int pieceSize = wholePage - 4;
        for (qsizetype at = 0; at < data.size(); at += pieceSize) {
            pieces.push_back(data.mid(at, pieceSize));
        }
        quint32 next = 0;
        for (auto piece = pieces.rbegin(); piece != pieces.rend(); ++piece) {
            QByteArray row;
            append32(row, next);
            row.append(*piece);
            next = m_longValues.add(row);
        }
        append32(field, quint32(data.size()));
        append32(field, next);
        append32(field, 0);
        return field;
    }

    // Builds a row as column count, fixed area, variable data, offsets of the variable data and
    // null mask; the parts after the data are located from the row's end. In Jet 4 with compressed
    // text, a Long 1 and a Text Bob take 2 + 4 bytes, then ff fe 42 6f 62 at offset 6; then come
    // end 11, offset 6, count 1 and the mask 0x03, 18 bytes in all.
    QByteArray encodeRow(const std::vector<QVariant> &values)
    {
        const int columns = int(m_table.columns.size());
        const int countSize = m_format.jet4 ? 2 : 1;
        QByteArray row;
        if (m_format.jet4) {
            append16(row, quint32(columns));
        } else {
            row.append(char(columns));
        }
        row.append(QByteArray(m_fixedLength, '\0'));
        QByteArray nullMask((columns + 7) / 8, '\0');
        std::vector<int> offsets;
        for (int i = 0; i < columns; ++i) {
            const JetType type = m_table.columns[size_t(i)].type;
            const ColumnLayout &layout = m_layout[size_t(i)];
            // A row may have fewer values than the table has columns; the rest are null.
            const QVariant value = size_t(i) < values.size() ? values[size_t(i)] : QVariant();
            const bool present = !value.isNull();
            if (type == JetType::Boolean) {
                // For a Boolean the mask bit is the value itself, so null and false are stored
                // alike.
                if (present && value.toBool()) {
                    nullMask[i / 8] = char(uchar(nullMask[i / 8]) | (1 << (i % 8)));
                }
                continue;
            }
            if (present) {
                nullMask[i / 8] = char(uchar(nullMask[i / 8]) | (1 << (i % 8)));
            }
            if (layout.fixed) {
                if (present) {
                    const QByteArray bytes = fixedBytes(type, value);
                    std::memcpy(row.data() + countSize + layout.fixedOffset, bytes.constData(), size_t(bytes.size()));
                }
                continue;
            }
            // Recorded for null columns too, which then share their offset with whatever comes
            // next and have a length of 0. This keeps one offset per variable column, as the loop
            // over m_varCount below needs.
            offsets.push_back(int(row.size()));
            if (present) {
                if (type == JetType::Memo) {
                    row.append(memoBytes(textBytes(value.toString())));
                } else if (type == JetType::Ole) {
                    row.append(memoBytes(value.toByteArray()));
                } else {
                    row.append(textBytes(value.toString()));
                }
            }
        }
        if (m_varCount > 0) {
            const int end = int(row.size());
            if (m_format.jet4) {
                append16(row, quint32(end));
                for (int i = m_varCount - 1; i >= 0; --i) {
                    append16(row, quint32(offsets[size_t(i)]));
                }
                append16(row, quint32(m_varCount));
            } else {
                appendJet3Offsets(row, offsets, end, int(nullMask.size()));
            }
        }
        row.append(nullMask);
        return row;
    }

    // Jet 3 keeps one byte per offset; every time the offsets pass a multiple of 256 a jump byte
    // names the first column past it. The reader takes the number of jump bytes from the row's
    // length, so the count written must agree with it; jump bytes beyond those needed are 0xff.
    void appendJet3Offsets(QByteArray &row, const std::vector<int> &offsets, int end, int maskSize) const
    {
        std::vector<int> all = offsets;
        all.push_back(end);
        const int needed = end / 256;
        std::vector<int> jumps;
        for (int k = 1; k <= needed; ++k) {
            int first = 0;
            // The search ends at the latest on the last element, because that is end, which is at
            // least needed * 256.
            while (all[size_t(first)] < k * 256) {
                ++first;
            }
            jumps.push_back(first);
        }
        // base is the row length without jump bytes. Jump bytes can themselves lengthen the row
        // past a multiple of 256, so count is raised until it equals (length - 1) / 256. With end
        // 251, three variable columns and a one-byte mask, base is 251 + 4 + 1 + 1 = 257: no jump
        // is needed, but one 0xff byte is written.
        const int base = end + int(all.size()) + 1 + maskSize;
        int count = needed;
        while ((base + count - 1) / 256 != count) {
            count = (base + count - 1) / 256;
        }
        while (int(jumps.size()) < count) {
            jumps.push_back(0xff);
        }
        // Stored backwards, end first, because a reader works from the row's end towards its
        // start. The jump bytes lie between the offsets and the count, in the same reversed order.
        for (auto offset = all.rbegin(); offset != all.rend(); ++offset) {
            row.append(char(*offset & 0xff));
        }
        for (auto jump = jumps.rbegin(); jump != jumps.rend(); ++jump) {
            row.append(char(*jump));
        }
        row.append(char(m_varCount));
    }

    const Format &m_format;
    const JetOptions &m_options;
    Pages &m_pages;
    const JetTable &m_table;
    int m_definitionPage;
    RowPages m_data;
    RowPages m_longValues;
    std::vector<ColumnLayout> m_layout;
    int m_fixedLength = 0;
    int m_varCount = 0;
};

JetTable catalogTable()
{
    // The column order here is the order of values in the catalog rows of writeJetDatabase. LvProp
    // gets no value there and so is null.
    JetTable catalog;
    catalog.name = QStringLiteral("MSysObjects");
    catalog.columns = {{QStringLiteral("Id"), JetType::Long},
                       {QStringLiteral("ParentId"), JetType::Long},
                       {QStringLiteral("Name"), JetType::Text},
                       {QStringLiteral("Type"), JetType::Integer},
                       {QStringLiteral("Flags"), JetType::Long},
                       {QStringLiteral("DateCreate"), JetType::DateTime},
                       {QStringLiteral("DateUpdate"), JetType::DateTime},
                       {QStringLiteral("LvProp"), JetType::Ole}};
    return catalog;
}

// The columns the engine gives its other system tables (types this writer has).
std::vector<JetColumn> systemColumns(const QString &name)
{
    // Names are matched without regard to case, and a name not known here gets a single Id column.
    // writeJetDatabase creates these tables without rows.
    if (name.compare(QLatin1String("MSysACEs"), Qt::CaseInsensitive) == 0) {
        return {{QStringLiteral("ACM"), JetType::Long},
                {QStringLiteral("FInheritable"), JetType::Boolean},
                {QStringLiteral("ObjectId"), JetType::Long},
                {QStringLiteral("SID"), JetType::Text}};
    }
    if (name.compare(QLatin1String("MSysQueries"), Qt::CaseInsensitive) == 0) {
        return {{QStringLiteral("Attribute"), JetType::Byte},
                {QStringLiteral("Expression"), JetType::Memo},
                {QStringLiteral("Flag"), JetType::Integer},
                {QStringLiteral("Name1"), JetType::Text},
                {QStringLiteral("Name2"), JetType::Text},
                {QStringLiteral("ObjectId"), JetType::Long},
                {QStringLiteral("Order"), JetType::Long}};
    }
    if (name.compare(QLatin1String("MSysRelationships"), Qt::CaseInsensitive) == 0) {
        return {{QStringLiteral("ccolumn"), JetType::Long},
                {QStringLiteral("grbit"), JetType::Long},
                {QStringLiteral("icolumn"), JetType::Long},
                {QStringLiteral("szColumn"), JetType::Text},
                {QStringLiteral("szObject"), JetType::Text},
                {QStringLiteral("szReferencedColumn"), JetType::Text},
                {QStringLiteral("szReferencedObject"), JetType::Text},
                {QStringLiteral("szRelationship"), JetType::Text}};
    }
    return {{QStringLiteral("Id"), JetType::Long}};
}

void writeHeader(QByteArray &page, const Format &format, JetVersion version, const JetOptions &options)
{
    page[0] = 0x00;
    page[1] = 0x01;
    std::memcpy(page.data() + 4, "Standard Jet DB", 16);
    // The version lies before 0x18 and so stays outside the encoded block: a reader needs it to
    // know how long that block is.
    put32(page, 0x14, version == JetVersion::Jet4 ? 1 : 0);
    put16(page, 0x3a, languageId);
    put16(page, 0x3c, codePage);
    put32(page, 0x3e, 0); // no database key: the pages are not encoded
    const QString password = options.password.left(20);
    if (format.jet4) {
        put16(page, 0x6e, languageId);
        // The date stored here and the mask below must come from the same value, because a reader
        // gets the mask from the decoded date. The mask's four bytes repeat over the 40-byte
        // field, zero padding included.
        const double created = headerCreationDate;
        quint64 raw = 0;
        std::memcpy(&raw, &created, 8);
        for (int i = 0; i < 8; ++i) {
            page[0x72 + i] = char((raw >> (8 * i)) & 0xff);
        }
        // the password's UTF-16 is masked with the creation date's whole days
        QByteArray mask(4, '\0');
        put32(mask, 0, quint32(qint32(created)));
        QByteArray bytes = utf16(password);
        bytes.resize(40, '\0');
        for (int i = 0; i < 40; ++i) {
            page[0x42 + i] = char(uchar(bytes[i]) ^ uchar(mask[i % 4]));
        }
    } else {
        QByteArray bytes = cp1252(password);
        bytes.resize(20, '\0');
        std::memcpy(page.data() + 0x42, bytes.constData(), 20);
    }
    // Comes last, as it encodes the fields set above from 0x18 up to 0x96 in Jet 3 or 0x98 in Jet
    // 4.
    rc4(page, 0x18, format.headerBlockSize, headerKey);
}

} // namespace

QByteArray writeJetDatabase(JetVersion version, const std::vector<JetTable> &tables, const JetOptions &options)
{
    const Format &format = version == JetVersion::Jet4 ? jet4Format : jet3Format;
    Pages pages(format);
    pages.allocate(); // 0: the header
    RowPages maps(format, pages, QByteArray(4, '\0'));
    // Opened now and not on the first add, so that it takes page 1 and the catalog's definition
    // gets page 2.
    maps.open(); // 1: the first page of usage maps

    // the catalog's definition is page 2, then the other system tables and the user's tables
    struct Entry
    {
        JetTable table;
        bool system = false;
        bool listed = true;
        int definitionPage = 0;
    };
    std::vector<Entry> entries;
    // The catalog table is always written, but it lists itself just when the caller names it among
    // the system tables, and then in the caller's spelling.
    Entry catalog{catalogTable(), true, false, 0};
    for (const QString &name : options.systemTables) {
        if (name.compare(QLatin1String("MSysObjects"), Qt::CaseInsensitive) == 0) {
            catalog.listed = true;
            catalog.table.name = name;
        }
    }
    entries.push_back(catalog);
    for (const QString &name : options.systemTables) {
        if (name.compare(QLatin1String("MSysObjects"), Qt::CaseInsensitive) != 0) {
            entries.push_back({JetTable{name, systemColumns(name), {}}, true, true, 0});
        }
    }
    for (const JetTable &table : tables) {
        entries.push_back({table, false, true, 0});
    }
    // Definition pages are reserved for all tables before any row is written, as the catalog rows
    // hold their numbers as ids. From here on entries must not grow: catalogRows and the writers
    // refer into it.
    for (Entry &entry : entries) {
        entry.definitionPage = pages.allocate();
    }

    // the catalog: the containers, then a row per table; a table's id is its definition page
    constexpr qint64 containerBase = 0x0f000000;
    const QDateTime created(QDate(2023, 7, 17), QTime(15, 0));
    std::vector<std::vector<QVariant>> &catalogRows = entries.front().table.rows;
    catalogRows.push_back({containerBase + 1, containerBase, QStringLiteral("Tables"), 3, qint64(0x80000000), created, created});
    catalogRows.push_back({containerBase + 2, containerBase, QStringLiteral("Relationships"), 3, qint64(0x80000000), created, created});
    for (const Entry &entry : entries) {
        if (!entry.listed) {
            continue;
        }
        // the engine's own tables carry the system bit; a system table it does not know is hidden (2)
        const bool known = entry.table.name.compare(QLatin1String("MSysObjects"), Qt::CaseInsensitive) == 0
            || entry.table.name.compare(QLatin1String("MSysACEs"), Qt::CaseInsensitive) == 0
            || entry.table.name.compare(QLatin1String("MSysQueries"), Qt::CaseInsensitive) == 0
            || entry.table.name.compare(QLatin1String("MSysRelationships"), Qt::CaseInsensitive) == 0;
        const qint64 flags = entry.system ? (known ? qint64(0x80000000) : 2) : 0;
        catalogRows.push_back({qint64(entry.definitionPage), containerBase + 1, entry.table.name, 1, flags, created, created});
    }

    std::vector<std::unique_ptr<TableWriter>> writers;
    for (const Entry &entry : entries) {
        writers.push_back(std::make_unique<TableWriter>(format, options, pages, entry.table, entry.definitionPage));
        writers.back()->writeRows();
    }

    // usage maps: an inline bitmap from the first data page, or for a wider span a list of map
    // pages (type 0x05) that each cover the next (page size - 4) * 8 pages
    const int inlineBytes = options.inlineMapPages > 0 ? (options.inlineMapPages + 7) / 8 : 64;
    const int inlinePages = options.inlineMapPages > 0 ? options.inlineMapPages : 64 * 8;
    // The four header bytes of a map page hold no bits, which leaves 4092 * 8 = 32736 pages in Jet
    // 4 and 2044 * 8 = 16352 in Jet 3.
    const int pagesPerMapPage = (format.pageSize - 4) * 8;
    for (size_t t = 0; t < entries.size(); ++t) {
        const std::vector<int> &data = writers[t]->dataPages();
        QByteArray used;
        const int first = data.empty() ? 0 : data.front();
        const int last = data.empty() ? 0 : data.back();
        // Page numbers rise in the order of allocation, so the first and last give the span. A
        // table without rows also comes here, with start 0 and no bit set.
        if (last - first < inlinePages) {
            used = QByteArray(5 + inlineBytes, '\0');
            put32(used, 1, quint32(first));
            for (int page : data) {
                // Byte 0 is the map type 0 and bytes 1 to 4 hold the first page. With 10 there,
                // page 21 is bit 11, which is 0x08 in byte 6.
                const int bit = page - first;
                used[5 + bit / 8] = char(uchar(used[5 + bit / 8]) | (1 << (bit % 8)));
            }
        } else {
            // The list covers the file from page 0, not from the first data page. In Jet 4, page
            // 40000 falls to entry 1, bit 7264. Entries without data pages stay 0, which cannot be
            // mistaken for a map page, as page 0 is the header.
            const int mapCount = last / pagesPerMapPage + 1;
            used = QByteArray(1 + 4 * mapCount, '\0');
            used[0] = 0x01;
            std::vector<int> mapPages(size_t(mapCount), 0);
            for (int page : data) {
                const int index = page / pagesPerMapPage;
                if (mapPages[size_t(index)] == 0) {
                    mapPages[size_t(index)] = pages.allocate();
                    QByteArray &mapPage = pages[mapPages[size_t(index)]];
                    mapPage[0] = 0x05;
                    mapPage[1] = 0x01;
                    put32(used, 1 + 4 * index, quint32(mapPages[size_t(index)]));
                }
                // Fetched after the allocation above, which may have moved the pages.
                QByteArray &mapPage = pages[mapPages[size_t(index)]];
                const int bit = page % pagesPerMapPage;
                mapPage[4 + bit / 8] = char(uchar(mapPage[4 + bit / 8]) | (1 << (bit % 8)));
            }
        }
        const quint32 usedPointer = maps.add(used);
        // A bitmap without a set bit, so no page is listed as free.
        QByteArray freeMap(5 + inlineBytes, '\0');
        const quint32 freePointer = maps.add(freeMap);
        writers[t]->writeDefinition(usedPointer, freePointer, entries[t].system);
    }

    // Adds zeroed pages up to the minimum; a file that is already longer is left as it is.
    while (pages.count() < options.minimumPages) {
        pages.allocate();
    }
    writeHeader(pages[0], format, version, options);
    return pages.join();
}

bool writeJetFile(const QString &path, JetVersion version, const std::vector<JetTable> &tables, const JetOptions &options)
{
    // QSaveFile writes to a temporary file and puts it in place at commit, so a failed write
    // leaves an existing file at path as it was.
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly)) {
        return false;
    }
    const QByteArray bytes = writeJetDatabase(version, tables, options);
    if (file.write(bytes) != bytes.size()) {
        file.cancelWriting();
        return false;
    }
    return file.commit();
}

} // namespace JetWriter
