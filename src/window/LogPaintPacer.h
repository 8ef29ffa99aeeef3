#ifndef LOGPAINTPACER_H
#define LOGPAINTPACER_H

#include <QObject>

class LogAppender;
class QTimer;
class QWidget;

// Paces the painting of the log and the progress bar while blocks flow.
// Painting every change of the two through the group's shadow (which also
// keeps the log from scrolling by a blit) costs more than the block itself, so
// while blocks flow the two are painted at most every PaintEveryMs. Log lines
// wait in the appender during such a pause; its end brings them into the
// document and paints the two.
//
// A pause that is over ends with the next blocks written: the waiting lines
// come in a part after each written block and the paint follows the next
// block, so each runs while a reply is on its way.
class LogPaintPacer : public QObject
{
    Q_OBJECT

public:
    LogPaintPacer(LogAppender *appender, QWidget *log, QWidget *progress, QObject *parent);

    // Something changed the log or the progress bar: pause their painting,
    // unless a pause runs already.
    void DeferPaint();
    // A block was written and its reply is on the way.
    void BlockOnWire();

private:
    friend class TestProbe;

    enum class Step { Pausing, FlushDue, PaintDue };

    void PauseTimeout();
    void EndPause();

    LogAppender *appender;
    QWidget *log;
    QWidget *progress;
    QTimer *pause;
    Step step = Step::Pausing;
};

#endif // LOGPAINTPACER_H
