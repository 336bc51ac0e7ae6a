#include "viewercontrols.h"

#include <QPainter>

PictureBox::PictureBox(QWidget *parent) : QFrame(parent) { }

void PictureBox::setPicture(const QPixmap &picture)
{
    m_picture = picture;
    update();
}

void PictureBox::paintEvent(QPaintEvent *event)
{
    QFrame::paintEvent(event);
    if (!m_picture.isNull()) {
        QPainter painter(this);
        painter.drawPixmap(contentsRect().topLeft(), m_picture);
    }
}

FrameControl::FrameControl(const QString &caption, QWidget *parent) : QGroupBox(caption, parent) { }

namespace {
void startHidden(QWidget *widget)
{
    widget->setVisible(false);
}
} // namespace

ImageView::ImageView(QWidget *parent) : QWidget(parent)
{
    startHidden(this);
}

RichTextBox::RichTextBox(QWidget *parent) : QWidget(parent)
{
    startHidden(this);
}

ImageBox::ImageBox(QWidget *parent) : QWidget(parent)
{
    startHidden(this);
}

DataGrid::DataGrid(QWidget *parent) : QWidget(parent)
{
    startHidden(this);
}

MediaControl::MediaControl(QWidget *parent) : QWidget(parent)
{
    startHidden(this);
}
