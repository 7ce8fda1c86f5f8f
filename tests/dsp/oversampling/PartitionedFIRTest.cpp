/*
 * Compares a partitioned convolver, which handles the first taps in a direct head and the rest in
 * spectral partitions, with a plain double-precision convolution. One test fixes how a kernel
 * length splits into head and partitions; the parameterised ones repeat each check for both values
 * of N, with the wide head off and on. They cover sample-by-sample pairs, single channels and
 * blocks of uneven size, plus reset and repeated preparation. In each check prepare comes first,
 * then wideHead is set, and only then are samples processed.
 */
#include "dsp/oversampling/PartitionedFIR.h"
#include "dsp/CpuFeatures.h"

#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <string>
#include <vector>

namespace
{
// Dividing by the square root of the length keeps the sum of squared taps near 1/3 whether there
// are 5 taps or 966, so output levels stay alike and one fixed error bound can serve the various
// lengths. Zero taps give an empty kernel. The seed makes each kernel repeatable.
std::vector<float> randomKernel (int taps, unsigned seed)
{
    std::mt19937 rng (seed);
    std::uniform_real_distribution<float> dist (-1.0f, 1.0f);
    std::vector<float> k ((size_t)taps);
    for (auto& v : k)
        v = dist (rng) / std::sqrt ((float)std::max (taps, 1));
    return k;
}

template <int N> struct Sizes
{
    static void check (int taps, int headLength, size_t partitions)
    {
        GraveloxPartitionedFIR<float, N> fir;
        // The head length is N until a kernel is known; prepare may then shorten it.
        EXPECT_EQ (fir.headLength, N) << "before prepare";
        fir.prepare (randomKernel (taps, 1));
        EXPECT_EQ (fir.headLength, headLength) << "N " << N << " taps " << taps;
        EXPECT_EQ (fir.numPartitions(), partitions) << "N " << N << " taps " << taps;
        // One stored input spectrum is needed per partition, so the two counts have to agree, also
        // when both are zero.
        EXPECT_EQ (fir.inputSpectra.size(), partitions);
    }
};

TEST (PartitionedFIR, HeadAndPartitionSizes)
{
    struct Case
    {
        int n, taps, head;
        size_t partitions;
    };
    // Kernels longer than N keep a head of N taps, and the rest is cut into partitions of N,
    // rounded up: 272 taps with N = 64 leave 208, which is 3.25 partitions, so 4. With N = 128
    // they leave 144, so 2. Five taps need no partition and get a head of 8; an empty kernel gets
    // a head of 0.
    for (auto c : { Case{ 64, 0, 0, 0 }, Case{ 64, 5, 8, 0 }, Case{ 64, 64, 64, 0 }, Case{ 64, 65, 64, 1 },
                    Case{ 64, 129, 64, 2 }, Case{ 64, 272, 64, 4 }, Case{ 128, 272, 128, 2 }, Case{ 128, 129, 128, 1 },
                    Case{ 128, 257, 128, 2 }, Case{ 64, 966, 64, 15 }, Case{ 128, 966, 128, 7 },
                    Case{ 128, 594, 128, 4 }, Case{ 64, 594, 64, 9 } })
    {
        // N is a template argument, so the run-time value has to be mapped to an instantiation.
        if (c.n == 64)
            Sizes<64>::check (c.taps, c.head, c.partitions);
        else
            Sizes<128>::check (c.taps, c.head, c.partitions);
    }
}

struct Case
{
    const char* name;
    int n;
    bool wide;
};

std::ostream& operator<< (std::ostream& os, const Case& c)
{
    return os << c.name;
}

class PartitionedFIRRuns : public ::testing::TestWithParam<Case>
{
protected:
    // A skip in SetUp also keeps the test body from running, so the wide head is never entered on
    // a CPU without AVX2 and FMA.
    void SetUp() override
    {
        if (GetParam().wide && ! GraveloxDSP::cpuFeatures()->avx2Fma)
            GTEST_SKIP() << "CPU lacks AVX2/FMA";
    }

    template <int N> void convolutionCheck()
    {
        std::mt19937 rng (5);
        std::uniform_real_distribution<float> dist (-1.0f, 1.0f);
        // The lengths sit on and just past multiples of 64 and 128, where a further partition
        // begins.
        for (int taps : { 0, 5, 64, 65, 128, 129, 272, 600, 966 })
        {
            const auto kernel = randomKernel (taps, (unsigned)taps);
            GraveloxPartitionedFIR<float, N> fir;
            fir.prepare (kernel);
            fir.wideHead = GetParam().wide;

            // Longer than the longest kernel, 966 taps, so the later outputs use the full kernel.
            const int length = 2500;
            std::vector<float> a ((size_t)length), b ((size_t)length);
            for (int i = 0; i < length; ++i)
                a[(size_t)i] = dist (rng), b[(size_t)i] = dist (rng);

            double worst = 0.0;
            for (int i = 0; i < length; ++i)
            {
                float ya = 0.0f, yb = 0.0f;
                fir.processPair (a[(size_t)i], b[(size_t)i], ya, yb);
                double ea = 0.0, eb = 0.0;
                // Samples before the start count as zero, so the sum stops at t = i. Output i
                // already contains input i through tap 0, which means the convolver may add no
                // delay.
                for (int t = 0; t < taps && t <= i; ++t)
                {
                    ea += (double)kernel[(size_t)t] * a[(size_t)(i - t)];
                    eb += (double)kernel[(size_t)t] * b[(size_t)(i - t)];
                }
                worst = std::max ({ worst, std::abs (ya - ea), std::abs (yb - eb) });
            }
            EXPECT_LT (worst, 2e-5) << "taps " << taps;
        }
    }

    // A unit impulse on one channel must read the kernel back tap by tap, while the other channel
    // stays silent; this shows up any leak between the two channels of a pair. Both directions are
    // tried. The run goes 100 samples beyond the 300 taps to see that the output returns to zero.
    template <int N> void impulseAndSwap()
    {
        const auto kernel = randomKernel (300, 8);
        for (bool onA : { true, false })
        {
            GraveloxPartitionedFIR<float, N> fir;
            fir.prepare (kernel);
            fir.wideHead = GetParam().wide;
            for (int i = 0; i < 400; ++i)
            {
                const float x = i == 0 ? 1.0f : 0.0f;
                float ya = 0.0f, yb = 0.0f;
                fir.processPair (onA ? x : 0.0f, onA ? 0.0f : x, ya, yb);
                const float expected = i < 300 ? kernel[(size_t)i] : 0.0f;
                ASSERT_NEAR (onA ? ya : yb, expected, 1e-6) << i;
                ASSERT_NEAR (onA ? yb : ya, 0.0f, 1e-6) << i;
            }
        }
    }

    template <int N> void resetEqualsFreshPrepare()
    {
        const auto kernel = randomKernel (500, 9), other = randomKernel (700, 10);
        std::mt19937 rng (11);
        std::uniform_real_distribution<float> dist (-1.0f, 1.0f);
        std::vector<float> x (777);
        for (auto& v : x)
            v = dist (rng);

        GraveloxPartitionedFIR<float, N> fresh, used, reprepared;
        fresh.prepare (kernel);
        used.prepare (kernel);
        reprepared.prepare (other);
        fresh.wideHead = used.wideHead = reprepared.wideHead = GetParam().wide;
        // 300 samples are 44 past a multiple of both 64 and 128, so both instances stop in the
        // middle of a partition with history stored. Reset and prepare must clear the position as
        // well as the samples.
        for (int i = 0; i < 300; ++i)
        {
            float ya, yb;
            used.processPair (x[(size_t)i] * 3.0f, -x[(size_t)i], ya, yb);
            reprepared.processPair (x[(size_t)i], x[(size_t)i], ya, yb);
        }
        used.reset();
        // Going from 700 taps to 500 also lowers the partition count, from 10 to 7 with N = 64, so
        // nothing of the larger layout may remain in use.
        reprepared.prepare (kernel);
        reprepared.wideHead = GetParam().wide;
        for (float v : x)
        {
            float a0, b0, a1, b1, a2, b2;
            fresh.processPair (v, 0.5f * v, a0, b0);
            used.processPair (v, 0.5f * v, a1, b1);
            reprepared.processPair (v, 0.5f * v, a2, b2);
            // Exact equality is asked for, since the three instances should now do the same
            // arithmetic on the same state.
            ASSERT_EQ (a0, a1);
            ASSERT_EQ (b0, b1);
            ASSERT_EQ (a0, a2);
            ASSERT_EQ (b0, b2);
        }
    }

    template <int N> void singleEqualsPairWithSilentPartner()
    {
        const auto kernel = randomKernel (333, 12);
        GraveloxPartitionedFIR<float, N> single, pair;
        single.prepare (kernel);
        pair.prepare (kernel);
        single.wideHead = pair.wideHead = GetParam().wide;
        for (int i = 0; i < 600; ++i)
        {
            const float x = std::sin (0.1f * (float)i);
            float ya, yb;
            pair.processPair (x, 0.0f, ya, yb);
            // Only near equality is required, as the single and pair paths may round differently.
            ASSERT_NEAR (single.processSingle (x), ya, 1e-6f);
        }
    }

    // Whole blocks in uneven chunks, pairs and single channels, against a naive convolution.
    template <int N> void blockCheck()
    {
        std::mt19937 rng (6);
        std::uniform_real_distribution<float> dist (-1.0f, 1.0f);
        const int length = 3000;
        std::vector<float> a ((size_t)length), b ((size_t)length);
        for (int i = 0; i < length; ++i)
            a[(size_t)i] = dist (rng), b[(size_t)i] = dist (rng);

        for (int taps : { 0, 5, 129, 594, 966 })
            for (bool pair : { true, false })
            {
                const auto kernel = randomKernel (taps, (unsigned)taps + 3);
                GraveloxPartitionedFIR<float, N> fir;
                fir.prepare (kernel);
                fir.wideHead = GetParam().wide;
                // Processing is in place, so it works on copies, and a and b stay intact for the
                // expected sums.
                auto ya = a, yb = b;
                // The first two chunks add up to N, so the third is a whole aligned partition; the
                // 7 then breaks the alignment, and 2 * N + 3 crosses several boundaries in one
                // call.
                const int chunks[] = { 1, N - 1, N, 0, 7, 2 * N + 3, 512, 33 };
                int done = 0;
                for (int k = 0; done < length; ++k)
                {
                    // The empty chunk leaves done unchanged but k still moves on, so the loop
                    // ends. With N = 64 a round of chunks is 811 samples, and in the fourth round
                    // the 512 is cut to the 301 that remain.
                    const int n = std::min (length - done, chunks[k % 8]);
                    // A null second pointer selects single-channel processing.
                    fir.processBlock (ya.data() + done, pair ? yb.data() + done : nullptr, n);
                    done += n;
                }
                double worst = 0.0;
                for (int i = 0; i < length; ++i)
                {
                    double ea = 0.0, eb = 0.0;
                    for (int t = 0; t < taps && t <= i; ++t)
                    {
                        ea += (double)kernel[(size_t)t] * a[(size_t)(i - t)];
                        eb += (double)kernel[(size_t)t] * b[(size_t)(i - t)];
                    }
                    worst = std::max (worst, std::abs (ya[(size_t)i] - ea));
                    if (pair)
                        worst = std::max (worst, std::abs (yb[(size_t)i] - eb));
                    else
                        ASSERT_EQ (yb[(size_t)i], b[(size_t)i]) << "the partner channel is left alone";
                }
                EXPECT_LT (worst, 2e-5) << "taps " << taps << " pair " << pair;
            }
    }
};

TEST_P (PartitionedFIRRuns, BlocksInUnevenChunksEqualDirectConvolution)
{
    GetParam().n == 64 ? blockCheck<64>() : blockCheck<128>();
}

TEST_P (PartitionedFIRRuns, EqualsDirectConvolution)
{
    GetParam().n == 64 ? convolutionCheck<64>() : convolutionCheck<128>();
}

TEST_P (PartitionedFIRRuns, ImpulseOnOneChannelOnly)
{
    GetParam().n == 64 ? impulseAndSwap<64>() : impulseAndSwap<128>();
}

TEST_P (PartitionedFIRRuns, ResetAndReprepareEqualFreshPrepare)
{
    GetParam().n == 64 ? resetEqualsFreshPrepare<64>() : resetEqualsFreshPrepare<128>();
}

TEST_P (PartitionedFIRRuns, SingleChannelEqualsPairWithSilence)
{
    GetParam().n == 64 ? singleEqualsPairWithSilentPartner<64>() : singleEqualsPairWithSilentPartner<128>();
}

INSTANTIATE_TEST_SUITE_P (Sizes, PartitionedFIRRuns,
                          ::testing::Values (Case{ "N64FourWide", 64, false }, Case{ "N64Wide", 64, true },
                                             Case{ "N128FourWide", 128, false }, Case{ "N128Wide", 128, true }),
                          [] (const auto& info) { return std::string (info.param.name); });
} // namespace
