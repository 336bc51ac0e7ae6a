#pragma once

#include <QElapsedTimer>
#include <QImage>
#include <QPixmap>
#include <QRectF>
#include <QTimer>
#include <QWidget>

class QPainter;

// The image view of the viewer pane (Lead1) and of the tool strip (PicBox).
//
// The whole picture is drawn scaled into the display rectangle and limited to the display clip
// rectangle (of a picture too large to hold, the part that is shown may be all there is); both are in pixels of the control, from the top left of its inner
// area. Loading an image resets both rectangles to the image's own size at 0,0 ("original size"); setting both to the inner area fits the image to it.
//
// The display effect is a transition played when the control becomes visible: the number in
// effect at that moment is latched, so that setting it back to 0 right after showing the control
// does not cancel the transition. Effect 0 paints at once.
//
// Memory: the source image, at most one scaled copy of it (none at its own size, none for
// rectangles too large to cache), and no frame buffer while painting on screen.
class ImageView : public QWidget
{
    Q_OBJECT
public:
    enum Effect
    {
        NoEffect = 0,
        WipeFromLeft,
        WipeFromRight,
        WipeFromTop,
        WipeFromBottom,
        BoxIn,
        BoxOut,
        HorizontalBlinds,
        VerticalBlinds,
        Checkerboard,
        RandomDissolve,
        FadeFromBlack,
        FadeFromWhite,
        DiagonalFromTopLeft,
        DiagonalFromBottomRight,
        IrisOpen,
        Spiral,
        SplitHorizontal,
        Push,
        Slide,
        SplitVertical,
    };
    static constexpr int EffectCount = 20;
    static constexpr int TransitionMilliseconds = 400;

    explicit ImageView(QWidget *parent = nullptr);
    ~ImageView() override;

    // The image replaces the previous one; both rectangles reset to its size at 0,0.
    void setImage(const QImage &image);
    // The same for a part of a larger picture: image shows the part `area` of a picture of
    // fullSize (scaled to the image's size). The rectangles reset to fullSize, and the part is
    // drawn where it belongs in the whole; the rest of the picture is background.
    void setImage(const QImage &image, const QSize &fullSize, const QRect &area);
    QImage image() const { return m_image; }
    // The size of the whole picture, and the part of it that image() holds.
    QSize pictureSize() const { return m_fullSize; }
    QRect pictureArea() const { return m_area; }
    bool hasImage() const { return !m_image.isNull(); }
    void clear();

    // The area inside the control.
    float innerWidth() const;
    float innerHeight() const;

    void setDisplayRect(float left, float top, float width, float height);
    QRectF displayRect() const { return m_displayRect; }
    void setDisplayClipRect(float left, float top, float width, float height);
    QRectF displayClipRect() const { return m_clipRect; }

    // The number is rounded; anything outside 1..EffectCount is no effect.
    void setDisplayEffect(float number);
    int displayEffect() const { return m_effect; }
    static QString effectName(int effect);

    bool isAnimating() const { return m_animating; }
    // The effect of the transition being played, 0 when none is.
    int transitionEffect() const { return m_animating ? m_runningEffect : 0; }

    // The inner area as it looks at the given progress (0..1) of an effect, at the given size.
    // Progress 1, and effect 0 at any progress, is the plain painting.
    QImage renderFrame(int effect, qreal progress, QSize size) const;

    void setVisible(bool visible) override;

Q_SIGNALS:
    // A transition ended, played out or cut short.
    void transitionFinished();

protected:
    void paintEvent(QPaintEvent *event) override;
    void showEvent(QShowEvent *event) override;
    void hideEvent(QHideEvent *event) override;

private:
    void startTransition(int effect);
    void finishTransition();
    void tick();
    qreal currentProgress() const;

    void paintFrame(QPainter &painter, const QRect &area, int effect, qreal progress) const;
    void drawImageAt(QPainter &painter, const QRect &whole) const;
    const QPixmap *scaledFor(const QSize &size) const;
    void dropScaled() const;

    QImage m_image;
    QSize m_fullSize;
    QRect m_area;
    QRectF m_displayRect;
    QRectF m_clipRect;
    int m_effect = 0;

    // the effect number latched by setVisible(true), for the show event that follows
    int m_latchedEffect = 0;
    bool m_hasLatch = false;

    int m_runningEffect = 0;
    bool m_animating = false;
    QElapsedTimer m_clock;
    QTimer m_ticker;

    mutable QPixmap m_scaled;
};
