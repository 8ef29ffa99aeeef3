#ifndef PTYCABLE_H
#define PTYCABLE_H

#include <QString>

#include <atomic>
#include <thread>

// Two pseudo-terminals joined like two ports by a null-modem cable: what the
// program writes to one end comes out of the other, both ways, at once.
class PtyCable
{
public:
    PtyCable();
    ~PtyCable();

    bool isValid() const { return master[0] >= 0 && master[1] >= 0; }
    QString endPath(int end) const { return path[end]; }

private:
    void Run();

    int master[2] = {-1, -1};
    int keeper[2] = {-1, -1};
    int wake = -1;
    QString path[2];
    std::atomic<bool> stopping{false};
    std::thread worker;
};

#endif // PTYCABLE_H
