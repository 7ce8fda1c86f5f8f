#pragma once

#include "dsp/CpuFeatures.h"
#include "dsp/oversampling/FoldedDot.h"
#include "dsp/oversampling/PartitionedFIR.h"
#include "dsp/oversampling/SpectralBlock.h"

#include <juce_dsp/juce_dsp.h>

#include <array>
#include <climits>
#include <memory>
#include <vector>

/** Linear-phase oversampler of the saturation path: raises a host block by 1, 2, 4 or 8
    through half-band FIR stages, keeps the raised block while callers shape it in place,
    and brings it back through the same kind of stages. The round trip delays by exactly
    `latency` host samples. Only float is instantiated.

    Lifecycle: construct (designs or shares kernels, fixes latency), initProcessing (sizes
    everything), then reset / processSamplesUp / processSamplesDown on the audio thread,
    which never allocate, lock or wait. Members are public so that tests can force engines. */
template <typename SampleType> class LinearPhaseOversampling
{
public:
    static constexpr int never = INT_MAX;

    /** One immutable half-band kernel in polyphase form, shared through the kernel cache. */
    struct FirKernel
    {
        std::vector<float> branchTaps; ///< even-indexed taps h[0], h[2], ..., h[N-1]
        std::vector<float> folded;     ///< (branchTaps[i] + branchTaps[B-1-i]) / 2, B/2 values
        float centreGain = 0.0f;       ///< h[(N-1)/2]
        int centreDelay = 0;           ///< delay of the centre tap in branch samples
    };

    /** One half-band stage between 2^j and 2^(j+1) times the host rate. */
    struct Stage
    {
        int upTaps = 0;
        int downTaps = 0;
        int designCode = 0;
        int decimationPhase = 0;        ///< down outputs align with even (0) or odd (1) high-rate samples
        int blockUpFrom = never;        ///< stage input length from which the block up engine runs
        int tiledUpFrom = never;        ///< stage input length from which the tiled up engine runs (wins)
        std::vector<float> upScratch;   ///< linear buffers of the block engines, two channels' worth
        int blockDownFrom = never;      ///< stage output count from which the down block engine runs
        int octetDownFrom = never;      ///< stage output count from which the octet engine runs (wins)
        std::vector<float> downScratch; ///< the same for the down block engines
        std::shared_ptr<const FirKernel> upKernel;
        std::shared_ptr<const FirKernel> downKernel;
        std::vector<std::vector<float>> upRing;
        std::vector<int> upRingPos;
        std::vector<std::vector<float>> downRing;
        std::vector<int> downRingPos;
        std::vector<std::vector<float>> downCentreRing;
        std::vector<int> downCentreRingPos;
        juce::AudioBuffer<float> buffer;               ///< stage output at its high rate
        GraveloxFoldedDot::Function upDot = nullptr;   ///< folded dot chosen for the up branch length
        GraveloxFoldedDot::Function downDot = nullptr; ///< folded dot chosen for the down branch length
        int spectralUpFrom = never;   ///< stage input length from which the spectral up engine runs (wins)
        int spectralDownFrom = never; ///< stage output count from which the spectral down engine runs (wins)
        GraveloxSpectralKernel upSpectral;
        GraveloxSpectralKernel downSpectral;
    };

    /** One job of the batched downsampling: the band's oversampler (its last stage's buffer
        holds the block), the host-rate destination and the channel count (0: all). */
    struct DownsampleJob
    {
        LinearPhaseOversampling<float>* oversampler = nullptr;
        juce::dsp::AudioBlock<float> output;
        size_t channels = 0;
    };

    enum class UpEngine
    {
        perSample,
        block,
        tiled,
        spectral
    };
    enum class DownEngine
    {
        perSample,
        block,
        octet,
        spectral
    };

    /** Builds log2(factor) stages. upTaps[j] <= 0 means defaultTaps, downTaps[j] <= 0 means the
        stage's up taps; variants[j] is added to designCode in thousands. */
    LinearPhaseOversampling (size_t channels, size_t factor, int defaultTaps, std::array<int, 4> upTaps, int designCode,
                             std::array<int, 4> downTaps, std::array<int, 4> variants);
    ~LinearPhaseOversampling();

    LinearPhaseOversampling (const LinearPhaseOversampling&) = delete;
    LinearPhaseOversampling& operator= (const LinearPhaseOversampling&) = delete;

    /** Sizes buffers and histories for host blocks of up to maxBlockSize samples. Allocates. */
    void initProcessing (size_t maxBlockSize);

    /** Returns every filter history to silence; keeps kernels, buffers and engine choices. */
    void reset() noexcept;

    /** Upsamples the first `channels` channels (0 or too many: all) of a block of at most
        maxBlock samples. The view is valid until the next call; at factor 1 it aliases the input. */
    juce::dsp::AudioBlock<SampleType> processSamplesUp (const juce::dsp::AudioBlock<const SampleType>& block,
                                                        size_t channels) noexcept;

    /** Filters the current oversampled block back into `output` (same length as the up call).
        Does nothing at factor 1. */
    void processSamplesDown (juce::dsp::AudioBlock<SampleType>& output, size_t channels) noexcept;

    /** Runs down stage `stage` on count input samples of each processed channel. */
    void downStage (int stage, juce::dsp::AudioBlock<float> input, juce::dsp::AudioBlock<float> output, int count,
                    size_t channels) noexcept;

    /** Downsamples up to four oversamplers' blocks together; alike jobs run through packed
        lanes, others through processSamplesDown. */
    static void processSamplesDownBatch (DownsampleJob* jobs, int count) noexcept;

    /** Runs stage `stage` of every job from inputs[k] to outputs[k], length input samples each. */
    void downPackedStage (int stage, DownsampleJob* jobs, int count,
                          const std::array<juce::dsp::AudioBlock<float>, 4>& inputs,
                          const std::array<juce::dsp::AudioBlock<float>, 4>& outputs, int length) const noexcept;

    /** Filters channels 2 .. channelCount - 1 in place with the round trip's response delayed by
        one more host sample (latency + 1). Only while hasReferenceFilter(). */
    void processHostReferences (juce::dsp::AudioBlock<float>& block, size_t channelCount) noexcept;

    /** True when initProcessing built a host-rate reference filter. */
    bool hasReferenceFilter() const noexcept { return ! referenceKernel.empty(); }

    /** Per-sample up engine for one channel: mirrored ring of 2m floats, 2 * count outputs. */
    static void upPerSample (const float* in, float* out, int count, float* ring, int& ringPos, int m,
                             const float* folded, int centreDelay, float centreGain,
                             GraveloxFoldedDot::Function dot) noexcept;
    /** Per-sample down engine for one channel. */
    static void downPerSample (const float* in, float* out, int count, float* ring, int& ringPos, float* centreRing,
                               int& centreRingPos, int branchLength, int centreLength, int centreOffset,
                               const float* folded, float centreGain, int phase,
                               GraveloxFoldedDot::Function dot) noexcept;
    /** Down block (useFma: wide, else 4-wide) or octet engine for one channel; scratch holds
        branchLength - 1 + outputs floats. Leaves the rings as the per-sample engine would. */
    static void downBlockEngine (const float* in, float* out, int count, float* ring, int& ringPos, float* centreRing,
                                 int& centreRingPos, int branchLength, int centreLength, int centreOffset,
                                 const float* folded, float centreGain, int phase, float* scratch, bool octet,
                                 bool useFma, GraveloxSpectralKernel* spectral = nullptr) noexcept;

    /** Spectral down engine of stage s on two channels at once (one transform for both); the
        rings and a scratch area (taps - 1 + outputs floats) per channel. */
    static void downSpectralPair (Stage& s, const float* inA, const float* inB, float* outA, float* outB, int count,
                                  float* ringA, int& ringPosA, float* centreRingA, int& centreRingPosA, float* ringB,
                                  int& ringPosB, float* centreRingB, int& centreRingPosB, float* scratchA,
                                  float* scratchB) noexcept;

    /** Runs one up engine of stage s on one channel (scratch: input length + taps - 1 floats). */
    void runUpEngine (UpEngine engine, Stage& s, const float* in, float* out, int count, float* ring, int& ringPos,
                      float* scratch) noexcept;
    /** Runs one down engine of stage s on one channel (scratch: taps - 1 + outputs floats). */
    void runDownEngine (DownEngine engine, Stage& s, const float* in, float* out, int count, float* ring, int& ringPos,
                        float* centreRing, int& centreRingPos, float* scratch) noexcept;

    /** Engine that the thresholds pick for a stage input length / output count. */
    static UpEngine upEngineFor (const Stage& stage, int inputLength) noexcept;
    static DownEngine downEngineFor (const Stage& stage, int outputCount) noexcept;

    /** Shared kernel for (taps, designCode): one object per process while any holder keeps it. */
    static std::shared_ptr<const FirKernel> sharedKernel (int taps, int designCode);
    /** Designs a Kaiser-windowed half-band kernel of `taps` taps (4m + 3), beta = code % 1000 / 10. */
    static std::shared_ptr<FirKernel> designKernel (int taps, int designCode, bool allowStored);

    /** Folded dot product through the dispatch rule of the process's CPU record. */
    static float dotEvenSymmetric (const float* window, const float* folded, int length) noexcept;
    static float foldedFloatFma128 (const float* window, const float* folded, int length) noexcept;
    static float foldedFloatFma (const float* window, const float* folded, int length) noexcept;
    static float foldedFloatAvx2 (const float* window, const float* folded, int length) noexcept;

    /** Per-process choice of the 4-wide fused kernel on AMD, one flag per branch-length bin
        (<= 64, <= 192, above). All false unless the CPU has amd and avx2Fma. */
    static std::array<bool, 3> amdFolded128Choices();

    /** The dispatch rule of dotEvenSymmetric for a given CPU record and window length. */
    static GraveloxFoldedDot::Function selectFoldedDot (const GraveloxDSP::CpuFeatures& cpu, int length);
    /** Length bin of the AMD flags: 0 up to 64, 1 up to 192, 2 above. */
    static int foldedLengthBin (int length) noexcept;
    /** Timing rule of the AMD choice: true when the 128 kernel is more than 5 % faster. */
    static bool folded128Wins (double bestFmaSeconds, double best128Seconds) noexcept;

    //==============================================================================
    std::array<int, 4> packedThreshold4{}; ///< stage input length from which 4-lane packing may run
    std::array<int, 4> packedThreshold8{}; ///< the same for 8 lanes
    /** 0 direct folded FIR, 1 partitioned N = 128, 2 partitioned N = 64, 3 block form: one
        transform pair per call from referenceSpectralFrom samples on, else the fused direct form. */
    int referenceMode = 0;
    std::array<GraveloxPartitionedFIR<float, 128>, 2> referenceFir128;
    std::array<GraveloxPartitionedFIR<float, 64>, 2> referenceFir64;
    int referenceLength = 0; ///< L = 2 * latency + 1
    float referenceCentre = 0.0f;
    std::vector<float> referenceKernel; ///< folded half kernel; empty: no reference filter
    std::array<std::vector<float>, 4> referenceRings;
    std::array<int, 4> referenceRingPos{};
    std::array<int, 4> referenceQuiet{};
    GraveloxFoldedDot::Function referenceDot = nullptr;
    GraveloxSpectralKernel referenceSpectral;          ///< kernel of mode 3 without its centre tap
    std::array<std::vector<float>, 4> referenceLinear; ///< mode 3: the last length inputs, then the block
    int referenceSpectralFrom = 96;                    ///< mode 3: call length from which transforms run

    std::array<float*, 6> passThroughChannels{};
    size_t numChannels = 0;
    size_t factor = 1;
    int numStages = 0;
    int maxBlock = 0;
    float latency = 0.0f; ///< round-trip delay in host samples, a whole number
    std::vector<Stage> stages;

    /** CPU record the engines dispatch on; copied at construction. Tests may clear flags
        before initProcessing to force the narrower forms. */
    GraveloxDSP::CpuFeatures cpu;

private:
    void prepareReferenceFIR();
    bool verifyReferenceMode (juce::AudioBuffer<float>& scratch);
    void referenceBlockForm (float* a, float* b, size_t first, int n) noexcept;
    void preparePackedDecimator();
    void prepareBlockUpsampler();
    void prepareTiledUpsampler();
    void prepareBlockDownsampler();
    void prepareSpectralEngines();
    void upStage (int stage, const float* const* input, int count, size_t channels) noexcept;
    void chooseDotKernels();
    size_t processedChannels (size_t channels) const noexcept;
};
