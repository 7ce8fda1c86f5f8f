/*
 * Checks where a popup list of option rows puts its rows, how it treats selection and clicks, and
 * what it paints. Placement is worked out twice, by reference formulas written out here and by
 * figures in a table, and the list has to agree with both. The list comes in two styles, chosen by
 * the constructor's second argument: a plain one whose rows sit inside a padding, and an anchored
 * one whose rows start just inside the anchor's edge. The tests size the list before calling
 * positionBelow, because the room left below the anchor depends on that size.
 */
#include "ui/panels/GraveloxKnobValuesPopup.h"
#include "support/MouseEvents.h"
#include "support/RenderHarness.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <ostream>
#include <vector>

namespace
{
const juce::StringArray threeTexts{ "On Hover", "Always", "Never" };

// Independent plain-style placement: returns the first row's bounds and the row height.
struct Expected
{
    juce::Rectangle<int> firstRow;
    int row;
};

// The list gets padding on each side, so the column may be at most w - 2 * pad wide and the first
// row starts pad inside it. At scale 1 an anchor of { 100, 50, 120, 30 } gives row 32, pad 4 and
// top 80 - 4 = 76, so the first row is { 104, 80, 112, 32 } and touches the anchor's bottom edge.
Expected plainReference (juce::Rectangle<int> a, int w, int h, int n, double s)
{
    const int row = std::max (20, (int)std::floor (32.0 * s + 0.5));
    const int pad = std::max (2, (int)std::floor (4.0 * s + 0.5));
    const int c = std::min (a.getWidth(), w - 2 * pad);
    int x = a.getX() < pad ? pad : std::min (a.getX(), std::max (w - c - pad, pad));
    int top = a.getBottom() + n * row + pad > h ? a.getY() - n * row - pad : a.getBottom() - pad;
    // Clamping comes after the choice of side, so a list that fits neither below nor above still
    // starts inside the owner. The inner max keeps the upper limit from going below 0 when the
    // rows are taller than h, which std::clamp requires.
    top = std::clamp (top, 0, std::max (h - (n * row + 2 * pad), 0));
    return { { x + pad, top + pad, std::max (c - 2 * pad, 1), row }, row };
}

// There is no padding here. The column is the anchor narrowed by the inset on both sides, and the
// rows overlap the anchor's edge by that inset. For the same anchor at scale 1 the inset is 2,
// which gives { 102, 78, 116, 32 }.
Expected anchoredReference (juce::Rectangle<int> a, int w, int h, int n, double s)
{
    const int row = std::max (20, (int)std::floor (32.0 * s + 0.5));
    const int inset = (int)std::floor (1.5 * s + 0.5);
    const int c = std::max (1, std::min (a.getWidth() - 2 * inset, w));
    const int x = std::max (0, std::min (a.getX() + inset, std::max (w - c, 0)));
    int top = a.getBottom() - inset;
    // The test is on the bottom of the last row: an anchor ending at 280 in a height of 300 gives
    // 278 + 96 = 374, so the list goes above, at 250 + 2 - 96 = 156.
    if (top + n * row > h)
        top = a.getY() + inset - n * row;
    top = std::clamp (top, 0, std::max (h - n * row, 0));
    return { { x, top, c, row }, row };
}

// One row of the placement table. The anchored flag picks both the list's style and the reference
// formula it is held against.
struct PlaceCase
{
    const char* name;
    bool anchored;
    float scale;
    juce::Rectangle<int> anchor;
    juce::Rectangle<int> firstRow; // figures worked by hand
};

// GoogleTest uses this operator when it prints a parameter, so a failure shows the case name and
// not the raw bytes of the struct.
std::ostream& operator<< (std::ostream& os, const PlaceCase& c)
{
    return os << c.name;
}

// Adds nothing to the base class; it exists to tie the parameter type to the test name used by
// TEST_P.
class ListPlacement : public ::testing::TestWithParam<PlaceCase>
{
};

// The first row is compared with the formula and with the hand-worked figure, so a slip in one of
// the two cannot hide behind the other. The remaining rows are derived from the first.
TEST_P (ListPlacement, RowsFollowTheAnchor)
{
    const auto& p = GetParam();
    GraveloxKnobValuesPopup list (threeTexts, p.anchored);
    list.setBounds (0, 0, 400, 300);
    list.positionBelow (p.anchor, p.scale);

    const auto ref = p.anchored ? anchoredReference (p.anchor, 400, 300, 3, p.scale)
                                : plainReference (p.anchor, 400, 300, 3, p.scale);
    EXPECT_EQ (list.getOptionButton (0).getBounds(), ref.firstRow);
    EXPECT_EQ (list.getOptionButton (0).getBounds(), p.firstRow);
    // Rows follow each other without a gap: row i is the first row moved down by i row heights.
    for (int i = 1; i < 3; ++i)
        EXPECT_EQ (list.getOptionButton (i).getBounds(), ref.firstRow.translated (0, i * ref.row)) << i;
    for (int i = 0; i < 3; ++i)
    {
        const auto b = list.getOptionButton (i).getBounds();
        EXPECT_GE (b.getY(), 0);
        EXPECT_LE (b.getBottom(), 300);
        EXPECT_GE (b.getHeight(), 1);
    }
    // An anchored list reports the rectangle covered by its three rows, while a plain list reports
    // an empty one.
    if (p.anchored)
        EXPECT_EQ (list.getListArea(), ref.firstRow.withHeight (3 * ref.row));
    else
        EXPECT_TRUE (list.getListArea().isEmpty());
}

// The last argument turns each case name into part of the test's name, so names must be unique and
// made of letters, digits and underscores. That is why scale 1.5 is written 1_5.
INSTANTIATE_TEST_SUITE_P (Table, ListPlacement,
                          ::testing::Values (
                              // plain: row 32, pad 4; below the anchor from its bottom - pad
                              PlaceCase{ "PlainScale1", false, 1.0f, { 100, 50, 120, 30 }, { 104, 80, 112, 32 } },
                              // scale 0.5: rows raised to 20, pad 2
                              PlaceCase{ "PlainScaleHalf", false, 0.5f, { 100, 50, 120, 30 }, { 102, 80, 116, 20 } },
                              // scale 1.5: rows 48, pad 6
                              PlaceCase{ "PlainScale1_5", false, 1.5f, { 100, 50, 120, 30 }, { 106, 80, 108, 48 } },
                              // anchor left of the pad: column at x = pad
                              PlaceCase{ "PlainLeftEdge", false, 1.0f, { 1, 50, 120, 30 }, { 8, 80, 112, 32 } },
                              // anchor near the right edge: column ends pad before the edge (x = 400 - 120 - 4)
                              PlaceCase{ "PlainRightEdge", false, 1.0f, { 350, 50, 120, 30 }, { 280, 80, 112, 32 } },
                              // near the bottom: opens above (top = 250 - 96 - 4)
                              PlaceCase{ "PlainOpensAbove", false, 1.0f, { 100, 250, 120, 30 }, { 104, 154, 112, 32 } },
                              // neither side fits: top 0
                              PlaceCase{ "PlainHugeAnchor", false, 1.0f, { 100, 20, 120, 270 }, { 104, 4, 112, 32 } },
                              // anchored: inset 2 (1.5 rounded), column 116, starts inset inside the anchor
                              PlaceCase{ "AnchoredScale1", true, 1.0f, { 100, 50, 120, 30 }, { 102, 78, 116, 32 } },
                              PlaceCase{ "AnchoredScaleHalf", true, 0.5f, { 100, 50, 120, 30 }, { 101, 79, 118, 20 } },
                              PlaceCase{ "AnchoredScale1_5", true, 1.5f, { 100, 50, 120, 30 }, { 102, 78, 116, 48 } },
                              // near the bottom: top = anchor top + inset - list height
                              PlaceCase{
                                  "AnchoredOpensAbove", true, 1.0f, { 100, 250, 120, 30 }, { 102, 156, 116, 32 } },
                              PlaceCase{ "AnchoredHugeAnchor", true, 1.0f, { 100, 20, 120, 270 }, { 102, 0, 116, 32 } },
                              PlaceCase{ "AnchoredRightEdge", true, 1.0f, { 350, 50, 120, 30 }, { 284, 78, 116, 32 } }),
                          [] (const auto& info) { return std::string (info.param.name); });

// With six texts the last one is dropped: index 4 holds "e" and no sixth child component exists.
// With no texts there is still one row, with a blank caption, so index 0 stays valid.
TEST (GraveloxKnobValuesPopup, OptionCountIsClampedToOneToFive)
{
    GraveloxKnobValuesPopup six ({ "a", "b", "c", "d", "e", "f" }, false);
    EXPECT_EQ (six.getOptionCount(), 5);
    EXPECT_EQ (six.getOptionButton (4).getButtonText(), "e");
    EXPECT_EQ (six.getOptionButton (4).getParentComponent(), &six);
    EXPECT_EQ (six.getNumChildComponents(), 5);

    GraveloxKnobValuesPopup none (juce::StringArray{}, true);
    EXPECT_EQ (none.getOptionCount(), 1);
    EXPECT_TRUE (none.getOptionButton (0).getButtonText().isEmpty());
    // Both flags are checked on the anchored list. The plain list leaves drawnByOwner false, so
    // the style argument decides who draws the rows.
    EXPECT_TRUE (none.getOptionButton (0).drawnByOwner);
    EXPECT_TRUE (none.getOptionButton (0).listItem);
    EXPECT_FALSE (six.getOptionButton (0).drawnByOwner);
    EXPECT_FALSE (none.isVisible());
}

// An index outside the rows is moved to the nearest one, as 7 becomes 2 and -3 becomes 0 with
// three rows. Exactly one button carries the selected flag afterwards, so the previous mark has to
// be cleared.
TEST (GraveloxKnobValuesPopup, SelectionClampsAndReplacesTheAnchoredList)
{
    GraveloxKnobValuesPopup list (threeTexts, true);
    list.setBounds (0, 0, 400, 300);
    list.positionBelow ({ 100, 50, 120, 30 }, 1.0f);
    list.setVisible (true);

    struct Case
    {
        int in, out;
    };
    for (auto c : { Case{ 7, 2 }, Case{ -3, 0 }, Case{ 1, 1 } })
    {
        list.setSelectedIndex (c.in);
        EXPECT_EQ (list.getSelectedIndex(), c.out) << c.in;
        for (int i = 0; i < 3; ++i)
            EXPECT_EQ (list.getOptionButton (i).selected, i == c.out);
    }

    // The owner grew: re-selecting places the rows again against the stored anchor.
    list.setBounds (0, 0, 400, 60);
    // The height is now 60 and the rows need 96. Below the anchor they would end at 78 + 96 = 174,
    // above it they would start at 52 - 96 = -44, so the top is clamped to 0. No second
    // positionBelow call is made.
    list.setSelectedIndex (0);
    EXPECT_EQ (list.getOptionButton (0).getY(), 0);
}

// The list must already be hidden when onItemChosen runs, so a handler that looks at it or opens
// something else finds it closed.
TEST (GraveloxKnobValuesPopup, ClickReportsAfterHidingAndBackgroundPressCloses)
{
    GraveloxKnobValuesPopup list (threeTexts, false);
    list.setBounds (0, 0, 400, 300);
    list.positionBelow ({ 100, 50, 120, 30 }, 1.0f);
    list.setVisible (true);

    std::vector<juce::String> events;
    // The hooks are set after the first setVisible, so that showing is not among the recorded
    // events.
    list.onVisibilityChanged = [&] (bool v) { events.push_back (v ? "shown" : "hidden"); };
    list.onItemChosen = [&] (int i)
    { events.push_back ("chosen " + juce::String (i) + (list.isVisible() ? " visible" : " hidden")); };
    list.getOptionButton (2).onClick();
    ASSERT_EQ (events.size(), 2u);
    EXPECT_EQ (events[0], "hidden");
    EXPECT_EQ (events[1], "chosen 2 hidden");

    events.clear();
    list.setVisible (true);
    // The rows cover x 104 to 216 and y 80 to 176, so this point lies on the list's background.
    // The two events are "shown" from the line above and "hidden" from the press, which leaves no
    // room for a "chosen" entry.
    list.mouseDown (GraveloxTest::mouseEventAt (list, { 5.0f, 290.0f }));
    EXPECT_FALSE (list.isVisible());
    ASSERT_EQ (events.size(), 2u);
    EXPECT_EQ (events[1], "hidden");
}

TEST (GraveloxKnobValuesPopup, AnchoredListPaintsTheSelectedRowInTheDarkAccent)
{
    GraveloxKnobValuesPopup list (threeTexts, true);
    list.setBounds (0, 0, 300, 200);
    list.setGraveloxStyle (juce::Colour (210, 153, 14), juce::Colour (32, 33, 36), juce::Colour (204, 199, 175),
                           juce::Font (20.0f));
    list.positionBelow ({ 50, 20, 120, 30 }, 1.0f);
    list.setSelectedIndex (1);
    list.setVisible (true);

    // Colour::darker divides each channel by 1 + amount, so the reds are about 210 / 1.82 = 115
    // and 32 / 1.14 = 28. Both are above the limit of 15 used for ink below, so neither fill can
    // be taken for text.
    const auto selectedFill = juce::Colour (210, 153, 14).darker (0.82f);
    const auto listFill = juce::Colour (32, 33, 36).darker (0.14f);
    for (float scale : { 1.0f, 2.0f })
    {
        const auto r = GraveloxTest::renderComponent (list, scale);
        const auto row1 = list.getOptionButton (1).getBounds();
        EXPECT_EQ (r.at ((float)row1.getX() + 2.0f, (float)row1.getY() + 2.0f), selectedFill) << scale;
        const auto row0 = list.getOptionButton (0).getBounds();
        EXPECT_EQ (r.at ((float)row0.getX() + 2.0f, (float)row0.getY() + 2.0f), listFill) << scale;
        EXPECT_EQ (r.at (5.0f, 190.0f).getAlpha(), 0) << "outside the rows stays clear";
        // the selected row's near-black text lies inside that row
        const auto ink = r.inkWhereLogical ([] (juce::Colour c) { return c.getAlpha() == 255 && c.getRed() < 15; });
        ASSERT_FALSE (ink.isEmpty()) << scale;
        EXPECT_TRUE (row1.toFloat().contains (ink)) << scale;
        if (scale == 2.0f)
            r.save ("knob-values-list-x2");
    }
}
} // namespace

namespace
{
// Sizes that leave no usable column must still give rows that can be drawn. plainReference is not
// used for these cases: for a list 6 wide it would put a one-pixel row at x = 8, beyond the list's
// edge, while the loop demands that the row stays inside.
TEST (GraveloxKnobValuesPopup, DegenerateSizesKeepRowsAtLeastOnePixelAndInsideTheList)
{
    struct Case
    {
        const char* name;
        bool anchored;
        int w, h;
        juce::Rectangle<int> anchor;
        float scale;
    };
    const Case cases[] = {
        { "zeroWidthAnchorAtTheRight", false, 400, 300, { 390, 50, 0, 30 }, 1.0f },
        { "anchorPastTheRight", false, 400, 300, { 900, 50, 120, 30 }, 1.0f },
        { "listNarrowerThanItsPads", false, 6, 300, { 0, 50, 120, 30 }, 1.0f },
        { "emptyList", false, 0, 0, { 0, 0, 0, 0 }, 1.0f },
        { "negativeScale", false, 400, 300, { 100, 50, 120, 30 }, -3.0f },
        { "zeroScale", false, 400, 300, { 100, 50, 120, 30 }, 0.0f },
        { "anchoredZeroWidth", true, 400, 300, { 390, 50, 0, 30 }, 1.0f },
        { "anchoredEmptyList", true, 0, 0, { 10, 10, 50, 20 }, 2.0f },
    };
    for (const auto& c : cases)
    {
        GraveloxKnobValuesPopup list (threeTexts, c.anchored);
        list.setBounds (0, 0, c.w, c.h);
        list.positionBelow (c.anchor, c.scale);
        for (int i = 0; i < list.getOptionCount(); ++i)
        {
            const auto row = list.getOptionButton (i).getBounds();
            EXPECT_GE (row.getWidth(), 1) << c.name;
            EXPECT_GE (row.getHeight(), 20) << c.name;
            EXPECT_GE (row.getX(), 0) << c.name;
            EXPECT_GE (row.getY(), 0) << c.name;
            // A list of width 0 cannot contain a row of at least one pixel, so the right edge is
            // checked from width 1 upwards.
            if (c.w >= 1)
            {
                // Where a row is wider than the list, the limit becomes the row's own width.
                // Together with x >= 0 this forces such a row to start at 0.
                EXPECT_LE (row.getRight(), std::max (c.w, row.getWidth())) << c.name;
            }
        }
    }

    // A normal column is untouched by the limit: the plain reference still holds.
    GraveloxKnobValuesPopup list (threeTexts, false);
    list.setBounds (0, 0, 400, 300);
    list.positionBelow ({ 350, 50, 120, 30 }, 1.0f);
    EXPECT_EQ (list.getOptionButton (0).getBounds(), plainReference ({ 350, 50, 120, 30 }, 400, 300, 3, 1.0).firstRow);
}
} // namespace
