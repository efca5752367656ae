/*
 * Builds the WIDE panel, ties its controls to the plugin's parameters and keeps the picture in
 * step with them. User input goes through attachments, menus or the power lamp into the parameter
 * tree; a paced refresh reads values back and updates alpha, enablement, captions and band
 * displays. Each band has two hidden edge sliders bound to parameters and one visible two-value
 * slider, kept equal in both directions under a shared guard. The layout step records the lamp and
 * footer areas that painting and hit testing use. With power off, a grey snapshot of the body is
 * drawn over the children.
 */
#include "ui/panels/WidePanel.h"

#include "ui/foundation/Fonts.h"
#include "ui/foundation/MasteringLookAndFeel.h"
#include "ui/foundation/PanelSetup.h"
#include "ui/foundation/StyleProperties.h"
#include "ui/foundation/TextHelpers.h"
#include "ui/foundation/ThemePalette.h"
#include "ui/foundation/ValueHelpers.h"

#include <cmath>

// Indexed by the mode parameter's plain value, so the order is fixed. Entry 0 is the off state,
// which serves as a caption but is not offered in the menu.
const std::array<const char*, 6> WideSsModeNames { "PARTIAL OFF", "PARTIAL W S1", "PARTIAL W S2", "PARTIAL W S3", "PARTIAL W F", "PARTIAL W F L" };
// Same indexing. Entry 2, ELLIPTIC, is also tested by number in the refresh and in the mono
// section's enablement, so reordering means changing those tests too.
const std::array<const char*, 4> WideMfModeNames { "MONO FADE", "DYNAMIC", "ELLIPTIC", "TRANS" };

namespace
{
juce::Colour T (juce::uint32 design) { return themedColour (juce::Colour (design)); }
juce::Colour paletteSlot (int slot) { return currentPalette().slot (slot); }

bool realMouseButtonHeld()
{
    // Asks for the buttons' state right now instead of the state at the last mouse event, because
    // the refresh uses it to notice a release that no event reported.
    const auto mods = juce::ModifierKeys::getCurrentModifiersRealtime();
    return mods.isLeftButtonDown() || mods.isRightButtonDown() || mods.isMiddleButtonDown();
}

int textWidth (const juce::String& text)
{
    // Rounded up so that a caption never gets a fraction of a pixel less than it needs.
    return (int) std::ceil (monoFont (false, 10.5f).getStringWidthFloat (text));
}

// The menu's current index: the parameter's plain value rounded half away from zero.
int currentIndex (juce::RangedAudioParameter* param)
{
    return (int) std::round (param->convertFrom0to1 (static_cast<const juce::AudioProcessorParameter*> (param)->getValue()));
}
} // namespace

// ---------------------------------------------------------------------------------------------
// Value texts

juce::String WidePanel::percentText (double value) { return juce::String ((int) std::round (value * 100.0)); }

// Inverse of percentText: "50" gives 0.5. Text without a leading number parses as 0.
double WidePanel::percentValue (const juce::String& text) { return text.getDoubleValue() / 100.0; }

juce::String WidePanel::partialText (double value) { return juce::String (value, 2); }

double WidePanel::partialValue (const juce::String& text) { return text.getDoubleValue(); }

// ---------------------------------------------------------------------------------------------
// Construction

void WidePanel::setupBandRange (juce::Slider& s, juce::uint32 colour)
{
    setupFrequencyRangeSlider (*this, s, juce::Slider::TwoValueVertical, juce::Colour (colour));
}

void WidePanel::linkBandSliders (juce::Slider& band, juce::Slider& lo, juce::Slider& hi)
{
    // Moving either hidden edge updates the display, and moving the display updates both edges.
    // The lambdas hold references, so the three sliders must live as long as each other.
    lo.onValueChange = [this, &band, &lo, &hi] { onBandCutsChanged (band, lo, hi); };
    hi.onValueChange = [this, &band, &lo, &hi] { onBandCutsChanged (band, lo, hi); };
    band.onValueChange = [this, &band, &lo, &hi] { onBandRangeChanged (band, lo, hi); };
    // First fill of the display from the edges. The edge attachments therefore have to exist
    // before this call, or the display would start from the sliders' default values.
    onBandCutsChanged (band, lo, hi);
}

void WidePanel::setupBandLabel (juce::Label& label, juce::Slider& proxy, juce::Slider& otherEdge, bool isLowEdge)
{
    label.setFont (juce::Font (7.0f, juce::Font::bold));
    label.setColour (juce::Label::textColourId, T (0xfff3f3f2));
    // Editing starts on a double click, and losing the focus keeps the typed text instead of
    // discarding it.
    label.setEditable (false, true, false);
    label.setBorderSize ({ 0, 0, 0, 0 });
    label.onTextChange = [this, &label, &proxy, &otherEdge, isLowEdge] { onBandLabelEdited (label, proxy, otherEdge, isLowEdge); };
    addAndMakeVisible (label);
}

WidePanel::WidePanel (juce::AudioProcessorValueTreeState& state) : apvts (state)
{
    // Held as a replaceable function; the refresh treats an empty one as "no button held".
    anyMouseButtonHeld = [] { return realMouseButtonHeld(); };

    // 1. Bypass.
    bypassButton.setClickingTogglesState (true);
    addAndMakeVisible (bypassButton);
    attachIfPresent (apvts, bypassAttachment, "wide_bypass", bypassButton);

    // 2-3. The two amount knobs.
    for (juce::Slider* knob : { (juce::Slider*) &amountKnob, (juce::Slider*) &monoFadeKnob })
    {
        knob->setSliderStyle (juce::Slider::RotaryVerticalDrag);
        knob->setTextBoxStyle (juce::Slider::TextBoxBelow, false, 56, 16);
        addAndMakeVisible (*knob);
    }
    monoFadeKnob.setColour (juce::Slider::rotarySliderFillColourId, juce::Colour (0xff0d7db5));
    attachIfPresent (apvts, amountAttachment, "wide_amt", amountKnob);
    attachIfPresent (apvts, monoFadeAttachment, "wide_mono", monoFadeKnob);
    for (juce::Slider* knob : { (juce::Slider*) &amountKnob, (juce::Slider*) &monoFadeKnob })
    {
        // A JUCE slider attachment installs the parameter's own text functions when it is made, so
        // these come after it. updateText then rewrites the text that is already showing.
        knob->textFromValueFunction = [] (double v) { return percentText (v); };
        knob->valueFromTextFunction = [] (const juce::String& t) { return percentValue (t); };
        knob->updateText();
    }

    // 4. Section switches.
    for (auto* b : { &wingShareButton, &monoFadeButton })
    {
        b->setClickingTogglesState (true);
        b->setColour (juce::TextButton::buttonOnColourId, T (0xff9a33b8).withAlpha ((juce::uint8) 0x4c));
        addAndMakeVisible (*b);
    }
    attachIfPresent (apvts, wingShareAttachment, "wide_amt_en", wingShareButton);
    attachIfPresent (apvts, monoFadeEnableAttachment, "wide_mono_en", monoFadeButton);

    // 5. Route.
    addAndMakeVisible (routeButton);
    attachIfPresent (apvts, routeAttachment, "wide_route", routeButton);

    // 6-7. Mode buttons and their parameters.
    for (auto* b : { &ssModeButton, &mfModeButton })
    {
        b->getProperties().set (ButtonStyleProperties::dogEar, true);
        b->setColour (juce::TextButton::textColourOffId, paletteSlot (slotText));
        addAndMakeVisible (*b);
    }
    ssModeButton.setTooltip ("PARTIAL WIDER mode: tracking size S1/S2/S3, or dual-rate FUSION F / F L. Depth = the PARTIAL knob (0 = off)");
    mfModeButton.setTooltip ("MONO FADE mode: static fold / DYNAMIC / ELLIPTIC / TRANS");
    ssModeButton.onClick = [this] { showSsModeMenu(); };
    mfModeButton.onClick = [this] { showMfModeMenu(); };
    ssModeParam = apvts.getParameter ("wide_ss_mode");
    mfModeParam = apvts.getParameter ("wide_mf_mode");
    // Without the parameter there is no attachment, and the menu functions return early on the
    // same null pointer.
    if (ssModeParam != nullptr)
    {
        ssModeAttachment = std::make_unique<juce::ParameterAttachment> (*ssModeParam, [this] (float v) { onSsModeChanged (v); }, nullptr);
        // Runs the callback at once, so the caption is right before any parameter change arrives.
        ssModeAttachment->sendInitialUpdate();
    }
    if (mfModeParam != nullptr)
    {
        mfModeAttachment = std::make_unique<juce::ParameterAttachment> (*mfModeParam, [this] (float v) { onMfModeChanged (v); }, nullptr);
        // This already reaches updateMonoSectionEnablement, before the band controls below are
        // configured. The construction calls it again once they are.
        mfModeAttachment->sendInitialUpdate();
    }

    // 8. PARTIAL depth.
    partialKnob.setSliderStyle (juce::Slider::RotaryVerticalDrag);
    partialKnob.setTextBoxStyle (juce::Slider::TextBoxBelow, false, 48, 13);
    partialKnob.setColour (juce::Slider::rotarySliderFillColourId, juce::Colour (0xffe6ce34));
    addAndMakeVisible (partialKnob);
    attachIfPresent (apvts, partialAttachment, "wide_partial_add", partialKnob);
    // After the attachment for the same reason as the two knobs above.
    partialKnob.textFromValueFunction = [] (double v) { return partialText (v); };
    partialKnob.valueFromTextFunction = [] (const juce::String& t) { return partialValue (t); };
    partialKnob.updateText();

    // 9-10. The band edge proxies (never shown) and the two band displays.
    for (auto* proxy : { &wingLoCut, &wingHiCut, &monoLoCut, &monoHiCut })
        proxy->setSliderStyle (juce::Slider::LinearHorizontal);
    setupBandRange (wingBandRange, 0xffb01a87);
    setupBandRange (monoBandRange, 0xff0d7db5);

    // 11. BAND switches.
    for (auto* b : { &wingBandButton, &monoBandButton })
    {
        b->setClickingTogglesState (true);
        b->setColour (juce::TextButton::textColourOffId, paletteSlot (slotDimText));
        b->setColour (juce::TextButton::textColourOnId, T (0xfff3f3f2));
        b->setColour (juce::TextButton::buttonColourId, paletteSlot (slotControlPlate).withAlpha ((juce::uint8) 0x73));
        b->setColour (juce::TextButton::buttonOnColourId, T (0xfff3f3f2).withAlpha ((juce::uint8) 0x29));
    }
    attachIfPresent (apvts, wingBandAttachment, "wide_band_en", wingBandButton);
    attachIfPresent (apvts, monoBandAttachment, "wide_mono_band_en", monoBandButton);
    addAndMakeVisible (wingBandButton);
    addAndMakeVisible (monoBandButton);
    // onStateChange also fires for hover and press, not just for toggling. The update functions
    // can run that often because they derive everything from current values.
    wingBandButton.onStateChange = [this] { updateAmountSectionEnablement(); };
    monoBandButton.onStateChange = [this] { updateMonoSectionEnablement(); };
    updateAmountSectionEnablement();
    updateMonoSectionEnablement();

    // 12. Slope buttons.
    for (auto* b : { &wingSlopeButton, &monoSlopeButton })
    {
        b->getProperties().set (ButtonStyleProperties::dogEar, true);
        addAndMakeVisible (*b);
    }
    wingSlopeButton.onClick = [this] { showSlopeMenu ("wide_slope"); };
    monoSlopeButton.onClick = [this] { showSlopeMenu ("wide_mono_slope"); };
    // Captioned from the start; the refresh follows later changes.
    wingSlopeButton.setButtonText (choiceName (apvts, "wide_slope") + "dB");
    // A missing parameter gives an empty name, which leaves plain "dB" as the caption.
    monoSlopeButton.setButtonText (choiceName (apvts, "wide_mono_slope") + "dB");

    // 13-15. Band edges, their coupling and their labels.
    attachIfPresent (apvts, wingLoCutAttachment, "wide_locut", wingLoCut);
    attachIfPresent (apvts, wingHiCutAttachment, "wide_hicut", wingHiCut);
    attachIfPresent (apvts, monoLoCutAttachment, "wide_mono_locut", monoLoCut);
    attachIfPresent (apvts, monoHiCutAttachment, "wide_mono_hicut", monoHiCut);
    // Has to follow the four edge attachments, since linking copies the edges' current values into
    // the displays.
    linkBandSliders (wingBandRange, wingLoCut, wingHiCut);
    linkBandSliders (monoBandRange, monoLoCut, monoHiCut);
    setupBandLabel (wingLoLabel, wingLoCut, wingHiCut, true);
    setupBandLabel (wingHiLabel, wingHiCut, wingLoCut, false);
    setupBandLabel (monoLoLabel, monoLoCut, monoHiCut, true);
    setupBandLabel (monoHiLabel, monoHiCut, monoLoCut, false);
    updateBandLabels();

    // 16. SOLO.
    soloButton.setClickingTogglesState (true);
    soloButton.setColour (juce::TextButton::buttonOnColourId, T (0xff9a33b8).withAlpha ((juce::uint8) 0x73));
    soloButton.setTooltip (juce::String::fromUTF8 ("SOLO: hear only what WIDE adds \xe2\x80\x94 WING-SHARE's Side / MONO FADE's fold"));
    addAndMakeVisible (soloButton);
    attachIfPresent (apvts, soloAttachment, "wide_solo", soloButton);

    // 17. Drags audition what WIDE adds while SOLO is armed.
    for (juce::Slider* s : { (juce::Slider*) &amountKnob, &wingBandRange, &partialKnob })
        s->onDragStart = [this] { onControlDragStart (true); };
    // The argument tells the listener which half is being auditioned: true for WING-SHARE with
    // PARTIAL, false for MONO FADE.
    for (juce::Slider* s : { (juce::Slider*) &monoFadeKnob, &monoBandRange })
        s->onDragStart = [this] { onControlDragStart (false); };
    // All five share one end handler, as at most one audition is active at a time.
    for (juce::Slider* s : { (juce::Slider*) &amountKnob, &wingBandRange, &partialKnob, (juce::Slider*) &monoFadeKnob, &monoBandRange })
        s->onDragEnd = [this] { onControlDragEnd(); };

    // 18. The view switch.
    viewButton.setName ("image");
    viewButton.setClickingTogglesState (true);
    viewButton.onClick = [this] { onViewButtonClicked(); };
    addAndMakeVisible (viewButton);

    // 19. MONO SAFE.
    monoSafeButton.setClickingTogglesState (true);
    monoSafeButton.setTooltip (juce::String::fromUTF8 ("MONO SAFE \xe2\x80\x94 correlation-safe auto-width guard"));
    addAndMakeVisible (monoSafeButton);
    attachIfPresent (apvts, monoSafeAttachment, "wide_safe", monoSafeButton);

    // 20. Refresh.
    startTimer (16);
    // The timer and this callback both end up in timerCallback. The pacer's admitTick decides
    // there which of the calls does a full refresh, so two sources do not mean double work.
    pacer.attach (this, [this] { onVBlank(); }, this);
}

WidePanel::~WidePanel()
{
    // Both tick sources stop first, so no refresh can run while the members it reads are being
    // destroyed.
    stopTimer();
    pacer.detach();
}

// ---------------------------------------------------------------------------------------------
// Parameters, menus and mode captions

bool WidePanel::paramOn (const char* id) const
{
    // An unknown id counts as off. Switch values are compared with 0.5 because they are stored as
    // floats.
    auto* raw = tickValues.find (id);
    return raw != nullptr && raw->load() > 0.5f;
}

juce::String WidePanel::choiceName (juce::AudioProcessorValueTreeState& tree, const char* id)
{
    auto* raw = tree.getRawParameterValue (id);
    if (raw == nullptr)
        return {};
    // The raw value is the plain index, not the normalised one. It is clamped to the list, so 9 in
    // a list of four picks the last entry; a parameter that is not a choice yields its whole
    // number as text.
    const float value = raw->load();
    if (auto* choice = dynamic_cast<juce::AudioParameterChoice*> (tree.getParameter (id)); choice != nullptr && ! choice->choices.isEmpty())
        return choice->choices[juce::jlimit (0, choice->choices.size() - 1, (int) value)];
    return juce::String ((int) value);
}

void WidePanel::applyMenuChoice (juce::RangedAudioParameter* param, int index)
{
    if (param == nullptr)
        return;
    // The gesture brackets the change, so the host sees one complete user edit. The index is plain
    // and has to be normalised before it is set.
    param->beginChangeGesture();
    param->setValueNotifyingHost (param->convertTo0to1 ((float) index));
    param->endChangeGesture();
}

juce::PopupMenu WidePanel::buildSlopeMenu (const char* paramId) const
{
    juce::PopupMenu menu;
    auto* choice = dynamic_cast<juce::AudioParameterChoice*> (apvts.getParameter (paramId));
    if (choice == nullptr)
        return menu;
    const int current = currentIndex (choice);
    // Item ids are index + 1 because a popup menu reports 0 when it is dismissed. The id of the
    // chosen item comes back through handleSlopeMenuResult.
    for (int i = 0; i < choice->choices.size(); ++i)
        menu.addItem (i + 1, choice->choices[i] + " dB/oct", true, i == current);
    addBottomPad (menu);
    return menu;
}

void WidePanel::handleSlopeMenuResult (const char* paramId, int result) const { chooseFromMenu (apvts.getParameter (paramId), result); }

juce::PopupMenu WidePanel::buildSsModeMenu() const
{
    juce::PopupMenu menu;
    if (ssModeParam == nullptr)
        return menu;
    static const char* const items[] {
        "PARTIAL W S1   -   per-harmonic spread: tracked partials pan apart, best resolution (slowest response)",
        "PARTIAL W S2   -   2x faster tracking - tighter follow on busy material",
        "PARTIAL W S3   -   fastest response - highs / percussive material",
        "PARTIAL W F   -   dual-rate FUSION: S1 depth below 800Hz + S3 speed above",
        "PARTIAL W F L   -   FUSION + harmonic link: a note's family widens to ONE side",
    };
    const int current = currentIndex (ssModeParam);
    menu.addSectionHeader ("Partial widening");
    // Here the id is the mode index itself: index 0 is the off state and has no item. While the
    // mode is 0, no item is ticked.
    for (int i = 1; i <= 5; ++i)
        menu.addItem (i, items[i - 1], true, current == i);
    addBottomPad (menu);
    return menu;
}

void WidePanel::handleSsModeMenuResult (int result) const
{
    // Drops 0, the result of a dismissed menu. The rest pass through unchanged, so 3 selects
    // PARTIAL W S3.
    if (result >= 1 && result <= 5)
        applyMenuChoice (ssModeParam, result);
}

juce::PopupMenu WidePanel::buildMfModeMenu() const
{
    juce::PopupMenu menu;
    if (mfModeParam == nullptr)
        return menu;
    static const char* const items[] {
        "MONO FADE  -  static fold to mono",
        "DYNAMIC  -  fold only when correlation drops",
        "ELLIPTIC  -  frequency-graded (lows fold more)",
        "TRANS  -  keep transients stereo, fold the sustain",
    };
    const int current = currentIndex (mfModeParam);
    // Unlike the PARTIAL menu, index 0 is a real choice here, so ids are shifted by one.
    for (int i = 0; i < 4; ++i)
        menu.addItem (i + 1, items[i], true, current == i);
    addBottomPad (menu);
    return menu;
}

void WidePanel::handleMfModeMenuResult (int result) const
{
    // Undoes that shift: result 3 sets index 2, ELLIPTIC.
    if (result >= 1 && result <= 4)
        applyMenuChoice (mfModeParam, result - 1);
}

void WidePanel::showSlopeMenu (const char* paramId)
{
    if (dynamic_cast<juce::AudioParameterChoice*> (apvts.getParameter (paramId)) == nullptr)
        return;
    // Compared as text, because two equal literals need not share one address.
    auto& target = juce::String (paramId) == "wide_slope" ? wingSlopeButton : monoSlopeButton;
    // The menu is asynchronous and the panel may be gone when the result arrives; the safe pointer
    // is then null and the result is dropped. paramId is captured as a bare pointer, so callers
    // must pass a string that outlives the menu, such as a literal.
    juce::Component::SafePointer<WidePanel> safe (this);
    buildSlopeMenu (paramId).showMenuAsync (juce::PopupMenu::Options().withTargetComponent (&target), [safe, paramId] (int result) {
        if (safe != nullptr)
            safe->handleSlopeMenuResult (paramId, result);
    });
}

void WidePanel::showSsModeMenu()
{
    if (ssModeParam == nullptr)
        return;
    juce::Component::SafePointer<WidePanel> safe (this);
    buildSsModeMenu().showMenuAsync (juce::PopupMenu::Options().withTargetComponent (&ssModeButton), [safe] (int result) {
        if (safe != nullptr)
            safe->handleSsModeMenuResult (result);
    });
}

void WidePanel::showMfModeMenu()
{
    if (mfModeParam == nullptr)
        return;
    juce::Component::SafePointer<WidePanel> safe (this);
    buildMfModeMenu().showMenuAsync (juce::PopupMenu::Options().withTargetComponent (&mfModeButton), [safe] (int result) {
        if (safe != nullptr)
            safe->handleMfModeMenuResult (result);
    });
}

void WidePanel::onSsModeChanged (float value)
{
    // The attachment delivers the plain value. The clamp keeps the lookup below inside the six
    // names whatever range the parameter has.
    const int index = juce::jlimit (0, 5, (int) value);
    const juce::String text (WideSsModeNames[(size_t) index]);
    if (ssModeButton.getButtonText() != text)
    {
        ssModeButton.setButtonText (text);
        ssModeButton.repaint();
    }
    repaint();
}

void WidePanel::onMfModeChanged (float value)
{
    const int index = juce::jlimit (0, 3, (int) value);
    // Stored before the enablement update below, which reads it; the refresh also uses it to
    // choose what the mono display shows.
    mfModeIndex = index;
    const juce::String text (WideMfModeNames[(size_t) index]);
    if (mfModeButton.getButtonText() != text)
    {
        mfModeButton.setButtonText (text);
        mfModeButton.repaint();
    }
    updateMonoSectionEnablement();
}

// ---------------------------------------------------------------------------------------------
// Bands

void WidePanel::onBandCutsChanged (juce::Slider& band, juce::Slider& lo, juce::Slider& hi)
{
    // Returns when the change came from onBandRangeChanged, which is writing the edges itself and
    // finishes the labels and repaint on its own.
    if (bandSyncGuard)
        return;
    bandSyncGuard = true;
    // Sent without notification: the edges already hold these values, so nothing needs to travel
    // back to them.
    band.setMinAndMaxValues (lo.getValue(), hi.getValue(), juce::dontSendNotification);
    bandSyncGuard = false;
    updateBandLabels();
    repaint();
}

void WidePanel::onBandRangeChanged (juce::Slider& band, juce::Slider& lo, juce::Slider& hi)
{
    if (bandSyncGuard)
        return;
    // Setting lo synchronously calls onBandCutsChanged. Without the guard, that would write hi's
    // old value into the display, and the next line would read it back, losing the new upper edge
    // when both had moved.
    bandSyncGuard = true;
    // Synchronous notification lets the edge's listeners, the parameter attachment among them,
    // take the value before this method goes on.
    lo.setValue (band.getMinValue(), juce::sendNotificationSync);
    hi.setValue (band.getMaxValue(), juce::sendNotificationSync);
    bandSyncGuard = false;
    updateBandLabels();
    repaint();
}

void WidePanel::onBandLabelEdited (juce::Label& label, juce::Slider& proxy, juce::Slider& otherEdge, bool isLowEdge)
{
    // A typed edge never passes the other one: the band display cannot show an inverted band.
    const double typed = parseFrequencyText (label.getText());
    // With the upper edge at 2000, typing 5000 as the lower edge gives 2000. Equal edges are
    // allowed.
    const double other = otherEdge.getValue();
    proxy.setValue (isLowEdge ? std::min (typed, other) : std::max (typed, other), juce::sendNotificationSync);
    // Needed even if the value did not change: it replaces what was typed with the formatted edge.
    updateBandLabels();
}

void WidePanel::updateBandLabels()
{
    // The order matters, as the position also indexes the remembered values and their texts.
    const std::pair<juce::Slider*, juce::Label*> pairs[] { { &wingLoCut, &wingLoLabel },
                                                           { &wingHiCut, &wingHiLabel },
                                                           { &monoLoCut, &monoLoLabel },
                                                           { &monoHiCut, &monoHiLabel } };
    for (size_t i = 0; i < 4; ++i)
    {
        const auto& [proxy, label] = pairs[i];
        // The text is made again only when the edge moved.
        const double value = proxy->getValue();
        if (! (value == labelledBandEdges[i]))
        {
            labelledBandEdges[i] = value;
            bandEdgeTexts[i] = formatFrequencyShort (value);
        }
        const auto& text = bandEdgeTexts[i];
        // A label being edited is left alone, otherwise the refresh would overwrite the user's
        // typing. Comparing the text first avoids needless label updates.
        if (label->getCurrentTextEditor() == nullptr && label->getText() != text)
            label->setText (text, juce::dontSendNotification);
    }
}

// ---------------------------------------------------------------------------------------------
// Drags, view switch, power lamp

void WidePanel::onControlDragStart (bool wingShare)
{
    // Needs SOLO on, and ignores a second start while an audition is running, so each start
    // reported to the listener is matched by one end.
    if (! soloButton.getToggleState() || soloDragActive)
        return;
    soloDragActive = true;
    if (onSoloAudition)
        onSoloAudition (true, wingShare, ! wingShare);
}

void WidePanel::onControlDragEnd()
{
    // The refresh may already have ended the audition after a missed release; this check keeps the
    // end from being reported twice.
    if (! soloDragActive)
        return;
    soloDragActive = false;
    if (onSoloAudition)
        onSoloAudition (false, false, false);
}

void WidePanel::onViewButtonClicked()
{
    // The button has toggled itself by now, so its state is the view being asked for.
    if (onViewToggle)
        onViewToggle (viewButton.getToggleState());
}

void WidePanel::onVBlank() { timerCallback(); }

void WidePanel::mouseDown (const juce::MouseEvent& e)
{
    // The lamp is only 6 x 6 px, so the click area is widened by 3 px a side to 12 x 12. Clicks
    // elsewhere on the panel do nothing.
    if (! powerLedBounds.expanded (3.0f).contains (e.position))
        return;
    if (auto* power = apvts.getParameter ("wide_power"))
        power->setValueNotifyingHost (power->getValue() > 0.5f ? 0.0f : 1.0f);
}

juce::String WidePanel::getTipKeyAt (juce::Point<int> position)
{
    // The tip area is one pixel wider on each side than the click area.
    return powerLedBounds.expanded (4.0f).contains (position.toFloat()) ? juce::String ("UNIT.POWER") : juce::String();
}

// ---------------------------------------------------------------------------------------------
// Refresh and enablement

void WidePanel::timerCallback()
{
    // Runs before the pacer's check, so an audition whose drag end never arrived stops on the next
    // tick, even one that skips the rest of the refresh.
    if (soloDragActive && ! (anyMouseButtonHeld && anyMouseButtonHeld()))
    {
        soloDragActive = false;
        if (onSoloAudition)
            onSoloAudition (false, false, false);
    }
    if (! pacer.admitTick (clock()))
        return;

    const bool bypassed = paramOn ("wide_bypass");
    const bool powered = paramOn ("wide_power");
    // One alpha stands for both bypass and power off; either of them dims the controls.
    const float panelAlpha = powered && ! bypassed ? 1.0f : 0.47f;

    for (auto* child : getChildren())
    {
        // The band displays take their alpha from the section enablement below.
        if (child == &bypassButton || child == &wingBandRange || child == &monoBandRange)
            continue;
        // The view switch stays fully opaque in every state, so it never looks dimmed along with
        // the rest.
        if (child == &viewButton)
        {
            if (child->getAlpha() != 1.0f)
                child->setAlpha (1.0f);
            continue;
        }
        // MONO SAFE does not follow bypass or power; it fades only while it is on and an audition
        // is running.
        const float alpha = child == &monoSafeButton ? (monoSafeButton.getToggleState() && soloDragActive ? 0.4f : 1.0f) : panelAlpha;
        // Components keep alpha in 8 bits, so 0.47 reads back as 120/255, about 0.4706. An exact
        // comparison would set it again on every refresh.
        if (std::abs (child->getAlpha() - alpha) > 0.01f)
            child->setAlpha (alpha);
    }
    // Must be set before the two enablement updates further down, which multiply their own alpha
    // by it.
    sectionAlpha = panelAlpha;

    const bool amountOn = paramOn ("wide_amt_en"), monoOn = paramOn ("wide_mono_en");
    if (amountKnob.isEnabled() != amountOn)
        amountKnob.setEnabled (amountOn);
    if (monoFadeKnob.isEnabled() != monoOn)
        monoFadeKnob.setEnabled (monoOn);
    // The PARTIAL caption is painted by the panel and fades with this knob, so the panel has to
    // repaint as well.
    if (partialKnob.isEnabled() != amountOn)
    {
        partialKnob.setEnabled (amountOn);
        repaint();
    }

    const std::pair<const char*, juce::TextButton*> slopes[] { { "wide_slope", &wingSlopeButton }, { "wide_mono_slope", &monoSlopeButton } };
    for (size_t i = 0; i < 2; ++i)
    {
        const auto& [id, button] = slopes[i];
        // The caption is made again only when the slope moved.
        auto* raw = tickValues.find (id);
        const float value = raw != nullptr ? raw->load() : 0.0f;
        // Skips building the caption text on the many ticks where the slope stands still.
        if (value == captionedSlope[i])
            continue;
        captionedSlope[i] = value;
        const auto text = choiceName (apvts, id) + "dB";
        if (button->getButtonText() != text)
        {
            button->setButtonText (text);
            button->repaint();
        }
    }

    // Copies the edges into the displays again on each refresh, touching a display only when a
    // value differs. It is skipped if a band change is already in progress.
    if (! bandSyncGuard)
    {
        bandSyncGuard = true;
        const auto show = [] (juce::Slider& band, double lo, double hi) {
            if (band.getMinValue() != lo || band.getMaxValue() != hi)
                band.setMinAndMaxValues (lo, hi, juce::dontSendNotification);
        };
        show (wingBandRange, wingLoCut.getValue(), wingHiCut.getValue());
        // ELLIPTIC shows the full range, but the hidden edges and their parameters stay untouched,
        // so leaving the mode brings the set band back.
        if (mfModeIndex == 2)
            show (monoBandRange, monoBandRange.getMinimum(), monoBandRange.getMaximum());
        else
            show (monoBandRange, monoLoCut.getValue(), monoHiCut.getValue());
        bandSyncGuard = false;
        updateBandLabels();
    }

    // Repeated on each admitted tick, so the sections follow automation and host changes as well
    // as clicks.
    updateAmountSectionEnablement();
    updateMonoSectionEnablement();

    // The title, lamp and veil are drawn from these two states, so a change in either needs a full
    // repaint, and an unchanged state causes none.
    if (bypassed != lastBypassed || powered != lastPowered)
    {
        lastBypassed = bypassed;
        lastPowered = powered;
        repaint();
    }
}

void WidePanel::updateAmountSectionEnablement()
{
    const bool on = paramOn ("wide_amt_en");
    // The parameter decides when it is known; otherwise the button's own toggle stands in for it.
    const bool band = tickValues.find ("wide_band_en") != nullptr ? paramOn ("wide_band_en") : wingBandButton.getToggleState();
    // The BAND switch depends on the section alone. Slope, display and labels also need BAND to be
    // on, so they can be off while the switch stays usable.
    wingBandButton.setEnabled (on);
    for (juce::Component* c : { (juce::Component*) &wingSlopeButton, (juce::Component*) &wingBandRange, (juce::Component*) &wingLoLabel,
                                (juce::Component*) &wingHiLabel })
        c->setEnabled (on && band);
    // The factors multiply: a switched-off section in a bypassed panel gets 0.4 * 0.47 = 0.188.
    const float alpha = (on ? 1.0f : 0.4f) * sectionAlpha;
    // Compared in the 8-bit steps in which a component stores alpha (0.188 is 48), so an unchanged
    // alpha causes no repaint.
    if (juce::roundToInt (alpha * 255.0f) != juce::roundToInt (wingBandRange.getAlpha() * 255.0f))
        wingBandRange.setAlpha (alpha);
}

void WidePanel::updateMonoSectionEnablement()
{
    // ELLIPTIC has no adjustable band, so it disables the whole mono band group, BAND switch
    // included, whatever the switches say.
    const bool free = mfModeIndex != 2;
    const bool on = paramOn ("wide_mono_en");
    const bool band = tickValues.find ("wide_mono_band_en") != nullptr ? paramOn ("wide_mono_band_en") : monoBandButton.getToggleState();
    monoBandButton.setEnabled (free && on);
    for (juce::Component* c : { (juce::Component*) &monoSlopeButton, (juce::Component*) &monoBandRange, (juce::Component*) &monoLoLabel,
                                (juce::Component*) &monoHiLabel })
        c->setEnabled (free && on && band);
    const float alpha = (on && free ? 1.0f : 0.4f) * sectionAlpha;
    if (juce::roundToInt (alpha * 255.0f) != juce::roundToInt (monoBandRange.getAlpha() * 255.0f))
        monoBandRange.setAlpha (alpha);
}

// ---------------------------------------------------------------------------------------------
// Layout

void WidePanel::resized()
{
    const int W = getWidth(), H = getHeight();
    // Rows are cut from the height in turn, each limited to what is left, so a short panel
    // squeezes the lower rows instead of producing negative sizes. H = 226 gives r = 220, rows of
    // 25, 15, 18 and 22, and M = 140 for the body. Within this method T is a row height and hides
    // the colour helper of the same name.
    const int iw = std::max (W - 6, 0), r = std::max (H - 6, 0);
    int rest = r;
    const int T = std::min (rest, 25);
    rest -= T;
    const int A = std::min (rest, 15);
    rest -= A;
    const int B = std::min (rest, 18);
    rest -= B;
    const int C = std::min (rest, 22);
    const int M = rest - C;

    // Continuing the example: yA = 43, yB = 61 and the footer starts at yF = 201.
    const int yA = T + A + 3, yB = T + A + B + 3, yF = yB + M;
    const int M2 = M - std::min (M, 4);
    // yK is the line under the body where the slope and mode buttons sit: 61 + 136 - 16 = 181.
    const int yK = yB + M2 - std::min (M2, 16);

    const int wSlope = textWidth ("128dB") + 18;
    const int wSs = textWidth ("PARTIAL W S1") + 18;
    // Sized from several mode names, so the button keeps its place and width when the caption
    // switches between them.
    const int wMf = std::max ({ textWidth ("MONO FADE"), textWidth ("ELLIPTIC"), textWidth ("DYNAMIC") }) + 18;
    const char* pillNames[] { "WING-SHARE", "MONO FADE" };
    const int pill = measurePillWidth (pillNames, 2);

    // Half the width of an outer slope column. The band displays, their labels and BAND switches
    // are centred on it, mirrored for the right side.
    const int s = std::max (wSlope, 40) / 2;
    const int a1 = std::max ({ wSs, pill, 54 }) / 2;
    const int a2 = std::max ({ wMf, pill, 54 }) / 2;
    // Centres of the two knob columns, set in from the outer slope columns. With s = 25, a1 = a2 =
    // 45 and iw = 400, cL is 108 and cR is 298.
    const int cL = a1 + 2 * s + 13;
    const int cR = iw - 2 * s - a2 - 7;
    // Fits the display between its labels: it starts 13 px below yA and ends at yK - 13, just
    // above the lower label. With yA = 43 and yK = 181 that is 112 px; 24 is the minimum.
    const int hb = std::max (yK - yA - 26, 24);

    // Used by paint for the lamp and the title, and by mouseDown and getTipKeyAt for hit testing.
    powerLedBounds = { 14.0f, (float) (T / 2), 6.0f, 6.0f };
    bypassButton.setBounds (iw - 65, T / 2 - 4, 62, 15);
    for (auto* proxy : { &wingLoCut, &wingHiCut, &monoLoCut, &monoHiCut })
        proxy->setBounds ({});
    // Kept for painting, which breaks the border here and leaves this strip out of the veil and
    // the grey overlay.
    footerArea = { 3, yF, iw, C };
    wingBandButton.setBounds (s - 15, T + 4, 40, 13);
    monoBandButton.setBounds (iw - s - 19, T + 4, 40, 13);
    soloButton.setBounds (iw / 2 - 17, T + 4, 40, 13);
    wingShareButton.setBounds (cL - pill / 2, T + 4, pill, 13);
    monoFadeButton.setBounds (cR - pill / 2, T + 4, pill, 13);
    wingBandRange.setBounds (s - 2, yA + 13, 14, hb);
    wingHiLabel.setBounds (s - 12, yA, 34, 12);
    wingLoLabel.setBounds (s - 12, yK - 12, 34, 12);
    monoBandRange.setBounds (iw - s - 6, yA + 13, 14, hb);
    monoHiLabel.setBounds (iw - s - 16, yA, 34, 12);
    monoLoLabel.setBounds (iw - s - 16, yK - 12, 34, 12);
    // 70 px high because the text box takes 16, which leaves a 54 px square for the knob.
    amountKnob.setBounds (cL - 27, yB - 12, 54, 70);
    monoFadeKnob.setBounds (cR - 27, yB - 12, 54, 70);
    routeButton.setBounds (iw / 2 - 22, yA + 13, 50, 14);
    partialKnob.setBounds (iw / 2 - 20, yK - 37, 46, 41);
    viewButton.setBounds (iw / 2 - 39, yF + 4, 84, 16);
    monoSafeButton.setBounds (iw - 77, yF + 6, 78, 13);
    wingSlopeButton.setBounds (s + 5 - wSlope / 2, yK + 1, wSlope, 13);
    monoSlopeButton.setBounds (iw - s + 1 - wSlope / 2, yK + 1, wSlope, 13);
    ssModeButton.setBounds (cL - wSs / 2, yK + 1, wSs, 13);
    mfModeButton.setBounds (cR - wMf / 2, yK + 1, wMf, 13);

    for (auto* label : { &wingLoLabel, &wingHiLabel, &monoLoLabel, &monoHiLabel })
        if (label->getJustificationType() != juce::Justification::centred)
        {
            label->setJustificationType (juce::Justification::centred);
            label->repaint();
        }
}

// ---------------------------------------------------------------------------------------------
// Painting

juce::Colour WidePanel::faceColour() { return unitPanelFaceColour(); }

void WidePanel::paint (juce::Graphics& g)
{
    const int W = getWidth(), H = getHeight();
    const bool powered = paramOn ("wide_power");

    // 1-2. Face, top line and right border (broken around the footer).
    g.fillAll (faceColour());
    const auto line = paletteSlot (slotOutline).withAlpha ((juce::uint8) 0xb2);
    g.setColour (line);
    g.fillRect (0, 0, W, 1);
    const int fy = footerArea.getY();
    if (footerArea.getHeight() > 0 && fy > 0 && H > fy)
    {
        // The border stops at the footer line and resumes 4 px below it, ending 4 px above the
        // bottom: with H = 226 and fy = 201, that piece is 17 px, from 205 to 222.
        g.fillRect (W - 1, 0, 1, fy);
        if (H - fy - 8 > 1)
            g.fillRect (W - 1, fy + 4, 1, H - fy - 8);
    }
    else
    {
        g.fillRect (W - 1, 0, 1, H);
    }

    // 3-5. Header, title and power lamp.
    const juce::Rectangle<float> header (0.0f, 1.0f, (float) std::max (W - 1, 0), (float) std::min (std::max (H - 1, 0), 27));
    g.setColour (paletteSlot (slotPopupMenuBase));
    g.fillRect (header);
    // Stored for the bypass veil at the end of this method, which must not cover the header.
    headerArea = header.getSmallestIntegerContainer();
    g.setColour (powered ? paletteSlot (slotText).withAlpha ((juce::uint8) 0xb8) : paletteSlot (slotDimText).withAlpha ((juce::uint8) 0x80));
    g.setFont (uiFont (false, 13.0f));
    const int th = (int) header.getHeight();
    const auto lamp = powerLedBounds;
    // Placed relative to the lamp, so the title's middle stays level with it, 1 px lower, wherever
    // the layout puts the lamp.
    g.drawText ("WIDE",
                juce::Rectangle<float> (lamp.getRight() + 8.0f, lamp.getY() + lamp.getHeight() / 2.0f - (float) (th / 2) + 1.0f,
                                        (float) (bypassButton.getX() - 12), (float) th),
                juce::Justification::centredLeft, true);
    drawStatusLed (g, powered, powerLedBounds);

    // 6-8. Centre column captions and divider.
    const auto dimCaption = paletteSlot (slotDimText);
    const auto route = routeButton.getBounds();
    g.setFont (monoFont (true, 9.0f));
    if (! route.isEmpty())
    {
        g.setColour (dimCaption.withAlpha ((juce::uint8) 0xbf));
        // The box is 14 px wider than the button on each side, since the caption may be wider than
        // the button.
        g.drawText ("ROUTE", juce::Rectangle<int> (route.getX() - 14, route.getY() - 12, route.getWidth() + 28, 11), juce::Justification::centred,
                    false);
    }
    const auto partial = partialKnob.getBounds();
    if (! partial.isEmpty())
    {
        g.setColour (dimCaption.withAlpha ((juce::uint8) (partialKnob.isEnabled() ? 0xbf : 0x4c)));
        g.drawText ("PARTIAL", juce::Rectangle<int> (partial.getX() - 10, partial.getBottom() - 1, partial.getWidth() + 20, 11),
                    juce::Justification::centred, false);
    }
    if (! partial.isEmpty() && ! monoFadeKnob.getBounds().isEmpty())
    {
        const float p = (float) partial.getRight();
        // The divider stands 30 % of the way from the PARTIAL knob to the MONO FADE knob: between
        // 226 and 271 it falls at 239.5.
        const float x = p + ((float) monoFadeKnob.getX() - p) * 0.3f;
        const float top = (float) route.getBottom() + 3.0f;
        g.setColour (line);
        // The height is held at 0 or more, in case a small panel puts the mode button above the
        // route button's lower edge.
        g.fillRect (juce::Rectangle<float> (x, top, 1.0f, std::max ((float) mfModeButton.getBottom() - top, 0.0f)));
    }

    // 9. Footer line.
    if (! footerArea.isEmpty())
    {
        g.setColour (line);
        g.fillRect (0, footerArea.getY(), W, 1);
    }

    // 10. Bypass veil over the body.
    if (paramOn ("wide_bypass"))
    {
        // Restores the clip on leaving the block, so the exclusions affect the veil alone. The
        // veil lies beneath the child controls, which get their dimming from the refresh instead.
        juce::Graphics::ScopedSaveState saved (g);
        if (! footerArea.isEmpty())
            g.excludeClipRegion (footerArea);
        if (! headerArea.isEmpty())
            g.excludeClipRegion (headerArea);
        g.setColour (paletteSlot (slotWindowBackground).withAlpha ((juce::uint8) 0x80));
        g.fillRoundedRectangle (0.0f, 0.0f, (float) W, (float) H, 5.0f);
    }
}

void WidePanel::paintOverChildren (juce::Graphics& g)
{
    // The snapshot below paints this component again, this method included. The guard makes that
    // inner call return at once; without it the painting would recurse without end.
    if (snapshotGuard || paramOn ("wide_power"))
        return;
    const int W = getWidth(), H = getHeight();
    // 28 is the header's lower edge: it starts at y = 1 and is at most 27 px high. The header and
    // its lamp thus keep their colours while power is off.
    int hs = std::max (H - 28, 0);
    if (! footerArea.isEmpty())
        hs = std::max (hs - footerArea.getHeight(), 0);

    // Only the part of the body inside the current clip: the editor repaints single knobs often.
    const auto area = juce::Rectangle<int> (0, 28, W, hs).getIntersection (g.getClipBounds());
    if (area.isEmpty())
        return;
    snapshotGuard = true;
    // Captures the panel and its children as they look now. The grey copy is then drawn over the
    // same area, so the controls beneath stay live and only their colours are hidden.
    auto image = createComponentSnapshot (area, true, 1.0f);
    snapshotGuard = false;
    image.desaturate();
    g.drawImage (image, area.toFloat());
}
