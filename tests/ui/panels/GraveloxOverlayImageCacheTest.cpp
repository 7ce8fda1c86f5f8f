/*
 * Counts how often an overlay panel's cached picture is rendered and compares the result with the
 * panel painted directly. A panel is hosted in a plainly coloured parent and the parent is
 * rendered, so painting goes through the cache as it would in a window. The tests read the
 * counters, change one thing such as size, density, alpha or a child's state, render again and
 * look at how far the counters moved. Counters are read after a first render where the initial
 * build should not be counted.
 */
#include "ui/panels/GraveloxOverlayImageCache.h"
#include "support/RenderHarness.h"
#include "ui/fonts/GraveloxFonts.h"
#include "ui/panels/AboutPanel.h"
#include "ui/panels/OptionsPanel.h"

#include <gtest/gtest.h>

#include <memory>

namespace
{
juce::Font regular()
{
    return juce::Font (GraveloxFonts::getMontserratRegular());
}

/** A parent filled with one colour, holding the overlay as the editor does. */
struct FilledParent : juce::Component
{
    void paint (juce::Graphics& g) override { g.fillAll (colour); }
    // The fill is opaque, so repeated paints into one image do not build up and the colour seen
    // through a faded overlay is known exactly.
    juce::Colour colour{ 0xff3070b0 };
};

/** Largest channel difference between two renders of the same size (-1 on a size mismatch). */
int maxDifference (const juce::Image& a, const juce::Image& b)
{
    // The tests expect 0, so the -1 for unequal sizes fails them instead of passing as "no
    // difference".
    if (a.getBounds() != b.getBounds())
        return -1;
    int worst = 0;
    for (int y = 0; y < a.getHeight(); ++y)
        for (int x = 0; x < a.getWidth(); ++x)
        {
            const auto p = a.getPixelAt (x, y), q = b.getPixelAt (x, y);
            worst = std::max ({ worst, std::abs (p.getRed() - q.getRed()), std::abs (p.getGreen() - q.getGreen()),
                                std::abs (p.getBlue() - q.getBlue()), std::abs (p.getAlpha() - q.getAlpha()) });
        }
    return worst;
}

/** The panel's own area of a parent render. */
juce::Image panelArea (const GraveloxTest::Render& r, const juce::Component& panel)
{
    // The scale is cut to an int, so this holds for whole-number densities, and callers use it at
    // 1 and 2. A clipped image still shares the pixels of the render, and createCopy detaches it
    // from later painting.
    return r.image.getClippedImage (panel.getBounds() * (int)r.scale).createCopy();
}

// Owns a panel together with the parent it is painted in. The parent does not own its child, so
// the destructor takes the panel out while both objects still exist.
template <typename Panel> struct Hosted
{
    explicit Hosted (std::unique_ptr<Panel> p, int width = 940)
        : panel (std::move (p))
    {
        parent.addAndMakeVisible (*panel);
        resize (width);
    }
    ~Hosted() { parent.removeChildComponent (panel.get()); }

    void resize (int width)
    {
        // The panel's top and height are rounded separately. At width 940 the parent is 406 high
        // and the panel takes 361 from y = 45, which ends exactly at the parent's bottom edge.
        parent.setSize (width, juce::roundToInt (0.432 * width));
        panel->setBounds (0, juce::roundToInt (0.048 * width), width, juce::roundToInt (0.384 * width));
    }

    GraveloxTest::Render render (float scale) { return GraveloxTest::renderComponent (parent, scale); }

    // Adds full rebuilds and partial renders, so an unchanged sum means that the picture was not
    // drawn again in either way. Direct paints have their own counter and are left out.
    int pictureRenders() const
    {
        return panel->getImageCache()->getRebuildCount() + panel->getImageCache()->getPartialRenderCount();
    }

    FilledParent parent;
    std::unique_ptr<Panel> panel;
};

// The look is declared before the hosted panel, so it is built before the panel that receives it
// and destroyed after it.
struct OptionsHolder
{
    CustomLookAndFeel look;
    Hosted<OptionsPanel> hosted{ std::make_unique<OptionsPanel> (juce::Colour (20, 21, 25), juce::Colour (210, 153, 14),
                                                                 regular(), regular(), look) };
};

std::unique_ptr<AboutPanel> makeAbout()
{
    return std::make_unique<AboutPanel> (juce::Colour (20, 21, 25), juce::Colour (210, 153, 14), regular(), regular());
}

// A render at a new density costs one rebuild, and repaints after that should cost none. The
// background and the top shade keep counters of their own, which must stand still too.
TEST (GraveloxOverlayImageCache, SteadyRepaintsRebuildNothingAndMatchADirectRender)
{
    OptionsHolder holder;
    auto& h = holder.hosted;
    auto& p = *h.panel;
    for (float scale : { 1.0f, 2.0f })
    {
        const int rebuilds = p.getImageCache()->getRebuildCount();
        const auto first = h.render (scale);
        EXPECT_EQ (p.getImageCache()->getRebuildCount(), rebuilds + 1) << scale; // the density changed
        const int renders = h.pictureRenders();
        const int backgrounds = p.menuBackground.getRebuildCount(), shades = p.topShade.getRebuildCount();
        for (int i = 0; i < 1000; ++i)
        {
            // These paints land in first.image itself, so the pixel comparison after the loop
            // looks at the result of the last repaint.
            juce::Graphics g (first.image);
            // The transform repeats the density of the first render. Without it the paints at
            // scale 2 would arrive at density 1 and call for another picture.
            g.addTransform (juce::AffineTransform::scale (scale));
            h.parent.paintEntireComponent (g, false);
        }
        EXPECT_EQ (h.pictureRenders(), renders) << scale;
        EXPECT_EQ (p.menuBackground.getRebuildCount(), backgrounds) << scale;
        EXPECT_EQ (p.topShade.getRebuildCount(), shades) << scale;

        // The picture is the overlay as it paints itself, pixel for pixel.
        const auto direct = GraveloxTest::renderComponent (p, scale);
        EXPECT_EQ (maxDifference (panelArea (first, p), direct.image), 0) << scale;
    }
}

// The second render after the resize is there to show that the new size is paid for once, in the
// picture as well as in the background and the shade.
TEST (GraveloxOverlayImageCache, OneRebuildPerResizeAndChildRepaintsRenderOnlyTheirArea)
{
    OptionsHolder holder;
    auto& h = holder.hosted;
    auto& p = *h.panel;
    h.render (1.0f);
    const int rebuilds = p.getImageCache()->getRebuildCount();
    const int backgrounds = p.menuBackground.getRebuildCount(), shades = p.topShade.getRebuildCount();
    h.resize (1000);
    h.render (1.0f);
    h.render (1.0f);
    EXPECT_EQ (p.getImageCache()->getRebuildCount(), rebuilds + 1);
    EXPECT_EQ (p.menuBackground.getRebuildCount(), backgrounds + 1);
    EXPECT_EQ (p.topShade.getRebuildCount(), shades + 1);

    // A hovered button repaints itself: one partial render, and the result is still the direct render.
    const int partial = p.getImageCache()->getPartialRenderCount();
    // The flags are plain fields, so changing them tells the cache nothing. The two repaint calls
    // mark the areas, and both are served by a single partial render.
    p.linearPhaseButton.selected = false;
    p.minimumPhaseButton.selected = true;
    p.linearPhaseButton.repaint();
    p.minimumPhaseButton.repaint();
    const auto after = h.render (1.0f);
    EXPECT_EQ (p.getImageCache()->getRebuildCount(), rebuilds + 1);
    EXPECT_EQ (p.getImageCache()->getPartialRenderCount(), partial + 1);
    EXPECT_EQ (maxDifference (panelArea (after, p), GraveloxTest::renderComponent (p, 1.0f).image), 0);

    // A relayout at the same size asks for no repaint at all.
    const int requests = p.getImageCache()->getInvalidationCount();
    // Calling resized() by hand runs the layout with unchanged bounds. The invalidation counter
    // would move if a child were repainted without need.
    p.resized();
    EXPECT_EQ (p.getImageCache()->getInvalidationCount(), requests);
}

// The picture is made while the panel is opaque. Alpha is applied when that picture is drawn into
// the parent, so a fade step needs no new one.
TEST (GraveloxOverlayImageCache, FadeStepsOnlyCompositeThePicture)
{
    OptionsHolder holder;
    auto& h = holder.hosted;
    auto& p = *h.panel;
    const auto opaque = h.render (1.0f);
    const auto overlay = panelArea (opaque, p);
    const int renders = h.pictureRenders();
    for (float alpha : { 0.0f, 0.5f, 1.0f })
    {
        p.setAlpha (alpha);
        const auto faded = h.render (1.0f);
        EXPECT_EQ (h.pictureRenders(), renders) << alpha;
        // Each pixel is the overlay's mixed with the parent's colour by alpha.
        const auto area = panelArea (faded, p);
        // The points lie near two corners and towards the middle of the 940 by 361 panel. With a
        // parent red of 48, an overlay red of 20 at alpha 0.5 should come out as 48 + 0.5 * (20 -
        // 48) = 34, and the tolerance of 1.5 leaves room for rounding.
        for (auto pt : { juce::Point<int> (5, 5), juce::Point<int> (450, 200), juce::Point<int> (900, 340) })
        {
            const auto o = overlay.getPixelAt (pt.x, pt.y), f = area.getPixelAt (pt.x, pt.y);
            const auto bg = h.parent.colour;
            EXPECT_NEAR (f.getRed(), bg.getRed() + alpha * (o.getRed() - bg.getRed()), 1.5) << alpha;
            EXPECT_NEAR (f.getGreen(), bg.getGreen() + alpha * (o.getGreen() - bg.getGreen()), 1.5) << alpha;
            EXPECT_NEAR (f.getBlue(), bg.getBlue() + alpha * (o.getBlue() - bg.getBlue()), 1.5) << alpha;
        }
    }
}

TEST (GraveloxOverlayImageCache, ShownStateChangesWhileHiddenAppearAndFractionalScalesPaintDirectly)
{
    OptionsHolder holder;
    auto& h = holder.hosted;
    auto& p = *h.panel;
    h.render (1.0f);
    p.setVisible (false);
    // The change is made while the panel is hidden, when it is not being painted, so the old
    // picture must not come back when the panel is shown.
    p.showQuality (3);
    p.setVisible (true);
    const auto shown = h.render (1.0f);
    EXPECT_EQ (maxDifference (panelArea (shown, p), GraveloxTest::renderComponent (p, 1.0f).image), 0);

    const int rebuilds = p.getImageCache()->getRebuildCount(), direct = p.getImageCache()->getDirectPaintCount();
    // At density 1.25 the panel is painted straight into the target: the direct count goes up by
    // one and the kept picture is not rebuilt.
    h.render (1.25f);
    EXPECT_EQ (p.getImageCache()->getRebuildCount(), rebuilds);
    EXPECT_EQ (p.getImageCache()->getDirectPaintCount(), direct + 1);

    // An empty panel has no pixels to keep, and rendering its parent must still work.
    p.setSize (0, 0);
    EXPECT_NO_THROW (h.render (2.0f));
}

// Fades the panel to half and back, after which the render must equal the first one exactly,
// without a new picture or background.
TEST (GraveloxOverlayImageCache, AboutPanelRepaintsFromItsPicture)
{
    Hosted<AboutPanel> h (makeAbout(), 1880);
    auto& p = *h.panel;
    for (float scale : { 1.0f, 2.0f })
    {
        const auto first = h.render (scale);
        // Read after the first render of each pass, so the rebuild caused by the new density is
        // not counted.
        const int renders = h.pictureRenders();
        const int backgrounds = p.menuBackground.getRebuildCount();
        p.setAlpha (0.5f);
        h.render (scale);
        p.setAlpha (1.0f);
        const auto again = h.render (scale);
        EXPECT_EQ (h.pictureRenders(), renders) << scale;
        EXPECT_EQ (p.menuBackground.getRebuildCount(), backgrounds) << scale;
        EXPECT_EQ (maxDifference (first.image, again.image), 0) << scale;
        EXPECT_EQ (maxDifference (panelArea (first, p), GraveloxTest::renderComponent (p, scale).image), 0) << scale;
        // a brightness change is a real change: the picture renders again
        p.setShownBrightness (scale == 1.0f ? 0.8f : 1.0f);
        h.render (scale);
        EXPECT_EQ (h.pictureRenders(), renders + 1) << scale;
        if (scale == 1.0f)
            first.save ("about-panel-cached-1880-x1");
        else
            first.save ("about-panel-cached-1880-x2");
    }
}
} // namespace
