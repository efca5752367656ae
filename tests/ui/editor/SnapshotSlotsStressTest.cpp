// An edit in slot A survives a trip to B with a factory preset loaded there, whatever the timing of
// the editor's refreshes (and so of the undo sampler) and while audio runs on its own thread.
#include "EditorTestSupport.h"

#include "processor/SnapshotSlots.h"
#include "ui/presets/PresetMenu.h"

#include <atomic>
#include <cstdio>
#include <random>
#include <thread>

using editortest::EditorEnvironment;

namespace juce
{
bool dispatchNextMessageOnSystemQueue (bool returnIfNoPendingMessages);
}

namespace
{
// The value a stored slot block holds for one parameter (NaN when it has none).
float valueInSlot (MasteringChainProcessor& p, int slot, const char* id)
{
    juce::MemoryBlock block;
    {
        const juce::ScopedLock sl (p.slotLock);
        block = p.snapshotSlots[(size_t) slot].stateBlock;
    }
    const auto xml = juce::AudioProcessor::getXmlFromBinary (block.getData(), (int) block.getSize());
    if (xml == nullptr)
        return std::numeric_limits<float>::quiet_NaN();
    for (auto* child : xml->getChildWithTagNameIterator ("PARAM"))
        if (child->getStringAttribute ("id") == id)
            return (float) child->getDoubleAttribute ("value");
    return std::numeric_limits<float>::quiet_NaN();
}
} // namespace

TEST (SnapshotSlotsThreads, EditInAKeptThroughAPresetLoadedIntoB)
{
    const unsigned seed = 7113u;
    std::printf ("seed %u\n", seed);
    std::mt19937 rng (seed);

    EditorEnvironment env;
    MasteringChainProcessor processor;
    processor.prepareToPlay (48000.0, 256);
    auto editor = std::make_unique<MasteringChainEditor> (processor);
    auto& e = *editor;

    const auto factory = presetMenuFactoryNames();
    const int preset = factory.indexOf ("09 Clean Master");
    ASSERT_GE (preset, 0);

    // Audio on its own thread for the whole run.
    std::atomic<bool> stop { false };
    std::thread audio ([&] {
        juce::AudioBuffer<float> b (2, 256);
        juce::MidiBuffer midi;
        std::minstd_rand noise (seed);
        while (! stop.load())
        {
            for (int ch = 0; ch < 2; ++ch)
                for (int i = 0; i < 256; ++i)
                    b.setSample (ch, i, 0.2f * ((float) (noise() % 2001) / 1000.0f - 1.0f));
            processor.processBlock (b, midi);
        }
    });

    // Between two clicks: up to eight refreshes 2 to 60 ms apart (every sixth samples the undo
    // history), with what the message loop holds dispatched in between.
    const auto idle = [&] {
        const int refreshes = (int) (rng() % 9);
        for (int i = 0; i < refreshes; ++i)
        {
            env.now += 2.0 + (double) (rng() % 59);
            e.updateDisplays();
            while (juce::dispatchNextMessageOnSystemQueue (true))
            {
            }
        }
    };

    auto* thresh = processor.apvts.getParameter ("comp_thresh");
    auto* hq = processor.apvts.getRawParameterValue ("comp_hq");
    int failures = 0;
    const int runs = 300;
    for (int run = 0; run < runs && failures < 5; ++run)
    {
        ASSERT_EQ (e.activeSlot, 0);
        // The edit in A: HQ by its button, and the threshold.
        const bool hqOn = run % 3 != 2;
        const float threshold = -40.0f + (float) (rng() % 300) / 10.0f;
        e.compPanel.hqButton.setToggleState (hqOn, juce::sendNotificationSync);
        thresh->beginChangeGesture();
        thresh->setValueNotifyingHost (thresh->convertTo0to1 (threshold));
        thresh->endChangeGesture();
        idle();

        e.switchSnapshot (1);
        idle();
        handlePresetMenuResult (e, PresetMenuId::factoryPresetBase + preset, {}, factory);
        idle();
        e.switchSnapshot (0);
        idle();

        const float wantHq = hqOn ? 1.0f : 0.0f;
        const bool ok = hq->load() == wantHq && std::abs (thresh->convertFrom0to1 (thresh->getValue()) - threshold) < 0.01f
                        && valueInSlot (processor, 0, "comp_hq") == wantHq
                        && std::abs (valueInSlot (processor, 0, "comp_thresh") - threshold) < 0.01f
                        && e.compPanel.hqButton.getToggleState() == hqOn;
        if (! ok)
        {
            ++failures;
            ADD_FAILURE() << "run " << run << ": HQ " << hq->load() << " (button " << e.compPanel.hqButton.getToggleState()
                          << ", slot A " << valueInSlot (processor, 0, "comp_hq") << ") want " << wantHq << "; threshold "
                          << thresh->convertFrom0to1 (thresh->getValue()) << " (slot A " << valueInSlot (processor, 0, "comp_thresh")
                          << ") want " << threshold;
        }
    }

    stop.store (true);
    audio.join();
    editor.reset();
}
