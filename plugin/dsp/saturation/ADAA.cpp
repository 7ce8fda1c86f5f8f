/*
 * Shapes samples with a fifth-degree polynomial and reduces aliasing by averaging the curve over
 * neighbouring inputs: two for the first-order forms, three for the second-order ones. Each input
 * is scaled by 0.965 in double precision, and the last two scaled inputs are kept in lastInput and
 * previousInput. Single-sample and block forms share that history, so samples must arrive in
 * order, but the forms can be mixed. The block forms check each chunk and give it to a vector
 * kernel if it qualifies, or else to the single-sample forms. A non-finite input calls clear() and
 * outputs 0.
 */
#include "dsp/saturation/ADAA.h"

#include "dsp/CpuFeatures.h"
#include "dsp/saturation/PolynomialConstants.h"
#include "dsp/saturation/PolynomialKernels.h"

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <emmintrin.h>

namespace
{
using namespace GraveloxPolynomial;

// The kernels are always called with this full length, so every buffer passed to them has room for
// a whole chunk and short chunks are padded.
constexpr int chunk = 32;

// Factors of x^2 to x^5; the linear factor is fixed at 0.2 and written directly into the formulas.
template <typename T> struct Coefficients
{
    T a2, a3, a4, a5;
    T a3x3, a4x6, a5x5; ///< 3 a3, 6 a4, 5 a5 of the first-order form
};

// Coefficients in the precision T of the branch that evaluates them.
template <int S, typename T> inline Coefficients<T> coefficients (float b, float c, float d, float e) noexcept
{
    // S selects the source: -1 uses all four parameters, 1 uses only d, and the remaining values
    // use constants. In the -1 case b scales the even terms and e the odd ones, so b = 1 with c =
    // d = e = 0 leaves a2 = k2, a4 = k4 and a3 = a5 = 0.
    Coefficients<T> k{};
    if constexpr (S == -1)
    {
        const T tb = (T)b, tc = (T)c, td = (T)d, te = (T)e;
        k.a2 = ((T)1 - tc * (T)0.2) * ((T)k2 * tb);
        k.a3 = (((T)0.1 * tc + (T)1) + (T)0.18 * td) * ((T)k3 * te);
        k.a4 = ((T)0.5 * tc + (T)1) * (tb * (T)k4);
        k.a5 = ((tc + (T)1) + (T)0.35 * td) * (te * (T)k5);
        k.a3x3 = (T)3 * k.a3;
        k.a4x6 = (T)6 * k.a4;
        k.a5x5 = (T)5 * k.a5;
    }
    else if constexpr (S == 0)
    {
        k = { (T)k2, (T)k3, (T)k4, (T)k5, (T)classic3a3, (T)classic6a4, (T)classic5a5 };
    }
    else if constexpr (S == 1)
    {
        const T td = (T)d;
        // Without even terms the curve is odd: negating the inputs negates the output.
        k.a2 = k.a4 = k.a4x6 = (T)0;
        k.a3 = (td * (T)0.18 + (T)1) * (T)k3;
        k.a5 = (td * (T)0.35 + (T)1) * (T)k5;
        k.a3x3 = k.a3 * (T)3;
        k.a5x5 = k.a5 * (T)5;
    }
    else
    {
        k = { (T)punchA2, (T)punchA3, (T)punchA4, (T)punchA5, (T)punch3a3, (T)punch6a4, (T)punch5a5 };
    }
    return k;
}

// NaN fails the first comparison and comes out as -32, so the result is always a number within
// +-32.
template <typename T> inline T clamp32 (T y) noexcept
{
    y = y > (T)-32 ? y : (T)-32;
    return y < (T)32 ? y : (T)32;
}

// (P(x0) - P(x1)) / (x0 - x1) without a division: p(mid) plus its curvature terms. The same
// operation order as the vector kernels, so the float branch matches them bit for bit.
template <typename T> inline T firstOrder (T x0, T x1, const Coefficients<T>& k) noexcept
{
    // The mean of p over mid +- d is p(mid) + p''(mid) d^2 / 6 + p''''(mid) d^4 / 120, which is
    // exact for degree five; t3, t1 and t2 are these terms. Equal inputs give d = 0 and simply
    // p(mid). For x0 = 1, x1 = 0 and only a3 set, the terms are 0.1 + 0.125 a3, 0.125 a3 and 0, in
    // total 0.1 + 0.25 a3. Regrouping the operations would break the bit match with the vector
    // kernels.
    const T third = sizeof (T) == sizeof (float) ? (T)0.33333334f : (T)0.3333333333333333;
    const T m = (x0 + x1) * (T)0.5;
    const T d = (x0 - x1) * (T)0.5;
    const T s = d * d;
    const T A = (((m * (T)10) * k.a5 + k.a4x6) * m + k.a3x3) * m + k.a2;
    const T t1 = A * (s * third);
    const T t2 = ((s * s) * (T)0.2) * (k.a5x5 * m + k.a4);
    const T t3 = ((((k.a5 * m + k.a4) * m + k.a3) * m + k.a2) * m + (T)0.2) * m;
    return clamp32 ((t1 + t2) + t3);
}

// Twice the second divided difference of the second anti-derivative over (x0, x1, x2).
inline double secondOrder (double x0, double x1, double x2, const Coefficients<double>& k) noexcept
{
    // e1 to e3 are the elementary symmetric sums of the inputs, and h2 to h5 the sums of all their
    // products of that degree, built by recurrence. No differences of inputs are divided, so equal
    // inputs are no special case: x0 = x1 = x2 = 1 gives e1 = 3, e2 = 3, e3 = 1 and h2 to h5 = 6,
    // 10, 15, 21. The divisors cancel these, leaving 0.2 + a2 + a3 + a4 + a5, the curve at 1.
    const double e1 = (x0 + x1) + x2;
    const double e2 = (x0 * x2 + x0 * x1) + x1 * x2;
    const double e3 = x2 * (x0 * x1);
    const double h2 = e1 * e1 - e2;
    const double h3 = (e1 * h2 - e1 * e2) + e3;
    const double h4 = (e1 * h3 - e2 * h2) + e1 * e3;
    const double h5 = (e1 * h4 - e2 * h3) + e3 * h2;
    const double y =
        ((((0.2 * e1) / 3.0 + (k.a2 * h2) / 6.0) + (k.a3 * h3) / 10.0) + (k.a4 * h4) / 15.0) + (k.a5 * h5) / 21.0;
    return clamp32 (y);
}

// Any width other than 4 or 8, or 8 without AVX2, makes the block forms run sample by sample.
inline bool vectorWidth (int width) noexcept
{
    return width == 4 || (width == 8 && GraveloxDSP::cpuFeatures()->avx2);
}

// Always processes a full chunk, whatever the number of real inputs.
template <int S>
inline void firstKernel (int width, const float* cur, const float* prev, const float* colour, float* out) noexcept
{
    if (width == 8)
        GraveloxDSP::polynomial8<S> (cur, prev, colour, out, chunk);
    else
        GraveloxDSP::polynomial4<S> (cur, prev, colour, out, chunk);
}

template <int S>
inline void secondFloatKernel (int width, const float* window, const float* colour, float* out) noexcept
{
    if (width == 8)
        GraveloxDSP::polynomialSecondFloat8<S> (window, colour, out, chunk);
    else
        GraveloxDSP::polynomialSecondFloat4<S> (window, colour, out, chunk);
}

// A register holds half as many doubles as floats, so width 8 maps to the four-lane kernel and
// width 4 to the two-lane one.
template <int S>
inline void secondDoubleKernel (int width, const double* window, const double* colour, float* out) noexcept
{
    if (width == 8)
        GraveloxDSP::polynomialSecond4<S> (window, colour, out, chunk);
    else
        GraveloxDSP::polynomialSecond2<S> (window, colour, out, chunk);
}

// 0.965 x each input into scaled, with whether all are finite and all within +-limit (NaN fails
// each <= test); four inputs a step in SSE2.
inline void scaleInputs (const float* in, double* scaled, int count, double limit, bool& finite, bool& within) noexcept
{
    // The mask clears the sign bit, which gives the absolute value. A finite float times 0.965
    // cannot overflow a double, so the finite test rejects just infinity and NaN, as std::isfinite
    // does in the single-sample forms.
    const __m128d scale = _mm_set1_pd (0.965), magnitude = _mm_castsi128_pd (_mm_set1_epi64x (0x7fffffffffffffff));
    const __m128d largest = _mm_set1_pd (DBL_MAX), bound = _mm_set1_pd (limit);
    __m128d allFinite = _mm_castsi128_pd (_mm_set1_epi32 (-1)), allWithin = allFinite;
    int j = 0;
    for (; j + 4 <= count; j += 4)
    {
        const __m128 f = _mm_loadu_ps (in + j);
        const __m128d u0 = _mm_mul_pd (scale, _mm_cvtps_pd (f));
        // movehl moves the upper two floats down, because the conversion reads only the lower two.
        const __m128d u1 = _mm_mul_pd (scale, _mm_cvtps_pd (_mm_movehl_ps (f, f)));
        _mm_storeu_pd (scaled + j, u0);
        _mm_storeu_pd (scaled + j + 2, u1);
        const __m128d a0 = _mm_and_pd (u0, magnitude), a1 = _mm_and_pd (u1, magnitude);
        allFinite = _mm_and_pd (allFinite, _mm_and_pd (_mm_cmple_pd (a0, largest), _mm_cmple_pd (a1, largest)));
        allWithin = _mm_and_pd (allWithin, _mm_and_pd (_mm_cmple_pd (a0, bound), _mm_cmple_pd (a1, bound)));
    }
    // Both lanes must have passed in every step. The scalar loop then adds the remaining inputs to
    // the verdict: count = 7 leaves three for it.
    finite = _mm_movemask_pd (allFinite) == 3;
    within = _mm_movemask_pd (allWithin) == 3;
    for (; j < count; ++j)
    {
        const double u = 0.965 * (double)in[j];
        scaled[j] = u;
        finite = finite && std::fabs (u) <= DBL_MAX;
        within = within && std::fabs (u) <= limit;
    }
}

// Whether all colours are finite and all within +-limit; four a step in SSE2.
inline void checkColours (const float* colour, int count, float limit, bool& finite, bool& within) noexcept
{
    const __m128 magnitude = _mm_castsi128_ps (_mm_set1_epi32 (0x7fffffff));
    const __m128 largest = _mm_set1_ps (FLT_MAX), bound = _mm_set1_ps (limit);
    __m128 allFinite = _mm_castsi128_ps (_mm_set1_epi32 (-1)), allWithin = allFinite;
    int j = 0;
    for (; j + 4 <= count; j += 4)
    {
        const __m128 a = _mm_and_ps (_mm_loadu_ps (colour + j), magnitude);
        allFinite = _mm_and_ps (allFinite, _mm_cmple_ps (a, largest));
        allWithin = _mm_and_ps (allWithin, _mm_cmple_ps (a, bound));
    }
    finite = _mm_movemask_ps (allFinite) == 15;
    within = _mm_movemask_ps (allWithin) == 15;
    for (; j < count; ++j)
    {
        finite = finite && std::fabs (colour[j]) <= FLT_MAX;
        within = within && std::fabs (colour[j]) <= limit;
    }
}
} // namespace

// Needs only lastInput, but also moves previousInput along so that a second-order call can follow
// with a valid history.
template <int S> float ADAA::polynomial5First (float x, float b, float c, float d, float e) noexcept
{
    if (! std::isfinite (x))
    {
        clear();
        return 0.0f;
    }
    const double x0 = 0.965 * (double)x;
    const double x1 = lastInput;
    float y;
    // Beyond +-8 the sum is evaluated in double precision; the block form uses the same limit to
    // decide whether the float kernel may take a chunk.
    if (std::max (std::fabs (x0), std::fabs (x1)) > 8.0)
        y = (float)firstOrder<double> (x0, x1, coefficients<S, double> (b, c, d, e));
    else
        y = firstOrder<float> ((float)x0, (float)x1, coefficients<S, float> (b, c, d, e));
    previousInput = x1;
    lastInput = x0;
    return y;
}

// The colour goes in as d, which only S = 1 reads; b, c and e are zero since none of the
// instantiated variants uses them.
template <int S> float ADAA::polynomial5Settled (float x, float colour) noexcept
{
    if (! std::isfinite (x))
    {
        clear();
        return 0.0f;
    }
    const double x0 = 0.965 * (double)x;
    const float y =
        (float)secondOrder (x0, lastInput, previousInput, coefficients<S, double> (0.0f, 0.0f, colour, 0.0f));
    // previousInput has to take the old lastInput before that is overwritten.
    previousInput = lastInput;
    lastInput = x0;
    return y;
}

float ADAA::polynomial5 (float x, float b, float c, float d, float e) noexcept
{
    if (! std::isfinite (x))
    {
        clear();
        return 0.0f;
    }
    const double x0 = 0.965 * (double)x;
    const float y = (float)secondOrder (x0, lastInput, previousInput, coefficients<-1, double> (b, c, d, e));
    previousInput = lastInput;
    lastInput = x0;
    return y;
}

// Chunk by chunk, so one unsuitable input sends at most 32 samples down the slower path; n = 70
// runs as 32, 32 and 6. A chunk's inputs are read before its outputs are stored, so out may be the
// same array as x.
template <int S>
void ADAA::polynomial5FirstBlock (const float* x, const float* colour, float* out, int n, int width) noexcept
{
    // S = -1 is excluded: it needs four parameters, while a block has one colour per sample.
    static_assert (S >= 0 && S <= 3);
    const bool vector = vectorWidth (width);
    for (int start = 0; start < n; start += chunk)
    {
        const int count = std::min (chunk, n - start);
        const float* in = x + start;
        const float* col = colour + start;
        float* dst = out + start;

        // The vector kernel takes the chunk when every scaled input, the history and every
        // colour are finite and the inputs within +-8.
        alignas (32) double scaled[chunk + 1];
        // With the history in front, scaled[j] is the predecessor of scaled[j + 1], and the prev
        // lanes need no special case for the first input.
        scaled[0] = lastInput;
        bool finite = false, within = false, colourFinite = true, colourWithin = true;
        if (vector)
        {
            scaleInputs (in, scaled + 1, count, 8.0, finite, within);
            // With vector set, the colours are read for every S, so colour must hold n values even
            // for variants that ignore it. With FLT_MAX as the limit, both flags mean the same.
            checkColours (col, count, FLT_MAX, colourFinite, colourWithin);
        }
        const bool fits = vector && count > 0 && within && colourFinite && ! (std::fabs (lastInput) > 8.0);

        // Lanes past the inputs are zero so that the kernel never meets stale values.
        alignas (32) float cur[chunk], prev[chunk], colours[chunk], result[chunk];
        double u = 0.0, last = lastInput;
        if (fits)
        {
            for (int j = 0; j < count; ++j)
            {
                cur[j] = (float)scaled[j + 1];
                prev[j] = (float)scaled[j];
                colours[j] = col[j];
            }
            std::fill (cur + count, cur + chunk, 0.0f);
            std::fill (prev + count, prev + chunk, 0.0f);
            std::fill (colours + count, colours + chunk, 0.0f);
            u = scaled[count];
            // With count = 1 this is scaled[0], the old lastInput, so the history is right for a
            // single input too.
            last = scaled[count - 1];
        }

        if (! fits)
        {
            // The single-sample calls update the history themselves, hence the continue. S = 3 has
            // no parameters of its own here and runs as the general form with b = 1.
            for (int j = 0; j < count; ++j)
                dst[j] = S == 3 ? polynomial5First<-1> (in[j], 1.0f, 0.0f, 0.0f, 0.0f)
                                : polynomial5First<S> (in[j], 0.0f, 0.0f, col[j], 0.0f);
            continue;
        }

        firstKernel<S> (width, cur, prev, colours, result);
        std::copy (result, result + count, dst);
        previousInput = last;
        lastInput = u;
    }
}

// Each output depends on its input and the two before it. Unlike the first-order block, finite
// inputs of any size can use a vector kernel; the size only decides between float and double. As
// there, out may be the same array as x.
template <int S>
void ADAA::polynomial5SecondBlock (const float* x, const float* colour, float* out, int n, int width) noexcept
{
    static_assert (S >= 0 && S <= 3);
    const bool vector = vectorWidth (width);
    for (int start = 0; start < n; start += chunk)
    {
        const int count = std::min (chunk, n - start);
        const float* in = x + start;
        // The other variants never touch colour, so it may be null for them.
        const float* col = S == 1 ? colour + start : nullptr;
        float* dst = out + start;

        // Finite inputs (and colours) take a vector kernel; the float one when the history and
        // every input lie within +-2 (and every colour within +-1).
        alignas (32) double scaled[chunk];
        bool finiteAll = false, smallAll = false;
        if (vector)
        {
            scaleInputs (in, scaled, count, 2.0, finiteAll, smallAll);
            if constexpr (S == 1)
            {
                bool colourFinite = true, colourSmall = true;
                checkColours (col, count, 1.0f, colourFinite, colourSmall);
                finiteAll = finiteAll && colourFinite;
                smallAll = smallAll && colourSmall;
            }
        }
        const bool finite = vector && finiteAll;
        // Warm has no float kernel: its double one is the exact one.
        const bool small =
            S != 3 && finite && smallAll && std::fabs (lastInput) <= 2.0 && std::fabs (previousInput) <= 2.0;

        // Sample by sample, a non-finite input clears the history and outputs 0 at its own
        // position, and the samples after it continue from there.
        if (! finite)
        {
            for (int j = 0; j < count; ++j)
                dst[j] = S == 3 ? polynomial5 (in[j], 1.0f, 0.0f, 0.0f, 0.0f)
                                : polynomial5Settled<S> (in[j], S == 1 ? col[j] : 0.0f);
            continue;
        }

        // Lanes past the inputs are zero so that the kernel never meets stale values; the
        // colours are read by Vintage only.
        alignas (32) float result[chunk];
        if (small)
        {
            alignas (32) float window[chunk + 2], colours[chunk];
            // Output j is computed from window[j] to window[j + 2], oldest first, so two history
            // values precede the inputs.
            window[0] = (float)previousInput;
            window[1] = (float)lastInput;
            for (int j = 0; j < count; ++j)
                window[j + 2] = (float)scaled[j];
            std::fill (window + count + 2, window + chunk + 2, 0.0f);
            if constexpr (S == 1)
            {
                std::copy (col, col + count, colours);
                std::fill (colours + count, colours + chunk, 0.0f);
            }
            if constexpr (S != 3)
                secondFloatKernel<S> (width, window, colours, result);
        }
        else
        {
            alignas (32) double window[chunk + 2], colours[chunk];
            window[0] = previousInput;
            window[1] = lastInput;
            std::copy (scaled, scaled + count, window + 2);
            std::fill (window + count + 2, window + chunk + 2, 0.0);
            if constexpr (S == 1)
            {
                for (int j = 0; j < count; ++j)
                    colours[j] = (double)col[j];
                std::fill (colours + count, colours + chunk, 0.0);
            }
            secondDoubleKernel<S> (width, window, colours, result);
        }
        std::copy (result, result + count, dst);
        // A single input makes the old lastInput the previous one, so this line must come before
        // lastInput is replaced. With count = 6 the history becomes scaled[4] and scaled[5].
        previousInput = count >= 2 ? scaled[count - 2] : lastInput;
        lastInput = scaled[count - 1];
    }
}

// The template bodies live in this source file, so other source files can link only to the
// variants listed here. S = 3 is listed just for the block forms; single samples of that curve go
// through the general form with b = 1.
template float ADAA::polynomial5First<-1> (float, float, float, float, float) noexcept;
template float ADAA::polynomial5First<0> (float, float, float, float, float) noexcept;
template float ADAA::polynomial5First<1> (float, float, float, float, float) noexcept;
template float ADAA::polynomial5First<2> (float, float, float, float, float) noexcept;
template float ADAA::polynomial5Settled<0> (float, float) noexcept;
template float ADAA::polynomial5Settled<1> (float, float) noexcept;
template float ADAA::polynomial5Settled<2> (float, float) noexcept;
template void ADAA::polynomial5FirstBlock<0> (const float*, const float*, float*, int, int) noexcept;
template void ADAA::polynomial5FirstBlock<1> (const float*, const float*, float*, int, int) noexcept;
template void ADAA::polynomial5FirstBlock<2> (const float*, const float*, float*, int, int) noexcept;
template void ADAA::polynomial5SecondBlock<0> (const float*, const float*, float*, int, int) noexcept;
template void ADAA::polynomial5SecondBlock<1> (const float*, const float*, float*, int, int) noexcept;
template void ADAA::polynomial5SecondBlock<2> (const float*, const float*, float*, int, int) noexcept;
template void ADAA::polynomial5FirstBlock<3> (const float*, const float*, float*, int, int) noexcept;
template void ADAA::polynomial5SecondBlock<3> (const float*, const float*, float*, int, int) noexcept;
