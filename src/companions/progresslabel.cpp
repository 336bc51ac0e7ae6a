#include "progresslabel.h"

#include <QPainter>

namespace {
// about one frame of the screen
constexpr int FrameMs = 16;
} // namespace

ProgressLabel::ProgressLabel(QWidget *parent) : QWidget(parent)
{
    m_pending.setSingleShot(true);
    connect(&m_pending, &QTimer::timeout, this, qOverload<>(&QWidget::update));
}

void ProgressLabel::setText(const QString &text)
{
    if (text == m_text) {
        return;
    }
    m_text = text;
    Q_EMIT textChanged(m_text);
    if (!m_sincePaint.isValid() || m_sincePaint.elapsed() >= FrameMs) {
        update();
    } else if (!m_pending.isActive()) {
        m_pending.start(int(FrameMs - m_sincePaint.elapsed()));
    }
}

void ProgressLabel::paintEvent(QPaintEvent *event)
{
    Q_UNUSED(event);
    m_sincePaint.start();
    QPainter painter(this);
    painter.setPen(palette().color(QPalette::WindowText));
    painter.setFont(font());
    const QString shown = fontMetrics().elidedText(m_text, Qt::ElideMiddle, width());
    painter.drawText(rect(), Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine, shown);
}
