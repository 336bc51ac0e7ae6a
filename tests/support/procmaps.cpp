#include "procmaps.h"

#include <QFile>
#include <QFileInfo>
#include <QList>

#include <algorithm>

qint64 mappedFileRssKb(const QString &path)
{
    QFile smaps(QStringLiteral("/proc/self/smaps"));
    if (!smaps.open(QIODevice::ReadOnly)) {
        return -1;
    }
    const QByteArray name = ' ' + QFile::encodeName(QFileInfo(path).absoluteFilePath());
    qint64 total = -1;
    bool inside = false;
    for (const QByteArray &line : smaps.readAll().split('\n')) {
        // an entry starts with its address range "start-end"; its fields are "Name: value"
        const QByteArray first = line.left(line.indexOf(' '));
        if (first.contains('-') && !first.contains(':')) {
            inside = line.endsWith(name);
            if (inside) {
                total = std::max<qint64>(total, 0);
            }
        } else if (inside && line.startsWith("Rss:")) {
            total += line.mid(4).trimmed().split(' ').value(0).toLongLong();
        }
    }
    return total;
}
