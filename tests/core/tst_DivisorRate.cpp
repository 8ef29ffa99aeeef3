// The rate an 8250-family UART runs at: the driver's divisor rounding, the
// custom divisor, the rate tolerance applied to the rate on the wire, and the
// words the summary uses. Figures worked out by hand from the kernel's
// DIV_ROUND_CLOSEST(uartclk, 16 * baud).

#include "DivisorRate.h"

#include <QtTest>

namespace {
// Twenty parts of a thousand is 2 %: the 9000 row, 1.5 % off, passes and the 56000 row, 2.9 % off,
// is refused.
constexpr int Tolerance = 20; // parts of a thousand, as the check uses
} // namespace

// Each row gives a base, an asked rate, a read-back and a custom divisor, then checks the divisor,
// the rounded wire rate, the tolerance verdict, the summary text and the JSON fields derived from
// them.
class tst_DivisorRate : public QObject
{
    Q_OBJECT

private slots:
    void verified_data();
    void verified();
    void unverified_data();
    void unverified();
};

void tst_DivisorRate::verified_data()
{
    // base is the rate the UART runs at with divisor 1; every other rate is base divided by a
    // whole divisor.
    QTest::addColumn<qint64>("base");
    QTest::addColumn<qint64>("asked");
    QTest::addColumn<qint64>("driverRate"); // the termios read-back; -1 unknown
    QTest::addColumn<qint64>("custom");     // spd_cust divisor, 0 none
    QTest::addColumn<qint64>("divisor");
    QTest::addColumn<qint64>("wire"); // rounded bit/s; 0 none
    QTest::addColumn<bool>("within");
    QTest::addColumn<QString>("text");

    QTest::newRow("57600 exact") << 115200LL << 57600LL << 57600LL << 0LL << 2LL << 57600LL << true
                                 << "divisor 2 of base 115200: 57600 bit/s, as asked for";
    // 115200 / 9000 = 12.8 rounds to divisor 13, and 115200 / 13 = 8861.5 rounds to 8862 bit/s,
    // 1.5 % below the asked rate and so inside the 2 % tolerance.
    QTest::newRow("9000 rounds to 13, passes")
        << 115200LL << 9000LL << 9000LL << 0LL << 13LL << 8862LL << true
        << "divisor 13 of base 115200: 8862 bit/s, 1.5 % below the 9000 asked for";
    // 115200 / 56000 = 2.06 rounds to 2, giving 57600 bit/s, and the 2.9 % excess is over the
    // tolerance.
    QTest::newRow("56000 rounds to 2, refused")
        << 115200LL << 56000LL << 56000LL << 0LL << 2LL << 57600LL << false
        << "divisor 2 of base 115200: 57600 bit/s, 2.9 % above the 56000 asked for";
    // 115200 / 80000 = 1.44 rounds to 1, so the UART runs at the base itself, 44 % fast.
    QTest::newRow("80000 runs at the base, refused")
        << 115200LL << 80000LL << 80000LL << 0LL << 1LL << 115200LL << false
        << "divisor 1 of base 115200: 115200 bit/s, 44 % above the 80000 asked for";
    QTest::newRow("30000 gives 28800")
        << 115200LL << 30000LL << 30000LL << 0LL << 4LL << 28800LL << false
        << "divisor 4 of base 115200: 28800 bit/s, 4.0 % below "
           "the 30000 asked for";
    // Above the base the driver keeps the rate it had and reports that one.
    QTest::newRow("921600 kept at the old rate, refused")
        << 115200LL << 921600LL << 115200LL << 0LL << 1LL << 115200LL << false
        << "divisor 1 of base 115200: 115200 bit/s, 88 % below the 921600 asked for";
    // Without a read-back a rate above the base cannot be tied to any divisor: divisor and wire
    // rate are 0, and the JSON leaves both rate fields null.
    QTest::newRow("921600, no read-back: no divisor")
        << 115200LL << 921600LL << -1LL << 0LL << 0LL << 0LL << false
        << "no divisor of base 115200 gives 921600 bit/s: the UART's highest rate is 115200";
    // 115200 / 46080 = 2.5: DIV_ROUND_CLOSEST rounds half-way up.
    QTest::newRow("half way rounds up")
        << 115200LL << 46080LL << 46080LL << 0LL << 3LL << 38400LL << false
        << "divisor 3 of base 115200: 38400 bit/s, 17 % below the 46080 asked for";
    // 115200 / 110 = 1047.3 rounds to 1047, and 115200 / 1047 = 110.03 bit/s, which rounds to 110
    // in the wire column while the text still shows the 0.03 % excess.
    QTest::newRow("110, a hair off") << 115200LL << 110LL << 110LL << 0LL << 1047LL << 110LL << true
                                     << "divisor 1047 of base 115200: 110 bit/s, 0.03 % above "
                                        "the 110 asked for";
    // The custom divisor takes over only when 38400 is asked: 115200 / 12 = 9600 bit/s, 75 %
    // below.
    QTest::newRow("spd_cust at 38400")
        << 115200LL << 38400LL << 38400LL << 12LL << 12LL << 9600LL << false
        << "custom divisor 12 of base 115200: 9600 bit/s, 75 % below the 38400 asked for";
    // With 57600 asked the custom divisor is ignored and the ordinary divisor 2 is used, so the
    // JSON reports custom_divisor false.
    QTest::newRow("spd_cust leaves other rates")
        << 115200LL << 57600LL << 57600LL << 12LL << 2LL << 57600LL << true
        << "divisor 2 of base 115200: 57600 bit/s, as asked for";
    // The base need not be 115200: 921600 / 460800 gives divisor 2 exactly.
    QTest::newRow("another base") << 921600LL << 460800LL << 460800LL << 0LL << 2LL << 460800LL
                                  << true << "divisor 2 of base 921600: 460800 bit/s, as asked for";
}

void tst_DivisorRate::verified()
{
    QFETCH(qint64, base);
    QFETCH(qint64, asked);
    QFETCH(qint64, driverRate);
    QFETCH(qint64, custom);
    QFETCH(qint64, divisor);
    QFETCH(qint64, wire);
    QFETCH(bool, within);
    QFETCH(QString, text);

    const DivisorRate rate = DivisorRate::Verified(base, asked, driverRate, custom);
    QVERIFY(rate.IsVerified());
    QCOMPARE(rate.DivisorUsed(), divisor);
    // BitsPerSecond is fractional, 8861.54 for divisor 13, so it is rounded before it is compared
    // with the wire column.
    QCOMPARE(qRound64(rate.BitsPerSecond()), wire);
    QCOMPARE(rate.Within(Tolerance), within);
    QCOMPARE(rate.Text(), text);

    const QJsonObject json = rate.Json();
    QCOMPARE(json.value("verified").toBool(), true);
    QCOMPARE(json.value("divisor").toInt(), int(divisor));
    QCOMPARE(json.value("baud_base").toInt(), int(base));
    // custom_divisor is true only on rows where a custom divisor is set and 38400 is asked, as in
    // the spd_cust at 38400 row.
    QCOMPARE(json.value("custom_divisor").toBool(), custom > 0 && asked == 38400);
    QCOMPARE(json.value("text").toString(), text);
    if (divisor > 0) {
        QCOMPARE(qRound64(json.value("bits_per_second").toDouble()), wire);
        // The JSON offset is signed and relative to the asked rate: for divisor 13, (8861.54 -
        // 9000) * 100 / 9000 = -1.54.
        const double off = (double(base) / divisor - asked) * 100 / asked;
        QVERIFY(qAbs(json.value("off_percent").toDouble() - off) < 1e-9);
    } else {
        // A divisor of 0 means no rate was found, and both numeric fields must then be JSON null
        // rather than zero.
        QVERIFY(json.value("bits_per_second").isNull());
        QVERIFY(json.value("off_percent").isNull());
    }
}

void tst_DivisorRate::unverified_data()
{
    QTest::addColumn<qint64>("asked");
    QTest::addColumn<qint64>("readBack");
    QTest::addColumn<QString>("text");

    QTest::newRow("as asked") << 115200LL << 115200LL
                              << "the driver reports the rate asked for; not verified";
    QTest::newRow("rounded a little")
        << 250000LL << 250312LL << "the driver reports 250312 bit/s; not verified";
    QTest::newRow("kept another rate")
        << 3000000LL << 115200LL << "the driver reports 115200 bit/s; not verified";
    // -1 stands for no read-back, as in the verified rows.
    QTest::newRow("not read back") << 9600LL << -1LL << "the rate is not read back; not verified";
}

void tst_DivisorRate::unverified()
{
    QFETCH(qint64, asked);
    QFETCH(qint64, readBack);
    QFETCH(QString, text);

    // The read-back is LineSettings::RateTaken's to judge, not the divisor's.
    const DivisorRate rate = DivisorRate::Unverified(asked, readBack);
    QVERIFY(!rate.IsVerified());
    // An unverified rate passes the tolerance check even when the read-back is far off, as in the
    // 3000000 row kept at 115200.
    QVERIFY(rate.Within(Tolerance));
    QCOMPARE(rate.Text(), text);
    // The JSON of an unverified rate holds exactly two keys, verified and text, and no divisor or
    // rate fields.
    QCOMPARE(rate.Json(), (QJsonObject{{"verified", false}, {"text", text}}));
}

// QTEST_GUILESS_MAIN runs the tests under a QCoreApplication, without a GUI.
QTEST_GUILESS_MAIN(tst_DivisorRate)
#include "tst_DivisorRate.moc"
