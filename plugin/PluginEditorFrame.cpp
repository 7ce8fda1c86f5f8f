/*
 * Drives the editor's periodic drawing from the display refresh. onDisplayRefresh first updates
 * the monitor rate and decides whether this refresh is used; a used frame then steps the fold and
 * overlay animations, the spectrum, the knob readout, the power highlight and the auto-button
 * pulse, and ends in updateVisualState for the controls and the gain-reduction meter.
 * showOverlayMenu only sets up a fade, which advanceOverlayMenu carries out on later frames. A
 * timestamp of 0 means that the step has not run yet. Callbacks in windowQueries replace the real
 * window queries where they are set.
 */
#include "PluginEditor.h"

#include "dsp/multiband/GraveloxMB.h"
#include "ui/look/GraveloxRounding.h"

#include <algorithm>
#include <cmath>

namespace
{
using GraveloxRounding::nearestEven;

// A missing parameter reads as 0, so switches tested against 0.5 count as off.
float rawValue (NewProjectAudioProcessor& p, const juce::String& id)
{
    auto* v = p.getParameters().getRawParameterValue (id);
    return v == nullptr ? 0.0f : v->load (std::memory_order_relaxed);
}

/** Stores a detected monitor rate and tells the Options panel. */
void takeMonitorFps (NewProjectAudioProcessorEditor& e, int fps)
{
    if (fps == e.monitorFps)
        return;
    e.monitorFps = fps;
    if (e.optionsPanel != nullptr)
        e.optionsPanel->setDetectedMonitorFps (fps);
}

bool isEditorOrInside (const NewProjectAudioProcessorEditor& e, const juce::Component* c)
{
    return c != nullptr && (c == &e || e.isParentOf (c));
}
} // namespace

float getTimeOfDayBrightnessOffset()
{
    const double hours = GraveloxEditorClock::hourOfDay();
    // The offset swings between 0.03 at midnight and 0.07 at noon: hour 12 gives cos 0 = 1, hour
    // 18 gives 0.05.
    return (float)(0.05 + 0.02 * std::cos (juce::MathConstants<double>::pi * (hours - 12.0) / 12.0));
}

bool NewProjectAudioProcessorEditor::editorShowing() const
{
    return windowQueries.showing ? windowQueries.showing() : isShowing();
}

// Walks up from the child to the editor. A null child, or one outside this editor, runs into a
// null parent and counts as not showing.
bool NewProjectAudioProcessorEditor::childShowing (const juce::Component* child) const
{
    for (auto* c = child; c != this; c = c->getParentComponent())
        if (c == nullptr || ! c->isVisible())
            return false;
    return editorShowing();
}

// True only once the fade has finished with a menu open; during a fade the content beneath still
// has to be drawn.
bool NewProjectAudioProcessorEditor::isCovered() const
{
    return overlayMenu != 0 && ! overlayFadeActive && (optionsOpen || aboutOpen);
}

// Times in now pace the frames, while hiNow, read from GraveloxEditorClock, serves the window-move
// check, the fold and the overlay fade. The two are not mixed in one difference.
void NewProjectAudioProcessorEditor::onDisplayRefresh (double now)
{
    if (closing)
        return;
    if (! editorShowing())
    {
        // While hidden, the history is cleared so that the first frame after showing again does
        // not see the hidden time as one huge step.
        lastFrameTime = lastRefreshTime = lastTimeOfDayCheck = lastVisualUpdate = 0.0;
        lastPositionCheck = lastPulseTime = nextFrameDue = 0.0;
        positionKnown = false;
        refreshIntervalCount = refreshIntervalIndex = 0;
        return;
    }

    // Time of day: at most every 30 s, the window's only periodic full repaint.
    if (lastTimeOfDayCheck <= 0.0 || lastTimeOfDayCheck > now || now - lastTimeOfDayCheck >= 30.0)
    {
        lastTimeOfDayCheck = now;
        const float e = getTimeOfDayBrightnessOffset();
        if (std::abs (e - timeOfDayOffset) > 1e-6f)
        {
            timeOfDayOffset = e;
            if (presetSelector != nullptr)
                presetSelector->setPopupGraphics (juce::jlimit (0.6f, 1.3f, graphicsSettings.brightness + e),
                                                  juce::jlimit (0.6f, 1.4f, graphicsSettings.contrast));
            repaint();
            if (optionsPanel != nullptr)
                optionsPanel->setBrightnessOffset (juce::jlimit (0.0f, 0.05f, e));
            if (aboutPanel != nullptr)
                aboutPanel->setShownBrightness (juce::jlimit (0.6f, 1.3f, e + graphicsSettings.brightness));
        }
    }

    // Monitor rate from the display, once a second.
    if (lastDisplayQuery <= 0.0 || now - lastDisplayQuery >= 1.0)
    {
        lastDisplayQuery = now;
        std::optional<double> rate;
        if (windowQueries.displayRate)
            rate = windowQueries.displayRate();
        else if (auto* d = juce::Desktop::getInstance().getDisplays().getDisplayForRect (getScreenBounds()))
            rate = d->verticalFrequencyHz;
        // A rate outside 20 to 1000 Hz is ignored, which leaves the measurement below in charge as
        // long as no usable rate has been seen.
        if (rate.has_value() && std::isfinite (*rate) && *rate >= 20.0 && *rate <= 1000.0 && nearestEven (*rate) > 0)
        {
            displayRateKnown = true;
            takeMonitorFps (*this, nearestEven (*rate));
        }
    }

    // Monitor rate by measuring the refresh intervals when the display reports none.
    if (! displayRateKnown)
    {
        bool stalled = false;
        if (lastRefreshTime > 0.0)
        {
            const double d = now - lastRefreshTime;
            // A pause above 0.2 s discards the samples. Shorter gaps outside 1 to 50 ms are just
            // not recorded, so a single late refresh does not distort the rate.
            if (d > 0.2)
            {
                refreshIntervalCount = refreshIntervalIndex = 0;
                stalled = true;
            }
            else if (d >= 0.001 && d <= 0.05)
            {
                refreshIntervals[(size_t)refreshIntervalIndex] = d;
                // Index and count are reset together, so until the ring is full the valid samples
                // occupy the first refreshIntervalCount slots.
                refreshIntervalIndex = (refreshIntervalIndex + 1) % 32;
                refreshIntervalCount = std::min (32, refreshIntervalCount + 1);
            }
        }
        lastRefreshTime = now;
        // Needs at least 16 samples and runs at most every 0.75 s.
        if (! stalled && refreshIntervalCount > 15 && (lastMedianTime <= 0.0 || now - lastMedianTime >= 0.75))
        {
            // Works on a copy because nth_element reorders its input and would scramble the ring.
            // The median resists outliers: a middle interval of 6.944 ms gives 1 / 0.006944,
            // rounded to 144.
            std::array<double, 32> sorted = refreshIntervals;
            const auto middle = sorted.begin() + refreshIntervalCount / 2;
            std::nth_element (sorted.begin(), middle, sorted.begin() + refreshIntervalCount);
            lastMedianTime = now;
            takeMonitorFps (*this, juce::jlimit (30, 1000, nearestEven (1.0 / *middle)));
        }
    }

    const double hiNow = GraveloxEditorClock::nowSeconds();
    const int n = recountShowingEditors (hiNow);
    double& movedUntil = registryMovedUntil();

    // Window moves, at most 30 times a second.
    if (! positionKnown || hiNow - lastPositionCheck >= 1.0 / 30.0)
    {
        const auto p = windowQueries.screenPosition ? windowQueries.screenPosition() : getScreenPosition();
        // The first known position is not a move, and a lone editor needs no slowdown. The 0.13 s
        // hold spans nearly four position checks, so a continuous drag does not flicker between
        // rates.
        if (positionKnown && p != lastScreenPosition && n > 1)
            movedUntil = hiNow + 0.13;
        lastScreenPosition = p;
        positionKnown = true;
        lastPositionCheck = hiNow;
    }

    // Target rate: windows share the message thread, so the unhovered ones give way.
    int target = graphicsSettings.automaticFps ? (monitorFps > 0 ? monitorFps : 1000)
                                               : juce::jlimit (30, 360, graphicsSettings.manualFps);
    // Automatic mode with an unknown monitor rate starts from 1000, which stands for no limit in
    // the pacing below.
    bool paced = true;
    // A lone editor in automatic mode draws on every refresh and needs no schedule.
    if (graphicsSettings.automaticFps && n <= 1)
    {
        targetFps = target;
        nextFrameDue = 0.0;
        paced = false;
    }
    else
    {
        if (n > 1)
        {
            auto* under = windowQueries.componentUnderMouse
                              ? windowQueries.componentUnderMouse()
                              : juce::Desktop::getInstance().getMainMouseSource().getComponentUnderMouse();
            const bool focused = windowQueries.focused ? windowQueries.focused() : hasKeyboardFocus (true);
            const bool moving = hiNow < movedUntil;
            int cap;
            // The hovered or focused editor runs unlimited unless a window is moving. The others
            // get 60, or 30 during a move or with more than three editors showing.
            if (isEditorOrInside (*this, under) || focused)
                cap = moving ? 30 : 1000;
            else
                cap = (moving || n > 3) ? 30 : 60;
            target = std::min (target, cap);
        }
        if (target != targetFps)
        {
            targetFps = target;
            // A due time computed for the old rate would delay or rush the next frame.
            nextFrameDue = 0.0;
        }
    }

    if (paced)
    {
        // A period of 0 means every refresh is used, as when the target reaches the monitor rate.
        // The tolerance of 0.45 refresh intervals picks the refresh nearest to the due time: 60
        // fps on a 144 Hz monitor gives a period of 16.67 ms and a tolerance of 3.13 ms.
        double period = 0.0, tolerance = 0.0;
        if (target < monitorFps)
        {
            period = 1.0 / target;
            tolerance = 0.45 / monitorFps;
        }
        else if (monitorFps <= 0 && target != 1000)
        {
            period = 1.0 / target;
            tolerance = 0.0005;
        }
        if (period > 0.0)
        {
            // In that example the refresh at 13.89 ms is used for a frame due at 16.67 ms, since
            // 13.89 + 3.13 exceeds it.
            if (nextFrameDue > 0.0 && nextFrameDue > now + tolerance)
                return;
            if (nextFrameDue <= 0.0 || now > nextFrameDue + 2.0 * period)
            {
                nextFrameDue = now + period;
            }
            else
            {
                // Advancing from the due time rather than from now keeps the average rate right:
                // 16.67 becomes 33.33 ms although the frame came at 13.89. A schedule more than
                // two periods late restarts from now, so missed frames are not made up in a burst.
                nextFrameDue += period;
                if (nextFrameDue < now - tolerance)
                    nextFrameDue = now + period;
            }
        }
        else
        {
            nextFrameDue = 0.0;
        }
    }
    ++usedFrames;

    // The fold steps before the overlay because a fade-in waits until foldAnimating is false.
    if (foldAnimating)
        stepSidechainFold (hiNow);
    if (overlayFadeActive)
        advanceOverlayMenu (hiNow);
    if (closing)
        return;

    const bool covered = isCovered();
    if (! covered)
    {
        // The multiband tab draws the shared spectrum into its own plot; otherwise the analyser steps itself.
        if (multibandView != nullptr && spectrumAnalyzer != nullptr && childShowing (multibandView.get()))
        {
            // Bands are not synced during a drag, which would otherwise compete with the user's
            // movement.
            if (! multibandView->bandDragging)
                multibandView->syncBands();
            const auto plot = multibandView->plot();
            if (spectrumAnalyzer->refreshSharedSpectrum (now, plot, plot))
                multibandView->repaint();
        }
        else if (spectrumAnalyzer != nullptr && childShowing (spectrumAnalyzer.get()))
        {
            spectrumAnalyzer->onDisplayRefresh (now);
        }
    }

    // The step falls back to 1/60 s without a usable previous frame and is otherwise held to 1 to
    // 100 ms, so a stall does not make animations jump.
    double dt = 1.0 / 60.0;
    if (lastFrameTime > 0.0 && now > lastFrameTime)
    {
        const double d = now - lastFrameTime;
        dt = d < 0.001 ? 0.001 : std::min (0.1, d);
    }
    lastFrameTime = now;

    const bool powerOn = rawValue (processor, "power") > 0.5f;
    const bool autoOn = rawValue (processor, activeBandParameter ("auto")) > 0.5f;

    // Auto-gain readout on the Gain knob, in 0.1 dB steps.
    if (! covered)
    {
        float v = 0.0f;
        // An activeBand outside 0 to 4 leaves the readout at 0 instead of indexing past the
        // arrays.
        if (activeBand >= 0 && activeBand < 5)
            v = autoOn ? processor.autoGainAppliedDb[(size_t)activeBand].load (std::memory_order_relaxed)
                       : processor.autoGainIndicatorDb[(size_t)activeBand].load (std::memory_order_relaxed);
        // A value that is not finite reads as the floor, as one below -70 does.
        const float readout = ! (v >= -70.0f) ? -70.0f : (float)nearestEven (std::min (v, 70.0f) * 10.0) * 0.1f;
        auto& knob = gainKnob.knobLookAndFeel;
        // The readout is rounded to tenths, so 3.27 becomes 3.3. The 0.049 threshold lets a single
        // 0.1 step through but ignores float noise, which saves repaints.
        if (powerOn != knob.autoReadoutOn || (powerOn && std::abs (readout - knob.autoReadoutDb) >= 0.049f))
        {
            knob.autoReadoutOn = powerOn;
            knob.autoReadoutDb = readout;
            gainKnob.repaint();
        }
    }

    // Power highlight: a quarter-sine ease over 0.2 s, also behind an overlay.
    if (powerOn != powerLastState)
    {
        // Starting from the highlight as it stands lets a switch in mid-animation turn round
        // without a jump.
        powerAnimFrom = juce::jlimit (0.0f, 1.0f, powerHighlight);
        powerTarget = powerLastState = powerOn;
        powerAnimating = true;
        powerAnimStart = now;
    }
    if (powerAnimating)
    {
        if (powerAnimStart <= 0.0)
            powerAnimStart = now;
        // After 0.1 s l is 0.5, and sin (pi / 4) puts the highlight about 71 % of the way to its
        // target.
        const double l = std::min (1.0, std::max (0.0, now - powerAnimStart) / 0.2);
        const float from = powerAnimFrom;
        applyPowerHighlight (from + (float)std::sin (l * juce::MathConstants<double>::halfPi) *
                                        ((powerTarget ? 1.0f : 0.0f) - from));
        if (l >= 1.0)
            powerAnimating = false;
    }

    // Auto-button pulse.
    double pdt = dt;
    if (lastPulseTime > 0.0 && now > lastPulseTime)
    {
        const double d = now - lastPulseTime;
        pdt = d < 0.001 ? 0.001 : std::min (0.1, d);
    }
    // Updated even while covered, so the pulse does not receive the whole covered time as one step
    // afterwards.
    lastPulseTime = now;
    if (! covered)
    {
        auto& lf = mainLookAndFeel;
        const float pulse = processor.autoGainPulse.load (std::memory_order_relaxed);
        lf.autoPulseTarget = powerOn ? juce::jlimit (0.0f, 1.0f, std::isfinite (pulse) ? pulse : 0.0f) : 0.0f;
        if (auto* button = lf.autoPulseButton.getComponent(); button != nullptr && childShowing (button))
        {
            auto* toggle = dynamic_cast<juce::Button*> (button);
            if (toggle != nullptr && toggle->getToggleState())
            {
                const float q = (float)std::min (0.1, pdt);
                // The depth closes a share of the remaining gap on each frame, about 12 % at 60
                // fps. With q at most 0.1 the share stays at or below 0.7, so it cannot overshoot.
                lf.autoPulseDepth += std::min (1.0f, 7.0f * q) * (lf.autoPulseTarget - lf.autoPulseDepth);
                // Below 0.015 the pulse snaps to rest with one last repaint; after that an idle
                // button costs no drawing.
                if (lf.autoPulseDepth < 0.015f && lf.autoPulseTarget < 0.015f)
                {
                    lf.autoPulseDepth = 0.0f;
                    if (lf.autoPulseLevel != 1.0f)
                    {
                        lf.autoPulseLevel = 1.0f;
                        button->repaint();
                    }
                }
                else
                {
                    const float twoPi = juce::MathConstants<float>::twoPi;
                    // The pulse speeds up with depth, from 0.48 cycles per second near rest to
                    // 2.73 at full depth.
                    lf.autoPulsePhase += (2.25f * lf.autoPulseDepth + 0.48f) * twoPi * q;
                    if (lf.autoPulsePhase >= twoPi)
                        lf.autoPulsePhase -= twoPi;
                    // The level moves between 1 and 1 - 0.76 * depth, so a full-depth pulse dips
                    // to 0.24 at half a cycle.
                    lf.autoPulseLevel = 1.0f - lf.autoPulseDepth * 0.76f * (0.5f - 0.5f * std::cos (lf.autoPulsePhase));
                    button->repaint();
                }
            }
            else
            {
                lf.autoPulseDepth = 0.0f;
                lf.autoPulseLevel = 1.0f;
            }
        }
    }

    // The smoothers count in whole milliseconds; a 60 fps frame passes 17.
    if (! closing && editorShowing())
        updateVisualState (juce::jlimit (1, 100, nearestEven (dt * 1000.0)), now);
}

// The first part is limited to about 60 runs a second and also runs behind an overlay. The meter
// part runs on each call but stops while the editor is covered.
void NewProjectAudioProcessorEditor::updateVisualState (int elapsedMs, double now)
{
    if (closing || ! editorShowing())
        return;

    // The limit is 0.5 ms short of 1/60 s, so slight jitter on a 60 Hz display does not skip every
    // other update.
    if (lastVisualUpdate <= 0.0 || lastVisualUpdate > now || now - lastVisualUpdate >= 0.016166666666666666)
    {
        lastVisualUpdate = now;
        ++slowUpdates;
        followEqDetailPanel();
        refreshEqGlassBackdrop();
        // An odd sequence marks a band structure change in progress, so the binding check is left
        // to a later update.
        if ((processor.bandStructureSequence.load (std::memory_order_acquire) & 1) == 0)
            checkBandBinding();
        if (optionsPanel != nullptr && optionsPanel->isVisible())
        {
            optionsPanel->showQuality (nearestEven (rawValue (processor, "oversampling")));
            auto& tree = processor.getParameters();
            if (tree.getParameter ("filterPhase") != nullptr && tree.getParameter ("analogRandomness") != nullptr)
                optionsPanel->showProcessing (nearestEven (rawValue (processor, "filterPhase")),
                                              rawValue (processor, "analogRandomness"));
            optionsPanel->showAutoGainAtStartup (processor.preferences->autoGainAtStartup);
        }
        refreshCompressorStyle();
        const bool ms = rawValue (processor, GraveloxMB::bandId (activeBand, "msMode")) > 0.5f;
        // Only the drawn state is set here, and only on a difference, so following the parameter
        // neither writes it back nor repaints needlessly.
        if (stereoSwitch.selected != ! ms)
        {
            stereoSwitch.selected = ! ms;
            stereoSwitch.repaint();
        }
        if (midSideSwitch.selected != ms)
        {
            midSideSwitch.selected = ms;
            midSideSwitch.repaint();
        }
    }

    if (isCovered() || gainReductionMeter == nullptr)
        return;
    const bool ms = rawValue (processor, activeBandParameter ("msMode")) > 0.5f;
    auto& lf = mainLookAndFeel;
    const bool glowWas = lf.limitGlow;
    bool changed;
    if (rawValue (processor, "power") > 0.5f)
    {
        for (size_t c = 0; c < 2; ++c)
        {
            const float gr = std::abs (processor.gainReductionDb[c].load (std::memory_order_relaxed));
            // A non-finite reduction becomes 0, so it cannot lodge in the smoother.
            meterSmoothers[c].setTargetValue (std::isfinite (gr) ? gr : 0.0f);
            meterSmoothers[c].skip (elapsedMs);
        }
        // A limit below 0.05 counts as no limit, and the glow goes out at once without the hold
        // time.
        if (reductionLimitSlider.getValue() < 0.05)
        {
            limitGlowHoldMs = 0;
            lf.limitGlow = false;
        }
        else if (processor.grLimitActive.load (std::memory_order_relaxed))
        {
            limitGlowHoldMs = 120;
            lf.limitGlow = true;
        }
        else
        {
            // The glow outlasts the last limiting by up to 120 ms. At 17 ms a frame it stays lit
            // for seven more frames, with 1 ms left, and goes out on the eighth.
            const int left = limitGlowHoldMs - elapsedMs;
            limitGlowHoldMs = std::max (0, left);
            lf.limitGlow = left > 0;
        }
        // Compared with the value last sent rather than the last frame, so a slow drift still adds
        // up to a redraw.
        changed = std::abs (meterSmoothers[0].getCurrentValue() - meterSent[0]) > 0.03f ||
                  std::abs (meterSmoothers[1].getCurrentValue() - meterSent[1]) > 0.03f;
    }
    else
    {
        // With power off the bars drop to zero at once instead of gliding down.
        for (auto& s : meterSmoothers)
            s.setCurrentAndTargetValue (0.0f);
        limitGlowHoldMs = 0;
        lf.limitGlow = false;
        changed = meterSent[0] != 0.0f || meterSent[1] != 0.0f;
    }
    if (lf.limitGlow != glowWas)
        reductionLimitSlider.repaint();
    if (changed || ms != meterSentMidSide)
    {
        // The old values are copied before being overwritten because repaintChangedBars needs them
        // to find the bars that moved.
        const float previousDb[2] = { gainReductionMeter->reductionDb[0], gainReductionMeter->reductionDb[1] };
        const bool previousMidSide = gainReductionMeter->midSideMode;
        for (size_t c = 0; c < 2; ++c)
        {
            const float v = meterSmoothers[c].getCurrentValue();
            meterSent[c] = (std::isfinite (v) && v > 0.0f) ? v : 0.0f;
            gainReductionMeter->reductionDb[c] = meterSent[c];
        }
        meterSentMidSide = ms;
        gainReductionMeter->midSideMode = ms;
        gainReductionMeter->repaintChangedBars (previousDb, previousMidSide);
    }
}

// 1 opens the options, 2 the about panel, and other values close what is open. On closing,
// overlayMenu keeps its value so the fade-out still knows its panel; advanceOverlayMenu clears it
// at the end.
void NewProjectAudioProcessorEditor::showOverlayMenu (int which)
{
    if (closing || optionsPanel == nullptr || aboutPanel == nullptr)
        return;
    styleList.setVisible (false);
    const bool wasOpen = optionsOpen || aboutOpen;
    optionsOpen = which == 1;
    aboutOpen = which == 2;
    if (which != 1 && which != 2)
    {
        if (optionsButton != nullptr)
            optionsButton->setToggleState (false, juce::dontSendNotification);
    }
    else
    {
        processor.sidechainListen = false;
        // Switching directly between the two panels does not start the fold again.
        if (! wasOpen)
            startSidechainFold();
        if (optionsButton != nullptr)
            optionsButton->setToggleState (optionsOpen, juce::dontSendNotification);
        juce::Component* target = which == 1 ? (juce::Component*)optionsPanel.get() : aboutPanel.get();
        juce::Component* other = which == 1 ? (juce::Component*)aboutPanel.get() : optionsPanel.get();
        // The outgoing panel stops taking clicks at once but stays visible until
        // advanceOverlayMenu ends the fade.
        if (other->isVisible())
            other->setInterceptsMouseClicks (false, false);
        // A panel still visible from an unfinished fade keeps its alpha, so reopening it continues
        // from there instead of blinking to 0.
        if (! target->isVisible())
        {
            target->setBounds (getOptionsPanelBounds());
            target->setAlpha (0.0f);
            target->setTransform ({});
            target->setVisible (true);
        }
        overlayMenu = which;
        target->setInterceptsMouseClicks (true, true);
        target->toFront (false);
        if (which == 2)
            target->grabKeyboardFocus();
    }

    juce::Component* panel = overlayMenu == 1   ? (juce::Component*)optionsPanel.get()
                             : overlayMenu == 2 ? (juce::Component*)aboutPanel.get()
                                                : nullptr;
    overlayFadeActive = panel != nullptr;
    if (panel != nullptr)
    {
        overlayFadeFromAlpha = panel->getAlpha();
        // Must come from the same clock as the hiNow passed to advanceOverlayMenu, as the two are
        // subtracted.
        overlayFadeStart = GraveloxEditorClock::nowSeconds();
    }
}

// Fades in over 0.155 s when a menu is open and out over 0.12 s otherwise, then tidies up both
// panels.
void NewProjectAudioProcessorEditor::advanceOverlayMenu (double hiNow)
{
    if (! overlayFadeActive)
        return;
    juce::Component* panel = overlayMenu == 1   ? (juce::Component*)optionsPanel.get()
                             : overlayMenu == 2 ? (juce::Component*)aboutPanel.get()
                                                : nullptr;
    juce::Component* other = overlayMenu == 1 ? (juce::Component*)aboutPanel.get() : optionsPanel.get();
    if (panel == nullptr)
    {
        overlayFadeActive = false;
        return;
    }
    const bool fadingIn = optionsOpen || aboutOpen;
    double c;
    if (fadingIn)
    {
        // The fade waits for the fold.
        if (foldAnimating)
        {
            // Moving the start along on each frame gives the fade its full length once the fold is
            // done.
            overlayFadeStart = hiNow;
            return;
        }
        if (hiNow < overlayFadeStart)
            return;
        // Eases out with a cubic: halfway through, 1 - 0.5^3 = 0.875 of the remaining alpha is
        // covered.
        c = std::min (1.0, (hiNow - overlayFadeStart) / 0.155);
        panel->setAlpha (overlayFadeFromAlpha +
                         (1.0f - overlayFadeFromAlpha) * (1.0f - (float)std::pow (1.0 - c, 3.0)));
    }
    else
    {
        if (hiNow < overlayFadeStart)
            return;
        c = std::min (1.0, (hiNow - overlayFadeStart) / 0.12);
        const float k = 1.0f - (float)(c * c);
        panel->setAlpha (overlayFadeFromAlpha * k);
        // Taking the smaller alpha lets a second visible panel dim along without ever brightening.
        if (other != nullptr && other->isVisible())
            other->setAlpha (std::min (k, other->getAlpha()));
    }
    if (c >= 1.0)
    {
        overlayFadeActive = false;
        if (other != nullptr)
        {
            // The other panel is hidden with its alpha, transform and clicks restored, undoing
            // what showOverlayMenu switched off.
            other->setVisible (false);
            other->setAlpha (1.0f);
            other->setTransform ({});
            other->setInterceptsMouseClicks (true, true);
        }
        panel->setTransform ({});
        if (! fadingIn)
        {
            panel->setVisible (false);
            panel->setAlpha (1.0f);
            overlayMenu = 0;
            // The sidechain, if still open, is folded back only after the panel has gone.
            if (sidechainOpen)
                startSidechainFold();
        }
    }
    const int w = getWidth();
    // Each fade step redraws a strip across the top, 0.068 of the width high: 65 pixels at 950.
    repaint (0, 0, w, nearestEven (0.068 * w));
}

void NewProjectAudioProcessorEditor::timerCallback()
{
    trackHelpHover();
}
