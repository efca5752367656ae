// The analyser's engine choice and display priority, its engine status line and its diagnostic text.

#include "ui/analyser/FFTMeterComponent.h"

#include "processor/DebugLog.h"

#include <cmath>
#include <cstdio>

namespace
{
// The position in this array is the choice number, so its order has to agree with the constants
// below and with the numbers that callers pass to setEngineChoice.
const char* const engineChoiceNames[] = { "AUTO", "GPU", "CPU", "GPU+CPU" };
// Number 1, the plain GPU choice, has no constant because nothing here compares against it; it
// takes the path left over once the others are tested.
constexpr int choiceAuto = 0, choiceCpu = 2, choiceGpuPlusCpu = 3;

// The clamp keeps the index inside the four names: 7 gives "GPU+CPU" and -1 gives "AUTO".
juce::String engineChoiceName (int choice) { return engineChoiceNames[juce::jlimit (0, 3, choice)]; }

// A fixed-point number with the given decimals; a value that rounds to zero prints without a sign.
juce::String fixed (double value, int decimals)
{
    // NaN and infinity print as zero, so the text stays numeric whatever a statistic holds.
    if (! std::isfinite (value))
        value = 0.0;
    // snprintf cuts the text at the buffer's size and still terminates it, so an enormous value is
    // shortened and cannot overrun.
    char text[64];
    std::snprintf (text, sizeof (text), "%.*f", decimals, value);
    juce::String s (text);
    // With two decimals -0.004 prints as "-0.00", which holds only these characters and loses its
    // sign; "-0.04" contains a 4 and keeps it.
    if (s.startsWithChar ('-') && s.containsOnly ("-0."))
        s = s.substring (1);
    return s;
}

// A plain decimal integer, truncated toward zero.
juce::String integer (double value)
{
    // Casting NaN or infinity to an integer is undefined, so both are answered before the cast.
    if (! std::isfinite (value))
        return "0";
    // The limits lie just inside the 64-bit range, which keeps the cast defined. A value of -2.7
    // gives -2, so callers that want the nearest integer round first.
    return juce::String ((juce::int64) juce::jlimit (-9.0e18, 9.0e18, value));
}

// A label padded to 20 characters and ": ".
juce::String label (const char* text) { return juce::String (text).paddedRight (' ', 20) + ": "; }
} // namespace

//==================================================================================================
// Setters

void FFTMeterComponent::setEngineChoice (int choice)
{
    // Clamped before the comparison, so an out-of-range number that lands on the current choice
    // counts as no change.
    choice = juce::jlimit (0, 3, choice);
    // Choosing the current engine again leaves a fall-back and its retry count as they are; only a
    // real change resets them.
    if (choice == engineChoice.load())
        return;

    // The choice and the whole retry state are stored before the attachment is updated and the
    // listener is told, so neither runs against half-reset values.
    engineChoice.store (choice);
    // A new choice starts the AUTO logic from scratch: a fall-back is forgotten, the GPU tried again.
    autoFellBack.store (false);
    slowFrameCount.store (0);
    gpuRetryCount = 0;
    // The retry time goes back to zero and the wait between retries to its starting 15 seconds.
    gpuRetryAtMs.store (0.0);
    gpuRetryBackoffMs.store (15000.0);
    // getEngineStatusText reports GPU NATIVE only while this flag is set, so a new choice gives
    // the native path another chance.
    nativeAllowed.store (true);
    appendDebugLog ("analyser engine choice -> " + engineChoiceName (choice));
    // A hook that has been set takes the place of the real attachment update; the two never run
    // together.
    if (gpuAttachmentForTesting)
        gpuAttachmentForTesting();
    else
        updateGpuAttachment();
    // Comes last, so a listener that reads the settings or the status text sees the new state.
    if (onSettingsChanged)
        onSettingsChanged();
}

void FFTMeterComponent::setDisplayPriority (int priority)
{
    // Any positive number means frame rate, zero or less means resolution.
    const int value = priority > 0 ? 1 : 0;
    if (value == displayPriority.load())
        return;

    // The adaptive scaling starts afresh with the new priority: full scale, no frames counted
    // since a change, and a cycle average of 16.6 ms, about one frame at 60 Hz.
    displayPriority.store (value);
    renderScale.store (1.0f);
    framesSinceScaleChange.store (0);
    frameIntervalEmaMs.store (16.6);
    appendDebugLog (juce::String ("display priority -> ") + (value == 1 ? "FRAME RATE" : "RESOLUTION"));
    if (onSettingsChanged)
        onSettingsChanged();
}

//==================================================================================================
// Status line

juce::String FFTMeterComponent::getEngineStatusText()
{
    // The order of the tests below decides the text, and the first that applies wins: CPU
    // selected, AUTO fallen back, no GPU renderer, a GPU error, and last the running GPU path.
    const int choice = juce::jlimit (0, 3, (int) engineChoice.load());
    const juce::String suffix = choice == choiceAuto ? " (AUTO)" : "";

    // Tested before any GPU state, so an old GPU error does not show up when the user has picked
    // the CPU.
    if (choice == choiceCpu)
        return "CPU - selected";

    // The fall-back flag counts only under AUTO. The retry note is added while fewer than three
    // retries have been counted and disappears at the third.
    if (choice == choiceAuto && autoFellBack.load())
        return juce::String ("CPU (AUTO) - GPU too slow on this display") + (gpuRetryCount < 3 ? " (will retry)" : "");

    // The worker thread is named here because without a GPU renderer it is the only thing that
    // tells the two CPU paths apart.
    if (! MetalRenderer::isSupported())
        return juce::String (workerMode.load() ? "CPU worker thread (no GPU)" : "CPU") + suffix + " - no GPU renderer on this system";

    // The error text is fetched once and that same string is tested and shown, so it cannot change
    // between the two.
    if (const auto reason = getLastGpuError(); reason.isNotEmpty())
        return "CPU" + suffix + " - " + reason;

    // Native needs all three conditions; GPU+CPU is hybrid by definition, even where the native
    // path would be allowed.
    const bool native = nativeAllowed.load() && ! nativePathSwitchedOff() && choice != choiceGpuPlusCpu;
    juce::String text = choice == choiceGpuPlusCpu ? juce::String ("GPU HYBRID (GPU+CPU)")
                                                   : juce::String (native ? "GPU NATIVE" : "GPU HYBRID") + suffix;
    if (rendererAttached.load())
    {
        const double rate = workerStats.presentsPerSecond.load (std::memory_order_relaxed);
        // Rounded first because integer() truncates: 59.7 shows as 60 fps, not 59.
        text << " - Metal: " << MetalRenderer::deviceName() << ", " << integer (std::round (rate)) << " fps";
    }
    else if (overlayOpen.load())
    {
        // An open overlay explains a detached renderer, so it is tested before the text falls back
        // to "starting".
        text << " - paused while this window is open";
    }
    else
    {
        text << " - starting";
    }
    return text;
}

//==================================================================================================
// Diagnostics

juce::String FFTMeterComponent::getDiagnosticsText()
{
    using S = AnalyserStatistics;
    juce::String t;
    // The line break is added here, so callers pass their text without one.
    const auto line = [&t] (const juce::String& text) { t << text << "\n"; };

    line (label ("analyser resolution") + (activeResolution.load() == 1 ? "HIGH RES (16384)" : "STANDARD (8192)"));
    line (label ("engine choice") + engineChoiceName (engineChoice.load()));
    line (label ("engine active") + getEngineStatusText());
    line (label ("metal supported") + (MetalRenderer::isSupported() ? "yes (" + MetalRenderer::deviceName() + ")" : juce::String ("no")));
    line (label ("vblank interval") + fixed (vblankPacer.intervalMs, 2) + " ms (measured)");

    {
        juce::String s = label ("paint cost EMA") + fixed (S::get (stats.paintEmaMs), 2) + " ms, quality tier "
                         + integer (S::get (stats.paintTier)) + "   tier changes " + integer (S::get (stats.tierChanges))
                         + " / worst tier " + integer (S::get (stats.worstTier)) + " / EMA worst "
                         + fixed (S::get (stats.paintEmaWorstMs), 1) + " ms";
        // A time of zero stands for no tier change so far; anything later is shown as an age, so
        // 12300 ms ago prints as 12.3 s.
        const double changedAt = S::get (stats.lastTierChangeMs);
        if (changedAt > 0.0)
            s << "  last change " << fixed ((clockMs() - changedAt) / 1000.0, 1) << " s ago";
        else
            s << "  no changes";
        line (s);
    }

    line (label ("tick rate") + fixed (S::get (stats.ticksPerSecond), 1) + " /s" + "   (supply: vblank "
          + fixed (S::get (stats.vblanksPerSecond), 1) + " /s, timer " + fixed (S::get (stats.timerTicksPerSecond), 1) + " /s, pump "
          + fixed (S::get (stats.pumpedTicksPerSecond), 1) + " /s)");
    // The relaxed loads give each figure on its own; numbers on one line may stem from slightly
    // different moments, which is good enough for a read-out.
    line (label ("present rate") + fixed (workerStats.presentsPerSecond.load (std::memory_order_relaxed), 1) + " /s" + "   skipped "
          + fixed (workerStats.skipsPerSecond.load (std::memory_order_relaxed), 1) + " /s");
    line (label ("snapshot cost EMA") + fixed (composeEmaMs.load (std::memory_order_relaxed), 2) + " ms" + "   render scale "
          + fixed (renderScale.load (std::memory_order_relaxed), 2) + "   cycle "
          + fixed (frameIntervalEmaMs.load (std::memory_order_relaxed), 1) + " ms");
    line (label ("over detail") + "prep " + fixed (S::get (stats.prepMs), 2) + " / chrome " + fixed (S::get (stats.chromeMs), 2)
          + " / accum " + fixed (S::get (stats.accumMs), 2) + " / bands " + fixed (S::get (stats.bandsMs), 2) + " / eq "
          + fixed (S::get (stats.eqMs), 2) + " / misc " + fixed (S::get (stats.miscMs), 2) + " / readout "
          + fixed (S::get (stats.readoutMs), 2) + " ms");

    // The EQ's settings; a parameter that cannot be read prints as 0 ("off") and raises the warning.
    bool missing = false;
    // The flag is captured by reference and is never cleared, so one failed lookup among all the
    // reads below is enough to raise the warning.
    const auto value = [this, &missing] (const juce::String& id) -> double
    {
        // getRawParameterValue returns null for an ID that the parameter tree does not know, hence
        // the test before the load.
        if (const auto* v = apvts.getRawParameterValue (id))
            return (double) v->load (std::memory_order_relaxed);
        missing = true;
        return 0.0;
    };
    const auto onOff = [&value] (const juce::String& id) { return juce::String (value (id) > 0.5 ? "on" : "off"); };

    line (label ("eq config") + "model " + integer (value ("eq_model")) + "  HQ " + onOff ("eq_hq") + "  locut " + onOff ("locut_en")
          + " " + fixed (value ("locut_freq"), 0) + "Hz sl" + integer (value ("locut_slope")) + "  hicut " + onOff ("hicut_en") + " "
          + fixed (value ("hicut_freq"), 0) + "Hz sl" + integer (value ("hicut_slope")));
    // Bands print as 0 to 4, matching the digit in the parameter IDs, while drawEqNodes numbers
    // the same bands 1 to 5 on the plot.
    for (int band = 0; band < 5; ++band)
    {
        const juce::String n (band);
        line ("  band " + n + (value ("eq_en" + n) > 0.5 ? " ON " : " off") + "  type " + integer (value ("eq_type" + n)) + "  f "
              + fixed (value ("eq_freq" + n), 0) + "  g " + fixed (value ("eq_gain" + n), 1) + "  q " + fixed (value ("eq_q" + n), 2)
              + "  weight " + fixed (value ("eq_wgt" + n), 2) + "  wmode " + integer (value ("eq_wmode" + n)));
    }
    // Has to follow the last use of value(), since the flag is complete only then.
    if (missing)
        line ("  (warning: a parameter ID above could not be read)");

    {
        const juce::int64 blits = stats.glowBlits.load (std::memory_order_relaxed);
        // Despite its name this is the number of frames whose glow had an empty box, as
        // drawEqCurve counts them. With 40 draws and 2 empty ones, total is 42 and done is 40,
        // printed as "40/42".
        const juce::int64 remaining = stats.glowBlitsSkipped.load (std::memory_order_relaxed);
        const juce::int64 total = blits + remaining, done = total - remaining;
        const int boxW = S::get (stats.glowBoxWidth), boxH = S::get (stats.glowBoxHeight), strips = S::get (stats.glowStrips);
        juce::String coverage;
        // An empty box has no coverage, and this test also keeps the division below from dividing
        // by zero.
        if (boxW < 1 || boxH < 1)
            coverage = "-";
        else if (strips == 0)
            coverage = "100%";
        else
            coverage = integer (std::round ((double) stats.glowStripArea.load (std::memory_order_relaxed) * 100.0 / ((double) boxW * boxH)))
                       + "%";

        juce::String s = label ("eq curve") + "rebuilds " + fixed (S::get (stats.eqRebuildsPerSecond), 1) + " /s   rebuild "
                         + fixed (S::get (stats.eqRebuildMs), 2) + " ms   per-frame " + fixed (S::get (stats.eqFrameMs), 2) + " (stroke "
                         + fixed (S::get (stats.eqStrokeMs), 2) + " blit " + fixed (S::get (stats.eqBlitMs), 2) + " fade "
                         + juce::String (done) + "/" + juce::String (total);
        // Appears once at least one empty frame has been counted, and then tells whether the
        // latest curve draw left the glow out.
        if (remaining >= 1)
            s << (S::get (stats.lastGlowSkipped) != 0 ? " SKIPPED" : " (no change)");
        // The mask is eqWeightVariants in hexadecimal: a weighted mid/side band gives 0x12, a
        // weighted left/right band 0xc, both together 0x1e.
        s << " box " << boxW << "x" << boxH << " strips " << strips << " " << coverage << ")" << " ms   route mask 0x"
          << juce::String::toHexString ((juce::uint32) S::get (stats.routeMask));
        line (s);
    }

    line (label ("eq detail") + "haze " + fixed (S::get (stats.hazeMs), 2) + " / cut " + fixed (S::get (stats.cutMs), 2) + " / strings "
          + fixed (S::get (stats.stringsMs), 2) + " / tails " + fixed (S::get (stats.tailsMs), 2) + " ms");
    line (label ("native stages") + "mesh " + fixed (workerStats.meshEmaMs.load (std::memory_order_relaxed), 2) + " / under "
          + fixed (workerStats.underEmaMs.load (std::memory_order_relaxed), 2) + " ("
          + fixed (workerStats.underRendersPerSecond.load (std::memory_order_relaxed), 1) + " up/s) / over "
          + fixed (workerStats.overEmaMs.load (std::memory_order_relaxed), 2) + " ms");

    // The line is left out while no earlier snapshot text has been stored.
    if (overlaySnapshot.isNotEmpty())
        line (label ("before this overlay") + overlaySnapshot);
    return t;
}
