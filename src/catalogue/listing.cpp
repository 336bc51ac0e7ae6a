#include "listing.h"

#include "catalogue/classify.h"
#include "catalogue/thumbnails.h"
#include "controls/imagelist.h"
#include "form/workrun.h"
#include "iconstrip/cexecicons.h"
#include "platform/conversions.h"
#include "platform/drives.h"

#include "formats/runtimeerror.h"
#include "platform/fileops.h"
#include "platform/runtime.h"
#include "preview/preview.h"
#include <QAction>

namespace {
QString lastPart(const QString &path)
{
    return path.mid(path.lastIndexOf(QLatin1Char('/')) + 1);
}

// The next picture position: wide enough for any folder, and an overflow is still a failure
// rather than a wrap to negative positions.
qint32 nextPosition(qint32 count)
{
    return toInt32(qint64(count) + 1);
}

QString captionFor(const QString &path)
{
    return QStringLiteral("Vexmira  [") + path + QLatin1Char(']');
}
} // namespace

Listing::Listing(WorkRun &form, Preview &preview) : m_form(form), m_preview(preview) { }

Listing::~Listing() = default;

Thumbnails &Listing::thumbnails()
{
    if (!m_thumbnails) {
        m_thumbnails = std::make_unique<Thumbnails>(m_form.ImageList4);
    }
    return *m_thumbnails;
}

QString Listing::folderPrefix(const QString &path)
{
    return path.endsWith(QLatin1Char('/')) ? path : path + QLatin1Char('/');
}

bool Listing::isDriveRoot(const QString &path)
{
    // every volume hangs in the one tree: a mount point has a parent to go up to, only "/" has none
    return path == QLatin1String("/");
}

void Listing::ListView()
{
    const quint64 generation = ++m_fillGeneration;
    ListViewControl *list = m_form.ListView1;
    try {
        list->clearItems();
        list->setViewStyle(ListViewControl::LargeIcons);
        list->setArrange(ListViewControl::ArrangeAutoTop);
        list->hide();
        m_form.setMousePointer(MousePointer::Hourglass);
        const float third = float(list->width()) * Runtime::twipsPerPixelX() / 3.0f;
        list->addColumnHeader(QStringLiteral("Name"), third);
        list->addColumnHeader(QStringLiteral("Size"), third);
        list->addColumnHeader(QStringLiteral("Date"), third);
        list->setBorderStyle(1);
        // the pictures of a listing belong to it: each listing starts again after the stored ones
        startPicturesAfresh();
        Drives::instance().setCurrentDrive(m_form.Drive1->drive());
        m_form.Dir1->setPath(Drives::instance().currentFolder());
        if (m_fillGeneration != generation) {
            return; // a big folder was read while events ran, and a newer fill came
        }
        m_form.setWindowTitle(captionFor(m_form.Dir1->path()));
        if (!fill(generation, m_form.Dir1->path(), false)) {
            return;
        }
    } catch (const RuntimeError &) {
        // a fill reports nothing; the rows so far stay
    }
    closingSteps(generation);
}

void Listing::View(const QString &entry, bool stepping)
{
    quint64 generation = m_fillGeneration;
    ListViewControl *list = m_form.ListView1;
    try {
        const QString path = m_form.Dir1->path();
        m_form.CurrentFolder = folderPrefix(path);
        // an entry's name, or a path typed for one: relative to the listed folder, or absolute
        const QString target = entry.startsWith(QLatin1Char('/')) ? entry : m_form.CurrentFolder + entry;
        if (!(FileOps::attributes(target) & FileOps::Directory)) {
            m_preview.PreView(target, stepping);
            return;
        }
        generation = ++m_fillGeneration;
        list->clearItems();
        if (!entry.isEmpty()) {
            // the folder may lie on another volume (a mount point below this one): that volume
            // becomes the current drive, and the drive box follows
            m_form.Drive1->setDrive(Drives::instance().enterFolder(entry));
        }
        m_form.Dir1->setPath(Drives::instance().currentFolder());
        if (m_fillGeneration != generation) {
            return;
        }
        m_form.setWindowTitle(captionFor(m_form.Dir1->path()));
        list->hide();
        m_form.setMousePointer(MousePointer::Hourglass);
        startPicturesAfresh();
        m_form.CurrentFolder = folderPrefix(m_form.Dir1->path());
        if (!fill(generation, m_form.Dir1->path(), m_form.FileView->isChecked())) {
            return;
        }
    } catch (const RuntimeError &) {
        // a fill reports nothing; the rows so far stay
    }
    closingSteps(generation);
}

void Listing::startPicturesAfresh()
{
    ListViewControl *list = m_form.ListView1;
    list->setImageList(nullptr);
    m_form.ImageList4->truncate(storedPictures);
    list->setImageList(m_form.ImageList4);
    m_form.ImageCount = storedPictures;
}

void Listing::Dir1_Change()
{
    m_form.File1->setPath(m_form.Dir1->path(), m_form.Dir1->contents());
}

bool Listing::yieldAfter(int counter, quint64 generation)
{
    if (counter % 10 == 0) {
        Runtime::doEvents();
        if (m_fillGeneration != generation) {
            return false;
        }
    }
    return true;
}

bool Listing::fill(quint64 generation, const QString &folder, bool smallPictures)
{
    thumbnails().begin(generation); // the small pictures an older fill asked for are dropped
    ListViewControl *list = m_form.ListView1;
    const FileOps::OpenFolder listed(folder);
    const QString prefix = folderPrefix(folder);
    if (!isDriveRoot(folder)) {
        const int row = list->addItem(QStringLiteral(".."));
        list->setItemIcon(row, int(ListKind::ParentFolder));
    }

    int counter = 0;
    const DirListBox *dir = m_form.Dir1;
    const int folders = dir->listCount();
    for (int i = 0; i < folders; ++i) {
        const QString name = lastPart(dir->list(i));
        const int row = list->addItem(name);
        ++counter;
        if (!yieldAfter(counter, generation)) {
            return false;
        }
        const FileOps::Status status = listed.status(name);
        list->setItemIcon(row, int(ListKind::Folder));
        list->setItemDate(row, status.modifiedMs);
    }

    qint64 total = 0;
    const FileListBox *files = m_form.File1;
    const int count = files->listCount();
    for (int i = 0; i < count; ++i) {
        const QString name = files->list(i);
        const ListClass kind = ClassifyListFile(name);
        int picture = kind.picture();
        if (kind.kind == ListKind::Executable) {
            // a program shows its own first icon when it has one
            if (m_iconStrip && m_iconStrip->CountIcons(name) > 0) {
                m_form.ImageCount = nextPosition(m_form.ImageCount);
                picture = m_form.ImageCount;
                m_iconStrip->ShowIcons(name, 0);
                m_form.ImageList4->add(m_form.IconPicBox->image());
            } else {
                picture = int(ListKind::Executable);
            }
        } else if (kind.kind == ListKind::Image && smallPictures) {
            // the position is the image's at once; its small picture comes when it is made, and
            // until then (or when the file cannot be read) the generic image picture shows
            m_form.ImageCount = nextPosition(m_form.ImageCount);
            picture = m_form.ImageCount;
            m_form.ImageList4->add(m_form.ImageList4->picture(int(ListKind::Image)));
            thumbnails().request(generation, picture, prefix + name);
        }
        const int row = list->addItem(name);
        ++counter;
        if (!yieldAfter(counter, generation)) {
            return false;
        }
        const FileOps::Status status = listed.status(name);
        total += status.length;
        list->setItemSize(row, status.length);
        list->setItemIcon(row, picture);
        list->setItemDate(row, status.modifiedMs);
    }

    m_form.ObjectCountText = (counter == 0 ? QString() : QString::number(counter)) + QStringLiteral(" Object exists");
    m_form.ByteTotalText = QString::number(total) + QStringLiteral(" Byte");
    m_form.StatusBar1->setPanelText(1, m_form.ObjectCountText);
    m_form.StatusBar1->setPanelText(2, m_form.ByteTotalText);
    return true;
}

void Listing::closingSteps(quint64 generation)
{
    if (m_fillGeneration != generation) {
        return; // a newer fill owns the list
    }
    m_form.ListView1->show();
    m_form.ListView1->setFocus();
    m_form.setMousePointer(MousePointer::Default);
}
