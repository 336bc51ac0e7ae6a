#include "app/mainwindow.h"
#include "catalogue/listing.h"
#include "support/formtesting.h"

#include <QDir>
#include <QFileInfo>
#include <QLineEdit>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include <memory>

// The window goes with its controls' last events: the subsystems go first, and what the controls
// raise after them (the focus leaving while the window closes) reaches nothing destroyed. In a
// normal build a call into a gone subsystem may pass unseen; under the address sanitizer it fails.
class TestWindowClose : public QObject
{
    Q_OBJECT

    std::unique_ptr<QTemporaryDir> m_tmp;
    std::unique_ptr<MainWindow> m_form;
    QString m_folder;

private Q_SLOTS:
    void init()
    {
        m_tmp = std::make_unique<QTemporaryDir>();
        m_folder = QDir(m_tmp->path()).canonicalPath();
        writeTestFile(m_folder + QStringLiteral("/a.txt"), "abcd");
        MainWindow::setSettingsFileForTesting(m_tmp->filePath(QStringLiteral("quorlen.ini")));
        resetDrives(m_folder);
        m_form = std::make_unique<MainWindow>();
        m_form->Form_Load();
        m_form->show();
        m_form->activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(m_form.get()));
        enterFolder(*m_form, m_folder);
        m_form->listing().View(QString());
    }

    void cleanup()
    {
        m_form.reset();
        MainWindow::setSettingsFileForTesting(QString());
        resetDrives(QStringLiteral("/"));
        m_tmp.reset();
    }

    // The filter box loses the focus as the window closes: its event was raised, and went nowhere.
    void focusInTheFilterBox()
    {
        MsgBoxRecorder boxes;
        m_form->Filter->setFocus();
        QTRY_VERIFY(m_form->Filter->hasFocus());
        QSignalSpy lostFocus(m_form->Filter, &FilterBox::lostFocus);
        m_form.reset();
        QCOMPARE(lostFocus.size(), 1);
        QVERIFY(boxes.asked.isEmpty());
    }

    // A label being edited ends as the window closes: the list asks whether the entry takes the
    // new name, nobody answers, and the file keeps its name.
    void aLabelBeingEdited()
    {
        MsgBoxRecorder boxes;
        m_form->ListView1->setSelectedItem(m_form->ListView1->findItem(QStringLiteral("a.txt")));
        m_form->ListView1->setFocus();
        m_form->ListView1->startLabelEdit();
        QTRY_VERIFY(m_form->ListView1->isEditingLabel());
        auto *editor = m_form->ListView1->viewport()->findChild<QLineEdit *>();
        QVERIFY(editor);
        editor->setText(QStringLiteral("b.txt"));
        m_form.reset();
        QVERIFY(QFileInfo::exists(m_folder + QStringLiteral("/a.txt")));
        QVERIFY(!QFileInfo::exists(m_folder + QStringLiteral("/b.txt")));
        QVERIFY(boxes.asked.isEmpty());
    }
};

QTEST_MAIN(TestWindowClose)
#include "tst_windowclose.moc"
