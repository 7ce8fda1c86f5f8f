#pragma once

#include "ui/look/GraveloxSurfaceTexture.h"

#include <juce_gui_basics/juce_gui_basics.h>

/** The window's modal notice: dims and blocks the editor and shows a centred card with an information or
    error icon, a title, a scrolling read-only message and an OK button. The editor writes the public fields,
    puts the text into message and shows it; OK, Escape and Return hide it. Message thread only. */
class GraveloxPresetNotice : public juce::Component
{
public:
    /** The card's grained "OK" button. */
    class OkayButton : public juce::TextButton
    {
    public:
        OkayButton();
        ~OkayButton() override = default;

        juce::Colour fillColour{ 0xff2a2c30 };
        juce::Colour textColour{ 0xffccc7af };
        juce::Colour accentColour{ 0xffd2990e };
        juce::Font font;
        GraveloxSurfaceTexture::Grain buttonGrain{ 128, 4321, 0.57443404f, false, 1.0f };

        void paintButton (juce::Graphics& g, bool isHighlighted, bool isDown) override;
    };

    GraveloxPresetNotice();
    ~GraveloxPresetNotice() override = default;

    juce::TextEditor message; ///< the message text (the editor sets text and colours)
    OkayButton okButton;
    GraveloxSurfaceTexture::Grain cardGrain{ 256, 4321, 0.67017299f, false, 1.0f };
    juce::Colour cardColour{ 0xff141519 };
    juce::Colour titleColour{ 0xffccc7af };
    juce::Colour iconColour{ 0xffd2990e };
    juce::Font messageFont; ///< height set by the layout
    juce::Font titleFont;   ///< height set by the painting
    juce::String title;
    bool isError = false; ///< taller card and the warning icon

    float getScale() const noexcept { return scale; }
    juce::Rectangle<int> getCardBounds() const noexcept { return cardBounds; }
    juce::Rectangle<int> getTitleArea() const noexcept { return titleArea; }

    /** Number of card renders (the card is kept as a picture per size, density, colours, title and icon). */
    int getCardRebuildCount() const noexcept { return cardRebuilds; }

    /** Draws the card (shadow, body, icon, title, rule) without the dimming and without the kept picture. */
    void paintCard (juce::Graphics& g);

    void paint (juce::Graphics& g) override;
    bool keyPressed (const juce::KeyPress& key) override;
    void resized() override;

private:
    float scale = 1.0f;
    juce::Rectangle<int> cardBounds;
    juce::Rectangle<int> titleArea;

    /** What the kept card picture was drawn from. */
    struct CardKey
    {
        int density = 0;
        float scale = 0.0f;
        juce::Rectangle<int> bounds;
        juce::Colour card, text, icon;
        juce::String title;
        juce::Font font;
        bool error = false;
        bool operator== (const CardKey& o) const
        {
            return density == o.density && scale == o.scale && bounds == o.bounds && card == o.card && text == o.text &&
                   icon == o.icon && title == o.title && font == o.font && error == o.error;
        }
    };
    juce::Image cardImage;
    juce::Rectangle<int> cardImageArea;
    CardKey cardKey;
    int cardRebuilds = 0;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (GraveloxPresetNotice)
};
