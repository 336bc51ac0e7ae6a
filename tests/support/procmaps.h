#pragma once

#include <QString>

// The kilobytes of this process's memory that mappings of the file hold now (the Rss of its
// entries in /proc/self/smaps), or -1 when the file is not mapped at all.
qint64 mappedFileRssKb(const QString &path);
