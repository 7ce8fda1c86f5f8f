/*
 * Builds the options panel and moves values both ways between its controls and the owner. User
 * actions go out through the callbacks, while the show and set methods bring values in; the
 * filling flag marks incoming changes so that they are not sent back. The controls sit in a
 * scrolled content component, the two lists lie directly over the panel, and resized derives
 * positions and fonts from GraveloxOverlayFrame. Painting goes through that frame too, with a
 * cached picture in between, so a change of look needs a repaint request to appear.
 */
#include "ui/panels/OptionsPanel.h"

#include "ui/look/GraveloxRounding.h"
#include "ui/panels/GraveloxOverlayFrame.h"

#include <algorithm>
#include <cmath>

namespace
{
// Indexed by the quality number 0 to 3, in the same order as the rows of the quality list.
const char* const qualityNames[] = { "Eco", "Good", "Better", "Ultra" };
const char* const valueModeNames[] = { "On Hover", "Always", "Never" };
const juce::Colour buttonText{ 204, 199, 175 };

/** Sets a flag for the lifetime of the scope and restores its previous value. */
struct ScopedFlag
{
    explicit ScopedFlag (bool& f)
        : flag (f)
        , previous (f)
    {
        // Restoring the earlier value instead of false lets scopes nest: an inner one ends without
        // clearing the flag for the outer one.
        flag = true;
    }
    ~ScopedFlag() { flag = previous; }
    bool& flag;
    bool previous;
};
} // namespace

// The order matters: sliders, buttons and labels get their ranges, texts and first marks before
// the control callbacks are attached, so the setup runs none of them. Fonts and text box sizes
// given here are provisional, since resized sets them again at the panel's scale.
OptionsPanel::OptionsPanel (juce::Colour background, juce::Colour accent, juce::Font heading, juce::Font body,
                            CustomLookAndFeel& mainLook)
    : backgroundColour (background)
    , accentColour (accent)
    , headingFont (heading)
    , bodyFont (body)
    , optionsLookAndFeel (accent, background, heading, body)
    , mainLookAndFeel (mainLook)
{
    setOpaque (false);
    // The component takes ownership of the cache. Passing true gives a picture without an alpha
    // channel, so the panel's painting must cover each of its pixels.
    setCachedComponentImage (new GraveloxOverlayImageCache (*this, true));
    scrollbarLookAndFeel.accentColour = accentColour;
    scrollbarLookAndFeel.backgroundColour = backgroundColour;

    viewport.setScrollBarsShown (true, false);
    viewport.setScrollOnDragMode (juce::Viewport::ScrollOnDragMode::never);
    viewport.getVerticalScrollBar().setLookAndFeel (&scrollbarLookAndFeel);
    viewport.getVerticalScrollBar().setAutoHide (true);
    // false leaves ownership with this class: content is a member and must not be deleted by the
    // viewport.
    viewport.setViewedComponent (&content, false);
    addAndMakeVisible (viewport);

    closeButton.accentColour = accentColour;
    closeButton.glyphColour = buttonText;
    closeButton.onClick = [this]
    {
        if (onClose)
            onClose();
    };
    addAndMakeVisible (closeButton);

    makeLabel (graphicsCaption, "GRAPHICS", true);
    makeLabel (brightnessLabel, "GUI BRIGHTNESS", false);
    makeLabel (contrastLabel, "GUI CONTRAST", false);
    makeLabel (frameRateLabel, "FRAME RATE", false);
    makeLabel (showValuesLabel, "SHOW VALUES", false);
    makeLabel (processingCaption, "PROCESSING", true);
    makeLabel (qualityLabel, "QUALITY", false);
    makeLabel (filterPhaseLabel, "FILTER PHASE", false);
    makeLabel (randomnessLabel, "RANDOMNESS", false);
    makeLabel (autoGainLabel, "AUTOGAIN AT STARTUP", false);
    makeLabel (autoFpsLabel, "Auto (monitor)", false);

    auto style = [this] (GraveloxOptionsActionButton& b)
    { b.setGraveloxStyle (accentColour, backgroundColour.brighter (0.015f), buttonText, headingFont); };
    for (auto* b : { &graphicsDefaultButton, &graphicsApplyAllButton, &processingDefaultButton,
                     &processingApplyAllButton, &qualityButton, &showValuesButton, &linearPhaseButton,
                     &minimumPhaseButton, &autoGainOffButton, &autoGainOnButton })
    {
        b->tracking = 0.015f;
        style (*b);
    }
    for (auto& e : qualityPopup.entries)
        style (e);
    showValuesPopup.setGraveloxStyle (accentColour, backgroundColour.brighter (0.015f), buttonText, headingFont);

    configureSlider (brightnessSlider, 60.0, 130.0, 1.0, " %");
    // Puts 100 at the middle of the track, where the plain range 60..130 would have 95.
    brightnessSlider.setSkewFactorFromMidPoint (100.0);
    brightnessSlider.setDoubleClickReturnValue (true, 100.0);
    configureSlider (contrastSlider, 60.0, 140.0, 1.0, " %");
    contrastSlider.setSkewFactorFromMidPoint (100.0);
    contrastSlider.setDoubleClickReturnValue (true, 100.0);
    configureSlider (frameRateSlider, 30.0, 360.0, 1.0, " FPS");
    configureSlider (randomnessSlider, 0.0, 100.0, 0.1, " %");
    randomnessSlider.setSkewFactor (1.0);
    randomnessSlider.setDoubleClickReturnValue (true, 25.0);

    autoFpsSwitch.setButtonText ({});
    autoFpsSwitch.setComponentID ("gravelox-options-switch");
    autoFpsSwitch.setLookAndFeel (&mainLookAndFeel);
    autoFpsSwitch.setClickingTogglesState (true);
    content.addAndMakeVisible (autoFpsSwitch);

    auto addButton = [this] (GraveloxOptionsActionButton& b, const juce::String& text)
    {
        b.setButtonText (text);
        content.addAndMakeVisible (b);
    };
    addButton (showValuesButton, "On Hover");
    showValuesButton.hasArrow = true;
    addButton (graphicsDefaultButton, "Set as default");
    addButton (graphicsApplyAllButton, "Apply to all instances");
    addButton (qualityButton, "Good");
    qualityButton.hasArrow = true;
    addButton (linearPhaseButton, "Linear Phase");
    addButton (minimumPhaseButton, "Minimum Phase");
    addButton (autoGainOffButton, "Off");
    addButton (autoGainOnButton, "On");
    addButton (processingDefaultButton, "Set as default");
    addButton (processingApplyAllButton, "Apply to all instances");
    for (auto* b :
         { &graphicsDefaultButton, &graphicsApplyAllButton, &processingDefaultButton, &processingApplyAllButton })
        b->dimIdleFace = true;
    linearPhaseButton.selected = true;
    autoGainOnButton.selected = true;
    // The first mark agrees with the button text set above: row 1 of the list is "Good".
    qualityPopup.entries[1].selected = true;

    linearPhaseButton.setTooltip ("Linear-phase FIR oversampling and fourth-order DC filtering with host-reported "
                                  "latency. Multiband uses symmetric FIR crossovers.");
    minimumPhaseButton.setTooltip ("Low-latency causal multiband crossover. Uses the same FIR saturation oversampling "
                                   "as Linear Phase; Ahead and OS can add latency.");
    randomnessSlider.setTooltip ("25% is the subtle factory default. Increase for subtle left/right component "
                                 "variation, slow parameter drift and restrained tape wow/flutter. 0% is fully "
                                 "neutral.");
    const juce::String autoGainTip ("Default AutoGain state for new Gravelox instances. Saved projects and existing "
                                    "instances keep their current state.");
    autoGainOffButton.setTooltip (autoGainTip);
    autoGainOnButton.setTooltip (autoGainTip);

    for (auto* s : { &brightnessSlider, &contrastSlider, &frameRateSlider })
        s->onValueChange = [this] { graphicsControlChanged(); };
    autoFpsSwitch.onClick = [this]
    {
        // The rate update runs first, because the record sent next reads its frame rate from the
        // slider.
        automaticRateUpdate();
        graphicsControlChanged();
    };
    randomnessSlider.onValueChange = [this]
    {
        if (! filling && onRandomnessChanged)
            onRandomnessChanged ((float)randomnessSlider.getValue());
    };
    showValuesButton.onClick = [this] { toggleShowValuesList(); };
    showValuesPopup.onItemChosen = [this] (int i)
    {
        // knobValuesMode is set before the report, as currentRecord reads it.
        knobValuesMode = juce::jlimit (0, 2, i);
        showValuesButton.setButtonText (valueModeNames[knobValuesMode]);
        showValuesPopup.setSelectedIndex (knobValuesMode);
        graphicsControlChanged();
    };
    showValuesPopup.onVisibilityChanged = [this] (bool v)
    {
        // The arrow button follows its list here, whichever way the list was closed: by a choice,
        // a press outside or the panel hiding.
        if (showValuesButton.listOpen != v)
        {
            showValuesButton.listOpen = v;
            showValuesButton.repaint();
        }
    };
    graphicsDefaultButton.onClick = [this]
    {
        if (onGraphicsSetAsDefault)
            onGraphicsSetAsDefault (currentRecord());
    };
    graphicsApplyAllButton.onClick = [this]
    {
        if (onGraphicsChanged)
            onGraphicsChanged (currentRecord(), true);
    };
    qualityButton.onClick = [this] { toggleQualityList(); };
    qualityPopup.onItemChosen = [this] (int i)
    {
        // The panel updates itself before the owner hears of it. Choosing the current entry again
        // changes nothing in the panel but is still reported.
        qualityUpdate (i);
        if (onQualityChanged)
            onQualityChanged (juce::jlimit (0, 3, i), false);
    };
    qualityPopup.onVisibilityChanged = [this] (bool v)
    {
        if (qualityButton.listOpen != v)
        {
            qualityButton.listOpen = v;
            qualityButton.repaint();
        }
    };
    linearPhaseButton.onClick = [this]
    {
        // Passing the slider's own value back leaves randomness as it is, so just the two phase
        // marks change.
        showProcessing (0, (float)randomnessSlider.getValue());
        if (onFilterPhaseChanged)
            onFilterPhaseChanged (0);
    };
    minimumPhaseButton.onClick = [this]
    {
        showProcessing (1, (float)randomnessSlider.getValue());
        if (onFilterPhaseChanged)
            onFilterPhaseChanged (1);
    };
    autoGainOffButton.onClick = [this]
    {
        showAutoGainAtStartup (false);
        if (onAutoGainAtStartupChanged)
            onAutoGainAtStartupChanged (false);
    };
    autoGainOnButton.onClick = [this]
    {
        showAutoGainAtStartup (true);
        if (onAutoGainAtStartupChanged)
            onAutoGainAtStartupChanged (true);
    };
    processingDefaultButton.onClick = [this]
    {
        if (onQualitySetAsDefault)
            onQualitySetAsDefault (quality);
    };
    processingApplyAllButton.onClick = [this]
    {
        if (onQualityChanged)
            onQualityChanged (quality, true);
    };

    // The lists are children of the panel, not of content, so the viewport neither scrolls nor
    // clips them. They start hidden.
    addChildComponent (qualityPopup);
    addChildComponent (showValuesPopup);
}

// Takes apart what refers to members. The lists are hidden while their callbacks are still set,
// then the callbacks are cleared so that nothing calls into a half-destroyed panel. Look-and-feel
// pointers are reset because a JUCE component must not outlive the one it uses, and the viewport
// lets go of content before both are destroyed.
OptionsPanel::~OptionsPanel()
{
    qualityPopup.setVisible (false);
    qualityPopup.onItemChosen = nullptr;
    qualityPopup.onVisibilityChanged = nullptr;
    showValuesPopup.setVisible (false);
    showValuesPopup.onItemChosen = nullptr;
    showValuesPopup.onVisibilityChanged = nullptr;
    autoFpsSwitch.setLookAndFeel (nullptr);
    for (auto* s : { &brightnessSlider, &contrastSlider, &frameRateSlider, &randomnessSlider })
        s->setLookAndFeel (nullptr);
    viewport.getVerticalScrollBar().setLookAndFeel (nullptr);
    viewport.setViewedComponent (nullptr, false);
}

void OptionsPanel::makeLabel (juce::Label& label, const juce::String& text, bool caption)
{
    label.setText (text, juce::dontSendNotification);
    label.setColour (juce::Label::textColourId, caption ? juce::Colour (219, 214, 198) : juce::Colour (145, 150, 150));
    label.setFont (caption ? headingFont : bodyFont);
    label.getProperties().set ("graveloxTracking", 0.015);
    label.getProperties().set ("graveloxNoTextShadow", true);
    label.setJustificationType (juce::Justification::centredLeft);
    label.setInterceptsMouseClicks (false, false);
    content.addAndMakeVisible (label);
}

// Sets up one slider with a text box of 68 x 23, which resized replaces by a scaled size. The
// slider refers to optionsLookAndFeel from here on, so the destructor has to detach it.
void OptionsPanel::configureSlider (juce::Slider& slider, double minimum, double maximum, double step,
                                    const juce::String& suffix)
{
    slider.setLookAndFeel (&optionsLookAndFeel);
    slider.setSliderStyle (juce::Slider::LinearHorizontal);
    slider.setTextBoxStyle (juce::Slider::TextBoxRight, false, 68, 23);
    slider.setRange (minimum, maximum, step);
    slider.setTextValueSuffix (suffix);
    slider.setColour (juce::Slider::textBoxTextColourId, juce::Colour (211, 208, 189));
    slider.setColour (juce::Slider::textBoxBackgroundColourId, backgroundColour.darker (0.42f));
    slider.setColour (juce::Slider::textBoxOutlineColourId, juce::Colours::black.withAlpha (0.52f));
    content.addAndMakeVisible (slider);
}

// Builds a record from the controls as they stand, without changing anything. The sliders show
// percent and the record holds factors, so 130 % becomes 1.3.
GraveloxGraphicsSettings OptionsPanel::currentRecord() const
{
    GraveloxGraphicsSettings r;
    r.brightness = (float)(brightnessSlider.getValue() / 100.0);
    r.contrast = (float)(contrastSlider.getValue() / 100.0);
    r.automaticFps = autoFpsSwitch.getToggleState();
    r.manualFps = (int)frameRateSlider.getValue();
    r.knobValuesMode = knobValuesMode;
    r.editorWidth = 940;
    r.editorHeight = 416;
    return r;
}

// Sends the current record with the flag for all instances off, unless the controls are being
// filled by code. Without that test, showing settings from the owner could send them straight
// back.
void OptionsPanel::graphicsControlChanged()
{
    if (! filling && onGraphicsChanged)
        onGraphicsChanged (currentRecord(), false);
}

// Fits the frame rate slider to the Auto switch. With Auto on, a 144 Hz monitor gives range
// 30..360 and value 144, and a 500 Hz one stretches the range to 500. With no detected rate (0)
// the value stays. Switching Auto off returns the limit to 360, and the slider can be moved again.
// filling is set throughout, so a value altered by the new range is not reported from here.
void OptionsPanel::automaticRateUpdate()
{
    ScopedFlag scoped (filling);
    if (autoFpsSwitch.getToggleState())
    {
        frameRateSlider.setRange (30.0, (double)std::max (360, detectedMonitorFps), 1.0);
        if (detectedMonitorFps > 0)
            frameRateSlider.setValue (detectedMonitorFps, juce::dontSendNotification);
    }
    else
    {
        frameRateSlider.setRange (30.0, 360.0, 1.0);
    }
    frameRateSlider.setEnabled (! autoFpsSwitch.getToggleState());
}

// Repaints just on a real change; each repaint would otherwise invalidate part of the cached
// picture.
void OptionsPanel::mark (GraveloxOptionsActionButton& button, bool selected)
{
    if (button.selected == selected)
        return;
    button.selected = selected;
    button.repaint();
}

// Limits the index to 0..3 and shows it on the button and in the list; it does not call the owner.
// An unchanged quality returns early, so repeated calls cost no repaint.
void OptionsPanel::qualityUpdate (int index)
{
    const int c = juce::jlimit (0, 3, index);
    if (c == quality)
        return;
    quality = c;
    qualityButton.setButtonText (qualityNames[c]);
    for (int i = 0; i < 4; ++i)
        mark (qualityPopup.entries[(size_t)i], i == c);
}

// The list gets the panel's own bounds, so panel and list coordinates are the same. The button
// lives in the scrolled content, and getLocalArea takes the scroll position into account.
void OptionsPanel::placeQualityList()
{
    qualityPopup.setBounds (getLocalBounds());
    const auto anchor = getLocalArea (&content, qualityButton.getBounds());
    qualityPopup.placeEntries (anchor, (float)getWidth() / 940.0f);
    qualityPopup.repaint();
}

void OptionsPanel::placeShowValuesList()
{
    showValuesPopup.setBounds (getLocalBounds());
    showValuesPopup.positionBelow (getLocalArea (&content, showValuesButton.getBounds()), (float)getWidth() / 940.0f);
}

// Opens or closes the quality list; the other list is closed first, so the two are not open
// together. When opening, the list is marked and placed before it becomes visible, so it does not
// appear in an old position. The close button is raised last to stay clickable above the list's
// covering area.
void OptionsPanel::toggleQualityList()
{
    showValuesPopup.setVisible (false);
    if (qualityPopup.isVisible())
    {
        qualityPopup.setVisible (false);
        return;
    }
    for (int i = 0; i < 4; ++i)
        mark (qualityPopup.entries[(size_t)i], i == quality);
    placeQualityList();
    qualityPopup.setVisible (true);
    qualityPopup.toFront (false);
    closeButton.toFront (false);
}

// Same sequence as for the quality list: the selected index and the position are settled before
// the list is shown.
void OptionsPanel::toggleShowValuesList()
{
    qualityPopup.setVisible (false);
    if (showValuesPopup.isVisible())
    {
        showValuesPopup.setVisible (false);
        return;
    }
    showValuesPopup.setBounds (getLocalBounds());
    showValuesPopup.setSelectedIndex (knobValuesMode);
    placeShowValuesList();
    showValuesPopup.setVisible (true);
    showValuesPopup.toFront (false);
    closeButton.toFront (false);
}

// Keeps the tint within 0.6..1.3, so brightness 1.25 with offset 0.1 is shown as 1.3. The tint is
// painted over the children, hence the repaint of the whole panel.
void OptionsPanel::updateShownBrightness (float value)
{
    const float b = juce::jlimit (0.6f, 1.3f, value);
    if (std::abs (b - shownBrightness) <= 1e-6f)
        return;
    shownBrightness = b;
    repaint();
}

// Shows settings without reporting them. The frame rate range is set before the value, since a
// slider limits a value to its current range and 500 would be cut to 360. With Auto on and a known
// monitor rate the slider shows that rate, otherwise the stored manual one.
void OptionsPanel::showGraphics (const GraveloxGraphicsSettings& settings)
{
    {
        ScopedFlag scoped (filling);
        brightnessSlider.setValue (settings.brightness * 100.0, juce::dontSendNotification);
        contrastSlider.setValue (settings.contrast * 100.0, juce::dontSendNotification);
        frameRateSlider.setRange (30.0, settings.automaticFps ? (double)std::max (360, detectedMonitorFps) : 360.0,
                                  1.0);
        frameRateSlider.setValue (settings.automaticFps && detectedMonitorFps > 0 ? detectedMonitorFps
                                                                                  : settings.manualFps,
                                  juce::dontSendNotification);
        autoFpsSwitch.setToggleState (settings.automaticFps, juce::dontSendNotification);
        frameRateSlider.setEnabled (! settings.automaticFps);
        knobValuesMode = juce::jlimit (0, 2, settings.knobValuesMode);
        showValuesButton.setButtonText (valueModeNames[knobValuesMode]);
        showValuesPopup.setSelectedIndex (knobValuesMode);
    }
    updateShownBrightness (settings.brightness + brightnessOffset);
}

void OptionsPanel::showQuality (int q)
{
    qualityUpdate (q);
}

void OptionsPanel::showProcessing (int phase, float randomness)
{
    ScopedFlag scoped (filling);
    mark (linearPhaseButton, phase == 0);
    mark (minimumPhaseButton, phase != 0);
    const float r = juce::jlimit (0.0f, 100.0f, randomness);
    if (std::abs (randomnessSlider.getValue() - r) > 0.05)
        randomnessSlider.setValue (r, juce::dontSendNotification);
}

// Values below 1 mean unknown and are stored as 0; others are limited to 30..1000, so 24 becomes
// 30. The slider follows at once if Auto is on; when the rate becomes unknown it keeps its last
// value.
void OptionsPanel::setDetectedMonitorFps (int fps)
{
    const int d = fps < 1 ? 0 : juce::jlimit (30, 1000, fps);
    if (d == detectedMonitorFps)
        return;
    detectedMonitorFps = d;
    if (autoFpsSwitch.getToggleState() && fps > 0)
    {
        ScopedFlag scoped (filling);
        frameRateSlider.setRange (30.0, (double)std::max (360, d), 1.0);
        frameRateSlider.setValue (d, juce::dontSendNotification);
    }
}

void OptionsPanel::showAutoGainAtStartup (bool on)
{
    mark (autoGainOnButton, on);
    mark (autoGainOffButton, ! on);
}

// The offset changes the tint alone. The slider keeps the user's value, and currentRecord leaves
// the offset out.
void OptionsPanel::setBrightnessOffset (float offset)
{
    if (std::abs (offset - brightnessOffset) <= 1e-6f)
        return;
    brightnessOffset = offset;
    updateShownBrightness ((float)(brightnessSlider.getValue() / 100.0) + offset);
}

// resized hands the new accent to the buttons and lists as part of restyling them. The explicit
// repaint is needed because the layout itself stays the same and may not trigger one.
void OptionsPanel::setAccentColour (juce::Colour accent)
{
    if (accent == accentColour)
        return;
    accentColour = accent;
    optionsLookAndFeel.accentColour = accent;
    scrollbarLookAndFeel.accentColour = accent;
    closeButton.accentColour = accent;
    resized();
    repaint();
}

// A list left open would reappear with the panel, so both are closed when it hides.
void OptionsPanel::visibilityChanged()
{
    if (! isVisible())
    {
        qualityPopup.setVisible (false);
        showValuesPopup.setVisible (false);
    }
}

// Finds the help for a component or its nearest listed parent, stopping at this panel. A slider's
// text box thus climbs to the slider and a row of the quality list to the list. On false, title
// and text are left untouched.
bool OptionsPanel::getHelpForComponent (const juce::Component* component, juce::String& title, juce::String& text) const
{
    struct Entry
    {
        std::initializer_list<const juce::Component*> components;
        const char* title;
        const char* first;
        const char* second;
    };
    const Entry entries[] = {
        { { &closeButton }, "Close", "Returns to the main Gravelox GUI.", nullptr },
        { { &brightnessSlider, &brightnessLabel },
          "GUI Brightness",
          "Changes how bright the interface appears. It has no effect on audio processing.",
          "Tip: Lower the brightness in a dark studio to reduce fatigue during long sessions." },
        { { &contrastSlider, &contrastLabel },
          "GUI Contrast",
          "Changes separation between light and dark interface elements without affecting the sound. 100% is "
          "neutral.",
          "Tip: Keep labels readable without sacrificing subtle meter detail." },
        { { &autoFpsSwitch, &autoFpsLabel },
          "Auto Frame Rate",
          "Matches GUI updates to the detected monitor refresh rate; audio timing is independent.",
          "Tip: Use Auto when the interface feels smooth and CPU usage stays comfortable." },
        { { &frameRateSlider, &frameRateLabel },
          "Frame Rate",
          "Limits the visual update rate when Auto is disabled. It does not set the audio sample rate.",
          "Tip: Lower it if multiple plugin windows compete for GPU or UI resources." },
        { { &showValuesButton, &showValuesPopup, &showValuesLabel },
          "Show Values",
          "On Hover reveals knob values and the lower detector range while hovering or editing. Always keeps them "
          "visible; Never hides them.",
          "Audio processing and stored detector ranges are unchanged." },
        { { &graphicsDefaultButton },
          "Graphics Default",
          "Saves your current Graphics controls AND window size as the default for future Gravelox instances.",
          "Tip: Resize the window to your preferred size before choosing Set as default." },
        { { &graphicsApplyAllButton },
          "Apply Graphics to All",
          "Copies Graphics controls AND the current window width to other active Gravelox instances.",
          "Tip: Each instance retains its Sidechain open/closed state; only its aspect-correct window size changes." },
        { { &qualityButton, &qualityPopup, &qualityLabel },
          "Quality",
          "Controls saturation oversampling (1x/2x/4x/8x). The compressor always uses the same 32-section Hilbert "
          "detector. At Saturation 0, oversampling is skipped.",
          nullptr },
        { { &linearPhaseButton },
          "Linear Phase",
          "Uses symmetric FIR crossovers for linear-phase multiband processing. Crossover latency depends on the "
          "active frequency boundaries. Both phase modes use the same saturation oversampling.",
          nullptr },
        { { &minimumPhaseButton },
          "Minimum Phase",
          "Uses causal IIR crossovers without additional crossover latency. The phase response is "
          "frequency-dependent. Ahead and saturation oversampling may still add latency.",
          nullptr },
        { { &filterPhaseLabel },
          "Filter Phase",
          "Selects the multiband crossover phase response: symmetric FIR for Linear Phase or causal IIR for Minimum "
          "Phase. Saturation oversampling is identical in both modes.",
          nullptr },
        { { &randomnessSlider, &randomnessLabel },
          "Randomness",
          "Introduces channel differences, slow drift and tape-like wow/flutter. Larger values can add movement but "
          "also reduce pitch and stereo stability.",
          "Tip: Test it on sustained pads and vocals, then check bass focus and mono compatibility before using "
          "stronger settings." },
        { { &autoGainOffButton, &autoGainOnButton, &autoGainLabel },
          "AutoGain at Startup",
          "Choose whether AutoGain is enabled in new Gravelox instances. The preference is saved immediately. "
          "Existing instances and recalled projects are unchanged.",
          nullptr },
        { { &processingDefaultButton },
          "Processing Default",
          "Saves Compressor/Saturator quality for new Gravelox instances.",
          nullptr },
        { { &processingApplyAllButton },
          "Apply Processing to All",
          "Applies Compressor/Saturator quality to active Gravelox instances.",
          nullptr },
    };

    for (auto* c = component; c != nullptr && c != this; c = c->getParentComponent())
        for (const auto& e : entries)
            for (auto* candidate : e.components)
                if (candidate == c)
                {
                    title = e.title;
                    text = e.first;
                    if (e.second != nullptr)
                        text << "\n" << e.second;
                    return true;
                }
    return false;
}

// Recomputes the complete layout from the panel's size: frame, fonts, left column, right column,
// the lower button pairs, divider, content size and last the open lists. Later steps read bounds
// set by earlier ones, so the order must hold.
void OptionsPanel::resized()
{
    const auto f = GraveloxOverlayFrame::forSize (getWidth(), getHeight());
    f.apply (viewport, closeButton, content);
    const float s = f.s;
    auto r = [&f] (double k) { return f.r (k); };

    optionsLookAndFeel.uiScale = std::max (0.5f, s);
    const int tbw = r (76), tbh = r (25);
    // Setting the style makes a JUCE slider rebuild its text box, so it is done just when the
    // rounded size changes.
    if (tbw != textBoxWidth || tbh != textBoxHeight)
    {
        textBoxWidth = tbw;
        textBoxHeight = tbh;
        for (auto* sl : { &brightnessSlider, &contrastSlider, &frameRateSlider, &randomnessSlider })
            sl->setTextBoxStyle (juce::Slider::TextBoxRight, false, tbw, tbh);
    }

    graphicsCaption.setFont (headingFont.withHeight (20.0f * s));
    processingCaption.setFont (headingFont.withHeight (20.0f * s));
    for (auto* l : { &brightnessLabel, &contrastLabel, &frameRateLabel, &showValuesLabel, &qualityLabel,
                     &filterPhaseLabel, &randomnessLabel, &autoGainLabel })
        l->setFont (headingFont.withHeight (16.0f * s));
    autoFpsLabel.setFont (bodyFont.withHeight (17.5f * s));

    const auto fill = backgroundColour.brighter (0.015f);
    auto style = [&] (GraveloxOptionsActionButton& b, float height)
    { b.setGraveloxStyle (accentColour, fill, buttonText, headingFont.withHeight (height * s)); };
    for (auto* b :
         { &graphicsDefaultButton, &graphicsApplyAllButton, &processingDefaultButton, &processingApplyAllButton })
        style (*b, 17.0f);
    style (qualityButton, 18.0f);
    style (showValuesButton, 18.0f);
    for (auto& e : qualityPopup.entries)
    {
        style (e, 17.0f);
        e.tracking = 0.015f;
    }
    showValuesPopup.setGraveloxStyle (accentColour, fill, buttonText, headingFont.withHeight (17.0f * s));
    for (auto* b : { &linearPhaseButton, &minimumPhaseButton, &autoGainOffButton, &autoGainOnButton })
        style (*b, 16.5f);

    const int x0 = f.x0, x1 = f.x1, w = f.controlWidth;
    graphicsCaption.setBounds (x0, r (3), w, r (26));
    showValuesLabel.setBounds (x0, r (28), w, r (19));
    showValuesButton.setBounds (x0, r (49), w, r (32));
    brightnessLabel.setBounds (x0, r (86), w, r (19));
    brightnessSlider.setBounds (x0, r (107), w, r (28));
    contrastLabel.setBounds (x0, r (137), w, r (19));
    contrastSlider.setBounds (x0, r (158), w, r (27));
    frameRateLabel.setBounds (x0, r (187), w, r (19));
    const int switchWidth = r (41.36);
    autoFpsLabel.setBounds (x0, r (208), std::max (1, w - switchWidth - r (12)), r (24));
    // Centres the switch in the 24 px row: at scale 1 it is 21 high, so it sits (24 - 21) / 2 = 1
    // px lower.
    autoFpsSwitch.setBounds (x0 + w - switchWidth, r (208) + (r (24) - r (21.15)) / 2, switchWidth, r (21.15));
    frameRateSlider.setBounds (x0, r (237), w, r (27));

    processingCaption.setBounds (x1, r (3), w, r (26));
    qualityLabel.setBounds (x1, r (28), w, r (19));
    qualityButton.setBounds (x1, r (50), w, r (32));
    filterPhaseLabel.setBounds (x1, r (94), w, r (19));
    // The second button takes what the first leaves, so the pair fills w even when it divides
    // unevenly: 397 gives 196, a gap of 4 and 197.
    const int half = (w - r (4)) / 2;
    linearPhaseButton.setBounds (x1, r (117), half, r (32));
    minimumPhaseButton.setBounds (x1 + half + r (4), r (117), w - half - r (4), r (32));
    randomnessLabel.setBounds (x1, r (161), w, r (19));
    randomnessSlider.setBounds (x1, r (184), w, r (28));
    autoGainLabel.setBounds (x1, r (214), w, r (19));
    autoGainOffButton.setBounds (x1, r (237), half, r (27));
    autoGainOnButton.setBounds (x1 + half + r (4), r (237), w - half - r (4), r (27));

    // At scale 1 q = 34 - 29 = 5 and d = 243 - 237 = 6. Both columns end their controls at 264, so
    // the button pairs start at 275 on either side and the second buttons at 309.
    const int q = std::max (1, r (34) - graphicsCaption.getBottom());
    const int d = r (243) - frameRateSlider.getY();
    const int pair = r (32) + r (2);
    graphicsDefaultButton.setBounds (x0, frameRateSlider.getBottom() + d + q, w, r (32));
    graphicsApplyAllButton.setBounds (x0, graphicsDefaultButton.getY() + pair, w, r (32));
    processingDefaultButton.setBounds (x1, autoGainOffButton.getBottom() + d + q, w, r (32));
    processingApplyAllButton.setBounds (x1, processingDefaultButton.getY() + pair, w, r (32));

    // The lowest button ends at 341 at scale 1, so content needs 344. On a 416 px high panel the
    // viewport has 400, so content is 400 high and nothing scrolls; at the same width, scrolling
    // starts once the viewport drops below 344.
    const int bottom = std::max (graphicsApplyAllButton.getBottom(), processingApplyAllButton.getBottom());
    GraveloxOverlayFrame::placeDivider (content, (float)(f.column + f.gap / 2), (float)graphicsCaption.getY(),
                                        (float)bottom);
    content.setSize (f.contentWidth, std::max (viewport.getHeight(), bottom + r (3)));

    // Open lists are placed again only now, after the buttons that anchor them have moved.
    qualityPopup.setBounds (getLocalBounds());
    if (qualityPopup.isVisible())
    {
        placeQualityList();
        qualityPopup.toFront (false);
    }
    showValuesPopup.setBounds (getLocalBounds());
    if (showValuesPopup.isVisible())
    {
        placeShowValuesList();
        showValuesPopup.toFront (false);
    }
    // Raising the lists above put them over the close button, so it goes back on top.
    closeButton.toFront (false);
}

void OptionsPanel::alphaChanged()
{
    GraveloxOverlayFrame::alphaChanged (*this);
}

void OptionsPanel::paint (juce::Graphics& g)
{
    GraveloxOverlayFrame::paintBackground (g, menuBackground, *this, viewport, content, closeButton, backgroundColour);
}

// Runs after the children are painted, so the shade and brightness tint cover the controls too.
// The result is part of the cached picture.
void OptionsPanel::paintOverChildren (juce::Graphics& g)
{
    GraveloxOverlayFrame::paintOver (g, topShade, *this, shownBrightness);
}
