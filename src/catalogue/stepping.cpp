#include "stepping.h"

#include "catalogue/listing.h"
#include "catalogue/listinteractions.h"
#include "form/workrun.h"
#include "formats/runtimeerror.h"
#include "platform/messagebox.h"
#include "preview/preview.h"

Stepping::Stepping(WorkRun &form, Listing &listing) : m_form(form), m_listing(listing) { }

void Stepping::SS1_Click()
{
    step(-1);
}

void Stepping::SS2_Click()
{
    step(1);
}

QString Stepping::neighbour(const QString &selected, int direction) const
{
    const FileListBox *files = m_form.File1;
    const QString current = selected.toLower();
    const int count = files->listCount();
    int i = 0;
    while (i < count && files->list(i).toLower() != current) {
        ++i;
    }
    if (direction < 0) {
        if (i == count || i == 0) {
            return QString();
        }
        return files->list(i - 1);
    }
    if (i == count) {
        i = -1; // a folder or ".." steps to the first file
    }
    if (i == count - 1) {
        return QString();
    }
    return files->list(i + 1);
}

void Stepping::step(int direction)
{
    try {
        ListViewControl *list = m_form.ListView1;
        const FileListBox *files = m_form.File1;
        const int selected = list->selectedItem();
        const int count = files->listCount();
        QString target;
        if (selected < 0) {
            // nothing selected (a click on the empty area, an empty drive root): Next starts at
            // the first file and Back at the last; without files there is nowhere to go
            if (count == 0) {
                return;
            }
            target = files->list(direction < 0 ? count - 1 : 0);
        } else {
            target = neighbour(list->itemText(selected), direction);
            if (target.isNull()) {
                return;
            }
        }
        const int entry = list->findItem(target);
        if (entry < 0) {
            throw RuntimeError::withDetail(ErrorNumber::ObjectNotSet, target);
        }
        list->setSelectedItem(entry);
        list->ensureVisible(entry);
        m_form.CurrentFolder = Listing::folderPrefix(m_form.Dir1->path());
        m_form.StatusBar1->setPanelText(1, QString::fromLatin1(ListInteractions::keyHint));
        const QString text = list->itemText(entry);
        m_form.StatusBar1->setPanelText(2, ListInteractions::sizeText(m_form.CurrentFolder + text));
        m_steppingView = -1;
        m_listing.View(text, m_steppingView != 0);
        m_steppingView = 0;
        m_form.ListView1->setFocus();
    } catch (const RuntimeError &error) {
        ReportError(error);
    }
}
