#include "app/startm.h"
#include "platform/mediabackend.h"

#include <QApplication>

int main(int argc, char **argv)
{
    chooseMediaBackend();
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("Vexmira"));
    QApplication::setDesktopFileName(QStringLiteral("vexmira"));
    Main();
    return QApplication::exec();
}
