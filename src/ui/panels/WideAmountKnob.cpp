#include "ui/panels/WideAmountKnob.h"

WideAmountKnob::WideAmountKnob() = default;
WideAmountKnob::~WideAmountKnob() = default;

void WideAmountKnob::paint (juce::Graphics&) {}
void WideAmountKnob::valueChanged() {}
