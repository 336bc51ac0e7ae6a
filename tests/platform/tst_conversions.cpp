#include "formats/runtimeerror.h"
#include "platform/conversions.h"
#include "support/errorof.h"

#include <QTest>

#include <cfenv>
#include <cmath>
#include <limits>

namespace {
enum Conversion
{
    Round16,
    Round32,
    Narrow16,
    Narrow32,
};

constexpr qint64 Fails = std::numeric_limits<qint64>::min();

qint64 convert(Conversion conversion, double value)
{
    switch (conversion) {
    case Round16:
        return roundToInt16(value);
    case Round32:
        return roundToInt32(value);
    case Narrow16:
        return toInt16(qint64(value));
    case Narrow32:
        return toInt32(qint64(value));
    }
    return 0;
}
} // namespace

Q_DECLARE_METATYPE(Conversion)

class TestConversions : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void conversions_data()
    {
        QTest::addColumn<Conversion>("conversion");
        QTest::addColumn<double>("value");
        QTest::addColumn<qint64>("expected"); // Fails: 6 "Overflow"
        const double inf = std::numeric_limits<double>::infinity();
        const double nan = std::numeric_limits<double>::quiet_NaN();

        QTest::newRow("16: a half goes to even 0") << Round16 << 0.5 << qint64(0);
        QTest::newRow("16: 1.5 goes to 2") << Round16 << 1.5 << qint64(2);
        QTest::newRow("16: 2.5 goes to 2") << Round16 << 2.5 << qint64(2);
        QTest::newRow("16: 3.5 goes to 4") << Round16 << 3.5 << qint64(4);
        QTest::newRow("16: below a half goes down") << Round16 << 2.4999 << qint64(2);
        QTest::newRow("16: above a half goes up") << Round16 << 2.5001 << qint64(3);
        QTest::newRow("16: -0.5 goes to 0") << Round16 << -0.5 << qint64(0);
        QTest::newRow("16: -1.5 goes to -2") << Round16 << -1.5 << qint64(-2);
        QTest::newRow("16: -2.5 goes to -2") << Round16 << -2.5 << qint64(-2);
        QTest::newRow("16: -2.6 goes to -3") << Round16 << -2.6 << qint64(-3);
        QTest::newRow("16: highest") << Round16 << 32767.0 << qint64(32767);
        QTest::newRow("16: 32767.4 stays in range") << Round16 << 32767.4 << qint64(32767);
        QTest::newRow("16: 32767.5 rounds out of range") << Round16 << 32767.5 << Fails;
        QTest::newRow("16: lowest") << Round16 << -32768.0 << qint64(-32768);
        QTest::newRow("16: -32768.5 goes to the even lowest") << Round16 << -32768.5 << qint64(-32768);
        QTest::newRow("16: -32768.6 rounds out of range") << Round16 << -32768.6 << Fails;
        QTest::newRow("16: a 32-bit value") << Round16 << 70000.0 << Fails;
        QTest::newRow("16: NaN") << Round16 << nan << Fails;
        QTest::newRow("16: infinity") << Round16 << inf << Fails;
        QTest::newRow("16: minus infinity") << Round16 << -inf << Fails;

        QTest::newRow("32: 0.5 goes to 0") << Round32 << 0.5 << qint64(0);
        QTest::newRow("32: 2.5 goes to 2") << Round32 << 2.5 << qint64(2);
        QTest::newRow("32: -3.5 goes to -4") << Round32 << -3.5 << qint64(-4);
        QTest::newRow("32: beyond 16 bits") << Round32 << 70000.5 << qint64(70000);
        QTest::newRow("32: highest") << Round32 << 2147483647.0 << qint64(2147483647);
        QTest::newRow("32: 2147483647.4 stays in range") << Round32 << 2147483647.4 << qint64(2147483647);
        QTest::newRow("32: 2147483647.5 rounds out of range") << Round32 << 2147483647.5 << Fails;
        QTest::newRow("32: -2147483648.5 goes to the even lowest") << Round32 << -2147483648.5 << qint64(-2147483648LL);
        QTest::newRow("32: -2147483649 is out of range") << Round32 << -2147483649.0 << Fails;
        QTest::newRow("32: NaN") << Round32 << nan << Fails;
        QTest::newRow("32: infinity") << Round32 << inf << Fails;
        QTest::newRow("32: minus infinity") << Round32 << -inf << Fails;

        QTest::newRow("narrow 16: highest") << Narrow16 << 32767.0 << qint64(32767);
        QTest::newRow("narrow 16: one over") << Narrow16 << 32768.0 << Fails;
        QTest::newRow("narrow 16: lowest") << Narrow16 << -32768.0 << qint64(-32768);
        QTest::newRow("narrow 16: one under") << Narrow16 << -32769.0 << Fails;
        QTest::newRow("narrow 16: does not wrap at 65536") << Narrow16 << 65536.0 << Fails;
        QTest::newRow("narrow 32: highest") << Narrow32 << 2147483647.0 << qint64(2147483647);
        QTest::newRow("narrow 32: one over") << Narrow32 << 2147483648.0 << Fails;
        QTest::newRow("narrow 32: lowest") << Narrow32 << -2147483648.0 << qint64(-2147483648LL);
        QTest::newRow("narrow 32: one under") << Narrow32 << -2147483649.0 << Fails;
    }

    // Every case gives the same result whichever rounding mode the thread has set, and leaves
    // that mode as it was.
    void conversions()
    {
        QFETCH(Conversion, conversion);
        QFETCH(double, value);
        QFETCH(qint64, expected);
        const int saved = std::fegetround();
        for (const int mode : {FE_TONEAREST, FE_UPWARD, FE_DOWNWARD, FE_TOWARDZERO}) {
            std::fesetround(mode);
            qint64 result = Fails;
            const int error = errorOf([&] { result = convert(conversion, value); });
            const int after = std::fegetround();
            std::fesetround(saved);
            QCOMPARE(after, mode);
            if (expected == Fails) {
                QCOMPARE(error, int(ErrorNumber::Overflow));
            } else {
                QCOMPARE(error, 0);
                QCOMPARE(result, expected);
            }
        }
    }
};

QTEST_MAIN(TestConversions)
#include "tst_conversions.moc"
