// The whole editor at rest: fed digital silence, once its views have settled, no component asks for
// a repaint and the analyser makes no frame, tick after tick of the clock.
#include "ui/editor/EditorTestSupport.h"

#include "processor/ProcessorTestUtil.h"
#include "ui/foundation/ShowingCache.h"

#include <atomic>
#include <cmath>
#include <cstdio>
#include <functional>
#include <map>
#include <random>
#include <string>

using editortest::EditorEnvironment;

namespace
{
constexpr double restRate = 48000.0;
constexpr int restBlock = 512;
constexpr double restTickMs = 16.0;
constexpr unsigned restNoiseSeed = 20261218u;

// The views' millisecond clock in this test (pacers take a plain function).
std::atomic<double> restNowMs { 0.0 };
double restClock() { return restNowMs.load(); }

// Counts the repaints each component asks for, where the request starts (a request travels up
// through the parents; only its first step names who asked).
class RepaintTally
{
public:
    explicit RepaintTally (juce::Component& r) : root (&r) { install (r); }

    ~RepaintTally()
    {
        allowed = nullptr;
        if (root != nullptr)
            uninstall (*root);
    }

    void install (juce::Component& c)
    {
        for (auto* child : c.getChildren())
            install (*child);
        if (c.getCachedComponentImage() == nullptr)
            c.setCachedComponentImage (new Counter (*this, c));
    }

    static void uninstall (juce::Component& c)
    {
        for (auto* child : c.getChildren())
            uninstall (*child);
        if (dynamic_cast<Counter*> (c.getCachedComponentImage()) != nullptr)
            c.setCachedComponentImage (nullptr);
    }

    juce::Component::SafePointer<juce::Component> root;

    std::map<std::string, int> asked;
    int total = 0;
    // Repaints that are allowed, counted apart.
    std::function<bool (juce::Component&, juce::Rectangle<int>)> allowed;
    int allowedCount = 0;

private:
    struct Counter : juce::CachedComponentImage
    {
        Counter (RepaintTally& t, juce::Component& o) : tally (t), owner (o) {}
        void paint (juce::Graphics& g) override { owner.paintEntireComponent (g, false); }
        bool invalidateAll() override { return invalidate (owner.getLocalBounds()); }
        bool invalidate (const juce::Rectangle<int>& area) override
        {
            auto* previous = tally.lastAsked.getComponent();
            const bool continued = previous != nullptr && previous->getParentComponent() == &owner;
            tally.lastAsked = &owner;
            if (! continued && tally.allowed && tally.allowed (owner, area))
                ++tally.allowedCount;
            else if (! continued)
            {
                ++tally.total;
                auto name = std::string (typeid (owner).name());
                if (owner.getName().isNotEmpty())
                    name += " \"" + owner.getName().toStdString() + "\"";
                ++tally.asked[name];
            }
            return true;
        }
        void releaseResources() override {}

        RepaintTally& tally;
        juce::Component& owner;
    };

    juce::Component::SafePointer<juce::Component> lastAsked;
};

// The processor and its editor, every view on the test's clock; a tick plays 16 ms of audio, then
// runs every view's running timer and delivers the pending view updates, as the message loop would.
struct RestRig
{
    RestRig()
    {
        proctest::prepare (processor, restRate, restBlock);
        restNowMs = env.now;
        editor = std::make_unique<MasteringChainEditor> (processor);
        editor->analyser.clockMs = [] { return restNowMs.load(); };
        editor->analyser.pointerOverForTesting = [] { return false; };
        useTestClock (*editor);
    }

    static void useTestClock (juce::Component& c)
    {
        for (auto* child : c.getChildren())
            useTestClock (*child);
        if (auto* m = dynamic_cast<MeterComponent*> (&c))
            m->pacer.clock = &restClock;
        if (auto* p = dynamic_cast<LimiterPanel*> (&c))
            p->vsyncPacer.clock = &restClock;
        if (auto* p = dynamic_cast<MatchPanel*> (&c))
            p->pacer.clock = &restClock;
        if (auto* b = dynamic_cast<MatchButton*> (&c))
            b->clock = &restClock;
        if (auto* v = dynamic_cast<CorrelationView*> (&c))
        {
            v->vsyncPacer.clock = &restClock;
            v->clockMs = &restClock;
        }
        if (auto* p = dynamic_cast<SaturatorPanel*> (&c))
        {
            p->vsyncPacer.clock = &restClock;
            p->clock = &restClock;
        }
        if (auto* p = dynamic_cast<WidePanel*> (&c))
        {
            p->pacer.clock = &restClock;
            p->clock = &restClock;
        }
        if (auto* p = dynamic_cast<DeEsserPanel*> (&c))
        {
            p->vsyncPacer.clock = &restClock;
            p->clock = &restClock;
        }
        if (auto* s = dynamic_cast<InputTrimStrip*> (&c))
            s->clock = &restClock;
        if (auto* a = dynamic_cast<FFTMeterComponent*> (&c))
            a->vblankPacer.clock = &restClock;
    }

    void tick (bool programme)
    {
        advance (restTickMs, programme);
        runTimers (*editor);
        deliverUpdates (*editor);
    }

    // A 60 Hz display: every v-blank reaches every view's pacer and the editor, then each running
    // timer is called when its interval has passed since its last call (as the timer thread would).
    void vblankTick (bool programme)
    {
        advance (1000.0 / 60.0, programme);
        vblank (*editor);
        editor->vblankRefresh();
        runDueTimers (*editor);
        deliverUpdates (*editor);
    }

    void advance (double ms, bool programme)
    {
        samplesOwed += restRate * ms / 1000.0;
        while (samplesOwed >= restBlock)
        {
            feedBlock (programme);
            samplesOwed -= restBlock;
        }
        env.now += ms;
        restNowMs = env.now;
    }

    static void vblank (juce::Component& c)
    {
        for (auto* child : c.getChildren())
            vblank (*child);
        if (auto* m = dynamic_cast<MeterComponent*> (&c))
            m->pacer.onVBlank();
        if (auto* p = dynamic_cast<LimiterPanel*> (&c))
            p->vsyncPacer.onVBlank();
        if (auto* p = dynamic_cast<MatchPanel*> (&c))
            p->pacer.onVBlank();
        if (auto* v = dynamic_cast<CorrelationView*> (&c))
            v->vsyncPacer.onVBlank();
        if (auto* p = dynamic_cast<SaturatorPanel*> (&c))
            p->vsyncPacer.onVBlank();
        if (auto* p = dynamic_cast<WidePanel*> (&c))
            p->pacer.onVBlank();
        if (auto* p = dynamic_cast<DeEsserPanel*> (&c))
            p->vsyncPacer.onVBlank();
        if (auto* a = dynamic_cast<FFTMeterComponent*> (&c))
            a->vblankPacer.onVBlank();
    }

    void runDueTimers (juce::Component& c)
    {
        if (auto* timer = dynamic_cast<juce::Timer*> (&c); timer != nullptr && timer->isTimerRunning())
        {
            auto [entry, added] = nextCallMs.try_emplace (timer, env.now + timer->getTimerInterval());
            if (! added && env.now >= entry->second)
            {
                ++timerCalls[&c];
                timer->timerCallback();
                entry->second = env.now + timer->getTimerInterval();
            }
        }
        for (auto* child : c.getChildren())
            runDueTimers (*child);
    }

    void feedBlock (bool programme)
    {
        juce::AudioBuffer<float> buffer (2, restBlock);
        juce::MidiBuffer midi;
        buffer.clear();
        if (programme)
            for (int j = 0; j < restBlock; ++j, ++t)
            {
                const float v = 0.25f * (float) std::sin (2.0 * juce::MathConstants<double>::pi * 110.0 * (double) t / restRate)
                                + 0.05f * noise (rng);
                buffer.setSample (0, j, v);
                buffer.setSample (1, j, 0.7f * v);
            }
        processor.processBlock (buffer, midi);
    }

    static void runTimers (juce::Component& c)
    {
        if (auto* timer = dynamic_cast<juce::Timer*> (&c); timer != nullptr && timer->isTimerRunning())
            timer->timerCallback();
        for (auto* child : c.getChildren())
            runTimers (*child);
    }

    void deliverUpdates (juce::Component& c)
    {
        if (&c == &editor->analyser)
        {
            // The spectrum thread's last picture, if a frame was handed to it, is delivered with it.
            if (auto& worker = editor->analyser.spectrumWorker; worker != nullptr)
                while (worker->pending.load())
                    juce::Thread::yield();
            const juce::ScopedLock done (editor->analyser.spectrumRenderMutex);
        }
        if (auto* updater = dynamic_cast<juce::AsyncUpdater*> (&c))
            updater->handleUpdateNowIfNeeded();
        for (auto* child : c.getChildren())
            deliverUpdates (*child);
    }

    EditorEnvironment env;
    MasteringChainProcessor processor;
    std::unique_ptr<MasteringChainEditor> editor;
    double samplesOwed = 0.0;
    juce::int64 t = 0;
    std::mt19937 rng { restNoiseSeed };
    std::normal_distribution<float> noise { 0.0f, 1.0f };
    std::map<juce::Timer*, double> nextCallMs;
    std::map<juce::Component*, int> timerCalls;
};
} // namespace

TEST (EditorRest, SilenceLeavesEveryViewUnpaintedOnceSettled)
{
    std::printf ("programme noise seed %u\n", restNoiseSeed);
    RestRig rig;
    RepaintTally tally (*rig.editor);

    // Ten seconds of digital silence let every view settle (the first pictures, the meters' and the
    // analyser's traces falling to their floors).
    for (int i = 0; i < 625; ++i)
        rig.tick (false);

    // Then five seconds more: no view asks for a repaint and the analyser makes no frame. The one
    // thing that still moves is the loudness history's span clock ("m:ss" above RESET), once a
    // second and only its text.
    auto& limiter = rig.editor->limiterPanel;
    tally.allowed = [&limiter] (juce::Component& c, juce::Rectangle<int> area) {
        return &c == &limiter && limiter.spanTextArea().getSmallestIntegerContainer().expanded (1).contains (area);
    };
    tally.asked.clear();
    tally.total = 0;
    const int frames = rig.editor->analyser.frameHandOffs;
    const int passes = rig.editor->analyser.followPasses;
    int copied = 0;
    rig.editor->analyser.onFrameCopied = [&copied] (juce::uint32) { ++copied; };
    for (int i = 0; i < 300; ++i)
        rig.tick (false);
    for (const auto& [name, count] : tally.asked)
        ADD_FAILURE() << name << " asked for " << count << " repaint(s) at rest";
    EXPECT_EQ (tally.total, 0);
    EXPECT_LE (tally.allowedCount, 5);
    EXPECT_EQ (rig.editor->analyser.frameHandOffs, frames);
    // Nor does its tick copy the silent frames or follow traces that sit at the floor.
    EXPECT_EQ (copied, 0);
    EXPECT_EQ (rig.editor->analyser.followPasses, passes);

    // A block of programme is news again: views ask for repaints.
    for (int i = 0; i < 30; ++i)
        rig.tick (true);
    EXPECT_GT (tally.total, 0);
    EXPECT_GT (rig.editor->analyser.frameHandOffs, frames);
    EXPECT_GT (copied, 0);
    EXPECT_GT (rig.editor->analyser.followPasses, passes);
    rig.editor->analyser.onFrameCopied = nullptr;
}

// Where the display's v-blanks drive the views, the views' own timers only watch for them to stop:
// at rest no timer of the editor runs at the display's rate, the views still ask for no repaint, and
// programme brings the pictures back at the next v-blank.
TEST (EditorRest, VBlanksDriveTheViewsWhileTheirTimersOnlyWatch)
{
    std::printf ("programme noise seed %u\n", restNoiseSeed);
    RestRig rig;
    RepaintTally tally (*rig.editor);
    for (int i = 0; i < 600; ++i)
        rig.vblankTick (false);

    auto& limiter = rig.editor->limiterPanel;
    tally.allowed = [&limiter] (juce::Component& c, juce::Rectangle<int> area) {
        return &c == &limiter && limiter.spanTextArea().getSmallestIntegerContainer().expanded (1).contains (area);
    };
    tally.asked.clear();
    tally.total = 0;
    rig.timerCalls.clear();
    const int frames = rig.editor->analyser.frameHandOffs;
    const double start = rig.env.now;
    for (int i = 0; i < 300; ++i)
        rig.vblankTick (false);
    const double seconds = (rig.env.now - start) / 1000.0;

    int editorCalls = 0;
    for (const auto& [component, calls] : rig.timerCalls)
    {
        if (component == rig.editor.get())
            editorCalls = calls;
        EXPECT_LE (calls / seconds, 12.5) << typeid (*component).name() << " timer at rest";
    }
    EXPECT_EQ (rig.editor->imageView.getTimerInterval(), VSyncPacer::watchIntervalMs);
    EXPECT_GT (editorCalls, 0) << "the editor's timer still watches";
    EXPECT_LT (editorCalls / seconds, 12.5);
    EXPECT_EQ (rig.editor->getTimerInterval(), MasteringChainEditor::watchTickMs);
    EXPECT_EQ (rig.editor->meterOutL.getTimerInterval(), VSyncPacer::watchIntervalMs);
    EXPECT_EQ (rig.editor->analyser.getTimerInterval(), VSyncPacer::watchIntervalMs);

    for (const auto& [name, count] : tally.asked)
        ADD_FAILURE() << name << " asked for " << count << " repaint(s) at rest";
    EXPECT_EQ (tally.total, 0);
    EXPECT_LE (tally.allowedCount, 5);
    EXPECT_EQ (rig.editor->analyser.frameHandOffs, frames);

    // Programme: the v-blank ticks bring repaints and frames back at once.
    for (int i = 0; i < 3; ++i)
        rig.vblankTick (true);
    EXPECT_GT (tally.total, 0);
    for (int i = 0; i < 27; ++i)
        rig.vblankTick (true);
    EXPECT_GT (rig.editor->analyser.frameHandOffs, frames);

    // The v-blanks stop: the timers fill in at their own rate again.
    for (int i = 0; i < 20; ++i)
    {
        rig.advance (restTickMs, false);
        rig.runDueTimers (*rig.editor);
    }
    EXPECT_EQ (rig.editor->getTimerInterval(), MasteringChainEditor::editorTickMs);
    EXPECT_EQ (rig.editor->meterOutL.getTimerInterval(), 16);
    EXPECT_EQ (rig.editor->analyser.getTimerInterval(), 16);
}

// The window system is asked whether the window is minimised at most four times a second however
// often the views ask whether they show; what is visible is read at every call.
TEST (ShowingCacheTest, WindowStateAskedAtMostEveryQuarterSecond)
{
    ShowingCache plain;
    juce::Component lone;
    lone.setVisible (true);
    EXPECT_FALSE (plain.isShowing (lone, 0.0)) << "no window";
    EXPECT_EQ (plain.windowQueries, 0);

    ShowingCache cache;
    bool minimised = false;
    const juce::Component* askedFor = nullptr;
    cache.minimisedQuery = [&] (const juce::Component& top) {
        askedFor = &top;
        return minimised;
    };
    juce::Component parent, child;
    parent.addAndMakeVisible (child);
    parent.setVisible (true);

    struct Step
    {
        double t;
        bool minimised, childVisible, parentVisible, shows;
        int queries;
    };
    const Step steps[] = {
        { 0.0, false, true, true, true, 1 },    { 16.0, false, true, true, true, 1 },
        { 249.0, true, true, true, true, 1 },   { 250.0, true, true, true, false, 2 },
        { 266.0, false, true, true, false, 2 }, { 300.0, false, false, true, false, 2 },
        { 316.0, false, true, false, false, 2 }, { 500.0, false, true, true, true, 3 },
        { 100.0, false, true, true, true, 4 }, // a clock that went back asks again
    };
    for (const auto& s : steps)
    {
        SCOPED_TRACE (s.t);
        minimised = s.minimised;
        child.setVisible (s.childVisible);
        parent.setVisible (s.parentVisible);
        EXPECT_EQ (cache.isShowing (child, s.t), s.shows);
        EXPECT_EQ (cache.windowQueries, s.queries);
    }
    EXPECT_EQ (askedFor, &parent) << "the top-level component's window";
    cache.invalidate();
    EXPECT_TRUE (cache.isShowing (child, 116.0));
    EXPECT_EQ (cache.windowQueries, 5);
}
