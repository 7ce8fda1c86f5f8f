/*
 * Completes the band strips that stopped at their saturation, doing the same stage for all of them
 * together so that work can be batched. Saturation comes first, then downsampling grouped by
 * quality, then the saturator filters, and last each strip finishes its own band buffer. The
 * preparedBlock of each strip carries the progress from stage to stage, so the order is fixed.
 */
#include "PluginProcessorInternal.h"

void NewProjectAudioProcessor::finishMultibandBands (int bandMask, int n) noexcept
{
    std::array<NewProjectAudioProcessor*, 5> strips{};
    int stripCount = 0;
    // Packs the strips with pending work to the front, so the batch stages can ignore gaps in the
    // mask.
    for (int b = 0; b < 5; ++b)
        if ((bandMask >> b & 1) != 0)
            if (auto* p = bandProcessor (b); p != nullptr && p->preparedBlock.pending)
                strips[(size_t)stripCount++] = p;

    // Saturation of every band before any band downsamples.
    for (int k = 0; k < stripCount; ++k)
        strips[(size_t)k]->finishSaturationScalar();

    // Downsampling in groups of up to four jobs of the same quality.
    for (int quality = 1; quality <= 3; ++quality)
    {
        std::array<LinearPhaseOversampling<float>::DownsampleJob, 4> jobs{};
        std::array<NewProjectAudioProcessor*, 4> owners{};
        int jobCount = 0;
        auto run = [&]
        {
            if (jobCount == 0)
                return;
            LinearPhaseOversampling<float>::processSamplesDownBatch (jobs.data(), jobCount);
            // A count of 0 marks the strip as downsampled; the filter stage below skips strips
            // where it is still above 0.
            for (int j = 0; j < jobCount; ++j)
                owners[(size_t)j]->preparedBlock.upsampledChannelCount = 0;
            jobCount = 0;
        };
        for (int k = 0; k < stripCount; ++k)
        {
            auto* p = strips[(size_t)k];
            auto& block = p->preparedBlock;
            if (! block.saturationActive || block.noOversampling || block.upsampledChannelCount <= 0 ||
                p->qualityInUse != quality || p->activeOversampler == nullptr)
                continue;
            auto& work = p->workBuffer;
            jobs[(size_t)jobCount] = { p->activeOversampler,
                                       juce::dsp::AudioBlock<float> (work.getArrayOfWritePointers(),
                                                                     (size_t)work.getNumChannels(), 0, (size_t)n),
                                       (size_t)block.upsampledChannelCount };
            owners[(size_t)jobCount++] = p;
            // A full group runs at once and the call after the loop takes the rest: five bands of
            // one quality run as four and one.
            if (jobCount == 4)
                run();
        }
        run();
    }

    // The saturator filter chains of all bands in one batch.
    {
        // Five bands with two channels each fill the ten jobs.
        std::array<LinearPhaseSaturatorFilters::Job, 10> jobs{};
        int jobCount = 0;
        for (int k = 0; k < stripCount; ++k)
        {
            auto* p = strips[(size_t)k];
            auto& block = p->preparedBlock;
            if (! block.saturationActive || block.filtersDone || block.upsampledChannelCount > 0 ||
                block.upsampledLength > 0)
                continue;
            jobs[(size_t)jobCount++] = { &p->saturatorFilters, 0, p->workBuffer.getWritePointer (0) };
            jobs[(size_t)jobCount++] = { &p->saturatorFilters, 1, p->workBuffer.getWritePointer (1) };
            block.filtersDone = true;
        }
        if (jobCount > 0)
        {
            // The table is indexed by the number of strips less one, so six jobs from three bands
            // read entry 2. Blocks of 15 samples or fewer pass 0.
            const int width = n > 15 ? saturatorBatchJobs[(size_t)(jobCount / 2 - 1)] : 0;
            LinearPhaseSaturatorFilters::processBatch (jobs.data(), jobCount, n, width);
        }
    }

    const int I = getTotalNumInputChannels();
    for (int b = 0; b < 5; ++b)
    {
        // Goes by the mask and not by the list above, so a strip without pending saturation is
        // finished too.
        if ((bandMask >> b & 1) == 0)
            continue;
        auto* p = bandProcessor (b);
        if (p == nullptr)
            continue;
        float* pointers[4] = {};
        const int channels = juce::jmin (I, 4, bandBuffers[(size_t)b].getNumChannels());
        for (int ch = 0; ch < channels; ++ch)
            pointers[ch] = bandBuffers[(size_t)b].getWritePointer (ch);
        juce::AudioBuffer<float> view (pointers, channels, n);
        p->finishPreparedBlock (view);
        if (p != this)
        {
            // A child keeps its auto gain values in its own slot 0; they are gathered here in the
            // slot of its band.
            autoGainAppliedDb[(size_t)b] = p->autoGainAppliedDb[0].load();
            autoGainIndicatorDb[(size_t)b] = p->autoGainIndicatorDb[0].load();
        }
    }
}
