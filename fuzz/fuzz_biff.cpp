// Feeds arbitrary bytes to the workbook reader as a bare BIFF stream (no compound file around it,
// so every record is reached): each table must give values of its columns' types, or the reader
// must throw RuntimeError 3343 or 3031; nothing else.
#include "formats/biffworkbook.h"
#include "formats/runtimeerror.h"

#include <QDate>
#include <QDateTime>

#include <cstdint>
#include <cstdlib>

namespace {

void check(bool condition)
{
    if (!condition) {
        std::abort();
    }
}

void checkRow(const TableRow &row, const std::vector<TableColumn> &columns)
{
    check(row.size() == columns.size());
    for (size_t c = 0; c < row.size(); ++c) {
        const QVariant &v = row[c];
        if (v.isNull()) {
            continue;
        }
        switch (columns[c].type) {
        case TableColumnType::Text:
            check(v.typeId() == QMetaType::QString);
            break;
        case TableColumnType::Number:
            check(v.typeId() == QMetaType::Double);
            break;
        case TableColumnType::Date:
            check(v.typeId() == QMetaType::QDate);
            break;
        case TableColumnType::DateTime:
            check(v.typeId() == QMetaType::QDateTime);
            break;
        case TableColumnType::Boolean:
            check(v.typeId() == QMetaType::Bool);
            break;
        default:
            check(false);
        }
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QByteArrayView input(reinterpret_cast<const char *>(data), qsizetype(size));
    try {
        const BiffWorkbook book(input, QStringLiteral("fuzz.xls"));
        for (int i = 0; i < book.tableNames().size(); ++i) {
            const auto table = book.openTable(i);
            const qint64 rows = table->rowCount();
            check(rows >= 0 && rows <= 65536);
            for (const qint64 first : {qint64(0), rows - 50}) {
                for (const TableRow &row : table->rows(first, 50)) {
                    checkRow(row, table->columns());
                }
            }
        }
    } catch (const RuntimeError &error) {
        check(error.number() == ErrorNumber::UnrecognizedDatabaseFormat || error.number() == ErrorNumber::InvalidPassword);
        check(!error.description().isEmpty());
    }
    return 0;
}
