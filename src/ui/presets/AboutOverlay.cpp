#include "ui/presets/AboutOverlay.h"

AboutComponent::AboutComponent() = default;
AboutComponent::~AboutComponent() = default;

void AboutComponent::paint (juce::Graphics&) {}
void AboutComponent::resized() {}

AboutOverlay::AboutOverlay() = default;
AboutOverlay::~AboutOverlay() = default;

void AboutOverlay::mouseDown (const juce::MouseEvent&) {}
void AboutOverlay::paint (juce::Graphics&) {}
void AboutOverlay::resized() {}

void drawTrackedText (juce::Graphics&, const juce::Font&, const juce::String&, juce::Colour, int,
                      juce::Rectangle<float>, float)
{
}
