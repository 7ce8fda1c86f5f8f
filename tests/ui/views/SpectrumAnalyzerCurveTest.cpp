/*
 * Checks the analyser's equaliser curves against magnitudes computed here from filter
 * coefficients, and against the cascades the processor itself runs. A typical test writes point
 * parameters, renders the rig so that the analyser picks them up, and then reads back its
 * frequency grid, point responses, paths, build counters or pixels. Reading before a render would
 * show the state of the previous one. Two further tests call the design functions directly,
 * without a rig, to pin down capping and input limits.
 */
#include "dsp/sidechain/SidechainEqDesign.h"
#include "ui/views/AnalyserRig.h"

#include <gtest/gtest.h>

#include <cmath>
#include <complex>

using GraveloxTest::AnalyserRig;
using GraveloxTest::setPlainValue;

namespace
{
// Point numbers start at 1 here, so n = 4 with "gain" addresses "scEq4_gain", while the analyser's
// getPointResponse counts from 0. The value is in plain units such as Hz or dB, not normalised.
void setPoint (AnalyserRig& rig, int n, const char* suffix, float value)
{
    setPlainValue (rig.processor, "scEq" + juce::String (n) + "_" + suffix, value);
}

// Reads what the parameter holds after a write, so a reference built from it includes any rounding
// the parameter applied to the requested number.
float raw (AnalyserRig& rig, int n, const char* suffix)
{
    return rig.processor.getParameters().getRawParameterValue ("scEq" + juce::String (n) + "_" + suffix)->load();
}

// The "en" values used in these tests are 0 for on, 1 for muted and 2 for off. Tests call this
// first so that default points add nothing to the sum.
void allOff (AnalyserRig& rig)
{
    for (int n = 1; n <= 10; ++n)
        setPoint (rig, n, "en", 2.0f);
}

/** Section-by-section magnitude of a cascade's newest design, written out here. */
double referenceMagnitude (const SidechainEQCascade& cascade, double f)
{
    const auto& core = cascade.newestCore();
    // The unit delay at frequency f. At half the sample rate it is -1, and its square is 1.
    const std::complex<double> z1 =
        std::exp (std::complex<double> (0.0, -2.0 * 3.141592653589793 * f / core.sampleRate));
    const std::complex<double> z2 = z1 * z1;
    double m = 1.0;
    for (int i = 0; i < core.sectionCount; ++i)
    {
        // Numerator coefficients come first, c[0] to c[2], then the two denominator coefficients;
        // the denominator's leading 1 is implied.
        const double* c = core.sections[i].target;
        const double den = std::abs (1.0 + c[3] * z1 + c[4] * z2);
        // Compared with a small threshold and not with zero: at half the rate the rounded pi
        // leaves a tiny imaginary part, so 1 + z1 comes out near 1e-16.
        if (den <= 1e-14)
            continue;
        const double ratio = std::abs (c[0] + c[1] * z1 + c[2] * z2) / den;
        // A broken section makes the whole response neutral, dropping what earlier sections had
        // contributed.
        if (! std::isfinite (ratio))
            return 1.0;
        m *= ratio;
        // The cap ends the loop at once, so a later section that attenuates cannot bring the
        // result down again. Sections of 10, 10, 10 and 0.1 give 100, whether or not the last one
        // is reached by the true product.
        if (! std::isfinite (m) || m > 100.0)
            return 100.0;
    }
    return m;
}

/** The cascade the detector would run for point 1, configured from the parameter values in the test. */
SidechainEQCascade independentCascade (AnalyserRig& rig, double fs, int quality)
{
    SidechainEQCascade c;
    // Must come before the stage count below, which reads the cascade's sample rate.
    c.prepare (fs, 0);
    const int type = (int)raw (rig, 1, "type");
    const double order = SidechainEQCascade::quantizeOrder (raw (rig, 1, "order"), type);
    SidechainEQCascade::Settings s;
    s.frequency = raw (rig, 1, "freq");
    s.q = std::max (raw (rig, 1, "q"), 0.001f);
    // High-pass (0) and low-pass (4) have no gain, so a leftover gain parameter must not reach
    // them.
    s.gainDb = type == 0 || type == 4 ? 0.0 : (double)raw (rig, 1, "gain");
    // Indexed by quality. A lower floor lets quieter harmonics through, so a higher quality can
    // yield more stages.
    const double floors[4]{ 0.05, 0.01, 0.001, 0.0 };
    if (type == 5)
    {
        // The harmonic type is built from peaks, and its order is a number of stages rather than a
        // slope. Spread goes from percent to a fraction, 60 becoming 0.6.
        s.type = Peak;
        s.shelfUsesQ = false;
        s.parity = (int)raw (rig, 1, "parity");
        s.spread = raw (rig, 1, "spread") / 100.0;
        s.order = SidechainEQCascadeCore::harmonicStageCount (c.sampleRate, s.frequency, s.gainDb, (int)order,
                                                              (double)raw (rig, 1, "spread") / 100.0, s.parity,
                                                              floors[quality]);
    }
    else
    {
        // Indexed by the type parameter, so the order of entries must match its values 0 to 4.
        const FilterType types[5]{ HighPass, LowShelf, Peak, HighShelf, LowPass };
        s.type = types[type];
        s.shelfUsesQ = type == 1 || type == 3;
        s.order = order;
        s.parity = -1;
        s.spread = 0.75;
    }
    c.applySettings (s);
    return c;
}

/** y of a level on the curve's scale in the rig's spectrum area. */
float levelY (AnalyserRig& rig, float db, float range = 24.0f)
{
    // Linear from -range at the bottom edge to +range at the top. With a range of 24, 0 dB gives
    // 24 / 48, the middle; y grows downwards, hence the negative height.
    const auto a = rig.area();
    return a.getBottom() + (db + range) * (a.getY() - a.getBottom()) / (2.0f * range);
}

// A path corner in pixels; starts is true where the pen was lifted, which is how the tests detect
// a gap.
struct Vertex
{
    float x, y;
    bool starts;
};

std::vector<Vertex> verticesOf (const juce::Path& p)
{
    std::vector<Vertex> v;
    for (juce::Path::Iterator it (p); it.next();)
        if (it.elementType == juce::Path::Iterator::startNewSubPath || it.elementType == juce::Path::Iterator::lineTo)
            v.push_back ({ it.x1, it.y1, it.elementType == juce::Path::Iterator::startNewSubPath });
    return v;
}
} // namespace

TEST (SpectrumAnalyzerCurve, EveryPointResponseEqualsTheDetectorsCascade)
{
    struct Case
    {
        int type, parity;
        float frequency, q, gain, order;
    };
    // Covers each of the six types, with the harmonic type once for each parity. Parity has no
    // effect on the reference for the other types.
    const Case cases[]{ { 0, 0, 180.0f, 0.9f, 0.0f, 3.35f },  { 1, 0, 250.0f, 1.4f, 7.5f, 2.0f },
                        { 2, 0, 1200.0f, 2.5f, -9.0f, 1.5f }, { 3, 0, 6000.0f, 0.7f, 5.0f, 0.5f },
                        { 4, 0, 9000.0f, 0.8f, 0.0f, 4.2f },  { 5, 0, 220.0f, 6.0f, 10.0f, 8.0f },
                        { 5, 1, 330.0f, 4.0f, -8.0f, 6.0f },  { 5, 2, 410.0f, 9.0f, 12.0f, 5.0f } };
    for (double fs : { 44100.0, 48000.0, 96000.0 })
        for (const auto& c : cases)
        {
            SCOPED_TRACE (juce::String (fs) + " type " + juce::String (c.type) + " parity " + juce::String (c.parity));
            // A new rig for each case keeps parameters and cached curves of the previous one out
            // of the comparison.
            AnalyserRig rig (fs);
            allOff (rig);
            setPoint (rig, 1, "en", 0.0f);
            setPoint (rig, 1, "type", (float)c.type);
            setPoint (rig, 1, "freq", c.frequency);
            setPoint (rig, 1, "q", c.q);
            setPoint (rig, 1, "gain", c.gain);
            setPoint (rig, 1, "order", c.order);
            setPoint (rig, 1, "spread", 60.0f);
            setPoint (rig, 1, "parity", (float)c.parity);
            rig.render();

            // Quality is not set in this test, so the match relies on the rig rendering at quality
            // 1, whose floor is 0.01.
            const auto reference = independentCascade (rig, fs, 1);
            const auto& grid = rig.analyser.getCurveGrid();
            const auto& response = rig.analyser.getPointResponse (0);
            ASSERT_EQ (response.size(), grid.size());
            double deepest = 0.0;
            for (size_t k = 0; k < grid.size(); ++k)
            {
                const double expected = referenceMagnitude (reference, grid[k]);
                // The tolerance is absolute up to a magnitude of 1 and relative above it: at 4.0
                // it is 4e-9.
                ASSERT_NEAR (response[k], expected, 1e-9 * std::max (1.0, expected)) << grid[k];
                // Natural logarithm, so the 0.3 required below is about 2.6 dB. Without it, two
                // flat responses would agree and prove nothing.
                deepest = std::max (deepest, std::abs (std::log (expected)));
            }
            EXPECT_GT (deepest, 0.3); // the point does something
        }
}

TEST (SpectrumAnalyzerCurve, AllPointsOffGiveAFlatMiddleLineUpToHalfTheRate)
{
    // One rate on each side of the plot's limit: half of 44100 is 22050, which is cut to 20000,
    // while half of 32000 stays at 16000.
    for (double fs : { 44100.0, 32000.0 })
    {
        AnalyserRig rig (fs);
        allOff (rig);
        rig.render();
        const auto v = verticesOf (rig.analyser.getSummedCurve());
        ASSERT_FALSE (v.empty());
        EXPECT_TRUE (v.front().starts);
        // No second start means the line is unbroken.
        for (size_t i = 1; i < v.size(); ++i)
            ASSERT_FALSE (v[i].starts);
        for (const auto& p : v)
            ASSERT_NEAR (p.y, levelY (rig, 0.0f), 1e-3f);
        EXPECT_FLOAT_EQ (v.front().x, rig.plot().getX());
        const float lastX = v.back().x;
        const float top = SpectrumAnalyzer::frequencyToX (std::min (fs / 2.0, 20000.0), rig.plot());
        EXPECT_LE (lastX, top + 0.01f) << fs;
        EXPECT_GE (lastX, top - 2.0f) << fs; // at 32 kHz it ends at 16 kHz
        EXPECT_TRUE (rig.analyser.getSelectedLine().isEmpty());
    }
}

TEST (SpectrumAnalyzerCurve, AMutedPointLeavesTheSumAndShowsGreyWhenSelected)
{
    AnalyserRig rig (48000.0);
    allOff (rig);
    // Muted, not off: the point must still get a response and a selected line although the sum
    // ignores it.
    setPoint (rig, 4, "en", 1.0f);
    setPoint (rig, 4, "type", 2.0f);
    setPoint (rig, 4, "freq", 1000.0f);
    setPoint (rig, 4, "gain", 12.0f);
    setPoint (rig, 4, "q", 1.0f);
    rig.analyser.setSelectedNode (4);
    const auto r = rig.render();
    for (const auto& p : verticesOf (rig.analyser.getSummedCurve()))
        ASSERT_NEAR (p.y, levelY (rig, 0.0f), 1e-3f);
    EXPECT_FALSE (rig.analyser.getPointResponse (3).empty());
    EXPECT_FALSE (rig.analyser.getSelectedLine().isEmpty());

    // The selected line's peak (+12 dB at 1 kHz) is grey, not amber.
    const float x = SpectrumAnalyzer::frequencyToX (1000.0, rig.plot());
    const float y = levelY (rig, 12.0f);
    const auto c = r.at (x, y);
    // Grey has nearly equal red and blue, whereas amber has far more red than blue.
    EXPECT_LT (std::abs ((int)c.getRed() - (int)c.getBlue()), 12) << c.toString();

    // On: the same point lifts the sum by 12 dB at 1 kHz.
    setPoint (rig, 4, "en", 0.0f);
    rig.render();
    // The huge x makes the first vertex win the comparison, after which the closest one to 1 kHz
    // remains.
    Vertex nearest{ 1e9f, 0.0f, false };
    for (const auto& p : verticesOf (rig.analyser.getSummedCurve()))
        if (std::abs (p.x - x) < std::abs (nearest.x - x))
            nearest = p;
    EXPECT_NEAR (nearest.y, levelY (rig, 12.0f), 0.5f);
}

TEST (SpectrumAnalyzerCurve, SteepHighPassLeavesAGapBelowTheRange)
{
    AnalyserRig rig (48000.0);
    allOff (rig);
    setPoint (rig, 1, "en", 0.0f);
    setPoint (rig, 1, "type", 0.0f);
    setPoint (rig, 1, "freq", 200.0f);
    setPoint (rig, 1, "order", 8.0f);
    rig.render();
    const auto v = verticesOf (rig.analyser.getSummedCurve());
    ASSERT_FALSE (v.empty());
    // 48 dB per octave: -24 dB lies about half an octave below 200 Hz.
    EXPECT_GT (v.front().x, SpectrumAnalyzer::frequencyToX (120.0, rig.plot()));
    // The crossing is expected near 200 / sqrt(2), about 141 Hz, so 120 and 200 Hz bracket it.
    EXPECT_LT (v.front().x, SpectrumAnalyzer::frequencyToX (200.0, rig.plot()));
    // The path begins on the lower edge itself, at the point where the curve enters the range, and
    // not at the first grid frequency inside it.
    EXPECT_NEAR (v.front().y, levelY (rig, -24.0f), 1.0f);
    for (const auto& p : v)
        ASSERT_LE (p.y, levelY (rig, -24.0f) + 1e-3f);
}

TEST (SidechainEqDesign, OvershootIsCappedAndVanishingSectionsAreSkipped)
{
    SidechainEQCascadeCore core;
    core.sampleRate = 48000.0;
    core.sectionCount = 3;
    for (auto& s : core.sections)
        s.makeUnity();
    // Each section: x 10 at every frequency.
    for (int i = 0; i < 3; ++i)
        core.sections[i].setTarget (10.0, 0.0, 0.0, 0.0, 0.0, 0);
    // The product would be 1000. With two sections it is exactly at the limit of 100, so the next
    // check passes without the cap being needed.
    EXPECT_DOUBLE_EQ (SidechainEqDesign::magnitude (core, 1000.0), 100.0);
    core.sectionCount = 2;
    EXPECT_NEAR (SidechainEqDesign::magnitude (core, 1000.0), 100.0, 1e-9);
    // A denominator of 1 + z^-1 vanishes at half the rate: that section is skipped there.
    core.sectionCount = 1;
    core.sections[0].setTarget (3.0, 0.0, 0.0, 1.0, 0.0, 0);
    // With its one section skipped the result is the empty product 1, not the numerator's 3.
    EXPECT_DOUBLE_EQ (SidechainEqDesign::magnitude (core, 24000.0), 1.0);
}

TEST (SpectrumAnalyzerCurve, GridSizesAndHarmonicRefinementFollowParity)
{
    for (const int parity : { 0, 1, 2 })
    {
        AnalyserRig rig (48000.0);
        allOff (rig);
        rig.render();
        const int n = (int)rig.plot().getWidth();
        // With no point on, the grid has one frequency per pixel of plot width.
        EXPECT_EQ ((int)rig.analyser.getCurveGrid().size(), n);

        setPoint (rig, 1, "en", 0.0f);
        setPoint (rig, 1, "type", 5.0f);
        setPoint (rig, 1, "freq", 500.0f);
        setPoint (rig, 1, "q", 8.0f);
        setPoint (rig, 1, "gain", 12.0f);
        setPoint (rig, 1, "order", 4.0f);
        setPoint (rig, 1, "spread", 90.0f);
        setPoint (rig, 1, "parity", (float)parity);
        rig.render();
        const auto& grid = rig.analyser.getCurveGrid();
        const double f0 = raw (rig, 1, "freq");
        const int stages = SidechainEQCascadeCore::harmonicStageCount (48000.0, f0, raw (rig, 1, "gain"), 4,
                                                                       raw (rig, 1, "spread") / 100.0, parity, 0.01);
        // Fewer stages would leave the loop below with hardly any harmonics that tell the parities
        // apart.
        ASSERT_GE (stages, 3);

        // Each audible harmonic brings 19 frequencies: its centre among them.
        const int added = (int)grid.size() - (4 * n - 3);
        // Coinciding frequencies are held once, so a small shortfall is accepted. Four stages may
        // add 67 to 76 frequencies.
        EXPECT_GT (added, 19 * stages - 10);
        EXPECT_LE (added, 19 * stages);
        for (int i = 0; i < stages; ++i)
        {
            // The first stage is the fundamental in each parity. The multiples then run 1, 2, 3, 4
            // for parity 0, 1, 3, 5, 7 for parity 1, and 1, 2, 4, 6 for parity 2, where the
            // formula alone would start at 0.
            const double k = i == 0 ? 1.0 : parity == 0 ? i + 1.0 : parity == 1 ? 2.0 * i + 1.0 : 2.0 * i;
            // The search needs an exact match in double precision, so f0 is the stored parameter
            // value and the grid has to be sorted.
            EXPECT_TRUE (std::binary_search (grid.begin(), grid.end(), f0 * k)) << parity << " harmonic " << k;
        }
        // No refinement around harmonics of the wrong parity.
        if (parity == 1)
        {
            EXPECT_FALSE (std::binary_search (grid.begin(), grid.end(), 2.0 * f0));
        }
        if (parity == 2)
        {
            EXPECT_FALSE (std::binary_search (grid.begin(), grid.end(), 3.0 * f0));
        }
        EXPECT_TRUE (std::is_sorted (grid.begin(), grid.end()));
        // In a sorted grid, no equal neighbours means no duplicates at all.
        EXPECT_EQ (std::adjacent_find (grid.begin(), grid.end()), grid.end());
    }
}

TEST (SpectrumAnalyzerCurve, HarmonicCountFollowsTheQuality)
{
    std::vector<size_t> sizes;
    for (const float quality : { 0.0f, 1.0f, 2.0f, 3.0f })
    {
        AnalyserRig rig (48000.0);
        allOff (rig);
        setPlainValue (rig.processor, "oversampling", quality);
        setPoint (rig, 1, "en", 0.0f);
        setPoint (rig, 1, "type", 5.0f);
        setPoint (rig, 1, "freq", 300.0f);
        setPoint (rig, 1, "q", 10.0f);
        setPoint (rig, 1, "gain", 6.0f);
        // A high request leaves room for the quality's floor to decide how many harmonics are
        // used.
        setPoint (rig, 1, "order", 40.0f);
        setPoint (rig, 1, "spread", 60.0f);
        rig.render();
        sizes.push_back (rig.analyser.getCurveGrid().size());
        const auto reference = independentCascade (rig, 48000.0, (int)quality);
        const auto& grid = rig.analyser.getCurveGrid();
        const auto& response = rig.analyser.getPointResponse (0);
        ASSERT_EQ (response.size(), grid.size());
        for (size_t k = 0; k < grid.size(); k += 7)
            ASSERT_NEAR (response[k], referenceMagnitude (reference, grid[k]), 1e-9);
    }
    EXPECT_LT (sizes[0], sizes[1]);
    EXPECT_LT (sizes[1], sizes[2]);
    // Equality is allowed here because both qualities may already reach the same number of stages.
    EXPECT_LE (sizes[2], sizes[3]);
}

TEST (SpectrumAnalyzerCurve, CachingRebuildsOnlyWhatChanged)
{
    AnalyserRig rig (48000.0);
    allOff (rig);
    for (int n : { 1, 2, 3 })
    {
        setPoint (rig, n, "en", 0.0f);
        setPoint (rig, n, "type", 2.0f);
        setPoint (rig, n, "freq", 300.0f * n);
        setPoint (rig, n, "gain", 3.0f);
    }
    rig.render();
    // Copied, so that later renders cannot change the baseline. Three builds show that points
    // switched off cost none.
    const auto first = rig.analyser.getCounters();
    EXPECT_EQ (first.pointResponseBuilds, 3);

    rig.render();
    rig.render (2.0f);
    auto c = rig.analyser.getCounters();
    EXPECT_EQ (c.gridRebuilds, first.gridRebuilds);
    EXPECT_EQ (c.pointResponseBuilds, first.pointResponseBuilds);
    EXPECT_EQ (c.summedCurveBuilds, first.summedCurveBuilds);
    EXPECT_EQ (c.selectedPathBuilds, first.selectedPathBuilds);

    // A gain change on a plain peak alters one response and the sum, but no frequency of the grid.
    setPoint (rig, 2, "gain", -6.0f);
    rig.render();
    c = rig.analyser.getCounters();
    EXPECT_EQ (c.pointResponseBuilds, first.pointResponseBuilds + 1);
    EXPECT_EQ (c.gridRebuilds, first.gridRebuilds);
    EXPECT_EQ (c.summedCurveBuilds, first.summedCurveBuilds + 1);

    // Selecting a point reuses its cached response, so just the highlighted path is built. The
    // comparison is with c, taken after the gain change.
    rig.analyser.setSelectedNode (3);
    rig.render();
    const auto d = rig.analyser.getCounters();
    EXPECT_EQ (d.pointResponseBuilds, c.pointResponseBuilds);
    EXPECT_EQ (d.summedCurveBuilds, c.summedCurveBuilds);
    EXPECT_EQ (d.selectedPathBuilds, c.selectedPathBuilds + 1);
    EXPECT_FALSE (rig.analyser.getSelectedLine().isEmpty());
}

TEST (SpectrumAnalyzerCurve, EqSwitchOffDrawsTheCurveInDesaturatedText)
{
    AnalyserRig rig (48000.0);
    allOff (rig);
    rig.analyser.setTextColour (juce::Colour (255, 80, 80));
    rig.analyser.setCurveColour (juce::Colour (40, 220, 40));
    // Spectrum and lines are made invisible so that the sampled pixel shows the curve's colour
    // over the background.
    rig.analyser.setSpectrumColour (juce::Colours::transparentBlack);
    rig.analyser.setLineColour (juce::Colours::transparentBlack);
    const float y = levelY (rig, 0.0f);
    const float x = SpectrumAnalyzer::frequencyToX (700.0, rig.plot());

    auto on = rig.render();
    const auto cOn = on.at (x, y);
    EXPECT_GT ((int)cOn.getGreen(), (int)cOn.getRed() + 20) << cOn.toString();

    setPlainValue (rig.processor, "scEqGlobalEnabled", 0.0f);
    auto off = rig.render();
    const auto cOff = off.at (x, y);
    // The text colour has 175 more red than green, so drawing it without removing the saturation
    // would fail this limit.
    EXPECT_LT (std::abs ((int)cOff.getGreen() - (int)cOff.getRed()), 10) << cOff.toString();
}

TEST (SpectrumAnalyzerCurve, MatchesTheProcessorsOwnDetectorCascades)
{
    for (double fs : { 44100.0, 96000.0 })
    {
        AnalyserRig rig (fs);
        allOff (rig);
        const struct
        {
            int type;
            float frequency, gain, q, order;
        } points[]{ { 0, 90.0f, 0.0f, 0.7f, 2.5f },
                    { 2, 900.0f, 7.0f, 2.0f, 1.0f },
                    { 5, 260.0f, -9.0f, 6.0f, 6.0f },
                    { 3, 7000.0f, 4.0f, 0.8f, 1.0f } };
        int n = 1;
        for (const auto& p : points)
        {
            setPoint (rig, n, "en", 0.0f);
            setPoint (rig, n, "type", (float)p.type);
            setPoint (rig, n, "freq", p.frequency);
            setPoint (rig, n, "gain", p.gain);
            setPoint (rig, n, "q", p.q);
            setPoint (rig, n, "order", p.order);
            ++n;
        }
        // Loads the parameters into the processor's cascades. Without this call the comparison
        // would read designs that predate the settings above.
        rig.processor.updateSidechainEQ();
        rig.render();
        const auto& grid = rig.analyser.getCurveGrid();
        // Point 1 is index 0 both in the analyser's responses and in the processor's array of
        // cascades.
        for (int j = 0; j < 4; ++j)
        {
            const auto& response = rig.analyser.getPointResponse (j);
            ASSERT_EQ (response.size(), grid.size());
            for (size_t k = 0; k < grid.size(); k += 3)
                ASSERT_NEAR (response[k], referenceMagnitude (rig.processor.sidechainEqLeft[(size_t)j], grid[k]),
                             1e-9 * std::max (1.0, response[k]))
                    << "point " << j + 1 << " at " << grid[k] << " Hz";
        }
    }
}

TEST (SidechainEqDesign, RawValuesAreLimitedAsTheDetectorReadsThem)
{
    const float nan = std::nanf ("");
    struct Case
    {
        float type, frequency, q, gain, order, spread, parity;
        int expectType;
        float expectFrequency, expectQ, expectGain, expectSpread;
        int expectParity;
    };
    // Unusable numbers fall back to defaults and others are clamped: a frequency of 5 becomes 20
    // and a Q of 40 becomes 18. Gain is forced to 0 for type 0. Spread and parity count for type 5
    // alone, so the first row's 50 and 1 turn into 75 and 0.
    const Case cases[]{
        { 2.0f, 1000.0f, 1.0f, 6.0f, 2.0f, 50.0f, 1.0f, 2, 1000.0f, 1.0f, 6.0f, 75.0f, 0 },
        { nan, nan, nan, nan, nan, nan, nan, 2, 1000.0f, 0.8f, 0.0f, 75.0f, 0 },
        { 9.0f, 5.0f, 40.0f, 60.0f, 2.0f, 150.0f, 7.0f, 5, 20.0f, 18.0f, 24.0f, 100.0f, 2 },
        { -3.0f, 30000.0f, 0.0f, 12.0f, 2.0f, 50.0f, 1.0f, 0, 20000.0f, 0.001f, 0.0f, 75.0f, 0 },
        { 5.0f, 300.0f, 4.0f, -30.0f, 6.0f, nan, nan, 5, 300.0f, 4.0f, -24.0f, 75.0f, 0 },
        { 5.0f, 300.0f, 4.0f, 3.0f, 6.0f, 40.0f, 1.0f, 5, 300.0f, 4.0f, 3.0f, 40.0f, 1 },
    };
    for (const auto& c : cases)
    {
        const auto v = SidechainEqDesign::pointFromRaw (c.type, c.frequency, c.q, c.gain, c.order, c.spread, c.parity);
        EXPECT_EQ (v.type, c.expectType);
        // NaN equals nothing, itself included, so these exact comparisons also prove that no NaN
        // gets through.
        EXPECT_EQ (v.frequency, c.expectFrequency);
        EXPECT_EQ (v.q, c.expectQ);
        EXPECT_EQ (v.gainDb, c.expectGain);
        EXPECT_EQ (v.spread, c.expectSpread);
        EXPECT_EQ (v.parity, c.expectParity);
        EXPECT_TRUE (std::isfinite (v.order));
    }
}
