/*
 * Checks the preset browser's behaviour without looking at pixels: which rows and columns it
 * builds from the preset and folder lists, its sizes, what clicks write into the shared choice,
 * and how favourites are stored and filtered. A fixture builds a browser with its look and choice,
 * and the tests drive it through list callbacks and button handlers, then read its columns, bounds
 * and choice. Favourites sit in preferences shared by the tests, so they are cleared before a test
 * that depends on them. Changes that go through the message loop show only after a pump.
 */
#include "ui/panels/PresetSelectorTestSupport.h"

#include "support/MouseEvents.h"

#include <gtest/gtest.h>

#include <memory>

using GraveloxTest::pump;
using Browser = PresetSelector::PresetBrowser;

namespace
{
// The list holds deliberate traps: "Init" twice at the root and again inside folders, and "drums"
// beside "Drums" to show that case matters.
const juce::StringArray presets{
    "Init",       "Bright",     "Drums/Punch", "Drums/Kick/Deep", "Drums/Kick/Init", "drums/Lower",
    "Vocals/Air", "Drums/Init", "Init"
};
// "Empty" has no presets, yet it still gets a row while the favourites filter is off.
const juce::StringArray folders{ "Drums", "Drums/Kick", "Empty", "Vocals", "drums" };

/** Clears the stored favourites (they persist in the preferences across tests). */
void clearFavourites()
{
    // The preferences are shared, so toggling here changes what the next browser reads. Each
    // stored name is toggled once, which takes it out.
    juce::SharedResourcePointer<GraveloxPreferences> prefs;
    for (const auto& f : prefs->favouritePresets())
        prefs->toggleFavouritePreset (f);
}

struct BrowserFixture
{
    // The defaults give 31 pixel rows, no current preset and a largest width that three columns do
    // not reach. The fixed 540 and 229 are the largest height and the wanted width of the action
    // strip.
    explicit BrowserFixture (const juce::String& current = {}, int rowHeight = 31, int baseWidth = 629,
                             int maxWidth = 1896, const juce::StringArray& list = presets,
                             const juce::StringArray& folderList = folders, bool isProtected = false)
        : look (std::make_shared<PresetSelector::MenuLNF>())
        , choice (std::make_shared<PresetSelector::BrowserChoice>())
        , browser (std::make_unique<Browser> (look, list, folderList, current, choice, rowHeight, baseWidth, 540, 229,
                                              maxWidth, isProtected))
    {
    }

    // Lists a column's rows in order with "+" before folders, so one comparison covers order,
    // names and kind. The column must exist; callers check the number of columns or open the
    // column first.
    juce::StringArray rowNames (size_t column) const
    {
        juce::StringArray names;
        for (const auto& r : browser->columns[column]->rows)
            names.add ((r.isFolder ? "+" : "") + r.name);
        return names;
    }

    // Members are initialised in the order of declaration, and the browser is built from the look
    // and the choice, so both must stay above it.
    std::shared_ptr<PresetSelector::MenuLNF> look;
    std::shared_ptr<PresetSelector::BrowserChoice> choice;
    std::unique_ptr<Browser> browser;
};

/** A click on a row at a position inside the row, through the list box's row component. */
void clickRow (Browser::FolderColumn& column, int row, juce::Point<float> p, bool right = false)
{
    // The row's position is relative to the list box, and p is relative to the row, so their sum
    // is the event position in the list box's coordinates.
    const auto rowArea = column.listBox.getRowPosition (row, true).toFloat();
    const auto mods = right ? juce::ModifierKeys::rightButtonModifier : juce::ModifierKeys::leftButtonModifier;
    // Calls the column's click callback directly, so the click has been handled when this returns;
    // only work the browser defers needs a pump.
    column.listBoxItemClicked (row, GraveloxTest::mouseEventAt (column.listBox, rowArea.getPosition() + p, 1, mods));
}
} // namespace

TEST (PresetBrowserRows, FromTheLists)
{
    clearFavourites();
    BrowserFixture f;
    ASSERT_EQ (f.browser->columns.size(), 1u);
    // Root: "Init" first (once), folders directly inside, then presets directly inside; case-sensitive.
    EXPECT_EQ (f.rowNames (0), juce::StringArray ({ "Init", "+Drums", "+Empty", "+Vocals", "+drums", "Bright" }));
    // Row 1 is Drums. The return key on a folder row opens its column to the right, which is why
    // column 1 exists on the next line.
    f.browser->columns[0]->returnKeyPressed (1);
    EXPECT_EQ (f.rowNames (1), juce::StringArray ({ "+Kick", "Punch", "Init" })); // "Init" inside a folder is listed
    f.browser->columns[1]->returnKeyPressed (0);
    EXPECT_EQ (f.rowNames (2), juce::StringArray ({ "Deep", "Init" }));
    const auto& kick = f.browser->columns[2]->rows;
    EXPECT_EQ (kick[0].path, "Drums/Kick/Deep");
    EXPECT_EQ (f.browser->columns[2]->getTooltipForRow (1), "Drums/Kick/Init");
    // Row 7 is past the two rows; the name comes back empty instead of an element being read.
    EXPECT_EQ (f.browser->columns[2]->getNameForRow (7), "");
    EXPECT_EQ (f.browser->columns[2]->getNumRows(), 2);
}

TEST (PresetBrowserRows, OddEntriesNeitherCrashNorLeakIntoColumns)
{
    clearFavourites();
    // Root entries with an empty path part, such as "/x", "x/" and "", get no row, and neither
    // does the empty folder name. The repeated "Dup" stays, since only a repeated "Init" at the
    // root is dropped.
    BrowserFixture f ("a//b", 31, 629, 1896, { "Init", "a//b", "/x", "x/", "", "Dup", "Dup" }, { "a", "" });
    EXPECT_EQ (f.browser->columns.size(), 2u); // "a" opens, the empty component stops the path
    EXPECT_EQ (f.rowNames (0), juce::StringArray ({ "Init", "+a", "Dup", "Dup" }));
    EXPECT_TRUE (f.rowNames (1).isEmpty());
}

TEST (PresetBrowserOpening, FollowsTheCurrentPathAndStopsAtAMissingFolder)
{
    clearFavourites();
    struct Case
    {
        const char* current;
        juce::StringArray folders;
        juce::StringArray opened; // folder paths of the columns after the root
    };
    // Folders open one path step at a time. With only "Drums" listed the walk stops after one
    // column; with only "Drums/Kick" listed the first step is already missing, so nothing opens.
    const Case cases[] = {
        { "Drums/Kick/Deep", folders, { "Drums", "Drums/Kick" } },
        { "Drums/Kick/Deep", { "Drums" }, { "Drums" } },
        { "Drums/Kick/Deep", { "Drums/Kick" }, {} },
        { "Bright", folders, {} },
        { "", folders, {} },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.current);
        BrowserFixture f (c.current, 31, 629, 1896, presets, c.folders);
        auto& cols = f.browser->columns;
        ASSERT_EQ (cols.size(), (size_t)c.opened.size() + 1);
        for (int i = 0; i < c.opened.size(); ++i)
        {
            EXPECT_EQ (cols[(size_t)i + 1]->folderPath, c.opened[i]);
            // Each column remembers the folder opened from it, which has to match the path of the
            // column to its right. The last column has none.
            EXPECT_EQ (cols[(size_t)i]->openChild, c.opened[i]);
            EXPECT_EQ (cols[(size_t)i + 1]->columnIndex, i + 1);
        }
        EXPECT_TRUE (cols.back()->openChild.isEmpty());
        // Overwriting needs a current preset, so the button is enabled exactly when the current
        // path is not empty.
        EXPECT_EQ (f.browser->overwriteButton.isEnabled(), juce::String (c.current).isNotEmpty());
    }
}

TEST (PresetBrowserLayout, ColumnWidthsOfTheWorkedExample)
{
    clearFavourites();
    // R 18, W 408, A 178: area 230, m 145, e = round (80.5) = 80 (halves to even), root 150, others 265.
    auto look = std::make_shared<PresetSelector::MenuLNF>();
    auto choice = std::make_shared<PresetSelector::BrowserChoice>();
    Browser b (look, presets, folders, "Drums/Kick/Deep", choice, 18, 408, 540, 178, 1896, false);
    EXPECT_EQ (b.actionsWidth, 178);
    ASSERT_EQ (b.columns.size(), 3u);
    EXPECT_EQ (b.columnWidth (0), 150);
    EXPECT_EQ (b.columnWidth (1), 265);
    EXPECT_EQ (b.columns[0]->getWidth(), 150);
    EXPECT_EQ (b.columns[1]->getBounds(), juce::Rectangle<int> (150, 0, 265, b.columnHolder.getHeight()));
    EXPECT_EQ (b.columns[2]->getX(), 415);
    // The sum of the columns, 150 + 265 + 265; the browser adds the strip to get 858.
    EXPECT_EQ (b.columnHolder.getWidth(), 680);
    EXPECT_EQ (b.getWidth(), 178 + 680);
    // A = min (actionsWidth, W / 2).
    Browser narrow (look, presets, folders, "", choice, 18, 300, 540, 178, 1896, false);
    // Half of 300 is less than the wanted 178, so the strip gives way.
    EXPECT_EQ (narrow.actionsWidth, 150);
}

TEST (PresetBrowserLayout, VisibleRowsStayBetweenSixAndTwentyFour)
{
    clearFavourites();
    struct Case
    {
        int presetCount, expectedRows;
    };
    // "Init" adds one row to each count: 1 row is raised to 6, 10 rows stay, and 61 are cut to 24.
    // At 20 pixels a row, 24 rows make 480, still under the largest height of 540.
    for (const auto& c : { Case{ 0, 6 }, Case{ 9, 10 }, Case{ 60, 24 } })
    {
        juce::StringArray list ("Init");
        for (int i = 0; i < c.presetCount; ++i)
            list.add ("P" + juce::String (i));
        BrowserFixture f ("Init", 20, 629, 1896, list, {});
        EXPECT_EQ (f.browser->getHeight(), c.expectedRows * 20) << c.presetCount;
        // The action rows stack from the top, each R high, as wide as the strip.
        EXPECT_EQ (f.browser->saveButton.getBounds(), juce::Rectangle<int> (0, 0, 229, 20));
        // The switch is the sixth action row, so it starts at 5 x 20 = 100.
        EXPECT_EQ (f.browser->favouritesButton.getBounds(), juce::Rectangle<int> (0, 100, 229, 20));
        EXPECT_EQ (f.browser->viewport.getBounds(),
                   juce::Rectangle<int> (229, 0, f.browser->getWidth() - 229, f.browser->getHeight()));
    }
    // The largest height wins over the rows.
    juce::StringArray many ("Init");
    for (int i = 0; i < 60; ++i)
        many.add ("P" + juce::String (i));
    auto look = std::make_shared<PresetSelector::MenuLNF>();
    // 24 rows of 40 would need 960, so the height stops at 300, which is not a whole number of
    // rows.
    Browser b (look, many, {}, "", std::make_shared<PresetSelector::BrowserChoice>(), 40, 629, 300, 229, 1896, false);
    EXPECT_EQ (b.getHeight(), 300);
}

TEST (PresetBrowserLayout, WideContentOpensScrolledToTheRight)
{
    clearFavourites();
    // Three columns of 629 - 229 = 400 area: 400 - 140 + 2 (400 - ... ) exceed a maxWidth of 700.
    BrowserFixture f ("Drums/Kick/Deep", 31, 629, 700);
    auto& b = *f.browser;
    ASSERT_EQ (b.columns.size(), 3u);
    const int content = b.columnWidth (0) + 2 * b.columnWidth (1);
    // Makes sure the content really is too wide; otherwise the scrolling checks below would say
    // nothing.
    ASSERT_GT (229 + content, 700);
    EXPECT_EQ (b.getWidth(), 700);
    const int bar = 8; // clamp (round (0.25 x 31), 6, 10)
    // The root's six rows set the height, and the bar's thickness is added, 186 + 8 = 194, so the
    // bar takes no space from the rows.
    EXPECT_EQ (b.getHeight(), 6 * 31 + bar);
    EXPECT_EQ (b.columnHolder.getHeight(), b.getHeight() - bar);
    // The content's width less the visible width is the furthest scroll position, so the deepest
    // open folder is in view at the start.
    EXPECT_EQ (b.viewport.getViewPositionX(), content - b.viewport.getWidth());
    EXPECT_TRUE (b.viewport.getHorizontalScrollBar().isVisible());
    EXPECT_EQ (b.viewport.getScrollBarThickness(), bar);
}

TEST (PresetBrowserClicks, FoldersOpenCloseAndReplace)
{
    clearFavourites();
    BrowserFixture f;
    auto& b = *f.browser;
    int layouts = 0;
    b.onLayoutChanged = [&] { ++layouts; };
    auto& root = *b.columns[0];
    root.returnKeyPressed (root.rowWithPath ("Drums"));
    ASSERT_EQ (b.columns.size(), 2u);
    EXPECT_EQ (root.openChild, "Drums");
    b.columns[1]->returnKeyPressed (b.columns[1]->rowWithPath ("Drums/Kick"));
    ASSERT_EQ (b.columns.size(), 3u);
    // One notification for each folder opened, which is what lets the owner follow the browser's
    // new size.
    EXPECT_EQ (layouts, 2);
    // Another folder in the root replaces everything to its right.
    root.returnKeyPressed (root.rowWithPath ("Vocals"));
    ASSERT_EQ (b.columns.size(), 2u);
    EXPECT_EQ (b.columns[1]->folderPath, "Vocals");
    EXPECT_EQ (root.openChild, "Vocals");
    // The open folder again closes it.
    root.returnKeyPressed (root.rowWithPath ("Vocals"));
    EXPECT_EQ (b.columns.size(), 1u);
    EXPECT_TRUE (root.openChild.isEmpty());
    EXPECT_EQ (b.getWidth(), 229 + b.columnWidth (0));
    // Kind 0 means that nothing has been chosen. Browsing folders must leave it so.
    EXPECT_EQ (f.choice->kind, 0);
    // Out of range: nothing.
    root.returnKeyPressed (99);
    root.returnKeyPressed (-1);
    EXPECT_EQ (b.columns.size(), 1u);
}

TEST (PresetBrowserClicks, PresetsAndActionsWriteTheChoiceAndCloseTheBox)
{
    clearFavourites();
    struct Case
    {
        const char* name;
        int kind;
        const char* text;
    };
    // The kinds tell the reader of the choice what to do and the text says with what. Saving
    // carries the folder of the last open column, overwriting and deleting carry the current
    // preset, and the last two need no text.
    const Case cases[] = {
        { "preset", 1, "Drums/Kick/Deep" }, { "save", 2, "Drums/Kick" }, { "overwrite", 3, "Drums/Kick/Deep" },
        { "delete", 4, "Drums/Kick/Deep" }, { "folder", 5, "" },         { "restore", 6, "" },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        BrowserFixture f ("Drums/Kick/Deep");
        auto& b = *f.browser;
        juce::Component parent;
        parent.setSize (1200, 800);
        // Given a parent component, the box is placed inside it and not on the desktop, so this
        // needs no display. The box does not own the browser.
        juce::CallOutBox box (b, { 10, 10, 100, 30 }, &parent);
        ASSERT_TRUE (box.isVisible());
        const juce::String name (c.name);
        if (name == "preset")
            b.columns[2]->returnKeyPressed (0);
        else if (name == "save")
            b.saveButton.onClick();
        else if (name == "overwrite")
            b.overwriteButton.onClick();
        else if (name == "delete")
            b.deleteButton.onClick();
        else if (name == "folder")
            b.openFolderButton.onClick();
        else
            b.restoreButton.onClick();
        EXPECT_EQ (f.choice->kind, c.kind);
        EXPECT_EQ (f.choice->text, c.text);
        // Nothing pumps the message loop between the click and this check, so the box must be
        // hidden within the click itself.
        EXPECT_FALSE (box.isVisible());
        // Detaches the browser, which the fixture still owns, before the box is destroyed.
        box.removeChildComponent (&b);
    }
    // Save from the root writes the root's empty folder path.
    BrowserFixture root;
    // There is no box around this browser, so the handler must also work without one to close.
    root.browser->saveButton.onClick();
    EXPECT_EQ (root.choice->kind, 2);
    EXPECT_EQ (root.choice->text, "");
}

TEST (PresetBrowserClicks, EscapeIsHandledOtherKeysAreNot)
{
    BrowserFixture f;
    EXPECT_TRUE (f.browser->keyPressed (juce::KeyPress (juce::KeyPress::escapeKey)));
    EXPECT_FALSE (f.browser->keyPressed (juce::KeyPress ('a')));
    // Escape counts as handled but writes no choice, so closing this way is the same as picking
    // nothing.
    EXPECT_EQ (f.choice->kind, 0);
}

TEST (PresetBrowserFavourites, StarZoneTogglesLeftClicksAndRightClicksPick)
{
    clearFavourites();
    BrowserFixture f;
    auto& root = *f.browser->columns[0];
    const int bright = root.rowWithPath ("Bright");
    const int w = root.listBox.getRowPosition (0, true).getWidth(), h = 31;
    ASSERT_GT (w, 100);
    // The zone follows the row height, is at least 22 wide and never exceeds the row: 35 for rows
    // of 31, 22 for rows of 10, and 15 when the row itself is only 15 wide.
    EXPECT_EQ (Browser::starZoneWidth (w, h), 35);
    EXPECT_EQ (Browser::starZoneWidth (w, 10), 22);
    EXPECT_EQ (Browser::starZoneWidth (15, 10), 15);
    // The zone includes its left edge, w - 35, and excludes y = h, which belongs to the next row.
    EXPECT_TRUE (Browser::FolderColumn::inStarZone ({ w - 35, 0 }, w, h));
    EXPECT_FALSE (Browser::FolderColumn::inStarZone ({ w - 36, 0 }, w, h));
    EXPECT_FALSE (Browser::FolderColumn::inStarZone ({ w - 1, h }, w, h));

    juce::SharedResourcePointer<GraveloxPreferences> prefs;
    clickRow (root, bright, { (float)w - 10.0f, 15.0f });
    EXPECT_EQ (f.browser->favourites, juce::StringArray ("Bright"));
    // The toggle must reach both the browser's own list and the preferences, and it must not count
    // as picking a preset.
    EXPECT_EQ (prefs->favouritePresets(), juce::StringArray ("Bright"));
    EXPECT_EQ (f.choice->kind, 0);
    // Left of the zone picks the preset.
    clickRow (root, bright, { (float)w - 40.0f, 15.0f });
    EXPECT_EQ (f.choice->kind, 1);
    EXPECT_EQ (f.choice->text, "Bright");
    // A right click on the star picks instead of toggling.
    f.choice->kind = 0;
    clickRow (root, bright, { (float)w - 10.0f, 15.0f }, true);
    EXPECT_EQ (f.choice->kind, 1);
    EXPECT_EQ (prefs->favouritePresets(), juce::StringArray ("Bright"));
    // Folder rows have no star: the click opens the folder.
    clickRow (root, root.rowWithPath ("Drums"), { (float)w - 10.0f, 15.0f });
    EXPECT_EQ (f.browser->columns.size(), 2u);
    clearFavourites();
}

TEST (PresetBrowserFavourites, PreferencesKeepTheIdsInOrder)
{
    clearFavourites();
    BrowserFixture f ("Drums/Kick/Deep");
    auto& kick = *f.browser->columns[2];
    auto& root = *f.browser->columns[0];
    const int w = root.listBox.getRowPosition (0, true).getWidth();
    // Stars Init, Bright and Deep, then un-stars Bright. The expected order is the order of
    // starring, not that of the rows, and removing the middle entry leaves the others in place.
    clickRow (kick, 1, { (float)kick.listBox.getRowPosition (0, true).getWidth() - 5.0f, 5.0f });
    clickRow (root, root.rowWithPath ("Bright"), { (float)w - 5.0f, 5.0f });
    clickRow (kick, 0, { (float)kick.listBox.getRowPosition (0, true).getWidth() - 5.0f, 5.0f });
    clickRow (root, root.rowWithPath ("Bright"), { (float)w - 5.0f, 5.0f });
    const juce::StringArray expected ({ "Drums/Kick/Init", "Drums/Kick/Deep" });
    EXPECT_EQ (f.browser->favourites, expected);
    // The file holds them in that order, as "Preset" children of "Favourites" with "id".
    juce::PropertiesFile file (GraveloxPreferences::fileOptions());
    auto xml = file.getXmlValue ("presets.favourites");
    ASSERT_NE (xml, nullptr);
    EXPECT_TRUE (xml->hasTagName ("Favourites"));
    juce::StringArray ids;
    for (auto* child : xml->getChildWithTagNameIterator ("Preset"))
        ids.add (child->getStringAttribute ("id"));
    EXPECT_EQ (ids, expected);
    // A new browser reads them back.
    BrowserFixture again;
    EXPECT_EQ (again.browser->favourites, expected);
    clearFavourites();
}

TEST (PresetBrowserFavourites, FilterShowsOnlyFavouritesAndRebuildsLater)
{
    clearFavourites();
    juce::SharedResourcePointer<GraveloxPreferences> prefs;
    prefs->toggleFavouritePreset ("Drums/Punch");
    prefs->toggleFavouritePreset ("Bright");
    prefs->toggleFavouritePreset ("Gone/Missing"); // not in the list: leads no folder open
    BrowserFixture f ("Drums/Punch");
    auto& b = *f.browser;
    ASSERT_EQ (b.columns.size(), 2u);
    EXPECT_FALSE (b.favouritesOnly);
    EXPECT_FALSE (b.favouritesButton.getToggleState());

    b.favouritesButton.triggerClick();
    pump (20);
    ASSERT_TRUE (b.favouritesOnly);
    EXPECT_EQ (f.choice->kind, 0);    // the switch writes no choice
    ASSERT_EQ (b.columns.size(), 2u); // the open path survives: Drums holds a favourite
    // The filter keeps favourites and the folders that lead to them. Init, the other folders and
    // the unlisted "Gone" have no row.
    EXPECT_EQ (f.rowNames (0), juce::StringArray ({ "+Drums", "Bright" }));
    EXPECT_EQ (f.rowNames (1), juce::StringArray ("Punch"));

    // Un-starring Drums' last favourite: the column stays during the click, goes on the next loop turn.
    auto& drums = *b.columns[1];
    // The click runs inside this column's own callback. Removing the column there would destroy
    // the object still at work, so the rebuild is queued. The reference must not be used after the
    // pump, when the column is gone.
    clickRow (drums, 0, { (float)drums.listBox.getRowPosition (0, true).getWidth() - 5.0f, 5.0f });
    EXPECT_EQ (b.columns.size(), 2u);
    EXPECT_TRUE (b.refreshQueued);
    pump (20);
    EXPECT_FALSE (b.refreshQueued);
    ASSERT_EQ (b.columns.size(), 1u);
    EXPECT_EQ (f.rowNames (0), juce::StringArray ("Bright"));

    // Starring with the filter off changes only the star.
    b.favouritesButton.triggerClick();
    pump (20);
    EXPECT_FALSE (b.favouritesOnly);
    const auto before = f.rowNames (0);
    // Fetched again after the pumps, because a rebuild can replace the columns.
    auto& root = *b.columns[0];
    // Bright is already a favourite, so this click removes its star. Without the filter the rows
    // do not depend on favourites, so they stay and nothing is queued.
    clickRow (root, root.rowWithPath ("Bright"),
              { (float)root.listBox.getRowPosition (0, true).getWidth() - 5.0f, 5.0f });
    EXPECT_FALSE (b.refreshQueued);
    EXPECT_EQ (f.rowNames (0), before);
    clearFavourites();
}

TEST (PresetBrowserFavourites, NoFavouritesEmptiesTheRootAndEveryOpeningStartsUnfiltered)
{
    clearFavourites();
    {
        BrowserFixture f ("Drums/Kick/Deep");
        f.browser->favouritesButton.triggerClick();
        pump (20);
        // With nothing starred, Drums no longer leads to a favourite, so the open path closes as
        // well and an empty root remains.
        ASSERT_EQ (f.browser->columns.size(), 1u);
        EXPECT_TRUE (f.browser->columns[0]->rows.empty());
    }
    // Built after the first browser is gone: the filter belongs to one browser and is not stored,
    // so the full path opens again.
    BrowserFixture next ("Drums/Kick/Deep");
    EXPECT_FALSE (next.browser->favouritesOnly);
    EXPECT_FALSE (next.browser->favouritesButton.getToggleState());
    EXPECT_EQ (next.browser->columns.size(), 3u);
}

TEST (PresetBrowserFavourites, ADeferredRefreshAfterTheBrowserIsGoneDoesNothing)
{
    clearFavourites();
    juce::SharedResourcePointer<GraveloxPreferences> prefs;
    prefs->toggleFavouritePreset ("Bright");
    {
        BrowserFixture f;
        f.browser->favouritesButton.triggerClick();
        pump (20);
        auto& root = *f.browser->columns[0];
        // Bright is the only row left by the filter, hence row 0. Un-starring it queues a refresh,
        // and the browser is destroyed with that refresh still pending.
        clickRow (root, 0, { (float)root.listBox.getRowPosition (0, true).getWidth() - 5.0f, 5.0f });
        EXPECT_TRUE (f.browser->refreshQueued);
    }
    // Runs the pending refresh, which has to notice that its browser no longer exists. The
    // un-starring itself was stored during the click and survives.
    pump (20);
    EXPECT_TRUE (prefs->favouritePresets().isEmpty());
}

TEST (PresetBrowserFavourites, UnreadableValueReadsAsNone)
{
    clearFavourites();
    {
        juce::SharedResourcePointer<GraveloxPreferences> prefs;
        // Writes below the favourites functions, straight into the properties, to plant a value
        // that cannot be parsed as XML. The next browser has to start with an empty list.
        prefs->properties.setValue ("presets.favourites", "not xml at all <");
    }
    BrowserFixture f;
    EXPECT_TRUE (f.browser->favourites.isEmpty());
    clearFavourites();
}
