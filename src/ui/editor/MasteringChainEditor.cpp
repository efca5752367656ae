#include "ui/editor/MasteringChainEditor.h"

#include "processor/MasteringChainProcessor.h"

MasteringChainEditor::MasteringChainEditor (MasteringChainProcessor& p)
    : juce::AudioProcessorEditor (p), processor (p)
{
    setSize (1200, 760);
}

MasteringChainEditor::~MasteringChainEditor() = default;

void MasteringChainEditor::paint (juce::Graphics& g)
{
    g.fillAll (juce::Colour (0xff15171a));
}
