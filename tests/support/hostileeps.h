#pragma once

#include <QByteArray>
#include <QImage>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>

// PostScript files that attack the user's files from inside Ghostscript's safe mode, which lets
// PostScript read, write and delete anything beneath Ghostscript's temporary folder, and a victim
// folder for them to attack. A test points the workers' temporary folder ($TMPDIR) at the victim's
// parent, so that each attack succeeds wherever Ghostscript is not given a folder of its own.
namespace HostileEps {
enum class Attack
{
    Delete, // removes every file of the victim folder
    Plant, // writes a new file into it
    Read, // draws the text of a file in it onto the page
};

// The victim folder inside parent, with a few files of known content.
QString makeVictim(const QString &parent);

// The attack on the victim folder: a 200 by 100 point page, white but for what the attack draws.
QByteArray file(Attack attack, const QString &victim);

// What the attacks did to the victim folder ("f2.txt is gone", "planted.txt was planted"), or empty.
QString damage(const QString &victim);

// The column "attack" (an Attack as int) and a row for each attack, for a test's _data.
void addAttackRows();

// Whether the decoding worker and Ghostscript are there to be attacked.
bool canRun();

// While it lives, the decoding workers' temporary folder ($TMPDIR) is a new folder that holds the
// victim folder, as /tmp holds files under /tmp; the workers running before and after it are ended,
// so that each side sees its own.
class WorkersTemporaryFolder
{
public:
    WorkersTemporaryFolder();
    ~WorkersTemporaryFolder();
    WorkersTemporaryFolder(const WorkersTemporaryFolder &) = delete;
    WorkersTemporaryFolder &operator=(const WorkersTemporaryFolder &) = delete;

    QString victim() const { return m_victim; }
    // Ends the workers and gives the old $TMPDIR back; what the folder then holds.
    QStringList end();

private:
    QTemporaryDir m_dir;
    QByteArray m_old;
    QString m_victim;
    bool m_ended = false;
};

// Whether the picture is the white page that the attacks draw when they fail (a dark pixel is
// the victim's text or the bar drawn with it).
bool isBlank(const QImage &image);
} // namespace HostileEps
