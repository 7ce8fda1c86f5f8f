#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <vector>

/** Zero-latency FIR for one pair of real channels sharing one kernel: the first N taps run
    as a direct product, the rest as uniformly partitioned overlap-add convolution with
    2N-point transforms (channel A real, channel B imaginary). Block size N is 64 or 128;
    only float is instantiated. prepare allocates; processBlock, processPair, processSingle
    and reset never do. Outputs do not depend on how the input is split into blocks. */
template <typename SampleType, int N> class GraveloxPartitionedFIR
{
public:
    static constexpr int fftSize = 2 * N;

    /** One split-complex spectrum: real parts, then imaginary parts, in transform order. */
    using Spectrum = std::array<float, (size_t)(2 * fftSize)>;

    /** Builds the engine for `taps` (any length, also 0) and clears the run state. Picks the
        AVX2 kernels when the CPU has avx2Fma. */
    void prepare (const std::vector<float>& taps);

    /** Filters n samples of both channels in place; b == nullptr runs channel A alone with a
        silent channel B. */
    void processBlock (float* a, float* b, int n) noexcept;

    /** One time step of both channels; returns their outputs through ya and yb. */
    void processPair (float a, float b, float& ya, float& yb) noexcept;

    /** One time step of channel A alone (channel B fed with silence). */
    float processSingle (float a) noexcept;

    /** Clears histories, tail, overlap and stored spectra; keeps the kernel. */
    void reset() noexcept;

    /** Number of tail partitions. */
    size_t numPartitions() const noexcept { return partitionSpectra.size(); }

    //==============================================================================
    bool wideHead = false; ///< AVX2 / FMA kernels for head, transforms and products (tests may clear it)
    std::array<float, (size_t)N> head{};
    std::array<float, (size_t)N> reversedHead{}; ///< head[headLength - 1 - t]
    std::array<float, (size_t)(2 * N)> lineA{};  ///< previous block's inputs, then the current block's
    std::array<float, (size_t)(2 * N)> lineB{};
    std::array<float, (size_t)N> tailA{}, tailB{};       ///< partitions' output for the current block
    std::array<float, (size_t)N> overlapA{}, overlapB{}; ///< second half of the last inverse transform
    std::array<float, (size_t)(2 * fftSize)> twiddles{};
    std::vector<Spectrum> partitionSpectra; ///< kernel partitions, scaled by 1 / fftSize
    std::vector<Spectrum> inputSpectra;
    int blockFill = 0;
    int headLength = N;
    size_t spectrumIndex = 0;

private:
    void finish (bool pair) noexcept;
    void forward (float* re, float* im) const noexcept;

    Spectrum accumulator{};
    std::vector<const float*> spectrumPointers, kernelPointers;
};
