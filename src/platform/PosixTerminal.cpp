/*
 * Asks the kernel whether a descriptor is a terminal and how wide its window is.
 */
#include "PosixTerminal.h"

#include <sys/ioctl.h>
#include <unistd.h>

bool PosixTerminal::IsTerminal(int fd)
{
    return ::isatty(fd) == 1;
}

int PosixTerminal::Columns(int fd)
{
    winsize size{};
    if (::ioctl(fd, TIOCGWINSZ, &size) == 0)
        return size.ws_col;
    return 0;
}
