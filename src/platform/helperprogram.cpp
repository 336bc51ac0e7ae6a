#include "platform/helperprogram.h"

#include <QCoreApplication>
#include <QFileInfo>

QString helperProgramPath(const QString &name, const QString &buildTreePath)
{
    QString folder;
    if (QCoreApplication::instance()) {
        folder = QCoreApplication::applicationDirPath();
    } else {
        folder = QFileInfo(QStringLiteral("/proc/self/exe")).canonicalFilePath();
        folder = folder.left(folder.lastIndexOf(QLatin1Char('/')));
    }
    const QString besides = folder + QLatin1Char('/') + name;
    const QString inBuildTree = folder + QLatin1Char('/') + buildTreePath;
    if (!QFileInfo(besides).isExecutable() && QFileInfo(inBuildTree).isExecutable()) {
        return QFileInfo(inBuildTree).canonicalFilePath();
    }
    return besides;
}
