// Readings through the whole editor with audio running and then stopped: APPLY TARGET on a steady
// programme, and every level view falling once the host stops calling processBlock.
#include "EditorTestSupport.h"

#include <cmath>
#include <cstdio>
#include <random>

using editortest::EditorEnvironment;

namespace
{
double testClockMs = 0.0;
double readTestClock() { return testClockMs; }

void setPlain (MasteringChainProcessor& p, const char* id, float value)
{
    auto* param = p.apvts.getParameter (id);
    ASSERT_NE (param, nullptr) << id;
    param->setValueNotifyingHost (param->convertTo0to1 (value));
}

// An editor on a processor that runs blocks of noise, with every clock the views read driven by the
// test: one display refresh per 512-sample block (10.7 ms of audio and of clock).
struct Rig
{
    static constexpr double rate = 48000.0;
    static constexpr int block = 512;

    EditorEnvironment env;
    MasteringChainProcessor processor;
    std::unique_ptr<MasteringChainEditor> editor;
    std::mt19937 noise { 20261217u };
    std::normal_distribution<float> gauss { 0.0f, 1.0f };
    float noiseRms = 0.05f;

    Rig()
    {
        processor.prepareToPlay (rate, block);
        editor = std::make_unique<MasteringChainEditor> (processor);
        auto& e = *editor;
        testClockMs = env.now;
        e.matchPanel.stopTimer();
        e.matchPanel.pacer.clock = &readTestClock;
        for (auto* m : { &e.meterInL, &e.meterInR, &e.meterOutL, &e.meterOutR })
        {
            m->stopTimer();
            m->pacer.clock = &readTestClock;
        }
        for (auto* s : strips())
            s->clock = [] { return testClockMs; };
    }

    std::array<InputTrimStrip*, 4> strips()
    {
        auto& e = *editor;
        return { &e.eqPanel.trimStrip, &e.compPanel.trimStrip, &e.satPanel.trimStrip, &e.deEsserPanel.trimStrip };
    }

    void advance (double ms)
    {
        env.now += ms;
        testClockMs = env.now;
    }

    // One refresh of the editor and a tick of the meters and the loudness panel.
    void refresh()
    {
        auto& e = *editor;
        e.updateDisplays();
        for (auto* m : { &e.meterInL, &e.meterInR, &e.meterOutL, &e.meterOutR })
            m->updateGauge();
        e.matchPanel.timerCallback();
    }

    void runAudio (double seconds)
    {
        juce::AudioBuffer<float> b (2, block);
        juce::MidiBuffer midi;
        const int blocks = (int) std::lround (seconds * rate / block);
        for (int k = 0; k < blocks; ++k)
        {
            // Noise with heavy tails (part cubed), so that its peaks reach the limiter well before
            // its loudness reaches the target.
            for (int ch = 0; ch < 2; ++ch)
                for (int i = 0; i < block; ++i)
                {
                    const float g = gauss (noise);
                    b.setSample (ch, i, noiseRms * (0.5f * g + 0.5f * g * g * g / 3.873f));
                }
            processor.processBlock (b, midi);
            advance (1000.0 * block / rate);
            refresh();
        }
    }
};
} // namespace

// Three clicks 5 s apart on a steady programme of noise whose peaks the limiter has to hold down:
// each click moves the trim by what the new measurement still lacks, so the programme ends on the
// target and never goes past it.
TEST (ReadingsWithAudio, ThreeApplyTargetClicksFiveSecondsApartSettleOnTheTarget)
{
    Rig rig;
    std::printf ("noise seed 20261217\n");
    auto& panel = rig.editor->matchPanel;
    const float target = MatchPanel::targetLevelLufs[2];
    ASSERT_EQ (panel.targetIndex, 2);

    rig.runAudio (5.0);
    const float start = rig.processor.loudness.integratedLufs.load();
    std::printf ("programme at %.2f LUFS, target %.1f LUFS\n", start, target);
    ASSERT_LT (start, target - 6.0f);

    for (int click = 1; click <= 3; ++click)
    {
        ASSERT_TRUE (panel.applyButton.isEnabled()) << "click " << click;
        panel.applyButton.onClick();
        EXPECT_FALSE (panel.applyButton.isEnabled()) << "waits for the new measurement";
        rig.runAudio (0.2);
        EXPECT_FALSE (panel.applyButton.isEnabled()) << "no new measurement yet";
        EXPECT_EQ (panel.formatTargetDifference(), juce::String());
        rig.runAudio (4.8);
        const float now = rig.processor.loudness.integratedLufs.load();
        std::printf ("after click %d: trim %+.2f dB, programme %.2f LUFS\n", click,
                     rig.processor.apvts.getRawParameterValue ("lim_ingain")->load(), now);
        EXPECT_LT (now, target + 0.5f) << "click " << click << " overshoots";
        if (click == 3)
        {
            EXPECT_NEAR (now, target, 0.5f);
        }
        else if (! panel.applyButton.isEnabled())
        {
            break; // already on the target
        }
    }
    EXPECT_NEAR (rig.processor.loudness.integratedLufs.load(), target, 0.5f);
}

// With blocks stopped, every level view reaches its floor within the time the main meters take by
// the stall rule: the main meters, the four unit input strips, the COMP and LIMITER reductions and the
// COMP curve's input dot.
TEST (ReadingsWithAudio, EveryLevelViewFallsOnceBlocksStop)
{
    Rig rig;
    auto& e = *rig.editor;
    setPlain (rig.processor, "comp_thresh", -40.0f);
    setPlain (rig.processor, "lim_ingain", 12.0f);
    rig.noiseRms = 0.1f;
    rig.runAudio (1.0);

    ASSERT_LT (e.compPanel.grNowDb, -1.0f);
    ASSERT_LT (e.limiterPanel.grNowDb, -1.0f);
    ASSERT_GT (e.compPanel.curveInputDb, -60.0f);
    for (auto* s : rig.strips())
        ASSERT_GT (s->displayLevelDb[0].load(), -40.0f);

    struct View
    {
        const char* name;
        std::function<bool()> atFloor;
        double reachedMs = -1.0;
    };
    const auto meterAtFloor = [] (MeterComponent& m) {
        return m.peakDb <= -100.0f && m.rmsDb <= -100.0f && m.peakHoldDb <= -100.0f && m.rmsHoldDb <= -100.0f;
    };
    std::vector<View> mains, others;
    for (auto* m : { &e.meterInL, &e.meterInR, &e.meterOutL, &e.meterOutR })
        mains.push_back ({ "main meter", [m, meterAtFloor] { return meterAtFloor (*m); } });
    const char* stripNames[4] = { "EQ input strip", "COMP input strip", "SAT input strip", "DE-DYN input strip" };
    for (size_t u = 0; u < 4; ++u)
    {
        auto* s = rig.strips()[u];
        others.push_back ({ stripNames[u], [s] {
                               return s->displayLevelDb[0].load() <= -100.0f && s->displayLevelDb[1].load() <= -100.0f
                                      && s->peakHoldDb[0].load() <= -100.0f && s->peakHoldDb[1].load() <= -100.0f;
                           } });
    }
    others.push_back ({ "COMP GR bar", [&e] { return e.compPanel.grNowDb == 0.0f && e.compPanel.grHeldDb > -0.1f; } });
    others.push_back ({ "COMP curve dot", [&e] { return e.compPanel.curveInputDb <= -100.0f; } });
    others.push_back ({ "LIMITER GR", [&e] { return e.limiterPanel.grNowDb == 0.0f && e.limiterPanel.grHeldDb > -0.1f; } });

    // Blocks stop; the display keeps refreshing at 60 Hz.
    double mainsDoneMs = -1.0;
    for (int tick = 1; tick <= 60 * 8; ++tick)
    {
        rig.advance (1000.0 / 60.0);
        rig.refresh();
        const double t = tick * 1000.0 / 60.0;
        for (auto* list : { &mains, &others })
            for (auto& v : *list)
                if (v.reachedMs < 0.0 && v.atFloor())
                    v.reachedMs = t;
        bool allMains = true;
        for (auto& v : mains)
            allMains = allMains && v.reachedMs >= 0.0;
        if (allMains && mainsDoneMs < 0.0)
            mainsDoneMs = t;
    }
    ASSERT_GT (mainsDoneMs, MasteringChainEditor::LevelStallWatch::stallMs);
    std::printf ("main meters at the floor after %.0f ms\n", mainsDoneMs);
    for (const auto& v : others)
    {
        std::printf ("  %-20s %.0f ms\n", v.name, v.reachedMs);
        EXPECT_GE (v.reachedMs, 0.0) << v.name << " never reaches its floor";
        EXPECT_LE (v.reachedMs, mainsDoneMs) << v.name;
    }
}
