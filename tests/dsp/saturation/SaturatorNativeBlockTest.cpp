// The saturator's native block members against its per-sample path, and the block dispatch.
#include "dsp/CpuFeatures.h"
#include "dsp/saturation/Saturator.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <random>
#include <string>
#include <vector>

namespace
{
using Member = void (Saturator::*) (float*, int, int) noexcept;

// Maps the settled style index used by the native members to the number setStyle takes. The orders
// differ: settled style 1 is selected with 3 and settled style 3 with 4, so passing a settled
// index straight to setStyle would test the wrong member.
constexpr int compressorStyleOf[4] = { 0, 3, 2, 4 };

// One native member entered from the dispatch (its twin is reached through Dynamic 0).
struct MemberCase
{
    const char* name;
    int style; ///< settled style 0..3
    bool eco;
    float rate;
    Member member;
    // Width arguments to try on this member: 0 runs the scalar front stage, 4 and 8 the vector
    // ones.
    std::vector<int> widths;
};
std::ostream& operator<< (std::ostream& os, const MemberCase& c)
{
    return os << c.name;
}

// How the Dynamic control stands when the block arrives.
enum class Dynamic
{
    ramping50, ///< set after prepare: the 35 ms ramp runs through the blocks
    settled50, ///< set before prepare: settled
    zero,      ///< settled at exactly 0: the static-Dynamic twin
    tiny       ///< settled at 1e-7: the dynamic member with unity gain
};

const char* nameOf (Dynamic d)
{
    switch (d)
    {
        case Dynamic::ramping50:
            return "ramping50";
        case Dynamic::settled50:
            return "settled50";
        case Dynamic::zero:
            return "zero";
        default:
            return "tiny";
    }
}

// The value is in percent, so 1e-5 here becomes the 1e-7 of the tiny case. That lies below the
// 1e-6 floor of the dynamic member yet is not exactly 0, so it does not select the static twin.
float percentOf (Dynamic d)
{
    return d == Dynamic::zero ? 0.0f : (d == Dynamic::tiny ? 1e-5f : 50.0f);
}

// Builds a saturator in a known state and returns it by value, so callers can copy it and run both
// copies from identical state. The order of the calls decides how Dynamic stands: a value set
// before prepare is taken over as settled, while one set after prepare starts a ramp. The style is
// set before prepare as well, so that a block finds it settled.
Saturator makeSaturator (int style, bool eco, float rate, Dynamic dynamic, bool native, float amount = 0.7f)
{
    Saturator s;
    s.setStyle (compressorStyleOf[style]);
    s.ecoMode = s.ecoQualitySelected = eco;
    s.nativeBlocksEnabled = native;
    if (dynamic != Dynamic::ramping50)
        s.setCharacter (0, percentOf (dynamic), 0);
    s.prepare (rate);
    s.externalDcFilter = true;
    if (dynamic == Dynamic::ramping50)
        s.setCharacter (0, 50.0f, 0);
    s.setSaturationAmount (amount, 12.0f, -1.0f, -1.0f);
    return s;
}

struct Signal
{
    // Generators take the length and are deterministic, so a failure named by signal, width and
    // call pattern can be reproduced.
    const char* name;
    std::vector<float> (*make) (int n);
};

std::vector<float> noise (int n)
{
    // The fixed seed makes each run identical, and a longer request begins with the same samples
    // as a shorter one.
    std::mt19937 rng (1234);
    std::uniform_real_distribution<float> d (-0.9f, 0.9f);
    std::vector<float> x ((size_t)n);
    for (auto& v : x)
        v = d (rng);
    return x;
}

std::vector<float> sines (int n)
{
    std::vector<float> x ((size_t)n);
    for (int i = 0; i < n; ++i)
        x[(size_t)i] = (float)(0.6 * std::sin (0.031 * i) + 0.25 * std::sin (0.77 * i + 0.4));
    return x;
}

std::vector<float> silence (int n)
{
    return std::vector<float> ((size_t)n, 0.0f);
}

// Steps large enough to leave the single-precision ranges of the front stages.
std::vector<float> steps (int n)
{
    // Each level is held for 45 samples and the five repeat every 225. As 45 is not a multiple of
    // 4, 8 or 32, the jumps fall at changing positions within vectors and chunks.
    std::vector<float> x ((size_t)n);
    const float levels[] = { 0.0f, 2.5f, -0.3f, -4.0f, 0.05f };
    for (int i = 0; i < n; ++i)
        x[(size_t)i] = levels[(i / 45) % 5];
    return x;
}

std::vector<float> nonFinite (int n)
{
    // Overwrites every 97th sample from index 5: infinity at 5, NaN at 102 and 199, infinity again
    // at 296. The ordinary noise between them shows whether the state recovers.
    auto x = noise (n);
    for (int i = 5; i < n; i += 97)
        x[(size_t)i] =
            (i / 97) % 3 == 0 ? std::numeric_limits<float>::infinity() : std::numeric_limits<float>::quiet_NaN();
    return x;
}

const Signal signals[] = {
    { "noise", noise }, { "sines", sines }, { "silence", silence }, { "steps", steps }, { "nonFinite", nonFinite }
};

// Call lengths: chunk-awkward single calls and split blocks.
const std::vector<std::vector<int>> callPatterns = {
    { 0 }, { 1 }, { 31 }, { 32 }, { 33 }, { 40, 24 }, { 31, 64, 31, 64 }, { 1023 }
};

// Runs the member on copy k and the per-sample path on copy r over the same calls and checks
// every output sample, then one further per-sample block on both (the state hand-over).
void expectMatchesPerSample (Saturator r, Saturator k, Member member, int width, bool exact,
                             const std::vector<float>& input, const std::vector<int>& calls)
{
    // Both paths work in place, so each gets its own copy of the input.
    std::vector<float> a = input, b = input;
    size_t at = 0;
    for (int n : calls)
    {
        // Eco is a template argument of the block path, so the runtime flag has to pick between
        // two instantiations. The member under test carries the same choice in its own type, and
        // the caller must pass one that agrees with ecoMode.
        if (r.ecoMode)
            r.processBlockOrder<true, true, false> (a.data() + at, n);
        else
            r.processBlockOrder<false, true, false> (a.data() + at, n);
        (k.*member) (b.data() + at, n, width);
        at += (size_t)n;
    }
    const size_t tailStart = at;
    // The input must reach beyond the calls for this part to test anything. The test below
    // supplies 40 extra samples, so the tail is the full 37.
    const int tail = std::min<int> (37, (int)(input.size() - at));
    if (r.ecoMode)
    {
        r.processBlockOrder<true, true, false> (a.data() + at, tail);
        k.processBlockOrder<true, true, false> (b.data() + at, tail);
    }
    else
    {
        r.processBlockOrder<false, true, false> (a.data() + at, tail);
        k.processBlockOrder<false, true, false> (b.data() + at, tail);
    }
    at += (size_t)tail;

    for (size_t i = 0; i < at; ++i)
    {
        // Holds for non-finite input too: a NaN or infinity going in must not come out.
        ASSERT_TRUE (std::isfinite (b[i])) << "sample " << i;
        // With exact set, the samples written by the member must be equal; otherwise, and for the
        // tail in either mode, they may differ by 3e-5. The tail exposes state that the member
        // left wrong even though its own output was right.
        if (exact && i < tailStart)
            ASSERT_EQ (a[i], b[i]) << "sample " << i;
        else
            ASSERT_NEAR (a[i], b[i], 3e-5) << "sample " << i << (i >= tailStart ? " (after the member)" : "");
    }
    // The state is compared for equality even where the outputs have a tolerance, because an error
    // in a filter or counter would carry into later blocks. A NaN on either side also fails here,
    // since NaN equals nothing.
    for (int h = 0; h < 5; ++h)
        ASSERT_EQ (r.inputHistory[h], k.inputHistory[h]);
    EXPECT_EQ (r.controlState.controlCount, k.controlState.controlCount);
    EXPECT_EQ (r.controlState.powerSum, k.controlState.powerSum);
    EXPECT_EQ (r.controlState.dynamicGain, k.controlState.dynamicGain);
    EXPECT_EQ (r.controlState.transient, k.controlState.transient);
    EXPECT_EQ (r.punchEnvelope, k.punchEnvelope);
    EXPECT_EQ (r.dynamic.currentValue, k.dynamic.currentValue);
    EXPECT_EQ (r.dynamic.countdown, k.dynamic.countdown);
    EXPECT_EQ (r.vintageMagneticsActive, k.vintageMagneticsActive);
    EXPECT_EQ (r.fatState.valid, k.fatState.valid);
}

class NativeMembers : public ::testing::TestWithParam<MemberCase>
{
};

// Each combination starts from a fresh saturator, warms it up on the per-sample path, and then
// lets the helper run the member and the per-sample path from copies of that one state. With
// native set to false the same members are checked with the table version of the tanh.
TEST_P (NativeMembers, EqualPerSamplePath)
{
    const auto& c = GetParam();
    for (bool native : { true, false })
        for (Dynamic dynamic : { Dynamic::ramping50, Dynamic::settled50, Dynamic::zero, Dynamic::tiny })
            for (const auto& signal : signals)
                for (int width : c.widths)
                    for (const auto& calls : callPatterns)
                    {
                        int total = 0;
                        for (int n : calls)
                            total += n;
                        // 300 samples of warm-up, the calls themselves, and 40 more to cover the
                        // 37-sample tail.
                        const auto x = signal.make (300 + total + 40);
                        Saturator base = makeSaturator (c.style, c.eco, c.rate, dynamic, native);
                        std::vector<float> warm (x.begin(), x.begin() + 300);
                        // The warm-up fills histories and envelopes, so the member does not start
                        // from zeros. It leaves a ramp unfinished: 35 ms is about 1543 samples at
                        // 44.1 kHz, the lowest rate used, while warm-up, longest pattern and tail
                        // come to 300 + 1023 + 37 = 1360.
                        if (c.eco)
                            base.processBlockOrder<true, true, false> (warm.data(), 300);
                        else
                            base.processBlockOrder<false, true, false> (warm.data(), 300);
                        const std::vector<float> input (x.begin() + 300, x.end());
                        SCOPED_TRACE (std::string (native ? "native " : "table ") + nameOf (dynamic) + " " +
                                      signal.name + " width " + std::to_string (width) + " calls " +
                                      std::to_string (calls.size()) + "/" + std::to_string (total));
                        // The helper takes both saturators by value, so passing base twice gives
                        // two independent copies. Only the Eco members are held to exact equality.
                        expectMatchesPerSample (base, base, c.member, width, c.eco, input, calls);
                        // A failed ASSERT leaves only the helper, not this test, so the loops must
                        // be stopped here or one fault would be reported for many combinations.
                        if (::testing::Test::HasFatalFailure())
                            return;
                    }
}

// The template arguments are settled style, Eco, engine code and static twin. The last is false
// throughout, because the member is entered from the dispatch and moves to its twin by itself when
// Dynamic is settled at 0. The rate of each case must suit its quality: base rates for Eco,
// multiples of them otherwise.
std::vector<MemberCase> memberCases()
{
    using S = Saturator;
    // Engine 0 without Eco is tried with vector widths only, matching the dispatch, which sends
    // that engine to the per-sample path when no width is selected. Settled style 3 has no vector
    // front stage, so it runs with width 0 alone.
    const std::vector<int> all = { 0, 4, 8 }, vector = { 4, 8 }, none = { 0 };
    return {
        { "ClassicEco", 0, true, 48000.0f, &S::processNativeBlock<0, true, 0, false>, all },
        { "Classic2x", 0, false, 96000.0f, &S::processNativeBlock<0, false, 0, false>, vector },
        { "Classic8x", 0, false, 352800.0f, &S::processNativeBlock<0, false, 0, false>, vector },
        { "ClassicJ1", 0, false, 96000.0f, &S::processNativeBlock<0, false, 1, false>, all },
        { "ClassicJ4", 0, false, 96000.0f, &S::processNativeBlock<0, false, 4, false>, all },
        { "ClassicJ4b", 0, false, 384000.0f, &S::processNativeBlock<0, false, 5, false>, all },
        { "VintageEco", 1, true, 44100.0f, &S::processNativeBlock<1, true, 0, false>, all },
        { "VintageEcoAt96k", 1, true, 96000.0f, &S::processNativeBlock<1, true, 0, false>, { 0, 8 } },
        { "Vintage2x", 1, false, 96000.0f, &S::processNativeBlock<1, false, 0, false>, vector },
        { "Vintage4x", 1, false, 176400.0f, &S::processNativeBlock<1, false, 0, false>, vector },
        { "VintageJ1", 1, false, 96000.0f, &S::processNativeBlock<1, false, 1, false>, all },
        { "VintageJ4", 1, false, 88200.0f, &S::processNativeBlock<1, false, 4, false>, all },
        { "VintageJ4b", 1, false, 192000.0f, &S::processNativeBlock<1, false, 5, false>, all },
        { "PunchEco", 2, true, 48000.0f, &S::processNativeBlock<2, true, 0, false>, all },
        { "Punch2x", 2, false, 96000.0f, &S::processNativeBlock<2, false, 0, false>, vector },
        { "PunchJ1", 2, false, 96000.0f, &S::processNativeBlock<2, false, 1, false>, all },
        { "PunchJ4", 2, false, 192000.0f, &S::processNativeBlock<2, false, 4, false>, all },
        { "PunchJ4b", 2, false, 96000.0f, &S::processNativeBlock<2, false, 5, false>, all },
        { "FatEco", 3, true, 48000.0f, &S::processNativeBlock<3, true, 0, false>, none },
        { "FatJ1", 3, false, 96000.0f, &S::processNativeBlock<3, false, 1, false>, none },
        { "FatJ4", 3, false, 176400.0f, &S::processNativeBlock<3, false, 4, false>, none },
        { "FatJ4b", 3, false, 384000.0f, &S::processNativeBlock<3, false, 5, false>, none },
    };
}

INSTANTIATE_TEST_SUITE_P (Members, NativeMembers, ::testing::ValuesIn (memberCases()),
                          [] (const auto& info) { return std::string (info.param.name); });

// The per-window control recurrences and the other chunk fast paths against the reference
// chunks (sample by sample): exactly equal outputs and state, over awkward calls with the
// Dynamic amount and the level changed between them (so ramps start, run and settle).
TEST_P (NativeMembers, FastChunksEqualReferenceChunks)
{
    // Two copies of one saturator run the same member, one through its fast paths and one with
    // referenceChunks set. Unlike the comparison with the per-sample path, this one allows no
    // tolerance in any quality, since both sides are meant to do the same arithmetic in the same
    // order.
    const auto& c = GetParam();
    // The lengths add up to 4453 samples. Several leave a partial window behind (33, 1, 31, 97,
    // 1023), so later calls start at shifting positions, and the empty call must change nothing.
    const int calls[] = { 33, 1, 64, 31, 32, 0, 200, 97, 1023, 40, 512, 65, 2048, 7, 300 };
    const float dynamicPercents[] = { 50.0f, 0.0f, 1e-5f, 30.0f, 100.0f };
    for (const auto& signal : signals)
        for (int width : c.widths)
            for (Dynamic dynamic : { Dynamic::ramping50, Dynamic::settled50, Dynamic::zero })
            {
                int total = 0;
                for (int n : calls)
                    total += n;
                const auto x = signal.make (total);
                Saturator fast = makeSaturator (c.style, c.eco, c.rate, dynamic, true);
                // The copy is taken before the flag is set, so the flag is the only difference
                // between the two.
                Saturator reference = fast;
                reference.referenceChunks = true;
                std::vector<float> a = x, b = x;
                SCOPED_TRACE (std::string (nameOf (dynamic)) + " " + signal.name + " width " + std::to_string (width));
                int at = 0, call = 0;
                for (int n : calls)
                {
                    (fast.*c.member) (a.data() + at, n, width);
                    (reference.*c.member) (b.data() + at, n, width);
                    for (int i = at; i < at + n; ++i)
                        ASSERT_EQ (a[(size_t)i], b[(size_t)i]) << "sample " << i << " call " << call;
                    at += n;
                    // After every third call both copies get the same new settings. After call 3,
                    // Dynamic goes to 0 % and the amount to 0.65; after call 6, to 1e-5 % and
                    // 0.55; after call 12, to 100 % and 0.6. At 48 kHz a 35 ms ramp takes 1680
                    // samples, so the one started after call 12 can end inside the 2048-sample
                    // call.
                    if (++call % 3 == 0)
                        for (Saturator* s : { &fast, &reference })
                        {
                            s->setCharacter (0, dynamicPercents[(call / 3) % 5], 0);
                            s->setSaturationAmount (0.5f + 0.05f * (float)(call % 5), 12.0f, -1.0f, -1.0f);
                        }
                }
                // Equal output does not prove equal state: a power sum or gain step may act only
                // at the next window, so the accumulators are compared as well.
                const auto& f = fast.controlState;
                const auto& r = reference.controlState;
                EXPECT_EQ (f.controlCount, r.controlCount);
                EXPECT_EQ (f.powerSum, r.powerSum);
                EXPECT_EQ (f.fastPower, r.fastPower);
                EXPECT_EQ (f.fastPowerSmoothed, r.fastPowerSmoothed);
                EXPECT_EQ (f.slowPower, r.slowPower);
                EXPECT_EQ (f.dynamicGain, r.dynamicGain);
                EXPECT_EQ (f.dynamicGainStep, r.dynamicGainStep);
                EXPECT_EQ (f.punchStep, r.punchStep);
                EXPECT_EQ (f.transient, r.transient);
                EXPECT_EQ (fast.punchEnvelope, reference.punchEnvelope);
                EXPECT_EQ (fast.dynamic.currentValue, reference.dynamic.currentValue);
                EXPECT_EQ (fast.dynamic.countdown, reference.dynamic.countdown);
                EXPECT_EQ (fast.polynomialStage.lastInput, reference.polynomialStage.lastInput);
                EXPECT_EQ (fast.polynomialStage.previousInput, reference.polynomialStage.previousInput);
                EXPECT_EQ (fast.ecoOutputDelay, reference.ecoOutputDelay);
                for (int h = 0; h < 5; ++h)
                    EXPECT_EQ (fast.inputHistory[h], reference.inputHistory[h]);
                // The checks above are EXPECTs and do not leave the test, so this stops at the
                // first failing combination.
                if (HasFailure())
                    return;
            }
}

//==============================================================================
TEST (NativeMemberFrame, TwinSwitchSetsUnityGain)
{
    struct Case
    {
        Dynamic dynamic;
        bool native;
    };
    // Covers the static twin with both tanh versions and, through tiny, the dynamic member below
    // its floor.
    for (const Case c : { Case{ Dynamic::zero, true }, Case{ Dynamic::zero, false }, Case{ Dynamic::tiny, true } })
    {
        Saturator s = makeSaturator (0, false, 96000.0f, c.dynamic, c.native);
        // Gain and step are set to values that do not belong to a Dynamic of 0, so the test passes
        // only if the member really overwrites them.
        s.controlState.dynamicGain = 1.25f;
        s.controlState.dynamicGainStep = 0.01f;
        std::vector<float> x = sines (64);
        s.processNativeBlock<0, false, 0, false> (x.data(), 64, 4);
        SCOPED_TRACE (std::string (nameOf (c.dynamic)) + (c.native ? " native" : " table"));
        // The twin is entered with unity gain; the dynamic member's own rule at or below 1e-6
        // lands there too.
        EXPECT_EQ (s.controlState.dynamicGain, 1.0f);
        EXPECT_EQ (s.controlState.dynamicGainStep, 0.0f);
    }
    // A ramp towards 0 runs the dynamic member: the glide moves the gain.
    Saturator s = makeSaturator (0, false, 96000.0f, Dynamic::settled50, true);
    // The block runs the settled 50 % first, so the change to 0 that follows begins a ramp from a
    // non-zero value. The target is then 0 but the current value is not, and choosing the static
    // twin by the target alone would cut the glide short.
    std::vector<float> warm = noise (4000);
    s.processBlock (warm.data(), 4000);
    s.setCharacter (0, 0.0f, 0);
    s.controlState.dynamicGain = 1.25f;
    std::vector<float> x = sines (64);
    s.processNativeBlock<0, false, 0, false> (x.data(), 64, 4);
    EXPECT_NE (s.controlState.dynamicGain, 1.0f);
}

TEST (NativeMemberFrame, EcoBlockOfZerosAfterPrepareGivesZeros)
{
    // Indexed by settled style, so entry 0 must be the style 0 member and entry 1 the style 1
    // member.
    const Member members[] = { &Saturator::processNativeBlock<0, true, 0, false>,
                               &Saturator::processNativeBlock<1, true, 0, false> };
    for (int style : { 0, 1 })
    {
        Saturator s = makeSaturator (style, true, 48000.0f, Dynamic::ramping50, true);
        // The first Eco output is a value held from before the call, so this also requires prepare
        // to leave that held value at zero. A running Dynamic ramp must not produce output from
        // silence either.
        std::vector<float> x (96, 0.0f);
        (s.*members[style]) (x.data(), 96, 8);
        for (float v : x)
            EXPECT_EQ (v, 0.0f);
    }
}

// Eco output lags by one sample across calls: the last value computed in one call is kept in
// ecoOutputDelay and comes out first in the next. Dropping or repeating it at a block border would
// shift the rest of the signal.
TEST (NativeMemberFrame, EcoCallReturnsThePreviousLastValueFirst)
{
    Saturator s = makeSaturator (1, true, 48000.0f, Dynamic::settled50, true);
    std::vector<float> a = noise (32), b = noise (64);
    s.processNativeBlock<1, true, 0, false> (a.data(), 32, 4);
    const float held = s.ecoOutputDelay;
    // Guards the check below, which would also pass for a member that always starts with 0 if the
    // held value were 0.
    EXPECT_NE (held, 0.0f);
    s.processNativeBlock<1, true, 0, false> (b.data(), 32, 4);
    EXPECT_EQ (b[0], held);
}

//==============================================================================
struct RouteCase
{
    const char* name;
    // Input of the dispatch decision, built by blockOf, and below it the route expected for it.
    Saturator::BlockState state;
    Saturator::BlockRoute route;
};
std::ostream& operator<< (std::ostream& os, const RouteCase& c)
{
    return os << c.name;
}

// The width and quintic masks hold two bits per settled style, starting at bit 2 x style. Width
// 0x20 is code 2 for style 2, which means 8 lanes; code 1 means 4, and codes 0 and 3 mean scalar.
// Quintic codes 1, 2 and 3 select engines 1, 4 and 5, so 0x08 gives style 1 engine 4. The Eco mask
// has one bit per style: 0x2 is style 1.
Saturator::BlockState blockOf (int n, int style, bool eco, int32_t width, int32_t quintic, int32_t ecoStyles,
                               bool ecoAllowed = true, bool native = true, float drive = 0.5f)
{
    Saturator::BlockState s;
    s.n = n;
    s.drive = drive;
    s.settledStyle = style;
    s.eco = eco;
    s.nativeBlocks = native;
    s.ecoNativeAllowed = ecoAllowed;
    s.widthMask = width;
    s.quinticMask = quintic;
    s.ecoStyleMask = ecoStyles;
    return s;
}

// A value-initialised route stands for the per-sample path; the expected native routes list
// native, style, Eco, engine and width in that order.
constexpr Saturator::BlockRoute perSample{};

class BlockRouting : public ::testing::TestWithParam<RouteCase>
{
};

TEST_P (BlockRouting, ChoosesTheMember)
{
    // The decision depends only on the block description, so it can be tested without preparing a
    // saturator.
    EXPECT_EQ (Saturator::routeBlock (GetParam().state), GetParam().route);
}

// A native route needs at least 32 samples, a non-zero drive and a settled style; -1 marks a
// cross-fade. Without Eco, either a width or an engine code is enough, and with the native tanh
// off the engine falls back to 0 while the width still counts. With Eco, the quintic mask is
// ignored: a vector width is enough by itself, but the scalar member also needs its style bit,
// permission and native blocks.
INSTANTIATE_TEST_SUITE_P (
    Table, BlockRouting,
    ::testing::Values (
        RouteCase{ "Short31", blockOf (31, 0, false, 2, 1, 15), perSample },
        RouteCase{ "Length32", blockOf (32, 0, false, 2, 0, 15), { true, 0, false, 0, 8 } },
        RouteCase{ "ZeroDrive", blockOf (1024, 0, false, 2, 1, 15, true, true, 0.0f), perSample },
        RouteCase{ "CrossFade", blockOf (1024, -1, false, 0xFF, 0xFF, 15), perSample },
        RouteCase{ "EcoPunchWidth8", blockOf (256, 2, true, 0x20, 0, 0), { true, 2, true, 0, 8 } },
        RouteCase{ "EcoVintageBitClear", blockOf (256, 1, true, 0, 0, 0xD), perSample },
        RouteCase{ "EcoVintageBitSet", blockOf (256, 1, true, 0, 0, 0x2), { true, 1, true, 0, 0 } },
        RouteCase{ "EcoVintageNotAllowed", blockOf (256, 1, true, 0, 0, 0x2, false), perSample },
        RouteCase{ "EcoNativeOff", blockOf (256, 1, true, 0, 0, 0x2, true, false), perSample },
        RouteCase{ "EcoIgnoresQuintic", blockOf (256, 0, true, 0, 3, 0), perSample },
        RouteCase{ "FatJ1", blockOf (256, 3, false, 0, 0x40, 15), { true, 3, false, 1, 0 } },
        RouteCase{ "FatEngineIIgnoresWidth", blockOf (256, 3, false, 0xFF, 0, 15), perSample },
        RouteCase{ "ClassicJ4bScalarFront", blockOf (256, 0, false, 0, 3, 15), { true, 0, false, 5, 0 } },
        RouteCase{ "VintageJ4Width4", blockOf (256, 1, false, 0x04, 0x08, 15), { true, 1, false, 4, 4 } },
        RouteCase{ "PunchWidthCode3IsScalar", blockOf (256, 2, false, 0x30, 0x10, 15), { true, 2, false, 1, 0 } },
        RouteCase{ "QuinticNeedsNativeTanh", blockOf (256, 0, false, 1, 1, 15, true, false), { true, 0, false, 0, 4 } },
        RouteCase{ "WidthCodeOfOtherStyle", blockOf (256, 1, false, 0x02, 0, 15), perSample }),
    [] (const auto& info) { return std::string (info.param.name); });

// processBlock hands the whole block to the member its masks select, with its width.
TEST (BlockRouting, ProcessBlockRunsTheRoutedMember)
{
    struct Case
    {
        const char* name;
        int style;
        bool eco;
        int32_t width, quintic, ecoStyles;
        Member member;
        int memberWidth;
    };
    using S = Saturator;
    // The expected members follow from the masks. Quintic 0xC is code 3 for style 1, hence engine
    // 5, and width 0x4 is code 1 for the same style, hence 4 lanes. FatJ4 sets all width bits on
    // purpose, yet the member must still get width 0.
    const Case cases[] = {
        { "Classic2xWidth4", 0, false, 0x1, 0, 15, &S::processNativeBlock<0, false, 0, false>, 4 },
        { "Classic2xWidth8", 0, false, 0x2, 0, 15, &S::processNativeBlock<0, false, 0, false>, 8 },
        { "VintageJ4bWidth4", 1, false, 0x4, 0xC, 15, &S::processNativeBlock<1, false, 5, false>, 4 },
        { "PunchJ1Scalar", 2, false, 0, 0x10, 15, &S::processNativeBlock<2, false, 1, false>, 0 },
        { "FatJ4", 3, false, 0xFF, 0x80, 15, &S::processNativeBlock<3, false, 4, false>, 0 },
        { "PunchEcoWidth8", 2, true, 0x20, 0, 0, &S::processNativeBlock<2, true, 0, false>, 8 },
        { "VintageEcoRule", 1, true, 0, 0, 0x2, &S::processNativeBlock<1, true, 0, false>, 0 },
        { "FatEcoRule", 3, true, 0, 0, 0x8, &S::processNativeBlock<3, true, 0, false>, 0 },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        // Dynamic is settled at 50 % and the block is 500 samples long, so neither a short block
        // nor a zero amount can divert the route.
        Saturator s = makeSaturator (c.style, c.eco, c.eco ? 48000.0f : 96000.0f, Dynamic::settled50, true);
        s.nativeWidthMask = c.width;
        s.quinticKernelMask = c.quintic;
        s.ecoNativeStyleMask = c.ecoStyles;
        // Copied after the masks are set, so the dispatched run and the direct call start from the
        // same state and settings.
        Saturator k = s;
        std::vector<float> a = steps (500), b = a;
        s.processBlock (a.data(), 500);
        (k.*c.member) (b.data(), 500, c.memberWidth);
        // Exact equality is right here, since both sides should have run the same member; another
        // engine could pass a tolerance but would hardly match in every sample.
        for (size_t i = 0; i < a.size(); ++i)
            ASSERT_EQ (a[i], b[i]) << i;
    }
}
} // namespace
