#include "workrun.h"

#include "controls/keycodes.h"
#include "controls/twips.h"
#include "formats/runtimeerror.h"
#include "platform/filename.h"
#include "platform/messagebox.h"
#include "platform/profile.h"
#include "platform/programstart.h"
#include "platform/runtime.h"

#include <QApplication>
#include <QCloseEvent>
#include <QComboBox>
#include <QDir>
#include <QKeyEvent>
#include <QLineEdit>
#include <QLinearGradient>
#include <QMenuBar>
#include <QPainter>
#include <QPushButton>
#include <QScreen>
#include <QStandardPaths>

#include <algorithm>
#include <cmath>
#include <unistd.h>
#include <utility>

namespace {
WorkRun *s_instance = nullptr;
QString s_settingsOverride;

// The inner area of the window as it is designed, in pixels.
constexpr int designWidth = 665;
constexpr int designHeight = 398;

QPixmap toolbarBackground(QSize size)
{
    QPixmap pixmap(size.expandedTo(QSize(1, 1)));
    QPainter painter(&pixmap);
    QLinearGradient gradient(0, 0, 0, pixmap.height());
    gradient.setColorAt(0, QColor(0xe8, 0xee, 0xf6));
    gradient.setColorAt(1, QColor(0xc4, 0xd0, 0xe2));
    painter.fillRect(pixmap.rect(), gradient);
    return pixmap;
}
} // namespace

WorkRun::WorkRun(QWidget *parent) : QMainWindow(parent)
{
    s_instance = this;
    setWindowTitle(QStringLiteral("Vexmira"));
    setWindowIcon(QIcon(QStringLiteral(":/pictures/app")));
    createControls();
    createMenus();
    connectHandlers();
    qApp->installEventFilter(this);
    // a document or help file whose opener fails after the preview returned is reported as the
    // preview's own failures are
    ProgramStart::setOpenFailureHandler([](const RuntimeError &error) { ReportError(error); });
}

WorkRun::~WorkRun()
{
    qApp->removeEventFilter(this);
    if (s_instance == this) {
        s_instance = nullptr;
    }
}

WorkRun *WorkRun::instance()
{
    return s_instance;
}

void WorkRun::createControls()
{
    Client = new QWidget(this);
    Client->setObjectName(QStringLiteral("Client"));
    setCentralWidget(Client);
    Client->installEventFilter(this);

    ToolPicture = new PictureBox(Client);
    ToolPicture->setObjectName(QStringLiteral("ToolPicture"));
    ToolPicture->installEventFilter(this);
    ToolFXBack = new PictureBox(ToolPicture);
    ToolFXBack->setObjectName(QStringLiteral("ToolFXBack"));
    placeInTwips(ToolFXBack, 0, 0, 9015, 465);

    Drive1 = new DriveBox(ToolPicture);
    Drive1->setObjectName(QStringLiteral("Drive1"));
    placeInTwips(Drive1, 90, 75, 1545, 315);

    Filter = new FilterBox(ToolPicture);
    Filter->setObjectName(QStringLiteral("Filter"));
    Filter->addItems({
        QStringLiteral("*.*"),
        QStringLiteral("*.txt"),
        QStringLiteral("*.rtf"),
        QStringLiteral("*.hpt"),
        QStringLiteral("*.avi;*.mov;*.avs;*.flc;*.fli;*.awa;*.awm;*.mmm;*.mpg"),
        QStringLiteral("*.art;*.cur;*.ico;*.mtx;*.rle;*.wmf;*.bmp;*.cmp;*.cal;*.img;*.ica;*.jpg;*.jff;*.jtf;*.pct;*.mac;*.msp;*.pcd;*.pcx;*.eps;*."
                       "ras;*.tga;*.tif;*.fxs;*.wpg;*.psd;*.gif"),
        QStringLiteral("*.mid;*.rmi;*.wav"),
    });
    Filter->setCurrentIndex(0);
    Filter->setEditText(QStringLiteral("*.*"));
    placeInTwips(Filter, 1710, 75, 1545, 315);

    const std::array<std::pair<QPushButton **, const char *>, 3> buttons = {{
        {&SS1, "(B)ack File"},
        {&SS2, "(N)ext File"},
        {&SS3, "(S)top Preview"},
    }};
    const std::array<float, 3> lefts = {3330, 4890, 6450};
    for (size_t i = 0; i < buttons.size(); ++i) {
        auto *button = new QPushButton(QString::fromLatin1(buttons[i].second), ToolPicture);
        button->setObjectName(QStringLiteral("SS%1").arg(i + 1));
        placeInTwips(button, lefts[i], 30, 1500, 340);
        *buttons[i].first = button;
    }

    IconPicBox = new PictureBox(ToolPicture);
    IconPicBox->setObjectName(QStringLiteral("IconPicBox"));
    placeInTwips(IconPicBox, 3570, 270, 435, 465);
    IconPicBox->hide();
    PicBox = new ImageView(ToolPicture);
    PicBox->setObjectName(QStringLiteral("PicBox"));
    placeInTwips(PicBox, 2940, 240, 525, 525);

    ListView1 = new ListViewControl(Client);
    ListView1->setObjectName(QStringLiteral("ListView1"));
    ListView1->setGeometry(0, 32, 229, 321);

    Split = new SplitBar(Client);
    Split->setObjectName(QStringLiteral("Split"));
    Split->setGeometry(240, 36, 5, 365);

    Frame1 = new FrameControl(QStringLiteral("Viewer"), Client);
    Frame1->setObjectName(QStringLiteral("Frame1"));
    Frame1->setGeometry(246, 30, 331, 303);

    Picture1 = new PictureBox(Frame1);
    Picture1->setObjectName(QStringLiteral("Picture1"));
    Picture1->hide();
    Lead1 = new ImageView(Frame1);
    Lead1->setObjectName(QStringLiteral("Lead1"));
    VIDEO1 = new VideoControl(Frame1);
    VIDEO1->setObjectName(QStringLiteral("VIDEO1"));
    VIDEO1->hide();
    DBGrid1 = new DataGrid(Frame1);
    DBGrid1->setObjectName(QStringLiteral("DBGrid1"));
    VIDEO2 = new AnimationControl(Frame1);
    VIDEO2->setObjectName(QStringLiteral("VIDEO2"));
    VIDEO2->hide();
    Text1 = new RichTextBox(Frame1);
    Text1->setObjectName(QStringLiteral("Text1"));
    Image1 = new ImageBox(Frame1);
    Image1->setObjectName(QStringLiteral("Image1"));
    for (QWidget *viewer : {static_cast<QWidget *>(Picture1), static_cast<QWidget *>(Lead1), static_cast<QWidget *>(VIDEO1), static_cast<QWidget *>(DBGrid1)}) {
        placeInTwips(viewer, 90, 210, 4785, 4005);
    }
    for (QWidget *viewer : {static_cast<QWidget *>(VIDEO2), static_cast<QWidget *>(Text1)}) {
        placeInTwips(viewer, 120, 240, 4785, 4005);
    }
    placeInTwips(Image1, 120, 210, 4785, 4005);

    // the data control lies below the visible area; the grid shows its recordset
    Data1 = new DataControl(Client);
    Data1->setObjectName(QStringLiteral("Data1"));
    placeInTwips(Data1, 0, 10000, 1140, 345);
    DBGrid1->setDataSource(Data1);

    // the audio controls lie above the visible area
    AWAV = new AudioControl(QStringLiteral("waveaudio"), Client);
    AWAV->setObjectName(QStringLiteral("AWAV"));
    AMID = new AudioControl(QStringLiteral("sequencer"), Client);
    AMID->setObjectName(QStringLiteral("AMID"));
    for (AudioControl *audio : {AWAV, AMID}) {
        placeInTwips(audio, 0, -15000, 100, 100);
    }
    OLE1 = new ObjectContainer(Client);
    OLE1->setObjectName(QStringLiteral("OLE1"));
    placeInTwips(OLE1, 270, 840, 585, 375);
    // it keeps its rectangle inside the list's, beneath the list: it never covers an entry
    OLE1->stackUnder(ListView1);
    comhelp = new CommonDialog(this);
    comhelp->setObjectName(QStringLiteral("comhelp"));

    StatusBar1 = new StatusBarControl(Client);
    StatusBar1->setObjectName(QStringLiteral("StatusBar1"));

    Dir1 = new DirListBox(this);
    Dir1->setObjectName(QStringLiteral("Dir1"));
    File1 = new FileListBox(this);
    File1->setObjectName(QStringLiteral("File1"));
    ImageList4 = new ImageList(QSize(32, 32), this);
    ImageList4->setObjectName(QStringLiteral("ImageList4"));
    ImageList4->loadStoredPictures();

    resize(designWidth, designHeight);
}

void WorkRun::createMenus()
{
    auto action = [this](QMenu *menu, const char *caption, const QKeySequence &shortcut = QKeySequence()) {
        QAction *a = menu->addAction(QString::fromLatin1(caption));
        if (!shortcut.isEmpty()) {
            a->setShortcut(shortcut);
            a->setShortcutContext(Qt::WindowShortcut);
        }
        return a;
    };
    file = menuBar()->addMenu(QStringLiteral("&File"));
    filestop = action(file, "Stop view", QKeySequence(Qt::CTRL | Qt::Key_E));
    dasi = file->addSeparator();
    file2 = action(file, "Exit", QKeySequence(Qt::CTRL | Qt::Key_X));

    Run_set = menuBar()->addMenu(QStringLiteral("&Option"));
    FileView = action(Run_set, "Image file preview");
    FileView->setCheckable(true);
    dasi10 = Run_set->addSeparator();
    pic_show1 = action(Run_set, "Original size");
    pic_show1->setCheckable(true);
    pic_show1->setChecked(true);
    pic_show2 = action(Run_set, "Fit image to window");
    pic_show2->setCheckable(true);

    AppRunning = menuBar()->addMenu(QStringLiteral("&Window"));
    const std::array<std::pair<const char *, int>, 8> companions = {{
        {"Quorlen", Qt::Key_F1},
        {"Vexmira", Qt::Key_F2},
        {"Brindel", Qt::Key_F3},
        {"-", 0},
        {"Tavisk", Qt::Key_F4},
        {"Moraleth", Qt::Key_F5},
        {"Pellucar", Qt::Key_F6},
        {"Zintara", Qt::Key_F7},
    }};
    for (size_t i = 0; i < companions.size(); ++i) {
        if (companions[i].second == 0) {
            Shell_Run[i] = AppRunning->addSeparator();
        } else {
            Shell_Run[i] = action(AppRunning, companions[i].first, QKeySequence(Qt::CTRL | Qt::Key(companions[i].second)));
        }
    }
    Shell_Run[1]->setEnabled(false);

    helpp = menuBar()->addMenu(QStringLiteral("&Help"));
    helpp1 = action(helpp, "&Help", QKeySequence(Qt::Key_F1));
    dasi8 = helpp->addSeparator();
    helpp3 = action(helpp, "&About", QKeySequence(Qt::CTRL | Qt::Key_A));
}

void WorkRun::connectHandlers()
{
    // the window's own events; the subsystems' are connected by whoever builds them
    connect(file2, &QAction::triggered, this, &WorkRun::file2_Click);
    // a checkable entry toggles itself when chosen; the handler decides its mark instead
    connect(FileView, &QAction::triggered, this, [this] {
        FileView->setChecked(!FileView->isChecked());
        FileView_Click();
    });
    connect(pic_show1, &QAction::triggered, this, &WorkRun::pic_show1_Click);
    connect(pic_show2, &QAction::triggered, this, &WorkRun::pic_show2_Click);

    using DropHandler = void (WorkRun::*)(QWidget *, float, float);
    const std::array<std::pair<QWidget *, DropHandler>, 7> drops = {{
        {ListView1, &WorkRun::ListView1_DragDrop},
        {Frame1, &WorkRun::Frame1_DragDrop},
        {Lead1, &WorkRun::lead1_DragDrop},
        {Text1, &WorkRun::Text1_DragDrop},
        {DBGrid1, &WorkRun::DBGrid1_DragDrop},
        {VIDEO1, &WorkRun::VIDEO1_DragDrop},
        {VIDEO2, &WorkRun::VIDEO2_DragDrop},
    }};
    for (const auto &drop : drops) {
        Split->setDropTarget(drop.first);
    }
    connect(Split, &SplitBar::dropped, this, [this, drops](QWidget *target, QWidget *source, float x, float y) {
        for (const auto &[control, handler] : drops) {
            if (control == target) {
                (this->*handler)(source, x, y);
                return;
            }
        }
    });
    // controls that take no drop: a drop on them does nothing
    for (QWidget *inert : {static_cast<QWidget *>(Split),
                           static_cast<QWidget *>(Picture1),
                           static_cast<QWidget *>(Image1),
                           static_cast<QWidget *>(ToolPicture),
                           static_cast<QWidget *>(StatusBar1),
                           static_cast<QWidget *>(Client)}) {
        Split->setDropTarget(inert, false);
    }
}

std::array<QWidget *, 7> WorkRun::visualViewers() const
{
    return {Image1, Text1, Lead1, VIDEO1, VIDEO2, Picture1, DBGrid1};
}

void WorkRun::Show()
{
    if (!m_loaded) {
        m_loaded = true;
        Form_Load();
    }
    show();
    Form_Resize();
}

void WorkRun::Form_Load()
{
    ImageCount = 16;

    const QString ini = settingsFile();
    const float width = float(leadingNumber(ReadIni(QStringLiteral("SIZE"), QStringLiteral("vexm_Width"), ini)));
    if (width == 0) {
        placeByScreen();
    } else {
        const auto value = [&](const char *key) { return float(leadingNumber(ReadIni(QStringLiteral("SIZE"), QString::fromLatin1(key), ini))); };
        Move(value("vexm_Left"), value("vexm_Top"), value("vexm_Width"), value("vexm_Height"));
        // The stored rectangle is honoured however small it is (the window manager may enlarge
        // it). Only one that would show nothing on any screen, lying wholly off them all or
        // having no area, places the window by the screen, so that it is never out of reach.
        const QRect outer = m_requestedOuter;
        const QList<QScreen *> screens = QGuiApplication::screens();
        const bool onScreen
            = screens.isEmpty() || std::any_of(screens.cbegin(), screens.cend(), [&](const QScreen *screen) { return screen->geometry().intersects(outer); });
        if (outer.width() <= 0 || outer.height() <= 0 || !onScreen) {
            placeByScreen();
        }
    }
    SplitPercent = 35;
}

void WorkRun::placeByScreen()
{
    const QScreen *screen = QGuiApplication::primaryScreen();
    const QSize size = screen ? screen->geometry().size() : QSize(1024, 768);
    const float sw = float(size.width()) * Runtime::twipsPerPixelX();
    const float sh = float(size.height()) * Runtime::twipsPerPixelY();
    const float width = sw * 9.0f / 10.0f;
    const float height = sh * 9.0f / 10.0f;
    Move((sw - sw * 9.0f / 10.0f) / 3.0f, (sh - sh * 9.0f / 10.0f) / 2.0f, width, height);
}

void WorkRun::Form_Unload(int &Cancel)
{
    const int answer = msgBox(QStringLiteral("Do you want to exit Vexmira ?"), 52, QStringLiteral("Question "));
    const QString ini = settingsFile();
    const auto number = [](float value) { return QString::number(double(value), 'g', 7); };
    WriteIni(QStringLiteral("SIZE"), QStringLiteral("vexm_Top"), number(Top()), ini);
    WriteIni(QStringLiteral("SIZE"), QStringLiteral("vexm_Left"), number(Left()), ini);
    WriteIni(QStringLiteral("SIZE"), QStringLiteral("vexm_Width"), number(Width()), ini);
    WriteIni(QStringLiteral("SIZE"), QStringLiteral("vexm_Height"), number(Height()), ini);
    if (answer == 6) {
        Runtime::endProgram();
    } else {
        Cancel = 1;
    }
}

void WorkRun::file2_Click()
{
    close();
}

void WorkRun::closeEvent(QCloseEvent *event)
{
    int cancel = 0;
    Form_Unload(cancel);
    if (cancel != 0) {
        event->ignore();
    } else {
        event->accept();
    }
}

void WorkRun::Form_KeyDown(int KeyCode, int Shift)
{
    Q_UNUSED(Shift);
    switch (KeyCode) {
    case KeyCode::B:
        SS1->click();
        break;
    case KeyCode::N:
        SS2->click();
        break;
    case KeyCode::C:
        SS3->click();
        break;
    default:
        break;
    }
}

void WorkRun::FileView_Click()
{
    FileView->setChecked(!FileView->isChecked());
}

void WorkRun::pic_show1_Click()
{
    pic_show1->setChecked(true);
    pic_show2->setChecked(false);
}

void WorkRun::pic_show2_Click()
{
    pic_show1->setChecked(false);
    pic_show2->setChecked(true);
}

float WorkRun::Left() const
{
    return float(frameGeometry().x()) * Runtime::twipsPerPixelX();
}

float WorkRun::Top() const
{
    return float(frameGeometry().y()) * Runtime::twipsPerPixelY();
}

float WorkRun::Width() const
{
    return float(frameGeometry().width()) * Runtime::twipsPerPixelX();
}

float WorkRun::Height() const
{
    return float(frameGeometry().height()) * Runtime::twipsPerPixelY();
}

void WorkRun::Move(float left, float top, float width, float height)
{
    const float tx = Runtime::twipsPerPixelX();
    const float ty = Runtime::twipsPerPixelY();
    const auto px = [](float twips, float perPixel) {
        const double value = std::round(double(twips) / double(perPixel));
        return int(std::clamp(value, -1.0e6, 1.0e6));
    };
    m_requestedOuter = QRect(px(left, tx), px(top, ty), px(width, tx), px(height, ty));
    const QSize frame = frameGeometry().size() - geometry().size();
    move(m_requestedOuter.topLeft());
    resize(std::max(1, m_requestedOuter.width() - frame.width()), std::max(1, m_requestedOuter.height() - frame.height()));
}

void WorkRun::moveEvent(QMoveEvent *event)
{
    QMainWindow::moveEvent(event);
    // once the window manager has framed the window, the asked outer size is met exactly
    if (!m_frameKnown && isVisible() && m_requestedOuter.isValid()) {
        const QSize frame = frameGeometry().size() - geometry().size();
        if (!frame.isEmpty()) {
            m_frameKnown = true;
            resize(std::max(1, m_requestedOuter.width() - frame.width()), std::max(1, m_requestedOuter.height() - frame.height()));
        }
    }
}

float WorkRun::ScaleWidth() const
{
    return float(Client->width());
}

float WorkRun::ScaleHeight() const
{
    return float(Client->height());
}

void WorkRun::setMousePointer(int pointer)
{
    m_pointer = pointer;
    if (pointer == MousePointer::Hourglass) {
        setCursor(Qt::WaitCursor);
    } else {
        unsetCursor();
    }
}

void WorkRun::placeAlignedControls()
{
    // the tool strip is aligned to the top edge, the status bar to the bottom edge
    const int w = Client->width();
    const int h = Client->height();
    ToolPicture->setGeometry(0, 0, w, 31);
    StatusBar1->setGeometry(0, std::max(0, h - 20), w, 20);
}

void WorkRun::Form_Resize()
{
    placeAlignedControls();
    LayoutInput input;
    input.innerWidth = ScaleWidth();
    input.innerHeight = ScaleHeight();
    input.listTop = float(ListView1->y());
    input.splitPercent = SplitPercent;
    input.twipsPerPixelX = Runtime::twipsPerPixelX();
    input.twipsPerPixelY = Runtime::twipsPerPixelY();
    m_layout = computeLayout(input);
    const LayoutPass &pass = m_layout;
    const auto px = [](float value) { return int(std::lround(value)); };

    Split->hide();
    if (pass.applies(2)) {
        ListView1->resize(px(pass.listWidth), ListView1->height());
    }
    if (pass.applies(3)) {
        ListView1->resize(ListView1->width(), px(pass.listHeight));
    }
    if (pass.applies(4)) {
        Frame1->move(px(pass.frameLeft), Frame1->y());
    }
    if (pass.applies(5)) {
        Frame1->resize(px(pass.frameWidth), Frame1->height());
    }
    if (pass.applies(6)) {
        Frame1->resize(Frame1->width(), px(pass.frameHeight));
    }
    if (pass.applies(7)) {
        Split->move(px(pass.splitLeft), Split->y());
    }
    if (pass.applies(8)) {
        Split->move(Split->x(), px(pass.splitTop));
    }
    if (pass.applies(9)) {
        Split->resize(Split->width(), px(pass.splitHeight));
    }
    const float tx = Runtime::twipsPerPixelX();
    const float ty = Runtime::twipsPerPixelY();
    const std::array<QWidget *, 5> viewers = {Lead1, Text1, Image1, Picture1, DBGrid1};
    for (size_t i = 0; i < viewers.size(); ++i) {
        const int step = 10 + int(i);
        QWidget *viewer = viewers[i];
        if (pass.applies(step) || (step == pass.failedStep && pass.fittedWidthSet)) {
            viewer->resize(px(pass.fittedWidth / tx), viewer->height());
        }
        if (pass.applies(step)) {
            viewer->resize(viewer->width(), px(pass.fittedHeight / ty));
        }
    }
    if (pass.failedStep == 0) {
        Split->show();
        // the bar reaches above the window; the tool strip covers its upper end
        ToolPicture->raise();
    }
}

void WorkRun::ToolPicture_Resize()
{
    // the background picture's size is the strip's in pixels times 15
    const float width = float(ToolPicture->width()) * 15.0f;
    const float height = float(ToolPicture->height()) * 15.0f;
    placeInTwips(ToolFXBack, 0, 0, width, height);
    ToolFXBack->setPicture(toolbarBackground(ToolFXBack->size()));
    ToolFXBack->lower();
}

void WorkRun::ListView1_DragDrop(QWidget *source, float X, float Y)
{
    Q_UNUSED(source);
    Q_UNUSED(Y);
    SplitPercent = dropOnListPercent(X, Width());
    Form_Resize();
}

void WorkRun::dropOnPane(float X)
{
    SplitPercent = dropOnPanePercent(Runtime::twipsPerPixelX(), float(Frame1->x()), X, Width());
    Form_Resize();
}

void WorkRun::Frame1_DragDrop(QWidget *, float X, float)
{
    dropOnPane(X);
}

void WorkRun::lead1_DragDrop(QWidget *, float X, float)
{
    dropOnPane(X);
}

void WorkRun::Text1_DragDrop(QWidget *, float X, float)
{
    dropOnPane(X);
}

void WorkRun::DBGrid1_DragDrop(QWidget *, float X, float)
{
    dropOnPane(X);
}

void WorkRun::VIDEO1_DragDrop(QWidget *, float X, float)
{
    dropOnPane(X);
}

void WorkRun::VIDEO2_DragDrop(QWidget *, float X, float)
{
    dropOnPane(X);
}

bool WorkRun::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == Client && event->type() == QEvent::Resize) {
        Form_Resize();
    } else if (watched == ToolPicture && event->type() == QEvent::Resize) {
        ToolPicture_Resize();
    } else if (event->type() == QEvent::KeyPress || event->type() == QEvent::ShortcutOverride) {
        auto *widget = qobject_cast<QWidget *>(watched);
        if (!widget || widget->window() != this) {
            return false;
        }
        // the editor of a label being renamed takes its keys for itself
        if (widget != ListView1 && ListView1->isAncestorOf(widget)) {
            return false;
        }
        auto *key = static_cast<QKeyEvent *>(event);
        if (event->type() == QEvent::ShortcutOverride) {
            // menu accelerators come before the focused control, also in the filter box
            const QKeySequence pressed(key->keyCombination());
            for (QAction *a : actions() + file->actions() + Run_set->actions() + AppRunning->actions() + helpp->actions()) {
                if (a->isEnabled() && !a->shortcut().isEmpty() && a->shortcut() == pressed) {
                    return true;
                }
            }
            return false;
        }
        // key preview: the window sees every key first, and the key goes on to the control
        if (widget == QApplication::focusWidget() || (!QApplication::focusWidget() && widget == this)) {
            const int code = key->key();
            if (code >= 0 && code <= 0xFFFF) {
                Form_KeyDown(code, int(key->modifiers().toInt() >> 25));
            }
        }
    }
    return false;
}

QString WorkRun::settingsFile()
{
    if (!s_settingsOverride.isEmpty()) {
        return s_settingsOverride;
    }
    const QString folder = Runtime::programFolder();
    if (access(FileName::encode(folder).constData(), W_OK) == 0) {
        return folder + QStringLiteral("/quorlen.ini");
    }
    QString config = qEnvironmentVariable("XDG_CONFIG_HOME");
    if (config.isEmpty() || !config.startsWith(QLatin1Char('/'))) {
        config = QDir::homePath() + QStringLiteral("/.config");
    }
    QDir().mkpath(config);
    return config + QStringLiteral("/quorlen.ini");
}

void WorkRun::setSettingsFileForTesting(const QString &path)
{
    s_settingsOverride = path;
}
