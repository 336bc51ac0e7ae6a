#include "app/mainwindow.h"
#include "catalogue/listing.h"
#include "platform/drives.h"
#include "platform/filename.h"
#include "platform/fileops.h"
#include "platform/folderscan.h"
#include "support/formtesting.h"

#include "catalogue/thumbnails.h"

#include <QAction>
#include <QBuffer>
#include <QDir>
#include <QElapsedTimer>
#include <QImage>
#include <QSet>
#include <QTest>
#include <QTimer>

#include <fcntl.h>
#include <memory>
#include <unistd.h>

class TestListing : public QObject
{
    Q_OBJECT

    // previews of the files here may report failures; no real box is left open
    std::unique_ptr<FormFixture> m_fixture;
    MainWindow *m_form = nullptr;
    QString m_root;

    QString at(const QString &relative) const { return m_root + QLatin1Char('/') + relative; }

    void listFolder(const QString &folder)
    {
        enterFolder(*m_form, folder);
        m_form->listing().View(QString());
    }

    // a folder of 5 subfolders and 20 files: 25 counted entries
    QString makeTwentyFive()
    {
        const QString folder = at(QStringLiteral("many"));
        for (int i = 0; i < 5; ++i) {
            makeTestFolder(folder + QStringLiteral("/d%1").arg(i));
        }
        for (int i = 0; i < 20; ++i) {
            writeTestFile(folder + QStringLiteral("/f%1.txt").arg(i, 2, 10, QLatin1Char('0')), "x");
        }
        return folder;
    }

private Q_SLOTS:
    void init()
    {
        m_fixture = std::make_unique<FormFixture>();
        m_root = m_fixture->root();
        QVERIFY(!m_root.isEmpty());
        m_form = m_fixture->buildForm({.show = false});
    }

    void cleanup()
    {
        m_form = nullptr;
        m_fixture.reset();
    }

    void rowsAndStatus_data()
    {
        QTest::addColumn<QString>("pattern");
        QTest::addColumn<QStringList>("rows");
        QTest::addColumn<QString>("objects");
        QTest::addColumn<QString>("bytes");

        const QStringList folders = {QStringLiteral("3||.."), QStringLiteral("1||Alpha"), QStringLiteral("1||beta")};
        QTest::newRow("all files, hidden ones left out") << QStringLiteral("*.*")
                                                         << folders
                + QStringList{QStringLiteral("9|5|A.bmp"),
                              QStringLiteral("4|3|b.txt"),
                              QStringLiteral("2|2|Makefile"),
                              QStringLiteral("10|0|song.MID"),
                              QStringLiteral("15|1|tool.exe")}
                                                         << QStringLiteral("7 Object exists") << QStringLiteral("11 Byte");
        QTest::newRow("several patterns, case-insensitive")
            << QStringLiteral("*.txt;*.mid") << folders + QStringList{QStringLiteral("4|3|b.txt"), QStringLiteral("10|0|song.MID")}
            << QStringLiteral("4 Object exists") << QStringLiteral("3 Byte");
        QTest::newRow("names without a dot") << QStringLiteral("*.") << folders + QStringList{QStringLiteral("2|2|Makefile")}
                                             << QStringLiteral("3 Object exists") << QStringLiteral("2 Byte");
        QTest::newRow("no file matches: the subfolders still count")
            << QStringLiteral("*.wav") << folders << QStringLiteral("2 Object exists") << QStringLiteral("0 Byte");
    }

    void rowsAndStatus()
    {
        QFETCH(QString, pattern);
        QFETCH(QStringList, rows);
        QFETCH(QString, objects);
        QFETCH(QString, bytes);

        const QString folder = at(QStringLiteral("tree"));
        makeTestFolder(folder + QStringLiteral("/beta"));
        makeTestFolder(folder + QStringLiteral("/Alpha"));
        makeTestFolder(folder + QStringLiteral("/.hidden"));
        writeTestFile(folder + QStringLiteral("/b.txt"), "abc");
        writeTestFile(folder + QStringLiteral("/A.bmp"), "12345");
        writeTestFile(folder + QStringLiteral("/.secret"), "hidden");
        writeTestFile(folder + QStringLiteral("/tool.exe"), "M");
        writeTestFile(folder + QStringLiteral("/song.MID"));
        writeTestFile(folder + QStringLiteral("/Makefile"), "ab");
        QVERIFY(symlink("/nonexistent/target", qPrintable(folder + QStringLiteral("/dangling.txt"))) == 0);

        m_form->File1->setPattern(pattern);
        listFolder(folder);

        QCOMPARE(listRows(*m_form), rows);
        QCOMPARE(m_form->ObjectCountText, objects);
        QCOMPARE(m_form->ByteTotalText, bytes);
        QCOMPARE(m_form->StatusBar1->panelText(1), objects);
        QCOMPARE(m_form->StatusBar1->panelText(2), bytes);
        QCOMPARE(m_form->windowTitle(), QStringLiteral("Vexmira  [") + folder + QLatin1Char(']'));
        QCOMPARE(m_form->CurrentFolder, folder + QLatin1Char('/'));
        QCOMPARE(FileOps::workingFolder(), folder);
        // folders and files carry their dates, the parent row none
        QVERIFY(m_form->ListView1->subItemText(0, 2).isEmpty());
        QVERIFY(!m_form->ListView1->subItemText(1, 2).isEmpty());
        QVERIFY(!m_form->ListView1->isHidden());
        QCOMPARE(m_form->mousePointer(), 0);
    }

    void emptyFolders_data()
    {
        QTest::addColumn<bool>("driveRoot");
        QTest::addColumn<QStringList>("rows");
        QTest::newRow("an empty folder shows only the parent row") << false << QStringList{QStringLiteral("3||..")};
        // a volume's mount point lies in a folder of the one tree, which ".." leads back to
        QTest::newRow("an empty mount point shows only the parent row") << true << QStringList{QStringLiteral("3||..")};
    }

    void emptyFolders()
    {
        QFETCH(bool, driveRoot);
        QFETCH(QStringList, rows);
        const QString folder = at(QStringLiteral("empty"));
        makeTestFolder(folder);
        if (driveRoot) {
            Drives::instance().setVolumesForTesting({{QStringLiteral("/"), QString(), QString()}, {folder, QStringLiteral("disk"), QString()}});
        }
        listFolder(folder);
        QCOMPARE(listRows(*m_form), rows);
        QCOMPARE(m_form->ObjectCountText, QStringLiteral(" Object exists"));
        QCOMPARE(m_form->ByteTotalText, QStringLiteral("0 Byte"));
        QCOMPARE(m_form->CurrentFolder, folder + QLatin1Char('/'));
    }

    void fileSystemRootHasNoParentRow()
    {
        listFolder(QStringLiteral("/"));
        QVERIFY(m_form->ListView1->itemCount() > 0);
        QVERIFY(m_form->ListView1->itemText(0) != QLatin1String(".."));
        QCOMPARE(m_form->CurrentFolder, QStringLiteral("/"));
        QCOMPARE(m_form->windowTitle(), QStringLiteral("Vexmira  [/]"));
    }

    void yieldsAfterEveryTenthEntry()
    {
        const QString folder = makeTwentyFive();
        enterFolder(*m_form, folder);
        QList<int> rowsAtYield;
        QList<bool> hiddenAtYield;
        QList<int> pointerAtYield;
        YieldHook hook([&] {
            rowsAtYield.append(m_form->ListView1->itemCount());
            hiddenAtYield.append(m_form->ListView1->isHidden());
            pointerAtYield.append(m_form->mousePointer());
        });
        m_form->listing().View(QString());
        // the parent row is not counted: 1 + 10 and 1 + 20 rows when the loop gets its turns
        QCOMPARE(rowsAtYield, (QList<int>{11, 21}));
        QCOMPARE(hiddenAtYield, (QList<bool>{true, true}));
        QCOMPARE(pointerAtYield, (QList<int>{11, 11}));
        QCOMPARE(m_form->ObjectCountText, QStringLiteral("25 Object exists"));
        QCOMPARE(m_form->ByteTotalText, QStringLiteral("20 Byte"));
    }

    void fileDeletedDuringFillEndsIt()
    {
        const QString folder = at(QStringLiteral("vanish"));
        for (int i = 0; i < 15; ++i) {
            writeTestFile(folder + QStringLiteral("/f%1").arg(i, 2, 10, QLatin1Char('0')), "xy");
        }
        m_form->ObjectCountText = QStringLiteral("before");
        m_form->ByteTotalText = QStringLiteral("before bytes");
        enterFolder(*m_form, folder);
        bool deleted = false;
        YieldHook hook([&] {
            if (!deleted) {
                deleted = true;
                QVERIFY(QFile::remove(folder + QStringLiteral("/f10")));
            }
        });
        m_form->listing().View(QString());
        // the 10th entry yields before its length is read; the 11th is gone by then
        const QStringList rows = listRows(*m_form);
        QCOMPARE(rows.size(), 12);
        QCOMPARE(rows.at(10), QStringLiteral("2|2|f09"));
        QCOMPARE(rows.at(11), QStringLiteral("0||f10"));
        QCOMPARE(m_form->ObjectCountText, QStringLiteral("before"));
        QCOMPARE(m_form->ByteTotalText, QStringLiteral("before bytes"));
        QVERIFY(!m_form->ListView1->isHidden());
        QCOMPARE(m_form->mousePointer(), 0);
    }

    void viewEntries()
    {
        const QString folder = at(QStringLiteral("top"));
        makeTestFolder(folder + QStringLiteral("/sub/deeper"));
        writeTestFile(folder + QStringLiteral("/sub/inside.txt"), "1234");
        writeTestFile(folder + QStringLiteral("/photo.jpg"), "jpg");
        listFolder(folder);
        const QStringList topRows = listRows(*m_form);

        // a file goes to the preview and leaves list, caption and status as they were
        m_form->listing().View(QStringLiteral("photo.jpg"));
        QCOMPARE(listRows(*m_form), topRows);
        QCOMPARE(m_form->windowTitle(), QStringLiteral("Vexmira  [") + folder + QLatin1Char(']'));

        // an entry that went away: the list stays
        m_form->listing().View(QStringLiteral("gone.txt"));
        QCOMPARE(listRows(*m_form), topRows);
        QVERIFY(!m_form->ListView1->isHidden());

        m_form->listing().View(QStringLiteral("sub"));
        QCOMPARE(listRows(*m_form), (QStringList{QStringLiteral("3||.."), QStringLiteral("1||deeper"), QStringLiteral("4|4|inside.txt")}));
        QCOMPARE(m_form->windowTitle(), QStringLiteral("Vexmira  [") + folder + QStringLiteral("/sub]"));
        QCOMPARE(m_form->CurrentFolder, folder + QStringLiteral("/sub/"));

        m_form->listing().View(QStringLiteral(".."));
        QCOMPARE(listRows(*m_form), topRows);
        QCOMPARE(m_form->CurrentFolder, folder + QLatin1Char('/'));

        // a folder that cannot be entered any more: the rows are already gone
        QVERIFY(QDir(folder + QStringLiteral("/sub/deeper")).removeRecursively());
        m_form->listing().View(QStringLiteral("sub"));
        m_form->listing().View(QStringLiteral("deeper"));
        QVERIFY(listRows(*m_form).contains(QStringLiteral("4|4|inside.txt")));
    }

    // The pictures of a listing belong to it: the full listing and View both start again after
    // the 16 stored ones, so repeated listings do not grow the image list.
    void everyListingStartsThePicturesAfresh_data()
    {
        QTest::addColumn<bool>("fullListing");
        QTest::newRow("full listing") << true;
        QTest::newRow("View") << false;
    }

    void everyListingStartsThePicturesAfresh()
    {
        QFETCH(bool, fullListing);
        const QString folder = at(QStringLiteral("pics"));
        makeTestFolder(folder);
        enterFolder(*m_form, folder);
        QCOMPARE(m_form->ImageList4->count(), 16);
        const QImage folderPicture = m_form->ImageList4->picture(1).toImage();
        for (int round = 0; round < 3; ++round) {
            for (int i = 0; i < 3; ++i) {
                m_form->ImageList4->add(QPixmap(32, 32));
            }
            m_form->ImageCount = 19;
            if (fullListing) {
                m_form->listing().ListView();
            } else {
                m_form->listing().View(QString());
            }
            QCOMPARE(m_form->ImageList4->count(), 16);
            QCOMPARE(int(m_form->ImageCount), 16);
        }
        QCOMPARE(m_form->ListView1->imageList(), m_form->ImageList4);
        QCOMPARE(m_form->ImageList4->picture(1).toImage(), folderPicture);
    }

    // More pictures than a 16-bit count holds: 40,000 pictures list whole with "Image file
    // preview" on, each at its own position, and the small pictures past 32,767 reach theirs.
    void fortyThousandPicturesListWhole()
    {
        constexpr int pictures = 40000;
        const QString folder = at(QStringLiteral("photos"));
        makeTestFolder(folder);
        QByteArray bmp;
        {
            QImage tiny(2, 2, QImage::Format_RGB32);
            tiny.fill(Qt::darkGreen);
            QBuffer buffer(&bmp);
            QVERIFY(buffer.open(QIODevice::WriteOnly));
            QVERIFY(tiny.save(&buffer, "BMP"));
        }
        for (int i = 0; i < pictures; ++i) {
            const QByteArray path = FileName::encode(folder + QStringLiteral("/p%1.bmp").arg(i, 5, 10, QLatin1Char('0')));
            const int fd = ::open(path.constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
            QVERIFY(fd >= 0);
            QCOMPARE(::write(fd, bmp.constData(), size_t(bmp.size())), ssize_t(bmp.size()));
            ::close(fd);
        }
        // a picture of its own for a few files on either side of the old 16-bit limit, the
        // generic one for the rest
        const QSet<int> marked = {0, 32750, 32751, 32752, 39999};
        m_form->listing().thumbnails().setDecoderForTesting([&](const QString &path, QSize) {
            const int index = path.mid(path.lastIndexOf(QLatin1Char('/')) + 2, 5).toInt();
            if (!marked.contains(index)) {
                return QImage();
            }
            QImage picture(32, 32, QImage::Format_RGB32);
            picture.fill(QColor(index % 251, index / 251 % 251, 7));
            return picture;
        });
        m_form->FileView->setChecked(true);
        enterFolder(*m_form, folder);
        QElapsedTimer timer;
        timer.start();
        m_form->listing().View(QString());
        qInfo("listed %d pictures in %lld ms", pictures, qint64(timer.elapsed()));
        ListViewControl *list = m_form->ListView1;
        QCOMPARE(list->itemCount(), pictures + 1);
        QCOMPARE(m_form->ObjectCountText, QStringLiteral("%1 Object exists").arg(pictures));
        QCOMPARE(m_form->ByteTotalText, QStringLiteral("%1 Byte").arg(qint64(pictures) * bmp.size()));
        QCOMPARE(int(m_form->ImageCount), 16 + pictures);
        QCOMPARE(m_form->ImageList4->count(), 16 + pictures);
        QCOMPARE(list->itemText(pictures), QStringLiteral("p39999.bmp"));
        QCOMPARE(list->itemIcon(pictures), 16 + pictures);
        QVERIFY(m_form->listing().thumbnails().waitForDone(120000));
        for (const int index : marked) {
            const int row = index + 1;
            QCOMPARE(list->itemIcon(row), 17 + index);
            const QImage shown = m_form->ImageList4->picture(list->itemIcon(row)).toImage();
            QCOMPARE(shown.pixelColor(16, 16), QColor(index % 251, index / 251 % 251, 7));
        }
        QCOMPARE(m_form->ImageList4->picture(17 + 1).toImage().pixelColor(16, 16), m_form->ImageList4->picture(9).toImage().pixelColor(16, 16));

        // listing it again starts afresh: the image list does not grow
        m_form->listing().View(QString());
        QVERIFY(m_form->listing().thumbnails().waitForDone(120000));
        QCOMPARE(m_form->ImageList4->count(), 16 + pictures);
        m_form->listing().ListView();
        QCOMPARE(m_form->ImageList4->count(), 16);
        QCOMPARE(list->itemCount(), pictures + 1);
        QCOMPARE(list->itemIcon(pictures), 9);
    }

    void newerFillSupersedesTheYieldingOne()
    {
        const QString many = makeTwentyFive();
        const QString small = at(QStringLiteral("small"));
        writeTestFile(small + QStringLiteral("/only.txt"), "1");
        enterFolder(*m_form, many);
        int yields = 0;
        YieldHook hook([&] {
            if (++yields == 1) {
                // the user picks another folder while the first fill yields
                enterFolder(*m_form, small);
                m_form->listing().View(QString());
            }
        });
        m_form->listing().View(QString());
        QCOMPARE(yields, 1);
        QCOMPARE(listRows(*m_form), (QStringList{QStringLiteral("3||.."), QStringLiteral("4|1|only.txt")}));
        QCOMPARE(m_form->ObjectCountText, QStringLiteral("1 Object exists"));
        QCOMPARE(m_form->windowTitle(), QStringLiteral("Vexmira  [") + small + QLatin1Char(']'));
        QVERIFY(!m_form->ListView1->isHidden());
        QCOMPARE(m_form->mousePointer(), 0);
    }

    void newerFillWhileABigFolderIsRead()
    {
        const QString first = at(QStringLiteral("first"));
        const QString second = at(QStringLiteral("second"));
        writeTestFile(first + QStringLiteral("/one.txt"), "1");
        writeTestFile(second + QStringLiteral("/two.txt"), "22");
        enterFolder(*m_form, first);
        FolderScan::setMinimumReadTimeForTesting(150);
        bool started = false;
        QTimer::singleShot(30, m_form, [&] {
            // the window stays responsive while the first folder is read: the user goes elsewhere
            started = true;
            enterFolder(*m_form, second);
            m_form->listing().View(QString());
        });
        m_form->listing().View(QString());
        FolderScan::setMinimumReadTimeForTesting(0);
        QVERIFY(started);
        QCOMPARE(listRows(*m_form), (QStringList{QStringLiteral("3||.."), QStringLiteral("4|2|two.txt")}));
        QCOMPARE(m_form->Dir1->path(), second);
        QCOMPARE(m_form->File1->path(), second);
        QCOMPARE(m_form->windowTitle(), QStringLiteral("Vexmira  [") + second + QLatin1Char(']'));
        QVERIFY(!m_form->ListView1->isHidden());
    }

    void namesWithAnyBytes()
    {
        const QByteArray folder = FileName::encode(at(QStringLiteral("bytes")));
        const QByteArray invalid("bad\xff\xfe.txt");
        const QByteArray newline("new\nline.txt");
        const QByteArray longName(255, 'L');
        const QByteArray oddFolder("dir\xc3(");
        for (const QByteArray &name : {invalid, newline, longName}) {
            writeTestFile(FileName::decode(folder + '/' + name), "abc");
        }
        writeTestFile(FileName::decode(folder + '/' + oddFolder + "/inner.txt"), "12");
        listFolder(FileName::decode(folder));
        QStringList names;
        for (int i = 0; i < m_form->ListView1->itemCount(); ++i) {
            names.append(m_form->ListView1->itemText(i));
        }
        QCOMPARE(names.size(), 5);
        QVERIFY(names.contains(FileName::decode(invalid)));
        QVERIFY(names.contains(FileName::decode(newline)));
        QVERIFY(names.contains(FileName::decode(longName)));
        QCOMPARE(m_form->ByteTotalText, QStringLiteral("9 Byte"));
        // shown readably
        const QModelIndex index = m_form->ListView1->rows()->index(int(names.indexOf(FileName::decode(newline))));
        m_form->ListView1->show();
        QCOMPARE(index.data(Qt::DisplayRole).toString(), QStringLiteral("new\\nline.txt"));
        // and a folder with such a name can be entered by its text
        m_form->listing().View(FileName::decode(oddFolder));
        QCOMPARE(listRows(*m_form), (QStringList{QStringLiteral("3||.."), QStringLiteral("4|2|inner.txt")}));
    }
};

QTEST_MAIN(TestListing)
#include "tst_listing.moc"
