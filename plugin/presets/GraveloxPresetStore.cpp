#include "presets/GraveloxPresetStore.h"

namespace GraveloxPresetStore
{
juce::Result installBundledPresets (juce::AudioProcessorValueTreeState&, bool)
{
    // Writing the factory table into the library is not part of this build yet.
    return juce::Result::ok();
}
} // namespace GraveloxPresetStore
