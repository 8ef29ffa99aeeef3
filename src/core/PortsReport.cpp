#include "PortsReport.h"

RunReport::Outcome PortsReport::Result() const
{
    // A far end on settings other than the run's makes every verdict moot.
    int notOpened = 0;
    int lost = 0;
    for (const Echo &echo : echoes) {
        if (echo.settingsRefused)
            return RunReport::Outcome::Unusable;
        lost += echo.lost ? 1 : 0;
        notOpened += !echo.lost && !echo.error.isEmpty() ? 1 : 0;
    }
    // An echo that could not open, or went away, leaves the run short of the
    // set-up it was asked for: never a pass.
    if (!ports.isEmpty()) {
        const RunReport::Outcome outcome = PortsResult();
        return outcome == RunReport::Outcome::Pass && notOpened + lost > 0
                   ? RunReport::Outcome::Fault
                   : outcome;
    }
    // Playing the jumper passes when every echoed port opened and stayed.
    if (notOpened == echoes.size())
        return RunReport::Outcome::Unusable;
    return notOpened + lost > 0 ? RunReport::Outcome::Fault : RunReport::Outcome::Pass;
}

RunReport::Outcome PortsReport::PortsResult() const
{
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
    if (allPassed)
        return RunReport::Outcome::Pass;
    // A setting the driver did not take, or lines asked for and not checked,
    // leave the run without a verdict unless a fault was found.
    if (noneChecked || (anyUnfinished && !anyFault))
        return RunReport::Outcome::Unusable;
    return RunReport::Outcome::Fault;
}
