/*
 * Places the editor's controls and animates the fold of its lower section. Nearly every position
 * is a fraction of the window width, so the layout scales as one drawing, while the height is
 * mostly a result: width times a folded or unfolded ratio. A fold start records the two ratios and
 * a duration, later steps interpolate between them, and the height setter resizes the window with
 * full layout suppressed. Inside the layout the order matters, because knobs are placed first and
 * the switches, labels and analyser are then derived from their bounds.
 */
#include "PluginEditor.h"

#include "ui/look/GraveloxRounding.h"

#include <cmath>

namespace
{
/** Nearest integer, halves to even (double precision). */
int R (double x)
{
    return GraveloxRounding::nearestEven (x);
}

/** Nearest integer of a single-precision value, halves away from zero. */
int Rf (float x)
{
    return (int)std::lround (x);
}

/** Truncation toward zero. */
int T (float x)
{
    return (int)x;
}

int max1 (int x)
{
    return std::max (1, x);
}
} // namespace

// The area below the header, shared by the options and about panels. At a width of 1000 it runs
// from 48 to 432, so it is 384 high; a shorter window cuts it off, with a height of at least 1.
juce::Rectangle<int> NewProjectAudioProcessorEditor::getOptionsPanelBounds (bool) const
{
    const float W = (float)getWidth();
    const int top = R (0.048f * W);
    return { 0, top, getWidth(), max1 (std::min (getHeight(), R (0.432f * W)) - top) };
}

// Runs on any size change, including each step of a fold. It saves the size, updates fonts and
// colours, places the controls and finally restores the stacking order.
void NewProjectAudioProcessorEditor::resized()
{
    if (closing)
        return;

    const int w = getWidth(), h = getHeight();
    const float W = (float)w;
    repaint();
    presetNotice.setBounds (getLocalBounds());

    const bool overlayShown = optionsOpen || aboutOpen || overlayMenu != 0;
    const float finalRatio = sidechainOpen && ! overlayShown ? unfoldedRatio : foldedRatio;
    // The stored size always carries the final ratio's height, never one seen mid-fold or behind an overlay.
    const auto storeSize = [this] (int sw, int sh)
    {
        processor.editorWidth = sw;
        processor.editorHeight = sh;
        processor.graphicsSettings.editorWidth = sw;
        processor.graphicsSettings.editorHeight = sh;
    };
    const float storedRatio = sidechainOpen ? unfoldedRatio : foldedRatio;
    // A fold step changes the height alone, so just the overlay panels are refitted. The width
    // test matters: if the window ends up with another width while suppression is on, the full
    // layout still runs.
    if (layoutSuppressed && w == layoutSuppressedWidth)
    {
        if (optionsPanel != nullptr && optionsPanel->isVisible())
            optionsPanel->setBounds (getOptionsPanelBounds());
        if (aboutPanel != nullptr && aboutPanel->isVisible())
            aboutPanel->setBounds (getOptionsPanelBounds());
        storeSize (w, R (W * storedRatio));
        return;
    }
    juce::ignoreUnused (finalRatio);
    if (w > 0 && h > 0)
    {
        // The real height is trusted only when nothing temporary affects it; otherwise it is
        // computed from the ratio the window will settle at.
        if (! overlayShown && ! foldAnimating)
            storeSize (w, h);
        else
            storeSize (w, R (W * storedRatio));
    }

    // Fonts and styles.
    titleFont = titleFont.withHeight (0.031f * W).withExtraKerningFactor (0.165f);
    bodyFont = bodyFont.withHeight (0.021f * W);
    captionFont = captionFont.withHeight (bodyFont.getHeight()).withExtraKerningFactor (0.04f);
    {
        const float scale = std::max (0.1f, W / 1184.0f);
        // Help tracking reads this scale when it sizes the popup. Tiny differences are skipped to
        // spare a new layout and repaint.
        if (std::abs (scale - helpPopup.uiScale) >= 1e-4f)
        {
            helpPopup.uiScale = scale;
            helpPopup.resized();
            helpPopup.repaint();
        }
    }
    for (auto* l : { &thresholdLabel, &ratioLabel, &attackLabel, &releaseLabel, &kneeLabel, &aheadLabel,
                     &saturationLabel, &dryWetLabel, &linkLabel, &gainLabel, &sourceLabel, &modeLabel, &channelsLabel })
        l->setFont (captionFont);
    for (auto* l : { &internalLabel, &externalLabel, &rmsLabel, &peakLabel })
        l->setFont (captionFont.withHeight (0.0147f * W));
    if (spectrumAnalyzer != nullptr)
    {
        const float labelHeight = std::max (1.0f, 0.0147f * W);
        if (std::abs (labelHeight - spectrumAnalyzer->getLabelHeight()) >= 0.01f)
            spectrumAnalyzer->setLabelHeight (labelHeight);
    }
    // Handed on at every full layout, so controls drawn with these copies follow the current power
    // highlight and panel colours.
    const auto highlight = powerHighlightColour();
    mainLookAndFeel.panelColour = panelColour;
    mainLookAndFeel.accentColour = highlight;
    mainLookAndFeel.textColour = textColour;
    mainLookAndFeel.font = bodyFont;
    for (auto* s : { &stereoSwitch, &midSideSwitch })
    {
        s->accentColour = highlight;
        s->fillColour = panelColour;
        s->textColour = textColour;
        s->font = bodyFont.withHeight (0.017f * W);
        s->repaint();
    }

    // Header row.
    {
        // At a width of 1000 the round buttons are 30 pixels, centred on y = 24, so they start at
        // 9. Options sits at 890, power at 942, and help one equal step of 52 to the left, at 838.
        const int d = R (0.03f * W), yc = R (0.024f * W);
        const int y = R ((float)yc - (float)d / 2.0f);
        const int x1 = R (0.89f * W), x2 = R (0.942f * W);
        if (optionsButton != nullptr)
            optionsButton->setBounds (x1, y, d, d);
        helpButton.setBounds (x1 - (x2 - x1), y, d, d);
        if (powerButton != nullptr)
            powerButton->setBounds (x2, y, d, d);
        const int ax = R (0.02f * W), hA = R (0.038f * W);
        const int aw = max1 (R (0.027f * W * 1.77f + 0.023f * W + 0.2f * W + 0.006f * W) - ax);
        aboutButton.setBounds (ax, R ((float)yc - (float)hA / 2.0f), aw, hA);
        aboutButton.toFront (false);
        // The preset box shares the header's centre line: at a width of 1000 it starts at 7 and is
        // 34 high, which puts its middle at 24.
        if (presetSelector != nullptr)
            presetSelector->setBounds (R (0.28f * W), R (0.5f * (0.014f * W)), R (0.44f * W), R (0.034f * W));
    }

    // Main strip.
    const int yOff = -R (0.019f * W);
    const int s = T (smallKnobFraction * W), S = T (largeKnobFraction * W);
    const int capW = T (0.2f * W), capH = T (0.0208333f * W);
    // The added 1 makes an odd sum round up when halved. At a width of 1000, 697 and 835 give 766.
    const int colL = Rf (0.697f * W), colR = Rf (0.835f * W), colMid = (colL + colR + 1) / 2;
    const auto yAt = [&] (float Y) { return T (Y * W + (float)yOff); };
    const auto caption = [&] (juce::Label& l, int x, float Y, int width) { l.setBounds (x, yAt (Y), width, capH); };
    // The caption is 0.2 of the width and starts left of the window edge, which brings its middle
    // over the knob in the first column.
    caption (thresholdLabel, T (-0.0142f * W), 0.09f, capW);
    caption (ratioLabel, T (0.12f * W), 0.09f, capW);
    caption (attackLabel, T (-0.021f * W), 0.2583333f, capW);
    caption (releaseLabel, T (0.115f * W), 0.2583333f, capW);
    caption (kneeLabel, T (0.25f * W), 0.11f, capW);
    caption (aheadLabel, T (0.249f * W), 0.2583333f, capW);
    caption (saturationLabel, colMid - capW / 2, 0.11f, capW);
    caption (dryWetLabel, colMid - capW / 2, 0.2583333f, capW);
    caption (linkLabel, T (0.525f * W), 0.2583333f, capW);
    caption (gainLabel, colR, 0.152f, w - colR);
    caption (channelsLabel, T (0.564f * W), 0.11f, T (0.12f * W));

    const auto knob = [&] (CustomKnob& k, int x, float Y, int size) { k.setBounds (x, yAt (Y), size, size); };
    knob (thresholdKnob, 0, 0.1f, S);
    knob (ratioKnob, T (0.135f * W), 0.1f, S);
    knob (attackKnob, T (0.014f * W), 0.2666667f, s);
    knob (releaseKnob, T (0.149f * W), 0.2666667f, s);
    knob (kneeKnob, T (0.285f * W), 0.12f, s);
    knob (aheadKnob, T (0.285f * W), 0.2666667f, s);
    knob (linkKnob, T (0.56f * W), 0.2666667f, s);
    knob (saturationKnob, colMid - s / 2, 0.12f, s);
    knob (dryWetKnob, colMid - s / 2, 0.2666667f, s);
    // Centred in the column between colR and the right edge. The auto-gain row below is positioned
    // from these bounds, so this has to come first.
    knob (gainKnob, colR + (w - colR) / 2 - S / 2, 0.17f, S);

    // Auto-gain row under the gain knob.
    {
        const auto g = gainKnob.getBounds();
        // Sizes of the capture button, the toggle and the gap. At a width of 1000, 64 + 8 + 44
        // makes a row of 116 pixels, which starts 58 left of the knob's centre.
        const int B = max1 (R (0.028f * W)), b = max1 (R (0.0225f * W)), cw = max1 (R (0.064f * W));
        const int v = max1 (R (0.044f * W)), gap = std::max (2, R (0.008f * W));
        const int x0 = g.getX() + g.getWidth() / 2 - (cw + gap + v) / 2;
        const int y0 = g.getY() + g.getHeight() + R (0.006f * W);
        const float drawingScale = W / 940.0f;
        if (captureAutoGainButton.drawingScale != drawingScale)
        {
            captureAutoGainButton.drawingScale = drawingScale;
            captureAutoGainButton.repaint();
        }
        captureAutoGainButton.setGraveloxStyle (highlight, panelColour, textColour,
                                                captionFont.withHeight (0.0185f * W));
        // Extra height under the button face. With B = 28 it is 4, so the bounds are 32 high,
        // while the toggle is centred on the 28 alone.
        const int C = std::max (2, R (0.13 * B));
        const juce::Rectangle<int> captureBounds (x0, y0, cw, B + C);
        if (captureAutoGainButton.bottomReserve != C || captureAutoGainButton.getBounds() != captureBounds)
        {
            // Set before the bounds, because setBounds can call the button's resized at once and
            // it should find the new reserve.
            captureAutoGainButton.bottomReserve = C;
            captureAutoGainButton.setBounds (captureBounds);
        }
        autoGainToggle.setBounds (x0 + cw + gap, y0 + (B - b) / 2, v, b);
    }

    // Meter column and style button.
    const int meterY = Rf (0.125f * W) - R (0.019f * W), meterH = Rf (0.268f * W);
    // Link, attack and release knobs share the size s, so lengths derived from this one also fit
    // the detector labels and the analyser. For k = 100, t2 is about 35.1 and bj is 2.25.
    const float k = (float)linkKnob.getWidth();
    const float t2 = 1.1f * (k / 2.95f - 0.02f * k), bj = 0.0225f * k;
    // Twice the sum of t2 and bj, rounded: 75 for k = 100. This is the width of the channel
    // switches, with a floor of 32.
    const int F = std::max (32, R (0.045f * k + 2.0f * t2));
    {
        const int bK = R (0.423f * W), bL = R (0.549f * W);
        // The button gets what remains of the meter column after the space between that column and
        // the switches is subtracted. At a width of 1000 with F = 75 it is 126 - 76 + 3.19,
        // rounded to 53, and x centres it in the column.
        const int E = max1 (R ((float)((bL - bK) - (colL - bL - F + 3)) + 3.0f * W / 940.0f));
        const int x = bK + (bL - bK - E) / 2;
        const float drawingScale = W / 940.0f;
        if (styleButton.drawingScale != drawingScale)
        {
            styleButton.drawingScale = drawingScale;
            styleButton.repaint();
        }
        const int G = R (0.032f * W);
        const int yShift = R (((float)G - 3.0f * W / 940.0f) * 0.035f);
        styleButton.setGraveloxStyle (highlight, panelColour.brighter (0.035f), textColour.brighter (0.1f),
                                      kneeLabel.getFont());
        const int H = std::max (2, R (0.13 * G));
        const auto knee = kneeLabel.getBounds();
        // Lines the button up with the knee caption, whose font it also borrows, so the caption
        // has to be styled and placed earlier.
        const int y = knee.getY() + knee.getHeight() / 2 - G / 2 + yShift;
        const juce::Rectangle<int> styleBounds (x, y, E, std::max (0, G + H));
        if (styleButton.bottomReserve != H || styleButton.getBounds() != styleBounds)
        {
            styleButton.bottomReserve = H;
            styleButton.setBounds (styleBounds);
        }
        styleList.setGraveloxStyle (highlight, panelColour, textColour, captionFont.withHeight (0.0165f * W));
        styleList.setBounds (getLocalBounds());
        if (styleList.isVisible())
            styleList.positionBelow (styleBounds.withHeight (std::max (0, styleBounds.getHeight() - H)), W / 940.0f);
    }

    juce::Rectangle<float> ref;
    if (gainReductionMeter != nullptr)
    {
        // The reference bounds are read after this call because they depend on the meter's new
        // size. They are relative to the meter, hence the added m.getX() and m.getY() below.
        gainReductionMeter->setBounds (Rf (0.415f * W), meterY, Rf (0.119f * W), meterH);
        const auto m = gainReductionMeter->getBounds();
        ref = gainReductionMeter->getMeterSliderReferenceBounds();
        const float rx = ref.getX(), ry = ref.getY(), rw = ref.getWidth(), rh = ref.getHeight();
        const float e = std::max (3.0f, 0.14f * rw);
        // The slider covers the meter's reference strip plus room on both sides. For a strip 20
        // wide, e is 3 and the left side gets 14 pixels, the right side 4.
        const float left = (float)m.getX() + rx - std::max (0.7f * rw, 1.7320508f * e + 4.0f);
        const float top = (float)m.getY() + ry - e - 2.0f;
        const float right = (float)m.getX() + rx + rw + std::max (4.0f, 0.18f * rw);
        const float bottom = (float)m.getY() + ry + rh + e + 2.0f;
        const int x = std::max (0, (int)std::floor (left)), y = std::max (0, (int)std::floor (top));
        const int right2 = std::min ((int)std::ceil (right), w);
        // The bottom stops at the window edge and also above the lowest part of the meter: at a
        // width of 1000 that is 268 - 19 - 6 = 243 below the meter's top.
        const int bottom2 = std::min (
            { (int)std::ceil (bottom), h, m.getY() + std::max (0, m.getHeight() - std::max (10, R (0.019f * W)) - 6) });
        reductionLimitSlider.setBounds (x, y, max1 (right2 - x), max1 (bottom2 - y));
        // The same strip in the slider's own coordinates, so its drawing lines up with the meter.
        // It must be set before the slider's resized and repaint run.
        mainLookAndFeel.meterReferenceBounds = { (float)m.getX() + rx - (float)x, (float)m.getY() + ry - (float)y, rw,
                                                 rh };
        reductionLimitSlider.resized();
        reductionLimitSlider.repaint();
        gainReductionMeter->resized();
    }

    // Channel-mode switches.
    {
        const int Q = std::max (38, R (0.73f * (float)F));
        const int a = Q / 2 + 3;
        float top = 0.0f;
        if (gainReductionMeter != nullptr)
        {
            const float c = 0.012f * ref.getHeight();
            const float yt = ref.getY() + c, yb = ref.getY() + ref.getHeight() - c;
            // For any positive height the second value is the smaller one, so the switches start
            // from the top of the strip.
            top = std::min (yb - 0.035f * (yb - yt), ref.getY());
        }
        const auto link = linkKnob.getBounds();
        const int x = link.getX() + link.getWidth() / 2 - F / 2;
        const int y = R (top + (float)meterY + 0.006f * ((float)meterH - 0.02f * W) - 1.5f);
        stereoSwitch.setBounds (x, y, F, a);
        // The two switches overlap by 3 pixels. With F = 75, Q is 55 and a is 30, so the second is
        // 31 high and the pair spans 58.
        midSideSwitch.setBounds (x, stereoSwitch.getBottom() - 3, F, Q + 6 - a);
    }

    if (optionsPanel != nullptr)
    {
        optionsPanel->setBounds (getOptionsPanelBounds());
        optionsPanel->toFront (false);
    }

    // Tab row.
    {
        // This row is laid out in units of a window 900 wide. The fold button ends at 36, where
        // its tab begins, and the next tab follows one unit after that tab's end at 164.
        const auto u = [W] (float v) { return R (v * W / 900.0f); };
        sidechainFoldButton.setBounds (u (8.0f), u (356.4f), u (28.0f), u (32.4f));
        sidechainTabButton.setBounds (u (36.0f), u (356.4f), u (128.0f), u (32.4f));
        multibandTabButton.setBounds (u (165.0f), u (356.4f), u (121.0f), u (32.4f));
        sidechainFoldButton.toFront (false);
        sidechainTabButton.toFront (false);
        multibandTabButton.toFront (false);
    }

    // Detector column.
    const int Lh = Rf (0.02f * W);
    {
        const auto a = attackKnob.getBounds();
        modeLabel.setBounds (a.getX(), Rf (0.445f * W), a.getWidth(), Rf (0.0208333f * W));
        sourceLabel.setBounds (a.getX(), Rf (0.5933333f * W), a.getWidth(), Rf (0.0208333f * W));
        detectorModeKnob.setBounds (a.getX(), Rf (0.455f * W), a.getWidth(), a.getWidth());
        sidechainMixKnob.setBounds (a.getX(), Rf (0.6016667f * W), a.getWidth(), a.getWidth());
        const int K = Rf (0.052f * W);
        const float cx = (float)a.getX() + (float)a.getWidth() / 2.0f;
        // Left and right extent of the knob's drawing around its centre. The labels below reach
        // past these points by the same amount on either side.
        const int bk = Rf (cx - t2 - bj), cq = Rf (bj + cx + t2);
        const int cM = Rf (0.0165f * W), cN = Rf (0.01f * W);
        rmsLabel.setBounds (bk - cM, Rf (0.563f * W), K, Lh);
        peakLabel.setBounds (cM + cq - K, Rf (0.563f * W), K, Lh);
        internalLabel.setBounds (bk - cN, Rf (0.7096667f * W), K, Lh);
        externalLabel.setBounds (cN + cq - K, Rf (0.7096667f * W), K, Lh);
    }

    // Analyser: its inner plot meets fixed targets.
    if (spectrumAnalyzer != nullptr)
    {
        const int right = w - R (0.031f * W);
        const auto rl = releaseKnob.getBounds();
        const float left = (float)rl.getX() + (float)rl.getWidth() / 2.0f - t2 - bj;
        // Works backwards from where the plot must lie, at 1 to 99 percent of the component's
        // width. For a left target of 185 and a right one of 969, N is 784 / 0.98 = 800 and x is
        // 969 - 792 = 177; one percent of 800 then lands on 185.
        const int N = max1 (R (((float)right - left) / 0.98f));
        const int x = R ((float)right - 0.99f * (float)N);
        const float M = 0.5625f * (0.0147f * W);
        const float c8 = (float)Lh / 2.0f + (float)Rf (0.7096667f * W);
        const float top = (float)modeLabel.getY() + 0.004f * W;
        // The same method vertically, with the plot at 8 to 92 percent of the height. Its top
        // meets the target just under the top of the mode caption, and its bottom lies M below the
        // centre of the internal and external labels.
        const int O = max1 (R ((M + c8 - top) / 0.84f));
        const int y = R (c8 - (0.92f * (float)O - M));
        spectrumAnalyzer->setBounds (x, y, N, O);
        analyzerFrameOverlay.setBounds (spectrumAnalyzer->getBounds());
    }

    if (multibandView != nullptr)
    {
        const int top = R (0.432f * W);
        // Covers the same strip as the detector column and analyser: 432 to 743 at a width of
        // 1000, or 311 high.
        multibandView->setBounds (0, top, w, max1 (R (0.743f * W) - top));
    }

    // Stacking and follow-ups.
    if (optionsPanel != nullptr)
    {
        optionsPanel->setBounds (getOptionsPanelBounds());
        if (optionsOpen)
            optionsPanel->toFront (false);
    }
    if (aboutPanel != nullptr)
    {
        aboutPanel->setBounds (getOptionsPanelBounds());
        if (aboutOpen)
            aboutPanel->toFront (false);
    }
    // Brought forward after the panels, so it stays above an open overlay. From here on, later
    // calls end up on top, with the preset notice last.
    aboutButton.toFront (false);
    if (eqDetailPanel != nullptr && eqDetailPanel->isVisible() && spectrumAnalyzer != nullptr)
    {
        if (sidechainOpen)
        {
            juce::Point<float> position;
            // The analyser may have moved, so the panel is shown again at the node's new position.
            // When the section is folded there is nothing to point at and the selection is
            // dropped.
            if (spectrumAnalyzer->getSelectedNodePosition (position))
                showEqDetailPanel (spectrumAnalyzer->getSelectedNode(), position);
            if (! optionsOpen && ! aboutOpen)
                eqDetailPanel->toFront (false);
        }
        else
        {
            spectrumAnalyzer->clearNodeSelection();
        }
    }
    if (styleList.isVisible())
    {
        if (optionsOpen || aboutOpen)
            styleList.setVisible (false);
        else
            styleList.toFront (false);
    }
    if (helpPopup.isVisible())
        helpPopup.toFront (false);
    if (presetNotice.isVisible())
        presetNotice.toFront (false);
    repaint();
}

// Ignored while an overlay is open, since the height then stays at the folded ratio. The flag must
// flip before the animation starts, because startSidechainFold reads its target from it.
void NewProjectAudioProcessorEditor::toggleSidechainFold()
{
    if (closing || optionsOpen || aboutOpen)
        return;
    sidechainOpen = ! sidechainOpen;
    processor.sidechainPanelOpen = sidechainOpen;
    // Written without an undo manager, so folding does not become an undo step.
    processor.getParameters().state.setProperty ("ui_sidechainPanelOpen", sidechainOpen, nullptr);
    if (! sidechainOpen)
    {
        if (spectrumAnalyzer != nullptr)
            spectrumAnalyzer->clearNodeSelection();
        if (eqDetailPanel != nullptr)
            eqDetailPanel->showBand (-1);
    }
    startSidechainFold();
}

// Starts a fold from the current height, so a toggle halfway through turns round from where it is.
// It also serves overlays, for which the target is the folded ratio even if the section is marked
// open.
void NewProjectAudioProcessorEditor::startSidechainFold()
{
    if (closing)
        return;
    const int w = getWidth();
    const bool overlayShown = optionsOpen || aboutOpen;
    const float r1 = sidechainOpen && ! overlayShown ? unfoldedRatio : foldedRatio;
    const float q = (float)getHeight() / (float)max1 (w);
    float r0, d;
    // A window already shorter than the folded shape starts from the folded ratio: the full travel
    // of 0.311 when opening, none when closing.
    if (q < foldedRatio)
    {
        r0 = foldedRatio;
        d = r1 == unfoldedRatio ? 0.311f : 0.0f;
    }
    else
    {
        r0 = std::min (unfoldedRatio, q);
        d = std::abs (r1 - r0);
    }
    foldToRatio = r1;
    foldFromRatio = r0;
    // Less than half a pixel of travel is not worth animating; the target height is then set
    // directly below.
    foldAnimating = (float)w * d > 0.5f;
    foldStartTime = GraveloxEditorClock::nowSeconds();
    // Duration grows with distance: a full travel of 0.311 takes 0.22 s, half of it 0.11 s. The
    // floor of 0.08 s also keeps the later division away from zero.
    foldDuration = juce::jlimit (0.08, 0.22, (double)d / 0.311 * 0.22);
    updateBandPanelVisibility();
    if (! foldAnimating)
        setSidechainFoldHeight (r1);
    if (optionsOpen && optionsPanel != nullptr)
        optionsPanel->toFront (false);
    if (aboutOpen && aboutPanel != nullptr)
        aboutPanel->toFront (false);
    repaint();
}

// Advances the fold to the given time, in seconds on the same clock as foldStartTime. Without a
// running fold it does nothing.
void NewProjectAudioProcessorEditor::stepSidechainFold (double now)
{
    if (closing || ! foldAnimating)
        return;
    const float t = (float)((now - foldStartTime) / foldDuration);
    float ratio = foldFromRatio;
    float l = 0.0f;
    // A time before the start keeps the starting ratio, and one past the end is capped at 1, so a
    // late step lands on the target.
    if (t >= 0.0f)
    {
        l = std::min (1.0f, t);
        // Eases in and out: a quarter of the time covers about 16 percent of the distance, half
        // the time covers half.
        ratio = foldFromRatio + l * l * (3.0f - 2.0f * l) * (foldToRatio - foldFromRatio);
    }
    setSidechainFoldHeight (ratio);
    if (l >= 1.0f)
    {
        // Cleared after the last resize, then the band panels are updated again for the settled
        // state.
        foldAnimating = false;
        updateBandPanelVisibility();
        repaint();
    }
}

// Sets the height to r times the current width. The ratio must be positive, as it is also used as
// a divisor.
void NewProjectAudioProcessorEditor::setSidechainFoldHeight (float r)
{
    const int w = getWidth();
    if (w <= 0)
        return;
    const int hn = R ((float)w * r);
    // The limits follow the ratio of this step, so the constrainer already describes the new shape
    // when setSize runs. For r = 0.5 the smallest size is 500 by 250 and the aspect ratio is 2.
    if (auto* c = getConstrainer())
    {
        c->setSizeLimits (500, R (500.0f * r), 6400, R (6400.0f * r));
        c->setFixedAspectRatio (1.0 / (double)r);
    }
    // The earlier values are put back at the end instead of being reset, so a nested call leaves
    // the outer suppression intact.
    const bool oldSuppressed = layoutSuppressed;
    const int oldWidth = layoutSuppressedWidth;
    layoutSuppressed = true;
    layoutSuppressedWidth = w;
    // setSize calls resized before it returns, which is why the suppression has to surround it. An
    // unchanged size is skipped.
    if (getWidth() != w || getHeight() != hn)
        setSize (w, hn);
    layoutSuppressed = oldSuppressed;
    layoutSuppressedWidth = oldWidth;
}
