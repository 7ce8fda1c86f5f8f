#pragma once

#include "dsp/AnalogRandomnessStage.h"
#include "dsp/compressor/Compressor.h"
#include "dsp/gain/AutoGain.h"
#include "dsp/multiband/BandLayout.h"
#include "dsp/multiband/CompressionFrequencyBand.h"
#include "dsp/multiband/GraveloxDelayCopy.h"
#include "dsp/multiband/GraveloxLinearMultiband.h"
#include "dsp/multiband/GraveloxMB.h"
#include "dsp/multiband/LinearPhaseSaturatorFilters.h"
#include "dsp/multiband/MinimumPhaseBandSplit.h"
#include "dsp/oversampling/LinearPhaseOversampling.h"
#include "dsp/saturation/Saturator.h"
#include "dsp/sidechain/SidechainEqPointState.h"
#include "dsp/sidechain/SidechainListenBank.h"
#include "presets/GraveloxGraphicsSettings.h"
#include "presets/GraveloxPreferences.h"

#include <array>
#include <atomic>
#include <juce_audio_processors/juce_audio_processors.h>
#include <memory>
#include <vector>

/** The plug-in's audio processor: one per host instance, and, in band-child mode, one per extra band
    of a host instance. Every view reaches the audio side through it. */
class NewProjectAudioProcessor : public juce::AudioProcessor,
                                 public juce::AsyncUpdater,
                                 public GraveloxPreferences::Listener
{
public:
    //==================================================================================================
    // Identity and host-facing shell

    explicit NewProjectAudioProcessor (bool isBandChild = false);
    ~NewProjectAudioProcessor() override;

    const juce::String getName() const override;
    void prepareToPlay (double sampleRate, int maximumBlockSize) override;
    void releaseResources() override;
    void processBlock (juce::AudioBuffer<float>&, juce::MidiBuffer&) override;
    void processBlockBypassed (juce::AudioBuffer<float>&, juce::MidiBuffer&) override;
    double getTailLengthSeconds() const override;
    bool acceptsMidi() const override;
    bool producesMidi() const override;
    bool isMidiEffect() const override;
    juce::AudioProcessorEditor* createEditor() override;
    bool hasEditor() const override;
    int getNumPrograms() override;
    int getCurrentProgram() override;
    void setCurrentProgram (int) override;
    const juce::String getProgramName (int) override;
    void changeProgramName (int, const juce::String&) override;
    void getStateInformation (juce::MemoryBlock& destData) override;
    void setStateInformation (const void* data, int sizeInBytes) override;
    bool isBusesLayoutSupported (const BusesLayout& layouts) const override;

    /** Reports pendingLatencySamples to the host when it changed, unless a band edit is open
        (message thread). */
    void handleAsyncUpdate() override;

    //==================================================================================================
    // Preferences and options (message thread)

    void applyGraveloxGlobalGraphics (const GraveloxGraphicsSettings& settings) override;
    void applyGraveloxGlobalQuality (int qualityIndex) override;
    /** The options panel's quality choice for this instance; same rules as applyGraveloxGlobalQuality. */
    void setQualityIndexFromOptions (int qualityIndex);

    //==================================================================================================
    // Parameters

    /** Ratio values from here up limit: half a grid step (0.0001) below the range's top of 25. */
    static constexpr float ratioLimitingFrom = 25.0f - 0.5f * 0.0001f;

    /** The complete parameter layout of a host instance (188) or a band child (102). */
    juce::AudioProcessorValueTreeState::ParameterLayout createParameters (bool isBandChild);

    juce::AudioProcessorValueTreeState& getParameters() noexcept { return parameters; }
    const juce::AudioProcessorValueTreeState& getParameters() const noexcept { return parameters; }

    //==================================================================================================
    // Members, in construction order (destruction runs in reverse)

    int editorWidth = 940;
    int editorHeight = 416;
    bool sidechainPanelOpen = false;

    juce::SharedResourcePointer<GraveloxPreferences> preferences;
    GraveloxGraphicsSettings graphicsSettings;

private:
    juce::AudioProcessorValueTreeState parameters;

public:
    // Meter record: written by the audio thread, read by the editor.
    std::array<std::atomic<float>, 2> gainReductionDb{};
    std::atomic<bool> grLimitActive{ false };
    std::atomic<float> autoGainPulse{ 0.0f };

    const bool isBandChild;
    bool multibandActive = false;
    std::atomic<int> selectedBand{ 0 };
    std::atomic<int> soloBand{ -1 };
    std::atomic<bool> sidechainListen{ false };
    std::atomic<float>* sidechainEqEnabledValue = nullptr;

    //==================================================================================================
    // Sidechain equaliser: fixed weighting of the detector signal, the ten user points with their
    // enable ramp and level compensation, and the listen path. Audio thread, except the prepare calls.

    /** The points whose state is "On": numbers 1..10 ascending, and how many. */
    struct ActiveSidechainEQ
    {
        int32_t band[10]{};
        int32_t count = 0;
    };

    /** Prepare-time set-up of everything below (under processingLock); allocates the listen bank once. */
    void prepareSidechainEQ (double sampleRate);
    /** Fixed 140 Hz high-pass and low-frequency emphasis, and the gain that brings their mean level to 0 dB. */
    void prepareFixedSidechainEQ (double sampleRate);
    /** The points whose "_en" value is 0 ("On"); points without parameters are left out. */
    ActiveSidechainEQ activeSidechainEQ() const noexcept;
    /** Filters one detector sample pair in place: weighting, normalisation, the listed points, compensation. */
    void filterSidechain (double& l, double& r, const ActiveSidechainEQ& active) noexcept;
    void filterSidechainBlock (double* l, double* r, double* l0, double* r0, int n,
                               const ActiveSidechainEQ& active) noexcept;
    /** Once per block before the samples: enable target, changed points, level compensation. */
    void updateSidechainEQ() noexcept;
    /** After a block: feeds the listen delay and, while listening, fades the delayed detector signal
        through the "On" points into output. latencySamples is the processed path's delay. */
    void finishSidechainListen (juce::AudioBuffer<float>& output, int latencySamples, bool bypassed) noexcept;

    enum SidechainEqSuffix
    {
        scEqOn,
        scEqType,
        scEqFrequency,
        scEqQ,
        scEqGain,
        scEqOrder,
        scEqSpread,
        scEqParity
    };

    std::array<BiquadFilter, 2> fixedSidechainHighPass, fixedSidechainPeak;
    double fixedSidechainGain = 1.0;
    std::array<SidechainEQCascade, 10> sidechainEqLeft, sidechainEqRight;
    std::array<std::array<std::atomic<float>*, 8>, 10> sidechainEqValues{}; ///< per point, by SidechainEqSuffix
    std::array<SidechainEqPointState, 10> sidechainEqApplied;
    bool sidechainEqRebuild = true;
    juce::SmoothedValue<float, juce::ValueSmoothingTypes::Linear> sidechainEqEnable;
    juce::SmoothedValue<float, juce::ValueSmoothingTypes::Multiplicative> sidechainEqCompensation;
    std::array<double, 512> sidechainEqGrid{}; ///< analysis frequencies, Hz
    int sidechainEqGridSize = 0;
    double sidechainEqGridTop = 0.0;
    std::array<std::array<double, 512>, 10> sidechainEqResponse{};
    std::array<bool, 10> sidechainEqResponseValid{};
    juce::SmoothedValue<float, juce::ValueSmoothingTypes::Linear> listenMix; ///< 0 normal output, 1 listened signal
    juce::AudioBuffer<float> sidechainListenBuffer, listenRing, listenDelayed;
    int listenWritePosition = 0;
    std::unique_ptr<SidechainListenBank> listenBank; ///< host instance only
    // End of sidechain equaliser
    //==================================================================================================

    // Band-model value pointers (host instance only).
    std::atomic<float>* bandCountValue = nullptr;
    std::array<std::atomic<float>*, 5> bandEnabledValues{};
    std::array<std::atomic<float>*, 5> bandLowValues{};
    std::array<std::atomic<float>*, 5> bandHighValues{};
    std::array<std::atomic<float>*, 5> detectorLowValues{};
    std::array<std::atomic<float>*, 5> detectorHighValues{};
    std::array<std::atomic<float>*, 5> detectorOverrideValues{};

    //==================================================================================================
    // Band model: the bands as every reader sees them, sanitised from any raw parameter values, and the
    // band-structure edits of the editor and the multiband view (message thread). The queries take no
    // lock and allocate nothing; the audio thread reads them under bandStructureSequence.

    /** One band-edge write: edge 2 x band is a band's low edge, 2 x band + 1 its high edge. */
    struct BandEdgeEdit
    {
        int32_t edge = 0;
        float frequencyHz = 0.0f;
    };
    using BandEdgeEdits = std::array<BandEdgeEdit, 10>;
    using BandRanges = std::array<GraveloxMB::BandRange, 5>;

    /** Number of bands, 1..5 ("mbCount" truncated; 1 when missing or not a number). */
    int bandCount() const noexcept;
    /** The highest usable band edge: 0.45 x rate clamped to 100..20000 Hz; 20000 before prepare. */
    float maxCrossoverHz() const noexcept;
    /** The band's switch; false outside 0..4 or without the parameter. */
    bool bandEnabled (int band) const noexcept;
    /** Bit b set when band b (0..4) is switched on. */
    int enabledBandMask() const noexcept;
    /** Sanitised ranges for a layout of count bands: ordered, each at least 1.18 wide, the top at most
        maxCrossoverHz(); slots from count up hold {20, 20000}. Follows an open drag preview of that count. */
    BandRanges bandRanges (int count) const noexcept;
    /** Whether the band uses its own detector range; false outside 0..4. */
    bool detectorRangeOverridden (int band) const noexcept;
    /** The band's detector range: its own sanitised range while overridden, else its band range. */
    GraveloxMB::BandRange detectorRange (int band) const noexcept;
    /** Message thread: writes a parameter in plain units inside a host change gesture, only when its
        normalised value moves by more than 1e-6. Unknown identifiers and NaN do nothing. */
    void setPlain (const juce::String& parameterId, float plainValue);

    // Band-structure edits (message thread). Those taking expectedCount act only while it equals
    // bandCount(); every bracketed edit is refused while another one is open.

    /** Sets and switches on a band's own detector range (sanitised as detectorRange does). */
    void setDetectorRange (int band, GraveloxMB::BandRange range, int expectedCount);
    /** Switches a band's own detector range off. */
    void resetDetectorRange (int band, int expectedCount);
    /** Writes editCount (1..10) edge records, clamped to 20..maxCrossoverHz(); false when refused or the
        band count changed while writing. */
    bool setBandEdges (const BandEdgeEdits& edits, int editCount, int expectedCount);
    /** Opens a drag preview of the current sanitised ranges; false when refused or one is open. */
    bool beginBandDragPreview (int expectedCount);
    /** Moves preview edges (no parameter write); false when refused. */
    bool previewBandEdges (const BandEdgeEdits& edits, int editCount, int expectedCount);
    /** Closes the preview, writing the touched edges when commit is set; false when refused or none open. */
    bool endBandDragPreview (bool commit);
    /** Inserts a band at position (0..count) with the settings of source and the given range. */
    void insertRange (int position, GraveloxMB::BandRange range, int source, bool moveSourceHigh);
    /** Splits a band at frequencyHz; both halves must keep the factor 1.18. */
    void splitBand (int band, float frequencyHz);
    /** Removes a band; the bands above move down with their settings and ranges. */
    void removeBand (int band);
    /** Writes the band's switch (no bracket, no range check). */
    void setBandEnabled (int band, bool enabled);
    /** Writes a band's edges as given, the high edge snapped to 20000 at the top (no bracket). */
    void setRange (int band, GraveloxMB::BandRange range);
    /** Copies switch, the fourteen settings and the detector range of one band to another (no bracket). */
    void copyBand (int source, int destination);

    /** Even while no band-structure edit is open, odd while one is; each edit advances it by 2. */
    std::atomic<int> bandStructureSequence{ 0 };
    /** Band count of the open drag preview, 0 when none. */
    std::atomic<int> bandPreviewCount{ 0 };
    /** The drag preview's edges in Hz, indexed like BandEdgeEdit::edge. */
    std::array<std::atomic<float>, 10> bandPreviewEdges{};
    /** Bit e set when preview edge e moved since the preview opened. */
    std::atomic<int> bandPreviewTouchedMask{ 0 };
    // End of band model
    //==================================================================================================

    //==================================================================================================
    // Band layout and crossover glide (audio thread, or under processingLock at prepare)

    /** The layout of the current band model (count, switches, solo, ranges). */
    GraveloxMB::BandLayout bandLayoutFromModel() const noexcept;
    /** Builds the layout under bandStructureSequence; false (layout untouched) when an edit was open or
        completed during the read. */
    bool readBandLayout (GraveloxMB::BandLayout& layout) const noexcept;
    /** The crossover latency that goes with a layout: the linear-phase crossover's latency when it has a
        crossover and "filterPhase" is Linear Phase (or missing), else 0. */
    int crossoverLatencyFor (const GraveloxMB::BandLayout& layout) const noexcept;
    /** Prepare-time: glide coefficient, the minimum-phase split, and the first layout with its crossover
        latency and a hard reset. Returns that layout. */
    GraveloxMB::BandLayout prepareBandLayout (double sampleRate) noexcept;
    /** Targets only (reset false), or current and target set at once followed by the hard reset. */
    void updateMultibandCrossovers (const GraveloxMB::BandLayout& layout, bool reset) noexcept;
    /** One 16-sample glide step of the first count crossovers towards their targets. */
    void applyMultibandCrossovers (int count) noexcept;
    /** Clears the gap and detector rings, the minimum-phase split and the detector-range filters, and
        restarts the linear-phase crossover for the layout at layoutCrossoverLatency. */
    void hardResetMultiband (const GraveloxMB::BandLayout& layout) noexcept;

    std::array<float, 10> crossoverHz{};        ///< current crossover frequencies of the split, Hz
    std::array<float, 10> crossoverTargetHz{};  ///< frequencies of the latest layout, Hz
    std::array<float, 10> crossoverAppliedHz{}; ///< last glide result per crossover; -1 after a hard reset
    float fastGlideCoefficient = 0.0f;          ///< 16-sample step at the shortest time constant, 16.5 ms
    int layoutCrossoverLatency = 0;             ///< crossover latency of the running layout, samples
    juce::AudioBuffer<float> gapDelayRing;      ///< sized by the multiband block path
    int gapDelayWritePosition = 0;
    juce::AudioBuffer<double> detectorDelayRing; ///< sized by the multiband block path
    int detectorDelayWritePosition = 0;
    MinimumPhaseBandSplit minimumPhaseSplit;
    // End of band layout
    //==================================================================================================

    std::array<std::atomic<float>, 5> autoGainAppliedDb{};
    std::array<std::atomic<float>, 5> autoGainIndicatorDb{};

    /** The band child processors of bands 2 to 5: entry b - 1 runs band index b (band 1 is this
        instance). Null until the first prepareMultiband; they live as long as this instance. */
    std::array<std::unique_ptr<NewProjectAudioProcessor>, 4> bandChildren;

    //==================================================================================================
    // Multiband block path (host instance; sized by prepareMultiband, run on the audio thread)

    /** One child value fed from the host: copied before every child block unless redirected. */
    struct BandCopy
    {
        const std::atomic<float>* source = nullptr; ///< host value; null for a constant
        std::atomic<float>* destination = nullptr;  ///< the child's own value
        float constant = 0.0f;
        bool grouped = false; ///< "gain" and "auto": committed together under parameterGroupSequence
    };
    std::array<std::vector<BandCopy>, 5> bandCopies; ///< per band slot 1..4

    /** Copies the values of band slot 1..4 that are not redirected into its child (audio thread). */
    void copyMultibandParameters (int band) noexcept;
    /** The multiband block: split, band strips, batched finish, solo, sum, structure fade, listen. */
    void processMultiband (juce::AudioBuffer<float>& buffer, bool bypassed) noexcept;
    /** Saturation, downsampling and filter chain of every deferred band strip in batches, then each
        strip's finish. bandMask: bit b for each band whose strip ran deferred. */
    void finishMultibandBands (int bandMask, int n) noexcept;
    /** The processor that runs band b (0 the host). */
    NewProjectAudioProcessor* bandProcessor (int band) noexcept;

    GraveloxMB::BandLayout activeBandLayout;
    juce::SmoothedValue<float, juce::ValueSmoothingTypes::Linear> structureFade; ///< 1 processed, 0 dry
    int structureHoldSamples = 0;
    juce::SmoothedValue<float, juce::ValueSmoothingTypes::Linear> gapSoloGain;
    std::array<juce::SmoothedValue<float, juce::ValueSmoothingTypes::Linear>, 5> bandSoloGains;
    juce::AudioBuffer<float> inputCopy, gapBuffer, bandDelayScratch, dryDelayRing;
    std::array<juce::AudioBuffer<float>, 5> bandBuffers, bandDelayRings;
    std::array<juce::AudioBuffer<double>, 5> bandDetectorBuffers;
    /** The block's detector pair before and after the sidechain filters (rows: filtered L, R, unfiltered L, R). */
    juce::AudioBuffer<double> splitDetector;
    std::array<int, 5> bandDelayWritePositions{};
    int dryDelayWritePosition = 0;
    int multibandRingLength = 0; ///< length of the gap, band and dry rings
    // End of multiband block path
    //==================================================================================================

    /** The latency in samples the block path runs at; the audio thread only stores it, the message
        thread reports it to the host (handleAsyncUpdate, called by latencyWatch and after band edits). */
    std::atomic<int> pendingLatencySamples{ 0 };
    juce::CriticalSection processingLock;
    bool isPrepared = false;
    int internalBlockSize = 0;

    std::atomic<int> parameterGroupSequence{ 0 };
    std::atomic<int> autoGainResetRequests{ 0 };

    // Analyser queue (host instance only holds storage).
    static constexpr int analyserCapacity = 32768;
    std::atomic<int> analyserInterestSamples{ 0 };
    juce::SpinLock analyserBusy;
    juce::AbstractFifo analyserFifo{ analyserCapacity };
    juce::AudioBuffer<float> analyserBuffer;
    double analyserSampleRate = 0.0; ///< the prepared rate, written and read under analyserBusy

    /** Audio thread: queues the first numSamples frames of channels 0 and 1; skipped while the reader copies. */
    void pushSamplesForAnalyzer (const juce::AudioBuffer<float>& source, int numSamples);
    /** Message thread: moves up to maxSamples frames out (channel1 may be null) and renews the interest
        window; returns the frames moved, 0 when busy. */
    int pullAnalyzerSamples (float* channel0, int maxSamples, float* channel1);

    //==================================================================================================
    // Block frame and channel-strip entry (audio thread)

    /** The guarded entry of both host callbacks: try-lock, refusals, slicing. */
    void processHostBuffer (juce::AudioBuffer<float>& buffer, bool bypassed);
    /** One block of at most internalBlockSize samples: dry ring, fades, sleep and wake, lookahead. */
    void processRoutedBlock (juce::AudioBuffer<float>& buffer, bool bypassed);
    /** A block the frame cannot process (under processingLock): the input delayed by dryLatency
        through the dry ring while that is still sized for the output channels (a released instance),
        otherwise the block stays as the host passed it. Never silence in place of the input. */
    void passUnprocessed (juce::AudioBuffer<float>& buffer) noexcept;
    /** The channel strip for one block, processed in place. */
    void processPreparedBlock (juce::AudioBuffer<float>& buffer, bool quiet,
                               const juce::AudioBuffer<double>* externalDetector, bool defer);
    /** Prepares the band children and the crossover (host instance, under processingLock). */
    void prepareMultiband (double sampleRate);
    /** Zeroes the gain-reduction meters and the auto-gain pulse while asleep. */
    void clearSleepingMeters() noexcept;

    /** True while a compressor runs a style change or has not taken requestedStyle yet: the strip
        then holds its quality. */
    bool styleChangeRunning (int requestedStyle) const noexcept;
    /** Starts or ends the quality switch's fade from the requested quality (once per block, idempotent). */
    void updateQualityFade() noexcept;
    /** Samples the saturation path still needs before it runs on its own after a restart (0 when idle). */
    int primingLeft() const noexcept;

    /** Delay the strip adds: oversampler, saturator core and lookahead (samples). */
    int stripLatencySamples() const noexcept;

    // Oversamplers, one per quality; the active one is chosen at prepare.
    std::array<std::unique_ptr<LinearPhaseOversampling<float>>, 4> oversamplers;
    LinearPhaseOversampling<float>* activeOversampler = nullptr;
    double preparedSampleRate = 0.0; ///< the rate of the last successful prepare
    int oversamplerBlockSize = 0;
    double oversamplerSampleRate = 0.0;

    // Saturator kernel choices per quality (native block width, quintic word) and the Eco word.
    std::array<int, 4> nativeBlockWidth{};
    std::array<int, 4> quinticKernelWord{};
    int ecoKernelWord = 0;

    /** Linear-phase band split; only the host instance prepares it, so only it runs a design thread. */
    GraveloxLinearMultiband crossover;

    LinearPhaseSaturatorFilters saturatorFilters;
    std::array<int, 5> saturatorBatchJobs{}; ///< for 2, 4, 6, 8 and 10 band jobs

    // Dry path of the block frame.
    juce::AudioBuffer<float> dryRing, dryAtLatency, dryAtPreviousLatency;
    juce::SmoothedValue<float, juce::ValueSmoothingTypes::Linear> powerFade, latencyFade;
    int dryWritePosition = 0, dryLatency = 0, previousDryLatency = 0, wakeHoldSamples = 0;
    bool sleeping = false, insideBlock = false;

    // Quality switch: the processed output fades to silence, the strip switches while it is silent (its
    // rings already hold the history the new path needs), and the output rises again.
    int qualityFadeLength = 1;   ///< samples of each fade
    int qualityFadePosition = 1; ///< output gain = position / length
    bool qualityFadeFalling = false;

    // Lookahead.
    int lookaheadSamples = 0;
    GraveloxDelayCopy::TapFade lookaheadFade;

    // Channel-strip work buffers.
    juce::AudioBuffer<float> lookaheadRing, stripDryRing, stripDry, alignRing, alignedCopy, workBuffer,
        analyserBlockBuffer;
    int lookaheadRingWritePos = 0, stripDryWritePos = 0, alignWritePos = 0;
    int saturationFadeLength = 1;
    /** Per-sample values of the staged strip loop: one row per quantity, a block long. */
    juce::AudioBuffer<double> stripStages;
    juce::HeapBlock<bool> stripLimitFlags;
    juce::AudioBuffer<float> finishScratch; ///< the dry/wet parts the automatic gain measures
    bool stagedStripEnabled = true;         ///< false runs every block through the per-sample loop
    int ringLength = 0;                     ///< L: length of the lookahead-aligned rings

    CompressionFrequencyBand compressionBand;
    std::atomic<float>* compBandLowValue = nullptr;
    std::atomic<float>* compBandHighValue = nullptr;

    /** A parameter read once per block through a linear ramp. */
    struct ParameterRamp
    {
        std::atomic<float>* value = nullptr;
        juce::SmoothedValue<float, juce::ValueSmoothingTypes::Linear> ramp;
    };
    static constexpr std::array<const char*, 11> rampedParameterIds{ "threshold",        "ratio",  "attack", "release",
                                                                     "saturation",       "drywet", "link",   "gain",
                                                                     "analogRandomness", "knee",   "scMix" };
    std::array<ParameterRamp, 11> parameterRamps;
    juce::SmoothedValue<float, juce::ValueSmoothingTypes::Linear> detectorModeRamp;
    std::atomic<float>* detectorModeValue = nullptr;

    /** Raw values read directly every block. */
    struct DirectValues
    {
        std::atomic<float>* power = nullptr;
        std::atomic<float>* oversampling = nullptr;
        std::atomic<float>* filterPhase = nullptr;
        std::atomic<float>* grLimit = nullptr;
        std::atomic<float>* msMode = nullptr;
        std::atomic<float>* ahead = nullptr;
        std::atomic<float>* autoGain = nullptr;
        std::atomic<float>* compressorHarmonics = nullptr;
    } directParameterValues;
    float committedGainDb = 0.0f;
    bool committedAuto = false;

    AutoGain autoGain;
    int autoGainCountdown = 0, autoGainCountdownArmed = 0;
    int autoGainResetSeen = 0;

    //==================================================================================================
    // Detector range filter

    /** Band-limits one band's detector pair to its own detector range, with glides so range edits and
        switching the override never click. Plain value object; audio thread only. */
    struct DetectorRangeFilter
    {
        struct SectionState
        {
            double ic1 = 0.0, ic2 = 0.0;
        };
        SectionState highPassLeft, highPassRight, lowPassLeft, lowPassRight;
        double sampleRate = 44100.0;
        double highPassG = 0.0, lowPassG = 0.0, highPassGTarget = 0.0, lowPassGTarget = 0.0;
        double highPassAmount = 0.0, lowPassAmount = 0.0, highPassAmountTarget = 0.0, lowPassAmountTarget = 0.0;
        double enableAmount = 0.0, enableTarget = 0.0;
        double smoothing = 0.002;

        /** One sample: each output moves towards the filtered input by the enable amount. */
        void process (double inLeft, double inRight, double& outLeft, double& outRight) noexcept;
        /** Clears everything for a rate (at least 1000 Hz); 12 ms glides. */
        void reset (double rate) noexcept;
        /** Per-block retarget from the band's detector range; maxHz is the highest usable band edge. */
        void setRange (float low, float high, float maxHz, bool overridden) noexcept;
    };
    std::array<DetectorRangeFilter, 5> rangeFilters;

    //==================================================================================================
    // Channel strip

    /** The saturation hand-off of one prepared block, read by the finish and the multiband batch. */
    struct PreparedBlock
    {
        bool pending = false, powerOn = false, saturationActive = false, noOversampling = false;
        bool bandLimitBypassed = false;
        int workChannelCount = 0, upsampledChannelCount = 0, upsampledLength = 0;
        int factorAtLeastTwo = 0, factorMinusTwo = 0;
        bool twoSaturators = false, allChannelsUpsampled = false;
        std::array<float*, 6> upsampledChannels{};
        float mix = 0.0f, randomness = 0.0f, ratio = 0.0f, saturationAmount = 0.0f;
        bool filtersDone = false;
    } preparedBlock;

    /** Runs the pending saturation of the prepared block, then its alignment. */
    void finishSaturationScalar() noexcept;
    /** Completes the hand-off after the saturation ran: aligns the upsampled channels. */
    void finishSaturationAlignment() noexcept;
    /** Downsampling, fixed filters, restart fade, dry/wet with auto gain, randomness and output. */
    void finishPreparedBlock (juce::AudioBuffer<float>& buffer) noexcept;

    std::vector<Saturator> saturators;
    std::vector<Compressor> compressors;
    GraveloxAllpassHilbertDetector::StereoPath stereoDetectorPath = GraveloxAllpassHilbertDetector::StereoPath::scalar;
    AnalogRandomnessStage randomness;

    /** insideMultibandCall: the strip runs inside the multiband block path and ignores "compBandLow"/
        "compBandHigh" (the crossover realises band ranges). insideBandCall: it runs as band 1 of a split
        and leaves the latency to the block path. */
    bool insideMultibandCall = false, insideBandCall = false;
    /** One full-range band through the whole strip: the per-sample loop keeps the detector signal for
        the listen path and runs band 1's detector-range filter. */
    bool detectorCapture = false;
    int bandQuality = 0;
    std::atomic<bool> autoGainEnabledState{ false };

    // Quality and style switching.
    int qualityInUse = -1, detectorQuality = -1, oversamplingModeInUse = -1, setupPending = -1;
    bool frameHoldsQuality = false; ///< the strip keeps its quality until the frame's output is silent
    int stripLatency = 0;           ///< saturation path latency plus lookahead, samples

    // Saturation path.
    bool saturationPrimed = false, saturationIdle = false;
    int saturationWarmup = 0, saturationFadeLeft = 0, saturationSilentSamples = 0;
    int saturationPathLatency = 0; ///< P: oversampler round trip plus the saturator core delay
    std::array<std::array<float, 16>, 6> saturationAlignRings{};
    int saturationAlignIndex = 0;
    float idleBlend = 0.0f;
    std::array<std::atomic<float>, 2> autoGainMeterDb{};
    std::atomic<float> autoGainMeterIndicatorDb{ 0.0f };

    // Band limiting and the automatic gain's edit watch.
    struct EdgePair
    {
        float low = 20.0f, high = 20000.0f;
        bool valid = false;
    };
    EdgePair appliedBandEdges, watchedBandEdges;

    struct WatchedParameter
    {
        juce::RangedAudioParameter* parameter = nullptr;
        std::atomic<float>* value = nullptr;
        float lastRaw = 0.0f, lastNormalised = 0.0f, baseline = 0.0f;
        bool cacheValid = false;
    };
    static constexpr int numWatchedParameters = 94;
    std::array<WatchedParameter, numWatchedParameters> watchedParameters;
    bool editWatchReady = false;
    int editHoldSamples = 0;

    /** Feeds the analyser queue with a block of the detector pair while the reader is interested. */
    void offerAnalyserBlock (const juce::AudioBuffer<float>& detectorPair, int numSamples);

private:
    /** Looks for a new pendingLatencySamples on the message thread every 25 ms (host instance only):
        the audio thread posts nothing, since posting a message locks the queue and may grow it. */
    struct LatencyWatch : juce::Timer
    {
        explicit LatencyWatch (NewProjectAudioProcessor& p)
            : owner (p)
        {
        }
        void timerCallback() override { owner.handleAsyncUpdate(); }
        NewProjectAudioProcessor& owner;
    };
    LatencyWatch latencyWatch{ *this };

    class ScopedBandStructureEdit;
    /** After a band-structure edit: triggers the latency report when the pending latency differs. */
    void reportLatencyAfterBandEdit();
    /** "mbCount" truncated toward zero (0 for NaN); 0 without the parameter. */
    int rawBandCount() const noexcept;

    struct BlockValues;
    struct LoopInputs;
    void setQualityIfChanged (int qualityIndex);
    void prepareStrip (double sampleRate);
    void switchQualityAndStyle (BlockValues& v);
    void setCompressorsForBlock (const BlockValues& v);
    void setSaturatorsForBlock (const BlockValues& v);
    void detectEdits (const BlockValues& v, int n);
    void saturationHandOff (juce::AudioBuffer<float>& buffer, const BlockValues& v, int n, bool defer);
    float watchedNormalised (WatchedParameter& w) const noexcept;
    template <int Style> void runStripLoop (const LoopInputs& in) noexcept;
    template <int Style> void runStripStaged (const LoopInputs& in) noexcept;
    bool canRunStaged (const LoopInputs& in) const noexcept;
    void buildOversamplers();
    void readRing (const juce::AudioBuffer<float>& ring, int start, int n,
                   juce::AudioBuffer<float>& dest) const noexcept;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (NewProjectAudioProcessor)
};
