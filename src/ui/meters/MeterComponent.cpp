#include "ui/meters/MeterComponent.h"

MeterComponent::MeterComponent (Type)
{
    owner = this;
}

MeterComponent::~MeterComponent()
{
    stopTimer();
}

void MeterComponent::paint (juce::Graphics& g)
{
    paintCachedImage (g);
}

void MeterComponent::timerCallback() {}
void MeterComponent::consumePendingFlags() {}

bool MeterComponent::updateGauge()
{
    return false;
}

void MeterComponent::renderGauge (juce::Graphics&, juce::Rectangle<int>) {}
