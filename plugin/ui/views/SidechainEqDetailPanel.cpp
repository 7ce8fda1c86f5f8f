/*
 * Edits the parameters of one selected EQ point and mirrors them back into the controls. The point
 * number is part of the parameter names, so choosing a point redirects every read and write, and
 * open gestures have to be closed before it changes. A timer re-reads the parameters 18 times a
 * second, which picks up host automation as well as local edits. Clicks and typed values are
 * written as one complete gesture, while label drags open a gesture at the start and close it at
 * the end. The refreshing flag keeps values being filled in from returning as edits.
 */
#include "ui/views/SidechainEqDetailPanel.h"

#include <algorithm>
#include <cmath>

namespace
{
// Both lists are indexed by the value of the type parameter and must stay in the same order. They
// differ only in the last entry, which is longer in the menu.
const char* const typeButtonNames[6]{ "High Pass", "Low Shelf", "Peak", "High Shelf", "Low Pass", "Harmonic" };
const char* const typeItemNames[6]{ "High Pass", "Low Shelf", "Peak", "High Shelf", "Low Pass", "Harmonic Peak" };
const char* const parityNames[3]{ "Both", "Odd", "Even" };

// Turns the stored 0 to 1 value into the parameter's own units, the form in which the rest of this
// code compares and clamps.
float plainOf (const juce::RangedAudioParameter& p)
{
    return p.convertFrom0to1 (p.getValue());
}

/** The leading number of typed text (comma as decimal mark); 0 when there is none. */
double typedNumber (const juce::String& text)
{
    return text.trim().replaceCharacter (',', '.').getDoubleValue();
}
} // namespace

//======================================================================================================
SidechainEqDetailPanel::DetailLookAndFeel::DetailLookAndFeel (juce::Colour accent, juce::Colour fill)
    : GraveloxOptionsLookAndFeel (accent, fill, juce::Font(), juce::Font())
{
}

juce::Font SidechainEqDetailPanel::DetailLookAndFeel::getPopupMenuFont()
{
    if (typeface != nullptr)
        return juce::Font (typeface).withHeight (menuFontHeight);
    return juce::Font (menuFontHeight, juce::Font::plain);
}

juce::Font SidechainEqDetailPanel::DetailLookAndFeel::getLabelFont (juce::Label& label)
{
    // Only the height is taken from the base class; its typeface and style are replaced when a
    // custom typeface has been set.
    const auto base = GraveloxOptionsLookAndFeel::getLabelFont (label);
    if (typeface != nullptr)
        return juce::Font (typeface).withHeight (base.getHeight());
    return base;
}

//======================================================================================================
SidechainEqDetailPanel::SidechainEqDetailPanel (juce::AudioProcessorValueTreeState& state)
    : parameters (state)
{
    setOpaque (false);
    setWantsKeyboardFocus (true);
    // Stays hidden until showBand selects a valid point.
    setVisible (false);
    // Passing true also delivers mouse events from nested children, so the panel notices presses
    // that land on its controls.
    addMouseListener (this, true);

    titleLabel.setJustificationType (juce::Justification::centredLeft);
    // Lets clicks on the title fall through to the panel beneath.
    titleLabel.setInterceptsMouseClicks (false, false);
    titleLabel.getProperties().set ("graveloxTracking", 0.04);
    addAndMakeVisible (titleLabel);

    slopeLabel.getProperties().set ("graveloxTracking", 0.04);
    slopeLabel.minimum = 1.0;
    slopeLabel.setJustificationType (juce::Justification::centred);
    // A double-click opens the editor, a single click does not, and losing focus keeps the typed
    // text instead of discarding it.
    slopeLabel.setEditable (false, true, false);
    slopeLabel.setTooltip ("Drag slope, Shift for 0.1 dB/oct; double-click to type");
    slopeLabel.onDragStart = [this]
    {
        // The flag makes sure that a begin is sent once and is later matched by exactly one end,
        // whichever path closes the drag.
        if (auto* order = getParam ("_order"); order != nullptr && ! slopeGestureOpen)
        {
            order->beginChangeGesture();
            slopeGestureOpen = true;
        }
    };
    slopeLabel.onValueChange = [this] (double v)
    {
        auto* order = getParam ("_order");
        // Values arriving outside an open gesture are dropped, so the host does not see changes
        // without a begin.
        if (! slopeGestureOpen || order == nullptr)
            return;
        // The order rule runs before the conversion, so a drag cannot leave the range of the
        // current type. A negative currentType, meaning no type has been read yet, counts as 0.
        const float normalised =
            juce::jlimit (0.0f, 1.0f, order->convertTo0to1 ((float)applyOrderRule (v, std::max (currentType, 0))));
        if (std::abs (normalised - order->getValue()) > 1.0e-6f)
            order->setValueNotifyingHost (normalised);
    };
    slopeLabel.onDragEnd = [this]
    {
        if (! slopeGestureOpen)
            return;
        // Cleared before the lookup, so the flag cannot stay set when the parameter is not found.
        slopeGestureOpen = false;
        if (auto* order = getParam ("_order"))
            order->endChangeGesture();
    };
    slopeLabel.onTextChange = [this] { typedText (slopeLabel); };
    addAndMakeVisible (slopeLabel);

    typeButton.frameless = true;
    typeButton.setOpaque (false);
    typeButton.setButtonText ("Peak");
    typeButton.glyph = 2;
    typeButton.onClick = [this]
    {
        setTypeMenuExpanded (! typeMenu.isVisible());
        if (typeMenu.isVisible())
            typeMenu.toFront (false);
    };
    addAndMakeVisible (typeButton);

    typeMenu.setVisible (false);
    typeMenu.setInterceptsMouseClicks (true, true);
    parityMenu.showGlyphs = false;
    parityMenu.setVisible (false);
    parityMenu.setInterceptsMouseClicks (true, true);

    parityButton.hasArrow = true;
    parityButton.setButtonText ("Both");
    parityButton.setTooltip ("Both, Odd or Even; fundamental is always included.");
    parityButton.onClick = [this]
    {
        setParityMenuExpanded (! parityMenu.isVisible());
        if (parityMenu.isVisible())
            parityMenu.toFront (false);
    };
    addChildComponent (parityButton);

    for (int j = 0; j < 3; ++j)
    {
        auto& item = parityItems[(size_t)j];
        item.setButtonText (parityNames[j]);
        item.listItem = true;
        item.drawnByOwner = true;
        item.onClick = [this, j] { chooseParity (j); };
        // The items are drawn by the menu, so a hover or press on one has to repaint the menu
        // rather than the item.
        item.onStateChange = [this] { parityMenu.repaint(); };
        parityMenu.addAndMakeVisible (item);
    }

    spreadCaption.setText ("Spread", juce::dontSendNotification);
    spreadCaption.setInterceptsMouseClicks (false, false);
    addChildComponent (spreadCaption);

    spreadLabel.spreadMode = true;
    spreadLabel.minimum = 0.0;
    // The label now points at a look-and-feel owned by this panel, which is why the destructor
    // detaches it again.
    spreadLabel.setLookAndFeel (&detailLook);
    spreadLabel.setComponentID (GraveloxOptionsLookAndFeel::valueLabelId);
    spreadLabel.setJustificationType (juce::Justification::centred);
    spreadLabel.setEditable (false, true, false);
    spreadLabel.setTooltip (juce::CharPointer_UTF8 ("Drag or double-click to enter Spread (0\xe2\x80\x93"
                                                    "100%)."));
    spreadLabel.onDragStart = [this]
    {
        if (auto* spread = getParam ("_spread"); spread != nullptr && ! spreadGestureOpen)
        {
            spread->beginChangeGesture();
            spreadGestureOpen = true;
        }
    };
    // Works like the slope handler but needs no rule for the type; limiting the normalised value
    // to 0 to 1 is enough.
    spreadLabel.onValueChange = [this] (double v)
    {
        auto* spread = getParam ("_spread");
        if (! spreadGestureOpen || spread == nullptr)
            return;
        spread->setValueNotifyingHost (juce::jlimit (0.0f, 1.0f, spread->convertTo0to1 ((float)v)));
    };
    spreadLabel.onDragEnd = [this]
    {
        if (! spreadGestureOpen)
            return;
        spreadGestureOpen = false;
        if (auto* spread = getParam ("_spread"))
            spread->endChangeGesture();
    };
    spreadLabel.onTextChange = [this] { typedText (spreadLabel); };
    addChildComponent (spreadLabel);

    for (int j = 0; j < 6; ++j)
    {
        auto& item = typeItems[(size_t)j];
        item.setButtonText (typeItemNames[j]);
        item.listItem = true;
        item.drawnByOwner = true;
        item.glyph = j;
        item.onClick = [this, j] { chooseType (j); };
        item.onStateChange = [this] { typeMenu.repaint(); };
        typeMenu.addAndMakeVisible (item);
    }

    removeButton.setName ("Remove EQ point");
    removeButton.setTooltip ("Remove this EQ point (Esc)");
    removeButton.onClick = [this]
    {
        // Point numbers start at 1, so nothing is removed while no point is bound.
        if (currentPoint > 0 && onRemovePoint)
            onRemovePoint();
    };
    addAndMakeVisible (removeButton);

    powerButton.setButtonText ("Power");
    // The button flips its own state before onClick runs, so the handler already reads the new
    // state.
    powerButton.setClickingTogglesState (true);
    powerButton.setOpaque (false);
    powerButton.setTooltip ("Enable / bypass this EQ band");
    powerButton.onClick = [this]
    {
        if (refreshing)
            return;
        // The meaning is inverted: a button that is switched on stands for bypass and writes 0 to
        // "_en". The refresh reads it back the same way round.
        writePlain ("_en", powerButton.getToggleState() ? 0.0f : 1.0f);
    };
    addAndMakeVisible (powerButton);

    for (auto* child : keyChildren())
        child->addKeyListener (this);
}

// The timer stops first so that no refresh runs during teardown, and the layout callback is
// cleared before the menus close. Open drags and gestures are then ended, since the host would
// otherwise be left with a begin that has no end. Listeners and look-and-feel are detached while
// the children still exist.
SidechainEqDetailPanel::~SidechainEqDetailPanel()
{
    stopTimer();
    endNodeDrag();
    onLayoutChanged = nullptr;
    removeMouseListener (this);
    setTypeMenuExpanded (false);
    setParityMenuExpanded (false);
    finishLabelDrag (spreadLabel);
    endValueGestures();
    for (auto* child : keyChildren())
        child->removeKeyListener (this);
    spreadLabel.setLookAndFeel (nullptr);
}

// Used both to add and to remove the key listener, so the two stay in step. A new control that
// should pass its keys to the panel belongs in this list.
std::vector<juce::Component*> SidechainEqDetailPanel::keyChildren()
{
    std::vector<juce::Component*> list{ &titleLabel,    &slopeLabel,  &typeButton,   &parityButton,
                                        &spreadCaption, &spreadLabel, &removeButton, &powerButton };
    for (auto& item : typeItems)
        list.push_back (&item);
    for (auto& item : parityItems)
        list.push_back (&item);
    return list;
}

//======================================================================================================
juce::RangedAudioParameter* SidechainEqDetailPanel::getParam (const juce::String& suffix) const
{
    // Without a bound point there is no parameter, and an unknown name gives null too, so callers
    // check the result. Point 3 with "_order" looks up "scEq3_order".
    if (currentPoint <= 0)
        return nullptr;
    return parameters.getParameter ("scEq" + juce::String (currentPoint) + suffix);
}

// Writes one value as a complete gesture of begin, set and end. It is meant for clicks and typed
// input; the drag handlers keep their own gesture open across many values.
void SidechainEqDetailPanel::writePlain (const juce::String& suffix, float plainValue)
{
    auto* p = getParam (suffix);
    // NaN and infinity are refused here, because clamping would not reliably remove a NaN.
    if (p == nullptr || ! std::isfinite (plainValue))
        return;
    const float normalised = juce::jlimit (0.0f, 1.0f, p->convertTo0to1 (plainValue));
    // An unchanged value sends nothing, so choosing the current setting again produces no gesture
    // for the host.
    if (std::abs (normalised - p->getValue()) <= 1.0e-6f)
        return;
    p->beginChangeGesture();
    p->setValueNotifyingHost (normalised);
    p->endChangeGesture();
}

// Brings an order into the range and step allowed for a type. Harmonic, type 5, takes whole
// numbers from 1 to 64. The others go up to 16 in steps of 1/60, starting at 1/6 for the pass
// filters 0 and 4 and at 1 for the rest. Anything not finite becomes 2.
double SidechainEqDetailPanel::applyOrderRule (double order, int type)
{
    if (! std::isfinite (order))
        return 2.0;
    if (type == 5)
        return order < 1.0 ? 1.0 : (order > 64.0 ? 64.0 : std::round (order));
    // One order equals 6 dB per octave, so 1/60 is a step of 0.1 dB. An order of 1.234 gives
    // 74.04, rounded to 74, and comes out as 1.2333 or 7.4 dB per octave.
    const double v = std::round (std::clamp (order, 1.0 / 6.0, 16.0) * 60.0) / 60.0;
    return std::max (v, (type == 0 || type == 4) ? 1.0 / 6.0 : 1.0);
}

void SidechainEqDetailPanel::finishLabelDrag (GraveloxCompactEqOrderLabel& label)
{
    if (! label.dragging)
        return;
    // Reset before the callback, so a second call finds nothing left to end.
    label.dragging = false;
    if (label.onDragEnd)
        label.onDragEnd();
}

// Catches gestures that are still open without a label drag. When finishLabelDrag has run before,
// its callback has already cleared the flag, so the end is not sent twice.
void SidechainEqDetailPanel::endValueGestures()
{
    if (spreadGestureOpen)
    {
        spreadGestureOpen = false;
        if (auto* spread = getParam ("_spread"))
            spread->endChangeGesture();
    }
    if (slopeGestureOpen)
    {
        slopeGestureOpen = false;
        if (auto* order = getParam ("_order"))
            order->endChangeGesture();
    }
}

void SidechainEqDetailPanel::endNodeDrag()
{
    if (! draggingPanel)
        return;
    // Cleared before the callback, so a nested call returns at once.
    draggingPanel = false;
    if (onEndNodeDrag)
        onEndNodeDrag();
}

// Records the new state and ends whatever is in progress. Passing true to hideEditor throws away
// half-typed text, so switching the view does not write a parameter.
void SidechainEqDetailPanel::setAdvancedControlsVisible (bool visible)
{
    advancedVisible = visible;
    setTypeMenuExpanded (false);
    finishLabelDrag (spreadLabel);
    finishLabelDrag (slopeLabel);
    endValueGestures();
    spreadLabel.hideEditor (true);
    slopeLabel.hideEditor (true);
}

//======================================================================================================
void SidechainEqDetailPanel::showBand (int point)
{
    // Only points 1..10 exist; any other number unbinds like 0.
    if (point > 10)
        point = -1;
    // Showing the same point again refreshes and restarts the timer but leaves open menus, drags
    // and editors alone.
    if (point == currentPoint && point > 0)
    {
        refreshFromParameters();
        setVisible (true);
        startTimerHz (18);
        return;
    }
    setTypeMenuExpanded (false);
    if (point != currentPoint)
    {
        // Everything open on the old point ends on the old point's parameters.
        endNodeDrag();
        finishLabelDrag (spreadLabel);
        if (spreadGestureOpen)
        {
            spreadGestureOpen = false;
            if (auto* spread = getParam ("_spread"))
                spread->endChangeGesture();
        }
        finishLabelDrag (slopeLabel);
        if (slopeGestureOpen)
        {
            slopeGestureOpen = false;
            if (auto* order = getParam ("_order"))
                order->endChangeGesture();
        }
        spreadLabel.hideEditor (true);
        // Assigned only after the gestures above have ended, because getParam builds its names
        // from this number and would otherwise send the end to the new point.
        currentPoint = point;
    }
    // Runs before the panel becomes visible, so it appears with current values. With no point
    // bound it returns at once and the panel is simply hidden.
    refreshFromParameters();
    setVisible (point > 0);
    if (point > 0)
        startTimerHz (18);
    else
        stopTimer();
}

void SidechainEqDetailPanel::timerCallback()
{
    refreshFromParameters();
}

void SidechainEqDetailPanel::refreshFromParameters()
{
    if (currentPoint <= 0)
        return;
    // Set for the whole function and restored on return, so label and button handlers can tell
    // this update from user input.
    const juce::ScopedValueSetter<bool> filling (refreshing, true);
    titleLabel.setText ("EQ BAND " + juce::String (currentPoint), juce::dontSendNotification);

    // If the type parameter is missing, the last known type is kept, or 2, Peak, when none was
    // read before.
    int t = currentType >= 0 ? currentType : 2;
    if (auto* type = getParam ("_type"))
        t = (int)std::lround (plainOf (*type));
    const int index = std::clamp (t, 0, 5);
    // Button text, menu marks and layout are updated only when the type differs, which saves
    // repainting them at each timer tick.
    const bool typeChanged = index != currentType;
    if (typeChanged)
    {
        currentType = index;
        typeButton.setButtonText (typeButtonNames[index]);
        typeButton.glyph = index;
        typeButton.repaint();
        const int chosen = t <= 0 ? 0 : (t > 4 ? 5 : t);
        for (int j = 0; j < 6; ++j)
            typeItems[(size_t)j].selected = j == chosen;
        typeMenu.selectedIndex = index;
        typeMenu.repaint();
    }

    if (auto* enabled = getParam ("_en"))
        powerButton.setToggleState (std::lround (plainOf (*enabled)) == 0, juce::dontSendNotification);

    const bool harmonic = index == 5;
    if (index == 0 || index == 4)
    {
        // The mode decides how typed text is read later, as a number of peaks or as dB per octave.
        // The minimum has to match the one in applyOrderRule for the same type.
        slopeLabel.harmonicMode = false;
        slopeLabel.minimum = 1.0 / 6.0;
        slopeLabel.setTooltip ("Filter slope: 1-96 dB/oct; Shift-drag or type for 0.1 dB/oct");
    }
    else if (! harmonic)
    {
        slopeLabel.harmonicMode = false;
        slopeLabel.minimum = 1.0;
        slopeLabel.setTooltip ("Nominal transition slope: 6-96 dB/oct; Shift-drag or type for 0.1 dB/oct");
    }
    else
    {
        slopeLabel.harmonicMode = true;
        slopeLabel.minimum = 1.0;
        slopeLabel.setTooltip (juce::CharPointer_UTF8 ("Number of harmonic peaks (1\xe2\x80\x93"
                                                       "64), including fundamental"));
    }

    spreadCaption.setVisible (harmonic);
    spreadLabel.setVisible (harmonic);
    parityButton.setVisible (harmonic);
    // Leaving the harmonic type hides the spread controls, so their menu, drag and editor are
    // closed first instead of staying active out of sight.
    if (! harmonic)
    {
        setParityMenuExpanded (false);
        finishLabelDrag (spreadLabel);
        spreadLabel.hideEditor (true);
    }

    // The label is left alone while it is edited or held down, or the timer would overwrite the
    // user's input several times a second.
    if (auto* spread = getParam ("_spread"))
        if (! spreadLabel.isBeingEdited() && ! spreadLabel.isMouseButtonDown())
            spreadLabel.setPlainOrder (plainOf (*spread));

    int parity = 0;
    if (auto* p = getParam ("_parity"))
        parity = std::clamp ((int)std::lround (plainOf (*p)), 0, 2);
    parityButton.setButtonText (parityNames[parity]);
    parityMenu.selectedIndex = parity;
    for (int j = 0; j < 3; ++j)
        parityItems[(size_t)j].selected = j == parity;

    // Comes after the visibility changes above, so the layout sees which controls are in use. The
    // owner is told only when the panel is showing.
    if (typeChanged)
    {
        resized();
        if (isVisible() && onLayoutChanged)
            onLayoutChanged();
    }

    if (auto* order = getParam ("_order"))
        if (! slopeLabel.isBeingEdited() && ! slopeLabel.isMouseButtonDown())
        {
            // Snaps the displayed value to the grid counted from its lower limit; the parameter
            // itself is not written. For Peak, 2.345 is 80.7 steps above 1, rounded to 81, which
            // shows as 2.35. The final limit keeps the sum from passing the upper bound.
            const double lo = index == 0 || index == 4 ? 1.0 / 6.0 : 1.0;
            const double hi = harmonic ? 64.0 : 16.0;
            const double step = harmonic ? 1.0 : 1.0 / 60.0;
            const double v = std::clamp ((double)plainOf (*order), lo, hi);
            slopeLabel.setPlainOrder (std::min (hi, lo + std::round ((v - lo) / step) * step));
        }
    slopeLabel.setEditable (false, true, false);
    slopeLabel.setEnabled (true);
    slopeLabel.setColour (juce::Label::textColourId, juce::Colour (205, 202, 188));
}

//======================================================================================================
// Edits

void SidechainEqDetailPanel::chooseType (int j)
{
    setTypeMenuExpanded (false);
    if (currentPoint <= 0)
        return;
    // In harmonic mode the order counts peaks, so a slope carried over would make little sense.
    // Entering the mode starts at 8; choosing it again keeps the present count.
    if (j == 5 && currentType != 5)
        writePlain ("_order", 8.0f);
    if (auto* order = getParam ("_order"))
    {
        // The rule is checked against the new type j and written before the type, so the order is
        // already in range when the type switches. Going from 64 harmonics to Peak brings it down
        // to 16.
        const double now = plainOf (*order);
        const double ruled = applyOrderRule (now, j);
        if (std::abs (ruled - now) > 1.0e-6)
            writePlain ("_order", (float)ruled);
    }
    writePlain ("_type", (float)j);
    // Updates the controls right away instead of waiting for the next timer tick.
    refreshFromParameters();
}

void SidechainEqDetailPanel::chooseParity (int j)
{
    setParityMenuExpanded (false);
    if (currentPoint <= 0)
        return;
    writePlain ("_parity", (float)j);
    refreshFromParameters();
}

// Converts typed text to a parameter value and puts the rounded result back into the label. Text
// without a number reads as 0 and therefore ends at the lower limit.
void SidechainEqDetailPanel::typedText (GraveloxCompactEqOrderLabel& label)
{
    if (refreshing || currentPoint <= 0)
        return;
    const double number = typedNumber (label.getText());
    if (&label == &spreadLabel)
    {
        // Spread is kept to one decimal between 0 and 100, so 33.37 becomes 33.4.
        const double v = std::clamp (std::round (number * 10.0) / 10.0, 0.0, 100.0);
        writePlain ("_spread", (float)v);
        spreadLabel.setPlainOrder (v);
        return;
    }
    double order;
    // In harmonic mode 3.7 becomes 4 peaks. Otherwise the text is in dB per octave: multiplying by
    // 10 rounds to tenths, and dividing by 60 also covers the 6 dB per order. Typing 12.34 gives
    // 123 / 60, an order of 2.05 or 12.3 dB per octave.
    if (slopeLabel.harmonicMode)
        order = std::clamp (std::round (number), 1.0, 64.0);
    else
        order = std::clamp (std::round (number * 10.0) / 60.0, slopeLabel.minimum, 16.0);
    writePlain ("_order", (float)order);
    slopeLabel.setPlainOrder (order);
    refreshFromParameters();
}
