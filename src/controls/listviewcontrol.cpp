#include "listviewcontrol.h"

#include "iconlabeldelegate.h"
#include "keycodes.h"
#include "platform/filename.h"

#include <QApplication>
#include <QDateTime>
#include <QKeyEvent>
#include <QLineEdit>
#include <QLocale>
#include <QMouseEvent>
#include <QPaintEvent>
#include <QPainter>

#include <cmath>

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
    return Qt::ItemIsSelectable | Qt::ItemIsEnabled | Qt::ItemIsEditable | Qt::ItemNeverHasChildren;
}

bool ListRowModel::setData(const QModelIndex &index, const QVariant &value, int role)
{
    if (!index.isValid() || index.row() >= m_announced || role != Qt::EditRole) {
        return false;
    }
    m_rows[size_t(index.row())].text = value.toString();
    Q_EMIT dataChanged(index, index);
    return true;
}

void ListRowModel::clear()
{
    beginResetModel();
    m_rows.clear();
    m_rows.shrink_to_fit();
    m_announced = 0;
    ++m_clears;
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
    // every cell has the same size, set by the font: see IconLabelDelegate
    setIconSize(QSize(32, 32));
    setGridSize(IconLabelDelegate::cellSize(font(), iconSize()));
    setSelectionMode(QAbstractItemView::SingleSelection);
    // a click on the selected entry or F2 edits its label; a double click opens it instead
    setEditTriggers(QAbstractItemView::SelectedClicked | QAbstractItemView::EditKeyPressed);
    m_delegate = new IconLabelDelegate(this);
    setItemDelegate(m_delegate);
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

int ListViewControl::hitTest(float x, float y) const
{
    const QModelIndex index = indexAt(QPoint(int(std::lround(x)), int(std::lround(y))));
    return index.isValid() ? index.row() : -1;
}

int ListViewControl::selectedItem() const
{
    const QModelIndexList selected = selectionModel()->selectedIndexes();
    return selected.isEmpty() ? -1 : selected.first().row();
}

void ListViewControl::setSelectedItem(int index)
{
    m_model->announce();
    if (index < 0 || index >= m_model->rowCount()) {
        selectionModel()->clearSelection();
        return;
    }
    selectionModel()->setCurrentIndex(m_model->index(index), QItemSelectionModel::ClearAndSelect);
}

int ListViewControl::findItem(const QString &text) const
{
    for (int i = 0; i < m_model->count(); ++i) {
        if (m_model->row(i).text.startsWith(text, Qt::CaseInsensitive)) {
            return i;
        }
    }
    return -1;
}

void ListViewControl::ensureVisible(int index)
{
    m_model->announce();
    if (index >= 0 && index < m_model->rowCount()) {
        scrollTo(m_model->index(index), QAbstractItemView::EnsureVisible);
    }
}

void ListViewControl::startLabelEdit()
{
    const int index = selectedItem();
    if (index >= 0) {
        QListView::edit(m_model->index(index));
    }
}

void ListViewControl::clickColumnHeader(int position)
{
    Q_EMIT columnClick(position);
}

int ListViewControl::keyCodeOf(const QKeyEvent *event)
{
    const int key = event->key();
    if ((key >= Qt::Key_A && key <= Qt::Key_Z) || (key >= Qt::Key_0 && key <= Qt::Key_9)) {
        return key;
    }
    if (key >= Qt::Key_F1 && key <= Qt::Key_F16) {
        return KeyCode::F1 + (key - Qt::Key_F1);
    }
    switch (key) {
    case Qt::Key_Backspace:
        return KeyCode::Backspace;
    case Qt::Key_Tab:
    case Qt::Key_Backtab:
        return KeyCode::Tab;
    case Qt::Key_Return:
    case Qt::Key_Enter:
        return KeyCode::Return;
    case Qt::Key_Escape:
        return KeyCode::Escape;
    case Qt::Key_Space:
        return KeyCode::Space;
    case Qt::Key_PageUp:
        return KeyCode::PageUp;
    case Qt::Key_PageDown:
        return KeyCode::PageDown;
    case Qt::Key_End:
        return KeyCode::End;
    case Qt::Key_Home:
        return KeyCode::Home;
    case Qt::Key_Left:
        return KeyCode::Left;
    case Qt::Key_Up:
        return KeyCode::Up;
    case Qt::Key_Right:
        return KeyCode::Right;
    case Qt::Key_Down:
        return KeyCode::Down;
    case Qt::Key_Insert:
        return KeyCode::Insert;
    case Qt::Key_Delete:
        return KeyCode::Delete;
    default:
        return KeyCode::NoKey;
    }
}

int ListViewControl::shiftOf(Qt::KeyboardModifiers modifiers)
{
    int shift = 0;
    if (modifiers & Qt::ShiftModifier) {
        shift |= ShiftState::Shift;
    }
    if (modifiers & Qt::ControlModifier) {
        shift |= ShiftState::Control;
    }
    if (modifiers & Qt::AltModifier) {
        shift |= ShiftState::Alt;
    }
    return shift;
}

bool ListViewControl::edit(const QModelIndex &index, EditTrigger trigger, QEvent *event)
{
    const bool labelEdit = trigger == AllEditTriggers || ((trigger == SelectedClicked || trigger == EditKeyPressed) && (editTriggers() & trigger));
    if (labelEdit && state() != EditingState) {
        if (!index.isValid() || index.row() != selectedItem()) {
            return false;
        }
        // the click that started editing belonged to a double click, which opened the entry
        if (trigger == SelectedClicked && m_sinceDoubleClick.isValid() && m_sinceDoubleClick.elapsed() < 2 * QApplication::doubleClickInterval()) {
            return false;
        }
        int cancel = 0;
        if (onBeforeLabelEdit) {
            onBeforeLabelEdit(cancel);
        }
        if (cancel != 0) {
            return false;
        }
        m_editClears = m_model->clears();
    }
    return QListView::edit(index, trigger, event);
}

void ListViewControl::finishLabelEdit(const QModelIndex &index, const QString &newText)
{
    if (!index.isValid() || index.row() >= m_model->count() || newText == m_model->row(index.row()).text) {
        return;
    }
    if (m_model->clears() != m_editClears) {
        return; // the list was filled again meanwhile: the edited entry is gone
    }
    int cancel = 0;
    QString newString = newText;
    if (onAfterLabelEdit) {
        onAfterLabelEdit(cancel, newString);
    }
    if (cancel == 0) {
        m_model->setData(index, newString, Qt::EditRole);
    }
}

namespace {
int buttonOf(Qt::MouseButton button)
{
    switch (button) {
    case Qt::LeftButton:
        return MouseButton::Left;
    case Qt::RightButton:
        return MouseButton::Right;
    case Qt::MiddleButton:
        return MouseButton::Middle;
    default:
        return MouseButton::NoButton;
    }
}
} // namespace

void ListViewControl::reportMouseDown(QMouseEvent *event)
{
    const QPointF at = event->position();
    Q_EMIT mouseDown(buttonOf(event->button()), shiftOf(event->modifiers()), float(at.x()), float(at.y()));
}

void ListViewControl::mousePressEvent(QMouseEvent *event)
{
    QPointer<ListViewControl> alive(this);
    reportMouseDown(event);
    if (!alive) {
        return;
    }
    m_pressedInside = event->button() == Qt::LeftButton;
    QListView::mousePressEvent(event);
}

void ListViewControl::mouseReleaseEvent(QMouseEvent *event)
{
    const bool click = m_pressedInside && event->button() == Qt::LeftButton;
    m_pressedInside = false;
    QListView::mouseReleaseEvent(event);
    if (click) {
        Q_EMIT listClick();
    }
}

void ListViewControl::mouseDoubleClickEvent(QMouseEvent *event)
{
    QPointer<ListViewControl> alive(this);
    m_sinceDoubleClick.start();
    // the second press of a double click is a press too, and its click is the double click
    reportMouseDown(event);
    if (!alive) {
        return;
    }
    m_pressedInside = false;
    QListView::mouseDoubleClickEvent(event);
    if (event->button() == Qt::LeftButton) {
        Q_EMIT listDblClick();
    }
}

void ListViewControl::keyPressEvent(QKeyEvent *event)
{
    // a key the label editor let through (Enter ends the edit) is the editor's, not the list's
    if (state() == EditingState) {
        event->ignore();
        return;
    }
    const int code = keyCodeOf(event);
    if (code != 0 && onKeyDown) {
        QPointer<ListViewControl> alive(this);
        int keyCode = code;
        int shift = shiftOf(event->modifiers());
        onKeyDown(keyCode, shift);
        if (!alive) {
            return;
        }
    }
    QListView::keyPressEvent(event);
}

void ListViewControl::keyboardSearch(const QString &search)
{
    if (search.size() == 1 && QStringLiteral("bnc").contains(search.at(0).toLower())) {
        return;
    }
    QListView::keyboardSearch(search);
}

void ListViewControl::rowsInserted(const QModelIndex &parent, int start, int end)
{
    QListView::rowsInserted(parent, start, end);
    // a filled list has its first entry selected until the user chooses another
    if (start == 0 && !selectionModel()->hasSelection()) {
        selectionModel()->setCurrentIndex(m_model->index(0), QItemSelectionModel::ClearAndSelect);
    }
}

QStyleOptionViewItem ListViewControl::cellOption(const QModelIndex &index) const
{
    QStyleOptionViewItem option;
    initViewItemOption(&option);
    option.rect = visualRect(index);
    if (selectionModel()->isSelected(index)) {
        option.state |= QStyle::State_Selected;
    }
    if ((hasFocus() || viewport()->hasFocus()) && index == currentIndex()) {
        option.state |= QStyle::State_HasFocus;
    }
    return option;
}

QStringList ListViewControl::labelLines(int index) const
{
    if (index < 0 || index >= m_model->rowCount()) {
        return QStringList();
    }
    const QModelIndex i = m_model->index(index);
    const QStyleOptionViewItem option = cellOption(i);
    return IconLabelDelegate::lines(option, i, option.state & QStyle::State_Selected);
}

QRect ListViewControl::labelRect(int index) const
{
    if (index < 0 || index >= m_model->rowCount()) {
        return QRect();
    }
    const QModelIndex i = m_model->index(index);
    const QStyleOptionViewItem option = cellOption(i);
    return IconLabelDelegate::labelRect(option, IconLabelDelegate::lines(option, i, option.state & QStyle::State_Selected));
}

QRect ListViewControl::wholeLabelRect(const QModelIndex &index) const
{
    if (!index.isValid() || !selectionModel()->isSelected(index)) {
        return QRect();
    }
    QStyleOptionViewItem option = cellOption(index);
    return IconLabelDelegate::labelRect(option, IconLabelDelegate::lines(option, index, true));
}

QModelIndex ListViewControl::selectedIndex() const
{
    const QItemSelection selection = selectionModel()->selection();
    return selection.isEmpty() ? QModelIndex() : QModelIndex(selection.first().topLeft());
}

QModelIndex ListViewControl::indexAt(const QPoint &point) const
{
    const QModelIndex selected = selectedIndex();
    if (selected.isValid() && wholeLabelRect(selected).contains(point)) {
        return selected;
    }
    return QListView::indexAt(point);
}

void ListViewControl::paintEvent(QPaintEvent *event)
{
    QListView::paintEvent(event);
    // the selected entry's whole label lies on top of the cells below it, painted after them
    const QModelIndex selected = selectedIndex();
    const QRect whole = wholeLabelRect(selected);
    const QRect own = visualRect(selected);
    if (whole.isEmpty() || !event->rect().intersects(whole) || own.contains(whole)) {
        return;
    }
    QPainter painter(viewport());
    // its part inside its own cell was painted with the cell
    painter.setClipRegion(QRegion(whole).subtracted(QRegion(own)));
    m_delegate->paintLabel(&painter, cellOption(selected), selected, true);
}

void ListViewControl::changeEvent(QEvent *event)
{
    QListView::changeEvent(event);
    if (event->type() == QEvent::FontChange) {
        setGridSize(IconLabelDelegate::cellSize(font(), iconSize()));
    }
}

void ListViewControl::selectionChanged(const QItemSelection &selected, const QItemSelection &deselected)
{
    // a whole label that reached over its neighbours leaves with the selection, the new one comes
    for (const QModelIndex &index : deselected.indexes()) {
        QStyleOptionViewItem option = cellOption(index);
        option.state |= QStyle::State_Selected;
        viewport()->update(IconLabelDelegate::labelRect(option, IconLabelDelegate::lines(option, index, true)));
    }
    QListView::selectionChanged(selected, deselected);
    for (const QModelIndex &index : selected.indexes()) {
        viewport()->update(wholeLabelRect(index));
    }
}

void ListViewControl::dataChanged(const QModelIndex &topLeft, const QModelIndex &bottomRight, const QList<int> &roles)
{
    QListView::dataChanged(topLeft, bottomRight, roles);
    // the selected entry's new name may reach less far, or further, over its neighbours
    const QModelIndex selected = selectedIndex();
    if (selected.isValid() && selected.row() >= topLeft.row() && selected.row() <= bottomRight.row()) {
        viewport()->update();
    }
}
