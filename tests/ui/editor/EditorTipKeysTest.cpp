// The tip keys the editor gives its controls at construction.
#include "ui/editor/EditorTestSupport.h"

#include "ui/editor/TipKeyTable.h"
#include "ui/editor/Tips.h"

#include <functional>
#include <map>
#include <set>

using editortest::EditorEnvironment;

namespace
{
// Checks which tip key the editor stores in the component properties of its controls.
// expectedPairs spells out the wanted assignment as control and key, and the first test compares
// it with a freshly built editor in both directions: listed controls must carry their key, and
// keys found elsewhere in the component tree must be the one tolerated key. The other two tests
// change something the key depends on, a monitor button's caption or the saturation panel's clip
// flag, and call assignTipKeys again before reading the key back. Keys are read through keyOf,
// which gives an empty string for a component without the property.
juce::String keyOf (const juce::Component& c)
{
    return c.getProperties()[kestal::tips::tipKeyProperty].toString();
}

// One row of the expected assignment. It owns neither the control nor the key text, so a row is
// usable only while the editor it was made from is alive.
struct Pair
{
    // Points at a member of the editor under test. Its address also serves as the control's
    // identity when duplicates are counted.
    juce::Component* control;
    // Points at a string literal, which lives for the whole program, so the rows stay valid after
    // local tables such as monitorKeys are gone.
    const char* key;
    // Text for failure messages alone. Nothing is looked up by it, so several rows may share a
    // text, as the two cut filters do.
    juce::String what;
};

// The assignment as the editor's design lists it, unit by unit.
std::vector<Pair> expectedPairs (MasteringChainEditor& e)
{
    std::vector<Pair> v;
    // Takes the control by reference and keeps its address, so only controls that live in the
    // editor may be passed, never a temporary or a copy.
    const auto add = [&v] (juce::Component& c, const char* key, juce::String what) { v.push_back ({ &c, key, std::move (what) }); };

    // EQ panel: 47.
    auto& eq = e.eqPanel;
    add (eq.modelButton, "EQ.MODEL", "EQ model");
    add (eq.scaleButton, "EQ.SCALE", "EQ x1");
    add (eq.hqButton, "UNIT.HQ", "EQ HQ");
    add (eq.soloButton, "UNIT.SOLO", "EQ SOLO");
    add (eq.trimStrip, "UNIT.INTRIM", "EQ trim");
    add (eq.bypassToggle, "UNIT.BYPASS", "EQ bypass");
    // Both cut filters share one key across their three controls: 2 x 3 = 6 rows, which with the 6
    // above and the 5 x 7 = 35 band rows below make the panel's 47.
    for (auto* cut : { &eq.loCut, &eq.hiCut })
    {
        add (cut->enableButton, "EQ.CUT", "cut switch");
        add (cut->freqSlider, "EQ.CUT", "cut frequency");
        add (cut->slopeButton, "EQ.CUT", "cut slope");
    }
    for (size_t b = 0; b < 5; ++b)
    {
        // The number in the text is the zero-based array index, so a failure in "band 0" concerns
        // eq.bands[0].
        const juce::String n ("band " + juce::String ((int) b) + " ");
        auto& band = eq.bands[b];
        add (band.enableButton, "EQ.BANDON", n + "on");
        add (band.typeButton, "EQ.SHAPE", n + "shape");
        add (band.gainSlider, "EQ.GAIN", n + "gain");
        add (band.freqSlider, "EQ.FREQ", n + "freq");
        add (band.qSlider, "EQ.Q", n + "Q");
        add (band.weightSlider, "EQ.WEIGHT", n + "weight");
        add (band.weightModeButton, "EQ.WMODE", n + "weight mode");
    }

    // COMP panel: 25.
    auto& comp = e.compPanel;
    add (comp.modeButton, "COMP.MODE", "comp mode");
    add (comp.lrLinkButton, "COMP.LRLINK", "comp L/R link");
    add (comp.threshKnob, "COMP.THRESH", "comp_thresh");
    add (comp.ratioKnob, "COMP.RATIO", "comp_ratio");
    add (comp.rangeKnob, "COMP.RANGE", "comp_range");
    add (comp.charaKnob, "COMP.CHARA", "comp_chara");
    add (comp.mixKnob, "COMP.MIX", "comp_mix");
    add (comp.attackKnob, "COMP.ATTACK", "comp_attack");
    // Release has no key of its own, so a search for a release key among the COMP rows finds
    // nothing. The text says so to keep a reader of a failure from taking the key for a slip.
    add (comp.releaseKnob, "COMP.ATTACK", "comp_release shows the attack tip");
    add (comp.detectKnob, "COMP.DETECT", "comp_detect");
    add (comp.develKnob, "COMP.DEVEL", "comp_devel");
    add (comp.makeupKnob, "COMP.MAKEUP", "comp_makeup");
    add (comp.kneeButton, "COMP.KNEE", "comp knee");
    add (comp.flexKnob, "COMP.FLEX", "comp FLEX");
    // The range slider and the button that switches it share a key, and the key range further down
    // does the same, while both slope buttons share a third key.
    add (comp.bandRangeSlider, "COMP.BAND", "comp band range");
    add (comp.bandButton, "COMP.BAND", "comp_band_en");
    add (comp.bandSlopeButton, "COMP.SLOPE", "comp first slope");
    add (comp.keyRangeSlider, "COMP.KEY", "comp key range");
    add (comp.keyButton, "COMP.KEY", "comp_key_en");
    add (comp.keySlopeButton, "COMP.SLOPE", "comp second slope");
    add (comp.resetButton, "VIEW.RESET", "comp view RESET");
    add (comp.hqButton, "UNIT.HQ", "comp_hq");
    add (comp.soloButton, "UNIT.SOLO", "comp_solo");
    add (comp.trimStrip, "UNIT.INTRIM", "comp_intrim");
    add (comp.bypassButton, "UNIT.BYPASS", "comp_bypass");

    // SAT panel: 20 (the drive knob's key follows the clip model, checked on its own).
    auto& sat = e.satPanel;
    add (sat.modelButton, "SAT.MODELMENU", "sat model menu");
    // The expected key is picked from the panel's flag at the moment of the call, so the row holds
    // whichever model a new editor starts with. A list built before the flag changes would go
    // stale and has to be built again.
    add (sat.driveKnob, sat.clipMode ? "SAT.DRIVE_CLIP" : "SAT.DRIVE", "sat_drive");
    add (sat.addKnob, "SAT.ADD", "sat_mix");
    add (sat.softnessKnob, "SAT.SOFTNESS", "sat_soft");
    add (sat.emphasisKnob, "SAT.EMPHAS", "sat_tilt");
    add (sat.punchKnob, "SAT.PUNCH", "sat_punch");
    add (sat.sagKnob, "SAT.SAG", "sat_sag");
    add (sat.dryWetKnob, "SAT.DRYWET", "sat_outgain");
    add (sat.makeupKnob, "SAT.MAKEUP", "sat_makeup");
    add (sat.evenOddKnob, "SAT.EVOD", "sat_evenodd");
    add (sat.bandRangeSlider, "SAT.BAND", "sat band range");
    add (sat.bandButton, "SAT.BAND", "sat_band_en");
    add (sat.bandSlopeButton, "SAT.SLOPE", "sat first slope");
    add (sat.postRangeSlider, "SAT.POST", "sat post range");
    add (sat.postButton, "SAT.POST", "sat_post_en");
    add (sat.postSlopeButton, "SAT.SLOPE", "sat second slope");
    // Unlike the HQ buttons of the EQ, COMP and DE-DYN panels, which use UNIT.HQ, this one has a
    // key of its own.
    add (sat.hqButton, "SAT.OS", "sat HQ (oversampling)");
    add (sat.soloButton, "UNIT.SOLO", "sat_solo");
    add (sat.trimStrip, "UNIT.INTRIM", "sat_input");
    add (sat.bypassButton, "UNIT.BYPASS", "sat_bypass");

    // DE-DYN panel: 28.
    auto& de = e.deEsserPanel;
    for (size_t b = 0; b < 2; ++b)
    {
        // Here the text counts from one, so "D1" is array index 0 and "D2" is index 1, unlike the
        // EQ bands.
        const juce::String n ("D" + juce::String ((int) b + 1) + " ");
        add (de.freqKnob[b], "DEDYN.FREQ", n + "freq");
        add (de.threshKnob[b], "DEDYN.THRESH", n + "thresh");
        add (de.ratioKnob[b], "DEDYN.RATIO", n + "ratio");
        add (de.bwKnob[b], "DEDYN.BW", n + "bw");
        add (de.maxGrKnob[b], "DEDYN.MAXGR", n + "max gr");
        add (de.speedKnob[b], "DEDYN.SPEED", n + "speed");
        add (de.modeButton[b], "DEDYN.MODE", n + "mode");
        add (de.phaseButton[b], "DEDYN.PHASE", n + "phase");
        add (de.weightKnob[b], "DEDYN.WEIGHT", n + "weight");
        add (de.linkButton[b], "DEDYN.CHLINK", n + "link");
        add (de.weightModeButton[b], "DEDYN.WMODE", n + "weight mode");
        add (de.hqButton[b], "UNIT.HQ", n + "HQ");
    }
    add (de.soloButton, "UNIT.SOLO", "de_solo");
    add (de.resetButton, "VIEW.RESET", "de view RESET");
    add (de.trimStrip, "UNIT.INTRIM", "de_intrim");
    add (de.bypassButton, "UNIT.BYPASS", "de_bypass");

    // WIDE panel: 18.
    auto& w = e.widePanel;
    add (w.amountKnob, "WIDE.WING", "wide_amt");
    add (w.wingShareButton, "WIDE.WING", "wide_amt_en");
    add (w.monoFadeKnob, "WIDE.MONOFADE", "wide_mono");
    add (w.monoFadeButton, "WIDE.MONOFADE", "wide_mono_en");
    add (w.partialKnob, "WIDE.PARTIAL", "PARTIAL");
    add (w.ssModeButton, "WIDE.SSMODE", "PARTIAL WIDER mode");
    add (w.mfModeButton, "WIDE.MFMODE", "MONO FADE mode");
    add (w.routeButton, "WIDE.ROUTE", "wide_route");
    add (w.wingBandRange, "WIDE.BAND", "WIDE band range");
    add (w.monoBandRange, "WIDE.BAND", "MONO band range");
    add (w.wingBandButton, "WIDE.BAND", "wide_band_en");
    add (w.monoBandButton, "WIDE.BAND", "wide_mono_band_en");
    add (w.wingSlopeButton, "WIDE.BAND", "WIDE slope");
    add (w.monoSlopeButton, "WIDE.BAND", "MONO slope");
    add (w.soloButton, "WIDE.SOLO", "wide_solo");
    // The key group does not have to match the panel: this control uses a MONITOR key, and the
    // view button below shares its HEADER key with the header's own image-view button.
    add (w.monoSafeButton, "MONITOR.MONOSAFE", "wide_safe");
    add (w.viewButton, "HEADER.IMAGEVIEW", "WIDE image-view button");
    add (w.bypassButton, "UNIT.BYPASS", "wide_bypass");

    // LIMITER panel: 31.
    auto& l = e.limiterPanel;
    add (l.modeButton, "LIMITER.MODE", "limiter mode");
    add (l.inTrimKnob, "LIMITER.INTRIM", "lim_ingain");
    add (l.ceilingKnob, "LIMITER.CEILING", "lim_ceil");
    add (l.releaseKnob, "LIMITER.RELEASE", "lim_release");
    add (l.impactKnob, "LIMITER.IMPACT", "impact");
    add (l.stLinkKnob, "LIMITER.STLINK", "lim_link");
    add (l.stRelKnob, "LIMITER.STREL", "lim_st_rel");
    add (l.qualityButton, "LIMITER.QUALITY", "quality");
    add (l.playArmButton, "LIMITER.QUALITY", "PLAY quality");
    add (l.exportArmButton, "LIMITER.QUALITY", "EXP quality");
    add (l.bitDepthButton, "LIMITER.DITHER", "24bit");
    add (l.ditherButton, "LIMITER.DITHER", "DITHER");
    add (l.ditherTypeButton, "LIMITER.DITHER", "dither type");
    add (l.historyResetButton, "VIEW.RESET", "limiter view RESET");
    add (l.historyRangeButton, "LIMITER.HISTZOOM", "history range");
    add (l.historyZoomButton, "LIMITER.HISTZOOM", "history zoom");
    for (size_t i = 0; i < 3; ++i)
        add (l.historyModeButtons[i], "LIMITER.HISTMODE", "history mode " + juce::String ((int) i));
    // Runs parallel to monitorCaptions: entry i of both describes monitorButtons[i]. A change in
    // the order of the buttons has to be made in both arrays.
    const char* const monitorKeys[] = { "MONITOR.STEREO", "MONITOR.SWAP", "MONITOR.MONO", "MONITOR.SIDE", "MONITOR.SIDEPM",
                                        "MONITOR.L",      "MONITOR.LPM",  "MONITOR.R",    "MONITOR.RPM" };
    const char* const monitorCaptions[] = { "STEREO", "SWAP", "MONO", "SIDE", "SIDE\xc2\xb1", "L", "L\xc2\xb1", "R", "R\xc2\xb1" };
    for (size_t i = 0; i < 9; ++i)
    {
        // Pins the caption at each index before the key is expected there. Without it a reordered
        // row of buttons would show up only as wrong keys, with no hint of the cause. The bytes c2
        // b1 are the UTF-8 form of the plus-minus sign, hence fromUTF8 rather than the plain
        // constructor.
        EXPECT_EQ (l.monitorButtons[i].getButtonText(), juce::String::fromUTF8 (monitorCaptions[i]));
        add (l.monitorButtons[i], monitorKeys[i], "monitor " + juce::String::fromUTF8 (monitorCaptions[i]));
    }
    add (l.dimButton, "MONITOR.DIM", "DIM");
    add (l.polarityButton, "MONITOR.POL", "polarity");
    add (l.bypassButton, "UNIT.BYPASS", "lim_bypass");

    // Loudness panel: 5.
    add (e.matchPanel.ldnsButton, "LUFS.LDNS", "LDNS");
    add (e.matchPanel.targetButton, "LUFS.TARGET", "target");
    add (e.matchPanel.truePeakModeButton, "LUFS.HOLDMODE", "first hold");
    add (e.matchPanel.grModeButton, "LUFS.HOLDMODE", "second hold");
    add (e.matchPanel.applyButton, "LUFS.APPLY", "APPLY TARGET");

    // Analyser: 12 (it has no fourth source control).
    auto& a = e.analyser;
    add (a.fftOnButton, "FFT.ON", "FFT ON");
    // The five trace buttons do not share one key: indices 0 to 2 choose a source, while 3 and 4
    // have a key each.
    add (a.traceButtons[0], "FFT.SOURCE", "ALL");
    add (a.traceButtons[1], "FFT.SOURCE", "DRY");
    add (a.traceButtons[2], "FFT.SOURCE", "WET");
    add (a.traceButtons[3], "FFT.HOLD", "HOLD");
    add (a.traceButtons[4], "FFT.MAXH", "MAX H");
    add (a.speedButton, "FFT.SPEED", "speed");
    add (a.readoutButton, "FFT.READOUT", "read-out");
    add (a.tiltButton, "FFT.TILT", "tilt");
    add (a.floorButton, "FFT.FLOOR", "floor");
    add (a.resetButton, "FFT.RESET", "analyser RESET");
    add (a.tipsButton, "FFT.TIPS", "TIPS");

    // Header and meters: 31.
    add (e.powerButton, "HEADER.POWER", "power");
    add (e.matchButton, "HEADER.UNITY", "UNITY");
    add (e.presetButton, "HEADER.PRESET", "preset");
    for (size_t i = 0; i < 4; ++i)
        add (e.slotButtons[i], "HEADER.SNAP", "slot " + juce::String ((int) i));
    add (e.copyButton, "HEADER.COPY", "COPY");
    add (e.corrButton, "HEADER.IMAGEVIEW", "header image-view button");
    add (e.allResetButton, "HEADER.ALLRESET", "ALL D RESET");
    add (e.undoButton, "HEADER.UNDO", "undo");
    add (e.redoButton, "HEADER.UNDO", "redo");
    add (e.skinCombo, "HEADER.SKIN", "skin");
    add (e.zoomButton, "HEADER.ZOOM", "zoom");
    add (e.aboutButton, "HEADER.ABOUT", "about");
    add (e.logoButton, "HEADER.LOGO", "logo");
    add (e.exitButton, "FULLSCREEN.EXIT", "EXIT");
    add (e.settingsButton, "HEADER.SETTINGS", "settings");
    // Sits with the header controls but takes its key from the FFT group.
    add (e.dcCutButton, "FFT.DCCUT", "DC CUT");
    add (e.scaleButton, "METER.KMODE", "scale");
    add (e.inputFader, "METER.INFADER", "input fader");
    for (auto* m : { &e.meterInL, &e.meterInR, &e.meterOutL, &e.meterOutR })
        add (*m, "METER.GAUGE", "meter");
    add (e.inputMeterReset, "METER.RESET", "input RESET");
    add (e.outputMeterReset, "METER.RESET", "output RESET");
    for (auto* b : { &e.inputZoomIn, &e.inputZoomOut, &e.outputZoomIn, &e.outputZoomOut })
        add (*b, "METER.ZOOM", "meter zoom");
    return v;
}
} // namespace

// Works in three steps: compare the listed controls, prove that the list has no duplicates, then
// search the tree for keys the list does not mention. The last step relies on the set filled
// during the first.
TEST (EditorTipKeys, EveryPairOfTheAssignment)
{
    // The declaration order matters: the editor is built on the processor, and locals are
    // destroyed in reverse, so the editor goes first and the environment last.
    EditorEnvironment env;
    MasteringChainProcessor processor;
    MasteringChainEditor editor (processor);

    const auto pairs = expectedPairs (editor);
    // Guards the list itself. The panels add up as 47 + 25 + 20 + 28 + 18 + 31 + 5 + 12 + 31 =
    // 217, so a row dropped by accident fails here instead of silently leaving a control untested.
    EXPECT_EQ (pairs.size(), 217u) << "the design's 218 less the analyser's fourth source control, which it does not have";

    std::set<juce::Component*> distinct;
    for (const auto& p : pairs)
    {
        SCOPED_TRACE (p.what);
        EXPECT_EQ (keyOf (*p.control), juce::String (p.key));
        // A correct key is not enough: a key missing from the table would pass the comparison
        // above and still leave the control without a tip.
        EXPECT_TRUE (lookupTipText (p.key).isNotEmpty()) << p.key << " has no text in the tip table";
        distinct.insert (p.control);
    }
    // Catches a control listed twice. If one row were pasted over another, the list would still
    // have 217 entries but the set only 216.
    EXPECT_EQ (distinct.size(), pairs.size()) << "every pair names its own control";

    // No other control of the editor carries a key from the editor (the panels key only the drive knob and
    // the chain tabs' bypass buttons themselves).
    std::map<juce::String, int> unexpected;
    // A std::function because the lambda calls itself by name, which an auto variable would not
    // allow. It captures by reference, so it reads the filled set and writes to the map declared
    // above.
    const std::function<void (juce::Component&)> walk = [&] (juce::Component& c) {
        for (auto* child : c.getChildren())
        {
            // Counts by key rather than failing at once, so ten stray controls with the same key
            // give one message with the number 10. The editor itself is the root and is not
            // tested, only its descendants.
            if (keyOf (*child).isNotEmpty() && distinct.count (child) == 0)
                ++unexpected[keyOf (*child)];
            // Goes down into listed and unlisted children alike, since a keyed control may sit
            // inside another control.
            walk (*child);
        }
    };
    walk (editor);
    // UNIT.BYPASS is accepted in whatever number it occurs; another key outside the list fails
    // with its count. An empty map passes too.
    for (const auto& [key, count] : unexpected)
        EXPECT_EQ (key, "UNIT.BYPASS") << count << " control(s) keyed outside the assignment";
}

// Feeds the captions both to the lookup function and through a real button, so the two paths have
// to agree.
TEST (EditorTipKeys, MonitorButtonsByExactCaption)
{
    struct Case
    {
        const char* caption;
        const char* key;
    };
    // The first nine rows are the captions that have a key. The rest show that the match is exact:
    // "stereo" differs by case, "R " by a trailing space and "SIDE+-" by spelling the sign in
    // ASCII, and they get the general MONITOR.SELECT.
    const Case cases[] = {
        { "STEREO", "MONITOR.STEREO" }, { "SWAP", "MONITOR.SWAP" },     { "MONO", "MONITOR.MONO" },
        { "SIDE", "MONITOR.SIDE" },     { "SIDE\xc2\xb1", "MONITOR.SIDEPM" }, { "L", "MONITOR.L" },
        { "L\xc2\xb1", "MONITOR.LPM" }, { "R", "MONITOR.R" },           { "R\xc2\xb1", "MONITOR.RPM" },
        { "stereo", "MONITOR.SELECT" }, { "SIDE+-", "MONITOR.SELECT" }, { "R ", "MONITOR.SELECT" },
        { "", "MONITOR.SELECT" },       { "MID", "MONITOR.SELECT" },
    };
    EditorEnvironment env;
    MasteringChainProcessor processor;
    MasteringChainEditor editor (processor);
    for (const auto& c : cases)
    {
        const auto caption = juce::String::fromUTF8 (c.caption);
        SCOPED_TRACE (caption);
        EXPECT_EQ (MasteringChainEditor::monitorTipKey (caption), juce::String (c.key));

        // A button whose caption changed before the assignment.
        auto& button = editor.limiterPanel.monitorButtons[3];
        // The button at index 3 is SIDE in a new editor, yet it must get MONITOR.R once its
        // caption reads "R". That proves the key comes from the caption and not from the position.
        button.setButtonText (caption);
        // Changing the text alone is not relied on to update the key. The same editor serves all
        // rows, so each call must also replace the key left by the row before, for instance
        // MONITOR.RPM by MONITOR.SELECT.
        editor.assignTipKeys();
        EXPECT_EQ (keyOf (button), juce::String (c.key));
    }
}

TEST (EditorTipKeys, DriveKeyFollowsTheClipModelFlag)
{
    EditorEnvironment env;
    MasteringChainProcessor processor;
    MasteringChainEditor editor (processor);
    // Going true, false, true covers a switch in both directions, whatever the flag was at
    // construction. A version that could set the clip key but not take it back would fail at the
    // second step.
    for (const bool clip : { true, false, true })
    {
        // Sets only the flag, without choosing a model, so the test isolates the choice of key;
        // the assignment has to run afterwards to see it.
        editor.satPanel.clipMode = clip;
        editor.assignTipKeys();
        EXPECT_EQ (keyOf (editor.satPanel.driveKnob), clip ? "SAT.DRIVE_CLIP" : "SAT.DRIVE");
    }
}
