// The reports of several ports side by side: the run's verdict line, its exit
// status and JSON verdict, and the table with one row a port.

#include "PortsReport.h"
#include "RunReport.h"

#include <QJsonArray>
#include <QtTest>

#include <memory>
#include <vector>

namespace {

// One port's report in a few words: "pass", "fault", "unopened" (the port
// would not open), "lines" (every block passed, the lines asked for could
// not be checked).
struct Run
{
    explicit Run(const QStringList &kinds, bool sweep = false)
    {
        for (const QString &kind : kinds) {
            reports.push_back(std::make_unique<RunReport>());
            RunReport &r = *reports.back();
            r.port = QStringLiteral("/dev/pts/%1").arg(reports.size());
            r.inSweep = sweep;
            if (kind == QLatin1String("pass") || kind == QLatin1String("lines")) {
                r.blocksSent = r.blocksVerified = 10;
                r.lines.asked = kind == QLatin1String("lines");
            } else if (kind == QLatin1String("fault")) {
                r.blocksSent = 3;
                r.blocksVerified = 2;
                RunReport::Fault fault;
                fault.kind = RunReport::Data;
                fault.block = 3;
                r.AddFault(fault);
            } else {
                r.error = QStringLiteral("no such port");
                r.notOpened = true;
            }
            all.ports << &r;
        }
    }

    std::vector<std::unique_ptr<RunReport>> reports;
    PortsReport all;
};

} // namespace

class tst_PortsReport : public QObject
{
    Q_OBJECT

private slots:
    void verdict_data();
    void verdict();
    void table();
};

void tst_PortsReport::verdict_data()
{
    QTest::addColumn<QStringList>("ports");
    QTest::addColumn<bool>("sweep");
    QTest::addColumn<int>("exitStatus");
    QTest::addColumn<QString>("line");
    QTest::addColumn<QString>("json");

    QTest::newRow("every port passed")
        << QStringList{"pass", "pass", "pass"} << false << 0 << "PASS: 3 of 3 ports passed\n"
        << "pass";
    QTest::newRow("one faulty among passes") << QStringList{"pass", "fault", "pass"} << false << 1
                                             << "FAIL: 2 of 3 ports passed, 1 faulty\n"
                                             << "fail";
    // A port that would not open beside a checked one fails the run.
    QTest::newRow("one would not open") << QStringList{"pass", "unopened"} << false << 1
                                        << "FAIL: 1 of 2 ports passed, 1 not checked\n"
                                        << "fail";
    QTest::newRow("none would open") << QStringList{"unopened", "unopened"} << false << 2
                                     << "FAIL: 0 of 2 ports passed, 2 not checked\n"
                                     << "unusable";
    QTest::newRow("lines unchecked beside a pass") << QStringList{"pass", "lines"} << false << 2
                                                   << "FAIL: 1 of 2 ports passed, 1 not checked\n"
                                                   << "unusable";
    QTest::newRow("a fault decides over unchecked lines")
        << QStringList{"lines", "fault", "unopened"} << false << 1
        << "FAIL: 0 of 3 ports passed, 1 faulty, 2 not checked\n"
        << "fail";
    // A sweep counts a check for each rate.
    QTest::newRow("sweep, every rate passed")
        << QStringList{"pass", "pass"} << true << 0 << "PASS: 2 of 2 checks passed\n"
        << "pass";
    QTest::newRow("sweep, one rate faulty")
        << QStringList{"pass", "fault"} << true << 1 << "FAIL: 1 of 2 checks passed, 1 faulty\n"
        << "fail";
    QTest::newRow("no port at all") << QStringList() << false << 2 << "FAIL: 0 of 0 ports passed\n"
                                    << "unusable";
}

void tst_PortsReport::verdict()
{
    QFETCH(QStringList, ports);
    QFETCH(bool, sweep);
    QFETCH(int, exitStatus);
    QFETCH(QString, line);
    QFETCH(QString, json);

    const Run run(ports, sweep);
    QCOMPARE(static_cast<int>(run.all.Result()), exitStatus);
    QCOMPARE(run.all.VerdictLine(), line);
    const QJsonObject object = run.all.Json();
    QCOMPARE(object.value("verdict").toString(), json);
    QCOMPARE(object.value("ports").toArray().size(), ports.size());
    QVERIFY(!object.contains("echo"));
}

// Columns as wide as their widest entry and two spaces; round trips only for
// a port that had some.
void tst_PortsReport::table()
{
    Run run({"pass", "unopened", "fault"});
    RunReport &timed = *run.reports.front();
    timed.port = QStringLiteral("/dev/serial/by-id/loop");
    timed.seconds = 4;
    for (int k = 0; k < 10; ++k)
        timed.roundTrip.Add(3'000'000); // 3 ms, a bin edge: exact
    const QString expected = QStringLiteral(
        "port                    verified  blocks/s  median ms  p99 ms  faults  verdict\n"
        "/dev/serial/by-id/loop  10        2.5       3.000      3.000   0       pass\n"
        "/dev/pts/2              0         0.0       -          -       0       not checked\n"
        "/dev/pts/3              2         0.0       -          -       1       data at block 3\n");
    QCOMPARE(run.all.Table(), expected);
}

QTEST_GUILESS_MAIN(tst_PortsReport)
#include "tst_PortsReport.moc"
