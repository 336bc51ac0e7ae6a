#pragma once

// Driving the main window's folder, for the benchmarks that list through the program's path.
#include "app/mainwindow.h"
#include "controls/drivebox.h"
#include "platform/drives.h"

#include <QString>

namespace Bench {
// Makes folder the current folder of its drive and that drive the current one, as picking it in
// the drive box and the folder list does.
inline void enterFolder(MainWindow &form, const QString &folder)
{
    Drives &drives = Drives::instance();
    const QString drive = drives.driveOf(folder);
    drives.setCurrentDrive(drive);
    drives.changeFolder(folder);
    form.Drive1->setDrive(drive);
}
} // namespace Bench
