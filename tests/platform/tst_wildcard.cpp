#include "platform/wildcard.h"

#include <QRandomGenerator>
#include <QTest>

#include <algorithm>

using namespace Qt::StringLiterals;

class TestWildcard : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void matches_data();
    void matches();
    void matchesEverything_data();
    void matchesEverything();
    void sortNames_data();
    void sortNames();
    void sortNamesAgreesWithLess();
};

void TestWildcard::matches_data()
{
    QTest::addColumn<QString>("patterns");
    QTest::addColumn<QString>("name");
    QTest::addColumn<bool>("expected");

    // "*.*" is every name, with or without a dot
    QTest::newRow("star-dot-star plain") << u"*.*"_s << u"a.txt"_s << true;
    QTest::newRow("star-dot-star no dot") << u"*.*"_s << u"Makefile"_s << true;
    QTest::newRow("star-dot-star hidden") << u"*.*"_s << u".bashrc"_s << true;
    QTest::newRow("star alone") << u"*"_s << u"Makefile"_s << true;

    // a pattern ending in ".*" also takes the name without a dot
    QTest::newRow("readme.* README") << u"readme.*"_s << u"README"_s << true;
    QTest::newRow("readme.* readme.txt") << u"readme.*"_s << u"readme.txt"_s << true;
    QTest::newRow("readme.* readme.") << u"readme.*"_s << u"readme."_s << true;
    QTest::newRow("readme.* readmefile") << u"readme.*"_s << u"readmefile"_s << false;
    QTest::newRow("readme.* xreadme") << u"readme.*"_s << u"xreadme"_s << false;
    QTest::newRow("*b.* x.ab") << u"*b.*"_s << u"x.ab"_s << false;
    QTest::newRow("*b.* ab") << u"*b.*"_s << u"ab"_s << true;
    QTest::newRow("*b.* b.c") << u"*b.*"_s << u"ab.c"_s << true;

    // a pattern ending in a single "." takes only names without a dot
    QTest::newRow("*. Makefile") << u"*."_s << u"Makefile"_s << true;
    QTest::newRow("*. a.txt") << u"*."_s << u"a.txt"_s << false;
    QTest::newRow("*. trailing dot") << u"*."_s << u"a."_s << false;
    QTest::newRow("a?. abc") << u"a?."_s << u"ab"_s << true;
    QTest::newRow("a?. abc with dot") << u"a?."_s << u"ab.c"_s << false;

    // several patterns
    const QString sounds = u"*.mid;*.rmi;*.wav"_s;
    QTest::newRow("multi mid") << sounds << u"song.mid"_s << true;
    QTest::newRow("multi rmi") << sounds << u"song.RMI"_s << true;
    QTest::newRow("multi wav") << sounds << u"take 2.wav"_s << true;
    QTest::newRow("multi mp3") << sounds << u"song.mp3"_s << false;
    QTest::newRow("multi only the end") << sounds << u"song.mid.txt"_s << false;
    QTest::newRow("multi spaces") << u"*.txt; *.md"_s << u"notes.md"_s << true;
    QTest::newRow("multi empty parts") << u";;*.md;"_s << u"notes.md"_s << true;

    // the whole name must match
    QTest::newRow("whole name") << u"*.txt"_s << u"a.txt.bak"_s << false;
    QTest::newRow("prefix only") << u"a"_s << u"ab"_s << false;
    QTest::newRow("exact") << u"ab"_s << u"ab"_s << true;
    QTest::newRow("case exact") << u"AB"_s << u"ab"_s << true;

    // "?" is one character, never none
    QTest::newRow("? one") << u"?"_s << u"a"_s << true;
    QTest::newRow("? none") << u"?"_s << u""_s << false;
    QTest::newRow("? two") << u"?"_s << u"ab"_s << false;
    QTest::newRow("?? two") << u"a??"_s << u"abc"_s << true;
    QTest::newRow("? dot") << u"a?c"_s << u"a.c"_s << true;
    QTest::newRow("? outside the BMP") << u"?.txt"_s << u"\U0001F600.txt"_s << true;
    QTest::newRow("?? outside the BMP") << u"??.txt"_s << u"\U0001F600.txt"_s << false;

    // "*" needs to give characters back
    QTest::newRow("backtrack a*b") << u"*a*b"_s << u"aXbYb"_s << true;
    QTest::newRow("backtrack a*b no b") << u"*a*b"_s << u"aXbYc"_s << false;
    QTest::newRow("backtrack repeated") << u"*ab*ab"_s << u"xabyabab"_s << true;
    QTest::newRow("backtrack tail") << u"*aab"_s << u"aaaab"_s << true;
    QTest::newRow("backtrack ?") << u"*?b"_s << u"b"_s << false;
    QTest::newRow("backtrack stars") << u"**a**"_s << u"xxaxx"_s << true;
    QTest::newRow("star empty run") << u"a*b"_s << u"ab"_s << true;

    // wildcard characters in names are characters too
    QTest::newRow("star in name") << u"*x"_s << u"*abx"_s << true;
    QTest::newRow("star in name no match") << u"*x"_s << u"*aby"_s << false;
    QTest::newRow("question in name") << u"?x"_s << u"?x"_s << true;

    // bytes of a name that is not UTF-8 are characters of their own
    const QString kept = u"caf"_s + QChar(char16_t(0xDCE9)) + u".txt"_s;
    QTest::newRow("kept byte star") << u"*.TXT"_s << kept << true;
    QTest::newRow("kept byte ?") << u"caf?.txt"_s << kept << true;
    QTest::newRow("kept byte literal") << u"caf\u00E9.txt"_s << kept << false;

    // case is ignored beyond ASCII
    QTest::newRow("unicode case ext") << u"*.JPG"_s << u"\u00C4.jpg"_s << true;
    QTest::newRow("unicode case stem") << u"\u00E4*"_s << u"\u00C4pfel.txt"_s << true;
    QTest::newRow("unicode greek") << u"\u03A3*"_s << u"\u03C3\u03BF\u03C6\u03AF\u03B1"_s << true;
    QTest::newRow("unicode different") << u"\u00E4*"_s << u"apfel"_s << false;

    // nothing is matched by nothing
    QTest::newRow("empty pattern") << u""_s << u"a.txt"_s << false;
    QTest::newRow("empty pattern empty name") << u""_s << u""_s << false;
    QTest::newRow("only separators") << u";;"_s << u"a"_s << false;
}

void TestWildcard::matches()
{
    QFETCH(QString, patterns);
    QFETCH(QString, name);
    QFETCH(bool, expected);
    QCOMPARE(Wildcard(patterns).matches(name), expected);
}

void TestWildcard::matchesEverything_data()
{
    QTest::addColumn<QString>("patterns");
    QTest::addColumn<bool>("expected");
    QTest::newRow("*.*") << u"*.*"_s << true;
    QTest::newRow("*") << u"*"_s << true;
    QTest::newRow("among others") << u"*.txt;*.*"_s << true;
    QTest::newRow("*.txt") << u"*.txt"_s << false;
    QTest::newRow("*.") << u"*."_s << false;
    QTest::newRow("empty") << u""_s << false;
}

void TestWildcard::matchesEverything()
{
    QFETCH(QString, patterns);
    QFETCH(bool, expected);
    QCOMPARE(Wildcard(patterns).matchesEverything(), expected);
    QCOMPARE(Wildcard().matchesEverything(), true);
}

void TestWildcard::sortNames_data()
{
    QTest::addColumn<QStringList>("names");
    QTest::addColumn<QStringList>("expected");
    QTest::newRow("ties by exact name") << QStringList{u"C"_s, u"b"_s, u"B"_s, u"a"_s} << QStringList{u"a"_s, u"B"_s, u"b"_s, u"C"_s};
    QTest::newRow("case ignored") << QStringList{u"beta"_s, u"Alpha"_s, u"gamma"_s, u"Delta"_s} << QStringList{u"Alpha"_s, u"beta"_s, u"Delta"_s, u"gamma"_s};
    QTest::newRow("prefix first") << QStringList{u"ab"_s, u"A"_s, u"a"_s, u"AB"_s} << QStringList{u"A"_s, u"a"_s, u"AB"_s, u"ab"_s};
    QTest::newRow("unicode case") << QStringList{u"\u00E4b"_s, u"\u00C4a"_s} << QStringList{u"\u00C4a"_s, u"\u00E4b"_s};
    QTest::newRow("duplicates") << QStringList{u"x"_s, u"X"_s, u"x"_s} << QStringList{u"X"_s, u"x"_s, u"x"_s};
    QTest::newRow("empty") << QStringList{} << QStringList{};
}

void TestWildcard::sortNames()
{
    QFETCH(QStringList, names);
    QFETCH(QStringList, expected);
    ::sortNames(names);
    QCOMPARE(names, expected);
}

// sortNames folds each name once; its order must be the one lessCaseInsensitive gives.
void TestWildcard::sortNamesAgreesWithLess()
{
    QRandomGenerator random(20240611);
    const QList<char16_t> alphabet = {u'a', u'A', u'b', u'B', u'_', u'.', u'0', u'~', 0x00E4, 0x00C4, 0x00DF, 0x03A3, 0x03C3};
    for (int round = 0; round < 50; ++round) {
        QStringList names;
        for (int i = 0; i < 40; ++i) {
            QString name;
            const int length = random.bounded(1, 5);
            for (int j = 0; j < length; ++j) {
                name += QChar(alphabet.at(random.bounded(alphabet.size())));
            }
            names.append(name);
        }
        QStringList expected = names;
        std::stable_sort(expected.begin(), expected.end(), lessCaseInsensitive);
        ::sortNames(names);
        QCOMPARE(names, expected);
    }
}

QTEST_GUILESS_MAIN(TestWildcard)
#include "tst_wildcard.moc"
