/*
 * Checks that the lim_mode parameter of a new processor and the LimiterModeNames table agree in
 * count, order and spelling.
 */
#include "processor/MasteringChainProcessor.h"
#include "processor/ParameterLayout.h"

#include <gtest/gtest.h>

TEST (LimiterModeNames, NamesAreTheModeChoicesAndInternalNamesAreEmpty)
{
    MasteringChainProcessor processor;
    // The cast gives null for a missing or non-choice parameter, and the assertion then ends the
    // test before any dereference.
    auto* mode = dynamic_cast<juce::AudioParameterChoice*> (processor.apvts.getParameter ("lim_mode"));
    ASSERT_NE (mode, nullptr);
    ASSERT_EQ (mode->choices.size(), LimiterModeNames::count);
    const char* expected[] { "-", "STANDARD", "PRESSURE", "SMOOTH", "CLEAN" };
    for (int i = 0; i < LimiterModeNames::count; ++i)
    {
        EXPECT_EQ (mode->choices[i], juce::String (expected[i])) << i;
        EXPECT_EQ (juce::String (LimiterModeNames::names[(size_t) i]), mode->choices[i]) << i;
        EXPECT_STREQ (LimiterModeNames::internalNames[(size_t) i], "") << i;
    }
    EXPECT_STREQ (LimiterModeNames::descriptions[0], "Stereo image stays wide under limiting");
    EXPECT_STREQ (LimiterModeNames::descriptions[4], "Transparent - nothing added, the source keeps its dynamics");
    // Nothing has set the parameter since construction, so its index is still the default.
    EXPECT_EQ (mode->getIndex(), 1) << "STANDARD is the default";
}
