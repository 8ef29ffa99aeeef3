#include "LogPaintPacer.h"

#include "LogAppender.h"

#include <QTimer>
#include <QWidget>

namespace {

// While blocks flow, the log and the progress bar repaint at this period. The
// log then moves by pages faster than anyone can read, so a longer period hides
// nothing readable, while each paint of the page costs as much as several
// blocks and holds the GUI thread long enough to delay the ticks queued behind
// it: the period sets much of the GUI thread's cost per block and of the pace
// lost to painting.
constexpr int PaintEveryMs = 250;
// How long a pause that is over waits for the next block to be written.
constexpr int PaintGraceMs = 20;
// Log lines brought into the document after one written block: a part is
// laid out in well under a block's round trip.
constexpr int FlushLinesPerBlock = 64;

} // namespace

LogPaintPacer::LogPaintPacer(LogAppender *appender, QWidget *log, QWidget *progress,
                             QObject *parent)
    : QObject(parent), appender(appender), log(log), progress(progress)
{
    pause = new QTimer(this);
    pause->setSingleShot(true);
    connect(pause, &QTimer::timeout, this, &LogPaintPacer::PauseTimeout);
}

void LogPaintPacer::DeferPaint()
{
    if (!log->updatesEnabled())
        return;
    log->setUpdatesEnabled(false);
    progress->setUpdatesEnabled(false);
    step = Step::Pausing;
    pause->start(PaintEveryMs);
}

void LogPaintPacer::PauseTimeout()
{
    // When no block follows soon (the check stopped or waits for a late reply)
    // the pause ends here, with every line.
    if (step == Step::Pausing) {
        step = Step::FlushDue;
        pause->start(PaintGraceMs);
        return;
    }
    appender->Flush();
    EndPause();
}

void LogPaintPacer::EndPause()
{
    pause->stop();
    step = Step::Pausing;
    log->setUpdatesEnabled(true);
    progress->setUpdatesEnabled(true);
    // Paint now: a posted paint request waits behind the ticks queued during
    // the flush, and the first of them to log a line pauses painting again,
    // so the log would stand still while blocks flow.
    log->repaint();
    // Lines logged between the flush and the paint wait for the next pause.
    if (appender->HasPending())
        DeferPaint();
}

void LogPaintPacer::BlockOnWire()
{
    // A hold of the GUI thread here delays the next write only by what it
    // lasts beyond the round trip.
    if (step == Step::FlushDue) {
        appender->Flush(FlushLinesPerBlock);
        if (!appender->HasPending())
            step = Step::PaintDue;
        pause->start(PaintGraceMs);
    } else if (step == Step::PaintDue) {
        EndPause();
    }
}
