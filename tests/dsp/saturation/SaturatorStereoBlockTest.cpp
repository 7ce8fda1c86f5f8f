// Saturator::processStereoBlock against the two single calls it stands for: outputs and states
// bit for bit, for every style, quality and kernel choice, and where the pair must fall back.
#include "dsp/saturation/Saturator.h"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <limits>
#include <random>
#include <string>
#include <vector>

namespace
{
// Indexed by the number passed to setStyle, which is not the settled style index: Vintage is 3
// here but occupies the second field in the kernel masks.
const char* const styleNames[] = { "Clean", "Warm", "Punch", "Vintage", "Fat" };
// Indexed by quality, where quality q runs at 2^q times the base rate.
const char* const qualityNames[] = { "Eco", "2x", "4x", "8x" };

// The saturator as the processor sets it up, with the kernel choice words it copies every block:
// width code c for styles 0..2, engine code e for styles 0..3 (Eco: e != 0 allows every member).
Saturator makeSaturator (int style, int quality, int widthCode, int engineCode, float dynamicPercent)
{
    // Dynamic and style are set before prepare, so every saturator starts settled; tests that want
    // a ramp or a cross-fade change it afterwards.
    Saturator s;
    s.setStyle (style);
    s.ecoMode = s.ecoQualitySelected = quality == 0;
    s.nativeBlocksEnabled = true;
    s.setCharacter (0, dynamicPercent, 0);
    // Quality 0 to 3 gives 48, 96, 192 and 384 kHz.
    s.prepare (48000.0f * (float)(1 << quality));
    s.externalDcFilter = true;
    // Multiplying by 0x15 (binary 010101) copies the two-bit code into the fields of settled
    // styles 0 to 2: code 2 becomes 0x2A. The factor 0x55 below does the same for four styles, so
    // code 3 becomes 0xFF. Codes must stay within 0 to 3, or they would spill into the next field.
    s.nativeWidthMask = widthCode * 0x15;
    s.quinticKernelMask = quality == 0 ? 0 : engineCode * 0x55;
    s.ecoNativeStyleMask = quality == 0 ? (engineCode != 0 ? 15 : 0) : 15;
    s.setSaturationAmount (0.7f, 12.0f, -1.0f, -1.0f);
    return s;
}

std::vector<float> noise (int n, unsigned seed, bool nonFinite)
{
    std::mt19937 rng (seed);
    std::uniform_real_distribution<float> d (-1.2f, 1.2f);
    std::vector<float> x ((size_t)n);
    for (auto& v : x)
        v = d (rng);
    // Puts a NaN at index 40, minus infinity at 341, NaN at 642 and so on. Two seeds give two
    // different noises but the same positions, so both channels meet bad samples at the same time.
    if (nonFinite)
        for (int i = 40; i < n; i += 301)
            x[(size_t)i] =
                (i / 301) % 2 == 0 ? std::numeric_limits<float>::quiet_NaN() : -std::numeric_limits<float>::infinity();
    return x;
}

std::vector<float> sines (int n)
{
    std::vector<float> x ((size_t)n);
    for (int i = 0; i < n; ++i)
        x[(size_t)i] = (float)(0.7 * std::sin (0.021 * i) + 0.3 * std::sin (0.63 * i + 0.2));
    return x;
}

// Stricter than ==: it tells 0 from -0 and accepts two NaNs with the same bits. T must have no
// padding bytes, because their content is undefined and would be compared too.
template <typename T> bool sameBits (const T& a, const T& b)
{
    return std::memcmp (&a, &b, sizeof (T)) == 0;
}

// Compares the carried state field by field. Whole saturators cannot go through sameBits, as
// padding between members could differ. A state field added to the saturator has to be added here,
// or a difference in it shows up only if it reaches the output.
void expectSameState (const Saturator& a, const Saturator& b)
{
    for (int h = 0; h < 5; ++h)
        EXPECT_TRUE (sameBits (a.inputHistory[h], b.inputHistory[h])) << "history " << h;
    EXPECT_TRUE (sameBits (a.controlState, b.controlState)); // no padding: 64 bytes of fields
    EXPECT_TRUE (sameBits (a.punchEnvelope, b.punchEnvelope));
    EXPECT_TRUE (sameBits (a.ecoOutputDelay, b.ecoOutputDelay));
    EXPECT_TRUE (sameBits (a.lastOutput, b.lastOutput));
    EXPECT_TRUE (sameBits (a.dynamic.currentValue, b.dynamic.currentValue));
    EXPECT_EQ (a.dynamic.countdown, b.dynamic.countdown);
    EXPECT_EQ (a.fatState.valid, b.fatState.valid);
    EXPECT_TRUE (sameBits (a.fatState.previous, b.fatState.previous));
    EXPECT_TRUE (sameBits (a.fatState.beforePrevious, b.fatState.beforePrevious));
    // Both stages have the same type, so pointers to members let one loop body check them.
    for (const auto stage : { &Saturator::polynomialStage, &Saturator::tableTanhStage })
    {
        const ADAA &x = a.*stage, &y = b.*stage;
        EXPECT_TRUE (sameBits (x.lastInput, y.lastInput));
        EXPECT_TRUE (sameBits (x.previousInput, y.previousInput));
        EXPECT_TRUE (sameBits (x.lastSecond, y.lastSecond));
        EXPECT_TRUE (sameBits (x.lastDifference, y.lastDifference));
    }
    EXPECT_TRUE (sameBits (a.mainTanhI.history, b.mainTanhI.history));
    EXPECT_EQ (a.mainTanhI.pending, b.mainTanhI.pending);
    EXPECT_TRUE (sameBits (a.mainTanhH2.lastInput, b.mainTanhH2.lastInput));
    EXPECT_TRUE (sameBits (a.mainTanhH2.lastLocal, b.mainTanhH2.lastLocal));
    EXPECT_TRUE (sameBits (a.mainTanhH2.lastFirst, b.mainTanhH2.lastFirst));
    EXPECT_EQ (a.mainTanhH2.region, b.mainTanhH2.region);
    EXPECT_EQ (a.mainTanhH2.firstValid, b.mainTanhH2.firstValid);
    EXPECT_EQ (a.vintageMagneticsActive, b.vintageMagneticsActive);
    const auto& va = a.vintageMagnetics;
    const auto& vb = b.vintageMagnetics;
    EXPECT_TRUE (sameBits (va.smoothedInput, vb.smoothedInput));
    EXPECT_TRUE (sameBits (va.centre, vb.centre));
    EXPECT_TRUE (sameBits (va.centreEnergy, vb.centreEnergy));
    EXPECT_TRUE (sameBits (va.residualEnergy, vb.residualEnergy));
    EXPECT_TRUE (sameBits (va.envelope, vb.envelope));
    EXPECT_EQ (va.decimationCount, vb.decimationCount);
}

// Settings changes made between calls, to both pairs alike.
using Change = std::function<void (Saturator&, Saturator&, size_t call)>;

// The lengths sum to 2114 and include an empty call, calls too short for a native block, and an
// odd 1023. The change callbacks refer to positions in this list, so reordering it moves their
// settings to other calls.
const std::vector<int> callLengths = { 0, 1, 3, 511, 512, 1023, 64 };

// Runs the calls as processStereoBlock on one pair and as two single calls on a copy, then
// compares every output bit, the states, and one further single block of each saturator.
void expectStereoEqualsSingles (Saturator left, Saturator right, bool nonFinite, const Change& change,
                                bool sameObject = false)
{
    // The copies are taken before anything runs, so both pairs start from identical state.
    Saturator singleLeft = left, singleRight = right;
    int total = 0;
    for (int n : callLengths)
        total += n;
    // The channels carry different signals, so a kernel that swapped or mixed its lanes would be
    // caught.
    const auto l = noise (total + 300, 77, nonFinite),
               r = nonFinite ? noise (total + 300, 78, true) : sines (total + 300);
    std::vector<float> a = l, b = r, c = l, d = r;

    // With sameObject, left stands for both channels on the stereo side and singleLeft on the
    // other. The single calls then run one after the other on one state, and the stereo call must
    // give that same sequence. The separate right copies stay untouched until the hand-over.
    Saturator& stereoRight = sameObject ? left : right;
    Saturator& singlesRight = sameObject ? singleLeft : singleRight;
    size_t at = 0;
    for (size_t call = 0; call < callLengths.size(); ++call)
    {
        const int n = callLengths[call];
        Saturator::processStereoBlock (left, stereoRight, a.data() + at, b.data() + at, n);
        singleLeft.processBlock (c.data() + at, n);
        singlesRight.processBlock (d.data() + at, n);
        // For an empty call this compares zero bytes and passes. Checking after each call names
        // the first one that differs.
        ASSERT_EQ (0, std::memcmp (a.data() + at, c.data() + at, sizeof (float) * (size_t)n)) << "left, call " << call;
        ASSERT_EQ (0, std::memcmp (b.data() + at, d.data() + at, sizeof (float) * (size_t)n)) << "right, call " << call;
        at += (size_t)n;
        // An empty function object means no changes between calls.
        if (change)
        {
            // The callback must act on both pairs in the same way; deciding from state, as the
            // kernel test does, works because the two pairs should hold equal state here.
            change (left, stereoRight, call);
            change (singleLeft, singlesRight, call);
        }
    }
    {
        SCOPED_TRACE ("left state");
        expectSameState (left, singleLeft);
    }
    {
        SCOPED_TRACE ("right state");
        expectSameState (right, singleRight);
    }

    // The hand-over: one more single block from each state.
    left.processBlock (a.data() + at, 300);
    singleLeft.processBlock (c.data() + at, 300);
    right.processBlock (b.data() + at, 300);
    singleRight.processBlock (d.data() + at, 300);
    // Covers the full buffers, the 300 hand-over samples included.
    EXPECT_EQ (0, std::memcmp (a.data(), c.data(), sizeof (float) * a.size()));
    EXPECT_EQ (0, std::memcmp (b.data(), d.data(), sizeof (float) * b.size()));
}

//==============================================================================
struct KernelCase
{
    // An owned string, because the name is assembled at run time and must outlive the function
    // that builds it.
    std::string name;
    int style;
    int quality;
    int engineCode;
};
void PrintTo (const KernelCase& c, std::ostream* os)
{
    *os << c.name;
}

// Eco has two engine codes, off and on, and the other qualities have four, which gives 5 x (2 + 3
// x 4) = 70 cases. Style 3 with quality 2 and engine 1 is named Vintage4xE1.
std::vector<KernelCase> kernelCases()
{
    std::vector<KernelCase> cases;
    for (int style = 0; style < 5; ++style)
        for (int quality = 0; quality < 4; ++quality)
            for (int engine = 0; engine < (quality == 0 ? 2 : 4); ++engine)
                cases.push_back (
                    { std::string (styleNames[style]) + qualityNames[quality] + "E" + std::to_string (engine), style,
                      quality, engine });
    return cases;
}

class StereoKernels : public ::testing::TestWithParam<KernelCase>
{
};

// Every front-stage width, Dynamic 50 % and 0, with Dynamic and level changes between calls: the
// level after the 3-sample call, a Dynamic ramp after the 512-sample call (the 1023-sample call
// then ramps), and the ramp's end forced after it.
TEST_P (StereoKernels, EqualTwoSingleCalls)
{
    const auto& c = GetParam();
    const Change change = [] (Saturator& x, Saturator& y, size_t call)
    {
        for (auto* s : { &x, &y })
        {
            // Call numbers index callLengths from 0, so 2 is the 3-sample call, 4 the 512-sample
            // call and 5 the 1023-sample call.
            if (call == 2)
                s->setSaturationAmount (0.45f, 6.0f, -1.0f, -1.0f);
            // Ramps away from the current target, so the two starting values cover both
            // directions: 50 % falls to 0, and 0 rises to 30 %.
            if (call == 4)
                s->setCharacter (0, s->dynamicTarget > 0.0f ? 0.0f : 30.0f, 0);
            // Jumps to the target, so the last, 64-sample call runs settled whatever the rate. At
            // 384 kHz a 35 ms ramp would need 13440 samples to get there alone.
            if (call == 5)
                s->dynamic.setCurrentAndTargetValue (s->dynamic.target);
        }
    };
    for (int widthCode = 0; widthCode < 3; ++widthCode)
        for (const float dynamic : { 50.0f, 0.0f })
        {
            SCOPED_TRACE ("width code " + std::to_string (widthCode) + ", Dynamic " + std::to_string (dynamic));
            // Alternates between clean and non-finite input instead of doubling the number of
            // runs: width code 1 with engine 0 gets bad samples, width code 1 with engine 1 does
            // not.
            const bool nonFinite = (widthCode + c.engineCode) % 2 == 1;
            const Saturator s = makeSaturator (c.style, c.quality, widthCode, c.engineCode, dynamic);
            expectStereoEqualsSingles (s, s, nonFinite, change);
        }
}

INSTANTIATE_TEST_SUITE_P (EveryKernel, StereoKernels, ::testing::ValuesIn (kernelCases()),
                          [] (const auto& info) { return info.param.name; });

//==============================================================================
struct FallbackCase
{
    const char* name;
    // Applied to the right saturator before the first call, after both channels were made equal.
    std::function<void (Saturator& left, Saturator& right)> differ;
    bool sameObject;
};
void PrintTo (const FallbackCase& c, std::ostream* os)
{
    *os << c.name;
}

// Each entry makes the channels differ in one respect. Order matters within them: setCharacter
// followed by prepare leaves a settled new value, while setCharacter alone leaves one channel
// ramping. Likewise setStyle with reset gives a settled other style, and without it a running
// cross-fade.
const FallbackCase fallbackCases[] = {
    { "styles", [] (Saturator&, Saturator& r) { r.setStyle (3), r.reset(); }, false },
    { "crossFade", [] (Saturator&, Saturator& r) { r.setStyle (2); }, false },
    { "staticAndDynamic", [] (Saturator&, Saturator& r) { r.setCharacter (0, 0.0f, 0), r.prepare (r.sampleRate); },
      false },
    { "dynamicBelowFloor", [] (Saturator&, Saturator& r) { r.setCharacter (0, 1e-5f, 0), r.prepare (r.sampleRate); },
      false },
    { "oneRamping", [] (Saturator&, Saturator& r) { r.setCharacter (0, 20.0f, 0); }, false },
    { "rates", [] (Saturator&, Saturator& r) { r.prepare (r.sampleRate * 2.0f); }, false },
    { "windowsOutOfStep",
      [] (Saturator&, Saturator& r)
      {
          // Seven samples advance only the right channel's window counter, so the control windows
          // of the two channels no longer end together.
          float x[7] = { 0.1f, -0.2f, 0.3f, 0.5f, -0.6f, 0.2f, 0.05f };
          r.processBlock (x, 7);
      },
      false },
    { "referenceChunks", [] (Saturator&, Saturator& r) { r.referenceChunks = true; }, false },
    { "tableTanh", [] (Saturator&, Saturator& r) { r.nativeBlocksEnabled = false; }, false },
    { "kernels", [] (Saturator&, Saturator& r) { r.nativeWidthMask = 0, r.quinticKernelMask = 0x55; }, false },
    { "level", [] (Saturator&, Saturator& r) { r.setSaturationAmount (0.3f, 20.0f, -1.0f, -1.0f); }, false },
    { "sameSaturator", [] (Saturator&, Saturator&) {}, true },
};

class StereoFallback : public ::testing::TestWithParam<std::tuple<FallbackCase, int>>
{
};

// Different settings per channel: the pair equals the two single calls, paired or not.
TEST_P (StereoFallback, EqualTwoSingleCalls)
{
    const auto& [c, quality] = GetParam();
    // Width code 1 and engine code 3 choose native kernels in each quality, so before the change
    // is applied the two channels have everything in common that pairing could ask for.
    Saturator left = makeSaturator (0, quality, 1, 3, 50.0f);
    Saturator right = left;
    c.differ (left, right);
    expectStereoEqualsSingles (left, right, false, {}, c.sameObject);
}

// 12 differences x 4 qualities = 48 cases.
INSTANTIATE_TEST_SUITE_P (Cases, StereoFallback,
                          ::testing::Combine (::testing::ValuesIn (fallbackCases), ::testing::Range (0, 4)),
                          [] (const auto& info) {
                              // Joins the two parameters into one name, such as rates2x for
                              // quality 1; test names must be unique within the suite.
                              return std::string (std::get<0> (info.param).name) +
                                     qualityNames[std::get<1> (info.param)];
                          });
} // namespace
