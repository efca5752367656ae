#include "ui/panels/SaturatorPanel.h"

#include "dsp/dynamics/SaturatorEngine.h"
#include "ui/foundation/Fonts.h"
#include "ui/foundation/MasteringLookAndFeel.h"
#include "ui/foundation/MeterWell.h"
#include "ui/foundation/PanelSetup.h"
#include "ui/foundation/StyleProperties.h"
#include "ui/foundation/TextHelpers.h"
#include "ui/foundation/ThemePalette.h"
#include "ui/panels/SaturatorPictures.h"

#include <cmath>

namespace
{
constexpr juce::uint32 satRed = 0xffba4f4f;
constexpr juce::uint32 whiteFill = 0xfff3f3f2;
constexpr juce::uint32 yellowFill = 0xffe6ce34;
constexpr juce::uint32 captionGrey = 0xff8a8e96;

juce::Colour paletteSlot (int slot) { return currentPalette().slot (slot); }

// Places a component, a negative width or height becoming 0.
void place (juce::Component& c, int x, int y, int w, int h) { c.setBounds (x, y, std::max (w, 0), std::max (h, 0)); }

juce::Rectangle<float> areaOf (int x, int y, int w, int h)
{
    return { (float) x, (float) y, (float) std::max (w, 0), (float) std::max (h, 0) };
}

// What paintClipThdReadout draws in an area of the given height (logical pixels), at a pixel scale:
// the fills' and the peak marker's edges in whole device pixels, the two read-outs as shown and
// their colours. Two states with the same look draw alike but for sub-pixel edges.
juce::uint64 clipThdLook (bool clipModel, float height, float pixelScale, float reductionDb, float heldDb, float gaugeValue, float peak)
{
    juce::uint64 h = 1469598103934665603ull;
    const auto mix = [&h] (juce::int64 v) {
        h ^= (juce::uint64) v;
        h *= 1099511628211ull;
    };
    const auto pixels = [pixelScale] (float logical) { return (juce::int64) std::lround (logical * pixelScale); };
    const float half = height / 2.0f;
    const float b = half - std::min (half, 30.0f);
    mix (clipModel ? 1 : 0);

    // Gain reduction: the fill and the held value in tenths, with its colour.
    const float grFill = juce::jlimit (0.0f, 1.0f, std::min (reductionDb, 0.0f) / -6.0f) * b;
    mix (grFill > 0.5f ? pixels (grFill) : -1);
    mix (heldDb > -0.05f ? -1 : std::lround (std::abs (heldDb) * 10.0f));
    mix (heldDb > -0.05f ? 0 : (reductionDb < -6.0f ? 1 : 2));

    // THD or clip share: the fill, its colour, the peak marker and the number.
    const float level = juce::jlimit (0.0f, 1.0f, gaugeValue);
    if (level * b > 0.5f)
    {
        mix (pixels (level * b));
        mix (level < 0.5f ? (juce::int64) juce::Colour (satRed).interpolatedWith (juce::Colour (0xffb23a26), 2.0f * level).getARGB()
                          : (juce::int64) juce::Colour (0xffb23a26).interpolatedWith (juce::Colour (0xffa03c0c), 2.0f * (level - 0.5f)).getARGB());
    }
    else
    {
        mix (-1);
    }
    const float p = juce::jlimit (0.0f, 1.0f, peak);
    mix (p > 0.7f ? 2 : (p > 0.4f ? 1 : 0));
    mix (p > 0.01f ? pixels (p * b) : -1);
    mix ((juce::int64) std::round (100.0f * p));
    return h;
}

void styleEnableButton (juce::TextButton& b)
{
    b.setClickingTogglesState (true);
    b.setColour (juce::TextButton::textColourOffId, paletteSlot (slotDimText));
    b.setColour (juce::TextButton::textColourOnId, themedColour (juce::Colour (whiteFill)));
    b.setColour (juce::TextButton::buttonColourId, paletteSlot (slotControlPlate).withAlpha ((juce::uint8) 0x73));
    b.setColour (juce::TextButton::buttonOnColourId, themedColour (juce::Colour (whiteFill)).withAlpha ((juce::uint8) 0x29));
}

bool realMouseButtonHeld()
{
    const auto mods = juce::ModifierKeys::getCurrentModifiersRealtime();
    return mods.isLeftButtonDown() || mods.isRightButtonDown() || mods.isMiddleButtonDown();
}
} // namespace

const std::array<SaturatorPanel::ModelName, 15> SaturatorPanel::modelNames { {
    { "Tape", "Warm tape, even harmonics" },
    { "Tube", "Asymmetric valve color" },
    { "Triode", "3-pole valve, strong 2nd harmonic" },
    { "Pentode", "5-pole valve, dense odd harmonics" },
    { "Transformer", "Iron-core, glued low-mids" },
    { "Tube+Xfmr", "Valve into transformer (cascade)" },
    { "Tape+Xfmr", "Tape into transformer (console)" },
    { "Body", "Full, rich low-order harmonics" },
    { "Warmth", "Gentle smooth saturation" },
    { "SoftClip", "Smooth rounded clipping" },
    { "HardClip", "Digital brick-wall edge" },
    { "Crisp", "Bright, crisp odd harmonics" },
    { "Fold", "Wavefolder, complex tones" },
    { "Enhance", "Subtle exciter sparkle" },
    { "Air", "Near-transparent top glue" },
} };

const std::array<int, 15> SaturatorPanel::displayOrder { 1, 2, 3, 4, 5, 7, 6, 8, 9, 10, 11, 12, 13, 14, 15 };

// ---------------------------------------------------------------------------------------------
// Value texts

juce::String SaturatorPanel::addText (double value)
{
    return juce::String ((int) (value * 100.0 + 0.5)) + " %";
}

double SaturatorPanel::addValue (const juce::String& text)
{
    return text.retainCharacters ("0123456789.").getDoubleValue() / 100.0;
}

juce::String SaturatorPanel::evenOddText (double value)
{
    const int n = (int) std::round (value * 100.0);
    if (n == 0)
        return "0";
    return (n < 0 ? "-" : "+") + juce::String (std::abs (n));
}

double SaturatorPanel::evenOddValue (const juce::String& text)
{
    return juce::jlimit (-1.0, 1.0, text.trim().getDoubleValue() / 100.0);
}

juce::String SaturatorPanel::dryWetText (double value)
{
    const int p = (int) std::round ((value + 18.0) / 36.0 * 100.0);
    if (p <= 0)
        return "DRY";
    if (p >= 100)
        return "WET";
    if (p == 50)
        return "FULL";
    return juce::String (p) + " %";
}

double SaturatorPanel::dryWetValue (const juce::String& text)
{
    const auto t = text.trim().toUpperCase();
    if (t.contains ("DRY"))
        return -18.0;
    if (t.contains ("FULL"))
        return 0.0;
    if (t.contains ("WET"))
        return 18.0;
    const double b = juce::jlimit (0.0, 100.0, t.retainCharacters ("0123456789.").getDoubleValue());
    return b / 100.0 * 36.0 - 18.0;
}

juce::String SaturatorPanel::clipDriveText (double value)
{
    const double db = value < 1.0 ? 0.0 : (std::min (value, 10.0) - 1.0) * -1.3333334;
    return juce::String (db + 0.0, 1) + " dB"; // + 0.0 turns -0 into 0
}

double SaturatorPanel::clipDriveValue (const juce::String& text)
{
    const double db = juce::jlimit (-12.0, 0.0, text.trim().getDoubleValue());
    return juce::jlimit (1.0, 10.0, 1.0 - 0.75 * db);
}

juce::Colour SaturatorPanel::dryWetFillColour (double proportion)
{
    const auto dim = paletteSlot (slotDimText);
    const auto lift = [] (juce::uint8 c) { return (juce::uint8) juce::roundToInt (255.0 - (255.0 - (double) c) * 0.9090909); };
    const auto base = juce::Colour (lift (dim.getRed()), lift (dim.getGreen()), lift (dim.getBlue()), dim.getAlpha());
    return base.interpolatedWith (themedColour (juce::Colour (satRed)), (float) juce::jlimit (0.0, 1.0, proportion));
}

// ---------------------------------------------------------------------------------------------
// Construction

void SaturatorPanel::setupKnob (juce::Slider& knob, juce::Label& label, const juce::String& caption, juce::uint32 fill)
{
    setupCaptionedKnob (*this, knob, label, caption, juce::Colour (fill), 52, 13, uiFont (false, 9.5f));
}

void SaturatorPanel::setupRangeSlider (juce::Slider& s)
{
    setupFrequencyRangeSlider (*this, s, juce::Slider::TwoValueHorizontal, juce::Colour (satRed));
}

SaturatorPanel::SaturatorPanel (juce::AudioProcessorValueTreeState& state) : apvts (state)
{
    anyMouseButtonHeld = [] { return realMouseButtonHeld(); };

    // Knobs and captions.
    setupKnob (driveKnob, driveLabel, "DRIVE", satRed);
    setupKnob (addKnob, addLabel, "ADD", satRed);
    setupKnob (softnessKnob, softnessLabel, "SOFTNESS", satRed);
    setupKnob (emphasisKnob, emphasisLabel, "EMPHAS", satRed);
    setupKnob (punchKnob, punchLabel, "PUNCH", whiteFill);
    setupKnob (sagKnob, sagLabel, "SAG", whiteFill);
    setupKnob (dryWetKnob, dryWetLabel, "DRY/WET", satRed);
    setupKnob (makeupKnob, makeupLabel, "MAKEUP", satRed);
    makeupKnob.setTextValueSuffix (" dB");
    setupKnob (evenOddKnob, evenOddLabel, "EV/OD", yellowFill);
    evenOddKnob.getProperties().set (SliderStyleProperties::gradTip, true);
    dryWetKnob.setTooltip ("Dry-to-saturation crossfade. 50 % (FULL) is the normal output; 100 % leaves only the saturation "
                           "difference. Double-click returns to FULL.");

    // Band and output-filter ranges, their read-outs and switches.
    setupRangeSlider (bandRangeSlider);
    setupRangeSlider (postRangeSlider);
    for (auto* r : { &bandReadout, &postReadout })
    {
        r->setFont (uiFont (false, 9.0f));
        r->setJustificationType (juce::Justification::centred);
        r->setEditable (false, true, false);
        addAndMakeVisible (*r);
    }
    styleEnableButton (bandButton);
    styleEnableButton (postButton);
    postButton.setTooltip ("Output filters: HP/LP on the saturated (wet) contribution only");
    addAndMakeVisible (bandButton);
    addAndMakeVisible (postButton);
    bandSlopeButton.setTooltip ("Saturation-band edge slope (dB/oct)");
    postSlopeButton.setTooltip ("Output-filter edge slope (dB/oct)");
    for (auto* b : { &bandSlopeButton, &postSlopeButton, &modelButton })
    {
        b->getProperties().set (ButtonStyleProperties::dogEar, true);
        b->setColour (juce::TextButton::textColourOffId, paletteSlot (slotText));
        addAndMakeVisible (*b);
    }

    // Model: the caption, the hidden combo (items in sat_mode's order) and the menu button.
    modeLabel.setText ("MODE", juce::dontSendNotification);
    modeLabel.setFont (uiFont (true, 9.0f));
    modeLabel.setJustificationType (juce::Justification::centredRight);
    modeLabel.setColour (juce::Label::textColourId, juce::Colour (captionGrey));
    addAndMakeVisible (modeLabel);
    for (int i = 0; i < 15; ++i)
        modelCombo.addItem (modelNames[(size_t) i].name, i + 1);
    addChildComponent (modelCombo);

    // Oversampling: HQ drives the hidden combo (items in sat_os's order).
    int osId = 1;
    for (const char* name : { "Auto", "Off", "FIR x4", "FIR x8", "IIR x4", "IIR x8" })
        oversamplingCombo.addItem (name, osId++);
    addChildComponent (oversamplingCombo);
    for (auto* b : { &hqButton, &soloButton })
    {
        b->setClickingTogglesState (true);
        b->setColour (juce::TextButton::textColourOffId, paletteSlot (slotDimText));
        b->setColour (juce::TextButton::buttonOnColourId, juce::Colour (0x57ba4f4f));
        addAndMakeVisible (*b);
    }
    hqButton.setTooltip ("HQ: SR-adaptive oversampling (48k x8 / 96k x4). Off = no oversampling.");
    soloButton.setTooltip ("Monitor only the saturated signal while you drag a shaping control");
    addChildComponent (bypassButton);

    addAndMakeVisible (trimStrip);
    trimStrip.paintBackdrop = [] (juce::Graphics& g, juce::Rectangle<int> r) {
        g.setColour (faceColour());
        g.fillRect (r);
    };
    setOpaque (true); // its paint starts with the face over the whole panel

    // The 20 attachments; a knob's own value texts go in after its attachment, which installs the
    // parameter's texts.
    attachIfPresent (apvts, driveAttachment, "sat_drive", driveKnob);
    attachIfPresent (apvts, addAttachment, "sat_mix", addKnob);
    attachIfPresent (apvts, softnessAttachment, "sat_soft", softnessKnob);
    attachIfPresent (apvts, emphasisAttachment, "sat_tilt", emphasisKnob);
    attachIfPresent (apvts, punchAttachment, "sat_punch", punchKnob);
    attachIfPresent (apvts, sagAttachment, "sat_sag", sagKnob);
    attachIfPresent (apvts, dryWetAttachment, "sat_outgain", dryWetKnob);
    attachIfPresent (apvts, makeupAttachment, "sat_makeup", makeupKnob);
    attachIfPresent (apvts, evenOddAttachment, "sat_evenodd", evenOddKnob);
    attachIfPresent (apvts, bandLowAttachment, "sat_locut", bandLowSlider);
    attachIfPresent (apvts, bandHighAttachment, "sat_hicut", bandHighSlider);
    attachIfPresent (apvts, postLowAttachment, "sat_post_lo", postLowSlider);
    attachIfPresent (apvts, postHighAttachment, "sat_post_hi", postHighSlider);
    attachIfPresent (apvts, modelAttachment, "sat_mode", modelCombo);
    attachIfPresent (apvts, oversamplingAttachment, "sat_os", oversamplingCombo);
    attachIfPresent (apvts, bandAttachment, "sat_band_en", bandButton);
    attachIfPresent (apvts, postAttachment, "sat_post_en", postButton);
    attachIfPresent (apvts, soloAttachment, "sat_solo", soloButton);
    attachIfPresent (apvts, bypassAttachment, "sat_bypass", bypassButton);
    attachIfPresent (apvts, trimAttachment, "sat_input", trimStrip);

    addKnob.textFromValueFunction = [] (double v) { return addText (v); };
    addKnob.valueFromTextFunction = [] (const juce::String& t) { return addValue (t); };
    evenOddKnob.textFromValueFunction = [] (double v) { return evenOddText (v); };
    evenOddKnob.valueFromTextFunction = [] (const juce::String& t) { return evenOddValue (t); };
    dryWetKnob.textFromValueFunction = [] (double v) { return dryWetText (v); };
    dryWetKnob.valueFromTextFunction = [] (const juce::String& t) { return dryWetValue (t); };
    for (auto* knob : { &addKnob, &evenOddKnob, &dryWetKnob })
        knob->updateText();
    emphasisKnob.setDoubleClickReturnValue (true, 0.0);
    evenOddKnob.setDoubleClickReturnValue (true, 0.0);

    // Handlers.
    enableWhileOn (bandButton, { &bandRangeSlider, &bandReadout, &bandSlopeButton });
    enableWhileOn (postButton, { &postRangeSlider, &postReadout, &postSlopeButton });
    bandSlopeButton.onClick = [this] { showSlopeMenu ("sat_slope", bandSlopeButton); };
    postSlopeButton.onClick = [this] { showSlopeMenu ("sat_post_slope", postSlopeButton); };
    modelButton.onClick = [this] { showModeMenu(); };
    hqButton.onClick = [this] { oversamplingCombo.setSelectedId (hqButton.getToggleState() ? 1 : 2, juce::sendNotificationAsync); };
    oversamplingCombo.onChange = [this] { hqButton.setToggleState (oversamplingCombo.getSelectedId() != 2, juce::dontSendNotification); };
    oversamplingCombo.onChange();
    modelCombo.onChange = [this] {
        const int id = modelCombo.getSelectedId();
        if (id >= 1 && id <= 15)
            modelButton.setButtonText (modelNames[(size_t) (id - 1)].name);
        repaint();
    };
    for (auto* knob : { &driveKnob, &addKnob, &softnessKnob, &evenOddKnob })
        knob->onValueChange = [this] { repaint(); };
    dryWetKnob.onValueChange = [this] { updateDryWetFill(); };
    updateDryWetFill();
    for (auto* s : { &driveKnob, &addKnob, &softnessKnob, &punchKnob, &sagKnob, &evenOddKnob, &bandRangeSlider, &postRangeSlider })
    {
        s->onDragStart = [this] { startDragListen(); };
        s->onDragEnd = [this] { endDragListen(); };
    }
    emphasisKnob.onDragStart = [this] {
        startDragListen();
        if (onEmphasisDrag)
            onEmphasisDrag (true);
    };
    emphasisKnob.onDragEnd = [this] {
        endDragListen();
        if (onEmphasisDrag)
            onEmphasisDrag (false);
    };
    bandLowSlider.onValueChange = [this] { updateBandReadout(); };
    bandHighSlider.onValueChange = [this] { updateBandReadout(); };
    postLowSlider.onValueChange = [this] { updatePostReadout(); };
    postHighSlider.onValueChange = [this] { updatePostReadout(); };
    bandRangeSlider.onValueChange = [this] { rangeToEdges (bandLowSlider, bandHighSlider, bandRangeSlider, bandReadout, bandSyncGuard); };
    postRangeSlider.onValueChange = [this] { rangeToEdges (postLowSlider, postHighSlider, postRangeSlider, postReadout, postSyncGuard); };
    bandReadout.onTextChange = [this] { readoutEdited (bandReadout, bandLowSlider, bandHighSlider); };
    postReadout.onTextChange = [this] { readoutEdited (postReadout, postLowSlider, postHighSlider); };

    // Ranges, read-outs, the model and slope buttons, and the clip-model state as they stand now.
    updateBandReadout();
    updatePostReadout();
    {
        const int id = modelCombo.getSelectedId();
        modelButton.setButtonText (id >= 1 && id <= 15 ? modelNames[(size_t) (id - 1)].name : "");
    }
    updateSlopeButtonText (apvts, "sat_slope", bandSlopeButton);
    updateSlopeButtonText (apvts, "sat_post_slope", postSlopeButton);
    if (auto* mode = apvts.getRawParameterValue ("sat_mode"))
    {
        const int m = (int) mode->load();
        if (m == 9 || m == 10)
            applyClipMode (true);
    }

    // Refresh, v-blank and the meter gauge.
    startTimer (16);
    vsyncPacer.attach (this, [this] { timerCallback(); }, this);

    meterGauge.paintBackdrop = trimStrip.paintBackdrop;
    meterGauge.onUpdate = [this] { return gaugeDirty.exchange (false, std::memory_order_acquire); };
    meterGauge.onRender = [this] (juce::Graphics& g, juce::Rectangle<int> bounds) {
        paintClipThdReadout (g, capturedClipMode.load (std::memory_order_relaxed), meterGaugeInner (bounds),
                             capturedReductionDb.load (std::memory_order_relaxed), capturedHeldDb.load (std::memory_order_relaxed),
                             capturedGaugeValue.load (std::memory_order_relaxed), capturedPeak.load (std::memory_order_relaxed));
    };
    meterGauge.onCapture = [this, shownLook = juce::uint64 {}, shownValid = false]() mutable {
        // The gauge thread draws again only when what it draws moved by a visible step.
        const auto inner = meterGaugeInner (meterGauge.getLocalBounds());
        const auto look = clipThdLook (clipMode, inner.getHeight(),
                                       (float) juce::Component::getApproximateScaleFactorForComponent (&meterGauge),
                                       reductionSmoothedDb, reductionHeldDb, gaugeValue, gaugePeak);
        if (shownValid && look == shownLook)
            return;
        shownLook = look;
        shownValid = true;
        capturedClipMode.store (clipMode, std::memory_order_relaxed);
        capturedReductionDb.store (reductionSmoothedDb, std::memory_order_relaxed);
        capturedHeldDb.store (reductionHeldDb, std::memory_order_relaxed);
        capturedGaugeValue.store (gaugeValue, std::memory_order_relaxed);
        capturedPeak.store (gaugePeak, std::memory_order_relaxed);
        gaugeDirty.store (true, std::memory_order_release);
        ++meterGauge.generation; // also wakes a resting gauge thread
    };
    addAndMakeVisible (meterGauge);
}

SaturatorPanel::~SaturatorPanel()
{
    stopTimer();
    vsyncPacer.detach();
    clearGaugeHooks (meterGauge);
}

// ---------------------------------------------------------------------------------------------
// Listening

void SaturatorPanel::startDragListen()
{
    if (! soloButton.getToggleState() || listening)
        return;
    listening = true;
    if (onListenChanged)
        onListenChanged (true);
    dryWetKnob.setEnabled (false);
    dryWetLabel.setEnabled (false);
    dryWetKnob.setValue (18.0, juce::dontSendNotification);
    dryWetKnob.repaint();
}

void SaturatorPanel::endDragListen()
{
    if (! listening)
        return;
    listening = false;
    if (onListenChanged)
        onListenChanged (false);
    dryWetKnob.setEnabled (true);
    dryWetLabel.setEnabled (true);
    if (auto* outGain = apvts.getRawParameterValue ("sat_outgain"))
        dryWetKnob.setValue (outGain->load(), juce::dontSendNotification);
    updateDryWetFill();
}

void SaturatorPanel::endListenIfReleased()
{
    if (listening && ! (anyMouseButtonHeld && anyMouseButtonHeld()))
        endDragListen();
}

void SaturatorPanel::updateDryWetFill()
{
    const auto range = dryWetKnob.getRange();
    const double p = range.getLength() > 0.0 ? (dryWetKnob.getValue() - range.getStart()) / range.getLength() : 0.0;
    dryWetKnob.setColour (juce::Slider::rotarySliderFillColourId, dryWetFillColour (p));
    dryWetKnob.repaint();
}

// ---------------------------------------------------------------------------------------------
// Menus

juce::PopupMenu SaturatorPanel::buildModeMenu() const
{
    return buildSectionedMenu ({ { "Valve / Analog", { 1, 2, 3, 4, 5 } },
                                 { "Combined", { 7, 6 } },
                                 { "Mellow", { 8, 9 } },
                                 { "Clip", { 10, 11, 12 } },
                                 { "Special", { 13, 14, 15 } } },
                               modelCombo.getSelectedId(), [] (int id) {
                                   const auto& m = modelNames[(size_t) (id - 1)];
                                   return juce::String (m.name) + "   -   " + m.description;
                               });
}

void SaturatorPanel::handleModeMenuResult (int id)
{
    if (id >= 1 && id <= 15)
        modelCombo.setSelectedId (id, juce::sendNotificationAsync);
}

void SaturatorPanel::showModeMenu()
{
    juce::Component::SafePointer<SaturatorPanel> safe (this);
    buildModeMenu().showMenuAsync (juce::PopupMenu::Options().withTargetComponent (&modelButton), [safe] (int id) {
        if (safe != nullptr)
            safe->handleModeMenuResult (id);
    });
}

juce::PopupMenu SaturatorPanel::buildSlopeMenu (const char* paramId) const
{
    return buildChoiceMenu (apvts.getParameter (paramId), [] (int) { return " dB/oct"; });
}

void SaturatorPanel::handleSlopeMenuResult (const char* paramId, int id) { chooseFromMenu (apvts.getParameter (paramId), id); }

void SaturatorPanel::showSlopeMenu (const char* paramId, juce::TextButton& button)
{
    if (dynamic_cast<juce::AudioParameterChoice*> (apvts.getParameter (paramId)) == nullptr)
        return;
    juce::Component::SafePointer<SaturatorPanel> safe (this);
    buildSlopeMenu (paramId).showMenuAsync (juce::PopupMenu::Options().withTargetComponent (&button), [safe, paramId] (int id) {
        if (safe != nullptr)
            safe->handleSlopeMenuResult (paramId, id);
    });
}

void SaturatorPanel::updateSlopeButtonText (juce::AudioProcessorValueTreeState& tree, const char* paramId, juce::TextButton& button)
{
    if (auto* raw = tree.getRawParameterValue (paramId))
        setTextIfChanged (button, slopeCaption (tree.getParameter (paramId), raw->load()));
}

// ---------------------------------------------------------------------------------------------
// Range synchronisation

void SaturatorPanel::syncRange (juce::Slider& low, juce::Slider& high, juce::Slider& range, juce::Label& readout, bool& guard)
{
    if (showRangeOfEdges (low, high, range, readout, guard))
        repaint();
}

void SaturatorPanel::rangeToEdges (juce::Slider& low, juce::Slider& high, juce::Slider& range, juce::Label& readout, bool& guard)
{
    if (guard)
        return;
    guard = true;
    low.setValue (range.getMinValue(), juce::sendNotificationSync);
    high.setValue (range.getMaxValue(), juce::sendNotificationSync);
    readout.setText (formatFrequencyShort (low.getValue()) + " - " + formatFrequencyShort (high.getValue()), juce::dontSendNotification);
    guard = false;
    repaint();
}

void SaturatorPanel::updateBandReadout() { syncRange (bandLowSlider, bandHighSlider, bandRangeSlider, bandReadout, bandSyncGuard); }

void SaturatorPanel::updatePostReadout() { syncRange (postLowSlider, postHighSlider, postRangeSlider, postReadout, postSyncGuard); }

void SaturatorPanel::readoutEdited (FixedHyphenValueLabel& readout, juce::Slider& low, juce::Slider& high)
{
    editEdgeFromReadout (readout, low, high);
    if (&readout == &bandReadout)
        updateBandReadout();
    else
        updatePostReadout();
}

// ---------------------------------------------------------------------------------------------
// Model stepping

int SaturatorPanel::steppedModelId (int currentId, bool up)
{
    int p = 0;
    if (currentId >= 2 && currentId <= 15)
        for (int i = 0; i < 15; ++i)
            if (displayOrder[(size_t) i] == currentId)
                p = i;
    const int next = up ? (p + 14) % 15 : (p + 1) % 15;
    return displayOrder[(size_t) next];
}

void SaturatorPanel::mouseMove (const juce::MouseEvent& e)
{
    const bool inside = modelArea.contains (e.position);
    setMouseCursor (inside ? juce::MouseCursor::PointingHandCursor : juce::MouseCursor::NormalCursor);
    const int zone = ! inside ? 0 : (e.position.y < modelArea.getY() + modelArea.getHeight() / 2.0f ? 1 : 2);
    if (zone != modelHoverZone)
    {
        modelHoverZone = zone;
        repaint (modelArea.getSmallestIntegerContainer());
    }
}

void SaturatorPanel::mouseExit (const juce::MouseEvent&)
{
    if (modelHoverZone != 0)
    {
        modelHoverZone = 0;
        repaint (modelArea.getSmallestIntegerContainer());
    }
}

void SaturatorPanel::mouseDown (const juce::MouseEvent& e)
{
    if (! modelArea.contains (e.position))
        return;
    const bool up = e.position.y < modelArea.getY() + modelArea.getHeight() / 2.0f;
    modelHoverZone = up ? 1 : 2;
    repaint (modelArea.getSmallestIntegerContainer());
    modelCombo.setSelectedId (steppedModelId (modelCombo.getSelectedId(), up), juce::sendNotificationAsync);
}

void SaturatorPanel::mouseUp (const juce::MouseEvent& e)
{
    if (modelArea.contains (e.mouseDownPosition))
        repaint (modelArea.getSmallestIntegerContainer());
}

// ---------------------------------------------------------------------------------------------
// Refresh

void SaturatorPanel::timerCallback()
{
    endListenIfReleased();
    if (! vsyncPacer.admitTick (clock()))
        return;
    endListenIfReleased();

    advanceMeters();
    controlDuties();

    const auto signatures = pictureSignatures();
    const auto repaintArea = [this, &signatures] (PictureArea which, juce::Rectangle<float> r) {
        if (pictureSignatureValid && signatures[(size_t) which] == shownPictureSignatures[(size_t) which])
            return;
        if (r.getWidth() > 0.0f)
            repaint (r.getSmallestIntegerContainer());
    };
    repaintArea (curvePicture, curveArea);
    repaintArea (modelPicture, modelArea);
    if (! meterGauge.active.load())
        repaintArea (gaugePicture, gaugeArea.expanded (3.0f, 12.0f));
    shownPictureSignatures = signatures;
    pictureSignatureValid = true;
}

std::array<juce::uint64, SaturatorPanel::numPictureAreas> SaturatorPanel::pictureSignatures() const
{
    struct Hash
    {
        juce::uint64 h = 1469598103934665603ull;
        void mix (juce::int64 v)
        {
            h ^= (juce::uint64) v;
            h *= 1099511628211ull;
        }
        // Levels and amounts in 1/1024 (finer than a colour or a pixel step of these pictures), the
        // particles' phase as it is.
        void step (float v, double perUnit) { mix ((juce::int64) std::llround ((double) v * perUnit)); }
    };

    // The transfer curve: its settings, the heat backdrop and the particles.
    Hash curve;
    curve.step (heatLevel, 1024.0);
    curve.step (thdGlow, 1024.0);
    curve.step (gaugeSmoothed, 1024.0);
    curve.step (animationPhase, 65536.0);
    curve.mix (modelCombo.getSelectedId());
    curve.mix (oversamplingCombo.getSelectedId());
    curve.step ((float) apvts.processor.getSampleRate(), 1.0);
    for (const auto* knob : { &driveKnob, &addKnob, &softnessKnob, &evenOddKnob })
        curve.step ((float) knob->getValue(), 65536.0);

    // The model emblem: its colour (from the smoothed gauge), its activity and the step arrows.
    Hash model;
    model.mix ((juce::int64) SaturatorPictures::heatColour (gaugeSmoothed).getARGB());
    model.step (juce::jlimit (0.0f, 1.0f, std::max (driveSmoothed * 0.9f, heatLevel)), 1024.0);
    model.mix (modelCombo.getSelectedId());
    model.mix (modelHoverZone);

    // The reduction / THD gauge, when the panel paints it itself: by its visible steps.
    const auto gauge = clipThdLook (clipMode, gaugeArea.getHeight(),
                                    (float) juce::Component::getApproximateScaleFactorForComponent (const_cast<SaturatorPanel*> (this)),
                                    reductionSmoothedDb, reductionHeldDb, gaugeValue, gaugePeak);

    return { curve.h, model.h, gauge };
}

void SaturatorPanel::advanceMeters()
{
    driveSmoothed += (driveLevel - driveSmoothed) * (driveLevel > driveSmoothed ? 0.5f : 0.25f);
    const float level = std::max (20.0f * std::log10 (std::max (driveSmoothed, 1.0e-5f)), -100.0f);

    const bool activeNow = driveSmoothed > 0.012f;
    float rate = 0.3f;
    if (activeNow)
    {
        const float o = juce::jlimit (0.0f, 1.0f, (level + 36.0f) / 30.0f);
        const float t = std::max (o, thdAmount);
        heatLevel += (t - heatLevel) * (t > heatLevel ? 0.18f : 0.22f);
        animationPhase += (1.35f * o + 0.12f) * o;
        rate = 0.2f;
    }
    else
    {
        heatLevel += (0.0f - heatLevel) * 0.22f;
    }
    if (heatLevel < 0.004f)
        heatLevel = 0.0f;

    thdGlow += (juce::jlimit (0.0f, 1.0f, (thdAmount - 0.02f) / 0.1f) - thdGlow) * rate;
    reductionSmoothedDb += (reductionDb - reductionSmoothedDb) * (reductionDb < reductionSmoothedDb ? 0.5f : 0.15f);

    float v = 0.0f;
    if (clipMode)
    {
        v = clipAmount;
    }
    else if (activeNow)
    {
        const float l2 = std::max (20.0f * std::log10 (std::max (driveSmoothed, 1.0e-4f)), -100.0f);
        v = juce::jlimit (0.0f, 1.0f, thdAmount * (0.25f + 0.75f * juce::jlimit (0.0f, 1.0f, (l2 + 42.0f) / 36.0f)));
    }
    if (v > gaugeValue)
        gaugeValue = v;
    else
        gaugeValue += (v - gaugeValue) * 0.1f;
    gaugeSmoothed += (gaugeValue - gaugeSmoothed) * (gaugeValue > gaugeSmoothed ? 0.028f : 0.011f);

    if (gaugeValue > gaugePeak + 0.002f)
    {
        gaugePeak = gaugeValue;
        gaugePeakHoldTicks = 45;
    }
    else if (gaugePeakHoldTicks > 0)
    {
        --gaugePeakHoldTicks;
    }
    else
    {
        gaugePeak = std::max (gaugePeak * 0.97f, gaugeValue);
    }
}

void SaturatorPanel::controlDuties()
{
    if (! listening && ! dryWetKnob.isEnabled())
    {
        dryWetKnob.setEnabled (true);
        dryWetLabel.setEnabled (true);
        dryWetKnob.repaint();
    }

    if (auto* mode = apvts.getRawParameterValue ("sat_mode"))
    {
        const int d = (int) mode->load() - 9;
        const bool clip = d == 0 || d == 1;
        if (clip != clipMode)
            applyClipMode (clip);
    }

    updateSlopeButtonText (apvts, "sat_slope", bandSlopeButton);
    updateSlopeButtonText (apvts, "sat_post_slope", postSlopeButton);
}

void SaturatorPanel::applyClipMode (bool clip)
{
    clipMode = clip;
    driveLabel.setText (clip ? "CLIP" : "DRIVE", juce::dontSendNotification);
    setTipKey (driveKnob, clip ? "SAT.DRIVE_CLIP" : "SAT.DRIVE");
    sagKnob.setEnabled (! clip);
    sagLabel.setEnabled (! clip);
    if (clip)
    {
        driveKnob.textFromValueFunction = [] (double v) { return clipDriveText (v); };
        driveKnob.valueFromTextFunction = [] (const juce::String& t) { return clipDriveValue (t); };
    }
    else
    {
        driveKnob.textFromValueFunction = nullptr;
        driveKnob.valueFromTextFunction = nullptr;
    }
    driveKnob.updateText();
    driveKnob.repaint();
}

// ---------------------------------------------------------------------------------------------
// Face and meters

juce::Colour SaturatorPanel::faceColour() { return unitPanelFaceColour(); }

juce::String SaturatorPanel::gaugeReadoutText (bool clipModel, float peak)
{
    const int n = (int) std::round (100.0f * juce::jlimit (0.0f, 1.0f, peak));
    return (clipModel || n < 1) ? juce::String (n) : "+" + juce::String (n);
}

void SaturatorPanel::paintClipThdReadout (juce::Graphics& g, bool clipModel, juce::Rectangle<float> area, float reductionDb,
                                          float heldDb, float gaugeValue, float peak)
{
    const float w = area.getWidth();
    if (! (w > 0.0f))
        return;
    const float x = area.getX();
    const float half = area.getHeight() / 2.0f;
    const float z = std::min (half, 30.0f);
    const float b = half - z;
    const float firstBlock = std::min (z, 19.0f);
    const float boxW = std::max (w, 30.0f);
    const auto readoutBox = [&] (float barBottom) { return meterValueBox (x, w, barBottom, firstBlock, boxW); };
    const auto captionBox = [&] (float barBottom) { return juce::Rectangle<float> (x, barBottom + firstBlock, w, z - firstBlock); };
    const auto dim = paletteSlot (slotDimText).withAlpha ((juce::uint8) 0x8c);

    // Upper half: gain reduction, 6 dB full scale, filled down from the top.
    {
        const juce::Rectangle<float> bar (x, area.getY(), w, b);
        paintMeterWell (g, bar);
        paintReductionFill (g, x, bar.getY(), w, juce::jlimit (0.0f, 1.0f, std::min (reductionDb, 0.0f) / -6.0f) * b);
        paintMeterWellOutline (g, bar);

        float value = heldDb;
        juce::Colour colour;
        if (heldDb > -0.05f)
        {
            value = 0.0f;
            colour = dim;
        }
        else if (reductionDb < -6.0f)
        {
            colour = themedColour (juce::Colour (0xffcc3344)).withAlpha ((juce::uint8) 0xf2);
        }
        else
        {
            colour = themedColour (juce::Colour (whiteFill)).withAlpha ((juce::uint8) 0xf2);
        }
        g.setColour (colour);
        drawSignedValueReadout (g, monoFont (true, 9.0f), false, value, readoutBox (bar.getBottom()).toNearestInt().toFloat());
        paintMeterCaption (g, "GR", monoFont (true, 7.5f), captionBox (bar.getBottom()));
    }

    // Lower half: THD (or the clipped share in clip models), filled up from the bottom.
    {
        const juce::Rectangle<float> bar (x, area.getY() + half, w, b);
        paintMeterWell (g, bar);
        const float level = juce::jlimit (0.0f, 1.0f, gaugeValue);
        const float f = level * b;
        if (f > 0.5f)
        {
            const auto blended = level < 0.5f ? juce::Colour (satRed).interpolatedWith (juce::Colour (0xffb23a26), 2.0f * level)
                                              : juce::Colour (0xffb23a26).interpolatedWith (juce::Colour (0xffa03c0c), 2.0f * (level - 0.5f));
            const auto c = themedColour (blended);
            g.setGradientFill (juce::ColourGradient (c.withAlpha ((juce::uint8) 0xe6), x, bar.getBottom(), c.withAlpha ((juce::uint8) 0x9e),
                                                     x, bar.getBottom() - f, false));
            g.fillRoundedRectangle (x, bar.getBottom() - f, w, f, 2.0f);
        }
        paintMeterWellOutline (g, bar);

        const float p = juce::jlimit (0.0f, 1.0f, peak);
        const auto marker = themedColour (juce::Colour (p > 0.7f ? 0xffe0402eu : (p > 0.4f ? 0xffe7892au : yellowFill)))
                                .withAlpha ((juce::uint8) 0xf2);
        if (p > 0.01f)
        {
            g.setColour (marker);
            g.fillRect (x, bar.getBottom() - p * b - 0.8f, w, 1.6f);
        }
        const int n = (int) std::round (100.0f * p);
        g.setColour (n < 1 ? dim : marker);
        g.setFont (monoFont (true, 9.0f));
        g.drawText (gaugeReadoutText (clipModel, peak), readoutBox (bar.getBottom()).toNearestInt().toFloat(), juce::Justification::centred,
                    false);
        paintMeterCaption (g, clipModel ? "CLIP" : "THD", monoFont (true, 7.5f), captionBox (bar.getBottom()));
    }
}

juce::String SaturatorPanel::oversamplingText (int comboId, double sampleRate)
{
    switch (comboId)
    {
        case 1:
        {
            int exponent = 0;
            bool fir = true;
            SaturatorEngine::chooseOversampling (0, sampleRate, exponent, fir);
            return "OS: x" + juce::String (1 << exponent) + " auto";
        }
        case 2: return "OS: off";
        case 3:
        case 5: return "OS: x4";
        case 4:
        case 6: return "OS: x8";
        default: return {};
    }
}

void SaturatorPanel::paintOversamplingReadout (juce::Graphics& g)
{
    const auto text = oversamplingText (oversamplingCombo.getSelectedId(), apvts.processor.getSampleRate());
    g.setColour (paletteSlot (slotText).withAlpha ((juce::uint8) 0xd1));
    g.setFont (monoFont (true, 9.5f));
    g.drawText (text, juce::Rectangle<float> (std::trunc (curveArea.getX()) + 5.0f, std::trunc (curveArea.getY()) + 2.0f, 76.0f, 12.0f),
                juce::Justification::centredLeft, false);
}

// The transfer curve over its heat backdrop.
void SaturatorPanel::paintTransferCurve (juce::Graphics& g)
{
    const auto inputs = SaturatorPictures::makeCurveInputs (modelCombo.getSelectedId(), (float) driveKnob.getValue(), (float) addKnob.getValue(),
                                                            (float) softnessKnob.getValue(), (float) evenOddKnob.getValue());
    SaturatorPictures::paintTransferDisplay (g, curveArea, inputs, heatLevel, thdGlow, gaugeSmoothed, animationPhase);
}

// The model emblem, and the step arrows while the mouse is over the area.
void SaturatorPanel::paintModelPicture (juce::Graphics& g)
{
    const auto k = SaturatorPictures::heatColour (gaugeSmoothed);
    const float activity = juce::jlimit (0.0f, 1.0f, std::max (driveSmoothed * 0.9f, heatLevel));
    SaturatorPictures::paintModelGraphic (g, modelArea, modelCombo.getSelectedId() - 1, k, activity);
    if (modelHoverZone != 0)
    {
        SaturatorPictures::paintStepArrow (g, modelArea, true, modelHoverZone == 1, k);
        SaturatorPictures::paintStepArrow (g, modelArea, false, modelHoverZone == 2, k);
    }
}

void SaturatorPanel::paint (juce::Graphics& g)
{
    g.fillAll (faceColour());
    if (! meterGauge.active.load())
        paintClipThdReadout (g, clipMode, gaugeArea, reductionSmoothedDb, reductionHeldDb, gaugeValue, gaugePeak);
    paintTransferCurve (g);
    paintModelPicture (g);
    paintOversamplingReadout (g);
}

// ---------------------------------------------------------------------------------------------
// Layout and tips

void SaturatorPanel::resized()
{
    const int W = getWidth(), H = getHeight();
    const int iw = std::max (W - 6, 0), ih = std::max (H - 6, 0);

    place (trimStrip, 4, 4, 22, ih - 2);
    gaugeArea = areaOf (29, 4, 22, ih - 2);
    place (meterGauge, 26, 1, 28, H - 2);
    const int cw = std::max (W - 58, 0);

    place (modeLabel, 55, 3, 34, 15);
    place (soloButton, W - 42, 4, 38, 13);
    place (hqButton, W - 72, 4, 26, 13);
    const char* modelWidthNames[] { "Transformer", "Tube+Xfmr", "Tape+Xfmr", "HardClip", "Enhance" };
    place (modelButton, 91, 4, std::min (W - 162, measurePillWidth (modelWidthNames, 5)) - 4, 13);
    for (juce::Component* hidden : std::initializer_list<juce::Component*> { &modelCombo, &oversamplingCombo, &bandLowSlider, &bandHighSlider,
                                                                             &postLowSlider, &postHighSlider })
        hidden->setBounds ({});

    const int hc = std::max (std::min (ih - 15, std::max ((ih - 15) * 40 / 100, 56)), 0);
    const int B = std::max (cw / 3, 56);
    const int C = std::min (cw, B);
    curveArea = areaOf (57, 20, cw - C - std::min (cw - C, 4) - 4, hc - 4);
    modelArea = areaOf (iw - C + 5, 20, C - 4, hc - 4);

    const int Y0 = 15 + hc;
    const int sliderWidth = std::max ((int) curveArea.getRight() - 101, 20);
    const char* slopeWidest[] { "128dB" };
    const int slopeWidth = std::max (std::min (B / 2 - 5, measurePillWidth (slopeWidest, 1)), 20);
    const auto placeRow = [&] (int dy, juce::Label& readout, juce::TextButton& toggle, juce::Slider& range, juce::TextButton& slope) {
        place (readout, iw - B / 2 - 41, Y0 + 3 + dy, 44, 16);
        place (toggle, 57, Y0 + 5 + dy, 42, 13);
        place (range, 101, Y0 + 4 + dy, sliderWidth, 14);
        place (slope, iw - B / 2 + 6, Y0 + 5 + dy, slopeWidth, 13);
    };
    placeRow (0, bandReadout, bandButton, bandRangeSlider, bandSlopeButton);
    placeRow (17, postReadout, postButton, postRangeSlider, postSlopeButton);

    // Knob grid: five columns, two rows; each knob sits on its caption.
    const int gridTop = Y0 + 39;
    const int rowH = std::max (H - 3 - gridTop, 0) / 2;
    const int middle = gridTop + rowH;
    const int capH = std::min (rowH, 13);
    const int colW = cw / 5;
    const auto placeKnob = [&] (int column, int captionY, juce::Slider& knob, juce::Label& label) {
        const int x = 55 + column * colW;
        place (label, x, captionY, colW, capH);
        place (knob, x, captionY - 41, colW, 41);
    };
    const int row1 = middle - capH, row2 = H - 3 - capH;
    placeKnob (0, row1, driveKnob, driveLabel);
    placeKnob (0, row2, addKnob, addLabel);
    placeKnob (1, row1, softnessKnob, softnessLabel);
    placeKnob (1, row2, emphasisKnob, emphasisLabel);
    placeKnob (2, middle + 14, evenOddKnob, evenOddLabel);
    placeKnob (3, row1, punchKnob, punchLabel);
    placeKnob (3, row2, sagKnob, sagLabel);
    placeKnob (4, row1, dryWetKnob, dryWetLabel);
    placeKnob (4, row2, makeupKnob, makeupLabel);
}

juce::String SaturatorPanel::getTipKeyAt (juce::Point<int> position)
{
    const auto p = position.toFloat();
    const auto gauge = gaugeArea.expanded (3.0f, 12.0f);
    if (p.x >= gauge.getX() && p.x <= gauge.getRight() && p.y >= gauge.getY() && p.y <= gauge.getBottom())
        return "SAT.GAUGE";
    if (modelArea.contains (p))
        return "SAT.MODEL";
    if (curveArea.contains (p))
        return "SAT.CURVE";
    return {};
}
