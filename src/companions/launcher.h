#pragma once

#include <QObject>
#include <QString>

#include <array>
#include <functional>

class AppRun;
class QWidget;

// One entry of the Window menu: the suite's program it names, the text a running copy's window
// title holds, and what the suite's launcher is given to start it (the program's number in the
// suite after one blank). The separator's row has neither.
struct Companion
{
    const char *caption;
    const char *titlePattern;
    const char *launcherArgument;
};

// The Window menu's entries by their index; index 1 is this program itself, index 3 the
// separator, so the indices 4 to 7 carry the numbers 3 to 6.
inline constexpr std::array<Companion, 8> CompanionTable = {{
    {"Quorlen", "Quorlen", " 0"},
    {"Vexmira", "Vexmira", " 1"},
    {"Brindel", "Brindel", " 2"},
    {"-", nullptr, nullptr},
    {"Tavisk", "Tavisk", " 3"},
    {"Moraleth", "Moraleth", " 4"},
    {"Pellucar", "Pellucar", " 5"},
    {"Zintara", "Zintara", " 6"},
}};

// The Window and Help menus: companions brought to the front or started through the suite's
// launcher, the suite's help viewer with this program's help document, the About box. The
// launcher, the viewer and the document are looked for in the program's folder first and, when
// they are missing there, searched for on the disk.
class Launcher : public QObject
{
    Q_OBJECT
public:
    // Where the suite keeps its files, relative to the program's folder.
    static inline const QString LauncherName = QStringLiteral("/kasmeri.exe");
    static inline const QString HelpViewerName = QStringLiteral("/fennodar.exe");
    static inline const QString HelpDocumentName = QStringLiteral("/help/vexmira.hpt");

    // owner: the window the About box belongs to. appRun finds the running companions.
    Launcher(QWidget &owner, AppRun &appRun);

    // The Window menu's entry Index (0 to 7; the separator and any other index do nothing).
    // A failure is reported to the user.
    void Shell_Run_Click(int Index);
    // Help: the help viewer with the help document. A failure is reported to the user.
    void helpp1_Click();
    // About: the About box, modal over the owner.
    void helpp3_Click();

    // For tests: shows instead of the About box.
    static void setAboutBoxHookForTesting(std::function<void(QWidget *owner)> hook);

private:
    QWidget &m_owner;
    AppRun &m_appRun;
};
