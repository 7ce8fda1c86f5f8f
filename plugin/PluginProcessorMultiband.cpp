#include "PluginProcessor.h"

#include <cmath>

void NewProjectAudioProcessor::prepareMultiband (double sampleRate)
{
    // Band children and the crossover are not part of this build: the instance runs one band through
    // its own channel strip, so multibandActive stays false.
    multibandActive = false;
    prepareBandLayout (sampleRate);

    // Sidechain listen path: the delay holds the longest processed-path latency (the lookahead ring's
    // length; the crossover adds its half kernel length once it exists).
    const int outputs = juce::jmax (1, getTotalNumOutputChannels());
    sidechainListenBuffer.setSize (2, internalBlockSize);
    listenRing.setSize (outputs, ringLength);
    listenDelayed.setSize (outputs, internalBlockSize);
    sidechainListenBuffer.clear();
    listenRing.clear();
    listenDelayed.clear();
    listenWritePosition = 0;
    listenMix.reset ((int)std::floor (0.012 * sampleRate));
    listenMix.setCurrentAndTargetValue (0.0f);
    sidechainListen = false;
}
