/*
 * Checks the plug-in's views without opening an editor window. The first test builds a processor,
 * then a set of views bound to its parameters and EQ memories, compares their initial state with
 * fixed values, paints ten of them off screen and destroys them. It then reads the processor
 * again, because a value written through the EQ panel has to outlive the views. The second test
 * covers the preset folder path, the file log state and the dialog overlays. Both tests start
 * JUCE's GUI before they create any component.
 */
#include "processor/MasteringChainProcessor.h"
#include "processor/SettingsFiles.h"
#include "diagnostics/ClickRepair.h"
#include "ui/analyser/FFTMeterComponent.h"
#include "ui/editor/FpsProbe.h"
#include "ui/editor/GrPeakHold.h"
#include "ui/foundation/SharedWidgets.h"
#include "ui/meters/CorrelationView.h"
#include "ui/meters/MatchButton.h"
#include "ui/meters/MatchPanel.h"
#include "ui/meters/MeterComponent.h"
#include "ui/panels/CompressorPanel.h"
#include "ui/panels/DeEsserPanel.h"
#include "ui/panels/EQPanel.h"
#include "ui/panels/LimiterPanel.h"
#include "ui/panels/SaturatorPanel.h"
#include "ui/panels/WidePanel.h"
#include "ui/presets/AboutOverlay.h"
#include "ui/presets/KestalPromptOverlay.h"
#include "ui/presets/PresetFiles.h"
#include "ui/presets/SettingsDialog.h"

#include <gtest/gtest.h>

namespace
{
// The views as the editor holds them, in its declaration order.
struct EditorViews
{
    // The processor must outlive this struct, since the panels take its parameter state and the EQ
    // panel goes on using its memory. Views absent from the initialiser list are
    // default-constructed in their declared place.
    explicit EditorViews (MasteringChainProcessor& p)
        : analyser (p, p.apvts), eqPanel (p.apvts), compPanel (p.apvts), satPanel (p.apvts), deEsserPanel (p.apvts),
          widePanel (p.apvts), limiterPanel (p.apvts), imageView (p, p.apvts),
          meterInL (MeterComponent::Type::level), meterInR (MeterComponent::Type::level),
          meterOutL (MeterComponent::Type::level), meterOutR (MeterComponent::Type::level)
    {
        // The panel works on the processor's own storage here, not on a copy: a later write to
        // gainMemory[3] shows up in processor.eqGainMemory[3].
        eqPanel.gainMemory = p.eqGainMemory;
        eqPanel.partialAmountMemory = p.eqPartialAmountMemory;
    }

    // C++ constructs members in declaration order and destroys them in reverse, whatever order the
    // initialiser list uses, so moving a line here changes both sequences.
    FFTMeterComponent analyser;
    EQPanel eqPanel;
    CompressorPanel compPanel;
    SaturatorPanel satPanel;
    DeEsserPanel deEsserPanel;
    WidePanel widePanel;
    LimiterPanel limiterPanel;
    MatchPanel matchPanel;
    CorrelationView imageView;
    CorrButton corrButton;
    MatchButton matchButton;
    MeterComponent meterInL, meterInR, meterOutL, meterOutR;
};

// Exact comparison suits these fields because they are expected to hold untouched zeros, not
// computed results. EXPECT lets all three checks report even if the first fails.
void expectFreshHold (const GrPeakHold& h)
{
    EXPECT_EQ (h.heldDb, 0.0f);
    EXPECT_EQ (h.holdSeconds, 0.0f);
    EXPECT_EQ (h.lastUpdateMs, 0.0);
}
} // namespace

TEST (ViewSkeletons, ConstructedAsTheEditorDoesWithTheirInitialValues)
{
    // Declared first so that it is destroyed last: the processor and views below still have JUCE's
    // message manager while they are torn down.
    juce::ScopedJuceInitialiser_GUI gui;
    MasteringChainProcessor processor;

    // These checks run before any view exists, so they show the processor's own initial values.
    // They also give the baseline for the 4.5 written through the EQ panel later.
    for (float v : processor.eqGainMemory)
        EXPECT_EQ (v, 0.0f);
    for (float v : processor.eqPartialAmountMemory)
        EXPECT_EQ (v, 0.0f);
    EXPECT_EQ (processor.editorCloseLastMs.load(), 0.0);
    EXPECT_EQ (processor.editorCloseWorstMs.load(), 0.0);
    EXPECT_EQ (processor.gpuHandoffStats.attachCount.load(), 0);

    {
        // The enclosing block ends the views' lifetime before the processor's, which the final
        // check of the test depends on.
        auto views = std::make_unique<EditorViews> (processor);

        // Loudness panel.
        EXPECT_EQ (views->matchPanel.sampleRate, 44100.0);
        EXPECT_EQ (views->matchPanel.truePeakDb, -100.0f);
        EXPECT_EQ (views->matchPanel.truePeakMaxDb, -100.0f);
        EXPECT_EQ (views->matchPanel.integratedLufs, -100.0f);
        EXPECT_EQ (views->matchPanel.targetIndex, 2);
        EXPECT_EQ (views->matchPanel.targetButton.getButtonText(), "-14 LUFS");
        EXPECT_EQ (views->matchPanel.truePeakModeButton.getButtonText(), "MAX");
        EXPECT_EQ (views->matchPanel.grModeButton.getButtonText(), "MAX");
        EXPECT_TRUE (views->matchPanel.ldnsButton.getToggleState());
        EXPECT_EQ (views->matchButton.getName(), "unity");

        // Level meters.
        for (auto* m : { &views->meterInL, &views->meterInR, &views->meterOutL, &views->meterOutR })
        {
            EXPECT_TRUE (m->darkLampFace);
            EXPECT_EQ (m->zoom.load(), 1.0f);
            EXPECT_EQ (m->peakDb, -100.0f);
            EXPECT_EQ (m->peakHoldDb, -100.0f);
            EXPECT_FALSE (m->clipLatched.load());
            // A newly built meter is its own owner; the test compares the pointer with the meter's
            // address.
            EXPECT_EQ (m->owner, m);
            EXPECT_FALSE (m->active.load());
        }

        // LIMITER monitor row, in order.
        const char* expected[] = { "STEREO", "SWAP", "MONO", "SIDE", "SIDE\xc2\xb1", "L", "L\xc2\xb1", "R", "R\xc2\xb1" };
        // The plus-minus labels are UTF-8 byte pairs, so the expected text goes through fromUTF8
        // instead of the plain char constructor. The streamed index tells which of the nine
        // buttons failed.
        for (size_t i = 0; i < 9; ++i)
            EXPECT_EQ (views->limiterPanel.monitorButtons[i].getButtonText(), juce::String::fromUTF8 (expected[i])) << i;
        EXPECT_EQ (views->limiterPanel.historyMode, 2);
        EXPECT_EQ (views->limiterPanel.historyModeSaved, 2);

        // Image view: opaque, no worker until it is shown.
        EXPECT_TRUE (views->imageView.isOpaque());
        EXPECT_FALSE (views->imageView.isWorkerRunning());

        // Analyser: tips shown, and the stored view's fields are the ones the start-up defaults fill.
        EXPECT_TRUE (views->analyser.tipsVisible.load());
        // The range is checked before the view is handed to loadFftViewDefaults, so these are the
        // struct's own initial values.
        FFTMeterComponent::ViewState view;
        EXPECT_EQ (view.fMin, 10.0f);
        EXPECT_EQ (view.fMax, 48000.0f);
        EXPECT_FALSE (loadFftViewDefaults (processor.startupDefaults, view)) << "no start-up defaults in a fresh folder";

        // Gain-reduction holds start at zero.
        expectFreshHold (views->compPanel.grHold);
        expectFreshHold (views->compPanel.gaugeGrHold);
        expectFreshHold (views->satPanel.reductionHold);
        expectFreshHold (views->deEsserPanel.bandGrHold[0]);
        expectFreshHold (views->deEsserPanel.bandGrHold[1]);
        expectFreshHold (views->limiterPanel.grHold);
        expectFreshHold (views->limiterPanel.gaugeGrHold);

        // The EQ panel writes its memories into the processor, which keeps them after the views go.
        views->eqPanel.gainMemory[3] = 4.5f;
        EXPECT_EQ (views->widePanel.amountKnob.liveAmount, 0.0f);

        // The trim strips are bound to their parameters.
        EXPECT_DOUBLE_EQ (views->compPanel.trimStrip.getMinimum(), -18.0);
        EXPECT_DOUBLE_EQ (views->compPanel.trimStrip.getMaximum(), 18.0);
        EXPECT_DOUBLE_EQ (views->satPanel.trimStrip.getMaximum(), 18.0);
        EXPECT_DOUBLE_EQ (views->deEsserPanel.trimStrip.getMaximum(), 18.0);
        EXPECT_DOUBLE_EQ (views->eqPanel.trimStrip.getMaximum(), 18.0);

        // Painting draws nothing but must not fail.
        for (juce::Component* c : std::initializer_list<juce::Component*> { &views->analyser, &views->eqPanel, &views->compPanel,
                                                                            &views->satPanel, &views->deEsserPanel, &views->widePanel,
                                                                            &views->limiterPanel, &views->matchPanel, &views->imageView,
                                                                            &views->meterInL })
        {
            // A new component has zero size and a snapshot of an empty area gives a null image, so
            // bounds must be set first. At scale 1.0 the image is 120 by 60 pixels. Only its
            // validity is checked, not its content.
            c->setBounds (0, 0, 120, 60);
            const auto image = c->createComponentSnapshot (c->getLocalBounds(), true, 1.0f);
            EXPECT_TRUE (image.isValid());
        }

        FpsProbe::record ("test", 1.0);
    }
    // The views are gone by now, so the value can only come from the processor's storage. 4.5 is
    // exact in binary, which makes plain equality suitable.
    EXPECT_EQ (processor.eqGainMemory[3], 4.5f);
}

TEST (ViewSkeletons, DialogOverlaysAndPresetFolder)
{
    juce::ScopedJuceInitialiser_GUI gui;

    // Only the last three path levels are compared, because the root above them depends on the
    // platform and user.
    const auto folder = getPresetsFolder();
    EXPECT_EQ (folder.getFileName(), "Presets");
    EXPECT_EQ (folder.getParentDirectory().getFileName(), "KESTAL");
    EXPECT_EQ (folder.getParentDirectory().getParentDirectory().getFileName(), "ZEVO Audio");

    // Read after getPresetsFolder, so this also requires that resolving the folder left no error
    // or log entry. Anything run earlier in the same process that filled either text would fail it
    // too.
    EXPECT_TRUE (lastErrorText.isEmpty());
    EXPECT_TRUE (fileEventLog.isEmpty());

    AboutOverlay about;
    SettingsDialog settings ({});
    KestalPromptOverlay withCancel ("Save Preset", "Name:", true, "x", "OK", "Cancel");
    // Unlike the first prompt, this one passes false and an empty cancel label, so hasCancel is
    // checked for these two combinations only.
    KestalPromptOverlay noCancel ("Error", "Failed", false, {}, "OK", {});
    EXPECT_TRUE (withCancel.hasCancel);
    EXPECT_FALSE (noCancel.hasCancel);
    EXPECT_FALSE (withCancel.finished);
    EXPECT_EQ (settings.closeButton.getButtonText(), "CLOSE");
}
