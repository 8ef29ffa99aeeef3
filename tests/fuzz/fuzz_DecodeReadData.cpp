// Feeds arbitrary frames to the reply judge of the check.
// Input: one byte that picks the machine's current state (modulo 10, the state
// codes of the check table) and the event already pending in this tick (the
// byte divided by 10, modulo 3: none, a good verdict, a CRC fault), then the
// frame as the serial link would hand it on.

#include "CheckProcedure.h"
#include "StateMachine.h"

#include <QByteArray>
#include <QCoreApplication>
#include <QTimer>

#include <cstddef>
#include <cstdint>

namespace {

StateMachine *machine = nullptr;
QTimer *replyTimer = nullptr;
QByteArray pattern;
QByteArray received;

void Require(bool condition)
{
    if (!condition)
        __builtin_trap();
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    // Qt keeps argc by reference; libFuzzer's own arguments stay untouched.
    static int argc = 1;
    static char name[] = "fuzz_DecodeReadData";
    static char *argv[] = {name, nullptr};
    static QCoreApplication app(argc, argv);
    // No event loop runs: the machine's ticks never reach it, so only the
    // judge moves its state.
    static StateMachine theMachine;
    static QTimer theTimer;
    machine = &theMachine;
    replyTimer = &theTimer;
    pattern = CheckProcedure::InitialPattern();
    quint8 position = 0;
    CheckProcedure::AdvancePattern(pattern, position);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size == 0)
        return 0;
    static const quint8 Pending[] = {CheckProcedure::EventNone, CheckProcedure::EventGood,
                                     CheckProcedure::EventCrc};
    const quint8 state = data[0] % 10;
    const quint8 pending = Pending[(data[0] / 10) % 3];
    const QByteArray frame(reinterpret_cast<const char *>(data + 1), static_cast<int>(size - 1));

    machine->CurrentStateSet(state);
    machine->EventSet(pending);
    replyTimer->stop();
    CheckProcedure::ArmReplyTimer(replyTimer, CheckProcedure::ReplyTimeoutMs);
    const QByteArray receivedBefore = received;

    const CheckProcedure::Event posted =
        CheckProcedure::Decode(machine, replyTimer, frame, pattern, &received);

    const quint8 event = machine->EventGet();
    if (pending == CheckProcedure::EventCrc) {
        // The first fault of a tick decides: nothing that comes later replaces it.
        Require(posted == CheckProcedure::EventNone && event == pending);
        Require(replyTimer->isActive() && received == receivedBefore);
        return 0;
    }
    Require(posted == CheckProcedure::EventNone ? event == pending : event == posted);
    const bool contentVerdict =
        posted == CheckProcedure::EventGood || posted == CheckProcedure::EventData;
    Require(posted == CheckProcedure::EventNone || posted == CheckProcedure::EventCrc ||
            posted == CheckProcedure::EventCommand || contentVerdict);
    // The content is judged only while the machine waits for a reply, and only
    // that verdict stops the reply timer.
    Require(!contentVerdict || state == CheckProcedure::WaitingState);
    Require(replyTimer->isActive() == !contentVerdict);
    if (posted == CheckProcedure::EventGood)
        Require(received == pattern);
    else
        Require(received == receivedBefore);
    // The machine's state is the caller's business.
    Require(machine->CurrentStateGet() == state);
    return 0;
}
