/*
 * Turns measured kernel timings into a packed choice word, plus the helpers a timing caller needs
 * around it. For each style, quinticWord asks the measure callback for one scenario at a time,
 * drops candidates that disagree, and gathers ratios in a StyleStatistics. Either decideEco or
 * decideOversampled then picks a candidate index, which two small code tables translate into bit
 * fields. The only state that outlives a call is the trial counter.
 */
#include "dsp/saturation/SaturatorTrials.h"

#include <algorithm>
#include <atomic>
#include <cmath>

namespace GraveloxSaturatorTrials
{
namespace
{
std::atomic<int> trialCount{ 0 };
}

// The first bad sample ends the scan; with n of zero or less nothing is compared and the result is
// true.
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
    // Written as a negated comparison so that a NaN time is rejected along with zero and negative
    // ones.
    if (! (perSampleSeconds > 0.0))
        return 0;
    const double limit = 0.95 * perSampleSeconds;
    const auto qualifies = [limit] (const WidthCandidate& w) { return w.available && w.agrees && w.seconds < limit; };
    const bool q4 = qualifies (width4), q8 = qualifies (width8);
    if (q4 && q8)
        return width8.seconds < width4.seconds ? 2 : 1;
    return q8 ? 2 : (q4 ? 1 : 0);
}

//==============================================================================
const char* candidateName (int candidate) noexcept
{
    static const char* const names[candidateCount] = { "I scalar", "I native128", "I native256", "J1", "J4", "J4b" };
    return candidate >= 0 && candidate < candidateCount ? names[candidate] : "none";
}

std::array<bool, candidateCount> availableCandidates (int style, bool eco, bool avx2) noexcept
{
    // Style 3 loses the native widths when oversampled but keeps J4 and J4b; at Eco it is left
    // with the reference and J1.
    const bool fat = style == 3;
    if (eco)
        return { true, false, false, true, ! fat, ! fat && avx2 };
    return { true, ! fat, ! fat && avx2, true, true, avx2 };
}

namespace
{
// Both tables are indexed by candidate, so their order must follow candidateName.
constexpr int widthCodeOf[candidateCount] = { 0, 1, 2, 0, 1, 2 };
constexpr int engineCodeOf[candidateCount] = { 0, 0, 0, 1, 2, 3 };

// Takes a copy, so sorting leaves the caller's sweep order intact; the odd sweepCount gives a true
// middle element, index 2 of 5.
double median (std::array<double, sweepCount> v) noexcept
{
    std::sort (v.begin(), v.end());
    return v[sweepCount / 2];
}

struct StyleStatistics
{
    // Sum over scenarios of candidate median over reference median; six scenarios at equal speed
    // add up to 6.0.
    std::array<double, candidateCount> ratioSum{};
    // First index is the J engine being defended, second the challenger.
    std::array<std::array<double, candidateCount>, candidateCount> pairSum{};
    std::array<std::array<int, candidateCount>, candidateCount> pairCount{}, pairWins{};
};

bool positiveFinite (double t) noexcept
{
    return t > 0.0 && std::isfinite (t);
}

// Compares sweep by sweep rather than median against median, so both times of a ratio come from
// the same sweep.
void addPairs (StyleStatistics& st, const std::array<bool, candidateCount>& available, const ScenarioTimes& m) noexcept
{
    for (int j = 3; j < candidateCount; ++j)
    {
        if (! available[(size_t)j])
            continue;
        for (int k = 0; k < candidateCount; ++k)
        {
            if (k == j || ! available[(size_t)k])
                continue;
            bool valid = true;
            std::array<double, sweepCount> ratios{};
            int fast = 0;
            for (int r = 0; r < sweepCount; ++r)
            {
                const double tj = m.seconds[(size_t)j][(size_t)r], tk = m.seconds[(size_t)k][(size_t)r];
                valid = valid && positiveFinite (tj) && positiveFinite (tk);
                // The ratio is challenger time over engine time, so 0.9 or less means the
                // challenger is faster. A zero time may yield infinity or NaN here, but valid is
                // then false and the ratios are never used.
                ratios[(size_t)r] = tk / tj;
                fast += ratios[(size_t)r] <= 0.9 ? 1 : 0;
            }
            // A skipped pair leaves pairCount below scenarioCount, which bars that challenger in
            // decideOversampled.
            if (! valid)
                continue;
            st.pairSum[(size_t)j][(size_t)k] += median (ratios);
            st.pairCount[(size_t)j][(size_t)k] += 1;
            st.pairWins[(size_t)j][(size_t)k] += fast >= 4 ? 1 : 0;
        }
    }
}

int decideEco (const std::array<bool, candidateCount>& available, const StyleStatistics& st) noexcept
{
    int best = 0;
    // The limit is 5.7: a sum of 5.4 (mean 0.9) beats the reference, 5.8 does not. It then
    // tightens to the best sum so far.
    double limit = 6.0 * 0.95;
    for (int t = 3; t < candidateCount; ++t)
        if (available[(size_t)t] && st.ratioSum[(size_t)t] < limit)
            best = t, limit = st.ratioSum[(size_t)t];
    return best;
}

int decideOversampled (const std::array<bool, candidateCount>& available, const StyleStatistics& st) noexcept
{
    const int incumbent = available[5] ? 5 : (available[4] ? 4 : (available[3] ? 3 : -1));
    if (incumbent < 0)
    {
        int best = 0;
        double limit = 6.0 * 0.97;
        for (int t = 1; t <= 2; ++t)
            if (available[(size_t)t] && st.ratioSum[(size_t)t] < limit)
                best = t, limit = st.ratioSum[(size_t)t];
        return best;
    }
    int best = incumbent;
    double threshold = 0.9;
    const auto l = (size_t)incumbent;
    // Starts at 0, so the scalar reference can unseat the incumbent too. With means of 0.85 and
    // 0.80 for two qualifying challengers, the second wins.
    for (int k = 0; k < candidateCount; ++k)
    {
        if (k == incumbent || ! available[(size_t)k])
            continue;
        if (st.pairCount[l][(size_t)k] == scenarioCount && st.pairWins[l][(size_t)k] >= 5)
        {
            const double mean = st.pairSum[l][(size_t)k] / (double)scenarioCount;
            if (mean < threshold)
                best = k, threshold = mean;
        }
    }
    return best;
}
} // namespace

// The candidate indexes the tables unchecked, so it must be 0 to 5; a -1 from chosen must not be
// passed. Candidate 5 at style 1, oversampled, gives width 2 << 2 = 8 and quintic 3 << 2 = 12.
CandidateMasks candidateMasks (int candidate, int style, bool eco) noexcept
{
    CandidateMasks m;
    const int p = 2 * style;
    m.width = style <= 2 ? widthCodeOf[candidate] << p : 0;
    if (eco)
    {
        m.ecoAllowed = candidate != 0;
        m.ecoStyles = candidate != 0 ? 1 << style : 0;
    }
    else
    {
        m.quintic = engineCodeOf[candidate] << p;
        m.ecoAllowed = true;
        m.ecoStyles = 0;
    }
    return m;
}

// Sweep 1 visits 0, 5, 4, 3, 2, 1 and sweep 2 visits 2, 3, 4, 5, 0, 1, so positions shift between
// sweeps. The sweep must not be negative, or the remainder could be too.
std::array<int, candidateCount> sweepOrder (int sweep) noexcept
{
    std::array<int, candidateCount> order{};
    for (int i = 0; i < candidateCount; ++i)
        order[(size_t)i] =
            sweep % 2 == 0 ? (sweep + i) % candidateCount : (sweep + candidateCount - 1 - i) % candidateCount;
    return order;
}

// Not noexcept, because measure may throw, as an empty std::function does when called.
uint32_t quinticWord (bool eco, bool avx2, const ScenarioMeasure& measure, std::array<int, 4>* chosen)
{
    uint32_t word = 0;
    for (int style = 0; style < 4; ++style)
    {
        if (chosen != nullptr)
            (*chosen)[(size_t)style] = -1;
        // Lives across the scenarios of a style and only ever shrinks, so measure is told to leave
        // out candidates already dropped.
        auto available = availableCandidates (style, eco, avx2);
        StyleStatistics st;
        bool usable = true;
        for (int scenario = 0; scenario < scenarioCount && usable; ++scenario)
        {
            const ScenarioTimes m = measure (style, scenario, available);
            for (int c = 0; c < candidateCount; ++c)
                available[(size_t)c] = available[(size_t)c] && m.agrees[(size_t)c];
            // Must follow the agreement filter above, so a candidate failing in this scenario adds
            // no pair.
            if (! eco)
                addPairs (st, available, m);
            const double m0 = median (m.seconds[0]);
            if (! available[0] || ! (m0 > 0.0))
            {
                usable = false;
                break;
            }
            for (int t = 1; t < candidateCount; ++t)
                if (available[(size_t)t])
                    st.ratioSum[(size_t)t] += median (m.seconds[(size_t)t]) / m0;
        }
        if (! usable)
            continue;

        const int p = 2 * style;
        const int best = eco ? decideEco (available, st) : decideOversampled (available, st);
        if (chosen != nullptr)
            (*chosen)[(size_t)style] = best;
        if (eco)
        {
            // Style 1 with candidate 4 sets 1 << 2 and 1 << 9, adding 516; a winning reference
            // leaves the Eco bit clear.
            if (best != 0)
                word |= (style <= 2 ? (uint32_t)widthCodeOf[best] << p : 0u) | (1u << (8 + style));
        }
        else
        {
            if (style <= 2)
                word |= (uint32_t)widthCodeOf[best] << p;
            // Style 1 with candidate 5 adds 2 << 2 and 3 << 10, which is 3080. Style 3 has an
            // engine field but no width field.
            word |= (uint32_t)engineCodeOf[best] << (8 + p);
        }
    }
    return word;
}

int timedTrials() noexcept
{
    return trialCount.load();
}
void countTimedTrial() noexcept
{
    // The atomic increment loses no counts when trials run on several threads.
    trialCount.fetch_add (1);
}
} // namespace GraveloxSaturatorTrials
