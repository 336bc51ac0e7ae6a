#pragma once

#include <QObject>
#include <QString>

class Listing;
class WorkRun;

// The list under the mouse and the keyboard: status texts, opening, linking, renaming.
// A QObject so that the controls' events connected to it end with it.
class ListInteractions : public QObject
{
public:
    // listing opens the entries chosen.
    ListInteractions(WorkRun &form, Listing &listing);

    void ListView1_MouseDown(int Button, int Shift, float X, float Y);
    void ListView1_Click();
    void ListView1_DblClick();
    void ListView1_KeyDown(int &KeyCode, int &Shift);
    void ListView1_BeforeLabelEdit(int &Cancel);
    void ListView1_AfterLabelEdit(int &Cancel, QString &NewString);
    // position: the header's one-based position
    void ListView1_ColumnClick(int position);

    // Opens the entry as a double click on it does: it becomes the target and is viewed.
    void openEntry(int entry);

    // The length of a file as the status bar shows it: "2048Byte".
    static QString sizeText(const QString &path);

    static constexpr const char *clickHint = "Double click (preview) ";
    static constexpr const char *keyHint = "Double click(preview)  Right button click(Link)";

private:
    // The entry at the last mouse-down, or -1.
    int entryAtMouse() const;
    void showFolderSummary();
    // Panel 2: the size of the entry, or "Directory" for a folder.
    void showEntryKind(const QString &folder, const QString &entry);

    WorkRun &m_form;
    Listing &m_listing;
};
