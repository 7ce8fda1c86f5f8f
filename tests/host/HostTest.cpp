// Loads the built bundle the way a DAW does and checks what a host sees.
#include "support/TestEnvironment.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <dlfcn.h>
#include <fcntl.h>
#include <functional>
#include <gtest/gtest.h>
#include <juce_audio_formats/juce_audio_formats.h>
#include <juce_audio_processors/juce_audio_processors.h>
#include <limits>
#include <map>
#include <spawn.h>
#include <string>
#include <sys/file.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include <pluginterfaces/base/ipluginbase.h>
#include <pluginterfaces/vst/ivstaudioprocessor.h>
#include <pluginterfaces/vst/ivstcomponent.h>
#include <pluginterfaces/vst/ivstparameterchanges.h>
#include <pluginterfaces/vst/vstspeaker.h>
#include <pluginterfaces/vst/vsttypes.h>
#include <public.sdk/source/common/memorystream.h>

extern char** environ;

/** Interns the window-manager atoms on the X display, if there is one (false when none opens). */
bool prepareHostDisplay();

namespace
{
juce::String bundlePath;

juce::File moduleFile()
{
    return juce::File (bundlePath).getChildFile ("Contents/x86_64-linux/Torvindal Gravelox.so");
}

juce::String printedId (const Steinberg::TUID id)
{
    juce::String s;
    for (int i = 0; i < 16; ++i)
    {
        if (i > 0 && i % 4 == 0)
            s << "-";
        s << juce::String::toHexString ((int)(uint8_t)id[i]).paddedLeft ('0', 2).toUpperCase();
    }
    return s;
}

/** The module's factory, read straight through the VST3 entry points. */
class ModuleFactory
{
public:
    ModuleFactory()
    {
        handle = dlopen (moduleFile().getFullPathName().toRawUTF8(), RTLD_NOW | RTLD_LOCAL);
        if (handle == nullptr)
            return;
        using EntryFn = bool (*) (void*);
        using FactoryFn = Steinberg::IPluginFactory* (*)();
        if (auto entry = (EntryFn)dlsym (handle, "ModuleEntry"))
            entered = entry (handle);
        if (auto getFactory = (FactoryFn)dlsym (handle, "GetPluginFactory"))
            factory = getFactory();
    }

    ~ModuleFactory()
    {
        if (factory != nullptr)
            factory->release();
        if (handle != nullptr)
        {
            using ExitFn = bool (*)();
            if (auto exitFn = (ExitFn)dlsym (handle, "ModuleExit"); entered && exitFn)
                exitFn();
            dlclose (handle);
        }
    }

    void* handle = nullptr;
    bool entered = false;
    Steinberg::IPluginFactory* factory = nullptr;
};

TEST (HostFactory, IdentityAndClasses)
{
    ModuleFactory module;
    ASSERT_NE (module.handle, nullptr) << dlerror();
    ASSERT_TRUE (module.entered);
    ASSERT_NE (module.factory, nullptr);

    Steinberg::PFactoryInfo info{};
    ASSERT_EQ (module.factory->getFactoryInfo (&info), Steinberg::kResultOk);
    EXPECT_STREQ (info.vendor, "Torvindal");
    EXPECT_STREQ (info.email, "");
    EXPECT_EQ (info.flags, 16);

    ASSERT_EQ (module.factory->countClasses(), 2);

    struct Expected
    {
        const char* id;
        const char* category;
    };
    const Expected expected[] = { { "ABCDEF01-9182FAEB-4D616E75-4C336268", "Audio Module Class" },
                                  { "ABCDEF01-1234ABCD-4D616E75-4C336268", "Component Controller Class" } };

    Steinberg::IPluginFactory2* factory2 = nullptr;
    ASSERT_EQ (module.factory->queryInterface (Steinberg::IPluginFactory2_iid, (void**)&factory2),
               Steinberg::kResultOk);

    for (int i = 0; i < 2; ++i)
    {
        Steinberg::PClassInfo2 c{};
        ASSERT_EQ (factory2->getClassInfo2 (i, &c), Steinberg::kResultOk);
        EXPECT_EQ (printedId (c.cid), expected[i].id);
        EXPECT_STREQ (c.category, expected[i].category);
        EXPECT_STREQ (c.name, "Torvindal Gravelox");
        EXPECT_EQ (c.cardinality, 2147483647);
        EXPECT_EQ (c.classFlags, 0u);
        EXPECT_STREQ (c.vendor, "Torvindal");
        EXPECT_STREQ (c.version, "0.9.0");
        EXPECT_STREQ (c.subCategories, "Fx|Dynamics");
        EXPECT_STREQ (c.sdkVersion, kVstVersionString); // the SDK actually bundled
    }
    factory2->release();
}

//======================================================================================================
class HostInstance : public ::testing::Test
{
protected:
    static std::unique_ptr<juce::AudioPluginInstance> load (juce::String& error)
    {
        juce::VST3PluginFormat format;
        juce::OwnedArray<juce::PluginDescription> types;
        format.findAllTypesForFile (types, bundlePath);
        if (types.size() != 1)
        {
            error = "found " + juce::String (types.size()) + " plug-in types";
            return nullptr;
        }
        return format.createInstanceFromDescription (*types[0], 48000.0, 512, error);
    }

    void SetUp() override
    {
        juce::String error;
        plugin = load (error);
        ASSERT_NE (plugin, nullptr) << error;
    }

    /** The plug-in's own parameters, without the wrapper's bypass. */
    juce::Array<juce::AudioProcessorParameter*> ownParameters() const
    {
        juce::Array<juce::AudioProcessorParameter*> result;
        for (auto* p : plugin->getParameters())
            if (p != plugin->getBypassParameter())
                result.add (p);
        return result;
    }

    juce::AudioProcessorParameter* find (const juce::String& name) const
    {
        for (auto* p : plugin->getParameters())
            if (p->getName (1024) == name)
                return p;
        return nullptr;
    }

    std::unique_ptr<juce::AudioPluginInstance> plugin;
};

TEST_F (HostInstance, Description)
{
    const auto d = plugin->getPluginDescription();
    EXPECT_EQ (d.name, "Torvindal Gravelox");
    EXPECT_EQ (d.manufacturerName, "Torvindal");
    EXPECT_EQ (d.version, "0.9.0");
    EXPECT_EQ (d.category, "Fx|Dynamics");
    EXPECT_FALSE (d.isInstrument);
    EXPECT_FALSE (plugin->acceptsMidi());
    EXPECT_FALSE (plugin->producesMidi());
    EXPECT_EQ (plugin->getTailLengthSeconds(), 0.0);
}

/** Parameter names in layout order, built from the naming rules independently of the plug-in. */
juce::StringArray expectedNames()
{
    const char* bandChildNames[] = { "Threshold",
                                     "Ratio",
                                     "Attack",
                                     "Release",
                                     "Saturation",
                                     "Dry/Wet",
                                     "Link",
                                     "Gain",
                                     "Gain Reduction Limit",
                                     "Knee",
                                     "Channels",
                                     "Auto Gain",
                                     "Sidechain Mode",
                                     "Compressor Style" };
    juce::StringArray names{ "Band 1 - Threshold",
                             "Band 1 - Ratio",
                             "Band 1 - Attack",
                             "Band 1 - Release",
                             "Band 1 - Saturation",
                             "Band 1 - Dry/Wet",
                             "Band 1 - Link",
                             "Band 1 - Gain",
                             "Power",
                             "Quality",
                             "Filter Phase",
                             "Randomness",
                             "Band 1 - Gain Reduction Limit",
                             "Band 1 - Knee",
                             "Ahead",
                             "Band 1 - Channels",
                             "Band 1 - Auto Gain",
                             "Sidechain Source",
                             "Band 1 - Sidechain Mode",
                             "Band 1 - Low Frequency",
                             "Band 1 - High Frequency" };
    for (int n = 1; n <= 10; ++n)
        for (const char* w : { "State", "Type", "Frequency", "Gain", "Q", "Slope" })
            names.add ("Sidechain EQ " + juce::String (n) + " " + w);
    names.add ("Band 1 - Compressor Style");
    names.add ("Multi-band Count");
    names.add ("Band 1 - Enabled");
    for (int n = 2; n <= 5; ++n)
    {
        const auto prefix = "Band " + juce::String (n) + " - ";
        names.add (prefix + "Enabled");
        names.add (prefix + "Low Frequency");
        names.add (prefix + "High Frequency");
        for (const char* w : bandChildNames)
            names.add (prefix + w);
    }
    names.add ("Sidechain EQ Enabled");
    for (int n = 1; n <= 5; ++n)
        for (const char* w : { "Independent Range", "Low Frequency", "High Frequency" })
            names.add ("Band " + juce::String (n) + " - Detector " + w);
    for (int n = 1; n <= 10; ++n)
    {
        names.add ("Sidechain EQ " + juce::String (n) + " Spread");
        names.add ("Sidechain EQ " + juce::String (n) + " Harmonics Mode");
    }
    return names;
}

TEST_F (HostInstance, ParametersInOrder)
{
    const auto params = ownParameters();
    const auto names = expectedNames();
    ASSERT_EQ (names.size(), 188);
    ASSERT_EQ (params.size(), 188);
    for (int i = 0; i < params.size(); ++i)
        EXPECT_EQ (params[i]->getName (1024), names[i]) << "position " << (i + 1);
}

TEST_F (HostInstance, DefaultTexts)
{
    struct Case
    {
        const char* name;
        const char* text;
    };
    const Case cases[] = {
        { "Band 1 - Threshold", "0.0 dB" },
        { "Band 1 - Ratio", "Inf:1" },
        { "Band 1 - Attack", "25.00 ms" },
        { "Band 1 - Release", "30.00 ms" },
        { "Band 1 - Gain Reduction Limit", "Unlimited" },
        { "Band 1 - Knee", "32.00 dB" },
        { "Quality", "Good" },
        { "Sidechain EQ 1 Slope", "12.0 dB/oct" },
        { "Sidechain EQ 5 Frequency", "900.00 Hz" },
        { "Sidechain EQ 5 State", "Off" },
        { "Sidechain EQ 1 Q", "0.80" },
        { "Band 3 - Threshold", "0.0 dB" },
        { "Ahead", "4.00 ms" },
        { "Randomness", "25.0 %" },
    };
    for (const auto& c : cases)
    {
        auto* p = find (c.name);
        ASSERT_NE (p, nullptr) << c.name;
        EXPECT_EQ (p->getText (p->getDefaultValue(), 1024), c.text) << c.name;
        EXPECT_NEAR (p->getValue(), p->getDefaultValue(), 1e-6) << c.name;
    }
}

TEST_F (HostInstance, BusLayouts)
{
    using Set = juce::AudioChannelSet;
    auto layout = [] (std::initializer_list<Set> ins, std::initializer_list<Set> outs)
    {
        juce::AudioProcessor::BusesLayout l;
        l.inputBuses.addArray (ins);
        l.outputBuses.addArray (outs);
        return l;
    };
    struct Case
    {
        const char* name;
        juce::AudioProcessor::BusesLayout layout;
        bool accepted;
    };
    const Case cases[] = {
        { "StereoWithStereoSidechain", layout ({ Set::stereo(), Set::stereo() }, { Set::stereo() }), true },
        { "StereoWithMonoSidechain", layout ({ Set::stereo(), Set::mono() }, { Set::stereo() }), true },
        { "StereoWithDisabledSidechain", layout ({ Set::stereo(), Set::disabled() }, { Set::stereo() }), true },
        { "MonoWithDisabledSidechain", layout ({ Set::mono(), Set::disabled() }, { Set::mono() }), true },
        { "StereoInMonoOut", layout ({ Set::stereo(), Set::disabled() }, { Set::mono() }), false },
        { "SurroundMain", layout ({ Set::create5point1(), Set::disabled() }, { Set::create5point1() }), false },
        { "SurroundSidechain", layout ({ Set::stereo(), Set::create5point1() }, { Set::stereo() }), false },
    };
    for (const auto& c : cases)
        EXPECT_EQ (plugin->checkBusesLayoutSupported (c.layout), c.accepted) << c.name;
}

TEST_F (HostInstance, StateRoundTrip)
{
    struct Change
    {
        const char* name;
        float normalised;
    };
    const Change changes[] = { { "Band 1 - Threshold", 0.3f },
                               { "Band 1 - Gain Reduction Limit", 0.5f },
                               { "Band 4 - Ratio", 0.7f },
                               { "Sidechain EQ 7 Slope", 0.2f },
                               { "Quality", 1.0f },
                               { "Multi-band Count", 0.5f } };
    for (const auto& c : changes)
        find (c.name)->setValueNotifyingHost (c.normalised);

    juce::MemoryBlock state;
    plugin->getStateInformation (state);
    ASSERT_GT (state.getSize(), 8u);

    juce::String error;
    auto second = load (error);
    ASSERT_NE (second, nullptr) << error;
    second->setStateInformation (state.getData(), (int)state.getSize());

    for (int i = 0; i < plugin->getParameters().size(); ++i)
    {
        auto* a = plugin->getParameters()[i];
        auto* b = second->getParameters()[i];
        EXPECT_EQ (a->getText (a->getValue(), 1024), b->getText (b->getValue(), 1024)) << a->getName (1024);
    }

    // Bad bytes change nothing.
    const char junk[] = "\x01\x02\x03\x04\x05\x06\x07\x08garbage";
    second->setStateInformation (junk, (int)sizeof (junk));
    EXPECT_EQ (find ("Quality")->getValue(), 1.0f);
}

TEST_F (HostInstance, EditorOpensAndClosesWhileAudioRuns)
{
    ASSERT_TRUE (plugin->hasEditor());
    juce::MemoryBlock before;
    plugin->getStateInformation (before);
    plugin->prepareToPlay (48000.0, 256);
    std::atomic<bool> run{ true };
    std::thread audio (
        [&]
        {
            juce::AudioBuffer<float> buffer (4, 256);
            juce::MidiBuffer midi;
            while (run.load())
            {
                buffer.clear();
                plugin->processBlock (buffer, midi);
            }
        });

    for (int i = 0; i < 200; ++i)
    {
        std::unique_ptr<juce::AudioProcessorEditor> editor (plugin->createEditor());
        ASSERT_NE (editor, nullptr);
        if (i == 0)
        {
            EXPECT_EQ (editor->getWidth(), 940);
            EXPECT_EQ (editor->getHeight(), 406);
        }
        editor.reset();
    }
    run = false;
    audio.join();

    // Opening and closing at the stored size changes nothing in the state.
    juce::MemoryBlock state;
    plugin->getStateInformation (state);
    ASSERT_GT (state.getSize(), 8u);
    EXPECT_EQ (state.getSize(), before.getSize());
    EXPECT_EQ (std::memcmp (state.getData(), before.getData(), std::min (state.getSize(), before.getSize())), 0);
    plugin->releaseResources();
}

TEST_F (HostInstance, LatencyPerQuality)
{
    // Oversampler round trip + saturator core delay + the default 4 ms lookahead at 48 kHz.
    const int expected[4] = { 0 + 2 + 192, 135 + 1 + 192, 296 + 1 + 192, 482 + 1 + 192 };
    auto* quality = find ("Quality");
    ASSERT_NE (quality, nullptr);
    for (int q = 0; q < 4; ++q)
    {
        quality->setValueNotifyingHost ((float)q / 3.0f);
        plugin->prepareToPlay (48000.0, 512);
        juce::MessageManager::getInstance()->runDispatchLoopUntil (50);
        EXPECT_EQ (plugin->getLatencySamples(), expected[q]) << "quality " << q;
        plugin->releaseResources();
    }
}

TEST_F (HostInstance, PowerOffIsTheDelayedInput)
{
    find ("Power")->setValueNotifyingHost (0.0f);
    plugin->prepareToPlay (48000.0, 512);
    juce::MessageManager::getInstance()->runDispatchLoopUntil (50);
    const int latency = plugin->getLatencySamples();
    ASSERT_GT (latency, 0);

    juce::Random random (42);
    std::vector<float> input (8192), output (8192);
    for (auto& x : input)
        x = random.nextFloat() - 0.5f;
    juce::AudioBuffer<float> buffer (plugin->getTotalNumInputChannels(), 512);
    juce::MidiBuffer midi;
    for (int pos = 0; pos < 8192; pos += 512)
    {
        buffer.clear();
        for (int ch = 0; ch < 2; ++ch)
            buffer.copyFrom (ch, 0, input.data() + pos, 512);
        plugin->processBlock (buffer, midi);
        std::copy (buffer.getReadPointer (0), buffer.getReadPointer (0) + 512, output.begin() + pos);
    }
    for (int k = 0; k < 8192; ++k)
        ASSERT_EQ (output[(size_t)k], k >= latency ? input[(size_t)(k - latency)] : 0.0f) << k;
    plugin->releaseResources();
}

TEST_F (HostInstance, MultibandLatencyPerPhaseAndRate)
{
    auto* count = find ("Multi-band Count");
    auto* phase = find ("Filter Phase");
    ASSERT_NE (count, nullptr);
    ASSERT_NE (phase, nullptr);
    for (const double rate : { 44100.0, 48000.0 })
    {
        auto latencyOf = [&] (int bands, bool minimumPhase)
        {
            count->setValueNotifyingHost ((float)(bands - 1) / 4.0f);
            phase->setValueNotifyingHost (minimumPhase ? 1.0f : 0.0f);
            plugin->prepareToPlay (rate, 512);
            juce::MessageManager::getInstance()->runDispatchLoopUntil (50);
            const int latency = plugin->getLatencySamples();
            plugin->releaseResources();
            return latency;
        };
        const int one = latencyOf (1, false);
        EXPECT_GT (one, 0);
        EXPECT_EQ (latencyOf (3, false) - one, (int)std::ceil (0.06 * rate)) << rate;
        EXPECT_EQ (latencyOf (3, true), one) << rate;
    }
}

TEST_F (HostInstance, MultibandAllBandsOffIsTheDelayedInput)
{
    find ("Multi-band Count")->setValueNotifyingHost (0.25f);
    find ("Band 1 - Enabled")->setValueNotifyingHost (0.0f);
    find ("Band 2 - Enabled")->setValueNotifyingHost (0.0f);
    plugin->prepareToPlay (48000.0, 512);
    juce::MessageManager::getInstance()->runDispatchLoopUntil (50);
    const int latency = plugin->getLatencySamples();
    ASSERT_GT (latency, 2880);

    juce::Random random (7);
    std::vector<float> input (16384), output (16384);
    for (auto& x : input)
        x = random.nextFloat() - 0.5f;
    juce::AudioBuffer<float> buffer (plugin->getTotalNumInputChannels(), 512);
    juce::MidiBuffer midi;
    for (int pos = 0; pos < 16384; pos += 512)
    {
        buffer.clear();
        for (int ch = 0; ch < 2; ++ch)
            buffer.copyFrom (ch, 0, input.data() + pos, 512);
        plugin->processBlock (buffer, midi);
        std::copy (buffer.getReadPointer (0), buffer.getReadPointer (0) + 512, output.begin() + pos);
    }
    for (int k = 0; k < 16384; ++k)
        ASSERT_EQ (output[(size_t)k], k >= latency ? input[(size_t)(k - latency)] : 0.0f) << k;
    plugin->releaseResources();
}

/** Runs a stereo signal through the hosted plug-in in blocks of 512; returns the output. */
std::vector<float> runHosted (juce::AudioPluginInstance& plugin, std::vector<float> signal)
{
    juce::AudioBuffer<float> buffer (plugin.getTotalNumInputChannels(), 512);
    juce::MidiBuffer midi;
    for (size_t pos = 0; pos + 512 <= signal.size(); pos += 512)
    {
        buffer.clear();
        for (int ch = 0; ch < 2; ++ch)
            buffer.copyFrom (ch, 0, signal.data() + pos, 512);
        plugin.processBlock (buffer, midi);
        std::copy (buffer.getReadPointer (0), buffer.getReadPointer (0) + 512, signal.begin() + (long)pos);
    }
    return signal;
}

/** Sets a hosted parameter from text, the way a host's value entry does. */
void setText (juce::AudioProcessorParameter* p, const juce::String& text)
{
    ASSERT_NE (p, nullptr);
    p->setValueNotifyingHost (p->getValueForText (text));
}

TEST_F (HostInstance, CompressesAndStaysFiniteAtEveryQuality)
{
    setText (find ("Band 1 - Threshold"), "-20");
    setText (find ("Band 1 - Ratio"), "4");
    setText (find ("Band 1 - Saturation"), "60");
    EXPECT_EQ (find ("Band 1 - Threshold")->getCurrentValueAsText(), "-20.0 dB");
    EXPECT_EQ (find ("Band 1 - Ratio")->getCurrentValueAsText(), "4.00:1");
    for (int q = 0; q < 4; ++q)
    {
        find ("Quality")->setValueNotifyingHost ((float)q / 3.0f);
        plugin->prepareToPlay (48000.0, 512);
        std::vector<float> x (48000);
        for (size_t i = 0; i < x.size(); ++i)
            x[i] = 0.5f * (float)std::sin (2.0 * M_PI * 440.0 * (double)i / 48000.0);
        const double inputRms = 0.5 / std::sqrt (2.0);
        x[5000] = std::numeric_limits<float>::quiet_NaN();
        x[9000] = std::numeric_limits<float>::infinity();
        for (size_t i = 12000; i < 12500; ++i)
            x[i] = 1e-40f;
        const auto y = runHosted (*plugin, x);
        double sum = 0.0;
        for (size_t i = 0; i < y.size(); ++i)
        {
            ASSERT_TRUE (std::isfinite (y[i])) << "quality " << q << " sample " << i;
            if (i >= 36000)
                sum += (double)y[i] * y[i];
        }
        // Auto gain is on by default, so loudness comes back close to the input's; the output is
        // finite, saturated and compressed without blowing up.
        const double rms = std::sqrt (sum / 12000.0);
        EXPECT_GT (rms, inputRms * 0.25) << q;
        EXPECT_LT (rms, inputRms * 2.0) << q;
        plugin->releaseResources();
    }
}

/** The hosted plug-in's VST3 component, as the host holds it. */
Steinberg::Vst::IComponent* componentOf (juce::AudioPluginInstance& plugin)
{
    struct Visitor : juce::ExtensionsVisitor
    {
        void visitVST3Client (const VST3Client& client) override
        {
            component = static_cast<Steinberg::Vst::IComponent*> (client.getIComponentPtr());
        }
        Steinberg::Vst::IComponent* component = nullptr;
    } visitor;
    plugin.getExtensions (visitor);
    return visitor.component;
}

/** One block of a tone through the hosted plug-in; false when an output sample is not finite. */
bool blockIsFinite (juce::AudioPluginInstance& plugin)
{
    juce::AudioBuffer<float> buffer (plugin.getTotalNumInputChannels(), 512);
    buffer.clear();
    for (int ch = 0; ch < 2; ++ch)
        for (int i = 0; i < 512; ++i)
            buffer.setSample (ch, i, 0.3f * std::sin (0.07f * (float)i));
    juce::MidiBuffer midi;
    plugin.processBlock (buffer, midi);
    for (int ch = 0; ch < 2; ++ch)
        for (int i = 0; i < 512; ++i)
            if (! std::isfinite (buffer.getSample (ch, i)))
                return false;
    return true;
}

// A host reads the latency right after activating the plug-in, before any message runs.
TEST_F (HostInstance, LatencyKnownRightAfterActivation)
{
    const int oversampler[4] = { 0, 135, 296, 482 };
    auto* quality = find ("Quality");
    auto* ahead = find ("Ahead");
    ASSERT_NE (quality, nullptr);
    ASSERT_NE (ahead, nullptr);
    for (const double rate : { 44100.0, 48000.0 })
        for (const float aheadMs : { 0.0f, 4.0f, 25.0f })
            for (int q = 0; q < 4; ++q)
            {
                quality->setValueNotifyingHost ((float)q / 3.0f);
                setText (ahead, juce::String (aheadMs));
                plugin->prepareToPlay (rate, 512); // setupProcessing, then setActive (true)
                Steinberg::Vst::IAudioProcessor* processor = nullptr;
                ASSERT_EQ (
                    componentOf (*plugin)->queryInterface (Steinberg::Vst::IAudioProcessor::iid, (void**)&processor),
                    Steinberg::kResultOk);
                const int expected =
                    oversampler[q] + (q == 0 ? 2 : 1) + (int)std::nearbyint ((double)aheadMs * 0.001 * rate);
                EXPECT_EQ ((int)processor->getLatencySamples(), expected)
                    << "quality " << q << ", ahead " << aheadMs << " ms, " << rate << " Hz";
                processor->release();
                plugin->releaseResources();
            }
}

//======================================================================================================
// Ardour 7's order of calls: set-up and a long first activation on its main thread, with the sidechain
// bus switched on; then, on a process thread, deactivation, the sidechain off and activation again;
// blocks in place on whichever of its process threads is free, realtime, then offline for an export;
// after the export a re-activation on a process thread; parameters arrive inside the process calls.

/** The parameter changes of one process call: one point at offset 0 per parameter. */
class BlockParameterChanges : public Steinberg::Vst::IParameterChanges
{
public:
    void add (Steinberg::Vst::ParamID id, double value) { queues.push_back ({ id, value }); }

    Steinberg::int32 PLUGIN_API getParameterCount() override { return (Steinberg::int32)queues.size(); }
    Steinberg::Vst::IParamValueQueue* PLUGIN_API getParameterData (Steinberg::int32 index) override
    {
        return index >= 0 && index < (Steinberg::int32)queues.size() ? &queues[(size_t)index] : nullptr;
    }
    Steinberg::Vst::IParamValueQueue* PLUGIN_API addParameterData (const Steinberg::Vst::ParamID&,
                                                                   Steinberg::int32&) override
    {
        return nullptr;
    }
    Steinberg::tresult PLUGIN_API queryInterface (const Steinberg::TUID, void** obj) override
    {
        *obj = nullptr;
        return Steinberg::kNoInterface;
    }
    Steinberg::uint32 PLUGIN_API addRef() override { return 1; }
    Steinberg::uint32 PLUGIN_API release() override { return 1; }

private:
    struct Queue : Steinberg::Vst::IParamValueQueue
    {
        Queue (Steinberg::Vst::ParamID i, double v)
            : id (i)
            , value (v)
        {
        }
        Steinberg::Vst::ParamID PLUGIN_API getParameterId() override { return id; }
        Steinberg::int32 PLUGIN_API getPointCount() override { return 1; }
        Steinberg::tresult PLUGIN_API getPoint (Steinberg::int32 index, Steinberg::int32& offset,
                                                Steinberg::Vst::ParamValue& v) override
        {
            if (index != 0)
                return Steinberg::kResultFalse;
            offset = 0;
            v = value;
            return Steinberg::kResultTrue;
        }
        Steinberg::tresult PLUGIN_API addPoint (Steinberg::int32, Steinberg::Vst::ParamValue,
                                                Steinberg::int32&) override
        {
            return Steinberg::kResultFalse;
        }
        Steinberg::tresult PLUGIN_API queryInterface (const Steinberg::TUID, void** obj) override
        {
            *obj = nullptr;
            return Steinberg::kNoInterface;
        }
        Steinberg::uint32 PLUGIN_API addRef() override { return 1; }
        Steinberg::uint32 PLUGIN_API release() override { return 1; }

        Steinberg::Vst::ParamID id;
        double value;
    };
    std::vector<Queue> queues;
};

/** Settings under which the output is the input delayed by the latency, bit for bit: no reduction, no
    saturation, no randomness, no auto gain. */
void addTransparentSettings (juce::AudioPluginInstance& plugin, BlockParameterChanges& changes)
{
    for (const auto& [name, text] : { std::pair{ "Band 1 - Threshold", "0" }, std::pair{ "Band 1 - Knee", "0" },
                                      std::pair{ "Band 1 - Ratio", "4" }, std::pair{ "Band 1 - Saturation", "0" },
                                      std::pair{ "Randomness", "0" } })
        for (auto* p : plugin.getParameters())
            if (p->getName (256) == name)
                if (auto* hosted = dynamic_cast<juce::HostedAudioProcessorParameter*> (p))
                    changes.add ((Steinberg::Vst::ParamID)hosted->getParameterID().getLargeIntValue(),
                                 p->getValueForText (text));
    for (auto* p : plugin.getParameters())
        if (p->getName (256) == "Band 1 - Auto Gain")
            if (auto* hosted = dynamic_cast<juce::HostedAudioProcessorParameter*> (p))
                changes.add ((Steinberg::Vst::ParamID)hosted->getParameterID().getLargeIntValue(), 0.0);
}

/** Runs f on a thread of its own and waits for it: each call lands on another thread, as on a DAW's
    pool of process threads. */
template <typename F> void onAnotherThread (F&& f)
{
    std::thread (std::forward<F> (f)).join();
}

/** Stereo main buses and a stereo sidechain. */
void arrangeStereoBuses (Steinberg::Vst::IAudioProcessor& processor)
{
    using namespace Steinberg::Vst;
    SpeakerArrangement ins[2] = { SpeakerArr::kStereo, SpeakerArr::kStereo }, outs[1] = { SpeakerArr::kStereo };
    processor.setBusArrangements (ins, 2, outs, 1);
}

/** Realtime 32-bit set-up with the main buses and the sidechain switched on. */
void setUpWithSidechain (Steinberg::Vst::IComponent& component, Steinberg::Vst::IAudioProcessor& processor, int block,
                         double rate)
{
    using namespace Steinberg::Vst;
    ProcessSetup setup{ kRealtime, kSample32, block, rate };
    processor.setupProcessing (setup);
    component.activateBus (kAudio, kInput, 0, true);
    component.activateBus (kAudio, kInput, 1, true);
    component.activateBus (kAudio, kOutput, 0, true);
    arrangeStereoBuses (processor);
}

/** One instance driven through its VST3 interfaces the way Ardour drives it. */
class ArdourStyleHost
{
public:
    enum class Extra
    {
        none,
        sidechainLeftOut,   // blocks while the sidechain bus is on but the host passes the main bus only
        blockWhileInactive, // a block between deactivation and activation
    };

    static constexpr int block = 1024;
    static constexpr double rate = 48000.0;

    explicit ArdourStyleHost (juce::AudioPluginInstance& p)
        : plugin (p)
        , component (componentOf (p))
    {
        if (component != nullptr)
            component->queryInterface (Steinberg::Vst::IAudioProcessor::iid, (void**)&processor);
    }

    ~ArdourStyleHost()
    {
        if (processor != nullptr)
            processor->release();
    }

    /** Transparent settings, sent with the first block as Ardour sends parameter edits. */
    void transparentSettings() { addTransparentSettings (plugin, pending); }

    /** Runs x through the instance; returns channel 0 of the output and, in expected, what each output
        sample must be: the input delayed by the latency since the last activation (silence before it). */
    std::vector<float> run (const std::vector<float>& x, Extra extra, int latency, std::vector<float>& expected)
    {
        using namespace Steinberg::Vst;
        std::vector<float> out;
        expected.clear();
        if (processor == nullptr)
            return out;

        // Main thread: set-up with the sidechain on, then the long first activation.
        setUpWithSidechain (*component, *processor, block, rate);
        component->setActive (true);
        processor->setProcessing (true);
        reportedLatency = (int)processor->getLatencySamples();

        size_t pos = 0, restart = 0;
        const auto expectDelayed = [&] (size_t from, size_t n)
        {
            for (size_t k = from; k < from + n; ++k)
                expected.push_back (k >= restart + (size_t)latency ? x[k - (size_t)latency] : 0.0f);
        };
        const auto processBlock = [&] (Steinberg::int32 mode, bool sidechainPassed)
        {
            std::vector<float> left (x.begin() + (long)pos, x.begin() + (long)pos + block), right = left;
            std::vector<float> side (block, 0.0f);
            float* mainChannels[2] = { left.data(), right.data() };
            float* sideChannels[2] = { side.data(), side.data() };
            AudioBusBuffers inputs[2], outputs[1];
            inputs[0].numChannels = 2;
            inputs[0].channelBuffers32 = mainChannels;
            inputs[1].numChannels = 2;
            inputs[1].channelBuffers32 = sideChannels;
            outputs[0].numChannels = 2;
            outputs[0].channelBuffers32 = mainChannels; // in place, as Ardour processes
            ProcessData data;
            data.processMode = mode;
            data.symbolicSampleSize = kSample32;
            data.numSamples = block;
            data.numInputs = sidechainPassed ? 2 : 1;
            data.numOutputs = 1;
            data.inputs = inputs;
            data.outputs = outputs;
            data.inputParameterChanges = &pending;
            onAnotherThread ([&] { processor->process (data); });
            pending = {};
            out.insert (out.end(), left.begin(), left.end());
            pos += block;
        };
        const auto reactivate = [&] (bool sidechainOff)
        {
            onAnotherThread (
                [&]
                {
                    processor->setProcessing (false);
                    component->setActive (false);
                    if (extra == Extra::blockWhileInactive)
                    {
                        expectDelayed (pos, block);
                        processBlock (kRealtime, true);
                    }
                    if (sidechainOff)
                    {
                        component->activateBus (kAudio, kInput, 1, false);
                        arrangeStereoBuses (*processor);
                    }
                    component->setActive (true);
                    processor->setProcessing (true);
                    restart = pos;
                });
        };

        // The settings arrive with the first block; its input is silent and so must be its output.
        if (extra == Extra::sidechainLeftOut)
            for (int b = 0; b < 4; ++b)
            {
                expectDelayed (pos, block);
                processBlock (kRealtime, false);
            }
        else
        {
            expected.insert (expected.end(), (size_t)block, 0.0f);
            processBlock (kRealtime, true);
        }

        // Process thread: the sidechain goes off again.
        reactivate (true);
        const size_t exportStart = x.size() / 3, exportEnd = 2 * x.size() / 3;
        while (pos + block <= x.size())
        {
            if (pos >= exportEnd && pos < exportEnd + block)
                reactivate (false);
            expectDelayed (pos, block);
            processBlock (pos >= exportStart && pos < exportEnd ? kOffline : kRealtime, true);
        }

        processor->setProcessing (false);
        component->setActive (false);
        return out;
    }

    int reportedLatency = -1;

private:
    juce::AudioPluginInstance& plugin;
    Steinberg::Vst::IComponent* component;
    Steinberg::Vst::IAudioProcessor* processor = nullptr;
    BlockParameterChanges pending;
};

/** Busy threads for the duration of a scope: the machine of a studio exporting several sessions. */
class ScopedLoad
{
public:
    explicit ScopedLoad (int threads)
    {
        for (int i = 0; i < threads; ++i)
            spinners.emplace_back (
                [this]
                {
                    volatile unsigned x = 0;
                    while (! stop.load (std::memory_order_relaxed))
                        x = x + 1;
                });
    }
    ~ScopedLoad()
    {
        stop = true;
        for (auto& t : spinners)
            t.join();
    }

private:
    std::atomic<bool> stop{ false };
    std::vector<std::thread> spinners;
};

struct ArdourOrderCase
{
    const char* name;
    ArdourStyleHost::Extra extra;
};

void PrintTo (const ArdourOrderCase& c, std::ostream* os)
{
    *os << c.name;
}

class HostArdourOrder : public ::testing::TestWithParam<ArdourOrderCase>
{
};

// Several instances at once, each on its own threads beside busy ones: every output sample is the
// input delayed by the reported latency (the settings are transparent), never silence for it.
TEST_P (HostArdourOrder, EveryOutputSampleIsTheDelayedInput)
{
    constexpr int instances = 3;
    // Good quality, 4 ms ahead at 48 kHz: 135 + 1 + 192 samples.
    constexpr int latency = 328;
    std::vector<float> x ((size_t)ArdourStyleHost::block * 60);
    // A silent first block, 0.25 s of near-silence, then a sine.
    for (size_t i = ArdourStyleHost::block; i < x.size(); ++i)
        x[i] = (i < 13024 ? 1e-10f : 0.5f) * (float)std::sin (2.0 * M_PI * 1000.0 * (double)i / 48000.0);

    std::vector<std::unique_ptr<juce::AudioPluginInstance>> plugins;
    for (int i = 0; i < instances; ++i)
    {
        juce::VST3PluginFormat format;
        juce::OwnedArray<juce::PluginDescription> types;
        format.findAllTypesForFile (types, bundlePath);
        ASSERT_EQ (types.size(), 1);
        juce::String error;
        plugins.push_back (format.createInstanceFromDescription (*types[0], 48000.0, 1024, error));
        ASSERT_NE (plugins.back(), nullptr) << error;
    }

    std::vector<std::vector<float>> outputs (instances), expected (instances);
    std::vector<int> reported (instances);
    {
        ScopedLoad load ((int)juce::jlimit (1u, 4u, std::thread::hardware_concurrency() / 2));
        // Value texts go through the message thread: they are looked up here, before it waits.
        std::vector<std::unique_ptr<ArdourStyleHost>> ardour;
        for (auto& plugin : plugins)
        {
            ardour.push_back (std::make_unique<ArdourStyleHost> (*plugin));
            ardour.back()->transparentSettings();
        }
        std::vector<std::thread> hosts;
        for (int i = 0; i < instances; ++i)
            hosts.emplace_back (
                [&, i]
                {
                    auto& host = *ardour[(size_t)i];
                    outputs[(size_t)i] = host.run (x, GetParam().extra, latency, expected[(size_t)i]);
                    reported[(size_t)i] = host.reportedLatency;
                });
        for (auto& t : hosts)
            t.join();
    }

    for (int i = 0; i < instances; ++i)
    {
        EXPECT_EQ (reported[(size_t)i], latency) << "instance " << i;
        ASSERT_EQ (outputs[(size_t)i].size(), expected[(size_t)i].size()) << "instance " << i;
        // Blocks before the first re-activation run while the settings still ramp in: near -200 dB, held
        // to a tenth of the signal's level there (silence or undelayed input are off by all of it).
        const size_t ramping =
            GetParam().extra == ArdourStyleHost::Extra::sidechainLeftOut ? 4 * ArdourStyleHost::block : 0;
        for (size_t k = 0; k < outputs[(size_t)i].size(); ++k)
            if (k < ramping)
                ASSERT_NEAR (outputs[(size_t)i][k], expected[(size_t)i][k], 1e-11)
                    << "instance " << i << ", sample " << k;
            else
                ASSERT_EQ (outputs[(size_t)i][k], expected[(size_t)i][k]) << "instance " << i << ", sample " << k;
    }
}

const ArdourOrderCase ardourOrderCases[] = {
    { "AsArdourCalls", ArdourStyleHost::Extra::none },
    { "SidechainOnButLeftOut", ArdourStyleHost::Extra::sidechainLeftOut },
    { "BlockWhileInactive", ArdourStyleHost::Extra::blockWhileInactive },
};

INSTANTIATE_TEST_SUITE_P (Orders, HostArdourOrder, ::testing::ValuesIn (ardourOrderCases),
                          [] (const auto& info) { return std::string (info.param.name); });

//======================================================================================================
// A host whose buffers do not match the buses it activated, or whose blocks are longer than it set up, for
// a stretch of blocks in mid-stream: the processor still gets every sample, with silence for what the host
// left out, so the output stays the input delayed by the latency across both seams, and every output
// channel the host passed is written.

struct MismatchCase
{
    const char* name;
    int inputBuses;    // buses passed during the stretch (the sidechain is the second)
    int mainChannels;  // channels passed for the main input bus
    bool nullChannels; // the main input's channel pointers are null
    bool nullBuses;    // the buses are counted but their array is null
    int samples = 0;   // samples per block during the stretch; 0: the block size set up
    bool inPlace = false;
};

void PrintTo (const MismatchCase& c, std::ostream* os)
{
    *os << c.name;
}

class HostMismatchedBuffers : public HostInstance, public ::testing::WithParamInterface<MismatchCase>
{
};

TEST_P (HostMismatchedBuffers, OutputStaysTheDelayedInputAndIsAlwaysWritten)
{
    using namespace Steinberg::Vst;
    constexpr int block = 512, blocks = 64, stretchFrom = 16, stretchTo = 56;
    constexpr double rate = 48000.0;
    constexpr float marker = 12345.0f;
    const auto& c = GetParam();

    auto* component = componentOf (*plugin);
    ASSERT_NE (component, nullptr);
    IAudioProcessor* processor = nullptr;
    ASSERT_EQ (component->queryInterface (IAudioProcessor::iid, (void**)&processor), Steinberg::kResultOk);

    setUpWithSidechain (*component, *processor, block, rate);

    // The settings arrive with a silent first block; a new activation starts the ramps at them.
    BlockParameterChanges settings;
    addTransparentSettings (*plugin, settings);
    const auto process = [&] (std::vector<std::vector<float>>& in, std::vector<std::vector<float>>& out,
                              const MismatchCase& layout, int samples, IParameterChanges* changes)
    {
        std::vector<float> side ((size_t)samples, 0.25f);
        float* mainChannelPointers[2] = { layout.nullChannels ? nullptr : in[0].data(),
                                          layout.nullChannels ? nullptr : in[1].data() };
        float* sideChannels[2] = { side.data(), side.data() };
        auto& written = layout.inPlace ? in : out;
        float* outChannels[2] = { written[0].data(), written[1].data() };
        AudioBusBuffers inputs[2], outputs[1];
        inputs[0].numChannels = layout.mainChannels;
        inputs[0].channelBuffers32 = mainChannelPointers;
        inputs[1].numChannels = 2;
        inputs[1].channelBuffers32 = sideChannels;
        outputs[0].numChannels = 2;
        outputs[0].channelBuffers32 = outChannels;
        ProcessData data;
        data.processMode = kRealtime;
        data.symbolicSampleSize = kSample32;
        data.numSamples = samples;
        data.numInputs = layout.inputBuses;
        data.numOutputs = 1;
        data.inputs = layout.inputBuses > 0 && ! layout.nullBuses ? inputs : nullptr;
        data.outputs = outputs;
        data.inputParameterChanges = changes;
        processor->process (data);
    };
    std::vector<std::vector<float>> in (2, std::vector<float> ((size_t)std::max (block, c.samples), 0.0f)), out = in;
    component->setActive (true);
    processor->setProcessing (true);
    const MismatchCase matching{ "Matching", 2, 2, false, false };
    process (in, out, matching, block, &settings);
    processor->setProcessing (false);
    component->setActive (false);
    component->setActive (true);
    processor->setProcessing (true);
    const int latency = (int)processor->getLatencySamples();
    EXPECT_EQ (latency, 328); // Good quality, 4 ms ahead: 135 + 1 + 192

    // Two different tones, so a channel passed in the other's place shows; seen is what the processor
    // should get: the host's input, silence where the host left a channel out.
    std::vector<std::vector<float>> seen (2), output (2);
    for (int b = 0, position = 0; b < blocks; ++b)
    {
        const bool stretch = b >= stretchFrom && b < stretchTo;
        const int samples = stretch && c.samples > 0 ? c.samples : block;
        for (int ch = 0; ch < 2; ++ch)
            for (int i = 0; i < samples; ++i)
                in[(size_t)ch][(size_t)i] =
                    0.5f * (float)std::sin (2.0 * M_PI * (ch == 0 ? 1000.0 : 1370.0) * (position + i) / rate);
        for (auto& channel : out)
            std::fill (channel.begin(), channel.end(), marker);
        for (int ch = 0; ch < 2; ++ch)
        {
            const bool passed =
                ! stretch || (c.inputBuses > 0 && ! c.nullChannels && ! c.nullBuses && ch < c.mainChannels);
            for (int i = 0; i < samples; ++i)
                seen[(size_t)ch].push_back (passed ? in[(size_t)ch][(size_t)i] : 0.0f);
        }
        process (in, out, stretch ? c : matching, samples, nullptr);
        const auto& written = (stretch ? c : matching).inPlace ? in : out;
        for (int ch = 0; ch < 2; ++ch)
        {
            output[(size_t)ch].insert (output[(size_t)ch].end(), written[(size_t)ch].begin(),
                                       written[(size_t)ch].begin() + samples);
            // Nothing is written past the block.
            if (! c.inPlace)
            {
                ASSERT_TRUE (std::all_of (out[(size_t)ch].begin() + samples, out[(size_t)ch].end(),
                                          [] (float v) { return v == marker; }))
                    << "channel " << ch << ", block " << b;
            }
        }
        position += samples;
    }
    processor->setProcessing (false);
    component->setActive (false);
    processor->release();

    for (int ch = 0; ch < 2; ++ch)
        for (size_t k = 0; k < output[(size_t)ch].size(); ++k)
        {
            const float expected = k >= (size_t)latency ? seen[(size_t)ch][k - (size_t)latency] : 0.0f;
            ASSERT_EQ (output[(size_t)ch][k], expected)
                << "channel " << ch << ", sample " << k << " (the stretch starts at sample " << stretchFrom * block
                << ")";
        }
}

const MismatchCase mismatchCases[] = {
    { "SidechainLeftOut", 1, 2, false, false },
    { "NoInputBus", 0, 0, false, false },
    { "NullInputChannels", 2, 2, true, false },
    { "InputBusesWithoutBuffers", 2, 2, false, true },
    { "OneChannelForTheStereoInput", 2, 1, false, false },
    // Blocks of 1300 samples where 512 were set up, every bus matching.
    { "OverLongBlocks", 2, 2, false, false, 1300 },
    { "OverLongBlocksInPlace", 2, 2, false, false, 1300, true },
    { "OverLongBlocksSidechainLeftOut", 1, 2, false, false, 1300 },
};

INSTANTIATE_TEST_SUITE_P (Stretches, HostMismatchedBuffers, ::testing::ValuesIn (mismatchCases),
                          [] (const auto& info) { return std::string (info.param.name); });

// A host may send any float as a normalised value: every parameter takes NaN, the infinities and
// huge values, keeps the audio finite, comes back to normal and stores only finite values.
/** The parameter tree of the component's own stored state. */
juce::ValueTree storedTree (juce::AudioPluginInstance& plugin)
{
    Steinberg::MemoryStream stream;
    if (componentOf (plugin)->getState (&stream) != Steinberg::kResultOk || stream.getSize() <= 8)
        return {};
    return juce::ValueTree::readFromData (stream.getData() + 8, (size_t)stream.getSize() - 8);
}

TEST_F (HostInstance, NonFiniteNormalisedValuesKeepAudioAndStateFinite)
{
    plugin->prepareToPlay (48000.0, 512);
    const float nan = std::numeric_limits<float>::quiet_NaN(), inf = std::numeric_limits<float>::infinity();
    const auto parameters = ownParameters();
    std::vector<float> before;
    for (auto* p : parameters)
        before.push_back (p->getValue());
    for (const float bad : { nan, inf, -inf, 1.0e30f, -1.0e30f })
    {
        // One at a time, then all together.
        for (size_t i = 0; i < (size_t)parameters.size(); ++i)
        {
            parameters[(int)i]->setValueNotifyingHost (bad);
            ASSERT_TRUE (blockIsFinite (*plugin)) << parameters[(int)i]->getName (1024) << " at " << bad;
            parameters[(int)i]->setValueNotifyingHost (before[i]);
            ASSERT_TRUE (blockIsFinite (*plugin)) << parameters[(int)i]->getName (1024) << " restored";
        }
        for (auto* p : parameters)
            p->setValueNotifyingHost (bad);
        for (int b = 0; b < 4; ++b)
            ASSERT_TRUE (blockIsFinite (*plugin)) << "all at " << bad;

        // The component's own stored state holds only finite values.
        const auto tree = storedTree (*plugin);
        ASSERT_TRUE (tree.isValid());
        for (const auto& child : tree)
        {
            if (child.hasProperty ("value"))
            {
                EXPECT_TRUE (std::isfinite ((double)child["value"])) << child["id"].toString() << " at " << bad;
            }
        }
        for (size_t i = 0; i < (size_t)parameters.size(); ++i)
            parameters[(int)i]->setValueNotifyingHost (before[i]);
        ASSERT_TRUE (blockIsFinite (*plugin));
    }

    // Back to normal: once the longest release (2 s) has passed, the level of an instance that never
    // saw a bad value (randomness off in both, so they can match).
    juce::String error;
    auto fresh = load (error);
    ASSERT_NE (fresh, nullptr) << error;
    fresh->prepareToPlay (48000.0, 512);
    float levels[2] = {};
    for (auto* instance : { plugin.get(), fresh.get() })
    {
        for (auto* p : instance->getParameters())
            if (p->getName (1024) == "Randomness")
                p->setValueNotifyingHost (0.0f);
        for (int b = 0; b < 300; ++b)
            ASSERT_TRUE (blockIsFinite (*instance));
        juce::AudioBuffer<float> buffer (instance->getTotalNumInputChannels(), 512);
        buffer.clear();
        for (int ch = 0; ch < 2; ++ch)
            for (int i = 0; i < 512; ++i)
                buffer.setSample (ch, i, 0.3f * std::sin (0.07f * (float)i));
        juce::MidiBuffer midi;
        instance->processBlock (buffer, midi);
        levels[instance == fresh.get() ? 1 : 0] = buffer.getRMSLevel (0, 0, 512);
    }
    ASSERT_GT (levels[1], 0.01f);
    EXPECT_NEAR (juce::Decibels::gainToDecibels (levels[0]), juce::Decibels::gainToDecibels (levels[1]), 0.5);
    fresh->releaseResources();
    plugin->releaseResources();
}

// JUCE 7.0.5's wrapper trusted the private-data size near the end of the state and read far outside
// it when damaged. Every trailing byte, damaged four ways: no crash, and the plug-in still works.
TEST_F (HostInstance, DamagedStateTrailerIsIgnored)
{
    plugin->prepareToPlay (48000.0, 512);
    find ("Quality")->setValueNotifyingHost (1.0f);
    Steinberg::MemoryStream stream;
    auto* component = componentOf (*plugin);
    ASSERT_EQ (component->getState (&stream), Steinberg::kResultOk);
    const std::vector<char> good (stream.getData(), stream.getData() + stream.getSize());
    const std::string magic = "JUCEPrivateData";
    ASSERT_GT (good.size(), 64u);
    ASSERT_EQ (std::string (good.end() - (long)magic.size(), good.end()), magic);

    struct Damage
    {
        const char* name;
        char (*apply) (char);
    };
    const Damage damages[] = { { "zero", [] (char) { return (char)0x00; } },
                               { "ones", [] (char) { return (char)0xff; } },
                               { "lowBit", [] (char c) { return (char)(c ^ 0x01); } },
                               { "highBit", [] (char c) { return (char)(c ^ 0x80); } } };
    const int trailer = 80; // magic, size field, the private tree and its zero lead-in
    for (int back = 1; back <= trailer; ++back)
        for (const auto& d : damages)
        {
            auto bad = good;
            auto& byte = bad[bad.size() - (size_t)back];
            byte = d.apply (byte);
            Steinberg::MemoryStream in (bad.data(), (Steinberg::TSize)bad.size());
            component->setState (&in);
            ASSERT_TRUE (blockIsFinite (*plugin)) << d.name << " at " << back << " from the end";
        }

    // Size fields far too large, or just one byte too large.
    const size_t sizeAt = good.size() - magic.size() - 8;
    for (const uint64_t size : std::initializer_list<uint64_t>{ ~0ull, 1ull << 63, good.size(), good.size() - 30 })
    {
        auto bad = good;
        std::memcpy (bad.data() + sizeAt, &size, 8);
        Steinberg::MemoryStream in (bad.data(), (Steinberg::TSize)bad.size());
        component->setState (&in);
        ASSERT_TRUE (blockIsFinite (*plugin)) << "size " << size;
    }

    // The intact state still loads.
    find ("Quality")->setValueNotifyingHost (0.0f);
    auto qualityStored = [this]
    {
        for (const auto& child : storedTree (*plugin))
            if (child["id"].toString() == "oversampling")
                return (double)child["value"];
        return -1.0;
    };
    EXPECT_EQ (qualityStored(), 0.0);
    Steinberg::MemoryStream in (const_cast<char*> (good.data()), (Steinberg::TSize)good.size());
    EXPECT_EQ (component->setState (&in), Steinberg::kResultOk);
    EXPECT_EQ (qualityStored(), 3.0);
    plugin->releaseResources();
}

TEST_F (HostInstance, ProcessesAudio)
{
    plugin->prepareToPlay (48000.0, 512);
    juce::AudioBuffer<float> buffer (plugin->getTotalNumInputChannels(), 512);
    buffer.clear();
    for (int i = 0; i < 512; ++i)
        buffer.setSample (0, i, 0.25f * std::sin (0.05f * (float)i));
    juce::MidiBuffer midi;
    plugin->processBlock (buffer, midi);
    for (int i = 0; i < 512; ++i)
        ASSERT_TRUE (std::isfinite (buffer.getSample (0, i)));
    plugin->releaseResources();
}

//======================================================================================================
// Several bands, as a host drives them: edges, enables and band settings through the parameters only.

/** Least time given to the crossover's background design, however few blocks ran in it: far above any
    design, so the machine's load never decides a result. */
constexpr auto crossoverWait = std::chrono::seconds (30);

class HostMultiband : public HostInstance
{
protected:
    /** Contiguous bands over edges (count + 1 values, Hz), the enabled ones by mask. */
    void setBands (const std::vector<float>& edges, int enabledMask, bool minimumPhase)
    {
        const int count = (int)edges.size() - 1;
        find ("Multi-band Count")->setValueNotifyingHost ((float)(count - 1) / 4.0f);
        find ("Filter Phase")->setValueNotifyingHost (minimumPhase ? 1.0f : 0.0f);
        for (int b = 0; b < count; ++b)
        {
            const auto prefix = "Band " + juce::String (b + 1) + " - ";
            setText (find (prefix + "Low Frequency"), juce::String (edges[(size_t)b]));
            setText (find (prefix + "High Frequency"), juce::String (edges[(size_t)b + 1]));
            find (prefix + "Enabled")->setValueNotifyingHost ((enabledMask >> b & 1) != 0 ? 1.0f : 0.0f);
        }
    }

    /** Band b (0-based) leaves its signal as it is: ratio 1, no saturation, no gain, auto gain off. */
    void idleBand (int b)
    {
        const auto prefix = "Band " + juce::String (b + 1) + " - ";
        setText (find (prefix + "Ratio"), "1");
        setText (find (prefix + "Saturation"), "0");
        setText (find (prefix + "Gain"), "0");
        find (prefix + "Auto Gain")->setValueNotifyingHost (0.0f);
    }

    /** Band b compresses hard and nothing else: threshold -40 dB, ratio 20, no saturation, auto gain off. */
    void squashBand (int b)
    {
        const auto prefix = "Band " + juce::String (b + 1) + " - ";
        setText (find (prefix + "Threshold"), "-40");
        setText (find (prefix + "Ratio"), "20");
        setText (find (prefix + "Saturation"), "0");
        find (prefix + "Auto Gain")->setValueNotifyingHost (0.0f);
    }

    /** Processes one stereo block of signal (both channels alike) from position pos; returns channel 0. */
    std::vector<float> block (const std::function<float (int)>& signal, int pos)
    {
        juce::AudioBuffer<float> buffer (plugin->getTotalNumInputChannels(), 512);
        buffer.clear();
        for (int ch = 0; ch < 2; ++ch)
            for (int i = 0; i < 512; ++i)
                buffer.setSample (ch, i, signal (pos + i));
        juce::MidiBuffer midi;
        plugin->processBlock (buffer, midi);
        return { buffer.getReadPointer (0), buffer.getReadPointer (0) + 512 };
    }

    int latency()
    {
        juce::MessageManager::getInstance()->runDispatchLoopUntil (50);
        return plugin->getLatencySamples();
    }
};

/** Amplitude of the tone at hz in x (a whole number of its periods is not needed over 4096 samples). */
double toneLevel (const std::vector<float>& x, size_t from, size_t count, double hz, double rate)
{
    double c = 0.0, s = 0.0;
    for (size_t i = from; i < from + count; ++i)
    {
        const double w = 2.0 * M_PI * hz * (double)i / rate;
        c += (double)x[i] * std::cos (w);
        s += (double)x[i] * std::sin (w);
    }
    return 2.0 * std::sqrt (c * c + s * s) / (double)count;
}

TEST_F (HostMultiband, IdleContiguousBandsSumToTheDelayedInput)
{
    setBands ({ 20.0f, 250.0f, 2500.0f, 20000.0f }, 0x7, false);
    for (int b = 0; b < 3; ++b)
        idleBand (b);
    find ("Randomness")->setValueNotifyingHost (0.0f);
    plugin->prepareToPlay (48000.0, 512);
    const int delay = latency();
    ASSERT_EQ (delay, 1 + 135 + 192 + 2880); // Good, the default lookahead and the crossover

    // The crossover's filters are designed in the background: run noise until the output nulls
    // against the delayed input over eight blocks in a row, at most a few seconds.
    juce::Random random (3);
    std::vector<float> in, out;
    auto noise = [&in, &random] (int pos)
    {
        while ((int)in.size() <= pos)
            in.push_back (random.nextFloat() * 0.5f - 0.25f);
        return in[(size_t)pos];
    };
    auto errorOver = [&] (size_t from, int shift)
    {
        float worst = 0.0f;
        for (size_t i = from; i < out.size(); ++i)
        {
            const long j = (long)i - shift;
            worst = std::max (worst, std::abs (out[i] - (j >= 0 ? in[(size_t)j] : 0.0f)));
        }
        return worst;
    };
    float best = 1.0f;
    const auto deadline = std::chrono::steady_clock::now() + crossoverWait;
    for (int k = 0; best >= 2e-4f && (k < 1500 || std::chrono::steady_clock::now() < deadline); ++k)
    {
        const auto y = block (noise, k * 512);
        out.insert (out.end(), y.begin(), y.end());
        if (k >= 20)
            best = std::min (best, errorOver (out.size() - 8 * 512, delay));
        std::this_thread::sleep_for (std::chrono::milliseconds (2));
    }
    EXPECT_LT (best, 2e-4f);
    EXPECT_GT (errorOver (out.size() - 8 * 512, delay + 1), 0.05f) << "the comparison sees a one-sample shift";
    plugin->releaseResources();
}

TEST_F (HostMultiband, AGapPassesAtItsOwnLevelBetweenCompressedBands)
{
    // A 1 kHz tone in the middle band and a 100 Hz tone in the lowest, the outer bands squashing.
    auto levels = [this] (bool middleOn)
    {
        juce::String error;
        plugin = load (error);
        EXPECT_NE (plugin, nullptr) << error;
        setBands ({ 20.0f, 300.0f, 3000.0f, 20000.0f }, middleOn ? 0x7 : 0x5, false);
        for (int b = 0; b < 3; ++b)
            squashBand (b);
        find ("Randomness")->setValueNotifyingHost (0.0f);
        plugin->prepareToPlay (48000.0, 512);
        auto tones = [] (int t)
        {
            const double x = (double)t / 48000.0;
            return (float)(0.3 * std::sin (2.0 * M_PI * 1000.0 * x) + 0.3 * std::sin (2.0 * M_PI * 100.0 * x));
        };
        // Until the low band is compressing (the crossover's filters exist and the fade-in is over).
        std::vector<float> out;
        std::pair<double, double> result{ 0.0, 0.0 };
        const auto deadline = std::chrono::steady_clock::now() + crossoverWait;
        for (int k = 0; k < 1500 || std::chrono::steady_clock::now() < deadline; ++k)
        {
            const auto y = block (tones, k * 512);
            out.insert (out.end(), y.begin(), y.end());
            if (k >= 40 && k % 8 == 0)
            {
                const size_t from = out.size() - 4096;
                result = { toneLevel (out, from, 4096, 100.0, 48000.0), toneLevel (out, from, 4096, 1000.0, 48000.0) };
                if (result.first < 0.3 * 0.5 && k >= 200)
                    break;
            }
            std::this_thread::sleep_for (std::chrono::milliseconds (2));
        }
        plugin->releaseResources();
        return result;
    };
    const auto gap = levels (false);
    EXPECT_LT (gap.first, 0.3 * 0.5) << "the low band compresses";
    EXPECT_NEAR (juce::Decibels::gainToDecibels (gap.second / 0.3), 0.0, 0.2) << "the gap passes unprocessed";
    const auto band = levels (true);
    EXPECT_LT (band.second, 0.3 * 0.5) << "the same range as a band compresses";
}

// Band 1 on its own: anything but one full-range band goes through the crossover, with its latency.
TEST_F (HostMultiband, BandOneAloneReportsTheCrossoverLatency)
{
    struct Case
    {
        const char* name;
        std::vector<float> edges;
        int enabledMask;
        int crossoverLatency;
    };
    const int strip = 135 + 1 + 192; // Good and the default 4 ms lookahead at 48 kHz
    const int crossover = 2880;      // 60 ms
    for (const auto& c : { Case{ "one full-range band", { 20.0f, 20000.0f }, 0x1, 0 },
                           Case{ "band 1 from 100 Hz", { 100.0f, 20000.0f }, 0x1, crossover },
                           Case{ "band 1 up to 200 Hz", { 20.0f, 200.0f }, 0x1, crossover },
                           Case{ "two bands, band 2 off", { 20.0f, 500.0f, 20000.0f }, 0x1, crossover } })
    {
        juce::String error;
        plugin = load (error);
        ASSERT_NE (plugin, nullptr) << error;
        setBands (c.edges, c.enabledMask, false);
        idleBand (0);
        find ("Randomness")->setValueNotifyingHost (0.0f);
        plugin->prepareToPlay (48000.0, 512);
        EXPECT_EQ (latency(), strip + c.crossoverLatency) << c.name;
        // The blocks report the same figure.
        for (int k = 0; k < 8; ++k)
            block ([] (int t) { return 0.1f * (float)std::sin (0.01 * t); }, k * 512);
        EXPECT_EQ (latency(), strip + c.crossoverLatency) << c.name;
        plugin->releaseResources();
    }
}

TEST_F (HostMultiband, SwitchingBandTwoWhileAudioRunsKeepsTheLatencyAndMakesNoStep)
{
    setBands ({ 20.0f, 500.0f, 20000.0f }, 0x3, false);
    idleBand (0);
    idleBand (1);
    find ("Randomness")->setValueNotifyingHost (0.0f);
    plugin->prepareToPlay (48000.0, 512);
    const int delay = latency();
    ASSERT_EQ (delay, 135 + 1 + 192 + 2880);

    // A tone in each band.
    auto tones = [] (int t)
    {
        const double x = (double)t / 48000.0;
        return (float)(0.4 * std::sin (2.0 * M_PI * 110.0 * x) + 0.4 * std::sin (2.0 * M_PI * 1700.0 * x));
    };
    float inputStep = 0.0f;
    for (int t = 1; t < 48000; ++t)
        inputStep = std::max (inputStep, std::abs (tones (t) - tones (t - 1)));

    std::vector<float> out;
    auto nulls = [&]
    {
        float worst = 0.0f;
        for (size_t i = out.size() - 8 * 512; i < out.size(); ++i)
            worst = std::max (worst, std::abs (out[i] - (i >= (size_t)delay ? tones ((int)i - delay) : 0.0f)));
        return worst < 2e-4f;
    };
    // Until the output is the delayed input again (the crossover's filters come from a background
    // thread), at most a few seconds; returns the largest step between neighbouring output samples.
    auto runUntilSettled = [&]
    {
        float step = 0.0f;
        bool settled = false;
        for (int k = 0; k < 1500 && ! settled; ++k)
        {
            const auto y = block (tones, (int)out.size());
            for (const float v : y)
            {
                if (! out.empty())
                    step = std::max (step, std::abs (v - out.back()));
                out.push_back (v);
            }
            settled = k >= 20 && nulls();
            std::this_thread::sleep_for (std::chrono::milliseconds (2));
        }
        EXPECT_TRUE (settled);
        return step;
    };
    runUntilSettled();
    auto* band2 = find ("Band 2 - Enabled");
    for (const float enabled : { 0.0f, 1.0f })
    {
        SCOPED_TRACE (enabled > 0.5f ? "band 2 switched on" : "band 2 switched off");
        band2->setValueNotifyingHost (enabled);
        const float step = runUntilSettled();
        EXPECT_LE (step, inputStep * 1.02f);
        EXPECT_EQ (latency(), delay);
    }
    plugin->releaseResources();
}

TEST_F (HostMultiband, OneLowBandCompressesItsRangeAsTwoBandsDoAndPassesTheRest)
{
    // -12 dB tones at 100 Hz and 5 kHz; band 1 squashes.
    auto levels = [this] (const std::vector<float>& edges, int enabledMask)
    {
        juce::String error;
        plugin = load (error);
        EXPECT_NE (plugin, nullptr) << error;
        setBands (edges, enabledMask, false);
        for (int b = 1; b < (int)edges.size() - 1; ++b)
            idleBand (b);
        squashBand (0);
        find ("Randomness")->setValueNotifyingHost (0.0f);
        plugin->prepareToPlay (48000.0, 512);
        auto tones = [] (int t)
        {
            const double x = (double)t / 48000.0;
            return (float)(0.25 * std::sin (2.0 * M_PI * 100.0 * x) + 0.25 * std::sin (2.0 * M_PI * 5000.0 * x));
        };
        // Until band 1 compresses (the crossover's filters exist and the fade-in is over) and settles.
        std::vector<float> out;
        std::pair<double, double> result{ 0.0, 0.0 };
        double previous = 1.0;
        for (int k = 0; k < 1500; ++k)
        {
            const auto y = block (tones, k * 512);
            out.insert (out.end(), y.begin(), y.end());
            if (k >= 40 && k % 8 == 0)
            {
                const size_t from = out.size() - 4096;
                result = { toneLevel (out, from, 4096, 100.0, 48000.0), toneLevel (out, from, 4096, 5000.0, 48000.0) };
                const bool steady = std::abs (juce::Decibels::gainToDecibels (result.first / previous)) < 0.05;
                previous = result.first;
                if (result.first < 0.25 * 0.25 && steady && k >= 200)
                    break;
            }
            std::this_thread::sleep_for (std::chrono::milliseconds (2));
        }
        plugin->releaseResources();
        return std::pair<double, double>{ juce::Decibels::gainToDecibels (result.first / 0.25),
                                          juce::Decibels::gainToDecibels (result.second / 0.25) };
    };
    const auto one = levels ({ 20.0f, 200.0f }, 0x1);
    const auto two = levels ({ 20.0f, 200.0f, 20000.0f }, 0x3);
    EXPECT_LT (two.first, -15.0) << "the low band compresses";
    EXPECT_NEAR (one.first, two.first, 1.0) << "band 1 alone compresses its range as far";
    EXPECT_NEAR (one.second, 0.0, 0.2) << "the range above band 1 passes at its level";
    EXPECT_NEAR (two.second, 0.0, 0.2);
}

TEST_F (HostMultiband, FiveBandStateRoundTripRestoresSettingsAndSound)
{
    setBands ({ 20.0f, 120.0f, 500.0f, 2000.0f, 8000.0f, 20000.0f }, 0x1b, true);
    find ("Randomness")->setValueNotifyingHost (0.0f); // each instance draws its own
    setText (find ("Band 2 - Threshold"), "-24");
    setText (find ("Band 3 - Ratio"), "6");
    setText (find ("Band 4 - Attack"), "2");
    setText (find ("Band 5 - Saturation"), "80");
    find ("Band 5 - Compressor Style")->setValueNotifyingHost (0.5f);
    find ("Band 4 - Channels")->setValueNotifyingHost (1.0f);
    find ("Band 5 - Detector Independent Range")->setValueNotifyingHost (1.0f);
    setText (find ("Band 5 - Detector Low Frequency"), "3000");

    juce::MemoryBlock state;
    plugin->getStateInformation (state);
    juce::String error;
    auto second = load (error);
    ASSERT_NE (second, nullptr) << error;
    second->setStateInformation (state.getData(), (int)state.getSize());
    for (int i = 0; i < plugin->getParameters().size(); ++i)
    {
        auto* a = plugin->getParameters()[i];
        auto* b = second->getParameters()[i];
        EXPECT_EQ (a->getText (a->getValue(), 1024), b->getText (b->getValue(), 1024)) << a->getName (1024);
    }

    // Minimum Phase has no background design: both instances give the same samples.
    plugin->prepareToPlay (48000.0, 512);
    second->prepareToPlay (48000.0, 512);
    juce::Random random (11);
    std::vector<float> x (48 * 512);
    for (auto& v : x)
        v = random.nextFloat() - 0.5f;
    const auto a = runHosted (*plugin, x), b = runHosted (*second, x);
    double difference = 0.0;
    for (size_t i = 0; i < x.size(); ++i)
    {
        ASSERT_EQ (a[i], b[i]) << i;
        difference += std::abs ((double)a[i] - x[i]);
    }
    EXPECT_GT (difference, 1.0) << "the bands change the sound";
    second->releaseResources();
    plugin->releaseResources();
}

TEST_F (HostMultiband, FiveBandsUltraStayFiniteOnNonFiniteAndDenormalInput)
{
    setBands ({ 20.0f, 120.0f, 500.0f, 2000.0f, 8000.0f, 20000.0f }, 0x1f, false);
    find ("Quality")->setValueNotifyingHost (1.0f); // Ultra
    plugin->prepareToPlay (48000.0, 512);
    const float nan = std::numeric_limits<float>::quiet_NaN(), inf = std::numeric_limits<float>::infinity();
    auto tone = [] (int t) { return 0.4f * (float)std::sin (2.0 * M_PI * 440.0 * (double)t / 48000.0); };
    auto bad = [&] (int t)
    {
        const int k = t % 6000;
        if (k == 100)
            return nan;
        if (k == 900)
            return inf;
        if (k == 1700)
            return -inf;
        if (k >= 2500 && k < 3500)
            return 1.0e-40f;
        if (k >= 4000 && k < 4100)
            return -3.0e-39f;
        return tone (t);
    };
    // Past the crossover's design and fade-in, then bad input for two seconds, then the tone.
    std::vector<float> out;
    for (int k = 0; k < 600; ++k)
    {
        const auto y = block (k < 200 || k >= 390 ? std::function<float (int)> (tone) : bad, k * 512);
        for (size_t i = 0; i < y.size(); ++i)
            ASSERT_TRUE (std::isfinite (y[i])) << "block " << k << " sample " << i;
        out.insert (out.end(), y.begin(), y.end());
        if (k < 200)
            std::this_thread::sleep_for (std::chrono::milliseconds (2));
    }
    // The tone comes back out.
    EXPECT_GT (toneLevel (out, out.size() - 8192, 8192, 440.0, 48000.0), 0.05);
    plugin->releaseResources();
}

//======================================================================================================
// Factory presets reaching the library when a host instantiates the plug-in
class HostPresetInstall : public ::testing::Test
{
protected:
    void SetUp() override
    {
        static int counter = 0;
        data = juce::File (juce::String (GraveloxTest::temporaryHome()))
                   .getChildFile ("install" + juce::String (++counter));
        setenv ("XDG_DATA_HOME", data.getFullPathName().toRawUTF8(), 1);
        library = data.getChildFile ("Torvindal/Gravelox/Presets");
    }

    void TearDown() override { setenv ("XDG_DATA_HOME", (GraveloxTest::temporaryHome() + "/data").c_str(), 1); }

    std::map<juce::String, juce::String> contents() const
    {
        std::map<juce::String, juce::String> all;
        for (const auto& e : juce::RangedDirectoryIterator (library, true, "*", juce::File::findFiles))
            all[e.getFile().getRelativePathFrom (library)] = e.getFile().loadFileAsString();
        return all;
    }

    void expectComplete() const
    {
        const auto all = contents();
        for (int v = 1; v <= 29; ++v)
            EXPECT_EQ (all.count (".bundled-presets-v" + juce::String (v)), 1u) << v;
        int presets = 0;
        for (const auto& [name, text] : all)
        {
            EXPECT_FALSE (name.contains (".gravelox-staging")) << name;
            presets += name.endsWith (".graveloxpreset") ? 1 : 0;
        }
        EXPECT_EQ (presets, 65); // the 64 table presets and Guitar Crunch
    }

public:
    static bool instantiateForChild() { return instantiate(); }

protected:
    static bool instantiate()
    {
        juce::String error;
        juce::VST3PluginFormat format;
        juce::OwnedArray<juce::PluginDescription> types;
        format.findAllTypesForFile (types, bundlePath);
        if (types.size() != 1)
            return false;
        return format.createInstanceFromDescription (*types[0], 48000.0, 512, error) != nullptr;
    }

    juce::File data, library;
};

TEST_F (HostPresetInstall, FirstInstanceInstallsSecondChangesNothing)
{
    ASSERT_TRUE (instantiate());
    expectComplete();
    const auto first = contents();
    ASSERT_TRUE (instantiate());
    EXPECT_EQ (contents(), first);
}

TEST_F (HostPresetInstall, LockHeldElsewhereWritesNothingAndTheNextInstanceInstalls)
{
    ASSERT_TRUE (library.createDirectory().wasOk());
    const int fd = ::open (library.getChildFile (".bundled-presets.lock").getFullPathName().toRawUTF8(),
                           O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    ASSERT_GE (fd, 0);
    ASSERT_EQ (::flock (fd, LOCK_EX | LOCK_NB), 0);
    ASSERT_TRUE (instantiate());
    EXPECT_EQ (contents().size(), 1u);
    ::close (fd);
    ASSERT_TRUE (instantiate());
    expectComplete();
}

TEST_F (HostPresetInstall, TwoProcessesStartingTogetherLeaveOneCompleteLibrary)
{
    char self[4096] = {};
    ASSERT_GT (::readlink ("/proc/self/exe", self, sizeof (self) - 1), 0);
    std::string bundle = bundlePath.toStdString();
    char mode[] = "--instantiate";
    char* argv[] = { self, bundle.data(), mode, nullptr };
    pid_t children[2] = {};
    for (auto& child : children)
        ASSERT_EQ (::posix_spawn (&child, self, nullptr, nullptr, argv, environ), 0);
    for (auto child : children)
    {
        int status = 0;
        ASSERT_EQ (::waitpid (child, &status, 0), child);
        EXPECT_TRUE (WIFEXITED (status) && WEXITSTATUS (status) == 0) << status;
    }
    expectComplete();
}

//======================================================================================================
// A damaged preferences file when the host creates the plug-in: each creation in its own process, so a
// hang is cut off and a crash is seen; the process answers with 10 + the quality the plug-in started with.
struct SettingsCase
{
    const char* name;
    std::string bytes;
    bool damaged;
    int quality;
};

void PrintTo (const SettingsCase& c, std::ostream* os)
{
    *os << c.name;
}

class HostPreferences : public ::testing::TestWithParam<SettingsCase>
{
public:
    static int childQuality()
    {
        juce::VST3PluginFormat format;
        juce::OwnedArray<juce::PluginDescription> types;
        format.findAllTypesForFile (types, bundlePath);
        juce::String error;
        auto plugin =
            types.size() == 1 ? format.createInstanceFromDescription (*types[0], 48000.0, 512, error) : nullptr;
        if (plugin == nullptr)
            return 1;
        for (auto* p : plugin->getParameters())
            if (p->getName (1024) == "Quality")
                return 10 + juce::roundToInt (p->getValue() * 3.0f);
        return 2;
    }
};

TEST_P (HostPreferences, CreationFinishesWithDefaultsAndKeepsTheDamagedFileAside)
{
    const auto& c = GetParam();
    const auto home =
        juce::File (juce::String (GraveloxTest::temporaryHome())).getChildFile (juce::String ("settings-") + c.name);
    const auto settings = home.getChildFile ("Torvindal/Gravelox.settings");
    ASSERT_TRUE (settings.getParentDirectory().createDirectory().wasOk());
    ASSERT_TRUE (settings.getSiblingFile ("evil.dtd").replaceWithText ("<!ENTITY q \"3\">"));
    ASSERT_TRUE (settings.replaceWithData (c.bytes.data(), c.bytes.size()));

    std::vector<std::string> variables;
    for (char** e = environ; *e != nullptr; ++e)
        if (std::strncmp (*e, "HOME=", 5) != 0 && std::strncmp (*e, "XDG_DATA_HOME=", 14) != 0)
            variables.emplace_back (*e);
    variables.push_back ("HOME=" + home.getFullPathName().toStdString());
    variables.push_back ("XDG_DATA_HOME=" + home.getChildFile ("data").getFullPathName().toStdString());
    std::vector<char*> envp;
    for (auto& v : variables)
        envp.push_back (v.data());
    envp.push_back (nullptr);

    char self[4096] = {};
    ASSERT_GT (::readlink ("/proc/self/exe", self, sizeof (self) - 1), 0);
    std::string bundle = bundlePath.toStdString();
    char mode[] = "--instantiate-quality";
    char* argv[] = { self, bundle.data(), mode, nullptr };
    pid_t child = 0;
    ASSERT_EQ (::posix_spawn (&child, self, nullptr, nullptr, argv, envp.data()), 0);

    // Up to a minute in steps of 50 ms: creation takes about a second.
    int status = 0;
    pid_t done = 0;
    for (int step = 0; step < 1200 && done == 0; ++step)
    {
        done = ::waitpid (child, &status, WNOHANG);
        if (done == 0)
            std::this_thread::sleep_for (std::chrono::milliseconds (50));
    }
    if (done == 0)
    {
        ::kill (child, SIGKILL);
        ::waitpid (child, &status, 0);
        FAIL() << "creating the plug-in did not finish";
    }
    ASSERT_TRUE (WIFEXITED (status)) << "the host process ended by signal "
                                     << (WIFSIGNALED (status) ? WTERMSIG (status) : 0);
    EXPECT_EQ (WEXITSTATUS (status), 10 + c.quality);

    const juce::File aside (settings.getFullPathName() + ".damaged");
    EXPECT_EQ (aside.existsAsFile(), c.damaged);
    if (c.damaged)
    {
        juce::MemoryBlock kept;
        ASSERT_TRUE (aside.loadFileAsData (kept));
        EXPECT_TRUE (kept.matches (c.bytes.data(), c.bytes.size()));
    }
    // The new file is sound: the framework's reader finds the migration flags.
    juce::PropertiesFile::Options options;
    options.storageFormat = juce::PropertiesFile::storeAsXML;
    juce::PropertiesFile written (settings, options);
    EXPECT_TRUE (written.getBoolValue ("graphics.brightness110DefaultMigration", false));
}

const std::string settingsHead = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n\n<PROPERTIES>\n"
                                 "<VALUE name=\"processing.defaultQuality\" val=\"3\"/>";

std::string nested (int n)
{
    std::string s;
    for (int i = 0; i < n; ++i)
        s += "<a>";
    return s;
}

const SettingsCase settingsCases[] = {
    { "InstructionInsideAnElement", settingsHead + "<?p?>x</PROPERTIES>\n", true, 1 },
    { "SixtyThousandNestedElements", settingsHead + nested (60000), true, 1 },
    { "ExternalDocumentType",
      "<!DOCTYPE PROPERTIES SYSTEM \"evil.dtd\">\n<PROPERTIES><VALUE name=\"processing.defaultQuality\" "
      "val=\"&q;\"/></PROPERTIES>",
      true, 1 },
    { "OverTheSizeCap", settingsHead + "<!--" + std::string (1100000, ' ') + "--></PROPERTIES>", true, 1 },
    { "NotUtf8", settingsHead + "<VALUE name=\"a\" val=\"\xff\"/></PROPERTIES>", true, 1 },
    // Sound, but the favourites value holds an instruction: read as usual, no hang when saving.
    { "FavouritesHoldingAnInstruction",
      settingsHead +
          "<VALUE name=\"presets.favourites\" val=\"&lt;Favourites&gt;&lt;?p?&gt;x&lt;/Favourites&gt;\"/></PROPERTIES>",
      false, 3 },
};

INSTANTIATE_TEST_SUITE_P (DamagedSettings, HostPreferences, ::testing::ValuesIn (settingsCases),
                          [] (const auto& info) { return std::string (info.param.name); });

} // namespace

/** Best of three runs of the given seconds of audio through plugin, stereo 48 kHz blocks of 512; CPU
    seconds per second of audio. */
/** CPU time of the calling thread: a shared machine's other work does not count. */
double threadCpuSeconds()
{
    timespec ts{};
    clock_gettime (CLOCK_THREAD_CPUTIME_ID, &ts);
    return (double)ts.tv_sec + (double)ts.tv_nsec * 1e-9;
}

/** The best of three runs of the given seconds of audio: CPU seconds per second of audio. */
double timeHosted (juce::AudioPluginInstance& plugin, const std::vector<float>& input, int seconds)
{
    juce::AudioBuffer<float> buffer (plugin.getTotalNumInputChannels(), 512);
    juce::MidiBuffer midi;
    const int blocks = 48000 / 512 * seconds;
    double best = 1e9;
    int t = 0;
    for (int run = 0; run < 3; ++run)
    {
        const double start = threadCpuSeconds();
        for (int b = 0; b < blocks; ++b)
        {
            for (int ch = 0; ch < 2; ++ch)
                buffer.copyFrom (ch, 0, input.data() + t, 512);
            t = (t + 512) % 48000;
            plugin.processBlock (buffer, midi);
        }
        best = std::min (best, threadCpuSeconds() - start);
    }
    return best / (blocks * 512 / 48000.0);
}

/** Per quality and filter phase: one full-range band and 2, 3 and 5 bands spread evenly on a logarithmic
    scale over 20 Hz - 20 kHz, default band settings; CPU per second, realtime factor and the ratio to one
    band. The four instances run side by side, timed in turns over seven rounds (the median of each), so
    that the ratios come from the same stretch of a shared machine. */
int runMultibandBenchmark (const juce::PluginDescription& type, const std::vector<float>& input)
{
    juce::VST3PluginFormat format;
    const char* qualities[] = { "Eco", "Good", "Better", "Ultra" };
    const int counts[] = { 1, 2, 3, 5 };
    for (int q = 0; q < 4; ++q)
        for (const bool minimumPhase : { false, true })
        {
            std::array<std::unique_ptr<juce::AudioPluginInstance>, 4> plugins;
            for (size_t n = 0; n < plugins.size(); ++n)
            {
                const int bands = counts[n];
                juce::String error;
                plugins[n] = format.createInstanceFromDescription (type, 48000.0, 512, error);
                auto& plugin = plugins[n];
                if (plugin == nullptr)
                    return 1;
                std::map<juce::String, juce::AudioProcessorParameter*> byName;
                for (auto* p : plugin->getParameters())
                    byName[p->getName (100)] = p;
                byName["Quality"]->setValueNotifyingHost ((float)q / 3.0f);
                byName["Filter Phase"]->setValueNotifyingHost (minimumPhase ? 1.0f : 0.0f);
                byName["Multi-band Count"]->setValueNotifyingHost ((float)(bands - 1) / 4.0f);
                for (int b = 0; b < bands; ++b)
                {
                    const auto prefix = "Band " + juce::String (b + 1) + " - ";
                    auto edge = [bands] (int k) { return 20.0 * std::pow (1000.0, (double)k / (double)bands); };
                    auto* low = byName[prefix + "Low Frequency"];
                    auto* high = byName[prefix + "High Frequency"];
                    low->setValueNotifyingHost (low->getValueForText (juce::String (edge (b))));
                    high->setValueNotifyingHost (high->getValueForText (juce::String (edge (b + 1))));
                    byName[prefix + "Enabled"]->setValueNotifyingHost (1.0f);
                }
                plugin->prepareToPlay (48000.0, 512);
            }
            // Past the crossover's background design and the fade-in.
            juce::AudioBuffer<float> buffer (plugins[0]->getTotalNumInputChannels(), 512);
            juce::MidiBuffer midi;
            for (int b = 0; b < 200; ++b)
            {
                for (auto& plugin : plugins)
                {
                    for (int ch = 0; ch < 2; ++ch)
                        buffer.copyFrom (ch, 0, input.data() + (b * 512) % 48000, 512);
                    plugin->processBlock (buffer, midi);
                }
                std::this_thread::sleep_for (std::chrono::milliseconds (2));
            }
            std::array<std::vector<double>, 4> times;
            for (int round = 0; round < 7; ++round)
                for (size_t n = 0; n < plugins.size(); ++n)
                    times[n].push_back (timeHosted (*plugins[n], input, 1));
            double medians[4] = {};
            for (size_t n = 0; n < plugins.size(); ++n)
            {
                std::sort (times[n].begin(), times[n].end());
                medians[n] = times[n][times[n].size() / 2];
                std::printf (
                    "multiband %-6s %-7s %d band%s: %7.2f ms CPU per second, %6.1fx realtime, %4.2fx one band\n",
                    qualities[q], minimumPhase ? "Minimum" : "Linear", counts[n], n == 0 ? " " : "s",
                    1000.0 * medians[n], 1.0 / medians[n], medians[n] / medians[0]);
            }
            std::fflush (stdout);
            for (auto& plugin : plugins)
                plugin->releaseResources();
        }
    return 0;
}

/** With --bench: CPU per second of audio and realtime factor of the hosted plug-in per quality and style,
    default settings (saturation 50 %), stereo 48 kHz, block 512, with each style's ratio to Clean; the five
    instances of a quality are timed in turns over five rounds (the median of each) so that the ratios come
    from the same stretch of a shared machine; then the multiband table. "--bench multiband" runs the
    multiband table alone. */
int runBenchmark (bool multibandOnly)
{
    juce::VST3PluginFormat format;
    juce::OwnedArray<juce::PluginDescription> types;
    format.findAllTypesForFile (types, bundlePath);
    if (types.isEmpty())
        return 1;
    std::vector<float> input (48000 + 512);
    for (size_t i = 0; i < input.size(); ++i)
        input[i] = 0.3f * (float)std::sin (0.031 * (double)i);
    const char* styles[] = { "Clean", "Warm", "Punch", "Vintage", "Fat" };
    for (int q = 0; q < 4 && ! multibandOnly; ++q)
    {
        std::vector<std::unique_ptr<juce::AudioPluginInstance>> plugins;
        for (int style = 0; style < 5; ++style)
        {
            juce::String error;
            auto plugin = format.createInstanceFromDescription (*types[0], 48000.0, 512, error);
            if (plugin == nullptr)
                return 1;
            for (auto* p : plugin->getParameters())
            {
                if (p->getName (100) == "Quality")
                    p->setValueNotifyingHost ((float)q / 3.0f);
                if (p->getName (100).endsWith ("Compressor Style"))
                    p->setValueNotifyingHost ((float)style / 4.0f);
            }
            plugin->prepareToPlay (48000.0, 512);
            plugins.push_back (std::move (plugin));
        }
        std::vector<double> times[5];
        for (int round = 0; round < 5; ++round)
            for (int style = 0; style < 5; ++style)
                times[style].push_back (timeHosted (*plugins[(size_t)style], input, 2));
        double clean = 0.0;
        for (int style = 0; style < 5; ++style)
        {
            std::sort (times[style].begin(), times[style].end());
            const double cpu = times[style][2];
            if (style == 0)
                clean = cpu;
            std::printf ("quality %d, %-7s: %6.2f ms CPU per second, %6.1fx realtime, %4.2fx Clean\n", q, styles[style],
                         1000.0 * cpu, 1.0 / cpu, cpu / clean);
            std::fflush (stdout);
        }
        for (auto& plugin : plugins)
            plugin->releaseResources();
    }
    return runMultibandBenchmark (*types[0], input);
}

/** With --editor-bench (under xvfb-run): message-thread CPU of the hosted plug-in window over five seconds
    while the audio thread runs a tone whose level swings, for no window, one window at its opening size
    ("auto" on and off) and a window that is hidden. */
int runEditorBenchmark()
{
    juce::VST3PluginFormat format;
    juce::OwnedArray<juce::PluginDescription> types;
    format.findAllTypesForFile (types, bundlePath);
    if (types.isEmpty())
        return 1;
    struct Case
    {
        const char* name;
        bool window, showing, autoGain;
    };
    for (const auto& c : { Case{ "no window", false, false, true }, Case{ "showing, auto on", true, true, true },
                           Case{ "showing, auto off", true, true, false }, Case{ "hidden", true, false, true } })
    {
        juce::String error;
        auto plugin = format.createInstanceFromDescription (*types[0], 48000.0, 512, error);
        if (plugin == nullptr)
            return 1;
        for (auto* p : plugin->getParameters())
            if (p->getName (100) == "Auto Gain" || p->getName (100).endsWith ("Auto Gain"))
                p->setValueNotifyingHost (c.autoGain ? 1.0f : 0.0f);
        plugin->prepareToPlay (48000.0, 512);
        std::atomic<bool> run{ true };
        std::thread audio (
            [&]
            {
                juce::AudioBuffer<float> buffer (plugin->getTotalNumInputChannels(), 512);
                juce::MidiBuffer midi;
                double phase = 0.0;
                for (int block = 0; run.load(); ++block)
                {
                    const float level = 0.2f + 0.7f * (0.5f + 0.5f * (float)std::sin (block * 0.05));
                    for (int i = 0; i < 512; ++i)
                    {
                        const float v = level * (float)std::sin (phase);
                        phase += 2.0 * juce::MathConstants<double>::pi * 220.0 / 48000.0;
                        for (int ch = 0; ch < buffer.getNumChannels(); ++ch)
                            buffer.setSample (ch, i, v);
                    }
                    plugin->processBlock (buffer, midi);
                    std::this_thread::sleep_for (std::chrono::microseconds (10667));
                }
            });
        std::unique_ptr<juce::AudioProcessorEditor> editor;
        juce::Component top;
        if (c.window)
        {
            editor.reset (plugin->createEditor());
            if (editor == nullptr)
                return 1;
            top.addAndMakeVisible (*editor);
            top.setBounds (20, 20, editor->getWidth(), editor->getHeight());
            top.addToDesktop (juce::ComponentPeer::windowHasTitleBar);
            top.setVisible (c.showing);
        }
        auto* mm = juce::MessageManager::getInstance();
        mm->runDispatchLoopUntil (1500);
        const double cpu0 = threadCpuSeconds();
        mm->runDispatchLoopUntil (5000);
        const double cpu = threadCpuSeconds() - cpu0;
        std::printf ("%-24s window %4d x %4d: message-thread CPU %5.2f %% of a core\n", c.name,
                     editor != nullptr ? editor->getWidth() : 0, editor != nullptr ? editor->getHeight() : 0,
                     100.0 * cpu / 5.0);
        if (editor != nullptr)
        {
            // The plug-in's window lives inside ours: detach it before ours goes.
            top.removeChildComponent (editor.get());
            editor.reset();
            mm->runDispatchLoopUntil (50);
            top.removeFromDesktop();
        }
        run = false;
        audio.join();
        plugin->releaseResources();
        mm->runDispatchLoopUntil (100);
    }
    return 0;
}

/** The Ardour render check: gravelox_host_tests --check-render INPUT RENDER [NAME=VALUE ...], given the
    arguments after the option. Exit status 0 when the render matches, 1 otherwise. */
int checkRender (const juce::StringArray& arguments);

int main (int argc, char** argv)
{
    // The Ardour render check: compares a render with the same settings rendered here.
    if (argc > 1 && juce::String (argv[1]) == "--check-render")
        return checkRender (juce::StringArray (argv + 2, argc - 2));
    // A child of the concurrent-install test: one instantiation in the environment it inherited.
    if (argc > 2 && juce::String (argv[2]) == "--instantiate")
    {
        bundlePath = juce::File (juce::String (argv[1])).getFullPathName();
        juce::ScopedJuceInitialiser_GUI juce;
        return HostPresetInstall::instantiateForChild() ? 0 : 1;
    }
    // A child of the preferences test: 10 + the quality the plug-in started with, 1 when it was not created.
    if (argc > 2 && juce::String (argv[2]) == "--instantiate-quality")
    {
        bundlePath = juce::File (juce::String (argv[1])).getFullPathName();
        juce::ScopedJuceInitialiser_GUI juce;
        return HostPreferences::childQuality();
    }
    GraveloxTest::useTemporaryHome();
    // before JUCE looks its atoms up
    if (std::getenv ("DISPLAY") != nullptr)
        prepareHostDisplay();
    ::testing::InitGoogleTest (&argc, argv);
    if (argc > 1)
        bundlePath = juce::File (juce::String (argv[1])).getFullPathName();
    const bool bench = argc > 2 && juce::String (argv[2]) == "--bench";
    const bool editorBench = argc > 2 && juce::String (argv[2]) == "--editor-bench";
    int result = 0;
    {
        juce::ScopedJuceInitialiser_GUI juce;
        result = editorBench ? runEditorBenchmark()
                 : bench     ? runBenchmark (argc > 3 && juce::String (argv[3]) == "multiband")
                             : RUN_ALL_TESTS();
    }
    GraveloxTest::removeTemporaryHome();
    return result;
}

namespace
{
void pump (int ms)
{
    juce::MessageManager::getInstance()->runDispatchLoopUntil (ms);
}

TEST_F (HostInstance, HostResizesLandOnTheAspectAndLimitsAndAreKept)
{
    if (juce::SystemStats::getEnvironmentVariable ("DISPLAY", {}).isEmpty() || ! prepareHostDisplay())
        GTEST_SKIP() << "host resizing needs a window (run under xvfb-run)";
    ASSERT_TRUE (plugin->hasEditor());
    const double ratio = 1.0 / 2.314814805984497; // folded height / width

    struct Case
    {
        const char* name;
        int w, h;       // the host's request
        int minW, maxW; // the width the plug-in may answer with
    };
    const Case cases[] = {
        { "bothGrown", 1200, 700, 1200 - 2, 1200 },
        { "onlyWidthGrown", 1400, 406, 936, 944 }, // the height holds it: the old size stays
        { "widthShrunk", 800, 406, 800 - 2, 800 },
        { "belowTheLimits", 100, 50, 500, 500 },
        { "pastTheLimits", 9000, 9000, 6400, 6400 },
    };
    for (const auto& c : cases)
    {
        int answeredW = 0;
        {
            std::unique_ptr<juce::AudioProcessorEditor> window (plugin->createEditor());
            ASSERT_NE (window, nullptr);
            window->setOpaque (true);
            window->addToDesktop (0);
            window->setVisible (true);
            pump (50);
            window->setSize (c.w, c.h);
            pump (50);
            answeredW = window->getWidth();
            const int answeredH = window->getHeight();
            EXPECT_GE (answeredW, c.minW) << c.name;
            EXPECT_LE (answeredW, c.maxW) << c.name;
            // on the aspect, the height rounded up at most one pixel
            EXPECT_NEAR (answeredH, answeredW * ratio, 1.01) << c.name;
        }
        // written back: the next window opens at that width
        std::unique_ptr<juce::AudioProcessorEditor> next (plugin->createEditor());
        ASSERT_NE (next, nullptr);
        EXPECT_EQ (next->getWidth(), answeredW) << c.name;
    }
}
} // namespace
