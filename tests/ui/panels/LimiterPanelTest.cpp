/*
 * Builds a limiter panel on a processor's parameter tree and checks it from both directions: a
 * parameter is set and the widgets are read, or a widget, click method or menu handler is driven
 * and the raw parameter is read. Some changes land inside the call, while triggered clicks and the
 * mode, quality and dither menu results arrive through the message queue, so those checks pump
 * messages first. The panel's timer is stopped after construction, which keeps its periodic
 * refresh under the test's control. Later tests cover state held outside the parameters: saved
 * tree properties, processor flags and the panel's own history fields.
 */
#include "processor/MasteringChainProcessor.h"
#include "processor/ParameterLayout.h"
#include "TestSupport.h"
#include "ui/foundation/FoundationTestSupport.h"
#include "ui/foundation/StyleProperties.h"
#include "ui/foundation/ThemePalette.h"
#include "ui/panels/LimiterPanel.h"
#include "ui/panels/PanelTestSupport.h"

#include <cmath>

using namespace kestal::test;

namespace
{
// Declaration order matters: the processor owns the tree, the reference needs the processor, and
// the panel needs the tree. Destruction runs backwards, so the panel and its attachments go while
// the parameters they are tied to still exist.
struct Fixture
{
    // Without this, a tick could refresh the panel while a test pumps messages and hide a missing
    // direct update. A test that wants a tick calls timerCallback itself.
    Fixture() { panel.stopTimer(); }
    MasteringChainProcessor processor;
    juce::AudioProcessorValueTreeState& apvts = processor.apvts;
    LimiterPanel panel { processor.apvts };
};

// The three bytes form one character, and fromUTF8 is needed to read them that way. Character
// positions in menu texts therefore count the dash once.
const juce::String emDash = juce::String::fromUTF8 ("\xe2\x80\x94");
} // namespace

// Checks a newly built panel, with one parameter moved to get a meaningful IMPACT text. Nothing
// gives the panel a size, so visibility here means the component's own flag and not whether it
// could be seen on a screen.
TEST (LimiterPanelControls, KnobsCaptionsAndHiddenCombos)
{
    Fixture f;
    auto& p = f.panel;
    struct Knob
    {
        juce::Slider* knob;
        juce::Label* label;
        const char* caption;
        juce::uint32 fill;
    };
    // A row ties a knob to its caption label and its fill colour in ARGB order. The fills are
    // compared as plain literals, whereas the left and right colours further down go through
    // themedColour first.
    const Knob knobs[] = { { &p.inTrimKnob, &p.inTrimLabel, "IN TRIM", 0xffd6281f }, { &p.ceilingKnob, &p.ceilingLabel, "CEILING", 0xff8c9aa8 },
                           { &p.releaseKnob, &p.releaseLabel, "RELEASE", 0xff8c9aa8 }, { &p.impactKnob, &p.impactLabel, "IMPACT", 0xffe6ce34 },
                           { &p.stLinkKnob, &p.stLinkLabel, "ST LINK", 0xff8c9aa8 },   { &p.stRelKnob, &p.stRelLabel, "ST REL", 0xff8c9aa8 } };
    for (const auto& k : knobs)
    {
        // The caption is added to failure messages from this pass, since the expectations
        // themselves would not tell which knob failed.
        SCOPED_TRACE (k.caption);
        EXPECT_EQ (k.knob->getSliderStyle(), juce::Slider::RotaryVerticalDrag);
        EXPECT_EQ (k.knob->getTextBoxPosition(), juce::Slider::TextBoxBelow);
        EXPECT_TRUE (k.knob->isTextBoxEditable());
        EXPECT_EQ (k.knob->getTextBoxWidth(), 56);
        EXPECT_EQ (k.knob->getTextBoxHeight(), 16);
        EXPECT_EQ (k.knob->findColour (juce::Slider::rotarySliderFillColourId).getARGB(), k.fill);
        EXPECT_EQ (k.label->getText(), k.caption);
        EXPECT_TRUE (k.knob->isVisible() && k.label->isVisible());
        EXPECT_EQ (k.knob->getParentComponent(), &p);
    }
    // These two knobs also carry a left and a right colour. The fields are compared with getARGB
    // results, so they hold packed numbers and not juce::Colour objects.
    for (auto* k : { &p.stLinkKnob, &p.stRelKnob })
    {
        EXPECT_EQ (k->leftColour, themedColour (juce::Colour (0xff9ad119)).getARGB());
        EXPECT_EQ (k->rightColour, themedColour (juce::Colour (0xffc84fc8)).getARGB());
    }
    // IMPACT shows the parameter's signed percent text.
    setParam (f.apvts, "lim_transient", -0.3f);
    // The knob's text is compared with the parameter's own text for the same value and not with a
    // literal. A change of the parameter's format is then followed here, while a knob that formats
    // by itself fails.
    EXPECT_EQ (p.impactKnob.getTextFromValue (p.impactKnob.getValue()),
               f.apvts.getParameter ("lim_transient")->getCurrentValueAsText());

    // Every hidden combo holds exactly its parameter's choices, ids 1..N.
    struct Combo
    {
        juce::ComboBox* combo;
        const char* id;
    };
    // A wrong pairing of combo and parameter would show up as a different item count or as a null
    // cast below.
    const Combo combos[] = { { &p.modeCombo, "lim_mode" },          { &p.qualityCombo, "lim_quality" },
                             { &p.playQualityCombo, "lim_play_quality" }, { &p.renderQualityCombo, "lim_render_quality" },
                             { &p.ispCombo, "lim_os" },             { &p.bitDepthCombo, "lim_bitdepth" },
                             { &p.ditherTypeCombo, "lim_dither_type" } };
    for (const auto& c : combos)
    {
        // getParameter returns a base type without a choice list, so the cast is needed to reach
        // choices. It gives null for a missing parameter or one of another kind, and the assertion
        // stops the test before the pointer is used.
        auto* choice = dynamic_cast<juce::AudioParameterChoice*> (f.apvts.getParameter (c.id));
        ASSERT_NE (choice, nullptr) << c.id;
        ASSERT_EQ (c.combo->getNumItems(), choice->choices.size()) << c.id;
        // Item ids run one above the choice index because a JUCE combo box uses id 0 for no
        // selection. Choice 4, for example, is item id 5, and the other tests rely on the same
        // offset.
        for (int i = 0; i < c.combo->getNumItems(); ++i)
            EXPECT_EQ (c.combo->getItemId (i), i + 1) << c.id;
        EXPECT_EQ (c.combo->getParentComponent(), &p) << c.id;
    }
    // The count and ids alone would not notice swapped names, so the mode texts are compared one
    // by one with the parameter's choices.
    for (int i = 0; i < LimiterModeNames::count; ++i)
        EXPECT_EQ (p.modeCombo.getItemText (i), dynamic_cast<juce::AudioParameterChoice*> (f.apvts.getParameter ("lim_mode"))->choices[i]);
    EXPECT_TRUE (p.modeCombo.isVisible()) << "visible at zero size";
    // These combos are children of the panel but not shown. They still hold the selection that the
    // buttons display and that the menu results change.
    for (auto* c : { &p.qualityCombo, &p.playQualityCombo, &p.renderQualityCombo, &p.ispCombo, &p.bitDepthCombo, &p.ditherTypeCombo })
        EXPECT_FALSE (c->isVisible());

    // Captions and looks of the settings row.
    EXPECT_EQ (p.modeLabel.getText(), "MODE");
    EXPECT_EQ (p.qualityLabel.getText(), "QUALITY");
    // Label and combo must give the same help text, so hovering over either explains the setting.
    EXPECT_EQ (p.qualityLabel.getTooltip(), p.qualityCombo.getTooltip());
    EXPECT_TRUE (p.qualityLabel.getTooltip().startsWith ("Limiter quality as PLAY/RENDER."));
    EXPECT_EQ (p.playArmLabel.getText(), "PLAY");
    EXPECT_EQ (p.exportArmLabel.getText(), "EXP");
    EXPECT_EQ (p.playArmLabel.findColour (juce::Label::textColourId).getARGB(), 0xffe6d98cu);
    EXPECT_EQ (p.bitDepthLabel.getText(), "BIT DEPTH");
    EXPECT_EQ (p.ditherTypeLabel.getText(), "DITHER TYPE");
    EXPECT_EQ (p.ditherButton.getButtonText(), "DITHER");
    EXPECT_TRUE (p.ditherButton.getClickingTogglesState());
    EXPECT_TRUE (p.bypassButton.getClickingTogglesState());
    // The colour is compared after theming, so the expectation follows the active palette and not
    // the bare literal.
    EXPECT_EQ (p.bypassButton.findColour (juce::TextButton::buttonOnColourId), themedColour (juce::Colour (0xffee2255)));
    for (auto* b : { &p.modeButton, &p.qualityButton, &p.playArmButton, &p.exportArmButton, &p.ditherTypeButton })
        EXPECT_TRUE (styleFlag (*b, ButtonStyleProperties::dogEar));
    EXPECT_TRUE (styleFlag (p.bitDepthButton, ButtonStyleProperties::cycleButton));
    for (auto* b : { &p.historyResetButton, &p.historyRangeButton, &p.historyZoomButton })
        EXPECT_TRUE (styleFlag (*b, ButtonStyleProperties::meterGlass));
    // The quality button has no text of its own, because the two halves of the setting are
    // captioned by the PLAY and EXP arm buttons.
    EXPECT_EQ (p.qualityButton.getButtonText(), "");
    EXPECT_EQ (p.historyResetButton.getButtonText(), "RESET");
    // These are the starting points of the range and zoom cycles. The history test counts its
    // steps from here.
    EXPECT_EQ (p.historyRangeButton.getButtonText(), "-24dB");
    EXPECT_EQ (p.historyZoomButton.getButtonText(), "x1");
    const char* modeCaptions[] = { "GR", "LUFS", "BOTH" };
    for (int i = 0; i < 3; ++i)
    {
        EXPECT_EQ (p.historyModeButtons[(size_t) i].getButtonText(), modeCaptions[i]);
        EXPECT_TRUE (styleFlag (p.historyModeButtons[(size_t) i], ButtonStyleProperties::radio));
    }
}

// Runs each parameter through its widget and then goes the other way for a knob, a toggle and a
// combo. The values set in the table stay in force afterwards, and the second panel at the end
// depends on them.
TEST (LimiterPanelControls, AttachmentsFollowTheirParameters)
{
    Fixture f;
    auto& p = f.panel;
    // Defaults as the panel shows them after construction.
    EXPECT_EQ (p.modeButton.getButtonText(), "STANDARD");
    // The combined index is the play level times three plus the export level, with NORM, HQ and
    // MAX as 0, 1 and 2. The default 5 is 1 * 3 + 2, hence HQ for play and MAX for export.
    EXPECT_EQ (p.playArmButton.getButtonText(), "HQ") << "lim_quality HQ|MAX";
    EXPECT_EQ (p.exportArmButton.getButtonText(), "MAX");
    EXPECT_EQ (p.ditherTypeButton.getButtonText(), "TPDF");
    EXPECT_EQ (p.bitDepthButton.getButtonText(), "24bit");

    struct Case
    {
        const char* id;
        float value;
        // The predicate captures by reference and reads the widgets when it is called, so the same
        // one serves before and after the change.
        std::function<bool()> shows;
    };
    // Values are plain parameter values, so a combo shows the id one higher: lim_os 4 is id 5.
    // Quality 7 is 2 * 3 + 1, which is id 8 with MAX for play and HQ for export. The tolerance is
    // for numbers such as -0.3 that change slightly between float and double, while 6.5 and 200
    // are exact in both.
    const Case cases[] = {
        { "lim_ingain", 6.5f, [&] { return p.inTrimKnob.getValue() == 6.5; } },
        { "lim_ceil", -1.0f, [&] { return std::abs (p.ceilingKnob.getValue() + 1.0) < 1e-6; } },
        { "lim_release", 200.0f, [&] { return p.releaseKnob.getValue() == 200.0; } },
        { "lim_transient", -0.3f, [&] { return std::abs (p.impactKnob.getValue() + 0.3) < 1e-6; } },
        { "lim_link", 0.4f, [&] { return std::abs (p.stLinkKnob.getValue() - 0.4) < 1e-6; } },
        { "lim_st_rel", 0.7f, [&] { return std::abs (p.stRelKnob.getValue() - 0.7) < 1e-6; } },
        { "lim_mode", 2.0f, [&] { return p.modeCombo.getSelectedId() == 3 && p.modeButton.getButtonText() == "PRESSURE"; } },
        { "lim_os", 4.0f, [&] { return p.ispCombo.getSelectedId() == 5; } },
        { "lim_quality", 7.0f,
          [&] { return p.qualityCombo.getSelectedId() == 8 && p.playArmButton.getButtonText() == "MAX" && p.exportArmButton.getButtonText() == "HQ"; } },
        { "lim_play_quality", 2.0f, [&] { return p.playQualityCombo.getSelectedId() == 3; } },
        { "lim_render_quality", 0.0f, [&] { return p.renderQualityCombo.getSelectedId() == 1; } },
        { "lim_bypass", 1.0f, [&] { return p.bypassButton.getToggleState(); } },
        { "lim_bitdepth", 1.0f, [&] { return p.bitDepthCombo.getSelectedId() == 2 && p.bitDepthButton.getButtonText() == "16bit"; } },
        { "lim_dither_en", 1.0f, [&] { return p.ditherButton.getToggleState(); } },
        { "lim_dither_type", 3.0f, [&] { return p.ditherTypeCombo.getSelectedId() == 4 && p.ditherTypeButton.getButtonText() == "Optical"; } },
    };
    for (const auto& c : cases)
    {
        // Guards the case itself: if the widget showed the value beforehand, the check after the
        // change would prove nothing about the attachment.
        EXPECT_FALSE (c.shows()) << c.id << " already shows the value";
        setParam (f.apvts, c.id, c.value);
        EXPECT_TRUE (c.shows()) << c.id;
    }
    // And back: the controls write their parameters.
    p.inTrimKnob.setValue (-3.0, juce::sendNotificationSync);
    // The synchronous notification runs the attachment inside setValue, so the parameter can be
    // read at once without pumping messages.
    EXPECT_FLOAT_EQ (raw (f.apvts, "lim_ingain"), -3.0f);
    // The table left dither switched on, so this is a real change. Setting a button to the state
    // it already has would send no notification.
    p.ditherButton.setToggleState (false, juce::sendNotificationSync);
    EXPECT_EQ (raw (f.apvts, "lim_dither_en"), 0.0f);
    // Id 5 is choice 4. The button caption has to follow a selection made in the hidden combo too,
    // not just one that comes from the parameter.
    p.ditherTypeCombo.setSelectedId (5, juce::sendNotificationSync);
    EXPECT_EQ (raw (f.apvts, "lim_dither_type"), 4.0f);
    EXPECT_EQ (p.ditherTypeButton.getButtonText(), "HEAVY");

    // A panel built later starts from the current mode.
    LimiterPanel second (f.apvts);
    // This panel does not come from the fixture, so its timer has to be stopped separately.
    second.stopTimer();
    // The captions must be filled in by the constructor, since no parameter changes after this
    // panel is built. PRESSURE is mode 2 from the table, and HEAVY comes from the combo selection
    // just above.
    EXPECT_EQ (second.modeButton.getButtonText(), "PRESSURE");
    EXPECT_EQ (second.ditherTypeButton.getButtonText(), "HEAVY");
    EXPECT_EQ (second.bitDepthButton.getButtonText(), "16bit");
}

// The panel must also work on a tree that lacks the parameters it looks for. Attachments are then
// left null, and code that uses them or the parameters has to cope with that.
TEST (LimiterPanelControls, ATreeWithoutTheLimiterParametersBuildsWithoutAttachments)
{
    juce::AudioProcessorValueTreeState::ParameterLayout layout;
    // One unrelated parameter is enough to make a working tree without giving the panel anything
    // it knows.
    layout.add (std::make_unique<juce::AudioParameterFloat> (juce::ParameterID ("other", 1), "Other", 0.0f, 1.0f, 0.5f));
    StubProcessor bare ("bare");
    // The layout is moved into the state and must not be used afterwards. The stub, the state and
    // the panel are declared in this order so that the panel is destroyed first.
    juce::AudioProcessorValueTreeState state (bare, nullptr, "State", std::move (layout));
    LimiterPanel p (state);
    p.stopTimer();
    // A missing parameter means no attachment object, so the pointer itself tells whether the
    // control is connected.
    EXPECT_EQ (p.inTrimAttachment, nullptr);
    EXPECT_EQ (p.modeAttachment, nullptr);
    EXPECT_EQ (p.modeButton.getButtonText(), "-");
    // With no quality selected the combined index reads as 0, and 0 splits into NORM for both
    // halves.
    EXPECT_EQ (p.playArmButton.getButtonText(), "NORM");
    EXPECT_EQ (p.exportArmButton.getButtonText(), "NORM");
    // CLEAN with nothing to save: enablement only, no properties.
    p.modeCombo.setSelectedId (5, juce::sendNotificationSync);
    // The rule for CLEAN hangs on the combo's change and not on the parameter. It therefore still
    // disables the knob here, but has no values to save.
    EXPECT_FALSE (p.impactKnob.isEnabled());
    EXPECT_FALSE (state.state.hasProperty ("preCleanLink"));
}

// Entering CLEAN saves three parameters as tree properties and forces them to fixed targets, and
// leaving it puts them back. The blocks form one sequence, each starting from what the previous
// one left, so they cannot be reordered or run alone.
TEST (LimiterPanelMode, CleanSavesForcesAndRestoresInOneGestureEach)
{
    Fixture f;
    auto& p = f.panel;
    auto& state = f.apvts.state;
    setParam (f.apvts, "lim_link", 0.4f);
    setParam (f.apvts, "lim_st_rel", 0.7f);
    setParam (f.apvts, "lim_transient", -0.3f);
    // Knobs and their labels are disabled together, so both are listed. IN TRIM, CEILING and
    // RELEASE are not part of this check.
    const juce::Component* cleanDisabled[] = { &p.impactKnob, &p.impactLabel, &p.stLinkKnob, &p.stLinkLabel, &p.stRelKnob, &p.stRelLabel };

    // CLEAN from the menu (its selection arrives asynchronously).
    {
        // The log covers the three forced parameters and leaves out lim_mode, whose own events
        // would mix with the expected list. The inner scope ends the logging before later changes.
        ParamLog log (f.apvts, { "lim_link", "lim_st_rel", "lim_transient" });
        p.modeMenuHandler() (5);
        // The selection may not have happened when the handler returns, so messages are pumped
        // until the caption changes. An assertion is used because the log is worthless if CLEAN
        // never arrived.
        ASSERT_TRUE (pumpMessagesUntil ([&] { return p.modeButton.getButtonText() == "CLEAN"; }, 2000));
        // Order matters as well as content: a gesture is closed before the next one begins. A host
        // uses begin and end to see where one edit starts and stops, so overlapping or missing
        // pairs would spoil recorded automation.
        const std::vector<juce::String> expected { "begin lim_link",      "value lim_link",      "end lim_link",
                                                   "begin lim_st_rel",    "value lim_st_rel",    "end lim_st_rel",
                                                   "begin lim_transient", "value lim_transient", "end lim_transient" };
        EXPECT_EQ (log.events, expected);
    }
    // Menu result 5 is combo id 5, which is choice index 4.
    EXPECT_EQ (raw (f.apvts, "lim_mode"), 4.0f);
    EXPECT_FLOAT_EQ (raw (f.apvts, "lim_link"), 1.0f);
    EXPECT_FLOAT_EQ (raw (f.apvts, "lim_st_rel"), 1.0f);
    EXPECT_NEAR (raw (f.apvts, "lim_transient"), 0.0f, 1e-6f);
    EXPECT_NEAR ((double) state.getProperty ("preCleanLink"), 0.4, 1e-6);
    EXPECT_NEAR ((double) state.getProperty ("preCleanStRel"), 0.7, 1e-6);
    // IMPACT is saved in normalised form: -0.3 becomes (-0.3 + 1) / 2 = 0.35. Link and release
    // look the same either way, so this is the line that shows which form the properties use.
    EXPECT_NEAR ((double) state.getProperty ("preCleanImpact"), 0.35, 1e-6);
    EXPECT_EQ (p.modeButton.getButtonText(), "CLEAN");
    for (auto* c : cleanDisabled)
        EXPECT_FALSE (c->isEnabled());

    // STANDARD puts the three back and removes the properties.
    {
        // A fresh log is used so that the events of entering CLEAN are not counted again. Three
        // parameters with begin, value and end give nine events.
        ParamLog log (f.apvts, { "lim_link", "lim_st_rel", "lim_transient" });
        setParam (f.apvts, "lim_mode", 1.0f);
        EXPECT_EQ (log.events.size(), 9u);
    }
    EXPECT_EQ (p.modeButton.getButtonText(), "STANDARD");
    EXPECT_NEAR (raw (f.apvts, "lim_link"), 0.4f, 1e-6f);
    EXPECT_NEAR (raw (f.apvts, "lim_st_rel"), 0.7f, 1e-6f);
    EXPECT_NEAR (raw (f.apvts, "lim_transient"), -0.3f, 1e-6f);
    // The properties must go, not just be read, because their presence later means that values are
    // already saved and blocks another save.
    for (auto* id : { "preCleanLink", "preCleanStRel", "preCleanImpact" })
        EXPECT_FALSE (state.hasProperty (id)) << id;
    for (auto* c : cleanDisabled)
        EXPECT_TRUE (c->isEnabled());

    // Values already at their CLEAN targets move without a gesture.
    setParam (f.apvts, "lim_link", 1.0f);
    {
        // Only lim_link is logged, because it is the one already at its target of 1. The other two
        // still move and would produce events.
        ParamLog log (f.apvts, { "lim_link" });
        setParam (f.apvts, "lim_mode", 4.0f);
        EXPECT_TRUE (log.events.empty());
    }
    // The value is saved even though nothing had to move. Leaving CLEAN will now restore 1.0 and
    // not the 0.4 from the first round.
    EXPECT_NEAR ((double) state.getProperty ("preCleanLink"), 1.0, 1e-6);

    // While a state is being applied only the caption and enablement change.
    bool applying = true;
    // The panel asks this function when the mode changes. It reads the local flag by reference, so
    // the test can end the applying phase later just by changing the flag.
    p.isStateBeingApplied = [&] { return applying; };
    {
        ParamLog log (f.apvts, { "lim_link", "lim_st_rel", "lim_transient" });
        setParam (f.apvts, "lim_mode", 3.0f);
        // Forcing or restoring here would overwrite values that the state being applied brings
        // with it.
        EXPECT_TRUE (log.events.empty());
    }
    EXPECT_EQ (p.modeButton.getButtonText(), "SMOOTH");
    EXPECT_TRUE (p.stLinkKnob.isEnabled());
    EXPECT_TRUE (state.hasProperty ("preCleanLink")) << "nothing restored";
    // The value forced by CLEAN is still in place, although the mode is now SMOOTH and the saved
    // 0.7 is available.
    EXPECT_FLOAT_EQ (raw (f.apvts, "lim_st_rel"), 1.0f);

    // CLEAN again while the properties exist: nothing saved, nothing forced.
    applying = false;
    // A value away from the target of 1 makes any forcing visible: it would turn 0.2 into 1.0 and
    // log a gesture.
    setParam (f.apvts, "lim_st_rel", 0.2f);
    {
        ParamLog log (f.apvts, { "lim_link", "lim_st_rel", "lim_transient" });
        setParam (f.apvts, "lim_mode", 4.0f);
        EXPECT_TRUE (log.events.empty());
    }
    // The saved 0.7 dates from the last proper entry into CLEAN. Saving again would replace it
    // with 0.2 and lose the user's setting.
    EXPECT_NEAR ((double) state.getProperty ("preCleanStRel"), 0.7, 1e-6);
    EXPECT_NEAR (raw (f.apvts, "lim_st_rel"), 0.2f, 1e-6f);
    EXPECT_FALSE (p.stRelKnob.isEnabled());

    // A missing property restores the parameter's CLEAN default.
    state.removeProperty ("preCleanStRel", nullptr);
    setParam (f.apvts, "lim_mode", 2.0f);
    // With its property gone the parameter goes to 1.0 and does not keep its current 0.2. The
    // properties are handled one by one, so the other two are still restored and removed.
    EXPECT_FLOAT_EQ (raw (f.apvts, "lim_st_rel"), 1.0f);
    EXPECT_NEAR (raw (f.apvts, "lim_link"), 1.0f, 1e-6f);
    EXPECT_FALSE (state.hasProperty ("preCleanLink"));
}

// Checks the rows of the three popup menus and what their handlers do with a result. The handlers
// are called directly with ids, so no menu has to be opened on screen.
TEST (LimiterPanelMenus, ModeMenuQualityMenuAndDitherMenu)
{
    Fixture f;
    auto& p = f.panel;

    // Mode: STANDARD, PRESSURE, SMOOTH, a separator, CLEAN; "-" is not offered.
    const auto mode = menuRows (p.buildModeMenu());
    ASSERT_EQ (mode.size(), 6u);
    // The selectable ids are combo ids and start at 2, because id 1 belongs to the entry that is
    // not offered. The separator reports 0, and the custom row at the end has an id far outside
    // the selectable range.
    const int ids[] = { 2, 3, 4, 0, 5, 9002 };
    for (size_t i = 0; i < mode.size(); ++i)
        EXPECT_EQ (mode[i].id, ids[i]) << i;
    EXPECT_TRUE (mode[3].separator);
    EXPECT_TRUE (mode[5].custom);
    // The first number is the row in the menu, not the mode index. Row 3 is the separator, so
    // CLEAN is found at row 4.
    const std::pair<int, const char*> modeTexts[] = {
        { 0, "STANDARD  \xe2\x80\x94  MODE: The KESTAL sound - the standard voice, and where to start" },
        { 1, "PRESSURE  \xe2\x80\x94  MODE: Weight and glue - a firmer grip, with color on the peaks" },
        { 2, "SMOOTH  \xe2\x80\x94  MODE: The softest hand - keeps the top settled under pressure (higher CPU)" },
        { 4, "CLEAN  \xe2\x80\x94  MODE: Transparent - nothing added, the source keeps its dynamics" },
    };
    for (const auto& [row, text] : modeTexts)
    {
        EXPECT_EQ (mode[(size_t) row].text, juce::String::fromUTF8 (text));
        EXPECT_EQ (mode[(size_t) row].ticked, mode[(size_t) row].id == 2) << "STANDARD is current";
    }
    // STANDARD has 8 letters and is followed by two spaces, which puts the dash at position 10.
    EXPECT_EQ (mode[0].text.indexOf (emDash), 10);

    // Results 0 or below and unknown ids change nothing; 1-5 select.
    auto modeHandler = p.modeMenuHandler();
    // The rejected ids include 6, one past the last mode, and 9002, the id of the menu's custom
    // row. A range check on the low side alone would let both through.
    for (int id : { 0, -1, 6, 9002 })
    {
        modeHandler (id);
        // A wrongly accepted id would be applied through the message queue. Checking without
        // pumping would pass before the mistake could show.
        pumpMessages (20);
        EXPECT_EQ (p.modeCombo.getSelectedId(), 2) << id;
    }
    modeHandler (4);
    EXPECT_TRUE (pumpMessagesUntil ([&] { return raw (f.apvts, "lim_mode") == 3.0f; }, 2000));

    // Quality: nine combinations with a tab and the oversampling text.
    setParam (f.apvts, "lim_quality", 7.0f);
    // The menu is built after the parameter changes, because rows and ticks are a snapshot taken
    // at build time.
    const auto quality = menuRows (p.buildQualityMenu());
    ASSERT_EQ (quality.size(), 10u);
    const char* qualityTexts[] = { "NORM|NORM\tx1 realtime / x1 render", "NORM|HQ\tx1 realtime / x2 render", "NORM|MAX\tx1 realtime / x4 render",
                                   "HQ|NORM\tx2 realtime / x1 render",   "HQ|HQ\tx2 realtime / x2 render",   "HQ|MAX\tx2 realtime / x4 render",
                                   "MAX|NORM\tx4 realtime / x1 render",  "MAX|HQ\tx4 realtime / x2 render",  "MAX|MAX\tx4 realtime / x4 render" };
    for (int i = 0; i < 9; ++i)
    {
        EXPECT_EQ (quality[(size_t) i].id, i + 1);
        EXPECT_EQ (quality[(size_t) i].text, qualityTexts[i]);
        // Quality 7 sits at row 7, and its id is 8. Using the id where the row is meant would tick
        // the entry below.
        EXPECT_EQ (quality[(size_t) i].ticked, i == 7);
    }
    EXPECT_EQ (quality.back().id, 9002);
    auto qualityHandler = p.qualityMenuHandler();
    // 10 is the first id after the nine combinations. Quality stays at the 7 set before, so any
    // accepted id would be noticed.
    for (int id : { 0, -3, 10 })
    {
        qualityHandler (id);
        pumpMessages (20);
        EXPECT_EQ (raw (f.apvts, "lim_quality"), 7.0f) << id;
    }
    // Result 3 is index 2, which is 0 * 3 + 2: NORM for play and MAX for export.
    qualityHandler (3);
    EXPECT_TRUE (pumpMessagesUntil ([&] { return raw (f.apvts, "lim_quality") == 2.0f; }, 2000));
    EXPECT_EQ (p.playArmButton.getButtonText(), "NORM");
    EXPECT_EQ (p.exportArmButton.getButtonText(), "MAX");

    // Dither type: all five, the current one ticked.
    setParam (f.apvts, "lim_dither_type", 4.0f);
    const auto dither = menuRows (p.buildDitherTypeMenu());
    ASSERT_EQ (dither.size(), 6u);
    const char* types[] = { "TPDF", "HI-PASS", "SHAPED", "Optical", "HEAVY" };
    for (int i = 0; i < 5; ++i)
    {
        EXPECT_EQ (dither[(size_t) i].id, i + 1);
        EXPECT_EQ (dither[(size_t) i].text, types[i]);
        EXPECT_EQ (dither[(size_t) i].ticked, i == 4);
    }
    EXPECT_EQ (dither.back().id, 9002);
    auto ditherHandler = p.ditherTypeMenuHandler();
    ditherHandler (0);
    // As with the other menus, time is given for a wrong selection to arrive before the value is
    // read.
    pumpMessages (20);
    EXPECT_EQ (raw (f.apvts, "lim_dither_type"), 4.0f);
    // Result 4 selects index 3. The current type is 4, so confusing the id with the index would
    // leave the parameter where it is and fail the wait.
    ditherHandler (4);
    EXPECT_TRUE (pumpMessagesUntil ([&] { return raw (f.apvts, "lim_dither_type") == 3.0f; }, 2000));
    EXPECT_EQ (p.ditherTypeButton.getButtonText(), "Optical");
}

// A popup menu can deliver its result after the panel has been closed. The handlers must notice
// that and do nothing, so they are collected first and called once the panel is destroyed.
TEST (LimiterPanelMenus, ResultsAfterThePanelIsGoneAreDropped)
{
    MasteringChainProcessor processor;
    auto panel = std::make_unique<LimiterPanel> (processor.apvts);
    panel->stopTimer();
    // The handlers are copied out as std::function objects, which lets them outlive the panel. The
    // arm menu contributes two, one for playback and one for export.
    std::vector<std::function<void (int)>> handlers { panel->modeMenuHandler(), panel->qualityMenuHandler(),
                                                      panel->ditherTypeMenuHandler(), panel->armMenuHandler (true),
                                                      panel->armMenuHandler (false) };
    panel.reset();
    for (auto& h : handlers)
        h (3);
    // A handler could also post its change for later. Pumping gives such a change the chance to
    // run before the defaults are checked.
    pumpMessages (20);
    EXPECT_EQ (raw (processor.apvts, "lim_mode"), 1.0f);
    EXPECT_EQ (raw (processor.apvts, "lim_quality"), 5.0f);
    EXPECT_EQ (raw (processor.apvts, "lim_dither_type"), 0.0f);
}

// Each arm menu replaces one half of the combined quality and keeps the other. The parameter is
// read straight after the call with no pumping, so the write has to be finished when the handler
// returns.
TEST (LimiterPanelQuality, ArmMenusPickOneHalfBeforeTheHandlerReturns)
{
    Fixture f;
    auto& p = f.panel;
    setParam (f.apvts, "lim_quality", 7.0f); // MAX|HQ
    EXPECT_EQ (p.playArmButton.getButtonText(), "MAX");
    EXPECT_EQ (p.exportArmButton.getButtonText(), "HQ");

    // True builds the playback menu and false the export menu. For quality 7 they tick different
    // rows, MAX at row 2 and HQ at row 1.
    const auto play = menuRows (p.buildArmMenu (true));
    const auto exp = menuRows (p.buildArmMenu (false));
    const char* playTexts[] = { "NORM  -  x4 ISP detection - lightest CPU while mixing",
                                "HQ  -  x8 ISP detection - true-peak limiting during playback",
                                "MAX  -  x16 ISP detection - highest playback quality, most CPU" };
    const char* expTexts[] = { "NORM  -  same as PLAY - render exactly as NORM playback", "HQ  -  x8 ISP detection printed into the bounce",
                               "MAX  -  x16 ISP detection - cleanest inter-sample peaks in the final master" };
    for (int i = 0; i < 3; ++i)
    {
        EXPECT_EQ (play[(size_t) i].id, i + 1);
        EXPECT_EQ (play[(size_t) i].text, playTexts[i]);
        EXPECT_EQ (play[(size_t) i].ticked, i == 2);
        EXPECT_EQ (exp[(size_t) i].id, i + 1);
        EXPECT_EQ (exp[(size_t) i].text, expTexts[i]);
        EXPECT_EQ (exp[(size_t) i].ticked, i == 1);
    }
    // Three levels and the custom last row make four. The export menu is longer because it also
    // carries the print switches.
    EXPECT_EQ (play.size(), 4u) << "no print items on PLAY";
    EXPECT_EQ (play.back().id, 9002);
    EXPECT_EQ (exp.back().id, 9002);

    // (playback, result, starting combined index, resulting combined index)
    struct Case
    {
        bool playback;
        int result, from, to;
    };
    // Playback result 1 from 7 replaces the play half 2 with 0 and keeps export 1, giving 0 * 3 +
    // 1 = 1. Export result 3 from 7 gives 2 * 3 + 2 = 8. The last three cases lie outside 1 to 3
    // and must leave 4 unchanged, including result 4, which has a meaning in the export menu.
    const Case cases[] = { { true, 1, 7, 1 }, { false, 3, 7, 8 }, { true, 2, 0, 3 }, { false, 1, 8, 6 }, { true, 3, 5, 8 },
                           { true, 0, 4, 4 }, { false, -1, 4, 4 }, { true, 4, 4, 4 } };
    for (const auto& c : cases)
    {
        setParam (f.apvts, "lim_quality", (float) c.from);
        p.handleArmMenuResult (c.playback, c.result);
        EXPECT_EQ (raw (f.apvts, "lim_quality"), (float) c.to) << (c.playback ? "PLAY " : "EXP ") << c.result << " from " << c.from;
    }
    // Ids outside 1..9 read as the nearest end.
    p.qualityCombo.setSelectedId (0, juce::dontSendNotification);
    // The combo was emptied without notification, so the parameter still holds 4 from the last
    // case while the index already reads 0.
    EXPECT_EQ (p.combinedQualityIndex(), 0);
    p.handleArmMenuResult (false, 2);
    // 0 * 3 + 1 = 1 shows that the handler starts from the combo. Starting from the parameter's 4
    // would have given 4 again.
    EXPECT_EQ (raw (f.apvts, "lim_quality"), 1.0f);
}

// Covers the history display's range, zoom and mode, which live in panel members, together with
// the bit depth button, which works on a parameter.
TEST (LimiterPanelHistory, RangeZoomResetBitDepthAndModeClicks)
{
    Fixture f;
    auto& p = f.panel;
    // The list starts one step after the initial -24dB and runs past the end of the five ranges,
    // so the wrap back to -24dB and the step after it are both checked.
    const char* ranges[] = { "-18dB", "-12dB", "-6dB", "-3dB", "-24dB", "-18dB" };
    const float rangeValues[] = { -18, -12, -6, -3, -24, -18 };
    for (int i = 0; i < 6; ++i)
    {
        p.historyRangeButton.triggerClick();
        // triggerClick posts the click and returns before it is handled. The result of the wait is
        // ignored because the next line reports a timeout with the actual text.
        pumpMessagesUntil ([&] { return p.historyRangeButton.getButtonText() == ranges[i]; }, 2000);
        EXPECT_EQ (p.historyRangeButton.getButtonText(), ranges[i]);
        EXPECT_EQ (p.historyRangeDb, rangeValues[i]);
    }
    // A dragged range steps from where it is.
    const std::pair<float, const char*> dragged[] = { { -30.0f, "-18dB" }, { -12.4f, "-6dB" }, { -5.5f, "-3dB" }, { -3.2f, "-24dB" }, { -40.0f, "-18dB" } };
    for (const auto& [from, text] : dragged)
    {
        p.historyRangeDb = from;
        // The expected texts fit taking the preset nearest to the dragged value and moving one on:
        // -12.4 is nearest to -12, so -6 follows, and -3.2 is nearest to -3, so it wraps to -24.
        // Values below the lowest preset count as -24.
        p.nextHistoryRange();
        EXPECT_EQ (p.historyRangeButton.getButtonText(), text) << from;
    }

    const std::pair<const char*, float> zooms[] = { { "x1.5", 1.5f }, { "x2", 2.0f }, { "x3", 3.0f }, { "x5", 5.0f }, { "x1", 1.0f }, { "x1.5", 1.5f } };
    for (const auto& [text, factor] : zooms)
    {
        p.nextHistoryZoom();
        EXPECT_EQ (p.historyZoomButton.getButtonText(), text);
        // The member holds the reciprocal of the caption: x2 is stored as 0.5 and x5 as 0.2.
        EXPECT_FLOAT_EQ (p.historyZoom, 1.0f / factor);
    }
    // RESET from any state.
    for (int steps = 0; steps < 5; ++steps)
    {
        // Between zero and four steps are taken from the reset state, so RESET is tried from each
        // position of the five-step cycles, including the starting one.
        for (int i = 0; i < steps; ++i)
        {
            p.nextHistoryZoom();
            p.nextHistoryRange();
        }
        // Moves the range off its presets, as dragging does, so that RESET has to write the value
        // and not just the position in a cycle.
        p.historyRangeDb -= 0.7f;
        p.resetHistoryZoom();
        EXPECT_EQ (p.historyRangeDb, -24.0f);
        EXPECT_EQ (p.historyZoom, 1.0f);
        // The index has to return along with the factor, otherwise the next zoom click would
        // continue from the old position.
        EXPECT_EQ (p.historyZoomIndex, 0);
        EXPECT_EQ (p.historyRangeButton.getButtonText(), "-24dB");
        EXPECT_EQ (p.historyZoomButton.getButtonText(), "x1");
    }

    // Bit depth flips both ways through lim_bitdepth.
    for (const auto& [param, text] : { std::pair<float, const char*> { 1.0f, "16bit" }, { 0.0f, "24bit" }, { 1.0f, "16bit" } })
    {
        // The parameter starts at 24bit, index 0, so the first click gives 16bit. Three clicks
        // cover both directions.
        p.bitDepthButton.triggerClick();
        EXPECT_TRUE (pumpMessagesUntil ([&] { return raw (f.apvts, "lim_bitdepth") == param; }, 2000)) << text;
        EXPECT_EQ (p.bitDepthButton.getButtonText(), text);
    }

    // History modes: a new panel shows BOTH; a click sets both members and lights only its button.
    EXPECT_EQ (p.historyMode, 2);
    // Two members are kept because the view can be changed by the enablement rule while the saved
    // one remembers the choice. After construction and after a click they agree.
    EXPECT_EQ (p.historyModeSaved, 2);
    EXPECT_TRUE (p.historyModeButtons[2].getToggleState());
    EXPECT_FALSE (p.historyModeButtons[0].getToggleState() || p.historyModeButtons[1].getToggleState());
    int calls = 0;
    // The callback doubles as the signal that the posted click has been handled. The counter is
    // checked for exactly 1 and then cleared, so a second call for the same click would fail.
    p.onHistoryModeChanged = [&] { ++calls; };
    for (int m : { 0, 1, 2, 1 })
    {
        p.historyModeButtons[(size_t) m].triggerClick();
        pumpMessagesUntil ([&] { return calls > 0; }, 2000);
        EXPECT_EQ (calls, 1) << m;
        calls = 0;
        EXPECT_EQ (p.historyMode, m);
        EXPECT_EQ (p.historyModeSaved, m);
        for (int i = 0; i < 3; ++i)
            EXPECT_EQ (p.historyModeButtons[(size_t) i].getToggleState(), i == m) << m << " " << i;
    }
    // The mode before this call is 1, so ending at 2 shows that an index beyond the last is
    // limited to BOTH and not ignored.
    p.selectHistoryMode (7);
    EXPECT_EQ (p.historyMode, 2);
}

// Internal names are all empty: a developer run shows the same menu. In its own process with the
// variable set (it is read once per process), and without it in the main run.
TEST (LimiterPanelDevModes, ModeMenuUnchanged)
{
    // The variable's presence alone counts, not its content. The test follows the environment it
    // finds, so the same code serves both runs.
    const bool set = std::getenv ("KESTAL_DEVMODES") != nullptr;
    std::cout << "KESTAL_DEVMODES " << (set ? "set" : "unset") << std::endl;
    EXPECT_EQ (LimiterPanel::developerModesShown(), set);
    Fixture f;
    const auto mode = menuRows (f.panel.buildModeMenu());
    ASSERT_EQ (mode.size(), 6u);
    // The id filter passes over the separator and the custom last row, which have no entry in the
    // name table.
    for (const auto& r : mode)
        if (r.id >= 2 && r.id <= 5)
        {
            // Ids are one above the mode index, so id 2 reads names[1]. The expected text is built
            // from the same tables and stays right when a name or description is edited.
            EXPECT_EQ (r.text, juce::String (LimiterModeNames::names[(size_t) r.id - 1]) + juce::String::fromUTF8 ("  \xe2\x80\x94  MODE: ")
                                   + LimiterModeNames::descriptions[(size_t) r.id - 1]);
        }
}

//==================================================================================================
// Monitor row, print switches and history-mode enablement.

namespace
{
// A plain processor with the real parameter layout: the panel finds every parameter but no
// MasteringChainProcessor behind the tree.
struct PlainProcessor : StubProcessor
{
    PlainProcessor() : StubProcessor ("plain") {}
};

bool flag (const juce::Component& c, const juce::Identifier& key) { return styleFlag (c, key); }

// Gathers the nine selectors plus DIM and polarity, which are switched off together by the monitor
// bypass. The pointers belong to the panel and are valid as long as it lives.
std::vector<juce::Button*> elevenButtons (LimiterPanel& p)
{
    std::vector<juce::Button*> out;
    for (auto& b : p.monitorButtons)
        out.push_back (&b);
    out.push_back (&p.dimButton);
    out.push_back (&p.polarityButton);
    return out;
}
} // namespace

// The selectors act as a radio group on one parameter. Button order and parameter values differ,
// so both directions go through a mapping that this test spells out.
TEST (LimiterPanelMonitor, SelectorsFollowAndWriteMonoMonitor)
{
    Fixture f;
    auto& p = f.panel;
    const char* tips[] = { "Normal stereo (monitor off)", "LR SWAP: output channels exchanged (balance check)" };
    EXPECT_EQ (p.monitorButtons[0].getTooltip(), tips[0]);
    EXPECT_EQ (p.monitorButtons[1].getTooltip(), tips[1]);
    for (int i = 0; i < LimiterPanel::numMonitorButtons; ++i)
    {
        const auto& b = p.monitorButtons[(size_t) i];
        EXPECT_TRUE (flag (b, ButtonStyleProperties::yellowPlate));
        // The first button is marked neutral and the other eight inverted, so no button carries
        // both looks.
        EXPECT_EQ (flag (b, ButtonStyleProperties::monitorNeutral), i == 0);
        EXPECT_EQ (flag (b, ButtonStyleProperties::yellowInvert), i != 0);
        // If a click toggled the button by itself, its light could disagree with the parameter.
        // The lit state is meant to come back from mono_monitor instead.
        EXPECT_FALSE (b.getClickingTogglesState());
        EXPECT_EQ (b.findColour (juce::TextButton::textColourOnId).getARGB(), 0xffe6d98cu);
        EXPECT_EQ (b.getToggleState(), i == 0) << "STEREO lit at start";
    }

    // Automation lights exactly the button of the MonitorMode code.
    const int litFor[] = { 0, 2, 5, 7, 3, 6, 8, 1, 4 }; // button index by mono_monitor value
    // Value 4 lights button 3, for instance, and value 3 lights button 7. Checking the other eight
    // as well catches a button that stays lit from the previous value.
    for (int value = 0; value < 9; ++value)
    {
        setParam (f.apvts, "mono_monitor", (float) value);
        for (int i = 0; i < 9; ++i)
            EXPECT_EQ (p.monitorButtons[(size_t) i].getToggleState(), i == litFor[value]) << value << " " << i;
    }

    // Clicks: (value before, button index, value after, gesture events).
    struct Click
    {
        int before, button, after;
    };
    // Clicking a lit selector returns to stereo: button 3 stands for value 4, so clicking it at 4
    // gives 0 and clicking it at 0 gives 4. STEREO stays at 0 when it is already lit.
    const Click clicks[] = { { 4, 3, 0 }, { 0, 3, 4 }, { 0, 0, 0 }, { 2, 0, 0 }, { 8, 4, 0 }, { 1, 8, 6 }, { 7, 1, 0 } };
    for (const auto& c : clicks)
    {
        setParam (f.apvts, "mono_monitor", (float) c.before);
        // Created after the starting value is set, so that change does not count toward the three
        // events awaited below.
        ParamLog log (f.apvts, { "mono_monitor" });
        p.monitorButtons[(size_t) c.button].triggerClick();
        // The wait looks at events and not at the value, because clicking STEREO at 0 leaves the
        // value as it was but still has to produce a full gesture.
        ASSERT_TRUE (pumpMessagesUntil ([&] { return log.events.size() >= 3; }, 2000)) << c.before << " " << c.button;
        EXPECT_EQ (log.events, (std::vector<juce::String> { "begin mono_monitor", "value mono_monitor", "end mono_monitor" }));
        EXPECT_EQ (raw (f.apvts, "mono_monitor"), (float) c.after) << c.before << " " << c.button;
        for (int i = 0; i < 9; ++i)
            EXPECT_EQ (p.monitorButtons[(size_t) i].getToggleState(), i == litFor[c.after]) << "no click toggling";
    }
}

TEST (LimiterPanelMonitor, DimAndPolarityCycle)
{
    Fixture f;
    auto& p = f.panel;
    for (auto* b : { &p.dimButton, &p.polarityButton })
    {
        EXPECT_TRUE (flag (*b, ButtonStyleProperties::cycleButton));
        EXPECT_TRUE (flag (*b, ButtonStyleProperties::monitorCycle));
    }
    EXPECT_EQ (p.dimButton.getButtonText(), "DIM OFF");
    EXPECT_FALSE (flag (p.dimButton, ButtonStyleProperties::monitorGold));
    // The click method is called directly, so the parameter, caption and gold mark are checked
    // without pumping messages.
    p.dimClicked();
    EXPECT_EQ (raw (f.apvts, "mon_dim"), 1.0f);
    EXPECT_EQ (p.dimButton.getButtonText(), "DIM -18");
    EXPECT_TRUE (flag (p.dimButton, ButtonStyleProperties::monitorGold));
    p.dimClicked();
    EXPECT_EQ (p.dimButton.getButtonText(), "DIM OFF");
    EXPECT_FALSE (flag (p.dimButton, ButtonStyleProperties::monitorGold));

    // The letter, then a gap of two no-break spaces (the embedded faces have no thin space).
    const juce::String thin = juce::String::fromUTF8 ("\xc3\x98\xc2\xa0\xc2\xa0");
    EXPECT_EQ (p.polarityButton.getButtonText(), thin + "OFF");
    const char* cycle[] = { "L", "R", "LR", "OFF", "L" };
    // Five steps through four states show the wrap: the parameter goes 1, 2, 3, 0, 1. The gold
    // mark is off just at 0, when no polarity is flipped.
    for (int i = 0; i < 5; ++i)
    {
        ParamLog log (f.apvts, { "mon_pol" });
        p.polarityClicked();
        EXPECT_EQ (log.events, (std::vector<juce::String> { "begin mon_pol", "value mon_pol", "end mon_pol" }));
        EXPECT_EQ (raw (f.apvts, "mon_pol"), (float) ((i + 1) % 4));
        EXPECT_EQ (p.polarityButton.getButtonText(), thin + cycle[i]);
        EXPECT_EQ (flag (p.polarityButton, ButtonStyleProperties::monitorGold), (i + 1) % 4 != 0) << i;
    }
    // The last step ended on L, so the length is 1 + 2 + 1. It counts characters, not bytes.
    EXPECT_EQ (p.polarityButton.getButtonText().length(), 4) << "one letter, a two-space gap, L";
}

// The monitor row without its parameters: neither the clicks nor the export menu results have
// anything to write to, and they must return without touching the tree or the panel's flags.
TEST (LimiterPanelMonitor, ATreeWithoutTheMonitorParameters)
{
    juce::AudioProcessorValueTreeState::ParameterLayout layout;
    layout.add (std::make_unique<juce::AudioParameterFloat> (juce::ParameterID ("other", 1), "Other", 0.0f, 1.0f, 0.5f));
    PlainProcessor plain;
    juce::AudioProcessorValueTreeState state (plain, nullptr, "State", std::move (layout));
    LimiterPanel p (state);
    p.stopTimer();
    EXPECT_EQ (p.monitorAttachment, nullptr);
    EXPECT_EQ (p.dimAttachment, nullptr);
    EXPECT_EQ (p.polarityAttachment, nullptr);
    // With no parameter to read, the caption carries no OFF or level after it.
    EXPECT_EQ (p.dimButton.getButtonText(), "DIM");
    EXPECT_EQ (p.polarityButton.getButtonText(), "");
    // monitorClicked takes a parameter value and not a button index, hence the lookup in
    // monitorValues.
    for (int i = 0; i < 9; ++i)
        p.monitorClicked (LimiterPanel::monitorValues[(size_t) i]);
    p.dimClicked();
    p.polarityClicked();
    p.handleArmMenuResult (false, 6);
    p.handleArmMenuResult (false, 7);
    EXPECT_EQ (p.dimButton.getButtonText(), "DIM");
    EXPECT_FALSE (p.monitorSectionOff);
    EXPECT_NEAR (raw (state, "other"), 0.5f, 1e-6f);
}

namespace
{
// The EXP menu's print section, ticked from the two processor flags (or false without the processor)
// and unity_render.
void expectExportMenu (LimiterPanel& p, bool print, bool sectionOff, bool unity)
{
    // A new menu is built on each call, since the ticks are fixed when it is built.
    const auto menu = menuRows (p.buildArmMenu (false));
    // An assertion in a helper leaves the helper and not the calling test. It protects the indexed
    // reads below from running past the end of a shorter menu.
    ASSERT_EQ (menu.size(), 14u);
    EXPECT_EQ (menu[3].id, 9001);
    EXPECT_TRUE (menu[3].custom);
    EXPECT_TRUE (menu[4].header);
    EXPECT_EQ (menu[4].text, "MONITOR PRINT");
    // The ids go on from the three quality levels, so one handler can tell them apart: 4 and 5
    // switch monitor print, 6 toggles the bypass, and 7 and 8 switch unity print.
    EXPECT_EQ (menu[5].id, 4);
    EXPECT_EQ (menu[5].text, "ON  -  CAUTION: the monitor selection (MONO / SIDE / L / R...) prints into the bounce. The monitor row "
                             "lights WHITE while armed");
    EXPECT_EQ (menu[6].id, 5);
    EXPECT_EQ (menu[6].text, "OFF  -  bounces are always full STEREO, whatever the monitor row shows (safe default)");
    EXPECT_TRUE (menu[7].separator);
    EXPECT_EQ (menu[8].id, 6);
    EXPECT_EQ (menu[8].text, "MONITOR BYPASS  -  selector / DIM / phase go gray and inert; audio passes untouched");
    EXPECT_TRUE (menu[9].separator);
    EXPECT_TRUE (menu[10].header);
    EXPECT_EQ (menu[10].text, "UNITY PRINT");
    EXPECT_EQ (menu[11].id, 7);
    EXPECT_EQ (menu[11].text, "ON  -  CAUTION: the UNITY gain prints into the bounce, so the export leaves at the INPUT's loudness");
    EXPECT_EQ (menu[12].id, 8);
    EXPECT_EQ (menu[12].text, "OFF  -  UNITY is a listening aid only; bounces are unaffected (safe default)");
    EXPECT_EQ (menu[13].id, 9002);
    // The on and off rows are ticked as opposites, so one of the pair is ticked in either state.
    // The bypass has a single row that is ticked while it is in force.
    EXPECT_EQ (menu[5].ticked, print);
    EXPECT_EQ (menu[6].ticked, ! print);
    EXPECT_EQ (menu[8].ticked, sectionOff);
    EXPECT_EQ (menu[11].ticked, unity);
    EXPECT_EQ (menu[12].ticked, ! unity);
}
} // namespace

// Works through the export menu's switches in sequence. Monitor print and bypass are flags on the
// processor, mirrored in the panel for drawing, while unity print is a parameter.
TEST (LimiterPanelPrint, ExportMenuPrintBypassAndUnity)
{
    Fixture f;
    auto& p = f.panel;
    auto& proc = f.processor;
    expectExportMenu (p, false, false, false);
    EXPECT_EQ (menuRows (p.buildArmMenu (true)).size(), 4u) << "PLAY has no print items";

    // MONITOR PRINT ON: "printArm" on the nine selectors only.
    p.armMenuHandler (false) (4);
    EXPECT_TRUE (proc.monPrintExport.load());
    // The processor's flag and the panel's copy must both change within the handler. Waiting for
    // the next tick would leave the row with its old look for a moment.
    EXPECT_TRUE (p.monitorPrintShown);
    for (auto& b : p.monitorButtons)
        EXPECT_TRUE (flag (b, ButtonStyleProperties::printArm));
    EXPECT_FALSE (flag (p.dimButton, ButtonStyleProperties::printArm));
    EXPECT_FALSE (flag (p.polarityButton, ButtonStyleProperties::printArm));
    expectExportMenu (p, true, false, false);

    // MONITOR BYPASS with MONO, DIM on and polarity LR: all three back to 0 in one gesture each, then the
    // section off; the eleven buttons go dead and take no clicks.
    setParam (f.apvts, "mono_monitor", 1.0f);
    setParam (f.apvts, "mon_dim", 1.0f);
    setParam (f.apvts, "mon_pol", 3.0f);
    {
        // The starting values are set before the log exists, so it holds nothing but the resets
        // done by the bypass.
        ParamLog log (f.apvts, { "mono_monitor", "mon_dim", "mon_pol" });
        p.handleArmMenuResult (false, 6);
        const std::vector<juce::String> expected { "begin mono_monitor", "value mono_monitor", "end mono_monitor",
                                                   "begin mon_dim",      "value mon_dim",      "end mon_dim",
                                                   "begin mon_pol",      "value mon_pol",      "end mon_pol" };
        EXPECT_EQ (log.events, expected);
    }
    for (auto* id : { "mono_monitor", "mon_dim", "mon_pol" })
        EXPECT_EQ (raw (f.apvts, id), 0.0f) << id;
    EXPECT_TRUE (proc.monSectionOff.load());
    EXPECT_TRUE (p.monitorButtons[0].getToggleState());
    EXPECT_EQ (p.dimButton.getButtonText(), "DIM OFF");
    for (auto* b : elevenButtons (p))
    {
        EXPECT_TRUE (flag (*b, ButtonStyleProperties::monitorDead)) << b->getButtonText();
        // getInterceptsMouseClicks writes its answer into these variables. They start at the
        // opposite of what is expected, so a value left untouched would fail.
        bool self = true, children = true;
        b->getInterceptsMouseClicks (self, children);
        EXPECT_FALSE (self || children) << b->getButtonText();
    }
    // Print stays armed during the bypass: the two flags are independent.
    expectExportMenu (p, true, true, false);

    // Choosing it again ends the bypass and leaves the parameters alone.
    setParam (f.apvts, "mono_monitor", 4.0f);
    {
        ParamLog log (f.apvts, { "mono_monitor", "mon_dim", "mon_pol" });
        p.handleArmMenuResult (false, 6);
        // Ending the bypass just clears the flag. The reset belongs to entering it, so a monitor
        // value set in the meantime, here 4, survives.
        EXPECT_TRUE (log.events.empty());
    }
    EXPECT_EQ (raw (f.apvts, "mono_monitor"), 4.0f);
    EXPECT_FALSE (proc.monSectionOff.load());
    for (auto* b : elevenButtons (p))
    {
        EXPECT_FALSE (flag (*b, ButtonStyleProperties::monitorDead));
        bool self = false, children = false;
        b->getInterceptsMouseClicks (self, children);
        EXPECT_TRUE (self && children);
    }

    // MONITOR PRINT OFF.
    p.handleArmMenuResult (false, 5);
    EXPECT_FALSE (proc.monPrintExport.load());
    for (auto& b : p.monitorButtons)
        EXPECT_FALSE (flag (b, ButtonStyleProperties::printArm));

    // UNITY PRINT: value and listeners, no gesture.
    for (const auto& [id, value] : { std::pair<int, float> { 7, 1.0f }, { 8, 0.0f } })
    {
        // One log per switch, so that the on and the off change each show a single value event
        // without begin or end.
        ParamLog log (f.apvts, { "unity_render" });
        p.handleArmMenuResult (false, id);
        EXPECT_EQ (log.events, (std::vector<juce::String> { "value unity_render" })) << id;
        EXPECT_EQ (raw (f.apvts, "unity_render"), value);
        expectExportMenu (p, false, false, value > 0.5f);
    }

    // A flag changed elsewhere (a session restore) shows at the next tick.
    proc.monSectionOff.store (true);
    // The timer is stopped, so the test plays the tick itself. The panel compares its copy with
    // the processor's flag here, which is how a change made without the menu reaches the buttons.
    p.timerCallback();
    EXPECT_TRUE (p.monitorSectionOff);
    EXPECT_TRUE (flag (p.polarityButton, ButtonStyleProperties::monitorDead));
    proc.monSectionOff.store (false);
    p.timerCallback();
    EXPECT_FALSE (flag (p.polarityButton, ButtonStyleProperties::monitorDead));

    // The PLAY menu's results above 3 do nothing.
    p.handleArmMenuResult (true, 4);
    p.handleArmMenuResult (true, 6);
    // Both flags were false beforehand. If the playback menu accepted these ids, 4 would have
    // armed the print and 6 would have started the bypass.
    EXPECT_FALSE (proc.monPrintExport.load());
    EXPECT_FALSE (proc.monSectionOff.load());
}

// The tree has the full parameter layout but belongs to another kind of processor, so what is kept
// in parameters works and what needs the chain's flags does not.
TEST (LimiterPanelPrint, WithoutTheChainProcessorTheFlagsReadFalse)
{
    PlainProcessor plain;
    // The layout comes from a static function, so the parameters can be had without creating the
    // chain processor.
    juce::AudioProcessorValueTreeState state (plain, nullptr, "State", MasteringChainProcessor::createParameterLayout());
    LimiterPanel p (state);
    p.stopTimer();
    expectExportMenu (p, false, false, false);
    setParam (state, "mono_monitor", 1.0f);
    for (int id : { 4, 6 })
    {
        // The row is refreshed all the same: a stale look goes.
        p.monitorButtons[2].getProperties().set (ButtonStyleProperties::printArm, true);
        // The marks are planted by hand on two buttons. They disappear only if the handler redraws
        // the row from the flags even when it had no flag to change.
        p.dimButton.getProperties().set (ButtonStyleProperties::monitorDead, true);
        p.handleArmMenuResult (false, id);
        EXPECT_FALSE (flag (p.monitorButtons[2], ButtonStyleProperties::printArm)) << id;
        EXPECT_FALSE (flag (p.dimButton, ButtonStyleProperties::monitorDead)) << id;
        EXPECT_FALSE (p.monitorPrintShown || p.monitorSectionOff);
    }
    EXPECT_EQ (raw (state, "mono_monitor"), 1.0f) << "no bypass reset without the processor";
    expectExportMenu (p, false, false, false);
    // UNITY PRINT is a parameter and still works.
    p.handleArmMenuResult (false, 7);
    EXPECT_EQ (raw (state, "unity_render"), 1.0f);
    // The monitor row itself works through the parameters.
    p.monitorClicked (4);
    // The argument 4 is the parameter value. It differs from the current 1, so the click selects
    // it and does not fall back to stereo.
    EXPECT_EQ (raw (state, "mono_monitor"), 4.0f);
}

// Checks the rule that chooses the usable history modes from the limiter's power and the loudness
// display. The view may be forced away from the user's choice, but the choice itself has to be
// kept for later.
TEST (LimiterPanelHistory, ModeButtonsFollowPowerAndTheLoudnessDisplay)
{
    Fixture f;
    auto& p = f.panel;
    // The three states are returned as one array, so a single comparison covers the row. The
    // lambda reads the buttons anew on each call.
    const auto enabled = [&] {
        return std::array<bool, 3> { p.historyModeButtons[0].isEnabled(), p.historyModeButtons[1].isEnabled(),
                                     p.historyModeButtons[2].isEnabled() };
    };
    const auto lit = [&] {
        return std::array<bool, 3> { p.historyModeButtons[0].getToggleState(), p.historyModeButtons[1].getToggleState(),
                                     p.historyModeButtons[2].getToggleState() };
    };
    p.selectHistoryMode (0);
    int repaints = 0;
    // Installed after the selection above, so that call is not counted. From here on the counter
    // must stay at 0 through the table.
    p.onHistoryModeChanged = [&] { ++repaints; };

    // (lim_power, loudness display) -> enabled buttons, view; the saved choice stays GR.
    struct Case
    {
        bool power, loudness;
        std::array<bool, 3> enabled;
        int view;
    };
    // With the power off just LUFS is left, whatever the loudness display says, and the view
    // becomes 1. With power on and no loudness display just GR is left. With both on, all three
    // are usable and the saved GR returns.
    const Case cases[] = {
        { false, true, { false, true, false }, 1 },  { true, true, { true, true, true }, 0 },
        { true, false, { true, false, false }, 0 },  { false, false, { false, true, false }, 1 },
        { true, true, { true, true, true }, 0 },
    };
    for (const auto& c : cases)
    {
        setParam (f.apvts, "lim_power", c.power ? 1.0f : 0.0f);
        p.loudnessEnabled = c.loudness;
        // Called by hand because the timer that would otherwise refresh the row is stopped.
        p.syncHistoryModeButtons();
        EXPECT_EQ (enabled(), c.enabled) << c.power << c.loudness;
        EXPECT_EQ (p.historyMode, c.view) << c.power << c.loudness;
        EXPECT_EQ (p.historyModeSaved, 0);
        for (int i = 0; i < 3; ++i)
            EXPECT_EQ (lit()[(size_t) i], i == c.view);
    }
    EXPECT_EQ (repaints, 0) << "the enablement rule is no click";

    // The last clicked mode returns when the limiter is powered again.
    p.selectHistoryMode (2);
    setParam (f.apvts, "lim_power", 0.0f);
    p.syncHistoryModeButtons();
    // BOTH needs the limiter's data too, so the view drops to LUFS while the saved 2 stays
    // untouched.
    EXPECT_EQ (p.historyMode, 1);
    EXPECT_EQ (p.historyModeSaved, 2);
    setParam (f.apvts, "lim_power", 1.0f);
    p.syncHistoryModeButtons();
    EXPECT_EQ (p.historyMode, 2);
    // Loudness display off with the limiter on: GR only.
    p.loudnessEnabled = false;
    p.syncHistoryModeButtons();
    // The saved choice is still BOTH, which is not available without the loudness display, so the
    // view falls to GR as the one mode left.
    EXPECT_EQ (p.historyMode, 0);
    EXPECT_EQ (enabled(), (std::array<bool, 3> { true, false, false }));
}

// Paints the monitor row in three states, once enlarged for a snapshot to look at and once at
// normal size for counting changed pixels. The states build on each other, so the dead picture is
// also still armed for print.
TEST (LimiterPanelSnapshot, MonitorRowLitArmedAndDead)
{
    // The look and feel must be in place before the panel is created and must outlive it, so it
    // and the scoped default are declared ahead of the fixture.
    MasteringLookAndFeel lf;
    ScopedDefaultLookAndFeel installed (lf);
    Fixture f;
    auto& p = f.panel;
    p.setSize (520, 22);
    // Laid out by hand: DIM and polarity on the left, the nine selectors from the right edge.
    p.dimButton.setBounds (3, 4, 66, 13);
    p.polarityButton.setBounds (72, 4, 40, 13);
    // One width per selector, in button order from STEREO on.
    const int widths[] = { 58, 44, 44, 40, 48, 26, 30, 26, 30 };
    int x = 517;
    for (int i = 8; i >= 0; --i)
    {
        // Works leftwards from the right edge, taking the width and a gap of 3. Button 8 starts at
        // 517 - 33 = 484 and button 7 at 484 - 29 = 455. The first ends up at 144, clear of the
        // polarity button, which ends at 112.
        x -= widths[i] + 3;
        p.monitorButtons[(size_t) i].setBounds (x, 4, widths[i], 13);
    }
    const auto face = juce::Colour (0xff07080b);
    // The sheet is at double size with one 44 pixel strip per state, which makes it 1040 by 132.
    juce::Image sheet (juce::Image::ARGB, 520 * 2, 22 * 2 * 3, true);
    juce::Graphics g (sheet);
    g.fillAll (face);
    const auto shoot = [&] (int row) {
        juce::Graphics::ScopedSaveState save (g);
        // Scaling comes first, so the row offset is in sheet pixels: row 2 begins at 88. The saved
        // state undoes the transform on return, otherwise the next row would be scaled and shifted
        // twice.
        g.addTransform (juce::AffineTransform::scale (2.0f).translated (0.0f, (float) (row * 44)));
        p.paintEntireComponent (g, false);
    };

    // Lit: SIDE, DIM on, polarity LR.
    setParam (f.apvts, "mono_monitor", 4.0f);
    setParam (f.apvts, "mon_dim", 1.0f);
    setParam (f.apvts, "mon_pol", 3.0f);
    shoot (0);
    // A separate picture at normal size, so pixel positions match component coordinates in the
    // comparison at the end.
    juce::Image lit (juce::Image::ARGB, 520, 22, true);
    {
        juce::Graphics lg (lit);
        lg.fillAll (face);
        p.paintEntireComponent (lg, false);
    }
    // Armed for print.
    p.handleArmMenuResult (false, 4);
    shoot (1);
    juce::Image armed (juce::Image::ARGB, 520, 22, true);
    {
        juce::Graphics ag (armed);
        ag.fillAll (face);
        p.paintEntireComponent (ag, false);
    }
    // Dead: bypassed (the row back to STEREO).
    p.handleArmMenuResult (false, 6);
    // Entering the bypass has reset the three parameters, so SIDE, DIM and polarity are no longer
    // lit in this picture.
    shoot (2);
    juce::Image dead (juce::Image::ARGB, 520, 22, true);
    {
        juce::Graphics dg (dead);
        dg.fillAll (face);
        p.paintEntireComponent (dg, false);
    }
    writeSnapshot (sheet, "limiter_monitor_row");

    // The three looks differ over the selectors.
    const auto selectors = p.monitorButtons[0].getBounds().getUnion (p.monitorButtons[8].getBounds());
    // The area joins the first and last selector and so spans all nine, leaving out DIM and
    // polarity. Changes confined to those two buttons cannot satisfy the counts.
    int armedDiff = 0, deadDiff = 0;
    for (int y = selectors.getY(); y < selectors.getBottom(); ++y)
        for (int xx = selectors.getX(); xx < selectors.getRight(); ++xx)
        {
            armedDiff += lit.getPixelAt (xx, y) != armed.getPixelAt (xx, y) ? 1 : 0;
            // Dead is compared with armed and not with lit, so the count measures what the bypass
            // alone changes.
            deadDiff += armed.getPixelAt (xx, y) != dead.getPixelAt (xx, y) ? 1 : 0;
        }
    // The area is 370 by 13, or 4810 pixels. Requiring more than 50 asks for a visible change and
    // not a few stray pixels, without fixing the exact drawing.
    EXPECT_GT (armedDiff, 50);
    EXPECT_GT (deadDiff, 50);
}
