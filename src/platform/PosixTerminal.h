#ifndef POSIXTERMINAL_H
#define POSIXTERMINAL_H

// What the terminal behind a descriptor tells of itself.
class PosixTerminal
{
public:
    static bool IsTerminal(int fd);
    // Its width in columns (TIOCGWINSZ); 0 when fd is no terminal or the
    // terminal does not say.
    static int Columns(int fd);
};

#endif // POSIXTERMINAL_H
