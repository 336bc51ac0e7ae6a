#include "startm.h"

#include "app/mainwindow.h"
#include "catalogue/listing.h"
#include "catalogue/listinteractions.h"
#include "formats/runtimeerror.h"
#include "platform/drives.h"
#include "platform/messagebox.h"

namespace {
// Selects the file the program was started with and opens it as a double click on it does. A
// file the list does not show (a hidden one) is opened all the same, with nothing selected.
void openStartFile(MainWindow &form, const QString &name)
{
    ListViewControl *list = form.ListView1;
    int row = -1;
    for (int i = 0; i < list->itemCount() && row < 0; ++i) {
        if (list->itemText(i) == name) {
            row = i;
        }
    }
    if (row < 0) {
        form.listing().View(name);
        return;
    }
    list->setSelectedItem(row);
    list->ensureVisible(row);
    form.listInteractions().openEntry(row);
}
} // namespace

void Main(const StartTarget &target)
{
    try {
        Drives::instance().changeFolder(QStringLiteral("/"));
    } catch (const RuntimeError &) {
        // the root can always be listed; the window starts anyway
    }
    std::optional<RuntimeError> failure = target.error;
    bool entered = false;
    if (!failure && !target.folder.isEmpty()) {
        // before the window is made: its drive box starts on the volume that holds the folder,
        // and the first listing is the folder's
        try {
            Drives::instance().enterFolder(target.folder);
            entered = true;
        } catch (const RuntimeError &error) {
            failure = error;
        }
    }
    auto *form = new MainWindow;
    form->Show();
    form->listing().ListView();
    if (entered && !target.file.isEmpty()) {
        try {
            openStartFile(*form, target.file);
        } catch (const RuntimeError &) {
            // opening reports its own failures
        }
    }
    if (failure) {
        ReportError(*failure);
    }
}
