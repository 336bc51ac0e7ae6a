#include "mainwindow.h"

#include "catalogue/listing.h"
#include "catalogue/listinteractions.h"
#include "catalogue/navigation.h"
#include "catalogue/stepping.h"
#include "companions/apprun.h"
#include "companions/launcher.h"
#include "iconstrip/cexecicons.h"
#include "preview/preview.h"

#include <QPushButton>

MainWindow::MainWindow(QWidget *parent) : WorkRun(parent)
{
    m_preview = std::make_unique<Preview>(*this);
    m_listing = std::make_unique<Listing>(*this, *m_preview);
    m_navigation = std::make_unique<Navigation>(*this, *m_listing);
    m_interactions = std::make_unique<ListInteractions>(*this, *m_listing);
    m_stepping = std::make_unique<Stepping>(*this, *m_listing);
    m_appRun = std::make_unique<AppRun>();
    m_launcher = std::make_unique<Launcher>(*this, *m_appRun);
    connectHandlers();
}

// The subsystems go first; the controls outlive them by a little (the focus leaving while the
// window closes), and what the controls raise then goes nowhere: each event is connected with
// its handler's subsystem as the context.
MainWindow::~MainWindow() = default;

MainWindow *MainWindow::instance()
{
    return qobject_cast<MainWindow *>(WorkRun::instance());
}

void MainWindow::connectHandlers()
{
    // each event's context is the subsystem that handles it: destroying the subsystem
    // disconnects it
    connect(Dir1, &DirListBox::changed, m_listing.get(), &Listing::Dir1_Change);
    connect(Drive1, &DriveBox::driveChanged, m_navigation.get(), &Navigation::Drive1_Change);
    connect(Filter, &FilterBox::clicked, m_navigation.get(), &Navigation::Filter_Click);
    Filter->onKeyPress.connect(m_navigation.get(), &Navigation::Filter_KeyPress);
    connect(Filter, &FilterBox::gotFocus, m_navigation.get(), &Navigation::Filter_GotFocus);
    connect(Filter, &FilterBox::lostFocus, m_navigation.get(), &Navigation::Filter_LostFocus);
    connect(SS1, &QPushButton::clicked, m_stepping.get(), &Stepping::SS1_Click);
    connect(SS2, &QPushButton::clicked, m_stepping.get(), &Stepping::SS2_Click);
    connect(ListView1, &ListViewControl::mouseDown, m_interactions.get(), &ListInteractions::ListView1_MouseDown);
    connect(ListView1, &ListViewControl::listClick, m_interactions.get(), &ListInteractions::ListView1_Click);
    connect(ListView1, &ListViewControl::listDblClick, m_interactions.get(), &ListInteractions::ListView1_DblClick);
    ListView1->onKeyDown.connect(m_interactions.get(), &ListInteractions::ListView1_KeyDown);
    ListView1->onBeforeLabelEdit.connect(m_interactions.get(), &ListInteractions::ListView1_BeforeLabelEdit);
    ListView1->onAfterLabelEdit.connect(m_interactions.get(), &ListInteractions::ListView1_AfterLabelEdit);
    connect(ListView1, &ListViewControl::columnClick, m_interactions.get(), &ListInteractions::ListView1_ColumnClick);
    connect(filestop, &QAction::triggered, m_preview.get(), &Preview::filestop_Click);
    connect(SS3, &QPushButton::clicked, m_preview.get(), &Preview::SS3_Click);
    for (size_t index = 0; index < Shell_Run.size(); ++index) {
        // the separator's entry is connected too: its handler leaves it alone
        connect(Shell_Run[index], &QAction::triggered, m_launcher.get(), [this, index] { m_launcher->Shell_Run_Click(int(index)); });
    }
    connect(helpp1, &QAction::triggered, m_launcher.get(), &Launcher::helpp1_Click);
    connect(helpp3, &QAction::triggered, m_launcher.get(), &Launcher::helpp3_Click);
}

void MainWindow::Form_Load()
{
    if (!IconStrip) {
        IconStrip = std::make_unique<CExecIcons>();
    }
    IconStrip->setContainer(IconPicBox);
    m_listing->setIconStrip(IconStrip.get());
    WorkRun::Form_Load();
}
