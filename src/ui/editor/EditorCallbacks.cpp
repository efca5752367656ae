// The bodies of the callbacks the editor installs in its children: meter zoom, the input fader's
// read-out, the image-view switch, ALL D RESET, the loudness panel's hooks, the tips switch, the
// analyser's stored start-up view, the view-state mirrors and the drag-listen bridges. Each runs on the
// message thread and acts on this editor only.
#include "ui/editor/MasteringChainEditor.h"

#include "processor/DebugLog.h"
#include "processor/MasteringChainProcessor.h"
#include "processor/SettingsFiles.h"

#include <algorithm>
#include <cmath>

namespace
{
void setParameterOff (juce::AudioProcessorValueTreeState& state, const char* id)
{
    // An unknown id is skipped silently. The value passed on is normalised, so 0 is the bottom end
    // of the parameter's range, and the host is told of the change.
    if (auto* parameter = state.getParameter (id))
        parameter->setValueNotifyingHost (0.0f);
}
} // namespace

//==================================================================================================
// Level meters and the input fader.

void MasteringChainEditor::setMeterPairZoom (bool inputPair, float zoom)
{
    // Limits the zoom before either meter gets it, so both sides of the pair hold the same value
    // between 0.15 and 3.
    const float z = std::clamp (zoom, 0.15f, 3.0f);
    const std::array<MeterComponent*, 2> pair { inputPair ? &meterInL : &meterOutL, inputPair ? &meterInR : &meterOutR };
    for (auto* m : pair)
    {
        m->zoom.store (z);
        ++m->zoomChangeCount;
        ++m->generation;
        // The counters go up either way; the repaint is only for a meter that the gauge thread
        // does not draw.
        if (! m->active.load())
            m->repaint();
    }
}

void MasteringChainEditor::stepMeterPairZoom (bool inputPair, float factor)
{
    const auto& m = inputPair ? meterInL : meterOutL;
    // The step starts from the left meter's zoom and is limited by setMeterPairZoom. Doubling 2
    // therefore stops at 3, and halving after that gives 1.5 rather than 2.
    setMeterPairZoom (inputPair, m.zoom.load() * factor);
}

void MasteringChainEditor::forwardMeterWheel (const juce::MouseEvent& e, const juce::MouseWheelDetails& wheel)
{
    // The event's position refers to the component that received it, so it is converted to the
    // fader's coordinates first.
    inputFader.mouseWheelMove (e.getEventRelativeTo (&inputFader), wheel);
}

void MasteringChainEditor::updateInputFaderReadout()
{
    const float x = (float) inputFader.getValue();
    // Values very close to zero print a plain "0.0", so -0.01 shows no minus sign. Otherwise a
    // plus is added by hand and a minus comes from the number itself: 1.5 reads "+1.5", -2 reads
    // "-2.0".
    const juce::String text = std::abs (x) < 0.025f ? juce::String ("0.0") : (x > 0.0f ? "+" : "") + juce::String (x, 1);
    inputFaderReadout.setText (text, juce::dontSendNotification);
}

//==================================================================================================
// Image view and ALL D RESET.

void MasteringChainEditor::setImageViewShown (bool shown)
{
    // The analyser is repainted only when it is uncovered. The lines after this block run even
    // without a change, which keeps the image view, both buttons and the stored state in step.
    if (shown != analyser.covered)
    {
        analyser.covered = shown;
        if (! shown)
            analyser.repaint();
    }
    imageView.setVisible (shown);
    // Neither button sends a notification, so setting them here does not set off their own click
    // handling.
    corrButton.setToggleState (shown, juce::dontSendNotification);
    widePanel.viewButton.setToggleState (shown, juce::dontSendNotification);
    processor.uiViewState[6].store (shown ? 1 : 0);
}

void MasteringChainEditor::allDisplayReset()
{
    analyser.restoreViewState();

    compPanel.viewZoomX = 1.0f;
    compPanel.viewZoomY = 1.0f;
    compPanel.viewOffsetXDb = 0.0f;
    compPanel.viewOffsetYDb = 0.0f;
    compPanel.repaint();

    limiterPanel.resetHistoryZoom();

    deEsserPanel.displayView = { 20.0f, 40000.0f, 0.0f, 18.0f };
    deEsserPanel.repaint();

    const std::array<MeterComponent*, 4> meters { &meterInL, &meterInR, &meterOutL, &meterOutR };
    for (auto* m : meters)
    {
        // This sets the zoom directly, with the same counters and repaint rule as
        // setMeterPairZoom.
        m->zoom.store (1.0f);
        ++m->zoomChangeCount;
        ++m->generation;
        if (! m->active.load())
            m->repaint();
    }
    for (auto* m : meters)
    {
        if (m->active.load())
        {
            // The gauge thread owns the holds while it draws the meter.
            m->resetHoldsPending.store (true);
            ++m->generation;
        }
        else
        {
            // -100 is the same floor that a stall uses, so the next louder feed starts a new hold.
            m->peakHoldDb = m->rmsHoldDb = -100.0f;
            m->repaint();
        }
    }

    matchPanel.truePeakMaxDb = -100.0f;
    // Reductions are zero or negative, so 0 is the starting point from which the refresh can find
    // a new minimum.
    matchPanel.totalGrMaxDb = 0.0f;
    matchPanel.repaint();
}

//==================================================================================================
// Loudness panel.

void MasteringChainEditor::resetLoudnessMeasurement()
{
    processor.resetProgramLoudness();
}

void MasteringChainEditor::applyLoudnessTarget (float deltaDb)
{
    // A NaN would get through the clamp below, since its comparisons are all false, and would
    // reach the parameter.
    if (! std::isfinite (deltaDb))
        return;
    auto* parameter = processor.apvts.getParameter ("lim_ingain");
    if (parameter == nullptr)
        return;

    // The lower limit never lifts a trim already set below it: applying a delta never makes the
    // output louder than asked for.
    const float current = parameter->convertFrom0to1 (parameter->getValue());
    // From 2, a delta of -12 stops at -6. From -10, a delta of -3 stays at -10, because the
    // current value is then the lower limit, while +3 gives -7. The upper limit is 24.
    const float target = std::clamp (current + deltaDb, std::min (-6.0f, current), 24.0f);
    // The gesture calls enclose the change so that the host sees it as one complete edit. They
    // must stay paired, which is why both early returns come before them.
    parameter->beginChangeGesture();
    parameter->setValueNotifyingHost (parameter->convertTo0to1 (target));
    parameter->endChangeGesture();
    limiterPanel.inTrimFlashTime = 0.0f;

    // The measurement starts again at the new trim: the panel shows no difference until it has one.
    resetLoudnessMeasurement();
    matchPanel.integratedLufs = -100.0f;
}

void MasteringChainEditor::loudnessDisplaySwitched (bool on)
{
    // The state is stored on each call, but the panel is rebuilt and repainted only when the
    // setting really changes.
    processor.uiViewState[19].store (on ? 1 : 0);
    if (limiterPanel.loudnessEnabled != on)
    {
        limiterPanel.loudnessEnabled = on;
        limiterPanel.syncHistoryModeButtons();
        limiterPanel.repaint();
    }
}

//==================================================================================================
// View-state mirrors.

void MasteringChainEditor::storeHistoryMode()
{
    processor.uiViewState[0].store (limiterPanel.historyMode);
}

void MasteringChainEditor::storeLoudnessPanelSettings()
{
    auto& v = processor.uiViewState;
    v[1].store (matchPanel.truePeakMode);
    v[2].store (matchPanel.grMode);
    v[3].store (matchPanel.targetIndex);
    v[25].store (matchPanel.measureMode);
    // The measuring mode goes to two places: the view state above remembers it, and this hands it
    // to the loudness measurement itself.
    processor.loudness.measureMode.exchange (matchPanel.measureMode);
}

// Finds the first table entry within 0.05 of the slope. A slope that matches none of the eight
// gives index 3, so the result is always a valid table index.
int MasteringChainEditor::tiltIndexOf (float tiltDbPerOct)
{
    for (int i = 0; i < 8; ++i)
        if (std::abs (tiltDbPerOct - FFTMeterComponent::tiltTable[i]) <= 0.05f)
            return i;
    return 3;
}

void MasteringChainEditor::storeAnalyserSettings()
{
    auto& v = processor.uiViewState;
    v[4].store (analyser.traceMode.load());
    // Only whether a resolution above 0 is requested is kept here, not the number itself.
    v[12].store (analyser.requestedResolution.load() > 0 ? 1 : 0);
    v[5].store (analyser.fftOn.load() ? 1 : 0);
    v[14].store (analyser.engineChoice);
    v[16].store (analyser.displayPriority);
    v[17].store (analyser.speed.load());
    // Stored one higher than the analyser holds it, so whatever reads this slot must subtract one.
    v[23].store (analyser.readoutSize.load() + 1);
    // The slot holds the position in the tilt table, not the slope.
    v[24].store (tiltIndexOf (analyser.tiltDbPerOct.load()));
}

void MasteringChainEditor::storeImageViewSettings()
{
    auto& v = processor.uiViewState;
    v[11].store (imageView.imageSource.load());
    v[7].store (imageView.dlyMode.load());
    // The three section switches take the neighbouring slots 8 to 10, each as 0 or 1.
    v[8].store (imageView.sectionOn[0].load() ? 1 : 0);
    v[9].store (imageView.sectionOn[1].load() ? 1 : 0);
    v[10].store (imageView.sectionOn[2].load() ? 1 : 0);
    v[13].store (imageView.trailMode.load());
}

//==================================================================================================
// Tips switch and the analyser's stored start-up view.

void MasteringChainEditor::setTipsVisible (bool on)
{
    const auto file = getEqThreadsFile().getSiblingFile ("tips.txt");
    file.getParentDirectory().createDirectory();
    // A directory that happens to have this name is left alone. The newline in the text is written
    // as a carriage return and line feed.
    if (! file.isDirectory())
        file.replaceWithText (on ? "on\n" : "off\n", false, false, "\r\n");
    appendDebugLog (on ? "TIPS on" : "TIPS off");
}

void MasteringChainEditor::toggleTipsFromImageView()
{
    const bool on = ! analyser.tipsVisible.load();
    // The analyser is switched before its callback runs, so a callback that reads the flag sees
    // the new state.
    analyser.setTipsVisible (on);
    if (analyser.onTipsToggled)
        analyser.onTipsToggled (on);
}

bool MasteringChainEditor::loadStoredAnalyserView (FFTMeterComponent::ViewState& view)
{
    FFTMeterComponent::ViewState stored;
    const bool found = loadFftViewDefaults (processor.startupDefaults, stored);
    // The caller's view is written only on success. When nothing is stored it keeps the values it
    // came with.
    if (found)
        view = stored;
    return found;
}

void MasteringChainEditor::saveViewAsStartupDefault (const FFTMeterComponent::ViewState& view)
{
    const auto& held = processor.startupDefaults;
    // Starts from what is already held, so the other stored defaults survive. The copy is needed
    // because a ValueTree shares its data: setting properties on the held tree would change it
    // before the file is written. An invalid tree or one of another type is replaced by an empty
    // one.
    juce::ValueTree tree = held.isValid() && held.hasType (startupDefaultsType) ? held.createCopy() : juce::ValueTree (startupDefaultsType);

    // This property marks the tree as holding an analyser view; the values follow. Without an undo
    // manager none of these edits can be undone.
    tree.setProperty ("fftViewSet", 1, nullptr);
    tree.setProperty ("fftViewFMin", (double) view.fMin, nullptr);
    tree.setProperty ("fftViewFMax", (double) view.fMax, nullptr);
    tree.setProperty ("fftViewDbOff", (double) view.dbOffset, nullptr);
    tree.setProperty ("fftViewDbSpan", (double) view.dbSpan, nullptr);
    tree.setProperty ("fftViewRange", (int) view.rangeIndex, nullptr);

    const auto file = getStartupDefaultsFile();
    file.getParentDirectory().createDirectory();
    writeStartupDefaultsFile (tree, file);
    processor.startupDefaults = tree;
}

void MasteringChainEditor::clearViewStartupDefault()
{
    if (processor.startupDefaults.isValid())
    {
        auto tree = processor.startupDefaults.createCopy();
        // Only the analyser's keys are removed, and again from a copy, so the other defaults stay
        // both in the file and in memory.
        for (const char* key : startupAnalyserViewKeys)
            tree.removeProperty (key, nullptr);
        writeStartupDefaultsFile (tree, getStartupDefaultsFile());
        processor.startupDefaults = tree;
    }
    // This also runs when no defaults are held, so clearing resets the view in either case.
    analyser.restoreViewState();
}

//==================================================================================================
// Drag-listen bridges.

void MasteringChainEditor::eqNodeListen (int code)
{
    eqPanel.startDragListen (code);
}

void MasteringChainEditor::endEqNodeListen()
{
    // Ending without a running listen does nothing, so a repeated end does not switch the
    // parameter off or call back again.
    if (! eqPanel.dragListening)
        return;
    // The flag is cleared before the callback, so a callback that leads back here returns at the
    // check above.
    eqPanel.dragListening = false;
    if (eqPanel.listenCallback)
        eqPanel.listenCallback (-1);
    setParameterOff (processor.apvts, "eq_listen");
}

void MasteringChainEditor::deHandleListen (bool on, int band)
{
    if (on)
    {
        deEsserPanel.startDragListen (band);
        return;
    }
    if (! deEsserPanel.dragListenActive)
        return;
    deEsserPanel.dragListenActive = false;
    setParameterOff (processor.apvts, "de_listen");
    // The parameter and the band are both reset before the callback, which therefore finds the
    // panel already in its idle state. Band -1 means no band.
    deEsserPanel.listenBand = -1;
    if (deEsserPanel.onListenBand)
        deEsserPanel.onListenBand (-1);
}

void MasteringChainEditor::compHandleListen (bool on, int filter)
{
    if (on)
    {
        // Every grab with SOLO on hands over its filter, also while a listen already runs.
        if (! compPanel.soloButton.getToggleState())
            return;
        compPanel.dragListenActive = true;
        if (compPanel.onListen)
            compPanel.onListen (true, filter);
        return;
    }
    // The end depends on the running listen and not on the SOLO button, so a listen still ends if
    // SOLO was switched off during the drag.
    if (! compPanel.dragListenActive)
        return;
    compPanel.dragListenActive = false;
    if (compPanel.onListen)
        compPanel.onListen (false, 0);
}

void MasteringChainEditor::satHandleListen (bool on)
{
    if (on)
        satPanel.startDragListen();
    else
        satPanel.endDragListen();
}

void MasteringChainEditor::wideHandleListen (bool on, bool wingBand)
{
    if (on)
    {
        // A grab during a running listen is ignored, so the band chosen first stays until the end.
        // The compressor's bridge differs: there each new grab passes its filter on.
        if (! widePanel.soloButton.getToggleState() || widePanel.soloDragActive)
            return;
        widePanel.soloDragActive = true;
        if (widePanel.onSoloAudition)
            widePanel.onSoloAudition (true, wingBand, ! wingBand);
        return;
    }
    if (! widePanel.soloDragActive)
        return;
    widePanel.soloDragActive = false;
    if (widePanel.onSoloAudition)
        widePanel.onSoloAudition (false, false, false);
}
