/*
 * Checks a PresetSelector bar on its own, driving its public members directly and recording what
 * its load, lookup and save hooks are asked for. Selection goes from setPresets to setCurrentIndex
 * or an arrow's onClick, and the checks then read currentIndex, the name button's text and
 * tooltip, and the recorder. Name entry goes through key presses on the text field, whose result
 * is posted, so messages must be pumped before looking. Layout checks compare child bounds and
 * fonts with fractions of the bar's height. Paint checks render off screen at scales 1 and 2 and
 * test pixels in logical units.
 */
#include "ui/panels/PresetSelectorTestSupport.h"

#include "support/RenderHarness.h"

#include <gtest/gtest.h>

#include <cmath>
#include <ostream>

using GraveloxTest::PresetHookRecorder;
using GraveloxTest::pump;

namespace
{
// The three bytes are the UTF-8 form of one character, so the string must be built with fromUTF8
// rather than from a plain char pointer, which juce::String expects to be ASCII.
const juce::String emDash = juce::String::fromUTF8 ("\xe2\x80\x94");
// The entries have zero, one and two folders, so a check on the shown name tells the last
// component apart from the whole path or the part after the first slash.
const juce::StringArray three{ "Init", "Drums/Punch", "Vocals/Soft/Air" };
} // namespace

// An empty list has no valid position, so the index is -1 and stays there: a request for index 3
// has no range to be clamped into, and the arrows have nothing to step to. The bar shows "Init"
// before it is given a list, so the dash proves that setPresets ran with the empty one.
TEST (PresetBar, EmptyListShowsADashAndNoIndex)
{
    PresetSelector bar;
    EXPECT_EQ (bar.nameButton.text, "Init");
    bar.setPresets ({});
    EXPECT_EQ (bar.currentIndex, -1);
    EXPECT_EQ (bar.nameButton.text, emDash);
    bar.setCurrentIndex (3, true);
    EXPECT_EQ (bar.currentIndex, -1);
    EXPECT_EQ (bar.nameButton.text, emDash);
    bar.nextButton.onClick();
    bar.previousButton.onClick();
    EXPECT_EQ (bar.currentIndex, -1);
}

// Out-of-range indices are clamped before anything else uses them: 9 becomes 2 and -4 becomes 0 in
// a list of three. With notify set, the load hook decides whether the selection moves; without it,
// the selection moves and the hook stays silent.
TEST (PresetBar, SelectingByIndexClampsAndShowsTheLastComponent)
{
    struct Case
    {
        int index;
        bool notify;
        bool answer;
        int expected;
        const char* name;
        size_t loads;
    };
    // In the refused case, { 2, true, false, 0, "Init", 1 }, the hook is called once and answers
    // false, so the bar keeps index 0, which setPresets had chosen. In the last case -1 clamps to
    // 0, which is already current, yet the hook is still called: choosing the same entry again
    // with notify counts as a load.
    const Case cases[] = {
        { 1, false, true, 1, "Punch", 0 }, { 9, false, true, 2, "Air", 0 },  { -4, false, false, 0, "Init", 0 },
        { 2, true, true, 2, "Air", 1 },    { 2, true, false, 0, "Init", 1 }, { -1, true, true, 0, "Init", 1 },
    };
    for (const auto& c : cases)
    {
        PresetSelector bar;
        PresetHookRecorder r;
        r.bind (bar);
        r.loadAnswer = c.answer;
        bar.setPresets (three);
        bar.setCurrentIndex (c.index, c.notify);
        SCOPED_TRACE (c.index);
        EXPECT_EQ (bar.currentIndex, c.expected);
        EXPECT_EQ (bar.nameButton.text, c.name);
        // The tooltip carries the full path while the button shows the last component, so
        // "Vocals/Soft/Air" is still readable when the text is just "Air".
        EXPECT_EQ (bar.nameButton.getTooltip(), three[c.expected]);
        // The count also shows that setPresets does not call the load hook, since the cases
        // without notify expect 0. It is an ASSERT because loads[0] is read below.
        ASSERT_EQ (r.loads.size(), c.loads);
        if (c.loads > 0)
        {
            // The hook receives the path at the clamped index, even when the load is then refused
            // and the selection stays elsewhere.
            EXPECT_EQ (r.loads[0].second, three[juce::jlimit (0, 2, c.index)]);
        }
    }
}

// The selection follows the path, not the position. If the old path is missing from the new list,
// the first entry is taken, and an empty list gives the dash.
TEST (PresetBar, ReplacingTheListKeepsTheExactPathOrFallsToTheFirst)
{
    PresetSelector bar;
    bar.setPresets (three);
    bar.setCurrentIndex (2, false);
    // The path sits at index 2 again, which rules out a plain reset to the first entry. The next
    // list has it at 0, which rules out keeping the old number, since 2 clamped to two entries
    // would be 1.
    bar.setPresets ({ "Init", "A", "Vocals/Soft/Air", "Z" });
    EXPECT_EQ (bar.currentIndex, 2);
    bar.setPresets ({ "Vocals/Soft/Air", "Init" });
    EXPECT_EQ (bar.currentIndex, 0);
    EXPECT_EQ (bar.nameButton.text, "Air");
    // Matching is case-sensitive: a different spelling is not the same path.
    bar.setPresets ({ "Init", "vocals/soft/air" });
    EXPECT_EQ (bar.currentIndex, 0);
    EXPECT_EQ (bar.nameButton.text, "Init");
    bar.setPresets ({});
    EXPECT_EQ (bar.nameButton.text, emDash);
    EXPECT_EQ (bar.nameButton.getTooltip(), "Init"); // left as it was
}

// One arrow click: the list and start index before it, the selection after it, and what the hook
// was asked. expected and asked differ when the load is refused: from 1, next asks for 2, and the
// bar stays at 1.
struct ArrowCase
{
    const char* name;
    juce::StringArray list;
    int start;
    // Only the sign matters: negative clicks the previous arrow, anything else the next one.
    int delta;
    bool answer;
    int expected;
    int asked; // index the hook was asked for, -1 none
};

// GoogleTest finds this operator when it prints a parameter; without it, a failure would show the
// struct as raw bytes.
std::ostream& operator<< (std::ostream& os, const ArrowCase& c)
{
    return os << c.name;
}

// TEST_P needs a class derived from TestWithParam; there is no shared set-up, so the body is
// empty.
class PresetBarArrows : public ::testing::TestWithParam<ArrowCase>
{
};

TEST_P (PresetBarArrows, StepAndWrap)
{
    const auto& c = GetParam();
    PresetSelector bar;
    PresetHookRecorder r;
    r.bind (bar);
    r.loadAnswer = c.answer;
    bar.setPresets (c.list);
    // Selected without notify, so the recorder is still empty at the click and loads[0] can only
    // come from the arrow.
    bar.setCurrentIndex (c.start, false);
    (c.delta < 0 ? bar.previousButton : bar.nextButton).onClick();
    EXPECT_EQ (bar.currentIndex, c.expected);
    // fromLastOccurrenceOf returns the whole string when there is no slash, so "Init" is compared
    // unchanged.
    EXPECT_EQ (bar.nameButton.text, c.list[c.expected].fromLastOccurrenceOf ("/", false, false));
    // With a single entry the wrap leads back to the current one, and the arrow then makes no load
    // request at all, unlike setCurrentIndex with notify.
    if (c.asked < 0)
    {
        EXPECT_TRUE (r.loads.empty());
    }
    else
    {
        ASSERT_EQ (r.loads.size(), 1u);
        EXPECT_EQ (r.loads[0].first, c.asked);
        EXPECT_EQ (r.loads[0].second, c.list[c.asked]);
    }
}

// In a list of three, next from 2 wraps to 0 and previous from 0 wraps to 2. The last argument
// turns the name field into the test's suffix, so names must be unique and hold only letters,
// digits or underscores.
INSTANTIATE_TEST_SUITE_P (Table, PresetBarArrows,
                          ::testing::Values (ArrowCase{ "OneEntryNext", { "Init" }, 0, 1, true, 0, -1 },
                                             ArrowCase{ "OneEntryPrevious", { "Init" }, 0, -1, true, 0, -1 },
                                             ArrowCase{ "NextFromLastWraps", three, 2, 1, true, 0, 0 },
                                             ArrowCase{ "PreviousFromFirstWraps", three, 0, -1, true, 2, 2 },
                                             ArrowCase{ "NextSteps", three, 0, 1, true, 1, 1 },
                                             ArrowCase{ "PreviousSteps", three, 2, -1, true, 1, 1 },
                                             ArrowCase{ "RefusedLoadKeepsName", three, 1, 1, false, 1, 2 }),
                          [] (const auto& info) { return std::string (info.param.name); });

// A missing load hook counts as consent, so the arrow moves from 0 to 1. After that, two separate
// states each block the arrows.
TEST (PresetBar, ArrowsMoveWithoutAHookAndStopWhileBusyOrTyping)
{
    PresetSelector bar;
    bar.setPresets (three);
    bar.nextButton.onClick();
    EXPECT_EQ (bar.currentIndex, 1);

    bar.busy = true;
    bar.nextButton.onClick();
    EXPECT_EQ (bar.currentIndex, 1);
    // Cleared so that the next click is blocked by the typing state alone.
    bar.busy = false;

    // Typing is expressed purely by visibility: button hidden, field shown. An unblocked previous
    // click would move from 1 to 0.
    bar.nameButton.setVisible (false);
    bar.nameField.setVisible (true);
    bar.previousButton.onClick();
    EXPECT_EQ (bar.currentIndex, 1);
}

namespace
{
/** A bar in the typing state with text typed into the field, then Return through the field's keys. */
void typeAndReturn (PresetSelector& bar, const juce::String& text)
{
    bar.nameButton.setVisible (false);
    bar.nameField.setVisible (true);
    // Set silently, so that the Return key alone can trigger a reaction.
    bar.nameField.setText (text, juce::dontSendNotification);
    bar.nameField.keyPressed (juce::KeyPress (juce::KeyPress::returnKey));
    pump (20); // the field posts its Return
}
} // namespace

// Return trims the ends, turns backslashes into slashes and passes the result to the lookup and to
// the save. A name that is blank after trimming reaches neither hook and leaves the field open.
TEST (PresetBarNameField, ReturnTrimsTurnsBackslashesAndSaves)
{
    struct Case
    {
        const char* typed;
        const char* saved; // nullptr: nothing saved
        bool answer;
        bool fieldStaysOpen;
    };
    // In the first row the C++ literal holds a single backslash; the outer spaces go, while the
    // one inside "Kick One" stays.
    const Case cases[] = {
        { "  Drums\\Kick One  ", "Drums/Kick One", true, false },
        { "Plain", "Plain", true, false },
        { "   ", nullptr, true, true },
        { "", nullptr, true, true },
        { "Bad/../Name", "Bad/../Name", false, true }, // the owner refuses; the field stays for correction
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.typed);
        juce::Component parent;
        PresetSelector bar;
        parent.setSize (500, 60);
        bar.setBounds (0, 0, 400, 36);
        parent.addAndMakeVisible (bar);
        PresetHookRecorder r;
        r.bind (bar);
        r.saveAnswer = c.answer;
        bar.setPresets (three);
        typeAndReturn (bar, c.typed);
        if (c.saved == nullptr)
        {
            EXPECT_TRUE (r.saves.empty());
            EXPECT_TRUE (r.lookedUp.isEmpty());
        }
        else
        {
            ASSERT_EQ (r.saves.size(), 1u);
            EXPECT_EQ (r.saves[0].first, c.saved);
            EXPECT_FALSE (r.saves[0].second);
            // The lookup happens exactly once and already sees the cleaned-up path, not the typed
            // text.
            EXPECT_EQ (r.lookedUp, juce::StringArray (c.saved));
        }
        // The field closes only after an accepted save, and the button is shown exactly when the
        // field is hidden.
        EXPECT_EQ (bar.nameField.isVisible(), c.fieldStaysOpen);
        EXPECT_EQ (bar.nameButton.isVisible(), ! c.fieldStaysOpen);
    }
}

// Both conditions are tested before the lookup, so not even that hook is called. Without a save
// hook the field also stays open, keeping the typed text available.
TEST (PresetBarNameField, ReturnDoesNothingWhileBusyOrWithoutSaveHook)
{
    PresetSelector bar;
    PresetHookRecorder r;
    r.bind (bar);
    bar.busy = true;
    typeAndReturn (bar, "Name");
    EXPECT_TRUE (r.saves.empty());
    EXPECT_TRUE (r.lookedUp.isEmpty());

    bar.busy = false;
    // Only this hook is removed; the others from bind stay in place, so an empty lookedUp means
    // the lookup was skipped, not that it had nowhere to go.
    bar.onSavePreset = nullptr;
    typeAndReturn (bar, "Name");
    EXPECT_TRUE (r.lookedUp.isEmpty());
    EXPECT_TRUE (bar.nameField.isVisible());
}

TEST (PresetBarNameField, EscapeClosesTheField)
{
    PresetSelector bar;
    // Return on an empty name leaves the field open, so this call serves simply to enter the
    // typing state.
    typeAndReturn (bar, "");
    ASSERT_TRUE (bar.nameField.isVisible());
    bar.nameField.keyPressed (juce::KeyPress (juce::KeyPress::escapeKey));
    // The editor posts Escape just as it does Return, so the field closes only once messages have
    // run.
    pump (20);
    EXPECT_FALSE (bar.nameField.isVisible());
    EXPECT_TRUE (bar.nameButton.isVisible());
}

// Expected sizes for one bar height H. The values are written out by hand instead of being
// computed, so a changed factor or rounding rule in the bar shows up here.
struct LayoutCase
{
    int height;
    int arrow;    // round (0.95 H), halves away from zero
    float font;   // 0.57 H within 11..28
    int menuItem; // round (0.85 H) within 18..40
};

// Labels a failing parameter by its height, for example H36.
std::ostream& operator<< (std::ostream& os, const LayoutCase& c)
{
    return os << "H" << c.height;
}

// Carries the parameter for TEST_P. Instantiated tests get the prefix "Table/", so the plain TESTs
// below can use the same suite name.
class PresetBarLayout : public ::testing::TestWithParam<LayoutCase>
{
};

TEST_P (PresetBarLayout, ArrowsNameFieldAndFonts)
{
    const auto& c = GetParam();
    const int W = 400;
    PresetSelector bar;
    bar.setBounds (0, 0, W, c.height);
    EXPECT_EQ (bar.previousButton.getBounds(), juce::Rectangle<int> (0, 0, c.arrow, c.height));
    EXPECT_EQ (bar.nextButton.getBounds(), juce::Rectangle<int> (W - c.arrow, 0, c.arrow, c.height));
    // A gap of 2 separates the name from each arrow. At H 36 the arrows are 34 wide, so the name
    // starts at 36 and is 400 - 68 - 4 = 328 wide.
    const juce::Rectangle<int> name (c.arrow + 2, 0, W - 2 * c.arrow - 4, c.height);
    EXPECT_EQ (bar.nameButton.getBounds(), name);
    // The field is inset by 5 at the sides and 1 above and below, which gives x 41, width 318 and
    // height 34 at H 36.
    EXPECT_EQ (bar.nameField.getBounds(), name.reduced (5, 1));
    EXPECT_FLOAT_EQ (bar.nameButton.font.getHeight(), c.font);
    EXPECT_FLOAT_EQ (bar.menuLook->fontHeight, 0.95f * c.font);
    EXPECT_FLOAT_EQ (bar.nameField.getFont().getHeight(), c.font);
    EXPECT_NEAR (bar.nameField.getFont().getExtraKerningFactor(), 0.04f, 1e-6f);
    EXPECT_EQ (bar.menuItemHeight(), c.menuItem);
}

INSTANTIATE_TEST_SUITE_P (Table, PresetBarLayout,
                          ::testing::Values (LayoutCase{ 20, 19, 11.4f, 18 }, LayoutCase{ 30, 29, 17.1f, 26 },
                                             LayoutCase{ 36, 34, 20.52f, 31 }, LayoutCase{ 60, 57, 28.0f, 40 },
                                             LayoutCase{ 10, 10, 11.0f, 18 }),
                          [] (const auto& info) { return ("H" + juce::String (info.param.height)).toStdString(); });

TEST (PresetBarLayout, NarrowBarsNeverGetNegativeSizes)
{
    PresetSelector bar;
    // At height 36 an arrow wants 34, more than the whole width. The previous arrow takes all 30,
    // the next one gets 0, and the name's 30 - 68 - 4 = -42 is held at 0.
    bar.setBounds (0, 0, 30, 36);
    EXPECT_EQ (bar.previousButton.getWidth(), 30);
    EXPECT_EQ (bar.nextButton.getWidth(), 0);
    EXPECT_EQ (bar.nameButton.getWidth(), 0);
    EXPECT_EQ (bar.nameField.getWidth(), 0);
}

// New typefaces and colours are assigned to the bar first and then pushed down by updateFont and
// updateColoursToChildren. Code that changes these members must keep that order for the children
// to match.
TEST (PresetBarLayout, TypefacesAndColoursReachTheChildren)
{
    PresetSelector bar;
    auto face = juce::Font (12.0f).getTypefacePtr();
    bar.labelTypeface = face;
    bar.menuTypeface = face;
    bar.setBounds (0, 0, 300, 36);
    bar.updateFont();
    EXPECT_EQ (bar.menuLook->typeface, face);
    EXPECT_EQ (bar.nameButton.font.getTypefacePtr(), face);

    bar.panelColour = juce::Colour (10, 20, 30);
    bar.textColour = juce::Colour (200, 210, 220);
    bar.dimTextColour = juce::Colour (100, 110, 120);
    bar.accentColour = juce::Colour (250, 200, 0);
    bar.updateColoursToChildren();
    EXPECT_EQ (bar.menuLook->backgroundColour, bar.panelColour);
    EXPECT_EQ (bar.menuLook->textColour, bar.textColour);
    EXPECT_EQ (bar.menuLook->accentColour, bar.accentColour);
    // Idle arrows use the dim colour; hovering and pressing switch to the text colour, and a press
    // is fainter (0.55) than a hover (0.85).
    EXPECT_EQ (bar.previousButton.normalColour, bar.dimTextColour.withAlpha (0.55f));
    EXPECT_EQ (bar.nextButton.hoverColour, bar.textColour.withAlpha (0.85f));
    EXPECT_EQ (bar.nextButton.pressedColour, bar.textColour.withAlpha (0.55f));
    EXPECT_EQ (bar.nameButton.textColour, bar.textColour);
    EXPECT_EQ (bar.nameField.findColour (juce::TextEditor::textColourId), bar.textColour);
    EXPECT_EQ (bar.nameField.findColour (juce::TextEditor::highlightColourId), bar.accentColour.withAlpha (0.22f));
    EXPECT_TRUE (bar.nameField.findColour (juce::TextEditor::outlineColourId).isTransparent());
}

TEST (PresetBarGraphics, PopupSettingsClampAndSkipTinyChanges)
{
    PresetSelector bar;
    // One value is above its range and one below, so brightness stops at its upper limit and
    // contrast at its lower one. popupBrightness holds the clamped value too, not the requested
    // one.
    bar.setPopupGraphics (2.0f, 0.1f);
    EXPECT_FLOAT_EQ (bar.menuLook->brightness, 1.3f);
    EXPECT_FLOAT_EQ (bar.menuLook->contrast, 0.6f);
    EXPECT_FLOAT_EQ (bar.popupBrightness, 1.3f);
    bar.setPopupGraphics (1.3f + 5e-7f, 0.6f);
    EXPECT_FLOAT_EQ (bar.menuLook->brightness, 1.3f);
}

namespace
{
/** Renders the bar (with a parent of width P) at a scale. */
GraveloxTest::Render renderBar (PresetSelector& bar, float scale)
{
    // Calls only the bar's own paint, so the arrows and the name, being child components, do not
    // cover the pixels under test.
    return GraveloxTest::renderPaint (bar.getWidth(), bar.getHeight(), scale,
                                      [&] (juce::Graphics& g) { bar.paint (g); });
}
} // namespace

TEST (PresetBarPaint, GradientWellGrainAndLines)
{
    for (float scale : { 1.0f, 2.0f })
    {
        for (int H : { 20, 36, 60 })
        {
            SCOPED_TRACE (juce::String (scale) + " H" + juce::String (H));
            juce::Component parent;
            parent.setSize (900, 100);
            PresetSelector bar;
            bar.setBounds (0, 0, 400, H);
            parent.addAndMakeVisible (bar);

            // Zero amplitude silences the texture, which gives a reference image that differs from
            // the next render by the grain alone.
            bar.grain.amplitude = 0.0f;
            const auto plain = renderBar (bar, scale);
            // Replaces the silenced grain with a new one, so its tile has to be built during the
            // next render; the rebuilds check relies on that.
            bar.grain = GraveloxSurfaceTexture::Grain (128, 5055, 1.4839544f, false, 1.0f);
            const auto grained = renderBar (bar, scale);
            EXPECT_GE (bar.grain.rebuilds, 1);
            if (scale == 2.0f && H == 36)
            {
                plain.save ("preset-bar-plain-x2");
                grained.save ("preset-bar-x2");
            }

            // The grain differs from the plain render only inside the well inset by 1.25.
            const float h = (float)H;
            const juce::Rectangle<float> outer (0.8f, 1.1f, 400 - 1.6f, h - 2.2f);
            // The well's edges are fractions of the height. At H 36 the body spans y 1.1 to 34.9
            // and the well 1.748 to 34.738; after the 1.25 inset, grain may appear from 2.998 to
            // 33.488.
            const float top = outer.getY() + 0.018f * h, bottom = outer.getBottom() - 0.0045f * h;
            const auto well =
                juce::Rectangle<float> (outer.getX() + 0.01f * h, top, outer.getWidth() - 0.02f * h, bottom - top)
                    .reduced (1.25f);
            int outside = 0, inside = 0;
            for (int py = 0; py < plain.image.getHeight(); ++py)
                for (int px = 0; px < plain.image.getWidth(); ++px)
                    if (plain.pixel (px, py) != grained.pixel (px, py))
                    {
                        // Converts a device pixel back to logical units. At scale 2, row 5 covers
                        // 2.5 to 3.0 and just touches a well starting at 2.998, so a partly
                        // covered edge pixel counts as inside.
                        const juce::Rectangle<float> pixel (px / scale, py / scale, 1.0f / scale, 1.0f / scale);
                        (well.intersects (pixel) ? inside : outside) += 1;
                    }
            // Shows that grain was really drawn; without it, two identical images would satisfy
            // the next check.
            EXPECT_GT (inside, 100);
            EXPECT_EQ (outside, 0);

            // Outer body: darker at its top edge than at its bottom edge (outside the well, at the rim).
            const auto bg = bar.panelColour;
            // Sampled in the thin strip between the body's top and the well's: y 1.244 at H 36,
            // above the well's 1.748. The reference is panelColour itself.
            const auto topRim = plain.at (200.0f, 1.1f + 0.004f * h);
            EXPECT_LT (topRim.getPerceivedBrightness(), bg.getPerceivedBrightness());
            // The inner shadow line darkens the well's top below the row under it.
            const float shadowY = top + 0.35f;
            const auto onShadow = plain.at (200.0f, shadowY);
            const auto below = plain.at (200.0f, shadowY + 2.0f);
            EXPECT_LT (onShadow.getPerceivedBrightness() + 0.01f, below.getPerceivedBrightness());
            // Nothing outside the outer body.
            EXPECT_EQ (plain.at (0.2f, 0.2f).getAlpha(), 0);
            // The body ends at h - 1.1, so the last logical row is empty even at scale 1, where
            // one pixel spans the whole of it.
            EXPECT_EQ (plain.at (200.0f, h - 0.4f).getAlpha(), 0);
        }
    }
}

TEST (PresetBarPaint, RepaintsReuseTheGrainTile)
{
    juce::Component parent;
    parent.setSize (900, 100);
    PresetSelector bar;
    bar.setBounds (0, 0, 400, 36);
    parent.addAndMakeVisible (bar);
    renderBar (bar, 1.0f);
    // Read after the first render, which may build the tile; the count must then stay the same
    // through twenty further paints at the same size and scale.
    const int built = bar.grain.rebuilds;
    for (int i = 0; i < 20; ++i)
        renderBar (bar, 1.0f);
    EXPECT_EQ (bar.grain.rebuilds, built);
}

TEST (PresetBarPaint, ArrowTrianglesAndNameBox)
{
    for (float scale : { 1.0f, 2.0f })
    {
        PresetSelector::ArrowButton left (0), right (1);
        for (auto* a : { &left, &right })
        {
            a->setSize (40, 40);
            a->normalColour = juce::Colours::red;
        }
        const auto l = GraveloxTest::renderComponent (left, scale);
        const auto r = GraveloxTest::renderComponent (right, scale);
        // s = 0.16 x 40 = 6.4 around (20, 20): the tip points left for 0 and right for 1.
        const auto red = [] (juce::Colour c) { return c.getRed() > 200 && c.getGreen() < 60 && c.getAlpha() > 200; };
        const auto li = l.inkWhereLogical (red), ri = r.inkWhereLogical (red);
        EXPECT_NEAR (li.getX(), 20 - 6.4f, 1.5f);
        EXPECT_NEAR (li.getRight(), 20 + 6.4f, 1.5f);
        EXPECT_NEAR (li.getY(), 20 - 6.4f, 1.5f);
        EXPECT_NEAR (ri.getX(), 20 - 6.4f, 1.5f);
        // Left arrow: the tip column (x just right of 13.6) is red only at the centre row.
        EXPECT_TRUE (red (l.at (25.0f, 15.0f)));
        // With the tip at x 13.6 and the base at 26.4, the left triangle reaches 5.7 above its
        // centre at x 25 but only 0.7 at x 15. A point 5 above the centre is therefore inside at
        // 25 and outside at 15, and the right arrow mirrors this.
        EXPECT_FALSE (red (l.at (15.0f, 15.0f)));
        EXPECT_TRUE (red (r.at (15.0f, 15.0f)));
        EXPECT_FALSE (red (r.at (25.0f, 15.0f)));
        if (scale == 2.0f)
            l.save ("preset-bar-arrow-x2");

        PresetSelector::NameButton name;
        name.setSize (200, 36);
        // Without text a closed button paints nothing, so any ink in the opened render belongs to
        // the box.
        name.text = "";
        const auto closed = GraveloxTest::renderComponent (name, scale);
        EXPECT_TRUE (closed.ink().isEmpty());
        name.open = true;
        const auto opened = GraveloxTest::renderComponent (name, scale);
        // Box at (0.08 H, 0.12 H) size (W - 0.16 H, 0.76 H).
        const auto box = opened.inkLogical();
        EXPECT_NEAR (box.getX(), 0.08f * 36, 1.0f);
        EXPECT_NEAR (box.getY(), 0.12f * 36, 1.0f);
        EXPECT_NEAR (box.getWidth(), 200 - 0.16f * 36, 2.5f);
        EXPECT_NEAR (box.getHeight(), 0.76f * 36, 2.5f);
        // The fill has an alpha of 0.13, about 33 of 255, sampled in the middle of the button.
        EXPECT_NEAR (opened.at (100, 18).getAlpha(), 0.13f * 255, 2);
    }
}

TEST (PresetBarPaint, LongNamesStayInsideTheTextBox)
{
    for (float scale : { 1.0f, 2.0f })
    {
        PresetSelector::NameButton name;
        name.setSize (160, 36);
        name.font = juce::Font (20.0f);
        name.text = juce::String::repeatedString ("Very Long Name ", 12);
        const auto r = GraveloxTest::renderComponent (name, scale);
        const auto ink = r.inkLogical();
        ASSERT_FALSE (ink.isEmpty());
        // The text box starts at round(5.4) = 5 and is round(149.2) = 149 wide, so ink may reach
        // from 5 to 154, with half a unit allowed for antialiasing.
        EXPECT_GE (ink.getX(), std::round (0.15f * 36) - 0.5f);
        EXPECT_LE (ink.getRight(), std::round (0.15f * 36) + std::round (160 - 0.3f * 36) + 0.5f);
        if (scale == 2.0f)
            r.save ("preset-bar-long-name-x2");
    }
}

TEST (PresetBarPaint, WholeBarShowsTheNameBetweenTheArrows)
{
    for (float scale : { 1.0f, 2.0f })
    {
        juce::Component parent;
        parent.setSize (900, 100);
        PresetSelector bar;
        bar.setBounds (0, 0, 400, 36);
        parent.addAndMakeVisible (bar);
        bar.setPresets (three);
        bar.setCurrentIndex (2, false);
        // Renders the component with its children, unlike renderBar, so the arrows and the name
        // are in the picture.
        const auto r = GraveloxTest::renderComponent (bar, scale);
        r.save (scale == 1.0f ? "preset-bar-whole-x1" : "preset-bar-whole-x2");
        // Name text (the text colour at 0.9 over the well) lies inside the name's text box, centred.
        const auto text =
            r.inkWhereLogical ([&] (juce::Colour c) { return c.getRed() > 120 && c.getRed() > c.getBlue() + 10; });
        // The filter separates text from arrows by hue: the default text colour (200, 195, 170)
        // has clearly more red than blue, while the dim arrow colour (139, 145, 146) has slightly
        // less.
        ASSERT_FALSE (text.isEmpty());
        EXPECT_NEAR (text.getCentreX(), bar.nameButton.getBounds().toFloat().getCentreX(), 2.0f);
        EXPECT_GT (text.getX(), (float)bar.nameButton.getX());
        EXPECT_LT (text.getRight(), (float)bar.nameButton.getRight());
        // The arrows: grey triangles centred in their squares.
        const auto grey = [] (juce::Colour c) { return c.getRed() > 60 && std::abs (c.getRed() - c.getBlue()) < 20; };
        // The threshold of 60 keeps the dark panel, with a red of 19, from passing as an arrow,
        // while the dim colour at 0.55 over it comes to about 85.
        EXPECT_TRUE (grey (r.at (bar.previousButton.getBounds().toFloat().getCentreX(), 18.0f)));
        EXPECT_TRUE (grey (r.at (bar.nextButton.getBounds().toFloat().getCentreX(), 18.0f)));
    }
}

// Until the bar has a parent, its children hold their own stock colours, which differ from the
// bar's palette. Both sets are checked here, so the change after adding it to a parent is visible.
TEST (PresetBar, ConstructionDefaults)
{
    PresetSelector bar;
    EXPECT_EQ (bar.previousButton.getName(), "arrow");
    EXPECT_EQ (bar.nextButton.getName(), "arrow");
    EXPECT_EQ (bar.nameButton.getName(), "presetName");
    EXPECT_EQ (bar.previousButton.direction, 0);
    EXPECT_EQ (bar.nextButton.direction, 1);
    EXPECT_EQ (bar.nextButton.normalColour, juce::Colours::lightgrey.withAlpha (0.75f));
    EXPECT_EQ (bar.menuLook->backgroundColour, juce::Colours::darkgrey);
    EXPECT_EQ (bar.menuLook->textColour, juce::Colours::white);
    EXPECT_EQ (bar.menuLook->accentColour, juce::Colours::yellow);
    EXPECT_FLOAT_EQ (bar.menuLook->fontHeight, 14.0f);
    EXPECT_EQ (bar.menuLook->typeface, nullptr);
    EXPECT_EQ (bar.panelColour, juce::Colour (19, 21, 25));
    EXPECT_EQ (bar.textColour, juce::Colour (200, 195, 170));
    EXPECT_EQ (bar.dimTextColour, juce::Colour (139, 145, 146));
    EXPECT_EQ (bar.accentColour, juce::Colour (190, 165, 40));
    EXPECT_TRUE (bar.nameButton.getTriggeredOnMouseDown());
    EXPECT_FALSE (bar.nameField.isVisible());
    EXPECT_FALSE (bar.nameField.isMultiLine());
    EXPECT_FALSE (bar.nameField.isOpaque());
    EXPECT_EQ (bar.nameField.getTextToShowWhenEmpty(), "Preset name");
    EXPECT_EQ (bar.grain.tileSize, 128);
    EXPECT_EQ (bar.grain.seed, 5055);
    EXPECT_FALSE (bar.grain.fineSplats);
    EXPECT_EQ (bar.grain.luminanceKey, -1);
    EXPECT_FALSE (bar.busy);
    // Added to a parent, the bar pushes its colours into the children.
    juce::Component parent;
    // No explicit updateColoursToChildren call is made here; joining a parent is enough to replace
    // the stock colours checked above.
    parent.addAndMakeVisible (bar);
    EXPECT_EQ (bar.menuLook->backgroundColour, bar.panelColour);
    EXPECT_EQ (bar.nextButton.normalColour, bar.dimTextColour.withAlpha (0.55f));
}
