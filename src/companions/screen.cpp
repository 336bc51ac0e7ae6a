#include "screen.h"

#include "form/workrun.h"

#include <QCursor>
#include <QGuiApplication>

namespace {
int s_pointer = MousePointer::Default;
} // namespace

void Screen::setMousePointer(int pointer)
{
    if (pointer == MousePointer::Default) {
        // the pointer is one override, never a stack of them
        while (QGuiApplication::overrideCursor()) {
            QGuiApplication::restoreOverrideCursor();
        }
        s_pointer = pointer;
        return;
    }
    const QCursor cursor(pointer == MousePointer::ArrowHourglass ? Qt::BusyCursor : Qt::WaitCursor);
    if (QGuiApplication::overrideCursor()) {
        QGuiApplication::changeOverrideCursor(cursor);
    } else {
        QGuiApplication::setOverrideCursor(cursor);
    }
    s_pointer = pointer;
}

int Screen::mousePointer()
{
    return s_pointer;
}
