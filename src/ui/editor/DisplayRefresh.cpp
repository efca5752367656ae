// The display refresh: carries what the audio thread published into the views' display members.

#include "ui/editor/MasteringChainEditor.h"
#include "ui/editor/TrimStripFeed.h"
#include "ui/editor/UndoHistoryState.h"

#include "processor/DebugLog.h"
#include "processor/LoudnessRecords.h"
#include "processor/MasteringChainProcessor.h"
#include "ui/foundation/StyleProperties.h"
#include "ui/foundation/ThemePalette.h"

#include <algorithm>
#include <atomic>
#include <cmath>

namespace
{
using trimstripfeed::blendToSilence;

// Loudness targets by index (0: no target).
constexpr float loudnessTargetLufs[5] = { 0.0f, -9.0f, -14.0f, -16.0f, -23.0f };

// Out-of-range indexes are clamped rather than rejected: 2 gives -14, 7 is read as 4 and gives
// -23. Index 0 and anything below it give -100, which stands for no target, and not the 0 in the
// table.
float targetOfIndex (int index) noexcept
{
    const int i = std::clamp (index, 0, 4);
    return i != 0 ? loudnessTargetLufs[i] : -100.0f;
}

// A meter whose picture the gauge thread draws gets a new generation; any other is repainted.
void markMeterChanged (MeterComponent& m)
{
    // The generation goes up for both kinds of meter; only the repaint depends on who draws.
    ++m.generation;
    if (! m.active.load())
        m.repaint();
}

// Peak and RMS of one meter, with the holds the meter lets fall itself.
void feedMeter (MeterComponent& m, float peak, float rms)
{
    // The peak is only raised here. With peakDb at -6, a feed of -12 changes nothing and a feed of
    // -3 lifts it to -3.
    m.peakDb = std::max (m.peakDb, peak);
    // A new maximum restarts the whole hold: value, waiting time and fall speed are set together.
    // An equal peak does not restart it.
    if (peak > m.peakHoldDb)
    {
        m.peakHoldDb = peak;
        m.peakHoldTicks = 40.5f;
        m.peakFallSpeed = 0.25f;
    }
    // Values at or below -150 are ignored and the last RMS stays. Above that the RMS is assigned
    // directly, so unlike the peak it also goes down here.
    if (rms > -150.0f)
    {
        m.rmsDb = rms;
        if (rms > m.rmsHoldDb)
        {
            m.rmsHoldDb = rms;
            m.rmsHoldTicks = 40.5f;
            m.rmsFallSpeed = 0.25f;
        }
    }
}

// Only floors the meter at silence (audio has stopped).
void floorMeter (MeterComponent& m)
{
    // This lifts a peak that lies below -100 but leaves a higher one alone, so the bar is not cut
    // off when audio stops. The RMS below is dropped to -100 at once.
    m.peakDb = std::max (m.peakDb, -100.0f);
    if (m.peakHoldDb < -100.0f)
    {
        m.peakHoldDb = -100.0f;
        m.peakHoldTicks = 40.5f;
        m.peakFallSpeed = 0.25f;
    }
    m.rmsDb = -100.0f;
    if (m.rmsHoldDb < -100.0f)
    {
        m.rmsHoldDb = -100.0f;
        m.rmsHoldTicks = 40.5f;
        m.rmsFallSpeed = 0.25f;
    }
}

// Latches the clip lamp of a meter that has one when the value is over +0.05 dBFS; true when it did.
bool tryClipLatch (MeterComponent& m, float value)
{
    // The comparison is written as a negation so that a NaN is turned away too.
    if (! (value > 0.05f) || ! m.hasClipLamp)
        return false;
    // The first over replaces whatever peak an earlier latch left behind; later ones only raise
    // it. After 0.30, an over of 0.20 keeps 0.30 and one of 0.60 replaces it. The peak is stored
    // before the flag, so whoever sees the lamp latched finds a peak that belongs to it.
    if (! m.clipLatched.load() || value > m.clipPeakDb.load())
        m.clipPeakDb.exchange (value);
    m.clipLatched.exchange (true);
    return true;
}
} // namespace

// Levels count as stalled once neither a finished block nor a changed RMS has been seen for longer
// than stallMs. The finished block matters because a steady signal can leave all four RMS values
// unchanged. Each call updates the remembered values, so a watch must be kept from one refresh to
// the next.
bool MasteringChainEditor::LevelStallWatch::isStalled (bool blockFinished, const std::array<float, 4>& rms, double nowMs) noexcept
{
    bool moved = blockFinished;
    for (size_t i = 0; i < rms.size(); ++i)
    {
        // The loop does not stop at the first difference. A value left unrecorded would look like
        // movement on the next call and delay the stall.
        if (rms[i] != lastRms[i])
        {
            lastRms[i] = rms[i];
            moved = true;
        }
    }
    if (moved)
        lastActivityMs = nowMs;
    return nowMs - lastActivityMs > stallMs;
}

// One refresh of the whole editor. The order matters: the power fade is stepped before the feeds
// that use it, the level meters set levelsStalled before the trim strips read it, and the clip
// lamps are logged after the feed that may latch them.
void MasteringChainEditor::updateDisplays()
{
    processor.markEditorStage (MasteringChainProcessor::stageFirstTick);

    const double now = clock();
    // Zero means there was no earlier refresh, so the first pass measures no gap. After that the
    // stored worst gap is only replaced by a longer one.
    if (lastDisplayUpdateMs > 0.0)
        if (now - lastDisplayUpdateMs > processor.displayGapWorstMs.load (std::memory_order_relaxed))
            processor.displayGapWorstMs.store (now - lastDisplayUpdateMs, std::memory_order_relaxed);
    lastDisplayUpdateMs = clock();

    // Zoom follow-up: a restored state or the settle period re-applies the stored zoom.
    const int restoreCount = processor.stateRestoreCount.load();
    // While the countdown runs, the zoom is applied on each refresh. A countdown of 3 gives three
    // applications, and zoomTracking turns on with the third. A restore after the countdown has
    // ended applies the zoom once and turns tracking on in the same pass.
    if (restoreCount != seenStateRestoreCount || zoomSettleCountdown > 0)
    {
        seenStateRestoreCount = restoreCount;
        applyZoom();
        if (zoomSettleCountdown <= 0)
            zoomTracking = true;
        else if (--zoomSettleCountdown == 0)
            zoomTracking = true;
    }

    sampleUndoHistory();
    refreshHeaderHistory();

    // Master power fade: 25 refreshes to silence, 5 back.
    const bool masterPowerOff = processor.cachedRawValue ("master_power")->load() < 0.5f;
    // The fade runs from 0 (full level) to 1 (silence) and can turn round midway: if power returns
    // at 0.4, two refreshes bring it back to 0.
    powerFade = std::clamp (powerFade + (masterPowerOff ? 0.04f : -0.2f), 0.0f, 1.0f);

    // Read once, so that the level meters and the trim strips follow the same decision within a
    // pass even if the worker is switched in between.
    const bool gaugeWorkerDraws = gaugeService.enabled.load();
    if (! gaugeWorkerDraws)
    {
        feedLevelMeters (powerFade, lastTakenPeaks, levelStallWatch, clock());
        // The gauge pre-pass continues from here when the worker starts.
        prePassState.peaks = lastTakenPeaks;
        // The fade is handed over with the peaks, so a half-finished fade goes on from its present
        // value.
        prePassState.fade = powerFade;
    }

    refreshOutputClipLamps();
    refreshMeterZoomReadouts();
    refreshUnitPanels();

    if (! gaugeWorkerDraws)
        refreshInputTrimStrips();

    refreshLoudnessReadouts();
    copyLoudnessHistory();
    refreshSaturatorMeters();
}

void MasteringChainEditor::refreshHeaderHistory()
{
    // One snapshot serves both buttons and the count, so they agree with each other within a
    // refresh.
    const auto history = UndoHistoryState::read (processor);
    const bool undoOn = history.canUndo();
    const bool redoOn = history.canRedo();
    if (undoButton.isEnabled() != undoOn)
        undoButton.setEnabled (undoOn);
    if (redoButton.isEnabled() != redoOn)
        redoButton.setEnabled (redoOn);

    refreshSnapshotSlots();
    refreshPresetCaption();

    history.showIn (historyCount);
}

// Carries the published levels into the four meters: check for a stall, take the waiting peaks,
// fade the values, then feed meters and lamps by scale. The peaks and the watch belong to the
// caller, which must pass the same ones again on the next call.
void MasteringChainEditor::feedLevelMeters (float fade, std::array<float, 4>& takenPeaks, LevelStallWatch& watch, double nowMs)
{
    auto& levels = processor.meterLevels;
    // All arrays here share one order: input left, input right, output left, output right. The
    // loops below rely on it, using 0 and 1 for the input and 2 and 3 for the output.
    const std::array<std::atomic<float>*, 4> peakFields { &levels.inPeakL, &levels.inPeakR, &levels.outPeakL, &levels.outPeakR };
    const std::array<float, 4> rms { levels.inRmsL.load(), levels.inRmsR.load(), levels.outRmsL.load(), levels.outRmsR.load() };
    const std::array<MeterComponent*, 4> meters { &meterInL, &meterInR, &meterOutL, &meterOutR };

    // A peak waiting to be taken means a block finished since the last refresh.
    bool blockFinished = false;
    // This only looks at the peaks. They are taken further down, after the stall check. A field at
    // or below -999 holds no new peak.
    for (auto* field : peakFields)
        blockFinished = blockFinished || field->load() > -999.0f;

    const bool stalled = watch.isStalled (blockFinished, rms, nowMs);
    levelsStalled.store (stalled, std::memory_order_relaxed);
    // A stall leaves the caller's peaks and the clip lamps as they are; only the bars and holds
    // are floored.
    if (stalled)
    {
        for (auto* m : meters)
            floorMeter (*m);
        return;
    }

    // Between blocks the last real peak keeps feeding the meter, but only a new one may light a
    // clip lamp: a lamp cleared by a new preparation stays dark until a new over arrives.
    std::array<bool, 4> fresh {};
    for (size_t i = 0; i < 4; ++i)
    {
        const float taken = MasteringChainProcessor::PublishedMeterLevels::takePeak (*peakFields[i]);
        fresh[i] = taken > -999.0f;
        if (fresh[i])
            takenPeaks[i] = taken;
    }

    std::array<float, 4> peak {}, level {};
    for (size_t i = 0; i < 4; ++i)
    {
        // The fade is applied to a copy. Writing it back into takenPeaks would fade the same peak
        // again on each refresh that has no new block.
        peak[i] = blendToSilence (takenPeaks[i], fade);
        level[i] = blendToSilence (rms[i], fade);
    }

    // On this scale both input meters show one common loudness as their level, while their peaks
    // stay separate for left and right.
    const bool lufsScale = outputScale == 5;
    if (lufsScale)
    {
        const float inputLoudness = (float) loudnessOfMeanSquare (processor.inputLoudnessMeter.slidingMs.load());
        level[0] = level[1] = blendToSilence (inputLoudness, fade);
    }

    for (size_t i = 0; i < 2; ++i)
    {
        feedMeter (*meters[i], peak[i], level[i]);
        // The lamp is tested against the faded peak, so what lights it is what the meter was fed.
        if (fresh[i])
            tryClipLatch (*meters[i], peak[i]);
    }

    if (! lufsScale)
    {
        for (size_t i = 2; i < 4; ++i)
        {
            feedMeter (*meters[i], peak[i], level[i]);
            if (fresh[i])
                tryClipLatch (*meters[i], peak[i]);
        }
        return;
    }

    // LUFS: the output meters show the program loudness; the lamps still watch the real output peaks.
    const float shortTerm = blendToSilence (processor.loudness.shortTermLufs.load(), fade);
    const float momentary = blendToSilence (processor.loudness.momentaryNowLufs.load(), fade);
    for (size_t i = 2; i < 4; ++i)
    {
        auto& m = *meters[i];
        // Short-term loudness takes the place of the peak and momentary loudness that of the RMS,
        // for both output meters alike.
        feedMeter (m, shortTerm, momentary);
        // The order of the conditions counts: tryClipLatch changes the meter, so it must run only
        // for a fresh peak, and the repaint follows only if it latched and the gauge thread does
        // not draw this meter.
        if (fresh[i] && tryClipLatch (m, peak[i]) && ! m.active.load())
            m.repaint();
        // Short-term loudness over the same limit lights the lamp as well, and this test does not
        // wait for a fresh peak.
        tryClipLatch (m, shortTerm);
    }
}

// Builds the tail of a log line, with its leading space, for example " (limGR -1.50 dB, lim on,
// monMode 0)".
juce::String MasteringChainEditor::formatLimiterStatus() const
{
    const bool bypassed = processor.cachedRawValue ("lim_bypass")->load() > 0.5f;
    return " (limGR " + juce::String (processor.publishedGainReduction.grLimiter.load(), 2) + " dB, lim "
           + (bypassed ? "BYPASS" : "on") + ", monMode " + juce::String (processor.foldMode.load()) + ")";
}

void MasteringChainEditor::refreshOutputClipLamps()
{
    const std::array<MeterComponent*, 2> lamps { &meterOutL, &meterOutR };

    // A new preparation for playback clears the lamps.
    const int count = processor.prepareCount.load();
    // A last count of -1 means none has been seen yet, so the first refresh only records the count
    // and clears nothing.
    if (count != lastPrepareCountSeen && lastPrepareCountSeen != -1)
    {
        for (auto* m : lamps)
        {
            m->clipLatched.exchange (false);
            // For a meter the gauge thread draws, a dirty mark and a new generation stand in for
            // the repaint.
            if (m->active.load())
            {
                m->gaugeDirty.exchange (true);
                ++m->generation;
            }
            else
            {
                m->repaint();
            }
        }
    }
    lastPrepareCountSeen = count;

    static const char* const prefixes[2] = { "OUT clip lamp L: latched ", "OUT clip lamp R: latched " };
    for (size_t i = 0; i < 2; ++i)
    {
        const bool latched = lamps[i]->clipLatched.load();
        // Logs only when a lamp goes from dark to lit. clipLampLogged follows the lamp both ways,
        // so a lamp that was cleared is logged again the next time it latches.
        if (latched && ! clipLampLogged[i])
        {
            const auto& levels = processor.meterLevels;
            appendDebugLog (prefixes[i] + juce::String (lamps[i]->clipPeakDb.load(), 2) + " dBFS, audio-worst "
                            + juce::String (levels.overMax.load(), 2) + " (" + juce::String (levels.overCount.load())
                            + " overs)" + formatLimiterStatus());
        }
        clipLampLogged[i] = latched;
    }
}

void MasteringChainEditor::refreshMeterZoomReadouts()
{
    const auto dim = currentPalette().slot (slotDimText).withAlpha ((juce::uint8) 0x29);
    const auto magnified = themedColour (juce::Colour (0xff00ee88)).withAlpha ((juce::uint8) 0x8c);
    const auto reduced = themedColour (juce::Colour (0xffee7722)).withAlpha ((juce::uint8) 0x8c);

    const auto refreshSide = [&] (size_t side, const MeterComponent& m, juce::Label& readout, juce::TextButton& in, juce::TextButton& out) {
        const float z = m.zoom.load();
        // The text is made again only when the zoom moved.
        if (z != readoutZooms[side])
        {
            readoutZooms[side] = z;
            // The text shows magnification, the inverse of the zoom: 0.5 reads "x2.0". The floor
            // of 0.01 prevents a division by zero and caps the factor at 100. From 9.95 up the
            // text has no decimals, because one decimal would already round to 10.0.
            const float factor = 1.0f / std::max (z, 0.01f);
            zoomReadoutTexts[side] = "x" + (factor < 9.95f ? juce::String (factor, 1) : juce::String (juce::roundToInt (factor)));
        }
        const auto& text = zoomReadoutTexts[side];
        if (readout.getText() != text)
            readout.setText (text, juce::dontSendNotification);
        // Between 0.98 and 1.02 both buttons stay dim, so tiny deviations from 1 do not light
        // either of them. At 0.5 the in button lights, at 2 the out button.
        in.setColour (juce::TextButton::buttonColourId, z < 0.98f ? magnified : dim);
        out.setColour (juce::TextButton::buttonColourId, z > 1.02f ? reduced : dim);
    };
    // The left meter stands for its pair, which works because setMeterPairZoom and allDisplayReset
    // give both sides the same zoom.
    refreshSide (0, meterInL, inputZoomReadout, inputZoomIn, inputZoomOut);
    refreshSide (1, meterOutL, outputZoomReadout, outputZoomIn, outputZoomOut);
}

void MasteringChainEditor::refreshInputTrimStrips()
{
    auto& unitMeters = processor.unitInputMeters;
    const std::array<InputTrimStrip*, 4> strips { &eqPanel.trimStrip, &compPanel.trimStrip, &satPanel.trimStrip,
                                                  &deEsserPanel.trimStrip };

    // A clip keeps the lamp lit for 36 refreshes after the last clipped block.
    trimstripfeed::feedTrimStrips (unitMeters, strips, lastTakenTrimLevels, clipCountdowns, levelsStalled, powerFade, 36);

    // Copied after the feed, so a clip lamp with 20 refreshes left keeps those 20 when the
    // pre-pass takes over.
    prePassState.trimLevels = lastTakenTrimLevels;
    prePassState.clipCountdowns = clipCountdowns;
}

void MasteringChainEditor::refreshLoudnessReadouts()
{
    auto& loudness = processor.loudness;

    matchPanel.truePeakDb = processor.publishedTruePeakDb.load();
    // The maximum can only rise here; allDisplayReset puts it back to -100, and the next refresh
    // lifts it to the current reading.
    matchPanel.truePeakMaxDb = std::max (matchPanel.truePeakMaxDb, matchPanel.truePeakDb);

    // Target lines on the output meters.
    const float target = targetOfIndex (matchPanel.targetIndex);
    const bool lineOn = processor.uiViewState[20].load() != 0;
    for (auto* m : { &meterOutL, &meterOutR })
    {
        // Whether the line is on comes from the view state and not from the target index. Either
        // change alone is enough to update both values and redraw the meter.
        if (lineOn != m->targetLineOn.load() || std::abs (target - m->targetLufs.load()) > 0.01f)
        {
            m->targetLineOn.exchange (lineOn);
            m->targetLufs.exchange (target);
            markMeterChanged (*m);
        }
    }

    // "MAIN OFF" and "SIDE OFF" on all four meters.
    const bool mainHidden = processor.uiViewState[21].load() != 0;
    const bool sideHidden = processor.uiViewState[22].load() != 0;
    for (auto* m : { &meterOutL, &meterOutR, &meterInL, &meterInR })
    {
        if (mainHidden != m->mainBarHidden.load() || sideHidden != m->sideBarHidden.load())
        {
            m->mainBarHidden.exchange (mainHidden);
            m->sideBarHidden.exchange (sideHidden);
            markMeterChanged (*m);
        }
    }

    // Total gain reduction: the units' reductions, and the limiter's as its own meter reads it.
    float totalGr = std::min (processor.publishedGainReduction.grLimiter.load(), 0.0f);
    for (size_t k = 0; k < processor.energyRatioMeters.size(); ++k)
        if (k != (size_t) EnergyRatioLimiter)
            totalGr += std::min (processor.energyRatioMeters[k].publishedDb.load(), 0.0f);
    matchPanel.totalGrDb = totalGr;
    // Reductions are negative, so the deepest one is the minimum.
    matchPanel.totalGrMaxDb = std::min (matchPanel.totalGrMaxDb, totalGr);

    matchPanel.latencySamples = std::max (0, processor.getLatencySamples());
    const double rate = processor.getSampleRate();
    // A rate of zero or less is replaced by 44100, so the panel always holds a positive rate.
    matchPanel.sampleRate = rate > 0.0 ? rate : 44100.0;

    const float integrated = loudness.integratedLufs.load();
    matchPanel.integratedLufs = integrated;
    matchPanel.loudnessRangeLu = loudness.loudnessRangeLu.load();

    limiterPanel.targetLufs = target;

    // Maxima and the peak-to-loudness ratio move together.
    const float plr = matchPanel.truePeakMaxDb > -90.0f && integrated > -90.0f ? matchPanel.truePeakMaxDb - integrated : -1.0f;
    const float maxMomentary = loudness.momentaryMaxLufs.load();
    const float maxShortTerm = loudness.shortTermMaxLufs.load();
    // The comparison is with the values last handed to the panel, so slow drift adds up until it
    // reaches 0.05. One value passing that step carries all three over.
    if (std::abs (maxMomentary - limiterPanel.maxMomentaryLufs) >= 0.05f
        || std::abs (maxShortTerm - limiterPanel.maxShortTermLufs) >= 0.05f || std::abs (plr - limiterPanel.plrDb) >= 0.05f)
    {
        limiterPanel.maxMomentaryLufs = maxMomentary;
        limiterPanel.maxShortTermLufs = maxShortTerm;
        limiterPanel.plrDb = plr;
    }

    // UNITY.
    const float unityDb = processor.publishedUnityDb.load();
    if (std::abs (unityDb - matchButton.unityGainDb) > 0.05f)
    {
        matchButton.unityGainDb = unityDb;
        matchButton.repaint();
    }
    const bool unityOn = matchButton.getToggleState();
    // Switching UNITY is passed on at once. While it is off, gain changes are not passed to the
    // limiter panel; switching it on brings the current gain along.
    if (unityOn != limiterPanel.unityActive || (unityOn && std::abs (unityDb - limiterPanel.unityGainDb) > 0.05f))
    {
        limiterPanel.unityActive = unityOn;
        limiterPanel.unityGainDb = unityDb;
    }

    const bool armed = processor.cachedRawValue ("unity_render")->load() > 0.5f;
    const auto* shown = matchButton.getProperties().getVarPointer (ButtonStyleProperties::printArm);
    // A missing property counts as not armed, so a button that never had it is only touched once
    // arming is switched on.
    if ((shown != nullptr && (bool) *shown) != armed)
    {
        matchButton.getProperties().set (ButtonStyleProperties::printArm, armed);
        matchButton.repaint();
    }
}

// Copies the history without a lock. The sequence number is read before and after the copy, and
// the copy counts only if the number was even and did not change. After eight failed tries the
// panel gets an empty history for this refresh, and the display never waits for the audio thread.
void MasteringChainEditor::copyLoudnessHistory()
{
    auto& loudness = processor.loudness;
    constexpr int historySize = LoudnessReadout::historySize;
    static thread_local std::array<float, historySize> scratch {};

    int count = 0;
    float stepSeconds = 0.3f;
    for (int attempt = 0; attempt < 8; ++attempt)
    {
        const int sequence = loudness.historySeq.load();
        if ((sequence & 1) != 0)
            continue; // the audio thread is rewriting the history

        // The clamp keeps the copy inside both arrays whatever count is read, since that count is
        // not yet known to be consistent.
        const int n = std::clamp ((int) loudness.historyCount.load(), 0, historySize);
        for (int i = 0; i < n; ++i)
            scratch[(size_t) i] = loudness.shortTermHistory[(size_t) i].load (std::memory_order_acquire);
        const int decimation = loudness.historyStep.load();

        // A different number means a rewrite began in the meantime, so scratch may mix old and new
        // values and is dropped.
        if (loudness.historySeq.load() == sequence)
        {
            count = n;
            // A step of 3 gives 0.3 seconds between points.
            stepSeconds = (float) decimation * 0.1f;
            break;
        }
    }

    limiterPanel.loudnessHistoryCount = count;
    // Only the first count values are replaced. Anything behind them is left over from earlier, so
    // readers must stop at loudnessHistoryCount.
    std::copy (scratch.begin(), scratch.begin() + count, limiterPanel.loudnessHistory.begin());
    limiterPanel.loudnessHistoryStepSec = stepSeconds;
    // The current short-term value follows the power fade, while the integrated loudness is passed
    // on unfaded.
    limiterPanel.shortTermNowLufs = blendToSilence (loudness.shortTermLufs.load(), powerFade);
    limiterPanel.integratedLufs = loudness.integratedLufs.load();
}
