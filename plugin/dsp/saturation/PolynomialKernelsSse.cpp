// Baseline (SSE2) 128-bit forms of the polynomial kernels.
#include "dsp/saturation/PolynomialConstants.h"
#include "dsp/saturation/PolynomialKernels.h"

#include <emmintrin.h>

namespace GraveloxDSP
{
namespace
{
using VF = __m128;
using VD = __m128d;

// These overloads give float and double vectors the same operation names, so one template body can
// be instantiated for either width.
inline VF add (VF a, VF b) noexcept
{
    return _mm_add_ps (a, b);
}
inline VF sub (VF a, VF b) noexcept
{
    return _mm_sub_ps (a, b);
}
inline VF mul (VF a, VF b) noexcept
{
    return _mm_mul_ps (a, b);
}
// Operand order matters: when either lane value is NaN, or both are zeros, the SSE maximum returns
// the second operand, b. The minimum follows the same rule.
inline VF maximum (VF a, VF b) noexcept
{
    return _mm_max_ps (a, b);
}
inline VF minimum (VF a, VF b) noexcept
{
    return _mm_min_ps (a, b);
}
inline VD add (VD a, VD b) noexcept
{
    return _mm_add_pd (a, b);
}
inline VD sub (VD a, VD b) noexcept
{
    return _mm_sub_pd (a, b);
}
inline VD mul (VD a, VD b) noexcept
{
    return _mm_mul_pd (a, b);
}
// Division has a double overload only, so a float instantiation that calls div does not compile.
inline VD div (VD a, VD b) noexcept
{
    return _mm_div_pd (a, b);
}
inline VD maximum (VD a, VD b) noexcept
{
    return _mm_max_pd (a, b);
}
inline VD minimum (VD a, VD b) noexcept
{
    return _mm_min_pd (a, b);
}

// The primary template has no body. Only VF (4 lanes) and VD (2 lanes) have a value to step by.
template <typename V> constexpr int lanes() noexcept;
template <> constexpr int lanes<VF>() noexcept
{
    return 4;
}
template <> constexpr int lanes<VD>() noexcept
{
    return 2;
}

// V cannot be deduced from the pointer, so callers name it. The loads are unaligned, which lets a
// window be read starting at any element.
template <typename V> inline V load (const float* p) noexcept;
template <> inline VF load<VF> (const float* p) noexcept
{
    return _mm_loadu_ps (p);
}
template <typename V> inline V load (const double* p) noexcept;
template <> inline VD load<VD> (const double* p) noexcept
{
    return _mm_loadu_pd (p);
}
inline void store (float* p, VF v) noexcept
{
    _mm_storeu_ps (p, v);
}
// The conversion leaves two floats in the low half of the register, and only those 8 bytes are
// written. A full 16-byte store would overrun the output by two floats on the last pair.
inline void storeNarrowed (float* p, VD v) noexcept
{
    _mm_storel_pi (reinterpret_cast<__m64*> (p), _mm_cvtpd_ps (v));
}

// T is deduced from the argument, so the literal must match the lane type: constant<VF> (1.0f) and
// constant<VD> (1.0) reach a definition, while constant<VF> (1.0) selects the bodiless primary.
template <typename V, typename T> inline V constant (T value) noexcept;
template <> inline VF constant<VF, float> (float v) noexcept
{
    return _mm_set1_ps (v);
}
template <> inline VD constant<VD, double> (double v) noexcept
{
    return _mm_set1_pd (v);
}

#include "dsp/saturation/PolynomialKernelBody.h"
} // namespace

// Each expansion defines the three 128-bit kernels of one style by forwarding to the shared
// templates with the vector type fixed. The helpers and templates sit in the unnamed namespace, so
// this file keeps its own copies, separate from those built with other instruction sets.
#define GRAVELOX_DEFINE_KERNELS(S)                                                                                     \
    template <> void polynomial4<S> (const float* c, const float* p, const float* k, float* o, int n) noexcept         \
    {                                                                                                                  \
        firstOrder<S, VF> (c, p, k, o, n);                                                                             \
    }                                                                                                                  \
    template <> void polynomialSecondFloat4<S> (const float* w, const float* k, float* o, int n) noexcept              \
    {                                                                                                                  \
        secondOrderFloat<S, VF> (w, k, o, n);                                                                          \
    }                                                                                                                  \
    template <> void polynomialSecond2<S> (const double* w, const double* k, float* o, int n) noexcept                 \
    {                                                                                                                  \
        secondOrderDouble<S, VD> (w, k, o, n);                                                                         \
    }

// Style 3 stays out of the macro because the header declares no polynomialSecondFloat4<3>.
GRAVELOX_DEFINE_KERNELS (0)
GRAVELOX_DEFINE_KERNELS (1)
GRAVELOX_DEFINE_KERNELS (2)
#undef GRAVELOX_DEFINE_KERNELS

template <> void polynomial4<3> (const float* c, const float* p, const float* k, float* o, int n) noexcept
{
    firstOrder<3, VF> (c, p, k, o, n);
}
template <> void polynomialSecond2<3> (const double* w, const double* k, float* o, int n) noexcept
{
    secondOrderDouble<3, VD> (w, k, o, n);
}
} // namespace GraveloxDSP
