#pragma once

#include "ui/look/GraveloxOptionsActionButton.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <array>
#include <functional>

/** The options panel's quality list: four list rows ("Eco", "Good", "Better", "Ultra") over a transparent
    area that covers the panel, so a press outside the rows closes it. Paints nothing itself. */
class GraveloxQualityPopup : public juce::Component
{
public:
    GraveloxQualityPopup();
    ~GraveloxQualityPopup() override = default;

    std::function<void (int)> onItemChosen;         ///< entry index 0..3, after the list has hidden
    std::function<void (bool)> onVisibilityChanged; ///< new visibility

    std::array<GraveloxOptionsActionButton, 4> entries;

    /** Places the four entries next to anchor (list coordinates) at scale s (panel width / 940). */
    void placeEntries (juce::Rectangle<int> anchor, float s);

    void mouseDown (const juce::MouseEvent& e) override;
    void visibilityChanged() override;

private:
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (GraveloxQualityPopup)
};
