#pragma once

#include <QMetaObject>
#include <QObject>
#include <QPointer>
#include <QScrollBar>
#include <QString>

#include <optional>

#include "controls/picturebox.h"

// Counts the icons of a program file (an executable, a library or an icon file) and draws them
// side by side onto a picture box, one 32 by 32 icon every 32 pixels, paged by an optional
// horizontal scroll bar.
class CExecIcons
{
public:
    CExecIcons();
    ~CExecIcons();
    CExecIcons(const CExecIcons &) = delete;
    CExecIcons &operator=(const CExecIcons &) = delete;

    QObject *Container() const;
    // Takes a picture box; anything else is refused with a message and the previous one stays.
    void setContainer(QObject *container);
    QObject *HScroll() const;
    // Takes a horizontal scroll bar and sets its Min, Max and Value to 0; anything else is
    // refused with a message.
    void setHScroll(QObject *HS);

    // The number of icons of the file (0 when it has none or cannot be read).
    qint16 CountIcons(const QString &IconExec) const;
    // Draws the file's icons from the first (Inum 0) or icon Inum (1 and more).
    void ShowIcons(const QString &Iexec, qint16 Inum);
    // The scroll bar moved: the icons from its position on.
    void HScroll_Change();

    // Whole 32-pixel cells across the container.
    qint16 Slots() const;

private:
    void DrawIcons(qint16 first, std::optional<qint16> last);

    QPointer<PictureBox> m_container;
    QPointer<QScrollBar> m_scroll;
    QMetaObject::Connection m_scrollChange;
    bool m_scrollAttached = false;
    QString m_fileName;
    qint16 m_iconCount = 0;
};
