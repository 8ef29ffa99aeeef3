// How a check drives the line: a character's bits and the time bytes take on
// the wire, the reply time-out that follows from it, the settings' text, the
// parity names, the tolerance on the rate a driver sets, and what of the
// format a driver did not take.

#include "CheckProcedure.h"
#include "LineSettings.h"
#include "RunReport.h"

#include <QtTest>

namespace {

using Parity = LineSettings::Parity;
using Flow = LineSettings::Flow;

LineSettings Line(qint32 baud, int dataBits, Parity parity, int stopBits, Flow flow = Flow::None)
{
    LineSettings line;
    line.baud = baud;
    line.dataBits = dataBits;
    line.parity = parity;
    line.stopBits = stopBits;
    line.flow = flow;
    return line;
}

} // namespace

Q_DECLARE_METATYPE(LineSettings)

class tst_LineSettings : public QObject
{
    Q_OBJECT

private slots:
    void wire_data();
    void wire();
    void parity_data();
    void parity();
    void rateTaken_data();
    void rateTaken();
    void formatNotTaken();
};

void tst_LineSettings::wire_data()
{
    QTest::addColumn<LineSettings>("line");
    QTest::addColumn<QString>("text");
    QTest::addColumn<qint64>("blockNs"); // one 32-byte block on the line
    QTest::addColumn<int>("timeoutMs");

    // 10 bits a character at 115200: 32 * 10 / 115200 s.
    QTest::newRow("window's line") << LineSettings() << "115200 8N1" << qint64(2'777'777) << 2000;
    QTest::newRow("parity and two stop bits, rts-cts")
        << Line(9600, 8, Parity::Even, 2, Flow::RtsCts) << "9600 8E2 rts-cts" << qint64(40'000'000)
        << 2000;
    QTest::newRow("seven data bits, mark")
        << Line(1200, 7, Parity::Mark, 1) << "1200 7M1" << qint64(266'666'666) << 2000;
    // Twice 533 ms and a second more is the first rate past 2000 ms.
    QTest::newRow("600 8N1") << Line(600, 8, Parity::None, 1) << "600 8N1" << qint64(533'333'333)
                             << 2066;
    QTest::newRow("110 8O1, the slowest rate")
        << Line(110, 8, Parity::Odd, 1) << "110 8O1" << qint64(3'200'000'000) << 7400;
    QTest::newRow("space parity") << Line(57600, 8, Parity::Space, 1) << "57600 8S1"
                                  << qint64(6'111'111) << 2000;
    // No rate: no time on the line, and the base time-out.
    QTest::newRow("no rate") << Line(0, 8, Parity::None, 1) << "0 8N1" << qint64(0) << 2000;
}

void tst_LineSettings::wire()
{
    QFETCH(LineSettings, line);
    QFETCH(QString, text);
    QFETCH(qint64, blockNs);
    QFETCH(int, timeoutMs);

    QCOMPARE(line.Text(), text);
    QCOMPARE(line.WireNs(RunReport::BlockBytes), blockNs);
    QCOMPARE(line.ReplyTimeoutMs(RunReport::BlockBytes), timeoutMs);
    // The time-out never falls below the one the window waits.
    QVERIFY(line.ReplyTimeoutMs(RunReport::BlockBytes) >= CheckProcedure::ReplyTimeoutMs);
}

void tst_LineSettings::parity_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<bool>("known");
    QTest::addColumn<int>("parity");

    QTest::newRow("none") << "none" << true << int(Parity::None);
    QTest::newRow("even") << "even" << true << int(Parity::Even);
    QTest::newRow("odd") << "odd" << true << int(Parity::Odd);
    QTest::newRow("mark") << "mark" << true << int(Parity::Mark);
    QTest::newRow("space") << "space" << true << int(Parity::Space);
    // Names are taken as the manual writes them, nothing else.
    QTest::newRow("upper case") << "Even" << false << -1;
    QTest::newRow("a letter") << "E" << false << -1;
    QTest::newRow("empty") << "" << false << -1;
}

void tst_LineSettings::parity()
{
    QFETCH(QString, name);
    QFETCH(bool, known);
    QFETCH(int, parity);

    Parity parsed = Parity::Odd;
    QCOMPARE(LineSettings::ParseParity(name, &parsed), known);
    if (!known) {
        QCOMPARE(parsed, Parity::Odd); // left alone
        return;
    }
    QCOMPARE(int(parsed), parity);
    // The name a report gives is the one parsed back.
    QCOMPARE(LineSettings::ParityName(parsed), name);
}

void tst_LineSettings::rateTaken_data()
{
    QTest::addColumn<qint32>("baud");
    QTest::addColumn<qint64>("readBack");
    QTest::addColumn<bool>("taken");

    // 2 % either way: 115200 takes 112896 .. 117504.
    QTest::newRow("exact") << 115200 << qint64(115200) << true;
    QTest::newRow("2 % above") << 115200 << qint64(117504) << true;
    QTest::newRow("just past 2 % above") << 115200 << qint64(117505) << false;
    QTest::newRow("2 % below") << 115200 << qint64(112896) << true;
    QTest::newRow("just past 2 % below") << 115200 << qint64(112895) << false;
    QTest::newRow("another standard rate") << 115200 << qint64(38400) << false;
    QTest::newRow("a divisor's rounding at 9000") << 9000 << qint64(9008) << true;
    // 3 M off times 1000 wraps in 32 bits, which would take it.
    QTest::newRow("4 Mbit/s, a 1 Mbit/s read-back") << 4'000'000 << qint64(1'000'000) << false;
    QTest::newRow("4 Mbit/s, 1 % off") << 4'000'000 << qint64(4'040'000) << true;
}

void tst_LineSettings::rateTaken()
{
    QFETCH(qint32, baud);
    QFETCH(qint64, readBack);
    QFETCH(bool, taken);

    QCOMPARE(Line(baud, 8, Parity::None, 1).RateTaken(readBack), taken);
}

void tst_LineSettings::formatNotTaken()
{
    const LineSettings asked = Line(9600, 8, Parity::Even, 2, Flow::RtsCts);
    // The rate is not the format's to compare.
    QCOMPARE(asked.FormatNotTaken(Line(19200, 8, Parity::Even, 2, Flow::RtsCts)), QStringList());
    QCOMPARE(asked.FormatNotTaken(Line(9600, 7, Parity::None, 1, Flow::None)),
             (QStringList{"data bits 8: it stays 7", "parity even: it stays none",
                          "stop bits 2: it stays 1", "flow rts-cts: it stays none"}));
    QCOMPARE(asked.FormatNotTaken(Line(9600, 8, Parity::Odd, 2, Flow::RtsCts)),
             QStringList{"parity even: it stays odd"});
}

QTEST_GUILESS_MAIN(tst_LineSettings)
#include "tst_LineSettings.moc"
