#include "support/ProcessorFixture.h"

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

namespace
{
using GraveloxTest::setPlainValue;

constexpr double fs = 48000.0;
const char* const qualityNames[4] = { "Eco", "Good", "Better", "Ultra" };

/** Heavy compression: a 1 kHz tone 24 dB over the threshold at the limiting ratio. */
std::unique_ptr<NewProjectAudioProcessor> heavyCompressor (int quality)
{
    auto p = std::make_unique<NewProjectAudioProcessor> (false);
    for (const auto& [id, value] :
         std::initializer_list<std::pair<const char*, float>>{ { "threshold", 30.0f },
                                                               { "ratio", 25.0f },
                                                               { "knee", 0.0f },
                                                               { "auto", 0.0f },
                                                               { "analogRandomness", 0.0f },
                                                               { "oversampling", (float)quality } })
        setPlainValue (*p, id, value);
    p->prepareToPlay (fs, 1024);
    return p;
}

/** Appends n samples of the tone (continuing at sample t) processed in blocks of the given size. */
void run (NewProjectAudioProcessor& p, int n, int block, int& t, std::vector<float>& out)
{
    juce::AudioBuffer<float> buffer (p.getTotalNumInputChannels(), block);
    juce::MidiBuffer midi;
    for (int done = 0; done < n; done += block)
    {
        const int m = std::min (block, n - done);
        buffer.setSize (buffer.getNumChannels(), m, false, false, true);
        buffer.clear();
        for (int i = 0; i < m; ++i)
        {
            const float x = (float)(0.5 * std::sin (2.0 * M_PI * 1000.0 * (double)(t + i) / fs));
            buffer.setSample (0, i, x);
            buffer.setSample (1, i, x);
        }
        t += m;
        p.processBlock (buffer, midi);
        out.insert (out.end(), buffer.getReadPointer (0), buffer.getReadPointer (0) + m);
    }
}

float peak (const std::vector<float>& x, size_t from, size_t to)
{
    float m = 0.0f;
    for (size_t i = from; i < to; ++i)
        m = std::max (m, std::abs (x[i]));
    return m;
}

float largestStep (const std::vector<float>& x, size_t from, size_t to)
{
    float m = 0.0f;
    for (size_t i = std::max<size_t> (from, 1); i < to; ++i)
        m = std::max (m, std::abs (x[i] - x[i - 1]));
    return m;
}

/** Peaks over half periods of the tone (24 samples). */
std::vector<float> envelope (const std::vector<float>& x, size_t from, size_t to)
{
    std::vector<float> e;
    for (size_t i = from; i + 24 <= to; i += 24)
        e.push_back (peak (x, i, i + 24));
    return e;
}

struct SwitchCase
{
    int from, to, block;
    bool withStyle;
};

std::string caseName (const SwitchCase& c)
{
    return std::string (qualityNames[c.from]) + "To" + qualityNames[c.to] + "_block" + std::to_string (c.block) +
           (c.withStyle ? "_withStyle" : "");
}

class QualitySwitch : public ::testing::TestWithParam<SwitchCase>
{
};

// Under heavy compression the old switch passed the uncompressed input for about 140 ms (30 dB louder).
TEST_P (QualitySwitch, StaysAtTheCompressedLevelWithoutClickAndDipsOnce)
{
    const auto& c = GetParam();
    auto p = heavyCompressor (c.from);
    std::vector<float> y;
    int t = 0;
    run (*p, (int)(1.5 * fs), c.block, t, y);
    const size_t switchAt = y.size();
    const float before = peak (y, switchAt - 24000, switchAt);
    const float stepBefore = largestStep (y, switchAt - 24000, switchAt);
    ASSERT_GT (before, 0.01f);
    ASSERT_LT (before, 0.1f); // compressed well below the 0.5 input

    setPlainValue (*p, "oversampling", (float)c.to);
    if (c.withStyle)
        setPlainValue (*p, "compressorHarmonics", 4.0f);
    run (*p, (int)(1.5 * fs), c.block, t, y);
    ASSERT_EQ (p->qualityInUse, c.to);
    const float after = peak (y, y.size() - 24000, y.size());
    const float stepAfter = largestStep (y, y.size() - 24000, y.size());

    // The transition: everything from the request until 0.5 s later.
    const size_t end = switchAt + 24000;
    const float steadyPeak = std::max (before, after);
    EXPECT_LE (peak (y, switchAt, end), steadyPeak * std::pow (10.0f, 1.0f / 20.0f));
    EXPECT_LE (largestStep (y, switchAt, end), 1.2f * std::max (stepBefore, stepAfter));

    // One dip through silence: down monotonically, then up monotonically, and back to the steady level.
    const auto e = envelope (y, switchAt, end);
    const auto lowest = std::min_element (e.begin(), e.end());
    // Levels relative to the quieter steady state (a style change may move the level).
    const float level = std::min (before, after);
    EXPECT_LT (*lowest, 0.1f * steadyPeak);
    const float slack = 0.02f * steadyPeak;
    size_t dips = 0;
    for (size_t k = 1; k < e.size(); ++k)
    {
        if ((long)k <= lowest - e.begin())
        {
            EXPECT_LE (e[k], e[k - 1] + slack) << "rise before the dip at " << k;
        }
        else if (e[k] < 0.5f * level)
        {
            EXPECT_GE (e[k], e[k - 1] - slack) << "fall after the dip at " << k;
        }
        if (e[k] < 0.5f * level && e[k - 1] >= 0.5f * level)
            ++dips;
    }
    EXPECT_EQ (dips, 1u);
    // The dip is short: fade out, the saturation path's warm-up (at most 482 + 1 samples), fade in.
    const auto quiet = std::count_if (e.begin(), e.end(), [&] (float v) { return v < 0.5f * level; });
    EXPECT_LE (quiet * 24, 240 + 483 + 48);
}

std::vector<SwitchCase> switchCases()
{
    std::vector<SwitchCase> cases;
    for (int from = 0; from < 4; ++from)
        for (int to = 0; to < 4; ++to)
            if (from != to)
            {
                // 480: the 240-sample fade ends inside a block; 240: on a block edge.
                cases.push_back ({ from, to, 480, false });
                cases.push_back ({ from, to, 240, false });
                cases.push_back ({ from, to, 480, true });
            }
    return cases;
}

INSTANTIATE_TEST_SUITE_P (Pairs, QualitySwitch, ::testing::ValuesIn (switchCases()),
                          [] (const auto& info) { return caseName (info.param); });

// A style change arriving while the output fades toward the switch: the output stays down until the
// strip runs the new quality (after the style change), then rises once; no chatter.
TEST (QualitySwitchFrame, StyleChangeDuringTheFadeKeepsItDownThenRisesOnce)
{
    for (const auto& [from, to] : { std::pair{ 1, 3 }, std::pair{ 3, 0 }, std::pair{ 0, 2 } })
    {
        auto p = heavyCompressor (from);
        std::vector<float> y;
        int t = 0;
        run (*p, (int)(1.5 * fs), 96, t, y);
        const size_t switchAt = y.size();
        const float before = peak (y, switchAt - 24000, switchAt);
        setPlainValue (*p, "oversampling", (float)to);
        run (*p, 96, 96, t, y); // the fade has started
        EXPECT_TRUE (p->qualityFadeFalling);
        setPlainValue (*p, "compressorHarmonics", 4.0f);
        run (*p, (int)(1.5 * fs), 96, t, y);
        ASSERT_EQ (p->qualityInUse, to);
        const float after = peak (y, y.size() - 24000, y.size());
        const size_t end = switchAt + 24000;
        EXPECT_LE (peak (y, switchAt, end), std::max (before, after) * std::pow (10.0f, 1.0f / 20.0f)) << from;

        const auto e = envelope (y, switchAt, end);
        const float level = std::min (before, after);
        size_t dips = 0, quiet = 0;
        for (size_t k = 1; k < e.size(); ++k)
        {
            dips += e[k] < 0.5f * level && e[k - 1] >= 0.5f * level ? 1 : 0;
            quiet += e[k] < 0.5f * level ? 1 : 0;
        }
        EXPECT_EQ (dips, 1u) << from << " to " << to;
        // Down through the style change (a 40 ms cross-fade and its settling), not for good.
        EXPECT_GT (quiet * 24, 0.04 * fs) << from << " to " << to;
        EXPECT_LT (quiet * 24, 0.3 * fs) << from << " to " << to;
    }
}

TEST (QualitySwitchFrame, ChangeWhileBypassedNeedsNoFade)
{
    auto p = heavyCompressor (1);
    std::vector<float> y;
    int t = 0;
    run (*p, 4800, 480, t, y);
    setPlainValue (*p, "power", 0.0f);
    run (*p, 4800, 480, t, y);
    setPlainValue (*p, "oversampling", 3.0f);
    run (*p, 4800, 480, t, y);
    setPlainValue (*p, "power", 1.0f);
    run (*p, (int)fs, 480, t, y);
    EXPECT_EQ (p->qualityInUse, 3);
    EXPECT_EQ (p->qualityFadePosition, p->qualityFadeLength);
    EXPECT_FALSE (p->qualityFadeFalling);
}
} // namespace
