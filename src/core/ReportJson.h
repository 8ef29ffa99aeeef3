#ifndef REPORTJSON_H
#define REPORTJSON_H

#include <QJsonObject>

class RunReport;

// A check's report as the JSON object for scripts (docs/report-format.md).
class ReportJson
{
public:
    static QJsonObject Of(const RunReport &report);
};

#endif // REPORTJSON_H
