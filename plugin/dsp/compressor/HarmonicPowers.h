#pragma once

// Harmonic powers of the colour's groups, written once for any lane type T with +, - and * (and
// int * T): included inside a namespace of each instruction set's own by the colour sources, so
// every copy is a distinct symbol built with its file's flags. Include GraveloxCompressorHarmonics.h
// first; this header includes nothing itself.

template <typename T> void complexMul (T ar, T ai, T br, T bi, T& outR, T& outI) noexcept
{
    const T r = ar * br - ai * bi;
    const T i = ar * bi + ai * br;
    outR = r;
    outI = i;
}

// Re(z^h) for h = lo..hi, each handed to store (h, power) in turn.
template <typename T, int lo, int hi, typename Store>
[[gnu::always_inline]] inline void powersOf (T zr, T zi, Store&& store) noexcept
{
    T pr, pi_;
    T r2, i2;
    complexMul (zr, zi, zr, zi, r2, i2);
    if constexpr (lo == 2)
    {
        pr = r2, pi_ = i2;
    }
    else if constexpr (lo == 6)
    {
        T r4, i4;
        complexMul (r2, i2, r2, i2, r4, i4);
        complexMul (r4, i4, r2, i2, pr, pi_);
    }
    else if constexpr (lo == 12)
    {
        GraveloxCompressorHarmonics::initialPower<12> (zr, zi, pr, pi_);
    }
    else if constexpr (lo == 20)
    {
        T r4, i4, r8, i8, r16, i16;
        complexMul (r2, i2, r2, i2, r4, i4);
        complexMul (r4, i4, r4, i4, r8, i8);
        complexMul (r8, i8, r8, i8, r16, i16);
        complexMul (r16, i16, r4, i4, pr, pi_);
    }
    else
    {
        static_assert (lo == 24);
        GraveloxCompressorHarmonics::initialPower<12> (r2, i2, pr, pi_);
    }
    for (int h = lo;; ++h)
    {
        store (h, pr);
        if (h == hi)
            break;
        complexMul (pr, pi_, zr, zi, pr, pi_);
    }
}
