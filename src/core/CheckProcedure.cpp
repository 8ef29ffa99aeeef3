#include "CheckProcedure.h"

#include "Frame.h"
#include "StateMachine.h"

#include <QTimer>

void CheckProcedure::Load(StateMachine *machine)
{
    using T = StateMachine::transition;
    // The step is taken when no event is pending; an event jumps from the
    // current row instead (row 2 + EventCrc = row 4, and so on). Each fault has
    // a control-reset row followed by its report row, which stops the machine.
    const T table[14] = {
        {0, nullptr, 1},                          // 0: start
        {1, &StateMachine::StartWork1Signal, 1},  // 1: send a block, arm the reply timer
        {WaitingState, nullptr, 0},               // 2 (WaitingRow): wait for the verdict's event
        {3, &StateMachine::StartWork2Signal, -2}, // 3: log the good reply, back to row 1
        {5, &StateMachine::StartWork3Signal, 1},  // 4: CRC fault: timer off, controls back
        {5, &StateMachine::StartWork4Signal, 0},  // 5: CRC fault report
        {6, &StateMachine::StartWork3Signal, 1},  // 6: data fault: timer off, controls back
        {6, &StateMachine::StartWork5Signal, 0},  // 7: data fault report
        {7, &StateMachine::StartWork3Signal, 1},  // 8: command fault: timer off, controls back
        {7, &StateMachine::StartWork6Signal, 0},  // 9: command fault report
        {8, &StateMachine::StartWork3Signal, 1},  // 10: no reply: timer off, controls back
        {8, &StateMachine::StartWork7Signal, 0},  // 11: no-reply report
        {9, &StateMachine::StartWork3Signal, 1},  // 12: out of step: timer off, controls back
        {9, &StateMachine::StartWork8Signal, 0},  // 13: fatal fault report
    };
    machine->LoadTableWork(table, sizeof(table));
}

QByteArray CheckProcedure::InitialPattern()
{
    static const quint8 data[PatternSize] = {0x55, 0xA9, 0x56, 0xA6, 0x59, 0xA5, 0x5A, 0x9A, 0x65,
                                             0x99, 0x66, 0x95, 0x69, 0xAA, 0x6A, 0x96, 0x55, 0xA9,
                                             0x56, 0xA6, 0x59, 0xA5, 0x5A, 0x9A, 0x99, 0x55};
    return QByteArray(reinterpret_cast<const char *>(data), sizeof(data));
}

void CheckProcedure::AdvancePattern(QByteArray &pattern, quint8 &position)
{
    if (position == static_cast<quint8>(pattern.size()))
        position = 0;
    pattern[position] = static_cast<char>(static_cast<quint8>(pattern.at(position)) + 1);
    ++position;
}

QByteArray CheckProcedure::Payload(const QByteArray &pattern)
{
    QByteArray payload;
    payload.reserve(pattern.size() + 1);
    payload.append(static_cast<char>(CommandByte));
    payload.append(pattern);
    return payload;
}

CheckProcedure::Event CheckProcedure::Judge(const QByteArray &frame, const QByteArray &pattern,
                                            bool waiting, QByteArray *data)
{
    // A frame too short to hold its fields, or whose length byte disagrees with
    // its size, cannot be verified: it counts as damaged, like a bad CRC.
    if (frame.size() < Frame::MinSize || static_cast<quint8>(frame.at(2)) != frame.size())
        return EventCrc;
    const int length = static_cast<quint8>(frame.at(2));
    const quint8 command = static_cast<quint8>(frame.at(3));
    const quint16 receivedCrc =
        static_cast<quint16>((static_cast<quint8>(frame.at(length - 2)) << 8) |
                             static_cast<quint8>(frame.at(length - 1)));

    // A view of the frame without its CRC, not a copy.
    const QByteArray covered = QByteArray::fromRawData(frame.constData(), length - 2);
    if (Frame::Crc16(covered) != receivedCrc)
        return EventCrc;
    if (command != CommandByte)
        return EventCommand;
    if (!waiting)
        return EventNone;

    QByteArray dataPart = frame.mid(4, length - 6);
    if (dataPart.size() > pattern.size())
        dataPart.truncate(pattern.size());
    if (dataPart != pattern)
        return EventData;
    if (data)
        *data = dataPart;
    return EventGood;
}

CheckProcedure::Event CheckProcedure::Decode(StateMachine *machine, QTimer *replyTimer,
                                             const QByteArray &frame, const QByteArray &pattern,
                                             QByteArray *received)
{
    // The first fault of a tick decides: a verdict that came later (a good
    // reply right behind a damaged or foreign frame) must not hide it.
    if (IsFault(static_cast<Event>(machine->EventGet())))
        return EventNone;
    QByteArray data;
    const Event event = Judge(frame, pattern, machine->CurrentStateGet() == WaitingState, &data);
    if (event == EventGood || event == EventData)
        replyTimer->stop();
    if (event == EventGood)
        *received = data;
    if (event != EventNone)
        machine->EventSet(event);
    return event;
}

bool CheckProcedure::IsFault(Event event)
{
    return event != EventNone && event != EventGood;
}

CheckProcedure::Event CheckProcedure::VerdictDue(const StateMachine *machine)
{
    if (!machine->IsRunning())
        return EventNone;
    const quint8 state = machine->CurrentStateGet();
    if (state == WaitingState)
        return static_cast<Event>(machine->EventGet());
    // Each verdict jumps from the waiting row to a row of its own state.
    static const Event verdicts[] = {EventGood,    EventCrc,     EventData,
                                     EventCommand, EventNoReply, EventOutOfStep};
    for (const Event verdict : verdicts) {
        if (machine->RowGet(WaitingRow + verdict).state == state)
            return verdict;
    }
    return EventNone;
}

void CheckProcedure::ArmReplyTimer(QTimer *replyTimer, int intervalMs)
{
    if (replyTimer->isActive())
        return;
    replyTimer->start(intervalMs);
    replyTimer->setSingleShot(true);
}

CheckProcedure::Event CheckProcedure::PostTimeout(StateMachine *machine)
{
    // The first fault of a tick decides here too: a damaged reply that came in
    // the last moment before the time-out is what the line did.
    if (IsFault(static_cast<Event>(machine->EventGet())))
        return EventNone;
    const Event event = machine->CurrentStateGet() == WaitingState ? EventNoReply : EventOutOfStep;
    machine->EventSet(event);
    return event;
}
