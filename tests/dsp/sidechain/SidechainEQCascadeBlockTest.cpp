/*
 * Requires the stereo block paths of the sidechain equaliser to give exactly the bits of its
 * sample-by-sample path. It does so at three levels: one pair of cores, one pair of cascades, and
 * a chain of cascades on separate and on interleaved channels. Each test copies the prepared
 * objects as a reference, cuts a signal into blocks of uneven length and applies the same setting
 * changes to both sides at the same block boundary. At the end it also compares the inner state,
 * where a difference may sit before it reaches the output.
 */
#include "dsp/sidechain/SidechainEQCascade.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <memory>
#include <ostream>
#include <random>
#include <string>
#include <vector>

namespace
{
using Settings = SidechainEQCascade::Settings;

// The lengths add up to totalLength, 0 + 1 + 3 + 511 + 512 + 1023 = 2050, and must keep doing so:
// the tests walk through them without a bounds check. The blocks start at samples 0, 0, 1, 4, 515
// and 1027.
constexpr int blockLengths[]{ 0, 1, 3, 511, 512, 1023 };
constexpr int totalLength = 2050;

bool sameBits (double a, double b)
{
    // Compares bytes rather than values, so a NaN matches an identical NaN and -0 differs from 0.
    return std::memcmp (&a, &b, sizeof (double)) == 0;
}

Settings point (FilterType type, double f, double gainDb, double order, double q = 0.9)
{
    Settings s;
    s.type = type;
    s.frequency = f;
    s.q = q;
    s.gainDb = gainDb;
    s.order = order;
    s.shelfUsesQ = type == LowShelf || type == HighShelf;
    return s;
}

Settings harmonic (double f, double gainDb, double count, double spread, int parity)
{
    // The number of harmonics travels in the order field of an ordinary Peak setting, so a count
    // of 64 is stored as order 64.
    Settings s = point (Peak, f, gainDb, count, 1.0);
    s.shelfUsesQ = false;
    s.spread = spread;
    s.parity = parity;
    return s;
}

/** Noise with silence and denormal-range stretches; loud adds spikes that trip the unstable-output rule
    and two non-finite samples. */
std::vector<double> testSignal (unsigned seed, bool loud)
{
    std::mt19937 rng (seed);
    std::uniform_real_distribution<double> d (-0.5, 0.5);
    std::vector<double> x ((size_t)totalLength);
    for (int i = 0; i < totalLength; ++i)
    {
        // Drawn before the branches, so each sample uses up one random number and the quiet and
        // loud signals of one seed share the same noise.
        double v = d (rng);
        // In each 700 samples, 0 to 520 are noise, 521 to 600 are scaled to at most 5e-309, below
        // the smallest normal double, and 601 to 699 are zero. The spikes, up to 100 in size, come
        // last in the chain and so fall only into the noise: 211 gets one, 633 does not.
        if (i % 700 > 600)
            v = 0.0;
        else if (i % 700 > 520)
            v *= 1e-308;
        else if (loud && i % 211 == 0)
            v *= 200.0;
        x[(size_t)i] = v;
    }
    if (loud)
    {
        // Both indices lie in noise stretches of the last block, which starts at 1027, so the
        // block path meets them in the middle of a long run.
        x[1500] = std::nan ("");
        x[1700] = -INFINITY;
    }
    return x;
}

void expectSameCore (const SidechainEQCascadeCore& a, const SidechainEQCascadeCore& b)
{
    ASSERT_EQ (a.sectionCount, b.sectionCount);
    // Goes through maxSections and not just sectionCount, so sections outside the active count
    // must match too. The ASSERTs leave only this helper; the calling test carries on.
    for (int i = 0; i < SidechainEQCascadeCore::maxSections; ++i)
    {
        const auto& s = a.sections[i];
        const auto& t = b.sections[i];
        bool same = sameBits (s.x1, t.x1) && sameBits (s.x2, t.x2) && sameBits (s.y1, t.y1) && sameBits (s.y2, t.y2) &&
                    s.rampRemaining == t.rampRemaining;
        for (int k = 0; k < 5; ++k)
            same = same && sameBits (s.current[k], t.current[k]) && sameBits (s.target[k], t.target[k]);
        ASSERT_TRUE (same) << "section " << i;
    }
}

void expectSameState (const SidechainEQCascade& a, const SidechainEQCascade& b)
{
    EXPECT_EQ (a.activeSlot, b.activeSlot);
    EXPECT_EQ (a.fadeFromSlot, b.fadeFromSlot);
    EXPECT_EQ (a.queuedSlot, b.queuedSlot);
    EXPECT_EQ (a.warmupRemaining, b.warmupRemaining);
    EXPECT_EQ (a.fadeRemaining, b.fadeRemaining);
    EXPECT_EQ (a.fadeLength, b.fadeLength);
    // Compares the three cores whatever the slot numbers say, so a core left over from an earlier
    // transition must match as well.
    for (int slot = 0; slot < 3; ++slot)
        expectSameCore (a.cores[slot], b.cores[slot]);
}

// A settings change made just before the block with index beforeBlock. The two flags allow it to
// reach one channel only, which puts the lanes into different phases.
struct Change
{
    int beforeBlock;
    Settings settings;
    bool left = true, right = true;
};

struct CascadeCase
{
    std::string name;
    Settings start;
    std::vector<Change> changes;
    bool loud = false;
    double rightOrder = 0.0; ///< non-zero: the right channel starts with this order instead
};
std::ostream& operator<< (std::ostream& os, const CascadeCase& c)
{
    return os << c.name;
}

/** The right channel runs the same design a little higher, so the lanes hold different coefficients. */
Settings forRight (Settings s)
{
    s.frequency *= 1.01;
    return s;
}

/** Settings changes in place (glide), structural (transition) and queued during a transition. */
std::vector<Change> changesFor (const Settings& s, double glideFrequency, const Settings& structural,
                                const Settings& queued)
{
    Settings glide = s;
    glide.frequency = glideFrequency;
    // By the block lengths, the glide has run for 3 samples when the structural change comes, and
    // that one for 511 when the queued one comes. The last block of 1023 samples goes back to the
    // glide's settings.
    return { { 2, glide }, { 3, structural }, { 4, queued }, { 5, glide } };
}

class CascadeBlock : public ::testing::TestWithParam<CascadeCase>
{
};

TEST_P (CascadeBlock, EqualsSampleBySample)
{
    const auto& c = GetParam();
    auto left = std::make_unique<SidechainEQCascade>(), right = std::make_unique<SidechainEQCascade>();
    left->prepare (48000.0, 240);
    right->prepare (48000.0, 240);
    left->applySettings (c.start);
    Settings rightStart = forRight (c.start);
    if (c.rightOrder > 0.0)
        rightStart.order = c.rightOrder;
    right->applySettings (rightStart);
    // Copied after prepare and applySettings, so the reference starts from the very same
    // coefficients and counters and not from a second set-up.
    auto refLeft = std::make_unique<SidechainEQCascade> (*left),
         refRight = std::make_unique<SidechainEQCascade> (*right);

    auto l = testSignal (3, c.loud), r = testSignal (4, c.loud);
    auto refL = l, refR = r;
    int pos = 0;
    for (int b = 0; b < (int)std::size (blockLengths); ++b)
    {
        // Changes take effect between blocks only, and the reference gets them at the same sample
        // position. Applying one to a single side would make the outputs part from there on.
        for (const auto& change : c.changes)
        {
            if (change.beforeBlock != b)
                continue;
            if (change.left)
            {
                left->applySettings (change.settings);
                refLeft->applySettings (change.settings);
            }
            if (change.right)
            {
                right->applySettings (forRight (change.settings));
                refRight->applySettings (forRight (change.settings));
            }
        }
        const int n = blockLengths[b];
        // The block call works in place on the whole stretch, then the reference walks the same
        // samples one by one. Both buffers began as copies of the same signal.
        SidechainEQCascade::processStereoBlock (*left, *right, l.data() + pos, r.data() + pos, n);
        for (int j = pos; j < pos + n; ++j)
            SidechainEQCascade::processStereo (*refLeft, *refRight, refL[(size_t)j], refR[(size_t)j]);
        pos += n;
    }
    // Checked after the whole run; the first differing index tells which block, and so which
    // change, to look at. Index 520, for example, lies in the block that starts at 515.
    for (int j = 0; j < totalLength; ++j)
    {
        ASSERT_TRUE (sameBits (l[(size_t)j], refL[(size_t)j]))
            << "left " << j << ": " << l[(size_t)j] << " vs " << refL[(size_t)j];
        ASSERT_TRUE (sameBits (r[(size_t)j], refR[(size_t)j]))
            << "right " << j << ": " << r[(size_t)j] << " vs " << refR[(size_t)j];
    }
    expectSameState (*left, *refLeft);
    expectSameState (*right, *refRight);
}

// The numbers in these names follow the order or harmonic count, except that lowPass12 uses the
// fractional order 12.3.
const Settings peak2 = point (Peak, 1000.0, 6.0, 2.0);
const Settings highPass4 = point (HighPass, 80.0, 0.0, 4.0, 0.8);
const Settings lowPass12 = point (LowPass, 12000.0, 0.0, 12.3, 0.7);
const Settings lowShelf2 = point (LowShelf, 200.0, 5.0, 2.0);
const Settings highShelf5 = point (HighShelf, 6000.0, -4.0, 5.0);
const Settings bell16 = point (Peak, 2500.0, -8.0, 16.0, 2.0);
const Settings series64 = harmonic (100.0, 6.0, 64.0, 1.0, 0);

// Most cases take one filter type through the four changes of changesFor, with whole and
// fractional orders. LeftOnlyTransition changes the left channel alone before block 2 and the
// right alone before block 4. UnequalSections starts the right channel at order 8 against 4 on the
// left, so the first change to order 4 only moves the frequency on the left but alters the order
// on the right. LoudAndNonFinite is the one that uses the loud signal.
INSTANTIATE_TEST_SUITE_P (
    SidechainEQCascade, CascadeBlock,
    ::testing::Values (
        CascadeCase{
            "HighPassInteger", highPass4,
            changesFor (highPass4, 120.0, point (HighPass, 120.0, 0.0, 3.0), point (HighPass, 90.0, 0.0, 4.5)) },
        CascadeCase{ "HighPassSixthOrder", point (HighPass, 40.0, 0.0, 1.0 / 6.0),
                     changesFor (point (HighPass, 40.0, 0.0, 1.0 / 6.0), 60.0, point (HighPass, 60.0, 0.0, 1.0),
                                 point (HighPass, 60.0, 0.0, 2.5)) },
        CascadeCase{
            "LowPassFractional", lowPass12,
            changesFor (lowPass12, 9000.0, point (LowPass, 9000.0, 0.0, 16.0), point (LowPass, 7000.0, 0.0, 2.0)) },
        CascadeCase{
            "LowShelf", lowShelf2,
            changesFor (lowShelf2, 260.0, point (LowShelf, 260.0, 5.0, 3.5), point (LowShelf, 300.0, -5.0, 7.0)) },
        CascadeCase{ "HighShelf", highShelf5,
                     changesFor (highShelf5, 5000.0, point (HighShelf, 5000.0, -4.0, 1.0),
                                 point (HighShelf, 4000.0, 3.0, 2.25)) },
        CascadeCase{ "PeakOrders", peak2,
                     changesFor (peak2, 1400.0, point (Peak, 1400.0, 6.0, 16.0), point (Peak, 900.0, -3.0, 6.5)) },
        CascadeCase{
            "HighOrderBell", bell16,
            changesFor (bell16, 3000.0, point (Peak, 3000.0, -8.0, 15.0, 2.0), point (Peak, 3000.0, 4.0, 3.0)) },
        CascadeCase{
            "HarmonicSeries", series64,
            changesFor (series64, 120.0, harmonic (120.0, 6.0, 40.0, 0.9, 1), harmonic (150.0, -6.0, 64.0, 1.0, 2)) },
        CascadeCase{ "HarmonicOddAndEven", harmonic (300.0, -9.0, 20.0, 0.8, 1),
                     changesFor (harmonic (300.0, -9.0, 20.0, 0.8, 1), 330.0, harmonic (330.0, -9.0, 20.0, 0.8, 2),
                                 point (LowShelf, 330.0, 4.0, 2.0)) },
        CascadeCase{ "LeftOnlyTransition",
                     peak2,
                     { { 2, point (HighShelf, 1000.0, 6.0, 2.0), true, false },
                       { 4, point (Peak, 1000.0, 6.0, 4.0), false, true } } },
        CascadeCase{ "UnequalSections", highPass4, changesFor (highPass4, 100.0, highPass4, lowShelf2), false, 8.0 },
        CascadeCase{ "LoudAndNonFinite", point (Peak, 500.0, 24.0, 4.0, 4.0),
                     changesFor (point (Peak, 500.0, 24.0, 4.0, 4.0), 700.0, point (LowShelf, 700.0, 12.0, 2.0),
                                 point (Peak, 700.0, 24.0, 16.0, 8.0)),
                     true }),
    [] (const auto& info) { return info.param.name; });

TEST (SidechainEQCascade, ChainBlockEqualsCascadesInSeries)
{
    // The default points, the longest designs, and one point that starts a transition mid-way; on separate
    // channels and interleaved.
    const std::vector<Settings> points{ point (HighPass, 20.0, 0.0, 2.0, 0.8),
                                        point (Peak, 1000.0, 0.0, 2.0, 0.8),
                                        point (HighShelf, 10000.0, 0.0, 2.0, 0.8),
                                        point (LowShelf, 120.0, 4.0, 3.5),
                                        bell16,
                                        series64,
                                        point (HighShelf, 9000.0, -3.0, 5.0),
                                        point (Peak, 40.0, 18.0, 2.0, 0.5) };
    const int count = (int)points.size();
    for (const bool loud : { false, true })
    {
        std::vector<SidechainEQCascade> left ((size_t)count), right ((size_t)count);
        for (int i = 0; i < count; ++i)
        {
            left[(size_t)i].prepare (48000.0, 240);
            right[(size_t)i].prepare (48000.0, 240);
            left[(size_t)i].applySettings (points[(size_t)i]);
            right[(size_t)i].applySettings (forRight (points[(size_t)i]));
        }
        // Three equal sets are made once the settings are in: one for the separate-channel chain,
        // one for the sample-by-sample reference and one for the interleaved chain.
        auto refLeft = left, refRight = right, ilLeft = left, ilRight = right;
        // The chain calls take arrays of pointers. These point into the vectors above, which must
        // not grow or be reassigned while the pointers are in use.
        std::vector<SidechainEQCascade*> lp, rp, ilp, irp;
        for (int i = 0; i < count; ++i)
        {
            lp.push_back (&left[(size_t)i]), rp.push_back (&right[(size_t)i]);
            ilp.push_back (&ilLeft[(size_t)i]), irp.push_back (&ilRight[(size_t)i]);
        }

        auto l = testSignal (11, loud), r = testSignal (12, loud);
        auto refL = l, refR = r;
        // One double in, so the pairs are not 16-byte aligned.
        std::vector<double> buffer (2 * l.size() + 1);
        // The extra element of the buffer makes up for this shift. Frame j then has its left
        // sample at lr[2 * j] and its right one at lr[2 * j + 1].
        double* const lr = buffer.data() + 1;
        for (size_t j = 0; j < l.size(); ++j)
            lr[2 * j] = l[j], lr[2 * j + 1] = r[j];
        int pos = 0;
        for (int b = 0; b < (int)std::size (blockLengths); ++b)
        {
            // Before sample 4, cascade 3 turns from a low shelf of order 3.5 into a peak, while
            // cascade 1 keeps its type and order and only moves. Cascade 1 gets the same settings
            // on both channels, without forRight, so its lanes head for equal values here.
            if (b == 3)
            {
                for (auto* c : { &left[3], &refLeft[3], &ilLeft[3] })
                    c->applySettings (point (Peak, 120.0, 4.0, 2.0));
                for (auto* c : { &right[3], &refRight[3], &ilRight[3] })
                    c->applySettings (forRight (point (Peak, 120.0, 4.0, 2.0)));
                for (auto* c : { &left[1], &refLeft[1], &right[1], &refRight[1], &ilLeft[1], &ilRight[1] })
                    c->applySettings (point (Peak, 1200.0, 3.0, 2.0, 0.8));
            }
            if (b == 5)
            {
                // Cleared cores in mid-chain: their input histories no longer match the outputs before them.
                for (auto* c : { &left[2], &right[2], &refLeft[2], &refRight[2], &ilLeft[2], &ilRight[2] })
                    c->jumpToNewest();
            }
            // The left lane of the first cascade moves from 20 to 30 Hz, while the right one stays
            // at its 20.2 Hz.
            if (b == 4)
            {
                // Only the left lane glides.
                for (auto* c : { &left[0], &refLeft[0], &ilLeft[0] })
                    c->applySettings (point (HighPass, 30.0, 0.0, 2.0, 0.8));
            }
            const int n = blockLengths[b];
            SidechainEQCascade::processStereoChainBlock (lp.data(), rp.data(), count, l.data() + pos, r.data() + pos,
                                                         n);
            // The offset is doubled because a frame takes two doubles; n still counts frames.
            SidechainEQCascade::processStereoChainInterleaved (ilp.data(), irp.data(), count, lr + 2 * pos, n);
            // Each sample passes through the cascades in order before the next sample starts. The
            // chain calls must give the same result in whatever order they do the work.
            for (int j = pos; j < pos + n; ++j)
                for (int i = 0; i < count; ++i)
                    SidechainEQCascade::processStereo (refLeft[(size_t)i], refRight[(size_t)i], refL[(size_t)j],
                                                       refR[(size_t)j]);
            pos += n;
        }
        ASSERT_EQ (std::memcmp (l.data(), refL.data(), l.size() * sizeof (double)), 0) << loud;
        ASSERT_EQ (std::memcmp (r.data(), refR.data(), r.size() * sizeof (double)), 0) << loud;
        // The reference is not interleaved, so this buffer is compared frame by frame instead of
        // with one memcmp.
        for (size_t j = 0; j < refL.size(); ++j)
            ASSERT_TRUE (sameBits (lr[2 * j], refL[j]) && sameBits (lr[2 * j + 1], refR[j])) << "interleaved " << j;
        // Both chain forms are held against the one reference, including slots, fade counters and
        // filter histories.
        for (int i = 0; i < count; ++i)
        {
            expectSameState (left[(size_t)i], refLeft[(size_t)i]);
            expectSameState (right[(size_t)i], refRight[(size_t)i]);
            expectSameState (ilLeft[(size_t)i], refLeft[(size_t)i]);
            expectSameState (ilRight[(size_t)i], refRight[(size_t)i]);
        }
    }
}
} // namespace

namespace
{
TEST (SidechainEQCascadeCore, BlockEqualsSampleBySample)
{
    // A core pair on its own, gliding to a new design between blocks.
    for (const bool loud : { false, true })
    {
        auto left = std::make_unique<SidechainEQCascade>(), right = std::make_unique<SidechainEQCascade>();
        for (auto* c : { left.get(), right.get() })
        {
            c->prepare (48000.0, 240);
            c->applySettings (bell16);
        }
        // References to the active cores inside the cascades: the test runs them in place and goes
        // past the cascades' own switching between slots.
        SidechainEQCascadeCore& a = left->cores[left->activeSlot];
        SidechainEQCascadeCore& b = right->cores[right->activeSlot];
        auto refA = std::make_unique<SidechainEQCascadeCore> (a), refB = std::make_unique<SidechainEQCascadeCore> (b);

        auto l = testSignal (31, loud), r = testSignal (32, loud);
        auto refL = l, refR = r;
        int pos = 0, index = 0;
        for (int n : blockLengths)
        {
            // The fourth entry is the 511-sample block, so the change comes after 4 samples. Until
            // then both lanes run the same 2500 Hz design; from here the left heads for 2000 Hz
            // and the right for 2100 Hz, so a mix-up of the lanes' coefficients would show.
            if (index++ == 3)
            {
                for (auto* c : { &a, refA.get() })
                    c->setParams (Peak, 2000.0, 2.0, -4.0, false);
                for (auto* c : { &b, refB.get() })
                    c->setParams (Peak, 2100.0, 2.0, -4.0, false);
            }
            SidechainEQCascadeCore::processStereoBlock (a, b, l.data() + pos, r.data() + pos, n);
            for (int j = pos; j < pos + n; ++j)
                SidechainEQCascadeCore::processStereo (*refA, *refB, refL[(size_t)j], refR[(size_t)j]);
            pos += n;
        }
        ASSERT_EQ (std::memcmp (l.data(), refL.data(), l.size() * sizeof (double)), 0) << loud;
        ASSERT_EQ (std::memcmp (r.data(), refR.data(), r.size() * sizeof (double)), 0) << loud;
        // Also covers ramp counters and target coefficients, which could differ without having
        // changed the output yet.
        expectSameCore (a, *refA);
        expectSameCore (b, *refB);
    }
}
} // namespace
