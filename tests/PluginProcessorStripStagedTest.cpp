// The staged strip loop against the per-sample loop: same settings, same seed, bit-identical output.
#include "support/ProcessorFixture.h"

#include <cstring>
#include <random>

namespace
{
using GraveloxTest::setPlainValue;

// Doubles as the rate passed to prepareToPlay and the time base of the test signal, so the
// frequencies in input are true hertz.
constexpr double fs = 48000.0;

struct Setting
{
    const char* id;
    float value;
};

// One run of the comparison. The settings go in before prepareToPlay, the later ones while audio
// is running. The block length must be at least 7, because the test also sends blocks of 7 samples
// through buffers allocated for this size.
struct Case
{
    const char* name;
    std::vector<Setting> settings;
    std::vector<Setting> later; ///< applied after a third of the run
    int block;
    /** The strip alone, as when the multiband engine is not prepared: only then does it run its own
        band split. */
    bool stripAlone = false;
};

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of Case.
// Failure messages then show the name instead of a raw byte dump.
void PrintTo (const Case& c, std::ostream* os)
{
    *os << c.name;
}

// Builds one side of the comparison. The two calls for a case may differ only in the staged flag,
// since another difference could show up as a bit mismatch.
std::unique_ptr<NewProjectAudioProcessor> make (const Case& c, bool staged)
{
    auto p = std::make_unique<NewProjectAudioProcessor> (false);
    for (const auto& s : c.settings)
        setPlainValue (*p, s.id, s.value);
    p->prepareToPlay (fs, c.block);
    if (c.stripAlone)
        p->multibandActive = false;
    p->stagedStripEnabled = staged;
    // The same rate and seed for both processors give them the same random sequence, so cases that
    // leave analogRandomness on can still be compared bit for bit.
    p->randomness.prepare (fs, 12345u);
    return p;
}

/** Music-like input on the main pair and a different signal on the sidechain pair. */
float input (int ch, int i)
{
    // Built once on the first call: four channels of 4096 samples from a fixed seed, repeated
    // every 4096 samples. The channel index must therefore stay below 4.
    static const std::vector<float> noise = []
    {
        std::mt19937 rng (7);
        std::normal_distribution<float> d (0.0f, 0.05f);
        std::vector<float> v (4 * 4096);
        for (auto& x : v)
            x = d (rng);
        return v;
    }();
    const double t = i / fs;
    // Integer division switches the level every 6000 samples, or 125 ms: samples 0 to 5999 play at
    // 1.0, 6000 to 11999 at 0.15, then 1.0 again. The jumps make the gain reduction move both ways
    // instead of settling.
    const double burst = (i / 6000) % 2 == 0 ? 1.0 : 0.15;
    // Even and odd channels get different tones, so left and right differ and the link and
    // mid/side cases have something to act on.
    const double tone = ch % 2 == 0 ? std::sin (2.0 * M_PI * 110.0 * t) + 0.4 * std::sin (2.0 * M_PI * 2300.0 * t)
                                    : std::sin (2.0 * M_PI * 155.0 * t) + 0.3 * std::sin (2.0 * M_PI * 4100.0 * t);
    const double side = ch >= 2 ? 0.6 * std::sin (2.0 * M_PI * 61.0 * t) : 0.0;
    return (float)(burst * 0.5 * tone + side) + noise[(size_t)(ch * 4096 + i % 4096)];
}

class StagedStrip : public ::testing::TestWithParam<Case>
{
};

TEST_P (StagedStrip, MatchesThePerSampleLoopExactly)
{
    const auto& c = GetParam();
    auto staged = make (c, true);
    auto plain = make (c, false);
    ASSERT_EQ (staged->getTotalNumInputChannels(), plain->getTotalNumInputChannels());
    const int channels = staged->getTotalNumInputChannels();
    const int total = 48000;
    // Block lengths vary around the prepared size, as hosts do.
    const int lengths[] = { c.block, 1, c.block / 3, c.block, 7, c.block - 1 };
    juce::AudioBuffer<float> a (channels, c.block), b (channels, c.block);
    juce::MidiBuffer midi;
    int pos = 0, k = 0;
    bool changed = false;
    while (pos < total)
    {
        // The last block is cut to end exactly at the total. The lower bound of 1 guards against a
        // zero length, which would leave the position standing still and the loop endless.
        const int n = std::min (std::max (1, lengths[k++ % 6]), total - pos);
        // Both processors get the later settings at the same block boundary, the first at or after
        // sample 16000, and only once.
        if (! changed && pos >= total / 3)
        {
            for (const auto& s : c.later)
            {
                setPlainValue (*staged, s.id, s.value);
                setPlainValue (*plain, s.id, s.value);
            }
            changed = true;
        }
        // The last argument keeps the existing allocation for shorter blocks. The old contents are
        // not cleared, which is fine because the loop below writes each sample of each channel.
        a.setSize (channels, n, false, false, true);
        b.setSize (channels, n, false, false, true);
        for (int ch = 0; ch < channels; ++ch)
            for (int i = 0; i < n; ++i)
                a.setSample (ch, i, input (ch, pos + i));
        // The copy has to be taken before processing, because processBlock overwrites its buffer
        // with the output.
        b.makeCopyOf (a, true);
        staged->processBlock (a, midi);
        plain->processBlock (b, midi);
        // Only the first two channels, the main pair, are compared. Comparing bytes is stricter
        // than comparing floats: 0.0 and -0.0 count as different, while identical NaN patterns
        // count as equal.
        for (int ch = 0; ch < 2; ++ch)
            ASSERT_EQ (std::memcmp (a.getReadPointer (ch), b.getReadPointer (ch), sizeof (float) * (size_t)n), 0)
                << "channel " << ch << " at sample " << pos;
        // The published meters must agree after each block too, which catches a gain path that
        // differs without changing the audio.
        ASSERT_EQ (staged->gainReductionDb[0].load(), plain->gainReductionDb[0].load()) << pos;
        ASSERT_EQ (staged->gainReductionDb[1].load(), plain->gainReductionDb[1].load()) << pos;
        ASSERT_EQ (staged->grLimitActive.load(), plain->grLimitActive.load()) << pos;
        pos += n;
    }
}

// Saturation off: above factor 1 the oversampler's engines are picked by timing at prepare, so two
// processors may differ in the last bit there; the strip loop under test sits before it.
const std::vector<Setting> compressing{
    { "threshold", 24.0f }, { "ratio", 4.0f }, { "knee", 6.0f }, { "saturation", 0.0f }
};

// Takes the base by value, so the shared list stays as it is. Additions go to the end and are
// applied last, so a repeated id overrides the base: the Limit case ends up with threshold 40, not
// 24.
std::vector<Setting> with (std::vector<Setting> base, std::initializer_list<Setting> more)
{
    base.insert (base.end(), more);
    return base;
}

INSTANTIATE_TEST_SUITE_P (
    Cases, StagedStrip,
    ::testing::Values (
        Case{ "DefaultsAtEco", { { "oversampling", 0.0f } }, {}, 512 },
        Case{ "CleanCompressing", compressing, { { "ratio", 8.0f } }, 512 },
        Case{ "CleanNoRandomnessShared",
              with (compressing, { { "analogRandomness", 0.0f } }),
              { { "link", 70.0f } },
              512 },
        Case{ "LinkPartial", with (compressing, { { "link", 40.0f } }), {}, 256 },
        Case{ "MidSide", with (compressing, { { "msMode", 1.0f }, { "link", 80.0f } }), {}, 512 },
        Case{ "SidechainMix",
              with (compressing, { { "scMix", 60.0f }, { "scDetectorMode", 0.7f } }),
              { { "scMix", 100.0f } },
              512 },
        Case{ "SidechainPoints",
              with (compressing, { { "scEq2_gain", 9.0f },
                                   { "scEq5_en", 0.0f },
                                   { "scEq5_type", 5.0f },
                                   { "scEq5_gain", 6.0f },
                                   { "scEq6_en", 0.0f },
                                   { "scEq6_type", 4.0f } }),
              { { "scEq2_freq", 300.0f }, { "scEq5_freq", 220.0f }, { "scEq1_en", 2.0f }, { "scEq7_en", 0.0f } },
              512 },
        Case{ "Limit", with (compressing, { { "grLimit", 6.0f }, { "threshold", 40.0f } }), {}, 1024 },
        Case{ "LookaheadChange", compressing, { { "ahead", 12.0f } }, 512 },
        Case{ "NoLookahead", with (compressing, { { "ahead", 0.0f } }), {}, 512 },
        Case{ "BandLimited",
              with (compressing, { { "compBandLow", 200.0f }, { "compBandHigh", 5000.0f } }),
              { { "compBandHigh", 2000.0f } },
              512,
              true },
        Case{ "Warm", with (compressing, { { "compressorHarmonics", 1.0f } }), {}, 512 },
        Case{ "Punch", with (compressing, { { "compressorHarmonics", 2.0f } }), {}, 512 },
        Case{ "Vintage", with (compressing, { { "compressorHarmonics", 3.0f } }), {}, 512 },
        Case{ "Fat", with (compressing, { { "compressorHarmonics", 4.0f } }), {}, 512 },
        Case{ "StyleChange", compressing, { { "compressorHarmonics", 2.0f } }, 512 },
        Case{ "EcoSaturated", with (compressing, { { "oversampling", 0.0f }, { "saturation", 80.0f } }), {}, 512 },
        Case{ "UltraLatency", with (compressing, { { "oversampling", 3.0f } }), {}, 512 }),
    [] (const auto& info) { return std::string (info.param.name); });
} // namespace
