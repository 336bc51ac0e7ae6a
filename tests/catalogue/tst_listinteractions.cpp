#include "app/mainwindow.h"
#include "catalogue/listing.h"
#include "catalogue/listinteractions.h"
#include "platform/drives.h"
#include "platform/fileops.h"
#include "preview/preview.h"
#include "support/formtesting.h"

#include <QDesktopServices>
#include <QDir>
#include <QLineEdit>
#include <QTest>
#include <QUrl>

#include <memory>

// The list under the mouse and the keyboard: status texts, opening, linking and renaming.
class TestListInteractions : public QObject
{
    Q_OBJECT

    std::unique_ptr<FormFixture> m_fixture;
    MainWindow *m_form = nullptr;
    OpenRecorder m_opened;
    QList<BranchCall> m_previews;
    QString m_root;
    QString m_folder;

    int row(const QString &text) const
    {
        for (int i = 0; i < m_form->ListView1->itemCount(); ++i) {
            if (m_form->ListView1->itemText(i) == text) {
                return i;
            }
        }
        return -1;
    }

    QPoint centreOf(int index) const { return m_form->ListView1->visualRect(m_form->ListView1->rows()->index(index)).center(); }

    QPoint emptyPoint() const { return QPoint(m_form->ListView1->viewport()->width() - 3, m_form->ListView1->viewport()->height() - 3); }

    void pressAt(int button, QPoint at) { m_form->listInteractions().ListView1_MouseDown(button, 0, float(at.x()), float(at.y())); }

    void list()
    {
        enterFolder(*m_form, m_folder);
        m_form->listing().View(QString());
        QVERIFY(!m_form->ListView1->isHidden());
    }

private Q_SLOTS:
    void initTestCase() { QDesktopServices::setUrlHandler(QStringLiteral("file"), &m_opened, "open"); }

    void cleanupTestCase() { QDesktopServices::unsetUrlHandler(QStringLiteral("file")); }

    void init()
    {
        m_fixture = std::make_unique<FormFixture>(7);
        m_root = m_fixture->root();
        m_folder = m_root + QStringLiteral("/here");
        writeTestFile(m_folder + QStringLiteral("/a.txt"), "abcd");
        writeTestFile(m_folder + QStringLiteral("/empty.txt"));
        writeTestFile(m_folder + QStringLiteral("/taken.txt"), "taken");
        writeTestFile(m_folder + QStringLiteral("/sub/inside.txt"), "in");
        m_form = m_fixture->buildForm();
        m_form->Form_Resize();
        m_previews.clear();
        m_opened.opened.clear();
        m_form->preview().setBranchHookForTesting([this](const BranchCall &call) { m_previews.append(call); });
        list();
    }

    void cleanup()
    {
        m_form = nullptr;
        m_fixture.reset();
    }

    void statusTexts_data()
    {
        QTest::addColumn<QString>("entry"); // empty: the empty area
        QTest::addColumn<QString>("how");
        QTest::addColumn<QString>("panel1");
        QTest::addColumn<QString>("panel2");

        const QString click = QStringLiteral("Double click (preview) ");
        const QString key = QStringLiteral("Double click(preview)  Right button click(Link)");
        QTest::newRow("click on a file") << "a.txt"
                                         << "click" << click << "4Byte";
        QTest::newRow("click on an empty file") << "empty.txt"
                                                << "click" << click << "0Byte";
        QTest::newRow("click on a folder") << "sub"
                                           << "click" << click << "Directory";
        QTest::newRow("click on ..") << ".."
                                     << "click" << click << "Directory";
        QTest::newRow("click on the empty area") << ""
                                                 << "click"
                                                 << "4 Object exists"
                                                 << "9 Byte";
        QTest::newRow("double click on the empty area") << ""
                                                        << "double"
                                                        << "4 Object exists"
                                                        << "9 Byte";
        QTest::newRow("Enter on a file") << "a.txt"
                                         << "enter" << key << "4Byte";
        QTest::newRow("Space on an empty file") << "empty.txt"
                                                << "space" << key << "0Byte";
        // entering a folder lists it, and the listing puts its summary in the panels
        QTest::newRow("Enter on a folder") << "sub"
                                           << "enter"
                                           << "1 Object exists"
                                           << "2 Byte";
        QTest::newRow("Space on ..") << ".."
                                     << "space"
                                     << "1 Object exists"
                                     << "0 Byte";
    }

    void statusTexts()
    {
        QFETCH(QString, entry);
        QFETCH(QString, how);
        QFETCH(QString, panel1);
        QFETCH(QString, panel2);
        m_form->StatusBar1->setPanelText(1, QStringLiteral("before"));
        m_form->StatusBar1->setPanelText(2, QStringLiteral("before"));
        if (how == QLatin1String("click") || how == QLatin1String("double")) {
            const QPoint at = entry.isEmpty() ? emptyPoint() : centreOf(row(entry));
            QCOMPARE(m_form->ListView1->hitTest(float(at.x()), float(at.y())), entry.isEmpty() ? -1 : row(entry));
            pressAt(1, at);
            if (how == QLatin1String("click")) {
                m_form->listInteractions().ListView1_Click();
            } else {
                m_form->listInteractions().ListView1_DblClick();
            }
        } else {
            m_form->ListView1->setSelectedItem(row(entry));
            QTest::keyClick(m_form->ListView1, how == QLatin1String("enter") ? Qt::Key_Return : Qt::Key_Space);
        }
        QCOMPARE(m_form->StatusBar1->panelText(1), panel1);
        QCOMPARE(m_form->StatusBar1->panelText(2), panel2);
        QVERIFY(m_fixture->boxes().asked.isEmpty());
    }

    // The real mouse events of the list reach the handlers: press, click, double click.
    void opening_data()
    {
        QTest::addColumn<QString>("entry");
        QTest::addColumn<QString>("how");
        QTest::addColumn<QString>("folderAfter");
        QTest::addColumn<QString>("previewed");

        QTest::newRow("double click on a file") << "a.txt"
                                                << "double"
                                                << "here"
                                                << "here/a.txt";
        QTest::newRow("double click on a folder") << "sub"
                                                  << "double"
                                                  << "here/sub"
                                                  << "";
        QTest::newRow("double click on ..") << ".."
                                            << "double"
                                            << ""
                                            << "";
        QTest::newRow("Enter on a file") << "a.txt"
                                         << "enter"
                                         << "here"
                                         << "here/a.txt";
        QTest::newRow("Enter on a folder") << "sub"
                                           << "enter"
                                           << "here/sub"
                                           << "";
        QTest::newRow("Space on ..") << ".."
                                     << "space"
                                     << ""
                                     << "";
        QTest::newRow("Delete does nothing") << "a.txt"
                                             << "delete"
                                             << "here"
                                             << "";
    }

    void opening()
    {
        QFETCH(QString, entry);
        QFETCH(QString, how);
        QFETCH(QString, folderAfter);
        QFETCH(QString, previewed);
        const int index = row(entry);
        QVERIFY(index >= 0);
        if (how == QLatin1String("double")) {
            const QPoint at = centreOf(index);
            QTest::mouseDClick(m_form->ListView1->viewport(), Qt::LeftButton, Qt::NoModifier, at);
            QCOMPARE(QPoint(m_form->MouseX, m_form->MouseY), at);
        } else {
            m_form->ListView1->setSelectedItem(index);
            const Qt::Key key = how == QLatin1String("enter") ? Qt::Key_Return : how == QLatin1String("space") ? Qt::Key_Space : Qt::Key_Delete;
            QTest::keyClick(m_form->ListView1, key);
        }
        const QString expectedFolder = folderAfter.isEmpty() ? m_root : m_root + QLatin1Char('/') + folderAfter;
        QCOMPARE(m_form->Dir1->path(), expectedFolder);
        if (previewed.isEmpty()) {
            QVERIFY(m_previews.isEmpty());
        } else {
            QCOMPARE(m_previews.size(), 1);
            QCOMPARE(m_previews.at(0).path, m_root + QLatin1Char('/') + previewed);
        }
        QVERIFY(QFile::exists(m_folder + QStringLiteral("/a.txt")));
        QVERIFY(m_fixture->boxes().asked.isEmpty());
    }

    // A subfolder that is the mount point of another volume: opening it by a double click, by
    // Enter or by a typed path lists it, the drive box shows that volume, and the folder becomes
    // that volume's current folder (and the current drive's). ".." leads back to the volume
    // holding the parent.
    void enteringAnotherVolume_data()
    {
        QTest::addColumn<QString>("how");
        QTest::newRow("double click") << "double";
        QTest::newRow("Enter") << "enter";
        QTest::newRow("typed path") << "typed";
    }

    void enteringAnotherVolume()
    {
        QFETCH(QString, how);
        const QString volume = m_folder + QStringLiteral("/sub");
        Drives::instance().setVolumesForTesting({{QStringLiteral("/"), QString(), QString()}, {volume, QStringLiteral("stick"), QString()}});
        m_form->Drive1->refreshVolumes();
        list();
        const int index = row(QStringLiteral("sub"));
        QVERIFY(index >= 0);
        openListEntry(*m_form, index, how, volume);
        verifyListedOnDrive(*m_form, volume, volume);
        if (QTest::currentTestFailed()) {
            return;
        }
        QVERIFY(row(QStringLiteral("inside.txt")) >= 0);
        // the volume holding the parent kept its own folder, and ".." leads back to it
        QCOMPARE(Drives::instance().folderOf(QStringLiteral("/")), m_folder);
        QVERIFY(row(QStringLiteral("..")) >= 0);
        m_form->listing().View(QStringLiteral(".."));
        verifyListedOnDrive(*m_form, m_folder, QStringLiteral("/"));
        if (QTest::currentTestFailed()) {
            return;
        }
        QCOMPARE(Drives::instance().folderOf(volume), volume);
        QVERIFY(m_fixture->boxes().asked.isEmpty());
    }

    // The object container keeps its rectangle over the list's area but lies beneath the list:
    // once a right click has linked and shown it, every entry it would overlap still shows
    // whole, pixel for pixel as with the container hidden, and the list gets those points.
    void objectContainerLiesBeneathTheList()
    {
        const QRect designed = m_form->OLE1->geometry();
        const int index = row(QStringLiteral("a.txt"));
        QTest::mousePress(m_form->ListView1->viewport(), Qt::RightButton, Qt::NoModifier, centreOf(index));
        QTest::mouseRelease(m_form->ListView1->viewport(), Qt::RightButton, Qt::NoModifier, centreOf(index));
        QCOMPARE(m_form->OLE1->sourceDoc(), m_folder + QStringLiteral("/a.txt"));
        QVERIFY(m_form->OLE1->isVisible());
        m_form->Form_Resize();
        QCOMPARE(m_form->OLE1->geometry(), designed);
        const QObjectList order = m_form->Client->children();
        QVERIFY(order.indexOf(m_form->OLE1) < order.indexOf(m_form->ListView1));
        int covered = 0;
        QWidget *viewport = m_form->ListView1->viewport();
        for (int i = 0; i < m_form->ListView1->itemCount(); ++i) {
            const QRect entry = m_form->ListView1->visualRect(m_form->ListView1->rows()->index(i));
            const QRect inClient(viewport->mapTo(m_form->Client, entry.topLeft()), entry.size());
            const QRect shared = inClient.intersected(designed);
            if (shared.isEmpty()) {
                continue;
            }
            ++covered;
            QCOMPARE(m_form->Client->childAt(shared.center()), viewport);
            const QImage shown = m_form->Client->grab(shared).toImage();
            m_form->OLE1->hide();
            const QImage uncovered = m_form->Client->grab(shared).toImage();
            m_form->OLE1->show();
            QCOMPARE(shown, uncovered);
        }
        QVERIFY(covered > 0); // the container's rectangle does lie over an entry
    }

    void escapeAsksToExit()
    {
        EndProgramRecorder end;
        m_form->ListView1->setFocus();
        QTest::keyClick(m_form->ListView1, Qt::Key_Escape);
        QCOMPARE(m_fixture->boxes().asked.size(), 1);
        QCOMPARE(m_fixture->boxes().asked.at(0).text, QStringLiteral("Do you want to exit Vexmira ?"));
        QCOMPARE(end.calls, 0);
        QVERIFY(m_form->isVisible());
    }

    void enterOnAVanishedEntryReports()
    {
        const int index = row(QStringLiteral("a.txt"));
        QVERIFY(QFile::remove(m_folder + QStringLiteral("/a.txt")));
        m_form->ListView1->setSelectedItem(index);
        QTest::keyClick(m_form->ListView1, Qt::Key_Return);
        QCOMPARE(m_fixture->boxes().asked.size(), 1);
        QVERIFY(m_fixture->boxes().asked.at(0).text.contains(QStringLiteral("File not found")));
        QCOMPARE(m_fixture->boxes().asked.at(0).title, QStringLiteral("Problem occurred !"));
        QVERIFY(m_previews.isEmpty());
    }

    void clickOnAVanishedEntryReports()
    {
        const int index = row(QStringLiteral("a.txt"));
        QVERIFY(QFile::remove(m_folder + QStringLiteral("/a.txt")));
        pressAt(1, centreOf(index));
        m_form->listInteractions().ListView1_Click();
        QCOMPARE(m_fixture->boxes().asked.size(), 1);
        QVERIFY(m_fixture->boxes().asked.at(0).text.contains(QStringLiteral("File not found")));
        QCOMPARE(m_form->StatusBar1->panelText(1), QStringLiteral("Double click (preview) "));
    }

    void linking_data()
    {
        QTest::addColumn<int>("button");
        QTest::addColumn<QString>("entry"); // empty: the empty area
        QTest::addColumn<bool>("linked");

        QTest::newRow("right button on a file") << 2 << "a.txt" << true;
        QTest::newRow("right button on the empty area") << 2 << "" << false;
        QTest::newRow("left button on a file") << 1 << "a.txt" << false;
        QTest::newRow("middle button on a file") << 4 << "a.txt" << false;
        QTest::newRow("right button on a folder fails quietly") << 2 << "sub" << false;
    }

    void linking()
    {
        QFETCH(int, button);
        QFETCH(QString, entry);
        QFETCH(bool, linked);
        const QPoint at = entry.isEmpty() ? emptyPoint() : centreOf(row(entry));
        m_form->TargetItem = -1;
        const Qt::MouseButton qtButton = button == 2 ? Qt::RightButton : button == 4 ? Qt::MiddleButton : Qt::LeftButton;
        QTest::mousePress(m_form->ListView1->viewport(), qtButton, Qt::NoModifier, at);
        QTest::mouseRelease(m_form->ListView1->viewport(), qtButton, Qt::NoModifier, at);
        QCOMPARE(QPoint(m_form->MouseX, m_form->MouseY), at);
        if (linked) {
            QCOMPARE(m_opened.opened, QList<QUrl>{QUrl::fromLocalFile(m_folder + QLatin1Char('/') + entry)});
            QCOMPARE(m_form->OLE1->sourceDoc(), m_folder + QLatin1Char('/') + entry);
            QCOMPARE(m_form->TargetItem, row(entry));
        } else {
            QVERIFY(m_opened.opened.isEmpty());
            QCOMPARE(m_form->TargetItem, button == 2 && !entry.isEmpty() ? row(entry) : -1);
        }
        QVERIFY(m_fixture->boxes().asked.isEmpty());
    }

    void mousePositionRoundsHalvesToEven_data()
    {
        QTest::addColumn<float>("x");
        QTest::addColumn<int>("stored");
        QTest::newRow("2.5") << 2.5f << 2;
        QTest::newRow("3.5") << 3.5f << 4;
        QTest::newRow("-0.5") << -0.5f << 0;
        QTest::newRow("7.49") << 7.49f << 7;
    }

    void mousePositionRoundsHalvesToEven()
    {
        QFETCH(float, x);
        QFETCH(int, stored);
        m_form->listInteractions().ListView1_MouseDown(1, 0, x, 1.5f);
        QCOMPARE(m_form->MouseX, stored);
        QCOMPARE(m_form->MouseY, 2);
    }

    void rename_data()
    {
        QTest::addColumn<QString>("entry");
        QTest::addColumn<QString>("typed");
        QTest::addColumn<bool>("renamed");

        QTest::newRow("a new name") << "a.txt"
                                    << "b.txt" << true;
        QTest::newRow("only the case") << "a.txt"
                                       << "A.TXT" << true;
        QTest::newRow("a folder") << "sub"
                                  << "folder two" << true;
        QTest::newRow("the name is taken") << "a.txt"
                                           << "taken.txt" << false;
        QTest::newRow("a slash") << "a.txt"
                                 << "sub/a.txt" << false;
        QTest::newRow("dot dot") << "a.txt"
                                 << ".." << false;
        QTest::newRow("empty") << "a.txt"
                               << "" << false;
    }

    // The label editor of the list, as the user types into it, renames on disk.
    void rename()
    {
        QFETCH(QString, entry);
        QFETCH(QString, typed);
        QFETCH(bool, renamed);
        const int index = row(entry);
        m_form->ListView1->setSelectedItem(index);
        m_form->ListView1->setFocus();
        QTest::keyClick(m_form->ListView1, Qt::Key_F2);
        auto *editor = m_form->ListView1->viewport()->findChild<QLineEdit *>();
        QVERIFY(editor);
        QCOMPARE(editor->text(), entry);
        editor->setText(typed);
        QTest::keyClick(editor, Qt::Key_Return);
        QTRY_VERIFY(!m_form->ListView1->isEditingLabel());
        const QString oldPath = m_folder + QLatin1Char('/') + entry;
        if (renamed) {
            QCOMPARE(m_form->ListView1->itemText(index), typed);
            QVERIFY(QDir(m_folder).entryList(QDir::AllEntries | QDir::NoDotAndDotDot).contains(typed));
            QVERIFY(!QDir(m_folder).entryList(QDir::AllEntries | QDir::NoDotAndDotDot).contains(entry));
        } else {
            QCOMPARE(m_form->ListView1->itemText(index), entry);
            QVERIFY(QFileInfo::exists(oldPath));
            QCOMPARE(FileOps::length(m_folder + QStringLiteral("/a.txt")), qint64(4));
            QCOMPARE(FileOps::length(m_folder + QStringLiteral("/taken.txt")), qint64(5));
            QVERIFY(!QFileInfo::exists(m_folder + QStringLiteral("/sub/a.txt")));
        }
        QVERIFY(m_fixture->boxes().asked.isEmpty());
    }

    void parentRowIsNotEdited()
    {
        int cancel = 0;
        m_form->ListView1->setSelectedItem(row(QStringLiteral("..")));
        m_form->listInteractions().ListView1_BeforeLabelEdit(cancel);
        QCOMPARE(cancel, -1);
        m_form->ListView1->startLabelEdit();
        QVERIFY(!m_form->ListView1->isEditingLabel());

        cancel = 0;
        m_form->ListView1->setSelectedItem(row(QStringLiteral("sub")));
        m_form->listInteractions().ListView1_BeforeLabelEdit(cancel);
        QCOMPARE(cancel, 0);
    }

    // A click on the label of the selected entry starts editing it, after the double-click time.
    void clickOnTheSelectedLabelEdits()
    {
        const int index = row(QStringLiteral("a.txt"));
        m_form->ListView1->setSelectedItem(index);
        QTest::mouseClick(m_form->ListView1->viewport(), Qt::LeftButton, Qt::NoModifier, centreOf(index));
        QTRY_VERIFY(m_form->ListView1->isEditingLabel());
    }

    void columnClickSetsTheSortKey()
    {
        m_form->ListView1->clickColumnHeader(2);
        QCOMPARE(m_form->ListView1->sortKey(), 1);
        m_form->ListView1->clickColumnHeader(3);
        QCOMPARE(m_form->ListView1->sortKey(), 2);
    }
};

QTEST_MAIN(TestListInteractions)
#include "tst_listinteractions.moc"
