/*
 * Tests a block-wise ring-buffer delay against a plain indexed lookup into the whole input. The
 * caller owns the ring and the write index w: a call reads the delayed samples and stores the new
 * ones, and the test then moves w on by the chunk length, modulo the ring length. Further tests
 * blend from one tap to another, by block and by single sample, and pass delays that do not fit
 * the ring. Plain copies are compared for exact equality, blends within float tolerance.
 */
#include "dsp/multiband/GraveloxDelayCopy.h"
#include "support/Signals.h"

#include <cmath>
#include <gtest/gtest.h>
#include <limits>
#include <random>
#include <vector>

namespace
{
std::vector<float> noise (int n, unsigned seed)
{
    return GraveloxTest::noise (n, seed, 1.0f);
}

/** input[k - delay], 0 before the start. */
float delayed (const std::vector<float>& input, int k, int delay)
{
    return k - delay >= 0 ? input[(size_t)(k - delay)] : 0.0f;
}

struct Case
{
    const char* name;
    int ringLength, delay, chunk;
};

// GoogleTest prints a parameter with this operator, so a failure shows the case's name instead of
// raw bytes.
std::ostream& operator<< (std::ostream& os, const Case& c)
{
    return os << c.name;
}

class DelayCopyProcess : public ::testing::TestWithParam<Case>
{
};

TEST_P (DelayCopyProcess, EqualsReferenceDelayAcrossChunksAndWraps)
{
    const auto& c = GetParam();
    const auto input = noise (3000, 7);
    std::vector<float> ring ((size_t)c.ringLength, 0.0f), output (input.size());
    int w = 0, pos = 0, step = 0;
    while (pos < (int)input.size())
    {
        // Uneven chunks up to c.chunk samples, never longer than the ring.
        const int n = std::min ({ 1 + (step++ * 37) % c.chunk, (int)input.size() - pos, c.ringLength });
        // input and output advance with pos while ring stays at its start. With ring 17, delay 16
        // and a chunk of 17, the last output needs the first sample of that same chunk, so samples
        // just handed in must already be readable.
        GraveloxDelayCopy::process (input.data() + pos, ring.data(), output.data() + pos, c.ringLength, w, c.delay, n);
        w = (w + n) % c.ringLength;
        pos += n;
    }
    for (int k = 0; k < (int)input.size(); ++k)
        ASSERT_EQ (output[(size_t)k], delayed (input, k, c.delay)) << k;
}

INSTANTIATE_TEST_SUITE_P (Cases, DelayCopyProcess,
                          ::testing::Values (Case{ "DelayZero", 64, 0, 50 }, Case{ "DelayEqualsBlock", 64, 32, 32 },
                                             Case{ "ShortRing", 17, 16, 17 }, Case{ "LongRing", 1031, 300, 512 },
                                             Case{ "SampleBySample", 40, 7, 1 }),
                          [] (const auto& info) { return std::string (info.param.name); });

TEST (DelayCopyFade, BlendsOldToNewTapWithSmoothstep)
{
    const int ringLength = 128, d = 20;
    const auto input = noise (400, 3);
    std::vector<float> ringA ((size_t)ringLength, 0.0f), ringB = ringA, outA (input.size()), outB (input.size());

    // Old tap, new tap, position, length: here from 30 to 20 samples over 10 samples.
    GraveloxDelayCopy::TapFade fade{ d + 10, d, 0, 10 };
    int w = 0;
    for (int pos = 0; pos < (int)input.size(); pos += 16)
    {
        // Before the fade starts both rings just delay by the old tap.
        GraveloxDelayCopy::TapFade running = pos < 208 ? GraveloxDelayCopy::TapFade{ d, d, 0, 10 } : fade;
        // The delay argument is the tap that remains once a fade is over. When both taps of the
        // fade are equal, the expected output follows this argument, 30, and not the 20 inside the
        // fade.
        const int delay = pos < 208 ? d + 10 : d;
        GraveloxDelayCopy::processFaded (input.data() + pos, ringA.data(), outA.data() + pos, ringLength, w, delay, 16,
                                         running);
        // The per-sample reader gives the same samples.
        for (int k = 0; k < 16; ++k)
        {
            // The reader runs before the sample is stored in ringB and gets the live input
            // separately; k is added to the fade's position.
            outB[(size_t)(pos + k)] =
                running.sample (ringB.data(), ringLength, (w + k) % ringLength, delay, input[(size_t)(pos + k)], k);
            ringB[(size_t)((w + k) % ringLength)] = input[(size_t)(pos + k)];
        }
        // The block at 208 runs from position 0. The position then becomes min (16, 10) = 10, the
        // end, so later blocks give the new tap alone.
        if (pos >= 208)
            fade.position = std::min (fade.position + 16, fade.length);
        w = (w + 16) % ringLength;
    }
    for (int k = 0; k < (int)input.size(); ++k)
    {
        float expected = delayed (input, k, d + 10);
        if (k >= 208)
        {
            // 208 is 13 blocks of 16. At k = 208 t is 0 and the old tap stands alone, at 213 t is
            // 0.5 and so is the smoothstep, and from 218 on t stays at 1.
            const float t = (float)std::min (k - 208, 10) / 10.0f;
            const float oldTap = delayed (input, k, d + 10), newTap = delayed (input, k, d);
            expected = t * t * (3.0f - 2.0f * t) * (newTap - oldTap) + oldTap;
        }
        ASSERT_FLOAT_EQ (outA[(size_t)k], expected) << k;
        ASSERT_FLOAT_EQ (outB[(size_t)k], expected) << k;
    }
}

TEST (DelayCopyFade, OldTapClampedToOldestSampleAndLiveInputAtZero)
{
    const int ringLength = 8;
    std::vector<float> ring{ 0, 1, 2, 3, 4, 5, 6, 7 };
    // From 100 to 0: the old tap is clamped to ringLength - 1; the new tap (0) is the live input.
    const GraveloxDelayCopy::TapFade fade{ 100, 0, 5, 10 };
    // Position 5 of 10 gives t = 0.5 and s = 0.5. The clamped old tap reads slot (3 - 7 + 8) % 8 =
    // 4, which holds 4, so the blend is 0.5 x 38 + 4 = 23.
    const float t = 0.5f, s = t * t * (3 - 2 * t);
    const float oldTap = ring[(size_t)((3 - 7 + ringLength) % ringLength)];
    EXPECT_FLOAT_EQ (fade.sample (ring.data(), ringLength, 3, 0, 42.0f, 0), s * (42.0f - oldTap) + oldTap);
    // At or past the fade's end: exactly the new tap.
    EXPECT_EQ (fade.sample (ring.data(), ringLength, 3, 2, 42.0f, 5), ring[1]);
    EXPECT_EQ (fade.sample (ring.data(), ringLength, 3, 2, 42.0f, 9), ring[1]);
}
TEST (DelayCopyClamp, DelayOutsideTheRingReadsItsNearestTap)
{
    const int ringLength = 16, n = 8;
    const auto input = noise (n, 3);
    // The limits of int are in the list because arithmetic on the delay ahead of the clamp could
    // overflow.
    for (const int delay :
         { -1, -100000, std::numeric_limits<int>::min(), 16, 1000000, std::numeric_limits<int>::max() })
    {
        const int tap = delay < 0 ? 0 : ringLength - 1;
        std::vector<float> ring (ringLength), plain (n), faded (n);
        for (int i = 0; i < ringLength; ++i)
            ring[(size_t)i] = (float)(100 + i);
        auto ringB = ring;
        GraveloxDelayCopy::process (input.data(), ring.data(), plain.data(), ringLength, 4, delay, n);
        const GraveloxDelayCopy::TapFade fade{ 3, 5, 0, 4 };
        GraveloxDelayCopy::processFaded (input.data(), ringB.data(), faded.data(), ringLength, 4, delay, n, fade);
        for (int k = 0; k < n; ++k)
        {
            // Reference: the tap read before the write, from a fresh copy of the ring.
            const int read = ((4 + k - tap) % ringLength + ringLength) % ringLength;
            // With tap 15 and write index 4 the slots read run from 5 for k = 0 to 12 for k = 7,
            // one ahead of the write, so the preset 100 + slot is still there.
            const float expected = tap == 0
                                       ? input[(size_t)k]
                                       : (read >= 4 && read < 4 + k ? input[(size_t)(read - 4)] : (float)(100 + read));
            EXPECT_EQ (plain[(size_t)k], expected) << delay << " " << k;
            EXPECT_TRUE (std::isfinite (faded[(size_t)k])) << delay << " " << k;
        }
    }
}
} // namespace
