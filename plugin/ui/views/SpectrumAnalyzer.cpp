/*
 * Turns the detector's stereo samples into a smoothed spectrum and decides, frame by frame,
 * whether the view must be redrawn. onDisplayRefresh leads to advanceFrame, which first sends drag
 * values that are due and then runs refreshSharedSpectrum. There samples go into two rings,
 * computeFFT turns them into rawSpectrum and targetSpectrum, and displaySpectrum glides towards
 * the target. paintedSpectrum holds what the last repaint request was based on, so changes too
 * small to see cost no redraw. Parameter values are read through raw atomic pointers fetched once
 * in the constructor, where a missing parameter leaves a null that the readers check for.
 */
#include "ui/views/SpectrumAnalyzer.h"

#include "PluginProcessor.h"
#include "dsp/sidechain/SidechainEqDesign.h"

#include <algorithm>
#include <cmath>

namespace
{
// The order fixes the second index of parameterValues and curveSnapshot, so index 2 is "freq".
// Joined to the one-based point number, the first point's frequency has the ID "scEq1_freq".
constexpr const char* pointSuffixes[8]{ "en", "type", "freq", "q", "gain", "order", "spread", "parity" };
}

SpectrumAnalyzer::SpectrumAnalyzer (NewProjectAudioProcessor& p)
    : processor (p)
{
    clockMs = [] { return juce::Time::getMillisecondCounterHiRes(); };
    rawSpectrum.fill (-100.0f);
    targetSpectrum.fill (-100.0f);
    displaySpectrum.fill (-100.0f);
    paintedSpectrum.fill (-100.0f);
    smoothingRanges.resize ((size_t)numBins);
    auto& tree = processor.getParameters();
    powerValue = tree.getRawParameterValue ("power");
    qualityValue = tree.getRawParameterValue ("oversampling");
    for (int n = 0; n < 10; ++n)
        for (int s = 0; s < 8; ++s)
            parameterValues[(size_t)n][(size_t)s] =
                tree.getRawParameterValue ("scEq" + juce::String (n + 1) + "_" + pointSuffixes[s]);
    cascadeRate.fill (-1.0);
    cascadeOrder.fill (-1.0);
    setMouseCursor (juce::MouseCursor::NormalCursor);
    setWantsKeyboardFocus (true);
}

SpectrumAnalyzer::~SpectrumAnalyzer()
{
    // Gestures opened here must not outlive the view.
    onNodeSelected = nullptr;
    // The callback is cleared first so that nothing these two calls do can report a selection to
    // an owner that may itself be going away.
    finishExternalDrag();
    cancelActiveDrag();
}

//======================================================================================================
double SpectrumAnalyzer::fallbackTime() const
{
    return (clockMs ? clockMs() : juce::Time::getMillisecondCounterHiRes()) * 0.001;
}

juce::Rectangle<float> SpectrumAnalyzer::getPlotBounds() const noexcept
{
    const auto w = (float)getWidth(), h = (float)getHeight();
    // Leaves 1 % of the width free at each side and 8 % of the height above and below: a 900 x 400
    // view gives x 9, y 32, size 882 x 336. The size never goes negative.
    return { 0.01f * w, 0.08f * h, std::max (w - 0.02f * w, 0.0f), std::max (h - 0.16f * h, 0.0f) };
}

juce::Rectangle<float> SpectrumAnalyzer::spectrumAreaOf (juce::Rectangle<float> plot) noexcept
{
    // Takes a strip of 2.5 % of the plot's width, not its height, off the bottom; an 882 px wide
    // plot loses about 22 px.
    return plot.withHeight (std::max (plot.getHeight() - 0.025f * plot.getWidth(), 0.0f));
}

float SpectrumAnalyzer::frequencyToX (double f, juce::Rectangle<float> plot) noexcept
{
    // 1.30103 is log10 (20) and 20 Hz to 20 kHz spans three decades, so 1 kHz gives (3 - 1.30103)
    // / 3, about 0.566 of the width. The clamp also keeps 0 Hz away from the logarithm.
    const double t = (std::log10 (std::clamp (f, 20.0, 20000.0)) - 1.30103) / 3.0;
    return plot.getX() + plot.getWidth() * (float)t;
}

bool SpectrumAnalyzer::eqEnabled() const noexcept
{
    // A missing switch counts as on.
    return processor.sidechainEqEnabledValue == nullptr || processor.sidechainEqEnabledValue->load() > 0.5f;
}

int SpectrumAnalyzer::currentQualityIndex() const noexcept
{
    return qualityValue == nullptr ? 3 : SidechainEqDesign::qualityIndex (qualityValue->load());
}

float SpectrumAnalyzer::rawValue (int point, int suffix) const noexcept
{
    auto* v = parameterValues[(size_t)point][(size_t)suffix];
    return v == nullptr ? 0.0f : v->load();
}

bool SpectrumAnalyzer::curveInputsChanged() const noexcept
{
    // Compares the live inputs with those stored for the curve. It stays true on every call until
    // the stored values catch up, so an outdated curve keeps asking for a repaint.
    if (! curveValid || processor.getSampleRate() != curveRate || currentQualityIndex() != curveQuality)
        return true;
    for (int n = 0; n < 10; ++n)
        for (int s = 0; s < 8; ++s)
            if (rawValue (n, s) != curveSnapshot[(size_t)n][(size_t)s])
                return true;
    return false;
}

//======================================================================================================
void SpectrumAnalyzer::onDisplayRefresh (double t)
{
    if (isShowing())
        advanceFrame (t);
}

bool SpectrumAnalyzer::advanceFrame (double t)
{
    // Drag steps held back by the 8 ms throttle go out here once the 8 ms have passed, so that a parameter
    // still sees at most one value per 8 ms; the write counts for the throttle.
    const double now = nowMs();
    if (pendingUpdate && draggedPoint > 0 && (lastDragWrite <= 0.0 || now - lastDragWrite >= 8.0))
    {
        flushPendingDragUpdate();
        // The throttle restarts only if the flush really cleared the pending step; otherwise the
        // next frame tries again at once.
        if (! pendingUpdate)
            lastDragWrite = now;
    }
    if (externalDrag.pending && externalDrag.point > 0 &&
        (externalDrag.lastWrite <= 0.0 || now - externalDrag.lastWrite >= 8.0))
    {
        flushExternalEqNodeDrag();
        externalDrag.lastWrite = now;
    }
    const auto plot = getPlotBounds();
    // Stored in a variable before the decision below, because inside that condition a changed
    // curve would short-circuit the call and stall intake and smoothing.
    const bool spectrumChanged = refreshSharedSpectrum (t, plot, spectrumAreaOf (plot));

    const bool enabled = eqEnabled();
    const bool listen = processor.sidechainListen.load();
    const bool stateChanged = enabled != lastEqEnabled || listen != lastListen;
    lastEqEnabled = enabled;
    lastListen = listen;

    if (curveInputsChanged() || spectrumChanged || stateChanged)
    {
        // Later differences must be measured from the state this repaint shows, even when
        // something other than the spectrum caused it.
        paintedSpectrum = displaySpectrum;
        ++counters.repaintRequests;
        repaint();
        return true;
    }
    return false;
}

void SpectrumAnalyzer::clearIntake() noexcept
{
    // displaySpectrum is left alone on purpose of the glide: with the target at -100 dB the trace
    // falls smoothly instead of vanishing.
    leftRing.fill (0.0f);
    rightRing.fill (0.0f);
    rawSpectrum.fill (-100.0f);
    targetSpectrum.fill (-100.0f);
    ringWritePosition = 0;
    newSamples = false;
}

bool SpectrumAnalyzer::rebuildColumnsIfNeeded (juce::Rectangle<float> plot)
{
    const float rate = (float)processor.getSampleRate();
    if (plot == columnsPlot && rate == columnsRate)
        return false;
    columnsPlot = plot;
    columnsRate = rate;
    columns.clear();
    ++counters.columnRebuilds;
    // The key is already stored, so an unusable plot or rate leaves an empty list until either one
    // changes.
    if (plot.getWidth() <= 0.0f || plot.getHeight() <= 0.0f || rate <= 0.0f)
        return true;
    for (int j = 0; j < numBins; ++j)
    {
        const double f = (double)j * (double)(rate / 2.0f) / (double)(numBins - 1);
        const float x = frequencyToX (f, plot);
        // Low bins lie far apart on the log axis and high bins crowd together, so a bin is kept
        // only if it is at least 1.25 px right of the last one kept. The first and last bins are
        // always kept; testing j == 0 first also keeps back() off an empty list.
        if (j == 0 || j == numBins - 1 || x >= columns.back().x + 1.25f)
            columns.push_back ({ j, x });
    }
    return true;
}

bool SpectrumAnalyzer::refreshSharedSpectrum (double t, juce::Rectangle<float> plot, juce::Rectangle<float> area)
{
    if (! std::isfinite (t) || t <= 0.0)
        t = fallbackTime();

    // Unlike the EQ switch, a missing power parameter counts as off.
    const bool on = powerValue != nullptr && powerValue->load() > 0.5f;
    if (on != lastPowerState)
    {
        lastPowerState = on;
        clearIntake();
        lastTransformTime = 0.0;
        lastSampleTime = 0.0;
        // Discards audio still queued at switch-off. The cap of 129 blocks of 256, or 33024
        // samples, bounds the loop even if the source keeps filling.
        if (! on)
            for (int i = 0; i < maxPullsPerFrame; ++i)
                if (processor.pullAnalyzerSamples (pullLeft.data(), pullBlock, nullptr) <= 0)
                    break;
    }

    // The first frame, or a time that does not advance, counts as 1/60 s. The upper limit of 0.1 s
    // keeps a long pause from becoming one huge smoothing step.
    const double dt =
        lastFrameTime > 0.0 && t > lastFrameTime ? std::clamp (t - lastFrameTime, 0.001, 0.1) : 1.0 / 60.0;
    lastFrameTime = t;

    if (on)
    {
        for (int i = 0; i < maxPullsPerFrame; ++i)
        {
            const int n = processor.pullAnalyzerSamples (pullLeft.data(), pullBlock, pullRight.data());
            if (n <= 0)
                break;
            lastSampleTime = t;
            // Splits a block that crosses the ring's end. At position 8100 with 256 samples, 92 go
            // to the end, 164 to the start, and the next write position is 164.
            const int head = std::min (n, fftSize - ringWritePosition);
            std::copy (pullLeft.begin(), pullLeft.begin() + head, leftRing.begin() + ringWritePosition);
            std::copy (pullRight.begin(), pullRight.begin() + head, rightRing.begin() + ringWritePosition);
            std::copy (pullLeft.begin() + head, pullLeft.begin() + n, leftRing.begin());
            std::copy (pullRight.begin() + head, pullRight.begin() + n, rightRing.begin());
            ringWritePosition = (ringWritePosition + n) % fftSize;
            newSamples = true;
            // A short block means the source has run dry for this frame.
            if (n < pullBlock)
                break;
        }

        // Limits transforms to about 30 per second however fast the display refreshes; samples
        // arriving in between wait in the rings.
        if (lastTransformTime <= 0.0 || t - lastTransformTime >= 1.0 / 30.0)
        {
            lastTransformTime = t;
            if (newSamples && processor.getSampleRate() > 0.0)
            {
                computeFFT();
                newSamples = false;
            }
        }

        // After 150 ms without samples the rings are cleared so the last sound does not stay
        // frozen on screen. Zeroing lastSampleTime makes this happen once per dropout.
        if (lastSampleTime > 0.0 && t - lastSampleTime > 0.15)
        {
            clearIntake();
            lastSampleTime = 0.0;
        }
    }

    // Makes the glide independent of the frame rate: 1/60 s gives 0.16, and 1/30 s gives 1 -
    // 0.84², about 0.294, the same as two short steps.
    const float a = 1.0f - (float)std::pow (0.84, 60.0 * dt);
    for (int i = 0; i < numBins; ++i)
    {
        auto& d = displaySpectrum[(size_t)i];
        d += (targetSpectrum[(size_t)i] - d) * a;
        // The glide only creeps towards the floor, so it is snapped there; the exact comparison
        // with -100 further down relies on this.
        if (targetSpectrum[(size_t)i] <= -100.0f && d <= -99.92f)
            d = -100.0f;
    }

    rebuildColumnsIfNeeded (plot);
    const bool fresh = on && newSamples;
    if (plot.getWidth() <= 0.0f || columns.empty())
    {
        if (fresh)
            paintedSpectrum = displaySpectrum;
        return fresh;
    }

    // In dB, and finer for a taller area: 300 px gives 15 / 270, about 0.056 dB.
    const float threshold = 15.000001f / std::max (0.9f * area.getHeight(), 1.0f);
    for (const auto& c : columns)
    {
        const float d = displaySpectrum[(size_t)c.bin], p = paintedSpectrum[(size_t)c.bin];
        // paintedSpectrum stays put while differences are below the threshold, so slow drifts add
        // up and do trigger a repaint. The second test catches the final snap to the floor, which
        // may be smaller than the threshold.
        if (std::abs (d - p) >= threshold || (d == -100.0f && p != -100.0f))
        {
            paintedSpectrum = displaySpectrum;
            return true;
        }
    }
    return false;
}

//======================================================================================================
void SpectrumAnalyzer::computeFFT()
{
    ++counters.transforms;
    const float r = (float)processor.getSampleRate();
    if (r != tiltRate)
    {
        for (int i = 0; i < numBins; ++i)
        {
            const float f = (float)i * r / (float)fftSize;
            // Tilts by 6 dB per octave around 1 kHz: 2 kHz gains 6 dB, 500 Hz loses 6 dB. Rebuilt
            // only when the sample rate changes.
            tiltTable[(size_t)i] = 6.0f * std::log2 (std::clamp (f, 20.0f, 20000.0f) / 1000.0f);
        }
        tiltRate = r;
    }

    for (int channel = 0; channel < 2; ++channel)
    {
        const auto& ring = channel == 0 ? leftRing : rightRing;
        // The next write position holds the oldest sample, so copying from there to the end and
        // then from the start puts the frame in time order.
        const auto oldest = ring.begin() + ringWritePosition;
        std::copy (oldest, ring.end(), frameBuffer.begin());
        std::copy (ring.begin(), oldest, frameBuffer.begin() + (fftSize - ringWritePosition));
        window.multiplyWithWindowingTable (frameBuffer.data(), (size_t)fftSize);
        // The transform works in place on twice fftSize floats, so the previous channel's result
        // must be wiped first.
        transformBuffer.fill (0.0f);
        std::copy (frameBuffer.begin(), frameBuffer.end(), transformBuffer.begin());
        fft.performRealOnlyForwardTransform (transformBuffer.data(), false);
        for (int i = 0; i < numBins; ++i)
        {
            const float re = transformBuffer[(size_t)(2 * i)], im = transformBuffer[(size_t)(2 * i + 1)];
            const float power = re * re + im * im;
            if (channel == 0)
            {
                // The left pass only parks its power here; the right pass averages both powers and
                // writes the result.
                amplitudeScratch[(size_t)i] = power;
                continue;
            }
            const float p = (power + amplitudeScratch[(size_t)i]) * 0.5f;
            const float m = std::sqrt (p) * 2.0f / (float)fftSize;
            // Written as ! (m > 0) so that NaN also lands on the floor. An m of 0.1 gives -20 + 7
            // = -13 dB, and at 2 kHz the tilt lifts it to -7 dB.
            const float level = p < 0.0f || ! (m > 0.0f) ? -153.0f : std::max (20.0f * std::log10 (m), -160.0f) + 7.0f;
            rawSpectrum[(size_t)i] = std::clamp (level + tiltTable[(size_t)i], -100.0f, 0.0f);
        }
    }

    if (! smoothingBuilt || r != smoothingRate)
    {
        const double half = (double)(r / 2.0f);
        for (int k = 0; k < numBins; ++k)
        {
            const double f = std::max ((double)k * half / (double)(numBins - 1), 20.0);
            const double g = 0.5 * std::log2 (f / 2000.0);
            // Half the averaging width in octaves: 1/24 up to 2 kHz, then narrowing to 1/32 at 8
            // kHz and above.
            const double h = g < 0.0 ? 1.0 / 24.0 : 1.0 / (2.0 * (12.0 + 4.0 * std::min (g, 1.0)));
            auto binOf = [&] (double freq)
            { return std::clamp ((int)std::lround (std::min (freq, half) / half * (numBins - 1)), 0, numBins - 1); };
            const int lo = binOf (f / std::exp2 (h)), hi = binOf (f * std::exp2 (h));
            smoothingRanges[(size_t)k] = { std::min (lo, hi), std::max (lo, hi) };
        }
        smoothingRate = r;
        smoothingBuilt = true;
    }

    // Running sums make each average one subtraction, however wide its range: bins lo to hi sum to
    // prefixSums[hi + 1] - prefixSums[lo].
    prefixSums[0] = 0.0f;
    for (int i = 0; i < numBins; ++i)
    {
        const float raw = rawSpectrum[(size_t)i];
        // Averages linear amplitudes, not dB, with the floor counting as silence: one bin at 0 dB
        // and one at the floor average 0.5, about -6 dB.
        amplitudeScratch[(size_t)i] = raw > -100.0f ? std::pow (10.0f, raw / 20.0f) : 0.0f;
        prefixSums[(size_t)i + 1] = prefixSums[(size_t)i] + amplitudeScratch[(size_t)i];
    }
    for (int k = 0; k < numBins; ++k)
    {
        const auto [lo, hi] = smoothingRanges[(size_t)k];
        const float average = (prefixSums[(size_t)hi + 1] - prefixSums[(size_t)lo]) / (float)std::max (hi - lo + 1, 1);
        targetSpectrum[(size_t)k] = average > 0.0f ? std::max (20.0f * std::log10 (average), -100.0f) : -100.0f;
    }
}

//======================================================================================================
void SpectrumAnalyzer::visibilityChanged()
{
    // Listening must not stay on while the icon that switches it off is hidden.
    if (! isVisible())
        processor.sidechainListen.store (false);
}

void SpectrumAnalyzer::mouseMove (const juce::MouseEvent& e)
{
    const bool overIcon = getPowerIconBounds().contains (e.position) || getListenIconBounds().contains (e.position);
    setMouseCursor (overIcon ? juce::MouseCursor::PointingHandCursor : juce::MouseCursor::NormalCursor);
    // Tests the old and the new position, so leaving an icon repaints it as well as entering it.
    const bool before = getPowerIconBounds().contains (mousePosition) || getListenIconBounds().contains (mousePosition);
    mousePosition = e.position;
    const bool after = getPowerIconBounds().contains (mousePosition) || getListenIconBounds().contains (mousePosition);
    if (before || after)
        repaint();
}

void SpectrumAnalyzer::mouseExit (const juce::MouseEvent&)
{
    // A position far outside the view hits no icon, which drops any hover state.
    mousePosition = { -1.0e6f, -1.0e6f };
    repaint();
}

//======================================================================================================
void SpectrumAnalyzer::setLabelTypeface (juce::Typeface::Ptr typeface)
{
    labelTypeface = typeface;
    // advanceFrame does not watch style values, so each setter has to request its own repaint.
    repaint();
}
void SpectrumAnalyzer::setPanelColour (juce::Colour c)
{
    panelColour = c;
    repaint();
}
void SpectrumAnalyzer::setCurveColour (juce::Colour c)
{
    curveColour = c;
    repaint();
}
void SpectrumAnalyzer::setAccentColour (juce::Colour c)
{
    accentColour = c;
    repaint();
}
void SpectrumAnalyzer::setTextColour (juce::Colour c)
{
    textColour = c;
    repaint();
}
void SpectrumAnalyzer::setLineColour (juce::Colour c)
{
    lineColour = c;
    repaint();
}
void SpectrumAnalyzer::setSpectrumColour (juce::Colour c)
{
    spectrumColour = c;
    repaint();
}
void SpectrumAnalyzer::setLabelHeight (float h)
{
    if (h == labelHeight)
        return;
    labelHeight = h;
    repaint();
}
void SpectrumAnalyzer::setPointCount (int n)
{
    // Ten is the number of points the parameter and response arrays hold.
    n = std::clamp (n, 0, 10);
    if (n == pointCount)
        return;
    pointCount = n;
    repaint();
}
void SpectrumAnalyzer::setEqRange (float rangeDb)
{
    if (rangeDb == eqRange)
        return;
    eqRange = rangeDb;
    repaint();
}
