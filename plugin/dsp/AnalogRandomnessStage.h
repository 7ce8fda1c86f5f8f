#pragma once

#include "dsp/filters/BiquadFilter.h"

#include <array>
#include <cstdint>
#include <juce_audio_basics/juce_audio_basics.h>

/** The "analogRandomness" stage of one channel strip: slowly wandering per-channel drift values that
    the block set-up mixes into the compressor and saturator settings, and an output stage (modulated
    delay for wow and flutter, a slight high-shelf tint and faint low-frequency crosstalk) run on the
    mixed output pair. Adds no reported latency (a modulation of a fraction of a millisecond). */
class AnalogRandomnessStage
{
public:
    /** Sizes the ring and sets every coefficient for a rate (at least 8000); draws the static offsets
        from seed (0x91E10DA5 when seed is 0). Allocates. */
    void prepare (double hostRate, uint32_t seed);

    /** Per-block targets from the randomness amount r (0..1) and its curve c; r <= 0 clears the stage. */
    void setTargets (float r, float c) noexcept;

    /** Runs n samples of the output pair in place; right is null for a mono bus. Same results as
        processReference, with the stereo pair in vector lanes and the settings hoisted once settled. */
    void process (float* left, float* right, int n) noexcept;

    /** The plain sample-by-sample form of process, kept as the reference for the block kernel. */
    void processReference (float* left, float* right, int n) noexcept;

    /** One draw of the xorshift32 generator mapped to [-1, 1). */
    static float draw (uint32_t& state) noexcept;

    float sampleRate = 44100.0f;
    float delayDepthTarget = 0.0f, delayDepth = 0.0f;
    float toneAmountTarget = 0.0f, toneAmount = 0.0f;
    float crosstalkTarget = 0.0f, crosstalk = 0.0f;
    float amountSmoothing = 0.0f, sideSmoothing = 0.0f, driftSmoothing = 0.0f;
    float sideState = 0.0f;
    int driftInterval = 1, driftCountdown = 0;
    uint32_t randomState = 0;
    std::array<float, 2> driftA{}, driftB{}, driftTarget{};
    juce::AudioBuffer<float> ring;
    int writePos = 0;
    std::array<BiquadFilter, 2> shelves;
    std::array<float, 4> phasors{ 0.0f, 1.0f, 0.0f, 1.0f };
    std::array<float, 4> rotation{};
    static constexpr std::array<float, 4> phaseOffsets{ 0.31456655f, 0.94923544f, 0.61311686f, 0.78999221f };
    uint32_t rotationCount = 0;

private:
    void stepPhasors() noexcept;
    float readDelayed (int ch, float modulation, float tone) noexcept;
    void processRestingStereo (float* left, float* right, int n) noexcept;
    void processActiveStereo (float* left, float* right, int n) noexcept;
};
