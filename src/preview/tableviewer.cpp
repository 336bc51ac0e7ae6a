#include "tableviewer.h"

#include "formats/runtimeerror.h"

TableViewer::TableViewer(WorkRun &form) : m_form(form) { }

// No database driver is built in yet: the preview says so.
void TableViewer::ShowTable(const QString &, const QString &)
{
    throw RuntimeError(ErrorNumber::NotSupported);
}
