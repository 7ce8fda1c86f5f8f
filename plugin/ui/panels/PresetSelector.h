#pragma once

#include "ui/look/GraveloxSurfaceTexture.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>
#include <memory>

/** The header's preset control: a recessed bar with previous and next arrows around a name button that
    opens the preset browser, an inline field for naming a new preset, and small confirmation menus.
    It owns only the list of names it shows; every action goes to the owner through the nine hooks.
    Message thread only. */
class PresetSelector : public juce::Component
{
public:
    class MenuLNF;
    class PresetBrowser;

    /** What the browser tells the bar the user picked: kind 0 nothing, 1 load (text = path), 2 save into a
        folder (text = folder path), 3 overwrite, 4 delete (text = current name), 5 open folder, 6 restore. */
    struct BrowserChoice
    {
        int kind = 0;
        juce::String text;
    };

    /** A triangle arrow; direction 0 points left (steps back), 1 right (steps forward). */
    class ArrowButton : public juce::Button
    {
    public:
        explicit ArrowButton (int directionToUse);
        ~ArrowButton() override = default;
        void paintButton (juce::Graphics& g, bool highlighted, bool down) override;

        int direction = 0;
        juce::Colour normalColour = juce::Colours::lightgrey.withAlpha (0.75f);
        juce::Colour hoverColour = juce::Colours::white.withAlpha (0.9f);
        juce::Colour pressedColour = juce::Colours::white.withAlpha (0.6f);
    };

    /** The current preset's name; fires on mouse-down. */
    class NameButton : public juce::Button
    {
    public:
        NameButton();
        ~NameButton() override = default;
        void paintButton (juce::Graphics& g, bool highlighted, bool down) override;

        juce::String text{ "Init" };
        juce::Font font{ 14.0f };
        bool open = false; ///< a menu or the browser is open: dark box behind the name
        juce::Colour textColour = juce::Colours::white;
    };

    PresetSelector();
    ~PresetSelector() override;

    void visibilityChanged() override;
    void parentHierarchyChanged() override;
    void paint (juce::Graphics& g) override;
    void resized() override;

    /** Replaces the list; keeps the current path when it is still listed (exact match), else selects entry 0.
        Fires no hook. */
    void setPresets (const juce::StringArray& names);

    /** Selects an entry (clamped); with notify, onLoadPreset is asked first and may refuse. */
    void setCurrentIndex (int index, bool notify);

    /** Re-applies the typeface at a height following the bar's height (0.57 H within 11..28). */
    void updateFont();

    /** Pushes the colours into the buttons, the field and the menu look. */
    void updateColoursToChildren();

    /** Display settings of the pop-ups: brightness 0.6..1.3, contrast 0.6..1.4; re-colours an open browser. */
    void setPopupGraphics (float brightness, float contrast);

    /** Asks to confirm deleting (deleting) or overwriting the named preset in a small menu. */
    void confirmPresetAction (const juce::String& name, bool deleting);

    /** Asks to confirm reinstalling the factory presets; opens only while onRestoreFactoryPresets is bound. */
    void confirmFactoryRestore();

    /** Opens the preset browser in a call-out box below the bar. */
    void showPresetMenu();

    /** Moves the open call-out box so that it stays centred under the bar within the monitor. */
    void recentreCallOutBox();

    /** The browser's sizes for a bar height, bar width and monitor area. */
    struct BrowserSizes
    {
        int rowHeight = 0, maxHeight = 0, actionsWidth = 0, maxWidth = 0, baseWidth = 0;
    };
    static BrowserSizes browserSizesFor (int barHeight, int barWidth, juce::Rectangle<int> monitor);

    /** Left edge of the box: centred on the bar, kept within the monitor inset by 4. */
    static int centredBoxX (juce::Rectangle<int> barScreen, juce::Rectangle<int> monitor, int contentWidth,
                            int boxWidth);

    /** The user area of the display holding the name button. */
    juce::Rectangle<int> monitorArea() const;

    /** Carries out the browser's choice after the box closed with result. */
    void handleBrowserResult (int result, const BrowserChoice& picked);

    /** Standard item height of the confirmation menus: round (0.85 H) within 18..40. */
    int menuItemHeight() const;

    std::function<bool (int, const juce::String&)> onLoadPreset;
    std::function<bool (const juce::String&, bool)> onSavePreset;
    std::function<bool (const juce::String&)> onDeletePreset;
    std::function<bool (const juce::String&)> isPresetProtected;
    std::function<juce::String (const juce::String&)> lookUpExistingPreset;
    std::function<juce::StringArray()> listPresets;
    std::function<juce::StringArray()> listFolders;
    std::function<void()> onOpenPresetFolder;
    std::function<void()> onRestoreFactoryPresets;

    GraveloxSurfaceTexture::Grain grain{ 128, 5055, 1.4839544f, false, 1.0f };

    /** Typeface of the name and the field; empty means a plain font. */
    juce::Typeface::Ptr labelTypeface;
    /** Typeface of the pop-ups; copied into the menu look by updateFont when set. */
    juce::Typeface::Ptr menuTypeface;

    juce::StringArray presets; ///< relative paths, folders separated by "/"
    int currentIndex = -1;     ///< -1 exactly when presets is empty
    bool busy = false;         ///< a confirmation menu or the browser is open

    juce::Colour panelColour{ 19, 21, 25 };      ///< the bar's background
    juce::Colour textColour{ 200, 195, 170 };    ///< name and pop-up text
    juce::Colour dimTextColour{ 139, 145, 146 }; ///< arrows at rest
    juce::Colour accentColour{ 190, 165, 40 };   ///< pop-up highlight

    /** The pop-up display settings last applied (mirrors the menu look's). */
    float popupBrightness = 1.0f, popupContrast = 1.0f;

    ArrowButton previousButton{ 0 }, nextButton{ 1 };
    NameButton nameButton;
    juce::TextEditor nameField;
    std::shared_ptr<MenuLNF> menuLook;
    std::unique_ptr<PresetBrowser> browser;
    std::unique_ptr<juce::CallOutBox> callOutBox;

private:
    void step (int delta);
    void showCurrentName();
    void showEmptyList();
    void setOpen (bool shouldBeOpen);
    void closeNameField();
    void nameFieldReturn();
    void showConfirmation (juce::PopupMenu& menu, int minimumWidth, std::function<void (int)> onResult);

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (PresetSelector)
};
