/*
 * Draws a help card whose sizes follow from its own width, and lets a corner grip resize it in
 * proportion. A press saves the bounds, each drag step computes new bounds from that saved copy,
 * and the release reports the final size through onResized. Both resized() and paint() take their
 * scale from drawingScaleFor(), so grip, text and edges grow together.
 */
#include "ui/panels/GraveloxHelpPopup.h"

#include "ui/look/GraveloxLabelRendering.h"

#include <algorithm>
#include <cmath>

namespace
{
// Nearest integer, halves away from zero.
int nearest (double v)
{
    return (int)std::lround (v);
}
} // namespace

GraveloxHelpPopup::GraveloxHelpPopup()
{
    setOpaque (false);
    // Clicks on the card pass through to what lies behind it, while the grip, as a child, still
    // gets its own.
    setInterceptsMouseClicks (false, true);
    resizeGrip.setMouseCursor (juce::MouseCursor::BottomRightCornerResizeCursor);
    resizeGrip.onDragStart = [this] { gripPressed(); };
    resizeGrip.onDrag = [this] (int dx, int dy) { gripDragged (dx, dy); };
    resizeGrip.onDragEnd = [this] { gripReleased(); };
    addAndMakeVisible (resizeGrip);
    setVisible (false);
}

float GraveloxHelpPopup::drawingScaleFor (int w) const noexcept
{
    if (w <= 0)
        return uiScale;
    return std::max (0.1f, (float)w * uiScale / std::max (1.0f, 450.0f * uiScale));
}

void GraveloxHelpPopup::resized()
{
    const float k = drawingScaleFor (getWidth());
    // The lower limit keeps the grip large enough to grab: at k = 0.3 the rounded size would be 5,
    // so 7 is used.
    const int g = std::max (7, nearest (18.0f * k));
    resizeGrip.setBounds (getWidth() - g, getHeight() - g, g, g);
    resizeGrip.toFront (false);
}

void GraveloxHelpPopup::createBodyLayout (juce::TextLayout& layout, int width, float k) const
{
    juce::AttributedString text;
    text.setWordWrap (juce::AttributedString::byWord);
    text.setJustification (juce::Justification::topLeft);

    const auto bodyStyle = bodyFont.withHeight (20.5f * k);
    const juce::Colour bodyColour (226, 224, 214);
    // The newline is part of the match, so a body that begins with the tip is drawn as plain text.
    const int marker = body.indexOf ("\nTip: ");
    if (marker < 0)
    {
        text.append (body, bodyStyle, bodyColour);
    }
    else
    {
        text.append (body.substring (0, marker), bodyStyle, bodyColour);
        text.append ("\n\nTIP  ", headingFont.withHeight (0.92f * bodyStyle.getHeight()), accentColour);
        // 6 is the length of the marker including its newline and trailing space; both must change
        // together.
        text.append (body.substring (marker + 6), bodyStyle, bodyColour);
    }
    layout.createLayout (text, (float)std::max (80, width));
}

void GraveloxHelpPopup::paint (juce::Graphics& g)
{
    const float k = drawingScaleFor (getWidth());
    const float w = (float)getWidth();
    const float h = (float)getHeight();
    // The margin below the card, 6 * k, leaves room for the shadow of 5 * k drawn under it. A 450
    // by 300 popup has k = 1 and a card of 436 by 288.
    const juce::Rectangle<float> b (7.0f * k, 6.0f * k, std::max (0.0f, w - 14.0f * k), std::max (0.0f, h - 12.0f * k));
    if (b.getWidth() <= 0.0f || b.getHeight() <= 0.0f)
        return;

    // The corner radius is 2.2 percent of the card height, held between 2 * k and 3 * k: at k = 1
    // a height of 120 gives 2.64, while 288 gives 6.3 and is cut to 3.
    const float c = juce::jlimit (2.0f * k, 3.0f * k, 0.022f * b.getHeight());
    const float cx = b.getCentreX();
    juce::Path card;
    card.addRoundedRectangle (b, c);

    g.setGradientFill (juce::ColourGradient (juce::Colours::black.withAlpha (0.39f), cx, b.getBottom(),
                                             juce::Colours::transparentBlack, cx, b.getBottom() + 5.0f * k, false));
    g.fillRect (
        juce::Rectangle<float> (b.getX() + c, b.getBottom(), std::max (0.0f, b.getWidth() - 2.0f * c), 5.0f * k));

    g.setGradientFill (juce::ColourGradient (juce::Colour (33, 35, 39), cx, b.getY(), juce::Colour (25, 27, 31), cx,
                                             b.getBottom(), false));
    g.fillPath (card);

    {
        // Clipping to the card keeps the grain and both edge bands inside the rounded corners. The
        // scope ends before the edge lines, which stay clear of the corners by their own inset.
        juce::Graphics::ScopedSaveState saved (g);
        g.reduceClipRegion (card);
        if (! g.getClipBounds().isEmpty())
            grain.fill (g, b, juce::Colour (29, 31, 35), false, false, 0.0f, {});

        g.setGradientFill (juce::ColourGradient (juce::Colours::white.withAlpha (0.075f), cx, b.getY(),
                                                 juce::Colours::transparentWhite, cx, b.getY() + 1.3f * k, false));
        g.fillRect (juce::Rectangle<float> (b.getX(), b.getY(), b.getWidth(), std::max (0.0f, 1.3f * k)));
        g.setGradientFill (juce::ColourGradient (juce::Colours::transparentBlack, cx, b.getBottom() - 5.0f * k,
                                                 juce::Colours::black.withAlpha (0.24f), cx, b.getBottom(), false));
        g.fillRect (juce::Rectangle<float> (b.getX(), b.getBottom() - 5.0f * k, b.getWidth(), 5.0f * k));
    }

    g.setColour (juce::Colours::white.withAlpha (0.35f));
    g.drawLine (b.getX() + c, b.getY() + 0.48f * k, b.getRight() - c, b.getY() + 0.48f * k, 0.55f * k);
    g.setColour (juce::Colours::black.withAlpha (0.52f));
    g.drawLine (b.getX() + c, b.getBottom() - 0.85f * k, b.getRight() - c, b.getBottom() - 0.85f * k, 1.15f * k);

    const int p = nearest (13.0f * k);
    const int x = nearest (b.getX()) + p;
    const int y = nearest (b.getY()) + p;
    const int cw = std::max (0, nearest (b.getWidth()) - 2 * p);
    const int ch = std::max (0, nearest (b.getHeight()) - 2 * p);

    // This height is reserved even when the title is empty, so the body starts at the same place
    // either way.
    const int t = nearest (36.0f * k);
    if (t > 0 && cw > 0 && title.isNotEmpty())
    {
        g.setFont (headingFont.withHeight (24.0f * k));
        g.setColour (accentColour);
        GraveloxLabelRendering::fitted (g, title, { x, y, cw, t }, juce::Justification::centredLeft, 1, -1.0f, false);
    }

    juce::TextLayout layout;
    createBodyLayout (layout, cw, k);
    const int gap = nearest (8.0f * k);
    layout.draw (g, juce::Rectangle<int> (x, y + t + gap, cw, std::max (0, ch - t - gap)).toFloat());
}

void GraveloxHelpPopup::gripPressed()
{
    resizing = true;
    resizeStartBounds = getBounds();
}

// The offsets are applied to the bounds saved at the press, so they must be totals since then, and
// rounding does not build up over a drag. The top left corner stays fixed.
void GraveloxHelpPopup::gripDragged (int dx, int dy)
{
    auto* parent = getParentComponent();
    if (! resizing || parent == nullptr)
        return;

    const double x0 = resizeStartBounds.getX();
    const double y0 = resizeStartBounds.getY();
    const double w0 = std::max (1, resizeStartBounds.getWidth());
    const double h0 = std::max (1, resizeStartBounds.getHeight());
    const double m = std::max (1, nearest (6.0f * uiScale));
    const double wmax = std::max (1.0, parent->getWidth() - x0 - m);
    const double hmax = std::max (1.0, parent->getHeight() - y0 - m);
    const double rx = dx / w0;
    const double ry = dy / h0;
    // The axis with the larger relative movement sets the factor for both sides. From 450 by 300,
    // a drag of (45, 60) gives 0.1 and 0.2, so f = 1.2 and the size becomes 540 by 360 if the
    // limits allow it.
    double f = std::abs (rx) < std::abs (ry) ? 1.0 + ry : 1.0 + rx;
    const double upper = std::min (wmax / w0, hmax / h0);
    // Capped by upper so that the range stays valid in a small parent: at uiScale 1 and w0 = 450,
    // room for only 200 pixels makes both limits 0.444, and fitting the parent wins over the
    // minimum width.
    const double lower = std::min (290.0 * uiScale / w0, upper);
    f = juce::jlimit (lower, upper, f);
    setBounds ((int)x0, (int)y0, std::max (1, nearest (w0 * f)), std::max (1, nearest (h0 * f)));
}

// A release without a running drag is ignored. The flag is cleared before the callback, so the
// callback already sees the drag as finished.
void GraveloxHelpPopup::gripReleased()
{
    if (! resizing)
        return;
    resizing = false;
    if (onResized)
        onResized (getWidth(), getHeight());
}
