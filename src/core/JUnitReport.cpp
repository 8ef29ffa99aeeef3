#include "JUnitReport.h"

#include "ReportFile.h"
#include "ReportSummary.h"
#include "RunReport.h"

#include <QSysInfo>
#include <QXmlStreamWriter>

namespace {

// The same for every port, so a CI server keeps each port's history.
const QString ClassName = QStringLiteral("comport-check");

// "no block was checked" is the summary's own wording for the same case.
const QString NothingChecked = QStringLiteral("no block was checked");

QString Escape(const char *prefix, ushort code, int digits)
{
    return QLatin1String(prefix) +
           QString::number(code, 16).toUpper().rightJustified(digits, QLatin1Char('0'));
}

// QXmlStreamWriter drops the characters XML 1.0 forbids, and a lone surrogate
// breaks the whole document. Port names and OS messages may hold any of them,
// so they become visible escapes: the reader of a CI page still sees which
// character was there, where U+FFFD would hide it.
QString XmlSafe(const QString &text)
{
    QString safe;
    safe.reserve(text.size());
    for (int i = 0; i < text.size(); ++i) {
        const QChar c = text.at(i);
        const ushort code = c.unicode();
        if (c.isHighSurrogate() && i + 1 < text.size() && text.at(i + 1).isLowSurrogate()) {
            safe += c;
            safe += text.at(++i);
        } else if (code < 0x20 && code != '\t' && code != '\n' && code != '\r') {
            safe += Escape("\\x", code, 2);
        } else if (c.isSurrogate() || code == 0xFFFE || code == 0xFFFF) {
            safe += Escape("\\u", code, 4);
        } else {
            safe += c;
        }
    }
    return safe;
}

QString Seconds(double seconds)
{
    return QString::number(seconds, 'f', 3);
}

// A port with an error, or without a single block judged, was never checked:
// that is an error of the run, not a failure of the port.
bool Unusable(const RunReport &report)
{
    return !report.error.isEmpty() || report.Result() == RunReport::Outcome::Unusable;
}

QString FaultText(const RunReport &report)
{
    QStringList lines;
    for (const RunReport::Fault &fault : report.Faults())
        lines << RunReport::FaultLine(fault);
    // A stream's first fault of each kind; its counts are in the summary.
    lines << report.stream.FaultLines();
    const qint64 unlisted = report.TotalFaults() -
                            qMin<qint64>(report.stream.TotalFaults(), report.TotalFaults()) -
                            report.Faults().size();
    if (unlisted > 0)
        lines << QStringLiteral("and %1 more").arg(unlisted);
    return lines.join(QLatin1Char('\n'));
}

void WriteTestCase(QXmlStreamWriter &xml, const RunReport &report)
{
    xml.writeStartElement(QStringLiteral("testcase"));
    xml.writeAttribute(QStringLiteral("name"), XmlSafe(report.Name()));
    xml.writeAttribute(QStringLiteral("classname"), ClassName);
    xml.writeAttribute(QStringLiteral("time"), Seconds(report.seconds));

    if (Unusable(report)) {
        const QString reason = report.error.isEmpty() ? NothingChecked : report.error;
        const QString faults = FaultText(report);
        xml.writeStartElement(QStringLiteral("error"));
        xml.writeAttribute(QStringLiteral("type"), QStringLiteral("unusable"));
        xml.writeAttribute(QStringLiteral("message"), XmlSafe(reason));
        xml.writeCharacters(XmlSafe(faults.isEmpty() ? reason : faults));
        xml.writeEndElement();
    } else if (!report.Passed()) {
        // The lines are checked before the blocks, so their fault comes first.
        const RunReport::Decision decided = report.Decided();
        const bool lines = decided == RunReport::Decision::Lines;
        QString kind = QStringLiteral("incomplete");
        QString message = QStringLiteral("not every block sent came back verified");
        switch (decided) {
        case RunReport::Decision::Lines:
            kind = report.Verdict();
            message = report.lines.text;
            break;
        case RunReport::Decision::StreamFault:
            kind = report.Verdict();
            message = report.stream.VerdictText();
            break;
        case RunReport::Decision::BlockFault:
            kind = report.Verdict();
            message = QStringLiteral("%1 at block %2").arg(kind).arg(report.FirstFault()->block);
            break;
        case RunReport::Decision::Pass:
        case RunReport::Decision::None:
            break;
        }
        xml.writeStartElement(QStringLiteral("failure"));
        xml.writeAttribute(QStringLiteral("type"), kind);
        xml.writeAttribute(QStringLiteral("message"), XmlSafe(message));
        const QString faults = FaultText(report);
        xml.writeCharacters(XmlSafe(lines && !faults.isEmpty()
                                        ? message + QLatin1Char('\n') + faults
                                    : faults.isEmpty() ? message
                                                       : faults));
        xml.writeEndElement();
    }

    xml.writeTextElement(QStringLiteral("system-out"), XmlSafe(ReportSummary::Of(report)));
    xml.writeEndElement();
}

void WriteCounts(QXmlStreamWriter &xml, const QList<const RunReport *> &reports)
{
    int failures = 0;
    int errors = 0;
    double seconds = 0;
    for (const RunReport *report : reports) {
        if (Unusable(*report))
            ++errors;
        else if (!report->Passed())
            ++failures;
        // The ports are checked at once: the run takes as long as the longest.
        seconds = qMax(seconds, report->seconds);
    }
    xml.writeAttribute(QStringLiteral("tests"), QString::number(reports.size()));
    xml.writeAttribute(QStringLiteral("failures"), QString::number(failures));
    xml.writeAttribute(QStringLiteral("errors"), QString::number(errors));
    xml.writeAttribute(QStringLiteral("skipped"), QStringLiteral("0"));
    xml.writeAttribute(QStringLiteral("time"), Seconds(seconds));
}

} // namespace

QByteArray JUnitReport::Xml(const QString &suiteName, const QList<const RunReport *> &reports,
                            const QDateTime &started)
{
    QByteArray out;
    QXmlStreamWriter xml(&out);
    xml.setAutoFormatting(true);
    xml.writeStartDocument();

    // Every reader takes a <testsuites> root, and its totals serve those that
    // read no further than the root.
    xml.writeStartElement(QStringLiteral("testsuites"));
    xml.writeAttribute(QStringLiteral("name"), XmlSafe(suiteName));
    WriteCounts(xml, reports);

    xml.writeStartElement(QStringLiteral("testsuite"));
    xml.writeAttribute(QStringLiteral("name"), XmlSafe(suiteName));
    WriteCounts(xml, reports);
    // With the offset from UTC, so a CI server in another zone reads the same
    // moment.
    if (started.isValid()) {
        xml.writeAttribute(QStringLiteral("timestamp"),
                           started.toOffsetFromUtc(started.offsetFromUtc()).toString(Qt::ISODate));
    }
    xml.writeAttribute(QStringLiteral("hostname"), XmlSafe(QSysInfo::machineHostName()));
    for (const RunReport *report : reports)
        WriteTestCase(xml, *report);
    xml.writeEndElement();

    xml.writeEndElement();
    xml.writeEndDocument();
    return out;
}

bool JUnitReport::Write(const QString &path, const QString &suiteName,
                        const QList<const RunReport *> &reports, const QDateTime &started,
                        QString *error)
{
    // A CI server that reads the file while it is written sees the old one or
    // the new one, never half of one.
    QString reason;
    if (!ReportFile(path).Write(Xml(suiteName, reports, started), &reason)) {
        if (error)
            *error = QStringLiteral("cannot write the JUnit report %1: %2").arg(path, reason);
        return false;
    }
    return true;
}
