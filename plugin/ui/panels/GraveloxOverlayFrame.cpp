/*
 * Works out the layout measures of an overlay from its pixel size and applies them. forSize builds
 * the value, apply hands it to the viewport, close button and content, and the static helpers take
 * care of the divider, the alpha changes and the painting. The helpers keep no state of their own;
 * the content's fields are written here and read by its paint.
 */
#include "ui/panels/GraveloxOverlayFrame.h"

#include "ui/look/GraveloxRounding.h"

#include <algorithm>

int GraveloxOverlayFrame::r (double k) const noexcept
{
    return GraveloxRounding::nearestEven (k * (double)s);
}

GraveloxOverlayFrame GraveloxOverlayFrame::forSize (int w, int h)
{
    // At 940 wide s is 1: the margin is 28, the content 940 - 56 - 12 = 872, each column (872 -
    // 44) / 2 = 414 and each control 414 - 18 = 396.
    GraveloxOverlayFrame f;
    f.s = (float)w / 940.0f;
    f.m = f.r (28);
    f.t = std::max (3, f.r (5));
    f.b = std::max (5, f.r (10));
    f.v = f.r (8);
    f.viewport = { f.m, f.v, std::max (0, w - f.m - f.t), std::max (0, h - 2 * f.v) };
    f.closeButton = { w - f.t - f.b - std::max (2, f.r (4)) - f.m + f.v, f.r (3), f.m, f.m };
    f.contentWidth = std::max (w - 2 * f.m - f.r (12), f.r (250));
    f.gap = f.r (44);
    f.column = (f.contentWidth - f.gap) / 2;
    f.x0 = f.r (9);
    f.x1 = f.column + f.gap + f.r (9);
    f.controlWidth = std::max (f.column - 2 * f.r (9), f.r (140));
    return f;
}

void GraveloxOverlayFrame::apply (juce::Viewport& vp, juce::Component& close, GraveloxOptionsContent& content) const
{
    if (content.unit != s)
    {
        content.unit = s;
        content.repaint();
    }
    vp.setScrollBarThickness (b);
    vp.setBounds (viewport);
    close.setBounds (closeButton);
    close.toFront (false);
}

void GraveloxOverlayFrame::placeDivider (GraveloxOptionsContent& content, float x, float top, float bottom)
{
    if (content.dividerX == x && content.dividerTop == top && content.dividerBottom == bottom)
        return;
    content.dividerX = x;
    content.dividerTop = top;
    content.dividerBottom = bottom;
    content.repaint();
}

void GraveloxOverlayFrame::alphaChanged (juce::Component& panel)
{
    auto* parent = panel.getParentComponent();
    // The base version is called by its qualified name, since a virtual call would return to the
    // panel's override and recurse without end.
    if (parent == nullptr || panel.getCachedComponentImage() == nullptr)
        panel.juce::Component::alphaChanged();
    else if (panel.isVisible())
        parent->repaint (panel.getBounds());
}

void GraveloxOverlayFrame::paintBackground (juce::Graphics& g, GraveloxMenuBackground& background,
                                            juce::Component& panel, juce::Viewport& vp,
                                            const GraveloxOptionsContent& content, const juce::Component& close,
                                            juce::Colour base)
{
    if (panel.getWidth() > 0 && panel.getHeight() > 0)
        background.paint (g, panel, vp, content, close, base);
}

void GraveloxOverlayFrame::paintOver (juce::Graphics& g, GraveloxSurfaceTexture::DitheredShadowCache& shade,
                                      const juce::Component& panel, float shownBrightness)
{
    if (panel.getWidth() <= 0 || panel.getHeight() <= 0)
        return;
    shade.paint (g, panel.getLocalBounds().toFloat(), (float)panel.getHeight(), 0.085f, 1.0f);
    // A shown brightness of 0.6 lays black at alpha 0.4 over the panel, and 1.3 lays white at
    // 0.09.
    if (shownBrightness < 1.0f)
        g.fillAll (juce::Colours::black.withAlpha (1.0f - shownBrightness));
    else if (shownBrightness > 1.0f)
        g.fillAll (juce::Colours::white.withAlpha (0.3f * (shownBrightness - 1.0f)));
}
