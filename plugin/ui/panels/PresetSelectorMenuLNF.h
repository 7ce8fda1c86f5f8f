#pragma once

#include "ui/panels/PresetSelector.h"

/** The look of everything that pops up from the preset bar: confirmation menus, the call-out box and the
    browser's rows and scroll bars. Shared by the bar and each open pop-up, so it outlives a bar destroyed
    while a pop-up is up. Every colour it draws passes through displayColour (the pop-ups live outside the
    editor's brightness overlay and contrast filter). */
class PresetSelector::MenuLNF : public juce::LookAndFeel_V4
{
public:
    MenuLNF();
    ~MenuLNF() override;

    void drawScrollbar (juce::Graphics& g, juce::ScrollBar& bar, int x, int y, int width, int height, bool vertical,
                        int thumbStart, int thumbSize, bool mouseOver, bool mouseDown) override;
    void drawPopupMenuBackground (juce::Graphics& g, int width, int height) override;
    void drawPopupMenuItem (juce::Graphics& g, const juce::Rectangle<int>& area, bool isSeparator, bool isActive,
                            bool isHighlighted, bool isTicked, bool hasSubMenu, const juce::String& text,
                            const juce::String& shortcutKeyText, const juce::Drawable* icon,
                            const juce::Colour* textColour) override;
    void drawPopupMenuSectionHeader (juce::Graphics& g, const juce::Rectangle<int>& area,
                                     const juce::String& text) override;
    juce::Font getPopupMenuFont() override;
    int getPopupMenuBorderSize() override;
    void drawCallOutBoxBackground (juce::CallOutBox& box, juce::Graphics& g, const juce::Path& path,
                                   juce::Image& cachedImage) override;
    int getCallOutBoxBorderSize (const juce::CallOutBox& box) override;
    float getCallOutBoxCornerSize (const juce::CallOutBox& box) override;

    /** The colour after the pop-up brightness and contrast; unchanged at 1 and 1, alpha passed through. */
    juce::Colour displayColour (juce::Colour c) const;

    /** One list row: background, text and, with hasSubMenu, a chevron. reserveRightEdge keeps the right end
        free for a star; actionRow draws the darker background of an action entry. */
    void drawMenuRow (juce::Graphics& g, const juce::Rectangle<int>& area, bool isActive, bool isHighlighted,
                      bool isTicked, bool hasSubMenu, const juce::String& text, bool reserveRightEdge, bool actionRow);

    /** Font of a section header: 1.08 x fontHeight for a question (text ends in "?"), 0.91 x otherwise. */
    juce::Font sectionHeaderFont (const juce::String& text);

    /** Ideal size of a section header for a standard item height. */
    void idealSectionHeaderSize (const juce::String& text, int standardItemHeight, int& idealWidth, int& idealHeight);

    /** A confirmation header as a custom menu item: never triggered, measured and drawn as a section header. */
    class HeaderItem : public juce::PopupMenu::CustomComponent
    {
    public:
        HeaderItem (std::shared_ptr<MenuLNF> look, const juce::String& text, int standardItemHeight);
        void getIdealSize (int& idealWidth, int& idealHeight) override;
        void paint (juce::Graphics& g) override;

        std::shared_ptr<MenuLNF> look;
        juce::String text;
        int standardItemHeight = 0;
    };

    float brightness = 1.0f; ///< 0.6..1.3
    float contrast = 1.0f;   ///< 0.6..1.4
    float fontHeight = 14.0f;
    juce::Typeface::Ptr typeface;
    juce::Colour backgroundColour = juce::Colours::darkgrey;
    juce::Colour textColour = juce::Colours::white;
    juce::Colour accentColour = juce::Colours::yellow;

    /** Chevron size of a row of the given height: 0.15 x height within 3..6. */
    static float chevronSize (int rowHeight);

    /** The font at a height: the typeface when set, else a plain font. */
    juce::Font fontAt (float height) const;
};
