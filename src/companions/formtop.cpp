#include "formtop.h"

#include "companions/findfile.h"
#include "companions/progresslabel.h"
#include "companions/screen.h"
#include "controls/picturebox.h"
#include "form/workrun.h"

#include <QCloseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QPixmapCache>
#include <QPointer>
#include <QPushButton>

namespace {
QPointer<FormTop> s_loaded;
std::function<void(FormTop &)> s_loadHook;

// The window's background: a soft blue gradient with a magnifying glass over a few folder
// outlines, drawn for this window.
QPixmap searchBackground(QSize size)
{
    QPixmap pixmap(size.expandedTo(QSize(1, 1)));
    QPainter painter(&pixmap);
    painter.setRenderHint(QPainter::Antialiasing);
    QLinearGradient sky(0, 0, pixmap.width(), pixmap.height());
    sky.setColorAt(0, QColor(0xf4, 0xf7, 0xfc));
    sky.setColorAt(1, QColor(0xc9, 0xd6, 0xea));
    painter.fillRect(pixmap.rect(), sky);

    const qreal h = pixmap.height();
    const qreal w = pixmap.width();
    // a row of folder outlines fading to the right, low in the window
    painter.setPen(QPen(QColor(0x9a, 0xae, 0xcc, 110), 1.5));
    for (int i = 0; i < 5; ++i) {
        const qreal x = w * 0.08 + i * w * 0.11;
        const qreal y = h * 0.58;
        const qreal fw = w * 0.08;
        const qreal fh = h * 0.22;
        QPainterPath folder;
        folder.moveTo(x, y + fh * 0.2);
        folder.lineTo(x, y + fh);
        folder.lineTo(x + fw, y + fh);
        folder.lineTo(x + fw, y + fh * 0.2);
        folder.lineTo(x + fw * 0.45, y + fh * 0.2);
        folder.lineTo(x + fw * 0.35, y);
        folder.lineTo(x + fw * 0.05, y);
        folder.closeSubpath();
        painter.setOpacity(1.0 - i * 0.16);
        painter.drawPath(folder);
    }
    painter.setOpacity(1.0);
    // the magnifier: a ring with a pale lens and a handle, towards the right, clear of the button
    const qreal r = std::min(w, h) * 0.18;
    const QPointF centre(w * 0.7, h * 0.4);
    QRadialGradient lens(centre - QPointF(r * 0.3, r * 0.3), r * 1.2);
    lens.setColorAt(0, QColor(255, 255, 255, 170));
    lens.setColorAt(1, QColor(0xb0, 0xc4, 0xe4, 90));
    painter.setBrush(lens);
    painter.setPen(QPen(QColor(0x5a, 0x72, 0x98, 160), r * 0.16));
    painter.drawEllipse(centre, r, r);
    QPen handle(QColor(0x4a, 0x5e, 0x80, 170), r * 0.28, Qt::SolidLine, Qt::RoundCap);
    painter.setPen(handle);
    const QPointF from = centre + QPointF(r * 0.75, r * 0.75);
    painter.drawLine(from, from + QPointF(r * 0.7, r * 0.7));
    return pixmap;
}
} // namespace

FormTop *FormTop::loaded()
{
    return s_loaded.data();
}

FormTop &FormTop::load()
{
    if (!s_loaded) {
        auto *form = new FormTop;
        s_loaded = form;
        form->Form_Load();
        if (s_loadHook) {
            s_loadHook(*form);
        }
    }
    return *s_loaded;
}

void FormTop::setLoadHookForTesting(std::function<void(FormTop &)> hook)
{
    s_loadHook = std::move(hook);
}

void FormTop::unload()
{
    FormTop *form = s_loaded.data();
    if (!form) {
        return;
    }
    int cancel = 0;
    form->Form_Unload(cancel);
    s_loaded.clear();
    form->hide();
    // the button that unloads it may still be inside its click
    form->deleteLater();
}

FormTop::FormTop() : QWidget(nullptr, Qt::Window)
{
    setObjectName(QStringLiteral("FormTop"));
    setAttribute(Qt::WA_DeleteOnClose, false);
    setWindowTitle(QStringLiteral("Information"));
    setWindowModality(Qt::NonModal);
    resize(460, 120);

    FXBack = new PictureBox(this);
    FXBack->setObjectName(QStringLiteral("FXBack"));

    Label1 = new ProgressLabel(this);
    Label1->setObjectName(QStringLiteral("Label1"));
    QFont arial(QStringLiteral("Arial"));
    arial.setPointSize(9);
    Label1->setFont(arial);
    Label1->setText(QStringLiteral(" Reading the file..."));

    Command1 = new QPushButton(QStringLiteral("Cancel"), this);
    Command1->setObjectName(QStringLiteral("Command1"));
    connect(Command1, &QPushButton::clicked, this, &FormTop::Command1_Click);
}

FormTop::~FormTop() = default;

void FormTop::Show()
{
    show();
}

void FormTop::Form_Load()
{
    Screen::setMousePointer(MousePointer::ArrowHourglass);
    Common::FindActive = -1;
}

void FormTop::Form_Unload(int &Cancel)
{
    Q_UNUSED(Cancel);
    Screen::setMousePointer(MousePointer::Default);
    Common::FindActive = 0;
}

void FormTop::Command1_Click()
{
    unload();
}

void FormTop::closeEvent(QCloseEvent *event)
{
    // closing the window unloads it, which cancels the search
    event->accept();
    if (s_loaded == this) {
        unload();
    }
}

void FormTop::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    const int w = width();
    const int h = height();
    FXBack->setGeometry(0, 0, w, h);
    // the picture is drawn once for each size, not for every search
    const QString key = QStringLiteral("vexmira-search-background-%1x%2").arg(w).arg(h);
    QPixmap background;
    if (!QPixmapCache::find(key, &background)) {
        background = searchBackground(FXBack->size());
        QPixmapCache::insert(key, background);
    }
    FXBack->setPicture(background);
    FXBack->lower();
    Label1->setGeometry(12, 14, std::max(0, w - 24), 24);
    const QSize button = Command1->sizeHint().expandedTo(QSize(88, 26));
    Command1->setGeometry(w - button.width() - 12, h - button.height() - 12, button.width(), button.height());
}
