/*
 * Saturates one channel in place, sample by sample: the clean input is delayed, control values are
 * updated, the driven signal passes a polynomial or Fat front and then a tanh stage, and the
 * result is mixed with a linear part and the delayed dry signal. The setters only store gains,
 * levels and ramp targets; processBlockOrder picks a sample path once per block from settledStyle
 * and the Dynamic ramp. The specialised paths and the cross-fading one share input history,
 * detector, stage histories and output register, so a block can switch between them. Call prepare
 * before processing, and setSaturationAmount after setStyle, because it looks up levels for the
 * selected style.
 */
#include "dsp/saturation/Saturator.h"

#include "dsp/CpuFeatures.h"
#include "dsp/saturation/QuinticVectorCandidate.h"
#include "dsp/saturation/SaturatorDelayAlignment.h"
#include "dsp/saturation/SaturatorInternals.h"
#include "dsp/saturation/SaturatorLevel.h"

#include <algorithm>
#include <cmath>
#include <type_traits>

static_assert (std::is_trivially_copyable_v<Saturator>, "the owner copies saturators bytewise");

namespace
{
using namespace GraveloxSaturatorDetail;

// Marks whose calibrated levels are current in levelCacheStyles. Bit k belongs to calibration
// table row k, so the order is Classic, Vintage, Punch, Fat, Warm and differs from the codes given
// to setStyle.
enum StyleBit : int32_t
{
    classicBit = 1,
    vintageBit = 2,
    punchBit = 4,
    fatBit = 8,
    warmBit = 16
};

// Only 15 percent of the decibel value acts, on top of a fixed factor of 1.12. For 0 dB the gain
// is 1.12; for 20 dB, t is 3 dB and the gain about 1.58. Once t reaches -100 dB or less, the gain
// is exactly 0.
inline float levelGainOf (float db) noexcept
{
    const double t = 0.15 * (double)db;
    return t > -100.0 ? (float)((double)1.12f * std::pow (10.0, t / 20.0)) : 0.0f;
}

} // namespace

Saturator::Saturator() noexcept
{
    // The shared log-cosh table must exist before any table tanh stage runs.
    ADAA::sharedTanhTable();
    // setSaturationAmount recomputes these constants only when the drive changes, so the default
    // drive needs its own set here.
    updateStyleDriveConstants();
    warmFrontWidth = GraveloxDSP::cpuFeatures()->avx2 ? 8 : 4;
}

//==============================================================================
void Saturator::prepare (float rate) noexcept
{
    sampleRate = rate;
    GraveloxSaturatorLevel::sharedCalibrationLUT();
    warmFrontWidth = GraveloxDSP::cpuFeatures()->avx2 ? 8 : 4;

    vintageMagnetics.prepare (rate);
    vintageMagneticsActive = false;
    // The zeros count as real history here, unlike the valid = false written whenever the Fat
    // front is skipped.
    fatState = { 0.0f, 0.0f, true };

    // At 96 kHz a style cross-fade takes 2400 samples.
    const int styleSteps = (int)std::floor (0.025 * (double)rate);
    for (auto* w : { &warmWeight, &fatWeight, &punchWeight, &vintageWeight })
        w->reset (styleSteps);

    dynamic.reset ((int)std::floor (0.035 * std::max ((double)rate, 8000.0)));
    // reset() snaps the style weights but leaves the Dynamic ramp alone, so it is put on its
    // target here, including a target set before prepare.
    dynamic.setCurrentAndTargetValue (dynamicTarget);

    auto& cs = controlState;
    const float r = std::max (rate, 8000.0f);
    // The window is a whole number of samples, at least one. 96 kHz gives 8 samples and a 12 kHz
    // control rate; 44.1 kHz gives 3.675, rounded to 4, and a control rate of 11025 Hz. The
    // coefficients below use this actual rate, so their time constants hold despite the rounding.
    cs.controlDecimation = std::max (1, (int)std::nearbyint (r / 12000.0f));
    cs.controlDecimationInverse = 1.0f / (float)cs.controlDecimation;
    const float controlRate = cs.controlDecimationInverse * r;
    // One-pole smoothing step per control window for a time constant in seconds. At 12 kHz, 6 ms
    // spans 72 windows and the coefficient is about 0.0138.
    const auto coefficient = [controlRate] (float tau) { return 1.0f - std::exp (-1.0f / (controlRate * tau)); };
    cs.fastCoeff = coefficient (0.006f);
    cs.fastSmoothCoeff = coefficient (0.012f);
    cs.slowCoeff = coefficient (0.14f);
    cs.gainCoeff = coefficient (0.022f);

    reset();
}

// Detector gains and the Punch envelope return to 1, their neutral value, while powers and
// histories go to 0. Window length, coefficients, levels and the Dynamic ramp survive, so this can
// run between blocks without another prepare.
void Saturator::reset() noexcept
{
    vintageMagnetics.clear();
    vintageMagneticsActive = false;
    fatState = { 0.0f, 0.0f, true };

    auto& cs = controlState;
    cs.fastPower = cs.fastPowerSmoothed = cs.slowPower = 0.0f;
    cs.dynamicGain = 1.0f;
    cs.dynamicGainStep = cs.punchStep = 0.0f;
    cs.controlCount = 0;
    cs.powerSum = 0.0;
    cs.transient = 0.0f;
    punchEnvelope = 1.0f;

    ecoOutputDelay = 0.0f;
    lastOutput = 0.0f;
    std::fill (std::begin (inputHistory), std::end (inputHistory), 0.0f);
    polynomialStage.clear();
    tableTanhStage.clear();
    mainTanhH2.reset();
    mainTanhI.reset();

    for (auto* w : { &warmWeight, &fatWeight, &punchWeight, &vintageWeight })
        w->setCurrentAndTargetValue (w->target);
}

//==============================================================================
void Saturator::setStyle (int style) noexcept
{
    // Classic has no flag or weight of its own: it is what remains when all four are off, and so
    // also the result of an unknown code.
    const bool v = style == 3, p = style == 2, f = style == 4, w = style == 1;
    // Repeating the current style must not restart a ramp that is still running.
    if (v == isVintage && p == isPunch && f == isFat && w == isWarm)
        return;
    isVintage = v, isPunch = p, isFat = f, isWarm = w;
    warmWeight.setTargetValue (w ? 1.0f : 0.0f);
    fatWeight.setTargetValue (f ? 1.0f : 0.0f);
    vintageWeight.setTargetValue (v ? 1.0f : 0.0f);
    punchWeight.setTargetValue (p ? 1.0f : 0.0f);
}

void Saturator::setCharacter (int, float dynamicPercent, float) noexcept
{
    dynamicTarget = clampf (0.01f * dynamicPercent, 0.0f, 1.0f);
    dynamic.setTargetValue (dynamicTarget);
}

void Saturator::setSaturationAmount (float amount, float thresholdDb, float mixAmount, float levelDb) noexcept
{
    // The calibration pair affects only outputGain and the level lookups. Drive and pre-gain below
    // keep following amount and thresholdDb.
    const float calibrationAmount = mixAmount >= 0.0f ? std::min (mixAmount, 1.0f) : clampf (amount, 0.0f, 1.0f);
    const float calibrationDb = levelDb >= 0.0f ? levelDb : thresholdDb;

    const float newDrive = (float)GraveloxSaturatorLevel::wetMixFromKnob (clampf (amount, 0.0f, 1.0f));
    if (newDrive != drive)
    {
        drive = newDrive;
        updateStyleDriveConstants();
    }
    drivePreGainFactor = 1.0f + 2.0125f * drive;
    driveSecondFactor = 1.0f + 0.6f * drive;

    if (thresholdDb != lastThresholdDb)
    {
        lastThresholdDb = thresholdDb;
        thresholdGain = levelGainOf (thresholdDb);
    }
    preGain = thresholdGain * drivePreGainFactor;
    // Gain of the linear part that is added beside the tanh output; 0 removes that part from the
    // mix.
    secondPreGain = secondPreGainEnabled ? preGain * 0.93122494f * driveSecondFactor : 0.0f;

    // With no drive the sample functions return their input, so no level is needed. The cache keys
    // stay untouched, and the next call with drive above 0 still finds what has to be refreshed.
    if (drive <= 0.0f)
        return;

    const int32_t selected =
        isWarm ? warmBit : (isVintage ? vintageBit : (isPunch ? punchBit : (isFat ? fatBit : classicBit)));
    int32_t needed = selected;
    // levelBlend expresses each style as an offset from Classic, so a running fade needs the
    // Classic level and that of every style still weighted. Halfway from Vintage to Fat, needed is
    // 8 | 1 | 2 = 11.
    if (warmWeight.isSmoothing() || vintageWeight.isSmoothing() || punchWeight.isSmoothing() || fatWeight.isSmoothing())
    {
        needed |= classicBit;
        needed |= warmWeight.currentValue > 0.0f ? warmBit : 0;
        needed |= vintageWeight.currentValue > 0.0f ? vintageBit : 0;
        needed |= punchWeight.currentValue > 0.0f ? punchBit : 0;
        needed |= fatWeight.currentValue > 0.0f ? fatBit : 0;
    }

    int32_t refresh = needed;
    // A new amount or level makes all five cached levels stale, so the mask is emptied and
    // everything needed is looked up. calibrationAmount is not negative, so the initial key of -1
    // forces the first lookup.
    if (calibrationAmount != levelCacheAmount || calibrationDb != levelCacheDb)
    {
        levelCacheAmount = calibrationAmount;
        levelCacheDb = calibrationDb;
        levelCacheStyles = 0;
    }
    else
    {
        // With an unchanged pair only missing styles are fetched: needed 11 with Classic (1)
        // cached leaves 10, Vintage and Fat.
        refresh = needed & ~levelCacheStyles;
        if (refresh == 0)
            return;
    }

    const float mixDrive = (float)GraveloxSaturatorLevel::wetMixFromKnob (calibrationAmount);
    // Depends only on the two cache keys, which is why the early return above can keep the old
    // value. With mixDrive 0 and 0 dB it is 2 / 2.12, about 0.94; more drive or level lowers it.
    outputGain = 2.0f / (1.0f + 0.5f * mixDrive + levelGainOf (calibrationDb));
    const auto& table = GraveloxSaturatorLevel::sharedCalibrationLUT();
    if (refresh & classicBit)
        classicLevel = table.lookup (calibrationAmount, calibrationDb, 0);
    if (refresh & vintageBit)
        vintageLevel = table.lookup (calibrationAmount, calibrationDb, 1);
    if (refresh & punchBit)
        punchLevel = table.lookup (calibrationAmount, calibrationDb, 2);
    if (refresh & fatBit)
        fatLevel = table.lookup (calibrationAmount, calibrationDb, 3);
    if (refresh & warmBit)
        warmLevel = table.lookup (calibrationAmount, calibrationDb, 4);
    levelCacheStyles |= needed;
}

void Saturator::updateStyleDriveConstants() noexcept
{
    const double b = std::clamp ((double)drive, 0.0, 1.0);
    const double shaped = std::pow (b, 0.85);
    // Forming 1 + boost in float before subtracting 1 keeps the boost on the float grid of that
    // sum, so the later 1.0f + fatBoostA recovers the same rounded factor exactly.
    fatBoostA = (float)(1.0 + 2.4 * shaped) - 1.0f;
    const float c = (float)(1.0 + 0.75 * shaped) - 1.0f;
    fatBoostB = c;
    const float q = 0.6f * drive;
    const double g = (1.0 + (double)q) * (1.0 + (double)c);
    // Ceiling of the Fat tanh stage, taken from the combined gain g in front of it. At drive 0, g
    // is 1 and the value about 0.747, so the inverse below does not divide by zero.
    fatNormaliser = (float)std::tanh (0.965 * g);
    fatNormaliserInverse = 1.0f / fatNormaliser;
    // Wet share for every style but Fat. The reduction grows to its full 28 percent at b of about
    // 0.61 and stays there: b = 1 gives 0.72 * 1.104, about 0.795.
    wetMixBase = (float)((1.0 - 0.28 * std::clamp (b / 0.6093364146187864, 0.0, 1.0)) * 1.104 * b);
    vintageDriveScale = 1.0 + 0.35 * b;
    // Stored as a difference so that a Fat weight can scale it. At drive 1 the Fat share is capped
    // at 0.995, making the delta about 0.2.
    fatWetMixDelta = (float)std::min (0.995, 1.104 * std::clamp (1.45 * (double)drive, 0.0, 1.0)) - wetMixBase;
}

// The result uses the numbering of the processSampleImpl template argument, not that of setStyle:
// code 3 (Vintage) becomes 1 and code 4 (Fat) becomes 3. Warm has no number here, so it gives -1
// even at rest and warmSettled must tell the two cases apart.
int Saturator::settledStyle() const noexcept
{
    if (isWarm || warmWeight.countdown > 0 || warmWeight.currentValue > 0.0f || vintageWeight.countdown > 0 ||
        punchWeight.countdown > 0 || fatWeight.countdown > 0)
        return -1;
    return isVintage ? 1 : (isPunch ? 2 : (isFat ? 3 : 0));
}

//==============================================================================
template <bool Eco, bool Release, bool Direct> void Saturator::processBlockOrder (float* data, int n) noexcept
{
    static_assert (Release && ! Direct, "only the release path without direct curve exists");
    if (n <= 0)
        return;

    const auto run = [data, n] (auto&& sample)
    {
        for (int i = 0; i < n; ++i)
            data[i] = sample (data[i]);
    };

    // Decided once per block. A ramp that ends inside the block keeps its general path until the
    // next one, which is correct because that path also handles weights of exactly 0 and 1.
    const int style = settledStyle();
    const bool dynamicAtRest = dynamic.countdown <= 0 && dynamic.currentValue == 0.0f;
    // The static samples never call advanceDynamicGain. Without this reset, a gain left from
    // earlier would be picked up again when Dynamic is next raised.
    if (dynamicAtRest && style != -1 && style != 2)
    {
        controlState.dynamicGain = 1.0f;
        controlState.dynamicGainStep = 0.0f;
    }

    switch (style)
    {
        case -1:
            if (warmSettled())
            {
                // The cross-fading sample's numbers at weights Warm 1, others 0.
                const float level = levelBlend (0.0f, 0.0f, 0.0f, 1.0f);
                // warmChunk has no zero-drive bypass, so only driven blocks may use it. A block of
                // 70 samples runs as 32, 32 and 6.
                if (drive > 0.0f)
                    for (int i = 0; i < n; i += warmChunkLength)
                        warmChunk<Eco> (data + i, std::min (warmChunkLength, n - i), level);
                else
                    run ([this, level] (float x) { return warmSample<Eco> (x, level); });
            }
            else
            {
                run ([this] (float x) { return processSampleImpl<-1, Eco, true, false, false> (x); });
            }
            break;
        case 2:
            // Punch drives the stage with its envelope even when Dynamic is 0, so it has no static
            // variant to choose.
            run ([this] (float x) { return processSampleImpl<2, Eco, true, false, false> (x); });
            break;
        case 1:
            if (dynamicAtRest)
                run ([this] (float x) { return processSampleImpl<1, Eco, true, false, true> (x); });
            else
                run ([this] (float x) { return processSampleImpl<1, Eco, true, false, false> (x); });
            break;
        case 3:
            if (dynamicAtRest)
                run ([this] (float x) { return processSampleImpl<3, Eco, true, false, true> (x); });
            else
                run ([this] (float x) { return processSampleImpl<3, Eco, true, false, false> (x); });
            break;
        default:
            if (dynamicAtRest)
                run ([this] (float x) { return processSampleImpl<0, Eco, true, false, true> (x); });
            else
                run ([this] (float x) { return processSampleImpl<0, Eco, true, false, false> (x); });
            break;
    }
}

// Each call advances the history of the chosen engine, so it must run once per driven sample and
// in time order.
template <bool Eco, bool Direct> float Saturator::shapeTanh (float v) noexcept
{
    static_assert (! Direct);
    if constexpr (Eco)
        return nativeBlocksEnabled ? mainTanhH2.process (v) : tableTanhStage.tanhFirst (v);
    else
        return nativeBlocksEnabled ? mainTanhI.process (v) : tableTanhStage.tanh (v);
}

//==============================================================================
float Saturator::levelBlend (float vw, float pw, float fw, float ww) const noexcept
{
    // Warm uses the sum even at weight 1, where rounding can keep it from equalling warmLevel
    // exactly. The settled Warm paths therefore take their level from here instead of reading
    // warmLevel.
    if (ww > 0.0f)
        return classicLevel + (warmLevel - classicLevel) * ww + (vintageLevel - classicLevel) * vw +
               (punchLevel - classicLevel) * pw + (fatLevel - classicLevel) * fw;
    // At an exact weight of 1 the stored level is returned as it is, since classicLevel +
    // (vintageLevel - classicLevel) may round differently. This lets the fade end on the value
    // that the settled sample uses.
    if (vw == 1.0f && pw == 0.0f && fw == 0.0f)
        return vintageLevel;
    if (pw == 1.0f && vw == 0.0f && fw == 0.0f)
        return punchLevel;
    if (fw == 1.0f && vw == 0.0f && pw == 0.0f)
        return fatLevel;
    if (vw == 0.0f && pw == 0.0f && fw == 0.0f)
        return classicLevel;
    return classicLevel + (vintageLevel - classicLevel) * vw + (punchLevel - classicLevel) * pw +
           (fatLevel - classicLevel) * fw;
}

template <bool Eco> float Saturator::finishOutput (float out) noexcept
{
    lastOutput = out;
    // Replaced before it enters the Eco register, so a NaN or infinity leaves as one silent
    // sample. lastOutput above keeps the raw value.
    if (! std::isfinite (out))
        out = 0.0f;
    if constexpr (Eco)
    {
        // Eco returns the previous result, which makes the first sample after reset 0. This is the
        // second sample of its total delay.
        const float held = ecoOutputDelay;
        ecoOutputDelay = out;
        return held;
    }
    return out;
}

//==============================================================================
template <int S, bool Eco, bool Release, bool Direct, bool Static> float Saturator::processSampleImpl (float x) noexcept
{
    static_assert (Release && ! Direct);
    static_assert (! (Static && (S == 2 || S == -1)), "Punch and the cross-fading sample have no static form");
    auto& cs = controlState;
    float xc;
    double power;
    pushInput<Eco> (x, xc, power);
    const float* h = inputHistory;

    if constexpr (S == -1)
    {
        // All five ramps advance before the zero-drive return below, so a fade takes the same time
        // whether or not the stage is driven.
        const float l = dynamic.getNextValue();
        const float vw = vintageWeight.getNextValue();
        const float pw = punchWeight.getNextValue();
        const float fw = fatWeight.getNextValue();
        const float ww = warmWeight.getNextValue();

        const bool windowEnd = accumulateWindow (power);
        // The flag covers the start of a fade-in while the weight is still 0; the weight covers
        // the fade-out after the flag has cleared.
        const bool punchActive = pw > 0.0f || isPunch;
        // The transient is updated or zeroed before advanceDynamicGain and advancePunch are told
        // that the window ended.
        if (windowEnd)
        {
            if (l > dynamicFloor || punchActive)
                measureTransient();
            else
                cs.transient = 0.0f;
        }
        const float gd = advanceDynamicGain (l, windowEnd);

        float kA = 1.0f, kB = 1.0f;
        if (fw > 0.0f)
        {
            kA = 1.0f + fatBoostA * fw;
            kB = 1.0f + fatBoostB * fw;
        }

        float colour = 0.0f, vg = 1.0f;
        if (vw > 0.0f || isVintage)
        {
            vintageMagneticsActive = true;
            const auto [c, md] = vintageMagnetics.observeReadCandidate ((double)(xc * preGain));
            // The weight scales only the departure from unity: a drive factor of 1.35 at weight
            // 0.5 gives 1.175.
            vg = 1.0f + ((float)(md * vintageDriveScale) - 1.0f) * vw;
            colour = (float)c * vw;
        }
        else
        {
            restVintage();
        }

        float pg = 1.0f;
        if (punchActive)
        {
            advancePunch (windowEnd);
            pg = 1.0f + (punchEnvelope - 1.0f) * pw;
        }
        else
        {
            punchEnvelope = 1.0f;
            cs.punchStep = 0.0f;
        }

        // Placed after the control work so that input history, ramps and detector stay current
        // while the stage is bypassed. The stage histories and the Eco register do not move.
        if (drive <= 0.0f)
            return x;

        const float s = pg * gd * vg * kA * (x * preGain);
        const bool finite = std::isfinite (s);
        const auto polynomial = [&]
        {
            if constexpr (Eco)
                return polynomialStage.polynomial5First<-1> (s, 1.0f - vw, pw, colour, 1.0f - ww);
            else
                return polynomialStage.polynomial5 (s, 1.0f - vw, pw, colour, 1.0f - ww);
        };

        float v, g0;
        if (fw <= 0.0f)
        {
            // The Fat front sees none of these samples, so its history is marked unusable for the
            // next fade into Fat.
            fatState.valid = false;
            const float y = polynomial(); // 0 and a cleared stage for a non-finite s
            v = y * driveSecondFactor * kB;
            g0 = 1.0f;
        }
        else if (fw >= 1.0f)
        {
            if (finite)
            {
                // The polynomial is not evaluated at full Fat weight, but its input history is
                // still fed. A later fade away from Fat then starts from the real previous inputs
                // rather than from old ones.
                polynomialStage.previousInput = polynomialStage.lastInput;
                polynomialStage.lastInput = 0.965 * (double)s;
            }
            else
            {
                polynomialStage.clear();
            }
            const float a = fatFront<Eco> (finite ? s : 0.0f);
            // Dividing by the normaliser before the tanh and multiplying by it afterwards leaves
            // small signals at their level and moves only the ceiling. With 0.8, an argument of
            // 0.08 comes out near 0.08, while large ones stop at 0.8.
            v = a * 0.965f * driveSecondFactor * kB * fatNormaliserInverse;
            g0 = fatNormaliser;
        }
        else
        {
            // Both fronts run during the fade, so both histories advance, and their outputs are
            // mixed before the one shared tanh stage.
            const float y = (1.0f - fw) * polynomial();
            const float a = fatFront<Eco> (finite ? s : 0.0f);
            const float w = y + a * 0.965f * fw;
            // Slides the ceiling from 1 to the Fat value: a normaliser of 0.8 at weight 0.5 gives
            // 0.9.
            g0 = (fatNormaliser - 1.0f) * fw + 1.0f;
            v = w * driveSecondFactor * kB * (1.0f / g0);
        }

        const float T = g0 * shapeTanh<Eco, false> (v);
        // The Eco weight runs from 0.2 without Fat to 1 at full Fat, the same end values as in the
        // settled branches below.
        const float c =
            Eco ? ecoCorrection (h) * (fw * 0.8f + 0.2f) : SaturatorDelayAlignment::linearCorrection<false> (h, fw);
        const float m = wetMixBase + fatWetMixDelta * fw;
        // Keeps dry and wet aligned at two samples in total: Eco reads one sample back and
        // finishOutput adds another, while the other qualities read two back directly.
        const float dry = Eco ? h[1] : h[2];
        float out = ((gd * secondPreGain * pg * vg * kA * kB * c + T) * m + dry * (1.0f - m)) * outputGain;
        out = out * levelBlend (vw, pw, fw, ww);
        return finishOutput<Eco> (out);
    }
    else
    {
        float l = 0.0f;
        if constexpr (! Static)
            l = dynamic.getNextValue();
        const bool windowEnd = accumulateWindow (power);
        if (windowEnd)
        {
            // Punch measures at every window end because its envelope needs the detector whatever
            // the Dynamic amount is.
            if (S == 2 || (! Static && l > dynamicFloor))
                measureTransient();
            else
                cs.transient = 0.0f;
        }
        float gd = 1.0f;
        if constexpr (! Static)
            gd = advanceDynamicGain (l, windowEnd);

        float p = 1.0f;
        if constexpr (S == 2)
        {
            advancePunch (windowEnd);
            p = punchEnvelope;
        }
        else
        {
            // Held at unity so that a later change to Punch starts without an old envelope.
            punchEnvelope = 1.0f;
            cs.punchStep = 0.0f;
        }

        float colour = 0.0f, vd = 1.0f;
        if constexpr (S == 1)
        {
            vintageMagneticsActive = true;
            const auto [c, md] = vintageMagnetics.observeReadCandidate ((double)(xc * preGain));
            colour = (float)c;
            vd = (float)(vintageDriveScale * md);
        }
        else
        {
            restVintage();
        }

        if (drive <= 0.0f)
            return x;

        if constexpr (S == 3)
        {
            float u = (x * preGain) * ((1.0f + fatBoostA) * gd);
            if (std::isfinite (u))
            {
                // Same bookkeeping as at full Fat weight in the cross-fading sample: the unused
                // polynomial stage keeps a current input history.
                polynomialStage.previousInput = polynomialStage.lastInput;
                polynomialStage.lastInput = 0.965 * (double)u;
            }
            else
            {
                polynomialStage.clear();
                u = 0.0f;
            }
            const float a = fatFront<Eco> (u);
            const float v = a * 0.965f * driveSecondFactor * (1.0f + fatBoostB) * fatNormaliserInverse;
            const float w = shapeTanh<Eco, false> (v) * fatNormaliser;
            const float c = Eco ? ecoCorrection (h) : SaturatorDelayAlignment::linearCorrection<false> (h, 1.0f);
            const float wet = w + c * (((gd * secondPreGain) * (1.0f + fatBoostA)) * (1.0f + fatBoostB));
            const float m = wetMixBase + fatWetMixDelta;
            const float dry = Eco ? h[1] : h[2];
            return finishOutput<Eco> (((wet * m + (1.0f - m) * dry) * outputGain) * fatLevel);
        }
        else
        {
            const float D = S == 0 ? gd : (S == 1 ? vd * gd : p * gd);
            const float u = (x * preGain) * D;
            fatState.valid = false;
            float y;
            if constexpr (Eco)
                y = polynomialStage.polynomial5First<S> (u, 0.0f, 0.0f, colour, 0.0f);
            else
                y = polynomialStage.polynomial5Settled<S> (u, colour);
            const float w = shapeTanh<Eco, false> (y * driveSecondFactor);
            const float c = Eco ? ecoCorrection (h) * 0.2f : SaturatorDelayAlignment::linearCorrection<false> (h, 0.0f);
            // The linear gain below already contains gd, so E carries only the style's own factor,
            // whereas D above needs both.
            const float E = S == 0 ? 1.0f : (S == 1 ? vd : p);
            const float wet = w + c * ((gd * secondPreGain) * E);
            const float m = wetMixBase;
            const float dry = Eco ? h[1] : h[2];
            const float level = S == 0 ? classicLevel : (S == 1 ? vintageLevel : punchLevel);
            return finishOutput<Eco> (((wet * m) + (1.0f - m) * dry) * outputGain * level);
        }
    }
}

bool Saturator::warmSettled() const noexcept
{
    const auto atRest = [] (const LinearSmoother& w, float value) { return w.countdown <= 0 && w.target == value; };
    return isWarm && atRest (warmWeight, 1.0f) && atRest (vintageWeight, 0.0f) && atRest (punchWeight, 0.0f) &&
           atRest (fatWeight, 0.0f);
}

template <bool Eco> float Saturator::warmSample (float x, float level) noexcept
{
    auto& cs = controlState;
    float xc;
    double power;
    pushInput<Eco> (x, xc, power);
    const float* h = inputHistory;

    const float l = dynamic.getNextValue();
    const bool windowEnd = accumulateWindow (power);
    if (windowEnd)
    {
        if (l > dynamicFloor)
            measureTransient();
        else
            cs.transient = 0.0f;
    }
    const float gd = advanceDynamicGain (l, windowEnd);
    restVintage();
    punchEnvelope = 1.0f;
    cs.punchStep = 0.0f;

    if (drive <= 0.0f)
        return x;

    // The unit weights and drives of the general form multiply out exactly.
    const float s = gd * (x * preGain);
    // Warm bypasses the Fat front as well, so that front's history goes stale here.
    fatState.valid = false;
    float y;
    // The cross-fading call at Warm weight 1: 1 - vw is 1, pw and colour are 0, and 1 - ww is 0.
    if constexpr (Eco)
        y = polynomialStage.polynomial5First<-1> (s, 1.0f, 0.0f, 0.0f, 0.0f);
    else
        y = polynomialStage.polynomial5 (s, 1.0f, 0.0f, 0.0f, 0.0f);
    const float T = shapeTanh<Eco, false> (y * driveSecondFactor);
    const float c = Eco ? ecoCorrection (h) * 0.2f : SaturatorDelayAlignment::linearCorrection<false> (h, 0.0f);
    const float m = wetMixBase;
    const float dry = Eco ? h[1] : h[2];
    const float out = (((gd * secondPreGain) * c + T) * m + dry * (1.0f - m)) * outputGain;
    return finishOutput<Eco> (out * level);
}

// Works in three passes: controls and polynomial for each sample, tanh over the whole buffer, then
// the mix. The input in x is overwritten only in the last pass, after every sample of it has been
// read.
template <bool Eco> void Saturator::warmChunk (float* x, int n, float level) noexcept
{
    auto& cs = controlState;
    alignas (32) float v[warmChunkLength], t[warmChunkLength], linear[warmChunkLength], dry[warmChunkLength];
    for (int k = 0; k < n; ++k)
    {
        float xc;
        double power;
        pushInput<Eco> (x[k], xc, power);
        const float* h = inputHistory;
        const float l = dynamic.getNextValue();
        const bool windowEnd = accumulateWindow (power);
        if (windowEnd)
        {
            if (l > dynamicFloor)
                measureTransient();
            else
                cs.transient = 0.0f;
        }
        const float gd = advanceDynamicGain (l, windowEnd);
        const float s = gd * (x[k] * preGain);
        if constexpr (Eco)
            v[k] = polynomialStage.polynomial5First<-1> (s, 1.0f, 0.0f, 0.0f, 0.0f) * driveSecondFactor;
        else
            v[k] = polynomialStage.polynomial5 (s, 1.0f, 0.0f, 0.0f, 0.0f) * driveSecondFactor;
        const float c = Eco ? ecoCorrection (h) * 0.2f : SaturatorDelayAlignment::linearCorrection<false> (h, 0.0f);
        linear[k] = (gd * secondPreGain) * c;
        // Copied now because the next pushInput moves the history on before the mix pass runs.
        dry[k] = Eco ? h[1] : h[2];
    }
    restVintage();
    // These are constants, so one write after the loop leaves the same final state as warmSample
    // writing them for each sample.
    punchEnvelope = 1.0f;
    cs.punchStep = 0.0f;
    // An empty chunk processes nothing and so must not invalidate the Fat history.
    fatState.valid = n > 0 ? false : fatState.valid;

    // The tanh stage keeps its own state, untouched by the fronts above: the chunk forms give the
    // per-sample outputs exactly. Warm takes the engine chosen for Classic.
    using GraveloxTanhComparison::QuinticVectorCandidate;
    // The low two bits are the engine code of style 0. Codes 1, 2 and 3 select the candidates
    // numbered 1, 4 and 5; code 0 falls back to one shapeTanh call per sample.
    const unsigned int code = (unsigned int)quinticKernelMask & 3u;
    if (Eco && nativeBlocksEnabled)
        mainTanhH2.processBlock (v, t, n);
    else if (Eco || ! nativeBlocksEnabled || code == 0)
        for (int k = 0; k < n; ++k)
            t[k] = shapeTanh<Eco, false> (v[k]);
    else if (code == 1)
        QuinticVectorCandidate<1>::blockOn<false> (mainTanhI, v, t, (size_t)n, nullptr);
    else if (code == 2)
        QuinticVectorCandidate<4>::blockOn<false> (mainTanhI, v, t, (size_t)n, nullptr);
    else
        QuinticVectorCandidate<5>::blockOn<false> (mainTanhI, v, t, (size_t)n, nullptr);

    const float m = wetMixBase;
    for (int k = 0; k < n; ++k)
        x[k] = finishOutput<Eco> (((linear[k] + t[k]) * m + dry[k] * (1.0f - m)) * outputGain * level);
}

// Both saturators must have Warm settled and the same order, since only a.ecoMode is consulted.
// They must be distinct objects with separate buffers, because the channels are interleaved and
// neither finishes before the other starts.
void Saturator::processWarmPair (Saturator& a, Saturator& b, float* x, float* y, int n) noexcept
{
    if (n <= 0)
        return;
    // Two independent serial chains taken in turn overlap in the pipeline.
    const float levelA = a.levelBlend (0.0f, 0.0f, 0.0f, 1.0f), levelB = b.levelBlend (0.0f, 0.0f, 0.0f, 1.0f);
    // One undriven channel sends both to warmSample, which makes its own zero-drive check for each
    // saturator.
    const bool driven = a.drive > 0.0f && b.drive > 0.0f;
    const auto run = [&] (auto eco)
    {
        constexpr bool Eco = decltype (eco)::value;
        if (driven)
        {
            for (int i = 0; i < n; i += warmChunkLength)
            {
                const int c = std::min (warmChunkLength, n - i);
                a.warmChunk<Eco> (x + i, c, levelA);
                b.warmChunk<Eco> (y + i, c, levelB);
            }
            return;
        }
        for (int i = 0; i < n; ++i)
        {
            x[i] = a.warmSample<Eco> (x[i], levelA);
            y[i] = b.warmSample<Eco> (y[i], levelB);
        }
    };
    if (a.ecoMode)
        run (std::true_type{});
    else
        run (std::false_type{});
}

// Does the control half of processSampleImpl and stops before the polynomial, Fat and tanh stages,
// whose histories do not advance here. Call it once per sample in order, because it moves the
// input history, detector and Vintage model.
template <int S, bool Eco, bool Release, bool Direct, bool Static>
Saturator::SampleFrame Saturator::beginSample (float x) noexcept
{
    static_assert ((S == 1 || (S == 3 && Static)) && ! Eco && Release && ! Direct);
    auto& cs = controlState;
    float xc;
    double power;
    pushInput<false> (x, xc, power);

    float l = 0.0f;
    if constexpr (! Static)
        l = dynamic.getNextValue();
    const bool windowEnd = accumulateWindow (power);
    if (windowEnd)
    {
        if (! Static && l > dynamicFloor)
            measureTransient();
        else
            cs.transient = 0.0f;
    }
    float gd = 1.0f;
    if constexpr (! Static)
        gd = advanceDynamicGain (l, windowEnd);
    punchEnvelope = 1.0f;
    cs.punchStep = 0.0f;

    // Zeroed first, so at zero drive stageInput and correction stay 0 while dry and the drive
    // factors are still filled in.
    SampleFrame f{};
    f.dry = inputHistory[2];
    f.dynamicDrive = gd;
    f.punchDrive = 1.0f;
    const bool driven = drive > 0.0f;
    if constexpr (S == 1)
    {
        vintageMagneticsActive = true;
        const auto [c, md] = vintageMagnetics.observeReadCandidate ((double)(xc * preGain));
        const float vd = (float)(vintageDriveScale * md);
        f.vintageWeight = 1.0f;
        f.colour = (float)c;
        f.vintageDrive = vd;
        f.fatDrive = f.fatFrontGain = 1.0f;
        if (driven)
        {
            f.stageInput = (x * preGain) * (vd * gd);
            f.correction = SaturatorDelayAlignment::linearCorrection<false> (inputHistory, 0.0f);
            fatState.valid = false;
        }
    }
    else
    {
        restVintage();
        f.fatWeight = 1.0f;
        f.vintageDrive = 1.0f;
        f.fatDrive = 1.0f + fatBoostA;
        f.fatFrontGain = 1.0f + fatBoostB;
        if (driven)
        {
            // Fat exists here only in its static form, where the dynamic gain is 1, so gd is left
            // out of the product.
            f.stageInput = (x * preGain) * (1.0f + fatBoostA);
            f.fatFrontMix = 1.0f;
            f.correction = SaturatorDelayAlignment::linearCorrection<false> (inputHistory, 1.0f);
        }
    }
    return f;
}

//==============================================================================
template void Saturator::processBlockOrder<true, true, false> (float*, int) noexcept;
template void Saturator::processBlockOrder<false, true, false> (float*, int) noexcept;
template float Saturator::shapeTanh<true, false> (float) noexcept;
template float Saturator::shapeTanh<false, false> (float) noexcept;

// The template bodies live in this source file, so other translation units can link only to
// combinations instantiated here. Style 2 or -1 with ST true would fail the static_assert in the
// sample function.
#define GRAVELOX_SAMPLE(S, E, ST) template float Saturator::processSampleImpl<S, E, true, false, ST> (float) noexcept;
GRAVELOX_SAMPLE (-1, true, false)
GRAVELOX_SAMPLE (-1, false, false)
GRAVELOX_SAMPLE (0, true, false)
GRAVELOX_SAMPLE (1, true, false)
GRAVELOX_SAMPLE (2, true, false)
GRAVELOX_SAMPLE (3, true, false)
GRAVELOX_SAMPLE (0, true, true)
GRAVELOX_SAMPLE (1, true, true)
GRAVELOX_SAMPLE (3, true, true)
GRAVELOX_SAMPLE (0, false, false)
GRAVELOX_SAMPLE (1, false, false)
GRAVELOX_SAMPLE (2, false, false)
GRAVELOX_SAMPLE (3, false, false)
GRAVELOX_SAMPLE (0, false, true)
GRAVELOX_SAMPLE (1, false, true)
GRAVELOX_SAMPLE (3, false, true)
#undef GRAVELOX_SAMPLE

template Saturator::SampleFrame Saturator::beginSample<1, false, true, false, false> (float) noexcept;
template Saturator::SampleFrame Saturator::beginSample<1, false, true, false, true> (float) noexcept;
template Saturator::SampleFrame Saturator::beginSample<3, false, true, false, true> (float) noexcept;
