// Built with -mavx2 -mfma; reached only after a run-time CPU check.
#include "dsp/oversampling/PackedDecimator.h"

#include <immintrin.h>

namespace GraveloxPackedDecimator
{
namespace avx2
{
struct Ops
{
    using Vector = __m256;
    static constexpr int width = 8;
    // Needs a 32-byte aligned address, which the kernel's alignas (32) arrays provide as long as
    // offsets stay multiples of eight floats.
    static Vector load (const float* p) noexcept { return _mm256_load_ps (p); }
    static void store (float* p, Vector v) noexcept { _mm256_store_ps (p, v); }
    static Vector set1 (float x) noexcept { return _mm256_set1_ps (x); }
    static Vector zero() noexcept { return _mm256_setzero_ps(); }
    static Vector add (Vector a, Vector b) noexcept { return _mm256_add_ps (a, b); }
    static Vector mul (Vector a, Vector b) noexcept { return _mm256_mul_ps (a, b); }
};

#include "dsp/oversampling/PackedDecimatorKernel.h"
} // namespace avx2

// At this width the kernel's work areas take about 40 KiB of stack: 2 * 512 * 8 floats for the
// ring and 256 * 8 for the centre line. Raising either maximum length raises that for every call.
void packed8 (Lane* lanes, int length, int phase, int branchLength, int centreLength, int centreOffset,
              float centreGain, const float* c) noexcept
{
    avx2::packedStage<avx2::Ops> (lanes, length, phase, branchLength, centreLength, centreOffset, centreGain, c);
}
} // namespace GraveloxPackedDecimator
