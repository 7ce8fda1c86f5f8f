/*
 * Lays out and paints a modal notice whose card is kept as a picture between repaints. resized
 * derives one scale and from it the card, title, message and button areas; paint dims the window,
 * then draws the card from the picture, or directly where the pixel density is fractional.
 * paintCard is the single drawing routine behind both ways and reads scale, cardBounds and
 * titleArea, so it depends on a layout made while the notice was visible. The message and the
 * button are child components and are painted on their own.
 */
#include "ui/panels/GraveloxPresetNotice.h"

#include "ui/look/GraveloxLabelRendering.h"

#include <algorithm>
#include <cmath>

namespace
{
// Nearest integer, halves away from zero.
int nearest (float v)
{
    return (int)std::lround (v);
}

void horizontalLine (juce::Graphics& g, float y, float x0, float x1, float thickness)
{
    // y is the middle of the line, and a span whose ends cross is drawn with width 0 instead of a
    // negative one.
    g.fillRect (juce::Rectangle<float> (x0, y - 0.5f * thickness, std::max (0.0f, x1 - x0), thickness));
}
} // namespace

GraveloxPresetNotice::OkayButton::OkayButton()
    : juce::TextButton ("OK")
{
}

void GraveloxPresetNotice::OkayButton::paintButton (juce::Graphics& g, bool isHighlighted, bool isDown)
{
    // The 1 px inset turns the 35 px button row of scale 1 into a 33 px face, for which u is
    // exactly 1.
    const auto area = getLocalBounds().reduced (1).toFloat();
    if (area.isEmpty())
        return;
    const float u = std::max (0.35f, area.getHeight() / 33.0f);
    const float c = std::max (1.5f, 2.4f * u);
    juce::Path body;
    body.addRoundedRectangle (area, c);

    juce::Colour topColour, bottomColour;
    // A pressed face drops its shadow and turns the gradient over, lighter at the bottom, so it
    // looks pushed in.
    if (isDown)
    {
        topColour = fillColour.darker (0.14f);
        bottomColour = fillColour.brighter (0.06f);
    }
    else
    {
        juce::DropShadow (juce::Colours::black.withAlpha (0.42f), std::max (1, nearest (2.5f * u)),
                          { 0, nearest (1.5f * u) })
            .drawForPath (g, body);
        topColour = fillColour.brighter (isHighlighted ? 0.22f : 0.11f);
        bottomColour = fillColour.darker (0.28f);
    }
    g.setGradientFill (
        juce::ColourGradient (topColour, 0.0f, area.getY(), bottomColour, 0.0f, area.getBottom(), false));
    g.fillPath (body);
    {
        // The grain is given the whole rectangle, so the clip holds it inside the rounded corners;
        // the saved state lifts the clip again before the edge lines are drawn.
        juce::Graphics::ScopedSaveState saved (g);
        g.reduceClipRegion (body);
        if (! g.getClipBounds().isEmpty())
            buttonGrain.fill (g, area, fillColour, false, false, 0.0f, {});
    }
    g.setColour (juce::Colours::white.withAlpha (isHighlighted ? 0.31f : 0.20f));
    horizontalLine (g, area.getY() + 0.65f * u, area.getX() + c, area.getRight() - c, std::max (0.5f, 0.7f * u));
    g.setColour (juce::Colours::black.withAlpha (0.45f));
    horizontalLine (g, area.getBottom() - 0.6f * u, area.getX() + c, area.getRight() - c, std::max (0.5f, 0.8f * u));

    g.setColour (isDown || isHighlighted || hasKeyboardFocus (false) ? accentColour : textColour);
    g.setFont (font.withHeight (18.0f * u));
    GraveloxLabelRendering::fitted (g, getButtonText(), getLocalBounds(), juce::Justification::centred, 1, 0.06f,
                                    false);
}

GraveloxPresetNotice::GraveloxPresetNotice()
{
    setAlwaysOnTop (true);
    setInterceptsMouseClicks (true, true);
    setWantsKeyboardFocus (true);

    message.setMultiLine (true, true);
    message.setReadOnly (true);
    message.setCaretVisible (false);
    message.setScrollbarsShown (true);
    message.setPopupMenuEnabled (false);
    message.setIndents (0, 0);
    message.setColour (juce::TextEditor::backgroundColourId, juce::Colours::transparentBlack);
    message.setColour (juce::TextEditor::outlineColourId, juce::Colours::transparentBlack);
    message.setColour (juce::TextEditor::focusedOutlineColourId, juce::Colours::transparentBlack);
    addAndMakeVisible (message);

    okButton.setWantsKeyboardFocus (true);
    okButton.onClick = [this] { setVisible (false); };
    addAndMakeVisible (okButton);
    setVisible (false);
}

void GraveloxPresetNotice::resized()
{
    const int w = getWidth();
    const int h = getHeight();
    // A hidden notice keeps its former layout, so the areas and fonts are refreshed by a resized
    // call that comes while it is visible.
    if (! isVisible() || w <= 0 || h <= 0)
        return;

    // The tighter direction sets the scale: 940 x 416 gives min (1.22, 1) = 1, so an information
    // card is 510 x 192 at (215, 112).
    const float s = std::max (0.1f, std::min ((float)h / 340.0f, (float)w / 940.0f));
    scale = s;
    const int cw = std::min (w, nearest (510.0f * s));
    const int ch = std::min (h, nearest ((isError ? 234.0f : 192.0f) * s));
    cardBounds = { (w - cw) / 2, (h - ch) / 2, cw, ch };

    const int sideInset = nearest (22.0f * s);
    const int verticalInset = nearest (16.0f * s);
    // At scale 1 the insets leave 466 x 160. Title 29, gap 9, button 35 and gap 10 take 83 of the
    // height, which leaves 77 for the message, or 119 in the taller error card. The min and max
    // limits stop a trim from exceeding what is left in a very small window.
    auto inner = cardBounds.withTrimmedLeft (std::min (sideInset, cw))
                     .withTrimmedRight (std::min (sideInset, std::max (0, cw - sideInset)))
                     .withTrimmedTop (std::min (verticalInset, ch))
                     .withTrimmedBottom (std::min (verticalInset, std::max (0, ch - verticalInset)));

    titleArea = inner.removeFromTop (std::min (nearest (29.0f * s), inner.getHeight()));
    inner.removeFromTop (std::min (nearest (9.0f * s), inner.getHeight()));

    auto buttonRow = inner.removeFromBottom (std::min (nearest (35.0f * s), inner.getHeight()));
    const int bw = nearest (104.0f * s);
    okButton.setBounds (inner.getX() + (inner.getWidth() - bw) / 2, buttonRow.getY(), bw, buttonRow.getHeight());
    inner.removeFromBottom (std::min (nearest (10.0f * s), inner.getHeight()));

    message.setBounds (inner);
    const auto f = messageFont.withHeight (19.0f * s);
    message.setFont (f);
    // setFont affects text inserted later, so text already in the editor has to be restyled
    // separately.
    message.applyFontToAllText (f);
}

void GraveloxPresetNotice::paint (juce::Graphics& g)
{
    g.fillAll (juce::Colours::black.withAlpha (0.49f));
    if (cardBounds.isEmpty())
        return;

    const float density = g.getInternalContext().getPhysicalPixelScaleFactor();
    const int k = juce::roundToInt (density);
    if (k < 1 || std::abs (density - (float)k) > 1.0e-4f)
    {
        paintCard (g);
        return;
    }

    // The key holds the fields that paintCard reads, apart from the grain. A new field used there
    // must be added here too, or a change to it would keep showing the old picture.
    const CardKey key{ k, scale, cardBounds, cardColour, titleColour, iconColour, title, titleFont, isError };
    if (! cardImage.isValid() || ! (key == cardKey))
    {
        // The shadow reaches its radius plus its offset beyond the card.
        const int margin = std::max (1, nearest (7.0f * scale)) + nearest (3.0f * scale) + 2;
        // With scale 1 the radius is 7 and the offset 3, so the picture extends 12 px past the
        // card on each side.
        cardImageArea = cardBounds.expanded (margin);
        // The true clears the new picture, because paintCard leaves the margin and the rounded
        // corners partly transparent.
        cardImage = juce::Image (juce::Image::ARGB, cardImageArea.getWidth() * k, cardImageArea.getHeight() * k, true,
                                 juce::SoftwareImageType());
        juce::Graphics cg (cardImage);
        // Drawn in the notice's own coordinates, so the grain keeps its place.
        cg.addTransform (juce::AffineTransform::translation ((float)-cardImageArea.getX(), (float)-cardImageArea.getY())
                             .scaled ((float)k));
        paintCard (cg);
        cardKey = key;
        ++cardRebuilds;
    }
    g.setOpacity (1.0f);
    // Undoes the scaling by k and puts the picture back at its place, so each stored pixel falls
    // on one device pixel.
    g.drawImageTransformed (cardImage, juce::AffineTransform::scale (1.0f / (float)k)
                                           .translated ((float)cardImageArea.getX(), (float)cardImageArea.getY()));
}

void GraveloxPresetNotice::paintCard (juce::Graphics& g)
{
    if (cardBounds.isEmpty())
        return;

    const float s = scale;
    const float r = std::max (1.5f, 2.8f * s);
    const auto card = cardBounds.toFloat();
    juce::Path outline;
    outline.addRoundedRectangle (card, r);

    juce::DropShadow (juce::Colours::black.withAlpha (0.58f), std::max (1, nearest (7.0f * s)),
                      { 0, nearest (3.0f * s) })
        .drawForPath (g, outline);

    // Both ends of the gradient are pulled 60% of the way to fixed dark greys, so cardColour
    // contributes the remaining 40%.
    const auto topColour = cardColour.brighter (0.07f).interpolatedWith (juce::Colour (33, 35, 39), 0.6f);
    const auto bottomColour = cardColour.interpolatedWith (juce::Colour (25, 27, 31), 0.6f);
    g.setGradientFill (
        juce::ColourGradient (topColour, 0.0f, card.getY(), bottomColour, 0.0f, card.getBottom(), false));
    g.fillPath (outline);
    {
        juce::Graphics::ScopedSaveState saved (g);
        g.reduceClipRegion (outline);
        if (! g.getClipBounds().isEmpty())
            cardGrain.fill (g, card, topColour.interpolatedWith (bottomColour, 0.5f), false, false, 0.0f, {});
    }

    g.setColour (juce::Colours::white.withAlpha (0.30f));
    horizontalLine (g, card.getY() + 0.5f * s, card.getX() + r, card.getRight() - r, std::max (0.5f, 0.6f * s));
    g.setColour (juce::Colours::black.withAlpha (0.57f));
    horizontalLine (g, card.getBottom() - 0.8f * s, card.getX() + r, card.getRight() - r, std::max (0.5f, s));

    // Icon at the left of the title row.
    const int d = std::min (nearest (25.0f * s), titleArea.getWidth());
    const float cx = (float)titleArea.getX() + (float)d / 2.0f;
    const float cy = (float)titleArea.getY() + (float)titleArea.getHeight() / 2.0f;
    const float radius = 10.0f * s;
    const float t = std::max (0.7f, 1.15f * s);
    g.setColour (iconColour);
    if (! isError)
    {
        g.drawEllipse (cx - radius, cy - radius, 2.0f * radius, 2.0f * radius, t);
        g.fillEllipse (cx - 0.85f * s, cy - 5.3f * s, 1.7f * s, 1.7f * s);
        g.drawLine (cx, cy - 1.6f * s, cx, cy + 5.0f * s, t);
    }
    else
    {
        juce::Path triangle;
        triangle.addTriangle (cx, cy - radius, cx - radius, cy + 0.8f * radius, cx + radius, cy + 0.8f * radius);
        g.strokePath (triangle, juce::PathStrokeType (t, juce::PathStrokeType::curved, juce::PathStrokeType::rounded));
        g.drawLine (cx, cy - 3.5f * s, cx, cy + 1.6f * s, t);
        g.fillEllipse (cx - 0.8f * s, cy + 4.0f * s, 1.6f * s, 1.6f * s);
    }

    // d was limited to the row's width, so the gap cannot become negative and the text area
    // shrinks to nothing at worst.
    const int gap = std::min (nearest (8.0f * s), titleArea.getWidth() - d);
    const auto textArea = titleArea.withTrimmedLeft (std::max (0, d + gap));
    if (title.isNotEmpty() && ! textArea.isEmpty())
    {
        g.setColour (titleColour);
        g.setFont (titleFont.withHeight (23.0f * s));
        GraveloxLabelRendering::fitted (g, title, textArea, juce::Justification::centredLeft, 1, 0.035f, false);
    }

    g.setColour (juce::Colours::black.withAlpha (0.35f));
    // The rule runs 3 px under the title at scale 1, inside the 9 px gap that resized leaves
    // there.
    const float ruleY = (float)(titleArea.getBottom() + nearest (3.0f * s));
    g.drawLine ((float)titleArea.getX(), ruleY, (float)titleArea.getRight(), ruleY, 1.0f);
}

bool GraveloxPresetNotice::keyPressed (const juce::KeyPress& key)
{
    if (key == juce::KeyPress::escapeKey || key == juce::KeyPress::returnKey)
        setVisible (false);
    return true; // nothing reaches the editor while the notice has the focus
}
