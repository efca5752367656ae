// Reading and writing a processor parameter in its own units (dB, Hz, %, choice index).
#pragma once

#include "processor/MasteringChainProcessor.h"

inline float plain (MasteringChainProcessor& p, const char* id)
{
    auto* param = p.apvts.getParameter (id);
    return param->convertFrom0to1 (param->getValue());
}

inline void setPlain (MasteringChainProcessor& p, const char* id, float v)
{
    auto* param = p.apvts.getParameter (id);
    param->setValueNotifyingHost (param->convertTo0to1 (v));
}
