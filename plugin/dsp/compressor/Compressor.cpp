/*
 * Turns a detector level into a gain reduction in decibels and applies it to audio, in five styles
 * coded 0 to 4 plus -1 for a change between styles. The scaled level passes an envelope, a soft
 * curve and a blend with its low-passed copy, in an order that depends on the style, then
 * decibels, knee, limit curve and smoothing. The result lands in smoothedReductionDb, from which
 * the gain stage adds lookahead, floor, gain and colour. The block paths do the same work in
 * chunks of at most blockChunk samples and carry on from the same members. prepare only clears the
 * lookahead tree; allocateLookahead gives it its size.
 */
#include "dsp/compressor/Compressor.h"

#include "dsp/CpuFeatures.h"
#include "dsp/compressor/SidechainNonlinearityNative.h"

#include <algorithm>
#include <cmath>
#include <emmintrin.h>

namespace
{
constexpr double twoOverPi = 0.6366197723675814;
constexpr double softCurveScale = 0.9345;
constexpr double softCurveCeiling = 2.3486546678237294; // 0.8 pi x 0.9345
constexpr double flushLimit = 9.99999993922529e-09;

// Zeroes magnitudes up to flushLimit, so a decaying smoother reaches exact zero instead of running
// on into denormals. A NaN fails the comparison and passes through unchanged.
double flush (double r) noexcept
{
    return std::abs (r) <= flushLimit ? 0.0 : r;
}

/** Reduction magnitude of a knee of half-width w around over = 0 with a slope. */
double kneeReduction (double over, double halfWidth, double slope) noexcept
{
    // With halfWidth 0 these two tests cover all numbers, so the division below never meets a zero
    // width. With halfWidth 6 and slope 0.5 the parabola gives 0.5 x 36 / 24 = 0.75 dB at over = 0
    // and would reach 3 dB at over = 6, where the straight line takes over with 6 x 0.5.
    if (over <= -halfWidth)
        return 0.0;
    if (over >= halfWidth)
        return std::max (over, 0.0) * slope;
    return slope * (over + halfWidth) * (over + halfWidth) / (4.0 * halfWidth);
}

// Weight of the old value in a one-pole smoother. The time constant is a fifth of the release,
// held within 0.1 to 0.8 ms, so all releases from 4 ms up smooth alike: at 48000 Hz that is exp
// (-1000 / 38400) = 0.9743.
double smoothingCoefficientFor (double rate, double releaseMs) noexcept
{
    return std::exp (-1000.0 / (std::max (rate, 1.0) * std::clamp (0.2 * releaseMs, 0.1, 0.8)));
}

/** Release slow-down of the Vintage envelope: 0.75 at 0 dB rising to 1.3 at 24 dB and deeper. */
double vintageReleaseDivisor (double envelope) noexcept
{
    // The four straight pieces meet at 3, 6 and 12 dB with 0.9, 1.0 and 1.15, so the release speed
    // has no jump. An envelope of 9 dB gives 0.025 x 3 + 1.0 = 1.075; below 6 dB the divisor is
    // under 1 and speeds the release up.
    const double q = std::clamp (envelope, 0.0, 24.0);
    if (q <= 3.0)
        return 0.05 * q + 0.75;
    if (q <= 6.0)
        return (q - 3.0) / 30.0 + 0.9;
    if (q <= 12.0)
        return 0.025 * (q - 6.0) + 1.0;
    return 0.0125 * (q - 12.0) + 1.15;
}

// Gives each filter the same low-pass settings, so the four that prepare sets up differ only in
// the history they collect.
void prepareStyleFilter (BiquadFilter& filter, double rate) noexcept
{
    filter.reset();
    filter.prepare (rate, 2);
    filter.setParams (LowPass, 50.0, 0.75, 0.0);
}

// Compares settings and running state exactly, since two followers stay in step only when both
// match. A NaN in a compared field gives false.
bool equalFollowers (const SmoothDecoupledEnvelopeFollower& a, const SmoothDecoupledEnvelopeFollower& b) noexcept
{
    return a.sampleRate == b.sampleRate && a.attackCoef == b.attackCoef && a.releaseCoef == b.releaseCoef &&
           a.smoothCoef == b.smoothCoef && a.peak == b.peak && a.output == b.output &&
           a.releaseStage1 == b.releaseStage1 && a.releaseStage2 == b.releaseStage2 &&
           a.previousInput == b.previousInput;
}

bool equalFilters (const BiquadFilter& a, const BiquadFilter& b) noexcept
{
    if (! (a.sampleRate == b.sampleRate) || a.numSections != b.numSections)
        return false;
    // Only the sections in use are compared; their coefficients and their input and output
    // histories all have to match exactly.
    for (int i = 0; i < a.numSections; ++i)
    {
        const auto& x = a.sections[i];
        const auto& y = b.sections[i];
        if (! (x.b0 == y.b0 && x.b1 == y.b1 && x.b2 == y.b2 && x.a1 == y.a1 && x.a2 == y.a2 && x.x1 == y.x1 &&
               x.x2 == y.x2 && x.y1 == y.y1 && x.y2 == y.y2))
            return false;
    }
    return true;
}

// Clean must be the only path at work: no fade flagged or counting down, both style codes 0 and
// the Clean path switched on.
bool settledInClean (const Compressor& c) noexcept
{
    return ! c.styleFading && c.styleFadeRemaining == 0 && c.activeStyle == 0 && c.targetStyle == 0 &&
           c.cleanPathActive;
}
} // namespace

Compressor::Compressor() noexcept
    : math (&GraveloxDetectorMath::shared())
{
}

// Puts the instance into settled Clean and recomputes what depends on the rate. The lookahead tree
// is cleared at its present size, so a rate that needs more leaves calls for allocateLookahead as
// well.
void Compressor::prepare (double rate) noexcept
{
    activeStyle = targetStyle = 0;
    styleFadeRemaining = 0;
    cleanPathActive = true;
    styleFading = false;
    sampleRate = rate;

    std::fill (lookaheadTree.begin(), lookaheadTree.end(), 0.0f);
    lookaheadWritePos = 0;

    // The models floor the rate at 8000 Hz themselves and clear every state and flag.
    fatDynamics.prepare (rate);
    warmDynamics.prepare (rate);
    punchDynamics.prepare (rate);
    vintageDynamics.prepare (rate);

    prepareStyleFilter (punchVintageFilter, rate);
    prepareStyleFilter (warmFilter, rate);
    prepareStyleFilter (fatFilter, rate);
    prepareStyleFilter (detectorFilter, rate);
    punchSmoothedReductionDb = warmSmoothedReductionDb = fatSmoothedReductionDb = 0.0;

    detectorFollower.prepare (rate, static_cast<float> (detectorAttackMs), static_cast<float> (detectorReleaseMs));

    // A change of the smoothing coefficient is spread over 5 ms, which is 220 samples at 44100 Hz.
    // Below 200 Hz the length is 0, and applySmoothingCoefficient then jumps instead of dividing
    // by it.
    gainSmoothingRampLength = static_cast<int32_t> (std::floor (0.005 * rate));
    gainSmoothingRampLeft = 0;
    gainSmoothingStep = 0.0;
    gainSmoothing = gainSmoothingTarget = smoothingCoefficientFor (rate, detectorReleaseMs);
    reductionState = 0.0;
    smoothedReductionDb = appliedReductionDb = 0.0;
    limitEngaged = false;

    // A negative release marks that no time has been applied yet, which lets
    // applySmoothingCoefficient take its value at once instead of ramping from the one set above.
    appliedDetectorAttackMs = appliedDetectorReleaseMs = -1.0;
    detector.useFma = GraveloxDSP::cpuFeatures()->avx2Fma;
    detector.loadSlot (2);

    harmonics.prepare (rate);
    harmonics.requestedPosition = 1;
}

// Room for 25 ms of history plus two leaves, rounded up to a power of two because positions wrap
// with a bit mask. At 48000 Hz 1202 are needed, so the result is 2048.
int Compressor::lookaheadSizeFor (double rate) noexcept
{
    const int needed = std::max (2, static_cast<int> (std::nearbyint (0.025 * rate)) + 2);
    int n = 1;
    while (n < needed)
        n *= 2;
    return n;
}

// Lays out an implicit binary tree in one array: the leaves sit at N to 2N - 1, node i has the
// children 2i and 2i + 1, and node 1 holds the overall maximum. It can allocate, so unlike the
// processing methods it is not noexcept.
void Compressor::allocateLookahead (double rate)
{
    lookaheadSize = lookaheadSizeFor (rate);
    lookaheadTree.assign (2 * static_cast<size_t> (lookaheadSize), 0.0f);
    lookaheadWritePos = 0;
}

void Compressor::rebuildLookaheadTree() noexcept
{
    if (lookaheadTree.size() < 2 * static_cast<size_t> (lookaheadSize))
        return;
    // Runs from the last parent to the root, so both children are final when a node is computed.
    // While both windows are 0 the gain paths write leaves only, so the inner nodes need this
    // rebuild before a window reads them.
    for (int i = lookaheadSize - 1; i >= 1; --i)
        lookaheadTree[i] = std::max (lookaheadTree[2 * i], lookaheadTree[2 * i + 1]);
}

// Sets a new target for the smoothing coefficient and leaves the walk towards it to beginStep or
// cleanSmoothingRamp. detectorReleaseMs must already hold the new time, while
// appliedDetectorReleaseMs only decides between jump and ramp.
void Compressor::applySmoothingCoefficient (double rate) noexcept
{
    const double j = smoothingCoefficientFor (rate, detectorReleaseMs);
    if (appliedDetectorReleaseMs < 0.0 || gainSmoothingRampLength < 1)
    {
        gainSmoothing = gainSmoothingTarget = j;
        gainSmoothingRampLeft = 0;
        return;
    }
    // The relative tolerance keeps an unchanged setting from restarting the ramp. The step is
    // measured from the current gainSmoothing, so a change in mid-ramp continues without a jump:
    // from 0.95 to 0.97 over 200 samples it is 0.0001.
    if (std::abs (j - gainSmoothingTarget) > 2.220446049250313e-16 * std::max (j, gainSmoothingTarget))
    {
        gainSmoothingTarget = j;
        gainSmoothingRampLeft = gainSmoothingRampLength;
        gainSmoothingStep = (j - gainSmoothing) / gainSmoothingRampLength;
    }
}

double Compressor::softCurve (double u) noexcept
{
    // NaN and infinity give 0 here, not the ceiling, while finite inputs from 1e8 up are pinned to
    // the ceiling without calling the kernel. The block forms have to repeat these cases to give
    // the same results.
    if (! std::isfinite (u) || u <= 0.0)
        return 0.0;
    if (u >= 1e8)
        return softCurveCeiling;
    return SidechainNonlinearityNative::process (u) * softCurveScale;
}

// ---- Per-sample steps shared by every style ----------------------------------------------------------

Compressor::Step Compressor::beginStep (double detectorMode) noexcept
{
    // Cleared once per sample and afterwards only ORed into, so the flag collects every limit met
    // during the sample, from the curve as well as from the floor.
    limitEngaged = false;
    double h = gainSmoothingTarget;
    if (gainSmoothingRampLeft > 0)
    {
        // The last step copies the target instead of adding, which removes the rounding error the
        // additions have gathered. Each call uses up one ramp step, so there must be exactly one
        // per sample.
        --gainSmoothingRampLeft;
        if (gainSmoothingRampLeft == 0)
            gainSmoothing = gainSmoothingTarget;
        else
            gainSmoothing += gainSmoothingStep;
        h = gainSmoothing;
    }
    return { std::clamp (detectorMode, 0.0, 1.0), h };
}

double Compressor::modeBlend (BiquadFilter& filter, double s, double m) noexcept
{
    // The filter runs even at m = 1, where its output cancels, so its history is current when the
    // mode moves. The level factor goes from 1.2 at m = 0 (filtered) to 1.2 x 0.96 = 1.152 at m =
    // 1 (unfiltered).
    const double f = filter.processSample (s);
    return (f + (s - f) * m) * 1.2 * (1.0 - 0.04 * m);
}

double Compressor::limitReduction (double f) noexcept
{
    // Works on the magnitude r. Up to limitCurveStartDb the reduction passes unchanged, from
    // limitCurveEndDb on it stays at limitCeilingDb, and the parabola in between arrives at the
    // ceiling with zero slope.
    const double r = -f;
    double g;
    if (reductionLimitOff || r <= limitCurveStartDb)
        g = f;
    else if (r >= limitCurveEndDb)
        g = limitCeilingDb;
    else
        g = limitCeilingDb + (limitCurveEndDb - r) * (limitCurveEndDb - r) * limitCurveScale;
    // Reductions are negative, so g above f means the curve held some of it back; the margin of
    // 0.0001 dB ignores rounding. ORing matters during a style change, when several paths call
    // this in one sample.
    limitEngaged |= g > f + 0.0001;
    return g;
}

// h is the weight of the old value. With h = 0.9743 and a target of -10 dB, a state of 0 moves to
// -0.257 dB in the first sample.
double Compressor::smooth (double target, double state, double h) noexcept
{
    return flush ((1.0 - h) * target + h * state);
}

// ---- Clean -------------------------------------------------------------------------------------------

double Compressor::runClean (const Step& st, float x) noexcept
{
    // The follower advances in silence too. At or below 1e-8 the curve is skipped and the filter
    // is fed 0, so its history can decay.
    const float o = detectorFollower.process (std::abs (x));
    const double s = o > 1e-8f ? softCurve (o) : 0.0;
    const double d = math->levelToDb (modeBlend (detectorFilter, s, st.mode)) + 0.15;

    double f;
    // The parabola divides by kneeDb. When both knee ends coincide no d can pass this test, so a
    // knee of 0 uses the straight line from the threshold instead.
    if (kneeStartDb < d && d <= kneeEndDb)
        f = -ratioSlope * (d - kneeStartDb) * (d - kneeStartDb) / (4.0 * kneeDb);
    else
        f = -ratioSlope * std::max (d - thresholdDb, 0.0);

    reductionState = smooth (limitReduction (f), reductionState, st.smoothing);
    return reductionState;
}

// ---- Warm --------------------------------------------------------------------------------------------

double Compressor::runWarm (const Step& st, float x, double signal) noexcept
{
    // The caps at 16 bound what enters the recursive envelope. runWarmPrepared caps the level in
    // the same way and takes its release values from spectralBlock.
    return warmReduction (st, warmDynamics.process (std::min (std::abs (static_cast<double> (x)), 16.0),
                                                    std::clamp (signal, -16.0, 16.0)));
}

double Compressor::runWarmPrepared (const Step& st, float x, const double* release) noexcept
{
    return warmReduction (st, warmDynamics.envelopeStep (std::min (std::abs (static_cast<double> (x)), 16.0), release));
}

double Compressor::warmReduction (const Step& st, double e) noexcept
{
    const double d = math->levelToDb (modeBlend (warmFilter, softCurve (e), st.mode));

    const double s = std::clamp (ratioSlope, 0.0, 1.0);
    // At least 1.5 dB on each side even with a knee of 0, so the division by 4 x halfWidth cannot
    // meet a zero.
    const double halfWidth = 1.5 + 1.35 * std::max (kneeDb, 0.0);
    const double over = d - thresholdDb;
    double f = 0.0;
    if (over > -halfWidth)
    {
        const double overshoot = std::max (over, 0.0);
        // The slope steepens with overshoot by at most a quarter of s (1 - s), a term that
        // vanishes at s = 0 and s = 1. With s = 0.5 and 9 dB of overshoot it is 0.71 x (0.5 +
        // 0.0625 x 0.5) = 0.377, or about 3.4 dB of reduction above the knee.
        const double slope = 0.71 * (s + 0.25 * s * (1.0 - s) * overshoot / (overshoot + 9.0));
        f = over >= halfWidth ? -over * slope : -slope * (over + halfWidth) * (over + halfWidth) / (4.0 * halfWidth);
    }
    const double g = limitReduction (f);

    // The depth steers the Warm envelope's release blend from the next sample on.
    const double y = std::clamp (-g / 12.0, 0.0, 1.0);
    // 12 dB of reduction is full depth and 6 dB is 0.5. Because depth depends on the reduction
    // just computed, the envelope step cannot be run ahead for a whole chunk the way the band
    // energies can.
    warmDynamics.depth += (y - warmDynamics.depth) *
                          (y > warmDynamics.depth ? warmDynamics.depthAttackCoef : warmDynamics.depthReleaseCoef);

    warmSmoothedReductionDb = smooth (g, warmSmoothedReductionDb, st.smoothing);
    return warmSmoothedReductionDb;
}

// ---- Punch and Vintage (they share one level filter) -------------------------------------------------

double Compressor::runPunch (const Step& st, float x, double signal, double blendedLevel) noexcept
{
    // punchGain returns a negative reduction while punchDynamics is given its magnitude, hence the
    // minus sign going in and the subtraction coming out.
    const double r = punchDynamics.process (-punchGain (blendedLevel), x, signal);
    punchSmoothedReductionDb = flush (st.smoothing * punchSmoothedReductionDb - (1.0 - st.smoothing) * r);
    return punchSmoothedReductionDb;
}

double Compressor::runPunchPrepared (const Step& st, double blendedLevel, double weight, double lowShare) noexcept
{
    // The counterpart of runPunch for chunks: weight and lowShare come from sideBlock, so only the
    // recursive reduction step is left per sample.
    const double r = punchDynamics.reductionStep (-punchGain (blendedLevel), weight, lowShare);
    punchSmoothedReductionDb = flush (st.smoothing * punchSmoothedReductionDb - (1.0 - st.smoothing) * r);
    return punchSmoothedReductionDb;
}

double Compressor::punchGain (double blendedLevel) noexcept
{
    const double d = math->levelToDb (blendedLevel) + 0.45;
    const double s = std::clamp (ratioSlope, 0.0, 1.0);
    // Together with the 0.45 dB above, the curve is shifted by 1.2 dB: a level 1.2 dB below the
    // threshold already counts as a = 0.
    const double a = d - thresholdDb + 0.75;
    const double halfWidth = std::max (kneeDb, 0.0);
    double b = 0.0;
    // With a half-width of 0 only a > 0 gets in, and that takes the straight branch below, so the
    // parabola never divides by 0.
    if (a > -halfWidth)
    {
        const double overshoot = std::max (a, 0.0);
        // Capped at 1 dB of reduction per dB. With s = 0.5 and 8 dB of overshoot the slope is 1.1
        // x (0.5 + 0.03 x 0.5) = 0.5665, which makes 4.53 dB above the knee.
        const double slope = std::min (1.1 * (s + 0.12 * s * (1.0 - s) * overshoot / (8.0 + overshoot)), 1.0);
        b = a >= halfWidth ? overshoot * slope : slope * (a + halfWidth) * (a + halfWidth) / (4.0 * halfWidth);
    }
    return limitReduction (-b);
}

double Compressor::runVintage (const Step& st, double blendedLevel) noexcept
{
    const double d = math->levelToDb (blendedLevel);
    const double e = 0.94 * std::clamp (ratioSlope, 0.0, 1.0);
    const double g = limitReduction (-kneeReduction (d - thresholdDb, std::max (kneeDb, 0.0), e));

    // The floor bounds the envelope's target already here, so the envelope does not charge beyond
    // what the gain stage lets through and then take longer to release. A floor of -12 dB gives a
    // cap of 12, a floor of 0 or above gives 0, and without a floor 140 applies.
    double cap = 140.0;
    if (reductionFloorDb != unlimitedReductionDb)
        cap = reductionFloorDb < 0.0 ? -reductionFloorDb : 0.0;
    cap = std::min (cap, 140.0);
    const bool finite = std::isfinite (g);
    // A reduction that is not finite counts as a target of 0, so the envelope releases instead of
    // storing a NaN.
    const double target = finite ? std::min (cap, std::max (-g, 0.0)) : 0.0;

    vintageDynamics.stepActivity();

    double k = vintageDynamics.envelope;
    const double e6 = 0.6 * e;
    // The goal lies beyond the target by a share of the distance still to go, which speeds up both
    // directions. With s = 0.5, e6 is 0.282 and the factor 0.393: from k = 4 towards 10 the goal
    // is 12.36 and toward is 8.36. e6 is at most 0.564, so the divisor cannot reach 0.
    const double goal = std::max (target + (target - k) * e6 / (1.0 - e6), 0.0);
    const double toward = std::min ({ 1.5 * target, goal, cap }) - k;
    if (target >= k)
    {
        const double p = std::abs (target - k);
        // Larger distances attack faster: the bracket runs from 0.4 towards 1 and is 0.8 at p = 6.
        // The outer min stops at the target although the goal lies beyond it, and the inner max
        // keeps k from falling in this branch.
        k = std::min (target, std::max (k, k + (0.6 * p / (p + 3.0) + 0.4) * vintageDynamics.attackCoef * toward));
    }
    else
    {
        // The divisor makes deep envelopes release more slowly. Capping the coefficient at 1 and
        // taking the max with target below keep a step from passing the target.
        const double coef = std::min (vintageDynamics.releaseCoef / vintageReleaseDivisor (k), 1.0);
        k = std::min (k, std::max (target, k + coef * toward));
    }
    // Ends the exponential tail at exact zero once no reduction is asked for.
    if (k < 1e-15 && (! finite || target == 0.0))
        k = 0.0;
    vintageDynamics.envelope = k;

    // k is a magnitude, so it is subtracted to give the zero or negative reduction the other
    // styles deliver.
    vintageDynamics.smoothedReduction =
        flush (st.smoothing * vintageDynamics.smoothedReduction - (1.0 - st.smoothing) * k);
    return vintageDynamics.smoothedReduction;
}

// ---- Fat ---------------------------------------------------------------------------------------------

double Compressor::runFat (const Step& st, float x) noexcept
{
    return fatReduction (st, math->levelToDb (modeBlend (fatFilter, softCurve (fatEnvelope (x)), st.mode)));
}

double Compressor::fatEnvelope (float x) noexcept
{
    auto& fd = fatDynamics;
    // Input that is not finite counts as silence, since a single NaN would stay in the recursive
    // states below.
    const double r = std::isfinite (x) ? std::min (std::abs (static_cast<double> (x)), 16.0) : 0.0;

    fd.stepActivity();

    // Compares with the envelope of the previous sample, so it has to run before fd.output
    // changes. density moves up while the level holds at least 75 percent of the envelope and down
    // otherwise.
    const double gate = (r > 1e-5 && r >= 0.75 * fd.output) ? 1.0 : 0.0;
    fd.density += (gate - fd.density) * (gate > fd.density ? fd.coef90ms : fd.coef280ms);

    if (r >= fd.output)
    {
        // Two one-pole stages in a row, each capped at r so the envelope cannot overshoot the
        // level. Both release states are then set to the output, so a release starts where the
        // attack ended.
        fd.attackStage = std::min (fd.attackStage + (r - fd.attackStage) * fd.attackCoef, r);
        fd.output = std::min (fd.output + (fd.attackStage - fd.output) * fd.attackCoef, r);
        fd.releaseFastState = fd.releaseSlowState = fd.output;
    }
    else
    {
        fd.releaseFastState += (r - fd.releaseFastState) * fd.releaseCoefFast;
        fd.releaseSlowState += (r - fd.releaseSlowState) * fd.releaseCoefSlow;
        // releaseSlowState has a share of 0.12 at density 0 and 0.70 at density 1, so a level that
        // has been sustained changes how the envelope recovers.
        const double q = 0.58 * fd.density + 0.12;
        const double o = fd.releaseFastState + (fd.releaseSlowState - fd.releaseFastState) * q;
        // Keeps the result between r and the old output, so the envelope cannot rise in this
        // branch. attackStage is moved along so that the next attack starts from here.
        fd.attackStage = fd.output = std::max (std::min (o, fd.output), r);
    }

    double envelope = fd.output;
    // In silence all the level states are cleared together, so none of them goes on decaying
    // towards denormals.
    if (fd.output < 1e-20 && r < 1e-20)
    {
        fd.attackStage = fd.output = fd.releaseFastState = fd.releaseSlowState = 0.0;
        envelope = 0.0;
    }
    return envelope;
}

double Compressor::fatReduction (const Step& st, double blendDb) noexcept
{
    const double d = blendDb - 0.7;
    const double s = std::clamp (ratioSlope, 0.0, 1.0);
    const double overshoot = std::max (d - thresholdDb, 0.0);
    // With s = 0.5 and 5 dB of overshoot the slope is 0.5 + 0.85 x 0.5 x 0.5 = 0.7125. The 3.56 dB
    // this gives above the knee are scaled by 0.85 further down, to 3.03 dB. At or below the
    // threshold the extra term is 0 and the slope is plain s.
    const double slope = s + 0.85 * std::min (2.0 * s, 1.0) * (1.0 - s) * overshoot / (overshoot + 5.0);
    double f;
    // A knee of 0 falls through to the straight line, which avoids dividing by 4 x kneeDb.
    if (kneeStartDb < d && d <= kneeEndDb && kneeDb > 0.0)
        f = -slope * (d - kneeStartDb) * (d - kneeStartDb) / (4.0 * kneeDb);
    else
        f = -slope * overshoot;
    f = 0.85 * f;

    fatSmoothedReductionDb = smooth (limitReduction (f), fatSmoothedReductionDb, st.smoothing);
    return fatSmoothedReductionDb;
}

// ---- Style change ------------------------------------------------------------------------------------

double Compressor::runStyleChange (const Step& st, float x, double signal) noexcept
{
    // Clean goes first so that reductionState is current when it fills the weight the colour
    // styles leave over. It is also the result if no style carries any weight yet.
    if (cleanPathActive)
        runClean (st, x);
    smoothedReductionDb = reductionState;

    // A path runs while its style is active, or during a change while it is the target or still
    // carries weight. Order matters only for the limit flag, which every path ORs into.
    const auto runs = [this] (int style, double activity)
    { return style == activeStyle || (styleFading && (style == targetStyle || activity > 0.0)); };

    if (runs (4, fatDynamics.activity))
        runFat (st, x);
    if (runs (1, warmDynamics.activity))
        runWarm (st, x, signal);

    const bool punch = runs (2, punchDynamics.activity);
    const bool vintage = runs (3, vintageDynamics.activity);
    // Both styles read one filter, so the blend is computed once and shared. Calling modeBlend for
    // each would advance that filter twice in one sample.
    if (punch || vintage)
    {
        const double blended = modeBlend (punchVintageFilter, softCurve (x), st.mode);
        if (punch)
            runPunch (st, x, signal, blended);
        if (vintage)
            runVintage (st, blended);
    }

    // Read only after the paths have run, since runVintage and runFat step their activity
    // themselves and the mix should use this sample's weights.
    const double wWarm = warmDynamics.activity, wPunch = punchDynamics.activity;
    const double wVintage = vintageDynamics.activity, wFat = fatDynamics.activity;
    if (styleFading)
    {
        const double w = wWarm + wPunch + wVintage + wFat;
        if (w > 0.0)
        {
            double sum = wWarm * warmSmoothedReductionDb + wPunch * punchSmoothedReductionDb +
                         wVintage * vintageDynamics.smoothedReduction + wFat * fatSmoothedReductionDb;
            if (cleanPathActive)
            {
                // Clean fills up what is missing to a total of 1: Warm at weight 0.3 with -10 dB
                // and Clean at -4 dB give -3 - 2.8 = -5.8 dB. If the weights add up to more than
                // 1, Clean drops out and the division brings the sum back to an average.
                sum += std::max (1.0 - w, 0.0) * reductionState;
                smoothedReductionDb = sum / std::max (w, 1.0);
            }
            else
            {
                smoothedReductionDb = sum / w;
            }
            // Between two colour styles Clean has no share left once their weights reach 1, so it
            // stops running. When either end of the change is Clean it has to keep going.
            if (w >= 0.999999999 && activeStyle != 0 && targetStyle != 0)
                cleanPathActive = false;
        }
    }
    else
    {
        switch (activeStyle)
        {
            case 1:
                smoothedReductionDb = warmSmoothedReductionDb;
                break;
            case 2:
                smoothedReductionDb = punchSmoothedReductionDb;
                break;
            case 3:
                smoothedReductionDb = vintageDynamics.smoothedReduction;
                break;
            case 4:
                smoothedReductionDb = fatSmoothedReductionDb;
                break;
            default:
                smoothedReductionDb = reductionState;
                break;
        }
    }
    return smoothedReductionDb;
}

// ---- Instances -----------------------------------------------------------------------------------------

template <int S> void Compressor::styleStep (double signal, double detectorMode, double level) noexcept
{
    if constexpr (S == -1)
    {
        // The hand-over of activeStyle happens before this sample's paths run.
        limitEngaged = false;
        // The style changes hands on the sample where the count reaches 0, and the colour stage
        // gets its new mode on that same sample. styleFading is left as it is, so runStyleChange
        // goes on mixing paths that still carry weight.
        if (styleFadeRemaining > 0 && --styleFadeRemaining == 0)
        {
            activeStyle = targetStyle;
            warmDynamics.active = targetStyle == 1;
            punchDynamics.active = targetStyle == 2;
            vintageDynamics.active = targetStyle == 3;
            fatDynamics.active = targetStyle == 4;
            harmonics.setMode (targetStyle);
        }
    }

    const Step st = beginStep (detectorMode);
    // Scaled in double and then narrowed to float, exactly as the block forms do it; another order
    // would round differently and the two paths would drift apart.
    const float x = static_cast<float> (level * twoOverPi);
    if constexpr (S == 0)
        smoothedReductionDb = runClean (st, x);
    else if constexpr (S == 1)
        smoothedReductionDb = runWarm (st, x, signal);
    else if constexpr (S == 2)
        smoothedReductionDb = runPunch (st, x, signal, modeBlend (punchVintageFilter, softCurve (x), st.mode));
    else if constexpr (S == 3)
        smoothedReductionDb = runVintage (st, modeBlend (punchVintageFilter, softCurve (x), st.mode));
    else if constexpr (S == 4)
        smoothedReductionDb = runFat (st, x);
    else
        smoothedReductionDb = runStyleChange (st, x, signal);
}

template <int S>
void Compressor::curvedStyleStep (double detectorMode, double curve, double weight, double lowShare) noexcept
{
    static_assert (S == 2 || S == 3, "only Punch and Vintage read the curve of the level");
    const Step st = beginStep (detectorMode);
    // The same steps as in styleStep, with the level curve taken from an array filled ahead.
    // weight and lowShare matter for Punch only.
    if constexpr (S == 2)
        smoothedReductionDb = runPunchPrepared (st, modeBlend (punchVintageFilter, curve, st.mode), weight, lowShare);
    else
        smoothedReductionDb = runVintage (st, modeBlend (punchVintageFilter, curve, st.mode));
}

void Compressor::softCurveOfBlock (const double* u, double* curve, int n) noexcept
{
    // The float lanes of the curve kernel where the float of u is inside its range (there the
    // scalar form takes the same float path); the scalar form elsewhere.
    alignas (32) float x[blockChunk];
    for (int j = 0; j < n; ++j)
        x[j] = static_cast<float> (u[j]);
    SidechainNonlinearityNative::processBlock (x, curve, n);
    for (int j = 0; j < n; ++j)
    {
        // u is read again after curve has been written, so the two arrays must not overlap. n may
        // be at most blockChunk, the size of x.
        if (x[j] >= 1e-29f && x[j] < 1e8f)
            curve[j] *= softCurveScale;
        else
            curve[j] = softCurve (u[j]);
    }
}

void Compressor::softCurveBlock (const double* level, float* x, double* curve, int n) noexcept
{
    // x is a result as well: curvedChunk hands it on to sideBlock. The last loop replaces the
    // kernel's value wherever softCurve would not have called the kernel.
    for (int j = 0; j < n; ++j)
        x[j] = static_cast<float> (level[j] * twoOverPi);
    SidechainNonlinearityNative::processBlock (x, curve, n);
    for (int j = 0; j < n; ++j)
    {
        const double u = x[j];
        if (! std::isfinite (u) || u <= 0.0)
            curve[j] = 0.0;
        else if (u >= 1e8)
            curve[j] = softCurveCeiling;
        else
            curve[j] *= softCurveScale;
    }
}

// ---- Style chunks: one channel's reductions over a chunk, and the two channels of a pair ------------

void Compressor::warmChunk (const double* signal, const double* mode, const double* level, double* red, bool* lim,
                            int n) noexcept
{
    // The Warm envelope's band energies follow the signal alone: run for the chunk up front.
    double release[blockChunk][3];
    warmDynamics.spectralBlock (signal, release, n);
    for (int j = 0; j < n; ++j)
    {
        const Step st = beginStep (mode[j]);
        smoothedReductionDb = runWarmPrepared (st, static_cast<float> (level[j] * twoOverPi), release[j]);
        red[j] = smoothedReductionDb;
        // Saved at once, because beginStep clears limitEngaged for the next sample.
        lim[j] = limitEngaged;
    }
}

template <int S>
void Compressor::curvedChunk (const double* signal, const double* mode, const double* level, double* red, bool* lim,
                              int n) noexcept
{
    static_assert (S == 2 || S == 3, "only Punch and Vintage read the curve of the level");
    // The level curve is a pure function of the level: taken for the chunk up front.
    alignas (32) float x[blockChunk];
    alignas (32) double curve[blockChunk];
    alignas (32) double weight[blockChunk], lowShare[blockChunk];
    softCurveBlock (level, x, curve, n);
    // Only Punch needs the side values. For Vintage the two arrays stay unfilled, so the loop
    // passes zeros and does not read them.
    if constexpr (S == 2)
        punchDynamics.sideBlock (x, signal, weight, lowShare, n);
    for (int j = 0; j < n; ++j)
    {
        curvedStyleStep<S> (mode[j], curve[j], S == 2 ? weight[j] : 0.0, S == 2 ? lowShare[j] : 0.0);
        red[j] = smoothedReductionDb;
        lim[j] = limitEngaged;
    }
}

void Compressor::fatChunk (const double* mode, const double* level, double* red, bool* lim, int n) noexcept
{
    // The Fat envelope follows the level alone, and its curve and blend the envelope: run for the
    // chunk up front; the decibels, reduction and smoothing per sample.
    alignas (32) double envelope[blockChunk], blend[blockChunk];
    for (int j = 0; j < n; ++j)
        envelope[j] = fatEnvelope (static_cast<float> (level[j] * twoOverPi));
    softCurveOfBlock (envelope, blend, n);
    // The mode is clamped here because beginStep, which otherwise does it, also moves the
    // coefficient ramp and clears the limit flag. That has to happen sample by sample in the loop
    // below.
    for (int j = 0; j < n; ++j)
        blend[j] = modeBlend (fatFilter, blend[j], std::clamp (mode[j], 0.0, 1.0));
    for (int j = 0; j < n; ++j)
    {
        const Step st = beginStep (mode[j]);
        smoothedReductionDb = fatReduction (st, math->levelToDb (blend[j]));
        red[j] = smoothedReductionDb;
        lim[j] = limitEngaged;
    }
}

// clang-format off
template <int S> requires (S == 0 || S == 3 || S == 4)
double Compressor::processWithEnvelope (double audio, double detectorMode, double level) noexcept
// clang-format on
{
    // These three styles do not read the signal, so 0 is passed in its place.
    styleStep<S> (0.0, detectorMode, level);
    return applyGainToAudio (audio);
}

// clang-format off
template <int S> requires (S == 1 || S == 2 || S == -1)
double Compressor::processWithEnvelope (double audio, double signal, double detectorMode, double level) noexcept
// clang-format on
{
    styleStep<S> (signal, detectorMode, level);
    return applyGainToAudio (audio);
}

// The template bodies are in a source file, so other translation units can link only to the
// instances listed here.
template double Compressor::processWithEnvelope<0> (double, double, double) noexcept;
template double Compressor::processWithEnvelope<3> (double, double, double) noexcept;
template double Compressor::processWithEnvelope<4> (double, double, double) noexcept;
template double Compressor::processWithEnvelope<1> (double, double, double, double) noexcept;
template double Compressor::processWithEnvelope<2> (double, double, double, double) noexcept;
template double Compressor::processWithEnvelope<-1> (double, double, double, double) noexcept;

// ---- Gain application with lookahead ---------------------------------------------------------------

float Compressor::rangeMaximum (int first, int last) const noexcept
{
    // Bottom-up walk over leaves first..last (inclusive) of the implicit tree.
    float m = 0.0f;
    // Works on the half-open node range from lo to hi. An odd lo is a right child whose parent
    // would reach too far, so it is taken by itself; an odd hi does the same at the other end.
    // With N = 8 and leaves 2 to 5, the range 10 to 14 becomes 5 to 7, and nodes 5 and 6 cover all
    // four leaves.
    int lo = first + lookaheadSize, hi = last + lookaheadSize + 1;
    while (lo < hi)
    {
        if (lo & 1)
            m = std::max (m, lookaheadTree[static_cast<size_t> (lo++)]);
        if (hi & 1)
            m = std::max (m, lookaheadTree[static_cast<size_t> (--hi)]);
        lo >>= 1;
        hi >>= 1;
    }
    return m;
}

float Compressor::windowMaximum (int window, int newest) const noexcept
{
    // The owner keeps windows within 0..N-2; clamping here only keeps a bad value in bounds.
    window = std::clamp (window, 0, lookaheadSize - 1);
    // A window of w covers w + 1 values. With N = 8, newest 1 and a window of 3, first is -2, so
    // the range wraps into leaves 6 to 7 and 0 to 1.
    const int first = newest - window;
    if (first >= 0)
        return rangeMaximum (first, newest);
    return std::max (rangeMaximum (first + lookaheadSize, lookaheadSize - 1), rangeMaximum (0, newest));
}

double Compressor::applyGainToAudio (double audio) noexcept
{
    // The lookahead holds magnitudes in float. A positive, NaN or infinite reduction counts as 0,
    // so one bad value cannot hold the maximum for a whole window.
    float d = smoothedReductionDb < 0.0 ? static_cast<float> (-smoothedReductionDb) : 0.0f;
    if (! std::isfinite (d))
        d = 0.0f;

    float v = d;
    if (lookaheadSize > 0 && lookaheadTree.size() >= 2 * static_cast<size_t> (lookaheadSize))
    {
        const int newest = lookaheadWritePos;
        int p = lookaheadSize + newest;
        // The leaf is written even with both windows at 0, so the history is there when one opens.
        lookaheadTree[static_cast<size_t> (p)] = d;
        lookaheadWritePos = (lookaheadWritePos + 1) & (lookaheadSize - 1);

        if (lookaheadWindow != 0 || lookaheadPrevWindow != 0)
        {
            // Carries the new leaf up to the root and stops at the first node that keeps its
            // value, since the nodes above it then cannot change either. This relies on the inner
            // nodes having been up to date before the call.
            for (p >>= 1; p >= 1; p >>= 1)
            {
                const float n = std::max (lookaheadTree[static_cast<size_t> (2 * p + 1)],
                                          lookaheadTree[static_cast<size_t> (2 * p)]);
                if (n == lookaheadTree[static_cast<size_t> (p)])
                    break;
                lookaheadTree[static_cast<size_t> (p)] = n;
            }

            v = lookaheadWindow != 0 ? windowMaximum (lookaheadWindow, newest) : d;
            // Fades from the previous window to the new one: 6 dB before and 10 dB now give 7 dB
            // at a blend of 0.25. Both maxima are taken at the same newest leaf.
            if (lookaheadPrevWindow != lookaheadWindow && lookaheadBlend < 1.0f)
            {
                const float vp = lookaheadPrevWindow != 0 ? windowMaximum (lookaheadPrevWindow, newest) : d;
                v = vp + (v - vp) * lookaheadBlend;
            }
        }
    }

    double b = smoothedReductionDb;
    // With active lookahead the float maximum replaces the reduction even when both windows are 0;
    // otherwise the double value is kept.
    if (lookaheadActive)
        smoothedReductionDb = b = -static_cast<double> (v);

    if (reductionFloorDb != unlimitedReductionDb)
    {
        // A floor of -12 dB turns -15 into -12 and raises the flag. The test has to come before
        // the clamp, which would hide the difference.
        limitEngaged |= b < reductionFloorDb;
        smoothedReductionDb = b = std::max (b, reductionFloorDb);
    }
    appliedReductionDb = b;

    const double g = math->reductionToGain (b);
    // The colour stage receives the dry audio, the gain and their product, and what it returns is
    // the output.
    return harmonics.process (audio, g, g * audio);
}

bool Compressor::canShareCleanDetector (const Compressor& a, const Compressor& b) noexcept
{
    // Asks for exact equality of settings and detector state and refuses while a coefficient ramp
    // runs on either side. Equal reductions also need the same level and mode on both channels,
    // which this function does not see.
    return settledInClean (a) && settledInClean (b) && a.thresholdDb == b.thresholdDb && a.ratioSlope == b.ratioSlope &&
           a.kneeDb == b.kneeDb && a.reductionFloorDb == b.reductionFloorDb &&
           a.unlimitedReductionDb == b.unlimitedReductionDb && a.gainSmoothingRampLeft <= 0 &&
           b.gainSmoothingRampLeft <= 0 && a.gainSmoothing == b.gainSmoothing && a.reductionState == b.reductionState &&
           equalFollowers (a.detectorFollower, b.detectorFollower) && equalFilters (a.detectorFilter, b.detectorFilter);
}

// Clean has no activity of its own and reports 0, as does an unknown code; its share in a mix is
// what the other four leave.
double Compressor::styleActivity (int style) const noexcept
{
    switch (style)
    {
        case 1:
            return warmDynamics.activity;
        case 2:
            return punchDynamics.activity;
        case 3:
            return vintageDynamics.activity;
        case 4:
            return fatDynamics.activity;
        default:
            return 0.0;
    }
}

bool Compressor::isStyleSettled() const noexcept
{
    if (styleFadeRemaining > 0 || activeStyle != targetStyle || ! harmonics.isSettled())
        return false;
    // Compared exactly, so a style counts as settled only when its activity has landed on 0 or 1.
    // With Clean active all four must be 0.
    for (int style = 1; style <= 4; ++style)
        if (styleActivity (style) != (activeStyle == style ? 1.0 : 0.0))
            return false;
    return true;
}

void Compressor::setActiveFlags (int style) noexcept
{
    // At most one flag ends up set; style 0 clears them all.
    warmDynamics.active = style == 1;
    punchDynamics.active = style == 2;
    vintageDynamics.active = style == 3;
    fatDynamics.active = style == 4;
}

// ---- Block paths -----------------------------------------------------------------------------------
//
// The same arithmetic as the per-sample path, reordered stage by stage over a chunk: pure stages
// run as plain loops, recursive ones (follower, filter, smoother, colour) as tight loops on local
// copies of their state. The lookahead maximum of a chunk comes from prefix and suffix maxima
// (van Herk / Gil-Werman) instead of one tree walk per sample; the tree's leaves and, while a
// window is open, its internal nodes end every chunk as the per-sample path leaves them.

float Compressor::leafMaximum (int first, int count) const noexcept
{
    // Leaves first .. first + count - 1 (cyclic), count 1..N.
    const int mask = lookaheadSize - 1;
    // The mask wraps negative positions too: with N = 8, -3 becomes 5. Four leaves from there
    // would end at 8, so they are read as 5 to 7 and then 0.
    first &= mask;
    const int last = first + count - 1;
    if (last < lookaheadSize)
        return rangeMaximum (first, last);
    return std::max (rangeMaximum (first, lookaheadSize - 1), rangeMaximum (0, last - lookaheadSize));
}

void Compressor::refreshAncestors (int first, int count) noexcept
{
    // With the whole ring rewritten every inner node is out of date, so the full rebuild replaces
    // the two passes.
    if (count >= lookaheadSize)
    {
        rebuildLookaheadTree();
        return;
    }
    // Two passes when the range wraps; every ancestor of the second range is recomputed after its
    // children, so the first pass's use of stale nodes is repaired.
    const auto pass = [this] (int lo, int hi)
    {
        lo += lookaheadSize;
        hi += lookaheadSize;
        while (lo > 1)
        {
            // Climbs one level at a time and recomputes the parents of the whole range. With N = 8
            // and leaves 2 to 5 the nodes are 5 to 6, then 2 to 3, then 1.
            lo >>= 1;
            hi >>= 1;
            for (int p = lo; p <= hi; ++p)
                lookaheadTree[static_cast<size_t> (p)] = std::max (lookaheadTree[static_cast<size_t> (2 * p)],
                                                                   lookaheadTree[static_cast<size_t> (2 * p + 1)]);
        }
    };
    const int last = first + count - 1;
    if (last < lookaheadSize)
        pass (first, last);
    else
    {
        pass (first, lookaheadSize - 1);
        pass (0, last - lookaheadSize);
    }
}

void Compressor::windowMaxima (int window, const float* d, int n, float* out) const noexcept
{
    // out[j] = max of the window + 1 newest values at chunk sample j: the leaves before the chunk
    // (history, read before this chunk writes its leaves) followed by d[0..j]. Segments of length
    // K = window + 1 start at d[0]; within them P is the prefix and S the suffix maximum.
    const int W = window, K = window + 1;
    const int wp = lookaheadWritePos, mask = lookaheadSize - 1;

    float P[blockChunk], S[blockChunk];
    for (int j = 0; j < n;)
    {
        // The prefix restarts at each segment, and the last segment may be shorter than K.
        const int end = std::min (j + K, n);
        float m = 0.0f;
        for (; j < end; ++j)
            P[j] = m = std::max (m, d[j]);
    }

    // Windows reaching into the history: j < min (n, W) takes the history from its j-th value on.
    const int m = std::min (n, W);
    // q starts with the history that every window of the chunk contains, which exists only when
    // the window is longer than the chunk. Going backwards, the loop then adds one older leaf for
    // each earlier sample. leafMaximum reads inner nodes, so these must be current from the chunk
    // before.
    float q = W > m ? leafMaximum (wp - W + m, W - m) : 0.0f;
    for (int j = m - 1; j >= 0; --j)
    {
        q = std::max (q, lookaheadTree[static_cast<size_t> (lookaheadSize + ((wp - W + j) & mask))]);
        out[j] = std::max (q, P[j]);
    }
    // The first window that lies wholly inside the chunk is exactly the first segment, so its
    // prefix maximum is the answer.
    if (W < n)
        out[W] = P[W];

    // Windows inside the chunk: d[j - W .. j] spans the suffix of one segment and the prefix of the next.
    if (n > K)
    {
        for (int seg = 0; seg < n; seg += K)
        {
            float s = 0.0f;
            for (int i = std::min (seg + K, n) - 1; i >= seg; --i)
                S[i] = s = std::max (s, d[i]);
        }
        // With W = 2 and d = 1, 5, 2, 3, 4 the segments are 1, 5, 2 and 3, 4. For j = 3, S[1] = 5
        // and P[3] = 3 give 5, the maximum of 5, 2, 3; for j = 4, S[2] = 2 and P[4] = 4 give 4.
        for (int j = K; j < n; ++j)
            out[j] = std::max (S[j - W], P[j]);
    }
}

void Compressor::gainChunk (const double* reduction, bool* limit, const double* audio, double* out, int n) noexcept
{
    alignas (32) double g[blockChunk], y[blockChunk];
    // limit goes in with the flags of the detector stage and comes back with those of the floor
    // ORed in.
    gainBeforeColour (reduction, limit, audio, g, y, n);
    harmonics.processBlock (audio, g, y, out, n);
}

void Compressor::gainBeforeColour (const double* reduction, bool* limit, const double* audio, double* g, double* y,
                                   int n) noexcept
{
    alignas (32) float d[blockChunk], v[blockChunk], vp[blockChunk];
    alignas (32) double b[blockChunk];

    {
        // d = r < 0 ? float (-r) : 0, and 0 where not finite; two lanes at a time.
        const __m128d sign = _mm_set1_pd (-0.0), zero = _mm_setzero_pd();
        const __m128 magnitude = _mm_castsi128_ps (_mm_set1_epi32 (0x7fffffff)), infinity = _mm_set1_ps (HUGE_VALF);
        int j = 0;
        for (; j + 2 <= n; j += 2)
        {
            // The load is unaligned because applyGainBlock passes a position inside its caller's
            // array. A NaN fails the comparison and becomes 0; a value too large for float turns
            // infinite in the conversion and is masked out below.
            const __m128d r = _mm_loadu_pd (reduction + j);
            const __m128d negated = _mm_and_pd (_mm_cmplt_pd (r, zero), _mm_xor_pd (r, sign));
            const __m128 e = _mm_cvtpd_ps (negated);
            const __m128 finite = _mm_cmplt_ps (_mm_and_ps (e, magnitude), infinity);
            // Stores both floats at once as the low 64 bits of the register.
            _mm_store_sd (reinterpret_cast<double*> (d + j), _mm_castps_pd (_mm_and_ps (e, finite)));
        }
        for (; j < n; ++j)
        {
            const double r = reduction[j];
            float e = r < 0.0 ? static_cast<float> (-r) : 0.0f;
            d[j] = std::isfinite (e) ? e : 0.0f;
        }
    }

    const float* held = d;
    if (lookaheadSize > 0 && lookaheadTree.size() >= 2 * static_cast<size_t> (lookaheadSize))
    {
        const bool open = lookaheadWindow != 0 || lookaheadPrevWindow != 0;
        if (open)
        {
            const auto maxima = [this, &d, n] (int window, float* to) -> const float*
            {
                window = std::clamp (window, 0, lookaheadSize - 1);
                // The newest value alone is its own maximum, so d is returned and the buffer stays
                // unused.
                if (window == 0)
                    return d;
                windowMaxima (window, d, n, to);
                return to;
            };
            const float* now = lookaheadWindow != 0 ? maxima (lookaheadWindow, v) : d;
            if (lookaheadPrevWindow != lookaheadWindow && lookaheadBlend < 1.0f)
            {
                // The older window gets its own buffer, since now may already point to v. Mixing
                // into v works in place because each element is read before it is written.
                const float* before = lookaheadPrevWindow != 0 ? maxima (lookaheadPrevWindow, vp) : d;
                const float blend = lookaheadBlend;
                for (int j = 0; j < n; ++j)
                    v[j] = before[j] + (now[j] - before[j]) * blend;
                now = v;
            }
            held = now;
        }

        // From here on old leaves are overwritten, so the window maxima above cannot be moved
        // below this loop.
        const int first = lookaheadWritePos, mask = lookaheadSize - 1;
        for (int j = 0; j < n; ++j)
            lookaheadTree[static_cast<size_t> (lookaheadSize + ((first + j) & mask))] = d[j];
        lookaheadWritePos = (first + n) & mask;
        // With both windows at 0 only the leaves are kept current, the same saving
        // applyGainToAudio makes.
        if (open)
            refreshAncestors (first, n);
    }

    const bool floored = reductionFloorDb != unlimitedReductionDb;
    const double floor = reductionFloorDb;
    if (lookaheadActive && floored)
    {
        // The common case two lanes wide: std::max (r, floor) is _mm_max_pd (floor, r).
        const __m128d sign = _mm_set1_pd (-0.0), vFloor = _mm_set1_pd (floor);
        int j = 0;
        for (; j + 2 <= n; j += 2)
        {
            const __m128d r = _mm_xor_pd (
                _mm_cvtps_pd (_mm_castpd_ps (_mm_load_sd (reinterpret_cast<const double*> (held + j)))), sign);
            const int below = _mm_movemask_pd (_mm_cmplt_pd (r, vFloor));
            // Bit 0 of the mask belongs to sample j and bit 1 to j + 1. Flags already raised by
            // the limit curve are kept.
            limit[j] = limit[j] || (below & 1) != 0;
            limit[j + 1] = limit[j + 1] || (below & 2) != 0;
            _mm_storeu_pd (b + j, _mm_max_pd (vFloor, r));
        }
        for (; j < n; ++j)
        {
            const double r = -static_cast<double> (held[j]);
            limit[j] = limit[j] || r < floor;
            b[j] = std::max (r, floor);
        }
    }
    else
    {
        for (int j = 0; j < n; ++j)
        {
            double r = lookaheadActive ? -static_cast<double> (held[j]) : reduction[j];
            if (floored)
            {
                limit[j] = limit[j] || r < floor;
                r = std::max (r, floor);
            }
            b[j] = r;
        }
    }
    math->reductionToGainBlock (b, g, n);
    for (int j = 0; j < n; ++j)
        y[j] = g[j] * audio[j];

    // Leaves the members as they stand after the last sample of a per-sample run. n must be at
    // least 1, which the chunk loops ensure by running only while samples remain.
    smoothedReductionDb = appliedReductionDb = b[n - 1];
    limitEngaged = limit[n - 1];
}

void Compressor::cleanLevels (const double* level, float* r, int n) noexcept
{
    // The sign is dropped after narrowing, as runClean does before it feeds its follower.
    for (int j = 0; j < n; ++j)
        r[j] = std::abs (static_cast<float> (level[j] * twoOverPi));
}

void Compressor::cleanCurve (const float* o, double* s, double* f, int n) noexcept
{
    alignas (32) double p[blockChunk];
    SidechainNonlinearityNative::processBlock (o, p, n);
    // softCurve (o) for o > 1e-8, else 0; two lanes at a time.
    {
        const __m128d scale = _mm_set1_pd (softCurveScale), top = _mm_set1_pd (1e8),
                      ceilingValue = _mm_set1_pd (softCurveCeiling);
        const __m128d gate = _mm_set1_pd (static_cast<double> (1e-8f)), infinity = _mm_set1_pd (HUGE_VAL);
        int j = 0;
        for (; j + 2 <= n; j += 2)
        {
            const __m128d u = _mm_cvtps_pd (_mm_castpd_ps (_mm_load_sd (reinterpret_cast<const double*> (o + j))));
            const __m128d atTop = _mm_cmpge_pd (u, top);
            __m128d c = _mm_mul_pd (_mm_loadu_pd (p + j), scale);
            // Both results are computed for each lane and masks choose between them: first the
            // ceiling from 1e8 up, then 0 for whatever is not above the gate, NaN or infinite.
            // Zeroing comes last so that infinity ends at 0, as in softCurve.
            c = _mm_or_pd (_mm_and_pd (atTop, ceilingValue), _mm_andnot_pd (atTop, c));
            const __m128d valid = _mm_and_pd (_mm_cmpgt_pd (u, gate), _mm_cmplt_pd (u, infinity));
            c = _mm_and_pd (valid, c);
            // Written twice because the blend needs both versions: s stays unfiltered while f is
            // filtered in place.
            _mm_storeu_pd (s + j, c);
            _mm_storeu_pd (f + j, c);
        }
        for (; j < n; ++j)
        {
            const float u = o[j];
            double c = p[j] * softCurveScale;
            if (u >= 1e8f)
                c = softCurveCeiling;
            if (! (u > 1e-8f) || ! std::isfinite (u))
                c = 0.0;
            s[j] = f[j] = c;
        }
    }
}

void Compressor::cleanBlend (const double* mode, const double* s, double* f, int n) noexcept
{
    // Two samples at a time; std::clamp (m, 0, 1) is _mm_min_pd (1, _mm_max_pd (0, m)) (NaN and -0 alike).
    const __m128d zero = _mm_setzero_pd(), one = _mm_set1_pd (1.0), lift = _mm_set1_pd (1.2), tilt = _mm_set1_pd (0.04);
    int j = 0;
    for (; j + 2 <= n; j += 2)
    {
        const __m128d m = _mm_min_pd (one, _mm_max_pd (zero, _mm_loadu_pd (mode + j)));
        const __m128d x = _mm_loadu_pd (f + j);
        // The arithmetic of modeBlend in the same order, so the rounding agrees. f holds the
        // filtered value on entry and the blend on return.
        const __m128d b =
            _mm_mul_pd (_mm_mul_pd (_mm_add_pd (x, _mm_mul_pd (_mm_sub_pd (_mm_loadu_pd (s + j), x), m)), lift),
                        _mm_sub_pd (one, _mm_mul_pd (tilt, m)));
        _mm_storeu_pd (f + j, b);
    }
    for (; j < n; ++j)
    {
        const double m = std::clamp (mode[j], 0.0, 1.0);
        f[j] = (f[j] + (s[j] - f[j]) * m) * 1.2 * (1.0 - 0.04 * m);
    }
}

void Compressor::cleanReduction (const double* f, double* reduction, bool* limit, int n) const noexcept
{
    alignas (32) double d[blockChunk];
    // Knee and limit curve, branch-free: both sides are computed and one is kept. The same
    // operations two lanes wide; std::max (a, c) is _mm_max_pd (c, a) (NaN and -0 alike).
    const __m128d vSlope = _mm_set1_pd (-ratioSlope), vKneeStart = _mm_set1_pd (kneeStartDb);
    const __m128d vKneeEnd = _mm_set1_pd (kneeEndDb), vKnee4 = _mm_set1_pd (4.0 * kneeDb);
    const __m128d vThreshold = _mm_set1_pd (thresholdDb), zero = _mm_setzero_pd(), sign = _mm_set1_pd (-0.0);
    const __m128d vCurveStart = _mm_set1_pd (limitCurveStartDb), vCurveEnd = _mm_set1_pd (limitCurveEndDb);
    const __m128d vCeiling = _mm_set1_pd (limitCeilingDb), vCurveScale = _mm_set1_pd (limitCurveScale);
    // All bits are set when the limit is off, which makes keep true in both lanes and lets the
    // knee result through.
    const __m128d vOff = reductionLimitOff ? _mm_castsi128_pd (_mm_set1_epi32 (-1)) : zero;
    const __m128d offset = _mm_set1_pd (0.15), margin = _mm_set1_pd (0.0001);
    const auto select = [] (__m128d mask, __m128d a, __m128d b)
    { return _mm_or_pd (_mm_and_pd (mask, a), _mm_andnot_pd (mask, b)); };
    // Levels in dB (before the 0.15 offset) to reductions; returns the limit flags as a lane mask.
    const auto kneeAndLimit = [&] (__m128d levelDb, __m128d& reductionOut)
    {
        const __m128d e = _mm_add_pd (levelDb, offset);
        const __m128d t = _mm_sub_pd (e, vKneeStart);
        // A kneeDb of 0 can make this infinite or NaN. select drops it when the knee ends
        // coincide, because no level then lies inside the knee.
        const __m128d inKnee = _mm_div_pd (_mm_mul_pd (_mm_mul_pd (vSlope, t), t), vKnee4);
        const __m128d above = _mm_mul_pd (vSlope, _mm_max_pd (zero, _mm_sub_pd (e, vThreshold)));
        const __m128d knee = _mm_and_pd (_mm_cmplt_pd (vKneeStart, e), _mm_cmple_pd (e, vKneeEnd));
        const __m128d x = select (knee, inKnee, above);
        const __m128d q = _mm_xor_pd (x, sign);
        const __m128d w = _mm_sub_pd (vCurveEnd, q);
        const __m128d curve = _mm_add_pd (vCeiling, _mm_mul_pd (_mm_mul_pd (w, w), vCurveScale));
        const __m128d lim = select (_mm_cmpge_pd (q, vCurveEnd), vCeiling, curve);
        const __m128d keep = _mm_or_pd (vOff, _mm_cmple_pd (q, vCurveStart));
        reductionOut = select (keep, x, lim);
        return _mm_movemask_pd (_mm_cmpgt_pd (reductionOut, _mm_add_pd (x, margin)));
    };

    math->levelToDbBlock (f, d, n);

    {
        int j = 0;
        for (; j + 2 <= n; j += 2)
        {
            __m128d g;
            const int engaged = kneeAndLimit (_mm_loadu_pd (d + j), g);
            _mm_storeu_pd (reduction + j, g);
            // Assigned rather than ORed: this begins the chunk's flags, and gainBeforeColour adds
            // those of the floor later.
            limit[j] = (engaged & 1) != 0;
            limit[j + 1] = (engaged & 2) != 0;
        }
        for (; j < n; ++j)
        {
            __m128d g;
            // An odd last sample uses the low lane alone; the upper lane works on 0 and its flag
            // is masked off.
            limit[j] = (kneeAndLimit (_mm_set_sd (d[j]), g) & 1) != 0;
            reduction[j] = _mm_cvtsd_f64 (g);
        }
    }
}

void Compressor::cleanSmoothingRamp (double* h, int n) noexcept
{
    // beginStep's coefficient ramp, one value per sample.
    for (int j = 0; j < n; ++j)
    {
        double v = gainSmoothingTarget;
        // Moves the same members as beginStep does, so a ramp begun in one path can finish in the
        // other.
        if (gainSmoothingRampLeft > 0)
        {
            --gainSmoothingRampLeft;
            if (gainSmoothingRampLeft == 0)
                gainSmoothing = gainSmoothingTarget;
            else
                gainSmoothing += gainSmoothingStep;
            v = gainSmoothing;
        }
        h[j] = v;
    }
}

void Compressor::cleanChunk (const double* mode, const double* level, double* reduction, bool* limit, int n) noexcept
{
    alignas (32) float r[blockChunk], o[blockChunk];
    alignas (32) double s[blockChunk], f[blockChunk];

    // Each stage finishes the chunk before the next one starts. That is possible because no stage
    // of Clean feeds back into an earlier one.
    cleanLevels (level, r, n);
    detectorFollower.processBlock (r, o, n);
    cleanCurve (o, s, f, n);
    for (int k = 0; k < detectorFilter.numSections; ++k)
    {
        // The loop works on a local copy, which has to be written back or the next chunk would
        // continue from an outdated history.
        auto section = detectorFilter.sections[k];
        for (int j = 0; j < n; ++j)
            f[j] = section.processSample (f[j]);
        detectorFilter.sections[k] = section;
    }
    cleanBlend (mode, s, f, n);
    cleanReduction (f, reduction, limit, n);

    // Smoother with the coefficient ramp of beginStep.
    double state = reductionState;
    // One test per chunk is enough: if the ramp ends inside the chunk, the remaining entries of h
    // are simply the target.
    if (gainSmoothingRampLeft > 0)
    {
        alignas (32) double h[blockChunk];
        cleanSmoothingRamp (h, n);
        for (int j = 0; j < n; ++j)
            reduction[j] = state = flush ((1.0 - h[j]) * reduction[j] + h[j] * state);
    }
    else
    {
        const double h = gainSmoothingTarget;
        for (int j = 0; j < n; ++j)
            reduction[j] = state = flush ((1.0 - h) * reduction[j] + h * state);
    }
    reductionState = state;
}

void Compressor::filterAndBlendPair (BiquadFilter::Biquad& left, BiquadFilter::Biquad& right, const double* mode,
                                     const double* sL, const double* sR, double* fL, double* fR, int n) noexcept
{
    // One section per channel in the two lanes, followed at once by the mode blend (the mode is
    // the same for both): processSample's and cleanBlend's operations in their order.
    const auto pair = [] (double l, double r) { return _mm_set_pd (r, l); };
    // Left sits in the low lane and right in the high lane. Coefficients are loaded per channel,
    // so the two filters need not be set alike.
    const __m128d b0 = pair (left.b0, right.b0), b1 = pair (left.b1, right.b1), b2 = pair (left.b2, right.b2);
    const __m128d a1 = pair (left.a1, right.a1), a2 = pair (left.a2, right.a2);
    __m128d x1 = pair (left.x1, right.x1), x2 = pair (left.x2, right.x2);
    __m128d y1 = pair (left.y1, right.y1), y2 = pair (left.y2, right.y2);
    const __m128d lift = _mm_set1_pd (1.2), one = _mm_set1_pd (1.0), tilt = _mm_set1_pd (0.04);
    for (int j = 0; j < n; ++j)
    {
        const __m128d x = _mm_loadh_pd (_mm_load_sd (fL + j), fR + j);
        // Computes b0 x + b1 x1 + b2 x2 - a1 y1 - a2 y2 strictly from left to right; regrouping
        // the terms would change the rounding.
        const __m128d y = _mm_sub_pd (
            _mm_sub_pd (_mm_add_pd (_mm_add_pd (_mm_mul_pd (b0, x), _mm_mul_pd (b1, x1)), _mm_mul_pd (b2, x2)),
                        _mm_mul_pd (a1, y1)),
            _mm_mul_pd (a2, y2));
        // The older values move first; the other way round x1 and y1 would be lost.
        x2 = x1;
        x1 = x;
        y2 = y1;
        y1 = y;

        const __m128d m = _mm_set1_pd (std::clamp (mode[j], 0.0, 1.0));
        const __m128d sp = _mm_loadh_pd (_mm_load_sd (sL + j), sR + j);
        const __m128d b = _mm_mul_pd (_mm_mul_pd (_mm_add_pd (y, _mm_mul_pd (_mm_sub_pd (sp, y), m)), lift),
                                      _mm_sub_pd (one, _mm_mul_pd (tilt, m)));
        _mm_storel_pd (fL + j, b);
        _mm_storeh_pd (fR + j, b);
    }
    const auto unpack = [] (__m128d v, double& l, double& r)
    {
        l = _mm_cvtsd_f64 (v);
        r = _mm_cvtsd_f64 (_mm_unpackhi_pd (v, v));
    };
    // The histories go back into both sections, so a later call for a single channel can carry on
    // from them.
    unpack (x1, left.x1, right.x1);
    unpack (x2, left.x2, right.x2);
    unpack (y1, left.y1, right.y1);
    unpack (y2, left.y2, right.y2);
}

void Compressor::cleanPairChunk (Compressor& left, Compressor& right, const double* mode, const double* levelL,
                                 const double* levelR, double* reductionL, double* reductionR, bool* limitL,
                                 bool* limitR, int n) noexcept
{
    alignas (32) float rL[blockChunk], rR[blockChunk], oL[blockChunk], oR[blockChunk];
    alignas (32) double sL[blockChunk], sR[blockChunk], fL[blockChunk], fR[blockChunk];

    left.cleanLevels (levelL, rL, n);
    right.cleanLevels (levelR, rR, n);
    SmoothDecoupledEnvelopeFollower::processPairBlock (left.detectorFollower, right.detectorFollower, rL, rR, oL, oR,
                                                       n);
    left.cleanCurve (oL, sL, fL, n);
    right.cleanCurve (oR, sR, fR, n);
    // A single section lets filter and blend share one loop. With more sections the whole cascade
    // has to finish before the blend.
    if (left.detectorFilter.numSections == 1)
        filterAndBlendPair (left.detectorFilter.sections[0], right.detectorFilter.sections[0], mode, sL, sR, fL, fR, n);
    else
    {
        BiquadFilter::processStereoBlock (left.detectorFilter, right.detectorFilter, fL, fR, n);
        cleanBlend (mode, sL, fL, n);
        cleanBlend (mode, sR, fR, n);
    }
    left.cleanReduction (fL, reductionL, limitL, n);
    right.cleanReduction (fR, reductionR, limitR, n);

    // Both smoothers in the two lanes (left low), each lane with its own coefficient sequence.
    const __m128d one = _mm_set1_pd (1.0), magnitude = _mm_castsi128_pd (_mm_set1_epi64x (0x7fffffffffffffff));
    const __m128d tiny = _mm_set1_pd (flushLimit);
    __m128d state = _mm_set_pd (right.reductionState, left.reductionState);
    const auto step = [&] (int j, __m128d h)
    {
        const __m128d x = _mm_loadh_pd (_mm_load_sd (reductionL + j), reductionR + j);
        const __m128d y = _mm_add_pd (_mm_mul_pd (_mm_sub_pd (one, h), x), _mm_mul_pd (h, state));
        // Vector form of flush: lanes up to the limit are cleared, while a NaN fails the
        // comparison and stays.
        state = _mm_andnot_pd (_mm_cmple_pd (_mm_and_pd (y, magnitude), tiny), y);
        _mm_storel_pd (reductionL + j, state);
        _mm_storeh_pd (reductionR + j, state);
    };
    // If only one channel is ramping, the other one's sequence is just its constant target, so one
    // loop still gives each lane its own coefficient.
    if (left.gainSmoothingRampLeft > 0 || right.gainSmoothingRampLeft > 0)
    {
        alignas (32) double hL[blockChunk], hR[blockChunk];
        left.cleanSmoothingRamp (hL, n);
        right.cleanSmoothingRamp (hR, n);
        for (int j = 0; j < n; ++j)
            step (j, _mm_loadh_pd (_mm_load_sd (hL + j), hR + j));
    }
    else
    {
        const __m128d h = _mm_set_pd (right.gainSmoothingTarget, left.gainSmoothingTarget);
        for (int j = 0; j < n; ++j)
            step (j, h);
    }
    left.reductionState = _mm_cvtsd_f64 (state);
    right.reductionState = _mm_cvtsd_f64 (_mm_unpackhi_pd (state, state));
}

template <int S>
void Compressor::processPairBlock (Compressor& left, Compressor& right, const double* audioL, const double* audioR,
                                   const double* signalL, const double* signalR, const double* mode,
                                   const double* levelL, const double* levelR, double* outL, double* outR,
                                   int n) noexcept
{
    static_assert (S >= -1 && S <= 4, "style code out of range");
    if constexpr (S >= 1)
    {
        // One object passed as both channels must not take the paired form: both lanes would start
        // from the same state instead of the second run following the first.
        if (&left != &right)
        {
            stylePairBlock<S> (left, right, audioL, audioR, signalL, signalR, mode, levelL, levelR, outL, outR, n);
            return;
        }
    }
    bool lockstep = S == 0 && &left != &right;
    if constexpr (S == 0)
        lockstep = lockstep && left.detectorFilter.numSections == right.detectorFilter.numSections;
    // Style changes, an instance paired with itself and filters with different section counts run
    // one channel after the other.
    if (! lockstep)
    {
        left.processBlock<S> (audioL, signalL, mode, levelL, outL, n);
        right.processBlock<S> (audioR, signalR, mode, levelR, outR, n);
        return;
    }

    // The compressors share no state, so running both chunk by chunk equals running one after the other.
    alignas (32) double redL[blockChunk], redR[blockChunk];
    bool limL[blockChunk], limR[blockChunk];
    for (int done = 0; done < n;)
    {
        // The local buffers hold blockChunk samples, so longer blocks are cut up, and the members
        // carry the state from one chunk to the next.
        const int c = std::min (n - done, blockChunk);
        cleanPairChunk (left, right, mode + done, levelL + done, levelR + done, redL, redR, limL, limR, c);
        alignas (32) double gL[blockChunk], gR[blockChunk], yL[blockChunk], yR[blockChunk];
        left.gainBeforeColour (redL, limL, audioL + done, gL, yL, c);
        right.gainBeforeColour (redR, limR, audioR + done, gR, yR, c);
        // Both channels' gains are complete at this point, so the colour stage can take the two
        // together as well.
        GraveloxCompressorHarmonics::processPairBlock (left.harmonics, right.harmonics, audioL + done, gL, yL,
                                                       outL + done, audioR + done, gR, yR, outR + done, c);
        done += c;
    }
}

template <int S>
void Compressor::stylePairBlock (Compressor& left, Compressor& right, const double* audioL, const double* audioR,
                                 const double* signalL, const double* signalR, const double* mode, const double* levelL,
                                 const double* levelR, double* outL, double* outR, int n) noexcept
{
    static_assert (S >= 1 && S <= 4, "the colour styles only");
    // The compressors share no state, so running both chunk by chunk equals running one after the other.
    alignas (32) double redL[blockChunk], redR[blockChunk];
    bool limL[blockChunk], limR[blockChunk];
    for (int done = 0; done < n;)
    {
        const int c = std::min (n - done, blockChunk);
        // An offset is added only to a real pointer; a null signal is passed on as null.
        const double* sL = signalL != nullptr ? signalL + done : nullptr;
        const double* sR = signalR != nullptr ? signalR + done : nullptr;
        if constexpr (S == 1)
            warmChunkPair (left, right, sL, sR, mode + done, levelL + done, levelR + done, redL, redR, limL, limR, c);
        else if constexpr (S == 4)
            fatChunkPair (left, right, mode + done, levelL + done, levelR + done, redL, redR, limL, limR, c);
        else
            curvedChunkPair<S> (left, right, sL, sR, mode + done, levelL + done, levelR + done, redL, redR, limL, limR,
                                c);
        alignas (32) double gL[blockChunk], gR[blockChunk], yL[blockChunk], yR[blockChunk];
        left.gainBeforeColour (redL, limL, audioL + done, gL, yL, c);
        right.gainBeforeColour (redR, limR, audioR + done, gR, yR, c);
        GraveloxCompressorHarmonics::processPairBlock (left.harmonics, right.harmonics, audioL + done, gL, yL,
                                                       outL + done, audioR + done, gR, yR, outR + done, c);
        done += c;
    }
}

#define GRAVELOX_PAIR_BLOCK(S)                                                                                         \
    template void Compressor::processPairBlock<S> (Compressor&, Compressor&, const double*, const double*,             \
                                                   const double*, const double*, const double*, const double*,         \
                                                   const double*, double*, double*, int) noexcept;
GRAVELOX_PAIR_BLOCK (-1)
GRAVELOX_PAIR_BLOCK (0)
GRAVELOX_PAIR_BLOCK (1)
GRAVELOX_PAIR_BLOCK (2)
GRAVELOX_PAIR_BLOCK (3)
GRAVELOX_PAIR_BLOCK (4)
#undef GRAVELOX_PAIR_BLOCK

template <int S>
void Compressor::processBlock (const double* audio, const double* signal, const double* mode, const double* level,
                               double* out, int n, double* reduction, bool* limit) noexcept
{
    static_assert (S >= -1 && S <= 4, "style code out of range");
    if constexpr (S == -1)
    {
        // A hand-over changes the colour's mode between two samples: no staging.
        for (int j = 0; j < n; ++j)
        {
            // signal is read without a null test in this branch, so a style change needs a real
            // array.
            styleStep<-1> (signal[j], mode[j], level[j]);
            // Taken before the gain stage overwrites smoothedReductionDb, so the caller gets the
            // reduction without lookahead and floor. limit is read afterwards and includes the
            // floor.
            if (reduction != nullptr)
                reduction[j] = smoothedReductionDb;
            out[j] = applyGainToAudio (audio[j]);
            if (limit != nullptr)
                limit[j] = limitEngaged;
        }
    }
    else
    {
        alignas (32) double red[blockChunk];
        bool lim[blockChunk];
        for (int done = 0; done < n;)
        {
            const int c = std::min (n - done, blockChunk);
            if constexpr (S == 0)
            {
                cleanChunk (mode + done, level + done, red, lim, c);
            }
            else if constexpr (S == 1)
                warmChunk (signal != nullptr ? signal + done : nullptr, mode + done, level + done, red, lim, c);
            else if constexpr (S == 2 || S == 3)
                curvedChunk<S> (signal != nullptr ? signal + done : nullptr, mode + done, level + done, red, lim, c);
            else
                fatChunk (mode + done, level + done, red, lim, c);
            if (reduction != nullptr)
                std::copy (red, red + c, reduction + done);
            gainChunk (red, lim, audio + done, out + done, c);
            // Copied after the gain stage for the same reason as in the per-sample branch: only
            // then does lim include the floor.
            if (limit != nullptr)
                std::copy (lim, lim + c, limit + done);
            done += c;
        }
    }
}

template void Compressor::processBlock<-1> (const double*, const double*, const double*, const double*, double*, int,
                                            double*, bool*) noexcept;
template void Compressor::processBlock<0> (const double*, const double*, const double*, const double*, double*, int,
                                           double*, bool*) noexcept;
template void Compressor::processBlock<1> (const double*, const double*, const double*, const double*, double*, int,
                                           double*, bool*) noexcept;
template void Compressor::processBlock<2> (const double*, const double*, const double*, const double*, double*, int,
                                           double*, bool*) noexcept;
template void Compressor::processBlock<3> (const double*, const double*, const double*, const double*, double*, int,
                                           double*, bool*) noexcept;
template void Compressor::processBlock<4> (const double*, const double*, const double*, const double*, double*, int,
                                           double*, bool*) noexcept;

// Runs only the gain half, on reductions worked out beforehand such as those processBlock reports,
// so this instance's envelopes, detector filters and reductionState do not move. The flags are
// copied first because gainChunk writes to its limit array and the caller's is const.
void Compressor::applyGainBlock (const double* reduction, const bool* limit, const double* audio, double* out,
                                 int n) noexcept
{
    bool lim[blockChunk];
    for (int done = 0; done < n;)
    {
        const int c = std::min (n - done, blockChunk);
        std::copy (limit + done, limit + done + c, lim);
        gainChunk (reduction + done, lim, audio + done, out + done, c);
        done += c;
    }
}
