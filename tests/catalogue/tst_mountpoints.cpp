#include "app/mainwindow.h"
#include "catalogue/listing.h"
#include "platform/drives.h"
#include "platform/filename.h"
#include "platform/fileops.h"
#include "support/formtesting.h"

#include <QApplication>
#include <QDir>
#include <QProcess>
#include <QTest>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

// Folders that are mount points of other volumes, with real tmpfs volumes mounted in a private
// mount namespace of this test (and of the probe it starts), so that nothing outside sees them.
namespace {
QString s_unavailable; // why no volume could be mounted here, empty when one is
QString s_base; // a folder of the root volume (or whatever holds /tmp)
QString s_disk; // s_base + "/disk", a tmpfs mounted at start

bool writeProcFile(const char *path, const QByteArray &text)
{
    const int fd = ::open(path, O_WRONLY | O_CLOEXEC);
    if (fd < 0) {
        return false;
    }
    const bool written = ::write(fd, text.constData(), size_t(text.size())) == ssize_t(text.size());
    ::close(fd);
    return written;
}

QString failure(const char *what)
{
    return QStringLiteral("%1 failed: %2").arg(QLatin1String(what), QString::fromLocal8Bit(std::strerror(errno)));
}

// Leaves the machine's mount table for one of this process's own; false with the reason when the
// kernel or the container does not allow it.
bool enterPrivateMountNamespace()
{
    if (geteuid() == 0) {
        if (unshare(CLONE_NEWNS) != 0) {
            s_unavailable = failure("unshare(CLONE_NEWNS)");
            return false;
        }
    } else {
        const QByteArray uid = QByteArray::number(getuid());
        const QByteArray gid = QByteArray::number(getgid());
        if (unshare(CLONE_NEWUSER | CLONE_NEWNS) != 0) {
            s_unavailable = failure("unshare(CLONE_NEWUSER | CLONE_NEWNS)");
            return false;
        }
        // keep our own ids inside the user namespace, so that the files we make stay ours
        if (!writeProcFile("/proc/self/setgroups", "deny") || !writeProcFile("/proc/self/uid_map", uid + ' ' + uid + " 1")
            || !writeProcFile("/proc/self/gid_map", gid + ' ' + gid + " 1")) {
            s_unavailable = failure("mapping the user namespace's ids");
            return false;
        }
    }
    // mounts made here stay here
    if (mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) {
        s_unavailable = failure("making the mounts private");
        return false;
    }
    return true;
}

bool mountTmpfs(const QString &folder)
{
    const QByteArray path = FileName::encode(folder);
    if (::mkdir(path.constData(), 0700) != 0 && errno != EEXIST) {
        s_unavailable = failure("mkdir");
        return false;
    }
    if (mount("vexmira-test", path.constData(), "tmpfs", MS_NOSUID | MS_NODEV, "size=4m,mode=0700") != 0) {
        s_unavailable = failure("mounting a tmpfs");
        return false;
    }
    return true;
}

void prepare()
{
    if (!enterPrivateMountNamespace()) {
        return;
    }
    QByteArray base = "/tmp/vexmira-mounts-XXXXXX";
    if (!mkdtemp(base.data())) {
        s_unavailable = failure("mkdtemp");
        return;
    }
    s_base = QString::fromLocal8Bit(base);
    s_disk = s_base + QStringLiteral("/disk");
    if (!mountTmpfs(s_disk)) {
        s_disk.clear();
    }
}

void unmountAndRemove()
{
    if (s_base.isEmpty()) {
        return;
    }
    for (const QString &folder : {s_base + QStringLiteral("/late"), s_disk}) {
        if (!folder.isEmpty()) {
            umount2(FileName::encode(folder).constData(), MNT_DETACH);
        }
    }
    QDir(s_base).removeRecursively();
}
} // namespace

class TestMountPoints : public QObject
{
    Q_OBJECT

    // the root is the suite's own folder of mount points, kept from test to test
    std::unique_ptr<FormFixture> m_fixture;
    MainWindow *m_form = nullptr;

    int row(const QString &text) const
    {
        for (int i = 0; i < m_form->ListView1->itemCount(); ++i) {
            if (m_form->ListView1->itemText(i) == text) {
                return i;
            }
        }
        return -1;
    }

private Q_SLOTS:
    void initTestCase()
    {
        if (!s_unavailable.isEmpty()) {
            QSKIP(qPrintable(QStringLiteral("no volume can be mounted for the test here: ") + s_unavailable));
        }
        writeTestFile(s_disk + QStringLiteral("/ontmpfs.txt"), "on the tmpfs");
        makeTestFolder(s_disk + QStringLiteral("/deeper"));
        writeTestFile(s_base + QStringLiteral("/beside.txt"), "beside");
    }

    void init()
    {
        m_fixture = std::make_unique<FormFixture>(s_base);
        m_form = m_fixture->buildForm();
        m_form->Form_Resize();
        enterFolder(*m_form, s_base);
        m_form->listing().ListView();
    }

    void cleanup()
    {
        m_form = nullptr;
        m_fixture.reset();
    }

    // From the folder holding it, the mount point is entered by a double click, Enter or a typed
    // path: the list shows the tmpfs, the drive box shows that volume, which becomes the current
    // drive with the folder as its current folder. ".." goes back to the volume beneath.
    void enteringAMountPoint_data()
    {
        QTest::addColumn<QString>("how");
        QTest::addColumn<bool>("mountedLate"); // mounted after the program read the volumes
        QTest::newRow("double click") << "double" << false;
        QTest::newRow("Enter") << "enter" << false;
        QTest::newRow("typed path") << "typed" << false;
        QTest::newRow("double click on a volume mounted meanwhile") << "double" << true;
    }

    void enteringAMountPoint()
    {
        QFETCH(QString, how);
        QFETCH(bool, mountedLate);
        const QString below = Drives::instance().driveOf(s_base);
        QString volume = s_disk;
        if (mountedLate) {
            volume = s_base + QStringLiteral("/late");
            QVERIFY2(mountTmpfs(volume), qPrintable(s_unavailable));
            writeTestFile(volume + QStringLiteral("/ontmpfs.txt"), "late");
            m_form->listing().View(QString());
        }
        QCOMPARE(m_form->Dir1->path(), s_base);
        const int index = row(volume.mid(s_base.size() + 1));
        QVERIFY(index >= 0);
        openListEntry(*m_form, index, how, volume);
        verifyListedOnDrive(*m_form, volume, volume);
        if (QTest::currentTestFailed()) {
            return;
        }
        QVERIFY(row(QStringLiteral("ontmpfs.txt")) >= 0);
        QVERIFY(row(QStringLiteral("beside.txt")) < 0);
        QVERIFY2(m_form->Drive1->currentText().contains(QStringLiteral("vexmira-test")), qPrintable(m_form->Drive1->currentText()));

        // back up through ".." to the volume beneath, which kept its own current folder
        QCOMPARE(Drives::instance().folderOf(below), s_base);
        QVERIFY(row(QStringLiteral("..")) >= 0);
        m_form->listing().View(QStringLiteral(".."));
        verifyListedOnDrive(*m_form, s_base, below);
        if (QTest::currentTestFailed()) {
            return;
        }
        QCOMPARE(Drives::instance().folderOf(volume), volume);
        QVERIFY(row(QStringLiteral("beside.txt")) >= 0);
        QVERIFY(m_fixture->boxes().asked.isEmpty());
        if (mountedLate) {
            QVERIFY(umount2(FileName::encode(volume).constData(), MNT_DETACH) == 0);
        }
    }

    // Inside the volume, a subfolder is entered as usual, and picking the volume in the drive
    // box later lists the folder it was left in.
    void theVolumeKeepsItsFolder()
    {
        m_form->listing().View(QStringLiteral("disk"));
        m_form->listing().View(QStringLiteral("deeper"));
        QCOMPARE(m_form->Dir1->path(), s_disk + QStringLiteral("/deeper"));
        QCOMPARE(m_form->Drive1->drive(), s_disk);
        m_form->Drive1->setCurrentIndex(m_form->Drive1->findData(QStringLiteral("/")));
        QCOMPARE(m_form->Dir1->path(), Drives::instance().folderOf(QStringLiteral("/")));
        m_form->Drive1->setCurrentIndex(m_form->Drive1->findData(s_disk));
        QCOMPARE(m_form->Dir1->path(), s_disk + QStringLiteral("/deeper"));
        QVERIFY(m_fixture->boxes().asked.isEmpty());
    }

    // The probe walks the same way, in this mount namespace: a caption after the listing and
    // after each step, then the last listing.
    void probeWalksIntoTheMountPoint()
    {
        QProcess probe;
        probe.start(QStringLiteral(VEXMIRA_PROBE), {QStringLiteral("walk"), s_base, QStringLiteral("disk"), QStringLiteral("deeper"), QStringLiteral("..")});
        QVERIFY(probe.waitForFinished(60000));
        const QByteArray err = probe.readAllStandardError();
        QCOMPARE(probe.exitCode(), 0);
        const QList<QByteArray> lines = probe.readAllStandardOutput().split('\n');
        const QByteArray base = FileName::encode(s_base);
        QCOMPARE(lines.value(0), "caption\tVexmira  [" + base + ']');
        QCOMPARE(lines.value(1), "caption\tVexmira  [" + base + "/disk]");
        QCOMPARE(lines.value(2), "caption\tVexmira  [" + base + "/disk/deeper]");
        QCOMPARE(lines.value(3), "caption\tVexmira  [" + base + "/disk]");
        QCOMPARE(lines.value(4), "3\t\t\t..");
        QVERIFY2(lines.value(5).endsWith("\tdeeper"), lines.value(5).constData());
        QVERIFY2(lines.value(6).startsWith("4\t12\t") && lines.value(6).endsWith("\tontmpfs.txt"), lines.value(6).constData());
        QCOMPARE(lines.value(7), "status\t2 Object exists\t12 Byte");
        QVERIFY2(!err.contains("error"), err.constData());
    }
};

int main(int argc, char **argv)
{
    // before any thread starts: a process with threads cannot leave its user namespace
    prepare();
    QApplication app(argc, argv);
    TestMountPoints test;
    const int result = QTest::qExec(&test, argc, argv);
    unmountAndRemove();
    return result;
}

#include "tst_mountpoints.moc"
