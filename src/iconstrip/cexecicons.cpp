#include "cexecicons.h"

#include "controls/picturebox.h"
#include "formats/iconresources.h"
#include "platform/conversions.h"
#include "platform/mappedfile.h"
#include "platform/messagebox.h"

#include <QPainter>
#include <QScrollBar>

// The strip counts in the runtime's 16-bit numbers: a result beyond them is an overflow.
namespace {
const QString title = QStringLiteral("Vexmira");
} // namespace

CExecIcons::CExecIcons() = default;

CExecIcons::~CExecIcons()
{
    QObject::disconnect(m_scrollChange);
}

QObject *CExecIcons::Container() const
{
    return m_container;
}

void CExecIcons::setContainer(QObject *container)
{
    auto *box = qobject_cast<PictureBox *>(container);
    if (!box) {
        msgBox(QStringLiteral("Container is not a valid PictureBox"), 0, title);
        return;
    }
    m_container = box;
}

QObject *CExecIcons::HScroll() const
{
    return m_scroll;
}

void CExecIcons::setHScroll(QObject *HS)
{
    auto *bar = qobject_cast<QScrollBar *>(HS);
    if (!bar || bar->orientation() != Qt::Horizontal) {
        msgBox(QStringLiteral("Scrolling Object is not a valid horizontal ") + QStringLiteral("scroll bar"), 0, title);
        return;
    }
    QObject::disconnect(m_scrollChange);
    m_scroll = bar;
    bar->setMinimum(0);
    bar->setMaximum(0);
    bar->setValue(0);
    m_scrollChange = QObject::connect(bar, &QScrollBar::valueChanged, bar, [this] { HScroll_Change(); });
    m_scrollAttached = true;
}

qint16 CExecIcons::CountIcons(const QString &IconExec) const
{
    const MappedFile file(IconExec);
    int count = 0;
    file.access([&](QByteArrayView bytes) { count = IconResources::countIcons(bytes); });
    return qint16(std::min(count, 32767));
}

qint16 CExecIcons::Slots() const
{
    return m_container ? toInt16(m_container->contentsRect().width() / 32) : 0;
}

void CExecIcons::ShowIcons(const QString &Iexec, qint16 Inum)
{
    m_fileName = Iexec;
    m_iconCount = CountIcons(m_fileName);
    if (m_iconCount < 1) {
        msgBox(QStringLiteral("No icons found in file: ") + m_fileName, 0, title);
        return;
    }
    if (Inum < 0 || Inum > m_iconCount) {
        msgBox(QStringLiteral("Icon number ") + QString::number(Inum) + QStringLiteral(" is not between 0 and ") + QString::number(m_iconCount), 0, title);
        return;
    }
    if (m_container) {
        m_container->Cls();
    }
    if (m_scrollAttached && m_scroll) {
        const QSignalBlocker quiet(m_scroll);
        m_scroll->setValue(0);
        m_scroll->setMaximum(0);
    }
    if (Inum >= 1) {
        DrawIcons(toInt16(Inum - 1), std::nullopt);
        return;
    }
    DrawIcons(0, toInt16(m_iconCount - 1));
    if (m_scrollAttached && m_scroll) {
        const qint16 total = toInt16(m_iconCount * 32);
        const qint16 visible = toInt16(Slots() * 32);
        const QSignalBlocker quiet(m_scroll);
        m_scroll->setMaximum(total > visible ? toInt16(total - visible) : 0);
    }
}

void CExecIcons::HScroll_Change()
{
    if (!m_scroll) {
        return;
    }
    if (m_container) {
        m_container->Cls();
    }
    DrawIcons(toInt16(m_scroll->value() / 32), toInt16(m_iconCount - 1));
}

void CExecIcons::DrawIcons(qint16 first, std::optional<qint16> last)
{
    if (!m_container) {
        return;
    }
    // without a last index the drawing fills the cells the container shows
    const qint16 cells = Slots();
    qint16 end = toInt16(first + cells);
    if (last && *last <= cells) {
        end = *last;
    }
    const MappedFile file(m_fileName);
    QImage &surface = m_container->surface();
    QPainter painter(&surface);
    for (int i = first; i <= end; ++i) {
        QImage icon;
        file.access([&](QByteArrayView bytes) { icon = IconResources::icon(bytes, i, QSize(32, 32)); });
        if (!icon.isNull()) {
            painter.drawImage(QPoint(toInt16(toInt16(i - first) * 32), 0), icon);
        }
    }
    painter.end();
    m_container->update();
}
