#ifndef REPORTJSON_H
#define REPORTJSON_H

#include "PortsReport.h"

#include <QJsonObject>
#include <QJsonValue>
#include <QList>

class RunReport;
struct StreamReport;

// The reports as JSON for scripts (docs/report-format.md).
class ReportJson
{
public:
    // One port's check.
    static QJsonObject Of(const RunReport &report);
    // The figures of a --stream check, the port's "stream" object.
    static QJsonObject Of(const StreamReport &stream);
    // {"ports": [...], "verdict": ..., "echo": [...] (only with echoed ports)}
    static QJsonObject Of(const PortsReport &run);
    // The echoed ports: each one's byte count, and why it could not echo.
    static QJsonValue Echoes(const QList<PortsReport::Echo> &echoes);
};

#endif // REPORTJSON_H
