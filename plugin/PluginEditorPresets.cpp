#include "PluginEditor.h"

void NewProjectAudioProcessorEditor::resetPresetControl (juce::Component&, const juce::String&, int) {}
