#pragma once

#include "platform/imagefiles.h"

#include <QString>

class WorkRun;

// Images, cursors, icons and GIF pictures in the image view, fitted or at their own size, each
// appearing through a display effect chosen at random.
class ImageViewer
{
public:
    explicit ImageViewer(WorkRun &form);

    void ShowImage(const QString &path);
    void ShowIconImage(const QString &path);
    void FitImage();
    void ShowWithEffect(int range);

private:
    ImageFiles::Showing showing() const;

    WorkRun &m_form;
};
