/*
 * Paints a button as a raised pill, a bare caption or a flat list row, depending on its flags.
 * paintButton chooses the route, and both painters set the font before paintCaption draws the
 * optional icon and the text. Held down and selected share one pressed look, with its own grain,
 * shading and colours. Sizes in the pill follow a drawing scale, so layers, rim and arrow grow
 * together.
 */
#include "ui/look/GraveloxOptionsActionButton.h"

#include "ui/look/GraveloxEqGlyph.h"
#include "ui/look/GraveloxLabelRendering.h"
#include "ui/look/GraveloxRounding.h"

void GraveloxOptionsActionButton::setGraveloxStyle (juce::Colour accent, juce::Colour fill, juce::Colour text,
                                                    const juce::Font& newFont)
{
    // Leaving early on an unchanged style avoids needless repaints when the owner sets it
    // repeatedly.
    if (accent == accentColour && fill == fillColour && text == textColour && newFont == font)
        return;
    accentColour = accent;
    fillColour = fill;
    textColour = text;
    font = newFont;
    repaint();
}

bool GraveloxOptionsActionButton::hitTest (int x, int y)
{
    // The reserved rows at the bottom hold the shadow, not the face, so they take no clicks: with
    // height 40 and reserve 6, y = 34 is already outside.
    if (y >= getHeight() - bottomReserve)
        return false;
    return juce::Component::hitTest (x, y);
}

void GraveloxOptionsActionButton::paintButton (juce::Graphics& g, bool, bool isDown)
{
    g.setImageResamplingQuality (juce::Graphics::highResamplingQuality);
    if (drawnByOwner)
        return;
    const bool pressed = isDown || selected;
    if (listItem)
        paintListRow (g, pressed);
    else
        paintPill (g, pressed);
}

// Places the icon from the area's height and returns what is left for the text. For a height of
// 30, the centre is 21 from the left edge, the size is 12.3 and 38 pixels are trimmed, or the
// whole width if that is less.
juce::Rectangle<int> GraveloxOptionsActionButton::captionBesideGlyph (juce::Rectangle<int> area,
                                                                      juce::Point<float>& glyphCentre, float& glyphSize)
{
    const float h = (float)area.getHeight();
    glyphCentre = { (float)area.getX() + 0.7f * h, (float)area.getY() + 0.5f * h };
    glyphSize = 0.41f * h;
    const int inset = std::min (area.getWidth(), (int)std::lround (1.27f * h));
    return area.withTrimmedLeft (inset);
}

void GraveloxOptionsActionButton::paintCaption (juce::Graphics& g, juce::Rectangle<int> area, juce::Colour text,
                                                juce::Colour glyphColour, juce::Justification justification)
{
    // Values outside 0 to 5 mean no icon, and the caller's justification is then kept.
    if (glyph >= 0 && glyph <= 5)
    {
        juce::Point<float> centre;
        float size = 0.0f;
        area = captionBesideGlyph (area, centre, size);
        {
            juce::Graphics::ScopedSaveState saved (g);
            GraveloxEqGlyph::draw (g, glyph, centre.x, centre.y, size, 0.98f, glyphColour);
        }
        justification = juce::Justification::centredLeft;
    }
    g.setColour (text);
    // The text uses the font already set on the context, so callers must set it first.
    GraveloxLabelRendering::fitted (g, getButtonText(), area, justification, 1, tracking, false);
}

void GraveloxOptionsActionButton::paintPill (juce::Graphics& g, bool pressed)
{
    const float parentWidth = getParentComponent() != nullptr ? (float)getParentComponent()->getWidth() : 0.0f;
    // Without an explicit scale, 940 units of parent width count as 1; with neither a scale nor a
    // parent, s is 0 and the face has no margin.
    const float s = drawingScale > 0.0f ? drawingScale : parentWidth / 940.0f;
    const juce::Rectangle<float> face (1.5f * s, 1.5f * s, std::max ((float)getWidth() - 3.0f * s, 0.0f),
                                       std::max ((float)std::max (getHeight() - bottomReserve, 0) - 3.0f * s, 0.0f));
    const float fx = face.getX(), fy = face.getY(), fw = face.getWidth(), fh = face.getHeight();
    if (fw <= 0.0f || fh <= 0.0f)
        return;

    if (frameless)
    {
        // The font is limited to 0.6 of the face height: on a face 20 high, a 16-high font is
        // drawn at 12.
        g.setFont (font.withHeight (std::min (0.6f * fh, font.getHeight())));
        const auto area = getLocalBounds().withHeight (std::max (getHeight() - bottomReserve, 0));
        paintCaption (g, area, pressed ? accentColour : textColour.darker (0.2f), accentColour,
                      juce::Justification::centred);
        return;
    }

    const float r = std::max (0.0032f * parentWidth, 1.5f);
    // The open look gives way to the pressed one, so a button held while its list is open still
    // appears pushed in.
    const bool open = hasArrow && listOpen && ! pressed;
    const auto base = open ? fillColour.darker (dimIdleFace ? 0.34f : 0.23f)
                           : ((dimIdleFace && ! pressed) ? fillColour.darker (0.155f) : fillColour.darker (0.045f));
    // Rim thickness follows the face height within limits tied to the scale. At scale 1 and height
    // 30, the idle value 0.72 is raised to 0.75, while the pressed one stays at 0.78.
    const float t = pressed ? std::min (std::max (0.026f * fh, 0.75f * s), 1.3f * s)
                            : std::min (std::max (0.024f * fh, 0.75f * s), 1.25f * s);
    g.setFont (font.withHeight (std::min (0.6f * fh, font.getHeight())));

    // One of three edge effects goes under the face: a dark outline when pressed, a real drop
    // shadow when no rows are reserved, or a gradient strip painted into the reserved rows.
    if (pressed)
    {
        g.setColour (juce::Colours::black.withAlpha (0.48f));
        g.drawRoundedRectangle (face.expanded (0.6f * s), r + 0.6f * s, s);
    }
    else if (bottomReserve <= 0)
    {
        juce::Path facePath;
        facePath.addRoundedRectangle (face, r);
        juce::DropShadow (juce::Colours::black.withAlpha (0.5f),
                          std::max (1, GraveloxRounding::nearestEven (0.06f * fh)),
                          { 0, GraveloxRounding::nearestEven (0.045f * fh) })
            .drawForPath (g, facePath);
    }
    else
    {
        const float c = std::max (0.14f * fh, 1.0f);
        // The strip starts 0.55 c above the face's lower edge and ends c below it. At face height
        // 30, c is 4.2, so it reaches from 2.31 above to 4.2 below; the face painted later covers
        // the upper part.
        const juce::Rectangle<float> strip (fx + 0.35f * s, fy + fh - 0.55f * c, std::max (fw - 0.7f * s, 0.0f),
                                            1.55f * c);
        if (g.clipRegionIntersects (strip.getSmallestIntegerContainer()))
        {
            juce::Graphics::ScopedSaveState saved (g);
            juce::ColourGradient shade (juce::Colours::black.withAlpha (0.42f), fx, fy + fh,
                                        juce::Colours::transparentBlack, fx, strip.getBottom(), false);
            shade.addColour (0.48, juce::Colours::black.withAlpha (0.15f));
            g.setGradientFill (shade);
            g.fillRoundedRectangle (strip, std::min (0.72f * c, r));
        }
    }

    if (pressed)
        surface.paint (g, face, accentColour.darker (0.92f), accentColour.darker (0.62f), r, &pressedGrain,
                       std::max (t + 0.35f, 1.0f), false);
    else
        surface.paint (g, face, base.darker (0.015f), base.darker (0.32f), r, &idleGrain, std::max (t + 0.35f, 1.0f),
                       false);

    {
        juce::Graphics::ScopedSaveState saved (g);
        // Light above dark makes the idle face look raised; when pressed, the dark edge moves to
        // the top and it looks sunken.
        const auto rimTop = pressed ? juce::Colours::black.withAlpha (0.61f) : textColour.withAlpha (0.115f);
        const auto rimBottom = pressed ? accentColour.withAlpha (0.23f) : juce::Colours::black.withAlpha (0.41f);
        g.setGradientFill (juce::ColourGradient (rimTop, fx, fy, rimBottom, fx, fy + fh, false));
        // Insetting by half the thickness keeps the whole stroke inside the face, and the radius
        // shrinks equally to stay parallel to the corner.
        g.drawRoundedRectangle (face.reduced (0.5f * t), std::max (r - 0.5f * t, 0.0f), t);
    }

    if (pressed)
    {
        juce::Graphics::ScopedSaveState saved (g);
        juce::Path facePath;
        facePath.addRoundedRectangle (face, r);
        // The bands below are plain rectangles, so without this clip they would spill over the
        // rounded corners.
        g.reduceClipRegion (facePath);
        const float band = 0.13f * fh;
        g.setGradientFill (juce::ColourGradient (juce::Colours::black.withAlpha (0.36f), fx, fy,
                                                 juce::Colours::transparentBlack, fx, fy + band, false));
        g.fillRect (juce::Rectangle<float> (fx, fy, fw, band));
        g.setGradientFill (juce::ColourGradient (accentColour.withAlpha (0.0f), fx, fy + fh - band,
                                                 accentColour.withAlpha (0.13f), fx, fy + fh, false));
        g.fillRect (juce::Rectangle<float> (fx, fy + fh - band, fw, band));
    }

    auto textArea = juce::Rectangle<int> (GraveloxRounding::nearestEven (fx), GraveloxRounding::nearestEven (fy),
                                          GraveloxRounding::nearestEven (fw), GraveloxRounding::nearestEven (fh));
    // Idle text sits slightly above the middle and drops to it when pressed, which adds to the
    // impression of movement.
    if (! pressed)
        textArea = textArea.translated (0, -GraveloxRounding::nearestEven (0.035f * fh));
    if (hasArrow)
    {
        // Room for the arrow is removed before the caption is fitted, so that long text shrinks
        // instead of running under it. The chevron extends from 18 to 10 units left of the face's
        // edge, within the 24 taken away.
        textArea.removeFromRight (std::min (textArea.getWidth(), GraveloxRounding::nearestEven (24.0f * s)));
        const float cx = fx + fw - 14.0f * s;
        const float cy = fy + fh * 0.5f;
        const float a = 4.0f * s;
        juce::Path chevron;
        chevron.startNewSubPath (cx - a, cy - 0.5f * a);
        chevron.lineTo (cx, cy + 0.5f * a);
        chevron.lineTo (cx + a, cy - 0.5f * a);
        {
            juce::Graphics::ScopedSaveState saved (g);
            g.setColour (accentColour);
            g.strokePath (chevron, juce::PathStrokeType (std::max (1.0f, 1.4f * s), juce::PathStrokeType::curved,
                                                         juce::PathStrokeType::rounded));
        }
    }
    paintCaption (g, textArea, pressed ? base.darker (2.3f) : textColour.darker (0.2f),
                  pressed ? base.darker (2.3f) : accentColour, juce::Justification::centred);
}

// Rows fill their full bounds with square corners and have no shadow or rim, so adjacent ones join
// without gaps.
void GraveloxOptionsActionButton::paintListRow (juce::Graphics& g, bool pressed)
{
    const auto row = getLocalBounds();
    if (row.getWidth() <= 0 || row.getHeight() <= 0)
        return;
    const auto base = fillColour.darker (0.045f);
    if (pressed)
    {
        // A selected row gets darker accent shades than one that is just held down, which keeps
        // the two states apart.
        const float topAmount = selected ? 1.12f : 0.92f, bottomAmount = selected ? 0.82f : 0.62f;
        surface.paint (g, row.toFloat(), accentColour.darker (topAmount), accentColour.darker (bottomAmount), 0.0f,
                       &pressedGrain, 1.0f, false);
    }
    else
        surface.paint (g, row.toFloat(), base.darker (0.015f), base.darker (0.32f), 0.0f, &idleGrain, 1.0f, false);

    const float rh = (float)row.getHeight();
    g.setFont (font.withHeight (std::min (0.6f * rh, font.getHeight())));
    auto textArea = row;
    if (! pressed)
        textArea = textArea.translated (0, -GraveloxRounding::nearestEven (0.035f * rh));
    paintCaption (g, textArea, pressed ? base.darker (2.3f) : textColour.darker (0.2f),
                  pressed ? base.darker (2.3f) : accentColour, juce::Justification::centred);
}
