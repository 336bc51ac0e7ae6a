#pragma once

#include <QFrame>
#include <QImage>
#include <QPixmap>

// A picture box: a picture of its own, and a drawing surface that keeps what is drawn on it
// until it is cleared. The surface is at least one 32 by 32 cell, so that an icon drawn at the
// top left is kept whole even in a box narrower than that.
class PictureBox : public QFrame
{
    Q_OBJECT
public:
    explicit PictureBox(QWidget *parent = nullptr);

    QPixmap picture() const { return m_picture; }
    void setPicture(const QPixmap &picture);

    // Clears the drawing to transparent.
    void Cls();
    // The surface to draw on (repaint the box with update() after drawing).
    QImage &surface();
    // What was drawn, as a picture.
    QPixmap image() const;

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    QSize surfaceSize() const;

    QPixmap m_picture;
    QImage m_surface;
};
