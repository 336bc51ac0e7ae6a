#pragma once

#include <QHash>
#include <QPointer>
#include <QWidget>

#include <functional>

class QRubberBand;

// The splitter bar. It drags itself: pressing the mouse on it starts a drag, the bar's outline
// follows the pointer, and releasing the button over a control raises that control's drop
// event with the position in twips from the control's own left and top edges.
class SplitBar : public QWidget
{
    Q_OBJECT
public:
    using DropHandler = std::function<void(QWidget *source, float x, float y)>;

    explicit SplitBar(QWidget *parent = nullptr);

    // A control that takes part in dropping; a null handler makes it a control that ignores
    // drops (a drop on it, or on anything inside it, does nothing).
    void setDropTarget(QWidget *control, DropHandler handler);

    // Delivers a drop at a position in global pixels, as a release of the mouse there does.
    void dropAt(const QPoint &globalPosition);

protected:
    void mousePressEvent(QMouseEvent *event) override;
    void mouseMoveEvent(QMouseEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;
    void paintEvent(QPaintEvent *event) override;

private:
    QHash<QWidget *, DropHandler> m_targets;
    QRubberBand *m_outline = nullptr;
    QPoint m_grabOffset;
    bool m_dragging = false;
};
