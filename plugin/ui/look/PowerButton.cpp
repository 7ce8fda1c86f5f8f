/*
 * Draws a power switch whose shape and colour follow the toggle state. paintButton takes the ring
 * and bar from makeShapes, renders their blurred shadow into a temporary image on every paint, and
 * draws the shapes over it. Hover and press flags are ignored.
 */
#include "ui/look/PowerButton.h"

PowerButton::PowerButton()
    : juce::Button ("Power")
{
    setOpaque (false);
    setClickingTogglesState (true);
}

void PowerButton::makeShapes (juce::Rectangle<float> bounds, bool on, juce::Path& arc, juce::Path& bar)
{
    arc.clear();
    bar.clear();
    const float m = std::min (bounds.getWidth(), bounds.getHeight());
    const float e = on ? 1.0f : 0.0f;
    const auto c = bounds.getCentre();
    // The radius grows from 0.28 m when off to 0.4 m when on: 14 and 20 for m = 50.
    const float r = 0.28f * m + (0.4f * m - 0.28f * m) * e;
    const float s = 0.1f * m;
    const float gap = on ? juce::degreesToRadians (60.0f) : 0.0f;
    // Angles run clockwise from the top, so the on state spans 30 to 330 degrees and the off state
    // a full turn.
    arc.addCentredArc (c.x, c.y, r, r, 0.0f, 0.5f * gap, juce::MathConstants<float>::twoPi - 0.5f * gap, true);
    if (e > 0.05f)
        bar.addRectangle (c.x - 0.55f * s, c.y - r + 0.4f * s, 1.1f * s, 0.65f * r);

    juce::Path stroked;
    juce::PathStrokeType (s, juce::PathStrokeType::curved, juce::PathStrokeType::rounded)
        .createStrokedPath (stroked, arc);
    auto box = stroked.getBounds();
    if (! bar.isEmpty())
        box = box.getUnion (bar.getBounds());
    // The gap removes the top of the ring, so the stroked bounds are no longer centred; both paths
    // move by the same amount to stay aligned.
    const auto centring = juce::AffineTransform::translation (0.0f, c.y - box.getCentreY());
    arc.applyTransform (centring);
    bar.applyTransform (centring);
}

void PowerButton::paintButton (juce::Graphics& g, bool, bool)
{
    const auto bounds = getLocalBounds().toFloat();
    const float m = std::min (bounds.getWidth(), bounds.getHeight());
    if (m <= 0.0f)
        return;
    const bool on = getToggleState();
    const float e = on ? 1.0f : 0.0f;
    const float s = 0.1f * m;
    const juce::PathStrokeType stroke (s, juce::PathStrokeType::curved, juce::PathStrokeType::rounded);

    juce::Path arc, bar;
    makeShapes (bounds, on, arc, bar);

    {
        // The image starts out transparent and matches the button's size, so shadow parts beyond
        // the bounds are cut off. The 5 x 5 kernel spreads the blur two pixels at most.
        juce::Image shadow (juce::Image::ARGB, getWidth(), getHeight(), true, juce::SoftwareImageType());
        {
            juce::Graphics sg (shadow);
            sg.addTransform (juce::AffineTransform::translation (0.0f, 0.022f * m));
            sg.setColour (juce::Colours::black.withAlpha (0.45f));
            juce::Path both (arc);
            both.addPath (bar);
            sg.strokePath (both, stroke);
        }
        juce::ImageConvolutionKernel blur (5);
        blur.createGaussianBlur (0.04f * m);
        blur.applyToImage (shadow, shadow, shadow.getBounds());
        g.drawImageAt (shadow, 0, 0);
    }

    g.setColour (juce::Colour (0xff787878).interpolatedWith (accentColour, e));
    g.strokePath (arc, stroke);
    g.fillPath (bar);
}
