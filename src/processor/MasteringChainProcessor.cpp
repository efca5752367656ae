#include "processor/MasteringChainProcessor.h"
#include "processor/BlockValueIds.h"

#include "processor/DebugLog.h"
#include "processor/SettingsFiles.h"
#include "ui/editor/MasteringChainEditor.h"

#include <cmath>

namespace
{
// The message thread's poll of a latency the audio thread left pending: a host hears of a change within
// this many milliseconds.
constexpr int latencyPollMs = 50;
} // namespace

MasteringChainProcessor::MasteringChainProcessor()
    : juce::AudioProcessor (BusesProperties()
                                .withInput ("Input", juce::AudioChannelSet::stereo(), true)
                                .withOutput ("Output", juce::AudioChannelSet::stereo(), true)),
      apvts (*this, nullptr, "State", createParameterLayout())
{
    saturator.prepareOversampling ({ 44100.0, 512, 2 });

    readEqThreadsMode (eqThreadsMode);

    editorStageMs.fill (-1.0);

    // Editor view state defaults; entries not named stay 0.
    for (const auto& [index, value] : { std::pair { 0, 2 }, { 3, 2 }, { 4, -1 }, { 5, 1 }, { 8, 1 }, { 9, 1 },
                                        { 10, 1 }, { 12, 0 }, { 13, 1 }, { 14, 0 }, { 15, 100 }, { 17, 1 },
                                        { 19, 1 }, { 20, 1 }, { 21, 0 }, { 22, 0 }, { 23, 2 }, { 24, 3 },
                                        { 25, 0 }, { 26, 1 } })
        uiViewState[(size_t) index].store (value);

    const auto& params = getParameters();

    for (auto* p : params)
        if (auto* ranged = dynamic_cast<juce::RangedAudioParameter*> (p))
            apvts.addParameterListener (ranged->getParameterID(), this);

    for (auto* p : params)
        if (auto* ranged = dynamic_cast<juce::RangedAudioParameter*> (p))
            rawValueCache.emplace (ranged->getParameterID().toStdString(),
                                   apvts.getRawParameterValue (ranged->getParameterID()));
    for (const auto& [id, value] : rawValueCache)
    {
        [[maybe_unused]] const bool stored = rawValueTable.insert (id, value);
        jassert (stored);
    }
    static_assert (std::size (blockValueIds) <= std::tuple_size_v<decltype (blockValues)>);
    for (size_t i = 0; i < std::size (blockValueIds); ++i)
    {
        blockValues[i] = cachedRawValue (blockValueIds[i]);
        jassert (blockValues[i] != nullptr);
    }

    for (int b = 0; b < 5; ++b)
    {
        const BandContext ctx { this, b };
        auto& band = bandParameterPointers[(size_t) b];
        band.wgt = findBandParameterValue (ctx, "eq_wgt");
        band.wmode = findBandParameterValue (ctx, "eq_wmode");
        band.freq = findBandParameterValue (ctx, "eq_freq");
        band.gain = findBandParameterValue (ctx, "eq_gain");
        band.q = findBandParameterValue (ctx, "eq_q");
        band.en = findBandParameterValue (ctx, "eq_en");
        band.type = findBandParameterValue (ctx, "eq_type");
        band.pamt = findBandParameterValue (ctx, "eq_pamt");
        band.pwid = findBandParameterValue (ctx, "eq_pwid");
    }

    StartupDefaultsTargets startupTargets { uiThemeId, kestalTint, uiZoomScale, outputKMode, monPrintExport,
                                            monSectionOff, uiViewState,
                                            [this] (const juce::String& id) { return apvts.getParameter (id); },
                                            startupDefaults };
    applyStartupDefaults (startupTargets);
    // The loudness run mode of the start-up defaults' view state.
    loudness.measureMode.store (juce::jlimit (0, 2, uiViewState[25].load()));

    for (auto* p : params)
        p->addListener (this);

    // What the audio thread counts (non-finite samples) reaches the debug log from the message thread,
    // and a latency it leaves pending reaches the host from there; the log lines keep their own once-a-
    // second limit, the latency goes out at the next tick.
    if (juce::MessageManager::getInstanceWithoutCreating() != nullptr)
        audioEventReporter.startTimer (latencyPollMs);
}

MasteringChainProcessor::~MasteringChainProcessor()
{
    // Inside a plug-in on Linux, JUCE runs the plug-in's own message thread, and the parameter tree
    // writes the parameter values back into its state on a timer there. A host may delete the instance
    // on one of its threads (JUCE's LV2 client does so from the host's cleanup call without locking that
    // message thread): a timer callback still running would then write into the dying tree and re-arm
    // its timer on freed memory. Holding the message thread for the whole teardown keeps every callback
    // out until the tree is gone. A host thread that already holds it (JUCE's VST3 client) keeps it.
    if (wrapperType != wrapperType_Undefined && wrapperType != wrapperType_Standalone)
        if (auto* mm = juce::MessageManager::getInstanceWithoutCreating())
            if (! mm->isThisTheMessageThread() && ! mm->currentThreadHasLockedMessageManager())
                teardownLock.emplace();

    audioEventReporter.stopTimer();
    const auto& params = getParameters();
    for (auto* p : params)
        p->removeListener (this);

    stopMainQueueProbe();
    cancelPendingUpdate();

    for (auto* p : params)
        if (auto* ranged = dynamic_cast<juce::RangedAudioParameter*> (p))
            apvts.removeParameterListener (ranged->getParameterID(), this);
}

std::atomic<float>* MasteringChainProcessor::cachedRawValue (std::string_view id) const
{
    if (auto* value = rawValueTable.find (id))
        return value;
    if (const auto it = rawValueCache.find (id); it != rawValueCache.end())
        return it->second;
    return apvts.getRawParameterValue (juce::String::fromUTF8 (id.data(), (int) id.size()));
}

std::atomic<float>* MasteringChainProcessor::findBandParameterValue (const BandContext& context, const char* prefix)
{
    const auto id = std::string (prefix) + std::to_string (context.band);
    return context.processor->cachedRawValue (id);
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

void MasteringChainProcessor::releaseResources()
{
    renderStateClearArmed.store (true);
}

void MasteringChainProcessor::reset()
{
    if (preparedSpec.prepared)
        resetRenderState();
    renderStateClearArmed.store (false);
}

double MasteringChainProcessor::getTailLengthSeconds() const { return 0.0; }
bool MasteringChainProcessor::acceptsMidi() const { return false; }
bool MasteringChainProcessor::producesMidi() const { return false; }
bool MasteringChainProcessor::hasEditor() const { return true; }
int MasteringChainProcessor::getNumPrograms() { return 1; }
int MasteringChainProcessor::getCurrentProgram() { return 0; }
void MasteringChainProcessor::setCurrentProgram (int) {}
// The one program carries a name: hosts list it, and validators reject an unnamed program. Sessions
// store the program index only, so the name is free to change.
const juce::String MasteringChainProcessor::getProgramName (int) { return "Default"; }
void MasteringChainProcessor::changeProgramName (int, const juce::String&) {}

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

    const double buildMs = t1 - t0;
    editorBuildLastMs.store (buildMs, std::memory_order_relaxed);
    if (buildMs > editorBuildWorstMs.load (std::memory_order_relaxed))
        editorBuildWorstMs.store (buildMs, std::memory_order_relaxed);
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
    const int old = reportedLatency.load();
    if (p < 0 || p == old)
        return;

    appendDebugLog ("latency reported: " + juce::String (p) + " samples (was " + juce::String (old) + ")");

    const ScopedBusy busy (*this, busyLatencyReport);
    reportLatency (p);
}

void MasteringChainProcessor::reportLatency (int samples)
{
    reportedLatency.store (samples);
    setLatencySamples (samples);
}

void MasteringChainProcessor::parameterChanged (const juce::String& parameterID, float)
{
    historyDirty.store (true);

    if (! parameterID.startsWith ("eq_wgt") && ! parameterID.startsWith ("eq_wmode"))
        return;

    const int band = parameterID.getTrailingIntValue();
    if (band < 0 || band >= EqEngine::numBands)
        return;

    // A host's automation arrives here on its audio thread: the band's values come from the pointer table
    // built at construction, never from a look-up by name (which would build strings).
    const auto& pointers = bandParameterPointers[(size_t) band];
    const auto* wgt = pointers.wgt;
    const auto* wmode = pointers.wmode;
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
