#include "objectcontainer.h"

#include "formats/runtimeerror.h"
#include "platform/filename.h"
#include "platform/fileops.h"
#include "platform/programstart.h"

#include <QFileIconProvider>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QLabel>

ObjectContainer::ObjectContainer(QWidget *parent) : QWidget(parent), m_icon(new QLabel(this)), m_name(new QLabel(this))
{
    auto *layout = new QHBoxLayout(this);
    layout->setContentsMargins(1, 1, 1, 1);
    layout->setSpacing(2);
    layout->addWidget(m_icon);
    layout->addWidget(m_name, 1);
    m_name->setTextFormat(Qt::PlainText);
    // it shows what is linked; the clicks go on to what lies beneath
    setAttribute(Qt::WA_TransparentForMouseEvents);
    setAutoFillBackground(true);
    hide();
}

void ObjectContainer::CreateLink(const QString &source)
{
    // a bare name is the working folder's file
    const QString path = FileOps::absolutePath(source, FileOps::workingFolder());
    const FileOps::Status status = FileOps::status(path);
    if (status.attributes & FileOps::Directory) {
        throw RuntimeError::withDetail(ErrorNumber::FileNotFound, path);
    }
    m_source = path;
    const QFileInfo info(QString::fromUtf8(FileName::encode(path)));
    m_icon->setPixmap(QFileIconProvider().icon(info).pixmap(16, 16));
    m_name->setText(FileName::display(path.mid(path.lastIndexOf(QLatin1Char('/')) + 1)));
    setToolTip(FileName::display(path));
    // shown where it lies in its window's stacking order, which the window decides
    show();
}

void ObjectContainer::DoVerb(int verb)
{
    if (m_source.isEmpty() || (verb != -1 && verb != 0)) {
        throw RuntimeError(ErrorNumber::InvalidProcedureCall);
    }
    ProgramStart::openWithRegisteredProgram(m_source);
}
