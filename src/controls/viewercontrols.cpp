#include "viewercontrols.h"

FrameControl::FrameControl(const QString &caption, QWidget *parent) : QGroupBox(caption, parent) { }

namespace {
void startHidden(QWidget *widget)
{
    widget->setVisible(false);
}
} // namespace

ImageBox::ImageBox(QWidget *parent) : QWidget(parent)
{
    startHidden(this);
}
