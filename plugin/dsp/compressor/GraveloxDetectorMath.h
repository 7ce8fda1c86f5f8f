#pragma once

/** Process-wide interpolation tables of the compressor's dB and gain conversions, built once on the
    first call of shared() (thread-safe static) and read-only afterwards. */
struct GraveloxDetectorMath
{
    static constexpr int tableSize = 4097;

    /** dB[j] = 20 log10 (1 + j / 4096): 0 .. 6.0206 dB over one octave of mantissa. */
    double dB[tableSize];
    /** gain[j] = 10^((140 j / 4096 - 140) / 20): -140 dB .. 0 dB. */
    double gain[tableSize];

    static const GraveloxDetectorMath& shared() noexcept;

    /** 20 log10 (level) from the exponent and the interpolated mantissa table; -140 for levels
        at or below 1e-7 and for NaN, the library value for infinity. */
    double levelToDb (double level) const noexcept;
    /** 10^(dB / 20) of a reduction: exactly 1 at 0 dB, table-interpolated over -140..0 dB,
        the library value outside that range. */
    double reductionToGain (double reductionDb) const noexcept;

    /** out[j] = levelToDb (level[j]) for j < n, bit for bit. */
    void levelToDbBlock (const double* level, double* out, int n) const noexcept;
    /** out[j] = reductionToGain (reductionDb[j]) for j < n, bit for bit. */
    void reductionToGainBlock (const double* reductionDb, double* out, int n) const noexcept;

private:
    GraveloxDetectorMath() noexcept;
};
