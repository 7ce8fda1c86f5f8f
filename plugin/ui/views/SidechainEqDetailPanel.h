#pragma once

#include "ui/look/GraveloxMenuCloseButton.h"
#include "ui/look/GraveloxOptionsActionButton.h"
#include "ui/look/GraveloxOptionsLookAndFeel.h"
#include "ui/look/GraveloxSurfaceTexture.h"
#include "ui/look/PowerButton.h"
#include "ui/views/GraveloxCompactEqOrderLabel.h"

#include <juce_audio_processors/juce_audio_processors.h>
#include <juce_gui_basics/juce_gui_basics.h>

#include <array>
#include <functional>

/** The small floating editor of one sidechain-EQ point: number, enable switch, remove button, type list,
    slope or harmonic count, and for a Harmonic Peak its spread and parity. It reads and writes the point's
    parameters in the tree; removing the point, moving it when the panel is dragged by its background and
    re-placing the panel are asked of the editor through hooks. Message thread only. */
class SidechainEqDetailPanel : public juce::Component, private juce::Timer, public juce::KeyListener
{
public:
    /** The look of the spread field: the options look with its own typeface and menu font. */
    class DetailLookAndFeel : public GraveloxOptionsLookAndFeel
    {
    public:
        DetailLookAndFeel (juce::Colour accent, juce::Colour fill);

        juce::Typeface::Ptr typeface;
        float menuFontHeight = 13.0f;

        juce::Font getPopupMenuFont() override;
        juce::Font getLabelFont (juce::Label& label) override;
    };

    /** The drop-down list of the type and parity choices. It paints every row; its rows are buttons drawn by
        their list that only take the clicks. */
    class EqTypeMenu : public juce::Component
    {
    public:
        EqTypeMenu() = default;
        ~EqTypeMenu() override = default;

        bool showGlyphs = true;
        int selectedIndex = 2;
        juce::Colour accentColour{ juce::Colours::yellow };
        juce::Colour fillColour{ 32, 33, 36 };
        juce::Colour textColour{ 204, 199, 175 };
        juce::Font font;

        void paint (juce::Graphics& g) override;
    };

    explicit SidechainEqDetailPanel (juce::AudioProcessorValueTreeState& state);
    ~SidechainEqDetailPanel() override;

    //==================================================================================================
    // Hooks, bound by the editor

    std::function<void()> onEscape, onRemovePoint, onLayoutChanged;
    std::function<bool (int)> onBeginNodeDrag;
    std::function<void (juce::Point<int>)> onDragNode;
    std::function<void()> onEndNodeDrag;

    //==================================================================================================
    // Operations

    /** Binds the panel to a point (1..10) and shows it; 0 or less unbinds and hides it. Binding another point
        first ends a panel drag and the open value drags and gestures. */
    void showBand (int point);
    /** Brings every shown value up to date (the 18 Hz timer, showBand and each edit call it). */
    void refreshFromParameters();
    /** The bound point's parameter with a suffix such as "_type"; null without a point or parameter. */
    juce::RangedAudioParameter* getParam (const juce::String& suffix) const;
    /** Writes one plain value of the bound point in its own gesture when it changes by more than 1e-6. */
    void writePlain (const juce::String& suffix, float plainValue);
    /** Ends a drag of the panel, firing onEndNodeDrag once. */
    void endNodeDrag();
    /** Only the compact form exists: the call ends open edits and gestures and closes the lists. */
    void setAdvancedControlsVisible (bool visible);

    void setTypeMenuExpanded (bool open);
    void setParityMenuExpanded (bool open);
    /** Restyles the selector buttons, lists, rows and the spread field from the display fields. */
    void applySelectorStyle();
    void positionTypeMenu();
    void positionParityMenu();

    /** The order rule of a type: whole counts 1..64 for Harmonic Peak, otherwise 1/60 steps in 1/6..16 raised to
        the type's floor; 2 for a value that is not finite. */
    static double applyOrderRule (double order, int type);

    //==================================================================================================
    // Display fields, written by the editor

    juce::Typeface::Ptr typeface;
    juce::Font labelFont, valueFont; ///< fonts of the look (control and menu font)
    juce::Colour accentColour{ 207, 182, 67 };
    juce::Colour fillColour{ 36, 38, 41 };
    juce::Colour& panelColour = fillColour; ///< the editor's name for the fill
    juce::Colour textColour{ 215, 213, 201 };
    juce::Colour valueTextColour, valueBackgroundColour; ///< value sliders of an advanced form (unused)
    juce::Image backdropImage;                           ///< blurred picture of what lies under the panel
    juce::Rectangle<int> backdropArea;                   ///< the area backdropImage covers, panel coordinates

    //==================================================================================================
    // State

    juce::AudioProcessorValueTreeState& parameters;
    juce::AudioProcessorValueTreeState& valueTreeState = parameters;
    GraveloxSurfaceTexture::Grain panelGrain{ 256, 4321, 0.922158f, false, 1.0f };
    DetailLookAndFeel detailLook{ juce::Colour (207, 182, 67), juce::Colour (36, 38, 41) };
    int currentPoint = -1;
    int& boundPoint = currentPoint;
    bool refreshing = false;
    bool draggingPanel = false;
    bool& nodeDragging = draggingPanel;
    juce::Point<int> dragStartScreen;
    juce::Rectangle<int> dragStartBounds;
    bool slopeGestureOpen = false;
    bool advancedVisible = false;
    bool typeMenuExpanded = false;
    int styleApplications = 0;
    /** The body's drop shadow, rebuilt only when the panel size or the pixel density changes. */
    juce::Image shadowImage;
    juce::Point<int> shadowKeySize;
    float shadowKeyScale = 0.0f;
    int shadowRebuilds = 0;

    juce::Label titleLabel;
    GraveloxCompactEqOrderLabel slopeLabel;
    GraveloxOptionsActionButton typeButton;
    int selectorRowHeight = 22;
    EqTypeMenu typeMenu, parityMenu;
    GraveloxOptionsActionButton parityButton;
    std::array<GraveloxOptionsActionButton, 3> parityItems;
    juce::Label spreadCaption;
    GraveloxCompactEqOrderLabel spreadLabel;
    bool spreadGestureOpen = false;
    std::array<GraveloxOptionsActionButton, 6> typeItems;
    int currentType = -1;
    GraveloxMenuCloseButton removeButton;
    PowerButton powerButton;

    //==================================================================================================
    void paint (juce::Graphics& g) override;
    void resized() override;
    void moved() override;
    void mouseDown (const juce::MouseEvent& e) override;
    void mouseDrag (const juce::MouseEvent& e) override;
    void mouseUp (const juce::MouseEvent& e) override;
    void visibilityChanged() override;
    void parentHierarchyChanged() override;
    bool keyPressed (const juce::KeyPress& key) override;
    bool keyPressed (const juce::KeyPress& key, juce::Component* origin) override;

private:
    void timerCallback() override;
    juce::Font panelFont (float height) const;
    void chooseType (int type);
    void chooseParity (int parity);
    void typedText (GraveloxCompactEqOrderLabel& label);
    /** Clears a value drag of a label and fires its drag end. */
    static void finishLabelDrag (GraveloxCompactEqOrderLabel& label);
    void endValueGestures();
    /** True for the second delivery of one of the panel's own events (it listens to itself as well). */
    bool isRepeatedOwnEvent (const juce::MouseEvent& e, int kind);
    juce::Time lastOwnEventTime;
    juce::Point<float> lastOwnEventPosition;
    int lastOwnEventKind = -1;
    std::vector<juce::Component*> keyChildren();

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (SidechainEqDetailPanel)
};
