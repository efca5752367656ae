#include "ui/editor/EditorTestSupport.h"

#include "processor/SnapshotSlots.h"
#include "ui/foundation/ThemePalette.h"

#include "ui/foundation/FoundationTestSupport.h"

using editortest::EditorEnvironment;

namespace
{
// An editor on a real processor whose display refresh drives the undo sampler.
struct SlotFixture
{
    SlotFixture()
    {
        editor = std::make_unique<MasteringChainEditor> (processor);
        thresh = processor.apvts.getParameter ("comp_thresh");
        ratio = processor.apvts.getParameter ("comp_ratio");
    }

    ~SlotFixture() { editor.reset(); }

    // One display refresh, 20 ms after the previous one.
    void refresh()
    {
        env.now += 20.0;
        editor->updateDisplays();
    }

    // Refreshes up to and including the next one that takes a sample.
    void nextSample()
    {
        const int before = editor->undoSampleCounter;
        for (int i = before; i < 6; ++i)
            refresh();
    }

    // Samples until the history holds no candidate any more and nothing changed (at most 8).
    void settle()
    {
        for (int i = 0; i < 8; ++i)
            nextSample();
    }

    void set (juce::RangedAudioParameter* p, float plain) { p->setValueNotifyingHost (p->convertTo0to1 (plain)); }
    float get (const char* id) { return processor.apvts.getRawParameterValue (id)->load(); }

    int historySize()
    {
        const juce::ScopedLock sl (processor.slotLock);
        return (int) processor.undoHistory.size();
    }
    int historyIndex()
    {
        const juce::ScopedLock sl (processor.slotLock);
        return processor.historyIndex;
    }
    bool candidatePending()
    {
        const juce::ScopedLock sl (processor.slotLock);
        return processor.undoCandidate.isValid();
    }

    EditorEnvironment env;
    MasteringChainProcessor processor;
    std::unique_ptr<MasteringChainEditor> editor;
    juce::RangedAudioParameter* thresh = nullptr;
    juce::RangedAudioParameter* ratio = nullptr;
};

juce::String captionOf (MasteringChainEditor& e) { return e.presetButton.getButtonText(); }
bool dimmed (MasteringChainEditor& e) { return (bool) e.presetButton.getProperties()["dimCaption"]; }
} // namespace

TEST (SnapshotSlotsEditor, SwitchingCopyingAndUndo)
{
    SlotFixture f;
    auto& e = *f.editor;
    f.settle();
    ASSERT_EQ (f.historySize(), 1);
    const float defaultThresh = f.get ("comp_thresh");

    // A's sound: threshold -30, recorded.
    f.set (f.thresh, -30.0f);
    f.settle();
    ASSERT_EQ (f.historySize(), 2);

    // The active slot's own button without COPY: nothing at all.
    e.slotButtons[0].onClick();
    EXPECT_EQ (e.activeSlot, 0);
    EXPECT_EQ (f.historySize(), 2);
    EXPECT_FLOAT_EQ (f.get ("comp_thresh"), -30.0f);

    // An empty slot starts from the default sound, kept in that slot, with the dimmed caption.
    e.slotButtons[1].onClick();
    EXPECT_EQ (e.activeSlot, 1);
    EXPECT_EQ (f.processor.activeSnapshot.load(), 1);
    EXPECT_FLOAT_EQ (f.get ("comp_thresh"), defaultThresh);
    EXPECT_TRUE (e.slotButtons[1].getToggleState());
    EXPECT_FALSE (e.slotButtons[0].getToggleState());
    {
        const juce::ScopedLock sl (f.processor.slotLock);
        EXPECT_TRUE (f.processor.snapshotSlots[1].hasData);
    }
    EXPECT_EQ (captionOf (e), "< Snap B >");
    EXPECT_TRUE (dimmed (e));

    // B gets its own sound; back on A, A sounds as it did when B was chosen.
    f.set (f.ratio, 8.0f);
    e.slotButtons[0].onClick();
    EXPECT_FLOAT_EQ (f.get ("comp_thresh"), -30.0f);
    EXPECT_FLOAT_EQ (f.get ("comp_ratio"), 2.0f);
    e.slotButtons[1].onClick();
    EXPECT_FLOAT_EQ (f.get ("comp_ratio"), 8.0f);
    EXPECT_FLOAT_EQ (f.get ("comp_thresh"), defaultThresh);
    e.slotButtons[0].onClick();
    f.settle();

    // C holds a named preset; COPY then C while A is active: C takes A's sound and becomes active.
    f.set (f.thresh, -40.0f);
    f.settle();
    e.switchSnapshot (2);
    f.set (f.thresh, -12.0f);
    f.processor.setSlotPreset (2, "Old C", true);
    captureSlot (f.processor, 2);
    juce::MemoryBlock oldC;
    {
        const juce::ScopedLock sl (f.processor.slotLock);
        oldC = f.processor.snapshotSlots[2].stateBlock;
    }
    e.switchSnapshot (0);
    EXPECT_FLOAT_EQ (f.get ("comp_thresh"), -40.0f);
    f.settle();
    e.copyButton.setToggleState (true, juce::dontSendNotification);
    e.copyButton.onClick();
    ASSERT_TRUE (e.copyArmed);
    e.slotButtons[2].onClick();
    EXPECT_EQ (e.activeSlot, 2);
    EXPECT_FALSE (e.copyArmed);
    EXPECT_FALSE (e.copyButton.getToggleState());
    EXPECT_TRUE (e.slotButtons[2].getToggleState());
    EXPECT_FALSE (e.slotButtons[2].pristineMark);
    EXPECT_FLOAT_EQ (f.get ("comp_thresh"), -40.0f);
    {
        const juce::ScopedLock sl (f.processor.slotLock);
        EXPECT_TRUE (f.processor.slotPreset[2].isEmpty());
        EXPECT_FALSE (f.processor.slotPristine[2]);
    }
    EXPECT_EQ (captionOf (e), "< Snap C >");

    // The next recorded change carries C's old content; its undo puts it back and returns to A.
    f.set (f.ratio, 4.0f);
    f.settle();
    e.undoButton.onClick();
    EXPECT_EQ (e.activeSlot, 0);
    EXPECT_TRUE (e.slotButtons[0].getToggleState());
    EXPECT_FLOAT_EQ (f.get ("comp_thresh"), -40.0f);
    EXPECT_FLOAT_EQ (f.get ("comp_ratio"), 2.0f);
    {
        const juce::ScopedLock sl (f.processor.slotLock);
        EXPECT_TRUE (f.processor.snapshotSlots[2].stateBlock == oldC) << "C has its earlier content back";
        EXPECT_EQ (f.processor.slotPreset[2], "Old C");
        EXPECT_TRUE (f.processor.pendingSlotWrites.empty());
        EXPECT_EQ (f.processor.pendingSlotSwitch, -1);
    }

    // COPY onto the active slot's own button: same sound, name cleared, caption "< Snap A >".
    f.processor.setSlotPreset (0, "Keeper", true);
    e.refreshPresetCaption();
    EXPECT_EQ (captionOf (e), "Keeper");
    e.copyButton.setToggleState (true, juce::dontSendNotification);
    e.copyButton.onClick();
    e.slotButtons[0].onClick();
    EXPECT_EQ (e.activeSlot, 0);
    EXPECT_FALSE (e.copyArmed);
    EXPECT_FLOAT_EQ (f.get ("comp_thresh"), -40.0f);
    EXPECT_EQ (captionOf (e), "< Snap A >");
    EXPECT_TRUE (dimmed (e));
}

TEST (SnapshotSlotsEditor, UndoOfASlotSwitchActivatesTheOtherSlot)
{
    SlotFixture f;
    auto& e = *f.editor;
    f.set (f.thresh, -30.0f);
    f.settle();
    const int base = f.historySize();

    e.switchSnapshot (1); // empty: default sound
    f.set (f.ratio, 6.0f);
    f.settle();
    ASSERT_EQ (f.historySize(), base + 1);
    ASSERT_EQ (e.activeSlot, 1);

    e.undoButton.onClick();
    EXPECT_EQ (e.activeSlot, 0);
    EXPECT_EQ (f.processor.activeSnapshot.load(), 0);
    EXPECT_TRUE (e.slotButtons[0].getToggleState());
    EXPECT_FALSE (e.slotButtons[1].getToggleState());
    EXPECT_FLOAT_EQ (f.get ("comp_thresh"), -30.0f);
    // The restored sound went into slot A.
    f.set (f.thresh, -5.0f);
    recallSlot (f.processor, e.presetContext.currentPresetName, 0);
    EXPECT_FLOAT_EQ (f.get ("comp_thresh"), -30.0f);
    EXPECT_TRUE (e.redoButton.isEnabled());
    e.redoButton.onClick();
    EXPECT_EQ (e.activeSlot, 1);
    EXPECT_FLOAT_EQ (f.get ("comp_ratio"), 6.0f);
}

TEST (SnapshotSlotsEditor, PristinePresetCaptionAndBar)
{
    SlotFixture f;
    auto& e = *f.editor;
    f.settle();
    f.processor.commitSlotPreset (0, "05 Warm Master");
    e.refreshSnapshotSlots();
    e.refreshPresetCaption();
    EXPECT_EQ (captionOf (e), "05 Warm Master");
    EXPECT_FALSE (dimmed (e));
    EXPECT_TRUE (e.slotButtons[0].pristineMark);

    // The bar: x 4, y height - 2.6, width - 8, height 1.4, the theme's text colour at alpha 0xEB.
    auto& button = e.slotButtons[0];
    button.setBounds (0, 0, 28, 28);
    const auto paintButton = [&button] {
        juce::Image image (juce::Image::ARGB, 28, 28, true);
        juce::Graphics g (image);
        g.fillAll (juce::Colours::black);
        button.paintEntireComponent (g, true);
        return image;
    };
    const auto withBar = paintButton();
    kestal::test::writeSnapshot (withBar, "slot_button_pristine");
    button.pristineMark = false;
    const auto plain = paintButton();
    button.pristineMark = true;

    // Rows 25 and 26 hold the bar (covered 60 % and 80 %), from x 4 to 23; nothing else changes.
    const auto text = currentPalette().slot (slotText);
    const float alpha = 0xEB / 255.0f;
    for (int y = 0; y < 28; ++y)
        for (int x = 0; x < 28; ++x)
        {
            const float cover = (x >= 4 && x < 24) ? (y == 25 ? 0.6f : y == 26 ? 0.8f : 0.0f) : 0.0f;
            const auto under = plain.getPixelAt (x, y);
            const auto expected = under.interpolatedWith (text.withAlpha (1.0f), cover * alpha);
            const auto got = withBar.getPixelAt (x, y);
            ASSERT_NEAR (got.getRed(), expected.getRed(), 8) << x << ", " << y;
            ASSERT_NEAR (got.getGreen(), expected.getGreen(), 8) << x << ", " << y;
            ASSERT_NEAR (got.getBlue(), expected.getBlue(), 8) << x << ", " << y;
        }
    EXPECT_NE (withBar.getPixelAt (14, 26), plain.getPixelAt (14, 26));

    // A recorded change: " *" and no bar.
    f.set (f.thresh, -25.0f);
    f.settle();
    EXPECT_EQ (captionOf (e), "05 Warm Master *");
    EXPECT_FALSE (e.slotButtons[0].pristineMark);
    const auto edited = paintButton();
    kestal::test::writeSnapshot (edited, "slot_button_edited");
    for (int x = 0; x < 28; ++x)
        EXPECT_EQ (edited.getPixelAt (x, 26), plain.getPixelAt (x, 26)) << x;
}

TEST (SnapshotSlotsEditor, SamplingThroughTheRefresh)
{
    SlotFixture f;
    auto& e = *f.editor;
    {
        const juce::ScopedLock sl (f.processor.slotLock);
        f.processor.undoHistory.clear();
        f.processor.historyIndex = -1;
        f.processor.undoCandidate = {};
        f.processor.undoCandidateHits = 0;
    }
    f.processor.historyDirty = true;

    // Every 6th refresh samples.
    e.undoSampleCounter = 0;
    const int captures = e.undoCaptureCount;
    for (int i = 0; i < 5; ++i)
        f.refresh();
    EXPECT_EQ (e.undoCaptureCount, captures);
    f.refresh();
    EXPECT_EQ (e.undoCaptureCount, captures + 1);
    // The first sample of an empty history records entry 0.
    EXPECT_EQ (f.historySize(), 1);
    EXPECT_EQ (f.historyIndex(), 0);
    f.refresh();
    EXPECT_FALSE (e.undoButton.isEnabled());

    // Nothing changed: a sample captures nothing.
    const int quiet = e.undoCaptureCount;
    f.nextSample();
    f.nextSample();
    EXPECT_EQ (e.undoCaptureCount, quiet);

    // One change: the candidate enables undo and counts one step beyond the end; recorded at the
    // fourth sample that sees it.
    f.set (f.thresh, -33.0f);
    // (samples after the change, history size, candidate pending)
    const std::tuple<int, int, bool> steps[] = { { 1, 1, true }, { 2, 1, true }, { 3, 1, true }, { 4, 2, false }, { 5, 2, false }, { 6, 2, false } };
    for (const auto& [n, size, pending] : steps)
    {
        SCOPED_TRACE (n);
        f.nextSample();
        f.refresh(); // the header follows
        EXPECT_EQ (f.historySize(), size);
        EXPECT_EQ (f.candidatePending(), pending);
        EXPECT_TRUE (e.undoButton.isEnabled());
        if (pending)
        {
            EXPECT_EQ (e.historyCount.position, size + 1);
            EXPECT_EQ (e.historyCount.total, size + 1);
        }
    }
    EXPECT_EQ (f.historyIndex(), 1);

    // A continuous drag: a new value at every sample for ten samples, then one entry after it stops.
    for (int i = 0; i < 10; ++i)
    {
        f.set (f.thresh, -20.0f - (float) i);
        f.nextSample();
        EXPECT_EQ (f.historySize(), 2) << "still moving";
    }
    f.settle();
    EXPECT_EQ (f.historySize(), 3);

    // A chain reorder is recorded like a parameter change.
    {
        const juce::ScopedLock sl (f.processor.chainOrderLock);
        f.processor.chainOrderHandoff.pendingOrder = { 3, 2, 1, 0 };
    }
    f.processor.chainOrderHandoff.orderChanged = true;
    f.processor.historyDirty = true;
    f.settle();
    EXPECT_EQ (f.historySize(), 4);

    // A redo branch goes as soon as a different sound is sampled, even when the change is reverted
    // before it is confirmed; the reverted change records nothing.
    e.undoButton.onClick();
    ASSERT_EQ (f.historyIndex(), 2);
    ASSERT_EQ (f.historySize(), 4);
    const float value = f.get ("comp_thresh");
    f.set (f.thresh, -50.0f);
    f.nextSample();
    EXPECT_EQ (f.historySize(), 3) << "redo tail dropped";
    f.set (f.thresh, value);
    f.settle();
    EXPECT_EQ (f.historySize(), 3);
    EXPECT_EQ (f.historyIndex(), 2);
    EXPECT_FALSE (f.candidatePending());

    // An invalid capture is never recorded.
    e.captureSoundForUndo = [] { return juce::ValueTree(); };
    f.set (f.thresh, -7.0f);
    f.settle();
    EXPECT_EQ (f.historySize(), 3);
    EXPECT_FALSE (f.candidatePending());
    e.captureSoundForUndo = [&f] { return f.processor.captureSoundState(); };
    f.settle();
    EXPECT_EQ (f.historySize(), 4) << "the next valid capture records it";
}

TEST (SnapshotSlotsEditor, HistoryKeeps999Entries)
{
    SlotFixture f;
    auto& e = *f.editor;
    f.settle();
    const auto sound = f.processor.captureSoundState();
    {
        const juce::ScopedLock sl (f.processor.slotLock);
        f.processor.undoHistory.clear();
        for (int i = 0; i < 998; ++i)
        {
            UndoEntry entry;
            entry.tree = sound.createCopy();
            entry.label = "entry " + juce::String (i);
            f.processor.undoHistory.push_back (std::move (entry));
        }
        f.processor.historyIndex = 997;
    }
    // (new threshold, size, index, label of the oldest entry)
    const std::tuple<float, int, int, const char*> steps[] = { { -21.0f, 999, 998, "entry 0" }, { -22.0f, 999, 998, "entry 1" }, { -23.0f, 999, 998, "entry 2" } };
    for (const auto& [value, size, index, oldest] : steps)
    {
        f.set (f.thresh, value);
        f.settle();
        const juce::ScopedLock sl (f.processor.slotLock);
        EXPECT_EQ ((int) f.processor.undoHistory.size(), size);
        EXPECT_EQ (f.processor.historyIndex, index);
        EXPECT_EQ (f.processor.undoHistory.front().label, oldest);
    }
    (void) e;
}
