#include "mainwindow.h"

#include "catalogue/listing.h"
#include "catalogue/listinteractions.h"
#include "catalogue/navigation.h"
#include "catalogue/stepping.h"
#include "iconstrip/cexecicons.h"
#include "preview/preview.h"

#include <QApplication>
#include <QPushButton>

MainWindow::MainWindow(QWidget *parent) : WorkRun(parent)
{
    m_preview = std::make_unique<Preview>(*this);
    m_listing = std::make_unique<Listing>(*this, *m_preview);
    m_navigation = std::make_unique<Navigation>(*this, *m_listing);
    m_interactions = std::make_unique<ListInteractions>(*this, *m_listing);
    m_stepping = std::make_unique<Stepping>(*this, *m_listing);
    connectHandlers();
}

MainWindow::~MainWindow()
{
    // the window sees no more keys once its subsystems start to go
    qApp->removeEventFilter(this);
    // the controls outlive the subsystems by a little: their last events (the focus leaving
    // while the window closes) go nowhere
    Filter->onClick = nullptr;
    Filter->onKeyPress = nullptr;
    Filter->onGotFocus = nullptr;
    Filter->onLostFocus = nullptr;
    ListView1->onMouseDown = nullptr;
    ListView1->onClick = nullptr;
    ListView1->onDblClick = nullptr;
    ListView1->onKeyDown = nullptr;
    ListView1->onBeforeLabelEdit = nullptr;
    ListView1->onAfterLabelEdit = nullptr;
    ListView1->onColumnClick = nullptr;
    Drive1->setChangeHandler(nullptr);
    Dir1->setChangeHandler(nullptr);
}

MainWindow *MainWindow::instance()
{
    return qobject_cast<MainWindow *>(WorkRun::instance());
}

void MainWindow::connectHandlers()
{
    Dir1->setChangeHandler([this] { m_listing->Dir1_Change(); });
    Drive1->setChangeHandler([this] { m_navigation->Drive1_Change(); });
    Filter->onClick = [this] { m_navigation->Filter_Click(); };
    Filter->onKeyPress = [this](int &keyAscii) { m_navigation->Filter_KeyPress(keyAscii); };
    Filter->onGotFocus = [this] { m_navigation->Filter_GotFocus(); };
    Filter->onLostFocus = [this] { m_navigation->Filter_LostFocus(); };
    connect(SS1, &QPushButton::clicked, this, [this] { m_stepping->SS1_Click(); });
    connect(SS2, &QPushButton::clicked, this, [this] { m_stepping->SS2_Click(); });
    ListView1->onMouseDown = [this](int button, int shift, float x, float y) { m_interactions->ListView1_MouseDown(button, shift, x, y); };
    ListView1->onClick = [this] { m_interactions->ListView1_Click(); };
    ListView1->onDblClick = [this] { m_interactions->ListView1_DblClick(); };
    ListView1->onKeyDown = [this](int &keyCode, int &shift) { m_interactions->ListView1_KeyDown(keyCode, shift); };
    ListView1->onBeforeLabelEdit = [this](int &cancel) { m_interactions->ListView1_BeforeLabelEdit(cancel); };
    ListView1->onAfterLabelEdit = [this](int &cancel, QString &newString) { m_interactions->ListView1_AfterLabelEdit(cancel, newString); };
    ListView1->onColumnClick = [this](int position) { m_interactions->ListView1_ColumnClick(position); };
    connect(filestop, &QAction::triggered, this, [this] { m_preview->filestop_Click(); });
    connect(SS3, &QPushButton::clicked, this, [this] { m_preview->SS3_Click(); });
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
