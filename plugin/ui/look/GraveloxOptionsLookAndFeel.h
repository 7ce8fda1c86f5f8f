#pragma once

#include "ui/look/DitheredSurfaceCache.h"
#include "ui/look/GraveloxLabelRendering.h"
#include "ui/look/GraveloxSurfaceTexture.h"

#include <juce_gui_basics/juce_gui_basics.h>

/** Look-and-feel of the overlay panels' controls: bevelled textured buttons, dark inset combo boxes and
    value fields (component identifier "gravelox-options-value"), and horizontal sliders with a round
    textured thumb. Sizes scale with `uiScale`, which the owning panel sets from its width. */
class GraveloxOptionsLookAndFeel : public GraveloxLabelLookAndFeel
{
public:
    GraveloxOptionsLookAndFeel (juce::Colour accent, juce::Colour background, juce::Font control, juce::Font menu);
    ~GraveloxOptionsLookAndFeel() override;

    void drawButtonBackground (juce::Graphics& g, juce::Button& button, const juce::Colour& colour, bool isHighlighted,
                               bool isDown) override;
    juce::Font getTextButtonFont (juce::TextButton& button, int buttonHeight) override;
    void drawButtonText (juce::Graphics& g, juce::TextButton& button, bool isMouseOver, bool isDown) override;
    void drawTextEditorOutline (juce::Graphics& g, int width, int height, juce::TextEditor& editor) override;
    juce::Font getPopupMenuFont() override;
    void drawComboBox (juce::Graphics& g, int width, int height, bool isButtonDown, int buttonX, int buttonY,
                       int buttonW, int buttonH, juce::ComboBox& box) override;
    juce::Font getComboBoxFont (juce::ComboBox& box) override;
    void drawLabel (juce::Graphics& g, juce::Label& label) override;
    juce::Font getLabelFont (juce::Label& label) override;
    void drawLinearSlider (juce::Graphics& g, int x, int y, int width, int height, float sliderPos, float minSliderPos,
                           float maxSliderPos, juce::Slider::SliderStyle style, juce::Slider& slider) override;
    juce::Label* createSliderTextBox (juce::Slider& slider) override;

    /** The component identifier of value labels and, through their parent, of their editors. */
    static const juce::String valueLabelId;

    juce::Font controlFont;
    juce::Font menuFont;
    juce::Colour accentColour;
    juce::Colour backgroundColour;
    GraveloxSurfaceTexture::DitheredSurfaceCache buttonSurface;
    GraveloxSurfaceTexture::Grain buttonGrain{ 128, 5678, 3.0887206f, true, 1.0f };
    GraveloxSurfaceTexture::Grain thumbGrain{ 128, 5678, 3.0887206f, true, 1.0f };
    /** Size factor of every measure; the owning panel sets it from its own width. */
    float uiScale = 1.0f;

private:
    void drawInset (juce::Graphics& g, float w, float h) const;
};
