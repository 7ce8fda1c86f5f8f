/*
 * Draws the browser and its columns on each repaint from the live filter state, rows, mouse
 * position and shared menu look. Each colour set here goes through the look's displayColour at
 * paint time, so an open browser needs only a repaint to follow most look changes. Backgrounds go
 * down in paint, while divider lines and the empty-list message go in paintOverChildren, as child
 * components would cover them. Preset rows and the favourites switch share the same star helpers,
 * which keeps their stars alike.
 */
#include "ui/panels/PresetBrowser.h"

#include "ui/look/GraveloxLabelRendering.h"

namespace
{
float starSize (int height)
{
    // Scales with the row between two limits: a height of 26 gives 13.52, 19 or less gives 10, and
    // 35 or more gives 18.
    return juce::jlimit (10.0f, 18.0f, 0.52f * (float)height);
}

void strokeStar (juce::Graphics& g, const juce::Path& star, float s)
{
    // The outline thins with the star but never below one pixel: size 13.52 gives about 1.15, size
    // 10 would give 0.85 and is raised to 1.
    g.strokePath (star, juce::PathStrokeType (juce::jmax (1.0f, 0.085f * s), juce::PathStrokeType::curved,
                                              juce::PathStrokeType::rounded));
}
} // namespace

juce::Path PresetSelector::PresetBrowser::starPath (float s, float cx, float cy)
{
    juce::Path star;
    star.addStar ({}, 5, 0.225f * s, 0.5f * s, 0.0f);
    // A five-pointed star's bounds are neither square nor centred on its origin. Fitting them,
    // proportions kept, makes the longer side exactly s and centres the visible shape on (cx, cy).
    star.applyTransform (star.getTransformToScaleToFit (juce::Rectangle<float> (s, s).withCentre ({ cx, cy }), true));
    return star;
}

void PresetSelector::PresetBrowser::paint (juce::Graphics& g)
{
    const auto& look = *menuLook;
    g.fillAll (look.displayColour (look.backgroundColour));
    g.setColour (look.displayColour (look.backgroundColour.darker (0.28f)));
    g.fillRect (0, 0, actionsWidth, getHeight());
}

void PresetSelector::PresetBrowser::paintOverChildren (juce::Graphics& g)
{
    const auto& look = *menuLook;
    g.setColour (
        look.displayColour (look.backgroundColour.darker (0.28f).interpolatedWith (juce::Colours::black, 0.3f)));
    // Takes the strip's last pixel column, so the line lies over the action rows and not over the
    // first folder column.
    g.fillRect (actionsWidth - 1, 0, 1, getHeight());
}

void PresetSelector::PresetBrowser::FolderColumn::paint (juce::Graphics& g)
{
    const auto colour = owner.menuLook->displayColour (owner.menuLook->backgroundColour);
    if (! colour.isTransparent())
        g.fillAll (colour);
}

void PresetSelector::PresetBrowser::FolderColumn::paintOverChildren (juce::Graphics& g)
{
    auto& look = *owner.menuLook;
    // The first column has no divider of its own, because the browser already draws one at the
    // strip's edge. It alone carries the empty message, as it is the root level.
    if (columnIndex == 0)
    {
        if (owner.favouritesOnly && rows.empty())
        {
            g.setColour (look.displayColour (look.backgroundColour.interpolatedWith (look.textColour, 0.5f)));
            g.setFont (look.fontAt (look.fontHeight));
            GraveloxLabelRendering::fitted (g, "No favourites yet",
                                            { 14, 0, juce::jmax (0, getWidth() - 28), juce::jmax (0, owner.rowHeight) },
                                            juce::Justification::centredLeft, 1, 0.04f, false);
        }
        return;
    }
    g.setColour (look.displayColour (look.backgroundColour.interpolatedWith (juce::Colours::black, 0.3f)));
    g.fillRect (0, 0, 1, getHeight());
}

void PresetSelector::PresetBrowser::FolderColumn::paintListBoxItem (int row, juce::Graphics& g, int width, int height,
                                                                    bool rowIsSelected)
{
    // A list box may ask for rows past the end of the model, so the index is checked before it is
    // used.
    if (! juce::isPositiveAndBelow (row, (int)rows.size()))
        return;
    const auto& r = rows[(size_t)row];
    auto& look = *owner.menuLook;
    // A folder stays highlighted while its child column is open, even when the list's selection is
    // elsewhere.
    const bool highlighted = r.isFolder ? (r.path == openChild || rowIsSelected) : rowIsSelected;
    look.drawMenuRow (g, { 0, 0, width, height }, true, highlighted, ! r.isFolder && r.path == owner.currentPresetName,
                      r.isFolder, r.name, ! r.isFolder, false);
    if (r.isFolder)
        return;

    // Subtracting the row's scrolled position turns list box coordinates into row coordinates: a
    // mouse at (185, 60) over a row starting at y 52 becomes (185, 8). The mouseInList test stops
    // a position left from an earlier hover from counting.
    const bool overStar =
        mouseInList && inStarZone (mouseInListBox - listBox.getRowPosition (row, true).getPosition(), width, height);

    const bool favourite = owner.favourites.contains (r.path);
    if (! favourite && ! overStar)
        return;
    const int z = starZoneWidth (width, height);
    const float s = starSize (height);
    // Centres the star in the zone that inStarZone tests: a 200 by 26 row has a 30 wide zone, so
    // the star sits at (185, 13).
    const auto star = starPath (s, (float)(width - z) + 0.5f * (float)z, 0.5f * (float)height);
    if (favourite)
    {
        g.setColour (look.displayColour (look.accentColour.brighter (overStar ? 0.35f : 0.16f)));
        g.fillPath (star);
    }
    else
    {
        g.setColour (look.displayColour (look.textColour.withAlpha (0.95f)));
        strokeStar (g, star, s);
    }
}

PresetSelector::PresetBrowser::ActionButton::ActionButton (const juce::String& caption, MenuLNF* lookToUse,
                                                           bool favouritesToggle)
    : juce::Button (caption)
    , look (lookToUse)
    , isFavouritesToggle (favouritesToggle)
{
    setButtonText (caption);
}

void PresetSelector::PresetBrowser::ActionButton::paintButton (juce::Graphics& g, bool isMouseOver, bool isButtonDown)
{
    if (look == nullptr)
        return;
    const bool hot = isMouseOver || isButtonDown;
    const auto area = getLocalBounds();
    if (! isFavouritesToggle)
    {
        look->drawPopupMenuItem (g, area, false, isEnabled(), isEnabled() && hot, false, false, getButtonText(), {},
                                 nullptr, nullptr);
        return;
    }
    const bool on = getToggleState();
    g.setColour (look->displayColour (look->backgroundColour.darker (0.28f)));
    g.fillRect (area);
    // Being switched on highlights the row just as hovering does, so the star's fill is what tells
    // the two apart.
    look->drawMenuRow (g, area, true, hot || on, false, false, "Favourites", true, true);
    const float s = starSize (getHeight());
    const auto star = starPath (s, (float)(getWidth() - 14), (float)(getHeight() / 2));
    if (on)
    {
        g.setColour (look->displayColour (look->accentColour.brighter (0.16f)));
        g.fillPath (star);
    }
    else
    {
        g.setColour (look->displayColour (look->textColour.withAlpha (0.85f)));
        strokeStar (g, star, s);
    }
}
