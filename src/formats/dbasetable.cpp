#include "dbasetable.h"

#include "codepages.h"
#include "runtimeerror.h"

#include <QDate>
#include <QDateTime>
#include <QStringDecoder>
#include <QTime>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>

namespace DbaseTable {

namespace {

constexpr qsizetype HeaderSize = 32;
constexpr qsizetype DescriptorSize = 32;
constexpr qsizetype Dbase3BlockSize = 512;
constexpr qsizetype MemoHeaderSize = 512;

quint32 le32(const uchar *p)
{
    return quint32(p[0]) | (quint32(p[1]) << 8) | (quint32(p[2]) << 16) | (quint32(p[3]) << 24);
}

quint16 le16(const uchar *p)
{
    return quint16(p[0] | (p[1] << 8));
}

quint32 be32(const uchar *p)
{
    return (quint32(p[0]) << 24) | (quint32(p[1]) << 16) | (quint32(p[2]) << 8) | quint32(p[3]);
}

quint16 be16(const uchar *p)
{
    return quint16((p[0] << 8) | p[1]);
}

bool isVisualFoxPro(uchar version)
{
    return version == 0x30 || version == 0x31 || version == 0x32;
}

bool isFoxPro(uchar version)
{
    return isVisualFoxPro(version) || version == 0xF5 || version == 0xFB;
}

bool isKnownVersion(uchar version)
{
    switch (version) {
    case 0x02: // FoxBASE
    case 0x03: // dBASE III, IV, 5 or FoxPro without memo
    case 0x05: // dBASE 5
    case 0x30: // Visual FoxPro
    case 0x31: // Visual FoxPro with an autoincrement field
    case 0x32: // Visual FoxPro with varchar fields
    case 0x43: // dBASE IV SQL table
    case 0x63: // dBASE IV SQL system table
    case 0x83: // dBASE III with memo
    case 0x8B: // dBASE IV with memo
    case 0x8E: // dBASE IV with SQL table
    case 0xCB: // dBASE IV SQL table with memo
    case 0xF5: // FoxPro 2.x with memo
    case 0xFB: // FoxBASE with memo
        return true;
    default:
        return false;
    }
}

// dBASE IV and 5 keep memo blocks with a length header; dBASE III ends them with 0x1A.
bool hasDbase4Memo(uchar version)
{
    return version == 0x8B || version == 0x8E || version == 0xCB || version == 0x05 || version == 0x43 || version == 0x63;
}

struct Field
{
    char type = 'C';
    qsizetype offset = 0; // in the record, after the deletion flag
    qsizetype length = 0;
    int decimals = 0;
    TableColumnType columnType = TableColumnType::Text;
};

QByteArrayView trimmed(QByteArrayView bytes)
{
    qsizetype begin = 0;
    qsizetype end = bytes.size();
    while (begin < end && (bytes[begin] == ' ' || bytes[begin] == '\0')) {
        ++begin;
    }
    while (end > begin && (bytes[end - 1] == ' ' || bytes[end - 1] == '\0')) {
        --end;
    }
    return bytes.sliced(begin, end - begin);
}

// A number field's text: blanks around it and the asterisks of an overflowed value dropped.
QByteArrayView numberText(QByteArrayView bytes)
{
    QByteArrayView text = trimmed(bytes);
    while (!text.isEmpty() && text.front() == '*') {
        text = text.sliced(1);
    }
    while (!text.isEmpty() && text.back() == '*') {
        text.chop(1);
    }
    return trimmed(text);
}

QVariant parseInteger(QByteArrayView bytes)
{
    const QByteArrayView text = numberText(bytes);
    if (text.isEmpty()) {
        return QVariant();
    }
    bool ok = false;
    const qint64 value = text.toLongLong(&ok);
    return ok ? QVariant(value) : QVariant();
}

QVariant parseNumber(QByteArrayView bytes)
{
    const QByteArrayView text = numberText(bytes);
    if (text.isEmpty()) {
        return QVariant();
    }
    QByteArray copy = text.toByteArray();
    copy.replace(',', '.');
    bool ok = false;
    const double value = copy.toDouble(&ok);
    return ok && std::isfinite(value) ? QVariant(value) : QVariant();
}

QVariant parseDate(QByteArrayView bytes)
{
    if (bytes.size() < 8) {
        return QVariant();
    }
    int parts[3] = {0, 0, 0};
    const int widths[3] = {4, 2, 2};
    qsizetype at = 0;
    for (int i = 0; i < 3; ++i) {
        for (int k = 0; k < widths[i]; ++k, ++at) {
            const char c = bytes[at];
            if (c < '0' || c > '9') {
                return QVariant();
            }
            parts[i] = parts[i] * 10 + (c - '0');
        }
    }
    const QDate date(parts[0], parts[1], parts[2]);
    return date.isValid() ? QVariant(date) : QVariant();
}

QVariant parseLogical(QByteArrayView bytes)
{
    if (bytes.isEmpty()) {
        return QVariant();
    }
    switch (bytes[0]) {
    case 'T':
    case 't':
    case 'Y':
    case 'y':
        return QVariant(true);
    case 'F':
    case 'f':
    case 'N':
    case 'n':
        return QVariant(false);
    default:
        return QVariant();
    }
}

QVariant parseDateTime(const uchar *p)
{
    const quint32 day = le32(p);
    const quint32 msecs = le32(p + 4);
    if (day == 0) {
        return QVariant();
    }
    constexpr quint32 DayMsecs = 86400000;
    const QDate date = QDate::fromJulianDay(qint64(day) + msecs / DayMsecs);
    if (!date.isValid()) {
        return QVariant();
    }
    return QVariant(QDateTime(date, QTime::fromMSecsSinceStartOfDay(int(msecs % DayMsecs)), Qt::UTC));
}

class Reader : public TableReader
{
public:
    Reader(QByteArrayView table, const QString &path, QByteArrayView memo, MemoKind memoKind, const FlagReader &flagReader)
        : m_table(table), m_memo(memo), m_memoKind(memo.isEmpty() ? MemoKind::None : memoKind)
    {
        const auto refuse = [&path]() { return RuntimeError::dataEngine(ErrorNumber::UnrecognizedDatabaseFormat, path); };
        if (table.size() < HeaderSize) {
            throw refuse();
        }
        const auto *bytes = reinterpret_cast<const uchar *>(table.data());
        m_version = bytes[0];
        if (!isKnownVersion(m_version)) {
            throw refuse();
        }
        const quint32 declaredCount = le32(bytes + 4);
        m_headerLength = le16(bytes + 8);
        m_recordLength = le16(bytes + 10);
        if (m_headerLength < HeaderSize + 1 || m_headerLength > table.size() || m_recordLength == 0) {
            throw refuse();
        }

        m_decoder = QStringDecoder(codecOfCodePage(codePage(bytes[29]), "IBM437"));
        if (!m_decoder.isValid()) {
            m_decoder = QStringDecoder(QStringDecoder::Latin1);
        }

        qsizetype offset = 1;
        qsizetype at = HeaderSize;
        while (at < m_headerLength && bytes[at] != 0x0D) {
            if (at + DescriptorSize > m_headerLength) {
                throw refuse();
            }
            const uchar *descriptor = bytes + at;
            at += DescriptorSize;
            Field field;
            field.type = char(descriptor[11]);
            field.length = descriptor[16];
            field.decimals = descriptor[17];
            field.offset = offset;
            offset += field.length;
            if (offset > m_recordLength) {
                throw refuse();
            }
            // Visual FoxPro's own columns (the null flags) are not the user's.
            if (isVisualFoxPro(m_version) && (descriptor[18] & 0x01) && field.type == '0') {
                continue;
            }
            field.columnType = columnTypeOf(field);
            const qsizetype nameLength = qsizetype(qstrnlen(reinterpret_cast<const char *>(descriptor), 11));
            const QString name = decode(QByteArrayView(descriptor, nameLength)).trimmed();
            m_columns.push_back(TableColumn{name, field.columnType});
            m_fields.push_back(field);
        }
        if (m_columns.empty()) {
            throw refuse();
        }

        readMemoHeader();

        // Whole records only; the end-of-file mark in a flag's place ends the table there.
        const qint64 held = (table.size() - m_headerLength) / m_recordLength;
        m_recordCount = std::min<qint64>(declaredCount, held);
        const qsizetype recordLength = m_recordLength;
        const qint64 count = m_recordCount;
        const ReadFlags read = [recordLength, count](qint64 first, QByteArrayView span) {
            first = std::clamp<qint64>(first, 0, count);
            const qint64 last = first + std::min<qint64>(span.size() / recordLength, count - first);
            const auto *records = reinterpret_cast<const uchar *>(span.data());
            FlagRun run;
            run.end = last;
            for (qint64 r = first; r < last; ++r) {
                const uchar flag = records[(r - first) * recordLength];
                if (flag == '*') {
                    run.deleted.push_back(quint32(r));
                } else if (flag == 0x1A) {
                    run.end = r;
                    run.marked = true;
                    break;
                }
            }
            return run;
        };
        std::vector<FlagRun> runs
            = flagReader ? flagReader(m_recordCount, m_headerLength, m_recordLength, read) : std::vector<FlagRun>{read(0, table.sliced(m_headerLength))};
        size_t deleted = 0;
        for (const FlagRun &run : runs) {
            deleted += run.deleted.size();
        }
        m_deleted.reserve(deleted); // exactly: a table's deleted records are kept for its life
        qint64 reached = 0;
        for (FlagRun &run : runs) {
            m_deleted.insert(m_deleted.end(), run.deleted.begin(), run.deleted.end());
            reached = run.end;
            if (run.marked) {
                break;
            }
        }
        m_recordCount = std::min(m_recordCount, reached);
    }

    const std::vector<TableColumn> &columns() const override { return m_columns; }

    qint64 rowCount() const override { return m_recordCount - qint64(m_deleted.size()); }

    std::vector<TableRow> rows(qint64 first, qint64 count) override
    {
        std::vector<TableRow> result;
        const qint64 total = rowCount();
        if (first < 0 || count <= 0 || first >= total) {
            return result;
        }
        count = std::min(count, total - first);
        result.reserve(size_t(count));
        qint64 record = recordOfRow(first);
        // The next deleted record at or after record.
        auto next = std::lower_bound(m_deleted.begin(), m_deleted.end(), quint64(record));
        while (qint64(result.size()) < count && record < m_recordCount) {
            if (next != m_deleted.end() && qint64(*next) == record) {
                ++next;
                ++record;
                continue;
            }
            result.push_back(readRecord(record));
            ++record;
        }
        return result;
    }

private:
    TableColumnType columnTypeOf(const Field &field) const
    {
        switch (field.type) {
        case 'C':
        case 'V':
            return TableColumnType::Text;
        case 'N':
            return field.decimals == 0 && field.length <= 18 ? TableColumnType::Integer : TableColumnType::Number;
        case 'F':
            return TableColumnType::Number;
        case 'D':
            return TableColumnType::Date;
        case 'L':
            return TableColumnType::Boolean;
        case 'M':
            return TableColumnType::Memo;
        case 'I':
            return field.length == 4 ? TableColumnType::Integer : TableColumnType::Binary;
        case 'B':
            return isVisualFoxPro(m_version) && field.length == 8 ? TableColumnType::Number : TableColumnType::Binary;
        case 'Y':
            return field.length == 8 ? TableColumnType::Currency : TableColumnType::Binary;
        case 'T':
            return field.length == 8 ? TableColumnType::DateTime : TableColumnType::Binary;
        default: // G, P and the types this reader does not show
            return TableColumnType::Binary;
        }
    }

    void readMemoHeader()
    {
        const auto *bytes = reinterpret_cast<const uchar *>(m_memo.data());
        switch (m_memoKind) {
        case MemoKind::None:
            break;
        case MemoKind::Dbt:
            m_memoBlockSize = Dbase3BlockSize;
            if (hasDbase4Memo(m_version) && m_memo.size() >= 22) {
                const quint16 size = le16(bytes + 20);
                if (size != 0) {
                    m_memoBlockSize = size;
                }
            }
            break;
        case MemoKind::Fpt:
            m_memoBlockSize = m_memo.size() >= 8 ? be16(bytes + 6) : 0;
            break;
        }
    }

    QString decode(QByteArrayView bytes)
    {
        m_decoder.resetState();
        return m_decoder.decode(bytes);
    }

    // The record of the row: rows before a deleted record number d number d less those deleted
    // before it, so the last deleted record whose live predecessors are at most row says how many
    // records to skip.
    qint64 recordOfRow(qint64 row) const
    {
        qsizetype lo = 0;
        qsizetype hi = qsizetype(m_deleted.size());
        while (lo < hi) {
            const qsizetype mid = lo + (hi - lo) / 2;
            if (qint64(m_deleted[size_t(mid)]) - mid <= row) {
                lo = mid + 1;
            } else {
                hi = mid;
            }
        }
        return row + lo;
    }

    TableRow readRecord(qint64 record)
    {
        const QByteArrayView bytes = m_table.sliced(m_headerLength + record * m_recordLength, m_recordLength);
        TableRow row;
        row.reserve(m_fields.size());
        for (const Field &field : m_fields) {
            row.push_back(readCell(field, bytes.sliced(field.offset, field.length)));
        }
        return row;
    }

    QVariant readCell(const Field &field, QByteArrayView data)
    {
        const auto *p = reinterpret_cast<const uchar *>(data.data());
        switch (field.columnType) {
        case TableColumnType::Text: {
            qsizetype end = data.size();
            while (end > 0 && (data[end - 1] == ' ' || data[end - 1] == '\0')) {
                --end;
            }
            return decode(data.first(end));
        }
        case TableColumnType::Integer:
            if (field.type == 'I') {
                return QVariant(qint64(qint32(le32(p))));
            }
            return parseInteger(data);
        case TableColumnType::Number:
            if (field.type == 'B') {
                double value = 0;
                std::memcpy(&value, p, sizeof value);
                return std::isfinite(value) ? QVariant(value) : QVariant();
            }
            return parseNumber(data);
        case TableColumnType::Currency: {
            qint64 units = 0;
            std::memcpy(&units, p, sizeof units);
            return QVariant(double(units) / 10000.0);
        }
        case TableColumnType::Date:
            return parseDate(data);
        case TableColumnType::DateTime:
            return parseDateTime(p);
        case TableColumnType::Boolean:
            return parseLogical(data);
        case TableColumnType::Memo:
            return readMemo(data);
        default:
            return QVariant();
        }
    }

    static qint64 blockNumber(QByteArrayView data)
    {
        if (data.size() == 4) {
            return le32(reinterpret_cast<const uchar *>(data.data()));
        }
        const QByteArrayView text = trimmed(data);
        if (text.isEmpty()) {
            return 0;
        }
        qint64 number = 0;
        for (const char c : text) {
            if (c < '0' || c > '9' || number > std::numeric_limits<quint32>::max()) {
                return 0;
            }
            number = number * 10 + (c - '0');
        }
        return number;
    }

    QVariant readMemo(QByteArrayView data)
    {
        const qint64 block = blockNumber(data);
        if (block <= 0 || m_memoKind == MemoKind::None || m_memoBlockSize <= 0) {
            return QVariant();
        }
        const qint64 start = block * m_memoBlockSize;
        if (start < MemoHeaderSize && m_memoKind == MemoKind::Fpt) {
            return QVariant();
        }
        if (start >= m_memo.size()) {
            return QVariant();
        }
        const QByteArrayView rest = m_memo.sliced(start);
        const auto *p = reinterpret_cast<const uchar *>(rest.data());
        if (m_memoKind == MemoKind::Fpt) {
            if (rest.size() < 8 || be32(p) != 1) { // 1 is text; pictures and objects are binary
                return QVariant();
            }
            const qint64 length = std::min<qint64>({be32(p + 4), rest.size() - 8, MaxMemoBytes});
            return decode(rest.sliced(8, length));
        }
        if (hasDbase4Memo(m_version) && rest.size() >= 8 && p[0] == 0xFF && p[1] == 0xFF && p[2] == 0x08 && p[3] == 0x00) {
            const qint64 declared = le32(p + 4);
            if (declared < 8) {
                return QVariant();
            }
            const qint64 length = std::min<qint64>({declared - 8, rest.size() - 8, MaxMemoBytes});
            return decode(rest.sliced(8, length));
        }
        // dBASE III: the text runs to the end-of-file mark.
        const QByteArrayView window = rest.first(std::min<qint64>(rest.size(), MaxMemoBytes));
        const qsizetype end = window.indexOf('\x1a');
        return decode(end < 0 ? window : window.first(end));
    }

    QByteArrayView m_table;
    QByteArrayView m_memo;
    MemoKind m_memoKind;
    uchar m_version = 0;
    qsizetype m_headerLength = 0;
    qsizetype m_recordLength = 0;
    qint64 m_recordCount = 0;
    qint64 m_memoBlockSize = 0;
    std::vector<TableColumn> m_columns;
    std::vector<Field> m_fields;
    std::vector<quint32> m_deleted;
    QStringDecoder m_decoder;
};

bool endsWithCaseless(const QString &name, QLatin1String suffix)
{
    return name.endsWith(suffix, Qt::CaseInsensitive);
}

} // namespace

std::unique_ptr<TableReader> open(QByteArrayView table, const QString &path, QByteArrayView memo, MemoKind memoKind, const FlagReader &flagReader)
{
    return std::make_unique<Reader>(table, path, memo, memoKind, flagReader);
}

int codePage(uchar languageDriver)
{
    switch (languageDriver) {
    case 0x01:
    case 0x09:
    case 0x0B:
    case 0x0D:
    case 0x0F:
    case 0x11:
    case 0x15:
    case 0x18:
    case 0x19:
    case 0x1B:
        return 437;
    case 0x02:
    case 0x0A:
    case 0x0E:
    case 0x10:
    case 0x12:
    case 0x14:
    case 0x16:
    case 0x1A:
    case 0x1D:
    case 0x25:
    case 0x37:
        return 850;
    case 0x03:
    case 0x57:
    case 0x58:
    case 0x59:
        return 1252;
    case 0x04:
        return 10000;
    case 0x08:
    case 0x17:
    case 0x66:
        return 865;
    case 0x13:
    case 0x7B:
        return 932;
    case 0x1C:
        return 863;
    case 0x1F:
    case 0x22:
    case 0x23:
    case 0x40:
    case 0x64:
        return 852;
    case 0x24:
        return 860;
    case 0x26:
    case 0x65:
        return 866;
    case 0x4D:
    case 0x7A:
        return 936;
    case 0x4E:
    case 0x79:
        return 949;
    case 0x4F:
    case 0x78:
        return 950;
    case 0x50:
    case 0x7C:
        return 874;
    case 0x67:
        return 861;
    case 0x6A:
        return 737;
    case 0x6B:
        return 857;
    case 0x7D:
        return 1255;
    case 0x7E:
        return 1256;
    case 0xC8:
        return 1250;
    case 0xC9:
        return 1251;
    case 0xCA:
        return 1254;
    case 0xCB:
        return 1253;
    default:
        return 437;
    }
}

bool wantsMemo(QByteArrayView table)
{
    if (table.size() < HeaderSize) {
        return false;
    }
    const auto *bytes = reinterpret_cast<const uchar *>(table.data());
    const uchar version = bytes[0];
    if (version == 0x83 || version == 0x8B || version == 0xCB || version == 0xF5 || version == 0xFB || (isVisualFoxPro(version) && (bytes[28] & 0x02))) {
        return true;
    }
    const qsizetype headerLength = std::min<qsizetype>(le16(bytes + 8), table.size());
    for (qsizetype at = HeaderSize; at + DescriptorSize <= headerLength && bytes[at] != 0x0D; at += DescriptorSize) {
        const char type = char(bytes[at + 11]);
        if (type == 'M' || type == 'G' || type == 'P' || (type == 'B' && !isVisualFoxPro(version))) {
            return true;
        }
    }
    return false;
}

QString memoFileName(QByteArrayView table, const QString &tableFileName, const QStringList &folderNames)
{
    const qsizetype dot = tableFileName.lastIndexOf(QLatin1Char('.'));
    const QString base = dot < 0 ? tableFileName : tableFileName.left(dot);
    const bool foxPro = table.size() > 0 && isFoxPro(uchar(table[0]));
    const QLatin1String order[2] = {foxPro ? QLatin1String(".fpt") : QLatin1String(".dbt"), foxPro ? QLatin1String(".dbt") : QLatin1String(".fpt")};
    for (const QLatin1String extension : order) {
        QString caseless;
        for (const QString &name : folderNames) {
            if (name.size() != base.size() + 4 || !endsWithCaseless(name, extension)) {
                continue;
            }
            const QStringView stem = QStringView(name).left(base.size());
            if (stem == base) {
                return name;
            }
            if (caseless.isNull() && stem.compare(base, Qt::CaseInsensitive) == 0) {
                caseless = name;
            }
        }
        if (!caseless.isNull()) {
            return caseless;
        }
    }
    return QString();
}

MemoKind memoKindOf(const QString &memoFileName)
{
    if (endsWithCaseless(memoFileName, QLatin1String(".fpt"))) {
        return MemoKind::Fpt;
    }
    if (endsWithCaseless(memoFileName, QLatin1String(".dbt"))) {
        return MemoKind::Dbt;
    }
    return MemoKind::None;
}

QStringList tableNames(const QStringList &folderNames)
{
    QStringList names;
    for (const QString &name : folderNames) {
        if (name.size() > 4 && endsWithCaseless(name, QLatin1String(".dbf"))) {
            names.append(name.chopped(4));
        }
    }
    std::sort(names.begin(), names.end(), [](const QString &a, const QString &b) {
        const int caseless = a.compare(b, Qt::CaseInsensitive);
        return caseless != 0 ? caseless < 0 : a < b;
    });
    return names;
}

} // namespace DbaseTable
