/*
 * Feeds synthetic mouse events straight into the handlers of an FFTMeterComponent built on a real
 * processor, then checks parameters, host gestures, drag-listen callbacks and the visible range.
 * MouseRig owns both objects and repeats the component's pixel geometry, so that a test can aim at
 * a frequency, a level or an EQ node. GestureLog records what a host would hear, and ListenLog
 * turns the callbacks into strings whose order can be compared. A press has to come before its
 * drag and release, because the rig reuses the press position for both. The window tests begin
 * with a display check and build new rigs for independent cases.
 */
#include "processor/MasteringChainProcessor.h"
#include "processor/ProcessorTestUtil.h"
#include "ui/analyser/FFTMeterComponent.h"
#include "ui/foundation/FoundationTestSupport.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <limits>
#include <memory>
#include <vector>

namespace
{
using Mods = juce::ModifierKeys;
// The flags are plain ints so that tests can join them with | and hand the result to Mods in
// MouseRig::event.
constexpr int left = Mods::leftButtonModifier;
constexpr int right = Mods::rightButtonModifier;
constexpr int shift = Mods::shiftModifier;
constexpr int alt = Mods::altModifier;
// JUCE gives command its own flag on macOS and makes it the same flag as ctrl on the other desktop
// platforms, where cases that list both repeat one another.
constexpr int command = Mods::commandModifier;
constexpr int ctrl = Mods::ctrlModifier;

// The environment variable is tested first, so with DISPLAY unset the short circuit keeps the
// Desktop from being queried.
bool haveDisplay()
{
    return std::getenv ("DISPLAY") != nullptr && juce::Desktop::getInstance().getDisplays().getPrimaryDisplay() != nullptr;
}

// Change gestures and notifying sets of the processor's parameters.
struct GestureLog : juce::AudioProcessorListener
{
    // Keeps the parameter index and drops the value; tests read values back from the processor
    // instead.
    void audioProcessorParameterChanged (juce::AudioProcessor*, int index, float) override { changed.push_back (index); }
    void audioProcessorChanged (juce::AudioProcessor*, const ChangeDetails&) override {}
    void audioProcessorParameterChangeGestureBegin (juce::AudioProcessor*, int index) override { begins.push_back (index); }
    void audioProcessorParameterChangeGestureEnd (juce::AudioProcessor*, int index) override { ends.push_back (index); }
    // Entries stay in order of arrival and repeats are kept, so comparing a whole vector checks
    // order and count together.
    std::vector<int> changed, begins, ends;
};

// The drag-listen callbacks as calls: "eq 2", "eqEnd", "de 1 0", "sat 1", "comp 1 2".
struct ListenLog
{
    // The lambdas capture this log's address, so it must not move or go away while the analyser
    // can still call them. Flags are written as 1 or 0, which gives "de 1 0" for on with band 0.
    void attach (FFTMeterComponent& a)
    {
        a.onEqDragListen = [this] (int code) { calls.add ("eq " + juce::String (code)); };
        a.onEqDragListenEnd = [this] { calls.add ("eqEnd"); };
        a.onDeDragListen = [this] (bool on, int band) { calls.add ("de " + juce::String ((int) on) + " " + juce::String (band)); };
        a.onSatDragListen = [this] (bool on) { calls.add ("sat " + juce::String ((int) on)); };
        a.onCompDragListen = [this] (bool on, int f) { calls.add ("comp " + juce::String ((int) on) + " " + juce::String (f)); };
    }
    juce::StringArray calls;
};

// A fixed-size analyser on a real processor; pointer events on the desktop's main mouse source.
struct MouseRig
{
    // The default size leaves a plot of 1116 by 287 px inside the margins. Its centre line is at y
    // = 169.5, and 1 dB of EQ gain is 287 / 36, or about 7.97 px.
    MouseRig (int width = 1172, int height = 335)
    {
        kestal::test::installQuietXErrorHandler();
        analyser = std::make_unique<FFTMeterComponent> (processor, processor.apvts);
        analyser->setSize (width, height);
        // Replaces the real pointer test with a flag the test sets, so the result doesn't depend
        // on where the desktop pointer happens to be.
        analyser->pointerOverForTesting = [this] { return pointerOver; };
        processor.addListener (&gestures);
        listens.attach (*analyser);
    }
    // The gesture log is a member declared after the processor and is destroyed before it, so it
    // has to be unregistered here first.
    ~MouseRig() { processor.removeListener (&gestures); }

    // Builds an event in the analyser's own coordinates. The press time equals the event time, and
    // the event counts as dragged as soon as the position differs from the press position, so a
    // click is a release at exactly the same point.
    juce::MouseEvent event (juce::Point<float> p, int mods, juce::Point<float> down, int clicks = 1) const
    {
        const auto now = juce::Time::getCurrentTime();
        return juce::MouseEvent (juce::Desktop::getInstance().getMainMouseSource(), p, Mods (mods),
                                 juce::MouseInputSource::defaultPressure, 0.0f, 0.0f, 0.0f, 0.0f, analyser.get(), analyser.get(),
                                 now, down, now, clicks, p != down);
    }
    // Remembers the press position, which drag and up pass on as the start of the gesture. A drag
    // without a preceding down would measure from the last press, or from the origin in a new rig.
    void down (juce::Point<float> p, int mods = left)
    {
        downAt = p;
        analyser->mouseDown (event (p, mods, p));
    }
    void drag (juce::Point<float> p, int mods = left) { analyser->mouseDrag (event (p, mods, downAt)); }
    // A release carries no button flags unless a test passes some; the right-button tests do.
    void up (juce::Point<float> p, int mods = 0) { analyser->mouseUp (event (p, mods, downAt)); }
    void dragFromTo (juce::Point<float> from, juce::Point<float> to, int downMods = left, int dragMods = left)
    {
        down (from, downMods);
        drag (to, dragMods);
        up (to);
    }
    // Calls the double-click handler alone, with a click count of 2 and no press or release around
    // it, so no drag state or gesture from a first click gets in the way.
    void doubleClick (juce::Point<float> p, int mods = left) { analyser->mouseDoubleClick (event (p, mods, p, 2)); }
    void wheel (juce::Point<float> p, float dy, int mods = 0)
    {
        // The braces zero the horizontal delta and the flags, leaving the vertical delta as the
        // sole input besides position and modifiers.
        juce::MouseWheelDetails w {};
        w.deltaY = dy;
        analyser->mouseWheelMove (event (p, mods, p), w);
    }

    // Returns the value in the parameter's own units, not normalised. The id must name an existing
    // parameter, since the returned pointer is dereferenced without a test.
    float raw (const juce::String& id) const { return processor.apvts.getRawParameterValue (id)->load(); }
    void set (const juce::String& id, float v) { proctest::setParam (processor, id.toRawUTF8(), v); }

    // 28 px of margin on both sides; the 48 px in the height are 26 above the plot and 22 below.
    float plotW() const { return (float) analyser->getWidth() - 56.0f; }
    float plotH() const { return (float) analyser->getHeight() - 48.0f; }
    float centreY() const { return 26.0f + plotH() / 2.0f; }
    // EQ nodes use a scale of 36 dB over the plot height, separate from the 132 dB spectrum scale
    // that the view tests compute with.
    float pixelsPerDb() const { return plotH() / 36.0f; }
    // Where band n's node sits: its frequency's x, and its gain on a +-18 dB scale about the centre.
    juce::Point<float> node (int n) const
    {
        // Reads the live parameters, so set the model, type and gain before asking for a node. The
        // x axis is fixed at 10 to 48000 Hz (a ratio of 4800), so the result fits the default view
        // and not a zoomed one.
        const float f = raw ("eq_freq" + juce::String (n));
        const float x = 28.0f + plotW() * std::log (f / 10.0f) / std::log (4800.0f);
        const bool partial = raw ("eq_model") > 4.5f;
        // An amount of 100 % takes the place of 18 dB, so 50 % becomes 9 dB and sits a quarter of
        // the plot height above the centre. Type 7 ignores its gain and stays on the centre line.
        const float g = partial ? raw ("eq_pamt" + juce::String (n)) * 0.18f
                                : (juce::roundToInt (raw ("eq_type" + juce::String (n))) == 7 ? 0.0f : raw ("eq_gain" + juce::String (n)));
        // Limited to the plot, so a value beyond the scale puts the node on the top or bottom
        // edge.
        return { x, 26.0f + juce::jlimit (0.0f, plotH(), plotH() / 2.0f - g / 18.0f * plotH() / 2.0f) };
    }
    // The same logarithmic axis as node uses: 10 Hz gives x = 28, and 48000 Hz gives the plot's
    // right edge.
    float xOf (float hz) const { return 28.0f + plotW() * std::log (hz / 10.0f) / std::log (4800.0f); }
    void addMark (const juce::String& id, float hz, bool bottom)
    {
        // The mark list is guarded by this lock, so it is held while the test adds its own entry.
        const juce::SpinLock::ScopedLockType sl (analyser->routeMarkLock);
        // A mark stores a pixel position, not a frequency, and is placed for the default view. The
        // last field is 1 for a mark at the bottom of the plot and 0 for one at the top.
        analyser->routeMarks.push_back ({ id, xOf (hz), 0xffffffffu, {}, bottom ? 1 : 0 });
    }

    // Member order matters here: JUCE must be up before the processor and the component are built,
    // and members are destroyed in reverse, so the analyser goes before the processor it refers
    // to, and JUCE goes last.
    juce::ScopedJuceInitialiser_GUI gui;
    MasteringChainProcessor processor;
    std::unique_ptr<FFTMeterComponent> analyser;
    GestureLog gestures;
    ListenLog listens;
    juce::Point<float> downAt;
    bool pointerOver = false;
};

// JUCE is started before the display query because the Desktop needs it. The initialiser stays in
// the test's scope, so JUCE also stays up between the rigs of a loop. GTEST_SKIP returns from the
// enclosing function, which means the macro belongs directly in a test body.
#define SKIP_WITHOUT_DISPLAY()                                                                                                   \
    juce::ScopedJuceInitialiser_GUI displayCheck;                                                                                \
    if (! haveDisplay())                                                                                                         \
    GTEST_SKIP() << "no display"
} // namespace

TEST (AnalyserMouse, RoundingIsHalfAwayFromZero)
{
    // The value is rounded to a multiple of step.
    struct Case
    {
        float value, step, rounded;
    };
    // Ties are the point: -0.75 / 0.5 is -1.5, which goes to -2 steps and so to -1.0, while
    // rounding half up would give -0.5. Rounding ties to even would turn 2.5 into 2. The value
    // 0.124 is 0.496 steps, just under a tie, and falls to 0.
    for (const Case c : { Case { 0.25f, 0.5f, 0.5f }, Case { -0.25f, 0.5f, -0.5f }, Case { -0.75f, 0.5f, -1.0f }, Case { 2.5f, 1.0f, 3.0f },
                          Case { -2.5f, 1.0f, -3.0f }, Case { 0.124f, 0.25f, 0.0f }, Case { 3.3f, 0.5f, 3.5f } })
        EXPECT_FLOAT_EQ (FFTMeterComponent::roundHalfAwayFromZero (c.value, c.step), c.rounded) << c.value << " by " << c.step;
}

TEST (AnalyserMouseWindow, NodeDragsSetFrequencyAndGainInsideOneGesture)
{
    SKIP_WITHOUT_DISPLAY();
    struct Case
    {
        const char* name;
        float dyDb;       // pointer height as dB above the centre (NAN: the plot's top edge, INF: above it)
        int downMods, dragMods;
        float gain;       // expected eq_gain0
        bool keepsFrequency;
    };
    // The two special values only select a pointer height below; they never reach the analyser.
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float inf = std::numeric_limits<float>::infinity();
    // Modifiers at the press and during the drag are separate inputs: shift at the press locks the
    // frequency, while shift or command during the drag selects the fine gain step.
    const Case cases[] = {
        { "top edge: +18 dB", nan, left, left, 18.0f, false },
        { "beyond the top: still +18 dB", inf, left, left, 18.0f, false },
        { "0.5 dB steps", 3.3f, left, left, 3.5f, false },
        { "0.01 dB steps with shift", 3.3f, left, left | shift, 3.3f, false },
        { "0.01 dB steps with command", -7.77f, left, left | command, -7.77f, false },
        { "0.5 dB steps downwards", -7.77f, left, left, -8.0f, false },
        { "shift at mouse-down keeps the frequency", 6.0f, left | shift, left | shift, 6.0f, true },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        MouseRig rig;
        const auto grab = rig.node (0);
        // NaN is the plot's top edge and infinity a point 66 px above it. Otherwise dB become
        // pixels: 3.3 dB is about 26.3 px above the centre, or y = 143.2.
        const float y = std::isnan (c.dyDb) ? 26.0f : (std::isinf (c.dyDb) ? -40.0f : rig.centreY() - c.dyDb * rig.pixelsPerDb());
        const float x = rig.xOf (500.0f);
        rig.down (grab, c.downMods);
        // dragBand holds the number of the dragged band and goes back to -1 when idle.
        EXPECT_EQ (rig.analyser->dragBand.load(), 0);
        // One gesture per parameter the drag moves, open from mouse-down to mouse-up.
        std::vector<int> moved;
        // Frequency is listed before gain because the vectors are compared in order. With the
        // frequency locked, its gesture must not open at all.
        if (! c.keepsFrequency)
            moved.push_back (rig.processor.apvts.getParameter ("eq_freq0")->getParameterIndex());
        moved.push_back (rig.processor.apvts.getParameter ("eq_gain0")->getParameterIndex());
        EXPECT_EQ (rig.gestures.begins, moved);
        EXPECT_TRUE (rig.gestures.ends.empty());
        rig.drag ({ x, y }, c.dragMods);
        // The tolerance is just over half a fine step, so 3.3 and its coarse neighbour 3.5 can't
        // be mistaken for each other.
        EXPECT_NEAR (rig.raw ("eq_gain0"), c.gain, 0.006f);
        // Band 0 starts at 80 Hz, so a locked drag must leave it there even though the pointer
        // went to 500 Hz.
        EXPECT_NEAR (rig.raw ("eq_freq0"), c.keepsFrequency ? 80.0f : 500.0f, c.keepsFrequency ? 0.01f : 2.0f);
        rig.up ({ x, y });
        EXPECT_EQ (rig.analyser->dragBand.load(), -1);
        EXPECT_EQ (rig.gestures.begins, moved);
        EXPECT_EQ (rig.gestures.ends, moved) << "closed at mouse-up";
        EXPECT_FALSE (rig.gestures.changed.empty()) << "and notify the host";
        // Listening starts at the press and stops at the release; the drag in between adds no
        // further call.
        EXPECT_EQ (rig.listens.calls.joinIntoString (","), "eq 0,eqEnd");
    }

    // The frequency stays within 20 .. 48000 Hz.
    MouseRig rig;
    rig.down (rig.node (0));
    rig.drag ({ 28.0f, rig.centreY() });
    EXPECT_FLOAT_EQ (rig.raw ("eq_freq0"), 20.0f) << "10 Hz at the plot's left edge";
    // 50 px past the right edge would be about 70 kHz on this axis, so the upper limit has to act.
    rig.drag ({ 28.0f + rig.plotW() + 50.0f, rig.centreY() });
    EXPECT_FLOAT_EQ (rig.raw ("eq_freq0"), 48000.0f);
    rig.up ({});
}

TEST (AnalyserMouseWindow, TiltBandsDragRelativeAndPartialModelsSetTheAmount)
{
    SKIP_WITHOUT_DISPLAY();
    {
        // A TL band at +6 dB (drawn on the centre line) dragged down by H/36 px loses 1 dB.
        MouseRig rig;
        // With type 7 the node's height says nothing about its gain, so the drag must add the
        // pointer's movement to the gain. Taking the height as an absolute value would make a grab
        // on the centre line jump from 6 dB to 0.
        rig.set ("eq_type1", 7.0f);
        rig.set ("eq_gain1", 6.0f);
        const auto grab = rig.node (1);
        EXPECT_FLOAT_EQ (grab.y, rig.centreY());
        rig.down (grab);
        rig.drag ({ grab.x, grab.y + rig.pixelsPerDb() });
        EXPECT_NEAR (rig.raw ("eq_gain1"), 5.0f, 0.001f);
        // Four dB above the grab point gives 6 + 4 = 10, although the drag has passed through 5 in
        // between.
        rig.drag ({ grab.x, grab.y - 4.0f * rig.pixelsPerDb() });
        EXPECT_NEAR (rig.raw ("eq_gain1"), 10.0f, 0.001f);
        rig.up ({});
    }
    {
        // PARTIAL: halfway up from the centre is +50 %; the gain stays.
        MouseRig rig;
        // Any model value above 4.5 counts as PARTIAL in the rig's node calculation, so the model
        // is set before the node is located.
        rig.set ("eq_model", 5.0f);
        rig.set ("eq_pamt2", -20.0f);
        const auto grab = rig.node (2);
        rig.down (grab);
        // The height counts as an absolute position: 71.75 of the 143.5 px above the centre give
        // 50 %, regardless of the -20 % the drag began with.
        rig.drag ({ grab.x, rig.centreY() - rig.plotH() / 4.0f });
        EXPECT_NEAR (rig.raw ("eq_pamt2"), 50.0f, 0.01f);
        EXPECT_EQ (rig.raw ("eq_gain2"), 0.0f);
        // 30 px below the plot's bottom edge, so the amount has to stop at -100 %.
        rig.drag ({ grab.x, rig.centreY() + rig.plotH() / 2.0f + 30.0f });
        EXPECT_NEAR (rig.raw ("eq_pamt2"), -100.0f, 0.01f);
        rig.up ({});
        const std::vector<int> moved { rig.processor.apvts.getParameter ("eq_freq2")->getParameterIndex(),
                                       rig.processor.apvts.getParameter ("eq_pamt2")->getParameterIndex() };
        EXPECT_EQ (rig.gestures.begins, moved) << "a PARTIAL node drag moves the amount";
        EXPECT_EQ (rig.gestures.ends, moved);
    }
    {
        // An empty plot ignores node drags.
        MouseRig rig (56, 200);
        // Puts the analyser in the middle of a node drag without a press, so that the drag handler
        // itself has to cope with the empty plot.
        rig.analyser->dragBand = 0;
        rig.drag ({ 28.0f, 10.0f });
        EXPECT_EQ (rig.raw ("eq_gain0"), 0.0f);
        EXPECT_NEAR (rig.raw ("eq_freq0"), 80.0f, 0.01f);
        rig.up ({});
    }
}

TEST (AnalyserMouseWindow, DoubleClickOnANodeZeroesAndBringsBack)
{
    SKIP_WITHOUT_DISPLAY();
    MouseRig rig;
    rig.set ("eq_gain3", -4.5f);
    rig.doubleClick (rig.node (3));
    EXPECT_EQ (rig.raw ("eq_gain3"), 0.0f);
    // The gain is stored before it is zeroed, which is what lets the next double click restore it.
    EXPECT_EQ (rig.processor.eqGainMemory[3], -4.5f);

    // The memory is the processor's: a new analyser on the same processor brings the gain back.
    rig.analyser = std::make_unique<FFTMeterComponent> (rig.processor, rig.processor.apvts);
    rig.analyser->setSize (1172, 335);
    // node is asked again because the zeroed band now sits on the centre line.
    rig.doubleClick (rig.node (3));
    EXPECT_NEAR (rig.raw ("eq_gain3"), -4.5f, 0.001f);

    // A right-button double click does nothing.
    rig.doubleClick (rig.node (3), right);
    EXPECT_NEAR (rig.raw ("eq_gain3"), -4.5f, 0.001f);

    // PARTIAL models use the amount and their own half of the memory.
    rig.set ("eq_model", 6.0f);
    rig.set ("eq_pamt3", 35.0f);
    rig.doubleClick (rig.node (3));
    EXPECT_EQ (rig.raw ("eq_pamt3"), 0.0f);
    EXPECT_NEAR (rig.processor.eqPartialAmountMemory[3], 35.0f, 0.001f);
    EXPECT_NEAR (rig.processor.eqGainMemory[3], -4.5f, 0.001f) << "the gain memory is left alone";
    rig.doubleClick (rig.node (3));
    EXPECT_NEAR (rig.raw ("eq_pamt3"), 35.0f, 0.001f);
    EXPECT_NEAR (rig.raw ("eq_gain3"), -4.5f, 0.001f);

    // Nothing remembered: a node at 0 stays there.
    rig.doubleClick (rig.node (1));
    EXPECT_EQ (rig.raw ("eq_pamt1"), 0.0f);
}

TEST (AnalyserMouseWindow, NodeClicksWithAltOrCommandAndWhileTheEqIsOff)
{
    SKIP_WITHOUT_DISPLAY();
    for (const int mods : { alt, command })
    {
        MouseRig rig;
        // The first click switches the band off and the second, identical one switches it on
        // again. The press does the work, since the value is checked before the release.
        rig.down (rig.node (2), left | mods);
        EXPECT_EQ (rig.raw ("eq_en2"), 0.0f);
        EXPECT_EQ (rig.analyser->dragBand.load(), -1) << "no drag";
        rig.up (rig.node (2));
        rig.down (rig.node (2), left | mods);
        EXPECT_EQ (rig.raw ("eq_en2"), 1.0f);
        rig.up (rig.node (2));
        EXPECT_TRUE (rig.listens.calls.isEmpty());
        // The toggle is a plain parameter change: it opens no gesture and starts no listening.
        EXPECT_TRUE (rig.gestures.begins.empty());
    }
    for (const auto* off : { "eq_bypass", "eq_power" })
    {
        SCOPED_TRACE (off);
        MouseRig rig;
        // The two switches have opposite senses: the EQ is off with eq_bypass at 1 or with
        // eq_power at 0.
        rig.set (off, juce::String (off) == "eq_bypass" ? 1.0f : 0.0f);
        rig.down (rig.node (2));
        EXPECT_EQ (rig.analyser->dragBand.load(), -1);
        // With the EQ off its nodes can't be grabbed, so the press falls through to the plot
        // beneath.
        EXPECT_TRUE (rig.analyser->viewDrag.active) << "a view drag instead";
        rig.up (rig.node (2));
    }
}

TEST (AnalyserMouseWindow, MarkerDragsWrapOneGestureAndCallTheirListens)
{
    SKIP_WITHOUT_DISPLAY();
    struct Case
    {
        const char* id;
        float hz;
        bool bottom;
        const char* listens; // at mouse-down, then at mouse-up
    };
    // EQ listen codes below zero stand for the cut markers (-2 and -3), while node drags pass the
    // band number. The "de" calls carry 0 or 1 for the marker's band and -1 at the end; the "comp"
    // calls carry 1 or 2 and end with 0.
    const Case cases[] = {
        { "de_freq", 7000.0f, false, "de 1 0,de 0 -1" },       { "de2_freq", 7000.0f, false, "de 1 1,de 0 -1" },
        { "locut_freq", 20.0f, false, "eq -2,eqEnd" },        { "hicut_freq", 20000.0f, false, "eq -3,eqEnd" },
        { "sat_locut", 100.0f, true, "sat 1,sat 0" },         { "sat_post_hi", 15000.0f, true, "sat 1,sat 0" },
        { "comp_lc", 100.0f, false, "comp 1 1,comp 0 0" },    { "comp_hc", 9000.0f, false, "comp 1 1,comp 0 0" },
        { "comp_key", 200.0f, false, "comp 1 2,comp 0 0" },   { "comp_key_hc", 3000.0f, false, "comp 1 2,comp 0 0" },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.id);
        MouseRig rig;
        rig.set (c.id, c.hz);
        // The mark is placed at the value read back rather than at the one requested, so it lines
        // up with what the parameter actually holds.
        rig.addMark (c.id, rig.raw (c.id), c.bottom);
        // Top markers are pressed 4 px inside the plot's top edge and bottom markers 5 px inside
        // its bottom edge.
        const float y = c.bottom ? 26.0f + rig.plotH() - 5.0f : 30.0f;
        // Pressing 3 px beside the mark shows that it can be grabbed without hitting it exactly.
        const auto at = juce::Point<float> (rig.xOf (rig.raw (c.id)) + 3.0f, y);
        auto* param = rig.processor.apvts.getParameter (c.id);
        const int index = param->getParameterIndex();

        rig.down (at);
        // A fatal check: if the marker wasn't grabbed, the remaining expectations would only
        // repeat that failure.
        ASSERT_EQ (rig.gestures.begins, std::vector<int> { index });
        EXPECT_EQ (rig.analyser->getMouseCursor(), juce::MouseCursor (juce::MouseCursor::LeftRightResizeCursor));
        rig.drag ({ rig.xOf (1000.0f) + 3.0f, y });
        // The pointer is 3 px right of 1000 Hz, which is about 1023 Hz on this axis, and the
        // tolerance leaves room for it.
        EXPECT_NEAR (rig.raw (c.id), 1000.0f, 25.0f);
        EXPECT_NEAR (rig.analyser->dragMarker.value.load(), rig.raw (c.id), 0.01f);

        // With shift the marker moves a sixth as far (0.166) from where it was grabbed.
        rig.drag ({ at.x + 600.0f, y }, left | shift);
        // 600 px of travel count as 99.6 px, measured from the press position and not from the
        // mark, so the 3 px beside it stay in. Subtracting 28 makes the position relative to the
        // plot.
        const float expectedX = at.x + 600.0f * 0.166f - 28.0f;
        // Compared as logarithms, so the tolerance is the same relative error of about 1 % at low
        // and high frequencies.
        EXPECT_NEAR (std::log (rig.raw (c.id)), std::log (10.0f) + expectedX / rig.plotW() * std::log (4800.0f), 0.01f);

        // At or left of the plot's left edge + 0.5: the parameter's minimum.
        rig.drag ({ 28.5f, y });
        EXPECT_FLOAT_EQ (rig.raw (c.id), param->getNormalisableRange().start);
        rig.up ({ 28.5f, y });
        EXPECT_EQ (rig.gestures.ends, std::vector<int> { index });
        EXPECT_EQ (rig.gestures.begins.size(), 1u) << "one gesture from mouse-down to mouse-up";
        EXPECT_EQ (rig.listens.calls.joinIntoString (","), c.listens);
        // A value of -1 and a kind of 0 are the idle state that the release has to restore.
        EXPECT_EQ (rig.analyser->dragMarker.value.load(), -1.0f);
        EXPECT_EQ (rig.analyser->dragMarker.kind.load(), 0);
    }

    // A marker whose id names no parameter: the left-right cursor and nothing else.
    MouseRig rig;
    rig.addMark ("no_such_param", 1000.0f, false);
    const auto at = juce::Point<float> (rig.xOf (1000.0f), 30.0f);
    rig.analyser->mouseMove (rig.event (at, 0, at));
    EXPECT_EQ (rig.analyser->getMouseCursor(), juce::MouseCursor (juce::MouseCursor::LeftRightResizeCursor));
    // The press is used up by the marker even though there is nothing to move, so it must not turn
    // into a view drag.
    rig.down (at);
    EXPECT_EQ (rig.analyser->getMouseCursor(), juce::MouseCursor (juce::MouseCursor::LeftRightResizeCursor));
    EXPECT_EQ (rig.analyser->dragMarker.kind.load(), 0);
    EXPECT_FALSE (rig.analyser->viewDrag.active);
    rig.drag ({ at.x + 100.0f, 30.0f });
    rig.up ({ at.x + 100.0f, 30.0f });
    EXPECT_TRUE (rig.gestures.begins.empty());
    EXPECT_TRUE (rig.listens.calls.isEmpty());
    EXPECT_EQ (rig.analyser->fMin.load(), 10.0f) << "the view did not move";
}

TEST (AnalyserMouseWindow, BoxZoomBecomesTheView)
{
    SKIP_WITHOUT_DISPLAY();
    struct Case
    {
        const char* name;
        juce::Rectangle<float> box; // from its top left to its bottom right
        bool frequencyChanges, levelChanges;
    };
    // An extent of 7 px leaves its axis unchanged and one of 8 px counts, so the cases lie on both
    // sides of the threshold, separately for width and height.
    const Case cases[] = {
        { "narrow but tall: levels only", { 500.0f, 60.0f, 7.0f, 150.0f }, false, true },
        { "wide but flat: frequencies only", { 300.0f, 100.0f, 300.0f, 7.0f }, true, false },
        { "a box", { 300.0f, 80.0f, 400.0f, 120.0f }, true, true },
        { "a tiny box becomes 6 dB and 0.92748797 wide", { 600.0f, 100.0f, 8.0f, 8.0f }, true, true },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        MouseRig rig;
        auto& a = *rig.analyser;
        rig.down (c.box.getTopLeft(), right);
        // Moves in two steps, as a real drag does; the box must still run from the press to the
        // last position.
        rig.drag (c.box.getCentre(), right);
        rig.drag (c.box.getBottomRight(), right);
        EXPECT_TRUE (a.boxZoom.moved.load());
        EXPECT_EQ (juce::Rectangle<float> (a.boxZoom.x, a.boxZoom.y, a.boxZoom.w, a.boxZoom.h), c.box);
        // Levels follow the default view, 12 dB at the top with 132 dB over the plot. For the
        // third box the top at y = 80 is about -12.8 dB and the bottom at y = 200 about -80 + 12 =
        // -68 dB.
        const float levelTop = 12.0f - 132.0f * (c.box.getY() - 26.0f) / rig.plotH();
        const float levelBottom = 12.0f - 132.0f * (c.box.getBottom() - 26.0f) / rig.plotH();
        // For the third box, x = 300 is about 79 Hz and x = 700 about 1647 Hz.
        const float fLeft = 10.0f * std::pow (4800.0f, (c.box.getX() - 28.0f) / rig.plotW());
        const float fRight = 10.0f * std::pow (4800.0f, (c.box.getRight() - 28.0f) / rig.plotW());
        rig.up (c.box.getBottomRight(), right);
        EXPECT_FALSE (a.boxZoom.active.load());

        if (c.frequencyChanges)
        {
            const float span = std::log (a.fMax.load()) - std::log (a.fMin.load());
            EXPECT_GE (span, 0.92748797f - 1.0e-4f);
            // A box that is wide enough sets the limits directly. A narrower one is widened to the
            // minimum around its geometric mean, the middle on a logarithmic axis; 8 px are a span
            // of just 0.061.
            if (std::log (fRight / fLeft) >= 0.92748797f)
            {
                EXPECT_NEAR (a.fMin.load(), fLeft, fLeft * 0.001f);
                EXPECT_NEAR (a.fMax.load(), fRight, fRight * 0.001f);
            }
            else
            {
                EXPECT_NEAR (span, 0.92748797f, 1.0e-4f);
                EXPECT_NEAR (std::log (a.fMin.load()) + span / 2.0f, std::log (std::sqrt (fLeft * fRight)), 1.0e-4f);
            }
        }
        else
        {
            EXPECT_EQ (a.fMin.load(), 10.0f);
            EXPECT_EQ (a.fMax.load(), 48000.0f);
        }
        if (c.levelChanges)
        {
            // The offset is how far the top of the view has moved from its default of 12 dB.
            EXPECT_NEAR (a.dbOffset.load(), levelTop - 12.0f, 0.01f);
            // At least 6 dB tall, and the span within 0.1 .. 2 of the range's 132 dB.
            EXPECT_NEAR (a.dbSpan.load(), juce::jlimit (0.1f, 2.0f, std::max (6.0f, levelTop - levelBottom) / 132.0f), 1.0e-4f);
            EXPECT_GE (a.dbSpan.load() * 132.0f, 6.0f);
        }
        else
        {
            EXPECT_EQ (a.dbOffset.load(), 0.0f);
            EXPECT_EQ (a.dbSpan.load(), 1.0f);
        }
        // Zooming changes the view and no parameter, so the host must hear of no gesture.
        EXPECT_TRUE (rig.gestures.begins.empty());
    }
}

TEST (AnalyserMouseWindow, RightClickRestartsTheHolds)
{
    SKIP_WITHOUT_DISPLAY();
    const auto spot = juce::Point<float> (600.0f, 150.0f);
    {
        MouseRig rig;
        auto& a = *rig.analyser;
        a.setTraceMode (FFTMeterComponent::traceMaxHold);
        std::fill (a.maxHoldSpectrum.begin(), a.maxHoldSpectrum.end(), -10.0f);
        // The current trace lies below the old maximum on purpose: a hold that merely went on
        // would keep -10, so -50 proves that it was replaced.
        std::fill (a.wetSpectrum.begin(), a.wetSpectrum.end(), -50.0f);
        // A right press and release at one point is a click; with movement in between it would be
        // a box zoom.
        rig.down (spot, right);
        rig.up (spot, right);
        EXPECT_TRUE (a.maxHoldValid.load());
        EXPECT_EQ (a.maxHoldSpectrum[100], -50.0f) << "MAX H restarts from the current WET trace";
    }
    {
        MouseRig rig;
        auto& a = *rig.analyser;
        a.setTraceMode (FFTMeterComponent::traceHold);
        std::fill (a.wetSpectrum.begin(), a.wetSpectrum.end(), -30.0f);
        rig.down (spot, right);
        rig.up (spot, right);
        EXPECT_TRUE (a.frozenValid.load());
        EXPECT_EQ (a.frozenSpectrum[100], -30.0f) << "HOLD freezes the current trace again";
    }
    // No trace mode is set here, so the rig's initial mode applies. A right click drops the old
    // maximum, and hoverHold then follows whether the pointer is over the analyser.
    for (const bool over : { true, false })
    {
        MouseRig rig;
        auto& a = *rig.analyser;
        a.maxHoldValid = true;
        rig.pointerOver = over;
        rig.down (spot, right);
        rig.up (spot, right);
        EXPECT_FALSE (a.maxHoldValid.load()) << "ALL: the hover hold starts again";
        EXPECT_EQ (a.hoverHold.load(), over);
    }
}

TEST (AnalyserMouseWindow, ViewDragsZoomAndPanWithinTheirLimits)
{
    SKIP_WITHOUT_DISPLAY();
    {
        // Dragging right zooms in around the frequency under the pointer; down shows more dB while the
        // level under the pointer stays.
        MouseRig rig;
        auto& a = *rig.analyser;
        const auto start = juce::Point<float> (rig.xOf (1000.0f), 100.0f);
        // About -22 dB in the default view, kept to compare with the level at the same height
        // after the zoom.
        const float levelThere = 12.0f - 132.0f * (100.0f - 26.0f) / rig.plotH();
        rig.down (start);
        rig.drag (start + juce::Point<float> (100.0f, 60.0f));
        const float span = std::log (a.fMax.load()) - std::log (a.fMin.load());
        // The exponent is 0.005 per pixel: 100 px to the right shrink the logarithmic span from
        // 8.48 to about 5.14.
        EXPECT_NEAR (span, std::log (4800.0f) * std::exp (-0.5f), 1.0e-3f);
        const float f = std::exp (std::log (a.fMin.load()) + span * (start.x - 28.0f) / rig.plotW());
        EXPECT_NEAR (f, 1000.0f, 1.0f) << "the frequency under the pointer stays";
        // 60 px down with the same factor give exp (0.3), or about 1.35 times the range.
        EXPECT_NEAR (a.dbSpan.load(), std::exp (0.3f), 1.0e-4f);
        // The offset has to make up for the larger span: the pointer is 34 dB below the top at
        // first, and 0.35 of that gives an offset of about 11.9 dB.
        const float levelNow = 12.0f + a.dbOffset.load() - 132.0f * a.dbSpan.load() * (100.0f - 26.0f) / rig.plotH();
        EXPECT_NEAR (levelNow, levelThere, 0.01f);
        // The mirror slider shows the offset with its sign reversed, rounded here from -11.9 to
        // -12, so half a slider step is the largest difference allowed.
        EXPECT_NEAR (a.offsetMirrorSlider.getValue(), -a.dbOffset.load(), 0.25) << "the mirror, in its 0.5 steps";
        // The slider ends hold ln f / ln 48000, so 48000 Hz is at 1 and 10 Hz at about 0.21.
        EXPECT_NEAR (a.zoomSlider.getMinValue(), std::log (a.fMin.load()) / std::log (48000.0f), 1.0e-3);
        EXPECT_NEAR (a.zoomSlider.getMaxValue(), std::log (a.fMax.load()) / std::log (48000.0f), 1.0e-3);

        // Far right: the span stops at 0.92748797; far left: at 9.274879 within 4.5 .. 48000 Hz.
        rig.drag (start + juce::Point<float> (2000.0f, 0.0f));
        EXPECT_NEAR (std::log (a.fMax.load()) - std::log (a.fMin.load()), 0.92748797f, 1.0e-4f);
        // The widest span is ln (48000 / 4.5), the complete permitted range, so both frequency
        // limits are reached together. The 5000 px down also take the level span to its maximum of
        // 2.
        rig.drag (start + juce::Point<float> (-3000.0f, 5000.0f));
        EXPECT_NEAR (std::log (a.fMax.load()) - std::log (a.fMin.load()), 9.274879f, 1.0e-3f);
        EXPECT_GE (a.fMin.load(), 4.5f);
        EXPECT_LE (a.fMax.load(), 48000.0f);
        EXPECT_EQ (a.dbSpan.load(), 2.0f);
        rig.up ({});
    }
    {
        // Shift pans: the offset by 0.3 dB per pixel within -140 .. 40, the frequencies with the span kept.
        MouseRig rig;
        auto& a = *rig.analyser;
        const auto start = juce::Point<float> (600.0f, 150.0f);
        rig.down (start, left | shift);
        rig.drag (start + juce::Point<float> (0.0f, 10.0f), left | shift);
        EXPECT_FLOAT_EQ (a.dbOffset.load(), 3.0f);
        EXPECT_EQ (a.offsetMirrorSlider.getValue(), -3.0);
        // 1000 px would be 300 dB, far beyond the limits in both directions.
        rig.drag (start + juce::Point<float> (0.0f, 1000.0f), left | shift);
        EXPECT_EQ (a.dbOffset.load(), 40.0f);
        rig.drag (start + juce::Point<float> (0.0f, -1000.0f), left | shift);
        EXPECT_EQ (a.dbOffset.load(), -140.0f);
        rig.up ({});

        // Narrows the view to one decade first, because the default view already touches 48000 Hz
        // and has no room to pan upwards.
        a.fMin = 100.0f;
        a.fMax = 1000.0f;
        rig.down (start, left | shift);
        rig.drag (start + juce::Point<float> (-200.0f, 0.0f), left | shift);
        EXPECT_NEAR (std::log (a.fMax.load() / a.fMin.load()), std::log (10.0f), 1.0e-4f);
        EXPECT_GT (a.fMin.load(), 100.0f) << "dragging left shows higher frequencies";
        // At a limit the whole window stops and isn't squeezed: with the top at 48000 Hz, the
        // bottom stays a decade below at 4800 Hz.
        rig.drag (start + juce::Point<float> (-100000.0f, 0.0f), left | shift);
        EXPECT_FLOAT_EQ (a.fMax.load(), 48000.0f);
        EXPECT_NEAR (a.fMin.load(), 4800.0f, 1.0f);
        rig.drag (start + juce::Point<float> (100000.0f, 0.0f), left | shift);
        EXPECT_NEAR (a.fMin.load(), 4.5f, 0.001f);
        rig.up ({});
    }
    {
        // The gauges: the side gauge moves the offset, the frequency gauge pans.
        MouseRig rig;
        auto& a = *rig.analyser;
        // x = 10 is left of the plot's edge at 28. No modifier is needed there: 20 px up change
        // the offset by -6 dB at the same 0.3 dB per pixel.
        const auto side = juce::Point<float> (10.0f, 150.0f);
        rig.dragFromTo (side, side + juce::Point<float> (0.0f, -20.0f));
        EXPECT_FLOAT_EQ (a.dbOffset.load(), -6.0f);
        EXPECT_EQ (a.offsetMirrorSlider.getValue(), 6.0);
        a.fMin = 100.0f;
        a.fMax = 1000.0f;
        // 10 px below the plot. Dragging right brings lower frequencies into view, the same
        // direction as a shift drag in the plot.
        const auto gauge = juce::Point<float> (600.0f, 26.0f + rig.plotH() + 10.0f);
        rig.dragFromTo (gauge, gauge + juce::Point<float> (50.0f, 0.0f));
        EXPECT_LT (a.fMin.load(), 100.0f);
        EXPECT_NEAR (std::log (a.fMax.load() / a.fMin.load()), std::log (10.0f), 1.0e-4f);
    }
}

TEST (AnalyserMouseWindow, WheelOverANodeTable)
{
    SKIP_WITHOUT_DISPLAY();
    struct Case
    {
        const char* name;
        bool partial;
        int mods;
        float dy, startValue;
        const char* id;
        float expected;
    };
    // The limits act after the step: a weight of -30 - 160 = -190 stops at -100, a Q of 2 * 1.5^10
    // = 115 stops at 10, and a width of 4 * 1.25^20 = 347 stops at 18. Under a PARTIAL model shift
    // makes no difference, and the wheel still changes the width.
    const Case cases[] = {
        { "shift: weight +80 per unit", false, shift, 0.5f, 0.0f, "eq_wgt1", 40.0f },
        { "shift: weight within -100", false, shift, -2.0f, -30.0f, "eq_wgt1", -100.0f },
        { "Q times 1.5^dy", false, 0, 1.0f, 2.0f, "eq_q1", 3.0f },
        { "Q times 1.5^dy down", false, 0, -2.0f, 2.0f, "eq_q1", 2.0f / 2.25f },
        { "Q within 10", false, 0, 10.0f, 2.0f, "eq_q1", 10.0f },
        { "Q within 0.1", false, 0, -10.0f, 2.0f, "eq_q1", 0.1f },
        { "PARTIAL width times 1.25^dy", true, 0, 1.0f, 4.0f, "eq_pwid1", 5.0f },
        { "PARTIAL width with shift too", true, shift, -1.0f, 5.0f, "eq_pwid1", 4.0f },
        { "PARTIAL width within 18", true, 0, 20.0f, 4.0f, "eq_pwid1", 18.0f },
        { "PARTIAL width within 0.5", true, 0, -20.0f, 4.0f, "eq_pwid1", 0.5f },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        MouseRig rig;
        if (c.partial)
            rig.set ("eq_model", 7.0f);
        rig.set (c.id, c.startValue);
        // One position serves both wheel moves, because weight, Q and width don't affect where a
        // node is drawn.
        const auto n = rig.node (1);
        rig.wheel (n + juce::Point<float> (29.0f, 0.0f), c.dy, c.mods);
        EXPECT_NEAR (rig.raw (c.id), c.expected, 0.011f);
        // Goes back to the start value, so that a second wheel move taking effect would show up.
        rig.set (c.id, c.startValue);
        rig.wheel (n + juce::Point<float> (31.0f, 0.0f), c.dy, c.mods);
        EXPECT_EQ (rig.raw (c.id), c.startValue) << "nothing beyond 30 px";
    }
}

TEST (AnalyserMouseWindow, CursorsByZoneAndThePointerReadout)
{
    SKIP_WITHOUT_DISPLAY();
    MouseRig rig;
    auto& a = *rig.analyser;
    // The mark sits in the strip at the plot's top, where the cases below look 4 px beside it for
    // a hit and 40 px beside it for a miss.
    rig.addMark ("comp_lc", 300.0f, false);
    const float b = 26.0f + rig.plotH();
    const float r = 28.0f + rig.plotW();
    struct Case
    {
        const char* name;
        juce::Point<float> p;
        juce::MouseCursor::StandardCursorType cursor;
        bool readout;
    };
    // The gauges and the marker suppress the read-out as well as changing the cursor. The header
    // keeps the plot's cursor but lies above the plot, so it has no read-out either.
    const Case cases[] = {
        { "left gauge", { 10.0f, 100.0f }, juce::MouseCursor::UpDownResizeCursor, false },
        { "right gauge", { r + 10.0f, 100.0f }, juce::MouseCursor::UpDownResizeCursor, false },
        { "frequency gauge", { 400.0f, b + 10.0f }, juce::MouseCursor::LeftRightResizeCursor, false },
        { "a marker", { rig.xOf (300.0f) + 4.0f, 30.0f }, juce::MouseCursor::LeftRightResizeCursor, false },
        { "the marker strip without a marker", { rig.xOf (300.0f) + 40.0f, 30.0f }, juce::MouseCursor::UpDownLeftRightResizeCursor, true },
        { "an EQ node within 16 px", rig.node (2) + juce::Point<float> (0.0f, 15.0f), juce::MouseCursor::CrosshairCursor, true },
        { "plot", { 700.0f, 200.0f }, juce::MouseCursor::UpDownLeftRightResizeCursor, true },
        { "header", { 700.0f, 10.0f }, juce::MouseCursor::UpDownLeftRightResizeCursor, false },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        // Cleared before the move, so a read-out left over from the previous case can't pass for a
        // new one.
        a.hoverReadout.active = false;
        a.mouseMove (rig.event (c.p, 0, c.p));
        EXPECT_EQ (a.getMouseCursor(), juce::MouseCursor (c.cursor));
        EXPECT_EQ (a.hoverReadout.active.load(), c.readout);
        if (c.readout)
        {
            // The inverse of xOf, and below it the default 132 dB level scale; both hold because
            // this test leaves the view unchanged.
            EXPECT_NEAR (a.hoverReadout.frequency.load(), 10.0f * std::pow (4800.0f, (c.p.x - 28.0f) / rig.plotW()), 0.5f);
            EXPECT_NEAR (a.hoverReadout.level.load(), 12.0f - 132.0f * (c.p.y - 26.0f) / rig.plotH(), 0.01f);
            EXPECT_EQ (a.hoverReadout.position.load(), c.p);
        }
    }

    // FFT off: no read-out; the EQ off: no crosshair.
    a.fftOn = false;
    // The same point gave a read-out in the table above, when the FFT was on.
    a.mouseMove (rig.event ({ 700.0f, 200.0f }, 0, { 700.0f, 200.0f }));
    EXPECT_FALSE (a.hoverReadout.active.load());
    rig.set ("eq_power", 0.0f);
    const auto node = rig.node (2);
    a.mouseMove (rig.event (node, 0, node));
    EXPECT_EQ (a.getMouseCursor(), juce::MouseCursor (juce::MouseCursor::UpDownLeftRightResizeCursor));
}

TEST (AnalyserMouseWindow, DoubleClickViewResets)
{
    SKIP_WITHOUT_DISPLAY();
    struct Case
    {
        const char* name;
        bool saved;
        FFTMeterComponent::ViewState view;
        FFTMeterComponent::ViewState expected;
    };
    const float nan = std::numeric_limits<float>::quiet_NaN();
    // A view lists its lowest and highest frequency, offset, span and range index. Finite values
    // are limited one by one, so an offset of -500 becomes -140 and an index of 9 becomes 3. A NaN
    // or infinite value discards the whole view, including its valid frequencies.
    const Case cases[] = {
        { "no saved view: the default", false, {}, { 10.0f, 48000.0f, 0.0f, 1.0f, 0 } },
        { "a saved view", true, { 100.0f, 5000.0f, -12.0f, 0.5f, 2 }, { 100.0f, 5000.0f, -12.0f, 0.5f, 2 } },
        { "out of range: limited", true, { 0.2f, 90000.0f, -500.0f, 7.0f, 9 }, { 1.0f, 48000.0f, -140.0f, 1.0f, 3 } },
        { "a span below 0.05", true, { 20.0f, 20000.0f, 60.0f, 0.01f, -2 }, { 20.0f, 20000.0f, 40.0f, 0.05f, 0 } },
        { "a NaN offset: the default", true, { 100.0f, 5000.0f, nan, 0.5f, 1 }, { 10.0f, 48000.0f, 0.0f, 1.0f, 0 } },
        { "an infinite span: the default", true, { 100.0f, 5000.0f, 0.0f, std::numeric_limits<float>::infinity(), 1 },
          { 10.0f, 48000.0f, 0.0f, 1.0f, 0 } },
    };
    // Indexed by the limited range index, so an index outside 0 to 3 would read past the end.
    const char* const rangeTexts[] = { "-120", "-72", "-36", "N FLOOR" };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        MouseRig rig;
        auto& a = *rig.analyser;
        int loads = 0;
        // The callback reports through its return value whether a view was saved, and leaves the
        // argument untouched when there was none.
        a.loadViewState = [&] (FFTMeterComponent::ViewState& v)
        {
            ++loads;
            if (c.saved)
                v = c.view;
            return c.saved;
        };
        // Moves the view away from the default first; otherwise the cases that expect the default
        // would pass without a reset.
        a.fMin = 300.0f;
        a.fMax = 900.0f;
        a.dbOffset = 7.0f;
        a.maxHoldValid = true;
        // Well below the centre line where nodes at 0 dB sit, so the double click reaches the plot
        // and not a band.
        const auto spot = juce::Point<float> (900.0f, 250.0f);
        rig.doubleClick (spot);
        EXPECT_EQ (loads, 1);
        EXPECT_EQ (a.fMin.load(), c.expected.fMin);
        EXPECT_EQ (a.fMax.load(), c.expected.fMax);
        EXPECT_EQ (a.dbOffset.load(), c.expected.dbOffset);
        EXPECT_EQ (a.dbSpan.load(), c.expected.dbSpan);
        EXPECT_EQ (a.rangeIndex.load(), c.expected.rangeIndex);
        EXPECT_EQ (a.floorButton.getButtonText(), rangeTexts[c.expected.rangeIndex]);
        // The mirror has a smaller range than the offset: an offset of -140 would be 140 and shows
        // as 30.
        EXPECT_EQ (a.offsetMirrorSlider.getValue(), juce::jlimit (-30.0, 30.0, (double) -c.expected.dbOffset));
        EXPECT_TRUE (a.maxHoldValid.load()) << "the plain reset leaves the holds";
        EXPECT_NEAR (a.zoomSlider.getMinValue(), std::log (c.expected.fMin) / std::log (48000.0f), 1.0e-3);
        // A non-finite offset or span that got through would spread into this level-to-pixel
        // conversion.
        EXPECT_TRUE (std::isfinite (a.levelWindow().toY (-20.0f, 26.0f, rig.plotH())));
    }

    // Control (or command) double click restores the saved view through restoreViewState, which also
    // clears the max hold; in MAX H it is seeded again.
    for (const int mods : { ctrl, command })
    {
        MouseRig rig;
        auto& a = *rig.analyser;
        a.loadViewState = [] (FFTMeterComponent::ViewState& v)
        {
            // These values lie within the limits and differ from the default, so they must come
            // back unchanged.
            v = { 50.0f, 8000.0f, -6.0f, 0.75f, 1 };
            return true;
        };
        // The mode is set before the double click, so a valid maximum afterwards means that the
        // hold was filled again after being cleared.
        a.setTraceMode (FFTMeterComponent::traceMaxHold);
        rig.doubleClick ({ 900.0f, 250.0f }, left | mods);
        EXPECT_EQ (a.fMin.load(), 50.0f);
        EXPECT_EQ (a.rangeIndex.load(), 1);
        EXPECT_TRUE (a.maxHoldValid.load());
    }
}
