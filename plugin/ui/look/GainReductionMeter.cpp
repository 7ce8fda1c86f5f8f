/*
 * Lays out and paints a gain-reduction display and keeps its zoom step in the plug-in state. The
 * geometry starts from one reference rectangle, computed from the meter's size and its parent's
 * width; frame, scale and bars all derive from it. Painting goes from the back forwards: frame,
 * well, scale, then bars. New readings are stored in the public fields first, after which the
 * partial repaint compares the old and new bar shapes and invalidates the rows that differ. A zoom
 * step changes the index, the stored property and the button states before it notifies the
 * listener.
 */
#include "ui/look/GainReductionMeter.h"

#include "ui/look/GraveloxRounding.h"

#include <algorithm>
#include <cmath>

namespace
{
const juce::Identifier zoomProperty ("ui_grMeterZoom");

int nearest (double v)
{
    return GraveloxRounding::nearestEven (v);
}
} // namespace

GainReductionMeter::ZoomButton::ZoomButton (const juce::String& name, bool plus)
    : juce::Button (name)
    , isPlus (plus)
{
    setMouseCursor (juce::MouseCursor::PointingHandCursor);
    setWantsKeyboardFocus (false);
    setTooltip (plus ? "Zoom in: narrower gain reduction display range."
                     : "Zoom out: wider gain reduction display range.");
}

void GainReductionMeter::ZoomButton::paintButton (juce::Graphics& g, bool highlighted, bool down)
{
    const auto w = (float)getWidth();
    const auto h = (float)getHeight();
    if (w <= 0.0f || h <= 0.0f)
        return;

    // The glyph scales with the shorter side: a 19 x 19 button gets arms of 4.18 and a line about
    // 1.05 thick. Its centre lies at 28% of the height, above the middle of the button.
    const auto arm = 0.22f * std::min (w, h);
    const auto thickness = std::max (1.0f, 0.25f * arm);
    // The order sets the priority: disabled wins over pressed, and pressed over highlighted.
    const auto alpha = ! isEnabled() ? 0.2f : down ? 0.85f : highlighted ? 0.72f : 0.47f;
    g.setColour (juce::Colours::lightgrey.withAlpha (alpha));

    const auto cx = 0.5f * w;
    const auto cy = 0.5f * h - 0.22f * h;
    g.drawLine (cx - arm, cy, cx + arm, cy, thickness);
    if (isPlus)
        g.drawLine (cx, cy - arm, cx, cy + arm, thickness);
}

GainReductionMeter::GainReductionMeter (juce::AudioProcessorValueTreeState& state, juce::Colour bar, juce::Colour base)
    : barColour (bar)
    , baseColour (base)
    , valueTreeState (state)
{
    // Any type converts to a number (a missing property or a text without one gives 0).
    const auto stored = (float)(double)valueTreeState.state.getProperty (zoomProperty, 0.0);
    // The stored property is only read here; it is first written when the zoom is stepped.
    zoomIndex = GraveloxMeterZoom::indexOf (stored);

    // A higher index is a wider range, so minus steps up and plus steps down.
    zoomOutButton.onClick = [this] { stepZoom (+1); };
    zoomInButton.onClick = [this] { stepZoom (-1); };

    addAndMakeVisible (zoomInButton);
    addAndMakeVisible (zoomOutButton);
    updateButtonStates();
}

GainReductionMeter::~GainReductionMeter() = default;

void GainReductionMeter::updateButtonStates()
{
    // At either end of the range list the button that would step past it is disabled.
    zoomInButton.setEnabled (zoomIndex > 0);
    zoomOutButton.setEnabled (zoomIndex < (int)GraveloxMeterZoom::ranges.size() - 1);
}

void GainReductionMeter::stepZoom (int delta)
{
    // Clamping makes a step past either end a no-op: no property write, repaint or callback.
    const int n = std::clamp (zoomIndex + delta, 0, (int)GraveloxMeterZoom::ranges.size() - 1);
    if (n == zoomIndex)
        return;

    zoomIndex = n;
    const auto range = GraveloxMeterZoom::ranges[(size_t)n];
    // The null undo manager keeps zoom steps out of the undo history.
    valueTreeState.state.setProperty (zoomProperty, range, nullptr);
    updateButtonStates();
    repaint();

    // Called last, so a listener that reads the zoom or the reference bounds already sees the new
    // state.
    if (onZoomChanged)
        onZoomChanged (range);
}

int GainReductionMeter::zoomButtonSize() const
{
    // The size follows the parent's width, not the meter's: a parent 1000 wide gives 19, and small
    // parents stop at 10.
    return std::max (10, nearest (0.019 * getParentWidth()));
}

void GainReductionMeter::resized()
{
    const int w = getWidth();
    const int h = getHeight();
    const int s = zoomButtonSize();
    const int top = std::max (0, h - s - 6);

    // For size 19 the gap is 4 and the pair 42 wide; in a meter 60 wide the buttons start at 9 and
    // 32. If the meter is narrower than the pair, the buttons shrink to half its width each and
    // the gap closes first.
    const int d = std::min (w, 2 * s + std::max (3, s / 4));
    const int e = (w - d) / 2;

    const int w1 = std::min (s, d / 2);
    zoomOutButton.setBounds (e, top, w1, s);

    const int w2 = std::min (std::min (s, d / 2), d - w1);
    zoomInButton.setBounds (e + d - w2, top, w2, s);
}

// With a meter of 100 x 400 in a parent 1000 wide, the first shrink gives x 4, y 10, 92 x 380; the
// middle 40% starts at 31.6 and is 36.8 wide; the second shrink gives x 35.6, y 20, 28.8 x 360.
// The bottom is then pulled up to about 373 to clear the zoom buttons.
juce::Rectangle<float> GainReductionMeter::getMeterSliderReferenceBounds() const
{
    const auto W = (float)getWidth();
    const auto H = (float)getHeight();
    const auto P = (float)getParentWidth();

    // The insets are crossed: the horizontal one is 1% of the meter's height, the vertical one 1%
    // of the parent's width. Sizes stop at 0 on tiny components.
    const auto shrink = [H, P] (juce::Rectangle<float> r)
    {
        const auto dx = 0.01f * H;
        const auto dy = 0.01f * P;
        return juce::Rectangle<float> (r.getX() + dx, r.getY() + dy, std::max (0.0f, r.getWidth() - 2.0f * dx),
                                       std::max (0.0f, r.getHeight() - 2.0f * dy));
    };

    auto r = shrink ({ 0.0f, 0.0f, W, H });
    r = { r.getX() + 0.3f * r.getWidth(), r.getY(), std::max (0.0f, 0.4f * r.getWidth()), r.getHeight() };
    r = shrink (r);

    const auto thumb = std::max (7.0f, 0.14f * r.getWidth() + 3.0f);
    const int s = zoomButtonSize();
    const auto top = (float)std::max (0, getHeight() - s - 6);
    // The clamp needs ordered limits, which hold because the shrunken height is never negative.
    const auto bottom = std::clamp (top + 5.0f - thumb, r.getY(), r.getBottom());
    return { r.getX(), r.getY(), r.getWidth(), bottom - r.getY() };
}

juce::StringArray GainReductionMeter::getScaleLabels() const
{
    const auto range = getZoomRange();
    juce::StringArray labels;
    // A range of 24 dB gives 0, 6, 12, 18 and 24; quarters that are not whole numbers are rounded.
    for (int k = 0; k <= 4; ++k)
        labels.add (juce::String (nearest ((double)k * range * 0.25)));
    return labels;
}

void GainReductionMeter::paint (juce::Graphics& g)
{
    const auto W = (float)getWidth();
    if (getWidth() <= 0 || getHeight() <= 0)
        return;

    const auto P = (float)getParentWidth();
    const auto r = std::max (1.5f, 0.0032f * P);
    const auto a = 0.0065f * W;
    const auto b = 0.0012f * W;

    const auto ref = getMeterSliderReferenceBounds();
    const auto rx = ref.getX(), ry = ref.getY(), rw = ref.getWidth(), rh = ref.getHeight();
    const auto right = rx + rw;

    // The scale is inset within the reference rectangle. For a height of 100 it runs from 1.2 to
    // about 95.4 below the top, a span of about 94.2. The same formulas stand in barsFor and have
    // to stay equal, or the bar ends would no longer meet the ticks.
    const auto scaleTop = ry + 0.012f * rh;
    const auto ib = ry + rh - 0.012f * rh;
    const auto scaleBottom = ib - 0.035f * (ib - scaleTop);
    const auto span = scaleBottom - scaleTop;

    // Frame: three nested rounded rectangles.
    const auto ft = std::min (ry, scaleBottom);
    // The extra a + 0.15 equals the well's inset, so the well itself ends 0.001 x P below the
    // scale's last tick.
    const auto fb = scaleBottom + a + 0.15f + 0.001f * P;
    const auto fh = fb - ft;

    g.setGradientFill ({ baseColour.darker (0.15f), rx, ft, baseColour.brighter (0.03f), rx, fb, false });
    g.fillRoundedRectangle (rx, ft, rw, fh, r);
    g.setGradientFill ({ baseColour.darker (0.9f), rx, ft, baseColour.darker (0.75f), rx, fb, false });
    g.fillRoundedRectangle (rx + b, ft + 3.0f * b, std::max (0.0f, rw - 2.0f * b), std::max (0.0f, fh - 6.0f * b), r);
    g.setGradientFill ({ baseColour.darker (0.825f), rx, ft, baseColour.darker (0.75f), 0.5f * (rx + rw), fb, false });
    g.fillRoundedRectangle (rx + a, ft + a, std::max (0.0f, rw - 2.0f * a), std::max (0.0f, fh - 2.0f * a), r);

    const auto i = a + 0.15f;
    wellSurface.paint (g, { rx + i, ft + i, std::max (0.0f, rw - 2.0f * i), std::max (0.0f, fh - 2.0f * i) },
                       baseColour.darker (1.23f), baseColour.darker (1.05f), std::max (0.0f, r - 0.15f), &wellGrain,
                       1.0f, 0.05f, 0.35f, 1.0f, 1.0f);

    // Scale: every tick and label lies right of the well, so a repaint of the bars alone skips it.
    if (g.clipRegionIntersects (
            juce::Rectangle<int>::leftTopRightBottom ((int)std::floor (right) + 1, 0, getWidth(), getHeight())))
        paintScale (g, right, rw, rh, scaleTop, span);

    // Bars.
    const auto bars = barsFor (reductionDb[0], reductionDb[1], midSideMode);

    juce::Graphics::ScopedSaveState saved (g);
    // The gradient is fixed to the scale rather than to a bar's length, so a given depth keeps its
    // colour and a longer bar uncovers more of the bar colour.
    g.setGradientFill ({ barColour.darker (0.4f).darker (0.4f), rx, ry, barColour, rx, scaleBottom, false });
    {
        juce::Path clip;
        clip.addRoundedRectangle (rx, ft, rw, scaleBottom - ft, r);
        g.reduceClipRegion (clip);
    }
    for (const auto& bar : bars)
        if (bar.height > 0.0f)
            g.fillRoundedRectangle (bar.x, bar.top, bar.width, bar.height, bar.corner);
}

// Works out bar shapes without drawing, so that paint and repaintChangedBars share one result. It
// takes the readings as arguments, but size and zoom are the current ones.
std::array<GainReductionMeter::Bar, 3> GainReductionMeter::barsFor (float db0, float db1, bool midSide) const
{
    std::array<Bar, 3> bars{};
    if (getWidth() <= 0 || getHeight() <= 0)
        return bars;

    const auto P = (float)getParentWidth();
    const auto r = std::max (1.5f, 0.0032f * P);
    const auto a = 0.0065f * (float)getWidth();
    const auto ref = getMeterSliderReferenceBounds();
    const auto rx = ref.getX(), ry = ref.getY(), rw = ref.getWidth(), rh = ref.getHeight();
    const auto scaleTop = ry + 0.012f * rh;
    const auto ib = ry + rh - 0.012f * rh;
    const auto scaleBottom = ib - 0.035f * (ib - scaleTop);
    const auto span = scaleBottom - scaleTop;
    const auto ft = std::min (ry, scaleBottom);
    const auto i = a + 0.15f;
    const auto range = getZoomRange();

    // Length is proportional to the range: 6 dB at a range of 24 fills a quarter of the span, and
    // anything above the range fills it all. NaN and infinity count as no reduction.
    const auto lengthOf = [range, span] (float db)
    {
        if (! std::isfinite (db) || db <= 0.0f)
            return 0.0f;
        return std::clamp (db / range, 0.0f, 1.0f) * span;
    };
    const float len0 = lengthOf (db0);
    const float len1 = lengthOf (db1);

    const auto m = std::max (0.15f, 0.00025f * P);
    const auto innerX = rx + i + m;
    const auto innerW = std::max (0.0f, rw - 2.0f * (i + m));
    const auto gap = std::max (0.1f, 0.001f * rh);
    const auto barTop = std::min (ft + 0.0006f * P, scaleTop);
    // Bars start slightly above the scale's zero tick. Adding this distance to the length puts the
    // lower end exactly on its dB mark, and maxH stops it at the last tick.
    const auto offset = scaleTop - barTop;
    const auto maxH = scaleBottom - barTop;

    const auto makeBar = [&] (float x, float width, float len, float cornerFactor)
    {
        Bar bar;
        // Returning the empty bar here keeps a zero reading from showing the small offset as a
        // stub.
        if (width <= 0.0f || len <= 0.0f)
            return bar;
        bar.x = x;
        bar.top = barTop;
        bar.width = width;
        bar.height = std::min (len + offset, maxH);
        // Short bars limit the corner to 0.4 of their smaller side, so the corner can change with
        // the length.
        bar.corner = std::min (0.4f * std::min (bar.height, width), cornerFactor * r);
        return bar;
    };

    if (! midSide)
    {
        const auto barW = std::max (0.0f, 0.5f * (innerW - gap));
        bars[0] = makeBar (innerX, barW, len0, 0.7f);
        bars[1] = makeBar (innerX + barW + gap, barW, len1, 0.7f);
    }
    else
    {
        // The widths are split 20 : 47 : 20. An inner width of 89 with gaps of 1 gives 20, 47 and
        // 20. The second reading drives both outer bars and the first the middle one.
        const auto inner = std::max (0.0f, innerW - 2.0f * gap);
        const auto side = inner * 20.0f / 87.0f;
        const auto middle = inner - 2.0f * side;
        bars[0] = makeBar (innerX, side, len1, 0.55f);
        bars[1] = makeBar (innerX + side + gap, middle, len0, 0.55f);
        bars[2] = makeBar (innerX + side + gap + middle + gap, side, len1, 0.55f);
    }
    return bars;
}

// Call it after the new values are in reductionDb and midSideMode. Both sets of bars are computed
// with the present size and zoom, so a zoom change has to repaint by itself, as stepZoom does.
void GainReductionMeter::repaintChangedBars (const float (&previousDb)[2], bool previousMidSide)
{
    if (previousMidSide != midSideMode)
    {
        repaint();
        return;
    }
    const auto before = barsFor (previousDb[0], previousDb[1], previousMidSide);
    const auto after = barsFor (reductionDb[0], reductionDb[1], midSideMode);
    juce::Rectangle<float> dirty;
    const auto add = [&dirty] (juce::Rectangle<float> r) { dirty = dirty.isEmpty() ? r : dirty.getUnion (r); };
    for (size_t k = 0; k < before.size(); ++k)
    {
        const auto& p = before[k];
        const auto& q = after[k];
        if (p == q)
            continue;
        const auto full = [] (const Bar& b) { return juce::Rectangle<float> (b.x, b.top, b.width, b.height); };
        // A bar that appears, vanishes or changes its corner differs beyond its lower end, so its
        // whole old and new rectangles are marked.
        if (p.height <= 0.0f || q.height <= 0.0f || p.x != q.x || p.width != q.width || p.top != q.top ||
            p.corner != q.corner)
        {
            if (p.height > 0.0f)
                add (full (p));
            if (q.height > 0.0f)
                add (full (q));
            continue;
        }
        // Same bar, other length: only the rows of the two rounded ends differ.
        const auto from = std::min (p.top + p.height, q.top + q.height) - p.corner;
        // For ends at 50 and 60 with a corner of 2, rows 48 to 60 are marked; starting at the
        // shorter end alone would miss its rounded part.
        const auto to = std::max (p.top + p.height, q.top + q.height);
        add ({ p.x, from, p.width, to - from });
    }
    if (dirty.isEmpty())
        return;
    // Rows of the changes across the whole well: a clip edge through the bars' sides could shift their
    // edge pixels; the scale, right of the well, stays outside.
    const auto ref = getMeterSliderReferenceBounds();
    repaint (juce::Rectangle<int>::leftTopRightBottom (
                 (int)std::floor (ref.getX()) - 1, (int)std::floor (dirty.getY()) - 2, (int)std::ceil (ref.getRight()),
                 (int)std::ceil (dirty.getBottom()) + 2)
                 .getIntersection (getLocalBounds()));
}

void GainReductionMeter::paintScale (juce::Graphics& g, float right, float rw, float rh, float scaleTop, float span)
{
    const auto W = (float)getWidth();
    const auto fontHeight = 0.063f * rh;
    auto font = scaleTypeface != nullptr ? juce::Font (scaleTypeface).withHeight (fontHeight) : juce::Font (fontHeight);
    g.setFont (font);
    const auto lh = 1.4f * fontHeight;

    const auto labels = getScaleLabels();
    float maxW = 0.0f;
    for (const auto& text : labels)
    {
        juce::GlyphArrangement glyphs;
        glyphs.addLineOfText (font, text, 0.0f, 0.0f);
        maxW = std::max (maxW, glyphs.getBoundingBox (0, -1, true).getWidth());
    }
    const auto need = std::ceil (maxW) + 2.0f;

    auto tickStart = right + 0.16f * rw;
    auto tickEnd = right + 0.33f * rw;
    auto labelX = tickEnd + std::max (1.0f, 0.08f * rw);
    const auto labelRight = W - std::max (1.0f, 0.008f * W);
    // Positive when the widest label does not fit beside the ticks. With rw 30, right 65 and W
    // 100, labels start at 77.3 and have 21.7; a need of 25 moves ticks and labels left by 3.3.
    const auto over = need - (labelRight - labelX);
    if (over >= 0.0f)
    {
        // While 0.16 x rw is above 1, the limit leaves at least one pixel between well and ticks,
        // which paint relies on when it skips the scale.
        const auto shift = std::min (over, std::max (0.0f, 0.16f * rw - 1.0f));
        tickStart -= shift;
        tickEnd -= shift;
        labelX -= shift;
    }
    const auto labelW = std::max (1.0f, labelRight - labelX);

    g.setColour (juce::Colours::lightgrey.withAlpha (0.45f));
    for (int k = 0; k <= 12; ++k)
    {
        // Thirteen ticks make twelve steps, 2 dB each at a range of 24. Every third tick takes a
        // label, so k = 0, 3, 6, 9, 12 picks labels 0 to 4.
        const auto y = scaleTop + span * (float)k / 12.0f;
        g.drawLine (tickStart, y, tickEnd, y, 0.005f * rh);
        if (k % 3 == 0)
        {
            juce::Graphics::ScopedSaveState saved (g);
            auto labelFont = g.getCurrentFont();
            labelFont.setExtraKerningFactor (std::max (labelFont.getExtraKerningFactor(), 0.105f));
            g.setFont (labelFont);
            // If the shift was not enough, the text may be squeezed to 65% of its width to stay on
            // one line.
            g.drawFittedText (labels[k / 3],
                              { nearest (labelX), nearest (y - 0.5f * lh), nearest (labelW), nearest (lh) },
                              juce::Justification::centredLeft, 1, 0.65f);
        }
    }
}
