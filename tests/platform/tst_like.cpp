#include "formats/runtimeerror.h"
#include "platform/like.h"

#include <QElapsedTimer>
#include <QTest>

using namespace Qt::StringLiterals;

class TestLike : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void matches_data();
    void matches();
    void invalidPattern_data();
    void invalidPattern();
    void manyStarsStayFast();
};

void TestLike::matches_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("pattern");
    QTest::addColumn<bool>("expected");

    // plain characters, compared by their codes
    QTest::newRow("equal") << u"abc"_s << u"abc"_s << true;
    QTest::newRow("whole text") << u"abcd"_s << u"abc"_s << false;
    QTest::newRow("case differs") << u"ABC"_s << u"abc"_s << false;
    QTest::newRow("accent differs") << u"caf\u00E9"_s << u"cafe"_s << false;
    QTest::newRow("empty both") << u""_s << u""_s << true;
    QTest::newRow("empty pattern") << u"a"_s << u""_s << false;
    QTest::newRow("empty text") << u""_s << u"a"_s << false;

    // "*"
    QTest::newRow("star empty text") << u""_s << u"*"_s << true;
    QTest::newRow("star anything") << u"any text"_s << u"*"_s << true;
    QTest::newRow("star inside") << u"abXYZc"_s << u"ab*c"_s << true;
    QTest::newRow("star none") << u"abc"_s << u"ab*c"_s << true;
    QTest::newRow("star must give back") << u"aXbYbZ"_s << u"*b?"_s << true;
    QTest::newRow("star last occurrence") << u"abcabd"_s << u"*ab?"_s << true;
    QTest::newRow("star no end") << u"abcabe"_s << u"*abd"_s << false;
    QTest::newRow("stars run") << u"ab"_s << u"a***b"_s << true;
    QTest::newRow("star text too short") << u"a"_s << u"a*a"_s << false;

    // "?" and "#"
    QTest::newRow("? one") << u"a"_s << u"?"_s << true;
    QTest::newRow("? not none") << u""_s << u"?"_s << false;
    QTest::newRow("? not two") << u"ab"_s << u"?"_s << false;
    QTest::newRow("? blank") << u"a c"_s << u"a?c"_s << true;
    QTest::newRow("? outside the BMP") << u"\U0001F600x"_s << u"?x"_s << true;
    QTest::newRow("?? outside the BMP") << u"\U0001F600"_s << u"??"_s << false;
    QTest::newRow("# digit") << u"a7"_s << u"a#"_s << true;
    QTest::newRow("# zero and nine") << u"09"_s << u"##"_s << true;
    QTest::newRow("# letter") << u"ab"_s << u"a#"_s << false;
    QTest::newRow("# superscript two") << u"\u00B2"_s << u"#"_s << false;
    QTest::newRow("# arabic-indic digit") << u"\u0663"_s << u"#"_s << false;

    // lists
    QTest::newRow("list member") << u"b"_s << u"[abc]"_s << true;
    QTest::newRow("list not member") << u"d"_s << u"[abc]"_s << false;
    QTest::newRow("list one character") << u"ab"_s << u"[ab]"_s << false;
    QTest::newRow("range inside") << u"m"_s << u"[a-z]"_s << true;
    QTest::newRow("range ends") << u"az"_s << u"[a-z][a-z]"_s << true;
    QTest::newRow("range outside") << u"M"_s << u"[a-z]"_s << false;
    QTest::newRow("ranges and members") << u"5"_s << u"[A-Z0-9_]"_s << true;
    QTest::newRow("ranges and members _") << u"_"_s << u"[A-Z0-9_]"_s << true;
    QTest::newRow("ranges and members -") << u"-"_s << u"[A-Z0-9_]"_s << false;
    QTest::newRow("one-character range") << u"q"_s << u"[q-q]"_s << true;
    QTest::newRow("hyphen first") << u"-"_s << u"[-a]"_s << true;
    QTest::newRow("hyphen last") << u"-"_s << u"[a-]"_s << true;
    QTest::newRow("hyphen last a") << u"a"_s << u"[a-]"_s << true;
    QTest::newRow("hyphen not a range end") << u"b"_s << u"[a-]"_s << false;
    QTest::newRow("range outside the BMP") << u"\U0001F601"_s << u"[\U0001F600-\U0001F64F]"_s << true;

    // "!" negates a list only at its start
    QTest::newRow("! not member") << u"d"_s << u"[!abc]"_s << true;
    QTest::newRow("! member") << u"b"_s << u"[!abc]"_s << false;
    QTest::newRow("! range") << u"5"_s << u"[!a-z]"_s << true;
    QTest::newRow("! range member") << u"k"_s << u"[!a-z]"_s << false;
    QTest::newRow("! needs one character") << u""_s << u"[!a]"_s << false;
    QTest::newRow("! inside is itself") << u"!"_s << u"[a!]"_s << true;
    QTest::newRow("! alone is itself") << u"!"_s << u"[!]"_s << true;
    QTest::newRow("! alone not other") << u"a"_s << u"[!]"_s << false;
    QTest::newRow("! then hyphen") << u"-"_s << u"[!-a]"_s << false;
    QTest::newRow("! outside is itself") << u"!x"_s << u"!?"_s << true;

    // the special characters are themselves inside brackets
    QTest::newRow("literal [") << u"a[b"_s << u"a[[]b"_s << true;
    QTest::newRow("literal *") << u"a*b"_s << u"a[*]b"_s << true;
    QTest::newRow("literal * not any") << u"aXb"_s << u"a[*]b"_s << false;
    QTest::newRow("literal ?") << u"why?"_s << u"why[?]"_s << true;
    QTest::newRow("literal ? not any") << u"whyX"_s << u"why[?]"_s << false;
    QTest::newRow("literal #") << u"#1"_s << u"[#]#"_s << true;
    QTest::newRow("literal # not digit") << u"11"_s << u"[#]#"_s << false;
    QTest::newRow("] outside") << u"a]"_s << u"a]"_s << true;
    QTest::newRow("empty list") << u"ab"_s << u"a[]b"_s << true;
    QTest::newRow("empty list takes nothing") << u"aXb"_s << u"a[]b"_s << false;

    // the companions' use: "*" + title + "*", both sides upper-cased by the caller
    const auto upper = [](const QString &s) { return s.toUpper(); };
    QTest::newRow("contains, lower against mixed") << upper(u"Vexmira Paint - drawing.pic"_s) << upper(u"*paint*"_s) << true;
    QTest::newRow("contains, whole title") << upper(u"Paint"_s) << upper(u"*paint*"_s) << true;
    QTest::newRow("contains, absent") << upper(u"Vexmira Draw"_s) << upper(u"*paint*"_s) << false;
    QTest::newRow("contains, accented") << upper(u"\u00C9diteur \u00FCber"_s) << upper(u"*\u00E9diteur \u00DCBER*"_s) << true;
    QTest::newRow("not upper-cased") << u"Vexmira Paint"_s << u"*PAINT*"_s << false;
    QTest::newRow("contains, blank title") << upper(u""_s) << upper(u"*paint*"_s) << false;
    QTest::newRow("contains, empty given text") << upper(u""_s) << upper(u"**"_s) << true;
}

void TestLike::matches()
{
    QFETCH(QString, text);
    QFETCH(QString, pattern);
    QFETCH(bool, expected);
    QCOMPARE(like(text, pattern), expected);
    QCOMPARE(LikePattern(pattern).matches(text), expected);
}

void TestLike::invalidPattern_data()
{
    QTest::addColumn<QString>("pattern");
    QTest::newRow("open bracket alone") << u"["_s;
    QTest::newRow("open list") << u"a[bc"_s;
    QTest::newRow("open after a list") << u"[a]["_s;
    QTest::newRow("open negated") << u"*[!a"_s;
    QTest::newRow("descending range") << u"[z-a]"_s;
    QTest::newRow("descending after valid") << u"[a-c9-0]"_s;
}

void TestLike::invalidPattern()
{
    QFETCH(QString, pattern);
    // refused whatever the text, also one that fails before the bad part is reached
    for (const QString &text : {u""_s, u"a"_s, u"zzz"_s}) {
        try {
            like(text, pattern);
            QFAIL(qPrintable(u"no error for the text \"%1\""_s.arg(text)));
        } catch (const RuntimeError &error) {
            QCOMPARE(error.number(), 93);
            QCOMPARE(error.description(), u"Invalid pattern string"_s);
        }
    }
}

void TestLike::manyStarsStayFast()
{
    // a pattern that would take exponential time with recursive backtracking
    const QString pattern = u"*a"_s.repeated(30) + u"b"_s;
    const QString text = u"a"_s.repeated(20000);
    QElapsedTimer timer;
    timer.start();
    QVERIFY(!like(text, pattern));
    QVERIFY(like(text + u"b"_s, pattern));
    QVERIFY(!like(u"x"_s.repeated(20000), u"*"_s.repeated(30) + u"y"_s));
    QVERIFY2(timer.elapsed() < 2000, qPrintable(u"took %1 ms"_s.arg(timer.elapsed())));
}

QTEST_GUILESS_MAIN(TestLike)
#include "tst_like.moc"
