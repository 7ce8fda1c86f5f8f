/*
 * Tests a help popup in three ways: by the numbers it derives from its width, by the text runs it
 * lays out, and by its painted pixels. The drag tests call the grip's callbacks directly in the
 * order press, drag, release, and compare the popup's bounds and its resize reports with a table.
 * Widths are chosen around 450, where the drawing scale is 1, so most expected positions can be
 * read as plain design units.
 */
#include "ui/panels/GraveloxHelpPopup.h"
#include "support/RenderHarness.h"
#include "ui/fonts/GraveloxFonts.h"

#include <gtest/gtest.h>

#include <optional>
#include <ostream>

namespace
{
juce::Font regular()
{
    return juce::Font (GraveloxFonts::getMontserratRegular());
}

void style (GraveloxHelpPopup& p)
{
    p.headingFont = regular();
    p.bodyFont = regular();
}

TEST (GraveloxHelpPopup, DrawingScaleGripAndContentAtTheReferenceWidths)
{
    struct Case
    {
        int w;
        float k;
        int grip;
    };
    // The scale is width / 450, so 225 gives 0.5. The grip is 18 times that scale but not below 7:
    // at 45 the product would be 1.8, and 7 is expected.
    for (auto c : { Case{ 450, 1.0f, 18 }, Case{ 45, 0.1f, 7 }, Case{ 900, 2.0f, 36 }, Case{ 225, 0.5f, 9 } })
    {
        GraveloxHelpPopup p;
        // An odd value on purpose: the scales expected below follow the width alone, so uiScale
        // must not leak into them.
        p.uiScale = 1.3f;
        p.setSize (c.w, 200);
        p.resized();
        EXPECT_FLOAT_EQ (p.drawingScaleFor (c.w), c.k) << c.w;
        EXPECT_EQ (p.resizeGrip.getBounds(), juce::Rectangle<int> (c.w - c.grip, 200 - c.grip, c.grip, c.grip)) << c.w;
    }
    GraveloxHelpPopup p;
    // With no width yet there is nothing to divide, and the scale falls back to uiScale.
    p.uiScale = 0.7f;
    EXPECT_FLOAT_EQ (p.drawingScaleFor (0), 0.7f);
}

TEST (GraveloxHelpPopup, OnlyTheFirstTipMarkerBecomesATipParagraph)
{
    GraveloxHelpPopup p;
    style (p);
    p.accentColour = juce::Colour (210, 153, 14);
    // Has to equal the popup's own body colour exactly, because the runs below are sorted by
    // comparing colours.
    const juce::Colour bodyColour (226, 224, 214);

    struct Case
    {
        const char* body;
        bool tip;     // a "TIP" label in the accent colour
        int bodyRuns; // runs in the body colour (lines may split them)
    };
    // The last case starts with the line break, so no text precedes the marker and one body run,
    // the tip itself, is enough.
    for (auto c : { Case{ "Plain text only.", false, 1 }, Case{ "Sets the ratio.\nTip: Hold Alt.", true, 2 },
                    Case{ "A\nTip: one\nTip: two", true, 2 }, Case{ "\nTip: first", true, 1 } })
    {
        p.body = c.body;
        juce::TextLayout layout;
        // A width of 2000 keeps these short texts from wrapping, so line breaks come from the text
        // and its paragraphs.
        p.createBodyLayout (layout, 2000, 1.0f);
        int tips = 0, bodies = 0;
        for (auto& line : layout)
            for (auto* run : line.runs)
            {
                if (run->colour == p.accentColour)
                {
                    ++tips;
                    // The label is set at 0.92 of the body height: 0.92 * 20.5 = 18.86.
                    EXPECT_NEAR (run->font.getHeight(), 0.92f * 20.5f, 0.01f);
                }
                else if (run->colour == bodyColour)
                {
                    ++bodies;
                    EXPECT_NEAR (run->font.getHeight(), 20.5f, 0.01f);
                }
            }
        EXPECT_EQ (tips > 0, c.tip) << c.body;
        EXPECT_GE (bodies, c.bodyRuns) << c.body;
    }

    // The second marker stays text: as many accent runs as with one marker, one line more.
    auto accentRunsAndLines = [&] (const char* text)
    {
        p.body = text;
        juce::TextLayout layout;
        p.createBodyLayout (layout, 2000, 1.0f);
        int n = 0;
        for (auto& line : layout)
            for (auto* run : line.runs)
                n += run->colour == p.accentColour ? 1 : 0;
        return std::pair<int, int> (n, layout.getNumLines());
    };
    const auto one = accentRunsAndLines ("A\nTip: one");
    const auto two = accentRunsAndLines ("A\nTip: one\nTip: two");
    EXPECT_EQ (two.first, one.first);
    EXPECT_EQ (two.second, one.second + 1);
}

struct DragCase
{
    // Also used as the suffix of the test name, so it must be unique and hold only letters, digits
    // or underscores, as GoogleTest requires.
    const char* name;
    juce::Rectangle<int> start;
    int dx, dy;
    bool withParent;
    // False leaves out onDragStart, which leaves the drag without a starting size to work from.
    bool press;
    std::optional<juce::Rectangle<int>> expected; // none: unchanged
};

// Lets GoogleTest print the case name on failure instead of raw bytes. It has to live in the
// namespace of DragCase to be found.
std::ostream& operator<< (std::ostream& os, const DragCase& c)
{
    return os << c.name;
}

class HelpGripDrag : public ::testing::TestWithParam<DragCase>
{
};

TEST_P (HelpGripDrag, KeepsAspectAndLimits)
{
    const auto& c = GetParam();
    juce::Component parent;
    parent.setSize (1000, 600);
    GraveloxHelpPopup p;
    // The limits in the table, a minimum width of 290 and a margin of 6 to the parent's edges, are
    // the ones expected at a uiScale of 1.
    p.uiScale = 1.0f;
    if (c.withParent)
        parent.addChildComponent (p);
    p.setBounds (c.start);

    std::vector<juce::Point<int>> reports;
    // Attached after setBounds, so only sizes reported by the drag are collected.
    p.onResized = [&] (int w, int h) { reports.push_back ({ w, h }); };
    if (c.press)
        p.resizeGrip.onDragStart();
    p.resizeGrip.onDrag (c.dx, c.dy);
    p.resizeGrip.onDragEnd();

    EXPECT_EQ (p.getBounds(), c.expected.value_or (c.start));
    if (c.press)
    {
        // One report per press and release, even when the size did not change, and it carries the
        // final size.
        ASSERT_EQ (reports.size(), 1u);
        EXPECT_EQ (reports[0], juce::Point<int> (p.getWidth(), p.getHeight()));
    }
    else
    {
        EXPECT_TRUE (reports.empty());
    }
}

// The top left corner stays fixed and one factor scales both sides. For the right edge, 494 / 400
// = 1.235 turns the height of 200 into 247. For the bottom edge, 294 / 200 = 1.47 turns the width
// of 400 into 588, well short of the 944 the parent would allow. Without a parent the size is
// expected to stay as it was.
INSTANTIATE_TEST_SUITE_P (
    Table, HelpGripDrag,
    ::testing::Values (
        // 40 / 400 = 0.1 against 10 / 200 = 0.05: the larger relative movement wins
        DragCase{ "Grow400x200", { 50, 50, 400, 200 }, 40, 10, true, true, juce::Rectangle<int> (50, 50, 440, 220) },
        // far left: stops at width 290 (factor 0.725, height 145)
        DragCase{
            "FarLeftToMinimum", { 50, 50, 400, 200 }, -1000, 0, true, true, juce::Rectangle<int> (50, 50, 290, 145) },
        // right edge reached first: wmax = 1000 - 500 - 6 = 494
        DragCase{
            "PastTheRightEdge", { 500, 50, 400, 200 }, 800, 0, true, true, juce::Rectangle<int> (500, 50, 494, 247) },
        // bottom edge reached first: hmax = 600 - 300 - 6 = 294 (factor 1.47)
        DragCase{
            "PastTheBottomEdge", { 50, 300, 400, 200 }, 0, 900, true, true, juce::Rectangle<int> (50, 300, 588, 294) },
        DragCase{ "NoParent", { 50, 50, 400, 200 }, 40, 10, false, true, std::nullopt },
        DragCase{ "ReleaseWithoutPress", { 50, 50, 400, 200 }, 40, 10, true, false, std::nullopt },
        DragCase{ "PressWithoutMovement", { 50, 50, 400, 200 }, 0, 0, true, true, std::nullopt }),
    [] (const auto& info) { return std::string (info.param.name); });

TEST (GraveloxHelpPopup, PaintsCardTitleAndBodyInsideTheBubble)
{
    GraveloxHelpPopup p;
    style (p);
    p.accentColour = juce::Colour (230, 170, 20);
    p.title = "RATIO";
    p.body = "How strongly the level is reduced above the threshold.\nTip: Double-click to reset.";
    p.setSize (450, 220);
    p.resized();

    for (float scale : { 1.0f, 2.0f })
    {
        // Calls paint directly, which leaves out child components, so the grip cannot add to the
        // ink measured here.
        const auto r =
            GraveloxTest::renderPaint (p.getWidth(), p.getHeight(), scale, [&] (juce::Graphics& g) { p.paint (g); });
        // the card starts at (7, 6): outside it stays clear, inside it is the dark card
        EXPECT_EQ (r.at (3.0f, 100.0f).getAlpha(), 0);
        const auto inside = r.at (12.0f, 200.0f);
        EXPECT_EQ (inside.getAlpha(), 255);
        EXPECT_LT (inside.getBrightness(), 0.2f);
        // title ink in the accent lies in the heading band (content at 20, band 36 high)
        const auto titleInk = r.inkWhereLogical (
            [] (juce::Colour c) { return c.getRed() > 150 && c.getGreen() > 100 && c.getBlue() < 80; });
        ASSERT_FALSE (titleInk.isEmpty());
        // The tip label shares the accent colour but sits lower, so the top of this ink belongs to
        // the title. One unit of slack is left above the content edge at 20.
        EXPECT_GE (titleInk.getY(), 19.0f);
        EXPECT_LE (titleInk.getX(), 24.0f);
        // body text in light grey below the heading band
        const auto bodyInk =
            r.inkWhereLogical ([] (juce::Colour c) { return c.getBrightness() > 0.75f && c.getSaturation() < 0.15f; });
        ASSERT_FALSE (bodyInk.isEmpty());
        // This comes to 62: the content edge, the heading band of 36 and a gap of 8, less slack
        // for soft glyph edges. The filter skips accent text, whose saturation is far above 0.15.
        EXPECT_GE (bodyInk.getY(), 19.0f + 36.0f + 8.0f - 1.0f);
        EXPECT_LE (bodyInk.getRight(), 450.0f - 20.0f + 1.0f);
        if (scale == 2.0f)
            r.save ("help-bubble-x2");
        else
            r.save ("help-bubble-x1");
    }

    // 1 / 450 would be about 0.002, but the scale stops at 0.1. 14k is then 1.4, more than the
    // whole width, and nothing may be painted.
    GraveloxHelpPopup tiny;
    tiny.setSize (1, 1); // narrower than 14k (k = 0.1)
    EXPECT_TRUE (GraveloxTest::renderPaint (1, 1, 1.0f, [&] (juce::Graphics& g) { tiny.paint (g); }).ink().isEmpty());
    // the full component with its grip, for review
    GraveloxTest::renderComponent (p, 2.0f).save ("help-bubble-with-grip-x2");
}
} // namespace
