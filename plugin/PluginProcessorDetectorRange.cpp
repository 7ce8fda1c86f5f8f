/*
 * Limits the detector signal to a frequency range with a high-pass at the low edge followed by a
 * low-pass at the high edge. reset sets the rate and clears the state, setRange chooses targets,
 * and process glides towards them for each sample pair, so switching and moving the range stay
 * smooth.
 */
#include "PluginProcessor.h"

#include <cmath>

namespace
{
constexpr double k = 1.4142135623730951; // Butterworth damping
constexpr double pi = 3.141592653589793;

/** One trapezoidal state-variable step; returns the high-pass output, lowOut gets the low-pass one. */
double svf (double g, NewProjectAudioProcessor::DetectorRangeFilter::SectionState& s, double x, double& lowOut) noexcept
{
    const double a = 1.0 / (g * (g + k) + 1.0);
    const double bp = a * (s.ic1 + g * (x - s.ic2));
    const double lp = s.ic2 + g * bp;
    s.ic1 = 2.0 * bp - s.ic1;
    s.ic2 = 2.0 * lp - s.ic2;
    lowOut = lp;
    return x - k * bp - lp;
}

// The snap at the end lets an amount reach exactly 0, which setRange and process test for.
void glide (double& c, double t, double smoothing) noexcept
{
    c = c + (t - c) * smoothing;
    if (std::abs (c - t) < 1e-6)
        c = t;
}
} // namespace

void NewProjectAudioProcessor::DetectorRangeFilter::process (double inLeft, double inRight, double& outLeft,
                                                             double& outRight) noexcept
{
    // Runs on after the override is switched off until the fade has ended; after that the outputs
    // are left untouched.
    if (! (enableTarget > 0.0) && ! (enableAmount > 0.0))
        return;

    glide (highPassG, highPassGTarget, smoothing);
    glide (lowPassG, lowPassGTarget, smoothing);
    glide (highPassAmount, highPassAmountTarget, smoothing);
    glide (lowPassAmount, lowPassAmountTarget, smoothing);
    glide (enableAmount, enableTarget, smoothing);

    auto channel = [this] (double x, SectionState& hpState, SectionState& lpState, double& out)
    {
        double unused = 0.0, lp = 0.0;
        const double hp = svf (highPassG, hpState, x, unused);
        // Both filters run even at amount 0, so their state follows the signal when they fade in.
        const double y = x + highPassAmount * (hp - x);
        svf (lowPassG, lpState, y, lp);
        const double z = y + lowPassAmount * (lp - y);
        // The output is also an input: the filtered signal is blended over whatever the caller put
        // there.
        out = out + enableAmount * (z - out);
    };
    channel (inLeft, highPassLeft, lowPassLeft, outLeft);
    channel (inRight, highPassRight, lowPassRight, outRight);
}

void NewProjectAudioProcessor::DetectorRangeFilter::reset (double rate) noexcept
{
    *this = DetectorRangeFilter();
    sampleRate = std::max (rate, 1000.0);
    // A time constant of 12 ms, 576 samples at 48 kHz.
    smoothing = 1.0 - std::exp (-1.0 / (0.012 * sampleRate));
}

void NewProjectAudioProcessor::DetectorRangeFilter::setRange (float low, float high, float maxHz,
                                                              bool overridden) noexcept
{
    enableTarget = overridden ? 1.0 : 0.0;
    // The old targets stay, so the fade-out keeps the last range.
    if (! overridden)
        return;

    const double fs = sampleRate;
    // The limit of 0.45 x the rate keeps the tangent finite, at about 6.3.
    highPassGTarget = std::tan (pi * std::min (0.45 * fs, (double)std::max (low, 20.0f)) / fs);
    lowPassGTarget = std::tan (pi * std::min (0.45 * fs, (double)std::max (high, 20.0f)) / fs);
    // An edge at the end of the spectrum needs no filter, so that stage fades out.
    highPassAmountTarget = low > 20.001f ? 1.0 : 0.0;
    lowPassAmountTarget = high < maxHz - 0.001f ? 1.0 : 0.0;
    // Nothing is audible yet, so the filters start at their targets with empty state instead of
    // sweeping from an old range.
    if (enableAmount == 0.0)
    {
        highPassG = highPassGTarget;
        lowPassG = lowPassGTarget;
        highPassAmount = highPassAmountTarget;
        lowPassAmount = lowPassAmountTarget;
        highPassLeft = highPassRight = lowPassLeft = lowPassRight = {};
    }
}
