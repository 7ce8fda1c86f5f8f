#include "dsp/multiband/CompressionFrequencyBand.h"

#include <algorithm>
#include <cmath>

namespace
{
constexpr double sqrt2 = 1.4142135623730951;
constexpr double pi = 3.141592653589793;
} // namespace

void CompressionFrequencyBand::Ramp::setCurrentAndTarget (double v) noexcept
{
    current = target = v;
    countdown = 0;
}

void CompressionFrequencyBand::Ramp::setTarget (double v) noexcept
{
    if (v == target)
        return;
    if (length <= 0)
    {
        setCurrentAndTarget (v);
        return;
    }
    target = v;
    countdown = length;
    step = (target - current) / length;
}

double CompressionFrequencyBand::Ramp::next() noexcept
{
    if (countdown <= 0)
        return target;
    --countdown;
    current = countdown == 0 ? target : current + step;
    return current;
}

void CompressionFrequencyBand::Section::design (double g) noexcept
{
    designedG = g;
    a1 = 1.0 / ((sqrt2 + g) * g + 1.0);
    a2 = g * a1;
    a3 = g * g * a1;
}

double CompressionFrequencyBand::prewarp (double hz) const noexcept
{
    return std::tan (pi * std::min (0.45 * sampleRate, hz) / sampleRate);
}

void CompressionFrequencyBand::prepare (double rate) noexcept
{
    sampleRate = std::max (rate, 8000.0);
    const int length = (int)(0.02 * sampleRate);
    for (auto* r : { &highPassCutoff, &lowPassCutoff, &highPassAmountRamp, &lowPassAmountRamp })
        r->setLength (length);
    lastLow = 20.0f;
    lastHigh = 20000.0f;
    highPassCutoff.setCurrentAndTarget (prewarp (20.0));
    lowPassCutoff.setCurrentAndTarget (prewarp (20000.0));
    highPassAmountRamp.setCurrentAndTarget (0.0);
    lowPassAmountRamp.setCurrentAndTarget (0.0);
    highPass.design (highPassCutoff.current);
    lowPass.design (lowPassCutoff.current);
    highPassAmount = lowPassAmount = 0.0f;
    for (auto& s : state)
        s.fill (0.0);
}

void CompressionFrequencyBand::setEdges (float low, float high) noexcept
{
    if (low == lastLow && high == lastHigh)
        return;
    lastLow = low;
    lastHigh = high;
    highPassCutoff.setTarget (prewarp (low));
    lowPassCutoff.setTarget (prewarp (high));
    highPassAmountRamp.setTarget (low > 20.0001f ? 1.0 : 0.0);
    lowPassAmountRamp.setTarget (high < 19999.9f ? 1.0 : 0.0);
}

void CompressionFrequencyBand::beginFrame() noexcept
{
    const double gHp = highPassCutoff.next();
    const double gLp = lowPassCutoff.next();
    // != also catches a NaN on either side.
    if (! (gHp == highPass.designedG))
        highPass.design (gHp);
    if (! (gLp == lowPass.designedG))
        lowPass.design (gLp);
    highPassAmount = (float)highPassAmountRamp.next();
    lowPassAmount = (float)lowPassAmountRamp.next();
}

float CompressionFrequencyBand::processSample (int ch, float x) noexcept
{
    auto& s = state[(size_t)ch];

    auto run = [] (const Section& c, double& ic1, double& ic2, double v, double& lowOut)
    {
        const double bp = c.a1 * ic1 + c.a2 * (v - ic2);
        const double lp = ic2 + c.a2 * ic1 + c.a3 * (v - ic2);
        ic1 = 2.0 * bp - ic1;
        ic2 = 2.0 * lp - ic2;
        lowOut = lp;
        return v - sqrt2 * bp - lp; // high-pass output
    };

    double lowUnused = 0.0;
    const float hp = (float)run (highPass, s[0], s[1], x, lowUnused);
    const float y = x + (hp - x) * highPassAmount;
    double lp = 0.0;
    run (lowPass, s[2], s[3], y, lp);
    return y + ((float)lp - y) * lowPassAmount;
}
