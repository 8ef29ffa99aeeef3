#ifndef REPORTSUMMARY_H
#define REPORTSUMMARY_H

#include <QString>

class RunReport;

// A check's report as the summary printed for people at its end: the line
// settings, the counts, the round trips, hints and warnings, and the verdict
// as its last line.
class ReportSummary
{
public:
    static QString Of(const RunReport &report);
};

#endif // REPORTSUMMARY_H
