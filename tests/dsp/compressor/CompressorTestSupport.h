/*
 * Drives a Compressor from tests the way its owner does, by writing straight into its fields.
 * makeCompressor builds and prepares an instance and ends with writeSettings; tests can then call
 * manageStyle, writeSettings and setWindows between blocks and runStyle for each sample. Style
 * changes read the sample rate and detector times that writeSettings leaves in the compressor, so
 * settings must have been written first. Two level functions, inverses of each other up to a
 * constant scale, give expected values for steady signals.
 */
#pragma once

// What the channel strip does around a Compressor, written out for the tests: the per-block
// settings writes (without analog drift), the lookahead window set-up and the style management.

#include "dsp/compressor/Compressor.h"

#include <algorithm>
#include <cmath>
#include <memory>

namespace CompressorTestSupport
{
constexpr double fs = 48000.0;

struct Settings
{
    // The default slope of 0.75 stands for a ratio of 4.
    double thresholdDb = -20.0;
    double slope = 0.75; ///< 1 - 1 / ratio
    double attackMs = 10.0, releaseMs = 100.0;
    // Half the knee's width: with the threshold at -20 and 6 here, the knee runs from -26 to -14
    // dB.
    double kneeDb = 0.0;
    // Zero counts as a limit and allows no reduction; only negative values switch the limit off.
    double limitDb = -1.0; ///< below 0: unlimited
    double detectorMode = 0.0;
    double colourAmount = 0.0; ///< shaped saturation amount; 0 parks the colour
};

// Codes outside 0 to 4, such as the -1 that selects the style-change instance in runStyle, share
// one name.
inline const char* styleName (int style)
{
    static const char* names[] = { "Clean", "Warm", "Punch", "Vintage", "Fat" };
    return style >= 0 && style <= 4 ? names[style] : "StyleChange";
}

/** dB offset each style adds to its level in dB. */
inline double styleOffsetDb (int style)
{
    switch (style)
    {
        case 0:
            return 0.15;
        case 2:
            return 0.45;
        case 4:
            return -0.7;
        default:
            return 0.0;
    }
}

/** Level in dB (no style offset) that a steady scaled level x gives after the soft curve and the
    mode blend (the 50 Hz filter passes a steady value unchanged). */
inline double dbOfScaledLevel (double x, double mode)
{
    // At x = 0 the arctangent is 0, so the result is minus infinity.
    const double s = 0.9345 * 1.6 * std::atan (x + x * x);
    return 20.0 * std::log10 (1.2 * (1.0 - 0.04 * mode) * s);
}

/** Detector magnitude whose steady level in dB (before the style offset) is d. */
inline double levelForDb (double d, double mode)
{
    const double l = std::pow (10.0, d / 20.0);
    // Undoes the arctangent of dbOfScaledLevel. The tangent's argument must stay below pi/2, which
    // at mode 0 puts d below about 9 dB.
    const double t = std::tan (l / (1.2 * (1.0 - 0.04 * mode)) / (0.9345 * 1.6));
    // Positive root of u + u * u = t; t = 2 gives u = 1. The division below then turns the scaled
    // level back into a detector magnitude.
    const double u = 0.5 * (std::sqrt (1.0 + 4.0 * t) - 1.0);
    return u / 0.6366197723675814;
}

// Tells whether a style model needs its times kept current: the active style does, and during a
// change so do the target and whichever model still has activity.
inline bool inUse (const Compressor& c, int style, double activity)
{
    return style == c.activeStyle || (c.styleFading && (style == c.targetStyle || activity > 0.0));
}

/** The block set-up's writes for one compressor. */
inline void writeSettings (Compressor& c, const Settings& s)
{
    c.thresholdDb = s.thresholdDb;
    c.attackMs = s.attackMs;
    c.releaseMs = s.releaseMs;
    c.sampleRate = fs;
    c.ratioSlope = s.slope;
    // The detector's attack is the square of the set time, so 10 ms becomes 100 ms.
    c.detectorAttackMs = c.attackMs * c.attackMs;

    if (inUse (c, 4, c.fatDynamics.activity))
        c.fatDynamics.setTimes (c.attackMs, c.releaseMs);
    if (inUse (c, 1, c.warmDynamics.activity))
        c.warmDynamics.setTimes (c.attackMs, c.releaseMs);
    if (inUse (c, 2, c.punchDynamics.activity))
        c.punchDynamics.setTimes (c.attackMs, c.releaseMs);
    if (inUse (c, 3, c.vintageDynamics.activity))
        c.vintageDynamics.setTimes (c.attackMs, c.releaseMs);

    // With a release of 100 ms and mode 0 this gives 32.77 ms; mode 1 adds half a millisecond.
    c.detectorReleaseMs = 0.33 * c.releaseMs - 0.23 + 0.5 * std::clamp (s.detectorMode, 0.0, 1.0);
    if (c.detectorAttackMs != c.appliedDetectorAttackMs || c.detectorReleaseMs != c.appliedDetectorReleaseMs)
    {
        if (c.cleanPathActive)
            c.detectorFollower.setParams (static_cast<float> (c.detectorAttackMs),
                                          static_cast<float> (c.detectorReleaseMs));
        if (c.detectorReleaseMs != c.appliedDetectorReleaseMs)
            c.applySmoothingCoefficient (std::max (fs, 1.0));
        // Recorded even when the clean path is off and the follower was left alone;
        // startStyleChange prepares the follower with the current times when it switches that path
        // on.
        c.appliedDetectorAttackMs = c.detectorAttackMs;
        c.appliedDetectorReleaseMs = c.detectorReleaseMs;
    }

    const bool limited = s.limitDb >= 0.0;
    const double l = limited ? s.limitDb : -c.unlimitedReductionDb;
    c.reductionFloorDb = c.limitCeilingDb = -l;
    // Half-width of the rounded corner around the limit, growing with both knee and limit. A knee
    // of 18 and a limit of 12 give w = 2, so the curve runs from 10 to 14 with a scale of 0.125. A
    // zero limit gives no corner, which also avoids dividing by zero below.
    const double w = l > 0.0 ? std::min (std::max (s.kneeDb, 0.0), 36.0) / 18.0 * (l / 6.0) : 0.0;
    c.limitCurveStartDb = l - w;
    c.limitCurveEndDb = l + w;
    c.limitCurveScale = w > 0.0 ? 0.25 / w : 0.0;
    c.reductionLimitOff = ! limited;

    c.kneeDb = s.kneeDb;
    c.kneeStartDb = c.thresholdDb - s.kneeDb;
    c.kneeEndDb = c.thresholdDb + s.kneeDb;
    if (c.detectorGainDb != 1.25)
    {
        c.detectorGainDb = 1.25;
        c.detectorInputGain = 1.1547819846894583;
    }

    auto& h = c.harmonics;
    h.requestedPosition = 1;
    const double u = std::clamp (s.colourAmount, 0.0, 1.0);
    const double a = std::max (0.0, 1.0 - 2.0 * u), b = std::max (0.0, 2.0 * u - 1.0);
    // The a and b terms bend the curve below and above u = 0.5. It starts from 0 without a jump,
    // passes 0.9145 at 0.5 and reaches 1.2 at 1.
    h.colourLevelTarget = u == 0.0 ? 0.0 : 0.449 + 0.751 * u - 0.449 * a * a + 0.36 * u * u - 0.36 * b * b;
    // The level takes its target at once only while mode 0 is silent; otherwise just the target
    // changes here.
    if (h.mode == 0 && h.isSilent())
        h.colourLevel = h.colourLevelTarget;
}

/** Lookahead windows as the block set-up writes them (rebuilding the tree when they open). */
inline void setWindows (Compressor& c, int window, int previous)
{
    c.lookaheadActive = window > 0 || previous > 0;
    const int top = std::max (0, c.lookaheadSize - 2);
    window = std::clamp (window, 0, top);
    previous = std::clamp (previous, 0, top);
    // Tests the windows still stored in the compressor, so it must come before they are
    // overwritten. The tree is rebuilt only when both were closed and at least one now opens.
    if ((window != 0 || previous != 0) && c.lookaheadWindow == 0 && c.lookaheadPrevWindow == 0)
        c.rebuildLookaheadTree();
    c.lookaheadWindow = window;
    c.lookaheadPrevWindow = previous;
    c.lookaheadBlend = 1.0f;
}

// Returns a reference so callers can reset the value in place. Style 3 keeps its value inside its
// model, and style 0 uses the clean path's reductionState.
inline double& smoothedOf (Compressor& c, int style)
{
    switch (style)
    {
        case 1:
            return c.warmSmoothedReductionDb;
        case 2:
            return c.punchSmoothedReductionDb;
        case 3:
            return c.vintageDynamics.smoothedReduction;
        case 4:
            return c.fatSmoothedReductionDb;
        default:
            return c.reductionState;
    }
}

inline double activityOf (const Compressor& c, int style)
{
    return c.styleActivity (style);
}

/** Clears a style model's state, activity and active flag; coefficients stay as set. */
template <typename Model> void clearModel (Model& m)
{
    // Read before prepare and handed back afterwards, so the model keeps its times through the
    // reset.
    const double a = m.lastAttackMs, r = m.lastReleaseMs;
    m.prepare (m.sampleRate);
    m.setTimes (a, r);
}

inline void clearStyleModel (Compressor& c, int style)
{
    switch (style)
    {
        case 1:
            clearModel (c.warmDynamics);
            break;
        case 2:
            clearModel (c.punchDynamics);
            break;
        case 3:
            clearModel (c.vintageDynamics);
            break;
        case 4:
            clearModel (c.fatDynamics);
            break;
        default:
            break;
    }
}

inline void setActiveFlags (Compressor& c, int style)
{
    c.setActiveFlags (style);
}

inline bool settled (const Compressor& c)
{
    return c.isStyleSettled();
}

/** Starts a change to style target on a settled compressor, as the block set-up does. */
inline void startStyleChange (Compressor& c, const Settings& s, int target)
{
    c.targetStyle = target;
    c.styleFading = true;
    if (target == 0)
    {
        c.detectorFollower.prepare (std::max (c.sampleRate, 1.0), static_cast<float> (c.detectorAttackMs),
                                    static_cast<float> (c.detectorReleaseMs));
        c.detectorFilter.reset();
        c.cleanPathActive = true;
        // The clean path takes over from the present reduction instead of starting at zero.
        c.reductionState = c.smoothedReductionDb;
    }
    else if (c.activeStyle != target && activityOf (c, target) <= 0.0)
    {
        // Clearing restores the model's last times, which may be old because writeSettings skips
        // models not in use; the switch below therefore sets the current ones.
        clearStyleModel (c, target);
        switch (target)
        {
            case 1:
                c.warmDynamics.setTimes (s.attackMs, s.releaseMs);
                break;
            case 2:
                c.punchDynamics.setTimes (s.attackMs, s.releaseMs);
                break;
            case 3:
                c.vintageDynamics.setTimes (s.attackMs, s.releaseMs);
                break;
            default:
                c.fatDynamics.setTimes (s.attackMs, s.releaseMs);
                break;
        }
        smoothedOf (c, target) = 0.0;
        if (target == 1)
            c.warmFilter.reset();
        else if (target == 4)
            c.fatFilter.reset();
        else if (c.activeStyle != 2 && c.activeStyle != 3 && activityOf (c, 5 - target) == 0.0)
            c.punchVintageFilter.reset();
    }
    else
    {
        // The target is already active or its model still has activity, so the switch is
        // immediate, with no fade. styleFading stays true, which leaves the clean-up to the next
        // settled manageStyle call.
        c.activeStyle = target;
        c.styleFadeRemaining = 0;
        setActiveFlags (c, target);
        c.harmonics.setMode (target);
        return;
    }
    // The fade lasts 40 ms, 1920 samples at 48 kHz, and at least one sample.
    c.styleFadeRemaining = std::max (1, static_cast<int> (std::nearbyint (0.04 * c.sampleRate)));
}

/** The block set-up's style management: completion of a finished change, then a new start. */
inline void manageStyle (Compressor& c, const Settings& s, int requested)
{
    // A request made during a change is dropped, not stored, so the caller must pass it again in a
    // later block.
    if (! settled (c))
        return;
    if (c.styleFading)
    {
        if (c.activeStyle != 0)
        {
            c.cleanPathActive = false;
            c.detectorFollower.reset();
            c.detectorFilter.reset();
            c.reductionState = 0.0;
        }
        // Clearing the idle models removes their activity, so a later change to one of them starts
        // with a fade rather than the immediate switch.
        for (int st = 1; st <= 4; ++st)
            if (st != c.activeStyle)
            {
                clearStyleModel (c, st);
                smoothedOf (c, st) = 0.0;
            }
        if (c.activeStyle != 1)
            c.warmFilter.reset();
        if (c.activeStyle != 4)
            c.fatFilter.reset();
        if (c.activeStyle != 2 && c.activeStyle != 3)
            c.punchVintageFilter.reset();
        c.styleFading = false;
    }
    if (requested != c.targetStyle)
        startStyleChange (c, s, requested);
}

/** A prepared compressor with the owner's first block written; style > 0 starts settled in it. */
inline std::unique_ptr<Compressor> makeCompressor (const Settings& s, int style)
{
    auto c = std::make_unique<Compressor>();
    c->allocateLookahead (fs);
    for (auto& d : c->detector.designs)
        d = GraveloxAllpassHilbertDetector::makeDesign (12, fs);
    c->prepare (fs);
    if (style > 0)
    {
        // Set before writeSettings runs, because inUse looks at activeStyle to decide which model
        // receives the attack and release times.
        c->activeStyle = c->targetStyle = style;
        c->cleanPathActive = false;
        setActiveFlags (*c, style);
        switch (style)
        {
            case 1:
                c->warmDynamics.activity = 1.0;
                break;
            case 2:
                c->punchDynamics.activity = 1.0;
                break;
            case 3:
                c->vintageDynamics.activity = 1.0;
                break;
            default:
                c->fatDynamics.activity = 1.0;
                break;
        }
        c->harmonics.setMode (style);
    }
    writeSettings (*c, s);
    return c;
}

/** One sample of the instance for a style code (the loop's compile-time choice, at run time). */
inline double runStyle (Compressor& c, int style, double audio, double signal, double mode, double level)
{
    switch (style)
    {
        case 0:
            return c.processWithEnvelope<0> (audio, mode, level);
        case 1:
            return c.processWithEnvelope<1> (audio, signal, mode, level);
        case 2:
            return c.processWithEnvelope<2> (audio, signal, mode, level);
        case 3:
            return c.processWithEnvelope<3> (audio, mode, level);
        case 4:
            return c.processWithEnvelope<4> (audio, mode, level);
        default:
            return c.processWithEnvelope<-1> (audio, signal, mode, level);
    }
}
} // namespace CompressorTestSupport
