/*
 * Draws the combined magnitude response of up to ten EQ points together with the line and fill of
 * the selected point. Each call reads the parameters into a table, then refreshes a frequency
 * grid, one response array per point and the cached paths, rebuilding a stage when its inputs or
 * the stage before it changed. Responses are indexed by grid position, so a new grid forces new
 * responses. The cached curve settings describe the last summed build and are overwritten after
 * the comparisons that read them.
 */
#include "PluginProcessor.h"
#include "dsp/sidechain/SidechainEqDesign.h"
#include "ui/views/SpectrumAnalyzer.h"

#include <algorithm>
#include <cmath>

namespace
{
// Column numbers shared by a Values row, a parameterValues entry and the second argument of
// rawValue, so the order here cannot change alone.
enum Value
{
    state,
    type,
    frequency,
    q,
    gain,
    order,
    spread,
    parity
};

// Sample positions around a centre frequency, in units of the step d worked out below. They crowd
// near zero, where a narrow peak bends fastest, and spread out to 8 steps on either side.
constexpr double refinementOffsets[19]{ -8,    -4,   -2,  -1.5, -1, -0.75, -0.5, -0.25, -0.125, 0,
                                        0.125, 0.25, 0.5, 0.75, 1,  1.5,   2,    4,     8 };

using Values = std::array<float, 8>;

bool isActive (const Values& v) noexcept
{
    // State 0 counts in the sum; state 1 is muted but still gets a response for its own line.
    return (int)v[state] <= 1;
}

bool isHarmonic (const Values& v) noexcept
{
    return isActive (v) && (int)v[type] == 5;
}

/** Adds the refinement frequencies around every audible harmonic of a Harmonic Peak point. */
void addHarmonicPoints (std::vector<double>& grid, const Values& v, double fs, double floorDb)
{
    const double fundamental = std::min (std::max ((double)v[frequency], 10.0), 0.49 * fs);
    const double qLimited = std::clamp ((double)v[q], 0.1, 18.0);
    const double s = (double)v[spread] / 100.0;
    const int p = std::clamp ((int)v[parity], 0, 2);
    const double o = v[order];
    // The finite test comes first because NaN fails both comparisons and would reach lround, whose
    // result is then unspecified. The count stays within 1 to 64, so 3.6 gives 4 and 90 gives 64.
    const int count = ! std::isfinite (o) ? 2 : o < 1.0 ? 1 : o > 64.0 ? 64 : (int)std::lround (o);
    const int stages =
        SidechainEQCascadeCore::harmonicStageCount (fs, fundamental, (double)v[gain], count, s, p, floorDb);
    const double top = std::min (0.49 * fs, 20000.0);
    for (int i = 0; i < stages; ++i)
    {
        // Multiple of the fundamental for stage i: parity 0 gives 1, 2, 3, 4, parity 1 gives 1, 3,
        // 5, 7, and parity 2 gives 1, 2, 4, 6, since stage 0 is the fundamental itself.
        const double k = i == 0 ? 1.0 : (int)v[parity] <= 0 ? i + 1.0 : (int)v[parity] == 1 ? 2.0 * i + 1.0 : 2.0 * i;
        if (i >= 1 && k * fundamental >= top)
            break;
        const double centre = std::min (0.49 * fs, k * fundamental);
        const double qi = i == 0 ? qLimited : std::max (qLimited, 1.0) * k;
        // At fs 48000, centre 1000 and qi 1 this is about 166 Hz, so the nearest offsets lie about
        // 21 Hz from the centre and the widest about 1330 Hz. Limiting the centre to 0.49 * fs
        // keeps the sine positive.
        const double d = fs * std::sin (2.0 * juce::MathConstants<double>::pi * centre / fs) /
                         (12.0 * juce::MathConstants<double>::pi * qi);
        for (const double offset : refinementOffsets)
        {
            const double f = centre + offset * d;
            if (f >= 20.0 && f <= 20000.0 && f < fs / 2.0)
                grid.push_back (f);
        }
    }
}
} // namespace

void SpectrumAnalyzer::drawEQCurve (juce::Graphics& g, juce::Rectangle<float> plot)
{
    const int width = (int)plot.getWidth();
    const double fs = processor.getSampleRate();
    // Keeps n - 1 above zero for the grid formula and fs above zero where it is a divisor.
    if (width <= 2 || fs <= 0.0)
        return;

    const float areaHeight = std::max (plot.getHeight() - 0.025f * plot.getWidth(), 0.0f);
    const juce::Rectangle<float> keyPlot (plot.getX(), plot.getY(), plot.getWidth(), areaHeight);
    const float top = plot.getY(), bottom = plot.getY() + areaHeight;
    const float range = eqRange;

    std::array<Values, 10> now{};
    for (int j = 0; j < 10; ++j)
        for (int s = 0; s < 8; ++s)
            now[(size_t)j][(size_t)s] = rawValue (j, s);

    const int m = std::min (pointCount, 10);
    const int quality = currentQualityIndex();
    const double floorDb = SidechainEqDesign::harmonicFloorDb (quality);
    auto exists = [this] (int j)
    {
        const auto& p = parameterValues[(size_t)j];
        return p[state] != nullptr && p[type] != nullptr && p[frequency] != nullptr && p[q] != nullptr &&
               p[gain] != nullptr;
    };
    bool harmonic = false;
    for (int j = 0; j < m; ++j)
        harmonic = harmonic || isHarmonic (now[(size_t)j]);

    bool harmonicPointsChanged = false;
    // All ten rows are compared, not just the first m, so a harmonic point that drops out when the
    // point count shrinks also changes the grid. If no harmonic point is left, the changed
    // harmonic flag forces the rebuild instead.
    if (harmonic)
        for (int j = 0; j < 10; ++j)
        {
            const bool was = j < curvePointCount && isHarmonic (curveSnapshot[(size_t)j]);
            const bool is = j < m && isHarmonic (now[(size_t)j]);
            if (was != is || (is && now[(size_t)j] != curveSnapshot[(size_t)j]))
                harmonicPointsChanged = true;
        }

    const bool gridRebuild = frequencyGrid.empty() || width != curveWidth || fs != curveRate ||
                             quality != curveQuality || harmonic != curveHarmonic || harmonicPointsChanged;
    // Harmonic mode puts three extra samples between neighbouring pixels: a width of 500 gives 4 *
    // 499 + 1 = 1997 points.
    const int n = harmonic ? 4 * width - 3 : width;
    if (gridRebuild)
    {
        ++counters.gridRebuilds;
        frequencyGrid.clear();
        for (int k = 0; k < n; ++k)
            frequencyGrid.push_back (20.0 * std::pow (1000.0, (double)k / (double)(n - 1)));
        if (harmonic)
        {
            for (int j = 0; j < m; ++j)
                if (exists (j) && isHarmonic (now[(size_t)j]))
                    addHarmonicPoints (frequencyGrid, now[(size_t)j], fs, floorDb);
            // The refinement points were appended out of order. The path loops draw from left to
            // right and stop at the first frequency at or above fs / 2, so the grid must ascend;
            // unique also needs sorted input.
            std::sort (frequencyGrid.begin(), frequencyGrid.end());
            frequencyGrid.erase (std::unique (frequencyGrid.begin(), frequencyGrid.end()), frequencyGrid.end());
        }
    }

    bool responsesChanged = false;
    for (int j = 0; j < 10; ++j)
    {
        auto& response = pointResponses[(size_t)j];
        const auto& v = now[(size_t)j];
        if (j >= m || ! exists (j) || ! isActive (v))
        {
            // The sum and the selected path test for emptiness, so a dropped point must be cleared
            // here. It counts as a change just once, while something is still stored.
            responsesChanged = responsesChanged || ! response.empty();
            response.clear();
            continue;
        }
        // The size test catches a point that comes back with unchanged values after its response
        // was cleared, for example when the point count grows again.
        if (! gridRebuild && v == curveSnapshot[(size_t)j] && response.size() == frequencyGrid.size())
            continue;

        ++counters.pointResponseBuilds;
        responsesChanged = true;
        auto& cascade = cascades[(size_t)j];
        if (fs != cascadeRate[(size_t)j])
        {
            cascade.prepare (fs, 0);
            cascadeRate[(size_t)j] = fs;
            cascadeOrder[(size_t)j] = -1.0;
        }
        // The detector's own reading of the values: same limits, same design.
        const auto& pointers = parameterValues[(size_t)j];
        const auto values = SidechainEqDesign::pointFromRaw (v[type], v[frequency], v[q], v[gain],
                                                             pointers[order] != nullptr ? v[order] : 2.0f,
                                                             pointers[spread] != nullptr ? v[spread] : std::nanf (""),
                                                             pointers[parity] != nullptr ? v[parity] : std::nanf (""));
        cascadeOrder[(size_t)j] = values.order;
        cascade.applySettings (SidechainEqDesign::settingsFor (values, cascade.sampleRate, floorDb));

        const auto& core = cascade.newestCore();
        response.resize (frequencyGrid.size());
        for (size_t k = 0; k < frequencyGrid.size(); ++k)
            response[k] = SidechainEqDesign::magnitude (core, frequencyGrid[k]);
    }

    // Without harmonics the grid has one point per pixel, so the index is the x offset; refined
    // points are unevenly spaced and need the frequency mapping.
    auto xOf = [&] (size_t k) { return harmonic ? frequencyToX (frequencyGrid[k], plot) : plot.getX() + (float)k; };
    // Level 0 lands halfway and +range at the top: with range 12, 6 dB lies three quarters of the
    // way up.
    auto yOf = [&] (float level) { return bottom + (level + range) * (top - bottom) / (2.0f * range); };

    const bool summedRebuild = gridRebuild || responsesChanged || ! curveValid || keyPlot != curvePlot ||
                               range != curveRange || m != curvePointCount;
    if (summedRebuild)
    {
        ++counters.summedCurveBuilds;
        juce::Path path;
        bool inStretch = false;
        for (size_t k = 0; k < frequencyGrid.size() && frequencyGrid[k] < fs / 2.0; ++k)
        {
            double product = 1.0;
            // Responses are linear magnitudes, so points in series multiply: two points at 2.0
            // give 4.0, about 12 dB. Muted points have a response but are left out by the state
            // test.
            for (int j = 0; j < 10; ++j)
                if ((int)now[(size_t)j][state] == 0 && ! pointResponses[(size_t)j].empty())
                    product *= pointResponses[(size_t)j][k];
            const float p = (float)product;
            float level = 0.0f;
            bool drawn = true;
            if (p > 0.0f)
            {
                level = std::max (20.0f * std::log10 (p), -100.0f);
                drawn = std::isfinite (level) && level >= -range && level <= range;
            }
            else
            {
                level = -100.0f;
                drawn = range >= 100.0f;
            }
            // A level outside the range breaks the line, and the next visible sample starts a new
            // sub-path instead of being joined across the gap.
            if (! drawn)
            {
                inStretch = false;
                continue;
            }
            const float x = xOf (k), y = yOf (level);
            if (inStretch)
                path.lineTo (x, y);
            else
                path.startNewSubPath (x, y);
            inStretch = true;
        }
        summedCurve = std::move (path);
        curvePlot = keyPlot;
        curveRate = fs;
        curveRange = range;
        curvePointCount = m;
        curveWidth = width;
        curveQuality = quality;
        curveHarmonic = harmonic;
        // A changed response also leads here, so the snapshot matches the values that the stored
        // responses were built from.
        curveSnapshot = now;
        curveValid = true;
    }

    if (summedRebuild || selectedPoint != cachedSelection)
    {
        ++counters.selectedPathBuilds;
        selectedFill.clear();
        selectedLine.clear();
        if (selectedPoint >= 1 && selectedPoint <= 10 && ! pointResponses[(size_t)selectedPoint - 1].empty())
        {
            const auto& response = pointResponses[(size_t)selectedPoint - 1];
            const float zero = plot.getY() + 0.5f * areaHeight;
            float lastX = 0.0f;
            bool started = false;
            for (size_t k = 0; k < frequencyGrid.size() && frequencyGrid[k] < fs / 2.0; ++k)
            {
                const double v = response[k];
                float level = v > 0.0 ? std::max (20.0f * std::log10 ((float)v), -100.0f) : -100.0f;
                if (! std::isfinite (level))
                    continue;
                // Unlike the sum, this line is not broken outside the range: it runs on up to four
                // ranges from zero and the clip region cuts it, so steep flanks keep their slope
                // at the edge.
                level = std::clamp (level, -4.0f * range, 4.0f * range);
                const float x = xOf (k), y = yOf (level);
                if (! started)
                {
                    selectedLine.startNewSubPath (x, y);
                    selectedFill.startNewSubPath (x, zero);
                    started = true;
                }
                else
                {
                    selectedLine.lineTo (x, y);
                }
                // The fill follows the line but stays within the plot. Its first and last points
                // sit on the zero line, so closing it adds a straight edge along 0 dB.
                selectedFill.lineTo (x, std::clamp (y, top, bottom));
                lastX = x;
            }
            if (started)
            {
                selectedFill.lineTo (lastX, zero);
                selectedFill.closeSubPath();
            }
        }
        cachedSelection = selectedPoint;
    }

    const bool enabled = eqEnabled();
    const bool selectedMuted =
        selectedPoint >= 1 && selectedPoint <= 10 && (int)now[(size_t)selectedPoint - 1][state] == 1;
    const auto grey = curveColour.withSaturation (0.0f).darker (0.65f);
    juce::Colour fillColour, lineColourUsed, sumColour;
    if (! enabled)
    {
        fillColour = grey.withAlpha (0.025f);
        lineColourUsed = grey.withAlpha (0.15f);
        sumColour = textColour.withSaturation (0.0f).withAlpha (0.23f);
    }
    else if (selectedMuted)
    {
        fillColour = grey.withAlpha (0.045f);
        lineColourUsed = grey.withAlpha (0.28f);
        sumColour = curveColour.withAlpha (0.7f);
    }
    else
    {
        fillColour = curveColour.withAlpha (0.065f);
        lineColourUsed = curveColour.darker (0.35f).withAlpha (0.38f);
        sumColour = curveColour.withAlpha (0.7f);
    }

    juce::Graphics::ScopedSaveState saved (g);
    const int x0 = (int)std::floor (plot.getX()), y0 = (int)std::floor (plot.getY());
    g.reduceClipRegion (juce::Rectangle<int>::leftTopRightBottom (x0, y0, (int)std::ceil (plot.getRight()),
                                                                  (int)std::ceil (plot.getY() + areaHeight)));
    const auto stroke = [] (float w)
    { return juce::PathStrokeType (w, juce::PathStrokeType::curved, juce::PathStrokeType::rounded); };
    g.setColour (fillColour);
    g.fillPath (selectedFill);
    g.setColour (lineColourUsed);
    g.strokePath (selectedLine, stroke (std::max (0.0014f * plot.getWidth(), 0.15f)));
    g.setColour (sumColour);
    g.strokePath (summedCurve, stroke (std::max (0.002f * plot.getWidth(), 0.2f)));
}
