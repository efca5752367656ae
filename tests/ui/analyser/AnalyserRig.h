#pragma once

#include "processor/MasteringChainProcessor.h"
#include "ui/analyser/FFTMeterComponent.h"
#include "ui/foundation/FoundationTestSupport.h"
#include "ui/foundation/MasteringLookAndFeel.h"

#include <gtest/gtest.h>

#include <memory>

namespace kestal::test
{
// Sets a parameter from its plain value, as the host would; an unknown id fails the test.
inline void setPlain (MasteringChainProcessor& processor, const juce::String& id, float plain)
{
    auto* p = processor.apvts.getParameter (id);
    ASSERT_NE (p, nullptr) << id;
    p->setValueNotifyingHost (p->convertTo0to1 (plain));
}

// The processor and its analyser at the editor's analyser size (plot 1116 x 287 at (28, 26)), with the
// program's look as JUCE's default, for tests that draw the analyser's layers into pictures. With
// `prepare` the processor is prepared for 512-sample blocks at the rate, as in a host.
struct AnalyserRig
{
    explicit AnalyserRig (double sampleRate = 48000.0, bool prepare = true)
    {
        processor.setRateAndBufferSizeDetails (sampleRate, 512);
        if (prepare)
            processor.prepareToPlay (sampleRate, 512);
        analyser = std::make_unique<FFTMeterComponent> (processor, processor.apvts);
        analyser->setBounds (0, 0, 1172, 335);
    }

    void set (const juce::String& id, float plain) { setPlain (processor, id, plain); }

    // What a drawer paints into the plot, in a transparent picture of the analyser's size.
    template <typename Draw>
    juce::Image picture (Draw&& draw)
    {
        juce::Image image (juce::Image::ARGB, analyser->getWidth(), analyser->getHeight(), true, juce::SoftwareImageType());
        juce::Graphics g (image);
        draw (g, analyser->plotBounds());
        return image;
    }

    juce::ScopedJuceInitialiser_GUI gui;
    MasteringLookAndFeel lookAndFeel;
    ScopedDefaultLookAndFeel scopedLookAndFeel { lookAndFeel };
    MasteringChainProcessor processor;
    std::unique_ptr<FFTMeterComponent> analyser;
};
} // namespace kestal::test
