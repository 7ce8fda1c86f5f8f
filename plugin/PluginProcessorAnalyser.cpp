/*
 * Carries two channels of audio to an analyser reader through analyserFifo and analyserBuffer, but
 * only while somebody keeps reading. Each pull renews a budget of samples in
 * analyserInterestSamples, and each offered block spends some of it; once it is used up, blocks
 * are no longer queued. Both sides only try the analyserBusy lock, so a collision costs a skipped
 * block or an empty pull instead of a wait.
 */
#include "PluginProcessor.h"

void NewProjectAudioProcessor::pushSamplesForAnalyzer (const juce::AudioBuffer<float>& source, int numSamples)
{
    if (isBandChild)
        return;
    // Never wait: while the reader copies, this block is simply not queued.
    if (! analyserBusy.tryEnter())
        return;

    if (source.getNumChannels() >= 2 && numSamples > 0 && numSamples <= source.getNumSamples())
    {
        int start1 = 0, size1 = 0, start2 = 0, size2 = 0;
        analyserFifo.prepareToWrite (numSamples, start1, size1, start2, size2);
        for (int ch = 0; ch < 2; ++ch)
        {
            if (size1 > 0)
                analyserBuffer.copyFrom (ch, start1, source, ch, 0, size1);
            // The part after the ring wraps. Samples beyond the free space are dropped.
            if (size2 > 0)
                analyserBuffer.copyFrom (ch, start2, source, ch, size1, size2);
        }
        analyserFifo.finishedWrite (size1 + size2);
    }
    analyserBusy.exit();
}

int NewProjectAudioProcessor::pullAnalyzerSamples (float* channel0, int maxSamples, float* channel1)
{
    if (isBandChild || ! analyserBusy.tryEnter())
        return 0;

    int total = 0;
    if (channel0 != nullptr && maxSamples > 0)
    {
        // A quarter of a second: 12000 samples at 48 kHz.
        const int window = juce::jmax (1, (int)std::nearbyint (0.25 * analyserSampleRate));
        // A spent budget means queueing had stopped, so what is left in the queue is old and is
        // discarded before reading.
        if (analyserInterestSamples.exchange (window) <= 0)
            analyserFifo.reset();

        int start1 = 0, size1 = 0, start2 = 0, size2 = 0;
        analyserFifo.prepareToRead (maxSamples, start1, size1, start2, size2);
        const float* src0 = analyserBuffer.getReadPointer (0);
        const float* src1 = analyserBuffer.getReadPointer (1);
        std::copy (src0 + start1, src0 + start1 + size1, channel0);
        std::copy (src0 + start2, src0 + start2 + size2, channel0 + size1);
        if (channel1 != nullptr)
        {
            std::copy (src1 + start1, src1 + start1 + size1, channel1);
            std::copy (src1 + start2, src1 + start2 + size2, channel1 + size1);
        }
        total = size1 + size2;
        analyserFifo.finishedRead (total);
    }
    analyserBusy.exit();
    return total;
}

void NewProjectAudioProcessor::offerAnalyserBlock (const juce::AudioBuffer<float>& detectorPair, int numSamples)
{
    if (isBandChild || analyserInterestSamples.load (std::memory_order_relaxed) <= 0)
        return;
    // Spent even if the push below finds the lock taken, so the budget follows elapsed audio.
    analyserInterestSamples.fetch_sub (numSamples);
    pushSamplesForAnalyzer (detectorPair, numSamples);
}
