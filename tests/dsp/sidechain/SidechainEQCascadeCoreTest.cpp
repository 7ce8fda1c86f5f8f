/*
 * Checks the filters that SidechainEQCascade designs against reference magnitudes worked out here
 * from analog prototypes, then checks the sample processing itself. In a response test, settings
 * go through a cascade into its active core, coreMagnitude turns that core's target coefficients
 * into a gain, and expectResponse compares it in dB with a prototype at pre-warped frequencies.
 * The case tables state how an order, slope or harmonic count breaks down into sections, so they
 * pin section counts as well as curves. The processing tests run samples through cores and compare
 * the output with the design, with a fresh core or with separately processed channels.
 */
#include "dsp/sidechain/SidechainEQCascade.h"

#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <functional>
#include <ostream>
#include <string>
#include <vector>

namespace
{
constexpr double pi = 3.141592653589793;
constexpr double fs = 48000.0;

/** Magnitude of a core's sections from their target coefficients, evaluated here on the unit circle. */
double coreMagnitude (const SidechainEQCascadeCore& core, double f)
{
    // The angle is negative, so z stands for a one-sample delay (z^-1) and the polynomials below
    // use rising powers of it.
    const std::complex<double> z = std::polar (1.0, -2.0 * pi * f / core.sampleRate);
    double m = 1.0;
    for (int i = 0; i < core.sectionCount; ++i)
    {
        // Target layout is b0, b1, b2, a1, a2 with a0 fixed at 1. Reading targets rather than
        // running coefficients makes the result independent of any glide in progress.
        const double* c = core.sections[i].target;
        m *= std::abs (c[0] + c[1] * z + c[2] * z * z) / std::abs (1.0 + c[3] * z + c[4] * z * z);
    }
    return m;
}

// The returned reference points into the caller's cascade, so the cascade must outlive it. The
// slot is looked up only after the settings have been applied.
const SidechainEQCascadeCore& design (SidechainEQCascade& cascade, const SidechainEQCascade::Settings& s,
                                      double rate = fs)
{
    cascade.prepare (rate, 0);
    cascade.applySettings (s);
    return cascade.cores[cascade.activeSlot];
}

// Fields not listed here, such as spread and parity, keep the defaults of Settings. The order
// argument serves as cut order, shelf order, bell slope or, through harmonic(), as harmonic count.
SidechainEQCascade::Settings point (FilterType type, double f, double q, double gainDb, double order,
                                    bool shelfUsesQ = false)
{
    SidechainEQCascade::Settings s;
    s.type = type;
    s.frequency = f;
    s.q = q;
    s.gainDb = gainDb;
    s.order = order;
    s.shelfUsesQ = shelfUsesQ;
    return s;
}

// Gives 41 points spaced evenly on a log scale, from 19.98 Hz to 19980 Hz, each about 1.19 times
// the one before.
std::vector<double> sweep()
{
    std::vector<double> f;
    for (int i = 0; i <= 40; ++i)
        f.push_back (20.0 * std::pow (1000.0, i / 40.0) * 0.999);
    return f;
}

// Analog prototypes; the bilinear transform maps them exactly once frequencies are pre-warped:
// W = tan(pi f / fs) / tan(pi f0 / fs).
double warped (double f, double f0, double rate = fs)
{
    return std::tan (pi * f / rate) / std::tan (pi * f0 / rate);
}
double lowPass2 (double W, double q)
{
    return 1.0 / std::hypot (1.0 - W * W, W / q);
}
double highPass2 (double W, double q)
{
    return W * W / std::hypot (1.0 - W * W, W / q);
}
// Magnitude of (s + G) / (s + 1): G at DC, falling to 1 far above the corner.
double lowShelf1 (double W, double gainDb)
{
    const double G = std::pow (10.0, gainDb / 20.0);
    return std::sqrt ((G * G + W * W) / (1.0 + W * W));
}
// Mirror of lowShelf1, (1 + G s) / (1 + s): 1 at DC, rising towards G.
double highShelf1 (double W, double gainDb)
{
    const double G = std::pow (10.0, gainDb / 20.0);
    return std::sqrt ((1.0 + G * G * W * W) / (1.0 + W * W));
}
double lowShelf2 (double W, double q, double gainDb)
{
    // Dividing by 40 makes A the square root of the linear gain. At W = 0 the expression reduces
    // to A * A, so 12 dB gives A = 1.995 and a DC gain of 3.98; for large W it tends to 1.
    const double A = std::pow (10.0, gainDb / 40.0);
    const std::complex<double> num = A * std::complex<double> (A - W * W, W * std::sqrt (A) / q);
    const std::complex<double> den (1.0 - A * W * W, W * std::sqrt (A) / q);
    return std::abs (num / den);
}
// The numerator and denominator swap the roles they have in lowShelf2, which moves the A * A gain
// to large W and leaves 1 at DC.
double highShelf2 (double W, double q, double gainDb)
{
    const double A = std::pow (10.0, gainDb / 40.0);
    const std::complex<double> num = A * std::complex<double> (1.0 - A * W * W, W * std::sqrt (A) / q);
    const std::complex<double> den (A - W * W, W * std::sqrt (A) / q);
    return std::abs (num / den);
}
// At W = 1 the real parts vanish and the ratio is A * A, the full linear gain, whatever the Q.
double cookbookBell (double W, double q, double gainDb)
{
    const double A = std::pow (10.0, gainDb / 40.0);
    const std::complex<double> num (1.0 - W * W, W * A / q);
    const std::complex<double> den (1.0 - W * W, W / (A * q));
    return std::abs (num / den);
}
/** High-order bell: Butterworth low-pass poles and zeros on circles B/g and gB, moved to the centre by
    the band-pass transform; |H|^2 = ((gB)^2a + w^2a) / ((B/g)^2a + w^2a). */
double butterworthBell (double f, double f0, double q, double gainDb, int order, double rate = fs)
{
    const double t = std::tan (pi * f / rate), K = std::tan (pi * f0 / rate);
    // Distance from the centre after the band-pass transform: 0 at f0 and growing without limit on
    // both sides, which makes one low-pass style formula describe both flanks of the bell.
    const double w = std::abs (K * K - t * t) / t;
    // The gain is spread over the order: at w = 0 the result is g^(2 * order) = 10^(gainDb / 20),
    // so the centre gain does not depend on the order. With order 1 the formula equals
    // cookbookBell.
    const double B = K / q, g = std::pow (10.0, gainDb / (40.0 * order));
    const double a2 = 2.0 * order;
    return std::sqrt ((std::pow (g * B, a2) + std::pow (w, a2)) / (std::pow (B / g, a2) + std::pow (w, a2)));
}

// The reference must return a linear magnitude above zero, since both sides are converted to dB
// before they are compared. The tolerance is therefore absolute in dB and is equally strict in a
// deep stopband and at a peak.
void expectResponse (const SidechainEQCascadeCore& core, const std::function<double (double)>& reference,
                     double rate = fs)
{
    for (double f : sweep())
    {
        // Keeps clear of half the sample rate, where the pre-warping tangent runs off to infinity.
        // At 48 kHz the limit is 23520 Hz, so the whole sweep is used.
        if (f >= 0.49 * rate)
            continue;
        const double expected = reference (f);
        const double got = coreMagnitude (core, f);
        EXPECT_NEAR (20.0 * std::log10 (got), 20.0 * std::log10 (expected), 1e-6) << "at " << f << " Hz";
    }
}

//======================================================================================================
// Cuts of integer order: Butterworth at Q 0.7071.

struct CutCase
{
    // Becomes the last part of the test name, which GoogleTest limits to letters, digits and
    // underscores; hence spellings such as 1p5 for 1.5 in the tables further down.
    std::string name;
    FilterType type;
    double order;
    // Expected section count, the order halved and rounded up: an odd order needs one section for
    // its single real pole, so order 7 takes 4.
    int sections;
};
// Lets GoogleTest print the case by name in failure messages instead of dumping its bytes.
std::ostream& operator<< (std::ostream& os, const CutCase& c)
{
    return os << c.name;
}

class IntegerCut : public ::testing::TestWithParam<CutCase>
{
};

TEST_P (IntegerCut, IsButterworth)
{
    const auto& c = GetParam();
    const double f0 = 1000.0;
    SidechainEQCascade cascade;
    // The 6 dB gain is deliberately non-zero: the reference below contains no gain term, so a cut
    // that reacted to gainDb would fail.
    const auto& core = design (cascade, point (c.type, f0, 0.7071067811865476, 6.0, c.order));
    EXPECT_EQ (core.sectionCount, c.sections);
    const int n = (int)c.order;
    expectResponse (core,
                    [&] (double f)
                    {
                        const double W = warped (f, f0);
                        // The high-pass is the low-pass with W inverted. At the corner p is 1 for
                        // either type and any order, which gives the usual 3.01 dB drop.
                        const double p = std::pow (c.type == LowPass ? W : 1.0 / W, 2.0 * n);
                        return 1.0 / std::sqrt (1.0 + p);
                    });
}

INSTANTIATE_TEST_SUITE_P (
    SidechainEQCascadeCore, IntegerCut,
    ::testing::Values (CutCase{ "LowPass1", LowPass, 1, 1 }, CutCase{ "LowPass2", LowPass, 2, 1 },
                       CutCase{ "LowPass3", LowPass, 3, 2 }, CutCase{ "LowPass4", LowPass, 4, 2 },
                       CutCase{ "LowPass7", LowPass, 7, 4 }, CutCase{ "LowPass15", LowPass, 15, 8 },
                       CutCase{ "HighPass1", HighPass, 1, 1 }, CutCase{ "HighPass2", HighPass, 2, 1 },
                       CutCase{ "HighPass5", HighPass, 5, 3 }, CutCase{ "HighPass8", HighPass, 8, 4 }),
    [] (const auto& info) { return info.param.name; });

TEST (SidechainEQCascadeCore, SecondOrderCutUsesQAndHigherOrdersScaleIt)
{
    // Two cascades, because twoPole and fourPole refer to cores inside them and each needs its own
    // design.
    SidechainEQCascade a, b;
    const auto& twoPole = design (a, point (HighPass, 300.0, 2.5, 0.0, 2.0));
    expectResponse (twoPole, [] (double f) { return highPass2 (warped (f, 300.0), 2.5); });

    // Order 4 at Q 1.0: each Butterworth pole Q scaled by 1 / 0.7071, limited to 1.4, then to 0.35..5.
    const auto& fourPole = design (b, point (LowPass, 2000.0, 1.0, 0.0, 4.0));
    // The unscaled Butterworth Qs for order 4 are 1.307 and 0.541. Multiplied by 1.4 they become
    // 1.829 and 0.758, both inside 0.35..5, so here only the 1.4 limit takes effect.
    expectResponse (fourPole,
                    [] (double f)
                    {
                        const double W = warped (f, 2000.0);
                        double m = 1.0;
                        for (int i = 0; i < 2; ++i)
                            m *= lowPass2 (
                                W, std::min (5.0, std::max (0.35, 1.4 / (2.0 * std::sin ((2 * i + 1) * pi / 8.0)))));
                        return m;
                    });
}

//======================================================================================================
// Fractional cuts: blended Butterworth sections and a tail of interleaved first-order poles and zeros.

/** Analog magnitude of a fractional low- or high-pass of order n + phi at Q 0.7071. */
double fractionalCutReference (FilterType type, double W, int n, double phi)
{
    // Q of pole pair i in a Butterworth filter of order m; i = 0 is the most resonant. For m = 4
    // the pairs are 1.307 and 0.541.
    auto B = [] (int m, int i) { return 1.0 / (2.0 * std::sin ((2 * i + 1) * pi / (2.0 * m))); };
    auto lim = [] (double q) { return std::min (5.0, std::max (0.35, q)); };
    // Each Q is a geometric blend between its values at order n and order n + 1, so the response
    // moves continuously as phi runs from 0 to 1. Below order 1 the list stays empty and the tail
    // does all the work.
    std::vector<double> qs;
    if (n >= 3)
        for (int i = 0; i < n / 2; ++i)
            qs.push_back (std::pow (lim (B (n, i)), 1.0 - phi) * std::pow (lim (B (n + 1, i)), phi));
    else if (n == 2)
        qs.push_back (std::pow (0.7071067811865476, 1.0 - phi) * std::pow (lim (B (3, 0)), phi));
    // An odd n gets a full second-order section in place of its single real pole. At phi = 0 its Q
    // is 0.5, two equal real poles, and at phi = 1 it is the lowest-Q pair of order n + 1.
    if (n % 2 == 1)
        qs.push_back (std::pow (n == 1 ? 0.7071067811865476 : lim (B (n + 1, (n - 1) / 2)), phi) *
                      std::pow (0.5, 1.0 - phi));

    double m = 1.0;
    for (double q : qs)
        m *= type == LowPass ? lowPass2 (W, q) : highPass2 (W, q);

    const bool even = n % 2 == 0;
    // Order contributed by the tail. For even n the sections supply n and the tail adds phi; for
    // odd n they supply n + 1 and the tail takes 1 - phi back.
    const double psi = even ? phi : 1.0 - phi;
    for (int k = 0; k < 12; ++k)
    {
        // Pairs repeat every octave, with pole and zero psi octaves apart, which averages to a
        // slope of psi orders. At order 2.5, psi is 0.5 and the first pair lies at 1.189 and 1.682
        // times the corner.
        const double a = std::pow (2.0, k + (1.0 - psi) / 2.0);
        const double b = a * std::pow (2.0, psi) / (k == 11 ? 1.0 - psi : 1.0);
        // A pole before its zero steepens the cut, as even n needs; a zero before its pole
        // flattens it, as odd n needs.
        const double pole = even ? a : b, zero = even ? b : a;
        // The high-pass branch is the low-pass one with W replaced by 1 / W; the common factor W
        // cancels between the two terms.
        if (type == LowPass)
            m *= std::hypot (1.0, W / zero) / std::hypot (1.0, W / pole);
        else
            m *= std::hypot (1.0 / zero, W) / std::hypot (1.0 / pole, W);
    }
    return m;
}

struct SlopeCase
{
    std::string name;
    FilterType type;
    double order;
    // Six sections hold the twelve pole-zero pairs of the tail, two in each, and the rest are
    // blended second-order sections. Order 6.9 needs 6 + 3 = 9.
    int sections;
};
std::ostream& operator<< (std::ostream& os, const SlopeCase& c)
{
    return os << c.name;
}

class FractionalCut : public ::testing::TestWithParam<SlopeCase>
{
};

TEST_P (FractionalCut, MatchesPrototypeAndSlope)
{
    const auto& c = GetParam();
    // The corners sit near the ends of the audio band to leave room for the slope measurement: 400
    // to 1600 Hz for the low-pass and 1000 down to 250 Hz for the high-pass.
    const double f0 = c.type == LowPass ? 50.0 : 8000.0;
    SidechainEQCascade cascade;
    const auto& core = design (cascade, point (c.type, f0, 0.7071067811865476, 0.0, c.order));
    EXPECT_EQ (core.sectionCount, c.sections);

    // The reference uses the order on a grid of 1/60, so that n and the fraction are taken from
    // the same rounded value.
    const double o = std::round (c.order * 60.0) / 60.0;
    const int n = (int)std::floor (o);
    expectResponse (core, [&] (double f) { return fractionalCutReference (c.type, warped (f, f0), n, o - n); });

    // Slope over the two octaves from 8 to 32 times the corner (below it for the high-pass).
    const double near = c.type == LowPass ? 8.0 * f0 : f0 / 8.0;
    const double far = c.type == LowPass ? 32.0 * f0 : f0 / 32.0;
    const double drop = 20.0 * std::log10 (coreMagnitude (core, near) / coreMagnitude (core, far));
    // One order is worth 20 log10(2) = 6.02 dB per octave, so dividing the two-octave drop by
    // 12.04 dB gives the order. The tolerance of 0.1 allows for the ripple of the staircase tail.
    EXPECT_NEAR (drop / (2.0 * 20.0 * std::log10 (2.0)), o, 0.1);
}

INSTANTIATE_TEST_SUITE_P (
    SidechainEQCascadeCore, FractionalCut,
    ::testing::Values (SlopeCase{ "LowPassSixth", LowPass, 1.0 / 6.0, 6 }, SlopeCase{ "LowPassHalf", LowPass, 0.5, 6 },
                       SlopeCase{ "LowPass1p5", LowPass, 1.5, 7 }, SlopeCase{ "LowPass2p5", LowPass, 2.5, 7 },
                       SlopeCase{ "LowPass3p25", LowPass, 3.25, 8 }, SlopeCase{ "LowPass6p9", LowPass, 6.9, 9 },
                       SlopeCase{ "LowPass11p3", LowPass, 11.3, 12 },
                       SlopeCase{ "HighPassSixth", HighPass, 1.0 / 6.0, 6 },
                       SlopeCase{ "HighPass2p5", HighPass, 2.5, 7 }, SlopeCase{ "HighPass4p75", HighPass, 4.75, 8 }),
    [] (const auto& info) { return info.param.name; });

//======================================================================================================
// Shelves: the gain is split over second- and first-order sections and always adds up.

struct ShelfCase
{
    std::string name;
    FilterType type;
    double order;
    bool shelfUsesQ;
    /** {second order?, gain dB} per section, for a 12 dB shelf. */
    std::vector<std::pair<bool, double>> split;
};
std::ostream& operator<< (std::ostream& os, const ShelfCase& c)
{
    return os << c.name;
}

class Shelf : public ::testing::TestWithParam<ShelfCase>
{
};

TEST_P (Shelf, SplitsGainOverSections)
{
    const auto& c = GetParam();
    const double f0 = 800.0, q = 0.8;
    SidechainEQCascade cascade;
    const auto& core = design (cascade, point (c.type, f0, q, 12.0, c.order, c.shelfUsesQ));
    // Section counts alone would not reveal a wrong split, and the curve alone would not reveal a
    // surplus flat section, so both are checked.
    ASSERT_EQ (core.sectionCount, (int)c.split.size());
    // Without shelfUsesQ the second-order sections are expected at 0.7071, even though the
    // settings carry a Q of 0.8.
    const double sectionQ = c.shelfUsesQ ? q : 0.7071067811865476;
    const bool low = c.type == LowShelf;
    expectResponse (core,
                    [&] (double f)
                    {
                        const double W = warped (f, f0);
                        double m = 1.0;
                        for (const auto& [secondOrder, g] : c.split)
                            m *= secondOrder ? (low ? lowShelf2 (W, sectionQ, g) : highShelf2 (W, sectionQ, g))
                                             : (low ? lowShelf1 (W, g) : highShelf1 (W, g));
                        return m;
                    });
    // Measured far out on the plateau, at 1 Hz or 23952 Hz, where the section gains in dB must add
    // up to the full 12.
    const double extreme = coreMagnitude (core, low ? 1.0 : 0.499 * fs);
    EXPECT_NEAR (20.0 * std::log10 (extreme), 12.0, 0.05);
}

// Each full pair of orders gets 2 / order of the gain. A remainder of up to 1 goes to a
// first-order section, while a larger one is halved between a first- and a second-order section.
// For order 3.5 that is 6.86 + 2.57 + 2.57 = 12 dB.
INSTANTIATE_TEST_SUITE_P (
    SidechainEQCascadeCore, Shelf,
    ::testing::Values (ShelfCase{ "Low1", LowShelf, 1.0, true, { { false, 12.0 } } },
                       ShelfCase{ "Low2", LowShelf, 2.0, true, { { true, 12.0 } } },
                       ShelfCase{ "Low2FixedSlope", LowShelf, 2.0, false, { { true, 12.0 } } },
                       ShelfCase{ "Low2p5", LowShelf, 2.5, true, { { true, 9.6 }, { false, 2.4 } } },
                       ShelfCase{ "Low3p5",
                                  LowShelf,
                                  3.5,
                                  true,
                                  { { true, 24.0 / 3.5 }, { false, 0.75 * 12.0 / 3.5 }, { true, 0.75 * 12.0 / 3.5 } } },
                       ShelfCase{ "High4", HighShelf, 4.0, true, { { true, 6.0 }, { true, 6.0 } } },
                       ShelfCase{ "High5", HighShelf, 5.0, true, { { true, 4.8 }, { true, 4.8 }, { false, 2.4 } } },
                       ShelfCase{ "High1p5", HighShelf, 1.5, true, { { false, 6.0 }, { true, 6.0 } } }),
    [] (const auto& info) { return info.param.name; });

//======================================================================================================
// Bells: slope 2 is the cookbook bell; higher slopes split into Butterworth-style high-order bells.

struct BellCase
{
    std::string name;
    double frequency;
    double order;
    /** {bell order, share of the gain, Q factor}. */
    std::vector<std::tuple<int, double, double>> bells;
};
std::ostream& operator<< (std::ostream& os, const BellCase& c)
{
    return os << c.name;
}

class Bell : public ::testing::TestWithParam<BellCase>
{
};

TEST_P (Bell, MatchesPrototype)
{
    const auto& c = GetParam();
    const double q = 1.2, gain = 9.0;
    SidechainEQCascade cascade;
    const auto& core = design (cascade, point (Peak, c.frequency, q, gain, c.order));
    // A bell of order n takes n second-order sections, because the band-pass transform doubles the
    // order of its prototype.
    int sections = 0;
    for (const auto& b : c.bells)
        sections += std::get<0> (b);
    EXPECT_EQ (core.sectionCount, sections);
    expectResponse (core,
                    [&] (double f)
                    {
                        double m = 1.0;
                        for (const auto& [order, share, qFactor] : c.bells)
                            m *= order == 1 ? cookbookBell (warped (f, c.frequency), q * qFactor, gain * share)
                                            : butterworthBell (f, c.frequency, q * qFactor, gain * share, order);
                        return m;
                    });
    // Every bell peaks at the same centre, so their dB shares add there: 6.75 + 2.25 = 9 for slope
    // 6.5.
    EXPECT_NEAR (20.0 * std::log10 (coreMagnitude (core, c.frequency)), gain, 1e-6);
}

// The bell order is half the slope. A half that is not whole is shared linearly between its
// neighbours: 6.5 gives 3.25, so order 3 gets 0.75 of the gain and order 4 gets 0.25. Slope 1
// stays a single cookbook bell with its Q halved.
INSTANTIATE_TEST_SUITE_P (
    SidechainEQCascadeCore, Bell,
    ::testing::Values (BellCase{ "Slope1", 1000.0, 1.0, { { 1, 1.0, 0.5 } } },
                       BellCase{ "Slope2", 1000.0, 2.0, { { 1, 1.0, 1.0 } } },
                       BellCase{ "Slope3", 1000.0, 3.0, { { 1, 0.5, 1.0 }, { 2, 0.5, 1.0 } } },
                       BellCase{ "Slope4", 250.0, 4.0, { { 2, 1.0, 1.0 } } },
                       BellCase{ "Slope6p5", 3000.0, 6.5, { { 3, 0.75, 1.0 }, { 4, 0.25, 1.0 } } },
                       BellCase{ "Slope15", 1000.0, 15.0, { { 7, 0.5, 1.0 }, { 8, 0.5, 1.0 } } },
                       BellCase{ "Slope16", 1000.0, 16.0, { { 8, 1.0, 1.0 } } },
                       BellCase{ "Slope5Above12k", 15000.0, 5.0, { { 2, 0.5, 1.0 }, { 3, 0.5, 1.0 } } }),
    [] (const auto& info) { return info.param.name; });

//======================================================================================================
// Harmonic series.

SidechainEQCascade::Settings harmonic (double f, double q, double gainDb, double count, double spread, int parity)
{
    // For a harmonic series the order field carries the number of bells asked for.
    auto s = point (Peak, f, q, gainDb, count);
    s.spread = spread;
    s.parity = parity;
    return s;
}

struct HarmonicCase
{
    std::string name;
    int parity;
    std::vector<int> harmonics;
};
std::ostream& operator<< (std::ostream& os, const HarmonicCase& c)
{
    return os << c.name;
}

class HarmonicSeries : public ::testing::TestWithParam<HarmonicCase>
{
};

TEST_P (HarmonicSeries, BellsAtHarmonicsOfParity)
{
    const auto& c = GetParam();
    SidechainEQCascade cascade;
    const auto& core = design (cascade, harmonic (5000.0, 0.8, 6.0, 8.0, 1.0, c.parity));
    ASSERT_EQ (core.sectionCount, (int)c.harmonics.size());
    // With Q 0.8 the fundamental is expected at 3 * 0.8 = 2.4, while harmonic h gets 3 * h, for
    // example 6 for the second. A spread of 1 keeps all gains at 6 dB.
    expectResponse (core,
                    [&] (double f)
                    {
                        double m = 1.0;
                        for (int h : c.harmonics)
                            m *= cookbookBell (warped (f, h * 5000.0), 3.0 * (h == 1 ? 0.8 : h * 1.0), 6.0);
                        return m;
                    });
    // Each section alone is a 6 dB bell centred on its harmonic.
    for (size_t k = 0; k < c.harmonics.size(); ++k)
    {
        // The copy keeps the sample rate that coreMagnitude reads, and the original core stays
        // intact for the next harmonic.
        SidechainEQCascadeCore single = core;
        single.sections[0] = core.sections[k];
        single.sectionCount = 1;
        EXPECT_NEAR (20.0 * std::log10 (coreMagnitude (single, c.harmonics[k] * 5000.0)), 6.0, 1e-9) << k;
    }
}

// A count of 8 is requested, but the fourth harmonic would fall on 20 kHz, where the fade reaches
// zero. The even series still keeps the fundamental.
INSTANTIATE_TEST_SUITE_P (SidechainEQCascadeCore, HarmonicSeries,
                          ::testing::Values (HarmonicCase{ "Both", 0, { 1, 2, 3 } }, HarmonicCase{ "Odd", 1, { 1, 3 } },
                                             HarmonicCase{ "Even", 2, { 1, 2 } }),
                          [] (const auto& info) { return info.param.name; });

TEST (SidechainEQCascadeCore, HarmonicSpreadAndFadeScaleTheBells)
{
    // 1.5 kHz at 48 kHz: the 13th harmonic (19.5 kHz) lies in the fade band 18..20 kHz.
    SidechainEQCascade cascade;
    const auto& core = design (cascade, harmonic (1500.0, 2.0, -10.0, 64.0, 0.9, 0));
    ASSERT_EQ (core.sectionCount, 13);
    expectResponse (core,
                    [&] (double f)
                    {
                        double m = 1.0;
                        for (int k = 0; k < 13; ++k)
                        {
                            const int h = k + 1;
                            // For the 13th harmonic x is 0.25, so the fade is 0.0625 * 2.5 = 0.156
                            // and its gain shrinks from -2.82 to -0.44 dB. At the 12th, exactly 18
                            // kHz, x is 1 and the fade is 1, so the two branches join without a
                            // step.
                            const double x = (20000.0 - h * 1500.0) / 2000.0;
                            const double fade = x > 1.0 ? 1.0 : x * x * (3.0 - 2.0 * x);
                            m *= cookbookBell (warped (f, h * 1500.0), 3.0 * (k == 0 ? 2.0 : h * 2.0),
                                               -10.0 * std::pow (0.9, k) * fade);
                        }
                        return m;
                    });
}

TEST (SidechainEQCascadeCore, EmptyHarmonicSeriesPassesSignal)
{
    // Two ways to an empty series: zero gain with a count of 8, and zero count with a gain of 6
    // dB.
    for (const auto& s : { harmonic (1000.0, 1.0, 0.0, 8.0, 0.75, 0), harmonic (1000.0, 1.0, 6.0, 0.0, 0.75, 0) })
    {
        SidechainEQCascade left, right;
        design (left, s);
        design (right, s);
        EXPECT_EQ (left.cores[left.activeSlot].sectionCount, 0);
        for (int i = 0; i < 64; ++i)
        {
            double l = std::sin (i * 0.3), r = std::cos (i * 0.7);
            // processStereo writes its results back into l and r, so the inputs are saved first.
            // The comparison is exact, since a core without sections must not alter even the last
            // bit.
            const double l0 = l, r0 = r;
            SidechainEQCascade::processStereo (left, right, l, r);
            EXPECT_EQ (l, l0);
            EXPECT_EQ (r, r0);
        }
    }
}

struct StageCountCase
{
    std::string name;
    double rate, frequency, gainDb;
    int count;
    double spread;
    int parity;
    // Smallest bell level in dB, as a magnitude, that still earns a section; 0 leaves the count
    // and the top frequency as the limits.
    double floorDb;
    int expected;
};
std::ostream& operator<< (std::ostream& os, const StageCountCase& c)
{
    return os << c.name;
}

class HarmonicStageCount : public ::testing::TestWithParam<StageCountCase>
{
};

TEST_P (HarmonicStageCount, StopsAtFloorOrTop)
{
    const auto& c = GetParam();
    EXPECT_EQ (SidechainEQCascadeCore::harmonicStageCount (c.rate, c.frequency, c.gainDb, c.count, c.spread, c.parity,
                                                           c.floorDb),
               c.expected);
}

// The odd series ends at the 19th harmonic, ten bells; the even one has the fundamental plus 2 to
// 18, also ten. A zero spread silences everything after the fundamental. At a rate of 8000 Hz the
// eighth harmonic would sit on half the sample rate, so seven remain.
INSTANTIATE_TEST_SUITE_P (SidechainEQCascadeCore, HarmonicStageCount,
                          ::testing::Values (
                              // Levels 1, 0.5, 0.25, ... dB: the sixth (0.03125) is below 0.05.
                              StageCountCase{ "EcoFloor", 48000, 1000, 1.0, 64, 0.5, 0, 0.05, 5 },
                              StageCountCase{ "GoodFloor", 48000, 1000, 1.0, 64, 0.5, 0, 0.01, 7 },
                              // No floor: harmonics up to 19 kHz; the 20th sits at the end of the fade band.
                              StageCountCase{ "NoFloorToTop", 48000, 1000, 1.0, 64, 0.5, 0, 0.0, 19 },
                              StageCountCase{ "CountLimits", 48000, 1000, 1.0, 3, 0.5, 0, 0.0, 3 },
                              StageCountCase{ "NegativeGain", 48000, 1000, -1.0, 64, 0.5, 0, 0.05, 5 },
                              StageCountCase{ "SilentFundamental", 48000, 1000, 0.0, 64, 0.5, 0, 0.0, 0 },
                              StageCountCase{ "ZeroCount", 48000, 1000, 6.0, 0, 0.5, 0, 0.0, 0 },
                              StageCountCase{ "ZeroSpread", 48000, 1000, 6.0, 64, 0.0, 0, 0.0, 1 },
                              StageCountCase{ "OddToTop", 48000, 1000, 6.0, 64, 1.0, 1, 0.0, 10 },
                              StageCountCase{ "EvenToTop", 48000, 1000, 6.0, 64, 1.0, 2, 0.0, 10 },
                              StageCountCase{ "LowRateTop", 8000, 500, 6.0, 64, 1.0, 0, 0.0, 7 }),
                          [] (const auto& info) { return info.param.name; });

//======================================================================================================
// Processing.

TEST (SidechainEQCascadeCore, SineGainFollowsDesign)
{
    SidechainEQCascade cascade;
    const auto& core = design (cascade, point (Peak, 2000.0, 0.9, 8.0, 6.0));
    auto& c = cascade.cores[cascade.activeSlot];
    for (double f : { 500.0, 1700.0, 2000.0, 6000.0 })
    {
        // Drops the history of the previous tone; the coefficients are kept.
        c.reset();
        const double w = 2.0 * pi * f / fs;
        double re = 0.0, im = 0.0;
        for (int i = 0; i < 48000; ++i)
        {
            const double y = c.processSample (0.5 * std::sin (w * i));
            // The first half second lets the transient die away. The remaining 24000 samples hold
            // a whole number of cycles of each tone, for example 250 at 500 Hz, so the sine and
            // cosine sums do not leak into each other.
            if (i >= 24000)
            {
                re += y * std::sin (w * i);
                im += y * std::cos (w * i);
            }
        }
        // Combining both sums makes the amplitude independent of the filter's phase shift; 2 /
        // 24000 undoes the mean of 1/2 of a squared sine.
        const double amplitude = 2.0 / 24000.0 * std::hypot (re, im);
        EXPECT_NEAR (amplitude / 0.5, coreMagnitude (core, f), 1e-3 * coreMagnitude (core, f)) << f;
    }
}

TEST (SidechainEQCascadeCore, NonFiniteInputYieldsZeroAndClearsHistory)
{
    SidechainEQCascade cascade, fresh;
    const auto s = point (LowPass, 500.0, 0.7, 0.0, 4.0);
    design (cascade, s);
    design (fresh, s);
    auto& core = cascade.cores[cascade.activeSlot];
    auto& reference = fresh.cores[fresh.activeSlot];
    // Fills the filter with history, so that leftovers would show up in the comparison after the
    // bad sample.
    for (int i = 0; i < 100; ++i)
        core.processSample (std::sin (i * 0.1));
    for (double bad : { std::nan (""), (double)INFINITY, (double)-INFINITY })
    {
        EXPECT_EQ (core.processSample (bad), 0.0);
        // Only the reference is reset by hand; the core under test must reach the same cleared
        // state through the bad sample alone. Equal coefficients and equal state then allow an
        // exact comparison.
        reference.reset();
        for (int i = 0; i < 20; ++i)
            EXPECT_EQ (core.processSample (std::cos (i * 0.2)), reference.processSample (std::cos (i * 0.2)));
    }
}

TEST (SidechainEQCascadeCore, UnstableSectionResetsAndPassesInput)
{
    SidechainEQCascadeCore core;
    core.sectionCount = 1;
    // The denominator has its roots at 2 and 0.5. Left to itself, the recursion would turn a
    // constant 0.25 into 0.25, 0.875, 2.19, 4.84, 10.2, 20.8 and 42.2, passing the bound of 32 on
    // the seventh sample.
    core.sections[0].setTarget (1.0, 0.0, 0.0, -2.5, 1.0, 0); // poles outside the unit circle
    double last = 0.0;
    int passes = 0;
    for (int i = 0; i < 200; ++i)
    {
        const double x = 0.25;
        last = core.processSample (x);
        EXPECT_LE (std::abs (last), 32.0);
        passes += last == x ? 1 : 0;
    }
    EXPECT_GT (passes, 0);
}

TEST (SidechainEQCascadeCore, StereoPairEqualsSeparateChannels)
{
    // Equal section counts step together; the result must not change, with a glide running.
    SidechainEQCascadeCore a, b, c, d;
    for (auto* core : { &a, &b, &c, &d })
    {
        core->sampleRate = fs;
        // The glide is much shorter than the 400 samples compared, so the gliding and the settled
        // stretches are both covered.
        core->rampSamples = 100;
        // The same order on all four cores gives the pair equal section counts, the condition for
        // stepping together.
        core->integerOrder = 8;
        core->setParams (Peak, 900.0, 1.0, 6.0, false);
    }
    for (auto* core : { &a, &c })
        core->setParams (Peak, 1800.0, 1.0, 6.0, false);
    for (auto* core : { &b, &d })
        core->setParams (Peak, 400.0, 2.0, -6.0, false);
    for (int i = 0; i < 400; ++i)
    {
        double l = std::sin (i * 0.37), r = std::sin (i * 0.11 + 1.0);
        SidechainEQCascadeCore::processStereo (a, b, l, r);
        // The input is computed afresh because l and r already hold the outputs at this point.
        EXPECT_EQ (l, c.processSample (std::sin (i * 0.37)));
        EXPECT_EQ (r, d.processSample (std::sin (i * 0.11 + 1.0)));
    }
}
} // namespace
