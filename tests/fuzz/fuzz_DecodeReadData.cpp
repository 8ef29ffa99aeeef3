// Feeds arbitrary frames to the window's reply judge.
// Input: one byte that picks the machine's current state (modulo 10, the state
// codes of the check table), then the frame as the worker would hand it on.

#include "ModalCatcher.h"
#include "Spin.h"
#include "TestProbe.h"

#include <QApplication>
#include <QByteArray>

#include <cstddef>
#include <cstdint>

namespace {

constexpr quint8 WaitingState = 2;

MainWindow *window = nullptr;

void Require(bool condition)
{
    if (!condition)
        __builtin_trap();
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    // Qt keeps argc by reference; libFuzzer's own arguments stay untouched.
    static int argc = 1;
    static char name[] = "fuzz_DecodeReadData";
    static char *argv[] = {name, nullptr};
    // Never destroyed: the window and its machine thread live until exit.
    new QApplication(argc, argv);
    auto *catcher = new ModalCatcher();
    window = new MainWindow();
    Require(catcher->count() == 1);
    // The stopped machine parks its clock on its first tick; afterwards no
    // event loop runs and nothing queues up.
    SpinFor(100);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size == 0)
        return 0;
    StateMachine *machine = TestProbe::stateMachine(*window);
    QTimer *replyTimer = TestProbe::timerReadSerialPort(*window);
    const quint8 state = data[0] % 10;
    const QByteArray frame(reinterpret_cast<const char *>(data + 1), static_cast<int>(size - 1));

    machine->CurrentStateSet(state);
    machine->EventSet(0);
    TestProbe::TimerReadSerialPortStart(*window, 2000);
    const QByteArray receivedBefore = TestProbe::receivedBlock(*window);

    TestProbe::DecodeReadData(*window, frame);

    const quint8 event = machine->EventGet();
    const bool contentVerdict = event == 1 || event == 4;
    Require(event == 0 || event == 2 || event == 6 || contentVerdict);
    // The content is judged only while the machine waits for a reply, and only
    // that verdict stops the reply timer.
    Require(!contentVerdict || state == WaitingState);
    Require(replyTimer->isActive() == !contentVerdict);
    if (event == 1)
        Require(TestProbe::receivedBlock(*window) == TestProbe::testBlock(*window));
    else
        Require(TestProbe::receivedBlock(*window) == receivedBefore);
    // The machine's state is the caller's business.
    Require(machine->CurrentStateGet() == state);
    return 0;
}
