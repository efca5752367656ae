#pragma once

#include <juce_core/juce_core.h>

class MasteringChainProcessor;

// Stores the current sound into slot 0..3 (other indices do nothing); the slot's name and pristine
// flag stay as they were.
void captureSlot (MasteringChainProcessor& processor, int slot);

// Makes the slot's sound current; only when it was applied, the preset read-out becomes "Snap "
// and the slot's letter.
void recallSlot (MasteringChainProcessor& processor, juce::String& presetReadout, int slot);
