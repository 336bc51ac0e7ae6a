#pragma once

#include <QByteArray>
#include <QString>
#include <QtGlobal>

// What of the machine this process may use: the cores it may run on (its CPU affinity and its
// control group's CPU quota) and the memory still free for it (the system's available memory and
// its control group's limit). Both for sizing pools of threads and processes.
namespace Machine {
// The cores that can run this process's threads at once, at least 1.
int usableCores();
// The bytes that this process and its children can still take before the system or the control
// group runs short, at least 1 MB.
qint64 availableMemory();

// The parts that read the control groups, for tests: cgroupRoot is where the hierarchies are
// mounted (/sys/fs/cgroup), membership the text of /proc/self/cgroup. The cores that the CPU
// quota allows (a fractional quota counts as a whole core), 0 when there is no quota; the bytes
// the memory limit leaves beyond the group's anonymous memory (its page cache can be reclaimed),
// -1 when there is no limit.
int quotaCores(const QString &cgroupRoot, const QByteArray &membership);
qint64 memoryLeft(const QString &cgroupRoot, const QByteArray &membership);
} // namespace Machine
