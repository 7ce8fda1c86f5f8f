/*
 * Renders icon buttons and a resize grip off-screen and compares measured ink, sampled pixels, hit
 * areas and drag callbacks with geometry worked out by hand. The colour predicates at the top sort
 * pixels into grey, accent and bright, and a render uses them to find the bounding box of the
 * matching pixels. Hover is passed straight to paintButton, while the toggle state is set on the
 * button beforehand, so a render shows whatever state was set last. Several tests run at scales 1
 * and 2 with the same logical numbers, which shows that the drawing follows the scale.
 */
#include "support/MouseEvents.h"
#include "support/RenderHarness.h"
#include "ui/look/GraveloxHelpButton.h"
#include "ui/look/GraveloxMenuCloseButton.h"
#include "ui/look/GraveloxPopupResizeGrip.h"
#include "ui/look/OptionsButton.h"
#include "ui/look/PowerButton.h"

#include <gtest/gtest.h>

using GraveloxTest::Render;
using GraveloxTest::renderComponent;
using GraveloxTest::renderPaint;

namespace
{
// Compares red with blue only, which is enough to keep this apart from the accent: there red is
// above 150 and blue below 100, a gap of more than 50. The alpha limit drops soft edge pixels, so
// measured boxes need some tolerance.
bool isGrey (juce::Colour c)
{
    return c.getAlpha() > 200 && c.getRed() > 90 && std::abs ((int)c.getRed() - (int)c.getBlue()) < 8;
}

// Red and green high with blue low, so a yellowish tone. No pixel can pass both this and isGrey.
bool isAccent (juce::Colour c)
{
    return c.getAlpha() > 200 && c.getRed() > 150 && c.getGreen() > 150 && c.getBlue() < 100;
}

// The looser alpha limit counts edge pixels from about half coverage, so boxes measured with it
// come close to the true outline.
bool isBright (juce::Colour c)
{
    return c.getAlpha() > 128 && c.getRed() > 128;
}
} // namespace

TEST (PowerButton, OffIsAClosedGreyRingWithoutBar)
{
    for (float scale : { 1.0f, 2.0f })
    {
        PowerButton button;
        button.setBounds (0, 0, 100, 100);
        const auto r = renderComponent (button, scale);
        const auto ring = r.inkWhereLogical (isGrey);
        // Radius 0.28 m with a 0.1 m stroke: 2 x (28 + 5) across.
        EXPECT_NEAR (ring.getWidth(), 66.0f, 1.5f);
        EXPECT_NEAR (ring.getHeight(), 66.0f, 1.5f);
        EXPECT_NEAR (ring.getCentreX(), 50.0f, 0.75f);
        EXPECT_NEAR (ring.getCentreY(), 50.0f, 0.75f);
        // At the top the stroke covers y from 17 to 27, so 22.5 lies within it, while 35 falls in
        // the open middle of the ring.
        EXPECT_TRUE (isGrey (r.at (50.0f, 22.5f)));  // the ring is closed at the top
        EXPECT_FALSE (isGrey (r.at (50.0f, 35.0f))); // no bar
        EXPECT_TRUE (r.inkWhere (isAccent).isEmpty());
        r.save ("power-off");
    }
}

// The gap at the top makes the arc shorter above its centre than below, so the arc's centre has to
// sit higher than the middle of the button for the icon as a whole to look centred.
TEST (PowerButton, OnIsAnOpenAccentRingWithBarCentredVertically)
{
    for (float scale : { 1.0f, 2.0f })
    {
        PowerButton button;
        button.setBounds (0, 0, 100, 100);
        button.setToggleState (true, juce::dontSendNotification);
        const auto r = renderComponent (button, scale);
        const auto ink = r.inkWhereLogical (isAccent);
        // The gap only cuts the top, so the sides keep the full diameter: 2 x (40 + 5).
        EXPECT_NEAR (ink.getWidth(), 90.0f, 1.5f); // radius 0.4 m
        // Ends of the arc 30 degrees either side of the top: 40 cos 30 + 5 above the centre, 45 below it.
        EXPECT_NEAR (ink.getHeight(), 40.0f * std::cos (juce::MathConstants<float>::pi / 6.0f) + 50.0f, 1.5f);
        EXPECT_NEAR (ink.getCentreY(), 50.0f, 0.75f);
        // The arc's own centre. It reaches 39.64 up and 45 down, and moving it up by half the
        // difference, 2.68, puts it at 47.32 and the middle of the ink at 50. The samples below
        // are taken from this point, not from 50.
        const float cy = 50.0f - (45.0f - (40.0f * std::cos (juce::MathConstants<float>::pi / 6.0f) + 5.0f)) / 2.0f;
        EXPECT_FALSE (isAccent (r.at (50.0f, cy - 40.0f))); // the gap at the top
        EXPECT_TRUE (isAccent (r.at (50.0f, cy - 20.0f)));  // the bar
        EXPECT_TRUE (isAccent (r.at (50.0f + 40.0f, cy)));
        r.save ("power-on");
    }
}

TEST (PowerButton, ZeroSizeDrawsNothing)
{
    PowerButton button;
    button.setBounds (0, 0, 0, 30);
    // Calls paintButton directly on a 10 x 30 canvas, so anything drawn despite the zero width
    // would show up.
    const auto r = renderPaint (10, 30, 1.0f, [&] (juce::Graphics& g) { button.paintButton (g, false, false); });
    EXPECT_TRUE (r.ink().isEmpty());
}

// The parameter is the button's width and height. Wide and tall shapes check that the glyph is
// sized by the shorter side but centred in the full bounds.
class HelpGlyphAspect : public ::testing::TestWithParam<std::pair<int, int>>
{
};

TEST_P (HelpGlyphAspect, IsAsTallAsTheEnlargedGearAndKeepsItsProportions)
{
    const auto [w, h] = GetParam();
    const float m = (float)std::min (w, h);
    GraveloxHelpButton button;
    // A white glyph lets isBright find it.
    button.glyphColour = juce::Colours::white;
    button.setBounds (0, 0, w, h);
    for (float scale : { 1.0f, 2.0f })
    {
        const auto r = renderComponent (button, scale);
        const auto ink = r.inkWhereLogical (isBright);
        // Gear tips reach 0.351 m x sin (104.85 degrees) above and below the centre; enlarged by 0.009 m per side.
        const float gearHeight = 2.0f * 0.351f * std::sin (juce::degreesToRadians (104.85f)) * m + 0.018f * m;
        EXPECT_NEAR (ink.getHeight(), 0.88f * gearHeight, 1.2f) << w << "x" << h;
        EXPECT_NEAR (ink.getCentreX(), 0.5f * (float)w, 1.0f);
        EXPECT_NEAR (ink.getCentreY(), 0.5f * (float)h, 1.0f);
        // Design box of the stroked glyph: about 417 wide and 674 high.
        EXPECT_NEAR (ink.getWidth() / ink.getHeight(), 417.0f / 674.0f, 0.06f);
    }
}

INSTANTIATE_TEST_SUITE_P (Bounds, HelpGlyphAspect,
                          ::testing::Values (std::make_pair (40, 40), std::make_pair (80, 40), std::make_pair (40, 80),
                                             std::make_pair (64, 48)));

// glyphColour keeps its default here, so any accent pixels must come from the toggle state.
TEST (GraveloxHelpButton, UsesTheAccentOnlyWhileToggledOn)
{
    GraveloxHelpButton button;
    button.setBounds (0, 0, 40, 40);
    EXPECT_TRUE (renderComponent (button, 2.0f).inkWhere (isAccent).isEmpty());
    button.setToggleState (true, juce::dontSendNotification);
    const auto on = renderComponent (button, 2.0f);
    EXPECT_FALSE (on.inkWhere (isAccent).isEmpty());
    on.save ("help-on");
}

TEST (OptionsButton, HoverRingOnlyWhileNotToggledOn)
{
    OptionsButton button;
    button.setBounds (0, 0, 48, 48);
    auto paint = [&] (bool highlighted)
    { return renderPaint (48, 48, 2.0f, [&] (juce::Graphics& g) { button.paintButton (g, highlighted, false); }); };
    // Stops at the first unequal pixel. The limits come from a, so both renders must have the same
    // size, as those from paint do.
    auto differs = [] (const Render& a, const Render& b)
    {
        for (int y = 0; y < a.image.getHeight(); ++y)
            for (int x = 0; x < a.image.getWidth(); ++x)
                if (a.pixel (x, y) != b.pixel (x, y))
                    return true;
        return false;
    };
    EXPECT_TRUE (differs (paint (true), paint (false)));
    button.setToggleState (true, juce::dontSendNotification);
    // Once the button is on, the highlighted flag must not change a single pixel.
    EXPECT_FALSE (differs (paint (true), paint (false)));

    // The gear's hole shows what lies below.
    const auto r = paint (false);
    // The button is still on here and is painted without hover. The centre must be nearly
    // transparent, while 12 units to the right the sample hits the gear's body.
    EXPECT_LT (r.at (24.0f, 24.0f).getAlpha(), 40);
    EXPECT_TRUE (isBright (r.at (24.0f + 0.25f * 48.0f, 24.0f)));
    r.save ("options-gear");
}

TEST (GraveloxMenuCloseButton, RightmostStripDoesNotTakeClicks)
{
    juce::Component parent, below;
    GraveloxMenuCloseButton button;
    parent.setBounds (0, 0, 100, 100);
    below.setBounds (0, 0, 50, 50);
    button.setBounds (0, 0, 50, 50);
    // Order matters: the button is added last and so lies on top of below, which has the same
    // bounds. A click reaches below only where the button's hitTest turns it down.
    parent.addAndMakeVisible (below);
    parent.addAndMakeVisible (button);
    // A new component starts out invisible, and getComponentAt finds nothing in an invisible
    // parent.
    parent.setVisible (true);
    // round(0.22 x 50) = 11: columns 39 to 49 belong to what lies below.
    EXPECT_EQ (parent.getComponentAt (38, 10), &button);
    EXPECT_EQ (parent.getComponentAt (39, 10), &below);
    EXPECT_EQ (parent.getComponentAt (49, 49), &below);
    EXPECT_TRUE (button.hitTest (0, 0));
    // Row 50 is one past the last row, 49, and -1 is left of the first column.
    EXPECT_FALSE (button.hitTest (10, 50));
    EXPECT_FALSE (button.hitTest (-1, 10));
    EXPECT_EQ (button.getTooltip(), "Close menu");
    EXPECT_EQ (button.getName(), "Close menu");
}

TEST (GraveloxMenuCloseButton, CrossColourFollowsHover)
{
    GraveloxMenuCloseButton button;
    button.setBounds (0, 0, 40, 40);
    const auto idle = renderPaint (40, 40, 2.0f, [&] (juce::Graphics& g) { button.paintButton (g, false, false); });
    const auto hover = renderPaint (40, 40, 2.0f, [&] (juce::Graphics& g) { button.paintButton (g, true, false); });
    // The sample sits where the two strokes cross. Painted one after the other they would build up
    // to 1 - 0.28 x 0.28 = 0.92 there, about 235, so a value near 183.6 also shows that they are
    // laid down together.
    EXPECT_NEAR (idle.at (20.0f, 20.0f).getAlpha(), 0.72 * 255, 3);
    EXPECT_NEAR (idle.at (20.0f, 20.0f).getRed(), 0xcc, 2);
    EXPECT_NEAR (idle.at (20.0f, 20.0f).getBlue(), 0xaf, 2);
    EXPECT_NEAR (hover.at (20.0f, 20.0f).getAlpha(), 0.98 * 255, 3);
    // isAccent needs alpha above 200, which the hover opacity of about 250 meets and the idle one
    // of about 184 would not.
    EXPECT_TRUE (isAccent (hover.at (20.0f, 20.0f)));
    // The cross spans 0.4 m plus the stroke's round caps.
    const auto ink = idle.inkLogical (100);
    // 16 for the cross plus 2.6 for the caps, half a stroke width at each end: 18.6 in all.
    EXPECT_NEAR (ink.getWidth(), 16.0f + 0.065f * 40.0f, 1.2f);
    EXPECT_TRUE (renderPaint (10, 10, 1.0f,
                              [&] (juce::Graphics& g)
                              {
                                  // Shrinks the shared button, so this check has to come last.
                                  button.setBounds (0, 0, 0, 10);
                                  button.paintButton (g, true, true);
                              })
                     .ink()
                     .isEmpty());
}

TEST (GraveloxPopupResizeGrip, ReportsOffsetsFromThePress)
{
    juce::Component parent;
    GraveloxPopupResizeGrip grip;
    parent.setBounds (100, 200, 300, 300);
    grip.setBounds (250, 250, 36, 36);
    parent.addAndMakeVisible (grip);

    std::vector<juce::Point<int>> drags;
    int starts = 0, ends = 0;
    grip.onDragStart = [&] { ++starts; };
    grip.onDragEnd = [&] { ++ends; };
    grip.onDrag = [&] (int dx, int dy) { drags.push_back ({ dx, dy }); };

    grip.mouseDown (GraveloxTest::mouseEventAt (grip, { 5.0f, 5.0f }));
    // The press is kept as a screen position, here (355, 455), which keeps its meaning even if the
    // grip itself moves during a drag. The parent is not on the desktop, so its own origin counts
    // as the screen offset.
    EXPECT_EQ (grip.pressPosition, juce::Point<int> (100 + 250 + 5, 200 + 250 + 5));
    grip.mouseDrag (GraveloxTest::mouseEventAt (grip, { 15.0f, 8.0f }));
    grip.mouseDrag (GraveloxTest::mouseEventAt (grip, { 20.0f, 25.0f }));
    grip.mouseUp (GraveloxTest::mouseEventAt (grip, { 20.0f, 25.0f }));
    ASSERT_EQ (drags.size(), 2u);
    EXPECT_EQ (drags[0], juce::Point<int> (10, 3));
    // Measured from the press again, not from the previous drag, which would give (5, 17).
    EXPECT_EQ (drags[1], juce::Point<int> (15, 20));
    EXPECT_EQ (starts, 1);
    EXPECT_EQ (ends, 1);

    // Empty hooks are skipped.
    grip.onDrag = nullptr;
    grip.onDragStart = nullptr;
    grip.onDragEnd = nullptr;
    grip.mouseDown (GraveloxTest::mouseEventAt (grip, { 5.0f, 5.0f }));
    grip.mouseDrag (GraveloxTest::mouseEventAt (grip, { 9.0f, 9.0f }));
    grip.mouseUp (GraveloxTest::mouseEventAt (grip, { 9.0f, 9.0f }));
    // Still the two entries of the first gesture: the second ran from press to release with no
    // hook to call.
    EXPECT_EQ (drags.size(), 2u);
    EXPECT_EQ (grip.getMouseCursor(), juce::MouseCursor (juce::MouseCursor::BottomRightCornerResizeCursor));
}

TEST (GraveloxPopupResizeGrip, DrawsTwoDiagonalsInTheCorner)
{
    GraveloxPopupResizeGrip grip;
    grip.setBounds (0, 0, 36, 36);
    for (float scale : { 1.0f, 2.0f })
    {
        const auto r = renderComponent (grip, scale);
        const auto ink = r.inkLogical (10);
        // u = 2: corner (30, 30), the long line from (10, 30) to (30, 10), 2.2 thick.
        EXPECT_NEAR (ink.getX(), 10.0f - 0.78f, 1.0f);
        EXPECT_NEAR (ink.getRight(), 30.0f + 0.78f, 1.0f);
        EXPECT_NEAR (ink.getBottom(), 30.0f + 0.78f, 1.0f);
        EXPECT_EQ (r.at (20.0f, 20.0f).getAlpha(), r.at (20.0f, 20.0f).getAlpha());
        // (20, 20) is the midpoint of the long line. Alpha 0.43 x 255 is about 110, which the
        // limits 90 and 120 enclose.
        EXPECT_GT (r.at (20.0f, 20.0f).getAlpha(), 90);  // on the long line
        EXPECT_LT (r.at (20.0f, 20.0f).getAlpha(), 120); // at alpha 0.43
        EXPECT_EQ (r.at (5.0f, 5.0f).getAlpha(), 0);
    }
}

// The shorter side is 0 in all three sizes, so nothing that scales with it has any extent. The
// canvas stays at 20 x 20 to catch stray drawing.
TEST (IconButtons, ZeroSizeButtonsDrawNothing)
{
    PowerButton power;
    OptionsButton options;
    GraveloxHelpButton help;
    GraveloxMenuCloseButton close;
    GraveloxPopupResizeGrip grip;
    for (auto size : { juce::Point<int> (0, 0), juce::Point<int> (0, 20), juce::Point<int> (20, 0) })
    {
        // The list type is spelled out because the four pointers have different types and would
        // not deduce to a common one.
        for (auto* b : std::initializer_list<juce::Button*>{ &power, &options, &help, &close })
        {
            b->setBounds (0, 0, size.x, size.y);
            // Toggled on, so that the drawing for the on state is covered as well; the PowerButton
            // test above covers its off state.
            b->setToggleState (true, juce::dontSendNotification);
            const auto r = renderPaint (20, 20, 2.0f, [&] (juce::Graphics& g) { b->paintEntireComponent (g, false); });
            EXPECT_TRUE (r.ink().isEmpty()) << b->getName();
        }
        grip.setBounds (0, 0, size.x, size.y);
        EXPECT_TRUE (renderPaint (20, 20, 1.0f, [&] (juce::Graphics& g) { grip.paint (g); }).ink().isEmpty());
    }
}
