#pragma once

#include <array>
#include <cstdint>
#include <functional>

/** Decision rules of the saturator's prepare-time kernel trials. Each is a pure function of the
    measured agreement and times, so margins and fallbacks can be tested with injected values;
    Saturator::benchmarkNativeBlock and Saturator::benchmarkQuinticBlock do the timing. */
namespace GraveloxSaturatorTrials
{
/** Largest accepted difference between a candidate's output and the per-sample reference. */
constexpr float tolerance = 3.0e-5f;

/** True when every candidate and reference sample is finite and they differ by at most
    tolerance. */
bool outputsAgree (const float* candidate, const float* reference, int n) noexcept;

/** One front-stage width in the width trial of a style. */
struct WidthCandidate
{
    bool available = false; ///< measured at all (width 8 only with AVX2)
    bool agrees = false;    ///< matched the reference on every trial sample
    double seconds = 0.0;   ///< its time over the trial, summed like the reference's
};

/** Width code of one style: 1 (width 4) or 2 (width 8) for the faster of the available,
    agreeing widths whose time is below 0.95 of the per-sample time (width 4 on a tie);
    0 when neither qualifies or the reference time is not positive. */
int chooseWidthCode (double perSampleSeconds, const WidthCandidate& width4, const WidthCandidate& width8) noexcept;

//==============================================================================
// Engine trial. Candidates in index order: 0 "I scalar" (the per-sample reference), 1 "I native128",
// 2 "I native256", 3 "J1", 4 "J4", 5 "J4b"; at Eco 3, 4, 5 are the Eco member at widths 0, 4, 8.
constexpr int candidateCount = 6;
constexpr int scenarioCount = 6;
constexpr int sweepCount = 5;

/** Display name of an engine-trial candidate. */
const char* candidateName (int candidate) noexcept;

/** Candidates measured for settled style 0..3 at the quality and CPU. */
std::array<bool, candidateCount> availableCandidates (int style, bool eco, bool avx2) noexcept;

/** The kernel masks that make a saturator of settled style 0..3 run a candidate. */
struct CandidateMasks
{
    int32_t width = 0;
    int32_t quintic = 0;
    int32_t ecoStyles = 0;
    bool ecoAllowed = false;
};
CandidateMasks candidateMasks (int candidate, int style, bool eco) noexcept;

/** Candidates in the visiting order of a sweep: upwards from r in even sweeps, downwards from
    r + 5 in odd ones (modulo 6). */
std::array<int, candidateCount> sweepOrder (int sweep) noexcept;

/** One scenario of one style: each candidate's time per sweep (seconds) and whether its output
    matched the reference in every sweep it ran. Unmeasured candidates are ignored. */
struct ScenarioTimes
{
    std::array<std::array<double, sweepCount>, candidateCount> seconds{};
    std::array<bool, candidateCount> agrees{};
};

using ScenarioMeasure =
    std::function<ScenarioTimes (int style, int scenario, const std::array<bool, candidateCount>& available)>;

/** The kernel choice word from measured scenarios, styles 0..3 and scenarios 0..5 in order.
    Bits 2s, 2s+1 (s = 0..2): width code; at 2x to 8x bits 8 + 2s, 9 + 2s (s = 0..3): engine
    code 0 I, 1 J1, 2 J4, 3 J4b; at Eco bit 8 + s: the Eco member. A candidate that disagrees
    once is dropped for the style; a style whose reference is dropped or has no positive median
    time gives no bits and skips its remaining scenarios. Eco: the fastest member whose summed
    median ratio to the reference is below 6 x 0.95. 2x to 8x: the widest available J engine
    stays unless a challenger was at least 10 % faster in four of five paired sweeps in five of
    the six scenarios and its mean paired ratio is below 0.9 (the lowest such mean wins); with
    no J engine left, the fastest width below 6 x 0.97. chosen, if given, receives each style's
    candidate (-1: no bits). */
uint32_t quinticWord (bool eco, bool avx2, const ScenarioMeasure& measure, std::array<int, 4>* chosen = nullptr);

/** Process-wide count of timed trial runs so far (for tests of the result caches). */
int timedTrials() noexcept;
void countTimedTrial() noexcept;
} // namespace GraveloxSaturatorTrials
