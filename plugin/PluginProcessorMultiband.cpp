#include "PluginProcessor.h"

void NewProjectAudioProcessor::prepareMultiband (double)
{
    // Band children and the crossover are not part of this build: the instance runs one band through
    // its own channel strip, so multibandActive stays false.
    multibandActive = false;
}
