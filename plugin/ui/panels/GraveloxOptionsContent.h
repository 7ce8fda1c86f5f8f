#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

/** The scrolled content card of the Options and About overlays. Holds the controls; the menu background
    painter reads its children and the divider fields (content coordinates). */
class GraveloxOptionsContent : public juce::Component
{
public:
    float dividerX = 0.0f;      ///< x of the divider between the columns; 0 or less hides it
    float dividerTop = 0.0f;    ///< top of the divider
    float dividerBottom = 0.0f; ///< bottom of the divider; not below dividerTop, else hidden
    float unit = 1.0f;          ///< line unit (the overlay's scale) of the divider's widths

    /** The engraved divider: a dark and a light strip fading in and out over its height. */
    void paint (juce::Graphics& g) override;
};
