#pragma once

#include "formats/tablesource.h"

#include <QAbstractTableModel>
#include <QHeaderView>
#include <QPointer>
#include <QTableView>

#include <memory>
#include <vector>

class DataControl;

// The rows of a table for the grid, read a page at a time as they are shown: only the pages
// last looked at are kept, so a table of millions of rows costs what a few pages cost. The
// table is read-only: no cell can be edited, and setData refuses every change.
class TableModel : public QAbstractTableModel
{
    Q_OBJECT
public:
    static constexpr int PageRows = 256;
    static constexpr int KeptPages = 8;

    explicit TableModel(QObject *parent = nullptr);
    ~TableModel() override;

    // Shows table (null: nothing); the model keeps its own hold on it.
    void setTable(std::shared_ptr<TableReader> table);
    const std::shared_ptr<TableReader> &table() const { return m_table; }

    int rowCount(const QModelIndex &parent = QModelIndex()) const override;
    int columnCount(const QModelIndex &parent = QModelIndex()) const override;
    QVariant data(const QModelIndex &index, int role = Qt::DisplayRole) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role = Qt::DisplayRole) const override;
    Qt::ItemFlags flags(const QModelIndex &index) const override;
    bool setData(const QModelIndex &index, const QVariant &value, int role = Qt::EditRole) override;

    // A cell as the grid shows it: empty for null and binary data, dates in the short format of
    // the locale, numbers without trailing digits, True or False, memo text on one line.
    static QString displayText(const QVariant &value, TableColumnType type);

private:
    struct Page
    {
        qint64 first = 0;
        std::vector<TableRow> rows;
        quint64 used = 0;
    };

    const TableRow *row(int row) const;
    const Page &page(qint64 index) const;

    std::shared_ptr<TableReader> m_table;
    std::vector<TableColumn> m_columns;
    int m_rows = 0;
    mutable std::vector<Page> m_pages;
    mutable quint64 m_clock = 0;
    mutable bool m_warned = false;
};

// The grid's record selectors: a narrow column beside the rows with no numbers, the current row
// marked with a triangle.
class RecordSelectors : public QHeaderView
{
    Q_OBJECT
public:
    explicit RecordSelectors(QWidget *parent = nullptr);
    QSize sizeHint() const override;

protected:
    void paintSection(QPainter *painter, const QRect &rect, int logicalIndex) const override;
};

// The data-bound grid (DBGrid1): shows the recordset of its data control, read-only, with the
// form's design settings (fonts, colours, record selectors, dividers). Starts hidden.
class DataGrid : public QTableView
{
    Q_OBJECT
public:
    explicit DataGrid(QWidget *parent = nullptr);
    ~DataGrid() override;

    // Binds the grid to a data control: each refresh of the control shows its recordset anew.
    void setDataSource(DataControl *source);
    DataControl *dataSource() const { return m_source; }

    // Redraws from the data control: its recordset from the first row.
    void Refresh();

    // Shows table from its first row (what Refresh does with the data control's recordset).
    void showTable(const std::shared_ptr<TableReader> &table);

    TableModel *tableModel() const { return m_model; }

private:
    void sizeColumns();

    TableModel *m_model = nullptr;
    QPointer<DataControl> m_source;
};
