/*
 * Works out the output gain that offsets the level change of the saturation curve. The calculation
 * turns the knob into a wet mix, builds a static model of the style's curve, sends sines of fixed
 * amplitude through it and divides a target level by the root of the measured power gain. Because
 * that is costly, the results are tabulated once on a grid of amount, level and style. Lookups
 * interpolate in that shared table and fall back to the full calculation outside its range.
 */
#include "dsp/saturation/SaturatorLevel.h"

#include "dsp/saturation/PolynomialConstants.h"

#include <algorithm>
#include <cmath>
#include <memory>

namespace
{
using namespace GraveloxPolynomial;

enum Style
{
    classic = 0,
    vintage = 1,
    punch = 2,
    fat = 3,
    warm = 4
};

struct Curve
{
    int style;
    double b;                  // drive gain into the polynomial (or Fat's)
    double d;                  // tanh scale
    double m;                  // wet share
    double c1, c2, c3, c4, c5; // polynomial of the regular styles
    double fatLevel, fatTanh;  // Fat: l and tanh(l)

    double operator() (double x) const noexcept
    {
        // Dividing by fatTanh inside the tanh cancels the factor outside, so the wet slope at zero
        // is b * fatLevel while the wet peak is fatTanh.
        if (style == fat)
            return m * fatTanh * std::tanh (b * x * fatLevel / fatTanh) + (1.0 - m) * x;
        const double w = b * x;
        const double p = c1 * w + c2 * w * w + c3 * w * w * w + c4 * w * w * w * w + c5 * w * w * w * w * w;
        // The clamp only bounds the argument: with d at least 0.965, tanh has already reached 1 in
        // double precision at 32.
        return m * std::tanh (std::clamp (p, -32.0, 32.0) * d) + (1.0 - m) * x;
    }
};

// Power gain of one period of a 32-sample sine of amplitude a.
double probeGain (const Curve& y, bool symmetric, double a) noexcept
{
    double s1 = 0.0, s2 = 0.0;
    const double pi = 3.14159265358979323846;
    if (symmetric)
    {
        // For an odd curve one quarter wave is enough. Seven inner points count four times and the
        // peak twice; the two zero crossings add nothing, which makes 32 samples. The mean s1
        // stays 0.
        for (int m = 1; m <= 7; ++m)
        {
            const double v = y (a * std::sin (m * pi / 16.0));
            s2 += v * v;
        }
        const double peak = y (a);
        s2 = 4.0 * s2 + 2.0 * peak * peak;
    }
    else
    {
        double sum = 0.0, squares = 0.0;
        for (int m = 1; m <= 7; ++m)
        {
            const double s = std::sin (m * pi / 16.0);
            const double p = y (a * s), q = y (-a * s);
            sum += p + q;
            squares += p * p + q * q;
        }
        const double p = y (a), q = y (-a);
        s1 = 2.0 * sum + p + q;
        s2 = 2.0 * squares + p * p + q * q;
    }
    // Subtracting the squared mean removes the DC offset that even terms create. An identity curve
    // gives gain 1, and the floor keeps the result above zero for the later division.
    const double variance = s2 / 32.0 - (s1 / 32.0) * (s1 / 32.0);
    return std::max (variance, 1e-10) / (a * a / 2.0);
}

double multiAmplitude (const Curve& y, bool symmetric) noexcept
{
    // The weights add up to 1 and favour quiet signals, so a linear curve keeps its own gain.
    return 0.4 * probeGain (y, symmetric, 0.06) + 0.3 * probeGain (y, symmetric, 0.12) +
           0.2 * probeGain (y, symmetric, 0.3) + 0.1 * probeGain (y, symmetric, 0.6);
}
} // namespace

double GraveloxSaturatorLevel::wetMixFromKnob (double knob) noexcept
{
    // Both extra bends start at 0.75, so a knob of 0.5 gives just 0.675 * 0.25 * 1.04 = 0.1755,
    // and a knob of 1 gives about 0.864.
    const double b = std::clamp (knob, 0.0, 1.0);
    const double c = std::max (0.0, 4.0 * (b - 0.75));
    const double s = std::clamp ((knob - 0.75) / 0.17, 0.0, 1.0);
    const double g = (1.0 - 0.08 * c * c * (3.0 - 2.0 * c)) * (0.675 * b * b) * (1.0 + 0.16 * b * b) *
                     (1.0 + 0.2 * s * s * (3.0 - 2.0 * s));
    return std::min (g, 1.0);
}

double GraveloxSaturatorLevel::compensation (double amount, double levelDb, int style) noexcept
{
    const float g = (float)wetMixFromKnob (amount);
    const float P = (float)(std::pow (10.0, 0.15 * levelDb / 20.0) * (double)1.12f);
    const float u = 1.0f + 0.6f * g;
    const float w1 = 1.0f + 2.0125f * g;
    const float B = 2.0f / (P + (1.0f + 0.5f * g));
    // A NaN amount passes through the clamps above and is caught here, giving unity gain.
    if (! std::isfinite (amount) || ! std::isfinite (g) || ! std::isfinite (w1) || ! std::isfinite (u) ||
        ! std::isfinite (P) || ! std::isfinite (B))
        return 1.0;

    const double C = std::min ((double)g, 1.0);
    const double Bd = std::max ((double)B, 1e-8);
    // Without wet signal there is no curve to probe. At amount 0 and level 0 the result is (1.12 +
    // 1) / 2 = 1.06.
    if (C <= 0.0)
        return 1.0 / Bd;

    const double Ac = std::clamp (amount, 0.0, 1.0);
    const double W = (double)P * (double)w1 * 0.965;

    Curve y{};
    y.style = style;
    y.d = 0.965 * (double)u;
    bool symmetric = false;
    if (style == fat)
    {
        const double e = std::pow (C, 0.85);
        y.fatLevel = (1.0 + 0.75 * e) * (double)u * 0.965;
        y.fatTanh = std::tanh (y.fatLevel);
        y.b = W * (1.0 + 2.4 * e);
        // The cap takes hold from C of about 0.62, so a little dry signal remains.
        y.m = std::min (0.995, 1.104 * std::min (1.0, 1.45 * C));
        symmetric = true;
    }
    else
    {
        y.m = 1.104 * C * (1.0 - 0.28 * std::min (1.0, C / 0.6093364146187864));
        y.b = style == vintage ? W * (1.0 + 0.35 * C) : W;
        y.c1 = k1;
        switch (style)
        {
            case vintage:
                // Only odd terms are set, and the others stay 0 from the initialiser. The
                // quarter-wave shortcut depends on this, so adding an even term here means
                // clearing symmetric.
                y.c3 = k3, y.c5 = k5, symmetric = true;
                break;
            case punch:
                y.c2 = k2 * 0.8, y.c3 = k3 * 1.1, y.c4 = k4 * 1.5, y.c5 = k5 * 2.0;
                break;
            case warm:
                y.c2 = k2, y.c4 = k4;
                break;
            default:
                y.c2 = k2, y.c3 = k3, y.c4 = k4, y.c5 = k5;
                break;
        }
    }

    double F;
    if (style == fat)
    {
        F = multiAmplitude (y, symmetric);
    }
    else
    {
        F = probeGain (y, symmetric, 0.3);
        if (Ac > 0.5)
        {
            const double h = 2.0 * (Ac - 0.5);
            const double sm = h * h * (3.0 - 2.0 * h);
            // The blend can only lower F, and the floor limits that to 3.5 dB, so the final gain
            // rises by a factor of at most about 1.5.
            const double V = std::max (0.44668359215096315 * F, multiAmplitude (y, symmetric));
            F = F + (std::min (F, V) - F) * sm;
        }
    }

    const double h = std::max (0.0, 2.0 * (Ac - 0.5));
    const double s = h * h * (3.0 - 2.0 * h);
    const double M = 1.0 - 0.025 * Ac * Ac;
    const double T0 = (1.0 - 0.04500741397856405 * s) * M;
    double T;
    if (style == fat)
        T = T0 * (1.0 - 0.055 * Ac * Ac);
    else if (style == vintage)
        T = T0 * (1.0 + 0.19 * s) * M;
    else
        T = T0 * (1.0 - 0.075 * Ac * Ac);

    // F is a power gain, hence the root.
    return std::clamp (T / (Bd * std::sqrt (F)), 0.12, 4.0);
}

namespace
{
std::unique_ptr<GraveloxSaturatorLevel::CalibrationLUT> buildTable()
{
    using Level = GraveloxSaturatorLevel;
    auto table = std::make_unique<Level::CalibrationLUT>();
    table->values.fill (0.0f);
    // The running index fixes the layout: style varies fastest, then level, then amount. The steps
    // of 1/256 and 0.5 dB must match the factors in lookup.
    size_t index = 0;
    for (int i = 0; i < Level::numAmounts; ++i)
        for (int j = 0; j < Level::numLevels; ++j)
            for (int k = 0; k < Level::numStyles; ++k)
                table->values[index++] = (float)Level::compensation (i / 256.0, j * 0.5, k);
    return table;
}
} // namespace

// The first call computes the whole table and is far slower than later ones.
const GraveloxSaturatorLevel::CalibrationLUT& GraveloxSaturatorLevel::sharedCalibrationLUT() noexcept
{
    // Built once, on the heap (it is 600 kB), and never freed.
    static const CalibrationLUT* const table = buildTable().release();
    return *table;
}

float GraveloxSaturatorLevel::CalibrationLUT::lookup (float amount, float levelDb, int style) const noexcept
{
    // NaN fails these comparisons and so takes the direct path, which returns 1.
    if (amount >= 0.0f && amount <= 1.0f && levelDb >= 0.0f && levelDb <= 60.0f)
    {
        const float y = 2.0f * levelDb;
        // The cap keeps j + 1 inside the table at the top edge, where the fraction makes up the
        // difference. A level of 10.25 dB gives y = 20.5, j = 20 and fy = 0.5.
        const int j = std::min ((int)y, numLevels - 2);
        const float fy = y - (float)j;
        const float x = 256.0f * amount;
        const int i = std::min ((int)x, numAmounts - 2);
        const float fx = x - (float)i;
        const float q0 = at (i, j, style) + (at (i, j + 1, style) - at (i, j, style)) * fy;
        const float q1 = at (i + 1, j, style) + (at (i + 1, j + 1, style) - at (i + 1, j, style)) * fy;
        return q0 + (q1 - q0) * fx;
    }
    return (float)compensation (amount, levelDb, style);
}
