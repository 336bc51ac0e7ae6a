#include "app/mainwindow.h"
#include "app/startm.h"
#include "platform/runtime.h"
#include "support/formtesting.h"

#include <QComboBox>
#include <QLineEdit>
#include <QMenu>
#include <QMenuBar>
#include <QPushButton>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include <algorithm>
#include <filesystem>
#include <sys/stat.h>

namespace {
QStringList captions(const QList<QAction *> &actions)
{
    QStringList result;
    for (const QAction *a : actions) {
        result.append(a->isSeparator() ? QStringLiteral("-") : a->text());
    }
    return result;
}
} // namespace

class TestMainWindow : public QObject
{
    Q_OBJECT

    QTemporaryDir m_tmp;
    MainWindow *m_form = nullptr;

private Q_SLOTS:
    void initTestCase()
    {
        MainWindow::setSettingsFileForTesting(m_tmp.filePath(QStringLiteral("quorlen.ini")));
        resetDrives(m_tmp.path());
        Main();
        m_form = MainWindow::instance();
        QVERIFY(m_form);
        QVERIFY(m_form->isVisible());
    }

    void cleanupTestCase()
    {
        MsgBoxRecorder boxes(6);
        EndProgramRecorder end;
        delete m_form;
        MainWindow::setSettingsFileForTesting(QString());
    }

    void startsWithTheRootListing()
    {
        QCOMPARE(m_form->windowTitle(), QStringLiteral("Vexmira  [/]"));
        QCOMPARE(int(m_form->SplitPercent), 35);
        QVERIFY(!m_form->ListView1->isHidden());
        QCOMPARE(m_form->mousePointer(), 0);

        // what the root holds, read here on its own
        QStringList folders;
        int files = 0;
        qint64 bytes = 0;
        for (const auto &entry : std::filesystem::directory_iterator("/")) {
            const std::string name = entry.path().filename().string();
            if (name.empty() || name[0] == '.') {
                continue;
            }
            struct stat st;
            if (stat(entry.path().c_str(), &st) != 0) {
                continue;
            }
            if (S_ISDIR(st.st_mode)) {
                folders.append(QString::fromStdString(name));
            } else if (S_ISREG(st.st_mode)) {
                ++files;
                bytes += st.st_size;
            }
        }
        std::sort(folders.begin(), folders.end(), [](const QString &a, const QString &b) {
            const int c = a.compare(b, Qt::CaseInsensitive);
            return c != 0 ? c < 0 : a < b;
        });
        QVERIFY(!folders.isEmpty());
        QCOMPARE(m_form->ListView1->itemText(0), folders.first());
        QCOMPARE(m_form->ListView1->itemIcon(0), 1);
        const int counted = int(folders.size()) + files;
        QCOMPARE(m_form->StatusBar1->panelText(1), QString::number(counted) + QStringLiteral(" Object exists"));
        QCOMPARE(m_form->StatusBar1->panelText(2), QString::number(bytes) + QStringLiteral(" Byte"));
        QVERIFY(!m_form->StatusBar1->panelText(3).isEmpty());
        QVERIFY(!m_form->StatusBar1->panelText(4).isEmpty());
        QCOMPARE(m_form->Frame1->title(), QStringLiteral("Viewer"));
        QCOMPARE(m_form->Filter->currentText(), QStringLiteral("*.*"));
        QCOMPARE(m_form->Filter->count(), 7);
        QCOMPARE(m_form->SS1->text(), QStringLiteral("(B)ack File"));
        QCOMPARE(m_form->SS2->text(), QStringLiteral("(N)ext File"));
        QCOMPARE(m_form->SS3->text(), QStringLiteral("(S)top Preview"));
        QCOMPARE(m_form->ImageList4->count(), 16);
        for (int position = 1; position <= 16; ++position) {
            QVERIFY(!m_form->ImageList4->picture(position).isNull());
        }
        for (const char *name : {"Lead1", "Text1", "Image1", "Picture1", "DBGrid1", "VIDEO1", "VIDEO2"}) {
            auto *viewer = m_form->findChild<QWidget *>(QString::fromLatin1(name));
            QVERIFY2(viewer, name);
            QVERIFY(viewer->isHidden());
        }
    }

    void menuTree()
    {
        QCOMPARE(captions(m_form->menuBar()->actions()),
                 (QStringList{QStringLiteral("&File"), QStringLiteral("&Option"), QStringLiteral("&Window"), QStringLiteral("&Help")}));
        QCOMPARE(captions(m_form->file->actions()), (QStringList{QStringLiteral("Stop view"), QStringLiteral("-"), QStringLiteral("Exit")}));
        QCOMPARE(
            captions(m_form->Run_set->actions()),
            (QStringList{QStringLiteral("Image file preview"), QStringLiteral("-"), QStringLiteral("Original size"), QStringLiteral("Fit image to window")}));
        QCOMPARE(captions(m_form->AppRunning->actions()),
                 (QStringList{QStringLiteral("Quorlen"),
                              QStringLiteral("Vexmira"),
                              QStringLiteral("Brindel"),
                              QStringLiteral("-"),
                              QStringLiteral("Tavisk"),
                              QStringLiteral("Moraleth"),
                              QStringLiteral("Pellucar"),
                              QStringLiteral("Zintara")}));
        QCOMPARE(captions(m_form->helpp->actions()), (QStringList{QStringLiteral("&Help"), QStringLiteral("-"), QStringLiteral("&About")}));

        QCOMPARE(m_form->filestop->shortcut(), QKeySequence(QStringLiteral("Ctrl+E")));
        QCOMPARE(m_form->file2->shortcut(), QKeySequence(QStringLiteral("Ctrl+X")));
        QCOMPARE(m_form->helpp1->shortcut(), QKeySequence(QStringLiteral("F1")));
        QCOMPARE(m_form->helpp3->shortcut(), QKeySequence(QStringLiteral("Ctrl+A")));
        const QStringList keys = {QStringLiteral("Ctrl+F1"),
                                  QStringLiteral("Ctrl+F2"),
                                  QStringLiteral("Ctrl+F3"),
                                  QString(),
                                  QStringLiteral("Ctrl+F4"),
                                  QStringLiteral("Ctrl+F5"),
                                  QStringLiteral("Ctrl+F6"),
                                  QStringLiteral("Ctrl+F7")};
        for (size_t i = 0; i < size_t(keys.size()); ++i) {
            QCOMPARE(m_form->Shell_Run[i]->shortcut(), QKeySequence(keys.at(qsizetype(i))));
            QCOMPARE(m_form->Shell_Run[i]->isEnabled(), i != 1);
        }
        QVERIFY(m_form->Shell_Run[3]->isSeparator());
    }

    void optionMarks()
    {
        QVERIFY(!m_form->FileView->isChecked());
        QVERIFY(m_form->pic_show1->isChecked());
        QVERIFY(!m_form->pic_show2->isChecked());

        m_form->FileView->trigger();
        QVERIFY(m_form->FileView->isChecked());
        m_form->FileView->trigger();
        QVERIFY(!m_form->FileView->isChecked());

        m_form->pic_show2->trigger();
        QVERIFY(!m_form->pic_show1->isChecked());
        QVERIFY(m_form->pic_show2->isChecked());
        m_form->pic_show2->trigger(); // choosing it again keeps it chosen
        QVERIFY(m_form->pic_show2->isChecked());
        m_form->pic_show1->trigger();
        QVERIFY(m_form->pic_show1->isChecked());
        QVERIFY(!m_form->pic_show2->isChecked());
    }

    void letterKeys_data()
    {
        QTest::addColumn<int>("key");
        QTest::addColumn<int>("modifiers");
        QTest::addColumn<QString>("button");
        QTest::newRow("B") << int(Qt::Key_B) << int(Qt::NoModifier) << QStringLiteral("SS1");
        QTest::newRow("N") << int(Qt::Key_N) << int(Qt::NoModifier) << QStringLiteral("SS2");
        QTest::newRow("C, not S, stops") << int(Qt::Key_C) << int(Qt::NoModifier) << QStringLiteral("SS3");
        QTest::newRow("S does nothing") << int(Qt::Key_S) << int(Qt::NoModifier) << QString();
        QTest::newRow("Ctrl+C stops") << int(Qt::Key_C) << int(Qt::ControlModifier) << QStringLiteral("SS3");
        QTest::newRow("Alt+N") << int(Qt::Key_N) << int(Qt::AltModifier) << QStringLiteral("SS2");
    }

    void letterKeys()
    {
        QFETCH(int, key);
        QFETCH(int, modifiers);
        QFETCH(QString, button);
        // in an empty list Back and Next only report that nothing is selected
        m_form->ListView1->clearItems();
        MsgBoxRecorder boxes;
        QSignalSpy back(m_form->SS1, &QPushButton::clicked);
        QSignalSpy next(m_form->SS2, &QPushButton::clicked);
        QSignalSpy stop(m_form->SS3, &QPushButton::clicked);
        m_form->ListView1->setFocus();
        QTest::keyClick(m_form->ListView1, Qt::Key(key), Qt::KeyboardModifiers(modifiers));
        QCOMPARE(back.size(), button == QLatin1String("SS1") ? 1 : 0);
        QCOMPARE(next.size(), button == QLatin1String("SS2") ? 1 : 0);
        QCOMPARE(stop.size(), button == QLatin1String("SS3") ? 1 : 0);
    }

    void letterInTheFilterBoxStillReachesIt()
    {
        // a Back that steps gives the list the focus; in an empty list it only reports
        m_form->ListView1->clearItems();
        MsgBoxRecorder boxes;
        QSignalSpy back(m_form->SS1, &QPushButton::clicked);
        QLineEdit *edit = m_form->Filter->lineEdit();
        m_form->Filter->setFocus();
        edit->clear();
        QTest::keyClicks(m_form->Filter, QStringLiteral("*.b"));
        QCOMPARE(back.size(), 1);
        QCOMPARE(edit->text(), QStringLiteral("*.b"));
        m_form->Filter->setEditText(QStringLiteral("*.*"));
    }

    void menuShortcutsComeFirst()
    {
        m_form->activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(m_form));
        QSignalSpy vexmira(m_form->Shell_Run[1], &QAction::triggered);
        QTest::keyClick(m_form->ListView1, Qt::Key_F2, Qt::ControlModifier);
        QCOMPARE(vexmira.size(), 0);

        // Ctrl+X in the filter box is Exit, not Cut
        MsgBoxRecorder boxes(7);
        QLineEdit *edit = m_form->Filter->lineEdit();
        m_form->Filter->setFocus();
        edit->selectAll();
        QTest::keyClick(m_form->Filter, Qt::Key_X, Qt::ControlModifier);
        QCOMPARE(boxes.asked.size(), 1);
        QCOMPARE(boxes.asked.at(0).text, QStringLiteral("Do you want to exit Vexmira ?"));
        QCOMPARE(edit->text(), QStringLiteral("*.*"));
        QVERIFY(m_form->isVisible());
    }
};

QTEST_MAIN(TestMainWindow)
#include "tst_mainwindow.moc"
