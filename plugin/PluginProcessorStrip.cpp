#include "PluginProcessor.h"

void NewProjectAudioProcessor::processPreparedBlock (juce::AudioBuffer<float>& buffer, bool, const juce::AudioBuffer<float>*,
                                                     bool)
{
    // Until the compressor chain runs here, the strip delays its input by exactly the latency it
    // reports, following the lookahead fade, so the frame's timing is the real one.
    const int latency = stripLatencySamples();
    if (pendingLatencySamples.exchange (latency) != latency)
        triggerAsyncUpdate();

    const int n = buffer.getNumSamples();
    const int channels = juce::jmin (buffer.getNumChannels(), stripDryRing.getNumChannels(), getMainBusNumOutputChannels());
    const int length = stripDryRing.getNumSamples();
    if (n <= 0 || n > stripDry.getNumSamples() || length <= latency)
        return;

    for (int ch = 0; ch < channels; ++ch)
    {
        float* scratch = stripDry.getWritePointer (juce::jmin (ch, 1));
        GraveloxDelayCopy::processFaded (buffer.getReadPointer (ch), stripDryRing.getWritePointer (ch), scratch, length,
                                         stripDryWritePos, latency, n, lookaheadFade);
        buffer.copyFrom (ch, 0, scratch, n);
    }
    stripDryWritePos = (stripDryWritePos + n) % length;
}
