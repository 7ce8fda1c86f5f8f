/*
 * Paints two kinds of text button straight through paintButton, with no window or look-and-feel,
 * and samples the result at logical points for corners, face colour, shadow and caption. The
 * canvas takes its size from the button's bounds, while corner radius and scale come from the
 * parent's width or from drawingScale, so tests set one of these when it matters. Captions are
 * found by colour: the text gets a strong green that a filter can tell from the face. Click areas,
 * repaint requests and the rebuild counts of the button's own caches are checked without looking
 * at pixels.
 */
#include "support/RenderHarness.h"
#include "ui/fonts/GraveloxFonts.h"
#include "ui/look/ChannelModeSwitch.h"
#include "ui/look/GraveloxLabelRendering.h"
#include "ui/look/GraveloxOptionsActionButton.h"

#include <gtest/gtest.h>

#include <ostream>

using GraveloxTest::Render;
using GraveloxTest::renderPaint;

namespace
{
juce::Font montserrat (float height)
{
    return juce::Font (GraveloxFonts::getMontserratRegular()).withHeight (height);
}

// Renders a button's paintButton alone (no look-and-feel, no children).
template <typename Button> Render paintButton (Button& b, float scale, bool down = false)
{
    // The canvas has the button's own size, so ink outside its bounds is lost, and the highlighted
    // flag is fixed at false. This is a template because paintButton is protected in juce::Button
    // and has to be called on the concrete class.
    return renderPaint (b.getWidth(), b.getHeight(), scale,
                        [&] (juce::Graphics& g) { b.paintButton (g, false, down); });
}

// Counts repaint requests. JUCE passes a visible component's repaint to its cached image, and
// returning true lets the request travel on to the parent as usual.
struct RepaintCounter : juce::CachedComponentImage
{
    int count = 0;
    void paint (juce::Graphics&) override {}
    bool invalidateAll() override
    {
        ++count;
        return true;
    }
    bool invalidate (const juce::Rectangle<int>&) override
    {
        ++count;
        return true;
    }
    void releaseResources() override {}
};

bool isCaptionGreen (juce::Colour c)
{
    // Meant for text in 0xff30ff30, whose red is 48; the margins let partly blended edge pixels
    // through and reject grey faces, where red and green are alike.
    return c.getAlpha() > 128 && c.getGreen() > 120 && c.getRed() < 90;
}
} // namespace

// ---------------------------------------------------------------------------------------------------------

struct CornerCase
{
    const char* name;
    const char* caption;
    bool roundTop;
};

inline void PrintTo (const CornerCase& c, std::ostream* os)
{
    *os << c.name;
}

class SwitchCorners : public ::testing::TestWithParam<CornerCase>
{
};

TEST_P (SwitchCorners, RoundsTheCornersTheCaptionAsks)
{
    const auto& c = GetParam();
    juce::Component parent;
    parent.setBounds (0, 0, 2500, 100); // corner radius 0.0032 x 2500 = 8
    ChannelModeSwitch half;
    half.setButtonText (c.caption);
    half.setBounds (0, 0, 80, 40);
    parent.addAndMakeVisible (half);
    for (bool selected : { false, true })
    {
        half.selected = selected;
        for (float scale : { 1.0f, 2.0f })
        {
            const auto r = paintButton (half, scale);
            // The face begins at 1.5, so 2 is just inside its corner. A rounded corner is tested
            // as under 140, not 0, because shadow or ring may show there; a square one is fully
            // opaque.
            const int topCorner = r.at (2.0f, 2.0f).getAlpha(), bottomCorner = r.at (2.0f, 37.8f).getAlpha();
            const int topRightCorner = r.at (77.8f, 2.0f).getAlpha();
            if (c.roundTop)
            {
                EXPECT_LT (topCorner, 140) << selected;
                EXPECT_LT (topRightCorner, 140) << selected;
                EXPECT_EQ (bottomCorner, 255) << selected;
            }
            else
            {
                EXPECT_EQ (topCorner, 255) << selected;
                EXPECT_LT (bottomCorner, 140) << selected;
            }
            if (selected && scale == 2.0f)
                r.save (juce::String ("switch-") + c.name);
        }
    }
}

// Mono shares the expectation of M/S: a caption other than Stereo rounds the bottom corners.
INSTANTIATE_TEST_SUITE_P (Captions, SwitchCorners,
                          ::testing::Values (CornerCase{ "stereo", "Stereo", true }, CornerCase{ "ms", "M/S", false },
                                             CornerCase{ "other", "Mono", false }),
                          [] (const auto& info) { return std::string (info.param.name); });

TEST (ChannelModeSwitch, SelectedShowsTheAccentFaceAndDarkCaption)
{
    ChannelModeSwitch half;
    half.setButtonText ("Stereo");
    half.setBounds (0, 0, 90, 40);
    half.font = montserrat (14.0f);
    half.accentColour = juce::Colour (0xffffd000);
    const auto idle = paintButton (half, 2.0f);
    half.selected = true;
    const auto active = paintButton (half, 2.0f);

    // Face below the caption: accent darker 0.92 at the top to darker 0.62 at the bottom.
    const auto face = active.at (8.0f, 26.0f);
    // darker divides each channel by 1 + amount, so the accent's red of 255 becomes 133 at the top
    // and 157 at the bottom, over the limit of 110, while its blue stays 0.
    EXPECT_GT (face.getRed(), 110);
    EXPECT_LT (face.getBlue(), 30);
    const auto idleFace = idle.at (8.0f, 26.0f);
    EXPECT_LT (std::abs ((int)idleFace.getRed() - (int)idleFace.getBlue()), 12);
    EXPECT_LT (idleFace.getRed(), 45);

    // The top band darkens the face's first rows.
    EXPECT_LT (active.at (45.0f, 3.0f).getRed(), active.at (45.0f, 8.0f).getRed());

    // The caption is drawn in fill darker 2.3: darker than the face.
    int darkest = 255;
    // At scale 2 this window is x 30 to 60 and y 15 to 25 in logical units, the middle of the 90 x
    // 40 button where the caption lies.
    for (int y = 30; y < 50; ++y)
        for (int x = 60; x < 120; ++x)
            darkest = std::min (darkest, (int)active.pixel (x, y).getRed());
    EXPECT_LT (darkest, 40);
    EXPECT_EQ (half.surface.getRebuildCount(), 2); // idle then selected face
    EXPECT_EQ (half.idleGrain.rebuilds, 1);
    EXPECT_EQ (half.selectedGrain.rebuilds, 1);
}

TEST (ChannelModeSwitch, OnlyMSLowersItsBaselineAndIdleCaptionsRise)
{
    auto captionTop = [] (const char* caption, bool selected)
    {
        ChannelModeSwitch half;
        half.setButtonText (caption);
        half.setBounds (0, 0, 120, 60); // ah = 57
        half.font = montserrat (18.0f);
        half.textColour = juce::Colour (0xff30ff30);
        if (selected)
            half.fillColour = juce::Colour (0xff30ff30); // the selected caption is fill darker 2.3
        // A blue accent keeps the selected face out of the mask, which wants blue under 60. The
        // caption's own green, 255 / 3.3 = 77, passes the limit of 60.
        half.accentColour = juce::Colour (0xff0000ff);
        half.selected = selected;
        const auto r = paintButton (half, 2.0f);
        // The top ink row is in device pixels at scale 2; halving it gives logical units to
        // compare with fractions of 57.
        return (float)r
                   .inkWhere (
                       [selected] (juce::Colour c) {
                           return selected ? (c.getAlpha() > 128 && c.getGreen() > 60 && c.getBlue() < 60)
                                           : isCaptionGreen (c);
                       })
                   .getY() /
               2.0f;
    };
    // "M/S " measures the same glyphs without the extra 0.05 ah.
    EXPECT_NEAR (captionTop ("M/S", false) - captionTop ("M/S ", false), 0.05f * 57.0f, 1.0f);
    // Both states lower the caption by the same 0.05 x 57 = 2.85, so the offset does not depend on
    // selection.
    EXPECT_NEAR (captionTop ("M/S", true) - captionTop ("M/S ", true), 0.05f * 57.0f, 1.0f);
    // Idle captions sit 0.035 ah higher than selected ones.
    EXPECT_NEAR (captionTop ("Stereo", true) - captionTop ("Stereo", false), 0.035f * 57.0f, 1.0f);
}

TEST (ChannelModeSwitch, SelectedHalfHasADarkRingInsteadOfTheDropShadow)
{
    ChannelModeSwitch half;
    half.setButtonText ("M/S");
    half.setBounds (0, 0, 80, 40);
    for (float scale : { 1.0f, 2.0f })
    {
        // The ring runs 0.6 outside the face (top edge at 1.5); the drop shadow falls 2 below and spreads 2.
        half.selected = false;
        EXPECT_LT (paintButton (half, scale).at (40.0f, 0.9f).getAlpha(), 40);
        half.selected = true;
        const auto ring = paintButton (half, scale).at (40.0f, 0.9f);
        // Half of a 0.48 opacity is 61 of 255, which stays above the 40 allowed for the shadow, so
        // the two looks cannot be confused.
        EXPECT_GT (ring.getAlpha(), 0.48 * 255 * 0.5);
        EXPECT_LT (ring.getRed(), 30);
    }
}

TEST (ChannelModeSwitch, ThreePixelsOrLessDrawsNothing)
{
    ChannelModeSwitch half;
    half.setButtonText ("Stereo");
    // The face is inset by 1.5 on each side, so a width or height of 3 leaves nothing.
    for (auto size : { juce::Point<int> (3, 30), juce::Point<int> (40, 3), juce::Point<int> (0, 0) })
    {
        half.setBounds (0, 0, size.x, size.y);
        // A fixed 40 x 30 canvas is used instead of the paintButton helper, whose canvas would
        // have zero size for the last case.
        EXPECT_TRUE (renderPaint (40, 30, 2.0f, [&] (juce::Graphics& g) { half.paintButton (g, false, false); })
                         .ink()
                         .isEmpty());
    }
    EXPECT_EQ (half.surface.getRebuildCount(), 0);
}

// ---------------------------------------------------------------------------------------------------------

TEST (GraveloxOptionsActionButton, BottomReserveTakesNoClicks)
{
    GraveloxOptionsActionButton button;
    button.setBounds (0, 0, 100, 40);
    EXPECT_TRUE (button.hitTest (10, 39));
    button.bottomReserve = 8;
    // 40 - 8 = 32: row 31 is the last that takes a click and row 32 the first in the reserve.
    EXPECT_TRUE (button.hitTest (10, 31));
    EXPECT_FALSE (button.hitTest (10, 32));
    EXPECT_FALSE (button.hitTest (10, 39));
}

TEST (GraveloxOptionsActionButton, PillIsInsetAndListRowIsFullBleed)
{
    juce::Component parent;
    parent.setBounds (0, 0, 940, 400); // scale 1, corner radius 3.008
    GraveloxOptionsActionButton button;
    button.setButtonText ("Apply");
    button.font = montserrat (14.0f);
    button.setBounds (0, 0, 120, 30);
    parent.addAndMakeVisible (button);
    for (float scale : { 1.0f, 2.0f })
    {
        button.listItem = false;
        const auto pill = paintButton (button, scale);
        EXPECT_LT (pill.at (1.6f, 1.6f).getAlpha(), 100); // rounded corner inside the 1.5 inset
        EXPECT_EQ (pill.at (60.0f, 3.0f).getAlpha(), 255);
        EXPECT_LT (pill.at (60.0f, 0.5f).getAlpha(), 60);
        button.listItem = true;
        const auto row = paintButton (button, scale);
        // A list row has no inset or rounding, so points 0.1 from two opposite corners must
        // already be opaque.
        EXPECT_EQ (row.at (0.1f, 0.1f).getAlpha(), 255);
        EXPECT_EQ (row.at (119.9f, 29.9f).getAlpha(), 255);
        if (scale == 2.0f)
        {
            pill.save ("action-pill");
            row.save ("action-row");
        }
    }
}

TEST (GraveloxOptionsActionButton, ListRowFaceByPressAndSelection)
{
    GraveloxOptionsActionButton button;
    button.listItem = true;
    button.accentColour = juce::Colour (0xff40c0ff);
    button.setBounds (0, 0, 100, 20);
    auto faceTop = [&] (bool down) { return paintButton (button, 1.0f, down).pixel (2, 0); };
    // Held is sampled before selected is set, so each look is measured alone. Blue 255 becomes 255
    // / 1.92 = 133 when held and 255 / 2.12 = 120 when selected, a gap of about 12 where the last
    // check asks for more than 5.
    const auto held = faceTop (true);
    button.selected = true;
    const auto chosen = faceTop (false);
    // Held: accent darker 0.92; selected: darker 1.12 (both at the top row, dithered).
    const auto heldRef = button.accentColour.darker (0.92f), chosenRef = button.accentColour.darker (1.12f);
    EXPECT_NEAR (held.getBlue(), heldRef.getBlue(), 2);
    EXPECT_NEAR (chosen.getBlue(), chosenRef.getBlue(), 2);
    EXPECT_GT (held.getBlue(), chosen.getBlue() + 5);
}

TEST (GraveloxOptionsActionButton, CaptionHeightIsBoundedByTheFace)
{
    juce::Component parent;
    parent.setBounds (0, 0, 940, 400);
    auto capHeight = [&] (int buttonHeight, float fontHeight)
    {
        GraveloxOptionsActionButton button;
        // H has flat ends, so its ink height equals the cap height without the overshoot of round
        // letters.
        button.setButtonText ("H");
        button.font = montserrat (fontHeight);
        button.textColour = juce::Colour (0xff30ff30);
        button.setBounds (0, 0, 80, buttonHeight);
        parent.addAndMakeVisible (button);
        return paintButton (button, 2.0f).inkWhereLogical (isCaptionGreen).getHeight();
    };
    auto referenceCap = [] (float fontHeight)
    {
        // Draws through the label routine without a button, so the height measured here depends on
        // the font size alone and not on a face.
        return renderPaint (80, 60, 2.0f,
                            [&] (juce::Graphics& g)
                            {
                                g.setColour (juce::Colour (0xff30ff30));
                                g.setFont (montserrat (fontHeight));
                                GraveloxLabelRendering::fitted (g, "H", { 0, 0, 80, 60 }, juce::Justification::centred,
                                                                1, -1.0f, false);
                            })
            .inkWhereLogical (isCaptionGreen)
            .getHeight();
    };
    // Face 23 - 3 = 20 high: the 16 font is drawn at 12; a 43-high button (face 40) keeps 16.
    EXPECT_NEAR (capHeight (23, 16.0f), referenceCap (12.0f), 0.5f);
    // 12 is 0.6 of the 20 face; at that ratio a 40 face would allow 24, so the 16 font is not
    // reduced.
    EXPECT_NEAR (capHeight (43, 16.0f), referenceCap (16.0f), 0.5f);
}

TEST (GraveloxOptionsActionButton, ScaleSetsInsetAndRim)
{
    GraveloxOptionsActionButton button;
    // There is no parent to size by, so drawingScale provides the scale.
    button.drawingScale = 2.0f;
    button.setBounds (0, 0, 100, 40);
    const auto r = paintButton (button, 1.0f);
    // Inset 1.5 x 2 = 3: nothing opaque left of x = 3 at mid height (the drop shadow is faint there).
    EXPECT_LT (r.at (2.5f, 20.0f).getAlpha(), 140);
    EXPECT_EQ (r.at (3.5f, 20.0f).getAlpha(), 255);
    // With nothing to size by, the face still draws only inside its area.
    GraveloxOptionsActionButton tiny;
    tiny.drawingScale = 1.0f;
    tiny.bottomReserve = 10;
    tiny.setBounds (0, 0, 50, 13); // 13 - 10 - 3 = 0: nothing
    EXPECT_TRUE (paintButton (tiny, 1.0f).ink().isEmpty());
}

TEST (GraveloxOptionsActionButton, ShadowDependsOnTheReserve)
{
    GraveloxOptionsActionButton button;
    button.drawingScale = 1.0f;
    button.setBounds (0, 0, 100, 50);
    // No reserve: a drop shadow spreads round(0.06 fh) on every side, also above the face.
    const auto drop = paintButton (button, 2.0f);
    // With a 47 face the spread is round(0.06 x 47) = 3, more than the 1.5 inset, so it reaches y
    // = 0.9 above the face.
    EXPECT_GT (drop.at (50.0f, 0.9f).getAlpha(), 0);
    button.bottomReserve = 10;
    const auto strip = paintButton (button, 2.0f);
    EXPECT_EQ (strip.at (50.0f, 0.9f).getAlpha(), 0);
    // The soft strip shows below the face (face bottom at 38.5).
    EXPECT_GT (strip.at (50.0f, 39.5f).getAlpha(), 40);
    // The face bottom is 50 - 10 - 1.5 = 38.5; at 46, 7.5 further down, the strip has already
    // ended.
    EXPECT_EQ (strip.at (50.0f, 46.0f).getAlpha(), 0);
}

TEST (GraveloxOptionsActionButton, DrawnByOwnerDrawsNothingButTakesClicks)
{
    GraveloxOptionsActionButton button;
    button.drawnByOwner = true;
    button.setBounds (0, 0, 80, 30);
    EXPECT_TRUE (paintButton (button, 2.0f).ink().isEmpty());
    EXPECT_TRUE (paintButton (button, 2.0f, true).ink().isEmpty());
    EXPECT_TRUE (button.hitTest (40, 15));
    int clicks = 0;
    button.onClick = [&] { ++clicks; };
    button.triggerClick();
    // triggerClick posts its click as a message, so the loop has to run before the count can
    // change.
    juce::MessageManager::getInstance()->runDispatchLoopUntil (20);
    EXPECT_EQ (clicks, 1);
}

TEST (GraveloxOptionsActionButton, SetStyleRepaintsOnlyOnChange)
{
    GraveloxOptionsActionButton button;
    button.setBounds (0, 0, 80, 30);
    // A hidden component drops repaint requests, so without this the counter would stay at 0.
    button.setVisible (true);
    auto* counter = new RepaintCounter();
    // The button takes ownership of the counter, so the raw pointer stays valid as long as the
    // button lives and must not be deleted here.
    button.setCachedComponentImage (counter);
    // Attaching the image can itself ask for a repaint, so counting starts after it.
    counter->count = 0;
    const auto font = montserrat (14.0f);
    button.setGraveloxStyle (juce::Colours::red, juce::Colours::black, juce::Colours::white, font);
    EXPECT_EQ (counter->count, 1);
    button.setGraveloxStyle (juce::Colours::red, juce::Colours::black, juce::Colours::white, font);
    EXPECT_EQ (counter->count, 1);
    // Passing the button's own members back covers arguments that refer to the fields being set;
    // equal values request no repaint.
    button.setGraveloxStyle (button.accentColour, button.fillColour, button.textColour, button.font);
    EXPECT_EQ (counter->count, 1);
    // The font differs in height alone, which still counts as a change.
    button.setGraveloxStyle (juce::Colours::red, juce::Colours::black, juce::Colours::white, font.withHeight (15.0f));
    EXPECT_EQ (counter->count, 2);
    EXPECT_EQ (button.font, font.withHeight (15.0f));
    button.setGraveloxStyle (juce::Colours::red, juce::Colours::blue, juce::Colours::white, font.withHeight (15.0f));
    EXPECT_EQ (counter->count, 3);
    EXPECT_EQ (button.fillColour, juce::Colours::blue);
}

TEST (GraveloxOptionsActionButton, PressAndReleaseRenderTheFaceOncePerChange)
{
    GraveloxOptionsActionButton button;
    button.setBounds (0, 0, 80, 30);
    button.drawingScale = 1.0f;
    paintButton (button, 1.0f);
    paintButton (button, 1.0f);
    EXPECT_EQ (button.surface.getRebuildCount(), 1);
    paintButton (button, 1.0f, true);
    paintButton (button, 1.0f, true);
    EXPECT_EQ (button.surface.getRebuildCount(), 2);
    paintButton (button, 1.0f);
    // The face cache holds one image, so returning to idle renders it again even though the idle
    // face was drawn before.
    EXPECT_EQ (button.surface.getRebuildCount(), 3);
    // Each look keeps its own grain tile.
    EXPECT_EQ (button.idleGrain.rebuilds, 1);
    EXPECT_EQ (button.pressedGrain.rebuilds, 1);
}

TEST (GraveloxOptionsActionButton, FramelessDrawsOnlyTheCaption)
{
    GraveloxOptionsActionButton button;
    button.drawingScale = 1.0f;
    button.frameless = true;
    button.setButtonText ("Peak");
    button.font = montserrat (14.0f);
    button.textColour = juce::Colour (0xff30ff30);
    button.setBounds (0, 0, 120, 30);
    for (const float scale : { 1.0f, 2.0f })
        for (const bool down : { false, true })
        {
            const auto r = paintButton (button, scale, down);
            // No body: the face's corners and edges stay empty, the caption has ink.
            EXPECT_EQ (r.at (4.0f, 4.0f).getAlpha(), 0);
            EXPECT_EQ (r.at (60.0f, 2.5f).getAlpha(), 0);
            EXPECT_EQ (r.at (115.0f, 26.0f).getAlpha(), 0);
            EXPECT_FALSE (r.ink (40).isEmpty());
            // The caption is held to under 90 of the 120 width; ink spanning more would mean a
            // body or an edge was drawn.
            EXPECT_LT (r.ink (40).getWidth(), (int)(90 * scale));
        }
}

TEST (GraveloxOptionsActionButton, GlyphSitsLeftOfTheCaptionInTheAccent)
{
    juce::Component parent;
    parent.setBounds (0, 0, 940, 400);
    GraveloxOptionsActionButton button;
    button.setButtonText ("Peak");
    button.font = montserrat (14.0f);
    button.textColour = juce::Colour (0xff30ff30);
    button.accentColour = juce::Colour (0xffff3030);
    button.setBounds (0, 0, 140, 30);
    parent.addAndMakeVisible (button);
    // Accepts the red accent, whose green is 48, and rejects the green caption, whose red is 48,
    // so glyph and caption can be measured apart in one image.
    auto isAccent = [] (juce::Colour c) { return c.getAlpha() > 128 && c.getRed() > 120 && c.getGreen() < 90; };
    for (const bool frameless : { false, true })
        for (const float scale : { 1.0f, 2.0f })
        {
            button.frameless = frameless;
            // -1 draws no glyph and gives the centred caption to compare with; 2 draws one.
            button.glyph = -1;
            const auto plain = paintButton (button, scale);
            EXPECT_TRUE (plain.inkWhereLogical (isAccent).isEmpty());
            const auto plainCaption = plain.inkWhereLogical (isCaptionGreen);
            button.glyph = 2;
            const auto withGlyph = paintButton (button, scale);
            if (frameless && scale == 2.0f)
                withGlyph.save ("action-frameless-glyph");
            const auto glyphInk = withGlyph.inkWhereLogical (isAccent);
            const auto caption = withGlyph.inkWhereLogical (isCaptionGreen);
            ASSERT_FALSE (glyphInk.isEmpty());
            ASSERT_FALSE (caption.isEmpty());
            EXPECT_LT (glyphInk.getRight(), caption.getX());
            // The caption moves from the centre to the left, right of the glyph.
            EXPECT_LT (caption.getX(), plainCaption.getX());
        }
}
