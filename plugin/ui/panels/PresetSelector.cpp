/*
 * Runs the preset bar: previous and next arrows, a name button that opens the preset menu, and a
 * text field that takes the button's place for typing a name. The presets array and currentIndex
 * are the shared state, and showCurrentName turns them into the visible label. User moves ask
 * onLoadPreset first and change the index only if it agrees. The busy flag blocks stepping and
 * saving. Sizes flow from resized to updateFont, and colours from updateColoursToChildren, into
 * the children and the menu look that the browser also uses.
 */
#include "ui/panels/PresetSelector.h"
#include "ui/panels/PresetBrowser.h"
#include "ui/panels/PresetSelectorMenuLNF.h"

#include "ui/look/GraveloxLabelRendering.h"

#include <cmath>

namespace
{
const juce::String emDash = juce::String::fromUTF8 ("\xe2\x80\x94");

juce::String lastComponent (const juce::String& path)
{
    // Gives "Sub" for "Bass/Deep/Sub"; a path without a slash comes back whole.
    return path.fromLastOccurrenceOf ("/", false, false);
}
} // namespace

PresetSelector::ArrowButton::ArrowButton (int directionToUse)
    : juce::Button ("arrow")
    , direction (directionToUse)
{
}

void PresetSelector::ArrowButton::paintButton (juce::Graphics& g, bool highlighted, bool down)
{
    g.setColour (down ? pressedColour : (highlighted ? hoverColour : normalColour));
    const float w = (float)getWidth(), h = (float)getHeight();
    // The triangle reaches s to each side of the centre, so a 28 pixel square button gets one
    // about 9 pixels across. Direction 0 puts the tip on the left, any other value on the right.
    const float s = 0.16f * juce::jmin (w, h), cx = 0.5f * w, cy = 0.5f * h;
    juce::Path triangle;
    if (direction == 0)
        triangle.addTriangle (cx + s, cy - s, cx - s, cy, cx + s, cy + s);
    else
        triangle.addTriangle (cx - s, cy - s, cx + s, cy, cx - s, cy + s);
    g.fillPath (triangle);
    g.setColour (juce::Colours::black.withAlpha (0.25f));
    g.strokePath (triangle, juce::PathStrokeType (1.0f));
}

PresetSelector::NameButton::NameButton()
    : juce::Button ("presetName")
{
}

void PresetSelector::NameButton::paintButton (juce::Graphics& g, bool highlighted, bool)
{
    const float w = (float)getWidth(), h = (float)getHeight();
    if (open)
    {
        g.setColour (juce::Colours::black.withAlpha (0.13f));
        g.fillRoundedRectangle (0.08f * h, 0.12f * h, juce::jmax (w - 0.16f * h, 0.0f), juce::jmax (0.76f * h, 0.0f),
                                0.1f * h);
    }
    g.setFont (font);
    g.setColour (highlighted ? textColour.brighter (0.25f) : textColour.withAlpha (0.9f));
    const juce::Rectangle<int> area (juce::roundToInt (0.15f * h), 0,
                                     juce::roundToInt (juce::jmax (w - 0.3f * h, 0.0f)), juce::roundToInt (h));
    GraveloxLabelRendering::fitted (g, text, area, juce::Justification::centred, 1, 0.04f, false);
}

PresetSelector::PresetSelector()
    : menuLook (std::make_shared<MenuLNF>())
{
    previousButton.onClick = [this] { step (-1); };
    nextButton.onClick = [this] { step (1); };
    // Opens the menu on the press itself instead of waiting for the release.
    nameButton.setTriggeredOnMouseDown (true);
    nameButton.onClick = [this] { showPresetMenu(); };

    nameField.setMultiLine (false);
    nameField.setReturnKeyStartsNewLine (false);
    nameField.setPasswordCharacter (0);
    nameField.setOpaque (false);
    nameField.setJustification (juce::Justification::centred);
    nameField.setTextToShowWhenEmpty ("Preset name", juce::Colours::grey);
    nameField.onReturnKey = [this] { nameFieldReturn(); };
    nameField.onEscapeKey = [this] { closeNameField(); };

    // The casts give the list one element type, which the compiler could not deduce from two
    // different button classes.
    for (auto* b : { (juce::Button*)&previousButton, (juce::Button*)&nextButton, (juce::Button*)&nameButton })
    {
        b->setOpaque (false);
        addAndMakeVisible (*b);
    }
    // Added without being made visible, so the bar starts with the name button showing in this
    // place.
    addChildComponent (nameField);
}

PresetSelector::~PresetSelector()
{
    if (callOutBox != nullptr)
    {
        // The look is detached while the box still exists, since JUCE expects no component to be
        // using a look and feel when that is destroyed. The box then goes before the browser it
        // displays, because a call-out box keeps a reference to its content.
        callOutBox->setLookAndFeel (nullptr);
        callOutBox.reset();
        browser.reset();
    }
    else if (busy)
    {
        // Without a box, busy can mean that a popup menu is open. This call closes every active
        // JUCE popup menu, not just one belonging to this selector.
        juce::PopupMenu::dismissAllActiveMenus();
    }
    busy = false;
    browser.reset();
}

void PresetSelector::visibilityChanged()
{
    updateColoursToChildren();
}

void PresetSelector::parentHierarchyChanged()
{
    updateColoursToChildren();
}

void PresetSelector::showCurrentName()
{
    if (currentIndex < 0 || currentIndex >= presets.size())
    {
        nameButton.text = emDash;
    }
    else
    {
        const auto& path = presets[currentIndex];
        // The button has room for the last part only, so the tooltip carries the full path, which
        // tells apart equal names in different folders.
        nameButton.text = lastComponent (path);
        nameButton.setTooltip (path);
    }
    nameButton.repaint();
    repaint();
}

void PresetSelector::showEmptyList()
{
    currentIndex = -1;
    nameButton.text = emDash;
    nameButton.repaint();
    repaint();
}

void PresetSelector::setPresets (const juce::StringArray& names)
{
    // The selection follows the path, not the position, so the path must be read before the array
    // is replaced. With B current in [A, B], a new list [X, A, B] moves the index to 2, while [X,
    // Y] lacks B and falls back to 0. onLoadPreset is not called in either case.
    const auto current = currentIndex >= 0 && currentIndex < presets.size() ? presets[currentIndex] : juce::String();
    presets = names;
    if (presets.isEmpty())
    {
        showEmptyList();
        return;
    }
    currentIndex = juce::jmax (0, presets.indexOf (current));
    showCurrentName();
}

void PresetSelector::setCurrentIndex (int index, bool notify)
{
    if (presets.isEmpty())
    {
        showEmptyList();
        return;
    }
    // Out-of-range requests are clamped: with 5 presets, -3 becomes 0 and 9 becomes 4.
    const int target = index < 0 ? 0 : juce::jmin (index, presets.size() - 1);
    // A false result from the callback keeps the old index and label. With notify false, or no
    // callback set, the index moves without asking.
    if (notify && onLoadPreset && ! onLoadPreset (target, presets[target]))
        return;
    currentIndex = target;
    showCurrentName();
}

void PresetSelector::step (int delta)
{
    const int n = presets.size();
    // With fewer than two presets there is nowhere to go, and an open name field must not have the
    // preset changed beneath it.
    if (n < 2 || busy || nameField.isVisible())
        return;
    const int from = juce::jmax (0, currentIndex);
    // Only the sign of delta counts, and the ends wrap: with 5 presets, back from 0 gives 4 and
    // forward from 4 gives 0. An index of -1 is treated as 0.
    const int target = delta < 0 ? (from == 0 ? n - 1 : from - 1) : (from + 1) % n;
    if (onLoadPreset && ! onLoadPreset (target, presets[target]))
        return;
    currentIndex = target;
    showCurrentName();
}

void PresetSelector::setOpen (bool shouldBeOpen)
{
    if (nameButton.open == shouldBeOpen)
        return;
    nameButton.open = shouldBeOpen;
    nameButton.repaint();
}

void PresetSelector::closeNameField()
{
    nameField.setVisible (false);
    // The button has to be visible again before it can take the keyboard focus.
    nameButton.setVisible (true);
    nameButton.grabKeyboardFocus();
}

void PresetSelector::nameFieldReturn()
{
    if (busy)
        return;
    // Backslashes become the separator used in preset paths, so " Bass\Deep " is saved as
    // "Bass/Deep". An empty result leaves the field open.
    const auto name = nameField.getText().trim().replaceCharacter ('\\', '/');
    if (name.isEmpty() || ! onSavePreset)
        return;
    const auto existing = lookUpExistingPreset ? lookUpExistingPreset (name) : juce::String();
    if (existing.isNotEmpty())
    {
        // A name already in use goes to confirmation under the path the lookup returned, not the
        // text typed, and nothing is saved here.
        confirmPresetAction (existing, false);
        return;
    }
    // A failed save leaves the field open with its text, so the user can change it and try again.
    if (onSavePreset (name, false))
        closeNameField();
}

int PresetSelector::menuItemHeight() const
{
    // A bar 30 high gives rows of 26; one 20 high would give 17 and is held at 18.
    return juce::jlimit (18, 40, juce::roundToInt (0.85f * getHeight()));
}

void PresetSelector::resized()
{
    const int W = getWidth(), H = getHeight();
    // Halves round away from zero here (0.95 H of 30 is 28.5 -> 29).
    const int a = (int)std::lround (0.95 * H);
    // When space is short the previous button is served first, then the next button, and the name
    // gets what remains. At 200 by 30 the arrows take 29 each and the name spans 31 to 169; at
    // width 40 the next button shrinks to 11 and the name to 0.
    const int previousWidth = juce::jmin (W, a);
    previousButton.setBounds (0, 0, previousWidth, H);
    const int b = juce::jmin (a, W - previousWidth);
    nextButton.setBounds (W - b, 0, b, H);
    nameButton.setBounds (previousWidth + 2, 0, juce::jmax (W - previousWidth - b - 4, 0), H);
    const auto n = nameButton.getBounds();
    nameField.setBounds (n.getX() + 5, n.getY() + 1, juce::jmax (n.getWidth() - 10, 0),
                         juce::jmax (n.getHeight() - 2, 0));
    updateFont();
}

void PresetSelector::updateFont()
{
    // A height of 30 gives 17.1 for the name and about 16.2 for the menu, which stays slightly
    // smaller.
    const float f = juce::jlimit (11.0f, 28.0f, 0.57f * (float)getHeight());
    nameButton.font =
        labelTypeface != nullptr ? juce::Font (labelTypeface).withHeight (f) : juce::Font (f, juce::Font::plain);
    nameButton.repaint();
    if (menuTypeface != nullptr)
        menuLook->typeface = menuTypeface;
    menuLook->fontHeight = 0.95f * f;
    auto fieldFont = nameButton.font;
    // Matches the 0.04 spacing that the name button passes when it draws, so text keeps its look
    // when the field replaces the button.
    fieldFont.setExtraKerningFactor (0.04f);
    // Restyles the text already in the field; setFont below covers text entered later.
    nameField.applyFontToAllText (fieldFont);
    nameField.setFont (fieldFont);
}

void PresetSelector::updateColoursToChildren()
{
    menuLook->backgroundColour = panelColour;
    menuLook->textColour = textColour;
    menuLook->accentColour = accentColour;
    for (auto* arrow : { &previousButton, &nextButton })
    {
        arrow->normalColour = dimTextColour.withAlpha (0.55f);
        arrow->hoverColour = textColour.withAlpha (0.85f);
        arrow->pressedColour = textColour.withAlpha (0.55f);
        arrow->repaint();
    }
    nameButton.textColour = textColour;
    nameButton.repaint();
    // Background and outlines are transparent so that the well drawn by paint shows through the
    // field.
    nameField.setColour (juce::TextEditor::backgroundColourId, juce::Colours::transparentBlack);
    nameField.setColour (juce::TextEditor::outlineColourId, juce::Colours::transparentBlack);
    nameField.setColour (juce::TextEditor::focusedOutlineColourId, juce::Colours::transparentBlack);
    nameField.setColour (juce::TextEditor::textColourId, textColour);
    nameField.setColour (juce::TextEditor::highlightColourId, accentColour.withAlpha (0.22f));
    // Setting textColourId does not recolour text already in the editor, so that is done
    // separately.
    nameField.applyColourToAllText (textColour);
    nameField.setOpaque (false);
}

void PresetSelector::setPopupGraphics (float brightness, float contrast)
{
    brightness = juce::jlimit (0.6f, 1.3f, brightness);
    contrast = juce::jlimit (0.6f, 1.4f, contrast);
    // Compared after clamping, so repeated values beyond a limit cause no further repaints.
    if (std::abs (brightness - menuLook->brightness) < 1e-6f && std::abs (contrast - menuLook->contrast) < 1e-6f)
        return;
    menuLook->brightness = popupBrightness = brightness;
    menuLook->contrast = popupContrast = contrast;
    // With no box open the stored values are enough, as they are read when something is next
    // drawn.
    if (callOutBox == nullptr)
        return;
    const auto listBackground = menuLook->displayColour (menuLook->backgroundColour);
    std::function<void (juce::Component&)> walk = [&] (juce::Component& c)
    {
        c.repaint();
        // A list box holds its background as a set colour, so a repaint alone would keep the old
        // shade. The walk visits the whole tree because the lists sit several levels down.
        if (auto* list = dynamic_cast<juce::ListBox*> (&c))
            list->setColour (juce::ListBox::backgroundColourId, listBackground);
        for (auto* child : c.getChildren())
            walk (*child);
    };
    walk (*callOutBox);
}

void PresetSelector::paint (juce::Graphics& g)
{
    const float W = (float)getWidth(), H = (float)getHeight();
    if (W <= 0.0f || H <= 0.0f)
        return;
    const float P = getParentComponent() != nullptr ? (float)getParentWidth() : W;
    const auto bg = panelColour;
    // The corner radius follows the parent's width, not the bar's own: a parent 1000 wide gives
    // 3.2, and a narrow one stops at 1.5.
    const float r = juce::jmax (1.5f, 0.0032f * P);

    const juce::Rectangle<float> outer (0.8f, 1.1f, juce::jmax (W - 1.6f, 0.0f), juce::jmax (H - 2.2f, 0.0f));
    g.setGradientFill (
        juce::ColourGradient::vertical (bg.darker (0.24f), outer.getY(), bg.brighter (0.16f), outer.getBottom()));
    g.fillRoundedRectangle (outer, r);

    const float wellTop = outer.getY() + 0.018f * H, wellBottom = outer.getBottom() - 0.0045f * H;
    // In a very low bar the top would fall below the bottom: at height 2 they are 1.136 and 1.091.
    // Taking the smaller as the top and flooring the height at 0 keeps the rectangle valid.
    const juce::Rectangle<float> well (outer.getX() + 0.01f * H, juce::jmin (wellTop, wellBottom),
                                       juce::jmax (outer.getWidth() - 0.02f * H, 0.0f),
                                       juce::jmax (wellBottom - wellTop, 0.0f));
    const float wellRadius = juce::jmax (r - 0.035f * H, 0.0f);
    juce::ColourGradient wellFill =
        juce::ColourGradient::vertical (bg.darker (0.25f), well.getY(), bg.brighter (0.003f), well.getBottom());
    wellFill.addColour (0.24, bg.darker (0.125f));
    wellFill.addColour (0.6, bg.darker (0.049f));
    g.setGradientFill (wellFill);
    g.fillRoundedRectangle (well, wellRadius);

    {
        // Limits the rounded clip to the grain; without the restore at the end of this block, the
        // edge lines below would be cut off too.
        juce::Graphics::ScopedSaveState saved (g);
        const auto inset = well.reduced (1.25f);
        juce::Path clip;
        clip.addRoundedRectangle (inset, juce::jmax (wellRadius - 1.25f, 0.0f));
        g.reduceClipRegion (clip);
        if (! g.isClipEmpty())
            grain.fill (g, inset, bg.darker (0.07f), false, false, 0.0f, {});
    }

    g.setColour (juce::Colours::black.withAlpha (0.54f));
    // Both edge lines stop r short of each end to stay off the rounded corners. Dark above and
    // light below make the bar look sunken.
    g.drawLine (well.getX() + r, well.getY() + 0.35f, well.getRight() - r, well.getY() + 0.35f, 0.5f);
    g.setColour (bg.brighter (0.9f).withAlpha (0.38f));
    g.drawLine (outer.getX() + r, outer.getBottom() - 0.15f, outer.getRight() - r, outer.getBottom() - 0.15f, 0.17f);
}
