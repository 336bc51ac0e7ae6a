#include "mediaviewers.h"

#include "form/workrun.h"
#include "platform/runtime.h"

#include <QAction>

#include <algorithm>
#include <cmath>

MediaViewers::MediaViewers(WorkRun &form) : m_form(form) { }

void MediaViewers::PlayAudio(AudioControl *audio, const QString &path)
{
    audio->setAudioFile(path);
    audio->play();
}

MediaViewers::Choice MediaViewers::choose(const QString &ext)
{
    Choice choice;
    // the device or format first, by the extensions' order; "avs" sets nothing and plays with
    // whatever device the video control last had
    if (ext == QLatin1String("avi")) {
        choice.device = QStringLiteral("AVIVideo");
    } else if (ext == QLatin1String("mov") || ext == QLatin1String("mpg")) {
        choice.device = QStringLiteral("MpegVideo");
    } else if (ext == QLatin1String("flc") || ext == QLatin1String("fli")) {
        choice.format = QStringLiteral("AUTODESK");
    } else if (ext == QLatin1String("awm") || ext == QLatin1String("awa")) {
        choice.format = QStringLiteral("GOLDDISK");
    } else if (ext == QLatin1String("mmm")) {
        choice.format = QStringLiteral("ANIMATION");
    }
    if (ext == QLatin1String("avi") || ext == QLatin1String("mov") || ext == QLatin1String("mpg") || ext == QLatin1String("avs")) {
        choice.target = Target::Video;
    } else if (ext == QLatin1String("flc") || ext == QLatin1String("fli") || ext == QLatin1String("awa") || ext == QLatin1String("awm")
               || ext == QLatin1String("mmm")) {
        choice.target = Target::Animation;
    }
    return choice;
}

QSize MediaViewers::fittedPixels() const
{
    const float tx = Runtime::twipsPerPixelX();
    const float ty = Runtime::twipsPerPixelY();
    const float width = fittedWidth(float(m_form.Frame1->width()), tx);
    const float height = fittedHeight(float(m_form.Frame1->height()), ty);
    // a pane too small to hold a clip gives the control no area rather than a negative one
    const auto px = [](float twips, float perPixel) { return int(std::lround(std::max(0.0f, twips / perPixel))); };
    return {px(width, tx), px(height, ty)};
}

void MediaViewers::PlayMotion(const QString &path, const QString &extension)
{
    const Choice choice = choose(extension);
    if (!choice.device.isEmpty()) {
        m_form.VIDEO1->setDeviceType(choice.device);
    }
    if (!choice.format.isEmpty()) {
        m_form.VIDEO2->setAnimationFormat(choice.format);
    }
    // the control is shown before it is given the file: a file it cannot open leaves it shown
    // and empty; the size follows once playback has started
    const bool fit = m_form.pic_show2->isChecked();
    switch (choice.target) {
    case Target::None:
        return;
    case Target::Video:
        m_form.VIDEO1->setVisible(true);
        m_form.VIDEO1->setVideoFile(path);
        m_form.VIDEO1->play();
        if (fit) {
            m_form.VIDEO1->resize(fittedPixels());
        }
        m_form.VIDEO1->setStretch(fit);
        return;
    case Target::Animation:
        m_form.VIDEO2->setVisible(true);
        m_form.VIDEO2->setAnimationFile(path);
        m_form.VIDEO2->play();
        if (fit) {
            m_form.VIDEO2->resize(fittedPixels());
        }
        m_form.VIDEO2->setStretch(fit);
        return;
    }
}
