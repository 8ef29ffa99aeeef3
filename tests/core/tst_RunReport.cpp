// The result of a check from a terminal, in process: the round-trip histogram
// against exact figures, the report's verdict, summary, JSON and fault lines,
// and the run's outcome over several ports.

#include "LatencyHistogram.h"
#include "PortsReport.h"
#include "ReportJson.h"
#include "ReportSummary.h"
#include "RunReport.h"

#include <QJsonArray>
#include <QJsonObject>
#include <QRandomGenerator>
#include <QtTest>

#include <algorithm>
#include <cmath>
#include <memory>
#include <vector>

namespace {

using Samples = QVector<qint64>;

// Durations are kept in nanoseconds throughout, so Us and Ms turn microseconds and milliseconds
// into that unit: 300 * Us is 300 000 ns, and dividing by 1e6 later gives milliseconds again.
constexpr qint64 Us = 1'000;
constexpr qint64 Ms = 1'000'000;
// Fine and Coarse are the two bin edges that WithinBin assumes for the histogram under test: 10 ms
// and 3 s. Rows in quantiles_data draw their ranges from them so that every bin width gets
// exercised.
constexpr qint64 Fine = 10 * Ms;     // 10 us bins below this
constexpr qint64 Coarse = 3000 * Ms; // 1 ms bins below this, one bin above

// The exact q-quantile of the samples: the smallest value with at least q of
// them at or below it.
qint64 ExactQuantile(Samples sorted, double q)
{
    // The samples arrive by value, so sorting here leaves the caller's vector in the order it was
    // drawn. The precondition is a non-empty vector, and every quantiles row has at least one
    // value.
    std::sort(sorted.begin(), sorted.end());
    // Rank is ceil(q * n), but never less than 1. With 5000 samples, q = 0.99 gives rank 4950, so
    // index 4949. q = 0 gives rank 1, the minimum, and q = 1.0 gives rank 5000, the maximum.
    const qint64 rank = qMax<qint64>(1, static_cast<qint64>(std::ceil(q * sorted.size())));
    return sorted.at(static_cast<int>(rank - 1));
}

// How far a histogram figure may lie from the exact one: half the width of the
// bin that holds the exact value. Above the last edge only the bin is known.
bool WithinBin(qint64 estimate, qint64 exact)
{
    // At or above 3 s every value shares one open bin, so no distance can be checked. The estimate
    // only has to land in that bin too.
    if (exact >= Coarse)
        return estimate >= Coarse;
    // Half a bin is 5 us below 10 ms and 0.5 ms below 3 s. An exact 4 200 000 ns therefore accepts
    // estimates from 4 195 000 to 4 205 000 ns.
    const qint64 half = exact < Fine ? 5 * Us : Ms / 2;
    return std::abs(estimate - exact) <= half;
}

// A fixed seed gives the same samples on every run, so a failing row can be reproduced.
// bounded(double) draws from zero up to but not including the width, so every value lies in [from,
// to).
Samples Uniform(quint32 seed, int n, qint64 from, qint64 to)
{
    // Each call builds its own generator from the seed, so rows do not depend on the order in
    // which they are built.
    QRandomGenerator random(seed);
    Samples samples;
    for (int k = 0; k < n; ++k)
        samples << from + static_cast<qint64>(random.bounded(static_cast<double>(to - from)));
    return samples;
}

// Spread evenly over orders of magnitude, from tens of microseconds to seconds.
Samples LogUniform(quint32 seed, int n, qint64 from, qint64 to)
{
    QRandomGenerator random(seed);
    Samples samples;
    // Drawing uniformly between the natural logs of the bounds and taking exp gives each decade
    // the same share of samples. For 20 us to 5 s, that runs from ln(20 000) ≈ 9.9 to ln(5e9) ≈
    // 22.3. from must be above zero for the log to be finite.
    const double a = std::log(static_cast<double>(from));
    const double b = std::log(static_cast<double>(to));
    for (int k = 0; k < n; ++k)
        samples << static_cast<qint64>(std::exp(a + random.generateDouble() * (b - a)));
    return samples;
}

// Every fault shares the same time and sent bytes, so the expected lines in faultLines_data can be
// written once.
RunReport::Fault MakeFault(RunReport::Kind kind, qint64 block)
{
    RunReport::Fault fault;
    fault.kind = kind;
    fault.block = block;
    fault.time = QStringLiteral("12:34:56:789");
    fault.sent = QByteArray::fromHex("aa55060102ab");
    // Only crc, data and command faults get received bytes. faultLines_data expects the "received"
    // part on exactly those three lines, and the other kinds end after the time.
    if (kind == RunReport::Kind::Crc || kind == RunReport::Kind::Data ||
        kind == RunReport::Kind::Command)
        fault.received = QByteArray::fromHex("aa5506010300");
    return fault;
}

using FaultPlan = QList<QPair<RunReport::Kind, qint64>>; // kind, block

} // namespace

// QTest::addColumn and QFETCH need these types registered as metatypes before a data column can
// hold them.
Q_DECLARE_METATYPE(Samples)
Q_DECLARE_METATYPE(FaultPlan)
Q_DECLARE_METATYPE(RunReport::Kind)

class tst_RunReport : public QObject
{
    Q_OBJECT

private slots:
    // QtTest runs the slots in declaration order. Each _data slot feeds rows to the slot of the
    // same name without the suffix, and that slot runs once per row.
    void quantiles_data();
    void quantiles();
    void emptyHistogram();
    void verdicts_data();
    void verdicts();
    void portsResult_data();
    void portsResult();
    void unansweredAndLines_data();
    void unansweredAndLines();
    void faultListKeepsTheFirstHundred();
    void faultLines_data();
    void faultLines();
    void cameBackTexts_data();
    void cameBackTexts();
    void faultHint_data();
    void faultHint();
};

void tst_RunReport::quantiles_data()
{
    QTest::addColumn<Samples>("samples");

    // Each of the first two rows stays inside one bin width, 10 us bins below Fine and 1 ms bins
    // up to Coarse.
    QTest::newRow("fine range") << Uniform(1, 5000, 0, Fine);
    QTest::newRow("coarse range") << Uniform(2, 5000, Fine, Coarse);
    // Spanning from tens of microseconds into the open bin above 3 s means the quantiles cross
    // both edges within one row.
    QTest::newRow("tens of us to 5 s") << LogUniform(3, 5000, 20 * Us, 5000 * Ms);
    // About five sevenths of this range lies above 3 s, so the higher quantiles land in the open
    // bin, where only the bin is compared.
    QTest::newRow("mostly above 3 s") << Uniform(4, 1000, 2000 * Ms, 9000 * Ms);
    QTest::newRow("one value") << Samples{1234567};
    // A single value in the open bin still has to come back exactly, which the check after the
    // loop requires.
    QTest::newRow("one value above 3 s") << Samples{4321 * Ms};
    // Values at each edge and one nanosecond either side show which bin each one falls in. A
    // shifted edge would move the estimate past the half-bin tolerance.
    QTest::newRow("bin edges") << Samples{0, Fine - 1, Fine, Fine + 1, Coarse - 1, Coarse};
}

void tst_RunReport::quantiles()
{
    QFETCH(Samples, samples);

    LatencyHistogram histogram;
    for (qint64 ns : samples)
        histogram.Add(ns);
    // Count, Min and Max are checked exactly, not within a bin, so the histogram must keep them
    // apart from its bins.
    QCOMPARE(histogram.Count(), qint64(samples.size()));
    QCOMPARE(histogram.Min(), *std::min_element(samples.begin(), samples.end()));
    QCOMPARE(histogram.Max(), *std::max_element(samples.begin(), samples.end()));

    // Starting at Min makes the q = 0 estimate stay at or above the smallest sample. The loop then
    // requires estimates never to fall as q rises, and never to pass Max.
    qint64 previous = histogram.Min();
    for (double q : {0.0, 0.01, 0.1, 0.25, 0.5, 0.75, 0.9, 0.99, 0.999, 1.0}) {
        const qint64 estimate = histogram.Quantile(q);
        // ExactQuantile copies and sorts on every call: ten sorts of at most 5000 values per row.
        const qint64 exact = ExactQuantile(samples, q);
        QVERIFY2(
            WithinBin(estimate, exact),
            qPrintable(QStringLiteral("q %1: %2 ns, exact %3 ns").arg(q).arg(estimate).arg(exact)));
        QVERIFY(estimate >= previous);
        QVERIFY(estimate <= histogram.Max());
        previous = estimate;
    }
    // One value: every figure is that value, not its bin's middle.
    if (samples.size() == 1) {
        for (double q : {0.0, 0.5, 0.99, 1.0})
            QCOMPARE(histogram.Quantile(q), samples.first());
    }
}

void tst_RunReport::emptyHistogram()
{
    // An empty histogram must answer zero for every figure. ExactQuantile is not used here because
    // it needs at least one sample.
    const LatencyHistogram histogram;
    QCOMPARE(histogram.Count(), qint64(0));
    QCOMPARE(histogram.Min(), qint64(0));
    QCOMPARE(histogram.Max(), qint64(0));
    QCOMPARE(histogram.Quantile(0.5), qint64(0));
    QCOMPARE(histogram.Quantile(0.99), qint64(0));
}

void tst_RunReport::verdicts_data()
{
    QTest::addColumn<qint64>("sent");
    QTest::addColumn<qint64>("verified");
    QTest::addColumn<qint64>("roundTripNs"); // every verified block's
    QTest::addColumn<FaultPlan>("faults");
    QTest::addColumn<QString>("verdict"); // empty: null
    QTest::addColumn<QString>("lastLine");
    QTest::addColumn<bool>("hint");

    // Five hundred blocks, all verified at 300 us and with no fault, give the plain pass with no
    // hint.
    QTest::newRow("pass") << qint64(500) << qint64(500) << qint64(300 * Us) << FaultPlan()
                          << QStringLiteral("pass") << QStringLiteral("PASS") << false;
    // All blocks still pass, but a 17 ms round trip must add exactly one hint line, which verdicts
    // checks for the USB adapter wording.
    QTest::newRow("pass, slow round trips")
        << qint64(40) << qint64(40) << qint64(17 * Ms) << FaultPlan() << QStringLiteral("pass")
        << QStringLiteral("PASS") << true;
    // Ten blocks sent and nine verified: the fault hits the last block sent, and the verdict names
    // its kind.
    QTest::newRow("one fault ends the run")
        << qint64(10) << qint64(9) << qint64(300 * Us) << FaultPlan{{RunReport::Kind::Command, 10}}
        << QStringLiteral("command") << QStringLiteral("FAIL: command at block 10") << false;
    // Four faults of three kinds, crc twice, yet the verdict and last line name only the first
    // one, data at block 7. The per-kind counts still come to 1, 2 and 1.
    QTest::newRow("first fault, then others")
        << qint64(60) << qint64(56) << qint64(300 * Us)
        << FaultPlan{{RunReport::Kind::Data, 7},
                     {RunReport::Kind::Crc, 12},
                     {RunReport::Kind::NoReply, 30},
                     {RunReport::Kind::Crc, 41}}
        << QStringLiteral("data") << QStringLiteral("FAIL: data at block 7") << false;
    QTest::newRow("extra bytes first")
        << qint64(101) << qint64(100) << qint64(300 * Us)
        << FaultPlan{{RunReport::Kind::Extra, 101}, {RunReport::Kind::NoReply, 102}}
        << QStringLiteral("extra") << QStringLiteral("FAIL: extra at block 101") << false;
    QTest::newRow("out of step first")
        << qint64(3) << qint64(2) << qint64(300 * Us) << FaultPlan{{RunReport::Kind::OutOfStep, 3}}
        << QStringLiteral("out_of_step") << QStringLiteral("FAIL: out_of_step at block 3") << false;
    // With nothing sent there is no verdict at all. The empty verdict column stands for a JSON
    // null, and the summary ends with the no-block line.
    QTest::newRow("no block at all")
        << qint64(0) << qint64(0) << qint64(0) << FaultPlan() << QString()
        << QStringLiteral("FAIL: no block was checked") << false;
}

void tst_RunReport::verdicts()
{
    QFETCH(qint64, sent);
    QFETCH(qint64, verified);
    QFETCH(qint64, roundTripNs);
    QFETCH(FaultPlan, faults);
    QFETCH(QString, verdict);
    QFETCH(QString, lastLine);
    QFETCH(bool, hint);

    RunReport report;
    report.port = QStringLiteral("/dev/ttyUSB7");
    report.blocksSent = sent;
    report.blocksVerified = verified;
    report.seconds = 2.5;
    // Every verified block gets the same round trip, so min, median, p99 and max all equal it.
    // That is why the summary line below repeats one number four times.
    for (qint64 k = 0; k < verified; ++k)
        report.roundTrip.Add(roundTripNs);
    // counts mirrors AddFault by kind, indexed by each Kind's int value and sized by KindCount.
    // Both the summary's fault line and the JSON counts are checked against it.
    int counts[RunReport::KindCount] = {};
    for (const auto &fault : faults) {
        report.AddFault(MakeFault(fault.first, fault.second));
        ++counts[static_cast<int>(fault.first)];
    }

    // Passed is true only where the verdict is "pass". The no-block row, whose verdict is null,
    // does not pass.
    QCOMPARE(report.Passed(), verdict == QLatin1String("pass"));
    QCOMPARE(report.Verdict(), verdict);
    QCOMPARE(report.TotalFaults(), int(faults.size()));

    // Splitting with SkipEmptyParts drops the part after the final newline, so the next line
    // checks for that trailing newline separately.
    const QStringList lines =
        ReportSummary::Of(report).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    QVERIFY(ReportSummary::Of(report).endsWith(QLatin1Char('\n')));
    QCOMPARE(lines.last(), lastLine);
    QCOMPARE(lines.first(), QStringLiteral("port: /dev/ttyUSB7"));
    QVERIFY(
        lines.contains(QStringLiteral("blocks sent: %1, verified: %2").arg(sent).arg(verified)));
    // Blocks per second is verified divided by the 2.5 seconds set above, with one decimal: 500
    // gives "200.0" and 40 gives "16.0".
    QVERIFY(lines.contains(
        QStringLiteral("blocks per second: %1").arg(QString::number(verified / 2.5, 'f', 1))));
    QVERIFY(lines.contains(
        QStringLiteral("faults: crc %1, data %2, command %3, no_reply %4, out_of_step %5, extra %6")
            .arg(counts[static_cast<int>(RunReport::Kind::Crc)])
            .arg(counts[static_cast<int>(RunReport::Kind::Data)])
            .arg(counts[static_cast<int>(RunReport::Kind::Command)])
            .arg(counts[static_cast<int>(RunReport::Kind::NoReply)])
            .arg(counts[static_cast<int>(RunReport::Kind::OutOfStep)])
            .arg(counts[static_cast<int>(RunReport::Kind::Extra)])));
    // Nanoseconds become milliseconds with three decimals: 300 us gives "0.300" and 17 ms gives
    // "17.000".
    const QString trip = QString::number(roundTripNs / 1e6, 'f', 3);
    // With no verified block the histogram stays empty, and the summary prints "none" in place of
    // four zeros.
    QVERIFY(lines.contains(verified ? QStringLiteral("round trip ms: min %1, median %1, p99 %1, "
                                                     "max %1")
                                          .arg(trip)
                                    : QStringLiteral("round trip ms: none")));
    // Exactly one hint line where one is expected, and it sits right above the verdict line.
    const int hints =
        static_cast<int>(std::count_if(lines.begin(), lines.end(), [](const QString &l) {
            return l.startsWith(QLatin1String("hint:"));
        }));
    QCOMPARE(hints, hint ? 1 : 0);
    if (hint)
        QVERIFY(lines.at(lines.size() - 2).contains(QLatin1String("A USB adapter checks slowly")));

    const QJsonObject json = ReportJson::Of(report);
    // The keys are sorted before the compare, so the check does not depend on the order the object
    // returns them in.
    QStringList keys = json.keys();
    keys.sort();
    // The keys scripts have always read, the line the check ran on, and what
    // looped it back.
    QCOMPARE(keys, (QStringList{"baud_read_back", "block_wire_ms", "blocks_per_second",
                                "blocks_sent", "blocks_verified", "fault_list", "faults",
                                "first_fault_block", "line", "loopback", "port", "reply_timeout_ms",
                                "round_trip_ms", "seconds", "verdict", "warnings"}));
    QCOMPARE(json.value("loopback").toString(), QStringLiteral("plug"));
    // The report sets no line settings here, so these are the values a freshly built RunReport
    // carries.
    QCOMPARE(json.value("line").toObject(), (QJsonObject{{"baud", 115200},
                                                         {"data_bits", 8},
                                                         {"parity", "none"},
                                                         {"stop_bits", 1},
                                                         {"flow", "none"}}));
    QCOMPARE(json.value("reply_timeout_ms").toInt(), 2000);
    // A 32-byte block at 10 bits a byte (start, eight data bits, stop) over 115.2 bits per
    // millisecond takes about 2.778 ms. The tolerance absorbs floating-point rounding.
    QVERIFY(qAbs(json.value("block_wire_ms").toDouble() - 32 * 10 / 115.2) < 1e-6);
    QCOMPARE(json.value("port").toString(), QStringLiteral("/dev/ttyUSB7"));
    QCOMPARE(json.value("blocks_sent").toDouble(), double(sent));
    QCOMPARE(json.value("blocks_verified").toDouble(), double(verified));
    QCOMPARE(json.value("seconds").toDouble(), 2.5);
    // This is an exact double compare, which holds because the test divides the same two numbers
    // the report does.
    QCOMPARE(json.value("blocks_per_second").toDouble(), verified / 2.5);
    if (verdict.isEmpty())
        QVERIFY(json.value("verdict").isNull());
    else
        QCOMPARE(json.value("verdict").toString(), verdict);
    // first_fault_block follows the first fault added, whatever its kind, and is null when there
    // is none.
    if (faults.isEmpty())
        QVERIFY(json.value("first_fault_block").isNull());
    else
        QCOMPARE(json.value("first_fault_block").toDouble(), double(faults.first().second));

    const QJsonObject byKind = json.value("faults").toObject();
    // There is one key per kind, even for kinds with no fault. toInt(-1) makes a missing key read
    // -1, so it cannot pass as a zero count.
    QCOMPARE(int(byKind.size()), int(RunReport::KindCount));
    for (int kind = 0; kind < RunReport::KindCount; ++kind)
        QCOMPARE(byKind.value(RunReport::KindName(static_cast<RunReport::Kind>(kind))).toInt(-1),
                 counts[kind]);

    // The four round-trip keys are present even when no block was verified. In that case each
    // holds null instead of a number.
    const QJsonObject roundTrip = json.value("round_trip_ms").toObject();
    QStringList tripKeys = roundTrip.keys();
    tripKeys.sort();
    QCOMPARE(tripKeys, (QStringList{"max", "median", "min", "p99"}));
    for (const QString &key : tripKeys) {
        if (verified)
            QCOMPARE(roundTrip.value(key).toDouble(), roundTripNs / 1e6);
        else
            QVERIFY(roundTrip.value(key).isNull());
    }

    // fault_list keeps the faults in the order AddFault received them, below FaultListLimit.
    const QJsonArray list = json.value("fault_list").toArray();
    QCOMPARE(list.size(), faults.size());
    for (int k = 0; k < list.size(); ++k) {
        const QJsonObject item = list.at(k).toObject();
        QCOMPARE(item.value("kind").toString(), RunReport::KindName(faults.at(k).first));
        QCOMPARE(item.value("block").toDouble(), double(faults.at(k).second));
    }
}

void tst_RunReport::portsResult_data()
{
    QTest::addColumn<QStringList>("ports"); // pass, fault, unopened, refused, unchecked lines
    QTest::addColumn<int>("outcome");

    // The column is typed int, so the lambda casts each Outcome. portsResult compares the result
    // cast the same way.
    const auto row = [](const char *name, const QStringList &ports, RunReport::Outcome outcome) {
        QTest::newRow(name) << ports << static_cast<int>(outcome);
    };
    row("every port passed", {"pass", "pass"}, RunReport::Outcome::Pass);
    // One port that would not open beside a pass fails the run with a fault, not as unusable.
    row("one port would not open", {"pass", "unopened"}, RunReport::Outcome::Fault);
    row("no port would open", {"unopened", "unopened"}, RunReport::Outcome::Unusable);
    // "refused" sets an error but leaves notOpened false. Beside a pass it makes the run unusable,
    // where an unopened port beside a pass counts as a fault.
    row("a setting refused beside a pass", {"pass", "refused"}, RunReport::Outcome::Unusable);
    // A fault on any port decides over a refused setting.
    row("a setting refused beside a fault", {"fault", "refused"}, RunReport::Outcome::Fault);
    row("lines unchecked beside a pass", {"pass", "lines"}, RunReport::Outcome::Unusable);
    // A real fault also decides over lines that were asked for and could not be checked.
    row("lines unchecked beside a fault", {"lines", "fault"}, RunReport::Outcome::Fault);
    row("lines unchecked alone", {"lines"}, RunReport::Outcome::Unusable);
}

void tst_RunReport::portsResult()
{
    QFETCH(QStringList, ports);
    QFETCH(int, outcome);

    // Each report lives behind a unique_ptr, so its address stays fixed as the vector grows.
    // PortsReport::ports keeps only raw pointers to these reports.
    std::vector<std::unique_ptr<RunReport>> reports;
    PortsReport run;
    for (const QString &kind : ports) {
        reports.push_back(std::make_unique<RunReport>());
        RunReport &r = *reports.back();
        if (kind == QLatin1String("pass") || kind == QLatin1String("lines")) {
            r.blocksSent = r.blocksVerified = 10;
            r.lines.asked = kind == QLatin1String("lines"); // and not checked
        } else if (kind == QLatin1String("fault")) {
            r.blocksSent = 3;
            r.blocksVerified = 2;
            // A default Fault is enough here: only the presence of a fault matters to Result.
            r.AddFault(RunReport::Fault{});
        } else {
            r.error = QStringLiteral("why");
            // Refused and unopened share the error text, and only notOpened tells them apart.
            r.notOpened = kind == QLatin1String("unopened");
        }
        run.ports << &r;
    }
    QCOMPARE(static_cast<int>(run.Result()), outcome);
}

void tst_RunReport::unansweredAndLines_data()
{
    QTest::addColumn<qint64>("sent");
    QTest::addColumn<qint64>("verified");
    QTest::addColumn<qint64>("unanswered");
    QTest::addColumn<FaultPlan>("faults");
    QTest::addColumn<bool>("linesUnchecked"); // asked for, could not be checked
    QTest::addColumn<int>("outcome");
    QTest::addColumn<QString>("verdictText");
    QTest::addColumn<QString>("lastLine");

    using O = RunReport::Outcome;
    const QString noBlock = QStringLiteral("FAIL: no block was checked");
    const QString noLines = QStringLiteral("FAIL: the lines could not be checked");
    // Twenty sent, nineteen verified, and block 20 left unanswered. That block is not judged, so
    // the nineteen passes decide.
    QTest::newRow("unanswered behind passes")
        << qint64(20) << qint64(19) << qint64(20) << FaultPlan() << false << int(O::Pass)
        << QStringLiteral("pass") << QStringLiteral("PASS");
    // If the unanswered block is the only one sent, nothing was verified and the run is unusable.
    QTest::newRow("only the unanswered block")
        << qint64(1) << qint64(0) << qint64(1) << FaultPlan() << false << int(O::Unusable)
        << QStringLiteral("not checked") << noBlock;
    QTest::newRow("unanswered behind a fault")
        << qint64(5) << qint64(3) << qint64(5) << FaultPlan{{RunReport::Kind::Crc, 4}} << false
        << int(O::Fault) << QStringLiteral("crc at block 4")
        << QStringLiteral("FAIL: crc at block 4");
    // Lines asked for and left unchecked turn otherwise passing blocks into an unusable run with
    // its own last line.
    QTest::newRow("lines unchecked, blocks passed, one unanswered")
        << qint64(20) << qint64(19) << qint64(20) << FaultPlan() << true << int(O::Unusable)
        << QStringLiteral("lines not checked") << noLines;
    // Without any verified block, the no-block message wins over the lines message.
    QTest::newRow("lines unchecked, only the unanswered block")
        << qint64(1) << qint64(0) << qint64(1) << FaultPlan() << true << int(O::Unusable)
        << QStringLiteral("not checked") << noBlock;
    // A fault decides over unchecked lines, and the verdict names the fault.
    QTest::newRow("lines unchecked beside a fault")
        << qint64(3) << qint64(2) << qint64(0) << FaultPlan{{RunReport::Kind::Data, 3}} << true
        << int(O::Fault) << QStringLiteral("data at block 3")
        << QStringLiteral("FAIL: data at block 3");
}

// The block a second signal left unanswered is not judged; lines asked for
// and not checked leave no verdict; a fault decides over both.
void tst_RunReport::unansweredAndLines()
{
    QFETCH(qint64, sent);
    QFETCH(qint64, verified);
    QFETCH(qint64, unanswered);
    QFETCH(FaultPlan, faults);
    QFETCH(bool, linesUnchecked);
    QFETCH(int, outcome);
    QFETCH(QString, verdictText);
    QFETCH(QString, lastLine);

    RunReport report;
    report.port = QStringLiteral("/dev/pts/4");
    report.blocksSent = sent;
    report.blocksVerified = verified;
    report.unansweredBlock = unanswered;
    report.lines.asked = linesUnchecked;
    for (const auto &fault : faults)
        report.AddFault(MakeFault(fault.first, fault.second));

    QCOMPARE(int(report.Result()), outcome);
    QCOMPARE(report.Passed(), outcome == int(RunReport::Outcome::Pass));
    QCOMPARE(report.VerdictText(), verdictText);
    const QStringList lines =
        ReportSummary::Of(report).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    QCOMPARE(lines.last(), lastLine);
    const QJsonObject json = ReportJson::Of(report);
    // unanswered_block appears in the JSON only when it is positive. Zero leaves the key out
    // entirely.
    if (unanswered > 0)
        QCOMPARE(json.value("unanswered_block").toDouble(), double(unanswered));
    else
        QVERIFY(!json.contains("unanswered_block"));
    // Across these rows, the JSON verdict is null exactly when the outcome is Unusable.
    QCOMPARE(json.value("verdict").isNull(), outcome == int(RunReport::Outcome::Unusable));
}

void tst_RunReport::faultListKeepsTheFirstHundred()
{
    RunReport report;
    const int total = 250;
    // Odd blocks get crc and even blocks get no_reply, so 250 blocks give 125 of each.
    for (int block = 1; block <= total; ++block)
        report.AddFault(
            MakeFault(block % 2 ? RunReport::Kind::Crc : RunReport::Kind::NoReply, block));
    report.blocksSent = total;

    QCOMPARE(report.TotalFaults(), total);
    QCOMPARE(report.FaultCount(RunReport::Kind::Crc), 125);
    QCOMPARE(report.FaultCount(RunReport::Kind::NoReply), 125);

    const QJsonObject json = ReportJson::Of(report);
    const QJsonArray list = json.value("fault_list").toArray();
    // The list stops at FaultListLimit, 100 entries, and keeps the first ones added: blocks 1 to
    // 100 in order.
    QCOMPARE(int(list.size()), RunReport::FaultListLimit);
    QCOMPARE(RunReport::FaultListLimit, 100);
    for (int k = 0; k < list.size(); ++k)
        QCOMPARE(list.at(k).toObject().value("block").toInt(), k + 1);
    // The counts still cover every fault.
    QCOMPARE(json.value("faults").toObject().value("crc").toInt(), 125);
    QCOMPARE(json.value("faults").toObject().value("no_reply").toInt(), 125);
    // Block 1 is odd, so the first fault, and with it the verdict and first_fault_block, is crc.
    QCOMPARE(json.value("verdict").toString(), QStringLiteral("crc"));
    QCOMPARE(json.value("first_fault_block").toInt(), 1);
}

void tst_RunReport::faultLines_data()
{
    QTest::addColumn<RunReport::Kind>("kind");
    QTest::addColumn<QString>("line");

    const QString withBytes =
        QStringLiteral(": sent AA 55 06 01 02 AB, received AA 55 06 01 03 00");
    QTest::newRow("crc") << RunReport::Kind::Crc
                         << QStringLiteral("fault crc at block 42, 12:34:56:789") + withBytes;
    QTest::newRow("data") << RunReport::Kind::Data
                          << QStringLiteral("fault data at block 42, 12:34:56:789") + withBytes;
    QTest::newRow("command") << RunReport::Kind::Command
                             << QStringLiteral("fault command at block 42, 12:34:56:789") +
                                    withBytes;
    QTest::newRow("no_reply") << RunReport::Kind::NoReply
                              << QStringLiteral("fault no_reply at block 42, 12:34:56:789");
    QTest::newRow("out_of_step") << RunReport::Kind::OutOfStep
                                 << QStringLiteral("fault out_of_step at block 42, 12:34:56:789");
    QTest::newRow("extra") << RunReport::Kind::Extra
                           << QStringLiteral("fault extra at block 42, 12:34:56:789");
}

void tst_RunReport::faultLines()
{
    QFETCH(RunReport::Kind, kind);
    QFETCH(QString, line);

    const RunReport::Fault fault = MakeFault(kind, 42);
    // The text line shows the bytes as upper-case hex pairs separated by spaces, after the kind,
    // block and time.
    QCOMPARE(RunReport::FaultLine(fault), line);

    // The JSON carries the same bytes, as plain hex.
    RunReport report;
    report.AddFault(fault);
    const QJsonObject item =
        ReportJson::Of(report).value("fault_list").toArray().first().toObject();
    QCOMPARE(item.value("time").toString(), fault.time);
    // The JSON carries the same bytes as lower-case hex without spaces.
    QCOMPARE(item.value("sent").toString(), QStringLiteral("aa55060102ab"));
    // Kinds without received bytes produce an empty string here, matching the empty hex of an
    // empty array.
    QCOMPARE(item.value("received").toString(), QString::fromLatin1(fault.received.toHex()));
}

void tst_RunReport::cameBackTexts_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("expected");

    // TimeOutText takes the bytes that came back and where a frame starts in them. -1 means no
    // start was found, and the expected texts count against a 32-byte block.
    const auto timeOut = [](qint64 bytes, int frameAt) {
        return RunReport::TimeOutText(bytes, frameAt);
    };
    QTest::newRow("nothing") << timeOut(0, -1) << "nothing came back";
    // 32 - 31 leaves one byte lost, so the wording switches to the singular.
    QTest::newRow("one byte lost") << timeOut(31, 0) << "31 of 32 bytes came back: a byte was lost";
    // 32 - 20 gives 12 bytes lost.
    QTest::newRow("several lost") << timeOut(20, 0)
                                  << "20 of 32 bytes came back: 12 bytes were lost";
    // One byte cannot hold a marker: it may be the frame's first.
    QTest::newRow("a single byte")
        << timeOut(1, -1) << "1 of 32 bytes came back: 31 bytes were lost";
    // A full block's worth with no frame start is reported as unframed, not as a loss.
    QTest::newRow("no marker in a block's worth")
        << timeOut(32, -1) << "32 bytes came back, but no frame starts in them";
    // Five bytes with no start read the same way. Only the single byte above is counted as a loss.
    QTest::newRow("no marker in a few bytes")
        << timeOut(5, -1) << "5 bytes came back, but no frame starts in them";
    // A frame starting at offset 3 means three stray bytes came in front of it.
    QTest::newRow("marker behind stray bytes")
        << timeOut(35, 3) << "35 bytes came back, 3 of them ahead of the frame's start";
    QTest::newRow("marker in front, frame not whole")
        << timeOut(40, 0) << "40 bytes came back, but no whole frame is in them";

    // The count decides between "byte" and "bytes".
    QTest::newRow("one byte too many")
        << RunReport::ExtraText(1) << "the block came back with 1 byte too many";
    QTest::newRow("two bytes too many")
        << RunReport::ExtraText(2) << "the block came back with 2 bytes too many";
    // CountersText takes rx then tx. 6402 - 6400 reads as 2 bytes more, and 6399 against 6400 as 1
    // byte fewer, in the singular.
    QTest::newRow("counters: rx ahead")
        << RunReport::CountersText(6402, 6400)
        << "the driver received 2 bytes more than it sent over the check (rx 6402, tx 6400)";
    QTest::newRow("counters: rx behind by one")
        << RunReport::CountersText(6399, 6400)
        << "the driver received 1 byte fewer than it sent over the check (rx 6399, tx 6400)";
}

void tst_RunReport::cameBackTexts()
{
    QFETCH(QString, text);
    QFETCH(QString, expected);
    // The texts are built in the _data slot, so this slot only compares each produced string with
    // its expected one.
    QCOMPARE(text, expected);
}

void tst_RunReport::faultHint_data()
{
    QTest::addColumn<RunReport::Kind>("kind");
    QTest::addColumn<qint64>("bytesBack"); // -1: not counted
    QTest::addColumn<QString>("cameBack");
    QTest::addColumn<QString>("hint"); // a fragment; empty: no hint

    // A no_reply where nothing at all came back points at the missing jumper.
    QTest::newRow("nothing came back") << RunReport::Kind::NoReply << qint64(0)
                                       << RunReport::TimeOutText(0, -1) << "jumper is missing";
    QTest::newRow("a byte lost") << RunReport::Kind::NoReply << qint64(31)
                                 << RunReport::TimeOutText(31, 0) << "lost on the way back";
    // A block's worth of bytes with no frame start gets its own hint.
    QTest::newRow("no frame") << RunReport::Kind::NoReply << qint64(32)
                              << RunReport::TimeOutText(32, -1) << "but not the block";
    QTest::newRow("extra byte") << RunReport::Kind::Extra << qint64(33) << RunReport::ExtraText(1)
                                << "echoes a byte twice";
    // The port went away: no count, and no word on the jumper.
    QTest::newRow("no_reply without a count")
        << RunReport::Kind::NoReply << qint64(-1) << QString() << QString();
    // A counters text on an extra fault, with no byte count, gives no hint.
    QTest::newRow("counters disagree")
        << RunReport::Kind::Extra << qint64(-1) << RunReport::CountersText(6402, 6400) << QString();
    // crc faults give no hint at all.
    QTest::newRow("crc") << RunReport::Kind::Crc << qint64(32) << QString() << QString();
}

void tst_RunReport::faultHint()
{
    QFETCH(RunReport::Kind, kind);
    QFETCH(qint64, bytesBack);
    QFETCH(QString, cameBack);
    QFETCH(QString, hint);

    RunReport report;
    // Seven sent and six verified puts the first fault at the last block sent.
    report.blocksSent = 7;
    report.blocksVerified = 6;
    RunReport::Fault fault = MakeFault(kind, 7);
    fault.bytesBack = bytesBack;
    fault.cameBack = cameBack;
    report.AddFault(fault);
    // Only the first fault's hint: a later one's says nothing of the verdict.
    RunReport::Fault later = MakeFault(RunReport::Kind::NoReply, 9);
    later.bytesBack = 0;
    later.cameBack = RunReport::TimeOutText(0, -1);
    report.AddFault(later);

    // contains with an empty fragment is always true, so this check only bites on rows that give
    // one. The next check covers the empty rows.
    QCOMPARE(report.FaultHint().contains(hint), true);
    QCOMPARE(report.FaultHint().isEmpty(), hint.isEmpty());
    const QStringList lines =
        ReportSummary::Of(report).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    if (hint.isEmpty()) {
        QVERIFY(!ReportSummary::Of(report).contains(QLatin1String("hint:")));
    } else {
        // Right above the verdict, and pointing at what the user has.
        QCOMPARE(lines.at(lines.size() - 2), report.FaultHint());
        // The hint line starts with its tag and ends by pointing at the manual's diagnostics
        // section.
        QVERIFY(report.FaultHint().startsWith(QLatin1String("hint: ")));
        QVERIFY(report.FaultHint().endsWith(QLatin1String("comport-check(1), DIAGNOSTICS")));
    }

    const QJsonObject item =
        ReportJson::Of(report).value("fault_list").toArray().first().toObject();
    // came_back is present only for a non-empty text. Reading a missing key gives an empty string,
    // which still matches the empty column.
    QCOMPARE(item.contains("came_back"), !cameBack.isEmpty());
    QCOMPARE(item.value("came_back").toString(), cameBack);
    // bytes_back is written only when it is zero or more, since -1 means the bytes were not
    // counted.
    QCOMPARE(item.contains("bytes_back"), bytesBack >= 0);
    if (bytesBack >= 0)
        QCOMPARE(item.value("bytes_back").toInt(), int(bytesBack));
    // The fault line appends the came-back text after the time, following a colon.
    if (!cameBack.isEmpty())
        QVERIFY2(
            RunReport::FaultLine(fault).contains(QStringLiteral(", 12:34:56:789: ") + cameBack),
            qPrintable(RunReport::FaultLine(fault)));
}

// The test runs without creating an application object, since none of its slots need one.
QTEST_APPLESS_MAIN(tst_RunReport)
#include "tst_RunReport.moc"
