/*
 * Lays out, styles and paints the compact point panel and runs its two drop-down lists, its
 * dragging and its keys. A resize scales the layout from a 180 px wide design, then restyles the
 * controls and places the lists last, because these read the button bounds and row height set
 * before. An open list is a child of the panel's parent, not of the panel, so moving, hiding or
 * re-parenting the panel has to be followed up by hand. At most one list is open at a time, and
 * type 5 switches the controls to a second arrangement.
 */
#include "ui/look/GraveloxEqGlyph.h"
#include "ui/look/GraveloxLabelRendering.h"
#include "ui/views/SidechainEqDetailPanel.h"

#include <algorithm>
#include <cmath>

namespace
{
// Rounds to the nearest whole pixel with halves away from zero: 11.5 becomes 12, where a plain
// cast would give 11.
int roundInt (double v)
{
    return (int)std::lround (v);
}
} // namespace

// Until a typeface is set, the height alone selects JUCE's default font, so layout works before
// the editor has filled in the display fields.
juce::Font SidechainEqDetailPanel::panelFont (float height) const
{
    if (typeface != nullptr)
        return juce::Font (typeface).withHeight (height);
    return juce::Font (height);
}

//======================================================================================================
// Layout and style

void SidechainEqDetailPanel::resized()
{
    const int W = getWidth();
    // 1 at a width of 180. The floor keeps the scale above zero while the panel has no width yet.
    const double s = std::max (0.01, W / 180.0);
    detailLook.typeface = typeface;
    detailLook.uiScale = (float)std::max (0.5, s);
    detailLook.menuFontHeight = (float)(13.3 * s);

    titleLabel.setFont (panelFont ((float)(15.6 * s)));
    titleLabel.setColour (juce::Label::textColourId, juce::Colour (218, 210, 173));
    slopeLabel.setFont (panelFont ((float)(17.4 * W / 192.0)));
    slopeLabel.setColour (juce::Label::textColourId, juce::Colour (205, 202, 188));

    // The title row is built from the right edge inwards. At width 180 the power button spans 148
    // to 167, the remove button 121 to 144 and the title 7 to 113.
    const int h = roundInt (23 * s), m = roundInt (5 * s), p = roundInt (19 * s), x0 = roundInt (7 * s);
    const int powerX = W - roundInt (13 * s) - p;
    powerButton.setBounds (powerX, roundInt (m + h / 2.0 - p / 2.0), p, p);
    const int removeX = powerX - roundInt (4 * s) - h;
    removeButton.setBounds (removeX, m, h, h);
    titleLabel.setBounds (x0, m, std::max (removeX - roundInt (15 * s), roundInt (80 * s)), h);

    // Type 5 gets a wider type button and a narrower count field; both forms end 7 px before the
    // right edge. At width 180 the pair spans 7 to 120 and 126 to 173, otherwise 7 to 101 and 105
    // to 173. A change to or from type 5 therefore needs a new layout pass.
    const bool harmonic = currentType == 5;
    typeButton.setBounds (x0, roundInt (32 * s), roundInt ((harmonic ? 113 : 94) * s), roundInt (24 * s));
    slopeLabel.setBounds (roundInt ((harmonic ? 126 : 105) * s), roundInt (32 * s),
                          std::max (1, W - roundInt ((harmonic ? 133 : 112) * s)), roundInt (24 * s));
    // For other types these controls keep their last bounds; whether they show is not decided
    // here.
    if (harmonic)
    {
        spreadCaption.setFont (panelFont ((float)(12.5 * s)));
        spreadCaption.setColour (juce::Label::textColourId, juce::Colour (205, 202, 188));
        spreadCaption.setBounds (x0, roundInt (62 * s), roundInt (47 * s), roundInt (24 * s));
        spreadLabel.setFont (panelFont ((float)(14 * s)));
        spreadLabel.setBounds (roundInt (54 * s), roundInt (62 * s), roundInt (53 * s), roundInt (24 * s));
        parityButton.setBounds (roundInt (111 * s), roundInt (62 * s), std::max (1, W - roundInt (118 * s)),
                                roundInt (24 * s));
    }
    // Both lists take their wanted row height from this field, so it has to be set before they are
    // placed.
    selectorRowHeight = std::max (1, roundInt (22 * s));
    applySelectorStyle();
    positionTypeMenu();
    positionParityMenu();
}

// Copies the display fields into the controls, which show a changed field only after this call.
// Sizes here are relative to a width of 192, not the layout's 180: at width 180, g is 0.9375 and
// the main font about 16.3 px high.
void SidechainEqDetailPanel::applySelectorStyle()
{
    ++styleApplications;
    detailLook.accentColour = accentColour;
    detailLook.backgroundColour = fillColour;
    detailLook.typeface = typeface;
    if (labelFont.getTypefacePtr() != nullptr)
        detailLook.controlFont = labelFont;
    if (valueFont.getTypefacePtr() != nullptr)
        detailLook.menuFont = valueFont;

    const float g = std::max (0.1f, (float)getWidth() / 192.0f);
    const auto F = panelFont (17.4f * g);
    const auto F2 = F.withHeight (17.4f * g * 0.88f);

    // Exact comparison is enough here: an unchanged width yields the very same g, hence the same
    // scale and no repaint from this helper.
    auto styleScale = [] (GraveloxOptionsActionButton& b, float scale)
    {
        if (b.drawingScale != scale)
        {
            b.drawingScale = scale;
            b.repaint();
        }
    };
    styleScale (typeButton, 0.85f * g);
    typeButton.setGraveloxStyle (accentColour, fillColour, textColour, F);
    for (auto* menu : { &typeMenu, &parityMenu })
    {
        menu->accentColour = accentColour;
        menu->fillColour = fillColour;
        menu->textColour = textColour;
        menu->font = F2;
        menu->repaint();
    }
    styleScale (parityButton, 0.65f * g);
    parityButton.setGraveloxStyle (accentColour, fillColour, textColour, F.withHeight (0.9f * F.getHeight()));

    spreadLabel.setColour (juce::Label::textColourId, juce::Colour (211, 208, 189));
    spreadLabel.setColour (juce::Label::backgroundColourId, fillColour.darker (0.5f));
    spreadLabel.setColour (juce::Label::outlineColourId, juce::Colours::black.withAlpha (0.52f));

    for (auto& item : parityItems)
    {
        styleScale (item, 0.85f * g);
        item.setGraveloxStyle (accentColour, fillColour, textColour, F2);
    }
    for (auto& item : typeItems)
    {
        styleScale (item, 0.75f * g);
        item.setGraveloxStyle (accentColour, fillColour, textColour, F2);
    }
}

//======================================================================================================
// Painting

void SidechainEqDetailPanel::paint (juce::Graphics& g)
{
    // The layers go from back to front: backdrop, shadow, translucent gradient, grain, edge lines.
    // The 4 px margin around the body leaves room for the shadow to show.
    const float W = (float)getWidth();
    const auto body = getLocalBounds()
                          .toFloat()
                          .reduced (4.0f)
                          .withWidth (std::max (0.0f, W - 8.0f))
                          .withHeight (std::max (0.0f, (float)getHeight() - 8.0f));
    const float r = std::max (2.0f, 0.008f * W);
    juce::Path bodyPath;
    bodyPath.addRoundedRectangle (body, r);

    if (backdropImage.isValid())
    {
        // The saved state ends the clip and the 0.41 opacity with this block. Carried on, they
        // would cut the shadow off at the body's edge and dim it.
        juce::Graphics::ScopedSaveState saved (g);
        g.reduceClipRegion (bodyPath);
        g.setImageResamplingQuality (juce::Graphics::highResamplingQuality);
        g.setOpacity (0.41f);
        g.drawImage (backdropImage, backdropArea.toFloat());
    }

    {
        // Blurring the shadow is the costliest step of the paint; it only depends on size and density.
        const float scale = std::clamp (g.getInternalContext().getPhysicalPixelScaleFactor(), 1.0f, 4.0f);
        const juce::Point<int> size (getWidth(), getHeight());
        // The body path follows from the panel size alone, so size and scale fully identify the
        // cached shadow. Anything else that comes to influence the path or the shadow has to join
        // this key.
        if (! shadowImage.isValid() || size != shadowKeySize || scale != shadowKeyScale)
        {
            shadowKeySize = size;
            shadowKeyScale = scale;
            ++shadowRebuilds;
            // Rendered in physical pixels: a 180 x 100 panel at scale 2 gets a 360 x 200 image,
            // and the transform below lets the path keep its logical coordinates.
            shadowImage = juce::Image (juce::Image::ARGB, std::max (1, (int)std::ceil ((float)size.x * scale)),
                                       std::max (1, (int)std::ceil ((float)size.y * scale)), true);
            juce::Graphics sg (shadowImage);
            sg.addTransform (juce::AffineTransform::scale (scale));
            juce::DropShadow (juce::Colours::black.withAlpha (0.26f), 10, { 0, 4 }).drawForPath (sg, bodyPath);
        }
        g.drawImage (shadowImage, getLocalBounds().toFloat());
    }
    g.setGradientFill (juce::ColourGradient (juce::Colour (58, 60, 63).withAlpha (0.48f), 0.0f, body.getY(),
                                             juce::Colour (43, 45, 48).withAlpha (0.45f), 0.0f, body.getBottom(),
                                             false));
    g.fillPath (bodyPath);
    {
        juce::Graphics::ScopedSaveState saved (g);
        // The grain is given the plain rectangle, so the clip is what keeps it out of the rounded
        // corners.
        g.reduceClipRegion (bodyPath);
        panelGrain.fill (g, body, fillColour, false, false, 0.0f, {});
    }
    g.setColour (juce::Colours::white.withAlpha (0.17f));
    // Both edge lines stop short by the corner radius, so they do not run out past the rounding.
    g.drawLine (body.getX() + r, body.getY() + 0.65f, body.getRight() - r, body.getY() + 0.65f, 0.8f);
    g.setColour (juce::Colours::black.withAlpha (0.5f));
    g.drawLine (body.getX() + r, body.getBottom() - 0.7f, body.getRight() - r, body.getBottom() - 0.7f, 0.8f);

    const float u = W / 180.0f;
    g.setColour (juce::Colours::black.withAlpha (0.32f));
    // At width 180 this is y 30, between the title row ending at 28 and the selectors starting at
    // 32.
    const float sy = (float)roundInt (30.0f * u);
    g.drawLine (body.getX(), sy, body.getRight(), sy, 1.0f);
    g.setColour (juce::Colour (30, 32, 34).withAlpha (0.12f));
    g.fillRoundedRectangle (125.0f * u, 31.0f * u, std::max (1.0f, W - 132.0f * u), 23.0f * u, 2.0f * u);
}

// The child index serves as the choice number: it is compared with selectedIndex and picks the
// glyph. Rows must be added in choice order, and an extra child or a changed z-order would shift
// both.
void SidechainEqDetailPanel::EqTypeMenu::paint (juce::Graphics& g)
{
    const auto B = fillColour.darker (0.14f).withAlpha (1.0f);
    g.fillAll (B);
    for (int j = 0; j < getNumChildComponents(); ++j)
    {
        auto* child = getChildComponent (j);
        // A hidden row is not drawn but still uses up its index, so the rows after it keep their
        // numbers.
        if (child == nullptr || ! child->isVisible())
            continue;
        const auto bounds = child->getBounds();
        const int x = bounds.getX(), y = bounds.getY(), w = bounds.getWidth(), h = bounds.getHeight();
        auto* button = dynamic_cast<juce::Button*> (child);
        // A pressed row takes the chosen look at once, so two rows can look chosen during a press.
        const bool chosen = j == selectedIndex || (button != nullptr && button->isDown());
        juce::Colour text, glyph;
        if (chosen)
        {
            g.setColour (accentColour.darker (0.82f).withAlpha (1.0f));
            g.fillRect (bounds);
            text = glyph = B.darker (2.3f);
        }
        else
        {
            if (child->isMouseOver (false))
            {
                g.setColour (B.brighter (0.075f));
                g.fillRect (bounds);
            }
            text = textColour.darker (0.2f);
            glyph = accentColour;
        }
        if (showGlyphs)
        {
            juce::Graphics::ScopedSaveState saved (g);
            GraveloxEqGlyph::draw (g, j, (float)x + 0.7f * (float)h, (float)y + 0.5f * (float)h, 0.41f * (float)h,
                                   0.98f, glyph);
        }
        g.setFont (font.withHeight (std::min (0.72f * (float)h, 1.2f * font.getHeight())));
        // A row 124 wide and 22 high with glyphs starts its caption 28 px in and leaves 3 px at
        // the right, which gives 93 px of text. Without glyphs both insets are 3 px.
        const int L = roundInt ((showGlyphs ? 1.27 : 0.15) * h);
        const int pad = std::max (2, roundInt (0.15 * h));
        const juce::Rectangle<int> area (x + L, y, std::max (0, std::max (0, w - L) - pad), h);
        const auto caption = button != nullptr ? button->getButtonText() : juce::String();
        if (area.getWidth() > 0 && h > 0 && caption.isNotEmpty())
        {
            g.setColour (text);
            GraveloxLabelRendering::fitted (
                g, caption, area, showGlyphs ? juce::Justification::centredLeft : juce::Justification::centred, 1,
                0.015f, false);
        }
    }
}

//======================================================================================================
// Lists

void SidechainEqDetailPanel::positionTypeMenu()
{
    auto* parent = getParentComponent();
    if (! typeMenu.isVisible() || parent == nullptr || typeMenu.getParentComponent() != parent)
        return;
    const int PW = parent->getWidth(), PH = parent->getHeight(), R = selectorRowHeight;
    const auto b = typeButton.getBounds();
    const int bottom = getY() + b.getBottom();
    const int below = std::max (0, PH - bottom), above = std::max (0, getY());
    // Opens upwards only when six full rows do not fit below and there is more room above. In a
    // parent 300 high, with the panel at y 200 and the button ending 56 px lower, 44 px remain
    // below and 200 above: the list goes up, with rows of 22 and its top at 68.
    const bool upwards = below < std::min (above, 6 * R);
    // Rows shrink to fit the chosen side: 84 px give six rows of 14. The division rounds down, so
    // the list stays within that space unless the minimum of 1 applies.
    const int row = std::max (1, std::min (R, (upwards ? above : below) / 6));
    const int height = 6 * row;
    // Measured from at least the wide form of the button, so the list does not change width with
    // the type: at panel width 180, buttons of 94 and 113 both give 124.
    const int width =
        std::max (1, std::min (roundInt (1.1 * std::max (b.getWidth(), roundInt (getWidth() * 113.0 / 180.0))), PW));
    // std::clamp requires an upper limit no lower than the lower one; the inner max ensures that
    // when the parent is smaller than the list.
    const int left = std::clamp (getX() + b.getX(), 0, std::max (0, PW - width));
    const int top = std::clamp (upwards ? getY() - height : bottom, 0, std::max (0, PH - height));
    typeMenu.setBounds (left, top, width, height);
    for (int j = 0; j < 6; ++j)
        typeItems[(size_t)j].setBounds (0, j * row, width, row);
}

// Follows the placement rules of positionTypeMenu() with three rows. The width is the button's but
// at least 2.7 row heights: at panel width 180, 62 wins over 59.
void SidechainEqDetailPanel::positionParityMenu()
{
    auto* parent = getParentComponent();
    if (! parityMenu.isVisible() || parent == nullptr || parityMenu.getParentComponent() != parent)
        return;
    const int PW = parent->getWidth(), PH = parent->getHeight(), R = selectorRowHeight;
    const auto b = parityButton.getBounds();
    const int bottom = getY() + b.getBottom();
    const int below = std::max (0, PH - bottom), above = std::max (0, getY());
    const bool upwards = below < std::min (above, 3 * R);
    const int row = std::max (1, std::min (R, (upwards ? above : below) / 3));
    const int height = 3 * row;
    const int width = std::min (PW, std::max (b.getWidth(), roundInt (2.7 * row)));
    const int left = std::clamp (getX() + b.getX(), 0, std::max (0, PW - width));
    const int top = std::clamp (upwards ? getY() - height : bottom, 0, std::max (0, PH - height));
    parityMenu.setBounds (left, top, width, height);
    for (int j = 0; j < 3; ++j)
        parityItems[(size_t)j].setBounds (0, j * row, width, row);
}

// Closes the parity list in either case, so closing the type list closes both. A request to open
// does nothing more when the panel is hidden or has no parent.
void SidechainEqDetailPanel::setTypeMenuExpanded (bool open)
{
    setParityMenuExpanded (false);
    auto* parent = getParentComponent();
    if (open)
    {
        if (parent == nullptr || ! isVisible())
            return;
        if (typeMenu.getParentComponent() != parent)
            parent->addChildComponent (typeMenu);
        // Has to come before the placing, because positionTypeMenu() returns at once for a hidden
        // list.
        typeMenu.setVisible (true);
        typeButton.listOpen = true;
        typeButton.repaint();
        positionTypeMenu();
        positionParityMenu();
        typeMenu.toFront (false);
        typeMenuExpanded = true;
        return;
    }
    typeMenu.setVisible (false);
    if (typeButton.listOpen)
    {
        typeButton.listOpen = false;
        typeButton.repaint();
    }
    // Asks the list itself for its parent, so it is also taken out of a former parent after the
    // panel has moved to another.
    if (auto* p = typeMenu.getParentComponent())
        p->removeChildComponent (&typeMenu);
    typeMenuExpanded = false;
}

// Opens for type 5 alone. Opening closes the type list, which calls back here with false; the
// closing path does not call the other method, so the recursion ends there.
void SidechainEqDetailPanel::setParityMenuExpanded (bool open)
{
    auto* parent = getParentComponent();
    if (open)
    {
        if (parent == nullptr || ! isVisible() || currentType != 5)
            return;
        setTypeMenuExpanded (false);
        if (parityMenu.getParentComponent() != parent)
            parent->addChildComponent (parityMenu);
        parityMenu.setVisible (true);
        parityButton.listOpen = true;
        parityButton.repaint();
        positionParityMenu();
        parityMenu.toFront (false);
        return;
    }
    parityMenu.setVisible (false);
    if (parityButton.listOpen)
    {
        parityButton.listOpen = false;
        parityButton.repaint();
    }
    if (auto* p = parityMenu.getParentComponent())
        p->removeChildComponent (&parityMenu);
}

// The lists are siblings of the panel and would stay where they were, for instance while the panel
// is dragged.
void SidechainEqDetailPanel::moved()
{
    positionTypeMenu();
    positionParityMenu();
}

void SidechainEqDetailPanel::visibilityChanged()
{
    // Hiding the panel does not hide its siblings, so open lists would be left on screen without
    // it.
    if (! isVisible())
    {
        setTypeMenuExpanded (false);
        setParityMenuExpanded (false);
    }
}

void SidechainEqDetailPanel::parentHierarchyChanged()
{
    auto* parent = getParentComponent();
    // This callback also comes when a higher ancestor changes. The direct parent is then the same
    // and an open list may stay; only one left behind in a former parent leads to closing.
    const bool typeLeft = typeMenu.isVisible() && typeMenu.getParentComponent() != parent;
    const bool parityLeft = parityMenu.isVisible() && parityMenu.getParentComponent() != parent;
    if (typeLeft || parityLeft)
    {
        setTypeMenuExpanded (false);
        setParityMenuExpanded (false);
    }
}

//======================================================================================================
// Mouse and keys

bool SidechainEqDetailPanel::isRepeatedOwnEvent (const juce::MouseEvent& e, int kind)
{
    if (e.eventComponent != this)
        return false;
    // Both deliveries carry the same kind, time and position. The kind (0 press, 1 drag, 2
    // release) keeps a press and a release at one spot apart. Each call overwrites the record, so
    // ask once per delivery: a second call for the same one would return true.
    const bool repeated =
        kind == lastOwnEventKind && e.eventTime == lastOwnEventTime && e.position == lastOwnEventPosition;
    lastOwnEventKind = kind;
    lastOwnEventTime = e.eventTime;
    lastOwnEventPosition = e.position;
    return repeated;
}

void SidechainEqDetailPanel::mouseDown (const juce::MouseEvent& e)
{
    // The panel listens to its own events as well as its children's: its own arrive twice.
    if (isRepeatedOwnEvent (e, 0))
        return;
    auto* c = e.eventComponent;
    // A press anywhere else closes the list. Presses on its rows are left out, since closing now
    // would take the row away before its click completes.
    if (typeMenu.isVisible() && c != &typeButton && c != &typeMenu && ! typeMenu.isParentOf (c))
        setTypeMenuExpanded (false);
    if (parityMenu.isVisible() && c != &parityButton && c != &parityMenu && ! parityMenu.isParentOf (c))
        setParityMenuExpanded (false);
    // A drag needs the left button on the bare background, a bound point and the hook's consent;
    // if the hook returns false, nothing is recorded and later moves are ignored.
    if (c == this && e.mods.isLeftButtonDown() && currentPoint > 0 && ! draggingPanel && onBeginNodeDrag)
        if (onBeginNodeDrag (currentPoint))
        {
            draggingPanel = true;
            dragStartScreen = e.getScreenPosition();
            dragStartBounds = getBounds();
        }
}

void SidechainEqDetailPanel::mouseDrag (const juce::MouseEvent& e)
{
    if (! draggingPanel || e.eventComponent != this || isRepeatedOwnEvent (e, 1))
        return;
    // Taken in screen coordinates from the start of the drag: local ones would shift as the panel
    // moves, and summing steps would let the clamping below build up an error.
    const auto offset = e.getScreenPosition() - dragStartScreen;
    if (onDragNode)
        onDragNode (offset);
    if (auto* parent = getParentComponent())
    {
        // The hook gets the raw offset, while the panel stays inside its parent. A 180 px wide
        // panel starting at x 150 in a parent 400 wide stops at 220 for an offset of 100.
        const int x = std::clamp (dragStartBounds.getX() + offset.x, 0,
                                  std::max (0, parent->getWidth() - dragStartBounds.getWidth()));
        const int y = std::clamp (dragStartBounds.getY() + offset.y, 0,
                                  std::max (0, parent->getHeight() - dragStartBounds.getHeight()));
        setTopLeftPosition (x, y);
    }
}

void SidechainEqDetailPanel::mouseUp (const juce::MouseEvent& e)
{
    if (e.eventComponent != this || isRepeatedOwnEvent (e, 2))
        return;
    endNodeDrag();
}

// Escape undoes one layer per press: an open list first, then onEscape. Returning false, for other
// keys or without a hook, lets the key travel on.
bool SidechainEqDetailPanel::keyPressed (const juce::KeyPress& key)
{
    if (key.getKeyCode() != juce::KeyPress::escapeKey)
        return false;
    if (parityMenu.isVisible())
    {
        setParityMenuExpanded (false);
        return true;
    }
    if (typeMenu.isVisible())
    {
        setTypeMenuExpanded (false);
        return true;
    }
    if (onEscape)
    {
        onEscape();
        return true;
    }
    return false;
}

// The key listener form: keys arriving from another component get the same treatment, whatever
// their origin.
bool SidechainEqDetailPanel::keyPressed (const juce::KeyPress& key, juce::Component*)
{
    return keyPressed (key);
}
