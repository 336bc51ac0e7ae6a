#pragma once

#include <QObject>

class Listing;
class WorkRun;

// The drive box and the filter box: they choose what the listing shows.
// A QObject so that the controls' events connected to it end with it.
class Navigation : public QObject
{
public:
    // listing lists the drive or the pattern chosen.
    Navigation(WorkRun &form, Listing &listing);

    // Another drive was picked: its current folder is listed, or the reason it cannot be read
    // is shown and the list stays as it was.
    void Drive1_Change();
    // A pattern was picked (mouse or arrow keys), or Enter pressed in the box: the folder is
    // listed again with it.
    void Filter_Click();
    void Filter_KeyPress(int &KeyAscii);
    // Focus in selects the whole text; focus out takes the typed pattern for the next fill.
    void Filter_GotFocus();
    void Filter_LostFocus();

private:
    WorkRun &m_form;
    Listing &m_listing;
};
