#pragma once

#include <QString>
#include <QtGlobal>

// Finding the suite's program files when they are not where they are expected.
namespace Common {
// True (-1) while the search window is loaded; the search stops as soon as it finds it false.
inline qint16 FindActive = 0;

// The number of folders one search keeps in its queue. When it is full no further folder is
// queued, and the search ends once the queued ones are visited.
constexpr int FolderQueueSlots = 1000;

// path where a file is expected; returns path when a normal file is there, else where the disk
// search finds a file of that name, else the empty text (also for a path without any "/").
QString LocateProgram(const QString &path);

// Searches the disk breadth first, folder by folder, for a normal file called name: from the
// parent of the folder start and from the root of the volume that holds start ("/" alone when
// start is empty). Returns the first queued folder + name that exists, or the empty text when
// there is none or the search was cancelled. Shows the search window while it runs.
//
// Only plain folders are entered (neither hidden, nor read-only, nor a link), so the search never
// loops through links; /proc, /sys and /dev are never entered. The event loop turns once for
// every folder, and also within a folder that takes long to read.
QString FindFile(const QString &name, const QString &start);
} // namespace Common
