#pragma once

#include "controls/picturebox.h"

#include <QGroupBox>
#include <QWidget>

// The viewer pane's frame with its caption.
class FrameControl : public QGroupBox
{
    Q_OBJECT
public:
    explicit FrameControl(const QString &caption, QWidget *parent = nullptr);
};

// The image view (Lead1, and PicBox of the tool strip), the rich text box (Text1), the image box
// (Image1), the data grid (DBGrid1), the video and animation controls (VIDEO1, VIDEO2): the
// viewer controls of the pane. Each starts hidden; the viewers fill them.
class ImageView : public QWidget
{
    Q_OBJECT
public:
    explicit ImageView(QWidget *parent = nullptr);
};

class RichTextBox : public QWidget
{
    Q_OBJECT
public:
    explicit RichTextBox(QWidget *parent = nullptr);
};

class ImageBox : public QWidget
{
    Q_OBJECT
public:
    explicit ImageBox(QWidget *parent = nullptr);
};

class DataGrid : public QWidget
{
    Q_OBJECT
public:
    explicit DataGrid(QWidget *parent = nullptr);
};

class MediaControl : public QWidget
{
    Q_OBJECT
public:
    explicit MediaControl(QWidget *parent = nullptr);
};
