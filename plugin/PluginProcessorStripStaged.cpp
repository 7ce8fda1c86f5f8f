/*
 * Runs the two compressors of the strip over a whole block, with one row of stripStages for each
 * intermediate signal. canRunStaged has to approve the block first, since runStripStaged does not
 * check sizes itself. Work rows 0 and 1 bring in the live pair and receive the result, while rows
 * 2 and 3 carry the delayed pair. While left and right are identical, one detector, and for Clean
 * one gain calculation, serves both sides. The sharing flags, detector states and ring position
 * carry over to the next block.
 */
#include "PluginProcessorInternal.h"

#include <algorithm>
#include <limits>

using GraveloxStrip::copyCleanState;

// The strip loop taken stage by stage over the block: sidechain input, delay line, link, detector, then
// each compressor over runs of samples. Every object sees the same values in the same order as in the
// per-sample loop, so the result is the same bit for bit; only the interleaving between objects changes.

bool NewProjectAudioProcessor::canRunStaged (const LoopInputs& in) const noexcept
{
    // A running lookahead fade is refused because the delay line here works with a single delay D.
    // The size tests also turn down empty blocks and stage rows that have not been allocated.
    return stagedStripEnabled && ! lookaheadFade.isRunning() &&
           ! (! isBandChild && in.external[0] == nullptr && detectorCapture) && in.n > 0 &&
           in.n <= stripStages.getNumSamples() && stripStages.getNumChannels() >= StripStage::count;
}

// Style fixes the compressor code at compile time. Two compressors are needed, and work rows 4 and
// 5 must exist when the band rest is delayed as well.
template <int Style> void NewProjectAudioProcessor::runStripStaged (const LoopInputs& in) noexcept
{
    using namespace StripStage;
    auto& c0 = compressors[0];
    auto& c1 = compressors[1];
    float* const* w = in.work;
    const int n = in.n;
    auto row = [this] (int r) { return stripStages.getWritePointer (r); };
    double* const Q = row (sideL);
    double* const S = row (sideR);
    double* const dL = row (detectL);
    double* const dR = row (detectR);
    double* const eL = row (energyL);
    double* const eR = row (energyR);
    double* const aL = row (audioL);
    double* const aR = row (audioR);
    double* const md = row (mode);
    double* const lvL = row (levelL);
    double* const lvR = row (levelR);
    double* const yL = row (outL);
    double* const yR = row (outR);

    // Detector pair, before the delay line overwrites the sidechain rows.
    if (in.external[0] != nullptr)
    {
        for (int j = 0; j < n; ++j)
        {
            Q[j] = in.external[0][j];
            S[j] = in.external[1][j];
        }
    }
    else
    {
        // With m = 0 rows 2 and 3 are not read; otherwise m = 0.25 mixes 0.75 of the live pair
        // with 0.25 of rows 2 and 3.
        if (in.m == 0.0)
        {
            for (int j = 0; j < n; ++j)
            {
                Q[j] = w[0][j];
                S[j] = w[1][j];
            }
        }
        else
        {
            for (int j = 0; j < n; ++j)
            {
                Q[j] = w[0][j] * (1.0 - in.m) + in.m * w[2][j];
                S[j] = w[1][j] * (1.0 - in.m) + in.m * w[3][j];
            }
        }
        // Only the internal pair passes through the sidechain filter, in place; an external pair
        // is used as it arrives.
        filterSidechainBlock (Q, S, row (sideDryL), row (sideDryR), n, *in.activeEq);
    }

    // Delay line: the compressors and the dry path see the main pair delayed by D.
    const int ringLength = lookaheadRing.getNumSamples();
    const bool ringUsable = ! in.dryDelayedByBlock && lookaheadRing.getNumChannels() >= 4 && ringLength > 0;
    if (in.dryDelayedByBlock)
    {
        // Rows 2 and 3 already hold the delayed pair.
    }
    else if (ringUsable)
    {
        const int bands = in.bandLimitBypassed ? 2 : 4;
        const int D = in.ringActive ? in.D : 0;
        int wpos = lookaheadRingWritePos;
        // The fast path needs history and block to fit together. With a ring of 1000, D = 800 and
        // n = 300, writing first would destroy the oldest samples still to be read, so such a
        // block goes sample by sample.
        if (D + n <= ringLength)
        {
            // The block goes into the ring first; the delayed block is then one read D behind it, which
            // never reaches what this block overwrote.
            auto copyRing = [ringLength] (float* ring, int at, float* out, const float* in, int count, bool write)
            {
                // The copy is split where the ring ends: 300 samples at position 900 of 1000 go to
                // 900-999 and then to 0-199.
                const int first = juce::jmin (count, ringLength - at);
                if (write)
                {
                    std::copy (in, in + first, ring + at);
                    std::copy (in + first, in + count, ring);
                }
                else
                {
                    std::copy (ring + at, ring + at + first, out);
                    std::copy (ring, ring + (count - first), out + first);
                }
            };
            // Position 900 with D = 200 starts reading at 700. With D = 0 the read returns the
            // block just written.
            int r = wpos - D;
            while (r < 0)
                r += ringLength;
            for (int ch = 0; ch < bands; ++ch)
            {
                // Channels 0 and 1 go out on rows 2 and 3; the band rest stays on rows 4 and 5.
                float* ring = lookaheadRing.getWritePointer (ch);
                copyRing (ring, wpos, nullptr, w[ch < 2 ? ch : ch + 2], n, true);
                copyRing (ring, r, w[ch + 2], nullptr, n, false);
            }
            lookaheadRingWritePos = (wpos + n) % ringLength;
        }
        else
        {
            float* ring[4];
            for (int ch = 0; ch < 4; ++ch)
                ring[ch] = lookaheadRing.getWritePointer (ch);
            for (int j = 0; j < n; ++j)
            {
                int r = wpos - in.D;
                while (r < 0)
                    r += ringLength;
                while (r >= ringLength)
                    r -= ringLength;
                for (int ch = 0; ch < bands; ++ch)
                {
                    // The live sample is saved first, because the band rest is read from and
                    // written to the same row.
                    const float live = w[ch < 2 ? ch : ch + 2][j];
                    // The old slot is read before the write below, so a delay of a full ring
                    // length still finds its sample.
                    const float delayed = in.ringActive ? ring[ch][r] : live;
                    ring[ch][wpos] = live;
                    w[ch + 2][j] = delayed;
                }
                if (++wpos == ringLength)
                    wpos = 0;
            }
            lookaheadRingWritePos = wpos;
        }
    }
    else
    {
        // Without a usable ring the pair passes on undelayed.
        for (int j = 0; j < n; ++j)
        {
            w[2][j] = w[0][j];
            w[3][j] = w[1][j];
        }
    }

    // Link and mid/side.
    for (int j = 0; j < n; ++j)
    {
        const double q = Q[j], s = S[j];
        // diff is not halved: q = 1 and s = 0.5 give mid 0.75, diff 0.5 and linked 0.625. The
        // audio pair below is halved on both sides, so a plain sum and difference restore it at
        // the end.
        const double mid = (q + s) * 0.5, diff = q - s, linked = (mid + diff) * 0.5;
        const float hL = w[2][j], hR = w[3][j];
        if (! in.midSide)
        {
            aL[j] = (double)hL;
            aR[j] = (double)hR;
            // One value goes into both rows, so the exact comparison that allows a shared detector
            // can hold.
            if (in.linkFull)
                dL[j] = dR[j] = mid;
            else
            {
                dL[j] = (1.0 - in.a) * q + in.a * mid;
                dR[j] = in.a * mid + (1.0 - in.a) * s;
            }
        }
        else
        {
            aL[j] = (double)((hL + hR) * 0.5f);
            aR[j] = (double)((hL - hR) * 0.5f);
            if (in.linkFull)
                dL[j] = dR[j] = linked;
            else
            {
                dL[j] = (1.0 - in.a) * mid + in.a * linked;
                dR[j] = (1.0 - in.a) * diff + in.a * linked;
            }
        }
    }
    // The capture takes the sidechain pair before linking and before the detector gain.
    if (in.captureDetector)
    {
        float* captureL = analyserBlockBuffer.getWritePointer (0);
        float* captureR = analyserBlockBuffer.getWritePointer (1);
        for (int j = 0; j < n; ++j)
        {
            captureL[j] = (float)Q[j];
            captureR[j] = (float)S[j];
        }
    }
    // The ramp must advance exactly once per sample, so its values are stored for both compressors
    // to read.
    for (int j = 0; j < n; ++j)
        md[j] = (double)detectorModeRamp.getNextValue();
    {
        // The shared detector reads only eL, which can stand for both sides because
        // setCompressorsForBlock gives the compressors equal gains.
        const double gL = c0.detectorInputGain, gR = c1.detectorInputGain;
        for (int j = 0; j < n; ++j)
        {
            eL[j] = dL[j] * gL;
            eR[j] = dR[j] * gR;
        }
    }

    // Levels: one detector while both sides see the same signal.
    bool detectorShared = in.detectorShared, cleanSharing = in.cleanSharing;
    int sharedEnd = 0; // the Clean sharing covers samples before this
    {
        int j = 0;
        if (detectorShared)
        {
            // Sharing ends at the first sample where the sides differ or are not finite: NaN fails
            // the equality, infinity the magnitude test.
            while (j < n && dL[j] == dR[j] && std::abs (dL[j]) <= std::numeric_limits<double>::max())
                ++j;
            c0.detector.processQuadratureBlock (eL, lvL, j);
            std::copy (lvL, lvL + j, lvR);
            if (j < n)
            {
                detectorShared = false;
                // The right detector has not run so far and takes over the left one's signal
                // state. If the sides part at sample 100, samples 0-99 are shared and the stereo
                // path continues from 100.
                c1.detector.copySignalStateFrom (c0.detector);
            }
        }
        sharedEnd = cleanSharing ? j : 0;
        if (j < n)
            GraveloxAllpassHilbertDetector::processStereoBlock (stereoDetectorPath, c0.detector, c1.detector, eL + j,
                                                                eR + j, lvL + j, lvR + j, n - j);
    }

    // Gain, over runs that end where the meters are read and where the Clean sharing stops.
    constexpr bool withSignal = Style == 1 || Style == 2 || Style == -1;
    double* const red = row (reduction);
    bool* const limits = stripLimitFlags.get();
    int start = 0;
    while (start < n)
    {
        // Runs end just after samples 0, 512, 1024 and so on: from start 0 the end is 1, from 1 it
        // is 513. The meters then show the state after exactly those samples.
        int end = juce::jmin (n, ((start + 511) & ~511) + 1);
        if (cleanSharing && start < sharedEnd)
            end = juce::jmin (end, sharedEnd);
        const int len = end - start;
        if (Style == 0 && cleanSharing && start < sharedEnd)
        {
            // Only c0 works out the reduction. It records gain and limit flag per sample, and c1
            // applies them to the right channel.
            c0.template processBlock<Style> (aL + start, nullptr, md + start, lvL + start, yL + start, len, red + start,
                                             limits + start);
            c1.applyGainBlock (red + start, limits + start, aR + start, yR + start, len);
        }
        else
        {
            if (cleanSharing)
            {
                // So far c1 has only applied gains. The Clean state is handed over once, before c1
                // computes its own reduction.
                copyCleanState (c1, c0);
                cleanSharing = false;
            }
            // Signal rows are passed only for styles 1, 2 and -1; the other styles get null
            // pointers.
            Compressor::processPairBlock<Style> (c0, c1, aL + start, aR + start, withSignal ? eL + start : nullptr,
                                                 withSignal ? eR + start : nullptr, md + start, lvL + start,
                                                 lvR + start, yL + start, yR + start, len);
        }
        // A run cut short by the block end or by the end of sharing does not update the meters,
        // unless it happens to end at a metering point.
        if (in.powerOn && ((end - 1) & 511) == 0)
        {
            gainReductionDb[0].store ((float)c0.appliedReductionDb, std::memory_order_relaxed);
            gainReductionDb[1].store ((float)c1.appliedReductionDb, std::memory_order_relaxed);
            grLimitActive.store (c0.limitEngaged || c1.limitEngaged, std::memory_order_relaxed);
        }
        start = end;
    }

    if (in.midSide)
    {
        for (int j = 0; j < n; ++j)
        {
            w[0][j] = (float)(yL[j] + yR[j]);
            w[1][j] = (float)(yL[j] - yR[j]);
        }
    }
    else
    {
        for (int j = 0; j < n; ++j)
        {
            w[0][j] = (float)yL[j];
            w[1][j] = (float)yR[j];
        }
    }

    // In this function the flags only go from true to false. Writing them back stops the next
    // block from sharing detectors whose states have parted.
    in.detectorShared = detectorShared;
    in.cleanSharing = cleanSharing;
}

// The template body lives in this source file, so a style used elsewhere must be listed here to
// link.
template void NewProjectAudioProcessor::runStripStaged<0> (const LoopInputs&) noexcept;
template void NewProjectAudioProcessor::runStripStaged<1> (const LoopInputs&) noexcept;
template void NewProjectAudioProcessor::runStripStaged<2> (const LoopInputs&) noexcept;
template void NewProjectAudioProcessor::runStripStaged<3> (const LoopInputs&) noexcept;
template void NewProjectAudioProcessor::runStripStaged<4> (const LoopInputs&) noexcept;
template void NewProjectAudioProcessor::runStripStaged<-1> (const LoopInputs&) noexcept;
