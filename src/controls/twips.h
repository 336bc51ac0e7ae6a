#pragma once

#include <QRect>
#include <QWidget>

// Places a child widget by a rectangle in twips, rounding to whole pixels.
void placeInTwips(QWidget *widget, float left, float top, float width, float height);
// A widget's rectangle in twips.
QRectF rectInTwips(const QWidget *widget);
