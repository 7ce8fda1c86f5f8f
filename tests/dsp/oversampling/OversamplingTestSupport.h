/*
 * Builds oversamplers and noise, drives signals through an oversampler in uneven chunks, and
 * measures a single frequency in a result. None of these helpers prepares or resets an
 * oversampler, so that is left to the caller, and whatever state it holds carries from one round
 * trip into the next.
 */
#pragma once

#include "dsp/oversampling/LinearPhaseOversampling.h"

#include <cmath>
#include <memory>
#include <random>
#include <vector>

namespace GraveloxTest
{
using Oversampler = LinearPhaseOversampling<float>;
using Signal = std::vector<std::vector<float>>;

/** The four oversamplers the processor builds, by factor 1, 2, 4 or 8. */
inline std::unique_ptr<Oversampler> productionOversampler (int factor, size_t channels = 6)
{
    switch (factor)
    {
        case 2:
            return std::make_unique<Oversampler> (channels, 2, 271, std::array<int, 4>{}, 103, std::array<int, 4>{},
                                                  std::array<int, 4>{});
        case 4:
            return std::make_unique<Oversampler> (channels, 4, 511, std::array<int, 4>{ 511, 167, 0, 0 }, 115,
                                                  std::array<int, 4>{}, std::array<int, 4>{});
        case 8:
            return std::make_unique<Oversampler> (channels, 8, 831, std::array<int, 4>{ 831, 207, 127, 0 }, 138,
                                                  std::array<int, 4>{}, std::array<int, 4>{});
        // Any factor other than 2, 4 or 8 lands here too and yields factor 1.
        default:
            return std::make_unique<Oversampler> (channels, 1, 191, std::array<int, 4>{}, 77, std::array<int, 4>{},
                                                  std::array<int, 4>{});
    }
}

/** Puts every stage of a prepared oversampler on its per-sample engines. */
inline void forcePerSample (Oversampler& os)
{
    for (auto& s : os.stages)
        s.blockUpFrom = s.tiledUpFrom = s.blockDownFrom = s.octetDownFrom = Oversampler::never;
}

inline Signal randomSignal (size_t channels, size_t length, unsigned seed)
{
    std::mt19937 rng (seed);
    // Channels are filled one after another from one generator, so a seed and length give the same
    // first channels whatever the channel count, while a different length changes the later ones.
    std::uniform_real_distribution<float> dist (-1.0f, 1.0f);
    Signal s (channels, std::vector<float> (length));
    for (auto& ch : s)
        for (auto& v : ch)
            v = dist (rng);
    return s;
}

/** Runs `in` through up and down in chunks cycling through `chunks`; optionally collects the
    oversampled blocks. Returns the host-rate output. */
inline Signal roundTrip (Oversampler& os, const Signal& in, const std::vector<int>& chunks, size_t channels = 0,
                         Signal* upOut = nullptr)
{
    const size_t numCh = in.size();
    const size_t length = in[0].size();
    Signal out (numCh, std::vector<float> (length, 0.0f));
    Signal work = in;
    if (upOut != nullptr)
        upOut->assign (numCh, {});

    size_t done = 0, chunkIndex = 0;
    while (done < length)
    {
        // The last chunk is cut to what remains: 10 samples with chunks {4, 3} run as 4, 3, 3.
        // `chunks` must not be empty and needs a positive entry, or the loop cannot advance.
        const size_t n = std::min (length - done, (size_t)chunks[chunkIndex++ % chunks.size()]);
        std::vector<float*> inPtrs, outPtrs;
        for (size_t ch = 0; ch < numCh; ++ch)
        {
            inPtrs.push_back (work[ch].data() + done);
            outPtrs.push_back (out[ch].data() + done);
        }
        juce::dsp::AudioBlock<const float> inBlock (inPtrs.data(), numCh, n);
        auto up = os.processSamplesUp (inBlock, channels);
        // An AudioBlock does not own its samples, so they are copied out before the next call into
        // the oversampler.
        if (upOut != nullptr)
            for (size_t ch = 0; ch < up.getNumChannels(); ++ch)
                for (size_t i = 0; i < up.getNumSamples(); ++i)
                    (*upOut)[ch].push_back (up.getSample ((int)ch, (int)i));
        juce::dsp::AudioBlock<float> outBlock (outPtrs.data(), numCh, n);
        // The down pass is given only a destination, so it relies on the up call just made for the
        // same n samples.
        os.processSamplesDown (outBlock, channels);
        done += n;
    }
    return out;
}

/** Amplitude of the component at an exact DFT bin of x[start .. start + length). */
inline double binAmplitude (const std::vector<float>& x, size_t start, size_t length, double bin)
{
    double re = 0.0, im = 0.0;
    for (size_t n = 0; n < length; ++n)
    {
        const double phase = 2.0 * M_PI * bin * (double)n / (double)length;
        re += x[start + n] * std::cos (phase);
        im -= x[start + n] * std::sin (phase);
    }
    // For whole bins strictly between 0 and length / 2, the scale gives the peak amplitude: {1, 0,
    // -1, 0} at bin 1 has re = 2, im = 0 and returns 1. A constant at bin 0 reads double.
    return 2.0 * std::sqrt (re * re + im * im) / (double)length;
}
} // namespace GraveloxTest
