#include "commondialog.h"

#include "formats/runtimeerror.h"
#include "platform/programstart.h"

CommonDialog::CommonDialog(QObject *parent) : QObject(parent) { }

void CommonDialog::ShowHelp()
{
    if (m_helpFile.isEmpty()) {
        throw RuntimeError(ErrorNumber::InvalidProcedureCall);
    }
    if (m_helpCommand == HelpQuit) {
        return;
    }
    ProgramStart::openWithRegisteredProgram(m_helpFile);
}
