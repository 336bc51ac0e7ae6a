#include "graphicalbutton.h"

#include <QPainter>
#include <QStyle>
#include <QStyleOptionFocusRect>

GraphicalButton::GraphicalButton(QWidget *parent) : QAbstractButton(parent)
{
    setFocusPolicy(Qt::StrongFocus);
}

void GraphicalButton::setPicture(const QPixmap &picture)
{
    m_picture = picture;
    updateGeometry();
    update();
}

QSize GraphicalButton::sizeHint() const
{
    const QSize text = fontMetrics().size(Qt::TextShowMnemonic, this->text());
    return m_picture.deviceIndependentSize().toSize().expandedTo(text).grownBy(QMargins(2, 2, 2, 2));
}

void GraphicalButton::paintEvent(QPaintEvent *event)
{
    Q_UNUSED(event);
    QPainter painter(this);
    const QRect face = rect();
    painter.fillRect(face, palette().button());
    const int sunk = isDown() ? 1 : 0;
    if (!m_picture.isNull()) {
        const QSize size = m_picture.deviceIndependentSize().toSize();
        const QPoint topLeft((face.width() - size.width()) / 2 + sunk, (face.height() - size.height()) / 2 + sunk);
        painter.drawPixmap(topLeft, m_picture);
    }
    if (!text().isEmpty()) {
        painter.setPen(isEnabled() ? palette().color(QPalette::ButtonText) : palette().color(QPalette::Disabled, QPalette::ButtonText));
        painter.drawText(face.translated(sunk, sunk), Qt::AlignCenter | Qt::TextShowMnemonic, text());
    }
    // the raised or sunken edge of the classic button
    const QColor light = palette().color(QPalette::Light);
    const QColor dark = palette().color(QPalette::Dark);
    painter.setPen(isDown() ? dark : light);
    painter.drawLine(face.topLeft(), face.topRight());
    painter.drawLine(face.topLeft(), face.bottomLeft());
    painter.setPen(isDown() ? light : dark);
    painter.drawLine(face.bottomLeft(), face.bottomRight());
    painter.drawLine(face.topRight(), face.bottomRight());
    if (hasFocus()) {
        QStyleOptionFocusRect focus;
        focus.initFrom(this);
        focus.rect = face.adjusted(3, 3, -3, -3);
        style()->drawPrimitive(QStyle::PE_FrameFocusRect, &focus, &painter, this);
    }
}
