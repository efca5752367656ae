#include "processor/MasteringChainProcessor.h"

#include <gtest/gtest.h>

TEST (ProcessorHostBoundary, HostAnswers)
{
    MasteringChainProcessor p;
    EXPECT_EQ (p.getName(), "KESTAL");
    EXPECT_EQ (p.getNumPrograms(), 1);
    EXPECT_FALSE (p.acceptsMidi());
    EXPECT_FALSE (p.producesMidi());
    EXPECT_EQ (p.getTailLengthSeconds(), 0.0);
}
