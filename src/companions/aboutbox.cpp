#include "aboutbox.h"

#include "companions/about.h"

#include <QWidget>

void showAboutBox(QWidget *owner)
{
    QWidget *window = owner ? owner->window() : nullptr;
    About box(window);
    box.setWindowTitle(QStringLiteral("Vexmira"));
    // the box takes the main window's icon
    if (window) {
        box.setWindowIcon(window->windowIcon());
    }
    box.exec();
}
