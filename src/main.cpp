#include "app/startm.h"

#include <QApplication>

int main(int argc, char **argv)
{
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("Vexmira"));
    QApplication::setDesktopFileName(QStringLiteral("vexmira"));
    Main();
    return QApplication::exec();
}
