/*
 * Holds the block routines of the biquad cascade to bit-for-bit agreement with its
 * sample-by-sample routines. Each test copies the designed filters, sends the same signal through
 * the block form and through the single-sample form, and compares the output and the filter
 * histories. Mono, stereo, chained and interleaved processing are covered, with coefficients
 * changed or a filter cleared between blocks, so state has to carry over correctly from one call
 * to the next.
 */
#include "dsp/filters/BiquadFilter.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <ostream>
#include <random>
#include <string>
#include <vector>

namespace
{
bool sameBits (double a, double b)
{
    // Comparing bytes is stricter than ==: it tells +0 from -0, and it accepts two NaNs with the
    // same bit pattern.
    return std::memcmp (&a, &b, sizeof (double)) == 0;
}

/** Noise with a stretch of silence, denormal-range values and a few loud samples. */
std::vector<double> testSignal (int n, unsigned seed)
{
    // A fixed seed makes the signal repeatable, so separate calls with the same arguments return
    // the same samples.
    std::mt19937 rng (seed);
    std::uniform_real_distribution<double> d (-1.0, 1.0);
    std::vector<double> x ((size_t)n);
    for (int i = 0; i < n; ++i)
    {
        double v = d (rng);
        // Within each run of 700 samples, 601 to 699 are zero and 521 to 600 are scaled into the
        // subnormal range. In the remainder, indices divisible by 97 are 50 times louder. The
        // random draw happens before the choice, so the noise sequence does not depend on it.
        if (i % 700 > 600)
            v = 0.0;
        else if (i % 700 > 520)
            v *= 1e-308;
        else if (i % 97 == 0)
            v *= 50.0;
        x[(size_t)i] = v;
    }
    return x;
}

void expectSameState (const BiquadFilter& a, const BiquadFilter& b)
{
    // ASSERT ends only this helper, not the calling test; here it keeps the loop from reading
    // sections that one of the filters does not use.
    ASSERT_EQ (a.numSections, b.numSections);
    for (int i = 0; i < a.numSections; ++i)
    {
        const auto& s = a.sections[i];
        const auto& t = b.sections[i];
        // Equal output so far does not prove equal histories: a difference here would only show up
        // in the next block.
        EXPECT_TRUE (sameBits (s.x1, t.x1) && sameBits (s.x2, t.x2) && sameBits (s.y1, t.y1) && sameBits (s.y2, t.y2))
            << "section " << i;
    }
}

// The lengths add up to 0 + 1 + 3 + 511 + 512 + 1023 = 2050, the size of the test signals. A new
// length requires a new signal size, or pos would run past the end.
constexpr int blockLengths[]{ 0, 1, 3, 511, 512, 1023 };

struct BlockCase
{
    std::string name;
    FilterType leftType, rightType;
    int leftOrder, rightOrder; ///< filter orders: sections are order / 2 (at least one)
};
std::ostream& operator<< (std::ostream& os, const BlockCase& c)
{
    return os << c.name;
}

BiquadFilter designed (FilterType type, int order, double f, double gainDb)
{
    BiquadFilter b;
    // prepare fixes the number of sections, order / 2, before setParams fills in their
    // coefficients.
    b.prepare (48000.0, order);
    b.setParams (type, f, 0.9, gainDb);
    return b;
}

class BiquadBlock : public ::testing::TestWithParam<BlockCase>
{
};

TEST_P (BiquadBlock, MonoEqualsSampleBySample)
{
    const auto& c = GetParam();
    BiquadFilter block = designed (c.leftType, c.leftOrder, 700.0, 6.0);
    // Copied before any sample is processed, so both filters start with the same coefficients and
    // empty histories.
    BiquadFilter single = block;
    auto x = testSignal (2050, 5);
    auto y = x;

    int pos = 0, index = 0;
    for (int n : blockLengths)
    {
        // New coefficients between blocks; histories carry on.
        block.setParams (c.leftType, 300.0 + 400.0 * index, 0.7 + 0.2 * index, 3.0 * index);
        // Both filters get identical settings at the same sample position. index runs from 0 to 5,
        // taking the frequency from 300 to 2300 Hz, the Q from 0.7 to 1.7 and the gain from 0 to
        // 15 dB.
        single.setParams (c.leftType, 300.0 + 400.0 * index, 0.7 + 0.2 * index, 3.0 * index);
        ++index;
        // Works in place on y while the loop below overwrites x. The first length is 0, which must
        // leave data and histories untouched.
        block.processBlock (y.data() + pos, n);
        for (int j = pos; j < pos + n; ++j)
            x[(size_t)j] = single.processSample (x[(size_t)j]);
        pos += n;
    }
    ASSERT_EQ (std::memcmp (x.data(), y.data(), x.size() * sizeof (double)), 0);
    expectSameState (block, single);
}

TEST_P (BiquadBlock, StereoEqualsSampleBySample)
{
    const auto& c = GetParam();
    BiquadFilter left = designed (c.leftType, c.leftOrder, 900.0, 5.0);
    BiquadFilter right = designed (c.rightType, c.rightOrder, 3000.0, -4.0);
    BiquadFilter refLeft = left, refRight = right;
    auto l = testSignal (2050, 8), r = testSignal (2050, 9);
    auto refL = l, refR = r;

    int pos = 0, index = 0;
    for (int n : blockLengths)
    {
        // f runs from 200 to 2700 Hz and the right channel uses 1.5 f, so a mix-up of the two
        // channels' coefficients would show in the output.
        const double f = 200.0 + 500.0 * index++;
        for (auto* b : { &left, &refLeft })
            b->setParams (c.leftType, f, 1.1, 2.0);
        for (auto* b : { &right, &refRight })
            b->setParams (c.rightType, 1.5 * f, 0.6, -3.0);
        BiquadFilter::processStereoBlock (left, right, l.data() + pos, r.data() + pos, n);
        for (int j = pos; j < pos + n; ++j)
            BiquadFilter::processStereo (refLeft, refRight, refL[(size_t)j], refR[(size_t)j]);
        pos += n;
    }
    ASSERT_EQ (std::memcmp (l.data(), refL.data(), l.size() * sizeof (double)), 0);
    ASSERT_EQ (std::memcmp (r.data(), refR.data(), r.size() * sizeof (double)), 0);
    expectSameState (left, refLeft);
    expectSameState (right, refRight);
}

// The orders give 1, 2, 3, 5 and 8 sections per channel. The last case pairs 2 with 5, so the
// right channel has three sections with no partner on the left.
INSTANTIATE_TEST_SUITE_P (BiquadFilter, BiquadBlock,
                          ::testing::Values (BlockCase{ "OneSection", HighPass, Peak, 2, 2 },
                                             BlockCase{ "TwoSections", LowPass, LowPass, 4, 4 },
                                             BlockCase{ "ThreeSections", Peak, LowShelf, 6, 6 },
                                             BlockCase{ "FiveSections", HighShelf, BandPass, 10, 10 },
                                             BlockCase{ "EightSections", AllPass, Notch, 16, 16 },
                                             BlockCase{ "UnequalSections", Peak, HighShelf, 4, 10 }),
                          [] (const auto& info) { return info.param.name; });

TEST (BiquadFilter, ChainBlockEqualsFiltersInSeries)
{
    // The sidechain weighting (high-pass then bell) plus pairs with more sections and one unequal pair,
    // on separate channels and interleaved.
    for (const bool unequal : { false, true })
    {
        BiquadFilter left[4], right[4];
        const FilterType types[4]{ HighPass, Peak, LowShelf, LowPass };
        // These orders mean 1, 1, 3 and 4 sections. In the unequal round the third right filter
        // has order 10, so 3 sections face 5.
        const int orders[4]{ 2, 2, 6, 8 };
        for (int i = 0; i < 4; ++i)
        {
            left[i] = designed (types[i], orders[i], 140.0 * (i + 1), 4.0);
            right[i] = designed (types[i], unequal && i == 2 ? 10 : orders[i], 150.0 * (i + 1), -2.0);
        }
        // Three equal sets are taken before processing starts: the references, the split-channel
        // filters and the interleaved ones must not share any history.
        BiquadFilter refLeft[4], refRight[4], ilLeft[4], ilRight[4];
        std::copy (left, left + 4, refLeft);
        std::copy (right, right + 4, refRight);
        std::copy (left, left + 4, ilLeft);
        std::copy (right, right + 4, ilRight);
        BiquadFilter* const lp[4]{ &left[0], &left[1], &left[2], &left[3] };
        BiquadFilter* const rp[4]{ &right[0], &right[1], &right[2], &right[3] };
        BiquadFilter* const ilp[4]{ &ilLeft[0], &ilLeft[1], &ilLeft[2], &ilLeft[3] };
        BiquadFilter* const irp[4]{ &ilRight[0], &ilRight[1], &ilRight[2], &ilRight[3] };

        auto l = testSignal (2050, 21), r = testSignal (2050, 22);
        auto refL = l, refR = r;
        std::vector<double> lr (2 * l.size());
        for (size_t j = 0; j < l.size(); ++j)
            lr[2 * j] = l[j], lr[2 * j + 1] = r[j];
        int pos = 0, index = 0;
        for (int n : blockLengths)
        {
            // A cleared filter in mid-chain: its input histories no longer match the outputs before it.
            if (index++ == 4)
                for (auto* f : { &left[1], &right[1], &ilLeft[1], &ilRight[1], &refLeft[1], &refRight[1] })
                    f->reset();
            BiquadFilter::processStereoChainBlock (lp, rp, 4, l.data() + pos, r.data() + pos, n);
            // n counts frames, not values, so the offset into the interleaved buffer is 2 x pos.
            BiquadFilter::processStereoChainInterleaved (ilp, irp, 4, lr.data() + 2 * pos, n);
            // The reference sends each frame through the four filters in turn before taking the
            // next frame, which defines the result the block forms have to reproduce.
            for (int j = pos; j < pos + n; ++j)
                for (int i = 0; i < 4; ++i)
                    BiquadFilter::processStereo (refLeft[i], refRight[i], refL[(size_t)j], refR[(size_t)j]);
            pos += n;
        }
        ASSERT_EQ (std::memcmp (l.data(), refL.data(), l.size() * sizeof (double)), 0) << unequal;
        ASSERT_EQ (std::memcmp (r.data(), refR.data(), r.size() * sizeof (double)), 0) << unequal;
        for (size_t j = 0; j < refL.size(); ++j)
            ASSERT_TRUE (sameBits (lr[2 * j], refL[j]) && sameBits (lr[2 * j + 1], refR[j])) << "interleaved " << j;
        for (int i = 0; i < 4; ++i)
        {
            expectSameState (left[i], refLeft[i]);
            expectSameState (right[i], refRight[i]);
            expectSameState (ilLeft[i], refLeft[i]);
            expectSameState (ilRight[i], refRight[i]);
        }
    }
}
} // namespace
