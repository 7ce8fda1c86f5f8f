#pragma once

// Internals shared by the channel-strip sources of NewProjectAudioProcessor.

#include "PluginProcessor.h"

#include <cmath>

/** The block's parameter values, taken once per block. */
struct NewProjectAudioProcessor::BlockValues
{
    int n = 0;
    float threshold = 0.0f, slope = 0.0f, attackMs = 0.0f, releaseMs = 0.0f, ratio = 1.0f;
    float saturationShaped = 0.0f; ///< S_amt
    float mix = 1.0f, link = 1.0f, knee = 0.0f, sidechainMix = 0.0f;
    float randomness = 0.0f, randomnessCurve = 0.0f; ///< r and c
    float reductionLimitRaw = 0.0f;                  ///< G
    bool midSide = false, powerOn = false, bandLimitBypassed = false;
    int requestedStyle = 0; ///< C
    int steeredStyle = 0;   ///< S
    int quality = 0, oversamplingMode = 1;
    float detectorModeAtStart = 0.0f;
    const juce::AudioBuffer<double>* externalDetector = nullptr;
    bool rangeChanged = false;
    float edgeMove = 0.0f;
};

/** What the per-sample loop reads for one block. */
struct NewProjectAudioProcessor::LoopInputs
{
    int n = 0;
    float* work[6] = {};
    bool dryDelayedByBlock = false, bandLimitBypassed = false, ringActive = false;
    int D = 0;
    const double* external[2] = { nullptr, nullptr };
    double m = 0.0, a = 1.0;
    bool linkFull = true, midSide = false, captureDetector = false, powerOn = false;
    mutable bool detectorShared = false, cleanSharing = false;
    const ActiveSidechainEQ* activeEq = nullptr;
};

/** Rows of the staged strip loop's scratch buffer. */
namespace StripStage
{
enum : int
{
    sideL,
    sideR,
    detectL,
    detectR,
    energyL,
    energyR,
    audioL,
    audioR,
    mode,
    levelL,
    levelR,
    outL,
    outR,
    reduction,
    sideDryL,
    sideDryR,
    count
};
} // namespace StripStage

namespace GraveloxStrip
{
/** A stored choice or count as an index, truncated like a cast: clamped into lo..hi first, fallback
    when NaN. A float outside the int range or NaN cast to int is undefined. */
inline int indexFrom (float v, int lo, int hi, int fallback) noexcept
{
    return std::isnan (v) ? fallback : (int)juce::jlimit ((float)lo, (float)hi, v);
}

/** As indexFrom, rounded half to even. */
inline int roundedIndexFrom (float v, int lo, int hi, int fallback) noexcept
{
    return std::isnan (v) ? fallback : (int)std::nearbyint (juce::jlimit ((float)lo, (float)hi, v));
}

/** v when finite, else fallback. */
inline float finiteOr (float v, float fallback) noexcept
{
    return std::isfinite (v) ? v : fallback;
}

/** Rounds half to even, the processor's rounding for times to samples. */
inline int roundEven (double x)
{
    return (int)std::nearbyint (x);
}

/** The right compressor takes the left one's Clean level state. */
inline void copyCleanState (Compressor& to, const Compressor& from) noexcept
{
    to.detectorFollower = from.detectorFollower;
    to.detectorFilter = from.detectorFilter;
    to.reductionState = from.reductionState;
}

/** Saturator core delay at the host rate: two samples without oversampling, else one. */
inline int coreDelay (size_t factor)
{
    return factor < 2 ? 2 : 1;
}
} // namespace GraveloxStrip

/** The bracket of one band-structure edit: makes bandStructureSequence odd while it is open, so the
    audio thread discards a layout read that overlaps it. A second writer is refused, never blocked. */
class NewProjectAudioProcessor::ScopedBandStructureEdit
{
public:
    explicit ScopedBandStructureEdit (std::atomic<int>& sequenceToUse) noexcept
        : sequence (sequenceToUse)
    {
        int seen = sequence.load (std::memory_order_relaxed);
        began = (seen & 1) == 0 && sequence.compare_exchange_strong (seen, seen + 1, std::memory_order_relaxed);
        // The odd value is ordered before every write of the edit.
        if (began)
            std::atomic_thread_fence (std::memory_order_release);
    }

    ~ScopedBandStructureEdit()
    {
        if (began)
            sequence.fetch_add (1, std::memory_order_release);
    }

    /** False when another edit was open or the sequence moved. */
    bool began = false;

private:
    std::atomic<int>& sequence;

    JUCE_DECLARE_NON_COPYABLE (ScopedBandStructureEdit)
};
