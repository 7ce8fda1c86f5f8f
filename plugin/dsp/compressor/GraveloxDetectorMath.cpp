#include "dsp/compressor/GraveloxDetectorMath.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>

GraveloxDetectorMath::GraveloxDetectorMath() noexcept
{
    for (int j = 0; j < tableSize; ++j)
    {
        dB[j] = 20.0 * std::log10 (1.0 + j / 4096.0);
        gain[j] = std::pow (10.0, (140.0 * j / 4096.0 - 140.0) / 20.0);
    }
}

const GraveloxDetectorMath& GraveloxDetectorMath::shared() noexcept
{
    static const GraveloxDetectorMath math;
    return math;
}

double GraveloxDetectorMath::levelToDb (double level) const noexcept
{
    if (! (level > 1e-7))
        return -140.0;
    if (std::isinf (level))
        return 20.0 * std::log10 (level);

    // level = 2^e (1 + frac): the top 12 mantissa bits index the table, the other 40 interpolate.
    const auto bits = std::bit_cast<uint64_t> (level);
    const int e = static_cast<int> ((bits >> 52) & 0x7ff) - 1023;
    const uint64_t mantissa = bits & ((uint64_t{ 1 } << 52) - 1);
    const int i = static_cast<int> (mantissa >> 40);
    const double f = static_cast<double> (mantissa & ((uint64_t{ 1 } << 40) - 1)) * 0x1p-40;
    return dB[i] + (dB[i + 1] - dB[i]) * f + e * 6.020599913279624;
}

double GraveloxDetectorMath::reductionToGain (double b) const noexcept
{
    if (b == 0.0)
        return 1.0;
    if (b >= -140.0 && b <= 0.0)
    {
        const double t = (b + 140.0) * 29.257142857142856;
        const int i = std::min (static_cast<int> (t), 4095);
        return gain[i] + (gain[i + 1] - gain[i]) * (t - i);
    }
    return std::pow (10.0, b / 20.0);
}

void GraveloxDetectorMath::levelToDbBlock (const double* level, double* out, int n) const noexcept
{
    // The table form is computed for every lane (its indices are in range for any bit pattern)
    // and replaced where the scalar form branches off.
    for (int j = 0; j < n; ++j)
    {
        const double x = level[j];
        const auto bits = std::bit_cast<uint64_t> (x);
        const int e = static_cast<int> ((bits >> 52) & 0x7ff) - 1023;
        const uint64_t mantissa = bits & ((uint64_t{ 1 } << 52) - 1);
        const int i = static_cast<int> (mantissa >> 40);
        const double f = static_cast<double> (mantissa & ((uint64_t{ 1 } << 40) - 1)) * 0x1p-40;
        double r = dB[i] + (dB[i + 1] - dB[i]) * f + e * 6.020599913279624;
        if (std::isinf (x))
            r = 20.0 * std::log10 (x);
        out[j] = x > 1e-7 ? r : -140.0;
    }
}

void GraveloxDetectorMath::reductionToGainBlock (const double* reductionDb, double* out, int n) const noexcept
{
    for (int j = 0; j < n; ++j)
        out[j] = reductionToGain (reductionDb[j]);
}
