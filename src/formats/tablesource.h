#pragma once

#include <QString>
#include <QStringList>
#include <QVariant>

#include <memory>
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

// A database opened by a driver: its tables by name, in the order its engine lists them, each
// opened on demand.
class TableDatabase
{
public:
    virtual ~TableDatabase() = default;

    virtual QStringList tableNames() const = 0;
    // The table of that name (compared without regard to case); 3078 CantFindTable with the name
    // when there is none, 3343 when it is damaged.
    virtual std::unique_ptr<TableReader> openTable(const QString &name) = 0;
};
