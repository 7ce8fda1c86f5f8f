/*
 * Paints the window's buttons, pill-shaped toggles, popup menus, combo boxes and vertical sliders,
 * and supplies the fonts for menus and combo boxes. Component IDs pick out two special cases: one
 * toggle gets fixed colours instead of the pulsing ones, and one slider is drawn as a limit marker
 * over a meter. For that slider, the layout method and the paint method both read the same meter
 * rectangle and use the same inset, so its drag area and its drawing stay aligned. Colours, font,
 * pulse level and meter settings are members read during each paint, so a change shows only after
 * a repaint.
 */
#include "ui/look/CustomLookAndFeel.h"

#include "ui/look/GraveloxRounding.h"
#include "ui/look/IndicatorTriangle.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <algorithm>
#include <cmath>

namespace
{
// These IDs must match the component's own ID exactly; a slider or toggle without one gets the
// ordinary drawing.
const juce::String limitSliderId ("gravelox-gr-limit");
const juce::String optionsSwitchId ("gravelox-options-switch");

// Affects how images are scaled in this graphics context. The JUCE draw callbacks here call it
// first; drawLimitSlider relies on its caller having done so.
void highQuality (juce::Graphics& g)
{
    g.setImageResamplingQuality (juce::Graphics::highResamplingQuality);
}

// Layout and painting both use this test, so the limit slider switches to its meter form in both
// places at once. Until the rectangle has a positive size, it behaves as an ordinary slider.
bool hasMeterBounds (const juce::Rectangle<float>& r)
{
    return r.getWidth() > 0.0f && r.getHeight() > 0.0f;
}
} // namespace

CustomLookAndFeel::CustomLookAndFeel() = default;
CustomLookAndFeel::~CustomLookAndFeel() = default;

// Paints nothing, so whatever lies behind the button stays visible and its state shows only
// through the text colour.
void CustomLookAndFeel::drawButtonBackground (juce::Graphics& g, juce::Button&, const juce::Colour&, bool, bool)
{
    highQuality (g);
}

void CustomLookAndFeel::drawButtonText (juce::Graphics& g, juce::TextButton& button, bool, bool isButtonDown)
{
    highQuality (g);
    // The text takes at most 67% of the button height: a 20 px button caps it at 13.4, while a
    // tall button uses the font's own height.
    g.setFont (font.withHeight (std::min (0.67f * (float)button.getHeight(), font.getHeight())));

    // A button that is toggled on looks the same as one held down. The disabled colour is tested
    // first and wins over both.
    const bool pressed = isButtonDown || button.getToggleState();
    if (! button.isEnabled())
        g.setColour (textColour.withAlpha (0.4f));
    else if (pressed)
        g.setColour (panelColour.darker (2.3f));
    else
        g.setColour (textColour);

    GraveloxLabelRendering::fitted (g, button.getButtonText(), button.getLocalBounds(), juce::Justification::centred, 1,
                                    -1.0f, pressed);
}

void CustomLookAndFeel::drawToggleButton (juce::Graphics& g, juce::ToggleButton& button, bool, bool)
{
    highQuality (g);
    const auto b = button.getLocalBounds().toFloat();
    const auto x = b.getX(), y = b.getY(), w = b.getWidth(), h = b.getHeight();
    if (w <= 0.0f || h <= 0.0f)
        return;

    const bool on = button.getToggleState();
    const bool isSwitch = button.getComponentID() == optionsSwitchId;
    const auto base = isSwitch ? panelColour.darker (0.3f) : panelColour;
    // The options switch is pinned to full strength; other toggles follow the pulse level, clamped
    // because it feeds alpha and darkening below.
    const auto p = isSwitch ? 1.0f : std::clamp (autoPulseLevel, 0.0f, 1.0f);

    juce::Colour top, bottom;
    if (! on)
    {
        top = base.darker (3.0f);
        bottom = base.darker (1.0f);
    }
    else if (isSwitch)
    {
        top = accentColour.darker (1.12f).withAlpha (1.0f);
        bottom = accentColour.darker (0.57f).withAlpha (1.0f);
    }
    else
    {
        // The pulse moves opacity and brightness together: level 0 gives alpha 0.42 and darkens
        // the top by 1.9, level 1 gives alpha 1 and darkens it by 1.0.
        const auto alpha = 0.42f + 0.58f * p;
        top = accentColour.darker (1.0f + 0.9f * (1.0f - p)).withAlpha (alpha);
        bottom = accentColour.darker (0.4f + 0.85f * (1.0f - p)).withAlpha (alpha);
    }
    g.setGradientFill ({ top, x, y, bottom, x, y + h, false });
    g.fillRoundedRectangle (b, 0.5f * h);

    const auto d = 0.85f * h;
    // The knob is centred vertically and sits 2 px from the end it rests at. For a 40 by 20
    // toggle, d is 17, so its left edge is at 2 when off and 21 when on.
    const juce::Rectangle<float> knob (on ? x + w - d - 2.0f : x + 2.0f, y + 0.5f * h - 0.5f * d, d, d);
    // Each kind of toggle has its own surface and grain, as their base colours differ and sharing
    // one would mix the two looks.
    auto& surface = isSwitch ? switchKnobSurface : toggleKnobSurface;
    auto& grain = isSwitch ? switchKnobGrain : toggleKnobGrain;
    surface.paint (g, knob, base, base.darker (0.2f), 0.5f * d, &grain, 1.5f, false);

    if (on)
    {
        // The glow is inset 2 px on each side of the knob; the clamp stops a knob under 4 px from
        // giving a negative size.
        const auto glow = std::max (d - 4.0f, 0.0f);
        g.setColour (accentColour.withAlpha (0.06f * p));
        g.fillEllipse (knob.getX() + 2.0f, knob.getY() + 2.0f, glow, glow);
        g.setColour (accentColour.withAlpha (0.22f * p));
        g.drawEllipse (knob, 1.5f);
    }

    g.setColour (juce::Colours::black.withAlpha (0.9f));
    g.drawRoundedRectangle (b, 0.5f * h, 1.0f);
}

void CustomLookAndFeel::drawPopupMenuBackground (juce::Graphics& g, int width, int height)
{
    highQuality (g);
    g.setColour (panelColour);
    g.fillRect (0, 0, width, height);
}

void CustomLookAndFeel::drawPopupMenuItem (juce::Graphics& g, const juce::Rectangle<int>& area, bool, bool,
                                           bool isHighlighted, bool, bool, const juce::String& text,
                                           const juce::String&, const juce::Drawable*,
                                           const juce::Colour* textColourToUse)
{
    highQuality (g);
    // The panel colour goes down first because the highlight is only 40% opaque and blends with
    // what is under it.
    g.setColour (panelColour);
    g.fillRect (area);
    if (isHighlighted)
    {
        g.setColour (accentColour.withAlpha (0.4f));
        g.fillRect (area);
    }

    // Separators, ticks, sub-menu arrows, shortcuts and icons are not drawn.
    g.setColour (textColourToUse != nullptr ? *textColourToUse : textColour);
    g.setFont (font);
    // Leaves 8 px on the left and right, so a 100 px row has 84 px for text. Rows of 16 px or less
    // show no text.
    const juce::Rectangle<int> textArea (area.getX() + 8, area.getY(), std::max (area.getWidth() - 16, 0),
                                         std::max (area.getHeight(), 0));
    if (area.getWidth() > 16 && area.getHeight() > 0 && text.isNotEmpty())
        GraveloxLabelRendering::fitted (g, text, textArea, juce::Justification::centredLeft, 1, -1.0f, false);
}

juce::Component* CustomLookAndFeel::findComponentUnderMouse() const
{
    // When this hook is set, its answer is final, even a null one; the desktop's main mouse is
    // asked only without it.
    if (componentUnderMouse)
        return componentUnderMouse();
    return juce::Desktop::getInstance().getMainMouseSource().getComponentUnderMouse();
}

juce::Font CustomLookAndFeel::getPopupMenuFont()
{
    // Menu text scales with the editor that holds the component under the mouse: 16 at a width of
    // 920, 24 at 1380. The search starts at the parent, so a mouse directly over the editor itself
    // finds no match and gets the plain 16.
    if (auto* under = findComponentUnderMouse())
        for (auto* parent = under->getParentComponent(); parent != nullptr; parent = parent->getParentComponent())
            if (auto* editor = dynamic_cast<juce::AudioProcessorEditor*> (parent))
                return font.withHeight (16.0f * (float)editor->getWidth() / 920.0f);

    return font.withHeight (16.0f);
}

void CustomLookAndFeel::drawComboBox (juce::Graphics& g, int width, int height, bool, int, int, int, int,
                                      juce::ComboBox& box)
{
    highQuality (g);
    const auto text = box.getText();
    // The size limits equal the margins used below, 6 px at each side and 2 px above and below, so
    // nothing is drawn when no room would remain.
    if (width <= 12 || height <= 4 || text.isEmpty())
        return;

    // Only the current text: no background, frame or arrow.
    g.setColour (textColour);
    g.setFont (font);
    const auto bounds = box.getLocalBounds();
    GraveloxLabelRendering::fitted (
        g, text, { bounds.getX() + 6, bounds.getY() + 2, std::max (width - 12, 0), std::max (height - 4, 0) },
        juce::Justification::centredLeft, 1, -1.0f, false);
}

juce::Font CustomLookAndFeel::getComboBoxFont (juce::ComboBox&)
{
    return font;
}

juce::Slider::SliderLayout CustomLookAndFeel::getSliderLayout (juce::Slider& slider)
{
    // JUCE asks for this layout when the slider is resized or its look changes, not on each paint,
    // so the meter rectangle must be set before then for the drag area to follow it.
    auto layout = juce::LookAndFeel_V2::getSliderLayout (slider);
    if (slider.getComponentID() == limitSliderId && hasMeterBounds (meterReferenceBounds))
    {
        const auto& r = meterReferenceBounds;
        // The 1.2% inset must stay equal to the one in drawLimitSlider. A meter at y 100 with
        // height 500 gives a track from 106 to 594.
        const int y = juce::roundToInt (r.getY() + 0.012f * r.getHeight());
        const int bottom = juce::roundToInt (r.getBottom() - 0.012f * r.getHeight());
        layout.sliderBounds = { 0, y, slider.getWidth(), std::max (1, bottom - y) };
    }
    return layout;
}

void CustomLookAndFeel::drawLinearSlider (juce::Graphics& g, int x, int y, int width, int height, float sliderPos,
                                          float, float, juce::Slider::SliderStyle, juce::Slider& slider)
{
    highQuality (g);
    if (slider.getComponentID() == limitSliderId && hasMeterBounds (meterReferenceBounds))
    {
        drawLimitSlider (g, slider);
        return;
    }

    const auto W = (float)width;
    // The bar hugs the right edge and the pointer sits to its left. With a width of 100 the bar
    // spans 78 to 100, and the triangle runs from 68.8 to its tip at 76.
    const auto barW = std::max (0.22f * W, 2.0f);
    const auto barX = (float)x + W - barW;
    g.setColour (slider.findColour (juce::Slider::trackColourId));
    g.fillRect (barX, (float)y, barW, (float)height);

    // The bar is still drawn for a position that is not finite; only the line and pointer are left
    // out.
    if (! std::isfinite (sliderPos))
        return;

    g.setColour (slider.findColour (juce::Slider::thumbColourId).withAlpha (1.0f).darker (0.4f));
    g.drawLine (barX - 0.01f * W, sliderPos, (float)x + W, sliderPos, 0.012f * W);
    const auto s = 0.092f * W;
    juce::Path pointer;
    pointer.addTriangle (barX - 0.02f * W, sliderPos + 0.0008f * (float)height, barX - s, sliderPos - 0.35f * s,
                         barX - s, sliderPos + 0.35f * s);
    g.fillPath (pointer);
}

void CustomLookAndFeel::drawLimitSlider (juce::Graphics& g, juce::Slider& slider)
{
    const auto value = slider.getValue();
    if (! std::isfinite (value))
        return;

    const auto rx = meterReferenceBounds.getX(), ry = meterReferenceBounds.getY();
    const auto rw = meterReferenceBounds.getWidth(), rh = meterReferenceBounds.getHeight();

    const auto T = std::max (0.14f * rw, 3.0f);
    // The factor is the square root of 3, which makes the triangle equilateral with sides of 2T.
    const auto pointerDepth = 1.7320508f * T;
    const auto inset = 0.012f * rh;
    const auto bottom = ry + rh - inset;
    const auto span = bottom - (ry + inset);

    constexpr float floorProportion = 0.035f;
    // The lowest 3.5% of the span is reserved for the off-scale position, which a value below 0.05
    // or a depth beyond the zoom range keeps.
    auto q = floorProportion;
    bool onScale = false;
    if (value >= 0.05)
    {
        // The scale runs downwards from the top, so a higher value means a smaller depth. With a
        // zoom range of 12, a value of 42.1 gives depth 6 and q = 0.035 + 0.965 * 0.5 = 0.5175,
        // just above the middle. Depth 0 reaches the top at q = 1.
        const auto depth = (float)GraveloxRounding::nearestTenthAwayFromZero (std::clamp (48.1 - value, 0.0, 48.0));
        // A depth beyond the displayed range is drawn where unlimited sits.
        if (depth <= meterZoomRange)
        {
            onScale = true;
            q = std::max (floorProportion + 0.965f * std::clamp (1.0f - depth / meterZoomRange, 0.0f, 1.0f),
                          floorProportion);
        }
    }
    const auto py = bottom - span * q;

    const juce::Point<float> tip (rx, py), upper (rx - pointerDepth, py - T), lower (rx - pointerDepth, py + T);
    juce::Path triangle;
    triangle.addTriangle (tip, upper, lower);
    const auto pointer = triangle.createPathWithRoundedCorners (0.65f);

    auto pointerColour = slider.findColour (juce::Slider::thumbColourId);
    if (! limitGlow)
        pointerColour = pointerColour.interpolatedWith (juce::Colour (0xff777777), 0.82f);
    const bool hot = slider.isMouseOverOrDragging();

    // Off the scale only the pointer is drawn, with no bar across the meter, and hovering or
    // dragging raises its opacity.
    if (! onScale)
    {
        g.setColour (pointerColour.withAlpha (hot ? 0.9f : 0.65f));
        g.fillPath (pointer);
        return;
    }

    {
        // The clip keeps the bar and its shadow out of the reserved strip at the bottom. It must
        // end with this scope, because the pointer lies to the left of the meter and would be cut
        // away.
        juce::Graphics::ScopedSaveState saved (g);
        const auto floorY = bottom - floorProportion * span;
        juce::Path clip;
        clip.addRectangle (rx, ry, rw, std::max (0.0f, floorY - ry));
        g.reduceClipRegion (clip);

        const auto barColour = limitGlow ? limitBarColour : limitBarColour.darker (0.22f);
        const auto H = std::max (0.031f * rw, 1.0f);
        const auto m = std::max (rw / 46.0f, 0.75f);

        // The shadow starts just below the bar's centre line and fades out downwards. It is
        // painted before the bar, which then covers its upper edge.
        juce::ColourGradient shadow (juce::Colours::black.withAlpha (0.55f), 0.0f, py + 0.12f * H,
                                     juce::Colours::transparentBlack, 0.0f, py + 0.12f * H + 10.0f * m + H, false);
        shadow.addColour (0.2, juce::Colours::black.withAlpha (0.34f));
        shadow.addColour (0.48, juce::Colours::black.withAlpha (0.14f));
        shadow.addColour (0.76, juce::Colours::black.withAlpha (0.045f));
        g.setGradientFill (shadow);
        g.fillRoundedRectangle (rx, py + 0.12f * H, rw, 10.0f * m + H, std::min (0.08f * rw, 1.5f * m));

        juce::ColourGradient bar (barColour.brighter (0.18f), 0.0f, py - 0.5f * H, barColour.darker (0.38f), 0.0f,
                                  py + 0.5f * H, false);
        bar.addColour (0.38, barColour);
        bar.addColour (0.68, barColour.darker (0.08f));
        g.setGradientFill (bar);
        g.fillRoundedRectangle (rx, py - 0.5f * H, rw, H, 0.24f * H);

        g.setColour (juce::Colours::white.withAlpha (0.26f));
        // The light line near the top edge and the dark one near the bottom give the bar its
        // raised look; both stop half a bar height short of the ends to stay inside the rounded
        // corners.
        const auto hiY = py - 0.5f * H + 0.23f * H;
        g.drawLine (rx + 0.5f * H, hiY, rx + rw - 0.5f * H, hiY, std::max (0.22f * H, 0.32f));
        g.setColour (juce::Colours::black.withAlpha (0.25f));
        const auto shadeY = py + 0.5f * H - 0.12f * H;
        g.drawLine (rx + 0.5f * H, shadeY, rx + rw - 0.5f * H, shadeY, std::max (0.18f * H, 0.25f));
    }

    GraveloxSurfaceTexture::paintIndicatorTriangle (g, pointer, tip, upper, lower, pointerColour, limitPointerGrain,
                                                    hot, 0.0f, false);
}
