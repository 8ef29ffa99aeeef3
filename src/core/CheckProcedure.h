#ifndef CHECKPROCEDURE_H
#define CHECKPROCEDURE_H

#include "Frame.h"
#include "StateMachine.h"

#include <QByteArray>
#include <QtGlobal>

class QTimer;

// The rules of the check, shared by the window and the terminal: the check
// table, its events, the test pattern, the payload of a block and the verdict
// on a reply. Whoever runs a check owns the machine and the reply timer and
// names its members for the table's works (ConnectWorks); everything here is
// the same for both.
class CheckProcedure
{
public:
    // Events posted to the machine; each is a relative jump from the current row.
    enum Event : quint8 {
        EventNone = 0,
        EventGood = 1,       // the reply came back unchanged (only while waiting)
        EventCrc = 2,        // the reply's CRC is wrong (in any state)
        EventData = 4,       // the reply's data differ from the block (only while waiting)
        EventCommand = 6,    // the reply's command code is not ours (in any state)
        EventNoReply = 8,    // the reply timer ran out while waiting
        EventOutOfStep = 10, // the reply timer ran out in any other state
    };

    // The state of the row that waits for a reply's verdict.
    static constexpr quint8 WaitingState = 2;
    // The row that waits; the events jump from it.
    static constexpr int WaitingRow = 2;
    static constexpr quint8 CommandByte = 0x77; // 'w'
    // The window's wait for a reply, and the least a terminal check waits.
    static constexpr quint16 ReplyTimeoutMs = 2000;
    static constexpr int PatternSize = 26;
    // A block's frame on the line: header, command byte, pattern and CRC.
    static constexpr int BlockBytes = Frame::HeaderSize + 1 + PatternSize + Frame::CrcSize;

    // Loads the 14-row check table; the machine then stands on row 0.
    static void Load(StateMachine *machine);

    // The members that carry out the table's works, one per work signal of
    // the machine; each runner names its own.
    template <typename Owner> struct Works
    {
        void (Owner::*sendBlock)();     // work 1: send a block, arm the reply timer
        void (Owner::*goodReply)();     // work 2: a good reply came back
        void (Owner::*resetControls)(); // work 3: a fault: timer off, controls back
        void (Owner::*crcFault)();      // work 4
        void (Owner::*dataFault)();     // work 5
        void (Owner::*commandFault)();  // work 6
        void (Owner::*noReply)();       // work 7
        void (Owner::*outOfStep)();     // work 8
    };

    // Connects the machine's work signals 1 to 8, in that order, to owner's
    // works (the default connection type).
    template <typename Owner>
    static void ConnectWorks(StateMachine *machine, Owner *owner, const Works<Owner> &works)
    {
        QObject::connect(machine, &StateMachine::StartWork1Signal, owner, works.sendBlock);
        QObject::connect(machine, &StateMachine::StartWork2Signal, owner, works.goodReply);
        QObject::connect(machine, &StateMachine::StartWork3Signal, owner, works.resetControls);
        QObject::connect(machine, &StateMachine::StartWork4Signal, owner, works.crcFault);
        QObject::connect(machine, &StateMachine::StartWork5Signal, owner, works.dataFault);
        QObject::connect(machine, &StateMachine::StartWork6Signal, owner, works.commandFault);
        QObject::connect(machine, &StateMachine::StartWork7Signal, owner, works.noReply);
        QObject::connect(machine, &StateMachine::StartWork8Signal, owner, works.outOfStep);
    }

    // The pattern every process starts from.
    static QByteArray InitialPattern();
    // Raises the byte at position by one (mod 256) and moves position on,
    // wrapping at the pattern's length. Each byte rises once every 26 blocks.
    static void AdvancePattern(QByteArray &pattern, quint8 &position);
    // Command byte followed by the pattern.
    static QByteArray Payload(const QByteArray &pattern);

    // The verdict on one received frame against the pattern just sent, as the
    // event to post (EventNone: an intact frame while nobody waits). CRC and
    // command code are judged in any state, the data only while waiting; on
    // EventGood, data receives the frame's data part.
    static Event Judge(const QByteArray &frame, const QByteArray &pattern, bool waiting,
                       QByteArray *data);

    static bool IsFault(Event event);

    // Judges frame and acts on the verdict as the check table expects: a data
    // verdict (good or not) stops the reply timer, a good one keeps the data in
    // received, and the event goes to the machine. Returns the event posted:
    // none while a fault waits for the machine's next tick, since the first
    // fault is the one reported.
    static Event Decode(StateMachine *machine, QTimer *replyTimer, const QByteArray &frame,
                        const QByteArray &pattern, QByteArray *received);

    // The verdict on the block in flight that a running machine holds and
    // has not yet reported: posted while it waits, or taken and its row's
    // work still to run. EventNone while the block waits for its reply.
    static Event VerdictDue(const StateMachine *machine);

    // Arms the single-shot reply timer unless it already runs: an armed timer
    // keeps its remaining time.
    static void ArmReplyTimer(QTimer *replyTimer, int intervalMs);
    // The reply timer ran out: no reply while waiting, or a check out of step.
    // Returns the event posted: none when a fault already waits for the tick.
    static Event PostTimeout(StateMachine *machine);
};

#endif // CHECKPROCEDURE_H
