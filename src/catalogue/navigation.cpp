#include "navigation.h"

#include "catalogue/listing.h"
#include "form/workrun.h"
#include "formats/runtimeerror.h"
#include "platform/drives.h"
#include "platform/messagebox.h"

#include <QComboBox>
#include <QLineEdit>

Navigation::Navigation(WorkRun &form, Listing &listing) : m_form(form), m_listing(listing) { }

void Navigation::Drive1_Change()
{
    try {
        m_form.Dir1->setPath(Drives::instance().enterableFolderOf(m_form.Drive1->drive()));
        m_listing.ListView();
    } catch (const RuntimeError &error) {
        msgBox(QStringLiteral("Error occurred.\r\n") + error.description(), 64, QStringLiteral("Problem occurred !"));
    }
}

void Navigation::Filter_Click()
{
    m_form.File1->setPattern(m_form.Filter->currentText());
    m_listing.View(QString());
}

void Navigation::Filter_KeyPress(int &KeyAscii)
{
    if (KeyAscii == 13) {
        Filter_Click();
    }
}

void Navigation::Filter_GotFocus()
{
    if (QLineEdit *line = m_form.Filter->lineEdit()) {
        line->setSelection(0, int(line->text().size()));
    }
}

void Navigation::Filter_LostFocus()
{
    try {
        m_form.File1->setPattern(m_form.Filter->currentText());
    } catch (const RuntimeError &) {
        // a pattern the file list does not take is left for the next pick
    }
}
