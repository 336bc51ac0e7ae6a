#include "filterbox.h"

#include <QAbstractItemView>
#include <QKeyEvent>
#include <QLayout>
#include <QPointer>
#include <QScreen>
#include <QScrollBar>
#include <QVariant>

#include <algorithm>

namespace {
// Holds the box's own picks back while it lives.
class OwnPicks
{
public:
    explicit OwnPicks(int &count) : m_count(count) { ++m_count; }
    ~OwnPicks() { --m_count; }
    OwnPicks(const OwnPicks &) = delete;
    OwnPicks &operator=(const OwnPicks &) = delete;

private:
    int &m_count;
};
} // namespace

FilterBox::FilterBox(QWidget *parent) : QComboBox(parent)
{
    setEditable(true);
    setInsertPolicy(QComboBox::NoInsert);
    connect(this, &QComboBox::activated, this, [this] {
        if (m_ownPicks == 0) {
            Q_EMIT clicked();
        }
    });
}

void FilterBox::keyPressEvent(QKeyEvent *event)
{
    QPointer<FilterBox> alive(this);
    int keyAscii = 0;
    if (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) {
        keyAscii = 13;
    } else if (event->text().size() == 1 && event->text().at(0).unicode() < 256) {
        keyAscii = event->text().at(0).unicode();
    }
    const bool enter = keyAscii == 13;
    if (keyAscii != 0 && onKeyPress) {
        onKeyPress(keyAscii);
        if (!alive) {
            return;
        }
    }
    if (enter) {
        // Enter was the key event already; the box's pick of the item its text names is not
        const OwnPicks hold(m_ownPicks);
        QComboBox::keyPressEvent(event);
        return;
    }
    QComboBox::keyPressEvent(event);
}

void FilterBox::focusInEvent(QFocusEvent *event)
{
    QComboBox::focusInEvent(event);
    Q_EMIT gotFocus();
}

void FilterBox::focusOutEvent(QFocusEvent *event)
{
    {
        const OwnPicks hold(m_ownPicks);
        QComboBox::focusOutEvent(event);
    }
    Q_EMIT lostFocus();
}

void FilterBox::showPopup()
{
    // the drop-down is as wide as its longest item, so that no pattern is cut
    QAbstractItemView *list = view();
    int width = list->sizeHintForColumn(0) + 2 * list->frameWidth();
    if (count() > maxVisibleItems()) {
        width += list->verticalScrollBar()->sizeHint().width();
    }
    int around = 0; // the drop-down's frame around the list
    if (const auto *frame = qobject_cast<const QFrame *>(list->parentWidget())) {
        around += 2 * frame->frameWidth();
        if (const QLayout *layout = frame->layout()) {
            around += layout->contentsMargins().left() + layout->contentsMargins().right();
        }
    }
    // on a screen narrower than a pattern, the pattern keeps its start and shows whole as its tip
    const QScreen *shown = screen();
    const int room = shown ? shown->availableGeometry().width() - around : width;
    const bool narrow = width > room;
    list->setTextElideMode(narrow ? Qt::ElideRight : Qt::ElideNone);
    const QFontMetrics metrics(list->font());
    for (int i = 0; i < count(); ++i) {
        const bool cut = narrow && metrics.horizontalAdvance(itemText(i)) > room - 2 * list->frameWidth();
        setItemData(i, cut ? QVariant(itemText(i)) : QVariant(), Qt::ToolTipRole);
    }
    list->setMinimumWidth(std::min(width, room));
    QComboBox::showPopup();
}
