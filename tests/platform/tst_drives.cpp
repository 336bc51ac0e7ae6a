#include "formats/runtimeerror.h"
#include "platform/drives.h"
#include "platform/fileops.h"
#include "support/errorof.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QTest>

using namespace Qt::StringLiterals;

namespace {

QList<Drives::Volume> volumesAt(const QStringList &roots)
{
    QList<Drives::Volume> volumes;
    for (const QString &root : roots) {
        volumes.append(Drives::Volume{root, QString(), u"ext4"_s});
    }
    return volumes;
}

} // namespace

// Drives over fake volumes: the root file system plus <tmp>/vol1 and <tmp>/vol2 as mount points.
class TestDrives : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void init();
    void cleanup();

    void startsFromTheWorkingFolder();
    void resetForgetsFolders();
    void volumesAreTheFixedOnes();
    void driveOf_data();
    void driveOf();
    void eachDriveKeepsItsFolder();
    void changeFolderOnCurrentDrive();
    void changeFolderRelative();
    void changeFolderFails_data();
    void changeFolderFails();
    void setCurrentDriveFails_data();
    void setCurrentDriveFails();
    void vanishedFolderFallsBackToRoot();
    void enterFolder_data();
    void enterFolder();

private:
    void expectUnchanged(const QString &working, const QString &current, const QString &vol1Folder, const QString &vol2Folder);

    QTemporaryDir m_dir;
    QString m_tmp; // the real name of the temporary folder
    QString m_vol1;
    QString m_vol2;
    QString m_savedFolder;
    QByteArray m_savedPwd;
    bool m_hadPwd = false;
};

void TestDrives::initTestCase()
{
    QVERIFY(m_dir.isValid());
    m_tmp = QFileInfo(m_dir.path()).canonicalFilePath();
    m_vol1 = m_tmp + u"/vol1"_s;
    m_vol2 = m_tmp + u"/vol2"_s;
    QDir tmp(m_tmp);
    for (const QString &folder : {u"plain/deeper"_s, u"vol1/a/b"_s, u"vol2/a"_s, u"vol2/c"_s}) {
        QVERIFY(tmp.mkpath(folder));
    }
    QFile file(m_vol1 + u"/file.txt"_s);
    QVERIFY(file.open(QIODevice::WriteOnly));
}

void TestDrives::init()
{
    m_savedFolder = QDir::currentPath();
    m_hadPwd = qEnvironmentVariableIsSet("PWD");
    m_savedPwd = qgetenv("PWD");
    qunsetenv("PWD");
    QVERIFY(QDir::setCurrent(m_tmp));
    Drives &drives = Drives::instance();
    drives.setVolumesForTesting(volumesAt({u"/"_s, m_vol1, m_vol2}));
    drives.reset();
}

void TestDrives::cleanup()
{
    Drives &drives = Drives::instance();
    drives.setAvailabilityHookForTesting({});
    QVERIFY(QDir::setCurrent(m_savedFolder));
    if (m_hadPwd) {
        qputenv("PWD", m_savedPwd);
    }
    drives.setVolumesForTesting({});
    drives.reset();
}

void TestDrives::expectUnchanged(const QString &working, const QString &current, const QString &vol1Folder, const QString &vol2Folder)
{
    const Drives &drives = Drives::instance();
    QCOMPARE(QDir::currentPath(), working);
    QCOMPARE(drives.currentDrive(), current);
    QCOMPARE(drives.folderOf(m_vol1), vol1Folder);
    QCOMPARE(drives.folderOf(m_vol2), vol2Folder);
}

void TestDrives::startsFromTheWorkingFolder()
{
    Drives &drives = Drives::instance();
    QCOMPARE(drives.currentDrive(), u"/"_s);
    QCOMPARE(drives.currentFolder(), m_tmp);
    QCOMPARE(drives.folderOf(u"/"_s), m_tmp);
    // the other drives start at their roots
    QCOMPARE(drives.folderOf(m_vol1), m_vol1);
    QCOMPARE(drives.folderOf(m_vol2), m_vol2);

    // started inside a volume, that volume is current and the root file system is at "/"
    QVERIFY(QDir::setCurrent(m_vol2 + u"/a"_s));
    drives.reset();
    QCOMPARE(drives.currentDrive(), m_vol2);
    QCOMPARE(drives.currentFolder(), m_vol2 + u"/a"_s);
    QCOMPARE(drives.folderOf(u"/"_s), u"/"_s);
    QCOMPARE(drives.folderOf(m_vol1), m_vol1);
}

void TestDrives::resetForgetsFolders()
{
    Drives &drives = Drives::instance();
    drives.changeFolder(m_vol1 + u"/a"_s);
    drives.changeFolder(m_vol2 + u"/c"_s);
    drives.setCurrentDrive(m_vol2);
    QCOMPARE(QDir::currentPath(), m_vol2 + u"/c"_s);

    drives.reset();
    QCOMPARE(drives.currentDrive(), m_vol2);
    QCOMPARE(drives.currentFolder(), m_vol2 + u"/c"_s);
    QCOMPARE(drives.folderOf(m_vol1), m_vol1);
    QCOMPARE(drives.folderOf(u"/"_s), u"/"_s);
}

void TestDrives::volumesAreTheFixedOnes()
{
    const QList<Drives::Volume> volumes = Drives::instance().volumes();
    QStringList roots;
    for (const Drives::Volume &volume : volumes) {
        roots.append(volume.root);
    }
    QCOMPARE(roots, (QStringList{u"/"_s, m_vol1, m_vol2}));
}

void TestDrives::driveOf_data()
{
    QTest::addColumn<QString>("path");
    QTest::addColumn<QString>("drive");
    QTest::newRow("root") << u"/"_s << u"/"_s;
    QTest::newRow("outside every volume") << u"/home/user"_s << u"/"_s;
    QTest::newRow("parent of a mount point") << u"/mnt"_s << u"/"_s;
    QTest::newRow("mount point") << u"/mnt/a"_s << u"/mnt/a"_s;
    QTest::newRow("inside") << u"/mnt/a/x/y"_s << u"/mnt/a"_s;
    QTest::newRow("longer sibling") << u"/mnt/ab"_s << u"/mnt/ab"_s;
    QTest::newRow("inside longer sibling") << u"/mnt/ab/x"_s << u"/mnt/ab"_s;
    QTest::newRow("no mount point") << u"/mnt/abc"_s << u"/"_s;
    QTest::newRow("nested mount point") << u"/mnt/a/inner"_s << u"/mnt/a/inner"_s;
    QTest::newRow("inside nested") << u"/mnt/a/inner/x"_s << u"/mnt/a/inner"_s;
    QTest::newRow("beside nested") << u"/mnt/a/innerx"_s << u"/mnt/a"_s;
}

void TestDrives::driveOf()
{
    QFETCH(QString, path);
    QFETCH(QString, drive);
    // the nested mount point comes before the one holding it
    Drives::instance().setVolumesForTesting(volumesAt({u"/"_s, u"/mnt/a/inner"_s, u"/mnt/ab"_s, u"/mnt/a"_s}));
    QCOMPARE(Drives::instance().driveOf(path), drive);
}

void TestDrives::eachDriveKeepsItsFolder()
{
    Drives &drives = Drives::instance();

    // a folder on another drive is remembered there; the working folder stays
    drives.changeFolder(m_vol1 + u"/a/b"_s);
    QCOMPARE(QDir::currentPath(), m_tmp);
    QCOMPARE(drives.currentDrive(), u"/"_s);
    QCOMPARE(drives.currentFolder(), m_tmp);
    QCOMPARE(drives.folderOf(m_vol1), m_vol1 + u"/a/b"_s);
    QCOMPARE(drives.folderOf(m_vol2), m_vol2);

    drives.changeFolder(m_vol2 + u"/c"_s);
    QCOMPARE(QDir::currentPath(), m_tmp);
    QCOMPARE(drives.folderOf(m_vol2), m_vol2 + u"/c"_s);

    // making the drive current enters its folder
    drives.setCurrentDrive(m_vol1);
    QCOMPARE(drives.currentDrive(), m_vol1);
    QCOMPARE(drives.currentFolder(), m_vol1 + u"/a/b"_s);
    QCOMPARE(QDir::currentPath(), m_vol1 + u"/a/b"_s);
    QCOMPARE(FileOps::workingFolder(), m_vol1 + u"/a/b"_s);
    QCOMPARE(drives.folderOf(u"/"_s), m_tmp);

    drives.setCurrentDrive(m_vol2);
    QCOMPARE(QDir::currentPath(), m_vol2 + u"/c"_s);
    QCOMPARE(drives.folderOf(m_vol1), m_vol1 + u"/a/b"_s);

    drives.setCurrentDrive(u"/"_s);
    QCOMPARE(QDir::currentPath(), m_tmp);
    QCOMPARE(drives.currentFolder(), m_tmp);

    // making the current drive current again stays where it is
    drives.setCurrentDrive(u"/"_s);
    QCOMPARE(QDir::currentPath(), m_tmp);
}

void TestDrives::changeFolderOnCurrentDrive()
{
    Drives &drives = Drives::instance();
    drives.changeFolder(m_tmp + u"/plain/deeper"_s);
    QCOMPARE(QDir::currentPath(), m_tmp + u"/plain/deeper"_s);
    QCOMPARE(drives.currentFolder(), m_tmp + u"/plain/deeper"_s);
    QCOMPARE(drives.currentDrive(), u"/"_s);

    drives.setCurrentDrive(m_vol1);
    drives.changeFolder(m_vol1 + u"/a"_s);
    QCOMPARE(QDir::currentPath(), m_vol1 + u"/a"_s);
    QCOMPARE(drives.currentFolder(), m_vol1 + u"/a"_s);
    // the other drive kept its folder
    QCOMPARE(drives.folderOf(u"/"_s), m_tmp + u"/plain/deeper"_s);

    // names are cleaned before they are kept
    drives.changeFolder(m_vol1 + u"/a/./b/"_s);
    QCOMPARE(drives.currentFolder(), m_vol1 + u"/a/b"_s);
    QCOMPARE(QDir::currentPath(), m_vol1 + u"/a/b"_s);
}

void TestDrives::changeFolderRelative()
{
    Drives &drives = Drives::instance();
    drives.setCurrentDrive(m_vol1);

    drives.changeFolder(u"a/b"_s);
    QCOMPARE(drives.currentFolder(), m_vol1 + u"/a/b"_s);
    QCOMPARE(QDir::currentPath(), m_vol1 + u"/a/b"_s);

    drives.changeFolder(u".."_s);
    QCOMPARE(drives.currentFolder(), m_vol1 + u"/a"_s);
    QCOMPARE(QDir::currentPath(), m_vol1 + u"/a"_s);

    drives.changeFolder(u"."_s);
    QCOMPARE(drives.currentFolder(), m_vol1 + u"/a"_s);

    // relative to the current drive's folder, even when it lands on another drive
    drives.changeFolder(u"../../vol2/a"_s);
    QCOMPARE(drives.currentDrive(), m_vol1);
    QCOMPARE(QDir::currentPath(), m_vol1 + u"/a"_s);
    QCOMPARE(drives.folderOf(m_vol2), m_vol2 + u"/a"_s);
}

void TestDrives::changeFolderFails_data()
{
    QTest::addColumn<QString>("path");
    QTest::newRow("missing on the current drive") << u"plain/missing"_s;
    QTest::newRow("missing on another drive") << u"vol1/missing"_s;
    QTest::newRow("missing drive folder deeper") << u"vol2/missing/deeper"_s;
    QTest::newRow("file on another drive") << u"vol1/file.txt"_s;
    QTest::newRow("inside a file") << u"vol1/file.txt/x"_s;
}

void TestDrives::changeFolderFails()
{
    QFETCH(QString, path);
    Drives &drives = Drives::instance();
    drives.changeFolder(m_vol2 + u"/c"_s);

    for (const QString &target : {path, m_tmp + QLatin1Char('/') + path}) {
        QCOMPARE(errorOf([&] { drives.changeFolder(target); }), int(ErrorNumber::PathNotFound));
        expectUnchanged(m_tmp, u"/"_s, m_vol1, m_vol2 + u"/c"_s);
        QCOMPARE(drives.currentFolder(), m_tmp);
    }
}

void TestDrives::setCurrentDriveFails_data()
{
    QTest::addColumn<QString>("drive");
    QTest::addColumn<bool>("known");
    QTest::addColumn<int>("number");
    QTest::newRow("not ready") << u"vol2"_s << true << int(ErrorNumber::DiskNotReady);
    QTest::newRow("not mounted") << u"vol3"_s << false << int(ErrorNumber::DeviceUnavailable);
}

void TestDrives::setCurrentDriveFails()
{
    QFETCH(QString, drive);
    QFETCH(bool, known);
    QFETCH(int, number);
    const QString root = m_tmp + QLatin1Char('/') + drive;
    Drives &drives = Drives::instance();
    QStringList asked;
    drives.setAvailabilityHookForTesting([&](const QString &r) {
        asked.append(r);
        return r != m_vol2;
    });
    drives.changeFolder(m_vol1 + u"/a"_s);
    drives.changeFolder(m_vol2 + u"/c"_s);
    drives.changeFolder(m_tmp + u"/plain"_s);

    QCOMPARE(errorOf([&] { drives.setCurrentDrive(root); }), number);
    expectUnchanged(m_tmp + u"/plain"_s, u"/"_s, m_vol1 + u"/a"_s, m_vol2 + u"/c"_s);
    QCOMPARE(drives.currentFolder(), m_tmp + u"/plain"_s);
    if (known) {
        QCOMPARE(asked, QStringList{root});
    }

    // the drives that are ready still work
    drives.setCurrentDrive(m_vol1);
    QCOMPARE(QDir::currentPath(), m_vol1 + u"/a"_s);
    QCOMPARE(drives.currentDrive(), m_vol1);
}

void TestDrives::vanishedFolderFallsBackToRoot()
{
    Drives &drives = Drives::instance();
    QVERIFY(QDir(m_vol2).mkpath(u"gone"_s));
    drives.changeFolder(m_vol2 + u"/gone"_s);
    QVERIFY(QDir(m_vol2).rmdir(u"gone"_s));

    drives.setCurrentDrive(m_vol2);
    QCOMPARE(drives.currentDrive(), m_vol2);
    QCOMPARE(drives.currentFolder(), m_vol2);
    QCOMPARE(QDir::currentPath(), m_vol2);
}

// Entering a folder as the list does: the volume that holds it becomes current with it as its
// folder, a mount point below the current drive included; the other volumes keep theirs. A
// folder that cannot be entered changes nothing. Paths: relative to the current folder (which
// is <tmp>/plain), or "@" for <tmp>.
void TestDrives::enterFolder_data()
{
    QTest::addColumn<QString>("path");
    QTest::addColumn<QString>("drive"); // empty: it fails
    QTest::addColumn<QString>("folder");
    QTest::newRow("a subfolder on the same drive") << u"deeper"_s << u"/"_s << u"@/plain/deeper"_s;
    QTest::newRow("a mount point below the current drive") << u"../vol1"_s << u"@/vol1"_s << u"@/vol1"_s;
    QTest::newRow("inside the other volume") << u"@/vol2/a"_s << u"@/vol2"_s << u"@/vol2/a"_s;
    QTest::newRow("up to the drive's parent") << u".."_s << u"/"_s << u"@"_s;
    QTest::newRow("missing") << u"../vol1/missing"_s << QString() << QString();
    QTest::newRow("a file") << u"../vol1/file.txt"_s << QString() << QString();
}

void TestDrives::enterFolder()
{
    QFETCH(QString, path);
    QFETCH(QString, drive);
    QFETCH(QString, folder);
    path.replace(u"@"_s, m_tmp);
    drive.replace(u"@"_s, m_tmp);
    folder.replace(u"@"_s, m_tmp);
    Drives &drives = Drives::instance();
    drives.changeFolder(m_vol2 + u"/c"_s);
    drives.changeFolder(m_tmp + u"/plain"_s);
    if (drive.isEmpty()) {
        QCOMPARE(errorOf([&] { drives.enterFolder(path); }), int(ErrorNumber::PathNotFound));
        expectUnchanged(m_tmp + u"/plain"_s, u"/"_s, m_vol1, m_vol2 + u"/c"_s);
        return;
    }
    QCOMPARE(drives.enterFolder(path), drive);
    QCOMPARE(drives.currentDrive(), drive);
    QCOMPARE(drives.currentFolder(), folder);
    QCOMPARE(QDir::currentPath(), folder);
    if (drive != u"/"_s) {
        QCOMPARE(drives.folderOf(u"/"_s), m_tmp + u"/plain"_s);
    }
    if (drive != m_vol2) {
        QCOMPARE(drives.folderOf(m_vol2), m_vol2 + u"/c"_s);
    }
}

QTEST_GUILESS_MAIN(TestDrives)
#include "tst_drives.moc"
