#include "filterbox.h"

#include <QKeyEvent>
#include <QPointer>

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
        if (m_ownPicks == 0 && onClick) {
            onClick();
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
    if (onGotFocus) {
        onGotFocus();
    }
}

void FilterBox::focusOutEvent(QFocusEvent *event)
{
    {
        const OwnPicks hold(m_ownPicks);
        QComboBox::focusOutEvent(event);
    }
    if (onLostFocus) {
        onLostFocus();
    }
}
