/*
 * Routes SIGINT, SIGTERM and SIGHUP into one process-wide non-blocking pipe. Catch creates the
 * pipe and installs OnSignal, which writes each signal's number as one byte. Take drains those
 * bytes in arrival order, and the destructor restores default handling and closes the pipe. An
 * open pipe makes a second Catch refuse.
 */
#include "PosixSignals.h"

#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <unistd.h>

namespace {

int pipeFds[2] = {-1, -1};

// Only async-signal-safe work here: one byte into the pipe.
void OnSignal(int number)
{
    // write may change errno; putting it back keeps the interrupted code's errno as it was.
    const int saved = errno;
    const char byte = static_cast<char>(number);
    [[maybe_unused]] const ssize_t n = ::write(pipeFds[1], &byte, 1);
    errno = saved;
}

void Handle(int number, void (*handler)(int))
{
    struct sigaction action = {};
    action.sa_handler = handler;
    sigemptyset(&action.sa_mask);
    // SA_RESTART makes most interrupted system calls resume instead of failing with EINTR.
    action.sa_flags = SA_RESTART;
    sigaction(number, &action, nullptr);
}

bool Ignored(int number)
{
    struct sigaction action = {};
    return sigaction(number, nullptr, &action) == 0 && action.sa_handler == SIG_IGN;
}

} // namespace

PosixSignals::~PosixSignals()
{
    if (!caught)
        return;
    Handle(SIGINT, SIG_DFL);
    Handle(SIGTERM, SIG_DFL);
    if (!hangUpIgnored)
        Handle(SIGHUP, SIG_DFL);
    Handle(SIGPIPE, SIG_DFL);
    ::close(pipeFds[0]);
    ::close(pipeFds[1]);
    pipeFds[0] = pipeFds[1] = -1;
}

bool PosixSignals::Catch(QString *why)
{
    if (pipeFds[0] >= 0) {
        *why = QStringLiteral("another run takes them");
        return false;
    }
    if (::pipe2(pipeFds, O_CLOEXEC | O_NONBLOCK) != 0) {
        *why = qt_error_string(errno);
        return false;
    }
    caught = true;
    Handle(SIGINT, OnSignal);
    Handle(SIGTERM, OnSignal);
    // Read before any handler is installed, so a SIGHUP ignored at start stays ignored, and the
    // destructor leaves it so.
    hangUpIgnored = Ignored(SIGHUP);
    if (!hangUpIgnored)
        Handle(SIGHUP, OnSignal);
    Handle(SIGPIPE, SIG_IGN);
    return true;
}

int PosixSignals::Descriptor() const
{
    return caught ? pipeFds[0] : -1;
}

QList<int> PosixSignals::Take()
{
    QList<int> numbers;
    if (!caught)
        return numbers;
    char bytes[16];
    ssize_t n;
    // The read end is non-blocking, so the loop ends when the pipe is empty instead of waiting.
    while ((n = ::read(pipeFds[0], bytes, sizeof(bytes))) > 0) {
        for (ssize_t k = 0; k < n; ++k)
            numbers.append(static_cast<unsigned char>(bytes[k]));
    }
    return numbers;
}
