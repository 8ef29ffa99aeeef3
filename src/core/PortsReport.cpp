/*
 * Combines the per-port RunReports into one outcome and renders it as an aligned text table, a
 * PASS/FAIL line, echo lines and a JSON object. Result folds each port's Outcome into the run's.
 * VerdictLine and Json both call Result, so the text and the JSON verdicts agree. ports holds
 * pointers that must stay valid for every call.
 */
#include "PortsReport.h"

#include <QJsonArray>
#include <QStringList>

#include <algorithm>

namespace {

QString Ms(qint64 ns)
{
    // Nanoseconds become milliseconds with three decimals: 1'234'567 ns gives "1.235".
    return QString::number(ns / 1e6, 'f', 3);
}

} // namespace

RunReport::Outcome PortsReport::Result() const
{
    // An empty list cannot pass. It also leaves noneChecked true, so a run with no ports is
    // Unusable.
    bool allPassed = !ports.isEmpty();
    bool noneChecked = true;
    bool anyFault = false;
    bool anyUnfinished = false; // opened, and no verdict came of it
    for (const RunReport *report : ports) {
        const RunReport::Outcome outcome = report->Result();
        allPassed = allPassed && outcome == RunReport::Outcome::Pass;
        noneChecked = noneChecked && outcome == RunReport::Outcome::Unusable;
        anyFault = anyFault || outcome == RunReport::Outcome::Fault;
        anyUnfinished =
            anyUnfinished || (outcome == RunReport::Outcome::Unusable && !report->notOpened);
    }
    // Take ports that passed plus one that opened and reached no verdict. That gives allPassed
    // false, noneChecked false, anyUnfinished true and anyFault false, so the run is Unusable. One
    // Fault among them makes it a Fault.
    if (allPassed)
        return RunReport::Outcome::Pass;
    // A setting the driver did not take, or lines asked for and not checked,
    // leave the run without a verdict unless a fault was found.
    if (noneChecked || (anyUnfinished && !anyFault))
        return RunReport::Outcome::Unusable;
    return RunReport::Outcome::Fault;
}

QString PortsReport::Table() const
{
    QList<QStringList> rows;
    rows << QStringList{QStringLiteral("port"),     QStringLiteral("verified"),
                        QStringLiteral("blocks/s"), QStringLiteral("median ms"),
                        QStringLiteral("p99 ms"),   QStringLiteral("faults"),
                        QStringLiteral("verdict")};
    for (const RunReport *report : ports) {
        // A port with no round-trip times shows "-" for the median and p99 instead of a quantile
        // of an empty histogram.
        const bool timed = report->roundTrip.Count() > 0;
        const QString none = QStringLiteral("-");
        rows << QStringList{report->Name(),
                            QString::number(report->blocksVerified),
                            QString::number(report->BlocksPerSecond(), 'f', 1),
                            timed ? Ms(report->roundTrip.Quantile(0.5)) : none,
                            timed ? Ms(report->roundTrip.Quantile(0.99)) : none,
                            QString::number(report->TotalFaults()),
                            report->VerdictText()};
    }
    QList<int> widths;
    // Each column is as wide as its longest cell, header included. Every column but the last gets
    // two more spaces, so a widest port name of 12 characters pads to 14.
    for (int column = 0; column < rows.first().size(); ++column) {
        int width = 0;
        for (const QStringList &row : qAsConst(rows))
            width = std::max(width, static_cast<int>(row.at(column).size()));
        widths << width;
    }
    QString text;
    for (const QStringList &row : qAsConst(rows)) {
        QString line;
        for (int column = 0; column < row.size(); ++column) {
            const bool last = column + 1 == row.size();
            // The last cell is not padded, so no line ends in spaces.
            line += last ? row.at(column) : row.at(column).leftJustified(widths.at(column) + 2);
        }
        text += line + QLatin1Char('\n');
    }
    return text;
}

QString PortsReport::VerdictLine() const
{
    int passed = 0;
    int faulty = 0;
    int unchecked = 0;
    for (const RunReport *report : ports) {
        switch (report->Result()) {
        case RunReport::Outcome::Pass:
            ++passed;
            break;
        case RunReport::Outcome::Fault:
            ++faulty;
            break;
        case RunReport::Outcome::Unusable:
            ++unchecked;
            break;
        }
    }
    // A sweep checks a port once a rate: each such check counts.
    bool sweep = false;
    for (const RunReport *report : ports)
        sweep = sweep || report->inSweep;
    // Two ports with one passed read "1 of 2 ports passed".
    const QString counts = QStringLiteral("%1 of %2 %3 passed")
                               .arg(passed)
                               .arg(ports.size())
                               .arg(sweep ? QStringLiteral("checks") : QStringLiteral("ports"));
    // PASS or FAIL follows Result, not the counts. An empty report therefore reads "FAIL: 0 of 0
    // ports passed".
    if (Result() == RunReport::Outcome::Pass)
        return QStringLiteral("PASS: %1\n").arg(counts);
    QStringList parts{counts};
    if (faulty > 0)
        parts << QStringLiteral("%1 faulty").arg(faulty);
    if (unchecked > 0)
        parts << QStringLiteral("%1 not checked").arg(unchecked);
    return QStringLiteral("FAIL: %1\n").arg(parts.join(QStringLiteral(", ")));
}

QString PortsReport::EchoLines() const
{
    QString text;
    for (const Echo &echo : echoes) {
        // Each echo gets one line: its byte count when it has no error, otherwise only the error.
        if (echo.error.isEmpty())
            text += QStringLiteral("echo %1: %2 bytes echoed\n").arg(echo.port).arg(echo.bytes);
        else
            text += QStringLiteral("echo %1: %2\n").arg(echo.port, echo.error);
    }
    return text;
}

QJsonValue PortsReport::EchoJson(const QList<Echo> &echoes)
{
    QJsonArray list;
    for (const Echo &echo : echoes) {
        QJsonObject item;
        item.insert(QStringLiteral("port"), echo.port);
        item.insert(QStringLiteral("bytes"), echo.bytes);
        // The error key appears only for an echo that failed; bytes is always written.
        if (!echo.error.isEmpty())
            item.insert(QStringLiteral("error"), echo.error);
        list.append(item);
    }
    return list;
}

QJsonObject PortsReport::Json() const
{
    QJsonArray list;
    for (const RunReport *report : ports)
        list.append(report->Json());
    QJsonObject object;
    object.insert(QStringLiteral("ports"), list);
    // The list is indexed by the Outcome's integer value, so it has to keep the enum's order.
    static const char *const verdicts[] = {"pass", "fail", "unusable"};
    object.insert(QStringLiteral("verdict"), QLatin1String(verdicts[static_cast<int>(Result())]));
    if (!echoes.isEmpty())
        object.insert(QStringLiteral("echo"), EchoJson(echoes));
    return object;
}
