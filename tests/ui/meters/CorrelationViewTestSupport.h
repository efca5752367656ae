#pragma once

#include "processor/MasteringChainProcessor.h"
#include "ui/meters/CorrelationView.h"

#include <gtest/gtest.h>

#include <cmath>
#include <map>
#include <vector>

// A stereo image view on its own processor, for the view's tests.
namespace kestal::test::imageview
{
inline double fakeNowMs = 0.0;
inline double fakeClock() { return fakeNowMs; }

inline void setParam (MasteringChainProcessor& p, const char* id, float plainValue)
{
    auto* param = p.apvts.getParameter (id);
    ASSERT_NE (param, nullptr) << id;
    param->setValueNotifyingHost (param->convertTo0to1 (plainValue));
}

// Parameter writes and gestures the processor reports to its host, by parameter index.
struct GestureSpy : juce::AudioProcessorListener
{
    void audioProcessorParameterChanged (juce::AudioProcessor*, int index, float) override { ++writes[index]; }
    void audioProcessorChanged (juce::AudioProcessor*, const ChangeDetails&) override {}
    void audioProcessorParameterChangeGestureBegin (juce::AudioProcessor*, int index) override { ++begins[index]; }
    void audioProcessorParameterChangeGestureEnd (juce::AudioProcessor*, int index) override { ++ends[index]; }
    std::map<int, int> writes, begins, ends;
    void clear()
    {
        writes.clear();
        begins.clear();
        ends.clear();
    }
};

// A view on its own processor, visible, with the pacer on the test clock and the timer stopped.
struct TestView
{
    explicit TestView (double rate = 48000.0, int width = 1172, int height = 335)
    {
        processor.setRateAndBufferSizeDetails (rate, 512);
        view.stopTimer();
        view.vsyncPacer.clock = &fakeClock;
        view.setSize (width, height);
        view.setVisible (true);
        processor.addListener (&spy);
    }
    ~TestView() { processor.removeListener (&spy); }

    juce::MouseEvent at (juce::Point<float> pos, int clicks = 1)
    {
        const auto now = juce::Time::getCurrentTime();
        return juce::MouseEvent (juce::Desktop::getInstance().getMainMouseSource(), pos,
                                 juce::ModifierKeys (juce::ModifierKeys::leftButtonModifier), 1.0f, 0, 0, 0, 0, &view, &view, now, pos,
                                 now, clicks, false);
    }

    void click (juce::Point<float> p)
    {
        view.mouseDown (at (p));
        view.mouseUp (at (p));
    }

    int indexOf (const char* id) { return processor.apvts.getParameter (id)->getParameterIndex(); }

    // Publishes a snapshot pair into one of the processor's records, as the audio thread does.
    static void publish (StereoSnapshot& s, const std::vector<float>& l, const std::vector<float>& r)
    {
        s.sequence.fetch_add (1);
        s.left = l;
        s.right = r;
        s.sequence.fetch_add (1);
    }

    // Publishes the same pair before and after WIDE.
    void publishBoth (const std::vector<float>& l, const std::vector<float>& r)
    {
        publish (processor.snapshotBeforeWide, l, r);
        publish (processor.snapshotAfterWide, l, r);
    }

    // The picture at a render scale: a full render, or a partial one under the clip to the live area
    // drawn over the given image.
    juce::Image render (float scale = 1.0f)
    {
        juce::Image image (juce::Image::ARGB, juce::roundToInt ((float) view.getWidth() * scale),
                           juce::roundToInt ((float) view.getHeight() * scale), true, juce::SoftwareImageType());
        juce::Graphics g (image);
        g.addTransform (juce::AffineTransform::scale (scale));
        view.renderImage (g, false);
        return image;
    }

    void renderPartialOver (juce::Image& image)
    {
        juce::Graphics g (image);
        juce::Rectangle<int> live;
        {
            const juce::SpinLock::ScopedLockType sl (view.layoutLock);
            live = view.liveArea;
        }
        g.reduceClipRegion (live);
        view.renderImage (g, true);
    }

    MasteringChainProcessor processor;
    CorrelationView view { processor, processor.apvts };
    GestureSpy spy;
};

inline std::vector<float> sine (double hz, double amplitude, double rate, double phase = 0.0)
{
    std::vector<float> v (8192);
    for (int i = 0; i < 8192; ++i)
        v[(size_t) i] = (float) (amplitude * std::sin (2.0 * juce::MathConstants<double>::pi * hz * i / rate + phase));
    return v;
}
} // namespace kestal::test::imageview
