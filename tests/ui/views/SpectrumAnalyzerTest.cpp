/*
 * Checks the spectrum analyser from sample intake to repaint decisions, by driving it through a
 * rig that pushes audio into the processor's queue and advances time by hand. Where audio is
 * needed, samples are pushed first and the following step or frame consumes them, so the order of
 * those calls decides what a transform sees. Expected values come from an independent
 * double-precision transform, or from the closed form of the decay, in which the gap to the target
 * shrinks by a factor of 0.84 per sixtieth of a second. The last tests cover the listen flag, the
 * fallback clock and the quality index.
 */
#include "dsp/sidechain/SidechainEqDesign.h"
#include "ui/views/AnalyserRig.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <complex>

using GraveloxTest::AnalyserRig;
using GraveloxTest::periodicTones;

namespace
{
constexpr int N = 8192;
constexpr double twoPi = 6.283185307179586;

/** The displayed spectrum of a steady, 8192-periodic input as the analyser's formulas give it, from a
    direct DFT of the windowed input. */
std::vector<double> referenceTarget (const std::vector<float>& x, double r)
{
    std::vector<double> w ((size_t)N);
    double sum = 0.0;
    for (int n = 0; n < N; ++n)
        sum += (w[(size_t)n] = 0.5 - 0.5 * std::cos (twoPi * n / (N - 1)));
    // One period of each function is tabulated, because the double loop below takes about 33
    // million steps and would otherwise call cos and sin in each.
    std::vector<double> cosT ((size_t)N), sinT ((size_t)N);
    for (int n = 0; n < N; ++n)
    {
        cosT[(size_t)n] = std::cos (twoPi * n / N);
        sinT[(size_t)n] = std::sin (twoPi * n / N);
    }
    // N / sum gives the window a mean of one. The Hann sum is 4095.5, so the factor is about
    // 2.0002, and a tone on a bin centre keeps its amplitude through the taper.
    std::vector<double> xw ((size_t)N);
    for (int n = 0; n < N; ++n)
        xw[(size_t)n] = x[(size_t)n] * w[(size_t)n] * N / sum;

    std::vector<double> raw (4096);
    for (int k = 0; k < 4096; ++k)
    {
        double re = 0.0, im = 0.0;
        for (int n = 0; n < N; ++n)
        {
            // The angle repeats every N steps, so the product wraps into the tables: k = 3, n =
            // 4000 gives 12000 % 8192 = 3808.
            const size_t idx = (size_t)((long long)k * n % N);
            re += xw[(size_t)n] * cosT[idx];
            im -= xw[(size_t)n] * sinT[idx];
        }
        const double p = re * re + im * im;
        // 2 / N turns a bin's magnitude into the peak amplitude of a sine: amplitude 0.5 on a bin
        // centre gives about 0.5, or -6.02 dB.
        const double m = std::sqrt (p) * 2.0 / N;
        // The -160 floor applies before the 7 dB offset, so the lowest level is -153. Zero
        // magnitude gets the same value directly, since its logarithm is minus infinity.
        const double level = m > 0.0 ? std::max (20.0 * std::log10 (m), -160.0) + 7.0 : -153.0;
        const double f = k * r / N;
        // Six dB per octave around 1 kHz, held constant outside 20 Hz to 20 kHz: 2 kHz gets +6.
        // The clamp also keeps bin 0 away from the logarithm of zero.
        const double tilt = 6.0 * std::log2 (std::clamp (f, 20.0, 20000.0) / 1000.0);
        raw[(size_t)k] = std::clamp (level + tilt, -100.0, 0.0);
    }

    std::vector<double> target (4096);
    for (int k = 0; k < 4096; ++k)
    {
        const double half = r / 2.0;
        // Index 4095 stands for exactly half the rate here, whereas the raw bins above are spaced
        // r / 8192. The 20 Hz minimum keeps the logarithm below finite at k = 0.
        const double f = std::max (k * half / 4095.0, 20.0);
        const double g = 0.5 * std::log2 (f / 2000.0);
        // h is half the smoothing width in octaves. It is 1/24 up to 2 kHz, narrows without a jump
        // to 1/28 at 4 kHz and stays at 1/32 from 8 kHz, where g reaches 1.
        const double h = g < 0.0 ? 1.0 / 24.0 : 1.0 / (2.0 * (12.0 + 4.0 * std::min (g, 1.0)));
        // The range is symmetric in octaves, not in bins. At 48 kHz k = 171 is about 1002 Hz, and
        // dividing and multiplying by 2^(1/24) = 1.0293 gives bins 166 to 176.
        int lo = (int)std::lround (std::min (f / std::exp2 (h), half) / half * 4095.0);
        int hi = (int)std::lround (std::min (f * std::exp2 (h), half) / half * 4095.0);
        lo = std::clamp (lo, 0, 4095);
        hi = std::clamp (hi, 0, 4095);
        if (lo > hi)
            std::swap (lo, hi);
        double avg = 0.0;
        // Averaging is done on linear amplitudes, not decibels. A bin at the -100 floor adds
        // nothing to the sum but still counts in the divisor, so silent neighbours pull a narrow
        // peak down.
        for (int i = lo; i <= hi; ++i)
            avg += raw[(size_t)i] > -100.0 ? std::pow (10.0, raw[(size_t)i] / 20.0) : 0.0;
        avg /= (hi - lo + 1);
        target[(size_t)k] = avg > 0.0 ? std::max (20.0 * std::log10 (avg), -100.0) : -100.0;
    }
    return target;
}

/** Feeds one 8192-sample period per frame (each frame transforms) for frames frames. */
void feedPeriodic (AnalyserRig& rig, const std::vector<float>& x, int frames, double dt = 0.04)
{
    for (int i = 0; i < frames; ++i)
    {
        // A full period refills the whole transform window, so earlier input cannot leak into the
        // result. The default 0.04 s is longer than the thirtieth of a second that must pass
        // between transforms.
        rig.push (x, x);
        rig.step (dt);
    }
}

int nearestBin (double f, double r)
{
    // At 48 kHz, 1000 Hz is position 170.67 and gives bin 171, whose centre is 1001.95 Hz. Callers
    // compute the tilt from the bin's own frequency for that reason.
    return (int)std::lround (f * N / r);
}
} // namespace

// The reference transform scales its window the same way. Without normalisation the mean would be
// about 0.5 and levels would read 6 dB low.
TEST (SpectrumAnalyzerData, HannWindowIsNormalisedToMeanOne)
{
    juce::dsp::WindowingFunction<float> window ((size_t)N, juce::dsp::WindowingFunction<float>::hann, true);
    std::vector<float> ones ((size_t)N, 1.0f);
    window.multiplyWithWindowingTable (ones.data(), (size_t)N);
    double mean = 0.0;
    for (float v : ones)
        mean += v;
    EXPECT_NEAR (mean / N, 1.0, 1e-4);
}

TEST (SpectrumAnalyzerData, TiltAndSmoothingRangesFollowTheRate)
{
    for (double r : { 44100.0, 48000.0, 96000.0 })
    {
        SCOPED_TRACE (r);
        AnalyserRig rig (r);
        feedPeriodic (rig, periodicTones ({ { 100, 0.1 } }), 1);
        const auto& tilt = rig.analyser.getTiltTable();
        EXPECT_NEAR (tilt[0], -33.863136f, 1e-4f);
        EXPECT_NEAR (tilt[1], -33.863136f, 1e-4f); // r / 8192 < 20 Hz
        const int k1 = nearestBin (1000.0, r), k2 = nearestBin (2000.0, r);
        EXPECT_NEAR (tilt[(size_t)k1], 6.0 * std::log2 (k1 * r / N / 1000.0), 1e-4);
        // The tolerance absorbs the rounding to a bin: at 96 kHz bin 85 lies at 996.1 Hz, where
        // the tilt is -0.034 dB.
        EXPECT_NEAR (tilt[(size_t)k1], 0.0, 0.05);
        EXPECT_NEAR (tilt[(size_t)k2], 6.0, 0.05);

        // Half-widths: 1/24 octave up to 2 kHz, 1/(2 (12 + 4 g)) above, 1/32 from 8 kHz.
        struct Case
        {
            double f, halfOctaves;
        };
        for (const Case c : { Case{ 1000.0, 1.0 / 24.0 }, Case{ 4000.0, 1.0 / 28.0 }, Case{ 8000.0, 1.0 / 32.0 },
                              Case{ 16000.0, 1.0 / 32.0 } })
        {
            // Rounding to an index shifts the frequency slightly, so f and h are worked out again
            // from k, and the nominal half-width only has to agree within 0.002.
            const int k = (int)std::lround (c.f * 4095.0 / (r / 2.0));
            const double f = k * (r / 2.0) / 4095.0;
            const double h =
                f < 2000.0 ? 1.0 / 24.0 : 1.0 / (2.0 * (12.0 + 4.0 * std::min (0.5 * std::log2 (f / 2000.0), 1.0)));
            EXPECT_NEAR (h, c.halfOctaves, 0.002);
            const auto [lo, hi] = rig.analyser.getSmoothingRanges()[(size_t)k];
            // The reference's limit at half the rate is not needed here: 16 kHz widened by 1/32
            // octave is about 16.35 kHz, below even 22.05 kHz.
            EXPECT_EQ (lo, (int)std::lround (f / std::exp2 (h) / (r / 2.0) * 4095.0)) << c.f;
            EXPECT_EQ (hi, (int)std::lround (f * std::exp2 (h) / (r / 2.0) * 4095.0)) << c.f;
        }
    }
}

TEST (SpectrumAnalyzerData, SineAtABinCentreReadsSevenDecibelsAboveItsLevel)
{
    for (double r : { 44100.0, 48000.0, 96000.0 })
    {
        SCOPED_TRACE (r);
        const int k = nearestBin (1000.0, r);
        const double tilt = 6.0 * std::log2 (k * r / N / 1000.0);
        {
            // Full scale reads about +7 dB, clamped to 0.
            AnalyserRig rig (r);
            feedPeriodic (rig, periodicTones ({ { k, 1.0 } }), 1);
            // Exact equality holds because the clamp returns 0 itself; the unclamped value would
            // be about 7 dB.
            EXPECT_EQ (rig.analyser.getRawSpectrum()[(size_t)k], 0.0f);
        }
        {
            // 10 dB lower, unclamped: +7 dB above the sine's level.
            AnalyserRig rig (r);
            // Amplitude 10^-0.5 is about 0.316, which is -10 dB, so the raw bin reads near -3 dB
            // and the clamp at 0 plays no part.
            feedPeriodic (rig, periodicTones ({ { k, std::pow (10.0, -0.5) } }), 1);
            EXPECT_NEAR (rig.analyser.getRawSpectrum()[(size_t)k], -10.0 + 7.0 + tilt, 0.01);
        }
    }
}

TEST (SpectrumAnalyzerData, ConvergedDisplayMatchesADirectTransformAndTheSmoothing)
{
    struct Case
    {
        double rate;
        std::vector<std::pair<int, double>> tones;
    };
    // The main tones lie below 2 kHz, and the second tones of the last two cases lie just above 8
    // kHz, so both the widest and the narrowest smoothing are exercised.
    for (const auto& c : { Case{ 48000.0, { { 171, 0.5 } } }, Case{ 44100.0, { { 60, 0.3 }, { 1500, 0.05 } } },
                           Case{ 96000.0, { { 90, 0.25 }, { 700, 0.2 } } } })
    {
        SCOPED_TRACE (c.rate);
        AnalyserRig rig (c.rate);
        const auto x = periodicTones (c.tones);
        // Ninety frames of 0.04 s shrink the initial gap by 0.84^216, so the display has reached
        // its target and can be compared with a reference that has no notion of time.
        feedPeriodic (rig, x, 90);
        const auto reference = referenceTarget (x, c.rate);
        const auto& display = rig.analyser.getDisplaySpectrum();
        int compared = 0;
        for (int k = 0; k < 4096; ++k)
        {
            if (reference[(size_t)k] < -80.0)
                continue;
            ++compared;
            ASSERT_NEAR (display[(size_t)k], reference[(size_t)k], 0.05) << "bin " << k;
        }
        // Guards against an empty pass: a reference below -80 dB everywhere would skip every
        // comparison.
        EXPECT_GT (compared, 10);
        // A pure tone's displayed peak lies well below its raw 0 dB.
        const int peak = c.tones[0].first;
        // A tone on a bin centre fills about three raw bins, which smoothing spreads over more.
        // For the 48 kHz case the average over 11 bins is near -14.3 dB, against a raw peak
        // clamped to 0.
        EXPECT_LT (display[(size_t)peak], rig.analyser.getRawSpectrum()[(size_t)peak] - 1.0f);
    }
}

TEST (SpectrumAnalyzerData, BallisticsTakeTheSameTimeAtAnyFrameRate)
{
    // Silence: the target is -100; a display value at 0 falls by the gap times 0.84^(60 t).
    for (double fps : { 60.0, 120.0, 144.0 })
    {
        AnalyserRig rig (48000.0);
        rig.step (1.0 / fps);
        rig.analyser.displaySpectrumForTesting()[500] = 0.0f;
        // The counts are 15, 30 and 36 frames, each exactly 0.25 s. The exponent is therefore 15
        // in all cases and the display should read about -92.7 dB.
        const int frames = (int)std::lround (0.25 * fps);
        for (int i = 0; i < frames; ++i)
            rig.step (1.0 / fps);
        const double expected = 100.0 * std::pow (0.84, 60.0 * frames / fps) - 100.0;
        EXPECT_NEAR (rig.analyser.getDisplaySpectrum()[500], expected, 0.05) << fps;
    }
}

TEST (SpectrumAnalyzerData, LongFrameGapCountsAsATenthAndTheTailSnapsToTheFloor)
{
    AnalyserRig rig (48000.0);
    rig.step (1.0 / 60.0);
    auto& d = rig.analyser.displaySpectrumForTesting();
    d[10] = 0.0f;
    d[11] = -99.95f; // lands at -99.942: snaps
    d[12] = -99.90f; // lands at -99.916: stays
    rig.step (0.3);
    // With the gap limited to 0.1 s the exponent is 6 and the value about -64.9 dB. The full 0.3 s
    // would give an exponent of 18 and about -95.7 dB.
    EXPECT_NEAR (d[10], 100.0 * std::pow (0.84, 6.0) - 100.0, 1e-3);

    // A second analyser takes a single 1/60 s step. The gap of 0.05 shrinks to 0.042 and snaps,
    // while 0.10 shrinks to 0.084 and survives; over 0.1 s the latter would shrink to 0.035 and
    // could not show the difference.
    AnalyserRig snap (48000.0);
    snap.step (1.0 / 60.0);
    auto& s = snap.analyser.displaySpectrumForTesting();
    s[11] = -99.95f;
    s[12] = -99.90f;
    snap.step (1.0 / 60.0);
    EXPECT_EQ (s[11], -100.0f);
    EXPECT_NEAR (s[12], -99.916f, 1e-3f);
}

TEST (SpectrumAnalyzerIntake, TransformsAtMostThirtyTimesASecondAndOnlyOnFreshSamples)
{
    AnalyserRig rig (48000.0);
    // 333 samples per frame at 144 frames a second is close to real time at 48 kHz. The tone jumps
    // in phase at each push, which does not matter because only the transform count is checked.
    const auto x = periodicTones ({ { 171, 0.5 } }, 333);
    for (int i = 0; i < 144; ++i)
    {
        rig.push (x, x);
        rig.step (1.0 / 144.0);
    }
    const int transforms = rig.analyser.getCounters().transforms;
    EXPECT_LE (transforms, 30);
    EXPECT_GE (transforms, 28);

    // Without fresh samples no transform, beyond the one that takes the last block.
    for (int i = 0; i < 20; ++i)
        rig.step (1.0 / 144.0);
    EXPECT_LE (rig.analyser.getCounters().transforms, transforms + 1);

    AnalyserRig quiet (48000.0);
    for (int i = 0; i < 144; ++i)
        quiet.step (1.0 / 144.0);
    EXPECT_EQ (quiet.analyser.getCounters().transforms, 0);
}

TEST (SpectrumAnalyzerIntake, ReadsWholeBlocksAndStopsAtAShortOne)
{
    AnalyserRig rig (48000.0);
    const auto x = periodicTones ({ { 171, 0.5 } }, 3 * 256 + 10);
    rig.push (x, x);
    rig.step (0.02);
    EXPECT_EQ (rig.processor.analyserFifo.getNumReady(), 0);
    // Three full blocks and a short one of 10 make 778 samples. The last one sits at index 777,
    // and the slot after it must still hold its initial zero.
    EXPECT_EQ (rig.analyser.getLeftRing()[777], x[777]);
    EXPECT_EQ (rig.analyser.getLeftRing()[778], 0.0f);

    // A full queue (more than a frame's transform window) empties in one frame.
    const auto many = periodicTones ({ { 171, 0.5 } }, 32767);
    AnalyserRig full (48000.0);
    full.push (many, many);
    EXPECT_EQ (full.processor.analyserFifo.getNumReady(), 32767);
    full.step (0.02);
    EXPECT_EQ (full.processor.analyserFifo.getNumReady(), 0);
}

TEST (SpectrumAnalyzerIntake, SilenceLongerThanFifteenHundredthsResetsRawAndTarget)
{
    AnalyserRig rig (48000.0);
    const auto x = periodicTones ({ { 171, 0.5 } });
    feedPeriodic (rig, x, 10);
    EXPECT_GT (rig.analyser.getTargetSpectrum()[171], -20.0f);

    // The two steps of 0.07 s stay just under the 0.15 s limit and the next one crosses it, so the
    // reset is pinned between 0.14 and 0.16 s.
    rig.step (0.07);
    rig.step (0.07);
    EXPECT_GT (rig.analyser.getTargetSpectrum()[171], -20.0f); // 0.14 s
    rig.step (0.02);                                           // 0.16 s
    for (int k = 0; k < 4096; ++k)
    {
        ASSERT_EQ (rig.analyser.getRawSpectrum()[(size_t)k], -100.0f);
        ASSERT_EQ (rig.analyser.getTargetSpectrum()[(size_t)k], -100.0f);
    }
    // Only raw and target jump. One 0.02 s step scales the display's gap to the floor by 0.84^1.2,
    // about 0.81, so it falls from roughly -14 to -31 dB.
    EXPECT_GT (rig.analyser.getDisplaySpectrum()[171], -40.0f); // follows at the ballistic rate
}

TEST (SpectrumAnalyzerIntake, PowerOffDrainsOnceFallsToTheFloorAndTheProcessorStopsPushing)
{
    AnalyserRig rig (48000.0);
    const auto x = periodicTones ({ { 171, 0.5 } });
    feedPeriodic (rig, x, 10);
    // These samples are still queued when the power goes off, which gives the single drain
    // something to remove.
    rig.push (x, x);

    GraveloxTest::setPlainValue (rig.processor, "power", 0.0f);
    rig.step (0.02);
    EXPECT_EQ (rig.processor.analyserFifo.getNumReady(), 0);

    // The last read renewed a quarter second of interest; the audio side then stops.
    juce::AudioBuffer<float> block (2, 480);
    block.clear();
    int pushes = 0;
    // Each block of 480 lasts 10 ms at 48 kHz, so a quarter second admits 25. The queue has room
    // for 68 such blocks, so it is the expired interest and not a full queue that ends the pushes.
    for (int i = 0; i < 100; ++i)
    {
        // Nothing reads during this loop, so a higher ready count means the block was accepted.
        const int before = rig.processor.analyserFifo.getNumReady();
        rig.processor.offerAnalyserBlock (block, 480);
        pushes += rig.processor.analyserFifo.getNumReady() > before ? 1 : 0;
    }
    EXPECT_EQ (pushes, 25);

    // The analyser reads nothing more: the queue keeps what arrives.
    for (int i = 0; i < 120; ++i)
        rig.step (1.0 / 60.0);
    EXPECT_EQ (rig.processor.analyserFifo.getNumReady(), 25 * 480);
    for (float v : rig.analyser.getDisplaySpectrum())
        ASSERT_EQ (v, -100.0f);
    // A further second shows that the floor is a resting point and the display does not drift off
    // it.
    for (int i = 0; i < 60; ++i)
        rig.step (1.0 / 60.0);
    for (float v : rig.analyser.getDisplaySpectrum())
        ASSERT_EQ (v, -100.0f);

    // Power on starts from silent rings, then reads again.
    GraveloxTest::setPlainValue (rig.processor, "power", 1.0f);
    rig.step (1.0 / 60.0);
    EXPECT_EQ (rig.processor.analyserFifo.getNumReady(), 0);
    for (size_t i = 25 * 480; i < 8192; ++i)
        ASSERT_EQ (rig.analyser.getLeftRing()[i], 0.0f);
}

//======================================================================================================
TEST (SpectrumAnalyzerColumns, KeepEndsSpacingAndOnlyBinZeroBelowTwentyHertz)
{
    for (double r : { 44100.0, 48000.0, 96000.0 })
        for (int width : { 300, 900, 1800 })
        {
            AnalyserRig rig (r, width);
            rig.step (0.02);
            const auto& cols = rig.analyser.getColumns();
            ASSERT_GT (cols.size(), 2u);
            EXPECT_EQ (cols.front().bin, 0);
            EXPECT_EQ (cols.back().bin, 4095);
            // The loop leaves out the gap before the last column, whose bin is fixed at 4095
            // whatever distance remains.
            for (size_t i = 1; i + 1 < cols.size(); ++i)
                EXPECT_GE (cols[i].x - cols[i - 1].x, 1.25f);
            // Several bins can lie below 20 Hz: at 44.1 kHz bins 1 to 3 are at about 5.4, 10.8 and
            // 16.2 Hz. They must get no column, which leaves bin 0 alone.
            int below = 0;
            for (const auto& c : cols)
                below += c.bin * (r / 2.0) / 4095.0 < 20.0 ? 1 : 0;
            EXPECT_EQ (below, 1);
            EXPECT_FLOAT_EQ (cols.front().x, rig.plot().getX());
        }
}

TEST (SpectrumAnalyzerColumns, RebuiltOnlyWhenThePlotOrTheRateChanges)
{
    AnalyserRig rig (48000.0);
    rig.step (0.02);
    // The count after the first frame is the baseline, so the checks below concern only rebuilds
    // beyond the initial one.
    const int first = rig.analyser.getCounters().columnRebuilds;
    for (int i = 0; i < 30; ++i)
        rig.step (0.02);
    rig.render();
    EXPECT_EQ (rig.analyser.getCounters().columnRebuilds, first);
    // The size change and the later rate change are each followed by one step before the count is
    // read, and each may add exactly one rebuild.
    rig.analyser.setBounds (0, 0, 800, 300);
    rig.step (0.02);
    EXPECT_EQ (rig.analyser.getCounters().columnRebuilds, first + 1);
    rig.processor.setRateAndBufferSizeDetails (96000.0, 512);
    rig.processor.prepareToPlay (96000.0, 512);
    rig.step (0.02);
    EXPECT_EQ (rig.analyser.getCounters().columnRebuilds, first + 2);
}

//======================================================================================================
TEST (SpectrumAnalyzerRepaint, SteadyToneSettlesToNoRepaints)
{
    AnalyserRig rig (48000.0);
    const auto x = periodicTones ({ { 171, 0.5 }, { 900, 0.1 } });
    for (int i = 0; i < 120; ++i)
    {
        rig.push (x, x);
        if (rig.frame (0.04))
            rig.render();
    }
    // After 4.8 s the display has settled on the tone. Samples keep arriving below, so the count
    // has to stay flat even though the input is not silent.
    const int before = rig.analyser.getCounters().repaintRequests;
    for (int i = 0; i < 30; ++i)
    {
        rig.push (x, x);
        rig.frame (0.04);
    }
    EXPECT_EQ (rig.analyser.getCounters().repaintRequests, before);
}

TEST (SpectrumAnalyzerRepaint, SteadySilenceRequestsNothingOnceTheFloorIsPainted)
{
    AnalyserRig rig (48000.0);
    feedPeriodic (rig, periodicTones ({ { 171, 0.5 } }), 5);
    // Five seconds cover the 0.15 s until the target resets as well as the fall and the snap to
    // the floor. The assertion after the loop confirms that the floor was reached.
    for (int i = 0; i < 300; ++i)
        if (rig.frame (1.0 / 60.0))
            rig.render();
    ASSERT_EQ (rig.analyser.getDisplaySpectrum()[171], -100.0f);
    const int before = rig.analyser.getCounters().repaintRequests;
    for (int i = 0; i < 600; ++i)
        rig.frame (1.0 / 60.0);
    EXPECT_EQ (rig.analyser.getCounters().repaintRequests, before);
}

TEST (SpectrumAnalyzerRepaint, AColumnMovingFifteenHundredthsOfAPixelRepaints)
{
    // The two displacements bracket the 0.15 pixel threshold from either side.
    for (const auto& [pixels, repaints] : { std::pair{ 0.151, true }, std::pair{ 0.14, false } })
    {
        AnalyserRig rig (48000.0);
        const auto x = periodicTones ({ { 171, 0.5 } });
        for (int i = 0; i < 150; ++i)
        {
            rig.push (x, x);
            if (rig.frame (0.04))
                rig.render();
        }
        // Two repaints make the painted copy equal the settled display.
        for (bool listen : { true, false })
        {
            rig.processor.sidechainListen = listen;
            rig.push (x, x);
            ASSERT_TRUE (rig.frame (0.04));
        }
        // Pick a column near the tone, where the target stays put between frames.
        int bin = -1;
        // Only bins that own a column are drawn, so the nearest such bin is moved and not 171
        // itself.
        for (const auto& c : rig.analyser.getColumns())
            if (bin < 0 || std::abs (c.bin - 171) < std::abs (bin - 171))
                bin = c.bin;
        ASSERT_GE (bin, 0);
        const double dt = 0.04;
        // a is the share of the gap closed in one frame: 1 - 0.84^2.4, about 0.342.
        const double a = 1.0 - std::pow (0.84, 60.0 * dt);
        // The 100 dB range covers nine tenths of the area's height. An area 300 pixels high would
        // give about 0.37 dB per pixel.
        const double dbPerPixel = 100.0 / (0.9 * rig.area().getHeight());
        ASSERT_GT (rig.analyser.getTargetSpectrum()[(size_t)bin], -40.0f);
        // The next frame moves the display towards its target before comparing, so the offset is
        // enlarged by 1 / (1 - a). At 0.37 dB per pixel, 0.151 pixels is 0.056 dB; adding 0.085 dB
        // leaves that much after the frame.
        rig.analyser.displaySpectrumForTesting()[(size_t)bin] += (float)(pixels * dbPerPixel / (1.0 - a));
        rig.push (x, x);
        EXPECT_EQ (rig.frame (dt), repaints) << pixels;
    }
}

TEST (SpectrumAnalyzerRepaint, EqValueRateQualityListenAndEqSwitchRepaint)
{
    struct Case
    {
        const char* name;
        std::function<void (AnalyserRig&)> change;
    };
    // None of these changes comes with audio, so a repaint can only be due to the changed setting.
    const std::vector<Case> cases{
        { "eq value", [] (AnalyserRig& r) { GraveloxTest::setPlainValue (r.processor, "scEq3_gain", 5.0f); } },
        { "rate",
          [] (AnalyserRig& r)
          {
              r.processor.setRateAndBufferSizeDetails (96000.0, 512);
              r.processor.prepareToPlay (96000.0, 512);
          } },
        { "quality", [] (AnalyserRig& r) { GraveloxTest::setPlainValue (r.processor, "oversampling", 3.0f); } },
        { "listen", [] (AnalyserRig& r) { r.processor.sidechainListen = true; } },
        { "eq switch", [] (AnalyserRig& r) { GraveloxTest::setPlainValue (r.processor, "scEqGlobalEnabled", 0.0f); } },
    };
    for (const auto& c : cases)
    {
        AnalyserRig rig (48000.0);
        for (int i = 0; i < 5; ++i)
            if (rig.frame (1.0 / 60.0))
                rig.render();
        // The analyser must be idle first, or a leftover repaint would be mistaken for the effect
        // of the change. The last check then shows that a change causes one repaint and not a
        // continuing series.
        ASSERT_FALSE (rig.frame (1.0 / 60.0)) << c.name;
        c.change (rig);
        EXPECT_TRUE (rig.frame (1.0 / 60.0)) << c.name;
        rig.render();
        EXPECT_FALSE (rig.frame (1.0 / 60.0)) << c.name;
    }
}

TEST (SpectrumAnalyzerLifecycle, HidingClearsListen)
{
    AnalyserRig rig (48000.0);
    rig.processor.sidechainListen = true;
    rig.analyser.setVisible (false);
    // No step runs after hiding, so the flag has to be cleared within the visibility change
    // itself.
    EXPECT_FALSE (rig.processor.sidechainListen.load());
}

TEST (SpectrumAnalyzerLifecycle, FallbackClockServesNonPositiveTimes)
{
    AnalyserRig rig (48000.0);
    double ms = 5000.0;
    rig.analyser.clockMs = [&ms] { return ms; };
    rig.analyser.refreshSharedSpectrum (0.0, rig.plot(), rig.area());
    rig.analyser.displaySpectrumForTesting()[7] = 0.0f;
    // Both refreshes pass an unusable time, 0 and then NaN, so the elapsed 50 ms can only come
    // from the clock. That is an exponent of 3, and the display falls from 0 to about -40.7 dB.
    ms += 50.0;
    rig.analyser.refreshSharedSpectrum (std::nan (""), rig.plot(), rig.area());
    EXPECT_NEAR (rig.analyser.getDisplaySpectrum()[7], 100.0 * std::pow (0.84, 3.0) - 100.0, 1e-3);
}

TEST (SidechainEqQuality, IndexIsTruncatedClampedAndNanIsUltra)
{
    struct Case
    {
        float raw;
        int index;
    };
    // The fraction is dropped, not rounded, so 1.9 gives 1 and -0.5 gives 0; values beyond the
    // ends go to 0 or 3. NaN needs its own rule because converting it to an integer is undefined
    // in C++.
    for (const Case c : { Case{ 0.0f, 0 }, Case{ 1.9f, 1 }, Case{ 2.0f, 2 }, Case{ 3.0f, 3 }, Case{ 7.0f, 3 },
                          Case{ -1.0f, 0 }, Case{ -0.5f, 0 }, Case{ std::nanf (""), 3 } })
        EXPECT_EQ (SidechainEqDesign::qualityIndex (c.raw), c.index) << c.raw;
    // Indexes outside 0 to 3 must also give a defined floor, here one on each side.
    EXPECT_EQ (SidechainEqDesign::harmonicFloorDb (-4), 0.05);
    EXPECT_EQ (SidechainEqDesign::harmonicFloorDb (9), 0.0);
}
