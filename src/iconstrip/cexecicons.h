#pragma once

#include <QPointer>
#include <QWidget>

class PictureBox;

// Counts and draws the icons of a program file onto a picture box.
class CExecIcons
{
public:
    CExecIcons() = default;

    PictureBox *Container() const { return m_container; }
    void setContainer(PictureBox *container) { m_container = container; }

private:
    QPointer<PictureBox> m_container;
};
