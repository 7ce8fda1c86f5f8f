#include "PluginEditor.h"

void NewProjectAudioProcessorEditor::toggleBandAutoGain() {}
void NewProjectAudioProcessorEditor::captureAutoGain() {}
void NewProjectAudioProcessorEditor::toggleStyleList() {}
void NewProjectAudioProcessorEditor::setCompressorStyle (int) {}
void NewProjectAudioProcessorEditor::refreshCompressorStyle() {}
void NewProjectAudioProcessorEditor::setBandsStereo() {}
void NewProjectAudioProcessorEditor::setBandsMidSide() {}
