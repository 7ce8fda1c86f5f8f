#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

/** The one text-drawing routine of the window: letter-spaced text that stays on one line by shrinking its
    font instead of being cut, with an optional horizontal thickening pass. Keeps no state between calls. */
struct GraveloxLabelRendering
{
    /** Spacing used when the caller asks for the default and the font carries no wider one. */
    static constexpr float defaultTracking = 0.105f;

    /** Draws text into area in the context's current colour and font (letter-spaced). With maximumLines 1
        or less the text stays on one line and its font shrinks to fit area's width less 2 pixels; with more
        lines it is fitted over up to maximumLines lines. tracking below 0 means the default spacing.
        Draws nothing for an empty text or area; the context's state is unchanged afterwards. */
    static void fitted (juce::Graphics& g, const juce::String& text, juce::Rectangle<int> area,
                        juce::Justification justification, int maximumLines, float tracking, bool shadow);

    /** Sets up the spacing on the context's font and runs draw, first twice shifted by -d and +d
        horizontally when shadow is set (d = 0.006 x font height, within 0.06..0.14). */
    template <typename Draw> static void withShadow (juce::Graphics& g, Draw&& draw, float tracking, bool shadow)
    {
        juce::Graphics::ScopedSaveState saved (g);
        g.setFont (withTracking (g.getCurrentFont(), tracking));
        if (shadow)
        {
            const float d = smearFor (g.getCurrentFont().getHeight());
            for (float offset : { -d, d })
            {
                juce::Graphics::ScopedSaveState shifted (g);
                g.addTransform (juce::AffineTransform::translation (offset, 0.0f));
                draw();
            }
        }
        draw();
    }

    /** font with its letter spacing resolved: tracking when 0 or more, else the font's own factor when above
        the default, else the default. */
    static juce::Font withTracking (const juce::Font& font, float tracking);

    /** Horizontal offset of the thickening copies for a font height. */
    static float smearFor (float fontHeight) noexcept;

    /** Width of a single line of text in font (the framework's glyph layout, whitespace included). */
    static float lineWidth (const juce::Font& font, const juce::String& text);
};

/** Base look-and-feel that draws every label through GraveloxLabelRendering. */
class GraveloxLabelLookAndFeel : public juce::LookAndFeel_V4
{
public:
    /** Background, letter-spaced text at half alpha when disabled (property "graveloxTracking" sets the
        spacing), then a 1-pixel outline. */
    void drawLabel (juce::Graphics& g, juce::Label& label) override;
};
