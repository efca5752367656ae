#pragma once

// What every processor test does to it, the way a host does it.

#include "processor/MasteringChainProcessor.h"

#include <gtest/gtest.h>

namespace proctest
{
// Sets a parameter from its plain value, as an automation lane would.
inline void setParam (MasteringChainProcessor& p, const char* id, float plainValue)
{
    auto* param = p.apvts.getParameter (id);
    ASSERT_NE (param, nullptr) << id;
    param->setValueNotifyingHost (param->convertTo0to1 (plainValue));
}

// Tells the processor its rate and block size, then prepares it.
inline void prepare (MasteringChainProcessor& p, double rate, int block)
{
    p.setRateAndBufferSizeDetails (rate, block);
    p.prepareToPlay (rate, block);
}
} // namespace proctest
