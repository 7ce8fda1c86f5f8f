#pragma once

#include "ui/look/DitheredSurfaceCache.h"
#include "ui/look/GraveloxLabelRendering.h"
#include "ui/look/GraveloxSurfaceTexture.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>

/** The look-and-feel of the plug-in window: text-only buttons, pill switches with a textured sliding knob,
    flat popup menus and combo boxes, and the gain-reduction-limit slider drawn as a bar and pointer over
    the meter. The editor writes the public values (colours, meter rectangle and zoom, glow, pulse). */
class CustomLookAndFeel : public GraveloxLabelLookAndFeel
{
public:
    CustomLookAndFeel();
    ~CustomLookAndFeel() override;

    void drawButtonBackground (juce::Graphics& g, juce::Button& button, const juce::Colour& colour, bool isHighlighted,
                               bool isDown) override;
    void drawButtonText (juce::Graphics& g, juce::TextButton& button, bool isMouseOver, bool isButtonDown) override;
    void drawToggleButton (juce::Graphics& g, juce::ToggleButton& button, bool isMouseOver, bool isButtonDown) override;
    void drawPopupMenuBackground (juce::Graphics& g, int width, int height) override;
    void drawPopupMenuItem (juce::Graphics& g, const juce::Rectangle<int>& area, bool isSeparator, bool isActive,
                            bool isHighlighted, bool isTicked, bool hasSubMenu, const juce::String& text,
                            const juce::String& shortcutText, const juce::Drawable* icon,
                            const juce::Colour* textColourToUse) override;
    juce::Font getPopupMenuFont() override;
    void drawComboBox (juce::Graphics& g, int width, int height, bool isButtonDown, int buttonX, int buttonY,
                       int buttonW, int buttonH, juce::ComboBox& box) override;
    juce::Font getComboBoxFont (juce::ComboBox& box) override;
    void drawLinearSlider (juce::Graphics& g, int x, int y, int width, int height, float sliderPos, float minSliderPos,
                           float maxSliderPos, juce::Slider::SliderStyle style, juce::Slider& slider) override;
    juce::Slider::SliderLayout getSliderLayout (juce::Slider& slider) override;

    /** Finds the component under the main mouse pointer; tests replace it. Null = the desktop's lookup. */
    std::function<juce::Component*()> componentUnderMouse;

    GraveloxSurfaceTexture::DitheredSurfaceCache toggleKnobSurface;
    GraveloxSurfaceTexture::DitheredSurfaceCache switchKnobSurface;
    GraveloxSurfaceTexture::Grain toggleKnobGrain{ 128, 5054, 1.1258906f, false, 1.0f };
    GraveloxSurfaceTexture::Grain switchKnobGrain{ 128, 5054, 0.9626365f, false, 1.0f };
    GraveloxSurfaceTexture::Grain limitPointerGrain{ 128, 6061, 10.722768f, false, 1.0f };

    /** The meter bar's rectangle in the limit slider's own coordinates (all 0 until the layout sets it). */
    juce::Rectangle<float> meterReferenceBounds;
    /** The meter's displayed range, dB. */
    float meterZoomRange = 24.0f;
    /** True while the limit is being reached. */
    bool limitGlow = false;
    juce::Colour limitBarColour{ 0xff808080 };
    juce::Colour panelColour{ 0xff000000 };
    juce::Colour accentColour{ 0xffffff00 };
    juce::Colour textColour{ 0xffffffff };
    juce::Font font;

    // The auto-gain pulse: only autoPulseLevel (0..1, brightness of toggled-on toggles) is drawn; the rest
    // is the editor's animation state.
    float autoPulsePhase = 0.03f;
    float autoPulseLevel = 1.0f;
    float autoPulseTarget = 0.0f;
    float autoPulseDepth = 0.0f;
    juce::Component::SafePointer<juce::Component> autoPulseButton;

private:
    juce::Component* findComponentUnderMouse() const;
    void drawLimitSlider (juce::Graphics& g, juce::Slider& slider);
};
