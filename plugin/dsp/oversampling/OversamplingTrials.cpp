/*
 * Turns engine timings into the block lengths or modes to use. A threshold function asks its
 * callback for one size after another and keeps a size only while the wins run unbroken, so the
 * result is the small end of a winning run, and never keeps the engine off. The mode choice
 * demands a similar margin from finished timings. The only state is an atomic count of
 * measurements.
 */
#include "dsp/oversampling/OversamplingTrials.h"

#include <algorithm>
#include <atomic>
#include <cmath>

namespace GraveloxOversamplingTrials
{
namespace
{
std::atomic<int> measurementCount{ 0 };
}

double medianOfFive (std::array<double, 5> values) noexcept
{
    std::sort (values.begin(), values.end());
    return values[2];
}

int blockUpThreshold (const std::function<BlockUpMeasurement (int)>& measure)
{
    int threshold = never;
    for (int size : { 1024, 256, 64 })
    {
        const auto m = measure (size);
        // Negated so that a NaN time counts as a loss. Against 1.00 per-sample, 0.94 wins and 0.96
        // ends the search.
        if (! (m.equal && m.bestBlock < 0.95 * m.bestPerSample))
            break;
        threshold = size;
    }
    return threshold;
}

int tiledUpThreshold (const std::function<TiledUpMeasurement (int)>& measure)
{
    int threshold = never;
    for (int size : { 1024, 512, 256, 128, 64 })
    {
        const auto m = measure (size);
        if (m.mismatch)
            break;
        std::array<double, 5> ratios{};
        bool timed = true;
        for (size_t r = 0; r < 5; ++r)
        {
            if (! (m.baseline[r] > 0.0))
            {
                timed = false;
                break;
            }
            ratios[r] = m.tiled[r] / m.baseline[r];
        }
        // Tests timed first, because ratios is only partly filled after an unusable baseline.
        if (! timed || ! (medianOfFive (ratios) < 0.92))
            break;
        threshold = size;
    }
    return threshold;
}

std::pair<int, int> downThresholds (const std::function<DownMeasurement (int, int)>& measure)
{
    int block = never, octet = never;
    // Both flags outlive the loops: a loss at one phase or count also rules the engine out for all
    // smaller counts.
    bool w1 = true, w2 = true;
    for (int count : { 1024, 512, 256, 128, 64 })
    {
        for (int phase : { 0, 1 })
        {
            const auto m = measure (count, phase);
            std::array<double, 5> r1{}, r2{};
            for (size_t r = 0; r < 5; ++r)
            {
                const auto& s = m.sums[r];
                // A repetition without a usable baseline becomes a huge ratio; the median still
                // tolerates two of them.
                r1[r] = s[0] > 0.0 ? s[1] / s[0] : 1e30;
                r2[r] = s[0] > 0.0 ? s[2] / s[0] : 1e30;
            }
            const double m1 = medianOfFive (r1), m2 = medianOfFive (r2);
            w1 = w1 && m.valid1 && m1 < 0.92;
            w2 = w2 && m.valid2 && m2 < 0.92;
            // While the block engine is still winning, octet must beat it too: with m1 = 0.80, m2
            // has to be below 0.76.
            if (w1)
                w2 = w2 && m2 < 0.95 * m1;
        }
        if (w1)
            block = count;
        if (w2)
            octet = count;
        if (! (w1 || w2))
            break;
    }
    return { block, octet };
}

int packedThreshold (const std::function<PackedMeasurement (int)>& measure)
{
    int result = never;
    for (int length : { 128, 256, 512, 1024, 2048 })
    {
        const auto m = measure (length);
        if (! m.agree)
            return never;
        // Lengths ascend here, so a loss discards the run so far: wins at 128 and 256, a loss at
        // 512, then wins at 1024 and 2048 give 1024.
        if (m.bestPacked < 0.9 * m.bestPerSample)
            result = result == never ? length : result;
        else
            result = never;
    }
    return result;
}

namespace
{
template <size_t modes>
int firstPassingUnlessFaster (const std::array<bool, modes>& passed,
                              const std::array<std::array<double, 5>, modes>& passTimes) noexcept
{
    int choice = -1;
    double choiceMedian = 0.0;
    for (int mode = 0; mode < (int)modes; ++mode)
    {
        if (! passed[(size_t)mode])
            continue;
        const double median = medianOfFive (passTimes[(size_t)mode]);
        // Compares with the current choice: medians 1.00, 0.96, 0.94 skip the second mode and take
        // the third.
        if (choice < 0 || median < 0.95 * choiceMedian)
        {
            choice = mode;
            choiceMedian = median;
        }
    }
    return choice;
}
} // namespace

int chooseReferenceMode (const std::array<bool, 3>& passed,
                         const std::array<std::array<double, 5>, 3>& passTimes) noexcept
{
    return firstPassingUnlessFaster (passed, passTimes);
}

int chooseReferenceMode (const std::array<bool, 4>& passed,
                         const std::array<std::array<double, 5>, 4>& passTimes) noexcept
{
    return firstPassingUnlessFaster (passed, passTimes);
}

bool leavesReferenceTrial (double passTime, double bestPassTime) noexcept
{
    return passTime > 2.0 * bestPassTime;
}

int referenceSpectralThreshold (int length, double directTime, double spectralTime) noexcept
{
    if (! (directTime > 0.0))
        return never;
    // Treats direct cost as proportional to length and transform cost as fixed: length 256, direct
    // 4, spectral 3 give 192.
    const double breakEven = std::ceil ((double)length * spectralTime / directTime);
    // The range check is done in double, since converting a value too large for int is undefined.
    return breakEven >= (double)never ? never : std::max (1, (int)breakEven);
}

int timedMeasurements() noexcept
{
    return measurementCount.load();
}

void countTimedMeasurement() noexcept
{
    ++measurementCount;
}
} // namespace GraveloxOversamplingTrials
