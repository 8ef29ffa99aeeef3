#ifndef LATENCYHISTOGRAM_H
#define LATENCYHISTOGRAM_H

#include <QtGlobal>

#include <array>

// Times of a run kept in a fixed number of bins, so that a run of any length
// takes the same memory: 10 us bins up to 10 ms, 1 ms bins up to 3 s, and
// one bin for anything longer. Minimum and maximum are kept exactly.
class LatencyHistogram
{
public:
    void Add(qint64 ns);

    qint64 Count() const { return count; }
    // In nanoseconds; 0 when nothing was added.
    qint64 Min() const { return count ? min : 0; }
    qint64 Max() const { return count ? max : 0; }
    // The value below which the fraction q (0..1) of the times lies, to the
    // resolution of its bin (the bin's middle), never outside [Min, Max].
    qint64 Quantile(double q) const;

private:
    static constexpr qint64 FineNs = 10'000;      // 10 us
    static constexpr int FineBins = 1000;         // up to 10 ms
    static constexpr qint64 CoarseNs = 1'000'000; // 1 ms
    static constexpr int CoarseBins = 2990;       // up to 3 s
    static constexpr int Bins = FineBins + CoarseBins + 1;

    static int BinOf(qint64 ns);
    static qint64 MiddleOf(int bin);

    std::array<qint64, Bins> bins{};
    qint64 count = 0;
    qint64 min = 0;
    qint64 max = 0;
};

#endif // LATENCYHISTOGRAM_H
