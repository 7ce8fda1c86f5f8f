/*
 * Filters blocks of samples with a fixed symmetric kernel by multiplying spectra instead of
 * summing tap by tap. prepare must run first: it picks the transform size and stores the kernel's
 * spectrum, which run and runPair reuse. Both cut the input into overlapping segments, send two at
 * a time through convolve and hand the valid part of the result to an Emitter, which writes or
 * adds the outputs. The transforms happen in the kernel's own work area, so one kernel can serve
 * only one call at a time.
 */
#include "dsp/oversampling/SpectralBlock.h"

#include "dsp/oversampling/PartitionedKernels.h"

#include <algorithm>
#include <cstring>

namespace GraveloxSpectralBlock
{
namespace
{
void forward (GraveloxSpectralKernel& k, float* re, float* im) noexcept
{
    if (k.wide)
        GraveloxPartitionedKernelsAvx2::forward (re, im, k.twiddles.data(), k.size);
    else
        GraveloxPartitionedKernels::forward (re, im, k.twiddles.data(), k.size);
}

void inverse (GraveloxSpectralKernel& k, float* re, float* im) noexcept
{
    if (k.wide)
        GraveloxPartitionedKernelsAvx2::inverse (re, im, k.twiddles.data(), k.size);
    else
        GraveloxPartitionedKernels::inverse (re, im, k.twiddles.data(), k.size);
}

// Copies up to `available` samples from x and clears the rest of the segment.
void load (float* segment, const float* x, int available, int size) noexcept
{
    // The last segment can have fewer than size samples left; a negative count is clamped too and
    // gives an all-zero segment.
    const int n = std::clamp (available, 0, size);
    if (n > 0)
        std::memcpy (segment, x, sizeof (float) * (size_t)n);
    std::fill (segment + n, segment + size, 0.0f);
}
} // namespace

void prepare (GraveloxSpectralKernel& k, const float* folded, int taps, bool wide)
{
    // At least half of each transform then yields outputs: taps = 48 needs 96 points, so size
    // becomes 128 and a segment gives 128 - 48 + 1 = 81 outputs.
    int size = 64;
    while (size < 2 * taps)
        size *= 2;
    k.size = size;
    k.taps = taps;
    // Set before forward is called below, because the kernel and the later segments must go
    // through the same transform pair.
    k.wide = wide;
    k.twiddles.assign ((size_t)(2 * size), 0.0f);
    GraveloxPartitionedKernels::makeTwiddles (k.twiddles.data(), size);
    k.spectrum.assign ((size_t)(2 * size), 0.0f);
    k.work.assign ((size_t)(2 * size), 0.0f);
    // Scaling the kernel here leaves no scaling to do after each inverse. Only taps / 2 values of
    // folded are read and mirrored: taps = 4 with folded = {p, q} starts the buffer with p, q, q,
    // p, each divided by 64.
    const float scale = 1.0f / (float)size;
    for (int i = 0; i < taps / 2; ++i)
        k.spectrum[(size_t)i] = k.spectrum[(size_t)(taps - 1 - i)] = folded[i] * scale;
    forward (k, k.spectrum.data(), k.spectrum.data() + size);
}

namespace
{
// Reads all n values without an early exit. Negative zero counts as zero, NaN as non-zero.
bool noZeros (const float* v, int n) noexcept
{
    bool all = true;
    for (int j = 0; j < n; ++j)
        all &= v[j] != 0.0f;
    return all;
}

// Writes or adds n outputs from start on; tracks the newest non-zero input of its channel.
// Transform rounding reaches every output of a segment; an output whose window holds only
// zeros is made exactly zero, as the direct forms give it (silence stays silence).
struct Emitter
{
    const float* x;
    float* out;
    // Index into x, or -1 while only zeros have been seen. It carries over from one emit to the
    // next, so segments must be emitted in ascending order.
    int lastNonZero;

    Emitter (const float* input, float* output, int taps) noexcept
        : x (input)
        , out (output)
        , lastNonZero (-1)
    {
        // Covers the taps - 1 history samples that precede the first output's newest input; emit
        // looks at the rest.
        for (int i = taps - 2; i >= 0; --i)
            if (x[i] != 0.0f)
            {
                lastNonZero = i;
                break;
            }
    }

    void emit (const float* sums, int start, int n, int taps, bool accumulate, int centreDelay,
               float centreGain) noexcept
    {
        // Output i covers x[i] to x[i + taps - 1]. With taps = 4, start = 10 and centreDelay = 1,
        // newest begins at x[13] and centre at x[12].
        const float* newest = x + start + taps - 1;
        const float* centre = newest - centreDelay;
        if (n > 0 && noZeros (newest, n))
        {
            // Every window holds its own non-zero newest sample: no output needs forcing.
            if (accumulate)
                for (int j = 0; j < n; ++j)
                    out[start + j] += sums[j];
            else
                for (int j = 0; j < n; ++j)
                {
                    out[2 * (start + j)] = sums[j];
                    out[2 * (start + j) + 1] = centreGain * centre[j];
                }
            // The same value the slower loop would end with; the next segment's test depends on
            // it.
            lastNonZero = start + n - 1 + taps - 1;
            return;
        }
        for (int j = 0; j < n; ++j)
        {
            if (newest[j] != 0.0f)
                lastNonZero = start + j + taps - 1;
            // The window of output i still holds a non-zero sample if lastNonZero >= i. With taps
            // = 4 and lastNonZero = 5, output 5 keeps its sum and output 6, which covers x[6] to
            // x[9], becomes zero.
            const float sum = lastNonZero >= start + j ? sums[j] : 0.0f;
            if (accumulate)
                out[start + j] += sum;
            else
            {
                out[2 * (start + j)] = sum;
                out[2 * (start + j) + 1] = centreGain * centre[j];
            }
        }
    }
};

// Circular convolution of the kernel with two segments (real and imaginary parts); output j
// of a segment starting at x[s] is circular sample taps - 1 + j, free of wrap.
void convolve (GraveloxSpectralKernel& k, const float* a, int availableA, const float* b, int availableB) noexcept
{
    // The kernel's samples are real, so the product does not mix the two segments: a's result
    // comes back in the real part and b's in the imaginary part.
    const int size = k.size;
    float* re = k.work.data();
    float* im = re + size;
    const float* spectrum = k.spectrum.data();
    load (re, a, availableA, size);
    if (b != nullptr)
        load (im, b, availableB, size);
    else
        std::fill (im, im + size, 0.0f);
    forward (k, re, im);
    if (k.wide)
        GraveloxPartitionedKernelsAvx2::multiplySum (&re, &spectrum, 1, re, im, size);
    else
        GraveloxPartitionedKernels::multiplySum (&re, &spectrum, 1, re, im, size);
    inverse (k, re, im);
}
} // namespace

void run (GraveloxSpectralKernel& k, const float* x, float* out, int count, bool accumulate, int centreDelay,
          float centreGain) noexcept
{
    const int taps = k.taps;
    // The first taps - 1 circular samples are spoilt by wrap, which leaves this many usable ones.
    const int segment = k.size - taps + 1; // outputs per transformed segment
    const int inputs = taps - 1 + count;
    Emitter e (x, out, taps);
    for (int s = 0; s < count; s += 2 * segment)
    {
        const int na = std::min (segment, count - s);
        // Zero when the first segment finishes the block. With segment = 33 and count = 100, the
        // pass at s = 0 emits 33 + 33 outputs and the pass at s = 66 emits 33 + 1.
        const int nb = std::min (segment, count - s - na);
        convolve (k, x + s, inputs - s, nb > 0 ? x + s + segment : nullptr, inputs - s - segment);
        const float* re = k.work.data() + taps - 1;
        e.emit (re, s, na, taps, accumulate, centreDelay, centreGain);
        e.emit (re + k.size, s + segment, nb, taps, accumulate, centreDelay, centreGain);
    }
}

void runPair (GraveloxSpectralKernel& k, const float* xa, const float* xb, float* outA, float* outB, int count,
              bool accumulate, int centreDelay, float centreGain) noexcept
{
    const int taps = k.taps;
    const int segment = k.size - taps + 1;
    const int inputs = taps - 1 + count;
    Emitter ea (xa, outA, taps), eb (xb, outB, taps);
    // Each channel fills one part of the transform, so a pass advances by one segment, not two as
    // in run.
    for (int s = 0; s < count; s += segment)
    {
        const int n = std::min (segment, count - s);
        convolve (k, xa + s, inputs - s, xb + s, inputs - s);
        const float* re = k.work.data() + taps - 1;
        ea.emit (re, s, n, taps, accumulate, centreDelay, centreGain);
        eb.emit (re + k.size, s, n, taps, accumulate, centreDelay, centreGain);
    }
}
} // namespace GraveloxSpectralBlock
