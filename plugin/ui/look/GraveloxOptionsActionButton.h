#pragma once

#include "ui/look/DitheredSurfaceCache.h"
#include "ui/look/GraveloxSurfaceTexture.h"

#include <juce_gui_basics/juce_gui_basics.h>

/** The pill-shaped text button of the window (style button, capture button, overlay actions) and, with
    listItem set, a full-bleed row of a drop-down list. Owners write the members directly and repaint. */
class GraveloxOptionsActionButton : public juce::TextButton
{
public:
    GraveloxOptionsActionButton() = default;
    ~GraveloxOptionsActionButton() override = default;

    juce::Colour accentColour{ 0xffffff00 }; ///< face when pressed or selected
    juce::Colour fillColour{ 0xff202124 };   ///< base of the idle face
    juce::Colour textColour{ 0xffccc7af };   ///< caption colour
    juce::Font font;                         ///< caption font; its height is an upper bound
    float tracking = -1.0f;                  ///< caption letter spacing (-1 = default)
    int bottomReserve = 0;                   ///< pixels at the bottom that hold the soft shadow, not the button
    GraveloxSurfaceTexture::DitheredSurfaceCache surface;                            ///< cached face
    GraveloxSurfaceTexture::Grain idleGrain{ 128, 5678, 3.0887206f, true, 1.0f };    ///< idle face grain
    GraveloxSurfaceTexture::Grain pressedGrain{ 128, 5678, 3.0887206f, true, 1.0f }; ///< pressed face grain
    bool selected = false;     ///< current choice (list rows) or latched
    bool dimIdleFace = false;  ///< darker idle pill face
    bool listOpen = false;     ///< the list this button opens is showing (darker face, only with hasArrow)
    bool hasArrow = false;     ///< drop-down chevron at the right; the caption loses 24 units on the right
    bool listItem = false;     ///< draw as a list row instead of a pill
    bool drawnByOwner = false; ///< draw nothing; the owner paints, the button only takes clicks
    float drawingScale = 0.0f; ///< pill size factor; 0 or less means parent width / 940
    bool frameless = false;    ///< no pill body: only glyph and caption
    int glyph = -1;            ///< sidechain-EQ type icon (0..5) drawn left of the caption, -1 none

    /** Stores the four style values and repaints, unless all four are unchanged. */
    void setGraveloxStyle (juce::Colour accent, juce::Colour fill, juce::Colour text, const juce::Font& newFont);

    /** False inside the bottom reserve; otherwise the component's ordinary hit test. */
    bool hitTest (int x, int y) override;

    /** Draws the pill or the list row; isHighlighted is ignored. */
    void paintButton (juce::Graphics& g, bool isHighlighted, bool isDown) override;

    /** Where the glyph sits in a caption area (centre x, centre y, size) and the caption area left of it. */
    static juce::Rectangle<int> captionBesideGlyph (juce::Rectangle<int> area, juce::Point<float>& glyphCentre,
                                                    float& glyphSize);

private:
    void paintCaption (juce::Graphics& g, juce::Rectangle<int> area, juce::Colour text, juce::Colour glyphColour,
                       juce::Justification justification);
    void paintPill (juce::Graphics& g, bool pressed);
    void paintListRow (juce::Graphics& g, bool pressed);
};
