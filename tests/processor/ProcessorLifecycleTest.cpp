/*
 * Checks the processor at the two ends of its life, without preparing it for audio: the values it
 * holds straight after construction, the parameter pointers it caches then, and its destruction.
 * The cache and the band pointers are compared by address with the parameter tree, so a pointer to
 * a copy would fail even with an equal value. The teardown tests destroy the processor explicitly
 * and rely on elapsed time or on a thread still running to make the result meaningful.
 */
#include "processor/MasteringChainProcessor.h"

#include <gtest/gtest.h>

TEST (ProcessorLifecycle, ConstructionDefaults)
{
    MasteringChainProcessor p;

    // Each position holds a unit number, so the signal meets unit 1 first and unit 0, the EQ,
    // third.
    EXPECT_EQ (p.chainOrder, (std::array<int, 4> { 1, 2, 0, 3 })) << "COMP, SAT, EQ, DE-DYN";
    EXPECT_EQ (p.rawValueCache.size(), 199u);
    EXPECT_EQ (p.activeSnapshot.load(), 0);
    EXPECT_TRUE (p.historyDirty.load());
    // -1 stands for nothing pending, because 0 is a real latency that can be reported.
    EXPECT_EQ (p.pendingLatency.load(), -1);
    EXPECT_EQ (p.uiThemeId.load(), 5);
    EXPECT_EQ (p.kestalTint.load(), 0);
    EXPECT_EQ (p.uiZoomScale.load(), 1.0);
    EXPECT_EQ (p.outputKMode.load(), 1);
    EXPECT_FALSE (p.monPrintExport.load());
    EXPECT_FALSE (p.monSectionOff.load());
    EXPECT_EQ (p.lastEditorStage, -1);
    EXPECT_EQ (p.mainQueueProbe, nullptr);
    // The panels' audition mirrors: nothing auditioned.
    EXPECT_EQ (p.eqAuditionTarget.load(), -1);
    EXPECT_FALSE (p.satAuditionFlag.load());
    EXPECT_FALSE (p.compAuditionFlag.load());
    EXPECT_EQ (p.compAuditionMode.load(), 0);
    for (double t : p.editorStageMs)
        EXPECT_EQ (t, -1.0);

    const int expectedView[27] = { 2, 0, 0, 2, -1, 1, 0, 0, 1, 1, 1, 0, 0, 1, 0, 100, 0, 1, 0, 1, 1, 0, 0, 2, 3, 0, 1 };
    for (size_t i = 0; i < 27; ++i)
        EXPECT_EQ (p.uiViewState[i].load(), expectedView[i]) << "view state entry " << i;
}

TEST (ProcessorLifecycle, ParameterCacheAndBandPointers)
{
    MasteringChainProcessor p;

    // Every cached pointer is the tree's own raw value.
    for (const auto& [id, ptr] : p.rawValueCache)
    {
        ASSERT_NE (ptr, nullptr) << id;
        EXPECT_EQ (ptr, p.apvts.getRawParameterValue (juce::String (id))) << id;
    }

    const std::string_view unknown = "no_such_param";
    EXPECT_EQ (p.cachedRawValue (unknown), nullptr);
    // The number is the length of the id text, 8 characters here and 11 for the full id below.
    EXPECT_EQ (p.cachedRawValue ("eq_plink", 8), nullptr) << "a prefix of an id is not an id";
    EXPECT_EQ (p.cachedRawValue ("comp_thresh", 11), p.apvts.getRawParameterValue ("comp_thresh"));

    // An id missing from the cache but known to the tree is still answered.
    auto saved = p.rawValueCache.extract ("lim_ceil");
    // With its entry taken out, the lookup misses the cache and has to fall back to the tree. The
    // same entry is then put back.
    EXPECT_EQ (p.cachedRawValue ("lim_ceil"), p.apvts.getRawParameterValue ("lim_ceil"));
    p.rawValueCache.insert (std::move (saved));

    int nonNull = 0;
    for (int b = 0; b < 5; ++b)
    {
        const auto& band = p.bandParameterPointers[(size_t) b];
        const std::pair<std::atomic<float>*, const char*> fields[] = {
            { band.wgt, "eq_wgt" }, { band.wmode, "eq_wmode" }, { band.freq, "eq_freq" },
            { band.gain, "eq_gain" }, { band.q, "eq_q" }, { band.en, "eq_en" },
            { band.type, "eq_type" }, { band.pamt, "eq_pamt" }, { band.pwid, "eq_pwid" },
        };
        for (const auto& [ptr, prefix] : fields)
        {
            const auto id = juce::String (prefix) + juce::String (b);
            EXPECT_EQ (ptr, p.apvts.getRawParameterValue (id)) << id;
            nonNull += ptr != nullptr ? 1 : 0;
        }
    }
    // Five bands with nine fields each. The count is needed because the comparison above also
    // passes when both sides are null, as they would be for a misspelt id.
    EXPECT_EQ (nonNull, 45);
    EXPECT_FLOAT_EQ (p.bandParameterPointers[2].freq->load(), 1000.0f);
}

TEST (ProcessorLifecycle, RepeatedCreateAndDeleteWithoutPrepare)
{
    // Run under the sanitizer build too: no leak, no use after free, and no teardown waits out a
    // thread's stop timeout (the whole loop would then take many seconds).
    const auto t0 = juce::Time::getMillisecondCounterHiRes();
    for (int i = 0; i < 50; ++i)
    {
        auto p = std::make_unique<MasteringChainProcessor>();
        // Changes a parameter so that each round also tears down a processor whose change handling
        // has run.
        p->apvts.getParameter ("comp_thresh")->setValueNotifyingHost (0.25f);
        p.reset();
    }
    // The limit is 45 seconds for 50 rounds, an average of 900 ms each, so it catches repeated
    // timeouts and not a slow machine.
    EXPECT_LT (juce::Time::getMillisecondCounterHiRes() - t0, 50 * 900.0);
}

TEST (ProcessorLifecycle, ProcessorStopsAProbeLeftOverByItsEditor)
{
    auto p = std::make_unique<MasteringChainProcessor>();
    {
        std::unique_ptr<juce::AudioProcessorEditor> editor (p->createEditor());
        auto probe = std::move (p->mainQueueProbe);
        // The probe is held aside while the editor goes and handed back afterwards, which leaves
        // the processor's destructor as the one to stop it. The editor must also be gone before
        // its processor.
        editor.reset(); // the editor finds no probe to stop
        p->mainQueueProbe = std::move (probe);
    }
    // Without a running thread at this point, the destruction below would prove nothing.
    ASSERT_TRUE (p->mainQueueProbe->isThreadRunning());
    p.reset();
}
