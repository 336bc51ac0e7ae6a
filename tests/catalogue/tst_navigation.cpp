#include "app/mainwindow.h"
#include "catalogue/listing.h"
#include "catalogue/navigation.h"
#include "platform/drives.h"
#include "preview/preview.h"
#include "support/formtesting.h"

#include <QComboBox>
#include <QDir>
#include <QLineEdit>
#include <QTest>

#include <memory>

// The drive box and the filter box steer what the list shows.
class TestNavigation : public QObject
{
    Q_OBJECT

    std::unique_ptr<FormFixture> m_fixture;
    MainWindow *m_form = nullptr;
    QString m_root;
    QString m_folder;

    QStringList names() const
    {
        QStringList result;
        for (int i = 0; i < m_form->ListView1->itemCount(); ++i) {
            result.append(m_form->ListView1->itemText(i));
        }
        return result;
    }

    void focusFilter()
    {
        m_form->activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(m_form));
        m_form->Filter->setFocus(Qt::TabFocusReason);
        QTRY_VERIFY(m_form->Filter->hasFocus());
    }

private Q_SLOTS:
    void init()
    {
        m_fixture = std::make_unique<FormFixture>();
        m_root = m_fixture->root();
        m_folder = m_root + QStringLiteral("/media");
        for (const char *name : {"song.MID", "tune.rmi", "voice.wav", "photo.bmp", "note.txt", "old.BMP"}) {
            writeTestFile(m_folder + QLatin1Char('/') + QLatin1String(name), "x");
        }
        makeTestFolder(m_folder + QStringLiteral("/clips"));
        m_form = m_fixture->buildForm();
        m_form->preview().setBranchHookForTesting([](const BranchCall &) {});
        enterFolder(*m_form, m_folder);
        m_form->listing().View(QString());
    }

    void cleanup()
    {
        m_form = nullptr;
        // the drives it leaves (volumes, availability hook) are started again with the rest
        m_fixture.reset();
    }

    void theSevenPatterns()
    {
        QCOMPARE(m_form->Filter->count(), 7);
        QCOMPARE(m_form->Filter->itemText(6), QStringLiteral("*.mid;*.rmi;*.wav"));
        QCOMPARE(m_form->Filter->currentText(), QStringLiteral("*.*"));
    }

    void pickingAPatternRefills()
    {
        const quint64 fills = m_form->listing().fillGeneration();
        m_form->Filter->setCurrentIndex(6);
        Q_EMIT m_form->Filter->activated(6);
        QCOMPARE(
            names(),
            (QStringList{QStringLiteral(".."), QStringLiteral("clips"), QStringLiteral("song.MID"), QStringLiteral("tune.rmi"), QStringLiteral("voice.wav")}));
        QCOMPARE(m_form->listing().fillGeneration(), fills + 1);
        QCOMPARE(m_form->File1->pattern(), QStringLiteral("*.mid;*.rmi;*.wav"));
    }

    void typedPatternAndEnterRefillsOnce_data()
    {
        QTest::addColumn<QString>("typed");
        QTest::addColumn<QStringList>("rows");
        QTest::newRow("a new pattern") << "*.bmp"
                                       << QStringList{QStringLiteral(".."), QStringLiteral("clips"), QStringLiteral("old.BMP"), QStringLiteral("photo.bmp")};
        // the text names an item of the box: still one fill
        QTest::newRow("an item's text") << "*.txt" << QStringList{QStringLiteral(".."), QStringLiteral("clips"), QStringLiteral("note.txt")};
    }

    void typedPatternAndEnterRefillsOnce()
    {
        QFETCH(QString, typed);
        QFETCH(QStringList, rows);
        focusFilter();
        QTest::keyClicks(m_form->Filter, typed);
        // the letters of the pattern ran Back and Next too; the text is what was typed
        m_form->Filter->setEditText(typed);
        const quint64 fills = m_form->listing().fillGeneration();
        QTest::keyClick(m_form->Filter, Qt::Key_Return);
        QCOMPARE(names(), rows);
        QCOMPARE(m_form->listing().fillGeneration(), fills + 1);
        QTest::qWait(10);
        QCOMPARE(m_form->listing().fillGeneration(), fills + 1);
    }

    void typedPatternWithoutEnterWaitsForTheNextFill()
    {
        const QStringList before = names();
        focusFilter();
        m_form->Filter->setEditText(QStringLiteral("*.bmp"));
        m_form->ListView1->setFocus();
        QTRY_VERIFY(!m_form->Filter->hasFocus());
        QCOMPARE(names(), before);
        QCOMPARE(m_form->File1->pattern(), QStringLiteral("*.bmp"));
        m_form->listing().View(QString());
        QCOMPARE(names(), (QStringList{QStringLiteral(".."), QStringLiteral("clips"), QStringLiteral("old.BMP"), QStringLiteral("photo.bmp")}));
    }

    void arrowKeysRefillAtEachItem()
    {
        focusFilter();
        m_form->Filter->setCurrentIndex(0);
        const quint64 fills = m_form->listing().fillGeneration();
        QTest::keyClick(m_form->Filter, Qt::Key_Down);
        QCOMPARE(m_form->Filter->currentText(), QStringLiteral("*.txt"));
        QCOMPARE(names(), (QStringList{QStringLiteral(".."), QStringLiteral("clips"), QStringLiteral("note.txt")}));
        QTest::keyClick(m_form->Filter, Qt::Key_Down);
        QCOMPARE(m_form->File1->pattern(), QStringLiteral("*.rtf"));
        QCOMPARE(names(), (QStringList{QStringLiteral(".."), QStringLiteral("clips")}));
        QCOMPARE(m_form->listing().fillGeneration(), fills + 2);
    }

    void focusSelectsTheWholeText()
    {
        m_form->Filter->setEditText(QStringLiteral("*.mid;*.rmi;*.wav"));
        m_form->Filter->lineEdit()->deselect();
        m_form->ListView1->setFocus();
        focusFilter();
        QCOMPARE(m_form->Filter->lineEdit()->selectedText(), QStringLiteral("*.mid;*.rmi;*.wav"));
    }

    // A filter pick while a fill yields starts a new fill, which the list ends with.
    void pickDuringAFillSupersedesIt()
    {
        for (int i = 0; i < 30; ++i) {
            writeTestFile(m_folder + QStringLiteral("/many%1.txt").arg(i, 2, 10, QLatin1Char('0')), "y");
        }
        bool picked = false;
        {
            YieldHook hook([&] {
                if (!picked) {
                    picked = true;
                    m_form->Filter->setEditText(QStringLiteral("*.wav"));
                    m_form->navigation().Filter_Click();
                }
            });
            m_form->listing().View(QString());
        }
        QVERIFY(picked);
        QCOMPARE(names(), (QStringList{QStringLiteral(".."), QStringLiteral("clips"), QStringLiteral("voice.wav")}));
        QCOMPARE(m_form->ObjectCountText, QStringLiteral("2 Object exists"));
    }

    void driveThatFailsShowsWhyAndKeepsTheList()
    {
        const QString other = m_root + QStringLiteral("/volume");
        writeTestFile(other + QStringLiteral("/onvolume.txt"), "v");
        Drives::instance().setVolumesForTesting({{QStringLiteral("/"), QString(), QString()}, {other, QStringLiteral("CDROM"), QString()}});
        bool ready = false;
        Drives::instance().setAvailabilityHookForTesting([&](const QString &root) { return root != other || ready; });
        m_form->Drive1->refreshVolumes();
        const QStringList before = names();
        const QString title = m_form->windowTitle();
        const int index = m_form->Drive1->findData(other);
        QVERIFY(index >= 0);
        QVERIFY(m_form->Drive1->itemText(index).contains(QStringLiteral("CDROM")));

        m_form->Drive1->setCurrentIndex(index);
        QCOMPARE(m_fixture->boxes().asked.size(), 1);
        QCOMPARE(m_fixture->boxes().asked.at(0).text, QStringLiteral("Error occurred.\r\nDisk not ready: ") + other);
        QCOMPARE(m_fixture->boxes().asked.at(0).style, 64);
        QCOMPARE(m_fixture->boxes().asked.at(0).title, QStringLiteral("Problem occurred !"));
        QCOMPARE(names(), before);
        QCOMPARE(m_form->windowTitle(), title);
        QCOMPARE(m_form->Dir1->path(), m_folder);
        QCOMPARE(m_form->Drive1->drive(), other);

        // the medium is in: picking the drive again lists it
        ready = true;
        m_form->Drive1->setCurrentIndex(0);
        m_fixture->boxes().asked.clear();
        m_form->Drive1->setCurrentIndex(index);
        QVERIFY(m_fixture->boxes().asked.isEmpty());
        QCOMPARE(m_form->Dir1->path(), other);
        // its mount point lies in a folder of the one tree, which ".." leads back to
        QCOMPARE(names(), (QStringList{QStringLiteral(".."), QStringLiteral("onvolume.txt")}));
        QCOMPARE(Drives::instance().currentDrive(), other);
    }
};

QTEST_MAIN(TestNavigation)
#include "tst_navigation.moc"
