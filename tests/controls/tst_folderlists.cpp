// The folder list and the file list on real folders, without a window: what they list, in which
// order, what they leave out, how they fail, and which of two reads wins.
#include "controls/folderlists.h"
#include "formats/runtimeerror.h"
#include "platform/filename.h"
#include "platform/folderscan.h"
#include "support/errorof.h"
#include "support/formtesting.h"

#include <QDir>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

using namespace Qt::StringLiterals;

namespace {
QStringList folderNames(const DirListBox &dirs)
{
    QStringList names;
    for (int i = 0; i < dirs.listCount(); ++i) {
        names.append(QFileInfo(dirs.list(i)).fileName());
    }
    return names;
}

QStringList fileNames(const FileListBox &files)
{
    QStringList names;
    for (int i = 0; i < files.listCount(); ++i) {
        names.append(files.list(i));
    }
    return names;
}
} // namespace

class TestFolderLists : public QObject
{
    Q_OBJECT

    std::unique_ptr<QTemporaryDir> m_tmp;
    QString m_root;

    QString at(const QString &name) const { return m_root + QLatin1Char('/') + name; }

    // Makes the entries in folder: "name/" a folder, "ro:name" a read-only file, "fifo:name" a
    // named pipe, "socket:name" a local socket, "link:name=target" a symbolic link, else a file.
    static void make(const QString &folder, const QStringList &entries)
    {
        makeTestFolder(folder);
        for (const QString &entry : entries) {
            const QString kind = entry.section(QLatin1Char(':'), 0, 0);
            const QString name = entry.section(QLatin1Char(':'), 1);
            const QString inside = folder + QLatin1Char('/');
            const QByteArray path = FileName::encode(inside + name.section(QLatin1Char('='), 0, 0));
            if (!entry.contains(QLatin1Char(':'))) {
                if (entry.endsWith(QLatin1Char('/'))) {
                    makeTestFolder(inside + entry);
                } else {
                    writeTestFile(inside + entry, "x");
                }
            } else if (kind == QLatin1String("ro")) {
                writeTestFile(inside + name, "locked");
                QCOMPARE(chmod(path.constData(), 0444), 0);
            } else if (kind == QLatin1String("fifo")) {
                QCOMPARE(mkfifo(path.constData(), 0644), 0);
            } else if (kind == QLatin1String("socket")) {
                const int fd = socket(AF_UNIX, SOCK_STREAM, 0);
                QVERIFY(fd >= 0);
                sockaddr_un address{};
                address.sun_family = AF_UNIX;
                QVERIFY(size_t(path.size()) < sizeof address.sun_path);
                memcpy(address.sun_path, path.constData(), size_t(path.size()));
                const int bound = bind(fd, reinterpret_cast<const sockaddr *>(&address), sizeof address);
                close(fd);
                QCOMPARE(bound, 0);
            } else if (kind == QLatin1String("link")) {
                QCOMPARE(symlink(FileName::encode(name.section(QLatin1Char('='), 1)).constData(), path.constData()), 0);
            } else {
                QFAIL(qPrintable(u"unknown kind of entry "_s + entry));
            }
        }
    }

private Q_SLOTS:
    void init()
    {
        m_tmp = std::make_unique<QTemporaryDir>();
        QVERIFY(m_tmp->isValid());
        m_root = QDir(m_tmp->path()).canonicalPath();
    }

    void cleanup()
    {
        FolderScan::setMinimumReadTimeForTesting(0);
        chmod(FileName::encode(at(u"locked"_s)).constData(), 0755);
        removeTestTree(m_root);
        m_tmp.reset();
    }

    void listing_data()
    {
        QTest::addColumn<QStringList>("entries");
        QTest::addColumn<QString>("pattern");
        QTest::addColumn<QStringList>("folders");
        QTest::addColumn<QStringList>("files");

        const QString all = u"*.*"_s;
        QTest::newRow("empty folder") << QStringList() << all << QStringList() << QStringList();
        QTest::newRow("sorted regardless of case, ties by the exact name")
            << QStringList{u"beta/"_s, u"alpha/"_s, u"Gamma/"_s, u"Alpha/"_s, u"b.txt"_s, u"a.TXT"_s, u"C.txt"_s, u"A.txt"_s, u"_under.txt"_s} << all
            << QStringList{u"Alpha"_s, u"alpha"_s, u"beta"_s, u"Gamma"_s} << QStringList{u"_under.txt"_s, u"A.txt"_s, u"a.TXT"_s, u"b.txt"_s, u"C.txt"_s};
        QTest::newRow("long names alike in their first characters")
            << QStringList{u"a-long-common-start-B.txt"_s, u"a-long-common-start-a.txt"_s, u"a-long-common-start-A.txt"_s} << all << QStringList()
            << QStringList{u"a-long-common-start-A.txt"_s, u"a-long-common-start-a.txt"_s, u"a-long-common-start-B.txt"_s};
        QTest::newRow("hidden folders and files left out") << QStringList{u".cache/"_s, u"shown/"_s, u".profile"_s, u"shown.txt"_s, u".x/inner.txt"_s} << all
                                                           << QStringList{u"shown"_s} << QStringList{u"shown.txt"_s};
        QTest::newRow("read-only files listed") << QStringList{u"ro:locked.txt"_s, u"open.txt"_s} << all << QStringList()
                                                << QStringList{u"locked.txt"_s, u"open.txt"_s};
        QTest::newRow("pipes, sockets and dangling links left out")
            << QStringList{u"fifo:pipe"_s, u"socket:sock"_s, u"link:dangling=nowhere"_s, u"real.txt"_s} << all << QStringList() << QStringList{u"real.txt"_s};
        QTest::newRow("links count as what they point to")
            << QStringList{u"target/"_s, u"target.txt"_s, u"link:to-folder=target"_s, u"link:to-file.txt=target.txt"_s} << all
            << QStringList{u"target"_s, u"to-folder"_s} << QStringList{u"target.txt"_s, u"to-file.txt"_s};
        QTest::newRow("the pattern picks files, never folders") << QStringList{u"a.txt"_s, u"b.BMP"_s, u"c.doc"_s, u"README"_s, u"sub.doc/"_s}
                                                                << u"*.txt;*.bmp"_s << QStringList{u"sub.doc"_s} << QStringList{u"a.txt"_s, u"b.BMP"_s};
        QTest::newRow("a pattern ending in .* takes names without a dot")
            << QStringList{u"README"_s, u"readme.md"_s, u"other"_s} << u"readme.*"_s << QStringList() << QStringList{u"README"_s, u"readme.md"_s};
        QTest::newRow("names that are not UTF-8") << QStringList{FileName::decode(QByteArray("caf\xE9/")), FileName::decode(QByteArray("\xFF.txt"))} << all
                                                  << QStringList{FileName::decode(QByteArray("caf\xE9"))}
                                                  << QStringList{FileName::decode(QByteArray("\xFF.txt"))};
    }

    void listing()
    {
        QFETCH(QStringList, entries);
        QFETCH(QString, pattern);
        QFETCH(QStringList, folders);
        QFETCH(QStringList, files);
        const QString folder = at(u"here"_s);
        make(folder, entries);

        DirListBox dirs;
        dirs.setPath(folder);
        QCOMPARE(dirs.path(), folder);
        QCOMPARE(folderNames(dirs), folders);
        for (int i = 0; i < dirs.listCount(); ++i) {
            QCOMPARE(dirs.list(i), folder + QLatin1Char('/') + folders.at(i));
        }
        QCOMPARE(dirs.list(-1), QString());
        QCOMPARE(dirs.list(dirs.listCount()), QString());

        FileListBox list;
        list.setPattern(pattern);
        list.setPath(folder);
        QCOMPARE(list.path(), folder);
        QCOMPARE(fileNames(list), files);
        QCOMPARE(list.list(-1), QString());
        QCOMPARE(list.list(list.listCount()), QString());
    }

    // The path is kept cleaned; the subfolders of the root are named without a double slash.
    void cleanedPaths()
    {
        makeTestFolder(at(u"a/b"_s));
        DirListBox dirs;
        dirs.setPath(at(u"a/./b/../"_s));
        QCOMPARE(dirs.path(), at(u"a"_s));
        QCOMPARE(dirs.list(0), at(u"a/b"_s));

        dirs.setPath(u"/"_s);
        QCOMPARE(dirs.path(), u"/"_s);
        QVERIFY(dirs.listCount() > 0);
        for (int i = 0; i < dirs.listCount(); ++i) {
            QVERIFY2(dirs.list(i).startsWith(QLatin1Char('/')) && !dirs.list(i).startsWith(u"//"_s), qPrintable(dirs.list(i)));
        }
    }

    // Every setPath that reads the folder raises the change event, after the list is made.
    void changeEvent()
    {
        makeTestFolder(at(u"one/sub"_s));
        makeTestFolder(at(u"two"_s));
        DirListBox dirs;
        QStringList seen;
        QObject::connect(&dirs, &DirListBox::changed, &dirs, [&] { seen.append(dirs.path() + u" "_s + QString::number(dirs.listCount())); });
        dirs.setPath(at(u"one"_s));
        dirs.setPath(at(u"one"_s));
        dirs.setPath(at(u"two"_s));
        QCOMPARE(seen, (QStringList{at(u"one 1"_s), at(u"one 1"_s), at(u"two 0"_s)}));
    }

    // A folder that cannot be read fails with the number of the reason; both lists keep what
    // they showed, and no change is raised.
    void errors_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<int>("error");
        QTest::newRow("missing") << u"missing"_s << int(ErrorNumber::PathNotFound);
        QTest::newRow("inside a missing folder") << u"missing/deeper"_s << int(ErrorNumber::PathNotFound);
        QTest::newRow("a file") << u"file.txt"_s << int(ErrorNumber::PathNotFound);
        QTest::newRow("not readable") << u"locked"_s << int(ErrorNumber::PermissionDenied);
    }

    void errors()
    {
        QFETCH(QString, name);
        QFETCH(int, error);
        if (name == QLatin1String("locked") && geteuid() == 0) {
            QSKIP("the super-user reads every folder");
        }
        writeTestFile(at(u"before/shown.txt"_s), "x");
        makeTestFolder(at(u"before/sub"_s));
        writeTestFile(at(u"file.txt"_s), "x");
        makeTestFolder(at(u"locked"_s));
        QCOMPARE(chmod(FileName::encode(at(u"locked"_s)).constData(), 0), 0);

        DirListBox dirs;
        FileListBox files;
        dirs.setPath(at(u"before"_s));
        files.setPath(at(u"before"_s));
        int changes = 0;
        QObject::connect(&dirs, &DirListBox::changed, &dirs, [&] { ++changes; });

        QCOMPARE(errorOf([&] { dirs.setPath(at(name)); }), error);
        QCOMPARE(errorOf([&] { files.setPath(at(name)); }), error);
        QCOMPARE(changes, 0);
        QCOMPARE(dirs.path(), at(u"before"_s));
        QCOMPARE(folderNames(dirs), QStringList{u"sub"_s});
        QCOMPARE(files.path(), at(u"before"_s));
        QCOMPARE(fileNames(files), QStringList{u"shown.txt"_s});
    }

    // When another path comes in while a folder is read (the event loop turns meanwhile), the
    // newer one is what the list shows; the older read changes nothing when it ends.
    void newerPathWins()
    {
        writeTestFile(at(u"old/old.txt"_s), "x");
        makeTestFolder(at(u"old/oldsub"_s));
        writeTestFile(at(u"new/new.txt"_s), "x");
        // every read lasts long enough for the queued call to come in during the first
        FolderScan::setMinimumReadTimeForTesting(100);

        DirListBox dirs;
        QStringList changes;
        QObject::connect(&dirs, &DirListBox::changed, &dirs, [&] { changes.append(dirs.path()); });
        bool cameIn = false; // during the read: no other event loop turns before the check
        QTimer::singleShot(0, this, [&] {
            cameIn = true;
            dirs.setPath(at(u"new"_s));
        });
        dirs.setPath(at(u"old"_s));
        QVERIFY(cameIn);
        QCOMPARE(dirs.path(), at(u"new"_s));
        QCOMPARE(dirs.listCount(), 0);
        QCOMPARE(changes, QStringList{at(u"new"_s)});

        FileListBox files;
        cameIn = false;
        QTimer::singleShot(0, this, [&] {
            cameIn = true;
            files.setPath(at(u"new"_s));
        });
        files.setPath(at(u"old"_s));
        QVERIFY(cameIn);
        QCOMPARE(files.path(), at(u"new"_s));
        QCOMPARE(fileNames(files), QStringList{u"new.txt"_s});
    }

    // The file list takes its files from the folder list's read of the same folder instead of
    // reading again, but not from a read of another folder; a new pattern applies to the last
    // read, and refresh reads again.
    void readsShared()
    {
        writeTestFile(at(u"here/first.txt"_s), "x");
        writeTestFile(at(u"other/elsewhere.txt"_s), "x");
        DirListBox dirs;
        dirs.setPath(at(u"here"_s));
        writeTestFile(at(u"here/later.txt"_s), "x");
        writeTestFile(at(u"here/later.doc"_s), "x");

        FileListBox files;
        files.setPath(at(u"here"_s), dirs.contents());
        QCOMPARE(fileNames(files), QStringList{u"first.txt"_s});

        files.setPath(at(u"other"_s), dirs.contents());
        QCOMPARE(files.path(), at(u"other"_s));
        QCOMPARE(fileNames(files), QStringList{u"elsewhere.txt"_s});

        files.setPath(at(u"here"_s), dirs.contents());
        files.setPattern(u"*.doc;*.txt"_s);
        QCOMPARE(files.pattern(), u"*.doc;*.txt"_s);
        QCOMPARE(fileNames(files), QStringList{u"first.txt"_s});
        files.refresh();
        QCOMPARE(fileNames(files), (QStringList{u"first.txt"_s, u"later.doc"_s, u"later.txt"_s}));
        files.setPattern(u"*.doc"_s);
        QCOMPARE(fileNames(files), QStringList{u"later.doc"_s});
    }
};

QTEST_GUILESS_MAIN(TestFolderLists)
#include "tst_folderlists.moc"
