/*
 * Builds the limiter's face, binds it to the parameter tree and keeps it current. Combo boxes
 * carry choice values for the attachments, while the buttons over them show captions and open
 * menus or cycle. A timer and a display-synchronised pacer both lead to timerCallback, which
 * records gain reduction, updates enabled states and opacity, and repaints only what its
 * signatures show as changed. Mouse gestures alter the history's range and zoom. The
 * gain-reduction bar may be drawn on another thread, so its hooks read atomics and one rectangle
 * under a lock instead of the panel's plain fields.
 */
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
#include "ui/panels/LimiterPanelHelpers.h"

#include <cmath>
#include <cstdlib>
#include <cstring>

using namespace limiterpanel;

namespace
{
constexpr juce::uint32 captionGrey = 0xff8a8e96;
constexpr juce::uint32 armGold = 0xffe6d98c;
constexpr juce::uint32 limiterRed = 0xffee2255;
constexpr juce::uint32 glassCyan = 0xff00ccee;

// Indexed by button position, in the order of monitorCaptions(), and not by parameter value;
// monitorValues translates a position into the value of mono_monitor.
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
// preCleanLink has a second role: onModeChanged takes its presence as the sign that a set of
// values is saved, so it must be written and removed with the others.
const CleanSlot cleanSlots[] = { { "lim_link", "preCleanLink", 1.0f },
                                 { "lim_st_rel", "preCleanStRel", 1.0f },
                                 { "lim_transient", "preCleanImpact", 0.5f } };

// An integer spin lock taken by exchange and released by storing 0.
struct ScopedIntSpinLock
{
    explicit ScopedIntSpinLock (std::atomic<juce::int32>& l) : lock (l)
    {
        // A previous value other than 0 means that another thread holds the lock, so this one
        // yields and tries again. The lock is held just long enough to copy or store a rectangle.
        while (lock.exchange (1, std::memory_order_acquire) != 0)
            juce::Thread::yield();
    }
    // The release store pairs with the acquire in the constructor: what was written under the lock
    // is visible to the next holder.
    ~ScopedIntSpinLock() { lock.store (0, std::memory_order_release); }
    std::atomic<juce::int32>& lock;
};

// Compares floats by their exact bits and widens them to 64, so that they can be mixed into a
// signature or two of them packed side by side.
juce::uint64 floatBits (float v)
{
    juce::uint32 bits = 0;
    std::memcpy (&bits, &v, sizeof (bits));
    return bits;
}
} // namespace
const std::array<juce::String, LimiterPanel::numMonitorButtons>& LimiterPanel::monitorCaptions()
{
    // Built once and handed out by reference. The plus-minus captions go through fromUTF8 because
    // the plain String constructor expects ASCII. The constructor and resized() share this list,
    // so the measured text is the drawn text.
    static const std::array<juce::String, numMonitorButtons> captions {
        juce::String ("STEREO"), juce::String ("SWAP"), juce::String ("MONO"), juce::String ("SIDE"),
        juce::String::fromUTF8 ("SIDE\xc2\xb1"), juce::String ("L"), juce::String::fromUTF8 ("L\xc2\xb1"),
        juce::String ("R"), juce::String::fromUTF8 ("R\xc2\xb1")
    };
    return captions;
}

bool LimiterPanel::developerModesShown()
{
    // The environment is read on the first call and the answer kept. Any value turns the modes on,
    // an empty one included, since only the presence of the variable is tested.
    static const bool shown = std::getenv ("KESTAL_DEVMODES") != nullptr;
    return shown;
}

// ---------------------------------------------------------------------------------------------
// Construction

void LimiterPanel::setupKnob (juce::Slider& knob, juce::Label& label, const juce::String& caption, juce::uint32 fill)
{
    setupCaptionedKnob (*this, knob, label, caption, juce::Colour (fill), 56, 16, uiFont (false, 9.0f));
}

// Sets up one of the two halves of the quality setting; playback tells the menu which half the
// button edits. The click handler keeps a reference to the button, so the button must live as long
// as its own callback.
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
    // Replaces the class's default channel colours. The theme is applied once, at construction.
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
    // Set before the attachments of step 12, so a selection made while they connect already runs
    // the handler.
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
    // Nine items stand for three playback choices times three export choices, in the order that
    // updateArmCaptions takes apart.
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
    // Nothing is selected yet, and combinedQualityIndex treats that as index 0, so both buttons
    // have a caption even if the parameter does not exist.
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
        // Any selection other than the first item, no selection included, goes to 24bit. The
        // notification is asynchronous, so the caption and the attachment follow after the click
        // handler has returned.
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
        // A style property and not a colour selects the look, so the three buttons differ from
        // ordinary ones only through the look and feel.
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
        // A click does not light the button itself. The toggle state comes from the attachment
        // below, so host automation and clicks show in the same way.
        b.onClick = [this, value] { monitorClicked (value); };
        addAndMakeVisible (b);
    }
    // A missing parameter leaves the buttons in place but without an attachment, so none of them
    // lights up.
    if (monitorParam != nullptr)
    {
        monitorAttachment = std::make_unique<juce::ParameterAttachment> (*monitorParam, [this] (float x) {
            const int c = roundHalfAway (x);
            // Goes through all nine, so the previous selector goes dark in the same pass. A value
            // that monitorValues does not contain lights none.
            for (int i = 0; i < numMonitorButtons; ++i)
                monitorButtons[(size_t) i].setToggleState (monitorValues[(size_t) i] == c, juce::dontSendNotification);
        });
        // A ParameterAttachment does not call back by itself when it is made; without this the row
        // would stay dark until the parameter first moved.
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
            // Setting a property does not repaint a component, and the caption setter repaints
            // only when the text differs, so the repaint below is explicit.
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
            // The clamp keeps the index within the four captions; everything above 0 counts as an
            // active flip and turns the button gold.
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
    // Called once all three buttons exist, so that their toggles match the current history mode
    // from the start.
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
    // A slider rebuilds its text when its value changes. Attaching may leave the value as it was,
    // so the text box is refreshed explicitly.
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
    // Reads the parameter directly, so the placeholder "-" is replaced even when attaching did not
    // change the selection. The index is clamped to the known names.
    if (auto* mode = apvts.getRawParameterValue ("lim_mode"))
    {
        const int index = juce::jlimit (0, LimiterModeNames::count - 1, roundHalfAway (mode->load()));
        modeButton.setButtonText (LimiterModeNames::names[(size_t) index]);
    }

    // 14. History ring and ticks.
    grHistory.fill (0.0f);
    grHistoryWriteIndex = 0;
    // Negative means that the history clock has not started: the first admitted tick writes one
    // sample and starts the clock at its own time.
    grHistoryClockMs = -1.0;
    grHistoryPendingDb = 0.0f;
    startTimer (33);
    // The timer keeps the panel ticking at about 30 Hz without the pacer. With both running,
    // timerCallback is called from two sources and admitTick decides which calls do the work.
    vsyncPacer.attach (this, [this] { timerCallback(); }, this);

    // 15. The GR bar, drawn by the gauge thread through its hooks.
    installBarHooks();
    addAndMakeVisible (grBar);
}

LimiterPanel::~LimiterPanel()
{
    // Both tick sources stop first, because their callbacks use the panel. The bar's hooks capture
    // this as well, so they are cleared while the members they read still exist.
    stopTimer();
    vsyncPacer.detach();
    clearGaugeHooks (grBar);
}

// ---------------------------------------------------------------------------------------------
// Captions

void LimiterPanel::setButtonTextIfChanged (juce::TextButton& button, const juce::String& text)
{
    // Ticks and attachments may set the same caption repeatedly; the comparison avoids a repaint
    // when nothing changed.
    if (button.getButtonText() != text)
    {
        button.setButtonText (text);
        button.repaint();
    }
}

// Converts the combo id 1..9 to an index 0..8. No selection gives 0 and an id above 9 gives 8, so
// the result can index the label tables directly.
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
    // The index is three times the playback half plus the export half: index 5 shows label 1 on
    // PLAY (5 / 3) and label 2 on EXP (5 % 3).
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
    // Ids were given as index + 1. Without a selection the button keeps its previous caption.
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

// Follows the mode combo. Entering CLEAN saves three parameters on the state tree and forces their
// targets; leaving it puts the saved values back. The caption, the enabled states and the repaint
// are handled on every call, whichever way the mode was changed.
void LimiterPanel::onModeChanged()
{
    const int id = modeCombo.getSelectedId();
    if (id >= 1 && id <= LimiterModeNames::count)
        setButtonTextIfChanged (modeButton, LimiterModeNames::names[(size_t) (id - 1)]);

    // Id 5 is the fifth entry of LimiterModeNames, because ids follow the order of the names.
    // Reordering the modes means changing this number.
    const bool clean = id == 5;
    impactKnob.setEnabled (! clean);
    impactLabel.setEnabled (! clean);

    // While a state is being applied, that state brings its own parameter values and saved
    // properties. Saving or restoring here would overwrite them, so just the enabled states
    // follow. An unset callback counts as not applying.
    const bool applyingState = isStateBeingApplied && isStateBeingApplied();
    auto& state = apvts.state;
    const bool saved = state.hasProperty ("preCleanLink");
    if (! applyingState)
    {
        // The second test keeps the first save. A panel opened on a state that is already CLEAN
        // would otherwise store the forced values as the user's own.
        if (clean && ! saved)
        {
            for (const auto& slot : cleanSlots)
                if (auto* param = apvts.getParameter (slot.paramId))
                {
                    // Stored before the move, since the move overwrites the value. An lim_link of
                    // 0.3 is kept as preCleanLink = 0.3 while the parameter goes to 1.0, and
                    // leaving CLEAN brings 0.3 back. The null undo manager keeps this out of the
                    // undo history.
                    state.setProperty (slot.property, (double) param->getValue(), nullptr);
                    moveInOneGesture (param, slot.target);
                }
        }
        else if (! clean && saved)
        {
            for (const auto& slot : cleanSlots)
            {
                // A property that was not saved falls back to the forced target, so its parameter
                // stays where CLEAN had put it.
                const auto value = (float) (double) state.getProperty (slot.property, (double) slot.target);
                moveInOneGesture (apvts.getParameter (slot.paramId), value);
                // Removing the properties ends the saved state, so the next entry into CLEAN saves
                // afresh.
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
// The GR bar's gauge

void LimiterPanel::installBarHooks()
{
    grBar.paintBackdrop = [] (juce::Graphics& g, juce::Rectangle<int> bounds) {
        g.setColour (themed (panelBlack (currentThemeIndex.load())));
        g.fillRect (bounds);
    };
    // Reads and clears the flag in one step, so that one change leads to one redraw and a later
    // change is kept.
    grBar.onUpdate = [this] { return gaugeGrChanged.exchange (false, std::memory_order_relaxed); };
    grBar.onCapture = [this] {
        const float range = historyRangeDb, scaleHeight = historyArea.getHeight(), textWidth = readoutSpareWidth;
        // Nothing the bar draws has changed, so the generation must stay as it is or every capture
        // would cause a redraw.
        if (range == grBarRangeDb.load() && scaleHeight == grBarScaleHeight.load() && textWidth == grBarTextWidth.load())
            return;
        grBarRangeDb.exchange (range);
        grBarScaleHeight.exchange (scaleHeight);
        grBarTextWidth.exchange (textWidth);
        // Advanced after the three values are stored, so a redraw for this generation finds them.
        ++grBar.generation;
    };
    grBar.onRender = [this] (juce::Graphics& g, juce::Rectangle<int>) {
        juce::Rectangle<float> box;
        {
            // A rectangle has four floats, and without the lock the drawing could mix an old
            // position with a new size. The lock is released before painting starts, so resized()
            // does not wait for the drawing.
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
    // The combos only carry values. Empty bounds keep them off the face, modeCombo included, which
    // is the one added as a visible child.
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
    // Below 605 px of remaining width the history takes 160 px; from there on the controls stay at
    // 444 px and the history gets the rest. A panel 1000 px wide leaves 966: 522 for the history
    // and 444 for the controls.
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
        // Each button is as wide as its own text plus 12 px, so the start of the next one depends
        // on the captions before it.
        const int w = (int) std::ceil (pillFont.getStringWidthFloat (b.getButtonText())) + 12;
        b.setBounds (x, 8, w, 13);
        x += w + 3;
    }
    historyResetButton.setBounds (historyLeft + 5, historyBottom - 24, 66, 22);
    historyRangeButton.setBounds (std::max (0, historyRight - 60), historyBottom - 24, 56, 22);
    historyZoomButton.setBounds (std::max (0, historyRight - 60), historyBottom - 50, 56, 22);

    // GR column.
    const float barWidth = (float) std::max (0, std::min (W - 6, 24) - 4);
    // Centres the bar in what lies right of the history. At a panel width of 1000 the history ends
    // at 971, which leaves 29 px for a 20 px bar starting at 975.5.
    readoutArea = { (float) historyRight + ((float) (W - historyRight) - barWidth) / 2.0f, 5.0f, barWidth, (float) std::max (0, H - 10) };
    readoutSpareWidth = (float) (W - historyRight - 4);
    grBar.setBounds (historyRight, 5, std::max (1, W - historyRight), std::max (1, H - 10));
    {
        // The bar's drawing hook may read this rectangle at the same moment. It is stored relative
        // to the bar, whose bounds must therefore be set first.
        const ScopedIntSpinLock lock (grBarLock);
        grBarReadoutArea = readoutArea - grBar.getPosition().toFloat();
    }

    // Header.
    const int cw = std::max (0, d - 4);
    // The rows take their height from the top down: 25 for the header, 15 for the settings, up to
    // 10 of space, then 22 for the monitor row. A panel 50 px high has 44 to share, so the space
    // gets 4 and the monitor row nothing.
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
    // Widths are measured from fixed lists and not from the current captions, so a button keeps
    // its size and its neighbours keep their places when its text changes. Each count must match
    // its list.
    const int m = measurePillWidth (modeWidest, 2), dw = measurePillWidth (ditherWidest, 1);
    const int tw = measurePillWidth (typeWidest, 5), qw = measurePillWidth (halfWidest, 4);
    // The free width is split into four equal gaps: before MODE, before DITHER, before PLAY and
    // after EXP. With pills of 70, 50, 60 and twice 40 px, the row needs 396 of 440 px and each
    // gap is 11. A row that is too narrow gets gaps of 0.
    const int o = std::max (0, cw - m - dw - tw - 2 * qw - 136) / 4;
    const int C = m + dw + tw + 3 * o + 79;
    modeLabel.setBounds (o + 3, labelY, 34, r);
    modeButton.setBounds (o + 38, buttonY, m - 2, buttonH);
    // Halfway through the gap between the mode and dither groups; the second divider does the same
    // before PLAY.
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
    // Anchored to the bottom edge and not to the rows above, so extra height goes to the knob area
    // between them.
    monitorRowArea = { 3, std::max (0, H - 3 - mh), cw, mh };
    sectionRuleY = monitorRowArea.getY();
    const auto rowFont = monoFont (false, 10.5f);
    const int rowY = monitorRowArea.getY() + (mh - 13) / 2;
    // Wide enough for either caption, so that switching DIM does not shift the polarity button.
    const int dimWidth = std::min ((int) std::ceil (std::max (rowFont.getStringWidthFloat ("DIM OFF"), rowFont.getStringWidthFloat ("DIM -18"))) + 18,
                                   std::max (0, cw - 2));
    dimButton.setBounds (3, rowY, dimWidth, 13);
    const int polarityX = 3 + dimWidth + 3;
    polarityButton.setBounds (polarityX, rowY, juce::jlimit (0, 40, monitorRowArea.getRight() - polarityX), 13);
    // Selectors from the right edge leftwards, each with a 3 px gap on its right.
    static const int labelAdjust[] = { 0, 5, 7, 2, 2, -4, -4, -4, -4 };
    int right = monitorRowArea.getRight();
    // The selectors may not run into the polarity button. They are placed from the right, so on a
    // narrow panel the leftmost ones, STEREO first, lose their width.
    const int leftLimit = polarityButton.getRight();
    for (int i = numMonitorButtons - 1; i >= 0; --i)
    {
        const auto& text = monitorCaptions()[(size_t) i];
        const int textWidth = std::max (8, (int) std::ceil (rowFont.getStringWidthFloat (text)));
        // Captions of one or two characters get 18 px of padding and longer ones 14, then a
        // correction per button and the 3 px gap. A STEREO text 40 px wide takes a slot of 40 + 14
        // + 0 + 3 = 57 px and a button of 54.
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
        // The last column takes the remainder of the division: a width of 440 gives five columns
        // of 73 px and one of 75.
        const int w = i == 5 ? std::max (1, cw - 5 * columnWidth) : columnWidth;
        // Knobs have a fixed size and are centred in their columns; a narrow panel does not shrink
        // them.
        knobs[i]->setBounds (columnX + w / 2 - 27, knobTop, 54, 70);
        captions[i]->setBounds (columnX, knobTop + 70, w, 12);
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
    // The target reaches 3 px beyond the LED, which is itself only 6 px wide. The return keeps the
    // click from starting a history gesture too.
    if (powerLedArea.expanded (3.0f).contains (p))
    {
        // A click switch: host notified, no gesture.
        if (auto* power = apvts.getParameter ("lim_power"))
            power->setValueNotifyingHost (rawValue ("lim_power", 1.0f) > 0.5f ? 0.0f : 1.0f);
        return;
    }
    if (! historyArea.contains (p))
        return;
    // The right button draws a zoom box and any other button drags range and zoom directly. Each
    // sets its own flag, which mouseDrag and mouseUp use to tell the two apart.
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
        // The drag is computed from these starting values and the total distance, not step by
        // step, so returning to the start point restores the view.
        zoomDragSaved = { historyRangeDb, historyZoom };
    }
}

void LimiterPanel::mouseDrag (const juce::MouseEvent& e)
{
    const auto p = e.position;
    if (zoomBoxActive)
    {
        // Movements up to 5 px still count as a click. Once passed, the threshold is not tested
        // again, so the box may shrink afterwards.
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
        // An exponential makes equal distances change the view by equal factors. 100 px to the
        // right multiplies the zoom by 0.67; 100 px down multiplies the range by 1.49, turning -24
        // dB into about -35.8 dB.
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
    // A side shorter than 8 px is ignored on its own: a wide, flat box changes just the time and a
    // tall, narrow one just the range.
    if (zoomBoxMoved && (box.getWidth() >= 8.0f || box.getHeight() >= 8.0f))
    {
        // The top of the history stays at 0 dB, so only the box's lower edge matters: halfway down
        // a -24 dB view gives -12 dB.
        if (box.getHeight() >= 8.0f && historyArea.getHeight() > 1.0f)
            historyRangeDb = juce::jlimit (-48.0f, -3.0f, ((box.getBottom() - historyArea.getY()) / historyArea.getHeight()) * historyRangeDb);
        // The right edge of the history stays in place, so the new zoom is the share from the
        // box's left edge to that edge. The box was clipped to the history, so the share cannot
        // exceed 1 and a box only zooms in, within the limits.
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

// Maps a point to the key of its tip. The LED and the narrow bar get a margin so that they are
// easier to hit, and an empty string means that the panel has no tip of its own there.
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
    // Everything below runs at the admitted rate, while the check above runs on every call.
    if (! vsyncPacer.admitTick (now))
        return;
    lastTickMs = now;

    // 3. History modes follow the power and the loudness display.
    syncHistoryModeButtons();

    // 4. IN TRIM flash.
    if (inTrimFlashTime < 0.35f)
    {
        // Counts admitted ticks and not clock time: the flash lasts about 21 of them. The
        // repainted area includes a margin around the knob and its caption.
        inTrimFlashTime += 1.0f / 60.0f;
        repaint (inTrimKnob.getBounds().expanded (16).getUnion (inTrimLabel.getBounds().expanded (8)));
    }

    // 5. GR history: one sample per 1/30 s of clock whatever the tick rate (300 samples are the
    // 10 s the span text names), each the deepest reading since the one before.
    grHistoryPendingDb = std::min (grHistoryPendingDb, grNowDb);
    // One sample is due when the clock has not started or has gone backwards. Otherwise it is the
    // number of whole steps since the last one, at most a full ring. The small addition keeps
    // rounding from turning an exact step into 0.
    int due = 1;
    if (grHistoryClockMs >= 0.0 && now >= grHistoryClockMs)
        due = (int) std::min ((double) historyLength, std::floor ((now - grHistoryClockMs) / grHistoryStepMs + 1.0e-6));
    if (due > 0)
    {
        for (int k = 0; k < due; ++k)
        {
            // After a slow tick several samples are due and all get the same reading, so the time
            // axis stays true.
            grHistory[(size_t) grHistoryWriteIndex] = grHistoryPendingDb;
            grHistoryWriteIndex = (grHistoryWriteIndex + 1) % historyLength;
        }
        const bool behind = grHistoryClockMs < 0.0 || now < grHistoryClockMs || now - grHistoryClockMs > (double) historyLength * grHistoryStepMs;
        // Advances by whole steps and keeps the rest: 50 ms after the last sample, one is written
        // and about 17 ms carry over. If the clock is unset, went back or lies more than a full
        // ring behind, it restarts at the current time.
        grHistoryClockMs = behind ? now : grHistoryClockMs + due * grHistoryStepMs;
        // Cleared only after a sample was written, so a short dip between two samples is not lost.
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
    // Goes over all children on every tick, so components added later are dimmed too without being
    // listed here.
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
        // The colour blend depends on this value alone, so the knob is repainted just when it
        // moved.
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
    // Xor and then multiply, with unsigned wrap-around, makes the result depend on the order as
    // well as the values.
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
    // With the same settings as on the last tick, only moving parts can need a repaint. The first
    // tick has no valid signature and repaints the whole panel.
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
        // An active bar is redrawn through its own hooks, so the panel repaints the read-out only
        // when the bar is not active.
        if (! grBar.active.load() && readout != shownReadoutSignature)
        {
            shownReadoutSignature = readout;
            lastTickRepaint.readout = readoutArea.getSmallestIntegerContainer().expanded (3);
        }
        // The span clock above RESET ticks once a second while the loudness history fills: its
        // text alone is repainted.
        if (const auto span = spanSignature(); span != shownSpanSignature)
        {
            shownSpanSignature = span;
            // When the history is about to be repainted, this smaller area needs no request of its
            // own.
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
        // The whole panel is about to be drawn, so the three partial signatures are brought up to
        // date; otherwise the next tick would repaint the same content again.
        shownHistorySignature = historyPictureSignature();
        shownSpanSignature = spanSignature();
        shownReadoutSignature = (floatBits (grNowDb) << 32) ^ floatBits (grHeldDb);
        repaint();
    }
}

juce::uint64 LimiterPanel::historyPictureSignature() const
{
    // A moving picture (loudness scrolling, the pulsing UNITY text) changes on every tick.
    const auto plan = planHistory();
    // Each call returns a new count, so the caller's comparison fails and the history is
    // repainted. The method therefore has a side effect although it is const, and timerCallback
    // calls it once per tick.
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
        // The trace is compared in a box of height 1, so the result does not depend on the panel's
        // size. The first point off the level ends the search, which keeps the check short for
        // moving loudness.
        for (int i = 1; i < plan.loudnessPoints; ++i)
            if (loudnessY (smoothedLoudness (loudnessHistory.data(), plan.loudnessPoints, i), 0.0f, 1.0f) != level)
                return ++historyMotion;
        mix (floatBits (level));
        mix (floatBits (integratedLufs));
        mix (floatBits (targetLufs));
        // The texts are hashed as shown, so a change too small to alter the printed digits does
        // not count through them.
        mix ((juce::uint64) plan.shortTermText.hashCode64());
        mix ((juce::uint64) plan.integratedText.hashCode64());
        mix ((juce::uint64) plan.maxLine.hashCode64());
    }
    // The write index points at the oldest sample, so the ring is read from oldest to newest, as
    // time runs. A ring of equal values gives the same hash wherever the index stands, while a dip
    // passing through changes it with every new sample.
    if (plan.showGr)
        for (int i = 0; i < historyLength; ++i)
            mix (floatBits (grHistory[(size_t) ((grHistoryWriteIndex + i) % historyLength)]));
    // The current reading counts even between two samples, when the ring itself has not changed.
    mix (floatBits (grNowDb));
    return h;
}
