#pragma once

#include <QHash>
#include <QWidget>

class QRubberBand;

// The splitter bar. It drags itself: pressing the mouse on it starts a drag, the bar's outline
// follows the pointer, and releasing the button over a control raises that control's drop
// event with the position in twips from the control's own left and top edges.
class SplitBar : public QWidget
{
    Q_OBJECT
public:
    explicit SplitBar(QWidget *parent = nullptr);

    // A control that takes part in dropping: a drop on it, or on anything inside it, raises
    // dropped for it. One that takes no drops ignores them: a drop there does nothing.
    void setDropTarget(QWidget *control, bool takesDrops = true);

    // Delivers a drop at a position in global pixels, as a release of the mouse there does.
    void dropAt(const QPoint &globalPosition);

Q_SIGNALS:
    // The bar (source) was dropped on target, at x and y in twips from target's left and top.
    void dropped(QWidget *target, QWidget *source, float x, float y);

protected:
    void mousePressEvent(QMouseEvent *event) override;
    void mouseMoveEvent(QMouseEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;
    void paintEvent(QPaintEvent *event) override;

private:
    // the controls that take part in dropping, and whether each takes drops
    QHash<QWidget *, bool> m_targets;
    QRubberBand *m_outline = nullptr;
    QPoint m_grabOffset;
    bool m_dragging = false;
};
