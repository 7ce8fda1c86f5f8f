/*
 * Runs one down stage on four channels at once by giving the shared stage kernel 128-bit SSE
 * operations, one channel per vector element.
 */
#include "dsp/oversampling/PackedDecimator.h"

#include <immintrin.h>

namespace GraveloxPackedDecimator
{
namespace sse
{
struct Ops
{
    using Vector = __m128;
    static constexpr int width = 4;
    // Needs a 16-byte aligned address; the kernel meets this with aligned work arrays indexed in
    // steps of four floats.
    static Vector load (const float* p) noexcept { return _mm_load_ps (p); }
    static void store (float* p, Vector v) noexcept { _mm_store_ps (p, v); }
    static Vector set1 (float x) noexcept { return _mm_set1_ps (x); }
    static Vector zero() noexcept { return _mm_setzero_ps(); }
    static Vector add (Vector a, Vector b) noexcept { return _mm_add_ps (a, b); }
    static Vector mul (Vector a, Vector b) noexcept { return _mm_mul_ps (a, b); }
};

#include "dsp/oversampling/PackedDecimatorKernel.h"
} // namespace sse

// The kernel does not check lengths against its fixed work areas, so callers must.
void packed4 (Lane* lanes, int length, int phase, int branchLength, int centreLength, int centreOffset,
              float centreGain, const float* c) noexcept
{
    sse::packedStage<sse::Ops> (lanes, length, phase, branchLength, centreLength, centreOffset, centreGain, c);
}
} // namespace GraveloxPackedDecimator
