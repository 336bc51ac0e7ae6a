#include "imageviewer.h"

#include "app/workrun.h"
#include "controls/imagefiles.h"
#include "platform/runtime.h"

#include <QAction>

ImageViewer::ImageViewer(WorkRun &form) : m_form(form) { }

void ImageViewer::ShowImage(const QString &path)
{
    // fitted, the image is shown at the control's inner size: it may be decoded at that size
    const bool fit = m_form.pic_show2->isChecked();
    const QSize inner(int(m_form.Lead1->innerWidth()), int(m_form.Lead1->innerHeight()));
    m_form.Lead1->setImage(ImageFiles::load(path, fit ? inner : QSize()));
    if (fit) {
        FitImage();
    }
    ShowWithEffect(21);
}

void ImageViewer::ShowIconImage(const QString &path)
{
    // the picture loader reads it into Image1, which hands its picture to the image view
    const QImage picture = ImageFiles::loadPicture(path);
    m_form.Image1->setPicture(picture);
    m_form.Lead1->setImage(m_form.Image1->picture());
    if (m_form.pic_show2->isChecked()) {
        FitImage();
    }
    ShowWithEffect(20);
}

void ImageViewer::FitImage()
{
    ImageView *lead = m_form.Lead1;
    lead->setDisplayRect(0, 0, lead->innerWidth(), lead->innerHeight());
    lead->setDisplayClipRect(0, 0, lead->innerWidth(), lead->innerHeight());
}

void ImageViewer::ShowWithEffect(int range)
{
    const float r = Runtime::rnd();
    m_form.Lead1->setDisplayEffect(float(int(r * float(range))));
    m_form.Lead1->setVisible(true);
    m_form.Lead1->setDisplayEffect(0);
}
