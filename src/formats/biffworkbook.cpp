#include "biffworkbook.h"

#include "codepages.h"
#include "compoundfile.h"
#include "runtimeerror.h"

#include <QDate>
#include <QDateTime>
#include <QFileInfo>
#include <QStringDecoder>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <optional>

namespace {

enum Record : uint16_t
{
    Dimension2 = 0x0000,
    Blank2 = 0x0001,
    Integer2 = 0x0002,
    Number2 = 0x0003,
    Label2 = 0x0004,
    BoolErr2 = 0x0005,
    Formula = 0x0006, // BIFF2, BIFF5 and BIFF8
    String2 = 0x0007,
    Bof2 = 0x0009,
    Eof = 0x000A,
    Format2 = 0x001E,
    DateMode = 0x0022,
    FilePass = 0x002F,
    Continue = 0x003C,
    CodePage = 0x0042,
    Xf2 = 0x0043,
    Ixfe = 0x0044,
    BoundSheet = 0x0085,
    MulRk = 0x00BD,
    MulBlank = 0x00BE,
    RString = 0x00D6,
    Xf5 = 0x00E0,
    Sst = 0x00FC,
    LabelSst = 0x00FD,
    Dimension = 0x0200,
    Blank = 0x0201,
    Number = 0x0203,
    Label = 0x0204,
    BoolErr = 0x0205,
    Formula3 = 0x0206,
    String = 0x0207,
    Bof3 = 0x0209,
    Array = 0x0221,
    Xf3 = 0x0243,
    Table = 0x0236,
    Rk = 0x027E,
    Formula4 = 0x0406,
    Bof4 = 0x0409,
    Format4 = 0x041E,
    Xf4 = 0x0443,
    SharedFormula = 0x04BC,
    Bof = 0x0809,
};

constexpr uint16_t WorksheetType = 0x0010;
constexpr uint16_t GlobalsType = 0x0005;
// a nested substream (an embedded chart) ends with its own EOF; nesting deeper than this is refused
constexpr int MaxNesting = 16;
// a worksheet of these versions has columns A to IV; cells said to lie further right are ignored
constexpr int MaxColumns = 256;

uint16_t u16(QByteArrayView b, qsizetype at)
{
    return uint16_t(uint8_t(b[at]) | uint8_t(b[at + 1]) << 8);
}

uint32_t u32(QByteArrayView b, qsizetype at)
{
    return uint32_t(u16(b, at)) | uint32_t(u16(b, at + 2)) << 16;
}

double f64(QByteArrayView b, qsizetype at)
{
    const uint64_t bits = uint64_t(u32(b, at)) | uint64_t(u32(b, at + 4)) << 32;
    double value;
    std::memcpy(&value, &bits, sizeof value);
    return value;
}

double rkValue(uint32_t rk)
{
    double value;
    if (rk & 2) {
        value = double(int32_t(rk) >> 2);
    } else {
        const uint64_t bits = uint64_t(rk & 0xFFFFFFFC) << 32;
        std::memcpy(&value, &bits, sizeof value);
    }
    return (rk & 1) ? value / 100 : value;
}

struct RecordAt
{
    uint16_t id = 0;
    qsizetype offset = 0; // of the record's header in the stream
    QByteArrayView body;
};

// The record at offset, or nothing when its header or body runs past the stream.
std::optional<RecordAt> recordAt(QByteArrayView stream, qsizetype offset)
{
    if (offset < 0 || offset + 4 > stream.size()) {
        return std::nullopt;
    }
    const uint16_t length = u16(stream, offset + 2);
    if (offset + 4 + length > stream.size()) {
        return std::nullopt;
    }
    return RecordAt{u16(stream, offset), offset, stream.sliced(offset + 4, length)};
}

// Walks the records from an offset until one runs past the stream.
class Records
{
public:
    Records(QByteArrayView stream, qsizetype offset) : m_stream(stream), m_next(offset) { }
    bool next()
    {
        m_current = recordAt(m_stream, m_next);
        if (!m_current) {
            return false;
        }
        m_next += 4 + m_current->body.size();
        return true;
    }
    const RecordAt &current() const { return *m_current; }

private:
    QByteArrayView m_stream;
    qsizetype m_next;
    std::optional<RecordAt> m_current;
};

// A record's body and the bodies of the CONTINUE records after it, read as one run of bytes
// except in the characters of a BIFF8 string, where each continuation begins with a new flag
// byte that says whether the characters go on in one or two bytes each.
class Segments
{
public:
    void add(QByteArrayView part)
    {
        if (!part.isEmpty()) {
            m_parts.push_back(part);
        }
    }
    bool atEnd() const { return m_part >= m_parts.size(); }
    bool skip(qsizetype count)
    {
        while (count > 0) {
            if (atEnd()) {
                return false;
            }
            const qsizetype step = std::min(count, m_parts[m_part].size() - m_at);
            m_at += step;
            count -= step;
            settle();
        }
        return true;
    }
    std::optional<uint8_t> byte()
    {
        if (atEnd()) {
            return std::nullopt;
        }
        const uint8_t value = uint8_t(m_parts[m_part][m_at]);
        ++m_at;
        settle();
        return value;
    }
    std::optional<uint32_t> le(int bytes)
    {
        uint32_t value = 0;
        for (int i = 0; i < bytes; ++i) {
            const auto b = byte();
            if (!b) {
                return std::nullopt;
            }
            value |= uint32_t(*b) << (8 * i);
        }
        return value;
    }
    // count characters, two bytes each when wide, a flag byte at each continuation
    bool characters(qsizetype count, bool wide, QString *out)
    {
        bool first = true;
        while (count > 0) {
            if (atEnd()) {
                return false;
            }
            if (!first && m_at == 0) {
                wide = uint8_t(m_parts[m_part][0]) & 1;
                ++m_at;
                settle();
                continue;
            }
            first = false;
            const QByteArrayView part = m_parts[m_part];
            const qsizetype width = wide ? 2 : 1;
            const qsizetype fits = std::min(count, (part.size() - m_at) / width);
            if (fits == 0) {
                return false; // a wide character split across records
            }
            if (out) {
                const qsizetype old = out->size();
                out->resize(old + fits);
                QChar *d = out->data() + old;
                for (qsizetype i = 0; i < fits; ++i) {
                    d[i] = wide ? QChar(u16(part, m_at + 2 * i)) : QChar(QLatin1Char(part[m_at + i]));
                }
            }
            m_at += fits * width;
            count -= fits;
            const bool ended = m_at == part.size();
            settle();
            if (ended && count > 0) {
                first = false;
                if (atEnd()) {
                    return false;
                }
                wide = uint8_t(m_parts[m_part][0]) & 1;
                ++m_at;
                settle();
            }
        }
        return true;
    }

private:
    void settle()
    {
        while (m_part < m_parts.size() && m_at >= m_parts[m_part].size()) {
            ++m_part;
            m_at = 0;
        }
    }

    std::vector<QByteArrayView> m_parts;
    size_t m_part = 0;
    qsizetype m_at = 0;
};

// A BIFF8 string: a one- or two-byte count, a flag byte, the counts of rich-text runs and of
// far-east data when the flags say so, the characters, then the runs and the data, skipped.
bool unicodeString(Segments &in, int countBytes, QString *out)
{
    const auto count = in.le(countBytes);
    const auto flags = in.byte();
    if (!count || !flags) {
        return false;
    }
    uint32_t runs = 0;
    uint32_t extra = 0;
    if (*flags & 8) {
        const auto r = in.le(2);
        if (!r) {
            return false;
        }
        runs = *r;
    }
    if (*flags & 4) {
        const auto e = in.le(4);
        if (!e) {
            return false;
        }
        extra = *e;
    }
    if (!in.characters(*count, *flags & 1, out)) {
        return false;
    }
    return in.skip(qsizetype(runs) * 4) && in.skip(extra);
}

// Whether a number format shows a date or a time: a d, m, y, h or s outside quoted text,
// brackets (colours, conditions, locales) and escaped or fill characters.
bool formatIsDate(const QString &format)
{
    bool quoted = false;
    int bracket = 0;
    for (qsizetype i = 0; i < format.size(); ++i) {
        const QChar c = format[i];
        if (quoted) {
            quoted = c != u'"';
            continue;
        }
        if (c == u'"') {
            quoted = true;
        } else if (c == u'[') {
            ++bracket;
        } else if (c == u']') {
            bracket = std::max(0, bracket - 1);
        } else if (bracket > 0) {
            continue;
        } else if (c == u'\\' || c == u'_' || c == u'*') {
            ++i;
        } else {
            switch (c.toLower().unicode()) {
            case u'd':
            case u'm':
            case u'y':
            case u'h':
            case u's':
                return true;
            default:
                break;
            }
        }
    }
    return false;
}

bool builtInDate(int index)
{
    return (index >= 14 && index <= 22) || (index >= 45 && index <= 47);
}

QString sheetNameOf(const QString &path)
{
    const qsizetype slash = std::max(path.lastIndexOf(u'/'), path.lastIndexOf(u'\\'));
    const QString file = path.mid(slash + 1);
    const qsizetype dot = file.lastIndexOf(u'.');
    return dot > 0 ? file.left(dot) : file;
}

enum class Kind
{
    Empty,
    Text,
    Number,
    Date,
    DateTime,
    Bool,
    Error,
};

struct Cell
{
    int column = 0;
    Kind kind = Kind::Empty;
    double number = 0;
    QString text;
};

// Days of the 1900 system count from 30 December 1899 as the engine's dates do; the 1904
// system's day 0 is 1 January 1904.
constexpr qint64 MaxSerial = 2958465; // 31 December 9999

} // namespace

struct BiffWorkbook::Globals
{
    QString path;
    int version = 8;
    QByteArray owned;
    QByteArrayView stream;
    bool date1904 = false;
    int codePage = 1252;
    std::vector<bool> xfIsDate;
    std::vector<bool> formatDate; // BIFF2–4: by the order of the FORMAT records
    QString sstChars;
    std::vector<uint32_t> sstStarts; // one more than there are strings
    struct Sheet
    {
        QString name;
        qsizetype offset = 0;
    };
    std::vector<Sheet> sheets;

    [[noreturn]] void fail() const { throw RuntimeError::dataEngine(ErrorNumber::UnrecognizedDatabaseFormat, path); }

    QString decode8(QByteArrayView bytes) const
    {
        if (codePage == 1200 || codePage == 367) {
            return QString::fromLatin1(bytes);
        }
        QStringDecoder decoder(codecOfCodePage(codePage, "windows-1252"));
        if (!decoder.isValid()) {
            return QString::fromLatin1(bytes);
        }
        return decoder.decode(bytes);
    }

    // A string of the cell records: BIFF8 with flags, the earlier ones 8-bit in the code page.
    QString cellString(QByteArrayView body, qsizetype at, int countBytes) const
    {
        if (version >= 8) {
            Segments in;
            in.add(body.sliced(std::min(at, body.size())));
            QString text;
            unicodeString(in, countBytes, &text);
            return text;
        }
        if (at + countBytes > body.size()) {
            return QString();
        }
        const qsizetype count = countBytes == 1 ? uint8_t(body[at]) : u16(body, at);
        const qsizetype start = at + countBytes;
        return decode8(body.sliced(start, std::min(count, body.size() - start)));
    }

    bool numberIsDate(int xf) const { return xf >= 0 && size_t(xf) < xfIsDate.size() && xfIsDate[size_t(xf)]; }

    // The format of a BIFF2 cell is in its attributes; the later versions name an XF record.
    bool cellIsDate(QByteArrayView body) const
    {
        if (version == 2) {
            if (body.size() < 7) {
                return false;
            }
            const size_t format = uint8_t(body[5]) & 0x3F;
            return format < formatDate.size() && formatDate[format];
        }
        return numberIsDate(u16(body, 4));
    }

    void numberCell(Cell &cell, double value, bool isDate) const
    {
        cell.number = value;
        cell.kind = Kind::Number;
        if (isDate && std::isfinite(value) && value >= 0 && value <= MaxSerial) {
            const qint64 seconds = std::llround(value * 86400.0);
            cell.kind = seconds % 86400 == 0 ? Kind::Date : Kind::DateTime;
        }
    }

    QDateTime dateTime(double value) const
    {
        const qint64 seconds = std::llround(value * 86400.0);
        const QDate epoch = date1904 ? QDate(1904, 1, 1) : QDate(1899, 12, 30);
        return QDateTime(epoch.addDays(seconds / 86400), QTime(0, 0).addSecs(int(seconds % 86400)));
    }

    // The cells of one cell record; the formula's string result is in the STRING record after it.
    template<typename F>
    void cells(const RecordAt &record, bool wantText, F &&yield) const;
};

template<typename F>
void BiffWorkbook::Globals::cells(const RecordAt &record, bool wantText, F &&yield) const
{
    const QByteArrayView b = record.body;
    Cell cell;
    const auto column = [&](qsizetype need) {
        if (b.size() < need) {
            return false;
        }
        cell.column = u16(b, 2);
        return true;
    };
    switch (record.id) {
    case Integer2:
        if (version == 2 && column(9)) {
            numberCell(cell, u16(b, 7), cellIsDate(b));
            yield(cell);
        }
        break;
    case Number2:
        if (version == 2 && column(15)) {
            numberCell(cell, f64(b, 7), cellIsDate(b));
            yield(cell);
        }
        break;
    case Number:
        if (column(14)) {
            numberCell(cell, f64(b, 6), cellIsDate(b));
            yield(cell);
        }
        break;
    case Rk:
        if (column(10)) {
            numberCell(cell, rkValue(u32(b, 6)), cellIsDate(b));
            yield(cell);
        }
        break;
    case MulRk:
        if (b.size() >= 6) {
            const int first = u16(b, 2);
            const qsizetype count = (b.size() - 6) / 6;
            for (qsizetype i = 0; i < count; ++i) {
                cell.column = first + int(i);
                numberCell(cell, rkValue(u32(b, 4 + 6 * i + 2)), numberIsDate(u16(b, 4 + 6 * i)));
                yield(cell);
            }
        }
        break;
    case Label2:
        if (version == 2 && column(8)) {
            cell.kind = Kind::Text;
            if (wantText) {
                cell.text = cellString(b, 7, 1);
            }
            yield(cell);
        }
        break;
    case Label:
    case RString:
        if (column(8)) {
            cell.kind = Kind::Text;
            if (wantText) {
                cell.text = cellString(b, 6, 2);
            }
            yield(cell);
        }
        break;
    case LabelSst:
        if (column(10)) {
            const uint32_t index = u32(b, 6);
            if (size_t(index) + 1 < sstStarts.size()) {
                cell.kind = Kind::Text;
                if (wantText) {
                    cell.text = sstChars.mid(sstStarts[index], sstStarts[index + 1] - sstStarts[index]);
                }
            }
            yield(cell);
        }
        break;
    case BoolErr2:
    case BoolErr: {
        const qsizetype at = record.id == BoolErr2 ? 7 : 6;
        if ((record.id == BoolErr || version == 2) && column(at + 2)) {
            if (b[at + 1] == 0) {
                cell.kind = Kind::Bool;
                cell.number = b[at] != 0;
            } else {
                cell.kind = Kind::Error;
            }
            yield(cell);
        }
        break;
    }
    case Formula:
    case Formula3:
    case Formula4: {
        const bool biff2 = version == 2;
        if (record.id == Formula && version != 2 && version < 5) {
            break;
        }
        const qsizetype at = biff2 ? 7 : 6;
        if (!column(at + 8)) {
            break;
        }
        if (u16(b, at + 6) != 0xFFFF) {
            numberCell(cell, f64(b, at), cellIsDate(b));
            yield(cell);
            break;
        }
        switch (uint8_t(b[at])) {
        case 0: { // text, in the STRING record that follows
            cell.kind = Kind::Text;
            if (wantText) {
                qsizetype next = record.offset + 4 + record.body.size();
                for (int step = 0; step < 4; ++step) {
                    const auto after = recordAt(stream, next);
                    if (!after) {
                        break;
                    }
                    if (after->id == String || after->id == String2) {
                        Segments in;
                        in.add(after->body);
                        qsizetype following = after->offset + 4 + after->body.size();
                        for (std::optional<RecordAt> more; (more = recordAt(stream, following)) && more->id == Continue;
                             following = more->offset + 4 + more->body.size()) {
                            in.add(more->body);
                        }
                        if (version >= 8) {
                            unicodeString(in, 2, &cell.text);
                        } else {
                            cell.text = cellString(after->body, 0, after->id == String2 ? 1 : 2);
                        }
                        break;
                    }
                    if (after->id != SharedFormula && after->id != Array && after->id != Table) {
                        break;
                    }
                    next = after->offset + 4 + after->body.size();
                }
            }
            yield(cell);
            break;
        }
        case 1:
            cell.kind = Kind::Bool;
            cell.number = b[at + 2] != 0;
            yield(cell);
            break;
        case 2:
            cell.kind = Kind::Error;
            yield(cell);
            break;
        default: // an empty text
            cell.kind = Kind::Text;
            yield(cell);
            break;
        }
        break;
    }
    default:
        break;
    }
}

namespace {

bool isCellRecord(uint16_t id)
{
    switch (id) {
    case Integer2:
    case Number2:
    case Label2:
    case BoolErr2:
    case Formula:
    case Number:
    case Label:
    case RString:
    case LabelSst:
    case BoolErr:
    case Formula3:
    case Formula4:
    case Rk:
    case MulRk:
        return true;
    default:
        return false;
    }
}

class BiffTable : public TableReader
{
public:
    BiffTable(std::shared_ptr<const BiffWorkbook::Globals> globals, qsizetype offset);

    const std::vector<TableColumn> &columns() const override { return m_columns; }
    qint64 rowCount() const override { return m_rowCount; }
    std::vector<TableRow> rows(qint64 first, qint64 count) override;

private:
    QVariant value(const Cell &cell, TableColumnType type) const;

    std::shared_ptr<const BiffWorkbook::Globals> m_globals;
    std::vector<TableColumn> m_columns;
    qint64 m_rowCount = 0;
    int m_firstRow = 0;
    int m_firstColumn = 0;
    std::vector<uint32_t> m_records; // offsets of the cell records, by row
    std::vector<uint32_t> m_rowStarts; // per sheet row from the first: where its records begin
};

BiffTable::BiffTable(std::shared_ptr<const BiffWorkbook::Globals> globals, qsizetype offset) : m_globals(std::move(globals))
{
    const BiffWorkbook::Globals &g = *m_globals;
    const QByteArrayView stream = g.stream;
    const auto bof = recordAt(stream, offset);
    if (!bof || (bof->id != Bof && bof->id != Bof4 && bof->id != Bof3 && bof->id != Bof2)) {
        g.fail();
    }

    // one pass: the row of every cell record that holds a value, in the order found
    struct Found
    {
        uint32_t row;
        uint32_t offset;
    };
    std::vector<Found> found;
    int minRow = INT_MAX;
    int maxRow = -1;
    int minColumn = INT_MAX;
    int maxColumn = -1;
    int depth = 0;
    for (Records records(stream, offset); records.next();) {
        const RecordAt *record = &records.current();
        const uint16_t id = record->id;
        if (id == Bof || id == Bof4 || id == Bof3 || id == Bof2) {
            if (++depth > MaxNesting) {
                g.fail();
            }
            continue;
        }
        if (id == Eof) {
            if (--depth == 0) {
                break;
            }
            continue;
        }
        if (depth != 1 || !isCellRecord(id) || record->body.size() < 4) {
            continue;
        }
        bool any = false;
        g.cells(*record, false, [&](const Cell &cell) {
            if (cell.kind != Kind::Empty && cell.column < MaxColumns) {
                any = true;
                minColumn = std::min(minColumn, cell.column);
                maxColumn = std::max(maxColumn, cell.column);
            }
        });
        if (!any) {
            continue;
        }
        const int row = u16(record->body, 0);
        minRow = std::min(minRow, row);
        maxRow = std::max(maxRow, row);
        found.push_back({uint32_t(row), uint32_t(record->offset)});
    }
    if (maxRow < 0) {
        return; // an empty sheet: no columns, no rows
    }
    std::stable_sort(found.begin(), found.end(), [](const Found &a, const Found &b) { return a.row < b.row; });
    m_firstRow = minRow;
    m_firstColumn = minColumn;
    m_rowCount = maxRow - minRow;
    m_records.reserve(found.size());
    m_rowStarts.assign(size_t(maxRow - minRow + 2), 0);
    for (const Found &f : found) {
        m_records.push_back(f.offset);
        ++m_rowStarts[f.row - minRow + 1];
    }
    for (size_t i = 1; i < m_rowStarts.size(); ++i) {
        m_rowStarts[i] += m_rowStarts[i - 1];
    }
    std::vector<Found>().swap(found);

    // names from the first row; each column's type from the kinds of its data cells
    const int width = maxColumn - minColumn + 1;
    m_columns.resize(size_t(width));
    std::vector<QString> names(static_cast<size_t>(width));
    std::vector<unsigned> kinds(size_t(width), 0);
    for (uint32_t r = 0; r + 1 < m_rowStarts.size(); ++r) {
        for (uint32_t i = m_rowStarts[r]; i < m_rowStarts[r + 1]; ++i) {
            const auto record = recordAt(stream, m_records[i]);
            g.cells(*record, r == 0, [&](const Cell &cell) {
                const int c = cell.column - minColumn;
                if (c < 0 || c >= width) {
                    return;
                }
                if (r == 0) {
                    const QVariant v = value(cell, TableColumnType::Text);
                    names[size_t(c)] = v.toString();
                } else {
                    kinds[size_t(c)] |= 1u << int(cell.kind);
                }
            });
        }
    }
    for (int c = 0; c < width; ++c) {
        TableColumn &column = m_columns[size_t(c)];
        column.name = names[size_t(c)].isEmpty() ? QStringLiteral("F%1").arg(c + 1) : names[size_t(c)];
        const unsigned k = kinds[size_t(c)] & ~(1u << int(Kind::Error) | 1u << int(Kind::Empty));
        const auto only = [&](std::initializer_list<Kind> allowed) {
            unsigned mask = 0;
            for (const Kind a : allowed) {
                mask |= 1u << int(a);
            }
            return k != 0 && (k & ~mask) == 0;
        };
        if (only({Kind::Number})) {
            column.type = TableColumnType::Number;
        } else if (only({Kind::Date})) {
            column.type = TableColumnType::Date;
        } else if (only({Kind::Date, Kind::DateTime})) {
            column.type = TableColumnType::DateTime;
        } else if (only({Kind::Bool})) {
            column.type = TableColumnType::Boolean;
        } else {
            column.type = TableColumnType::Text;
        }
    }
}

QVariant BiffTable::value(const Cell &cell, TableColumnType type) const
{
    switch (cell.kind) {
    case Kind::Empty:
    case Kind::Error:
        return QVariant();
    case Kind::Text:
        return cell.text;
    case Kind::Number:
        if (type == TableColumnType::Text) {
            return QString::number(cell.number, 'g', 15);
        }
        return cell.number;
    case Kind::Date:
        if (type == TableColumnType::Text) {
            return m_globals->dateTime(cell.number).date().toString(Qt::ISODate);
        }
        if (type == TableColumnType::DateTime) {
            return m_globals->dateTime(cell.number);
        }
        return m_globals->dateTime(cell.number).date();
    case Kind::DateTime:
        if (type == TableColumnType::Text) {
            return m_globals->dateTime(cell.number).toString(QStringLiteral("yyyy-MM-dd HH:mm:ss"));
        }
        return m_globals->dateTime(cell.number);
    case Kind::Bool:
        if (type == TableColumnType::Text) {
            return cell.number != 0 ? QStringLiteral("True") : QStringLiteral("False");
        }
        return cell.number != 0;
    }
    return QVariant();
}

std::vector<TableRow> BiffTable::rows(qint64 first, qint64 count)
{
    std::vector<TableRow> result;
    first = std::max<qint64>(first, 0);
    const qint64 end = std::min(m_rowCount, first + std::max<qint64>(count, 0));
    if (first >= end) {
        return result;
    }
    result.reserve(size_t(end - first));
    const int width = int(m_columns.size());
    for (qint64 r = first; r < end; ++r) {
        TableRow row(static_cast<size_t>(width));
        const size_t slot = size_t(r + 1);
        for (uint32_t i = m_rowStarts[slot]; i < m_rowStarts[slot + 1]; ++i) {
            const auto record = recordAt(m_globals->stream, m_records[i]);
            m_globals->cells(*record, true, [&](const Cell &cell) {
                const int c = cell.column - m_firstColumn;
                if (c >= 0 && c < width) {
                    row[size_t(c)] = value(cell, m_columns[size_t(c)].type);
                }
            });
        }
        result.push_back(std::move(row));
    }
    return result;
}

} // namespace

bool BiffWorkbook::looksLike(QByteArrayView data)
{
    if (CompoundFile::looksLike(data)) {
        return true;
    }
    if (data.size() < 8) {
        return false;
    }
    const uint16_t id = u16(data, 0);
    return (id == Bof || id == Bof4 || id == Bof3 || id == Bof2) && u16(data, 2) >= 4;
}

BiffWorkbook::BiffWorkbook(QByteArrayView data, const QString &path)
{
    auto g = std::make_shared<Globals>();
    g->path = path;
    if (CompoundFile::looksLike(data)) {
        const CompoundFile file(data, path);
        auto stream = file.stream(QStringLiteral("Workbook"));
        if (!stream) {
            stream = file.stream(QStringLiteral("Book"));
        }
        if (!stream) {
            g->fail();
        }
        g->owned = stream->owned;
        g->stream = stream->copied ? QByteArrayView(g->owned) : stream->view;
    } else {
        g->stream = data;
    }
    const QByteArrayView s = g->stream;
    const auto bof = recordAt(s, 0);
    if (!bof || bof->body.size() < 4) {
        g->fail();
    }

    if (bof->id != Bof) {
        // a BIFF2, BIFF3 or BIFF4 worksheet on its own: formats and XFs before the cells
        g->version = bof->id == Bof2 ? 2 : bof->id == Bof3 ? 3 : 4;
        if (u16(bof->body, 2) != WorksheetType) {
            g->fail();
        }
        std::vector<int> xfFormats;
        for (Records records(s, 0); records.next();) {
            const RecordAt *record = &records.current();
            const QByteArrayView b = record->body;
            if (record->id == Eof) {
                break;
            }
            switch (record->id) {
            case FilePass:
                throw RuntimeError::dataEngine(ErrorNumber::InvalidPassword, path);
            case CodePage:
                if (b.size() >= 2) {
                    g->codePage = u16(b, 0);
                }
                break;
            case DateMode:
                if (b.size() >= 2) {
                    g->date1904 = u16(b, 0) != 0;
                }
                break;
            case Format2:
            case Format4: {
                const qsizetype start = record->id == Format4 ? 2 : 0;
                g->formatDate.push_back(formatIsDate(g->cellString(b, start, 1)));
                break;
            }
            case Xf3:
            case Xf4:
                if (b.size() >= 2) {
                    xfFormats.push_back(uint8_t(b[1]));
                }
                break;
            default:
                break;
            }
        }
        for (const int format : xfFormats) {
            g->xfIsDate.push_back(size_t(format) < g->formatDate.size() && g->formatDate[size_t(format)]);
        }
        g->sheets.push_back({sheetNameOf(path), 0});
    } else {
        const uint16_t version = u16(bof->body, 0);
        g->version = version == 0x0600 ? 8 : 5;
        if (u16(bof->body, 2) != GlobalsType) {
            g->fail();
        }
        std::vector<int> xfFormats;
        std::vector<std::pair<int, QString>> formats;
        struct Bound
        {
            QString name;
            qsizetype offset;
            int type;
        };
        std::vector<Bound> bounds;
        for (Records records(s, bof->body.size() + 4); records.next();) {
            const RecordAt *record = &records.current();
            const QByteArrayView b = record->body;
            if (record->id == Eof) {
                break;
            }
            switch (record->id) {
            case FilePass:
                throw RuntimeError::dataEngine(ErrorNumber::InvalidPassword, path);
            case CodePage:
                if (b.size() >= 2) {
                    g->codePage = u16(b, 0);
                }
                break;
            case DateMode:
                if (b.size() >= 2) {
                    g->date1904 = u16(b, 0) != 0;
                }
                break;
            case Format4:
                if (b.size() >= 3) {
                    formats.emplace_back(u16(b, 0), g->cellString(b, 2, g->version >= 8 ? 2 : 1));
                }
                break;
            case Xf5:
                if (b.size() >= 4) {
                    xfFormats.push_back(u16(b, 2));
                }
                break;
            case BoundSheet:
                if (b.size() >= 7) {
                    bounds.push_back({g->cellString(b, 6, 1), qsizetype(u32(b, 0)), uint8_t(b[5])});
                }
                break;
            case Sst: {
                if (g->version < 8 || b.size() < 8) {
                    break;
                }
                Segments in;
                in.add(b.sliced(8));
                const qsizetype at = record->offset;
                qsizetype next = at + 4 + b.size();
                for (std::optional<RecordAt> more; (more = recordAt(s, next)) && more->id == Continue; next = more->offset + 4 + more->body.size()) {
                    in.add(more->body);
                }
                // the count can lie: every string takes at least three bytes
                const qsizetype unique = std::min<qsizetype>(u32(b, 4), (next - at) / 3 + 1);
                g->sstStarts.reserve(size_t(unique) + 1);
                g->sstStarts.push_back(0);
                for (qsizetype i = 0; i < unique && !in.atEnd(); ++i) {
                    if (!unicodeString(in, 2, &g->sstChars)) {
                        break;
                    }
                    g->sstStarts.push_back(uint32_t(g->sstChars.size()));
                }
                g->sstChars.squeeze();
                break;
            }
            default:
                break;
            }
        }
        std::vector<int8_t> known(65536, -1);
        for (const auto &[index, format] : formats) {
            known[size_t(index)] = formatIsDate(format);
        }
        for (const int format : xfFormats) {
            g->xfIsDate.push_back(known[size_t(format)] >= 0 ? known[size_t(format)] == 1 : builtInDate(format));
        }
        for (const Bound &bound : bounds) {
            if (bound.type != 0) {
                continue; // charts, macro sheets and modules are not tables
            }
            const auto sheetBof = recordAt(s, bound.offset);
            if (!sheetBof || sheetBof->id != Bof || sheetBof->body.size() < 4 || u16(sheetBof->body, 2) != WorksheetType) {
                continue;
            }
            g->sheets.push_back({bound.name, bound.offset});
        }
    }
    for (const Globals::Sheet &sheet : g->sheets) {
        m_names.push_back(sheet.name + u'$');
    }
    m_globals = std::move(g);
}

BiffWorkbook::~BiffWorkbook() = default;

int BiffWorkbook::version() const
{
    return m_globals->version;
}

bool BiffWorkbook::uses1904Dates() const
{
    return m_globals->date1904;
}

std::unique_ptr<TableReader> BiffWorkbook::openTable(int index) const
{
    if (index < 0 || size_t(index) >= m_globals->sheets.size()) {
        throw RuntimeError::dataEngine(ErrorNumber::CantFindTable, QString::number(index));
    }
    return std::make_unique<BiffTable>(m_globals, m_globals->sheets[size_t(index)].offset);
}

std::unique_ptr<TableReader> BiffWorkbook::openTable(const QString &name) const
{
    const qsizetype index = m_names.indexOf(name, 0);
    if (index < 0) {
        for (qsizetype i = 0; i < m_names.size(); ++i) {
            if (m_names[i].compare(name, Qt::CaseInsensitive) == 0) {
                return openTable(int(i));
            }
        }
        throw RuntimeError::dataEngine(ErrorNumber::CantFindTable, name);
    }
    return openTable(int(index));
}
