/*
 * Drives the detail panel of one EQ point against a real processor and checks its layout,
 * parameter writes, pop-up lists, dragging and drawing. PanelRig binds the panel to a point; tests
 * set parameters, let the panel pick them up through refreshFromParameters or the message loop,
 * act on its child components and read the parameters back. The ids carry the point's number, so a
 * rig for point 2 works on scEq2 ids. GestureRecorder is attached after the setup, so it sees only
 * the writes made by the action under test. Clicks from triggerClick arrive asynchronously, which
 * is why the message loop runs before their results are checked.
 */
#include "ui/views/SidechainEqDetailPanel.h"
#include "PluginProcessor.h"
#include "support/GestureRecorder.h"
#include "support/MouseEvents.h"
#include "support/ProcessorFixture.h"
#include "support/RenderHarness.h"

#include <gtest/gtest.h>

using GraveloxTest::GestureRecorder;
using GraveloxTest::mouseEventAt;
using GraveloxTest::plainValue;
using GraveloxTest::setPlainValue;

namespace
{
/** A panel bound to a point inside a parent the size of an editor. */
template <typename Processor> struct PanelRig
{
    // The callback is set last, so layout changes fired while the panel is first bound are not
    // counted. The default bounds are the 180 by 64 reference size of the compact form.
    explicit PanelRig (int point = 2, juce::Rectangle<int> bounds = { 300, 200, 180, 64 })
    {
        parent.setBounds (0, 0, 950, 600);
        parent.addAndMakeVisible (panel);
        panel.setBounds (bounds);
        panel.showBand (point);
        panel.onLayoutChanged = [this] { ++layoutChanges; };
    }
    ~PanelRig()
    {
        // The callback is dropped first because it writes to this rig. Showing -1 then unbinds the
        // panel while the processor still exists.
        panel.onLayoutChanged = nullptr;
        panel.showBand (-1);
        parent.removeChildComponent (&panel);
    }
    // Called from the panel's initialiser, before the rig is fully built. That works because it
    // uses its argument and no member.
    juce::AudioProcessorValueTreeState& treeOf (NewProjectAudioProcessor& p) { return p.getParameters(); }
    float get (const juce::String& id)
    {
        auto* p = treeOf (processor).getParameter (id);
        return p->convertFrom0to1 (p->getValue());
    }
    // Writes as a host would, without opening a gesture. A recorder attached earlier would see it
    // as a write outside any gesture.
    void set (const juce::String& id, float v)
    {
        auto* p = treeOf (processor).getParameter (id);
        p->setValueNotifyingHost (p->convertTo0to1 (v));
    }
    /** Mouse event on a component at a point given in top-level coordinates. */
    juce::MouseEvent at (juce::Component& c, juce::Point<int> screen,
                         juce::ModifierKeys m = juce::ModifierKeys::leftButtonModifier)
    {
        // Starting from screen coordinates keeps the pointer where it is while the panel moves
        // under it; the local position then changes as it does in a real drag.
        return mouseEventAt (c, c.getLocalPoint (nullptr, screen).toFloat(), 1, m);
    }

    // Declared before the panel, which is built from its parameter tree and so must be destroyed
    // first.
    Processor processor;
    juce::Component parent;
    SidechainEqDetailPanel panel{ treeOf (processor) };
    int layoutChanges = 0;
};
using RealRig = PanelRig<NewProjectAudioProcessor>;
} // namespace

//======================================================================================================
// Layout

TEST (SidechainEqDetailPanel, LayoutAtThreeWidthsCompactAndHarmonic)
{
    for (const int width : { 180, 90, 360 })
        for (const bool harmonic : { false, true })
        {
            RealRig rig (2);
            // Type 5 is the Harmonic Peak, which has a third row for spread and parity; type 2 is
            // the plain Peak.
            rig.set ("scEq2_type", harmonic ? 5.0f : 2.0f);
            rig.panel.refreshFromParameters();
            // Heights keep the proportion to the width: 64 and 94 at 180, 32 and 47 at 90, 128 and
            // 188 at 360.
            rig.panel.setSize (width, harmonic ? 94 * width / 180 : 64 * width / 180);
            const double s = width / 180.0;
            // Each figure of the 180-wide layout is scaled and rounded on its own, and the results
            // are then added. At width 90 the power button's x is 90 - 7 - 10 = 73, while scaling
            // the finished 148 would give 74.
            auto R = [s] (double v) { return (int)std::lround (v * s); };
            auto& p = rig.panel;
            const int powerX = width - R (13) - R (19);
            // The button is centred in the 23-high title row: 5 + 11.5 - 9.5 = 7 at width 180.
            EXPECT_EQ (
                p.powerButton.getBounds(),
                juce::Rectangle<int> (powerX, (int)std::lround (R (5) + R (23) / 2.0 - R (19) / 2.0), R (19), R (19)))
                << width;
            const int removeX = powerX - R (4) - R (23);
            EXPECT_EQ (p.removeButton.getBounds(), juce::Rectangle<int> (removeX, R (5), R (23), R (23)));
            // The title ends 8 units before the remove button: 121 - 15 = 106 wide at width 180.
            // The minimum of 80 is not reached at any of the three widths.
            EXPECT_EQ (p.titleLabel.getBounds(),
                       juce::Rectangle<int> (R (7), R (5), std::max (removeX - R (15), R (80)), R (23)));
            EXPECT_EQ (p.typeButton.getBounds(), juce::Rectangle<int> (R (7), R (32), R (harmonic ? 113 : 94), R (24)));
            // Both forms end 7 units before the right edge: 105 + 68 and 126 + 47 are both 173 at
            // width 180.
            EXPECT_EQ (p.slopeLabel.getBounds(),
                       juce::Rectangle<int> (R (harmonic ? 126 : 105), R (32),
                                             std::max (1, width - R (harmonic ? 133 : 112)), R (24)));
            EXPECT_EQ (p.parityButton.isVisible(), harmonic);
            EXPECT_EQ (p.spreadLabel.isVisible(), harmonic);
            if (harmonic)
            {
                EXPECT_EQ (p.spreadLabel.getBounds(), juce::Rectangle<int> (R (54), R (62), R (53), R (24)));
                EXPECT_EQ (p.parityButton.getBounds(),
                           juce::Rectangle<int> (R (111), R (62), std::max (1, width - R (118)), R (24)));
            }
            EXPECT_EQ (p.selectorRowHeight, std::max (1, R (22)));
        }
    // The figures of a 180-wide panel.
    RealRig rig (2);
    // Literal numbers for the rig's default size. They would still catch a mistake that the
    // formulas above share with the panel.
    EXPECT_EQ (rig.panel.powerButton.getBounds(), juce::Rectangle<int> (148, 7, 19, 19));
    EXPECT_EQ (rig.panel.removeButton.getX(), 121);
    EXPECT_EQ (rig.panel.titleLabel.getBounds(), juce::Rectangle<int> (7, 5, 106, 23));
    EXPECT_EQ (rig.panel.typeButton.getBounds(), juce::Rectangle<int> (7, 32, 94, 24));
    EXPECT_EQ (rig.panel.slopeLabel.getBounds(), juce::Rectangle<int> (105, 32, 68, 24));
}

//======================================================================================================
// Edits

namespace
{
// One change of type: the type and order before, the type chosen from the list, and the order and
// field text expected afterwards.
struct TypeCase
{
    const char* name;
    int from;
    float orderBefore;
    int to;
    float orderAfter;
    const char* text;
};
class PanelTypeChange : public ::testing::TestWithParam<TypeCase>
{
};
} // namespace

TEST_P (PanelTypeChange, OrderFollowsTheTypeAndTheFieldShowsIt)
{
    const auto& c = GetParam();
    RealRig rig (2);
    rig.set ("scEq2_type", (float)c.from);
    rig.set ("scEq2_order", c.orderBefore);
    rig.panel.refreshFromParameters();
    // Clears what the refresh may have counted, so the check below sees only the click's layout
    // change.
    rig.layoutChanges = 0;
    GestureRecorder recorder (rig.processor);
    rig.panel.typeItems[(size_t)c.to].triggerClick();
    // Lets the posted click arrive; without it nothing would have been written yet.
    juce::MessageManager::getInstance()->runDispatchLoopUntil (10);
    EXPECT_EQ (rig.get ("scEq2_type"), (float)c.to);
    EXPECT_NEAR (rig.get ("scEq2_order"), c.orderAfter, 1e-3f);
    EXPECT_EQ (rig.panel.slopeLabel.getText(), c.text);
    EXPECT_TRUE (recorder.balanced()) << recorder.describe();
    EXPECT_TRUE (recorder.allWritesInsideGestures());
    EXPECT_EQ (rig.layoutChanges, 1);
    // Entering the Harmonic Peak has to write 8 as the first order value. The recorder keeps
    // normalised values, so the first one is converted back before it is compared.
    if (c.to == 5 && c.from != 5)
    {
        const auto& values = recorder.records["scEq2_order"].values;
        ASSERT_FALSE (values.empty());
        auto* p = rig.processor.getParameters().getParameter ("scEq2_order");
        EXPECT_NEAR (p->convertFrom0to1 (values.front()), 8.0f, 1e-3f); // 8 written first
    }
}

// An order of 1 is 6 dB/oct, so 8 reads as 48 dB/oct, while for type 5 the same 8 is a count,
// "8x". A High Pass may go down to 1/6, which a Peak raises to 1; 40 is more than a Low Pass takes
// and is cut to 16, or 96 dB/oct. The lambda names the tests after the cases, so names must be
// unique and hold only letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P (SidechainEqDetailPanel, PanelTypeChange,
                          ::testing::Values (TypeCase{ "PeakToHarmonic", 2, 2.0f, 5, 8.0f, "8x" },
                                             TypeCase{ "HarmonicToPeak", 5, 8.0f, 2, 8.0f, "48 dB/oct" },
                                             TypeCase{ "PeakToHighPass", 2, 1.0f, 0, 1.0f, "6 dB/oct" },
                                             TypeCase{ "HighPassToPeak", 0, 1.0f / 6.0f, 2, 1.0f, "6 dB/oct" },
                                             TypeCase{ "HarmonicToLowPassClamps", 5, 40.0f, 4, 16.0f, "96 dB/oct" }),
                          [] (const auto& info) { return std::string (info.param.name); });

TEST (SidechainEqDetailPanel, TypedSlopeCountAndSpread)
{
    {
        RealRig rig (2);
        auto& label = rig.panel.slopeLabel;
        // A typed slope is divided by 6 to get the order: 12 becomes 2.
        label.setText ("12", juce::sendNotificationSync);
        EXPECT_NEAR (rig.get ("scEq2_order"), 2.0f, 1e-3f);
        // 0.5 / 6 is about 0.08, which is raised to the minimum. The leading space and the unit do
        // not disturb the parsing.
        label.setText (" 0.5 dB", juce::sendNotificationSync); // a Peak's minimum is 1
        EXPECT_NEAR (rig.get ("scEq2_order"), 1.0f, 1e-3f);
        // The comma is read as a decimal point: 13.3 / 6 = 133 / 60, about 2.217.
        label.setText ("13,3", juce::sendNotificationSync);
        EXPECT_NEAR (rig.get ("scEq2_order"), 133.0f / 60.0f, 1e-3f);
        label.setText ("steep", juce::sendNotificationSync); // no number: the minimum
        EXPECT_NEAR (rig.get ("scEq2_order"), 1.0f, 1e-3f);
        // From here the field holds a count instead of a slope, so the typed number is no longer
        // divided by 6.
        rig.set ("scEq2_type", 5.0f);
        rig.panel.refreshFromParameters();
        label.setText ("none", juce::sendNotificationSync);
        EXPECT_NEAR (rig.get ("scEq2_order"), 1.0f, 1e-3f);
        // Counts are whole numbers, so 12.6 is rounded to 13 and the field shows the rounded
        // value.
        label.setText ("12.6", juce::sendNotificationSync);
        EXPECT_NEAR (rig.get ("scEq2_order"), 13.0f, 1e-3f);
        EXPECT_EQ (label.getText(), "13x");
    }
    {
        RealRig rig (1);
        rig.set ("scEq1_type", 5.0f);
        rig.panel.refreshFromParameters();
        GestureRecorder recorder (rig.processor);
        // Spread accepts the comma as well, and the field rewrites the text with a point and a
        // percent sign.
        rig.panel.spreadLabel.setText ("12,5", juce::sendNotificationSync);
        EXPECT_NEAR (rig.get ("scEq1_spread"), 12.5f, 1e-3f);
        EXPECT_EQ (rig.panel.spreadLabel.getText(), "12.5 %");
        // Text without a number gives the minimum, which is 0 for spread.
        rig.panel.spreadLabel.setText ("x", juce::sendNotificationSync);
        EXPECT_NEAR (rig.get ("scEq1_spread"), 0.0f, 1e-3f);
        EXPECT_TRUE (recorder.balanced()) << recorder.describe();
    }
}

TEST (SidechainEqDetailPanel, PowerFromMutedWritesOn)
{
    RealRig rig (2);
    // The value 1 is muted, and the button shows it as switched off; 0 is on. The two clicks below
    // go from 1 to 0 and back to 1.
    rig.set ("scEq2_en", 1.0f);
    rig.panel.refreshFromParameters();
    EXPECT_FALSE (rig.panel.powerButton.getToggleState());
    GestureRecorder recorder (rig.processor);
    rig.panel.powerButton.triggerClick();
    juce::MessageManager::getInstance()->runDispatchLoopUntil (10);
    EXPECT_EQ (rig.get ("scEq2_en"), 0.0f);
    rig.panel.powerButton.triggerClick();
    juce::MessageManager::getInstance()->runDispatchLoopUntil (10);
    EXPECT_EQ (rig.get ("scEq2_en"), 1.0f); // Muted, never Off
    EXPECT_TRUE (recorder.balanced()) << recorder.describe();
    // One complete gesture for each of the two clicks.
    EXPECT_EQ (recorder.begins ("scEq2_en"), 2);
}

TEST (SidechainEqDetailPanel, HostChangesShowWithinOneTickExceptInAFieldBeingEdited)
{
    RealRig rig (2);
    // Nothing calls refreshFromParameters here. The panel has to notice the host's changes by
    // itself within the 90 ms that the message loop runs.
    rig.set ("scEq2_order", 3.0f);
    rig.set ("scEq2_type", 1.0f);
    juce::MessageManager::getInstance()->runDispatchLoopUntil (90);
    EXPECT_EQ (rig.panel.slopeLabel.getText(), "18 dB/oct");
    EXPECT_EQ (rig.panel.typeButton.getButtonText(), "Low Shelf");
    // Two parameters changed, yet the layout callback fires once.
    EXPECT_EQ (rig.layoutChanges, 1);
    juce::MessageManager::getInstance()->runDispatchLoopUntil (90);
    EXPECT_EQ (rig.layoutChanges, 1); // refreshes without a change fire nothing

    // With the editor open, a host change must not replace the text under the user's cursor, so
    // the field keeps 18 dB/oct although the order is already 4.
    rig.panel.slopeLabel.showEditor();
    ASSERT_TRUE (rig.panel.slopeLabel.isBeingEdited());
    rig.set ("scEq2_order", 4.0f);
    juce::MessageManager::getInstance()->runDispatchLoopUntil (90);
    EXPECT_EQ (rig.panel.slopeLabel.getText(), "18 dB/oct");
    // The argument discards the editor's contents. The old text is therefore not written back over
    // the host's 4, and the next refresh shows 24 dB/oct.
    rig.panel.slopeLabel.hideEditor (true);
    juce::MessageManager::getInstance()->runDispatchLoopUntil (90);
    EXPECT_EQ (rig.panel.slopeLabel.getText(), "24 dB/oct");
}

TEST (SidechainEqDetailPanel, SwitchingPointMidDragEndsTheOldPointsGestures)
{
    RealRig rig (2);
    GestureRecorder recorder (rig.processor);
    int ends = 0;
    rig.panel.onEndNodeDrag = [&] { ++ends; };
    // Returning true permits the panel drag; a later test covers a refusal.
    rig.panel.onBeginNodeDrag = [] (int) { return true; };
    auto& label = rig.panel.slopeLabel;
    label.mouseDown (mouseEventAt (label, { 10.0f, 10.0f }));
    // Ten pixels upwards start a value drag, which opens a gesture on the order of point 2.
    label.mouseDrag (mouseEventAt (label, { 10.0f, 0.0f }));
    EXPECT_TRUE (recorder.isOpen ("scEq2_order"));
    rig.panel.mouseDown (mouseEventAt (rig.panel, { 60.0f, 10.0f }));
    EXPECT_TRUE (rig.panel.draggingPanel);
    // Two drags are open at this moment, one on the slope field and one on the panel. Both must
    // end before the panel is bound to point 3, or the host would be left with an open gesture on
    // a parameter the panel no longer shows.
    rig.panel.showBand (3);
    EXPECT_FALSE (label.dragging);
    EXPECT_FALSE (rig.panel.draggingPanel);
    EXPECT_EQ (ends, 1);
    EXPECT_TRUE (recorder.balanced()) << recorder.describe();
    // Binding the same point again only refreshes.
    rig.panel.showBand (3);
    EXPECT_TRUE (recorder.balanced()) << recorder.describe();
    // The hook refers to a local counter that is destroyed before the rig, whose destructor calls
    // showBand again.
    rig.panel.onEndNodeDrag = nullptr;
}

//======================================================================================================
// Lists

TEST (SidechainEqDetailPanel, TypeListOpensBesideThePanelAndStaysInsideTheParent)
{
    RealRig rig (2);
    auto& p = rig.panel;
    p.setTypeMenuExpanded (true);
    // The list is a child of the panel's parent, so it can reach beyond the panel's own bounds.
    ASSERT_EQ (p.typeMenu.getParentComponent(), &rig.parent);
    EXPECT_TRUE (p.typeButton.listOpen);
    // Room below: opens downwards from the type button, six rows of 22.
    EXPECT_EQ (p.typeMenu.getBounds(), juce::Rectangle<int> (307, 256, (int)std::lround (1.1 * 113), 132));
    // With the panel at (300, 200), the list starts at 300 + 7 and 200 + 32 + 24, which is (307,
    // 256). The sixth row begins at 5 * 22 = 110 and ends at 132, the height of the list.
    EXPECT_EQ (p.typeItems[5].getBounds(), juce::Rectangle<int> (0, 110, p.typeMenu.getWidth(), 22));

    // Near the bottom: upwards, above the panel's top edge.
    p.setTopLeftPosition (300, 560);
    // Opening downwards would need 560 + 56 + 132 = 748 in a parent 600 high.
    EXPECT_EQ (p.typeMenu.getBottom(), 560);
    EXPECT_EQ (p.typeMenu.getHeight(), 132);
    // Little room on both sides: rows shrink, never below 1 px.
    rig.parent.setSize (950, 70);
    // In a parent 70 high this leaves 3 px above the panel and 11 px below the type button, where
    // six full rows need 132.
    p.setTopLeftPosition (300, 3);
    p.positionTypeMenu();
    EXPECT_GE (p.typeItems[0].getHeight(), 1);
    EXPECT_LT (p.typeItems[0].getHeight(), 22);
    EXPECT_EQ (p.typeMenu.getHeight(), 6 * p.typeItems[0].getHeight());
    // At the right edge the list moves left.
    rig.parent.setSize (950, 600);
    p.setTopLeftPosition (940, 200);
    // Placed at the button, the list would run from 947 to 1071. It is moved left until its right
    // edge meets the parent's at 950.
    EXPECT_EQ (p.typeMenu.getRight(), 950);

    // Opening the parity list of a point that is not a Harmonic Peak does nothing; hiding closes the list.
    p.setParityMenuExpanded (true);
    EXPECT_FALSE (p.parityMenu.isVisible());
    p.setVisible (false);
    EXPECT_FALSE (p.typeMenu.isVisible());
    // Closing also takes the list out of the parent, where it would otherwise stay behind as a
    // sibling of the hidden panel.
    EXPECT_EQ (p.typeMenu.getParentComponent(), nullptr);
    EXPECT_FALSE (p.typeButton.listOpen);
}

TEST (SidechainEqDetailPanel, EscapeClosesParityThenTypeThenFiresTheHook)
{
    RealRig rig (2);
    auto& p = rig.panel;
    const juce::KeyPress escape (juce::KeyPress::escapeKey);
    EXPECT_FALSE (p.keyPressed (escape)); // no list, no hook: travels on
    int escapes = 0;
    p.onEscape = [&] { ++escapes; };
    rig.set ("scEq2_type", 5.0f);
    p.refreshFromParameters();
    p.setParityMenuExpanded (true);
    ASSERT_TRUE (p.parityMenu.isVisible());
    // The two lists exclude each other, so the parity list has to be opened again before its
    // Escape can be tested.
    p.setTypeMenuExpanded (true); // closes the parity list
    EXPECT_FALSE (p.parityMenu.isVisible());
    p.setTypeMenuExpanded (false);
    p.setParityMenuExpanded (true);
    // The form with a second argument is the key listener's, as if Escape had been pressed inside
    // the slope field.
    EXPECT_TRUE (p.keyPressed (escape, &p.slopeLabel));
    EXPECT_FALSE (p.parityMenu.isVisible());
    p.setTypeMenuExpanded (true);
    EXPECT_TRUE (p.keyPressed (escape));
    EXPECT_FALSE (p.typeMenu.isVisible());
    // An Escape that closes a list is used up by that and does not reach the hook. With both lists
    // closed, the next one does.
    EXPECT_EQ (escapes, 0);
    EXPECT_TRUE (p.keyPressed (escape));
    EXPECT_EQ (escapes, 1);
    EXPECT_FALSE (p.keyPressed (juce::KeyPress ('a')));
    // Cleared because it refers to the local counter, which is destroyed before the rig.
    p.onEscape = nullptr;

    // Moving the panel to another parent closes an open list.
    p.setTypeMenuExpanded (true);
    juce::Component other;
    other.setBounds (0, 0, 400, 400);
    other.addAndMakeVisible (p);
    EXPECT_FALSE (p.typeMenu.isVisible());
    // Puts the panel back, since the other parent is destroyed before the rig and the rig's
    // destructor removes the panel from its own parent.
    rig.parent.addAndMakeVisible (p);
}

//======================================================================================================
// Panel drag

TEST (SidechainEqDetailPanel, BackgroundAndTitleDragThePanelButtonsAndFieldsDoNot)
{
    RealRig rig (2);
    auto& p = rig.panel;
    std::vector<juce::Point<int>> offsets;
    int begins = 0, ends = 0;
    // The hook is told which point is bound, and its result decides whether the drag may start.
    p.onBeginNodeDrag = [&] (int point)
    {
        EXPECT_EQ (point, 2);
        ++begins;
        return true;
    };
    p.onDragNode = [&] (juce::Point<int> o) { offsets.push_back (o); };
    p.onEndNodeDrag = [&] { ++ends; };

    // The presses are handed to the panel's own handler with the child as the event's component,
    // so the panel has to sort them out. The casts give the list one common pointer type.
    for (juce::Component* c : { (juce::Component*)&p.typeButton, (juce::Component*)&p.slopeLabel,
                                (juce::Component*)&p.powerButton, (juce::Component*)&p.removeButton })
    {
        p.mouseDown (rig.at (*c, c->getScreenBounds().getCentre()));
        EXPECT_FALSE (p.draggingPanel);
    }
    EXPECT_EQ (begins, 0);
    // The title ignores clicks, so its presses reach the panel as its own.
    bool titleClicks = true, titleChildClicks = true;
    p.titleLabel.getInterceptsMouseClicks (titleClicks, titleChildClicks);
    EXPECT_FALSE (titleClicks);
    // An offset of (40, 12) lies on the title, which covers x 7 to 113 and y 5 to 28.
    const auto press = p.getScreenBounds().getTopLeft() + juce::Point<int> (40, 12);
    const auto down = rig.at (p, press);
    p.mouseDown (down);
    p.mouseDown (down); // the listener's second delivery changes nothing
    EXPECT_TRUE (p.draggingPanel);
    EXPECT_EQ (begins, 1);
    // 300 + 25 and 200 - 10. Movement is measured from the press, so the next drag starts again
    // from (300, 200) and not from here.
    p.mouseDrag (rig.at (p, press + juce::Point<int> (25, -10)));
    EXPECT_EQ (p.getPosition(), juce::Point<int> (325, 190));
    p.mouseDrag (rig.at (p, press + juce::Point<int> (2000, -900)));
    EXPECT_EQ (p.getPosition(), juce::Point<int> (950 - 180, 0)); // kept inside
    ASSERT_EQ (offsets.size(), 2u);
    // The hook gets the raw pointer offset although the panel itself stopped at the parent's edge.
    EXPECT_EQ (offsets.back(), juce::Point<int> (2000, -900)); // passed on unlimited
    const auto up = rig.at (p, press);
    p.mouseUp (up);
    // A second release, like the second press, must not be counted: the drag ends once.
    p.mouseUp (up);
    EXPECT_EQ (ends, 1);
    EXPECT_FALSE (p.draggingPanel);

    // A refused drag does not move the panel.
    p.onBeginNodeDrag = [] (int) { return false; };
    p.mouseDown (rig.at (p, p.getScreenBounds().getCentre()));
    EXPECT_FALSE (p.draggingPanel);
    // The hooks refer to locals that are destroyed before the rig, so they are dropped here.
    p.onBeginNodeDrag = nullptr;
    p.onDragNode = nullptr;
    p.onEndNodeDrag = nullptr;
}

//======================================================================================================
// Drawing

TEST (SidechainEqDetailPanel, ListRowsShowChoiceGlyphsInsetsAndSkipHiddenRows)
{
    for (const float scale : { 1.0f, 2.0f })
    {
        RealRig rig (2);
        auto& p = rig.panel;
        // Strong red and green let the scans below tell glyphs, drawn in the accent, from text by
        // their channels.
        p.accentColour = juce::Colour (255, 40, 40);
        p.textColour = juce::Colour (40, 255, 40);
        // Hands the new colours to the lists before they are rendered.
        p.applySelectorStyle();
        p.setTypeMenuExpanded (true);
        const auto list = GraveloxTest::renderComponent (p.typeMenu, scale);
        list.save ("eq-type-list-x" + juce::String ((int)scale));
        const int rowH = p.typeItems[0].getHeight();
        const auto B = p.fillColour.darker (0.14f);
        // Row 2 (Peak, the current type) in the chosen look: accent darkened.
        const auto chosen = p.accentColour.darker (0.82f);
        // Read 2 units from the right edge, at mid height of row 2, away from glyph and text. Row
        // 0 at the same x shows the plain list background.
        EXPECT_EQ (list.at (p.typeMenu.getWidth() - 2.0f, 2.5f * rowH), chosen);
        EXPECT_EQ (list.at (p.typeMenu.getWidth() - 2.0f, 0.5f * rowH), B);
        auto rowInk = [&] (int row, auto test)
        {
            juce::Rectangle<float> box;
            for (int py = (int)(row * rowH * scale); py < (int)((row + 1) * rowH * scale); ++py)
                for (int px = 0; px < (int)(p.typeMenu.getWidth() * scale); ++px)
                    if (test (list.pixel (px, py)))
                        box = box.isEmpty() ? juce::Rectangle<float> ((float)px, (float)py, 1.0f, 1.0f)
                                            : box.getUnion ({ (float)px, (float)py, 1.0f, 1.0f });
            return box / scale;
        };
        // The chosen row's background passes this test too: 255 / 1.82 is about 140 red and 40 /
        // 1.82 about 22 green. That is why the glyph is measured in row 0, which is not chosen.
        auto red = [] (juce::Colour c) { return c.getRed() > 120 && c.getGreen() < 90; };
        auto green = [] (juce::Colour c) { return c.getGreen() > 120 && c.getRed() < 90; };
        // Glyph left in the accent, text right of 1.27 row heights.
        const auto glyph = rowInk (0, red), text = rowInk (0, green);
        ASSERT_FALSE (glyph.isEmpty());
        ASSERT_FALSE (text.isEmpty());
        EXPECT_LT (glyph.getRight(), 1.27f * rowH);
        // The allowance of 1 covers antialiased pixels at the edge of a letter.
        EXPECT_GE (text.getX(), 1.27f * rowH - 1.0f);

        // The parity list: no glyphs, centred text.
        rig.set ("scEq2_type", 5.0f);
        // The parity list opens only for a Harmonic Peak, so the type has to be refreshed first.
        p.refreshFromParameters();
        p.setParityMenuExpanded (true);
        p.parityItems[1].setButtonText ({});
        p.parityItems[2].setVisible (false);
        const auto parity = GraveloxTest::renderComponent (p.parityMenu, scale);
        const int ph = p.parityItems[0].getHeight();
        const int w = p.parityMenu.getWidth();
        bool redSeen = false, row1Text = false;
        for (int py = 0; py < (int)(3 * ph * scale); ++py)
            for (int px = 0; px < (int)(w * scale); ++px)
            {
                const auto c = parity.pixel (px, py);
                // The first row is left out of the search for red, and the chosen row's background
                // is excluded by its exact colour because it would count as red. Green is looked
                // for only in row 1, whose text was emptied.
                redSeen = redSeen || (py > (int)(ph * scale) && red (c) && c != p.accentColour.darker (0.82f));
                row1Text = row1Text || (py >= (int)(ph * scale) && py < (int)(2 * ph * scale) && green (c));
            }
        EXPECT_FALSE (row1Text);                        // empty text: background only
        EXPECT_EQ (parity.at (w - 2.0f, 2.5f * ph), B); // hidden row: list background
        p.parityItems[1].setButtonText ("Odd");
        p.parityItems[2].setVisible (true);
    }
}

TEST (SidechainEqDetailPanel, RendersAtScaleOneAndTwo)
{
    for (const float scale : { 1.0f, 2.0f })
        for (const int type : { 2, 5 })
        {
            RealRig rig (2);
            rig.set ("scEq2_type", (float)type);
            rig.panel.refreshFromParameters();
            rig.panel.setSize (180, type == 5 ? 94 : 64);
            const auto r = GraveloxTest::renderComponent (rig.panel, scale, juce::Colour (20, 21, 25));
            r.save ("eq-panel-" + juce::String (type) + "-x" + juce::String ((int)scale));
            // Body inset by 4: the corner stays background, the middle is the panel.
            EXPECT_EQ (r.at (1.0f, 1.0f), juce::Colour (20, 21, 25));
            // The centre must differ from the background, which shows that the corner kept its
            // colour because of the inset and not because nothing was drawn.
            EXPECT_NE (r.at (90.0f, 30.0f), juce::Colour (20, 21, 25));
            EXPECT_EQ (rig.panel.titleLabel.getText(), "EQ BAND 2");
        }
}

TEST (SidechainEqDetailPanel, ShadowAndGrainAreBuiltOncePerSizeAndDensity)
{
    RealRig rig (2);
    for (int i = 0; i < 3; ++i)
        GraveloxTest::renderComponent (rig.panel, 1.0f);
    // Three renders at one size and density share the same shadow and grain.
    EXPECT_EQ (rig.panel.shadowRebuilds, 1);
    EXPECT_EQ (rig.panel.panelGrain.rebuilds, 1);
    GraveloxTest::renderComponent (rig.panel, 2.0f);
    GraveloxTest::renderComponent (rig.panel, 2.0f);
    // The new density costs one more build, and the second render at scale 2 reuses it. The resize
    // below adds the third.
    EXPECT_EQ (rig.panel.shadowRebuilds, 2);
    rig.panel.setSize (200, 70);
    GraveloxTest::renderComponent (rig.panel, 2.0f);
    EXPECT_EQ (rig.panel.shadowRebuilds, 3);
}

TEST (SidechainEqDetailPanel, PointsAboveTenUnbindAndSpreadDragsInOneGesture)
{
    RealRig rig (2);
    // Points above ten have no panel, so the panel lets go of point 2 and hides.
    rig.panel.showBand (11);
    EXPECT_LE (rig.panel.currentPoint, 0);
    EXPECT_FALSE (rig.panel.isVisible());
    rig.panel.showBand (1);
    rig.set ("scEq1_type", 5.0f);
    rig.panel.refreshFromParameters();
    ASSERT_TRUE (rig.panel.spreadLabel.isVisible());
    GestureRecorder recorder (rig.processor);
    auto& spread = rig.panel.spreadLabel;
    const float before = rig.get ("scEq1_spread");
    spread.mouseDown (mouseEventAt (spread, { 10.0f, 10.0f }));
    spread.mouseDrag (mouseEventAt (spread, { 10.0f, 0.0f })); // 10 px in a 180 px panel: 5 steps of 1 %
    // The total is now 14 px from the press, and 2 px make one step at this width, so the spread
    // ends 7 % above its start.
    spread.mouseDrag (mouseEventAt (spread, { 10.0f, -4.0f }));
    spread.mouseUp (mouseEventAt (spread, { 10.0f, -4.0f }, 1, {}));
    EXPECT_NEAR (rig.get ("scEq1_spread"), before + 7.0f, 0.051f);
    EXPECT_EQ (recorder.begins ("scEq1_spread"), 1);
    // Two movements give two writes inside a single gesture.
    EXPECT_EQ (recorder.writes ("scEq1_spread"), 2);
    EXPECT_TRUE (recorder.balanced()) << recorder.describe();
    EXPECT_TRUE (recorder.allWritesInsideGestures());
}

TEST (SidechainEqDetailPanel, AdvancedControlsCallEndsEditsAndClosesListsButStaysCompact)
{
    RealRig rig (2);
    GestureRecorder recorder (rig.processor);
    int dragEnds = 0;
    // Wraps the panel's own handler to count its calls. The capture copies the old handler before
    // the assignment replaces it, and it must still be called, since the drag's end is handled
    // there.
    rig.panel.slopeLabel.onDragEnd = [&, previous = rig.panel.slopeLabel.onDragEnd]
    {
        ++dragEnds;
        previous();
    };
    auto& label = rig.panel.slopeLabel;
    label.mouseDown (mouseEventAt (label, { 10.0f, 10.0f }));
    label.mouseDrag (mouseEventAt (label, { 10.0f, 0.0f }));
    // Now a value drag is in progress and a list is open, so the next call has both to clean up.
    rig.panel.setTypeMenuExpanded (true);
    rig.panel.setAdvancedControlsVisible (true);
    EXPECT_EQ (dragEnds, 1);
    EXPECT_FALSE (label.dragging);
    EXPECT_FALSE (rig.panel.typeMenu.isVisible());
    EXPECT_TRUE (recorder.balanced()) << recorder.describe();
    rig.panel.resized();
    // The same bounds as in the compact layout at width 180: asking for the advanced controls does
    // not change the arrangement.
    EXPECT_EQ (rig.panel.typeButton.getBounds(), juce::Rectangle<int> (7, 32, 94, 24)); // compact form
}
