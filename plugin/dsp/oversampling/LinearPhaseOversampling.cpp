#include "dsp/oversampling/LinearPhaseOversampling.h"

#include "dsp/oversampling/BlockUpsampling.h"

#include <chrono>
#include <cmath>
#include <limits>
#include <map>
#include <mutex>

namespace
{
double besselI0 (double x)
{
    // Power series; terms shrink fast enough for the betas in use (below 20).
    const double q = 0.25 * x * x;
    double term = 1.0, sum = 1.0;
    for (int k = 1; k < 500; ++k)
    {
        term *= q / ((double) k * (double) k);
        sum += term;
        if (term < sum * 1e-18)
            break;
    }
    return sum;
}

std::mutex kernelCacheMutex;
} // namespace

//==============================================================================
template <typename SampleType>
LinearPhaseOversampling<SampleType>::LinearPhaseOversampling (size_t channels, size_t factorToUse, int defaultTaps,
                                                              std::array<int, 4> upTaps, int designCode,
                                                              std::array<int, 4> downTaps,
                                                              std::array<int, 4> variants)
    : numChannels (channels), factor (factorToUse), cpu (*GraveloxDSP::cpuFeatures())
{
    if (cpu.amd && cpu.avx2Fma)
        (void) amdFolded128Choices();

    if (factor <= 1)
        return;

    for (size_t f = factor; f > 1; f /= 2)
        ++numStages;

    int delaySum = 0;
    for (int j = 0; j < numStages; ++j)
    {
        const int up = upTaps[(size_t) j] > 0 ? upTaps[(size_t) j] : defaultTaps;
        const int down = downTaps[(size_t) j] > 0 ? downTaps[(size_t) j] : up;
        const int code = designCode + 1000 * variants[(size_t) j];

        Stage stage;
        stage.upTaps = up;
        stage.downTaps = down;
        stage.designCode = code;
        stage.upKernel = sharedKernel (up, code);
        stage.downKernel = down == up ? stage.upKernel : sharedKernel (down, code);
        stages.push_back (std::move (stage));

        delaySum += ((up + down - 2) / 2) * (int) (factor >> (j + 1));
    }

    const int rem = delaySum % (int) factor;
    latency = (float) ((delaySum - rem) / (int) factor);
    for (int j = 0; j < numStages; ++j)
        stages[(size_t) j].decimationPhase = (rem >> (numStages - 1 - j)) & 1;
}

template <typename SampleType>
LinearPhaseOversampling<SampleType>::~LinearPhaseOversampling() = default;

//==============================================================================
template <typename SampleType>
std::shared_ptr<const typename LinearPhaseOversampling<SampleType>::FirKernel>
    LinearPhaseOversampling<SampleType>::sharedKernel (int taps, int designCode)
{
    using Cache = std::map<std::pair<int, int>, std::weak_ptr<const FirKernel>>;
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
    const int c = (n - 1) / 2;
    const double beta = (double) (designCode % 1000) / 10.0;
    const double i0Beta = besselI0 (beta);

    std::vector<double> h ((size_t) n, 0.0);
    double oddSum = 0.0;
    for (int i = 0; i < n; ++i)
    {
        const int d = i - c;
        if (d == 0 || d % 2 == 0)
            continue;
        const double s = std::sin (juce::MathConstants<double>::pi * d / 2.0) / (juce::MathConstants<double>::pi * d);
        const double r = (double) d / (double) c;
        const double w = besselI0 (beta * std::sqrt (std::max (0.0, 1.0 - r * r))) / i0Beta;
        h[(size_t) i] = s * w;
        oddSum += h[(size_t) i];
    }

    const double gain = 0.5 / oddSum;
    std::vector<float> taps32 ((size_t) n, 0.0f);
    for (int i = 0; i < n; ++i)
        taps32[(size_t) i] = (float) (h[(size_t) i] * gain);
    taps32[(size_t) c] = 0.5f;

    auto kernel = std::make_shared<FirKernel>();
    const int branch = (n + 1) / 2;
    kernel->branchTaps.resize ((size_t) branch);
    for (int i = 0; i < branch; ++i)
        kernel->branchTaps[(size_t) i] = taps32[(size_t) (2 * i)];
    kernel->folded.resize ((size_t) (branch / 2));
    for (int i = 0; i < branch / 2; ++i)
        kernel->folded[(size_t) i] = (kernel->branchTaps[(size_t) i] + kernel->branchTaps[(size_t) (branch - 1 - i)]) * 0.5f;
    kernel->centreGain = taps32[(size_t) c];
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

template <typename SampleType>
int LinearPhaseOversampling<SampleType>::foldedLengthBin (int length) noexcept
{
    return length <= 64 ? 0 : (length <= 192 ? 1 : 2);
}

template <typename SampleType>
bool LinearPhaseOversampling<SampleType>::folded128Wins (double bestFmaSeconds, double best128Seconds) noexcept
{
    return 0.95 * bestFmaSeconds > best128Seconds;
}

template <typename SampleType>
GraveloxFoldedDot::Function LinearPhaseOversampling<SampleType>::selectFoldedDot (const GraveloxDSP::CpuFeatures& f,
                                                                                   int length)
{
    if (f.avx2Fma)
    {
        if (f.amd && amdFolded128Choices()[(size_t) foldedLengthBin (length)])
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
    const auto* f = GraveloxDSP::cpuFeatures();
    if (f->avx2Fma)
    {
        if (f->amd)
        {
            // Computed by the constructor of any oversampler on this CPU, so this only reads.
            static const std::array<bool, 3> flags = amdFolded128Choices();
            if (flags[(size_t) foldedLengthBin (length)])
                return GraveloxFoldedDotAvx2::fma128 (w, c, length);
        }
        return GraveloxFoldedDotAvx2::fma (w, c, length);
    }
    if (f->avx2)
        return GraveloxFoldedDotAvx2::avx2 (w, c, length);
    return GraveloxFoldedDot::fourWide (w, c, length);
}

template <typename SampleType>
std::array<bool, 3> LinearPhaseOversampling<SampleType>::amdFolded128Choices()
{
    static const std::array<bool, 3> result = [] {
        std::array<bool, 3> flags { false, false, false };
        const auto* f = GraveloxDSP::cpuFeatures();
        if (! (f->amd && f->avx2Fma))
            return flags;

        std::vector<float> x (640), h (640);
        x[0] = 0.0f;
        h[0] = 1.0f;
        for (int j = 1; j < 640; ++j)
        {
            x[(size_t) j] = (float) std::sin (0.173 * j);
            h[(size_t) j] = (float) (std::cos (0.031 * j) / (1.0 + j));
        }

        const int lengths[3] = { 48, 128, 256 };
        for (int b = 0; b < 3; ++b)
        {
            const int length = lengths[b];
            bool agree = true;
            for (int o = 0; o < 16 && agree; ++o)
            {
                const float a = GraveloxFoldedDotAvx2::fma (x.data() + o, h.data(), length);
                const float c = GraveloxFoldedDotAvx2::fma128 (x.data() + o, h.data(), length);
                if (! (std::abs (c) <= std::numeric_limits<float>::max()) || std::abs (a - c) > (std::abs (a) + 1.0f) * 2e-5f)
                    agree = false;
            }
            if (! agree)
                continue;

            double bestFma = 1e30, best128 = 1e30;
            volatile float sink = 0.0f;
            auto timeRun = [&] (GraveloxFoldedDot::Function kernel) {
                float sum = 0.0f;
                const auto start = std::chrono::steady_clock::now();
                for (int k = 0; k < 2048; ++k)
                    sum += kernel (x.data() + (k % 16), h.data(), length);
                const auto end = std::chrono::steady_clock::now();
                sink = sink + sum;
                return (double) std::chrono::duration_cast<std::chrono::nanoseconds> (end - start).count() / 1e9;
            };
            for (int run = 0; run < 4; ++run)
            {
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
            flags[(size_t) b] = folded128Wins (bestFma, best128);
        }
        return flags;
    }();
    return result;
}

//==============================================================================
template <typename SampleType>
void LinearPhaseOversampling<SampleType>::chooseDotKernels()
{
    for (auto& s : stages)
    {
        s.upDot = selectFoldedDot (cpu, (int) s.upKernel->branchTaps.size());
        s.downDot = selectFoldedDot (cpu, (int) s.downKernel->branchTaps.size());
    }
}

template <typename SampleType>
void LinearPhaseOversampling<SampleType>::initProcessing (size_t maxBlockSize)
{
    maxBlock = (int) maxBlockSize;
    const auto channels = (int) numChannels;

    for (auto& s : stages)
        s.blockUpFrom = s.tiledUpFrom = s.blockDownFrom = s.octetDownFrom = never;

    for (int j = 0; j < numStages; ++j)
    {
        auto& s = stages[(size_t) j];
        const int m = (int) s.upKernel->branchTaps.size();
        s.buffer.setSize (channels, maxBlock << (j + 1), false, false, true);
        s.buffer.clear();
        s.upRing.assign (numChannels, std::vector<float> ((size_t) (2 * m), 0.0f));
        s.upRingPos.assign (numChannels, 0);
        // The block engines may be forced at any time, so their work areas always exist.
        s.upScratch.resize ((size_t) ((maxBlock << j) + m - 1));
    }

    for (int j = numStages - 1; j >= 0; --j)
    {
        auto& s = stages[(size_t) j];
        const int b = (int) s.downKernel->branchTaps.size();
        s.downRing.assign (numChannels, std::vector<float> ((size_t) (2 * b), 0.0f));
        s.downCentreRing.assign (numChannels, std::vector<float> ((size_t) ((s.downTaps - 1) / 4 + 1), 0.0f));
        s.downRingPos.assign (numChannels, 0);
        s.downCentreRingPos.assign (numChannels, 0);
        s.downScratch.resize ((size_t) (b - 1 + (maxBlock << j)));
    }

    chooseDotKernels();
}

template <typename SampleType>
void LinearPhaseOversampling<SampleType>::reset() noexcept
{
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
    return (channels > 0 && channels <= numChannels) ? channels : numChannels;
}

template <typename SampleType>
typename LinearPhaseOversampling<SampleType>::UpEngine
    LinearPhaseOversampling<SampleType>::upEngineFor (const Stage& s, int inputLength) noexcept
{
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
    if (outputCount < s.blockDownFrom && outputCount < s.octetDownFrom)
        return DownEngine::perSample;
    if (outputCount >= s.octetDownFrom)
        return DownEngine::octet;
    return DownEngine::block;
}

template <typename SampleType>
void LinearPhaseOversampling<SampleType>::upStage (int j, const float* const* input, int count, size_t channels) noexcept
{
    auto& s = stages[(size_t) j];
    const auto& k = *s.upKernel;
    const int m = (int) k.branchTaps.size();
    const float* c = k.folded.data();
    const int d = k.centreDelay;
    const float g = k.centreGain;
    const auto engine = upEngineFor (s, count);
    float* const* outputs = s.buffer.getArrayOfWritePointers();

    for (size_t ch = 0; ch < channels; ++ch)
    {
        const float* in = input[ch];
        float* out = outputs[ch];
        float* ring = s.upRing[ch].data();
        int& p = s.upRingPos[ch];

        if (engine == UpEngine::tiled)
            GraveloxBlockUpsampling::tiled (in, out, count, ring, p, m, c, d, g, s.upScratch.data());
        else if (engine == UpEngine::block)
            GraveloxBlockUpsampling::process (in, out, count, ring, p, m, c, d, g, s.upScratch.data(), cpu.avx2Fma);
        else
        {
            const auto dot = s.upDot;
            int pos = p;
            for (int i = 0; i < count; ++i)
            {
                pos = (pos == 0 ? m : pos) - 1;
                ring[pos] = ring[pos + m] = in[i];
                out[2 * i] = dot (ring + pos, c, m);
                out[2 * i + 1] = g * ring[pos + d];
            }
            p = pos;
        }
    }
}

template <typename SampleType>
juce::dsp::AudioBlock<SampleType>
    LinearPhaseOversampling<SampleType>::processSamplesUp (const juce::dsp::AudioBlock<const SampleType>& block,
                                                           size_t channels) noexcept
{
    const size_t used = processedChannels (channels);
    const int n = (int) block.getNumSamples();
    jassert (n <= maxBlock || numStages == 0);

    if (factor <= 1 || numStages == 0)
    {
        for (size_t ch = 0; ch < used && ch < passThroughChannels.size(); ++ch)
            passThroughChannels[ch] = const_cast<float*> (block.getChannelPointer (ch));
        return { passThroughChannels.data(), std::min (used, passThroughChannels.size()), (size_t) n };
    }

    std::array<const float*, 6> source {};
    for (size_t ch = 0; ch < used; ++ch)
        source[ch] = block.getChannelPointer (ch);

    for (int j = 0; j < numStages; ++j)
    {
        if (j > 0)
            for (size_t ch = 0; ch < used; ++ch)
                source[ch] = stages[(size_t) j - 1].buffer.getReadPointer ((int) ch);
        upStage (j, source.data(), n << j, used);
    }

    auto& last = stages.back().buffer;
    const int total = n * (int) factor;
    for (size_t ch = 0; ch < used; ++ch)
        juce::FloatVectorOperations::multiply (last.getWritePointer ((int) ch), (float) factor, total);

    return { last.getArrayOfWritePointers(), used, (size_t) total };
}

template <typename SampleType>
void LinearPhaseOversampling<SampleType>::processSamplesDown (juce::dsp::AudioBlock<SampleType>& output,
                                                              size_t channels) noexcept
{
    if (factor <= 1 || numStages == 0)
        return;

    jassert ((int) output.getNumSamples() <= maxBlock);
    int count = (int) factor * (int) output.getNumSamples();
    for (int j = numStages - 1; j >= 1; --j)
    {
        downStage (j, juce::dsp::AudioBlock<float> (stages[(size_t) j].buffer),
                   juce::dsp::AudioBlock<float> (stages[(size_t) j - 1].buffer), count, channels);
        count /= 2;
    }
    downStage (0, juce::dsp::AudioBlock<float> (stages[0].buffer), output, count, channels);
}

template <typename SampleType>
void LinearPhaseOversampling<SampleType>::downStage (int j, juce::dsp::AudioBlock<float> input,
                                                     juce::dsp::AudioBlock<float> output, int count,
                                                     size_t channels) noexcept
{
    auto& s = stages[(size_t) j];
    const auto& k = *s.downKernel;
    const int b = (int) k.branchTaps.size();
    const float* c = k.folded.data();
    const float g = k.centreGain;
    const int phase = s.decimationPhase;
    const int centreLength = (s.downTaps - 1) / 4 + 1;
    const int centreOffset = ((s.downTaps - 1) / 2 - 1) / 2;
    const size_t used = (channels != 0 && channels < numChannels) ? channels : numChannels;
    const int outputs = count / 2 + ((count % 2 != 0 && phase == 0) ? 1 : 0);
    const auto engine = downEngineFor (s, count / 2);

    for (size_t ch = 0; ch < used; ++ch)
    {
        const float* in = input.getChannelPointer (ch);
        float* out = output.getChannelPointer (ch);
        float* ring = s.downRing[ch].data();
        float* centreRing = s.downCentreRing[ch].data();
        int p = s.downRingPos[ch];
        int q = s.downCentreRingPos[ch];

        if (engine == DownEngine::perSample)
        {
            const auto dot = s.downDot;
            for (int l = 0; l < count; ++l)
            {
                const float v = in[l];
                if ((l & 1) == phase)
                {
                    p = (p == 0 ? b : p) - 1;
                    ring[p] = ring[p + b] = v;
                    const int centreIndex = q + centreOffset < centreLength ? q + centreOffset : q + centreOffset - centreLength;
                    const float centre = g * centreRing[centreIndex];
                    out[l >> 1] = dot (ring + p, c, b) + centre;
                }
                else
                {
                    q = (q == 0 ? centreLength : q) - 1;
                    centreRing[q] = v;
                }
            }
        }
        else
        {
            float* linear = s.downScratch.data();
            for (int i = 0; i < b - 1; ++i)
                linear[i] = ring[p + b - 2 - i];

            for (int l = 0; l < count; ++l)
            {
                const float v = in[l];
                if ((l & 1) == phase)
                {
                    p = (p == 0 ? b : p) - 1;
                    ring[p] = ring[p + b] = v;
                    linear[b - 1 + (l >> 1)] = v;
                    const int centreIndex = q + centreOffset < centreLength ? q + centreOffset : q + centreOffset - centreLength;
                    out[l >> 1] = g * centreRing[centreIndex];
                }
                else
                {
                    q = (q == 0 ? centreLength : q) - 1;
                    centreRing[q] = v;
                }
            }

            if (engine == DownEngine::octet)
                GraveloxBlockUpsampling::downOctet (linear, out, outputs, b, c);
            else if (cpu.avx2Fma)
                GraveloxBlockUpsampling::wide<true> (linear, out, outputs, b, c, 0, 0.0f);
            else
                GraveloxBlockUpsampling::downFourWide (linear, out, outputs, b, c);
        }

        s.downRingPos[ch] = p;
        s.downCentreRingPos[ch] = q;
    }
}

template class LinearPhaseOversampling<float>;
