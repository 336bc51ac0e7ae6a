#include "listviewcontrol.h"

#include "platform/filename.h"

#include <QDateTime>
#include <QLocale>

ListRowModel::ListRowModel(QObject *parent) : QAbstractListModel(parent) { }

int ListRowModel::rowCount(const QModelIndex &parent) const
{
    return parent.isValid() ? 0 : m_announced;
}

QVariant ListRowModel::data(const QModelIndex &index, int role) const
{
    if (!index.isValid() || index.row() >= m_announced) {
        return QVariant();
    }
    const ListRow &r = m_rows[size_t(index.row())];
    switch (role) {
    case Qt::DisplayRole:
        return FileName::display(r.text);
    case Qt::EditRole:
        return r.text;
    case Qt::DecorationRole:
        if (m_images) {
            const QPixmap picture = m_images->picture(r.icon);
            if (!picture.isNull()) {
                return picture;
            }
        }
        return QVariant();
    case Qt::ToolTipRole: {
        QString tip = FileName::display(r.text);
        if (r.size != ListRow::noSize) {
            tip += QLatin1Char('\n') + sizeText(r) + QStringLiteral(" Byte");
        }
        if (r.dateMs != ListRow::noDate) {
            tip += QLatin1Char('\n') + dateText(r);
        }
        return tip;
    }
    default:
        return QVariant();
    }
}

Qt::ItemFlags ListRowModel::flags(const QModelIndex &index) const
{
    if (!index.isValid()) {
        return Qt::NoItemFlags;
    }
    return Qt::ItemIsSelectable | Qt::ItemIsEnabled | Qt::ItemNeverHasChildren;
}

void ListRowModel::clear()
{
    beginResetModel();
    m_rows.clear();
    m_rows.shrink_to_fit();
    m_announced = 0;
    endResetModel();
}

int ListRowModel::add(const QString &text)
{
    ListRow r;
    r.text = text;
    m_rows.push_back(std::move(r));
    return int(m_rows.size()) - 1;
}

void ListRowModel::announce()
{
    const int total = int(m_rows.size());
    if (total <= m_announced) {
        return;
    }
    beginInsertRows(QModelIndex(), m_announced, total - 1);
    m_announced = total;
    endInsertRows();
}

void ListRowModel::rowChanged(int index)
{
    if (index >= 0 && index < m_announced) {
        const QModelIndex i = createIndex(index, 0);
        Q_EMIT dataChanged(i, i);
    }
}

void ListRowModel::setImageList(ImageList *list)
{
    if (m_images == list) {
        return;
    }
    if (m_images) {
        disconnect(m_images, nullptr, this, nullptr);
    }
    m_images = list;
    if (m_images) {
        connect(m_images, &ImageList::changed, this, [this] {
            if (m_announced > 0) {
                Q_EMIT dataChanged(createIndex(0, 0), createIndex(m_announced - 1, 0), {Qt::DecorationRole});
            }
        });
    }
    if (m_announced > 0) {
        Q_EMIT dataChanged(createIndex(0, 0), createIndex(m_announced - 1, 0), {Qt::DecorationRole});
    }
}

QString ListRowModel::sizeText(const ListRow &row)
{
    return row.size == ListRow::noSize ? QString() : QString::number(row.size);
}

QString ListRowModel::dateText(const ListRow &row)
{
    if (row.dateMs == ListRow::noDate) {
        return QString();
    }
    return QLocale::system().toString(QDateTime::fromMSecsSinceEpoch(row.dateMs), QLocale::ShortFormat);
}

ListViewControl::ListViewControl(QWidget *parent) : QListView(parent), m_model(new ListRowModel(this))
{
    setModel(m_model);
    // large icons arranged from the top: rows of cells, left to right, scrolling down
    setViewMode(QListView::ListMode);
    setFlow(QListView::LeftToRight);
    setWrapping(true);
    setResizeMode(QListView::Adjust);
    setMovement(QListView::Static);
    setUniformItemSizes(true);
    setLayoutMode(QListView::Batched);
    setBatchSize(2000);
    setIconSize(QSize(32, 32));
    setGridSize(QSize(96, 68));
    setWordWrap(true);
    setTextElideMode(Qt::ElideRight);
    setSelectionMode(QAbstractItemView::SingleSelection);
    setEditTriggers(QAbstractItemView::NoEditTriggers);
    setSpacing(0);
    setFrameShape(QFrame::StyledPanel);
}

void ListViewControl::clearItems()
{
    m_model->clear();
}

QString ListViewControl::subItemText(int index, int subItem) const
{
    const ListRow &r = m_model->row(index);
    switch (subItem) {
    case 1:
        return ListRowModel::sizeText(r);
    case 2:
        return ListRowModel::dateText(r);
    default:
        return QString();
    }
}

void ListViewControl::setItemSize(int index, qint64 size)
{
    m_model->row(index).size = size;
    m_model->rowChanged(index);
}

void ListViewControl::setItemDate(int index, qint64 dateMs)
{
    m_model->row(index).dateMs = dateMs;
    m_model->rowChanged(index);
}

void ListViewControl::setItemIcon(int index, int position)
{
    m_model->row(index).icon = position;
    m_model->rowChanged(index);
}

void ListViewControl::setArrange(int arrange)
{
    m_arrange = arrange;
    setFlow(arrange == ArrangeAutoLeft ? QListView::TopToBottom : QListView::LeftToRight);
}

void ListViewControl::setBorderStyle(int style)
{
    m_border = style;
    setFrameShape(style == 0 ? QFrame::NoFrame : QFrame::StyledPanel);
}

void ListViewControl::setVisible(bool visible)
{
    if (visible) {
        m_model->announce();
    }
    QListView::setVisible(visible);
}

void ListViewControl::initViewItemOption(QStyleOptionViewItem *option) const
{
    QListView::initViewItemOption(option);
    option->decorationPosition = QStyleOptionViewItem::Top;
    option->decorationAlignment = Qt::AlignCenter;
    option->displayAlignment = Qt::AlignHCenter | Qt::AlignTop;
    option->features |= QStyleOptionViewItem::WrapText;
}
