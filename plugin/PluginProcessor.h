#pragma once

#include "dsp/multiband/GraveloxMB.h"
#include "presets/GraveloxGraphicsSettings.h"
#include "presets/GraveloxPreferences.h"

#include <array>
#include <atomic>
#include <juce_audio_processors/juce_audio_processors.h>
#include <memory>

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

    /** Posts pendingLatencySamples to the host (message thread). */
    void handleAsyncUpdate() override;

    //==================================================================================================
    // Preferences and options (message thread)

    void applyGraveloxGlobalGraphics (const GraveloxGraphicsSettings& settings) override;
    void applyGraveloxGlobalQuality (int qualityIndex) override;
    /** The options panel's quality choice for this instance; same rules as applyGraveloxGlobalQuality. */
    void setQualityIndexFromOptions (int qualityIndex);

    //==================================================================================================
    // Parameters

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
    std::array<std::atomic<float>, 2> gainReductionDb {};
    std::atomic<bool> grLimitActive { false };
    std::atomic<float> autoGainPulse { 0.0f };

    const bool isBandChild;
    bool multibandActive = false;
    std::atomic<int> selectedBand { 0 };
    std::atomic<int> soloBand { -1 };
    std::atomic<bool> sidechainListen { false };
    std::atomic<float>* sidechainEqEnabledValue = nullptr;

    // Band-model value pointers (host instance only).
    std::atomic<float>* bandCountValue = nullptr;
    std::array<std::atomic<float>*, 5> bandEnabledValues {};
    std::array<std::atomic<float>*, 5> bandLowValues {};
    std::array<std::atomic<float>*, 5> bandHighValues {};
    std::array<std::atomic<float>*, 5> detectorLowValues {};
    std::array<std::atomic<float>*, 5> detectorHighValues {};
    std::array<std::atomic<float>*, 5> detectorOverrideValues {};

    std::atomic<int> bandStructureSequence { 0 };
    std::atomic<int> bandPreviewCount { 0 };
    std::array<std::atomic<float>, 5> autoGainAppliedDb {};
    std::array<std::atomic<float>, 5> autoGainIndicatorDb {};

    /** Band children, slot b for band b + 1; slot 0 stays empty (band 1 is this instance). */
    std::array<std::unique_ptr<NewProjectAudioProcessor>, 5> bandProcessors;

    std::atomic<int> pendingLatencySamples { 0 };
    juce::CriticalSection processingLock;
    bool isPrepared = false;
    int internalBlockSize = 0;

    std::atomic<int> parameterGroupSequence { 0 };
    std::atomic<int> autoGainResetRequests { 0 };

    // Analyser queue (host instance only holds storage).
    static constexpr int analyserCapacity = 32768;
    std::atomic<int> analyserInterestSamples { 0 };
    juce::SpinLock analyserBusy;
    juce::AbstractFifo analyserFifo { analyserCapacity };
    juce::AudioBuffer<float> analyserBuffer;

private:
    void setQualityIfChanged (int qualityIndex);

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (NewProjectAudioProcessor)
};
