// The display refresh's steps for the chain strip and the unit panels: the tabs' power and bypass
// looks, the gain reductions through GrPeakHold, the compressor's curve values, the DE-DYN live
// shapes, the limiter's levels, the WIDE activity arc and the saturator's meters.

#include "ui/editor/MasteringChainEditor.h"

#include "processor/MasteringChainProcessor.h"

#include <algorithm>
#include <climits>
#include <cmath>

namespace
{
constexpr const char* tabPowerIds[4] = { "eq_power", "comp_power", "sat_power", "de_power" };
constexpr const char* tabBypassIds[4] = { "eq_bypass", "comp_bypass", "sat_bypass", "de_bypass" };

// A unit panel is drawn at full opacity only while its unit is powered and not bypassed.
constexpr float dimmedPanelAlpha = 0.47f;

// Changes smaller than these are not redrawn.
constexpr float grRepaintStepDb = 0.05f;
constexpr float inputDotRepaintStepDb = 0.15f;

float rawValue (const MasteringChainProcessor& processor, const char* id, float fallback)
{
    const auto* value = processor.cachedRawValue (id);
    return value != nullptr ? value->load() : fallback;
}

inline float blendToSilence (float value, float fade) noexcept
{
    return value + (-100.0f - value) * fade;
}

void repaintPanelArea (juce::Component& panel, juce::Rectangle<float> area)
{
    const auto r = unitPanelRepaintArea (area, panel.getLocalBounds());
    if (! r.isEmpty())
        panel.repaint (r);
}
} // namespace

juce::Rectangle<int> unitPanelRepaintArea (juce::Rectangle<float> area, juce::Rectangle<int> panelBounds)
{
    return area.getSmallestIntegerContainer().expanded (3).getIntersection (panelBounds);
}

void MasteringChainEditor::refreshUnitPanels()
{
    refreshChainStrip();
    refreshCompressorPanel();
    refreshDeEsserPanel();
    refreshLimiterPanel();
    refreshWidePanel();
}

void MasteringChainEditor::refreshChainStrip()
{
    const auto order = processor.effectiveChainOrder();
    bool moved = false;
    for (size_t i = 0; i < 4; ++i)
        moved = moved || order[i] != shownChainOrder[i];
    if (moved)
    {
        for (size_t i = 0; i < 4; ++i)
            shownChainOrder[i] = order[i];
        rebuildChainStrip();
    }

    for (auto& tab : chainSections)
    {
        if (tab == nullptr)
            continue;
        const int u = tab->unit;
        if (u < 0 || u > 3)
            continue;

        const bool powered = rawValue (processor, tabPowerIds[u], 1.0f) > 0.5f;
        const float bypass = rawValue (processor, tabBypassIds[u], 0.0f);
        auto* panel = unitPanels[(size_t) u];

        if (powered != tab->powered)
        {
            tab->powered = powered;
            if (panel != nullptr)
                panel->setAlpha (powered && tab->active ? 1.0f : dimmedPanelAlpha);
            tab->repaint();
        }

        if ((bypass <= 0.5f) != tab->active)
        {
            tab->active = bypass <= 0.5f;
            tab->bypassButton.bypassLit = bypass > 0.5f;
            if (panel != nullptr)
                panel->setAlpha (bypass > 0.5f || ! tab->powered ? dimmedPanelAlpha : 1.0f);
            tab->bypassButton.repaint();
            tab->repaint();
        }
    }
}

void MasteringChainEditor::refreshCompressorPanel()
{
    auto& panel = compPanel;
    const float fade = powerFade;

    // The graph repaints only where its live dot or FLEX curve visibly moved.
    const auto shownLook = panel.liveLook();

    // Once audio has stopped (the level meters' stall rule) the reduction and the input dot fall.
    const bool stalled = levelsStalled.load (std::memory_order_relaxed);
    const float now = stalled ? 0.0f : processor.publishedGainReduction.grComp.load() * (1.0f - fade);
    panel.grHold.update (now, clock());
    const float held = panel.grHold.heldDb;
    if (std::abs (now - panel.grNowDb) >= grRepaintStepDb || std::abs (held - panel.grHeldDb) >= grRepaintStepDb)
    {
        panel.grNowDb = now;
        panel.grHeldDb = held;
        if (! panel.grMeterHidden())
            repaintPanelArea (panel, panel.grMeterArea.toFloat());
    }

    // The transfer curve's input dot.
    const float dot = rawValue (processor, "comp_bypass", 0.0f) > 0.5f || stalled ? -100.0f
                                                                            : blendToSilence (processor.compressor.meterDb.load(), fade);
    if (std::abs (dot - panel.curveInputDb) >= inputDotRepaintStepDb)
        panel.curveInputDb = dot;

    panel.flexLiveAmount = processor.compressor.flexLive.load (std::memory_order_relaxed) * (1.0f - fade);
    panel.repaintLiveChanges (shownLook);

    // The knee the curve draws, from the settings as the parameters hold them.
    const float thresholdDb = rawValue (processor, "comp_thresh", -18.0f);
    const float kneeDb = rawValue (processor, "comp_knee", 6.0f);
    const int mode = (int) rawValue (processor, "comp_mode", 1.0f);
    const float chara = std::clamp (rawValue (processor, "comp_chara", 0.5f), 0.0f, 1.0f);
    CompressorVoicing voicing;
    computeCompressorVoicing (voicing, mode, chara, kneeDb);
    const float knee = std::clamp ((kneeDb + voicing.kneeOffsetDb) * compressorKneeFactor (mode, thresholdDb), 0.0f, 60.0f);
    // The panel repaints at once when a control moves, maybe before this refresh: the graph is drawn
    // again whenever the knee it shows changes.
    if (knee != panel.effectiveKneeDb)
    {
        panel.effectiveKneeDb = knee;
        repaintPanelArea (panel, panel.graphArea.toFloat());
    }
}

void MasteringChainEditor::refreshDeEsserPanel()
{
    auto& panel = deEsserPanel;
    const float fade = powerFade;
    const double now = clock();

    const std::array<float, 2> reduction { processor.publishedGainReduction.grDe1.load() * (1.0f - fade),
                                           processor.publishedGainReduction.grDe2.load() * (1.0f - fade) };
    for (size_t b = 0; b < 2; ++b)
        panel.bandGrHold[b].update (reduction[b], now);

    bool changed = false;
    for (size_t b = 0; b < 2; ++b)
        changed = changed || std::abs (reduction[b] - panel.bandGrNowDb[b]) >= grRepaintStepDb
                  || std::abs (panel.bandGrHold[b].heldDb - panel.bandGrHeldDb[b]) >= grRepaintStepDb;
    if (changed)
    {
        for (size_t b = 0; b < 2; ++b)
        {
            panel.bandGrNowDb[b] = reduction[b];
            panel.bandGrHeldDb[b] = panel.bandGrHold[b].heldDb;
        }
        repaintPanelArea (panel, panel.displayArea);
    }

    // The bands' live curves vanish once the master power has faded out.
    const int count = fade >= 0.999f ? 0 : DynEqBand::bankSize;
    const std::array<const DynEqBand*, 2> bands { &processor.deBand1, &processor.deBand2 };
    for (size_t b = 0; b < 2; ++b)
    {
        auto& shape = panel.bandLiveShape[b];
        shape.count = count;
        if (count == 0)
            continue;
        const auto& band = *bands[b];
        const float scale = band.bankNorm.load (std::memory_order_relaxed) * (1.0f - fade);
        for (size_t i = 0; i < (size_t) DynEqBand::bankSize; ++i)
        {
            shape.freqHz[i] = band.bankFreqHz[i].load (std::memory_order_relaxed);
            shape.gainDb[i] = band.bankGainDb[i].load (std::memory_order_relaxed) * scale;
        }
    }
}

void MasteringChainEditor::refreshLimiterPanel()
{
    auto& panel = limiterPanel;
    const float fade = powerFade;

    panel.grNowDb = levelsStalled.load (std::memory_order_relaxed) ? 0.0f
                                                                   : processor.publishedGainReduction.grLimiter.load() * (1.0f - fade);
    panel.grHold.update (panel.grNowDb, clock());
    panel.grHeldDb = panel.grHold.heldDb;

    panel.outputRmsDb[0] = blendToSilence (processor.meterLevels.outRmsL.load(), fade);
    panel.outputRmsDb[1] = blendToSilence (processor.meterLevels.outRmsR.load(), fade);
}

void MasteringChainEditor::refreshWidePanel()
{
    // A PARTIAL WIDER mode in use has no activity arc; at depth 0 (or with the amount off) it adds
    // nothing and the arc shows the width as without it.
    const bool partialDepth = rawValue (processor, "wide_amt_en", 1.0f) > 0.5f
                              && rawValue (processor, "wide_partial_add", 0.0f) > 0.0f;
    const bool partialMode = juce::roundToInt (rawValue (processor, "wide_ss_mode", 0.0f)) > 0 && partialDepth;
    const float activity = partialMode ? 0.0f : processor.wide.activityLevel.load();
    auto& knob = widePanel.amountKnob;
    knob.liveAmount = std::clamp (activity * (1.0f - powerFade), 0.0f, 1.0f);
    if (std::abs (knob.liveAmount - knob.paintedLiveAmount) >= WideAmountKnob::liveRepaintStep
        || (knob.liveAmount == 0.0f) != (knob.paintedLiveAmount == 0.0f))
        knob.repaint();
}

void MasteringChainEditor::refreshSaturatorMeters()
{
    auto& panel = satPanel;
    const auto& meters = processor.saturator.meters;
    const double now = clock();

    // Inactive once about 9 refreshes passed without a processed block, or while the master power is off.
    bool inactive = false;
    const int counter = meters.blockCount.load();
    if (counter == satActivitySeen)
    {
        inactive = satIdleRefreshes > 8;
        if (satIdleRefreshes < INT_MAX)
            ++satIdleRefreshes;
    }
    else
    {
        satActivitySeen = counter;
        satIdleRefreshes = 0;
    }
    if (rawValue (processor, "master_power", 1.0f) < 0.5f)
        inactive = true;

    auto& hold = panel.reductionHold;
    if (! inactive)
    {
        panel.driveLevel = std::clamp (meters.inputLevel.load(), 0.0f, 1.0f);
        panel.clipAmount = std::clamp (meters.clipFraction.load(), 0.0f, 1.0f);
        panel.reductionDb = meters.peakChangeDb.load();
        panel.thdAmount = std::clamp (meters.harmonicAmount.load(), 0.0f, 1.0f);
        hold.update (std::min (panel.reductionDb, 0.0f), now);
    }
    else
    {
        panel.driveLevel = panel.clipAmount = panel.reductionDb = panel.thdAmount = 0.0f;
        if (hold.heldDb >= 0.0f)
        {
            hold.heldDb = 0.0f;
            hold.holdSeconds = GrPeakHold::holdTimeSeconds;
            hold.lastUpdateMs = now;
        }
        else
        {
            hold.update (0.0f, now);
        }
    }
    panel.reductionHeldDb = hold.heldDb;
}
