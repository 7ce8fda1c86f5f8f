#pragma once

#include <array>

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

/** Process-wide count of timed trial runs so far (for tests of the result caches). */
int timedTrials() noexcept;
void countTimedTrial() noexcept;
} // namespace GraveloxSaturatorTrials
