#pragma once

#include "formats/tablesource.h"

#include <QString>

#include <memory>

// The data control's drivers: the part of its connect string before the first ";" (any case)
// picks one.
//   "dBASE III", "dBASE IV", "dBASE 5.0"  a folder of .dbf tables (the database name is the folder)
//   "Excel 3.0" ... "Excel 8.0"           a workbook, each worksheet a table "<sheet>$"
//   "Paradox 3.x", "4.x", "5.x"           a folder of Paradox tables, read by the table worker
//   "" (";" or nothing)                   an Access database, read by the table worker
//   "Btrieve" and anything else           3170: no such driver is installed
// Every file is opened read-only and shared, whatever readOnly and exclusive say: the previews
// only look, and nothing here has a way to write.
// Failures: 3044 when the folder (of a dBASE database, or of a workbook) does not exist, 3024 when
// the workbook does not, 3051 when a file cannot be read (permission), 3343 when it is damaged or
// of another kind, 3078 when a table asked for is not there.
namespace TableDrivers {
std::unique_ptr<TableDatabase> openDatabase(const QString &connect, const QString &databaseName, bool exclusive, bool readOnly);
} // namespace TableDrivers
