#include "ui/panels/LimiterPanel.h"

#include "processor/MasteringChainProcessor.h"
#include "processor/ParameterLayout.h"
#include "ui/foundation/Fonts.h"
#include "ui/foundation/MasteringLookAndFeel.h"
#include "ui/foundation/MeterWell.h"
#include "ui/foundation/PanelSetup.h"
#include "ui/foundation/StyleProperties.h"
#include "ui/editor/FpsProbe.h"
#include "ui/foundation/TextHelpers.h"
#include "ui/foundation/ThemePalette.h"
#include "ui/panels/InputTrimStrip.h"

#include <cmath>
#include <cstdlib>
#include <cstring>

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

// "Ø", a narrow gap, then the polarity by mon_pol choice. The gap is two no-break spaces: the
// embedded faces have no thin space (it would draw as a missing-glyph box), and two of their
// no-break spaces are about as wide as two thin spaces.
juce::String polarityText (int c)
{
    static const char* const names[] = { "OFF", "L", "R", "LR" };
    return juce::String::fromUTF8 ("\xc3\x98\xc2\xa0\xc2\xa0") + names[juce::jlimit (0, 3, c)];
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
    setupCaptionedKnob (*this, knob, label, caption, juce::Colour (fill), 56, 16, uiFont (false, 9.0f));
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
    attachIfPresent (apvts, inTrimAttachment, "lim_ingain", inTrimKnob);
    attachIfPresent (apvts, ceilingAttachment, "lim_ceil", ceilingKnob);
    attachIfPresent (apvts, releaseAttachment, "lim_release", releaseKnob);
    attachIfPresent (apvts, impactAttachment, "lim_transient", impactKnob);
    impactKnob.updateText();
    attachIfPresent (apvts, stLinkAttachment, "lim_link", stLinkKnob);
    attachIfPresent (apvts, stRelAttachment, "lim_st_rel", stRelKnob);
    attachIfPresent (apvts, modeAttachment, "lim_mode", modeCombo);
    attachIfPresent (apvts, ispAttachment, "lim_os", ispCombo);
    attachIfPresent (apvts, qualityAttachment, "lim_quality", qualityCombo);
    attachIfPresent (apvts, playQualityAttachment, "lim_play_quality", playQualityCombo);
    attachIfPresent (apvts, renderQualityAttachment, "lim_render_quality", renderQualityCombo);
    attachIfPresent (apvts, bypassAttachment, "lim_bypass", bypassButton);
    attachIfPresent (apvts, bitDepthAttachment, "lim_bitdepth", bitDepthCombo);
    attachIfPresent (apvts, ditherAttachment, "lim_dither_en", ditherButton);
    attachIfPresent (apvts, ditherTypeAttachment, "lim_dither_type", ditherTypeCombo);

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
    grHistoryClockMs = -1.0;
    grHistoryPendingDb = 0.0f;
    startTimer (33);
    vsyncPacer.attach (this, [this] { timerCallback(); });

    // 15. The GR bar, drawn by the gauge thread through its hooks.
    installBarHooks();
    addAndMakeVisible (grBar);
}

LimiterPanel::~LimiterPanel()
{
    stopTimer();
    vsyncPacer.detach();
    grBar.onUpdate = nullptr;
    grBar.onRender = nullptr;
    grBar.onCapture = nullptr;
    grBar.paintBackdrop = nullptr;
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
// Helpers of the face

namespace
{
// An integer spin lock taken by exchange and released by storing 0.
struct ScopedIntSpinLock
{
    explicit ScopedIntSpinLock (std::atomic<juce::int32>& l) : lock (l)
    {
        while (lock.exchange (1, std::memory_order_acquire) != 0)
            juce::Thread::yield();
    }
    ~ScopedIntSpinLock() { lock.store (0, std::memory_order_release); }
    std::atomic<juce::int32>& lock;
};

juce::Colour slotAlpha (int slot, int alpha) { return paletteSlot (slot).withAlpha ((juce::uint8) alpha); }

juce::Colour themed (juce::uint32 argb) { return themedColour (juce::Colour (argb)); }

juce::String oneDecimal (float v) { return juce::String (v, 1); }

// Loudness to y: 0 LUFS at the top, -36 LUFS and below at the bottom.
float loudnessY (float lufs, float top, float height)
{
    const float r = lufs < -36.0f ? 1.0f : lufs > 0.0f ? 0.0f : lufs / -36.0f;
    return top + r * height;
}

juce::uint64 floatBits (float v)
{
    juce::uint32 bits = 0;
    std::memcpy (&bits, &v, sizeof (bits));
    return bits;
}

constexpr int historyLength = 300;
constexpr int maxLoudnessEntries = 600;
} // namespace

juce::uint32 LimiterPanel::panelBlack (int theme) { return unitPanelFaceDesign (theme); }

float LimiterPanel::rawValue (const char* id, float fallback) const
{
    const auto* value = apvts.getRawParameterValue (id);
    return value != nullptr ? value->load() : fallback;
}

bool LimiterPanel::limiterPowered() const { return rawValue ("lim_power", 1.0f) > 0.5f; }
bool LimiterPanel::limiterBypassed() const { return rawValue ("lim_bypass", 0.0f) > 0.5f; }

bool LimiterPanel::historySpansY (juce::Rectangle<float> history, int y)
{
    return history.getWidth() > 0.0f && history.getHeight() > 0.0f && (float) y >= history.getY() && (float) y < history.getBottom();
}

int LimiterPanel::grHistoryIndex (int writeIndex, int i, int n)
{
    const int k = (writeIndex + i - n) % historyLength;
    return k < 0 ? k + historyLength : k;
}

float LimiterPanel::smoothedLoudness (const float* values, int n, int i)
{
    const float v = values[i];
    if (i <= 0 || i >= n - 1)
        return v;
    const float before = values[i - 1], after = values[i + 1];
    const bool dip = v < before - 3.0f && v < after - 3.0f;
    const bool peak = v > before + 3.0f && v > after + 3.0f;
    if (dip || peak)
        return v;
    return 0.25f * before + 0.5f * v + 0.25f * after;
}

juce::String LimiterPanel::loudnessValueText (float lufs)
{
    return lufs <= -90.0f ? juce::String::fromUTF8 ("\xe2\x80\x93") : oneDecimal (lufs);
}

juce::String LimiterPanel::maxLineText (float maxMomentary, float maxShortTerm, float plr)
{
    const auto up = juce::String::fromUTF8 ("\xe2\x86\x91");
    juce::String text;
    if (maxMomentary > -90.0f)
        text << "M" << up << oneDecimal (maxMomentary) << "  ";
    if (maxShortTerm > -90.0f)
        text << "S" << up << oneDecimal (maxShortTerm) << "  ";
    if (plr > 0.0f)
        text << "PLR " << oneDecimal (plr);
    return text.trimEnd();
}

juce::String LimiterPanel::spanText (int mode, int count, double stepSec, float zoom)
{
    if (mode == 0)
        return oneDecimal (zoom * 10.0f) + "s";
    const auto seconds = (juce::int64) std::llround ((double) juce::jlimit (0, maxLoudnessEntries, count) * stepSec);
    return juce::String (seconds / 60) + ":" + juce::String (seconds % 60).paddedLeft ('0', 2);
}

juce::String LimiterPanel::zoomText (float zoom, float rangeDb)
{
    return "X" + oneDecimal (1.0f / std::max (zoom, 0.01f)) + "  Y" + oneDecimal (24.0f / std::max (std::abs (rangeDb), 1.0f));
}

juce::String LimiterPanel::unityText (float gainDb)
{
    return juce::String ("UNITY ") + (gainDb >= 0.0f ? "+" : "") + oneDecimal (gainDb) + " dB";
}

juce::Rectangle<float> LimiterPanel::spanTextArea() const
{
    const auto reset = historyResetButton.getBounds().toFloat();
    return { reset.getCentreX() - 54.0f, reset.getY() - 31.0f, 108.0f, 15.0f };
}

LimiterPanel::HistoryPlan LimiterPanel::planHistory() const
{
    HistoryPlan plan;
    plan.showGr = historyMode == 0 || historyMode == 2 || (historyMode == 1 && ! loudnessEnabled);
    plan.showLoudness = (historyMode == 1 || historyMode == 2) && loudnessEnabled;

    if (plan.showGr)
    {
        const float step = historyRangeDb > -16.0f ? -3.0f : historyRangeDb > -30.0f ? -6.0f : -12.0f;
        for (float v = 0.0f; v >= historyRangeDb + 0.1f && plan.numGrid < (int) plan.gridDb.size(); v += step)
            plan.gridDb[(size_t) plan.numGrid++] = v;
        plan.grSamples = juce::jlimit (8, historyLength, (int) (historyZoom * (float) historyLength));
        plan.grMarker = grNowDb < -0.2f;
    }
    else
    {
        // Without GR: the loudness scale's three lines.
        plan.gridDb = { -9.0f, -18.0f, -27.0f };
        plan.numGrid = 3;
    }

    const int count = juce::jlimit (0, maxLoudnessEntries, (int) loudnessHistoryCount);
    if (plan.showLoudness && count > 1)
    {
        plan.loudnessPoints = count;
        plan.shortTermText = "S " + loudnessValueText (shortTermNowLufs);
        plan.integratedText = "I " + loudnessValueText (integratedLufs);
        if (maxMomentaryLufs > -90.0f || plrDb > 0.0f)
            plan.maxLine = maxLineText (maxMomentaryLufs, maxShortTermLufs, plrDb);
    }
    plan.spanText = spanText (historyMode, count, (double) loudnessHistoryStepSec, historyZoom);
    plan.zoomText = zoomText (historyZoom, historyRangeDb);
    if (unityActive)
        plan.unityText = unityText (unityGainDb);
    return plan;
}

// ---------------------------------------------------------------------------------------------
// The GR bar's gauge

void LimiterPanel::installBarHooks()
{
    grBar.paintBackdrop = [] (juce::Graphics& g, juce::Rectangle<int> bounds) {
        g.setColour (themed (panelBlack (currentThemeIndex.load())));
        g.fillRect (bounds);
    };
    grBar.onUpdate = [this] { return gaugeGrChanged.exchange (false, std::memory_order_relaxed); };
    grBar.onCapture = [this] {
        const float range = historyRangeDb, scaleHeight = historyArea.getHeight(), textWidth = readoutSpareWidth;
        if (range == grBarRangeDb.load() && scaleHeight == grBarScaleHeight.load() && textWidth == grBarTextWidth.load())
            return;
        grBarRangeDb.exchange (range);
        grBarScaleHeight.exchange (scaleHeight);
        grBarTextWidth.exchange (textWidth);
        ++grBar.generation;
    };
    grBar.onRender = [this] (juce::Graphics& g, juce::Rectangle<int>) {
        juce::Rectangle<float> box;
        {
            const ScopedIntSpinLock lock (grBarLock);
            box = grBarReadoutArea;
        }
        paintReadout (g, box, gaugeGrNowDb.load (std::memory_order_relaxed), gaugeGrHeldDb.load (std::memory_order_relaxed),
                      grBarRangeDb.load(), grBarScaleHeight.load(), grBarTextWidth.load());
    };
}

// ---------------------------------------------------------------------------------------------
// Layout

void LimiterPanel::resized()
{
    const int W = getWidth(), H = getHeight();
    for (auto* combo : { &modeCombo, &qualityCombo, &playQualityCombo, &renderQualityCombo, &ispCombo, &bitDepthCombo, &ditherTypeCombo })
        combo->setBounds ({});
    // Captions and the quality button that the face does not show.
    for (auto* c : { (juce::Component*) &qualityButton, (juce::Component*) &qualityLabel, (juce::Component*) &bitDepthLabel,
                     (juce::Component*) &ditherTypeLabel })
        c->setBounds ({});

    // Columns: the GR bar, a 4 px gap, the history and the controls.
    int d = W < 7 ? 0 : W - 6;
    d -= std::min (d, 24);
    d -= std::min (d, 4);
    const int h = d < 605 ? std::min (d, 160) : std::min (d, d - 444);
    d -= h;
    const int historyHeight = std::max (0, H - 6);
    historyArea = { (float) (d + 5), 5.0f, (float) h, (float) historyHeight };
    const int historyLeft = d + 5, historyRight = d + 5 + h, historyBottom = 5 + historyHeight;

    // History buttons.
    const auto pillFont = uiFont (false, 9.5f);
    int x = historyLeft + 4;
    for (auto& b : historyModeButtons)
    {
        const int w = (int) std::ceil (pillFont.getStringWidthFloat (b.getButtonText())) + 12;
        b.setBounds (x, 8, w, 13);
        x += w + 3;
    }
    historyResetButton.setBounds (historyLeft + 5, historyBottom - 24, 66, 22);
    historyRangeButton.setBounds (std::max (0, historyRight - 60), historyBottom - 24, 56, 22);
    historyZoomButton.setBounds (std::max (0, historyRight - 60), historyBottom - 50, 56, 22);

    // GR column.
    const float barWidth = (float) std::max (0, std::min (W - 6, 24) - 4);
    readoutArea = { (float) historyRight + ((float) (W - historyRight) - barWidth) / 2.0f, 5.0f, barWidth, (float) std::max (0, H - 10) };
    readoutSpareWidth = (float) (W - historyRight - 4);
    grBar.setBounds (historyRight, 5, std::max (1, W - historyRight), std::max (1, H - 10));
    {
        const ScopedIntSpinLock lock (grBarLock);
        grBarReadoutArea = readoutArea - grBar.getPosition().toFloat();
    }

    // Header.
    const int cw = std::max (0, d - 4);
    const int hh = std::max (0, std::min (H - 6, 25));
    headerArea = { 3, 3, cw, hh };
    powerLedArea = { 14.0f, std::floor ((float) hh / 2.0f), 6.0f, 6.0f };
    bypassButton.setBounds (std::max (0, cw - 65), std::max (0, hh / 2 - 4), 62, 15);

    // Settings row.
    const int r = std::max (0, std::min (H - 6 - hh, 15));
    const int labelY = hh + 3, buttonY = hh + 4, buttonH = std::max (0, r - 2);
    static const char* const modeWidest[] = { "STANDARD", "PRESSURE" };
    static const char* const ditherWidest[] = { "DITHER" };
    static const char* const typeWidest[] = { "TPDF", "HI-PASS", "SHAPED", "Optical", "HEAVY" };
    static const char* const halfWidest[] = { "NORM", "SAME", "MAX", "HQ" };
    const int m = measurePillWidth (modeWidest, 2), dw = measurePillWidth (ditherWidest, 1);
    const int tw = measurePillWidth (typeWidest, 5), qw = measurePillWidth (halfWidest, 4);
    const int o = std::max (0, cw - m - dw - tw - 2 * qw - 136) / 4;
    const int C = m + dw + tw + 3 * o + 79;
    modeLabel.setBounds (o + 3, labelY, 34, r);
    modeButton.setBounds (o + 38, buttonY, m - 2, buttonH);
    dividerX[0] = (float) (o + m + 37 + o / 2);
    ditherButton.setBounds (2 * o + m + 38, buttonY, dw - 2, buttonH);
    bitDepthButton.setBounds (2 * o + m + dw + 40, buttonY, 36, buttonH);
    ditherTypeButton.setBounds (2 * o + m + dw + 80, buttonY, tw - 2, buttonH);
    dividerX[1] = (float) (2 * o + m + dw + tw + 79 + o / 2);
    playArmLabel.setBounds (C, labelY, 28, r);
    playArmButton.setBounds (C + 31, buttonY, qw - 2, buttonH);
    exportArmLabel.setBounds (C + qw + 34, labelY, 24, r);
    exportArmButton.setBounds (C + qw + 61, buttonY, qw - 2, buttonH);

    // Monitor row; its top edge is the panel's own rule.
    const int g = std::max (0, std::min (H - 6 - hh - r, 10));
    const int mh = std::max (0, std::min (H - 6 - hh - r - g, 22));
    monitorRowArea = { 3, std::max (0, H - 3 - mh), cw, mh };
    sectionRuleY = monitorRowArea.getY();
    const auto rowFont = monoFont (false, 10.5f);
    const int rowY = monitorRowArea.getY() + (mh - 13) / 2;
    const int dimWidth = std::min ((int) std::ceil (std::max (rowFont.getStringWidthFloat ("DIM OFF"), rowFont.getStringWidthFloat ("DIM -18"))) + 18,
                                   std::max (0, cw - 2));
    dimButton.setBounds (3, rowY, dimWidth, 13);
    const int polarityX = 3 + dimWidth + 3;
    polarityButton.setBounds (polarityX, rowY, juce::jlimit (0, 40, monitorRowArea.getRight() - polarityX), 13);
    // Selectors from the right edge leftwards, each with a 3 px gap on its right.
    static const int labelAdjust[] = { 0, 5, 7, 2, 2, -4, -4, -4, -4 };
    int right = monitorRowArea.getRight();
    const int leftLimit = polarityButton.getRight();
    for (int i = numMonitorButtons - 1; i >= 0; --i)
    {
        const auto& text = monitorCaptions()[(size_t) i];
        const int textWidth = std::max (8, (int) std::ceil (rowFont.getStringWidthFloat (text)));
        int slot = textWidth + (text.length() <= 2 ? 18 : 14) + labelAdjust[i] + 3;
        slot = juce::jlimit (0, std::max (0, right - leftLimit), slot);
        monitorButtons[(size_t) i].setBounds (right - slot, rowY, std::max (0, slot - 3), 13);
        right -= slot;
    }

    // Knob row: six equal columns.
    const int columnWidth = std::max (1, cw / 6);
    const int knobTop = hh + r + g - 3;
    juce::Slider* const knobs[] = { &inTrimKnob, &ceilingKnob, &releaseKnob, &impactKnob, &stLinkKnob, &stRelKnob };
    juce::Label* const captions[] = { &inTrimLabel, &ceilingLabel, &releaseLabel, &impactLabel, &stLinkLabel, &stRelLabel };
    for (int i = 0; i < 6; ++i)
    {
        const int columnX = 3 + i * columnWidth;
        const int w = i == 5 ? std::max (1, cw - 5 * columnWidth) : columnWidth;
        knobs[i]->setBounds (columnX + w / 2 - 27, knobTop, 54, 70);
        captions[i]->setBounds (columnX, knobTop + 70, w, 12);
    }
}

// ---------------------------------------------------------------------------------------------
// Painting

void LimiterPanel::paint (juce::Graphics& g)
{
    const double started = juce::Time::getMillisecondCounterHiRes();
    const bool powered = limiterPowered();

    // 1. Panel black.
    g.fillAll (themed (panelBlack (currentThemeIndex.load())));

    // 2. The monitor row's rule (ending at the history when the history spans its height) and caption.
    if (! monitorRowArea.isEmpty())
    {
        const int y = monitorRowArea.getY();
        const float end = historySpansY (historyArea, y) ? historyArea.getX() : (float) getWidth();
        g.setColour (slotAlpha (slotOutline, 0xb2));
        g.fillRect (0.0f, (float) y, end, 1.0f);
        const auto stereo = monitorButtons[0].getBounds();
        const juce::Rectangle<int> caption (stereo.getX() - 4 - 58, stereo.getY(), 58, stereo.getHeight());
        if (caption.getX() >= polarityButton.getRight() + 2)
        {
            g.setColour (themed (0xff8a94a0));
            g.setFont (monoFont (false, 9.0f));
            g.drawText ("MONITOR", caption, juce::Justification::centredRight, false);
        }
    }

    // 3. Top and right edges.
    g.setColour (slotAlpha (slotOutline, 0xb2));
    g.fillRect (0, 0, getWidth(), 1);
    g.fillRect (getWidth() - 1, 0, 1, getHeight());

    // 4. Header plate.
    const auto plate = juce::Rectangle<int>::leftTopRightBottom (0, 1, headerArea.getRight(), headerArea.getBottom());
    g.setColour (paletteSlot (slotPopupMenuBase));
    g.fillRect (plate);

    // 5. Title beside the lamp.
    {
        const float x = powerLedArea.getRight() + 8.0f;
        const float end = std::min ((float) headerArea.getRight(), (float) bypassButton.getX() - 4.0f);
        g.setFont (uiFont (false, 13.0f));
        g.setColour (powered ? slotAlpha (slotText, 0xb8) : slotAlpha (slotDimText, 0x80));
        g.drawText ("MASTER LIMITER", juce::Rectangle<float> (x, powerLedArea.getCentreY() - 8.0f, std::max (0.0f, end - x), 16.0f),
                    juce::Justification::centredLeft, true);
    }

    // 6. Settings-row dividers.
    if (dividerX[0] > 0.0f && modeButton.getHeight() > 0)
    {
        g.setColour (slotAlpha (slotOutline, 0xa6));
        for (const float x : dividerX)
            g.fillRect (x, (float) modeButton.getY() + 1.0f, 1.0f, (float) modeButton.getHeight() - 2.0f);
    }

    // 7. Power lamp.
    drawStatusLed (g, powered, powerLedArea);

    // 8. History (skipped where it lies outside the area being painted, as in the strips' snapshots);
    // 9. the GR bar unless the gauge thread draws it.
    if (g.clipRegionIntersects (historyArea.getSmallestIntegerContainer()))
        paintHistory (g, historyArea);
    if (! grBar.active.load())
        paintReadout (g, readoutArea, grNowDb, grHeldDb, historyRangeDb, historyArea.getHeight(), readoutSpareWidth);

    // 10. Bypassed: a veil over everything but the monitor row and the header.
    if (limiterBypassed())
    {
        const juce::Graphics::ScopedSaveState saved (g);
        g.excludeClipRegion (monitorRowArea);
        g.excludeClipRegion (plate);
        g.setColour (slotAlpha (slotWindowBackground, 0x80));
        g.fillRoundedRectangle (getLocalBounds().toFloat(), 5.0f);
    }

    // 11. Zoom box.
    if (zoomBoxMoved && zoomBoxRect.getWidth() > 0.0f && zoomBoxRect.getHeight() > 0.0f)
    {
        g.setColour (slotAlpha (slotText, 0x14));
        g.fillRect (zoomBoxRect);
        g.setColour (slotAlpha (slotText, 0xd9));
        g.drawRect (zoomBoxRect, 1.0f);
    }

    FpsProbe::record ("LIM paint", juce::Time::getMillisecondCounterHiRes() - started);
}

void LimiterPanel::paintReadout (juce::Graphics& g, juce::Rectangle<float> box, float grNow, float grHeld, float rangeDb, float scaleHeight,
                                 float textWidth)
{
    if (box.getWidth() <= 0.0f || box.getHeight() <= 0.0f)
        return;
    const float l = std::min (box.getHeight(), 30.0f);
    const auto well = box.withTrimmedBottom (l);
    paintMeterWell (g, well);

    // The bar shares the history's vertical GR scale.
    const float f = rangeDb < 0.0f ? juce::jlimit (0.0f, 1.0f, grNow / rangeDb) : 0.0f;
    paintReductionFill (g, box.getX(), box.getY(), box.getWidth(),
                        std::min (f * (scaleHeight > 1.0f ? scaleHeight : well.getHeight()), box.getHeight()));
    paintMeterWellOutline (g, well);

    // The held value over the top of the well, "GR" under it.
    const float v = std::min (l, 19.0f);
    const float w = std::round (std::max (box.getWidth(), textWidth));
    const auto valueBox = meterValueBox (box.getX(), box.getWidth(), box.getY(), v, w);
    if (grHeld > -0.05f)
    {
        g.setColour (slotAlpha (slotDimText, 0x8c));
        drawSignedValueReadout (g, monoFont (true, 12.0f), false, 0.0f, valueBox);
    }
    else
    {
        g.setColour (themed (grHeld < -12.0f ? 0xffcc3344 : 0xffeaedf0).withAlpha ((juce::uint8) 0xf2));
        drawSignedValueReadout (g, monoFont (true, 12.0f), false, grHeld, valueBox);
    }
    paintMeterCaption (g, "GR", monoFont (true, 7.5f), juce::Rectangle<float> (box.getX(), box.getY() + v, box.getWidth(), l - v));
}

void LimiterPanel::paintHistory (juce::Graphics& g, juce::Rectangle<float> area)
{
    const auto plan = planHistory();
    const float left = area.getX(), top = area.getY(), width = area.getWidth(), height = area.getHeight();
    const float right = area.getRight(), bottom = area.getBottom();

    // 2. Frame.
    g.setColour (themed (0xff000000));
    g.fillRect (area);
    g.setColour (slotAlpha (slotOutline, 0xb2));
    g.drawRect (area, 1.0f);
    g.setFont (juce::Font (7.0f));

    // 3. Scale grid.
    const auto gridLine = [&] (float y, const juce::String& label) {
        g.setColour (slotAlpha (slotOutline, 0x59));
        g.fillRect (left, y, width, 1.0f);
        if (label.isNotEmpty())
        {
            g.setColour (slotAlpha (slotDimText, 0x59));
            g.drawText (label, juce::Rectangle<float> (left + 2.0f, y - 8.0f, 24.0f, 8.0f), juce::Justification::centredLeft, false);
        }
    };
    if (! plan.showGr)
    {
        for (int k = 0; k < plan.numGrid; ++k)
            gridLine (top + height * 0.25f * (float) (k + 1), juce::String ((int) plan.gridDb[(size_t) k]));
    }
    else
    {
        for (int k = 0; k < plan.numGrid; ++k)
        {
            const float v = plan.gridDb[(size_t) k];
            gridLine (top + (v / historyRangeDb) * height, v == 0.0f ? juce::String() : juce::String (juce::roundToInt (v)));
        }
    }

    // 4. Everything else stays inside the graph.
    const juce::Graphics::ScopedSaveState saved (g);
    g.reduceClipRegion (area.getSmallestIntegerContainer());

    // 5. GR trace.
    if (plan.showGr && width > 0.0f)
    {
        const int n = plan.grSamples;
        const float dx = width / (float) (n - 1);
        const auto yOf = [&] (float db) { return top + (db / historyRangeDb) * height; };
        juce::Path fill, line;
        fill.startNewSubPath (left, top);
        for (int i = 0; i < n; ++i)
        {
            const float value = std::min (grHistory[(size_t) grHistoryIndex (grHistoryWriteIndex, i, n)], 0.0f);
            const juce::Point<float> p (left + (float) i * dx, yOf (value));
            fill.lineTo (p);
            if (i == 0)
                line.startNewSubPath (p);
            else
                line.lineTo (p);
        }
        fill.lineTo (right, top);
        fill.closeSubPath();

        const auto trace = themed (limiterBypassed() || ! limiterPowered() ? 0xff6e6e6e : 0xffe6d98c);
        g.setGradientFill (juce::ColourGradient (trace.withAlpha ((juce::uint8) 0x33), 0.0f, top, trace.withAlpha ((juce::uint8) 0x0d), 0.0f, bottom, false));
        g.fillPath (fill);
        g.setColour (trace.withAlpha ((juce::uint8) 0x29));
        g.strokePath (line, juce::PathStrokeType (1.0f), juce::AffineTransform::translation (0.0f, -0.7f));
        g.strokePath (line, juce::PathStrokeType (1.0f), juce::AffineTransform::translation (0.0f, 0.7f));
        g.setColour (trace.withAlpha ((juce::uint8) 0xf0));
        g.strokePath (line, juce::PathStrokeType (0.9f, juce::PathStrokeType::curved, juce::PathStrokeType::rounded));

        if (plan.grMarker)
        {
            const int markerY = (int) std::floor (yOf (grNowDb));
            if ((float) markerY < bottom)
            {
                g.setColour (trace.withAlpha ((juce::uint8) 0xb2));
                g.fillRect (left, (float) markerY, width, 1.0f);
            }
            g.setColour (trace);
            g.setFont (monoFont (true, 8.0f));
            const float textY = juce::jlimit (top, std::max (top, bottom - 10.0f), (float) markerY + 1.0f);
            g.drawText (oneDecimal (grNowDb) + " dB", juce::Rectangle<float> (right - 48.0f, textY, 46.0f, 10.0f),
                        juce::Justification::centredRight, false);
        }
    }

    // 6. Loudness trace, lines and read-outs.
    if (plan.loudnessPoints > 1)
    {
        const int count = plan.loudnessPoints;
        const double now = vsyncPacer.clock();
        if (loudnessScrollTimeMs <= 0.0 || loudnessScrollPos < 1.0f || loudnessScrollPos - 2.0f > (float) count)
            loudnessScrollPos = (float) count;
        else
            loudnessScrollPos += (float) ((now - loudnessScrollTimeMs) * 0.001 / std::max ((double) loudnessHistoryStepSec, 0.05));
        loudnessScrollPos = juce::jlimit ((float) (count - 1), (float) count, loudnessScrollPos);
        loudnessScrollTimeMs = now;

        g.reduceClipRegion (area.getSmallestIntegerContainer());
        const float dx = width / (std::max (loudnessScrollPos, 1.001f) - 1.0f);
        juce::Path path;
        for (int i = 0; i < count; ++i)
        {
            const juce::Point<float> p (left + (float) i * dx, loudnessY (smoothedLoudness (loudnessHistory.data(), count, i), top, height));
            if (i == 0)
                path.startNewSubPath (p);
            else
                path.lineTo (p);
        }
        const juce::PathStrokeType thick (2.6f, juce::PathStrokeType::curved, juce::PathStrokeType::rounded);
        const juce::PathStrokeType thin (1.2f, juce::PathStrokeType::curved, juce::PathStrokeType::rounded);
        g.setColour (slotAlpha (slotText, 0x1a));
        g.strokePath (path, thick);
        g.setColour (slotAlpha (slotText, 0xe6));
        g.strokePath (path, thin);

        const auto amber = themed (0xffd89840);
        if (integratedLufs > -90.0f)
        {
            const float y = loudnessY (integratedLufs, top, height);
            const float dashes[] = { 4.0f, 3.0f };
            g.setColour (amber.withAlpha ((juce::uint8) 0xcc));
            g.drawDashedLine ({ left, y, right, y }, dashes, 2, 1.0f);
        }
        if (targetLufs > -90.0f)
        {
            const float y = loudnessY (targetLufs, top, height);
            const float dashes[] = { 2.0f, 3.0f };
            const auto blue = themed (0xff49b6f0).withAlpha ((juce::uint8) 0xbf);
            g.setColour (blue);
            g.drawDashedLine ({ left, y, right, y }, dashes, 2, 1.0f);
            g.setFont (monoFont (false, 8.0f));
            g.drawText ("TGT", juce::Rectangle<float> (left + 2.0f, juce::jlimit (top, std::max (top, bottom - 9.0f), y - 9.0f), 24.0f, 9.0f),
                        juce::Justification::centredLeft, false);
        }

        g.setFont (monoFont (true, 9.0f));
        g.setColour (slotAlpha (slotText, 0xd9));
        g.drawText (plan.shortTermText, juce::Rectangle<float> (right - 92.0f, top + 2.0f, 44.0f, 10.0f), juce::Justification::centredRight, false);
        g.setColour (amber.withAlpha ((juce::uint8) 0xf2));
        g.drawText (plan.integratedText, juce::Rectangle<float> (right - 46.0f, top + 2.0f, 42.0f, 10.0f), juce::Justification::centredRight, false);
        if (plan.maxLine.isNotEmpty())
        {
            g.setFont (monoFont (false, 8.0f));
            g.setColour (slotAlpha (slotDimText, 0xcc));
            g.drawText (plan.maxLine, juce::Rectangle<float> (right - 170.0f, top + 13.0f, 166.0f, 10.0f), juce::Justification::centredRight, false);
        }
    }

    // 7. Span and zoom, above RESET.
    {
        const auto reset = historyResetButton.getBounds().toFloat();
        const float x = reset.getCentreX() - 54.0f;
        g.setColour (slotAlpha (slotText, 0x61));
        g.setFont (monoFont (true, 10.5f));
        g.drawText (plan.spanText, spanTextArea(), juce::Justification::centred, false);
        g.setFont (monoFont (true, 12.5f));
        g.drawText (plan.zoomText, juce::Rectangle<float> (x, reset.getY() - 48.0f, 108.0f, 15.0f), juce::Justification::centred, false);
    }

    // 8. UNITY, pulsing over two seconds.
    if (plan.unityText.isNotEmpty())
    {
        const double now = vsyncPacer.clock();
        const float alpha = 0.42f + 0.3f * (0.5f + 0.5f * (float) std::sin (now * juce::MathConstants<double>::pi / 1000.0));
        g.setColour (themed (0xffc9c4a9).withAlpha (alpha));
        g.setFont (monoFont (true, 13.5f));
        g.drawText (plan.unityText, juce::Rectangle<float> (area.getCentreX() - 70.0f, bottom - 20.0f, 140.0f, 16.0f), juce::Justification::centred,
                    false);
    }
}

void LimiterPanel::paintOverChildren (juce::Graphics& g)
{
    // IN TRIM flash: two pulses after APPLY TARGET.
    if (inTrimFlashTime < 0.3f)
    {
        const float s = std::sin (inTrimFlashTime * juce::MathConstants<float>::pi / 0.15f);
        const float a = 0.42f * s * s;
        if (a > 0.01f)
        {
            const auto centre = inTrimKnob.getBounds().toFloat().getCentre();
            const float radius = 0.95f * (float) inTrimKnob.getWidth();
            const auto gold = themed (0xffe6d98c);
            juce::ColourGradient glow (gold.withAlpha (a), centre, gold.withAlpha (0.0f), centre.translated (radius, 0.0f), true);
            glow.addColour (0.45, gold.withAlpha (0.55f * a));
            g.setGradientFill (glow);
            g.fillEllipse (centre.x - radius, centre.y - radius, 2.0f * radius, 2.0f * radius);
        }
    }

    // Limiter off: the strips between the header and the monitor row, less the history, are drawn
    // again desaturated; only where they meet the area being painted.
    if (! limiterPowered() && ! snapshotInProgress)
    {
        const int top = headerArea.getBottom();
        const int bottom = monitorRowArea.isEmpty() ? getHeight() : monitorRowArea.getY();
        if (bottom <= top)
            return;
        juce::RectangleList<int> strips (juce::Rectangle<int> (0, top, getWidth(), bottom - top));
        strips.subtract (historyArea.getSmallestIntegerContainer());
        const auto clip = g.getClipBounds();
        const float scale = g.getInternalContext().getPhysicalPixelScaleFactor();
        for (const auto& strip : strips)
        {
            const auto r = strip.getIntersection (clip);
            if (r.isEmpty())
                continue;
            snapshotInProgress = true;
            auto image = createComponentSnapshot (r, true, scale);
            snapshotInProgress = false;
            image.desaturate();
            g.drawImage (image, r.toFloat());
        }
    }
}

// ---------------------------------------------------------------------------------------------
// Mouse

void LimiterPanel::mouseMove (const juce::MouseEvent& e)
{
    setMouseCursor (historyArea.contains (e.position) ? juce::MouseCursor::UpDownLeftRightResizeCursor : juce::MouseCursor::NormalCursor);
}

void LimiterPanel::mouseDown (const juce::MouseEvent& e)
{
    const auto p = e.position;
    if (powerLedArea.expanded (3.0f).contains (p))
    {
        // A click switch: host notified, no gesture.
        if (auto* power = apvts.getParameter ("lim_power"))
            power->setValueNotifyingHost (rawValue ("lim_power", 1.0f) > 0.5f ? 0.0f : 1.0f);
        return;
    }
    if (! historyArea.contains (p))
        return;
    if (e.mods.isRightButtonDown())
    {
        zoomBoxActive = true;
        zoomBoxMoved = false;
        zoomBoxStart = p;
        zoomBoxRect = {};
    }
    else
    {
        zoomDragActive = true;
        zoomDragStart = p;
        zoomDragSaved = { historyRangeDb, historyZoom };
    }
}

void LimiterPanel::mouseDrag (const juce::MouseEvent& e)
{
    const auto p = e.position;
    if (zoomBoxActive)
    {
        if (! zoomBoxMoved && p.getDistanceFrom (zoomBoxStart) > 5.0f)
            zoomBoxMoved = true;
        if (zoomBoxMoved)
            zoomBoxRect = juce::Rectangle<float> (zoomBoxStart, p).getIntersection (historyArea);
        repaint();
    }
    else if (zoomDragActive)
    {
        const float dx = p.x - zoomDragStart.x, dy = p.y - zoomDragStart.y;
        // Down widens the range, right shows less time.
        historyRangeDb = juce::jlimit (-48.0f, -3.0f, zoomDragSaved.first * std::exp (0.004f * dy));
        historyZoom = juce::jlimit (0.15f, 1.0f, zoomDragSaved.second * std::exp (-0.004f * dx));
        repaint();
    }
}

void LimiterPanel::mouseUp (const juce::MouseEvent&)
{
    zoomDragActive = false;
    if (! zoomBoxActive)
        return;
    const auto box = zoomBoxRect;
    if (zoomBoxMoved && (box.getWidth() >= 8.0f || box.getHeight() >= 8.0f))
    {
        if (box.getHeight() >= 8.0f && historyArea.getHeight() > 1.0f)
            historyRangeDb = juce::jlimit (-48.0f, -3.0f, ((box.getBottom() - historyArea.getY()) / historyArea.getHeight()) * historyRangeDb);
        if (box.getWidth() >= 8.0f && historyArea.getWidth() > 1.0f)
            historyZoom = juce::jlimit (0.15f, 1.0f, ((historyArea.getRight() - box.getX()) / historyArea.getWidth()) * historyZoom);
    }
    zoomBoxActive = false;
    zoomBoxMoved = false;
    zoomBoxRect = {};
    repaint();
}

void LimiterPanel::mouseDoubleClick (const juce::MouseEvent& e)
{
    if (historyArea.contains (e.position))
        resetHistoryZoom();
}

juce::String LimiterPanel::getTipKeyAt (juce::Point<int> position)
{
    const auto p = position.toFloat();
    if (powerLedArea.expanded (4.0f).contains (p))
        return "UNIT.POWER";
    if (readoutArea.expanded (3.0f, 12.0f).contains (p))
        return "LIMITER.GR";
    if (historyArea.contains (p))
        return "LIMITER.HISTORY";
    return {};
}

// ---------------------------------------------------------------------------------------------
// Tick

void LimiterPanel::timerCallback()
{
    // 1. Print switches changed elsewhere (a session restore, for instance).
    if (const auto* processor = chainProcessorOf (apvts))
        if (processor->monPrintExport.load() != monitorPrintShown || processor->monSectionOff.load() != monitorSectionOff)
            refreshPrintArm();

    // 2. Pacing.
    const double now = vsyncPacer.clock();
    if (! vsyncPacer.admitTick (now))
        return;
    lastTickMs = now;

    // 3. History modes follow the power and the loudness display.
    syncHistoryModeButtons();

    // 4. IN TRIM flash.
    if (inTrimFlashTime < 0.35f)
    {
        inTrimFlashTime += 1.0f / 60.0f;
        repaint (inTrimKnob.getBounds().expanded (16).getUnion (inTrimLabel.getBounds().expanded (8)));
    }

    // 5. GR history: one sample per 1/30 s of clock whatever the tick rate (300 samples are the
    // 10 s the span text names), each the deepest reading since the one before.
    grHistoryPendingDb = std::min (grHistoryPendingDb, grNowDb);
    int due = 1;
    if (grHistoryClockMs >= 0.0 && now >= grHistoryClockMs)
        due = (int) std::min ((double) historyLength, std::floor ((now - grHistoryClockMs) / grHistoryStepMs + 1.0e-6));
    if (due > 0)
    {
        for (int k = 0; k < due; ++k)
        {
            grHistory[(size_t) grHistoryWriteIndex] = grHistoryPendingDb;
            grHistoryWriteIndex = (grHistoryWriteIndex + 1) % historyLength;
        }
        const bool behind = grHistoryClockMs < 0.0 || now < grHistoryClockMs || now - grHistoryClockMs > (double) historyLength * grHistoryStepMs;
        grHistoryClockMs = behind ? now : grHistoryClockMs + due * grHistoryStepMs;
        grHistoryPendingDb = 0.0f;
    }

    // 6. Dither controls follow DITHER.
    const bool dither = rawValue ("lim_dither_en", 0.0f) > 0.5f;
    for (auto* c : { (juce::Component*) &bitDepthCombo, (juce::Component*) &bitDepthButton, (juce::Component*) &ditherTypeCombo,
                     (juce::Component*) &ditherTypeButton, (juce::Component*) &bitDepthLabel, (juce::Component*) &ditherTypeLabel })
        if (c->isEnabled() != dither)
            c->setEnabled (dither);

    // 7. Child alpha: dimmed while off or bypassed, the monitor row always opaque, bypass left alone.
    const float alpha = limiterPowered() && ! limiterBypassed() ? 1.0f : 0.47f;
    for (auto* child : getChildren())
    {
        if (child == &bypassButton)
            continue;
        bool monitor = child == &dimButton || child == &polarityButton;
        for (auto& b : monitorButtons)
            monitor = monitor || child == &b;
        // A component keeps its alpha in 8 bits: compare at that resolution.
        const float want = monitor ? 1.0f : alpha;
        if (std::abs (child->getAlpha() - want) > 0.5f / 255.0f)
            child->setAlpha (want);
    }

    // 8. ST LINK and ST REL blend toward grey with their values.
    const auto setDisplay = [this] (StereoLinkKnob& knob, const char* id) {
        const float v = juce::jlimit (0.0f, 1.0f, rawValue (id, 0.0f));
        if (v != knob.displayValue)
        {
            knob.displayValue = v;
            knob.repaint();
        }
    };
    setDisplay (stLinkKnob, "lim_link");
    setDisplay (stRelKnob, "lim_st_rel");

    // 9. Repaint: the history and the bar, with the whole panel when a shown setting changed.
    juce::uint64 signature = 1469598103934665603ull;
    const auto mix = [&signature] (juce::uint64 v) {
        signature ^= v;
        signature *= 1099511628211ull;
    };
    mix (floatBits (rawValue ("lim_bypass", 0.0f)));
    mix (floatBits (rawValue ("lim_power", 1.0f)));
    mix (floatBits (rawValue ("lim_mode", 0.0f)));
    mix (floatBits (rawValue ("lim_dither_en", 0.0f)));
    mix ((juce::uint64) historyMode);
    mix (floatBits (historyRangeDb));
    mix (floatBits (historyZoom));
    mix ((juce::uint64) historyZoomIndex);
    mix (floatBits (alpha));
    if (repaintSignatureValid && signature == repaintSignature)
    {
        // The history and the readout only when what they show moved.
        lastTickRepaint = {};
        if (const auto shown = historyPictureSignature(); shown != shownHistorySignature)
        {
            shownHistorySignature = shown;
            lastTickRepaint.history = historyArea.getSmallestIntegerContainer().expanded (2);
        }
        const juce::uint64 readout = (floatBits (grNowDb) << 32) ^ floatBits (grHeldDb);
        if (! grBar.active.load() && readout != shownReadoutSignature)
        {
            shownReadoutSignature = readout;
            lastTickRepaint.readout = readoutArea.getSmallestIntegerContainer().expanded (3);
        }
        // The span clock above RESET ticks once a second while the loudness history fills: its
        // text alone is repainted.
        if (const auto span = (juce::uint64) planHistory().spanText.hashCode64(); span != shownSpanSignature)
        {
            shownSpanSignature = span;
            if (lastTickRepaint.history.isEmpty())
                repaint (spanTextArea().getSmallestIntegerContainer().expanded (1));
        }
        if (! lastTickRepaint.history.isEmpty())
            repaint (lastTickRepaint.history);
        if (! lastTickRepaint.readout.isEmpty())
            repaint (lastTickRepaint.readout);
    }
    else
    {
        repaintSignature = signature;
        repaintSignatureValid = true;
        lastTickRepaint = { true, {}, {} };
        shownHistorySignature = historyPictureSignature();
        shownSpanSignature = (juce::uint64) planHistory().spanText.hashCode64();
        shownReadoutSignature = (floatBits (grNowDb) << 32) ^ floatBits (grHeldDb);
        repaint();
    }
}

juce::uint64 LimiterPanel::historyPictureSignature() const
{
    // A moving picture (loudness scrolling, the pulsing UNITY text) changes on every tick.
    const auto plan = planHistory();
    if (plan.unityText.isNotEmpty())
        return ++historyMotion;

    juce::uint64 h = 1469598103934665603ull;
    const auto mix = [&h] (juce::uint64 v) {
        h ^= v;
        h *= 1099511628211ull;
    };
    if (plan.loudnessPoints > 1)
    {
        // A level trace scrolls without moving: it spans the whole width at any scroll position
        // (silence, for instance, rests on the bottom line). Any other trace moves every tick.
        const float level = loudnessY (smoothedLoudness (loudnessHistory.data(), plan.loudnessPoints, 0), 0.0f, 1.0f);
        for (int i = 1; i < plan.loudnessPoints; ++i)
            if (loudnessY (smoothedLoudness (loudnessHistory.data(), plan.loudnessPoints, i), 0.0f, 1.0f) != level)
                return ++historyMotion;
        mix (floatBits (level));
        mix (floatBits (integratedLufs));
        mix (floatBits (targetLufs));
        mix ((juce::uint64) plan.shortTermText.hashCode64());
        mix ((juce::uint64) plan.integratedText.hashCode64());
        mix ((juce::uint64) plan.maxLine.hashCode64());
    }
    if (plan.showGr)
        for (int i = 0; i < historyLength; ++i)
            mix (floatBits (grHistory[(size_t) ((grHistoryWriteIndex + i) % historyLength)]));
    mix (floatBits (grNowDb));
    return h;
}
