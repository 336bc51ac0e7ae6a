#include "app/startm.h"
#include "platform/filename.h"
#include "platform/mediabackend.h"

#include <QApplication>

int main(int argc, char **argv)
{
    chooseMediaBackend();
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("Vexmira"));
    QApplication::setDesktopFileName(QStringLiteral("vexmira"));
    // Qt has taken its own options out of argv; the first argument left names what to open, as
    // the bytes of a path or a URL. Any further ones are ignored.
    const QString argument = argc > 1 ? FileName::decode(QByteArray(argv[1])) : QString();
    // read before start-up moves the working folder: a relative path is the caller's
    Main(parseStartArgument(argument));
    return QApplication::exec();
}
