#pragma once

#include "controls/imagelist.h"

#include <QObject>
#include <QString>

#include <memory>

class CExecIcons;
class Preview;
class Thumbnails;
class WorkRun;

// The folder listing: fills ListView1 with "..", the subfolders and the matching files.
// A QObject so that the controls' events connected to it end with it.
class Listing : public QObject
{
public:
    // Files are handed to preview; the form shows the list.
    Listing(WorkRun &form, Preview &preview);
    ~Listing();

    // The full listing: the current folder of the drive in the drive box.
    void ListView();
    // Opens an entry of the listed folder: a file is previewed, a folder (or ".." or the empty
    // text for the folder itself) is listed. A path in place of a name is taken relative to the
    // listed folder, or as it stands when absolute. stepping: Back or Next opens the file, and
    // the preview only looks (it starts no program and links nothing).
    void View(const QString &entry, bool stepping = false);
    // The folder list moved: the file list follows it. It takes the read the folder list just
    // made and reads nothing itself, so it cannot fail: it runs inside the folder list's setPath,
    // raised by a signal, and an error thrown there would have to cross the signal. A folder that
    // cannot be read fails in setPath itself, before the change, into its caller.
    void Dir1_Change();

    // The small pictures of image files that View asks for while "Image file preview" is on.
    Thumbnails &thumbnails();

    // The strip that shows the icons of a program selected in the list; none until the window is
    // loaded.
    void setIconStrip(CExecIcons *strip) { m_iconStrip = strip; }

    // True when path is the root of the tree that holds every drive (no ".." row there); the
    // mount point of another volume has a parent and shows "..".
    static bool isDriveRoot(const QString &path);
    // The folder as a prefix of names: with "/" appended when it does not end in one.
    static QString folderPrefix(const QString &path);

    // The stored type pictures at the head of the image list; a listing's own pictures follow.
    static constexpr int storedPictures = ImageList::StoredPictures;

    // Counts the fills; a fill that finds a newer one after a yield stops there.
    quint64 fillGeneration() const { return m_fillGeneration; }

private:
    // Detaches the image list, drops every picture after the stored ones and attaches it again.
    void startPicturesAfresh();
    // Adds the parent row, the subfolders and the files and sets the status texts. Returns false
    // when a newer fill started while this one yielded; the list then belongs to the newer one.
    bool fill(quint64 generation, const QString &folder, bool smallPictures);
    bool yieldAfter(int counter, quint64 generation);
    void closingSteps(quint64 generation);

    WorkRun &m_form;
    Preview &m_preview;
    CExecIcons *m_iconStrip = nullptr;
    std::unique_ptr<Thumbnails> m_thumbnails;
    quint64 m_fillGeneration = 0;
};
