// Feeds arbitrary bytes to the dBASE / FoxPro table reader: the first byte picks the memo kind, the
// next two the length of the table's part, the rest is the memo file. The reader must open the
// table or throw RuntimeError 3343, and every row it gives has one cell per column, each empty or
// of the column's type; nothing else.
#include "formats/dbasetable.h"
#include "formats/runtimeerror.h"

#include <QDate>
#include <QDateTime>

#include <algorithm>
#include <cstdint>
#include <cstdlib>

namespace {

void check(bool condition)
{
    if (!condition) {
        std::abort();
    }
}

bool fits(const QVariant &cell, TableColumnType type)
{
    if (cell.isNull()) {
        return true;
    }
    switch (type) {
    case TableColumnType::Text:
    case TableColumnType::Memo:
        return cell.typeId() == QMetaType::QString && cell.toString().size() <= DbaseTable::MaxMemoBytes;
    case TableColumnType::Integer:
        return cell.typeId() == QMetaType::LongLong;
    case TableColumnType::Number:
    case TableColumnType::Currency:
        return cell.typeId() == QMetaType::Double;
    case TableColumnType::Date:
        return cell.typeId() == QMetaType::QDate && cell.toDate().isValid();
    case TableColumnType::DateTime:
        return cell.typeId() == QMetaType::QDateTime && cell.toDateTime().isValid();
    case TableColumnType::Boolean:
        return cell.typeId() == QMetaType::Bool;
    default:
        return false;
    }
}

void checkRows(TableReader &reader, qint64 first, qint64 count)
{
    const std::vector<TableRow> rows = reader.rows(first, count);
    const qint64 expected = std::clamp<qint64>(reader.rowCount() - first, 0, count);
    check(qint64(rows.size()) == expected);
    for (const TableRow &row : rows) {
        check(row.size() == reader.columns().size());
        for (size_t i = 0; i < row.size(); ++i) {
            check(fits(row[i], reader.columns()[i].type));
        }
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size < 3) {
        return 0;
    }
    const QByteArrayView input(reinterpret_cast<const char *>(data), qsizetype(size));
    const auto kind = DbaseTable::MemoKind(data[0] % 3);
    const qsizetype tableSize = std::min<qsizetype>(data[1] | (data[2] << 8), input.size() - 3);
    const QByteArrayView table = input.sliced(3, tableSize);
    const QByteArrayView memo = input.sliced(3 + tableSize);
    DbaseTable::wantsMemo(table);
    DbaseTable::memoFileName(table, QStringLiteral("t.dbf"), {QStringLiteral("T.FPT"), QStringLiteral("t.dbt")});
    try {
        const auto reader = DbaseTable::open(table, QStringLiteral("t.dbf"), memo, kind);
        const qint64 total = reader->rowCount();
        check(total >= 0 && total <= table.size());
        check(!reader->columns().empty());
        checkRows(*reader, 0, 64);
        checkRows(*reader, std::max<qint64>(0, total - 16), 64);
        checkRows(*reader, total / 2, 3);
        check(reader->rows(total, 5).empty() && reader->rows(-1, 5).empty());
    } catch (const RuntimeError &error) {
        check(error.number() == ErrorNumber::UnrecognizedDatabaseFormat);
        check(error.description() == QStringLiteral("Unrecognized database format 't.dbf'."));
    }
    return 0;
}
