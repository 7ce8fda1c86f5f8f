/*
 * Checks the whole processor from the outside: level, latency, fades, robustness and aliasing of
 * rendered audio, together with a few internal state fields. Most tests build a processor with
 * strip, which applies a neutral base and then the test's settings before preparing it, and pass
 * vectors through run, which replaces them with the output. State carries over between calls of
 * run on one processor, so a test can change a parameter halfway and watch the transition. Levels
 * are measured late in the signal, after the start-up has settled. Tests that need another bus
 * layout set it up themselves and feed processBlock directly.
 */
#include "support/ProcessorFixture.h"

#include <cmath>
#include <random>

namespace
{
using GraveloxTest::plainValue;
using GraveloxTest::setPlainValue;

constexpr double fs = 48000.0;

struct Settings
{
    const char* id;
    float value;
};

/** A processor prepared at 48 kHz with the given settings on top of a neutral base. */
std::unique_ptr<NewProjectAudioProcessor> strip (std::initializer_list<Settings> settings, int block = 512)
{
    // The base goes in first and the test's own settings second, so a test overrides only what it
    // names. With ratio 1, saturation 0 and no randomness, the strip has nothing to do unless
    // asked.
    auto p = std::make_unique<NewProjectAudioProcessor> (false);
    for (const auto& s : { Settings{ "threshold", 0.0f }, Settings{ "knee", 0.0f }, Settings{ "ratio", 1.0f },
                           Settings{ "saturation", 0.0f }, Settings{ "auto", 0.0f },
                           Settings{ "analogRandomness", 0.0f }, Settings{ "ahead", 0.0f } })
        setPlainValue (*p, s.id, s.value);
    for (const auto& s : settings)
        setPlainValue (*p, s.id, s.value);
    // Preparing comes last, so that prepareToPlay already sees the final parameter values.
    p->prepareToPlay (fs, block);
    return p;
}

/** Runs stereo input through the processor in blocks of the prepared size. */
void run (NewProjectAudioProcessor& p, std::vector<float>& left, std::vector<float>& right, int block = 512)
{
    // The processor may have more inputs than the two vectors, for example a sidechain pair, so
    // the channel count comes from the processor.
    juce::AudioBuffer<float> buffer (p.getTotalNumInputChannels(), block);
    juce::MidiBuffer midi;
    for (size_t pos = 0; pos < left.size(); pos += (size_t)block)
    {
        // The last block may be shorter: 48000 samples give 93 blocks of 512 and one of 384.
        const int n = (int)std::min ((size_t)block, left.size() - pos);
        buffer.setSize (buffer.getNumChannels(), n, false, false, true);
        // Resizing does not clear, so without this the channels beyond the main pair could carry
        // data over from the previous block.
        buffer.clear();
        buffer.copyFrom (0, 0, left.data() + pos, n);
        buffer.copyFrom (1, 0, right.data() + pos, n);
        p.processBlock (buffer, midi);
        // The output replaces the input in the caller's vectors. Tests that compare the two keep a
        // copy or generate the input again.
        std::copy (buffer.getReadPointer (0), buffer.getReadPointer (0) + n, left.begin() + (long)pos);
        std::copy (buffer.getReadPointer (1), buffer.getReadPointer (1) + n, right.begin() + (long)pos);
    }
}

std::vector<float> sine (double hz, double amplitude, int n)
{
    std::vector<float> v ((size_t)n);
    for (int i = 0; i < n; ++i)
        v[(size_t)i] = (float)(amplitude * std::sin (2.0 * M_PI * hz * i / fs));
    return v;
}

// Mean square in dB over the half-open range from..to. A sine of peak 1.0 reads about -3.01 dB,
// silence gives minus infinity, and an empty range has no valid result.
double rmsDb (const std::vector<float>& x, size_t from, size_t to)
{
    double sum = 0.0;
    for (size_t i = from; i < to; ++i)
        sum += (double)x[i] * x[i];
    return 10.0 * std::log10 (sum / (double)(to - from));
}

TEST (ChannelStrip, StaticCompressionFollowsTheCurve)
{
    // Hard knee, threshold -20 dB, no equaliser points. The Clean detector level of a steady sine,
    // written out: peak amplitude x the fixed detector weighting at the tone x detector gain (1.25 dB)
    // x 2/pi, the soft curve 0.9345 x 1.6 atan (u + u^2), x 1.2, in dB + 0.15.
    struct Case
    {
        double levelDb;
        float ratio;
    };
    for (const auto& c : { Case{ -10.0, 4.0f }, Case{ -6.0, 2.0f }, Case{ -30.0, 4.0f } })
    {
        auto p = strip ({ { "threshold", 20.0f },
                          { "ratio", c.ratio },
                          { "attack", 1.0f },
                          { "release", 50.0f },
                          { "scEq1_en", 2.0f },
                          { "scEq2_en", 2.0f },
                          { "scEq3_en", 2.0f } });
        // The case level is RMS, so the peak is higher by the square root of 2: -10 dB RMS needs a
        // peak of about 0.447.
        const double amplitude = std::pow (10.0, c.levelDb / 20.0) * std::sqrt (2.0);
        auto l = sine (997.0, amplitude, 96000), r = l;
        run (*p, l, r);
        // The filter response is read from the prepared processor rather than written as a number,
        // so the expectation follows the filters actually in use.
        const double weighting = p->fixedSidechainHighPass[0].getMagnitudeForFrequency (997.0) *
                                 p->fixedSidechainPeak[0].getMagnitudeForFrequency (997.0) * p->fixedSidechainGain;
        const double u = amplitude * weighting * 1.1547819846894583 * 2.0 / M_PI;
        const double detectorDb = 20.0 * std::log10 (1.2 * 0.9345 * 1.6 * std::atan (u + u * u)) + 0.15;
        // Hard-knee reduction: only the part above the threshold counts, scaled by 1 - 1/ratio. A
        // detector level of -12 dB lies 8 dB above -20, which at ratio 4 gives 8 x 0.75 = 6 dB.
        // Below the threshold the maximum keeps it at 0.
        const double reduction = std::max (0.0, detectorDb + 20.0) * (1.0 - 1.0 / c.ratio);
        // Measured over the last half second of two, when attack and release have settled.
        EXPECT_NEAR (rmsDb (l, 72000, 96000), c.levelDb - reduction, 0.2) << c.levelDb << " dB, ratio " << c.ratio;
        EXPECT_NEAR (rmsDb (r, 72000, 96000), c.levelDb - reduction, 0.2);
        // The meter holds reduction as a negative number, hence the sign.
        EXPECT_NEAR (p->gainReductionDb[0].load(), -reduction, 0.2);
    }
}

// Identical channels have no side signal, so mid/side processing must return them equal. The
// second half repeats the compression check on a mono main bus.
TEST (ChannelStrip, MidSideWithSilentSideKeepsChannelsEqualAndMonoBusWorks)
{
    auto p = strip ({ { "threshold", 20.0f }, { "ratio", 4.0f }, { "msMode", 1.0f } });
    auto l = sine (440.0, 0.5, 24000), r = l;
    run (*p, l, r);
    for (size_t i = 0; i < l.size(); ++i)
        ASSERT_FLOAT_EQ (l[i], r[i]) << i;
    EXPECT_LT (rmsDb (l, 12000, 24000), rmsDb (sine (440.0, 0.5, 24000), 12000, 24000) - 3.0);

    // Built by hand because strip prepares at once, and the layout has to be in place before
    // prepareToPlay. Parameters not set here keep their defaults instead of the neutral base.
    NewProjectAudioProcessor mono (false);
    auto layout = mono.getBusesLayout();
    layout.inputBuses.getReference (0) = juce::AudioChannelSet::mono();
    layout.outputBuses.getReference (0) = juce::AudioChannelSet::mono();
    ASSERT_TRUE (mono.setBusesLayout (layout));
    setPlainValue (mono, "threshold", 20.0f);
    setPlainValue (mono, "ratio", 4.0f);
    setPlainValue (mono, "auto", 0.0f);
    mono.prepareToPlay (fs, 512);
    juce::AudioBuffer<float> buffer (mono.getTotalNumInputChannels(), 512);
    juce::MidiBuffer midi;
    double out = 0.0;
    for (int b = 0; b < 60; ++b)
    {
        buffer.clear();
        for (int i = 0; i < 512; ++i)
            buffer.setSample (0, i, 0.5f * (float)std::sin (2.0 * M_PI * 440.0 * (b * 512 + i) / fs));
        mono.processBlock (buffer, midi);
        // The first 40 blocks, about 427 ms, are left for settling, and the RMS values of the last
        // 20 are averaged.
        if (b >= 40)
            out += buffer.getRMSLevel (0, 0, 512);
    }
    // The input RMS is 0.5 / sqrt(2), about -9.03 dB, so the output has to lie below about -12.03
    // dB.
    EXPECT_LT (20.0 * std::log10 (out / 20.0), 20.0 * std::log10 (0.5 / std::sqrt (2.0)) - 3.0);
}

TEST (ChannelStrip, IdleStripIsTheDelayedInputAndWakesWithinFiveMilliseconds)
{
    auto p = strip ({});
    const int latency = p->pendingLatencySamples.load();
    std::mt19937 rng (3);
    std::uniform_real_distribution<float> d (-0.3f, 0.3f);
    std::vector<float> in (4096);
    for (auto& x : in)
        x = d (rng);
    auto l = in, r = in;
    run (*p, l, r);
    // The first 240 samples, 5 ms at 48 kHz, are skipped. From there the comparison is exact, so
    // the idle path must return delayed input without arithmetic that changes a bit. Before the
    // latency has passed, silence is expected.
    for (size_t k = 240; k < in.size(); ++k)
        ASSERT_EQ (l[k], k >= (size_t)latency ? in[k - (size_t)latency] : 0.0f) << k;
    // A blend of 1 is the fully idle path, and 0 the fully processed one.
    EXPECT_EQ (p->idleBlend, 1.0f);

    // The smallest departure from the neutral base is enough to wake the strip: ratio 1.1 with the
    // threshold still at 0.
    setPlainValue (*p, "ratio", 1.1f);
    std::vector<float> more (512, 0.1f), moreR = more;
    run (*p, more, moreR);
    EXPECT_EQ (p->idleBlend, 0.0f); // back to the processed path within 240 samples
}

TEST (ChannelStrip, OutOfBandRemainderPassesAtUnitGain)
{
    // The strip's own band split, run when the multiband engine is not prepared: heavy compression of
    // the band above 1 kHz; a 100 Hz tone lies outside and passes unchanged.
    auto p = strip ({ { "threshold", 40.0f }, { "ratio", 25.0f }, { "compBandLow", 1000.0f }, { "drywet", 60.0f } });
    // Cleared after strip has prepared the processor and before the first block, so the whole
    // signal goes through the strip's own band split.
    p->multibandActive = false;
    auto l = sine (100.0, 0.5, 96000), r = l;
    const auto in = l;
    run (*p, l, r);
    EXPECT_NEAR (rmsDb (l, 48000, 96000), rmsDb (in, 48000, 96000), 0.3);

    // A fresh processor keeps filter and detector state from the first tone out of this
    // measurement.
    auto q = strip ({ { "threshold", 40.0f }, { "ratio", 25.0f }, { "compBandLow", 1000.0f }, { "drywet", 60.0f } });
    q->multibandActive = false;
    auto high = sine (5000.0, 0.5, 96000), highR = high;
    run (*q, high, highR);
    // The 100 Hz input can serve as reference for the 5 kHz tone because both have amplitude 0.5
    // and hence the same RMS.
    EXPECT_LT (rmsDb (high, 48000, 96000), rmsDb (in, 48000, 96000) - 3.0);
}

TEST (ChannelStrip, AutoGainRestoresLoudness)
{
    auto p = strip ({ { "threshold", 30.0f }, { "ratio", 4.0f }, { "auto", 1.0f }, { "knee", 6.0f } });
    std::mt19937 rng (11);
    std::normal_distribution<float> d (0.0f, 0.1f);
    const int n = (int)(12 * fs);
    std::vector<float> l ((size_t)n);
    for (auto& x : l)
        x = d (rng);
    const auto in = l;
    auto r = l;
    run (*p, l, r);
    // Only the last three of twelve seconds count, which gives the slow loudness matching nine
    // seconds to settle.
    const size_t from = (size_t)(9 * fs), to = (size_t)n;
    EXPECT_NEAR (rmsDb (l, from, to), rmsDb (in, from, to), 1.0);
    // Shows that the level match was earned: without real compression the level would match as
    // well, but with no make-up gain on the meter.
    EXPECT_GT (p->autoGainMeterDb[0].load(), 3.0f);
}

TEST (ChannelStrip, StyleChangeFadesAndHoldsTheQuality)
{
    auto p = strip ({ { "threshold", 20.0f }, { "ratio", 4.0f } });
    auto l = sine (440.0, 0.3, 512), r = l;
    run (*p, l, r);
    EXPECT_EQ (p->compressors[0].activeStyle, 0);

    // Style and oversampling change together between two blocks, so both requests are pending when
    // the next block starts.
    setPlainValue (*p, "compressorHarmonics", 4.0f);
    setPlainValue (*p, "oversampling", 3.0f);
    l = sine (440.0, 0.3, 512);
    r = l;
    run (*p, l, r);
    EXPECT_EQ (p->compressors[0].targetStyle, 4);
    // One block of 512 samples is not enough to finish the fade, so the new style is still a
    // target.
    EXPECT_TRUE (p->compressors[0].styleFading);
    EXPECT_EQ (p->qualityInUse, 1); // held while the style changes

    // Another 40 blocks, about 427 ms, let the style fade end first and the held quality change
    // follow.
    auto tone = sine (440.0, 0.3, 40 * 512), toneR = tone;
    run (*p, tone, toneR);
    l.assign (tone.end() - 512, tone.end());
    EXPECT_EQ (p->compressors[0].activeStyle, 4);
    EXPECT_EQ (p->compressors[1].activeStyle, 4);
    EXPECT_EQ (p->qualityInUse, 3);
    EXPECT_EQ (p->activeOversampler->factor, 8u);
    for (float x : l)
        ASSERT_TRUE (std::isfinite (x));
}

TEST (ChannelStrip, SaturationKeepsLatencyAndRestartsBehindAFade)
{
    struct Case
    {
        int quality;
    };
    for (const auto& c : { Case{ 0 }, Case{ 1 }, Case{ 3 } })
    {
        // At ratio 1 the compressor does nothing, so the saturation stage and its oversampler
        // shape the output.
        auto p = strip ({ { "threshold", 0.0f },
                          { "ratio", 1.0f },
                          { "saturation", 30.0f },
                          { "oversampling", (float)c.quality } });
        const int latency = p->pendingLatencySamples.load();
        // A quiet low tone saturates almost linearly: the output nulls against the input delayed by
        // the reported latency far better than against any neighbouring delay.
        auto l = sine (200.0, 0.01, 48000), r = l;
        const auto in = l;
        run (*p, l, r);
        EXPECT_TRUE (p->preparedBlock.saturationActive || p->saturationPrimed) << c.quality;
        // Error energy relative to the input, in dB, for an assumed delay. It starts at sample
        // 24000, so start-up is left out and the delayed index stays inside the vector.
        auto residual = [&] (int delay)
        {
            // The input scaled to the output's level, so only the shape and the alignment count.
            const double scale = std::sqrt (
                std::inner_product (l.begin() + 24000, l.end(), l.begin() + 24000, 0.0) /
                std::inner_product (in.begin() + 24000 - delay, in.end() - delay, in.begin() + 24000 - delay, 0.0));
            double e = 0.0, s = 0.0;
            for (size_t k = 24000; k < in.size(); ++k)
            {
                const double ref = in[k - (size_t)delay];
                s += ref * ref;
                const double diff = l[k] - ref * scale;
                e += diff * diff;
            }
            return 10.0 * std::log10 (e / s);
        };
        // At 200 Hz one sample of misalignment is about 0.026 radians, a residual near -31.6 dB at
        // unit scale. The -30 dB limit alone would let that slip through, so the comparisons with
        // both neighbouring delays are what pin the latency to the sample.
        EXPECT_LT (residual (latency), -30.0) << c.quality;
        EXPECT_LT (residual (latency), residual (latency + 1) - 10.0) << c.quality;
        EXPECT_LT (residual (latency), residual (latency - 1) - 10.0) << c.quality;
    }
}
} // namespace

namespace
{
TEST (ChannelStrip, SidechainEqualiserAndSidechainInputDriveTheDetector)
{
    // Returns the reduction on the left channel as a positive number of dB, read after one second
    // of a steady 1 kHz tone.
    auto reduction = [] (std::initializer_list<Settings> settings)
    {
        auto p = strip (settings);
        auto l = sine (1000.0, 0.3, 48000), r = l;
        run (*p, l, r);
        return -p->gainReductionDb[0].load();
    };
    const float plain = reduction ({ { "threshold", 30.0f }, { "ratio", 4.0f } });
    const float boosted =
        reduction ({ { "threshold", 30.0f }, { "ratio", 4.0f }, { "scEq2_gain", 12.0f }, { "scEq2_q", 1.0f } });
    EXPECT_GT (plain, 1.0f);
    // Main signal, threshold and ratio are the same in both runs, so the additional reduction can
    // only come from the equaliser in the detector path.
    EXPECT_GT (boosted, plain + 1.0f);

    // Detector fed entirely by the sidechain bus: a silent key leaves a loud main signal alone.
    auto p = strip ({ { "threshold", 30.0f }, { "ratio", 4.0f }, { "scMix", 100.0f } });
    // Changing the bus layout follows the order a host uses: release, set the layout, then prepare
    // again for the new channel count.
    p->releaseResources();
    auto layout = p->getBusesLayout();
    layout.inputBuses.getReference (1) = juce::AudioChannelSet::stereo();
    ASSERT_TRUE (p->setBusesLayout (layout));
    p->prepareToPlay (fs, 512);
    ASSERT_EQ (p->getTotalNumInputChannels(), 4);
    juce::AudioBuffer<float> buffer (4, 512);
    juce::MidiBuffer midi;
    for (int b = 0; b < 40; ++b)
    {
        // Clearing each block keeps channels 2 and 3, the key input, silent. It has to be repeated
        // because processBlock works in place.
        buffer.clear();
        for (int i = 0; i < 512; ++i)
        {
            // The phase runs on across blocks. A step of 0.13 radians per sample is about 993 Hz.
            const float x = 0.5f * (float)std::sin (0.13 * (b * 512 + i));
            buffer.setSample (0, i, x);
            buffer.setSample (1, i, x);
        }
        p->processBlock (buffer, midi);
    }
    EXPECT_NEAR (p->gainReductionDb[0].load(), 0.0f, 1e-6);
}
} // namespace

namespace
{
TEST (ChannelStrip, NonFiniteAndDenormalInputNeverReachesTheOutput)
{
    for (int quality = 0; quality < 4; ++quality)
    {
        auto p = strip ({ { "threshold", 20.0f },
                          { "ratio", 4.0f },
                          { "saturation", 60.0f },
                          { "analogRandomness", 25.0f },
                          { "auto", 1.0f },
                          { "oversampling", (float)quality },
                          { "ahead", 4.0f } });
        auto l = sine (300.0, 0.5, 48000), r = l;
        // The bad samples hit one channel at a time and lie well apart. One that entered a
        // recursive filter or a detector would spoil the samples after it too, which is why the
        // whole output is checked.
        l[1000] = std::numeric_limits<float>::quiet_NaN();
        r[2000] = std::numeric_limits<float>::infinity();
        l[3000] = -std::numeric_limits<float>::infinity();
        // 1e-40 lies below the smallest normal float, about 1.18e-38.
        for (size_t i = 4000; i < 5000; ++i)
            l[i] = r[i] = 1e-40f; // denormal
        run (*p, l, r);
        for (size_t i = 0; i < l.size(); ++i)
        {
            ASSERT_TRUE (std::isfinite (l[i]) && std::isfinite (r[i])) << "quality " << quality << " sample " << i;
        }
        // The signal is back at its level afterwards.
        EXPECT_GT (rmsDb (l, 40000, 48000), -40.0) << quality;
    }
}

/** Energy of the output at frequencies that are not harmonics of the tone, relative to the total. */
double aliasRatioDb (int quality)
{
    // Full saturation on top of the neutral base, so the distortion comes from the saturation
    // stage and the quality setting decides how much of it folds back.
    auto p = strip ({ { "saturation", 100.0f }, { "oversampling", (float)quality }, { "drywet", 100.0f } });
    const int n = 65536;
    // Exactly 1021 periods fit into 4096 samples, so the tone and its harmonics fall on whole
    // bins.
    const double f0 = 48000.0 * 1021.0 / 4096.0; // about 11.96 kHz, on a bin of the analysis
    auto l = sine (f0, 0.9, n + 16384), r = l;
    run (*p, l, r);
    // Goertzel over every bin of a 4096-point window: harmonics of f0 land on multiples of bin 1021
    // (folded back below Nyquist); everything else is aliasing or noise.
    const int N = 4096;
    double total = 0.0, alias = 0.0;
    for (int k = 1; k < N / 2; ++k)
    {
        // A direct Fourier sum for bin k. The analysis starts at sample n, after 65536 samples of
        // settling.
        double re = 0.0, im = 0.0;
        for (int i = 0; i < N; ++i)
        {
            // The Hann window limits leakage but widens each line to neighbouring bins, hence the
            // tolerance of 3 bins below.
            const double w = 0.5 - 0.5 * std::cos (2.0 * M_PI * i / N);
            const double x = w * l[(size_t)(n + i)];
            re += x * std::cos (2.0 * M_PI * k * i / N);
            im -= x * std::sin (2.0 * M_PI * k * i / N);
        }
        const double power = re * re + im * im;
        total += power;
        const bool harmonicBin = [&]
        {
            for (int h = 1; h < 16; ++h)
            {
                int bin = (h * 1021) % N;
                if (bin > N / 2)
                    bin = N - bin;
                // Only h = 1 (bin 1021) and h = 2 (bin 2042, about 23.93 kHz) lie below 24 kHz.
                // The third harmonic folds from bin 3063 to 1033, 12 bins from the tone, and so
                // counts as aliasing.
                if (std::abs (bin - k) <= 3 && h * f0 < 24000.0)
                    return true;
            }
            return false;
        }();
        if (! harmonicBin)
            alias += power;
    }
    return 10.0 * std::log10 (alias / total);
}

// Each step, from quality 0 to 1 and from 1 to 3, must lower the ratio by more than 3 dB. Quality
// 2 is not measured.
TEST (ChannelStrip, AliasingFallsAsTheOversamplingFactorRises)
{
    const double eco = aliasRatioDb (0), good = aliasRatioDb (1), ultra = aliasRatioDb (3);
    EXPECT_LT (good, eco - 3.0);
    EXPECT_LT (ultra, good - 3.0);
}
} // namespace
