#ifndef STOPSIGNALS_H
#define STOPSIGNALS_H

#include <QObject>

class QSocketNotifier;

// Turns SIGINT and SIGTERM into a Qt signal on the thread that made this
// object, so a run can end with its summary instead of being killed. Only one
// may exist at a time; the default handling comes back when it is destroyed.
class StopSignals : public QObject
{
    Q_OBJECT

public:
    explicit StopSignals(QObject *parent = nullptr);
    ~StopSignals() override;

    bool IsValid() const { return notifier != nullptr; }

signals:
    void Received(int signalNumber);

private:
    void Drain();

    QSocketNotifier *notifier = nullptr;
};

#endif // STOPSIGNALS_H
