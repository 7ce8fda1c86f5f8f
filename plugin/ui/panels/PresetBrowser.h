#pragma once

#include "presets/GraveloxPreferences.h"
#include "ui/panels/PresetSelectorMenuLNF.h"

#include <memory>
#include <vector>

/** The panel the preset bar shows in its call-out box: a strip of action rows on the left and a row of
    folder columns on the right, opened along the current preset's path, with a favourite star per preset
    and a favourites-only switch. It never touches the preset library: it writes one BrowserChoice and
    closes the box. Its only outside call is the shared preferences, for the favourites. */
class PresetSelector::PresetBrowser : public juce::Component
{
public:
    class FolderColumn;

    /** One action row of the strip; the favourites switch toggles. */
    class ActionButton : public juce::Button
    {
    public:
        ActionButton (const juce::String& caption, MenuLNF* look, bool favouritesToggle);
        void paintButton (juce::Graphics& g, bool isMouseOver, bool isButtonDown) override;

        MenuLNF* look = nullptr;
        bool isFavouritesToggle = false;
    };

    PresetBrowser (std::shared_ptr<MenuLNF> menuLook, const juce::StringArray& presets,
                   const juce::StringArray& folders, const juce::String& currentPresetName,
                   std::shared_ptr<BrowserChoice> choice, int rowHeight, int baseWidth, int maxHeight, int actionsWidth,
                   int maxWidth, bool currentIsProtected);
    ~PresetBrowser() override;

    void paint (juce::Graphics& g) override;
    void paintOverChildren (juce::Graphics& g) override;
    bool keyPressed (const juce::KeyPress& key) override;
    void resized() override;

    /** Appends a column for a folder (empty for the root); lays nothing out. */
    void addColumn (const juce::String& folderPath);

    /** Sizes the browser, the holder and the columns; with scrollToEnd shows the right end. */
    void updateColumnLayout (bool scrollToEnd);

    /** Rebuilds every column for the current filter, keeping the open path as far as it survives. */
    void rebuildFilteredTree();

    /** Posts one deferred rebuild while the favourites filter is on. */
    void queueFilteredRefresh();

    /** The filter test: always true with the filter off. */
    bool showInFilter (const juce::String& path, bool isFolder) const;

    /** Writes the choice and closes the enclosing call-out box with result 1. */
    void choose (int kind, const juce::String& text);

    /** Width of a column given its index, from the base width and the row height. */
    int columnWidth (int index) const;

    /** Star zone width of a row: min (max (h + 4, 22), w). */
    static int starZoneWidth (int width, int height);

    /** The star path of size s centred at (cx, cy). */
    static juce::Path starPath (float s, float cx, float cy);

    std::function<void()> onLayoutChanged;

    std::shared_ptr<MenuLNF> menuLook;
    juce::SharedResourcePointer<GraveloxPreferences> preferences;
    juce::StringArray favourites, presets, folders;
    juce::String currentPresetName;
    std::shared_ptr<BrowserChoice> choice;
    int rowHeight = 0, baseWidth = 0, actionsWidth = 0, maxHeight = 0, maxWidth = 0;
    bool favouritesOnly = false;
    bool refreshQueued = false;

    ActionButton saveButton, overwriteButton, deleteButton, openFolderButton, restoreButton, favouritesButton;
    juce::Component columnHolder;
    juce::Viewport viewport;
    std::vector<std::unique_ptr<FolderColumn>> columns;

private:
    void openAlongCurrentPath();
    void scrollColumnsToPath();
    void clearColumns();
    void favouritesSwitched();

    JUCE_DECLARE_WEAK_REFERENCEABLE (PresetBrowser)
    JUCE_DECLARE_NON_COPYABLE (PresetBrowser)
};

/** One folder level of the browser: folder rows then preset rows, in a list box it is the model of. */
class PresetSelector::PresetBrowser::FolderColumn : public juce::Component, public juce::ListBoxModel
{
public:
    struct Row
    {
        bool isFolder = false;
        juce::String name, path;
    };

    FolderColumn (PresetBrowser& owner, const juce::String& folderPath, int columnIndex);
    ~FolderColumn() override;

    void mouseMove (const juce::MouseEvent&) override;
    void mouseEnter (const juce::MouseEvent&) override;
    void mouseExit (const juce::MouseEvent&) override;
    void paint (juce::Graphics& g) override;
    void paintOverChildren (juce::Graphics& g) override;
    void resized() override;
    int getNumRows() override;
    juce::String getNameForRow (int row) override;
    juce::String getTooltipForRow (int row) override;
    void paintListBoxItem (int row, juce::Graphics& g, int width, int height, bool rowIsSelected) override;
    void listBoxItemClicked (int row, const juce::MouseEvent& event) override;
    void returnKeyPressed (int row) override;

    /** The row index whose path equals path, or -1. */
    int rowWithPath (const juce::String& path) const;

    /** True when a mouse position relative to the row's top-left lies in its star zone. */
    static bool inStarZone (juce::Point<int> p, int width, int height);

    juce::String folderPath, openChild;
    PresetBrowser& owner;
    int columnIndex = 0;
    std::vector<Row> rows;
    juce::ListBox listBox;
    juce::Point<int> mouseInListBox; ///< last mouse position over the list box, in its coordinates
    bool mouseInList = false;

private:
    void trackMouse (const juce::MouseEvent& e, bool inside);
    void buildRows();
    void activate (int row);
};
