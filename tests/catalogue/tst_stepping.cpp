#include "app/mainwindow.h"
#include "catalogue/listing.h"
#include "catalogue/stepping.h"
#include "platform/programstart.h"
#include "preview/preview.h"
#include "support/formtesting.h"

#include <QApplication>
#include <QDesktopServices>
#include <QDir>
#include <QImage>
#include <QPushButton>
#include <QScopeGuard>
#include <QTest>
#include <QUrl>

#include <algorithm>
#include <memory>

// Back and Next walk the file list's order and preview each file without linking documents.
class TestStepping : public QObject
{
    Q_OBJECT

    std::unique_ptr<FormFixture> m_fixture;
    MainWindow *m_form = nullptr;
    QString m_folder;
    QStringList m_previewed; // name and whether it was a step
    bool m_realPreview = false;

    int row(const QString &text) const
    {
        for (int i = 0; i < m_form->ListView1->itemCount(); ++i) {
            if (m_form->ListView1->itemText(i) == text) {
                return i;
            }
        }
        return -1;
    }

    // The text of the selected entry, empty when none is selected.
    QString selectedText() const
    {
        const int selected = m_form->ListView1->selectedItem();
        return selected < 0 ? QString() : m_form->ListView1->itemText(selected);
    }

    void makeForm(const QStringList &files, const QString &pattern = QStringLiteral("*.*"))
    {
        for (const QString &name : files) {
            if (name.endsWith(QLatin1Char('/'))) {
                makeTestFolder(m_folder + QLatin1Char('/') + name);
            } else {
                writeTestFile(m_folder + QLatin1Char('/') + name, name.toUtf8());
            }
        }
        m_form = m_fixture->buildForm();
        if (!m_realPreview) {
            m_form->preview().setBranchHookForTesting([this](const BranchCall &call) {
                m_previewed.append(call.path.mid(m_folder.size() + 1) + (call.stepping ? QStringLiteral(" stepping") : QString()));
            });
        }
        enterFolder(*m_form, m_folder);
        m_form->File1->setPattern(pattern);
        m_form->listing().View(QString());
    }

private Q_SLOTS:
    void init()
    {
        m_fixture = std::make_unique<FormFixture>();
        m_folder = m_fixture->root() + QStringLiteral("/steps");
        makeTestFolder(m_folder);
        resetDrives(m_folder);
        m_previewed.clear();
        m_realPreview = false;
    }

    void cleanup()
    {
        m_form = nullptr;
        m_fixture.reset();
    }

    void steps_data()
    {
        QTest::addColumn<QStringList>("files");
        QTest::addColumn<QString>("pattern");
        QTest::addColumn<QString>("selected");
        QTest::addColumn<QString>("button");
        QTest::addColumn<QString>("selectedAfter");
        QTest::addColumn<QString>("previewed"); // empty: nothing

        const QStringList abc = {QStringLiteral("a.txt"), QStringLiteral("b.txt"), QStringLiteral("c.txt"), QStringLiteral("sub/")};
        QTest::newRow("back from b") << abc << "*.*"
                                     << "b.txt"
                                     << "SS1"
                                     << "a.txt"
                                     << "a.txt stepping";
        QTest::newRow("next from b") << abc << "*.*"
                                     << "b.txt"
                                     << "SS2"
                                     << "c.txt"
                                     << "c.txt stepping";
        QTest::newRow("back from the first does nothing") << abc << "*.*"
                                                          << "a.txt"
                                                          << "SS1"
                                                          << "a.txt"
                                                          << "";
        QTest::newRow("next from the last does nothing") << abc << "*.*"
                                                         << "c.txt"
                                                         << "SS2"
                                                         << "c.txt"
                                                         << "";
        QTest::newRow("back from a folder does nothing") << abc << "*.*"
                                                         << "sub"
                                                         << "SS1"
                                                         << "sub"
                                                         << "";
        QTest::newRow("next from a folder goes to the first file") << abc << "*.*"
                                                                   << "sub"
                                                                   << "SS2"
                                                                   << "a.txt"
                                                                   << "a.txt stepping";
        QTest::newRow("next from .. goes to the first file") << abc << "*.*"
                                                             << ".."
                                                             << "SS2"
                                                             << "a.txt"
                                                             << "a.txt stepping";
        QTest::newRow("no matching files: next does nothing") << abc << "*.bmp"
                                                              << "sub"
                                                              << "SS2"
                                                              << "sub"
                                                              << "";
        QTest::newRow("no matching files: back does nothing") << abc << "*.bmp"
                                                              << ".."
                                                              << "SS1"
                                                              << ".."
                                                              << "";
        QTest::newRow("the pattern decides the order") << QStringList{QStringLiteral("a.txt"), QStringLiteral("b.doc"), QStringLiteral("c.txt")} << "*.txt"
                                                       << "a.txt"
                                                       << "SS2"
                                                       << "c.txt"
                                                       << "c.txt stepping";
        // the file list's case-insensitive order puts B.txt between a.txt and c.txt
        QTest::newRow("case is ignored") << QStringList{QStringLiteral("a.txt"), QStringLiteral("B.TXT"), QStringLiteral("c.txt")} << "*.*"
                                         << "B.TXT"
                                         << "SS2"
                                         << "c.txt"
                                         << "c.txt stepping";
        // nothing selected (a click on the empty area, an empty drive root): the step starts
        // from one end of the file list instead of failing with error 91
        QTest::newRow("no selection: next goes to the first file") << abc << "*.*"
                                                                   << ""
                                                                   << "SS2"
                                                                   << "a.txt"
                                                                   << "a.txt stepping";
        QTest::newRow("no selection: back goes to the last file") << abc << "*.*"
                                                                  << ""
                                                                  << "SS1"
                                                                  << "c.txt"
                                                                  << "c.txt stepping";
        QTest::newRow("no selection, no files: next does nothing") << abc << "*.bmp"
                                                                   << ""
                                                                   << "SS2"
                                                                   << ""
                                                                   << "";
        QTest::newRow("no selection, no files: back does nothing") << abc << "*.bmp"
                                                                   << ""
                                                                   << "SS1"
                                                                   << ""
                                                                   << "";
        QTest::newRow("a document is not opened while stepping") << QStringList{QStringLiteral("a.txt"), QStringLiteral("letter.doc")} << "*.*"
                                                                 << "a.txt"
                                                                 << "SS2"
                                                                 << "letter.doc"
                                                                 << "";
    }

    void steps()
    {
        QFETCH(QStringList, files);
        QFETCH(QString, pattern);
        QFETCH(QString, selected);
        QFETCH(QString, button);
        QFETCH(QString, selectedAfter);
        QFETCH(QString, previewed);
        makeForm(files, pattern);
        m_form->ListView1->setSelectedItem(selected.isEmpty() ? -1 : row(selected));
        QCOMPARE(selectedText(), selected);
        m_form->StatusBar1->setPanelText(1, QStringLiteral("kept"));
        m_form->StatusBar1->setPanelText(2, QStringLiteral("kept"));
        (button == QLatin1String("SS1") ? m_form->SS1 : m_form->SS2)->click();
        QCOMPARE(selectedText(), selectedAfter);
        QCOMPARE(m_previewed, previewed.isEmpty() ? QStringList() : QStringList{previewed});
        if (selectedAfter != selected) {
            QCOMPARE(m_form->StatusBar1->panelText(1), QStringLiteral("Double click(preview)  Right button click(Link)"));
            QCOMPARE(m_form->StatusBar1->panelText(2), QString::number(selectedAfter.size()) + QStringLiteral("Byte"));
            QCOMPARE(m_form->CurrentFolder, m_folder + QLatin1Char('/'));
        } else {
            QCOMPARE(m_form->StatusBar1->panelText(1), QStringLiteral("kept"));
        }
        QCOMPARE(int(m_form->stepping().SteppingView()), 0);
        QVERIFY(m_fixture->boxes().asked.isEmpty());
    }

    // The list is searched by prefix: a.txt.bak, shown in place of a.txt, is what the step
    // selects and hands to the preview (which, stepping, links nothing for its type).
    void prefixMatchOpensTheLongerName()
    {
        makeForm({QStringLiteral("a.txt"), QStringLiteral("b.txt")});
        m_form->ListView1->rows()->row(row(QStringLiteral("a.txt"))).text = QStringLiteral("a.txt.bak");
        writeTestFile(m_folder + QStringLiteral("/a.txt.bak"), "backup!");
        m_form->ListView1->setSelectedItem(row(QStringLiteral("b.txt")));
        m_form->stepping().SS1_Click();
        QCOMPARE(m_form->ListView1->itemText(m_form->ListView1->selectedItem()), QStringLiteral("a.txt.bak"));
        QVERIFY(m_fixture->boxes().asked.isEmpty());
        QVERIFY(m_previewed.isEmpty());
        QCOMPARE(m_form->StatusBar1->panelText(2), QStringLiteral("7Byte"));
    }

    void failuresAreReported_data()
    {
        QTest::addColumn<QString>("how");
        QTest::addColumn<QString>("reason");
        QTest::newRow("the list lacks the name") << "renamed"
                                                 << "Object variable or With block variable not set";
        QTest::newRow("the file went away") << "deleted"
                                            << "File not found";
    }

    void failuresAreReported()
    {
        QFETCH(QString, how);
        QFETCH(QString, reason);
        makeForm({QStringLiteral("a.txt"), QStringLiteral("b.txt")});
        m_form->ListView1->setSelectedItem(row(QStringLiteral("a.txt")));
        if (how == QLatin1String("renamed")) {
            m_form->ListView1->rows()->row(row(QStringLiteral("b.txt"))).text = QStringLiteral("other.txt");
        } else {
            QVERIFY(QFile::remove(m_folder + QStringLiteral("/b.txt")));
        }
        m_form->stepping().SS2_Click();
        QCOMPARE(m_fixture->boxes().asked.size(), 1);
        QVERIFY2(m_fixture->boxes().asked.at(0).text.contains(reason), qPrintable(m_fixture->boxes().asked.at(0).text));
        QCOMPARE(m_fixture->boxes().asked.at(0).title, QStringLiteral("Problem occurred !"));
        QVERIFY(m_previewed.isEmpty());
    }

    // The same document opened by a double click goes to its program; by a step it does not.
    void documentsOpenOnlyOutsideSteps()
    {
        OpenRecorder opened;
        QDesktopServices::setUrlHandler(QStringLiteral("file"), &opened, "open");
        m_realPreview = true;
        makeForm({QStringLiteral("a.txt"), QStringLiteral("letter.doc")});
        m_form->ListView1->setSelectedItem(row(QStringLiteral("a.txt")));
        m_form->stepping().SS2_Click();
        QCOMPARE(m_form->ListView1->itemText(m_form->ListView1->selectedItem()), QStringLiteral("letter.doc"));
        QVERIFY(opened.opened.isEmpty());
        QVERIFY(m_form->OLE1->sourceDoc().isEmpty());
        m_form->listing().View(QStringLiteral("letter.doc"));
        QCOMPARE(opened.opened, QList<QUrl>{QUrl::fromLocalFile(m_folder + QStringLiteral("/letter.doc"))});
        QDesktopServices::unsetUrlHandler(QStringLiteral("file"));
    }

    // Stepping through a folder of pictures looks at each file: it starts no program it passes, by
    // button or by the N and B keys typed in the list, and leaves the pane empty there; a help
    // file still opens in its viewer, and a double click still starts the program.
    void programsStartOnlyOutsideSteps()
    {
        QList<ProgramStart::Start> started;
        ProgramStart::setStartHookForTesting([&](const ProgramStart::Start &start) {
            started.append(start);
            return true;
        });
        const auto unhook = qScopeGuard([] { ProgramStart::setStartHookForTesting(nullptr); });
        OpenRecorder opened;
        QDesktopServices::setUrlHandler(QStringLiteral("file"), &opened, "open");
        const auto unsetHandler = qScopeGuard([] { QDesktopServices::unsetUrlHandler(QStringLiteral("file")); });
        m_realPreview = true;
        makeForm({QStringLiteral("manual.hlp")});
        for (const QString &name : {QStringLiteral("a.bmp"), QStringLiteral("b.bmp"), QStringLiteral("z.bmp")}) {
            QImage picture(4, 4, QImage::Format_RGB32);
            picture.fill(Qt::darkCyan);
            QVERIFY(picture.save(m_folder + QLatin1Char('/') + name, "BMP"));
        }
        writeTestScript(m_folder + QStringLiteral("/run.exe"), "#!/bin/sh\n");
        m_form->listing().View(QString());
        auto selected = [&] { return m_form->ListView1->itemText(m_form->ListView1->selectedItem()); };
        auto paneIsEmpty = [&] {
            const auto viewers = m_form->visualViewers();
            return std::all_of(viewers.begin(), viewers.end(), [](QWidget *viewer) { return viewer->isHidden(); });
        };

        m_form->ListView1->setSelectedItem(row(QStringLiteral("a.bmp")));
        m_form->SS2->click();
        QCOMPARE(selected(), QStringLiteral("b.bmp"));
        QVERIFY(!m_form->Lead1->isHidden());
        m_form->SS2->click();
        QCOMPARE(selected(), QStringLiteral("manual.hlp"));
        QVERIFY(paneIsEmpty());
        m_form->stepping().SS2_Click();
        QCOMPARE(selected(), QStringLiteral("run.exe"));
        QVERIFY(paneIsEmpty());
        m_form->stepping().SS2_Click();
        QCOMPARE(selected(), QStringLiteral("z.bmp"));
        QVERIFY(!m_form->Lead1->isHidden());
        m_form->stepping().SS1_Click();
        QCOMPARE(selected(), QStringLiteral("run.exe"));
        QVERIFY(paneIsEmpty());

        m_form->activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(m_form));
        m_form->ListView1->setFocus();
        QTest::keyClick(m_form->ListView1, Qt::Key_N);
        QCOMPARE(selected(), QStringLiteral("z.bmp"));
        QTest::keyClick(m_form->ListView1, Qt::Key_B);
        QTest::keyClick(m_form->ListView1, Qt::Key_B);
        QCOMPARE(selected(), QStringLiteral("manual.hlp"));
        QTest::keyClick(m_form->ListView1, Qt::Key_N);
        QCOMPARE(selected(), QStringLiteral("run.exe"));
        QVERIFY(started.isEmpty());
        const QUrl help = QUrl::fromLocalFile(m_folder + QStringLiteral("/manual.hlp"));
        QCOMPARE(opened.opened, (QList<QUrl>{help, help}));
        QVERIFY2(m_fixture->boxes().asked.isEmpty(), qPrintable(m_fixture->boxes().asked.value(0).text));

        m_form->listing().View(QStringLiteral("run.exe"));
        QCOMPARE(started.size(), 1);
        QCOMPARE(started.at(0).program, QFile::encodeName(m_folder + QStringLiteral("/run.exe")));
    }

    void keysStepToo()
    {
        makeForm({QStringLiteral("a.txt"), QStringLiteral("b.txt"), QStringLiteral("c.txt")});
        m_form->ListView1->setSelectedItem(row(QStringLiteral("b.txt")));
        m_form->activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(m_form));
        m_form->ListView1->setFocus();
        QTest::keyClick(m_form->ListView1, Qt::Key_N);
        QCOMPARE(m_form->ListView1->itemText(m_form->ListView1->selectedItem()), QStringLiteral("c.txt"));
        QTest::keyClick(m_form->ListView1, Qt::Key_B);
        QTest::keyClick(m_form->ListView1, Qt::Key_B);
        QCOMPARE(m_form->ListView1->itemText(m_form->ListView1->selectedItem()), QStringLiteral("a.txt"));
        QCOMPARE(m_previewed, (QStringList{QStringLiteral("c.txt stepping"), QStringLiteral("b.txt stepping"), QStringLiteral("a.txt stepping")}));
    }

    // A click on the empty area of the shown list clears the selection; N then starts at the
    // first file, B at the last, and nothing is reported.
    void stepsAfterAClickOnTheEmptyArea()
    {
        makeForm({QStringLiteral("a.txt"), QStringLiteral("b.txt"), QStringLiteral("sub/")});
        m_form->Form_Resize();
        m_form->activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(m_form));
        QWidget *viewport = m_form->ListView1->viewport();
        const QPoint empty(viewport->width() - 3, viewport->height() - 3);
        QCOMPARE(m_form->ListView1->hitTest(float(empty.x()), float(empty.y())), -1);
        for (const Qt::Key key : {Qt::Key_N, Qt::Key_B}) {
            QTest::mouseClick(viewport, Qt::LeftButton, Qt::NoModifier, empty);
            QCOMPARE(m_form->ListView1->selectedItem(), -1);
            QTest::keyClick(m_form->ListView1, key);
        }
        QCOMPARE(m_previewed, (QStringList{QStringLiteral("a.txt stepping"), QStringLiteral("b.txt stepping")}));
        QCOMPARE(selectedText(), QStringLiteral("b.txt"));
        QVERIFY2(m_fixture->boxes().asked.isEmpty(), qPrintable(m_fixture->boxes().asked.value(0).text));
    }

    // B, N and C are the window's keys: typed in the list they step (or stop) once, and the
    // list's own type-ahead find does not also jump to an entry beginning with that letter.
    // Other letters still find entries.
    void typeAheadLeavesTheWindowKeys()
    {
        makeForm({QStringLiteral("a.txt"),
                  QStringLiteral("b.txt"),
                  QStringLiteral("c.txt"),
                  QStringLiteral("n1.txt"),
                  QStringLiteral("nz.txt"),
                  QStringLiteral("x.txt"),
                  QStringLiteral("nfolder/"),
                  QStringLiteral("bfolder/"),
                  QStringLiteral("cfolder/")});
        m_form->activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(m_form));
        m_form->ListView1->setFocus();
        m_form->ListView1->setSelectedItem(row(QStringLiteral("a.txt")));
        QTest::keyClick(m_form->ListView1, Qt::Key_N);
        QCOMPARE(selectedText(), QStringLiteral("b.txt"));
        QTest::keyClick(m_form->ListView1, Qt::Key_N);
        QCOMPARE(selectedText(), QStringLiteral("c.txt"));
        QTest::keyClick(m_form->ListView1, Qt::Key_N, Qt::ShiftModifier);
        QCOMPARE(selectedText(), QStringLiteral("n1.txt"));
        QTest::keyClick(m_form->ListView1, Qt::Key_B);
        QCOMPARE(selectedText(), QStringLiteral("c.txt"));
        QTest::keyClick(m_form->ListView1, Qt::Key_C);
        QCOMPARE(selectedText(), QStringLiteral("c.txt"));
        QCOMPARE(m_previewed,
                 (QStringList{QStringLiteral("b.txt stepping"),
                              QStringLiteral("c.txt stepping"),
                              QStringLiteral("n1.txt stepping"),
                              QStringLiteral("c.txt stepping")}));
        // letters that are no window key still find entries
        QTest::qWait(QApplication::keyboardInputInterval() + 50);
        QTest::keyClick(m_form->ListView1, Qt::Key_X);
        QCOMPARE(selectedText(), QStringLiteral("x.txt"));
        QTest::qWait(QApplication::keyboardInputInterval() + 50);
        QTest::keyClick(m_form->ListView1, Qt::Key_A);
        QCOMPARE(selectedText(), QStringLiteral("a.txt"));
        QCOMPARE(m_previewed.size(), 4);
    }
};

QTEST_MAIN(TestStepping)
#include "tst_stepping.moc"
