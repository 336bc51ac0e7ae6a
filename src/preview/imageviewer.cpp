#include "imageviewer.h"

#include "form/workrun.h"
#include "platform/imagefiles.h"
#include "platform/runtime.h"

#include <QAction>

ImageViewer::ImageViewer(WorkRun &form) : m_form(form) { }

void ImageViewer::ShowImage(const QString &path)
{
    const bool fit = m_form.pic_show2->isChecked();
    const ImageFiles::Picture picture = ImageFiles::loadShown(path, showing());
    m_form.Lead1->setImage(picture.image, picture.fullSize, picture.area);
    if (fit) {
        FitImage();
    }
    ShowWithEffect(21);
}

void ImageViewer::ShowIconImage(const QString &path)
{
    // the picture loader reads it into Image1, which hands its picture to the image view
    const ImageFiles::Picture picture = ImageFiles::loadShownPicture(path, showing());
    m_form.Image1->setPicture(picture.image);
    m_form.Lead1->setImage(m_form.Image1->picture(), picture.fullSize, picture.area);
    if (m_form.pic_show2->isChecked()) {
        FitImage();
    }
    ShowWithEffect(20);
}

ImageFiles::Showing ImageViewer::showing() const
{
    // fitted, the image is shown at the control's inner size; at its own size the control shows
    // its top left part of that size: a picture too large to hold is decoded at no more than that
    const QSize inner(int(m_form.Lead1->innerWidth()), int(m_form.Lead1->innerHeight()));
    ImageFiles::Showing showing;
    if (m_form.pic_show2->isChecked()) {
        showing.fitTo = inner.expandedTo(QSize(1, 1));
    } else {
        showing.window = inner.expandedTo(QSize(1, 1));
    }
    return showing;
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
