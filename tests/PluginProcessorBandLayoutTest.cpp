/*
 * Tests how the crossovers between bands move and restart: the glide towards new frequencies, the
 * hard reset, and the reading of a band layout from raw values. A layout goes into
 * updateMultibandCrossovers, which sets targets only or, with a true second argument, also jumps
 * to them and clears the filter and delay state. applyMultibandCrossovers then takes one glide
 * step per call for as many crossovers as it is told. The tests set and read the processor's
 * members directly, on a fresh host each time, and referenceStep recomputes the expected step
 * independently.
 */
#include "support/BandModelFixture.h"
#include "support/CrossoverProbe.h"

#include <cmath>

namespace
{
using GraveloxMB::BandLayout;
using GraveloxTest::bandHost;
using GraveloxTest::storeRawEdges;
using Processor = NewProjectAudioProcessor;

/** One 16-sample glide step, computed as a power of the frequency ratio. */
float referenceStep (float c, float t, double fs, float fastCoefficient)
{
    // Both ends are raised to 20 Hz before the ratio is taken, so a start at 0 Hz cannot divide by
    // zero: 0 to 100 Hz is stepped as 20 to 100.
    const double from = std::max (20.0, (double)c), to = std::max (20.0, (double)t);
    double tau = 0.075;
    // The lower end sets the time constant. Below 40 Hz the 75 ms limit holds, above about 182 Hz
    // the 16.5 ms limit; 100 Hz lies between them and gives 30 ms.
    if (c > 20.0f || t > 20.0f)
        tau = std::clamp (3.0 / std::min (from, to), 0.0165, 0.075);
    // The share of the log distance covered in 16 samples: at 48 kHz and 16.5 ms it is 1 - exp(-16
    // / 792), about 0.02. Comparing doubles with == works here because clamp returns the bound
    // itself.
    const double a = tau == 0.0165 ? (double)fastCoefficient : -std::expm1 (-16.0 / (tau * fs));
    // The snap compares the raw values, not the ones raised to 20 Hz, so 1000.005 to 1000 ends in
    // a single step.
    if (std::abs (t - c) < 0.01f)
        return t;
    const float next = (float)(from * std::pow (to / from, a));
    // Near 19000 Hz neighbouring floats are 1/512 Hz apart. At 48 kHz a step covers about 2 % of
    // the distance, so it rounds away once some 0.05 Hz remain, which is still outside the 0.01 Hz
    // snap.
    return next == c ? t : next; // no progress left in single precision
}

// Builds a new processor at the parameter's sample rate before each test, so no glide state
// carries over and the rate-dependent coefficients are checked at every listed rate.
class GlideAtRate : public ::testing::TestWithParam<double>
{
protected:
    void SetUp() override { p = bandHost (GetParam()); }
    std::unique_ptr<Processor> p;
};

// The expected step is worked out from the processor's own current frequency just before each
// call, so rounding differences cannot add up over a long glide and a tight relative tolerance is
// enough.
TEST_P (GlideAtRate, EveryStepFollowsTheGeometricRuleAndNeverOvershoots)
{
    const double fs = GetParam();
    struct Case
    {
        float from, to;
    };
    // The rows cover both limits of the time constant and the range between: 30 to 40 stays at 75
    // ms, while 150 to 190 starts at 20 ms and reaches 16.5 ms on the way. 1000.005 to 1000 starts
    // inside the snap distance.
    const Case cases[] = { { 100, 1000 },         { 1000, 100 },   { 30, 40 }, { 40, 30 },    { 150, 190 },
                           { 182, 5000 },         { 5000, 19000 }, { 25, 21 }, { 19000, 60 }, { 1000.005f, 1000 },
                           { 19999.5f, 19999.9f } };
    // Towards 19000 Hz the last steps shrink below half a float step: without the final snap the
    // glide would stop short for good.
    for (const auto& c : cases)
    {
        SCOPED_TRACE (std::to_string (c.from) + " to " + std::to_string (c.to));
        p->crossoverHz[0] = c.from;
        p->crossoverTargetHz[0] = c.to;
        float previous = c.from;
        int steps = 0;
        // The step limit turns a glide that never lands into a failed check below instead of an
        // endless loop.
        while (p->crossoverHz[0] != c.to && steps < 100000)
        {
            const float want = referenceStep (p->crossoverHz[0], c.to, fs, p->fastGlideCoefficient);
            p->applyMultibandCrossovers (1);
            ASSERT_NEAR (p->crossoverHz[0], want, want * 1e-6f) << steps;
            EXPECT_EQ (p->crossoverAppliedHz[0], p->crossoverHz[0]);
            // Moves towards the target and never past it.
            if (c.to > c.from)
                ASSERT_TRUE (p->crossoverHz[0] >= previous && p->crossoverHz[0] <= c.to);
            else
                ASSERT_TRUE (p->crossoverHz[0] <= previous && p->crossoverHz[0] >= c.to);
            previous = p->crossoverHz[0];
            ++steps;
        }
        EXPECT_EQ (p->crossoverHz[0], c.to); // lands exactly: the last step snaps
        // One more call at rest must leave the landed frequency exactly where it is.
        p->applyMultibandCrossovers (1);
        EXPECT_EQ (p->crossoverHz[0], c.to);
        EXPECT_EQ (p->crossoverAppliedHz[0], c.to);
    }
}

// Direction is not checked here, because a glide below 20 Hz may first move away: 15 to 10 goes to
// 20, where the ratio is 1 and no progress is left, and then straight to 10.
TEST_P (GlideAtRate, BelowTwentyHertzWorksFromTwentyAndStillLands)
{
    for (const auto& [from, to] : { std::pair{ 10.0f, 15.0f }, std::pair{ 15.0f, 10.0f }, std::pair{ 0.0f, 100.0f } })
    {
        p->crossoverHz[0] = from;
        p->crossoverTargetHz[0] = to;
        int steps = 0;
        while (p->crossoverHz[0] != to && steps < 100000)
        {
            const float want = referenceStep (p->crossoverHz[0], to, GetParam(), p->fastGlideCoefficient);
            p->applyMultibandCrossovers (1);
            ASSERT_NEAR (p->crossoverHz[0], want, want * 1e-6f);
            ++steps;
        }
        EXPECT_EQ (p->crossoverHz[0], to) << from;
        EXPECT_TRUE (std::isfinite (p->crossoverHz[0]));
    }
}

// Counts the steps until the log distance has shrunk to 1/e of its start, which takes tau * fs /
// 16 steps: 30 ms at 48 kHz gives 90. Steps are whole, hence the tolerance of one.
TEST_P (GlideAtRate, TimeConstantDependsOnFrequency)
{
    const double fs = GetParam();
    struct Case
    {
        float from, to;
        double tau; ///< 3 / lower frequency, within 16.5 .. 75 ms
    };
    // Downward glides keep the lower frequency, and so the time constant, fixed.
    const Case cases[] = { { 80, 40, 0.075 },
                           { 40, 25, 0.075 },
                           { 200, 100, 0.03 },
                           { 150, 120, 0.025 },
                           { 400, 190, 3.0 / 190 < 0.0165 ? 0.0165 : 3.0 / 190 },
                           { 8000, 1000, 0.0165 },
                           { 19000, 5000, 0.0165 } };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.from);
        p->crossoverHz[0] = c.from;
        p->crossoverTargetHz[0] = c.to;
        const double distance = std::log ((double)c.from / c.to);
        int steps = 0;
        while (std::log ((double)p->crossoverHz[0] / c.to) > distance / std::exp (1.0))
        {
            p->applyMultibandCrossovers (1);
            ++steps;
        }
        EXPECT_NEAR (steps, c.tau * fs / 16.0, 1.0);
    }
}

// Replaces the stored coefficient with an unmistakable 0.5 to show who uses it. 1000 to 4000 Hz
// runs at 16.5 ms and moves to 1000 * 4^0.5 = 2000.
TEST_P (GlideAtRate, ShortestTimeConstantUsesThePrecomputedCoefficient)
{
    const double fs = GetParam();
    EXPECT_EQ (p->fastGlideCoefficient, (float)(1.0 - std::exp (-16.0 / (0.0165 * fs))));
    p->fastGlideCoefficient = 0.5f;
    p->crossoverHz[0] = 1000.0f;
    p->crossoverTargetHz[0] = 4000.0f;
    p->crossoverHz[1] = 100.0f;
    p->crossoverTargetHz[1] = 400.0f;
    p->applyMultibandCrossovers (2);
    EXPECT_FLOAT_EQ (p->crossoverHz[0], 2000.0f); // half the log distance
    // Here the lower end of 100 Hz gives 30 ms, so the 0.5 is ignored and the step is computed
    // afresh; at 48 kHz it reaches only about 101.5 Hz.
    EXPECT_FLOAT_EQ (p->crossoverHz[1], referenceStep (100.0f, 400.0f, fs, 0.5f));
    EXPECT_LT (p->crossoverHz[1], 200.0f);
}

INSTANTIATE_TEST_SUITE_P (Rates, GlideAtRate, ::testing::Values (44100.0, 48000.0, 96000.0),
                          [] (const auto& info) { return GraveloxTest::rateName (info.param); });

// All ten slots start away from their targets, so a step taken beyond the given count would show.
// Zero and negative counts must move nothing.
TEST (Glide, StepsOnlyTheGivenCountAndTargetsOnlyTheLayoutsCrossovers)
{
    auto p = bandHost (48000.0);
    for (size_t i = 0; i < 10; ++i)
    {
        p->crossoverHz[i] = 100.0f * (float)(i + 1);
        p->crossoverTargetHz[i] = 7000.0f;
    }
    const auto before = p->crossoverHz;
    p->applyMultibandCrossovers (0);
    p->applyMultibandCrossovers (-3);
    EXPECT_EQ (p->crossoverHz, before);
    p->applyMultibandCrossovers (2);
    EXPECT_NE (p->crossoverHz[1], before[1]);
    EXPECT_EQ (p->crossoverHz[2], before[2]);

    BandLayout layout;
    layout.count = 2;
    layout.crossovers[0] = 300.0f;
    layout.crossovers[1] = 3000.0f;
    const auto current = p->crossoverHz;
    p->updateMultibandCrossovers (layout, false);
    EXPECT_EQ (p->crossoverTargetHz[0], 300.0f);
    EXPECT_EQ (p->crossoverTargetHz[1], 3000.0f);
    EXPECT_EQ (p->crossoverTargetHz[2], 7000.0f); // at or above the count: kept
    EXPECT_EQ (p->crossoverHz, current);          // the glide does the rest
}

//======================================================================================================
TEST (HardReset, ClearsEveryStateAndForcesNewDesigns)
{
    // Plants a non-default value in each kind of state, resets once and reads the same places
    // back, so a state that the reset skips keeps its planted value and fails.
    const double fs = 48000.0;
    auto p = bandHost (fs);

    // Leave state everywhere.
    p->gapDelayRing.setSize (2, 64);
    p->gapDelayRing.setSample (1, 5, 0.5f);
    p->gapDelayWritePosition = 17;
    p->detectorDelayRing.setSize (2, 64);
    p->detectorDelayRing.setSample (0, 9, 0.25);
    p->detectorDelayWritePosition = 23;
    float hz[2] = { 500.0f, 5000.0f };
    GraveloxMinimumPhase::Frame in{}, out[3];
    // Lanes 0 and 3 carry signal because the filter states checked after the reset are read from
    // these two lanes.
    in.v[0] = in.v[3] = 1.0;
    p->minimumPhaseSplit.process (in, 2, hz, out);
    for (auto& f : p->rangeFilters)
    {
        f.setRange (100.0f, 1000.0f, 20000.0f, true);
        f.highPassLeft.ic1 = 0.3;
        f.enableAmount = 0.7;
    }
    // 123 is a marker: the reset must turn it into -1 for the layout's two crossovers and leave it
    // in the slots beyond them.
    p->crossoverAppliedHz.fill (123.0f);

    BandLayout layout;
    layout.count = 2;
    layout.crossovers[0] = 250.0f;
    layout.crossovers[1] = 2500.0f;
    p->updateMultibandCrossovers (layout, true);

    EXPECT_EQ (p->crossoverHz[0], 250.0f);
    EXPECT_EQ (p->crossoverTargetHz[1], 2500.0f);
    EXPECT_EQ (p->crossoverAppliedHz[0], -1.0f);
    EXPECT_EQ (p->crossoverAppliedHz[1], -1.0f);
    EXPECT_EQ (p->crossoverAppliedHz[2], 123.0f);
    EXPECT_EQ (p->gapDelayRing.getSample (1, 5), 0.0f);
    EXPECT_EQ (p->gapDelayWritePosition, 0);
    EXPECT_EQ (p->detectorDelayRing.getSample (0, 9), 0.0);
    EXPECT_EQ (p->detectorDelayWritePosition, 0);
    // Every section is checked, not just the two in use. A designedHz of -1 matches no real
    // frequency, so the next process call has to design the section again.
    for (const auto& s : p->minimumPhaseSplit.minimumPhaseSections)
    {
        EXPECT_EQ (s.designedHz, -1.0f);
        EXPECT_EQ (s.a1, 1.0);
        EXPECT_EQ (s.a2, 0.0);
    }
    const auto& st = p->minimumPhaseSplit.states;
    for (int c = 0; c < 2; ++c)
    {
        EXPECT_EQ (st.allpass[c].ic1[0], 0.0);
        EXPECT_EQ (st.lowPass1[c].ic2[3], 0.0);
        EXPECT_EQ (st.lowPass2[c].ic1[0], 0.0);
    }
    EXPECT_EQ (st.compensation[0][1].ic1[0], 0.0);
    for (const auto& f : p->rangeFilters)
    {
        EXPECT_EQ (f.highPassLeft.ic1, 0.0);
        EXPECT_EQ (f.enableAmount, 0.0);
        EXPECT_EQ (f.enableTarget, 0.0);
        EXPECT_EQ (f.sampleRate, fs);
        // The reset also derives the smoothing from the sample rate: a 12 ms time constant, 576
        // samples at 48 kHz.
        EXPECT_EQ (f.smoothing, 1.0 - std::exp (-1.0 / (fs * 0.012)));
    }

    // The next sample designs every section in use.
    p->minimumPhaseSplit.process (in, 2, p->crossoverHz.data(), out);
    EXPECT_EQ (p->minimumPhaseSplit.minimumPhaseSections[0].designedHz, 250.0f);
    EXPECT_EQ (p->minimumPhaseSplit.minimumPhaseSections[1].designedHz, 2500.0f);

    // A layout without crossovers still clears.
    p->gapDelayRing.setSample (0, 1, 1.0f);
    p->updateMultibandCrossovers (BandLayout{}, true);
    EXPECT_EQ (p->gapDelayRing.getSample (0, 1), 0.0f);
    // This section was designed for 250 Hz by the process call above, so -1 shows that the second
    // reset reached it.
    EXPECT_EQ (p->minimumPhaseSplit.minimumPhaseSections[0].designedHz, -1.0f);
}

TEST (HardReset, RestartsTheLinearPhaseCrossover)
{
    using Probe = GraveloxLinearMultibandProbe;
    auto p = bandHost (48000.0);
    Probe::prepareIdle (p->crossover, 48000.0); // the test plays the design worker

    BandLayout layout;
    layout.count = 2;
    layout.crossovers[0] = 250.0f;
    layout.crossovers[1] = 2500.0f;

    // Linear phase: the full form posts a design of the layout's crossovers at once.
    p->layoutCrossoverLatency = p->crossover.latencySamples;
    const uint32_t before = Probe::requestSequence (p->crossover);
    p->updateMultibandCrossovers (layout, true);
    const uint32_t posted = Probe::requestSequence (p->crossover);
    EXPECT_NE (posted, before);
    // A finished post leaves the sequence number even.
    EXPECT_EQ (posted % 2, 0u);
    EXPECT_EQ (Probe::requestEdgeCount (p->crossover), 2);
    EXPECT_EQ (Probe::requestEdge (p->crossover, 0), 250.0f);
    EXPECT_EQ (Probe::requestEdge (p->crossover, 1), 2500.0f);
    EXPECT_EQ (Probe::edgeCount (p->crossover), 2);
    // One partition of the total latency is not part of the kernel delay, and the rest is held
    // between 1 and the longest delay the kernel allows.
    EXPECT_EQ (Probe::kernelDelay (p->crossover), std::clamp (p->layoutCrossoverLatency - p->crossover.partitionSize, 1,
                                                              Probe::maxKernelDelay (p->crossover)));
    EXPECT_EQ (p->crossover.currentBank, -1);

    // Minimum phase (no crossover latency): the stand-down form posts an empty request.
    p->layoutCrossoverLatency = 0;
    p->updateMultibandCrossovers (layout, true);
    EXPECT_NE (Probe::requestSequence (p->crossover), posted);
    EXPECT_EQ (Probe::requestEdgeCount (p->crossover), 0);
    EXPECT_EQ (Probe::edgeCount (p->crossover), 0);

    // Targets only: no restart.
    const uint32_t idle = Probe::requestSequence (p->crossover);
    p->updateMultibandCrossovers (layout, false);
    EXPECT_EQ (Probe::requestSequence (p->crossover), idle);
}

TEST (HardReset, CrossoverLatencyGoesWithLinearPhaseLayoutsOnly)
{
    auto p = bandHost (48000.0);
    GraveloxLinearMultibandProbe::prepareIdle (p->crossover, 48000.0);
    // With a latency of zero the linear-phase and minimum-phase results below would look the same.
    ASSERT_GT (p->crossover.latencySamples, 0);
    BandLayout none, one;
    one.count = 1;
    one.crossovers[0] = 500.0f;
    one.segmentBand[0] = 0;
    EXPECT_EQ (p->crossoverLatencyFor (none), 0);
    EXPECT_EQ (p->crossoverLatencyFor (one), p->crossover.latencySamples);
    p->setPlain ("filterPhase", 1.0f); // Minimum Phase
    EXPECT_EQ (p->crossoverLatencyFor (one), 0);
    p->setPlain ("filterPhase", 0.0f);
    EXPECT_EQ (p->crossoverLatencyFor (one), p->crossover.latencySamples);
}

TEST (HardReset, PrepareStartsFromTheModelsLayoutSettled)
{
    // The parameters are set before prepareToPlay, which must take the layout from them and start
    // with current and target frequencies equal, so that playback does not open with a glide.
    auto p = bandHost (0.0);
    p->setPlain ("mbCount", 3.0f);
    p->setPlain ("compBandHigh", 300.0f);
    p->setPlain ("mbRange2Low", 300.0f);
    p->setPlain ("mbRange2High", 3000.0f);
    p->setPlain ("mbRange3Low", 3000.0f);
    p->prepareToPlay (96000.0, 512);
    const auto layout = p->bandLayoutFromModel();
    // The three ranges touch at 300 and 3000 Hz, so neighbours share one crossover and there is no
    // gap segment.
    ASSERT_EQ (layout.count, 2);
    EXPECT_EQ (p->crossoverHz[0], layout.crossovers[0]);
    EXPECT_EQ (p->crossoverTargetHz[1], layout.crossovers[1]);
    // Unlike the hard reset, preparing marks all slots, also those beyond the layout's count.
    for (const float applied : p->crossoverAppliedHz)
        EXPECT_EQ (applied, -1.0f);
    EXPECT_EQ (p->minimumPhaseSplit.minimumPhaseSampleRate, 96000.0);
    EXPECT_EQ (p->fastGlideCoefficient, (float)(1.0 - std::exp (-16.0 / (0.0165 * 96000.0))));
}

//======================================================================================================
TEST (BandLayoutRead, FromTheModelUnderTheSequence)
{
    auto p = bandHost (44100.0);
    p->bandCountValue->store (2.0f);
    storeRawEdges (*p, 0, 20, 500);
    storeRawEdges (*p, 1, 500, 19844.999f); // M - 0.001 at 44.1 kHz: reaches the top
    p->bandEnabledValues[1]->store (0.0f);

    BandLayout layout;
    ASSERT_TRUE (p->readBandLayout (layout));
    // One crossover at 500 Hz makes two segments. Band 0 owns the lower; the upper belongs to the
    // switched-off band 1 and reads -1.
    EXPECT_EQ (layout.count, 1);
    EXPECT_EQ (layout.crossovers[0], 500.0f);
    EXPECT_EQ (layout.segmentBand[0], 0);
    EXPECT_EQ (layout.segmentBand[1], -1);

    storeRawEdges (*p, 1, 500, 19844.99f); // below it: a gap at the top
    p->soloBand = 1;                       // soloing the switched-off band forces it in
    ASSERT_TRUE (p->readBandLayout (layout));
    // The top is 19845 Hz, and ending about 0.01 Hz below it adds a second crossover and a third
    // segment without a band. Bit 1 of the mask stands for band 1.
    EXPECT_EQ (layout.count, 2);
    EXPECT_EQ (layout.soloForcedMask, 0b10);
    EXPECT_EQ (layout.segmentBand[1], 1);
    EXPECT_EQ (layout.segmentBand[2], -1);

    // An odd sequence means a change of the band structure is under way. The read must then report
    // failure and leave the caller's layout alone, which the marker count of 9 shows.
    p->bandStructureSequence = 3;
    BandLayout untouched;
    untouched.count = 9;
    EXPECT_FALSE (p->readBandLayout (untouched));
    EXPECT_EQ (untouched.count, 9);
}
} // namespace
