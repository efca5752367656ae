#include "ui/panels/LimiterPanel.h"

#include "processor/MasteringChainProcessor.h"
#include "processor/ParameterLayout.h"
#include "ui/foundation/Fonts.h"
#include "ui/foundation/MasteringLookAndFeel.h"
#include "ui/foundation/StyleProperties.h"
#include "ui/foundation/ThemePalette.h"

#include <cmath>
#include <cstdlib>

namespace
{
constexpr juce::uint32 captionGrey = 0xff8a8e96;
constexpr juce::uint32 armGold = 0xffe6d98c;
constexpr juce::uint32 limiterRed = 0xffee2255;
constexpr juce::uint32 glassCyan = 0xff00ccee;

juce::Colour paletteSlot (int slot) { return currentPalette().slot (slot); }

int roundHalfAway (double v) { return (int) std::round (v); }

const char* const halfLabels[] = { "NORM", "HQ", "MAX" };

const char* const qualityLabels[] = { "NORM|NORM", "NORM|HQ", "NORM|MAX", "HQ|NORM", "HQ|HQ",
                                      "HQ|MAX",    "MAX|NORM", "MAX|HQ", "MAX|MAX" };
const char* const qualityTexts[] = { "x1 realtime / x1 render", "x1 realtime / x2 render", "x1 realtime / x4 render",
                                     "x2 realtime / x1 render", "x2 realtime / x2 render", "x2 realtime / x4 render",
                                     "x4 realtime / x1 render", "x4 realtime / x2 render", "x4 realtime / x4 render" };

const char* const playArmDescriptions[] = { "x4 ISP detection - lightest CPU while mixing",
                                            "x8 ISP detection - true-peak limiting during playback",
                                            "x16 ISP detection - highest playback quality, most CPU" };
const char* const exportArmDescriptions[] = { "same as PLAY - render exactly as NORM playback",
                                              "x8 ISP detection printed into the bounce",
                                              "x16 ISP detection - cleanest inter-sample peaks in the final master" };

const float zoomFactors[] = { 1.0f, 1.5f, 2.0f, 3.0f, 5.0f };

const char* const monitorTips[] = { "Normal stereo (monitor off)",
                                    "LR SWAP: output channels exchanged (balance check)",
                                    "MONO sum: audition the fold / spot phase problems",
                                    "SIDE content in mono (both ears)",
                                    "True anti-phase Side pair (L=+S, R=-S), as it sits in the image",
                                    "LEFT channel to both ears",
                                    "LEFT channel on the left ear only (positional)",
                                    "RIGHT channel to both ears",
                                    "RIGHT channel on the right ear only (positional)" };

// "Ø", two thin spaces, then the polarity by mon_pol choice.
juce::String polarityText (int c)
{
    static const char* const names[] = { "OFF", "L", "R", "LR" };
    return juce::String::fromUTF8 ("\xc3\x98\xe2\x80\x89\xe2\x80\x89") + names[juce::jlimit (0, 3, c)];
}

// The parameter's current plain value, rounded half away from zero.
int plainIndex (const juce::RangedAudioParameter& param) { return roundHalfAway (param.convertFrom0to1 (param.getValue())); }

void writeInOneGesture (juce::RangedAudioParameter& param, float normalised)
{
    param.beginChangeGesture();
    param.setValueNotifyingHost (normalised);
    param.endChangeGesture();
}

MasteringChainProcessor* chainProcessorOf (juce::AudioProcessorValueTreeState& state)
{
    return dynamic_cast<MasteringChainProcessor*> (&state.processor);
}

void styleCaption (juce::Label& label, const juce::String& text, float height, juce::Colour colour, juce::Justification just)
{
    label.setText (text, juce::dontSendNotification);
    label.setFont (uiFont (true, height));
    label.setColour (juce::Label::textColourId, colour);
    label.setJustificationType (just);
}

// The CLEAN save slots on the parameter state tree: parameter, property and the value CLEAN forces
// (normalised; IMPACT's centre is 0).
struct CleanSlot
{
    const char* paramId;
    const char* property;
    float target;
};
const CleanSlot cleanSlots[] = { { "lim_link", "preCleanLink", 1.0f },
                                 { "lim_st_rel", "preCleanStRel", 1.0f },
                                 { "lim_transient", "preCleanImpact", 0.5f } };
} // namespace

const std::array<juce::String, LimiterPanel::numMonitorButtons>& LimiterPanel::monitorCaptions()
{
    static const std::array<juce::String, numMonitorButtons> captions {
        juce::String ("STEREO"), juce::String ("SWAP"), juce::String ("MONO"), juce::String ("SIDE"),
        juce::String::fromUTF8 ("SIDE\xc2\xb1"), juce::String ("L"), juce::String::fromUTF8 ("L\xc2\xb1"),
        juce::String ("R"), juce::String::fromUTF8 ("R\xc2\xb1")
    };
    return captions;
}

bool LimiterPanel::developerModesShown()
{
    static const bool shown = std::getenv ("KESTAL_DEVMODES") != nullptr;
    return shown;
}

// ---------------------------------------------------------------------------------------------
// Construction

void LimiterPanel::setupKnob (juce::Slider& knob, juce::Label& label, const juce::String& caption, juce::uint32 fill)
{
    knob.setSliderStyle (juce::Slider::RotaryVerticalDrag);
    knob.setTextBoxStyle (juce::Slider::TextBoxBelow, false, 56, 16);
    knob.setColour (juce::Slider::rotarySliderFillColourId, juce::Colour (fill));
    label.setText (caption, juce::dontSendNotification);
    label.setJustificationType (juce::Justification::centred);
    label.setFont (uiFont (false, 9.0f));
    addAndMakeVisible (knob);
    addAndMakeVisible (label);
}

void LimiterPanel::setupArmButton (juce::TextButton& button, juce::Label& label, const juce::String& caption,
                                   const juce::String& tooltip, bool playback)
{
    label.setText (caption, juce::dontSendNotification);
    label.setFont (uiFont (false, 9.0f));
    label.setBorderSize ({});
    label.setColour (juce::Label::textColourId, juce::Colour (armGold));
    label.setJustificationType (juce::Justification::centredRight);
    addAndMakeVisible (label);
    button.getProperties().set (ButtonStyleProperties::dogEar, true);
    button.setTooltip (tooltip);
    button.onClick = [this, &button, playback] { showArmMenu (button, playback); };
    addAndMakeVisible (button);
}

LimiterPanel::LimiterPanel (juce::AudioProcessorValueTreeState& state) : apvts (state)
{
    loudnessHistory.fill (-100.0f);

    // 2-3. Knobs.
    setupKnob (inTrimKnob, inTrimLabel, "IN TRIM", 0xffd6281f);
    setupKnob (ceilingKnob, ceilingLabel, "CEILING", 0xff8c9aa8);
    setupKnob (releaseKnob, releaseLabel, "RELEASE", 0xff8c9aa8);
    setupKnob (impactKnob, impactLabel, "IMPACT", 0xffe6ce34);
    setupKnob (stLinkKnob, stLinkLabel, "ST LINK", 0xff8c9aa8);
    setupKnob (stRelKnob, stRelLabel, "ST REL", 0xff8c9aa8);
    for (auto* knob : { &stLinkKnob, &stRelKnob })
    {
        knob->leftColour = themedColour (juce::Colour (0xff9ad119)).getARGB();
        knob->rightColour = themedColour (juce::Colour (0xffc84fc8)).getARGB();
    }

    // 4. Mode. The hidden combos hold exactly their parameters' choices (ids 1..N in choice order), so
    // the attachments' index mapping lands on the right items.
    for (int i = 0; i < LimiterModeNames::count; ++i)
        modeCombo.addItem (LimiterModeNames::names[(size_t) i], i + 1);
    modeCombo.setVisible (false);
    addAndMakeVisible (modeCombo);
    modeButton.setButtonText ("-");
    modeButton.getProperties().set (ButtonStyleProperties::dogEar, true);
    modeButton.onClick = [this] { showModeMenu(); };
    modeCombo.onChange = [this] { onModeChanged(); };
    addAndMakeVisible (modeButton);
    styleCaption (modeLabel, "MODE", 9.0f, juce::Colour (captionGrey), juce::Justification::centredRight);
    addAndMakeVisible (modeLabel);

    // 5. Quality combos and the quality button.
    const char* const ispItems[] = { "Off", "x2", "x4", "x8", "x16", "x32" };
    for (int i = 0; i < 6; ++i)
        ispCombo.addItem (ispItems[i], i + 1);
    const char* const playItems[] = { "NORMAL", "HQ", "MAX" };
    const char* const renderItems[] = { "SAME", "HQ", "MAX" };
    for (int i = 0; i < 3; ++i)
    {
        playQualityCombo.addItem (playItems[i], i + 1);
        renderQualityCombo.addItem (renderItems[i], i + 1);
    }
    addChildComponent (ispCombo);
    addChildComponent (playQualityCombo);
    addChildComponent (renderQualityCombo);
    for (int i = 0; i < 9; ++i)
        qualityCombo.addItem (qualityLabels[i], i + 1);
    const juce::String qualityTip ("Limiter quality as PLAY/RENDER. Left side is realtime playback; right side is offline render when "
                                   "the host reports non-realtime processing.");
    styleCaption (qualityLabel, "QUALITY", 8.0f, juce::Colour (captionGrey), juce::Justification::centredLeft);
    qualityLabel.setTooltip (qualityTip);
    qualityCombo.setTooltip (qualityTip);
    addChildComponent (qualityCombo);
    qualityButton.getProperties().set (ButtonStyleProperties::dogEar, true);
    qualityButton.onClick = [this] { showQualityMenu(); };
    addAndMakeVisible (qualityButton);

    // 6. PLAY and EXP.
    setupArmButton (playArmButton, playArmLabel, "PLAY", "Limiter quality during realtime PLAYBACK (x1/x2/x4 oversampling)", true);
    setupArmButton (exportArmButton, exportArmLabel, "EXP",
                    "Limiter quality for offline EXPORT/bounce (applied when the host renders non-realtime)", false);

    // 7. The halves follow the combined quality.
    qualityCombo.onChange = [this] { updateArmCaptions(); };
    updateArmCaptions();
    addAndMakeVisible (bypassButton);

    // 8. Bit depth and dither.
    bitDepthCombo.addItem ("24bit", 1);
    bitDepthCombo.addItem ("16bit", 2);
    addChildComponent (bitDepthCombo);
    styleCaption (bitDepthLabel, "BIT DEPTH", 8.0f, paletteSlot (slotDimText), juce::Justification::centred);
    addAndMakeVisible (bitDepthLabel);
    bitDepthButton.getProperties().set (ButtonStyleProperties::cycleButton, true);
    bitDepthButton.onClick = [this] {
        bitDepthCombo.setSelectedId (bitDepthCombo.getSelectedId() == 1 ? 2 : 1, juce::sendNotificationAsync);
    };
    bitDepthCombo.onChange = [this] { updateBitDepthCaption(); };
    updateBitDepthCaption();
    addAndMakeVisible (bitDepthButton);
    ditherButton.setButtonText ("DITHER");
    ditherButton.setClickingTogglesState (true);
    ditherButton.setColour (juce::TextButton::buttonOnColourId, themedColour (juce::Colour (limiterRed)).withAlpha ((juce::uint8) 0x38));
    addAndMakeVisible (ditherButton);

    // 9. History view buttons.
    historyResetButton.setButtonText ("RESET");
    historyRangeButton.setButtonText ("-24dB");
    historyZoomButton.setButtonText ("x1");
    for (auto* b : { &historyResetButton, &historyRangeButton, &historyZoomButton })
    {
        b->getProperties().set (ButtonStyleProperties::meterGlass, true);
        b->setColour (juce::TextButton::buttonColourId, themedColour (juce::Colour (glassCyan)).withAlpha ((juce::uint8) 0x29));
        addAndMakeVisible (*b);
    }
    historyResetButton.setColour (juce::TextButton::textColourOffId, paletteSlot (slotText));
    historyResetButton.onClick = [this] { resetHistoryZoom(); };
    historyRangeButton.onClick = [this] { nextHistoryRange(); };
    historyZoomButton.onClick = [this] { nextHistoryZoom(); };

    // 10. The monitor row: nine selectors following mono_monitor, DIM and polarity.
    monitorParam = apvts.getParameter ("mono_monitor");
    for (int i = 0; i < numMonitorButtons; ++i)
    {
        auto& b = monitorButtons[(size_t) i];
        b.setButtonText (monitorCaptions()[(size_t) i]);
        b.setTooltip (monitorTips[i]);
        b.getProperties().set (ButtonStyleProperties::yellowPlate, true);
        b.getProperties().set (i == 0 ? ButtonStyleProperties::monitorNeutral : ButtonStyleProperties::yellowInvert, true);
        b.setColour (juce::TextButton::textColourOnId, juce::Colour (armGold));
        b.setColour (juce::TextButton::textColourOffId, paletteSlot (slotText));
        const int value = monitorValues[(size_t) i];
        b.onClick = [this, value] { monitorClicked (value); };
        addAndMakeVisible (b);
    }
    if (monitorParam != nullptr)
    {
        monitorAttachment = std::make_unique<juce::ParameterAttachment> (*monitorParam, [this] (float x) {
            const int c = roundHalfAway (x);
            for (int i = 0; i < numMonitorButtons; ++i)
                monitorButtons[(size_t) i].setToggleState (monitorValues[(size_t) i] == c, juce::dontSendNotification);
        });
        monitorAttachment->sendInitialUpdate();
    }

    dimButton.setButtonText ("DIM");
    dimButton.getProperties().set (ButtonStyleProperties::cycleButton, true);
    dimButton.getProperties().set (ButtonStyleProperties::monitorCycle, true);
    dimButton.setTooltip ("DIM: -18 dB listening pad (monitor only - meters and renders unaffected)");
    dimButton.getProperties().set (ButtonStyleProperties::monitorGold, false);
    dimParam = apvts.getParameter ("mon_dim");
    dimButton.onClick = [this] { dimClicked(); };
    if (dimParam != nullptr)
    {
        dimAttachment = std::make_unique<juce::ParameterAttachment> (*dimParam, [this] (float x) {
            setButtonTextIfChanged (dimButton, x > 0.5f ? "DIM -18" : "DIM OFF");
            dimButton.getProperties().set (ButtonStyleProperties::monitorGold, x > 0.5f);
            dimButton.repaint();
        });
        dimAttachment->sendInitialUpdate();
    }
    addAndMakeVisible (dimButton);

    polarityButton.getProperties().set (ButtonStyleProperties::cycleButton, true);
    polarityButton.getProperties().set (ButtonStyleProperties::monitorCycle, true);
    polarityButton.setTooltip ("Polarity flip: OFF / L / R / LR - click to cycle (monitor only)");
    polarityParam = apvts.getParameter ("mon_pol");
    polarityButton.onClick = [this] { polarityClicked(); };
    if (polarityParam != nullptr)
    {
        polarityAttachment = std::make_unique<juce::ParameterAttachment> (*polarityParam, [this] (float x) {
            const int c = juce::jlimit (0, 3, roundHalfAway (x));
            setButtonTextIfChanged (polarityButton, polarityText (c));
            polarityButton.getProperties().set (ButtonStyleProperties::monitorGold, c > 0);
            polarityButton.repaint();
        });
        polarityAttachment->sendInitialUpdate();
    }
    addAndMakeVisible (polarityButton);

    // 11. History modes, bypass look, dither type.
    const char* const modeCaptions[] = { "GR", "LUFS", "BOTH" };
    const char* const modeTips[] = { "Limiter gain-reduction history", "Short-term loudness history (start -> now, whole program)",
                                     "Both overlaid" };
    for (int i = 0; i < 3; ++i)
    {
        auto& b = historyModeButtons[(size_t) i];
        b.setButtonText (modeCaptions[i]);
        b.setTooltip (modeTips[i]);
        b.setClickingTogglesState (true);
        b.getProperties().set (ButtonStyleProperties::radio, true);
        b.setColour (juce::TextButton::textColourOffId, paletteSlot (slotText));
        b.onClick = [this, i] { selectHistoryMode (i); };
        addAndMakeVisible (b);
    }
    setHistoryModeToggles();
    bypassButton.setColour (juce::TextButton::buttonOnColourId, themedColour (juce::Colour (limiterRed)));
    bypassButton.setClickingTogglesState (true);
    const char* const ditherTypes[] = { "TPDF", "HI-PASS", "SHAPED", "Optical", "HEAVY" };
    for (int i = 0; i < 5; ++i)
        ditherTypeCombo.addItem (ditherTypes[i], i + 1);
    addChildComponent (ditherTypeCombo);
    styleCaption (ditherTypeLabel, "DITHER TYPE", 8.0f, paletteSlot (slotDimText), juce::Justification::centred);
    addAndMakeVisible (ditherTypeLabel);
    ditherTypeButton.getProperties().set (ButtonStyleProperties::dogEar, true);
    ditherTypeButton.onClick = [this] { showDitherTypeMenu(); };
    addAndMakeVisible (ditherTypeButton);
    ditherTypeCombo.onChange = [this] { updateDitherTypeCaption(); };
    updateDitherTypeCaption();

    // 12. The fifteen attachments; each only when its parameter exists.
    const auto has = [this] (const char* id) { return apvts.getParameter (id) != nullptr; };
    const auto attachSlider = [&] (std::unique_ptr<SliderAttachment>& a, const char* id, juce::Slider& s) {
        if (has (id))
            a = std::make_unique<SliderAttachment> (apvts, id, s);
    };
    const auto attachCombo = [&] (std::unique_ptr<ComboBoxAttachment>& a, const char* id, juce::ComboBox& c) {
        if (has (id))
            a = std::make_unique<ComboBoxAttachment> (apvts, id, c);
    };
    const auto attachButton = [&] (std::unique_ptr<ButtonAttachment>& a, const char* id, juce::Button& b) {
        if (has (id))
            a = std::make_unique<ButtonAttachment> (apvts, id, b);
    };
    attachSlider (inTrimAttachment, "lim_ingain", inTrimKnob);
    attachSlider (ceilingAttachment, "lim_ceil", ceilingKnob);
    attachSlider (releaseAttachment, "lim_release", releaseKnob);
    attachSlider (impactAttachment, "lim_transient", impactKnob);
    impactKnob.updateText();
    attachSlider (stLinkAttachment, "lim_link", stLinkKnob);
    attachSlider (stRelAttachment, "lim_st_rel", stRelKnob);
    attachCombo (modeAttachment, "lim_mode", modeCombo);
    attachCombo (ispAttachment, "lim_os", ispCombo);
    attachCombo (qualityAttachment, "lim_quality", qualityCombo);
    attachCombo (playQualityAttachment, "lim_play_quality", playQualityCombo);
    attachCombo (renderQualityAttachment, "lim_render_quality", renderQualityCombo);
    attachButton (bypassAttachment, "lim_bypass", bypassButton);
    attachCombo (bitDepthAttachment, "lim_bitdepth", bitDepthCombo);
    attachButton (ditherAttachment, "lim_dither_en", ditherButton);
    attachCombo (ditherTypeAttachment, "lim_dither_type", ditherTypeCombo);

    // 13. Captions from the current values.
    updateDitherTypeCaption();
    if (auto* mode = apvts.getRawParameterValue ("lim_mode"))
    {
        const int index = juce::jlimit (0, LimiterModeNames::count - 1, roundHalfAway (mode->load()));
        modeButton.setButtonText (LimiterModeNames::names[(size_t) index]);
    }

    // 14. History ring and ticks.
    grHistory.fill (0.0f);
    grHistoryWriteIndex = 0;
    startTimer (33);
    vsyncPacer.attach (this, [this] { timerCallback(); });
}

LimiterPanel::~LimiterPanel()
{
    stopTimer();
    vsyncPacer.detach();
}

// ---------------------------------------------------------------------------------------------
// Captions

void LimiterPanel::setButtonTextIfChanged (juce::TextButton& button, const juce::String& text)
{
    if (button.getButtonText() != text)
    {
        button.setButtonText (text);
        button.repaint();
    }
}

int LimiterPanel::combinedQualityIndex() const
{
    const int id = qualityCombo.getSelectedId();
    if (id < 1)
        return 0;
    if (id > 9)
        return 8;
    return id - 1;
}

void LimiterPanel::updateArmCaptions()
{
    const int q = combinedQualityIndex();
    setButtonTextIfChanged (playArmButton, halfLabels[q / 3]);
    setButtonTextIfChanged (exportArmButton, halfLabels[q % 3]);
}

void LimiterPanel::updateBitDepthCaption()
{
    bitDepthButton.setButtonText (bitDepthCombo.getSelectedId() == 2 ? "16bit" : "24bit");
}

void LimiterPanel::updateDitherTypeCaption()
{
    const int id = ditherTypeCombo.getSelectedId();
    if (id > 0)
        ditherTypeButton.setButtonText (ditherTypeCombo.getItemText (id - 1));
}

// ---------------------------------------------------------------------------------------------
// Mode and the CLEAN memory

void LimiterPanel::moveInOneGesture (juce::RangedAudioParameter* param, float normalised)
{
    if (param == nullptr || std::abs (param->getValue() - normalised) <= 0.0001f)
        return;
    param->beginChangeGesture();
    param->setValueNotifyingHost (normalised);
    param->endChangeGesture();
}

void LimiterPanel::onModeChanged()
{
    const int id = modeCombo.getSelectedId();
    if (id >= 1 && id <= LimiterModeNames::count)
        setButtonTextIfChanged (modeButton, LimiterModeNames::names[(size_t) (id - 1)]);

    const bool clean = id == 5;
    impactKnob.setEnabled (! clean);
    impactLabel.setEnabled (! clean);

    const bool applyingState = isStateBeingApplied && isStateBeingApplied();
    auto& state = apvts.state;
    const bool saved = state.hasProperty ("preCleanLink");
    if (! applyingState)
    {
        if (clean && ! saved)
        {
            for (const auto& slot : cleanSlots)
                if (auto* param = apvts.getParameter (slot.paramId))
                {
                    state.setProperty (slot.property, (double) param->getValue(), nullptr);
                    moveInOneGesture (param, slot.target);
                }
        }
        else if (! clean && saved)
        {
            for (const auto& slot : cleanSlots)
            {
                const auto value = (float) (double) state.getProperty (slot.property, (double) slot.target);
                moveInOneGesture (apvts.getParameter (slot.paramId), value);
                state.removeProperty (slot.property, nullptr);
            }
        }
    }

    for (juce::Component* c : { (juce::Component*) &stLinkKnob, (juce::Component*) &stLinkLabel, (juce::Component*) &stRelKnob,
                                (juce::Component*) &stRelLabel })
        c->setEnabled (! clean);
    repaint();
}

// ---------------------------------------------------------------------------------------------
// Menus

juce::PopupMenu LimiterPanel::buildModeMenu() const
{
    juce::PopupMenu menu;
    const int current = modeCombo.getSelectedId();
    for (int index = 1; index < LimiterModeNames::count; ++index)
    {
        if (index == 4)
            menu.addSeparator();
        auto text = juce::String (LimiterModeNames::names[(size_t) index]) + juce::String::fromUTF8 ("  \xe2\x80\x94  MODE: ")
                  + LimiterModeNames::descriptions[(size_t) index];
        const juce::String internal (LimiterModeNames::internalNames[(size_t) index]);
        if (developerModesShown() && internal.isNotEmpty())
            text << "   (" << internal << ")";
        menu.addItem (index + 1, text, true, current == index + 1);
    }
    addBottomPad (menu);
    return menu;
}

void LimiterPanel::handleModeMenuResult (int id)
{
    if (id >= 1 && id <= LimiterModeNames::count)
        modeCombo.setSelectedId (id, juce::sendNotificationAsync);
}

std::function<void (int)> LimiterPanel::modeMenuHandler()
{
    return [safe = juce::Component::SafePointer<LimiterPanel> (this)] (int id) {
        if (safe != nullptr && id > 0)
            safe->handleModeMenuResult (id);
    };
}

void LimiterPanel::showModeMenu()
{
    buildModeMenu().showMenuAsync (juce::PopupMenu::Options().withTargetComponent (&modeButton), modeMenuHandler());
}

juce::PopupMenu LimiterPanel::buildQualityMenu() const
{
    juce::PopupMenu menu;
    const int current = qualityCombo.getSelectedId();
    for (int i = 0; i < 9; ++i)
        menu.addItem (i + 1, juce::String (qualityLabels[i]) + "\t" + qualityTexts[i], true, current == i + 1);
    addBottomPad (menu);
    return menu;
}

void LimiterPanel::handleQualityMenuResult (int id)
{
    if (id >= 1 && id <= 9)
        qualityCombo.setSelectedId (id, juce::sendNotificationAsync);
}

std::function<void (int)> LimiterPanel::qualityMenuHandler()
{
    return [safe = juce::Component::SafePointer<LimiterPanel> (this)] (int id) {
        if (safe != nullptr && id > 0)
            safe->handleQualityMenuResult (id);
    };
}

void LimiterPanel::showQualityMenu()
{
    buildQualityMenu().showMenuAsync (juce::PopupMenu::Options().withTargetComponent (&qualityButton), qualityMenuHandler());
}

juce::PopupMenu LimiterPanel::buildDitherTypeMenu() const
{
    juce::PopupMenu menu;
    const int current = ditherTypeCombo.getSelectedId();
    for (int i = 0; i < ditherTypeCombo.getNumItems(); ++i)
    {
        const int id = ditherTypeCombo.getItemId (i);
        menu.addItem (id, ditherTypeCombo.getItemText (i), true, id == current);
    }
    addBottomPad (menu);
    return menu;
}

void LimiterPanel::handleDitherTypeMenuResult (int id)
{
    if (id > 0 && id <= ditherTypeCombo.getNumItems())
        ditherTypeCombo.setSelectedId (id, juce::sendNotificationAsync);
}

std::function<void (int)> LimiterPanel::ditherTypeMenuHandler()
{
    return [safe = juce::Component::SafePointer<LimiterPanel> (this)] (int id) {
        if (safe != nullptr && id > 0)
            safe->handleDitherTypeMenuResult (id);
    };
}

void LimiterPanel::showDitherTypeMenu()
{
    buildDitherTypeMenu().showMenuAsync (juce::PopupMenu::Options().withTargetComponent (&ditherTypeButton), ditherTypeMenuHandler());
}

juce::PopupMenu LimiterPanel::buildArmMenu (bool playback) const
{
    juce::PopupMenu menu;
    const int q = combinedQualityIndex();
    const int half = playback ? q / 3 : q % 3;
    const auto* descriptions = playback ? playArmDescriptions : exportArmDescriptions;
    for (int i = 0; i < 3; ++i)
        menu.addItem (i + 1, juce::String (halfLabels[i]) + "  -  " + descriptions[i], true, i == half);
    if (! playback)
    {
        // The print switches: read when the menu opens.
        const auto* processor = chainProcessorOf (apvts);
        const bool print = processor != nullptr && processor->monPrintExport.load();
        const bool sectionOff = processor != nullptr && processor->monSectionOff.load();
        const auto* unity = apvts.getParameter ("unity_render");
        const bool unityPrint = unity != nullptr && unity->getValue() > 0.5f;
        addDoubleRule (menu, 9001);
        menu.addSectionHeader ("MONITOR PRINT");
        menu.addItem (4,
                      "ON  -  CAUTION: the monitor selection (MONO / SIDE / L / R...) prints into the bounce. The monitor row lights "
                      "WHITE while armed",
                      true, print);
        menu.addItem (5, "OFF  -  bounces are always full STEREO, whatever the monitor row shows (safe default)", true, ! print);
        menu.addSeparator();
        menu.addItem (6, "MONITOR BYPASS  -  selector / DIM / phase go gray and inert; audio passes untouched", true, sectionOff);
        menu.addSeparator();
        menu.addSectionHeader ("UNITY PRINT");
        menu.addItem (7, "ON  -  CAUTION: the UNITY gain prints into the bounce, so the export leaves at the INPUT's loudness", true,
                      unityPrint);
        menu.addItem (8, "OFF  -  UNITY is a listening aid only; bounces are unaffected (safe default)", true, ! unityPrint);
    }
    addBottomPad (menu);
    return menu;
}

void LimiterPanel::handleArmMenuResult (bool playback, int id)
{
    if (! playback && id >= 4 && id <= 8)
    {
        auto* processor = chainProcessorOf (apvts);
        if (id == 4 || id == 5)
        {
            if (processor != nullptr)
                processor->monPrintExport.store (id == 4);
        }
        else if (id == 6)
        {
            if (processor != nullptr)
            {
                // Switching the section off leaves the row on STEREO, DIM OFF and polarity OFF.
                if (! processor->monSectionOff.load())
                    for (auto* param : { monitorParam, dimParam, polarityParam })
                        if (param != nullptr)
                            writeInOneGesture (*param, param->convertTo0to1 (0.0f));
                processor->monSectionOff.store (! processor->monSectionOff.load());
            }
        }
        else if (auto* unity = apvts.getParameter ("unity_render"))
        {
            unity->setValueNotifyingHost (id == 7 ? 1.0f : 0.0f);
        }
        refreshPrintArm();
        return;
    }
    if (id < 1 || id > 3)
        return;
    const int q = combinedQualityIndex();
    const int p = q / 3, r = q % 3;
    const int newId = playback ? 3 * (id - 1) + r + 1 : 3 * p + id;
    qualityCombo.setSelectedId (newId, juce::sendNotificationSync);
}

std::function<void (int)> LimiterPanel::armMenuHandler (bool playback)
{
    return [safe = juce::Component::SafePointer<LimiterPanel> (this), playback] (int id) {
        if (safe != nullptr && id > 0)
            safe->handleArmMenuResult (playback, id);
    };
}

void LimiterPanel::showArmMenu (juce::TextButton& target, bool playback)
{
    buildArmMenu (playback).showMenuAsync (juce::PopupMenu::Options().withTargetComponent (&target), armMenuHandler (playback));
}

// ---------------------------------------------------------------------------------------------
// Monitor row

void LimiterPanel::monitorClicked (int value)
{
    if (monitorParam == nullptr)
        return;
    const int c = plainIndex (*monitorParam);
    const int next = (value == c && value > 0) ? 0 : value;
    writeInOneGesture (*monitorParam, monitorParam->convertTo0to1 ((float) next));
}

void LimiterPanel::dimClicked()
{
    if (dimParam == nullptr)
        return;
    writeInOneGesture (*dimParam, dimParam->getValue() > 0.5f ? 0.0f : 1.0f);
}

void LimiterPanel::polarityClicked()
{
    if (polarityParam == nullptr)
        return;
    const int c = plainIndex (*polarityParam);
    writeInOneGesture (*polarityParam, polarityParam->convertTo0to1 ((float) ((c + 1) % 4)));
}

void LimiterPanel::refreshPrintArm()
{
    const auto* processor = chainProcessorOf (apvts);
    monitorPrintShown = processor != nullptr && processor->monPrintExport.load();
    monitorSectionOff = processor != nullptr && processor->monSectionOff.load();
    for (auto& b : monitorButtons)
    {
        b.getProperties().set (ButtonStyleProperties::printArm, monitorPrintShown);
        refreshMonitorDead (b);
    }
    refreshMonitorDead (dimButton);
    refreshMonitorDead (polarityButton);
}

void LimiterPanel::refreshMonitorDead (juce::Button& button)
{
    button.getProperties().set (ButtonStyleProperties::monitorDead, monitorSectionOff);
    button.setInterceptsMouseClicks (! monitorSectionOff, ! monitorSectionOff);
    button.repaint();
}

// ---------------------------------------------------------------------------------------------
// History view controls

void LimiterPanel::setHistoryModeToggles()
{
    for (int i = 0; i < 3; ++i)
        historyModeButtons[(size_t) i].setToggleState (historyMode == i, juce::dontSendNotification);
}

void LimiterPanel::selectHistoryMode (int m)
{
    m = juce::jlimit (0, 2, m);
    historyMode = historyModeSaved = m;
    setHistoryModeToggles();
    repaint();
    if (onHistoryModeChanged)
        onHistoryModeChanged();
}

void LimiterPanel::nextHistoryRange()
{
    const int current = roundHalfAway (historyRangeDb);
    int next = -18;
    switch (current)
    {
        case -3: next = -24; break;
        case -6: next = -3; break;
        case -12: next = -6; break;
        case -18: next = -12; break;
        default: break;
    }
    historyRangeDb = (float) next;
    setButtonTextIfChanged (historyRangeButton, "-" + juce::String (-next) + "dB");
    repaint();
}

void LimiterPanel::nextHistoryZoom()
{
    historyZoomIndex = (historyZoomIndex + 1) % 5;
    const float factor = zoomFactors[historyZoomIndex];
    historyZoom = 1.0f / factor;
    setButtonTextIfChanged (historyZoomButton, historyZoomIndex == 1 ? juce::String ("x1.5") : "x" + juce::String ((int) factor));
    repaint();
}

void LimiterPanel::resetHistoryZoom()
{
    historyRangeDb = -24.0f;
    historyZoom = 1.0f;
    historyZoomIndex = 0;
    setButtonTextIfChanged (historyRangeButton, "-24dB");
    setButtonTextIfChanged (historyZoomButton, "x1");
    repaint();
}

void LimiterPanel::syncHistoryModeButtons()
{
    const auto* power = apvts.getRawParameterValue ("lim_power");
    const bool powered = power == nullptr || power->load() > 0.5f;
    int wanted = historyModeSaved;
    if (! powered)
        wanted = 1;
    else if (! loudnessEnabled)
        wanted = 0;
    historyModeButtons[0].setEnabled (powered);
    historyModeButtons[1].setEnabled (! powered || loudnessEnabled);
    historyModeButtons[2].setEnabled (powered && loudnessEnabled);
    if (wanted != historyMode)
    {
        historyMode = wanted;
        setHistoryModeToggles();
        repaint();
    }
}

// ---------------------------------------------------------------------------------------------
// Face, layout and tick

void LimiterPanel::paint (juce::Graphics&) {}
void LimiterPanel::resized() {}

juce::String LimiterPanel::getTipKeyAt (juce::Point<int>)
{
    return {};
}

void LimiterPanel::timerCallback()
{
    if (const auto* processor = chainProcessorOf (apvts))
        if (processor->monPrintExport.load() != monitorPrintShown || processor->monSectionOff.load() != monitorSectionOff)
            refreshPrintArm();
    if (! vsyncPacer.admitTick (clock()))
        return;
    syncHistoryModeButtons();
    const auto setDisplay = [] (StereoLinkKnob& knob, const std::atomic<float>* raw) {
        const float v = raw != nullptr ? juce::jlimit (0.0f, 1.0f, raw->load()) : 0.0f;
        if (v != knob.displayValue)
        {
            knob.displayValue = v;
            knob.repaint();
        }
    };
    setDisplay (stLinkKnob, apvts.getRawParameterValue ("lim_link"));
    setDisplay (stRelKnob, apvts.getRawParameterValue ("lim_st_rel"));
}
