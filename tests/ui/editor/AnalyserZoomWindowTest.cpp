// The analyser's zoom slider in the real editor on a (virtual) display: the pointer reaches it through
// the window, as the window system delivers a drag, and the view follows its thumbs.
#include "ui/editor/EditorTestSupport.h"

#include "TestSupport.h"
#include "ui/foundation/FoundationTestSupport.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>

using editortest::EditorEnvironment;

namespace
{
bool haveDisplay()
{
    if (std::getenv ("DISPLAY") == nullptr || juce::Desktop::getInstance().getDisplays().getPrimaryDisplay() == nullptr)
        return false;
    kestal::test::installQuietXErrorHandler();
    return true;
}

// The editor in its own window; presses, drags and releases go through the window's peer.
struct ZoomWindow
{
    ZoomWindow()
    {
        env.useDisplay (2560, 1415);
        editor = std::make_unique<MasteringChainEditor> (processor);
        editor->addToDesktop (juce::ComponentPeer::windowIsTemporary);
        editor->setVisible (true);
        kestal::test::pumpMessages (50);
    }
    ~ZoomWindow()
    {
        editor->removeFromDesktop();
        editor.reset();
        kestal::test::pumpMessages (20);
    }

    juce::Slider& slider() { return editor->analyser.zoomSlider; }

    // Where the slider's position x (its own coordinates) lies in the window, on the slider's centre line.
    juce::Point<float> inWindow (float x)
    {
        return editor->getLocalPoint (&slider(), juce::Point<float> (x, (float) slider().getHeight() * 0.5f));
    }

    void send (juce::Point<float> at, juce::ModifierKeys mods)
    {
        time += 20;
        editor->getPeer()->handleMouseEvent (juce::MouseInputSource::InputSourceType::mouse, at, mods,
                                            juce::MouseInputSource::defaultPressure, juce::MouseInputSource::defaultOrientation, time);
        // The slider reports a dragged thumb asynchronously, as between real pointer events.
        for (int i = 0; i < 100 && juce::dispatchNextMessageOnSystemQueue (true); ++i)
        {
        }
    }

    // A left-button drag from one slider position to another, in steps of about 10 px.
    void drag (float fromX, float toX)
    {
        const juce::ModifierKeys left (juce::ModifierKeys::leftButtonModifier);
        send (inWindow (fromX), {});
        send (inWindow (fromX), left);
        const int moves = std::max (8, juce::roundToInt (std::abs (toX - fromX) / 10.0f));
        for (int i = 1; i <= moves; ++i)
            send (inWindow (fromX + (toX - fromX) * (float) i / (float) moves), left);
        send (inWindow (toX), {});
        time += 1000; // no double click with the next press
    }

    float position (double value) { return (float) slider().getPositionOfValue (value); }
    double logSpan() { return std::log (editor->analyser.fMax.load()) - std::log (editor->analyser.fMin.load()); }

    EditorEnvironment env;
    MasteringChainProcessor processor;
    std::unique_ptr<MasteringChainEditor> editor;
    juce::uint32 time = juce::Time::getMillisecondCounter();
};
} // namespace

TEST (AnalyserZoomWindow, ThumbsDraggedThroughTheWindowZoomAndPanTheView)
{
    if (! haveDisplay())
        GTEST_SKIP() << "no display";
    ZoomWindow w;
    auto& a = w.editor->analyser;
    auto& s = w.slider();
    ASSERT_NE (w.editor->getPeer(), nullptr);

    // Laid out under the frequency labels, across the plot, and the pointer lands on it there.
    ASSERT_TRUE (s.isShowing());
    EXPECT_EQ (s.getBounds(), juce::Rectangle<int> (28, a.plotArea.getBottom() + 14, a.plotArea.getWidth(), 8));
    EXPECT_EQ (w.editor->getComponentAt (w.inWindow (w.position (s.getMaxValue())).roundToInt()), &s);
    ASSERT_EQ (a.fMin.load(), 10.0f);
    ASSERT_EQ (a.fMax.load(), 48000.0f);
    const double ln48k = std::log (48000.0);
    // At start the thumbs show the view the editor opened with.
    EXPECT_NEAR (s.getMinValue(), std::log (10.0) / ln48k, 1.0e-3);
    EXPECT_EQ (s.getMaxValue(), 1.0);

    struct Step
    {
        const char* name;
        int thumb;   // 0 middle, 1 min, 2 max
        float pixels; // how far it is dragged
    };
    const Step steps[] = {
        { "max thumb left", 2, -300.0f },
        { "min thumb right", 1, 200.0f },
        { "middle left, the span kept", 0, -120.0f },
        { "middle right, the span kept", 0, 60.0f },
        { "min thumb onto the max thumb", 1, 2000.0f },
        { "middle at the narrowest span, to the far left", 0, -3000.0f },
    };
    for (const auto& step : steps)
    {
        SCOPED_TRACE (step.name);
        const double lo = s.getMinValue(), hi = s.getMaxValue();
        const double span = w.logSpan();
        const float from = w.position (step.thumb == 0 ? s.getValue() : step.thumb == 1 ? lo : hi);
        w.drag (from, from + step.pixels);

        // The view is the slider's: fMin and fMax at its thumbs on the log axis, the middle between.
        const double newLo = s.getMinValue(), newHi = s.getMaxValue();
        EXPECT_NEAR (std::log (a.fMin.load()), std::max (0.0, newLo * ln48k), 1.0e-3);
        EXPECT_NEAR (std::log (a.fMax.load()), newHi * ln48k, 1.0e-3);
        EXPECT_NEAR (s.getValue(), (newLo + newHi) / 2.0, 0.001) << "on the slider's steps";
        EXPECT_GE (newHi - newLo, 0.1 - 1.0e-9) << "never narrower than a tenth";
        switch (step.thumb)
        {
            case 2:
                EXPECT_EQ (newLo, lo);
                EXPECT_LT (newHi, hi - 0.05) << "the max thumb moved left";
                break;
            case 1:
                EXPECT_EQ (newHi, hi);
                EXPECT_GT (newLo, lo + 0.02) << "the min thumb moved right";
                break;
            default:
                EXPECT_NEAR (w.logSpan(), span, 1.0e-3) << "a pan keeps the span";
                EXPECT_NE (newLo, lo) << "the view moved";
                break;
        }
    }
    EXPECT_EQ (s.getMinValue(), 0.0) << "the pan stops at the left end";
    EXPECT_EQ (a.fMin.load(), 1.0f);

    kestal::test::writeSnapshot (w.editor->createComponentSnapshot (w.editor->getLocalArea (&a, a.getLocalBounds())), "analyser_zoom_slider");
}
