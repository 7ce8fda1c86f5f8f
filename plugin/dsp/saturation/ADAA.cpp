#include "dsp/saturation/ADAA.h"

#include "dsp/CpuFeatures.h"
#include "dsp/saturation/PolynomialConstants.h"
#include "dsp/saturation/PolynomialKernels.h"

#include <algorithm>
#include <cfloat>
#include <cmath>

namespace
{
using namespace GraveloxPolynomial;

constexpr int chunk = 32;

template <typename T> struct Coefficients
{
    T a2, a3, a4, a5;
    T a3x3, a4x6, a5x5; ///< 3 a3, 6 a4, 5 a5 of the first-order form
};

// Coefficients in the precision T of the branch that evaluates them.
template <int S, typename T> inline Coefficients<T> coefficients (float b, float c, float d, float e) noexcept
{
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

template <typename T> inline T clamp32 (T y) noexcept
{
    y = y > (T)-32 ? y : (T)-32;
    return y < (T)32 ? y : (T)32;
}

// (P(x0) - P(x1)) / (x0 - x1) without a division: p(mid) plus its curvature terms. The same
// operation order as the vector kernels, so the float branch matches them bit for bit.
template <typename T> inline T firstOrder (T x0, T x1, const Coefficients<T>& k) noexcept
{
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

inline bool vectorWidth (int width) noexcept
{
    return width == 4 || (width == 8 && GraveloxDSP::cpuFeatures()->avx2);
}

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

template <int S>
inline void secondDoubleKernel (int width, const double* window, const double* colour, float* out) noexcept
{
    if (width == 8)
        GraveloxDSP::polynomialSecond4<S> (window, colour, out, chunk);
    else
        GraveloxDSP::polynomialSecond2<S> (window, colour, out, chunk);
}
} // namespace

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
    if (std::max (std::fabs (x0), std::fabs (x1)) > 8.0)
        y = (float)firstOrder<double> (x0, x1, coefficients<S, double> (b, c, d, e));
    else
        y = firstOrder<float> ((float)x0, (float)x1, coefficients<S, float> (b, c, d, e));
    previousInput = x1;
    lastInput = x0;
    return y;
}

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

template <int S>
void ADAA::polynomial5FirstBlock (const float* x, const float* colour, float* out, int n, int width) noexcept
{
    static_assert (S >= 0 && S <= 2);
    const bool vector = vectorWidth (width);
    for (int start = 0; start < n; start += chunk)
    {
        const int count = std::min (chunk, n - start);
        const float* in = x + start;
        const float* col = colour + start;
        float* dst = out + start;

        // The vector kernel takes the chunk when every scaled input, the history and every
        // colour are finite and the inputs within +-8 (NaN fails each <= test).
        alignas (32) double scaled[chunk + 1];
        scaled[0] = lastInput;
        int within = 1;
        for (int j = 0; j < count; ++j)
        {
            const double u = 0.965 * (double)in[j];
            scaled[j + 1] = u;
            within &= (int)(std::fabs (u) <= 8.0) & (int)(std::fabs (col[j]) <= FLT_MAX);
        }
        const bool fits = vector && count > 0 && within != 0 && ! (std::fabs (lastInput) > 8.0);

        alignas (32) float cur[chunk] = {}, prev[chunk] = {}, colours[chunk] = {}, result[chunk];
        double u = 0.0, last = lastInput;
        if (fits)
        {
            for (int j = 0; j < count; ++j)
            {
                cur[j] = (float)scaled[j + 1];
                prev[j] = (float)scaled[j];
                colours[j] = col[j];
            }
            u = scaled[count];
            last = scaled[count - 1];
        }

        if (! fits)
        {
            for (int j = 0; j < count; ++j)
                dst[j] = polynomial5First<S> (in[j], 0.0f, 0.0f, col[j], 0.0f);
            continue;
        }

        firstKernel<S> (width, cur, prev, colours, result);
        std::copy (result, result + count, dst);
        previousInput = last;
        lastInput = u;
    }
}

template <int S>
void ADAA::polynomial5SecondBlock (const float* x, const float* colour, float* out, int n, int width) noexcept
{
    static_assert (S >= 0 && S <= 2);
    const bool vector = vectorWidth (width);
    for (int start = 0; start < n; start += chunk)
    {
        const int count = std::min (chunk, n - start);
        const float* in = x + start;
        const float* col = S == 1 ? colour + start : nullptr;
        float* dst = out + start;

        // Finite inputs (and colours) take a vector kernel; the float one when the history and
        // every input lie within +-2 (and every colour within +-1).
        alignas (32) double scaled[chunk];
        int finiteAll = 1, smallAll = 1;
        for (int j = 0; j < count; ++j)
        {
            const double u = 0.965 * (double)in[j];
            scaled[j] = u;
            finiteAll &= (int)(std::fabs (u) <= DBL_MAX);
            smallAll &= (int)(std::fabs (u) <= 2.0);
        }
        if constexpr (S == 1)
            for (int j = 0; j < count; ++j)
            {
                finiteAll &= (int)(std::fabs (col[j]) <= FLT_MAX);
                smallAll &= (int)(std::fabs (col[j]) <= 1.0f);
            }
        const bool finite = vector && finiteAll != 0;
        const bool small = finite && smallAll != 0 && std::fabs (lastInput) <= 2.0 && std::fabs (previousInput) <= 2.0;

        if (! finite)
        {
            for (int j = 0; j < count; ++j)
                dst[j] = polynomial5Settled<S> (in[j], S == 1 ? col[j] : 0.0f);
            continue;
        }

        alignas (32) float result[chunk];
        if (small)
        {
            alignas (32) float window[chunk + 2] = {}, colours[chunk] = {};
            window[0] = (float)previousInput;
            window[1] = (float)lastInput;
            for (int j = 0; j < count; ++j)
            {
                window[j + 2] = (float)scaled[j];
                if (S == 1)
                    colours[j] = col[j];
            }
            secondFloatKernel<S> (width, window, colours, result);
        }
        else
        {
            alignas (32) double window[chunk + 2] = {}, colours[chunk] = {};
            window[0] = previousInput;
            window[1] = lastInput;
            for (int j = 0; j < count; ++j)
            {
                window[j + 2] = scaled[j];
                if (S == 1)
                    colours[j] = (double)col[j];
            }
            secondDoubleKernel<S> (width, window, colours, result);
        }
        std::copy (result, result + count, dst);
        previousInput = count >= 2 ? scaled[count - 2] : lastInput;
        lastInput = scaled[count - 1];
    }
}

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
