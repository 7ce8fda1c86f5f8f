/*
 * Checks a stereo sidechain EQ cascade through its public state and its output samples. Settings
 * are applied to a left and a right instance alike, then samples go through both in one call,
 * since glides and cross-fades advance only as samples are processed. A structural change moves to
 * another of three filter slots: the old slot stays audible during a warm-up, then both are
 * blended, and one further change can wait in the spare slot. Changes that keep the structure
 * glide the coefficients inside the active slot instead. Each cascade must be prepared before its
 * first settings, and those first settings apply at once, without a transition.
 */
#include "dsp/sidechain/SidechainEQCascade.h"

#include <gtest/gtest.h>

#include <cmath>
#include <ostream>
#include <random>
#include <string>
#include <vector>

namespace
{
using Settings = SidechainEQCascade::Settings;

// Q is fixed at 0.9, so two results differ only by the arguments given. The equality checks on
// stored settings and the "same settings again" cases rely on equal arguments giving equal
// settings.
Settings point (FilterType type, double f, double gainDb = 6.0, double order = 2.0)
{
    Settings s;
    s.type = type;
    s.frequency = f;
    s.q = 0.9;
    s.gainDb = gainDb;
    s.order = order;
    return s;
}

// The fixed seed gives the same samples on each run, so a failing sample index can be reproduced.
std::vector<double> noise (int n, unsigned seed = 7)
{
    std::mt19937 rng (seed);
    std::uniform_real_distribution<double> d (-0.5, 0.5);
    std::vector<double> v ((size_t)n);
    for (auto& x : v)
        x = d (rng);
    return v;
}

/** Runs a mono signal through a left/right pair (same input on both) and returns the left output. */
double step (SidechainEQCascade& left, SidechainEQCascade& right, double x)
{
    double l = x, r = x;
    SidechainEQCascade::processStereo (left, right, l, r);
    // Exact equality is intended: both sides get the same settings and input, so any difference
    // means their state has drifted apart. It also lets the tests inspect the left instance alone.
    EXPECT_EQ (l, r);
    return l;
}

//======================================================================================================

struct QuantizeCase
{
    std::string name;
    double order;
    // As the table's names show: 0 high-pass, 1 and 3 shelves, 2 peak, 4 low-pass, 5 harmonic.
    int pointType;
    double expected;
};
std::ostream& operator<< (std::ostream& os, const QuantizeCase& c)
{
    return os << c.name;
}

class QuantizeOrder : public ::testing::TestWithParam<QuantizeCase>
{
};

TEST_P (QuantizeOrder, Table)
{
    const auto& c = GetParam();
    EXPECT_DOUBLE_EQ (SidechainEQCascade::quantizeOrder (c.order, c.pointType), c.expected);
}

// Orders snap to sixtieths: 2.01 is 120.6 sixtieths and becomes 121/60. The cut types go down to
// 1/6, while peaks and shelves stop at 1. Harmonic points take whole counts from 1 to 64, with
// halves going up, so 2.5 gives 3 where rounding to even would give 2. NaN and infinity fall back
// to 2 for every type.
INSTANTIATE_TEST_SUITE_P (
    SidechainEQCascade, QuantizeOrder,
    ::testing::Values (
        QuantizeCase{ "HighPassBelowSixth", 0.1, 0, 1.0 / 6.0 }, QuantizeCase{ "LowPassBelowSixth", 0.1, 4, 1.0 / 6.0 },
        QuantizeCase{ "PeakAtLeastOne", 0.1, 2, 1.0 }, QuantizeCase{ "ShelfAtLeastOne", 0.5, 1, 1.0 },
        QuantizeCase{ "SixtiethsRounded", 2.01, 2, 121.0 / 60.0 },
        QuantizeCase{ "HalfSixtiethUp", 2.0 + 1.0 / 120.0, 3, 121.0 / 60.0 },
        QuantizeCase{ "CutAboveSixteen", 20.0, 4, 16.0 }, QuantizeCase{ "HarmonicAbove64", 70.0, 5, 64.0 },
        QuantizeCase{ "HarmonicRoundsHalfUp", 2.5, 5, 3.0 }, QuantizeCase{ "HarmonicBelowOne", 0.2, 5, 1.0 },
        QuantizeCase{ "HarmonicKeepsHighCounts", 40.4, 5, 40.0 }, QuantizeCase{ "NanHighPass", std::nan (""), 0, 2.0 },
        QuantizeCase{ "NanShelf", std::nan (""), 1, 2.0 }, QuantizeCase{ "NanPeak", std::nan (""), 2, 2.0 },
        QuantizeCase{ "InfHighShelf", INFINITY, 3, 2.0 }, QuantizeCase{ "NanLowPass", std::nan (""), 4, 2.0 },
        QuantizeCase{ "NanHarmonic", std::nan (""), 5, 2.0 }),
    [] (const auto& info) { return info.param.name; });

//======================================================================================================

struct TransitionCase
{
    std::string name;
    double rate;
    double oldFrequency, newFrequency;
    // Expected lengths in samples at the case's rate; the transition lasts their sum.
    int warmup, fade;
};
std::ostream& operator<< (std::ostream& os, const TransitionCase& c)
{
    return os << c.name;
}

class Transition : public ::testing::TestWithParam<TransitionCase>
{
};

TEST_P (Transition, WarmsUpThenCrossFades)
{
    const auto& c = GetParam();
    const int glide = (int)std::nearbyint (0.005 * c.rate);
    const Settings before = point (Peak, c.oldFrequency), after = point (LowShelf, c.newFrequency, -4.0);

    SidechainEQCascade left, right, oldLeft, oldRight, newLeft, newRight;
    for (auto* x : { &left, &right, &oldLeft, &oldRight, &newLeft, &newRight })
        x->prepare (c.rate, glide);
    // The new pair is left out here. It gets its first settings only at the switch, so it starts
    // from empty filter state at the same sample as the slot being warmed up.
    for (auto* x : { &left, &right, &oldLeft, &oldRight })
        x->applySettings (before);

    // 100 samples lead in before the switch, and the other 100 run after the fade, where the
    // output must equal the new filter alone.
    const auto input = noise (c.warmup + c.fade + 200);
    const int lead = 100;
    for (int i = 0; i < lead; ++i)
    {
        step (left, right, input[(size_t)i]);
        step (oldLeft, oldRight, input[(size_t)i]);
    }

    left.applySettings (after);
    right.applySettings (after);
    newLeft.applySettings (after);
    newRight.applySettings (after);
    EXPECT_EQ (left.activeSlot, 1);
    EXPECT_EQ (left.fadeFromSlot, 0);
    EXPECT_EQ (left.warmupRemaining, c.warmup);
    EXPECT_EQ (left.fadeLength, c.fade);

    for (int k = 0; lead + k < (int)input.size(); ++k)
    {
        const double x = input[(size_t)(lead + k)];
        const double y = step (left, right, x);
        const double oldY = step (oldLeft, oldRight, x);
        const double newY = step (newLeft, newRight, x);
        double expected = newY;
        if (k < c.warmup)
            expected = oldY;
        else if (k < c.warmup + c.fade)
        {
            // Dividing by fade - 1 puts t at exactly 0 on the first fade sample and 1 on the last:
            // with 240 + 960 samples, k = 240 gives 0 and k = 1199 gives 1. The smoothstep weight
            // has zero slope at both ends.
            const double t = (double)(k - c.warmup) / (double)(c.fade - 1);
            expected = oldY + t * t * (3.0 - 2.0 * t) * (newY - oldY);
        }
        ASSERT_NEAR (y, expected, 1e-12) << "sample " << k;
    }
    EXPECT_EQ (left.fadeFromSlot, -1);
    EXPECT_EQ (left.activeSlot, 1);
}

// The lengths follow the lower of the two frequencies. They fit half a period held to 5..25 ms for
// the warm-up and one and a half periods held to 20..60 ms for the fade: 40 Hz gives 12.5 ms and
// 37.5 ms, or 600 and 1800 samples at 48 kHz.
INSTANTIATE_TEST_SUITE_P (SidechainEQCascade, Transition,
                          ::testing::Values (TransitionCase{ "At1kHz48k", 48000, 1000, 1000, 240, 960 },
                                             TransitionCase{ "At50Hz48k", 48000, 50, 50, 480, 1440 },
                                             TransitionCase{ "At20Hz48k", 48000, 20, 20, 1200, 2880 },
                                             TransitionCase{ "Below10Hz48k", 48000, 1000, 8, 1200, 2880 },
                                             TransitionCase{ "LowerOfTheTwo48k", 48000, 3000, 40, 600, 1800 },
                                             TransitionCase{ "At1kHz44k", 44100, 1000, 1000, 221, 882 }),
                          [] (const auto& info) { return info.param.name; });

TEST (SidechainEQCascade, OnlyTheLastQueuedChangeFollows)
{
    SidechainEQCascade left, right;
    for (auto* c : { &left, &right })
    {
        c->prepare (48000, 240);
        c->applySettings (point (Peak, 1000));
        c->applySettings (point (LowShelf, 1000));
    }
    ASSERT_EQ (left.activeSlot, 1);
    ASSERT_EQ (left.fadeFromSlot, 0);

    // Three quick structural changes: each replaces the one waiting in the spare slot.
    const Settings last = point (HighPass, 1000);
    for (auto* c : { &left, &right })
    {
        c->applySettings (point (HighShelf, 1000));
        c->applySettings (point (LowPass, 1000));
        c->applySettings (last);
    }
    EXPECT_EQ (left.queuedSlot, 2);
    EXPECT_TRUE (left.slotSettings[2] == last);
    EXPECT_EQ (left.activeSlot, 1);

    // The running transition (240 + 960 samples) ends, and the queued one starts right after.
    for (int i = 0; i < 1199; ++i)
        step (left, right, 0.1);
    EXPECT_EQ (left.fadeFromSlot, 0);
    // Sample 1200 ends the first transition and starts the queued one in the same call. The new
    // one has not used a sample yet, so its counters still read the full 240 and 960.
    step (left, right, 0.1);
    EXPECT_EQ (left.activeSlot, 2);
    EXPECT_EQ (left.fadeFromSlot, 1);
    EXPECT_EQ (left.queuedSlot, -1);
    EXPECT_EQ (left.warmupRemaining, 240);
    EXPECT_EQ (left.fadeRemaining, 960);

    // Going back to the active settings drops a queued change.
    for (auto* c : { &left, &right })
    {
        // Slot 2 is active with the last settings, so the peak is queued first, and asking for the
        // active settings again removes it. The 1200 samples below then end the transition with
        // nothing following.
        c->applySettings (point (Peak, 1000));
        c->applySettings (last);
    }
    EXPECT_EQ (left.queuedSlot, -1);
    for (int i = 0; i < 1200; ++i)
        step (left, right, 0.1);
    EXPECT_EQ (left.fadeFromSlot, -1);
    EXPECT_EQ (left.activeSlot, 2);
}

TEST (SidechainEQCascade, InPlaceChangesGlideLinearly)
{
    SidechainEQCascade left, right;
    for (auto* c : { &left, &right })
    {
        c->prepare (48000, 240);
        c->applySettings (point (Peak, 1000, 6.0, 8.0));
    }
    // A copy, not a reference: it keeps the coefficients from before the change as the start of
    // the expected line.
    const auto start = left.cores[0];
    for (auto* c : { &left, &right })
        c->applySettings (point (Peak, 1300, 3.0, 8.0));
    ASSERT_EQ (left.fadeFromSlot, -1);
    ASSERT_EQ (left.activeSlot, 0);
    const auto& core = left.cores[0];
    // Order 8 makes four sections. Type and order stay the same below, which is why the change
    // glides in slot 0.
    ASSERT_EQ (core.sectionCount, 4);

    for (int k = 1; k <= 240; ++k)
    {
        step (left, right, 0.0);
        for (int s = 0; s < core.sectionCount; ++s)
        {
            const auto& a = start.sections[s];
            const auto& b = core.sections[s];
            for (int i = 0; i < 5; ++i)
            {
                const double expected =
                    k == 240 ? b.target[i] : a.current[i] + k * (b.target[i] - a.current[i]) / 240.0;
                // The input is silent because only the coefficients matter, but samples must still
                // run to move them. After k of 240 samples each coefficient has covered k/240 of
                // its way, so half of it at k = 120.
                ASSERT_NEAR (b.current[i], expected, 1e-12) << "sample " << k;
            }
        }
    }
    // Compared exactly: the glide must end on the target itself, with no rounding left over from
    // 240 small steps.
    for (int s = 0; s < core.sectionCount; ++s)
    {
        EXPECT_EQ (core.sections[s].rampRemaining, 0);
        for (int i = 0; i < 5; ++i)
            EXPECT_EQ (core.sections[s].current[i], core.sections[s].target[i]);
    }

    // Same settings again: nothing happens.
    for (auto* c : { &left, &right })
        c->applySettings (point (Peak, 1300, 3.0, 8.0));
    EXPECT_EQ (core.sections[0].rampRemaining, 0);
}

TEST (SidechainEQCascade, WithoutSmoothingEveryChangeIsImmediate)
{
    SidechainEQCascade c;
    c.prepare (48000, 0);
    c.applySettings (point (Peak, 1000));
    // Going from peak to high-pass would normally need a second slot. With a glide length of 0 it
    // replaces slot 0 directly, and order 3 needs two sections.
    c.applySettings (point (HighPass, 200, 0.0, 3.0));
    EXPECT_EQ (c.activeSlot, 0);
    EXPECT_EQ (c.fadeFromSlot, -1);
    EXPECT_EQ (c.cores[0].sectionCount, 2);
    EXPECT_EQ (c.cores[0].sections[0].rampRemaining, 0);

    // A fresh preparation applies the next settings at once even with smoothing on.
    c.prepare (48000, 240);
    c.applySettings (point (LowShelf, 300));
    EXPECT_EQ (c.fadeFromSlot, -1);
    EXPECT_TRUE (c.configured);
    c.applySettings (point (Peak, 300));
    EXPECT_EQ (c.fadeFromSlot, 0);
}

TEST (SidechainEQCascade, NonFiniteInputDuringTransitionYieldsZero)
{
    SidechainEQCascade left, right;
    for (auto* c : { &left, &right })
    {
        c->prepare (48000, 240);
        c->applySettings (point (Peak, 1000));
        c->applySettings (point (HighShelf, 1000));
    }
    // 500 samples lie past the 240 of warm-up and inside the 960 of fade, so the bad input reaches
    // both the old and the new filter.
    for (int i = 0; i < 500; ++i)
        step (left, right, std::sin (i * 0.2));
    double l = std::nan (""), r = INFINITY;
    // Called directly because each channel gets a different bad value, which the helper cannot do.
    // The 3000 samples afterwards outlast the transition and show that no NaN stayed in the filter
    // state.
    SidechainEQCascade::processStereo (left, right, l, r);
    EXPECT_EQ (l, 0.0);
    EXPECT_EQ (r, 0.0);
    for (int i = 0; i < 3000; ++i)
        EXPECT_TRUE (std::isfinite (step (left, right, std::sin (i * 0.2))));
}

TEST (SidechainEQCascade, JumpToNewestTakesQueuedSlotWithClearedState)
{
    SidechainEQCascade c;
    c.prepare (48000, 240);
    c.applySettings (point (Peak, 1000));
    c.applySettings (point (LowShelf, 1000));
    c.applySettings (point (HighShelf, 2000));
    ASSERT_EQ (c.queuedSlot, 2);
    // With slots 0 and 1 in transition and slot 2 waiting, the newest core is the queued one, not
    // the active one.
    EXPECT_EQ (&c.newestCore(), &c.cores[2]);
    c.jumpToNewest();
    EXPECT_EQ (c.activeSlot, 2);
    EXPECT_EQ (c.fadeFromSlot, -1);
    EXPECT_EQ (c.queuedSlot, -1);
    for (const auto& core : c.cores)
        for (const auto& s : core.sections)
            EXPECT_EQ (s.x1 + s.x2 + s.y1 + s.y2, 0.0);
}
} // namespace
