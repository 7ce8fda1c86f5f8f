#include "dsp/oversampling/PartitionedFIR.h"

#include "dsp/CpuFeatures.h"
#include "dsp/oversampling/PartitionedHeadDot.h"

#include <cmath>
#include <immintrin.h>

namespace
{
float headDotFour (const float* head, const float* window, int length) noexcept
{
    __m128 s = _mm_setzero_ps();
    for (int i = 0; i < length; i += 4)
        s = _mm_add_ps (s, _mm_mul_ps (_mm_loadu_ps (head + i), _mm_loadu_ps (window + i)));
    alignas (16) float e[4];
    _mm_store_ps (e, s);
    return (e[0] + e[1]) + (e[2] + e[3]);
}
} // namespace

template <typename SampleType, int N>
void GraveloxPartitionedFIR<SampleType, N>::prepare (const std::vector<float>& taps)
{
    const int m = (int)taps.size();
    const auto* cpu = GraveloxDSP::cpuFeatures();
    head.fill (0.0f);
    wideHead = cpu->avx2Fma && ! cpu->amd;

    headLength = m > N ? N : (m + 3) / 4 * 4;
    for (int i = 0; i < std::min (m, N); ++i)
        head[(size_t)i] = taps[(size_t)i];

    const size_t partitions = m > N ? (size_t)((m - 1) / N) : 0;
    partitionSpectra.assign (partitions, Spectrum{});
    inputSpectra.assign (partitions, Spectrum{});

    bitReverseCount = 0;
    int bits = 0;
    while ((1 << bits) < fftSize)
        ++bits;
    for (int i = 0; i < fftSize; ++i)
    {
        int j = 0;
        for (int b = 0; b < bits; ++b)
            if ((i >> b) & 1)
                j |= 1 << (bits - 1 - b);
        if (j > i)
            bitReversePairs[bitReverseCount++] = { (uint32_t)i, (uint32_t)j };
    }

    forwardTwiddles[0] = { 1.0f, -0.0f };
    inverseTwiddles[0] = { 1.0f, 0.0f };
    for (int k = 1; k < N; ++k)
    {
        const double t = (double)k * (-2.0 * M_PI) * (1.0 / (double)fftSize);
        const auto c = (float)std::cos (t), s = (float)std::sin (t);
        forwardTwiddles[(size_t)k] = { c, s };
        inverseTwiddles[(size_t)k] = { c, -s };
    }

    for (size_t p = 0; p < partitions; ++p)
    {
        auto& spectrum = partitionSpectra[p];
        for (int t = N * (int)(p + 1); t < N * (int)(p + 2) && t < m; ++t)
            spectrum[(size_t)(t - N * (int)(p + 1))] = { taps[(size_t)t], 0.0f };
        transform (spectrum, forwardTwiddles);
    }

    reset();
}

template <typename SampleType, int N> void GraveloxPartitionedFIR<SampleType, N>::reset() noexcept
{
    tailOut.fill ({});
    overlap.fill ({});
    historyA.fill (0.0f);
    historyB.fill (0.0f);
    work.fill ({});
    for (auto& s : inputSpectra)
        s.fill ({});
    blockFill = 0;
    historyPos = 0;
    spectrumIndex = 0;
}

template <typename SampleType, int N>
template <bool pair>
void GraveloxPartitionedFIR<SampleType, N>::headDotWide (const float* windowA, const float* windowB, float& resultA,
                                                         float& resultB) const noexcept
{
    if constexpr (pair)
        GraveloxPartitionedHeadAvx2::dotPair (head.data(), windowA, windowB, headLength, resultA, resultB);
    else
    {
        (void)windowB;
        (void)resultB;
        resultA = GraveloxPartitionedHeadAvx2::dot (head.data(), windowA, headLength);
    }
}

template <typename SampleType, int N>
void GraveloxPartitionedFIR<SampleType, N>::headProducts (float& a, float& b, bool pair) const noexcept
{
    const float* wa = historyA.data() + historyPos;
    const float* wb = historyB.data() + historyPos;
    if (wideHead)
    {
        if (pair)
            headDotWide<true> (wa, wb, a, b);
        else
            headDotWide<false> (wa, nullptr, a, b);
        return;
    }
    a = headDotFour (head.data(), wa, headLength);
    if (pair)
        b = headDotFour (head.data(), wb, headLength);
}

template <typename SampleType, int N>
void GraveloxPartitionedFIR<SampleType, N>::processPair (float a, float b, float& ya, float& yb) noexcept
{
    historyPos = (historyPos + N - 1) % N;
    historyA[(size_t)historyPos] = historyA[(size_t)(historyPos + N)] = a;
    historyB[(size_t)historyPos] = historyB[(size_t)(historyPos + N)] = b;

    float headA = 0.0f, headB = 0.0f;
    headProducts (headA, headB, true);
    ya = headA + tailOut[(size_t)blockFill].re;
    yb = headB + tailOut[(size_t)blockFill].im;

    work[(size_t)blockFill] = { a, b };
    if (++blockFill == N)
    {
        finish();
        blockFill = 0;
    }
}

template <typename SampleType, int N> float GraveloxPartitionedFIR<SampleType, N>::processSingle (float a) noexcept
{
    historyPos = (historyPos + N - 1) % N;
    historyA[(size_t)historyPos] = historyA[(size_t)(historyPos + N)] = a;
    historyB[(size_t)historyPos] = historyB[(size_t)(historyPos + N)] = 0.0f;

    float headA = 0.0f, unused = 0.0f;
    headProducts (headA, unused, false);
    const float ya = headA + tailOut[(size_t)blockFill].re;

    work[(size_t)blockFill] = { a, 0.0f };
    if (++blockFill == N)
    {
        finish();
        blockFill = 0;
    }
    return ya;
}

template <typename SampleType, int N>
void GraveloxPartitionedFIR<SampleType, N>::transform (Spectrum& x,
                                                       const std::array<Complex, (size_t)N>& w) const noexcept
{
    for (uint32_t k = 0; k < bitReverseCount; ++k)
        std::swap (x[bitReversePairs[k].i], x[bitReversePairs[k].j]);

    for (int size = 2; size <= fftSize; size *= 2)
    {
        const int half = size / 2, step = fftSize / size;
        for (int g = 0; g < fftSize; g += size)
            for (int k = 0; k < half; ++k)
            {
                const Complex tw = w[(size_t)(k * step)];
                const Complex u = x[(size_t)(g + k)];
                const Complex v = x[(size_t)(g + k + half)];
                const Complex t{ tw.re * v.re - tw.im * v.im, tw.re * v.im + tw.im * v.re };
                x[(size_t)(g + k)] = { u.re + t.re, u.im + t.im };
                x[(size_t)(g + k + half)] = { u.re - t.re, u.im - t.im };
            }
    }
}

template <typename SampleType, int N> void GraveloxPartitionedFIR<SampleType, N>::finish() noexcept
{
    const size_t partitions = inputSpectra.size();
    if (partitions == 0)
        return;

    for (int i = N; i < fftSize; ++i)
        work[(size_t)i] = {};
    transform (work, forwardTwiddles);
    inputSpectra[spectrumIndex] = work;

    accumulator.fill ({});
    for (size_t p = 0; p < partitions; ++p)
    {
        // Unsigned slot index: add the period before subtracting.
        const auto& in = inputSpectra[(spectrumIndex + partitions - p) % partitions];
        const auto& h = partitionSpectra[p];
        for (int k = 0; k < fftSize; ++k)
        {
            const Complex a = in[(size_t)k], b = h[(size_t)k];
            accumulator[(size_t)k].re += a.re * b.re - a.im * b.im;
            accumulator[(size_t)k].im += a.re * b.im + a.im * b.re;
        }
    }

    transform (accumulator, inverseTwiddles);
    const float scale = 1.0f / (float)fftSize;
    for (int i = 0; i < N; ++i)
    {
        const Complex lo = accumulator[(size_t)i], hi = accumulator[(size_t)(N + i)];
        tailOut[(size_t)i] = { lo.re * scale + overlap[(size_t)i].re, lo.im * scale + overlap[(size_t)i].im };
        overlap[(size_t)i] = { hi.re * scale, hi.im * scale };
    }
    spectrumIndex = (spectrumIndex + 1) % partitions;
}

template class GraveloxPartitionedFIR<float, 64>;
template class GraveloxPartitionedFIR<float, 128>;
