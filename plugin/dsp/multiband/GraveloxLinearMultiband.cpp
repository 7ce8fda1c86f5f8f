/*
 * Low-passes two complex streams at each crossover with symmetric kernels, one partition of P
 * frames at a time, and delays the unfiltered input to match. prepare sizes everything and starts
 * the worker thread; restart then sets the kernel delay and posts the first request. Requests
 * leave through a sequence-counted set of atomics, and finished kernels arrive in banks whose
 * state says who may touch them. For each block, finish posts moved edges, adopts a ready bank,
 * filters, and cross-fades from the current bank to the pending one. Filtering itself neither
 * waits nor allocates.
 */
#include "dsp/multiband/GraveloxLinearMultiband.h"

#include "dsp/CpuFeatures.h"
#include "dsp/oversampling/PartitionedKernels.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <immintrin.h>

//==================================================================================================
// Transform

void GraveloxLinearMultiband::Transform::prepare (int size, bool allowWide)
{
    points = size;
    // Decided once per prepare, so forward, inverse and multiplySum of a transform use the same
    // kernel family.
    avx2 = allowWide && GraveloxDSP::cpuFeatures()->avx2Fma;
    twiddles.assign ((size_t)(2 * size), 0.0f);
    GraveloxPartitionedKernels::makeTwiddles (twiddles.data(), size);
}

void GraveloxLinearMultiband::Transform::forward (float* re, float* im) const noexcept
{
    if (avx2)
        GraveloxPartitionedKernelsAvx2::forward (re, im, twiddles.data(), points);
    else
        GraveloxPartitionedKernels::forward (re, im, twiddles.data(), points);
}

void GraveloxLinearMultiband::Transform::inverse (float* re, float* im) const noexcept
{
    if (avx2)
        GraveloxPartitionedKernelsAvx2::inverse (re, im, twiddles.data(), points);
    else
        GraveloxPartitionedKernels::inverse (re, im, twiddles.data(), points);
}

void GraveloxLinearMultiband::Transform::multiplySum (const float* const* x, const float* const* h, int count,
                                                      float* accRe, float* accIm) const noexcept
{
    if (avx2)
        GraveloxPartitionedKernelsAvx2::multiplySum (x, h, count, accRe, accIm, points);
    else
        GraveloxPartitionedKernels::multiplySum (x, h, count, accRe, accIm, points);
}

//==================================================================================================
// Lifecycle

namespace
{
// Sequences wrap: compare by signed difference.
inline bool notOlder (uint32_t a, uint32_t b) noexcept
{
    // For example, a = 2 and b = 0xfffffffe differ by 4 after wrapping, so a counts as the later
    // one, where a plain comparison would say the opposite.
    return (int32_t)(a - b) >= 0;
}

inline bool newer (uint32_t a, uint32_t b) noexcept
{
    return (int32_t)(a - b) > 0;
}

// A NaN edge designs and compares like 20 Hz.
inline float saneEdge (float hz) noexcept
{
    return std::isnan (hz) ? 20.0f : hz;
}
} // namespace

GraveloxLinearMultiband::GraveloxLinearMultiband() = default;

GraveloxLinearMultiband::~GraveloxLinearMultiband()
{
    // The thread works on this object's members, so it has to be joined before they are destroyed.
    stopWorker.exchange (true);
    if (worker.joinable())
        worker.join();
}

void GraveloxLinearMultiband::prepare (double fs)
{
    // The old worker must be gone before any buffer below is resized, since it could still be
    // using it.
    stopWorker.exchange (true);
    if (worker.joinable())
        worker.join();

    // Tested for finiteness first, because a NaN or infinite rate would otherwise reach the
    // integer conversions below.
    fs = std::isfinite (fs) ? std::max (fs, 8000.0) : 8000.0;
    sampleRate = fs;

    // P is the smallest power of two from 64 to 512 that lasts at least 1.5 ms, or 512 if none
    // does. At 48000 Hz the target is 72 samples, so P is 128.
    int p = 64;
    while (p < 512 && (double)p < 0.0015 * fs)
        p *= 2;
    partitionSize = p;
    blockFftSize = 2 * p;

    // At 48000 Hz with P = 128: latency 2880, longest kernel delay 2752, 44 partitions and 5760
    // frames of history. The longest kernel has 2 x 2752 + 1 = 5505 taps, which fit into 44 x 128
    // = 5632.
    latencySamples = (int32_t)std::ceil (0.06 * fs);
    maxKernelDelay = latencySamples - p;
    partitionCount = (2 * latencySamples - p) / p;
    historyLength = 2 * latencySamples;

    blockFft.prepare (blockFftSize, allowAvx2);
    workerBlockFft.prepare (blockFftSize, allowAvx2);

    // The largest design size is the first power of two above 16 times the longest kernel delay,
    // and at least 2048. For a delay of 2752 that is 65536, order 16.
    int order = 11;
    if (16 * maxKernelDelay >= 2048)
        while ((1 << order) <= 16 * maxKernelDelay)
            ++order;
    maxDesignOrder = order;
    for (int j = 0; j < (int)designFfts.size(); ++j)
        if (j >= 11 && j <= maxDesignOrder)
            designFfts[(size_t)j].prepare (1 << j, allowAvx2);
        else
            designFfts[(size_t)j] = Transform{};

    const int designSize = 1 << maxDesignOrder;
    designRe.assign ((size_t)designSize, 0.0f);
    designIm.assign ((size_t)designSize, 0.0f);
    previousResponse.assign ((size_t)designSize, 0.0f);
    warpTable.assign ((size_t)(designSize / 2 + 1), 0.0);
    for (int k = 0; k < designSize / 2; ++k)
        warpTable[(size_t)k] = std::tan (M_PI * (double)k / (double)designSize);
    // The tangent has its pole at this bin, so a huge finite value stands in for infinity.
    warpTable[(size_t)(designSize / 2)] = 1e30;
    bitReversed.assign ((size_t)designSize, 0);
    for (int k = 1; k < designSize; ++k)
        bitReversed[(size_t)k] = (bitReversed[(size_t)(k >> 1)] >> 1) | ((k & 1) << (maxDesignOrder - 1));

    workerBlock.assign ((size_t)(2 * blockFftSize), 0.0f);
    for (auto& bank : banks)
    {
        bank.state.store (bankFree);
        bank.kernelDelay = bank.edgeCount = 0;
        bank.sequence = 0;
        for (auto& k : bank.kernels)
        {
            k.halfLength = k.firstPartition = k.partitionSpan = 0;
            k.taps.assign ((size_t)(maxKernelDelay + 1), 0.0f);
            k.partitionSpectra.assign ((size_t)(partitionCount * 2 * blockFftSize), 0.0f);
        }
    }

    for (int pair = 0; pair < 2; ++pair)
    {
        // Twice the history length, so a window starting anywhere in the first half can be read in
        // one run without wrapping.
        historyRe[(size_t)pair].assign ((size_t)(2 * historyLength), 0.0f);
        historyIm[(size_t)pair].assign ((size_t)(2 * historyLength), 0.0f);
        inputSpectra[(size_t)pair].assign ((size_t)(partitionCount * 2 * blockFftSize), 0.0f);
        delayedInput[(size_t)pair].assign ((size_t)p, {});
        for (auto& out : lowpassOut[(size_t)pair])
            out.assign ((size_t)p, {});
    }
    accumulator.assign ((size_t)(2 * blockFftSize), 0.0f);
    for (auto* v : { &currentRe, &currentIm, &fadeRe, &fadeIm })
        v->assign ((size_t)p, 0.0f);
    slotPointers.assign ((size_t)partitionCount, nullptr);
    blockPointers.assign ((size_t)partitionCount, nullptr);

    currentBank = pendingBank = -1;
    fadePos = fadeLength = 0;
    kernelDelay = edgeCount = 0;
    requestSequence.store (0);
    requestKernelDelay.store (0);
    requestEdgeCount.store (0);
    for (auto& e : requestEdges)
        e.store (0.0f);
    readPos = writePos = spectrumSlot = 0;
    // postCountdown, minSequence and postedEdges carry over: every prepare is followed by a restart.

    stopWorker.exchange (false);
    // Started last, once the buffers and request fields are in their initial state and the stop
    // flag is cleared.
    worker = std::thread (workerBody, this);
}

void GraveloxLinearMultiband::clearStreams() noexcept
{
    for (int pair = 0; pair < 2; ++pair)
    {
        std::fill (historyRe[(size_t)pair].begin(), historyRe[(size_t)pair].end(), 0.0f);
        std::fill (historyIm[(size_t)pair].begin(), historyIm[(size_t)pair].end(), 0.0f);
        std::fill (inputSpectra[(size_t)pair].begin(), inputSpectra[(size_t)pair].end(), 0.0f);
        std::fill (delayedInput[(size_t)pair].begin(), delayedInput[(size_t)pair].end(), std::complex<float>{});
        for (auto& out : lowpassOut[(size_t)pair])
            std::fill (out.begin(), out.end(), std::complex<float>{});
    }
}

//==================================================================================================
// Requests and banks (audio thread)

void GraveloxLinearMultiband::post (int32_t delay, int32_t count, const float* edges) noexcept
{
    // Writer side of the sequence lock. An odd value that would close on 0 (which means "no
    // request") skips ahead, so a post never publishes 0.
    if (requestSequence.fetch_add (1) + 1 == 0xffffffffu)
        requestSequence.fetch_add (2);
    // The fields change only while the sequence is odd, so a reader that finds it odd, or
    // different after reading, knows its copy may be mixed.
    requestKernelDelay.exchange (delay);
    requestEdgeCount.exchange (count);
    for (int e = 0; e < count; ++e)
        requestEdges[(size_t)e].exchange (edges[e]);
    requestSequence.fetch_add (1);
}

void GraveloxLinearMultiband::freeBank (int32_t bank) noexcept
{
    // The release order makes the audio thread's last reads of the kernels complete before another
    // thread can see the bank as free. An index of -1 means no bank and is ignored.
    if (bank >= 0)
        banks[(size_t)bank].state.store (bankFree, std::memory_order_release);
}

void GraveloxLinearMultiband::restart (int latencyInUse, const GraveloxMB::BandLayout& layout) noexcept
{
    freeBank (currentBank);
    freeBank (pendingBank);
    currentBank = pendingBank = -1;
    fadePos = fadeLength = 0;

    if (latencyInUse <= 0)
    {
        // Without latency there is nothing to filter: a zero kernel delay makes awaitDesign return
        // at once, and the posted request carries no edges.
        kernelDelay = edgeCount = 0;
        post (0, 0, nullptr);
        return;
    }

    spectrumSlot = readPos = writePos = 0;
    // Collecting a block already costs P samples, so the kernels may only add the rest: 2880 - 128
    // = 2752.
    kernelDelay = std::clamp (latencyInUse - partitionSize, 1, std::max (1, maxKernelDelay));
    edgeCount = std::clamp (layout.count, 0, maxEdges);
    clearStreams();
    float edges[maxEdges];
    for (int e = 0; e < maxEdges; ++e)
        edges[e] = saneEdge (layout.crossovers[e]);
    post (kernelDelay, edgeCount, edges);
    // Read after the post, so banks designed for anything requested before this restart are turned
    // away in awaitDesign and adopt.
    minSequence = requestSequence.load();
    std::copy (edges, edges + maxEdges, postedEdges);
    // Spaces requests about 25 ms apart, counted in blocks: 0.025 x 48000 / 128 = 9.375, so 9.
    postCountdown = std::max (1, (int)(0.025 * sampleRate / partitionSize));
}

bool GraveloxLinearMultiband::awaitDesign (int timeoutMs) const noexcept
{
    // Nothing to wait for when no kernel is needed.
    if (kernelDelay <= 0 || edgeCount <= 0)
        return true;
    for (int waited = 0;; ++waited)
    {
        // Only looks at the banks and claims none; adopt does that later. The acquire load comes
        // first so that the bank's other fields are read only once it is seen as ready.
        for (const auto& bank : banks)
            if (bank.state.load (std::memory_order_acquire) == bankReady && bank.kernelDelay == kernelDelay &&
                bank.edgeCount == edgeCount && notOlder (bank.sequence, minSequence))
                return true;
        // Checked after the scan, so a timeout of 0 still gets one look. Each sleep lasts at least
        // 1 ms, so the real wait can exceed timeoutMs.
        if (waited >= timeoutMs || stopWorker.load (std::memory_order_relaxed))
            return false;
        std::this_thread::sleep_for (std::chrono::milliseconds (1));
    }
}

void GraveloxLinearMultiband::adopt (const std::array<float, maxEdges>& wanted) noexcept
{
    // Without a current bank the bar sits just below minSequence, so a bank from the restart's own
    // request passes the strict comparison.
    uint32_t bar = currentBank >= 0 ? banks[(size_t)currentBank].sequence : minSequence - 1;
    int32_t candidate = -1;
    for (int32_t b = 0; b < 3; ++b)
    {
        auto& bank = banks[(size_t)b];
        int32_t expected = bankReady;
        // Claiming the bank before reading its fields keeps it from being reused meanwhile; a bank
        // in any other state is skipped.
        if (! bank.state.compare_exchange_strong (expected, bankInUse, std::memory_order_acquire,
                                                  std::memory_order_relaxed))
            continue;
        if (bank.kernelDelay == kernelDelay && bank.edgeCount == edgeCount && notOlder (bank.sequence, minSequence) &&
            newer (bank.sequence, bar))
        {
            // The newest fitting bank wins and the earlier candidate is given back. With 12 and 14
            // both ready, 14 is kept whichever is met first; stale or unfit banks are freed as
            // well, so they can be designed again.
            freeBank (candidate);
            candidate = b;
            bar = bank.sequence;
        }
        else
        {
            freeBank (b);
        }
    }
    if (candidate < 0)
        return;
    if (currentBank < 0)
    {
        // The first bank after a restart takes over at once, as there is no earlier kernel to fade
        // from.
        currentBank = candidate;
        return;
    }
    pendingBank = candidate;
    fadePos = 0;
    const float lowest = saneEdge (wanted[0]);
    // The fade lasts two periods of the lowest crossover, held between 20 and 60 ms: 50 Hz gives
    // 40 ms, or 1920 samples at 48000 Hz, and 100 Hz or more gives 20 ms.
    const double d = lowest > 20.0f ? std::min (0.06, std::max (0.02, 2.0 / (double)lowest)) : 0.06;
    // At least 2, because finish divides by fadeLength - 1.
    fadeLength = std::max (2, (int)std::ceil (d * sampleRate));
}

//==================================================================================================
// Filtering (audio thread)

void GraveloxLinearMultiband::filter (int pair, const Kernel& k, float* re, float* im) noexcept
{
    const int p = partitionSize;
    if (k.halfLength > 24)
    {
        // Uniformly partitioned overlap-save over the partitions that hold taps.
        const int span = k.partitionSpan;
        const size_t slotSize = (size_t)(2 * blockFftSize);
        for (int i = 0; i < span; ++i)
        {
            // Partition i needs the input spectrum from firstPartition + i blocks ago. The second
            // addition and modulo bring a negative remainder back into 0..partitionCount - 1.
            const int slot = ((spectrumSlot - k.firstPartition - i) % partitionCount + partitionCount) % partitionCount;
            slotPointers[(size_t)i] = inputSpectra[(size_t)pair].data() + (size_t)slot * slotSize;
            blockPointers[(size_t)i] = k.partitionSpectra.data() + (size_t)i * slotSize;
        }
        float* accRe = accumulator.data();
        float* accIm = accRe + blockFftSize;
        blockFft.multiplySum (slotPointers.data(), blockPointers.data(), span, accRe, accIm);
        blockFft.inverse (accRe, accIm);
        // The first P results are spoiled by circular wrap-around; only the second half is a true
        // linear convolution.
        std::copy (accRe + p, accRe + 2 * p, re);
        std::copy (accIm + p, accIm + 2 * p, im);
        return;
    }

    // Short kernels: direct symmetric filter on the history.
    const int l = k.halfLength;
    // Starts l frames before the delayed block, so that x[t - j] stays inside the window. The
    // centre tap then falls on the same frame that finish copies into delayedInput, keeping both
    // aligned.
    int base = writePos - kernelDelay - p - l;
    if (base < 0)
        base += historyLength;
    const float* taps = k.taps.data();
    const float* parts[2] = { historyRe[(size_t)pair].data() + base + l, historyIm[(size_t)pair].data() + base + l };
    float* outs[2] = { re, im };
    for (int c = 0; c < 2; ++c)
    {
        // Four outputs at a time, accumulated in a register over the taps (P is a multiple of 4).
        const float* x = parts[c];
        float* out = outs[c];
        const __m128 centre = _mm_set1_ps (taps[0]);
        for (int t = 0; t < p; t += 4)
        {
            __m128 acc = _mm_mul_ps (centre, _mm_loadu_ps (x + t));
            // Only the centre and one side are stored; the mirrored samples are added before the
            // multiplication.
            for (int j = 1; j <= l; ++j)
                acc = _mm_add_ps (acc, _mm_mul_ps (_mm_set1_ps (taps[j]),
                                                   _mm_add_ps (_mm_loadu_ps (x + t - j), _mm_loadu_ps (x + t + j))));
            _mm_storeu_ps (out + t, acc);
        }
    }
}

void GraveloxLinearMultiband::finish (const std::array<float, maxEdges>& wanted) noexcept
{
    const int p = partitionSize;

    if (--postCountdown <= 0)
    {
        bool moved = false;
        float edges[maxEdges];
        for (int e = 0; e < maxEdges; ++e)
            edges[e] = saneEdge (wanted[(size_t)e]);
        // Compared with the last posted edges rather than the last seen ones, so a slow drift adds
        // up until it counts. The threshold is 0.3 percent but at least 0.05 Hz: 3 Hz at 1000 Hz.
        for (int e = 0; e < edgeCount; ++e)
            moved = moved || std::abs (edges[e] - postedEdges[e]) > std::max (0.05f, 0.003f * postedEdges[e]);
        if (edgeCount > 0 && moved)
        {
            post (kernelDelay, edgeCount, edges);
            std::copy (edges, edges + maxEdges, postedEdges);
            postCountdown = std::max (1, (int)(0.025 * sampleRate / p));
        }
        else
        {
            // With nothing to post, the test repeats on the next block, so the first move after a
            // pause goes out without the 25 ms wait.
            postCountdown = 1;
        }
    }

    // A running fade is finished before another bank is considered; banks that become ready
    // meanwhile wait.
    if (pendingBank < 0)
        adopt (wanted);

    const size_t slotSize = (size_t)(2 * blockFftSize);
    for (int pair = 0; pair < 2; ++pair)
    {
        // The newest 2P frames into this block's spectrum slot.
        int start = writePos - blockFftSize;
        if (start < 0)
            start += historyLength;
        float* slotRe = inputSpectra[(size_t)pair].data() + (size_t)spectrumSlot * slotSize;
        float* slotIm = slotRe + blockFftSize;
        std::copy_n (historyRe[(size_t)pair].data() + start, blockFftSize, slotRe);
        std::copy_n (historyIm[(size_t)pair].data() + start, blockFftSize, slotIm);
        blockFft.forward (slotRe, slotIm);

        int first = writePos - kernelDelay - p;
        if (first < 0)
            first += historyLength;
        auto& delayed = delayedInput[(size_t)pair];
        for (int t = 0; t < p; ++t)
            delayed[(size_t)t] = { historyRe[(size_t)pair][(size_t)(first + t)],
                                   historyIm[(size_t)pair][(size_t)(first + t)] };

        for (int e = 0; e < edgeCount; ++e)
        {
            auto& out = lowpassOut[(size_t)pair][(size_t)e];
            if (currentBank < 0)
            {
                // Until the first bank arrives the low-pass outputs are silent, while spectra and
                // delayed input keep being filled.
                std::fill (out.begin(), out.end(), std::complex<float>{});
                continue;
            }
            filter (pair, banks[(size_t)currentBank].kernels[(size_t)e], currentRe.data(), currentIm.data());
            if (pendingBank < 0)
            {
                for (int t = 0; t < p; ++t)
                    out[(size_t)t] = { currentRe[(size_t)t], currentIm[(size_t)t] };
                continue;
            }
            filter (pair, banks[(size_t)pendingBank].kernels[(size_t)e], fadeRe.data(), fadeIm.data());
            const float last = (float)(fadeLength - 1);
            for (int t = 0; t < p; ++t)
            {
                // Reaches 1 at sample fadeLength - 1; the clamp covers the rest of a block that
                // runs past the end of the fade.
                const float u = std::clamp ((float)(fadePos + t) / last, 0.0f, 1.0f);
                const float s = u * u * (3.0f - 2.0f * u);
                const float cr = currentRe[(size_t)t], ci = currentIm[(size_t)t];
                out[(size_t)t] = { cr + s * (fadeRe[(size_t)t] - cr), ci + s * (fadeIm[(size_t)t] - ci) };
            }
        }
    }

    if (pendingBank >= 0)
    {
        // Advanced after both pairs are done, so they share one fade curve. 1920 samples with P =
        // 128 take 15 blocks.
        fadePos += p;
        if (fadePos >= fadeLength)
        {
            // The old bank is released only here, as each block of the fade still filters with its
            // kernels.
            freeBank (currentBank);
            currentBank = pendingBank;
            pendingBank = -1;
            fadePos = fadeLength = 0;
        }
    }

    // Moves on last, since filter takes spectrumSlot as the newest block.
    spectrumSlot = spectrumSlot + 1 == partitionCount ? 0 : spectrumSlot + 1;
}
