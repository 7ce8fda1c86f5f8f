#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <vector>

/** Zero-latency FIR for one pair of real channels sharing one kernel: the first N taps run
    as a direct product per sample, the rest as uniformly partitioned overlap-add convolution
    with 2N-point transforms (channel A real, channel B imaginary). Block size N is 64 or 128;
    only float is instantiated. prepare allocates; processPair / processSingle / reset never do. */
template <typename SampleType, int N> class GraveloxPartitionedFIR
{
public:
    static constexpr int fftSize = 2 * N;

    struct Complex
    {
        float re = 0.0f, im = 0.0f;
    };
    using Spectrum = std::array<Complex, (size_t)fftSize>;
    struct IndexPair
    {
        uint32_t i = 0, j = 0;
    };

    /** Builds the engine for `taps` (any length, also 0) and clears the run state. */
    void prepare (const std::vector<float>& taps);

    /** One time step of both channels; returns their outputs through ya and yb. */
    void processPair (float a, float b, float& ya, float& yb) noexcept;

    /** One time step of channel A alone (channel B fed with silence). */
    float processSingle (float a) noexcept;

    /** Clears histories, tail, overlap and stored spectra; keeps the kernel. */
    void reset() noexcept;

    /** Head products over headLength taps, 8 wide with FMA (needs avx2Fma). */
    template <bool pair>
    void headDotWide (const float* windowA, const float* windowB, float& resultA, float& resultB) const noexcept;

    /** Number of tail partitions. */
    size_t numPartitions() const noexcept { return partitionSpectra.size(); }

    //==============================================================================
    bool wideHead = false;
    std::array<float, (size_t)N> head{};
    std::array<Complex, (size_t)N> tailOut{};
    std::array<Complex, (size_t)N> overlap{};
    std::array<float, (size_t)(2 * N)> historyA{};
    std::array<float, (size_t)(2 * N)> historyB{};
    Spectrum work{};
    std::array<Complex, (size_t)N> forwardTwiddles{};
    std::array<Complex, (size_t)N> inverseTwiddles{};
    std::array<IndexPair, (size_t)N> bitReversePairs{};
    uint32_t bitReverseCount = 0;
    std::vector<Spectrum> partitionSpectra;
    std::vector<Spectrum> inputSpectra;
    int blockFill = 0;
    int historyPos = 0;
    int headLength = N;
    size_t spectrumIndex = 0;

private:
    void finish() noexcept;
    void transform (Spectrum& x, const std::array<Complex, (size_t)N>& twiddles) const noexcept;
    void headProducts (float& a, float& b, bool pair) const noexcept;

    Spectrum accumulator{};
};
