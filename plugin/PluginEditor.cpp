/*
 * Builds and tears down the plugin's editor window, and keeps the process-wide registry and clocks
 * that open editors share. The constructor works in a fixed order: colours and fonts, window size,
 * controls and their parameter attachments, overlays and preset bar, sidechain and multiband
 * views, then the restored band selection. It joins the registry and starts the display-refresh
 * callback at the very end, when the children those reach exist. The destructor first stops the
 * callbacks, then leaves the registry, clears the handlers that capture the editor, closes open
 * drag gestures and drops the attachments before the views. Time is read through
 * GraveloxEditorClock, whose sources can be replaced.
 */
#include "PluginEditor.h"

#include "presets/GraveloxPresetStore.h"
#include "ui/fonts/GraveloxFonts.h"

#include <algorithm>
#include <cmath>
#include <vector>

namespace
{
/** Every open editor of the process; message thread only. */
struct GraveloxEditorLoad
{
    // Non-owning pointers. An editor adds itself as one of the constructor's last steps and
    // removes itself early in the destructor, so an entry points to a fully built editor.
    std::vector<NewProjectAudioProcessorEditor*> editors;
    int showingCount = 0;
    // Time of the last count in seconds. A negative value marks the cached count as stale, which
    // is how opening or closing an editor forces a fresh one.
    double lastCountTime = -1.0;
    // Shared by the open editors through registryMovedUntil() and set back to 0 when the last of
    // them closes, so a later editor does not inherit an old time.
    double movedUntil = 0.0;
};

// The function-local static is created on first use and then lives as long as the process, so the
// registry outlasts any single editor.
GraveloxEditorLoad& graveloxEditorLoad()
{
    static GraveloxEditorLoad load;
    return load;
}

// An empty function means that the real clock is used; the same holds for the two sources below.
std::function<double()>& secondsSource()
{
    static std::function<double()> source;
    return source;
}

std::function<juce::uint32()>& millisecondsSource()
{
    static std::function<juce::uint32()> source;
    return source;
}

std::function<double()>& timeOfDaySource()
{
    static std::function<double()> source;
    return source;
}
} // namespace

double GraveloxEditorClock::nowSeconds()
{
    auto& source = secondsSource();
    // The JUCE counter is in milliseconds, so 2500.0 becomes 2.5 seconds. A replacement source has
    // to return seconds itself, as its value is not scaled.
    return source ? source() : juce::Time::getMillisecondCounterHiRes() * 0.001;
}

juce::uint32 GraveloxEditorClock::milliseconds()
{
    auto& source = millisecondsSource();
    // An unsigned 32-bit count of milliseconds wraps to 0 after about 49.7 days, so intervals
    // should be taken by unsigned subtraction and not by comparing two readings.
    return source ? source() : juce::Time::getMillisecondCounter();
}

// Replaces both sources in one call. Each is tested separately when read, so an empty function for
// either one puts that clock back on the system time while the other stays replaced.
void GraveloxEditorClock::setSource (std::function<double()> seconds, std::function<juce::uint32()> millis)
{
    secondsSource() = std::move (seconds);
    millisecondsSource() = std::move (millis);
}

// Local time as a fraction of the day, from 0 to just under 24: 18:30:36 gives 18 + 0.5 + 0.01 =
// 18.51. A replacement source is returned as it is, with no range check.
double GraveloxEditorClock::hourOfDay()
{
    if (auto& source = timeOfDaySource())
        return source();
    const auto now = juce::Time::getCurrentTime();
    return now.getHours() + now.getMinutes() / 60.0 + now.getSeconds() / 3600.0;
}

void GraveloxEditorClock::setTimeOfDaySource (std::function<double()> hours)
{
    timeOfDaySource() = std::move (hours);
}

// Counts registered editors whether or not they are showing; recountShowingEditors() gives the
// visible ones.
int NewProjectAudioProcessorEditor::registeredEditorCount()
{
    return (int)graveloxEditorLoad().editors.size();
}

// Compares addresses and does not dereference the argument, so it can be asked about an editor
// that may already have been deleted.
bool NewProjectAudioProcessorEditor::isRegistered (const NewProjectAudioProcessorEditor* editor)
{
    const auto& e = graveloxEditorLoad().editors;
    return std::find (e.begin(), e.end(), editor) != e.end();
}

// Returns a count that may be up to 0.2 s old, so that frequent callers do not walk the registry
// each time. After a count at 10.0, a call at 10.1 gets the cached number and one at 10.25 counts
// again.
int NewProjectAudioProcessorEditor::recountShowingEditors (double hiNow)
{
    auto& load = graveloxEditorLoad();
    // The last condition covers a clock that has gone back, for instance after setSource().
    // Without it a count taken at 500.0 would stay frozen until the new clock had passed 500.2.
    if (load.lastCountTime < 0.0 || hiNow - load.lastCountTime >= 0.2 || load.lastCountTime > hiNow)
    {
        load.showingCount =
            (int)std::count_if (load.editors.begin(), load.editors.end(),
                                [] (const NewProjectAudioProcessorEditor* e) { return e->editorShowing(); });
        load.lastCountTime = hiNow;
    }
    return load.showingCount;
}

// Hands out a reference into the registry, so a write by one editor is seen by the others. Like
// the rest of the registry it belongs to the message thread.
double& NewProjectAudioProcessorEditor::registryMovedUntil()
{
    return graveloxEditorLoad().movedUntil;
}

NewProjectAudioProcessorEditor::NewProjectAudioProcessorEditor (NewProjectAudioProcessor& p)
    : juce::AudioProcessorEditor (p)
    , processor (p)
{
    auto& state = processor.getParameters().state;
    helpButton.setName ("Help");
    helpButton.setClickingTogglesState (true);

    setMouseCursor (juce::MouseCursor::NormalCursor);
    setOpaque (true);
    // Has to be set before the options and about panels are created further down, since both take
    // their brightness from it.
    timeOfDayOffset = getTimeOfDayBrightnessOffset();

    panelColour = juce::Colour (20, 21, 25).brighter (0.055f);
    panelColour = panelColour.withMultipliedSaturation (0.96f).darker (0.015f);
    accentColour = juce::Colour (210, 153, 14).brighter (0.06f).withMultipliedSaturation (0.8256f);
    textColour = juce::Colour (204, 199, 175).withMultipliedSaturation (0.96f).brighter (0.027f);
    dimTextColour = juce::Colour (139, 145, 146).darker (0.94f).withMultipliedSaturation (0.96f);

    lightTypeface = GraveloxFonts::createMontserratLight();
    mediumTypeface = GraveloxFonts::createMontserratMedium();
    regularTypeface = GraveloxFonts::getMontserratRegular();
    // The bundled typefaces may be null. The body text then falls back from regular to light and
    // finally to JUCE's default font at height 14; title and caption fonts fall back to this
    // result.
    bodyFont = regularTypeface != nullptr ? juce::Font (regularTypeface)
               : lightTypeface != nullptr ? juce::Font (lightTypeface)
                                          : juce::Font (14.0f);
    titleFont = lightTypeface != nullptr ? juce::Font (lightTypeface) : bodyFont;
    captionFont = (lightTypeface != nullptr ? juce::Font (lightTypeface) : bodyFont).withExtraKerningFactor (0.04f);

    // Reads a stored popup size and brings it into lo..hi. For the width below, a missing value
    // gives 450, 100 gives 290, 2000 gives 1200 and 450.9 is cut to 450.
    const auto readStoredPopupSize = [&state] (const char* name, int def, int lo, int hi)
    {
        const auto v = state.getProperty (name);
        double d = def;
        if (! v.isVoid())
        {
            const double read = (double)v;
            // NaN, infinity and non-scalar values keep the default. Text is accepted because a
            // state restored from XML holds its properties as strings; text without a number
            // converts to 0 and so ends at the lower limit.
            if (std::isfinite (read) && (v.isInt() || v.isInt64() || v.isDouble() || v.isBool() || v.isString()))
                d = read;
        }
        if (d < lo)
            return lo;
        // The upper limit is applied while the value is still a double, because converting a
        // double that does not fit into an int is undefined behaviour.
        return (int)std::min (d, (double)hi);
    };
    helpPopupWidth = readStoredPopupSize ("ui_helpPopupWidth", 450, 290, 1200);
    // Here 0 is both the default and the lower limit, so a height that was never stored stays 0.
    helpPopupHeight = readStoredPopupSize ("ui_helpPopupHeight", 0, 0, 1200);

    setResizable (true, false);
    // Needed before the size is worked out, as the open and the folded window have different
    // proportions.
    sidechainOpen = processor.sidechainPanelOpen;
    multibandTabSelected = (bool)state.getProperty ("ui_multibandTab", false);

    // Initial size from the stored width; the stored height is not used.
    {
        // For a width of 1000 the open window becomes 1000 / 1.345895 = 743 high and the folded
        // one 1000 * 0.432 = 432. The height limits follow from the same ratios: 500 wide gives
        // 372 or 216, and 6400 gives 4755 or 2765.
        const int w = juce::jlimit (500, 6400, processor.editorWidth);
        if (sidechainOpen)
        {
            setResizeLimits (500, 372, 6400, 4755);
            getConstrainer()->setFixedAspectRatio (1.3458950519561768);
            // setSize() calls resized() at once, while the panels and views held by pointer are
            // still null. resized() must cope with that, and it is run again near the end of the
            // constructor.
            setSize (w, (int)std::round ((float)w / 1.345895f));
        }
        else
        {
            setResizeLimits (500, 216, 6400, 2765);
            getConstrainer()->setFixedAspectRatio (2.314814805984497);
            setSize (w, (int)std::round ((float)w * 0.432f));
        }
        // Written before these settings go to the options panel and to applyGraphicsSettings(), so
        // both get the size just chosen and not an older one.
        processor.graphicsSettings.editorWidth = getWidth();
        processor.graphicsSettings.editorHeight = getHeight();
    }

    // Header buttons.
    optionsButton = std::make_unique<OptionsButton>();
    optionsButton->setName ("Options");
    optionsButton->setClickingTogglesState (true);
    optionsButton->setOpaque (false);
    addAndMakeVisible (*optionsButton);
    helpButton.setTooltip ("Toggle contextual control help");
    helpButton.onClick = [this] { toggleHelpMode(); };
    addAndMakeVisible (helpButton);
    powerButton = std::make_unique<PowerButton>();
    powerButton->setName ("Power");
    powerButton->setOpaque (false);
    powerButton->setClickingTogglesState (true);
    addAndMakeVisible (*powerButton);

    // Channel-mode switches, auto-gain toggle, capture button, look-and-feel.
    stereoSwitch.setButtonText ("Stereo");
    midSideSwitch.setButtonText ("M/S");
    for (auto* s : { &stereoSwitch, &midSideSwitch })
    {
        // A click must not flip JUCE's own toggle state: which of the two is lit is held in
        // `selected`, set from the msMode parameter further down.
        s->setClickingTogglesState (false);
        s->font = bodyFont;
        s->accentColour = accentColour;
        s->fillColour = panelColour;
        s->textColour = textColour;
        addAndMakeVisible (*s);
    }
    autoGainToggle.setClickingTogglesState (true);
    autoGainToggle.setLookAndFeel (&mainLookAndFeel);
    autoGainToggle.onClick = [this] { toggleBandAutoGain(); };
    addAndMakeVisible (autoGainToggle);
    captureAutoGainButton.setButtonText ("auto");
    captureAutoGainButton.setClickingTogglesState (false);
    captureAutoGainButton.setMouseCursor (juce::MouseCursor::PointingHandCursor);
    captureAutoGainButton.setGraveloxStyle (accentColour, panelColour, textColour, captionFont);
    captureAutoGainButton.setTooltip (
        "Capture each selected band's own Auto Gain correction into Gain and turn Auto off");
    captureAutoGainButton.onClick = [this] { captureAutoGain(); };
    addAndMakeVisible (captureAutoGainButton);
    mainLookAndFeel.font = bodyFont;
    mainLookAndFeel.panelColour = panelColour;
    mainLookAndFeel.accentColour = accentColour;
    mainLookAndFeel.textColour = textColour;
    // A raw pointer to a member of this editor; the destructor clears it before the controls go.
    mainLookAndFeel.autoPulseButton = &autoGainToggle;
    // Children without a look-and-feel of their own inherit this one from the editor.
    setLookAndFeel (&mainLookAndFeel);

    // Meter and limit slider.
    gainReductionMeter = std::make_unique<GainReductionMeter> (processor.getParameters(), accentColour, panelColour);
    gainReductionMeter->scaleTypeface = regularTypeface;
    reductionLimitSlider.setComponentID ("gravelox-gr-limit");
    reductionLimitSlider.setSliderStyle (juce::Slider::LinearVertical);
    reductionLimitSlider.setTextBoxStyle (juce::Slider::NoTextBox, false, 0, 0);
    // This range holds only if the tree has no "grLimit" parameter; otherwise the slider
    // attachment made below replaces it with the parameter's own range.
    reductionLimitSlider.setRange (0.0, 48.1, 0.1);
    reductionLimitSlider.setValue (0.0, juce::dontSendNotification);
    reductionLimitSlider.setLookAndFeel (&mainLookAndFeel);
    reductionLimitSlider.setColour (juce::Slider::backgroundColourId, juce::Colours::transparentBlack);
    reductionLimitSlider.setColour (juce::Slider::trackColourId, juce::Colours::transparentBlack);
    reductionLimitSlider.setColour (juce::Slider::thumbColourId, accentColour.darker (0.6f));
    mainLookAndFeel.limitBarColour = dimTextColour.brighter (0.4f).darker (0.4f).darker (0.06f);
    reductionLimitSlider.setTooltip ("Gain Reduction Limit: bottom = unlimited. Zoom out to see off-scale limits.");
    addAndMakeVisible (*gainReductionMeter);
    addAndMakeVisible (reductionLimitSlider);
    gainReductionMeter->onZoomChanged = [this] (float range) { applyMeterZoom (range); };
    // The callback reports later changes only, so the zoom the meter starts with has to be applied
    // by hand once.
    applyMeterZoom (gainReductionMeter->getZoomRange());

    // Knobs.
    struct KnobSetup
    {
        CustomKnob* knob;
        const char* suffix;
        juce::Colour body;
        // JUCE takes this as the drag distance in pixels for the whole range, so a larger number
        // gives finer control: 800 moves the value half as fast as 400.
        int sensitivity;
    };
    const KnobSetup mainKnobs[] = {
        { &thresholdKnob, "dB", panelColour, 700 },
        { &ratioKnob, "ratio", panelColour, 700 },
        { &attackKnob, "ms", panelColour.darker (0.06f), 400 },
        { &releaseKnob, "ms", panelColour.darker (0.06f), 400 },
        { &kneeKnob, "dB", panelColour, 400 },
        { &aheadKnob, "ms", panelColour.darker (0.06f), 800 },
        { &saturationKnob, "%", panelColour.brighter (0.01f), 600 },
        { &dryWetKnob, "%", panelColour.darker (0.07f), 400 },
        { &linkKnob, "%", panelColour.darker (0.07f), 400 },
        { &gainKnob, "dB", panelColour.darker (0.03f), 700 },
    };
    const auto valueTextColour = dimTextColour.interpolatedWith (textColour, 0.34f);
    // Captures the constructor's locals by reference, so it must not be stored in a callback.
    const auto styleKnob = [&] (const KnobSetup& k, juce::Colour highlight)
    {
        k.knob->setHighlightColour (highlight);
        k.knob->knobLookAndFeel.unitSuffix = k.suffix;
        k.knob->knobLookAndFeel.valueTypeface = regularTypeface;
        k.knob->knobLookAndFeel.valueTextColour = valueTextColour;
        k.knob->knobLookAndFeel.bodyColour = k.body;
        k.knob->setMouseDragSensitivity (k.sensitivity);
        addAndMakeVisible (*k.knob);
    };
    for (const auto& k : mainKnobs)
        styleKnob (k, accentColour);
    gainKnob.knobLookAndFeel.bipolar = true;
    thresholdKnob.knobLookAndFeel.negateDisplay = true;
    // The drawing scale and the text entry scale have to stay equal, here 5 and for the detector
    // mode 100. If one is changed alone, typing the number shown on the knob would set a different
    // value.
    attackKnob.knobLookAndFeel.displayScale = 5.0f;
    attackKnob.textEntryScale = 5.0;
    styleKnob ({ &sidechainMixKnob, "%", panelColour.darker (0.76f).brighter (0.01f), 600 },
               accentColour.darker (0.59f));
    styleKnob ({ &detectorModeKnob, "%", panelColour.darker (0.4f), 600 }, accentColour.darker (0.4f));
    detectorModeKnob.knobLookAndFeel.displayScale = 100.0f;
    detectorModeKnob.textEntryScale = 100.0;

    // Captions and end labels.
    const auto setUpCaptionLabel = [this] (juce::Label& label, const char* text)
    {
        label.setText (text, juce::dontSendNotification);
        label.setFont (captionFont);
        label.getProperties().set ("graveloxTracking", 0.04);
        label.setColour (juce::Label::textColourId, textColour);
        label.setJustificationType (juce::Justification::centred);
        addAndMakeVisible (label);
    };
    setUpCaptionLabel (thresholdLabel, "Threshold");
    setUpCaptionLabel (ratioLabel, "Ratio");
    setUpCaptionLabel (attackLabel, "Attack");
    setUpCaptionLabel (releaseLabel, "Release");
    setUpCaptionLabel (kneeLabel, "Knee");
    setUpCaptionLabel (aheadLabel, "Ahead");
    setUpCaptionLabel (saturationLabel, "Saturation");
    setUpCaptionLabel (sourceLabel, "Source");
    setUpCaptionLabel (modeLabel, "Mode");
    // These colours have to follow setUpCaptionLabel(), which gives each label the plain text
    // colour and would overwrite them.
    const auto sourceColour = textColour.brighter (0.06f).withAlpha (0.86f);
    sourceLabel.setColour (juce::Label::textColourId, sourceColour);
    modeLabel.setColour (juce::Label::textColourId, sourceColour.darker (0.06f));
    setUpCaptionLabel (channelsLabel, "Channels");
    setUpCaptionLabel (dryWetLabel, "Dry/Wet");
    setUpCaptionLabel (linkLabel, "Link");
    setUpCaptionLabel (gainLabel, "Gain");
    struct EndLabel
    {
        juce::Label* label;
        const char* text;
        juce::Justification justification;
    };
    for (const auto& e : { EndLabel{ &internalLabel, "Int", juce::Justification::centredLeft },
                           EndLabel{ &externalLabel, "Ext", juce::Justification::centredRight },
                           EndLabel{ &rmsLabel, "RMS", juce::Justification::centredLeft },
                           EndLabel{ &peakLabel, "Peak", juce::Justification::centredRight } })
    {
        e.label->setText (e.text, juce::dontSendNotification);
        e.label->setColour (juce::Label::textColourId, textColour.withAlpha (0.55f));
        e.label->setJustificationType (e.justification);
        addAndMakeVisible (*e.label);
    }
    for (auto* l : { &internalLabel, &externalLabel, &rmsLabel, &peakLabel })
        l->getProperties().set ("graveloxTracking", 0.04);

    // Style button and list.
    styleButton.setButtonText ("Clean");
    styleButton.setClickingTogglesState (false);
    styleButton.setMouseCursor (juce::MouseCursor::PointingHandCursor);
    styleButton.setGraveloxStyle (accentColour, panelColour.brighter (0.035f), textColour.brighter (0.1f), captionFont);
    styleButton.setTooltip ("Compressor Style: Clean / Warm / Punch / Vintage / Fat");
    addAndMakeVisible (styleButton);
    styleList.setGraveloxStyle (accentColour, panelColour, textColour, captionFont);
    // Added hidden, unlike the button itself; toggleStyleList() is what the button calls.
    addChildComponent (styleList);
    styleList.onVisibilityChanged = [this] (bool visible) { markStyleButtonOpen (visible); };
    styleList.onItemChosen = [this] (int index) { setCompressorStyle (index); };
    styleButton.onClick = [this] { toggleStyleList(); };

    // Parameter attachments.
    auto& tree = processor.getParameters();
    // An id the tree does not know gives a null attachment. The control then stays visible but
    // unconnected, and the rest of the constructor carries on.
    const auto attach = [&tree] (juce::Slider& s, const juce::String& id) -> std::unique_ptr<SliderAttachment>
    {
        if (tree.getParameter (id) == nullptr)
            return {};
        return std::make_unique<SliderAttachment> (tree, id, s);
    };
    thresholdAttachment = attach (thresholdKnob, "threshold");
    ratioAttachment = attach (ratioKnob, "ratio");
    attackAttachment = attach (attackKnob, "attack");
    releaseAttachment = attach (releaseKnob, "release");
    kneeAttachment = attach (kneeKnob, "knee");
    aheadAttachment = attach (aheadKnob, "ahead");
    saturationAttachment = attach (saturationKnob, "saturation");
    dryWetAttachment = attach (dryWetKnob, "drywet");
    linkAttachment = attach (linkKnob, "link");
    gainAttachment = attach (gainKnob, "gain");
    if (tree.getParameter ("power") != nullptr)
        powerAttachment = std::make_unique<ButtonAttachment> (tree, "power", *powerButton);
    grLimitAttachment = attach (reductionLimitSlider, "grLimit");
    // The id is resolved for the band that is active at this point, before the stored band is
    // restored further down.
    if (auto* autoParameter = tree.getParameter (activeBandParameter ("auto")))
    {
        autoGainAttachment = std::make_unique<juce::ParameterAttachment> (
            *autoParameter, [this] (float v) { showAutoGainState (v); }, nullptr);
        // A ParameterAttachment calls back only when the parameter changes, so without this the
        // button would not show the present value until the first change.
        autoGainAttachment->sendInitialUpdate();
    }
    scMixAttachment = attach (sidechainMixKnob, "scMix");
    scDetectorModeAttachment = attach (detectorModeKnob, "scDetectorMode");

    // The tracker's list of sliders being dragged is what endOpenDragGesture() checks during
    // teardown. The destructor removes the tracker from the same 13 sliders, so a slider added
    // here must be added there too.
    for (auto* s : std::initializer_list<juce::Slider*>{
             &thresholdKnob, &ratioKnob, &attackKnob, &releaseKnob, &kneeKnob, &aheadKnob, &saturationKnob, &dryWetKnob,
             &linkKnob, &gainKnob, &reductionLimitSlider, &sidechainMixKnob, &detectorModeKnob })
        s->addListener (&dragTracker);

    // Reset and interaction hooks.
    struct ResetHook
    {
        CustomKnob* knob;
        const char* id;
        // Position in the band control order the destructor also uses for its arrays: knee is 4 in
        // both, the reduction limit 9 and the detector mode 10. Ahead and the sidechain mix are
        // not in that order and pass -1.
        int slot;
    };
    // Each handler copies r, because this list is gone once the loop ends. The copy stays valid,
    // since it holds a pointer to a member knob and a string literal.
    for (const auto& r : { ResetHook{ &thresholdKnob, "threshold", 0 }, ResetHook{ &ratioKnob, "ratio", 1 },
                           ResetHook{ &attackKnob, "attack", 2 }, ResetHook{ &releaseKnob, "release", 3 },
                           ResetHook{ &kneeKnob, "knee", 4 }, ResetHook{ &saturationKnob, "saturation", 5 },
                           ResetHook{ &dryWetKnob, "drywet", 6 }, ResetHook{ &linkKnob, "link", 7 },
                           ResetHook{ &gainKnob, "gain", 8 } })
        r.knob->onDoubleClick = [this, r] { resetPresetControl (*r.knob, r.id, r.slot); };
    reductionLimitSlider.onDoubleClick = [this] { resetPresetControl (reductionLimitSlider, "grLimit", 9); };
    detectorModeKnob.onDoubleClick = [this] { resetPresetControl (detectorModeKnob, "scDetectorMode", 10); };
    aheadKnob.onDoubleClick = [this] { resetPresetControl (aheadKnob, "ahead", -1); };
    sidechainMixKnob.onDoubleClick = [this] { resetPresetControl (sidechainMixKnob, "scMix", -1); };
    for (auto* k : { &thresholdKnob, &ratioKnob, &attackKnob, &releaseKnob, &kneeKnob, &aheadKnob, &saturationKnob,
                     &dryWetKnob, &linkKnob, &gainKnob, &sidechainMixKnob, &detectorModeKnob })
        k->onInteraction = [this] { noteKnobInteraction(); };

    // Options overlay.
    optionsPanel = std::make_unique<OptionsPanel> (panelColour, accentColour, bodyFont, bodyFont, mainLookAndFeel);
    optionsPanel->onGraphicsChanged = [this] (GraveloxGraphicsSettings s, bool all)
    { applyGraphicsFromOptions (s, all); };
    optionsPanel->onGraphicsSetAsDefault = [this] (GraveloxGraphicsSettings s) { storeGraphicsAsDefault (s); };
    optionsPanel->onQualityChanged = [this] (int q, bool all) { applyQualityFromOptions (q, all); };
    optionsPanel->onQualitySetAsDefault = [this] (int q) { storeQualityAsDefault (q); };
    optionsPanel->onAutoGainAtStartupChanged = [this] (bool on) { storeAutoGainAtStartup (on); };
    optionsPanel->onFilterPhaseChanged = [this] (int phase) { setFilterPhaseFromOptions (phase); };
    optionsPanel->onRandomnessChanged = [this] (float percent) { setRandomnessFromOptions (percent); };
    // showOverlayMenu() takes 0 for no overlay, 1 for the options and 2 for the about panel. The
    // buttons that open them send 0 when their own panel is already open, so a second click closes
    // it.
    optionsPanel->onClose = [this] { showOverlayMenu (0); };
    optionsPanel->showGraphics (processor.graphicsSettings);
    // Gives the parameter's real value and not the normalised 0..1 one; an unknown id reads as 0.
    const auto rawValue = [&tree] (const char* id)
    {
        auto* v = tree.getRawParameterValue (id);
        return v == nullptr ? 0.0f : v->load();
    };
    // The raw value is a float even for a whole-number setting, so it is rounded before the cast;
    // a plain cast would turn 1.9999 into 1.
    optionsPanel->showQuality ((int)std::round (rawValue ("oversampling")));
    optionsPanel->showProcessing ((int)std::round (rawValue ("filterPhase")), rawValue ("analogRandomness"));
    // Only brightening is passed on, and at most 0.05: an offset of -0.03 becomes 0.
    optionsPanel->setBrightnessOffset (juce::jlimit (0.0f, 0.05f, timeOfDayOffset));
    optionsPanel->showAutoGainAtStartup (processor.preferences->autoGainAtStartup);
    refreshCompressorStyle();
    optionsPanel->setBounds (getOptionsPanelBounds());
    addChildComponent (*optionsPanel);

    // About overlay.
    aboutPanel = std::make_unique<AboutPanel> (panelColour, accentColour, bodyFont, bodyFont);
    aboutPanel->onClose = [this] { showOverlayMenu (0); };
    // The user's brightness and the time-of-day offset are added first and limited afterwards, so
    // 1.28 + 0.05 ends at 1.3.
    aboutPanel->setShownBrightness (juce::jlimit (0.6f, 1.3f, processor.graphicsSettings.brightness + timeOfDayOffset));
    aboutPanel->setBounds (getOptionsPanelBounds());
    addChildComponent (*aboutPanel);

    aboutButton.setButtonText ({});
    aboutButton.setTooltip ("About Gravelox and Torvindal");
    aboutButton.setMouseCursor (juce::MouseCursor::NormalCursor);
    aboutButton.onClick = [this] { showOverlayMenu (aboutOpen ? 0 : 2); };
    addAndMakeVisible (aboutButton);
    sidechainFoldButton.setButtonText ({});
    sidechainFoldButton.setTooltip ("Sidechain ein- oder ausklappen");
    sidechainFoldButton.setMouseCursor (juce::MouseCursor::PointingHandCursor);
    addAndMakeVisible (sidechainFoldButton);
    sidechainTabButton.setButtonText ({});
    multibandTabButton.setButtonText ({});
    sidechainTabButton.setMouseCursor (juce::MouseCursor::PointingHandCursor);
    multibandTabButton.setMouseCursor (juce::MouseCursor::PointingHandCursor);
    sidechainTabButton.setTooltip ("Open Sidechain EQ");
    multibandTabButton.setTooltip ("Open multiband compressor; double-click to split a band");
    // false selects the sidechain EQ and true the multiband view, the same sense as
    // multibandTabSelected.
    sidechainTabButton.onClick = [this] { selectBandPanel (false); };
    multibandTabButton.onClick = [this] { selectBandPanel (true); };
    addAndMakeVisible (sidechainTabButton);
    addAndMakeVisible (multibandTabButton);

    // Preset bar.
    presetSelector = std::make_unique<PresetSelector>();
    presetSelector->labelTypeface = regularTypeface;
    presetSelector->menuTypeface = regularTypeface;
    // Has to come after the typefaces are assigned, just as updateColoursToChildren() has to come
    // after the colours; a field changed later needs the matching call again.
    presetSelector->updateFont();
    presetSelector->panelColour = panelColour;
    presetSelector->textColour = textColour;
    presetSelector->dimTextColour = dimTextColour;
    presetSelector->accentColour = accentColour;
    presetSelector->updateColoursToChildren();
    (void)GraveloxPresetStore::installBundledPresets (tree, false);
    // Listed after the bundled presets are installed, so that names added by that step are already
    // in the bar.
    presetSelector->setPresets (listPresetNames());
    {
        const auto name = state.getProperty ("ui_currentPresetName", "Init").toString();
        // The stored name is put into its canonical form before the search. A preset that no
        // longer exists gives -1 and leaves the selection alone.
        const int index = presetSelector->presets.indexOf (GraveloxPresetStore::canonicalPresetName (name));
        if (index >= 0)
            presetSelector->setCurrentIndex (index, false);
    }
    // Connected after the stored name has been selected above, so restoring the selection cannot
    // run loadPresetFromBar() and overwrite the session's parameters.
    presetSelector->onLoadPreset = [this] (int, const juce::String& name) { return loadPresetFromBar (name); };
    presetSelector->onSavePreset = [this] (const juce::String& name, bool overwrite)
    { return savePresetFromBar (name, overwrite); };
    presetSelector->onDeletePreset = [this] (const juce::String& name) { return deletePresetFromBar (name); };
    presetSelector->isPresetProtected = [] (const juce::String& name) { return isProtectedPresetName (name); };
    presetSelector->lookUpExistingPreset = [this] (const juce::String& name)
    { return lookUpExistingPresetName (name); };
    presetSelector->listPresets = [this] { return listPresetNames(); };
    presetSelector->listFolders = [this] { return listPresetFolders(); };
    presetSelector->onOpenPresetFolder = [this] { openPresetFolder(); };
    presetSelector->onRestoreFactoryPresets = [this] { restoreFactoryPresetsFromBar(); };
    addAndMakeVisible (*presetSelector);

    addChildComponent (presetNotice);

    sidechainFoldButton.onClick = [this] { toggleSidechainFold(); };
    optionsButton->onClick = [this] { showOverlayMenu (optionsOpen ? 0 : 1); };
    powerButton->onClick = [this] { powerButtonClicked(); };

    {
        // The parameter is a float, so anything above 0.5 counts as mid/side. If it is missing the
        // editor shows stereo; exactly one of the two switches ends up selected.
        auto* ms = tree.getRawParameterValue (activeBandParameter ("msMode"));
        const bool midSide = ms != nullptr && ms->load() > 0.5f;
        midSideSwitch.selected = midSide;
        stereoSwitch.selected = ! midSide;
    }
    stereoSwitch.onClick = [this] { setBandsStereo(); };
    midSideSwitch.onClick = [this] { setBandsMidSide(); };

    setWantsKeyboardFocus (true);
    optionsPanel->setWantsKeyboardFocus (true);
    aboutPanel->setWantsKeyboardFocus (true);

    // Sidechain section views.
    spectrumAnalyzer = std::make_unique<SpectrumAnalyzer> (processor);
    spectrumAnalyzer->setLabelTypeface (lightTypeface);
    spectrumAnalyzer->setPanelColour (panelColour);
    spectrumAnalyzer->setCurveColour (accentColour.darker (0.6f));
    spectrumAnalyzer->setAccentColour (accentColour);
    spectrumAnalyzer->setTextColour (textColour);
    spectrumAnalyzer->setLineColour (dimTextColour);
    spectrumAnalyzer->setSpectrumColour (dimTextColour.darker (0.72f));
    spectrumAnalyzer->setPointCount (10);
    spectrumAnalyzer->setEqRange (24.0f);
    addChildComponent (*spectrumAnalyzer);
    spectrumAnalyzer->setVisible (! multibandTabSelected);
    // Added after the analyser so that it lies above it in the child order.
    addChildComponent (analyzerFrameOverlay);

    multibandView = std::make_unique<GraveloxMultibandView> (processor, *spectrumAnalyzer, bandCount());
    multibandView->panelColour = panelColour;
    multibandView->accentColour = accentColour;
    multibandView->textColour = textColour;
    multibandView->dimColour = dimTextColour;
    multibandView->labelTypeface = lightTypeface;
    multibandView->updateFrequencyEditorColours();
    multibandView->valueDisplayMode = juce::jlimit (0, 2, graphicsSettings.knobValuesMode);
    multibandView->onBandSelected = [this] (int band) { queueBandControlBinding (band, 0); };
    // The mask has one bit per band, so bands 0 and 2 give 1 + 4 = 5; a plain band selection
    // passes 0. Both callbacks queue the rebinding and do not carry it out inside the view's own
    // event.
    multibandView->onSelectionChanged = [this] (unsigned mask, int band) { queueBandControlBinding (band, mask); };
    addAndMakeVisible (*multibandView);

    eqDetailPanel = std::make_unique<SidechainEqDetailPanel> (tree);
    eqDetailPanel->typeface = regularTypeface;
    eqDetailPanel->labelFont = juce::Font (regularTypeface != nullptr ? juce::Font (regularTypeface) : bodyFont);
    eqDetailPanel->valueFont = eqDetailPanel->labelFont;
    eqDetailPanel->applySelectorStyle();
    eqDetailPanel->resized();
    eqDetailPanel->accentColour = accentColour;
    eqDetailPanel->panelColour = panelColour;
    eqDetailPanel->textColour = textColour;
    eqDetailPanel->valueTextColour = juce::Colour (211, 208, 189);
    eqDetailPanel->valueBackgroundColour = panelColour.darker (0.42f);
    eqDetailPanel->powerButton.accentColour = accentColour;
    eqDetailPanel->removeButton.accentColour = accentColour;
    eqDetailPanel->removeButton.glyphColour = textColour;
    // Repeated because the colours have been set since the first call, which ran with just the
    // fonts in place.
    eqDetailPanel->applySelectorStyle();
    eqDetailPanel->setAdvancedControlsVisible (false);
    eqDetailPanel->onLayoutChanged = [this] { reanchorEqDetailPanel(); };
    // Dragging in the panel moves the EQ node in the analyser. These three handlers form one
    // sequence of arm, drag and finish, so the end must still get through if a drag is cut short.
    eqDetailPanel->onBeginNodeDrag = [this] (int point) { return armEqNodeDrag (point); };
    eqDetailPanel->onDragNode = [this] (juce::Point<int> delta) { dragEqNode (delta); };
    eqDetailPanel->onEndNodeDrag = [this] { finishEqNodeDrag(); };
    eqDetailPanel->onRemovePoint = [this]
    {
        if (spectrumAnalyzer != nullptr)
            spectrumAnalyzer->removeSelectedNode();
    };
    // This copies the handler as it is now, so Escape removes the point as well. Changing
    // onRemovePoint later would not change onEscape, and the destructor has to clear both.
    eqDetailPanel->onEscape = eqDetailPanel->onRemovePoint;
    addChildComponent (*eqDetailPanel);
    // Connected once the detail panel exists, because selecting a node opens it.
    spectrumAnalyzer->onNodeSelected = [this] (int point, juce::Point<float> position)
    { showEqDetailPanel (point, position); };

    // Band binding.
    {
        const auto stored = state.getProperty ("ui_multibandSelected", 0);
        double d = (double)stored;
        if (! std::isfinite (d))
            d = 0.0;
        // The index is limited as a double before the cast. With 5 bands, -1 gives 0, 2.9 gives 2
        // and 7 gives 4; NaN and infinity were turned into 0 above.
        const int band = d < 0.0 ? 0 : (int)std::min (d, (double)(bandCount() - 1));
        bindBandControls (band, 0);
        // Uses activeBand and not the local index, so the view highlights the band the controls
        // are actually bound to. Band 2 gives the mask 1 << 2 = 4.
        multibandView->setBandSelection (1u << activeBand, activeBand);
        updateBandPanelVisibility();
    }

    // Help bubble.
    helpPopup.accentColour = accentColour;
    helpPopup.headingFont = bodyFont;
    helpPopup.bodyFont = bodyFont;
    helpPopup.onResized = [this] (int width, int height) { storeHelpPopupSize (width, height); };
    addChildComponent (helpPopup);
    configureHelpContent();
    // With true the editor also hears mouse events from nested children, which it would otherwise
    // not receive while the pointer is over a control.
    addMouseListener (this, true);

    applyGraphicsSettings (processor.graphicsSettings);
    // The resized() call made by setSize() came before most children existed, so they are laid out
    // here.
    resized();
    {
        auto* power = tree.getRawParameterValue ("power");
        // A missing parameter counts as switched on. Target and last state start equal, and the
        // highlight is put straight to its end value, so the window opens in the right state
        // without a change to catch up with.
        powerTarget = powerLastState = power == nullptr || power->load() > 0.5f;
        applyPowerHighlight (powerLastState ? 1.0f : 0.0f);
    }

    // Auto-gain readout of the gain knob.
    {
        const int b = activeBand;
        float shown = 0.0f;
        // Guards the per-band arrays against an index outside 0 to 4; the readout is then 0 dB.
        if (b >= 0 && b < 5)
        {
            auto* a = tree.getRawParameterValue (activeBandParameter ("auto"));
            // With Auto on the knob shows the correction being applied to the band, otherwise the
            // indicator value.
            shown = (a != nullptr && a->load() > 0.5f) ? processor.autoGainAppliedDb[(size_t)b].load()
                                                       : processor.autoGainIndicatorDb[(size_t)b].load();
        }
        // The negated comparison also catches NaN, which fails every comparison, and turns it into
        // -70. Other values are limited to -70..70 and rounded to a tenth: 3.14159 becomes 31.4,
        // then 31, then 3.1.
        shown = ! (shown >= -70.0f) ? -70.0f : std::round (std::min (shown, 70.0f) * 10.0f) / 10.0f;
        gainKnob.knobLookAndFeel.autoReadoutDb = shown;
        gainKnob.knobLookAndFeel.autoReadoutOn = powerLastState;
    }

    auto& load = graveloxEditorLoad();
    // Joining this late keeps a half-built editor out of recountShowingEditors(), which calls a
    // method on each entry. Resetting the count time makes the next call include this editor.
    load.editors.push_back (this);
    load.lastCountTime = -1.0;

    // Started last, because from here on the refresh callback can reach any part of the editor. It
    // takes its time from the replaceable clock.
    vblankAttachment = juce::VBlankAttachment (this, [this] { onDisplayRefresh (GraveloxEditorClock::nowSeconds()); });
}

NewProjectAudioProcessorEditor::~NewProjectAudioProcessorEditor()
{
    // Set before any teardown step, so that code run by those steps can tell that the editor is
    // going away.
    closing = true;
    // Solo and sidechain listen are held by the processor, which outlives the window. Left on,
    // they would go on shaping the sound with no editor open to turn them off.
    processor.soloBand = -1;
    processor.sidechainListen = false;
    // Assigning an empty attachment ends the refresh callbacks before the objects they use are
    // destroyed.
    vblankAttachment = juce::VBlankAttachment();

    {
        auto& load = graveloxEditorLoad();
        // Done before the children are freed, so that a count cannot reach an editor that is
        // partly gone. The count time is reset so that the cached number, which may include this
        // editor, is not used again.
        load.editors.erase (std::remove (load.editors.begin(), load.editors.end(), this), load.editors.end());
        load.lastCountTime = -1.0;
        if (load.editors.empty())
            load.movedUntil = 0.0;
    }

    stopTimer();
    setCachedComponentImage (nullptr);
    mainLookAndFeel.autoPulseButton = nullptr;

    // The handlers go before the list is hidden, as hiding it would otherwise call back into
    // markStyleButtonOpen() during teardown.
    styleList.onItemChosen = nullptr;
    styleList.onVisibilityChanged = nullptr;
    styleButton.onClick = nullptr;
    styleList.setVisible (false);

    removeMouseListener (this);
    helpPopup.setVisible (false);
    // A plain pointer to whichever component was under the mouse; it must not outlast the children
    // freed below.
    helpHoverComponent = nullptr;
    helpHoverTitle = {};
    helpHoverSince = 0.0;

    spectrumAnalyzer->onNodeSelected = nullptr;

    eqDetailPanel->onEscape = nullptr;
    eqDetailPanel->onRemovePoint = nullptr;
    eqDetailPanel->onLayoutChanged = nullptr;
    // Sits between the two groups of handlers on purpose of order: layout and removal are already
    // disconnected, but onEndNodeDrag is still set, so a drag in progress can finish through
    // finishEqNodeDrag().
    eqDetailPanel->endNodeDrag();
    eqDetailPanel->onBeginNodeDrag = nullptr;
    eqDetailPanel->onDragNode = nullptr;
    eqDetailPanel->onEndNodeDrag = nullptr;
    // Closes the analyser's side of such a drag while the analyser still exists.
    spectrumAnalyzer->endExternalEqNodeDrag();
    eqDetailPanel->showBand (-1);
    eqDetailPanel.reset();

    // The next editor takes its starting width from here. The height is stored too, but the
    // constructor works its own out from the width.
    processor.editorWidth = getWidth();
    processor.editorHeight = getHeight();

    // The animator belongs to the desktop and outlives this editor, so it must let go of both
    // panels. With false they stay where they are and do not jump to their end position.
    auto& animator = juce::Desktop::getInstance().getAnimator();
    animator.cancelAnimation (optionsPanel.get(), false);
    animator.cancelAnimation (aboutPanel.get(), false);
    presetNotice.setVisible (false);

    presetSelector->onLoadPreset = nullptr;
    presetSelector->onSavePreset = nullptr;
    presetSelector->onDeletePreset = nullptr;
    presetSelector->isPresetProtected = nullptr;
    presetSelector->lookUpExistingPreset = nullptr;
    presetSelector->listPresets = nullptr;
    presetSelector->listFolders = nullptr;
    presetSelector->onOpenPresetFolder = nullptr;
    presetSelector->onRestoreFactoryPresets = nullptr;
    presetSelector.reset();

    // JUCE expects no component to refer to a look-and-feel when that is destroyed, so the links
    // to the member mainLookAndFeel are cut first.
    reductionLimitSlider.setLookAndFeel (nullptr);
    stereoSwitch.setLookAndFeel (nullptr);
    autoGainToggle.setLookAndFeel (nullptr);
    setLookAndFeel (nullptr);

    // A drag still open would leave its gesture unbalanced once the attachment is gone.
    juce::Slider* bandControls[] = { &thresholdKnob,   &ratioKnob,  &attackKnob, &releaseKnob, &kneeKnob,
                                     &saturationKnob,  &dryWetKnob, &linkKnob,   &gainKnob,    &reductionLimitSlider,
                                     &detectorModeKnob };
    // Runs parallel to bandControls: entry i of both arrays, groupAttachments[i] and the reset
    // slots mean the same control. Reordering one means reordering them all.
    const char* bandIds[] = { "threshold", "ratio", "attack", "release", "knee",          "saturation",
                              "drywet",    "link",  "gain",   "grLimit", "scDetectorMode" };
    for (int i = 0; i < 11; ++i)
    {
        // The group gesture is ended before its attachment is dropped. The slider callbacks are
        // then cleared, so a late value change no longer reaches the group handling.
        endGroupBandGesture (i, bandIds[i]);
        groupAttachments[(size_t)i].reset();
        bandControls[i]->onValueChange = nullptr;
        bandControls[i]->onDragStart = nullptr;
        bandControls[i]->onDragEnd = nullptr;
    }
    // These two controls use a plain parameter id, whereas the loop below resolves each id for the
    // active band.
    endOpenDragGesture (aheadKnob, "ahead");
    endOpenDragGesture (sidechainMixKnob, "scMix");
    for (int i = 0; i < 11; ++i)
        endOpenDragGesture (*bandControls[i], activeBandParameter (bandIds[i]));
    // A slider deleted mid-drag reports the drag's end to its listeners: the tracker goes before them.
    for (auto* s : std::initializer_list<juce::Slider*>{
             &thresholdKnob, &ratioKnob, &attackKnob, &releaseKnob, &kneeKnob, &aheadKnob, &saturationKnob, &dryWetKnob,
             &linkKnob, &gainKnob, &reductionLimitSlider, &sidechainMixKnob, &detectorModeKnob })
        s->removeListener (&dragTracker);

    // Attachments listen to both slider and parameter, so they are dropped while both still exist
    // and not left to the order in which members are destroyed.
    autoGainAttachment.reset();
    thresholdAttachment.reset();
    ratioAttachment.reset();
    attackAttachment.reset();
    releaseAttachment.reset();
    kneeAttachment.reset();
    aheadAttachment.reset();
    saturationAttachment.reset();
    dryWetAttachment.reset();
    linkAttachment.reset();
    gainAttachment.reset();
    powerAttachment.reset();
    grLimitAttachment.reset();
    scMixAttachment.reset();
    scDetectorModeAttachment.reset();

    multibandView->onBandSelected = nullptr;
    multibandView->onSelectionChanged = nullptr;
    // The view holds a reference to the analyser and therefore goes first.
    multibandView.reset();
    spectrumAnalyzer.reset();
    gainReductionMeter->onZoomChanged = nullptr;
    gainReductionMeter.reset();

    // The options and about panels are not freed here but along with the other members, so their
    // handlers, which capture this editor, are emptied before the destructor returns.
    optionsPanel->onGraphicsChanged = nullptr;
    optionsPanel->onGraphicsSetAsDefault = nullptr;
    optionsPanel->onQualityChanged = nullptr;
    optionsPanel->onQualitySetAsDefault = nullptr;
    optionsPanel->onAutoGainAtStartupChanged = nullptr;
    optionsPanel->onFilterPhaseChanged = nullptr;
    optionsPanel->onRandomnessChanged = nullptr;
    optionsPanel->onClose = nullptr;
    aboutPanel->onClose = nullptr;
    helpPopup.onResized = nullptr;
}

// Ends the host's change gesture for a slider that is still being dragged. A host expects each
// begin to be matched by one end, so a slider without an open drag is left alone.
void NewProjectAudioProcessorEditor::endOpenDragGesture (juce::Slider& slider, const juce::String& id)
{
    if (! dragTracker.dragging.contains (&slider))
        return;
    // Taken off the list before the gesture ends, so a second call for the same slider does
    // nothing. The entry goes even if the id is unknown.
    dragTracker.dragging.removeAllInstancesOf (&slider);
    if (auto* parameter = processor.getParameters().getParameter (id))
        parameter->endChangeGesture();
}

void NewProjectAudioProcessorEditor::parentHierarchyChanged() {}

// The highest valid band index is one less than this, which is the cap put on the restored
// selection.
int NewProjectAudioProcessorEditor::bandCount() const
{
    return processor.bandCount();
}

// Asks the store on each call and keeps no copy in the editor, so the preset bar can call it again
// after a save or delete.
juce::StringArray NewProjectAudioProcessorEditor::listPresetNames() const
{
    return GraveloxPresetStore::getPresetNames();
}
