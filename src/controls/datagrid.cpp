#include "datagrid.h"

#include "controls/datacontrol.h"
#include "formats/runtimeerror.h"

#include <QDate>
#include <QDateTime>
#include <QFontMetrics>
#include <QLocale>
#include <QPainter>
#include <QPainterPath>
#include <QScrollBar>
#include <QTime>

#include <algorithm>
#include <cmath>
#include <exception>
#include <limits>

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

void TableModel::setTable(std::shared_ptr<TableReader> table)
{
    beginResetModel();
    m_table = std::move(table);
    m_pages.clear();
    m_warned = false;
    m_columns = m_table ? m_table->columns() : std::vector<TableColumn>();
    m_rows = m_table ? int(std::min<qint64>(m_table->rowCount(), std::numeric_limits<int>::max())) : 0;
    endResetModel();
}

int TableModel::rowCount(const QModelIndex &parent) const
{
    return parent.isValid() ? 0 : m_rows;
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

const TableRow *TableModel::row(int row) const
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
    if (!index.isValid() || index.column() >= int(m_columns.size())) {
        return QVariant();
    }
    if (role != Qt::DisplayRole && role != Qt::ToolTipRole && role != Qt::TextAlignmentRole) {
        return QVariant();
    }
    const TableColumnType type = m_columns[size_t(index.column())].type;
    if (role == Qt::TextAlignmentRole) {
        const bool number = type == TableColumnType::Integer || type == TableColumnType::Number || type == TableColumnType::Currency;
        return QVariant::fromValue(Qt::Alignment((number ? Qt::AlignRight : Qt::AlignLeft) | Qt::AlignVCenter));
    }
    const TableRow *cells = row(index.row());
    if (!cells || size_t(index.column()) >= cells->size()) {
        return role == Qt::DisplayRole ? QVariant(QString()) : QVariant();
    }
    const QVariant &value = (*cells)[size_t(index.column())];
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
    m_model->setTable(table);
    sizeColumns();
    scrollToTop();
    if (m_model->rowCount() > 0 && m_model->columnCount() > 0) {
        setCurrentIndex(m_model->index(0, 0));
    }
    viewport()->update();
}

// Each column as wide as its heading or the widest of its cells in the first page, whichever is
// more (a very wide one is held to a sensible width).
void DataGrid::sizeColumns()
{
    const QFontMetrics headings(horizontalHeader()->font());
    const QFontMetrics cells(font());
    const int rows = std::min(m_model->rowCount(), int(TableModel::PageRows));
    for (int c = 0; c < m_model->columnCount(); ++c) {
        int width = headings.horizontalAdvance(m_model->headerData(c, Qt::Horizontal).toString()) + 2 * CellPadding;
        for (int r = 0; r < rows; ++r) {
            width = std::max(width, cells.horizontalAdvance(m_model->data(m_model->index(r, c)).toString()) + CellPadding);
        }
        setColumnWidth(c, std::min(width, MaxAutoWidth));
    }
}
