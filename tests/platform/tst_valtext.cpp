#include "formats/runtimeerror.h"
#include "platform/valtext.h"
#include "support/errorof.h"

#include <QTest>

class TestValText : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void val_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<double>("value");
        QTest::newRow("whole") << QStringLiteral("255") << 255.0;
        QTest::newRow("leading blanks and tabs") << QStringLiteral(" \t 42") << 42.0;
        QTest::newRow("blanks inside") << QStringLiteral("  12 34") << 1234.0;
        QTest::newRow("line feeds are blanks") << QStringLiteral("1\n2") << 12.0;
        QTest::newRow("sign") << QStringLiteral("-7.5") << -7.5;
        QTest::newRow("plus and a blank") << QStringLiteral("+ 3") << 3.0;
        QTest::newRow("point first") << QStringLiteral(".25") << 0.25;
        QTest::newRow("second point stops") << QStringLiteral("1.5.5") << 1.5;
        QTest::newRow("exponent") << QStringLiteral("1e3") << 1000.0;
        QTest::newRow("D exponent") << QStringLiteral("2D2") << 200.0;
        QTest::newRow("negative exponent") << QStringLiteral("25E-1") << 2.5;
        QTest::newRow("exponent without digits") << QStringLiteral("7e") << 7.0;
        QTest::newRow("exponent with sign only") << QStringLiteral("7e+x") << 7.0;
        QTest::newRow("stops at a letter") << QStringLiteral("12abc") << 12.0;
        QTest::newRow("comma stops") << QStringLiteral("1,000") << 1.0;
        QTest::newRow("no number") << QStringLiteral("white") << 0.0;
        QTest::newRow("empty") << QString() << 0.0;
        QTest::newRow("sign only") << QStringLiteral("-") << 0.0;
        QTest::newRow("tiny exponent") << QStringLiteral("1e-999") << 0.0;
        QTest::newRow("hex colour") << QStringLiteral("&HFF0000") << 16711680.0;
        QTest::newRow("hex lower case") << QStringLiteral("&hff") << 255.0;
        QTest::newRow("four hex digits are 16-bit") << QStringLiteral("&HFFFF") << -1.0;
        QTest::newRow("&H8000") << QStringLiteral("&H8000") << -32768.0;
        QTest::newRow("&H7FFF") << QStringLiteral("&H7FFF") << 32767.0;
        QTest::newRow("five digits are 32-bit") << QStringLiteral("&H10000") << 65536.0;
        QTest::newRow("eight digits") << QStringLiteral("&HFFFFFFFF") << -1.0;
        QTest::newRow("hex with blanks") << QStringLiteral(" & H 1 0") << 16.0;
        QTest::newRow("hex stops at a non-digit") << QStringLiteral("&H1G") << 1.0;
        QTest::newRow("hex without digits") << QStringLiteral("&H") << 0.0;
        QTest::newRow("octal") << QStringLiteral("&O17") << 15.0;
        QTest::newRow("octal 16-bit") << QStringLiteral("&O177777") << -1.0;
        QTest::newRow("octal stops at 8") << QStringLiteral("&O78") << 7.0;
        QTest::newRow("& alone") << QStringLiteral("&12") << 0.0;
    }

    void val()
    {
        QFETCH(QString, text);
        QFETCH(double, value);
        QCOMPARE(Val(text), value);
    }

    void overflow_data()
    {
        QTest::addColumn<QString>("text");
        QTest::newRow("nine hex digits") << QStringLiteral("&H100000000");
        QTest::newRow("huge exponent") << QStringLiteral("1e999");
    }

    void overflow()
    {
        QFETCH(QString, text);
        QCOMPARE(errorOf([&] { Val(text); }), int(ErrorNumber::Overflow));
    }
};

QTEST_MAIN(TestValText)
#include "tst_valtext.moc"
