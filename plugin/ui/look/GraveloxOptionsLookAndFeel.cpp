/*
 * Paints buttons, combo boxes, value fields and horizontal sliders, shading faces and grooves with
 * a vertical gradient between darkened copies of backgroundColour: lighter at the top looks
 * raised, darker at the top looks sunken. Lengths are multiplied by uiScale while painting, so a
 * new scale shows at the next repaint. Value fields are recognised by valueLabelId:
 * createSliderTextBox puts it on the label, and drawLabel, getLabelFont and drawTextEditorOutline
 * test for it. Slider thumbs share one grain, and buttons share one surface cache.
 */
#include "ui/look/GraveloxOptionsLookAndFeel.h"

#include <algorithm>
#include <cmath>

const juce::String GraveloxOptionsLookAndFeel::valueLabelId ("gravelox-options-value");

GraveloxOptionsLookAndFeel::GraveloxOptionsLookAndFeel (juce::Colour accent, juce::Colour background,
                                                        juce::Font control, juce::Font menu)
    : controlFont (std::move (control))
    , menuFont (std::move (menu))
    , accentColour (accent)
    , backgroundColour (background)
{
}

GraveloxOptionsLookAndFeel::~GraveloxOptionsLookAndFeel() = default;

void GraveloxOptionsLookAndFeel::drawButtonBackground (juce::Graphics& g, juce::Button& button, const juce::Colour&,
                                                       bool, bool isDown)
{
    const auto s = uiScale;
    // The border is centred on this rectangle and s wide, so half of it lies outside; the 0.6 * s
    // inset keeps that half within the button's bounds.
    const auto area = button.getLocalBounds().toFloat().reduced (0.6f * s);
    if (area.getWidth() <= 0.0f || area.getHeight() <= 0.0f)
        return;

    // darker (a) divides each channel by 1 + a. Idle runs from about 92% of the background at the
    // top to 68% at the bottom; pressed runs from 53% to 69%, which reverses the light and makes
    // the face look pushed in.
    const auto top = backgroundColour.darker (isDown ? 0.88f : 0.09f);
    const auto bottom = backgroundColour.darker (isDown ? 0.45f : 0.47f);
    buttonSurface.paint (g, area, top, bottom, 3.0f * s, &buttonGrain, std::max (s, 1.0f), false);

    g.setColour (juce::Colours::black.withAlpha (0.7f));
    g.drawRoundedRectangle (area, 3.0f * s, s);

    g.setColour (juce::Colours::white.withAlpha (isDown ? 0.023f : 0.11f));
    const auto hy = area.getY() + 1.1f * s;
    g.drawLine (area.getX() + 5.0f * s, hy, area.getRight() - 5.0f * s, hy, 0.8f * s);
}

juce::Font GraveloxOptionsLookAndFeel::getTextButtonFont (juce::TextButton&, int buttonHeight)
{
    return controlFont.withHeight (std::min (0.5f * (float)buttonHeight, 15.5f * uiScale));
}

void GraveloxOptionsLookAndFeel::drawButtonText (juce::Graphics& g, juce::TextButton& button, bool, bool isDown)
{
    g.setFont (controlFont.withHeight (std::min (0.5f * (float)button.getHeight(), 16.5f * uiScale)));
    if (isDown || button.getToggleState())
        g.setColour (backgroundColour.darker (2.3f));
    else
        g.setColour (accentColour.brighter (0.1f).withAlpha (0.96f));
    GraveloxLabelRendering::fitted (g, button.getButtonText(), button.getLocalBounds(), juce::Justification::centred, 1,
                                    0.015f, false);
}

// Makes a field look recessed, with a shadow under the top edge and a light line along the bottom.
// It draws from (0, 0), so w and h must be the size of the component being painted.
void GraveloxOptionsLookAndFeel::drawInset (juce::Graphics& g, float w, float h) const
{
    if (w < 3.0f || h < 3.0f)
        return;

    const auto s = uiScale;
    // The shadow may fill at most 18% of the height: at scale 1 a 20 pixel field gets 2.4 pixels,
    // a 10 pixel field 1.8.
    const auto t = std::min (std::max (2.4f * s, 1.5f), 0.18f * h);
    g.setGradientFill (
        { juce::Colours::black.withAlpha (0.52f), 0.0f, 0.0f, juce::Colours::transparentBlack, 0.0f, t, false });
    g.fillRect (0.0f, 0.0f, w, t);

    const auto u = std::clamp (0.65f * s, 0.5f, 0.9f);
    g.setColour (juce::Colours::white.withAlpha (0.23f));
    g.fillRect (1.0f, h - u, w - 2.0f, u);
}

void GraveloxOptionsLookAndFeel::drawTextEditorOutline (juce::Graphics& g, int width, int height,
                                                        juce::TextEditor& editor)
{
    // The editor that opens on a value label is a child of that label, so the identifier is looked
    // up on its parent.
    if (auto* parent = editor.getParentComponent(); parent != nullptr && parent->getComponentID() == valueLabelId)
        drawInset (g, (float)width, (float)height);
    else
        juce::LookAndFeel_V4::drawTextEditorOutline (g, width, height, editor);
}

juce::Font GraveloxOptionsLookAndFeel::getPopupMenuFont()
{
    return menuFont.withHeight (16.0f * uiScale);
}

void GraveloxOptionsLookAndFeel::drawComboBox (juce::Graphics& g, int width, int height, bool, int, int, int, int,
                                               juce::ComboBox&)
{
    const auto s = uiScale;
    const juce::Rectangle<float> field (0.5f, 0.5f, (float)width - 1.0f, (float)height - 1.0f);
    if (field.getWidth() <= 0.0f || field.getHeight() <= 0.0f)
        return;

    g.setGradientFill ({ backgroundColour.darker (0.88f), 0.0f, field.getY(), backgroundColour.darker (0.45f), 0.0f,
                         field.getBottom(), false });
    g.fillRoundedRectangle (field, 3.0f * s);

    g.setColour (juce::Colours::black.withAlpha (0.75f));
    g.drawRoundedRectangle (0.5f + 0.5f * s, 0.5f + 0.5f * s, std::max ((float)width - 1.0f - s, 0.0f),
                            std::max ((float)height - 1.0f - s, 0.0f), 3.0f * s, s);

    g.setColour (juce::Colours::white.withAlpha (0.085f));
    // This is the centre of the bottom border stroke, so the light line has to be drawn after the
    // border.
    const auto hy = (float)height - 0.5f - 0.5f * s;
    g.drawLine (4.0f * s, hy, (float)width - 0.5f - 4.0f * s, hy, 0.8f * s);

    // The arrow is placed from the box width alone; the button rectangle passed in is ignored.
    const auto cx = (float)width - 0.5f - 18.0f * s;
    const auto cy = 0.5f * (float)height;
    juce::Path chevron;
    chevron.startNewSubPath (cx - 4.0f * s, cy - 2.0f * s);
    chevron.lineTo (cx, cy + 2.0f * s);
    chevron.lineTo (cx + 4.0f * s, cy - 2.0f * s);
    g.setColour (accentColour.withAlpha (0.77f));
    g.strokePath (chevron, juce::PathStrokeType (1.4f * s, juce::PathStrokeType::mitered, juce::PathStrokeType::butt));
}

juce::Font GraveloxOptionsLookAndFeel::getComboBoxFont (juce::ComboBox& box)
{
    return controlFont.withHeight (std::min (0.55f * (float)box.getHeight(), 16.5f * uiScale));
}

void GraveloxOptionsLookAndFeel::drawLabel (juce::Graphics& g, juce::Label& label)
{
    GraveloxLabelLookAndFeel::drawLabel (g, label);
    if (label.getComponentID() == valueLabelId)
        drawInset (g, (float)label.getWidth(), (float)label.getHeight());
}

juce::Font GraveloxOptionsLookAndFeel::getLabelFont (juce::Label& label)
{
    // The font stored in the label was sized when the label was created; computing it here keeps
    // value text in step with uiScale.
    if (label.getComponentID() == valueLabelId)
        return controlFont.withHeight (16.5f * uiScale);
    return label.getFont();
}

void GraveloxOptionsLookAndFeel::drawLinearSlider (juce::Graphics& g, int x, int y, int width, int height,
                                                   float sliderPos, float minSliderPos, float maxSliderPos,
                                                   juce::Slider::SliderStyle style, juce::Slider& slider)
{
    juce::ignoreUnused (minSliderPos, maxSliderPos);
    if (style != juce::Slider::LinearHorizontal)
    {
        juce::LookAndFeel_V4::drawLinearSlider (g, x, y, width, height, sliderPos, 0.0f, 1.0f, style, slider);
        return;
    }

    const auto s = uiScale;
    // The thumb's radius is 7 * s, so ends 8 * s in from the sides keep it whole at both extremes.
    const auto left = (float)x + 8.0f * s;
    const auto right = (float)(x + width) - 8.0f * s;
    // Written as a negation so that a NaN scale also returns. It gives std::clamp below the
    // ordered limits it requires; at scale 1 a width of 16 leaves no groove.
    if (! (left < right))
        return;
    const auto cy = (float)y + 0.5f * (float)height;

    g.setGradientFill ({ backgroundColour.darker (0.88f), 0.0f, cy - 3.0f * s, backgroundColour.darker (0.45f), 0.0f,
                         cy + 3.0f * s, false });
    g.fillRoundedRectangle (left, cy - 3.0f * s, right - left, 6.0f * s, 3.0f * s);
    g.setColour (juce::Colours::white.withAlpha (0.07f));
    g.drawHorizontalLine (juce::roundToInt (cy + 3.0f * s), left + 2.0f * s, right - 2.0f * s);

    // std::clamp lets NaN through, so a position that is not finite stops here, with the groove
    // drawn but no thumb.
    if (! std::isfinite (sliderPos))
        return;

    const bool enabled = slider.isEnabled();
    const auto tx = std::clamp (sliderPos, left, right);
    if (enabled)
    {
        g.setColour (accentColour.darker (0.23f).withAlpha (0.85f));
        g.fillRoundedRectangle (left, cy - 3.0f * s, tx - left, 6.0f * s, 3.0f * s);
    }

    const auto diameter = 14.0f * s;
    const juce::Rectangle<float> thumb (tx - 0.5f * diameter, cy - 0.5f * diameter, diameter, diameter);
    const auto k = enabled ? 1.0f : 0.45f;

    juce::Path circle;
    circle.addEllipse (thumb);
    // Both shadows are drawn before the body, which covers their middle. Small scales would round
    // the radius to zero, which DropShadow does not accept, hence the minimum of 1.
    juce::DropShadow (juce::Colours::black.withAlpha (0.48f * k), std::max (1, juce::roundToInt (2.5f * s)),
                      { 0, std::max (1, juce::roundToInt (2.0f * s)) })
        .drawForPath (g, circle);
    juce::DropShadow (juce::Colours::black.withAlpha (0.24f * k), std::max (1, juce::roundToInt (0.9f * s)),
                      { 0, std::max (1, juce::roundToInt (s)) })
        .drawForPath (g, circle);

    const juce::Colour bodyTop (0xff2b2d31), bodyBottom (0xff1f2124);
    g.setGradientFill (
        { bodyTop.withAlpha (k), 0.0f, thumb.getY(), bodyBottom.withAlpha (k), 0.0f, thumb.getBottom(), false });
    g.fillEllipse (thumb);

    const auto grainInset = 0.9f * s;
    const auto grainSize = std::max (diameter - 1.8f * s, 0.0f);
    const juce::Rectangle<float> grainArea (thumb.getX() + grainInset, thumb.getY() + grainInset, grainSize, grainSize);
    // Grain::fill takes no opacity, so a layer fades the grain of a disabled thumb. The begin and
    // end calls must stay under the same condition.
    if (k < 1.0f)
        g.beginTransparencyLayer (k);
    // Using the thumb's corner as the offset makes the grain travel with the thumb. The base
    // colour is constant, so moving the thumb does not rebuild the tile.
    thumbGrain.fill (g, grainArea, bodyTop.interpolatedWith (bodyBottom, 0.5f), true, true, 0.0f, thumb.getTopLeft());
    if (k < 1.0f)
        g.endTransparencyLayer();

    const auto r = 0.65f * s;
    const auto D = std::max (diameter - 2.0f * r, 0.0f);
    if (D > 0.0f)
    {
        const auto scale = g.getInternalContext().getPhysicalPixelScaleFactor();
        // Smallest rim width, 0.65 of a physical pixel up to a display scale of 4: at scale 2 it
        // is 0.325 units, so the 0.48 * s below wins when s is 1.
        const auto w0 = scale < 1.0f ? 0.65f : 0.65f / std::min (scale, 4.0f);
        juce::Path rim;
        // Angles run clockwise from the top, so this is the upper half circle. The gradient
        // reaches zero at cy, where the arc ends, so both ends fade out.
        rim.addCentredArc (tx, cy, 0.5f * D, 0.5f * D, 0.0f, -juce::MathConstants<float>::halfPi,
                           juce::MathConstants<float>::halfPi, true);
        juce::ColourGradient light (juce::Colours::white.withAlpha (0.42f * k), 0.0f, thumb.getY() + r,
                                    juce::Colours::white.withAlpha (0.0f), 0.0f, cy, false);
        light.addColour (0.55, juce::Colours::white.withAlpha (0.14f * k));
        g.setGradientFill (light);
        g.strokePath (rim, juce::PathStrokeType (std::max (0.48f * s, w0), juce::PathStrokeType::curved,
                                                 juce::PathStrokeType::rounded));
    }
}

juce::Label* GraveloxOptionsLookAndFeel::createSliderTextBox (juce::Slider& slider)
{
    auto* label = juce::LookAndFeel_V4::createSliderTextBox (slider);
    label->setComponentID (valueLabelId);
    label->getProperties().set ("graveloxTracking", 0.015);
    label->setFont (controlFont.withHeight (16.5f * uiScale));
    label->setJustificationType (juce::Justification::centred);
    return label;
}
