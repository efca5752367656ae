// The editor's side of the threaded gauges: the timer's gauge pass (layout, overlays above each gauge,
// window changes and the GPU path), the gauges' hooks (the input fader's overlay hash and the GPU
// predicates) and the pre-pass that feeds the gauges on the gauge thread while the worker draws them.

#include "ui/editor/MasteringChainEditor.h"
#include "ui/editor/TrimStripFeed.h"

#include "processor/DebugLog.h"
#include "processor/MasteringChainProcessor.h"
#include "ui/foundation/DisplayChoice.h"
#include "ui/foundation/ThemePalette.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstring>

namespace
{
using Hash = juce::uint64;

inline Hash combine (Hash h, Hash v) noexcept
{
    return (h * 1000003u) ^ v;
}

// 32-bit integers are widened with their sign.
inline Hash widen (juce::int32 v) noexcept
{
    return (Hash) (juce::int64) v;
}

inline Hash bitsOf (double v) noexcept
{
    Hash bits = 0;
    std::memcpy (&bits, &v, sizeof (bits));
    return bits;
}

inline Hash bitsOf (float v) noexcept
{
    juce::int32 bits = 0;
    std::memcpy (&bits, &v, sizeof (bits));
    return widen (bits);
}

Hash textHash (const juce::String& text) noexcept
{
    Hash t = 0;
    for (auto p = text.getCharPointer(); ! p.isEmpty();)
        t = t * 101u + (Hash) p.getAndAdvance();
    return t;
}

// The product of the alphas of the component and all its parents.
float combinedAlpha (const juce::Component& c)
{
    float alpha = 1.0f;
    for (auto* p = &c; p != nullptr; p = p->getParentComponent())
        alpha *= p->getAlpha();
    return alpha;
}

// The bars' gauge-side values are plain fields in one panel and relaxed atomics in another.
inline float loadValue (float v) noexcept { return v; }
inline float loadValue (const std::atomic<float>& v) noexcept { return v.load (std::memory_order_relaxed); }
inline void storeValue (float& target, float v) noexcept { target = v; }
inline void storeValue (std::atomic<float>& target, float v) noexcept { target.store (v, std::memory_order_relaxed); }
inline void raiseFlag (bool& flag) noexcept { flag = true; }
inline void raiseFlag (std::atomic<bool>& flag) noexcept { flag.store (true, std::memory_order_release); }

constexpr float grChangeDb = 0.05f;
constexpr int clipLampPasses = 36;
} // namespace

//==================================================================================================
// The gauge pass (message thread, once per timer tick).

void MasteringChainEditor::runGaugePass (bool gpuForGauges)
{
    int gpuLayers = 0;
    for (auto* g : gaugeService.gauges)
    {
        if (g == nullptr)
            continue;
        g->captureGaugeState();
        if (g->owner == nullptr)
            continue;

        measureGaugeLayout (*g);
        refreshGaugeOverlays (*g);

        // Another window: the presenter belongs to the old one.
        auto* peer = g->owner->getPeer();
        if (peer != g->lastPeer)
        {
            g->detachPresenter();
            g->lastPeer = peer;
            ++g->generation;
        }

        refreshGaugePresenter (*g, gpuForGauges);
        if (g->gpuActive.load())
            ++gpuLayers;
    }
    gaugeService.peakGpuLayers = std::max (gaugeService.peakGpuLayers, gpuLayers);

    // A resting gauge thread is woken for anything that may change what a gauge shows: a new
    // generation (layout, overlays, captured state), a block with signal, a moved input. A change
    // seen on the tick before counts too: the thread may have begun its rest in between.
    juce::int64 generations = 0;
    for (auto* g : gaugeService.gauges)
        if (g != nullptr)
            generations += g->generation.load();
    const auto inputs = peekGaugeInputs();
    const bool news = generations != gaugeTickState.generations || inputs != gaugeTickState.inputs || gaugeSignalWaiting();
    if (news || gaugeTickState.news)
        gaugeService.wake();
    gaugeTickState = { generations, inputs, news };
}

std::array<double, 12> MasteringChainEditor::peekGaugeInputs() const
{
    const auto& levels = processor.meterLevels;
    const auto& gr = processor.publishedGainReduction;
    const auto* masterPower = processor.cachedRawValue ("master_power");
    return { levels.inRmsL.load(),
             levels.inRmsR.load(),
             levels.outRmsL.load(),
             levels.outRmsR.load(),
             gr.grComp.load(),
             gr.grLimiter.load(),
             processor.loudness.shortTermLufs.load(),
             processor.loudness.momentaryNowLufs.load(),
             processor.inputLoudnessMeter.slidingMs.load(),
             masterPower != nullptr ? (double) masterPower->load() : 1.0,
             (double) outputScale.load(),
             levelsStalled.load (std::memory_order_relaxed) ? 1.0 : 0.0 };
}

bool MasteringChainEditor::gaugeSignalWaiting() const
{
    const auto& levels = processor.meterLevels;
    for (const auto* peak : { &levels.inPeakL, &levels.inPeakR, &levels.outPeakL, &levels.outPeakR })
        if (peak->load() > -100.0f)
            return true;
    const auto& units = processor.unitInputMeters;
    for (size_t u = 0; u < 4; ++u)
        if (units.unitInPeakLeftDb[u].load() > -100.0f || units.unitInPeakRightDb[u].load() > -100.0f || units.unitClip[u].load())
            return true;
    return false;
}

void MasteringChainEditor::measureGaugeLayout (kestal::ThreadedGauge& g)
{
    auto& o = *g.owner;
    const int w = o.getWidth(), h = o.getHeight();
    const auto screen = o.localAreaToGlobal (o.getLocalBounds());

    // An unchanged gauge is measured again every 30th tick.
    if (g.cachedWidth == w && g.cachedHeight == h && g.cachedScreenBounds == screen)
    {
        if (g.layoutTick++ < 29)
            return;
    }
    g.layoutTick = 0;
    g.cachedWidth = w;
    g.cachedHeight = h;
    g.cachedScreenBounds = screen;

    // The ratio carries the transforms of the parents (the editor's zoom among them).
    const float ratio = w > 0 ? (float) screen.getWidth() / (float) w : 1.0f;

    // The display the gauge covers most; on equal areas (none at all included) the later one.
    float scale = ratio;
    const auto displays = displayList();
    if (const auto* chosen = displayHoldingMost (displays, screen))
        scale = ratio * (float) chosen->scale;
    scale = juce::jlimit (0.5f, 4.0f, scale);

    auto pixels = [scale] (int size) {
        const long n = std::lroundf ((float) size * scale);
        return n < 2 ? 1 : (int) n;
    };
    g.setLayout (w, h, pixels (w), pixels (h), scale);
}

void MasteringChainEditor::refreshGaugeOverlays (kestal::ThreadedGauge& g)
{
    auto& o = *g.owner;
    auto* parent = o.getParentComponent();
    const auto ob = o.getBounds();

    // The components painted above the gauge: later siblings that overlap it.
    std::vector<juce::Component*> candidates;
    if (parent != nullptr && ob.getWidth() > 0 && ob.getHeight() > 0)
    {
        bool after = false;
        for (auto* c : parent->getChildren())
        {
            if (c == &o)
            {
                after = true;
                continue;
            }
            if (! after || ! c->isVisible())
                continue;
            const auto cb = c->getBounds();
            if (cb.getWidth() <= 0 || cb.getHeight() <= 0)
                continue;
            if (! (cb.getRight() > ob.getX() && cb.getBottom() > ob.getY() && ob.getRight() > cb.getX() && ob.getBottom() > cb.getY()))
                continue;
            if (dynamic_cast<kestal::ThreadedGauge*> (c) != nullptr)
                continue;
            candidates.push_back (c);
        }
    }

    float s = 1.0f;
    {
        const juce::SpinLock::ScopedLockType sl (g.layoutLock);
        s = g.renderScale;
    }

    bool changed = candidates.size() != g.overlayCache.size();
    std::vector<kestal::GaugeOverlayCacheEntry> next;
    next.reserve (candidates.size());

    for (size_t i = 0; i < candidates.size(); ++i)
    {
        auto* c = candidates[i];
        const auto cb = c->getBounds();

        Hash h = (0x7b316ef9291ef5d8ull + (c->isEnabled() ? 0u : 1000003u)) ^ bitsOf ((double) c->getAlpha());
        if (auto* button = dynamic_cast<juce::Button*> (c))
        {
            h = combine (h, button->getState() != juce::Button::buttonNormal ? 1u : 0u);
            h = combine (h, button->getState() == juce::Button::buttonDown ? 1u : 0u);
            h = combine (h, button->getToggleState() ? 1u : 0u);
            h = combine (h, textHash (button->getButtonText()));
        }
        else if (auto* label = dynamic_cast<juce::Label*> (c))
        {
            h = combine (h, textHash (label->getText()));
            h = combine (h, (Hash) label->findColour (juce::Label::textColourId).getARGB());
        }
        else if (auto* slider = dynamic_cast<juce::Slider*> (c))
        {
            h = combine (h, bitsOf (slider->getValue()));
            h = combine (h, slider->isMouseOverOrDragging() ? 1u : 0u);
            h = combine (h, slider->isMouseButtonDown() ? 1u : 0u);
        }
        else
        {
            // Nothing tells when such a component changes: its snapshot is retaken four times a second.
            h = combine (h, (Hash) (juce::int64) (clock() / 250.0));
        }
        if (c == g.overlayHashTarget && g.overlayStateHash)
            h = combine (h, (Hash) g.overlayStateHash());
        for (auto v : { cb.getX(), cb.getY(), cb.getWidth(), cb.getHeight(), ob.getX(), ob.getY() })
            h = combine (h, widen (v));
        h = combine (h, bitsOf (s));
        h = combine (h, widen (currentThemeIndex.load()));

        kestal::GaugeOverlayCacheEntry entry;
        entry.component = c;
        entry.stateHash = h;
        auto cached = std::find_if (g.overlayCache.begin(), g.overlayCache.end(), [c] (const auto& e) { return e.component == c; });
        if (cached != g.overlayCache.end() && cached->stateHash == h)
        {
            entry.snapshot = cached->snapshot;
            entry.x = cached->x;
            entry.y = cached->y;
            entry.scale = cached->scale;
        }
        else
        {
            entry.snapshot = c->createComponentSnapshot (c->getLocalBounds(), true, s);
            entry.x = cb.getX() - ob.getX();
            entry.y = cb.getY() - ob.getY();
            entry.scale = s;
            changed = true;
        }
        if (i < g.overlayCache.size() && g.overlayCache[i].component != c)
            changed = true;
        next.push_back (std::move (entry));
    }

    if (! changed)
        return;

    g.overlayCache = std::move (next);
    std::vector<kestal::GaugeOverlay> overlays;
    overlays.reserve (g.overlayCache.size());
    for (const auto& e : g.overlayCache)
        overlays.push_back ({ e.snapshot, e.x, e.y, e.scale });
    {
        const juce::SpinLock::ScopedLockType sl (g.overlayLock);
        std::swap (g.overlays, overlays);
    }
    ++g.generation;
    // The old overlay list is released here, outside the lock.
}

void MasteringChainEditor::refreshGaugePresenter (kestal::ThreadedGauge& g, bool gpuForGauges)
{
    auto& o = *g.owner;
    const bool allowed = g.gpuAllowed ? g.gpuAllowed() : true;
    const bool eligible = ! g.gpuFailed.load() && gpuForGauges && allowed && combinedAlpha (o) >= 0.999f;

    if (! eligible)
    {
        bool attached = false;
        {
            const juce::ScopedLock sl (g.presenterLock);
            attached = g.presenter != nullptr && g.presenter->isAttached();
        }
        if (g.gpuActive.load() || attached)
            g.detachPresenter();
        return;
    }

    juce::String logLine;
    bool attachedNow = false;
    {
        const juce::ScopedLock sl (g.presenterLock);
        if (g.presenter == nullptr)
            g.presenter = std::make_unique<MetalRenderer>();
        if (! g.presenter->isAttached())
        {
            if (g.presenter->attach (o))
            {
                g.gpuActive = true;
                g.presentErrorCount = 0;
                attachedNow = true;
                if (! g.attachLogged)
                {
                    g.attachLogged = true;
                    logLine = "Gauge GPU attached (" + MetalRenderer::deviceName() + ")";
                }
                g.presenter->updateFrame (o);
            }
            else
            {
                g.gpuFailed = true; // for good: the gauge stays on the CPU path
                logLine = "Gauge GPU attach FAILED -> CPU paint (" + g.presenter->lastError() + ")";
            }
        }
        else
        {
            g.presenter->updateFrame (o);
        }
    }
    if (attachedNow)
        ++g.generation;
    if (logLine.isNotEmpty())
        appendDebugLog (logLine);
}

//==================================================================================================
// Hooks.

long long MasteringChainEditor::inputFaderStateHash()
{
    auto& f = inputFader;
    const Hash b = bitsOf (f.getValue());
    const Hash over = pointerOverOrDragging (f) ? 1u : 0u;
    const Hash down = pointerButtonDown (f) ? 1u : 0u;
    const Hash enabled = f.isEnabled() ? 1u : 0u;
    const Hash alpha = (Hash) (juce::int64) std::trunc (f.getAlpha() * 1000.0f);
    return (long long) (((((b * 31u + over) * 31u + down) * 31u + enabled) * 31u) + alpha);
}

std::function<bool()> MasteringChainEditor::makeGaugeGpuPredicate (juce::Component& gaugeComponent)
{
    return [component = &gaugeComponent] {
        for (auto* c = component->getParentComponent(); c != nullptr; c = c->getParentComponent())
            if (auto* tab = dynamic_cast<ChainSection*> (c))
                return tab->powered || tab->snapshotting;
        return true;
    };
}

bool MasteringChainEditor::limiterGaugeGpuAllowed()
{
    if (limiterPanel.snapshotInProgress)
        return true;
    const auto* power = processor.cachedRawValue ("lim_power");
    return power != nullptr && power->load() > 0.5f;
}

//==================================================================================================
// The pre-pass (gauge thread, before every render pass while the worker draws the gauges). It never
// repaints: every registered gauge is active then, so a change advances a generation instead.

void MasteringChainEditor::gaugePrePass()
{
    auto& st = prePassState;
    auto& gr = processor.publishedGainReduction;

    const bool masterPowerOff = processor.cachedRawValue ("master_power")->load() < 0.5f;
    st.fade = std::clamp (st.fade + (masterPowerOff ? 0.04f : -0.2f), 0.0f, 1.0f);

    // Level meters, with the refresh's own rules on the pre-pass's copies. First, as in the refresh:
    // the bars and strips below fall by the stall rule it decides.
    feedLevelMeters (st.fade, st.peaks, st.stallWatch, clock());

    // The COMP and LIMITER bars.
    const bool stalled = levelsStalled.load (std::memory_order_relaxed);
    const auto feedBar = [this, &st, stalled] (float published, GrPeakHold& hold, auto& nowDb, auto& heldDb, auto& changed) {
        const float g = stalled ? 0.0f : published * (1.0f - st.fade);
        hold.update (g, clock());
        if (std::abs (g - loadValue (nowDb)) >= grChangeDb || std::abs (hold.heldDb - loadValue (heldDb)) >= grChangeDb)
        {
            storeValue (nowDb, g);
            storeValue (heldDb, hold.heldDb);
            raiseFlag (changed);
        }
    };
    feedBar (gr.grComp.load(), compPanel.gaugeGrHold, compPanel.gaugeGrNowDb, compPanel.gaugeGrHeldDb, compPanel.gaugeGrChanged);
    feedBar (gr.grLimiter.load(), limiterPanel.gaugeGrHold, limiterPanel.gaugeGrNowDb, limiterPanel.gaugeGrHeldDb,
             limiterPanel.gaugeGrChanged);

    // Input trim strips, their clip lamps lit for 36 passes after the last clipped block.
    auto& unitMeters = processor.unitInputMeters;
    const std::array<InputTrimStrip*, 4> strips { &eqPanel.trimStrip, &compPanel.trimStrip, &satPanel.trimStrip,
                                                  &deEsserPanel.trimStrip };
    trimstripfeed::feedTrimStrips (unitMeters, strips, st.trimLevels, st.clipCountdowns, levelsStalled, st.fade, clipLampPasses);

    // Settled: no signal taken, nothing fading or counting down, the other inputs as on the pass
    // before. Holds still waiting to fall are the service's to wait out (it rests only after a while).
    const auto inputs = peekGaugeInputs();
    bool settled = inputs == st.lastInputs && (st.fade == 0.0f || st.fade == 1.0f);
    for (const float peak : st.peaks)
        settled = settled && (stalled || peak <= -100.0f);
    for (const float level : st.trimLevels)
        settled = settled && level <= -100.0f;
    for (const auto countdown : st.clipCountdowns)
        settled = settled && countdown == 0;
    st.lastInputs = inputs;
    st.settled = settled;
}
