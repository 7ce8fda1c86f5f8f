/*
 * Drives the automatic gain unit with synthetic programmes and checks that the wet part is scaled
 * until the output is as loud as the input. A small driver calls the unit in the order it needs:
 * beginBlock per host block, observe and getNextGain per frame, endBlock at a fixed number of
 * frames. On top of it the tests examine the gain equation, loudness filters, edit handling, rate
 * limits, dead zone, overshoot brake and lock. The last part requires the block forms of the
 * measurement to match frame-by-frame calls exactly.
 */
#include "dsp/gain/AutoGain.h"

#include "dsp/CpuFeatures.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <complex>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <limits>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

namespace
{
constexpr double pi = 3.14159265358979323846;
constexpr float nan = std::numeric_limits<float>::quiet_NaN();
constexpr float inf = std::numeric_limits<float>::infinity();

double smoothstepRef (double x)
{
    // The curve has flat ends and passes through 0.5 at 0.5; for 0.25 it gives 0.0625 x 2.5 =
    // 0.15625. Expected values below are built from it.
    x = std::clamp (x, 0.0, 1.0);
    return x * x * (3.0 - 2.0 * x);
}

//==============================================================================
// A stand-in for the channel strip: it drives AutoGain exactly as the owner does (manual gain and
// beginBlock per host block, observe and getNextGain per frame, endBlock every 256 frames across blocks).
struct Frame
{
    // dry and wet are already scaled by the mix, and the output is g x wet + dry, so the gain acts
    // on the wet part alone.
    float inL = 0, inR = 0, dryL = 0, dryR = 0, wetL = 0, wetR = 0;
    // Selects observeFullWet, which takes no dry samples. When this is set, dryL and dryR have to
    // stay 0, or the output would contain a signal the unit was not told about.
    bool fullWet = true;
};

using Signal = std::function<Frame (int64_t)>;
using UpdateHook = std::function<void (const AutoGain&, double)>;
using OutputHook = std::function<void (const Frame&, float, float)>;

// The frame position, the update countdown and the unit itself live on between calls of run, so
// consecutive runs continue one programme without a gap. Tests use the pause between two runs to
// change a field or queue an edit.
struct Strip
{
    struct Edit
    {
        // Describes one edit that is handed to beginBlock for a single host block and then
        // cleared.
        bool committed = false, large = false, range = false;
        float amount = 0.0f, thresholdDb = 0.0f;
    };

    AutoGain ag;
    double rate;
    bool autoOn;
    // Makes the first host block commit its settings even without an edit.
    bool first = true;
    int countdown = 0;
    bool armed = false;
    int64_t frame = 0;
    Edit pendingEdit;

    Strip (double sampleRate, bool enabled)
        : rate (sampleRate)
        , autoOn (enabled)
    {
        // prepare comes first, then the neutral smoothing of 50, then a snapped 0 dB manual gain,
        // so the applied gain starts at 1 without a glide.
        ag.prepare (rate);
        ag.setSmoothing (50.0f);
        ag.setManualGainDb (0.0f, true);
    }

    double seconds() const { return static_cast<double> (frame) / rate; }

    void run (double duration, const Signal& signal, const UpdateHook& onUpdate = {}, const OutputHook& onOutput = {},
              int hostBlock = 512)
    {
        // duration is counted from the current position, so run (1.6) followed by run (1.2) ends
        // at 2.8 s.
        const int64_t end = frame + std::llround (duration * rate);
        while (frame < end)
        {
            // The last host block is shortened so that the run stops at the exact frame.
            const int n = static_cast<int> (std::min<int64_t> (hostBlock, end - frame));
            ag.setManualGainDb (0.0f, false);
            const bool commit = first || pendingEdit.committed;
            ag.beginBlock (autoOn, commit, commit, pendingEdit.large, pendingEdit.range, pendingEdit.amount,
                           pendingEdit.thresholdDb);
            first = false;
            // An edit counts once. If it stayed set, each later host block would commit it again
            // and restart the time since the last edit.
            pendingEdit = {};
            // Takes effect for the first host block only; afterwards the frame loop reloads the
            // countdown itself. It is not restarted per host block, which keeps the update
            // positions independent of the host block size.
            if (! armed || countdown < 1)
            {
                countdown = AutoGain::blockUpdateFrames;
                armed = true;
            }
            for (int i = 0; i < n; ++i)
            {
                // The signal is asked once per frame with rising indices, which matters for
                // signals that keep filter state.
                const Frame f = signal (frame);
                if (f.fullWet)
                    ag.observeFullWet (f.inL, f.inR, f.wetL, f.wetR);
                else
                    ag.observe (f.inL, f.inR, f.dryL, f.dryR, f.wetL, f.wetR);
                // Called on every frame, after the frame has been observed, because each call
                // moves the gain smoothing on by one step.
                const float g = ag.getNextGain();
                if (onOutput)
                    onOutput (f, g * f.wetL + f.dryL, g * f.wetR + f.dryR);
                ++frame;
                if (--countdown <= 0)
                {
                    // The frame counter has already moved on, so seconds() in the hook is the time
                    // at the end of the update block, and the hook sees the values after the
                    // update.
                    ag.endBlock();
                    countdown = AutoGain::blockUpdateFrames;
                    if (onUpdate)
                        onUpdate (ag, seconds());
                }
            }
        }
    }
};

// Stateless white noise in -0.5..0.5 from the frame index.
float noiseAt (uint64_t n)
{
    // The value depends on the index alone, so two runs, or one signal read in different chunks,
    // see identical noise.
    uint64_t z = n + 0x9e3779b97f4a7c15ull;
    z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ull;
    z = (z ^ (z >> 27)) * 0x94d049bb133111ebull;
    z ^= z >> 31;
    // Keeps the upper 53 bits, which a double holds exactly; dividing by 2^53 gives 0 up to just
    // below 1, and subtracting 0.5 centres the noise on zero.
    return static_cast<float> (static_cast<double> (z >> 11) / 9007199254740992.0 - 0.5);
}

// Input: a 997 Hz sine pair (or noise) at a fixed level; wet = mix x input x 10^(wetDb(t) / 20); dry = (1 - mix) x
// input.
Signal programme (double rate, std::function<double (double)> wetDb, float mix = 1.0f, bool noise = false)
{
    // Captures by value, so the returned signal stays valid after the arguments are gone.
    return [=] (int64_t n)
    {
        Frame f;
        if (noise)
        {
            // Even indices feed the left channel and odd ones the right, so the channels carry
            // different noise.
            f.inL = noiseAt (2 * static_cast<uint64_t> (n));
            f.inR = noiseAt (2 * static_cast<uint64_t> (n) + 1);
        }
        else
        {
            const double phase = 2.0 * pi * 997.0 * static_cast<double> (n) / rate;
            f.inL = static_cast<float> (0.3 * std::sin (phase));
            f.inR = static_cast<float> (0.3 * std::sin (phase + 0.7));
        }
        // wet and dry are copies of the input, so the correction is -wetDb whatever the mix. With
        // mix 0.6 and -9 dB the wet gain is about 0.213; raising it by 9 dB restores 0.6, and the
        // dry 0.4 completes the input.
        const auto wetGain = static_cast<float> (mix * std::pow (10.0, wetDb (static_cast<double> (n) / rate) / 20.0));
        f.wetL = wetGain * f.inL;
        f.wetR = wetGain * f.inR;
        f.fullWet = mix == 1.0f;
        if (! f.fullWet)
        {
            f.dryL = (1.0f - mix) * f.inL;
            f.dryR = (1.0f - mix) * f.inR;
        }
        return f;
    };
}

std::function<double (double)> constantDb (double db)
{
    return [db] (double) { return db; };
}

std::function<double (double)> stepDb (double at, double before, double after)
{
    // With at = 0 the first branch is not taken for any t from 0 on, so the second level holds
    // from the start.
    return [=] (double t) { return t < at ? before : after; };
}

void setAutoGain (AutoGain& ag, float db)
{
    // The unit keeps the same gain in dB and as a factor. Both are set together, otherwise the two
    // forms would disagree until the next update.
    ag.autoGainDb = db;
    ag.autoGainLinear = std::pow (10.0f, db / 20.0f);
}

//==============================================================================
struct SolveCase
{
    const char* name;
    // Mean powers of the input, dry and wet parts, and the mean product of wet and dry.
    double input, dry, wet, wetDry;
    float fallback;
    double expectedDb;
};

// GoogleTest prints a parameter through this operator, so a failing case is reported by its name.
std::ostream& operator<< (std::ostream& os, const SolveCase& c)
{
    return os << c.name;
}

class AutoGainSolve : public ::testing::TestWithParam<SolveCase>
{
};

TEST_P (AutoGainSolve, MatchesOutputToInputPower)
{
    const auto& c = GetParam();
    // solve looks for the factor g with g^2 x wet + 2g x wetDry + dry = input and returns it in
    // dB. The fallback is returned where the powers are too small or not finite.
    EXPECT_NEAR (AutoGain::solve (c.input, c.dry, c.wet, c.wetDry, c.fallback), c.expectedDb, 1.0e-4);
}

// With no dry part the gain is the power ratio: 1e-2 / 1e-3 is 10 dB. An input at or below the dry
// power with a positive cross term leaves no positive g, so the lower limit of -70 dB is expected.
// The results are held within 70 dB either way: 1 / 2e-8 would be about 77 dB and 1e-6 / 1e3 would
// be -90 dB. An input power of exactly 4e-7 still counts as silence, so the gate must be exceeded.
// The fallbacks differ from the calculated answers, so a mix-up would show.
INSTANTIATE_TEST_SUITE_P (
    Cases, AutoGainSolve,
    ::testing::Values (SolveCase{ "DryAndCrossZero", 1.0e-2, 0.0, 1.0e-3, 0.0, 3.0f, 10.0 },
                       SolveCase{ "InputBelowDryPositiveCross", 0.5, 1.0, 1.0, 0.5, 3.0f, -70.0 },
                       SolveCase{ "InputEqualsDryPositiveCross", 1.0, 1.0, 1.0, 0.2, 3.0f, -70.0 },
                       SolveCase{ "InputAtGateFallsBack", 4.0e-7, 0.0, 1.0e-7, 0.0, 2.5f, 2.5 },
                       SolveCase{ "WetNotAboveGateFallsBack", 1.0e-2, 0.0, 1.0e-10, 0.0, -4.0f, -4.0 },
                       SolveCase{ "NanDryFallsBack", 1.0e-2, std::nan (""), 1.0e-3, 0.0, 1.5f, 1.5 },
                       SolveCase{ "InfiniteWetFallsBack", 1.0e-2, 0.0, HUGE_VAL, 0.0, 1.5f, 1.5 },
                       SolveCase{ "NanCrossFallsBack", 1.0e-2, 0.0, 1.0e-3, std::nan (""), 1.5f, 1.5 },
                       SolveCase{ "NanInputFallsBack", std::nan (""), 0.0, 1.0e-3, 0.0, 1.5f, 1.5 },
                       SolveCase{ "LimitedTo70", 1.0, 0.0, 2.0e-8, 0.0, 0.0f, 70.0 },
                       SolveCase{ "LimitedToMinus70", 1.0e-6, 0.0, 1.0e3, 0.0, 0.0f, -70.0 },
                       // Coherent wet and dry, each half the input: (g/2 + 1/2)^2 = 1 at g = 1.
                       SolveCase{ "CoherentHalfMix", 1.0, 0.25, 0.25, 0.25, 5.0f, 0.0 },
                       // Cross term beyond sqrt(wet dry) is limited to it: (g + 1)^2 = 4.
                       SolveCase{ "CrossLimited", 4.0, 1.0, 1.0, 5.0, 5.0f, 0.0 },
                       // Both roots positive: the smaller one, 0.9 - sqrt(0.31).
                       SolveCase{ "SmallerOfTwoPositiveRoots", 0.5, 1.0, 1.0, -0.9, 5.0f,
                                  20.0 * std::log10 (0.9 - std::sqrt (0.31)) },
                       // Input below the quietest reachable output 0.75: the gain of that minimum, 0.5.
                       SolveCase{ "BelowReachableTakesMinimum", 0.5, 1.0, 1.0, -0.5, 5.0f, 20.0 * std::log10 (0.5) }),
    [] (const auto& info) { return std::string (info.param.name); });

//==============================================================================
struct PrepareCase
{
    const char* name;
    double rate;
    // Rates below 8000 Hz are treated as 8000 Hz, so the counts that follow refer to this value
    // and not to rate.
    double effectiveRate;
    // One loudness sample covers 20 ms: 0.02 x 44100 = 882 frames. The dry silence time is half a
    // second, 22050 frames at that rate.
    int framesPerSample;
    int drySilenceFrames;
};

std::ostream& operator<< (std::ostream& os, const PrepareCase& c)
{
    return os << c.name;
}

class AutoGainPrepare : public ::testing::TestWithParam<PrepareCase>
{
};

TEST_P (AutoGainPrepare, CountsCoefficientsAndWindow)
{
    const auto& c = GetParam();
    AutoGain ag;
    ag.prepare (c.rate);

    EXPECT_EQ (ag.sampleRate, c.effectiveRate);
    EXPECT_EQ (ag.weightingStride, 1);
    EXPECT_EQ (ag.framesPerSample, c.framesPerSample);
    EXPECT_EQ (ag.drySilenceFrames, c.drySilenceFrames);
    // A one-pole with a time constant of 25 ms; at 48 kHz that is 1200 frames and a coefficient of
    // about 8.3e-4.
    EXPECT_NEAR (ag.gainSmoothingCoefficient, 1.0 - std::exp (-1.0 / (0.025 * c.effectiveRate)),
                 1.0e-6 * ag.gainSmoothingCoefficient);
    EXPECT_FALSE (ag.enabled);
    EXPECT_EQ (ag.appliedGain, 1.0f);
    EXPECT_EQ (ag.autoGainDb, 0.0f);

    // Every filter carries the design of the effective rate.
    AutoGain::KWeighting reference;
    reference.prepare (c.effectiveRate);
    // The comparison is exact, since the filters and the reference are designed from the same rate
    // by the same code.
    for (const auto& k : ag.kWeighting)
        for (auto [stage, ref] :
             { std::pair{ &k.shelf, &reference.shelf }, std::pair{ &k.highPass, &reference.highPass } })
        {
            EXPECT_EQ (stage->b0, ref->b0);
            EXPECT_EQ (stage->b1, ref->b1);
            EXPECT_EQ (stage->b2, ref->b2);
            EXPECT_EQ (stage->a1, ref->a1);
            EXPECT_EQ (stage->a2, ref->a2);
        }

    // The window holds 150 loudness samples: it is full after 3 s of frames at any rate.
    ag.beginBlock (true, true, true, false, false, 0.0f, 0.0f);
    // At 48 kHz this is 150 x 960 = 144000 frames. The last one is held back so that the step from
    // 149 to 150 samples is seen on the exact frame.
    const int64_t windowFrames = 150 * static_cast<int64_t> (c.framesPerSample);
    for (int64_t i = 0; i < windowFrames - 1; ++i)
        ag.observe (0.1f, 0.1f, 0.0f, 0.0f, 0.05f, 0.05f);
    EXPECT_EQ (ag.ringCount, 149);
    EXPECT_EQ (ag.sampleFrames, c.framesPerSample - 1);
    ag.observe (0.1f, 0.1f, 0.0f, 0.0f, 0.05f, 0.05f);
    EXPECT_EQ (ag.ringCount, 150);
    // The write position has wrapped, so the next loudness sample replaces the oldest one.
    EXPECT_EQ (ag.ringIndex, 0);
    EXPECT_EQ (ag.sampleFrames, 0);
}

INSTANTIATE_TEST_SUITE_P (Rates, AutoGainPrepare,
                          ::testing::Values (PrepareCase{ "Rate4000AsRate8000", 4000.0, 8000.0, 160, 4000 },
                                             PrepareCase{ "Rate8000", 8000.0, 8000.0, 160, 4000 },
                                             PrepareCase{ "Rate22050", 22050.0, 22050.0, 441, 11025 },
                                             PrepareCase{ "Rate44100", 44100.0, 44100.0, 882, 22050 },
                                             PrepareCase{ "Rate48000", 48000.0, 48000.0, 960, 24000 },
                                             PrepareCase{ "Rate96000", 96000.0, 96000.0, 1920, 48000 },
                                             PrepareCase{ "Rate192000", 192000.0, 192000.0, 3840, 96000 }),
                          [] (const auto& info) { return std::string (info.param.name); });

TEST (AutoGainPrepare, SetSampleRateKeepsGainsAndEnable)
{
    AutoGain ag;
    ag.prepare (48000.0);
    ag.beginBlock (true, true, true, false, false, 0.0f, 0.0f);
    // The gains and the lock are given values that differ from the defaults, so it is visible
    // below what survives a change of rate.
    setAutoGain (ag, 4.0f);
    ag.appliedGain = 1.3f;
    ag.locked = true;
    ag.setSampleRate (44100.0, 1);
    EXPECT_TRUE (ag.enabled);
    EXPECT_EQ (ag.autoGainDb, 4.0f);
    EXPECT_EQ (ag.appliedGain, 1.3f);
    EXPECT_FALSE (ag.locked);
    // The lock is released, and the gain stored for it follows the current automatic gain instead
    // of keeping a value from before the change.
    EXPECT_EQ (ag.lockedGainDb, 4.0f);
    EXPECT_EQ (ag.framesPerSample, 882);

    // reset goes further: it switches the unit off and clears the gains, yet the counts for 44100
    // Hz remain, so no new prepare is needed.
    ag.reset();
    EXPECT_FALSE (ag.enabled);
    EXPECT_EQ (ag.autoGainDb, 0.0f);
    EXPECT_EQ (ag.lockedGainDb, 0.0f);
    EXPECT_EQ (ag.appliedGain, 1.0f);
    EXPECT_EQ (ag.framesPerSample, 882);
}

//==============================================================================
struct SmoothingCase
{
    const char* name;
    float first, second; ///< second is applied after first
    double expectedTimeScale;
};

std::ostream& operator<< (std::ostream& os, const SmoothingCase& c)
{
    return os << c.name;
}

class AutoGainSmoothing : public ::testing::TestWithParam<SmoothingCase>
{
};

TEST_P (AutoGainSmoothing, MapsToTimeScale)
{
    const auto& c = GetParam();
    AutoGain ag;
    ag.prepare (48000.0);
    ag.setSmoothing (c.first);
    ag.setSmoothing (c.second);
    // Checks the target only; the time scale in use glides towards it at the block updates.
    EXPECT_NEAR (ag.targetTimeScale, c.expectedTimeScale, 1.0e-6);
}

// With x = (value - 50) / 50 the expected scale is 0.78 x 2^x, and above 50 it is also multiplied
// by 1 + 0.25x^2. At 75, x is 0.5, giving 0.78 x 1.414 x 1.0625. Values outside 0 to 100 are held
// at the ends. The non-finite cases start from 100 and 0 and not from 50, so keeping the previous
// value can be told apart from falling back to neutral.
INSTANTIATE_TEST_SUITE_P (Values, AutoGainSmoothing,
                          ::testing::Values (SmoothingCase{ "Neutral50", 50.0f, 50.0f, 0.78 },
                                             SmoothingCase{ "Slowest100", 50.0f, 100.0f, 0.78 * 2.0 * 1.25 },
                                             SmoothingCase{ "Fastest0", 50.0f, 0.0f, 0.39 },
                                             SmoothingCase{ "Slower75", 50.0f, 75.0f,
                                                            0.78 * std::sqrt (2.0) * (1.0 + 0.25 * 0.25) },
                                             SmoothingCase{ "Faster25", 50.0f, 25.0f, 0.78 / std::sqrt (2.0) },
                                             SmoothingCase{ "AboveRangeClamped", 50.0f, 250.0f, 1.95 },
                                             SmoothingCase{ "BelowRangeClamped", 50.0f, -10.0f, 0.39 },
                                             SmoothingCase{ "NanIgnored", 100.0f, nan, 1.95 },
                                             SmoothingCase{ "InfinityIgnored", 0.0f, inf, 0.39 }),
                          [] (const auto& info) { return std::string (info.param.name); });

TEST (AutoGainSmoothing, TimeScaleFollowsTargetAtBlockUpdates)
{
    AutoGain ag;
    ag.prepare (48000.0);
    ag.setSmoothing (100.0f);
    // Setting the smoothing does not move the active scale by itself.
    EXPECT_FLOAT_EQ (ag.timeScale, 0.78f);
    // A block update needs observed frames to know how much time has passed; silent ones are
    // enough for the time scale to move.
    for (int i = 0; i < 256; ++i)
        ag.observeFullWet (0.0f, 0.0f, 0.0f, 0.0f);
    ag.endBlock();
    const double dt = 256.0 / 48000.0;
    // One update of 256 frames is 5.33 ms, so with a time constant of 0.15 s the scale covers
    // about 3.5 % of the way and reaches about 0.821.
    EXPECT_NEAR (ag.timeScale, 0.78 + (1.95 - 0.78) * (1.0 - std::exp (-dt / 0.15)), 1.0e-6);
}

//==============================================================================
TEST (AutoGainManualGain, SnapsOrGlides)
{
    AutoGain ag;
    ag.prepare (48000.0);
    ag.setManualGainDb (-6.0f, true);
    // With the snap flag the applied gain jumps at once: -6 dB is 10^-0.3, about 0.501.
    EXPECT_NEAR (ag.appliedGain, std::pow (10.0, -0.3), 1.0e-6);
    EXPECT_EQ (ag.manualGain, ag.appliedGain);

    // A NaN request must leave the previous setting in place instead of reaching the gain.
    ag.setManualGainDb (nan, false);
    EXPECT_EQ (ag.manualGainDb, -6.0f);

    const float before = ag.appliedGain;
    ag.setManualGainDb (0.0f, false);
    // Without the snap flag the call only sets a target; the applied gain starts to move with the
    // next getNextGain.
    EXPECT_EQ (ag.appliedGain, before);
    EXPECT_NEAR (ag.getNextGain(), before + (1.0f - before) * ag.gainSmoothingCoefficient, 1.0e-7);
    // 48000 steps are 40 time constants of 25 ms, so what remains is rounding and not an
    // unfinished glide.
    for (int i = 0; i < 48000; ++i)
        ag.getNextGain();
    // The single-precision glide stops a few ulps short of its target (per coefficient step).
    EXPECT_NEAR (ag.appliedGain, 1.0f, 1.0e-4);
    // Off and settled: no automatic share.
    EXPECT_NEAR (ag.getAppliedGainDb(), 0.0f, 1.0e-3);

    // A factor of 1e-5 is -100 dB, which is reported as the floor of -80. The value 1e-4 below
    // sits exactly on that floor.
    ag.appliedGain = 1.0e-5f;
    EXPECT_FLOAT_EQ (ag.getAppliedGainDb(), -80.0f);
    ag.appliedGain = 1.0e-4f;
    EXPECT_NEAR (ag.getAppliedGainDb(), -80.0f, 1.0e-3);
}

//==============================================================================
struct EditCase
{
    const char* name;
    bool committed, large, range;
    float amount, thresholdDb;
    float timeSincePrevious; ///< seconds since a previous edit of amount 0.1 and threshold 10 dB, or < 0 for none
    // Values expected after the call; they include what is left of a previous edit if there was
    // one.
    double editAmount, burst, holdDepth, thresholdChange;
};

std::ostream& operator<< (std::ostream& os, const EditCase& c)
{
    return os << c.name;
}

class AutoGainEdit : public ::testing::TestWithParam<EditCase>
{
};

TEST_P (AutoGainEdit, SetsBurstAndHold)
{
    const auto& c = GetParam();
    AutoGain ag;
    ag.prepare (48000.0);
    // Switches the unit on first, because the toggle restarts the timers and would otherwise mix
    // with the edit under test.
    ag.beginBlock (true, true, true, false, false, 0.0f, 0.0f);
    if (c.timeSincePrevious >= 0.0f)
    {
        ag.beginBlock (true, true, true, false, false, 0.1f, 10.0f);
        // Sets the age of the previous edit directly instead of feeding frames for that long.
        ag.timeSinceEdit = c.timeSincePrevious;
    }
    // The lock is forced on so that its release can be seen: a commit or a range change has to
    // clear it, and a call with neither has to leave it.
    ag.locked = true;
    ag.beginBlock (true, c.committed, c.committed, c.large, c.range, c.amount, c.thresholdDb);
    EXPECT_NEAR (ag.editAmount, c.editAmount, 1.0e-6);
    EXPECT_NEAR (ag.editBurstStrength, c.burst, 1.0e-6);
    EXPECT_NEAR (ag.editHoldDepth, c.holdDepth, 1.0e-6);
    EXPECT_NEAR (ag.thresholdChangeDb, c.thresholdChange, 1.0e-5);
    EXPECT_EQ (ag.locked, ! (c.committed || c.range));
}

double burstFor (double amount, double thresholdBurst)
{
    // The burst grows with the size of the edit and is full at 0.16. For 0.04 it is 0.12 + 0.88 x
    // 0.15625 = 0.2575, unless the threshold change asks for more.
    return std::max (0.12 + 0.88 * smoothstepRef (amount / 0.16), thresholdBurst);
}
double holdFor (double amount, double thresholdBurst)
{
    // The hold depth starts high and is full at 0.08 already: an edit of 0.04 gives 0.85 + 0.15 x
    // 0.5 = 0.925.
    return std::max (0.85 + 0.15 * smoothstepRef (amount / 0.08), thresholdBurst);
}

// An edit adds to the decayed rest of the one before it. After 0.2 s the earlier 0.1 has shrunk by
// exp (-1), giving about 0.0568, and the 10 dB threshold change with its 0.22 s constant leaves
// 4.03 dB, about 9.03 dB in total. The threshold burst starts at 3 dB and is full at 24 dB, so
// this sum yields about 0.20.
const double accumulatedAmount = 0.02 + 0.1 * std::exp (-1.0);
const double accumulatedThreshold = 5.0 + 10.0 * std::exp (-0.2 / 0.22);
const double accumulatedThresholdBurst = smoothstepRef ((accumulatedThreshold - 3.0) / 21.0);

// LargeEdit raises the amount from 0.05 to 0.2, which gives full strength. In ThresholdBurstWins
// 15 dB yields about 0.61 against 0.13 from the amount, so the larger one counts. A change of 100
// dB is held at 30 dB. In NoCommitChangesNothing the new 0.3 and 20 dB are ignored and the values
// of the previous edit remain, without decay.
INSTANTIATE_TEST_SUITE_P (
    Cases, AutoGainEdit,
    ::testing::Values (
        EditCase{ "LargeEdit", true, true, false, 0.05f, 0.0f, -1.0f, 0.2, 1.0, 1.0, 0.0 },
        EditCase{ "RangeChangeAlone", false, false, true, 0.0f, 0.0f, -1.0f, 0.005, burstFor (0.005, 0.0),
                  holdFor (0.005, 0.0), 0.0 },
        EditCase{ "SmallEdit", true, false, false, 0.04f, 0.0f, -1.0f, 0.04, burstFor (0.04, 0.0), holdFor (0.04, 0.0),
                  0.0 },
        EditCase{ "CommitWithoutMove", true, false, false, 0.0f, 0.0f, -1.0f, 0.0, 0.0, 1.0, 0.0 },
        EditCase{ "ThresholdBurstWins", true, false, false, 0.01f, 15.0f, -1.0f, 0.01, smoothstepRef (12.0 / 21.0),
                  holdFor (0.01, 0.0), 15.0 },
        EditCase{ "NanThresholdChangeIgnored", true, false, false, 0.04f, nan, -1.0f, 0.04, burstFor (0.04, 0.0),
                  holdFor (0.04, 0.0), 0.0 },
        EditCase{ "ThresholdChangeLimited", true, false, false, 0.01f, 100.0f, -1.0f, 0.01, 1.0, 1.0, 30.0 },
        EditCase{ "DecayedPreviousEdit", true, false, false, 0.02f, 5.0f, 0.2f, accumulatedAmount,
                  burstFor (accumulatedAmount, accumulatedThresholdBurst),
                  holdFor (accumulatedAmount, accumulatedThresholdBurst), accumulatedThreshold },
        EditCase{ "NoCommitChangesNothing", false, false, false, 0.3f, 20.0f, 0.2f, 0.1,
                  burstFor (0.1, smoothstepRef (7.0 / 21.0)), holdFor (0.1, smoothstepRef (7.0 / 21.0)), 10.0 }),
    [] (const auto& info) { return std::string (info.param.name); });

struct BurstCase
{
    const char* name;
    // Seconds since the edit, and seconds of quiet after it.
    float sinceEdit, quiet;
    // Remaining share of each burst, from 1 down to 0.
    double edit, threshold;
};

std::ostream& operator<< (std::ostream& os, const BurstCase& c)
{
    return os << c.name;
}

class AutoGainBurst : public ::testing::TestWithParam<BurstCase>
{
};

TEST_P (AutoGainBurst, FadesAfterEdit)
{
    const auto& c = GetParam();
    AutoGain ag;
    ag.prepare (48000.0);
    // Two different peak strengths are set directly, so the test sees the fade alone and would
    // notice the bursts being swapped.
    ag.editBurstStrength = 0.8f;
    ag.thresholdBurstStrength = 0.5f;
    ag.timeSinceEdit = c.sinceEdit;
    ag.quietAfterEdit = c.quiet;
    EXPECT_NEAR (ag.editBurst(), 0.8 * c.edit, 1.0e-5);
    EXPECT_NEAR (ag.thresholdBurst(), 0.5 * c.threshold, 1.0e-5);
}

// The edit burst is full up to 0.18 s and gone at 0.44 s, so 0.31 s is its half-way point. The
// threshold burst fades from 0.25 s to 0.5 s; at 0.31 s it is 0.06 / 0.25 = 0.24 into its fade.
// With 0.1 s of quiet the starts move back by 0.1 s and the fades lengthen by 0.06 s, so the
// threshold burst runs from 0.35 s to 0.66 s and at 0.6 s is 0.25 / 0.31 through.
INSTANTIATE_TEST_SUITE_P (
    Times, AutoGainBurst,
    ::testing::Values (BurstCase{ "AtEdit", 0.0f, 0.0f, 1.0, 1.0 }, BurstCase{ "EditBurstFull", 0.18f, 0.0f, 1.0, 1.0 },
                       BurstCase{ "EditBurstHalf", 0.31f, 0.0f, 0.5, 1.0 - smoothstepRef (0.24) },
                       BurstCase{ "ThresholdBurstHalf", 0.375f, 0.0f, 1.0 - smoothstepRef (0.75), 0.5 },
                       BurstCase{ "EditBurstGone", 0.44f, 0.0f, 0.0, 1.0 - smoothstepRef (0.76) },
                       BurstCase{ "BothGone", 0.5f, 0.0f, 0.0, 0.0 },
                       BurstCase{ "QuietDelaysStart", 0.28f, 0.1f, 1.0, 1.0 },
                       BurstCase{ "QuietStretchesFade", 0.6f, 0.1f, 0.0, 1.0 - smoothstepRef (0.25 / 0.31) },
                       BurstCase{ "QuietBothGone", 0.66f, 0.1f, 0.0, 0.0 }),
    [] (const auto& info) { return std::string (info.param.name); });

//==============================================================================
// K-weighting against the ITU-R BS.1770 reference filter at 48 kHz.
struct ReferenceBiquad
{
    double b0, b1, b2, a1, a2;
    std::complex<double> response (double f, double rate) const
    {
        // z1 is a delay of one sample at frequency f. The denominator starts with 1 because the
        // coefficients are already divided by a0.
        const auto z1 = std::polar (1.0, -2.0 * pi * f / rate);
        const auto z2 = z1 * z1;
        return (b0 + b1 * z1 + b2 * z2) / (1.0 + a1 * z1 + a2 * z2);
    }
};
constexpr ReferenceBiquad bs1770Shelf{ 1.53512485958697, -2.69169618940638, 1.19839281085285, -1.69065929318241,
                                       0.73248077421585 };
constexpr ReferenceBiquad bs1770HighPass{ 1.0, -2.0, 1.0, -1.99004745483398, 0.99007225036621 };

TEST (AutoGainKWeighting, CoefficientsMatchReferenceAt48k)
{
    AutoGain::KWeighting k;
    k.prepare (48000.0);
    EXPECT_NEAR (k.shelf.b0, bs1770Shelf.b0, 1.0e-8);
    EXPECT_NEAR (k.shelf.b1, bs1770Shelf.b1, 1.0e-8);
    EXPECT_NEAR (k.shelf.b2, bs1770Shelf.b2, 1.0e-8);
    EXPECT_NEAR (k.shelf.a1, bs1770Shelf.a1, 1.0e-8);
    EXPECT_NEAR (k.shelf.a2, bs1770Shelf.a2, 1.0e-8);
    EXPECT_NEAR (k.highPass.a1, bs1770HighPass.a1, 1.0e-8);
    EXPECT_NEAR (k.highPass.a2, bs1770HighPass.a2, 1.0e-8);
    // The high-pass numerator is the reference's 1, -2, 1 scaled to unit gain at the Nyquist frequency.
    EXPECT_NEAR (k.highPass.b1, -2.0 * k.highPass.b0, 1.0e-15);
    EXPECT_NEAR (k.highPass.b2, k.highPass.b0, 1.0e-15);
    // At the Nyquist frequency z is -1, so the terms with b1 and a1 change sign and the quotient
    // is the gain there.
    EXPECT_NEAR ((k.highPass.b0 - k.highPass.b1 + k.highPass.b2) / (1.0 - k.highPass.a1 + k.highPass.a2), 1.0, 1.0e-12);
}

struct ResponseCase
{
    const char* name;
    double frequency;
};

std::ostream& operator<< (std::ostream& os, const ResponseCase& c)
{
    return os << c.name;
}

class AutoGainKWeightingResponse : public ::testing::TestWithParam<ResponseCase>
{
};

TEST_P (AutoGainKWeightingResponse, FollowsReferenceShape)
{
    constexpr double rate = 48000.0;
    const double f = GetParam().frequency;

    // Response of the running filter from its impulse response.
    AutoGain::KWeighting k;
    k.prepare (rate);
    // Feeding a single 1 and summing the output against a rotating phase gives the response at f.
    // The tail has died away long before 65536 samples, so cutting the sum there costs nothing
    // noticeable.
    std::complex<double> measured = 0.0;
    for (int n = 0; n < 65536; ++n)
        measured += k.process (n == 0 ? 1.0 : 0.0) * std::polar (1.0, -2.0 * pi * f * n / rate);

    const auto reference = bs1770Shelf.response (f, rate) * bs1770HighPass.response (f, rate);
    const auto reference1k = bs1770Shelf.response (1000.0, rate) * bs1770HighPass.response (1000.0, rate);
    // A second, fresh filter is needed because k still holds the state of the first run.
    AutoGain::KWeighting k1k;
    k1k.prepare (rate);
    std::complex<double> measured1k = 0.0;
    for (int n = 0; n < 65536; ++n)
        measured1k += k1k.process (n == 0 ? 1.0 : 0.0) * std::polar (1.0, -2.0 * pi * 1000.0 * n / rate);

    // Relating both to their value at 1 kHz removes a constant level difference, so the shape can
    // be held to 0.001 dB.
    const double relativeDb = 20.0 * std::log10 (std::abs (measured) / std::abs (measured1k));
    const double referenceDb = 20.0 * std::log10 (std::abs (reference) / std::abs (reference1k));
    EXPECT_NEAR (relativeDb, referenceDb, 1.0e-3);
    // The absolute level differs from the reference only by the high-pass normalisation (below 0.05 dB).
    EXPECT_NEAR (20.0 * std::log10 (std::abs (measured) / std::abs (reference)), 0.0, 0.05);
}

INSTANTIATE_TEST_SUITE_P (Frequencies, AutoGainKWeightingResponse,
                          ::testing::Values (ResponseCase{ "Hz20", 20.0 }, ResponseCase{ "Hz38", 38.0 },
                                             ResponseCase{ "Hz100", 100.0 }, ResponseCase{ "Hz500", 500.0 },
                                             ResponseCase{ "Hz1681", 1681.97 }, ResponseCase{ "Hz4000", 4000.0 },
                                             ResponseCase{ "Hz10000", 10000.0 }, ResponseCase{ "Hz20000", 20000.0 }),
                          [] (const auto& info) { return std::string (info.param.name); });

//==============================================================================
TEST (AutoGainObserve, NonFiniteFrameCountsAndAddsNothing)
{
    for (const bool enabled : { false, true })
    {
        AutoGain ag;
        ag.prepare (48000.0);
        ag.beginBlock (enabled, true, true, false, false, 0.0f, 0.0f);
        // One bad value in either channel of input, dry or wet discards the whole frame, including
        // its finite samples.
        ag.observe (nan, 0.1f, 0.1f, 0.1f, 0.1f, 0.1f);
        ag.observe (0.1f, 0.1f, 0.1f, inf, 0.1f, 0.1f);
        ag.observeFullWet (0.1f, 0.1f, 0.1f, -inf);
        // The frames still count, so the timing of updates does not slip when bad samples arrive.
        // Loudness frames advance only while the unit is on.
        EXPECT_EQ (ag.blockFrames, 3);
        EXPECT_EQ (ag.blockSum.input, 0.0);
        EXPECT_EQ (ag.blockSum.dry, 0.0);
        EXPECT_EQ (ag.blockSum.wet, 0.0);
        EXPECT_EQ (ag.blockSum.wetDry, 0.0);
        EXPECT_EQ (ag.blockSum.inputMinusDry, 0.0);
        EXPECT_EQ (ag.sampleFrames, enabled ? 3 : 0);
        EXPECT_EQ (ag.sampleSum.input, 0.0);
        EXPECT_EQ (ag.sampleSum.wet, 0.0);
    }
}

TEST (AutoGainObserve, NonFiniteFramesActAsSilenceInTheController)
{
    // Property: a programme with scattered NaN and infinite frames behaves exactly like the same
    // programme with zeros in their place.
    const auto base = programme (48000.0, stepDb (1.0, -3.0, -9.0), 0.7f);
    // Single bad frames at intervals of 977, plus a run of nine from 30001 to 30009.
    const auto isBad = [] (int64_t n) { return n % 977 == 5 || (n > 30000 && n < 30010); };
    const auto poisoned = [&] (int64_t n)
    {
        auto f = base (n);
        // Odd frames spoil the right wet sample and even ones the left input; NaN and infinity
        // alternate by a different rule, so the combinations mix.
        if (isBad (n))
            (n % 2 ? f.wetR : f.inL) = (n % 3 ? nan : inf);
        return f;
    };
    const auto zeroed = [&] (int64_t n)
    {
        auto f = base (n);
        // The whole frame is replaced and not just one sample. fullWet stays false as in the base
        // signal with mix 0.7, so both runs go through the same observe call.
        if (isBad (n))
            f = Frame{ 0, 0, 0, 0, 0, 0, false };
        return f;
    };

    // 2.5 s hold 468 complete updates of 256 frames; the gain after each one is kept, so a
    // difference is reported where it first appears.
    std::vector<float> a, b;
    Strip sa (48000.0, true), sb (48000.0, true);
    sa.run (2.5, poisoned, [&] (const AutoGain& ag, double) { a.push_back (ag.autoGainDb); });
    sb.run (2.5, zeroed, [&] (const AutoGain& ag, double) { b.push_back (ag.autoGainDb); });
    ASSERT_EQ (a.size(), b.size());
    for (size_t i = 0; i < a.size(); ++i)
        ASSERT_EQ (a[i], b[i]) << "update " << i;
    EXPECT_TRUE (std::isfinite (sa.ag.autoGainDb));
    EXPECT_GT (std::abs (sa.ag.autoGainDb), 1.0f); // the programme did move the gain
}

TEST (AutoGainObserve, FullWetEqualsObserveWithSilentDry)
{
    const auto signal = programme (48000.0, stepDb (0.5, -2.0, -8.0), 1.0f, true);
    AutoGain a, b;
    for (auto* ag : { &a, &b })
    {
        ag->prepare (48000.0);
        ag->beginBlock (true, true, true, false, false, 0.0f, 0.0f);
    }
    for (int64_t n = 0; n < 96000; ++n)
    {
        const auto f = signal (n);
        a.observeFullWet (f.inL, f.inR, f.wetL, f.wetR);
        b.observe (f.inL, f.inR, 0.0f, 0.0f, f.wetL, f.wetR);
        // Closes a block after each 256 frames; 96000 frames make 375 updates.
        if (n % 256 == 255)
        {
            a.endBlock();
            b.endBlock();
            ASSERT_EQ (a.autoGainDb, b.autoGainDb);
            // Internal sums are compared as well as the gain, because a small measuring difference
            // could hide inside the dead zone of the gain.
            ASSERT_EQ (a.shortTermPower.input, b.shortTermPower.input);
            ASSERT_EQ (a.windowSum.wet, b.windowSum.wet);
            ASSERT_EQ (a.windowSum.inputMinusDry, b.windowSum.inputMinusDry);
        }
    }
}

TEST (AutoGainObserve, DryFilterTailsDroppedAfterHalfSecondOfSilence)
{
    AutoGain ag;
    ag.prepare (48000.0);
    ag.beginBlock (true, true, true, false, false, 0.0f, 0.0f);
    // A single frame with dry signal loads the countdown with half a second, 24000 frames.
    ag.observe (0.5f, 0.5f, 0.5f, 0.5f, 0.1f, 0.1f);
    EXPECT_EQ (ag.drySilenceCountdown, 24000);
    for (int i = 0; i < 23999; ++i)
        ag.observe (0.5f, 0.5f, 0.0f, 0.0f, 0.1f, 0.1f);
    // Filters 2 and 3 belong to the dry pair. One frame before the end their tails still ring,
    // which shows that they were not cleared early.
    EXPECT_NE (ag.kWeighting[2].highPass.z1, 0.0);
    ag.observe (0.5f, 0.5f, 0.0f, 0.0f, 0.1f, 0.1f);
    EXPECT_EQ (ag.drySilenceCountdown, 0);
    EXPECT_EQ (ag.kWeighting[2].shelf.z1, 0.0);
    EXPECT_EQ (ag.kWeighting[3].highPass.z2, 0.0);
    // The input filters keep running; only the dry pair is cleared.
    EXPECT_NE (ag.kWeighting[0].highPass.z1, 0.0);
}

TEST (AutoGainObserve, LoudnessRunsOnlyWhileEnabledAndRestartsOnToggle)
{
    Strip strip (48000.0, false);
    const auto signal = programme (48000.0, constantDb (-6.0));
    strip.run (1.0, signal);
    EXPECT_EQ (strip.ag.sampleFrames, 0);
    EXPECT_EQ (strip.ag.ringCount, 0);
    EXPECT_FALSE (strip.ag.shortTermInitialised);
    // The fast measurement runs even while the unit is off. Either term may hold the energy,
    // depending on whether frames are waiting for the next update.
    EXPECT_GT (strip.ag.blockSum.input + strip.ag.fastPower.input, 0.0);

    strip.autoOn = true;
    strip.run (2.0, signal);
    // 2 s of 20 ms loudness samples.
    EXPECT_EQ (strip.ag.ringCount, 100);
    EXPECT_TRUE (strip.ag.shortTermInitialised);
    EXPECT_GT (strip.ag.programmeSeconds, 1.0);

    strip.autoOn = false;
    // 0.01 s is 480 frames, half a loudness sample, so after switching back on the ring must still
    // be empty.
    strip.run (0.01, signal);
    strip.autoOn = true;
    strip.run (0.01, signal);
    EXPECT_EQ (strip.ag.ringCount, 0);
    EXPECT_FALSE (strip.ag.shortTermInitialised);
    EXPECT_EQ (strip.ag.programmeSeconds, 0.0);
    EXPECT_EQ (strip.ag.plainProgrammeSeconds, 0.0);
    EXPECT_LT (strip.ag.timeSinceEdit, 0.02f); // timers restarted by the toggle
}

TEST (AutoGainObserve, ProgrammeAverageIsRunningMeanThenOnePole)
{
    AutoGain::Power average;
    double seconds = 0.0;
    AutoGain::Power sample;
    double sum = 0.0;
    for (int i = 1; i <= 3000; ++i) // 60 s of 20 ms samples
    {
        // Values cycle from 1e-3 to 7e-3, so a true mean can be told apart from an average that
        // favours recent samples.
        sample.input = 1.0e-3 * (1 + i % 7);
        sum += sample.input;
        AutoGain::integrateProgramme (average, seconds, sample, 0.02);
    }
    EXPECT_NEAR (average.input, sum / 3000.0, 1.0e-12);
    EXPECT_NEAR (seconds, 60.0, 1.0e-9);

    const double before = average.input;
    sample.input = 1.0;
    AutoGain::integrateProgramme (average, seconds, sample, 0.02);
    // Once 60 s have been collected the mean turns into a one-pole with a weight of 0.02 / 60,
    // about 3.3e-4 per sample.
    EXPECT_NEAR (average.input, before + (1.0 - before) * 0.02 / 60.0, 1.0e-12);

    sample.input = 4.0e-7; // silence is skipped
    AutoGain::integrateProgramme (average, seconds, sample, 0.02);
    EXPECT_NEAR (average.input, before + (1.0 - before) * 0.02 / 60.0, 1.0e-12);
}

//==============================================================================
TEST (AutoGainController, EndBlockWithoutFramesChangesNothing)
{
    AutoGain ag;
    ag.prepare (48000.0);
    ag.setSmoothing (100.0f);
    const float timeScale = ag.timeScale;
    const float sinceEdit = ag.timeSinceEdit;
    // No frames means no elapsed time, so neither the glide of the time scale nor the edit timer
    // may move.
    ag.endBlock();
    EXPECT_EQ (ag.timeScale, timeScale);
    EXPECT_EQ (ag.timeSinceEdit, sinceEdit);
}

TEST (AutoGainController, SilentBlockHoldsGainAndDecaysActivity)
{
    Strip strip (48000.0, true);
    // A whole number of updates is run, so no frames are left waiting and the silent block below
    // is measured alone.
    strip.run (180 * 256 / 48000.0, programme (48000.0, constantDb (-6.0)));
    const float gain = strip.ag.autoGainDb;
    const float startTime = strip.ag.timeSinceStart;
    ASSERT_EQ (strip.ag.blockFrames, 0);
    strip.ag.activity = 0.8f;
    // Samples of 1e-4 have a power of 1e-8, which counts as silence; the block is complete but
    // says nothing about the correction.
    for (int i = 0; i < 256; ++i)
        strip.ag.observe (1.0e-4f, 1.0e-4f, 0.0f, 0.0f, 1.0e-5f, 1.0e-5f);
    strip.ag.endBlock();
    EXPECT_EQ (strip.ag.autoGainDb, gain);
    EXPECT_EQ (strip.ag.timeSinceStart, startTime);
    // The activity falls with a time constant of 0.15 s: after one update of 5.33 ms, 0.8 becomes
    // about 0.772. The gain and the start timer hold.
    EXPECT_NEAR (strip.ag.activity, 0.8 * std::exp (-256.0 / 48000.0 / 0.15), 1.0e-6);
}

TEST (AutoGainController, WetSilentWithDryCarryingInputReturnsToUnity)
{
    Strip strip (48000.0, true);
    setAutoGain (strip.ag, 10.0f);
    const auto dryOnly = [] (int64_t n)
    {
        Frame f;
        // The dry part equals the input and wet stays 0, so the output already matches and a
        // correction of 0 dB is the right end point.
        f.inL = f.inR = f.dryL = f.dryR = static_cast<float> (0.3 * std::sin (0.13 * static_cast<double> (n)));
        f.fullWet = false;
        return f;
    };
    float previous = 10.0f;
    double maxFall = 0.0;
    strip.run (2.0, dryOnly,
               [&] (const AutoGain& ag, double)
               {
                   maxFall = std::max (maxFall, static_cast<double> (previous - ag.autoGainDb));
                   previous = ag.autoGainDb;
                   EXPECT_EQ (ag.activity, 0.0f);
               });
    const double dt = 256.0 / 48000.0;
    // 18 dB/s over one update of 5.33 ms allows 0.096 dB per step.
    EXPECT_LE (maxFall, 18.0 * dt * 1.0001);
    EXPECT_GE (maxFall, 18.0 * dt * 0.9999); // falls at the 18 dB/s limit while far away
    EXPECT_NEAR (strip.ag.autoGainDb, 0.0f, 0.05f);
}

//==============================================================================
// A level step of the wet part with automatic gain off: autoGainDb follows the fast solution as an
// indicator at no more than 18 dB/s; nothing is applied.
struct IndicatorCase
{
    const char* name;
    // Time of the level change in seconds and the size of the drop in dB.
    double stepAt, stepDb;
    bool expectLimit; ///< whether the 18 dB/s limit must be reached
};

std::ostream& operator<< (std::ostream& os, const IndicatorCase& c)
{
    return os << c.name;
}

class AutoGainIndicator : public ::testing::TestWithParam<IndicatorCase>
{
};

TEST_P (AutoGainIndicator, RisesAtMost18DbPerSecond)
{
    const auto& c = GetParam();
    Strip strip (48000.0, false);
    const double dt = 256.0 / 48000.0;
    float previous = 0.0f;
    double maxRate = 0.0;
    strip.run (
        c.stepAt + 5.0, programme (48000.0, stepDb (c.stepAt, 0.0, -c.stepDb)),
        [&] (const AutoGain& ag, double)
        {
            const double rise = ag.autoGainDb - previous;
            // The gain may only rise here, since the wet part drops once and does not come back;
            // the margin covers rounding.
            EXPECT_GE (rise, -1.0e-6);
            maxRate = std::max (maxRate, rise / dt);
            previous = ag.autoGainDb;
            EXPECT_EQ (ag.activity, 0.0f);
            EXPECT_FALSE (ag.locked);
        },
        [] (const Frame& f, float outL, float)
        {
            ASSERT_EQ (outL, f.wetL); // the indicated gain is not applied
        });
    EXPECT_LE (maxRate, 18.0 * 1.0001);
    // In the stepped cases the measured powers change gradually, so the limit is not required
    // there.
    if (c.expectLimit)
    {
        EXPECT_GE (maxRate, 18.0 * 0.9999);
    }
    EXPECT_NEAR (strip.ag.autoGainDb, c.stepDb, 0.05);
    EXPECT_EQ (strip.ag.getAppliedGainDb(), 0.0f);
}

INSTANTIATE_TEST_SUITE_P (Steps, AutoGainIndicator,
                          ::testing::Values (IndicatorCase{ "Steady6dB", 0.0, 6.0, false },
                                             IndicatorCase{ "Steady20dB", 0.0, 20.0, true },
                                             IndicatorCase{ "StepBy6dB", 1.0, 6.0, false },
                                             IndicatorCase{ "StepBy20dB", 1.0, 20.0, false }),
                          [] (const auto& info) { return std::string (info.param.name); });

// A rise with automatic gain on, long after the last edit and before the lock: at most 1.3 dB/s in the
// first 0.3 s of a lasting error, then at most 1.3 + 20.7 x 0.4 dB/s.
struct RiseCase
{
    const char* name;
    // The two ways of causing the same 6 dB error: through the measurement, or directly in the
    // gain.
    bool displaceGain;                ///< false: the wet part steps 6 dB down; true: the gain is knocked 6 dB down
    double minEarlyRate, minLateRate; ///< rates the rise must reach (dB/s)
    double minRise;                   ///< dB gained by 3.2 s
};

std::ostream& operator<< (std::ostream& os, const RiseCase& c)
{
    return os << c.name;
}

class AutoGainRise : public ::testing::TestWithParam<RiseCase>
{
};

TEST_P (AutoGainRise, IsRateLimited)
{
    const auto& c = GetParam();
    const double rate = 48000.0, stepAt = 1.6, dt = 256.0 / rate;
    // Halving the amplitude, 6.02 dB.
    const double exact = 20.0 * std::log10 (2.0);
    Strip strip (rate, true);
    const auto signal = programme (rate, c.displaceGain ? constantDb (-exact) : stepDb (stepAt, 0.0, -exact));
    strip.run (stepAt, signal);
    // The starting gain may lie anywhere within the 0.16 dB dead zone around the exact value.
    ASSERT_NEAR (strip.ag.autoGainDb, c.displaceGain ? exact : 0.0, 0.16);
    if (c.displaceGain)
        setAutoGain (strip.ag, 0.0f);

    const float atStep = strip.ag.autoGainDb;
    float previous = atStep, maxGain = atStep;
    double maxEarly = 0.0, maxLate = 0.0;
    strip.run (3.2 - stepAt, signal,
               [&] (const AutoGain& ag, double t)
               {
                   // 3.2 s lies before the lock, which would bring in other limits.
                   ASSERT_FALSE (ag.locked);
                   const double risePerSecond = (ag.autoGainDb - previous) / dt;
                   previous = ag.autoGainDb;
                   maxGain = std::max (maxGain, ag.autoGainDb);
                   // For the first 0.3 s of the error the gain may rise by no more than 1.3 dB/s,
                   // about 0.007 dB per update.
                   if (t < stepAt + 0.3)
                   {
                       EXPECT_LE (risePerSecond, 1.3 * 1.001) << "t " << t;
                       maxEarly = std::max (maxEarly, risePerSecond);
                   }
                   // The limit afterwards is 1.3 + 8.28 = 9.58 dB/s.
                   EXPECT_LE (risePerSecond, (1.3 + 20.7 * 0.4) * 1.001) << "t " << t;
                   maxLate = std::max (maxLate, risePerSecond);
               });
    EXPECT_GE (maxEarly, c.minEarlyRate);
    EXPECT_GE (maxLate, c.minLateRate);
    EXPECT_GT (strip.ag.autoGainDb - atStep, c.minRise);
    EXPECT_LT (maxGain, exact + 0.16);
    // Even at 9.58 dB/s a lag of 25 ms amounts to about 0.24 dB, which explains the margin of 0.3.
    EXPECT_NEAR (strip.ag.getAppliedGainDb(), strip.ag.autoGainDb, 0.3f); // 25 ms glide behind the gain
}

// A wet step moves the target only as fast as the averages follow; a knocked gain sees the whole error at once.
INSTANTIATE_TEST_SUITE_P (Cases, AutoGainRise,
                          ::testing::Values (RiseCase{ "WetStepsDown", false, 1.25, 1.25, 2.0 },
                                             RiseCase{ "GainKnockedDown", true, 1.299, 8.5, 4.5 }),
                          [] (const auto& info) { return std::string (info.param.name); });

//==============================================================================
// The dead zone: 0.16 dB while tracking (long after an edit), 0.075 dB when locked.
struct DeadZoneCase
{
    const char* name;
    bool locked;
    float offsetDb; ///< forced error of autoGainDb against the exact correction
    bool moves;
};

std::ostream& operator<< (std::ostream& os, const DeadZoneCase& c)
{
    return os << c.name;
}

class AutoGainDeadZone : public ::testing::TestWithParam<DeadZoneCase>
{
};

TEST_P (AutoGainDeadZone, HoldsSmallErrors)
{
    const auto& c = GetParam();
    const float exact = static_cast<float> (20.0 * std::log10 (2.0)); // wet 6.02 dB down
    const float zone = c.locked ? 0.075f : 0.16f;
    Strip strip (48000.0, true);
    const auto signal = programme (48000.0, constantDb (-20.0 * std::log10 (2.0)));
    // 5 s is long enough for the lock to engage. 1.6 s plus the 1.2 s below stays well before it.
    strip.run (c.locked ? 5.0 : 1.6, signal);
    ASSERT_EQ (strip.ag.locked, c.locked);
    ASSERT_NEAR (strip.ag.autoGainDb, exact, zone);
    if (c.locked)
    {
        ASSERT_NEAR (strip.ag.lockedGainDb, exact, 0.01f);
    }

    const float start = exact + c.offsetDb;
    // Moves the gain by the chosen error while the measurement stays settled, so the reaction
    // depends on the dead zone alone.
    setAutoGain (strip.ag, start);
    strip.run (1.2, signal,
               [&] (const AutoGain& ag, double)
               {
                   ASSERT_EQ (ag.locked, c.locked);
                   if (! c.moves)
                   {
                       // The comparison is exact: inside the zone the gain must not creep at all.
                       ASSERT_EQ (ag.autoGainDb, start);
                   }
               });
    if (c.moves)
    {
        // The gain needs to come back only to the edge of the zone, not to the exact value.
        EXPECT_LE (std::abs (strip.ag.autoGainDb - exact), zone + 0.005f);
        EXPECT_GT (std::abs (strip.ag.autoGainDb - start), 0.01f);
    }
}

// An error of 0.1 dB separates the two widths: it is inside 0.16 and stays, but outside 0.075 and
// moves once locked.
INSTANTIATE_TEST_SUITE_P (Cases, AutoGainDeadZone,
                          ::testing::Values (DeadZoneCase{ "UnlockedLow0p1Stays", false, -0.1f, false },
                                             DeadZoneCase{ "UnlockedHigh0p1Stays", false, 0.1f, false },
                                             DeadZoneCase{ "UnlockedLow0p2Moves", false, -0.2f, true },
                                             DeadZoneCase{ "UnlockedHigh0p2Moves", false, 0.2f, true },
                                             DeadZoneCase{ "LockedLow0p1Moves", true, -0.1f, true },
                                             DeadZoneCase{ "LockedHigh0p1Moves", true, 0.1f, true },
                                             DeadZoneCase{ "LockedLow0p05Stays", true, -0.05f, false }),
                          [] (const auto& info) { return std::string (info.param.name); });

//==============================================================================
// Overshoot brake: the wet part jumps 12 dB up while the gain still adds 12 dB; once the output has been
// more than 5 dB above the input for 0.22 s (tracking) or 1.2 s (locked), the gain falls at 18 dB/s or faster.
struct OvershootCase
{
    const char* name;
    bool locked;
    // threshold is the required time of excess in seconds; latestEngage bounds how long after the
    // step the brake may take, since the measurement needs time to follow.
    double stepAt, threshold, latestEngage;
};

std::ostream& operator<< (std::ostream& os, const OvershootCase& c)
{
    return os << c.name;
}

class AutoGainOvershoot : public ::testing::TestWithParam<OvershootCase>
{
};

TEST_P (AutoGainOvershoot, BrakesQuickly)
{
    const auto& c = GetParam();
    const double rate = 48000.0, dt = 256.0 / rate;
    Strip strip (rate, true);
    // The gain settles at 12 dB, then the wet part returns to full level, so the output suddenly
    // stands 12 dB above the input.
    const auto signal = programme (rate, stepDb (c.stepAt, -12.0, 0.0));
    strip.run (c.stepAt, signal);
    ASSERT_EQ (strip.ag.locked, c.locked);
    ASSERT_NEAR (strip.ag.autoGainDb, 12.0f, 0.2f);

    double engagedAt = -1.0;
    float previous = strip.ag.autoGainDb;
    int fastSteps = 0;
    strip.run (c.latestEngage + 1.5, signal,
               [&] (const AutoGain& ag, double t)
               {
                   // The brake has to work without changing the lock state in either case.
                   ASSERT_EQ (ag.locked, c.locked);
                   const float fall = previous - ag.autoGainDb;
                   if (ag.overshootTime > c.threshold)
                   {
                       if (engagedAt < 0.0)
                           engagedAt = t;
                       // Distance of the previous gain from the braked target.
                       const double limit =
                           c.locked ? ag.lockedGainDb : 10.0 * std::log10 (ag.fastPower.input / ag.fastPower.wet) + 1.0;
                       // Steps are held to the full speed only while more than 3 dB remain, so a
                       // slower approach close to the target is allowed.
                       if (previous - limit > 3.0)
                       {
                           EXPECT_GE (fall, 18.0 * dt * 0.9999) << "t " << t;
                           ++fastSteps;
                       }
                   }
                   else if (! c.locked && engagedAt < 0.0)
                   {
                       // Before the brake the fall is that of an ordinary error: 1.3 dB/s in its first 0.3 s.
                       EXPECT_LE (fall, 1.3 * dt * 1.001) << "t " << t;
                   }
                   previous = ag.autoGainDb;
               });
    ASSERT_GT (engagedAt, 0.0);
    EXPECT_GE (engagedAt - c.stepAt, c.threshold);
    EXPECT_LE (engagedAt - c.stepAt, c.latestEngage);
    // Guards against passing with no fast step at all, since the check above sits inside a
    // condition.
    EXPECT_GT (fastSteps, 10);
    // From 12 dB this takes a fall of more than 7 dB, about 0.4 s at 18 dB/s, well within the 1.5
    // s after the latest start.
    EXPECT_LT (strip.ag.autoGainDb, 5.0f); // no longer more than 5 dB above the input
}

INSTANTIATE_TEST_SUITE_P (Cases, AutoGainOvershoot,
                          ::testing::Values (OvershootCase{ "Tracking", false, 1.6, 0.22, 0.4 },
                                             OvershootCase{ "Locked", true, 5.0, 1.2, 2.5 }),
                          [] (const auto& info) { return std::string (info.param.name); });

//==============================================================================
// The lock on steady material: about 3.9 s after the last edit (window mix 0.999), once the window is full.
struct LockCase
{
    const char* name;
    double editAt; ///< < 0: no edit, the reference is the start
    bool largeEdit;
};

std::ostream& operator<< (std::ostream& os, const LockCase& c)
{
    return os << c.name;
}

class AutoGainLock : public ::testing::TestWithParam<LockCase>
{
};

TEST_P (AutoGainLock, EntersAboutFourSecondsAfterEdit)
{
    const auto& c = GetParam();
    const double rate = 48000.0;
    const float exact = 9.0f;
    Strip strip (rate, true);
    // Wet is 9 dB down with a mix of 0.6; as dry and wet are copies of the input, the exact
    // correction is 9 dB despite the dry part.
    const auto signal = programme (rate, constantDb (-9.0), 0.6f, true);
    double reference = 0.0;
    if (c.editAt >= 0.0)
    {
        strip.run (c.editAt, signal);
        // An edit can only restart the wait visibly if the lock was already in place.
        ASSERT_TRUE (strip.ag.locked);
        // Queued here and handed over with the first host block of the next run, so reference is
        // also the time of the edit.
        strip.pendingEdit.committed = true;
        strip.pendingEdit.large = c.largeEdit;
        strip.pendingEdit.amount = 0.05f;
        reference = strip.seconds();
    }

    double lockedAt = -1.0;
    strip.run (5.0, signal,
               [&] (const AutoGain& ag, double t)
               {
                   // Records the first update with the lock set; the time is therefore accurate to
                   // one update, 5.33 ms.
                   if (lockedAt < 0.0 && ag.locked)
                       lockedAt = t;
               });
    ASSERT_GT (lockedAt, 0.0);
    EXPECT_GE (lockedAt - reference, 3.85);
    EXPECT_LE (lockedAt - reference, 3.95);
    EXPECT_NEAR (strip.ag.lockedGainDb, exact, 0.05f);
    // The gain itself may rest anywhere in the locked dead zone of 0.075 dB, so it is held less
    // tightly than the stored value.
    EXPECT_NEAR (strip.ag.autoGainDb, exact, 0.075f + 0.01f);
}

INSTANTIATE_TEST_SUITE_P (Cases, AutoGainLock,
                          ::testing::Values (LockCase{ "AfterPrepare", -1.0, false },
                                             LockCase{ "AfterSmallEdit", 5.0, false },
                                             LockCase{ "AfterLargeEdit", 6.0, true }),
                          [] (const auto& info) { return std::string (info.param.name); });

//==============================================================================
// End to end: the wet part at a known level (and spectrum) comes back to the input's loudness.
struct EndToEndCase
{
    const char* name;
    double rate;
    double wetDb;
    float mix;
    bool noise;
    bool darkWet;      ///< wet part low-passed as well: loudness measured K-weighted
    double runSeconds; ///< before the measurement
    double toleranceDb;
};

std::ostream& operator<< (std::ostream& os, const EndToEndCase& c)
{
    return os << c.name;
}

class AutoGainEndToEnd : public ::testing::TestWithParam<EndToEndCase>
{
};

struct ReferenceKWeighting
{
    // One object serves one channel, because the states carry the history from sample to sample.
    double s1 = 0, s2 = 0, h1 = 0, h2 = 0; // transposed direct form II states
    double process (double x)
    {
        const auto& a = bs1770Shelf;
        // The shelf output y feeds the high-pass, and each state is updated from the one after it
        // before that one is overwritten.
        const double y = a.b0 * x + s1;
        s1 = a.b1 * x - a.a1 * y + s2;
        s2 = a.b2 * x - a.a2 * y;
        const auto& b = bs1770HighPass;
        const double z = b.b0 * y + h1;
        h1 = b.b1 * y - b.a1 * z + h2;
        h2 = b.b2 * y - b.a2 * z;
        return z;
    }
};

TEST_P (AutoGainEndToEnd, OutputLoudnessMatchesInput)
{
    const auto& c = GetParam();
    Signal signal = programme (c.rate, constantDb (c.wetDb), c.mix, c.noise);
    if (c.darkWet)
    {
        // Two-pole low-pass at about 2 kHz on the wet part only.
        auto plain = signal;
        // Copies of the signal function share this state through the pointer. The frames have to
        // be requested once each and in order, unlike the stateless base signal.
        auto state = std::make_shared<std::array<double, 4>>();
        // At 48 kHz the coefficient is about 0.23.
        const double k = 1.0 - std::exp (-2.0 * pi * 2000.0 / c.rate);
        signal = [plain, state, k] (int64_t n)
        {
            auto f = plain (n);
            auto& s = *state;
            // Two one-poles in series per channel: s[0] feeds s[1] for the left, s[2] feeds s[3]
            // for the right.
            s[0] += (f.wetL - s[0]) * k;
            s[1] += (s[0] - s[1]) * k;
            s[2] += (f.wetR - s[2]) * k;
            s[3] += (s[2] - s[3]) * k;
            f.wetL = static_cast<float> (s[1]);
            f.wetR = static_cast<float> (s[3]);
            return f;
        };
    }

    Strip strip (c.rate, true);
    strip.run (c.runSeconds, signal);
    // Measuring before the lock would include the approach of the gain and not its final accuracy.
    ASSERT_TRUE (strip.ag.locked);

    ReferenceKWeighting kIn[2], kOut[2];
    double inPower = 0.0, outPower = 0.0;
    strip.run (1.5, signal, {},
               [&] (const Frame& f, float outL, float outR)
               {
                   const double in[2] = { f.inL, f.inR }, out[2] = { outL, outR };
                   for (int ch = 0; ch < 2; ++ch)
                   {
                       // For a plain scaled copy the weighting would act on both sides alike, so
                       // the bare power is enough. The dark wet part has a different spectrum and
                       // needs the weighted loudness.
                       const double i = c.darkWet ? kIn[ch].process (in[ch]) : in[ch];
                       const double o = c.darkWet ? kOut[ch].process (out[ch]) : out[ch];
                       inPower += i * i;
                       outPower += o * o;
                   }
               });
    // Within the locked dead zone of the exact correction (plus the noise of a 1.5 s measurement).
    EXPECT_NEAR (10.0 * std::log10 (outPower / inPower), 0.0, c.toleranceDb);
}

INSTANTIATE_TEST_SUITE_P (
    Cases, AutoGainEndToEnd,
    ::testing::Values (EndToEndCase{ "Sine6dBFullWet", 48000.0, -6.0, 1.0f, false, false, 7.0, 0.08 },
                       EndToEndCase{ "Noise12dBHalfMix", 44100.0, -12.0, 0.5f, true, false, 7.0, 0.08 },
                       EndToEndCase{ "NoiseWetLouder4dB", 96000.0, 4.0, 1.0f, true, false, 7.0, 0.08 },
                       EndToEndCase{ "Sine3dBMostlyDry", 48000.0, -3.0, 0.2f, false, false, 7.0, 0.08 },
                       EndToEndCase{ "DarkNoise5dB", 48000.0, -5.0, 1.0f, true, true, 14.0, 0.1 }),
    [] (const auto& info) { return std::string (info.param.name); });

//==============================================================================
TEST (AutoGainBlocks, HostBlockSizeDoesNotMatter)
{
    const double rate = 48000.0;
    const auto signal = programme (rate, stepDb (1.0, -4.0, -10.0), 0.8f, true);
    const auto render = [&] (int hostBlock)
    {
        std::vector<float> out;
        Strip strip (rate, true);
        strip.run (
            2.0, signal, {}, [&] (const Frame&, float l, float) { out.push_back (l); }, hostBlock);
        return out;
    };
    // A host block of 256 frames coincides with the update interval; the other sizes place the
    // updates inside host blocks or several of them in one.
    const auto reference = render (256);
    for (const int hostBlock : { 1, 37, 1000, 4096 })
    {
        // Since updates and smoothing count frames, the output has to match exactly, even across
        // the level step at 1 s.
        const auto out = render (hostBlock);
        ASSERT_EQ (out.size(), reference.size());
        size_t mismatches = 0;
        for (size_t i = 0; i < out.size(); ++i)
            mismatches += out[i] != reference[i];
        EXPECT_EQ (mismatches, 0u) << "host block " << hostBlock;
    }
}

//==============================================================================
struct ObserveBlockCase
{
    const char* name;
    double rate;
    // Passed to setSampleRate as its second argument; prepare on its own leaves it at 1.
    int stride;
    bool avx2; ///< the AVX2 frame kernel, else the baseline one
};

void PrintTo (const ObserveBlockCase& c, std::ostream* os)
{
    *os << c.name;
}

class AutoGainObserveBlock : public ::testing::TestWithParam<ObserveBlockCase>
{
};

void expectSamePower (const AutoGain::Power& a, const AutoGain::Power& b, const char* what)
{
    EXPECT_EQ (a.input, b.input) << what;
    EXPECT_EQ (a.dry, b.dry) << what;
    EXPECT_EQ (a.wet, b.wet) << what;
    EXPECT_EQ (a.wetDry, b.wetDry) << what;
    EXPECT_EQ (a.inputMinusDry, b.inputMinusDry) << what;
}

// Compares the sums, counters, ring position and the states of the six filters, so a deviation
// shows before it is large enough to reach the gain.
void expectSameMeasurement (const AutoGain& a, const AutoGain& b)
{
    expectSamePower (a.blockSum, b.blockSum, "blockSum");
    expectSamePower (a.sampleSum, b.sampleSum, "sampleSum");
    expectSamePower (a.windowSum, b.windowSum, "windowSum");
    expectSamePower (a.shortTermPower, b.shortTermPower, "shortTermPower");
    expectSamePower (a.programmePower, b.programmePower, "programmePower");
    expectSamePower (a.fastPower, b.fastPower, "fastPower");
    EXPECT_EQ (a.blockFrames, b.blockFrames);
    EXPECT_EQ (a.sampleFrames, b.sampleFrames);
    EXPECT_EQ (a.strideCounter, b.strideCounter);
    EXPECT_EQ (a.drySilenceCountdown, b.drySilenceCountdown);
    EXPECT_EQ (a.ringCount, b.ringCount);
    EXPECT_EQ (a.ringIndex, b.ringIndex);
    for (int k = 0; k < 6; ++k)
    {
        EXPECT_EQ (a.kWeighting[k].shelf.z1, b.kWeighting[k].shelf.z1) << "filter " << k;
        EXPECT_EQ (a.kWeighting[k].shelf.z2, b.kWeighting[k].shelf.z2) << "filter " << k;
        EXPECT_EQ (a.kWeighting[k].highPass.z1, b.kWeighting[k].highPass.z1) << "filter " << k;
        EXPECT_EQ (a.kWeighting[k].highPass.z2, b.kWeighting[k].highPass.z2) << "filter " << k;
    }
    EXPECT_EQ (a.autoGainDb, b.autoGainDb);
    EXPECT_EQ (a.appliedGain, b.appliedGain);
}

// The block forms against frame-by-frame calls: awkward lengths, dry, silent-dry and full-wet runs (the dry
// tails are dropped after 0.5 s of silence), non-finite frames, auto gain switched on and off between
// blocks, and the controller run between blocks.
TEST_P (AutoGainObserveBlock, EqualsFrameByFrame)
{
    const auto& c = GetParam();
    // The kernel cannot run on a processor without AVX2, so the case is skipped there and not
    // counted as a failure.
    if (c.avx2 && ! GraveloxDSP::cpuFeatures()->avx2)
        GTEST_SKIP() << "no AVX2";
    AutoGain frameWise;
    frameWise.prepare (c.rate);
    if (c.stride > 1)
        frameWise.setSampleRate (c.rate, c.stride);
    frameWise.setSmoothing (50.0f);
    frameWise.beginBlock (true, true, true, false, false, 0.0f, 0.0f);
    // Copied after the setup, so both units start from the same state and differ only in the
    // kernel and in the way they are called.
    AutoGain blockWise = frameWise;
    blockWise.useAvx2Frames = c.avx2;

    uint64_t index = 0;
    const int lengths[] = { 0, 1, 3, 511, 512, 1023 };
    bool enabled = true;
    std::vector<float> v[6];
    const int modes[] = { 0, 1, 0, 2, 1, 2, 0 }; // 0 dry, 1 silent dry, 2 full wet; 15 blocks each
    for (int chunk = 0; chunk < 96; ++chunk)
    {
        // Six consecutive chunks cover 2050 frames, so the ends of loudness samples fall at
        // changing places inside the blocks.
        const int n = lengths[chunk % 6];
        const int mode = modes[chunk / 15];
        // The unit is off for chunks 80 to 85 and then on again, which also tests that a restarted
        // measurement matches.
        if (chunk == 80 || chunk == 86)
        {
            enabled = ! enabled;
            frameWise.beginBlock (enabled, true, false, false, false, 0.0f, 0.0f);
            blockWise.beginBlock (enabled, true, false, false, false, 0.0f, 0.0f);
        }
        for (auto& x : v)
            x.assign ((size_t)n, 0.0f);
        for (int i = 0; i < n; ++i, ++index)
        {
            // Three stretches of 3000 frames with signal are followed by one of silence, apart
            // from the small noise added to some channels.
            const float level = (index / 3000) % 4 == 3 ? 0.0f : 0.5f;
            v[0][(size_t)i] = level * noiseAt (6 * index);
            v[1][(size_t)i] = level * noiseAt (6 * index + 1);
            v[2][(size_t)i] = mode == 0 ? 0.5f * v[0][(size_t)i] + 0.1f * noiseAt (6 * index + 2) : 0.0f;
            v[3][(size_t)i] = mode == 0 ? 0.5f * v[1][(size_t)i] : 0.0f;
            v[4][(size_t)i] = 0.7f * v[0][(size_t)i] + 0.05f * noiseAt (6 * index + 4);
            v[5][(size_t)i] = 0.7f * v[1][(size_t)i];
            // A bad value lands in a channel that changes with the index, so non-finite frames
            // turn up at varying places in a block.
            if (index % 997 == 5)
                v[index % 6][(size_t)i] = index % 2 == 0 ? nan : -inf;
        }
        for (int i = 0; i < n; ++i)
        {
            const auto k = (size_t)i;
            if (mode == 2)
                frameWise.observeFullWet (v[0][k], v[1][k], v[4][k], v[5][k]);
            else
                frameWise.observe (v[0][k], v[1][k], v[2][k], v[3][k], v[4][k], v[5][k]);
        }
        if (mode == 2)
            blockWise.observeFullWetBlock (v[0].data(), v[1].data(), v[4].data(), v[5].data(), n);
        else
            blockWise.observeBlock (v[0].data(), v[1].data(), v[2].data(), v[3].data(), v[4].data(), v[5].data(), n);
        expectSameMeasurement (frameWise, blockWise);
        // The comparisons in the helper only record failures; stopping here names the first chunk
        // that differs instead of flooding the report with later ones.
        ASSERT_FALSE (HasFailure()) << "chunk " << chunk;

        frameWise.endBlock();
        blockWise.endBlock();
        // Eight steps per chunk keep the two glides moving in parallel, so the applied gains are
        // compared as well as the measurements.
        for (int i = 0; i < 8; ++i)
            ASSERT_EQ (frameWise.getNextGain(), blockWise.getNextGain());
    }
    // Confirms that loudness samples were completed after the restart at chunk 86. From there 4099
    // frames follow, enough for four samples of 960 frames at 48 kHz.
    EXPECT_GT (frameWise.ringCount, 0);
}

INSTANTIATE_TEST_SUITE_P (Rates, AutoGainObserveBlock,
                          ::testing::Values (ObserveBlockCase{ "rate8k", 8000.0, 1, false },
                                             ObserveBlockCase{ "rate48k", 48000.0, 1, false },
                                             ObserveBlockCase{ "rate96kStride2", 96000.0, 2, false },
                                             ObserveBlockCase{ "rate8kAvx2", 8000.0, 1, true },
                                             ObserveBlockCase{ "rate48kAvx2", 48000.0, 1, true },
                                             ObserveBlockCase{ "rate96kStride2Avx2", 96000.0, 2, true }),
                          [] (const auto& info) { return std::string (info.param.name); });
} // namespace
