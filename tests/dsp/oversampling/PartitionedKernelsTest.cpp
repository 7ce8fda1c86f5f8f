/*
 * Tests the arithmetic kernels beneath partitioned convolution, in a baseline and an AVX2/FMA
 * variant, against naive double-precision sums. The forward transform leaves its bins in an order
 * of its own, so spectra are compared by sorted magnitude, and a separate test ties the wide order
 * to the baseline order. Both variants share one twiddle table, built by the baseline class. The
 * remaining tests cover the sum of spectral products and the direct head, with prefilled buffers
 * to show whether results overwrite old contents or pass their end.
 */
#include "dsp/oversampling/PartitionedKernels.h"
#include "dsp/CpuFeatures.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <complex>
#include <random>
#include <string>
#include <vector>

namespace
{
struct Variant
{
    const char* name;
    bool wide;
};

std::ostream& operator<< (std::ostream& os, const Variant& v)
{
    return os << v.name;
}

class PartitionedKernelVariants : public ::testing::TestWithParam<Variant>
{
protected:
    void SetUp() override
    {
        if (GetParam().wide && ! GraveloxDSP::cpuFeatures()->avx2Fma)
            GTEST_SKIP() << "CPU lacks AVX2/FMA";
    }

    // Both variants take the same arguments and work in place on separate real and imaginary
    // arrays, so a test can switch between them without changing its data.
    void forward (float* re, float* im, const float* tw, int size) const
    {
        if (GetParam().wide)
            GraveloxPartitionedKernelsAvx2::forward (re, im, tw, size);
        else
            GraveloxPartitionedKernels::forward (re, im, tw, size);
    }
    void inverse (float* re, float* im, const float* tw, int size) const
    {
        if (GetParam().wide)
            GraveloxPartitionedKernelsAvx2::inverse (re, im, tw, size);
        else
            GraveloxPartitionedKernels::inverse (re, im, tw, size);
    }
};

// The same size and seed give the same values on each run, so a failure can be repeated; different
// seeds keep the real and imaginary parts unrelated.
std::vector<float> noise (size_t n, unsigned seed)
{
    std::mt19937 rng (seed);
    std::uniform_real_distribution<float> dist (-1.0f, 1.0f);
    std::vector<float> v (n);
    for (auto& e : v)
        e = dist (rng);
    return v;
}

// The transform's bins, whatever their order, are those of a naive double-precision DFT;
// the inverse brings them back scaled by the size.
TEST_P (PartitionedKernelVariants, ForwardIsAScrambledDftAndInverseUndoesIt)
{
    for (int size : { 64, 128, 256, 1024 })
    {
        // The table takes two floats per transform point, 512 for size 256.
        std::vector<float> tw ((size_t)(2 * size));
        GraveloxPartitionedKernels::makeTwiddles (tw.data(), size);
        auto re = noise ((size_t)size, (unsigned)size), im = noise ((size_t)size, (unsigned)size + 1);
        // The transforms overwrite re and im, so the input is kept for the reference DFT and the
        // round trip.
        const auto re0 = re, im0 = im;

        std::vector<std::complex<double>> dft ((size_t)size);
        for (int k = 0; k < size; ++k)
            for (int n = 0; n < size; ++n)
                dft[(size_t)k] += std::complex<double> (re0[(size_t)n], im0[(size_t)n]) *
                                  std::polar (1.0, -2.0 * M_PI * (double)k * n / size);

        forward (re.data(), im.data(), tw.data(), size);
        // Each bin must match a distinct DFT bin: compare sorted magnitudes and the energy.
        std::vector<double> got, want;
        for (int k = 0; k < size; ++k)
        {
            got.push_back (std::abs (std::complex<double> (re[(size_t)k], im[(size_t)k])));
            want.push_back (std::abs (dft[(size_t)k]));
        }
        // Sorting removes the unknown bin order from the comparison. It also drops the phase,
        // which the round trip through the inverse then exercises.
        std::sort (got.begin(), got.end());
        std::sort (want.begin(), want.end());
        // Bin magnitudes of noise grow with the square root of the size, and the bound grows with
        // them: 1e-4 times 16 is 1.6e-3 at size 256.
        for (int k = 0; k < size; ++k)
            ASSERT_NEAR (got[(size_t)k], want[(size_t)k], 1e-4 * std::sqrt ((double)size)) << "size " << size;

        inverse (re.data(), im.data(), tw.data(), size);
        double worst = 0.0;
        for (int n = 0; n < size; ++n)
            worst = std::max ({ worst, (double)std::abs (re[(size_t)n] / (float)size - re0[(size_t)n]),
                                (double)std::abs (im[(size_t)n] / (float)size - im0[(size_t)n]) });
        EXPECT_LT (worst, 2e-6) << "size " << size;
    }
}

// Both variants put the bins in the same order: spectra of one serve the other.
TEST_P (PartitionedKernelVariants, BinOrderMatchesTheBaselineVariant)
{
    const int size = 256;
    std::vector<float> tw ((size_t)(2 * size));
    GraveloxPartitionedKernels::makeTwiddles (tw.data(), size);
    auto re = noise ((size_t)size, 3), im = noise ((size_t)size, 4);
    // The copies are taken before the first transform, which works in place.
    auto bre = re, bim = im;
    forward (re.data(), im.data(), tw.data(), size);
    GraveloxPartitionedKernels::forward (bre.data(), bim.data(), tw.data(), size);
    // Comparing index by index catches a permuted order that sorted magnitudes would hide.
    // Multiplying spectra bin by bin relies on this: both factors need the same bin at the same
    // index.
    for (int k = 0; k < size; ++k)
    {
        ASSERT_NEAR (re[(size_t)k], bre[(size_t)k], 2e-5) << k;
        ASSERT_NEAR (im[(size_t)k], bim[(size_t)k], 2e-5) << k;
    }
}

TEST_P (PartitionedKernelVariants, MultiplySumEqualsNaiveComplexSum)
{
    const int size = 128;
    // A single product, a pair and a longer odd count, so the summation cannot rely on an even
    // number of spectra.
    for (int count : { 1, 2, 15 })
    {
        std::vector<std::vector<float>> x, h;
        std::vector<const float*> xp, hp;
        for (int p = 0; p < count; ++p)
        {
            // One spectrum is a single block of 2 * size floats, the real parts first and the
            // imaginary parts from index size on.
            x.push_back (noise ((size_t)(2 * size), (unsigned)(10 + p)));
            h.push_back (noise ((size_t)(2 * size), (unsigned)(50 + p)));
        }
        for (int p = 0; p < count; ++p)
            xp.push_back (x[(size_t)p].data()), hp.push_back (h[(size_t)p].data());
        // The fill of 9 must vanish from the result: the kernel overwrites the accumulator, so
        // callers need not clear it.
        std::vector<float> acc ((size_t)(2 * size), 9.0f);
        if (GetParam().wide)
            GraveloxPartitionedKernelsAvx2::multiplySum (xp.data(), hp.data(), count, acc.data(), acc.data() + size,
                                                         size);
        else
            GraveloxPartitionedKernels::multiplySum (xp.data(), hp.data(), count, acc.data(), acc.data() + size, size);
        for (int k = 0; k < size; ++k)
        {
            std::complex<double> want;
            for (int p = 0; p < count; ++p)
                want += std::complex<double> (x[(size_t)p][(size_t)k], x[(size_t)p][(size_t)(size + k)]) *
                        std::complex<double> (h[(size_t)p][(size_t)k], h[(size_t)p][(size_t)(size + k)]);
            ASSERT_NEAR (acc[(size_t)k], want.real(), 1e-5) << count << " " << k;
            ASSERT_NEAR (acc[(size_t)(size + k)], want.imag(), 1e-5) << count << " " << k;
        }
    }
}

TEST_P (PartitionedKernelVariants, HeadEqualsNaiveProductAtAwkwardCounts)
{
    const auto h = noise (64, 7);
    // The largest read of x is at 1022 + 63 = 1085, inside the 1200 values. The second channel
    // uses tail shifted by one, up to index 1023 of 1100.
    const auto xa = noise (1200, 8), xb = noise (1200, 9), tail = noise (1100, 10);
    // The head lengths are multiples of four, 0 included. The counts fall on both sides of 8, 16,
    // 32 and 64, so leftover outputs after a full vector are covered.
    for (int length : { 0, 4, 60, 64 })
        for (int count : { 0, 1, 7, 8, 9, 15, 16, 17, 31, 32, 33, 63, 64, 65, 1023 })
        {
            // One extra element holding 5 follows the outputs; it must survive, which proves that
            // nothing is written at index count. With count 0 it is the only element.
            std::vector<float> a ((size_t)count + 1, 5.0f), b = a, single = a;
            if (GetParam().wide)
            {
                GraveloxPartitionedKernelsAvx2::headPair (h.data(), length, xa.data(), xb.data(), tail.data(),
                                                          tail.data() + 1, a.data(), b.data(), count);
                GraveloxPartitionedKernelsAvx2::head (h.data(), length, xa.data(), tail.data(), single.data(), count);
            }
            else
            {
                GraveloxPartitionedKernels::headPair (h.data(), length, xa.data(), xb.data(), tail.data(),
                                                      tail.data() + 1, a.data(), b.data(), count);
                GraveloxPartitionedKernels::head (h.data(), length, xa.data(), tail.data(), single.data(), count);
            }
            for (int i = 0; i < count; ++i)
            {
                // The tail is added to the head's sum, so a head of length 0 passes the tail
                // through unchanged.
                double ea = tail[(size_t)i], eb = tail[(size_t)i + 1];
                for (int t = 0; t < length; ++t)
                {
                    // h runs in the same direction as x, so h[0] meets the lowest index of the
                    // window. A convolution kernel would have to be stored reversed for this.
                    ea += (double)h[(size_t)t] * xa[(size_t)(i + t)];
                    eb += (double)h[(size_t)t] * xb[(size_t)(i + t)];
                }
                ASSERT_NEAR (a[(size_t)i], ea, 1e-5) << length << " " << count << " " << i;
                ASSERT_NEAR (b[(size_t)i], eb, 1e-5) << length << " " << count << " " << i;
                ASSERT_NEAR (single[(size_t)i], ea, 1e-5) << length << " " << count << " " << i;
            }
            EXPECT_EQ (a.back(), 5.0f);
            EXPECT_EQ (b.back(), 5.0f);
            EXPECT_EQ (single.back(), 5.0f);
        }
}

INSTANTIATE_TEST_SUITE_P (Variants, PartitionedKernelVariants,
                          ::testing::Values (Variant{ "FourWide", false }, Variant{ "Wide", true }),
                          [] (const auto& info) { return std::string (info.param.name); });
} // namespace
