#pragma once

#include <QString>
#include <QVariant>

#include <vector>

// What the readers of database tables and worksheets give the data control: the columns of one
// table, how many rows it has, and its rows a page at a time, so that a table of a million rows
// is never read whole.

enum class TableColumnType
{
    Text,
    Integer,
    Number, // a floating-point or fixed-point number
    Currency,
    Date,
    DateTime,
    Time,
    Boolean,
    Memo, // long text kept outside the row
    Binary, // shown as empty: pictures, OLE objects, general fields
};

struct TableColumn
{
    QString name;
    TableColumnType type = TableColumnType::Text;
};

// One cell: a null QVariant for an empty cell, else a QString, qint64, double, QDate, QDateTime,
// QTime or bool as the column's type says.
using TableRow = std::vector<QVariant>;

class TableReader
{
public:
    virtual ~TableReader() = default;

    virtual const std::vector<TableColumn> &columns() const = 0;
    // The rows shown: deleted records left out.
    virtual qint64 rowCount() const = 0;
    // Rows [first, first + count) clipped to the table; a damaged row raises RuntimeError.
    virtual std::vector<TableRow> rows(qint64 first, qint64 count) = 0;
};
