/*
 * Tests how raw band values become usable settings: the band count, the on/off switches, ordered
 * band ranges, detector ranges, and parameter writes as the host sees them. Most tests store
 * values straight into the processor's raw value slots, so NaN, infinite and reversed limits reach
 * the code that has to repair them. Band ranges depend on the count and on the highest crossover
 * frequency, which follows from the sample rate; a detector range follows its band's range unless
 * it is overridden. The expected ranges and top come from the fixture and are compared exactly.
 */
#include "support/BandModelFixture.h"

#include <cmath>
#include <limits>

namespace
{
using GraveloxMB::BandRange;
using GraveloxTest::bandHost;
using GraveloxTest::expectedRanges;
using GraveloxTest::expectedTop;
using GraveloxTest::storeRawEdges;
using Ranges = std::array<BandRange, 5>;

constexpr float nan = std::numeric_limits<float>::quiet_NaN();
constexpr float inf = std::numeric_limits<float>::infinity();

//======================================================================================================
TEST (BandModel, BandCountFromRawValues)
{
    struct Case
    {
        float raw;
        int expected;
    };
    // Fractions are cut off, not rounded: 4.999 gives 4. NaN, infinity and 1e30 have no int value
    // and converting them is undefined in C++, so they must be dealt with before the conversion.
    const Case cases[] = { { 0.0f, 1 }, { 7.0f, 5 }, { 2.9f, 2 }, { 1.0f, 1 },   { 5.0f, 5 }, { -3.0f, 1 },
                           { nan, 1 },  { inf, 5 },  { -inf, 1 }, { 4.999f, 4 }, { 1e30f, 5 } };
    auto p = bandHost (0.0);
    for (const auto& c : cases)
    {
        p->bandCountValue->store (c.raw);
        EXPECT_EQ (p->bandCount(), c.expected) << c.raw;
    }

    // Without the parameter the count falls back to one band.
    NewProjectAudioProcessor child (true); // no "mbCount"
    EXPECT_EQ (child.bandCount(), 1);
}

TEST (BandModel, MaxCrossoverHzMultipliesInDouble)
{
    // The rates reach both limits of the result: 0.45 * 200 is 90 and is raised to 100, while 0.45
    // * 48000 is 21600 and is cut to 20000. 222.2222 lies right at the lower limit.
    const double rates[] = { 0.0,       -48000.0, std::nan (""), 100.0,    200.0,   222.2222, 8000.0,
                             12345.678, 22050.0,  44100.0,       44099.99, 48000.0, 96000.0,  176400.0 };
    auto p = bandHost (0.0);
    for (const double fs : rates)
    {
        // Setting the member directly lets the test use rates such as NaN or a negative one
        // without preparing the processor for them.
        p->preparedSampleRate = fs;
        EXPECT_EQ (p->maxCrossoverHz(), expectedTop (fs)) << fs;
    }
    EXPECT_EQ (expectedTop (44100.0), 19845.0f);
    EXPECT_EQ (expectedTop (200.0), 100.0f);
    // At these rates the single-precision product differs from the double product rounded once.
    for (const double fs : { 44099.99, 12345.678 })
    {
        p->preparedSampleRate = fs;
        EXPECT_NE (p->maxCrossoverHz(), 0.45f * (float)fs) << fs;
    }

    for (const double fs : { 44100.0, 48000.0, 96000.0 })
        EXPECT_EQ (bandHost (fs)->maxCrossoverHz(), expectedTop (fs)) << fs;
}

TEST (BandModel, SwitchesAndMask)
{
    auto p = bandHost (0.0);
    // NaN fails every comparison, so it reads as off without a check of its own.
    const float values[] = { 1.0f, 0.0f, 0.5f, 0.51f, nan };
    for (size_t b = 0; b < 5; ++b)
        p->bandEnabledValues[b]->store (values[b]);
    EXPECT_TRUE (p->bandEnabled (0));
    EXPECT_FALSE (p->bandEnabled (1));
    EXPECT_FALSE (p->bandEnabled (2)); // strictly above 0.5
    EXPECT_TRUE (p->bandEnabled (3));
    EXPECT_FALSE (p->bandEnabled (4));
    // Indices outside 0 to 4 read as off instead of reaching past the array.
    EXPECT_FALSE (p->bandEnabled (-1));
    EXPECT_FALSE (p->bandEnabled (5));
    // Bit b stands for band b: bands 0 and 3 are on, which gives 1 + 8 = 9.
    EXPECT_EQ (p->enabledBandMask(), 0b01001);

    // This processor lacks the band parameters, so the queries must answer with no bands on and no
    // override.
    NewProjectAudioProcessor child (true);
    EXPECT_EQ (child.enabledBandMask(), 0);
    EXPECT_FALSE (child.detectorRangeOverridden (0));
}

//======================================================================================================
struct RangeCase
{
    const char* name;
    int count;
    Ranges raw;
};

// Raw limits as stored, before any repair; bands left out take BandRange's defaults. In TooNarrow
// the repairs build on each other: 100 to 101 is widened to 118, the next band is raised to start
// at 118 and widened to 139.24, and so on up to about 193.9.
const RangeCase rangeCases[] = {
    { "Defaults", 3, {} },
    { "Ordered", 3, { BandRange{ 20, 200 }, BandRange{ 200, 2000 }, BandRange{ 2000, 20000 } } },
    { "Gaps", 3, { BandRange{ 20, 200 }, BandRange{ 500, 900 }, BandRange{ 4000, 20000 } } },
    { "Reversed", 2, { BandRange{ 5000, 100 }, BandRange{ 300, 50 } } },
    { "Overlapping", 3, { BandRange{ 20, 1000 }, BandRange{ 500, 4000 }, BandRange{ 3000, 20000 } } },
    { "TooNarrow", 4, { BandRange{ 100, 101 }, BandRange{ 101, 102 }, BandRange{ 102, 103 }, BandRange{ 103, 104 } } },
    { "NaN", 3, { BandRange{ nan, nan }, BandRange{ nan, 900 }, BandRange{ 1000, nan } } },
    { "Infinite", 3, { BandRange{ -inf, inf }, BandRange{ inf, -inf }, BandRange{ -inf, inf } } },
    { "OutsideRange", 2, { BandRange{ 1, 5 }, BandRange{ 30000, 90000 } } },
    { "AllAtTop",
      5,
      { BandRange{ 20000, 20000 }, BandRange{ 20000, 20000 }, BandRange{ 20000, 20000 }, BandRange{ 20000, 20000 },
        BandRange{ 20000, 20000 } } },
    { "FiveBands",
      5,
      { BandRange{ 20, 100 }, BandRange{ 100, 500 }, BandRange{ 600, 2000 }, BandRange{ 2000, 8000 },
        BandRange{ 8000, 20000 } } },
    { "CountZero", 0, { BandRange{ 300, 3000 } } },
    { "CountNine", 9, { BandRange{ 300, 3000 } } },
};

class BandRangesAtRate : public ::testing::TestWithParam<double>
{
};

// Compares with the fixture's ranges and also checks the rules themselves: bands in ascending
// order, each high limit at least 1.18 times the low one, nothing above the top. With five bands
// under a 20000 Hz top, the first must therefore end by about 10316 Hz, 20000 / 1.18^4.
TEST_P (BandRangesAtRate, AlwaysOrderedWideEnoughAndBelowTheTop)
{
    const double fs = GetParam();
    auto p = bandHost (fs);
    const float top = expectedTop (fs);
    for (const auto& c : rangeCases)
    {
        SCOPED_TRACE (c.name);
        // All five bands are written, since the processor is shared by the cases and would
        // otherwise keep limits from the one before.
        for (int b = 0; b < 5; ++b)
            storeRawEdges (*p, b, c.raw[(size_t)b].low, c.raw[(size_t)b].high);
        const auto got = p->bandRanges (c.count);
        const auto want = expectedRanges (c.raw, c.count, top);
        // The count is held to 1 to 5, so CountZero yields one repaired band and CountNine five.
        const int n = std::clamp (c.count, 1, 5);
        float previous = 20.0f;
        for (int b = 0; b < 5; ++b)
        {
            SCOPED_TRACE (b);
            if (b >= n)
            {
                // Beyond the count the stored limits are ignored and the fixed default comes back.
                // It is not cut to the top, so it stays 20000 even at 44.1 kHz.
                EXPECT_EQ (got[(size_t)b].low, 20.0f);
                EXPECT_EQ (got[(size_t)b].high, 20000.0f);
                continue;
            }
            EXPECT_EQ (got[(size_t)b].low, want[(size_t)b].low);
            EXPECT_EQ (got[(size_t)b].high, want[(size_t)b].high);
            // Bands pushed against the top may overlap by a rounding step: the low limit there is
            // the band's own upper limit / 1.18, which can land an ulp below the previous limit.
            EXPECT_GE (got[(size_t)b].low, previous * (1.0f - 1e-6f));
            EXPECT_GE (got[(size_t)b].high, got[(size_t)b].low * 1.18f);
            EXPECT_LE (got[(size_t)b].high, top);
            previous = got[(size_t)b].high;
        }
    }
}

TEST_P (BandRangesAtRate, PreviewIsUsedOnlyForItsOwnCount)
{
    const double fs = GetParam();
    auto p = bandHost (fs);
    const Ranges params{ BandRange{ 20, 300 }, BandRange{ 300, 3000 }, BandRange{ 3000, 20000 } };
    for (int b = 0; b < 3; ++b)
        storeRawEdges (*p, b, params[(size_t)b].low, params[(size_t)b].high);
    // The preview overlaps at 140 to 150 Hz and ends above the top, which shows that preview edges
    // go through the same repair as stored limits.
    const Ranges preview{ BandRange{ 20, 150 }, BandRange{ 140, 5000 }, BandRange{ 6000, 30000 } };
    for (size_t b = 0; b < 3; ++b)
    {
        // The preview is one flat array with band b's low edge at 2b and its high edge at 2b + 1.
        p->bandPreviewEdges[2 * b] = preview[b].low;
        p->bandPreviewEdges[2 * b + 1] = preview[b].high;
    }
    // With a preview count of 3 only bandRanges (3) may use these edges; bandRanges (2) must still
    // read the stored limits.
    p->bandPreviewCount = 3;
    const float top = expectedTop (fs);

    const auto three = p->bandRanges (3);
    const auto wantThree = expectedRanges (preview, 3, top);
    const auto two = p->bandRanges (2);
    const auto wantTwo = expectedRanges (params, 2, top);
    for (size_t b = 0; b < 3; ++b)
    {
        EXPECT_EQ (three[b].low, wantThree[b].low) << b;
        EXPECT_EQ (three[b].high, wantThree[b].high) << b;
    }
    for (size_t b = 0; b < 2; ++b)
    {
        EXPECT_EQ (two[b].low, wantTwo[b].low) << b;
        EXPECT_EQ (two[b].high, wantTwo[b].high) << b;
    }
    EXPECT_EQ (three[1].low, 150.0f); // the overlap with band 1's preview edge is removed

    // A count of 0 switches the preview off although its edges are still there, so the stored 300
    // Hz returns.
    p->bandPreviewCount = 0;
    EXPECT_EQ (p->bandRanges (3)[1].low, 300.0f);
}

INSTANTIATE_TEST_SUITE_P (Rates, BandRangesAtRate, ::testing::Values (0.0, 44100.0, 48000.0, 96000.0),
                          [] (const auto& info) { return GraveloxTest::rateName (info.param); });

TEST (BandModel, BandRangesEdgeCasesAtFullTop)
{
    // At 48 kHz the top is the full 20000 Hz. Two bands that both ask for everything must share
    // it: the first is cut to 20000 / 1.18, about 16949 Hz, leaving the second exactly its minimum
    // width.
    auto p = bandHost (48000.0);
    storeRawEdges (*p, 0, 20, 20000);
    storeRawEdges (*p, 1, 20, 20000);
    auto r = p->bandRanges (2);
    EXPECT_EQ (r[0].low, 20.0f);
    EXPECT_EQ (r[0].high, 20000.0f / 1.18f);
    EXPECT_EQ (r[1].low, 20000.0f / 1.18f);
    EXPECT_EQ (r[1].high, 20000.0f);

    // Raised to the previous high edge; widened to exactly 1.18 x low.
    storeRawEdges (*p, 0, 20, 1000);
    storeRawEdges (*p, 1, 800, 900);
    r = p->bandRanges (2);
    EXPECT_EQ (r[1].low, 1000.0f);
    EXPECT_EQ (r[1].high, 1000.0f * 1.18f);

    // A NaN low edge takes the previous high edge (20 for band 1); NaN or infinite high edges the limit.
    storeRawEdges (*p, 0, nan, inf);
    storeRawEdges (*p, 1, nan, nan);
    r = p->bandRanges (2);
    EXPECT_EQ (r[0].low, 20.0f);
    EXPECT_EQ (r[0].high, 20000.0f / 1.18f);
    EXPECT_EQ (r[1].low, 20000.0f / 1.18f);
    EXPECT_EQ (r[1].high, 20000.0f);
}

//======================================================================================================
class DetectorRangeAtRate : public ::testing::TestWithParam<double>
{
};

TEST_P (DetectorRangeAtRate, OverriddenRangeIsSanitisedAlone)
{
    const double fs = GetParam();
    auto p = bandHost (fs);
    const float top = expectedTop (fs);
    struct Case
    {
        float low, high, wantLow, wantHigh;
    };
    // The highest low limit that still leaves room for the minimum width below the top.
    const float lowTop = top / 1.18f;
    // No neighbour plays a part here, only the limits themselves. 5 to 10 becomes 20 to 23.6, and
    // the reversed 300 to 200 keeps its low limit and ends at 354. Where a limit is not finite,
    // the low one becomes 20 and the high one the top.
    const Case cases[] = {
        { 5, 10, 20, 20 * 1.18f },
        { 15000, 30000, std::min (15000.0f, lowTop), std::max (std::min (15000.0f, lowTop) * 1.18f, top) },
        { 19990, 19995, lowTop, std::max (lowTop * 1.18f, std::min (19995.0f, top)) },
        { nan, nan, 20, top },
        { inf, -inf, 20, top },
        { 300, 200, 300, 300 * 1.18f },
        { 100, 5000, 100, std::min (5000.0f, top) },
    };
    // The override is on for band 2 alone, and its range is the one read below.
    p->detectorOverrideValues[2]->store (1.0f);
    for (const auto& c : cases)
    {
        p->detectorLowValues[2]->store (c.low);
        p->detectorHighValues[2]->store (c.high);
        const auto r = p->detectorRange (2);
        EXPECT_EQ (r.low, c.wantLow) << c.low << " " << c.high;
        EXPECT_EQ (r.high, c.wantHigh) << c.low << " " << c.high;
        EXPECT_GE (r.high, r.low * 1.18f);
        EXPECT_LE (r.high, top);
    }
}

TEST_P (DetectorRangeAtRate, FollowsTheBandRangeWhileNotOverridden)
{
    const double fs = GetParam();
    auto p = bandHost (fs);
    p->bandCountValue->store (3.0f);
    storeRawEdges (*p, 0, 20, 250);
    storeRawEdges (*p, 1, 250, 2500);
    storeRawEdges (*p, 2, 2500, 20000);
    // These limits are stored while the override is off, so they must have no effect until it is
    // switched on at the end of the test.
    p->detectorLowValues[1]->store (5000.0f);
    p->detectorHighValues[1]->store (9000.0f);
    const auto ranges = p->bandRanges (3);
    for (int b = 0; b < 3; ++b)
    {
        EXPECT_EQ (p->detectorRange (b).low, ranges[(size_t)b].low) << b;
        EXPECT_EQ (p->detectorRange (b).high, ranges[(size_t)b].high) << b;
    }
    p->detectorOverrideValues[4]->store (0.0f);
    // Bands at or above the count and indices outside the array get the plain 20 to 20000 default.
    EXPECT_EQ (p->detectorRange (4).low, 20.0f); // at or above the count
    EXPECT_EQ (p->detectorRange (4).high, 20000.0f);
    EXPECT_EQ (p->detectorRange (-1).high, 20000.0f);
    EXPECT_EQ (p->detectorRange (5).low, 20.0f);

    // As with the band switches, a value above 0.5 counts as on, and band 1 now takes its stored
    // 5000 Hz.
    p->detectorOverrideValues[1]->store (0.7f);
    EXPECT_TRUE (p->detectorRangeOverridden (1));
    EXPECT_EQ (p->detectorRange (1).low, std::min (5000.0f, expectedTop (fs) / 1.18f));
}

INSTANTIATE_TEST_SUITE_P (Rates, DetectorRangeAtRate, ::testing::Values (0.0, 44100.0, 48000.0, 96000.0),
                          [] (const auto& info) { return GraveloxTest::rateName (info.param); });

//======================================================================================================
/** Counts what the host would see of parameter writes. */
struct HostLog : juce::AudioProcessorListener
{
    int changes = 0, begins = 0, ends = 0;
    void audioProcessorParameterChanged (juce::AudioProcessor*, int, float) override { ++changes; }
    // The listener interface requires this callback, but it does not report a parameter write, so
    // nothing is counted.
    void audioProcessorChanged (juce::AudioProcessor*, const ChangeDetails&) override {}
    void audioProcessorParameterChangeGestureBegin (juce::AudioProcessor*, int) override { ++begins; }
    void audioProcessorParameterChangeGestureEnd (juce::AudioProcessor*, int) override { ++ends; }
};

// A real change must reach the host as one begin, one change and one end. An unknown identifier,
// an equal or nearly equal value and NaN must send nothing at all.
TEST (BandModel, SetPlainWritesOnlyRealChangesInsideAGesture)
{
    struct Case
    {
        const char* name;
        const char* id;
        float value;
        int expected; ///< begins, changes and ends each
        float stored;
    };
    auto p = bandHost (48000.0);
    auto* threshold = p->getParameters().getParameter ("threshold");
    const float current = threshold->convertFrom0to1 (threshold->getValue());
    // The cases share one processor and run in order. Those that expect the threshold to stay at
    // its current value come before the one that moves it by 3. Minus infinity, unlike NaN, is
    // written and is stored as 20.
    const Case cases[] = {
        { "UnknownIdentifier", "noSuchParameter", 1.0f, 0, 0.0f },
        { "SameValue", "threshold", current, 0, current },
        { "WithinTolerance", "threshold", current + 1e-6f, 0, current },
        { "NaN", "threshold", nan, 0, current },
        { "RealChange", "threshold", current + 3.0f, 1, GraveloxTest::storedFor (*p, "threshold", current + 3.0f) },
        { "InfinityClampsToTheTop", "mbRange3High", -inf, 1, 20.0f },
        { "Count", "mbCount", 4.0f, 1, 4.0f },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        // A new log per case starts the counts at zero. It is removed from the processor before it
        // goes out of scope, so no later write can call a destroyed listener.
        HostLog log;
        p->addListener (&log);
        p->setPlain (c.id, c.value);
        p->removeListener (&log);
        EXPECT_EQ (log.begins, c.expected);
        EXPECT_EQ (log.changes, c.expected);
        EXPECT_EQ (log.ends, c.expected);
        // The unknown identifier has no parameter whose value could be read back.
        if (p->getParameters().getParameter (c.id) != nullptr)
        {
            EXPECT_EQ (GraveloxTest::plainOf (*p, c.id), c.stored);
        }
    }
}
} // namespace
