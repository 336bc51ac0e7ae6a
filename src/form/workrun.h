#pragma once

#include <QMainWindow>
#include <QPointer>

#include <array>

#include "controls/animationcontrol.h"
#include "controls/audiocontrol.h"
#include "controls/commondialog.h"
#include "controls/datacontrol.h"
#include "controls/datagrid.h"
#include "controls/drivebox.h"
#include "controls/filterbox.h"
#include "controls/folderlists.h"
#include "controls/imagelist.h"
#include "controls/listviewcontrol.h"
#include "controls/objectcontainer.h"
#include "controls/richtextbox.h"
#include "controls/splitbar.h"
#include "controls/statusbarcontrol.h"
#include "controls/videocontrol.h"
#include "controls/viewercontrols.h"
#include "form/layout.h"

class QAction;
class QComboBox;
class QMenu;
class QPushButton;

// The window's mouse pointer, as the forms runtime numbers it.
namespace MousePointer {
enum : int
{
    Default = 0,
    Hourglass = 11,
    ArrowHourglass = 13,
};
}

// The main window: its controls, its state, and the handlers of its own events. The
// subsystems' procedures work on it through its public members; it knows none of them (the
// program's start-up connects its controls' events to their handlers).
class WorkRun : public QMainWindow
{
    Q_OBJECT
public:
    explicit WorkRun(QWidget *parent = nullptr);
    ~WorkRun() override;

    // The one main window of the program, or null before it is made.
    static WorkRun *instance();

    // Loads the window (Form_Load, once) and shows it.
    void Show();

    // The window's own events. Loading is also where the program readies what the window shows
    // beyond its own controls, so a window with subsystems extends it.
    virtual void Form_Load();
    void Form_Unload(int &Cancel);
    void Form_Resize();
    void Form_KeyDown(int KeyCode, int Shift);
    void file2_Click();
    void ToolPicture_Resize();
    void ListView1_DragDrop(QWidget *source, float X, float Y);
    void Frame1_DragDrop(QWidget *source, float X, float Y);
    void lead1_DragDrop(QWidget *source, float X, float Y);
    void Text1_DragDrop(QWidget *source, float X, float Y);
    void DBGrid1_DragDrop(QWidget *source, float X, float Y);
    void VIDEO1_DragDrop(QWidget *source, float X, float Y);
    void VIDEO2_DragDrop(QWidget *source, float X, float Y);
    void FileView_Click();
    void pic_show1_Click();
    void pic_show2_Click();

    // The outer rectangle in twips.
    float Left() const;
    float Top() const;
    float Width() const;
    float Height() const;
    void Move(float left, float top, float width, float height);
    // The inner area (ScaleWidth, ScaleHeight) in pixels.
    float ScaleWidth() const;
    float ScaleHeight() const;
    // One of MousePointer's values.
    void setMousePointer(int pointer);
    int mousePointer() const { return m_pointer; }

    // The settings file: the program's folder when the user may write there, else the user's
    // configuration folder. Tests point it elsewhere.
    static QString settingsFile();
    static void setSettingsFileForTesting(const QString &path);

    // The viewers of the pane, in the order they are hidden.
    std::array<QWidget *, 7> visualViewers() const;

    // The last layout pass.
    const LayoutPass &lastLayout() const { return m_layout; }

    // Controls
    QWidget *Client = nullptr; // the inner area that holds the window's controls
    PictureBox *ToolPicture = nullptr;
    PictureBox *ToolFXBack = nullptr;
    DriveBox *Drive1 = nullptr;
    FilterBox *Filter = nullptr;
    QPushButton *SS1 = nullptr;
    QPushButton *SS2 = nullptr;
    QPushButton *SS3 = nullptr;
    PictureBox *IconPicBox = nullptr;
    ImageView *PicBox = nullptr;
    ListViewControl *ListView1 = nullptr;
    SplitBar *Split = nullptr;
    FrameControl *Frame1 = nullptr;
    PictureBox *Picture1 = nullptr;
    ImageView *Lead1 = nullptr;
    VideoControl *VIDEO1 = nullptr;
    DataGrid *DBGrid1 = nullptr;
    AnimationControl *VIDEO2 = nullptr;
    RichTextBox *Text1 = nullptr;
    ImageBox *Image1 = nullptr;
    DataControl *Data1 = nullptr;
    AudioControl *AWAV = nullptr;
    AudioControl *AMID = nullptr;
    ObjectContainer *OLE1 = nullptr;
    CommonDialog *comhelp = nullptr;
    StatusBarControl *StatusBar1 = nullptr;
    DirListBox *Dir1 = nullptr;
    FileListBox *File1 = nullptr;
    ImageList *ImageList4 = nullptr;

    // Menus
    QMenu *file = nullptr;
    QAction *filestop = nullptr;
    QAction *dasi = nullptr;
    QAction *file2 = nullptr;
    QMenu *Run_set = nullptr;
    QAction *FileView = nullptr;
    QAction *dasi10 = nullptr;
    QAction *pic_show1 = nullptr;
    QAction *pic_show2 = nullptr;
    QMenu *AppRunning = nullptr;
    std::array<QAction *, 8> Shell_Run{};
    QMenu *helpp = nullptr;
    QAction *helpp1 = nullptr;
    QAction *dasi8 = nullptr;
    QAction *helpp3 = nullptr;

    // State
    qint16 SplitPercent = 0;
    qint32 ImageCount = 0; // wide enough for the pictures of any folder
    QString CurrentFolder;
    QString ObjectCountText;
    QString ByteTotalText;
    qint32 MouseX = 0;
    qint32 MouseY = 0;
    int TargetItem = -1;

protected:
    void closeEvent(QCloseEvent *event) override;
    bool eventFilter(QObject *watched, QEvent *event) override;
    void moveEvent(QMoveEvent *event) override;

private:
    void createControls();
    void createMenus();
    void connectHandlers();
    void placeAlignedControls();
    void dropOnPane(float X);
    void placeByScreen();

    LayoutPass m_layout;
    bool m_loaded = false;
    int m_pointer = MousePointer::Default;
    // the outer rectangle asked for before the window manager framed the window
    QRect m_requestedOuter;
    bool m_frameKnown = false;
};
