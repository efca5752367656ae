#pragma once

#include <juce_audio_formats/juce_audio_formats.h>

#include <memory>
#include <string>

// A WAV file read in blocks as stereo: a mono file is fed to both channels. Reading past the end
// gives silence, which the latency trim relies on to flush the processor.
class WavInput
{
public:
    // Throws RenderError (runtime) when the file is missing, unreadable, not a WAV file, has no
    // usable sample rate or has other than one or two channels.
    explicit WavInput (const juce::File& file);

    double getSampleRate() const noexcept { return sampleRate; }
    int getNumChannels() const noexcept { return numChannels; }
    int64_t getLengthInFrames() const noexcept { return lengthInFrames; }

    // Fills channels 0 and 1 of dest from sample 0 with numFrames frames starting at startFrame.
    void readStereo (juce::AudioBuffer<float>& dest, int64_t startFrame, int numFrames);

private:
    std::unique_ptr<juce::AudioFormatReader> reader;
    double sampleRate = 0.0;
    int numChannels = 0;
    int64_t lengthInFrames = 0;
};

// A stereo 32-bit float WAV file, written to a temporary file beside the target and moved into
// place by commit(), so a failed render never leaves a truncated file under the target name.
class WavOutput
{
public:
    // Throws RenderError (runtime) when the file cannot be created.
    WavOutput (const juce::File& target, double sampleRate, int numChannels);
    ~WavOutput();

    void write (const juce::AudioBuffer<float>& source, int startSample, int numSamples);

    // Flushes, closes and renames; throws RenderError (runtime) on failure.
    void commit();

private:
    juce::File target;
    juce::TemporaryFile temp;
    std::unique_ptr<juce::AudioFormatWriter> writer;
};
