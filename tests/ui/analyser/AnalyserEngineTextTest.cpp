/*
 * Checks what an audio spectrum analyser tells its user about its drawing engine: the setters for
 * engine choice and display priority, the one-line status, and the multi-line diagnostics text.
 * Most tests write the component's fields directly, call one function, and compare exact strings
 * or fields, so the wording and rounding are part of what is fixed here. TextRig supplies a
 * hand-moved clock and counts callbacks, while Device switches the renderer on for a scope and has
 * to be declared before the analyser it should affect. The later tests drive real ticks, paints
 * and worker frames to show that the printed figures are filled in, and the last one builds the
 * texts while other threads run.
 */
#include "processor/DebugLog.h"
#include "processor/MasteringChainProcessor.h"
#include "support/StubProcessor.h"
#include "ui/analyser/AnalyserRig.h"
#include "ui/analyser/FFTMeterComponent.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace
{
// The renderer device switched on (or off) for one test.
struct Device
{
    // Availability is set through a static call, so it holds for the whole process. The destructor
    // sets it to off rather than to the earlier value, so one Device nested in another would leave
    // the device off for the rest of the outer scope.
    explicit Device (bool on) { MetalRenderer::setDeviceAvailable (on); }
    ~Device() { MetalRenderer::setDeviceAvailable (false); }
};

// A renderer whose presents follow a script (0 after its end).
struct ScriptedRenderer : public MetalRenderer
{
    // Takes one script entry per call. An entry of 2 also stores an error text before returning,
    // so the caller can read the reason as soon as it sees the result.
    int presentImage (const juce::Image&) override
    {
        const int r = presentNext < presentScript.size() ? presentScript[presentNext++] : 0;
        if (r == 2)
            setLastError ("drawable timed out");
        return r;
    }
    // Returns 0 without using up a script entry, so only frames sent through presentImage follow
    // the script.
    int renderNative (const gfx::TraceMeshes&, const juce::Image&, const juce::Image&, int, int, const juce::Image&, int) override
    {
        return 0;
    }
    std::vector<int> presentScript;
    // Index of the next entry to play. It moves only while entries remain, so it stays at 0
    // through the frames of an empty script.
    size_t presentNext = 0;
};

// Whether this process runs with the native path switched off (read here independently of the analyser).
bool nativeSwitchedOffHere()
{
    // Only the exact text "0" counts as off; an unset variable, an empty one or "00" leaves the
    // native path on.
    const char* v = std::getenv ("KESTAL_GPU_NATIVE");
    return v != nullptr && std::strcmp (v, "0") == 0;
}

// The debug log's lines without their time prefix ("HH:MM:SS ").
std::vector<juce::String> logTexts()
{
    // The prefix is eight characters of time plus one space, hence the cut at index 9. What
    // remains can be compared without depending on when the line was logged.
    std::vector<juce::String> out;
    for (const auto& line : DebugLogRing::instance().snapshot())
        out.push_back (line.substring (9));
    return out;
}

// Compares whole lines. Used together with countLogStartingWith it proves that the right message
// was logged once and that no other message of the same family was.
int countLog (const juce::String& text)
{
    int n = 0;
    for (const auto& line : logTexts())
        n += line == text ? 1 : 0;
    return n;
}

// Matches on the beginning of the line, so it also finds messages of a family that carry an
// unexpected value.
int countLogStartingWith (const juce::String& prefix)
{
    int n = 0;
    for (const auto& line : logTexts())
        n += line.startsWith (prefix) ? 1 : 0;
    return n;
}

// Splits at each newline and keeps blank lines as empty strings. A last piece without a newline
// gets a marker, so "a\nb" gives "a" and "b<no newline>" and an exact comparison with "b" fails.
// Empty text gives no lines at all.
std::vector<juce::String> linesOf (const juce::String& text)
{
    std::vector<juce::String> lines;
    int start = 0;
    for (int i = 0; i < text.length(); ++i)
        if (text[i] == '\n')
        {
            lines.push_back (text.substring (start, i));
            start = i + 1;
        }
    if (start < text.length())
        lines.push_back (text.substring (start) + "<no newline>");
    return lines;
}

// The processor and its analyser, with the analyser's clock, the attachment call and the settings
// callback in the test's hand.
struct TextRig
{
    // The hooks are installed before setSize, so whatever the resize sets off already sees the
    // test's clock and counters.
    TextRig()
    {
        processor.setRateAndBufferSizeDetails (48000.0, 512);
        analyser = std::make_unique<FFTMeterComponent> (processor, processor.apvts);
        analyser->clockMs = [this] { return nowMs; };
        analyser->pointerOverForTesting = [] { return false; };
        analyser->gpuAttachmentForTesting = [this] { ++attachmentCalls; };
        analyser->onSettingsChanged = [this] { ++settingsCalls; };
        analyser->setSize (600, 260);
    }

    // The analyser is destroyed here, in the body, while the clock value, the counters and the
    // processor its callbacks and references use still exist. Clearing workerMode first covers a
    // test that left early through a failed ASSERT with the flag still set.
    ~TextRig()
    {
        analyser->workerMode = false;
        analyser.reset();
    }

    void set (const juce::String& id, float plain) { kestal::test::setPlain (processor, id, plain); }

    // Declared first so that JUCE is up before the processor and the analyser are built, and is
    // shut down after both are gone.
    juce::ScopedJuceInitialiser_GUI gui;
    MasteringChainProcessor processor;
    std::unique_ptr<FFTMeterComponent> analyser;
    // The value clockMs returns. Time stands still for the analyser until a test adds to it, which
    // makes rates and ages exact.
    double nowMs = 50000.0;
    int attachmentCalls = 0, settingsCalls = 0;
};

// An AUTO state far from the one a new choice starts with.
void dirtyAutoState (FFTMeterComponent& a)
{
    // Each value differs from what the choice test expects after a reset (false, 0, 0, 0, 15000,
    // true), so a field left out of the reset shows up.
    a.autoFellBack = true;
    a.slowFrameCount = 17;
    a.gpuRetryCount = 2;
    a.gpuRetryAtMs = 123456.0;
    a.gpuRetryBackoffMs = 240000.0;
    a.nativeAllowed = false;
}
} // namespace

//==================================================================================================
// Engine choice and display priority

TEST (AnalyserEngineChoice, ClampsStoresResetsAutoLogsAndCallsOnceOnAChange)
{
    // One call of the setter: the choice before it, the argument, and the choice that must be
    // stored.
    struct Case
    {
        int start, argument, expected;
        const char* logText; // nullptr: nothing changes
    };
    // The choices run from 0 (AUTO) to 3 (GPU+CPU). An argument of 7 is clamped to 3 and -1 to 0,
    // and the comparison with the current choice comes after the clamp: from 3, an argument of 7
    // is no change at all.
    const Case cases[] = {
        { 0, 7, 3, "analyser engine choice -> GPU+CPU" },
        { 3, -1, 0, "analyser engine choice -> AUTO" },
        { 0, 1, 1, "analyser engine choice -> GPU" },
        { 1, 2, 2, "analyser engine choice -> CPU" },
        { 2, 3, 3, "analyser engine choice -> GPU+CPU" },
        { 3, 0, 0, "analyser engine choice -> AUTO" },
        { 0, -1, 0, nullptr },  // clamps to the current choice
        { 3, 7, 3, nullptr },
        { 2, 2, 2, nullptr },
    };

    // One analyser serves all the cases, so the loop has to set the choice, the AUTO state, the
    // log and the counters afresh each time.
    TextRig rig;
    auto& a = *rig.analyser;
    for (const auto& c : cases)
    {
        SCOPED_TRACE ("from " + std::to_string (c.start) + " set " + std::to_string (c.argument));
        // Written straight to the field, because going through the setter would log and call back
        // before the call under test.
        a.engineChoice = c.start;
        dirtyAutoState (a);
        DebugLogRing::instance().clear();
        rig.attachmentCalls = rig.settingsCalls = 0;

        a.setEngineChoice (c.argument);

        EXPECT_EQ (a.engineChoice.load(), c.expected);
        if (c.logText == nullptr)
        {
            // Counts by prefix, so a message naming any engine would fail here, not just the
            // expected one.
            EXPECT_EQ (countLogStartingWith ("analyser engine choice -> "), 0);
            EXPECT_EQ (rig.attachmentCalls, 0);
            EXPECT_EQ (rig.settingsCalls, 0);
            // The AUTO state is left as it was.
            EXPECT_TRUE (a.autoFellBack.load());
            EXPECT_EQ (a.gpuRetryCount, 2);
            EXPECT_DOUBLE_EQ (a.gpuRetryBackoffMs.load(), 240000.0);
            EXPECT_FALSE (a.nativeAllowed.load());
            continue;
        }
        // The exact count proves the wording, the prefix count that nothing else was logged about
        // the choice.
        EXPECT_EQ (countLog (c.logText), 1);
        EXPECT_EQ (countLogStartingWith ("analyser engine choice -> "), 1);
        EXPECT_EQ (rig.attachmentCalls, 1);
        EXPECT_EQ (rig.settingsCalls, 1);
        EXPECT_FALSE (a.autoFellBack.load());
        EXPECT_EQ (a.slowFrameCount.load(), 0);
        EXPECT_EQ (a.gpuRetryCount, 0);
        EXPECT_DOUBLE_EQ (a.gpuRetryAtMs.load(), 0.0);
        // The first retry delay, 15 s, replaces the 240 s that dirtyAutoState left behind.
        EXPECT_DOUBLE_EQ (a.gpuRetryBackoffMs.load(), 15000.0);
        EXPECT_TRUE (a.nativeAllowed.load());
    }
}

// The checks sit inside the attachment hook, so they see the analyser's state at the moment of
// that call instead of after the setter has returned.
TEST (AnalyserEngineChoice, TheAttachmentIsDecidedAfterTheNewChoiceAndResetAndBeforeTheSettingsAreSaved)
{
    TextRig rig;
    auto& a = *rig.analyser;
    dirtyAutoState (a);
    std::vector<std::string> order;
    a.gpuAttachmentForTesting = [&]
    {
        order.push_back ("attach");
        EXPECT_EQ (a.engineChoice.load(), 2);
        EXPECT_FALSE (a.autoFellBack.load());
        EXPECT_TRUE (a.nativeAllowed.load());
        EXPECT_EQ (countLog ("analyser engine choice -> CPU"), 1) << "logged first";
    };
    a.onSettingsChanged = [&] { order.push_back ("settings"); };
    DebugLogRing::instance().clear();
    a.setEngineChoice (2);
    // Comparing the whole list fixes the order and also shows that each callback ran exactly once.
    EXPECT_EQ (order, (std::vector<std::string> { "attach", "settings" }));
}

// The argument is reduced to 1 if positive and 0 otherwise before it is compared with the stored
// value. From 1, an argument of 2 therefore changes nothing, while -3 from 1 switches to
// resolution.
TEST (AnalyserDisplayPriority, PositiveIsFrameRateElseResolutionAndAChangeResetsTheRenderScale)
{
    struct Case
    {
        int start, argument, expected;
        const char* logText; // nullptr: nothing changes
    };
    const Case cases[] = {
        { 0, 5, 1, "display priority -> FRAME RATE" },
        { 1, 0, 0, "display priority -> RESOLUTION" },
        { 0, 1, 1, "display priority -> FRAME RATE" },
        { 1, -3, 0, "display priority -> RESOLUTION" },
        { 0, -3, 0, nullptr },
        { 0, 0, 0, nullptr },
        { 1, 2, 1, nullptr },
    };

    TextRig rig;
    auto& a = *rig.analyser;
    for (const auto& c : cases)
    {
        SCOPED_TRACE ("from " + std::to_string (c.start) + " set " + std::to_string (c.argument));
        a.displayPriority = c.start;
        // The scale, the frame count and the interval are all set away from their starting values
        // (1.0, 0 and 16.6), so the test can tell a reset from an untouched field in both kinds of
        // case.
        a.renderScale = 0.5f;
        a.framesSinceScaleChange = 77;
        a.frameIntervalEmaMs = 24.0;
        DebugLogRing::instance().clear();
        rig.settingsCalls = rig.attachmentCalls = 0;

        a.setDisplayPriority (c.argument);

        EXPECT_EQ (a.displayPriority.load(), c.expected);
        // Changing the priority must not decide the GPU attachment again; only the engine choice
        // does that in these tests.
        EXPECT_EQ (rig.attachmentCalls, 0);
        if (c.logText == nullptr)
        {
            EXPECT_EQ (countLogStartingWith ("display priority -> "), 0);
            EXPECT_EQ (rig.settingsCalls, 0);
            EXPECT_FLOAT_EQ (a.renderScale.load(), 0.5f);
            EXPECT_EQ (a.framesSinceScaleChange.load(), 77);
            EXPECT_DOUBLE_EQ (a.frameIntervalEmaMs.load(), 24.0);
            continue;
        }
        EXPECT_EQ (countLog (c.logText), 1);
        EXPECT_EQ (countLogStartingWith ("display priority -> "), 1);
        EXPECT_EQ (rig.settingsCalls, 1);
        EXPECT_FLOAT_EQ (a.renderScale.load(), 1.0f);
        EXPECT_EQ (a.framesSinceScaleChange.load(), 0);
        EXPECT_DOUBLE_EQ (a.frameIntervalEmaMs.load(), 16.6);
    }
}

//==================================================================================================
// Status line

TEST (AnalyserEngineStatus, FirstMatchingRuleWins)
{
    // The expected name follows the environment of the test run. Cases where nativeAllowed is
    // false spell out "GPU HYBRID" instead, as that holds with either setting.
    const juce::String nativeName = nativeSwitchedOffHere() ? "GPU HYBRID" : "GPU NATIVE";
    const juce::String device = "KESTAL software renderer";
    // A case starts from a newly built analyser, whose choice is AUTO, and setUp changes only the
    // fields that matter to it.
    struct Case
    {
        const char* name;
        bool device;
        std::function<void (FFTMeterComponent&)> setUp;
        juce::String expected;
    };
    // Several cases set two conditions at once to fix which one wins. A chosen CPU beats an
    // attached renderer, the AUTO fall-back beats both a missing device and a stored error, a
    // missing device beats a stored error, and a stored error beats an attached renderer. The
    // retry note is there at 0 and 2 retries and gone at 3. The fall-back flag counts only under
    // AUTO.
    const std::vector<Case> cases = {
        { "CPU chosen", true, [] (FFTMeterComponent& a) { a.engineChoice = 2; a.rendererAttached = true; }, "CPU - selected" },
        { "CPU chosen, no device", false, [] (FFTMeterComponent& a) { a.engineChoice = 2; }, "CPU - selected" },
        { "AUTO fell back, 2 retries", true,
          [] (FFTMeterComponent& a) { a.autoFellBack = true; a.gpuRetryCount = 2; a.setLastGpuError ("x"); },
          "CPU (AUTO) - GPU too slow on this display (will retry)" },
        { "AUTO fell back, 3 retries", true, [] (FFTMeterComponent& a) { a.autoFellBack = true; a.gpuRetryCount = 3; },
          "CPU (AUTO) - GPU too slow on this display" },
        { "AUTO fell back, no device", false, [] (FFTMeterComponent& a) { a.autoFellBack = true; a.gpuRetryCount = 0; },
          "CPU (AUTO) - GPU too slow on this display (will retry)" },
        { "fall-back flag while GPU chosen", false, [] (FFTMeterComponent& a) { a.engineChoice = 1; a.autoFellBack = true; },
          "CPU - no GPU renderer on this system" },
        { "no device, AUTO", false, [] (FFTMeterComponent&) {}, "CPU (AUTO) - no GPU renderer on this system" },
        { "no device, AUTO, failure reason", false, [] (FFTMeterComponent& a) { a.setLastGpuError ("Metal attach failed: y"); },
          "CPU (AUTO) - no GPU renderer on this system" },
        { "no device, GPU+CPU", false, [] (FFTMeterComponent& a) { a.engineChoice = 3; }, "CPU - no GPU renderer on this system" },
        { "device, AUTO, failure reason", true, [] (FFTMeterComponent& a) { a.setLastGpuError ("Metal attach failed: no layer"); },
          "CPU (AUTO) - Metal attach failed: no layer" },
        { "device, GPU, failure reason", true,
          [] (FFTMeterComponent& a) { a.engineChoice = 1; a.rendererAttached = true; a.setLastGpuError ("R"); }, "CPU - R" },
        { "GPU+CPU attached at 59.6", true,
          [] (FFTMeterComponent& a) { a.engineChoice = 3; a.rendererAttached = true; a.workerStats.presentsPerSecond = 59.6f; },
          "GPU HYBRID (GPU+CPU) - Metal: " + device + ", 60 fps" },
        { "GPU+CPU attached at 60.5 (half away from zero)", true,
          [] (FFTMeterComponent& a) { a.engineChoice = 3; a.rendererAttached = true; a.workerStats.presentsPerSecond = 60.5f; },
          "GPU HYBRID (GPU+CPU) - Metal: " + device + ", 61 fps" },
        { "AUTO attached at 119.4", true,
          [] (FFTMeterComponent& a) { a.rendererAttached = true; a.workerStats.presentsPerSecond = 119.4f; },
          nativeName + " (AUTO) - Metal: " + device + ", 119 fps" },
        { "GPU attached, native not allowed", true,
          [] (FFTMeterComponent& a) { a.engineChoice = 1; a.nativeAllowed = false; a.rendererAttached = true; },
          "GPU HYBRID - Metal: " + device + ", 0 fps" },
        { "GPU under an overlay", true, [] (FFTMeterComponent& a) { a.engineChoice = 1; a.overlayOpen = true; },
          nativeName + " - paused while this window is open" },
        { "GPU under an overlay, native not allowed", true,
          [] (FFTMeterComponent& a) { a.engineChoice = 1; a.overlayOpen = true; a.nativeAllowed = false; },
          "GPU HYBRID - paused while this window is open" },
        { "GPU+CPU under an overlay", true, [] (FFTMeterComponent& a) { a.engineChoice = 3; a.overlayOpen = true; },
          "GPU HYBRID (GPU+CPU) - paused while this window is open" },
        { "GPU starting", true, [] (FFTMeterComponent& a) { a.engineChoice = 1; }, nativeName + " - starting" },
        { "AUTO starting", true, [] (FFTMeterComponent&) {}, nativeName + " (AUTO) - starting" },
        { "AUTO starting, native not allowed", true, [] (FFTMeterComponent& a) { a.nativeAllowed = false; },
          "GPU HYBRID (AUTO) - starting" },
        { "GPU+CPU starting", true, [] (FFTMeterComponent& a) { a.engineChoice = 3; }, "GPU HYBRID (GPU+CPU) - starting" },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        // Set before the rig is built, so the analyser is constructed with the device state of its
        // case, and destroyed after it. A new rig each time keeps flags from leaking into the next
        // case.
        Device deviceSwitch (c.device);
        TextRig rig;
        c.setUp (*rig.analyser);
        EXPECT_EQ (rig.analyser->getEngineStatusText(), c.expected);
    }
}

// The text has three parts that change separately: the engine name follows the worker mode,
// "(AUTO)" follows the choice, and the reason after the dash stays the same throughout.
TEST (AnalyserEngineStatus, TheWorkerWithoutADeviceSaysSo)
{
    Device device (false);
    TextRig rig;
    auto& a = *rig.analyser;
    a.setWorkerModeForTesting (true);
    EXPECT_EQ (a.getEngineStatusText(), "CPU worker thread (no GPU) (AUTO) - no GPU renderer on this system");
    a.engineChoice = 1;
    EXPECT_EQ (a.getEngineStatusText(), "CPU worker thread (no GPU) - no GPU renderer on this system");
    a.setWorkerModeForTesting (false);
    EXPECT_EQ (a.getEngineStatusText(), "CPU - no GPU renderer on this system");
}

TEST (AnalyserEngineStatus, PresentRateAndFailureReasonFromScriptedGpuFrames)
{
    Device device (true);
    TextRig rig;
    auto& a = *rig.analyser;
    // A borrowed pointer for steering the script. The analyser owns the renderer, so this is
    // usable only while the analyser keeps it.
    ScriptedRenderer* scripted = nullptr;
    // The raw pointer is taken before the unique_ptr is moved into the base type, since afterwards
    // the local one is empty.
    a.rendererFactory = [&scripted]
    {
        auto r = std::make_unique<ScriptedRenderer>();
        scripted = r.get();
        return std::unique_ptr<MetalRenderer> (std::move (r));
    };
    // Makes the analyser call the factory now. The assertion that follows stops the test before a
    // null pointer could be used.
    a.ensureRenderer();
    ASSERT_NE (scripted, nullptr);
    a.engineChoice = 3; // GPU+CPU: the CPU image path, presented
    a.rendererAttached = true;
    // Only the flag is set; the frames are composed on the test's own thread by direct calls, so
    // the clock can be moved between them without a race.
    a.workerMode = true;

    // 60 presents (the first opens the window) over 59 intervals that just pass a second: 59.6 a second.
    for (int i = 0; i < 60; ++i)
    {
        a.composeAndPresentWorkerFrame();
        // A step is about 17.063 ms. The 60th present comes 59 steps after the first, at 1006.7
        // ms, and 60 presents in 1.0067 s make 59.6 a second. After 58 steps only 989.6 ms have
        // passed, so the window cannot close one present early.
        rig.nowMs += 60000.0 / (59.0 * 59.6);
    }
    EXPECT_NEAR (a.workerStats.presentsPerSecond.load(), 59.6f, 0.05f);
    EXPECT_EQ (a.getEngineStatusText(), "GPU HYBRID (GPU+CPU) - Metal: KESTAL software renderer, 60 fps");

    // Four present errors in a row: the reason the GPU path gave up is what AUTO shows afterwards.
    scripted->presentScript = { 2, 2, 2, 2 };
    // Starts the new script at its first entry. Each 2 makes presentImage store "drawable timed
    // out" as the renderer's last error.
    scripted->presentNext = 0;
    for (int i = 0; i < 4; ++i)
    {
        a.composeAndPresentWorkerFrame();
        rig.nowMs += 16.0;
    }
    // Detaching and going back to AUTO are done by hand here, because no message loop runs in this
    // test to deliver the posted call.
    a.rendererAttached = false;
    a.engineChoice = 0; // as the posted hand-back leaves it
    // The renderer's own error text is carried into the reason, and that reason wins over
    // "starting" although a device is present.
    EXPECT_EQ (a.getEngineStatusText(), "CPU (AUTO) - Metal disabled after errors: drawable timed out");
    a.workerMode = false;
}

//==================================================================================================
// Diagnostics text

namespace
{
// Labels of the lines that always appear, in order, as the diagnostics print them.
const char* const alwaysLabels[] = {
    "analyser resolution : ", "engine choice       : ", "engine active       : ", "metal supported     : ",
    "vblank interval     : ", "paint cost EMA      : ", "tick rate           : ", "present rate        : ",
    "snapshot cost EMA   : ", "over detail         : ", "eq config           : ", "  band 0", "  band 1", "  band 2",
    "  band 3", "  band 4", "eq curve            : ", "eq detail           : ", "native stages       : ",
};
} // namespace

// The other diagnostics tests pick lines by these positions: 5 is the paint cost, 10 the EQ
// settings, 11 to 15 the bands, 16 the EQ curve and 18 the native stages. A line added in between
// shifts all of them.
TEST (AnalyserDiagnosticsText, AlwaysTheNineteenLinesInOrderEachEndingInANewline)
{
    for (const bool deviceOn : { false, true })
    {
        SCOPED_TRACE (deviceOn ? "device" : "no device");
        Device device (deviceOn);
        TextRig rig;
        auto& a = *rig.analyser;
        for (const int resolution : { 0, 1 })
        {
            a.activeResolution = resolution;
            a.engineChoice = 3;
            const auto text = a.getDiagnosticsText();
            ASSERT_TRUE (text.endsWithChar ('\n'));
            const auto lines = linesOf (text);
            // Has to stop the test on a mismatch, as the loop below indexes the labels by line
            // number.
            ASSERT_EQ (lines.size(), std::size (alwaysLabels)) << text;
            for (size_t i = 0; i < lines.size(); ++i)
                EXPECT_TRUE (lines[i].startsWith (alwaysLabels[i])) << "line " << i + 1 << ": " << lines[i];
            EXPECT_EQ (lines[0], resolution == 1 ? "analyser resolution : HIGH RES (16384)" : "analyser resolution : STANDARD (8192)");
            EXPECT_EQ (lines[1], "engine choice       : GPU+CPU");
            // Compared with the status function itself, so this test checks that the two agree and
            // leaves the wording to the status tests.
            EXPECT_EQ (lines[2], "engine active       : " + a.getEngineStatusText());
            EXPECT_EQ (lines[3], deviceOn ? "metal supported     : yes (KESTAL software renderer)" : "metal supported     : no");
        }
        for (const auto& [choice, name] : { std::pair { 0, "AUTO" }, std::pair { 1, "GPU" }, std::pair { 2, "CPU" } })
        {
            a.engineChoice = choice;
            EXPECT_EQ (linesOf (a.getDiagnosticsText())[1], juce::String ("engine choice       : ") + name);
        }
    }
}

// No tick or paint runs between setting the fields and building the text, so the figures are
// printed just as they were set. Their values have more decimals than the text shows, which makes
// a wrong number of decimals visible.
TEST (AnalyserDiagnosticsText, FiguresWithTheirDecimalsAndUnits)
{
    TextRig rig;
    auto& a = *rig.analyser;
    auto& s = a.stats;
    a.vblankPacer.intervalMs = 16.6666;
    s.ticksPerSecond = 59.94f;
    s.vblanksPerSecond = 119.88f;
    s.timerTicksPerSecond = 3.04f;
    s.pumpedTicksPerSecond = 0.0f;
    a.workerStats.presentsPerSecond = 58.26f;
    a.workerStats.skipsPerSecond = 1.75f;
    // Appears as "snapshot cost EMA"; frameIntervalEmaMs, two lines below, is the figure printed
    // as "cycle" on the same line.
    a.composeEmaMs = 4.567;
    a.renderScale = 0.5f;
    a.frameIntervalEmaMs = 17.04;
    s.prepMs = 0.111;
    s.chromeMs = 0.2;
    // Prints as 1.00, not 1.01, because the double nearest to 1.005 lies slightly below it.
    s.accumMs = 1.005;
    s.bandsMs = 2.349;
    s.eqMs = 0.0;
    s.miscMs = 10.0;
    s.readoutMs = 0.014;
    s.hazeMs = 0.5;
    s.cutMs = 0.25;
    s.stringsMs = 3.14159;
    s.tailsMs = 0.0;
    a.workerStats.meshEmaMs = 0.42;
    a.workerStats.underEmaMs = 2.0;
    a.workerStats.underRendersPerSecond = 2.96f;
    a.workerStats.overEmaMs = 1.234;
    s.eqRebuildsPerSecond = 1.96f;
    s.eqRebuildMs = 3.3;
    s.eqFrameMs = 0.456;
    s.eqStrokeMs = 0.12;
    s.eqBlitMs = 0.031;
    // The fade figure shows drawn out of drawn plus skipped: 40 and 2 give "40/42".
    s.glowBlits = 40;
    s.glowBlitsSkipped = 2;
    s.lastGlowSkipped = 1;
    s.glowBoxWidth = 200;
    s.glowBoxHeight = 50;
    s.glowStrips = 3;
    // Coverage is the strip area over the box area: 2500 / (200 * 50) prints as 25%.
    s.glowStripArea = 2500;
    s.routeMask = 0x1e;

    const auto lines = linesOf (a.getDiagnosticsText());
    ASSERT_EQ (lines.size(), 19u);
    EXPECT_EQ (lines[4], "vblank interval     : 16.67 ms (measured)");
    EXPECT_EQ (lines[6], "tick rate           : 59.9 /s   (supply: vblank 119.9 /s, timer 3.0 /s, pump 0.0 /s)");
    EXPECT_EQ (lines[7], "present rate        : 58.3 /s   skipped 1.8 /s");
    EXPECT_EQ (lines[8], "snapshot cost EMA   : 4.57 ms   render scale 0.50   cycle 17.0 ms");
    EXPECT_EQ (lines[9], "over detail         : prep 0.11 / chrome 0.20 / accum 1.00 / bands 2.35 / eq 0.00 / misc 10.00 / readout 0.01 ms");
    EXPECT_EQ (lines[16], "eq curve            : rebuilds 2.0 /s   rebuild 3.30 ms   per-frame 0.46 (stroke 0.12 blit 0.03 fade 40/42 "
                          "SKIPPED box 200x50 strips 3 25%) ms   route mask 0x1e");
    EXPECT_EQ (lines[17], "eq detail           : haze 0.50 / cut 0.25 / strings 3.14 / tails 0.00 ms");
    EXPECT_EQ (lines[18], "native stages       : mesh 0.42 / under 2.00 (3.0 up/s) / over 1.23 ms");
}

// The wording after the counts depends on two fields. With nothing skipped so far there is none,
// even if lastSkipped is 1; with some skipped it is "SKIPPED" when the last one was and "(no
// change)" when it was not.
TEST (AnalyserDiagnosticsText, EqCurveFadeCoverageAndRouteMask)
{
    struct Case
    {
        juce::int64 blits, skipped;
        int lastSkipped, boxW, boxH, strips;
        // Total area of the strips in pixels, set independently of the box, so a case can give
        // more area than the box holds.
        juce::int64 area;
        int mask;
        const char* expectedTail; // from " fade " on
    };
    // A box with a zero side prints "-" instead of dividing by zero, and a real box with no strips
    // counts as 100%. For the 300x100 box, 4049 / 30000 is 13.497% and prints 13, while 4051 gives
    // 13.503% and prints 14. The last case shows that the percentage is not capped: 256 / 100
    // prints 256%.
    const Case cases[] = {
        { 0, 0, 1, 0, 0, 0, 0, 0, " fade 0/0 box 0x0 strips 0 -) ms   route mask 0x0" },
        { 12, 0, 0, 0, 30, 0, 0, 1, " fade 12/12 box 0x30 strips 0 -) ms   route mask 0x1" },
        { 12, 0, 0, 30, 0, 0, 0, 2, " fade 12/12 box 30x0 strips 0 -) ms   route mask 0x2" },
        { 5, 1, 0, 300, 100, 0, 0, 0x10, " fade 5/6 (no change) box 300x100 strips 0 100%) ms   route mask 0x10" },
        { 5, 3, 1, 300, 100, 2, 4049, 0x1e, " fade 5/8 SKIPPED box 300x100 strips 2 13%) ms   route mask 0x1e" },
        { 7, 0, 1, 300, 100, 2, 4051, 0x6, " fade 7/7 box 300x100 strips 2 14%) ms   route mask 0x6" },
        { 7, 0, 0, 300, 100, 2, 4050, 0x6, " fade 7/7 box 300x100 strips 2 14%) ms   route mask 0x6" }, // 13.5 rounds up
        { 1, 0, 0, 10, 10, 1, 256, 0x1f, " fade 1/1 box 10x10 strips 1 256%) ms   route mask 0x1f" },
    };
    TextRig rig;
    auto& s = rig.analyser->stats;
    for (const auto& c : cases)
    {
        s.glowBlits = c.blits;
        s.glowBlitsSkipped = c.skipped;
        s.lastGlowSkipped = c.lastSkipped;
        s.glowBoxWidth = c.boxW;
        s.glowBoxHeight = c.boxH;
        s.glowStrips = c.strips;
        s.glowStripArea = c.area;
        s.routeMask = c.mask;
        const auto line = linesOf (rig.analyser->getDiagnosticsText())[16];
        // Only the end of the line is compared; the rebuild and stroke figures before it belong to
        // the test of decimals and units.
        EXPECT_TRUE (line.endsWith (c.expectedTail)) << line;
    }
}

TEST (AnalyserDiagnosticsText, TierChangeLineSaysNoChangesUntilOneIsRecorded)
{
    TextRig rig;
    auto& a = *rig.analyser;
    EXPECT_EQ (linesOf (a.getDiagnosticsText())[5],
               "paint cost EMA      : 0.00 ms, quality tier 0   tier changes 0 / worst tier 0 / EMA worst 0.0 ms  no changes");

    // Slow paints: the 12th consecutive proposal moves to tier 1 at the time of that paint.
    double changeAt = 0.0;
    // The limit of 40 ends the loop if the tier never moves, and the ASSERT after it then reports
    // the failure.
    for (int i = 0; i < 40 && a.paintTier.load() == 0; ++i)
    {
        rig.nowMs += 16.0;
        a.updatePaintGovernor (30.0, rig.nowMs);
        // Holds the time passed with the latest paint, so when the loop ends it is the moment of
        // the tier change.
        changeAt = rig.nowMs;
    }
    ASSERT_EQ (a.paintTier.load(), 1);
    // 2460 ms after the change prints as "2.5 s ago" with one decimal.
    rig.nowMs = changeAt + 2460.0;
    const auto line = linesOf (a.getDiagnosticsText())[5];
    // The average and its peak depend on the governor's smoothing, so they are read from the
    // analyser and only their formatting is checked.
    EXPECT_TRUE (line.startsWith ("paint cost EMA      : " + juce::String (a.paintEmaMs, 2) + " ms, quality tier 1   tier changes 1"
                                  " / worst tier 1 / EMA worst " + juce::String (a.paintEmaPeakMs, 1) + " ms"))
        << line;
    EXPECT_TRUE (line.endsWith ("  last change 2.5 s ago")) << line;
    EXPECT_FALSE (line.contains ("no changes"));
}

TEST (AnalyserDiagnosticsText, EqSettingsLinesFromTheParameters)
{
    TextRig rig;
    rig.set ("eq_model", 3.0f);
    rig.set ("eq_hq", 1.0f);
    rig.set ("locut_en", 1.0f);
    rig.set ("locut_freq", 35.4f);
    rig.set ("locut_slope", 2.0f);
    // The filter is off, yet its frequency and slope must still be printed. Band 1 below is
    // treated the same way.
    rig.set ("hicut_en", 0.0f);
    rig.set ("hicut_freq", 18000.0f);
    rig.set ("hicut_slope", 0.0f);
    rig.set ("eq_en1", 0.0f);
    rig.set ("eq_type1", 4.0f);
    rig.set ("eq_freq1", 1234.4f);
    rig.set ("eq_gain1", -4.56f);
    rig.set ("eq_q1", 1.414f);
    rig.set ("eq_wgt1", -37.0f);
    rig.set ("eq_wmode1", 1.0f);
    rig.set ("eq_en3", 1.0f);
    // Both small gains round to zero at one decimal. Plain formatting would turn -0.04 into
    // "-0.0", which the last check rules out.
    rig.set ("eq_gain3", 0.04f);
    rig.set ("eq_gain4", -0.04f);

    const auto lines = linesOf (rig.analyser->getDiagnosticsText());
    ASSERT_EQ (lines.size(), 19u);
    // Reads back the stored value, since a parameter's range may snap what was set; the expected
    // text is then built from what the analyser reads too.
    const auto raw = [&rig] (const juce::String& id) { return rig.processor.apvts.getRawParameterValue (id)->load(); };
    EXPECT_EQ (lines[10], "eq config           : model 3  HQ on  locut on " + juce::String (juce::roundToInt (raw ("locut_freq")))
                              + "Hz sl2  hicut off " + juce::String (juce::roundToInt (raw ("hicut_freq"))) + "Hz sl0");
    EXPECT_EQ (lines[12], "  band 1 off  type 4  f " + juce::String (juce::roundToInt (raw ("eq_freq1"))) + "  g -4.6  q "
                              + juce::String (raw ("eq_q1"), 2) + "  weight -37.00  wmode 1");
    EXPECT_TRUE (lines[14].startsWith ("  band 3 ON   type ")) << lines[14];
    EXPECT_TRUE (lines[14].contains ("  g 0.0  q ")) << lines[14];
    EXPECT_TRUE (lines[15].contains ("  g 0.0  q ")) << "a gain that rounds to zero prints without a sign: " << lines[15];
}

namespace
{
// A processor with only the EQ settings the diagnostics print, each with a known value, less one.
struct BareProcessor : public kestal::test::StubProcessor
{
    // An empty id matches no parameter and so gives the complete set.
    explicit BareProcessor (const juce::String& missingId)
        : StubProcessor ("bare"), state (*this, nullptr, "State", layout (missingId))
    {
    }

    // Static because it runs in the constructor's initialiser list, before the state member
    // exists.
    static juce::AudioProcessorValueTreeState::ParameterLayout layout (const juce::String& missingId)
    {
        juce::AudioProcessorValueTreeState::ParameterLayout l;
        const auto add = [&] (const juce::String& id, float value)
        {
            // Ids containing "freq" get a range of 0 to 20000, the others -100 to 100, wide enough
            // to hold the odd test values below without clamping.
            const bool frequency = id.contains ("freq");
            if (id != missingId)
                l.add (std::make_unique<juce::AudioParameterFloat> (
                    juce::ParameterID { id, 1 }, id,
                    juce::NormalisableRange<float> (frequency ? 0.0f : -100.0f, frequency ? 20000.0f : 100.0f), value));
        };
        // The fractions show how each setting is turned into text. Models and slopes are cut
        // toward zero (6.9 prints 6, -2.7 prints -2), frequencies are rounded (29.6 prints 30),
        // and a switch is on at 0.6 but off at 0.4.
        add ("eq_model", 6.9f);
        add ("eq_hq", 0.6f);
        add ("locut_en", 0.4f);
        add ("locut_freq", 29.6f);
        add ("locut_slope", -2.7f);
        add ("hicut_en", 1.0f);
        add ("hicut_freq", 15000.0f);
        add ("hicut_slope", 3.2f);
        for (int b = 0; b < 5; ++b)
        {
            const juce::String n (b);
            add ("eq_en" + n, b == 2 ? 0.0f : 1.0f);
            // Gives -1.5, -0.5, 0.5, 1.5 and 2.5 for the five bands, printed as -1, 0, 0, 1 and 2.
            // Rounding down would make the first two -2 and -1.
            add ("eq_type" + n, -1.5f + (float) b);
            add ("eq_freq" + n, 100.0f * (float) (b + 1));
            add ("eq_gain" + n, 1.25f * (float) b - 2.0f);
            add ("eq_q" + n, 0.7f + 0.13f * (float) b);
            add ("eq_wgt" + n, 10.0f * (float) b);
            add ("eq_wmode" + n, (float) (b % 2));
        }
        return l;
    }

    juce::AudioProcessorValueTreeState state;
};
} // namespace

TEST (AnalyserDiagnosticsText, AMissingParameterPrintsZeroOrOffAndAddsTheWarning)
{
    // The EQ settings line and the five band lines as printed when no parameter is missing; the
    // cases below describe single changes to them.
    const juce::String complete[] = {
        "eq config           : model 6  HQ on  locut off 30Hz sl-2  hicut on 15000Hz sl3",
        "  band 0 ON   type -1  f 100  g -2.0  q 0.70  weight 0.00  wmode 0",
        "  band 1 ON   type 0  f 200  g -0.8  q 0.83  weight 10.00  wmode 1",
        "  band 2 off  type 0  f 300  g 0.5  q 0.96  weight 20.00  wmode 0",
        "  band 3 ON   type 1  f 400  g 1.8  q 1.09  weight 30.00  wmode 1",
        "  band 4 ON   type 2  f 500  g 3.0  q 1.22  weight 40.00  wmode 0",
    };
    struct Case
    {
        const char* missing;
        int line;           // index into complete
        const char* before; // the text that changes
        const char* after;
    };
    // The first case leaves nothing out and checks the complete text without a warning. In the
    // "eq_en3" case the space after "ON" belongs to the text replaced, because both states take
    // three characters.
    const Case cases[] = {
        { "", 0, "", "" },
        { "eq_hq", 0, "HQ on", "HQ off" },
        { "hicut_en", 0, "hicut on", "hicut off" },
        { "eq_model", 0, "model 6", "model 0" },
        { "locut_slope", 0, "sl-2", "sl0" },
        { "hicut_freq", 0, "15000Hz", "0Hz" },
        { "eq_en3", 4, "band 3 ON ", "band 3 off" },
        { "eq_q2", 3, "q 0.96", "q 0.00" },
        { "eq_wgt4", 5, "weight 40.00", "weight 0.00" },
        { "eq_wmode1", 2, "wmode 1", "wmode 0" },
        { "eq_type0", 1, "type -1", "type 0" },
        { "eq_gain1", 2, "g -0.8", "g 0.0" },
    };

    juce::ScopedJuceInitialiser_GUI gui;
    MasteringChainProcessor processor;
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.missing);
        BareProcessor bare (c.missing);
        // The settings come from the bare state, while the processor is the full one. Declared
        // after bare, the analyser is destroyed before the state it refers to.
        FFTMeterComponent a (processor, bare.state);
        const auto lines = linesOf (a.getDiagnosticsText());
        const bool missing = juce::String (c.missing).isNotEmpty();
        ASSERT_EQ (lines.size(), missing ? 20u : 19u);
        // All six lines are compared in every case, so a missing parameter may change its own
        // figure and nothing else.
        for (int i = 0; i < 6; ++i)
        {
            auto expected = complete[i];
            if (i == c.line && missing)
                expected = expected.replace (c.before, c.after);
            EXPECT_EQ (lines[(size_t) (10 + i)], expected);
        }
        if (missing)
        {
            // The warning comes right after the bands and pushes the EQ curve line from index 16
            // to 17.
            EXPECT_EQ (lines[16], "  (warning: a parameter ID above could not be read)");
            EXPECT_TRUE (lines[17].startsWith ("eq curve            : "));
        }
        else
        {
            EXPECT_TRUE (lines[16].startsWith ("eq curve            : "));
        }
    }
}

// The line comes last and is left out while the stored text is empty, so the positions of the
// other lines never depend on it.
TEST (AnalyserDiagnosticsText, OverlaySnapshotLineOnlyWhenOneIsRecorded)
{
    TextRig rig;
    auto& a = *rig.analyser;
    EXPECT_EQ (linesOf (a.getDiagnosticsText()).size(), 19u);
    a.overlaySnapshot = "compose 3.1 ms, present 60.0 /s, stages mesh 0.20 / under 1.10 (2.0 up/s) / over 0.90 ms";
    const auto lines = linesOf (a.getDiagnosticsText());
    ASSERT_EQ (lines.size(), 20u);
    EXPECT_EQ (lines[19], "before this overlay : " + a.overlaySnapshot);
    EXPECT_TRUE (lines[18].startsWith ("native stages       : "));
}

//==================================================================================================
// Figures filled where they are measured

TEST (AnalyserDiagnosticsText, TheDrawingAndTickingFillTheFigures)
{
    TextRig rig;
    auto& a = *rig.analyser;
    // Power on, bypass off and a weighted, boosted band 0 make sure there is an EQ curve and a
    // weight curve to draw and measure.
    rig.set ("eq_power", 1.0f);
    rig.set ("eq_bypass", 0.0f);
    rig.set ("eq_wgt0", 60.0f);
    rig.set ("eq_en0", 1.0f);
    rig.set ("eq_gain0", 6.0f);

    // Message-thread ticks over more than a second.
    for (int i = 0; i < 80; ++i)
    {
        rig.nowMs += 1000.0 / 60.0;
        a.analyserTick();
    }
    EXPECT_NEAR (a.stats.ticksPerSecond.load(), 60.0f, 0.5f);

    // Paints, with the analyser's clock moving on every reading: the paint time, the EQ curve and the
    // stage costs are measured on this thread.
    a.clockMs = [&rig] { return rig.nowMs += 0.25; };
    // Three paints are three fade decisions, each either drawn or skipped, which is why the two
    // counters must add up to 3 below.
    for (int i = 0; i < 3; ++i)
        a.createComponentSnapshot (a.getLocalBounds(), true, 1.0f);
    // Puts back the clock that does not move by being read; otherwise readings inside the worker
    // frames would add time and spoil the 60 per second.
    a.clockMs = [&rig] { return rig.nowMs; };
    EXPECT_GT (a.stats.paintEmaMs.load(), 0.0);
    // The published copy must equal the value the painting code keeps for itself.
    EXPECT_DOUBLE_EQ (a.stats.paintEmaMs.load(), a.paintEmaMs);
    EXPECT_GT (a.stats.eqFrameMs.load(), 0.0);
    EXPECT_EQ (a.stats.routeMask.load(), a.eqWeightVariants);
    EXPECT_NE (a.eqWeightVariants, 0) << "a weighted band draws a weight curve";
    EXPECT_EQ (a.stats.glowBoxWidth.load(), a.eqGlowBounds.getWidth());
    EXPECT_EQ (a.stats.glowBoxHeight.load(), a.eqGlowBounds.getHeight());
    EXPECT_EQ (a.stats.glowStrips.load(), (int) a.eqGlowStrips.size());
    // Summed again from the strips in 64 bits, as the recorded area is, so the two can be compared
    // exactly.
    juce::int64 area = 0;
    for (const auto& strip : a.eqGlowStrips)
        area += (juce::int64) strip.getWidth() * strip.getHeight();
    EXPECT_EQ (a.stats.glowStripArea.load(), area);
    EXPECT_EQ (a.stats.glowBlits.load() + a.stats.glowBlitsSkipped.load(), 3);
    EXPECT_GT (a.stats.prepMs.load() + a.stats.bandsMs.load() + a.stats.eqMs.load(), 0.0);

    // Worker frames count as pumped ticks.
    a.workerMode = true;
    a.pointerOverForTesting = [] { return true; };
    // Called on this thread with the test's clock, for the same 1333 ms as the ticks above, so the
    // pumped rate must also come out at 60.
    for (int i = 0; i < 80; ++i)
    {
        rig.nowMs += 1000.0 / 60.0;
        a.runWorkerFrame (rig.nowMs);
    }
    a.workerMode = false;
    EXPECT_NEAR (a.stats.pumpedTicksPerSecond.load(), 60.0f, 0.5f);
}

//==================================================================================================
// Threads

TEST (AnalyserEngineTextThreads, TextsBuiltWhileTheWorkerAndTheSpectrumThreadRun)
{
    // No TextRig here: the analyser keeps its own clock, so time goes on by itself for the threads
    // involved.
    Device device (true);
    juce::ScopedJuceInitialiser_GUI gui;
    MasteringChainProcessor processor;
    processor.setRateAndBufferSizeDetails (48000.0, 512);
    FFTMeterComponent a (processor, processor.apvts);
    a.pointerOverForTesting = [] { return true; }; // every frame is wanted
    a.setSize (400, 200);

    // Adds up the text lengths so that the results are used; the last check shows that texts were
    // really built.
    size_t built = 0;
    const auto buildTexts = [&a, &built] (int count)
    {
        for (int i = 0; i < count; ++i)
            built += (size_t) (a.getDiagnosticsText().length() + a.getEngineStatusText().length());
    };

    // Message-thread frames: the spectrum thread renders while the texts are built.
    const int rendersBefore = a.spectrumRenders.load();
    // A limit of two minutes. If the spectrum thread stalls, the loop ends and the check after it
    // fails instead of the test hanging.
    const auto until = juce::Time::getMillisecondCounterHiRes() + 120000.0;
    while (a.spectrumRenders.load() < rendersBefore + 20 && juce::Time::getMillisecondCounterHiRes() < until)
    {
        // Called by hand in place of the display's refresh, to ask for the next frame.
        a.onVBlank();
        a.createComponentSnapshot (a.getLocalBounds(), true, 1.0f);
        buildTexts (2);
    }
    EXPECT_GE (a.spectrumRenders.load(), rendersBefore + 20);

    // Worker frames on both paths while the texts are built.
    a.setWorkerModeForTesting (true);
    // Choice 1 asks for the GPU path and 3 for the CPU image that is then presented. The choice is
    // changed while worker mode stays on.
    for (const int choice : { 1, 3 })
    {
        a.engineChoice = choice;
        const auto end = juce::Time::getMillisecondCounterHiRes() + 120000.0;
        int frames = 0;
        // Used only to recognise a new image, never followed. If a new image happens to get the
        // address of the last one, it is not counted and the loop goes on.
        const juce::ImagePixelData* last = nullptr;
        while (frames < 20 && juce::Time::getMillisecondCounterHiRes() < end)
        {
            a.onVBlank();
            buildTexts (1);
            // Guards the image against being replaced while it is looked at. It is taken after the
            // texts are built and released at the end of each pass, as a JUCE SpinLock cannot be
            // taken twice by the same thread.
            const juce::SpinLock::ScopedLockType sl (a.backingLock);
            if (a.backingImage.isValid() && a.backingImage.getPixelData() != last)
            {
                last = a.backingImage.getPixelData();
                ++frames;
            }
        }
        EXPECT_EQ (frames, 20) << "choice " << choice;
    }
    // Leaves worker mode before the analyser and the processor go out of scope.
    a.setWorkerModeForTesting (false);
    EXPECT_GT (built, 0u);
}
