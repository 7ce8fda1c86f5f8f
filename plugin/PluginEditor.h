#pragma once

#include "PluginProcessor.h"
#include "presets/GraveloxGraphicsSettings.h"
#include "ui/look/ChannelModeSwitch.h"
#include "ui/look/CustomKnob.h"
#include "ui/look/CustomLookAndFeel.h"
#include "ui/look/DitheredShadowCache.h"
#include "ui/look/GainReductionMeter.h"
#include "ui/look/GraveloxContrastEffect.h"
#include "ui/look/GraveloxHelpButton.h"
#include "ui/look/GraveloxOptionsActionButton.h"
#include "ui/look/GraveloxSurfaceTexture.h"
#include "ui/look/OptionsButton.h"
#include "ui/look/PanelGradientCache.h"
#include "ui/look/PowerButton.h"
#include "ui/look/PresetResetSlider.h"
#include "ui/panels/AboutPanel.h"
#include "ui/panels/GraveloxHelpPopup.h"
#include "ui/panels/GraveloxKnobValuesPopup.h"
#include "ui/panels/GraveloxPresetNotice.h"
#include "ui/panels/OptionsPanel.h"
#include "ui/panels/PresetSelector.h"
#include "ui/views/AnalyzerFrameOverlay.h"
#include "ui/views/GraveloxMultibandView.h"
#include "ui/views/SidechainEqDetailPanel.h"
#include "ui/views/SpectrumAnalyzer.h"

#include <juce_audio_processors/juce_audio_processors.h>
#include <juce_gui_basics/juce_gui_basics.h>

#include <array>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

/** Clock readings of the editor, replaceable by tests. */
namespace GraveloxEditorClock
{
/** Seconds of the high-resolution millisecond counter. */
double nowSeconds();
/** The millisecond counter. */
juce::uint32 milliseconds();
/** Replaces both readings (empty functions restore the real clock). */
void setSource (std::function<double()> seconds, std::function<juce::uint32()> millis);
/** The local time of day in hours, 0 to 24. */
double hourOfDay();
/** Replaces the time-of-day reading (an empty function restores the real clock). */
void setTimeOfDaySource (std::function<double()> hours);
} // namespace GraveloxEditorClock

/** Brightness offset of the local time of day: 0.07 at noon, 0.03 at midnight. */
float getTimeOfDayBrightnessOffset();

/** The plug-in window: every control built, styled and attached to the processor's parameters, laid out
    in proportion to the window width, with the sidechain section folding below the main strip. */
class NewProjectAudioProcessorEditor : public juce::AudioProcessorEditor, private juce::Timer
{
public:
    using PresetResetSlider = ::PresetResetSlider;

    static constexpr float foldedRatio = 0.432f;
    static constexpr float unfoldedRatio = 0.743f;

    explicit NewProjectAudioProcessorEditor (NewProjectAudioProcessor& p);
    ~NewProjectAudioProcessorEditor() override;

    //==================================================================================================
    // Component

    void mouseDown (const juce::MouseEvent& e) override;
    void parentHierarchyChanged() override;
    void paint (juce::Graphics& g) override;
    void paintOverChildren (juce::Graphics& g) override;
    bool keyPressed (const juce::KeyPress& key) override;
    void resized() override;

    //==================================================================================================
    // Registry (every open editor of the process)

    /** Number of editors registered in the process. */
    static int registeredEditorCount();
    /** Whether an editor is registered. */
    static bool isRegistered (const NewProjectAudioProcessorEditor* editor);

    //==================================================================================================
    // Layout and fold

    juce::Rectangle<int> getOptionsPanelBounds (bool ignored = false) const;
    /** Resizes to a height/width ratio without laying the children out again. */
    void setSidechainFoldHeight (float ratio);
    /** Starts the animated height change toward the ratio the current state asks for. */
    void startSidechainFold();
    /** The fold toggle's click: inverts the sidechain section unless an overlay is open. */
    void toggleSidechainFold();
    /** One fold animation step at a time in seconds. */
    void stepSidechainFold (double now);

    //==================================================================================================
    // Painting

    /** Recolours every accent element between grey (0) and the accent (1). */
    void applyPowerHighlight (float level);
    /** RGB(90, 90, 90) toward the accent by powerHighlight (outside 0..1 counts as 1). */
    juce::Colour powerHighlightColour() const;
    /** Captures the frosted backdrop of the EQ point panel. */
    void refreshEqGlassBackdrop();

    //==================================================================================================
    // Frame, settings, bands (handlers filled in by the runtime and action code)

    void onDisplayRefresh (double now);
    void applyGraphicsSettings (const GraveloxGraphicsSettings& settings);
    void updateBandPanelVisibility();
    void bindBandControls (int band, unsigned mask);
    void queueBandControlBinding (int band, unsigned mask);
    void selectBandPanel (bool multiband);
    void endGroupBandGesture (int slot, const juce::String& id);
    juce::String activeBandParameter (const juce::String& key) const;
    void showOverlayMenu (int menu);
    void toggleHelpMode();
    void configureHelpContent();
    void storeHelpPopupSize (int width, int height);
    void toggleBandAutoGain();
    void captureAutoGain();
    void toggleStyleList();
    void setCompressorStyle (int index);
    void refreshCompressorStyle();
    void setBandsStereo();
    void setBandsMidSide();
    void resetPresetControl (juce::Component& control, const juce::String& id, int slot);
    void showEqDetailPanel (int point, juce::Point<float> position);
    void reanchorEqDetailPanel();
    bool armEqNodeDrag (int point);
    void dragEqNode (juce::Point<int> delta);
    void finishEqNodeDrag();
    /** Per-frame band-binding check: re-issues a pending request, re-binds when the band count shrank. */
    void checkBandBinding();
    /** Per-frame follow: keeps the EQ point panel beside its point while the point is not dragged here. */
    void followEqDetailPanel();
    /** The control of a band slot (0..10, threshold to scDetectorMode) and its single-band attachment. */
    juce::Slider& bandSlotControl (int slot);
    std::unique_ptr<juce::AudioProcessorValueTreeState::SliderAttachment>& bandSlotAttachment (int slot);
    /** The asynchronous half of queueBandControlBinding. */
    void runQueuedBandBinding();
    /** Re-binds one slot to the active band (or the group), carrying an open drag over to the new binding. */
    void bindBandSlot (int slot, int previousBand, bool group);
    void beginGroupBandGesture (int slot, const juce::String& key);
    void writeGroupBandValue (int slot, const juce::String& key);
    /** Shows the active band's channel mode in the two switches (each repainted only when it changed). */
    void showChannelMode (bool midSide);
    void showPresetNotice (const juce::String& title, const juce::String& message, bool isError);
    bool loadPresetFromBar (const juce::String& name);
    bool savePresetFromBar (const juce::String& name, bool overwrite);
    bool deletePresetFromBar (const juce::String& name);
    void restoreFactoryPresetsFromBar();
    void openPresetFolder();
    /** True for "Init" in any letter case, blanks around it and '\\' taken as '/'. */
    static bool isProtectedPresetName (const juce::String& name);
    juce::String lookUpExistingPresetName (const juce::String& name) const;
    juce::StringArray listPresetFolders() const;
    void noteKnobInteraction();
    void showAutoGainState (float normalisedValue);
    void markStyleButtonOpen (bool visible);
    void applyMeterZoom (float rangeDb);
    /** One used frame's updates: the slow part at most about every 16 ms, the meter on every call. */
    void updateVisualState (int elapsedMs, double now);
    /** One overlay fade step at the high-resolution time in seconds. */
    void advanceOverlayMenu (double hiNow);
    /** Help-mode hover tracking (the timer's step). */
    void trackHelpHover();
    /** An overlay is fully shown: nothing fades and Options or About is open. */
    bool isCovered() const;
    /** The editor shows on screen (through the window queries). */
    bool editorShowing() const;
    /** A child shows: it and its parents up to the editor are visible and the editor shows. */
    bool childShowing (const juce::Component* child) const;
    /** Recounts the showing editors of the process at most every 0.2 s; returns the count. */
    static int recountShowingEditors (double hiNow);
    /** The registry's time until which a window counts as recently moved (seconds). */
    static double& registryMovedUntil();
    void applyGraphicsFromOptions (GraveloxGraphicsSettings settings, bool applyToAllInstances);
    void storeGraphicsAsDefault (const GraveloxGraphicsSettings& settings);
    void applyQualityFromOptions (int quality, bool applyToAllInstances);
    void storeQualityAsDefault (int quality);
    void setFilterPhaseFromOptions (int phase);
    void setRandomnessFromOptions (float percent);
    void storeAutoGainAtStartup (bool on);
    void powerButtonClicked();
    void hideHelpPopup();
    /** Whether the help-mode timer runs. */
    bool helpTimerRunning() const { return isTimerRunning(); }

    /** One row of the help table. */
    struct HelpEntry
    {
        juce::Component* component = nullptr;
        juce::String title, text;
    };
    void addHelpEntry (juce::Component& first, juce::Component* second, const char* title, const char* text);
    /** Help for a component under the mouse at a point in editor coordinates; false when none. */
    bool findHelp (juce::Component* c, juce::Point<int> p, juce::String& title, juce::String& text) const;

    /** Window-system queries of the frame and help steps; an empty function asks the window system. */
    struct WindowQueries
    {
        std::function<bool()> showing;
        std::function<bool()> focused;
        std::function<juce::Component*()> componentUnderMouse;
        std::function<juce::Point<int>()> mousePosition; ///< editor coordinates
        std::function<juce::Point<int>()> screenPosition;
        std::function<std::optional<double>()> displayRate; ///< Hz of the display holding the window
    };

    /** The window contrast stage: renders the clip through the contrast pass when a parent paints the
        editor. Keeps no picture between paints. */
    class ContrastStage : public juce::CachedComponentImage
    {
    public:
        explicit ContrastStage (NewProjectAudioProcessorEditor& e)
            : editor (e)
        {
        }
        void paint (juce::Graphics& g) override;
        bool invalidateAll() override;
        bool invalidate (const juce::Rectangle<int>& area) override;
        void releaseResources() override { scratch = {}; }

        juce::Image scratch;
        juce::Rectangle<int> lastDeviceArea; ///< bounds of the device pixels rendered by the last paint
        juce::int64 pixelsRendered = 0;      ///< device pixels rendered so far
        int lastPasses = 0;                  ///< separate renders the last paint made
        /** Invalidated areas not yet painted; a paint renders each on its own instead of their bounds. */
        juce::RectangleList<int> pending;

    private:
        void renderDeviceArea (juce::Graphics& g, juce::Rectangle<int> device, float scale);

        NewProjectAudioProcessorEditor& editor;
    };

    /** The installed contrast stage, or null at neutral contrast. */
    ContrastStage* getContrastStage() const;

    //==================================================================================================
    // Members, in construction order

    NewProjectAudioProcessor& processor;
    bool closing = false;

    bool bindingInProgress = false, bindRequested = false, bindQueued = false, boundOnce = false;
    int pendingBand = 0;
    unsigned pendingMask = 0, selectionMask = 1;
    std::array<std::unique_ptr<juce::ParameterAttachment>, 11> groupAttachments;
    std::array<unsigned, 11> groupGestureMasks{};

    bool powerAnimating = false, powerTarget = true, powerLastState = true;
    double powerAnimStart = 0.0;
    float powerAnimFrom = 1.0f, powerHighlight = -1.0f;

    juce::Colour panelColour;
    GraveloxSurfaceTexture::PanelGradientCache backgroundCache;
    GraveloxSurfaceTexture::DitheredShadowCache sectionShadowCache;
    GraveloxSurfaceTexture::Grain upperGrain{ 256, 1234, 1.9842275f, false };
    GraveloxSurfaceTexture::Grain lowerGrain{ 256, 1234, 1.4378459f, false };
    juce::Colour accentColour, textColour, dimTextColour;
    juce::Typeface::Ptr lightTypeface, regularTypeface, mediumTypeface;
    juce::Font titleFont, bodyFont, captionFont;
    CustomLookAndFeel mainLookAndFeel;
    float smallKnobFraction = 0.13f, largeKnobFraction = 0.164f;

    std::unique_ptr<PresetSelector> presetSelector;
    GraveloxPresetNotice presetNotice;
    std::unique_ptr<PowerButton> powerButton;
    std::unique_ptr<OptionsButton> optionsButton;
    GraveloxHelpButton helpButton;
    GraveloxHelpPopup helpPopup;
    int helpPopupWidth = 450, helpPopupHeight = 0;
    juce::Component* helpHoverComponent = nullptr;
    juce::String helpHoverTitle;
    double helpHoverSince = 0.0;

    ChannelModeSwitch stereoSwitch, midSideSwitch;
    juce::ToggleButton autoGainToggle;
    GraveloxOptionsActionButton captureAutoGainButton;
    GraveloxOptionsActionButton styleButton;
    GraveloxKnobValuesPopup styleList{ { "Clean", "Warm", "Punch", "Vintage", "Fat" }, true };

    CustomKnob ratioKnob{ {}, false }, thresholdKnob{ {}, false }, attackKnob{ {}, false }, releaseKnob{ {}, false },
        kneeKnob{ {}, false }, aheadKnob{ {}, false }, saturationKnob{ {}, false }, dryWetKnob{ {}, false },
        linkKnob{ {}, false }, gainKnob{ {}, false };
    juce::Label thresholdLabel, ratioLabel, attackLabel, releaseLabel, kneeLabel, aheadLabel, saturationLabel,
        dryWetLabel, linkLabel, gainLabel, sourceLabel;

    std::unique_ptr<GainReductionMeter> gainReductionMeter;
    PresetResetSlider reductionLimitSlider;

    using SliderAttachment = juce::AudioProcessorValueTreeState::SliderAttachment;
    using ButtonAttachment = juce::AudioProcessorValueTreeState::ButtonAttachment;
    std::unique_ptr<SliderAttachment> thresholdAttachment, ratioAttachment, attackAttachment, releaseAttachment,
        kneeAttachment, aheadAttachment, saturationAttachment, dryWetAttachment, linkAttachment, gainAttachment;
    std::unique_ptr<ButtonAttachment> powerAttachment;
    std::unique_ptr<SliderAttachment> grLimitAttachment;
    std::unique_ptr<juce::ParameterAttachment> autoGainAttachment;
    std::unique_ptr<SliderAttachment> scMixAttachment, scDetectorModeAttachment;

    std::unique_ptr<OptionsPanel> optionsPanel;
    bool optionsOpen = false;
    std::unique_ptr<AboutPanel> aboutPanel;
    bool aboutOpen = false;
    int overlayMenu = 0;
    bool overlayFadeActive = false;
    float overlayFadeFromAlpha = 0.0f;
    double overlayFadeStart = 0.0;
    juce::ImageButton aboutButton;

    bool foldAnimating = false, layoutSuppressed = false;
    int layoutSuppressedWidth = 0;
    double foldStartTime = 0.0, foldDuration = 0.22;
    float foldFromRatio = 0.0f, foldToRatio = 0.0f;

    GraveloxGraphicsSettings graphicsSettings;
    float timeOfDayOffset = 0.0f;
    GraveloxContrastEffect contrastEffect;
    double lastFrameTime = 0.0, nextFrameDue = 0.0;
    double lastTimeOfDayCheck = 0.0, lastDisplayQuery = 0.0, lastRefreshTime = 0.0, lastMedianTime = 0.0;
    int monitorFps = 0, targetFps = 0;
    bool displayRateKnown = false;
    std::array<double, 32> refreshIntervals{};
    int refreshIntervalCount = 0, refreshIntervalIndex = 0;
    bool positionKnown = false;
    juce::Point<int> lastScreenPosition;
    double lastPositionCheck = 0.0, lastPulseTime = 0.0, lastVisualUpdate = 0.0;
    std::array<juce::SmoothedValue<float>, 2> meterSmoothers = []
    {
        std::array<juce::SmoothedValue<float>, 2> s;
        for (auto& v : s)
            v.reset (60);
        return s;
    }();
    float meterSent[2]{ 0.0f, 0.0f };
    bool meterSentMidSide = false;
    int limitGlowHoldMs = 0;
    juce::int64 usedFrames = 0, slowUpdates = 0; ///< counters for measurements
    WindowQueries windowQueries;
    std::vector<HelpEntry> helpEntries;

    juce::ImageButton sidechainFoldButton;
    bool sidechainOpen = false;

    std::unique_ptr<SpectrumAnalyzer> spectrumAnalyzer;
    AnalyzerFrameOverlay analyzerFrameOverlay;
    std::unique_ptr<SidechainEqDetailPanel> eqDetailPanel;
    juce::uint32 glassCaptureTime = 0;
    juce::Rectangle<int> glassCaptureBounds;
    GraveloxSurfaceTexture::PanelGradientCache glassBackgroundCache;
    GraveloxSurfaceTexture::Grain glassUpperGrain{ 256, 1234, 1.9842275f, false };
    GraveloxSurfaceTexture::Grain glassLowerGrain{ 256, 1234, 1.4378459f, false };
    bool paintingGlass = false;
    float windowDensity = 1.0f; ///< density of the last window paint; the capture snapshots children at it

    std::unique_ptr<GraveloxMultibandView> multibandView;
    juce::ImageButton sidechainTabButton, multibandTabButton;
    bool multibandTabSelected = false;
    int activeBand = 0;
    int lastShownStyle = -1;
    GraveloxDesktopLauncher presetFolderLauncher; ///< opens the preset folder with xdg-open, no shell

    CustomKnob sidechainMixKnob{ {}, false }, detectorModeKnob{ {}, false };
    juce::Label internalLabel, externalLabel, channelsLabel, modeLabel, rmsLabel, peakLabel;

    juce::VBlankAttachment vblankAttachment;

private:
    void timerCallback() override;
    void paintGrain (juce::Graphics& g, juce::Rectangle<int> clip, GraveloxSurfaceTexture::Grain& upper,
                     GraveloxSurfaceTexture::Grain& lower);

    /** Records open slider drags so closing can end their gestures. */
    struct DragTracker : juce::Slider::Listener
    {
        void sliderValueChanged (juce::Slider*) override {}
        void sliderDragStarted (juce::Slider* s) override { dragging.addIfNotAlreadyThere (s); }
        void sliderDragEnded (juce::Slider* s) override { dragging.removeAllInstancesOf (s); }
        juce::Array<juce::Slider*> dragging;
    } dragTracker;

    void endOpenDragGesture (juce::Slider& slider, const juce::String& id);
    int bandCount() const;
    juce::StringArray listPresetNames() const;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (NewProjectAudioProcessorEditor)
};
