#include "startm.h"

#include "app/mainwindow.h"
#include "catalogue/listing.h"
#include "formats/runtimeerror.h"
#include "platform/drives.h"

void Main()
{
    try {
        Drives::instance().changeFolder(QStringLiteral("/"));
    } catch (const RuntimeError &) {
        // the root can always be listed; the window starts anyway
    }
    auto *form = new MainWindow;
    form->Show();
    form->listing().ListView();
}
