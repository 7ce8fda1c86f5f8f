/*
 * Brings the processor from a sample rate and block size to a state where blocks can run, and
 * takes it back again on release. prepareToPlay holds processingLock and clears isPrepared, then
 * works in a fixed order: the oversamplers and lookahead come first because the latency, ring
 * sizes and prepareStrip depend on them. A band child stops once its own strip is ready, while the
 * parent goes on to prepareMultiband, which calls prepareToPlay on its children. The resulting
 * latency is kept in pendingLatencySamples, which handleAsyncUpdate passes to the host when it
 * changes later.
 */
#include "PluginProcessorInternal.h"

#include <cmath>

namespace
{
/** Rounds half to even, as every time-to-samples conversion of the processor does. */
int roundEven (double x)
{
    // With the default rounding mode a tie goes to the even neighbour: 5 ms at 44100 Hz is 220.5
    // samples and gives 220, not 221.
    return (int)std::nearbyint (x);
}

// One row per oversampling choice. The row index doubles as the exponent of the factor (1, 2, 4,
// 8), and prepareToPlay tunes the saturator for rate (1 << k) * fs under the same index, so rows
// can't be reordered on their own.
struct OversamplerConfig
{
    size_t factor;
    int defaultTaps;
    std::array<int, 4> upTaps;
    int designCode;
};

constexpr OversamplerConfig oversamplerConfigs[4] = {
    { 1, 191, { 0, 0, 0, 0 }, 77 },
    { 2, 271, { 0, 0, 0, 0 }, 103 },
    { 4, 511, { 511, 167, 0, 0 }, 115 },
    { 8, 831, { 831, 207, 127, 0 }, 138 },
};
} // namespace

// Builds all four choices, not only the selected one, because prepareStrip looks one up by index
// and the ring sizes need the latency of the last. activeOversampler is a raw pointer into this
// array, so replacing the entries leaves it stale until the caller selects again.
void NewProjectAudioProcessor::buildOversamplers()
{
    for (size_t q = 0; q < 4; ++q)
    {
        const auto& c = oversamplerConfigs[q];
        // The new one is built before the old one goes, so shared kernels stay cached.
        auto fresh = std::make_unique<LinearPhaseOversampling<float>> (
            6, c.factor, c.defaultTaps, c.upTaps, c.designCode, std::array<int, 4>{}, std::array<int, 4>{});
        fresh->initProcessing ((size_t)internalBlockSize);
        oversamplers[q] = std::move (fresh);
    }
    // Remembered so that prepareToPlay can tell whether the existing set still fits the block
    // size.
    oversamplerBlockSize = internalBlockSize;
}

// Sums the rounded oversampler latency, the saturator core delay and the lookahead. With an
// oversampler latency of 60.0 at factor 4 and a lookahead of 240 samples, the result is 60 + 1 +
// 240 = 301. Call it only after activeOversampler and lookaheadFade are set; without an
// oversampler it returns 0.
int NewProjectAudioProcessor::stripLatencySamples() const noexcept
{
    if (activeOversampler == nullptr)
        return 0;
    const int coreDelay = activeOversampler->factor == 1 ? 2 : 1;
    // toDelay is the delay a lookahead fade is heading for, so the figure already describes the
    // end of a running fade.
    return roundEven (activeOversampler->latency) + coreDelay + lookaheadFade.toDelay;
}

void NewProjectAudioProcessor::prepareToPlay (double fs, int maxBlock)
{
    const juce::ScopedLock lock (processingLock);
    isPrepared = false;
    // A NaN, infinite or non-positive rate leaves isPrepared false, which prepareMultiband checks
    // after preparing each child. A block size of 0 is accepted.
    if (! std::isfinite (fs) || fs <= 0.0 || maxBlock < 0)
        return;

    // Buffers hold at least 1024 samples: a host block of 512 gives 1024, one of 4096 stays 4096.
    internalBlockSize = juce::jmax (maxBlock, 1024);
    preparedSampleRate = fs;
    // No valid index equals -1, so nothing counts as already in use after a prepare.
    qualityInUse = detectorQuality = oversamplingModeInUse = -1;
    frameHoldsQuality = false;
    qualityFadeLength = qualityFadePosition = juce::jmax (1, roundEven (0.005 * fs));
    qualityFadeFalling = false;
    setupPending = -1;
    compBandLowValue = parameters.getRawParameterValue ("compBandLow");
    compBandHighValue = parameters.getRawParameterValue ("compBandHigh");

    // Oversamplers: rebuilt only when the rate or the block size changes.
    const bool allExist =
        std::all_of (oversamplers.begin(), oversamplers.end(), [] (const auto& o) { return o != nullptr; });
    // Reuse only clears the filter histories and skips designing the kernels again.
    if (allExist && oversamplerBlockSize == internalBlockSize && oversamplerSampleRate == fs)
    {
        for (auto& o : oversamplers)
            o->reset();
    }
    else
    {
        buildOversamplers();
        oversamplerSampleRate = fs;
    }

    // Saturator kernel auto-tune for the four working rates; cached per process and rate.
    for (int k = 0; k < 4; ++k)
    {
        // At 48 kHz the four working rates are 48000, 96000, 192000 and 384000 Hz.
        const float rate = (float)((double)(1 << k) * fs);
        nativeBlockWidth[(size_t)k] = Saturator::benchmarkNativeBlock (rate, k == 0);
        const int word = (int)Saturator::benchmarkQuinticBlock (rate, k == 0, nullptr);
        if (k == 0)
        {
            // Index 0 is the eco choice, see ecoMode in prepareStrip. Its result is kept apart,
            // and slot 0 of the quintic table stays 0.
            ecoKernelWord = word;
            quinticKernelWord[0] = 0;
        }
        else
        {
            quinticKernelWord[(size_t)k] = word;
        }
    }

    saturatorFilters.prepare (fs);
    if (! isBandChild)
        for (int i = 0; i < 5; ++i)
            saturatorBatchJobs[(size_t)i] = LinearPhaseSaturatorFilters::benchmarkBatch (fs, maxBlock, 2 * (i + 1));

    // Quality, lookahead and latency.
    directParameterValues.power = parameters.getRawParameterValue ("power");
    directParameterValues.oversampling = parameters.getRawParameterValue ("oversampling");
    directParameterValues.filterPhase = parameters.getRawParameterValue ("filterPhase");
    directParameterValues.grLimit = parameters.getRawParameterValue ("grLimit");
    directParameterValues.msMode = parameters.getRawParameterValue ("msMode");
    directParameterValues.ahead = parameters.getRawParameterValue ("ahead");
    directParameterValues.autoGain = parameters.getRawParameterValue ("auto");
    directParameterValues.compressorHarmonics = parameters.getRawParameterValue ("compressorHarmonics");

    // Truncates and clamps: 2.9 selects 2 and 7.0 selects 3, while NaN or a missing parameter
    // selects 1. prepareStrip repeats this expression, so both must change together.
    const int q = directParameterValues.oversampling != nullptr
                      ? GraveloxStrip::indexFrom (directParameterValues.oversampling->load(), 0, 3, 1)
                      : 1;
    activeOversampler = oversamplers[(size_t)q].get();
    const float aheadMs = directParameterValues.ahead != nullptr
                              ? GraveloxStrip::finiteOr (directParameterValues.ahead->load(), 0.0f)
                              : 0.0f;
    // The 25 ms ceiling matches the lookahead room reserved in the rings below. At 48 kHz, 5 ms
    // becomes 240 samples.
    lookaheadSamples = juce::jmax (0, roundEven ((double)juce::jlimit (0.0f, 25.0f, aheadMs) * 0.001 * fs));
    const int fadeLength = juce::jmax (1, roundEven (0.015 * fs));
    lookaheadFade = { lookaheadSamples, lookaheadSamples, fadeLength, fadeLength };
    // Drops a latency report still queued from the previous set-up.
    cancelPendingUpdate();
    // Stored once, at the end: the latency timer may read it while a host prepares off the message thread.
    const int preparedStripLatency = stripLatencySamples();

    detectorModeValue = parameters.getRawParameterValue ("scDetectorMode");
    detectorModeRamp.reset ((int)std::floor (0.01 * fs));
    detectorModeRamp.setCurrentAndTargetValue (
        detectorModeValue != nullptr
            ? juce::jlimit (0.0f, 1.0f, GraveloxStrip::finiteOr (detectorModeValue->load(), 0.0f))
            : 0.0f);
    prepareSidechainEQ (fs);

    // Work buffers.
    const int lookaheadMax = roundEven (0.025 * fs);
    // Room for a full block plus the largest lookahead and the latency of the 8x oversampler; the
    // last 4 cover the core delay of up to 2 samples. At 48 kHz with 1024-sample blocks this is
    // 1024 + 1200 + latency + 4.
    ringLength = internalBlockSize + lookaheadMax + roundEven (oversamplers[3]->latency) + 4;
    const int outputs = juce::jmax (1, getTotalNumOutputChannels());
    lookaheadRing.setSize (4, (int)std::nearbyint ((float)(0.025 * fs)) + internalBlockSize + 8);
    stripDryRing.setSize (outputs, ringLength);
    stripDry.setSize (2, internalBlockSize);
    alignRing.setSize (6, ringLength);
    alignedCopy.setSize (6, internalBlockSize);
    workBuffer.setSize (6, internalBlockSize);
    stripStages.setSize (StripStage::count, internalBlockSize);
    stripLimitFlags.allocate ((size_t)internalBlockSize, true);
    finishScratch.setSize (7, internalBlockSize);
    // setSize doesn't touch the contents when the size is unchanged, so without this the rings
    // would replay audio from before the prepare.
    for (auto* b : { &lookaheadRing, &stripDryRing, &stripDry, &alignRing, &alignedCopy, &workBuffer })
        b->clear();
    lookaheadRingWritePos = stripDryWritePos = alignWritePos = 0;
    saturationFadeLength = juce::jmax (1, roundEven (0.012 * fs));

    compressionBand.prepare (fs);
    appliedBandEdges = { 20.0f, 20000.0f, true };
    prepareStrip (fs);

    // Parameter ramps and meters.
    for (size_t i = 0; i < parameterRamps.size(); ++i)
    {
        auto& r = parameterRamps[i];
        r.value = parameters.getRawParameterValue (rampedParameterIds[i]);
        r.ramp.reset ((int)std::floor (0.22 * fs));
        // Current and target jump together, so playback doesn't begin with a glide. A missing or
        // non-finite parameter keeps the target the ramp already had.
        r.ramp.setCurrentAndTargetValue (r.value != nullptr
                                             ? GraveloxStrip::finiteOr (r.value->load(), r.ramp.getTargetValue())
                                             : r.ramp.getTargetValue());
    }
    // Index 7 has to remain the gain entry of rampedParameterIds, and the loop above must have run
    // first.
    committedGainDb = parameterRamps[7].ramp.getCurrentValue();
    committedAuto = directParameterValues.autoGain != nullptr && directParameterValues.autoGain->load() > 0.5f;

    autoGain.prepare ((double)(float)fs);
    autoGain.setSmoothing (50.0f);
    autoGain.setManualGainDb (committedGainDb, true);
    autoGainCountdown = autoGainCountdownArmed = 0;
    // Takes over the present count, so reset requests made before this prepare don't count as new.
    autoGainResetSeen = autoGainResetRequests.load();
    watchedBandEdges.valid = false;
    editWatchReady = false;
    editHoldSamples = 0;
    for (auto& w : watchedParameters)
        w.cacheValid = false;

    for (auto& v : autoGainAppliedDb)
        v = 0.0f;
    for (auto& v : autoGainIndicatorDb)
        v = 0.0f;
    autoGainPulse = 0.0f;
    if (! isBandChild)
    {
        analyserBlockBuffer.setSize (2, internalBlockSize);
        analyserBlockBuffer.clear();
    }

    {
        // The FIFO, buffer and rate change together under the lock, so another holder of
        // analyserBusy can't see a mix of old and new.
        const juce::SpinLock::ScopedLockType analyserLock (analyserBusy);
        analyserFifo.reset();
        analyserInterestSamples = 0;
        analyserBuffer.clear();
        analyserSampleRate = fs;
    }

    // A child leaves its latency for the parent to report and owns no dry path or power fade here.
    // Returning now also keeps it from creating children of its own.
    if (isBandChild)
    {
        pendingLatencySamples = preparedStripLatency;
        isPrepared = true;
        return;
    }

    prepareMultiband (fs);

    // Dry path of the block frame: long enough for the crossover's latency too.
    pendingLatencySamples = multibandActive ? stripLatencySamples() + layoutCrossoverLatency : preparedStripLatency;
    dryRing.setSize (outputs, ringLength + (multibandActive ? (int)crossover.latencySamples : 0));
    dryRing.clear();
    dryAtLatency.setSize (outputs, internalBlockSize);
    dryAtPreviousLatency.setSize (outputs, internalBlockSize);
    dryWritePosition = 0;
    // Equal old and new latencies, with latencyFade at 1, mean that no crossfade between dry
    // delays is pending.
    dryLatency = previousDryLatency = pendingLatencySamples;
    const int fadeSteps = (int)(0.012 * fs);
    powerFade.reset (fadeSteps);
    latencyFade.reset (fadeSteps);
    latencyFade.setCurrentAndTargetValue (1.0f);
    wakeHoldSamples = 0;
    insideBlock = false;
    const bool powered = directParameterValues.power != nullptr && directParameterValues.power->load() > 0.5f;
    // The fade starts at its end value, so there is no ramp on the first block. A missing power
    // parameter counts as off, and the processor then starts asleep.
    powerFade.setCurrentAndTargetValue (powered ? 1.0f : 0.0f);
    sleeping = ! powered;

    isPrepared = true;
    // Hosts read the latency right after activation, before any message runs: set it here, on the
    // host's set-up thread. Changes found later on the audio thread still go through the async report.
    cancelPendingUpdate();
    if (pendingLatencySamples != getLatencySamples())
        setLatencySamples (pendingLatencySamples);
}

// Stops processing and clears running state, but frees no buffers or oversamplers, so a later
// prepare at the same rate and size can reuse them. The parent releases its children while holding
// its own lock, and each child then takes its own.
void NewProjectAudioProcessor::releaseResources()
{
    const juce::ScopedLock lock (processingLock);
    isPrepared = false;
    if (! isBandChild)
    {
        soloBand = -1;
        multibandActive = false;
        for (auto& child : bandChildren)
            if (child != nullptr)
                child->releaseResources();
    }
    cancelPendingUpdate();
    for (auto& s : saturators)
        s.reset();
    autoGain.reset();
    editWatchReady = false;
    editHoldSamples = 0;
    idleBlend = 0.0f;
    gainReductionDb[0] = gainReductionDb[1] = 0.0f;
    grLimitActive = false;
    for (auto& v : autoGainAppliedDb)
        v = 0.0f;
    for (auto& v : autoGainIndicatorDb)
        v = 0.0f;
    autoGainPulse = 0.0f;
}

// Runs on the message thread. Several triggers may collapse into one call, so it reads the newest
// pending value instead of relying on one per trigger.
void NewProjectAudioProcessor::handleAsyncUpdate()
{
    // A band edit is open: its end posts the report.
    if ((bandStructureSequence.load() & 1) != 0)
        return;
    const int latency = pendingLatencySamples.load();
    if (latency != getLatencySamples())
        setLatencySamples (latency);
}

// Rebuilds the state of one strip: two saturators, two compressors and the list of watched
// parameters. The oversamplers must exist already, as the factor is read from the selected one.
void NewProjectAudioProcessor::prepareStrip (double fs)
{
    // The 8000 Hz floor applies only to the detector design; everything else below gets the real
    // rate.
    const double rate = juce::jmax (fs, 8000.0);
    // A fresh seed on each prepare gives every band and every run its own random sequence.
    randomness.prepare (fs, (uint32_t)juce::Random::getSystemRandom().nextInt());

    for (auto& ring : saturationAlignRings)
        ring.fill (0.0f);
    saturationAlignIndex = 0;
    saturatorFilters.reset();
    saturationPrimed = saturationIdle = false;
    saturationWarmup = saturationFadeLeft = saturationSilentSamples = 0;
    preparedBlock = {};

    const int q = directParameterValues.oversampling != nullptr
                      ? GraveloxStrip::indexFrom (directParameterValues.oversampling->load(), 0, 3, 1)
                      : 1;
    // This choice is rounded while the oversampling one is truncated: 1.6 gives style 2 but
    // oversampling index 1.
    const int style = directParameterValues.compressorHarmonics != nullptr
                          ? GraveloxStrip::roundedIndexFrom (directParameterValues.compressorHarmonics->load(), 0, 4, 0)
                          : 0;
    const size_t factor = oversamplers[(size_t)q]->factor;

    // Clearing before the resize makes new objects, so no filter or envelope state survives from
    // the last run.
    saturators.clear();
    saturators.resize (2);

    compressors.clear();
    compressors.resize (2);
    const auto design = GraveloxAllpassHilbertDetector::makeDesign (12, rate);
    stereoDetectorPath = GraveloxAllpassHilbertDetector::chooseStereoPath (GraveloxDSP::cpuFeatures());

    for (size_t c = 0; c < 2; ++c)
    {
        auto& s = saturators[c];
        s.setStyle (style);
        s.ecoMode = q == 0;
        s.directCurveMode = false;
        s.nativeBlocksEnabled = true;
        s.ecoNativeBlocksAllowed = true;
        s.compositeEnabled = false;
        s.ecoQualitySelected = q == 0;
        // The saturator runs at the oversampled rate, 192000 Hz for factor 4 at 48 kHz, whereas
        // the compressor below runs at the host rate.
        s.prepare ((float)((double)factor * fs));
        s.externalDcFilter = true;

        auto& comp = compressors[c];
        comp.allocateLookahead (fs);
        // The design depends on the host rate and not on the quality, so every slot gets the same
        // one.
        for (auto& slot : comp.detector.designs)
            slot = design;
        comp.detector.useFma = GraveloxDSP::cpuFeatures()->avx2Fma;
        comp.prepare (fs);
        if (comp.detector.loadedDesign != q)
            comp.detector.loadSlot (q);
        comp.harmonics.changeQualityIndex (q);
    }

    // The parameters whose edits the automatic gain reacts to.
    static const char* const compressorIds[] = {
        "threshold", "ratio",      "attack", "release", "knee",   "grLimit", "scDetectorMode",
        "scMix",     "saturation", "drywet", "ahead",   "msMode", "link",    "compressorHarmonics"
    };
    static const char* const pointSuffixes[] = { "en", "type", "freq", "q", "gain", "order", "spread", "parity" };
    size_t index = 0;
    auto watch = [this, &index] (const juce::String& id)
    {
        // Entries are filled in call order without a bounds check: 14 compressor parameters, then
        // 10 points of 8 values, 94 in all. scEq3_gain lands at 14 + 2 * 8 + 4 = 34.
        // prepareMultiband relies on the points starting at 14.
        auto& w = watchedParameters[index++];
        w.parameter = parameters.getParameter (id);
        w.value = parameters.getRawParameterValue (id);
        w.cacheValid = false;
    };
    for (const auto* id : compressorIds)
        watch (id);
    for (int n = 1; n <= 10; ++n)
        for (const auto* suffix : pointSuffixes)
            watch ("scEq" + juce::String (n) + "_" + suffix);
}
