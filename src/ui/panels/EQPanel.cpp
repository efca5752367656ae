/*
 * Builds, lays out and paints the equaliser panel and ties its controls to the plug-in's
 * parameters. Menu choices pass through combo boxes that never show: their attachments write the
 * parameters, and their onChange handlers update the buttons the user sees. applyModelBindings
 * points the gain and Q knobs of the five bands at the normal or the PARTIAL parameters; it runs
 * at construction, when the model combo changes and at each timer tick. Dragging a band or cut
 * control with SOLO lit runs an audition between startDragListen and endDragListen, which the
 * timer also watches. The background is a cached picture, redrawn only when its size, scale or key
 * changes.
 */
#include "ui/panels/EQPanel.h"

#include "ui/foundation/Fonts.h"
#include "ui/foundation/MasteringLookAndFeel.h"
#include "ui/foundation/PanelSetup.h"
#include "ui/foundation/StyleProperties.h"
#include "ui/foundation/TextHelpers.h"
#include "ui/foundation/ThemePalette.h"
#include "ui/foundation/ValueHelpers.h"

#include <cmath>

namespace
{
using SliderAttachment = juce::AudioProcessorValueTreeState::SliderAttachment;
using ComboBoxAttachment = juce::AudioProcessorValueTreeState::ComboBoxAttachment;
using ButtonAttachment = juce::AudioProcessorValueTreeState::ButtonAttachment;

constexpr juce::uint32 whiteFill = 0xfff3f3f2;
constexpr juce::uint32 weightFill = 0xffe6ce34;
constexpr juce::uint32 soloCyan = 0xff00ccee;

// The slot is looked up at the moment of the call. A colour passed on to setColour is stored by
// value, so a control keeps it until setColour runs again.
juce::Colour paletteSlot (int slot) { return currentPalette().slot (slot); }

// Sets a caption, repainting only when it changes.
void setCaption (juce::Button& b, const juce::String& text)
{
    if (b.getButtonText() != text)
    {
        b.setButtonText (text);
        b.repaint();
    }
}

// Rounds half away from zero.
int roundHalfAway (double v) { return (int) std::round (v); }

// A box of at most the given size, centred in the slice and never larger than it.
juce::Rectangle<int> centredIn (juce::Rectangle<int> slice, int w, int h)
{
    // The size is clamped before the offset is worked out, so a negative request becomes 0 and an
    // oversized one fills the slice. A 50 x 13 box in a 52 x 18 slice lands 1 px from the left and
    // 2 px from the top, since 5 / 2 truncates.
    w = juce::jlimit (0, slice.getWidth(), w);
    h = juce::jlimit (0, slice.getHeight(), h);
    return { slice.getX() + (slice.getWidth() - w) / 2, slice.getY() + (slice.getHeight() - h) / 2, w, h };
}
} // namespace

// The position is the value of eq_model and the combo id is that plus one. applyModelBindings
// depends on this order: index 4 is LINEAR and 5 upward are the PARTIAL models. buildModelMenu's
// sections and modelDescriptions must be kept in step with it.
const std::array<const char*, 13> EQPanel::modelNames { "NATURAL",      "DIGITAL",      "AN SOFT",      "AN EDGE", "LINEAR",
                                                        "PARTIAL S1",   "PARTIAL S2",   "PARTIAL S3",   "PARTIAL S1 L",
                                                        "PARTIAL S2 L", "PARTIAL S3 L", "PARTIAL F",    "PARTIAL F L" };

// UTF-8; the two analog descriptions hold an em dash.
const std::array<const char*, 13> EQPanel::modelDescriptions {
    "Analog-voiced response & phase",
    "Clean, transparent biquads",
    "Analog model \xe2\x80\x94 smooth, broad",
    "Analog model \xe2\x80\x94 tighter edge",
    "Linear phase - zero phase shift (HIGH CPU)",
    "S1 Normal - per-harmonic resynthesis, best resolution (highest latency, auto-compensated by your DAW)",
    "S2 Fast - 2x faster tracking (lower latency)",
    "S3 Ultra - fastest follow, highs/percussive (lowest latency)",
    "Link: node follows the note's harmonic family (2nd-8th)",
    "Link, faster tracking - transients keep their bite",
    "Link, ultra tracking - fastest follow, densest analysis",
    "Dual-rate FUSION - S1 depth below 800Hz + S3 speed above",
    "Dual-rate FUSION + harmonic link (family spread within each band)",
};

// Ids in buildBandTypeMenu are positions here plus one, so HS48 at index 9 is id 10 there.
// Reordering the names without the menu tables would select the wrong shape, and setupBand's clamp
// also relies on there being twelve.
const std::array<const char*, 12> EQPanel::shapeNames { "PK",   "HS", "LS",   "PK12", "PK24", "PK48",
                                                        "PK96", "TL", "HS24", "HS48", "LS24", "LS48" };

const std::array<const char*, 5> EQPanel::bandNames { "LOW", "LO-MID", "MID", "HI-MID", "HIGH" };

// ---------------------------------------------------------------------------------------------
// The gain knob

void EQPanel::StepDragSlider::mouseDoubleClick (const juce::MouseEvent& e)
{
    // An installed handler takes the double click whole. If the slider's own action ran as well,
    // it could reset the value that the handler had just written.
    if (onDoubleClick)
    {
        onDoubleClick();
        return;
    }
    if (isEnabled())
        juce::Slider::mouseDoubleClick (e);
}

// Only mouse drags are snapped; other changes arrive with notDragging and keep their exact value,
// and holding Shift gives a fine drag. With a dragStep of 0.5, 3.3 becomes round(6.6) * 0.5 = 3.5;
// with a step of 1 it becomes 3. A step of 0 turns snapping off.
double EQPanel::StepDragSlider::snapValue (double attemptedValue, DragMode dragMode)
{
    if (dragMode != notDragging && dragStep > 0.0 && ! juce::ModifierKeys::currentModifiers.isShiftDown())
        return std::round (attemptedValue / dragStep) * dragStep;
    return attemptedValue;
}

// ---------------------------------------------------------------------------------------------
// Construction

double EQPanel::parseBandFrequency (const juce::String& text)
{
    // Unit letters other than k are dropped first, so "2.5 kHz" becomes "2.5k" and gives 2500,
    // while "250Hz" gives 250. Text without digits gives 0.
    const auto t = text.retainCharacters ("0123456789.-kK");
    const bool kilo = t.containsIgnoreCase ("k");
    const double v = t.retainCharacters ("0123456789.-").getDoubleValue();
    return kilo ? v * 1000.0 : v;
}

// Colours are fixed when this runs. The plate is drawn at 0x73 of 0xff, about 45 % opacity, when
// off and at 0x29, about 16 %, when on, so the lit state shows mainly in the white text.
void EQPanel::setupCutButton (juce::TextButton& b, const juce::String& caption)
{
    setCaption (b, caption);
    b.setClickingTogglesState (true);
    b.setColour (juce::TextButton::textColourOffId, paletteSlot (slotDimText));
    b.setColour (juce::TextButton::textColourOnId, themedColour (juce::Colour (whiteFill)));
    b.setColour (juce::TextButton::buttonColourId, paletteSlot (slotControlPlate).withAlpha ((juce::uint8) 0x73));
    b.setColour (juce::TextButton::buttonOnColourId, themedColour (juce::Colour (whiteFill)).withAlpha ((juce::uint8) 0x29));
}

// The handlers below keep a reference to the row, so it has to be a member that lives as long as
// its controls, as loCut and hiCut do. A negative side means the low cut. The code is what
// startDragListen reports for this row, and it must be negative so that it is not taken for a
// band.
void EQPanel::setupCutRow (CutControls& row, const char* enableId, const char* freqId, const char* slopeId, int side, int code)
{
    setupCutButton (row.enableButton, side < 0 ? "LO CUT" : "HI CUT");

    row.freqSlider.setSliderStyle (juce::Slider::LinearHorizontal);
    // A click on the track must not make the cut frequency jump to the mouse; a drag moves on from
    // the present value.
    row.freqSlider.setSliderSnapsToMousePosition (false);
    row.freqSlider.setTextBoxStyle (juce::Slider::TextBoxRight, false, 42, 14);
    row.freqSlider.getProperties().set (SliderStyleProperties::cutSide, side);
    row.freqSlider.setColour (juce::Slider::rotarySliderFillColourId, themedColour (juce::Colour (whiteFill)));
    row.freqSlider.getProperties().set (SliderStyleProperties::hzEdit, true);

    // The combo holds exactly the parameter's choices, so that the attachment's index mapping lands
    // on the right items.
    auto* slope = dynamic_cast<juce::AudioParameterChoice*> (apvts.getParameter (slopeId));
    // Ids start at 1 because a combo box uses 0 for "nothing selected". If the parameter is absent
    // or is not a choice, the combo stays empty, gets no attachment, and the button gets no
    // caption.
    if (slope != nullptr)
        for (int i = 0; i < slope->choices.size(); ++i)
            row.slopeCombo.addItem (slope->choices[i] + "dB", i + 1);
    row.slopeCombo.setVisible (false);

    attachIfPresent (apvts, row.enableAttachment, enableId, row.enableButton);
    attachIfPresent (apvts, row.freqAttachment, freqId, row.freqSlider);

    // This has to follow the attachment, which installs the parameter's own range and text
    // functions on the slider. The attachment exchanges plain values in Hz, so the logarithmic
    // range changes the slider's travel and not the meaning of a value.
    row.freqSlider.setNormalisableRange (MasteringLookAndFeel::logFreqRange (5.0, 48000.0));
    row.freqSlider.textFromValueFunction = [] (double v) { return formatFrequencyShort (v); };
    row.freqSlider.valueFromTextFunction = [] (const juce::String& t) { return parseFrequencyText (t); };
    // The text box was already filled while the attachment's functions were in force, so it is
    // made again with the new ones.
    row.freqSlider.updateText();

    if (slope != nullptr)
        row.slopeAttachment = std::make_unique<ComboBoxAttachment> (apvts, slopeId, row.slopeCombo);

    row.slopeButton.getProperties().set (ButtonStyleProperties::dogEar, true);
    // onChange is not installed yet when the attachment selects its first item, so the caption is
    // set by hand. An id of 0 is raised to 1 and shows the first choice.
    if (row.slopeCombo.getNumItems() > 0)
        setCaption (row.slopeButton, row.slopeCombo.getItemText (std::max (row.slopeCombo.getSelectedId(), 1) - 1));

    row.slopeButton.onClick = [this, &row] { showSlopeMenu (row); };
    row.slopeCombo.onChange = [&row] {
        const int id = row.slopeCombo.getSelectedId();
        if (id > 0)
            setCaption (row.slopeButton, row.slopeCombo.getItemText (id - 1));
    };
    row.freqSlider.onDragStart = [this, code] { startDragListen (code); };
    row.freqSlider.onDragEnd = [this] { endDragListen(); };

    addAndMakeVisible (row.enableButton);
    addAndMakeVisible (row.freqSlider);
    addAndMakeVisible (row.slopeCombo);
    addAndMakeVisible (row.slopeButton);
}

// Expects a band of 0 to 4 and is run once for each. Combo items go in before the attachments,
// while text functions and the gain range come after them, because a slider attachment overwrites
// both.
void EQPanel::setupBand (int b)
{
    auto& band = bands[(size_t) b];
    const juce::String digit (b);
    const auto colour = eqBandColour (b);

    for (juce::Slider* knob : { &band.freqSlider, static_cast<juce::Slider*> (&band.gainSlider), &band.qSlider })
    {
        knob->setSliderStyle (juce::Slider::RotaryVerticalDrag);
        knob->setTextBoxStyle (juce::Slider::TextBoxBelow, false, 62, 13);
    }
    band.freqSlider.setColour (juce::Slider::rotarySliderFillColourId, colour);
    band.gainSlider.setColour (juce::Slider::rotarySliderFillColourId, themedColour (juce::Colour (whiteFill)));
    band.qSlider.setColour (juce::Slider::rotarySliderFillColourId, themedColour (juce::Colour (whiteFill)));

    // The knob counts bands from 1, the parameter ids from 0: band 0 shows "1" and works on
    // eq_freq0.
    band.freqSlider.getProperties().set (SliderStyleProperties::centerLabel, juce::String (b + 1));
    band.freqSlider.getProperties().set (SliderStyleProperties::bigCenterLabel, true);
    band.freqSlider.getProperties().set (SliderStyleProperties::hzEdit, true);

    setCaption (band.enableButton, bandNames[(size_t) b]);
    band.enableButton.setClickingTogglesState (true);
    band.enableButton.setColour (juce::TextButton::buttonOnColourId, colour.withAlpha ((juce::uint8) 0x42));
    band.enableButton.setColour (juce::TextButton::textColourOnId, colour);
    band.enableButton.setColour (juce::TextButton::textColourOffId, paletteSlot (slotDimText));
    band.enableButton.getProperties().set (ButtonStyleProperties::bandLit, true);

    for (int i = 0; i < (int) shapeNames.size(); ++i)
        band.typeCombo.addItem (shapeNames[(size_t) i], i + 1);
    band.typeCombo.setVisible (false);

    band.typeButton.getProperties().set (ButtonStyleProperties::dogEar, true);
    band.typeButton.setColour (juce::TextButton::textColourOffId, colour);
    band.typeButton.onClick = [this, b] { showBandTypeMenu (b); };
    // Installed before the attachment, so the initial selection already reaches the button. With
    // nothing selected, item is -1 and the caption stays as it is.
    band.typeCombo.onChange = [&band] {
        const int item = band.typeCombo.getSelectedId() - 1;
        if (item >= 0 && item < (int) shapeNames.size())
            setCaption (band.typeButton, shapeNames[(size_t) item]);
    };

    attachIfPresent (apvts, band.freqAttachment, "eq_freq" + digit, band.freqSlider);
    attachIfPresent (apvts, band.gainAttachment, "eq_gain" + digit, band.gainSlider);
    attachIfPresent (apvts, band.qAttachment, "eq_q" + digit, band.qSlider);

    // Set after the attachment, which would otherwise put the parameter's own formatting back.
    // Only the frequency knob is changed; gain and Q keep the text functions their attachments
    // gave them.
    band.freqSlider.textFromValueFunction = [] (double v) { return formatFrequencyShort (v); };
    band.freqSlider.valueFromTextFunction = [] (const juce::String& t) { return parseBandFrequency (t); };
    band.freqSlider.updateText();

    attachIfPresent (apvts, band.enableAttachment, "eq_en" + digit, band.enableButton);
    attachIfPresent (apvts, band.typeAttachment, "eq_type" + digit, band.typeCombo);
    // Covers a band without a type parameter, whose combo has no selection: id 0 is raised to 1
    // and shows PK. The upper limit of 12 is the number of shapes.
    setCaption (band.typeButton, shapeNames[(size_t) (std::min (std::max (band.typeCombo.getSelectedId(), 1), 12) - 1)]);

    // Replaces the range the attachment took from eq_gain. When applyModelBindings attaches the
    // knob anew, the range of the newly bound parameter takes over.
    band.gainSlider.setRange (-18.0, 18.0, 0.01);
    // The member isPartialModel is read at the moment of the click. A rebinding in
    // applyModelBindings replaces this handler with one that holds the flag it was bound with.
    band.gainSlider.onDoubleClick = [this, b] { updateBandAmountParam (b, isPartialModel); };
    band.gainSlider.getProperties().set (SliderStyleProperties::bipolarArc, true);
    band.gainSlider.dragStep = 0.5;

    // All four knobs of a band report the same code, its index, so the audition concerns the whole
    // band whichever knob is held.
    for (juce::Slider* knob : { &band.freqSlider, static_cast<juce::Slider*> (&band.gainSlider), &band.qSlider, &band.weightSlider })
    {
        knob->onDragStart = [this, b] { startDragListen (b); };
        knob->onDragEnd = [this] { endDragListen(); };
    }

    addAndMakeVisible (band.freqSlider);
    addAndMakeVisible (band.gainSlider);
    addAndMakeVisible (band.qSlider);
    addAndMakeVisible (band.enableButton);
    addAndMakeVisible (band.typeButton);
    addAndMakeVisible (band.typeCombo);

    auto& weight = band.weightSlider;
    weight.setSliderStyle (juce::Slider::RotaryVerticalDrag);
    // The weight has no text box; weightModeLabel writes its value into the middle of the knob
    // instead.
    weight.setTextBoxStyle (juce::Slider::NoTextBox, true, 0, 0);
    weight.setColour (juce::Slider::rotarySliderFillColourId, juce::Colour (weightFill));
    weight.getProperties().set (SliderStyleProperties::bipolarArc, true);
    weight.getProperties().set (SliderStyleProperties::weightArcGrad, true);
    weight.getProperties().set (SliderStyleProperties::smallCenterLabel, true);
    weight.setDoubleClickReturnValue (true, 0.0);
    weight.setTooltip ("Band weight - center C = normal stereo; left = L/M only, right = R/S only (mode below). Every filter model except PARTIAL.");
    attachIfPresent (apvts, band.weightAttachment, "eq_wgt" + digit, weight);
    addAndMakeVisible (weight);

    auto& mode = band.weightModeButton;
    mode.getProperties().set (ButtonStyleProperties::cycleButton, true);
    mode.getProperties().set (ButtonStyleProperties::tightText, true);
    mode.setColour (juce::TextButton::textColourOffId, paletteSlot (slotText).withAlpha ((juce::uint8) 0xd9));
    mode.setTooltip ("Weight mode: LR (left/right) or MS (mid/side) - click to toggle");

    band.weightModeParam = apvts.getParameter ("eq_wmode" + digit);

    // Flips the parameter between 0 (LR) and 1 (MS) inside one gesture, so a host sees a single
    // complete edit. The caption is not touched here: the change comes back through
    // weightModeAttachment, which serves clicks and host automation alike.
    mode.onClick = [&band] {
        auto* param = band.weightModeParam;
        if (param == nullptr)
            return;
        const int current = roundHalfAway (param->convertFrom0to1 (param->getValue()));
        param->beginChangeGesture();
        param->setValueNotifyingHost (param->convertTo0to1 (current != 0 ? 0.0f : 1.0f));
        param->endChangeGesture();
    };
    // The label depends on both the weight and its mode, so it is rebuilt from here and from the
    // mode attachment's callback.
    weight.onValueChange = [this, b] { weightModeLabel (b); };

    if (band.weightModeParam != nullptr)
    {
        band.weightModeAttachment = std::make_unique<juce::ParameterAttachment> (
            *band.weightModeParam,
            [this, b] (float v) {
                setCaption (bands[(size_t) b].weightModeButton, roundHalfAway (v) == 1 ? "MS" : "LR");
                weightModeLabel (b);
            },
            nullptr);
        // A ParameterAttachment does not call back when it is made. Without this the button would
        // have no caption until the mode first changed.
        band.weightModeAttachment->sendInitialUpdate();
    }

    // The weight knob got its initial value before onValueChange was installed, and a band may
    // lack the mode parameter, so the first label is made here in any case.
    weightModeLabel (b);
    addAndMakeVisible (mode);
}

EQPanel::EQPanel (juce::AudioProcessorValueTreeState& state) : apvts (state)
{
    // 1. Bypass: a hidden child that holds the parameter.
    attachIfPresent (apvts, bypassAttachment, "eq_bypass", bypassToggle);
    addChildComponent (bypassToggle);

    // 2. Input trim.
    addAndMakeVisible (trimStrip);
    // The colour is asked for at each paint rather than captured, so the strip's backdrop is not
    // tied to the value it had at construction.
    trimStrip.paintBackdrop = [] (juce::Graphics& g, juce::Rectangle<int> r) {
        g.setColour (faceColour());
        g.fillRect (r);
    };
    setOpaque (true); // its background picture starts with the face over the whole panel
    attachIfPresent (apvts, trimAttachment, "eq_intrim", trimStrip);

    // 3.-7. Model: the combo holds the thirteen models, the button shows the current one.
    for (int i = 0; i < (int) modelNames.size(); ++i)
        modelCombo.addItem (modelNames[(size_t) i], i + 1);
    modelCombo.setVisible (false);
    addAndMakeVisible (modelCombo);
    // The items must be in place first, because the attachment finds the item from the normalised
    // value and the item count: with thirteen items, a normalised 1/3 gives round(12 / 3) = 4,
    // LINEAR.
    attachIfPresent (apvts, modelAttachment, "eq_model", modelCombo);

    // onChange is installed further down, so the caption for the initial selection is set here;
    // with no selection it shows the first model.
    setCaption (modelButton, modelNames[(size_t) (std::max (modelCombo.getSelectedId(), 1) - 1)]);
    modelButton.getProperties().set (ButtonStyleProperties::dogEar, true);
    modelButton.onClick = [this] { showModelMenu(); };

    modeLabel.setText ("MODE", juce::dontSendNotification);
    modeLabel.setFont (uiFont (true, 9.0f));
    modeLabel.setColour (juce::Label::textColourId, juce::Colour (0xff8a8e96));
    modeLabel.setJustificationType (juce::Justification::centredRight);
    addAndMakeVisible (modeLabel);

    // The combo informs its attachment before it calls onChange, so after a menu choice eq_model
    // already holds the new model when applyModelBindings reads it.
    modelCombo.onChange = [this] {
        const int item = modelCombo.getSelectedId() - 1;
        if (item >= 0 && item < (int) modelNames.size())
            setCaption (modelButton, modelNames[(size_t) item]);
        applyModelBindings();
    };
    addAndMakeVisible (modelButton);

    // 8. SOLO.
    const auto onPlate = themedColour (juce::Colour (soloCyan)).withAlpha ((juce::uint8) 0x57);
    soloButton.setClickingTogglesState (true);
    soloButton.setColour (juce::TextButton::buttonOnColourId, onPlate);
    soloButton.setTooltip ("Auto-monitor the EQ change only while you drag a band control");
    addAndMakeVisible (soloButton);
    attachIfPresent (apvts, soloAttachment, "eq_solo", soloButton);

    // 9. HQ.
    hqButton.setClickingTogglesState (true);
    hqButton.setColour (juce::TextButton::buttonOnColourId, onPlate);
    hqButton.setTooltip ("HQ: oversample the EQ regardless of MODE (cleaner, low CPU cost)");
    addAndMakeVisible (hqButton);
    attachIfPresent (apvts, hqAttachment, "eq_hq", hqButton);

    // 10.-11. Amount scale: a cycle button over a hidden combo.
    scaleCombo.addItem ("x1", 1);
    scaleCombo.addItem ("1/2", 2);
    scaleCombo.addItem ("1/4", 3);
    scaleCombo.setVisible (false);
    addAndMakeVisible (scaleCombo);
    attachIfPresent (apvts, scaleAttachment, "eq_scale", scaleCombo);

    scaleButton.getProperties().set (ButtonStyleProperties::cycleButton, true);
    scaleButton.setTooltip ("Scale the WHOLE EQ amount (band gains / PARTIAL amounts) to 1/2 or 1/4 without moving the knobs");
    // Ids run 1, 2, 3 and back to 1: 3 % 3 + 1 = 1. An empty selection, id 0, also moves to 1.
    // Setting the combo is enough, as its attachment writes eq_scale and its onChange refreshes
    // the button and gauges.
    scaleButton.onClick = [this] { scaleCombo.setSelectedId ((scaleCombo.getSelectedId() % 3) + 1, juce::sendNotificationAsync); };
    scaleCombo.onChange = [this] { updateScaleDisplay(); };
    addAndMakeVisible (scaleButton);
    // The attachment made its first selection before onChange existed, hence this call. It runs
    // before setupBand, which leaves the two gain knob properties written here alone.
    updateScaleDisplay();

    // 12. Cut rows and bands.
    setupCutRow (loCut, "locut_en", "locut_freq", "locut_slope", -1, -2);
    setupCutRow (hiCut, "hicut_en", "hicut_freq", "hicut_slope", +1, -3);
    for (int b = 0; b < 5; ++b)
        setupBand (b);

    // 13. The cut sliders mark the pass band on each other.
    loCut.freqSlider.onValueChange = [this] { setPassBandProperties (loCut.freqSlider, hiCut.freqSlider); };
    hiCut.freqSlider.onValueChange = [this] { setPassBandProperties (loCut.freqSlider, hiCut.freqSlider); };
    // Both sliders already hold their values from the attachments, so the pass band has to be
    // marked once without waiting for a change.
    setPassBandProperties (loCut.freqSlider, hiCut.freqSlider);

    // 14.-15.
    applyModelBindings();
    // 83 ms is about twelve ticks a second, which is also the longest usual delay before a missed
    // model change or a lost mouse release is picked up.
    startTimer (83);
}

EQPanel::~EQPanel()
{
    // Ends the ticks while the members that timerCallback uses still exist.
    stopTimer();
}

// ---------------------------------------------------------------------------------------------
// Captions

void EQPanel::updateScaleDisplay()
{
    static const char* const captions[] = { "x1", "1/2", "1/4" };
    // An empty selection gives -1 and is clamped to 0, so the display falls back to x1.
    const int index = juce::jlimit (0, 2, scaleCombo.getSelectedId() - 1);
    setCaption (scaleButton, captions[index]);
    // Index 0, 1, 2 gives 1, 0.5, 0.25. This is only a property for drawing the gain knobs;
    // neither their values nor their parameters change with the scale.
    const double gaugeScale = 1.0 / (double) (1 << index);
    for (auto& band : bands)
    {
        auto& props = band.gainSlider.getProperties();
        if (index == 0)
            props.remove (SliderStyleProperties::centerLabel);
        else
            props.set (SliderStyleProperties::centerLabel, juce::String (captions[index]));
        props.set (SliderStyleProperties::gaugeScale, gaugeScale);
        band.gainSlider.repaint();
    }
}

void EQPanel::weightModeLabel (int b)
{
    if (b < 0 || b > 4)
        return;
    auto& band = bands[(size_t) b];
    // The mode is read from the parameter itself rather than from the button's caption. A band
    // without the parameter counts as LR.
    const bool ms = band.weightModeParam != nullptr && band.weightModeParam->convertFrom0to1 (band.weightModeParam->getValue()) > 0.5f;
    const double w = band.weightSlider.getValue();
    juce::String label ("C");
    // The limit matches the rounding below: anything that would round to 0 shows "C", so no "L0"
    // can appear. A weight of -40 reads "L40" or "M40", and 25.4 reads "R25" or "S25".
    if (std::abs (w) >= 0.5)
    {
        if (w < 0.0)
            label = juce::String (ms ? "M" : "L") + juce::String (roundHalfAway (-w));
        else
            label = juce::String (ms ? "S" : "R") + juce::String (roundHalfAway (w));
    }
    band.weightSlider.getProperties().set (SliderStyleProperties::centerLabel, label);
    band.weightSlider.setColour (juce::Slider::rotarySliderFillColourId, juce::Colour (weightFill));
    band.weightSlider.repaint();
}

// ---------------------------------------------------------------------------------------------
// Model bindings and menus

void EQPanel::applyModelBindings()
{
    // The parameters' own values: when a host change of eq_model reaches the model combo, the value
    // tree's raw-value cache has not been updated yet.
    const auto plainValue = [this] (const char* id) {
        auto* param = apvts.getParameter (id);
        return param != nullptr ? param->convertFrom0to1 (param->getValue()) : 0.0f;
    };
    // A missing parameter counts as 0, NATURAL. The clamp keeps the index within the thirteen
    // models.
    const int model = juce::jlimit (0, 12, (int) plainValue ("eq_model"));
    isPartialModel = model >= 5;

    // LINEAR has no distortion to oversample away: HQ shows on and cannot be switched.
    if ((model == 4) != hqLocked)
    {
        // Reached only on entering or leaving LINEAR. Since this method runs at every tick, the
        // comparison above keeps the button from being repainted and its tooltip from being set
        // again all the time.
        hqLocked = model == 4;
        hqButton.setClickingTogglesState (! hqLocked);
        setCaption (hqButton, "HQ");
        hqButton.getProperties().set (ButtonStyleProperties::autoLit, false);
        hqButton.setEnabled (! hqLocked);
        hqButton.repaint();
        hqButton.setTooltip (hqLocked ? "HQ is always on in LINEAR - a linear-phase filter has no distortion to oversample away"
                                      : "HQ: oversample the EQ regardless of MODE (cleaner, low CPU cost)");
    }
    // The button shows eq_hq again as soon as LINEAR is left; eq_hq itself is never written here.
    if (hqLocked)
    {
        // The attachment stays connected, so a host change of eq_hq can still switch the button
        // off; the next tick lights it again. dontSendNotification keeps the attachment from
        // taking this for a click and writing the parameter.
        if (! hqButton.getToggleState())
            hqButton.setToggleState (true, juce::dontSendNotification);
    }
    else
    {
        const bool on = plainValue ("eq_hq") > 0.5f;
        if (hqButton.getToggleState() != on)
            hqButton.setToggleState (on, juce::dontSendNotification);
    }

    // Models fall into three groups: 0 for the first four, 2 for LINEAR and 1 for the PARTIAL
    // ones. A change within a group, such as PARTIAL S1 to PARTIAL S3, returns below and leaves
    // the knobs attached as they are, as does every tick without a change.
    const int mode = model >= 5 ? 1 : (model == 4 ? 2 : 0);
    if (mode == bindingMode)
        return;
    bindingMode = mode;

    const bool partial = model >= 5;
    for (int b = 0; b < 5; ++b)
    {
        auto& band = bands[(size_t) b];
        const juce::String digit (b);
        // Neither knob may write its old parameter any more.
        band.gainAttachment.reset();
        band.qAttachment.reset();

        const auto gainId = (partial ? "eq_pamt" : "eq_gain") + digit;
        const auto qId = (partial ? "eq_pwid" : "eq_q") + digit;
        // A new attachment at once moves the knob to its parameter's value. If the old one were
        // still alive, it would pass that value on to the old parameter, so a PARTIAL amount would
        // overwrite the band's gain.
        attachIfPresent (apvts, band.gainAttachment, gainId, band.gainSlider);
        attachIfPresent (apvts, band.qAttachment, qId, band.qSlider);
        band.gainSlider.dragStep = partial ? 1.0 : 0.5;
        // The flag is captured by value here, so the double click works on the same parameter that
        // the knob is attached to.
        band.gainSlider.onDoubleClick = [this, b, partial] { updateBandAmountParam (b, partial); };
        for (auto [knob, suffix] : { std::pair<juce::Slider*, const char*> { &band.gainSlider, partial ? "%" : "" },
                                     std::pair<juce::Slider*, const char*> { &band.qSlider, partial ? "st" : "" } })
            if (knob->getTextValueSuffix() != suffix)
                knob->setTextValueSuffix (suffix);

        // Only the button is blocked. The combo and eq_type keep their choice, which is available
        // again when a PARTIAL model is left.
        band.typeButton.setEnabled (! partial);
        band.typeButton.setAlpha (partial ? 0.35f : 1.0f);
        for (juce::Component* c : { static_cast<juce::Component*> (&band.weightSlider), static_cast<juce::Component*> (&band.weightModeButton) })
        {
            c->setEnabled (true);
            c->setAlpha (1.0f);
        }
    }
}

// Switches a band's amount between zero and its last value. At a gain of 4.5 the first double
// click remembers 4.5 and writes 0; the second finds 0 and writes 4.5 back. Gains and PARTIAL
// amounts are remembered separately for each band, so changing the model does not mix them.
void EQPanel::updateBandAmountParam (int band, bool partial)
{
    if (band < 0 || band > 4)
        return;
    const auto id = (partial ? "eq_pamt" : "eq_gain") + juce::String (band);
    auto* param = apvts.getParameter (id);
    if (param == nullptr)
        return;
    float* memory = partial ? partialAmountMemory : gainMemory;
    // This is the plain value, not the normalised one. The pointer is null for an unknown id,
    // which the check of param above has already ruled out.
    const float v = apvts.getRawParameterValue (id)->load();
    float target = 0.0f;
    // Amounts within 0.01 of zero count as zero, both here and for the remembered value.
    if (std::abs (v) > 0.01f)
    {
        if (memory != nullptr)
            memory[band] = v;
    }
    else if (memory != nullptr && std::abs (memory[band]) > 0.01f)
    {
        target = memory[band];
    }
    else
    {
        return; // nothing to restore
    }
    // The host interface takes normalised values, so the plain target is converted first; writing
    // 4.5 directly would be out of range.
    param->setValueNotifyingHost (param->convertTo0to1 (target));
}

// The id is the model index plus one; others add nothing. The description goes through fromUTF8
// because two of the texts contain multi-byte characters.
void EQPanel::addModelItem (juce::PopupMenu& menu, int id, int currentId)
{
    if (id < 1 || id > (int) modelNames.size())
        return;
    const auto text = juce::String (modelNames[(size_t) id - 1]) + "   -   " + juce::String::fromUTF8 (modelDescriptions[(size_t) id - 1]);
    menu.addItem (id, text, true, id == currentId);
}

juce::PopupMenu EQPanel::buildModelMenu() const
{
    struct Section
    {
        const char* header;
        int first, last;
    };
    // First and last are combo ids, both included, and together the sections cover 1 to 13 without
    // gaps. A new model needs a place here, or it could not be chosen from the menu.
    static const Section sections[] = {
        { "Natural phase", 1, 1 },        { "Minimum phase", 2, 4 },
        { "Linear phase", 5, 5 },         { "Partial resynthesis", 6, 8 },
        { "Partial resynthesis + harmonic link", 9, 11 }, { "Partial resynthesis dual-rate", 12, 13 },
    };
    const int current = modelCombo.getSelectedId();
    juce::PopupMenu menu;
    for (const auto& section : sections)
    {
        if (section.first > 1)
            menu.addSeparator();
        menu.addSectionHeader (section.header);
        for (int id = section.first; id <= section.last; ++id)
            addModelItem (menu, id, current);
    }
    addBottomPad (menu);
    return menu;
}

// The menu is asynchronous, so the panel may be gone when the result arrives; the SafePointer is
// null in that case. A dismissed menu returns 0 and changes nothing. A valid result only selects
// the combo item, and its attachment and onChange do the rest.
std::function<void (int)> EQPanel::modelMenuHandler()
{
    return [safe = juce::Component::SafePointer<EQPanel> (this)] (int result) {
        if (safe != nullptr && result >= 1 && result <= (int) modelNames.size())
            safe->modelCombo.setSelectedId (result, juce::sendNotificationAsync);
    };
}

void EQPanel::showModelMenu()
{
    buildModelMenu().showMenuAsync (juce::PopupMenu::Options().withTargetComponent (&modelButton), modelMenuHandler());
}

// All bands offer the peak shapes; low shelves are added for band 0 alone, high shelves for band 4
// alone and the tilt for the three between. If the current shape is not among those offered, no
// item is ticked. A band outside 0 to 4 gets an empty menu.
juce::PopupMenu EQPanel::buildBandTypeMenu (int band) const
{
    juce::PopupMenu menu;
    if (band < 0 || band > 4)
        return menu;
    struct Shape
    {
        int id;
        const char* text;
    };
    static const Shape common[] = { { 1, "PK  -  Peak (bell)" },
                                    { 4, "PK 12  -  Trapezoid 12 dB/oct edges" },
                                    { 5, "PK 24  -  Trapezoid 24 dB/oct edges" },
                                    { 6, "PK 48  -  Trapezoid 48 dB/oct edges" },
                                    { 7, "PK 96  -  Trapezoid 96 dB/oct edges" } };
    static const Shape low[] = { { 3, "LS  -  Low shelf" },
                                 { 11, "LS 24  -  Steep low shelf 24 dB/oct" },
                                 { 12, "LS 48  -  Steep low shelf 48 dB/oct" } };
    static const Shape middle[] = { { 8, "TL  -  Tilt around frequency" } };
    static const Shape high[] = { { 2, "HS  -  High shelf" },
                                  { 9, "HS 24  -  Steep high shelf 24 dB/oct" },
                                  { 10, "HS 48  -  Steep high shelf 48 dB/oct" } };

    const int current = bands[(size_t) band].typeCombo.getSelectedId();
    const auto add = [&menu, current] (const Shape& s) { menu.addItem (s.id, s.text, true, s.id == current); };
    for (const auto& s : common)
        add (s);
    if (band == 0)
        for (const auto& s : low)
            add (s);
    else if (band == 4)
        for (const auto& s : high)
            add (s);
    else
        for (const auto& s : middle)
            add (s);
    addBottomPad (menu);
    return menu;
}

// Works like modelMenuHandler, but checks the band again, since it is used as an index only when
// the menu closes.
std::function<void (int)> EQPanel::bandTypeMenuHandler (int band)
{
    return [safe = juce::Component::SafePointer<EQPanel> (this), band] (int result) {
        if (safe != nullptr && band >= 0 && band <= 4 && result >= 1 && result <= (int) shapeNames.size())
            safe->bands[(size_t) band].typeCombo.setSelectedId (result, juce::sendNotificationAsync);
    };
}

void EQPanel::showBandTypeMenu (int band)
{
    if (band < 0 || band > 4)
        return;
    buildBandTypeMenu (band).showMenuAsync (juce::PopupMenu::Options().withTargetComponent (&bands[(size_t) band].typeButton),
                                            bandTypeMenuHandler (band));
}

// The row is recognised by its address, so callers must pass the member itself: a copy of loCut
// would be taken for the high cut. The result is null unless the parameter is a choice, which
// callers use as the sign that there is no slope to offer.
juce::RangedAudioParameter* EQPanel::slopeParameter (const CutControls& row) const
{
    auto* param = apvts.getParameter (&row == &loCut ? "locut_slope" : "hicut_slope");
    return dynamic_cast<juce::AudioParameterChoice*> (param) != nullptr ? param : nullptr;
}

juce::PopupMenu EQPanel::buildSlopeMenu (const CutControls& row) const
{
    juce::PopupMenu menu;
    auto* choice = dynamic_cast<juce::AudioParameterChoice*> (slopeParameter (row));
    if (choice == nullptr)
        return menu;
    const int current = row.slopeCombo.getSelectedId();
    // Ids are the choice index plus one, the same numbering setupCutRow gives the combo, so a
    // result can be selected there directly.
    for (int i = 0; i < choice->choices.size(); ++i)
        menu.addItem (i + 1, choice->choices[i] + " dB/oct", true, i + 1 == current);
    addBottomPad (menu);
    return menu;
}

std::function<void (int)> EQPanel::slopeMenuHandler (CutControls& row)
{
    // Only which row it is gets captured, not a reference to it. The row belongs to the panel and
    // could be gone when the menu closes; the handler finds it again through the SafePointer.
    const bool lo = &row == &loCut;
    return [safe = juce::Component::SafePointer<EQPanel> (this), lo] (int result) {
        if (safe == nullptr)
            return;
        auto& target = lo ? safe->loCut : safe->hiCut;
        auto* choice = dynamic_cast<juce::AudioParameterChoice*> (safe->slopeParameter (target));
        if (choice != nullptr && result > 0 && result <= choice->choices.size())
            target.slopeCombo.setSelectedId (result, juce::sendNotificationAsync);
    };
}

void EQPanel::showSlopeMenu (CutControls& row)
{
    // Without a choice parameter the menu would be empty, so it is not opened at all.
    if (slopeParameter (row) == nullptr)
        return;
    buildSlopeMenu (row).showMenuAsync (juce::PopupMenu::Options().withTargetComponent (&row.slopeButton), slopeMenuHandler (row));
}

// ---------------------------------------------------------------------------------------------
// Drag listen

void EQPanel::setListenParameter (float value)
{
    if (auto* listen = apvts.getParameter ("eq_listen"))
        listen->setValueNotifyingHost (value);
}

// Starts the audition when SOLO is lit and none is running. Codes 0 to 4 are bands, and a band
// that is switched off is not auditioned; the negative codes of the cut rows skip that check. A
// band whose enable parameter is missing counts as on.
void EQPanel::startDragListen (int code)
{
    if (! soloButton.getToggleState() || dragListening)
        return;
    if (code >= 0)
        if (auto* enabled = apvts.getRawParameterValue ("eq_en" + juce::String (code)))
            if (enabled->load() < 0.5f)
                return;
    dragListening = true;
    // The code is handed over before eq_listen goes on, so the receiver knows what is being
    // auditioned by the time the switch flips.
    if (listenCallback)
        listenCallback (code);
    setListenParameter (1.0f);
}

// May be called more than once for a drag, by the slider's onDragEnd and by the timer; the flag
// makes the later call do nothing.
void EQPanel::endDragListen()
{
    if (! dragListening)
        return;
    dragListening = false;
    if (listenCallback)
        listenCallback (-1);
    setListenParameter (0.0f);
}

void EQPanel::timerCallback()
{
    // Catches a change of eq_model that did not come through the model combo's onChange, and keeps
    // the HQ button in step with eq_hq.
    applyModelBindings();
    if (hqBlinkPhase < 1.0f)
        repaint();
    if (dragListening)
    {
        // Ends an audition whose drag end never arrived. While a button is still held, the return
        // below keeps the clean-up at the end from switching the running audition off.
        if (! anyMouseButtonHeld())
            endDragListen();
        if (dragListening)
            return;
    }
    // With no audition running here, eq_listen must not stay on, for example after a restored
    // state or host automation set it; it is switched off at the next tick.
    if (auto* listen = apvts.getRawParameterValue ("eq_listen"); listen != nullptr && listen->load() > 0.5f)
        setListenParameter (0.0f);
}

// ---------------------------------------------------------------------------------------------
// Layout

void EQPanel::resized()
{
    // Each removeFrom call cuts a strip off what is left, so the order of these calls is the
    // layout: the trim strip takes the full height first, then come the header, the cut rows and
    // the band columns.
    auto area = getLocalBounds().reduced (3);

    trimStrip.setBounds (area.removeFromLeft (24).reduced (1));
    area.removeFromLeft (3);

    auto header = area.removeFromTop (15);
    soloButton.setBounds (header.removeFromRight (40).reduced (1));
    header.removeFromRight (2);
    hqButton.setBounds (header.removeFromRight (28).reduced (1));
    header.removeFromRight (4);
    scaleButton.setBounds (header.removeFromRight (34).reduced (1));
    header.removeFromRight (4);
    modeLabel.setBounds (header.removeFromLeft (38));
    // The width is measured from a fixed list of captions instead of the current one, so the
    // button does not change size with the model.
    static const char* const widest[] = { "PARTIAL S1 L", "AN SOFT", "DIGITAL", "AN EDGE", "LINEAR", "NATURAL" };
    modelButton.setBounds (header.removeFromLeft (measurePillWidth (widest, 6)).reduced (1));

    for (auto* row : { &loCut, &hiCut })
    {
        auto r = area.removeFromTop (18);
        row->enableButton.setBounds (centredIn (r.removeFromLeft (52), 50, 13));
        row->slopeButton.setBounds (centredIn (r.removeFromRight (58), 54, 13));
        row->freqSlider.setBounds (r.reduced (2));
    }

    area.removeFromTop (3);
    // Whole pixels: a width of 303 gives columns of 60 and leaves 3 px unused at the right.
    const int C = area.getWidth() / 5;
    for (auto& band : bands)
    {
        auto column = area.removeFromLeft (C);
        band.enableButton.setBounds (centredIn (column.removeFromTop (13), std::min (C, 64) - 6, 13));
        auto typeSlice = column.removeFromTop (14);
        band.typeButton.setBounds (centredIn (typeSlice.withHeight (std::min (typeSlice.getHeight(), 13)), 40, 13));
        // The weight controls are taken from the bottom, mode button first, so they stay at the
        // lower edge and the three knobs share the height that remains.
        band.weightModeButton.setBounds (centredIn (column.removeFromBottom (13), 36, 13));
        band.weightSlider.setBounds (centredIn (column.removeFromBottom (28), std::min (C, 42) - 8, 28));
        // With 120 px left, each row is 40 px high and centredIn trims the 41 px knobs to fit, so
        // knobs do not overlap on a low panel.
        const int rowHeight = column.getHeight() / 3;
        for (juce::Slider* knob : { static_cast<juce::Slider*> (&band.gainSlider), &band.freqSlider, &band.qSlider })
            knob->setBounds (centredIn (column.removeFromTop (rowHeight), C, 41));
    }

    // addAndMakeVisible has made the combos visible again, so empty bounds are what keep them off
    // the panel. They must stay children with their selections, since the menus and buttons work
    // through them.
    for (juce::Component* hidden : { static_cast<juce::Component*> (&bypassToggle), static_cast<juce::Component*> (&modelCombo),
                                     static_cast<juce::Component*> (&loCut.slopeCombo), static_cast<juce::Component*> (&hiCut.slopeCombo) })
        hidden->setBounds ({});
    for (auto& band : bands)
        band.typeCombo.setBounds ({});
}

// ---------------------------------------------------------------------------------------------
// Painting

juce::Colour EQPanel::faceColour() { return unitPanelFaceColour(); }

// Turns the text a quarter turn anticlockwise about its centre, so it reads upward and the 52 x 10
// box takes up 10 px of width. The saved state undoes the rotation, which would otherwise add up
// from label to label.
void EQPanel::drawRowLabel (juce::Graphics& g, const juce::String& text, float cx, float cy)
{
    juce::Graphics::ScopedSaveState saved (g);
    g.addTransform (juce::AffineTransform::rotation (-juce::MathConstants<float>::halfPi, cx, cy));
    g.setFont (monoFont (false, 8.0f));
    g.setColour (paletteSlot (slotDimText).withAlpha ((juce::uint8) 0x99));
    g.drawText (text, juce::Rectangle<float> (cx - 26.0f, cy - 5.0f, 52.0f, 10.0f), juce::Justification::centred, false);
}

void EQPanel::renderBackground (float scale, juce::int64 key)
{
    // The picture is made in physical pixels and rounded up so that no edge is cut off: 401 px at
    // a scale of 1.5 is 601.5 and becomes 602. Drawing below still uses the panel's own
    // coordinates, thanks to the scale transform.
    const int w = std::max ((int) std::ceil ((float) getWidth() * scale), 1);
    const int h = std::max ((int) std::ceil ((float) getHeight() * scale), 1);
    backgroundCache = juce::Image (juce::Image::ARGB, w, h, true);
    {
        juce::Graphics g (backgroundCache);
        g.addTransform (juce::AffineTransform::scale (scale));
        g.setColour (faceColour());
        g.fillRect (getLocalBounds());

        const auto& first = bands[0];
        const float left = (float) first.gainSlider.getX() + 6.0f;
        const float right = (float) bands[4].gainSlider.getRight() - 6.0f;
        // The upper three knobs have a 13 px text box at the bottom, so their dials are centred
        // about 6 px above the middle of their bounds. The weight knob has no text box and needs
        // no shift. The positions come from the laid-out knobs, so resized must have run.
        const std::pair<const char*, float> rows[] = {
            { "GAIN", first.gainSlider.getBounds().toFloat().getCentreY() - 6.0f },
            { "Hz", first.freqSlider.getBounds().toFloat().getCentreY() - 6.0f },
            { "Q", first.qSlider.getBounds().toFloat().getCentreY() - 6.0f },
            { "WEIGHT", first.weightSlider.getBounds().toFloat().getCentreY() },
        };
        for (const auto& [text, y] : rows)
        {
            drawRowLabel (g, text, left, y);
            drawRowLabel (g, text, right, y);
        }
    }
    // Remembered for the comparison in paint; without them every paint would render the picture
    // again.
    backgroundScale = scale;
    backgroundKey = key;
    ++backgroundRenderCount;
}

void EQPanel::paint (juce::Graphics& g)
{
    if (getWidth() <= 0 || getHeight() <= 0)
        return;
    const float scale = g.getInternalContext().getPhysicalPixelScaleFactor();
    // Packs the states into one number: the low cut is worth 1, the high cut 2 and the theme
    // starts at 4, so no two combinations collide. Low cut on, high cut off and theme 2 give 1 + 0
    // + 8 = 9.
    const juce::int64 key = (loCut.enableButton.getToggleState() ? 1 : 0) + 2 * (hiCut.enableButton.getToggleState() ? 1 : 0)
                          + 4 * (juce::int64) currentThemeIndex.load();
    // This must stay the same calculation as in renderBackground. If the two differed, the size
    // check would fail each time and the cache would never be used.
    const int w = std::max ((int) std::ceil ((float) getWidth() * scale), 1);
    const int h = std::max ((int) std::ceil ((float) getHeight() * scale), 1);
    if (! backgroundCache.isValid() || backgroundCache.getWidth() != w || backgroundCache.getHeight() != h
        || scale != backgroundScale || key != backgroundKey)
        renderBackground (scale, key);

    juce::Graphics::ScopedSaveState saved (g);
    // Undoes the display scale, so one pixel of the picture covers one physical pixel. With no
    // real resampling left to do, the low quality setting costs nothing visible.
    g.addTransform (juce::AffineTransform::scale (1.0f / scale));
    g.setImageResamplingQuality (juce::Graphics::lowResamplingQuality);
    g.drawImageAt (backgroundCache, 0, 0);
}

void EQPanel::paintOverChildren (juce::Graphics&)
{
    // The locked HQ button is disabled, so the LOCK blink never starts: the caption stays "HQ".
    if (hqLocked && hqBlinkPhase >= 0.35f)
        setCaption (hqButton, "HQ");
}
