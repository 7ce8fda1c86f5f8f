/*
 * Runs a four-row list that hides itself on a choice or on a press beside the rows. placeEntries
 * needs the list's full size first, since it fits the rows inside it.
 */
#include "ui/panels/GraveloxQualityPopup.h"

#include "ui/look/GraveloxRounding.h"

#include <algorithm>

GraveloxQualityPopup::GraveloxQualityPopup()
{
    const char* texts[] = { "Eco", "Good", "Better", "Ultra" };
    for (int i = 0; i < 4; ++i)
    {
        auto& e = entries[(size_t)i];
        e.setButtonText (texts[i]);
        e.listItem = true;
        e.onClick = [this, i]
        {
            setVisible (false);
            if (onItemChosen)
                onItemChosen (i);
        };
        addAndMakeVisible (e);
    }
    setInterceptsMouseClicks (true, true);
}

void GraveloxQualityPopup::placeEntries (juce::Rectangle<int> anchor, float s)
{
    const int row = std::max (20, GraveloxRounding::nearestEven (32.0 * s));
    const int p = std::max (2, GraveloxRounding::nearestEven (4.0 * s));
    const int w = getWidth();
    const int L = std::min (anchor.getWidth(), w - 2 * p);
    const int entryWidth = std::max (1, L - 2 * p);
    const int boxLeft = juce::jlimit (p, std::max (p, w - L - p), anchor.getX());
    const int h = 4 * row + 2 * p;
    // At s = 1 the box is 4 * 32 + 2 * 4 = 136 high. Starting it 4 px above the anchor's bottom
    // puts the first row flush under the button; without room below, it goes above and the last
    // row ends at the anchor's top.
    int top = anchor.getBottom() - p;
    if (getHeight() < top + h)
        top = anchor.getY() + p - h;
    top = std::max (0, std::min (top, std::max (0, getHeight() - h)));
    for (int i = 0; i < 4; ++i)
        entries[(size_t)i].setBounds (boxLeft + p, top + p + i * row, entryWidth, row);
}

void GraveloxQualityPopup::mouseDown (const juce::MouseEvent&)
{
    setVisible (false);
}

void GraveloxQualityPopup::visibilityChanged()
{
    if (onVisibilityChanged)
        onVisibilityChanged (isVisible());
}
