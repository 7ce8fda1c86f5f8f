/*
 * Renders a preset browser into images and compares sampled pixels with colours computed from the
 * same look, so a changed shade, star position or row layout shows up as a wrong pixel. A test
 * sets the stored favourites, builds a look and a browser, renders them and then reads single
 * logical points or counts near matches in a logical rectangle. Favourites live in shared
 * preferences and a browser reads them when it is built, so they have to be set first. The last
 * test opens the browser through the bar's menu instead and needs a display.
 */
#include "ui/panels/PresetSelectorTestSupport.h"

#include "support/RenderHarness.h"

#include <gtest/gtest.h>

#include <cmath>
#include <memory>

using GraveloxTest::pump;
using Browser = PresetSelector::PresetBrowser;

namespace
{
// With these lists the unfiltered root shows Init, the folder Drums, Bright and Warm. Drums holds
// Kick and Punch, and Kick holds Deep, so "Drums/Kick/Deep" as current preset opens three columns,
// while "" opens the root alone.
const juce::StringArray presets{ "Init", "Bright", "Warm", "Drums/Punch", "Drums/Kick/Deep" };
const juce::StringArray folders{ "Drums", "Drums/Kick" };

// Toggles each stored favourite off, then each wanted one on. A name given twice in wanted would
// go on and off again, so the list must hold no duplicates.
void setFavourites (const juce::StringArray& wanted)
{
    juce::SharedResourcePointer<GraveloxPreferences> prefs;
    for (const auto& f : prefs->favouritePresets())
        prefs->toggleFavouritePreset (f);
    for (const auto& f : wanted)
        prefs->toggleFavouritePreset (f);
}

std::shared_ptr<PresetSelector::MenuLNF> makeLook (float brightness = 1.0f)
{
    auto look = std::make_shared<PresetSelector::MenuLNF>();
    look->backgroundColour = juce::Colour (19, 21, 25);
    look->textColour = juce::Colour (200, 195, 170);
    look->accentColour = juce::Colour (190, 165, 40);
    // About 19.5, and independent of the row height given to the browser, so the test with 16
    // pixel rows uses the same font setting.
    look->fontHeight = 0.95f * 0.57f * 36.0f;
    look->brightness = brightness;
    return look;
}

std::unique_ptr<Browser> makeBrowser (std::shared_ptr<PresetSelector::MenuLNF> look, const juce::String& current,
                                      int rowHeight = 31)
{
    // After the row height come the base width, the largest height, the wanted strip width and the
    // largest width. The strip keeps its 229 because half of 629 is more.
    return std::make_unique<Browser> (look, presets, folders, current,
                                      std::make_shared<PresetSelector::BrowserChoice>(), rowHeight, 629, 540, 229, 1896,
                                      false);
}

// Compares the channels one by one with an inclusive tolerance and ignores alpha. A tolerance of 0
// asks for identical red, green and blue.
bool same (juce::Colour a, juce::Colour b, int tolerance)
{
    return std::abs (a.getRed() - b.getRed()) <= tolerance && std::abs (a.getGreen() - b.getGreen()) <= tolerance &&
           std::abs (a.getBlue() - b.getBlue()) <= tolerance;
}

/** Number of pixels in a logical rectangle whose colour is within tolerance of c. */
int countNear (const GraveloxTest::Render& r, juce::Rectangle<float> area, juce::Colour c, int tolerance = 6)
{
    int n = 0;
    // The area is logical while pixel() takes image coordinates, hence the scaling. Rounding goes
    // outward, so a 16.12 square at scale 1 covers at least 17 by 17 pixels, and edge pixels lying
    // partly outside the area are counted too.
    const auto px = (area * r.scale).getSmallestIntegerContainer();
    for (int y = px.getY(); y < px.getBottom(); ++y)
        for (int x = px.getX(); x < px.getRight(); ++x)
            if (same (r.pixel (x, y), c, tolerance))
                ++n;
    return n;
}
} // namespace

TEST (PresetBrowserDrawing, StripSeparatorsAndRows)
{
    setFavourites ({});
    for (float scale : { 1.0f, 2.0f })
    {
        auto look = makeLook();
        auto b = makeBrowser (look, "Drums/Kick/Deep");
        const auto r = GraveloxTest::renderComponent (*b, scale);
        if (scale == 2.0f)
            r.save ("preset-browser-x2");
        else
            r.save ("preset-browser-x1");
        const auto bg = look->backgroundColour;
        const int A = b->actionsWidth;
        // The strip's separator at A - 1.
        EXPECT_TRUE (
            same (r.at ((float)A - 0.5f, 3.0f), bg.darker (0.28f).interpolatedWith (juce::Colours::black, 0.3f), 1));
        // Column separators at x = 0 of every further column.
        const float second = (float)(A + b->columns[1]->getX());
        // Drums has two rows, ending at y = 62, so y = 150 meets the separator over empty column
        // background and no row colour disturbs the blend.
        EXPECT_TRUE (same (r.at (second + 0.5f, 150.0f), bg.interpolatedWith (juce::Colours::black, 0.3f), 1));
        // The open folder "Drums" is highlighted in the root column; the current preset is ticked.
        const auto highlighted = bg.interpolatedWith (look->accentColour, 0.4f);
        // Drums is row 1, after Init, so the sample below lies at y = 1 x 31 + 15 = 46, the middle
        // of that row.
        const int drumsRow = b->columns[0]->rowWithPath ("Drums");
        EXPECT_TRUE (same (r.at ((float)A + 4.0f, drumsRow * 31.0f + 15.0f), highlighted, 1));
        const float third = (float)(A + b->columns[2]->getX());
        // Deep is the first row of the third column, so y = 15 is its middle. The current preset's
        // row gets a darker ground, not the accent blend of an open folder.
        EXPECT_TRUE (same (r.at (third + 4.0f, 15.0f), bg.darker (0.32f), 1));
        // Action rows: the five dark, captioned rows and the switch.
        EXPECT_TRUE (same (r.at (4.0f, 15.0f), bg.darker (0.28f), 1));
        // Row 5 is the favourites switch, sampled at y = 170. While it is off it shares the ground
        // of the action rows above it.
        EXPECT_TRUE (same (r.at (4.0f, 5 * 31.0f + 15.0f), bg.darker (0.28f), 1));
    }
}

TEST (PresetBrowserDrawing, StarsFillOutlineAndHover)
{
    setFavourites ({ "Bright" });
    for (float scale : { 1.0f, 2.0f })
    {
        auto look = makeLook();
        auto b = makeBrowser (look, "");
        auto& root = *b->columns[0];
        const int bright = root.rowWithPath ("Bright"), warm = root.rowWithPath ("Warm");
        const auto rowBright = root.listBox.getRowPosition (bright, true);
        const auto rowWarm = root.listBox.getRowPosition (warm, true);
        const int w = rowBright.getWidth(), h = 31, z = Browser::starZoneWidth (w, h);
        // The star's size follows the row height within 10 to 18: 0.52 x 31 gives 16.12 here, so
        // neither limit applies.
        const float s = juce::jlimit (10.0f, 18.0f, 0.52f * h);
        auto starArea = [&] (juce::Rectangle<int> row)
        {
            // The star is centred in the zone at the right end of the row. The row position is
            // relative to the list box, so the strip's width is added to reach browser
            // coordinates; the root column starts right after the strip.
            const float cx = (float)(b->actionsWidth + row.getX() + w - z) + 0.5f * (float)z;
            return juce::Rectangle<float> (s, s).withCentre ({ cx, (float)row.getY() + 0.5f * h });
        };
        const auto resting = look->accentColour.brighter (0.16f), hot = look->accentColour.brighter (0.35f);

        auto r = GraveloxTest::renderComponent (*b, scale);
        // The thresholds grow with the square of the scale, because a shape covers four times as
        // many pixels at scale 2.
        EXPECT_GT (countNear (r, starArea (rowBright), resting), 8 * scale * scale);
        EXPECT_EQ (countNear (r, starArea (rowBright), hot, 2), 0);
        // A non-favourite shows no star until the mouse is in its zone.
        const auto warmRow = look->backgroundColour;
        // Tolerance 0 demands the exact row colour over the whole square, so even a faint star
        // would fail. At scale 1 the limit is 259 - 2 = 257 pixels.
        EXPECT_GT (countNear (r, starArea (rowWarm), warmRow, 0), (int)(s * s * scale * scale) - 2);

        // Hover over Bright's star: a brighter fill.
        root.mouseInList = true;
        root.mouseInListBox = rowBright.getPosition() + juce::Point<int> (w - 5, 10);
        r = GraveloxTest::renderComponent (*b, scale);
        EXPECT_GT (countNear (r, starArea (rowBright), hot), 8 * scale * scale);
        // Hover over Warm's star: an outline in the text colour, hollow in the middle.
        root.mouseInListBox = rowWarm.getPosition() + juce::Point<int> (w - 5, 10);
        r = GraveloxTest::renderComponent (*b, scale);
        if (scale == 2.0f)
            r.save ("preset-browser-hover-star-x2");
        EXPECT_GT (countNear (r, starArea (rowWarm), look->textColour, 40), 4 * scale * scale);
        EXPECT_EQ (countNear (r, starArea (rowWarm), resting, 2), 0);
        // Mouse left of the zone: no hover star.
        root.mouseInListBox = rowWarm.getPosition() + juce::Point<int> (w - z - 1, 10);
        r = GraveloxTest::renderComponent (*b, scale);
        EXPECT_EQ (countNear (r, starArea (rowWarm), look->textColour, 40), 0);
    }
    setFavourites ({});
}

TEST (PresetBrowserDrawing, ShortRowsGetAWideZoneAndASmallStar)
{
    setFavourites ({ "Bright" });
    auto look = makeLook();
    auto b = makeBrowser (look, "", 16);
    auto& root = *b->columns[0];
    const auto row = root.listBox.getRowPosition (root.rowWithPath ("Bright"), true);
    const auto r = GraveloxTest::renderComponent (*b, 2.0f);
    const auto accent = look->accentColour.brighter (0.16f);
    // Takes the bounding box, in logical units, of what is close to the star's colour. The wide
    // tolerance of 30 lets partly covered edge pixels in.
    const auto box = r.inkWhereLogical ([&] (juce::Colour c) { return same (c, accent, 30); });
    ASSERT_FALSE (box.isEmpty());
    // Zone 22 wide, star 10: centred 11 from the right edge of the row.
    const float right = (float)(b->actionsWidth + row.getRight());
    EXPECT_NEAR (box.getCentreX(), right - 11.0f, 1.0f);
    EXPECT_NEAR (box.getCentreY(), (float)row.getY() + 8.0f, 1.0f);
    // 0.52 x 16 is 8.32, which the lower limit raises to 10; the half pixel above that allows for
    // soft edges.
    EXPECT_LE (box.getWidth(), 10.5f);
    EXPECT_GE (box.getWidth(), 8.0f);
    setFavourites ({});
}

TEST (PresetBrowserDrawing, FavouritesSwitchStarAndEmptyMessage)
{
    setFavourites ({});
    for (float scale : { 1.0f, 2.0f })
    {
        auto look = makeLook();
        auto b = makeBrowser (look, "");
        auto& toggle = b->favouritesButton;
        const auto starBox = juce::Rectangle<float> (16.1f, 16.1f)
                                 .withCentre ({ (float)toggle.getWidth() - 14.0f, (float)toggle.getHeight() / 2 });
        // The button is rendered on its own here, so the coordinates are relative to the button
        // and need no strip or row offset.
        auto off = GraveloxTest::renderComponent (toggle, scale);
        EXPECT_GT (countNear (off, starBox, look->textColour, 50), 3 * scale * scale);
        EXPECT_EQ (countNear (off, starBox, look->accentColour.brighter (0.16f), 2), 0);

        // triggerClick() only posts a message, so the loop has to run before the switch has
        // changed.
        toggle.triggerClick();
        pump (20);
        ASSERT_TRUE (b->favouritesOnly);
        auto on = GraveloxTest::renderComponent (toggle, scale);
        EXPECT_GT (countNear (on, starBox, look->accentColour.brighter (0.16f)), 10 * scale * scale);
        // Switched on, the row stays highlighted: its left end is the dark row blended toward the accent.
        EXPECT_TRUE (same (on.at (4.0f, 4.0f),
                           look->backgroundColour.darker (0.28f).interpolatedWith (look->accentColour, 0.4f), 1));

        // No favourites: the root is empty and says so on its first row.
        const auto r = GraveloxTest::renderComponent (*b, scale);
        if (scale == 2.0f)
            r.save ("preset-browser-no-favourites-x2");
        // The message is drawn halfway between background and text colour. The three counts below
        // place it: present on the first row from 14 pixels after the strip, absent from the rows
        // beneath and absent from the left margin.
        const auto grey = look->backgroundColour.interpolatedWith (look->textColour, 0.5f);
        const float left = (float)b->actionsWidth + 14.0f;
        EXPECT_GT (countNear (r, { left, 0.0f, 200.0f, 31.0f }, grey, 12), 10 * scale * scale);
        EXPECT_EQ (countNear (r, { left, 31.0f, 200.0f, 150.0f }, grey, 12), 0);
        EXPECT_EQ (countNear (r, { (float)b->actionsWidth, 0.0f, 13.0f, 31.0f }, grey, 12), 0);
    }
}

TEST (PresetBrowserDrawing, LowBrightnessDarkensEveryColour)
{
    setFavourites ({ "Bright" });
    for (float scale : { 1.0f, 2.0f })
    {
        // The two browsers differ only in brightness, so pixels at the same position can be
        // compared directly.
        auto bright = makeBrowser (makeLook (1.0f), "Drums/Kick/Deep");
        auto dark = makeBrowser (makeLook (0.6f), "Drums/Kick/Deep");
        const auto a = GraveloxTest::renderComponent (*bright, scale);
        const auto d = GraveloxTest::renderComponent (*dark, scale);
        if (scale == 2.0f)
            d.save ("preset-browser-dim-x2");
        int checked = 0, off = 0;
        // Flat areas only: glyph edges are anti-aliased by coverage that differs slightly between renders.
        auto flat = [&] (int x, int y)
        {
            const auto p = a.pixel (x, y);
            for (int dy = -1; dy <= 1; ++dy)
                for (int dx = -1; dx <= 1; ++dx)
                    if (! same (a.pixel (x + dx, y + dy), p, 0))
                        return false;
            return true;
        };
        // The outermost pixels are skipped because flat() reads all eight neighbours and would
        // leave the image.
        for (int y = 1; y < a.image.getHeight() - 1; ++y)
            for (int x = 1; x < a.image.getWidth() - 1; ++x)
            {
                if (! flat (x, y))
                    continue;
                const auto p = a.pixel (x, y), q = d.pixel (x, y);
                ++checked;
                // Each channel should be 0.6 times its bright value: 190 becomes 114. The allowed
                // difference of 2 absorbs rounding in blended colours.
                auto expect = [] (juce::uint8 v) { return juce::roundToInt (0.6f * v); };
                if (std::abs (q.getRed() - expect (p.getRed())) > 2 ||
                    std::abs (q.getGreen() - expect (p.getGreen())) > 2 ||
                    std::abs (q.getBlue() - expect (p.getBlue())) > 2)
                {
                    // Counts each mismatch but reports only the first three, which keeps the log
                    // short when a whole area is wrong.
                    if (off++ < 3)
                        ADD_FAILURE() << x << "," << y << " " << p.toDisplayString (true) << " "
                                      << q.toDisplayString (true);
                }
            }
        // Guards against passing with hardly any flat pixels compared.
        EXPECT_GT (checked, 1000);
        EXPECT_EQ (off, 0);
    }
    setFavourites ({});
}

TEST (PresetBrowserDrawing, PopupGraphicsRecolourAnOpenBrowser)
{
    GraveloxTest::DesktopBar d;
    if (! d.hasPeer())
        GTEST_SKIP() << "pop-ups need an X display (xvfb-run)";
    GraveloxTest::PresetHookRecorder r;
    r.bind (d.bar);
    r.list = presets;
    r.folders = folders;
    d.bar.setPresets (presets);
    // Index 4 is "Drums/Kick/Deep", so the menu opens with three columns to recolour.
    d.bar.setCurrentIndex (4, false);
    d.bar.showPresetMenu();
    ASSERT_NE (d.bar.browser, nullptr);
    // Called while the browser is open, so the new colours must reach columns that already exist,
    // not just ones built later.
    d.bar.setPopupGraphics (0.6f, 1.2f);
    const auto expected = d.bar.menuLook->displayColour (d.bar.panelColour);
    ASSERT_EQ (d.bar.browser->columns.size(), 3u);
    for (auto& c : d.bar.browser->columns)
        EXPECT_EQ (c->listBox.findColour (juce::ListBox::backgroundColourId), expected);
    // The whole box renders with the mapping.
    auto render = GraveloxTest::renderComponent (*d.bar.callOutBox, 2.0f);
    render.save ("preset-browser-box-dim-x2");
    // dismiss() only posts a message; the pump lets the box close before the bar is destroyed.
    d.bar.callOutBox->dismiss();
    pump();
}
