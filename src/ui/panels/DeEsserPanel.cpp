/*
 * Builds and runs a two-band de-esser panel: knobs, buttons and a zoomable display of gain
 * reduction against frequency. Most controls are bound to the parameter state through attachments,
 * while the phase and weight-domain buttons write their parameters directly and the timer reads
 * their captions back. Setup must fill the cached parameter pointers before the bands are built,
 * and attach each control before replacing the texts the attachment installs. Painting turns the
 * knob values and live readings into a shape per band in natural-log frequency, then maps it to
 * pixels through a snapshot of the current view. Mouse drags change that view, and the timer
 * enables controls, corrects captions and ends an audition whose drag is over.
 */
#include "ui/panels/DeEsserPanel.h"

#include "ui/foundation/Fonts.h"
#include "ui/foundation/MasteringLookAndFeel.h"
#include "ui/foundation/PanelSetup.h"
#include "ui/foundation/StyleProperties.h"
#include "ui/foundation/TextHelpers.h"
#include "ui/foundation/ThemePalette.h"
#include "ui/panels/DeDynBandColour.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>

namespace
{
// A band's parameter id is its prefix followed by a suffix, so band 0 reads "de_freq" and band 1
// "de2_freq". The unit-wide ids such as "de_solo" and "de_listen" also start with the first
// prefix, so a band suffix must not clash with them.
constexpr const char* bandPrefix[2] = { "de_", "de2_" };

// The multiplication sign is two UTF-8 bytes, so the literal has to go through fromUTF8; the plain
// const char* constructor of juce::String expects ASCII.
const juce::String hqTooltip = juce::String::fromUTF8 ("HQ: 2\xc3\x97 oversample this unit (cleaner, adds latency)");
const juce::String hqNotNeededTooltip = "HQ is not needed above 88.2 kHz - the session rate already carries the headroom";

// A design colour as the band controls use it: through the theme twice.
juce::Colour bandColour (int band)
{
    return themedColour (themedColour (deDynBandColour (band)));
}

// The alpha is a byte from 0 to 255, and its uint8 type selects that overload of withAlpha instead
// of the float one that takes 0 to 1.
juce::Colour paletteColour (int slot, juce::uint8 alpha)
{
    return currentPalette().slot (slot).withAlpha (alpha);
}

// Asks for the buttons' state at this moment and not as of the last mouse event, so a release that
// was not delivered to the panel is still noticed by endListenIfReleased.
bool realMouseButtonHeld()
{
    const auto mods = juce::ModifierKeys::getCurrentModifiersRealtime();
    return mods.isLeftButtonDown() || mods.isRightButtonDown() || mods.isMiddleButtonDown();
}

// Half-open containment: left and top edges inside, right and bottom edges outside.
template <typename T>
bool containsHalfOpen (juce::Rectangle<T> r, juce::Point<float> p)
{
    return p.x >= (float) r.getX() && p.y >= (float) r.getY() && p.x < (float) r.getRight() && p.y < (float) r.getBottom();
}

// Eases from 0 to 1 with no slope at either end, so a taper joins its neighbours without a kink.
// It expects w within 0 to 1: 0.25 gives 0.156, 0.5 gives 0.5.
float smoothStep (float w) noexcept
{
    return w * w * (3.0f - 2.0f * w);
}
} // namespace

// The position in this table is the mode index. Combo box ids are that index plus one, and the
// switches in makeBandShape test the same indices, so reordering the names means changing those
// too.
const std::array<const char*, 9> DeEsserPanel::modeNames { "PEAK",      "PEAK 24",  "PEAK 48", "PEAK 96", "HI SHELF",
                                                           "SP ADAPT", "PEAK 12", "PEAK 128", "LO SHELF" };

//==================================================================================================
// Construction.

DeEsserPanel::DeEsserPanel (juce::AudioProcessorValueTreeState& state) : apvts (state)
{
    // Held as a replaceable function, which endListenIfReleased calls; an empty one counts as no
    // button held.
    anyMouseButtonHeld = [] { return realMouseButtonHeld(); };
    // Caches the parameters that are looked up on every tick, so that no id string is built there.
    // This must come before setupBand, which already reads parameters through this cache; an id
    // the state does not hold leaves a null entry.
    for (size_t b = 0; b < 2; ++b)
        for (size_t i = 0; i < tickSuffixes.size(); ++i)
            tickParameters[b][i] = apvts.getParameter (bandPrefix[b] + juce::String (tickSuffixes[i]));
    listenParameter = apvts.getParameter ("de_listen");

    // Added without being made visible: the button still carries the bypass attachment but does
    // not show.
    addChildComponent (bypassButton);
    addAndMakeVisible (trimStrip);
    trimStrip.paintBackdrop = [] (juce::Graphics& g, juce::Rectangle<int> r) {
        g.setColour (faceColour());
        g.fillRect (r);
    };
    setOpaque (true); // its paint starts with the face over the whole panel
    // An attachment is made only when the state holds the parameter, so a non-null pointer means a
    // bound control. attachmentCount relies on this.
    if (parameter ("de_intrim") != nullptr)
        trimAttachment = std::make_unique<SliderAttachment> (apvts, "de_intrim", trimStrip);

    setupBand (0);
    setupBand (1);

    soloButton.setClickingTogglesState (true);
    soloButton.setColour (juce::TextButton::buttonOnColourId, juce::Colour (0x4c14ce96));
    soloButton.setTooltip ("SOLO: monitor BOTH de-essed bands (the worked high band)");
    addAndMakeVisible (soloButton);
    if (parameter ("de_solo") != nullptr)
        soloAttachment = std::make_unique<ButtonAttachment> (apvts, "de_solo", soloButton);
    if (parameter ("de_bypass") != nullptr)
        bypassAttachment = std::make_unique<ButtonAttachment> (apvts, "de_bypass", bypassButton);

    resetButton.setColour (juce::TextButton::textColourOffId, currentPalette().slot (slotDimText));
    resetButton.setColour (juce::TextButton::buttonColourId, paletteColour (slotControlPlate, 0x59));
    resetButton.onClick = [this] { resetView(); };
    addAndMakeVisible (resetButton);

    // Both the 16 ms timer and the pacer call the same timerCallback; the admitTick test inside it
    // decides which of those calls do the full work.
    startTimer (16);
    vsyncPacer.attach (this, [this] { timerCallback(); }, this);
}

// Ticks are stopped first because timerCallback touches the controls and can create HQ attachments
// again while the members are being taken apart.
DeEsserPanel::~DeEsserPanel()
{
    stopTimer();
    vsyncPacer.detach();
    trimStrip.paintBackdrop = nullptr;

    // The attachments are declared before the controls they listen to, so they would outlive them:
    // let go of them while the controls still exist.
    trimAttachment.reset();
    for (auto& band : knobAttachments)
        for (auto& a : band)
            a.reset();
    for (auto& a : modeAttachment)
        a.reset();
    for (auto& a : linkAttachment)
        a.reset();
    for (auto& a : hqAttachment)
        a.reset();
    soloAttachment.reset();
    bypassAttachment.reset();
}

void DeEsserPanel::setupKnob (int band, juce::Slider& knob, juce::Label& label, const juce::String& caption)
{
    setupCaptionedKnob (*this, knob, label, caption, bandColour (band), 46, 13, uiFont (false, 9.5f));
    label.setMinimumHorizontalScale (0.55f);

    // The display reads the knobs directly for its curves, markers, limit lines and read-out
    // positions, so a value change from the user or the host has to redraw the panel.
    knob.onValueChange = [this] { repaint(); };
    knob.onDragStart = [this, band] { startDragListen (band); };
    knob.onDragEnd = [this] { endDragListen(); };
}

// Each slot owns one attachment for the life of the panel, so a slot number may be used once per
// band: a second use would silently unbind the first knob. Slots 0 to 5 are the six knobs and 6 is
// the weight.
void DeEsserPanel::attachKnob (int band, size_t slot, const char* suffix, juce::Slider& knob)
{
    const auto id = bandPrefix[band] + juce::String (suffix);
    if (parameter (id) != nullptr)
        knobAttachments[(size_t) band][slot] = std::make_unique<SliderAttachment> (apvts, id, knob);
}

void DeEsserPanel::setupBand (int band)
{
    const auto b = (size_t) band;
    const juce::String p = bandPrefix[band];

    // The six knobs.
    setupKnob (band, threshKnob[b], threshLabel[b], "THRESH");
    setupKnob (band, freqKnob[b], freqLabel[b], "FREQ");
    setupKnob (band, ratioKnob[b], ratioLabel[b], "RATIO");
    setupKnob (band, bwKnob[b], bwLabel[b], "BW");
    setupKnob (band, maxGrKnob[b], maxGrLabel[b], "MAX GR");
    setupKnob (band, speedKnob[b], speedLabel[b], "SPEED");
    attachKnob (band, 0, "thresh", threshKnob[b]);
    attachKnob (band, 1, "freq", freqKnob[b]);
    attachKnob (band, 2, "ratio", ratioKnob[b]);
    attachKnob (band, 3, "bw", bwKnob[b]);
    attachKnob (band, 4, "reduction", maxGrKnob[b]);
    attachKnob (band, 5, "transient", speedKnob[b]);
    // Set after attachKnob because the slider attachment installs the parameter's default as the
    // double-click value. An Alt-click returns to 10 as well.
    ratioKnob[b].setDoubleClickReturnValue (true, 10.0, juce::ModifierKeys::altModifier);

    // The MAX GR texts replace the ones the attachment installed.
    maxGrKnob[b].textFromValueFunction = [] (double v) { return maxGrText (v); };
    maxGrKnob[b].valueFromTextFunction = [] (const juce::String& t) { return maxGrValue (t); };
    // Exchanging the text functions does not refresh a text box that is already filled, so the
    // text is rebuilt explicitly.
    maxGrKnob[b].updateText();
    // Just the display direction is replaced here; typed text still goes through the parser that
    // came with the attachment.
    freqKnob[b].textFromValueFunction = [] (double v) { return frequencyText (v); };
    freqKnob[b].updateText();

    // Mode: a hidden combo box carries the parameter, the button shows the name and opens the menu.
    for (int i = 0; i < (int) modeNames.size(); ++i)
        modeCombo[b].addItem (modeNames[(size_t) i], i + 1);
    addAndMakeVisible (modeCombo[b]);
    // The nine items must be in the box by now: the combo attachment spreads the parameter range
    // over the number of items when it picks one, so an empty or shorter list would select the
    // wrong mode.
    if (parameter (p + "mode") != nullptr)
        modeAttachment[b] = std::make_unique<ComboBoxAttachment> (apvts, p + "mode", modeCombo[b]);
    auto& mode = modeButton[b];
    mode.getProperties().set (ButtonStyleProperties::forceDisplayFont, true);
    mode.getProperties().set (ButtonStyleProperties::dogEar, true);
    mode.setColour (juce::TextButton::textColourOffId, currentPalette().slot (slotText));
    {
        // The attachment chose its item before onChange was installed, so the first caption is set
        // by hand. An id of 0, meaning nothing is selected, falls back to the first name.
        const int id = modeCombo[b].getSelectedId();
        mode.setButtonText (modeNames[id >= 1 && id <= 9 ? (size_t) (id - 1) : 0]);
    }
    mode.onClick = [this, band] { showModeMenu (band); };
    addAndMakeVisible (mode);
    // Runs for a menu choice as well as for a change from the host, so the button's name follows
    // both. The final repaint is needed even when the name is unchanged, as the display draws the
    // mode's shape.
    modeCombo[b].onChange = [this, b] {
        const int id = modeCombo[b].getSelectedId();
        if (id < 1 || id > 9)
            return;
        const juce::String name = modeNames[(size_t) (id - 1)];
        if (modeButton[b].getButtonText() != name)
        {
            modeButton[b].setButtonText (name);
            modeButton[b].repaint();
        }
        repaint();
    };

    modeLabel[b].setText ("MODE", juce::dontSendNotification);
    modeLabel[b].setFont (uiFont (true, 9.0f));
    modeLabel[b].setColour (juce::Label::textColourId, juce::Colour (0xff8a8e96));
    modeLabel[b].setJustificationType (juce::Justification::centredRight);
    addAndMakeVisible (modeLabel[b]);

    // Weight.
    auto& weight = weightKnob[b];
    weight.setSliderStyle (juce::Slider::RotaryVerticalDrag);
    weight.setTextBoxStyle (juce::Slider::NoTextBox, true, 0, 0);
    weight.setColour (juce::Slider::rotarySliderFillColourId, juce::Colour (0xffced0d3));
    weight.getProperties().set (SliderStyleProperties::bipolarArc, true);
    weight.getProperties().set (SliderStyleProperties::smallCenterLabel, true);
    weight.setTooltip ("L/R application weight (works linked or not; double-click = C)");
    addAndMakeVisible (weight);
    attachKnob (band, 6, "weight", weight);
    // As with RATIO, this replaces the double-click value from the attachment and therefore has to
    // follow it.
    weight.setDoubleClickReturnValue (true, 0.0, juce::ModifierKeys::altModifier);
    weight.onDragStart = [this, band] { startDragListen (band); };
    weight.onDragEnd = [this] { endDragListen(); };
    weight.onValueChange = [this, band] { weightLabel (band); };
    // The weight's onValueChange is assigned after the attachment loaded the value, so the centre
    // text needs this first call.
    weightLabel (band);
    // The centre text depends on the weight domain as well as on the knob value. This hook lets
    // applyWeightModeCaptions redo it when the domain changes but the knob has not moved.
    weightLabelRefresh[b] = [this, band] { weightLabel (band); };

    weightCaption[b].setText ("WEIGHT", juce::dontSendNotification);
    weightCaption[b].setFont (uiFont (false, 9.5f));
    weightCaption[b].setJustificationType (juce::Justification::centred);
    weightCaption[b].setMinimumHorizontalScale (0.55f);
    addAndMakeVisible (weightCaption[b]);

    auto& link = linkButton[b];
    link.setButtonText ("CH LINK");
    link.getProperties().set (ButtonStyleProperties::tightText, true);
    link.setClickingTogglesState (true);
    link.setTooltip ("Channel-linked detection across the WEIGHT domain pair (LR or MS; off = each channel de-esses itself)");
    addAndMakeVisible (link);
    if (parameter (p + "link") != nullptr)
        linkAttachment[b] = std::make_unique<ButtonAttachment> (apvts, p + "link", link);

    auto& wmode = weightModeButton[b];
    for (const auto* key : { &ButtonStyleProperties::cycleButton, &ButtonStyleProperties::whitePlate, &ButtonStyleProperties::tightText })
        wmode.getProperties().set (*key, true);
    wmode.setColour (juce::TextButton::textColourOffId, currentPalette().slot (slotText));
    wmode.setColour (juce::TextButton::buttonColourId, paletteColour (slotControlPlate, 0x4c));
    wmode.setTooltip ("WEIGHT domain: LR = left/right balance, MS = mid/side balance");
    {
        // This button has no attachment. Its caption is read once here and kept up to date by the
        // timer.
        auto* param = parameter (band, "wmode");
        wmode.setButtonText (param != nullptr && param->convertFrom0to1 (param->getValue()) > 0.5f ? "MS" : "LR");
    }
    // The click writes the opposite domain to the parameter and nothing else; the caption and the
    // knob's centre text follow at the next tick, by the same path as a change from the host.
    wmode.onClick = [this, band] {
        if (auto* param = parameter (band, "wmode"))
            writeParameter (param, param->convertFrom0to1 (param->getValue()) > 0.5f ? 0.0f : 1.0f);
    };
    addAndMakeVisible (wmode);

    // Phase.
    auto& phase = phaseButton[b];
    phase.getProperties().set (ButtonStyleProperties::whitePlate, true);
    phase.getProperties().set (ButtonStyleProperties::cycleButton, true);
    phase.setColour (juce::TextButton::textColourOffId, currentPalette().slot (slotText));
    phase.setColour (juce::TextButton::buttonColourId, paletteColour (slotControlPlate, 0x4c));
    phase.setTooltip ("Phase: MIN (minimum) / NAT (natural) / LIN (linear, adds latency)");
    phase.onClick = [this, band] {
        if (auto* param = parameter (band, "phase"))
        {
            // The plain value is rounded and limited to 0 to 2 before stepping, and the modulo
            // wraps the cycle: LIN is 2, and (2 + 1) % 3 is 0, which is MIN.
            const int i = juce::jlimit (0, 2, juce::roundToInt (param->convertFrom0to1 (param->getValue())));
            writeParameter (param, (float) ((i + 1) % 3));
        }
        phaseLabel (band);
    };
    addAndMakeVisible (phase);
    phaseLabel (band);

    // HQ.
    auto& hq = hqButton[b];
    hq.setButtonText ("HQ");
    hq.setClickingTogglesState (true);
    hq.setColour (juce::TextButton::buttonOnColourId, bandColour (band).withAlpha ((juce::uint8) 0x52));
    hq.setTooltip (hqTooltip);
    addAndMakeVisible (hq);
    // This binding is not permanent: applyHqAvailability drops it at session rates of 88.2 kHz and
    // above and makes it again below them.
    if (parameter (p + "hq") != nullptr)
        hqAttachment[b] = std::make_unique<ButtonAttachment> (apvts, p + "hq", hq);
}

// Counts the controls that are really bound. With all parameters present that is 2 × 7 knobs, 2 ×
// 3 buttons and boxes and 3 unit-wide ones, 23 in all, or 21 while the HQ buttons are unbound.
// Phase and weight domain are not in it, as they have no attachment.
int DeEsserPanel::attachmentCount() const
{
    int n = 0;
    for (const auto& band : knobAttachments)
        for (const auto& a : band)
            n += a != nullptr ? 1 : 0;
    for (size_t b = 0; b < 2; ++b)
        n += (modeAttachment[b] != nullptr ? 1 : 0) + (linkAttachment[b] != nullptr ? 1 : 0) + (hqAttachment[b] != nullptr ? 1 : 0);
    n += (trimAttachment != nullptr ? 1 : 0) + (soloAttachment != nullptr ? 1 : 0) + (bypassAttachment != nullptr ? 1 : 0);
    return n;
}

//==================================================================================================
// Parameters.

juce::RangedAudioParameter* DeEsserPanel::parameter (const juce::String& id) const
{
    return apvts.getParameter (id);
}

// Compares the suffix by content against the cached ones and builds the full id just for those
// outside the cache. The band is limited to 0 or 1. The result can be null on either path, so
// callers must check it.
juce::RangedAudioParameter* DeEsserPanel::parameter (int band, const char* suffix) const
{
    const auto b = (size_t) juce::jlimit (0, 1, band);
    for (size_t i = 0; i < tickSuffixes.size(); ++i)
        if (std::strcmp (tickSuffixes[i], suffix) == 0)
            return tickParameters[b][i];
    return parameter (bandPrefix[b] + juce::String (suffix));
}

bool DeEsserPanel::bandOn (int band) const
{
    // A band whose switch the state does not hold counts as on.
    auto* param = parameter (band, "en");
    return param == nullptr || param->convertFrom0to1 (param->getValue()) > 0.5f;
}

// Takes the value in the parameter's own units, for example 0 to 2 for the phase, and normalises
// it for the host. A null parameter is ignored, so the result of a lookup can be passed straight
// in.
void DeEsserPanel::writeParameter (juce::RangedAudioParameter* param, float plainValue)
{
    if (param != nullptr)
        param->setValueNotifyingHost (param->convertTo0to1 (plainValue));
}

//==================================================================================================
// Value texts.

juce::String DeEsserPanel::frequencyText (double hz)
{
    if (! std::isfinite (hz))
        return "-";
    // The limit is 999.5 and not 1000 because the value is rounded: 999.4 shows "999Hz", while
    // 999.6 would round to "1000Hz" and shows "1.0k" instead.
    if (hz < 999.5)
        return juce::String (juce::roundToInt (hz)) + "Hz";
    return juce::String (hz / 1000.0, 1) + "k";
}

juce::String DeEsserPanel::maxGrText (double value)
{
    // The lowest end of the knob means no limit. Above it the limit falls along a square law as
    // the knob rises: 0.5 gives 24 × 0.5 × 0.5 = "6.0" and 1 gives "0.0".
    if (value < 0.005)
        return "INF";
    const double r = 1.0 - std::min (value, 1.0);
    return juce::String (24.0 * r * r, 1);
}

// The inverse of maxGrText: "6" gives 1 - sqrt(6 / 24) = 0.5. Units and signs are dropped before
// parsing, so "-6 dB" reads the same. An entry of 24 or more gives 0, which is then shown as INF.
double DeEsserPanel::maxGrValue (const juce::String& text)
{
    if (text.containsIgnoreCase ("inf"))
        return 0.0;
    const double d = juce::jlimit (0.0, 24.0, text.retainCharacters ("0123456789.").getDoubleValue());
    return juce::jlimit (0.0, 1.0, 1.0 - std::sqrt (d / 24.0));
}

juce::String DeEsserPanel::weightText (double weight, bool midSide)
{
    const char* first = midSide ? "M" : "L";
    const char* second = midSide ? "S" : "R";
    // The threshold matches the rounding below, so "L0" or "R0" cannot appear: 0.4 is "C", 0.5 is
    // "R1" and -12.4 is "L12".
    if (std::abs (weight) < 0.5)
        return "C";
    // Half away from zero.
    if (weight > 0.0)
        return second + juce::String ((long long) std::llround (weight));
    return first + juce::String ((long long) std::llround (-weight));
}

// Called for both bands on each admitted tick, so the button is touched only when its text really
// differs. NAT stands in when the state has no phase parameter.
void DeEsserPanel::phaseLabel (int band)
{
    static constexpr const char* names[3] = { "MIN", "NAT", "LIN" };
    int index = 1;
    if (auto* param = parameter (band, "phase"))
        index = juce::jlimit (0, 2, juce::roundToInt (param->convertFrom0to1 (param->getValue())));
    auto& button = phaseButton[(size_t) band];
    if (button.getButtonText() != names[index])
    {
        button.setButtonText (names[index]);
        button.repaint();
    }
}

// The text is stored as a property of the knob, not drawn here, so the repaint is what makes a new
// text visible. Negative values are the L or M side, positive ones R or S.
void DeEsserPanel::weightLabel (int band)
{
    auto* mode = parameter (band, "wmode");
    const bool midSide = mode != nullptr && mode->convertFrom0to1 (mode->getValue()) > 0.5f;
    auto& knob = weightKnob[(size_t) band];
    knob.getProperties().set (SliderStyleProperties::centerLabel, weightText (knob.getValue(), midSide));
    knob.repaint();
}

//==================================================================================================
// Mode menu.

juce::PopupMenu DeEsserPanel::buildModeMenu (int band) const
{
    const int current = modeCombo[(size_t) juce::jlimit (0, 1, band)].getSelectedId();
    juce::PopupMenu menu;
    // An item's id is its mode index plus one and does not depend on its place in the menu, so the
    // order can change freely without altering what a choice means.
    const auto item = [&menu, current] (int id) { menu.addItem (id, modeNames[(size_t) (id - 1)], true, id == current); };
    menu.addSectionHeader ("Peak");
    // Listed by rising number in the name, PEAK, 12, 24, 48, 96, 128, although the ids are not in
    // that sequence.
    for (int id : { 1, 7, 2, 3, 4, 8 })
        item (id);
    menu.addSeparator();
    item (5);
    item (9);
    menu.addSeparator();
    item (6);
    addBottomPad (menu);
    return menu;
}

void DeEsserPanel::showModeMenu (int band)
{
    band = juce::jlimit (0, 1, band);
    // The menu answers after this function has returned, by which time the panel may have been
    // deleted; the safe pointer then reads null and the handler does nothing.
    juce::Component::SafePointer<DeEsserPanel> safe (this);
    buildModeMenu (band).showMenuAsync (juce::PopupMenu::Options().withTargetComponent (&modeButton[(size_t) band]),
                                        [safe, band] (int result) { handleModeMenuResult (safe, band, result); });
}

void DeEsserPanel::handleModeMenuResult (juce::Component::SafePointer<DeEsserPanel> panel, int band, int result)
{
    auto* p = panel.getComponent();
    // A result of 0 means the menu was dismissed. The band is tested as well because it indexes
    // the combo boxes below.
    if (p == nullptr || result < 1 || result > 9 || band < 0 || band > 1)
        return;
    // The choice goes through the hidden combo box, whose change notification reaches both the
    // attachment, which writes the parameter, and onChange, which renames the button.
    p->modeCombo[(size_t) band].setSelectedId (result, juce::sendNotificationAsync);
}

//==================================================================================================
// Audition.

void DeEsserPanel::startDragListen (int band)
{
    // Dragging auditions a band just while SOLO is on, and a second start during a running
    // audition is ignored, so the start and end callbacks stay paired.
    if (! soloButton.getToggleState() || dragListenActive)
        return;
    dragListenActive = true;
    listenBand = band < 0 ? -1 : (band == 0 ? 0 : 1);
    // The listener learns the band before the parameter switches listening on, so listening does
    // not begin with a stale band. endDragListen goes the other way round: off first, then band
    // -1.
    if (onListenBand)
        onListenBand (listenBand);
    writeParameter (parameter ("de_listen"), 1.0f);
}

void DeEsserPanel::endDragListen()
{
    // Makes repeated calls harmless: both the knob's drag end and the timer's release check may
    // get here for the same drag.
    if (! dragListenActive)
        return;
    dragListenActive = false;
    writeParameter (parameter ("de_listen"), 0.0f);
    listenBand = -1;
    if (onListenBand)
        onListenBand (-1);
}

void DeEsserPanel::endListenIfReleased()
{
    // Catches a drag whose end callback did not arrive: with no mouse button held, the audition is
    // ended from the timer.
    if (dragListenActive && ! (anyMouseButtonHeld && anyMouseButtonHeld()))
        endDragListen();
    // Without a running drag the listen parameter must be off, so a value of 1 that came from the
    // host or a restored state is written back to 0. After endDragListen it already reads 0 and no
    // second write follows.
    if (! dragListenActive)
        if (auto* listen = listenParameter; listen != nullptr && listen->convertFrom0to1 (listen->getValue()) > 0.5f)
            writeParameter (listen, 0.0f);
}

//==================================================================================================
// Timer.

void DeEsserPanel::applyHqAvailability()
{
    auto* processor = &apvts.processor;
    const bool notNeeded = processor->getSampleRate() >= 88200.0;
    const double rate = processor->getSampleRate();

    for (int band = 0; band < 2; ++band)
    {
        const auto b = (size_t) band;
        auto& hq = hqButton[b];
        // The costly part, rebinding and restyling, runs only when the rate crosses the limit and
        // not on each tick.
        if (notNeeded != hqNotNeeded[b])
        {
            hqNotNeeded[b] = notNeeded;
            hq.setClickingTogglesState (! notNeeded);
            // A click on a button that does not toggle would still write its shown (off) state through
            // the attachment: the button is bound only while HQ can be chosen.
            if (notNeeded)
                hqAttachment[b].reset();
            else if (hqAttachment[b] == nullptr && parameter (band, "hq") != nullptr)
                hqAttachment[b] = std::make_unique<ButtonAttachment> (apvts, bandPrefix[band] + juce::String ("hq"), hq);

            hq.getProperties().set (ButtonStyleProperties::autoLit, false);
            hq.setEnabled (! notNeeded);
            hq.repaint();
            hq.setTooltip (notNeeded ? hqNotNeededTooltip : hqTooltip);
        }

        // The caption follows the rate also between two rates that both need no HQ.
        if (rate != hqCaptionRate)
        {
            // At rates that need no HQ the caption shows the rate in whole kHz: 88200 gives "88k"
            // and 192000 gives "192k".
            const juce::String caption = notNeeded ? juce::String (juce::roundToInt (rate / 1000.0)) + "k" : juce::String ("HQ");
            if (hq.getButtonText() != caption)
            {
                hq.setButtonText (caption);
                hq.repaint();
            }
        }

        if (notNeeded)
        {
            // The button is shown off without a notification, so the parameter keeps its stored
            // value and the button can light again when the rate drops.
            if (hq.getToggleState())
                hq.setToggleState (false, juce::dontSendNotification);
        }
        else if (auto* param = parameter (band, "hq"))
        {
            // Below the limit the parameter decides what is shown, so any state left over from a
            // high rate is corrected here.
            const bool on = param->convertFrom0to1 (param->getValue()) > 0.5f;
            if (hq.getToggleState() != on)
                hq.setToggleState (on, juce::dontSendNotification);
        }
    }
    // Stored after the loop and not inside it: otherwise band 0 would record the new rate and band
    // 1 would see no change and keep its old caption.
    hqCaptionRate = rate;
}

void DeEsserPanel::applyWeightModeCaptions()
{
    for (int band = 0; band < 2; ++band)
    {
        auto* param = parameter (band, "wmode");
        const char* text = param != nullptr && param->convertFrom0to1 (param->getValue()) > 0.5f ? "MS" : "LR";
        auto& button = weightModeButton[(size_t) band];
        // The caption itself remembers the domain last shown, so the button and the weight's
        // centre text are redone just when the parameter moved to the other domain.
        if (button.getButtonText() != text)
        {
            button.setButtonText (text);
            button.repaint();
            if (weightLabelRefresh[(size_t) band])
                weightLabelRefresh[(size_t) band]();
        }
    }
}

void DeEsserPanel::applyBandEnablement()
{
    for (int band = 0; band < 2; ++band)
    {
        const auto b = (size_t) band;
        const bool on = bandOn (band);
        // The band switch is missing from this list because it is painted rather than a component;
        // it therefore stays clickable in mouseDown and can turn the band back on.
        for (juce::Component* c : std::initializer_list<juce::Component*> {
                 &threshKnob[b], &freqKnob[b], &ratioKnob[b], &bwKnob[b], &maxGrKnob[b], &speedKnob[b], &threshLabel[b],
                 &freqLabel[b], &ratioLabel[b], &bwLabel[b], &maxGrLabel[b], &speedLabel[b], &modeButton[b], &modeLabel[b],
                 &phaseButton[b], &hqButton[b], &linkButton[b], &weightKnob[b], &weightCaption[b], &weightModeButton[b] })
            if (c->isEnabled() != on)
                c->setEnabled (on);
    }
}

void DeEsserPanel::timerCallback()
{
    // These two run on each call, ahead of the gate; the steps after admitTick run just for the
    // ticks it lets through.
    applyHqAvailability();
    applyWeightModeCaptions();
    if (! vsyncPacer.admitTick (clock()))
        return;

    applyBandEnablement();
    endListenIfReleased();
    phaseLabel (0);
    phaseLabel (1);
}

//==================================================================================================
// Layout.

juce::Colour DeEsserPanel::faceColour() { return unitPanelFaceColour(); }

void DeEsserPanel::resized()
{
    auto area = getLocalBounds().reduced (3);
    trimStrip.setBounds (area.removeFromLeft (24).reduced (1));
    area.removeFromLeft (3);

    {
        auto header = area.removeFromTop (15);
        auto controls = area.removeFromTop (56);
        layoutBand (0, header, controls);
        area.removeFromTop (2);
    }
    {
        // Cut from the bottom edge, so the controls come off first and the header lands above
        // them. The lower band thus has the same header-over-knobs order as the upper one.
        auto controls = area.removeFromBottom (56);
        auto header = area.removeFromBottom (15);
        layoutBand (1, header, controls);
    }

    auto display = area;
    display.removeFromTop (2);
    display.removeFromBottom (2);
    // Everything that draws in or reacts to the display works from this rectangle, so it must be
    // set before a mapping means anything. It is empty until the first layout, and paint then
    // leaves the display out.
    displayArea = display.reduced (1).toFloat();
    // The button lies over the lower left corner of the display, which is why mouseDown excludes
    // its bounds from view drags.
    resetButton.setBounds ((int) displayArea.getX() + 4, (int) displayArea.getBottom() - 18, 46, 14);
}

void DeEsserPanel::layoutBand (int band, juce::Rectangle<int> header, juce::Rectangle<int> controls)
{
    const auto b = (size_t) juce::jlimit (0, 1, band);
    // The combo box stays a child but gets no area: it holds the selection while the mode button
    // is what the user sees.
    modeCombo[b].setBounds ({});

    // Header row from the right: SOLO (D1 only), HQ, phase.
    {
        // The slot is taken from both headers although just the first band fills it, so the HQ and
        // phase buttons of the two bands line up.
        auto soloSlot = header.removeFromRight (40);
        if (b == 0)
            soloButton.setBounds (soloSlot.reduced (1));
        header.removeFromRight (2);
        hqButton[b].setBounds (header.removeFromRight (28).reduced (1));
        header.removeFromRight (2);
        phaseButton[b].setBounds (header.removeFromRight (38).reduced (1));
    }
    // From the left: the band switch, MODE caption and mode button.
    bandSwitchArea[b] = header.removeFromLeft (36).reduced (3, 1);
    header.removeFromLeft (2);
    modeLabel[b].setBounds (header.removeFromLeft (34));
    {
        // The width comes from these long names and not from the current one, so the button keeps
        // its size when the mode changes. The 3 passed along is the length of this array.
        static const char* const widest[] = { "SP ADAPT", "PEAK 128", "HI SHELF" };
        modeButton[b].setBounds (header.removeFromLeft (measurePillWidth (widest, 3)).reduced (1));
    }

    // Weight column.
    {
        auto column = controls.removeFromLeft (36);
        controls.removeFromLeft (2);
        // A copy of the full column, taken before the two buttons are cut from its bottom; the
        // knob is placed from this top edge.
        const auto top = column;
        linkButton[b].setBounds (column.removeFromBottom (15).reduced (1));
        column.removeFromBottom (1);
        weightModeButton[b].setBounds (column.removeFromBottom (15).reduced (1));
        // The label is given no area because paintWeightCaptions draws the word turned on its side
        // instead.
        weightCaption[b].setBounds ({});
        weightKnob[b].setBounds (top.getX() + 1, top.getY() + 2, std::max (top.getWidth() - 2, 0), 28);
    }

    // Knob columns.
    const std::array<std::pair<juce::Slider*, juce::Label*>, 6> columns { { { &threshKnob[b], &threshLabel[b] },
                                                                           { &ratioKnob[b], &ratioLabel[b] },
                                                                           { &freqKnob[b], &freqLabel[b] },
                                                                           { &bwKnob[b], &bwLabel[b] },
                                                                           { &maxGrKnob[b], &maxGrLabel[b] },
                                                                           { &speedKnob[b], &speedLabel[b] } } };
    const int columnWidth = controls.getWidth() / 6;
    const int rowHeight = controls.getHeight();
    // The caption takes 13 pixels and the knob the rest less 2: a 56-pixel row gives 43 - 2 = 41.
    // Rows too low for that keep a knob of 22 - 2 = 20.
    const int knobHeight = (rowHeight - 13 >= 23 ? rowHeight - 13 : 22) - 2;
    for (size_t i = 0; i < columns.size(); ++i)
    {
        // The last column takes whatever the integer division left over: 200 pixels give five
        // columns of 33 and a last one of 35.
        auto column = i + 1 < columns.size() ? controls.removeFromLeft (columnWidth) : controls;
        columns[i].second->setBounds (column.getX(), column.getBottom() - std::min (13, column.getHeight()), column.getWidth(),
                                      std::min (13, column.getHeight()));
        columns[i].first->setBounds (column.getX(), column.getY() + 3, column.getWidth(), std::max (knobHeight, 0));
    }
}

juce::String DeEsserPanel::getTipKeyAt (juce::Point<int> position)
{
    // The switches and the display are painted areas without components of their own, so they are
    // found by position. Elsewhere the key is empty.
    const auto p = position.toFloat();
    for (const auto& area : bandSwitchArea)
        if (containsHalfOpen (area, p))
            return "DEDYN.UNIT";
    if (containsHalfOpen (displayArea, p))
        return "DEDYN.DISPLAY";
    return {};
}

//==================================================================================================
// Display mapping and shapes.

float DeEsserPanel::Mapping::xOfLn (float l) const noexcept
{
    // Linear in the logarithm, so equal ratios take equal widths: in a view from 20 Hz to 20 kHz
    // the middle is about 632 Hz. Values outside the view give positions outside the display, and
    // the floor on the divisor prevents a division by zero.
    return x + w * (l - lnLo) / std::max (lnHi - lnLo, 1.0e-6f);
}

float DeEsserPanel::Mapping::xOf (float hz) const noexcept
{
    // The frequency must be above zero, since its logarithm is taken as it is.
    return xOfLn (std::log (hz));
}

float DeEsserPanel::Mapping::yOf (float db) const noexcept
{
    // dB values here are depths of reduction, positive and growing downwards: topDb sits at the
    // top of the plot and bottomDb at its bottom. The result is not limited to the display.
    return plotTop() + plotHeight() * (db - topDb) / std::max (bottomDb - topDb, 1.0e-6f);
}

float DeEsserPanel::Mapping::baseline() const noexcept
{
    // The 0 dB line, held at least 12 pixels inside the display so that it stays visible when the
    // view has moved past 0 dB. The inner max keeps the upper limit from falling below the lower
    // one in a display under 24 pixels high.
    return juce::jlimit (y + 12.0f, std::max (y + h - 12.0f, y + 12.0f), yOf (0.0f));
}

DeEsserPanel::Mapping DeEsserPanel::mapping() const noexcept
{
    // A snapshot by value: later changes to the view do not reach a mapping already made. The
    // values follow the declaration order of the Mapping fields, so the two have to change
    // together.
    return { displayArea.getX(),
             displayArea.getY(),
             displayArea.getWidth(),
             displayArea.getHeight(),
             std::log (displayView.minHz),
             std::log (displayView.maxHz),
             displayView.topDb,
             displayView.bottomDb };
}

DeEsserPanel::BandShape DeEsserPanel::makeBandShape (int modeIndex, float freqHz, float bw, float depthDb, const LiveShape& live)
{
    BandShape s;
    switch (modeIndex)
    {
        case 5: s.kind = ShapeKind::spAdapt; break;
        case 4: s.kind = ShapeKind::hiShelf; break;
        case 8: s.kind = ShapeKind::loShelf; break;
        case 1:
        case 2:
        case 3:
        case 6:
        case 7: s.kind = ShapeKind::flatTopPeak; break;
        default: s.kind = ShapeKind::plainPeak; break;
    }
    // A band that is not reducing, or that reports a positive gain, gets a flat shape rather than
    // an upward bump.
    s.depth = std::max (depthDb, 0.0f);
    s.lnF = std::log (std::max (freqHz, 1.0f));
    const float ln2 = std::log (2.0f);
    // All widths are in natural-log frequency, where an octave is ln 2, so bw counts as octaves: 1
    // gives a half width of 0.347. The floors below keep very narrow settings drawable and the
    // later divisions valid.
    const float halfBw = 0.5f * bw * ln2;
    s.sigmaPeak = std::max (halfBw, 0.1f);
    s.halfFlat = std::max (halfBw, 0.05f);
    int n = 1;
    switch (modeIndex)
    {
        case 6: n = 1; break;  // PEAK 12
        case 1: n = 2; break;  // PEAK 24
        case 2: n = 4; break;  // PEAK 48
        case 3: n = 8; break;  // PEAK 96
        case 7: n = 11; break; // PEAK 128
        default: break;
    }
    // A larger n makes the sides steeper: PEAK 12 falls off over 0.693, a full octave, and PEAK
    // 128 over 0.063.
    s.sigmaSkirt = std::max (ln2 / (float) n, 0.04f);
    // The transition narrows with bw, and below 0.7 an extra divisor growing from 1 to 8 narrows
    // it further. The two pieces meet at 0.7, where the logarithm is zero. For bw 0.6, 0.187 is
    // divided by about 1.55 and gives 0.12; for 0.35 the result would be 0.04 and is raised to
    // 0.05.
    float shelf = std::max (std::max (bw, 0.4f) * 0.31191623f, 0.14f);
    if (bw < 0.7f)
        shelf /= 1.0f + 7.0f * juce::jlimit (0.0f, 1.0f, std::log (0.7f / std::max (bw, 0.1f)) / 1.9459101f);
    s.sigmaShelf = std::max (shelf, 0.05f);
    s.live = live;
    return s;
}

// Returns the depth in positive dB at the log frequency l. The extent chosen in paintBandDisplay
// has to suit these formulas, because it decides where the curve is cut off.
float DeEsserPanel::bandShapeDepth (const BandShape& s, float l)
{
    switch (s.kind)
    {
        case ShapeKind::spAdapt:
        {
            // Adds one bell per live section. The gains are negative for reduction, so the sum is
            // negated at the end, and a net boost is drawn as 0. The count is limited to the array
            // size before indexing.
            float sum = 0.0f;
            for (int i = 0; i < std::min ((int) s.live.count, (int) s.live.freqHz.size()); ++i)
            {
                const float z = (l - std::log (std::max (s.live.freqHz[(size_t) i], 1.0f))) / s.sigmaPeak;
                sum += s.live.gainDb[(size_t) i] * std::exp (-0.5f * z * z);
            }
            return std::max (0.0f, -sum);
        }
        case ShapeKind::hiShelf:
        case ShapeKind::loShelf:
        {
            // The sign of k picks the side that is held down. At the corner frequency the
            // hyperbolic tangent is 0 and the depth is one half; far above it a high shelf reaches
            // full depth and a low shelf 0.
            const float k = s.kind == ShapeKind::hiShelf ? 0.5f : -0.5f;
            return s.depth * (0.5f + k * std::tanh ((l - s.lnF) / std::max (s.sigmaShelf, 0.06f)));
        }
        case ShapeKind::flatTopPeak:
        {
            // Full depth up to halfFlat on either side of the centre, then half a bell. One
            // sigmaSkirt beyond the edge, a depth of 6 dB has fallen to 6 × 0.607 = 3.6 dB.
            const float d = std::abs (l - s.lnF);
            if (d <= s.halfFlat)
                return s.depth;
            const float z = (d - s.halfFlat) / s.sigmaSkirt;
            return s.depth * std::exp (-0.5f * z * z);
        }
        case ShapeKind::plainPeak:
        default:
        {
            const float z = (l - s.lnF) / s.sigmaPeak;
            return s.depth * std::exp (-0.5f * z * z);
        }
    }
}

//==================================================================================================
// Painting.

void DeEsserPanel::paint (juce::Graphics& g)
{
    g.fillAll (faceColour());

    const auto m = mapping();
    if (displayArea.getWidth() > 0.0f && displayArea.getHeight() > 0.0f)
    {
        g.setColour (themedColour (juce::Colour (0xff000000)));
        g.fillRect (displayArea);
        g.setColour (paletteColour (slotOutline, 0x99));
        g.drawRect (displayArea, 1.0f);

        // Curves and read-outs can reach beyond the display, since the mapping does not limit
        // them; the clip cuts them off and ends with this block, so the pills and captions are
        // drawn unclipped.
        juce::Graphics::ScopedSaveState clip (g);
        g.reduceClipRegion (displayArea.getSmallestIntegerContainer());
        paintGrid (g, m);
        paintMaxGrLines (g, m);
        paintBandDisplay (g, 0);
        paintBandDisplay (g, 1);
        paintHeldReadouts (g, m);
    }

    paintSwitchPills (g);
    paintWeightCaptions (g);

    // Drawn after everything else so that the selection lies on top of the curves.
    if (zoomBoxShown && zoomBox.getWidth() > 0.0f && zoomBox.getHeight() > 0.0f)
    {
        g.setColour (paletteColour (slotText, 0x14));
        g.fillRect (zoomBox);
        g.setColour (paletteColour (slotText, 0xd9));
        g.drawRect (zoomBox, 1.0f);
    }
}

std::vector<DeEsserPanel::GridMark> DeEsserPanel::frequencyMarks() const
{
    const auto m = mapping();
    std::vector<GridMark> marks;
    // Only marks inside the view are kept, at whole-pixel columns so the lines stay sharp.
    for (float f : { 30.0f, 50.0f, 100.0f, 200.0f, 500.0f, 1000.0f, 2000.0f, 4000.0f, 8000.0f, 16000.0f, 30000.0f })
        if (f >= displayView.minHz && f <= displayView.maxHz)
            marks.push_back ({ (float) (int) m.xOf (f), f >= 1000.0f ? juce::String ((int) (f / 1000.0f)) + "k" : juce::String ((int) f) });
    return marks;
}

std::vector<DeEsserPanel::GridMark> DeEsserPanel::gainMarks() const
{
    const auto m = mapping();
    const float bottom = m.y + m.h;
    const float baseline = m.baseline();
    const float span = std::max (m.bottomDb - m.topDb, 0.5f);
    // The step shrinks with the visible range to keep the number of lines moderate: a 24 dB range
    // uses 3 dB, anything wider 6 dB, and 3 dB or less 0.5 dB.
    const float step = span > 24.0f ? 6.0f : span > 12.0f ? 3.0f : span > 6.0f ? 2.0f : span > 3.0f ? 1.0f : 0.5f;
    std::vector<GridMark> marks;
    // Starts at the first multiple of the step inside the view. The small margin at the end keeps
    // the last line when repeated addition lands slightly above bottomDb.
    for (float v = std::ceil (std::max (m.topDb, 0.0f) / step) * step; v <= m.bottomDb + 0.0001f; v += step)
    {
        const float y = m.yOf (v);
        // The 0 dB mark is left out because the baseline stands for it, as are marks within 4
        // pixels of the baseline or the bottom edge, where labels would collide.
        if (v < step / 2.0f || y < baseline + 4.0f || y > bottom - 4.0f)
            continue;
        // The depth is positive, so the minus sign is added to the text. Steps under 1 dB need a
        // decimal, or -0.5 and -1.0 would look alike.
        marks.push_back ({ y, "-" + (step >= 0.99f ? juce::String ((long long) std::llround (v)) : juce::String (v, 1)) });
    }
    return marks;
}

void DeEsserPanel::paintGrid (juce::Graphics& g, const Mapping& m)
{
    const float bottom = m.y + m.h;
    const float baseline = m.baseline();

    g.setFont (uiFont (false, 7.0f));
    for (const auto& mark : frequencyMarks())
    {
        const int x = (int) mark.position;
        g.setColour (paletteColour (slotOutline, 0x2e));
        g.drawVerticalLine (x, baseline, bottom);
        g.setColour (paletteColour (slotDimText, 0x4c));
        g.drawText (mark.label, juce::Rectangle<float> ((float) x - 10.0f, bottom - 10.0f, 20.0f, 10.0f), juce::Justification::centred, true);
    }

    g.setColour (paletteColour (slotOutline, 0x73));
    g.drawHorizontalLine ((int) baseline, m.x, m.x + m.w);

    g.setFont (uiFont (false, 6.5f));
    for (const auto& mark : gainMarks())
    {
        const int y = (int) mark.position;
        g.setColour (paletteColour (slotOutline, 0x29));
        g.drawHorizontalLine (y, m.x, m.x + m.w);
        g.setColour (paletteColour (slotDimText, 0x47));
        g.drawText (mark.label, (int) m.x + 2, y - 4, 24, 9, juce::Justification::centredLeft, false);
        g.drawText (mark.label, (int) (m.x + m.w) - 26, y - 4, 24, 9, juce::Justification::centredRight, false);
    }
}

void DeEsserPanel::paintMaxGrLines (juce::Graphics& g, const Mapping& m)
{
    for (int band = 0; band < 2; ++band)
    {
        const double v = maxGrKnob[(size_t) band].getValue();
        if (v < 0.005)
            continue;
        // The same square law as maxGrText, so the line stands at the value the knob shows: 0.5
        // puts it at 6 dB. Below 0.005 there is no limit and thus no line.
        const float r = 1.0f - (float) std::min (v, 1.0);
        const float limit = 24.0f * r * r;
        if (limit < m.topDb || limit > m.bottomDb)
            continue;
        const float y = m.yOf (limit);
        const float dashes[] = { 4.0f, 3.0f };
        g.setColour (bandColour (band).withAlpha ((juce::uint8) 0x8c));
        g.drawDashedLine (juce::Line<float> (m.x + 1.0f, y, m.x + m.w - 1.0f, y), dashes, 2, 1.0f);
    }
}

void DeEsserPanel::paintBandDisplay (juce::Graphics& g, int band)
{
    const auto b = (size_t) juce::jlimit (0, 1, band);
    if (auto* en = parameter (band, "en"); en != nullptr && en->convertFrom0to1 (en->getValue()) <= 0.5f)
        return;

    const auto m = mapping();
    const float freq = (float) freqKnob[b].getValue();
    const float bw = (float) bwKnob[b].getValue();
    // Limits the combo box id to the known modes; with nothing selected the band is drawn as the
    // first one.
    const int id = std::min (modeCombo[b].getSelectedId(), 9);
    const int modeIndex = id >= 1 ? id - 1 : 0;
    // The reading is a gain, negative while the band reduces, and the shape wants a positive
    // depth: -6 dB becomes 6.
    const auto shape = makeBandShape (modeIndex, freq, bw, -bandGrNowDb[b], bandLiveShape[b]);
    const auto& live = bandLiveShape[b];
    const int sections = std::clamp ((int) live.count, 0, (int) live.freqHz.size());

    // Colour strength.
    float h = shape.kind == ShapeKind::spAdapt ? 0.0f : juce::jlimit (0.0f, 1.0f, shape.depth / 18.0f);
    // h runs from 0 to 1 and is full at 18 dB, so 9 dB gives 0.5. The adaptive mode takes it from
    // its live sections alone; other modes use the stronger of the overall depth and any section.
    for (int i = 0; i < sections; ++i)
        h = std::max (h, juce::jlimit (0.0f, 1.0f, -live.gainDb[(size_t) i] / 18.0f));
    const auto twice = bandColour (band);
    const auto shapeColour = themedColour (twice);
    // Squaring h keeps the marker near the band's colour for moderate reduction: at 0.5 it is a
    // quarter of the way to the warning colour, at 1 all the way.
    const auto markerColour = themedColour (twice.interpolatedWith (themedColour (juce::Colour (0xffcc3344)), h * h));

    // Extent in log frequency.
    const float lnLo = m.lnLo, lnHi = m.lnHi;
    float lo = lnLo, hi = lnHi;
    switch (shape.kind)
    {
        case ShapeKind::plainPeak:
            // At 2.5 sigma the bell is down to about 4% of its depth, so cutting it there hardly
            // shows.
            lo = shape.lnF - 2.5f * shape.sigmaPeak;
            hi = shape.lnF + 2.5f * shape.sigmaPeak;
            break;
        case ShapeKind::flatTopPeak:
            lo = shape.lnF - (shape.halfFlat + 2.0f * shape.sigmaSkirt);
            hi = shape.lnF + (shape.halfFlat + 2.0f * shape.sigmaSkirt);
            break;
        case ShapeKind::hiShelf:
            lo = shape.lnF - 2.0f * shape.sigmaShelf;
            // A shelf has no far edge of its own, so its flat side runs to the border of the view.
            hi = lnHi;
            break;
        case ShapeKind::loShelf:
            lo = lnLo;
            hi = shape.lnF + 2.0f * shape.sigmaShelf;
            break;
        case ShapeKind::spAdapt:
            // Starting from the extremes, the range grows to cover each section plus one sigma on
            // either side. With no sections it stays the whole view, and the curve is a flat line
            // at 0 dB.
            if (sections > 0)
            {
                lo = std::numeric_limits<float>::max();
                hi = std::numeric_limits<float>::lowest();
                for (int i = 0; i < sections; ++i)
                {
                    const float l = std::log (std::max (live.freqHz[(size_t) i], 1.0f));
                    lo = std::min (lo, l - shape.sigmaPeak);
                    hi = std::max (hi, l + shape.sigmaPeak);
                }
            }
            break;
    }
    lo = std::max (lo, lnLo);
    hi = std::min (hi, lnHi);
    // Ends here when the shape lies entirely outside the view. Written as a negation so that a NaN
    // limit, for which every comparison is false, also returns.
    if (! (lo < hi))
        return;

    // The true position of 0 dB and not the clamped baseline, so a curve keeps its scale when the
    // view is moved past 0 dB.
    const float y0 = m.yOf (0.0f);
    const float xLo = m.xOfLn (lo), xHi = m.xOfLn (hi);
    juce::Path path;
    if (shape.kind == ShapeKind::flatTopPeak)
    {
        // Limited to the visible extent, so a flat top cut by the view's border ends at that
        // border instead of folding back.
        const float xL = juce::jlimit (xLo, xHi, m.xOfLn (shape.lnF - shape.halfFlat));
        const float xR = juce::jlimit (xLo, xHi, m.xOfLn (shape.lnF + shape.halfFlat));
        const float yD = m.yOf (shape.depth);
        const float left = xL - xLo, top = xR - xL;
        // The corner radius is at most 4 pixels and shrinks with the drawn height, the left slope
        // and the top. A height of 20, a left slope of 30 and a top of 3 give min(4, 8, 18, 1.5) =
        // 1.5; with no left slope it is 0 and the corners stay sharp.
        const float r = std::min ({ 4.0f, 0.4f * std::abs (yD - y0), left > 0.0f ? 0.6f * left : 0.0f, top > 0.0f ? 0.5f * top : 0.0f });
        path.startNewSubPath (xLo, y0);
        if (r > 0.5f)
        {
            // The edges stop r before each upper corner; a quadratic through the corner joins them.
            const auto towards = [] (juce::Point<float> from, juce::Point<float> to, float distance) {
                const float len = from.getDistanceFrom (to);
                return len > 0.0f ? from + (to - from) * (distance / len) : from;
            };
            const juce::Point<float> start (xLo, y0), cornerL (xL, yD), cornerR (xR, yD), end (xHi, y0);
            path.lineTo (towards (cornerL, start, r));
            path.quadraticTo (cornerL, towards (cornerL, cornerR, r));
            path.lineTo (towards (cornerR, cornerL, r));
            path.quadraticTo (cornerR, towards (cornerR, end, r));
        }
        else
        {
            path.lineTo (xL, yD);
            path.lineTo (xR, yD);
        }
        path.lineTo (xHi, y0);
    }
    else
    {
        // About one point per pixel, and at least two so that dividing by n - 1 stays valid.
        const int n = std::max (2, (int) (xHi - xLo));
        const bool lowShelf = shape.kind == ShapeKind::loShelf;
        const bool highShelf = shape.kind == ShapeKind::hiShelf;
        // A low shelf begins at its own depth because its flat side runs off the left border; the
        // other shapes start from 0 dB.
        path.startNewSubPath (xLo, lowShelf ? m.yOf (bandShapeDepth (shape, lo)) : y0);
        for (int i = 0; i < n; ++i)
        {
            const float t = (float) i / (float) (n - 1);
            const float l = lo + t * (hi - lo);
            float w = 1.0f;
            // The outer 18% at each end is faded to zero so that the curve meets the 0 dB line
            // instead of ending in a step. At t = 0.09 w is 0.5 and half the depth is drawn. The
            // flat side of a shelf is exempt and keeps its full depth.
            if (t < 0.18f && ! lowShelf)
                w = t / 0.18f;
            else if (t > 0.82f && ! highShelf)
                w = (1.0f - t) / 0.18f;
            path.lineTo (m.xOfLn (l), m.yOf (bandShapeDepth (shape, l) * smoothStep (w)));
        }
        // Closes the gap to the 0 dB line at the right; a high shelf is left at its depth there.
        if (! highShelf)
            path.lineTo (xHi, y0);
    }

    // The outline is an open path, so a copy is closed along the 0 dB line for the fill. The
    // opacity follows h, up to 16%, and nothing is filled while the band is practically idle.
    if (h > 0.01f)
    {
        auto fill = path;
        fill.lineTo (xHi, y0);
        fill.lineTo (xLo, y0);
        fill.closeSubPath();
        g.setColour (shapeColour.withAlpha ((juce::uint8) juce::roundToInt (255.0f * 0.16f * h)));
        g.fillPath (fill);
    }
    // The outline keeps 78% opacity without any reduction, so the band's position stays visible at
    // rest.
    g.setColour (shapeColour.withAlpha ((juce::uint8) juce::roundToInt (255.0f * (0.78f + 0.22f * h))));
    g.strokePath (path, juce::PathStrokeType (1.3f, juce::PathStrokeType::curved, juce::PathStrokeType::rounded));

    const float bottom = m.y + m.h;
    if (freq >= displayView.minHz && freq <= displayView.maxHz && y0 < bottom)
    {
        g.setColour (markerColour.withAlpha ((juce::uint8) 0x4c));
        g.drawVerticalLine ((int) m.xOf (freq), y0, bottom);
    }
}

std::array<float, 2> DeEsserPanel::readoutCentres() const
{
    const auto m = mapping();
    std::array<float, 2> x { m.xOf ((float) freqKnob[0].getValue()), m.xOf ((float) freqKnob[1].getValue()) };
    // Two read-outs closer than 74 pixels would overlap, so they are moved to 37 pixels either
    // side of their midpoint: 100 and 120 become 73 and 147. With just one band on, nothing has to
    // give way.
    if (bandOn (0) && bandOn (1) && std::abs (x[0] - x[1]) < 74.0f)
    {
        // The lower one to the left.
        const float mid = (x[0] + x[1]) * 0.5f;
        const bool firstLeft = x[0] <= x[1];
        x[0] = firstLeft ? mid - 37.0f : mid + 37.0f;
        x[1] = firstLeft ? mid + 37.0f : mid - 37.0f;
    }
    return x;
}

void DeEsserPanel::paintHeldReadouts (juce::Graphics& g, const Mapping& m)
{
    const std::array<bool, 2> on { bandOn (0), bandOn (1) };
    const auto x = readoutCentres();

    const float baseline = m.baseline();
    // Centres the 13-pixel text between the top of the display and the baseline: with those at 0
    // and 60 it starts at 23.5. When there is less room it stands directly on the baseline.
    const float top = baseline - 13.0f - std::max ((baseline - m.y - 13.0f) / 2.0f, 0.0f);
    const auto font = monoFont (true, 11.0f);
    const float z = font.getStringWidthFloat ("0");

    for (int band = 0; band < 2; ++band)
    {
        if (! on[(size_t) band])
            continue;
        const float held = bandGrHeldDb[(size_t) band];
        // Reductions that would show as less than 0.1 dB after rounding count as zero and get the
        // dim colour.
        const float v = held <= -0.05f ? held : 0.0f;
        juce::Colour colour = paletteColour (slotDimText, 0xa6);
        if (v <= -0.05f)
        {
            const auto c = bandColour (band);
            // Moves each channel a sixth of the way to white so the text reads on the dark
            // display: 20 becomes 59.
            const auto lift = [] (juce::uint8 ch) { return (juce::uint8) juce::roundToInt (255.0f - (255.0f - (float) ch) * 0.8333333f); };
            colour = juce::Colour (lift (c.getRed()), lift (c.getGreen()), lift (c.getBlue()), c.getAlpha());
        }
        const long tenths = std::lround (std::abs (v) * 10.0f);
        // Estimates the text's width in digit widths: two digits and the point, one more digit
        // from 10.0 upwards and half of one for the minus. -12.3 takes 2 + 0.4 + 1 + 0.5 = 3.9. It
        // has to match what drawSignedValueReadout draws, or the pair of label and value is off
        // centre.
        const float valueWidth = 2.0f * z + 0.4f * z + (tenths >= 100 ? z : 0.0f) + (v < 0.0f && tenths >= 1 ? 0.5f * z : 0.0f);
        const float gap = 0.7f * z;
        const juce::String label = band == 0 ? "D1" : "D2";
        const float labelWidth = font.getStringWidthFloat (label);
        const float left = x[(size_t) band] - (labelWidth + gap + valueWidth) * 0.5f;

        g.setColour (colour);
        g.setFont (font);
        g.drawText (label, juce::Rectangle<float> (left, top, labelWidth, 13.0f), juce::Justification::centredLeft, false);
        drawSignedValueReadout (g, font, false, v, juce::Rectangle<float> (left + labelWidth + gap, top, valueWidth, 13.0f));
    }
}

void DeEsserPanel::paintSwitchPills (juce::Graphics& g)
{
    for (int band = 0; band < 2; ++band)
    {
        const auto area = bandSwitchArea[(size_t) band].toFloat();
        const auto pill = juce::Rectangle<float> (area.getX(), area.getY() + 0.5f, std::max (area.getWidth(), 0.0f),
                                                  std::max (area.getHeight() - 1.0f, 0.0f));
        // The areas are empty until the first layout, and there is then nothing to draw.
        if (pill.getWidth() <= 0.0f || pill.getHeight() <= 0.0f)
            continue;
        const bool on = bandOn (band);
        g.setColour (on ? themedColour (deDynBandColour (band)).withAlpha ((juce::uint8) 0xd9)
                        : themedColour (juce::Colour (0xff16191f)).withAlpha ((juce::uint8) 0xd9));
        g.fillRoundedRectangle (pill, 3.0f);
        g.setColour (on ? juce::Colour (0xff000000) : paletteColour (slotText, 0xd9));
        g.setFont (uiFont (false, 9.5f));
        g.drawText (band == 0 ? "D1" : "D2", area, juce::Justification::centred, false);
    }
}

void DeEsserPanel::paintWeightCaptions (juce::Graphics& g)
{
    for (size_t b = 0; b < 2; ++b)
    {
        const auto& knob = weightKnob[b];
        if (knob.getWidth() <= 0)
            continue;
        const auto centre = knob.getBounds().toFloat().getCentre();
        // Halfway between the right side of the weight dial and the left side of the THRESH dial,
        // in the gap both leave free.
        const float cx = (((float) threshKnob[b].getX() + 6.0f) + (centre.x + 11.5f)) * 0.5f;
        const float cy = centre.y;
        juce::Graphics::ScopedSaveState state (g);
        // Turned a quarter circle anticlockwise about its own centre, so the 52 × 10 box stands
        // upright and the word reads upwards. The saved state above undoes this before the second
        // band is drawn.
        g.addTransform (juce::AffineTransform::rotation (-juce::MathConstants<float>::halfPi, cx, cy));
        g.setColour (paletteColour (slotDimText, 0xbf));
        g.setFont (monoFont (false, 8.0f));
        g.drawText ("WEIGHT", juce::Rectangle<float> (cx - 26.0f, cy - 5.0f, 52.0f, 10.0f), juce::Justification::centred, false);
    }
}

//==================================================================================================
// Mouse.

void DeEsserPanel::resetView()
{
    displayView = DisplayView {};
    repaint();
}

void DeEsserPanel::mouseDown (const juce::MouseEvent& e)
{
    const auto pos = e.position;
    // The switches are tested before the display, and a click on one is finished here, so it
    // cannot start a drag.
    for (int band = 0; band < 2; ++band)
    {
        if (containsHalfOpen (bandSwitchArea[(size_t) band], pos))
        {
            if (auto* en = parameter (band, "en"))
                writeParameter (en, en->convertFrom0to1 (en->getValue()) > 0.5f ? 0.0f : 1.0f);
            repaint();
            return;
        }
    }
    if (! containsHalfOpen (displayArea, pos) || containsHalfOpen (resetButton.getBounds(), pos))
        return;

    if (e.mods.isRightButtonDown())
    {
        // The right button only arms the box; it appears in mouseDrag once the pointer has moved
        // far enough, so a plain right click leaves the view alone.
        zoomBoxArmed = true;
        zoomBoxShown = false;
        zoomBoxStart = pos;
        zoomBox = {};
        return;
    }
    dragActive = true;
    dragPans = e.mods.isShiftDown();
    dragStart = pos;
    // Each drag step is worked out from this copy and the total distance, so rounding does not
    // build up and moving the pointer back restores the view, as long as no limit was hit.
    dragStartView = displayView;
    const auto& d = displayArea;
    anchorX = juce::jlimit (0.0f, 1.0f, (pos.x - d.getX()) / std::max (d.getWidth(), 1.0f));
    anchorY = juce::jlimit (0.0f, 1.0f, (pos.y - d.getY()) / std::max (d.getHeight(), 1.0f));
    const float lnLo = std::log (displayView.minHz), lnHi = std::log (displayView.maxHz);
    // The frequency and depth under the pointer at the press. While zooming, mouseDrag places the
    // new range so that these two stay under that point.
    anchorLogHz = lnLo + anchorX * (lnHi - lnLo);
    anchorDb = displayView.topDb + anchorY * (displayView.bottomDb - displayView.topDb);
}

void DeEsserPanel::mouseDrag (const juce::MouseEvent& e)
{
    const auto pos = e.position;
    if (zoomBoxArmed)
    {
        // Movements up to 5 pixels from the start are taken as an unsteady click.
        if (pos.getDistanceFrom (zoomBoxStart) <= 5.0f)
            return;
        zoomBoxShown = true;
        zoomBox = juce::Rectangle<float> (zoomBoxStart, pos).getIntersection (displayArea);
        repaint();
        return;
    }
    if (! dragActive)
        return;

    const float dx = pos.x - dragStart.x, dy = pos.y - dragStart.y;
    const float w = std::max (displayArea.getWidth(), 1.0f), h = std::max (displayArea.getHeight(), 1.0f);
    const auto& start = dragStartView;
    const float s = std::log (start.maxHz) - std::log (start.minHz);
    const float d = start.bottomDb - start.topDb;

    float lo, span, topDb, dbSpan;
    if (dragPans)
    {
        span = s;
        // The picture follows the pointer: dragging right by half the width lowers the left edge
        // by half the span. The span is kept, and the limit stops the window at the lowest
        // frequency.
        lo = std::max (std::log (start.minHz) - dx / w * s, lnMinHz);
        topDb = std::max (start.topDb - dy / h * d, 0.0f);
        dbSpan = d;
    }
    else
    {
        // Exponential, so equal distances zoom by equal factors: 100 pixels to the right shrink
        // the frequency span to 61%, and 100 pixels down widen the dB range to 165%.
        span = juce::jlimit (minLogSpan, maxLogSpan, s * std::exp (-0.005f * dx));
        lo = std::max (anchorLogHz - anchorX * span, lnMinHz);
        dbSpan = juce::jlimit (4.0f, 96.0f, d * std::exp (0.005f * dy));
        topDb = std::max (anchorDb - anchorY * dbSpan, 0.0f);
    }
    // Past the highest frequency the window is shifted back rather than cut, which keeps its
    // width.
    if (lo + span > lnMaxHz)
        lo = lnMaxHz - span;
    displayView.minHz = std::exp (lo);
    displayView.maxHz = std::exp (lo + span);
    displayView.topDb = topDb;
    displayView.bottomDb = topDb + dbSpan;
    repaint();
}

void DeEsserPanel::mouseUp (const juce::MouseEvent&)
{
    if (zoomBoxArmed && zoomBoxShown)
    {
        const auto& d = displayArea;
        // Each direction is applied on its own and needs at least 8 pixels, so a wide, flat box
        // zooms the frequency axis and leaves the dB range as it was.
        if (zoomBox.getWidth() >= 8.0f && d.getWidth() > 1.0f)
        {
            const float lnLo = std::log (displayView.minHz);
            const float s = std::log (displayView.maxHz) - lnLo;
            float lo = lnLo + (zoomBox.getX() - d.getX()) / d.getWidth() * s;
            float hi = lnLo + (zoomBox.getRight() - d.getX()) / d.getWidth() * s;
            // A box that is too narrow is replaced by a window of 2 × 0.38004515, about 0.76 in
            // log frequency, around its centre.
            if (hi - lo < minLogSpan)
            {
                const float c = (lo + hi) * 0.5f;
                lo = c - 0.38004515f;
                hi = c + 0.38004515f;
            }
            if (lo < lnMinHz)
            {
                // Shifts the right edge by the same amount as the left one, so a window pushed
                // back inside the limits keeps its width. The next step does the same at the upper
                // end.
                hi += lnMinHz - lo;
                lo = lnMinHz;
            }
            lo = std::max (lo, lnMinHz) - std::max (hi - lnMaxHz, 0.0f);
            hi = std::min (hi, lnMaxHz);
            displayView.minHz = std::exp (lo);
            displayView.maxHz = std::exp (hi);
        }
        if (zoomBox.getHeight() >= 8.0f && d.getHeight() > 1.0f)
        {
            const float span = displayView.bottomDb - displayView.topDb;
            const auto dbAt = [&] (float y) { return displayView.topDb + (y - d.getY()) / d.getHeight() * span; };
            // Both edges are worked out before either is stored, because dbAt reads the view that
            // is being replaced. They are kept within 0 to 96 dB.
            float top = std::max (dbAt (zoomBox.getY()), 0.0f);
            float bottom = std::min (dbAt (zoomBox.getBottom()), 96.0f);
            // A range under 3 dB is extended downwards from its top edge: 10 to 11 becomes 10 to
            // 13.
            if (bottom - top < 3.0f)
                bottom = top + 3.0f;
            displayView.topDb = top;
            displayView.bottomDb = bottom;
        }
    }
    // Also runs when the box was armed but not shown, so that a right click does not leave it
    // armed for the next drag.
    if (zoomBoxArmed)
    {
        zoomBoxArmed = false;
        zoomBoxShown = false;
        zoomBox = {};
        repaint();
    }
    dragActive = false;
    dragPans = false;
}

void DeEsserPanel::mouseDoubleClick (const juce::MouseEvent& e)
{
    if (containsHalfOpen (displayArea, e.position))
        resetView();
}
