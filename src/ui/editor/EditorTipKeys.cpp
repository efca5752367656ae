// Tip keys of the editor's controls: the name under which the tips line finds each control's text.
#include "ui/editor/MasteringChainEditor.h"

#include <array>
#include <initializer_list>

// Maps a monitor button's caption to its tip key by exact, case-sensitive comparison. "SIDE" gives
// MONITOR.SIDE, while a caption that is not in the table gives the general MONITOR.SELECT.
juce::String MasteringChainEditor::monitorTipKey (const juce::String& caption)
{
    // The bytes \xc2\xb1 are the plus-minus sign in UTF-8. The left-hand texts must match the
    // button captions to the letter, so a renamed button needs its row changed too, or it falls
    // back to the general key.
    static const std::pair<const char*, const char*> keys[] = {
        { "STEREO", "MONITOR.STEREO" }, { "SWAP", "MONITOR.SWAP" }, { "MONO", "MONITOR.MONO" },
        { "SIDE", "MONITOR.SIDE" },     { "SIDE\xc2\xb1", "MONITOR.SIDEPM" }, { "L", "MONITOR.L" },
        { "L\xc2\xb1", "MONITOR.LPM" }, { "R", "MONITOR.R" },          { "R\xc2\xb1", "MONITOR.RPM" },
    };
    // The explicit UTF-8 pointer is needed for the captions with a plus-minus sign: a juce::String
    // built straight from a char pointer expects plain ASCII, and those rows would not match.
    for (const auto& [text, key] : keys)
        if (caption == juce::String (juce::CharPointer_UTF8 (text)))
            return key;
    return "MONITOR.SELECT";
}

// Gives the controls the keys that runHoverResolution looks up. That walk starts at the hovered
// component and climbs towards the content, so a key on a control also serves its child components
// unless one of them has a key or tooltip text of its own. Keys are plain strings that the
// compiler cannot check; one without a text lets the walk go on to the tooltip and then the
// parent.
void MasteringChainEditor::assignTipKeys()
{
    // Every control's key is one row of a table: the controls (up to six), then the key they share.
    struct Row
    {
        // Entries left out of a row are null and are skipped below, so { &trim } fills one place
        // and five stay empty. A seventh control in a row does not compile; the array size has to
        // grow first.
        std::array<juce::Component*, 6> components;
        const char* key;
    };
    // The rows exist only for the duration of the call. Their pointers are used at once and not
    // kept, which is why temporary lists can be passed.
    const auto keyRows = [] (std::initializer_list<Row> rows) {
        for (const auto& row : rows)
            for (auto* c : row.components)
                if (c != nullptr)
                    setTipKey (*c, row.key);
    };
    // The trim strip, SOLO, HQ and bypass that most units carry.
    const auto keyUnitControls = [&keyRows] (juce::Component& trim, juce::Component& solo, juce::Component& hq, juce::Component& bypass) {
        // All four parameters have the same type, so swapping two arguments compiles and merely
        // shows the wrong tips. Callers must keep the order trim, solo, HQ, bypass.
        keyRows ({ { { &trim }, "UNIT.INTRIM" }, { { &solo }, "UNIT.SOLO" }, { { &hq }, "UNIT.HQ" }, { { &bypass }, "UNIT.BYPASS" } });
    };

    // EQ panel.
    keyRows ({ { { &eqPanel.modelButton }, "EQ.MODEL" }, { { &eqPanel.scaleButton }, "EQ.SCALE" } });
    // This helper fits a panel that has one HQ button with the common HQ tip. The SAT and DE-DYN
    // panels write out their rows instead, since their HQ buttons differ in key or number.
    keyUnitControls (eqPanel.trimStrip, eqPanel.soloButton, eqPanel.hqButton, eqPanel.bypassToggle);
    // The low and high cut have the same three controls, and all six share a single key, so
    // hovering any of them shows the same text.
    for (auto* cut : { &eqPanel.loCut, &eqPanel.hiCut })
        keyRows ({ { { &cut->enableButton, &cut->freqSlider, &cut->slopeButton }, "EQ.CUT" } });
    // Each band gets the same seven keys; the tips do not tell the bands apart. The loop takes the
    // bands by reference because the keys must land on the panel's own controls, not on copies.
    for (auto& band : eqPanel.bands)
        keyRows ({ { { &band.enableButton }, "EQ.BANDON" }, { { &band.typeButton }, "EQ.SHAPE" }, { { &band.gainSlider }, "EQ.GAIN" },
                   { { &band.freqSlider }, "EQ.FREQ" }, { { &band.qSlider }, "EQ.Q" }, { { &band.weightSlider }, "EQ.WEIGHT" },
                   { { &band.weightModeButton }, "EQ.WMODE" } });

    // COMP panel.
    keyRows ({ { { &compPanel.modeButton }, "COMP.MODE" }, { { &compPanel.lrLinkButton }, "COMP.LRLINK" },
               { { &compPanel.threshKnob }, "COMP.THRESH" }, { { &compPanel.ratioKnob }, "COMP.RATIO" }, { { &compPanel.rangeKnob }, "COMP.RANGE" },
               { { &compPanel.charaKnob }, "COMP.CHARA" }, { { &compPanel.mixKnob }, "COMP.MIX" },
               { { &compPanel.attackKnob, &compPanel.releaseKnob }, "COMP.ATTACK" }, { { &compPanel.detectKnob }, "COMP.DETECT" },
               { { &compPanel.develKnob }, "COMP.DEVEL" }, { { &compPanel.makeupKnob }, "COMP.MAKEUP" }, { { &compPanel.kneeButton }, "COMP.KNEE" },
               { { &compPanel.flexKnob }, "COMP.FLEX" }, { { &compPanel.bandRangeSlider, &compPanel.bandButton }, "COMP.BAND" },
               { { &compPanel.bandSlopeButton, &compPanel.keySlopeButton }, "COMP.SLOPE" },
               { { &compPanel.keyRangeSlider, &compPanel.keyButton }, "COMP.KEY" }, { { &compPanel.resetButton }, "VIEW.RESET" } });
    keyUnitControls (compPanel.trimStrip, compPanel.soloButton, compPanel.hqButton, compPanel.bypassButton);

    // SAT panel: the drive key follows the clip model from here on (the panel's own timer); its HQ
    // button is the oversampling control.
    keyRows ({ { { &satPanel.modelButton }, "SAT.MODELMENU" }, { { &satPanel.driveKnob }, satPanel.clipMode ? "SAT.DRIVE_CLIP" : "SAT.DRIVE" },
               { { &satPanel.addKnob }, "SAT.ADD" }, { { &satPanel.softnessKnob }, "SAT.SOFTNESS" }, { { &satPanel.emphasisKnob }, "SAT.EMPHAS" },
               { { &satPanel.punchKnob }, "SAT.PUNCH" }, { { &satPanel.sagKnob }, "SAT.SAG" }, { { &satPanel.dryWetKnob }, "SAT.DRYWET" },
               { { &satPanel.makeupKnob }, "SAT.MAKEUP" }, { { &satPanel.evenOddKnob }, "SAT.EVOD" },
               { { &satPanel.bandRangeSlider, &satPanel.bandButton }, "SAT.BAND" },
               { { &satPanel.bandSlopeButton, &satPanel.postSlopeButton }, "SAT.SLOPE" },
               { { &satPanel.postRangeSlider, &satPanel.postButton }, "SAT.POST" }, { { &satPanel.hqButton }, "SAT.OS" },
               { { &satPanel.soloButton }, "UNIT.SOLO" }, { { &satPanel.trimStrip }, "UNIT.INTRIM" }, { { &satPanel.bypassButton }, "UNIT.BYPASS" } });

    // DE-DYN panel: band 1's twelve, then band 2's; HQ is per band.
    for (size_t b = 0; b < 2; ++b)
        keyRows ({ { { &deEsserPanel.freqKnob[b] }, "DEDYN.FREQ" }, { { &deEsserPanel.threshKnob[b] }, "DEDYN.THRESH" },
                   { { &deEsserPanel.ratioKnob[b] }, "DEDYN.RATIO" }, { { &deEsserPanel.bwKnob[b] }, "DEDYN.BW" },
                   { { &deEsserPanel.maxGrKnob[b] }, "DEDYN.MAXGR" }, { { &deEsserPanel.speedKnob[b] }, "DEDYN.SPEED" },
                   { { &deEsserPanel.modeButton[b] }, "DEDYN.MODE" }, { { &deEsserPanel.phaseButton[b] }, "DEDYN.PHASE" },
                   { { &deEsserPanel.weightKnob[b] }, "DEDYN.WEIGHT" }, { { &deEsserPanel.linkButton[b] }, "DEDYN.CHLINK" },
                   { { &deEsserPanel.weightModeButton[b] }, "DEDYN.WMODE" }, { { &deEsserPanel.hqButton[b] }, "UNIT.HQ" } });
    // These controls exist once for the whole panel, so they are keyed outside the loop over the
    // two bands.
    keyRows ({ { { &deEsserPanel.soloButton }, "UNIT.SOLO" }, { { &deEsserPanel.resetButton }, "VIEW.RESET" },
               { { &deEsserPanel.trimStrip }, "UNIT.INTRIM" }, { { &deEsserPanel.bypassButton }, "UNIT.BYPASS" } });

    // WIDE panel.
    keyRows ({ { { &widePanel.amountKnob, &widePanel.wingShareButton }, "WIDE.WING" },
               { { &widePanel.monoFadeKnob, &widePanel.monoFadeButton }, "WIDE.MONOFADE" }, { { &widePanel.partialKnob }, "WIDE.PARTIAL" },
               { { &widePanel.ssModeButton }, "WIDE.SSMODE" }, { { &widePanel.mfModeButton }, "WIDE.MFMODE" }, { { &widePanel.routeButton }, "WIDE.ROUTE" },
               { { &widePanel.wingBandRange, &widePanel.monoBandRange, &widePanel.wingBandButton, &widePanel.monoBandButton,
                   &widePanel.wingSlopeButton, &widePanel.monoSlopeButton },
                 "WIDE.BAND" },
               { { &widePanel.soloButton }, "WIDE.SOLO" }, { { &widePanel.monoSafeButton }, "MONITOR.MONOSAFE" },
               { { &widePanel.viewButton }, "HEADER.IMAGEVIEW" }, { { &widePanel.bypassButton }, "UNIT.BYPASS" } });

    // LIMITER panel.
    keyRows ({ { { &limiterPanel.modeButton }, "LIMITER.MODE" }, { { &limiterPanel.inTrimKnob }, "LIMITER.INTRIM" },
               { { &limiterPanel.ceilingKnob }, "LIMITER.CEILING" }, { { &limiterPanel.releaseKnob }, "LIMITER.RELEASE" },
               { { &limiterPanel.impactKnob }, "LIMITER.IMPACT" }, { { &limiterPanel.stLinkKnob }, "LIMITER.STLINK" },
               { { &limiterPanel.stRelKnob }, "LIMITER.STREL" },
               { { &limiterPanel.qualityButton, &limiterPanel.playArmButton, &limiterPanel.exportArmButton }, "LIMITER.QUALITY" },
               { { &limiterPanel.bitDepthButton, &limiterPanel.ditherButton, &limiterPanel.ditherTypeButton }, "LIMITER.DITHER" },
               { { &limiterPanel.historyResetButton }, "VIEW.RESET" },
               { { &limiterPanel.historyRangeButton, &limiterPanel.historyZoomButton }, "LIMITER.HISTZOOM" },
               { { &limiterPanel.dimButton }, "MONITOR.DIM" }, { { &limiterPanel.polarityButton }, "MONITOR.POL" },
               { { &limiterPanel.bypassButton }, "UNIT.BYPASS" } });
    // The mode buttons share one key, so the tip describes the choice as a whole and not the
    // single mode under the mouse.
    for (auto& b : limiterPanel.historyModeButtons)
        setTipKey (b, "LIMITER.HISTMODE");
    // The key is worked out from the caption the button has at this moment. The captions must
    // therefore be set before this method runs, and a later change of caption does not change the
    // key. It is written straight to the property that runHoverResolution reads.
    for (auto& b : limiterPanel.monitorButtons)
        b.getProperties().set (kestal::tips::tipKeyProperty, monitorTipKey (b.getButtonText()));

    // Loudness panel.
    keyRows ({ { { &matchPanel.ldnsButton }, "LUFS.LDNS" }, { { &matchPanel.targetButton }, "LUFS.TARGET" },
               { { &matchPanel.truePeakModeButton, &matchPanel.grModeButton }, "LUFS.HOLDMODE" }, { { &matchPanel.applyButton }, "LUFS.APPLY" } });

    // Analyser. Its source controls are the ALL, DRY and WET buttons.
    for (int i = 0; i < 3; ++i)
        setTipKey (analyser.traceButtons[i], "FFT.SOURCE");
    // The hold buttons are picked from the same array as the source buttons, but by their named
    // indices, so these two rows follow the enum if its order changes. The loop above relies on
    // the sources being entries 0 to 2.
    keyRows ({ { { &analyser.fftOnButton }, "FFT.ON" }, { { &analyser.traceButtons[FFTMeterComponent::traceHold] }, "FFT.HOLD" },
               { { &analyser.traceButtons[FFTMeterComponent::traceMaxHold] }, "FFT.MAXH" }, { { &analyser.speedButton }, "FFT.SPEED" },
               { { &analyser.readoutButton }, "FFT.READOUT" }, { { &analyser.tiltButton }, "FFT.TILT" }, { { &analyser.floorButton }, "FFT.FLOOR" },
               { { &analyser.resetButton }, "FFT.RESET" }, { { &analyser.tipsButton }, "FFT.TIPS" } });

    // Header and meters.
    for (auto& b : slotButtons)
        setTipKey (b, "HEADER.SNAP");
    // Some of these keys are only a starting point, which resolveTipText refines at hover time.
    // HEADER.ZOOM becomes HEADER.ZOOM_FS in full screen, and HEADER.IMAGEVIEW becomes
    // HEADER.FFTVIEW while the image view is visible; if the variant has no text, the key given
    // here is used. The keys therefore need not be assigned again when the view changes.
    // FULLSCREEN.EXIT is also named directly in runHoverResolution, which handles the exit button
    // in a branch of its own, so a new name has to be entered in both places.
    keyRows ({ { { &powerButton }, "HEADER.POWER" }, { { &matchButton }, "HEADER.UNITY" }, { { &presetButton }, "HEADER.PRESET" },
               { { &copyButton }, "HEADER.COPY" }, { { &corrButton }, "HEADER.IMAGEVIEW" }, { { &allResetButton }, "HEADER.ALLRESET" },
               { { &undoButton, &redoButton }, "HEADER.UNDO" }, { { &skinCombo }, "HEADER.SKIN" }, { { &zoomButton }, "HEADER.ZOOM" },
               { { &aboutButton }, "HEADER.ABOUT" }, { { &logoButton }, "HEADER.LOGO" }, { { &exitButton }, "FULLSCREEN.EXIT" },
               { { &settingsButton }, "HEADER.SETTINGS" }, { { &dcCutButton }, "FFT.DCCUT" }, { { &scaleButton }, "METER.KMODE" },
               { { &inputFader }, "METER.INFADER" }, { { &meterInL, &meterInR, &meterOutL, &meterOutR }, "METER.GAUGE" },
               { { &inputMeterReset, &outputMeterReset }, "METER.RESET" },
               { { &inputZoomIn, &inputZoomOut, &outputZoomIn, &outputZoomOut }, "METER.ZOOM" } });
}
