#pragma once

#include "form/workrun.h"

#include <memory>

class AppRun;
class CExecIcons;
class Launcher;
class ListInteractions;
class Listing;
class Navigation;
class Preview;
class Stepping;

// The program's main window: the form with the subsystems that work on it, each control's
// events connected to the procedure that handles them.
class MainWindow : public WorkRun
{
    Q_OBJECT
public:
    explicit MainWindow(QWidget *parent = nullptr);
    ~MainWindow() override;

    // The one main window of the program, or null before it is made.
    static MainWindow *instance();

    // Readies the icon strip in the tool strip, then loads the form.
    void Form_Load() override;

    // The subsystems of the window.
    Listing &listing() const { return *m_listing; }
    Navigation &navigation() const { return *m_navigation; }
    ListInteractions &listInteractions() const { return *m_interactions; }
    Stepping &stepping() const { return *m_stepping; }
    Preview &preview() const { return *m_preview; }
    Launcher &launcher() const { return *m_launcher; }

    // The icons of the program selected in the list; made when the window loads.
    std::unique_ptr<CExecIcons> IconStrip;

private:
    void connectHandlers();

    // the preview first: the listing hands it files, and goes before it
    std::unique_ptr<Preview> m_preview;
    std::unique_ptr<Listing> m_listing;
    std::unique_ptr<Navigation> m_navigation;
    std::unique_ptr<ListInteractions> m_interactions;
    std::unique_ptr<Stepping> m_stepping;
    std::unique_ptr<AppRun> m_appRun;
    std::unique_ptr<Launcher> m_launcher;
};
