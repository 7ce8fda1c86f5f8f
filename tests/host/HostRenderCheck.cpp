// Judges a DAW's render of a file: the same input and settings rendered here through the bundle the way
// the DAW's bounce runs it, and the two compared channel by channel in short windows over the whole length.
#include "support/TestEnvironment.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <juce_audio_formats/juce_audio_formats.h>
#include <juce_audio_processors/juce_audio_processors.h>
#include <limits>
#include <memory>
#include <optional>
#include <vector>

namespace
{
constexpr int blockSize = 512;
constexpr double windowSeconds = 0.01;

/** Silent blocks between the settings and the bounce, each followed by a pause (ms): about the 200 ms a
    host lets a running insert take its settings in. */
constexpr int preRollBlocks = 20;
constexpr int pauseMs = 10;

struct Setting
{
    juce::String name;
    float value = 0.0f;
};

const Setting* findSetting (const std::vector<Setting>& settings, const juce::String& name)
{
    for (auto it = settings.rbegin(); it != settings.rend(); ++it)
        if (it->name == name)
            return &*it;
    return nullptr;
}

/** The largest residual a right render may show in any window at these settings, dB under the
    reference's level; nothing when no bound holds (reason says why). */
std::optional<double> boundFor (const std::vector<Setting>& settings, juce::String& reason)
{
    const auto* randomness = findSetting (settings, "Randomness");
    const float r = randomness != nullptr ? randomness->value : 0.25f; // default 25 %
    if (r > 0.25f)
    {
        reason = "Randomness above its default: each instance draws its own drift, too far apart to compare";
        return std::nullopt;
    }
    // Randomness on: each instance draws its own drift offsets when prepared, which move the compressor
    // apart; Ardour's bounces at the default measured -72 to -99 dB in their worst window, most at the onset.
    if (r > 0.0f)
        return -60.0;
    // Randomness off: nothing that differs between the two hosts moves the output beyond float rounding.
    // They split the render into different blocks, each process picks the plug-in's engines by timed
    // trials, and the Fat style's state and the crossover's filters start again with the host's restart.
    // Ardour's bounces measured: Eco -118.8 dB, Good -118.7, Ultra -116.1, Fat -123.8 to -124.7, three
    // bands -118.8 (the crossover's first filters are designed while the plug-in is prepared).
    return -100.0;
}

bool readAudio (const juce::File& file, juce::AudioBuffer<float>& audio, double& rate)
{
    juce::AudioFormatManager formats;
    formats.registerBasicFormats();
    std::unique_ptr<juce::AudioFormatReader> reader{ formats.createReaderFor (file) };
    if (reader == nullptr || reader->numChannels < 1 || reader->lengthInSamples > std::numeric_limits<int>::max())
        return false;
    audio.setSize ((int)reader->numChannels, (int)reader->lengthInSamples);
    rate = reader->sampleRate;
    return reader->read (&audio, 0, audio.getNumSamples(), 0, true, true);
}

/** The bundle in the first folder of VST3_PATH (colon-separated) that holds one; nowhere else. */
juce::File findBundle()
{
    const auto here = juce::File::getCurrentWorkingDirectory().getFullPathName();
    const auto path = juce::SystemStats::getEnvironmentVariable ("VST3_PATH", {});
    for (const auto& folder : juce::StringArray::fromTokens (path, ":", {}))
    {
        if (folder.isEmpty())
            continue;
        // A relative entry is taken from the working folder; juce::File alone would expand a leading '~'.
        const juce::File dir (folder.startsWithChar ('/') ? folder : here + "/" + folder);
        if (const auto bundle = dir.getChildFile ("Torvindal Gravelox.vst3"); bundle.isDirectory())
            return bundle;
    }
    return {};
}

/** Renders input through the bundle as Ardour's bounce with latency compensation does: prepared at the
    input's rate as a track insert, the settings made while it runs on silence, the plug-in restarted
    (the bounce sets the processing up again, which a JUCE plug-in takes as a new prepare with the
    settings kept), then the input and as many samples of silence as the reported latency, the first
    that many dropped. Returns an error, or an empty string and the render in output. */
juce::String renderHere (const juce::File& bundle, const juce::AudioBuffer<float>& input, double rate,
                         const std::vector<Setting>& settings, juce::AudioBuffer<float>& output, int& latency)
{
    juce::VST3PluginFormat format;
    juce::OwnedArray<juce::PluginDescription> types;
    format.findAllTypesForFile (types, bundle.getFullPathName());
    if (types.size() != 1)
        return "found " + juce::String (types.size()) + " plug-in types in " + bundle.getFullPathName();
    juce::String error;
    auto plugin = format.createInstanceFromDescription (*types[0], rate, blockSize, error);
    if (plugin == nullptr)
        return "cannot instantiate " + bundle.getFullPathName() + ": " + error;

    std::vector<juce::AudioProcessorParameter*> targets;
    for (const auto& s : settings)
    {
        const auto& all = plugin->getParameters();
        const auto found =
            std::find_if (all.begin(), all.end(), [&s] (auto* p) { return p->getName (1024) == s.name; });
        if (found == all.end())
            return "the plug-in has no parameter \"" + s.name + "\"";
        targets.push_back (*found);
    }

    // The file's channels in and out, no sidechain.
    const int channels = input.getNumChannels();
    auto layout = plugin->getBusesLayout();
    for (auto& bus : layout.inputBuses)
        bus = juce::AudioChannelSet::disabled();
    for (auto& bus : layout.outputBuses)
        bus = juce::AudioChannelSet::disabled();
    layout.inputBuses.getReference (0) = juce::AudioChannelSet::canonicalChannelSet (channels);
    layout.outputBuses.getReference (0) = juce::AudioChannelSet::canonicalChannelSet (channels);
    if (! plugin->setBusesLayout (layout))
        return "the plug-in takes no " + juce::String (channels) + "-channel layout";

    plugin->prepareToPlay (rate, blockSize);
    for (size_t i = 0; i < settings.size(); ++i)
        targets[i]->setValueNotifyingHost (settings[i].value);

    auto* messages = juce::MessageManager::getInstance();
    juce::AudioBuffer<float> buffer (
        std::max ({ channels, plugin->getTotalNumInputChannels(), plugin->getTotalNumOutputChannels() }), blockSize);
    juce::MidiBuffer midi;
    // The processor takes the settings in its blocks.
    for (int k = 0; k < preRollBlocks; ++k)
    {
        buffer.clear();
        plugin->processBlock (buffer, midi);
        messages->runDispatchLoopUntil (pauseMs);
    }
    plugin->releaseResources();
    plugin->prepareToPlay (rate, blockSize);
    latency = plugin->getLatencySamples();

    const int length = input.getNumSamples();
    output.setSize (channels, length);
    output.clear();
    // Back to back, as fast as an offline bounce runs.
    for (int pos = 0; pos < length + latency; pos += blockSize)
    {
        const int n = std::min (blockSize, length + latency - pos);
        juce::AudioBuffer<float> block (buffer.getArrayOfWritePointers(), buffer.getNumChannels(), n);
        block.clear();
        for (int ch = 0; ch < channels && pos < length; ++ch)
            block.copyFrom (ch, 0, input, ch, pos, std::min (n, length - pos));
        plugin->processBlock (block, midi);
        for (int i = 0; i < n; ++i)
            if (const int at = pos + i - latency; at >= 0 && at < length)
                for (int ch = 0; ch < channels; ++ch)
                    output.setSample (ch, at, block.getSample (ch, i));
    }
    plugin->releaseResources();
    return {};
}

/** The worst short window of one channel: its residual against the reference and where it starts. */
struct Worst
{
    double db = -std::numeric_limits<double>::infinity();
    int at = 0;
};

Worst worstWindow (const float* render, const float* reference, int length, int window, double level)
{
    Worst worst;
    for (int from = 0; from < length; from += window)
    {
        const int to = std::min (length, from + window);
        double sum = 0.0;
        for (int i = from; i < to; ++i)
            sum += juce::square ((double)render[i] - (double)reference[i]);
        const double db = 20.0 * std::log10 (std::sqrt (sum / (to - from)) / level + 1e-30);
        if (! std::isfinite (db)) // a non-finite sample: nothing can be worse
            return { std::numeric_limits<double>::infinity(), from };
        if (db > worst.db)
            worst = { db, from };
    }
    return worst;
}

int check (const juce::StringArray& arguments)
{
    auto cannot = [] (const juce::String& why)
    {
        std::printf ("cannot check: %s\n", why.toRawUTF8());
        return 1;
    };
    std::vector<Setting> settings;
    for (int i = 2; i < arguments.size(); ++i)
    {
        const auto& a = arguments[i];
        const auto name = a.upToLastOccurrenceOf ("=", false, false);
        const auto value = a.fromLastOccurrenceOf ("=", false, false).trim();
        if (! a.containsChar ('=') || name.isEmpty() || value.isEmpty() || ! value.containsOnly ("0123456789.+-eE"))
            return cannot ("not NAME=VALUE with a number: " + a);
        const float v = value.getFloatValue();
        if (! (v >= 0.0f && v <= 1.0f))
            return cannot ("not a normalised value (0..1): " + a);
        settings.push_back ({ name, v });
    }
    juce::String noBound;
    const auto bound = boundFor (settings, noBound);
    if (! bound)
        return cannot (noBound);

    juce::AudioBuffer<float> input, render, reference;
    double inputRate = 0.0, renderRate = 0.0;
    const auto here = juce::File::getCurrentWorkingDirectory();
    if (! readAudio (here.getChildFile (arguments[0]), input, inputRate))
        return cannot ("cannot read the input " + arguments[0]);
    if (! readAudio (here.getChildFile (arguments[1]), render, renderRate))
    {
        std::printf ("the render %s cannot be read\n", arguments[1].toRawUTF8());
        return 1;
    }
    if (render.getNumChannels() != input.getNumChannels() || render.getNumSamples() != input.getNumSamples() ||
        renderRate != inputRate)
    {
        std::printf ("the render has %d channels x %d samples at %g Hz, the input %d x %d at %g Hz\n",
                     render.getNumChannels(), render.getNumSamples(), renderRate, input.getNumChannels(),
                     input.getNumSamples(), inputRate);
        return 1;
    }
    const auto bundle = findBundle();
    if (bundle == juce::File())
        return cannot ("no \"Torvindal Gravelox.vst3\" in VST3_PATH (\"" +
                       juce::SystemStats::getEnvironmentVariable ("VST3_PATH", {}) + "\")");
    int latency = 0;
    if (const auto error = renderHere (bundle, input, inputRate, settings, reference, latency); error.isNotEmpty())
        return cannot (error);

    // One level for every window: quiet stretches are judged against the whole, never against themselves.
    double energy = 0.0;
    for (int ch = 0; ch < reference.getNumChannels(); ++ch)
        for (int i = 0; i < reference.getNumSamples(); ++i)
            energy += juce::square ((double)reference.getSample (ch, i));
    const double level = std::sqrt (energy / ((double)reference.getNumChannels() * reference.getNumSamples()));
    if (! (level > 1e-6))
        return cannot ("the render here is silent");

    const int window = juce::roundToInt (windowSeconds * inputRate);
    bool right = true;
    juce::String found;
    for (int ch = 0; ch < render.getNumChannels(); ++ch)
    {
        const auto w = worstWindow (render.getReadPointer (ch), reference.getReadPointer (ch), render.getNumSamples(),
                                    window, level);
        right = right && w.db <= *bound;
        found << (ch > 0 ? ", " : "") << "channel " << (ch + 1) << " " << juce::String (w.db, 1) << " dB at "
              << juce::String (w.at / inputRate, 2) << " s";
    }
    std::printf (
        "%s the render here (latency %d): worst %g ms window, against the reference's level: %s (bound %.0f dB)\n",
        right ? "matches" : "DIFFERS FROM", latency, windowSeconds * 1000.0, found.toRawUTF8(), *bound);
    return right ? 0 : 1;
}
} // namespace

int checkRender (const juce::StringArray& arguments)
{
    if (arguments.size() < 2)
    {
        std::printf ("cannot check: want INPUT RENDER [NAME=VALUE ...]\n");
        return 1;
    }
    // The plug-in installs its presets when created: never in the real home.
    GraveloxTest::useTemporaryHome();
    int result = 1;
    {
        juce::ScopedJuceInitialiser_GUI juce;
        result = check (arguments);
    }
    GraveloxTest::removeTemporaryHome();
    return result;
}
