/*
 * Draws a toggling gear button from one path, rebuilt from the local bounds on each paint. Shadow,
 * fill, outline, hover ring and pressed tint all reuse that path, so teeth and hole line up in
 * every layer.
 */
#include "ui/look/OptionsButton.h"

#include <cmath>

OptionsButton::OptionsButton()
    : juce::Button ("Options")
{
    setClickingTogglesState (true);
    setOpaque (false);
}

juce::Path OptionsButton::makeGearPath (juce::Rectangle<float> area)
{
    juce::Path gear;
    const float m = std::min (area.getWidth(), area.getHeight());
    // Written as a negation so that NaN also yields the empty path.
    if (! (m > 0.0f))
        return gear;
    const auto c = area.getCentre();
    const float R = 0.275f * m, t = 0.076f * m;
    auto at = [c] (float radius, float degrees)
    {
        const float a = juce::degreesToRadians (degrees);
        return juce::Point<float> (c.x + radius * std::cos (a), c.y + radius * std::sin (a));
    };
    // Each pass climbs from the root to the tip, follows the tip and returns to the root where the
    // next tooth starts. With m = 40 the root radius is 11 and the tip radius 14.04.
    for (int k = 0; k < 8; ++k)
    {
        const float a = (float)k * 45.0f;
        if (k == 0)
            gear.startNewSubPath (at (R, a));
        gear.lineTo (at (R + t, a + 0.33f * 45.0f));
        gear.lineTo (at (R + t, a + 0.66f * 45.0f));
        gear.lineTo (at (R, a + 45.0f));
    }
    gear.closeSubPath();
    gear.addEllipse (c.x - 0.215f * m, c.y - 0.215f * m, 0.43f * m, 0.43f * m);
    // Even-odd filling turns the ellipse into a hole whichever way it winds.
    gear.setUsingNonZeroWinding (false);
    return gear;
}

void OptionsButton::paintButton (juce::Graphics& g, bool isHighlighted, bool isDown)
{
    const float m = (float)std::min (getWidth(), getHeight());
    if (m <= 0.0f)
        return;
    const auto gear = makeGearPath (getLocalBounds().toFloat());

    // The casts truncate: m = 20 gives radius 1 and no offset.
    juce::DropShadow (juce::Colours::black.withAlpha (0.35f), (int)(0.07f * m), { 0, (int)(0.025f * m) })
        .drawForPath (g, gear);

    g.setColour (glyphColour);
    g.fillPath (gear);
    g.setColour (glyphColour.darker (0.25f));
    g.strokePath (gear, juce::PathStrokeType (0.01f * m, juce::PathStrokeType::curved, juce::PathStrokeType::rounded));

    if (isHighlighted && ! getToggleState())
    {
        g.setColour (accentColour.withAlpha (0.25f));
        g.strokePath (gear,
                      juce::PathStrokeType (0.03f * m, juce::PathStrokeType::mitered, juce::PathStrokeType::butt));
    }
    if (isDown)
    {
        g.setColour (juce::Colours::black.withAlpha (0.12f));
        g.fillPath (gear);
    }
}
