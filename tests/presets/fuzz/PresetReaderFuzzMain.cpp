// libFuzzer entry for the preset reader: cmake -DGRAVELOX_FUZZ=ON with clang.
#include "presets/fuzz/PresetReaderFuzzEntry.h"

#include <cstdlib>
#include <juce_events/juce_events.h>

extern "C" int LLVMFuzzerInitialize (int*, char***)
{
    // The processor reads and writes preferences: never in the real home.
    static char home[] = "/tmp/gravelox-fuzz-XXXXXX";
    if (mkdtemp (home) == nullptr)
        std::abort();
    setenv ("HOME", home, 1);
    setenv ("XDG_DATA_HOME", home, 1);
    // Left alive on purpose: tearing JUCE down from a static destructor runs after its own statics.
    static auto* gui = new juce::ScopedJuceInitialiser_GUI();
    juce::ignoreUnused (gui);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput (const uint8_t* data, size_t size)
{
    if (! GraveloxFuzz::readPresetBytes (data, size))
        std::abort();
    return 0;
}
