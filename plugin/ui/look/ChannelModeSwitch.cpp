/*
 * Paints one half of a two-part switch as a bevelled button, from back to front: shadow or
 * outline, grained face, rim, inner shading, caption. The caption text decides which corners are
 * rounded and how deep the shading goes, while the selected flag swaps the raised look for a
 * sunken one. Outline, face and rim take their form from one shape function, so they stay aligned
 * at any size.
 */
#include "ui/look/ChannelModeSwitch.h"

#include "ui/look/GraveloxLabelRendering.h"
#include "ui/look/GraveloxRounding.h"

juce::Path ChannelModeSwitch::makeShape (juce::Rectangle<float> area, float radius, bool roundTop)
{
    juce::Path p;
    p.addRoundedRectangle (area.getX(), area.getY(), area.getWidth(), area.getHeight(), radius, radius, roundTop,
                           roundTop, ! roundTop, ! roundTop);
    return p;
}

void ChannelModeSwitch::paintButton (juce::Graphics& g, bool, bool)
{
    g.setImageResamplingQuality (juce::Graphics::highResamplingQuality);
    // The 1.5 margin leaves room for the outline and part of the shadow; a button of 3 or less in
    // either direction has no face and draws nothing.
    const juce::Rectangle<float> face (1.5f, 1.5f, std::max ((float)getWidth() - 3.0f, 0.0f),
                                       std::max ((float)getHeight() - 3.0f, 0.0f));
    const float ax = face.getX(), ay = face.getY(), aw = face.getWidth(), ah = face.getHeight();
    if (aw <= 0.0f || ah <= 0.0f)
        return;

    const auto text = getButtonText();
    const bool stereo = text == "Stereo";
    // Taking the radius from the parent's width gives both halves equal corners: a parent 1000
    // wide gives 3.2, while one below about 469, or none, gives 1.5.
    const float parentWidth = getParentComponent() != nullptr ? (float)getParentComponent()->getWidth() : 0.0f;
    const float r = std::max (0.0032f * parentWidth, 1.5f);
    const float t = selected ? juce::jlimit (0.75f, 1.3f, 0.026f * ah) : juce::jlimit (0.75f, 1.25f, 0.024f * ah);
    const auto shape = makeShape (face, r, stereo);

    if (! selected)
        juce::DropShadow (juce::Colours::black.withAlpha (0.5f),
                          std::max (1, GraveloxRounding::nearestEven (0.06f * ah)),
                          { 0, GraveloxRounding::nearestEven (0.045f * ah) })
            .drawForPath (g, shape);
    else
    {
        g.setColour (juce::Colours::black.withAlpha (0.48f));
        g.strokePath (makeShape (face.expanded (0.6f), r + 0.6f, stereo), juce::PathStrokeType (1.0f));
    }

    {
        // The surface is painted as a plain rectangle, so the clip is what rounds its corners.
        juce::Graphics::ScopedSaveState saved (g);
        if (g.reduceClipRegion (shape))
        {
            if (selected)
                surface.paint (g, face, accentColour.darker (0.92f), accentColour.darker (0.62f), 0.0f, &selectedGrain,
                               std::max (t + 0.35f, 1.0f), false);
            else
                surface.paint (g, face, fillColour.darker (0.015f), fillColour.darker (0.32f), 0.0f, &idleGrain,
                               std::max (t + 0.35f, 1.0f), false);
        }
    }

    {
        juce::Graphics::ScopedSaveState saved (g);
        const auto rimTop = selected ? juce::Colours::black.withAlpha (0.61f) : textColour.withAlpha (0.115f);
        const auto rimBottom = selected ? accentColour.withAlpha (0.23f) : juce::Colours::black.withAlpha (0.41f);
        g.setGradientFill (juce::ColourGradient (rimTop, ax, ay, rimBottom, ax, ay + ah, false));
        // The path is inset by half the line width, which keeps the whole stroke inside the face.
        g.strokePath (makeShape (face.reduced (0.5f * t), std::max (r - 0.5f * t, 0.0f), stereo),
                      juce::PathStrokeType (t));
    }

    if (selected)
    {
        juce::Graphics::ScopedSaveState saved (g);
        g.reduceClipRegion (shape);
        // The dark fall-off at the top is deeper for the lower half: at ah = 40 it is 11.2 high,
        // against 5.2 for "Stereo".
        const float b = (stereo ? 0.13f : 0.28f) * ah;
        g.setGradientFill (juce::ColourGradient (juce::Colours::black.withAlpha (stereo ? 0.36f : 0.48f), ax, ay,
                                                 juce::Colours::transparentBlack, ax, ay + b, false));
        g.fillRect (juce::Rectangle<float> (ax, ay, aw, b));
        const float band = 0.13f * ah;
        g.setGradientFill (juce::ColourGradient (accentColour.withAlpha (0.0f), ax, ay + ah - band,
                                                 accentColour.withAlpha (0.13f), ax, ay + ah, false));
        g.fillRect (juce::Rectangle<float> (ax, ay + ah - band, aw, band));
    }

    juce::Graphics::ScopedSaveState saved (g);
    g.setFont (font.withExtraKerningFactor (0.04f));
    g.setColour (selected ? fillColour.darker (2.3f) : textColour.darker (0.2f));
    const float e = text == "M/S" ? 0.05f * ah : 0.0f;
    const float f = selected ? 0.0f : 0.035f * ah;
    // Centres the span from ascent to descent on the face. With ay 1.5, ah 40, ascent 12 and
    // descent 4, an idle "Stereo" lands at 25.5 - 1.4 = 24.1; selecting it drops the 1.4 lift, so
    // the caption sinks.
    const int baseline =
        GraveloxRounding::nearestEven (ay + 0.5f * ah + 0.5f * (font.getAscent() - font.getDescent()) + e - f);
    const int centreX = GraveloxRounding::nearestEven (ax + 0.5f * aw);
    // Two copies shifted left and right thicken the selected caption; the normal draw below
    // completes it.
    if (selected)
    {
        const float d = GraveloxLabelRendering::smearFor (font.getHeight());
        for (float offset : { -d, d })
        {
            juce::Graphics::ScopedSaveState shifted (g);
            g.addTransform (juce::AffineTransform::translation (offset, 0.0f));
            g.drawSingleLineText (text, centreX, baseline, juce::Justification::horizontallyCentred);
        }
    }
    g.drawSingleLineText (text, centreX, baseline, juce::Justification::horizontallyCentred);
}
