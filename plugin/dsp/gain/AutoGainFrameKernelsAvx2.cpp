// AVX2 frame kernel of the automatic gain: input and wet filters four-wide, dry filters two-wide.
// Built with -mavx2 -mfma and called only after a run-time CPU check; no fused operations, and no JUCE
// or inline code shared with baseline files.

#include "dsp/gain/AutoGainFrameKernels.h"

#include <immintrin.h>

namespace
{
// Sums of products in the scalar order (lane 0 plus lane 1, one rounding each): {input, dry, wet, wetDry}
// terms of q = {in L, in R, wet L, wet R} and d = {dry L, dry R}; with no dry part the dry and wetDry
// lanes are -0, which leaves any sum unchanged.
template <bool withDry> __m256d termsOf (__m256d q, __m128d d) noexcept
{
    const __m256d squares = _mm256_mul_pd (q, q);
    if constexpr (! withDry)
        return _mm256_hadd_pd (squares, _mm256_set1_pd (-0.0));
    const __m256d dd = _mm256_insertf128_pd (_mm256_castpd128_pd256 (d), d, 1);
    const __m256d dw = _mm256_blend_pd (q, dd, 0x3); // {dry L, dry R, wet L, wet R}
    return _mm256_hadd_pd (squares, _mm256_mul_pd (dd, dw));
}

double inputMinusDryOf (__m256d q, __m128d d) noexcept
{
    const __m128d difference = _mm_sub_pd (_mm256_castpd256_pd128 (q), d);
    const __m128d squares = _mm_mul_pd (difference, difference);
    return _mm_cvtsd_f64 (_mm_hadd_pd (squares, squares));
}

__m256d quadOf (const double* v) noexcept
{
    return _mm256_setr_pd (v[0], v[1], v[4], v[5]);
}

__m128d pairOf (const double* v) noexcept
{
    return _mm_setr_pd (v[2], v[3]);
}

void storeQuad (double* v, __m256d q) noexcept
{
    alignas (32) double t[4];
    _mm256_store_pd (t, q);
    v[0] = t[0], v[1] = t[1], v[4] = t[2], v[5] = t[3];
}

void storePair (double* v, __m128d p) noexcept
{
    _mm_storel_pd (v + 2, p);
    _mm_storeh_pd (v + 3, p);
}

template <bool hasDry, bool weighting> int runFrames (AutoGainFrameRun& r, int start, int n) noexcept
{
    const float* const iL = r.channels[0];
    const float* const iR = r.channels[1];
    const float* const dL = r.channels[2];
    const float* const dR = r.channels[3];
    const float* const wL = r.channels[4];
    const float* const wR = r.channels[5];

    // Direct form II transposed per lane: y = b0 x + z1, z1 = (b1 x - a1 y) + z2, z2 = b2 x - a2 y.
    // The states are named one by one so that they stay in registers.
    __m256d qb[2][5];
    __m128d db[2][5];
    for (int s = 0; s < 2; ++s)
        for (int c = 0; c < 5; ++c)
        {
            qb[s][c] = quadOf (r.coefficients[s][c]);
            db[s][c] = pairOf (r.coefficients[s][c]);
        }
    __m256d qShelf1 = quadOf (r.z[0][0]), qShelf2 = quadOf (r.z[0][1]);
    __m256d qHigh1 = quadOf (r.z[1][0]), qHigh2 = quadOf (r.z[1][1]);
    __m128d dShelf1 = pairOf (r.z[0][0]), dShelf2 = pairOf (r.z[0][1]);
    __m128d dHigh1 = pairOf (r.z[1][0]), dHigh2 = pairOf (r.z[1][1]);
    auto quadStage = [] (const __m256d* b, __m256d& z1, __m256d& z2, __m256d x)
    {
        const __m256d y = _mm256_add_pd (_mm256_mul_pd (b[0], x), z1);
        z1 = _mm256_add_pd (_mm256_sub_pd (_mm256_mul_pd (b[1], x), _mm256_mul_pd (b[3], y)), z2);
        z2 = _mm256_sub_pd (_mm256_mul_pd (b[2], x), _mm256_mul_pd (b[4], y));
        return y;
    };
    auto pairStage = [] (const __m128d* b, __m128d& z1, __m128d& z2, __m128d x)
    {
        const __m128d y = _mm_add_pd (_mm_mul_pd (b[0], x), z1);
        z1 = _mm_add_pd (_mm_sub_pd (_mm_mul_pd (b[1], x), _mm_mul_pd (b[3], y)), z2);
        z2 = _mm_sub_pd (_mm_mul_pd (b[2], x), _mm_mul_pd (b[4], y));
        return y;
    };
    // Sums {input, dry, wet, wetDry} four-wide (each lane is its own running sum), inputMinusDry apart.
    __m256d blockSums = _mm256_loadu_pd (r.blockSum), sampleSums = _mm256_loadu_pd (r.sampleSum);
    double bInMinusDry = r.blockSum[4], sInMinusDry = r.sampleSum[4];
    int stride = r.stride, frames = r.frames, dryCountdown = r.dryCountdown;
    const int weightingStride = r.weightingStride, framesPerSample = r.framesPerSample;
    const int drySilenceFrames = r.drySilenceFrames;

    const __m128 magnitude = _mm_castsi128_ps (_mm_set1_epi32 (0x7fffffff));
    const __m128 largest = _mm_set1_ps (3.40282347e38f);

    int k = start;
    while (k < n)
    {
        const int j = k++;
        __m128 q = _mm_setr_ps (iL[j], iR[j], wL[j], wR[j]);
        __m128 d = hasDry ? _mm_setr_ps (dL[j], dR[j], 0.0f, 0.0f) : _mm_setzero_ps();
        // A frame with any non-finite value (NaN compares false) is a frame of silence.
        const int finite = _mm_movemask_ps (_mm_cmple_ps (_mm_and_ps (q, magnitude), largest)) &
                           _mm_movemask_ps (_mm_cmple_ps (_mm_and_ps (d, magnitude), largest));
        if (finite != 15)
            q = d = _mm_setzero_ps();

        const __m256d xq = _mm256_cvtps_pd (q);
        const __m128d xd = _mm_cvtps_pd (d);
        const __m256d blockTerms = termsOf<hasDry> (xq, xd);
        blockSums = _mm256_add_pd (blockSums, blockTerms);
        // With no dry part (x - 0) squared is the input term.
        bInMinusDry += hasDry ? inputMinusDryOf (xq, xd) : _mm256_cvtsd_f64 (blockTerms);

        if constexpr (! weighting)
            continue;
        if (++stride < weightingStride)
            continue;
        stride = 0;

        const bool dryIsSilent = _mm_movemask_pd (_mm_cmpeq_pd (xd, _mm_setzero_pd())) == 3;
        if (! dryIsSilent)
            dryCountdown = drySilenceFrames;

        const __m256d kq = quadStage (qb[1], qHigh1, qHigh2, quadStage (qb[0], qShelf1, qShelf2, xq));
        if (hasDry || dryCountdown > 0)
        {
            const __m128d kd = pairStage (db[1], dHigh1, dHigh2, pairStage (db[0], dShelf1, dShelf2, xd));
            sampleSums = _mm256_add_pd (sampleSums, termsOf<true> (kq, kd));
            sInMinusDry += inputMinusDryOf (kq, kd);
        }
        else
        {
            const __m256d terms = termsOf<false> (kq, _mm_setzero_pd());
            sampleSums = _mm256_add_pd (sampleSums, terms);
            sInMinusDry += _mm256_cvtsd_f64 (terms);
        }
        if (dryIsSilent && dryCountdown > 0 && --dryCountdown == 0)
            dShelf1 = dShelf2 = dHigh1 = dHigh2 = _mm_setzero_pd();

        if (++frames >= framesPerSample)
            break;
    }

    storeQuad (r.z[0][0], qShelf1), storeQuad (r.z[0][1], qShelf2);
    storeQuad (r.z[1][0], qHigh1), storeQuad (r.z[1][1], qHigh2);
    storePair (r.z[0][0], dShelf1), storePair (r.z[0][1], dShelf2);
    storePair (r.z[1][0], dHigh1), storePair (r.z[1][1], dHigh2);
    _mm256_storeu_pd (r.blockSum, blockSums);
    _mm256_storeu_pd (r.sampleSum, sampleSums);
    r.blockSum[4] = bInMinusDry;
    r.sampleSum[4] = sInMinusDry;
    r.stride = stride;
    r.frames = frames;
    r.dryCountdown = dryCountdown;
    return k;
}
} // namespace

int AutoGainFrameKernels::runAvx2 (AutoGainFrameRun& run, int start, int n) noexcept
{
    if (run.hasDry)
        return run.weighting ? runFrames<true, true> (run, start, n) : runFrames<true, false> (run, start, n);
    return run.weighting ? runFrames<false, true> (run, start, n) : runFrames<false, false> (run, start, n);
}
