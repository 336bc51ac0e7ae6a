#pragma once

#include "controls/imageview.h"
#include "controls/picturebox.h"

#include <QGroupBox>
#include <QImage>
#include <QWidget>

// The viewer pane's frame with its caption.
class FrameControl : public QGroupBox
{
    Q_OBJECT
public:
    explicit FrameControl(const QString &caption, QWidget *parent = nullptr);
};

// The image box (Image1), a viewer control of the pane beside the image view (Lead1, and PicBox
// of the tool strip), the rich text box (Text1), the video and animation controls (VIDEO1,
// VIDEO2) and the data grid (DBGrid1). Each starts hidden; the viewers fill them.
class ImageBox : public QWidget
{
    Q_OBJECT
public:
    explicit ImageBox(QWidget *parent = nullptr);

    QImage picture() const { return m_picture; }
    void setPicture(const QImage &picture) { m_picture = picture; }

private:
    QImage m_picture;
};
