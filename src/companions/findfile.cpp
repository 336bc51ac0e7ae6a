#include "findfile.h"

#include "companions/formtop.h"
#include "companions/progresslabel.h"
#include "companions/screen.h"
#include "form/workrun.h"
#include "formats/runtimeerror.h"
#include "platform/drives.h"
#include "platform/filename.h"
#include "platform/fileops.h"
#include "platform/runtime.h"

#include <QElapsedTimer>
#include <QStringBuilder>

#include <dirent.h>
#include <vector>

namespace {
// Longest a folder's reading may hold the event loop before it turns it once.
constexpr qint64 ReadSliceMs = 20;

const QChar Slash = QLatin1Char('/');

bool isNormalFile(const QString &path)
{
    // a failed test counts as a miss
    const int attributes = FileOps::attributes(path, std::nothrow);
    return attributes >= 0 && (attributes & (FileOps::Hidden | FileOps::System | FileOps::Directory)) == 0;
}

// The kernel's own trees: they hold no programs, and some of their files block a reader.
bool isKernelTree(const QString &folder)
{
    for (const QLatin1String tree : {QLatin1String("/proc/"), QLatin1String("/sys/"), QLatin1String("/dev/")}) {
        if (folder.startsWith(tree)) {
            return true;
        }
    }
    return false;
}

// The root of the volume that holds folder, with its final "/".
QString volumeRootOf(const QString &folder)
{
    QString root = Drives::instance().driveOf(folder);
    if (!root.endsWith(Slash)) {
        root += Slash;
    }
    return root;
}

class FolderQueue
{
public:
    FolderQueue() { m_slots.reserve(64); }

    bool full() const { return m_count >= Common::FolderQueueSlots; }
    bool pending() const { return m_head < m_count; }
    void add(QString folder)
    {
        if (!full()) {
            ++m_count;
            m_slots.push_back(std::move(folder));
        }
    }
    QString take()
    {
        ++m_head;
        // the slot is not needed again: its text goes with it
        return std::move(m_slots[size_t(m_head - 1)]);
    }

private:
    std::vector<QString> m_slots; // positions 1 to m_count
    int m_head = 0; // the position last taken
    int m_count = 0; // the position last filled
};

// Queues the plain folders of cur, in the order the file system lists them. A folder that cannot
// be read adds nothing; one that is read for long turns the event loop between slices.
void queueSubfolders(const QString &cur, FolderQueue &queue, QElapsedTimer &sinceYield)
{
    if (queue.full()) {
        return; // nothing more would be queued
    }
    try {
        FileOps::FolderReader reader(cur);
        FileOps::FolderReader::Entry entry;
        while (!queue.full() && reader.next(entry)) {
            // hidden names, links and anything that is no folder never have the value 16: only
            // folders (and entries whose type the file system does not tell) are looked at
            if (entry.name[0] != '.' && (entry.type == DT_DIR || entry.type == DT_UNKNOWN)) {
                try {
                    if (reader.attributes(entry.name) == FileOps::Directory) {
                        QString folder = cur + FileName::decode(entry.name, qsizetype(strlen(entry.name))) + Slash;
                        if (!isKernelTree(folder)) {
                            queue.add(std::move(folder));
                        }
                    }
                } catch (const RuntimeError &) {
                    // an entry whose attributes cannot be read is not queued
                }
            }
            if (Common::FindActive != -1) {
                return;
            }
            if (reader.sliceDone() && sinceYield.elapsed() >= ReadSliceMs) {
                Runtime::doEvents();
                sinceYield.start();
                if (Common::FindActive != -1) {
                    return;
                }
            }
        }
    } catch (const RuntimeError &) {
        // a folder that cannot be listed adds no subfolders
    }
}

void endSearch()
{
    Screen::setMousePointer(MousePointer::Default);
    FormTop::unload();
}
} // namespace

QString Common::LocateProgram(const QString &path)
{
    if (isNormalFile(path)) {
        return path;
    }
    const qsizetype slash = path.lastIndexOf(Slash);
    if (slash < 0) {
        return QString();
    }
    return FindFile(path.mid(slash + 1), Runtime::programFolder());
}

QString Common::FindFile(const QString &name, const QString &start)
{
    Screen::setMousePointer(MousePointer::Hourglass);
    FormTop::load().Label1->setText(QStringLiteral("Start to find file"));
    FormTop::load().Show();

    FolderQueue queue;
    if (!start.isEmpty()) {
        queue.add(start.left(start.lastIndexOf(Slash) + 1));
        queue.add(volumeRootOf(start));
    } else {
        queue.add(QString(Slash));
    }

    QElapsedTimer sinceYield;
    sinceYield.start();
    while (queue.pending()) {
        const QString cur = queue.take();
        if (FindActive != -1) {
            break;
        }
        if (isKernelTree(cur)) {
            continue;
        }
        const QString candidate = cur + name;
        if (isNormalFile(candidate)) {
            endSearch();
            return candidate;
        }
        FormTop::load().Label1->setText(QStringLiteral("File find : ") % name % QStringLiteral(" ? ") % cur);
        queueSubfolders(cur, queue, sinceYield);
        Runtime::doEvents();
        sinceYield.start();
    }
    endSearch();
    return QString();
}
