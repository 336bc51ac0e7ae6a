#include "controls/iconlabeldelegate.h"

#include <QApplication>
#include <QFontMetrics>
#include <QTest>

// How the large icons' labels are broken into lines. The widths are measured from pieces of the
// names, so that the cases hold for any font.
class TestIconLabelDelegate : public QObject
{
    Q_OBJECT

    static QFontMetrics metrics() { return QFontMetrics(QApplication::font()); }

private Q_SLOTS:
    void labelLines_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("widthOf"); // the label is as wide as this text
        QTest::addColumn<bool>("whole");
        QTest::addColumn<QStringList>("expected"); // empty: see the checks below

        const QString longName = QStringLiteral("a_very_long_file_name_for_the_labels_of_the_list.txt");
        QTest::newRow("fits") << "openbox.log"
                              << "openbox.log" << false << QStringList{QStringLiteral("openbox.log")};
        QTest::newRow("the extension goes to the next line") << "empty_00001.dat"
                                                             << "empty_00001.da" << false << QStringList{QStringLiteral("empty_00001"), QStringLiteral(".dat")};
        QTest::newRow("at a blank, which is dropped") << "two words here"
                                                      << "two words" << false << QStringList{QStringLiteral("two words"), QStringLiteral("here")};
        QTest::newRow("before an opening bracket") << "report (final).doc"
                                                   << "(final).doc" << false << QStringList{QStringLiteral("report"), QStringLiteral("(final).doc")};
        QTest::newRow("after a hyphen") << "a-b-c-d-e-f"
                                        << "a-b-c-" << false << QStringList{QStringLiteral("a-b-c-"), QStringLiteral("d-e-f")};
        QTest::newRow("a word longer than the line breaks where the line ends")
            << QString(40, QLatin1Char('x')) << QString(10, QLatin1Char('x')) << false << QStringList();
        QTest::newRow("the rest is elided in the middle") << longName << "a_very_long_" << false << QStringList();
        QTest::newRow("the whole name") << longName << "a_very_long_" << true << QStringList();
        QTest::newRow("the whole name of blanks and words") << "one two three four five six seven eight"
                                                            << "one two" << true << QStringList();
        QString faces;
        for (int i = 0; i < 30; ++i) {
            faces += QString::fromUcs4(U"\U0001F600");
        }
        QTest::newRow("characters outside the basic plane stay whole") << faces << faces.left(10) << true << QStringList();
        QTest::newRow("characters outside the basic plane, elided") << faces << faces.left(10) << false << QStringList();
        QTest::newRow("empty") << ""
                               << "x" << false << QStringList();
    }

    void labelLines()
    {
        QFETCH(QString, text);
        QFETCH(QString, widthOf);
        QFETCH(bool, whole);
        QFETCH(QStringList, expected);
        const QFontMetrics fm = metrics();
        const int width = fm.horizontalAdvance(widthOf);
        const QStringList lines = IconLabelDelegate::labelLines(text, fm, width, whole);
        if (!expected.isEmpty()) {
            QCOMPARE(lines, expected);
        }
        if (text.isEmpty()) {
            QVERIFY(lines.isEmpty());
            return;
        }
        QVERIFY(!lines.isEmpty());
        for (const QString &line : lines) {
            QVERIFY2(fm.horizontalAdvance(line) <= width, qPrintable(line));
            QVERIFY(!line.isEmpty());
            QVERIFY(!line.front().isLowSurrogate() && !line.back().isHighSurrogate());
            QVERIFY(!line.front().isSpace() && !line.back().isSpace());
        }
        const bool fits = fm.horizontalAdvance(text) <= width;
        if (fits) {
            QCOMPARE(lines, QStringList{text});
        }
        if (whole) {
            // nothing is left out but the blanks where lines meet
            QString joined = lines.join(QString());
            QString bare = text;
            bare.remove(QLatin1Char(' '));
            joined.remove(QLatin1Char(' '));
            QCOMPARE(joined, bare);
            QVERIFY(lines.size() > 2);
        } else if (!fits) {
            QCOMPARE(lines.size(), 2);
            QVERIFY(text.startsWith(lines.at(0)));
            const QString second = lines.at(1);
            const qsizetype ellipsis = second.indexOf(QChar(0x2026));
            if (ellipsis < 0) {
                QVERIFY(text.endsWith(second));
            } else {
                // the end of the name stays, and the start of the rest
                QVERIFY(ellipsis > 0);
                QVERIFY(text.endsWith(second.mid(ellipsis + 1)));
                QVERIFY(second.size() - ellipsis > 2);
                QVERIFY(text.mid(lines.at(0).size()).trimmed().startsWith(second.left(ellipsis)));
            }
        }
    }

    // A label narrower than one character still comes to an end, a character to a line.
    void narrowerThanACharacter()
    {
        const QStringList lines = IconLabelDelegate::labelLines(QStringLiteral("abc"), metrics(), 1, true);
        QCOMPARE(lines, (QStringList{QStringLiteral("a"), QStringLiteral("b"), QStringLiteral("c")}));
        QCOMPARE(IconLabelDelegate::labelLines(QStringLiteral("abc"), metrics(), 1, false).size(), 2);
    }
};

QTEST_MAIN(TestIconLabelDelegate)
#include "tst_iconlabeldelegate.moc"
