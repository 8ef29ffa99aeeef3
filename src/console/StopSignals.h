#ifndef STOPSIGNALS_H
#define STOPSIGNALS_H

#include <QObject>

#include <memory>

class PosixSignals;
class QSocketNotifier;

// Turns SIGINT, SIGTERM and SIGHUP (the terminal closed, as an SSH session
// that ends) into a Qt signal on the thread that made this object, so a run
// can end with its summary and reports instead of being killed. A SIGHUP that
// the run was started to ignore (nohup) stays ignored. SIGPIPE is ignored
// meanwhile: an output whose reader is gone fails its writes with EPIPE, and
// the run goes on to its reports. Only one may exist at a time; the default
// handling comes back when it is destroyed.
class StopSignals : public QObject
{
    Q_OBJECT

public:
    explicit StopSignals(QObject *parent = nullptr);
    ~StopSignals() override;

    bool IsValid() const { return notifier != nullptr; }
    // Why it is not valid.
    QString Error() const { return error; }

signals:
    void Received(int signalNumber);

private:
    void Drain();

    std::unique_ptr<PosixSignals> caught;
    QSocketNotifier *notifier = nullptr;
    QString error;
};

#endif // STOPSIGNALS_H
