#pragma once

#include "RenderOptions.h"
#include "RenderSummary.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <memory>

class MasteringChainProcessor;

// The host's transport during an offline render: playing from sample 0 at 120 bpm in 4/4.
class RenderPlayHead : public juce::AudioPlayHead
{
public:
    static constexpr double bpm = 120.0;

    void prepare (double newSampleRate) { sampleRate = newSampleRate; }
    void setPosition (int64_t newTimeInSamples) { timeInSamples = newTimeInSamples; }

    juce::Optional<PositionInfo> getPosition() const override;

private:
    double sampleRate = 44100.0;
    int64_t timeInSamples = 0;
};

// One render of one file, run on the message thread the way a host drives a plug-in: construct the
// processor, restore state / preset / parameters, prepare at the file's rate, process in blocks with
// a play head, write the output, optionally save the state.
class RenderSession
{
public:
    explicit RenderSession (RenderOptions options);
    ~RenderSession();

    // Throws RenderError on bad input or failure; the output file appears only on success.
    RenderSummary run();

private:
    void configureProcessor();
    void prepareProcessor (double sampleRate);

    RenderOptions options;
    std::unique_ptr<MasteringChainProcessor> processor;
    RenderPlayHead playHead;
};
