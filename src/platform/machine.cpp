#include "machine.h"

#include <QFile>
#include <QList>

#include <algorithm>
#include <climits>

#include <sched.h>
#include <unistd.h>

namespace {
QByteArray readSmall(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        return QByteArray();
    }
    return file.read(4096).trimmed();
}

struct Membership
{
    QByteArray unified; // the cgroup v2 path
    QByteArray cpu; // the v1 path of the cpu controller
    QByteArray memory; // the v1 path of the memory controller
};

// "hierarchy:controllers:path" lines
Membership parse(const QByteArray &text)
{
    Membership membership;
    for (const QByteArray &line : text.split('\n')) {
        const qsizetype first = line.indexOf(':');
        const qsizetype second = first < 0 ? -1 : line.indexOf(':', first + 1);
        if (second < 0) {
            continue;
        }
        const QByteArray controllers = line.mid(first + 1, second - first - 1);
        const QByteArray path = line.mid(second + 1).trimmed();
        if (line.left(first) == "0" && controllers.isEmpty()) {
            membership.unified = path;
            continue;
        }
        for (const QByteArray &controller : controllers.split(',')) {
            if (controller == "cpu") {
                membership.cpu = path;
            } else if (controller == "memory") {
                membership.memory = path;
            }
        }
    }
    return membership;
}

// The folders of the group and of each group above it, the group's own first. Inside a
// container the path often names a group of the host that the mount does not show: then only
// the mount's root counts.
QStringList groupFolders(const QString &mount, const QByteArray &path)
{
    QStringList folders;
    QString group = QString::fromUtf8(path);
    while (group.endsWith(QLatin1Char('/'))) {
        group.chop(1);
    }
    if (!group.isEmpty() && !QFile::exists(mount + group)) {
        group.clear();
    }
    for (;;) {
        folders.append(mount + group);
        if (group.isEmpty()) {
            break;
        }
        group.truncate(std::max<qsizetype>(group.lastIndexOf(QLatin1Char('/')), 0));
    }
    return folders;
}

// Cores allowed by a quota of quota microseconds in each period of period microseconds.
int coresOf(qint64 quota, qint64 period)
{
    if (quota <= 0 || period <= 0) {
        return 0;
    }
    return int(std::clamp<qint64>((quota + period - 1) / period, 1, INT_MAX));
}

// The smaller of two limits where 0 (or -1 for bytes) means none.
int tighterCores(int a, int b)
{
    return a == 0 ? b : (b == 0 ? a : std::min(a, b));
}
qint64 tighterBytes(qint64 a, qint64 b)
{
    return a < 0 ? b : (b < 0 ? a : std::min(a, b));
}

// The group's memory that cannot be reclaimed (its anonymous pages; the page cache it holds is
// given back under pressure), from memory.stat's field; fallback when the field is missing.
qint64 unreclaimable(const QString &folder, const QByteArray &field, qint64 fallback)
{
    QFile file(folder + QStringLiteral("/memory.stat"));
    if (!file.open(QIODevice::ReadOnly)) {
        return fallback;
    }
    const QByteArray prefix = field + ' ';
    for (const QByteArray &line : file.readAll().split('\n')) {
        if (line.startsWith(prefix)) {
            bool ok = false;
            const qint64 bytes = line.mid(prefix.size()).trimmed().toLongLong(&ok);
            return ok ? bytes : fallback;
        }
    }
    return fallback;
}

// A v1 limit in bytes: the kernel writes "no limit" as a huge number rounded to the page.
constexpr qint64 NoV1Limit = qint64(1) << 60;
} // namespace

int Machine::quotaCores(const QString &cgroupRoot, const QByteArray &membershipText)
{
    const Membership membership = parse(membershipText);
    int cores = 0;
    // cgroup v2: "max 100000" or "150000 100000" in cpu.max
    for (const QString &folder : groupFolders(cgroupRoot, membership.unified)) {
        const QList<QByteArray> fields = readSmall(folder + QStringLiteral("/cpu.max")).split(' ');
        bool quotaOk = false;
        bool periodOk = false;
        if (fields.size() == 2) {
            const qint64 quota = fields.at(0).toLongLong(&quotaOk);
            const qint64 period = fields.at(1).toLongLong(&periodOk);
            if (quotaOk && periodOk) {
                cores = tighterCores(cores, coresOf(quota, period));
            }
        }
    }
    // cgroup v1: cpu.cfs_quota_us (-1: none) and cpu.cfs_period_us
    for (const QString &mount : {QStringLiteral("/cpu"), QStringLiteral("/cpu,cpuacct"), QStringLiteral("/cpuacct,cpu")}) {
        if (!QFile::exists(cgroupRoot + mount)) {
            continue;
        }
        for (const QString &folder : groupFolders(cgroupRoot + mount, membership.cpu)) {
            bool quotaOk = false;
            bool periodOk = false;
            const qint64 quota = readSmall(folder + QStringLiteral("/cpu.cfs_quota_us")).toLongLong(&quotaOk);
            const qint64 period = readSmall(folder + QStringLiteral("/cpu.cfs_period_us")).toLongLong(&periodOk);
            if (quotaOk && periodOk) {
                cores = tighterCores(cores, coresOf(quota, period));
            }
        }
        break;
    }
    return cores;
}

qint64 Machine::memoryLeft(const QString &cgroupRoot, const QByteArray &membershipText)
{
    const Membership membership = parse(membershipText);
    qint64 left = -1;
    const auto limitLess = [&left](qint64 limit, qint64 usage) { left = tighterBytes(left, std::max<qint64>(limit - usage, 0)); };
    // cgroup v2: memory.max ("max": none) and memory.current
    for (const QString &folder : groupFolders(cgroupRoot, membership.unified)) {
        bool limitOk = false;
        bool usageOk = false;
        const qint64 limit = readSmall(folder + QStringLiteral("/memory.max")).toLongLong(&limitOk);
        const qint64 usage = readSmall(folder + QStringLiteral("/memory.current")).toLongLong(&usageOk);
        if (limitOk && usageOk) {
            limitLess(limit, unreclaimable(folder, "anon", usage));
        }
    }
    // cgroup v1: memory.limit_in_bytes and memory.usage_in_bytes
    if (QFile::exists(cgroupRoot + QStringLiteral("/memory"))) {
        for (const QString &folder : groupFolders(cgroupRoot + QStringLiteral("/memory"), membership.memory)) {
            bool limitOk = false;
            bool usageOk = false;
            const qint64 limit = readSmall(folder + QStringLiteral("/memory.limit_in_bytes")).toLongLong(&limitOk);
            const qint64 usage = readSmall(folder + QStringLiteral("/memory.usage_in_bytes")).toLongLong(&usageOk);
            if (limitOk && usageOk && limit < NoV1Limit) {
                limitLess(limit, unreclaimable(folder, "total_rss", usage));
            }
        }
    }
    return left;
}

int Machine::usableCores()
{
    int cores = 0;
    cpu_set_t set;
    CPU_ZERO(&set);
    if (sched_getaffinity(0, sizeof set, &set) == 0) {
        cores = CPU_COUNT(&set);
    }
    if (cores <= 0) {
        cores = std::max(1, int(sysconf(_SC_NPROCESSORS_ONLN)));
    }
    const int quota = quotaCores(QStringLiteral("/sys/fs/cgroup"), readSmall(QStringLiteral("/proc/self/cgroup")));
    return std::max(1, tighterCores(cores, quota));
}

qint64 Machine::availableMemory()
{
    qint64 available = -1;
    QFile meminfo(QStringLiteral("/proc/meminfo"));
    if (meminfo.open(QIODevice::ReadOnly)) {
        for (const QByteArray &line : meminfo.readAll().split('\n')) {
            if (line.startsWith("MemAvailable:")) {
                bool ok = false;
                const qint64 kilobytes = line.mid(13).trimmed().split(' ').value(0).toLongLong(&ok);
                if (ok) {
                    available = kilobytes * 1024;
                }
            }
        }
    }
    if (available < 0) {
        available = qint64(sysconf(_SC_AVPHYS_PAGES)) * sysconf(_SC_PAGESIZE);
    }
    QFile membership(QStringLiteral("/proc/self/cgroup"));
    const QByteArray text = membership.open(QIODevice::ReadOnly) ? membership.readAll() : QByteArray();
    available = tighterBytes(available, memoryLeft(QStringLiteral("/sys/fs/cgroup"), text));
    return std::max<qint64>(available, qint64(1) << 20);
}
