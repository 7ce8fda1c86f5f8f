/*
 * Decides from which input length packed lanes replace the per-sample down engine, by running both
 * on the same noise. Each side has its own filter states. For each length asked for by
 * packedThreshold, the outputs are first compared and only then are both sides timed, so a
 * disagreement costs no timing and ends the search. The work buffers are allocated here, which
 * makes this preparation work rather than audio-thread work.
 */
#include "dsp/oversampling/PackedDecimatorTrial.h"

#include "dsp/oversampling/LinearPhaseOversampling.h"
#include "dsp/oversampling/OversamplingTrials.h"
#include "dsp/oversampling/PackedDecimator.h"

#include <chrono>
#include <cmath>
#include <limits>

namespace GraveloxPackedDecimator
{
namespace
{
struct State
{
    std::vector<float> ring, centreRing, input, output;
    int ringPos = 0, centreRingPos = 0;
};

double seconds (std::chrono::steady_clock::time_point a, std::chrono::steady_clock::time_point b)
{
    return (double)std::chrono::duration_cast<std::chrono::nanoseconds> (b - a).count() / 1e9;
}
} // namespace

template <typename Dot>
int selectThreshold (int lanes, int phase, int b, int pc, int q, float g, const float* c, Dot dot, bool avx2)
{
    using GraveloxOversamplingTrials::never;
    // Odd branch lengths are refused because the folded taps pair sample i with sample b - 1 - i.
    // Eight lanes also need the caller's avx2 flag, since packed8 executes AVX instructions.
    if (! (lanes == 4 || (lanes == 8 && avx2)) || b > maxBranchLength || pc > maxCentreLength || b % 2 != 0 || b < 1)
        return never;

    std::vector<State> single ((size_t)lanes), packed ((size_t)lanes);
    uint32_t j = 713;
    for (auto& s : single)
    {
        s.ring.assign ((size_t)(2 * b), 0.0f);
        s.centreRing.assign ((size_t)pc, 0.0f);
        s.output.assign (1024, 0.0f);
        // 2048 inputs and 1024 outputs match the longest length that packedThreshold requests.
        s.input.resize (2048);
        for (auto& v : s.input)
        {
            j = j * 1664525u + 1013904223u;
            // The top 24 bits map to [-1, 1): 12582912 / 8388608 - 1 = 0.5. As j runs on across
            // lanes, each lane gets its own signal, so mixed-up lanes would show in the
            // comparison.
            v = (float)((double)(j >> 8) * (1.0 / 8388608.0) - 1.0);
        }
    }
    // Copied before the views are built, because they keep raw pointers into packed; nothing may
    // resize its vectors afterwards.
    packed = single;
    std::vector<Lane> views ((size_t)lanes);
    for (size_t k = 0; k < (size_t)lanes; ++k)
        views[k] = { packed[k].input.data(),      packed[k].output.data(), packed[k].ring.data(),
                     packed[k].centreRing.data(), &packed[k].ringPos,      &packed[k].centreRingPos };

    auto resetSide = [] (std::vector<State>& side)
    {
        for (auto& s : side)
        {
            std::fill (s.ring.begin(), s.ring.end(), 0.0f);
            std::fill (s.centreRing.begin(), s.centreRing.end(), 0.0f);
            s.ringPos = s.centreRingPos = 0;
        }
    };
    auto runSingle = [&] (int n)
    {
        for (auto& s : single)
            LinearPhaseOversampling<float>::downPerSample (s.input.data(), s.output.data(), n, s.ring.data(), s.ringPos,
                                                           s.centreRing.data(), s.centreRingPos, b, pc, q, c, g, phase,
                                                           dot);
    };
    auto runPacked = [&] (int n)
    {
        if (lanes == 8)
            packed8 (views.data(), n, phase, b, pc, q, g, c);
        else
            packed4 (views.data(), n, phase, b, pc, q, g, c);
    };

    return GraveloxOversamplingTrials::packedThreshold (
        [&] (int n)
        {
            GraveloxOversamplingTrials::countTimedMeasurement();
            GraveloxOversamplingTrials::PackedMeasurement m;
            resetSide (single);
            resetSide (packed);
            // The states are not reset between checks, so the second and third passes also test
            // the histories and positions that the previous pass left behind.
            for (int check = 0; check < 3; ++check)
            {
                runSingle (n);
                runPacked (n);
                for (size_t k = 0; k < (size_t)lanes; ++k)
                    for (int i = 0; i < n / 2; ++i)
                    {
                        const float p = packed[k].output[(size_t)i], r = single[k].output[(size_t)i];
                        // The first test rejects NaN and infinity. The second allows an error that
                        // grows with the reference: 2e-5 near silence, 4e-5 at 1.0.
                        if (! (std::abs (p) <= std::numeric_limits<float>::max()) ||
                            ! (std::abs (p - r) <= (std::abs (r) + 1.0f) * 2e-5f))
                        {
                            m.agree = false;
                            return m;
                        }
                    }
            }

            // Keeps the work at 8192 input samples per lane for each timing: 64 runs at length
            // 128, 4 at 2048.
            const int reps = std::max (4, 8192 / n);
            auto timeSide = [&] (bool packedSide)
            {
                const auto start = std::chrono::steady_clock::now();
                for (int r = 0; r < reps; ++r)
                    packedSide ? runPacked (n) : runSingle (n);
                return seconds (start, std::chrono::steady_clock::now());
            };
            double bestSingle = 1e30, bestPacked = 1e30;
            for (int measurement = 0; measurement < 3; ++measurement)
            {
                resetSide (single);
                resetSide (packed);
                // The middle measurement swaps the order, so neither side always runs first; the
                // best of three is kept for each.
                if (measurement == 1)
                {
                    bestPacked = std::min (bestPacked, timeSide (true));
                    bestSingle = std::min (bestSingle, timeSide (false));
                }
                else
                {
                    bestSingle = std::min (bestSingle, timeSide (false));
                    bestPacked = std::min (bestPacked, timeSide (true));
                }
            }
            m.bestPacked = bestPacked;
            m.bestPerSample = bestSingle;
            return m;
        });
}

// The template body is only in this source file, so a caller passing another Dot type needs its
// own instantiation here.
template int selectThreshold<GraveloxFoldedDot::Function> (int, int, int, int, int, float, const float*,
                                                           GraveloxFoldedDot::Function, bool);
} // namespace GraveloxPackedDecimator
