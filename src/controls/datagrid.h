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
// model's rows are a window of the table (the rows on screen and a few more) starting at
// windowFirst(): a view keeps one header section per model row, and a section per table row
// would cost tens of milliseconds for a million rows before anything is drawn. The table is
// read-only: no cell can be edited, and setData refuses every change.
class TableModel : public QAbstractTableModel
{
    Q_OBJECT
public:
    static constexpr int PageRows = 256;
    static constexpr int KeptPages = 4; // two pages fill any window; memo cells can be 64 KB each

    explicit TableModel(QObject *parent = nullptr);
    ~TableModel() override;

    // Shows table (null: nothing) in a window of up to windowRows rows from its first; the model
    // keeps its own hold on it.
    void setTable(std::shared_ptr<TableReader> table, int windowRows);
    const std::shared_ptr<TableReader> &table() const { return m_table; }

    // Moves the window to up to rows rows from the table's row first (held inside the table):
    // the same number of rows only changes their data; another number inserts or removes rows
    // at the window's end, so the view keeps its column widths.
    void setWindow(qint64 first, int rows);
    qint64 windowFirst() const { return m_first; }
    qint64 tableRowCount() const { return m_rows; }
    // A cell by its table row, as data() gives it for the window's rows.
    QVariant tableData(qint64 row, int column, int role = Qt::DisplayRole) const;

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

    const TableRow *row(qint64 row) const;
    const Page &page(qint64 index) const;

    std::shared_ptr<TableReader> m_table;
    std::vector<TableColumn> m_columns;
    qint64 m_rows = 0;
    qint64 m_first = 0;
    int m_windowRows = 0;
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
// Its model holds only the rows on screen (see TableModel); the vertical scroll bar covers the
// whole table, one step a row, and its value is the table row at the top. The current row is
// kept as a table row, and the keys, the wheel and scrollTo move across the whole table.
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

    // The whole table's rows, and a cell's text as the grid shows it, by table row.
    qint64 tableRowCount() const { return m_model->tableRowCount(); }
    QString cellText(qint64 row, int column) const;
    // The table row at the top of the grid, the rows wholly on screen, and the current row (-1:
    // none) with its column.
    qint64 topRow() const { return m_top; }
    int rowsVisible() const;
    qint64 currentRow() const { return m_current; }
    int currentColumn() const { return m_currentColumn; }

    // Scrolls so that the table row shows as hint asks.
    void scrollToRow(qint64 row, ScrollHint hint = EnsureVisible);
    // Scrolls to the table's first or last rows (they hide the view's own, which know only the
    // window).
    void scrollToTop();
    void scrollToBottom();

    void scrollTo(const QModelIndex &index, ScrollHint hint = EnsureVisible) override;

protected:
    void updateGeometries() override;
    void scrollContentsBy(int dx, int dy) override;
    QModelIndex moveCursor(CursorAction cursorAction, Qt::KeyboardModifiers modifiers) override;
    void currentChanged(const QModelIndex &current, const QModelIndex &previous) override;

private:
    void sizeColumns();
    qint64 lastTop() const;
    int windowRows() const;
    void setTop(qint64 top);
    void syncBar();
    void placeWindow();
    void showCurrent();

    TableModel *m_model = nullptr;
    QPointer<DataControl> m_source;
    qint64 m_top = 0;
    qint64 m_current = -1;
    int m_currentColumn = 0;
    bool m_holdBar = false; // the bar is being set by the grid itself: its moves are not the user's
    bool m_placing = false; // the current cell is being put back after the window moved
};
