#include "ui/meters/CorrelationView.h"

#include "processor/MasteringChainProcessor.h"

CorrelationView::CorrWorker::CorrWorker (CorrelationView& v) : juce::Thread ("KESTAL image view"), view (v) {}

CorrelationView::CorrWorker::~CorrWorker()
{
    stopThread (2000);
}

void CorrelationView::CorrWorker::run() {}

CorrelationView::CorrelationView (MasteringChainProcessor& p, juce::AudioProcessorValueTreeState& state)
    : processor (p), apvts (state)
{
    setOpaque (true);
}

CorrelationView::~CorrelationView()
{
    stopTimer();
    cancelPendingUpdate();
    worker.reset();
}

void CorrelationView::paint (juce::Graphics&) {}
void CorrelationView::timerCallback() {}

juce::String CorrelationView::getTipKeyAt (juce::Point<int>)
{
    return {};
}

void CorrelationView::handleAsyncUpdate() {}

bool CorrelationView::isWorkerRunning() const
{
    return worker != nullptr && worker->isThreadRunning();
}
