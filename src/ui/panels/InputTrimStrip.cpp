#include "ui/panels/InputTrimStrip.h"

InputTrimStrip::InputTrimStrip()
{
    owner = this;
    setSliderStyle (juce::Slider::LinearVertical);
    setTextBoxStyle (juce::Slider::NoTextBox, true, 0, 0);
    setSliderSnapsToMousePosition (false);
    setColour (juce::Slider::backgroundColourId, juce::Colours::transparentBlack);
    setMouseCursor (juce::MouseCursor::UpDownResizeCursor);
}

InputTrimStrip::~InputTrimStrip() = default;

void InputTrimStrip::mouseDoubleClick (const juce::MouseEvent&) {}

void InputTrimStrip::paint (juce::Graphics& g)
{
    paintCachedImage (g);
}

void InputTrimStrip::valueChanged() {}

bool InputTrimStrip::updateGauge()
{
    return needsRender.exchange (false);
}

void InputTrimStrip::captureGaugeState() {}

void InputTrimStrip::renderGauge (juce::Graphics&, juce::Rectangle<int>) {}

void InputTrimStrip::updatePeakHold (float, float) {}

void drawSignedValueReadout (juce::Graphics&, const juce::Font&, bool, float, juce::Rectangle<float>) {}
