/*
 * Turns the figures gathered during one render into a report, either as aligned text lines for a
 * person or as one JSON object for a script. Both forms read the same fields and change none, so
 * they can be called in any order once the render has filled them in. Readings that may be absent
 * pass through two small helpers, which round a present value and give an absent one a fixed form:
 * words in the text, null in the JSON.
 */
#include "RenderSummary.h"

#include <juce_core/juce_core.h>

#include <cmath>
#include <cstdio>

namespace
{
// Meter figures to a thousandth of a dB (the readings are single-precision values); -0 prints as 0.
double roundedDb (double v)
{
    // For example, -0.0004 rounds to -0, and adding 0.0 turns that into plain 0.
    return std::round (v * 1000.0) / 1000.0 + 0.0;
}

// An empty reading becomes a void var, which is written as null, so the key stays present and
// differs from a real 0 dB.
juce::var jsonDb (const std::optional<double>& v)
{
    return v ? juce::var (roundedDb (*v)) : juce::var();
}

// The format must consume exactly one double, since it goes straight to snprintf.
std::string textDb (const std::optional<double>& v, const char* unit, const char* format = "%.1f")
{
    if (! v)
        return "not measured";
    char number[64];
    std::snprintf (number, sizeof (number), format, roundedDb (*v));
    return std::string (number) + " " + unit;
}
} // namespace

std::optional<double> RenderSummary::realtimeFactor() const
{
    // Guards the division: 10 s of audio in 0.5 s of CPU time gives 20, while zero CPU time gives
    // no figure.
    if (cpuSeconds <= 0.0)
        return std::nullopt;
    return audioSeconds() / cpuSeconds;
}

std::string RenderSummary::toText() const
{
    char line[256];
    std::string s;
    const auto add = [&] (const char* fmt, auto... args)
    {
        // Output beyond 255 characters is cut off here, so strings of unbounded length, such as
        // the paths, are appended directly instead.
        std::snprintf (line, sizeof (line), fmt, args...);
        s += line;
    };

    s += "input:       " + inputPath + "\n";
    s += "output:      " + outputPath + "\n";
    add ("format:      %.0f Hz, %s input, stereo 32-bit float output\n", sampleRate,
         inputChannels == 1 ? "mono" : "stereo");
    // Tests whether a seed is present, not its value, so seed 0 still reports random sizes.
    if (varyBlocksSeed)
        add ("blocks:      %lld calls, random sizes 1..%d (seed %lld)\n", (long long) blocks, blockSize,
             (long long) *varyBlocksSeed);
    else
        add ("blocks:      %lld calls of up to %d frames\n", (long long) blocks, blockSize);
    add ("mode:        %s\n", offline ? "offline (non-realtime)" : "realtime");
    // 480 samples at 48000 Hz print as 10.000 ms; an unset rate prints 0 instead of dividing by
    // zero.
    add ("latency:     %d samples (%.3f ms)%s\n", latencySamples,
         sampleRate > 0.0 ? 1000.0 * latencySamples / sampleRate : 0.0,
         latencyTrimmed ? ", trimmed from the output" : ", not trimmed");
    if (latencySamplesAtEnd != latencySamples)
        add ("             changed to %d samples during the render\n", latencySamplesAtEnd);
    add ("frames:      %lld written (%.3f s), %lld processed\n", (long long) frames, audioSeconds(),
         (long long) framesProcessed);
    add ("cpu:         %.4f s in processBlock\n", cpuSeconds);
    if (const auto rtf = realtimeFactor())
        add ("speed:       %.1f x real time\n", *rtf);
    else
        s += "speed:       not measurable (no CPU time recorded)\n";
    s += "loudness:    integrated " + textDb (outIntegratedLufs, "LUFS") + ", range " + textDb (outLraLu, "LU")
         + ", max momentary " + textDb (outMaxMomentaryLufs, "LUFS") + ", max short-term "
         + textDb (outMaxShortTermLufs, "LUFS") + "\n";
    s += "true peak:   " + textDb (outTruePeakDbtp, "dBTP", "%.2f") + " (largest over the render)\n";
    s += "max GR:      compressor " + textDb (compGrMaxDb, "dB", "%.2f") + ", limiter "
         + textDb (limiterGrMaxDb, "dB", "%.2f") + "\n";
    return s;
}

std::string RenderSummary::toJson() const
{
    auto* obj = new juce::DynamicObject();
    // The var holds a counted reference to the object, so obj stays valid until root goes out of
    // scope and needs no delete.
    const juce::var root (obj);

    obj->setProperty ("latency_samples", latencySamples);
    obj->setProperty ("sample_rate", sampleRate);
    obj->setProperty ("block_size", blockSize);
    // The casts on 64-bit counts pick var's int64 constructor, as int64_t may be a different type
    // on some platforms.
    obj->setProperty ("frames", (juce::int64) frames);
    obj->setProperty ("cpu_seconds", cpuSeconds);
    if (const auto rtf = realtimeFactor())
        obj->setProperty ("realtime_factor", *rtf);
    else
        obj->setProperty ("realtime_factor", juce::var()); // null
    obj->setProperty ("blocks", (juce::int64) blocks);
    obj->setProperty ("offline", offline);
    obj->setProperty ("trim_latency", latencyTrimmed);
    obj->setProperty ("latency_samples_end", latencySamplesAtEnd);
    obj->setProperty ("vary_blocks_seed", varyBlocksSeed ? juce::var ((juce::int64) *varyBlocksSeed) : juce::var());
    obj->setProperty ("frames_processed", (juce::int64) framesProcessed);
    obj->setProperty ("audio_seconds", audioSeconds());
    obj->setProperty ("input_channels", inputChannels);
    obj->setProperty ("input", juce::String (inputPath));
    obj->setProperty ("output", juce::String (outputPath));
    obj->setProperty ("out_integrated_lufs", jsonDb (outIntegratedLufs));
    obj->setProperty ("out_lra_lu", jsonDb (outLraLu));
    obj->setProperty ("out_max_momentary_lufs", jsonDb (outMaxMomentaryLufs));
    obj->setProperty ("out_max_shortterm_lufs", jsonDb (outMaxShortTermLufs));
    obj->setProperty ("out_true_peak_dbtp", jsonDb (outTruePeakDbtp));
    obj->setProperty ("comp_gr_max_db", jsonDb (compGrMaxDb));
    obj->setProperty ("limiter_gr_max_db", jsonDb (limiterGrMaxDb));

    // The true argument keeps the whole object on one line.
    return juce::JSON::toString (root, true).toStdString();
}
