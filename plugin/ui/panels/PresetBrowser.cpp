/*
 * Shows a tree of presets as side by side folder columns next to a stack of action buttons, and
 * reports one choice back through a shared record. Folders and presets arrive as flat lists of
 * slash-separated paths, from which each column picks its direct entries. Clicking a folder cuts
 * off the columns to its right and may add a new one, while clicking a preset or an action fills
 * the record and ends the enclosing call-out box. After columns are added or removed,
 * updateColumnLayout must run, since it sizes the browser and places them.
 */
#include "ui/panels/PresetBrowser.h"

namespace
{
// A quarter of the row height, held to 6..10 pixels: rows of 24 give 6, rows of 32 give 8, rows of
// 40 or more give 10. The layout sums and the scroll bars both use it, so the space set aside
// matches the bar.
int scrollbarThickness (int rowHeight)
{
    return juce::jlimit (6, 10, juce::roundToInt (0.25f * (float)rowHeight));
}

// Duplicates are compared with case, so "Pad" and "pad" both stay.
juce::StringArray withoutEmptiesOrDuplicates (juce::StringArray list)
{
    list.removeEmptyStrings();
    list.removeDuplicates (false);
    return list;
}
} // namespace

// The action stack gets at most half of the base width, so the columns keep at least the other
// half. The buttons take their pointer from menuLook, not from the moved-from parameter, so
// menuLook has to be declared before them.
PresetSelector::PresetBrowser::PresetBrowser (std::shared_ptr<MenuLNF> look, const juce::StringArray& presetList,
                                              const juce::StringArray& folderList, const juce::String& current,
                                              std::shared_ptr<BrowserChoice> choiceToWrite, int rowHeightToUse,
                                              int baseWidthToUse, int maxHeightToUse, int actionsWidthToUse,
                                              int maxWidthToUse, bool currentIsProtected)
    : menuLook (std::move (look))
    , presets (presetList)
    , folders (folderList)
    , currentPresetName (current)
    , choice (std::move (choiceToWrite))
    , rowHeight (rowHeightToUse)
    , baseWidth (baseWidthToUse)
    , actionsWidth (juce::jmin (actionsWidthToUse, baseWidthToUse / 2))
    , maxHeight (maxHeightToUse)
    , maxWidth (maxWidthToUse)
    , saveButton ("Save Preset...", menuLook.get(), false)
    , overwriteButton ("Overwrite Current Preset...", menuLook.get(), false)
    , deleteButton ("Delete Current Preset...", menuLook.get(), false)
    , openFolderButton ("Open Preset Folder...", menuLook.get(), false)
    , restoreButton ("Restore Factory Presets...", menuLook.get(), false)
    , favouritesButton ("Favourites", menuLook.get(), true)
{
    favourites = preferences->favouritePresets();

    // The folder is looked up at click time, so a save goes to the rightmost open folder; an empty
    // text means the root.
    saveButton.onClick = [this] { choose (2, columns.empty() ? juce::String() : columns.back()->folderPath); };
    overwriteButton.onClick = [this] { choose (3, currentPresetName); };
    deleteButton.onClick = [this] { choose (4, currentPresetName); };
    openFolderButton.onClick = [this] { choose (5, {}); };
    restoreButton.onClick = [this] { choose (6, {}); };
    favouritesButton.setClickingTogglesState (true);
    favouritesButton.setTooltip ("Show only favourite presets");
    favouritesButton.onClick = [this] { favouritesSwitched(); };
    overwriteButton.setEnabled (currentPresetName.isNotEmpty());
    deleteButton.setEnabled (currentPresetName.isNotEmpty() && ! currentIsProtected);
    setOpaque (true);
    setLookAndFeel (menuLook.get());
    for (auto* b :
         { &saveButton, &overwriteButton, &deleteButton, &openFolderButton, &restoreButton, &favouritesButton })
        addAndMakeVisible (*b);

    // The false keeps ownership of the holder here; the viewport must not delete a member.
    viewport.setViewedComponent (&columnHolder, false);
    viewport.setScrollBarThickness (scrollbarThickness (rowHeight));
    // Only the horizontal bar is used here, because each column scrolls its own list vertically.
    viewport.setScrollBarsShown (false, true, false, false);
    addAndMakeVisible (viewport);

    // The root column has to exist first, as opening the path works on the last column. Sizes must
    // be set before any scrolling, which depends on them.
    addColumn ({});
    openAlongCurrentPath();
    updateColumnLayout (false);
    scrollColumnsToPath();
    viewport.setViewPosition (juce::jmax (0, columnHolder.getWidth() - viewport.getWidth()), 0);
}

PresetSelector::PresetBrowser::~PresetBrowser()
{
    // The columns refer back to this object and use its look, so they go first and the look is
    // detached last, before menuLook can release it.
    viewport.setViewedComponent (nullptr, false);
    clearColumns();
    setLookAndFeel (nullptr);
}

void PresetSelector::PresetBrowser::clearColumns()
{
    for (auto& c : columns)
        columnHolder.removeChildComponent (c.get());
    columns.clear();
}

// The index is the column count before the push, so the root column gets 0. The new column has no
// bounds until the next layout.
void PresetSelector::PresetBrowser::addColumn (const juce::String& folderPath)
{
    columns.push_back (std::make_unique<FolderColumn> (*this, folderPath, (int)columns.size()));
    columnHolder.addAndMakeVisible (*columns.back());
}

// Opens one column per folder of the current preset: "Bass/Deep/Sub" opens "Bass" and then
// "Bass/Deep". It stops at the first folder that is not in the list, and an empty name leaves only
// the root.
void PresetSelector::PresetBrowser::openAlongCurrentPath()
{
    auto tokens = juce::StringArray::fromTokens (currentPresetName, "/", "");
    tokens.remove (tokens.size() - 1); // the last token is the preset itself
    juce::String candidate;
    for (int i = 0; i < tokens.size(); ++i)
    {
        candidate = i == 0 ? tokens[i] : candidate + "/" + tokens[i];
        if (! folders.contains (candidate))
            break;
        // The parent must be marked before the new column is added, since columns.back() then
        // means the child.
        columns.back()->openChild = candidate;
        addColumn (candidate);
    }
}

void PresetSelector::PresetBrowser::scrollColumnsToPath()
{
    for (size_t i = 0; i < columns.size(); ++i)
    {
        // Each column scrolls to the folder opened to its right, and the last one to the current
        // preset. A target with no row is skipped.
        const auto& target = i + 1 < columns.size() ? columns[i + 1]->folderPath : currentPresetName;
        if (const int row = columns[i]->rowWithPath (target); row >= 0)
            columns[i]->listBox.scrollToEnsureRowIsOnscreen (row);
    }
}

// The first column gives up to 35 percent of the area to the later ones, but never shrinks below
// m. With a base of 400, actions of 170 and rows of 24, the area is 230, m is 145, e is 80 and f
// is 192, so the first column is 150 wide and the others 272.
int PresetSelector::PresetBrowser::columnWidth (int index) const
{
    const int area = baseWidth - actionsWidth;
    const int m = juce::jmin (juce::jmax (145, 6 * rowHeight), area);
    // Halves go to the even integer: 0.35 x 230 is exactly 80.5 and gives 80.
    const int e = juce::jmax (0, juce::jmin (juce::roundToInt (0.35f * (float)area), area - m));
    const int f = juce::jmin (juce::jmax (185, 8 * rowHeight), area);
    return index == 0 ? area - e : f + e;
}

void PresetSelector::PresetBrowser::updateColumnLayout (bool scrollToEnd)
{
    int content = 0, longest = 0;
    for (size_t i = 0; i < columns.size(); ++i)
    {
        content += columnWidth ((int)i);
        longest = juce::jmax (longest, (int)columns[i]->rows.size());
    }
    // The longest column sets the height within 6 to 24 rows: 3 rows still get room for 6, and 40
    // rows get 24 and scroll.
    const int visibleRows = columns.empty() ? 6 : juce::jlimit (6, 24, longest);
    const int b = scrollbarThickness (rowHeight);
    const bool overflow = maxWidth < actionsWidth + content;
    setSize (juce::jmin (maxWidth, actionsWidth + content),
             juce::jmin (maxHeight, visibleRows * rowHeight + (overflow ? b : 0)));
    // setSize calls resized only when the size changes, yet the columns may have changed at an
    // equal size, so the call is made explicitly.
    resized();
    if (onLayoutChanged)
        onLayoutChanged();
    if (scrollToEnd)
        viewport.setViewPosition (juce::jmax (0, columnHolder.getWidth() - viewport.getWidth()), 0);
}

void PresetSelector::PresetBrowser::resized()
{
    const int w = getWidth(), h = getHeight();
    int y = 0;
    for (auto* b :
         { &saveButton, &overwriteButton, &deleteButton, &openFolderButton, &restoreButton, &favouritesButton })
    {
        // Rows shrink to what is left: at height 140 with rows of 24, five buttons take 120 and
        // the sixth gets 20. Further ones would get zero, never a negative height.
        const int rowH = juce::jmin (rowHeight, juce::jmax (h - y, 0));
        b->setBounds (0, y, juce::jmin (actionsWidth, w), rowH);
        y += rowH;
    }
    const int x = juce::jmin (actionsWidth, w);
    viewport.setBounds (x, 0, w - x, h);

    int content = 0;
    for (size_t i = 0; i < columns.size(); ++i)
        content += columnWidth ((int)i);
    const int b = scrollbarThickness (rowHeight);
    // When the columns are wider than the view, the holder is shortened by the horizontal bar,
    // which would otherwise force vertical overflow.
    const int holderHeight = juce::jmax (1, viewport.getHeight() - (viewport.getWidth() < content ? b : 0));
    columnHolder.setSize (content, holderHeight);
    int cx = 0;
    for (size_t i = 0; i < columns.size(); ++i)
    {
        const int cw = columnWidth ((int)i);
        columns[i]->setBounds (cx, 0, cw, holderHeight);
        cx += cw;
    }
}

// With the filter on, a folder shows if a favourite lies below it at any depth and still exists as
// a preset, so a stale favourite keeps no empty folder visible. The added slash stops "Bass" from
// matching "Bassline/Pluck".
bool PresetSelector::PresetBrowser::showInFilter (const juce::String& path, bool isFolder) const
{
    if (! favouritesOnly)
        return true;
    if (! isFolder)
        return favourites.contains (path);
    for (const auto& f : favourites)
        if (f.startsWith (path + "/") && presets.contains (f))
            return true;
    return false;
}

void PresetSelector::PresetBrowser::favouritesSwitched()
{
    favouritesOnly = favouritesButton.getToggleState();
    favourites = withoutEmptiesOrDuplicates (preferences->favouritePresets());
    rebuildFilteredTree();
}

// Rebuilding destroys the columns, and the caller is a column still handling its click, so the
// work is posted to the message loop. The flag merges several clicks into one rebuild, and the
// weak reference covers a browser deleted in the meantime.
void PresetSelector::PresetBrowser::queueFilteredRefresh()
{
    if (! favouritesOnly || refreshQueued)
        return;
    refreshQueued = true;
    juce::WeakReference<PresetBrowser> weak (this);
    juce::MessageManager::callAsync (
        [weak]
        {
            auto* self = weak.get();
            if (self == nullptr)
                return;
            self->refreshQueued = false;
            // The filter may have been switched off while the message waited; that switch has
            // already rebuilt the tree.
            if (self->favouritesOnly)
                self->rebuildFilteredTree();
        });
}

void PresetSelector::PresetBrowser::rebuildFilteredTree()
{
    // This is a copy, so it outlives the columns cleared next. The path is reopened as far as it
    // passes the filter: from "Bass/Deep", only "Bass" opens again if "Deep" has no favourite
    // left.
    const auto remembered = columns.empty() ? juce::String() : columns.back()->folderPath;
    clearColumns();
    addColumn ({});
    juce::String candidate;
    for (const auto& token : juce::StringArray::fromTokens (remembered, "/", ""))
    {
        if (token.isEmpty())
            continue;
        candidate = candidate.isEmpty() ? token : candidate + "/" + token;
        if (! folders.contains (candidate) || (favouritesOnly && ! showInFilter (candidate, true)))
            break;
        columns.back()->openChild = candidate;
        addColumn (candidate);
    }
    updateColumnLayout (true);
    scrollColumnsToPath();
}

// The record is filled before the modal state ends, so it is complete when the box reports its
// result. Kind 1 comes from a preset row, 2 to 6 from the action buttons.
void PresetSelector::PresetBrowser::choose (int kind, const juce::String& text)
{
    choice->kind = kind;
    choice->text = text;
    if (auto* box = findParentComponentOfClass<juce::CallOutBox>())
    {
        box->exitModalState (1);
        box->setVisible (false);
    }
}

// Escape closes the box without touching the choice record, and the key counts as handled even
// when there is no box.
bool PresetSelector::PresetBrowser::keyPressed (const juce::KeyPress& key)
{
    if (key.isKeyCode (juce::KeyPress::escapeKey))
    {
        if (auto* box = findParentComponentOfClass<juce::CallOutBox>())
            box->dismiss();
        return true;
    }
    return false;
}

// The zone is slightly wider than the row is high, at least 22 and at most the row width: height
// 24 gives 28, height 16 gives 22.
int PresetSelector::PresetBrowser::starZoneWidth (int width, int height)
{
    return juce::jmin (juce::jmax (height + 4, 22), width);
}

PresetSelector::PresetBrowser::FolderColumn::FolderColumn (PresetBrowser& ownerToUse, const juce::String& folder,
                                                           int index)
    : folderPath (folder)
    , owner (ownerToUse)
    , columnIndex (index)
{
    // The rows must be built before the list gets its model, which answers from them.
    buildRows();
    const int R = owner.rowHeight;
    listBox.setModel (this);
    listBox.setColour (juce::ListBox::backgroundColourId,
                       owner.menuLook->displayColour (owner.menuLook->backgroundColour));
    listBox.setOutlineThickness (0);
    listBox.setRowHeight (R);
    listBox.setMultipleSelectionEnabled (false);
    listBox.setMouseMoveSelectsRows (true);
    if (auto* v = listBox.getViewport())
    {
        v->setScrollBarThickness (scrollbarThickness (R));
        v->setScrollBarsShown (true, false, false, false);
    }
    // The true also delivers events from components nested in the list, such as its rows, which
    // would otherwise swallow the mouse moves.
    listBox.addMouseListener (this, true);
    addAndMakeVisible (listBox);
}

PresetSelector::PresetBrowser::FolderColumn::~FolderColumn()
{
    listBox.removeMouseListener (this);
    listBox.setModel (nullptr);
}

// Appends "Init" first in the root, then folders, then presets, each group in the order of the
// owner's lists. It does not clear old rows, so it is meant to run once per column.
void PresetSelector::PresetBrowser::FolderColumn::buildRows()
{
    const bool root = folderPath.isEmpty();
    const auto prefix = root ? juce::String() : folderPath + "/";
    if (root && owner.presets.contains ("Init") && owner.showInFilter ("Init", false))
        rows.push_back ({ false, "Init", "Init" });

    // Accepts entries exactly one level down: for the prefix "Bass/", "Bass/Deep" leaves "Deep",
    // while "Bass/Deep/Sub" fails on its second slash. The root's empty prefix matches everything,
    // so only the slash test counts there.
    auto directlyInside = [&prefix] (const juce::String& entry, juce::String& rest)
    {
        if (! entry.startsWith (prefix))
            return false;
        rest = entry.substring (prefix.length());
        return rest.isNotEmpty() && ! rest.containsChar ('/');
    };

    juce::String rest;
    for (const auto& folder : owner.folders)
        if (directlyInside (folder, rest) && owner.showInFilter (folder, true))
            rows.push_back ({ true, rest, folder });
    for (const auto& preset : owner.presets)
    {
        // The root's "Init" already has its row at the top and must not appear twice.
        if (! directlyInside (preset, rest) || (root && rest == "Init"))
            continue;
        if (owner.favouritesOnly && ! owner.favourites.contains (preset))
            continue;
        rows.push_back ({ false, rest, preset });
    }
}

int PresetSelector::PresetBrowser::FolderColumn::rowWithPath (const juce::String& path) const
{
    for (size_t i = 0; i < rows.size(); ++i)
        if (rows[i].path == path)
            return (int)i;
    return -1;
}

void PresetSelector::PresetBrowser::FolderColumn::trackMouse (const juce::MouseEvent& e, bool inside)
{
    // The event may come from a nested row, so its position is converted to list coordinates
    // before it is stored.
    mouseInListBox = e.getEventRelativeTo (&listBox).getPosition();
    mouseInList = inside;
    listBox.repaint();
}

void PresetSelector::PresetBrowser::FolderColumn::mouseMove (const juce::MouseEvent& e)
{
    trackMouse (e, true);
}

void PresetSelector::PresetBrowser::FolderColumn::mouseEnter (const juce::MouseEvent& e)
{
    trackMouse (e, true);
}

void PresetSelector::PresetBrowser::FolderColumn::mouseExit (const juce::MouseEvent& e)
{
    trackMouse (e, false);
}

void PresetSelector::PresetBrowser::FolderColumn::resized()
{
    listBox.setBounds (getLocalBounds());
}

int PresetSelector::PresetBrowser::FolderColumn::getNumRows()
{
    return (int)rows.size();
}

juce::String PresetSelector::PresetBrowser::FolderColumn::getNameForRow (int row)
{
    return juce::isPositiveAndBelow (row, (int)rows.size()) ? rows[(size_t)row].name : juce::String();
}

juce::String PresetSelector::PresetBrowser::FolderColumn::getTooltipForRow (int row)
{
    return juce::isPositiveAndBelow (row, (int)rows.size()) ? rows[(size_t)row].path : juce::String();
}

// Expects a point relative to the row. For a row 200 wide and 24 high the zone covers x from 172
// to 199.
bool PresetSelector::PresetBrowser::FolderColumn::inStarZone (juce::Point<int> p, int width, int height)
{
    const int z = starZoneWidth (width, height);
    return p.y >= 0 && p.y < height && p.x >= width - z && p.x < width;
}

// A left click in the star zone of a preset toggles the favourite and leaves the browser open;
// other clicks, including right clicks on the star, activate the row. Folders have no star zone.
void PresetSelector::PresetBrowser::FolderColumn::listBoxItemClicked (int row, const juce::MouseEvent& event)
{
    if (! juce::isPositiveAndBelow (row, (int)rows.size()))
        return;
    const auto& r = rows[(size_t)row];
    if (! r.isFolder && ! event.mods.isRightButtonDown())
    {
        const auto rowArea = listBox.getRowPosition (row, true);
        const auto p = event.getEventRelativeTo (&listBox).getPosition() - rowArea.getPosition();
        if (inStarZone (p, rowArea.getWidth(), rowArea.getHeight()))
        {
            owner.favourites = owner.preferences->toggleFavouritePreset (r.path);
            listBox.repaint();
            owner.queueFilteredRefresh();
            return;
        }
    }
    activate (row);
}

void PresetSelector::PresetBrowser::FolderColumn::returnKeyPressed (int row)
{
    if (juce::isPositiveAndBelow (row, (int)rows.size()))
        activate (row);
}

// Does no range check, so callers must pass a valid row. A preset ends the browser; a folder
// toggles its column.
void PresetSelector::PresetBrowser::FolderColumn::activate (int row)
{
    const auto r = rows[(size_t)row];
    if (! r.isFolder)
    {
        owner.choose (1, r.path);
        return;
    }
    auto& browser = owner;
    // This must be read before openChild changes, as it decides between opening and closing.
    const bool wasOpen = r.path == openChild;
    const auto index = (size_t)columnIndex;
    // Deleting the columns to the right never deletes this one.
    while (browser.columns.size() > index + 1)
    {
        browser.columnHolder.removeChildComponent (browser.columns.back().get());
        browser.columns.pop_back();
    }
    // With three columns open, clicking another folder in the first drops both to its right and
    // adds one. Clicking the open folder again only drops them and clears the mark.
    if (! wasOpen)
    {
        openChild = r.path;
        repaint();
        browser.addColumn (r.path);
    }
    else
    {
        openChild.clear();
        repaint();
    }
    browser.updateColumnLayout (true);
}
