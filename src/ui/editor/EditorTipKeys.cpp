// Tip keys of the editor's controls: the name under which the tips line finds each control's text.
#include "ui/editor/MasteringChainEditor.h"

#include <initializer_list>

juce::String MasteringChainEditor::monitorTipKey (const juce::String& caption)
{
    static const std::pair<const char*, const char*> keys[] = {
        { "STEREO", "MONITOR.STEREO" }, { "SWAP", "MONITOR.SWAP" }, { "MONO", "MONITOR.MONO" },
        { "SIDE", "MONITOR.SIDE" },     { "SIDE\xc2\xb1", "MONITOR.SIDEPM" }, { "L", "MONITOR.L" },
        { "L\xc2\xb1", "MONITOR.LPM" }, { "R", "MONITOR.R" },          { "R\xc2\xb1", "MONITOR.RPM" },
    };
    for (const auto& [text, key] : keys)
        if (caption == juce::String (juce::CharPointer_UTF8 (text)))
            return key;
    return "MONITOR.SELECT";
}

void MasteringChainEditor::assignTipKeys()
{
    const auto keyAll = [] (std::initializer_list<juce::Component*> components, const char* key) {
        for (auto* c : components)
            setTipKey (*c, key);
    };

    // EQ panel.
    setTipKey (eqPanel.modelButton, "EQ.MODEL");
    setTipKey (eqPanel.scaleButton, "EQ.SCALE");
    setTipKey (eqPanel.hqButton, "UNIT.HQ");
    setTipKey (eqPanel.soloButton, "UNIT.SOLO");
    setTipKey (eqPanel.trimStrip, "UNIT.INTRIM");
    setTipKey (eqPanel.bypassToggle, "UNIT.BYPASS");
    for (auto* cut : { &eqPanel.loCut, &eqPanel.hiCut })
        keyAll ({ &cut->enableButton, &cut->freqSlider, &cut->slopeButton }, "EQ.CUT");
    for (auto& band : eqPanel.bands)
    {
        setTipKey (band.enableButton, "EQ.BANDON");
        setTipKey (band.typeButton, "EQ.SHAPE");
        setTipKey (band.gainSlider, "EQ.GAIN");
        setTipKey (band.freqSlider, "EQ.FREQ");
        setTipKey (band.qSlider, "EQ.Q");
        setTipKey (band.weightSlider, "EQ.WEIGHT");
        setTipKey (band.weightModeButton, "EQ.WMODE");
    }

    // COMP panel.
    setTipKey (compPanel.modeButton, "COMP.MODE");
    setTipKey (compPanel.lrLinkButton, "COMP.LRLINK");
    setTipKey (compPanel.threshKnob, "COMP.THRESH");
    setTipKey (compPanel.ratioKnob, "COMP.RATIO");
    setTipKey (compPanel.rangeKnob, "COMP.RANGE");
    setTipKey (compPanel.charaKnob, "COMP.CHARA");
    setTipKey (compPanel.mixKnob, "COMP.MIX");
    keyAll ({ &compPanel.attackKnob, &compPanel.releaseKnob }, "COMP.ATTACK");
    setTipKey (compPanel.detectKnob, "COMP.DETECT");
    setTipKey (compPanel.develKnob, "COMP.DEVEL");
    setTipKey (compPanel.makeupKnob, "COMP.MAKEUP");
    setTipKey (compPanel.kneeButton, "COMP.KNEE");
    setTipKey (compPanel.flexKnob, "COMP.FLEX");
    keyAll ({ &compPanel.bandRangeSlider, &compPanel.bandButton }, "COMP.BAND");
    setTipKey (compPanel.bandSlopeButton, "COMP.SLOPE");
    keyAll ({ &compPanel.keyRangeSlider, &compPanel.keyButton }, "COMP.KEY");
    setTipKey (compPanel.keySlopeButton, "COMP.SLOPE");
    setTipKey (compPanel.resetButton, "VIEW.RESET");
    setTipKey (compPanel.hqButton, "UNIT.HQ");
    setTipKey (compPanel.soloButton, "UNIT.SOLO");
    setTipKey (compPanel.trimStrip, "UNIT.INTRIM");
    setTipKey (compPanel.bypassButton, "UNIT.BYPASS");

    // SAT panel: the drive key follows the clip model from here on (the panel's own timer).
    setTipKey (satPanel.modelButton, "SAT.MODELMENU");
    setTipKey (satPanel.driveKnob, satPanel.clipMode ? "SAT.DRIVE_CLIP" : "SAT.DRIVE");
    setTipKey (satPanel.addKnob, "SAT.ADD");
    setTipKey (satPanel.softnessKnob, "SAT.SOFTNESS");
    setTipKey (satPanel.emphasisKnob, "SAT.EMPHAS");
    setTipKey (satPanel.punchKnob, "SAT.PUNCH");
    setTipKey (satPanel.sagKnob, "SAT.SAG");
    setTipKey (satPanel.dryWetKnob, "SAT.DRYWET");
    setTipKey (satPanel.makeupKnob, "SAT.MAKEUP");
    setTipKey (satPanel.evenOddKnob, "SAT.EVOD");
    keyAll ({ &satPanel.bandRangeSlider, &satPanel.bandButton }, "SAT.BAND");
    setTipKey (satPanel.bandSlopeButton, "SAT.SLOPE");
    keyAll ({ &satPanel.postRangeSlider, &satPanel.postButton }, "SAT.POST");
    setTipKey (satPanel.postSlopeButton, "SAT.SLOPE");
    setTipKey (satPanel.hqButton, "SAT.OS");
    setTipKey (satPanel.soloButton, "UNIT.SOLO");
    setTipKey (satPanel.trimStrip, "UNIT.INTRIM");
    setTipKey (satPanel.bypassButton, "UNIT.BYPASS");

    // DE-DYN panel: band 1's twelve, then band 2's.
    for (size_t b = 0; b < 2; ++b)
    {
        setTipKey (deEsserPanel.freqKnob[b], "DEDYN.FREQ");
        setTipKey (deEsserPanel.threshKnob[b], "DEDYN.THRESH");
        setTipKey (deEsserPanel.ratioKnob[b], "DEDYN.RATIO");
        setTipKey (deEsserPanel.bwKnob[b], "DEDYN.BW");
        setTipKey (deEsserPanel.maxGrKnob[b], "DEDYN.MAXGR");
        setTipKey (deEsserPanel.speedKnob[b], "DEDYN.SPEED");
        setTipKey (deEsserPanel.modeButton[b], "DEDYN.MODE");
        setTipKey (deEsserPanel.phaseButton[b], "DEDYN.PHASE");
        setTipKey (deEsserPanel.weightKnob[b], "DEDYN.WEIGHT");
        setTipKey (deEsserPanel.linkButton[b], "DEDYN.CHLINK");
        setTipKey (deEsserPanel.weightModeButton[b], "DEDYN.WMODE");
        setTipKey (deEsserPanel.hqButton[b], "UNIT.HQ");
    }
    setTipKey (deEsserPanel.soloButton, "UNIT.SOLO");
    setTipKey (deEsserPanel.resetButton, "VIEW.RESET");
    setTipKey (deEsserPanel.trimStrip, "UNIT.INTRIM");
    setTipKey (deEsserPanel.bypassButton, "UNIT.BYPASS");

    // WIDE panel.
    keyAll ({ &widePanel.amountKnob, &widePanel.wingShareButton }, "WIDE.WING");
    keyAll ({ &widePanel.monoFadeKnob, &widePanel.monoFadeButton }, "WIDE.MONOFADE");
    setTipKey (widePanel.partialKnob, "WIDE.PARTIAL");
    setTipKey (widePanel.ssModeButton, "WIDE.SSMODE");
    setTipKey (widePanel.mfModeButton, "WIDE.MFMODE");
    setTipKey (widePanel.routeButton, "WIDE.ROUTE");
    keyAll ({ &widePanel.wingBandRange, &widePanel.monoBandRange, &widePanel.wingBandButton, &widePanel.monoBandButton,
              &widePanel.wingSlopeButton, &widePanel.monoSlopeButton },
            "WIDE.BAND");
    setTipKey (widePanel.soloButton, "WIDE.SOLO");
    setTipKey (widePanel.monoSafeButton, "MONITOR.MONOSAFE");
    setTipKey (widePanel.viewButton, "HEADER.IMAGEVIEW");
    setTipKey (widePanel.bypassButton, "UNIT.BYPASS");

    // LIMITER panel.
    setTipKey (limiterPanel.modeButton, "LIMITER.MODE");
    setTipKey (limiterPanel.inTrimKnob, "LIMITER.INTRIM");
    setTipKey (limiterPanel.ceilingKnob, "LIMITER.CEILING");
    setTipKey (limiterPanel.releaseKnob, "LIMITER.RELEASE");
    setTipKey (limiterPanel.impactKnob, "LIMITER.IMPACT");
    setTipKey (limiterPanel.stLinkKnob, "LIMITER.STLINK");
    setTipKey (limiterPanel.stRelKnob, "LIMITER.STREL");
    keyAll ({ &limiterPanel.qualityButton, &limiterPanel.playArmButton, &limiterPanel.exportArmButton }, "LIMITER.QUALITY");
    keyAll ({ &limiterPanel.bitDepthButton, &limiterPanel.ditherButton, &limiterPanel.ditherTypeButton }, "LIMITER.DITHER");
    setTipKey (limiterPanel.historyResetButton, "VIEW.RESET");
    keyAll ({ &limiterPanel.historyRangeButton, &limiterPanel.historyZoomButton }, "LIMITER.HISTZOOM");
    for (auto& b : limiterPanel.historyModeButtons)
        setTipKey (b, "LIMITER.HISTMODE");
    for (auto& b : limiterPanel.monitorButtons)
        b.getProperties().set (kestal::tips::tipKeyProperty, monitorTipKey (b.getButtonText()));
    setTipKey (limiterPanel.dimButton, "MONITOR.DIM");
    setTipKey (limiterPanel.polarityButton, "MONITOR.POL");
    setTipKey (limiterPanel.bypassButton, "UNIT.BYPASS");

    // Loudness panel.
    setTipKey (matchPanel.ldnsButton, "LUFS.LDNS");
    setTipKey (matchPanel.targetButton, "LUFS.TARGET");
    keyAll ({ &matchPanel.truePeakModeButton, &matchPanel.grModeButton }, "LUFS.HOLDMODE");
    setTipKey (matchPanel.applyButton, "LUFS.APPLY");

    // Analyser. Its source controls are the ALL, DRY and WET buttons.
    setTipKey (analyser.fftOnButton, "FFT.ON");
    for (int i = 0; i < 3; ++i)
        setTipKey (analyser.traceButtons[i], "FFT.SOURCE");
    setTipKey (analyser.traceButtons[FFTMeterComponent::traceHold], "FFT.HOLD");
    setTipKey (analyser.traceButtons[FFTMeterComponent::traceMaxHold], "FFT.MAXH");
    setTipKey (analyser.speedButton, "FFT.SPEED");
    setTipKey (analyser.readoutButton, "FFT.READOUT");
    setTipKey (analyser.tiltButton, "FFT.TILT");
    setTipKey (analyser.floorButton, "FFT.FLOOR");
    setTipKey (analyser.resetButton, "FFT.RESET");
    setTipKey (analyser.tipsButton, "FFT.TIPS");

    // Header and meters.
    setTipKey (powerButton, "HEADER.POWER");
    setTipKey (matchButton, "HEADER.UNITY");
    setTipKey (presetButton, "HEADER.PRESET");
    for (auto& b : slotButtons)
        setTipKey (b, "HEADER.SNAP");
    setTipKey (copyButton, "HEADER.COPY");
    setTipKey (corrButton, "HEADER.IMAGEVIEW");
    setTipKey (allResetButton, "HEADER.ALLRESET");
    keyAll ({ &undoButton, &redoButton }, "HEADER.UNDO");
    setTipKey (skinCombo, "HEADER.SKIN");
    setTipKey (zoomButton, "HEADER.ZOOM");
    setTipKey (aboutButton, "HEADER.ABOUT");
    setTipKey (logoButton, "HEADER.LOGO");
    setTipKey (exitButton, "FULLSCREEN.EXIT");
    setTipKey (settingsButton, "HEADER.SETTINGS");
    setTipKey (dcCutButton, "FFT.DCCUT");
    setTipKey (scaleButton, "METER.KMODE");
    setTipKey (inputFader, "METER.INFADER");
    keyAll ({ &meterInL, &meterInR, &meterOutL, &meterOutR }, "METER.GAUGE");
    keyAll ({ &inputMeterReset, &outputMeterReset }, "METER.RESET");
    keyAll ({ &inputZoomIn, &inputZoomOut, &outputZoomIn, &outputZoomOut }, "METER.ZOOM");
}
