/*
 * Draws a rotary knob with a value readout and lets the user type a value into its centre.
 * Painting goes from the track through shadow, face and rim to the arcs and text; shadow and rim
 * are kept as images and rebuilt when the size or pixel density calls for it. Mouse handling
 * reports gestures through a callback and opens a text editor on a central double click. The
 * editor's own key and focus callbacks only raise a flag and trigger an asynchronous update that
 * deletes it later, while a press on the knob outside it, or destruction, deletes it directly.
 */
#include "ui/look/CustomKnob.h"
#include "GraveloxNumberText.h"

#include "ui/look/GraveloxLabelRendering.h"
#include "ui/look/GraveloxRounding.h"

#include <algorithm>
#include <cmath>
#include <vector>

namespace
{
int nearest (double v)
{
    return GraveloxRounding::nearestEven (v);
}

double density (juce::Graphics& g)
{
    return (double)g.getInternalContext().getPhysicalPixelScaleFactor();
}

// Shared by the editor's input filter and the check at commit, so both accept the same text: no
// plus sign and no exponent.
const juce::String entryCharacters ("0123456789.-");
} // namespace

//==============================================================================
CustomKnob::KnobLookAndFeel::KnobLookAndFeel (juce::String suffix, bool isBipolar)
    : unitSuffix (std::move (suffix))
    , bipolar (isBipolar)
{
}

CustomKnob::KnobLookAndFeel::~KnobLookAndFeel() = default;

// Builds the readout in a fixed order: sign flip, display scale, automatic readout, then the
// format for the unit. An empty result means there is nothing to draw, as for a value that is not
// finite.
juce::String CustomKnob::KnobLookAndFeel::getValueText (const juce::Slider& slider) const
{
    const auto value = slider.getValue();
    if (! std::isfinite (value))
        return {};

    auto v = (float)value;
    // Zero is left alone because negating it would give a negative zero, which could show a minus
    // sign.
    if (negateDisplay && v != 0.0f)
        v = -v;
    v *= displayScale;
    // Tested again because the scaling can overflow a float even when the slider's value was
    // finite.
    if (! std::isfinite (v))
        return {};

    // The automatic readout replaces the value only when it lies outside the slider's range, where
    // its arc cannot show it in full, and only while no mouse button is held on the knob, so a
    // drag shows the value being set.
    if (autoReadoutOn && ! slider.isMouseButtonDown (false) && std::isfinite (autoReadoutDb) &&
        ((double)autoReadoutDb > slider.getMaximum() || (double)autoReadoutDb < slider.getMinimum()))
        return "A " + juce::String (autoReadoutDb > 0.0f ? "+" : "") + GraveloxNumberText::fixed (autoReadoutDb, 1) +
               " dB";

    // Whole numbers are truncated toward zero, never rounded.
    const auto t = juce::String ((juce::int64)std::clamp (std::trunc ((double)v), -9.0e15, 9.0e15));

    if (unitSuffix == "%")
        return " " + t + " %";

    // Below 1 the ratio is truncated, so 0.8 reads "0 : 1"; from 1 up to 2 it goes through the
    // decimal formatter, and from 2 on it is truncated again. Only exactly 25 gets the symbol:
    // 24.9 reads "24 : 1".
    if (unitSuffix == "ratio")
    {
        if (v < 1.0f)
            return t + " : 1";
        if (v < 2.0f)
            return GraveloxNumberText::fixed (v, 1) + " : 1";
        if (v == 25.0f)
            return juce::String (juce::CharPointer_UTF8 ("\xe2\x88\x9e")) + " : 1";
        return t + " : 1";
    }

    // Only an exact zero takes the form without the leading space; -0.5 is truncated and reads " 0
    // dB".
    if (unitSuffix == "dB")
        return v == 0.0f ? juce::String ("0 dB") : " " + t + " dB";

    if (unitSuffix.isEmpty())
        return GraveloxNumberText::fixed (v, 1);

    return " " + t + " " + unitSuffix;
}

// Mode 1 shows the text at all times, mode 0 only while the mouse is over the knob or dragging it,
// and any other mode hides it.
bool CustomKnob::KnobLookAndFeel::showsValueText (const juce::Slider& slider) const
{
    return valueMode == 1 || (valueMode == 0 && slider.isMouseOverOrDragging (false));
}

void CustomKnob::KnobLookAndFeel::paintShadow (juce::Graphics& g, int x, int y, int w, int h, float x0, float y0,
                                               float d)
{
    // The image gets one pixel per physical pixel for densities from 1 to 3 and is stretched
    // outside that range: a knob 100 wide uses 200 pixels at density 2 and 300 at density 5.
    const auto dens = density (g);
    const auto s = dens < 1.0 ? 1.0 : std::min (dens, 3.0);
    const int W = std::max (1, nearest (w * s));
    const int H = std::max (1, nearest (h * s));

    auto& cache = shadowImage;
    // The position and diameter of the face are not part of this test. That holds because the
    // caller derives d and the offsets x0 - x and y0 - y from w and h alone; a face varied
    // independently would leave an outdated shadow here.
    if (! cache.image.isValid() || cache.width != w || cache.height != h || cache.image.getWidth() != W ||
        cache.image.getHeight() != H)
    {
        cache.width = w;
        cache.height = h;
        cache.image = juce::Image (juce::Image::ARGB, W, H, true, juce::SoftwareImageType());
        ++cache.rebuilds;

        juce::Path face;
        face.addEllipse (x0 - (float)x, y0 - (float)y, d, d);
        face.applyTransform (juce::AffineTransform::scale ((float)W / (float)w, (float)H / (float)h));

        juce::Graphics ig (cache.image);
        // Blur and offset are settled in whole logical units first and then scaled, so the shadow
        // keeps its proportions across densities. At w = 140 and s = 2 the dark blur is 13 * 2 =
        // 26 with a drop of 15 * 2 = 30, and the light one is 28 with a lift of 6.
        const auto dark = juce::DropShadow (juce::Colours::black.withAlpha (0.42f),
                                            std::max (1, nearest (std::max (3, nearest (0.095 * w)) * s)),
                                            { 0, nearest (std::max (2, nearest (0.105 * w)) * s) });
        dark.drawForPath (ig, face);
        const auto light = juce::DropShadow (juce::Colours::white.withAlpha (0.065f),
                                             std::max (1, nearest ((int)std::max (3.0, 0.1 * w) * s)),
                                             { 0, nearest (-(int)std::max (2.0, 0.025 * w) * s) });
        light.drawForPath (ig, face);
    }

    juce::Graphics::ScopedSaveState saved (g);
    g.setOpacity (1.0f);
    g.setImageResamplingQuality (juce::Graphics::highResamplingQuality);
    g.drawImage (cache.image, juce::Rectangle<float> ((float)x, (float)y, (float)w, (float)h),
                 juce::RectanglePlacement::stretchToFit);
}

// Draws a thin highlight on the upper half of the face's edge. The ring is computed pixel by pixel
// into a cached image, since it is often thinner than a pixel and its brightness changes with
// height.
void CustomKnob::KnobLookAndFeel::paintRim (juce::Graphics& g, int x, int y, int w, int h, float x0, float y0, float d)
{
    // The inset is 0.289 for knobs under 100 wide, then grows with the width, and is capped at
    // 0.85 * 0.58 = 0.493.
    const auto a = 0.0034 * w < 0.34 ? 0.289 : 0.85 * std::min (0.0034 * w, 0.58);
    const auto D = std::max (0.0, (double)d - 2.0 * a);
    const auto R = 0.5 * D;

    const auto dens = density (g);
    const auto s2 = dens < 1.0 ? 1.0 : std::min (dens, 4.0);
    const auto minLine = dens < 1.0 ? 0.6 : 0.6 / s2;
    // The line may get thinner as the density rises: a knob 150 wide asks for 0.525, but is held
    // at 0.6 at density 1, while at density 2 the minimum falls to 0.3 and 0.525 is used.
    const auto lw = std::max (std::clamp (0.0035 * w, 0.45, 0.75), minLine);
    const int W2 = std::max (1, nearest (w * s2));
    const int H2 = std::max (1, nearest (h * s2));

    auto& cache = rimImage;
    // Requiring a positive D also keeps the division by R in the loop defined.
    if (D > 0.0 && (! cache.image.isValid() || cache.width != w || cache.height != h || cache.image.getWidth() != W2 ||
                    cache.image.getHeight() != H2))
    {
        cache.width = w;
        cache.height = h;
        cache.image = juce::Image (juce::Image::ARGB, W2, H2, true, juce::SoftwareImageType());
        ++cache.rebuilds;

        const auto sx = (double)W2 / w;
        const auto sy = (double)H2 / h;
        // The ring's centre in logical units, measured from the corner of the knob's box; sx and
        // sy turn such distances into image pixels.
        const auto ux = (double)x0 + a + 0.5 * D - x;
        const auto uy = (double)y0 + a + 0.5 * D - y;
        const auto Ro = R + 0.5 * lw;
        const auto Ri = std::max (0.0, R - 0.5 * lw);

        // Only the upper half of the ring is lit: integrate it over 128 sub-rows per image row.
        const int rowStart = std::max (0, (int)std::floor ((uy - Ro) * sy));
        const int rowEnd = std::min (H2, (int)std::ceil (uy * sy));
        std::vector<double> sums ((size_t)W2);
        juce::Image::BitmapData data (cache.image, juce::Image::BitmapData::writeOnly);

        for (int row = rowStart; row < rowEnd; ++row)
        {
            std::fill (sums.begin(), sums.end(), 0.0);
            for (int k = 0; k < 128; ++k)
            {
                // Height of the sub-row's middle relative to the centre, negative above it.
                // Sub-rows outside the ring's upper half add nothing.
                const auto dy = (row + (k + 0.5) / 128.0) / sy - uy;
                if (! (dy > -Ro && dy < 0.0))
                    continue;
                const auto t = std::clamp (-dy / R, 0.0, 1.0);
                // Light grows from 0 at the centre line to 0.25 at the top; halfway up it is 0.25
                // * 0.25 * 0.825, about 0.052. Dividing by 128 makes the sub-rows of one fully
                // covered pixel add up to that value.
                const auto q = 0.25 * t * t * (0.35 * t + 0.65) / 128.0;
                // Half-widths of the outer and inner circle at this height. Above the inner circle
                // xi is 0, so the left and right spans meet in the middle and close the top of the
                // ring.
                const auto xo = std::sqrt (std::max (0.0, Ro * Ro - dy * dy));
                const auto xi = std::sqrt (std::max (0.0, Ri * Ri - dy * dy));

                for (const auto& [lo, hi] : { std::pair{ ux - xo, ux - xi }, std::pair{ ux + xi, ux + xo } })
                {
                    const auto c0 = lo * sx;
                    const auto c1 = hi * sx;
                    // Each pixel receives the part of its width that the span covers. A span from
                    // 3.25 to 5.5 touches pixels 3 to 5 with overlaps 0.75, 1 and 0.5.
                    const int first = std::max (0, (int)std::floor (c0));
                    const int last = std::min (W2 - 1, (int)std::ceil (c1) - 1);
                    for (int c = first; c <= last; ++c)
                    {
                        const auto overlap = std::min ((double)c + 1.0, c1) - std::max ((double)c, c0);
                        if (overlap > 0.0)
                            sums[(size_t)c] += q * overlap;
                    }
                }
            }

            // Pixels without light are skipped and keep the transparent black the image was
            // created with.
            for (int c = 0; c < W2; ++c)
                if (sums[(size_t)c] > 0.0)
                    data.setPixelColour (c, row,
                                         juce::Colours::white.withAlpha ((float)std::min (sums[(size_t)c], 1.0)));
        }
    }

    if (cache.image.isValid())
    {
        juce::Graphics::ScopedSaveState saved (g);
        g.setOpacity (1.0f);
        g.setImageResamplingQuality (juce::Graphics::highResamplingQuality);
        g.drawImage (cache.image, juce::Rectangle<float> ((float)x, (float)y, (float)w, (float)h),
                     juce::RectanglePlacement::stretchToFit);
    }
}

// Paints the fixed parts first and then whatever follows the value, so a value that is not finite
// still leaves a complete but idle knob.
void CustomKnob::KnobLookAndFeel::drawRotarySlider (juce::Graphics& g, int x, int y, int w, int h, float position,
                                                    float, float, juce::Slider& slider)
{
    if (w < 1 || h < 1)
        return;

    const int m = std::min (w, h);
    const auto fw = (float)w;
    const auto cx = (float)x + 0.5f * fw;
    const auto cy = (float)y + 0.5f * (float)h;
    // The corner of the face comes from r0, but its diameter from d. A 100 by 100 box gives r0 =
    // 31.9, a corner at 18.1, d = 62.8 and an arc radius of 35.1, just outside the face. A flat
    // box can make d negative (100 by 30 gives -7.2), which leaves only the track and arcs.
    const auto r0 = (float)m / 2.95f - 0.02f * fw;
    const auto x0 = cx - r0;
    const auto y0 = cy - r0;
    const auto d = (float)m - 2.0f * 0.186f * fw;
    const auto arcRadius = 1.1f * r0;

    // Track.
    {
        juce::Path track;
        track.addCentredArc (cx, cy, arcRadius, arcRadius, 0.0f, startAngle, endAngle, true);
        juce::ColourGradient fill (bodyColour.darker (1.0f), x0 + 0.5f * d, y0, bodyColour.darker (0.52f),
                                   x0 + 0.5f * d, y0 + d, false);
        fill.addColour (0.42, bodyColour.darker (1.0f).interpolatedWith (bodyColour.darker (0.4f), 0.42f));
        g.setGradientFill (fill);
        g.strokePath (track,
                      juce::PathStrokeType (0.045f * fw, juce::PathStrokeType::curved, juce::PathStrokeType::butt));
    }

    if (d > 0.0f)
    {
        paintShadow (g, x, y, w, h, x0, y0, d);

        const auto top = bodyColour.darker (0.025f);
        const auto bottom = bodyColour.darker (0.3f);
        faceSurface.paint (g, { x0, y0, d, d }, top, bottom, 0.5f * d, nullptr, 0.0f, true);

        const auto gi = std::max (2.0f, 0.035f * d);
        const auto inner = std::max (0.0f, d - 2.0f * gi);
        // Clamping alone would let not-a-number through, so it is replaced by 0 before it reaches
        // the grain.
        const auto p = std::isfinite (position) ? std::clamp (position, 0.0f, 1.0f) : 0.0f;
        knobGrain.fill (g, { x0 + gi, y0 + gi, inner, inner }, top.interpolatedWith (bottom, 0.5f), true, true,
                        p * travel, { x0, y0 });

        paintRim (g, x, y, w, h, x0, y0, d);
    }

    // Nothing that follows the value is drawn for a value that is not finite.
    if (! std::isfinite (position) || ! std::isfinite (slider.getValue()))
        return;

    const auto va = angleForProportion (position);
    const auto arcStroke = juce::PathStrokeType (fw / 120.0f, juce::PathStrokeType::curved, juce::PathStrokeType::butt);

    // The arc runs from the angle of 0 to the readout limited to the slider's range: with a range
    // of -20 to 20, a readout of -30 ends at -20. Readouts smaller than 0.05 either way draw no
    // arc.
    if (autoReadoutOn && std::isfinite (autoReadoutDb) && std::abs (autoReadoutDb) >= 0.05f)
    {
        const auto clamped = std::clamp ((double)autoReadoutDb, slider.getMinimum(), slider.getMaximum());
        const auto a0 = angleForProportion (slider.valueToProportionOfLength (0.0));
        const auto a1 = angleForProportion (slider.valueToProportionOfLength (clamped));
        if (std::isfinite (a0) && std::isfinite (a1))
        {
            juce::Path autoArc;
            // A negative readout has the smaller angle at its far end, so the two are sorted to
            // run the arc forwards.
            autoArc.addCentredArc (cx, cy, arcRadius, arcRadius, 0.0f, std::min (a0, a1), std::max (a0, a1), true);
            g.setColour (juce::Colour (69, 72, 76).withAlpha (0.78f));
            g.strokePath (autoArc, arcStroke);
        }
    }

    // JUCE measures arc angles clockwise from twelve o'clock, so a full turn is the top of the
    // knob and a bipolar arc grows from there to either side.
    const auto arcStart = bipolar ? juce::MathConstants<float>::twoPi : startAngle;
    {
        juce::Path valueArc;
        valueArc.addCentredArc (cx, cy, arcRadius, arcRadius, 0.0f, arcStart, va, true);
        g.setGradientFill ({ highlightColour, cx, (float)y, juce::Colours::black, cx, (float)(y + h), false });
        g.strokePath (valueArc, arcStroke);
    }

    if (d > 0.0f)
    {
        juce::Path edgeArc;
        edgeArc.addArc (x0, y0, d, d, arcStart, va, true);
        g.setGradientFill ({ highlightColour.withAlpha (0.004f), x0 + 0.5f * d, y0,
                             juce::Colours::black.withAlpha (0.6f), x0 + 0.5f * d, y0 + d, false });
        g.strokePath (edgeArc,
                      juce::PathStrokeType (0.0018f * fw, juce::PathStrokeType::curved, juce::PathStrokeType::butt));
    }

    if (! showsValueText (slider))
        return;

    const auto text = getValueText (slider);
    if (text.isEmpty())
        return;

    juce::Graphics::ScopedSaveState saved (g);
    g.setColour (valueTextColour);
    const auto base = valueTypeface != nullptr ? juce::Font (valueTypeface) : g.getCurrentFont();
    g.setFont (base.withHeight (0.111f * fw));
    GraveloxLabelRendering::fitted (g, text, { x, y, w, h }, juce::Justification::centred, 1, 0.04f, false);
}

//==============================================================================
CustomKnob::CustomKnob (juce::String unitSuffix, bool bipolar)
    : knobLookAndFeel (std::move (unitSuffix), bipolar)
{
    setSliderStyle (juce::Slider::RotaryVerticalDrag);
    setTextBoxStyle (juce::Slider::NoTextBox, true, 0, 0);
    setLookAndFeel (&knobLookAndFeel);
    setMouseCursor (juce::MouseCursor::NormalCursor);
    // Stores the value the slider has at construction; an owner that wants another default must
    // set it again. A double click outside the centre returns to it, as does a click with the alt
    // key held.
    setDoubleClickReturnValue (true, getValue(), juce::ModifierKeys::altModifier);
}

// The pending update goes first so that it cannot reach a dying object, and the look is detached
// because the slider must not refer to a member that is about to be destroyed.
CustomKnob::~CustomKnob()
{
    cancelPendingUpdate();
    closeValueEditor();
    setLookAndFeel (nullptr);
}

void CustomKnob::setHighlightColour (juce::Colour c)
{
    if (c == knobLookAndFeel.highlightColour)
        return;
    knobLookAndFeel.highlightColour = c;
    repaint();
}

void CustomKnob::mouseEnter (const juce::MouseEvent& e)
{
    juce::Slider::mouseEnter (e);
    setMouseCursor (juce::MouseCursor::NormalCursor);
}

void CustomKnob::mouseExit (const juce::MouseEvent& e)
{
    juce::Slider::mouseExit (e);
    setMouseCursor (juce::MouseCursor::NormalCursor);
}

void CustomKnob::mouseDown (const juce::MouseEvent& e)
{
    if (valueEditor != nullptr && ! valueEditor->getScreenBounds().contains (e.getScreenPosition()))
    {
        // A press outside the editor closes it at once, discarding the text; the press goes no further.
        cancelPendingUpdate();
        // The flag must be cleared along with the update, or requestCloseValueEditor would ignore
        // the next editor's request to close.
        closePending = false;
        closeValueEditor();
        return;
    }

    setMouseCursor (juce::MouseCursor::NormalCursor);
    // A gesture starts only from a left or middle press on the knob itself, and a further press
    // during it is not reported again. The callback runs before the slider handles the press, so
    // it still sees the old value.
    if (e.eventComponent == this && ! e.mods.isRightButtonDown() && ! gestureActive)
    {
        gestureActive = true;
        lastReportedProportion = valueToProportionOfLength (getValue());
        if (onInteraction)
            onInteraction();
    }
    juce::Slider::mouseDown (e);
}

void CustomKnob::mouseDrag (const juce::MouseEvent& e)
{
    setMouseCursor (juce::MouseCursor::NormalCursor);
    // The slider has to move first, because the proportion below is taken from its updated value.
    juce::Slider::mouseDrag (e);

    if (gestureActive && e.eventComponent == this)
    {
        const auto p = valueToProportionOfLength (getValue());
        // Small steps do not move the reference, so slow drags fire once per 0.006 of accumulated travel.
        if (std::isfinite (p) && std::abs (p - lastReportedProportion) >= 0.006)
        {
            lastReportedProportion = p;
            if (onInteraction)
                onInteraction();
        }
    }
}

void CustomKnob::mouseUp (const juce::MouseEvent& e)
{
    if (e.eventComponent == this)
        gestureActive = false;
    juce::Slider::mouseUp (e);
    setMouseCursor (juce::MouseCursor::NormalCursor);
}

// The middle 40 percent in each direction opens the editor: on a 100 by 100 knob, x and y from 30
// up to but not including 70. Elsewhere onDoubleClick, when set, takes the place of the reset. The
// base class is not called, so its own double-click reset does not run as well.
void CustomKnob::mouseDoubleClick (const juce::MouseEvent& e)
{
    const auto w = (float)getWidth();
    const auto h = (float)getHeight();
    const auto left = 0.3f * w;
    const auto top = 0.3f * h;
    const auto zoneW = std::max (0.0f, w - 0.6f * w);
    const auto zoneH = std::max (0.0f, h - 0.6f * h);
    const auto pos = e.position;
    const bool inside = pos.x >= left && pos.y >= top && pos.x < left + zoneW && pos.y < top + zoneH;

    if (! inside)
    {
        if (onDoubleClick)
            onDoubleClick();
        else
            setValue (getDoubleClickReturnValue(), juce::sendNotificationSync);
        return;
    }

    if (valueEditor == nullptr)
        openValueEditor();
}

juce::Font CustomKnob::valueEditorFont() const
{
    const auto height = 0.124f * (float)getWidth();
    return knobLookAndFeel.valueTypeface != nullptr ? juce::Font (knobLookAndFeel.valueTypeface).withHeight (height)
                                                    : juce::Font (height);
}

void CustomKnob::openValueEditor()
{
    valueEditor = std::make_unique<juce::TextEditor> (juce::String(), (juce::juce_wchar)0);
    auto& ed = *valueEditor;
    ed.setMouseCursor (juce::MouseCursor::NormalCursor);
    ed.setFont (valueEditorFont());
    ed.setMultiLine (false, true);
    ed.setJustification (juce::Justification::centred);

    for (auto id : { juce::TextEditor::backgroundColourId, juce::TextEditor::outlineColourId,
                     juce::TextEditor::focusedOutlineColourId, juce::TextEditor::highlightColourId })
        ed.setColour (id, juce::Colours::transparentBlack);
    ed.setColour (juce::TextEditor::textColourId, knobLookAndFeel.highlightColour);

    // Typing works on the slider's value times textEntryScale, which commitValueEditor divides out
    // again; with a scale of 100, 0.5 is offered as 50. The readout's displayScale and sign flip
    // play no part here.
    ed.setText (GraveloxNumberText::fixed (getValue() * textEntryScale, 2), false);
    ed.selectAll();

    ed.setInterceptsMouseClicks (true, true);
    ed.setCaretVisible (true);
    // The editor takes ownership of the filter and deletes it.
    ed.setInputFilter (new juce::TextEditor::LengthAndCharacterRestriction (10, entryCharacters), true);

    const auto w = (float)getWidth();
    const auto h = (float)getHeight();
    ed.setBounds (nearest (0.3f * w), nearest (0.3f * h), nearest (std::max (0.0f, w - 0.6f * w)),
                  nearest (std::max (0.0f, h - 0.6f * h)));
    addAndMakeVisible (ed);
    ed.grabKeyboardFocus();

    // Attached last, so focus changes during the setup above cannot ask for the editor to be
    // closed.
    ed.onReturnKey = [this] { commitValueEditor(); };
    ed.onEscapeKey = [this] { requestCloseValueEditor(); };
    ed.onFocusLost = [this] { requestCloseValueEditor(); };
    repaint();
}

void CustomKnob::commitValueEditor()
{
    if (valueEditor == nullptr)
        return;

    // An empty text or a lone "-" reads as 0, which the slider limits to its range.
    const auto text = valueEditor->getText().trim();
    if (text.containsOnly (entryCharacters))
        setValue (text.getDoubleValue() / textEntryScale, juce::sendNotificationSync);
    requestCloseValueEditor();
}

void CustomKnob::requestCloseValueEditor()
{
    // Never deleted inside one of its own callbacks: the deletion waits for the asynchronous update.
    if (valueEditor != nullptr && ! closePending)
    {
        closePending = true;
        triggerAsyncUpdate();
    }
}

void CustomKnob::handleAsyncUpdate()
{
    // The flag is already down when a press closed the editor in the meantime, and then nothing is
    // left to do.
    if (! closePending)
        return;
    cancelPendingUpdate();
    closePending = false;
    closeValueEditor();
}

void CustomKnob::closeValueEditor()
{
    if (valueEditor == nullptr)
        return;
    // Destroying a focused editor can report a loss of focus, so the callbacks are cleared first
    // to keep it from leading back into requestCloseValueEditor.
    valueEditor->onFocusLost = nullptr;
    valueEditor->onEscapeKey = nullptr;
    valueEditor->onReturnKey = nullptr;
    valueEditor.reset();
    repaint();
}

void CustomKnob::resized()
{
    juce::Slider::resized();
    if (valueEditor != nullptr)
    {
        const int w = getWidth();
        const int h = getHeight();
        // The margin is truncated and the rest goes to the editor, which keeps it centred: a width
        // of 101 gives a margin of 30 and an editor 41 wide. The font is applied again because its
        // height follows the knob's width.
        const int b = (int)(0.3 * w);
        const int c = (int)(0.3 * h);
        valueEditor->setBounds (b, c, std::max (0, w - 2 * b), std::max (0, h - 2 * c));
        valueEditor->applyFontToAllText (valueEditorFont());
    }
}
