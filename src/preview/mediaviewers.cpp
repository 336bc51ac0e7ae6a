#include "mediaviewers.h"

#include "formats/runtimeerror.h"

MediaViewers::MediaViewers(WorkRun &form) : m_form(form) { }

// No audio or video player is built in yet: the preview says so.
void MediaViewers::PlayAudio(MediaControl *, const QString &)
{
    throw RuntimeError(ErrorNumber::NotSupported);
}

void MediaViewers::PlayMotion(const QString &, const QString &)
{
    throw RuntimeError(ErrorNumber::NotSupported);
}
