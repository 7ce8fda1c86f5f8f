#pragma once

#include "presets/GraveloxGraphicsSettings.h"
#include "ui/look/CustomLookAndFeel.h"
#include "ui/look/DitheredShadowCache.h"
#include "ui/look/GraveloxMenuBackground.h"
#include "ui/look/GraveloxMenuCloseButton.h"
#include "ui/look/GraveloxMenuScrollbarLookAndFeel.h"
#include "ui/look/GraveloxOptionsActionButton.h"
#include "ui/look/GraveloxOptionsLookAndFeel.h"
#include "ui/panels/GraveloxKnobValuesPopup.h"
#include "ui/panels/GraveloxOptionsContent.h"
#include "ui/panels/GraveloxOverlayImageCache.h"
#include "ui/panels/GraveloxQualityPopup.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>

/** The options overlay: GRAPHICS (brightness, contrast, frame rate, value display, store or spread) and
    PROCESSING (quality, crossover phase, randomness, AutoGain at startup, store or spread). User actions go
    out through the hooks; the show operations write state back without firing them. Message thread only. */
class OptionsPanel : public juce::Component
{
public:
    OptionsPanel (juce::Colour background, juce::Colour accent, juce::Font headingFont, juce::Font bodyFont,
                  CustomLookAndFeel& mainLookAndFeel);
    ~OptionsPanel() override;

    std::function<void (GraveloxGraphicsSettings, bool)> onGraphicsChanged; ///< record, applyToAllInstances
    std::function<void (GraveloxGraphicsSettings)> onGraphicsSetAsDefault;
    std::function<void (int, bool)> onQualityChanged; ///< quality 0..3, applyToAllInstances
    std::function<void (int)> onQualitySetAsDefault;
    std::function<void (int)> onFilterPhaseChanged;  ///< 0 linear, 1 minimum
    std::function<void (float)> onRandomnessChanged; ///< percent 0..100
    std::function<void (bool)> onAutoGainAtStartupChanged;
    std::function<void()> onClose;

    /** Shows a graphics record (brightness, contrast, rates, value mode) without firing a hook. */
    void showGraphics (const GraveloxGraphicsSettings& settings);
    /** Shows the quality (clamped to 0..3). */
    void showQuality (int quality);
    /** Shows the phase (0 linear, else minimum) and the randomness (clamped to 0..100). */
    void showProcessing (int phase, float randomness);
    /** Detected monitor rate: below 1 unknown (0), else clamped to 30..1000. */
    void setDetectedMonitorFps (int fps);
    void showAutoGainAtStartup (bool on);
    /** The editor's time-of-day brightness offset. */
    void setBrightnessOffset (float offset);
    /** Recolours the accent of the panel and its controls. */
    void setAccentColour (juce::Colour accent);

    /** Help entry of component or the nearest parent that has one; false when none does. */
    bool getHelpForComponent (const juce::Component* component, juce::String& title, juce::String& text) const;

    /** The record the controls describe now (width and height are placeholders). */
    GraveloxGraphicsSettings currentRecord() const;

    int getQuality() const noexcept { return quality; }
    int getKnobValuesMode() const noexcept { return knobValuesMode; }
    int getDetectedMonitorFps() const noexcept { return detectedMonitorFps; }
    float getShownBrightness() const noexcept { return shownBrightness; }

    void visibilityChanged() override;
    /** The overlay's picture cache (installed by the constructor). */
    const GraveloxOverlayImageCache* getImageCache() const noexcept
    {
        return dynamic_cast<const GraveloxOverlayImageCache*> (getCachedComponentImage());
    }

    void alphaChanged() override;
    void paint (juce::Graphics& g) override;
    void paintOverChildren (juce::Graphics& g) override;
    void resized() override;

    juce::Colour backgroundColour, accentColour;
    GraveloxMenuBackground menuBackground;
    GraveloxSurfaceTexture::DitheredShadowCache topShade;
    juce::Font headingFont, bodyFont;
    GraveloxOptionsLookAndFeel optionsLookAndFeel;
    CustomLookAndFeel& mainLookAndFeel;
    GraveloxMenuScrollbarLookAndFeel scrollbarLookAndFeel;
    juce::Viewport viewport;
    GraveloxOptionsContent content;
    GraveloxMenuCloseButton closeButton;
    juce::Label graphicsCaption, brightnessLabel, contrastLabel, frameRateLabel, showValuesLabel, processingCaption,
        qualityLabel, filterPhaseLabel, randomnessLabel, autoGainLabel, autoFpsLabel;
    juce::Slider brightnessSlider, contrastSlider, frameRateSlider, randomnessSlider;
    juce::ToggleButton autoFpsSwitch;
    GraveloxOptionsActionButton graphicsDefaultButton, graphicsApplyAllButton, processingDefaultButton,
        processingApplyAllButton, qualityButton, showValuesButton, linearPhaseButton, minimumPhaseButton,
        autoGainOffButton, autoGainOnButton;
    GraveloxQualityPopup qualityPopup;
    GraveloxKnobValuesPopup showValuesPopup{ { "On Hover", "Always", "Never" }, false };

private:
    void makeLabel (juce::Label& label, const juce::String& text, bool caption);
    void configureSlider (juce::Slider& slider, double minimum, double maximum, double step,
                          const juce::String& suffix);
    void graphicsControlChanged();
    void automaticRateUpdate();
    void qualityUpdate (int index);
    void toggleQualityList();
    void toggleShowValuesList();
    void placeQualityList();
    void placeShowValuesList();
    static void mark (GraveloxOptionsActionButton& button, bool selected);
    void updateShownBrightness (float value);

    int knobValuesMode = 0;
    int quality = 1;
    int detectedMonitorFps = 0;
    float shownBrightness = 1.0f;
    float brightnessOffset = 0.0f;
    bool filling = false;
    int textBoxWidth = 0, textBoxHeight = 0;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (OptionsPanel)
};
