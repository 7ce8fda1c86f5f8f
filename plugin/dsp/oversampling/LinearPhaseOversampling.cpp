/*
 * Raises the sample rate by a power of two through a chain of half-band FIR stages and brings it
 * back down through the same stages in reverse. The constructor obtains the kernels and the
 * latency; initProcessing must follow to size rings and buffers and to run timing trials, which
 * set the block length from which each faster engine replaces the per-sample one. All engines of a
 * stage leave rings and positions alike, so the choice may change with every block. Channels from
 * 2 upwards can instead be filtered at the host rate with the chain's measured impulse response.
 */
#include "dsp/oversampling/LinearPhaseOversampling.h"

#include "dsp/oversampling/BlockUpsampling.h"
#include "dsp/oversampling/OversamplingTrials.h"
#include "dsp/oversampling/PackedDecimator.h"
#include "dsp/oversampling/PackedDecimatorTrial.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstring>
#include <limits>
#include <map>
#include <mutex>

namespace
{
// Each term is the previous one times q / k^2, so neither powers nor factorials are formed. For x
// = 2, q is 1 and the terms run 1, 1, 0.25, 0.0278 and so on towards 2.2796. The stop at 1e-18 of
// the sum lies below double precision, so further terms could not change the result.
double besselI0 (double x)
{
    // Power series; terms shrink fast enough for the betas in use (below 20).
    const double q = 0.25 * x * x;
    double term = 1.0, sum = 1.0;
    for (int k = 1; k < 500; ++k)
    {
        term *= q / ((double)k * (double)k);
        sum += term;
        if (term < sum * 1e-18)
            break;
    }
    return sum;
}

// Guards the kernel map in sharedKernel, which oversamplers on different threads may use at once.
std::mutex kernelCacheMutex;
} // namespace

//==============================================================================
template <typename SampleType>
LinearPhaseOversampling<SampleType>::LinearPhaseOversampling (size_t channels, size_t factorToUse, int defaultTaps,
                                                              std::array<int, 4> upTaps, int designCode,
                                                              std::array<int, 4> downTaps, std::array<int, 4> variants)
    : numChannels (channels)
    , factor (factorToUse)
    , cpu (*GraveloxDSP::cpuFeatures())
{
    // Runs the one-time timing of the dot products now. Otherwise the first dotEvenSymmetric call
    // could trigger it, with its allocations and thousands of kernel calls, in the middle of
    // processing. It stands before the factor test so that oversamplers without stages do it too.
    if (cpu.amd && cpu.avx2Fma)
        (void)amdFolded128Choices();

    if (factor <= 1)
        return;

    // Factor 8 gives 8, 4, 2 and so three stages. The factor must be a power of two: 6 would give
    // two stages, a rate of 4, while the sample counts elsewhere multiply by 6. The four-entry tap
    // arrays limit it to 16.
    for (size_t f = factor; f > 1; f /= 2)
        ++numStages;

    int delaySum = 0;
    for (int j = 0; j < numStages; ++j)
    {
        // A tap count of zero or less falls back: up to the default, down to the up count, in
        // which case both directions share one kernel. The variant adds thousands to the design
        // code, which gives it cache entries of its own, while designKernel reads only the code's
        // remainder modulo 1000.
        const int up = upTaps[(size_t)j] > 0 ? upTaps[(size_t)j] : defaultTaps;
        const int down = downTaps[(size_t)j] > 0 ? downTaps[(size_t)j] : up;
        const int code = designCode + 1000 * variants[(size_t)j];

        Stage stage;
        stage.upTaps = up;
        stage.downTaps = down;
        stage.designCode = code;
        stage.upKernel = sharedKernel (up, code);
        stage.downKernel = down == up ? stage.upKernel : sharedKernel (down, code);
        stages.push_back (std::move (stage));

        // Delay is counted in samples at the highest rate. A linear-phase FIR delays by (taps - 1)
        // / 2, so up and down together give (up + down - 2) / 2 at the stage's rate, and each of
        // those samples spans factor >> (j + 1) samples at the top. With factor 4, 31 taps in
        // stage 0 and 15 in stage 1, that is 30 * 2 + 14 * 1 = 74.
        delaySum += ((up + down - 2) / 2) * (int)(factor >> (j + 1));
    }

    // The part of the delay that is no whole host sample is absorbed by the choice of samples kept
    // when decimating. For a delay of 74 at factor 4, rem is 2 and the latency 18. Bit 0 goes to
    // the last stage and bit 1 to the one before, so stage 1 gets phase 0 and stage 0 phase 1.
    // Together they keep top-rate samples 4i + 2, exactly 72 samples late. Without this the
    // latency would be fractional.
    const int rem = delaySum % (int)factor;
    latency = (float)((delaySum - rem) / (int)factor);
    for (int j = 0; j < numStages; ++j)
        stages[(size_t)j].decimationPhase = (rem >> (numStages - 1 - j)) & 1;
}

template <typename SampleType> LinearPhaseOversampling<SampleType>::~LinearPhaseOversampling() = default;

//==============================================================================
template <typename SampleType>
std::shared_ptr<const typename LinearPhaseOversampling<SampleType>::FirKernel>
LinearPhaseOversampling<SampleType>::sharedKernel (int taps, int designCode)
{
    using Cache = std::map<std::pair<int, int>, std::weak_ptr<const FirKernel>>;
    // Weak pointers let a kernel go once the last oversampler using it is destroyed. Its map entry
    // stays behind expired, and the next request for the same taps and code designs it again.
    static Cache cache;
    const auto key = std::make_pair (taps, designCode);

    {
        std::lock_guard<std::mutex> lock (kernelCacheMutex);
        if (auto it = cache.find (key); it != cache.end())
            if (auto live = it->second.lock())
                return live;
    }

    // Designed without the lock, so that designs of other pairs can run meanwhile.
    std::shared_ptr<const FirKernel> fresh = designKernel (taps, designCode, true);

    // Another thread may have published the same kernel while this one was designing. Taking the
    // published one keeps a single live object per key, which matters because
    // processSamplesDownBatch compares kernel addresses to decide whether jobs can be packed
    // together.
    std::lock_guard<std::mutex> lock (kernelCacheMutex);
    auto& entry = cache[key];
    if (auto published = entry.lock())
        return published;
    entry = fresh;
    return fresh;
}

template <typename SampleType>
std::shared_ptr<typename LinearPhaseOversampling<SampleType>::FirKernel>
LinearPhaseOversampling<SampleType>::designKernel (int taps, int designCode, bool)
{
    const int n = taps;
    // The centre index c must be odd, as for 31 taps with c = 15. Then the non-zero coefficients,
    // at odd distances from c, fall on even indices, the ones branchTaps keeps; with an even c
    // they would fall on odd indices and be lost.
    const int c = (n - 1) / 2;
    const double beta = (double)(designCode % 1000) / 10.0;
    const double i0Beta = besselI0 (beta);

    std::vector<double> h ((size_t)n, 0.0);
    double oddSum = 0.0;
    for (int i = 0; i < n; ++i)
    {
        const int d = i - c;
        if (d == 0 || d % 2 == 0)
            continue;
        // Ideal half-band response times a Kaiser window. It is zero at even distances, which the
        // loop skips. Code 80 gives beta = 8.0. At the outermost taps r is 1 or -1 and the window
        // falls to 1 / I0(beta); the max keeps rounding from sending a negative value into the
        // square root.
        const double s = std::sin (juce::MathConstants<double>::pi * d / 2.0) / (juce::MathConstants<double>::pi * d);
        const double r = (double)d / (double)c;
        const double w = besselI0 (beta * std::sqrt (std::max (0.0, 1.0 - r * r))) / i0Beta;
        h[(size_t)i] = s * w;
        oddSum += h[(size_t)i];
    }

    // Scales the odd-distance taps to a sum of 0.5, equal to the centre tap. In the up direction
    // even outputs come from those taps and odd outputs from the centre, so a constant input
    // yields the same level in both; unequal sums would leave a ripple at half the new rate.
    const double gain = 0.5 / oddSum;
    std::vector<float> taps32 ((size_t)n, 0.0f);
    for (int i = 0; i < n; ++i)
        taps32[(size_t)i] = (float)(h[(size_t)i] * gain);
    taps32[(size_t)c] = 0.5f;

    auto kernel = std::make_shared<FirKernel>();
    // Keeps the even-indexed taps: 31 taps give a branch of 16, running at the stage's lower rate.
    // The zeros between them need no arithmetic, and the centre is handled as a plain delay.
    const int branch = (n + 1) / 2;
    kernel->branchTaps.resize ((size_t)branch);
    for (int i = 0; i < branch; ++i)
        kernel->branchTaps[(size_t)i] = taps32[(size_t)(2 * i)];
    kernel->folded.resize ((size_t)(branch / 2));
    // Averages the two mirrored taps, so one coefficient stands for both and the folded sum is
    // exactly symmetric even if rounding made them differ. A branch of 16 gives 8 coefficients.
    for (int i = 0; i < branch / 2; ++i)
        kernel->folded[(size_t)i] =
            (kernel->branchTaps[(size_t)i] + kernel->branchTaps[(size_t)(branch - 1 - i)]) * 0.5f;
    kernel->centreGain = taps32[(size_t)c];
    // The centre tap sits at odd index c, so output 2i + 1 needs input i - (c - 1) / 2; for c = 15
    // that is 7 input samples back.
    kernel->centreDelay = (c - 1) / 2;
    return kernel;
}

//==============================================================================
template <typename SampleType>
float LinearPhaseOversampling<SampleType>::foldedFloatFma128 (const float* w, const float* c, int length) noexcept
{
    return GraveloxFoldedDotAvx2::fma128 (w, c, length);
}

template <typename SampleType>
float LinearPhaseOversampling<SampleType>::foldedFloatFma (const float* w, const float* c, int length) noexcept
{
    return GraveloxFoldedDotAvx2::fma (w, c, length);
}

template <typename SampleType>
float LinearPhaseOversampling<SampleType>::foldedFloatAvx2 (const float* w, const float* c, int length) noexcept
{
    return GraveloxFoldedDotAvx2::avx2 (w, c, length);
}

// The borders enclose the trial lengths 48, 128 and 256 of amdFolded128Choices, one per bin, so
// each flag was measured on a length of its own bin.
template <typename SampleType> int LinearPhaseOversampling<SampleType>::foldedLengthBin (int length) noexcept
{
    return length <= 64 ? 0 : (length <= 192 ? 1 : 2);
}

// The 4-wide form must be more than 5 percent faster to be chosen: against 100 microseconds for
// the 8-wide one, 94 wins and 96 does not. The margin keeps near ties from being settled by timing
// noise.
template <typename SampleType>
bool LinearPhaseOversampling<SampleType>::folded128Wins (double bestFmaSeconds, double best128Seconds) noexcept
{
    return 0.95 * bestFmaSeconds > best128Seconds;
}

template <typename SampleType>
GraveloxFoldedDot::Function LinearPhaseOversampling<SampleType>::selectFoldedDot (const GraveloxDSP::CpuFeatures& f,
                                                                                  int length)
{
    // Tests the strongest instruction set first, since each form may run only where its set
    // exists. The length passed is that of the window, so stages of one oversampler can receive
    // different functions.
    if (f.avx2Fma)
    {
        if (f.amd && amdFolded128Choices()[(size_t)foldedLengthBin (length)])
            return &GraveloxFoldedDotAvx2::fma128;
        return &GraveloxFoldedDotAvx2::fma;
    }
    if (f.avx2)
        return &GraveloxFoldedDotAvx2::avx2;
    return &GraveloxFoldedDot::fourWide;
}

template <typename SampleType>
float LinearPhaseOversampling<SampleType>::dotEvenSymmetric (const float* w, const float* c, int length) noexcept
{
    // Makes the same choice as selectFoldedDot, but on every call and from the global CPU
    // features, for callers that hold no stored function pointer.
    const auto* f = GraveloxDSP::cpuFeatures();
    if (f->avx2Fma)
    {
        if (f->amd)
        {
            // Computed by the constructor of any oversampler on this CPU, so this only reads.
            static const std::array<bool, 3> flags = amdFolded128Choices();
            if (flags[(size_t)foldedLengthBin (length)])
                return GraveloxFoldedDotAvx2::fma128 (w, c, length);
        }
        return GraveloxFoldedDotAvx2::fma (w, c, length);
    }
    if (f->avx2)
        return GraveloxFoldedDotAvx2::avx2 (w, c, length);
    return GraveloxFoldedDot::fourWide (w, c, length);
}

template <typename SampleType> std::array<bool, 3> LinearPhaseOversampling<SampleType>::amdFolded128Choices()
{
    // The initialiser of a function-local static runs once per process, and other threads wait for
    // it, so all oversamplers see the same flags. A flag stays false, meaning the 8-wide form, on
    // other CPUs and for lengths where the forms disagree.
    static const std::array<bool, 3> result = []
    {
        std::array<bool, 3> flags{ false, false, false };
        const auto* f = GraveloxDSP::cpuFeatures();
        if (! (f->amd && f->avx2Fma))
            return flags;

        std::vector<float> x (640), h (640);
        x[0] = 0.0f;
        h[0] = 1.0f;
        for (int j = 1; j < 640; ++j)
        {
            x[(size_t)j] = (float)std::sin (0.173 * j);
            h[(size_t)j] = (float)(std::cos (0.031 * j) / (1.0 + j));
        }

        const int lengths[3] = { 48, 128, 256 };
        for (int b = 0; b < 3; ++b)
        {
            const int length = lengths[b];
            bool agree = true;
            // Sixteen start offsets cover varying alignments. The tolerance grows with the result:
            // near zero it is 2e-5, for a result of 3 it is 8e-5. The first test is written as a
            // negated comparison because a NaN fails every comparison and would otherwise pass.
            for (int o = 0; o < 16 && agree; ++o)
            {
                const float a = GraveloxFoldedDotAvx2::fma (x.data() + o, h.data(), length);
                const float c = GraveloxFoldedDotAvx2::fma128 (x.data() + o, h.data(), length);
                if (! (std::abs (c) <= std::numeric_limits<float>::max()) ||
                    std::abs (a - c) > (std::abs (a) + 1.0f) * 2e-5f)
                    agree = false;
            }
            if (! agree)
                continue;

            double bestFma = 1e30, best128 = 1e30;
            // Adding each run's sum to a volatile variable keeps the compiler from dropping kernel
            // calls whose results nobody uses.
            volatile float sink = 0.0f;
            auto timeRun = [&] (GraveloxFoldedDot::Function kernel)
            {
                float sum = 0.0f;
                const auto start = std::chrono::steady_clock::now();
                for (int k = 0; k < 2048; ++k)
                    sum += kernel (x.data() + (k % 16), h.data(), length);
                const auto end = std::chrono::steady_clock::now();
                sink = sink + sum;
                return (double)std::chrono::duration_cast<std::chrono::nanoseconds> (end - start).count() / 1e9;
            };
            for (int run = 0; run < 4; ++run)
            {
                // The order alternates between runs, so neither form gains from regularly going
                // second on warm caches, and the minimum of four runs discards interruptions.
                if (run % 2 == 0)
                {
                    bestFma = std::min (bestFma, timeRun (&GraveloxFoldedDotAvx2::fma));
                    best128 = std::min (best128, timeRun (&GraveloxFoldedDotAvx2::fma128));
                }
                else
                {
                    best128 = std::min (best128, timeRun (&GraveloxFoldedDotAvx2::fma128));
                    bestFma = std::min (bestFma, timeRun (&GraveloxFoldedDotAvx2::fma));
                }
            }
            flags[(size_t)b] = folded128Wins (bestFma, best128);
        }
        return flags;
    }();
    return result;
}

//==============================================================================
template <typename SampleType> void LinearPhaseOversampling<SampleType>::chooseDotKernels()
{
    for (auto& s : stages)
    {
        // The dot product runs over the branch, not the full filter: 127 taps give a window of 64,
        // and that is the length the choice depends on.
        s.upDot = selectFoldedDot (cpu, (int)s.upKernel->branchTaps.size());
        s.downDot = selectFoldedDot (cpu, (int)s.downKernel->branchTaps.size());
    }
}

template <typename SampleType> void LinearPhaseOversampling<SampleType>::initProcessing (size_t maxBlockSize)
{
    maxBlock = (int)maxBlockSize;
    const auto channels = (int)numChannels;

    // Every stage starts with the per-sample engines. Thresholds from an earlier call must not
    // survive, because the reference filter and the trials below rely on upEngineFor and
    // downEngineFor not yet picking an engine that has still to be admitted.
    for (auto& s : stages)
        s.blockUpFrom = s.tiledUpFrom = s.blockDownFrom = s.octetDownFrom = s.spectralUpFrom = s.spectralDownFrom =
            never;

    for (int j = 0; j < numStages; ++j)
    {
        auto& s = stages[(size_t)j];
        // Stage j takes up to maxBlock << j samples and produces twice that: with maxBlock 512,
        // stage 1 turns 1024 into 2048. The ring holds the branch length twice, each sample being
        // stored at p and p + m, so a window of m samples is contiguous from any position.
        const int m = (int)s.upKernel->branchTaps.size();
        s.buffer.setSize (channels, maxBlock << (j + 1), false, false, true);
        s.buffer.clear();
        s.upRing.assign (numChannels, std::vector<float> ((size_t)(2 * m), 0.0f));
        s.upRingPos.assign (numChannels, 0);
        // The block engines may be forced at any time, so their work areas always exist.
        s.upScratch.resize ((size_t)(2 * ((maxBlock << j) + m - 1)));
        GraveloxSpectralBlock::prepare (s.upSpectral, s.upKernel->folded.data(), m, cpu.avx2Fma);
    }

    for (int j = numStages - 1; j >= 0; --j)
    {
        auto& s = stages[(size_t)j];
        const int b = (int)s.downKernel->branchTaps.size();
        // The centre ring only delays and is not mirrored. With 31 taps it has 8 entries, just
        // enough for the offset of 7 that the down engines read.
        s.downRing.assign (numChannels, std::vector<float> ((size_t)(2 * b), 0.0f));
        s.downCentreRing.assign (numChannels, std::vector<float> ((size_t)((s.downTaps - 1) / 4 + 1), 0.0f));
        s.downRingPos.assign (numChannels, 0);
        s.downCentreRingPos.assign (numChannels, 0);
        // Holds two equal halves, each with b - 1 history samples and the largest number of
        // outputs, because a spectral pass needs the lines of two channels at the same time.
        s.downScratch.resize ((size_t)(2 * (b - 1 + (maxBlock << j))));
        GraveloxSpectralBlock::prepare (s.downSpectral, s.downKernel->folded.data(), b, cpu.avx2Fma);
    }

    // Must precede everything below: both the reference measurement and the trials call upDot and
    // downDot.
    chooseDotKernels();

    // The reference filter is measured through the per-sample engines, before any trial
    // admits a faster engine.
    prepareReferenceFIR();
    // The order of the trials matters. The tiled trial uses blockUpFrom to pick its opponent, and
    // the spectral trial competes with whatever the block, tiled and octet thresholds select, so
    // it comes last. Moving one forward would time it against the wrong engine and store that
    // answer in its cache.
    preparePackedDecimator();
    prepareBlockUpsampler();
    prepareTiledUpsampler();
    prepareBlockDownsampler();
    prepareSpectralEngines();
}

template <typename SampleType> void LinearPhaseOversampling<SampleType>::reset() noexcept
{
    // Only signal history and positions go back to silence. Kernels, thresholds and the chosen
    // reference mode stay, so a reset costs no new trial, and prepareReferenceFIR can call it
    // between modes to give each the same start.
    for (auto& r : referenceRings)
        std::fill (r.begin(), r.end(), 0.0f);
    referenceRingPos.fill (0);
    referenceQuiet.fill (0);
    for (auto& e : referenceFir128)
        e.reset();
    for (auto& e : referenceFir64)
        e.reset();
    for (auto& linear : referenceLinear)
        std::fill (linear.begin(), linear.end(), 0.0f);

    for (auto& s : stages)
    {
        for (auto& r : s.upRing)
            std::fill (r.begin(), r.end(), 0.0f);
        for (auto& r : s.downRing)
            std::fill (r.begin(), r.end(), 0.0f);
        for (auto& r : s.downCentreRing)
            std::fill (r.begin(), r.end(), 0.0f);
        std::fill (s.upRingPos.begin(), s.upRingPos.end(), 0);
        std::fill (s.downRingPos.begin(), s.downRingPos.end(), 0);
        std::fill (s.downCentreRingPos.begin(), s.downCentreRingPos.end(), 0);
    }
}

//==============================================================================
template <typename SampleType>
size_t LinearPhaseOversampling<SampleType>::processedChannels (size_t channels) const noexcept
{
    // Zero or more channels than exist means all: with 6 channels, requests of 0 and 9 both give
    // 6, while 2 gives 2.
    return (channels > 0 && channels <= numChannels) ? channels : numChannels;
}

template <typename SampleType>
typename LinearPhaseOversampling<SampleType>::UpEngine
LinearPhaseOversampling<SampleType>::upEngineFor (const Stage& s, int inputLength) noexcept
{
    // The tests run from the engine admitted last to the first, so where several thresholds are
    // met the later trial's winner takes the block. With block from 64, tiled from 128 and
    // spectral at never, 32 samples run per sample, 100 as a block and 256 tiled.
    if (inputLength >= s.spectralUpFrom)
        return UpEngine::spectral;
    if (inputLength >= s.tiledUpFrom)
        return UpEngine::tiled;
    if (inputLength >= s.blockUpFrom)
        return UpEngine::block;
    return UpEngine::perSample;
}

template <typename SampleType>
typename LinearPhaseOversampling<SampleType>::DownEngine
LinearPhaseOversampling<SampleType>::downEngineFor (const Stage& s, int outputCount) noexcept
{
    // The thresholds count outputs, half the stage's input, so callers must pass count / 2. Where
    // both block and octet are admitted the octet form wins.
    if (outputCount >= s.spectralDownFrom)
        return DownEngine::spectral;
    if (outputCount < s.blockDownFrom && outputCount < s.octetDownFrom)
        return DownEngine::perSample;
    if (outputCount >= s.octetDownFrom)
        return DownEngine::octet;
    return DownEngine::block;
}

template <typename SampleType>
void LinearPhaseOversampling<SampleType>::upStage (int j, const float* const* input, int count,
                                                   size_t channels) noexcept
{
    auto& s = stages[(size_t)j];
    const auto engine = upEngineFor (s, count);
    float* const* outputs = s.buffer.getArrayOfWritePointers();
    size_t ch = 0;
    if (engine == UpEngine::spectral)
    {
        // Two channels share each transform.
        const auto& k = *s.upKernel;
        // The scratch area was sized as two full lines, so the second half belongs to the partner
        // channel; one line would let its history overwrite the first channel's.
        float* scratchB = s.upScratch.data() + s.upScratch.size() / 2;
        for (; ch + 1 < channels; ch += 2)
            GraveloxBlockUpsampling::spectralPair (input[ch], input[ch + 1], outputs[ch], outputs[ch + 1], count,
                                                   s.upRing[ch].data(), s.upRingPos[ch], s.upRing[ch + 1].data(),
                                                   s.upRingPos[ch + 1], (int)k.branchTaps.size(), s.upSpectral,
                                                   k.centreDelay, k.centreGain, s.upScratch.data(), scratchB);
    }
    // Continues where the pairs stopped. With three channels in spectral mode, 0 and 1 were paired
    // and channel 2 runs here alone through the single-channel transform; for the other engines ch
    // is still 0 and all channels run here.
    for (; ch < channels; ++ch)
        runUpEngine (engine, s, input[ch], outputs[ch], count, s.upRing[ch].data(), s.upRingPos[ch],
                     s.upScratch.data());
}

template <typename SampleType>
void LinearPhaseOversampling<SampleType>::runUpEngine (UpEngine engine, Stage& s, const float* in, float* out,
                                                       int count, float* ring, int& p, float* scratch) noexcept
{
    // All four engines take the same ring and position and leave them alike, so a stage fed 512
    // samples and then 20 can change engine between the calls without a break in the signal. The
    // engine passed must match the caller's count, as nothing is checked again here.
    const auto& k = *s.upKernel;
    const int m = (int)k.branchTaps.size();
    const float* c = k.folded.data();
    const int d = k.centreDelay;
    const float g = k.centreGain;
    if (engine == UpEngine::spectral)
        GraveloxBlockUpsampling::spectral (in, out, count, ring, p, m, s.upSpectral, d, g, scratch);
    else if (engine == UpEngine::tiled)
        GraveloxBlockUpsampling::tiled (in, out, count, ring, p, m, c, d, g, scratch, cpu.avx2Fma);
    else if (engine == UpEngine::block)
        GraveloxBlockUpsampling::process (in, out, count, ring, p, m, c, d, g, scratch, cpu.avx2Fma);
    else
        upPerSample (in, out, count, ring, p, m, c, d, g, s.upDot);
}

template <typename SampleType>
juce::dsp::AudioBlock<SampleType>
LinearPhaseOversampling<SampleType>::processSamplesUp (const juce::dsp::AudioBlock<const SampleType>& block,
                                                       size_t channels) noexcept
{
    const size_t used = processedChannels (channels);
    const int n = (int)block.getNumSamples();
    jassert (n <= maxBlock || numStages == 0);

    // Without stages nothing is copied: the returned block points at the input's own samples, so
    // processing it in place changes the caller's data. processSamplesDown then has nothing to
    // bring back and leaves its output alone.
    if (factor <= 1 || numStages == 0)
    {
        for (size_t ch = 0; ch < used && ch < passThroughChannels.size(); ++ch)
            passThroughChannels[ch] = const_cast<float*> (block.getChannelPointer (ch));
        return { passThroughChannels.data(), std::min (used, passThroughChannels.size()), (size_t)n };
    }

    // Room for six channels, so used must not exceed that. The pointers first name the host block
    // and then the buffer of the stage just finished.
    std::array<const float*, 6> source{};
    for (size_t ch = 0; ch < used; ++ch)
        source[ch] = block.getChannelPointer (ch);

    for (int j = 0; j < numStages; ++j)
    {
        if (j > 0)
            for (size_t ch = 0; ch < used; ++ch)
                source[ch] = stages[(size_t)j - 1].buffer.getReadPointer ((int)ch);
        upStage (j, source.data(), n << j, used);
    }

    // Each stage splits unit gain into 0.5 for the sum and 0.5 for the centre tap, and so halves
    // the level. After log2(factor) stages multiplying by the factor restores it in one pass: 0.25
    // * 4 = 1 for two stages.
    auto& last = stages.back().buffer;
    const int total = n * (int)factor;
    for (size_t ch = 0; ch < used; ++ch)
        juce::FloatVectorOperations::multiply (last.getWritePointer ((int)ch), (float)factor, total);

    // The block refers to the last stage's buffer, not to a copy. processSamplesDown reads that
    // same buffer, so the caller works on it in place between the two calls, and the next call up
    // overwrites it.
    return { last.getArrayOfWritePointers(), used, (size_t)total };
}

template <typename SampleType>
void LinearPhaseOversampling<SampleType>::processSamplesDown (juce::dsp::AudioBlock<SampleType>& output,
                                                              size_t channels) noexcept
{
    if (factor <= 1 || numStages == 0)
        return;

    jassert ((int)output.getNumSamples() <= maxBlock);
    // Starts with the count at the highest rate and halves it per stage: 128 host samples at
    // factor 4 go 512, 256, 128. Each result overwrites the lower stage's buffer, whose upsampled
    // contents are no longer needed, and stage 0 writes to the caller's block.
    int count = (int)factor * (int)output.getNumSamples();
    for (int j = numStages - 1; j >= 1; --j)
    {
        downStage (j, juce::dsp::AudioBlock<float> (stages[(size_t)j].buffer),
                   juce::dsp::AudioBlock<float> (stages[(size_t)j - 1].buffer), count, channels);
        count /= 2;
    }
    downStage (0, juce::dsp::AudioBlock<float> (stages[0].buffer), output, count, channels);
}

template <typename SampleType>
void LinearPhaseOversampling<SampleType>::upPerSample (const float* in, float* out, int count, float* ring,
                                                       int& ringPos, int m, const float* c, int d, float g,
                                                       GraveloxFoldedDot::Function dot) noexcept
{
    int pos = ringPos;
    for (int i = 0; i < count; ++i)
    {
        // The position moves down, so ring + pos is a window with the newest sample first; for m =
        // 16, position 0 is followed by 15. Writing the copy at pos + m keeps the window
        // contiguous, and ring[pos + d] is the input d samples ago.
        pos = (pos == 0 ? m : pos) - 1;
        ring[pos] = ring[pos + m] = in[i];
        out[2 * i] = dot (ring + pos, c, m);
        out[2 * i + 1] = g * ring[pos + d];
    }
    ringPos = pos;
}

template <typename SampleType>
void LinearPhaseOversampling<SampleType>::downPerSample (const float* in, float* out, int count, float* ring,
                                                         int& ringPos, float* centreRing, int& centreRingPos, int b,
                                                         int centreLength, int centreOffset, const float* c, float g,
                                                         int phase, GraveloxFoldedDot::Function dot) noexcept
{
    // Samples of the kept parity enter the branch ring and yield an output; the others only enter
    // the centre ring. With phase 0 an output comes before its neighbouring centre sample is
    // pushed, with phase 1 after it. splitDownInput has to reproduce exactly this order.
    int p = ringPos, q = centreRingPos;
    for (int l = 0; l < count; ++l)
    {
        const float v = in[l];
        if ((l & 1) == phase)
        {
            p = (p == 0 ? b : p) - 1;
            ring[p] = ring[p + b] = v;
            // This ring has no mirror, so the index wraps by hand. One subtraction is enough
            // because q and centreOffset are both below centreLength.
            const int ci = q + centreOffset < centreLength ? q + centreOffset : q + centreOffset - centreLength;
            const float centre = g * centreRing[ci];
            out[l >> 1] = dot (ring + p, c, b) + centre;
        }
        else
        {
            q = (q == 0 ? centreLength : q) - 1;
            centreRing[q] = v;
        }
    }
    ringPos = p;
    centreRingPos = q;
}

namespace
{
// The down block engines' first part: the branch inputs after the ring's history in linear,
// g times the centre samples in out, the rings left as the per-sample engine leaves them.
// Returns the number of outputs.
int splitDownInput (const float* in, float* out, int count, float* ring, int& ringPos, float* centreRing,
                    int& centreRingPos, int b, int centreLength, int centreOffset, float g, int phase,
                    float* linear) noexcept
{
    // Works on local positions, and reads all history before the rings change. Both in and the old
    // ring contents are needed after out has been partly written, so in and out must not overlap.
    int p = ringPos, q = centreRingPos;
    for (int i = 0; i < b - 1; ++i)
        linear[i] = ring[p + b - 2 - i];

    // Samples l with (l & 1) == phase feed the branch, the others the centre tap.
    const int outputs = (count - phase + 1) / 2;
    const int centres = count - outputs;
    const float* evens = in + phase;
    const float* odds = in + 1 - phase;
    for (int i = 0; i < outputs; ++i)
        linear[b - 1 + i] = evens[2 * i];

    // Output i meets the centre sample centreOffset before the newest one then pushed
    // (i - 1 + phase in this block); before the block's first it lies in the centre ring.
    const int fromBlock = std::clamp (centreOffset + 1 - phase, 0, outputs);
    // With centreOffset 7 and phase 0 the first 8 outputs need centre samples of earlier blocks:
    // output 0 reads q + 7 and output 7 reads q itself. With phase 1 a centre sample has already
    // been pushed before output 0, so there are 7 such outputs and output 0 reads q + 6. The clamp
    // covers blocks with fewer outputs than that.
    for (int i = 0; i < fromBlock; ++i)
    {
        int ci = q + centreOffset - phase - i;
        while (ci >= centreLength)
            ci -= centreLength;
        out[i] = g * centreRing[ci];
    }
    if (fromBlock < outputs)
    {
        // Reached only when the clamp did not cut at outputs, so the offset in brackets works out
        // to 0: output 8 in the phase 0 example takes the block's first centre sample, and each
        // later output the next one.
        const float* centres = odds + 2 * (fromBlock + phase - 1 - centreOffset);
        for (int i = 0; i < outputs - fromBlock; ++i)
            out[fromBlock + i] = g * centres[2 * i];
    }

    // The rings end as the per-sample engine leaves them; pushes that later ones overwrite
    // only move the position.
    auto skipTo = [] (int position, int skipped, int period)
    {
        // Moves the position as if the skipped samples had been pushed. From position 3, skipping
        // 20 in a period of 16 gives -17 % 16 = -1, corrected to 15, the same place as 20 single
        // steps down. The correction is needed because the remainder takes the sign of the
        // dividend.
        const int r = (int)(((long long)position - skipped) % period);
        return r < 0 ? r + period : r;
    };
    // Only the last b branch samples can survive in the ring, so of 100 outputs with b = 16 the
    // first 84 just move the position.
    int first = std::max (0, outputs - b);
    p = skipTo (p, first, b);
    for (int i = first; i < outputs; ++i)
    {
        p = (p == 0 ? b : p) - 1;
        ring[p] = ring[p + b] = evens[2 * i];
    }
    first = std::max (0, centres - centreLength);
    q = skipTo (q, first, centreLength);
    for (int i = first; i < centres; ++i)
    {
        q = (q == 0 ? centreLength : q) - 1;
        centreRing[q] = odds[2 * i];
    }
    ringPos = p;
    centreRingPos = q;

    return outputs;
}
} // namespace

template <typename SampleType>
void LinearPhaseOversampling<SampleType>::downBlockEngine (const float* in, float* out, int count, float* ring,
                                                           int& ringPos, float* centreRing, int& centreRingPos, int b,
                                                           int centreLength, int centreOffset, const float* c, float g,
                                                           int phase, float* linear, bool octet, bool useFma,
                                                           GraveloxSpectralKernel* spectral) noexcept
{
    const int outputs = splitDownInput (in, out, count, ring, ringPos, centreRing, centreRingPos, b, centreLength,
                                        centreOffset, g, phase, linear);
    // The centre terms are already in out, so every form here adds to it; one that overwrote would
    // lose them. A kernel pointer takes precedence over octet, and octet over useFma, so the octet
    // form stays 4-wide even where AVX2 exists. The zero delay and gain are placeholders that
    // adding forms have no use for.
    if (spectral != nullptr)
        GraveloxSpectralBlock::run (*spectral, linear, out, outputs, true, 0, 0.0f);
    else if (octet)
        GraveloxBlockUpsampling::downOctet (linear, out, outputs, b, c);
    else if (useFma)
        GraveloxBlockUpsampling::wide<true> (linear, out, outputs, b, c, 0, 0.0f);
    else
        GraveloxBlockUpsampling::downFourWide (linear, out, outputs, b, c);
}

template <typename SampleType>
void LinearPhaseOversampling<SampleType>::downSpectralPair (Stage& s, const float* inA, const float* inB, float* outA,
                                                            float* outB, int count, float* ringA, int& pA,
                                                            float* centreA, int& qA, float* ringB, int& pB,
                                                            float* centreB, int& qB, float* scratchA,
                                                            float* scratchB) noexcept
{
    const auto& k = *s.downKernel;
    const int b = (int)k.branchTaps.size();
    const int centreLength = (s.downTaps - 1) / 4 + 1;
    const int centreOffset = ((s.downTaps - 1) / 2 - 1) / 2;
    const int outputs = splitDownInput (inA, outA, count, ringA, pA, centreA, qA, b, centreLength, centreOffset,
                                        k.centreGain, s.decimationPhase, scratchA);
    // Count and phase are the same as for channel A, so the number of outputs is too and need not
    // be taken again.
    splitDownInput (inB, outB, count, ringB, pB, centreB, qB, b, centreLength, centreOffset, k.centreGain,
                    s.decimationPhase, scratchB);
    GraveloxSpectralBlock::runPair (s.downSpectral, scratchA, scratchB, outA, outB, outputs, true, 0, 0.0f);
}

template <typename SampleType>
void LinearPhaseOversampling<SampleType>::downStage (int j, juce::dsp::AudioBlock<float> input,
                                                     juce::dsp::AudioBlock<float> output, int count,
                                                     size_t channels) noexcept
{
    auto& s = stages[(size_t)j];
    const size_t used = (channels != 0 && channels < numChannels) ? channels : numChannels;
    // The choice is made once for all channels, on the output count. Spectral mode takes channels
    // in pairs with one scratch half each, and an odd last channel falls through to the loop
    // below.
    const auto engine = downEngineFor (s, count / 2);
    size_t ch = 0;
    if (engine == DownEngine::spectral)
        for (; ch + 1 < used; ch += 2)
            downSpectralPair (s, input.getChannelPointer (ch), input.getChannelPointer (ch + 1),
                              output.getChannelPointer (ch), output.getChannelPointer (ch + 1), count,
                              s.downRing[ch].data(), s.downRingPos[ch], s.downCentreRing[ch].data(),
                              s.downCentreRingPos[ch], s.downRing[ch + 1].data(), s.downRingPos[ch + 1],
                              s.downCentreRing[ch + 1].data(), s.downCentreRingPos[ch + 1], s.downScratch.data(),
                              s.downScratch.data() + s.downScratch.size() / 2);
    for (; ch < used; ++ch)
        runDownEngine (engine, s, input.getChannelPointer (ch), output.getChannelPointer (ch), count,
                       s.downRing[ch].data(), s.downRingPos[ch], s.downCentreRing[ch].data(), s.downCentreRingPos[ch],
                       s.downScratch.data());
}

template <typename SampleType>
void LinearPhaseOversampling<SampleType>::runDownEngine (DownEngine engine, Stage& s, const float* in, float* out,
                                                         int count, float* ring, int& p, float* centreRing, int& q,
                                                         float* scratch) noexcept
{
    const auto& k = *s.downKernel;
    const int b = (int)k.branchTaps.size();
    // For 31 taps the centre tap is at 15, which gives an offset of (15 - 1) / 2 = 7 and a ring of
    // 30 / 4 + 1 = 8. The same formulas size the ring in initProcessing and recur in the trials;
    // they must change together, or the centre term would no longer line up with the branch sum.
    const int centreLength = (s.downTaps - 1) / 4 + 1;
    const int centreOffset = ((s.downTaps - 1) / 2 - 1) / 2;
    if (engine == DownEngine::perSample)
        downPerSample (in, out, count, ring, p, centreRing, q, b, centreLength, centreOffset, k.folded.data(),
                       k.centreGain, s.decimationPhase, s.downDot);
    else
        downBlockEngine (in, out, count, ring, p, centreRing, q, b, centreLength, centreOffset, k.folded.data(),
                         k.centreGain, s.decimationPhase, scratch, engine == DownEngine::octet, cpu.avx2Fma,
                         engine == DownEngine::spectral ? &s.downSpectral : nullptr);
}

//==============================================================================
template <typename SampleType>
void LinearPhaseOversampling<SampleType>::processSamplesDownBatch (DownsampleJob* jobs, int count) noexcept
{
    if (count <= 0)
        return;
    auto& first = *jobs[0].oversampler;
    if (count == 1)
    {
        first.processSamplesDown (jobs[0].output, jobs[0].channels);
        return;
    }

    // Packing runs lanes of several jobs through one instruction stream, so all jobs must agree in
    // stage count, factor, block length, phase and kernel. Comparing kernel addresses suffices
    // because sharedKernel hands out one live object per design. The limit of four comes from the
    // block arrays below. Each job needs an oversampler of its own, as rings and stage buffers
    // belong to it.
    bool packable = count <= 4 && first.numStages > 0;
    for (int k = 0; k < count && packable; ++k)
    {
        const auto& os = *jobs[k].oversampler;
        packable = os.numStages == first.numStages && os.factor == first.factor &&
                   jobs[k].output.getNumSamples() == jobs[0].output.getNumSamples();
        for (int j = 0; j < first.numStages && packable; ++j)
            packable = os.stages[(size_t)j].downKernel.get() == first.stages[(size_t)j].downKernel.get() &&
                       os.stages[(size_t)j].decimationPhase == first.stages[(size_t)j].decimationPhase;
    }

    // Jobs that do not match run one after the other as they would alone; those without stages
    // have nothing to do.
    if (! packable)
    {
        for (int k = 0; k < count; ++k)
            if (jobs[k].oversampler->factor > 1 && jobs[k].oversampler->numStages > 0)
                jobs[k].oversampler->processSamplesDown (jobs[k].output, jobs[k].channels);
        return;
    }

    for (int k = 0; k < count; ++k)
        jassert ((int)jobs[k].output.getNumSamples() <= jobs[k].oversampler->maxBlock);

    const int s = first.numStages;
    int length = (int)first.factor * (int)jobs[0].output.getNumSamples();
    std::array<juce::dsp::AudioBlock<float>, 4> inputs, outputs;
    for (int k = 0; k < count; ++k)
        inputs[(size_t)k] = juce::dsp::AudioBlock<float> (jobs[k].oversampler->stages[(size_t)s - 1].buffer);

    // All jobs finish a stage before any starts the next, which is what puts their channels side
    // by side for packing. The outputs then become the inputs of the stage below at half the
    // length. The first job's thresholds and kernel decide for all.
    for (int j = s - 1; j >= 0; --j)
    {
        for (int k = 0; k < count; ++k)
            outputs[(size_t)k] = j >= 1
                                     ? juce::dsp::AudioBlock<float> (jobs[k].oversampler->stages[(size_t)j - 1].buffer)
                                     : jobs[k].output;
        first.downPackedStage (j, jobs, count, inputs, outputs, length);
        inputs = outputs;
        length /= 2;
    }
}

template <typename SampleType>
void LinearPhaseOversampling<SampleType>::downPackedStage (int j, DownsampleJob* jobs, int count,
                                                           const std::array<juce::dsp::AudioBlock<float>, 4>& inputs,
                                                           const std::array<juce::dsp::AudioBlock<float>, 4>& outputs,
                                                           int length) const noexcept
{
    const auto& s = stages[(size_t)j];
    const size_t sj = (size_t)j;
    // The thresholds weigh packing against the per-sample engine: a job whose own engine at this
    // length is a block engine runs that.
    bool perSampleEngines = true;
    for (int k = 0; k < count && perSampleEngines; ++k)
        perSampleEngines = downEngineFor (jobs[k].oversampler->stages[sj], length / 2) == DownEngine::perSample;
    // Two cases run each job by itself: neither pack width pays at this length, or at least one
    // job already has a block engine for it. One such job is enough to give up packing for the
    // whole stage.
    if ((packedThreshold4[sj] > length && packedThreshold8[sj] > length) || ! perSampleEngines)
    {
        for (int k = 0; k < count; ++k)
            jobs[k].oversampler->downStage (j, inputs[(size_t)k], outputs[(size_t)k], length, jobs[k].channels);
        return;
    }

    const auto& kernel = *s.downKernel;
    const int b = (int)kernel.branchTaps.size();
    const int centreLength = (s.downTaps - 1) / 4 + 1;
    const int centreOffset = ((s.downTaps - 1) / 2 - 1) / 2;

    // Lanes job by job: the lanes left after the packed groups are then whole jobs wherever the channel
    // counts allow, and those run their own block engines as they would alone.
    std::array<GraveloxPackedDecimator::Lane, 24> lanes{};
    // Four jobs of six channels fill the 24 entries. laneJob remembers the owner of every lane,
    // since after packing the remainder has to be handed back to the right oversampler.
    std::array<int, 24> laneJob{};
    int numLanes = 0;
    for (int k = 0; k < count; ++k)
    {
        auto& os = *jobs[k].oversampler;
        const size_t ck =
            (jobs[k].channels != 0 && jobs[k].channels < os.numChannels) ? jobs[k].channels : os.numChannels;
        auto& st = os.stages[sj];
        for (size_t c = 0; c < ck && c < 6; ++c)
        {
            laneJob[(size_t)numLanes] = k;
            lanes[(size_t)numLanes++] = { inputs[(size_t)k].getChannelPointer (c),
                                          outputs[(size_t)k].getChannelPointer (c),
                                          st.downRing[c].data(),
                                          st.downCentreRing[c].data(),
                                          &st.downRingPos[c],
                                          &st.downCentreRingPos[c] };
        }
    }

    const bool limitsMet = length >= 1 && b >= 1 && b <= GraveloxPackedDecimator::maxBranchLength && b % 2 == 0 &&
                           centreLength <= GraveloxPackedDecimator::maxCentreLength;
    // Lanes before next are done. With three jobs of six channels there are 18 lanes: two groups
    // of eight leave lanes 16 and 17 of the third job. If only groups of four pay, four of them
    // leave the same two.
    int next = 0;
    if (limitsMet && packedThreshold8[sj] <= length && cpu.avx2)
        for (; numLanes - next >= 8; next += 8)
            GraveloxPackedDecimator::packed8 (lanes.data() + next, length, s.decimationPhase, b, centreLength,
                                              centreOffset, kernel.centreGain, kernel.folded.data());
    if (limitsMet && packedThreshold4[sj] <= length)
        for (; numLanes - next >= 4; next += 4)
            GraveloxPackedDecimator::packed4 (lanes.data() + next, length, s.decimationPhase, b, centreLength,
                                              centreOffset, kernel.centreGain, kernel.folded.data());
    for (int k = 0; k < count && next < numLanes; ++k)
    {
        // Splits the job's lanes into those already packed and those left over. With three stereo
        // jobs and groups of four, jobs 0 and 1 are finished and job 2 has both of its lanes left.
        int packedLanes = 0, leftLanes = 0;
        for (int l = 0; l < numLanes; ++l)
            if (laneJob[(size_t)l] == k)
                ++(l < next ? packedLanes : leftLanes);
        if (leftLanes == 0)
            continue;
        auto& os = *jobs[k].oversampler;
        if (packedLanes == 0)
        {
            os.downStage (j, inputs[(size_t)k], outputs[(size_t)k], length, jobs[k].channels);
            continue;
        }
        auto& st = os.stages[sj];
        const auto engine = downEngineFor (st, length / 2);
        // The job is partly packed. Calling downStage would push the finished channels' input into
        // their rings a second time, so only the lanes from next onwards run, one by one.
        for (int l = next; l < numLanes; ++l)
        {
            if (laneJob[(size_t)l] != k)
                continue;
            auto& lane = lanes[(size_t)l];
            os.runDownEngine (engine, st, lane.input, lane.output, length, lane.ring, *lane.ringPos, lane.centreRing,
                              *lane.centreRingPos, st.downScratch.data());
        }
    }
}

//==============================================================================
template <typename SampleType>
void LinearPhaseOversampling<SampleType>::processHostReferences (juce::dsp::AudioBlock<float>& block,
                                                                 size_t channelCount) noexcept
{
    const size_t c = (channelCount > 0 && channelCount <= numChannels) ? channelCount : numChannels;
    // Channels 0 and 1 go through the oversampling chain itself, so with two or fewer there is
    // nothing to filter here.
    if (c <= 2)
        return;
    const int n = (int)block.getNumSamples();

    if (referenceMode == 0)
    {
        const int length = referenceLength;
        const int lat = length / 2;
        const float* kernel = referenceKernel.data();
        for (size_t ch = 2; ch < c; ++ch)
        {
            float* x = block.getChannelPointer (ch);
            float* ring = referenceRings[ch - 2].data();
            int pos = referenceRingPos[ch - 2];
            int quiet = referenceQuiet[ch - 2];
            for (int i = 0; i < n; ++i)
            {
                const float v = x[i];
                const bool zero = v == 0.0f;
                // The counter restarts at length + 1 with every non-zero input and drops by one
                // per zero. When it reaches 0, the last non-zero sample has been overwritten in
                // the ring, which then holds only zeros. Output and state would not change any
                // more, so the dot product can be skipped with the position left standing. A
                // smaller start value would cut off the end of the response.
                if (zero && quiet == 0)
                {
                    x[i] = 0.0f;
                    continue;
                }
                if (! zero)
                    quiet = length + 1;
                // The ring is one longer than the kernel. Starting the window at pos + 1 leaves
                // out the newest sample and so delays the result by one sample more than the
                // kernel alone. The kernel length is odd, hence the middle sample w[lat] is added
                // with its own coefficient.
                pos = (pos == 0 ? length + 1 : pos) - 1;
                ring[pos] = ring[pos + length + 1] = v;
                const float* w = ring + pos + 1;
                x[i] = referenceDot (w, kernel, length) + referenceCentre * w[lat];
                if (zero && quiet > 0)
                    --quiet;
            }
            referenceRingPos[ch - 2] = pos;
            referenceQuiet[ch - 2] = quiet;
        }
        return;
    }

    if (referenceMode == 3)
    {
        // Works in pieces of at most maxBlock because the linear history buffers have room for no
        // more beyond the kernel length. Channels go in pairs, with a null partner when the last
        // one is alone.
        for (size_t ch = 2; ch < c; ch += 2)
            for (int done = 0; done < n; done += maxBlock)
                referenceBlockForm (block.getChannelPointer (ch) + done,
                                    ch + 1 < c ? block.getChannelPointer (ch + 1) + done : nullptr, ch - 2,
                                    std::min (maxBlock, n - done));
        return;
    }

    // One engine serves two channels: engine 0 takes channels 2 and 3, engine 1 channels 4 and 5.
    // Their extra sample of delay comes from the leading zero in the response given to prepare.
    auto run = [&] (auto& engines)
    {
        for (size_t ch = 2; ch < c; ch += 2)
        {
            auto& engine = engines[(ch - 2) / 2];
            engine.processBlock (block.getChannelPointer (ch), ch + 1 < c ? block.getChannelPointer (ch + 1) : nullptr,
                                 n);
        }
    };
    if (referenceMode == 1)
        run (referenceFir128);
    else
        run (referenceFir64);
}

template <typename SampleType>
void LinearPhaseOversampling<SampleType>::referenceBlockForm (float* a, float* b, size_t first, int n) noexcept
{
    const int length = referenceLength;
    const int lat = length / 2;
    float* la = referenceLinear[first].data();
    float* lb = referenceLinear[first + 1].data();
    float* xs[2] = { a, b };
    float* ls[2] = { la, lb };
    const int channels = b != nullptr ? 2 : 1;

    // The line holds the last `length` inputs, then the block; output j reads line[j ..
    // j + length - 1], which ends one sample before its own input (the extra sample of delay).
    // Each output starts as its centre term; the forms below add the folded sums (an odd
    // length: length / 2 pairs, the centre left out).
    for (int k = 0; k < channels; ++k)
    {
        // The input must be saved first, because the next loop overwrites the same channel with
        // centre terms. Output i takes its centre from line[i + lat], which lies lat + 1 samples
        // before its own input.
        std::memcpy (ls[k] + length, xs[k], sizeof (float) * (size_t)n);
        for (int i = 0; i < n; ++i)
            xs[k][i] = referenceCentre * ls[k][i + lat];
    }

    if (n >= referenceSpectralFrom)
    {
        if (channels == 2)
            GraveloxSpectralBlock::runPair (referenceSpectral, la, lb, a, b, n, true, 0, 0.0f);
        else
            GraveloxSpectralBlock::run (referenceSpectral, la, a, n, true, 0, 0.0f);
    }
    else
        for (int k = 0; k < channels; ++k)
        {
            if (cpu.avx2Fma)
                GraveloxBlockUpsampling::wide<true> (ls[k], xs[k], n, length, referenceKernel.data(), 0, 0.0f);
            else
                GraveloxBlockUpsampling::downFourWide (ls[k], xs[k], n, length, referenceKernel.data());
        }

    // Moves the newest inputs to the front as history for the next call. For a block shorter than
    // the kernel source and target overlap, which memcpy would not allow.
    for (int k = 0; k < channels; ++k)
        std::memmove (ls[k], ls[k] + n, sizeof (float) * (size_t)length);
}

template <typename SampleType> void LinearPhaseOversampling<SampleType>::prepareReferenceFIR()
{
    referenceKernel.clear();
    referenceMode = 0;
    // Only a six-channel oversampler with real oversampling gets a reference filter; for all
    // others the kernel stays empty.
    if (numChannels != 6 || factor <= 1 || maxBlock <= 0)
        return;

    // The chain delays by lat host samples and is symmetric about that point, so its response
    // spans 2 * lat + 1 samples: a latency of 18 gives 37 coefficients with the centre at index
    // 18.
    const int lat = (int)std::nearbyint (latency);
    referenceLength = 2 * lat + 1;
    const int length = referenceLength;

    juce::AudioBuffer<float> scratch (6, maxBlock);
    reset();

    // Measure the chain's impulse response through the per-sample engines.
    std::vector<float> r;
    r.reserve ((size_t)length);
    // Sends a single 1 through channel 0 and collects the output block by block until the response
    // is complete. With 37 samples wanted and a maxBlock of 16 the blocks are 16, 16 and 5; only
    // the first contains the impulse. The reset before it matters, since older history would add
    // to the measurement.
    while ((int)r.size() < length)
    {
        const int n = std::min (length - (int)r.size(), maxBlock);
        scratch.clear();
        if (r.empty())
            scratch.setSample (0, 0, 1.0f);
        juce::dsp::AudioBlock<float> block (scratch.getArrayOfWritePointers(), 6, (size_t)n);
        processSamplesUp (juce::dsp::AudioBlock<const float> (block), 1);
        processSamplesDown (block, 1);
        for (int i = 0; i < n; ++i)
            r.push_back (scratch.getSample (0, i));
    }

    // Keeps one half of the response, averaged with its mirror image so that small rounding
    // differences between the sides vanish. The centre has no partner and is stored apart.
    referenceKernel.resize ((size_t)lat);
    for (int j = 0; j < lat; ++j)
        referenceKernel[(size_t)j] = (r[(size_t)j] + r[(size_t)(length - 1 - j)]) * 0.5f;
    referenceCentre = r[(size_t)lat];
    referenceDot = selectFoldedDot (cpu, length);
    for (auto& ring : referenceRings)
        ring.assign ((size_t)(2 * (length + 1)), 0.0f);
    for (auto& linear : referenceLinear)
        linear.assign ((size_t)(length + maxBlock), 0.0f);
    GraveloxSpectralBlock::prepare (referenceSpectral, referenceKernel.data(), length, cpu.avx2Fma);

    const bool partitioned = length >= 128;
    if (partitioned)
    {
        // Unfolds the response for the partitioned engines, with a zero in front for the extra
        // sample of delay. For length 129, entries 1 to 64 hold the first half, entry 65 the
        // centre and entries 66 to 129 the half in reverse.
        std::vector<float> full ((size_t)length + 1, 0.0f);
        for (int t = 0; t < length; ++t)
            full[(size_t)t + 1] = t < lat ? referenceKernel[(size_t)t]
                                          : (t == lat ? referenceCentre : referenceKernel[(size_t)(length - 1 - t)]);
        for (auto& e : referenceFir128)
            e.prepare (full);
        for (auto& e : referenceFir64)
            e.prepare (full);
    }

    // One choice per kernel and CPU in the process: oversamplers built alike filter alike,
    // whatever the timings of the moment (and the second one times nothing).
    const int trialLength = std::min (maxBlock, 512);
    std::vector<int> key{ (int)factor, length, trialLength, cpu.avx2 ? 1 : 0, cpu.avx2Fma ? 1 : 0, cpu.amd ? 1 : 0 };
    for (const auto& s : stages)
        key.insert (key.end(), { s.upTaps, s.downTaps, s.designCode });
    static std::map<std::vector<int>, std::pair<int, int>> cache;
    static std::mutex cacheMutex;
    // Held through the whole trial, so a second oversampler of the same build waits and then finds
    // the result instead of timing against the first.
    std::lock_guard<std::mutex> lock (cacheMutex);
    static int generation = -1;
    if (generation != GraveloxDSP::trialCacheGeneration())
    {
        cache.clear();
        generation = GraveloxDSP::trialCacheGeneration();
    }
    // Only the decision is cached; the kernel has been measured for this object above. A negative
    // entry records that no mode was accepted, which leaves the kernel empty. The reset clears
    // what the impulse measurement left in the rings.
    if (auto it = cache.find (key); it != cache.end())
    {
        referenceMode = it->second.first < 0 ? 0 : it->second.first;
        referenceSpectralFrom = it->second.second;
        if (it->second.first < 0)
            referenceKernel.clear();
        reset();
        return;
    }

    std::array<bool, 4> passed{ false, false, false, false };
    // Every mode has to reproduce the chain before it may compete on speed. Modes 1 and 2 are left
    // out for kernels shorter than 128, since their engines were not prepared.
    for (int mode = 0; mode < 4; ++mode)
    {
        if (! partitioned && (mode == 1 || mode == 2))
            continue;
        referenceMode = mode;
        reset();
        passed[(size_t)mode] = lat > 0 && verifyReferenceMode (scratch);
    }

    std::array<std::array<double, 5>, 4> times{};
    // The processor's call: a host block of up to 512 samples on channels 2 to 5.
    juce::dsp::AudioBlock<float> trialBlock (scratch.getArrayOfWritePointers(), 6, (size_t)trialLength);
    auto timeCall = [&] (int call)
    {
        // The call filters in place, so the input is written anew each time, outside the timed
        // part. Values run from 0.3 to about 0.49 and are never zero, which keeps mode 0 from
        // taking its shortcut for silence and looking faster than it is.
        for (int ch = 2; ch < 6; ++ch)
            for (int i = 0; i < trialLength; ++i)
                scratch.setSample (ch, i, (float)((double)((i + call + ch) % 19) * 0.2 / 19.0 + 0.3));
        const double start = juce::Time::getMillisecondCounterHiRes();
        processHostReferences (trialBlock, 6);
        return juce::Time::getMillisecondCounterHiRes() - start;
    };

    // Mode 3's switch: the transforms cost about the same for any call up to the trial length,
    // the direct form grows with the length; they break even at length * spectral / direct.
    referenceSpectralFrom = never;
    if (passed[3])
    {
        referenceMode = 3;
        // Setting the switch to never forces the direct form and 0 forces the transforms. Each
        // timed call follows an untimed one of the same form, so caches are warm, and the median
        // of five discards single outliers.
        std::array<double, 5> direct{}, spectral{};
        for (int pass = 0; pass < 5; ++pass)
        {
            referenceSpectralFrom = never;
            timeCall (pass);
            direct[(size_t)pass] = timeCall (pass + 1);
            referenceSpectralFrom = 0;
            timeCall (pass);
            spectral[(size_t)pass] = timeCall (pass + 1);
        }
        referenceSpectralFrom = GraveloxOversamplingTrials::referenceSpectralThreshold (
            trialLength, GraveloxOversamplingTrials::medianOfFive (direct),
            GraveloxOversamplingTrials::medianOfFive (spectral));
    }
    for (int pass = 0; pass < 5; ++pass)
    {
        // The starting mode rotates: pass 2 visits 2, 3, 0, 1. No mode is therefore tied to one
        // place in the order.
        for (int visit = 0; visit < 4; ++visit)
        {
            const int mode = (pass + visit) % 4;
            if (! passed[(size_t)mode])
                continue;
            referenceMode = mode;
            reset();
            double sum = 0.0;
            // The first four of 14 calls only warm up; the other ten make up the time compared.
            for (int call = 0; call < 14; ++call)
            {
                const double t = timeCall (call);
                if (call >= 4)
                    sum += t;
            }
            times[(size_t)mode][(size_t)pass] = sum;
        }
        // A mode more than twice as slow as the best of this pass leaves the trial (the
        // per-sample mode on long kernels), which keeps prepare short.
        double best = -1.0;
        for (size_t mode = 0; mode < 4; ++mode)
            if (passed[mode] && (best < 0.0 || times[mode][(size_t)pass] < best))
                best = times[mode][(size_t)pass];
        for (size_t mode = 0; mode < 4; ++mode)
            if (passed[mode] && GraveloxOversamplingTrials::leavesReferenceTrial (times[mode][(size_t)pass], best))
                passed[mode] = false;
    }

    const int choice = GraveloxOversamplingTrials::chooseReferenceMode (passed, times);
    // Stores the switch point of mode 3 with the mode, as both are needed on a cache hit. A
    // negative choice is stored too, so a failed trial is not repeated.
    cache[key] = { choice, referenceSpectralFrom };
    referenceMode = choice < 0 ? 0 : choice;
    if (choice < 0)
        referenceKernel.clear();
    reset();
}

template <typename SampleType>
bool LinearPhaseOversampling<SampleType>::verifyReferenceMode (juce::AudioBuffer<float>& scratch)
{
    const int length = referenceLength;
    // Two kernel lengths of signal are followed by a little more than one of silence, so the check
    // also covers the decay to zero and the point where mode 0 stops computing.
    const int total = 3 * length + 4;
    uint32_t state = 42;
    float previous0 = 0.0f, previous1 = 0.0f;
    int done = 0;

    while (done < total)
    {
        // Block lengths vary to catch faults in the state carried between calls: 37, then 74, then
        // 59, unless maxBlock or the remaining count is smaller.
        const int n = std::min ({ total - done, maxBlock, (done % 89) + 37 });
        scratch.clear();
        for (int i = 0; i < n; ++i)
        {
            const int k = done + i;
            // A fixed start value gives every mode the same noise. The upper 24 bits divided by
            // 2^23, less 1, lie from -1 up to but not including 1. The second channel mixes this
            // with a periodic ramp, so swapped channels would show.
            state = state * 1664525u + 1013904223u;
            float d = 0.0f, e = 0.0f;
            if (k < 2 * length)
            {
                d = (float)((double)(state >> 8) * (1.0 / 8388608.0) - 1.0);
                e = (float)((k % 17) - 8) * 0.13f * 0.125f + d * 0.37f;
            }
            scratch.setSample (0, i, d);
            scratch.setSample (2, i, d);
            scratch.setSample (1, i, e);
            scratch.setSample (3, i, e);
        }

        juce::dsp::AudioBlock<float> block (scratch.getArrayOfWritePointers(), 6, (size_t)n);
        processSamplesUp (juce::dsp::AudioBlock<const float> (block), 2);
        processSamplesDown (block, 2);
        processHostReferences (block, 4);

        for (int i = 0; i < n; ++i)
        {
            // The reference filter is one sample later than the chain, so its sample i is compared
            // with the chain's sample i - 1. At the start of a block that is the last sample of
            // the previous one, kept in previous0 and previous1.
            const float main0 = i == 0 ? previous0 : scratch.getSample (0, i - 1);
            const float main1 = i == 0 ? previous1 : scratch.getSample (1, i - 1);
            const float ref0 = scratch.getSample (2, i), ref1 = scratch.getSample (3, i);
            if (! std::isfinite (ref0) || ! std::isfinite (ref1) || ! (std::abs (ref0 - main0) <= 2e-5f) ||
                ! (std::abs (ref1 - main1) <= 2e-5f))
                return false;
        }
        previous0 = scratch.getSample (0, n - 1);
        previous1 = scratch.getSample (1, n - 1);
        done += n;
    }
    return true;
}

//==============================================================================
namespace
{
float trialSignal (int n) noexcept
{
    const auto t = (float)n;
    return 0.4f * std::sin (0.037f * t) + 0.23f * std::cos (0.173f * t);
}

double secondsBetween (std::chrono::steady_clock::time_point a, std::chrono::steady_clock::time_point b)
{
    return (double)std::chrono::duration_cast<std::chrono::nanoseconds> (b - a).count() / 1e9;
}

template <typename Fn> double timed (Fn&& fn)
{
    const auto start = std::chrono::steady_clock::now();
    fn();
    return secondsBetween (start, std::chrono::steady_clock::now());
}

// The limit is absolute, 2e-6 against trial signals that stay below 0.63. Both tests are negated
// comparisons, so a NaN in the candidate counts as disagreement. Exact equality cannot be asked,
// as the engines add in different orders.
bool agrees (const float* candidate, const float* reference, int n) noexcept
{
    for (int i = 0; i < n; ++i)
        if (! (std::abs (candidate[i]) <= std::numeric_limits<float>::max()) ||
            ! (std::abs (candidate[i] - reference[i]) <= 2e-6f))
            return false;
    return true;
}

// Rings hold copies of the input and no arithmetic results, so engines that keep the same state
// must match exactly. The vector b has to be at least as long as a.
bool identical (const std::vector<float>& a, const std::vector<float>& b) noexcept
{
    for (size_t i = 0; i < a.size(); ++i)
        if (! (a[i] == b[i]))
            return false;
    return true;
}

// One lock per trial cache, held while measuring. Oversamplers prepared at the same time thus do
// not disturb each other's timing within one kind of trial, and the later one finds the cached
// result.
std::mutex packedMutex, blockUpMutex, tiledUpMutex, blockDownMutex, spectralMutex;
} // namespace

template <typename SampleType> void LinearPhaseOversampling<SampleType>::preparePackedDecimator()
{
    if (numStages == 0)
        return;
    static std::map<std::pair<int, int>, std::array<int, 2>> cache;
    std::lock_guard<std::mutex> lock (packedMutex);
    static int generation = -1;
    // A change of the generation number discards all results, so the next prepare measures afresh.
    if (generation != GraveloxDSP::trialCacheGeneration())
    {
        cache.clear();
        generation = GraveloxDSP::trialCacheGeneration();
    }

    for (int j = 0; j < numStages; ++j)
    {
        const auto& s = stages[(size_t)j];
        const auto key = std::make_pair (s.downTaps, s.designCode);
        auto it = cache.find (key);
        if (it == cache.end())
        {
            const auto& k = *s.downKernel;
            const int b = (int)k.branchTaps.size();
            const int centreLength = (s.downTaps - 1) / 4 + 1;
            const int centreOffset = ((s.downTaps - 1) / 2 - 1) / 2;
            auto select = [&] (int lanes, int phase)
            {
                return GraveloxPackedDecimator::selectThreshold (lanes, phase, b, centreLength, centreOffset,
                                                                 k.centreGain, k.folded.data(), s.downDot, cpu.avx2);
            };
            // The cache key does not contain the phase, so the threshold must hold for both; the
            // larger, more cautious one is kept.
            const int four = std::max (select (4, 0), select (4, 1));
            const int eight = std::max (select (8, 0), select (8, 1));
            it = cache.emplace (key, std::array<int, 2>{ four, eight }).first;
        }
        packedThreshold4[(size_t)j] = it->second[0];
        packedThreshold8[(size_t)j] = it->second[1];
    }
}

template <typename SampleType> void LinearPhaseOversampling<SampleType>::prepareBlockUpsampler()
{
    static std::map<std::pair<int, int>, int> cache;
    std::lock_guard<std::mutex> lock (blockUpMutex);
    static int generation = -1;
    if (generation != GraveloxDSP::trialCacheGeneration())
    {
        cache.clear();
        generation = GraveloxDSP::trialCacheGeneration();
    }

    for (auto& s : stages)
    {
        // Stages with up to 410 taps are not tried and keep the value never set in initProcessing.
        if (s.upTaps <= 410)
            continue;
        const auto key = std::make_pair (s.upTaps, s.designCode);
        auto it = cache.find (key);
        if (it == cache.end())
        {
            const auto& k = *s.upKernel;
            const int m = (int)k.branchTaps.size();
            const bool fma = cpu.avx2Fma;
            const int threshold = GraveloxOversamplingTrials::blockUpThreshold (
                [&] (int size)
                {
                    GraveloxOversamplingTrials::countTimedMeasurement();
                    std::vector<float> input ((size_t)size), outA ((size_t)(2 * size)), outB ((size_t)(2 * size));
                    std::vector<float> ringA ((size_t)(2 * m)), ringB ((size_t)(2 * m)),
                        scratch ((size_t)(size + m - 1));
                    for (int n = 0; n < size; ++n)
                        input[(size_t)n] = trialSignal (n);

                    // Each pass starts both engines from empty rings of their own, and the best of
                    // three passes counts. Both see the same input for 24 blocks while their
                    // histories fill, so the comparison of outputs covers the start as well as the
                    // settled state. One deviation clears the flag for good.
                    GraveloxOversamplingTrials::BlockUpMeasurement result{ true, 1e30, 1e30 };
                    for (int pass = 0; pass < 3; ++pass)
                    {
                        std::fill (ringA.begin(), ringA.end(), 0.0f);
                        std::fill (ringB.begin(), ringB.end(), 0.0f);
                        int posA = 0, posB = 0;
                        double sumPer = 0.0, sumBlock = 0.0;
                        for (int blk = 0; blk < 24; ++blk)
                        {
                            auto per = [&]
                            {
                                upPerSample (input.data(), outA.data(), size, ringA.data(), posA, m, k.folded.data(),
                                             k.centreDelay, k.centreGain, s.upDot);
                            };
                            auto block = [&]
                            {
                                GraveloxBlockUpsampling::process (input.data(), outB.data(), size, ringB.data(), posB,
                                                                  m, k.folded.data(), k.centreDelay, k.centreGain,
                                                                  scratch.data(), fma);
                            };
                            if (blk % 2 == 0)
                            {
                                sumPer += timed (per);
                                sumBlock += timed (block);
                            }
                            else
                            {
                                sumBlock += timed (block);
                                sumPer += timed (per);
                            }
                            result.equal = result.equal && agrees (outB.data(), outA.data(), 2 * size);
                        }
                        result.bestPerSample = std::min (result.bestPerSample, sumPer);
                        result.bestBlock = std::min (result.bestBlock, sumBlock);
                    }
                    return result;
                });
            it = cache.emplace (key, threshold).first;
        }
        s.blockUpFrom = it->second;
    }
}

template <typename SampleType> void LinearPhaseOversampling<SampleType>::prepareTiledUpsampler()
{
    static std::map<std::pair<std::pair<int, int>, int>, int> cache;
    std::lock_guard<std::mutex> lock (tiledUpMutex);
    static int generation = -1;
    if (generation != GraveloxDSP::trialCacheGeneration())
    {
        cache.clear();
        generation = GraveloxDSP::trialCacheGeneration();
    }

    for (auto& s : stages)
    {
        if (s.upTaps <= 94)
            continue;
        // The block threshold is part of the key because it decides which engine the tiled one has
        // to beat; a result against another opponent would not apply.
        const auto key = std::make_pair (std::make_pair (s.upTaps, s.designCode), s.blockUpFrom);
        auto it = cache.find (key);
        if (it == cache.end())
        {
            const auto& k = *s.upKernel;
            const int m = (int)k.branchTaps.size();
            const bool fma = cpu.avx2Fma;
            const int blockFrom = s.blockUpFrom;
            const int threshold = GraveloxOversamplingTrials::tiledUpThreshold (
                [&] (int size)
                {
                    GraveloxOversamplingTrials::countTimedMeasurement();
                    GraveloxOversamplingTrials::TiledUpMeasurement result;
                    // The tiled engine must beat what would otherwise run at this size. With a
                    // block threshold of 256, sizes of 256 and more are timed against the block
                    // engine and smaller ones against the per-sample engine.
                    const bool baselineIsBlock = size >= blockFrom;
                    std::vector<float> input ((size_t)size), outBase ((size_t)(2 * size)),
                        outTiled ((size_t)(2 * size));
                    std::vector<float> ringBase ((size_t)(2 * m)), ringTiled ((size_t)(2 * m)),
                        scratch ((size_t)(size + m - 1));

                    for (int rep = 0; rep < 5; ++rep)
                    {
                        std::fill (ringBase.begin(), ringBase.end(), 0.0f);
                        std::fill (ringTiled.begin(), ringTiled.end(), 0.0f);
                        int posBase = 0, posTiled = 0;
                        double sumBase = 0.0, sumTiled = 0.0;
                        for (int r = 0; r < 12; ++r)
                        {
                            for (int n = 0; n < size; ++n)
                                input[(size_t)n] = trialSignal (r * size + n);
                            auto base = [&]
                            {
                                if (baselineIsBlock)
                                    GraveloxBlockUpsampling::process (input.data(), outBase.data(), size,
                                                                      ringBase.data(), posBase, m, k.folded.data(),
                                                                      k.centreDelay, k.centreGain, scratch.data(), fma);
                                else
                                    upPerSample (input.data(), outBase.data(), size, ringBase.data(), posBase, m,
                                                 k.folded.data(), k.centreDelay, k.centreGain, s.upDot);
                            };
                            auto tiledRun = [&]
                            {
                                GraveloxBlockUpsampling::tiled (input.data(), outTiled.data(), size, ringTiled.data(),
                                                                posTiled, m, k.folded.data(), k.centreDelay,
                                                                k.centreGain, scratch.data(), fma);
                            };
                            double tBase, tTiled;
                            // The order alternates with round and repetition to even out cache
                            // effects. The first two of twelve rounds are not counted.
                            if ((rep + r) % 2 == 0)
                            {
                                tBase = timed (base);
                                tTiled = timed (tiledRun);
                            }
                            else
                            {
                                tTiled = timed (tiledRun);
                                tBase = timed (base);
                            }
                            if (r >= 2)
                            {
                                sumBase += tBase;
                                sumTiled += tTiled;
                            }
                            // Position and ring must match exactly, because the engines take over
                            // from one another between blocks. A mismatch ends the measurement at
                            // once; its timings no longer matter.
                            if (posBase != posTiled || ! identical (ringBase, ringTiled) ||
                                ! agrees (outTiled.data(), outBase.data(), 2 * size))
                            {
                                result.mismatch = true;
                                return result;
                            }
                        }
                        result.baseline[(size_t)rep] = sumBase;
                        result.tiled[(size_t)rep] = sumTiled;
                        // A sum of zero means the clock did not resolve the work, so no ratio can
                        // be formed and further repetitions are not run.
                        if (! (sumBase > 0.0))
                            return result;
                    }
                    return result;
                });
            it = cache.emplace (key, threshold).first;
        }
        s.tiledUpFrom = it->second;
    }
}

template <typename SampleType> void LinearPhaseOversampling<SampleType>::prepareBlockDownsampler()
{
    static std::map<std::pair<int, int>, std::pair<int, int>> cache;
    std::lock_guard<std::mutex> lock (blockDownMutex);
    static int generation = -1;
    if (generation != GraveloxDSP::trialCacheGeneration())
    {
        cache.clear();
        generation = GraveloxDSP::trialCacheGeneration();
    }

    for (auto& s : stages)
    {
        if (s.downTaps < 95)
            continue;
        const auto key = std::make_pair (s.downTaps, s.designCode);
        auto it = cache.find (key);
        if (it == cache.end())
        {
            const auto& k = *s.downKernel;
            const int b = (int)k.branchTaps.size();
            const int centreLength = (s.downTaps - 1) / 4 + 1;
            const int centreOffset = ((s.downTaps - 1) / 2 - 1) / 2;
            const bool fma = cpu.avx2Fma;

            const auto pair = GraveloxOversamplingTrials::downThresholds (
                [&] (int count, int phase)
                {
                    GraveloxOversamplingTrials::countTimedMeasurement();
                    GraveloxOversamplingTrials::DownMeasurement result;
                    // Each engine owns its rings, positions and output, so all three process the
                    // same stream independently. The scratch holds a single line here, since no
                    // channels are paired.
                    struct EngineState
                    {
                        std::vector<float> ring, centreRing, output, scratch;
                        int p = 0, q = 0;
                    };
                    std::vector<float> input ((size_t)(2 * count));
                    for (int rep = 0; rep < 5; ++rep)
                    {
                        std::array<EngineState, 3> e;
                        for (auto& st : e)
                        {
                            st.ring.assign ((size_t)(2 * b), 0.0f);
                            st.centreRing.assign ((size_t)centreLength, 0.0f);
                            st.output.assign ((size_t)count, 0.0f);
                            st.scratch.assign ((size_t)(b - 1 + count), 0.0f);
                        }
                        std::array<double, 3> sums{};
                        for (int blk = 0; blk < 12; ++blk)
                        {
                            for (int n = 0; n < 2 * count; ++n)
                                input[(size_t)n] = trialSignal (2 * count * blk + n);
                            const int r = rep + blk;
                            // Engine 0 is the per-sample form, 1 the block form and 2 the octet
                            // form. The first one visited moves on with every block and
                            // repetition, so each takes every place in the order.
                            for (int visit = 0; visit < 3; ++visit)
                            {
                                const int engine = (r + visit) % 3;
                                auto& st = e[(size_t)engine];
                                const double t = timed (
                                    [&]
                                    {
                                        if (engine == 0)
                                            downPerSample (input.data(), st.output.data(), 2 * count, st.ring.data(),
                                                           st.p, st.centreRing.data(), st.q, b, centreLength,
                                                           centreOffset, k.folded.data(), k.centreGain, phase,
                                                           s.downDot);
                                        else
                                            downBlockEngine (input.data(), st.output.data(), 2 * count, st.ring.data(),
                                                             st.p, st.centreRing.data(), st.q, b, centreLength,
                                                             centreOffset, k.folded.data(), k.centreGain, phase,
                                                             st.scratch.data(), engine == 2, fma);
                                    });
                                if (blk >= 2)
                                    sums[(size_t)engine] += t;
                            }
                            // Checked after every block, warm-up included, with the per-sample
                            // engine as the standard. Unlike in the tiled trial a mismatch rules
                            // out only the engine concerned, and measuring goes on for the other.
                            for (int engine = 1; engine < 3; ++engine)
                            {
                                const auto& st = e[(size_t)engine];
                                const bool same = st.p == e[0].p && st.q == e[0].q && identical (st.ring, e[0].ring) &&
                                                  identical (st.centreRing, e[0].centreRing) &&
                                                  agrees (st.output.data(), e[0].output.data(), count);
                                if (! same)
                                    (engine == 1 ? result.valid1 : result.valid2) = false;
                            }
                        }
                        result.sums[(size_t)rep] = sums;
                    }
                    return result;
                });
            it = cache.emplace (key, pair).first;
        }
        // Both thresholds come from one measurement: the first admits the block form, the second
        // the octet form, and downEngineFor weighs them per block.
        s.blockDownFrom = it->second.first;
        s.octetDownFrom = it->second.second;
    }
}

template <typename SampleType> void LinearPhaseOversampling<SampleType>::prepareSpectralEngines()
{
    // Key: direction, taps, design code, phase and the thresholds of the engines it competes with.
    using Key = std::array<int, 7>;
    static std::map<Key, int> cache;
    std::lock_guard<std::mutex> lock (spectralMutex);
    static int generation = -1;
    if (generation != GraveloxDSP::trialCacheGeneration())
    {
        cache.clear();
        generation = GraveloxDSP::trialCacheGeneration();
    }

    for (auto& s : stages)
        for (int direction = 0; direction < 2; ++direction)
        {
            const bool up = direction == 0;
            // The down key includes the phase because downSpectralPair takes it from the stage, so
            // only that phase is measured. The up direction has no phase and stores 0. The other
            // thresholds are in the key since they decide the opponent.
            const Key key =
                up ? Key{ 0, s.upTaps, s.designCode, 0, s.blockUpFrom, s.tiledUpFrom, 0 }
                   : Key{ 1, s.downTaps, s.designCode, s.decimationPhase, s.blockDownFrom, s.octetDownFrom, 0 };
            auto it = cache.find (key);
            if (it == cache.end())
            {
                const int b = (int)(up ? s.upKernel : s.downKernel)->branchTaps.size();
                const int centreLength = (s.downTaps - 1) / 4 + 1;
                const int threshold = GraveloxOversamplingTrials::tiledUpThreshold (
                    [&] (int size)
                    {
                        GraveloxOversamplingTrials::countTimedMeasurement();
                        // The same rule as the tiled trial: the spectral engine against the engine
                        // the thresholds pick at this size, both from silence on the same input, over
                        // two channels as the spectral engine pairs them.
                        GraveloxOversamplingTrials::TiledUpMeasurement result;
                        // The size counts the stage's lower-rate samples in both directions:
                        // inputs going up, outputs going down. That is also the number upEngineFor
                        // and downEngineFor compare with their thresholds.
                        const int inputs = up ? size : 2 * size;
                        struct EngineState
                        {
                            std::array<std::vector<float>, 2> ring, centreRing, output, scratch;
                            std::array<int, 2> p{}, q{};
                        };
                        std::vector<float> input ((size_t)inputs);
                        // The spectral thresholds of this stage are still at never during its
                        // trial, so these calls return the best of the other engines and the
                        // spectral one is not timed against itself.
                        const auto baseUp = upEngineFor (s, size);
                        const auto baseDown = downEngineFor (s, size);
                        for (int rep = 0; rep < 5; ++rep)
                        {
                            std::array<EngineState, 2> e;
                            for (auto& st : e)
                                for (size_t ch = 0; ch < 2; ++ch)
                                {
                                    st.ring[ch].assign ((size_t)(2 * b), 0.0f);
                                    st.centreRing[ch].assign ((size_t)centreLength, 0.0f);
                                    st.output[ch].assign ((size_t)(up ? 2 * size : size), 0.0f);
                                    st.scratch[ch].assign ((size_t)(b - 1 + size), 0.0f);
                                }
                            std::array<double, 2> sums{};
                            for (int r = 0; r < 7; ++r)
                            {
                                for (int n = 0; n < inputs; ++n)
                                    input[(size_t)n] = trialSignal (r * inputs + n);
                                for (int visit = 0; visit < 2; ++visit)
                                {
                                    const int engine = (rep + r + visit) % 2;
                                    auto& st = e[(size_t)engine];
                                    const double t = timed (
                                        [&]
                                        {
                                            const float* in = input.data();
                                            // Both channels receive the same input but have
                                            // separate rings and scratch. One paired call is set
                                            // against two single runs of the other engine, since
                                            // sharing the transform is where the saving lies.
                                            if (engine == 1 && up)
                                                GraveloxBlockUpsampling::spectralPair (
                                                    in, in, st.output[0].data(), st.output[1].data(), size,
                                                    st.ring[0].data(), st.p[0], st.ring[1].data(), st.p[1], b,
                                                    s.upSpectral, s.upKernel->centreDelay, s.upKernel->centreGain,
                                                    st.scratch[0].data(), st.scratch[1].data());
                                            else if (engine == 1)
                                                downSpectralPair (s, in, in, st.output[0].data(), st.output[1].data(),
                                                                  inputs, st.ring[0].data(), st.p[0],
                                                                  st.centreRing[0].data(), st.q[0], st.ring[1].data(),
                                                                  st.p[1], st.centreRing[1].data(), st.q[1],
                                                                  st.scratch[0].data(), st.scratch[1].data());
                                            else
                                                for (size_t ch = 0; ch < 2; ++ch)
                                                {
                                                    if (up)
                                                        runUpEngine (baseUp, s, in, st.output[ch].data(), size,
                                                                     st.ring[ch].data(), st.p[ch],
                                                                     st.scratch[ch].data());
                                                    else
                                                        runDownEngine (baseDown, s, in, st.output[ch].data(), inputs,
                                                                       st.ring[ch].data(), st.p[ch],
                                                                       st.centreRing[ch].data(), st.q[ch],
                                                                       st.scratch[ch].data());
                                                }
                                        });
                                    // Two of the seven rounds warm up and five count, while the
                                    // comparison below covers all seven.
                                    if (r >= 2)
                                        sums[(size_t)engine] += t;
                                }
                                const auto &a = e[0], &c = e[1];
                                // Both channels are compared, since a paired transform could be
                                // right for one and wrong for the other. Rings and positions must
                                // be equal, outputs only within the tolerance of agrees.
                                for (size_t ch = 0; ch < 2; ++ch)
                                    if (a.p[ch] != c.p[ch] || a.q[ch] != c.q[ch] ||
                                        ! identical (a.ring[ch], c.ring[ch]) ||
                                        ! identical (a.centreRing[ch], c.centreRing[ch]) ||
                                        ! agrees (c.output[ch].data(), a.output[ch].data(), (int)a.output[ch].size()))
                                    {
                                        result.mismatch = true;
                                        return result;
                                    }
                            }
                            result.baseline[(size_t)rep] = sums[0];
                            result.tiled[(size_t)rep] = sums[1];
                            if (! (sums[0] > 0.0))
                                return result;
                        }
                        return result;
                    });
                it = cache.emplace (key, threshold).first;
            }
            (up ? s.spectralUpFrom : s.spectralDownFrom) = it->second;
        }
}

// The member definitions live here and not in the header, so only the float version is available
// to the rest of the program; another sample type would not link.
template class LinearPhaseOversampling<float>;
