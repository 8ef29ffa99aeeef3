#ifndef PORTSREPORT_H
#define PORTSREPORT_H

#include "RunReport.h"

#include <QList>
#include <QString>

// The reports of all ports of one run side by side, and the run's verdict and
// exit status. ReportSummary and ReportJson write it.
class PortsReport
{
public:
    // A port that played the jumper for the others.
    struct Echo
    {
        QString port;
        qint64 bytes = 0;
        QString error;                // why it could not echo, if so
        bool settingsRefused = false; // its driver did not take a setting
        bool lost = false;            // it went away while it echoed
    };

    // The run's verdict, which is its exit status, the JSON verdict and the
    // verdict line alike. Every port passed: Pass; none could be checked, or
    // one that opened came to no verdict and no port found a fault:
    // Unusable; else Fault. An echoed port that would not open or went away
    // makes a pass a Fault; one whose driver refused a setting makes the run
    // Unusable. With no port checked, the echoes alone decide: Pass when
    // every one opened and stayed.
    RunReport::Outcome Result() const;

    QList<const RunReport *> ports;
    QList<Echo> echoes;

private:
    RunReport::Outcome PortsResult() const;
};

#endif // PORTSREPORT_H
