#ifndef JUNITREPORT_H
#define JUNITREPORT_H

#include <QByteArray>
#include <QDateTime>
#include <QList>
#include <QString>

class RunReport;

// The reports of a run as JUnit XML, one test case per port, for the test
// views of CI servers (Jenkins, GitLab, GitHub).
//
// A port that failed a block has a <failure> of the first fault's kind; a
// port that could not be checked at all (an error, or no block checked) has an
// <error>. Characters that XML 1.0 forbids are written as visible escapes
// ("\x01", "\uFFFE"), so any port name or OS message still gives a readable
// document.
class JUnitReport
{
public:
    // reports: one per port, in the order the ports were named.
    static QByteArray Xml(const QString &suiteName, const QList<const RunReport *> &reports,
                          const QDateTime &started);
    // Writes Xml() to path as ReportFile writes a report: whole or not at
    // all; on failure says why in error.
    static bool Write(const QString &path, const QString &suiteName,
                      const QList<const RunReport *> &reports, const QDateTime &started,
                      QString *error);
};

#endif // JUNITREPORT_H
