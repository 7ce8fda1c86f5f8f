#include "support/TestEnvironment.h"

#include <gtest/gtest.h>
#include <juce_audio_processors/juce_audio_processors.h>

namespace
{
juce::String bundlePath;
}

TEST (HostLoad, BundleExists)
{
    EXPECT_TRUE (juce::File (bundlePath).isDirectory()) << bundlePath;
}

int main (int argc, char** argv)
{
    GraveloxTest::useTemporaryHome();
    ::testing::InitGoogleTest (&argc, argv);
    if (argc > 1)
        bundlePath = juce::File (juce::String (argv[1])).getFullPathName();
    int result = 0;
    {
        juce::ScopedJuceInitialiser_GUI juce;
        result = RUN_ALL_TESTS();
    }
    GraveloxTest::removeTemporaryHome();
    return result;
}
