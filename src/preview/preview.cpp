#include "preview.h"

Preview::Preview(WorkRun &form) : m_form(form) { }

void Preview::PreView(const QString &path)
{
    // no viewer is built in yet: a file is neither shown nor reported
    Q_UNUSED(path);
    Q_UNUSED(m_form);
}
