/*
 * Drives a preset bar through opening its browser box, choosing in it and answering its
 * confirmation menus, and checks what reaches the hooks. A recorder bound to the bar supplies
 * lists and answers and notes the loads, saves, deletes and other calls. Choices enter through
 * handleBrowserResult or through real pop-ups on a desktop bar, and tests that need such pop-ups
 * are skipped without a display. Outcomes can arrive through the message loop, so tests pump it
 * before looking. While the busy flag is set a further opening is refused, so a menu or box must
 * be closed before the next one.
 */
#include "ui/panels/PresetSelectorTestSupport.h"

#include "support/RenderHarness.h"

#include <gtest/gtest.h>

#include <memory>

using GraveloxTest::chooseInOpenMenu;
using GraveloxTest::DesktopBar;
using GraveloxTest::openMenuHeaders;
using GraveloxTest::openMenuWindow;
using GraveloxTest::PresetHookRecorder;
using GraveloxTest::pump;

namespace
{
// Expected indexes below refer to this order: 0 is Init, 1 Drums/Punch, 2 Drums/Kick/Deep and 3
// Vocals/Air.
const juce::StringArray list{ "Init", "Drums/Punch", "Drums/Kick/Deep", "Vocals/Air" };

// GTEST_SKIP returns from the function it stands in, so this must be used in the test body itself.
// Inside a helper it would end just the helper and the test would go on without a window.
#define REQUIRE_PEER(d)                                                                                                \
    if (! (d).hasPeer())                                                                                               \
    GTEST_SKIP() << "pop-ups need an X display (xvfb-run)"

/** Ends any menu or box a failing test left open. */
struct CloseLeftovers
{
    // Tests declare this object first, so it is destroyed last, after the bar, and also when a
    // failed ASSERT returns early. The pump lets the dismissed menus finish closing before the
    // next test starts.
    ~CloseLeftovers()
    {
        juce::PopupMenu::dismissAllActiveMenus();
        pump (20);
    }
};
} // namespace

TEST (PresetBrowserSizes, FollowTheBarAndTheMonitor)
{
    struct Case
    {
        int barHeight, barWidth;
        juce::Rectangle<int> monitor;
        PresetSelector::BrowserSizes expected;
    };
    // baseWidth is the bar's width plus actionsWidth, 400 + 229 = 629, but is held to maxWidth:
    // 100 + 229 is cut to 200. maxWidth is the monitor's width less 24, or 200 on the two narrow
    // monitors. Bars 47 and 60 high share a row height of 40. The heights 240 and 186 on the
    // lowest monitors equal six rows of 40 and of 31.
    const Case cases[] = {
        { 36, 400, { 0, 0, 1920, 1080 }, { 31, 540, 229, 1896, 629 } },
        { 20, 400, { 0, 0, 1920, 700 }, { 18, 420, 178, 1896, 578 } },
        { 60, 400, { 0, 0, 1920, 700 }, { 40, 420, 296, 1896, 696 } },
        { 47, 400, { 0, 0, 1920, 300 }, { 40, 240, 296, 1896, 696 } },
        { 36, 100, { 0, 0, 150, 1080 }, { 31, 540, 229, 200, 200 } },
        { 36, 400, { 0, 0, 0, 0 }, { 31, 186, 229, 200, 200 } }, // nothing negative on an empty monitor
    };
    for (const auto& c : cases)
    {
        const auto s = PresetSelector::browserSizesFor (c.barHeight, c.barWidth, c.monitor);
        SCOPED_TRACE (c.monitor.toString() + " H" + juce::String (c.barHeight));
        EXPECT_EQ (s.rowHeight, c.expected.rowHeight);
        EXPECT_EQ (s.maxHeight, c.expected.maxHeight);
        EXPECT_EQ (s.actionsWidth, c.expected.actionsWidth);
        EXPECT_EQ (s.maxWidth, c.expected.maxWidth);
        EXPECT_EQ (s.baseWidth, c.expected.baseWidth);
    }
}

TEST (PresetBrowserSizes, BoxIsCentredAndKeptOnTheMonitor)
{
    // With 4 kept free at either side, the box may span x 104 to 1096. Centring under the bar at
    // the far left would give 100 + 100 - 316 = -116, so that box is held at 104.
    const juce::Rectangle<int> monitor (100, 0, 1000, 800);
    // Centred under a bar in the middle: 100 + 400 + 200 - 629 / 2 (toward zero).
    EXPECT_EQ (PresetSelector::centredBoxX ({ 500, 50, 400, 36 }, monitor, 633, 633), 700 - 316);
    // A bar at the far left of the monitor puts the box at monitor x + 4.
    EXPECT_EQ (PresetSelector::centredBoxX ({ 100, 50, 200, 36 }, monitor, 633, 633), 104);
    // Widening keeps the left edge of the base width until the right limit pushes it left.
    const int base = PresetSelector::centredBoxX ({ 500, 50, 400, 36 }, monitor, 633, 633);
    // base is 384, so a width of 700 ends at 1084, inside the limit of 1096, and the box need not
    // move.
    EXPECT_EQ (PresetSelector::centredBoxX ({ 500, 50, 400, 36 }, monitor, 633, 700), base);
    // From 384 a width of 900 would end at 1284, so the box moves left to 1096 - 900 = 196. At
    // 2000 the same step would give -904, which is why the left limit has to win over the right
    // one.
    EXPECT_EQ (PresetSelector::centredBoxX ({ 500, 50, 400, 36 }, monitor, 633, 900), 104 + 992 - 900);
    // A box wider than the monitor stays at the left limit.
    EXPECT_EQ (PresetSelector::centredBoxX ({ 500, 50, 400, 36 }, monitor, 633, 2000), 104);
}

// Result 0 means dismissed; otherwise the kind selects the action. Kind 1 loads, 2 starts typing a
// new name and 5 opens the folder, while 9 matches nothing and is ignored. Kinds 3, 4 and 6 lead
// to menus and are covered by a test that has a window.
TEST (PresetBarChoice, KindsActOnTheBar)
{
    struct Case
    {
        int result, kind;
        const char* text;
        int loads, opened;
        bool typing;
        const char* fieldText;
        // The range is half-open. "Drums/Kick/" has 11 characters and "New Preset" has 10, so 11
        // to 21 selects just the suggested name, and typing over it keeps the folder.
        juce::Range<int> selected;
    };
    const Case cases[] = {
        { 1, 0, "", 0, 0, false, "", {} },
        { 1, 1, "Drums/Punch", 1, 0, false, "", {} },
        { 1, 1, "drums/punch", 0, 0, false, "", {} }, // only an exact entry loads
        { 1, 1, "../outside", 0, 0, false, "", {} },
        { 1, 2, "Drums/Kick", 0, 0, true, "Drums/Kick/New Preset", { 11, 21 } },
        { 1, 2, "", 0, 0, true, "New Preset", { 0, 10 } },
        { 1, 5, "", 0, 1, false, "", {} },
        { 1, 9, "Drums/Punch", 0, 0, false, "", {} },
        { 0, 1, "Drums/Punch", 0, 0, false, "", {} }, // dismissed: nothing
        { 0, 5, "", 0, 0, false, "", {} },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (juce::String (c.kind) + " " + c.text + " r" + juce::String (c.result));
        juce::Component parent;
        parent.setSize (600, 80);
        PresetSelector bar;
        bar.setBounds (50, 10, 400, 36);
        parent.addAndMakeVisible (bar);
        PresetHookRecorder r;
        r.bind (bar);
        bar.setPresets (list);
        // Sets by hand the state the bar is in while its browser is open. Both flags must be
        // cleared whatever the result, or the bar would refuse the next opening.
        bar.busy = true;
        bar.nameButton.open = true;
        bar.handleBrowserResult (c.result, { c.kind, c.text });
        EXPECT_FALSE (bar.busy);
        EXPECT_FALSE (bar.nameButton.open);
        EXPECT_EQ ((int)r.loads.size(), c.loads);
        EXPECT_EQ (r.opened, c.opened);
        EXPECT_EQ (bar.nameField.isVisible(), c.typing);
        EXPECT_EQ (bar.nameButton.isVisible(), ! c.typing);
        if (c.typing)
        {
            EXPECT_EQ (bar.nameField.getText(), c.fieldText);
            EXPECT_EQ (bar.nameField.getHighlightedRegion(), c.selected);
        }
        // A load moves the bar to entry 1, Drums/Punch. In the other cases it stays on entry 0,
        // where setPresets left it.
        EXPECT_EQ (bar.currentIndex, c.loads > 0 ? 1 : 0);
    }
}

// A case opens the menu on a fresh bar, tries to open a second pop-up over it, then answers by
// keyboard and compares what the hooks received.
TEST (PresetBarConfirm, DeleteAndOverwriteMenus)
{
    CloseLeftovers closer;
    struct Case
    {
        bool deleting;
        int downs; // keyboard steps: 1 picks item 1, 2 picks Cancel, 0 Escape
        int deletes;
        int saves;
    };
    const Case cases[] = {
        { true, 1, 1, 0 },  { true, 2, 0, 0 },  { true, 0, 0, 0 },
        { false, 1, 0, 1 }, { false, 2, 0, 0 }, { false, 0, 0, 0 },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (juce::String (c.deleting ? "delete " : "overwrite ") + juce::String (c.downs));
        DesktopBar d;
        REQUIRE_PEER (d);
        auto& bar = d.bar;
        PresetHookRecorder r;
        r.bind (bar);
        bar.setPresets (list);
        bar.confirmPresetAction ("Drums/Punch", c.deleting);
        ASSERT_TRUE (bar.busy);
        // One delete case and one overwrite case take a single step, so either menu is saved once
        // per scale, before it is answered.
        if (c.downs == 1)
            for (float scale : { 1.0f, 2.0f })
                GraveloxTest::renderComponent (*openMenuWindow(), scale)
                    .save (juce::String ("preset-confirm-") + (c.deleting ? "delete" : "overwrite") + "-x" +
                           juce::String ((int)scale));
        EXPECT_TRUE (bar.nameButton.open);
        EXPECT_EQ (openMenuHeaders(),
                   juce::StringArray (c.deleting ? "Delete Drums/Punch?" : "Overwrite Drums/Punch?"));
        // A second confirmation and the browser are blocked while the menu is up.
        bar.confirmPresetAction ("Vocals/Air", true);
        bar.showPresetMenu();
        // listed counts requests for a fresh list, so 0 shows that the blocked browser gave up
        // before asking for one.
        EXPECT_EQ (r.listed, 0);
        EXPECT_EQ (openMenuHeaders().size(), 1);

        chooseInOpenMenu (c.downs);
        pump();
        EXPECT_FALSE (bar.busy);
        EXPECT_FALSE (bar.nameButton.open);
        EXPECT_EQ (r.deletes.size(), c.deletes);
        if (c.deletes > 0)
        {
            EXPECT_EQ (r.deletes[0], "Drums/Punch");
        }
        ASSERT_EQ ((int)r.saves.size(), c.saves);
        if (c.saves > 0)
        {
            // The true beside the name goes with a save that was confirmed as an overwrite.
            EXPECT_EQ (r.saves[0], std::make_pair (juce::String ("Drums/Punch"), true));
        }
        EXPECT_TRUE (openMenuHeaders().isEmpty());
    }
}

TEST (PresetBarConfirm, MenuSizesFollowTheBar)
{
    CloseLeftovers closer;
    struct Case
    {
        int height, width, itemHeight;
    };
    // The item heights equal the browser's rowHeight for bars of the same height: 18 for 20, 31
    // for 36 and 40 for 60.
    for (const auto& c : { Case{ 20, 150, 18 }, Case{ 36, 400, 31 }, Case{ 60, 240, 40 } })
    {
        SCOPED_TRACE (c.height);
        DesktopBar d (c.width, c.height);
        REQUIRE_PEER (d);
        auto& bar = d.bar;
        PresetHookRecorder r;
        r.bind (bar);
        for (bool restore : { false, true })
        {
            // The delete menu opens although no list was set on this bar, so the confirmation does
            // not depend on the name being in bar.presets.
            if (restore)
                bar.confirmFactoryRestore();
            else
                bar.confirmPresetAction ("Keys", true);
            auto* window = openMenuWindow();
            ASSERT_NE (window, nullptr);
            // The menu is at least as wide as the bar, with a floor: a bar of 150 gives 180 for
            // deleting and 260 for restoring, while a bar of 400 gives 400 for both.
            EXPECT_GE (window->getWidth(), juce::jmax (restore ? 260 : 180, c.width));
            // The two result items are the last two rows, at the standard item height.
            auto headers = GraveloxTest::findOnDesktop<PresetSelector::MenuLNF::HeaderItem>();
            // A HeaderItem sits in a wrapper for its row, and the wrapper in the menu's content.
            // Two steps up therefore reach the component whose children are the rows.
            auto* itemParent = headers.front()->getParentComponent();
            auto* menu = itemParent->getParentComponent();
            std::vector<juce::Component*> rows;
            // The width and visibility tests leave out children that are not rows, which would
            // upset the count below.
            for (auto* child : menu->getChildren())
                if (child->getWidth() > 50 && child->isVisible())
                    rows.push_back (child);
            ASSERT_EQ (rows.size(), headers.size() + 2);
            EXPECT_EQ (rows[rows.size() - 1]->getHeight(), c.itemHeight);
            EXPECT_EQ (rows[rows.size() - 2]->getHeight(), c.itemHeight);
            // Headers get their own ideal height.
            for (auto* h : headers)
            {
                int w = 0, ht = 0;
                h->getIdealSize (w, ht);
                EXPECT_EQ (h->getParentComponent()->getHeight(), ht);
            }
            // Escape closes the menu and frees the bar; otherwise the next confirmation on it
            // would be refused.
            chooseInOpenMenu (0);
        }
    }
}

TEST (PresetBarConfirm, InitAndProtectedPresetsOpenNoDeleteConfirmation)
{
    CloseLeftovers closer;
    DesktopBar d;
    REQUIRE_PEER (d);
    auto& bar = d.bar;
    PresetHookRecorder r;
    r.bind (bar);
    r.protectedNames = { "Factory/Locked" };
    // Init is refused in three spellings, so the check ignores case. Factory/Locked is refused
    // because the recorder reports it as protected.
    for (const char* name : { "Init", "INIT", "init", "Factory/Locked" })
    {
        bar.confirmPresetAction (name, true);
        EXPECT_FALSE (bar.busy) << name;
        EXPECT_TRUE (openMenuHeaders().isEmpty());
    }
    // An empty name leaves nothing to overwrite, so no menu opens.
    bar.confirmPresetAction ("", false);
    EXPECT_FALSE (bar.busy);
    // Overwriting Init is asked for like any other preset.
    bar.confirmPresetAction ("Init", false);
    EXPECT_TRUE (bar.busy);
    chooseInOpenMenu (0);
    EXPECT_TRUE (r.deletes.isEmpty());
}

TEST (PresetBarConfirm, RestoreOpensOnlyWhileBound)
{
    CloseLeftovers closer;
    DesktopBar d;
    REQUIRE_PEER (d);
    auto& bar = d.bar;
    // No hooks are bound yet, so nothing could carry out a restore and the menu stays closed.
    bar.confirmFactoryRestore();
    EXPECT_FALSE (bar.busy);

    PresetHookRecorder r;
    r.bind (bar);
    bar.confirmFactoryRestore();
    ASSERT_TRUE (bar.busy);
    EXPECT_EQ (openMenuHeaders(),
               juce::StringArray ({ "Restore Factory Presets and Init?", "Modified factory presets will be replaced.",
                                    "Other user presets will be kept." }));
    GraveloxTest::renderComponent (*openMenuWindow(), 2.0f).save ("preset-confirm-restore-x2");
    // Two steps land on Cancel. The bar is then free again, and the same menu can be opened for
    // the confirming run.
    chooseInOpenMenu (2);
    EXPECT_EQ (r.restored, 0);
    bar.confirmFactoryRestore();
    chooseInOpenMenu (1); // the headers are skipped: the first step lands on "Restore"
    EXPECT_EQ (r.restored, 1);
}

// Return on a name that already exists opens the overwrite menu while the field stays open. Of the
// four combinations only a confirmed save that succeeds closes the field; Cancel or a failed save
// leaves it visible with the keyboard focus.
TEST (PresetBarConfirm, OverwriteAfterReturnClosesTheFieldOrGivesItFocusBack)
{
    CloseLeftovers closer;
    for (bool saved : { true, false })
    {
        for (int downs : { 1, 2 })
        {
            SCOPED_TRACE (juce::String ((int)saved) + " " + juce::String (downs));
            DesktopBar d;
            REQUIRE_PEER (d);
            auto& bar = d.bar;
            PresetHookRecorder r;
            r.bind (bar);
            r.existing = "Drums/Punch"; // the stored spelling of "drums/PUNCH"
            r.saveAnswer = saved;
            bar.setPresets (list);
            bar.handleBrowserResult (1, { 2, "" });
            // The backslash has to become a slash before the lookup. The answer then decides the
            // spelling: drums/PUNCH is looked up, while the menu and the save use Drums/Punch.
            bar.nameField.setText ("drums\\PUNCH", juce::dontSendNotification);
            bar.nameField.keyPressed (juce::KeyPress (juce::KeyPress::returnKey));
            // The key takes effect through the message loop, so the lookup and the menu cannot be
            // expected before this.
            pump (20);
            EXPECT_EQ (r.lookedUp, juce::StringArray ("drums/PUNCH"));
            // Finding an existing preset must hold the save back until the menu is answered.
            EXPECT_TRUE (r.saves.empty());
            EXPECT_EQ (openMenuHeaders(), juce::StringArray ("Overwrite Drums/Punch?"));
            chooseInOpenMenu (downs);
            const bool closed = downs == 1 && saved;
            EXPECT_EQ (bar.nameField.isVisible(), ! closed);
            EXPECT_EQ (bar.nameButton.isVisible(), closed);
            if (! closed)
            {
                EXPECT_TRUE (bar.nameField.hasKeyboardFocus (true));
            }
            if (downs == 1)
            {
                ASSERT_EQ (r.saves.size(), 1u);
                EXPECT_EQ (r.saves[0].first, "Drums/Punch");
                EXPECT_TRUE (r.saves[0].second);
            }
        }
    }
}

TEST (PresetBarLifetime, DestroyedWithAMenuOpen)
{
    CloseLeftovers closer;
    // Declared outside the block so that it outlives the bar and can still be read when the bar is
    // gone.
    PresetHookRecorder r;
    {
        DesktopBar d;
        REQUIRE_PEER (d);
        r.bind (d.bar);
        d.bar.confirmPresetAction ("Drums/Punch", true);
        ASSERT_FALSE (openMenuHeaders().isEmpty());
    }
    // Gives late callbacks from the closed menu a chance to run; none of them may report a delete.
    pump();
    EXPECT_TRUE (openMenuHeaders().isEmpty());
    EXPECT_TRUE (r.deletes.isEmpty());
}

TEST (PresetBarOpening, OpensTheBrowserBelowTheBar)
{
    CloseLeftovers closer;
    DesktopBar d;
    REQUIRE_PEER (d);
    auto& bar = d.bar;
    PresetHookRecorder r;
    r.bind (bar);
    r.list = list;
    r.folders = { "Drums", "Drums/Kick", "Empty", "Vocals" };
    // The bar starts with a shorter list in which Drums/Kick/Deep is entry 1. Opening fetches the
    // recorder's list, where entry 1 is Drums/Punch, so keeping the old index would silently
    // select another preset.
    bar.setPresets ({ "Init", "Drums/Kick/Deep" });
    // With false the index changes without a load, which is why loads can still be expected empty
    // at the end.
    bar.setCurrentIndex (1, false);
    bar.showPresetMenu();
    EXPECT_EQ (r.listed, 1);
    EXPECT_EQ (bar.presets, list);
    EXPECT_EQ (bar.currentIndex, 2); // the same path in the refreshed list
    ASSERT_NE (bar.callOutBox, nullptr);
    ASSERT_NE (bar.browser, nullptr);
    EXPECT_TRUE (bar.busy);
    EXPECT_TRUE (bar.nameButton.open);
    EXPECT_TRUE (bar.callOutBox->isCurrentlyModal());
    EXPECT_EQ (&bar.callOutBox->getLookAndFeel(), (juce::LookAndFeel*)bar.menuLook.get());
    // This reference is good only while the box is open: after the dismissal below, bar.browser is
    // null.
    auto& b = *bar.browser;
    // 36 and 400 must agree with the size DesktopBar has by default, or the comparisons below
    // fail.
    const auto sizes = PresetSelector::browserSizesFor (36, 400, bar.monitorArea());
    EXPECT_EQ (b.rowHeight, sizes.rowHeight);
    EXPECT_EQ (b.baseWidth, sizes.baseWidth);
    EXPECT_EQ (b.currentPresetName, "Drums/Kick/Deep");
    // The three columns show the root, Drums and Drums/Kick.
    EXPECT_EQ (b.columns.size(), 3u); // opened along the current path
    EXPECT_TRUE (b.deleteButton.isEnabled());
    // The look gives the box a border of 2 at either side, so the box is 4 wider than its content.
    // The base width needs the same 4 before it is centred.
    EXPECT_EQ (bar.callOutBox->getX(), PresetSelector::centredBoxX (bar.getScreenBounds(), bar.monitorArea(),
                                                                    b.baseWidth + 4, bar.callOutBox->getWidth()));
    // Closing and opening columns re-centres the box from the base width, within the monitor.
    auto centred = [&]
    {
        return PresetSelector::centredBoxX (bar.getScreenBounds(), bar.monitorArea(), b.baseWidth + 4,
                                            bar.callOutBox->getWidth());
    };
    // Return on an open folder closes it together with the columns behind it, so three columns
    // become one.
    b.columns[0]->returnKeyPressed (b.columns[0]->rowWithPath ("Drums")); // the open folder: closes
    ASSERT_EQ (b.columns.size(), 1u);
    EXPECT_EQ (bar.callOutBox->getX(), centred());
    EXPECT_EQ (bar.callOutBox->getWidth(), b.getWidth() + 4);
    // Reopening Drums creates columns[1], which the next call needs in order to open Drums/Kick.
    b.columns[0]->returnKeyPressed (b.columns[0]->rowWithPath ("Drums"));
    b.columns[1]->returnKeyPressed (b.columns[1]->rowWithPath ("Drums/Kick"));
    ASSERT_EQ (b.columns.size(), 3u);
    EXPECT_EQ (bar.callOutBox->getX(), centred());
    EXPECT_EQ (bar.callOutBox->getWidth(), b.getWidth() + 4);
    // A second opening is blocked.
    bar.showPresetMenu();
    EXPECT_EQ (r.listed, 1);

    // Dismissed (a click outside): nothing changes.
    bar.callOutBox->dismiss();
    pump();
    EXPECT_EQ (bar.callOutBox, nullptr);
    EXPECT_EQ (bar.browser, nullptr);
    EXPECT_FALSE (bar.busy);
    EXPECT_FALSE (bar.nameButton.open);
    EXPECT_EQ (bar.currentIndex, 2);
    EXPECT_TRUE (r.loads.empty());
}

TEST (PresetBarOpening, ProtectionAndEmptyLists)
{
    CloseLeftovers closer;
    DesktopBar d;
    REQUIRE_PEER (d);
    auto& bar = d.bar;
    PresetHookRecorder r;
    r.bind (bar);
    // An empty refreshed list opens nothing.
    bar.setPresets (list);
    // The bar holds four entries, but the recorder's list is still empty. The refresh replaces the
    // one with the other, so there is nothing to show.
    bar.showPresetMenu();
    EXPECT_EQ (bar.callOutBox, nullptr);
    EXPECT_FALSE (bar.busy);
    // With no entry left, the button shows this placeholder in place of a preset name.
    EXPECT_EQ (bar.nameButton.text, juce::String::fromUTF8 ("\xe2\x80\x94"));

    // "Init" is protected whatever the hook says; typing blocks the browser.
    r.list = { "Init", "Keys" };
    // Kind 2 puts the bar into typing, so the opening that follows is refused although the
    // recorder now has a list.
    bar.handleBrowserResult (1, { 2, "" });
    bar.showPresetMenu();
    EXPECT_EQ (bar.callOutBox, nullptr);
    // Escape ends the typing. After the pump the bar accepts an opening again.
    bar.nameField.keyPressed (juce::KeyPress (juce::KeyPress::escapeKey));
    pump (20);
    bar.showPresetMenu();
    ASSERT_NE (bar.browser, nullptr);
    EXPECT_FALSE (bar.browser->deleteButton.isEnabled());
    // Protection covers deleting only: Init may still be overwritten.
    EXPECT_TRUE (bar.browser->overwriteButton.isEnabled());
    bar.callOutBox->dismiss();
    pump();

    r.protectedNames = { "Keys" };
    bar.setCurrentIndex (1, false);
    bar.showPresetMenu();
    ASSERT_NE (bar.browser, nullptr);
    EXPECT_FALSE (bar.browser->deleteButton.isEnabled());
    // The list of questions spans both openings, so the first, on Init, asked nothing and the
    // second asked once.
    EXPECT_EQ (r.protectedAsked, juce::StringArray ("Keys")); // "Init" needs no asking
    bar.callOutBox->dismiss();
    pump();
}

TEST (PresetBarOpening, AChoiceClosesTheBoxAndActs)
{
    CloseLeftovers closer;
    DesktopBar d;
    REQUIRE_PEER (d);
    auto& bar = d.bar;
    PresetHookRecorder r;
    r.bind (bar);
    r.list = list;
    r.folders = { "Drums", "Drums/Kick", "Vocals" };
    bar.setPresets (list);
    bar.showPresetMenu();
    ASSERT_NE (bar.browser, nullptr);
    // root refers into the open browser, so it is used before the pump that closes the box.
    auto& root = *bar.browser->columns[0];
    root.returnKeyPressed (root.rowWithPath ("Init"));
    pump();
    EXPECT_EQ (bar.callOutBox, nullptr);
    ASSERT_EQ (r.loads.size(), 1u);
    // Init was already the current entry, so choosing the current preset still loads it.
    EXPECT_EQ (r.loads[0], std::make_pair (0, juce::String ("Init")));

    bar.showPresetMenu();
    ASSERT_NE (bar.browser, nullptr);
    // Calling onClick directly runs the button's action without simulating a mouse click.
    bar.browser->openFolderButton.onClick();
    pump();
    EXPECT_EQ (r.opened, 1);
    EXPECT_EQ (bar.browser, nullptr);

    bar.showPresetMenu();
    ASSERT_NE (bar.browser, nullptr);
    bar.browser->restoreButton.onClick();
    pump();
    // The box is gone and the restore confirmation, with its three header lines, has opened after
    // it.
    EXPECT_EQ (openMenuHeaders().size(), 3);
    chooseInOpenMenu (0);
}

TEST (PresetBarLifetime, DestroyedWithTheBoxOpen)
{
    CloseLeftovers closer;
    PresetHookRecorder r;
    {
        DesktopBar d;
        REQUIRE_PEER (d);
        r.bind (d.bar);
        // An empty list would keep the box from opening.
        r.list = list;
        d.bar.showPresetMenu();
        ASSERT_NE (d.bar.callOutBox, nullptr);
        ASSERT_FALSE (GraveloxTest::findOnDesktop<juce::CallOutBox>().empty());
        d.bar.browser->columns[0]->returnKeyPressed (0); // a choice whose callback arrives after the bar is gone
    }
    // The row was pressed without pumping, so the choice is still pending when the bar is
    // destroyed. It gets its chance to arrive here and must load nothing.
    pump();
    EXPECT_TRUE (GraveloxTest::findOnDesktop<juce::CallOutBox>().empty());
    EXPECT_TRUE (r.loads.empty());
}

TEST (PresetBarChoice, OverwriteDeleteAndRestoreChoicesAskFirst)
{
    CloseLeftovers closer;
    DesktopBar d;
    REQUIRE_PEER (d);
    auto& bar = d.bar;
    PresetHookRecorder r;
    r.bind (bar);
    bar.setPresets (list);
    struct Case
    {
        int kind;
        const char* text;
        juce::StringArray headers;
    };
    const Case cases[] = {
        { 3, "Drums/Punch", { "Overwrite Drums/Punch?" } },
        { 4, "Drums/Punch", { "Delete Drums/Punch?" } },
        { 4, "Init", {} },
        { 6,
          "",
          { "Restore Factory Presets and Init?", "Modified factory presets will be replaced.",
            "Other user presets will be kept." } },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.kind);
        // Result 1 is an accepted choice, and kinds 3, 4 and 6 lead to the overwrite, delete and
        // restore menus. Init cannot be deleted, so its case expects no headers and a bar that is
        // not busy.
        bar.handleBrowserResult (1, { c.kind, c.text });
        EXPECT_EQ (openMenuHeaders(), c.headers);
        EXPECT_EQ (bar.busy, ! c.headers.isEmpty());
        // Escape declines the question and frees the bar for the next case, so the hooks must stay
        // untouched to the end.
        chooseInOpenMenu (0);
    }
    EXPECT_TRUE (r.saves.empty());
    EXPECT_TRUE (r.deletes.isEmpty());
    EXPECT_EQ (r.restored, 0);
}

TEST (PresetBarNameFieldFocus, AFailedSaveKeepsTheFieldOpenAndFocused)
{
    CloseLeftovers closer;
    DesktopBar d;
    REQUIRE_PEER (d);
    auto& bar = d.bar;
    PresetHookRecorder r;
    r.bind (bar);
    // The save hook will answer false, so the bar must keep the field open for another try.
    r.saveAnswer = false;
    bar.setPresets (list);
    bar.handleBrowserResult (1, { 2, "Drums" });
    EXPECT_TRUE (bar.nameField.hasKeyboardFocus (true));
    // The folder and the suggested name give Drums/New Preset. r.existing is not set, so the save
    // goes ahead without an overwrite question.
    bar.nameField.keyPressed (juce::KeyPress (juce::KeyPress::returnKey));
    pump (20);
    ASSERT_EQ (r.saves.size(), 1u);
    EXPECT_EQ (r.saves[0].first, "Drums/New Preset");
    EXPECT_TRUE (bar.nameField.isVisible());
    EXPECT_TRUE (bar.nameField.hasKeyboardFocus (true));

    // The field still holds its text, so Return alone repeats the save. This time it succeeds, the
    // field closes and the focus moves to the name button.
    r.saveAnswer = true;
    bar.nameField.keyPressed (juce::KeyPress (juce::KeyPress::returnKey));
    pump (20);
    EXPECT_FALSE (bar.nameField.isVisible());
    EXPECT_TRUE (bar.nameButton.isVisible());
    // Passing false asks about the button itself, whereas the checks on the field pass true and
    // would also accept a focused child.
    EXPECT_TRUE (bar.nameButton.hasKeyboardFocus (false));
}
