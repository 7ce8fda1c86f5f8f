/*
 * Draws the parts of a menu look off screen and checks the resulting pixels, sizes and fonts
 * against values worked out in the tests. A test usually builds a look, gives it fixed colours
 * through a shared helper, draws one element at scale 1 or 2, and then samples points or searches
 * for ink that differs from the background. Expected colours are blended from the look's raw
 * colours and usually passed through displayColour, so the mapping tested first underlies the
 * later comparisons. Sample points are in unscaled units, while ink rectangles and pixel loops
 * count scaled pixels.
 */
#include "ui/panels/PresetSelectorMenuLNF.h"

#include "support/RenderHarness.h"

#include <gtest/gtest.h>

#include <cmath>

namespace
{
using Look = PresetSelector::MenuLNF;

// Leaves brightness and contrast at their defaults, which displayColour maps to the identity.
// Tests that do not change them can therefore compare pixels with the raw colours.
void style (Look& l)
{
    l.backgroundColour = juce::Colour (40, 44, 52);
    l.textColour = juce::Colour (220, 215, 190);
    l.accentColour = juce::Colour (200, 170, 30);
    l.fontHeight = 14.0f;
}

// The channels are unsigned bytes that promote to int before the subtraction, so a difference can
// be negative and needs std::abs. Alpha is not compared: a test that expects a transparent pixel
// has to check getAlpha itself.
bool near (juce::Colour a, juce::Colour b, int tolerance = 1)
{
    return std::abs (a.getRed() - b.getRed()) <= tolerance && std::abs (a.getGreen() - b.getGreen()) <= tolerance &&
           std::abs (a.getBlue() - b.getBlue()) <= tolerance;
}

::testing::AssertionResult colourNear (juce::Colour actual, juce::Colour expected, int tolerance = 1)
{
    if (near (actual, expected, tolerance))
        return ::testing::AssertionSuccess();
    // Printing both colours makes a failed expectation readable, where near alone would give a
    // bare false. Alpha is printed as well, although it plays no part in the result.
    return ::testing::AssertionFailure() << actual.toDisplayString (true) << " vs " << expected.toDisplayString (true);
}
} // namespace

// For 1.1 and 0.96 both steps act: 200 becomes 200 + 55 * 0.1 * 0.3 = 201.65, rounds to 202, and
// (202 - 128) * 0.96 + 128 = 199.04 gives 199. With contrast 1.4, the inputs 255 and 0 would come
// to 305.8 and -51.2, so those two cases check the clamp to the byte range.
TEST (PresetMenuLook, DisplayColourMapsBrightnessThenContrast)
{
    struct Case
    {
        float b, k;
        juce::uint8 in, out;
    };
    // Per channel: brightness (v b below 1, v + (255 - v)(b - 1) 0.3 above), round, then (v - 128) k + 128.
    const Case cases[] = {
        { 0.6f, 1.0f, 200, 120 }, { 0.6f, 1.0f, 100, 60 },  { 0.6f, 1.0f, 50, 30 },    { 1.3f, 1.0f, 200, 205 },
        { 1.3f, 1.0f, 100, 114 }, { 1.3f, 1.0f, 50, 68 },   { 1.0f, 1.4f, 128, 128 },  { 1.0f, 1.4f, 200, 229 },
        { 1.0f, 1.4f, 100, 89 },  { 1.0f, 1.4f, 50, 19 },   { 1.1f, 0.96f, 200, 199 }, { 1.1f, 0.96f, 100, 106 },
        { 1.1f, 0.96f, 50, 59 },  { 1.0f, 1.4f, 255, 255 }, { 1.0f, 1.4f, 0, 0 },      { 0.6f, 0.6f, 0, 51 },
    };
    for (const auto& c : cases)
    {
        Look l;
        l.brightness = c.b;
        l.contrast = c.k;
        const auto out = l.displayColour (juce::Colour (c.in, c.in, c.in, (juce::uint8)77));
        EXPECT_EQ (out.getRed(), c.out) << c.b << " " << c.k << " " << (int)c.in;
        EXPECT_EQ (out.getBlue(), c.out);
        EXPECT_EQ (out.getAlpha(), 77); // alpha passes through
    }
    Look identity;
    // 0x01020304 has alpha 1, so a round trip through premultiplied pixels would lose its
    // channels. Exact equality shows that neutral settings keep them.
    for (auto c : { juce::Colour (0x80c86432), juce::Colour (0x01020304), juce::Colour (0xffffffff) })
        EXPECT_EQ (identity.displayColour (c).getARGB(), c.getARGB());
}

TEST (PresetMenuLook, FixedSizesAndFonts)
{
    // The look is left unstyled, so the font height of 14 expected below is the default.
    Look l;
    EXPECT_EQ (l.getPopupMenuBorderSize(), 0);
    juce::Component parent, content;
    content.setSize (20, 20);
    parent.setSize (200, 200);
    // Giving the box a parent makes it a child of that component instead of a desktop window. It
    // refers to content, which is declared earlier and so outlives it.
    juce::CallOutBox box (content, { 10, 10, 20, 20 }, &parent);
    EXPECT_EQ (l.getCallOutBoxBorderSize (box), 2);
    EXPECT_EQ (l.getCallOutBoxCornerSize (box), 0.0f);
    EXPECT_FLOAT_EQ (l.getPopupMenuFont().getHeight(), 14.0f);
    // The typeface is taken from a font of height 10 while fontHeight becomes 17, so the two
    // checks below show that the face and the height come from separate settings.
    l.typeface = juce::Font (10.0f).getTypefacePtr();
    l.fontHeight = 17.0f;
    EXPECT_FLOAT_EQ (l.getPopupMenuFont().getHeight(), 17.0f);
    EXPECT_EQ (l.getPopupMenuFont().getTypefacePtr(), l.typeface);
}

// The expected row colour is rebuilt from the flags and compared exactly. Running at brightness
// 1.0 and 0.6 requires the blending to be done in raw colours, with displayColour applied to the
// result.
TEST (PresetMenuLook, RowBackgrounds)
{
    struct Case
    {
        const char* name;
        const char* text;
        bool highlighted, ticked, subMenu, actionRow;
    };
    const Case cases[] = {
        { "plain", "Keys", false, false, false, false },
        { "caption", "Save Preset...", false, false, false, false },
        { "captionWithSubMenu", "Save Preset...", false, false, true, false },
        { "action", "Anything", false, false, false, true },
        { "highlighted", "Keys", true, false, false, false },
        { "highlightedAction", "Open Preset Folder...", true, false, false, false },
        { "ticked", "Keys", false, true, false, false },
        { "tickedHighlighted", "Keys", true, true, false, false },
    };
    for (float b : { 1.0f, 0.6f })
    {
        for (const auto& c : cases)
        {
            SCOPED_TRACE (juce::String (c.name) + " " + juce::String (b));
            Look l;
            style (l);
            l.brightness = b;
            const auto bg = l.backgroundColour;
            // A row is dark when it is flagged as an action, or when its text ends in three dots
            // and it opens no sub-menu. The captionWithSubMenu case has the same text as caption
            // but keeps the plain background.
            const bool dark = c.actionRow || (! c.subMenu && juce::String (c.text).endsWith ("..."));
            auto row = dark ? bg.darker (0.28f) : bg;
            // A tick overrides the dark shade and starts again from the background. Highlighting
            // then adds 0.18 of the accent, against 0.4 for an unticked row, where it is laid over
            // whichever shade was chosen above.
            if (c.ticked)
                row = c.highlighted ? bg.darker (0.32f).interpolatedWith (l.accentColour, 0.18f) : bg.darker (0.32f);
            else if (c.highlighted)
                row = row.interpolatedWith (l.accentColour, 0.4f);
            for (float scale : { 1.0f, 2.0f })
            {
                const auto r =
                    GraveloxTest::renderPaint (220, 30, scale,
                                               [&] (juce::Graphics& g) {
                                                   // The flags before the text are active, highlighted,
                                                   // ticked and sub-menu; those after it are the
                                                   // reserved right edge and the action row.
                                                   l.drawMenuRow (g, { 0, 0, 220, 30 }, true, c.highlighted, c.ticked,
                                                                  c.subMenu, c.text, false, c.actionRow);
                                               });
                // x = 5 lies left of the text, which starts at 14, and (218, 2) is close to the
                // top right corner, so neither point should meet a glyph.
                EXPECT_TRUE (colourNear (r.at (5.0f, 15.0f), l.displayColour (row), 0));
                EXPECT_TRUE (colourNear (r.at (218.0f, 2.0f), l.displayColour (row), 0));
                // The caption is drawn in the row colour blended 0.9 toward the text colour.
                const auto textColour = l.displayColour (row.interpolatedWith (l.textColour, 0.9f));
                const auto ink = r.inkAgainst (l.displayColour (row), 40);
                ASSERT_FALSE (ink.isEmpty());
                // Ink is measured in scaled pixels, so the bound is 13 at scale 1 and 27 at scale
                // 2, with one pixel allowed for antialiasing.
                EXPECT_GE (ink.getX(), (int)std::floor (14 * scale) - 1);
                bool found = false;
                // Antialiased edges mix text and fill, so it is enough that one pixel in the ink
                // comes within 12 per channel of the full text colour.
                for (int py = ink.getY(); py < ink.getBottom() && ! found; ++py)
                    for (int px = ink.getX(); px < ink.getRight() && ! found; ++px)
                        found = near (r.pixel (px, py), textColour, 12);
                EXPECT_TRUE (found);
                if (scale == 2.0f && b == 1.0f && juce::String (c.name) == "highlighted")
                    r.save ("preset-menu-row-highlighted-x2");
            }
        }
    }
}

// Compares the brightest pixel of the same row drawn active and inactive. The text is lighter than
// the background, so that pixel lies where a glyph covers most and comes closest to the unmixed
// text colour.
TEST (PresetMenuLook, InactiveTextIsDimmer)
{
    Look l;
    style (l);
    auto render = [&] (bool active)
    {
        return GraveloxTest::renderPaint (
            200, 30, 2.0f,
            [&] (juce::Graphics& g) {
                l.drawMenuRow (g, { 0, 0, 200, 30 }, active, false, false, false, "MMMM", false, false);
            });
    };
    auto brightest = [] (const GraveloxTest::Render& r)
    {
        float best = 0.0f;
        for (int py = 0; py < r.image.getHeight(); ++py)
            for (int px = 0; px < r.image.getWidth(); ++px)
                best = juce::jmax (best, r.pixel (px, py).getPerceivedBrightness());
        return best;
    };
    const float active = brightest (render (true)), inactive = brightest (render (false));
    EXPECT_GT (active, inactive + 0.2f);
    // Inactive text is expected at a blend of 0.35 toward the text colour, against 0.9 for the
    // active rows above.
    EXPECT_NEAR (inactive, l.backgroundColour.interpolatedWith (l.textColour, 0.35f).getPerceivedBrightness(), 0.06f);
}

TEST (PresetMenuLook, ChevronAndReservedRightEdge)
{
    // The size grows with the row but not in proportion: three times the height, 30 against 10,
    // gives 4.5 against 3.0, and doubling that to 60 gives 6.0.
    EXPECT_FLOAT_EQ (Look::chevronSize (10), 3.0f);
    EXPECT_FLOAT_EQ (Look::chevronSize (30), 4.5f);
    EXPECT_FLOAT_EQ (Look::chevronSize (60), 6.0f);
    Look l;
    style (l);
    for (int h : { 10, 30, 60 })
    {
        SCOPED_TRACE (h);
        const float s = Look::chevronSize (h);
        const auto r = GraveloxTest::renderPaint (
            200, h, 2.0f,
            [&] (juce::Graphics& g) {
                l.drawMenuRow (g, { 0, 0, 200, h }, true, false, false, true, "", false, false);
            });
        // Only the chevron is drawn over the row: centred at (188, h / 2), 2 s high, s wide.
        const auto ink = r.inkAgainst (l.backgroundColour, 30);
        ASSERT_FALSE (ink.isEmpty());
        // Halving turns scale 2 pixels back into row units. For h = 30 the size is 4.5, so the
        // height is expected near 2 * 4.5 + 1.2 = 10.2 and the width near 5.7, within 1.5.
        const auto box = ink.toFloat() / 2.0f;
        EXPECT_NEAR (box.getCentreX(), 188.0f, 1.0f);
        EXPECT_NEAR (box.getCentreY(), h * 0.5f, 1.0f);
        EXPECT_NEAR (box.getHeight(), 2 * s + 1.2f, 1.5f);
        EXPECT_NEAR (box.getWidth(), s + 1.2f, 1.5f);
    }
    // A reserved right edge keeps max (10, h - 8) more free: long text ends earlier.
    const auto longText = juce::String::repeatedString ("W", 80);
    for (int h : { 14, 40 })
    {
        for (bool reserve : { false, true })
        {
            const auto r = GraveloxTest::renderPaint (
                200, h, 1.0f,
                [&] (juce::Graphics& g) {
                    // Eighty wide letters overflow the row, so the right end of the ink shows
                    // where the text area ends and not how long the text is.
                    l.drawMenuRow (g, { 0, 0, 200, h }, true, false, false, false, longText, reserve, false);
                });
            const auto ink = r.inkAgainst (l.backgroundColour, 30);
            // The text area starts at 14 and is 200 - 28 wide, so it ends at 186. Reserving takes
            // max (10, 6) = 10 at height 14, giving 176, and 32 at height 40, giving 154. The
            // bounds below allow the cut text to stop up to 6 pixels short.
            const int limit = 14 + 200 - 28 - (reserve ? juce::jmax (10, h - 8) : 0);
            EXPECT_LE (ink.getRight(), limit + 1) << h << " " << reserve;
            EXPECT_GE (ink.getRight(), limit - 6) << h << " " << reserve;
        }
    }
}

TEST (PresetMenuLook, SectionHeadersMeasureAndDraw)
{
    Look l;
    style (l);
    // Has to follow style, which sets the height to 14. The product is about 19.49.
    l.fontHeight = 0.95f * 20.52f;
    struct Case
    {
        const char* text;
        int standard;
        float factor;
        int height;
    };
    const float f = l.fontHeight;
    // The question needs 1.85 * 1.08 * 19.49 = 38.9, rounded to 39, which beats a standard height
    // of 31 but not 60. The note comes to 25.7, rounded to 26, and stays there whether the
    // standard is 31 or 90.
    const Case cases[] = {
        { "Delete Drums/Punch?", 31, 1.08f, juce::jmax (31, juce::roundToInt (1.85f * 1.08f * f)) },
        { "Delete Drums/Punch?", 60, 1.08f, 60 },
        { "Other user presets will be kept.", 31, 0.91f, juce::roundToInt (1.45f * 0.91f * f) },
        { "Other user presets will be kept.", 90, 0.91f, juce::roundToInt (1.45f * 0.91f * f) },
    };
    // HeaderItem takes the look as a shared_ptr, so it gets a heap instance of its own with the
    // same colours and font height as l.
    auto shared = std::make_shared<Look>();
    style (*shared);
    shared->fontHeight = f;
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.text);
        Look::HeaderItem item (shared, c.text, c.standard);
        int w = 0, h = 0;
        item.getIdealSize (w, h);
        EXPECT_EQ (h, c.height);
        juce::Font font (c.factor * f);
        // Letter spacing changes the measured width, so this font needs the same kerning before
        // its glyphs are laid out.
        font.setExtraKerningFactor (0.025f);
        juce::GlyphArrangement glyphs;
        glyphs.addLineOfText (font, c.text, 0.0f, 0.0f);
        EXPECT_EQ (w, (int)std::ceil (glyphs.getBoundingBox (0, -1, true).getWidth()) + 32);
        EXPECT_FLOAT_EQ (shared->sectionHeaderFont (c.text).getHeight(), c.factor * f);
        EXPECT_FALSE (item.isTriggeredAutomatically());
    }
    EXPECT_EQ (1.85f * 1.08f * f > 31.0f, true); // the question's own height wins at H 36

    // Drawn: the question in the background blended 0.98 toward the text, the note 0.67, from x + 14.
    auto brightestInk = [&] (const char* text)
    {
        const auto r = GraveloxTest::renderPaint (300, 36, 2.0f,
                                                  [&] (juce::Graphics& g)
                                                  {
                                                      // Filling first gives the text and the ink search a
                                                      // known background.
                                                      g.fillAll (l.backgroundColour);
                                                      l.drawPopupMenuSectionHeader (g, { 0, 0, 300, 36 }, text);
                                                  });
        float best = 0.0f;
        for (int py = 0; py < r.image.getHeight(); ++py)
            for (int px = 0; px < r.image.getWidth(); ++px)
                best = juce::jmax (best, r.pixel (px, py).getPerceivedBrightness());
        // Text from x = 14 starts at pixel 28 at scale 2; one pixel less is allowed for
        // antialiasing.
        EXPECT_GE (r.inkAgainst (l.backgroundColour, 20).getX(), 27);
        return best;
    };
    const float question = brightestInk ("Restore Factory Presets and Init?");
    const float note = brightestInk ("Other user presets will be kept.");
    EXPECT_NEAR (question, l.backgroundColour.interpolatedWith (l.textColour, 0.98f).getPerceivedBrightness(), 0.05f);
    EXPECT_NEAR (note, l.backgroundColour.interpolatedWith (l.textColour, 0.67f).getPerceivedBrightness(), 0.05f);
    // Nothing for a box 28 wide or less.
    const auto none = GraveloxTest::renderPaint (28, 20, 1.0f,
                                                 [&] (juce::Graphics& g) {
                                                     l.drawPopupMenuSectionHeader (g, { 0, 0, 28, 20 }, "Q?");
                                                 });
    EXPECT_TRUE (none.ink().isEmpty());
}

TEST (PresetMenuLook, ScrollBarShades)
{
    Look l;
    style (l);
    juce::ScrollBar bar (true);
    const auto track = l.displayColour (l.backgroundColour.darker (0.4f));
    struct Case
    {
        bool over, down;
        float toBackground;
    };
    // toBackground is the share of background in the thumb, so a lower value stands out more: 0.78
    // at rest, 0.68 under the mouse and 0.58 while pressed.
    for (const auto& c : { Case{ false, false, 0.78f }, Case{ true, false, 0.68f }, Case{ true, true, 0.58f } })
    {
        for (float scale : { 1.0f, 2.0f })
        {
            // The thumb covers 40 to 70 along the bar, so y = 20 reads the track and y = 55 the
            // thumb. Shrunk by 1, it starts at 41, which leaves y = 40.5 to the track.
            const auto r = GraveloxTest::renderPaint (
                10, 100, scale,
                [&] (juce::Graphics& g) { l.drawScrollbar (g, bar, 0, 0, 10, 100, true, 40, 30, c.over, c.down); });
            EXPECT_TRUE (colourNear (r.at (5.0f, 20.0f), track, 0));
            EXPECT_TRUE (
                colourNear (r.at (5.0f, 55.0f),
                            l.displayColour (l.textColour.interpolatedWith (l.backgroundColour, c.toBackground)), 0));
            EXPECT_EQ (r.at (0.5f, 50.0f).getAlpha(), 0); // track inset 1.5
            EXPECT_EQ (r.at (5.0f, 1.0f).getAlpha(), 0);  // and 2 along the bar
            // Thumb shrunk by 1 along the bar: its ends stay track-coloured.
            EXPECT_TRUE (colourNear (r.at (5.0f, 40.5f), track, 0));
        }
    }
    // A thumb below one pixel draws only the track.
    const auto r = GraveloxTest::renderPaint (100, 10, 1.0f,
                                              [&] (juce::Graphics& g)
                                              { l.drawScrollbar (g, bar, 0, 0, 100, 10, false, 40, 0, false, false); });
    EXPECT_TRUE (colourNear (r.at (50.0f, 5.0f), track, 0));
}

TEST (PresetMenuLook, CallOutAndMenuBackgrounds)
{
    Look l;
    style (l);
    // At a brightness other than 1 displayColour changes the colours, so a background painted
    // without the mapping would fail below.
    l.brightness = 0.8f;
    juce::Component parent, content;
    content.setSize (40, 40);
    parent.setSize (300, 300);
    juce::CallOutBox box (content, { 100, 10, 20, 20 }, &parent);
    juce::Path path;
    path.addRectangle (10.0f, 10.0f, 50.0f, 30.0f);
    juce::Image cached;
    for (float scale : { 1.0f, 2.0f })
    {
        const auto r = GraveloxTest::renderPaint (
            80, 60, scale, [&] (juce::Graphics& g) { l.drawCallOutBoxBackground (box, g, path, cached); });
        // The path covers x 10 to 60 and y 10 to 40, so (30, 20) is inside it, (5, 20) left of it
        // and (30, 45) below it.
        EXPECT_TRUE (colourNear (r.at (30.0f, 20.0f), l.displayColour (l.backgroundColour.darker (0.28f)), 0));
        EXPECT_EQ (r.at (5.0f, 20.0f).getAlpha(), 0); // no shadow, no outline
        EXPECT_EQ (r.at (30.0f, 45.0f).getAlpha(), 0);
        // The look is handed this image to use as a cache; that it stays null shows nothing was
        // kept there.
        EXPECT_TRUE (cached.isNull());

        const auto m = GraveloxTest::renderPaint (50, 30, scale,
                                                  [&] (juce::Graphics& g) { l.drawPopupMenuBackground (g, 50, 30); });
        EXPECT_TRUE (colourNear (m.at (1.0f, 1.0f), l.displayColour (l.backgroundColour), 0));
        EXPECT_TRUE (colourNear (m.at (49.0f, 29.0f), l.displayColour (l.backgroundColour), 0));
    }
    // A separator draws nothing.
    const auto s = GraveloxTest::renderPaint (
        50, 10, 1.0f,
        [&] (juce::Graphics& g) {
            // The first flag marks a separator. Active and highlighted are set too, so neither may
            // bring back a row fill or the text.
            l.drawPopupMenuItem (g, { 0, 0, 50, 10 }, true, true, true, false, false, "x", {}, nullptr, nullptr);
        });
    EXPECT_TRUE (s.ink().isEmpty());
}
