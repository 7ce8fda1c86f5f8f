/*
 * Convolves one or two real channels with a shared FIR kernel without added delay. prepare splits
 * the kernel into a direct head of up to N taps and spectral partitions for the taps after it.
 * processBlock adds the head product to a tail that finish worked out when the previous block of N
 * inputs filled up, so the slow part is ready before its outputs are due. Input lines, overlaps,
 * blockFill and spectrumIndex carry state between calls, so prepare has to run first, and reset
 * restarts the stream with the same kernel.
 */
#include "dsp/oversampling/PartitionedFIR.h"

#include "dsp/CpuFeatures.h"
#include "dsp/oversampling/PartitionedKernels.h"

#include <algorithm>
#include <cmath>

template <typename SampleType, int N>
void GraveloxPartitionedFIR<SampleType, N>::prepare (const std::vector<float>& taps)
{
    const int m = (int)taps.size();
    // Set again on each prepare, so a test that wants the baseline kernels has to clear it
    // afterwards. The partition spectra stay valid then, because both variants share one bin
    // order.
    wideHead = GraveloxDSP::cpuFeatures()->avx2Fma;

    // Short kernels round up to a multiple of 4 and the extra taps are zeros: 5 taps give 8. No
    // taps give 0, so the head adds nothing and the output is silence.
    headLength = m > N ? N : (m + 3) / 4 * 4;
    head.fill (0.0f);
    for (int i = 0; i < std::min (m, N); ++i)
        head[(size_t)i] = taps[(size_t)i];
    // Stored backwards so that the kernels can walk taps and input history upwards together: entry
    // 0 meets the oldest input, entry headLength - 1 the newest.
    reversedHead.fill (0.0f);
    for (int t = 0; t < headLength; ++t)
        reversedHead[(size_t)t] = head[(size_t)(headLength - 1 - t)];

    GraveloxPartitionedKernels::makeTwiddles (twiddles.data(), fftSize);

    // Taps beyond the head, rounded up to whole partitions: with N = 64, 65 to 128 taps give 1 and
    // 129 give 2.
    const size_t partitions = m > N ? (size_t)((m - 1) / N) : 0;
    partitionSpectra.assign (partitions, Spectrum{});
    inputSpectra.assign (partitions, Spectrum{});
    spectrumPointers.assign (partitions, nullptr);
    kernelPointers.assign (partitions, nullptr);
    // A forward and inverse transform together multiply by fftSize; dividing the kernel here
    // spares finish a scaling pass.
    const float scale = 1.0f / (float)fftSize;
    for (size_t p = 0; p < partitions; ++p)
    {
        auto& spectrum = partitionSpectra[p];
        // Partition p takes taps from N * (p + 1) on. The upper half of the real part stays zero,
        // so N inputs times N taps, 2N - 1 results, fit the transform without wrapping round.
        for (int t = N * (int)(p + 1); t < N * (int)(p + 2) && t < m; ++t)
            spectrum[(size_t)(t - N * (int)(p + 1))] = taps[(size_t)t] * scale;
        forward (spectrum.data(), spectrum.data() + fftSize);
    }

    reset();
}

template <typename SampleType, int N> void GraveloxPartitionedFIR<SampleType, N>::reset() noexcept
{
    lineA.fill (0.0f);
    lineB.fill (0.0f);
    tailA.fill (0.0f);
    tailB.fill (0.0f);
    overlapA.fill (0.0f);
    overlapB.fill (0.0f);
    for (auto& s : inputSpectra)
        s.fill (0.0f);
    blockFill = 0;
    spectrumIndex = 0;
}

template <typename SampleType, int N>
void GraveloxPartitionedFIR<SampleType, N>::forward (float* re, float* im) const noexcept
{
    if (wideHead)
        GraveloxPartitionedKernelsAvx2::forward (re, im, twiddles.data(), fftSize);
    else
        GraveloxPartitionedKernels::forward (re, im, twiddles.data(), fftSize);
}

template <typename SampleType, int N>
void GraveloxPartitionedFIR<SampleType, N>::processBlock (float* a, float* b, int n) noexcept
{
    const bool pair = b != nullptr;
    int done = 0;
    while (done < n)
    {
        // A chunk stops at the block end because the tail covers just the current block: with N =
        // 64 and blockFill 60, 10 samples run as 4, then 6.
        const int count = std::min (n - done, N - blockFill);
        float* la = lineA.data() + N + blockFill;
        float* lb = lineB.data() + N + blockFill;
        // The input must be saved before the kernels run, since they write their outputs over a
        // and b.
        std::copy (a + done, a + done + count, la);
        if (pair)
            std::copy (b + done, b + done + count, lb);

        // Output j of the chunk reads the headLength inputs ending at line[N + blockFill + j].
        const int back = headLength - 1;
        const float* ta = tailA.data() + blockFill;
        const float* tb = tailB.data() + blockFill;
        if (wideHead)
        {
            if (pair)
                GraveloxPartitionedKernelsAvx2::headPair (reversedHead.data(), headLength, la - back, lb - back, ta, tb,
                                                          a + done, b + done, count);
            else
                GraveloxPartitionedKernelsAvx2::head (reversedHead.data(), headLength, la - back, ta, a + done, count);
        }
        else
        {
            if (pair)
                GraveloxPartitionedKernels::headPair (reversedHead.data(), headLength, la - back, lb - back, ta, tb,
                                                      a + done, b + done, count);
            else
                GraveloxPartitionedKernels::head (reversedHead.data(), headLength, la - back, ta, a + done, count);
        }

        blockFill += count;
        done += count;
        if (blockFill == N)
        {
            // The full block can now enter the tail of the next one; its own outputs are already
            // written.
            finish (pair);
            blockFill = 0;
        }
    }
}

template <typename SampleType, int N>
void GraveloxPartitionedFIR<SampleType, N>::processPair (float a, float b, float& ya, float& yb) noexcept
{
    // The by-value parameters serve as one-sample buffers that processBlock overwrites with the
    // outputs.
    processBlock (&a, &b, 1);
    ya = a;
    yb = b;
}

template <typename SampleType, int N> float GraveloxPartitionedFIR<SampleType, N>::processSingle (float a) noexcept
{
    processBlock (&a, nullptr, 1);
    return a;
}

template <typename SampleType, int N> void GraveloxPartitionedFIR<SampleType, N>::finish (bool pair) noexcept
{
    const size_t partitions = inputSpectra.size();
    if (partitions > 0)
    {
        // This slot holds the oldest block, which no partition needs any more.
        auto& input = inputSpectra[spectrumIndex];
        float* re = input.data();
        float* im = input.data() + fftSize;
        std::copy (lineA.begin() + N, lineA.end(), re);
        std::fill (re + N, re + fftSize, 0.0f);
        if (pair)
            std::copy (lineB.begin() + N, lineB.end(), im);
        else
            std::fill (im, im + N, 0.0f);
        std::fill (im + N, im + fftSize, 0.0f);
        forward (re, im);

        float* accRe = accumulator.data();
        float* accIm = accumulator.data() + fftSize;
        for (size_t p = 0; p < partitions; ++p)
        {
            // Unsigned slot index: add the period before subtracting.
            spectrumPointers[p] = inputSpectra[(spectrumIndex + partitions - p) % partitions].data();
            kernelPointers[p] = partitionSpectra[p].data();
        }
        if (wideHead)
            GraveloxPartitionedKernelsAvx2::multiplySum (spectrumPointers.data(), kernelPointers.data(),
                                                         (int)partitions, accRe, accIm, fftSize);
        else
            GraveloxPartitionedKernels::multiplySum (spectrumPointers.data(), kernelPointers.data(), (int)partitions,
                                                     accRe, accIm, fftSize);

        if (wideHead)
            GraveloxPartitionedKernelsAvx2::inverse (accRe, accIm, twiddles.data(), fftSize);
        else
            GraveloxPartitionedKernels::inverse (accRe, accIm, twiddles.data(), fftSize);
        // The kernel is real, so the real part is still channel A and the imaginary part channel
        // B. The first half completes the next block's tail; the second half waits for the block
        // after it.
        for (int i = 0; i < N; ++i)
        {
            tailA[(size_t)i] = accRe[i] + overlapA[(size_t)i];
            tailB[(size_t)i] = accIm[i] + overlapB[(size_t)i];
            overlapA[(size_t)i] = accRe[N + i];
            overlapB[(size_t)i] = accIm[N + i];
        }
        spectrumIndex = (spectrumIndex + 1) % partitions;
    }

    // Needed even without partitions: the head reaches back up to N - 1 inputs into the previous
    // block.
    std::copy (lineA.begin() + N, lineA.end(), lineA.begin());
    if (pair)
        std::copy (lineB.begin() + N, lineB.end(), lineB.begin());
    else
        std::fill (lineB.begin(), lineB.begin() + N, 0.0f);
}

// The member bodies live in this file, so another N links only if it is instantiated here.
template class GraveloxPartitionedFIR<float, 64>;
template class GraveloxPartitionedFIR<float, 128>;
