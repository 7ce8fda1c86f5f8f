/*
 * Paints an overlay's backdrop in two layers: a cached gradient strip repeated across the width,
 * then grain clipped to the areas free of content. paint renders the strip again when density,
 * height, fade or colours change, but works out the grain region on every call, so scrolling and
 * layout changes are picked up. All areas are converted to the owner's coordinates before they are
 * combined.
 */
#include "ui/look/GraveloxMenuBackground.h"

#include "ui/look/GraveloxLabelRendering.h"
#include "ui/look/SurfacePixels.h"

juce::RectangleList<int> GraveloxMenuBackground::grainRegion (juce::Component& owner, juce::Viewport& viewport,
                                                              const GraveloxOptionsContent& content,
                                                              const juce::Component& closeButton)
{
    const int w = owner.getWidth(), h = owner.getHeight();
    // The top two pixel rows stay without grain.
    juce::RectangleList<int> region (juce::Rectangle<int> (0, 2, w, std::max (0, h - 2)));
    // Margin kept clear around items, growing with the width but at least 2 pixels; at 940 wide
    // the product is just 1.69.
    const int e = std::max (2, GraveloxRounding::nearestEven ((double)w * 0.0018));
    // A component's bounds are relative to its parent, hence the conversion from the viewport's
    // parent and not from the viewport itself.
    const auto viewArea = owner.getLocalArea (viewport.getParentComponent(), viewport.getBounds());

    auto& scrollBar = viewport.getVerticalScrollBar();
    if (scrollBar.isVisible())
        region.subtract (owner.getLocalArea (&scrollBar, scrollBar.getLocalBounds()));

    region.subtract (owner.getLocalArea (&closeButton, closeButton.getLocalBounds()).expanded (e));

    for (auto* child : content.getChildren())
    {
        if (! child->isVisible() || child->getBounds().isEmpty())
            continue;
        auto area = child->getBounds();
        if (auto* label = dynamic_cast<juce::Label*> (child))
        {
            const auto font = label->getFont();
            const float textWidth = GraveloxLabelRendering::lineWidth (font, label->getText()) + 2.0f * (float)e;
            // A label about one line high with room to spare is cut out around its text instead of
            // its full bounds. Centred text 60 wide in a label at x 100, width 200, with margin 2
            // gives a span of 64 at x 168; the area becomes 170 to 230, and the expansion below
            // restores 168 to 232.
            if ((float)area.getHeight() <= 1.8f * font.getHeight() && textWidth < (float)area.getWidth())
            {
                const int spanWidth = (int)std::ceil (textWidth);
                const auto justification = label->getJustificationType();
                int x = area.getX() + (area.getWidth() - spanWidth) / 2;
                if (justification.testFlags (juce::Justification::left))
                    x = area.getX();
                else if (justification.testFlags (juce::Justification::right))
                    x = area.getRight() - spanWidth;
                // The span already carries the horizontal margin.
                area = juce::Rectangle<int> (x + e, area.getY(), spanWidth - 2 * e, area.getHeight());
            }
        }
        // Clipping to the viewport keeps items that are scrolled out of view from cutting holes in
        // the grain outside it.
        region.subtract (owner.getLocalArea (&content, area).expanded (e).getIntersection (viewArea));
    }

    if (content.dividerX > 0.0f && content.dividerTop < content.dividerBottom)
    {
        const float u = content.unit;
        const auto divider = juce::Rectangle<float> (content.dividerX - 2.0f * u, content.dividerTop, 4.0f * u,
                                                     content.dividerBottom - content.dividerTop)
                                 .getSmallestIntegerContainer();
        region.subtract (owner.getLocalArea (&content, divider).expanded (e).getIntersection (viewArea));
    }
    return region;
}

void GraveloxMenuBackground::paint (juce::Graphics& g, juce::Component& owner, juce::Viewport& viewport,
                                    const GraveloxOptionsContent& content, const juce::Component& closeButton,
                                    juce::Colour base)
{
    using namespace GraveloxSurfaceTexture::Pixels;
    const int w = owner.getWidth(), h = owner.getHeight();
    if (w <= 0 || h <= 0)
        return;

    const auto c1 = base.darker (0.18f), c2 = base.darker (0.52f);
    const float s = densityOf (g);
    const float f = (float)w * 36.0f / 940.0f;
    // Exact float comparison is enough here, since unchanged inputs yield identical values; a
    // difference merely costs one more render.
    if (! (strip.isValid() && density == s && height == h && fadeHeight == f && top == c1 && bottom == c2))
    {
        // The strip is rendered in device pixels, rounded up so that it covers the full height.
        const int H = std::max (1, (int)std::ceil ((float)h * s));
        juce::Image built (juce::Image::RGB, 64, H, false, juce::SoftwareImageType());
        {
            juce::Image::BitmapData data (built, juce::Image::BitmapData::writeOnly);
            for (int j = 0; j < H; ++j)
            {
                // Sampled at the pixel's centre and converted back to logical units.
                const float y = ((float)j + 0.5f) / s;
                const float t = std::clamp (y / (float)h, 0.0f, 1.0f);
                // Brightness falls to 0.81 at the bottom edge. With height 600 and a fade of 36, y
                // = 582 is halfway through and gives 0.905.
                const float shade = 1.0f - 0.19f * std::clamp ((y - ((float)h - f)) / std::max (f, 0.001f), 0.0f, 1.0f);
                const float cr = mix ((float)c1.getRed(), (float)c2.getRed(), t) * shade;
                const float cg = mix ((float)c1.getGreen(), (float)c2.getGreen(), t) * shade;
                const float cb = mix ((float)c1.getBlue(), (float)c2.getBlue(), t) * shade;
                for (int i = 0; i < 64; ++i)
                    data.setPixelColour (i, j,
                                         juce::Colour (dithered (cr, i, j), dithered (cg, i, j), dithered (cb, i, j)));
            }
        }
        strip = built;
        density = s;
        height = h;
        fadeHeight = f;
        top = c1;
        bottom = c2;
        ++rebuilds;
    }

    juce::Graphics::ScopedSaveState saved (g);
    const auto bounds = owner.getLocalBounds();
    g.setColour (c1.withAlpha (1.0f));
    g.fillRect (bounds);
    // The inverse scale undoes the density, so 1200 rows at density 2 span 600 units; the image
    // fill repeats the 64 columns sideways.
    g.setFillType (juce::FillType (strip, juce::AffineTransform::scale (1.0f / s)));
    g.fillRect (bounds);

    const auto region = grainRegion (owner, viewport, content, closeButton);
    // Clipping comes last because it would also cut the fills above; the saved state removes it on
    // return.
    if (! region.isEmpty() && g.reduceClipRegion (region))
        grain.fill (g, bounds.toFloat(), c1.interpolatedWith (c2, 0.5f), false, true, 0.0f, {});
}
