#pragma once

#include <QAbstractButton>
#include <QPixmap>

// A command button in the graphical style: its picture centred on the face, with the caption (if
// any) written over the middle of the picture. Pressed, the face sinks by a pixel.
class GraphicalButton : public QAbstractButton
{
    Q_OBJECT
public:
    explicit GraphicalButton(QWidget *parent = nullptr);

    QPixmap picture() const { return m_picture; }
    void setPicture(const QPixmap &picture);

    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    QPixmap m_picture;
};
