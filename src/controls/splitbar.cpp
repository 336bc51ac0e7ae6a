#include "splitbar.h"

#include "platform/runtime.h"

#include <QApplication>
#include <QMouseEvent>
#include <QPainter>
#include <QRubberBand>

SplitBar::SplitBar(QWidget *parent) : QWidget(parent)
{
    setCursor(Qt::SplitHCursor);
    setAttribute(Qt::WA_OpaquePaintEvent);
}

void SplitBar::setDropTarget(QWidget *control, bool takesDrops)
{
    m_targets.insert(control, takesDrops);
}

void SplitBar::dropAt(const QPoint &globalPosition)
{
    QWidget *under = QApplication::widgetAt(globalPosition);
    for (QWidget *w = under; w; w = w->parentWidget()) {
        const auto it = m_targets.constFind(w);
        if (it == m_targets.constEnd()) {
            continue;
        }
        if (*it) {
            const QPoint local = w->mapFromGlobal(globalPosition);
            Q_EMIT dropped(w, this, float(local.x()) * Runtime::twipsPerPixelX(), float(local.y()) * Runtime::twipsPerPixelY());
        }
        return;
    }
}

void SplitBar::mousePressEvent(QMouseEvent *event)
{
    if (event->button() != Qt::LeftButton) {
        return;
    }
    m_dragging = true;
    m_grabOffset = event->position().toPoint();
    if (!m_outline) {
        m_outline = new QRubberBand(QRubberBand::Line, parentWidget());
    }
    m_outline->setGeometry(geometry().intersected(parentWidget()->rect()));
    m_outline->show();
    m_outline->raise();
}

void SplitBar::mouseMoveEvent(QMouseEvent *event)
{
    if (!m_dragging || !m_outline) {
        return;
    }
    const QPoint inParent = mapToParent(event->position().toPoint()) - m_grabOffset;
    QRect outline = geometry().intersected(parentWidget()->rect());
    outline.moveLeft(inParent.x());
    m_outline->setGeometry(outline);
}

void SplitBar::mouseReleaseEvent(QMouseEvent *event)
{
    if (!m_dragging || event->button() != Qt::LeftButton) {
        return;
    }
    m_dragging = false;
    if (m_outline) {
        m_outline->hide();
    }
    dropAt(event->globalPosition().toPoint());
}

void SplitBar::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.fillRect(rect(), palette().window());
}
