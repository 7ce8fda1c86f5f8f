/*
 * Checks the scale on which preset files keep the reduction limit. In the cases here, 24.2 and
 * above lose 24.1, while 24.1 down to 0.1 lose 24.2, so 36.1 becomes 12 and 12.2 becomes -12.
 * Stored 0 is left free to mean unlimited.
 */
#include "presets/GraveloxPresetStore.h"

#include <gtest/gtest.h>

namespace
{
struct Case
{
    const char* name;
    double value;  // parameter value
    double stored; // value in the stored scale
};

std::ostream& operator<< (std::ostream& os, const Case& c)
{
    return os << c.name;
}

class ReductionLimitScale : public ::testing::TestWithParam<Case>
{
};

TEST_P (ReductionLimitScale, RoundTrips)
{
    const auto& c = GetParam();
    EXPECT_NEAR (GraveloxPresetStore::toStoredValue ("grLimit", c.value), c.stored, 1e-9);
    EXPECT_NEAR (GraveloxPresetStore::toStoredValue ("mb3_grLimit", c.value), c.stored, 1e-9);
    // Anything under 0.05 is stored as 0 and comes back as 0, so 0.04 does not survive the round
    // trip.
    EXPECT_NEAR (GraveloxPresetStore::fromStoredValue (c.stored), c.value < 0.05 ? 0.0 : c.value, 1e-9);
}

INSTANTIATE_TEST_SUITE_P (Cases, ReductionLimitScale,
                          ::testing::Values (Case{ "Unlimited", 0.0, 0.0 }, Case{ "BelowUnlimitedEdge", 0.04, 0.0 },
                                             Case{ "Limit12", 36.1, 12.0 }, Case{ "Limit35_9", 12.2, -12.0 },
                                             Case{ "Limit24", 24.1, -0.1 }, Case{ "Limit23_9", 24.2, 0.1 },
                                             Case{ "Limit0", 48.1, 24.0 }, Case{ "Limit48", 0.1, -24.1 }),
                          [] (const auto& info) { return std::string (info.param.name); });

TEST (ReductionLimitScale, OtherIdentifiersPassUnchanged)
{
    EXPECT_EQ (GraveloxPresetStore::toStoredValue ("threshold", 36.1), 36.1);
    // The bare id and its form with a band prefix are scaled; a longer id is not.
    EXPECT_EQ (GraveloxPresetStore::toStoredValue ("grLimitX", 36.1), 36.1);
}
} // namespace
