#pragma once

#include <array>
#include <climits>
#include <functional>
#include <utility>

/** Decision rules of the oversampler's prepare-time engine trials. Each rule is a pure
    function of the measurements that its callback returns, so margins and run rules can be
    tested with injected times; the callbacks do the actual timing. */
namespace GraveloxOversamplingTrials
{
constexpr int never = INT_MAX;

/** Median (third smallest) of five values. */
double medianOfFive (std::array<double, 5> values) noexcept;

/** Block upsampler against the per-sample engine at one size: best pass sums in seconds. */
struct BlockUpMeasurement
{
    bool equal = true;
    double bestBlock = 0.0;
    double bestPerSample = 0.0;
};
/** Sizes 1024, 256, 64 while the block engine wins (equal, and below 0.95 of per-sample). */
int blockUpThreshold (const std::function<BlockUpMeasurement (int size)>& measure);

/** Tiled upsampler against its baseline at one size: five repetitions' time sums. */
struct TiledUpMeasurement
{
    bool mismatch = false;
    std::array<double, 5> tiled{};
    std::array<double, 5> baseline{};
};
/** Sizes 1024 .. 64 while the median ratio stays below 0.92; a mismatch or a baseline sum
    not above 0 ends the search. */
int tiledUpThreshold (const std::function<TiledUpMeasurement (int size)>& measure);

/** The three down engines at one output count and phase: validity of engines 1 and 2 and
    each repetition's time sums of engines 0, 1, 2. */
struct DownMeasurement
{
    bool valid1 = true, valid2 = true;
    std::array<std::array<double, 3>, 5> sums{};
};
/** Counts 1024 .. 64 for both phases; returns (blockDownFrom, octetDownFrom). */
std::pair<int, int> downThresholds (const std::function<DownMeasurement (int count, int phase)>& measure);

/** Packed lanes against per-sample lanes at one input length. */
struct PackedMeasurement
{
    bool agree = true;
    double bestPacked = 0.0;
    double bestPerSample = 0.0;
};
/** Lengths 128 .. 2048: the smallest length of the unbroken run of wins reaching 2048;
    a disagreement gives never at once. */
int packedThreshold (const std::function<PackedMeasurement (int length)>& measure);

/** Reference filter mode: the first passing mode, replaced by a later passing one only if its
    median time is below 0.95 of the current choice's. -1 when none passed. */
int chooseReferenceMode (const std::array<bool, 3>& passed,
                         const std::array<std::array<double, 5>, 3>& passTimes) noexcept;
/** The same rule over four modes. */
int chooseReferenceMode (const std::array<bool, 4>& passed,
                         const std::array<std::array<double, 5>, 4>& passTimes) noexcept;

/** True when a reference mode's pass time is more than twice the pass's best: it leaves the trial. */
bool leavesReferenceTrial (double passTime, double bestPassTime) noexcept;

/** Call length from which the reference block form runs its transforms: length * spectral /
    direct for times measured at one call length (at least 1; never when direct is not above 0). */
int referenceSpectralThreshold (int length, double directTime, double spectralTime) noexcept;

/** Process-wide count of timed measurements run so far (for tests of the result caches). */
int timedMeasurements() noexcept;
void countTimedMeasurement() noexcept;
} // namespace GraveloxOversamplingTrials
