#pragma once

#include "dsp/multiband/BandLayout.h"

#include <array>
#include <atomic>
#include <complex>
#include <cstdint>
#include <thread>
#include <vector>

/** Linear-phase crossover of the host instance: splits two stereo pairs (the main signal and the
    detector signal, left in the real part and right in the imaginary part of one complex frame) at up
    to ten edges with symmetric FIR low-passes, one output per edge and pair plus the input delayed by
    the same latency, so that the band segments always add up to the delayed input.

    The audio thread runs it in blocks of one partition through the per-sample protocol: read
    lowpassOut[pair][e][readPos] and delayedInput[pair][readPos], call writeFrame, advance readPos and
    call finish when it reaches partitionSize. Filter banks are designed on a worker thread that
    prepare starts, and handed over through atomics only; nothing allocates, locks or waits after
    prepare. */
class GraveloxLinearMultiband
{
public:
    static constexpr int maxEdges = 10;

    /** Bank states. */
    enum : int32_t
    {
        bankFree = 0,
        bankBuilding = 1, ///< claimed by the worker
        bankReady = 2,    ///< designed, not yet taken
        bankInUse = 3     ///< current or pending on the audio thread
    };

    /** The worker's copy of a design request. */
    struct Request
    {
        int32_t kernelDelay = 0; ///< centre delay of every kernel, samples; also the largest half length
        int32_t edgeCount = 0;   ///< 0..10
        uint32_t sequence = 0;   ///< even and non-zero for a valid request
        float edges[maxEdges] = {};
    };

    /** One designed low-pass, centred on sample kernelDelay of a 2 x kernelDelay + 1 span. */
    struct Kernel
    {
        int32_t halfLength = 0;     ///< taps on each side of the centre; the tap at this distance is 0
        int32_t firstPartition = 0; ///< first partition holding taps
        int32_t partitionSpan = 0;  ///< partitions from firstPartition on that hold taps
        std::vector<float> taps;    ///< maxKernelDelay + 1: taps[l] at distance l on either side
        /** partitionCount blocks of 2 x blockFftSize floats (real parts, then imaginary parts): the
            transforms of the kernel's partitions, scaled by 1 / blockFftSize. Only when halfLength > 24. */
        std::vector<float> partitionSpectra;
    };

    struct Bank
    {
        std::atomic<int32_t> state{ bankFree };
        int32_t kernelDelay = 0, edgeCount = 0;
        uint32_t sequence = 0;
        std::array<Kernel, maxEdges> kernels;
    };

    /** Complex transform of one power-of-two size (at least 64) on split arrays: the project's own
        FFT, SSE2 or AVX2/FMA chosen at prepare. Forward and inverse are both unscaled
        (inverse (forward (x)) == size x x); spectra are in the transform's own bin order. Each thread
        owns its own object. */
    class Transform
    {
    public:
        void prepare (int size, bool allowAvx2);
        void forward (float* re, float* im) const noexcept;
        void inverse (float* re, float* im) const noexcept;
        /** acc = sum over p < count of x[p] * h[p], bin by bin (split spectra of size points). */
        void multiplySum (const float* const* x, const float* const* h, int count, float* accRe,
                          float* accIm) const noexcept;
        int size() const noexcept { return points; }
        bool wide() const noexcept { return avx2; }

    private:
        int points = 0;
        bool avx2 = false;
        std::vector<float> twiddles;
    };

    GraveloxLinearMultiband();
    ~GraveloxLinearMultiband();
    GraveloxLinearMultiband (const GraveloxLinearMultiband&) = delete;
    GraveloxLinearMultiband& operator= (const GraveloxLinearMultiband&) = delete;

    /** Host set-up thread, while no audio block can run: stops and joins the worker, sizes every
        buffer for sampleRate (below 8000 or not finite counts as 8000), clears the streaming state and
        starts a new worker. */
    void prepare (double sampleRate);

    /** Audio thread. latencyInUse > 0 (full form): drops both banks, clears the buffers and
        positions, uses kernel delay clamp (latencyInUse - partitionSize, 1, maxKernelDelay) and the
        layout's crossovers and posts their design. latencyInUse <= 0 (stand-down): drops both banks and
        posts a request without edges; buffers and positions stay. */
    void restart (int latencyInUse, const GraveloxMB::BandLayout& layout) noexcept;

    /** Host set-up thread, after a restart while no audio block can run: waits until the worker has
        designed the bank that restart posted, so the first blocks split the signal however fast they
        come (an offline render does not wait for the worker); at most timeoutMs. True when that bank is
        ready, or when restart posted nothing to design. */
    bool awaitDesign (int timeoutMs) const noexcept;

    /** Audio thread, once per input sample: stores one frame of each pair. */
    void writeFrame (std::complex<float> pair0, std::complex<float> pair1) noexcept
    {
        const int twice = writePos + historyLength;
        historyRe[0][(size_t)writePos] = historyRe[0][(size_t)twice] = pair0.real();
        historyIm[0][(size_t)writePos] = historyIm[0][(size_t)twice] = pair0.imag();
        historyRe[1][(size_t)writePos] = historyRe[1][(size_t)twice] = pair1.real();
        historyIm[1][(size_t)writePos] = historyIm[1][(size_t)twice] = pair1.imag();
        writePos = writePos + 1 == historyLength ? 0 : writePos + 1;
    }

    /** Audio thread, once per completed block: posts a request when the edges moved, adopts a ready
        bank and computes the next block's outputs. wanted holds the current (gliding) edges in Hz;
        only the first edgeCount entries matter. */
    void finish (const std::array<float, maxEdges>& wanted) noexcept;

    //==================================================================================================
    // Read by the block path. Only readPos is written from outside (the per-sample protocol).

    double sampleRate = 48000.0; ///< the prepared rate, at least 8000
    int32_t partitionSize = 128; ///< P: samples per block, a power of two from 64 to 512
    int32_t latencySamples = 0;  ///< H: ceiling of 0.06 x sampleRate = P + maxKernelDelay
    int32_t readPos = 0;         ///< 0..P - 1, position inside the current output block
    int32_t currentBank = -1;    ///< bank in use, -1 while none has been delivered
    /** Per pair, P frames: the input delayed by latencySamples, for the current output block. */
    std::array<std::vector<std::complex<float>>, 2> delayedInput;
    /** Per pair and edge, P frames: the low-pass output of edge e for the current output block. */
    std::array<std::array<std::vector<std::complex<float>>, maxEdges>, 2> lowpassOut;

private:
    friend struct GraveloxLinearMultibandProbe; // tests and benchmarks

    void post (int32_t delay, int32_t count, const float* edges) noexcept;
    void freeBank (int32_t bank) noexcept;
    void adopt (const std::array<float, maxEdges>& wanted) noexcept;
    /** One pair's P output samples of kernel k into re, im. */
    void filter (int pair, const Kernel& k, float* re, float* im) noexcept;
    void clearStreams() noexcept;

    // Worker side (GraveloxLinearMultibandDesign.cpp).
    static void workerBody (GraveloxLinearMultiband* crossover);
    void runWorker();
    /** One pass of the worker loop over the shared request; false when the worker should sleep.
        lastHandled is the sequence of the last request handled (0 at start). */
    bool workerStep (uint32_t& lastHandled) noexcept;
    /** Designs every kernel of request (edgeCount >= 1) into bank; worker thread, bank in state building. */
    void build (Bank& bank, const Request& request) noexcept;

    int32_t blockFftSize = 256;
    int32_t maxKernelDelay = 0; ///< K = H - P
    int32_t partitionCount = 0; ///< (2H - P) / P
    int32_t historyLength = 0;  ///< 2H
    int32_t maxDesignOrder = 11;
    int32_t writePos = 0;
    int32_t spectrumSlot = 0;
    int32_t kernelDelay = 0, edgeCount = 0; ///< in use, set by restart
    int32_t postCountdown = 0;
    int32_t pendingBank = -1;
    int32_t fadePos = 0, fadeLength = 0;
    uint32_t minSequence = 0;
    float postedEdges[maxEdges] = {};
    bool allowAvx2 = true; ///< false keeps every transform on SSE2 (tests)

    std::atomic<uint32_t> requestSequence{ 0 };
    std::atomic<int32_t> requestKernelDelay{ 0 };
    std::atomic<int32_t> requestEdgeCount{ 0 };
    std::array<std::atomic<float>, maxEdges> requestEdges{};
    std::atomic<bool> stopWorker{ true };
    std::thread worker;

    std::array<Bank, 3> banks;

    // Audio thread.
    Transform blockFft;
    std::array<std::vector<float>, 2> historyRe, historyIm;  ///< 4H each: 2H frames stored twice
    std::array<std::vector<float>, 2> inputSpectra;          ///< partitionCount slots of 2 x 2P floats
    std::vector<float> accumulator;                          ///< 2 x 2P (real, then imaginary)
    std::vector<float> currentRe, currentIm, fadeRe, fadeIm; ///< P each
    std::vector<const float*> slotPointers, blockPointers;   ///< partitionCount each

    // Worker.
    Transform workerBlockFft;
    std::array<Transform, 24> designFfts;  ///< orders 11..maxDesignOrder
    std::vector<float> designRe, designIm; ///< 2^maxDesignOrder each
    std::vector<float> previousResponse;   ///< 2^maxDesignOrder, in transform order
    std::vector<double> warpTable;         ///< 2^maxDesignOrder / 2 + 1: tan (pi k / 2^maxDesignOrder)
    std::vector<int32_t> bitReversed;      ///< 2^maxDesignOrder: k with its maxDesignOrder bits reversed
    std::vector<float> workerBlock;        ///< 2 x 2P
};
