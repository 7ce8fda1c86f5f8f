/*
 * Draws the groove between the two option columns from fields that the overlay frame sets.
 */
#include "ui/panels/GraveloxOptionsContent.h"

void GraveloxOptionsContent::paint (juce::Graphics& g)
{
    if (dividerX <= 0.0f || dividerTop >= dividerBottom)
        return;

    const float u = unit;
    const float h = dividerBottom - dividerTop;
    // Each strip fades from alpha 0 to peak at 8% of the height, then to tail at 88% and back to
    // 0; a 300 px divider peaks 24 px down.
    auto strip = [&] (float x, float width, juce::Colour c, float peak, float tail)
    {
        juce::ColourGradient grad (c.withAlpha (0.0f), 0.0f, dividerTop, c.withAlpha (0.0f), 0.0f, dividerBottom,
                                   false);
        grad.addColour (0.08, c.withAlpha (peak));
        grad.addColour (0.88, c.withAlpha (tail));
        g.setGradientFill (grad);
        g.fillRect (juce::Rectangle<float> (x, dividerTop, width, h));
    };
    strip (dividerX - 1.2f * u, 1.7f * u, juce::Colours::black, 0.34f, 0.30f);
    strip (dividerX + u, 0.8f * u, juce::Colours::white, 0.13f, 0.11f);
}
