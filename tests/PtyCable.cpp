/*
 * Joins two pseudo-terminal pairs with one worker thread that copies whatever either master yields
 * to the other master. The constructor opens both pairs and the eventfd before starting Run; the
 * destructor raises the stop flag and signals the eventfd so the indefinite poll returns, and it
 * closes the descriptors only after the join.
 */
#include "PtyCable.h"

#include "PtyLoopback.h"

#include <cerrno>
#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

namespace {

// Writes all of bytes to a non-blocking descriptor; the other end reads on.
void WriteAll(int fd, const char *bytes, ssize_t size)
{
    // A full peer buffer makes this wait up to 10 ms for room and retry, so the slower side paces
    // the copy.
    while (size > 0) {
        const ssize_t n = ::write(fd, bytes, static_cast<size_t>(size));
        if (n > 0) {
            bytes += n;
            size -= n;
        } else if (n < 0 && errno != EAGAIN && errno != EINTR) {
            return;
        } else {
            pollfd writable{fd, POLLOUT, 0};
            ::poll(&writable, 1, 10);
        }
    }
}

} // namespace

PtyCable::PtyCable()
{
    for (int end = 0; end < 2; ++end)
        master[end] = PtyLoopback::OpenPair(keeper[end], path[end]);
    wake = ::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
    worker = std::thread([this] { Run(); });
}

PtyCable::~PtyCable()
{
    stopping = true;
    const quint64 one = 1;
    [[maybe_unused]] const ssize_t n = ::write(wake, &one, sizeof(one));
    if (worker.joinable())
        worker.join();
    for (int end = 0; end < 2; ++end) {
        if (master[end] >= 0)
            ::close(master[end]);
        if (keeper[end] >= 0)
            ::close(keeper[end]);
    }
    if (wake >= 0)
        ::close(wake);
}

void PtyCable::Run()
{
    if (!isValid())
        return;
    char buffer[4096];
    while (!stopping) {
        pollfd fds[3] = {{master[0], POLLIN, 0}, {master[1], POLLIN, 0}, {wake, POLLIN, 0}};
        // EINTR goes round again; any other poll failure ends the thread.
        if (::poll(fds, 3, -1) < 0 && errno != EINTR)
            return;
        for (int end = 0; end < 2; ++end) {
            if (!(fds[end].revents & POLLIN))
                continue;
            const ssize_t n = ::read(master[end], buffer, sizeof(buffer));
            if (n > 0)
                WriteAll(master[1 - end], buffer, n);
        }
    }
}
