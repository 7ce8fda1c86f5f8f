// Decision rules of the saturator's kernel trials from injected agreement and times, and the
// trials' process-wide caches.
#include "dsp/saturation/SaturatorTrials.h"
#include "dsp/CpuFeatures.h"
#include "dsp/saturation/Saturator.h"

#include <juce_core/juce_core.h>

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

namespace
{
using GraveloxSaturatorTrials::WidthCandidate;

// One decision of the width rule: the per-sample reference time, the two vector candidates and the
// code expected for them. Code 0 keeps the per-sample form, 1 takes four lanes and 2 takes eight.
struct WidthCase
{
    const char* name;
    double perSample;
    // In the rows below the first flag is false where the width is not available, the second where
    // its output deviates, and the number is its time in the same unit as perSample.
    WidthCandidate width4, width8;
    int code;
};
// GoogleTest finds this overload by argument-dependent lookup and prints the case's name in a
// failure message instead of the struct's raw bytes.
std::ostream& operator<< (std::ostream& os, const WidthCase& c)
{
    return os << c.name;
}

class WidthRule : public ::testing::TestWithParam<WidthCase>
{
};

TEST_P (WidthRule, Code)
{
    const auto& c = GetParam();
    EXPECT_EQ (GraveloxSaturatorTrials::chooseWidthCode (c.perSample, c.width4, c.width8), c.code);
}

// The rows bracket a strict margin of 0.95 of the reference: against 1.0, a time of 0.9499 wins
// and 0.95 does not. Below the margin the faster width wins and a tie goes to four lanes. A zero
// reference gives a margin of 0, which a time of 0 is not below, and ordered comparisons with NaN
// are false, so both expect code 0. The lambda supplies the test suffixes, which must be unique
// and free of spaces and punctuation.
INSTANTIATE_TEST_SUITE_P (
    Injected, WidthRule,
    ::testing::Values (
        WidthCase{ "BothSlower", 1.0, { true, true, 0.96 }, { true, true, 0.99 }, 0 },
        WidthCase{ "JustBelowMargin", 1.0, { true, true, 0.9499 }, { true, true, 1.2 }, 1 },
        WidthCase{ "AtMarginFails", 1.0, { true, true, 0.95 }, { false, false, 0.0 }, 0 },
        WidthCase{ "EightFaster", 1.0, { true, true, 0.7 }, { true, true, 0.5 }, 2 },
        WidthCase{ "FourFaster", 1.0, { true, true, 0.5 }, { true, true, 0.7 }, 1 },
        WidthCase{ "TieKeepsFour", 1.0, { true, true, 0.6 }, { true, true, 0.6 }, 1 },
        WidthCase{ "FastestDeviates", 1.0, { true, true, 0.8 }, { true, false, 0.3 }, 1 },
        WidthCase{ "NoAvx2", 1.0, { true, true, 0.8 }, { false, false, 0.0 }, 1 },
        WidthCase{ "NoneAgree", 1.0, { true, false, 0.2 }, { true, false, 0.2 }, 0 },
        WidthCase{ "ZeroReference", 0.0, { true, true, 0.0 }, { true, true, 0.0 }, 0 },
        WidthCase{
            "NaNReference", std::numeric_limits<double>::quiet_NaN(), { true, true, 0.1 }, { true, true, 0.1 }, 0 }),
    [] (const auto& info) { return std::string (info.param.name); });

TEST (TrialAgreement, FiniteAndWithinTolerance)
{
    // ref[2] is 0, so a value written to out[2] is itself the deviation: 2.9e-5 still agrees and
    // 4e-5 no longer does.
    const std::vector<float> ref = { 0.5f, -0.25f, 0.0f, 1.0f };
    auto out = ref;
    EXPECT_TRUE (GraveloxSaturatorTrials::outputsAgree (out.data(), ref.data(), 4));
    out[2] = 2.9e-5f;
    EXPECT_TRUE (GraveloxSaturatorTrials::outputsAgree (out.data(), ref.data(), 4));
    out[2] = 4e-5f; // one sample beyond the tolerance
    EXPECT_FALSE (GraveloxSaturatorTrials::outputsAgree (out.data(), ref.data(), 4));
    // Undoes the deviation in out[2], so that the NaN alone decides the next result.
    out = ref;
    out[3] = std::numeric_limits<float>::quiet_NaN();
    EXPECT_FALSE (GraveloxSaturatorTrials::outputsAgree (out.data(), ref.data(), 4));
    auto badRef = ref;
    // A non-finite sample on the reference side must fail the comparison too, even though the
    // other side is finite.
    badRef[0] = std::numeric_limits<float>::infinity();
    EXPECT_FALSE (GraveloxSaturatorTrials::outputsAgree (ref.data(), badRef.data(), 4));
    // A count of 0 leaves nothing to disagree about, so the infinity in badRef[0] has no effect.
    EXPECT_TRUE (GraveloxSaturatorTrials::outputsAgree (ref.data(), badRef.data(), 0));
}

// Each style's 2-bit code is a valid width code, 8-wide only with AVX2.
void expectValidWidthWord (int word, int styles)
{
    const bool avx2 = GraveloxDSP::cpuFeatures()->avx2;
    for (int s = 0; s < styles; ++s)
    {
        // Style s owns bits 2s and 2s + 1, lowest style first. The word 0x2A is binary 10 10 10,
        // so it reads as code 2 for three styles.
        const int code = (word >> (2 * s)) & 3;
        EXPECT_NE (code, 3);
        if (! avx2)
        {
            EXPECT_NE (code, 2);
        }
    }
    // Nothing may be set above the last field; with three styles that means bit 6 and up.
    EXPECT_EQ (word >> (2 * styles), 0);
}

TEST (WidthTrial, CachedPerRateAndEcoFlag)
{
    const float rate = 44100.0f * 3.0f; // a rate no other test measures
    // The counter is process-wide and other tests add to it, so only differences between readings
    // mean anything.
    const int before = GraveloxSaturatorTrials::timedTrials();
    const int eco = Saturator::benchmarkNativeBlock (rate, true);
    const int afterFirst = GraveloxSaturatorTrials::timedTrials();
    EXPECT_GT (afterFirst, before);
    expectValidWidthWord (eco, 3);

    // The second call with the same rate and flag must return the stored word and leave the trial
    // counter where it was.
    EXPECT_EQ (Saturator::benchmarkNativeBlock (rate, true), eco);
    EXPECT_EQ (GraveloxSaturatorTrials::timedTrials(), afterFirst);

    // The other flag is its own key.
    const int oversampled = Saturator::benchmarkNativeBlock (rate, false);
    EXPECT_GT (GraveloxSaturatorTrials::timedTrials(), afterFirst);
    expectValidWidthWord (oversampled, 3);

    const int count = GraveloxSaturatorTrials::timedTrials();
    // A rate of zero or NaN yields the word 0, which selects the per-sample form for every style,
    // and must return before any timing starts, as the unchanged counter shows.
    EXPECT_EQ (Saturator::benchmarkNativeBlock (0.0f, false), 0);
    EXPECT_EQ (Saturator::benchmarkNativeBlock (std::numeric_limits<float>::quiet_NaN(), true), 0);
    EXPECT_EQ (GraveloxSaturatorTrials::timedTrials(), count);
}

//==============================================================================
using GraveloxSaturatorTrials::candidateCount;
using GraveloxSaturatorTrials::ScenarioTimes;

// Sweeps 0 and 1 start at candidate 0, sweeps 2 and 3 at candidate 2; even sweeps count up and odd
// ones count down, both wrapping at six. No candidate keeps the same position through the four
// sweeps, so a drift in speed does not fall on one candidate alone.
TEST (EngineTrial, SweepOrdersAlternate)
{
    using Order = std::array<int, candidateCount>;
    EXPECT_EQ (GraveloxSaturatorTrials::sweepOrder (0), (Order{ 0, 1, 2, 3, 4, 5 }));
    EXPECT_EQ (GraveloxSaturatorTrials::sweepOrder (1), (Order{ 0, 5, 4, 3, 2, 1 }));
    EXPECT_EQ (GraveloxSaturatorTrials::sweepOrder (2), (Order{ 2, 3, 4, 5, 0, 1 }));
    EXPECT_EQ (GraveloxSaturatorTrials::sweepOrder (3), (Order{ 2, 1, 0, 5, 4, 3 }));
}

// Translates a candidate, a trial style index and the eco flag into the masks that force this
// kernel for this style. Candidate 4 for style 1 sets width code 1 and engine code 2, both shifted
// by 2 bits.
TEST (EngineTrial, CandidateMasks)
{
    using GraveloxSaturatorTrials::candidateMasks;
    const auto j4 = candidateMasks (4, 1, false);
    EXPECT_EQ (j4.width, 1 << 2);
    EXPECT_EQ (j4.quintic, 2 << 2);
    const auto fat = candidateMasks (5, 3, false);
    // Style index 3 has no width field, since the width word holds three styles only; its engine
    // code still goes to bits 6 and 7.
    EXPECT_EQ (fat.width, 0);
    EXPECT_EQ (fat.quintic, 3 << 6);
    const auto eco8 = candidateMasks (5, 2, true);
    EXPECT_EQ (eco8.width, 2 << 4);
    // At eco the engine mask stays empty. The style is enabled by its single bit in ecoStyles
    // instead, here 1 << 2 = 4.
    EXPECT_EQ (eco8.quintic, 0);
    EXPECT_EQ (eco8.ecoStyles, 4);
    EXPECT_TRUE (eco8.ecoAllowed);
    const auto reference = candidateMasks (0, 2, true);
    // Candidate 0 is the reference, so it sets no bit in any mask and leaves eco kernels off, even
    // when the eco flag is passed.
    EXPECT_EQ (reference.width | reference.quintic | reference.ecoStyles, 0);
    EXPECT_FALSE (reference.ecoAllowed);
}

// Injected measurements: each candidate's time per sweep as a factor of the reference's 1 ms.
struct Injected
{
    std::function<double (int style, int scenario, int candidate, int sweep)> factor = [] (int, int, int, int)
    { return 1.0; };
    std::function<bool (int style, int scenario, int candidate)> agrees = [] (int, int, int) { return true; };
    // Counts the measured pairs of style and scenario, which shows where quinticWord stops early.
    int calls = 0;

    // The returned function captures this object by pointer, so the Injected must outlive it and
    // must not be moved while it is in use.
    GraveloxSaturatorTrials::ScenarioMeasure measure()
    {
        return [this] (int style, int scenario, const std::array<bool, candidateCount>& available)
        {
            ++calls;
            ScenarioTimes t;
            for (int c = 0; c < candidateCount; ++c)
            {
                // An unavailable candidate is reported as not agreeing and with zero times, so a
                // rule that looked at times alone would wrongly take it for the fastest.
                t.agrees[(size_t)c] = available[(size_t)c] && agrees (style, scenario, c);
                // Five sweeps per candidate; a factor that depends on r can make a candidate win
                // in only some of them.
                for (int r = 0; r < 5; ++r)
                    t.seconds[(size_t)c][(size_t)r] =
                        available[(size_t)c] ? 1e-3 * factor (style, scenario, c, r) : 0.0;
            }
            return t;
        };
    }
};

// One expected word. Bits 0 to 5 hold three 2-bit width codes. From bit 8 an oversampled word
// holds four 2-bit engine codes, an eco word four single style flags.
struct WordCase
{
    const char* name;
    bool eco, avx2;
    std::function<void (Injected&)> setUp;
    uint32_t word;
};
std::ostream& operator<< (std::ostream& os, const WordCase& c)
{
    return os << c.name;
}

class EngineWord : public ::testing::TestWithParam<WordCase>
{
};

TEST_P (EngineWord, FromInjectedTimes)
{
    const auto& c = GetParam();
    // A fresh Injected starts with equal times and full agreement, so setUp states only what
    // differs from that.
    Injected in;
    c.setUp (in);
    EXPECT_EQ (GraveloxSaturatorTrials::quinticWord (c.eco, c.avx2, in.measure()), c.word);
}

// To read a word, split it into fields: 0xFC29 has width byte 0x29, codes 1, 2, 2 for styles 0 to
// 2, and engine byte 0xFC, codes 0, 3, 3, 3 for styles 0 to 3. Only style 0 has thus left J4b.
INSTANTIATE_TEST_SUITE_P (
    Injected, EngineWord,
    ::testing::Values (
        // Equal times: no challenger beats the incumbent J4b; J4b with width code 2.
        WordCase{ "StableJ4b", false, true, [] (Injected&) {}, 0xFF2Au },
        // Without AVX2 J4 is the incumbent (width code 1, engine code 2).
        WordCase{ "NoAvx2KeepsJ4", false, false, [] (Injected&) {}, 0xAA15u },
        // I native128 20 % faster than the J kernels everywhere wins for Classic.
        WordCase{ "ChallengerWins", false, true,
                  [] (Injected& in)
                  { in.factor = [] (int s, int, int c, int) { return s == 0 && c == 1 ? 0.8 : 1.0; }; },
                  0xFC29u },
        // Faster in only four of the six scenarios: no qualification.
        WordCase{ "ChallengerInFourScenarios", false, true,
                  [] (Injected& in)
                  { in.factor = [] (int s, int sc, int c, int) { return s == 0 && c == 1 && sc < 4 ? 0.5 : 1.0; }; },
                  0xFF2Au },
        // Faster in three of five sweeps only: no win in any scenario.
        WordCase{ "ChallengerInThreeSweeps", false, true,
                  [] (Injected& in)
                  { in.factor = [] (int s, int, int c, int r) { return s == 0 && c == 1 && r < 3 ? 0.5 : 1.0; }; },
                  0xFF2Au },
        // Of two qualifying challengers the lower mean wins: J1 (engine 1, width 0) over I scalar.
        WordCase{ "LowestMeanWins", false, true,
                  [] (Injected& in)
                  {
                      // Style 1 alone changes: J4b takes 2.0, J1 0.9, the scalar reference 1.0 and
                      // the rest 1.9. The engine byte 0xF7 then reads 3, 1, 3, 3 and the width
                      // byte 0x22 reads 2, 0, 2.
                      in.factor = [] (int s, int, int c, int)
                      { return s == 1 ? (c == 5 ? 2.0 : (c == 3 ? 0.9 : (c == 0 ? 1.0 : 1.9))) : 1.0; };
                  },
                  0xF722u },
        // The fastest J4b deviates once in Vintage: dropped, J4 stays.
        WordCase{ "DeviatingCandidateDropped", false, true,
                  [] (Injected& in)
                  {
                      // J4b is far ahead for every style, so the other three keep code 3 and only
                      // the single deviation in style 1 can explain its code 2.
                      in.factor = [] (int, int, int c, int) { return c == 5 ? 0.3 : 1.0; };
                      in.agrees = [] (int s, int sc, int c) { return ! (s == 1 && sc == 3 && c == 5); };
                  },
                  0xFB26u },
        // Every J kernel deviates for Punch: the width fallback picks the faster width.
        WordCase{ "AllJDroppedFallsBackToWidth", false, true,
                  [] (Injected& in)
                  {
                      // Candidate 2 is the eight-lane width. Its 0.9 lies below the 0.95 margin
                      // while candidate 1 stays at 1.0, so style 2 gets width code 2 with engine
                      // code 0.
                      in.factor = [] (int s, int, int c, int) { return s == 2 && c == 2 ? 0.9 : 1.0; };
                      in.agrees = [] (int s, int, int c) { return ! (s == 2 && c >= 3); };
                  },
                  0xCF2Au },
        // A dropped reference gives the style no bits at all.
        WordCase{ "ReferenceDropped", false, true,
                  [] (Injected& in)
                  { in.agrees = [] (int s, int sc, int c) { return ! (s == 3 && sc == 2 && c == 0); }; },
                  0x3F2Au },
        WordCase{ "EcoAllSlower", true, true,
                  [] (Injected& in) { in.factor = [] (int, int, int c, int) { return c == 0 ? 1.0 : 0.96; }; }, 0u },
        WordCase{ "EcoEightWideAndFat", true, true,
                  [] (Injected& in) {
                      // Candidate 5 is the fastest for each style, giving width code 2 three times
                      // (0x2A), and all four style flags are set (0xF00).
                      in.factor = [] (int, int, int c, int)
                      { return c == 0 ? 1.0 : (c == 5 ? 0.5 : (c == 3 ? 0.7 : 0.8)); };
                  },
                  0xF2Au },
        WordCase{ "EcoNoAvx2", true, false,
                  [] (Injected& in)
                  { in.factor = [] (int, int, int c, int) { return c == 0 ? 1.0 : (c == 4 ? 0.7 : 0.8); }; },
                  0xF15u },
        WordCase{ "EcoZeroReferenceTime", true, true,
                  [] (Injected& in) { in.factor = [] (int, int, int c, int) { return c == 0 ? 0.0 : 0.5; }; }, 0u }),
    [] (const auto& info) { return std::string (info.param.name); });

// Style 0 loses its reference at scenario 1, its second measurement, so it costs two calls; the
// other three styles run their six scenarios each, 20 calls in all. A dropped style is reported as
// -1, the others as candidate 5.
TEST (EngineTrial, DroppedReferenceSkipsTheStyle)
{
    Injected in;
    in.agrees = [] (int s, int sc, int c) { return ! (s == 0 && sc == 1 && c == 0); };
    std::array<int, 4> chosen{};
    GraveloxSaturatorTrials::quinticWord (false, true, in.measure(), &chosen);
    EXPECT_EQ (in.calls, 2 + 3 * 6);
    EXPECT_EQ (chosen, (std::array<int, 4>{ -1, 5, 5, 5 }));
}

// The fields of a measured word hold valid codes for the quality and CPU.
void expectValidEngineWord (uint32_t word, bool eco)
{
    const bool avx2 = GraveloxDSP::cpuFeatures()->avx2;
    // Masking with 0xFF and then checking three styles also proves that bits 6 and 7 are clear.
    expectValidWidthWord ((int)(word & 0xFF), 3);
    if (eco)
    {
        // An eco word ends after its four style flags, at bit 11, and any combination of these
        // flags is valid.
        EXPECT_EQ (word >> 12, 0u);
        return;
    }
    EXPECT_EQ (word >> 16, 0u);
    for (int s = 0; s < 4; ++s)
        if (! avx2)
        {
            // Engine code 3 is J4b, which needs AVX2. With AVX2 all four values of the field are
            // valid, so there is nothing to check.
            EXPECT_NE ((word >> (8 + 2 * s)) & 3, 3u);
        }
}

TEST (EngineTrial, CachedPerRateAndEcoFlag)
{
    const float rate = 16000.0f;
    GraveloxDSP::clearTrialCaches(); // an earlier test in this process may have measured the rate
    const int before = GraveloxSaturatorTrials::timedTrials();
    juce::String report;
    const uint32_t oversampled = Saturator::benchmarkQuinticBlock (rate, false, &report);
    const int afterFirst = GraveloxSaturatorTrials::timedTrials();
    EXPECT_GT (afterFirst, before);
    expectValidEngineWord (oversampled, false);
    // The report has four lines. Trimming first keeps a trailing line break from affecting the
    // count.
    EXPECT_EQ (juce::StringArray::fromLines (report.trim()).size(), 4) << report;

    juce::String again;
    EXPECT_EQ (Saturator::benchmarkQuinticBlock (rate, false, &again), oversampled);
    // The cache must return the report along with the word, not only fill it in on the measuring
    // call.
    EXPECT_EQ (again, report);
    EXPECT_EQ (GraveloxSaturatorTrials::timedTrials(), afterFirst);

    const uint32_t eco = Saturator::benchmarkQuinticBlock (rate, true, nullptr);
    EXPECT_GT (GraveloxSaturatorTrials::timedTrials(), afterFirst);
    expectValidEngineWord (eco, true);
}

// With the masks the processor derives from the measured words, every settled style at every
// quality matches the per-sample path.
TEST (EngineTrial, ChosenKernelsMatchThePerSamplePath)
{
    const float hostRate = 16000.0f;
    for (int k = 0; k < 3; ++k)
    {
        // The three passes are eco at 16 kHz, then the oversampled form at 32 kHz and 64 kHz.
        const bool eco = k == 0;
        const float rate = hostRate * (float)(1 << k);
        const uint32_t word = Saturator::benchmarkQuinticBlock (rate, eco, nullptr);
        // These are setStyle ids in the order of the trial's style indices 0 to 3: Classic,
        // Vintage, Punch, Fat. Warm, id 1, has no field in the word.
        for (int style : { 0, 3, 2, 4 })
        {
            Saturator s;
            s.setStyle (style);
            s.ecoMode = s.ecoQualitySelected = eco;
            s.nativeBlocksEnabled = true;
            s.setCharacter (0, 50.0f, 0);
            s.prepare (rate);
            s.externalDcFilter = true;
            s.setSaturationAmount (0.8f, 12.0f, -1.0f, -1.0f);
            // Copied before the masks are set, so both start from the same state and differ only
            // in the kernels they may use.
            Saturator r = s;
            s.nativeWidthMask = (int32_t)(word & 0xFF);
            // The upper part of the word means different things: engine codes when oversampled,
            // style flags at eco. Each goes to its own mask, and the other mask gets a neutral
            // value.
            s.quinticKernelMask = eco ? 0 : (int32_t)(word >> 8);
            s.ecoNativeStyleMask = eco ? (int32_t)(word >> 8) : 15;
            std::vector<float> a (3000), b;
            for (size_t i = 0; i < a.size(); ++i)
                a[i] = (float)(0.9 * std::sin (0.05 * (double)i) * std::sin (0.0011 * (double)i));
            b = a;
            // Six blocks of 500 samples carry state over block borders, where a kernel that stored
            // its history wrongly would show.
            for (size_t at = 0; at < a.size(); at += 500)
            {
                s.processBlock (a.data() + at, 500);
                if (eco)
                    r.processBlockOrder<true, true, false> (b.data() + at, 500);
                else
                    r.processBlockOrder<false, true, false> (b.data() + at, 500);
            }
            // The chosen kernels may round differently from the per-sample path, so this allows
            // 3e-5 per sample instead of asking for equal bits.
            for (size_t i = 0; i < a.size(); ++i)
                ASSERT_NEAR (a[i], b[i], 3e-5) << "style " << style << " rate " << rate << " sample " << i;
        }
    }
}
} // namespace
