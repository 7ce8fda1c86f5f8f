// Decision rules of the saturator's kernel trials from injected agreement and times, and the
// trials' process-wide caches.
#include "Saturator.h"
#include "dsp/CpuFeatures.h"
#include "dsp/saturation/SaturatorTrials.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

namespace
{
using GraveloxSaturatorTrials::WidthCandidate;

struct WidthCase
{
    const char* name;
    double perSample;
    WidthCandidate width4, width8;
    int code;
};
std::ostream& operator<< (std::ostream& os, const WidthCase& c) { return os << c.name; }

class WidthRule : public ::testing::TestWithParam<WidthCase>
{
};

TEST_P (WidthRule, Code)
{
    const auto& c = GetParam();
    EXPECT_EQ (GraveloxSaturatorTrials::chooseWidthCode (c.perSample, c.width4, c.width8), c.code);
}

INSTANTIATE_TEST_SUITE_P (
    Injected, WidthRule,
    ::testing::Values (WidthCase { "BothSlower", 1.0, { true, true, 0.96 }, { true, true, 0.99 }, 0 },
                       WidthCase { "JustBelowMargin", 1.0, { true, true, 0.9499 }, { true, true, 1.2 }, 1 },
                       WidthCase { "AtMarginFails", 1.0, { true, true, 0.95 }, { false, false, 0.0 }, 0 },
                       WidthCase { "EightFaster", 1.0, { true, true, 0.7 }, { true, true, 0.5 }, 2 },
                       WidthCase { "FourFaster", 1.0, { true, true, 0.5 }, { true, true, 0.7 }, 1 },
                       WidthCase { "TieKeepsFour", 1.0, { true, true, 0.6 }, { true, true, 0.6 }, 1 },
                       WidthCase { "FastestDeviates", 1.0, { true, true, 0.8 }, { true, false, 0.3 }, 1 },
                       WidthCase { "NoAvx2", 1.0, { true, true, 0.8 }, { false, false, 0.0 }, 1 },
                       WidthCase { "NoneAgree", 1.0, { true, false, 0.2 }, { true, false, 0.2 }, 0 },
                       WidthCase { "ZeroReference", 0.0, { true, true, 0.0 }, { true, true, 0.0 }, 0 },
                       WidthCase { "NaNReference", std::numeric_limits<double>::quiet_NaN(), { true, true, 0.1 }, { true, true, 0.1 }, 0 }),
    [] (const auto& info) { return std::string (info.param.name); });

TEST (TrialAgreement, FiniteAndWithinTolerance)
{
    const std::vector<float> ref = { 0.5f, -0.25f, 0.0f, 1.0f };
    auto out = ref;
    EXPECT_TRUE (GraveloxSaturatorTrials::outputsAgree (out.data(), ref.data(), 4));
    out[2] = 2.9e-5f;
    EXPECT_TRUE (GraveloxSaturatorTrials::outputsAgree (out.data(), ref.data(), 4));
    out[2] = 4e-5f; // one sample beyond the tolerance
    EXPECT_FALSE (GraveloxSaturatorTrials::outputsAgree (out.data(), ref.data(), 4));
    out = ref;
    out[3] = std::numeric_limits<float>::quiet_NaN();
    EXPECT_FALSE (GraveloxSaturatorTrials::outputsAgree (out.data(), ref.data(), 4));
    auto badRef = ref;
    badRef[0] = std::numeric_limits<float>::infinity();
    EXPECT_FALSE (GraveloxSaturatorTrials::outputsAgree (ref.data(), badRef.data(), 4));
    EXPECT_TRUE (GraveloxSaturatorTrials::outputsAgree (ref.data(), badRef.data(), 0));
}

// Each style's 2-bit code is a valid width code, 8-wide only with AVX2.
void expectValidWidthWord (int word, int styles)
{
    const bool avx2 = GraveloxDSP::cpuFeatures()->avx2;
    for (int s = 0; s < styles; ++s)
    {
        const int code = (word >> (2 * s)) & 3;
        EXPECT_NE (code, 3);
        if (! avx2)
        {
            EXPECT_NE (code, 2);
        }
    }
    EXPECT_EQ (word >> (2 * styles), 0);
}

TEST (WidthTrial, CachedPerRateAndEcoFlag)
{
    const float rate = 44100.0f * 3.0f; // a rate no other test measures
    const int before = GraveloxSaturatorTrials::timedTrials();
    const int eco = Saturator::benchmarkNativeBlock (rate, true);
    const int afterFirst = GraveloxSaturatorTrials::timedTrials();
    EXPECT_GT (afterFirst, before);
    expectValidWidthWord (eco, 3);

    EXPECT_EQ (Saturator::benchmarkNativeBlock (rate, true), eco);
    EXPECT_EQ (GraveloxSaturatorTrials::timedTrials(), afterFirst);

    // The other flag is its own key.
    const int oversampled = Saturator::benchmarkNativeBlock (rate, false);
    EXPECT_GT (GraveloxSaturatorTrials::timedTrials(), afterFirst);
    expectValidWidthWord (oversampled, 3);

    const int count = GraveloxSaturatorTrials::timedTrials();
    EXPECT_EQ (Saturator::benchmarkNativeBlock (0.0f, false), 0);
    EXPECT_EQ (Saturator::benchmarkNativeBlock (std::numeric_limits<float>::quiet_NaN(), true), 0);
    EXPECT_EQ (GraveloxSaturatorTrials::timedTrials(), count);
}
} // namespace
