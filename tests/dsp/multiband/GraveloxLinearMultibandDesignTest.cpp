/*
 * Checks how the crossover turns a list of edge frequencies into symmetric FIR low-passes. A
 * Request is built into a bank through the probe, and the half kernels found there are compared
 * with a separate design on JUCE's FFT and with the magnitude they approximate. Bands formed as
 * differences of neighbouring low-passes must sum to an impulse and have a zero-phase response
 * that is not below zero. The second property comes from a small lift of the centre taps, which
 * the comparisons have to take into account. The design is called directly, so no audio runs
 * through the crossover here.
 */
#include "support/CrossoverProbe.h"

#include <gtest/gtest.h>
#include <juce_dsp/juce_dsp.h>

#include <cmath>
#include <complex>
#include <vector>

namespace
{
using X = GraveloxLinearMultiband;
using Probe = GraveloxLinearMultibandProbe;

/** The design worked through independently: natural bin order, JUCE's FFT (inverse divided by the size). */
struct Reference
{
    std::vector<std::vector<float>> preLift, taps; ///< per edge, halfLength + 1 entries
    std::vector<int> halfLength;
    std::vector<double> weights; ///< n + 1
    double total = 1.0;
};

// Each edge becomes a magnitude on the FFT grid, then taps that are tapered and normalised. The
// taps go back through the FFT to find how far the band below this edge dips under zero, and that
// dip gives the band's weight. The weights are applied in a second loop at the end, because their
// total is not known before the last band.
Reference referenceDesign (double fs, int d, const std::vector<float>& edges)
{
    // Finds the smallest power of two above 16 d, but at least 2048: d = 2752 gives 44032 and so n
    // = 65536.
    int order = 11;
    while ((1 << order) <= 16 * d)
        ++order;
    const int n = 1 << order;
    juce::dsp::FFT fft (order);
    std::vector<std::complex<float>> a ((size_t)n), b ((size_t)n);
    std::vector<float> previous ((size_t)(n / 2 + 1), 0.0f);
    Reference ref;
    // Between grid points 2 pi / n apart, a function whose second derivative stays within B can
    // sag below its samples by at most B (2 pi / n)^2 / 8 = B pi^2 / (2 n^2). The sums of 2 i^2
    // |c_i| further down are that B.
    const double curvature = M_PI * M_PI / (2.0 * n * (double)n);
    for (size_t j = 0; j < edges.size(); ++j)
    {
        const double fc = std::min (std::max ((double)edges[j], 20.0), 0.45 * fs);
        const double wc = std::tan (M_PI * fc / fs);
        const int l = std::min (std::max ((int)std::ceil (1.75 * fs / std::min (fc, 0.5 * fs - fc)), 8), d);
        for (int k = 0; k <= n / 2; ++k)
        {
            // A huge finite value replaces the tangent at its pole, Nyquist, where the low-pass
            // has fallen to 0.
            const double warp = k == n / 2 ? 1e30 : std::tan (M_PI * k / n);
            const float m = (float)(1.0 / (std::pow (warp / wc, 4.0) + 1.0));
            a[(size_t)k] = m;
            // Bins 0 and n / 2 have no mirror image. Mirroring the others makes the inverse
            // transform real and even, so half of the taps describe the whole kernel.
            if (k > 0 && k < n / 2)
                a[(size_t)(n - k)] = m;
        }
        fft.perform (a.data(), b.data(), true);
        std::vector<float> t ((size_t)(l + 1), 0.0f);
        t[0] = b[0].real();
        for (int i = 1; i <= l; ++i)
        {
            const double x = std::min (1.0, std::max (0.0, ((double)i / l - 0.9) / 0.1));
            // The taper stays at 1 up to 0.9 l and then falls as a raised cosine; the last tap is
            // set to exactly 0 rather than left to the rounding of the cosine.
            const double g = i == l ? 0.0 : 0.5 + 0.5 * std::cos (M_PI * x);
            t[(size_t)i] = (float)(0.5 * (double)(b[(size_t)i].real() + b[(size_t)(n - i)].real()) * g);
        }
        // Tap 0 counts once and the others twice, as in the full symmetric kernel. Dividing by
        // this sum gives a gain of 1 at zero frequency.
        double s0 = t[0];
        for (int i = 1; i <= l; ++i)
            s0 += 2.0 * t[(size_t)i];
        for (auto& v : t)
            v = (float)(v / s0);

        std::fill (a.begin(), a.end(), std::complex<float>{});
        a[0] = t[0];
        for (int i = 1; i <= l; ++i)
            a[(size_t)i] = a[(size_t)(n - i)] = t[(size_t)i];
        fft.perform (a.data(), b.data(), false);
        // previous holds the response of the edge below, or zeros for the first edge, so the
        // difference is the band's response and lowest its deepest point on the grid.
        double lowest = 1.0;
        for (int k = 0; k <= n / 2; ++k)
        {
            lowest = std::min (lowest, (double)(b[(size_t)k].real() - previous[(size_t)k]));
            previous[(size_t)k] = b[(size_t)k].real();
        }
        double bound = 0.0;
        const std::vector<float> none;
        const auto& prev = j > 0 ? ref.preLift[j - 1] : none;
        for (int i = 1; i <= std::max (l, (int)prev.size() - 1); ++i)
            bound +=
                2.0 * i * i * std::abs ((i <= l ? t[(size_t)i] : 0.0) - (i < (int)prev.size() ? prev[(size_t)i] : 0.0));
        // The weight covers the dip found on the grid, the possible sag between its points and a
        // margin of 2e-6. A band that stays clear of zero by more than that gets 0.
        ref.weights.push_back (std::max (0.0, bound * curvature - lowest + 2e-6));
        ref.preLift.push_back (t);
        ref.halfLength.push_back (l);
    }
    // The top band is 1 minus the last low-pass. That 1 is a centre tap, which adds nothing to the
    // second derivative, so the bound needs the last kernel alone.
    double lowest = 1.0;
    for (int k = 0; k <= n / 2; ++k)
        lowest = std::min (lowest, 1.0 - previous[(size_t)k]);
    double bound = 0.0;
    const auto& last = ref.preLift.back();
    for (size_t i = 1; i < last.size(); ++i)
        bound += 2.0 * (double)(i * i) * std::abs ((double)last[i]);
    ref.weights.push_back (std::max (0.0, bound * curvature - lowest + 2e-6));
    for (double w : ref.weights)
        ref.total += w;
    double lift = 0.0;
    for (size_t j = 0; j < edges.size(); ++j)
    {
        // Low-pass j gets the weights of bands 0 to j. Subtracting its neighbour then leaves one
        // weight per band, and the top band keeps the last weight because the total is 1 plus the
        // sum of the weights.
        lift += ref.weights[j];
        auto t = ref.preLift[j];
        for (size_t i = 1; i < t.size(); ++i)
            t[i] = (float)(t[i] / ref.total);
        t[0] = (float)((ref.preLift[j][0] + lift) / ref.total);
        ref.taps.push_back (t);
    }
    return ref;
}

X::Request request (const X& x, const std::vector<float>& edges, int delay = -1)
{
    X::Request r;
    r.kernelDelay = delay < 0 ? Probe::maxKernelDelay (x) : delay;
    r.edgeCount = (int)edges.size();
    r.sequence = 2;
    for (size_t e = 0; e < edges.size(); ++e)
        r.edges[e] = edges[e];
    return r;
}

/** Zero-phase response c0 + 2 sum c_l cos (w l) of a symmetric kernel given by its half (taps[0..L]). */
double response (const std::vector<double>& half, double w)
{
    // Clenshaw for sum c_l cos (l w) with c_0 = half[0], c_l = 2 half[l].
    const double c = std::cos (w);
    // half must hold at least its centre tap. For { 0.5, 0.25 } the result is 0.5 + 0.5 cos (w),
    // which is 1 at zero frequency and 0 at Nyquist.
    double b1 = 0.0, b2 = 0.0;
    for (size_t l = half.size() - 1; l >= 1; --l)
    {
        const double b0 = 2.0 * half[l] + 2.0 * c * b1 - b2;
        b2 = b1;
        b1 = b0;
    }
    return half[0] + c * b1 - b2;
}

std::vector<double> halfOf (X& x, int bank, int edge)
{
    const auto& k = Probe::bank (x, bank).kernels[(size_t)edge];
    std::vector<double> h ((size_t)k.halfLength + 1);
    for (int l = 0; l <= k.halfLength; ++l)
        h[(size_t)l] = k.taps[(size_t)l];
    return h;
}

struct LengthCase
{
    const char* name;
    double rate;
    float edge;
    int halfLength;
};

std::ostream& operator<< (std::ostream& os, const LengthCase& c)
{
    return os << c.name;
}

class CrossoverHalfLength : public ::testing::TestWithParam<LengthCase>
{
};

TEST_P (CrossoverHalfLength, FollowsTheEdgeDistanceToZeroAndNyquist)
{
    const auto& c = GetParam();
    X x;
    Probe::prepareIdle (x, c.rate);
    Probe::build (x, Probe::bank (x, 0), request (x, { c.edge }));
    EXPECT_EQ (Probe::bank (x, 0).kernels[0].halfLength, c.halfLength);
}

// At 48 kHz the half-length is 84000 divided by the distance to zero or Nyquist, rounded up. 31 Hz
// gives 2710, while 30 Hz would give 2800 and is held at the kernel delay, 2752. 23 kHz is first
// pulled down to 0.45 x 48000 = 21600 Hz, 2400 Hz from Nyquist, which gives 35.
INSTANTIATE_TEST_SUITE_P (Table, CrossoverHalfLength,
                          ::testing::Values (LengthCase{ "At48k1000Hz", 48000.0, 1000.0f, 84 },
                                             LengthCase{ "At48k10kHz", 48000.0, 10000.0f, 9 },
                                             LengthCase{ "At48k20kHz", 48000.0, 20000.0f, 21 },
                                             LengthCase{ "At48k31Hz", 48000.0, 31.0f, 2710 },
                                             LengthCase{ "At48k30Hz", 48000.0, 30.0f, 2752 },
                                             LengthCase{ "At48k20Hz", 48000.0, 20.0f, 2752 },
                                             LengthCase{ "At48kBelow20Hz", 48000.0, 5.0f, 2752 },
                                             LengthCase{ "At48kAboveTop", 48000.0, 23000.0f, 35 },
                                             LengthCase{ "At44k1000Hz", 44100.0, 1000.0f, 78 },
                                             LengthCase{ "At44k20kHz", 44100.0, 20000.0f, 35 }),
                          [] (const auto& info) { return std::string (info.param.name); });

TEST (CrossoverDesign, TapsEqualAnIndependentDesignOnJuceFft)
{
    // Both transform variants: the project transform's bin order must be undone exactly.
    for (bool wide : { false, true })
    {
        X x;
        Probe::prepareIdle (x, 48000.0, wide);
        if (wide && ! Probe::wideTransforms (x))
            continue;
        const std::vector<float> edges = { 40.0f, 150.0f, 1000.0f, 6000.0f, 19000.0f };
        Probe::build (x, Probe::bank (x, 1), request (x, edges));
        const auto ref = referenceDesign (48000.0, Probe::maxKernelDelay (x), edges);
        for (size_t e = 0; e < edges.size(); ++e)
        {
            const auto& k = Probe::bank (x, 1).kernels[e];
            ASSERT_EQ (k.halfLength, ref.halfLength[e]);
            // Each kernel summed to 1 before the lift: undo the lift (x T, less C_j) on the bank's taps.
            double s = k.taps[0], lift = 0.0;
            for (int l = 1; l <= k.halfLength; ++l)
                s += 2.0 * k.taps[(size_t)l];
            for (size_t j = 0; j <= e; ++j)
                lift += ref.weights[j];
            EXPECT_NEAR (s * ref.total - lift, 1.0, 1e-5);
            double worst = 0.0;
            for (int l = 0; l <= k.halfLength; ++l)
                worst = std::max (worst, (double)std::abs (k.taps[(size_t)l] - ref.taps[e][(size_t)l]));
            EXPECT_LT (worst, 2e-7) << "edge " << edges[e] << " wide " << wide;
        }
    }
}

TEST (CrossoverDesign, BandsSumToAnImpulseAndNeverFallBelowZeroOnAFinerGrid)
{
    X x;
    Probe::prepareIdle (x, 48000.0);
    const std::vector<float> edges = { 100.0f, 500.0f, 2000.0f, 8000.0f };
    Probe::build (x, Probe::bank (x, 0), request (x, edges));
    const int d = Probe::maxKernelDelay (x);

    std::vector<std::vector<double>> lows;
    size_t longest = 0;
    for (size_t e = 0; e < edges.size(); ++e)
    {
        lows.push_back (halfOf (x, 0, (int)e));
        longest = std::max (longest, lows.back().size());
    }
    // Bands from the lifted low-passes; their sum must be a unit impulse.
    std::vector<std::vector<double>> bands;
    for (size_t b = 0; b <= edges.size(); ++b)
    {
        std::vector<double> band (longest, 0.0);
        for (size_t l = 0; l < longest; ++l)
        {
            // The lowest band has nothing to subtract, and the top band uses the unit impulse as
            // its upper low-pass. Kernels differ in length, so taps past a kernel's end count as
            // 0.
            const double upper = b < edges.size() ? (l < lows[b].size() ? lows[b][l] : 0.0) : (l == 0 ? 1.0 : 0.0);
            const double lower = b > 0 && l < lows[b - 1].size() ? lows[b - 1][l] : 0.0;
            band[l] = upper - lower;
        }
        bands.push_back (band);
    }
    for (size_t l = 0; l < longest; ++l)
    {
        float sum = 0.0f; // the block path forms the segments in float
        for (const auto& band : bands)
            sum += (float)band[l];
        EXPECT_NEAR (sum, l == 0 ? 1.0f : 0.0f, 1e-6f);
    }

    // Twice as fine as the design grid of 65536 points.
    const int grid = 2 * 65536;
    // Guards the 65536 above: with 16 d over 32768 the design cannot have used a smaller grid.
    ASSERT_GT (16 * d, 32768);
    for (size_t b = 0; b < bands.size(); ++b)
    {
        double lowest = 1e9;
        // Odd k lie midway between two design points, where the response may sag most and where
        // the design itself did not look.
        for (int k = 0; k <= grid / 2; ++k)
            lowest = std::min (lowest, response (bands[b], 2.0 * M_PI * k / grid));
        EXPECT_GE (lowest, 0.0) << "band " << b;
    }
}

TEST (CrossoverDesign, LowPassesFollowTheWarpedLinkwitzRileyMagnitude)
{
    // Each lifted low-pass is (LR4 + C) / T with C, T - 1 of the order of the stop-band ripple; the
    // raised-cosine taper cuts the impulse response after 1.75 periods of the edge, where the LR4
    // envelope has fallen to about exp (-2 pi 0.7 x 1.75) = 4e-4 of its peak, so 3e-3 bounds the
    // deviation everywhere.
    for (double rate : { 44100.0, 48000.0 })
    {
        X x;
        Probe::prepareIdle (x, rate);
        const std::vector<float> edges = { 30.0f, 100.0f, 1000.0f, 5000.0f, 15000.0f };
        Probe::build (x, Probe::bank (x, 2), request (x, edges));
        for (size_t e = 0; e < edges.size(); ++e)
        {
            const auto half = halfOf (x, 2, (int)e);
            const double wc = std::tan (M_PI * edges[e] / rate);
            double worst = 0.0;
            for (int k = 0; k <= 2000; ++k)
            {
                const double f = rate * 0.5 * k / 2000.0;
                // Stopping at 0.4999 of the rate keeps the tangent off its pole.
                const double warp = std::tan (M_PI * std::min (f, 0.4999 * rate) / rate);
                const double lr4 = 1.0 / (std::pow (warp / wc, 4.0) + 1.0);
                worst = std::max (worst, std::abs (response (half, 2.0 * M_PI * f / rate) - lr4));
            }
            EXPECT_LT (worst, 3e-3) << rate << " Hz, edge " << edges[e];
            // At the edge warp / wc is 1, so the magnitude is 1 / 2, or -6.02 dB.
            const double atEdge = 20.0 * std::log10 (std::abs (response (half, 2.0 * M_PI * edges[e] / rate)));
            EXPECT_NEAR (atEdge, -6.02, 0.05) << rate << " Hz, edge " << edges[e];
        }
    }
}

TEST (CrossoverDesign, NonFiniteAndOutOfRangeEdgesDesignAtTheClamps)
{
    X x;
    Probe::prepareIdle (x, 48000.0);
    const float nan = std::numeric_limits<float>::quiet_NaN(), inf = std::numeric_limits<float>::infinity();
    // The limits are 20 Hz and 0.45 x 48000 = 21600 Hz. Entry by entry the second list is the
    // first after clamping: NaN, 5 and -inf go to 20, 30000 and inf to 21600. The taps must match
    // exactly, since both designs should then work on the same numbers.
    Probe::build (x, Probe::bank (x, 0), request (x, { nan, 5.0f, -inf, 21600.0f, 30000.0f, inf }));
    Probe::build (x, Probe::bank (x, 1), request (x, { 20.0f, 20.0f, 20.0f, 21600.0f, 21600.0f, 21600.0f }));
    for (int e = 0; e < 6; ++e)
    {
        const auto& got = Probe::bank (x, 0).kernels[(size_t)e];
        const auto& want = Probe::bank (x, 1).kernels[(size_t)e];
        ASSERT_EQ (got.halfLength, want.halfLength);
        for (int l = 0; l <= got.halfLength; ++l)
        {
            ASSERT_TRUE (std::isfinite (got.taps[(size_t)l]));
            ASSERT_EQ (got.taps[(size_t)l], want.taps[(size_t)l]) << "edge " << e << " tap " << l;
        }
    }
}
} // namespace
