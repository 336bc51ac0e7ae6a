#pragma once

#include <QImage>
#include <QSize>

// The pictures of the About box, drawn for it: the product's artwork and the faces of its two
// buttons. Each drawing is the same every time for the same size.
namespace AboutArtwork {
// The artwork at its design size.
constexpr QSize ProductSize(302, 400);
// The buttons' pictures.
constexpr QSize ButtonSize(95, 20);

// The artwork drawn at size (the design fitted to it), opaque.
QImage product(QSize size = ProductSize);
// The System Info button's face, with its words on it.
QImage systemInfoButton();
// The OK button's face, without words (the button writes its caption over it).
QImage okButton();
} // namespace AboutArtwork
