/*
 * Checks the host-rate filter that processHostReferences runs in place on the side channels, from
 * channel 2 up, so that they line up with the main channels after their trip up and down. Its
 * output comes one sample later than that round trip. Tests force referenceMode to each of 0 to 3
 * and call reset() afterwards, so no state of the previous mode leaks into the next run. The last
 * tests cover the engine trials: a second oversampler must reuse the earlier results, and packed
 * selection must turn down shapes without timing them.
 */
#include "dsp/oversampling/OversamplingTestSupport.h"
#include "dsp/oversampling/OversamplingTrials.h"
#include "dsp/oversampling/PackedDecimatorTrial.h"

#include <gtest/gtest.h>

#include <string>

namespace
{
using namespace GraveloxTest;

struct Case
{
    const char* name;
    // The length is twice the latency plus one: latency 135 at factor 2 gives 271 taps.
    int factor, length;
    // The expected counts equal the length divided by 128 or 64, rounded down: 593 gives 4 and 9.
    size_t partitions128, partitions64;
};

std::ostream& operator<< (std::ostream& os, const Case& c)
{
    return os << c.name;
}

class HostReferenceFilter : public ::testing::TestWithParam<Case>
{
protected:
    // Filters s in place, taking block lengths from chunks in turn and starting over at the end of
    // the list; the last block is cut to what remains. The list needs at least one length above 0,
    // or the loop would make no progress. A channelCount of 0 stands for all channels.
    static void runReferences (Oversampler& os, Signal& s, const std::vector<int>& chunks, size_t channelCount)
    {
        size_t done = 0, index = 0;
        while (done < s[0].size())
        {
            const size_t n = std::min (s[0].size() - done, (size_t)chunks[index++ % chunks.size()]);
            // Rebuilt for every block because each pointer has to start at the current position.
            std::vector<float*> ptrs;
            for (auto& ch : s)
                ptrs.push_back (ch.data() + done);
            juce::dsp::AudioBlock<float> block (ptrs.data(), s.size(), n);
            os.processHostReferences (block, channelCount);
            done += n;
        }
    }
};

TEST_P (HostReferenceFilter, LengthAndPartitions)
{
    const auto& c = GetParam();
    auto os = productionOversampler (c.factor);
    os->initProcessing (512);
    ASSERT_TRUE (os->hasReferenceFilter());
    EXPECT_EQ (os->referenceLength, c.length);
    // Only the taps ahead of the centre are stored; the centre is kept apart and the other half is
    // the mirror image. At factor 2 that is 135 + 1 + 135 = 271.
    EXPECT_EQ ((int)os->referenceKernel.size(), (int)os->latency);
    EXPECT_EQ (os->referenceFir128[1].numPartitions(), c.partitions128);
    EXPECT_EQ (os->referenceFir64[0].numPartitions(), c.partitions64);
    // Which mode initProcessing settles on is left open here; it only has to be one of the four.
    EXPECT_GE (os->referenceMode, 0);
    EXPECT_LE (os->referenceMode, 3);
}

// Each mode, forced: an impulse on channel 2 gives the symmetric kernel one sample late.
TEST_P (HostReferenceFilter, ImpulseResponseOnASideChannel)
{
    const auto& c = GetParam();
    auto os = productionOversampler (c.factor);
    os->initProcessing (512);
    const int lat = (int)os->latency, length = os->referenceLength;

    for (int mode : { 0, 1, 2, 3 })
    {
        // The mode is written before reset(), so each pass starts in its own mode from silence.
        os->referenceMode = mode;
        os->reset();
        // The extra 200 samples leave room to see that the response ends after sample length.
        Signal s (6, std::vector<float> ((size_t)length + 200, 0.0f));
        s[2][0] = 1.0f;
        runReferences (*os, s, { 100 }, 0);
        EXPECT_NEAR (s[2][0], 0.0f, 1e-7f);
        // With latency 135 the centre lands on sample 136, one later than in the round trip.
        EXPECT_NEAR (s[2][(size_t)lat + 1], os->referenceCentre, 1e-6f) << "mode " << mode;
        for (int t = 0; t < lat; ++t)
        {
            ASSERT_NEAR (s[2][(size_t)(1 + t)], os->referenceKernel[(size_t)t], 1e-6f)
                << "mode " << mode << " tap " << t;
            // The mirrored half runs backwards from sample length: at length 271, tap 0 shows up
            // at samples 1 and 271, and tap 134 at 135 and 137.
            ASSERT_NEAR (s[2][(size_t)(length - t)], os->referenceKernel[(size_t)t], 1e-6f)
                << "mode " << mode << " tap " << t;
        }
        for (size_t i = (size_t)length + 1; i < s[2].size(); ++i)
            ASSERT_NEAR (s[2][i], 0.0f, 1e-6f) << "mode " << mode << " sample " << i;
        // These channels are filtered too but got silence, so anything here would have leaked over
        // from channel 2.
        for (size_t ch : { 3u, 4u, 5u })
            for (float v : s[ch])
                ASSERT_NEAR (v, 0.0f, 1e-7f);
    }
}

// Each mode, forced: a side channel filtered at the host rate lines up with the main
// channel's up-then-down round trip one sample later, for uneven block lengths.
TEST_P (HostReferenceFilter, AlignsWithTheRoundTrip)
{
    const auto& c = GetParam();
    auto os = productionOversampler (c.factor);
    os->initProcessing (512);

    const auto noise = randomSignal (1, 3000, 21);
    for (int mode : { 0, 1, 2, 3 })
    {
        os->referenceMode = mode;
        os->reset();
        Signal s (6, std::vector<float> (3000, 0.0f));
        // Main channel 0 and side channel 2 carry the same noise, so after filtering they may
        // differ only by the one-sample offset.
        s[0] = noise[0];
        s[2] = noise[0];
        const std::vector<int> chunks{ 37, 512, 1, 200, 99, 3 };
        // The round trip works on copies of channels 0 and 1, so s still holds the unfiltered
        // noise for runReferences below. The same chunk list drives both paths.
        const auto main = roundTrip (*os, Signal{ s[0], s[1] }, chunks, 2);
        runReferences (*os, s, chunks, 4);

        double worst = 0.0;
        // Starts at 1 because side sample i is compared with main sample i - 1.
        for (size_t i = 1; i < 3000; ++i)
            worst = std::max (worst, (double)std::abs (s[2][i] - main[0][i - 1]));
        EXPECT_LT (worst, 2e-5) << "mode " << mode;
    }
}

// The block form (transforms for long calls, the direct form for short ones, either kernel
// set) against a naive double-precision convolution with the measured kernel, one sample
// late, whatever the call lengths; channel 4 runs alone (count 5), unpaired.
TEST_P (HostReferenceFilter, BlockFormMatchesNaiveConvolution)
{
    const auto& c = GetParam();
    for (bool fused : { true, false })
    {
        auto os = productionOversampler (c.factor);
        // The fused pass is left out on a CPU without FMA; the pass with both flags cleared still
        // runs there.
        if (fused && ! os->cpu.avx2Fma)
            continue;
        // The flags are lowered before initProcessing, so that the setup already works with the
        // reduced set. They are only ever cleared, so no instruction the CPU lacks gets enabled.
        os->cpu.avx2Fma = os->cpu.avx2Fma && fused;
        os->cpu.avx2 = os->cpu.avx2 && fused;
        os->initProcessing (512);
        ASSERT_TRUE (os->hasReferenceFilter());
        const int lat = (int)os->latency, length = os->referenceLength;
        std::vector<double> h ((size_t)length);
        // Unfolds the stored half into the full kernel. At length 271, t 134 reads tap 134, t 135
        // the centre, and t 136 tap 271 - 1 - 136 = 134 again.
        for (int t = 0; t < length; ++t)
            h[(size_t)t] = t < lat ? os->referenceKernel[(size_t)t]
                                   : (t == lat ? os->referenceCentre : os->referenceKernel[(size_t)(length - 1 - t)]);

        // At length 271 this gives 1342 samples, of which 700 to 1010 are silenced below, with
        // noise on both sides.
        auto noise = randomSignal (6, (size_t)(800 + 2 * length), 77);
        for (size_t i = 700; i < 700 + (size_t)length + 40; ++i)
            noise[2][i] = noise[3][i] = noise[4][i] = 0.0f; // a silent stretch longer than the kernel
        for (const auto& chunks :
             { std::vector<int>{ 512 }, std::vector<int>{ 1 }, std::vector<int>{ 95, 96, 3, 700, 511, 8 } })
        {
            os->referenceMode = 3;
            // Calls of 96 samples and more take the transforms. The chunk lists give long calls
            // only, single samples only, and a mix in which 95 and 96 fall on either side of the
            // limit.
            os->referenceSpectralFrom = 96;
            os->reset();
            Signal s = noise;
            runReferences (*os, s, chunks, 5);
            for (size_t ch : { 2u, 3u, 4u })
            {
                double worst = 0.0;
                for (size_t i = 0; i < s[ch].size(); ++i)
                {
                    double want = 0.0;
                    // The sum stops where the input begins. For i 0 it has no terms, which is the
                    // one-sample delay.
                    for (int t = 0; t < length && t + 1 <= (int)i; ++t)
                        want += h[(size_t)t] * (double)noise[ch][i - 1 - (size_t)t];
                    worst = std::max (worst, std::abs ((double)s[ch][i] - want));
                }
                EXPECT_LT (worst, 2e-6) << "fused " << fused << " chunks " << chunks.size() << " channel " << ch;
            }
            // From here the kernel covers only silent input, and the output must be exact zeros
            // with no rounding residue from the transforms. At length 271 these are samples 972 to
            // 1010.
            for (size_t i = 700 + (size_t)length + 1; i < 700 + (size_t)length + 40; ++i)
                ASSERT_EQ (s[2][i], 0.0f) << "silence stays silence, sample " << i;
            // A count of 5 ends at channel 4, so channel 5 has to come back bit for bit.
            EXPECT_EQ (s[5], noise[5]);
        }
    }
}

INSTANTIATE_TEST_SUITE_P (Factors, HostReferenceFilter,
                          ::testing::Values (Case{ "X2", 2, 271, 2, 4 }, Case{ "X4", 4, 593, 4, 9 },
                                             Case{ "X8", 8, 965, 7, 15 }),
                          [] (const auto& info) { return std::string (info.param.name); });

TEST (HostReferenceFilterRules, OnlySixChannelOversamplersAboveFactorOne)
{
    // The first pair is ruled out by its factor, the other two by having fewer than six channels.
    for (auto [factor, channels] : { std::pair{ 1, 6 }, std::pair{ 2, 2 }, std::pair{ 4, 5 } })
    {
        auto os = productionOversampler (factor, (size_t)channels);
        os->initProcessing (256);
        EXPECT_FALSE (os->hasReferenceFilter()) << factor << " " << channels;
        EXPECT_EQ (os->referenceMode, 0);
    }
}

TEST (HostReferenceFilterRules, ChannelCounts)
{
    auto os = productionOversampler (2);
    os->initProcessing (256);
    const auto noise = randomSignal (6, 400, 31);

    for (int mode : { 0, 1, 2, 3 })
    {
        os->referenceMode = mode;
        struct Rule
        {
            size_t count;
            std::vector<bool> filtered;
        };
        // Counts 0 and 7 both mean all six channels. Otherwise channels from 2 up to the count are
        // filtered, so a count of 3 reaches only channel 2 and counts 1 and 2 reach none. Channels
        // 0 and 1 stay as they were throughout.
        for (const auto& rule :
             { Rule{ 0, { 0, 0, 1, 1, 1, 1 } }, Rule{ 7, { 0, 0, 1, 1, 1, 1 } }, Rule{ 4, { 0, 0, 1, 1, 0, 0 } },
               Rule{ 3, { 0, 0, 1, 0, 0, 0 } }, Rule{ 5, { 0, 0, 1, 1, 1, 0 } }, Rule{ 2, { 0, 0, 0, 0, 0, 0 } },
               Rule{ 1, { 0, 0, 0, 0, 0, 0 } } })
        {
            // Reference: every side channel filtered by mode 0 alone.
            os->referenceMode = 0;
            os->reset();
            Signal expected = noise;
            std::vector<float*> ep;
            for (auto& ch : expected)
                ep.push_back (ch.data());
            juce::dsp::AudioBlock<float> eb (ep.data(), 6, 400);
            os->processHostReferences (eb, 6);

            // Resetting after the reference run makes both runs start from silence; the remaining
            // history would otherwise show up as a difference.
            os->referenceMode = mode;
            os->reset();
            Signal s = noise;
            std::vector<float*> p;
            for (auto& ch : s)
                p.push_back (ch.data());
            juce::dsp::AudioBlock<float> block (p.data(), 6, 400);
            os->processHostReferences (block, rule.count);
            for (size_t ch = 0; ch < 6; ++ch)
            {
                // A channel the rule leaves out is compared with the raw noise, so unwanted
                // filtering fails just like missing filtering.
                const auto& want = rule.filtered[ch] ? expected[ch] : noise[ch];
                double worst = 0.0;
                for (size_t i = 0; i < 400; ++i)
                    worst = std::max (worst, (double)std::abs (s[ch][i] - want[i]));
                EXPECT_LT (worst, 1e-5) << "mode " << mode << " count " << rule.count << " channel " << ch;
            }
        }
    }
}

// Once the history is silent, the direct mode must output exact zeros and leave its ring and write
// position alone.
TEST (HostReferenceFilterRules, DirectModeRestsAfterSilence)
{
    auto os = productionOversampler (2);
    os->initProcessing (256);
    os->referenceMode = 0;
    os->reset();
    const int length = os->referenceLength;

    Signal s (6, std::vector<float> ((size_t)(2 * length + 50), 0.0f));
    s[2][0] = 0.7f;
    std::vector<float*> p;
    for (auto& ch : s)
        p.push_back (ch.data());

    // At length 271 the response to the impulse ends at sample 271, so a first block of 273
    // samples lets it pass completely.
    juce::dsp::AudioBlock<float> first (p.data(), 6, (size_t)length + 2);
    os->processHostReferences (first, 4);
    // The ring is copied here, after the impulse has gone, to be compared once the silent rest has
    // been processed.
    const auto ring = os->referenceRings[0];
    const int pos = os->referenceRingPos[0];
    EXPECT_EQ (os->referenceQuiet[0], 0);

    auto rest = juce::dsp::AudioBlock<float> (p.data(), 6, s[0].size()).getSubBlock ((size_t)length + 2);
    os->processHostReferences (rest, 4);
    for (size_t i = (size_t)length + 2; i < s[2].size(); ++i)
        ASSERT_EQ (s[2][i], 0.0f);
    // An unchanged ring and position show that the silent block was not written into the history.
    EXPECT_EQ (os->referenceRings[0], ring);
    EXPECT_EQ (os->referenceRingPos[0], pos);
}

//==============================================================================
TEST (EngineTrialCaches, SecondOversamplerTimesNothing)
{
    auto first = productionOversampler (8);
    first->initProcessing (512);
    // Read after the first oversampler is prepared, so any trials it needed are already counted.
    // Preparing the second one for 1024 samples in place of 512 must not start new ones.
    const int before = GraveloxOversamplingTrials::timedMeasurements();
    auto second = productionOversampler (8);
    second->initProcessing (1024);
    EXPECT_EQ (GraveloxOversamplingTrials::timedMeasurements(), before);
    EXPECT_EQ (second->packedThreshold4, first->packedThreshold4);
    EXPECT_EQ (second->packedThreshold8, first->packedThreshold8);
    for (size_t j = 0; j < 3; ++j)
    {
        const auto &a = first->stages[j], &b = second->stages[j];
        EXPECT_EQ (a.blockUpFrom, b.blockUpFrom);
        EXPECT_EQ (a.tiledUpFrom, b.tiledUpFrom);
        EXPECT_EQ (a.blockDownFrom, b.blockDownFrom);
        EXPECT_EQ (a.octetDownFrom, b.octetDownFrom);
    }
    // Only the long stages take part in the block up trial.
    EXPECT_EQ (first->stages[1].blockUpFrom, Oversampler::never);
    EXPECT_EQ (first->stages[2].blockUpFrom, Oversampler::never);
}

// Each call carries something the packed form does not take: eight lanes with the last flag false,
// six lanes, a size of 514, 257 in the fourth argument, and the odd size 135. The unchanged
// counter shows that the refusal comes before any timing.
TEST (EngineTrialCaches, PackedSelectionRefusesWhatItCannotRun)
{
    const std::vector<float> folded (300, 0.001f);
    const int before = GraveloxOversamplingTrials::timedMeasurements();
    using GraveloxPackedDecimator::selectThreshold;
    auto dot = &GraveloxFoldedDot::fourWide;
    EXPECT_EQ (selectThreshold (8, 0, 136, 68, 67, 0.5f, folded.data(), dot, false), Oversampler::never);
    EXPECT_EQ (selectThreshold (6, 0, 136, 68, 67, 0.5f, folded.data(), dot, true), Oversampler::never);
    EXPECT_EQ (selectThreshold (4, 0, 514, 258, 257, 0.5f, folded.data(), dot, true), Oversampler::never);
    EXPECT_EQ (selectThreshold (4, 0, 136, 257, 67, 0.5f, folded.data(), dot, true), Oversampler::never);
    EXPECT_EQ (selectThreshold (4, 0, 135, 68, 67, 0.5f, folded.data(), dot, true), Oversampler::never);
    EXPECT_EQ (GraveloxOversamplingTrials::timedMeasurements(), before);
}
} // namespace
