/*
 * Tests the frame around the editor's content: construction and size limits, header layout, zoom,
 * the refresh gate, the input blocker and closing. A test creates an EditorEnvironment first, then
 * the processor, then the editor, because the editor reads the environment's clock and displays
 * and refers to the processor. Time passes by changing env.now, and timer and v-blank callbacks
 * are called directly, so nothing waits for a message loop. A HostSpy counts what the host would
 * be told; it stays registered until the editor is gone. currentEditor, fullScreenContent and the
 * click diagnostics are shared by all editors in the process, so the shutdown tests check who owns
 * them.
 */
#include "ui/editor/EditorTestSupport.h"

#include "diagnostics/ClickRepair.h"
#include "processor/DebugLog.h"
#include "ui/foundation/Fonts.h"
#include "ui/presets/PresetFiles.h"

#include <cmath>
#include <random>

using editortest::EditorEnvironment;
using editortest::HostSpy;

namespace
{
// Rounds halves away from zero, unlike std::nearbyint in the layout test, which by default rounds
// them to the even neighbour.
int roundAway (double v) { return (int) std::lround (v); }

juce::RangedAudioParameter* param (MasteringChainProcessor& p, const char* id) { return p.apvts.getParameter (id); }

// The id must exist: for an unknown one JUCE returns a null pointer, which is dereferenced here.
float rawValue (MasteringChainProcessor& p, const char* id) { return p.apvts.getRawParameterValue (id)->load(); }
} // namespace

//==================================================================================================
// Construction.

TEST (EditorFrame, ConstructionSizeLimitsAndGauges)
{
    EditorEnvironment env; // no displays: the fit is 2.0

    struct Case
    {
        double stored, expectedZoom;
    };
    // The last two rows lie outside the range 0.8 to 2.0. The window takes the nearest limit,
    // while the stored value stays as it was.
    const Case cases[] = { { 1.0, 1.0 }, { 0.8, 0.8 }, { 1.5, 1.5 }, { 1.23, 1.23 }, { 2.0, 2.0 }, { 0.5, 0.8 }, { 3.0, 2.0 } };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.stored);
        MasteringChainProcessor processor;
        // Has to be stored before the editor is built, because the constructor takes its size from
        // it.
        processor.uiZoomScale.store (c.stored);
        MasteringChainEditor editor (processor);
        EXPECT_EQ (editor.getWidth(), roundAway (1320 * c.expectedZoom));
        EXPECT_EQ (editor.getHeight(), roundAway (832 * c.expectedZoom));
        EXPECT_EQ (processor.uiZoomScale.load(), c.stored) << "construction never stores the zoom";
    }

    MasteringChainProcessor processor;
    MasteringChainEditor editor (processor);
    auto* constrainer = editor.getConstrainer();
    ASSERT_NE (constrainer, nullptr);
    // The limits are the design size times 0.8 and 2.0. 832 * 0.8 is 665.6: the limit is 665,
    // while an editor opened at 0.8 is 666 high.
    EXPECT_EQ (constrainer->getMinimumWidth(), 1056);
    EXPECT_EQ (constrainer->getMinimumHeight(), 665);
    EXPECT_EQ (constrainer->getMaximumWidth(), 2640);
    EXPECT_EQ (constrainer->getMaximumHeight(), 1664);
    EXPECT_DOUBLE_EQ (constrainer->getFixedAspectRatio(), 1.5865384615384615);
    EXPECT_TRUE (editor.isResizable());
    EXPECT_EQ (currentEditor, &editor);
    // Until this countdown has run out, resizes are not taken as the user's zoom; the resize test
    // follows that path.
    EXPECT_EQ (editor.zoomSettleCountdown, 12);
    EXPECT_FALSE (editor.zoomTracking);

    const std::vector<kestal::ThreadedGauge*> expected {
        &editor.meterInL, &editor.meterInR, &editor.meterOutL, &editor.meterOutR,
        &editor.eqPanel.trimStrip, &editor.compPanel.trimStrip, &editor.satPanel.trimStrip, &editor.deEsserPanel.trimStrip,
        &editor.compPanel.grGauge, &editor.limiterPanel.grBar, &editor.satPanel.meterGauge
    };
    // Compares the order as well as the members, so the loop below can address the gauges by
    // index.
    EXPECT_EQ (editor.gaugeService.gauges, expected);
    EXPECT_EQ (editor.meterInL.overlayHashTarget, &editor.inputFader);
    // Starts behind the four input and output meters, which the test does not hold to this rule.
    for (size_t i = 4; i < expected.size(); ++i)
        EXPECT_TRUE ((bool) expected[i]->gpuAllowed) << "gauge " << i;
    EXPECT_TRUE (getPresetsFolder().isDirectory()) << "the editor creates the user presets folder";

    // Meter roles.
    EXPECT_TRUE (editor.meterInL.isInputMeter);
    EXPECT_FALSE (editor.meterInL.darkLampFace);
    EXPECT_TRUE (editor.meterOutR.hasClipLamp);
    EXPECT_TRUE (editor.meterOutR.darkLampFace);
    EXPECT_EQ (editor.meterInR.channelIndex, 1);
    EXPECT_TRUE (editor.meterInR.scaleAtRight);
    EXPECT_FALSE (editor.meterOutL.scaleAtRight);

    // The content fills the editor in design coordinates.
    EXPECT_EQ (editor.content.getBounds(), juce::Rectangle<int> (0, 0, 1320, 832));
    // Measured against the editor and not the content, so the blocker covers the window at any
    // zoom.
    EXPECT_EQ (editor.inputBlocker.getBounds(), editor.getLocalBounds());
    EXPECT_FALSE (editor.inputBlocker.isVisible());
    // The timer runs while the blocker is hidden, since its callback is what makes the blocker
    // appear.
    EXPECT_TRUE (editor.inputBlocker.isTimerRunning());
    EXPECT_EQ (editor.inputBlocker.getTimerInterval(), 100);
    EXPECT_EQ (editor.getTimerInterval(), 16);
}

// An audition left on must not survive into a new editor. A value above 0.5 is set to 0 with one
// notification to the host; a value at or below 0.5 is neither changed nor announced.
TEST (EditorFrame, ListenParametersAboveHalfAreSwitchedOffWithHostNotification)
{
    EditorEnvironment env;
    struct Case
    {
        float eq, de; // normalised values before the editor opens
        float eqAfter, deAfter;
        int eqNotes, deNotes;
    };
    const Case cases[] = {
        { 1.0f, 1.0f, 0.0f, 0.0f, 1, 1 },
        { 1.0f, 0.0f, 0.0f, 0.0f, 1, 0 },
        { 0.5f, 0.5f, 0.5f, 0.5f, 0, 0 }, // exactly 0.5 counts as off and is left alone
        { 0.0f, 0.75f, 0.0f, 0.0f, 0, 1 },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (::testing::Message() << c.eq << " " << c.de);
        MasteringChainProcessor processor;
        // The switches are bool parameters, whose own values are 0 or 1: a value in between is
        // written to the value the editor reads.
        processor.apvts.getRawParameterValue ("eq_listen")->store (c.eq);
        processor.apvts.getRawParameterValue ("de_listen")->store (c.de);
        HostSpy spy;
        // Registered before the editor exists, because the notifications are sent during its
        // construction.
        processor.addListener (&spy);
        {
            MasteringChainEditor editor (processor);
            // Checked while the editor is open: closing switches listening off too, and could hide
            // a constructor that did not.
            EXPECT_FLOAT_EQ (rawValue (processor, "eq_listen"), c.eqAfter);
            EXPECT_FLOAT_EQ (rawValue (processor, "de_listen"), c.deAfter);
            EXPECT_EQ (spy.changesOf (param (processor, "eq_listen")), c.eqNotes);
            EXPECT_EQ (spy.changesOf (param (processor, "de_listen")), c.deNotes);
        }
        processor.removeListener (&spy);
    }
}

//==================================================================================================
// Header layout.

TEST (EditorFrame, LayoutHeaderBounds)
{
    EditorEnvironment env;
    MasteringChainProcessor processor;
    MasteringChainEditor editor (processor);

    // The logo measurement, made here letter by letter.
    const auto measure = [] (const juce::Font& f, const char* word, float spacing) {
        // Adds up single letters, so kerning between them plays no part, and puts spacing between
        // letters but not after the last: a word of four letters gets three gaps.
        float w = 0;
        const juce::String s (word);
        for (int i = 0; i < s.length(); ++i)
            w += f.getStringWidthFloat (s.substring (i, i + 1));
        return w + spacing * (float) (s.length() - 1);
    };
    const float S = 18.02f;
    // The two lines of the block are stacked, so the wider one decides its width.
    const float blockW = std::max (measure (logoFont (S), "ZEVO", 0.22f * S), measure (logoFont (0.45f * S), "AUDIO", 0.34f * 0.45f * S));
    const auto product = logoFont (2 * S);
    const float productW = measure (product, "KESTAL", 0.17f * product.getHeight());
    const float procW = uiFont (true, 1.02f * 0.5f * 0.52f * product.getHeight()).getStringWidthFloat ("PROCESSOR");
    const int L = (int) std::trunc (blockW + 48 + productW + 12 + (procW + 4) + 12);
    // The room between the logo's end and the ALL RESET button, which starts at x 995.
    const int D = 995 - L;
    // Both branches meet at D = 648, where 648 - 508 is also 140. From there the button grows with
    // the room until it reaches 190 at D = 698.
    const int presetW = D >= 648 ? std::min (D - 508, 190) : 140;
    // Room left over after the preset button has its width is split in half to centre the group.
    // Without any, max() keeps the offset at 211.
    const int U = L + 211 + std::max (0, (D - presetW - 508) / 2);
    int settingsW = U - L - 153;
    // With no room left over U - L is 211, and 211 - 153 = 58 is raised to 62. The upper limit is
    // 92.
    settingsW = settingsW > 92 ? 92 : (settingsW < 63 ? 62 : settingsW);
    // Guards the formulas above: a font that measures far too narrow or too wide ends the test
    // here, not in a long list of wrong bounds.
    ASSERT_GT (L, 300);
    ASSERT_LT (L, 700);

    using R = juce::Rectangle<int>;
    struct Row
    {
        const char* name;
        juce::Component* c;
        R bounds;
    };
    // Positions are in design coordinates. The input meters start 10 px lower than the output
    // meters, at 78 instead of 68, because the fader read-out sits above them; both end at 816.
    // Slot buttons are 31 px apart, so D lies 93 px right of A. The analyser and the image view
    // share one place, and the image view starts hidden.
    const Row rows[] = {
        { "about", &editor.aboutButton, R (15, 2, (int) std::nearbyint (blockW + 8), 34) },
        { "logo", &editor.logoButton, R ((int) std::nearbyint (blockW + 48), 2, (int) std::nearbyint (productW + 6), 34) },
        { "zoom", &editor.zoomButton, R (1253, 9, 60, 24) },
        { "skin", &editor.skinCombo, R (1175, 9, 72, 24) },
        { "redo", &editor.redoButton, R (1141, 7, 28, 28) },
        { "history", &editor.historyCount, R (1113, 7, 26, 28) },
        { "undo", &editor.undoButton, R (1083, 7, 28, 28) },
        { "all reset", &editor.allResetButton, R (995, 7, 80, 28) },
        { "power", &editor.powerButton, R (U - 29, 10, 21, 21) },
        { "unity", &editor.matchButton, R (U - 139, 9, 102, 24) },
        { "settings", &editor.settingsButton, R (L, 9, settingsW, 24) },
        { "preset", &editor.presetButton, R (U, 7, presetW, 28) },
        { "slot A", &editor.slotButtons[0], R (U + presetW + 8, 7, 28, 28) },
        { "slot D", &editor.slotButtons[3], R (U + presetW + 8 + 93, 7, 28, 28) },
        { "copy", &editor.copyButton, R (U + presetW + 132, 7, 52, 28) },
        { "image view", &editor.corrButton, R (U + presetW + 192, 7, 92, 28) },
        { "INPUT", &editor.inputCaption, R (0, 816, 74, 16) },
        { "meter in L", &editor.meterInL, R (6, 78, 31, 738) },
        { "meter in R", &editor.meterInR, R (37, 78, 31, 738) },
        { "fader read-out", &editor.inputFaderReadout, R (6, 68, 62, 10) },
        { "in RESET", &editor.inputMeterReset, R (6, 792, 62, 13) },
        { "in -", &editor.inputZoomOut, R (6, 774, 16, 14) },
        { "in +", &editor.inputZoomIn, R (52, 774, 16, 14) },
        { "in zoom", &editor.inputZoomReadout, R (22, 774, 30, 14) },
        { "fader", &editor.inputFader, R (16, 201, 42, 492) },
        { "DC CUT", &editor.dcCutButton, R (7, 46, 60, 17) },
        { "OUTPUT", &editor.outputCaption, R (1246, 816, 74, 16) },
        { "scale", &editor.scaleButton, R (1253, 46, 60, 17) },
        { "meter out L", &editor.meterOutL, R (1252, 68, 31, 748) },
        { "meter out R", &editor.meterOutR, R (1283, 68, 31, 748) },
        { "out RESET", &editor.outputMeterReset, R (1252, 792, 62, 13) },
        { "out -", &editor.outputZoomOut, R (1252, 774, 16, 14) },
        { "out +", &editor.outputZoomIn, R (1298, 774, 16, 14) },
        { "out zoom", &editor.outputZoomReadout, R (1268, 774, 30, 14) },
        { "analyser", &editor.analyser, R (74, 42, 1172, 335) },
        { "image", &editor.imageView, R (74, 42, 1172, 335) },
        { "WIDE", &editor.widePanel, R (74, 667, 320, 165) },
        { "LIMITER", &editor.limiterPanel, R (394, 667, 746, 165) },
        { "loudness", &editor.matchPanel, R (1140, 667, 106, 165) },
    };
    for (const auto& r : rows)
        EXPECT_EQ (r.c->getBounds(), r.bounds) << r.name;

    // Closes the gap between the rows: the analyser ends at 42 + 335 = 377, the chain at 377 + 290
    // = 667, and the bottom row at 667 + 165 = 832.
    EXPECT_EQ (editor.chainArea, R (74, 377, 1172, 290));
    EXPECT_EQ (editor.logoArea, juce::Rectangle<float> (5.0f, 2.5f, 310.0f, 34.0f));
    for (auto* c : { (juce::Component*) &editor.zoomButton, (juce::Component*) &editor.analyser, (juce::Component*) &editor.meterOutR })
        EXPECT_EQ (c->getParentComponent(), &editor.content);
    // A child of the editor itself, so the content's zoom transform does not apply to it.
    EXPECT_EQ (editor.exitButton.getParentComponent(), &editor);
    EXPECT_FALSE (editor.exitButton.isVisible());
    EXPECT_FALSE (editor.imageView.isVisible());
}

//==================================================================================================
// Zoom.

TEST (EditorZoom, DisplayFitAndStoredZoom)
{
    struct Case
    {
        const char* name;
        int userW, userH; // 0: no displays
        double stored;
        int w, h;
        const char* caption;
    };
    // On the small display the window is 688 high, a scale of 688 / 832 = 0.827, so its width is
    // 1091.5, rounded to 1092, and the caption says 83 %. The tiny display goes down to 0.6, below
    // the 0.8 that limits a stored zoom: 1320 * 0.6 = 792.
    const Case cases[] = {
        { "small display", 1280, 800, 1.5, 1092, 688, "83 %" },
        { "no displays", 0, 0, 1.5, 1980, 1248, "150 %" },
        { "no displays, top", 0, 0, 2.0, 2640, 1664, "200 %" },
        { "large display", 3000, 2000, 1.2, 1584, 998, "120 %" },
        { "tiny display", 800, 600, 1.0, 792, 499, "60 %" }, // the fit's floor 0.6
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        EditorEnvironment env;
        // The display has to be in place before the editor is built, since the constructor already
        // fits its size to it.
        if (c.userW > 0)
            env.useDisplay (c.userW, c.userH);
        MasteringChainProcessor processor;
        processor.uiZoomScale.store (c.stored);
        HostSpy spy;
        processor.addListener (&spy);
        {
            MasteringChainEditor editor (processor);
            if (c.userW == 0)
            {
                EXPECT_EQ (editor.getDisplayFitScale(), 2.0);
            }
            EXPECT_EQ (editor.getWidth(), c.w);
            EXPECT_EQ (editor.getHeight(), c.h);
            EXPECT_EQ (editor.zoomButton.getButtonText(), c.caption);
            // Lets the settle period end first, so a resize by applyZoom() would now be stored if
            // it were mistaken for the user's.
            editortest::settle (editor, env);
            editor.applyZoom();
            EXPECT_EQ (editor.getWidth(), c.w);
            // The stored zoom is the user's wish and not the size shown. 1.5 survives on a display
            // that allows only 83 %.
            EXPECT_EQ (processor.uiZoomScale.load(), c.stored) << "applyZoom never stores";
            EXPECT_EQ (spy.stateChanges, 0);
        }
        processor.removeListener (&spy);
    }
}

// Follows one editor through the sources of a resize. Once the settle period is over, a resize by
// the host or a corner drag stores a new zoom and tells the host once; a resize by applyZoom() or
// a restored state does neither.
TEST (EditorZoom, ResizeTracking)
{
    EditorEnvironment env;
    MasteringChainProcessor processor;
    HostSpy spy;
    processor.addListener (&spy);
    {
        MasteringChainEditor editor (processor);

        // Before the settle period ends a host resize stores nothing.
        editor.setSize (1100, 693);
        EXPECT_EQ (processor.uiZoomScale.load(), 1.0);
        EXPECT_EQ (spy.stateChanges, 0);

        editortest::settle (editor, env);
        EXPECT_EQ (editor.getWidth(), 1320) << "the settle period re-applied the stored zoom";

        editor.setSize (1100, 693);
        // The width alone gives the zoom, so the rounding of 693 in the height does not enter it.
        EXPECT_DOUBLE_EQ (processor.uiZoomScale.load(), 1100.0 / 1320.0);
        EXPECT_EQ (spy.stateChanges, 1);
        EXPECT_EQ (editor.zoomButton.getButtonText(), "83 %");
        EXPECT_FLOAT_EQ (editor.content.getTransform().mat00, (float) (1100.0 / 1320.0));

        // A difference under 0.0001 stores and announces nothing.
        processor.uiZoomScale.store (1100.0 / 1320.0 + 0.00009);
        // Called directly because the size has not changed, and JUCE calls resized() only when it
        // has.
        editor.resized();
        EXPECT_DOUBLE_EQ (processor.uiZoomScale.load(), 1100.0 / 1320.0 + 0.00009);
        EXPECT_EQ (spy.stateChanges, 1);

        // The corner drag stops at the limits; the zoom stored is 2.0.
        editor.getConstrainer()->setBoundsForComponent (&editor, { 0, 0, 2800, 1765 }, false, false, true, true);
        // 2800 x 1765 was asked for; the constrainer cuts it to twice the design size before the
        // editor sees it.
        EXPECT_EQ (editor.getWidth(), 2640);
        EXPECT_EQ (editor.getHeight(), 1664);
        EXPECT_EQ (processor.uiZoomScale.load(), 2.0);
        EXPECT_EQ (spy.stateChanges, 2);

        // applyZoom's own resize is not a user resize.
        env.useDisplay (1280, 800);
        editor.applyZoom();
        EXPECT_EQ (editor.getWidth(), 1092);
        // The smaller display shrinks the window, but 2.0 stays stored and can return on a larger
        // display.
        EXPECT_EQ (processor.uiZoomScale.load(), 2.0);
        EXPECT_EQ (spy.stateChanges, 2);

        // A restored state re-applies the zoom at the next refresh.
        env.displays.clear();
        processor.uiZoomScale.store (1.2);
        // Outside the range of the tints: the editor shows 2 for it.
        processor.kestalTint.store (7);
        // The counter is the signal of a restored state. Changing the two values above would not
        // by itself make the editor apply them.
        processor.stateRestoreCount.fetch_add (1);
        // Moves the clock past the 12.5 ms refresh interval.
        env.now += 20.0;
        editor.updateDisplays();
        EXPECT_EQ (editor.getWidth(), 1584);
        EXPECT_EQ (editor.logoTint, 2);
        EXPECT_EQ (processor.uiZoomScale.load(), 1.2);
    }
    processor.removeListener (&spy);
}

// Some hosts open the window smaller than the editor asked for. One check after 400 ms restores
// the stored zoom, and the timer then stops itself. The test calls the callback instead of
// waiting.
TEST (EditorZoom, UnshrinkAfterOpening)
{
    EditorEnvironment env;
    MasteringChainProcessor processor;
    MasteringChainEditor editor (processor);
    ASSERT_TRUE (editor.unshrinkTimer.isTimerRunning());
    EXPECT_EQ (editor.unshrinkTimer.getTimerInterval(), 400);

    editor.setSize (1000, 630); // a host that opened the window too small
    editor.unshrinkTimer.timerCallback();
    EXPECT_FALSE (editor.unshrinkTimer.isTimerRunning());
    // A width of 1000 is below the minimum of 1056, so it cannot be a zoom the user chose.
    EXPECT_EQ (editor.getWidth(), 1320);
    EXPECT_EQ (editor.getHeight(), 832);

    // A width inside the accepted band is left alone.
    editor.setSize (1100, 693);
    editor.unshrinkTimer.timerCallback();
    EXPECT_EQ (editor.getWidth(), 1100);
}

// Saving a state writes the current zoom into the processor. In full screen the editor's own size
// is that of a small banner, so the size from before full screen has to be used.
TEST (EditorZoom, StateSavedInFullScreenStoresTheWindowedZoom)
{
    EditorEnvironment env;
    MasteringChainProcessor processor;
    // Created through the processor and not directly, so that the processor knows it as its active
    // editor when the state is saved.
    std::unique_ptr<juce::AudioProcessorEditor> ed (processor.createEditorIfNeeded());
    auto* editor = dynamic_cast<MasteringChainEditor*> (ed.get());
    ASSERT_NE (editor, nullptr);

    juce::MemoryBlock state;
    editor->setSize (1188, 749);
    processor.getStateInformation (state);
    // 1188 / 1320 = 0.9. The settle period has not run, so the resize alone stored nothing and the
    // value comes from saving.
    EXPECT_DOUBLE_EQ (processor.uiZoomScale.load(), 0.9);

    // Sets the fields by hand, so no real full screen window is opened.
    editor->fullScreenActive = true;
    editor->savedWindowedSize = { 1584, 998 };
    editor->setSize (460, 96); // the banner left in the host window
    processor.getStateInformation (state);
    // 1584 / 1320 = 1.2; the banner's width of 460 is ignored.
    EXPECT_DOUBLE_EQ (processor.uiZoomScale.load(), 1.2);

    editor->savedWindowedSize = { 0, 0 }; // no windowed size: the editor's own width
    processor.getStateInformation (state);
    // 460 / 1320 is about 0.35, which is raised to the lower limit of 0.8.
    EXPECT_DOUBLE_EQ (processor.uiZoomScale.load(), 0.8);
    // Taken back so that the editor does not close as if it were in a full screen that was never
    // entered.
    editor->fullScreenActive = false;
}

//==================================================================================================
// Refresh gate and the input blocker.

TEST (EditorRefresh, TicksAndVBlanksRefreshAtMostOncePerInterval)
{
    EditorEnvironment env;
    MasteringChainProcessor processor;
    MasteringChainEditor editor (processor);
    // Puts the last refresh far in the past, so the first tick at 1000 ms is due.
    editor.lastDisplayUpdateMs = 0.0;

    // Fixed interleavings: (event, time, refreshes).
    struct Step
    {
        char event; // 't' timer tick, 'v' v-blank
        double t;
        bool refreshes;
    };
    // The timer and the v-blank share one gate, measured from the last refresh whichever of them
    // caused it. After the refresh at 1000, 1012.4 is too early and 1012.5 is due: the interval of
    // 12.5 ms includes its end.
    const Step steps[] = {
        { 't', 1000.0, true }, { 'v', 1005.0, false }, { 'v', 1012.4, false }, { 't', 1012.5, true },
        { 'v', 1016.0, false }, { 'v', 1025.0, true }, { 't', 1030.0, false }, { 't', 1046.0, true },
        { 'v', 1058.5, true }, { 'v', 1058.6, false }, { 't', 1071.0, true },
    };
    for (const auto& s : steps)
    {
        SCOPED_TRACE (::testing::Message() << s.event << " at " << s.t);
        env.now = s.t;
        const double before = editor.lastDisplayUpdateMs;
        if (s.event == 't')
            editor.timerCallback();
        else
            editor.vblankRefresh();
        EXPECT_EQ (editor.lastDisplayUpdateMs != before, s.refreshes);
        if (s.event == 'v')
        {
            // A v-blank records its time even when the gate refuses the refresh.
            EXPECT_EQ (editor.lastVBlankMs, s.t);
        }
    }

    // Random interleavings: the refresh runs exactly when 12.5 ms have passed since the last one.
    const unsigned seed = 20261216;
    // Printed so that a failing run can be matched to its sequence of events.
    std::printf ("refresh gate seed %u\n", seed);
    std::mt19937 rng (seed);
    // Gaps stay below 12.5 ms, so no single gap makes a refresh due; the gate has to add up the
    // time over several events.
    std::uniform_real_distribution<double> gap (0.0, 9.0);
    std::bernoulli_distribution vblankFirst (0.5);
    double last = editor.lastDisplayUpdateMs;
    for (int i = 0; i < 2000; ++i)
    {
        env.now += gap (rng);
        // Worked out before the call, which may move the last refresh time.
        const bool due = env.now - last >= 12.5;
        if (vblankFirst (rng))
            editor.vblankRefresh();
        else
            editor.timerCallback();
        // Stops at the first difference, since later expectations build on last.
        ASSERT_EQ (editor.lastDisplayUpdateMs != last, due) << "event " << i;
        last = editor.lastDisplayUpdateMs;
    }
    EXPECT_GE (processor.displayGapWorstMs.load(), 12.5);
}

// The blocker is visible during an offline render or a recording and hidden otherwise. Without a
// processor it cannot tell and keeps its present state, which the last two rows check from both
// sides.
TEST (EditorRefresh, InputBlockerFollowsRenderAndRecording)
{
    EditorEnvironment env;
    MasteringChainProcessor processor;
    MasteringChainEditor editor (processor);
    auto& blocker = editor.inputBlocker;
    EXPECT_TRUE (blocker.isAlwaysOnTop());

    struct Case
    {
        bool nonRealtime, recording, hasProcessor, visibleBefore, visibleAfter;
    };
    const Case cases[] = {
        { true, false, true, false, true },   // offline render
        { true, true, true, false, true },
        { false, true, true, false, true },   // recording
        { false, false, true, true, false },  // neither
        { false, false, true, false, false },
        { true, true, false, false, false },  // no processor: nothing changes
        { false, false, false, true, true },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (::testing::Message() << c.nonRealtime << c.recording << c.hasProcessor << c.visibleBefore);
        processor.setNonRealtime (c.nonRealtime);
        processor.hostRecording.store (c.recording);
        blocker.processor = c.hasProcessor ? &processor : nullptr;
        // Set by hand, so that each row starts from its own state and not from the result of the
        // row before.
        blocker.setVisible (c.visibleBefore);
        blocker.timerCallback();
        EXPECT_EQ (blocker.isVisible(), c.visibleAfter);
    }
    processor.setNonRealtime (false);
}

//==================================================================================================
// Shutdown.

TEST (EditorShutdown, OpenCloseCyclesLeaveTheProcessorClean)
{
    EditorEnvironment env;
    MasteringChainProcessor processor;
    // The same parameter object serves all three cycles, since the processor outlives the editors.
    auto* eqListen = param (processor, "eq_listen");
    HostSpy spy;
    processor.addListener (&spy);

    // Close times: 150 ms logs a line, 100 ms does not.
    const double closeTimes[] = { 150.0, 100.0, 100.5 };
    for (const double closeMs : closeTimes)
    {
        SCOPED_TRACE (closeMs);
        DebugLogRing::instance().clear();
        // Keeps the clock still during construction, so that the steps belong to the close alone.
        env.autoStepMs = 0.0;
        std::unique_ptr<juce::AudioProcessorEditor> editor (processor.createEditorIfNeeded());
        ASSERT_NE (editor, nullptr);
        EXPECT_NE (processor.mainQueueProbe, nullptr);

        // Leaves every kind of state behind that an editor may have set: view state, the chosen
        // audition targets and the audition switches.
        processor.uiViewState[3].store (7);
        processor.eqAuditionTarget.store (2);
        processor.deAuditionBand.store (1);
        processor.satAuditionFlag.store (true);
        processor.compAuditionFlag.store (true);
        processor.compAuditionMode.store (2);
        processor.wideAudition.auditionOn.store (true);
        processor.wideAudition.auditionBand1.store (true);
        processor.wideAudition.auditionBand2.store (true);
        eqListen->setValueNotifyingHost (1.0f);
        // The spy counts over all cycles, so the check needs the number from just before the
        // close.
        const int notesBefore = spy.changesOf (eqListen);

        env.autoStepMs = closeMs; // the destructor reads the clock at its start and its end
        editor.reset();
        // Stops the stepping before the checks and the next cycle read the clock.
        env.autoStepMs = 0.0;

        EXPECT_EQ (processor.mainQueueProbe, nullptr);
        EXPECT_EQ (currentEditor, nullptr);
        EXPECT_EQ (fullScreenContent, nullptr);
        EXPECT_EQ (clickDiagnostics().userCount(), 0);
        EXPECT_FALSE ((bool) repairedClickHook);
        EXPECT_FALSE (processor.satAuditionFlag.load());
        EXPECT_FALSE (processor.compAuditionFlag.load());
        EXPECT_EQ (processor.compAuditionMode.load(), 0);
        EXPECT_FALSE (processor.wideAudition.auditionOn.load());
        EXPECT_FALSE (processor.wideAudition.auditionBand1.load());
        EXPECT_FALSE (processor.wideAudition.auditionBand2.load());
        EXPECT_EQ (rawValue (processor, "eq_listen"), 0.0f);
        EXPECT_EQ (spy.changesOf (eqListen), notesBefore + 1) << "the host sees the listen switched off";
        // Choices survive the close while the switches are turned off: the targets and the view
        // state are still there for the next editor.
        EXPECT_EQ (processor.eqAuditionTarget.load(), 2);
        EXPECT_EQ (processor.deAuditionBand.load(), 1);
        EXPECT_EQ (processor.uiViewState[3].load(), 7);

        EXPECT_DOUBLE_EQ (processor.editorCloseLastMs.load(), closeMs);
        EXPECT_DOUBLE_EQ (processor.editorCloseWorstMs.load(), 150.0);
        const auto log = DebugLogRing::instance().readAll();
        if (closeMs > 100.0)
        {
            EXPECT_TRUE (log.contains ("editor close took " + juce::String (closeMs, 1)
                                       + " ms (GPU hand-off 0.0 / GPU release 0.0 / attaches 0)"))
                << log;
        }
        else
        {
            EXPECT_FALSE (log.contains ("editor close took")) << log;
        }
    }
    processor.removeListener (&spy);
}

// Two editors share the process-wide pointers, the click monitor and its hook. Closing one must
// leave alone what belongs to the other, and the last one to close has to release the monitor.
TEST (EditorShutdown, TwoEditorsClosedInEitherOrder)
{
    for (const bool firstClosesFirst : { true, false })
    {
        SCOPED_TRACE (firstClosesFirst ? "first opened closes first" : "second opened closes first");
        EditorEnvironment env;
        MasteringChainProcessor p1, p2;
        auto first = std::make_unique<MasteringChainEditor> (p1);
        auto second = std::make_unique<MasteringChainEditor> (p2);

        ASSERT_EQ (clickDiagnostics().userCount(), 2);
        ASSERT_NE (clickDiagnostics().monitorHandle, nullptr);
        // The editor opened last stands at the back of the list and also owns currentEditor.
        EXPECT_EQ (clickDiagnostics().monitorUsers.back().editor, second.get());
        EXPECT_EQ (currentEditor, second.get());
        // Set by hand to the second editor, so the two orders differ: in one the closing editor
        // owns the pointer, in the other it does not.
        fullScreenContent = &second->content;

        auto& closing = firstClosesFirst ? first : second;
        auto& staying = firstClosesFirst ? second : first;
        // The plain pointer is for the comparisons below; the reference beside it is needed to
        // close the editor later.
        auto* stayingEditor = staying.get();
        closing.reset();

        // The monitor outlives the first close and the hook reaches the open editor.
        EXPECT_NE (clickDiagnostics().monitorHandle, nullptr);
        ASSERT_EQ (clickDiagnostics().userCount(), 1);
        EXPECT_EQ (clickDiagnostics().monitorUsers.back().editor, stayingEditor);
        ASSERT_TRUE ((bool) repairedClickHook);
        // Must run with one editor already destroyed, which fails if the hook still refers to that
        // one.
        repairedClickHook();
        if (firstClosesFirst)
        {
            EXPECT_EQ (currentEditor, stayingEditor) << "the other editor's pointers stay";
            EXPECT_EQ (fullScreenContent, &stayingEditor->content);
        }
        else
        {
            // The closing editor owned both pointers, so they are cleared and not handed to the
            // other editor.
            EXPECT_EQ (currentEditor, nullptr);
            EXPECT_EQ (fullScreenContent, nullptr);
            juce::Image image (juce::Image::ARGB, 10, 10, true);
            juce::Graphics g (image);
            stayingEditor->paint (g); // the open editor takes the pointer back at its next paint
            EXPECT_EQ (currentEditor, stayingEditor);
            // Given to the remaining editor, so that its close has a pointer to clear in this
            // order too.
            fullScreenContent = &stayingEditor->content;
        }

        staying.reset();
        EXPECT_EQ (clickDiagnostics().monitorHandle, nullptr);
        EXPECT_EQ (clickDiagnostics().userCount(), 0);
        EXPECT_FALSE ((bool) repairedClickHook);
        EXPECT_EQ (currentEditor, nullptr);
        EXPECT_EQ (fullScreenContent, nullptr);
        // Stays set after the last editor has gone, although the monitor itself has been removed.
        EXPECT_TRUE (clickDiagnostics().sendEventSwapped);
    }
}
