/*
 * Runs the bar's pop-ups from opening to result. showPresetMenu refreshes the list, builds the
 * browser and returns at once; the modal callback later hands the shared choice to
 * handleBrowserResult, which tears the pop-up down and then loads, starts naming or asks for
 * confirmation. The busy flag admits one pop-up at a time and must be cleared before a result is
 * acted on, since a confirmation refuses to open while it is set. Callbacks run after the opening
 * call has returned, so they hold a SafePointer to the bar and a share of the look.
 */
#include "ui/panels/PresetBrowser.h"
#include "ui/panels/PresetSelector.h"
#include "ui/panels/PresetSelectorMenuLNF.h"

namespace
{
// Result ids of the confirmation headers: never triggered, never a result.
constexpr int firstHeaderId = 1000;
} // namespace

// The caller must have checked busy. onResult runs only if the bar still exists, and after the
// busy and open states are reset, because a hook it calls may destroy the bar. Closing the menu
// without a pick gives result 0.
void PresetSelector::showConfirmation (juce::PopupMenu& menu, int minimumWidth, std::function<void (int)> onResult)
{
    busy = true;
    setOpen (true);
    menu.setLookAndFeel (menuLook.get());
    juce::Component::SafePointer<PresetSelector> self (this);
    // The menu does not own its look, so the callback's share keeps it alive if the bar goes away
    // while the menu is up.
    auto look = menuLook;
    menu.showMenuAsync (juce::PopupMenu::Options()
                            .withTargetComponent (&nameButton)
                            .withMinimumWidth (minimumWidth)
                            .withStandardItemHeight (menuItemHeight()),
                        [self, look, onResult = std::move (onResult)] (int result)
                        {
                            if (self == nullptr)
                                return;
                            self->busy = false;
                            self->setOpen (false);
                            onResult (result);
                        });
}

void PresetSelector::confirmPresetAction (const juce::String& name, bool deleting)
{
    if (busy || name.isEmpty())
        return;
    // Deletion is refused for Init in any letter case and for names the owner protects; with
    // isPresetProtected unbound, Init alone is refused.
    if (deleting && (name.equalsIgnoreCase ("Init") || (isPresetProtected && isPresetProtected (name))))
        return;

    juce::PopupMenu menu;
    const auto header = (deleting ? "Delete " : "Overwrite ") + name + "?";
    menu.addCustomItem (firstHeaderId, std::make_unique<MenuLNF::HeaderItem> (menuLook, header, menuItemHeight()),
                        nullptr, header);
    menu.addItem (1, deleting ? "Delete" : "Overwrite", true, false);
    menu.addItem (2, "Cancel", true, false);

    juce::Component::SafePointer<PresetSelector> self (this);
    showConfirmation (menu, juce::jmax (180, getWidth()),
                      [self, name, deleting] (int result)
                      {
                          // showConfirmation has just checked self, so it can be dereferenced
                          // here. Once a hook has run, bar may dangle, so the code below goes back
                          // to self.
                          auto& bar = *self;
                          if (result == 1 && deleting)
                          {
                              if (bar.onDeletePreset)
                                  bar.onDeletePreset (name);
                          }
                          else if (result == 1 && bar.onSavePreset && bar.onSavePreset (name, true))
                          {
                              // The owner may have destroyed the bar from inside its hook.
                              if (self != nullptr && self->nameField.isVisible())
                              {
                                  // A successful overwrite ends the naming, so the field closes
                                  // and focus is not pulled back to it.
                                  self->closeNameField();
                                  return;
                              }
                          }
                          // After a cancel or a refused save, a field still showing gets the
                          // keyboard back so that the name can be changed.
                          if (self != nullptr && self->nameField.isVisible())
                              self->nameField.grabKeyboardFocus();
                      });
}

void PresetSelector::confirmFactoryRestore()
{
    if (busy || ! onRestoreFactoryPresets)
        return;
    juce::PopupMenu menu;
    // The headers take ids 1000 to 1002, clear of results 1 and 2. The first ends in a question
    // mark and so gets the larger font.
    int id = firstHeaderId;
    for (const auto* header : { "Restore Factory Presets and Init?", "Modified factory presets will be replaced.",
                                "Other user presets will be kept." })
        menu.addCustomItem (id++, std::make_unique<MenuLNF::HeaderItem> (menuLook, header, menuItemHeight()), nullptr,
                            header);
    menu.addItem (1, "Restore", true, false);
    menu.addItem (2, "Cancel", true, false);

    juce::Component::SafePointer<PresetSelector> self (this);
    showConfirmation (menu, juce::jmax (260, getWidth()),
                      [self] (int result)
                      {
                          // The hook is tested again because it may have been unbound while the
                          // menu was open.
                          if (result == 1 && self->onRestoreFactoryPresets)
                              self->onRestoreFactoryPresets();
                      });
}

// For a bar 250 x 40 on a monitor of 1920 x 1040, rows are 34 high, the height limit is min (624,
// 540) = 540, the actions take 7.4 x 34 = 252, and the base width is 250 + 252 = 502. On a low
// monitor the limit still leaves room for six rows.
PresetSelector::BrowserSizes PresetSelector::browserSizesFor (int barHeight, int barWidth, juce::Rectangle<int> monitor)
{
    BrowserSizes s;
    s.rowHeight = juce::jlimit (18, 40, juce::roundToInt (0.85f * (float)barHeight));
    s.maxHeight = juce::jmax (juce::jmin (juce::roundToInt (0.6f * (float)monitor.getHeight()), 540), 6 * s.rowHeight);
    s.actionsWidth = juce::jmax (178, juce::roundToInt (7.4f * (float)s.rowHeight));
    s.maxWidth = juce::jmax (monitor.getWidth() - 24, 200);
    s.baseWidth = juce::jmin (juce::jmax (barWidth, 230) + s.actionsWidth, s.maxWidth);
    return s;
}

// contentWidth sets the centre and boxWidth the right-hand limit, so a box wider than its content
// grows to the right until the monitor's edge pushes it back. On a monitor spanning 0 to 1000, a
// bar at 800 of width 200 with content 506 wants x = 647, but a box 700 wide is held at 296. A box
// too wide for the monitor sits at the left inset.
int PresetSelector::centredBoxX (juce::Rectangle<int> bar, juce::Rectangle<int> monitor, int contentWidth, int boxWidth)
{
    const int candidate = bar.getX() + bar.getWidth() / 2 - contentWidth / 2;
    const int left = monitor.getX() + 4;
    const int right = juce::jmax (left, monitor.getX() + 4 + juce::jmax (monitor.getWidth() - 8, 0) - boxWidth);
    return juce::jlimit (left, right, candidate);
}

juce::Rectangle<int> PresetSelector::monitorArea() const
{
    const auto& displays = juce::Desktop::getInstance().getDisplays();
    if (const auto* display = displays.getDisplayForRect (nameButton.getScreenBounds()))
        return display->userArea;
    if (const auto* primary = displays.getPrimaryDisplay())
        return primary->userArea;
    // From an empty area browserSizesFor falls back to its floors: six rows high and 200 wide.
    return {};
}

void PresetSelector::recentreCallOutBox()
{
    if (callOutBox == nullptr)
        return;
    const int border = menuLook->getCallOutBoxBorderSize (*callOutBox);
    // Centres on the browser's base width, not the box's current width, and leaves the vertical
    // position alone.
    const int content = browser != nullptr ? browser->baseWidth + 2 * border : callOutBox->getWidth();
    const int x = centredBoxX (getScreenBounds(), monitorArea(), content, callOutBox->getWidth());
    callOutBox->setTopLeftPosition (x, callOutBox->getY());
}

void PresetSelector::showPresetMenu()
{
    if (busy || nameField.isVisible())
        return;
    // Asks for a fresh list before opening; setPresets keeps the current path selected if it is
    // still there.
    if (listPresets)
        setPresets (listPresets());
    // Must return before busy is set, as no callback would follow to clear it.
    if (presets.isEmpty())
        return;

    busy = true;
    setOpen (true);
    updateColoursToChildren();

    const auto folders = listFolders ? listFolders() : juce::StringArray();
    const auto current = currentIndex >= 0 && currentIndex < presets.size() ? presets[currentIndex] : juce::String();
    const auto monitor = monitorArea();
    const auto sizes = browserSizesFor (getHeight(), getWidth(), monitor);
    const bool currentIsProtected =
        current.equalsIgnoreCase ("Init") || (isPresetProtected && isPresetProtected (current));

    // The browser and the modal callback share this, so the pick can still be read after
    // handleBrowserResult has destroyed the browser.
    auto choice = std::make_shared<BrowserChoice>();
    // The box holds only a reference to the browser, so the box goes first.
    callOutBox.reset();
    browser.reset();
    browser =
        std::make_unique<PresetBrowser> (menuLook, presets, folders, current, choice, sizes.rowHeight, sizes.baseWidth,
                                         sizes.maxHeight, sizes.actionsWidth, sizes.maxWidth, currentIsProtected);
    // Without a parent the box becomes its own desktop window, hence the screen coordinates.
    callOutBox = std::make_unique<juce::CallOutBox> (*browser, getScreenBounds(), nullptr);
    callOutBox->setLookAndFeel (menuLook.get());
    // JUCE takes the larger of arrow size and look border as the box's border, so a small arrow
    // leaves the 2 pixels that recentreCallOutBox counts on.
    callOutBox->setArrowSize (1.0f);
    callOutBox->setDismissalMouseClicksAreAlwaysConsumed (true);
    callOutBox->updatePosition (getScreenBounds(), monitor.reduced (4)
                                                       .withWidth (juce::jmax (monitor.getWidth() - 8, 0))
                                                       .withHeight (juce::jmax (monitor.getHeight() - 8, 0)));
    // Must follow updatePosition, which sets the box's whole bounds and would undo the centring.
    recentreCallOutBox();

    juce::Component::SafePointer<PresetSelector> self (this);
    browser->onLayoutChanged = [self]
    {
        if (self != nullptr)
            self->recentreCallOutBox();
    };

    auto look = menuLook;
    callOutBox->setVisible (true);
    // The last argument is false because callOutBox owns the window; handleBrowserResult deletes
    // it.
    callOutBox->enterModalState (true,
                                 juce::ModalCallbackFunction::create (
                                     [self, look, choice] (int result)
                                     {
                                         if (self != nullptr)
                                             self->handleBrowserResult (result, *choice);
                                     }),
                                 false);
}

void PresetSelector::handleBrowserResult (int result, const BrowserChoice& picked)
{
    if (callOutBox != nullptr)
    {
        callOutBox->setLookAndFeel (nullptr);
        callOutBox.reset();
    }
    browser.reset();
    // Cleared before the switch, because kinds 3, 4 and 6 open a confirmation that returns at once
    // while busy is set.
    busy = false;
    setOpen (false);
    if (result != 1)
        return;

    const auto text = picked.text;
    switch (picked.kind)
    {
        case 1:
            // The pick is a path, looked up again in the list; one that is no longer listed loads
            // nothing.
            if (const int index = presets.indexOf (text); index >= 0)
                setCurrentIndex (index, true);
            break;
        case 2:
        {
            // Folder "Bass" gives "Bass/New Preset" with characters 5 to 15 highlighted, so typing
            // replaces the name and keeps the folder. An empty folder gives no prefix.
            const auto prefix = text.isNotEmpty() ? text + "/" : juce::String();
            nameField.setText (prefix + "New Preset", juce::dontSendNotification);
            nameButton.setVisible (false);
            nameField.setVisible (true);
            nameField.toFront (false);
            nameField.grabKeyboardFocus();
            // Set after the focus grab, since gaining focus can change a text field's selection.
            nameField.setHighlightedRegion (
                { prefix.length(), juce::jmax (prefix.length(), nameField.getTotalNumChars()) });
            break;
        }
        case 3:
            confirmPresetAction (text, false);
            break;
        case 4:
            confirmPresetAction (text, true);
            break;
        case 5:
            if (onOpenPresetFolder)
                onOpenPresetFolder();
            break;
        case 6:
            confirmFactoryRestore();
            break;
        default:
            break;
    }
}
