#include "processor/MasteringChainProcessor.h"

#include "processor/DebugLog.h"
#include "ui/editor/MasteringChainEditor.h"

#include <cmath>

MasteringChainProcessor::MasteringChainProcessor()
    : juce::AudioProcessor (BusesProperties()
                                .withInput ("Input", juce::AudioChannelSet::stereo(), true)
                                .withOutput ("Output", juce::AudioChannelSet::stereo(), true)),
      apvts (*this, nullptr, "State", createParameterLayout())
{
    for (auto* p : getParameters())
    {
        if (auto* withId = dynamic_cast<juce::AudioProcessorParameterWithID*> (p))
            apvts.addParameterListener (withId->getParameterID(), this);
        p->addListener (this);
    }
}

MasteringChainProcessor::~MasteringChainProcessor()
{
    for (auto* p : getParameters())
    {
        if (auto* withId = dynamic_cast<juce::AudioProcessorParameterWithID*> (p))
            apvts.removeParameterListener (withId->getParameterID(), this);
        p->removeListener (this);
    }
    stopMainQueueProbe();
    cancelPendingUpdate();
}

void MasteringChainProcessor::stopMainQueueProbe()
{
    if (mainQueueProbe == nullptr)
        return;
    mainQueueProbe->shutDown();
    mainQueueProbe.reset();
}

void MasteringChainProcessor::markEditorStage (int stage)
{
    if (stage < 0 || stage >= (int) editorStageMs.size() || ! (editorOpenStartMs > 0.0))
        return;
    if (editorStageMs[(size_t) stage] >= 0.0)
        return;
    editorStageMs[(size_t) stage] = clockMs() - editorOpenStartMs;
    if (lastEditorStage < stage)
        lastEditorStage = stage;
}

juce::String MasteringChainProcessor::formatTransportLog (uint8_t code)
{
    if (code == 255)
        return "(not seen)";
    return juce::String ((code & 4) != 0 ? "OFF" : "rt") + "/" + ((code & 2) != 0 ? "REC" : "-") + "/"
         + ((code & 1) != 0 ? "PLAY" : "-");
}

double MasteringChainProcessor::defaultClockMs()
{
    return juce::Time::getMillisecondCounterHiRes();
}

//==================================================================================================
const juce::String MasteringChainProcessor::getName() const { return "KESTAL"; }

void MasteringChainProcessor::prepareToPlay (double, int)
{
    const ScopedBusy busy (*this, busyPrepare);
}

void MasteringChainProcessor::releaseResources() {}

void MasteringChainProcessor::processBlock (juce::AudioBuffer<float>& buffer, juce::MidiBuffer&)
{
    juce::ScopedNoDenormals noDenormals;
    for (int ch = getTotalNumInputChannels(); ch < buffer.getNumChannels(); ++ch)
        buffer.clear (ch, 0, buffer.getNumSamples());
}

double MasteringChainProcessor::getTailLengthSeconds() const { return 0.0; }
bool MasteringChainProcessor::acceptsMidi() const { return false; }
bool MasteringChainProcessor::producesMidi() const { return false; }
bool MasteringChainProcessor::hasEditor() const { return true; }
int MasteringChainProcessor::getNumPrograms() { return 1; }
int MasteringChainProcessor::getCurrentProgram() { return 0; }
void MasteringChainProcessor::setCurrentProgram (int) {}
const juce::String MasteringChainProcessor::getProgramName (int) { return {}; }
void MasteringChainProcessor::changeProgramName (int, const juce::String&) {}

void MasteringChainProcessor::getStateInformation (juce::MemoryBlock& destData)
{
    const ScopedBusy busy (*this, busyStateSave);
    if (auto xml = apvts.copyState().createXml())
        copyXmlToBinary (*xml, destData);
}

void MasteringChainProcessor::setStateInformation (const void* data, int sizeInBytes)
{
    const ScopedBusy busy (*this, busyStateLoad);
    if (auto xml = getXmlFromBinary (data, sizeInBytes))
        if (xml->hasTagName (apvts.state.getType()))
            apvts.replaceState (juce::ValueTree::fromXml (*xml));
}

bool MasteringChainProcessor::isBusesLayoutSupported (const BusesLayout& layouts) const
{
    // Every wrapper gets the strict rule: equal main input and output sets, mono or stereo. A host
    // that offers more outputs than inputs (or fewer) would otherwise hand us garbage channels or
    // read-only input memory to write into.
    const auto in = layouts.getMainInputChannelSet();
    const auto out = layouts.getMainOutputChannelSet();
    if (in != out)
        return false;
    return in == juce::AudioChannelSet::mono() || in == juce::AudioChannelSet::stereo();
}

//==================================================================================================
void MasteringChainProcessor::enterBusy (int kind)
{
    const auto bit = 1u << (uint32_t) kind;
    const auto before = busyFlags.fetch_or (bit);
    if (before == 0)
        busySinceMs.store (clockMs(), std::memory_order_relaxed);
}

void MasteringChainProcessor::leaveBusy (int kind)
{
    lastBusyEndMs.store (clockMs(), std::memory_order_relaxed);
    lastBusyOp.store (kind, std::memory_order_relaxed);
    busyFlags.fetch_and (~(1u << (uint32_t) kind));
}

juce::AudioProcessorEditor* MasteringChainProcessor::createEditor()
{
    const ScopedBusy busy (*this, busyEditorCreate);
    editorOpenStartMs = clockMs();
    editorStageMs.fill (-1.0);
    lastEditorStage = 0;
    editorStageMs[stageCreateEditor] = 0.0;

    if (mainQueueProbe == nullptr)
    {
        auto box = std::make_shared<MainQueueProbe::Box>();
        box->worstLagMs = &mainQueueWorstLagMs;
        box->lastLagMs = &mainQueueLastLagMs;
        box->probeCount = &mainQueueProbeCount;
        mainQueueProbe = std::make_unique<MainQueueProbe> ("KESTAL mq probe", std::move (box), this);
        mainQueueProbe->startThread();
    }

    const auto t0 = clockMs();
    auto editor = std::make_unique<MasteringChainEditor> (*this);
    const auto t1 = clockMs();
    markEditorStage (stageConstructed);

    editorBuildLastMs = t1 - t0;
    if (editorBuildLastMs > editorBuildWorstMs)
        editorBuildWorstMs = editorBuildLastMs;
    editorBuildCount.fetch_add (1);
    return editor.release();
}

void MasteringChainProcessor::parameterValueChanged (int, float) {}

void MasteringChainProcessor::parameterGestureChanged (int, bool gestureIsStarting)
{
    if (gestureIsStarting)
    {
        openGestureCount.fetch_add (1);
        enterBusy (busyGesture);
        return;
    }

    if (openGestureCount.fetch_sub (1) - 1 > 0)
        return;

    openGestureCount.store (0);
    leaveBusy (busyGesture);
}

void MasteringChainProcessor::handleAsyncUpdate()
{
    const int p = pendingLatency.load (std::memory_order_relaxed);
    const int old = getLatencySamples();
    if (p < 0 || p == old)
        return;

    appendDebugLog ("latency reported: " + juce::String (p) + " samples (was " + juce::String (old) + ")");

    const ScopedBusy busy (*this, busyLatencyReport);
    setLatencySamples (p);
}

void MasteringChainProcessor::parameterChanged (const juce::String& parameterID, float)
{
    historyDirty.store (true);

    if (! parameterID.startsWith ("eq_wgt") && ! parameterID.startsWith ("eq_wmode"))
        return;

    const int band = parameterID.getTrailingIntValue();
    if (band < 0 || band >= EqEngine::numBands)
        return;

    const auto* wgt = apvts.getRawParameterValue ("eq_wgt" + juce::String (band));
    const auto* wmode = apvts.getRawParameterValue ("eq_wmode" + juce::String (band));
    if (wgt == nullptr || wmode == nullptr)
        return;

    const float weight = juce::jlimit (-1.0f, 1.0f, wgt->load() * 0.01f);
    const bool ms = wmode->load() > 0.5f;
    const auto bit = 1u << (uint32_t) band;

    if (ms)
        eqEngine.bandMsMask.fetch_or (bit);
    else
        eqEngine.bandMsMask.fetch_and (~bit);

    if (ms != eqEngine.bandMsApplied[(size_t) band].load())
    {
        eqEngine.bandRedesignPending.store (true);
        eqEngine.bandUpdatePending.store (true);
    }

    const float stored = eqEngine.bandWeight[(size_t) band].load();
    if (weight != stored || std::isnan (weight) || std::isnan (stored))
    {
        eqEngine.bandWeight[(size_t) band].store (weight);
        eqEngine.bandRedesignPending.store (true);
        eqEngine.bandUpdatePending.store (true);
    }
}
