/*
 * Checks that decimating four or eight lanes in one call gives what the per-sample engine gives
 * for each lane alone. Each parameter case picks a lane width. The test draws random coefficients,
 * input and ring states, duplicates them, sends one set through the per-sample engine and the
 * other through the packed call, then compares outputs and remaining history. The duplicate has to
 * be taken before either engine runs, because the rings and positions are updated in place.
 */
#include "dsp/oversampling/PackedDecimator.h"
#include "dsp/CpuFeatures.h"
#include "dsp/oversampling/LinearPhaseOversampling.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

namespace
{
struct Case
{
    const char* name;
    int width;
};

std::ostream& operator<< (std::ostream& os, const Case& c)
{
    return os << c.name;
}

class PackedDecimatorLanes : public ::testing::TestWithParam<Case>
{
};

// Input, output and history of one lane. The ring window is read from p and the centre ring from
// q, so two lanes can hold equal history at different offsets.
struct LaneState
{
    std::vector<float> input, output, ring, centre;
    int p = 0, q = 0;
};

// Packed lanes against the per-sample engine run lane by lane, from arbitrary ring states,
// for short and production-sized branches and odd and tiny lengths. The rings left behind
// must hold the same windows.
TEST_P (PackedDecimatorLanes, EqualPerSampleEngine)
{
    const int w = GetParam().width;
    // Only width 8 reaches packed8, so the AVX2 check has to come before that call; width 4 runs
    // without a check.
    if (w == 8 && ! GraveloxDSP::cpuFeatures()->avx2)
        GTEST_SKIP() << "CPU lacks AVX2";

    std::mt19937 rng (77);
    std::uniform_real_distribution<float> dist (-1.0f, 1.0f);
    struct Shape
    {
        int b, pc, q;
    };
    // q equals pc - 1 in each shape, and pc is half of b except in the smallest, where b is 2 and
    // pc is 2 as well.
    for (auto shape : { Shape{ 2, 2, 1 }, Shape{ 6, 3, 2 }, Shape{ 10, 5, 4 }, Shape{ 64, 32, 31 },
                        Shape{ 136, 68, 67 }, Shape{ 512, 256, 255 } })
        for (int length : { 0, 1, 2, 7, 8, 63, 1023 })
            for (int phase : { 0, 1 })
            {
                std::vector<float> folded ((size_t)(shape.b / 2));
                for (auto& c : folded)
                    c = dist (rng) * 0.2f;
                const float g = 0.5f;

                std::vector<LaneState> single ((size_t)w);
                for (auto& s : single)
                {
                    s.input.resize ((size_t)length + 1);
                    // Length 7 gives 5 slots, while one output per two samples needs at most 4.
                    // Slots that are not written stay zero on both sides and are compared too.
                    s.output.assign ((size_t)length / 2 + 2, 0.0f);
                    s.ring.resize ((size_t)(2 * shape.b));
                    s.centre.resize ((size_t)shape.pc);
                    for (auto& v : s.input)
                        v = dist (rng);
                    // Each value is stored twice, b apart, so a window that starts below b never
                    // wraps: with b = 6 and p = 5 it is ring[5] to ring[10].
                    for (int i = 0; i < shape.b; ++i)
                        s.ring[(size_t)i] = s.ring[(size_t)(i + shape.b)] = dist (rng);
                    for (auto& v : s.centre)
                        v = dist (rng);
                    s.p = (int)(rng() % (unsigned)shape.b);
                    s.q = (int)(rng() % (unsigned)shape.pc);
                }
                auto packed = single;
                std::vector<GraveloxPackedDecimator::Lane> lanes ((size_t)w);
                // These are raw pointers into packed, its p and q included, so packed must not be
                // resized before the call below.
                for (size_t k = 0; k < (size_t)w; ++k)
                    lanes[k] = { packed[k].input.data(), packed[k].output.data(),
                                 packed[k].ring.data(),  packed[k].centre.data(),
                                 &packed[k].p,           &packed[k].q };

                for (auto& s : single)
                    LinearPhaseOversampling<float>::downPerSample (
                        s.input.data(), s.output.data(), length, s.ring.data(), s.p, s.centre.data(), s.q, shape.b,
                        shape.pc, shape.q, folded.data(), g, phase, &GraveloxFoldedDot::fourWide);
                if (w == 8)
                    GraveloxPackedDecimator::packed8 (lanes.data(), length, phase, shape.b, shape.pc, shape.q, g,
                                                      folded.data());
                else
                    GraveloxPackedDecimator::packed4 (lanes.data(), length, phase, shape.b, shape.pc, shape.q, g,
                                                      folded.data());

                for (size_t k = 0; k < (size_t)w; ++k)
                {
                    const auto &r = single[k], &p = packed[k];
                    // The bound grows with the output: 2e-5 near zero, 4e-5 at magnitude 1.
                    for (size_t i = 0; i < r.output.size(); ++i)
                        ASSERT_NEAR (p.output[i], r.output[i], (std::abs (r.output[i]) + 1.0f) * 2e-5f)
                            << "B " << shape.b << " length " << length << " phase " << phase << " lane " << k
                            << " output " << i;
                    // History is made of stored samples, not sums, so it must match exactly.
                    for (int i = 0; i < shape.b; ++i)
                        ASSERT_EQ (p.ring[(size_t)(p.p + i)], r.ring[(size_t)(r.p + i)])
                            << "ring window, B " << shape.b;
                    // The centre ring is stored once, hence the modulo here.
                    for (int i = 0; i < shape.pc; ++i)
                        ASSERT_EQ (p.centre[(size_t)((p.q + i) % shape.pc)], r.centre[(size_t)((r.q + i) % shape.pc)])
                            << "centre ring";
                }
            }
}

INSTANTIATE_TEST_SUITE_P (Widths, PackedDecimatorLanes, ::testing::Values (Case{ "Four", 4 }, Case{ "Eight", 8 }),
                          [] (const auto& info) { return std::string (info.param.name); });
} // namespace
