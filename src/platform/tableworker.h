#pragma once

#include "formats/tablesource.h"

#include <QString>

#include <memory>

// The databases whose readers are third-party libraries that are not safe on damaged files
// (Access through libmdb, Paradox through pxlib): they are read in a worker process of their
// own, and pages of rows cross a socket. A worker that crashes or does not answer in time makes
// the call fail with 3343 for the file, never the program.
namespace TableWorker {
// An Access database file (Jet 3 or Jet 4). 3024 when the file does not exist, 3044 when its
// folder does not, 3051 when it cannot be read (permission, a lock), 3031 when it is protected by
// a password, 3343 when it is damaged or of another kind, 3170 when no worker can read it. An
// existing folder is 3024 like a missing file (the empty connect string names a folder ending
// in "/").
std::unique_ptr<TableDatabase> openAccess(const QString &path);
// A folder of Paradox tables (.db): each is a table named after its file without extension, its
// memos in the .mb file of the same name. 3044 when the folder does not exist; a damaged table
// fails with 3343 when it is opened.
std::unique_ptr<TableDatabase> openParadox(const QString &folder);

// The worker program; by default vexmira-tableworker next to the running program, or in
// ../tools/tableworker/ of a build tree's src/ or tests/ folder. Each opened database (each opened
// Paradox table) has a worker of its own while it or a table opened from it lives.
void setWorkerPath(const QString &path);
QString workerPath();
// The process id of the worker started last (0: none yet), for the tests that end one.
qint64 lastWorkerPid();
// How many workers have ended by a signal of their own (a crash, a limit) so far.
int crashedWorkers();
} // namespace TableWorker
