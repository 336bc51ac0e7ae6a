// The Exec lines of desktop entries taken apart as the desktop entry format quotes them.

#include "platform/desktopentry.h"

#include <QTest>

using namespace Qt::StringLiterals;

class TestDesktopEntry : public QObject
{
    Q_OBJECT

private slots:
    void splitExec_data();
    void splitExec();
};

void TestDesktopEntry::splitExec_data()
{
    QTest::addColumn<QString>("exec");
    QTest::addColumn<bool>("valid");
    QTest::addColumn<QStringList>("arguments");

    QTest::newRow("program alone") << u"hardinfo"_s << true << QStringList{u"hardinfo"_s};
    QTest::newRow("blanks between") << u"  kinfocenter \t --one  two "_s << true << QStringList{u"kinfocenter"_s, u"--one"_s, u"two"_s};
    QTest::newRow("quoted blanks") << u"\"/opt/info tool/run\" \"a b\""_s << true << QStringList{u"/opt/info tool/run"_s, u"a b"_s};
    QTest::newRow("escapes inside quotes") << uR"(run "say \"hi\" \$HOME \`x\` \\")"_s << true << QStringList{u"run"_s, uR"(say "hi" $HOME `x` \)"_s};
    QTest::newRow("quotes join with what touches them") << u"run pre\"fix and\"post"_s << true << QStringList{u"run"_s, u"prefix andpost"_s};
    QTest::newRow("empty quoted argument") << u"run \"\""_s << true << QStringList{u"run"_s, QString()};
    QTest::newRow("field codes dropped") << u"run %U --file=%f %i %c %k"_s << true << QStringList{u"run"_s, u"--file="_s};
    QTest::newRow("percent sign") << u"run 100%% %%U"_s << true << QStringList{u"run"_s, u"100%"_s, u"%U"_s};
    QTest::newRow("unclosed quote") << u"run \"open"_s << false << QStringList();
    QTest::newRow("backslash at the end of a quote") << u"run \"open\\"_s << false << QStringList();
    QTest::newRow("lone percent at the end") << u"run %"_s << false << QStringList();
    QTest::newRow("nothing") << QString() << true << QStringList();
}

void TestDesktopEntry::splitExec()
{
    QFETCH(QString, exec);
    QFETCH(bool, valid);
    QFETCH(QStringList, arguments);

    const std::optional<QStringList> result = DesktopEntry::splitExec(exec);
    QCOMPARE(result.has_value(), valid);
    if (valid) {
        QCOMPARE(*result, arguments);
    }
}

QTEST_GUILESS_MAIN(TestDesktopEntry)
#include "tst_desktopentry.moc"
