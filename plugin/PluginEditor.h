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

/** Clock readings of the editor, replaceable by tests. */
namespace GraveloxEditorClock
{
/** Seconds of the high-resolution millisecond counter. */
double nowSeconds();
/** The millisecond counter. */
juce::uint32 milliseconds();
/** Replaces both readings (empty functions restore the real clock). */
void setSource (std::function<double()> seconds, std::function<juce::uint32()> millis);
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
    void noteKnobInteraction();
    void showAutoGainState (float normalisedValue);
    void markStyleButtonOpen (bool visible);
    void applyMeterZoom (float rangeDb);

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
        bool invalidateAll() override { return true; }
        bool invalidate (const juce::Rectangle<int>&) override { return true; }
        void releaseResources() override { scratch = {}; }

        juce::Image scratch;
        juce::Rectangle<int> lastDeviceArea; ///< device pixels rendered by the last paint
        juce::int64 pixelsRendered = 0;      ///< device pixels rendered so far

    private:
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
    std::array<std::unique_ptr<juce::AudioProcessorValueTreeState::SliderAttachment>, 11> groupAttachments;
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
