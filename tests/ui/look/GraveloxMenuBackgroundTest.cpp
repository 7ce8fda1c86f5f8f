/*
 * Tests a menu background whose grain must stay away from text, controls and the divider, and
 * whose shaded strip is cached between paints. Overlay builds a real component tree, and its paint
 * method passes those components to the background, which reads their positions. GrainMap then
 * compares one render with strong grain to one without, so a differing pixel marks grain. Areas
 * are converted into owner coordinates before counting, because that is the space the image
 * covers.
 */
#include "ui/look/GraveloxMenuBackground.h"
#include "support/RenderHarness.h"
#include "ui/fonts/GraveloxFonts.h"
#include "ui/look/GraveloxMenuCloseButton.h"

#include <gtest/gtest.h>

using GraveloxTest::Render;
using GraveloxTest::renderPaint;

namespace
{
// An overlay at the design width: viewport, scrolled content card with labels, a button and the divider.
struct Overlay
{
    juce::Component owner;
    juce::Viewport viewport;
    GraveloxOptionsContent content;
    GraveloxMenuCloseButton closeButton;
    juce::Label shortLabel, rightLabel, tallLabel;
    juce::TextButton button;

    // The content, 600 high, is taller than the 400 high viewport, so the vertical scroll bar
    // becomes visible and its area can be tested.
    Overlay()
    {
        owner.setBounds (0, 0, 940, 416);
        owner.addAndMakeVisible (viewport);
        owner.addAndMakeVisible (closeButton);
        closeButton.setBounds (901, 3, 28, 28);
        viewport.setBounds (28, 8, 907, 400);
        viewport.setScrollBarsShown (true, false);
        content.setBounds (0, 0, 872, 600);
        // False leaves ownership with this struct. The content is a member, so the viewport must
        // not delete it.
        viewport.setViewedComponent (&content, false);

        const auto font = juce::Font (GraveloxFonts::getMontserratRegular()).withHeight (16.0f);
        for (auto* l : { &shortLabel, &rightLabel, &tallLabel })
        {
            l->setFont (font);
            content.addAndMakeVisible (*l);
        }
        shortLabel.setText ("GRAPHICS", juce::dontSendNotification);
        shortLabel.setJustificationType (juce::Justification::centredLeft);
        // At 24 units this label is 1.5 font heights tall, below the 1.8 limit, so only the span
        // of its text is kept free of grain.
        shortLabel.setBounds (9, 20, 300, 24);
        rightLabel.setText ("Brightness", juce::dontSendNotification);
        rightLabel.setJustificationType (juce::Justification::centredRight);
        rightLabel.setBounds (467, 60, 300, 24);
        tallLabel.setText ("Tall", juce::dontSendNotification);
        tallLabel.setBounds (9, 100, 300, 40); // more than 1.8 font heights: the whole label
        content.addAndMakeVisible (button);
        button.setBounds (9, 200, 200, 30);
        // Half of the content width of 872. The test looks for the divider in a band 4 units wide,
        // from 434 to 438.
        content.dividerX = 436.0f;
        content.dividerTop = 12.0f;
        content.dividerBottom = 320.0f;
        content.unit = 1.0f;
    }

    Render paint (GraveloxMenuBackground& background, float scale)
    {
        return renderPaint (940, 416, scale,
                            [&] (juce::Graphics& g) {
                                background.paint (g, owner, viewport, content, closeButton, juce::Colour (0xff2a2c30));
                            });
    }

    // Goes through the whole parent chain, including the viewport's position and scroll offset.
    // Unscrolled, the short label at (9, 20) in the content lies at (37, 28) in the owner.
    juce::Rectangle<int> inOwner (juce::Component& c, juce::Rectangle<int> r) { return owner.getLocalArea (&c, r); }
};

// Pixels (image coordinates) where the grained render differs from one without grain.
struct GrainMap
{
    Render grained, plain;
    bool grainedAt (int x, int y) const { return grained.pixel (x, y) != plain.pixel (x, y); }
    int countIn (juce::Rectangle<int> logical) const
    {
        int n = 0;
        // Logical areas become device pixels, rounded outwards so that partly covered pixels are
        // counted too. At scale 2 an area of 200 x 40 covers 400 x 80 pixels.
        const auto px = (logical.toFloat() * grained.scale).getSmallestIntegerContainer();
        for (int y = px.getY(); y < px.getBottom(); ++y)
            for (int x = px.getX(); x < px.getRight(); ++x)
                n += grainedAt (x, y) ? 1 : 0;
        return n;
    }
};

GrainMap mapFor (Overlay& overlay, float scale)
{
    // Both backgrounds paint the same overlay at the same scale and differ only in amplitude, so
    // shading and layout cancel out in the comparison.
    GraveloxMenuBackground grained, plain;
    grained.grain.amplitude = 60.0f; // strong enough that every grained pixel shows
    plain.grain.amplitude = 0.0f;
    return { overlay.paint (grained, scale), overlay.paint (plain, scale) };
}
} // namespace

TEST (GraveloxMenuBackground, LeavesNoGrainUnderTextButtonsScrollBarAndDivider)
{
    Overlay overlay;
    ASSERT_TRUE (overlay.viewport.getVerticalScrollBar().isVisible());
    for (float scale : { 1.0f, 2.0f })
    {
        const auto map = mapFor (overlay, scale);
        const int e = 2;
        // Measures the text from its glyphs in the label's own font, rounded up, so the expected
        // free span follows the font instead of a fixed number.
        const auto textWidth = [] (juce::Label& l)
        {
            juce::GlyphArrangement ga;
            ga.addLineOfText (l.getFont(), l.getText(), 0, 0);
            return (int)std::ceil (ga.getBoundingBox (0, -1, true).getWidth());
        };
        // Left-justified text: its span at the label's left is free, the rest of the label is grained.
        const auto shortArea = overlay.inOwner (overlay.content, overlay.shortLabel.getBounds());
        EXPECT_EQ (map.countIn (shortArea.withWidth (textWidth (overlay.shortLabel) + 2 * e)), 0);
        // Starts at 3 * e while the free span was checked up to 2 * e. The 2 units between belong
        // to neither check, which leaves room for rounding at the border.
        EXPECT_GT (map.countIn (shortArea.withTrimmedLeft (textWidth (overlay.shortLabel) + 3 * e)), 100);
        // Right-justified text: the span at the right.
        const auto rightArea = overlay.inOwner (overlay.content, overlay.rightLabel.getBounds());
        EXPECT_EQ (
            map.countIn (rightArea.withTrimmedLeft (rightArea.getWidth() - textWidth (overlay.rightLabel) - 2 * e)), 0);
        EXPECT_GT (map.countIn (rightArea.withWidth (rightArea.getWidth() - textWidth (overlay.rightLabel) - 3 * e)),
                   100);
        // A tall label, the button, the close button and the divider are free over their whole areas.
        EXPECT_EQ (map.countIn (overlay.inOwner (overlay.content, overlay.tallLabel.getBounds()).expanded (e)), 0);
        EXPECT_EQ (map.countIn (overlay.inOwner (overlay.content, overlay.button.getBounds()).expanded (e)), 0);
        EXPECT_EQ (map.countIn (overlay.closeButton.getBounds().expanded (e)), 0);
        // The rectangle spans the divider's height in content coordinates, 12 to 320.
        EXPECT_EQ (map.countIn (overlay.inOwner (overlay.content, { 434, 12, 4, 308 })), 0);
        auto& bar = overlay.viewport.getVerticalScrollBar();
        EXPECT_EQ (map.countIn (overlay.inOwner (bar, bar.getLocalBounds())), 0);
        // The top two rows stay clear; open areas are grained.
        EXPECT_EQ (map.countIn ({ 0, 0, 940, 2 }), 0);
        // Open content below the divider and away from the controls. It holds 8000 pixels at scale
        // 1, so a quarter of them must carry grain; this fails if the grain is missing altogether.
        EXPECT_GT (map.countIn ({ 600, 340, 200, 40 }), 2000);
        if (scale == 2.0f)
        {
            map.grained.save ("menu-background");
        }
    }
}

TEST (GraveloxMenuBackground, StripFadesAtTheBottomAndIsCached)
{
    Overlay overlay;
    GraveloxMenuBackground background;
    // Without grain each row mean depends only on the shading and can be compared with a computed
    // value.
    background.grain.amplitude = 0.0f;
    const auto r = overlay.paint (background, 1.0f);
    overlay.paint (background, 1.0f);
    EXPECT_EQ (background.getRebuildCount(), 1);
    const auto base = juce::Colour (0xff2a2c30);
    const auto c1 = base.darker (0.18f), c2 = base.darker (0.52f);
    // Row mean follows the c1 to c2 ramp; inside the bottom 36 pixels it fades by up to 19 %.
    const double t = 100.5 / 416.0;
    EXPECT_NEAR (r.rowMean (100, 2), c1.getBlue() + (c2.getBlue() - c1.getBlue()) * t, 0.5);
    // Row centres are used, hence the half. The fade starts at row 380, so row 415 is 35.5 of 36
    // units into it and its factor is about 0.813; row 100 above is not faded.
    const double tb = 415.5 / 416.0;
    EXPECT_NEAR (r.rowMean (415, 2), (c1.getBlue() + (c2.getBlue() - c1.getBlue()) * tb) * (1 - 0.19 * 35.5 / 36.0),
                 0.5);
    // The new scale forces the second build and the new owner height the third. The repeated paint
    // earlier added none.
    overlay.paint (background, 2.0f);
    overlay.owner.setSize (940, 500);
    overlay.paint (background, 2.0f);
    EXPECT_EQ (background.getRebuildCount(), 3);
}

TEST (GraveloxMenuBackground, EmptyOwnerDrawsNothing)
{
    Overlay overlay;
    // The canvas keeps its full size and the children keep their bounds, so anything still painted
    // would show up as ink.
    overlay.owner.setSize (0, 0);
    GraveloxMenuBackground background;
    EXPECT_TRUE (overlay.paint (background, 1.0f).ink().isEmpty());
    EXPECT_EQ (background.getRebuildCount(), 0);
}
