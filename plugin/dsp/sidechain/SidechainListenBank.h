#pragma once

#include "dsp/sidechain/SidechainEQCascade.h"

#include <array>
#include <juce_audio_basics/juce_audio_basics.h>

/** The listen path's own copy of the ten points (left and right), driven sample by sample with the
    delayed detector signal so its filter state matches what is heard. */
struct SidechainListenBank
{
    std::array<SidechainEQCascade, 10> left, right;
    juce::SmoothedValue<float, juce::ValueSmoothingTypes::Linear> enable; ///< 0 bypassed, 1 points in
    bool primed = false; ///< cascades were jumped to their settings when listening began
};
