#include "listinteractions.h"

#include "catalogue/listing.h"
#include "controls/keycodes.h"
#include "form/workrun.h"
#include "formats/runtimeerror.h"
#include "platform/conversions.h"
#include "platform/fileops.h"
#include "platform/messagebox.h"

ListInteractions::ListInteractions(WorkRun &form, Listing &listing) : m_form(form), m_listing(listing) { }

QString ListInteractions::sizeText(const QString &path)
{
    return QString::number(FileOps::length(path)) + QStringLiteral("Byte");
}

int ListInteractions::entryAtMouse() const
{
    return m_form.ListView1->hitTest(float(m_form.MouseX), float(m_form.MouseY));
}

void ListInteractions::showFolderSummary()
{
    m_form.StatusBar1->setPanelText(1, m_form.ObjectCountText);
    m_form.StatusBar1->setPanelText(2, m_form.ByteTotalText);
}

void ListInteractions::showEntryKind(const QString &folder, const QString &entry)
{
    const QString path = folder + entry;
    if (!(FileOps::attributes(path) & FileOps::Directory)) {
        m_form.StatusBar1->setPanelText(2, sizeText(path));
    } else {
        m_form.StatusBar1->setPanelText(2, QStringLiteral("Directory"));
    }
}

void ListInteractions::ListView1_MouseDown(int Button, int Shift, float X, float Y)
{
    Q_UNUSED(Shift);
    try {
        m_form.MouseX = roundToInt32(X);
        m_form.MouseY = roundToInt32(Y);
        if (Button != MouseButton::Right) {
            return;
        }
        const int entry = entryAtMouse();
        if (entry < 0) {
            return;
        }
        m_form.TargetItem = entry;
        // the bare name: it is found in the working folder, the listed one
        m_form.OLE1->CreateLink(m_form.ListView1->itemText(entry));
        m_form.OLE1->DoVerb(-1);
    } catch (const RuntimeError &) {
        // an entry that cannot be linked ends the press quietly
    }
}

void ListInteractions::ListView1_Click()
{
    try {
        const int entry = entryAtMouse();
        if (entry < 0) {
            showFolderSummary();
            return;
        }
        const QString folder = Listing::folderPrefix(m_form.Dir1->path());
        m_form.StatusBar1->setPanelText(1, QString::fromLatin1(clickHint));
        showEntryKind(folder, m_form.ListView1->itemText(entry));
    } catch (const RuntimeError &error) {
        ReportError(error);
    }
}

void ListInteractions::ListView1_DblClick()
{
    try {
        const int entry = entryAtMouse();
        if (entry < 0) {
            showFolderSummary();
            return;
        }
        openEntry(entry);
    } catch (const RuntimeError &) {
        // opening reports its own failures
    }
}

void ListInteractions::openEntry(int entry)
{
    m_form.TargetItem = entry;
    m_listing.View(m_form.ListView1->itemText(entry));
    m_form.ListView1->setFocus();
}

void ListInteractions::ListView1_KeyDown(int &KeyCode, int &Shift)
{
    Q_UNUSED(Shift);
    switch (KeyCode) {
    case KeyCode::Return:
    case KeyCode::Space:
        break;
    case KeyCode::Escape:
        m_form.file2_Click();
        return;
    default:
        return; // Delete and the rest do nothing
    }
    const int entry = m_form.ListView1->selectedItem();
    if (entry < 0) {
        return;
    }
    try {
        m_form.TargetItem = entry;
        const QString text = m_form.ListView1->itemText(entry);
        m_form.CurrentFolder = Listing::folderPrefix(m_form.Dir1->path());
        m_form.StatusBar1->setPanelText(1, QString::fromLatin1(keyHint));
        showEntryKind(m_form.CurrentFolder, text);
        m_listing.View(text);
        m_form.ListView1->setFocus();
    } catch (const RuntimeError &error) {
        // an entry that went away before it was opened
        ReportError(error);
    }
}

void ListInteractions::ListView1_BeforeLabelEdit(int &Cancel)
{
    const int entry = m_form.ListView1->selectedItem();
    if (entry >= 0 && m_form.ListView1->itemText(entry) == QLatin1String("..")) {
        Cancel = -1;
    }
}

void ListInteractions::ListView1_AfterLabelEdit(int &Cancel, QString &NewString)
{
    try {
        const int entry = m_form.ListView1->selectedItem();
        if (entry < 0) {
            throw RuntimeError(ErrorNumber::ObjectNotSet);
        }
        m_form.CurrentFolder = Listing::folderPrefix(m_form.Dir1->path());
        FileOps::renameEntry(m_form.CurrentFolder, m_form.ListView1->itemText(entry), NewString);
    } catch (const RuntimeError &) {
        // the name stays as it was, on disk and in the list
        Cancel = 1;
    }
}

void ListInteractions::ListView1_ColumnClick(int position)
{
    m_form.ListView1->setSortKey(qint16(position - 1));
}
