#include "datagrid.h"

#include "controls/datacontrol.h"
#include "formats/runtimeerror.h"

#include <QDate>
#include <QDateTime>
#include <QFontMetrics>
#include <QHash>
#include <QLocale>
#include <QPainter>
#include <QPainterPath>
#include <QScrollBar>
#include <QTime>

#include <algorithm>
#include <cmath>
#include <exception>
#include <limits>
#include <utility>

namespace {
// memo text on one line: each line end (CR LF, CR or LF) a blank
QString oneLine(QString text)
{
    text.replace(QLatin1String("\r\n"), QLatin1String(" "));
    text.replace(QLatin1Char('\r'), QLatin1Char(' '));
    text.replace(QLatin1Char('\n'), QLatin1Char(' '));
    return text;
}

QString numberText(double value)
{
    if (!std::isfinite(value)) {
        return QString::number(value);
    }
    // whole numbers as integers up to where a double still holds every integer, so that a
    // million shows as 1000000 and not as 1e+06
    if (value == std::trunc(value) && std::fabs(value) < 1e15) {
        return QString::number(qint64(value));
    }
    return QString::number(value, 'g', QLocale::FloatingPointShortest);
}

QString currencyText(double value)
{
    QString text = QString::number(value, 'f', 4);
    if (text.contains(QLatin1Char('.'))) {
        while (text.endsWith(QLatin1Char('0'))) {
            text.chop(1);
        }
        if (text.endsWith(QLatin1Char('.'))) {
            text.chop(1);
        }
    }
    return text == QLatin1String("-0") ? QStringLiteral("0") : text;
}

constexpr int CellPadding = 8;
constexpr int MaxAutoWidth = 400;
constexpr int SelectorWidth = 16;
} // namespace

TableModel::TableModel(QObject *parent) : QAbstractTableModel(parent) { }

TableModel::~TableModel() = default;

void TableModel::setTable(std::shared_ptr<TableReader> table, int windowRows)
{
    beginResetModel();
    m_table = std::move(table);
    m_pages.clear();
    m_warned = false;
    m_columns = m_table ? m_table->columns() : std::vector<TableColumn>();
    m_rows = m_table ? std::min<qint64>(m_table->rowCount(), std::numeric_limits<int>::max()) : 0;
    m_first = 0;
    m_windowRows = int(std::min<qint64>(std::max(windowRows, 0), m_rows));
    endResetModel();
}

void TableModel::setWindow(qint64 first, int rows)
{
    first = std::clamp<qint64>(first, 0, std::max<qint64>(m_rows - 1, 0));
    const int count = int(std::min<qint64>(std::max(rows, 0), m_rows - first));
    if (first == m_first && count == m_windowRows) {
        return;
    }
    if (count < m_windowRows) {
        beginRemoveRows(QModelIndex(), count, m_windowRows - 1);
        m_windowRows = count;
        endRemoveRows();
    }
    const bool moved = first != m_first;
    m_first = first;
    if (count > m_windowRows) {
        beginInsertRows(QModelIndex(), m_windowRows, count - 1);
        m_windowRows = count;
        endInsertRows();
    }
    if (moved && m_windowRows > 0 && !m_columns.empty()) {
        Q_EMIT dataChanged(index(0, 0), index(m_windowRows - 1, int(m_columns.size()) - 1));
    }
}

int TableModel::rowCount(const QModelIndex &parent) const
{
    return parent.isValid() ? 0 : m_windowRows;
}

int TableModel::columnCount(const QModelIndex &parent) const
{
    return parent.isValid() ? 0 : int(m_columns.size());
}

const TableModel::Page &TableModel::page(qint64 index) const
{
    const qint64 first = index * PageRows;
    for (Page &kept : m_pages) {
        if (kept.first == first) {
            kept.used = ++m_clock;
            return kept;
        }
    }
    Page fresh;
    fresh.first = first;
    fresh.used = ++m_clock;
    const qint64 count = std::min<qint64>(PageRows, m_rows - first);
    try {
        fresh.rows = m_table->rows(first, count);
    } catch (const std::exception &) {
        // a damaged row spoils the whole page: read it row by row, so that only the damaged
        // rows show empty and the grid goes on drawing
        fresh.rows.clear();
        for (qint64 r = first; r < first + count; ++r) {
            try {
                std::vector<TableRow> one = m_table->rows(r, 1);
                fresh.rows.push_back(one.empty() ? TableRow() : std::move(one.front()));
            } catch (const std::exception &error) {
                if (!m_warned) {
                    m_warned = true;
                    qWarning("the table has a damaged row (%lld): its cells are shown empty (%s)", r, error.what());
                }
                fresh.rows.emplace_back();
            }
        }
    }
    if (m_pages.size() >= size_t(KeptPages)) {
        auto oldest = std::min_element(m_pages.begin(), m_pages.end(), [](const Page &a, const Page &b) { return a.used < b.used; });
        *oldest = std::move(fresh);
        return *oldest;
    }
    m_pages.push_back(std::move(fresh));
    return m_pages.back();
}

const TableRow *TableModel::row(qint64 row) const
{
    if (!m_table || row < 0 || row >= m_rows) {
        return nullptr;
    }
    const Page &kept = page(row / PageRows);
    const qint64 at = row - kept.first;
    return at < qint64(kept.rows.size()) ? &kept.rows[size_t(at)] : nullptr;
}

QString TableModel::displayText(const QVariant &value, TableColumnType type)
{
    if (value.isNull() || type == TableColumnType::Binary) {
        return QString();
    }
    switch (value.typeId()) {
    case QMetaType::QString:
        return type == TableColumnType::Memo ? oneLine(value.toString()) : value.toString();
    case QMetaType::Bool:
        return value.toBool() ? QStringLiteral("True") : QStringLiteral("False");
    case QMetaType::LongLong:
    case QMetaType::Int:
    case QMetaType::ULongLong:
    case QMetaType::UInt:
        return value.toString();
    case QMetaType::Double:
        return type == TableColumnType::Currency ? currencyText(value.toDouble()) : numberText(value.toDouble());
    case QMetaType::QDate:
        return QLocale().toString(value.toDate(), QLocale::ShortFormat);
    case QMetaType::QDateTime:
        return QLocale().toString(value.toDateTime(), QLocale::ShortFormat);
    case QMetaType::QTime:
        return QLocale().toString(value.toTime(), QLocale::ShortFormat);
    default:
        return value.toString();
    }
}

QVariant TableModel::data(const QModelIndex &index, int role) const
{
    if (!index.isValid() || index.row() >= m_windowRows) {
        return QVariant();
    }
    return tableData(m_first + index.row(), index.column(), role);
}

QVariant TableModel::tableData(qint64 tableRow, int column, int role) const
{
    if (column < 0 || column >= int(m_columns.size()) || tableRow < 0 || tableRow >= m_rows) {
        return QVariant();
    }
    if (role != Qt::DisplayRole && role != Qt::ToolTipRole && role != Qt::TextAlignmentRole) {
        return QVariant();
    }
    const TableColumnType type = m_columns[size_t(column)].type;
    if (role == Qt::TextAlignmentRole) {
        const bool number = type == TableColumnType::Integer || type == TableColumnType::Number || type == TableColumnType::Currency;
        return QVariant::fromValue(Qt::Alignment((number ? Qt::AlignRight : Qt::AlignLeft) | Qt::AlignVCenter));
    }
    const TableRow *cells = row(tableRow);
    if (!cells || size_t(column) >= cells->size()) {
        return role == Qt::DisplayRole ? QVariant(QString()) : QVariant();
    }
    const QVariant &value = (*cells)[size_t(column)];
    if (role == Qt::ToolTipRole) {
        // the whole memo, with its line ends
        return type == TableColumnType::Memo && !value.isNull() ? value : QVariant();
    }
    return displayText(value, type);
}

QVariant TableModel::headerData(int section, Qt::Orientation orientation, int role) const
{
    if (role != Qt::DisplayRole || orientation != Qt::Horizontal || section < 0 || section >= int(m_columns.size())) {
        return QVariant();
    }
    return m_columns[size_t(section)].name;
}

Qt::ItemFlags TableModel::flags(const QModelIndex &index) const
{
    // never ItemIsEditable: the recordset has no way to write
    return index.isValid() ? Qt::ItemIsEnabled | Qt::ItemIsSelectable : Qt::NoItemFlags;
}

bool TableModel::setData(const QModelIndex &, const QVariant &, int)
{
    return false;
}

RecordSelectors::RecordSelectors(QWidget *parent) : QHeaderView(Qt::Vertical, parent)
{
    setSectionResizeMode(QHeaderView::Interactive); // rows may be sized
    setSectionsClickable(false);
    setHighlightSections(false);
}

QSize RecordSelectors::sizeHint() const
{
    return QSize(SelectorWidth, QHeaderView::sizeHint().height());
}

void RecordSelectors::paintSection(QPainter *painter, const QRect &rect, int logicalIndex) const
{
    QHeaderView::paintSection(painter, rect, logicalIndex);
    if (!selectionModel() || selectionModel()->currentIndex().row() != logicalIndex) {
        return;
    }
    // the current row's mark: a small black triangle pointing at the row
    const int height = std::min(rect.height() - 4, 8);
    if (height < 2) {
        return;
    }
    const QPointF tip(rect.center().x() + height / 4.0 + 1, rect.center().y() + 0.5);
    QPainterPath triangle;
    triangle.moveTo(tip);
    triangle.lineTo(tip.x() - height / 2.0, tip.y() - height / 2.0);
    triangle.lineTo(tip.x() - height / 2.0, tip.y() + height / 2.0);
    triangle.closeSubpath();
    painter->save();
    painter->setRenderHint(QPainter::Antialiasing);
    painter->fillPath(triangle, Qt::black);
    painter->restore();
}

DataGrid::DataGrid(QWidget *parent) : QTableView(parent), m_model(new TableModel(this))
{
    setVisible(false);
    setModel(m_model);
    setVerticalHeader(new RecordSelectors(this));

    QFont cells(QStringLiteral("Liberation Sans"));
    cells.setPointSizeF(9.75);
    setFont(cells);
    QFont headings(QStringLiteral("Liberation Sans"));
    headings.setPointSizeF(11.25);
    horizontalHeader()->setFont(headings);
    horizontalHeader()->setSectionResizeMode(QHeaderView::Fixed); // columns are not sized by hand
    horizontalHeader()->setSectionsClickable(false);
    horizontalHeader()->setHighlightSections(false);
    verticalHeader()->setDefaultSectionSize(QFontMetrics(cells).height() + 4);

    QPalette colours = palette();
    colours.setColor(QPalette::Base, Qt::white);
    colours.setColor(QPalette::Text, Qt::black);
    setPalette(colours);
    // the dividers between rows and columns in dark grey
    setShowGrid(true);
    setGridStyle(Qt::SolidLine);
    setStyleSheet(QStringLiteral("QTableView { gridline-color: #808080; }"));

    // the recordset only reads: the grid never opens an editor
    setEditTriggers(QAbstractItemView::NoEditTriggers);
    setSelectionMode(QAbstractItemView::SingleSelection);
    setSelectionBehavior(QAbstractItemView::SelectItems);
    setTabKeyNavigation(false); // Tab leaves the grid
    setWordWrap(false);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    connect(selectionModel(), &QItemSelectionModel::currentRowChanged, verticalHeader()->viewport(), [this] { verticalHeader()->viewport()->update(); });
}

DataGrid::~DataGrid() = default;

void DataGrid::setDataSource(DataControl *source)
{
    if (m_source) {
        disconnect(m_source, nullptr, this, nullptr);
    }
    m_source = source;
    if (source) {
        connect(source, &DataControl::refreshed, this, &DataGrid::Refresh);
    }
    Refresh();
}

void DataGrid::Refresh()
{
    showTable(m_source ? m_source->recordset() : nullptr);
}

void DataGrid::showTable(const std::shared_ptr<TableReader> &table)
{
    if (table && table == m_model->table()) {
        // shown already (the data control told the grid as it opened it): only back to the
        // first row, keeping the pages read and the widths
        setTop(0);
        if (m_model->rowCount() > 0 && m_model->columnCount() > 0) {
            setCurrentIndex(m_model->index(0, 0));
        }
        viewport()->update();
        return;
    }
    m_top = 0;
    m_current = -1;
    m_currentColumn = 0;
    m_model->setTable(table, windowRows());
    sizeColumns();
    syncBar();
    if (m_model->rowCount() > 0 && m_model->columnCount() > 0) {
        setCurrentIndex(m_model->index(0, 0));
    }
    viewport()->update();
}

QString DataGrid::cellText(qint64 row, int column) const
{
    return m_model->tableData(row, column).toString();
}

int DataGrid::rowsVisible() const
{
    const int height = verticalHeader()->defaultSectionSize();
    return std::max(1, viewport()->height() / std::max(height, 1));
}

// The window: the rows wholly on screen, the one cut by the bottom edge and one more, with room
// for the viewport of a hidden grid that has not been laid out yet.
int DataGrid::windowRows() const
{
    constexpr int MostRows = 500;
    const int height = std::max(verticalHeader()->defaultSectionSize(), 1);
    const int shown = std::max(viewport()->height(), isVisible() ? 0 : this->height());
    return std::min(shown / height + 2, MostRows);
}

qint64 DataGrid::lastTop() const
{
    return std::max<qint64>(0, tableRowCount() - rowsVisible());
}

// The bar covers the table: its value the top row, a page the rows on screen.
void DataGrid::syncBar()
{
    QScrollBar *bar = verticalScrollBar();
    const bool held = std::exchange(m_holdBar, true);
    bar->setRange(0, int(lastTop()));
    bar->setPageStep(rowsVisible());
    bar->setSingleStep(1);
    bar->setValue(int(m_top));
    m_holdBar = held;
    // the view scrolls its own rows by the bar; the window's first row is always at the top
    verticalHeader()->setOffset(0);
}

void DataGrid::setTop(qint64 top)
{
    m_top = std::clamp<qint64>(top, 0, lastTop());
    placeWindow();
    syncBar();
}

void DataGrid::placeWindow()
{
    m_model->setWindow(m_top, windowRows());
    showCurrent();
    viewport()->update();
    verticalHeader()->viewport()->update();
}

// The current cell is a table row: in the window it is the view's current cell, outside it the
// view has none (so no other row is marked as the window moves on).
void DataGrid::showCurrent()
{
    QItemSelectionModel *selection = selectionModel();
    if (!selection) {
        return; // the model is being set
    }
    const bool placing = std::exchange(m_placing, true);
    const qint64 at = m_current - m_model->windowFirst();
    if (m_current >= 0 && at >= 0 && at < m_model->rowCount() && m_currentColumn < m_model->columnCount()) {
        const QModelIndex cell = m_model->index(int(at), m_currentColumn);
        if (selection->currentIndex() != cell || !selection->isSelected(cell)) {
            selection->setCurrentIndex(cell, QItemSelectionModel::ClearAndSelect);
        }
    } else if (selection->currentIndex().isValid() || selection->hasSelection()) {
        selection->clear();
    }
    m_placing = placing;
}

void DataGrid::scrollToRow(qint64 row, ScrollHint hint)
{
    const int visible = rowsVisible();
    qint64 top = m_top;
    switch (hint) {
    case EnsureVisible:
        if (row < m_top) {
            top = row;
        } else if (row >= m_top + visible) {
            top = row - visible + 1;
        }
        break;
    case PositionAtTop:
        top = row;
        break;
    case PositionAtBottom:
        top = row - visible + 1;
        break;
    case PositionAtCenter:
        top = row - visible / 2;
        break;
    }
    setTop(top);
}

void DataGrid::scrollToTop()
{
    setTop(0);
}

void DataGrid::scrollToBottom()
{
    setTop(lastTop());
}

void DataGrid::scrollTo(const QModelIndex &index, ScrollHint hint)
{
    if (!index.isValid() || index.model() != m_model || m_placing) {
        return;
    }
    const qint64 row = m_model->windowFirst() + index.row();
    scrollToRow(row, hint);
    // the row is on screen now: the view only has its columns to bring into sight
    const qint64 at = row - m_model->windowFirst();
    if (at >= 0 && at < m_model->rowCount()) {
        const bool held = std::exchange(m_holdBar, true);
        QTableView::scrollTo(m_model->index(int(at), index.column()), EnsureVisible);
        m_holdBar = held;
        syncBar();
    }
}

void DataGrid::updateGeometries()
{
    const bool held = std::exchange(m_holdBar, true);
    QTableView::updateGeometries();
    m_holdBar = held;
    if (held) {
        return;
    }
    // the viewport may hold more or fewer rows now, and the last top row moves with it
    m_top = std::clamp<qint64>(m_top, 0, lastTop());
    placeWindow();
    syncBar();
}

void DataGrid::scrollContentsBy(int dx, int dy)
{
    QTableView::scrollContentsBy(dx, 0);
    if (dy != 0 && !m_holdBar) {
        // the user moved the bar (or the wheel, or a drag past the edge did): the window follows
        m_top = std::clamp<qint64>(verticalScrollBar()->value(), 0, lastTop());
        placeWindow();
    }
}

QModelIndex DataGrid::moveCursor(CursorAction cursorAction, Qt::KeyboardModifiers modifiers)
{
    const qint64 rows = tableRowCount();
    const int columns = m_model->columnCount();
    if (rows == 0 || columns == 0) {
        return QModelIndex();
    }
    qint64 row = std::clamp<qint64>(m_current, 0, rows - 1);
    int column = std::clamp(m_currentColumn, 0, columns - 1);
    const int page = rowsVisible();
    const bool control = modifiers & Qt::ControlModifier;
    switch (cursorAction) {
    case MoveUp:
        --row;
        break;
    case MoveDown:
        ++row;
        break;
    case MovePageUp:
        // a page of rows, the current row keeping its place on screen
        row -= page;
        setTop(m_top - page);
        break;
    case MovePageDown:
        row += page;
        setTop(m_top + page);
        break;
    case MoveHome:
        column = 0;
        row = control ? 0 : row;
        break;
    case MoveEnd:
        column = columns - 1;
        row = control ? rows - 1 : row;
        break;
    default: {
        // across the columns of the row: the view's own moves, with the row on screen
        m_current = row;
        scrollToRow(row);
        const QModelIndex moved = QTableView::moveCursor(cursorAction, modifiers);
        if (!moved.isValid()) {
            return moved;
        }
        row = m_model->windowFirst() + moved.row();
        column = moved.column();
        break;
    }
    }
    // the window moves under the old current cell; the view then makes the new one current (as
    // the cell it is given differs from its current one, the key counts as handled)
    row = std::clamp<qint64>(row, 0, rows - 1);
    scrollToRow(row);
    m_current = row;
    m_currentColumn = column;
    return m_model->index(int(row - m_model->windowFirst()), column);
}

void DataGrid::currentChanged(const QModelIndex &current, const QModelIndex &previous)
{
    if (!m_placing && current.isValid()) {
        m_current = m_model->windowFirst() + current.row();
        m_currentColumn = current.column();
    }
    QTableView::currentChanged(current, previous);
}

// Each column as wide as its heading or the widest of its cells on screen, whichever is
// more (a very wide one is held to a sensible width). Measuring a text shapes it, which costs
// more than reading the whole page: each text is first guessed from the advances of its
// characters, and only the texts whose guess could still be the widest are measured.
void DataGrid::sizeColumns()
{
    const QFontMetrics headings(horizontalHeader()->font());
    const QFontMetrics cells(font());
    const QFontMetricsF exact(font());
    QHash<char16_t, qreal> advances;
    const auto guess = [&](const QString &text) {
        qreal width = 0;
        for (const QChar c : text) {
            auto known = advances.constFind(c.unicode());
            if (known == advances.constEnd()) {
                known = advances.insert(c.unicode(), exact.horizontalAdvance(c));
            }
            width += *known;
        }
        return int(std::ceil(width));
    };
    const qint64 rows = std::min<qint64>(m_model->tableRowCount(), windowRows());
    std::vector<std::pair<int, QString>> texts;
    for (int c = 0; c < m_model->columnCount(); ++c) {
        int width = headings.horizontalAdvance(m_model->headerData(c, Qt::Horizontal).toString()) + 2 * CellPadding;
        texts.clear();
        for (qint64 r = 0; r < rows; ++r) {
            QString text = m_model->tableData(r, c).toString();
            if (!text.isEmpty()) {
                texts.emplace_back(guess(text), std::move(text));
            }
        }
        std::sort(texts.begin(), texts.end(), [](const auto &a, const auto &b) { return a.first > b.first; });
        for (const auto &[guessed, text] : texts) {
            // kerning moves a text by a pixel or two from the sum of its characters
            if (width >= MaxAutoWidth || guessed + CellPadding + 4 + int(text.size()) / 4 < width) {
                break;
            }
            width = std::max(width, cells.horizontalAdvance(text) + CellPadding);
        }
        setColumnWidth(c, std::min(width, MaxAutoWidth));
    }
}
