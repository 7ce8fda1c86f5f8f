#include "PluginEditor.h"

#include "support/EditorHarness.h"
#include "support/RenderHarness.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

using GraveloxTest::HostedEditor;
using GraveloxTest::ScopedFakeClock;

namespace
{
using Editor = NewProjectAudioProcessorEditor;

/** A prepared processor whose analyser queue keeps what is pushed. */
struct PreparedProcessor
{
    PreparedProcessor()
    {
        processor.sidechainPanelOpen = true;
        processor.editorWidth = 940;
        processor.setRateAndBufferSizeDetails (48000.0, 512);
        processor.prepareToPlay (48000.0, 512);
        processor.analyserInterestSamples = 1 << 30;
    }

    /** Queues a 0.5 amplitude sine of n samples on both channels. */
    void pushTone (int n, double hz = 1000.0)
    {
        juce::AudioBuffer<float> block (2, 512);
        for (int start = 0; start < n; start += 512)
        {
            const int count = std::min (512, n - start);
            for (int i = 0; i < count; ++i)
            {
                const auto v =
                    (float)(0.5 * std::sin (2.0 * juce::MathConstants<double>::pi * hz * (start + i) / 48000.0));
                block.setSample (0, i, v);
                block.setSample (1, i, v);
            }
            processor.pushSamplesForAnalyzer (block, count);
        }
    }

    NewProjectAudioProcessor processor;
};

/** Mean brightness (0..255) over logical rows y0..y1 of the brightest image column touching logical x. */
double columnBrightness (const juce::Image& image, float scale, float x, float y0, float y1)
{
    double best = 0.0;
    const int centre = (int)std::floor (x * scale);
    for (int px = centre - 1; px <= centre + 1; ++px)
    {
        double sum = 0.0;
        int n = 0;
        for (int py = juce::roundToInt (y0 * scale); py < juce::roundToInt (y1 * scale); ++py, ++n)
            sum += image.getPixelAt (px, py).getBrightness() * 255.0;
        best = std::max (best, n > 0 ? sum / n : 0.0);
    }
    return best;
}

//======================================================================================================
TEST (EditorAnalyser, CreatedStyledAndShownOnlyWithTheSidechainTab)
{
    ScopedFakeClock clock;
    PreparedProcessor pp;
    Editor e (pp.processor);
    ASSERT_NE (e.spectrumAnalyzer, nullptr);
    auto& a = *e.spectrumAnalyzer;
    EXPECT_EQ (a.getParentComponent(), &e);
    EXPECT_TRUE (a.isVisible());
    EXPECT_FALSE (e.analyzerFrameOverlay.isVisible());
    EXPECT_EQ (e.analyzerFrameOverlay.getBounds(), a.getBounds());

    // Powered on: the curve is the accent darkened by 0.6, the icons the accent.
    EXPECT_EQ (a.getCurveColour(), e.accentColour.darker (0.6f));
    EXPECT_EQ (a.getAccentColour(), e.accentColour);
    EXPECT_FLOAT_EQ (a.getEqRange(), 24.0f);

    for (const int w : { 940, 1800, 500 })
    {
        e.setSize (w, juce::roundToInt (0.743f * (float)w));
        EXPECT_NEAR (a.getLabelHeight(), std::max (1.0f, 0.0147f * (float)e.getWidth()), 0.01f) << w;
    }

    // Off: both fall to the grey.
    e.applyPowerHighlight (0.0f);
    EXPECT_EQ (a.getCurveColour(), juce::Colour (90, 90, 90));
    EXPECT_EQ (a.getAccentColour(), juce::Colour (90, 90, 90));
    e.applyPowerHighlight (1.0f);
    EXPECT_EQ (a.getAccentColour(), e.accentColour);

    e.multibandTabSelected = true;
    e.updateBandPanelVisibility();
    EXPECT_FALSE (a.isVisible());
    e.multibandTabSelected = false;
    e.updateBandPanelVisibility();
    EXPECT_TRUE (a.isVisible());
}

// The real analyser draws inside the editor: its frequency grid, its labels and its EQ-power icon in the
// highlight colour, at both densities.
TEST (EditorAnalyser, DrawsGridLabelsAndIconInsideTheEditor)
{
    ScopedFakeClock clock;
    PreparedProcessor pp;
    HostedEditor h (pp.processor);
    auto& e = *h.editor;
    auto& a = *e.spectrumAnalyzer;
    const auto origin = a.getBounds().getPosition().toFloat();
    const auto plot = a.getPlotBounds() + origin;
    const auto area = SpectrumAnalyzer::spectrumAreaOf (a.getPlotBounds()) + origin;

    for (const float scale : { 1.0f, 2.0f })
    {
        SCOPED_TRACE (scale);
        const auto image = h.render (scale);
        GraveloxTest::Render{ image, scale }.save ("EditorAnalyser_x" + juce::String ((int)scale));

        // Grid lines at 100 Hz and 1 kHz stand out from the columns beside them.
        for (const double f : { 100.0, 1000.0 })
        {
            const float x = SpectrumAnalyzer::frequencyToX (f, plot);
            const double line = columnBrightness (image, scale, x, area.getY() + 4.0f, area.getCentreY());
            const double beside = columnBrightness (image, scale, x + 6.0f, area.getY() + 4.0f, area.getCentreY());
            EXPECT_GT (line, beside + 1.0) << f;
        }

        // Label text along the bottom of the plot, none in the middle of the empty spectrum area.
        // Pale, unsaturated text pixels; the grain of the background has only stray ones.
        auto textPixels = [&] (juce::Rectangle<float> r)
        {
            int count = 0;
            const auto p = (r * scale).toNearestInt().getIntersection (image.getBounds());
            for (int y = p.getY(); y < p.getBottom(); ++y)
                for (int x = p.getX(); x < p.getRight(); ++x)
                {
                    const auto c = image.getPixelAt (x, y);
                    count += c.getBrightness() > 0.4f && c.getSaturation() < 0.3f ? 1 : 0;
                }
            return count;
        };
        const float labelH = a.getLabelHeight();
        const float x1k = SpectrumAnalyzer::frequencyToX (1000.0, plot);
        const juce::Rectangle<float> labelBox (x1k - 1.5f * labelH, plot.getBottom() - 1.125f * labelH, 3.0f * labelH,
                                               1.125f * labelH);
        const auto emptyBox = labelBox.withY (area.getY() + 0.25f * area.getHeight());
        const int labelInk = textPixels (labelBox), emptyInk = textPixels (emptyBox);
        EXPECT_GE (labelInk, (int)(4 * scale * scale));
        EXPECT_LT (emptyInk * 3, labelInk);

        // The EQ-power icon is stroked in the highlight colour (warm: red well above blue).
        const auto icon =
            ((a.getPowerIconBounds() + origin) * scale).toNearestInt().getIntersection (image.getBounds());
        ASSERT_FALSE (icon.isEmpty());
        int warm = 0;
        for (int y = icon.getY(); y < icon.getBottom(); ++y)
            for (int x = icon.getX(); x < icon.getRight(); ++x)
            {
                const auto c = image.getPixelAt (x, y);
                warm += (int)c.getRed() > (int)c.getBlue() + 60 ? 1 : 0;
            }
        EXPECT_GT (warm, (int)(4 * scale * scale));
    }
}

// On screen, each display refresh steps the analyser (or, on the multiband tab, the shared spectrum);
// with the section folded nothing is read.
TEST (EditorAnalyser, DisplayRefreshStepsTheAnalyserOnlyWhileItShows)
{
    // Under Xvfb the editor's window setup ends in an X error (BadAtom) before the test body; without an X
    // display JUCE still gives the window a peer, which is all this needs.
    if (juce::SystemStats::getEnvironmentVariable ("DISPLAY", {}).isNotEmpty())
        GTEST_SKIP() << "runs without an X display";
    ScopedFakeClock clock;
    PreparedProcessor pp;
    HostedEditor h (pp.processor);
    h.parent.addToDesktop (0);
    h.parent.setVisible (true);
    if (h.parent.getPeer() == nullptr || ! h.editor->spectrumAnalyzer->isShowing())
        GTEST_SKIP() << "no display";
    auto& e = *h.editor;
    auto& a = *e.spectrumAnalyzer;

    double t = 200.0;
    auto frames = [&] (int n)
    {
        for (int i = 0; i < n; ++i)
        {
            pp.pushTone (800);
            t += 1.0 / 60.0;
            clock.seconds = t; // the refresh time and the high-resolution clock agree, as in a host
            e.onDisplayRefresh (t);
        }
    };

    frames (30);
    const int transforms = a.getCounters().transforms;
    EXPECT_GT (transforms, 0);
    EXPECT_GT (a.getCounters().repaintRequests, 0);
    const auto peak = *std::max_element (a.getDisplaySpectrum().begin(), a.getDisplaySpectrum().end());
    EXPECT_GT (peak, -60.0f);

    e.multibandTabSelected = true;
    e.updateBandPanelVisibility();
    ASSERT_FALSE (a.isShowing());
    ASSERT_TRUE (e.multibandView->isShowing());
    frames (30);
    EXPECT_GT (a.getCounters().transforms, transforms);

    e.multibandTabSelected = false;
    e.updateBandPanelVisibility();
    e.toggleSidechainFold();
    for (int i = 0; i < 120 && e.foldAnimating; ++i)
        frames (1);
    ASSERT_FALSE (a.isShowing());
    pp.processor.analyserFifo.reset();
    const int folded = a.getCounters().transforms;
    frames (30);
    EXPECT_EQ (a.getCounters().transforms, folded);
    h.parent.removeFromDesktop();
}
} // namespace
