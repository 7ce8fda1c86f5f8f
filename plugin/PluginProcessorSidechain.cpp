/*
 * Shapes the signal that drives the compressor's detector: a fixed high-pass and peak weighting,
 * then up to ten adjustable points, then a gain that offsets the level change those points cause.
 * The prepare functions fetch the parameter pointers and force a full rebuild. After that,
 * updateSidechainEQ has to run before a block is filtered, because it moves changed settings into
 * the cascades and sets the compensation target. The per-sample and the block filter share the
 * same cascades and ramps, so each sample may pass through only one of them. Listening uses a
 * second bank of cascades on a delayed copy of the detector input.
 */
#include "PluginProcessorInternal.h"
#include "dsp/sidechain/SidechainEqDesign.h"

#include <algorithm>
#include <cmath>
#include <complex>

namespace
{
// The position in this list becomes the second index of sidechainEqValues, which is read back with
// scEqOn, scEqType and the other index constants, so both orders must agree.
constexpr const char* sidechainEqSuffixes[8]{ "_en", "_type", "_freq", "_q", "_gain", "_order", "_spread", "_parity" };

// Upper end of the response grids: 19845 Hz at 44.1 kHz, 20000 Hz at 48 kHz. The floor of 40 Hz
// keeps log (top / 20) positive at very low rates.
double analysisTop (double fs) noexcept
{
    return std::max (std::min (0.45 * fs, 20000.0), 40.0);
}

/** Writes n samples into a ring from position w on, wrapping once (n <= ring length). */
void writeRing (const float* x, float* ring, int length, int w, int n) noexcept
{
    // Samples that fit before the ring's end. With length 8, w = 6 and n = 5, two go to slots 6
    // and 7 and three to slots 0 to 2.
    const int head = std::min (n, length - w);
    std::copy (x, x + head, ring + w);
    std::copy (x + head, x + n, ring);
}
} // namespace

// Sets both channels' weighting filters to the same parameters, so measuring channel 0 is enough
// to find the one gain that filterSidechain applies to both.
void NewProjectAudioProcessor::prepareFixedSidechainEQ (double sampleRate)
{
    for (auto* f :
         { &fixedSidechainHighPass[0], &fixedSidechainHighPass[1], &fixedSidechainPeak[0], &fixedSidechainPeak[1] })
        f->prepare (sampleRate, 2);
    for (auto& f : fixedSidechainHighPass)
        f.setParams (HighPass, 140.0, 0.8, 0.0);
    for (auto& f : fixedSidechainPeak)
        f.setParams (Peak, 39.7, 0.131, 15.86);

    // Normalise the weighting's mean energy over 64 logarithmic points to 0 dB, within +-12 dB.
    const double top = analysisTop (sampleRate);
    double sum = 0.0;
    bool finiteResponse = true;
    for (int j = 0; j < 64; ++j)
    {
        // Centre of the j-th of 64 equal steps on a logarithmic axis. With top = 20000 the first
        // point lies near 21.1 Hz and the last near 18950 Hz.
        const double f = 20.0 * std::exp ((j + 0.5) * std::log (top / 20.0) / 64.0);
        const double m =
            fixedSidechainHighPass[0].getMagnitudeForFrequency (f) * fixedSidechainPeak[0].getMagnitudeForFrequency (f);
        // One non-finite magnitude spoils the sum, so it is remembered and the gain then stays at
        // 1.
        finiteResponse = finiteResponse && std::isfinite (m);
        sum += m * m;
    }
    double gain = 1.0;
    if (finiteResponse && std::isfinite (sum) && sum > 0.0)
    {
        // The sum holds squared magnitudes, hence 10 * log10 here but a division by 20 for the
        // amplitude gain below. A mean energy of 4 is 6.02 dB and gives a gain of 0.5.
        const double level = 10.0 * std::log10 (sum / 64.0);
        gain = level > 12.0 ? std::pow (10.0, -0.6)
                            : (level < -12.0 ? std::pow (10.0, 0.6) : std::pow (10.0, -level / 20.0));
    }
    fixedSidechainGain = gain;
}

void NewProjectAudioProcessor::prepareSidechainEQ (double fs)
{
    // Looks up ids from "scEq1_en" to "scEq10_parity" once, so the audio code only loads through
    // the stored pointers. Readers test them for null.
    for (int n = 0; n < 10; ++n)
        for (int s = 0; s < 8; ++s)
            sidechainEqValues[(size_t)n][(size_t)s] =
                parameters.getRawParameterValue ("scEq" + juce::String (n + 1) + sidechainEqSuffixes[s]);

    // Forgetting the applied values and raising the rebuild flag makes the next updateSidechainEQ
    // send every complete point to the newly prepared cascades, even if no parameter moved.
    for (auto& applied : sidechainEqApplied)
        applied = SidechainEqPointState{};
    sidechainEqRebuild = true;

    // A missing switch parameter counts as switched on, here as in updateSidechainEQ and
    // finishSidechainListen.
    const float enabled = sidechainEqEnabledValue == nullptr || sidechainEqEnabledValue->load() > 0.5f ? 1.0f : 0.0f;
    // 15 ms ramp, 661 samples at 44.1 kHz. Setting current and target together starts it settled,
    // so playback does not begin with a fade.
    sidechainEqEnable.reset ((int)std::floor (0.015 * fs));
    sidechainEqEnable.setCurrentAndTargetValue (enabled);
    sidechainEqCompensation.reset ((int)std::floor (0.06 * fs));
    sidechainEqCompensation.setCurrentAndTargetValue (1.0f);

    prepareFixedSidechainEQ (fs);

    // Band children get no bank from this branch, which is why the code below and the listening
    // path test listenBank for null.
    if (! isBandChild)
    {
        if (listenBank == nullptr)
            listenBank = std::make_unique<SidechainListenBank>();
        listenBank->enable.reset ((int)std::floor (0.015 * fs));
        listenBank->enable.setCurrentAndTargetValue (enabled);
        listenBank->primed = false;
    }

    // 5 ms glide, rounded in single precision with ties to even (220 at 44.1 kHz, 240 at 48 kHz).
    const int glide = std::max (1, (int)std::nearbyint ((float)(0.005 * fs)));
    for (size_t n = 0; n < 10; ++n)
    {
        sidechainEqLeft[n].prepare (fs, glide);
        sidechainEqRight[n].prepare (fs, glide);
        if (listenBank != nullptr)
        {
            listenBank->left[n].prepare (fs, glide);
            listenBank->right[n].prepare (fs, glide);
        }
    }
}

// Collects the numbers of the points that are on, counted from 1 and in ascending order; users
// subtract 1 to index the cascades. Choice index 0 means on, and a missing parameter means off.
NewProjectAudioProcessor::ActiveSidechainEQ NewProjectAudioProcessor::activeSidechainEQ() const noexcept
{
    ActiveSidechainEQ active;
    for (int n = 0; n < 10; ++n)
    {
        const auto* on = sidechainEqValues[(size_t)n][scEqOn];
        if (on != nullptr && GraveloxStrip::indexFrom (on->load(), 0, 2, 2) == 0)
            active.band[active.count++] = n + 1;
    }
    return active;
}

// Filters one detector pair in place. Both ramps advance by one step per call, so it must be
// called exactly once per sample.
void NewProjectAudioProcessor::filterSidechain (double& l, double& r, const ActiveSidechainEQ& active) noexcept
{
    BiquadFilter::processStereo (fixedSidechainHighPass[0], fixedSidechainHighPass[1], l, r);
    BiquadFilter::processStereo (fixedSidechainPeak[0], fixedSidechainPeak[1], l, r);
    l *= fixedSidechainGain;
    r *= fixedSidechainGain;
    // Taken after the weighting but before the points and their compensation, so switching off
    // fades out both of these together.
    const double l0 = l, r0 = r;

    for (int i = 0; i < std::min (active.count, 10); ++i)
    {
        const int n = active.band[i] - 1;
        if (n >= 0 && n < 10)
            SidechainEQCascade::processStereo (sidechainEqLeft[(size_t)n], sidechainEqRight[(size_t)n], l, r);
    }

    const double g = sidechainEqCompensation.getNextValue();
    l *= g;
    r *= g;

    // Switched off, the points keep running and only the weighted signal is heard.
    const double e = sidechainEqEnable.getNextValue();
    // At e = 0.25 the result is the weighted signal plus a quarter of the difference the points
    // make. At 1 the blend is skipped.
    if (e < 1.0)
    {
        l = l0 + (l - l0) * e;
        r = r0 + (r - r0) * e;
    }
}

// The caller supplies l0 and r0 with room for n samples; they receive the weighted signal that the
// final blend falls back to.
void NewProjectAudioProcessor::filterSidechainBlock (double* l, double* r, double* l0, double* r0, int n,
                                                     const ActiveSidechainEQ& active) noexcept
{
    // filterSidechain over a block, stage by stage: each filter sees the same sequence.
    {
        BiquadFilter* left[2] = { &fixedSidechainHighPass[0], &fixedSidechainPeak[0] };
        BiquadFilter* right[2] = { &fixedSidechainHighPass[1], &fixedSidechainPeak[1] };
        BiquadFilter::processStereoChainBlock (left, right, 2, l, r, n);
    }
    const double fixedGain = fixedSidechainGain;
    for (int j = 0; j < n; ++j)
    {
        l0[j] = l[j] = l[j] * fixedGain;
        r0[j] = r[j] = r[j] * fixedGain;
    }

    // Packs the valid active points without gaps, left and right at the same index, since the
    // chain call takes a plain count of stages.
    SidechainEQCascade* left[10];
    SidechainEQCascade* right[10];
    int count = 0;
    for (int i = 0; i < std::min (active.count, 10); ++i)
    {
        const int band = active.band[i] - 1;
        if (band >= 0 && band < 10)
        {
            left[count] = &sidechainEqLeft[(size_t)band];
            right[count] = &sidechainEqRight[(size_t)band];
            ++count;
        }
    }
    if (count > 0)
        SidechainEQCascade::processStereoChainBlock (left, right, count, l, r, n);

    // Both ramps step once per sample, as in filterSidechain, so their timing does not depend on
    // which of the two functions handled the block.
    for (int j = 0; j < n; ++j)
    {
        const double g = sidechainEqCompensation.getNextValue();
        l[j] *= g;
        r[j] *= g;
        const double e = sidechainEqEnable.getNextValue();
        if (e < 1.0)
        {
            l[j] = l0[j] + (l[j] - l0[j]) * e;
            r[j] = r0[j] + (r[j] - r0[j]) * e;
        }
    }
}

// Compares the raw parameters with those last applied, redesigns only points that differ, and
// recomputes the compensation only if something changed. The response cache limits that work to
// points whose curve is out of date.
void NewProjectAudioProcessor::updateSidechainEQ() noexcept
{
    sidechainEqEnable.setTargetValue (
        sidechainEqEnabledValue == nullptr || sidechainEqEnabledValue->load() > 0.5f ? 1.0f : 0.0f);

    // Quieter harmonics than the floor are not built; the floor drops with the quality.
    const int quality = directParameterValues.oversampling != nullptr
                            ? SidechainEqDesign::qualityIndex (directParameterValues.oversampling->load())
                            : 0;
    const double harmonicFloor = SidechainEqDesign::harmonicFloorDb (quality);

    bool changed = sidechainEqRebuild;
    bool harmonicOn = false;
    int onCount = 0;

    for (size_t n = 0; n < 10; ++n)
    {
        const auto& v = sidechainEqValues[n];
        // These six values are required, and a point lacking one is skipped. Spread and parity may
        // be missing and are then passed on as NaN.
        if (v[scEqOn] == nullptr || v[scEqType] == nullptr || v[scEqFrequency] == nullptr || v[scEqQ] == nullptr ||
            v[scEqGain] == nullptr || v[scEqOrder] == nullptr)
            continue;

        const bool on = GraveloxStrip::indexFrom (v[scEqOn]->load(), 0, 2, 2) == 0;
        const auto values = SidechainEqDesign::pointFromRaw (
            v[scEqType]->load(), v[scEqFrequency]->load(), v[scEqQ]->load(), v[scEqGain]->load(), v[scEqOrder]->load(),
            v[scEqSpread] != nullptr ? v[scEqSpread]->load() : std::nanf (""),
            v[scEqParity] != nullptr ? v[scEqParity]->load() : std::nanf (""));
        const int t = values.type;
        const float f = values.frequency, q = values.q, gain = values.gainDb, spread = values.spread;
        const double order = values.order;
        const int parity = values.parity;
        if (on && t == 5)
            harmonicOn = true;

        auto& applied = sidechainEqApplied[n];
        // Exact comparison with the last applied values. Quality sets the harmonic floor, so a
        // change of quality alone rebuilds only points of type 5.
        const bool unchanged = ! sidechainEqRebuild && t == applied.typeIndex && f == applied.frequency &&
                               q == applied.q && gain == applied.gainDb && order == applied.order &&
                               spread == applied.spread && parity == applied.parity &&
                               (t != 5 || quality == applied.quality);
        if (unchanged)
        {
            // Switching a point on or off needs no new filter design, but it does alter the summed
            // response and so the compensation.
            changed = changed || on != applied.on;
        }
        else
        {
            sidechainEqResponseValid[n] = false;
            // Settings are derived from each cascade's own sample rate, so they are computed per
            // cascade and not shared.
            auto settingsFor = [&] (const SidechainEQCascade& cascade)
            { return SidechainEqDesign::settingsFor (values, cascade.sampleRate, harmonicFloor); };
            auto apply = [&] (SidechainEQCascade& cascade) { cascade.applySettings (settingsFor (cascade)); };
            apply (sidechainEqLeft[n]);
            apply (sidechainEqRight[n]);
            if (listenBank != nullptr)
            {
                apply (listenBank->left[n]);
                apply (listenBank->right[n]);
            }
            changed = true;
        }

        applied = { on, t, f, q, gain, order, spread, parity, quality };
        onCount += on ? 1 : 0;
    }

    // Cleared before the early return, otherwise each following block would rebuild all points
    // again.
    sidechainEqRebuild = false;
    if (! changed)
        return;

    const double fs = preparedSampleRate > 0.0 ? preparedSampleRate : 44100.0;
    const int gridSize = harmonicOn ? 512 : 64;
    const double top = analysisTop (fs);
    // Cached responses belong to the old grid frequencies, so a new size or top makes all of them
    // invalid.
    if (gridSize != sidechainEqGridSize || top != sidechainEqGridTop)
    {
        sidechainEqGridSize = gridSize;
        sidechainEqGridTop = top;
        sidechainEqResponseValid.fill (false);
        for (int i = 0; i < gridSize; ++i)
            sidechainEqGrid[(size_t)i] = 20.0 * std::exp ((i + 0.5) * std::log (top / 20.0) / gridSize);
    }

    float gain = 1.0f;
    if (onCount > 0)
    {
        for (size_t n = 0; n < 10; ++n)
        {
            // Points that are off are not evaluated. Their cache stays invalid until they are
            // switched on.
            if (! sidechainEqApplied[n].on || sidechainEqResponseValid[n])
                continue;
            // The left cascade stands for both channels, because each pair is prepared at one rate
            // and given the same settings.
            const auto& core = sidechainEqLeft[n].newestCore();
            for (int i = 0; i < gridSize; ++i)
                sidechainEqResponse[n][(size_t)i] = SidechainEqDesign::magnitude (core, sidechainEqGrid[(size_t)i]);
            sidechainEqResponseValid[n] = true;
        }

        // Mean energy of all "On" points (Z) and of the ordinary ones (P) over the grid.
        double sumZ = 0.0, sumP = 0.0;
        for (int i = 0; i < gridSize; ++i)
        {
            double z = 1.0, p = 1.0;
            for (size_t n = 0; n < 10; ++n)
            {
                if (! sidechainEqApplied[n].on)
                    continue;
                const double m = sidechainEqResponse[n][(size_t)i];
                // The running product is held at 100 (40 dB) after each factor, so a later cut
                // starts from the limit: 200 and then 0.5 gives 50, not 100.
                z = std::min (z * m, 100.0);
                if (sidechainEqApplied[n].typeIndex != 5)
                    p = std::min (p * m, 100.0);
            }
            sumZ += z * z;
            sumP += p * p;
        }
        // The floor of 1e-8 (-80 dB) keeps the logarithm finite when the mean energy is zero.
        const double zDb = 10.0 * std::log10 (std::max (sumZ / gridSize, 1e-8));
        const double pDb = harmonicOn ? 10.0 * std::log10 (std::max (sumP / gridSize, 1e-8)) : zDb;
        // Ordinary boosts are compensated by three quarters, cuts by nine tenths, harmonic series in full.
        const float c = (float)((pDb < 0.0 ? -0.9 : -0.75) * pDb - (zDb - pDb));
        // A mean boost of 4 dB without harmonics gives c = -3 and a gain of 0.708; a mean cut of
        // 10 dB gives c = 9 and 2.82. The result is held between -9 dB and +10.5 dB.
        gain = c < -9.0f ? 0.35481337f : std::pow (10.0f, std::min (c, 10.5f) / 20.0f);
    }
    sidechainEqCompensation.setTargetValue (gain);
}

// Delays the captured detector input by latencySamples, passes it through the listen bank and
// fades it over the output. The fixed weighting and the compensation gain are not applied here.
void NewProjectAudioProcessor::finishSidechainListen (juce::AudioBuffer<float>& output, int latencySamples,
                                                      bool) noexcept
{
    const int L = listenRing.getNumSamples();
    if (L < 1)
        return;
    const int n = output.getNumSamples();
    const int C = std::min ({ getTotalNumOutputChannels(), output.getNumChannels(), listenRing.getNumChannels(),
                              listenDelayed.getNumChannels(), sidechainListenBuffer.getNumChannels() });
    // A block longer than the ring or a scratch buffer is left untouched, since writeRing can wrap
    // only once.
    if (n <= 0 || C <= 0 || n > L || n > listenDelayed.getNumSamples() || n > sidechainListenBuffer.getNumSamples())
        return;

    const bool powered = directParameterValues.power != nullptr && directParameterValues.power->load() > 0.5f;
    listenMix.setTargetValue (sidechainListen.load (std::memory_order_relaxed) && (insideBlock || powered) ? 1.0f
                                                                                                           : 0.0f);
    // Stays true during the fade-out, so the delayed signal is still produced until the mix has
    // reached zero.
    const bool listening = listenMix.isSmoothing() || listenMix.getCurrentValue() > 0.0f;

    // The ring is fed in every block so the delay line is full when listening starts.
    const int d = juce::jlimit (0, L - 1, latencySamples);
    const int w = listenWritePosition;
    for (int c = 0; c < C; ++c)
    {
        const float* x = sidechainListenBuffer.getReadPointer (c);
        float* ring = listenRing.getWritePointer (c);
        if (listening)
            GraveloxDelayCopy::processFaded (x, ring, listenDelayed.getWritePointer (c), L, w, d, n, lookaheadFade);
        else
            writeRing (x, ring, L, w, n);
    }
    // Moved once after all channels, which must write at the same w. With L = 1024, w = 1000 and n
    // = 64 the next position is 40.
    listenWritePosition = (w + n) % L;

    if (! listening)
    {
        // The idle bank is not run, so its filters have to be primed again when listening resumes.
        if (listenBank != nullptr)
            listenBank->primed = false;
        return;
    }

    const auto active = activeSidechainEQ();
    if (listenBank != nullptr)
    {
        const float enabled =
            sidechainEqEnabledValue == nullptr || sidechainEqEnabledValue->load() > 0.5f ? 1.0f : 0.0f;
        // On the first audible block the cascades jump to the settings updateSidechainEQ gave them
        // while idle, and the enable ramp starts settled.
        if (! listenBank->primed)
        {
            for (size_t i = 0; i < 10; ++i)
            {
                listenBank->left[i].jumpToNewest();
                listenBank->right[i].jumpToNewest();
            }
            listenBank->enable.setCurrentAndTargetValue (enabled);
            listenBank->primed = true;
        }
        listenBank->enable.setTargetValue (enabled);
    }

    const float* delayedLeft = listenDelayed.getReadPointer (0);
    // With one channel both sides read channel 0, and only the left result is written.
    const float* delayedRight = listenDelayed.getReadPointer (C > 1 ? 1 : 0);
    float* outLeft = output.getWritePointer (0);
    float* outRight = C > 1 ? output.getWritePointer (1) : nullptr;
    for (int k = 0; k < n; ++k)
    {
        const double m = listenMix.getNextValue();
        double a = delayedLeft[k];
        double b = delayedRight[k];
        if (listenBank != nullptr)
        {
            // Advanced even when no point is on, so the ramp keeps its timing.
            const double e = listenBank->enable.getNextValue();
            if (active.count > 0)
            {
                const double aIn = a, bIn = b;
                for (int i = 0; i < active.count; ++i)
                {
                    const auto p = (size_t)(active.band[i] - 1);
                    SidechainEQCascade::processStereo (listenBank->left[p], listenBank->right[p], a, b);
                }
                a = aIn + (a - aIn) * e;
                b = bIn + (b - bIn) * e;
            }
        }
        // Crossfade in place: m = 0 leaves the output as it is, m = 1 replaces it with the
        // listened signal.
        outLeft[k] = (float)(outLeft[k] + (a - outLeft[k]) * m);
        if (outRight != nullptr)
            outRight[k] = (float)(outRight[k] + (b - outRight[k]) * m);
    }
}
