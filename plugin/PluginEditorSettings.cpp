/*
 * Takes choices from the options panel and the power button to the place where they act: this
 * editor, the processor's parameters, the shared preferences or all instances. The apply methods
 * act on this instance first and broadcast on request, while the store methods write defaults that
 * new instances start from. A graphics broadcast comes back through each processor to
 * applyGraphicsSettings, which compares the new record with the current state to limit repaints
 * and resizing. Numbers are clamped before they are broadcast or stored.
 */
#include "PluginEditor.h"

#include "ui/look/GraveloxRounding.h"

#include <cmath>

namespace
{
/** The field's default stands in for a value that is not finite (a corrupt file or broadcast). */
float finiteOr (float v, float fallback)
{
    // Has to run before jlimit, which lets NaN through because both of its comparisons are false.
    return std::isfinite (v) ? v : fallback;
}

/** The record with every field in its range, as broadcast to all instances. */
GraveloxGraphicsSettings clampedCopy (const GraveloxGraphicsSettings& s)
{
    const GraveloxGraphicsSettings defaults;
    // Starting from a full copy carries over the fields that have no range, such as automaticFps.
    // A manualFps of 0 becomes 30 and a brightness of 2 becomes 1.3.
    auto c = s;
    c.brightness = juce::jlimit (0.6f, 1.3f, finiteOr (s.brightness, defaults.brightness));
    c.contrast = juce::jlimit (0.6f, 1.4f, finiteOr (s.contrast, defaults.contrast));
    c.manualFps = juce::jlimit (30, 360, s.manualFps);
    c.knobValuesMode = juce::jlimit (0, 2, s.knobValuesMode);
    c.editorWidth = juce::jlimit (500, 6400, s.editorWidth);
    c.editorHeight = juce::jlimit (1, 6400, s.editorHeight);
    return c;
}

/** Writes a plain value inside one gesture when its normalised form moves by more than 0.0001. */
void writeOptionParameter (NewProjectAudioProcessor& p, const char* id, float plain)
{
    auto* parameter = p.getParameters().getParameter (id);
    if (parameter == nullptr)
        return;
    // Snapping first gives a value the parameter can really hold, so the comparison below is not
    // upset by a rounding step. A value that is not finite selects the parameter's default.
    const float normalised = std::isfinite (plain)
                                 ? parameter->convertTo0to1 (parameter->getNormalisableRange().snapToLegalValue (plain))
                                 : parameter->getDefaultValue();
    // Choosing the current option again opens no gesture, so the host records no edit.
    if (std::abs (normalised - parameter->getValue()) <= 0.0001f)
        return;
    parameter->beginChangeGesture();
    parameter->setValueNotifyingHost (normalised);
    parameter->endChangeGesture();
}
} // namespace

void NewProjectAudioProcessorEditor::applyGraphicsSettings (const GraveloxGraphicsSettings& settings)
{
    if (closing)
        return;
    const GraveloxGraphicsSettings defaults;
    const float brightness = finiteOr (settings.brightness, defaults.brightness);
    const float c = juce::jlimit (0.6f, 1.4f, finiteOr (settings.contrast, defaults.contrast));
    // Read before the record is overwritten, since the decisions about the contrast stage and
    // repainting need the old values.
    const float previousContrast = graphicsSettings.contrast;
    const float previousBrightness = graphicsSettings.brightness;
    graphicsSettings = settings;
    graphicsSettings.brightness = brightness;
    graphicsSettings.contrast = c;

    // The time-of-day offset affects only what is shown and is never written into the record. With
    // 1.2 and an offset of 0.2 the sum of 1.4 is shown as 1.3, while 1.2 is kept.
    const float shownBrightness = juce::jlimit (0.6f, 1.3f, brightness + timeOfDayOffset);
    if (presetSelector != nullptr)
        presetSelector->setPopupGraphics (shownBrightness, c);

    // A changed frame rate applies from the next display refresh.
    lastFrameTime = 0.0;
    nextFrameDue = 0.0;

    const int mode = juce::jlimit (0, 2, settings.knobValuesMode);
    graphicsSettings.knobValuesMode = mode;
    for (auto* k : { &thresholdKnob, &ratioKnob, &attackKnob, &releaseKnob, &kneeKnob, &aheadKnob, &saturationKnob,
                     &dryWetKnob, &linkKnob, &gainKnob, &sidechainMixKnob, &detectorModeKnob })
        if (k->knobLookAndFeel.valueMode != mode)
        {
            k->knobLookAndFeel.valueMode = mode;
            k->repaint();
        }
    if (multibandView != nullptr && multibandView->valueDisplayMode != mode)
    {
        multibandView->valueDisplayMode = mode;
        if (mode == 2)
            multibandView->finishDetectorEdit (false);
        multibandView->repaint();
    }

    // Contrast stage: only off neutral, and it renders just the clip.
    const bool wanted = std::abs (c - 1.0f) > 0.001f;
    const bool installed = getContrastStage() != nullptr;
    // Also entered when the stage's presence does not match the setting, as on a first call whose
    // contrast equals the stored one.
    if (std::abs (c - previousContrast) > 0.0001f || wanted != installed)
    {
        // Compared with the value the effect holds, not with the previous setting, so the table is
        // rebuilt only when it is out of date.
        if (std::abs (std::min (c, 1.4f) - contrastEffect.contrast) >= 0.0001f)
        {
            contrastEffect.contrast = std::min (c, 1.4f);
            contrastEffect.updateTable();
        }
        if (wanted != installed)
            setCachedComponentImage (wanted ? new ContrastStage (*this) : nullptr);
        repaint();
    }
    else if (std::abs (brightness - previousBrightness) > 0.0001f)
    {
        repaint();
    }

    if (optionsPanel != nullptr)
        optionsPanel->showGraphics (graphicsSettings);
    if (aboutPanel != nullptr)
        aboutPanel->setShownBrightness (shownBrightness);

    // Window size; the record's height is never used for sizing.
    const int w = juce::jlimit (500, 6400, settings.editorWidth);
    // A width of 0 means that the editor has not been sized yet. An equal width skips the block,
    // so changing only colours or knob values never touches the window.
    if (getWidth() > 0 && getWidth() != w)
    {
        foldAnimating = false;
        updateBandPanelVisibility();
        // The sidechain panel adds height only while no options, about or menu overlay is shown.
        const bool open = sidechainOpen && ! optionsOpen && ! aboutOpen && overlayMenu == 0;
        const double ratio = open ? 0.743 : 0.432;
        auto* constrainer = getConstrainer();
        // The old ratio is lifted first, because it would bend the new limits and size. The new
        // one is set last, as width over height, hence the inverse. At 940 wide the window becomes
        // 406 high when folded and 698 when open.
        if (constrainer != nullptr)
            constrainer->setFixedAspectRatio (0.0);
        if (open)
            setResizeLimits (500, 372, 6400, 4755);
        else
            setResizeLimits (500, 216, 6400, 2765);
        setSize (w, GraveloxRounding::nearestEven (w * ratio));
        if (constrainer != nullptr)
            constrainer->setFixedAspectRatio (1.0 / ratio);
    }
}

void NewProjectAudioProcessorEditor::applyGraphicsFromOptions (GraveloxGraphicsSettings settings,
                                                               bool applyToAllInstances)
{
    if (closing)
        return;
    // The panel's record may carry an older size. Taking the present width keeps
    // applyGraphicsSettings from resizing this window when an option changes.
    settings.editorWidth = getWidth();
    settings.editorHeight = GraveloxRounding::nearestEven (getWidth() * (sidechainOpen ? 0.743 : 0.432));
    processor.graphicsSettings = settings;
    applyGraphicsSettings (settings);
    if (! applyToAllInstances)
        return;
    // This instance listens too and so receives the clamped record as a second pass. Other open
    // windows take on this window's width with it.
    const auto copy = clampedCopy (settings);
    // The list's lock is held over the whole walk; listeners may resize their windows (message thread).
    processor.preferences->listeners.call ([&copy] (GraveloxPreferences::Listener& l)
                                           { l.applyGraveloxGlobalGraphics (copy); });
}

void NewProjectAudioProcessorEditor::storeGraphicsAsDefault (const GraveloxGraphicsSettings& settings)
{
    if (closing)
        return;
    auto& prefs = *processor.preferences;
    const GraveloxGraphicsSettings defaults;
    // Updates the shared record in memory as well as the saved properties. Processors copy the
    // record when constructed, so running instances keep their settings.
    auto& g = prefs.graphics;
    g.brightness = juce::jlimit (0.6f, 1.3f, finiteOr (settings.brightness, defaults.brightness));
    g.contrast = juce::jlimit (0.6f, 1.4f, finiteOr (settings.contrast, defaults.contrast));
    g.automaticFps = settings.automaticFps;
    g.manualFps = juce::jlimit (30, 360, settings.manualFps);
    g.knobValuesMode = juce::jlimit (0, 2, settings.knobValuesMode);
    g.editorWidth = juce::jlimit (500, 6400, getWidth());
    g.editorHeight =
        juce::jlimit (1, 6400, GraveloxRounding::nearestEven (getWidth() * (sidechainOpen ? 0.743 : 0.432)));
    prefs.setNumber ("graphics.brightness", g.brightness);
    prefs.setNumber ("graphics.contrast", g.contrast);
    prefs.properties.setValue ("graphics.automaticFps", g.automaticFps);
    prefs.setNumber ("graphics.manualFps", g.manualFps);
    prefs.setNumber ("graphics.knobValuesMode", g.knobValuesMode);
    prefs.setNumber ("graphics.editorWidth", g.editorWidth);
    prefs.setNumber ("graphics.editorHeight", g.editorHeight);
    prefs.saveIfNeeded();
}

void NewProjectAudioProcessorEditor::applyQualityFromOptions (int quality, bool applyToAllInstances)
{
    if (closing)
        return;
    processor.setQualityIndexFromOptions (quality);
    if (! applyToAllInstances)
        return;
    // The processor clamps its own argument; this clamp is for the listeners. This instance is
    // among them, but finds its quality already set and ignores the call.
    const int q = juce::jlimit (0, 3, quality);
    processor.preferences->listeners.call ([q] (GraveloxPreferences::Listener& l)
                                           { l.applyGraveloxGlobalQuality (q); });
}

void NewProjectAudioProcessorEditor::storeQualityAsDefault (int quality)
{
    if (closing)
        return;
    auto& prefs = *processor.preferences;
    // Read when a processor is constructed, so the quality of running instances does not change.
    prefs.defaultQuality = juce::jlimit (0, 3, quality);
    prefs.setNumber ("processing.defaultQuality", prefs.defaultQuality);
    prefs.saveIfNeeded();
}

void NewProjectAudioProcessorEditor::storeAutoGainAtStartup (bool on)
{
    if (closing)
        return;
    auto& prefs = *processor.preferences;
    prefs.autoGainAtStartup = on;
    prefs.properties.setValue ("processing.autoGainAtStartup", on);
    prefs.saveIfNeeded();
}

void NewProjectAudioProcessorEditor::setFilterPhaseFromOptions (int phase)
{
    if (! closing)
        writeOptionParameter (processor, "filterPhase", (float)juce::jlimit (0, 1, phase));
}

void NewProjectAudioProcessorEditor::setRandomnessFromOptions (float percent)
{
    if (! closing)
        writeOptionParameter (processor, "analogRandomness",
                              std::isfinite (percent) ? juce::jlimit (0.0f, 100.0f, percent) : percent);
}

void NewProjectAudioProcessorEditor::powerButtonClicked()
{
    if (closing || powerButton == nullptr)
        return;
    const bool s = powerButton->getToggleState();
    powerTarget = powerLastState = s;
    powerAnimating = true;
    // Starting from the highlight shown now lets a click in the middle of a fade turn round
    // without a jump: at 0.4 the new fade begins at 0.4.
    powerAnimFrom = juce::jlimit (0.0f, 1.0f, powerHighlight);
    // 0 lets the next display refresh take its own time as the start.
    powerAnimStart = 0.0;
    powerButton->repaint();
}
