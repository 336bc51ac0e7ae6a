#pragma once

#include <QObject>
#include <QString>

class Listing;
class WorkRun;

// Back and Next: the previous or next file of the folder, in the file list's order, selected in
// the list and previewed without opening documents in other programs.
// A QObject so that the buttons' events connected to it end with it.
class Stepping : public QObject
{
public:
    // listing opens the file stepped to.
    Stepping(WorkRun &form, Listing &listing);

    void SS1_Click();
    void SS2_Click();

    // True (-1) while Back or Next previews the file it stepped to; the preview then starts no
    // program and links nothing.
    qint16 SteppingView() const { return m_steppingView; }

private:
    // step: -1 back, +1 next
    void step(int direction);
    // The file before (-1) or after (+1) the selected entry's name in the file list, or a null
    // text when there is none (no wrap-around; a folder or ".." only has a next file, the first).
    QString neighbour(const QString &selected, int direction) const;

    WorkRun &m_form;
    Listing &m_listing;
    qint16 m_steppingView = 0;
};
