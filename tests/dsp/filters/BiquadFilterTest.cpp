/*
 * Verifies the biquad cascade against textbook formulas and against its own behaviour when driven
 * sample by sample. Cookbook coefficients give the expected magnitude, which is compared with both
 * the calculated response and the measured gain of a sine. Other tests cover how the order maps to
 * sections, what the cascade does before a design, unknown types, stereo against mono, clearing,
 * and copying in mid-stream. A filter is normally prepared first and designed second; the tests
 * that skip a step do so on purpose.
 */
#include "dsp/filters/BiquadFilter.h"

#include <gtest/gtest.h>

#include <cmath>
#include <ostream>
#include <random>
#include <string>
#include <vector>

namespace
{
constexpr double pi = 3.141592653589793;

// Textbook cookbook coefficients (shelf slope S = 1), written out independently of the code.
struct Coefs
{
    double b0, b1, b2, a0, a1, a2;
};

// type is the numeric value of the filter enum, so the case numbers here depend on its order: 0
// low-pass, 1 high-pass, 2 band-pass, 3 notch, 4 all-pass, 5 peak, 6 low shelf, 7 high shelf.
Coefs cookbook (int type, double f, double q, double gainDb, double fs)
{
    // Dividing by 40 makes A the square root of the linear gain. A peak reaches A x A at its
    // centre, so 6 dB gives 10^(6/20), about 1.995.
    const double A = std::pow (10.0, gainDb / 40.0);
    const double w0 = 2.0 * pi * f / fs;
    const double cw = std::cos (w0), sw = std::sin (w0);
    const double alpha = sw / (2.0 * q);
    const double slope = 1.0;
    // With slope 1 the first term under the root vanishes and sqrt (2) remains, so q has no
    // influence on the two shelf shapes.
    const double shelfAlpha = sw / 2.0 * std::sqrt ((A + 1.0 / A) * (1.0 / slope - 1.0) + 2.0);
    const double sa = 2.0 * std::sqrt (A) * shelfAlpha;
    switch (type)
    {
        case 0:
            return { (1 - cw) / 2, 1 - cw, (1 - cw) / 2, 1 + alpha, -2 * cw, 1 - alpha };
        case 1:
            return { (1 + cw) / 2, -(1 + cw), (1 + cw) / 2, 1 + alpha, -2 * cw, 1 - alpha };
        case 2:
            // The numerator sw / 2 equals q x alpha, so the gain at the centre is q rather than 1:
            // a band-pass with q = 2 peaks at 2.
            return { sw / 2, 0, -sw / 2, 1 + alpha, -2 * cw, 1 - alpha };
        case 3:
            return { 1, -2 * cw, 1, 1 + alpha, -2 * cw, 1 - alpha };
        case 4:
            return { 1 - alpha, -2 * cw, 1 + alpha, 1 + alpha, -2 * cw, 1 - alpha };
        case 5:
            return { 1 + alpha * A, -2 * cw, 1 - alpha * A, 1 + alpha / A, -2 * cw, 1 - alpha / A };
        case 6:
            return { A * ((A + 1) - (A - 1) * cw + sa), 2 * A * ((A - 1) - (A + 1) * cw),
                     A * ((A + 1) - (A - 1) * cw - sa), (A + 1) + (A - 1) * cw + sa,
                     -2 * ((A - 1) + (A + 1) * cw),     (A + 1) + (A - 1) * cw - sa };
        case 7:
            return { A * ((A + 1) + (A - 1) * cw + sa), -2 * A * ((A - 1) + (A + 1) * cw),
                     A * ((A + 1) + (A - 1) * cw - sa), (A + 1) - (A - 1) * cw + sa,
                     2 * ((A - 1) - (A + 1) * cw),      (A + 1) - (A - 1) * cw - sa };
        default:
            return { 1, 0, 0, 1, 0, 0 };
    }
}

// |H(e^jw)| from the real cosine expansion of |N|^2 / |D|^2.
double referenceMagnitude (const Coefs& c, double f, double fs)
{
    const double w = 2.0 * pi * f / fs;
    // The coefficients need no division by a0, because a common factor cancels in the quotient of
    // the two powers.
    auto power = [w] (double x0, double x1, double x2) {
        return x0 * x0 + x1 * x1 + x2 * x2 + 2.0 * (x0 * x1 + x1 * x2) * std::cos (w) +
               2.0 * x0 * x2 * std::cos (2 * w);
    };
    return std::sqrt (power (c.b0, c.b1, c.b2) / power (c.a0, c.a1, c.a2));
}

// Amplitude of a steady sine after the filter, from the last whole periods.
double measuredGain (BiquadFilter filter, double f, double fs)
{
    // At 48 kHz this skips 24000 samples and then measures 12000. The measured part holds whole
    // periods when the frequency is a multiple of 4 Hz, as the probes here are: 1500 Hz gives 375
    // periods.
    const int settle = static_cast<int> (fs * 0.5), measure = static_cast<int> (fs * 0.25);
    double sumSin = 0.0, sumCos = 0.0;
    for (int n = 0; n < settle + measure; ++n)
    {
        const double y = filter.processSample (std::sin (2.0 * pi * f * n / fs));
        if (n >= settle)
        {
            sumSin += y * std::sin (2.0 * pi * f * n / fs);
            sumCos += y * std::cos (2.0 * pi * f * n / fs);
        }
    }
    // Over whole periods a sine of amplitude a sums to a x measure / 2 against its own phase.
    // Combining the sine and cosine sums therefore gives the amplitude whatever the phase shift of
    // the filter.
    return 2.0 * std::sqrt (sumSin * sumSin + sumCos * sumCos) / measure;
}

struct ResponseCase
{
    const char* name;
    FilterType type;
    double frequency, q, gainDb;
    int order;
    double probe; ///< frequency of the measured sine
};

void PrintTo (const ResponseCase& c, std::ostream* os)
{
    *os << c.name;
}

class BiquadResponse : public ::testing::TestWithParam<ResponseCase>
{
};

TEST_P (BiquadResponse, MatchesCookbookMagnitude)
{
    const auto& c = GetParam();
    const double fs = 48000.0;
    BiquadFilter filter;
    filter.prepare (fs, c.order);
    filter.setParams (c.type, c.frequency, c.q, c.gainDb);

    const Coefs ref = cookbook (c.type, c.frequency, c.q, c.gainDb, fs);
    for (double f : { 20.0, 100.0, 440.0, 1000.0, c.frequency, 5000.0, 12000.0, 20000.0 })
    {
        // The sections share one design, so the cascade response is that of one section raised to
        // the number of sections: order 8 means the fourth power.
        const double expected = std::pow (referenceMagnitude (ref, f, fs), filter.numSections);
        // The cosine form loses digits where the response is far below 1 or near DC.
        EXPECT_NEAR (filter.getMagnitudeForFrequency (f), expected, 1e-6 * std::max (1.0, expected)) << f << " Hz";
    }

    const double expected = std::pow (referenceMagnitude (ref, c.probe, fs), filter.numSections);
    // The floor of 0.05 keeps the allowed error at 1e-4 or more, so a strongly attenuated sine is
    // not held to an unreachable relative accuracy.
    EXPECT_NEAR (measuredGain (filter, c.probe, fs), expected, 2e-3 * std::max (expected, 0.05)) << c.probe << " Hz";
}

INSTANTIATE_TEST_SUITE_P (Shapes, BiquadResponse,
                          ::testing::Values (ResponseCase{ "LowPass", LowPass, 1000, 0.7071, 0, 2, 1500 },
                                             ResponseCase{ "LowPassFourSections", LowPass, 2000, 0.9, 0, 8, 2500 },
                                             ResponseCase{ "HighPass", HighPass, 120, 0.5, 0, 2, 80 },
                                             ResponseCase{ "HighPassThree", HighPass, 300, 1.2, 0, 6, 200 },
                                             ResponseCase{ "BandPass", BandPass, 1000, 2.0, 0, 2, 1000 },
                                             ResponseCase{ "Notch", Notch, 3000, 4.0, 0, 2, 2500 },
                                             ResponseCase{ "AllPass", AllPass, 800, 0.7, 0, 4, 900 },
                                             ResponseCase{ "PeakBoost", Peak, 2500, 1.4, 6, 2, 2500 },
                                             ResponseCase{ "PeakCutTwo", Peak, 700, 3.0, -9, 4, 700 },
                                             ResponseCase{ "LowShelf", LowShelf, 200, 0.7, 4.5, 2, 60 },
                                             ResponseCase{ "HighShelf", HighShelf, 6000, 0.7, -7, 2, 15000 },
                                             ResponseCase{ "HighShelfTwo", HighShelf, 9000, 1.0, 3, 4, 12000 }),
                          [] (const auto& info) { return std::string (info.param.name); });

struct OrderCase
{
    int order, sections;
};

void PrintTo (const OrderCase& c, std::ostream* os)
{
    *os << "order" << c.order;
}

class BiquadOrder : public ::testing::TestWithParam<OrderCase>
{
};

// After prepare and before setParams the cascade puts out exact zeros, so a filter without a
// design is silent and does not pass its input through.
TEST_P (BiquadOrder, SectionCountAndSilenceBeforeDesign)
{
    BiquadFilter filter;
    filter.prepare (48000.0, GetParam().order);
    EXPECT_EQ (filter.numSections, GetParam().sections);
    for (double x : { 1.0, -0.5, 3.0 })
        EXPECT_EQ (filter.processSample (x), 0.0);
}

// The count is order / 2 in whole numbers, held between 1 and 8: order 5 gives 2, 17 gives 8 and
// -3 gives 1. The names use the case index because a minus sign is not allowed in a test name.
INSTANTIATE_TEST_SUITE_P (Orders, BiquadOrder,
                          ::testing::Values (OrderCase{ -3, 1 }, OrderCase{ 0, 1 }, OrderCase{ 1, 1 },
                                             OrderCase{ 2, 1 }, OrderCase{ 3, 1 }, OrderCase{ 4, 2 }, OrderCase{ 5, 2 },
                                             OrderCase{ 16, 8 }, OrderCase{ 17, 8 }, OrderCase{ 40, 8 }),
                          [] (const auto& info) { return "order" + std::to_string (info.index); });

TEST (BiquadFilter, DefaultCascadeIsAWire)
{
    // Without prepare a new object passes samples through unchanged, unlike a prepared one that
    // still waits for its design.
    BiquadFilter filter;
    for (double x : { 0.0, 1.0, -2.5, 1e-30 })
        EXPECT_EQ (filter.processSample (x), x);
    EXPECT_EQ (filter.getMagnitudeForFrequency (1234.0), 1.0);
}

TEST (BiquadFilter, UnknownTypeMakesWire)
{
    for (int type : { 8, -1, 100 })
    {
        BiquadFilter filter;
        filter.prepare (48000.0, 6);
        // The known types are 0 to 7, so these values lie just outside or far outside. The three
        // sections of order 6 must then each act as a wire, whatever frequency, Q and gain are
        // given.
        filter.setParams (static_cast<FilterType> (type), 1000.0, 0.7, 3.0);
        for (double x : { 1.0, -0.25, 0.75 })
            EXPECT_EQ (filter.processSample (x), x);
        EXPECT_DOUBLE_EQ (filter.getMagnitudeForFrequency (5000.0), 1.0);
    }
}

TEST (BiquadFilter, CornerAndCentreValues)
{
    const double fs = 48000.0;
    BiquadFilter peak0, peak2, lp1, lp2;
    peak0.prepare (fs, 2);
    // At 0 dB A is 1, which makes numerator and denominator equal and the response flat.
    peak0.setParams (Peak, 1000.0, 1.0, 0.0);
    for (double f : { 30.0, 1000.0, 17000.0 })
        EXPECT_NEAR (peak0.getMagnitudeForFrequency (f), 1.0, 1e-12);

    peak2.prepare (fs, 4);
    peak2.setParams (Peak, 1000.0, 1.0, 6.0);
    // Two sections of 6 dB each add up to 12 dB at the centre.
    EXPECT_NEAR (20.0 * std::log10 (peak2.getMagnitudeForFrequency (1000.0)), 12.0, 1e-9);

    lp1.prepare (fs, 2);
    lp1.setParams (LowPass, 2000.0, 1.7, 0.0);
    // At its corner a low-pass section has a gain equal to Q, so one section gives 1.7 and two
    // give 2.89.
    EXPECT_NEAR (lp1.getMagnitudeForFrequency (2000.0), 1.7, 1e-9);
    lp2.prepare (fs, 4);
    lp2.setParams (LowPass, 2000.0, 1.7, 0.0);
    EXPECT_NEAR (lp2.getMagnitudeForFrequency (2000.0), 1.7 * 1.7, 1e-9);
    EXPECT_EQ (lp2.frequency, 2000.0);
}

TEST (BiquadFilter, StereoEqualsTwoMonoCallsBitForBit)
{
    // The left channel has 2 sections; the right has 2, 1 and 4 in turn, so either side can be the
    // longer one.
    for (int rightOrder : { 4, 2, 9 })
    {
        BiquadFilter l, r;
        l.prepare (44100.0, 4);
        l.setParams (Peak, 900.0, 0.8, 5.0);
        r.prepare (44100.0, rightOrder);
        r.setParams (HighShelf, 3000.0, 0.7, -4.0);
        BiquadFilter lm = l, rm = r;

        std::mt19937 rng (7);
        std::uniform_real_distribution<double> dist (-1.0, 1.0);
        for (int n = 0; n < 1023; ++n)
        {
            double a = dist (rng), b = dist (rng);
            // The mono calls must come first, because processStereo overwrites a and b with its
            // output.
            const double am = lm.processSample (a), bm = rm.processSample (b);
            BiquadFilter::processStereo (l, r, a, b);
            ASSERT_EQ (a, am) << n;
            ASSERT_EQ (b, bm) << n;
        }
    }
}

TEST (BiquadFilter, ResetForgetsLoudHistory)
{
    BiquadFilter used, fresh;
    used.prepare (48000.0, 6);
    used.setParams (LowPass, 500.0, 2.0, 0.0);
    // Copied after the design but before the loud samples, so it shows what a cleared filter with
    // the same coefficients should do.
    fresh = used;
    for (int n = 0; n < 500; ++n)
        used.processSample (n % 2 ? 100.0 : -100.0);
    // Must clear the histories and keep the coefficients; otherwise either the loud samples or the
    // loss of the design would show below.
    used.reset();
    for (double x : { 0.3, -0.1, 0.9, 0.0 })
        EXPECT_EQ (used.processSample (x), fresh.processSample (x));
}

TEST (BiquadFilter, ChunkedCopiesContinueIdentically)
{
    BiquadFilter whole;
    whole.prepare (96000.0, 6);
    whole.setParams (BandPass, 4000.0, 3.0, 0.0);
    BiquadFilter chunked = whole;

    std::mt19937 rng (3);
    std::uniform_real_distribution<double> dist (-1.0, 1.0);
    std::vector<double> input (1023);
    for (auto& x : input)
        x = dist (rng);

    std::vector<double> a, b;
    for (double x : input)
        a.push_back (whole.processSample (x));
    // Uneven chunks, each run on a fresh copy of the cascade carried on from the last one.
    size_t pos = 0;
    // The lengths add up to 1 + 3 + 4 + 100 + 515 + 400 = 1023, the whole input, so the size
    // comparison below holds.
    for (size_t len : { 1u, 3u, 4u, 100u, 515u, 400u })
    {
        BiquadFilter next = chunked;
        for (size_t k = 0; k < len && pos < input.size(); ++k, ++pos)
            b.push_back (next.processSample (input[pos]));
        // Hands the histories on to the next chunk; without this step each chunk would start again
        // from silence.
        chunked = next;
    }
    ASSERT_EQ (a.size(), b.size());
    for (size_t n = 0; n < a.size(); ++n)
        ASSERT_EQ (a[n], b[n]) << n;
}
} // namespace
