/*
 * Draws a cross in two strokes and limits clicks to the left part of the button.
 */
#include "ui/look/GraveloxMenuCloseButton.h"

#include "ui/look/GraveloxRounding.h"

GraveloxMenuCloseButton::GraveloxMenuCloseButton()
    : juce::Button ("Close menu")
{
    setTooltip ("Close menu");
    setMouseCursor (juce::MouseCursor::NormalCursor);
}

bool GraveloxMenuCloseButton::hitTest (int x, int y)
{
    // At width 100 the strip is 22 wide, so x from 0 to 77 is accepted.
    const int strip = GraveloxRounding::nearestEven (0.22f * (float)getWidth());
    return x >= 0 && x < std::max (getWidth() - strip, 0) && y >= 0 && y < getHeight();
}

void GraveloxMenuCloseButton::paintButton (juce::Graphics& g, bool isHighlighted, bool isDown)
{
    if (getWidth() <= 0 || getHeight() <= 0)
        return;
    const auto c = getLocalBounds().toFloat().getCentre();
    const float m = (float)std::min (getWidth(), getHeight());
    // The cross spans 0.4 of the shorter side and so stays square in an oblong button. With a side
    // of 30, the arms reach 6 from the centre and the line is 1.95 thick.
    const float e = 0.2f * m;
    juce::Path cross;
    cross.startNewSubPath (c.x - e, c.y - e);
    cross.lineTo (c.x + e, c.y + e);
    cross.startNewSubPath (c.x + e, c.y - e);
    cross.lineTo (c.x - e, c.y + e);
    g.setColour ((isHighlighted || isDown) ? accentColour.withAlpha (0.98f) : glyphColour.withAlpha (0.72f));
    g.strokePath (cross, juce::PathStrokeType (std::max (0.065f * m, 1.1f), juce::PathStrokeType::curved,
                                               juce::PathStrokeType::rounded));
}
