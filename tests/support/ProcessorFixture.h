#pragma once

#include "PluginProcessor.h"

#include <gtest/gtest.h>

namespace GraveloxTest
{
/** Plain value of a parameter of a processor. */
inline float plainValue (NewProjectAudioProcessor& p, const juce::String& id)
{
    auto* param = p.getParameters().getParameter (id);
    return param == nullptr ? std::nanf ("") : param->convertFrom0to1 (param->getValue());
}

/** Sets a parameter to a plain value, notifying as a host edit would. */
inline void setPlainValue (NewProjectAudioProcessor& p, const juce::String& id, float value)
{
    auto* param = p.getParameters().getParameter (id);
    ASSERT_NE (param, nullptr) << id;
    param->setValueNotifyingHost (param->convertTo0to1 (value));
}
} // namespace GraveloxTest
