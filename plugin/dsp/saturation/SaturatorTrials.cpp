#include "dsp/saturation/SaturatorTrials.h"

#include <atomic>
#include <cmath>

namespace GraveloxSaturatorTrials
{
namespace
{
    std::atomic<int> trialCount { 0 };
}

bool outputsAgree (const float* candidate, const float* reference, int n) noexcept
{
    for (int i = 0; i < n; ++i)
    {
        const float a = candidate[i], b = reference[i];
        if (! std::isfinite (a) || ! std::isfinite (b) || ! (std::fabs (a - b) <= tolerance))
            return false;
    }
    return true;
}

int chooseWidthCode (double perSampleSeconds, const WidthCandidate& width4, const WidthCandidate& width8) noexcept
{
    if (! (perSampleSeconds > 0.0))
        return 0;
    const double limit = 0.95 * perSampleSeconds;
    const auto qualifies = [limit] (const WidthCandidate& w) { return w.available && w.agrees && w.seconds < limit; };
    const bool q4 = qualifies (width4), q8 = qualifies (width8);
    if (q4 && q8)
        return width8.seconds < width4.seconds ? 2 : 1;
    return q8 ? 2 : (q4 ? 1 : 0);
}

int timedTrials() noexcept { return trialCount.load(); }
void countTimedTrial() noexcept { trialCount.fetch_add (1); }
} // namespace GraveloxSaturatorTrials
