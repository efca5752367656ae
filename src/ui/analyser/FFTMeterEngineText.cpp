// The analyser's engine status line and its diagnostic text.

#include "ui/analyser/FFTMeterComponent.h"

juce::String FFTMeterComponent::getEngineStatusText() { return {}; }

juce::String FFTMeterComponent::getDiagnosticsText() { return {}; }
