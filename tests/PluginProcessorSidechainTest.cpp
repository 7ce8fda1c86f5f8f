/*
 * Checks the sidechain detector path: its fixed weighting, the ten equaliser points, the level
 * compensation, the global switch and the listen output. Expected values come from separate
 * models, namely analog filter formulas, a linear ramp and cascades built by hand, and are
 * compared with the processor's own members. The usual order is to set parameters, call
 * prepareToPlay, then updateSidechainEQ, which carries parameter values into the filters, the
 * compensation target and the enable ramp. Samples then go through filterSidechain for the
 * detector or finishSidechainListen for the listen output.
 */
#include "support/ProcessorFixture.h"
#include "support/Signals.h"

#include <cmath>
#include <complex>
#include <functional>
#include <ostream>
#include <random>
#include <string>
#include <vector>

namespace
{
using GraveloxTest::setPlainValue;
constexpr double pi = 3.141592653589793;

// Tests that compare separate runs rely on a seed giving the same samples each time.
std::vector<float> noise (int n, unsigned seed)
{
    return GraveloxTest::noise (n, seed, 0.5f);
}

// Reads the plain value as the processor sees it. The id must exist, since the pointer is
// dereferenced unchecked.
float raw (NewProjectAudioProcessor& p, const juce::String& id)
{
    return p.getParameters().getRawParameterValue (id)->load();
}

// n counts from 1 as in the parameter ids, while the cascade arrays count from 0: point 2 is
// sidechainEqLeft[1].
void setPoint (NewProjectAudioProcessor& p, int n, const juce::String& suffix, float value)
{
    setPlainValue (p, "scEq" + juce::String (n) + suffix, value);
}

void allPointsOff (NewProjectAudioProcessor& p)
{
    // "_en" has three states: 0 active, 1 muted, 2 off.
    for (int n = 1; n <= 10; ++n)
        setPoint (p, n, "_en", 2.0f);
}

// Analog prototypes of the cookbook sections; W is the pre-warped frequency ratio.
double warped (double f, double f0, double fs)
{
    // W is 1 where f equals f0. Both frequencies must lie below fs / 2, where the tangent runs off
    // to infinity.
    return std::tan (pi * f / fs) / std::tan (pi * f0 / fs);
}
double highPass2 (double W, double q)
{
    // At W = 1 the first term under the root vanishes and the result is q, so the 140 Hz section
    // below passes 0.8 at its corner.
    return W * W / std::hypot (1.0 - W * W, W / q);
}
double cookbookBell (double W, double q, double gainDb)
{
    // A is the square root of the linear peak gain. At W = 1 the ratio becomes (A / q) / (1 / (A *
    // q)) = A * A, so 12 dB gives 1.995 squared, about 3.98.
    const double A = std::pow (10.0, gainDb / 40.0);
    return std::abs (std::complex<double> (1.0 - W * W, W * A / q) / std::complex<double> (1.0 - W * W, W / (A * q)));
}

/** Mean energy in dB of a magnitude response over the analysis grid of the level compensation. */
double gridLevelDb (double fs, int size, const std::function<double (double)>& magnitude)
{
    // 20 kHz at 48 kHz, but 19845 Hz at 44.1 kHz. The lower bound of 40 keeps the logarithm below
    // positive at very low rates.
    const double top = std::max (std::min (0.45 * fs, 20000.0), 40.0);
    double sum = 0.0;
    for (int i = 0; i < size; ++i)
    {
        // Takes the middle of size equal steps on a logarithmic axis, so each octave weighs the
        // same. With 64 points at 48 kHz the first lies near 21.1 Hz.
        const double m = magnitude (20.0 * std::exp ((i + 0.5) * std::log (top / 20.0) / size));
        sum += m * m;
    }
    // The floor of 1e-8 limits the result to -80 dB and keeps the logarithm away from zero.
    return 10.0 * std::log10 (std::max (sum / size, 1e-8));
}

/** A linear ramp in single precision, stepped as the framework's linear smoothed value steps. */
struct LinearRampModel
{
    // A ramp at rest has value equal to target, so both are initialised to the same number.
    float value, target;
    int length;
    float step = 0.0f;
    int countdown = 0;

    void setTarget (float t)
    {
        // Setting the current target again must not restart the ramp, or a repeated call would
        // stretch it.
        if (t == target)
            return;
        target = t;
        countdown = length;
        // Starts from the present value, so a change in mid-ramp goes on without a jump and again
        // takes the full length.
        step = (target - value) / (float)countdown;
    }
    float next()
    {
        if (countdown <= 0)
            return target;
        --countdown;
        // The last step takes the target itself instead of adding step, so rounding errors do not
        // remain. From 1 to 0 over 720 steps, call 720 returns exactly 0.
        value = countdown > 0 ? value + step : target;
        return value;
    }
};

/** Steps a linear or multiplicative ramp to a new target and counts the steps it takes. */
template <typename Ramp> int rampSteps (Ramp& ramp, float target)
{
    // This moves the ramp it is given and leaves it at the new target, so starting values have to
    // be checked before the call.
    ramp.setTargetValue (target);
    int steps = 0;
    // The bound ends the loop for a ramp that never settles, and the wrong count then fails the
    // test.
    while (ramp.isSmoothing() && steps < 1000000)
    {
        ramp.getNextValue();
        ++steps;
    }
    return steps;
}

//======================================================================================================

class FixedWeighting : public ::testing::TestWithParam<double>
{
};

TEST_P (FixedWeighting, NormalisesMeanLevel)
{
    const double fs = GetParam();
    NewProjectAudioProcessor p (false);
    p.prepareToPlay (fs, 512);
    // Two sections in series: a high-pass at 140 Hz and a broad bell at 39.7 Hz. Their magnitudes
    // multiply.
    auto weighting = [fs] (double f)
    { return highPass2 (warped (f, 140.0, fs), 0.8) * cookbookBell (warped (f, 39.7, fs), 0.131, 15.86); };
    const double level = gridLevelDb (fs, 64, weighting);
    // The gain cancels the mean level of the weighting over the grid: a mean of about 4.74 dB
    // gives 0.58.
    EXPECT_NEAR (p.fixedSidechainGain, std::pow (10.0, -level / 20.0), 1e-9);
    EXPECT_NEAR (p.fixedSidechainGain, 0.5796, 0.001);

    // With every point off the detector gets the weighting and its normalisation only.
    allPointsOff (p);
    // Turning points off only writes parameters; the compensation target follows with this call.
    p.updateSidechainEQ();
    EXPECT_EQ (p.sidechainEqCompensation.getTargetValue(), 1.0f);
    const auto active = p.activeSidechainEQ();
    EXPECT_EQ (active.count, 0);
    for (double f : { 60.0, 1000.0 })
    {
        const double w = 2.0 * pi * f / fs;
        double re = 0.0, im = 0.0;
        // One second of signal, of which the first half lets the filters settle. The other half
        // second holds whole periods of both tones, 30 at 60 Hz and 500 at 1 kHz, so the
        // correlation below is not skewed by a cut period.
        const int n = (int)fs, settle = n / 2;
        for (int i = 0; i < n; ++i)
        {
            // filterSidechain replaces l and r in place. The right channel gets half the level,
            // and only the left is measured.
            double l = std::sin (w * i), r = 0.5 * std::sin (w * i);
            p.filterSidechain (l, r, active);
            if (i >= settle)
            {
                re += l * std::sin (w * i);
                im += l * std::cos (w * i);
            }
        }
        const double expected = p.fixedSidechainGain * weighting (f);
        // The sine and cosine sums together give the amplitude whatever phase shift the filters
        // add; 2 / N scales them to the peak value.
        EXPECT_NEAR (2.0 / (n - settle) * std::hypot (re, im), expected, 2e-3 * expected) << f;
    }
}

// The rate is cut to an integer because a test name may not contain a decimal point.
INSTANTIATE_TEST_SUITE_P (ProcessorSidechain, FixedWeighting, ::testing::Values (44100.0, 48000.0, 96000.0),
                          [] (const auto& info) { return std::to_string ((int)info.param); });

//======================================================================================================

struct CompensationCase
{
    std::string name;
    // Numbers of the "_type" parameter: 0 high-pass, 1 low shelf, 2 peak, 3 high shelf, 4
    // low-pass, 5 harmonic series.
    int type;
    float frequency, q, gainDb, order;
    /** Mean level of the point over the grid, from the analog prototype; NaN when a limit decides. */
    std::function<double (double fs)> levelDb;
    float expectedGain; ///< checked to 0.001 unless NaN
};
std::ostream& operator<< (std::ostream& os, const CompensationCase& c)
{
    return os << c.name;
}

class LevelCompensation : public ::testing::TestWithParam<CompensationCase>
{
};

TEST_P (LevelCompensation, TargetFollowsMeanLevel)
{
    const auto& c = GetParam();
    const double fs = 48000.0;
    NewProjectAudioProcessor p (false);
    // Turning the rest off first leaves point 2 as the only source of the compensation.
    allPointsOff (p);
    setPoint (p, 2, "_en", 0.0f);
    setPoint (p, 2, "_type", (float)c.type);
    setPoint (p, 2, "_freq", c.frequency);
    setPoint (p, 2, "_q", c.q);
    setPoint (p, 2, "_gain", c.gainDb);
    setPoint (p, 2, "_order", c.order);
    // The harmonic row averages over 512 grid points, the size QualityChangesHarmonicFloor finds
    // at this setting.
    setPlainValue (p, "oversampling", 3.0f);
    p.prepareToPlay (fs, 512);
    p.updateSidechainEQ();

    const float target = p.sidechainEqCompensation.getTargetValue();
    if (! std::isnan (c.expectedGain))
    {
        EXPECT_NEAR (target, c.expectedGain, 0.001f);
    }
    // Rows decided by a limit carry an empty function, so for them the fixed expectedGain is the
    // whole check.
    if (c.levelDb)
    {
        const double z = c.levelDb (fs);
        const bool harmonicPoint = c.type == 5;
        // Ordinary points: boosts compensated by 3/4, cuts by 9/10; a harmonic series in full.
        const double cDb = harmonicPoint ? -z : (z < 0.0 ? -0.9 : -0.75) * z;
        // Limited to -9 and +10.5 dB. The boost row has a mean of 4.42 dB, times -0.75 is -3.32
        // dB, a gain of 0.683. The cut row has -1.60 dB, times -0.9 is +1.44 dB, a gain of 1.180.
        // The limits themselves are 0.3548 and 3.3497, the numbers in the two limited rows.
        EXPECT_NEAR (target, std::pow (10.0, std::min (std::max (cDb, -9.0), 10.5) / 20.0), 1e-5);
    }

    // Muting the point changes only the compensation: its cascades stay as they are.
    const auto before = p.sidechainEqLeft[1].slotSettings[p.sidechainEqLeft[1].activeSlot];
    // A cascade holds several slots with one active. New settings could be put in another slot, so
    // the index is compared as well as the contents.
    const int slot = p.sidechainEqLeft[1].activeSlot;
    setPoint (p, 2, "_en", 1.0f);
    p.updateSidechainEQ();
    EXPECT_EQ (p.sidechainEqCompensation.getTargetValue(), 1.0f);
    // A muted point leaves the active list at once, although its filters are still set up.
    EXPECT_EQ (p.activeSidechainEQ().count, 0);
    EXPECT_EQ (p.sidechainEqLeft[1].activeSlot, slot);
    EXPECT_TRUE (p.sidechainEqLeft[1].slotSettings[slot] == before);
    // No coefficient glide may have started either.
    EXPECT_EQ (p.sidechainEqLeft[1].cores[slot].sections[0].rampRemaining, 0);
}

double peakLevel (double fs, double f0, double q, double gainDb)
{
    return gridLevelDb (fs, 64, [=] (double f) { return cookbookBell (warped (f, f0, fs), q, gainDb); });
}

INSTANTIATE_TEST_SUITE_P (
    ProcessorSidechain, LevelCompensation,
    ::testing::Values (CompensationCase{ "Boost", 2, 1000.0f, 0.8f, 12.0f, 2.0f,
                                         [] (double fs) { return peakLevel (fs, 1000.0, 0.8, 12.0); }, 0.683f },
                       CompensationCase{ "Cut", 2, 1000.0f, 0.8f, -12.0f, 2.0f,
                                         [] (double fs) { return peakLevel (fs, 1000.0, 0.8, -12.0); }, 1.180f },
                       CompensationCase{ "Harmonic", 5, 1000.0f, 0.8f, 12.0f, 4.0f,
                                         [] (double fs)
                                         {
                                             // The four bells are in series, so their magnitudes
                                             // multiply before the energy is averaged; adding
                                             // their separate levels would give another number.
                                             return gridLevelDb (fs, 512,
                                                                 [fs] (double f)
                                                                 {
                                                                     double m = 1.0;
                                                                     // Bell h sits at h * 1000 Hz. Gains fall by the
                                                                     // default spread of 0.75 per step: 12, 9, 6.75 and
                                                                     // about 5.06 dB. Q is 2.4 for the first bell, then
                                                                     // 6, 9 and 12, so the q of 0.8 in the row plays no
                                                                     // part in the expected level.
                                                                     for (int h = 1; h <= 4; ++h)
                                                                         m *= cookbookBell (warped (f, 1000.0 * h, fs),
                                                                                            h == 1 ? 2.4 : 3.0 * h,
                                                                                            12.0 *
                                                                                                std::pow (0.75, h - 1));
                                                                     return m;
                                                                 });
                                         },
                                         NAN },
                       CompensationCase{ "BoostLimited", 2, 1000.0f, 0.1f, 24.0f, 16.0f, nullptr, 0.35481337f },
                       CompensationCase{ "CutLimited", 4, 20.0f, 0.8f, 0.0f, 16.0f, nullptr, 3.3496544f }),
    [] (const auto& info) { return info.param.name; });

TEST (ProcessorSidechain, CompensationReferenceNumbers)
{
    // Mean levels of one cookbook bell (1 kHz, Q 0.8, +-12 dB) over the 64-point grid at 48 kHz.
    EXPECT_NEAR (peakLevel (48000.0, 1000.0, 0.8, 12.0), 4.42, 0.01);
    // The cut is no mirror image of the boost. In an energy mean a boosted band can dominate the
    // sum, while a cut can take away no more than its own share.
    EXPECT_NEAR (peakLevel (48000.0, 1000.0, 0.8, -12.0), -1.60, 0.01);
}

//======================================================================================================

struct MappingCase
{
    std::string name;
    int type;
    FilterType filter;
    // True for the shelves only: whether the "_q" value is meant to shape the section.
    bool shelfUsesQ;
    // False for high-pass and low-pass, whose settings must then hold 0 dB even though the
    // parameter says 6.
    bool gainUsed;
};
std::ostream& operator<< (std::ostream& os, const MappingCase& c)
{
    return os << c.name;
}

class PointMapping : public ::testing::TestWithParam<MappingCase>
{
};

TEST_P (PointMapping, SettingsFromParameters)
{
    const auto& c = GetParam();
    NewProjectAudioProcessor p (false);
    setPoint (p, 4, "_en", 0.0f);
    setPoint (p, 4, "_type", (float)c.type);
    setPoint (p, 4, "_freq", 2000.0f);
    setPoint (p, 4, "_q", 1.5f);
    setPoint (p, 4, "_gain", 6.0f);
    setPoint (p, 4, "_order", 3.3f);
    setPlainValue (p, "oversampling", 0.0f);
    p.prepareToPlay (48000.0, 512);
    p.updateSidechainEQ();

    // Read back instead of using 3.3, because the parameter stores a float and may place it on its
    // own grid.
    const float order = raw (p, "scEq4_order");
    // Detector and listen bank, left and right, have to carry the same settings, or the listener
    // would hear another filter than the one that drives the detector.
    for (const auto* cascade :
         { &p.sidechainEqLeft[3], &p.sidechainEqRight[3], &p.listenBank->left[3], &p.listenBank->right[3] })
    {
        const auto& s = cascade->slotSettings[cascade->activeSlot];
        EXPECT_EQ (s.type, c.filter);
        // Exact comparison works because both sides start from the same stored float.
        EXPECT_EQ (s.frequency, (double)raw (p, "scEq4_freq"));
        EXPECT_EQ (s.q, (double)raw (p, "scEq4_q"));
        EXPECT_EQ (s.gainDb, c.gainUsed ? (double)raw (p, "scEq4_gain") : 0.0);
        EXPECT_EQ (s.shelfUsesQ, c.shelfUsesQ);
        if (c.type == 5)
        {
            EXPECT_EQ (s.parity, 0);
            // The spread parameter is left at its default of 75 and arrives here as a fraction.
            EXPECT_DOUBLE_EQ (s.spread, 0.75);
            EXPECT_EQ (s.order, 3.0); // 3.3 bells rounds to 3, all above the Eco floor
        }
        else
        {
            // -1 marks a plain section, as opposed to the harmonic series above.
            EXPECT_EQ (s.parity, -1);
            // The order is held between 1/6 and 16 and rounded to sixtieths: 3.3 * 60 = 198, and
            // 198 / 60 is 3.3 again.
            EXPECT_EQ (s.order, std::round (std::min (std::max ((double)order, 1.0 / 6.0), 16.0) * 60.0) / 60.0);
        }
    }
}

INSTANTIATE_TEST_SUITE_P (ProcessorSidechain, PointMapping,
                          ::testing::Values (MappingCase{ "HighPass", 0, HighPass, false, false },
                                             MappingCase{ "LowShelf", 1, LowShelf, true, true },
                                             MappingCase{ "Peak", 2, Peak, false, true },
                                             MappingCase{ "HighShelf", 3, HighShelf, true, true },
                                             MappingCase{ "LowPass", 4, LowPass, false, false },
                                             MappingCase{ "HarmonicPeak", 5, Peak, false, true }),
                          [] (const auto& info) { return info.param.name; });

TEST (ProcessorSidechain, QualityChangesHarmonicFloor)
{
    NewProjectAudioProcessor p (false);
    allPointsOff (p);
    setPoint (p, 6, "_en", 0.0f);
    setPoint (p, 6, "_type", 5.0f);
    setPoint (p, 6, "_freq", 1100.0f);
    setPoint (p, 6, "_gain", 1.0f);
    // Asks for more bells than can be used, so that the gain floor or the frequency limit decides
    // the count.
    setPoint (p, 6, "_order", 64.0f);
    setPlainValue (p, "scEq6_spread", 50.0f);
    setPlainValue (p, "oversampling", 0.0f);
    p.prepareToPlay (48000.0, 512);
    p.updateSidechainEQ();
    // A reference to the live cascade, so the second check sees the slot that is active after the
    // quality change.
    const auto& c = p.sidechainEqLeft[5];
    // The spread of 50 halves each level: 1, 0.5, 0.25, 0.125 and 0.0625 dB stay above the floor,
    // and the sixth at 0.03125 dB falls below it.
    EXPECT_EQ (c.slotSettings[c.activeSlot].order, 5.0); // levels 1, 0.5, ... dB down to the 0.05 dB floor

    setPlainValue (p, "oversampling", 3.0f);
    p.updateSidechainEQ();
    // 18 * 1100 Hz is 19.8 kHz; a nineteenth bell would lie at 20.9 kHz.
    EXPECT_EQ (c.slotSettings[c.activeSlot].order, 18.0); // no floor: up to 19.8 kHz, inside the fade band
    EXPECT_EQ (p.sidechainEqGridSize, 512);
}

TEST (ProcessorSidechain, ActiveListFollowsPointStates)
{
    NewProjectAudioProcessor p (false);
    p.prepareToPlay (48000.0, 512);
    // The list comes straight from the point states, so no updateSidechainEQ call is needed here.
    // By default points 1 to 3 are active.
    auto a = p.activeSidechainEQ();
    ASSERT_EQ (a.count, 3);
    EXPECT_EQ (a.band[0], 1);
    EXPECT_EQ (a.band[1], 2);
    EXPECT_EQ (a.band[2], 3);
    // Muting takes point 2 out of the list, and the two new points join in ascending order.
    // Entries are point numbers from 1, not array indices.
    setPoint (p, 2, "_en", 1.0f);
    setPoint (p, 5, "_en", 0.0f);
    setPoint (p, 10, "_en", 0.0f);
    a = p.activeSidechainEQ();
    ASSERT_EQ (a.count, 4);
    EXPECT_EQ (a.band[0], 1);
    EXPECT_EQ (a.band[1], 3);
    EXPECT_EQ (a.band[2], 5);
    EXPECT_EQ (a.band[3], 10);
}

//======================================================================================================

struct RampCase
{
    double rate;
    // Lengths in samples, cut down to whole numbers: 15 ms, 60 ms, 5 ms and 12 ms. At 44.1 kHz, 15
    // ms is 661.5 and becomes 661, while 12 ms is 529.2 and becomes 529.
    int enable, compensation, glide, listen;
};
std::ostream& operator<< (std::ostream& os, const RampCase& c)
{
    return os << (int)c.rate;
}

class RampLengths : public ::testing::TestWithParam<RampCase>
{
};

TEST_P (RampLengths, FromPreparedRate)
{
    const auto& c = GetParam();
    NewProjectAudioProcessor p (false);
    p.prepareToPlay (c.rate, 512);
    for (size_t n = 0; n < 10; ++n)
        for (const auto* cascade :
             { &p.sidechainEqLeft[n], &p.sidechainEqRight[n], &p.listenBank->left[n], &p.listenBank->right[n] })
            EXPECT_EQ (cascade->smoothingSamples, c.glide);
    // Has to come before the rampSteps calls, which move these ramps away from their starting
    // values.
    EXPECT_EQ (p.sidechainEqEnable.getCurrentValue(), 1.0f);
    EXPECT_EQ (p.sidechainEqCompensation.getCurrentValue(), 1.0f);
    EXPECT_EQ (rampSteps (p.sidechainEqEnable, 0.0f), c.enable);
    EXPECT_EQ (rampSteps (p.listenBank->enable, 0.0f), c.enable);
    EXPECT_EQ (rampSteps (p.sidechainEqCompensation, 2.0f), c.compensation);
    EXPECT_EQ (rampSteps (p.listenMix, 1.0f), c.listen);
    EXPECT_FALSE (p.sidechainListen.load());
}

INSTANTIATE_TEST_SUITE_P (ProcessorSidechain, RampLengths,
                          ::testing::Values (RampCase{ 44100.0, 661, 2646, 220, 529 },
                                             RampCase{ 48000.0, 720, 2880, 240, 576 }),
                          [] (const auto& info) { return std::to_string ((int)info.param.rate); });

TEST (ProcessorSidechain, BandChildCountsAsEnabledAndHasNoListenBank)
{
    NewProjectAudioProcessor child (true);
    child.prepareToPlay (48000.0, 512);
    // The child has no "scEqGlobalEnabled" parameter, so there is no value to read. The enable
    // ramp must then rest at 1, both after prepareToPlay and after an update.
    EXPECT_EQ (child.sidechainEqEnabledValue, nullptr);
    EXPECT_EQ (child.sidechainEqEnable.getCurrentValue(), 1.0f);
    EXPECT_EQ (child.listenBank, nullptr);
    child.updateSidechainEQ();
    EXPECT_EQ (child.sidechainEqEnable.getTargetValue(), 1.0f);
}

//======================================================================================================

/** Runs the detector path over blocks of 64 samples; switches "scEqGlobalEnabled" at the given blocks. */
std::array<std::vector<double>, 2> runDetector (bool enabledAtPrepare,
                                                const std::vector<std::pair<int, bool>>& switches, int blocks)
{
    // Each call uses a fresh processor and the same two noise seeds, so runs differ in nothing but
    // the switch.
    NewProjectAudioProcessor p (false);
    setPoint (p, 2, "_gain", 12.0f);
    setPoint (p, 3, "_gain", -9.0f);
    setPlainValue (p, "scEqGlobalEnabled", enabledAtPrepare ? 1.0f : 0.0f);
    p.prepareToPlay (48000.0, 512);
    const auto left = noise (blocks * 64, 1), right = noise (blocks * 64, 2);
    std::array<std::vector<double>, 2> out;
    for (int b = 0; b < blocks; ++b)
    {
        // Switches are applied before the update of their block, so the ramp begins on the first
        // sample of that block.
        for (const auto& [block, on] : switches)
            if (block == b)
                setPlainValue (p, "scEqGlobalEnabled", on ? 1.0f : 0.0f);
        p.updateSidechainEQ();
        // The active list is taken once per block and then used for its 64 samples.
        const auto active = p.activeSidechainEQ();
        for (int i = b * 64; i < (b + 1) * 64; ++i)
        {
            double l = left[(size_t)i], r = right[(size_t)i];
            p.filterSidechain (l, r, active);
            out[0].push_back (l);
            out[1].push_back (r);
        }
    }
    return out;
}

TEST (ProcessorSidechain, GlobalSwitchFadesToWeightedSignalAndBack)
{
    const int blocks = 70;
    const auto on = runDetector (true, {}, blocks);
    const auto weighted = runDetector (false, {}, blocks);
    const auto switched = runDetector (true, { { 10, false }, { 40, true } }, blocks);

    // Blocks 10 and 40 of 64 samples. The 1920 samples between them exceed the 720 of the fade, so
    // the signal is fully weighted before it comes back.
    const int offAt = 640, onAt = 2560;
    // Starts at rest at 1, since this run has the points enabled when it is prepared.
    LinearRampModel enable{ 1.0f, 1.0f, 720 };
    for (int k = 0; k < blocks * 64; ++k)
    {
        // The target is set before next(), so sample 640 is already one step down, at 1 - 1/720.
        if (k == offAt)
            enable.setTarget (0.0f);
        if (k == onAt)
            enable.setTarget (1.0f);
        const double e = enable.next();
        for (size_t c = 0; c < 2; ++c)
        {
            // This holds after the return only if the points keep filtering while switched off. If
            // they stood still, their memories would no longer match those of the run that was on
            // throughout.
            const double expected = weighted[c][(size_t)k] + (on[c][(size_t)k] - weighted[c][(size_t)k]) * e;
            ASSERT_NEAR (switched[c][(size_t)k], expected, 1e-12) << "sample " << k;
        }
    }
    // The points make a difference, so the fade is audible.
    double difference = 0.0;
    for (int k = 0; k < blocks * 64; ++k)
        difference = std::max (difference, std::abs (on[0][(size_t)k] - weighted[0][(size_t)k]));
    // If both runs gave the same signal, the blend above would match for any ramp.
    EXPECT_GT (difference, 0.05);
}

//======================================================================================================

struct ListenRun
{
    NewProjectAudioProcessor p{ false };
    std::vector<float> left, right;
    // Read position in the noise, shared by successive calls of block(). The length given to the
    // constructor must cover the sum of the block sizes.
    int written = 0;

    explicit ListenRun (int length)
        : left (noise (length, 3))
        , right (noise (length, 4))
    {
    }

    /** One block: detector pair in, constant output through the listen path; returns the output. */
    std::array<std::vector<float>, 2> block (int n, int latency, float outputValue = 0.25f)
    {
        // A constant output makes the blend easy to predict: whatever departs from it must come
        // from the listen path.
        juce::AudioBuffer<float> out (2, n);
        for (int c = 0; c < 2; ++c)
            juce::FloatVectorOperations::fill (out.getWritePointer (c), outputValue, n);
        // Fills the listen buffer directly, without processBlock. prepareToPlay must have been
        // called, and n must not exceed the prepared block size.
        p.sidechainListenBuffer.copyFrom (0, 0, left.data() + written, n);
        p.sidechainListenBuffer.copyFrom (1, 0, right.data() + written, n);
        // Brings the listen bank up to date before the next call filters with it.
        p.updateSidechainEQ();
        p.finishSidechainListen (out, latency, false);
        written += n;
        return { std::vector<float> (out.getReadPointer (0), out.getReadPointer (0) + n),
                 std::vector<float> (out.getReadPointer (1), out.getReadPointer (1) + n) };
    }
};

TEST (ProcessorSidechain, ListenFadesInDelayedDetectorAndBack)
{
    ListenRun run (8192);
    // With no points active the listened signal is the detector input itself, delayed but
    // unfiltered.
    allPointsOff (run.p);
    run.p.prepareToPlay (48000.0, 512);
    // The delay exceeds two blocks, so samples have to be kept across calls. 576 samples are the
    // 12 ms listen fade at 48 kHz.
    const int d = 300, n = 128, fade = 576;

    LinearRampModel mix{ 0.0f, 0.0f, fade };
    run.p.sidechainListen = true;
    mix.setTarget (1.0f);
    for (int b = 0; b < 24; ++b)
    {
        const auto out = run.block (n, d);
        for (int i = 0; i < n; ++i)
        {
            const int k = b * n + i;
            const double m = mix.next();
            for (size_t c = 0; c < 2; ++c)
            {
                const auto& x = c == 0 ? run.left : run.right;
                // For the first 300 samples the delay reaches back before the start and must yield
                // silence.
                const double delayed = k >= d ? x[(size_t)(k - d)] : 0.0;
                // A linear blend from the constant 0.25 to the delayed signal. At mix 0 the output
                // is untouched, at 1 it is replaced.
                ASSERT_NEAR (out[c][(size_t)i], 0.25 + (delayed - 0.25) * m, 1e-6) << "sample " << k;
            }
        }
    }
    EXPECT_TRUE (run.p.listenBank->primed);

    run.p.sidechainListen = false;
    mix.setTarget (0.0f);
    // The delay line goes on from the first part, so expected samples are counted from here: start
    // is 24 * 128 = 3072.
    const int start = run.written;
    for (int b = 0; b < 8; ++b)
    {
        const auto out = run.block (n, d);
        for (int i = 0; i < n; ++i)
        {
            const int j = b * n + i;
            const double m = mix.next();
            const double delayed = run.left[(size_t)(start + j - d)];
            ASSERT_NEAR (out[0][(size_t)i], 0.25 + (delayed - 0.25) * m, 1e-6) << "sample " << j;
        }
    }
    // The 1024 samples of this part outlast the 576-sample fade. Once the mix is back at 0 the
    // bank has to drop its primed flag.
    EXPECT_FALSE (run.p.listenBank->primed);
}

TEST (ProcessorSidechain, ListenedSignalPassesOnlyTheUserPoints)
{
    ListenRun run (8192);
    allPointsOff (run.p);
    setPoint (run.p, 2, "_en", 0.0f);
    setPoint (run.p, 2, "_gain", 12.0f);
    run.p.prepareToPlay (48000.0, 512);
    const int d = 77, n = 256;

    // The same point built on its own, filtering the delayed detector signal from silence.
    SidechainEQCascade refLeft, refRight;
    // Built without the fixed weighting or the level compensation. A match with these cascades
    // shows that neither is heard when listening.
    SidechainEQCascade::Settings s;
    s.type = Peak;
    s.frequency = raw (run.p, "scEq2_freq");
    s.q = raw (run.p, "scEq2_q");
    s.gainDb = raw (run.p, "scEq2_gain");
    // The test leaves "scEq2_order" alone, so this must agree with its default.
    s.order = 2.0;
    for (auto* c : { &refLeft, &refRight })
    {
        // 240 samples is the glide length the processor itself uses at 48 kHz.
        c->prepare (48000.0, 240);
        c->applySettings (s);
    }

    // Not listening for a while: the ring still fills.
    for (int b = 0; b < 4; ++b)
        run.block (n, d);
    run.p.sidechainListen = true;
    // Jumps past the 12 ms fade, so the output is the listened signal from the first sample on.
    run.p.listenMix.setCurrentAndTargetValue (1.0f);
    for (int b = 4; b < 16; ++b)
    {
        const auto out = run.block (n, d);
        for (int i = 0; i < n; ++i)
        {
            // Starts at 1024, so k - d is 947 and already lies in the noise. The reference filters
            // begin there from silence, and the bank has to do the same although the delay line
            // was filled before.
            const int k = b * n + i;
            double l = run.left[(size_t)(k - d)], r = run.right[(size_t)(k - d)];
            // Replaces l and r with the filtered values. It has to run once per sample and in
            // order, because the cascades carry their memory forward.
            SidechainEQCascade::processStereo (refLeft, refRight, l, r);
            ASSERT_NEAR (out[0][(size_t)i], l, 1e-6) << "sample " << k;
            ASSERT_NEAR (out[1][(size_t)i], r, 1e-6) << "sample " << k;
        }
    }

    // A latency change while listening cross-fades between the two delays along the lookahead fade.
    run.p.lookaheadFade = { 40, 90, 0, 200 };
    const int k0 = run.written;
    const auto out = run.block (n, d);
    for (int i = 0; i < n; ++i)
    {
        double l = run.left[(size_t)(k0 + i - d)], r = run.right[(size_t)(k0 + i - d)];
        double lo = run.left[(size_t)(k0 + i - (d - 50))], ro = run.right[(size_t)(k0 + i - (d - 50))];
        // An S-shaped weight with flat ends: 0 at i = 0, 0.5 at i = 100 and 1 from i = 200 on, so
        // the last 56 samples use the new delay alone.
        const double u = std::min (i, 200) / 200.0, w = u * u * (3.0 - 2.0 * u);
        // The two delays are blended before the filter. The points thus see one continuous signal
        // and need just one set of memories.
        double a = lo + w * (l - lo), b = ro + w * (r - ro);
        SidechainEQCascade::processStereo (refLeft, refRight, a, b);
        ASSERT_NEAR (out[0][(size_t)i], a, 1e-5) << i;
    }
}

TEST (ProcessorSidechain, ListenIsTheSameInAnyChunking)
{
    auto listen = [] (const std::vector<int>& chunks)
    {
        ListenRun run (6000);
        setPoint (run.p, 2, "_gain", 9.0f);
        run.p.prepareToPlay (48000.0, 512);
        run.p.sidechainListen = true;
        std::vector<float> out;
        // Cycles through the chunk sizes and stops once 5000 samples are written, well within the
        // 6000 of noise.
        for (size_t i = 0; run.written + chunks[i % chunks.size()] <= 5000; ++i)
        {
            // Reached at exactly 2500 samples for each of the three chunk lists, as their sums are
            // 500, 500 and 1.
            if (run.written >= 2500)
                run.p.sidechainListen = false;
            const auto o = run.block (chunks[i % chunks.size()], 123);
            out.insert (out.end(), o[0].begin(), o[0].end());
            out.insert (out.end(), o[1].begin(), o[1].end());
        }
        return out;
    };
    // Chunk sums divide 2500 and 5000, so the listen switch falls on the same sample.
    const auto whole = listen ({ 500 });
    const auto uneven = listen ({ 1, 7, 128, 33, 331 });
    const auto single = listen ({ 1 });
    // Equal lengths are needed first, or splitting by chunk would line up different samples.
    ASSERT_EQ (whole.size(), uneven.size());
    ASSERT_EQ (whole.size(), single.size());
    // Outputs are interleaved per block, so compare per-channel streams.
    auto split = [] (const std::vector<float>& v, const std::vector<int>& chunks)
    {
        // Walks through the same chunk list as the run: n left samples, then n right, so the
        // position moves on by 2 * n.
        std::array<std::vector<float>, 2> c;
        size_t pos = 0;
        for (size_t i = 0; pos < v.size(); ++i)
        {
            const auto n = (size_t)chunks[i % chunks.size()];
            c[0].insert (c[0].end(), v.begin() + (long)pos, v.begin() + (long)(pos + n));
            c[1].insert (c[1].end(), v.begin() + (long)(pos + n), v.begin() + (long)(pos + 2 * n));
            pos += 2 * n;
        }
        return c;
    };
    // Compares floats exactly. Ramps, delay and filters must advance per sample, and nothing may
    // be recomputed in a way that depends on where a block ends.
    EXPECT_EQ (split (whole, { 500 }), split (uneven, { 1, 7, 128, 33, 331 }));
    EXPECT_EQ (split (whole, { 500 }), split (single, { 1 }));
}

TEST (ProcessorSidechain, ListenNeedsPower)
{
    ListenRun run (2048);
    run.p.prepareToPlay (48000.0, 512);
    setPlainValue (run.p, "power", 0.0f);
    // The listen flag stays set throughout, so power alone holds the mix at 0.
    run.p.sidechainListen = true;
    for (int b = 0; b < 8; ++b)
    {
        const auto out = run.block (256, 10);
        // Exact equality: even a blend with a tiny mix would alter the constant.
        for (float v : out[0])
            ASSERT_EQ (v, 0.25f);
    }
    EXPECT_EQ (run.p.listenMix.getCurrentValue(), 0.0f);
}
} // namespace
