#include "objectviewers.h"

#include "controls/objectcontainer.h"
#include "form/workrun.h"
#include "platform/programstart.h"

ObjectViewers::ObjectViewers(WorkRun &form) : m_form(form) { }

void ObjectViewers::RunProgram(const QString &path)
{
    // exactly the file named, in a normal window that gets the focus; not waited for
    ProgramStart::startFile(path, 1);
}

void ObjectViewers::LinkObject(const QString &path)
{
    m_form.OLE1->CreateLink(path);
    m_form.OLE1->DoVerb(-1);
}
