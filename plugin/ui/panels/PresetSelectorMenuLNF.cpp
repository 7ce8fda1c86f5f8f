/*
 * Paints and measures the confirmation menus, the call-out box and the scroll bars through JUCE's
 * look-and-feel callbacks. Plain menu items go through drawMenuRow, while confirmation headers
 * arrive as HeaderItem components, which hand both measuring and painting back to the look they
 * share. Colours are mixed first and displayColour is applied to the result, so brightness and
 * contrast act on the finished shade. Sizes and colours come from public fields read afresh at
 * each call, so a change shows with the next paint.
 */
#include "ui/panels/PresetSelectorMenuLNF.h"

#include "ui/look/GraveloxLabelRendering.h"

#include <cmath>

namespace
{
// Matches the whole caption, letter case included, so rewording a caption where a menu is built
// also needs a change here to keep its dark row.
bool isActionCaption (const juce::String& text)
{
    return text == "Save Preset..." || text == "Delete Current Preset..." || text == "Open Preset Folder..." ||
           text == "Overwrite Current Preset..." || text == "Restore Factory Presets...";
}

int clampChannel (float v)
{
    return juce::jlimit (0, 255, juce::roundToInt (v));
}
} // namespace

PresetSelector::MenuLNF::MenuLNF() = default;

PresetSelector::MenuLNF::~MenuLNF()
{
    typeface = nullptr;
}

// Brightness comes first, contrast second. Below 1, brightness scales a channel; above 1, it moves
// the channel towards 255 by 0.3 of the excess. Contrast then spreads the rounded value around
// 128. With brightness 1.3 and contrast 1.4, a channel of 100 becomes 100 + 155 x 0.3 x 0.3 = 114,
// then (114 - 128) x 1.4 + 128 = 108.
juce::Colour PresetSelector::MenuLNF::displayColour (juce::Colour c) const
{
    const float b = brightness, k = contrast;
    if (b == 1.0f && k == 1.0f)
        return c;
    auto map = [b, k] (juce::uint8 channel)
    {
        float v = channel;
        if (b < 1.0f)
            v = v * b;
        else if (b > 1.0f)
            v = v + (255.0f - v) * (b - 1.0f) * 0.3f;
        const int stepped = clampChannel (v);
        return (juce::uint8)clampChannel ((float)(stepped - 128) * k + 128.0f);
    };
    return juce::Colour (map (c.getRed()), map (c.getGreen()), map (c.getBlue()), c.getAlpha());
}

juce::Font PresetSelector::MenuLNF::fontAt (float height) const
{
    if (typeface != nullptr)
        return juce::Font (typeface).withHeight (height);
    return juce::Font (height, juce::Font::plain);
}

juce::Font PresetSelector::MenuLNF::getPopupMenuFont()
{
    return fontAt (fontHeight);
}

int PresetSelector::MenuLNF::getPopupMenuBorderSize()
{
    return 0;
}

// recentreCallOutBox adds this border twice to the browser's width, so the centring follows a
// change made here.
int PresetSelector::MenuLNF::getCallOutBoxBorderSize (const juce::CallOutBox&)
{
    return 2;
}

float PresetSelector::MenuLNF::getCallOutBoxCornerSize (const juce::CallOutBox&)
{
    return 0.0f;
}

void PresetSelector::MenuLNF::drawPopupMenuBackground (juce::Graphics& g, int width, int height)
{
    g.setColour (displayColour (backgroundColour));
    g.fillRect (0, 0, juce::jmax (width, 0), juce::jmax (height, 0));
}

// The cached image stays unused: one flat path is filled at each paint, in the same shade as an
// unhighlighted action row.
void PresetSelector::MenuLNF::drawCallOutBoxBackground (juce::CallOutBox&, juce::Graphics& g, const juce::Path& path,
                                                        juce::Image&)
{
    g.setColour (displayColour (backgroundColour.darker (0.28f)));
    g.fillPath (path);
}

// Shortcut text, icon and per-item colour are dropped, so an item that sets them looks like any
// other.
void PresetSelector::MenuLNF::drawPopupMenuItem (juce::Graphics& g, const juce::Rectangle<int>& area, bool isSeparator,
                                                 bool isActive, bool isHighlighted, bool isTicked, bool hasSubMenu,
                                                 const juce::String& text, const juce::String&, const juce::Drawable*,
                                                 const juce::Colour*)
{
    if (isSeparator)
        return;
    drawMenuRow (g, area, isActive, isHighlighted, isTicked, hasSubMenu, text, false, false);
}

float PresetSelector::MenuLNF::chevronSize (int rowHeight)
{
    return juce::jlimit (3.0f, 6.0f, 0.15f * rowHeight);
}

void PresetSelector::MenuLNF::drawMenuRow (juce::Graphics& g, const juce::Rectangle<int>& area, bool isActive,
                                           bool isHighlighted, bool isTicked, bool hasSubMenu, const juce::String& text,
                                           bool reserveRightEdge, bool actionRow)
{
    // A row with a submenu is exempt from the caption match, so a folder that happens to bear an
    // action's name keeps the normal background.
    const bool dark = actionRow || (! hasSubMenu && isActionCaption (text));
    auto row = dark ? backgroundColour.darker (0.28f) : backgroundColour;
    // A tick replaces the base shade, even that of an action row, and takes a weaker accent on
    // hover (0.18 against 0.40).
    if (isTicked)
    {
        row = backgroundColour.darker (0.32f);
        if (isHighlighted)
            row = row.interpolatedWith (accentColour, 0.18f);
    }
    else if (isHighlighted)
    {
        row = row.interpolatedWith (accentColour, 0.40f);
    }

    g.setColour (displayColour (row));
    g.fillRect (area.getX(), area.getY(), juce::jmax (area.getWidth(), 0), juce::jmax (area.getHeight(), 0));

    // Text is mixed from the row's own shade, so it follows ticks and highlights; an inactive row
    // takes just 0.35 of the text colour and fades into its background.
    const auto text_ = displayColour (row.interpolatedWith (textColour, isActive ? 0.9f : 0.35f));
    // Both sides keep 14 pixels free. A row 200 wide and 30 high leaves 172 for text; a reserved
    // right edge takes 30 - 8 = 22 more, leaving 150, and a chevron another 12, leaving 138.
    int textWidth = juce::jmax (area.getWidth() - 28, 0);
    if (reserveRightEdge)
        textWidth = juce::jmax (textWidth - juce::jmax (10, area.getHeight() - 8), 0);

    if (hasSubMenu)
    {
        const float s = chevronSize (area.getHeight());
        const float cx = (float)(area.getX() + area.getWidth() - 12);
        const float cy = (float)area.getY() + (float)area.getHeight() * 0.5f;
        juce::Path chevron;
        chevron.startNewSubPath (cx - s * 0.5f, cy - s);
        chevron.lineTo (cx + s * 0.5f, cy);
        chevron.lineTo (cx - s * 0.5f, cy + s);
        g.setColour (text_);
        g.strokePath (chevron, juce::PathStrokeType (1.2f));
        textWidth = juce::jmax (textWidth - 12, 0);
    }

    // Tested after the chevron is drawn, so a row too narrow for text still shows that it has a
    // submenu.
    if (area.getHeight() <= 0 || textWidth <= 0 || text.isEmpty())
        return;
    g.setColour (text_);
    g.setFont (fontAt (fontHeight));
    GraveloxLabelRendering::fitted (g, text, { area.getX() + 14, area.getY(), textWidth, area.getHeight() },
                                    juce::Justification::centredLeft, 1, 0.04f, false);
}

// Measuring and painting both take their font from here, which keeps a header's requested size in
// step with its drawn text.
juce::Font PresetSelector::MenuLNF::sectionHeaderFont (const juce::String& text)
{
    const bool question = text.endsWith ("?");
    return getPopupMenuFont().withHeight ((question ? 1.08f : 0.91f) * fontHeight);
}

void PresetSelector::MenuLNF::drawPopupMenuSectionHeader (juce::Graphics& g, const juce::Rectangle<int>& area,
                                                          const juce::String& text)
{
    if (area.getHeight() <= 0 || area.getWidth() <= 28 || text.isEmpty())
        return;
    const bool question = text.endsWith ("?");
    g.setFont (sectionHeaderFont (text));
    g.setColour (displayColour (backgroundColour.interpolatedWith (textColour, question ? 0.98f : 0.67f)));
    GraveloxLabelRendering::fitted (g, text, { area.getX() + 14, area.getY(), area.getWidth() - 28, area.getHeight() },
                                    juce::Justification::centredLeft, 1, 0.025f, false);
}

// Measures with the same 0.025 that painting passes on, and adds 32 to the width: 28 for the side
// margins and 4 to spare. At fontHeight 14 a question asks for 1.85 x 15.12 = 28 pixels of height,
// or the standard item height if that is larger; other headers ask for 1.45 x 12.74 = 18 whatever
// the standard height.
void PresetSelector::MenuLNF::idealSectionHeaderSize (const juce::String& text, int standardItemHeight, int& idealWidth,
                                                      int& idealHeight)
{
    auto font = sectionHeaderFont (text);
    font.setExtraKerningFactor (0.025f);
    juce::GlyphArrangement glyphs;
    glyphs.addLineOfText (font, text, 0.0f, 0.0f);
    const float width = glyphs.getBoundingBox (0, -1, true).getWidth();
    idealWidth = (int)std::ceil (width) + 32;
    if (text.endsWith ("?"))
        idealHeight = juce::jmax (standardItemHeight, juce::roundToInt (1.85f * font.getHeight()));
    else
        idealHeight = juce::roundToInt (1.45f * font.getHeight());
}

// Passing false turns off automatic triggering, so a click on the header does not pick it and
// close the menu.
PresetSelector::MenuLNF::HeaderItem::HeaderItem (std::shared_ptr<MenuLNF> lookToUse, const juce::String& textToUse,
                                                 int standardItemHeightToUse)
    : juce::PopupMenu::CustomComponent (false)
    , look (std::move (lookToUse))
    , text (textToUse)
    , standardItemHeight (standardItemHeightToUse)
{
}

void PresetSelector::MenuLNF::HeaderItem::getIdealSize (int& idealWidth, int& idealHeight)
{
    look->idealSectionHeaderSize (text, standardItemHeight, idealWidth, idealHeight);
}

void PresetSelector::MenuLNF::HeaderItem::paint (juce::Graphics& g)
{
    look->drawPopupMenuSectionHeader (g, getLocalBounds(), text);
}

void PresetSelector::MenuLNF::drawScrollbar (juce::Graphics& g, juce::ScrollBar&, int x, int y, int width, int height,
                                             bool vertical, int thumbStart, int thumbSize, bool mouseOver,
                                             bool mouseDown)
{
    const auto track = vertical
                           ? juce::Rectangle<float> ((float)x + 1.5f, (float)y + 2.0f, (float)juce::jmax (width - 3, 0),
                                                     (float)juce::jmax (height - 4, 0))
                           : juce::Rectangle<float> ((float)x + 2.0f, (float)y + 1.5f, (float)juce::jmax (width - 4, 0),
                                                     (float)juce::jmax (height - 3, 0));
    if (track.getWidth() <= 0.0f || track.getHeight() <= 0.0f)
        return;
    g.setColour (displayColour (backgroundColour.darker (0.4f)));
    g.fillRoundedRectangle (track, 1.5f);
    if (thumbSize < 1)
        return;

    // The thumb is cut to the track and then shrunk, which keeps a margin around it. A vertical
    // bar 10 wide and 100 high has a track of 7 x 96 starting 2 down; a thumb at 0 of size 20 is
    // cut to 18 and shrunk to 6 x 16.
    auto thumb = vertical
                     ? track.getIntersection ({ track.getX(), (float)thumbStart, track.getWidth(), (float)thumbSize })
                     : track.getIntersection ({ (float)thumbStart, track.getY(), (float)thumbSize, track.getHeight() });
    if (thumb.isEmpty())
        return;
    thumb = vertical ? thumb.reduced (0.5f, 1.0f) : thumb.reduced (1.0f, 0.5f);
    if (thumb.getWidth() <= 0.0f || thumb.getHeight() <= 0.0f)
        return;
    // This is the share of background, so a smaller number stands out more: a pressed thumb is
    // closest to the text colour.
    const float toBackground = mouseDown ? 0.58f : (mouseOver ? 0.68f : 0.78f);
    g.setColour (displayColour (textColour.interpolatedWith (backgroundColour, toBackground)));
    g.fillRoundedRectangle (thumb, 1.5f);
}
