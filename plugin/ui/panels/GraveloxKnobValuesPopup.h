#pragma once

#include "ui/look/GraveloxOptionsActionButton.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>
#include <memory>
#include <vector>

/** The drop-down list of the compressor styles. For now a stand-in with the options, the selection,
    the placement and the hooks the editor uses. */
class GraveloxKnobValuesPopup : public juce::Component
{
public:
    GraveloxKnobValuesPopup (const juce::StringArray& options, bool matchAnchorWidth)
        : matchWidth (matchAnchorWidth)
    {
        for (int i = 0; i < options.size(); ++i)
        {
            auto b = std::make_unique<GraveloxOptionsActionButton>();
            b->setButtonText (options[i]);
            b->listItem = true;
            b->onClick = [this, i]
            {
                setVisible (false);
                if (onItemChosen)
                    onItemChosen (i);
            };
            addAndMakeVisible (*b);
            items.push_back (std::move (b));
        }
        setVisible (false);
    }

    void setGraveloxStyle (juce::Colour accent, juce::Colour fill, juce::Colour text, juce::Font f)
    {
        accentColour = accent;
        fillColour = fill;
        textColour = text;
        font = f;
        for (auto& b : items)
            b->setGraveloxStyle (accent, fill, text, f);
        repaint();
    }

    void positionBelow (juce::Rectangle<int> a, float s)
    {
        anchor = a;
        anchorScale = s;
        const int rowH = juce::jmax (1, juce::roundToInt (24.0f * s));
        int y = a.getBottom();
        if (y + rowH * (int)items.size() > getHeight())
            y = a.getY() - rowH * (int)items.size();
        for (auto& b : items)
        {
            b->setBounds (a.getX(), y, a.getWidth(), rowH);
            y += rowH;
        }
    }

    void setSelectedIndex (int index)
    {
        selected = juce::jlimit (0, (int)items.size() - 1, index);
        for (size_t i = 0; i < items.size(); ++i)
            items[i]->selected = (int)i == selected;
        if (matchWidth)
        {
            repaint();
            if (isVisible() && ! anchor.isEmpty())
                positionBelow (anchor, anchorScale);
        }
    }

    void visibilityChanged() override
    {
        if (onVisibilityChanged)
            onVisibilityChanged (isVisible());
    }
    void mouseDown (const juce::MouseEvent&) override { setVisible (false); }

    bool matchWidth;
    juce::Colour accentColour, fillColour, textColour;
    juce::Font font;
    juce::Rectangle<int> anchor;
    float anchorScale = 1.0f;
    int selected = 0;
    std::vector<std::unique_ptr<GraveloxOptionsActionButton>> items;

    std::function<void (int)> onItemChosen;
    std::function<void (bool)> onVisibilityChanged;
};
