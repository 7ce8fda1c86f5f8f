/*
 * Pins the exact text of the parameter identifiers built for bands, ranges and detector overrides,
 * with one parameterised test comparing each result with a literal, so a change in naming shows up
 * as a failed case.
 */
#include "dsp/multiband/GraveloxMB.h"

#include <gtest/gtest.h>

namespace
{
struct Case
{
    const char* name;
    juce::String actual;
    const char* expected;
};

std::ostream& operator<< (std::ostream& os, const Case& c)
{
    return os << c.name;
}

class BandIdentifiers : public ::testing::TestWithParam<Case>
{
};

TEST_P (BandIdentifiers, Builds)
{
    EXPECT_EQ (GetParam().actual, GetParam().expected);
}

// The number in the text is the index plus one: band 1 gives mb2_ and range 4 gives mbRange5.
// Index 0 keeps the plain names, except for the override, which is numbered from 1. A key that is
// not per-band, or differs in case, comes back unchanged, and band 7 still builds mb8_.
INSTANTIATE_TEST_SUITE_P (
    Rules, BandIdentifiers,
    ::testing::Values (Case{ "Band0Key", GraveloxMB::bandId (0, "threshold"), "threshold" },
                       Case{ "Band1Key", GraveloxMB::bandId (1, "threshold"), "mb2_threshold" },
                       Case{ "Band2Ratio", GraveloxMB::bandId (2, "ratio"), "mb3_ratio" },
                       Case{ "Band4Style", GraveloxMB::bandId (4, "compressorHarmonics"), "mb5_compressorHarmonics" },
                       Case{ "NonBandKeyPasses", GraveloxMB::bandId (3, "power"), "power" },
                       Case{ "CaseSensitive", GraveloxMB::bandId (2, "Ratio"), "Ratio" },
                       Case{ "Range0Low", GraveloxMB::rangeId (0, false), "compBandLow" },
                       Case{ "Range0High", GraveloxMB::rangeId (0, true), "compBandHigh" },
                       Case{ "Range1Low", GraveloxMB::rangeId (1, false), "mbRange2Low" },
                       Case{ "Range4High", GraveloxMB::rangeId (4, true), "mbRange5High" },
                       Case{ "Override0", GraveloxMB::detectorOverrideId (0), "mbDetector1Override" },
                       Case{ "Unchecked", GraveloxMB::bandId (7, "gain"), "mb8_gain" }),
    [] (const auto& info) { return std::string (info.param.name); });
} // namespace
