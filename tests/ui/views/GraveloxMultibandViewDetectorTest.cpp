/*
 * Tests the multiband view from mouse and key input through to the band ranges the processor
 * stores. The cases cover the frequency parser, typing a crossover, dragging or typing a band's
 * detector range, and the help lookup. Both kinds of typing share one text field; editEdge and
 * detectorEditBand tell which edit is open, with -1 for none. Several tests compare model
 * snapshots to show that a cancelled or refused edit wrote nothing. After a direct parameter
 * change, syncBands has to run before the view drops an open field, though Return checks the link
 * and the band count itself.
 */
#include "support/CommaLocale.h"
#include "ui/views/MultibandViewRig.h"

#include <cmath>
#include <gtest/gtest.h>
#include <optional>

namespace
{
using GraveloxMB::BandRange;
using GraveloxTest::BandGestureRecorder;
using GraveloxTest::MultibandRig;
using Mods = juce::ModifierKeys;

const Mods left = Mods::leftButtonModifier;
const Mods right = Mods::rightButtonModifier;

// Hands the key straight to the field, so no keyboard focus is needed. The reaction has run by the
// time this returns, and callers can check the result at once.
void pressKey (juce::TextEditor& field, int key)
{
    field.keyPressed (juce::KeyPress (key));
    MultibandRig::pump(); // the field posts Return and Escape
}

/** Opens the typed crossover field through a double-click on edge's label. */
void openLabel (MultibandRig& rig, int edge)
{
    const auto label = rig.view->frequencyLabelBounds (edge, 66.0f, 17.0f).getCentre();
    // A failed ASSERT returns from this helper but not from the calling test, which then carries
    // on without an open field.
    ASSERT_EQ (rig.view->frequencyLabelAt (label), edge);
    // A double-click arrives as a press with count 1 and then one with count 2, so both are sent.
    rig.click (label);
    rig.click (label, 2);
    ASSERT_EQ (rig.view->editEdge, edge);
    ASSERT_TRUE (rig.view->frequencyEditor.isVisible());
}

//======================================================================================================
// Parser

struct ParseCase
{
    const char* text;
    bool accepted;
    // Not compared for a refused text, where the table holds 0.
    float value;
};

class FrequencyParser : public ::testing::TestWithParam<ParseCase>
{
};

TEST_P (FrequencyParser, AcceptsOnlyWholeNumbersWithOneUnit)
{
    const auto c = GetParam();
    // The same under a host's decimal-comma C and C++ locales.
    for (const bool comma : { false, true })
    {
        // Lives for one pass of the loop: the first pass parses without the comma locale, the
        // second with it, and the destructor ends it before anything else is parsed.
        std::optional<GraveloxTest::ScopedCommaLocale> locale;
        if (comma)
            locale.emplace (GraveloxTest::commaCLocaleName());
        // Signs are refused, so no accepted text can yield -7 and any write to the output shows.
        float out = -7.0f;
        EXPECT_EQ (GraveloxMultibandView::parseFrequencyEntry (c.text, out), c.accepted) << c.text;
        if (c.accepted)
        {
            EXPECT_FLOAT_EQ (out, c.value) << c.text;
        }
        else
        {
            EXPECT_EQ (out, -7.0f) << "a refused text leaves the output alone";
        }
    }
}

// The comma counts as a decimal point whatever the locale. Forms a C number parser would take,
// such as 2e3, nan and inf, are refused, and so is zero. The upper limit is 1e9 inclusive:
// 1000000001 rounds to 1e9 as a float, so the two last-digit neighbours can be told apart only
// before narrowing to float.
INSTANTIATE_TEST_SUITE_P (
    Table, FrequencyParser,
    ::testing::Values (ParseCase{ "1.5k", true, 1500.0f }, ParseCase{ "1,5 kHz", true, 1500.0f },
                       ParseCase{ "1500", true, 1500.0f }, ParseCase{ "1500hz", true, 1500.0f },
                       ParseCase{ " 12 k ", true, 12000.0f }, ParseCase{ "1000000000", true, 1.0e9f },
                       ParseCase{ ".5", true, 0.5f }, ParseCase{ "", false, 0 }, ParseCase{ "k", false, 0 },
                       ParseCase{ "hz", false, 0 }, ParseCase{ "0", false, 0 }, ParseCase{ "2e3", false, 0 },
                       ParseCase{ "1.2.3", false, 0 }, ParseCase{ "1 5", false, 0 }, ParseCase{ "1.5kk", false, 0 },
                       ParseCase{ "-5", false, 0 }, ParseCase{ "+5", false, 0 }, ParseCase{ ".", false, 0 },
                       ParseCase{ "12abc", false, 0 }, ParseCase{ "1000000001", false, 0 },
                       ParseCase{ "0.0k", false, 0 }, ParseCase{ "nan", false, 0 }, ParseCase{ "inf", false, 0 }),
    [] (const auto& info) { return "Case" + std::to_string (info.index); });

//======================================================================================================
// Typed crossover frequency

struct TypedCase
{
    const char* text;
    float expected; // 0: nothing may change
};

class TypedCrossover : public ::testing::TestWithParam<TypedCase>
{
};

TEST_P (TypedCrossover, ThroughTheRealField)
{
    const auto c = GetParam();
    // Both bands meet at 1000 Hz, which makes edge 1 a linked crossover: one typed value has to
    // move band 0's high and band 1's low.
    MultibandRig rig (900, { { 20.0f, 1000.0f }, { 1000.0f, 20000.0f } });
    const auto before = rig.snapshot();
    openLabel (rig, 1);
    EXPECT_EQ (rig.view->frequencyEditor.getText(), "1000");
    // Passing false suppresses the text-change message, so the Return below is what applies the
    // text.
    rig.view->frequencyEditor.setText (c.text, false);
    pressKey (rig.view->frequencyEditor, juce::KeyPress::returnKey);
    EXPECT_FALSE (rig.view->frequencyEditor.isVisible());
    EXPECT_EQ (rig.view->editEdge, -1);
    if (c.expected == 0.0f)
    {
        // A refused text still closes the field, but the model stays as it was.
        EXPECT_EQ (rig.snapshot(), before) << c.text;
    }
    else
    {
        const auto r = rig.processor.bandRanges (2);
        EXPECT_NEAR (r[0].high, c.expected, 0.05f) << c.text;
        // Compared exactly, because a tiny difference between the two ends would already mean that
        // the bands no longer meet.
        EXPECT_EQ (r[0].high, r[1].low) << "the pair moves together";
    }
}

// The crossover has to leave both bands a high-to-low ratio of at least 1.18, in whole Hz. 19k is
// too close to 20000, and 20000 / 1.18 = 16949.2 rounds down to 16949. 3 is too low for the band
// starting at 20, and 20 * 1.18 = 23.6 rounds up to 24.
INSTANTIATE_TEST_SUITE_P (Table, TypedCrossover,
                          ::testing::Values (TypedCase{ "1.5k", 1500.0f }, TypedCase{ "1,5 kHz", 1500.0f },
                                             TypedCase{ "1500", 1500.0f }, TypedCase{ "1500hz", 1500.0f },
                                             TypedCase{ " 12 k ", 12000.0f },
                                             TypedCase{ "19k", std::floor (20000.0f / 1.18f) }, TypedCase{ "3", 24.0f },
                                             TypedCase{ "", 0 }, TypedCase{ "k", 0 }, TypedCase{ "hz", 0 },
                                             TypedCase{ "0", 0 }, TypedCase{ "2e3", 0 }, TypedCase{ "1.2.3", 0 },
                                             TypedCase{ "1 5", 0 }, TypedCase{ "1.5kk", 0 }, TypedCase{ "-5", 0 },
                                             TypedCase{ "+5", 0 }, TypedCase{ ".", 0 }, TypedCase{ "12abc", 0 },
                                             TypedCase{ "1000000001", 0 }),
                          [] (const auto& info) { return "Case" + std::to_string (info.index); });

// Escape, a lost link and a changed band count discard the typed text. Focus loss is the exception
// for a crossover and applies it, unlike in the detector field, where it cancels.
TEST (TypedCrossoverCancel, EscapeFocusLossUnlinkAndCountChangeWriteNothing)
{
    MultibandRig rig (900, { { 20.0f, 1000.0f }, { 1000.0f, 20000.0f } });
    auto& v = *rig.view;
    const auto before = rig.snapshot();

    openLabel (rig, 1);
    v.frequencyEditor.setText ("1500", false);
    pressKey (v.frequencyEditor, juce::KeyPress::escapeKey);
    EXPECT_FALSE (v.frequencyEditor.isVisible());
    EXPECT_EQ (rig.snapshot(), before);

    // Focus loss applies a typed crossover.
    openLabel (rig, 1);
    v.frequencyEditor.setText ("1200", false);
    // Calls the field's callback directly, which stands in for losing focus without a window that
    // could hold it.
    v.frequencyEditor.onFocusLost();
    EXPECT_NEAR (rig.processor.bandRanges (2)[0].high, 1200.0f, 0.05f);

    // Unlinked meanwhile: nothing.
    const auto linked = rig.snapshot();
    openLabel (rig, 1);
    // Moves band 1's low alone, so it no longer equals band 0's high of 1200. syncBands is left
    // out on purpose: the field is still open, and Return has to notice the lost link itself.
    rig.processor.setPlain (GraveloxMB::rangeId (1, false), 1500.0f);
    // Taken after the parameter change, so the comparison below sees only what the field writes.
    const auto unlinked = rig.snapshot();
    v.frequencyEditor.setText ("800", false);
    pressKey (v.frequencyEditor, juce::KeyPress::returnKey);
    EXPECT_EQ (rig.snapshot(), unlinked);

    // A changed band count: nothing.
    rig.setBands ({ { 20.0f, 1000.0f }, { 1000.0f, 20000.0f } });
    openLabel (rig, 1);
    // The count changes behind the open field, again without syncBands, so Return has to catch it.
    rig.processor.setPlain ("mbCount", 3.0f);
    const auto three = rig.snapshot();
    v.frequencyEditor.setText ("800", false);
    pressKey (v.frequencyEditor, juce::KeyPress::returnKey);
    EXPECT_EQ (rig.snapshot(), three);
    juce::ignoreUnused (linked);
}

//======================================================================================================
// Detector track

struct DetectorRig : MultibandRig
{
    // Three bands that meet end to end. The tests work on the middle one, index 1, whose detector
    // range is 200 to 2000 Hz until it is overridden.
    DetectorRig()
        : MultibandRig (900, { { 20.0f, 200.0f }, { 200.0f, 2000.0f }, { 2000.0f, 20000.0f } })
    {
        view->valueDisplayMode = 1;
        // The first argument is a bit mask of selected bands and the second the active band's
        // index, so 2u with 1 selects the middle band and makes it active.
        view->setBandSelection (2u, 1);
        view->syncBands();
    }
    float laneY() const { return view->detectorLane().getCentreY(); }
    // Gives the band's effective detector range, which without an override is the band's own.
    BandRange range() { return processor.detectorRange (1); }
    bool overridden() { return processor.detectorRangeOverridden (1); }

    // Holds for a range during a drag as well as for a stored one: at least 1.18 wide as a ratio,
    // not below 20 Hz and not above the processor's maximum. The 0.01 % of slack absorbs float
    // rounding.
    void checkValid (BandRange r)
    {
        EXPECT_GE (r.high / r.low, 1.18f * 0.9999f);
        EXPECT_GE (r.low, 20.0f * 0.9999f);
        EXPECT_LE (r.high, processor.maxCrossoverHz() * 1.0001f);
    }
};

TEST (MultibandDetector, FourDragModesEachWrittenOnceOnRelease)
{
    struct Mode
    {
        const char* name;
        float pressHz;
        float toHz;
        // The expected detectorDragMode: 0 moves the low end, 1 the high end, 2 the whole range,
        // and -1 draws a new one.
        int mode;
    };
    // The press point picks the mode on the default range of 200 to 2000 Hz: at either end, near
    // its geometric middle at 632, or outside it at 5000. The target of 40000 lies beyond the top
    // and must be clamped to 20000.
    for (const auto& m : { Mode{ "low end", 200.0f, 400.0f, 0 }, Mode{ "high end", 2000.0f, 40000.0f, 1 },
                           Mode{ "move", 632.0f, 1264.0f, 2 }, Mode{ "draw", 5000.0f, 5100.0f, -1 } })
    {
        DetectorRig rig;
        auto& v = *rig.view;
        BandGestureRecorder recorder (rig.processor);
        // An end is pressed one pixel inside the range, where the press has to grab that end
        // rather than start a new range.
        const float px =
            m.mode == 0 ? v.xFor (m.pressHz) + 1.0f : (m.mode == 1 ? v.xFor (m.pressHz) - 1.0f : v.xFor (m.pressHz));
        const juce::Point<float> down (px, rig.laneY());
        ASSERT_TRUE (v.detectorHit (down)) << m.name;
        rig.press (down);
        EXPECT_EQ (v.detectorDragMode, m.mode) << m.name;
        // The drag covers the pixel distance between the two frequencies, which keeps the
        // one-pixel press offset out of the result.
        rig.drag (down, { px + (v.xFor (m.toHz) - v.xFor (m.pressHz)), down.y });
        // The drag changes the view's preview alone; nothing reaches the processor before the
        // release.
        EXPECT_EQ (recorder.values, 0) << m.name;
        // Copied before the release, to be compared with what is stored afterwards.
        const auto dragged = v.detectorDragRange;
        rig.checkValid (dragged);
        // Sent at the press point, not where the drag ended. The stored range must still match the
        // last dragged one, so the release position has no say.
        rig.release ({ px, down.y });
        EXPECT_TRUE (rig.overridden()) << m.name;
        EXPECT_EQ (recorder.begins, recorder.ends);
        EXPECT_LE (recorder.values, 3) << "low, high and override written once";
        const auto r = rig.range();
        rig.checkValid (r);
        EXPECT_NEAR (r.low, dragged.low, 0.05f) << m.name;
        EXPECT_NEAR (r.high, dragged.high, 0.05f) << m.name;
        switch (m.mode)
        {
            case 0:
                EXPECT_NEAR (r.low, 400.0f, 2.0f);
                EXPECT_NEAR (r.high, 2000.0f, 0.5f);
                break;
            case 1:
                EXPECT_NEAR (r.high, 20000.0f, 0.5f);
                break;
            case 2:
                // Moving keeps the ratio between the ends: going from 632 to 1264 doubles both,
                // and 200 to 2000 becomes 400 to 4000.
                EXPECT_NEAR (r.low, 400.0f, 2.0f);
                EXPECT_NEAR (r.high, 4000.0f, 20.0f);
                break;
            default:
                // 5000 to 5100 is narrower than allowed, so the high end is pushed out to 5000 *
                // 1.18 = 5900.
                EXPECT_NEAR (r.low, 5000.0f, 20.0f);
                EXPECT_NEAR (r.high, 5900.0f, 25.0f) << "at least 1.18 wide";
                break;
        }
    }
}

TEST (MultibandDetector, RightClickAndDoubleClickReset)
{
    DetectorRig rig;
    auto& v = *rig.view;
    rig.processor.setDetectorRange (1, { 300.0f, 900.0f }, 3);
    v.syncBands();
    ASSERT_TRUE (rig.overridden());
    // 5000 Hz lies outside the range of 300 to 900, so a reset works beside the range as well as
    // on it.
    rig.click ({ v.xFor (5000.0f), rig.laneY() }, 1, right);
    EXPECT_FALSE (rig.overridden());

    rig.processor.setDetectorRange (1, { 300.0f, 900.0f }, 3);
    rig.click ({ v.xFor (5000.0f), rig.laneY() });
    rig.click ({ v.xFor (5000.0f), rig.laneY() }, 2);
    EXPECT_FALSE (rig.overridden());

    // Right-click on a value box resets too.
    rig.processor.setDetectorRange (1, { 300.0f, 900.0f }, 3);
    v.syncBands();
    rig.click (v.detectorLabelBounds (0, rig.range()).getCentre(), 1, right);
    EXPECT_FALSE (rig.overridden());
}

// Both ends are listed for each case, so the test also shows that the end not typed stays where it
// was.
struct TypedEnd
{
    int end;
    const char* text;
    float low, high;
};

class TypedDetectorEnd : public ::testing::TestWithParam<TypedEnd>
{
};

TEST_P (TypedDetectorEnd, ClampedAsTheTrackAllows)
{
    const auto c = GetParam();
    DetectorRig rig;
    auto& v = *rig.view;
    const auto box = v.detectorLabelBounds (c.end, rig.range()).getCentre();
    rig.click (box);
    rig.click (box, 2);
    ASSERT_EQ (v.detectorEditBand, 1);
    ASSERT_EQ (v.detectorEditEnd, c.end);
    // While a detector end is being typed, the view listens for presses outside itself; closing
    // the field must end that.
    EXPECT_TRUE (v.outsideClickRegistered);
    v.frequencyEditor.setText (c.text, false);
    pressKey (v.frequencyEditor, juce::KeyPress::returnKey);
    EXPECT_FALSE (v.outsideClickRegistered);
    EXPECT_FALSE (v.frequencyEditor.isVisible());
    EXPECT_TRUE (rig.overridden());
    EXPECT_NEAR (rig.range().low, c.low, 0.5f);
    EXPECT_NEAR (rig.range().high, c.high, 0.5f);
}

// The typed end gives way and the other one stays. A low of 5k is held to 2000 / 1.18 = 1694.9,
// and a high of 210 is lifted to 200 * 1.18 = 236. 10 and 30k stop at 20 and 20000.
INSTANTIATE_TEST_SUITE_P (
    Table, TypedDetectorEnd,
    ::testing::Values (TypedEnd{ 0, "300", 300.0f, 2000.0f }, TypedEnd{ 0, "5k", 2000.0f / 1.18f, 2000.0f },
                       TypedEnd{ 0, "10", 20.0f, 2000.0f }, TypedEnd{ 1, "30k", 200.0f, 20000.0f },
                       TypedEnd{ 1, "210", 200.0f, 236.0f }, TypedEnd{ 1, "1.5 kHz", 200.0f, 1500.0f }),
    [] (const auto& info) { return "Case" + std::to_string (info.index); });

// Runs each way of abandoning a typed detector end on a fresh rig. Afterwards the edit must be
// closed, the outside listener gone, the field hidden and the band without an override.
TEST (MultibandDetector, TypedValueCancels)
{
    enum class Cancel
    {
        escape,
        focusLoss,
        outsidePress,
        pressOnView,
        activeBand,
        bandCount,
        modeTwo,
        garbage
    };
    for (auto how : { Cancel::escape, Cancel::focusLoss, Cancel::outsidePress, Cancel::pressOnView, Cancel::activeBand,
                      Cancel::bandCount, Cancel::modeTwo, Cancel::garbage })
    {
        DetectorRig rig;
        auto& v = *rig.view;
        const auto box = v.detectorLabelBounds (0, rig.range()).getCentre();
        rig.click (box);
        rig.click (box, 2);
        ASSERT_EQ (v.detectorEditBand, 1);
        // 300 is a valid low end, so a cancel that applied the text by mistake would show as an
        // override. The garbage case goes through Return instead and relies on the parser refusing
        // it.
        v.frequencyEditor.setText (how == Cancel::garbage ? "12abc" : "300", false);
        const auto before = rig.snapshot();
        // Belongs to no view, so a press on it counts as outside.
        juce::Component elsewhere;
        switch (how)
        {
            case Cancel::escape:
                pressKey (v.frequencyEditor, juce::KeyPress::escapeKey);
                break;
            case Cancel::focusLoss:
                v.frequencyEditor.onFocusLost();
                break;
            case Cancel::outsidePress:
                // Calls the listener by hand with an event whose component is the unrelated one;
                // the desktop's own routing is exercised in the test that destroys the view.
                v.detectorOutsideClick.mouseDown (juce::MouseEvent (juce::Desktop::getInstance().getMainMouseSource(),
                                                                    {}, left, 1.0f, 0.0f, 0.0f, 0.0f, 0.0f, &elsewhere,
                                                                    &elsewhere, GraveloxTest::nextEventTime(), {},
                                                                    GraveloxTest::nextEventTime(), 1, false));
                break;
            case Cancel::pressOnView:
                rig.click ({ v.xFor (60.0f), rig.bodyY() });
                break;
            case Cancel::activeBand:
                v.setBandSelection (1u, 0);
                break;
            case Cancel::bandCount:
                rig.processor.setPlain ("mbCount", 2.0f);
                // The parameter change alone does not close the field; the view notices the new
                // count when it syncs.
                v.syncBands();
                break;
            case Cancel::modeTwo:
                v.valueDisplayMode = 2;
                // The mode is assigned as a bare member, so the test closes the edit itself; false
                // means drop the text.
                v.finishDetectorEdit (false);
                break;
            case Cancel::garbage:
                pressKey (v.frequencyEditor, juce::KeyPress::returnKey);
                break;
        }
        EXPECT_EQ (v.detectorEditBand, -1) << (int)how;
        EXPECT_FALSE (v.outsideClickRegistered) << (int)how;
        EXPECT_FALSE (v.frequencyEditor.isVisible()) << (int)how;
        EXPECT_FALSE (rig.overridden()) << (int)how;
        // These three do more than close the field: they change the band count, the selection, or
        // click into the plot. The override check above still covers them.
        if (how != Cancel::bandCount && how != Cancel::activeBand && how != Cancel::pressOnView)
        {
            EXPECT_EQ (rig.snapshot(), before) << (int)how;
        }
    }

    // A press inside the view (on the field) does not cancel through the outside listener.
    DetectorRig rig;
    auto& v = *rig.view;
    const auto box = v.detectorLabelBounds (1, rig.range()).getCentre();
    rig.click (box);
    rig.click (box, 2);
    v.detectorOutsideClick.mouseDown (juce::MouseEvent (
        juce::Desktop::getInstance().getMainMouseSource(), {}, left, 1.0f, 0.0f, 0.0f, 0.0f, 0.0f, &v.frequencyEditor,
        &v.frequencyEditor, GraveloxTest::nextEventTime(), {}, GraveloxTest::nextEventTime(), 1, false));
    EXPECT_EQ (v.detectorEditBand, 1);
}

TEST (MultibandDetector, DestroyingTheViewWhileTypingLeavesNoGlobalListener)
{
    // A window elsewhere on the desktop receives a real press after the view is gone: a listener left
    // behind would be called on a deleted view (caught by the sanitizer build). Under Xvfb a window's setup
    // ends in an X error; without an X display JUCE still gives the window a peer, which is all this needs.
    if (juce::SystemStats::getEnvironmentVariable ("DISPLAY", {}).isNotEmpty())
        GTEST_SKIP() << "runs without an X display";
    juce::Component other;
    other.setBounds (0, 0, 50, 50);
    other.addToDesktop (0);
    other.setVisible (true);
    auto* peer = other.getPeer();
    if (peer == nullptr)
        GTEST_SKIP() << "no window peer";
    // Sends a press and its release through the window's peer, so the event takes JUCE's normal
    // route to the desktop's global listeners.
    const auto press = [&]
    {
        const auto t = juce::Time::currentTimeMillis();
        peer->handleMouseEvent (juce::MouseInputSource::InputSourceType::mouse, { 10.0f, 10.0f },
                                Mods::leftButtonModifier, 1.0f, 0.0f, t);
        // Without this release the mouse source would still count the button as held, and the next
        // call would arrive as a drag instead of a new press.
        peer->handleMouseEvent (juce::MouseInputSource::InputSourceType::mouse, { 10.0f, 10.0f }, Mods(), 1.0f, 0.0f,
                                t + 5);
    };

    {
        DetectorRig rig;
        auto& v = *rig.view;
        const auto box = v.detectorLabelBounds (0, rig.range()).getCentre();
        rig.click (box);
        rig.click (box, 2);
        ASSERT_TRUE (v.outsideClickRegistered);
        press();
        EXPECT_EQ (v.detectorEditBand, -1) << "a real press elsewhere cancels through the global listener";
        EXPECT_FALSE (v.outsideClickRegistered);
    }
    {
        DetectorRig rig;
        auto& v = *rig.view;
        const auto box = v.detectorLabelBounds (0, rig.range()).getCentre();
        rig.click (box);
        rig.click (box, 2);
        ASSERT_TRUE (v.outsideClickRegistered);
        rig.parent.removeChildComponent (rig.view.get());
        // Destroys the view with the field open and the listener registered. From here on, only
        // rig members that go to the processor may be used: laneY, for one, would go through the
        // empty pointer.
        rig.view.reset();
        press();
        EXPECT_FALSE (rig.overridden());
    }
    other.removeFromDesktop();
}

//======================================================================================================
// Help

TEST (MultibandHelp, TableInPriorityOrder)
{
    // The layout offers each kind of target: bands 0 and 1 meet at 200 Hz, a linked crossover,
    // while a gap from 1000 to 2000 Hz leaves edge 3 without a partner and gives 1400 Hz to no
    // band.
    MultibandRig rig (900, { { 20.0f, 200.0f }, { 200.0f, 1000.0f }, { 2000.0f, 20000.0f } });
    auto& v = *rig.view;
    v.valueDisplayMode = 1;
    v.setBandSelection (1u, 0);
    const float y = rig.bodyY();
    const auto label = v.frequencyLabelBounds (3, 66.0f, 17.0f).getCentre();
    struct Row
    {
        juce::Point<float> at;
        const char* title;
    };
    // Targets overlap, and the more specific one has to win: at 1400 Hz the point near the plot's
    // bottom offers a new band, while mid-height reports the unprocessed range. The checks after
    // the loop use rows 2 and 9 by index, so reordering the table means updating them.
    const Row rows[] = {
        { { v.xFor (60.0f), v.detectorLane().getCentreY() }, "Band Detector Range" },
        { { v.xFor (1400.0f), v.plot().getBottom() - 5.0f }, "Add Band" },
        { v.bandActionHandle (2, 1).getCentre(), "Remove Band" },
        { v.bandActionHandle (2, 0).getCentre(), "Band Power" },
        { v.bandActionHandle (2, 2).getCentre(), "Solo Band" },
        { label, "Crossover Frequency" },
        { { v.edgeX (3), y }, "Band Boundary" },
        { { v.edgeX (1), y }, "Linked Crossover" },
        { { v.xFor (6000.0f), y }, "Frequency Band" },
        { { v.xFor (1400.0f), y }, "Unprocessed Frequency Range" },
    };
    for (const auto& row : rows)
    {
        juce::String title, text;
        ASSERT_TRUE (v.getHelpAt (row.at, title, text)) << row.title;
        EXPECT_EQ (title, row.title);
        EXPECT_TRUE (text.isNotEmpty());
    }
    juce::String title, text;
    EXPECT_TRUE (v.getHelpAt (rows[2].at, title, text));
    EXPECT_EQ (text, "Click X to remove this band. At least one band must remain.");
    EXPECT_FALSE (v.getHelpAt ({ 2.0f, 2.0f }, title, text)) << "outside the plot";
    const auto down = v.linkedGrip (1).getCentre();
    rig.press (down);
    // The same point gave help in the loop above, so the refusal comes from the edge drag under
    // way.
    EXPECT_FALSE (v.getHelpAt (rows[9].at, title, text)) << "during an edge drag";
    rig.release (down);
}
} // namespace

namespace
{
// The frame's syncBands closes a typed crossover whose pair was unlinked or whose band count changed, and
// hiding the view drops it; none of these writes anything.
TEST (TypedCrossoverCancel, SyncAndHidingDropTheField)
{
    MultibandRig rig (900, { { 20.0f, 1000.0f }, { 1000.0f, 20000.0f } });
    auto& v = *rig.view;
    openLabel (rig, 1);
    rig.processor.setPlain (GraveloxMB::rangeId (1, false), 1500.0f);
    const auto unlinked = rig.snapshot();
    // No key is pressed here: syncing alone has to find the pair unlinked and close the field.
    v.syncBands();
    EXPECT_EQ (v.editEdge, -1);
    EXPECT_FALSE (v.frequencyEditor.isVisible());
    EXPECT_EQ (rig.snapshot(), unlinked);

    // An unrelated model change keeps it open and in place.
    openLabel (rig, 3);
    // Moves band 0's high, which does not touch edge 3, the edge being typed.
    rig.processor.setPlain (GraveloxMB::rangeId (0, true), 800.0f);
    v.syncBands();
    EXPECT_EQ (v.editEdge, 3);
    // The open field is larger than the 66 by 17 label used for clicking, but is placed by the
    // same function, so it follows the label's edge.
    EXPECT_EQ (v.frequencyEditor.getBounds(), v.frequencyLabelBounds (3, 76.0f, 21.0f).toNearestInt());

    rig.processor.setPlain ("mbCount", 3.0f);
    v.syncBands();
    EXPECT_EQ (v.editEdge, -1);

    // The steps above left three bands and an unlinked pair; the crossover must be linked again
    // before its field is opened.
    rig.setBands ({ { 20.0f, 1000.0f }, { 1000.0f, 20000.0f } });
    openLabel (rig, 1);
    const auto before = rig.snapshot();
    v.frequencyEditor.setText ("1500", false);
    // 1500 is valid and would be applied by Return, so an unchanged snapshot shows that hiding
    // discards the text.
    v.setVisible (false);
    EXPECT_EQ (v.editEdge, -1);
    EXPECT_FALSE (v.frequencyEditor.isVisible());
    EXPECT_EQ (rig.snapshot(), before);
}
} // namespace
