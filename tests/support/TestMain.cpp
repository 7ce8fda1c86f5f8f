#include "dsp/CpuFeatures.h"
#include "support/EditorHarness.h"
#include "support/TestEnvironment.h"

#include <cstdlib>
#include <gtest/gtest.h>
#include <juce_events/juce_events.h>
#include <string>

int main (int argc, char** argv)
{
    // Construction writes preferences and presets: never into the real home.
    GraveloxTest::useTemporaryHome();
    GraveloxTest::useTestTimeOfDay();
    ::testing::InitGoogleTest (&argc, argv);
    // GRAVELOX_TEST_CPU=baseline runs everything as on a CPU without AVX2 and FMA (the fallback kernels).
    static const GraveloxDSP::CpuFeatures baseline{};
    if (const char* cpu = std::getenv ("GRAVELOX_TEST_CPU"); cpu != nullptr && std::string (cpu) == "baseline")
        GraveloxDSP::overrideCpuFeatures (&baseline);
    int result = 0;
    {
        juce::ScopedJuceInitialiser_GUI juce;
        result = RUN_ALL_TESTS();
    }
    GraveloxTest::removeTemporaryHome();
    return result;
}
