#include "ui/editor/MasteringChainEditor.h"

#include "processor/MasteringChainProcessor.h"

MasteringChainEditor::MasteringChainEditor (MasteringChainProcessor& p)
    : juce::AudioProcessorEditor (p), processor (p)
{
    setSize (designWidth, designHeight);
}

MasteringChainEditor::~MasteringChainEditor()
{
    processor.stopMainQueueProbe();

    processor.satAuditionFlag.store (false);
    processor.compAuditionFlag.store (false);
    processor.compAuditionMode.store (0);
    processor.wideAudition.auditionOn.store (false);
    processor.wideAudition.auditionBand1.store (false);
    processor.wideAudition.auditionBand2.store (false);
}

void MasteringChainEditor::paint (juce::Graphics& g)
{
    processor.markEditorStage (MasteringChainProcessor::stageFirstPaint);
    g.fillAll (juce::Colour (0xff15171a));
}

void MasteringChainEditor::resized()
{
    processor.markEditorStage (MasteringChainProcessor::stageResized);
}

void MasteringChainEditor::updateDisplays()
{
    processor.markEditorStage (MasteringChainProcessor::stageFirstTick);
}
