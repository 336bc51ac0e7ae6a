#include "textviewers.h"

#include "formats/runtimeerror.h"

TextViewers::TextViewers(WorkRun &form) : m_form(form) { }

// No text viewer is built in yet: the preview says so.
void TextViewers::ShowText(const QString &)
{
    throw RuntimeError(ErrorNumber::NotSupported);
}

void TextViewers::ShowRichText(const QString &)
{
    throw RuntimeError(ErrorNumber::NotSupported);
}

void TextViewers::ShowHelpFile(const QString &)
{
    throw RuntimeError(ErrorNumber::NotSupported);
}
