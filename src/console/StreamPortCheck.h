#ifndef STREAMPORTCHECK_H
#define STREAMPORTCHECK_H

#include "PortCheck.h"
#include "StreamTracker.h"

#include <QByteArray>

#include <memory>

class QTimer;

// The stream check of one port (--stream): the port's opening, its lines
// check, rate read-back and sweep stages are the block check's; the data
// check is a stream of blocks kept within a bound of bytes in flight, sent
// and read as the port is ready for it (readyRead, bytesWritten) on the
// run's thread, never waiting on the port. The stream's bookkeeping is the
// core's StreamTracker; this class feeds it, and every 100 ms reads the
// driver's counters, judges time-outs and measures the line's rate.
class StreamPortCheck : public PortCheck
{
    Q_OBJECT

public:
    struct Settings
    {
        int blockSize = 0;        // 0: StreamBlock::DefaultSize
        qint64 inFlightBytes = 0; // 0: DefaultInFlight() at the stage's rate
        int idleGapsMs = 0;       // 0: no pauses
    };

    // Pauses of --idle-gaps come after this much sending.
    static constexpr int IdleEveryMs = 1000;
    static constexpr int TickMs = 100;
    // Reads gather what comes for up to this long: a line brings a few bytes
    // at a time, and each wake-up costs more than the bytes it reads.
    static constexpr int MostGatherMs = 4;
    // How long a read gathers for this many bytes in flight: never more than
    // an eighth of what they cover on the line, so the wire stays full.
    static int GatherMs(qint64 inFlightBytes, qint64 wireNsPerByte);
    // What the line carries in twice a 16 ms echo latency (a USB bridge's
    // usual latency timer), at least four blocks and at most the ceiling.
    static constexpr int LatencyCoveredMs = 32;
    static constexpr qint64 InFlightCeiling = 32768;
    static qint64 DefaultInFlight(const LineSettings &line, int blockSize);

    StreamPortCheck(const QString &port, const Limits &limits, const Settings &settings,
                    TickHub *hub, QObject *parent = nullptr);
    ~StreamPortCheck() override;

    void RequestStop() override;
    // Ends the stream at once: the blocks in flight are left unanswered.
    void EndNow() override;
    void Poll() override;
    QString StopNotice() const override;
    QString Progress() const override;
    // "1234 blocks, 91234 bytes/s, utilisation 0.990, 12.3 s, 0 faults"
    QString ProgressLine() const;

protected:
    void StartDataCheck() override;
    void StopDataCheck() override;

private:
    void Readable();
    void ReadGathered();
    void Fill();
    void Tick();
    void Drain();
    void OnFault(const StreamTracker::Fault &fault);
    void Publish();
    qint64 Now() const;
    void EndIdleGap();

    Settings settings;
    std::unique_ptr<StreamTracker> tracker;
    QTimer *tickTimer;
    QTimer *idleTimer;
    QTimer *gatherTimer;
    int gatherMs = 0;
    qint64 lastReadNs = 0;
    QByteArray chunk;
    bool active = false;
    bool draining = false;
    bool endingNow = false;
    bool idle = false;         // in an idle gap: waiting for the line to empty, then MS
    bool afterIdle = false;    // the next block is the first after a gap
    qint64 sendingSinceNs = 0; // since the last idle gap ended
    bool heldBack = false;     // the bound held the sender back in this tick
    bool heldLastTick = false;
    qint64 tickAtNs = 0;
    qint64 tickReceived = 0;
    qint64 fullNs = 0;    // time while the wire was full
    qint64 fullBytes = 0; // bytes received meanwhile
    qint64 lastVerifiedAtNs = 0;
    PortDriver::Counters olderCounters;
    PortDriver::Counters lastCounters;
};

#endif // STREAMPORTCHECK_H
