/*
 * Builds and tears down the processor, answers the host's questions about it and applies settings
 * that arrive from the options panel or from other instances. A host instance registers for
 * broadcasts and polls its latency with a timer, while a band child leaves the constructor early
 * and does neither. Both routes for a quality change meet in setQualityIfChanged, which writes the
 * parameter. A graphics change is stored first and then passed to the editor if one is open.
 */
#include "PluginProcessor.h"
#include "PluginEditor.h"

#include "dsp/saturation/ADAA.h"
#include "presets/GraveloxPresetStore.h"

NewProjectAudioProcessor::NewProjectAudioProcessor (bool bandChild)
    : juce::AudioProcessor (BusesProperties()
                                .withInput ("Input", juce::AudioChannelSet::stereo(), true)
                                .withOutput ("Output", juce::AudioChannelSet::stereo(), true)
                                .withInput ("Sidechain", juce::AudioChannelSet::stereo(), false))
    , parameters (*this, nullptr, "Parameters", createParameters (bandChild))
    , isBandChild (bandChild)
{
    // Saturator stages read the shared log-cosh table; make sure it exists before any of them runs.
    ADAA::sharedTanhTable();

    graphicsSettings = preferences->graphics;
    editorWidth = graphicsSettings.editorWidth;
    editorHeight = graphicsSettings.editorHeight;

    // No host wrapper listens yet, so this reaches no host; it keeps the tree's cached value in step.
    if (auto* quality = parameters.getParameter ("oversampling"))
        quality->setValueNotifyingHost (
            quality->convertTo0to1 ((float)juce::jlimit (0, 3, preferences->defaultQuality)));

    // A band child needs no analyser storage, band-model pointers, broadcasts or latency timer.
    // Anything added below must cope with being absent in children, and the destructor has to make
    // the same distinction.
    if (isBandChild)
        return;

    analyserBuffer.setSize (2, analyserCapacity);
    analyserBuffer.clear();

    // The pointers are looked up once and stay valid as long as the parameter tree, which spares
    // the audio thread a search by name. An unknown identifier gives null.
    sidechainEqEnabledValue = parameters.getRawParameterValue ("scEqGlobalEnabled");
    bandCountValue = parameters.getRawParameterValue ("mbCount");
    for (int band = 0; band < 5; ++band)
    {
        // Identifiers count from 1 and the arrays from 0, so band 0 reads "mbEnabled1".
        const juce::String n (band + 1);
        bandEnabledValues[(size_t)band] = parameters.getRawParameterValue ("mbEnabled" + n);
        bandLowValues[(size_t)band] = parameters.getRawParameterValue (GraveloxMB::rangeId (band, false));
        bandHighValues[(size_t)band] = parameters.getRawParameterValue (GraveloxMB::rangeId (band, true));
        detectorLowValues[(size_t)band] = parameters.getRawParameterValue ("mbDetector" + n + "Low");
        detectorHighValues[(size_t)band] = parameters.getRawParameterValue ("mbDetector" + n + "High");
        detectorOverrideValues[(size_t)band] = parameters.getRawParameterValue (GraveloxMB::detectorOverrideId (band));
    }

    // Registration waits until the pointers above are set, so a broadcast meets a processor with
    // its values in place. The timer comes last for the same reason.
    preferences->listeners.add (this);
    GraveloxPresetStore::installBundledPresets (parameters, false);
    latencyWatch.startTimer (25);
}

NewProjectAudioProcessor::~NewProjectAudioProcessor()
{
    // Stopped first, so that no timer callback reaches an object being torn down. On a band child,
    // whose timer never started, this has no effect.
    latencyWatch.stopTimer();
    if (! isBandChild)
        preferences->listeners.remove (this);
    // A pending asynchronous update would otherwise be delivered to a deleted object.
    cancelPendingUpdate();
}

//======================================================================================================
const juce::String NewProjectAudioProcessor::getName() const
{
    return "Torvindal Gravelox";
}
double NewProjectAudioProcessor::getTailLengthSeconds() const
{
    return 0.0;
}
bool NewProjectAudioProcessor::acceptsMidi() const
{
    return false;
}
bool NewProjectAudioProcessor::producesMidi() const
{
    return false;
}
bool NewProjectAudioProcessor::isMidiEffect() const
{
    return false;
}
bool NewProjectAudioProcessor::hasEditor() const
{
    return true;
}

juce::AudioProcessorEditor* NewProjectAudioProcessor::createEditor()
{
    return new NewProjectAudioProcessorEditor (*this);
}

int NewProjectAudioProcessor::getNumPrograms()
{
    return 1;
}
int NewProjectAudioProcessor::getCurrentProgram()
{
    return 0;
}
void NewProjectAudioProcessor::setCurrentProgram (int) {}
// VST3 validators reject a program without a name.
const juce::String NewProjectAudioProcessor::getProgramName (int)
{
    return "Default";
}
void NewProjectAudioProcessor::changeProgramName (int, const juce::String&) {}

bool NewProjectAudioProcessor::isBusesLayoutSupported (const BusesLayout& layouts) const
{
    if (layouts.outputBuses.size() != 1 || layouts.inputBuses.isEmpty() || layouts.inputBuses.size() > 2)
        return false;

    const auto mainOut = layouts.getMainOutputChannelSet();
    if (mainOut != juce::AudioChannelSet::mono() && mainOut != juce::AudioChannelSet::stereo())
        return false;
    // Input and output widths must match, so mono in with stereo out is refused.
    if (layouts.getMainInputChannelSet() != mainOut)
        return false;

    // The sidechain bus may be missing, disabled, mono or stereo, whatever the main width: a
    // stereo main bus with a mono sidechain is accepted.
    if (layouts.inputBuses.size() == 2)
    {
        const auto side = layouts.inputBuses.getReference (1);
        if (! side.isDisabled() && side != juce::AudioChannelSet::mono() && side != juce::AudioChannelSet::stereo())
            return false;
    }
    return true;
}

//======================================================================================================
void NewProjectAudioProcessor::applyGraveloxGlobalGraphics (const GraveloxGraphicsSettings& settings)
{
    // Stored even with no window open, so that an editor opened later can use it. The width is
    // held to 500..6400, whereas the height only has to be positive.
    graphicsSettings = settings;
    editorWidth = juce::jlimit (500, 6400, settings.editorWidth);
    editorHeight = settings.editorHeight > 0 ? settings.editorHeight : 1;
    if (auto* editor = dynamic_cast<NewProjectAudioProcessorEditor*> (getActiveEditor()))
        editor->applyGraphicsSettings (settings);
}

void NewProjectAudioProcessor::applyGraveloxGlobalQuality (int qualityIndex)
{
    setQualityIfChanged (qualityIndex);
}

void NewProjectAudioProcessor::setQualityIndexFromOptions (int qualityIndex)
{
    setQualityIfChanged (qualityIndex);
}

void NewProjectAudioProcessor::setQualityIfChanged (int qualityIndex)
{
    auto* quality = parameters.getParameter ("oversampling");
    if (quality == nullptr)
        return;

    // Indices outside 0..3 go to the nearest end, so 5 selects 3.
    const float v = quality->convertTo0to1 ((float)juce::jlimit (0, 3, qualityIndex));
    // A broadcast also reaches instances that already run this quality; skipping them keeps empty
    // edits out of their hosts.
    if (std::abs (quality->getValue() - v) > 9.9999997e-5f)
    {
        quality->beginChangeGesture();
        quality->setValueNotifyingHost (v);
        quality->endChangeGesture();
    }
}

//======================================================================================================
juce::AudioProcessor* JUCE_CALLTYPE createPluginFilter()
{
    // The host takes ownership. Passing false makes this a full host instance and not a band
    // child.
    return new NewProjectAudioProcessor (false);
}
