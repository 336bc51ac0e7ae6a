#include "imageview.h"

#include <QEasingCurve>
#include <QHideEvent>
#include <QPainter>
#include <QPainterPath>
#include <QShowEvent>

#include <algorithm>
#include <cmath>
#include <vector>

namespace {

// Beyond this many pixels the scaled copy is not kept: the image is scaled while drawing,
// limited to what is visible.
constexpr qint64 MaxCachedPixels = qint64(8192) * 8192;

// Rectangles far outside any screen are clamped before rounding.
constexpr float CoordinateLimit = 1.0e7f;

int toPixel(float value)
{
    if (std::isnan(value)) {
        return 0;
    }
    return qRound(std::clamp(value, -CoordinateLimit, CoordinateLimit));
}

QRect pixelRect(const QRectF &rect)
{
    const int width = toPixel(float(rect.width()));
    const int height = toPixel(float(rect.height()));
    if (width <= 0 || height <= 0) {
        return {};
    }
    return {toPixel(float(rect.left())), toPixel(float(rect.top())), width, height};
}

int scaledLength(qreal fraction, int length)
{
    return qRound(fraction * length);
}

// A grid of square cells over a rectangle, with about `across` cells on its shorter side and
// never more than three times that on the longer one.
struct Grid
{
    int cell = 1;
    int columns = 1;
    int rows = 1;

    Grid(const QSize &size, int across)
    {
        const int shorter = std::min(size.width(), size.height());
        const int longer = std::max(size.width(), size.height());
        cell = std::max({1, shorter / across, (longer + 3 * across - 1) / (3 * across)});
        columns = (size.width() + cell - 1) / cell;
        rows = (size.height() + cell - 1) / cell;
    }

    int count() const { return columns * rows; }
    QRect cellRect(const QPoint &origin, int index) const { return {origin.x() + (index % columns) * cell, origin.y() + (index / columns) * cell, cell, cell}; }
};

// The cells in a fixed pseudo-random order: the same on every painting and every run.
std::vector<int> dissolveOrder(int count)
{
    std::vector<int> order(count);
    for (int i = 0; i < count; ++i) {
        order[i] = i;
    }
    quint32 state = 0x2545f491u;
    for (int i = count - 1; i > 0; --i) {
        state = state * 1664525u + 1013904223u;
        const int j = int((quint64(state >> 8) * quint64(i + 1)) >> 24);
        std::swap(order[i], order[j]);
    }
    return order;
}

// The cells from the outer ring inwards, clockwise from the top left.
std::vector<int> spiralOrder(int columns, int rows)
{
    std::vector<int> order;
    order.reserve(std::size_t(columns) * std::size_t(rows));
    int left = 0;
    int top = 0;
    int right = columns - 1;
    int bottom = rows - 1;
    while (left <= right && top <= bottom) {
        for (int x = left; x <= right; ++x) {
            order.push_back(top * columns + x);
        }
        for (int y = top + 1; y <= bottom; ++y) {
            order.push_back(y * columns + right);
        }
        if (top < bottom) {
            for (int x = right - 1; x >= left; --x) {
                order.push_back(bottom * columns + x);
            }
        }
        if (left < right) {
            for (int y = bottom - 1; y > top; --y) {
                order.push_back(y * columns + left);
            }
        }
        ++left;
        ++top;
        --right;
        --bottom;
    }
    return order;
}

} // namespace

ImageView::ImageView(QWidget *parent) : QWidget(parent)
{
    m_ticker.setTimerType(Qt::PreciseTimer);
    m_ticker.setInterval(16);
    connect(&m_ticker, &QTimer::timeout, this, &ImageView::tick);
    // like the other viewer controls, it starts hidden; the viewers show it
    setVisible(false);
}

ImageView::~ImageView() = default;

void ImageView::setImage(const QImage &image)
{
    setImage(image, image.size(), image.rect());
}

void ImageView::setImage(const QImage &image, const QSize &fullSize, const QRect &area)
{
    finishTransition();
    dropScaled();
    m_image = image;
    const bool part = !image.isNull() && fullSize.isValid() && !area.isEmpty() && QRect(QPoint(0, 0), fullSize).contains(area);
    m_fullSize = part ? fullSize : image.size();
    m_area = part ? area : image.rect();
    const QRectF own(0, 0, m_fullSize.width(), m_fullSize.height());
    m_displayRect = own;
    m_clipRect = own;
    update();
}

void ImageView::clear()
{
    setImage(QImage());
}

float ImageView::innerWidth() const
{
    return float(std::max(0, contentsRect().width()));
}

float ImageView::innerHeight() const
{
    return float(std::max(0, contentsRect().height()));
}

void ImageView::setDisplayRect(float left, float top, float width, float height)
{
    m_displayRect = QRectF(left, top, width, height);
    update();
}

void ImageView::setDisplayClipRect(float left, float top, float width, float height)
{
    m_clipRect = QRectF(left, top, width, height);
    update();
}

void ImageView::setDisplayEffect(float number)
{
    const int effect = std::isnan(number) ? 0 : qRound(std::clamp(number, -1.0f, float(EffectCount + 1)));
    m_effect = (effect >= 1 && effect <= EffectCount) ? effect : 0;
}

QString ImageView::effectName(int effect)
{
    switch (effect) {
    case NoEffect:
        return QStringLiteral("None");
    case WipeFromLeft:
        return QStringLiteral("Wipe from left");
    case WipeFromRight:
        return QStringLiteral("Wipe from right");
    case WipeFromTop:
        return QStringLiteral("Wipe from top");
    case WipeFromBottom:
        return QStringLiteral("Wipe from bottom");
    case BoxIn:
        return QStringLiteral("Box in");
    case BoxOut:
        return QStringLiteral("Box out");
    case HorizontalBlinds:
        return QStringLiteral("Horizontal blinds");
    case VerticalBlinds:
        return QStringLiteral("Vertical blinds");
    case Checkerboard:
        return QStringLiteral("Checkerboard");
    case RandomDissolve:
        return QStringLiteral("Random dissolve");
    case FadeFromBlack:
        return QStringLiteral("Fade from black");
    case FadeFromWhite:
        return QStringLiteral("Fade from white");
    case DiagonalFromTopLeft:
        return QStringLiteral("Diagonal wipe from top left");
    case DiagonalFromBottomRight:
        return QStringLiteral("Diagonal wipe from bottom right");
    case IrisOpen:
        return QStringLiteral("Iris");
    case Spiral:
        return QStringLiteral("Spiral");
    case SplitHorizontal:
        return QStringLiteral("Split horizontally");
    case Push:
        return QStringLiteral("Push");
    case Slide:
        return QStringLiteral("Slide");
    case SplitVertical:
        return QStringLiteral("Split vertically");
    default:
        return {};
    }
}

QImage ImageView::renderFrame(int effect, qreal progress, QSize size) const
{
    QImage frame(size.expandedTo(QSize(0, 0)), QImage::Format_ARGB32_Premultiplied);
    if (frame.isNull()) {
        return frame;
    }
    QPainter painter(&frame);
    paintFrame(painter, frame.rect(), effect, progress);
    return frame;
}

void ImageView::setVisible(bool visible)
{
    if (visible && isHidden()) {
        m_latchedEffect = m_effect;
        m_hasLatch = true;
    }
    QWidget::setVisible(visible);
    if (!visible) {
        m_hasLatch = false;
        finishTransition();
    }
}

void ImageView::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    if (event->spontaneous()) {
        return;
    }
    // shown by setVisible(true) now or earlier under a hidden parent, or with the parent
    const int effect = m_hasLatch ? m_latchedEffect : m_effect;
    m_hasLatch = false;
    if (effect != 0 && hasImage()) {
        startTransition(effect);
    }
}

void ImageView::hideEvent(QHideEvent *event)
{
    QWidget::hideEvent(event);
    if (!event->spontaneous()) {
        finishTransition();
    }
}

void ImageView::startTransition(int effect)
{
    m_runningEffect = effect;
    m_animating = true;
    m_clock.start();
    m_ticker.start();
    update();
}

void ImageView::finishTransition()
{
    if (!m_animating) {
        return;
    }
    m_animating = false;
    m_runningEffect = 0;
    m_ticker.stop();
    update();
    Q_EMIT transitionFinished();
}

void ImageView::tick()
{
    if (m_clock.elapsed() >= TransitionMilliseconds) {
        finishTransition();
    } else {
        update();
    }
}

qreal ImageView::currentProgress() const
{
    const qreal linear = std::min(1.0, qreal(m_clock.elapsed()) / TransitionMilliseconds);
    static const QEasingCurve curve(QEasingCurve::InOutQuad);
    return curve.valueForProgress(linear);
}

void ImageView::paintEvent(QPaintEvent *event)
{
    Q_UNUSED(event);
    QPainter painter(this);
    if (m_animating) {
        paintFrame(painter, contentsRect(), m_runningEffect, currentProgress());
    } else {
        paintFrame(painter, contentsRect(), NoEffect, 1.0);
    }
}

void ImageView::dropScaled() const
{
    m_scaled = QPixmap();
}

const QPixmap *ImageView::scaledFor(const QSize &size) const
{
    if (size == m_image.size() || qint64(size.width()) * size.height() > MaxCachedPixels) {
        return nullptr;
    }
    if (m_scaled.size() != size) {
        // the old copy goes first, so that there is never more than one
        dropScaled();
        m_scaled = QPixmap::fromImage(m_image.scaled(size, Qt::IgnoreAspectRatio, Qt::SmoothTransformation));
    }
    return &m_scaled;
}

void ImageView::drawImageAt(QPainter &painter, const QRect &whole) const
{
    // where the part held lies in the picture drawn into whole
    QRect target = whole;
    if (m_area.size() != m_fullSize) {
        const auto at = [](qint64 offset, qint64 full, int size) { return int(offset * size / std::max<qint64>(full, 1)); };
        const int left = at(m_area.left(), m_fullSize.width(), whole.width());
        const int top = at(m_area.top(), m_fullSize.height(), whole.height());
        const int right = at(qint64(m_area.left()) + m_area.width(), m_fullSize.width(), whole.width());
        const int bottom = at(qint64(m_area.top()) + m_area.height(), m_fullSize.height(), whole.height());
        target = QRect(whole.left() + left, whole.top() + top, std::max(1, right - left), std::max(1, bottom - top));
    }
    if (target.size() == m_image.size()) {
        painter.drawImage(target.topLeft(), m_image);
    } else if (const QPixmap *scaled = scaledFor(target.size())) {
        painter.drawPixmap(target.topLeft(), *scaled);
    } else {
        painter.save();
        painter.setRenderHint(QPainter::SmoothPixmapTransform);
        painter.drawImage(target, m_image);
        painter.restore();
    }
}

void ImageView::paintFrame(QPainter &painter, const QRect &area, int effect, qreal progress) const
{
    painter.fillRect(area, palette().brush(backgroundRole()));
    if (m_image.isNull()) {
        return;
    }
    const QRect target = pixelRect(m_displayRect).translated(area.topLeft());
    const QRect visible = target & pixelRect(m_clipRect).translated(area.topLeft()) & area;
    if (visible.isEmpty()) {
        return;
    }
    progress = std::isnan(progress) ? 1.0 : std::clamp(progress, 0.0, 1.0);
    if (effect < 1 || effect > EffectCount) {
        effect = NoEffect;
        progress = 1.0;
    }

    // the effects work over the visible part of the image
    const int x = visible.left();
    const int y = visible.top();
    const int w = visible.width();
    const int h = visible.height();

    painter.save();
    painter.setClipRect(visible);

    // draws the image limited to each of the rectangles (within the visible part)
    const auto revealRects = [&](const auto &rects) {
        for (const QRect &rect : rects) {
            const QRect part = rect & visible;
            if (!part.isEmpty()) {
                painter.setClipRect(part);
                drawImageAt(painter, target);
            }
        }
    };
    const auto revealRect = [&](const QRect &rect) { revealRects(std::initializer_list<QRect>{rect}); };
    const auto revealCells = [&](const Grid &grid, const std::vector<int> &order) {
        const int shown = std::min(int(order.size()), scaledLength(progress, grid.count()));
        std::vector<QRect> cells;
        cells.reserve(std::size_t(shown));
        for (int i = 0; i < shown; ++i) {
            cells.push_back(grid.cellRect(visible.topLeft(), order[std::size_t(i)]));
        }
        revealRects(cells);
    };
    // through black or white: the colour comes up over the background, then the image out of it
    const auto revealThrough = [&](const QColor &colour) {
        if (progress < 0.5) {
            painter.setOpacity(2.0 * progress);
            painter.fillRect(visible, colour);
            return;
        }
        const qreal amount = 2.0 * progress - 1.0;
        painter.setOpacity(amount);
        drawImageAt(painter, target);
        if (amount < 1.0) {
            painter.setOpacity(1.0 - amount);
            painter.fillRect(visible, colour);
        }
    };

    switch (effect) {
    case NoEffect:
        drawImageAt(painter, target);
        break;
    case WipeFromLeft:
        revealRect(QRect(x, y, scaledLength(progress, w), h));
        break;
    case WipeFromRight: {
        const int width = scaledLength(progress, w);
        revealRect(QRect(x + w - width, y, width, h));
        break;
    }
    case WipeFromTop:
        revealRect(QRect(x, y, w, scaledLength(progress, h)));
        break;
    case WipeFromBottom: {
        const int height = scaledLength(progress, h);
        revealRect(QRect(x, y + h - height, w, height));
        break;
    }
    case BoxIn: {
        // a frame closing in on a shrinking hole
        const int holeWidth = w - scaledLength(progress, w);
        const int holeHeight = h - scaledLength(progress, h);
        const QRect hole(x + (w - holeWidth) / 2, y + (h - holeHeight) / 2, holeWidth, holeHeight);
        if (hole.isEmpty()) {
            revealRect(visible);
        } else {
            revealRects(std::initializer_list<QRect>{QRect(x, y, w, hole.top() - y),
                                                     QRect(x, hole.bottom() + 1, w, visible.bottom() - hole.bottom()),
                                                     QRect(x, hole.top(), hole.left() - x, holeHeight),
                                                     QRect(hole.right() + 1, hole.top(), visible.right() - hole.right(), holeHeight)});
        }
        break;
    }
    case BoxOut: {
        const int width = scaledLength(progress, w);
        const int height = scaledLength(progress, h);
        revealRect(QRect(x + (w - width) / 2, y + (h - height) / 2, width, height));
        break;
    }
    case HorizontalBlinds: {
        const int band = std::max(1, (h + 9) / 10);
        const int shown = scaledLength(progress, band);
        std::vector<QRect> bands;
        for (int top = y; top < y + h; top += band) {
            bands.emplace_back(x, top, w, shown);
        }
        revealRects(bands);
        break;
    }
    case VerticalBlinds: {
        const int band = std::max(1, (w + 9) / 10);
        const int shown = scaledLength(progress, band);
        std::vector<QRect> bands;
        for (int left = x; left < x + w; left += band) {
            bands.emplace_back(left, y, shown, h);
        }
        revealRects(bands);
        break;
    }
    case Checkerboard: {
        // the light squares wipe open in the first half, the dark ones in the second
        const Grid grid(visible.size(), 8);
        std::vector<QRect> cells;
        for (int i = 0; i < grid.count(); ++i) {
            const int parity = (i % grid.columns + i / grid.columns) % 2;
            const qreal amount = std::clamp(2.0 * progress - parity, 0.0, 1.0);
            const QRect cell = grid.cellRect(visible.topLeft(), i);
            cells.emplace_back(cell.left(), cell.top(), scaledLength(amount, grid.cell), grid.cell);
        }
        revealRects(cells);
        break;
    }
    case RandomDissolve: {
        const Grid grid(visible.size(), 16);
        revealCells(grid, dissolveOrder(grid.count()));
        break;
    }
    case FadeFromBlack:
        revealThrough(Qt::black);
        break;
    case FadeFromWhite:
        revealThrough(Qt::white);
        break;
    case DiagonalFromTopLeft:
    case DiagonalFromBottomRight: {
        // the edge is the line x + y = reach from the starting corner, a little past the far corner at the end
        const qreal reach = progress * (w + h + 2);
        QPainterPath path;
        if (effect == DiagonalFromTopLeft) {
            path.moveTo(x, y);
            path.lineTo(x + reach, y);
            path.lineTo(x, y + reach);
        } else {
            const qreal right = x + w;
            const qreal bottom = y + h;
            path.moveTo(right, bottom);
            path.lineTo(right - reach, bottom);
            path.lineTo(right, bottom - reach);
        }
        path.closeSubpath();
        painter.setClipPath(path, Qt::IntersectClip);
        drawImageAt(painter, target);
        break;
    }
    case IrisOpen: {
        const qreal radius = progress * (std::hypot(w / 2.0 + 1.0, h / 2.0 + 1.0) + 1.0);
        QPainterPath path;
        path.addEllipse(QPointF(x + w / 2.0, y + h / 2.0), radius, radius);
        painter.setClipPath(path, Qt::IntersectClip);
        drawImageAt(painter, target);
        break;
    }
    case Spiral: {
        const Grid grid(visible.size(), 12);
        revealCells(grid, spiralOrder(grid.columns, grid.rows));
        break;
    }
    case SplitHorizontal: {
        const int width = scaledLength(progress, w);
        revealRect(QRect(x + (w - width) / 2, y, width, h));
        break;
    }
    case SplitVertical: {
        const int height = scaledLength(progress, h);
        revealRect(QRect(x, y + (h - height) / 2, w, height));
        break;
    }
    case Push:
    case Slide: {
        // what is visible moves in as a whole, the parts of the image clipped away stay so: in
        // from the right pushing the background out to the left, or in from the left over it
        const int travel = w - scaledLength(progress, w);
        const int offset = effect == Push ? travel : -travel;
        const QRect moved = visible.translated(offset, 0) & visible;
        if (!moved.isEmpty()) {
            painter.setClipRect(moved);
            drawImageAt(painter, target.translated(offset, 0));
        }
        break;
    }
    default:
        break;
    }
    painter.restore();
}
