#include "progresslabel.h"

#include <QPainter>

namespace {
// about one frame of the screen
constexpr int FrameMs = 16;
} // namespace

ProgressLabel::ProgressLabel(QWidget *parent) : QWidget(parent)
{
    m_pending.setSingleShot(true);
    connect(&m_pending, &QTimer::timeout, this, [this] {
        m_paintAsked = true;
        update();
    });
}

void ProgressLabel::setText(const QString &text)
{
    if (text == m_text) {
        return;
    }
    m_text = text;
    Q_EMIT textChanged(m_text);
    if (m_paintAsked || m_pending.isActive()) {
        return; // the coming paint shows the newest text
    }
    const qint64 since = m_sincePaint.isValid() ? m_sincePaint.elapsed() : FrameMs;
    if (since >= FrameMs) {
        m_paintAsked = true;
        update();
    } else {
        m_pending.start(int(FrameMs - since));
    }
}

void ProgressLabel::paintEvent(QPaintEvent *event)
{
    Q_UNUSED(event);
    m_paintAsked = false;
    m_sincePaint.start();
    QPainter painter(this);
    painter.setPen(palette().color(QPalette::WindowText));
    painter.setFont(font());
    const QString shown = fontMetrics().elidedText(m_text, Qt::ElideMiddle, width());
    painter.drawText(rect(), Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine, shown);
}
