#include "ui/analyser/FFTMeterComponent.h"

#include "processor/MasteringChainProcessor.h"

FFTMeterComponent::FFTMeterComponent (MasteringChainProcessor& p, juce::AudioProcessorValueTreeState& state)
    : processor (p), apvts (state)
{
    fftOnButton.setClickingTogglesState (true);
    fftOnButton.setToggleState (true, juce::dontSendNotification);
    tipsButton.setClickingTogglesState (true);
    tipsButton.setToggleState (true, juce::dontSendNotification);
}

FFTMeterComponent::~FFTMeterComponent()
{
    stopTimer();
    cancelPendingUpdate();
}

void FFTMeterComponent::paint (juce::Graphics&) {}
void FFTMeterComponent::resized() {}
void FFTMeterComponent::timerCallback() {}

void FFTMeterComponent::sliderValueChanged (juce::Slider* slider)
{
    if (slider != nullptr)
        dbOffset = (float) -slider->getValue();
}

void FFTMeterComponent::handleAsyncUpdate() {}

void FFTMeterComponent::setTipsVisible (bool visible)
{
    tipsVisible.store (visible);
    tipsButton.setToggleState (visible, juce::dontSendNotification);
}

void FFTMeterComponent::setTraceMode (int mode) { traceMode = juce::jlimit (0, 4, mode); }
void FFTMeterComponent::setEngineChoice (int choice) { engineChoice = choice; }
void FFTMeterComponent::setDisplayPriority (int priority) { displayPriority = priority; }
void FFTMeterComponent::setTiltIndex (int index) { tiltIndex = juce::jlimit (0, 7, index); }

void FFTMeterComponent::applyTraceCommands (int flags)
{
    pendingTraceCommands.fetch_or (flags);
}

void FFTMeterComponent::restoreViewState() {}
void FFTMeterComponent::updateGpuAttachment() {}
