/*
 * Builds the compressor page: it binds knobs, switches and range sliders to the "comp_"
 * parameters, draws the transfer curve and the gain reduction meter, and handles zooming and
 * panning on the graph. Several parameters sit on controls that are not shown, such as modeCombo
 * or the band edge sliders; the visible buttons, range sliders and read-outs write to these and
 * are refreshed from their change callbacks. Painting, mouse handling and the live dot all take
 * their dB-to-pixel mapping from viewWindow(), which is centred on the threshold. paintGraph()
 * also stores the threshold, knee and ratio it drew, and liveDotPosition() reads them back so that
 * the dot agrees with the curve on screen. For cheap live updates, a liveLook() taken before the
 * values change is handed to repaintLiveChanges() afterwards.
 */
#include "ui/panels/CompressorPanel.h"

#include "ui/foundation/Fonts.h"
#include "ui/foundation/MasteringLookAndFeel.h"
#include "ui/foundation/MeterWell.h"
#include "ui/foundation/PanelSetup.h"
#include "ui/foundation/StyleProperties.h"
#include "ui/foundation/TextHelpers.h"
#include "ui/foundation/ThemePalette.h"

#include <cmath>

namespace
{
constexpr juce::uint32 tealFill = 0xff1cb8ba;
constexpr juce::uint32 whiteFill = 0xfff3f3f2;
constexpr juce::uint32 captionGrey = 0xff8a8e96;

// The palette is read at the moment of the call. Paint code therefore follows a palette change at
// its next run, while a colour stored on a component with setColour stays as it was until it is
// set again.
juce::Colour paletteSlot (int slot) { return currentPalette().slot (slot); }

// Halves go away from zero: 2.5 gives 3 and -2.5 gives -3.
int roundHalfAway (double v) { return (int) std::round (v); }

// Places a component, a negative width or height becoming 0.
void place (juce::Component& c, int x, int y, int w, int h) { c.setBounds (x, y, std::max (w, 0), std::max (h, 0)); }

void styleSmallLabel (juce::Label& label, const juce::String& text, juce::Justification just)
{
    label.setText (text, juce::dontSendNotification);
    label.setFont (uiFont (true, 9.0f));
    label.setJustificationType (just);
    label.setColour (juce::Label::textColourId, themedColour (juce::Colour (captionGrey)));
}

void styleCycleButton (juce::TextButton& b)
{
    b.getProperties().set (ButtonStyleProperties::whitePlate, true);
    b.getProperties().set (ButtonStyleProperties::cycleButton, true);
    b.setColour (juce::TextButton::textColourOffId, paletteSlot (slotText));
    b.setColour (juce::TextButton::buttonColourId, paletteSlot (slotControlPlate).withAlpha ((juce::uint8) 0x4c));
}

// Clicking flips the toggle state by itself, so the handlers and attachments need only follow it.
// The two text colours and the two plate colours tell off from on.
void styleEnableButton (juce::TextButton& b)
{
    b.setClickingTogglesState (true);
    b.setColour (juce::TextButton::textColourOffId, paletteSlot (slotDimText));
    b.setColour (juce::TextButton::textColourOnId, themedColour (juce::Colour (whiteFill)));
    b.setColour (juce::TextButton::buttonColourId, paletteSlot (slotControlPlate).withAlpha ((juce::uint8) 0x73));
    b.setColour (juce::TextButton::buttonOnColourId, themedColour (juce::Colour (whiteFill)).withAlpha ((juce::uint8) 0x29));
}
// The programme's input dot: green below the knee, red above it, blended smoothly through the knee.
juce::Colour liveDotColour (float inDb, float thresholdDb, float kneeDb)
{
    // s is the position within the knee, 0 at its lower edge and 1 at its upper. With a threshold
    // of -20 and a knee of 10, an input of -25 gives 0, -20 gives 0.5 and -15 gives 1.
    float s = 0.0f;
    // A knee near zero would divide by almost nothing, so the colour then switches hard at the
    // threshold.
    if (kneeDb > 0.01f)
        s = juce::jlimit (0.0f, 1.0f, (inDb - (thresholdDb - kneeDb / 2.0f)) / kneeDb);
    else
        s = inDb > thresholdDb ? 1.0f : 0.0f;
    const auto from = themedColour (juce::Colour (0xff3ac878)).withAlpha ((juce::uint8) 0x8c);
    const auto to = themedColour (juce::Colour (0xffcc3344)).withAlpha ((juce::uint8) 0xa6);
    // The cubic flattens both ends of the blend, so the colour does not start or stop changing
    // abruptly: s = 0.25 becomes about 0.16, while 0, 0.5 and 1 stay as they are.
    return from.interpolatedWith (to, s * s * (3.0f - 2.0f * s));
}
} // namespace

// The position in this table is the mode's index, and index + 1 is its item id in modeCombo and in
// the mode menu. Reordering the entries would attach the names to other parameter values; the
// order in which the menu shows them is set separately in buildModeMenu().
const std::array<CompressorPanel::ModeName, 8> CompressorPanel::modeNames { {
    { "VCA", "VCA", "VCA", "feed-forward precision - fast, honest, a trace of odd order" },
    { "BUS", "BUS", "BUS", "the glue - LF-blind sidechain, long program recovery" },
    { "OPTO", "OPTO", "OPTO", "feedback light-cell - soft knee, long tail, tube warmth" },
    { "DIODE", "DIODE", "DIODE", "diode bridge - HF-tilted detector, hard knee, iron bottom" },
    { "FET", "FET", "FET", "FET pounce - fastest grab, hard knee, odd-order bark" },
    { "NEUTRAL", "NEUTRL", "CLEAN", "neutral reference - CHARA adds a color-free saturation" },
    { "PWM", "PWM", "PWM", "switching cell - quick recovery, dense and forward" },
    { "VARI-MU", "V-MU", "VARI-MU", "tube re-bias - the ratio itself grows with the program" },
} };

// Must stay in ascending order, because stepKnee() takes the first entry above the current value.
// Its last entry is also the value from which stepKnee() wraps back to 0.
const std::array<int, 9> CompressorPanel::kneeSteps { 0, 1, 3, 5, 10, 15, 20, 25, 30 };

// ---------------------------------------------------------------------------------------------
// Value texts

juce::String CompressorPanel::detectText (double value)
{
    // The parameter counts in half milliseconds, and values below 0.05 read as PEAK. A value of 3
    // shows "1.5ms" and 100 shows "50ms"; the decimal is dropped from 10 ms upwards.
    if (value < 0.05)
        return "PEAK";
    const double w = value * 0.5;
    if (w < 10.0)
        return juce::String (w, 1) + "ms";
    return juce::String (roundHalfAway (w)) + "ms";
}

// The inverse of detectText(): the leading number is doubled and limited to 0..100, so "12.5ms"
// gives 25. Text without a leading number parses as 0, which is the same as PEAK.
double CompressorPanel::detectValue (const juce::String& text)
{
    const auto trimmed = text.trim();
    if (trimmed.equalsIgnoreCase ("peak"))
        return 0.0;
    return juce::jlimit (0.0, 100.0, trimmed.getDoubleValue() * 2.0);
}

juce::String CompressorPanel::percentText (double value)
{
    // Adding 0.5 before the cast rounds to the nearest whole percent for values from zero up:
    // 0.256 becomes 26.1 and shows "26 %".
    return juce::String ((int) (value * 100.0 + 0.5)) + " %";
}

double CompressorPanel::percentValue (const juce::String& text)
{
    // Everything but digits and the point is dropped, so "45 %" gives 0.45 and a minus sign is
    // ignored. No upper limit is applied here.
    return text.retainCharacters ("0123456789.").getDoubleValue() / 100.0;
}

// ---------------------------------------------------------------------------------------------
// Construction

void CompressorPanel::setupKnob (juce::Slider& knob, juce::Label& label, const juce::String& caption)
{
    setupCaptionedKnob (*this, knob, label, caption, juce::Colour (tealFill), 52, 13, uiFont (false, 12.0f));
}

void CompressorPanel::setupPercentKnob (juce::Slider& knob, juce::Label& label, const juce::String& caption, juce::uint32 fill)
{
    setupCaptionedKnob (*this, knob, label, caption, juce::Colour (fill), 46, 13, uiFont (true, 9.5f));
}

void CompressorPanel::setupRangeSlider (juce::Slider& s)
{
    setupFrequencyRangeSlider (*this, s, juce::Slider::TwoValueHorizontal, juce::Colour (tealFill));
}

// The order of the steps matters. Several change handlers are installed after their control's
// attachment has delivered its first value, so they are then called once by hand to bring the
// buttons and read-outs in line. Colours that differ from a setup helper's are set after that
// helper has run.
CompressorPanel::CompressorPanel (juce::AudioProcessorValueTreeState& state) : apvts (state)
{

    // 1. Knobs.
    setupKnob (threshKnob, threshLabel, "THRESH");
    setupKnob (ratioKnob, ratioLabel, "RATIO");
    setupKnob (attackKnob, attackLabel, "ATTACK");
    setupKnob (releaseKnob, releaseLabel, "RELEASE");
    setupKnob (makeupKnob, makeupLabel, "MAKEUP");
    setupKnob (rangeKnob, rangeLabel, "RANGE");
    setupKnob (detectKnob, detectLabel, "RMS");
    setupKnob (charaKnob, charaLabel, "CHARA");
    setupKnob (develKnob, develLabel, "DEVEL");
    // These two replace the teal that setupKnob() passes on, so they have to come after it.
    // applyBypassLook() leaves both knobs out of its list, and they keep the white fill when the
    // bypass state changes.
    charaKnob.setColour (juce::Slider::rotarySliderFillColourId, juce::Colour (whiteFill));
    develKnob.setColour (juce::Slider::rotarySliderFillColourId, juce::Colour (whiteFill));
    setupPercentKnob (mixKnob, mixLabel, "MIX", tealFill);
    setupPercentKnob (flexKnob, flexLabel, "Flex-Flow", 0xffe6ce34);
    flexKnob.getProperties().set (SliderStyleProperties::gradTip, true);

    // 2. Mode, LR link and knee controls. The hidden combos hold exactly the parameters' choices, so
    // that the attachments' index mapping lands on the right items.
    for (int i = 0; i < 8; ++i)
        modeCombo.addItem (modeNames[(size_t) i].name, i + 1);
    // Added without being made visible: the combo carries the selection between the attachment and
    // modeButton, which shows the text and opens the menu.
    addChildComponent (modeCombo);
    // A starting text. It remains only while modeCombo has no selection, since
    // modeCombo.onChange() is run further down and replaces it with the selected mode's button
    // name.
    modeButton.setButtonText ("BUS");
    modeButton.getProperties().set (ButtonStyleProperties::dogEar, true);
    modeButton.setColour (juce::TextButton::textColourOffId, paletteSlot (slotText));
    addAndMakeVisible (modeButton);
    styleSmallLabel (modeLabel, "MODE", juce::Justification::centredRight);
    addAndMakeVisible (modeLabel);

    styleCycleButton (kneeButton);
    addAndMakeVisible (kneeButton);
    styleSmallLabel (kneeLabel, "KNEE", juce::Justification::centred);
    addAndMakeVisible (kneeLabel);

    styleCycleButton (lrLinkButton);
    lrLinkButton.setButtonText ("100");
    lrLinkButton.setTooltip ("LR detector link: 0 = dual mono, 100 = fully linked");
    addAndMakeVisible (lrLinkButton);
    styleSmallLabel (lrLinkLabel, "LR", juce::Justification::centredRight);
    addAndMakeVisible (lrLinkLabel);
    for (int i = 0; i < 5; ++i)
        lrLinkCombo.addItem (juce::String (i * 25), i + 1);
    addChildComponent (lrLinkCombo);

    // 3. Knee.
    attachIfPresent (apvts, kneeAttachment, "comp_knee", kneeSlider);
    // The button is the visible face of this slider. Its text is compared first, so moves within
    // the same whole dB do not touch the button, but the panel is repainted for each change
    // because the curve uses the unrounded knee.
    kneeSlider.onValueChange = [this] {
        const auto text = juce::String (roundHalfAway (kneeSlider.getValue())) + "dB";
        if (kneeButton.getButtonText() != text)
        {
            kneeButton.setButtonText (text);
            kneeButton.repaint();
        }
        repaint();
    };
    // The attachment was made before the handler existed, so the first text has to be produced by
    // this call.
    kneeSlider.onValueChange();

    // 4. Trim strip and GR gauge.
    attachIfPresent (apvts, trimAttachment, "comp_intrim", trimStrip);
    addAndMakeVisible (trimStrip);
    trimStrip.paintBackdrop = [] (juce::Graphics& g, juce::Rectangle<int> r) {
        g.setColour (faceColour());
        g.fillRect (r);
    };
    setOpaque (true); // its paint starts with the face over the whole panel
    grGauge.paintBackdrop = trimStrip.paintBackdrop;
    // Reports a change once: reading the flag also clears it, so the next call returns false until
    // new reduction values set it again.
    grGauge.onUpdate = [this] {
        const bool changed = gaugeGrChanged;
        gaugeGrChanged = false;
        return changed;
    };
    // The range is read from the knob here and left in gaugeRangeDb, so that onRender has no need
    // to touch a slider. The exchange returns the previous value, and the generation is raised
    // only when the range really differs.
    grGauge.onCapture = [this] {
        const auto range = (float) rangeKnob.getValue();
        if (gaugeRangeDb.exchange (range) != range)
            ++grGauge.generation;
    };
    // Draws from the gauge's own copies of the reduction values, not from grNowDb and grHeldDb,
    // which paint() uses while the gauge is inactive. Both ways end in paintGrReadout(), so the
    // meter looks the same from either.
    grGauge.onRender = [this] (juce::Graphics& g, juce::Rectangle<int> bounds) {
        paintGrReadout (g, meterGaugeInner (bounds), gaugeGrNowDb, gaugeGrHeldDb, gaugeRangeDb.load());
    };

    // 5. Range sliders.
    setupRangeSlider (bandRangeSlider);
    setupRangeSlider (keyRangeSlider);

    // 6. Attachments; a custom value text goes in after the knob's attachment, which installs the
    // parameter's own texts.
    attachIfPresent (apvts, threshAttachment, "comp_thresh", threshKnob);
    attachIfPresent (apvts, rangeAttachment, "comp_range", rangeKnob);
    attachIfPresent (apvts, detectAttachment, "comp_detect", detectKnob);
    attachIfPresent (apvts, charaAttachment, "comp_chara", charaKnob);
    attachIfPresent (apvts, develAttachment, "comp_devel", develKnob);
    detectKnob.textFromValueFunction = [] (double v) { return detectText (v); };
    detectKnob.valueFromTextFunction = [] (const juce::String& t) { return detectValue (t); };
    detectKnob.updateText();
    attachIfPresent (apvts, ratioAttachment, "comp_ratio", ratioKnob);
    attachIfPresent (apvts, attackAttachment, "comp_attack", attackKnob);
    attachIfPresent (apvts, releaseAttachment, "comp_release", releaseKnob);
    attachIfPresent (apvts, makeupAttachment, "comp_makeup", makeupKnob);
    attachIfPresent (apvts, modeAttachment, "comp_mode", modeCombo);
    attachIfPresent (apvts, lrLinkAttachment, "comp_lr_link", lrLinkCombo);
    attachIfPresent (apvts, bypassAttachment, "comp_bypass", bypassButton);
    attachIfPresent (apvts, soloAttachment, "comp_solo", soloButton);
    attachIfPresent (apvts, hqAttachment, "comp_hq", hqButton);
    attachIfPresent (apvts, bandLowAttachment, "comp_lc", bandLowSlider);
    attachIfPresent (apvts, bandHighAttachment, "comp_hc", bandHighSlider);
    attachIfPresent (apvts, keyLowAttachment, "comp_key", keyLowSlider);
    attachIfPresent (apvts, keyHighAttachment, "comp_key_hc", keyHighSlider);
    attachIfPresent (apvts, mixAttachment, "comp_mix", mixKnob);
    attachIfPresent (apvts, flexAttachment, "comp_flexflow", flexKnob);
    for (auto* knob : { &mixKnob, &flexKnob })
    {
        knob->textFromValueFunction = [] (double v) { return percentText (v); };
        knob->valueFromTextFunction = [] (const juce::String& t) { return percentValue (t); };
        knob->updateText();
    }
    attachIfPresent (apvts, bandEnableAttachment, "comp_band_en", bandButton);
    attachIfPresent (apvts, keyEnableAttachment, "comp_key_en", keyButton);

    // 7. BAND and KEY switches, slope buttons.
    styleEnableButton (bandButton);
    styleEnableButton (keyButton);
    keyButton.setTooltip ("Enable the COMP KEY sidechain band");
    addAndMakeVisible (bandButton);
    addAndMakeVisible (keyButton);
    enableWhileOn (bandButton, { &bandRangeSlider, &bandReadout, &bandSlopeButton });
    enableWhileOn (keyButton, { &keyRangeSlider, &keyReadout, &keySlopeButton });

    bandSlopeButton.setTooltip ("BAND edge slope (dB/oct)");
    keySlopeButton.setTooltip ("KEY detector edge slope (dB/oct)");
    for (auto* b : { &bandSlopeButton, &keySlopeButton })
    {
        b->getProperties().set (ButtonStyleProperties::dogEar, true);
        b->setColour (juce::TextButton::textColourOffId, paletteSlot (slotText));
        addAndMakeVisible (*b);
    }
    // bandSlopeParam is read at the click and not here, so it may be assigned after the handler.
    // If the parameter does not exist the pointer stays null, and showSlopeMenu() returns without
    // opening anything.
    bandSlopeButton.onClick = [this] { showSlopeMenu (bandSlopeParam, bandSlopeButton); };
    keySlopeButton.onClick = [this] { showSlopeMenu (keySlopeParam, keySlopeButton); };
    bandSlopeParam = apvts.getParameter ("comp_band_slope");
    keySlopeParam = apvts.getParameter ("comp_key_slope");
    if (bandSlopeParam != nullptr)
    {
        // There is no hidden control for the slope, so the attachment calls straight into the
        // button text. It takes the parameter by reference, hence the null check around it; the
        // initial update then fills in the first text.
        bandSlopeAttachment = std::make_unique<juce::ParameterAttachment> (
            *bandSlopeParam, [this] (float v) { updateSlopeButtonText (bandSlopeButton, bandSlopeParam, v); });
        bandSlopeAttachment->sendInitialUpdate();
    }
    if (keySlopeParam != nullptr)
    {
        keySlopeAttachment = std::make_unique<juce::ParameterAttachment> (
            *keySlopeParam, [this] (float v) { updateSlopeButtonText (keySlopeButton, keySlopeParam, v); });
        keySlopeAttachment->sendInitialUpdate();
    }

    // 8. Mode and LR link read-outs follow their combos.
    modeCombo.onChange = [this] {
        // With nothing selected the id is 0 and i becomes -1, in which case the button keeps its
        // text. The panel is repainted either way.
        const int i = modeCombo.getSelectedId() - 1;
        if (i >= 0 && i <= 7)
        {
            const juce::String text (modeNames[(size_t) i].buttonName);
            if (modeButton.getButtonText() != text)
            {
                modeButton.setButtonText (text);
                modeButton.repaint();
            }
        }
        repaint();
    };
    modeCombo.onChange();
    modeButton.onClick = [this] { showModeMenu(); };
    lrLinkCombo.onChange = [this] {
        // In the order of the combo's ids: id 1 is 0%, id 5 is 100%. The percent sign is added
        // here, while the combo's own items are bare numbers.
        static const char* const texts[] = { "0%", "25%", "50%", "75%", "100%" };
        const int i = lrLinkCombo.getSelectedId() - 1;
        if (i >= 0 && i <= 4 && lrLinkButton.getButtonText() != texts[i])
        {
            lrLinkButton.setButtonText (texts[i]);
            lrLinkButton.repaint();
        }
        repaint();
    };
    lrLinkCombo.onChange();
    lrLinkButton.onClick = [this] { stepLrLink(); };
    kneeButton.onClick = [this] { stepKnee(); };

    // 9. Range synchronisation and repaints.
    bandLowSlider.onValueChange = [this] { updateBandReadout(); };
    bandHighSlider.onValueChange = [this] { updateBandReadout(); };
    keyLowSlider.onValueChange = [this] { updateKeyReadout(); };
    keyHighSlider.onValueChange = [this] { updateKeyReadout(); };
    bandRangeSlider.onValueChange = [this] {
        writeBackRange (bandLowSlider, bandHighSlider, bandRangeSlider, bandReadout, bandSyncGuard);
    };
    keyRangeSlider.onValueChange = [this] {
        writeBackRange (keyLowSlider, keyHighSlider, keyRangeSlider, keyReadout, keySyncGuard);
    };
    // Threshold and makeup move the whole view window and the ratio bends the curve, so the graph
    // has to be redrawn with them.
    for (auto* knob : { &threshKnob, &ratioKnob, &makeupKnob })
        knob->onValueChange = [this] { repaint(); };

    // 10. Listening while SOLO is armed.
    for (auto* knob : { &threshKnob, &ratioKnob, &attackKnob, &releaseKnob, &rangeKnob, &detectKnob, &charaKnob, &develKnob })
    {
        // The number tells the listener what is being worked on: 0 for the knobs in this list, 1
        // for the BAND range and 2 for the KEY range. MAKEUP, MIX and Flex-Flow start no
        // listening.
        knob->onDragStart = [this] { listenDragStart (0); };
        knob->onDragEnd = [this] { listenDragEnd(); };
    }
    bandRangeSlider.onDragStart = [this] { listenDragStart (1); };
    bandRangeSlider.onDragEnd = [this] { listenDragEnd(); };
    keyRangeSlider.onDragStart = [this] { listenDragStart (2); };
    keyRangeSlider.onDragEnd = [this] { listenDragEnd(); };

    // 11. Read-outs.
    bandReadout.setFont (uiFont (false, 9.0f));
    bandReadout.setJustificationType (juce::Justification::centredLeft);
    keyReadout.setFont (uiFont (false, 9.0f));
    keyReadout.setJustificationType (juce::Justification::centred);
    for (auto* r : { &bandReadout, &keyReadout })
    {
        // Editing starts with a double click, not a single one, and leaving the field keeps the
        // typed text instead of discarding it. The text then reaches readoutEdited() through
        // onTextChange.
        r->setEditable (false, true, false);
        addAndMakeVisible (*r);
    }
    bandReadout.onTextChange = [this] { readoutEdited (bandReadout, bandLowSlider, bandHighSlider); };
    keyReadout.onTextChange = [this] { readoutEdited (keyReadout, keyLowSlider, keyHighSlider); };
    updateBandReadout();
    updateKeyReadout();

    // Toggles.
    for (auto* b : { &hqButton, &soloButton })
    {
        b->setClickingTogglesState (true);
        b->setColour (juce::TextButton::textColourOffId, paletteSlot (slotDimText));
        addAndMakeVisible (*b);
    }
    hqButton.setColour (juce::TextButton::buttonOnColourId, juce::Colour (0x471cb8ba));
    hqButton.setTooltip ("Higher precision COMP detector processing");
    soloButton.setColour (juce::TextButton::buttonOnColourId, juce::Colour (0x521cb8ba));
    soloButton.setTooltip ("Arm: while you hold a COMP control you hear only what the COMP is working on - below the knee, silence");

    // 12. Bypass look, RESET, and the GR gauge on top.
    addChildComponent (bypassButton);
    // onClick also runs when the toggle state is set with a click notification, so this button can
    // drive the look although it is never shown.
    bypassButton.onClick = [this] { applyBypassLook(); };
    applyBypassLook();
    resetButton.setColour (juce::TextButton::buttonColourId, themedColour (juce::Colour (0xff00ccee)).withAlpha ((juce::uint8) 0x29));
    resetButton.setColour (juce::TextButton::textColourOffId, paletteSlot (slotText));
    resetButton.getProperties().set (ButtonStyleProperties::meterGlass, true);
    resetButton.onClick = [this] { resetView(); };
    addAndMakeVisible (resetButton);
    addAndMakeVisible (grGauge);
}

CompressorPanel::~CompressorPanel() = default;

// ---------------------------------------------------------------------------------------------
// Behaviours

void CompressorPanel::listenDragStart (int source)
{
    if (! soloButton.getToggleState())
        return;
    // Remembered apart from the SOLO state, so that a drag that started listening also ends it,
    // even if SOLO is switched off before the mouse is released.
    dragListenActive = true;
    if (onListen)
        onListen (true, source);
}

void CompressorPanel::listenDragEnd()
{
    // Drags that began with SOLO off have announced nothing, so their end is not announced either.
    if (! dragListenActive)
        return;
    dragListenActive = false;
    if (onListen)
        onListen (false, 0);
}

// Swaps the fill of the six knobs listed below between teal and a faint grey. It has to run after
// setupKnob() and setupPercentKnob(), whose colours it replaces.
void CompressorPanel::applyBypassLook()
{
    const auto c = bypassButton.getToggleState() ? paletteSlot (slotDimText).withAlpha ((juce::uint8) 0x59)
                                                 : themedColour (juce::Colour (tealFill));
    for (auto* knob : { &threshKnob, &ratioKnob, &mixKnob, &attackKnob, &releaseKnob, &makeupKnob })
        knob->setColour (juce::Slider::rotarySliderFillColourId, c);
    repaint();
}

void CompressorPanel::stepKnee()
{
    // Goes to the next larger entry of kneeSteps, and from 30 back to 0. The value is rounded
    // first: 7 goes to 10, while 9.6 counts as 10 and goes to 15.
    const int u = roundHalfAway (kneeSlider.getValue());
    int next = 0;
    if (u < 30)
        for (int step : kneeSteps)
            if (step > u)
            {
                next = step;
                break;
            }
    // Sent synchronously, so the slider's handler has updated the button text by the time this
    // returns.
    kneeSlider.setValue (next, juce::sendNotificationSync);
}

void CompressorPanel::stepLrLink()
{
    // Cycles through the ids 1 to 5, with 5 % 5 + 1 leading back to 1. No selection (id 0) is
    // treated as id 1, so the first step then lands on 25.
    const int a = juce::jlimit (1, 5, lrLinkCombo.getSelectedId());
    lrLinkCombo.setSelectedId ((a % 5) + 1, juce::sendNotificationAsync);
}

juce::PopupMenu CompressorPanel::buildModeMenu() const
{
    // The lists hold item ids, that is, modeNames index + 1, in the order they appear under each
    // heading. Each of the eight ids must be present once, or a mode could not be chosen from the
    // menu.
    return buildSectionedMenu ({ { "Master Bus", { 6, 2, 8, 3, 4, 7 } }, { "Character", { 5, 1 } } }, modeCombo.getSelectedId(), [] (int id) {
        const auto& m = modeNames[(size_t) (id - 1)];
        return juce::String (m.name) + "  -  " + m.description;
    });
}

void CompressorPanel::handleModeMenuResult (int id)
{
    // A menu closed without a choice reports 0, which falls outside the range and leaves the mode
    // alone.
    if (id >= 1 && id <= 8)
        modeCombo.setSelectedId (id, juce::sendNotificationAsync);
}

void CompressorPanel::showModeMenu()
{
    const int width = modeButton.getWidth() < 67 ? 66 : modeButton.getWidth();
    // The menu returns at once and answers later, when the panel may already be gone. The safe
    // pointer turns null in that case and the answer is dropped.
    juce::Component::SafePointer<CompressorPanel> safe (this);
    buildModeMenu().showMenuAsync (juce::PopupMenu::Options().withTargetComponent (&modeButton).withMinimumWidth (width),
                                   [safe] (int id) {
                                       if (safe != nullptr)
                                           safe->handleModeMenuResult (id);
                                   });
}

juce::PopupMenu CompressorPanel::buildSlopeMenu (juce::RangedAudioParameter* param)
{
    return buildChoiceMenu (param, [] (int i) { return i == 0 ? " dB/oct (soft)" : " dB/oct"; });
}

void CompressorPanel::handleSlopeMenuResult (juce::RangedAudioParameter* param, int id) { chooseFromMenu (param, id); }

void CompressorPanel::showSlopeMenu (juce::RangedAudioParameter* param, juce::TextButton& button)
{
    // The menu is built from a choice parameter's entries, so any other type, and a null pointer
    // as well, opens nothing.
    if (dynamic_cast<juce::AudioParameterChoice*> (param) == nullptr)
        return;
    // The callback captures the parameter and no component, so it does not need the safe pointer
    // that showModeMenu() uses.
    buildSlopeMenu (param).showMenuAsync (juce::PopupMenu::Options().withTargetComponent (&button),
                                          [param] (int id) { handleSlopeMenuResult (param, id); });
}

void CompressorPanel::updateSlopeButtonText (juce::TextButton& button, juce::RangedAudioParameter* param, float value)
{
    auto* choice = dynamic_cast<juce::AudioParameterChoice*> (param);
    if (choice == nullptr || choice->choices.isEmpty())
        return;
    setTextIfChanged (button, slopeCaption (param, value));
}

void CompressorPanel::updateRangeReadout (juce::Slider& low, juce::Slider& high, juce::Slider& range, juce::Label& readout, bool& guard)
{
    showRangeOfEdges (low, high, range, readout, guard);
}

void CompressorPanel::writeBackRange (juce::Slider& low, juce::Slider& high, juce::Slider& range, juce::Label& readout, bool& guard)
{
    // Reached with the guard up when a change made below comes back to the range slider; going on
    // would write the edges again from a half-updated state.
    if (guard)
        return;
    guard = true;
    // Both edges are set synchronously, so their handlers and attachments run while the guard is
    // up. With asynchronous messages they would arrive after it had been lowered.
    low.setValue (range.getMinValue(), juce::sendNotificationSync);
    high.setValue (range.getMaxValue(), juce::sendNotificationSync);
    // The parameters may span less than the range (the KEY low edge stops at 5 kHz): the range
    // shows what the parameters took.
    const double lo = low.getValue(), hi = high.getValue();
    // Sent without notification, because this only corrects what the range shows and must not
    // count as another user move.
    range.setMinAndMaxValues (lo, hi, juce::dontSendNotification);
    readout.setText (formatFrequencyShort (lo) + " - " + formatFrequencyShort (hi), juce::dontSendNotification);
    guard = false;
}

void CompressorPanel::updateBandReadout()
{
    updateRangeReadout (bandLowSlider, bandHighSlider, bandRangeSlider, bandReadout, bandSyncGuard);
}

void CompressorPanel::updateKeyReadout()
{
    updateRangeReadout (keyLowSlider, keyHighSlider, keyRangeSlider, keyReadout, keySyncGuard);
}

void CompressorPanel::readoutEdited (FixedHyphenValueLabel& readout, juce::Slider& low, juce::Slider& high)
{
    editEdgeFromReadout (readout, low, high);
    // The read-out is rewritten from the edges even if the edit changed neither of them. No slider
    // callback would run in that case, and the typed text would remain in the label.
    if (&readout == &bandReadout)
        updateBandReadout();
    else
        updateKeyReadout();
}

// ---------------------------------------------------------------------------------------------
// Face

juce::Colour CompressorPanel::faceColour() { return unitPanelFaceColour(); }

void CompressorPanel::paintGrReadout (juce::Graphics& g, juce::Rectangle<float> area, float grNow, float held, float range)
{
    const float x = area.getX(), y = area.getY(), w = area.getWidth(), h = area.getHeight();
    // The lowest 30 pixels are kept for the number and the caption, and the well takes the rest: a
    // height of 200 gives a well of 170. An area of 30 pixels or less has a well without height.
    const float z = std::min (h, 30.0f);
    const float b = h - z;
    const juce::Rectangle<float> well (x, y, w, b);

    paintMeterWell (g, well);
    // Reduction is negative, and -24 dB fills the well: -6 gives a quarter of its height. Positive
    // values are limited to an empty fill.
    paintReductionFill (g, x, y, w, juce::jlimit (0.0f, 1.0f, grNow / -24.0f) * b);
    paintMeterWellOutline (g, well);

    // The dashed line marks the range limit on the same 24 dB scale, so 12 sits halfway down. At
    // practically full range it would fall on the bottom of the well and is left out.
    if (range < 23.9f)
    {
        const float yr = y + juce::jlimit (0.0f, 1.0f, range / 24.0f) * b;
        const float dashes[] { 4.0f, 3.0f };
        g.setColour (themedColour (juce::Colour (0xffced0d3)).withAlpha ((juce::uint8) 0x8c));
        g.drawDashedLine (juce::Line<float> (x + 1.0f, yr, x + w - 1.0f, yr), dashes, 2, 1.0f);
    }

    if (w > 0.0f)
    {
        g.setColour (paletteSlot (slotDimText).withAlpha ((juce::uint8) 0x38));
        // The marks stand at 6, 12 and 18 dB of the 24 dB scale.
        for (float frac : { 0.25f, 0.5f, 0.75f })
            g.fillRect (x, std::trunc (y + frac * b), w, 1.0f);
    }

    juce::Colour valueColour;
    float v = held;
    // Reductions too small to show in one decimal are set to a plain zero and dimmed. Beyond -12
    // the number turns red, and between the two it is near white.
    if (v > -0.05f)
    {
        v = 0.0f;
        valueColour = paletteSlot (slotDimText);
    }
    else if (v < -12.0f)
    {
        valueColour = themedColour (juce::Colour (0xffe0402e));
    }
    else
    {
        valueColour = themedColour (juce::Colour (0xffeaedf0));
    }
    // The number takes up to 19 of the reserved pixels and the caption what remains, 11 of the
    // full 30. In a very low panel the number is served first.
    const float block = std::min (z, 19.0f);
    g.setColour (valueColour.withAlpha ((juce::uint8) 0xf2));
    drawSignedValueReadout (g, monoFont (true, 9.0f), false, v, meterValueBox (x, w, y + b, block, std::max (w, 30.0f)).toNearestInt().toFloat());

    paintMeterCaption (g, "GR", uiFont (true, 7.5f), juce::Rectangle<float> (x, y + b + block, w, z - block));
}

void CompressorPanel::paint (juce::Graphics& g)
{
    g.fillAll (faceColour());
    paintGraph (g);
    // While the gauge is active it draws the meter itself through onRender, so the panel draws it
    // only when the gauge is not running.
    if (! grGauge.active.load())
        paintGrReadout (g, grMeterArea.toFloat(), grNowDb, grHeldDb, (float) rangeKnob.getValue());
    paintZoomBox (g);
}

// ---------------------------------------------------------------------------------------------
// Transfer-curve graph

CompressorPanel::ViewWindow CompressorPanel::viewWindow() const
{
    // At zoom 1 the window spans 72 dB each way, centred on the threshold and, vertically, on
    // threshold plus makeup. A threshold of -20, a makeup of 4 and no offset give inputs from -56
    // to 16 and outputs from -52 to 20. The offsets are relative to that centre, so the view moves
    // along with the threshold.
    ViewWindow v {};
    v.thresholdDb = (float) threshKnob.getValue();
    v.makeupDb = (float) makeupKnob.getValue();
    v.hx = 36.0f / viewZoomX;
    v.hy = 36.0f / viewZoomY;
    const float cx = v.thresholdDb + viewOffsetXDb;
    const float cy = v.thresholdDb + v.makeupDb + viewOffsetYDb;
    v.xMin = cx - v.hx;
    v.xMax = cx + v.hx;
    v.yMin = cy - v.hy;
    v.yMax = cy + v.hy;
    v.area = graphArea.toFloat();
    return v;
}

juce::Point<float> CompressorPanel::ViewWindow::dbAt (juce::Point<float> p) const
{
    // Pixels become fractions of the area and then dB; the vertical one is taken from yMax because
    // the screen's y grows downwards. A collapsed area counts as one pixel wide or high, which
    // avoids a division by zero.
    const float a = (p.x - area.getX()) / std::max (area.getWidth(), 1.0f);
    const float b = (p.y - area.getY()) / std::max (area.getHeight(), 1.0f);
    return { xMin + a * 2.0f * hx, yMax - b * 2.0f * hy };
}

// The static curve: unity below the knee, slope 1/r above it and a parabola between that meets
// both. With t = -20, k = 10 and r = 4, an input of -20 gives d = 5 and an output of -20.94; at
// the upper edge, -15, both formulas give -18.75. The ratio must not be zero.
float CompressorPanel::transferOutput (float x, float t, float k, float r)
{
    // Below this width the knee is treated as a corner, since the parabola divides by k.
    if (k < 0.05f)
        return x > t ? t + (x - t) / r : x;
    if (x <= t - k / 2.0f)
        return x;
    if (x >= t + k / 2.0f)
        return t + (x - t) / r;
    const float d = x - t + k / 2.0f;
    return x + (1.0f / r - 1.0f) * d * d / (2.0f * k);
}

float CompressorPanel::effectiveKnee() const
{
    // A positive effectiveKneeDb takes precedence; zero or less means there is none and the
    // slider's value counts.
    return effectiveKneeDb > 0.0f ? effectiveKneeDb : (float) kneeSlider.getValue();
}

float CompressorPanel::liveRatio() const
{
    const float r = (float) ratioKnob.getValue();
    const float f = (float) flexKnob.getValue();
    if (f <= 0.0f)
        return r;
    // Flex can take away up to three quarters of the ratio's excess over 1, and flexLiveAmount
    // gives it back as it goes from 0 to 1. With r = 4 and f = 1 the result runs from 1.75 to 4;
    // with f = 0.5 it starts at 2.875.
    return 1.0f + (r - 1.0f) * (1.0f - 0.75f * f * (1.0f - flexLiveAmount));
}

bool CompressorPanel::liveCurveShown() const
{
    // A difference of 0.05 or less would lie on the static curve, so no second curve is drawn or
    // hashed for it.
    return flexKnob.getValue() > 0.0 && std::abs (liveRatio() - (float) ratioKnob.getValue()) > 0.05f;
}

juce::Path CompressorPanel::buildTransferCurvePath (float ratio) const
{
    const auto v = viewWindow();
    const float k = std::max (effectiveKnee(), 0.0f);
    juce::Path path;
    // 121 points across the window, 0.6 dB apart at zoom 1. They may lie above or below the graph,
    // so whoever draws the path has to clip it.
    for (int i = 0; i <= 120; ++i)
    {
        const float x = v.xMin + (float) i * (v.xMax - v.xMin) / 120.0f;
        const juce::Point<float> p (v.px (x), v.py (transferOutput (x, v.thresholdDb, k, ratio) + v.makeupDb));
        if (i == 0)
            path.startNewSubPath (p);
        else
            path.lineTo (p);
    }
    return path;
}

juce::String CompressorPanel::thresholdLabel (float thresholdDb)
{
    // The cast drops the fraction towards zero, so -18.7 reads "-18dB".
    return juce::String ((int) thresholdDb) + "dB";
}

juce::String CompressorPanel::zoomText (float zoom)
{
    return juce::String::fromUTF8 ("\xc3\x97") + juce::String (zoom, 1);
}

bool CompressorPanel::liveDotPosition (juce::Point<float>& out) const
{
    const auto v = viewWindow();
    const float in = curveInputDb;
    // The input may lie up to 1 dB outside the window, and the dot then rests on the edge. Written
    // as a negated test, it also rejects an input that is not a number.
    if (! (in > v.xMin - 1.0f && in < v.xMax + 1.0f))
        return false;
    const auto area = v.area;
    const float x = juce::jlimit (area.getX(), area.getRight(), v.px (in));
    // The dot never sits below the static curve and rises towards unity while the compressor has
    // not reached it yet.
    const float o = transferOutput (in, curveDrawnThresholdDb, curveDrawnKneeDb, std::max (curveDrawnRatio, 1.0f));
    // Both figures are zero or negative, and the larger one, meaning less reduction, wins. With
    // the curve at -20 dB and 4:1, an input of -10 calls for -7.5; if grNowDb has only reached -3,
    // the dot is placed at -13 plus makeup.
    const float gr = std::max (std::min (o - in, 0.0f), grNowDb);
    const float q = juce::jlimit (v.xMin, v.xMax + 6.0f, in + gr + v.makeupDb);
    out = { x, juce::jlimit (area.getY(), area.getBottom(), v.py (q)) };
    return true;
}

CompressorPanel::LiveLook CompressorPanel::liveLook() const
{
    // Folds a series of numbers into one. Each value is mixed in before a multiplication, so the
    // same numbers in another order give another result.
    struct Hash
    {
        juce::uint64 h = 1469598103934665603ull;
        void mix (juce::int64 v)
        {
            h ^= (juce::uint64) v;
            h *= 1099511628211ull;
        }
    };
    const float scale = (float) juce::Component::getApproximateScaleFactorForComponent (const_cast<CompressorPanel*> (this));
    // Positions are compared in whole device pixels, so a movement too small to shift anything on
    // screen leaves the hash unchanged and causes no repaint.
    const auto pixels = [scale] (float logical) { return (juce::int64) std::lround (logical * scale); };
    LiveLook look;

    // The dot as paintGraph draws it.
    Hash dot;
    const auto v = viewWindow();
    const float in = curveInputDb;
    juce::Point<float> at;
    if (in > v.xMin - 1.0f && in < v.xMax + 1.0f && liveDotPosition (at))
    {
        dot.mix ((juce::int64) liveDotColour (in, v.thresholdDb, effectiveKnee()).getARGB());
        // The vertical line is drawn at the truncated x and the dot at the exact one, so both go
        // into the hash.
        dot.mix ((juce::int64) std::trunc (at.x));
        dot.mix (pixels (at.x));
        dot.mix (pixels (at.y));
        // The line's column and the dot (8 px and its edge), over the graph's height.
        const int x0 = (int) std::floor (std::min (std::trunc (at.x), at.x - 4.0f)) - 1;
        // With at.x = 100.3 the line covers 100 to 101 and the dot 96.3 to 104.3, so the area runs
        // from 95 to 106, including a spare pixel on each side for smoothed edges.
        const int x1 = (int) std::ceil (std::max (std::trunc (at.x) + 1.0f, at.x + 4.0f)) + 1;
        const int y0 = (int) std::floor (std::min ((float) graphArea.getY(), at.y - 4.0f)) - 1;
        const int y1 = (int) std::ceil (std::max ((float) graphArea.getBottom(), at.y + 4.0f)) + 1;
        look.dotArea = juce::Rectangle<int>::leftTopRightBottom (x0, y0, x1, y1).getIntersection (getLocalBounds());
    }
    else
    {
        // A fixed mark for "no dot", so that its appearing and disappearing change the hash.
        // dotArea stays empty here, which repaintLiveChanges() checks before repainting.
        dot.mix (-1);
    }
    look.dot = dot.h;

    // The live FLEX curve.
    Hash curve;
    if (liveCurveShown())
    {
        const auto path = buildTransferCurvePath (liveRatio());
        for (juce::Path::Iterator it (path); it.next();)
        {
            curve.mix (pixels (it.x1));
            curve.mix (pixels (it.y1));
        }
    }
    else
    {
        curve.mix (-1);
    }
    look.curve = curve.h;
    return look;
}

// The caller takes liveLook() before it changes the live values and passes it in here afterwards.
// A changed FLEX curve repaints the graph and its margin; otherwise only the dot's old and new
// areas are repainted, the old one to wipe the earlier dot away.
void CompressorPanel::repaintLiveChanges (const LiveLook& before)
{
    const auto after = liveLook();
    if (after.curve != before.curve)
    {
        repaint (graphArea.expanded (3, 6).getIntersection (getLocalBounds()));
        return;
    }
    if (after.dot == before.dot)
        return;
    if (! before.dotArea.isEmpty())
        repaint (before.dotArea);
    if (! after.dotArea.isEmpty())
        repaint (after.dotArea);
}

// Puts the threshold back in the middle of a 72 dB window, as the offsets are relative to it.
void CompressorPanel::resetView()
{
    viewZoomX = viewZoomY = 1.0f;
    viewOffsetXDb = viewOffsetYDb = 0.0f;
    repaint();
}

void CompressorPanel::paintGraph (juce::Graphics& g)
{
    const auto v = viewWindow();
    const auto area = v.area;
    const float gx = area.getX(), gy = area.getY(), gw = area.getWidth(), gh = area.getHeight();
    const float T = v.thresholdDb, M = v.makeupDb;
    const float R = (float) ratioKnob.getValue();
    const float kEff = effectiveKnee();
    const float rLive = liveRatio();
    const auto accent = themedColour (juce::Colour (tealFill));
    // Rounded outwards, so that a fractional graph edge does not cut off its partly covered
    // pixels.
    const auto clipArea = juce::Rectangle<int>::leftTopRightBottom ((int) std::floor (gx), (int) std::floor (gy),
                                                                     (int) std::ceil (gx + gw), (int) std::ceil (gy + gh));

    // 1-2. Plate, outline, clip.
    g.setColour (themedColour (juce::Colour (0xff000000)));
    g.fillRect (area);
    g.setColour (paletteSlot (slotOutline).withAlpha ((juce::uint8) 0x99));
    g.drawRect (area, 1.0f);
    {
        juce::Graphics::ScopedSaveState saved (g);
        g.reduceClipRegion (clipArea);

        // 3. Vertical grid every 6 dB, none at the threshold.
        const auto gridColour = themedColour (juce::Colour (0xff1e2430)).withAlpha ((juce::uint8) 0x73);
        // Starts at the first multiple of 6 inside the window: for xMin = -56 that is -54. The
        // grid is thus tied to dB values and travels with the view when panning.
        for (float x = std::ceil (v.xMin / 6.0f) * 6.0f; x <= v.xMax; x += 6.0f)
        {
            g.setColour (std::abs (x - T) < 0.1f ? juce::Colours::transparentBlack : gridColour);
            g.fillRect (std::trunc (v.px (x)), gy, 1.0f, gh);
        }

        // 4. Unity line.
        juce::Path unity;
        unity.startNewSubPath (gx, v.py (v.xMin));
        unity.lineTo (gx + gw, v.py (v.xMax));
        g.setColour (themedColour (juce::Colour (0xff2a3445)).withAlpha ((juce::uint8) 0x8c));
        g.strokePath (unity, juce::PathStrokeType (0.8f, juce::PathStrokeType::mitered, juce::PathStrokeType::butt));

        // 5. Knee region.
        const float xT = v.px (T);
        if (kEff >= 1.0f)
        {
            const float xL = juce::jlimit (gx, gx + gw, v.px (T - kEff / 2.0f));
            const float xR = juce::jlimit (gx, gx + gw, v.px (T + kEff / 2.0f));
            const float xTc = juce::jlimit (gx, gx + gw, xT);
            // The gradient peaks at the threshold, given as a fraction of the visible knee. If the
            // knee lies beyond one side of the graph, both limited edges coincide, and the fixed
            // 0.5 avoids dividing by zero.
            const float p = xR <= xL + 0.5f ? 0.5f : juce::jlimit (0.0f, 1.0f, (xTc - xL) / (xR - xL));
            juce::ColourGradient gradient (accent.withAlpha ((juce::uint8) 0), xL, gy + gh / 2.0f, accent.withAlpha ((juce::uint8) 0), xR,
                                           gy + gh / 2.0f, false);
            gradient.addColour (p, accent.withAlpha ((juce::uint8) 0x38));
            g.setGradientFill (gradient);
            g.fillRect (xL, gy, std::max (xR - xL, 1.0f), gh);
            g.setColour (accent.withAlpha ((juce::uint8) 0x47));
            g.fillRect (std::trunc (xL), gy, 1.0f, gh);
            g.fillRect (std::trunc (xR), gy, 1.0f, gh);
            g.setColour (accent.withAlpha ((juce::uint8) 0x2e));
            g.fillRect (std::trunc (xTc), gy, 1.0f, gh);
        }
        else
        {
            // A knee under 1 dB is too narrow for a gradient, so one faint line on each side of
            // the threshold stands in for it.
            g.setColour (accent.withAlpha ((juce::uint8) 0x38));
            g.fillRect (std::trunc (xT) - 1.0f, gy, 1.0f, gh);
            g.fillRect (std::trunc (xT) + 1.0f, gy, 1.0f, gh);
        }

        // 6-7. Threshold line and label.
        g.setColour (accent.withAlpha ((juce::uint8) 0x80));
        g.fillRect (std::trunc (xT), gy, 1.0f, gh);
        g.setColour (accent.withAlpha ((juce::uint8) 0xbf));
        g.setFont (uiFont (true, 7.5f));
        g.drawText (thresholdLabel (T), juce::Rectangle<float> (std::trunc (xT) + 2.0f, std::trunc (gy) + 2.0f, 32.0f, 10.0f),
                    juce::Justification::centredLeft, false);
    }

    // 8. What the curve uses.
    curveDrawnThresholdDb = T;
    curveDrawnKneeDb = std::max (kEff, 0.0f);
    curveDrawnMakeupDb = M;
    curveDrawnRatio = std::min (rLive, R);

    // 9-12. Curve, reduction area and live curve.
    const auto curve = buildTransferCurvePath (R);
    const auto c = themedColour (accent);
    {
        juce::Graphics::ScopedSaveState saved (g);
        g.reduceClipRegion (clipArea);

        // The curve is closed along the unity line raised by the makeup, so the filled area is the
        // gain reduction itself. The two corner points are limited to the graph's height.
        auto reduction = curve;
        reduction.lineTo (gx + gw, juce::jlimit (gy, gy + gh, v.py (v.xMax + M)));
        reduction.lineTo (gx, juce::jlimit (gy, gy + gh, v.py (v.xMin + M)));
        reduction.closeSubPath();
        g.setColour (c.withAlpha ((juce::uint8) 0x14));
        g.fillPath (reduction);

        if (liveCurveShown())
        {
            const auto live = buildTransferCurvePath (rLive);
            juce::Path dashed;
            const float dashes[] { 4.0f, 3.0f };
            juce::PathStrokeType (1.3f, juce::PathStrokeType::mitered, juce::PathStrokeType::butt).createDashedStroke (dashed, live, dashes, 2);
            g.setColour (themedColour (juce::Colour (0xffe6ce34)).withAlpha ((juce::uint8) 0xd9));
            g.fillPath (dashed);
        }

        g.setColour (c.withAlpha ((juce::uint8) 0x29));
        // Two faint strokes, 0.7 pixels above and below, soften the edge of the bright line that
        // is drawn over them.
        g.strokePath (curve, juce::PathStrokeType (1.0f), juce::AffineTransform::translation (0.0f, -0.7f));
        g.strokePath (curve, juce::PathStrokeType (1.0f), juce::AffineTransform::translation (0.0f, 0.7f));
        g.setColour (c.withAlpha ((juce::uint8) 0xeb));
        g.strokePath (curve, juce::PathStrokeType (1.0f, juce::PathStrokeType::curved, juce::PathStrokeType::rounded));
    }

    // 13. Zoom read-out.
    g.setColour (paletteSlot (slotText).withAlpha ((juce::uint8) 0x61));
    g.setFont (monoFont (true, 12.5f));
    g.drawText (zoomText (viewZoomX),
                juce::Rectangle<float> (std::trunc (gx) + 5.0f, std::trunc (gy) + 3.0f, 60.0f, 16.0f), juce::Justification::centredLeft, false);

    // 14. Live dot.
    const float in = curveInputDb;
    if (in > v.xMin - 1.0f && in < v.xMax + 1.0f)
    {
        const auto d = liveDotColour (in, T, kEff);
        juce::Point<float> dot;
        // The return value can be ignored: the condition above is the same range test that
        // liveDotPosition() makes, on the same window.
        liveDotPosition (dot);
        g.setColour (d);
        g.fillRect (std::trunc (dot.x), gy, 1.0f, gh);
        g.setColour (d.withAlpha ((juce::uint8) 0xd9));
        g.fillEllipse (dot.x - 4.0f, dot.y - 4.0f, 8.0f, 8.0f);
    }

    // 15. Axis captions.
    const auto edges = area.getSmallestIntegerContainer().toFloat();
    g.setColour (paletteSlot (slotDimText).withAlpha ((juce::uint8) 0x4c));
    g.setFont (uiFont (false, 7.0f));
    const float inW = std::min (gw, 18.0f), outW = std::min (gw, 20.0f), capH = std::min (gh, 9.0f);
    g.drawText ("IN", juce::Rectangle<float> (edges.getRight() - inW, edges.getBottom() - capH, inW, capH), juce::Justification::centredRight, true);
    g.drawText ("OUT", juce::Rectangle<float> (edges.getX(), edges.getY(), outW, capH), juce::Justification::centredLeft, true);
}

void CompressorPanel::paintZoomBox (juce::Graphics& g)
{
    if (! boxZoomMoved || boxZoomRect.getWidth() <= 0.0f || boxZoomRect.getHeight() <= 0.0f)
        return;
    g.setColour (paletteSlot (slotText).withAlpha ((juce::uint8) 0x14));
    g.fillRect (boxZoomRect);
    g.setColour (paletteSlot (slotText).withAlpha ((juce::uint8) 0xd9));
    g.drawRect (boxZoomRect, 1.0f);
}

bool CompressorPanel::insideGraph (juce::Point<float> p) const
{
    // The right and bottom edges are excluded, so a point there counts as outside.
    return p.x >= (float) graphArea.getX() && p.x < (float) graphArea.getRight() && p.y >= (float) graphArea.getY()
           && p.y < (float) graphArea.getBottom();
}

void CompressorPanel::mouseMove (const juce::MouseEvent& e)
{
    setMouseCursor (insideGraph (e.position) ? juce::MouseCursor::UpDownLeftRightResizeCursor : juce::MouseCursor::NormalCursor);
}

void CompressorPanel::mouseDown (const juce::MouseEvent& e)
{
    // Cleared first, so that a press outside the graph leaves no earlier drag active and the moves
    // that follow are ignored.
    zoomDragActive = false;
    if (! insideGraph (e.position))
        return;
    if (e.mods.isRightButtonDown())
    {
        boxZoomActive = true;
        boxZoomMoved = false;
        boxZoomStart = e.position;
        boxZoomRect = {};
        return;
    }
    const auto v = viewWindow();
    zoomDragActive = true;
    // Shift is read once, at the press; pressing or releasing it later does not turn a pan into a
    // zoom.
    panWithShift = e.mods.isShiftDown();
    dragStart = e.position;
    zoomAtDragStart = { viewZoomX, viewZoomY };
    offsetAtDragStart = { viewOffsetXDb, viewOffsetYDb };
    // The pressed point is kept both as a fraction of the graph and in dB. A zoom drag uses the
    // pair to hold that dB point under the place where the press was made.
    anchorNorm = { juce::jlimit (0.0f, 1.0f, (e.position.x - v.area.getX()) / std::max (v.area.getWidth(), 1.0f)),
                   juce::jlimit (0.0f, 1.0f, (e.position.y - v.area.getY()) / std::max (v.area.getHeight(), 1.0f)) };
    anchorDb = { v.xMin + anchorNorm.x * 2.0f * v.hx, v.yMax - anchorNorm.y * 2.0f * v.hy };
}

void CompressorPanel::mouseDrag (const juce::MouseEvent& e)
{
    if (boxZoomActive)
    {
        // A right press has to travel more than 5 pixels before it becomes a box, so a plain right
        // click changes nothing. Once past that, the box may shrink again.
        if (! boxZoomMoved && e.position.getDistanceFrom (boxZoomStart) <= 5.0f)
            return;
        boxZoomMoved = true;
        boxZoomRect = juce::Rectangle<float> (boxZoomStart, e.position).getIntersection (graphArea.toFloat());
        repaint();
        return;
    }
    if (! zoomDragActive)
        return;
    // Measured from the press and applied to the values stored there, so rounding does not build
    // up from one move to the next.
    const auto d = e.position - dragStart;
    const auto area = graphArea.toFloat();
    if (panWithShift)
    {
        // Converts pixels to dB at the current zoom, so the curve follows the pointer: on a graph
        // 360 pixels wide at zoom 1, 50 pixels to the right shift the window by -10 dB. The
        // vertical sign is opposite because the screen's y grows downwards.
        viewOffsetXDb = offsetAtDragStart.x - d.x * (72.0f / viewZoomX) / std::max (area.getWidth(), 1.0f);
        viewOffsetYDb = offsetAtDragStart.y + d.y * (72.0f / viewZoomY) / std::max (area.getHeight(), 1.0f);
    }
    else
    {
        // Right and up zoom in, left and down zoom out; 100 pixels multiply the zoom by about
        // 1.49. The limits correspond to windows of 144 and 9 dB.
        const float z = juce::jlimit (0.5f, 8.0f, zoomAtDragStart.x * std::exp (0.004f * (d.x - d.y)));
        viewZoomX = viewZoomY = z;
        const float h = 36.0f / z;
        const float T = (float) threshKnob.getValue(), M = (float) makeupKnob.getValue();
        // Solves the window formula for the offset that keeps the anchor in place. With T = -20,
        // an anchor of -38 dB a quarter of the way across and a zoom of 2, h is 18 and the offset
        // -9; the window then starts at -47, and a quarter of its 36 dB leads back to -38.
        viewOffsetXDb = anchorDb.x + h * (1.0f - 2.0f * anchorNorm.x) - T;
        viewOffsetYDb = anchorDb.y + h * (2.0f * anchorNorm.y - 1.0f) - (T + M);
    }
    repaint();
}

void CompressorPanel::mouseUp (const juce::MouseEvent&)
{
    if (! boxZoomActive)
        return;
    // A box narrower or lower than 8 pixels is dropped without zooming.
    if (boxZoomMoved && boxZoomRect.getWidth() >= 8.0f && boxZoomRect.getHeight() >= 8.0f)
    {
        // The box has to be converted to dB before the zoom and offsets are overwritten, since
        // dbAt() works in the window it was drawn in.
        const auto v = viewWindow();
        const auto a = v.dbAt (boxZoomRect.getTopLeft());
        const auto b = v.dbAt (boxZoomRect.getBottomRight());
        // Both axes share one zoom, so the larger side decides and the whole box stays visible: 18
        // by 10 dB gives half = 9 and a zoom of 4. The minimum of 0.5 keeps the division sound.
        const float half = std::max (0.5f, std::max (std::abs (b.x - a.x), std::abs (a.y - b.y)) / 2.0f);
        const float z = juce::jlimit (0.5f, 8.0f, 36.0f / half);
        viewZoomX = viewZoomY = z;
        viewOffsetXDb = (a.x + b.x) / 2.0f - v.thresholdDb;
        viewOffsetYDb = (a.y + b.y) / 2.0f - (v.thresholdDb + v.makeupDb);
    }
    boxZoomActive = boxZoomMoved = false;
    boxZoomRect = {};
    repaint();
}

void CompressorPanel::mouseDoubleClick (const juce::MouseEvent& e)
{
    if (insideGraph (e.position))
        resetView();
}

void CompressorPanel::resized()
{
    const int W = getWidth(), H = getHeight();
    const int iw = W < 7 ? 0 : W - 6;
    const int ih = std::max (H - 6, 0);

    // Space is handed out from left to right, each part taking its wish or what is left, so a
    // narrow panel shrinks the later parts to nothing instead of making them negative. The same
    // pattern recurs below for heights.
    const int a1 = std::min (iw, 24), g1 = std::min (iw - a1, 1);
    place (trimStrip, 4, 4, std::max (a1, 2) - 2, std::max (ih, 2) - 2);

    const int a2 = std::min (iw - a1 - g1, 24), g2 = std::min (iw - a1 - g1 - a2, 3);
    grMeterArea = { a1 + g1 + 4, 4, std::max (a2, 2) - 2, std::max (ih, 2) - 2 };
    grGauge.setBounds (grMeterArea.expanded (3));

    // B is the width left for everything beside the two meter columns and x0 its left edge. A
    // panel 400 wide has iw = 394, B = 342 and x0 = 55.
    const int B = iw - a1 - g1 - a2 - g2;
    const int x0 = a1 + g1 + a2 + g2 + 3;
    const int t = std::min (ih, 15);
    const int c = std::max (t, 2) - 2;

    const int o = std::min (B, 70), r = std::min (B, 28), s = std::min (o - r, 2);
    place (hqButton, iw - o + 4, 4, std::max (r, 2) - 2, c);
    place (soloButton, iw - o + r + s + 4, 4, o - r - s - 2, c);
    int b = B - o - std::min (B - o, 2);

    const int v = std::min (b, 34);
    place (modeLabel, x0, 3, v, t);
    // The button is measured against all eight names, so its width does not change with the
    // selected mode.
    const char* widthNames[8];
    for (size_t i = 0; i < 8; ++i)
        widthNames[i] = modeNames[i].widthName;
    const int pill = measurePillWidth (widthNames, 8);
    const int m = std::min (b - v, pill);
    place (modeButton, x0 + v + 1, 4, m >= 3 ? m - 2 : 0, c);
    b = b - v - m;
    const int q = std::min (b, 2);
    b -= q;
    const int xl = x0 + v + m + q;
    const int A = std::min (b, 20);
    place (lrLinkLabel, xl, 3, A, t);
    place (lrLinkButton, xl + A + 1, 4, b - A < 48 ? b - A - 2 : 46, c);

    for (juce::Component* hidden : std::initializer_list<juce::Component*> { &modeCombo, &lrLinkCombo, &bandLowSlider, &bandHighSlider,
                                                                             &keyLowSlider, &keyHighSlider })
        hidden->setBounds ({});

    const int E = ih - t;
    // The graph row takes 40 percent of the height below the top row, but at least 56 pixels and
    // no more than there is: a panel 300 high has E = 279 and G = 111.
    const int G = std::min (E, std::max (E * 40 / 100, 56));
    const int C = std::max (B / 3, 56);
    const int D = std::min (B, C);
    const int xr = iw + 3 - D;
    graphArea = { x0 + 2, t + 5, std::max (B - D - std::min (B - D, 4) - 4, 0), std::max (std::max (G, 4) - 4, 0) };
    place (resetButton, graphArea.getRight() - 56, graphArea.getBottom() - 18, 56, 18);

    const int I = std::min (G, 19), Gr = G - I, K = std::min (D, 32);
    place (kneeLabel, xr, Gr + t + 4, K, I - 2);
    const int n = std::min (D - K, 3), j = std::min (D - K - n, 42);
    place (kneeButton, xr + K + n + 1, Gr + t + 5, std::max (j, 2) - 2, std::max (I - 2, 2) - 2);

    const int O = std::min (Gr, 13);
    // Centres the knob and its caption in the height above the knee row. The floor of -21 limits
    // how far a low panel can push them upwards, to 10 pixels.
    const int e = t + (Gr - O < 23 ? -21 : Gr - O - 43) / 2;
    place (flexLabel, xr, e + 47, D, O);
    const int R = std::max (std::min (D, 46), 28);
    place (flexKnob, xr + (D - R) / 2, e + 6, R, 41);

    const int F = E - G;
    const int S1 = std::min (F, 16);
    const int row1 = t + G + 3;
    const int U = std::min (B, 46);
    const int bw = std::max (U, 4) - 4;
    const int V = iw + 3 - C / 2;
    // Both slope buttons are sized for this text, so a change of slope does not alter their width.
    const char* slopeWidest[] { "128dB" };
    const int sw = std::max (std::min (C / 2 - 5, measurePillWidth (slopeWidest, 1)), 20);
    const int graphRight = graphArea.getRight();
    // Places one row of the BAND and KEY block. The 13 pixel buttons are centred in the row height
    // S, and the range slider ends flush with the graph's right edge but keeps at least 20 pixels.
    const auto placeRow = [&] (int row, int S, juce::TextButton& enable, juce::Label& readout, juce::Slider& range, juce::TextButton& slope) {
        place (enable, x0 + 2, row + S / 2 - 6, bw, 13);
        place (readout, V - 44, row, 44, 16);
        place (range, x0 + U, row + 1, std::max (graphRight - (x0 + U), 20), 14);
        place (slope, V + 3, row + S / 2 - 6, sw, 13);
    };
    placeRow (row1, S1, bandButton, bandReadout, bandRangeSlider, bandSlopeButton);
    const int X = F - S1;
    const int row2 = row1 + S1 + std::min (X, 1);
    const int F2 = X - std::min (X, 1);
    const int S2 = std::min (F2, 16);
    placeRow (row2, S2, keyButton, keyReadout, keyRangeSlider, keySlopeButton);

    const int rest = F2 - S2;
    const int k = std::min (rest, 3);
    const int a = rest - k;
    // The remaining height is split into two knob rows with the captions at the bottom of each.
    // The knobs are placed 41 pixels above their captions whatever the height, so in a low panel
    // they reach up into the rows above.
    const int h1 = a / 2;
    const int c1 = std::min (h1, 13), c2 = std::min (a - h1, 13);
    const int y1 = row2 + S2 + k + h1 - c1;
    const int y2 = ih + 3 - c2;
    const int colW = B / 5;
    const auto placeKnob = [&] (int column, int y, int capH, juce::Slider& knob, juce::Label& label) {
        const int x = x0 + column * colW;
        // The last column takes the remainder of the division: a width of 342 gives four columns
        // of 68 and one of 70.
        const int w = column == 4 ? B - 4 * colW : colW;
        place (label, x, y, w, capH);
        place (knob, x, y - 41, w, 41);
    };
    placeKnob (0, y1, c1, threshKnob, threshLabel);
    placeKnob (1, y1, c1, ratioKnob, ratioLabel);
    placeKnob (2, y1, c1, rangeKnob, rangeLabel);
    placeKnob (3, y1, c1, charaKnob, charaLabel);
    placeKnob (4, y1, c1, mixKnob, mixLabel);
    placeKnob (0, y2, c2, attackKnob, attackLabel);
    placeKnob (1, y2, c2, releaseKnob, releaseLabel);
    placeKnob (2, y2, c2, detectKnob, detectLabel);
    placeKnob (3, y2, c2, develKnob, develLabel);
    placeKnob (4, y2, c2, makeupKnob, makeupLabel);
}

juce::String CompressorPanel::getTipKeyAt (juce::Point<int> p)
{
    const auto gm = grMeterArea;
    // The meter also answers a little outside its area, 3 pixels sideways and 12 above and below.
    // The graph has no such margin, and anywhere else the key is empty.
    if (p.x >= gm.getX() - 3 && p.x <= gm.getRight() + 3 && p.y >= gm.getY() - 12 && p.y <= gm.getBottom() + 12)
        return "COMP.GR";
    if (graphArea.contains (p))
        return "COMP.CURVE";
    return {};
}
