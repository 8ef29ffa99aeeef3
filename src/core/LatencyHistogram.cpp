/*
 * Sorts round-trip times into fixed bins and answers quantiles from them. Add picks a bin with
 * BinOf; Quantile walks the bins in order and reports a bin's middle from MiddleOf, clamped to the
 * exact minimum and maximum.
 */
#include "LatencyHistogram.h"

#include <cmath>

void LatencyHistogram::Add(qint64 ns)
{
    if (ns < 0)
        ns = 0;
    ++bins[BinOf(ns)];
    if (count == 0 || ns < min)
        min = ns;
    if (count == 0 || ns > max)
        max = ns;
    ++count;
}

int LatencyHistogram::BinOf(qint64 ns)
{
    if (ns < FineNs * FineBins)
        return static_cast<int>(ns / FineNs);
    const qint64 coarse = (ns - FineNs * FineBins) / CoarseNs;
    // 12 ms gives (12'000'000 - 10'000'000) / 1'000'000 = 2, which is bin 1002; 3 s or more lands
    // in the last bin.
    return coarse < CoarseBins ? FineBins + static_cast<int>(coarse) : Bins - 1;
}

qint64 LatencyHistogram::MiddleOf(int bin)
{
    if (bin < FineBins)
        return bin * FineNs + FineNs / 2;
    return FineNs * FineBins + (bin - FineBins) * CoarseNs + CoarseNs / 2;
}

qint64 LatencyHistogram::Quantile(double q) const
{
    if (count == 0)
        return 0;
    q = qBound(0.0, q, 1.0);
    // The rank of the wanted time among all, counted from 1.
    const qint64 rank = qMax<qint64>(1, static_cast<qint64>(std::ceil(q * count)));
    qint64 seen = 0;
    for (int bin = 0; bin < Bins; ++bin) {
        seen += bins[bin];
        if (seen >= rank) {
            if (bin == Bins - 1)
                return max;
            return qBound(min, MiddleOf(bin), max);
        }
    }
    return max;
}
