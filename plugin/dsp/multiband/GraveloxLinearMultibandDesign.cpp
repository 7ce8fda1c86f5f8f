#include "dsp/multiband/GraveloxLinearMultiband.h"

#include <algorithm>
#include <chrono>
#include <cmath>

void GraveloxLinearMultiband::workerBody (GraveloxLinearMultiband* crossover)
{
    crossover->runWorker();
}

void GraveloxLinearMultiband::runWorker()
{
    uint32_t lastHandled = 0;
    while (! stopWorker.load (std::memory_order_acquire))
        if (! workerStep (lastHandled))
        {
            // sleep_for resumes with the remaining time after a signal.
            const bool edges = requestEdgeCount.load (std::memory_order_relaxed) > 0;
            std::this_thread::sleep_for (std::chrono::milliseconds (edges ? 5 : 20));
        }
}

bool GraveloxLinearMultiband::workerStep (uint32_t& lastHandled) noexcept
{
    // Reader side of the sequence lock: accept only an even, non-zero sequence that is unchanged
    // after the copy. Acquire loads of the fields keep the re-read after the copy (in place of a
    // fence, which ThreadSanitizer does not model).
    const uint32_t s = requestSequence.load (std::memory_order_acquire);
    if (s == 0 || (s & 1u) != 0)
        return false;
    Request request;
    request.kernelDelay = requestKernelDelay.load (std::memory_order_acquire);
    const int n = std::clamp (requestEdgeCount.load (std::memory_order_acquire), 0, maxEdges);
    for (int e = 0; e < n; ++e)
        request.edges[e] = requestEdges[(size_t)e].load (std::memory_order_acquire);
    if (requestSequence.load (std::memory_order_acquire) != s || s == lastHandled)
        return false;

    if (n == 0)
    {
        lastHandled = s;
        return true;
    }
    for (auto& bank : banks)
    {
        int32_t expected = bankFree;
        if (! bank.state.compare_exchange_strong (expected, bankBuilding, std::memory_order_acquire,
                                                  std::memory_order_relaxed))
            continue;
        request.edgeCount = n;
        request.sequence = s;
        build (bank, request);
        bank.state.store (bankReady, std::memory_order_release);
        lastHandled = s;
        return true;
    }
    return false; // no free bank: the same request again after the sleep
}

namespace
{
// The transform leaves bin k at the bit reversal of k whose two lowest 3-bit fields are swapped
// (its last three steps run on 8 x 8 transposed blocks).
inline int32_t binPosition (int32_t reversed) noexcept
{
    return (reversed & ~63) | ((reversed & 7) << 3) | ((reversed >> 3) & 7);
}
} // namespace

void GraveloxLinearMultiband::build (Bank& bank, const Request& request) noexcept
{
    const double fs = sampleRate;
    const int p = partitionSize;
    const int d = std::clamp (request.kernelDelay, 1, std::max (1, maxKernelDelay));
    const int n = std::clamp (request.edgeCount, 1, maxEdges);
    bank.kernelDelay = d;
    bank.edgeCount = n;
    bank.sequence = request.sequence;

    int order = 11;
    if (16 * d >= 2048)
        while ((1 << order) <= 16 * d)
            ++order;
    const int size = 1 << order;
    const int half = size / 2;
    const int shift = maxDesignOrder - order;
    const Transform& fft = designFfts[(size_t)order];
    float* re = designRe.data();
    float* im = designIm.data();
    auto position = [this, shift] (int k) { return binPosition (bitReversed[(size_t)k] >> shift); };

    std::fill_n (previousResponse.data(), size, 0.0f);
    double w[maxEdges + 1] = {};
    const double curvature = M_PI * M_PI / (2.0 * (double)size * (double)size);
    const double inverseSize = 1.0 / (double)size;

    for (int j = 0; j < n; ++j)
    {
        // 9 fs / 20 is exact for whole-number rates, so an edge held at the top stays a whole number.
        double fc = std::isnan (request.edges[j]) ? 20.0 : (double)request.edges[j];
        fc = std::max (fc, 20.0);
        fc = std::min (fc, 9.0 * fs / 20.0);
        const double wc = std::tan (M_PI * fc / fs);
        const int l = std::min (std::max ((int)std::ceil (1.75 * fs / std::min (fc, 0.5 * fs - fc)), 8), d);

        // Zero-phase magnitude of the warped fourth-order Linkwitz-Riley low-pass on the grid.
        std::fill_n (re, size, 0.0f);
        std::fill_n (im, size, 0.0f);
        for (int k = 0; k <= half; ++k)
        {
            const double r = warpTable[(size_t)k << shift] / wc;
            const double r2 = r * r;
            const float m = (float)(1.0 / (r2 * r2 + 1.0));
            re[position (k)] = m;
            if (k > 0 && k < half)
                re[position (size - k)] = m;
        }
        fft.inverse (re, im);

        auto& kernel = bank.kernels[(size_t)j];
        float* taps = kernel.taps.data();
        const float scale = (float)inverseSize; // a power of two: exact
        taps[0] = re[0] * scale;
        for (int t = 1; t <= l; ++t)
        {
            const double x = std::min (1.0, std::max (0.0, ((double)t / (double)l - 0.9) / 0.1));
            const double g = t == l ? 0.0 : 0.5 + 0.5 * std::cos (M_PI * x);
            const float sum = re[t] * scale + re[size - t] * scale;
            taps[t] = (float)(0.5 * (double)sum * g);
        }
        std::fill (taps + l + 1, taps + kernel.taps.size(), 0.0f);

        double s0 = 0.0;
        for (int t = 1; t <= l; ++t)
            s0 += (double)taps[t];
        s0 = (double)taps[0] + 2.0 * s0;
        if (std::abs (s0) > 1e-12)
            for (int t = 0; t <= l; ++t)
                taps[t] = (float)((double)taps[t] / s0);

        // Response on the grid (transform order) and the lowest value of the band below this edge.
        std::fill_n (re, size, 0.0f);
        std::fill_n (im, size, 0.0f);
        re[0] = taps[0];
        for (int t = 1; t <= l; ++t)
            re[t] = re[size - t] = taps[t];
        fft.forward (re, im);
        float lowest = 1.0f;
        for (int k = 0; k < size; ++k)
        {
            lowest = std::min (lowest, re[k] - previousResponse[(size_t)k]);
            previousResponse[(size_t)k] = re[k];
        }

        // Largest fall of the band response between grid points.
        const int previousLength = j > 0 ? bank.kernels[(size_t)(j - 1)].halfLength : 0;
        const float* previousTaps = j > 0 ? bank.kernels[(size_t)(j - 1)].taps.data() : nullptr;
        double bound = 0.0;
        for (int t = 1; t <= std::max (l, previousLength); ++t)
        {
            const double a = (t <= l ? (double)taps[t] : 0.0) -
                             (previousTaps != nullptr && t <= previousLength ? (double)previousTaps[t] : 0.0);
            bound += 2.0 * (double)t * (double)t * std::abs (a);
        }
        bound *= curvature;
        w[j] = std::max (0.0, bound - (double)lowest + 2e-6);
        kernel.halfLength = l;
    }

    {
        const auto& last = bank.kernels[(size_t)(n - 1)];
        float lowest = 1.0f;
        for (int k = 0; k < size; ++k)
            lowest = std::min (lowest, 1.0f - previousResponse[(size_t)k]);
        double bound = 0.0;
        for (int t = 1; t <= last.halfLength; ++t)
            bound += 2.0 * (double)t * (double)t * std::abs ((double)last.taps[(size_t)t]);
        bound *= curvature;
        w[n] = std::max (0.0, bound - (double)lowest + 2e-6);
    }

    // Lift every band by its weight; the bands still sum to a unit impulse.
    double total = 1.0;
    for (int j = 0; j <= n; ++j)
        total += w[j];
    double lift = 0.0;
    for (int j = 0; j < n; ++j)
    {
        lift += w[j];
        auto& kernel = bank.kernels[(size_t)j];
        float* taps = kernel.taps.data();
        for (int t = 1; t <= kernel.halfLength; ++t)
            taps[t] = (float)((double)taps[t] / total);
        taps[0] = (float)(((double)taps[0] + lift) / total);
    }

    // Partition spectra, scaled so that the audio thread's unscaled inverse gives the output.
    const float blockScale = 1.0f / (float)blockFftSize;
    for (int j = 0; j < n; ++j)
    {
        auto& kernel = bank.kernels[(size_t)j];
        const int l = kernel.halfLength;
        kernel.firstPartition = (d - l) / p;
        kernel.partitionSpan = (d + l) / p - kernel.firstPartition + 1;
        if (l <= 24)
            continue;
        float* blockRe = workerBlock.data();
        float* blockIm = blockRe + blockFftSize;
        for (int i = 0; i < kernel.partitionSpan; ++i)
        {
            std::fill (workerBlock.begin(), workerBlock.end(), 0.0f);
            for (int t = 0; t < p; ++t)
            {
                const int q = std::abs ((kernel.firstPartition + i) * p + t - d);
                if (q <= l)
                    blockRe[t] = kernel.taps[(size_t)q] * blockScale;
            }
            workerBlockFft.forward (blockRe, blockIm);
            std::copy (workerBlock.begin(), workerBlock.end(),
                       kernel.partitionSpectra.begin() + (ptrdiff_t)i * 2 * blockFftSize);
        }
    }
}
