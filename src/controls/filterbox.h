#pragma once

#include <QComboBox>

#include "answer.h"

// The filter box: a combo box with an editable text. Its events are the user's: a pick of an
// item with the mouse or the arrow keys, a character key (Enter is 13), getting and losing the
// focus. The picks that the combo box makes by itself when its text names an item (on Enter, on
// losing the focus) are not picks of the user and raise nothing. The drop-down is as wide as its
// longest item, so that no pattern is cut.
class FilterBox : public QComboBox
{
    Q_OBJECT
public:
    explicit FilterBox(QWidget *parent = nullptr);

    // A character key (Enter is 13). The handler answers through keyAscii, by reference; the
    // box reads nothing back yet, the key goes on to the box as it came.
    Answer<int &> onKeyPress;

    void showPopup() override;

Q_SIGNALS:
    // The user picked an item.
    void clicked();
    void gotFocus();
    void lostFocus();

protected:
    void keyPressEvent(QKeyEvent *event) override;
    void focusInEvent(QFocusEvent *event) override;
    void focusOutEvent(QFocusEvent *event) override;

private:
    int m_ownPicks = 0;
};
