/*
 * Shows a short list of options next to an anchor and reports the chosen index. In the anchored
 * style paint() draws the list and its rows; otherwise it draws nothing and the buttons are only
 * placed. positionBelow() has to run before an anchored list can appear, since it fills the
 * listArea that paint() and the partial repaints use. A choice hides the list but does not move
 * the selection, which changes only through setSelectedIndex().
 */
#include "ui/panels/GraveloxKnobValuesPopup.h"

#include "ui/look/GraveloxLabelRendering.h"

#include <algorithm>
#include <cmath>

namespace
{
// Nearest integer, halves away from zero.
int nearest (double v)
{
    return (int)std::lround (v);
}
} // namespace

// The row count is held to 1..5: an empty option list still gives one blank row, and options after
// the fifth are left out.
GraveloxKnobValuesPopup::GraveloxKnobValuesPopup (const juce::StringArray& options, bool anchored)
    : optionCount (juce::jlimit (1, 5, options.size()))
    , anchoredStyle (anchored)
{
    for (int i = 0; i < optionCount; ++i)
    {
        auto& b = optionButtons[(size_t)i];
        b.setButtonText (i < options.size() ? options[i] : juce::String());
        b.listItem = true;
        b.drawnByOwner = anchoredStyle;
        // paint() draws these rows, so a change of hover or press has to repaint the list.
        if (anchoredStyle)
            b.onStateChange = [this] { repaint (listArea); };
        addAndMakeVisible (b);
        b.onClick = [this, i]
        {
            // Hiding comes first, so onVisibilityChanged reports false before onItemChosen runs.
            setVisible (false);
            if (onItemChosen)
                onItemChosen (i);
        };
    }
    setInterceptsMouseClicks (true, true);
}

void GraveloxKnobValuesPopup::setGraveloxStyle (juce::Colour accent, juce::Colour background, juce::Colour text,
                                                const juce::Font& newFont)
{
    accentColour = accent;
    backgroundColour = background;
    textColour = text;
    font = newFont;
    if (anchoredStyle)
        repaint (listArea);

    for (auto& b : optionButtons)
    {
        b.tracking = 0.015f;
        b.repaint();
        b.setGraveloxStyle (accentColour, backgroundColour, textColour, font);
    }
}

void GraveloxKnobValuesPopup::positionBelow (juce::Rectangle<int> anchorArea, float s)
{
    const int w = getWidth();
    const int h = getHeight();
    // Rows keep at least 20 pixels: at s = 0.5 the scaled height of 16 is raised to 20.
    const int row = std::max (20, nearest (32.0f * s));
    const int listHeight = optionCount * row;

    if (! anchoredStyle)
    {
        const int pad = std::max (2, nearest (4.0f * s));
        const int c = std::min (anchorArea.getWidth(), w - 2 * pad);
        // Shifts the column left when it would cross the right edge. With w = 300, pad = 4 and an
        // anchor at 250 of width 100, c is 100 and x becomes min(250, 196) = 196.
        const int x = anchorArea.getX() < pad ? pad : std::min (anchorArea.getX(), std::max (w - c - pad, pad));
        const int block = listHeight + 2 * pad;
        // Starting one pad higher makes the first row begin exactly at the anchor's bottom edge.
        // When the list is flipped above, its last row likewise ends at the anchor's top, unless
        // the clamp below moves it.
        int top = anchorArea.getBottom() - pad;
        if (anchorArea.getBottom() + listHeight + pad > h)
            top = anchorArea.getY() - listHeight - pad;
        top = std::max (0, std::min (top, std::max (h - block, 0)));
        // A column narrower than its pads keeps 1-pixel rows, and they stay inside the list.
        const int rowWidth = std::max (c - 2 * pad, 1);
        const int rowX = std::max (0, std::min (x + pad, w - rowWidth));
        for (int i = 0; i < optionCount; ++i)
            optionButtons[(size_t)i].setBounds (rowX, top + pad + i * row, rowWidth, row);
    }
    else
    {
        // Kept so that setSelectedIndex() can repeat this layout later.
        anchor = anchorArea;
        uiScale = s;
        const int inset = nearest (1.5f * s);
        const int c = std::max (1, std::min (anchorArea.getWidth() - 2 * inset, w));
        const int x = std::max (0, std::min (anchorArea.getX() + inset, std::max (w - c, 0)));
        int top = anchorArea.getBottom() - inset;
        // Opens upwards when the rows do not fit below. With h = 400, s = 1, three rows of 32 and
        // an anchor at 340 of height 40, top is 378 and 378 + 96 passes 400, so it becomes 340 + 2
        // - 96 = 246.
        if (top + listHeight > h)
            top = anchorArea.getY() + inset - listHeight;
        top = std::max (0, std::min (top, std::max (h - listHeight, 0)));
        listArea = { x, top, c, listHeight };
        for (int i = 0; i < optionCount; ++i)
        {
            optionButtons[(size_t)i].setBounds (x, top + i * row, c, row);
            optionButtons[(size_t)i].setVisible (true);
        }
    }
    repaint();
}

void GraveloxKnobValuesPopup::setSelectedIndex (int index)
{
    // Out-of-range values are pulled to the nearest row: -1 selects the first one.
    selectedIndex = juce::jlimit (0, optionCount - 1, index);
    for (int i = 0; i < optionCount; ++i)
    {
        auto& b = optionButtons[(size_t)i];
        const bool sel = i == selectedIndex;
        if (b.selected != sel)
        {
            b.selected = sel;
            b.repaint();
        }
        b.setVisible (true);
    }
    if (anchoredStyle)
        repaint (listArea);
    // Skipped while hidden or before an anchor with an area has been stored.
    if (anchoredStyle && isVisible() && anchor.getWidth() > 0 && anchor.getHeight() > 0)
        positionBelow (anchor, uiScale);
}

void GraveloxKnobValuesPopup::mouseDown (const juce::MouseEvent&)
{
    // Rows take their own presses; a press that reaches the list itself fell outside them.
    setVisible (false);
}

void GraveloxKnobValuesPopup::visibilityChanged()
{
    if (onVisibilityChanged)
        onVisibilityChanged (isVisible());
}

void GraveloxKnobValuesPopup::paint (juce::Graphics& g)
{
    if (! anchoredStyle || listArea.isEmpty())
        return;

    const auto listColour = backgroundColour.darker (0.14f);
    g.setColour (listColour.withAlpha (1.0f));
    g.fillRect (listArea);

    for (int i = 0; i < optionCount; ++i)
    {
        auto& b = optionButtons[(size_t)i];
        const auto rowArea = b.getBounds();
        const bool sel = i == selectedIndex || b.isDown();
        if (sel)
        {
            g.setColour (accentColour.darker (0.82f).withAlpha (1.0f));
            g.fillRect (rowArea);
        }
        else if (b.isOver())
        {
            g.setColour (listColour.brighter (0.075f));
            g.fillRect (rowArea);
        }
        const auto text = b.getButtonText();
        if (text.isEmpty() || rowArea.isEmpty())
            continue;
        // Text takes at most 60 percent of the row: a 24-pixel font in a 32-pixel row is drawn at
        // 19.2.
        g.setFont (font.withHeight (std::min (0.6f * (float)rowArea.getHeight(), font.getHeight())));
        g.setColour (sel ? listColour.darker (2.3f) : textColour.darker (0.2f));
        GraveloxLabelRendering::fitted (g, text, rowArea, juce::Justification::centred, 1, 0.015f, false);
    }
}
