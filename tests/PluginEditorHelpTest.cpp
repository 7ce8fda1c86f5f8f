/*
 * Tests the editor's context help and its handling of Escape and Return. Help is driven without a
 * real pointer or real waiting: a fixture swaps the editor's window queries for values the tests
 * set, and a fake clock stands in for elapsed time. Hover tests call the tracking step by hand, so
 * a bubble needs one call to note the component, a clock advance, and a second call to show it.
 * The remaining tests check the table that maps components to texts, the stored bubble size, and
 * which open item a key press closes first.
 */
#include "PluginEditor.h"

#include "support/EditorHarness.h"
#include "support/ProcessorFixture.h"
#include "support/RenderHarness.h"
#include "ui/look/GraveloxRounding.h"

#include <gtest/gtest.h>

#include <memory>
#include <set>

using GraveloxTest::ScopedFakeClock;
using GraveloxTest::setPlainValue;

namespace
{
using Editor = NewProjectAudioProcessorEditor;
using GraveloxRounding::nearestEven;

/** An editor in help mode with the pointer over a chosen component at a chosen point. */
struct HelpEditor
{
    // The width must reach the processor before the editor is built, because the editor takes its
    // initial size from there.
    explicit HelpEditor (int width = 1184)
    {
        processor.editorWidth = width;
        editor = std::make_unique<Editor> (processor);
        auto& q = editor->windowQueries;
        // The editor is never put on screen here, so it has to be told that it is showing.
        q.showing = [] { return true; };
        // This and the next query capture the fixture itself and read its fields on each call, so
        // a test moves the pointer just by assigning under and mouse.
        q.componentUnderMouse = [this] { return under; };
        q.mousePosition = [this] { return mouse; };
        // The button is set silently so that its click handling does not run, then the mode is
        // applied once by the direct call. The button state comes first so that the two agree.
        editor->helpButton.setToggleState (true, juce::dontSendNotification);
        editor->toggleHelpMode();
    }
    // Members are destroyed in reverse order, so mouse and under go before the editor. Clearing
    // the queries first means nothing in the editor's teardown can call a lambda that reads them.
    ~HelpEditor()
    {
        if (editor != nullptr)
            editor->windowQueries = {};
    }

    /** Hovers a component at a point long enough for the bubble, as the 80 ms timer would. */
    void hover (juce::Component* c, juce::Point<int> p, ScopedFakeClock& clock)
    {
        // The first tracking call notes the component and starts the wait. The second comes 400 ms
        // later, past the 380 ms at which the bubble appears, and shows it. The clock must be the
        // one the test has active.
        under = c;
        mouse = p;
        editor->trackHelpHover();
        clock.millis += 400;
        editor->trackHelpHover();
    }

    // Declared before the editor so that it outlives it, since the editor is constructed on this
    // processor.
    NewProjectAudioProcessor processor;
    std::unique_ptr<Editor> editor;
    // Null means that the pointer is over no component.
    juce::Component* under = nullptr;
    juce::Point<int> mouse;
};

TEST (EditorHelpTable, FortyFiveEntriesEachFindsItsTitle)
{
    NewProjectAudioProcessor p;
    Editor e (p);
    // Adding or removing a help entry means changing this count, and also the count of titles
    // below if a title appears or disappears with it.
    ASSERT_EQ (e.helpEntries.size(), 45u);
    std::set<juce::String> titles;
    for (const auto& entry : e.helpEntries)
    {
        ASSERT_NE (entry.component, nullptr) << entry.title;
        EXPECT_TRUE (entry.component == &e || e.isParentOf (entry.component)) << entry.title;
        juce::String title, text;
        // Looking an entry up by its own component must give back that same entry, so an earlier
        // entry for the same component with other text would fail here.
        ASSERT_TRUE (e.findHelp (entry.component, {}, title, text)) << entry.title;
        EXPECT_EQ (title, entry.title);
        EXPECT_EQ (text, entry.text);
        titles.insert (entry.title);
    }
    // Fewer titles than entries, because several components share one title, as a knob and its
    // caption do.
    EXPECT_EQ (titles.size(), 31u);

    // A caption shares its knob's entry; a child of a knob finds the knob.
    juce::String a, b, t;
    ASSERT_TRUE (e.findHelp (&e.thresholdLabel, {}, a, t));
    ASSERT_TRUE (e.findHelp (&e.thresholdKnob, {}, b, t));
    EXPECT_EQ (a, "Threshold");
    EXPECT_EQ (a, b);
    // A plain child with no entry of its own, so a match can only come from walking up to the
    // knob.
    juce::Component inner;
    e.ratioKnob.addAndMakeVisible (inner);
    ASSERT_TRUE (e.findHelp (&inner, {}, a, t));
    EXPECT_EQ (a, "Ratio");
    // The knob does not own this local component, so it is detached again before the remaining
    // checks.
    e.ratioKnob.removeChildComponent (&inner);
    // The editor itself and unknown components have none.
    EXPECT_FALSE (e.findHelp (&e, {}, a, t));
    juce::Component stranger;
    EXPECT_FALSE (e.findHelp (&stranger, {}, a, t));
}

TEST (EditorHelpTable, PresetTextWithoutTheUnconnectedSentenceAndTipsSplit)
{
    NewProjectAudioProcessor p;
    Editor e (p);
    juce::String title, text;
    ASSERT_TRUE (e.findHelp (e.presetSelector.get(), {}, title, text));
    EXPECT_EQ (title, "Presets");
    EXPECT_EQ (text,
               "The preset menu is intended as a starting point for different compressor settings.\nTip: Set attack "
               "and release to suit the actual performance rather than relying on a fixed starting preset.");
    // Only the start is compared. It fixes the order of the styles and the blank line between
    // their paragraphs.
    ASSERT_TRUE (e.findHelp (&e.styleButton, {}, title, text));
    EXPECT_TRUE (text.startsWith ("Clean - Transparent, controlled compression.\n\nWarm - "));
    ASSERT_TRUE (e.findHelp (&e.sidechainFoldButton, {}, title, text));
    EXPECT_EQ (title, "Sidechain");
    ASSERT_TRUE (e.findHelp (e.spectrumAnalyzer.get(), {}, title, text));
    EXPECT_EQ (title, "Sidechain EQ");
}

TEST (EditorHelpTable, BandViewAndVisibleOptionsPanelAreAskedFirst)
{
    NewProjectAudioProcessor p;
    Editor e (p);
    juce::String title, text;
    // The band view answers for itself (the stand-in has no help): no fall-back to the table.
    EXPECT_FALSE (e.findHelp (e.multibandView.get(), { 10, 10 }, title, text));
    // The Options panel's controls explain themselves while it shows.
    EXPECT_FALSE (e.findHelp (&e.optionsPanel->brightnessSlider, {}, title, text));
    // Visibility is the only thing changed between the two lookups, so the same slider goes from
    // no help to its own title.
    e.optionsPanel->setVisible (true);
    ASSERT_TRUE (e.findHelp (&e.optionsPanel->brightnessSlider, {}, title, text));
    EXPECT_EQ (title, "GUI Brightness");
}

TEST (EditorHelpHover, ShowsAfterMoreThan379Ms)
{
    ScopedFakeClock clock;
    HelpEditor h;
    auto& e = *h.editor;
    ASSERT_TRUE (e.helpTimerRunning());
    // Set by hand instead of through hover(), whose 400 ms step would jump over the limit being
    // measured.
    h.under = &e.ratioKnob;
    h.mouse = { 300, 200 };
    e.trackHelpHover();
    // The component and title are recorded on the first call, well before the bubble is visible.
    EXPECT_EQ (e.helpHoverComponent, &e.ratioKnob);
    EXPECT_EQ (e.helpHoverTitle, "Ratio");
    clock.millis += 379;
    e.trackHelpHover();
    EXPECT_FALSE (e.helpPopup.isVisible());
    // The total is now 380 ms, the first whole millisecond past 379.
    clock.millis += 1;
    e.trackHelpHover();
    ASSERT_TRUE (e.helpPopup.isVisible());
    EXPECT_EQ (e.helpPopup.title, "Ratio");
    // 15 and 18 design units right of and below the pointer at width 1184.
    EXPECT_EQ (e.helpPopup.getX(), 315);
    EXPECT_EQ (e.helpPopup.getY(), 218);
    EXPECT_EQ (e.helpPopup.getWidth(), e.helpPopupWidth);
    // Drawn over the knobs, in front of everything else.
    for (int i = e.getIndexOfChildComponent (&e.helpPopup) + 1; i < e.getNumChildComponents(); ++i)
        EXPECT_TRUE (e.getChildComponent (i)->isAlwaysOnTop()) << e.getChildComponent (i)->getName();
    for (float scale : { 1.0f, 2.0f })
    {
        const auto r = GraveloxTest::renderComponent (e, scale);
        r.save ("editor-help-bubble-ratio-" + juce::String (scale, 0));
        // The bubble is also rendered alone, so that ink from the controls behind it cannot make
        // the check pass.
        const auto bubble = GraveloxTest::renderComponent (e.helpPopup, scale);
        EXPECT_FALSE (bubble.ink (200).isEmpty());
    }

    // Another component restarts the wait and hides the bubble.
    h.under = &e.attackKnob;
    // The pointer must also move well away, here 198 pixels above the bubble's top edge at 218.
    // Close to the bubble, it would stay open even over another control.
    h.mouse = { 800, 20 };
    e.trackHelpHover();
    EXPECT_FALSE (e.helpPopup.isVisible());
    EXPECT_EQ (e.helpHoverTitle, "Attack");
    // Nothing with help under the pointer, or outside the window: hidden and cleared.
    h.under = nullptr;
    e.trackHelpHover();
    EXPECT_EQ (e.helpHoverComponent, nullptr);
    EXPECT_EQ (e.helpHoverTitle, juce::String());
}

// At width 940 the scale is about 0.794, so the 10 unit side margin becomes 7.94 and rounds to 8
// pixels. A pointer at x = -50 then gives a left edge of 8, and one at x = 938 gives a right edge
// of 932. The margins never drop below one pixel.
TEST (EditorHelpHover, PlacementClampedAtAllFourEdges)
{
    ScopedFakeClock clock;
    HelpEditor h (940);
    auto& e = *h.editor;
    const int w = e.getWidth(), hh = e.getHeight();
    const double s = w / 1184.0;
    const int mx = std::max (1, nearestEven (10 * s)), my = std::max (1, nearestEven (6 * s));
    struct Case
    {
        // The pointer position, which may lie outside the window.
        juce::Point<int> p;
        // Which edges the bubble is pushed against: right instead of left, bottom instead of top.
        bool right, bottom;
    };
    for (const auto& c : { Case{ { -50, -50 }, false, false }, Case{ { w - 2, -50 }, true, false },
                           Case{ { -50, hh - 2 }, false, true }, Case{ { w - 2, hh - 2 }, true, true } })
    {
        // Each case hovers the same knob, so the bubble of the previous case is hidden first and
        // the new one has to appear for the new pointer.
        e.hideHelpPopup();
        h.hover (&e.kneeKnob, c.p, clock);
        ASSERT_TRUE (e.helpPopup.isVisible());
        const auto b = e.helpPopup.getBounds();
        EXPECT_GE (b.getX(), mx);
        EXPECT_GE (b.getY(), my);
        EXPECT_LE (b.getRight(), w - mx);
        EXPECT_LE (b.getBottom(), hh - my);
        // The checks above only keep the bubble inside the margins. These two require it to sit
        // exactly on the margin of the expected side.
        EXPECT_EQ (c.right ? b.getRight() : b.getX(), c.right ? w - mx : mx);
        EXPECT_EQ (c.bottom ? b.getBottom() : b.getY(), c.bottom ? hh - my : my);
    }
}

TEST (EditorHelpHover, StaysNearTheBubbleAndPausesWhileTheGripDrags)
{
    ScopedFakeClock clock;
    HelpEditor h;
    auto& e = *h.editor;
    h.hover (&e.ratioKnob, { 300, 200 }, clock);
    ASSERT_TRUE (e.helpPopup.isVisible());
    const auto bounds = e.helpPopup.getBounds();
    // Onto the bubble's edge zone, over another control: it stays.
    h.under = &e.attackKnob;
    h.mouse = bounds.getTopLeft() - juce::Point<int> (10, 10);
    e.trackHelpHover();
    EXPECT_TRUE (e.helpPopup.isVisible());
    EXPECT_EQ (e.helpHoverTitle, "Ratio");
    // The point is now far from the bubble, so it is the grip under the pointer that keeps it
    // open.
    h.under = &e.helpPopup.resizeGrip;
    h.mouse = { 5, 5 };
    e.trackHelpHover();
    EXPECT_TRUE (e.helpPopup.isVisible());
    // A grip drag pauses tracking altogether.
    e.helpPopup.resizing = true;
    h.under = nullptr;
    e.trackHelpHover();
    EXPECT_TRUE (e.helpPopup.isVisible());
    e.helpPopup.resizing = false;
    // The same pointer state as the call before, with only the drag flag cleared, so the flag
    // alone was holding the bubble.
    e.trackHelpHover();
    EXPECT_FALSE (e.helpPopup.isVisible());
    // An open EQ point panel hides help.
    h.hover (&e.ratioKnob, { 300, 200 }, clock);
    ASSERT_TRUE (e.helpPopup.isVisible());
    // The pointer still rests on the knob, so only the panel can be the reason for hiding.
    e.eqDetailPanel->setVisible (true);
    e.trackHelpHover();
    EXPECT_FALSE (e.helpPopup.isVisible());
    e.eqDetailPanel->setVisible (false);
}

TEST (EditorHelpMode, QuestionMarkTwiceLeavesNoTimerAndNoBubble)
{
    ScopedFakeClock clock;
    HelpEditor h;
    auto& e = *h.editor;
    // Switching help on in the fixture also passes the mode to the band view, which must follow it
    // off again below.
    EXPECT_TRUE (e.multibandView->helpMode);
    h.hover (&e.ratioKnob, { 300, 200 }, clock);
    ASSERT_TRUE (e.helpPopup.isVisible());
    e.helpButton.triggerClick();
    // triggerClick() only posts a message, so the loop has to run briefly before the click takes
    // effect. The same holds after each later click.
    juce::MessageManager::getInstance()->runDispatchLoopUntil (1);
    EXPECT_FALSE (e.helpButton.getToggleState());
    EXPECT_FALSE (e.helpTimerRunning());
    EXPECT_FALSE (e.helpPopup.isVisible());
    EXPECT_FALSE (e.multibandView->helpMode);
    EXPECT_EQ (e.helpHoverComponent, nullptr);
    e.helpButton.triggerClick();
    juce::MessageManager::getInstance()->runDispatchLoopUntil (1);
    EXPECT_TRUE (e.helpTimerRunning());
    e.helpButton.triggerClick();
    juce::MessageManager::getInstance()->runDispatchLoopUntil (1);
    EXPECT_FALSE (e.helpTimerRunning());
    EXPECT_FALSE (e.helpPopup.isVisible());
    // Off: tracking hides and does nothing.
    h.under = &e.ratioKnob;
    e.trackHelpHover();
    // Far beyond the 380 ms wait, so a bubble would have appeared if help were still on.
    clock.millis += 1000;
    e.trackHelpHover();
    EXPECT_FALSE (e.helpPopup.isVisible());
}

// Sizes are divided by the window scale (width / 1184), rounded, then limited to 290 to 1200 for
// the width and 1 to 1200 for the height.
TEST (EditorHelpSize, StoredInReferenceUnitsWithClamps)
{
    struct Case
    {
        int windowWidth, width, height;
        int storedWidth, storedHeight;
    };
    // At window width 592 the scale is 0.5, so 700 x 100 becomes 1400 x 200 and the width is cut
    // to 1200. At 2368 the scale is 2, so 901 x 5 becomes 450.5 x 2.5, and both halves round to
    // the even number: 450 x 2.
    for (const auto& c :
         { Case{ 1184, 200, 300, 290, 300 }, Case{ 592, 700, 100, 1200, 200 }, Case{ 1184, 500, 0, 500, 1 },
           Case{ 1184, -40, -40, 290, 1 }, Case{ 2368, 901, 5, 450, 2 }, Case{ 1184, 1 << 30, 1 << 30, 1200, 1200 } })
    {
        NewProjectAudioProcessor p;
        p.editorWidth = c.windowWidth;
        Editor e (p);
        ASSERT_EQ (e.getWidth(), c.windowWidth);
        e.storeHelpPopupSize (c.width, c.height);
        EXPECT_EQ (e.helpPopupWidth, c.storedWidth) << c.width;
        EXPECT_EQ (e.helpPopupHeight, c.storedHeight) << c.height;
        // The size is also written to the processor's state tree, as whole numbers and not as
        // doubles.
        auto& state = p.getParameters().state;
        EXPECT_EQ ((int)state.getProperty ("ui_helpPopupWidth"), c.storedWidth);
        EXPECT_EQ ((int)state.getProperty ("ui_helpPopupHeight"), c.storedHeight);
        EXPECT_TRUE (state.getProperty ("ui_helpPopupWidth").isInt());
    }
}

//======================================================================================================
enum class Open
{
    nothing,
    notice,
    styleList,
    about,
    options,
    selectedPoint
};

// One row of the key table: what is on top, which key is pressed, and what should result.
struct KeyCase
{
    // Becomes part of the test's name, so it must be unique and made of letters and digits only.
    const char* name;
    Open open;
    int key;
    // The expected result of keyPressed(). False leaves the key to the host.
    bool used;
    Open remaining; ///< what is still open afterwards
};

class EditorKeys : public ::testing::TestWithParam<KeyCase>
{
};

// Reads the state of one item from the editor. Point numbers start above 0, and -1 means none is
// selected. For nothing it returns false, so callers test for that value before asking.
bool isOpen (Editor& e, Open o)
{
    switch (o)
    {
        case Open::notice:
            return e.presetNotice.isVisible();
        case Open::styleList:
            return e.styleList.isVisible();
        case Open::about:
            return e.aboutOpen;
        case Open::options:
            return e.optionsOpen;
        case Open::selectedPoint:
            return e.spectrumAnalyzer->getSelectedNode() > 0;
        case Open::nothing:
            break;
    }
    return false;
}

TEST_P (EditorKeys, EscapeClosesTheTopmostThing)
{
    const auto& c = GetParam();
    ScopedFakeClock clock;
    NewProjectAudioProcessor p;
    Editor e (p);
    e.windowQueries.showing = [] { return true; };
    // Below everything: a selected point 2 (enabled by default).
    e.spectrumAnalyzer->setSelectedNode (2);
    // Each case opens its item on top of something else, so that closing one layer too many would
    // show up in the check of what remains.
    switch (c.open)
    {
        case Open::notice:
            e.styleList.setVisible (true);
            e.presetNotice.setVisible (true);
            break;
        case Open::styleList:
            // Menu 2 is the About overlay and menu 1 is Options. Here About lies beneath the style
            // list and must survive the first Escape.
            e.showOverlayMenu (2);
            e.styleList.setVisible (true);
            break;
        case Open::about:
            e.showOverlayMenu (2);
            break;
        case Open::options:
            e.showOverlayMenu (1);
            break;
        case Open::selectedPoint:
            break;
        case Open::nothing:
            e.spectrumAnalyzer->setSelectedNode (-1);
            break;
    }
    const bool used = e.keyPressed (juce::KeyPress (c.key));
    EXPECT_EQ (used, c.used);
    // Skipped when the item is expected to stay open, as when 'a' is pressed on the notice. The
    // check of what remains covers that case.
    if (c.open != Open::nothing && c.open != c.remaining)
    {
        EXPECT_FALSE (isOpen (e, c.open));
    }
    if (c.remaining != Open::nothing)
    {
        EXPECT_TRUE (isOpen (e, c.remaining));
    }
    // Escape on a selected point does more than deselect it: it also changes the parameter of that
    // point, so the stored value is checked too.
    if (c.open == Open::selectedPoint && c.key == juce::KeyPress::escapeKey)
    {
        auto* en = p.getParameters().getRawParameterValue ("scEq2_en");
        ASSERT_NE (en, nullptr);
        EXPECT_EQ (juce::roundToInt (en->load()), 2); // point switched Off
    }
}

// Read together, the Escape rows give the closing order: notice, style list, About or Options,
// selected point, and then the host. Return closes only the notice, which also uses up other keys
// without closing.
INSTANTIATE_TEST_SUITE_P (
    Table, EditorKeys,
    ::testing::Values (
        KeyCase{ "NoticeEscape", Open::notice, juce::KeyPress::escapeKey, true, Open::styleList },
        KeyCase{ "NoticeReturn", Open::notice, juce::KeyPress::returnKey, true, Open::styleList },
        KeyCase{ "NoticeOtherKeyUsedKeepsIt", Open::notice, 'a', true, Open::notice },
        KeyCase{ "StyleListBeforeOverlay", Open::styleList, juce::KeyPress::escapeKey, true, Open::about },
        KeyCase{ "About", Open::about, juce::KeyPress::escapeKey, true, Open::selectedPoint },
        KeyCase{ "Options", Open::options, juce::KeyPress::escapeKey, true, Open::selectedPoint },
        KeyCase{ "SelectedPointRemoved", Open::selectedPoint, juce::KeyPress::escapeKey, true, Open::nothing },
        KeyCase{ "NothingLeftToTheHost", Open::nothing, juce::KeyPress::escapeKey, false, Open::nothing },
        KeyCase{ "ReturnNotUsed", Open::options, juce::KeyPress::returnKey, false, Open::options },
        KeyCase{ "OtherKeyNotUsed", Open::selectedPoint, 'x', false, Open::selectedPoint }),
    [] (const auto& info) { return std::string (info.param.name); });
} // namespace
