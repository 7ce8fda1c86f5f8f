/*
 * Turns a point's raw parameter floats into limited values, those into cascade settings, and reads
 * the gain of a designed core back at one frequency. pointFromRaw comes first and settingsFor
 * takes its result, together with the floor that harmonicFloorDb gives for a quality index. No
 * state is kept between calls.
 */
#include "dsp/sidechain/SidechainEqDesign.h"

#include <algorithm>
#include <cmath>
#include <complex>

namespace
{
// NaN is caught first because clamp lets it through and casting it to int is undefined. Infinities
// land on the nearer limit, and 2.9 truncates to 2.
int indexFrom (float v, int lo, int hi, int fallback) noexcept
{
    return std::isnan (v) ? fallback : (int)std::clamp (v, (float)lo, (float)hi);
}

float finiteOr (float v, float fallback) noexcept
{
    return std::isfinite (v) ? v : fallback;
}
} // namespace

namespace SidechainEqDesign
{
PointValues pointFromRaw (float type, float frequency, float q, float gainDb, float order, float spread,
                          float parity) noexcept
{
    PointValues v;
    // The type must be settled first, since gain, order, spread and parity all depend on it.
    v.type = indexFrom (type, 0, 5, 2);
    v.frequency = std::clamp (finiteOr (frequency, 1000.0f), 20.0f, 20000.0f);
    v.q = std::clamp (finiteOr (q, 0.8f), 0.001f, 18.0f);
    v.gainDb = v.type == 0 || v.type == 4 ? 0.0f : std::clamp (finiteOr (gainDb, 0.0f), -24.0f, 24.0f);
    v.order = SidechainEQCascade::quantizeOrder (std::clamp (finiteOr (order, 2.0f), 0.0f, 64.0f), v.type);
    v.spread = 75.0f;
    v.parity = 0;
    if (v.type == 5)
    {
        v.spread = std::clamp (finiteOr (spread, 75.0f), 0.0f, 100.0f);
        v.parity = indexFrom (parity, 0, 2, 0);
    }
    return v;
}

int qualityIndex (float rawValue) noexcept
{
    if (std::isnan (rawValue))
        return 3;
    return (int)std::clamp (std::trunc (rawValue), 0.0f, 3.0f);
}

double harmonicFloorDb (int quality) noexcept
{
    return harmonicFloorsDb[(size_t)std::clamp (quality, 0, 3)];
}

SidechainEQCascade::Settings settingsFor (const PointValues& v, double cascadeRate, double floorDb) noexcept
{
    SidechainEQCascade::Settings s;
    s.frequency = v.frequency;
    s.q = std::max (v.q, 0.001f);
    s.gainDb = v.type == 0 || v.type == 4 ? 0.0f : v.gainDb;
    if (v.type == 5)
    {
        s.type = Peak;
        s.shelfUsesQ = false;
        s.spread = std::clamp ((double)v.spread * 0.01, 0.0, 1.0);
        s.parity = std::clamp (v.parity, 0, 2);
        // Here the order carries the bell count that survives the floor, so it depends on
        // cascadeRate as well as on the point.
        s.order = SidechainEQCascadeCore::harmonicStageCount (cascadeRate, v.frequency, s.gainDb,
                                                              (int)std::trunc (v.order), s.spread, s.parity, floorDb);
    }
    else
    {
        constexpr FilterType types[5]{ HighPass, LowShelf, Peak, HighShelf, LowPass };
        s.type = types[std::clamp (v.type, 0, 4)];
        s.shelfUsesQ = s.type == LowShelf || s.type == HighShelf;
        s.order = v.order;
        s.parity = -1;
        s.spread = 0.75;
    }
    return s;
}

double magnitude (const SidechainEQCascadeCore& core, double f) noexcept
{
    const std::complex<double> z = std::polar (1.0, -6.283185307179586 * f / core.sampleRate);
    const std::complex<double> z2 = z * z;
    double m = 1.0;
    for (int i = 0; i < core.sectionCount; ++i)
    {
        // Reads the targets, not the gliding coefficients, so during a ramp the result already
        // belongs to the new design.
        const double* t = core.sections[i].target;
        const double den = std::abs (1.0 + t[3] * z + t[4] * z2);
        // Written as a negated test so that a NaN denominator is skipped too.
        if (! (den > 1e-14))
            continue;
        const double ratio = std::abs (t[0] + t[1] * z + t[2] * z2) / den;
        if (! std::isfinite (ratio))
            return 1.0;
        m *= ratio;
        if (! std::isfinite (m) || m > 100.0)
            return 100.0;
    }
    return m;
}
} // namespace SidechainEqDesign
