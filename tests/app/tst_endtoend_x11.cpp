#include "app/mainwindow.h"
#include "app/startm.h"
#include "catalogue/listing.h"
#include "support/formtesting.h"

#include <QApplication>
#include <QDir>
#include <QImage>
#include <QLineEdit>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>
#include <QWindow>

// The real window under X11, driven by mouse and key events as a user drives it: enter a folder,
// open a picture, step to the next one, stop, rename, and decline to exit.
class TestEndToEnd : public QObject
{
    Q_OBJECT

    QTemporaryDir m_tmp;
    QString m_root;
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

    QPoint centreOf(const QString &text) const
    {
        const int index = row(text);
        return index < 0 ? QPoint(-1, -1) : m_form->ListView1->visualRect(m_form->ListView1->rows()->index(index)).center();
    }

    // A double click as the window system delivers it: press, release, press, release.
    void doubleClick(const QPoint &inList)
    {
        QWindow *window = m_form->windowHandle();
        const QPoint at = m_form->ListView1->viewport()->mapTo(m_form, inList);
        QTest::mouseDClick(window, Qt::LeftButton, Qt::NoModifier, at);
    }

    QString selectedText() const
    {
        const int index = m_form->ListView1->selectedItem();
        return index < 0 ? QString() : m_form->ListView1->itemText(index);
    }

private Q_SLOTS:
    void initTestCase()
    {
        if (QGuiApplication::platformName() != QLatin1String("xcb")) {
            QSKIP("needs an X11 display");
        }
        m_root = QDir(m_tmp.path()).canonicalPath();
        QImage photo(320, 200, QImage::Format_RGB32);
        photo.fill(QColor(200, 40, 40));
        makeTestFolder(m_root + QStringLiteral("/pictures"));
        QVERIFY(photo.save(m_root + QStringLiteral("/pictures/photo.jpg"), "JPEG"));
        QImage second(64, 48, QImage::Format_RGB32);
        second.fill(QColor(40, 40, 200));
        QVERIFY(second.save(m_root + QStringLiteral("/pictures/second.bmp"), "BMP"));
        writeTestFile(m_root + QStringLiteral("/readme.txt"), "hello");
        MainWindow::setSettingsFileForTesting(m_root + QStringLiteral("/quorlen.ini"));
        resetDrives(m_root);
        Main();
        m_form = MainWindow::instance();
        QVERIFY(m_form);
        QVERIFY(QTest::qWaitForWindowExposed(m_form));
        m_form->activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(m_form));
    }

    void cleanupTestCase()
    {
        if (m_form) {
            MsgBoxRecorder boxes(6);
            EndProgramRecorder end;
            delete m_form;
        }
        MainWindow::setSettingsFileForTesting(QString());
        resetDrives(QStringLiteral("/"));
    }

    void startsAtTheRoot()
    {
        QCOMPARE(m_form->Dir1->path(), QStringLiteral("/"));
        // the way to the test folder is not the test's: it starts from there
        enterFolder(*m_form, m_root);
        m_form->listing().View(QString());
        QVERIFY(row(QStringLiteral("pictures")) >= 0);
    }

    void doubleClickEntersAFolder()
    {
        doubleClick(centreOf(QStringLiteral("pictures")));
        QTRY_COMPARE(m_form->Dir1->path(), m_root + QStringLiteral("/pictures"));
        QCOMPARE(m_form->windowTitle(), QStringLiteral("Vexmira  [") + m_root + QStringLiteral("/pictures]"));
        QVERIFY(row(QStringLiteral("photo.jpg")) >= 0);
    }

    void doubleClickPreviewsAPicture()
    {
        MsgBoxRecorder boxes;
        doubleClick(centreOf(QStringLiteral("photo.jpg")));
        QTRY_VERIFY(m_form->Lead1->isVisible());
        QCOMPARE(m_form->Lead1->image().size(), QSize(320, 200));
        QCOMPARE(m_form->StatusBar1->panelText(1), QStringLiteral("Double click (preview) "));
        QVERIFY(boxes.asked.isEmpty());
    }

    void nextButtonStepsToTheNextFile()
    {
        MsgBoxRecorder boxes;
        QCOMPARE(selectedText(), QStringLiteral("photo.jpg"));
        QTest::mouseClick(m_form->SS2, Qt::LeftButton);
        QCOMPARE(selectedText(), QStringLiteral("second.bmp"));
        QTRY_COMPARE(m_form->Lead1->image().size(), QSize(64, 48));
        QCOMPARE(m_form->StatusBar1->panelText(1), QStringLiteral("Double click(preview)  Right button click(Link)"));
        QCOMPARE(m_form->StatusBar1->panelText(2), QString::number(QFileInfo(m_root + QStringLiteral("/pictures/second.bmp")).size()) + QStringLiteral("Byte"));
        // B goes back, in the list as on the button
        QTest::keyClick(m_form->ListView1, Qt::Key_B);
        QCOMPARE(selectedText(), QStringLiteral("photo.jpg"));
        QTest::keyClick(m_form->ListView1, Qt::Key_N);
        QCOMPARE(selectedText(), QStringLiteral("second.bmp"));
        QVERIFY(boxes.asked.isEmpty());
    }

    void stopHidesThePicture()
    {
        QTest::mouseClick(m_form->SS3, Qt::LeftButton);
        QTRY_VERIFY(!m_form->Lead1->isVisible());
    }

    void clickOnTheSelectedLabelRenames()
    {
        MsgBoxRecorder boxes;
        QTest::qWait(2 * QApplication::doubleClickInterval());
        QTest::mouseClick(m_form->ListView1->viewport(), Qt::LeftButton, Qt::NoModifier, centreOf(QStringLiteral("second.bmp")));
        QTRY_VERIFY(m_form->ListView1->isEditingLabel());
        QLineEdit *editor = m_form->ListView1->viewport()->findChild<QLineEdit *>();
        QVERIFY(editor);
        QTRY_VERIFY(editor->hasFocus());
        editor->selectAll();
        // the letters go to the editor, not to Back and Next
        QTest::keyClicks(editor, QStringLiteral("blue.bmp"));
        QTest::keyClick(editor, Qt::Key_Return);
        QTRY_VERIFY(!m_form->ListView1->isEditingLabel());
        QCOMPARE(m_form->ListView1->itemText(row(QStringLiteral("blue.bmp"))), QStringLiteral("blue.bmp"));
        QVERIFY(QFileInfo::exists(m_root + QStringLiteral("/pictures/blue.bmp")));
        QVERIFY(!QFileInfo::exists(m_root + QStringLiteral("/pictures/second.bmp")));
        QCOMPARE(m_form->Dir1->path(), m_root + QStringLiteral("/pictures"));
        QVERIFY(!m_form->Lead1->isVisible());
        QVERIFY(boxes.asked.isEmpty());
    }

    void escapeAndNoKeepsTheWindow()
    {
        MsgBoxRecorder boxes(7);
        EndProgramRecorder end;
        m_form->ListView1->setFocus();
        QTest::keyClick(m_form->ListView1, Qt::Key_Escape);
        QCOMPARE(boxes.asked.size(), 1);
        QCOMPARE(boxes.asked.at(0).text, QStringLiteral("Do you want to exit Vexmira ?"));
        QCOMPARE(end.calls, 0);
        QVERIFY(m_form->isVisible());
    }
};

QTEST_MAIN(TestEndToEnd)
#include "tst_endtoend_x11.moc"
