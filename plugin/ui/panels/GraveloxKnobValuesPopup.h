#pragma once

#include "ui/look/GraveloxOptionsActionButton.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <array>
#include <functional>

/** A short drop-down list of up to five text options. It covers its owner while open, so a press outside
    its rows closes it. The plain style lets the rows draw themselves; the anchored style paints the rows
    itself in a column fitted to the anchor's width. Message thread only. */
class GraveloxKnobValuesPopup : public juce::Component
{
public:
    /** Up to five texts (more are ignored; none gives one empty option). */
    GraveloxKnobValuesPopup (const juce::StringArray& options, bool anchoredStyle);
    ~GraveloxKnobValuesPopup() override = default;

    std::function<void (int)> onItemChosen;         ///< index of the clicked option, after the list has hidden
    std::function<void (bool)> onVisibilityChanged; ///< new visibility, on every show and hide

    /** Restyles the list and its rows. */
    void setGraveloxStyle (juce::Colour accent, juce::Colour background, juce::Colour text, const juce::Font& font);

    /** Restyles the list and its rows with a new accent, keeping the other colours and the font. */
    void setAccentColour (juce::Colour accent) { setGraveloxStyle (accent, backgroundColour, textColour, font); }
    juce::Colour getAccentColour() const noexcept { return accentColour; }

    /** Lays the rows out next to anchor (list coordinates) at the window scale uiScale; call after giving the
        list its owner's full bounds. */
    void positionBelow (juce::Rectangle<int> anchor, float uiScale);

    /** Marks the option index (clamped to the options) as the current one. */
    void setSelectedIndex (int index);

    int getOptionCount() const noexcept { return optionCount; }
    int getSelectedIndex() const noexcept { return selectedIndex; }
    juce::Rectangle<int> getListArea() const noexcept { return listArea; }
    GraveloxOptionsActionButton& getOptionButton (int index) { return optionButtons[(size_t)index]; }

    void mouseDown (const juce::MouseEvent& e) override;
    void visibilityChanged() override;
    void paint (juce::Graphics& g) override;

private:
    std::array<GraveloxOptionsActionButton, 5> optionButtons;
    int optionCount = 1;
    int selectedIndex = 0;
    bool anchoredStyle = false;
    juce::Rectangle<int> anchor;
    float uiScale = 1.0f;
    juce::Rectangle<int> listArea;
    juce::Colour accentColour{ juce::Colours::yellow };
    juce::Colour backgroundColour{ 32, 33, 36 };
    juce::Colour textColour{ 204, 199, 175 };
    juce::Font font;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (GraveloxKnobValuesPopup)
};
