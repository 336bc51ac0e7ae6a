#include "picturebox.h"

#include <QPainter>

PictureBox::PictureBox(QWidget *parent) : QFrame(parent) { }

void PictureBox::setPicture(const QPixmap &picture)
{
    m_picture = picture;
    update();
}

QSize PictureBox::surfaceSize() const
{
    return contentsRect().size().expandedTo(QSize(32, 32));
}

void PictureBox::Cls()
{
    m_surface = QImage(surfaceSize(), QImage::Format_ARGB32_Premultiplied);
    m_surface.fill(Qt::transparent);
    update();
}

QImage &PictureBox::surface()
{
    if (m_surface.size() != surfaceSize()) {
        QImage grown(surfaceSize(), QImage::Format_ARGB32_Premultiplied);
        grown.fill(Qt::transparent);
        if (!m_surface.isNull()) {
            QPainter painter(&grown);
            painter.drawImage(0, 0, m_surface);
        }
        m_surface = grown;
    }
    return m_surface;
}

QPixmap PictureBox::image() const
{
    if (m_surface.isNull()) {
        QPixmap empty(surfaceSize());
        empty.fill(Qt::transparent);
        return empty;
    }
    return QPixmap::fromImage(m_surface);
}

void PictureBox::paintEvent(QPaintEvent *event)
{
    QFrame::paintEvent(event);
    QPainter painter(this);
    const QPoint origin = contentsRect().topLeft();
    if (!m_picture.isNull()) {
        painter.drawPixmap(origin, m_picture);
    }
    if (!m_surface.isNull()) {
        painter.drawImage(origin, m_surface);
    }
}
