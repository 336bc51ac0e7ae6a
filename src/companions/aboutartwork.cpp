/*
 * Paints the About box's pictures in memory with QPainter, using no image files and keeping no
 * state between calls. The product picture is laid out once in a fixed 302 by 400 coordinate
 * space, and a scale set on the painter before any drawing fits that layout to the requested size.
 * Within it, order is depth: background, rings, cards, lettering and ledge are painted over one
 * another. Each card's content is a function handed to the card routine, which supplies the turned
 * and clipped area to draw in. The two button faces skip the scaling and share a transparent
 * canvas and a plate, over which each adds its own marks.
 */
#include "aboutartwork.h"

#include <QFont>
#include <QImage>
#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>
#include <QRadialGradient>

#include <cmath>
#include <functional>

namespace {
// The design is drawn in the units of its design size and scaled to the size asked for.
constexpr qreal DesignWidth = 302;
// Same numbers as ProductSize, so a default-size product is drawn at scale 1; changing one without
// the other would stretch it.
constexpr qreal DesignHeight = 400;

// A card of the fan: a rounded white-edged sheet, turned by angle degrees about its centre.
void drawCard(QPainter &painter, QPointF centre, qreal angle, const std::function<void(QPainter &, const QRectF &)> &inside)
{
    // The move, turn and clip, and whatever pen and brush inside leaves set, last until the
    // restore; without the pair the next card would be placed relative to this one and cut to its
    // picture.
    painter.save();
    painter.translate(centre);
    painter.rotate(angle);
    const QRectF sheet(-56, -42, 112, 84);
    // its shadow on the table
    painter.setPen(Qt::NoPen);
    painter.setBrush(QColor(0, 0, 0, 90));
    // The offset is applied after the rotation, so the shadow's direction turns with the card.
    painter.drawRoundedRect(sheet.translated(4, 5), 5, 5);
    painter.setBrush(QColor(0xf4, 0xf1, 0xe8));
    painter.drawRoundedRect(sheet, 5, 5);
    // A 6-unit border stays visible on every side, leaving inside a rectangle of 100 by 72 centred
    // on the origin: left -50, top -36. The clip turns with the sheet.
    const QRectF picture = sheet.adjusted(6, 6, -6, -6);
    painter.setClipRect(picture);
    inside(painter, picture);
    painter.restore();
}

// Hill and sun positions are fractions of r, while the sun's radius is a fixed 10. Painted back to
// front: sky, sun, far hills, near hills, each covering what lies behind it.
void drawLandscape(QPainter &painter, const QRectF &r)
{
    QLinearGradient sky(r.topLeft(), r.bottomLeft());
    sky.setColorAt(0, QColor(0xf6, 0xb2, 0x6b));
    sky.setColorAt(0.7, QColor(0xf7, 0xd9, 0x9a));
    painter.fillRect(r, sky);
    painter.setPen(Qt::NoPen);
    painter.setBrush(QColor(0xff, 0xf4, 0xd6));
    painter.drawEllipse(QPointF(r.left() + r.width() * 0.7, r.top() + r.height() * 0.38), 10, 10);
    QPainterPath far;
    far.moveTo(r.bottomLeft());
    far.lineTo(r.left(), r.top() + r.height() * 0.62);
    far.quadTo(r.left() + r.width() * 0.3, r.top() + r.height() * 0.35, r.left() + r.width() * 0.55, r.top() + r.height() * 0.6);
    far.quadTo(r.left() + r.width() * 0.8, r.top() + r.height() * 0.75, r.right(), r.top() + r.height() * 0.55);
    far.lineTo(r.bottomRight());
    far.closeSubpath();
    painter.setBrush(QColor(0x8a, 0x5a, 0x7a));
    painter.drawPath(far);
    QPainterPath near;
    near.moveTo(r.bottomLeft());
    near.lineTo(r.left(), r.top() + r.height() * 0.85);
    near.quadTo(r.left() + r.width() * 0.5, r.top() + r.height() * 0.62, r.right(), r.top() + r.height() * 0.82);
    near.lineTo(r.bottomRight());
    near.closeSubpath();
    painter.setBrush(QColor(0x4b, 0x3a, 0x62));
    painter.drawPath(near);
}

void drawFilmStrip(QPainter &painter, const QRectF &r)
{
    painter.fillRect(r, QColor(0x22, 0x22, 0x2a));
    painter.setPen(Qt::NoPen);
    painter.setBrush(QColor(0xe8, 0xe4, 0xd8));
    // the sprocket holes along both edges
    for (qreal x = r.left() + 3; x < r.right() - 4; x += 9) {
        // With r 100 wide, x runs from -47 in steps of 9 to 43, giving 11 holes per edge, the last
        // ending 2 units short of the right side.
        painter.drawRoundedRect(QRectF(x, r.top() + 3, 5, 5), 1, 1);
        painter.drawRoundedRect(QRectF(x, r.bottom() - 8, 5, 5), 1, 1);
    }
    // three frames of a ball in flight
    const qreal frameWidth = (r.width() - 16) / 3;
    // The 16 taken off the width are four gaps of 4: both ends and the two between frames. A width
    // of 100 gives frames of 28, starting at -46, -14 and 18. Only the middle frame lifts the
    // ball, by 0.45 of the frame height instead of 0.2.
    for (int i = 0; i < 3; ++i) {
        const QRectF frame(r.left() + 4 + i * (frameWidth + 4), r.top() + 12, frameWidth, r.height() - 24);
        QLinearGradient glow(frame.topLeft(), frame.bottomLeft());
        glow.setColorAt(0, QColor(0x5f, 0x9e, 0xc9));
        glow.setColorAt(1, QColor(0x2d, 0x5b, 0x86));
        painter.fillRect(frame, glow);
        painter.setBrush(QColor(0xff, 0xd1, 0x5c));
        const qreal y = frame.bottom() - 7 - (i == 1 ? frame.height() * 0.45 : frame.height() * 0.2);
        painter.drawEllipse(QPointF(frame.center().x(), y), 4.5, 4.5);
    }
}

void drawSound(QPainter &painter, const QRectF &r)
{
    painter.fillRect(r, QColor(0xfb, 0xf8, 0xf0));
    // a staff with a few notes and, beneath it, the wave of the sound
    painter.setPen(QPen(QColor(0x9a, 0x92, 0x84), 0.8));
    for (int i = 0; i < 5; ++i) {
        const qreal y = r.top() + 8 + i * 5;
        painter.drawLine(QPointF(r.left() + 4, y), QPointF(r.right() - 4, y));
    }
    painter.setPen(QPen(QColor(0x2e, 0x2a, 0x40), 1.4));
    painter.setBrush(QColor(0x2e, 0x2a, 0x40));
    // Each pair is the fraction of the width and the height in line spacings below the top staff
    // line: 3.0 sits on the fourth line, 1.5 midway between the second and third.
    const qreal notes[][2] = {{0.18, 3.0}, {0.38, 1.5}, {0.58, 2.5}, {0.78, 1.0}};
    for (const auto &note : notes) {
        const QPointF head(r.left() + r.width() * note[0], r.top() + 8 + note[1] * 5);
        painter.drawEllipse(head, 3.2, 2.4);
        painter.drawLine(head + QPointF(3, 0), head + QPointF(3, -13));
    }
    QPainterPath wave;
    const qreal base = r.bottom() - 14;
    wave.moveTo(r.left() + 4, base);
    for (qreal x = 0; x <= r.width() - 8; x += 1) {
        // Half a sine period over the whole length, so the wave swells from nothing in the middle
        // and fades to the base line at both ends. It strays at most 8 units, within the 14 left
        // below the base.
        const qreal envelope = std::sin(x / (r.width() - 8) * M_PI);
        wave.lineTo(r.left() + 4 + x, base + std::sin(x * 0.55) * 8 * envelope);
    }
    // The note heads' dark brush is still set and would fill the wave's path.
    painter.setBrush(Qt::NoBrush);
    painter.setPen(QPen(QColor(0xc0, 0x4f, 0x5e), 1.3));
    painter.drawPath(wave);
}

void drawDesign(QPainter &painter)
{
    // the table: deep blue, lighter where the lamp falls on it
    QLinearGradient table(0, 0, 0, DesignHeight);
    table.setColorAt(0, QColor(0x12, 0x1c, 0x38));
    table.setColorAt(0.55, QColor(0x1d, 0x3b, 0x60));
    table.setColorAt(1, QColor(0x0b, 0x15, 0x2a));
    painter.fillRect(QRectF(0, 0, DesignWidth, DesignHeight), table);
    QRadialGradient lamp(QPointF(151, 140), 150);
    lamp.setColorAt(0, QColor(0x7f, 0xb6, 0xd9, 120));
    lamp.setColorAt(1, QColor(0x7f, 0xb6, 0xd9, 0));
    painter.fillRect(QRectF(0, 0, DesignWidth, DesignHeight), lamp);

    // the faint rings of an archive's disc behind the cards
    painter.setBrush(Qt::NoBrush);
    for (int i = 0; i < 6; ++i) {
        // The outer rings fade: alpha falls from 50 to 20 while the radius grows from 70 to 135.
        painter.setPen(QPen(QColor(0xb8, 0xd8, 0xf0, 50 - i * 6), 1));
        painter.drawEllipse(QPointF(151, 140), 70.0 + i * 13, 70.0 + i * 13);
    }

    // the fan of the archive's kinds: a picture, a clip, a sound
    drawCard(painter, QPointF(112, 122), -15, drawLandscape);
    // Later cards lie on earlier ones, so the sound card, drawn last, overlaps both others.
    drawCard(painter, QPointF(190, 118), 12, drawFilmStrip);
    drawCard(painter, QPointF(151, 170), -2, drawSound);

    // the name and what it is
    QFont title(QStringLiteral("DejaVu Serif"));
    title.setStyleHint(QFont::Serif);
    // A pixel size counts design units here, so the painter's scale enlarges the lettering along
    // with the rest.
    title.setPixelSize(42);
    title.setBold(true);
    painter.setFont(title);
    painter.setPen(QColor(0x0, 0x0, 0x0, 110));
    // The shadow goes first, 2 units right and down, so that the light text lands on top of it.
    painter.drawText(QRectF(2, 244, DesignWidth, 54), Qt::AlignCenter, QStringLiteral("Vexmira"));
    painter.setPen(QColor(0xf7, 0xf1, 0xdf));
    painter.drawText(QRectF(0, 242, DesignWidth, 54), Qt::AlignCenter, QStringLiteral("Vexmira"));

    QLinearGradient rule(40, 0, DesignWidth - 40, 0);
    rule.setColorAt(0, QColor(0xe8, 0xb8, 0x6a, 0));
    rule.setColorAt(0.5, QColor(0xe8, 0xb8, 0x6a, 230));
    rule.setColorAt(1, QColor(0xe8, 0xb8, 0x6a, 0));
    painter.fillRect(QRectF(40, 298, DesignWidth - 80, 1.5), rule);

    QFont subtitle(QStringLiteral("DejaVu Sans"));
    subtitle.setStyleHint(QFont::SansSerif);
    subtitle.setPixelSize(12);
    subtitle.setLetterSpacing(QFont::AbsoluteSpacing, 1.5);
    painter.setFont(subtitle);
    painter.setPen(QColor(0xc9, 0xdc, 0xee));
    painter.drawText(QRectF(0, 304, DesignWidth, 20), Qt::AlignCenter, QStringLiteral("multimedia archive viewer"));

    // the ledge the buttons stand on
    QLinearGradient ledge(0, 346, 0, DesignHeight);
    ledge.setColorAt(0, QColor(0x08, 0x10, 0x22, 0));
    // Nearly full darkness is reached at 346 + 0.3 * 54, about 362, which is where About puts the
    // buttons' top edge: 5430 of 6000 twips, times 400.
    ledge.setColorAt(0.3, QColor(0x08, 0x10, 0x22, 170));
    ledge.setColorAt(1, QColor(0x08, 0x10, 0x22, 220));
    painter.fillRect(QRectF(0, 346, DesignWidth, DesignHeight - 346), ledge);
}

// The common face of both buttons: a pale rounded plate with a soft sheen.
void drawPlate(QPainter &painter)
{
    // The 1-pixel outline is centred on this edge, so the half-pixel inset keeps it whole inside
    // the 95 by 20 image.
    const QRectF plate(0.5, 0.5, AboutArtwork::ButtonSize.width() - 1, AboutArtwork::ButtonSize.height() - 1);
    QLinearGradient sheen(0, 0, 0, AboutArtwork::ButtonSize.height());
    sheen.setColorAt(0, QColor(0xf2, 0xf5, 0xfa));
    sheen.setColorAt(0.5, QColor(0xd9, 0xe2, 0xee));
    sheen.setColorAt(1, QColor(0xbf, 0xcc, 0xdd));
    painter.setBrush(sheen);
    painter.setPen(QPen(QColor(0x6d, 0x80, 0x9c), 1));
    painter.drawRoundedRect(plate, 4, 4);
}

QImage blankButton()
{
    QImage image(AboutArtwork::ButtonSize, QImage::Format_ARGB32_Premultiplied);
    // A new QImage holds undefined pixels; clearing them also keeps the corners outside the
    // rounded plate see-through.
    image.fill(Qt::transparent);
    return image;
}
} // namespace

QImage AboutArtwork::product(QSize size)
{
    // An empty size would give a null image that cannot be painted on, so each side is raised to
    // at least 1. The pixels need no clearing, as drawDesign first fills the whole area.
    QImage image(size.expandedTo(QSize(1, 1)), QImage::Format_RGB32);
    QPainter painter(&image);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setRenderHint(QPainter::TextAntialiasing);
    // The axes scale separately, so other proportions stretch the design: 604 by 400 gives factors
    // 2 and 1.
    painter.scale(image.width() / DesignWidth, image.height() / DesignHeight);
    drawDesign(painter);
    return image;
}

QImage AboutArtwork::systemInfoButton()
{
    QImage image = blankButton();
    QPainter painter(&image);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setRenderHint(QPainter::TextAntialiasing);
    drawPlate(painter);
    // a small blue "i" in a circle, then the words
    painter.setPen(Qt::NoPen);
    painter.setBrush(QColor(0x2f, 0x5f, 0xa8));
    painter.drawEllipse(QPointF(11.5, 10), 6, 6);
    QFont letter(QStringLiteral("DejaVu Serif"));
    letter.setStyleHint(QFont::Serif);
    letter.setPixelSize(10);
    letter.setBold(true);
    painter.setFont(letter);
    painter.setPen(Qt::white);
    // This box is centred on the circle's own centre, (11.5, 10); move both together.
    painter.drawText(QRectF(5.5, 4, 12, 12), Qt::AlignCenter, QStringLiteral("i"));
    QFont words(QStringLiteral("Arial"));
    words.setStyleHint(QFont::SansSerif);
    words.setPixelSize(11);
    painter.setFont(words);
    painter.setPen(QColor(0x1c, 0x24, 0x33));
    // The words are centred in what remains right of the circle, from 19 to 2 units before the
    // edge. About gives this button only an accessible name, so its visible caption is this one.
    painter.drawText(QRectF(19, 0, ButtonSize.width() - 21, ButtonSize.height()), Qt::AlignCenter, QStringLiteral("System Info"));
    return image;
}

QImage AboutArtwork::okButton()
{
    QImage image = blankButton();
    QPainter painter(&image);
    painter.setRenderHint(QPainter::Antialiasing);
    drawPlate(painter);
    // two small gold marks at the ends, leaving the middle to the caption
    painter.setPen(Qt::NoPen);
    painter.setBrush(QColor(0xc8, 0x93, 0x3e));
    painter.drawEllipse(QPointF(10, 10), 2.5, 2.5);
    painter.drawEllipse(QPointF(ButtonSize.width() - 10, 10), 2.5, 2.5);
    return image;
}
