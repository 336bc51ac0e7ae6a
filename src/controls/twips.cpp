#include "twips.h"

#include "platform/runtime.h"

#include <cmath>

void placeInTwips(QWidget *widget, float left, float top, float width, float height)
{
    const float tx = Runtime::twipsPerPixelX();
    const float ty = Runtime::twipsPerPixelY();
    widget->setGeometry(int(std::lround(left / tx)),
                        int(std::lround(top / ty)),
                        std::max(0, int(std::lround(width / tx))),
                        std::max(0, int(std::lround(height / ty))));
}

QRectF rectInTwips(const QWidget *widget)
{
    const float tx = Runtime::twipsPerPixelX();
    const float ty = Runtime::twipsPerPixelY();
    const QRect r = widget->geometry();
    return QRectF(r.x() * tx, r.y() * ty, r.width() * tx, r.height() * ty);
}
