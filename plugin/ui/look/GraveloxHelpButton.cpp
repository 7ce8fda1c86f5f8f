/*
 * Draws a question mark as a filled path and uses the button's toggle state as the on/off switch.
 * makeGlyph builds the shape in fixed design units and fits it to the gear icon's bounds, and
 * paintButton adds shadow, colour and pressed shade to the result.
 */
#include "ui/look/GraveloxHelpButton.h"

#include "ui/look/GraveloxRounding.h"
#include "ui/look/OptionsButton.h"

#include <cmath>

GraveloxHelpButton::GraveloxHelpButton()
    : juce::Button ("Help")
{
    setClickingTogglesState (true);
}

juce::Path GraveloxHelpButton::makeGlyph (juce::Rectangle<float> bounds)
{
    const float m = std::min (bounds.getWidth(), bounds.getHeight());
    if (! (m > 0.0f))
        return {};

    // The glyph in its own design units (y up is negative).
    juce::Path hook;
    hook.startNewSubPath (89.0f, -511.0f);
    hook.cubicTo (89.0f, -684.0f, 408.0f, -692.0f, 408.0f, -515.0f);
    hook.cubicTo (408.0f, -405.0f, 230.0f, -403.0f, 230.0f, -260.0f);
    hook.lineTo (230.0f, -236.0f);
    juce::Path glyph;
    // The hook is turned into an outline so that it and the dot form one path that can be filled,
    // measured and shadowed together.
    juce::PathStrokeType (98.0f, juce::PathStrokeType::curved, juce::PathStrokeType::rounded)
        .createStrokedPath (glyph, hook);
    glyph.addEllipse (175.0f, -126.0f, 106.0f, 106.0f);

    const auto box = glyph.getBounds();
    if (box.isEmpty())
        return {};
    const auto gear = OptionsButton::makeGearPath (bounds).getBounds();
    const float grow = 0.009f * m;
    const juce::Rectangle<float> target (gear.getX() - grow, gear.getY() - grow,
                                         std::max (0.0f, gear.getWidth() + 2.0f * grow),
                                         std::max (0.0f, gear.getHeight() + 2.0f * grow));
    // Height alone sets the scale, so the proportions are kept. For a gear 40 high in a 50-pixel
    // button, the target is 40.9 high and the glyph about 36.
    const float scale = 0.88f * target.getHeight() / box.getHeight();
    // The order matters: centring on the origin first makes the scaling leave the centre in place
    // for the final move.
    glyph.applyTransform (juce::AffineTransform::translation (-box.getCentreX(), -box.getCentreY())
                              .scaled (scale)
                              .translated (target.getCentreX(), target.getCentreY()));
    return glyph;
}

void GraveloxHelpButton::paintButton (juce::Graphics& g, bool, bool isDown)
{
    const float m = (float)std::min (getWidth(), getHeight());
    if (m <= 0.0f)
        return;
    const auto glyph = makeGlyph (getLocalBounds().toFloat());
    if (glyph.isEmpty())
        return;

    juce::DropShadow (juce::Colours::black.withAlpha (0.35f), std::max (1, GraveloxRounding::nearestEven (0.045f * m)),
                      { 0, GraveloxRounding::nearestEven (0.02f * m) })
        .drawForPath (g, glyph);
    g.setColour (getToggleState() ? accentColour : glyphColour);
    g.fillPath (glyph);
    if (isDown)
    {
        // A translucent black layer darkens either glyph colour, so no separate pressed colours
        // are needed.
        g.setColour (juce::Colours::black.withAlpha (0.12f));
        g.fillPath (glyph);
    }
}
