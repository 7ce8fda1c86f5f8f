/*
 * Draws letter-spaced text and measures it for fitting. drawLabel resolves font, colour and line
 * count, then hands over to fitted, which runs its drawing code through withShadow so that spacing
 * and the optional extra passes are applied in one place. A negative tracking value travels
 * through these calls as the request for default spacing.
 */
#include "ui/look/GraveloxLabelRendering.h"

#include <algorithm>

juce::Font GraveloxLabelRendering::withTracking (const juce::Font& font, float tracking)
{
    float k = tracking;
    // Written as a negation so that NaN also selects the default. A font with factor 0.2 then
    // keeps it, while one with 0.05 is raised to 0.105.
    if (! (tracking >= 0.0f))
    {
        const float own = font.getExtraKerningFactor();
        k = own > defaultTracking ? own : defaultTracking;
    }
    return font.withExtraKerningFactor (k);
}

float GraveloxLabelRendering::smearFor (float fontHeight) noexcept
{
    const float d = 0.006f * fontHeight;
    return d < 0.06f ? 0.06f : std::min (d, 0.14f);
}

float GraveloxLabelRendering::lineWidth (const juce::Font& font, const juce::String& text)
{
    juce::GlyphArrangement glyphs;
    glyphs.addLineOfText (font, text, 0.0f, 0.0f);
    return glyphs.getBoundingBox (0, -1, true).getWidth();
}

void GraveloxLabelRendering::fitted (juce::Graphics& g, const juce::String& text, juce::Rectangle<int> area,
                                     juce::Justification justification, int maximumLines, float tracking, bool shadow)
{
    if (area.getWidth() <= 0 || area.getHeight() <= 0 || text.isEmpty())
        return;

    withShadow (
        g,
        [&]
        {
            // This block can run up to three times. Each shifted pass restores the context's font
            // afterwards, so the shrinking below does not add up.
            auto font = g.getCurrentFont().withHorizontalScale (1.0f);
            if (maximumLines <= 1)
            {
                const int available = area.getWidth() - 2 > 0 ? area.getWidth() - 2 : 1;
                const float width = lineWidth (font, text);
                // Letter spacing is proportional to font height, so width shrinks in step with it:
                // text 125 wide at height 20 in 100 available pixels is drawn at height 16.
                if (width > (float)available)
                    font = font.withHeight (font.getHeight() * (float)available / width);
                g.setFont (font);
                g.drawText (text, area, justification, false);
            }
            else
            {
                g.setFont (font);
                g.drawFittedText (text, area, justification, maximumLines, 1.0f);
            }
        },
        tracking, shadow);
}

void GraveloxLabelLookAndFeel::drawLabel (juce::Graphics& g, juce::Label& label)
{
    if (label.isBeingEdited())
    {
        juce::LookAndFeel_V2::drawLabel (g, label);
        return;
    }

    juce::Graphics::ScopedSaveState saved (g);
    g.fillAll (label.findColour (juce::Label::backgroundColourId));

    const float alpha = label.isEnabled() ? 1.0f : 0.5f;
    const auto* property = label.getProperties().getVarPointer ("graveloxTracking");
    const float tracking = property != nullptr ? (float)(double)*property : -1.0f;

    // fitted resolves the spacing again, with the same result, because the factor set here is
    // already at least the default when tracking is negative.
    const auto font = GraveloxLabelRendering::withTracking (getLabelFont (label), tracking);
    const auto textArea = getLabelBorderSize (label).subtractedFrom (label.getLocalBounds());

    g.setFont (font);
    const auto textColour = label.findColour (juce::Label::textColourId);
    g.setColour (textColour.withMultipliedAlpha (alpha));

    const float fontHeight = std::max (font.getHeight(), 1.0f);
    // The division truncates, so only whole lines count: 30 pixels at font height 14 allow two
    // lines, and a label lower than its font still gets one.
    const int maximumLines = std::max (1, (int)((float)textArea.getHeight() / fontHeight));

    if (textArea.getWidth() > 0 && textArea.getHeight() > 0 && label.getText().isNotEmpty())
        GraveloxLabelRendering::fitted (g, label.getText(), textArea, label.getJustificationType(), maximumLines,
                                        tracking, false);

    g.setColour (label.findColour (juce::Label::outlineColourId).withMultipliedAlpha (alpha));
    g.drawRect (label.getLocalBounds());
}
