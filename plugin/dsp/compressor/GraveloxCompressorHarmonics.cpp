/*
 * Adds level-dependent harmonics to a sample that has already been gained. The dry input becomes a
 * quadrature pair, which low-pass banks narrow for each group of harmonics; a soft limiter bounds
 * it and its powers give the harmonics, which four crossfaded styles weight and sum. step scales
 * that sum by a transient guard, a position fade and the colour level, and the block routines
 * reproduce its work over runs of samples. prepare must come first, as it sets the coefficients,
 * designs and table that the rest reads. Mode, weights, warm-up and parking state decide which
 * banks run and when their memory is cleared.
 */
#include "dsp/compressor/GraveloxCompressorHarmonics.h"

#include "dsp/CpuFeatures.h"

#include <algorithm>
#include <cfloat>
#include <cmath>

namespace
{
using Harmonics = GraveloxCompressorHarmonics;
using FilterBank = Harmonics::FilterBank;

constexpr double pi = 3.141592653589793;
// 1/sqrt(2), the highest Q at which a second-order low-pass has no resonant peak; prepare uses it
// to cap the second set of designs.
constexpr double maxSectionQ = 0.7071067811865476;

#include "dsp/compressor/HarmonicPowers.h"

// One low-pass cascade. Raising a pair to the power h multiplies its frequency by h, so a group
// with higher harmonics needs a lower cut-off: k = 0.24008 in bank 1 is a cut-off of 0.075 of the
// rate, and its fifth harmonic then lands at 0.375, below the 0.5 where aliasing begins.
struct BankShape
{
    double k; ///< tan (pi * cutoff / rate); the cut-offs are fixed fractions of the rate
    // Second-order sections in series, at most maxSections. With 0 the bank passes its input
    // through unchanged.
    int sections;
};

// Banks 0..10: base band; Warm 2-5, 6-11, 12-19; parallel 6-11, 12-19; spare; 20-23; 24-31; spares.
constexpr BankShape bankShapes[Harmonics::numBanks] = {
    { 0.20545241384807794, 2 }, { 0.24007875908011603, 4 }, { 0.11040102781581895, 4 }, { 0.09484480704176573, 2 },
    { 0.06133780785187605, 4 }, { 0.0527333076977856, 2 },  { 0.04460875407098193, 0 }, { 0.04325526178875381, 1 },
    { 0.03162123834927208, 1 }, { 0.03162123834927208, 0 }, { 0.05660902116573792, 0 },
};

// Highest harmonic whose gain is refreshed for each style. It has to cover the highest harmonic
// that the style's sum in processColour reads, or that sum would use stale gains.
constexpr int styleTopHarmonic[Harmonics::numStyles] = { 19, 23, 31, 31 };

struct SpectralTable
{
    // Flattened as [level step][style][h - 2]. The lookup reads entry ia + 1 with ia up to 255, so
    // tableSteps must be at least 257.
    double values[Harmonics::tableSteps * Harmonics::numStyles * Harmonics::numHarmonics];

    SpectralTable()
    {
        constexpr double slope[Harmonics::numStyles] = { 0.28, 0.32, 0.36, 0.40 };
        for (int a = 0; a < Harmonics::tableSteps; ++a)
        {
            // Level from 0 to 1 in steps of 1/256; processColour multiplies its drive by the same
            // 256 to find its place.
            const double A = a / 256.0;
            for (int s = 0; s < Harmonics::numStyles; ++s)
            {
                // Harmonics up to e keep their profile value at every level: the second in the
                // first two styles, the second and third in the others.
                const int e = s < 2 ? 2 : 3;
                for (int h = 2; h <= 31; ++h)
                {
                    const double p = Harmonics::profiles[s][h - 2];
                    double& entry = values[(a * Harmonics::numStyles + s) * Harmonics::numHarmonics + (h - 2)];
                    if (h <= e)
                    {
                        entry = p;
                        continue;
                    }
                    // Distance above the last fixed harmonic. It is at least 1 here, so the
                    // exponent below is positive and pow gives 0 at A = 0: with no drive only the
                    // fixed harmonics remain.
                    const double n = h - e;
                    // Rises from 0 at h = 3 to 1 at h = 8, so the level-dependent boost and the
                    // small top-end cut hardly touch the low harmonics.
                    const double g = std::min (1.0, std::max (0.0, 0.2 * (h - 3)));
                    // d is the level where the boost starts and c the span up to full level, so c
                    // + d must stay 1. For h = 10 and A = 0.675, r is (0.675 - 0.35) / 0.65 = 0.5,
                    // the smooth step gives 0.5 and the boost is 1.35.
                    double c, d;
                    if (h < 20)
                        c = 0.65, d = 0.35;
                    else if (h < 24)
                        c = 0.42000000000000004, d = 0.58;
                    else
                        c = 0.31999999999999995, d = 0.68;
                    const double r = std::min (1.0, std::max (0.0, (A - d) / c));
                    const double m = s == 3 ? 0.7 : 1.0;
                    // Higher harmonics get larger exponents and so fade faster as the level falls,
                    // and the last factor steepens this at low level. For style 0 and h = 4 the
                    // bracket is 0.56 + 0.18 = 0.74, giving an exponent of 0.629 at A = 1 and
                    // 0.7955 at A = 0.5. Style 3 uses 0.7 of the exponent and so holds its
                    // harmonics longer.
                    const double exponent =
                        (slope[s] * n + n * 0.045 * n + 0.24 * std::max (h - 5, 0) + 0.12 * std::max (h - 10, 0)) * m *
                        (1.3 - 0.45 * A);
                    entry = (1.0 + 0.7 * g * r * r * (3.0 - 2.0 * r)) * std::pow (A, exponent) *
                            (1.0 - 0.04 * g * A * A * A) * p;
                }
            }
        }
    }
};

// Bilinear second-order low-pass with unity gain at DC, K being the pre-warped cut-off. Assigning
// {} also zeroes the delay state, so a copied design starts from rest.
void designSection (FilterBank::Section& s, double K, double Q) noexcept
{
    const double K2 = K * K;
    const double n = 1.0 / (1.0 + K / Q + K2);
    s = {};
    s.b0 = K2 * n;
    s.b1 = 2.0 * K2 * n;
    s.b2 = K2 * n;
    s.a1 = 2.0 * (K2 - 1.0) * n;
    s.a2 = (1.0 - K / Q + K2) * n;
    // The same coefficients twice, one lane for each half of the pair. filterPair reads these
    // copies, so they must change together with b0, a1 and a2.
    s.b0Pair[0] = s.b0Pair[1] = s.b0;
    s.a1Pair[0] = s.a1Pair[1] = s.a1;
    s.a2Pair[0] = s.a2Pair[1] = s.a2;
}

// Pair z = (re, im) through the soft limiter 4p -> magnitude approaching 1 + k.
// Returns false when the squared length overflows (the group then contributes nothing).
[[gnu::always_inline]] inline bool limitPair (double re, double im, double k, double& outRe, double& outIm) noexcept
{
    // Up to magnitude 1, that is an input of 0.25, the pair is only scaled by 4. Above it the
    // magnitude becomes 1 + k * u / (u + k * k), which joins with matching slope. With k = 0.025
    // and m = 1.025, u is 0.00125 and the result about 1.0167. The bound keeps high powers in
    // range: 1.025 to the 31st is only about 2.15.
    double zr = 4.0 * re, zi = 4.0 * im;
    const double m2 = zr * zr + zi * zi;
    // Written as a negated comparison so that NaN is rejected along with infinity. The outputs are
    // then left unwritten, so callers must test the result before using them.
    if (! (m2 <= DBL_MAX))
        return false;
    if (m2 > 1.0)
    {
        const double m = std::sqrt (m2);
        const double u = (m - 1.0) * (m - 1.0 + k);
        const double scale = (k * u + u + k * k) / (m * (u + k * k));
        zr *= scale;
        zi *= scale;
    }
    outRe = zr;
    outIm = zi;
    return true;
}

void zeroRange (double* out, int lo, int hi) noexcept
{
    // Both ends are included, matching the lo and hi of the group templates.
    for (int h = lo; h <= hi; ++h)
        out[h] = 0.0;
}

// Re(z^h) for h = lo..hi into out[h], times scale; even h set to 0 when oddOnly.
template <typename T, int lo, int hi> void harmonicsOf (T zr, T zi, double scale, bool oddOnly, double* out) noexcept
{
    powersOf<T, lo, hi> (zr, zi,
                         [&] (int h, T power) noexcept
                         { out[h] = (oddOnly && (h % 2 == 0)) ? 0.0 : static_cast<double> (power) * scale; });
}

// A group from a band-limited pair with limiter constant k; all 0 when the pair overflows.
template <int lo, int hi>
[[gnu::always_inline]] inline void singleGroup (double re, double im, double k, bool oddOnly, double* out) noexcept
{
    double zr, zi;
    if (limitPair (re, im, k, zr, zi))
        harmonicsOf<float, lo, hi> (static_cast<float> (zr), static_cast<float> (zi), 1.0, oddOnly, out);
    else
        zeroRange (out, lo, hi);
}

// Counterpart of singleGroup for harmonics from 12 up: the powers are taken in double precision
// and scaled by gate, so the group enters from zero as the drive rises and does not switch on at
// full size.
template <int lo, int hi>
[[gnu::always_inline]] inline void doubleGroup (double re, double im, double k, double gate, bool oddOnly,
                                                double* out) noexcept
{
    double zr, zi;
    if (limitPair (re, im, k, zr, zi))
        harmonicsOf<double, lo, hi> (zr, zi, gate, oddOnly, out);
    else
        zeroRange (out, lo, hi);
}
} // namespace

// clang-format off
const double GraveloxCompressorHarmonics::profiles[numStyles][numHarmonics] = {
    // Warm
    { 0.015, 0, 0.005, 0, 0.0018, 0, 0.0011, 0, 0.00075, 0, 0.00055, 0, 0.00042, 0, 0.00033, 0, 0.00026, 0,
      0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0 },
    // Punch
    { 0.024, -0.019, 0.0018, 0.01368, 0.0012, -0.01026, 0.00084, 0.00798, 0.0006, -0.00646, 0.00045, 0.00532,
      0.00033, -0.00437, 0.000252, 0.0038, 0.000198, -0.0033, 0.000156, 0.0029, 0.00012, -0.00255,
      0, 0, 0, 0, 0, 0, 0, 0 },
    // Vintage
    { 0.00175, -0.032, 0.0013, 0.02176, 0.00095, -0.016, 0.00075, 0.01248, 0.0006, -0.00992, 0.000475, 0.008,
      0.000375, -0.0064, 0.0003, 0.0054, 0.00025, -0.0045, 0.0002, 0.0039, 0, -0.0034, 0.00016, 0.00305,
      0.00013, -0.00275, 0.00011, 0.0025, 0, -0.0023 },
    // Fat
    { 0.000263, -0.027, 0.000195, 0.01771, 0.000143, -0.01272, 0.000113, 0.010125, 0.00009, -0.008125,
      0.000071, 0.00675, 0.000056, -0.00575, 0.000045, 0.005, 0.000038, -0.004375, 0.00003, 0.004, 0,
      -0.003625, 0.000024, 0.003312, 0.00002, -0.003037, 0.000017, 0.002812, 0, -0.002625 },
};
// clang-format on

const double* GraveloxCompressorHarmonics::sharedSpectralTable() noexcept
{
    // Built once, on the first call, even if several threads arrive together, and only read
    // afterwards by every instance. prepare makes that call, so the pow-heavy construction stays
    // out of the sample loop.
    static const SpectralTable table;
    return table.values;
}

void GraveloxCompressorHarmonics::FilterBank::clearActiveState() noexcept
{
    // Only the delay state is cleared; the coefficients stay, so the bank can run again at once.
    for (auto& s : active)
        s.s1[0] = s.s1[1] = s.s2[0] = s.s2[1] = 0.0;
}

// Sets everything that depends on the rate and returns to Clean, quality 2 and position 0, so
// earlier choices of these must be made again afterwards. colourLevelTarget is kept.
void GraveloxCompressorHarmonics::prepare (double sampleRate) noexcept
{
    const double fs = std::max (sampleRate, 8000.0);

    // One-pole coefficients from time constants in seconds. At 48 kHz, 0.65 ms is 31.2 samples and
    // the coefficient is about 0.0315.
    fastReleaseCoefficient = 1.0 - std::exp (-1.0 / (0.00065 * fs));
    slowCoefficient = 1.0 - std::exp (-1.0 / (0.018 * fs));
    duckCoefficient = 1.0 - std::exp (-1.0 / (0.00012 * fs));
    recoverCoefficient = 1.0 - std::exp (-1.0 / (0.016 * fs));
    transientHoldLength = static_cast<int32_t> (std::nearbyint (0.006 * fs));
    if (transientHoldLength <= 0)
        transientHoldLength = 1;
    transientHoldLeft = 0;
    transientFast = transientSlow = 0.0;
    transientGain = transientHeld = 1.0;

    const auto* features = GraveloxDSP::cpuFeatures();
    // Must be settled before the detectors are set up below, because their useFma flag is taken
    // from it.
    vectorPath = features->avx2Fma ? VectorPath::fma : (features->avx2 ? VectorPath::avx2 : VectorPath::scalar);

    // The level moves by 1.46 in 25 ms, which is 1200 samples at 48 kHz. The level itself starts
    // on its target, so preparing causes no ramp.
    colourLevelStep = 1.46 / std::max (0.025 * fs, 1.0);
    colourLevel = colourLevelTarget;

    for (int b = 0; b < numBanks; ++b)
    {
        auto& bank = banks[b];
        const int c = bankShapes[b].sections;
        const double K = bankShapes[b].k;
        for (auto& count : bank.sectionCounts)
            count = c;
        // Eight designs per bank: 0 to 3 are the quality settings at position 0, and 4 to 7 the
        // same settings at any other position, with Q capped.
        for (int g = 0; g < 8; ++g)
        {
            const bool capped = g >= 4;
            for (int k = 0; k < FilterBank::maxSections; ++k)
                bank.designs[g][k] = {};
            for (int k = 0; k < c; ++k)
            {
                // Pole angles of a Butterworth low-pass of order 2c. Two sections get Q of about
                // 0.541 and 1.307; in the capped set the second becomes 0.707, which removes its
                // peak and softens the corner.
                const double theta = (2 * k + 1) * pi / (4.0 * c);
                double Q = 1.0 / (2.0 * std::cos (theta));
                if (capped)
                    Q = std::min (maxSectionQ, Q);
                designSection (bank.designs[g][k], K, Q);
            }
        }
        for (int k = 0; k < FilterBank::maxSections; ++k)
            bank.active[k] = bank.designs[2][k];
        bank.activeCount = bank.sectionCounts[2];
    }

    driveCoefficient = 1.0 - std::exp (-1.0 / (0.02 * fs));
    // 31.4159 is 2 pi times 5, so the pole is that of a 5 Hz corner; the style blockers below use
    // 2 pi times 3 for 3 Hz.
    inputDcBlocker.a = std::exp (-31.41592653589793 / fs);
    inputDcBlocker.b = (1.0 + inputDcBlocker.a) * 0.5;
    for (auto& blocker : styleDcBlockers)
    {
        blocker.a = std::exp (-18.84955592153876 / fs);
        blocker.b = (1.0 + blocker.a) * 0.5;
    }
    // Style weights cross in 30 ms, the fade-in takes 10 ms and warm-up lasts 100 ms. idleUnit is
    // 150 ms and processColour waits seven of them, about 1.05 s, before sleeping.
    weightStep = 1.0 / std::max (0.03 * fs, 1.0);
    fadeInStep = 1.0 / std::max (0.01 * fs, 1.0);
    warmupLength = std::max (1, static_cast<int32_t> (std::nearbyint (0.1 * fs)));
    idleUnit = std::max (1, static_cast<int32_t> (std::nearbyint (0.15 * fs)));
    positionFadeStep = 1.0 / std::max (1.0, 0.008 * fs);
    positionFade = 1.0;

    spectralTable = sharedSpectralTable();

    const HilbertDesign main = GraveloxAllpassHilbertDetector::makeDesign (12, fs);
    const HilbertDesign light = GraveloxAllpassHilbertDetector::makeDesignForWidth (6, std::max (1e-14, 39.54 / fs));
    for (int q = 0; q < 4; ++q)
    {
        auto& d = detectors[q];
        d.useFma = vectorPath == VectorPath::fma;
        for (auto& slot : d.designs)
            slot = main;
        d.alternateDesign = light;
        d.designSelection = 0;
        d.loadSlot (q);
    }

    // Quality and position have to be set before selectVariantBanks, which builds its slot number
    // from both.
    qualityIndex = 2;
    appliedPosition = requestedPosition = 0;
    selectVariantBanks();

    resetSignal (true);
    asleep = false;
    parked = false;
    idleCount = 0;
    warmupCountdown = 0;
    mode = 0;
    settledMode = 0;
    fadeIn = 1.0;
    for (auto& w : styleWeights)
        w = 0.0;
}

// The dispatch in filterTwoBanks follows this value directly, so the caller must pick a path that
// the processor supports. prepare chooses the path again.
void GraveloxCompressorHarmonics::forceVectorPath (VectorPath path) noexcept
{
    vectorPath = path;
    for (auto& d : detectors)
        d.useFma = path == VectorPath::fma;
}

// Loads the filter designs for the current quality and applied position, with cleared state. Only
// the current quality's detector is switched; the others keep their design until
// changeQualityIndex makes them current and calls this again.
void GraveloxCompressorHarmonics::selectVariantBanks() noexcept
{
    const int flavour = appliedPosition == 0 ? 0 : 1;
    // Quality 3 at a position other than 0 gives 3 + 4 = 7, the last of the capped designs.
    const int slot = qualityIndex + 4 * flavour;
    for (auto& bank : banks)
    {
        for (int k = 0; k < FilterBank::maxSections; ++k)
        {
            bank.active[k] = bank.designs[slot][k];
            bank.active[k].s1[0] = bank.active[k].s1[1] = bank.active[k].s2[0] = bank.active[k].s2[1] = 0.0;
        }
        bank.activeCount = bank.sectionCounts[qualityIndex];
    }

    auto& d = detectors[qualityIndex];
    const int wanted = flavour;
    // The detector already holds the wanted design, so it is not loaded again.
    if (d.designSelection == wanted)
        return;
    d.designSelection = wanted;
    // loadedDesign serves as a slot number, so it is brought into 0 to 3 first: a negative value
    // becomes 2 and a larger one 3.
    if (d.loadedDesign < 0)
        d.loadedDesign = 2;
    else if (d.loadedDesign > 3)
        d.loadedDesign = 3;
    if (wanted == 0)
        d.loadSlot (d.loadedDesign);
    else
        d.loadDesign (d.alternateDesign);
}

// Out-of-range values are clamped and an unchanged one does nothing, so repeated calls do not
// interrupt the colour. A real change clears the signal path and fades the colour in from 0.
void GraveloxCompressorHarmonics::changeQualityIndex (int newIndex) noexcept
{
    newIndex = std::clamp (newIndex, 0, 3);
    if (newIndex == qualityIndex)
        return;
    qualityIndex = newIndex;
    selectVariantBanks();
    // Has to follow the assignment of qualityIndex, because it clears the detector selected by
    // that index, and the new detector may still hold signal from its last use.
    resetSignal (true);
    asleep = false;
    idleCount = 0;
    // A warm-up in progress starts again, since the banks it was settling have just been cleared.
    if (warmupCountdown > 0)
        warmupCountdown = warmupLength;
    fadeIn = 0.0;
}

// Clears the memory of the signal path but leaves mode, weights, warm-up and fades to the caller.
// Zeroing the gain countdown and style mask makes the next gain update jump straight to its
// targets and not ramp from old values.
void GraveloxCompressorHarmonics::resetSignal (bool) noexcept
{
    detectors[qualityIndex].clearSignalState();
    group20Active = group24Active = warmGroup12Active = parallelGroup12Active = false;
    colourDrive = 0.0;
    gainUpdateCountdown = gainRampPosition = 0;
    gainStyleMask = 0;
    inputDcBlocker.s = 0.0;
    for (auto& blocker : styleDcBlockers)
        blocker.s = 0.0;
    for (auto& bank : banks)
        bank.clearActiveState();
}

// Clears what only the Warm style uses, so the parallel styles can go on sounding undisturbed.
// resetParallelBank is its counterpart for the other three.
void GraveloxCompressorHarmonics::resetWarmBank() noexcept
{
    warmGroup12Active = false;
    styleDcBlockers[0].s = 0.0;
    for (int b : { 1, 2, 4, 10 })
        banks[b].clearActiveState();
}

void GraveloxCompressorHarmonics::resetParallelBank() noexcept
{
    styleDcBlockers[1].s = styleDcBlockers[2].s = styleDcBlockers[3].s = 0.0;
    group20Active = group24Active = parallelGroup12Active = false;
    for (int b : { 3, 5, 6, 7, 8, 9 })
        banks[b].clearActiveState();
}

// The exact comparison with 0 works because the weight ramps are clamped and land exactly on their
// targets; weightsAtTargets relies on the same.
bool GraveloxCompressorHarmonics::isSilent() const noexcept
{
    for (double w : styleWeights)
        if (w != 0.0)
            return false;
    return true;
}

// Rows count from 0 and modes from 1, so mode 0 gives every row a target of 0.
double GraveloxCompressorHarmonics::targetWeight (int row) const noexcept
{
    return mode == row + 1 ? 1.0 : 0.0;
}

bool GraveloxCompressorHarmonics::weightsAtTargets() const noexcept
{
    for (int s = 0; s < numStyles; ++s)
        if (styleWeights[s] != targetWeight (s))
            return false;
    return true;
}

bool GraveloxCompressorHarmonics::isSettled() const noexcept
{
    return parked || mode == settledMode || (warmupCountdown <= 0 && weightsAtTargets());
}

// Only records the change and prepares the filters; the crossfade itself runs in processColour
// while settledMode differs from mode. The argument is clamped to 0..4.
void GraveloxCompressorHarmonics::setMode (int style) noexcept
{
    const int b = std::clamp (style, 0, 4);
    if (b == mode)
        return;

    // While parked nothing runs, and step arranges the warm-up when it wakes, so the mode is
    // simply taken over.
    if (parked)
    {
        warmupCountdown = 0;
        mode = settledMode = b;
        return;
    }

    if (b == 0)
    {
        idleCount = 0;
        asleep = false;
        fadeIn = 1.0;
        mode = 0;
        // -1 matches no mode, so the weights start ramping to 0 on the next sample; the cleared
        // countdown lets them do so without delay.
        settledMode = -1;
        warmupCountdown = 0;
        return;
    }

    const int a = mode;
    double* w = styleWeights;
    // A style that was silent has not run its DC blocker, so the old state is dropped before the
    // style is heard again.
    if (w[b - 1] == 0.0)
        styleDcBlockers[b - 1].s = 0.0;
    asleep = false;
    idleCount = 0;
    fadeIn = 1.0;

    bool warmup = false;
    if (a == 0 && isSilent())
    {
        // Starting from full silence, nothing audible depends on the old state, so the whole path
        // is cleared.
        resetSignal (true);
        warmup = true;
    }
    else if (b == 1 && w[0] == 0.0)
    {
        // Warm enters while other styles may still sound, so only its own banks are cleared. The
        // old style stays at its weight during warm-up and the crossfade follows.
        warmGroup12Active = false;
        styleDcBlockers[0].s = 0.0;
        for (int k : { 1, 2, 4 })
            banks[k].clearActiveState();
        warmup = true;
    }
    else
    {
        // The parallel banks have been idle since Warm or Clean, so their contents are stale.
        if (b >= 2 && a <= 1 && w[1] <= 0.0 && w[2] <= 0.0 && w[3] <= 0.0)
        {
            resetParallelBank();
            warmup = true;
        }
        // Bank 8 feeds harmonics 24 to 31, which Punch does not use, so it may have stood still
        // although the other parallel banks were running.
        if (b >= 3 && a <= 2 && w[2] == 0.0 && w[3] == 0.0)
        {
            banks[8].clearActiveState();
            warmup = true;
        }
        // Gives a warm-up even when the parallel banks already run, as in a change from settled
        // mode 4 to mode 2.
        if ((b == 2 || b == 3) && a != 2 && a != 3 && w[1] == 0.0 && w[2] == 0.0)
            warmup = true;
    }
    // Without a new warm-up any countdown already running is left to finish.
    if (warmup)
        warmupCountdown = warmupLength;

    mode = b;
    settledMode = -1;
}

// A level of 0.02 or less gives 0.0825, and about 1.275 or more gives 0.55. processColour holds
// the same formula inline, so both must change together.
double GraveloxCompressorHarmonics::driveTarget (double level) noexcept
{
    const double L = std::min (1.0, std::max (0.0, (level - 0.02) * 0.7966350137021223));
    return 0.55 * (0.85 * L + 0.15);
}

// Each gate opens over 0.03 of drive. At the top drive of 0.55, d is 0.57: gates 12 and 20 are
// fully open and 24 is shut. The Vintage lift raises d to 0.66, which opens gate 24 as well.
GraveloxCompressorHarmonics::DriveGates GraveloxCompressorHarmonics::driveGates (double drive, bool vintage) noexcept
{
    const double d = std::min (1.0, 0.02 + drive + (vintage ? 0.09 : 0.0));
    auto gate = [d] (double start) { return std::min (1.0, std::max (0.0, (d - start) / 0.03)); };
    return { d, gate (0.19), gate (0.51), gate (0.61) };
}

// Runs both halves through identical sections, so their phase relation survives. The numerator is
// b0 * (1, 2, 1), which is why b0 alone is enough.
void GraveloxCompressorHarmonics::filterPair (FilterBank& bank, double& i, double& q) noexcept
{
    for (int64_t k = 0; k < bank.activeCount; ++k)
    {
        auto& s = bank.active[k];
        const double vi = s.b0Pair[0] * i, vq = s.b0Pair[1] * q;
        const double oi = s.s1[0] + vi, oq = s.s1[1] + vq;
        // Reads the old s2, so it must come before s2 is updated.
        s.s1[0] = (2.0 * vi - s.a1Pair[0] * oi) + s.s2[0];
        s.s1[1] = (2.0 * vq - s.a1Pair[1] * oq) + s.s2[1];
        s.s2[0] = vi - s.a2Pair[0] * oi;
        s.s2[1] = vq - s.a2Pair[1] * oq;
        i = oi;
        q = oq;
    }
}

// Filters two separate pairs through two separate banks in one call, which lets the vector kernels
// share the work; the scalar path runs the banks one after the other.
void GraveloxCompressorHarmonics::filterTwoBanks (FilterBank& a, FilterBank& b, double& ai, double& aq, double& bi,
                                                  double& bq) noexcept
{
    switch (vectorPath)
    {
        case VectorPath::fma:
            filterTwoBanksFma (a, b, ai, aq, bi, bq);
            break;
        case VectorPath::avx2:
            filterTwoBanksAvx2 (a, b, ai, aq, bi, bq);
            break;
        case VectorPath::scalar:
        default:
            filterPair (a, ai, aq);
            filterPair (b, bi, bq);
            break;
    }
}

void GraveloxCompressorHarmonics::filterTwoBanksFma (FilterBank& a, FilterBank& b, double& ai, double& aq, double& bi,
                                                     double& bq) noexcept
{
    double pa[2] = { ai, aq }, pb[2] = { bi, bq };
    GraveloxHarmonicKernels::filterTwoBanksFma (a.active, static_cast<int> (a.activeCount), b.active,
                                                static_cast<int> (b.activeCount), pa, pb);
    ai = pa[0], aq = pa[1], bi = pb[0], bq = pb[1];
}

void GraveloxCompressorHarmonics::filterTwoBanksAvx2 (FilterBank& a, FilterBank& b, double& ai, double& aq, double& bi,
                                                      double& bq) noexcept
{
    double pa[2] = { ai, aq }, pb[2] = { bi, bq };
    GraveloxHarmonicKernels::filterTwoBanksAvx2 (a.active, static_cast<int> (a.activeCount), b.active,
                                                 static_cast<int> (b.activeCount), pa, pb);
    ai = pa[0], aq = pa[1], bi = pb[0], bq = pb[1];
}

namespace
{
/** The transient guard's step on any holder of its fields (the colour itself, or a local copy). */
template <typename T> [[gnu::always_inline]] inline void transientGuard (T& h, double x) noexcept
{
    // Lowers the colour when the fast level jumps well above the slow one, holds it there, then
    // lets it recover.
    const double ax = std::abs (x);
    // A NaN or infinite sample counts as 0 and large ones stop at 8, so one bad sample cannot
    // stick in the followers.
    const double v = std::isfinite (ax) ? std::min (ax, 8.0) : 0.0;
    // Rises at once to a new peak and falls back exponentially.
    h.transientFast = std::max (h.transientFast + (v - h.transientFast) * h.fastReleaseCoefficient, v);
    const double slow = h.transientSlow;
    h.transientSlow = slow + (v - slow) * h.slowCoefficient;
    // Below 3.4 times the slow level the rounded ratio cannot pass 3.5, so t is exactly 0 without
    // the two divisions (NaN and infinite levels fail the test and take them).
    const double floored = std::max (slow, 0.003);
    double t = 0.0;
    if (! (h.transientFast < 3.4 * floored))
        t = std::min (1.0, std::max (0.0, (h.transientFast / floored - 3.5) / 4.5));
    if (t > 0.0)
    {
        h.transientHoldLeft = h.transientHoldLength;
        // A ratio of 5.75 gives t = 0.5 and a held gain of 0.625; from 8 upwards it is 0.25. The
        // min keeps the deepest reduction until the hold has run out.
        h.transientHeld = std::min (h.transientHeld, 1.0 - 0.75 * t * t * (3.0 - 2.0 * t));
    }
    else if (h.transientHoldLeft > 0)
    {
        --h.transientHoldLeft;
    }
    else
    {
        h.transientHeld = 1.0;
    }
    // Moves quickly down (0.12 ms) and slowly back up (16 ms).
    h.transientGain += (h.transientHeld - h.transientGain) *
                       (h.transientGain > h.transientHeld ? h.duckCoefficient : h.recoverCoefficient);
}

struct TransientGuardState
{
    // The field names must match those of the colour, since transientGuard uses either type.
    // guardState fills the struct by position, so the order of declaration matters too.
    double transientFast, transientSlow, transientGain, transientHeld;
    double fastReleaseCoefficient, slowCoefficient, duckCoefficient, recoverCoefficient;
    int32_t transientHoldLength, transientHoldLeft;
};
} // namespace

double GraveloxCompressorHarmonics::process (double x, double g, double y) noexcept
{
    return step<false> (x, g, y);
}

bool GraveloxCompressorHarmonics::onlyGuardMoves() const noexcept
{
    // Without a table, or in Clean with every weight at 0, the colour is 0 for the whole block:
    // nothing in step changes the mode, and parking only zeroes weights. With the level settled,
    // running and no design switch, only the position fade and the transient guard move.
    return (spectralTable == nullptr || (mode == 0 && isSilent())) && colourLevel == colourLevelTarget &&
           colourLevel != 0.0 && ! parked && requestedPosition == appliedPosition;
}

namespace
{
TransientGuardState guardState (const GraveloxCompressorHarmonics& c) noexcept
{
    return { c.transientFast,          c.transientSlow,    c.transientGain,   c.transientHeld,
             c.fastReleaseCoefficient, c.slowCoefficient,  c.duckCoefficient, c.recoverCoefficient,
             c.transientHoldLength,    c.transientHoldLeft };
}

void storeGuardState (GraveloxCompressorHarmonics& c, const TransientGuardState& h) noexcept
{
    // Writes back only what the guard changes; the coefficients and hold length are constant
    // during a block.
    c.transientFast = h.transientFast;
    c.transientSlow = h.transientSlow;
    c.transientGain = h.transientGain;
    c.transientHeld = h.transientHeld;
    c.transientHoldLeft = h.transientHoldLeft;
}
} // namespace

// Chooses the cheapest route that gives step's result: guard only, silent colour, or colour in
// chunks. out is declared restrict, so it must not overlap x, g or y.
void GraveloxCompressorHarmonics::processBlock (const double* x, const double* g, const double* y,
                                                double* __restrict out, int n) noexcept
{
    if (onlyGuardMoves())
    {
        // The guard runs on a local copy.
        TransientGuardState h = guardState (*this);
        const double level = colourLevel, fadeStep = positionFadeStep;
        double fade = positionFade;
        for (int j = 0; j < n; ++j)
        {
            fade = std::min (1.0, fade + fadeStep);
            transientGuard (h, x[j]);
            // The product with 0.0 mirrors the sum that step<true> forms for a silent colour.
            out[j] = y[j] + h.transientGain * fade * level * 0.0;
        }
        positionFade = fade;
        storeGuardState (*this, h);
        return;
    }
    if (spectralTable == nullptr || (mode == 0 && isSilent()))
    {
        if (colourLevel == colourLevelTarget && colourLevel == 0.0 && parked)
        {
            // Parked and staying so: the gained sample passes unchanged.
            for (int j = 0; j < n; ++j)
                out[j] = y[j];
            return;
        }
        // The level may still be moving, or a wake, a park or a position change may be due, so
        // each sample goes through step with only the colour left out.
        for (int j = 0; j < n; ++j)
            out[j] = step<true> (x[j], g[j], y[j]);
        return;
    }
    // Settled runs take the colour a chunk at a time; step's other work is then only the position
    // fade and the transient guard.
    for (int j = 0; j < n;)
        j += advanceColour (x + j, g + j, y + j, out + j, n - j);
}

void GraveloxCompressorHarmonics::processPairBlock (GraveloxCompressorHarmonics& a, GraveloxCompressorHarmonics& b,
                                                    const double* xA, const double* gA, const double* yA,
                                                    double* __restrict outA, const double* xB, const double* gB,
                                                    const double* yB, double* __restrict outB, int n) noexcept
{
    // The shared routines keep separate state for each channel, so the same object passed twice is
    // sent through processBlock twice, in order.
    if (&a != &b && a.colourRuns() && b.colourRuns())
    {
        colourPairBlock (a, b, xA, gA, yA, outA, xB, gB, yB, outB, n);
        return;
    }
    if (&a == &b || ! a.onlyGuardMoves() || ! b.onlyGuardMoves())
    {
        a.processBlock (xA, gA, yA, outA, n);
        b.processBlock (xB, gB, yB, outB, n);
        return;
    }
    // Each guard is one long serial chain; interleaving the two lets them overlap.
    TransientGuardState hA = guardState (a), hB = guardState (b);
    const double levelA = a.colourLevel, fadeStepA = a.positionFadeStep;
    const double levelB = b.colourLevel, fadeStepB = b.positionFadeStep;
    double fadeA = a.positionFade, fadeB = b.positionFade;
    for (int j = 0; j < n; ++j)
    {
        fadeA = std::min (1.0, fadeA + fadeStepA);
        fadeB = std::min (1.0, fadeB + fadeStepB);
        transientGuard (hA, xA[j]);
        transientGuard (hB, xB[j]);
        outA[j] = yA[j] + hA.transientGain * fadeA * levelA * 0.0;
        outB[j] = yB[j] + hB.transientGain * fadeB * levelB * 0.0;
    }
    a.positionFade = fadeA;
    b.positionFade = fadeB;
    storeGuardState (a, hA);
    storeGuardState (b, hB);
}

bool GraveloxCompressorHarmonics::colourRuns() const noexcept
{
    return spectralTable != nullptr && ! (mode == 0 && isSilent());
}

namespace
{
// step's remaining work for samples whose colour a chunk has made: position fade and transient guard.
template <typename C>
[[gnu::always_inline]] inline void chunkOutput (C& c, const double* x, const double* y, const double* colour,
                                                double* out, int n) noexcept
{
    // Does step's work in the same order, but without its level ramp, parking and position switch.
    // It therefore only suits samples where the level is settled and no switch is pending.
    for (int k = 0; k < n; ++k)
    {
        c.positionFade = std::min (1.0, c.positionFade + c.positionFadeStep);
        transientGuard (c, x[k]);
        out[k] = y[k] + c.transientGain * c.positionFade * c.colourLevel * colour[k];
    }
}

// chunkOutput's fields on a local copy, so two channels' chains stay in registers side by side.
struct PairGuard
{
    TransientGuardState h;
    double positionFade, positionFadeStep, colourLevel;

    explicit PairGuard (const GraveloxCompressorHarmonics& c) noexcept
        : h (guardState (c))
        , positionFade (c.positionFade)
        , positionFadeStep (c.positionFadeStep)
        , colourLevel (c.colourLevel)
    {
    }

    [[gnu::always_inline]] void step (double x, double y, double colour, double& out) noexcept
    {
        positionFade = std::min (1.0, positionFade + positionFadeStep);
        transientGuard (h, x);
        out = y + h.transientGain * positionFade * colourLevel * colour;
    }

    // Must run before the colour's own fields are used again. colourLevel is not written back
    // because step here never changes it.
    void store (GraveloxCompressorHarmonics& c) const noexcept
    {
        c.positionFade = positionFade;
        storeGuardState (c, h);
    }
};
} // namespace

// Produces at least one output and returns how many, so callers' loops move on; n must be at least
// 1. When no chunk can be made, one sample goes through the full step, which also carries ramps
// and state changes forward.
int GraveloxCompressorHarmonics::advanceColour (const double* x, const double* g, const double* y, double* out,
                                                int n) noexcept
{
    double colour[chunkLength];
    const int c = colourChunk (x, g, colour, n);
    if (c == 0)
    {
        out[0] = step<false> (x[0], g[0], y[0]);
        return 1;
    }
    chunkOutput (*this, x, y, colour, out, c);
    return c;
}

void GraveloxCompressorHarmonics::colourPairBlock (GraveloxCompressorHarmonics& a, GraveloxCompressorHarmonics& b,
                                                   const double* xA, const double* gA, const double* yA,
                                                   double* __restrict outA, const double* xB, const double* gB,
                                                   const double* yB, double* __restrict outB, int n) noexcept
{
    // Each channel runs as processBlock would; where both stand at the same sample their chunks go
    // together, and a channel left behind catches up alone to where the other stands.
    for (int jA = 0, jB = 0; jA < n || jB < n;)
    {
        if (jA < jB)
        {
            // The limit jB - jA stops this channel from overtaking the other, so the two meet
            // again at the same sample.
            jA += a.advanceColour (xA + jA, gA + jA, yA + jA, outA + jA, jB - jA);
            continue;
        }
        if (jB < jA)
        {
            jB += b.advanceColour (xB + jB, gB + jB, yB + jB, outB + jB, jA - jB);
            continue;
        }
        const int j = jA;
        double colourA[chunkLength], colourB[chunkLength];
        int cA = 0, cB = 0;
        colourChunkPair (a, b, xA + j, gA + j, colourA, xB + j, gB + j, colourB, n - j, cA, cB);
        // Equal chunks are finished together; otherwise each channel advances by its own count.
        // With cA = 0 and cB = 4, channel A steps one sample, B takes four, and the next passes
        // bring A up to B.
        if (cA > 0 && cA == cB)
        {
            // The two guards are long serial chains; interleaved they overlap.
            PairGuard pa (a), pb (b);
            for (int k = 0; k < cA; ++k)
            {
                pa.step (xA[j + k], yA[j + k], colourA[k], outA[j + k]);
                pb.step (xB[j + k], yB[j + k], colourB[k], outB[j + k]);
            }
            pa.store (a);
            pb.store (b);
            jA += cA;
            jB += cB;
            continue;
        }
        if (cA == 0)
            outA[j] = a.step<false> (xA[j], gA[j], yA[j]), cA = 1;
        else
            chunkOutput (a, xA + j, yA + j, colourA, outA + j, cA);
        if (cB == 0)
            outB[j] = b.step<false> (xB[j], gB[j], yB[j]), cB = 1;
        else
            chunkOutput (b, xB + j, yB + j, colourB, outB + j, cB);
        jA += cA;
        jB += cB;
    }
}

template <bool silent> double GraveloxCompressorHarmonics::step (double x, double g, double y) noexcept
{
    // min and max stop the ramp exactly on the target, which the equality tests on colourLevel
    // depend on.
    if (colourLevel != colourLevelTarget)
        colourLevel = colourLevel < colourLevelTarget ? std::min (colourLevel + colourLevelStep, colourLevelTarget)
                                                      : std::max (colourLevel - colourLevelStep, colourLevelTarget);

    // Fully off. The first such sample clears all signal state and parks; later ones return y at
    // once. Zeroed weights make a style build up again from silence after waking.
    if (colourLevel == 0.0 && colourLevelTarget == 0.0)
    {
        if (parked)
            return y;
        resetSignal (true);
        transientFast = transientSlow = 0.0;
        transientGain = transientHeld = 1.0;
        transientHoldLeft = 0;
        settledMode = mode;
        warmupCountdown = 0;
        idleCount = 0;
        fadeIn = 0.0;
        asleep = false;
        parked = true;
        for (auto& w : styleWeights)
            w = 0.0;
        return y;
    }

    if (parked)
    {
        parked = false;
        // Nothing is audible yet, so a pending position is applied at once without the fade used
        // below.
        if (requestedPosition != appliedPosition)
        {
            appliedPosition = requestedPosition;
            selectVariantBanks();
        }
        positionFade = 1.0;
        resetSignal (true);
        transientFast = transientSlow = 0.0;
        transientGain = transientHeld = 1.0;
        transientHoldLeft = 0;
        asleep = false;
        idleCount = 0;
        fadeIn = 0.0;
        if (mode == 0)
        {
            settledMode = 0;
            warmupCountdown = 0;
        }
        else
        {
            // The chosen style has weight 0 here, so it stays silent for the warm-up and then
            // ramps in.
            settledMode = -1;
            warmupCountdown = warmupLength;
        }
    }

    if (requestedPosition == appliedPosition)
    {
        // After a switch this brings the fade back from 0 to 1 over 8 ms.
        positionFade = std::min (1.0, positionFade + positionFadeStep);
    }
    else if ((mode != 0 || ! isSilent()) && positionFade - positionFadeStep > 0.0)
    {
        // Fades down while something is audible. At 48 kHz the step is 1/384, so after 383 steps
        // the next sample would reach 0 and takes the switch below.
        positionFade -= positionFadeStep;
    }
    else
    {
        // Faded out: switch designs while the colour is silent, then fade back in.
        appliedPosition = requestedPosition;
        positionFade = 0.0;
        selectVariantBanks();
        resetSignal (true);
        asleep = false;
        idleCount = 0;
        fadeIn = 0.0;
    }

    // Runs even when the colour is silent, so its levels are current when a style comes in.
    transientGuard (*this, x);

    return y + transientGain * positionFade * colourLevel * (silent ? 0.0 : processColour (x, g));
}

// Returns the colour before the guard, position fade and level are applied. Drive, weights and
// gains move only when this runs past its early returns.
double GraveloxCompressorHarmonics::processColour (double x, double g) noexcept
{
    if (spectralTable == nullptr || (mode == 0 && isSilent()))
        return 0.0;

    double* w = styleWeights;

    // Idle rule: sleep after a long near-silence once the style has settled.
    const bool settled = mode == settledMode || (warmupCountdown <= 0 && weightsAtTargets());
    if (std::abs (x) < 1e-12 && settled)
    {
        // At 48 kHz the limit is 7 * 7200 = 50400 samples. Until then the filters keep running so
        // that their tails can die away.
        const int32_t limit = 7 * idleUnit;
        bool run = false;
        if (idleCount < limit)
        {
            ++idleCount;
            run = idleCount < limit;
        }
        if (run)
        {
            fadeIn = std::min (1.0, fadeIn + fadeInStep);
            if (asleep)
                return 0.0;
        }
        else
        {
            // The path is cleared once on falling asleep. fadeIn = 0 makes the next audible sample
            // start a fresh 10 ms fade.
            if (! asleep)
            {
                resetSignal (true);
                asleep = true;
                fadeIn = 0.0;
            }
            return 0.0;
        }
    }
    else
    {
        fadeIn = std::min (1.0, fadeIn + fadeInStep);
        idleCount = 0;
        asleep = false;
    }

    double xin = std::isfinite (x) ? 1.15 * x : 0.0;
    xin = inputDcBlocker.process (xin);
    const auto pair = detectors[qualityIndex].processQuadrature (xin);
    const double I = pair.i, Q = pair.q;

    // A group runs if its style is selected, even at weight 0, so its filters settle during
    // warm-up; it also runs until its weight has faded to 0.
    const bool warmRuns = mode == 1 || w[0] > 0.0;
    const bool parallelRuns = mode >= 2 || w[1] > 0.0 || w[2] > 0.0 || w[3] > 0.0;

    double Ib = I, Qb = Q;
    if (parallelRuns)
        filterPair (banks[0], Ib, Qb);
    // An overflowing pair would stay in the recursive filters, so the whole path is cleared and
    // this sample adds nothing.
    if (Ib * Ib + Qb * Qb > DBL_MAX)
    {
        resetSignal (true);
        return 0.0;
    }

    // Stays on until Vintage has completely faded out, so the upper gates do not drop during the
    // crossfade.
    const bool vintageLift = mode == 3 || w[2] > 0.0;
    const auto gates = driveGates (colourDrive, vintageLift);

    // Indexed by harmonic number; every entry a sum reads is written below.
    double W[32];
    double P[32];
    bool warm12Ran = false;
    // One past the highest harmonic valid in P: 12, 20, 24 or 32. The sums stop there, so higher
    // entries may stay unwritten.
    int count = 12;

    if (warmRuns)
    {
        // The Warm banks are chained, each group narrowing the previous group's output further.
        // The parallel styles below filter the raw pair separately for each group.
        double i1 = I, q1 = Q;
        filterPair (banks[1], i1, q1);
        singleGroup<2, 5> (i1, q1, 0.025, false, W);

        double i2 = i1, q2 = q1;
        filterPair (banks[2], i2, q2);
        singleGroup<6, 11> (i2, q2, 0.025, false, W);

        if (gates.gate12 > 0.0)
        {
            double i4 = i2, q4 = q2;
            filterPair (banks[4], i4, q4);
            doubleGroup<12, 19> (i4, q4, 0.025, gates.gate12, false, W);
            warmGroup12Active = true;
            warm12Ran = true;
        }
        else if (warmGroup12Active)
        {
            // Cleared once when the gate shuts, so that reopening does not replay old filter
            // contents.
            banks[4].clearActiveState();
            banks[10].clearActiveState();
            warmGroup12Active = false;
        }
    }

    if (parallelRuns)
    {
        // True only while Fat alone is fading out towards Clean or Warm; its even harmonics are
        // then left at 0.
        const bool oddOnly = (mode == 0 || mode == 1) && w[1] == 0.0 && w[2] == 0.0;
        singleGroup<2, 5> (Ib, Qb, 0.035, oddOnly, P);

        double i3 = I, q3 = Q;
        if (gates.gate12 > 0.0)
        {
            double i5 = I, q5 = Q;
            filterTwoBanks (banks[3], banks[5], i3, q3, i5, q5);
            doubleGroup<12, 19> (i5, q5, 0.035, gates.gate12, oddOnly, P);
            count = 20;
            parallelGroup12Active = true;
        }
        else
        {
            filterPair (banks[3], i3, q3);
            zeroRange (P, 12, 19);
            if (parallelGroup12Active)
            {
                banks[5].clearActiveState();
                banks[6].clearActiveState();
                parallelGroup12Active = false;
            }
        }
        singleGroup<6, 11> (i3, q3, 0.035, oddOnly, P);

        const bool run20 = gates.gate20 > 0.0;
        // Punch ends at harmonic 23, so the top group runs only if Vintage or Fat is selected or
        // still fading.
        const bool upperWanted = mode == 3 || mode == 4 || w[2] > 0.0 || w[3] > 0.0;
        const bool run24 = gates.gate24 > 0.0 && upperWanted;
        double i7 = I, q7 = Q, i8 = I, q8 = Q;
        if (run20 && run24)
            filterTwoBanks (banks[7], banks[8], i7, q7, i8, q8);
        else if (run20)
            filterPair (banks[7], i7, q7);
        else if (run24)
            filterPair (banks[8], i8, q8);

        if (run20)
        {
            doubleGroup<20, 23> (i7, q7, 0.035, gates.gate20, oddOnly, P);
            count = 24;
            group20Active = true;
        }
        else
        {
            zeroRange (P, 20, 23);
            if (group20Active)
            {
                banks[7].clearActiveState();
                group20Active = false;
            }
        }

        if (run24)
        {
            doubleGroup<24, 31> (i8, q8, 0.025, gates.gate24, oddOnly, P);
            count = 32;
            group24Active = true;
        }
        else if (group24Active)
        {
            banks[8].clearActiveState();
            banks[9].clearActiveState();
            group24Active = false;
        }
    }

    // Warm-up holds the weights still while freshly cleared banks settle.
    bool settleNow = false;
    if (warmupCountdown > 0)
    {
        --warmupCountdown;
        // With every weight at 0 there is nothing to sum; the filters above have already been fed,
        // which is the purpose of the warm-up. If an old style still sounds, processing goes on at
        // its held weight.
        if (isSilent())
            return 0.0;
        settleNow = warmupCountdown == 0 && settledMode != mode;
    }
    else if (settledMode != mode)
    {
        // All weights move by the same step, so in a change from one full style to another they
        // add up to 1 throughout.
        for (int s = 0; s < numStyles; ++s)
        {
            const double target = targetWeight (s);
            if (w[s] < target)
                w[s] = std::min (target, w[s] + weightStep);
            else if (w[s] > target)
                w[s] = std::max (target, w[s] - weightStep);
        }
        settleNow = true;
    }
    if (settleNow && weightsAtTargets())
    {
        // The crossfade is over, so banks of the styles that stopped are cleared. Clean resets the
        // whole path; Punch also clears the top group, which it does not feed.
        settledMode = mode;
        switch (mode)
        {
            case 0:
                resetSignal (true);
                return 0.0;
            case 1:
                resetParallelBank();
                break;
            case 2:
                resetWarmBank();
                banks[8].clearActiveState();
                banks[9].clearActiveState();
                break;
            default:
                resetWarmBank();
                break;
        }
    }

    const double L = std::min (1.0, std::max (0.0, (colourLevel - 0.02) * 0.7966350137021223));
    // Updated after the gates were computed, so they act on the previous sample's drive. The
    // follower takes about 20 ms.
    colourDrive += (0.55 * (0.85 * L + 0.15) - colourDrive) * driveCoefficient;

    // Harmonic gains at control rate, interpolated linearly in between.
    const int N = qualityIndex <= 1 ? 16 : (qualityIndex == 2 ? 8 : 2);
    // One bit per style that needs gains. A change in the mask forces an update at once, so a
    // newly audible style does not wait for the countdown.
    uint32_t mask = 0;
    if (settledMode == mode)
    {
        mask = mode > 0 ? (1u << (mode - 1)) : 0u;
    }
    else
    {
        for (int s = 0; s < numStyles; ++s)
            if (w[s] > 0.0)
                mask |= 1u << s;
    }

    if (gainUpdateCountdown == 0 || mask != gainStyleMask)
    {
        const double A = std::min (1.0, std::max (0.0, colourDrive)) * 256.0;
        // Capped at 255 so that i0 + 1 stays in the table; full drive gives index 255 and fraction
        // 1, the last entry exactly. A drive of 0.55 gives 140.8, so index 140 and fraction 0.8.
        const int i0 = std::min (static_cast<int> (A), 255);
        const double f = A - i0;

        const double a = A / 256.0;
        const double E = w[2] > 0.0 ? 0.09 : 0.0;
        // A slightly higher level for Vintage's odd harmonics from the fifth up. A drive of 0.55
        // becomes 0.55 + 0.09 * 0.2475 = 0.5723 when the cap allows.
        const double raised = std::min (a + E * a * (1.0 - a), 0.85 * L + 0.15) * 256.0;
        const int i0r = std::min (static_cast<int> (raised), 255);
        const double fr = raised - i0r;

        for (int s = 0; s < numStyles; ++s)
        {
            const uint32_t bit = 1u << s;
            if ((mask & bit) == 0)
                continue;
            // A style that was off in the last update has stale gains, so it takes its targets
            // directly; a style already on ramps to them.
            const bool jump = (gainStyleMask & bit) == 0 || gainStyleMask == 0;
            for (int h = 2; h <= styleTopHarmonic[s]; ++h)
            {
                // These gains are never written here although the sums still read them, so they
                // have to remain 0 from initialisation.
                if (profiles[s][h - 2] == 0.0)
                    continue;
                const bool useRaised = s == 2 && h >= 5 && (h % 2 == 1);
                const int ia = useRaised ? i0r : i0;
                const double fa = useRaised ? fr : f;
                const double lo = spectralEntry (spectralTable, ia, s, h);
                const double hi = spectralEntry (spectralTable, ia + 1, s, h);
                const double target = lo + (hi - lo) * fa;
                double& gain = harmonicGains[s][h - 2];
                double& step = harmonicGainSteps[s][h - 2];
                if (jump)
                {
                    gain = target;
                    step = 0.0;
                }
                else
                {
                    // Folds the progress made so far into the base before setting a new slope, so
                    // the gain continues without a jump even when an update comes early.
                    gain = gain + gainRampPosition * step;
                    step = (target - gain) * (1.0 / N);
                }
            }
        }
        // The update sample already uses position 1. With N = 8 the following seven samples use 2
        // to 8, so the ramp reaches its target just before the next update.
        gainRampPosition = 1;
        gainUpdateCountdown = N - 1;
        gainStyleMask = mask;
    }
    else
    {
        --gainUpdateCountdown;
        ++gainRampPosition;
    }

    auto gainOf = [this] (int s, int h)
    { return harmonicGains[s][h - 2] + gainRampPosition * harmonicGainSteps[s][h - 2]; };

    double sum = 0.0;
    if (w[0] > 0.0)
    {
        double S = 0.0;
        // W[12] to W[19] are written only when the gated group ran on this sample, so the sum must
        // stop at 11 otherwise.
        const int top = warm12Ran ? 19 : 11;
        for (int h = 2; h <= top; ++h)
            S += gainOf (0, h) * W[h];
        sum += styleDcBlockers[0].process (S) * w[0] * 16.225;
    }
    if (w[1] > 0.0)
    {
        double S = 0.0;
        // Limited to 23 even when count is 32, because Punch's gains are not refreshed beyond
        // that.
        const int top = count >= 24 ? 23 : (count >= 20 ? 19 : 11);
        for (int h = 2; h <= top; ++h)
            S += gainOf (1, h) * P[h];
        sum += styleDcBlockers[1].process (S) * w[1] * 16.225;
    }
    if (w[2] > 0.0)
    {
        double S = 0.0;
        for (int h = 2; h < count; ++h)
        {
            // Odd harmonics are lifted, the fifth by 1.075 and those from the seventh by 1.225;
            // the third and the even ones stay as they are.
            const double weight = (h % 2 == 0 || h == 3) ? 1.0 : (h == 5 ? 1.075 : 1.225);
            S += gainOf (2, h) * P[h] * weight;
        }
        sum += styleDcBlockers[2].process (S) * w[2] * 16.225;
    }
    if (w[3] > 0.0)
    {
        double S = 0.0;
        for (int h = 2; h < count; ++h)
            S += gainOf (3, h) * P[h];
        sum += styleDcBlockers[3].process (S) * w[3] * 20.35;
    }

    // The harmonics come from the input before gain, so g makes them follow the gained signal.
    // With 0.44 * 0.15 = 0.066, the style factor 16.225 nets about 1.071 and Fat's 20.35 about
    // 1.343.
    return fadeIn * g * 0.44 * 0.15 * sum;
}
