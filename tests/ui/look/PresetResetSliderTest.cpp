/*
 * Checks how PresetResetSlider maps a value from 0 to 48.1 to a track position and back, and who
 * handles its double-click. The mapping depends on meterZoomRange: the top of the track is 48.1,
 * values within the zoom fill the part from 0.035 upwards, and values below it, including the
 * unlimited 0, sit at 0. Worked numbers come first, then sweeps for round trips and for finite
 * results even with unusable zooms.
 */
#include "ui/look/PresetResetSlider.h"
#include "support/MouseEvents.h"

#include <gtest/gtest.h>

#include <ostream>

#include <cmath>

namespace
{
struct MappingCase
{
    const char* name;
    float zoom;
    double value;
    double position;
};

// GoogleTest finds this by argument-dependent lookup, so it stays in the namespace of MappingCase;
// failures then show the case name instead of raw bytes.
inline void PrintTo (const MappingCase& c, std::ostream* os)
{
    *os << c.name;
}

class ReductionLimitMapping : public ::testing::TestWithParam<MappingCase>
{
};

} // namespace

TEST_P (ReductionLimitMapping, WorkedValues)
{
    const auto& c = GetParam();
    PresetResetSlider slider;
    slider.setRange (0.0, 48.1, 0.1);
    slider.meterZoomRange = c.zoom;
    // The expected positions follow 0.035 + 0.965 x (value - (48.1 - zoom)) / zoom. For 36.1 at
    // zoom 24 that is 0.035 + 0.965 x 12 / 24 = 0.5175.
    EXPECT_NEAR (slider.valueToProportionOfLength (c.value), c.position, 1e-12);
}

INSTANTIATE_TEST_SUITE_P (
    Values, ReductionLimitMapping,
    ::testing::Values (MappingCase{ "top24", 24.0f, 48.1, 1.0 }, MappingCase{ "half24", 24.0f, 36.1, 0.5175 },
                       MappingCase{ "bottom24", 24.0f, 24.1, 0.035 }, MappingCase{ "offScale24", 24.0f, 24.0, 0.0 },
                       MappingCase{ "unlimited", 24.0f, 0.0, 0.0 }, MappingCase{ "belowHalfTenth", 24.0f, 0.04, 0.0 },
                       MappingCase{ "bottom48", 48.0f, 0.1, 0.035 },
                       MappingCase{ "aboveRangeClamps", 24.0f, 60.0, 1.0 },
                       MappingCase{ "negative", 48.0f, -3.0, 0.0 }),
    [] (const auto& info) { return std::string (info.param.name); });

TEST (PresetResetSlider, PositionsToValues)
{
    PresetResetSlider slider;
    // Half of 0.035 is the dividing point: 0.0175 already gives the lowest visible value, 48.1 -
    // 24 = 24.1, and a lower position gives 0.
    EXPECT_NEAR (slider.proportionOfLengthToValue (0.0175), 24.1, 1e-9);
    EXPECT_NEAR (slider.proportionOfLengthToValue (0.5175), 36.1, 1e-9);
    EXPECT_NEAR (slider.proportionOfLengthToValue (1.0), 48.1, 1e-9);
    EXPECT_EQ (slider.proportionOfLengthToValue (0.0174), 0.0); // lowest 0.0175: unlimited
    EXPECT_EQ (slider.proportionOfLengthToValue (0.0), 0.0);
    EXPECT_NEAR (slider.proportionOfLengthToValue (1.7), 48.1, 1e-9);
    slider.meterZoomRange = 48.0f;
    EXPECT_NEAR (slider.proportionOfLengthToValue (0.035), 0.1, 1e-9);
}

TEST (PresetResetSlider, EveryTenthInsideTheZoomRoundTrips)
{
    for (float zoom : { 4.0f, 8.0f, 12.0f, 24.0f, 36.0f, 48.0f })
    {
        PresetResetSlider slider;
        slider.meterZoomRange = zoom;
        double previous = -1.0;
        // lround keeps the first step on a whole tenth when the subtraction leaves a tiny binary
        // error; zoom 24 starts at 241 and zoom 48 at 1.
        for (int tenths = (int)std::lround ((48.1 - zoom) * 10.0); tenths <= 481; ++tenths)
        {
            const double v = tenths / 10.0;
            if (v < 0.05)
                continue;
            const double p = slider.valueToProportionOfLength (v);
            ASSERT_TRUE (std::isfinite (p));
            ASSERT_GT (p, previous) << v; // deeper limits sit lower
            previous = p;
            EXPECT_NEAR (slider.proportionOfLengthToValue (p), v, 1e-9) << "zoom " << zoom << " value " << v;
        }
    }
}

TEST (PresetResetSlider, EveryValueGivesAFinitePosition)
{
    PresetResetSlider slider;
    // Zero, negative and NaN zooms must not spoil the result: positions stay within 0 to 1 and
    // values within 0 to 48.1.
    for (float zoom : { 4.0f, 24.0f, 48.0f, 0.0f, -1.0f, std::numeric_limits<float>::quiet_NaN() })
    {
        slider.meterZoomRange = zoom;
        for (double v = -1.0; v <= 50.0; v += 0.05)
        {
            const double p = slider.valueToProportionOfLength (v);
            ASSERT_TRUE (std::isfinite (p) && p >= 0.0 && p <= 1.0) << zoom << " " << v;
        }
        for (double p = -0.5; p <= 1.5; p += 0.01)
        {
            const double v = slider.proportionOfLengthToValue (p);
            ASSERT_TRUE (std::isfinite (v) && v >= 0.0 && v <= 48.1 + 1e-9) << zoom << " " << p;
        }
    }
}

TEST (PresetResetSlider, DoubleClickGoesToTheHookWhenBound)
{
    PresetResetSlider slider;
    slider.setRange (0.0, 48.1, 0.1);
    slider.setDoubleClickReturnValue (true, 10.0);
    slider.setBounds (0, 0, 20, 200);
    slider.setValue (30.0, juce::dontSendNotification);

    slider.mouseDoubleClick (GraveloxTest::mouseEventAt (slider, { 10.0f, 100.0f }, 2));
    EXPECT_DOUBLE_EQ (slider.getValue(), 10.0); // the framework's own double-click

    int calls = 0;
    // Binding the hook takes the gesture away from the slider: the hook runs once and the value
    // stays at 30 instead of returning to 10.
    slider.onDoubleClick = [&] { ++calls; };
    slider.setValue (30.0, juce::dontSendNotification);
    slider.mouseDoubleClick (GraveloxTest::mouseEventAt (slider, { 10.0f, 100.0f }, 2));
    EXPECT_EQ (calls, 1);
    EXPECT_DOUBLE_EQ (slider.getValue(), 30.0);
}
