// The Window and Help menus of the main window: each entry and each shortcut reaches its
// command, from the list and from the filter box; the disabled entry and the separator do nothing.

#include "app/mainwindow.h"
#include "companions/launcher.h"
#include "platform/filename.h"
#include "platform/programstart.h"
#include "platform/runtime.h"
#include "support/formtesting.h"

#include <QComboBox>
#include <QMenu>
#include <QTest>

using namespace Qt::StringLiterals;

class TestCompanionMenus : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void cleanupTestCase();
    void init();
    void cleanup();

    void captionsFollowTheTable();
    void shortcuts_data();
    void shortcuts();
    void separatorDoesNothing();

private:
    std::unique_ptr<FormFixture> m_fixture;
    MainWindow *m_form = nullptr;
    QString m_program;
    QStringList m_started; // "<program name> <arguments>"
    QList<QWidget *> m_aboutOwners;
};

void TestCompanionMenus::initTestCase()
{
    // no display's windows: no companion is ever found running
    qunsetenv("DISPLAY");
    ProgramStart::setStartHookForTesting([this](const ProgramStart::Start &start) {
        QStringList line{FileName::decode(start.program).section(u'/', -1)};
        for (const QByteArray &argument : start.arguments) {
            line.append(FileName::decode(argument).section(u'/', -1));
        }
        m_started.append(line.join(u' '));
        return true;
    });
    Launcher::setAboutBoxHookForTesting([this](QWidget *owner) { m_aboutOwners.append(owner); });
}

void TestCompanionMenus::cleanupTestCase()
{
    ProgramStart::setStartHookForTesting(nullptr);
    Launcher::setAboutBoxHookForTesting(nullptr);
    Runtime::setProgramFolderForTesting(QString());
}

void TestCompanionMenus::init()
{
    m_fixture = std::make_unique<FormFixture>();
    m_program = m_fixture->root() + u"/program"_s;
    writeTestScript(m_program + u"/kasmeri.exe"_s, "#!/bin/sh\n");
    writeTestScript(m_program + u"/fennodar.exe"_s, "#!/bin/sh\n");
    writeTestFile(m_program + u"/help/vexmira.hpt"_s, "help");
    Runtime::setProgramFolderForTesting(m_program);
    m_form = m_fixture->buildForm();
    m_form->activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(m_form));
    m_started.clear();
    m_aboutOwners.clear();
}

void TestCompanionMenus::cleanup()
{
    m_fixture.reset();
    m_form = nullptr;
}

void TestCompanionMenus::captionsFollowTheTable()
{
    for (size_t i = 0; i < CompanionTable.size(); ++i) {
        QCOMPARE(m_form->Shell_Run[i]->isSeparator() ? u"-"_s : m_form->Shell_Run[i]->text(), QString::fromLatin1(CompanionTable[i].caption));
    }
}

void TestCompanionMenus::shortcuts_data()
{
    QTest::addColumn<int>("key");
    QTest::addColumn<int>("modifiers");
    QTest::addColumn<QString>("started"); // null: nothing
    QTest::addColumn<bool>("about");

    const int ctrl = int(Qt::ControlModifier);
    const QString launcher = u"kasmeri.exe "_s;
    QTest::newRow("Ctrl+F1 Quorlen") << int(Qt::Key_F1) << ctrl << launcher + u"0"_s << false;
    QTest::newRow("Ctrl+F2 is disabled") << int(Qt::Key_F2) << ctrl << QString() << false;
    QTest::newRow("Ctrl+F3 Brindel") << int(Qt::Key_F3) << ctrl << launcher + u"2"_s << false;
    QTest::newRow("Ctrl+F4 Tavisk") << int(Qt::Key_F4) << ctrl << launcher + u"3"_s << false;
    QTest::newRow("Ctrl+F5 Moraleth") << int(Qt::Key_F5) << ctrl << launcher + u"4"_s << false;
    QTest::newRow("Ctrl+F6 Pellucar") << int(Qt::Key_F6) << ctrl << launcher + u"5"_s << false;
    QTest::newRow("Ctrl+F7 Zintara") << int(Qt::Key_F7) << ctrl << launcher + u"6"_s << false;
    QTest::newRow("F1 Help") << int(Qt::Key_F1) << int(Qt::NoModifier) << u"fennodar.exe vexmira.hpt"_s << false;
    QTest::newRow("Ctrl+A About") << int(Qt::Key_A) << ctrl << QString() << true;
    QTest::newRow("F2 alone") << int(Qt::Key_F2) << int(Qt::NoModifier) << QString() << false;
}

void TestCompanionMenus::shortcuts()
{
    QFETCH(int, key);
    QFETCH(int, modifiers);
    QFETCH(QString, started);
    QFETCH(bool, about);
    const QStringList expected = started.isNull() ? QStringList() : QStringList{started};
    // from the list, and from the filter box, whose text field would take Ctrl+A for itself
    for (QWidget *target : {static_cast<QWidget *>(m_form->ListView1), static_cast<QWidget *>(m_form->Filter)}) {
        m_started.clear();
        m_aboutOwners.clear();
        target->setFocus();
        QTest::keyClick(target, Qt::Key(key), Qt::KeyboardModifiers(modifiers));
        QCOMPARE(m_started, expected);
        QCOMPARE(m_aboutOwners, about ? QList<QWidget *>{m_form} : QList<QWidget *>());
        QCOMPARE(m_fixture->boxes().asked.size(), 0);
    }
}

void TestCompanionMenus::separatorDoesNothing()
{
    m_form->Shell_Run[3]->trigger();
    QVERIFY(m_started.isEmpty());
    QVERIFY(m_aboutOwners.isEmpty());
    QCOMPARE(m_fixture->boxes().asked.size(), 0);
    // the entry next to it still works
    m_form->Shell_Run[4]->trigger();
    QCOMPARE(m_started, QStringList{u"kasmeri.exe 3"_s});
}

QTEST_MAIN(TestCompanionMenus)
#include "tst_companionmenus.moc"
