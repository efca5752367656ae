/*
 * Exercises MetalRenderer through return codes, error texts and pixels, first offscreen and then
 * attached to a real window. The device switch is static and shared by the whole process, so tests
 * that render turn it on for their own span, and the first test counts on it being off. Offscreen
 * tests pass meshes and layers to renderOffscreen and read the returned image. Window tests attach
 * to a component, submit frames and wait until none is in flight before they read the shown frame.
 * In the return codes 0 means accepted, 1 busy and 2 failed, with the reason in lastError.
 */
#include "ui/foundation/MetalRenderer.h"

#include "FoundationTestSupport.h"
#include "TestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

using namespace kestal::test;

namespace
{
// Switches the renderer device on for one scope.
struct ScopedDevice
{
    ScopedDevice() { MetalRenderer::setDeviceAvailable (true); }
    // This also runs when a failed ASSERT leaves the test early, so the device does not stay on
    // for later tests.
    ~ScopedDevice() { MetalRenderer::setDeviceAvailable (false); }
};

juce::Colour px (const juce::Image& im, int x, int y) { return im.getPixelAt (x, y); }

gfx::TraceMeshes oneTriangleOneSegment()
{
    // Fill vertices hold x, y and a colour. The long side lies on x + y = 32: the centre of pixel
    // (8, 8) sums to 17 and is inside, that of (26, 26) sums to 53 and is outside.
    gfx::TraceMeshes m;
    // A red triangle in the upper left, a green horizontal segment 4 px wide along y = 40.
    m.fillsUnder = { { 4, 4, 1, 0, 0, 1 }, { 28, 4, 1, 0, 0, 1 }, { 4, 28, 1, 0, 0, 1 } };
    // The 2.0 after the two end points is half the stroke's width, the halfW of the coverage
    // formula used below.
    m.strokes = { { 10, 40, 50, 40, 2.0f, 0, 1, 0, 1, 0 } };
    m.plotRect = { 0, 0, 64, 64 };
    return m;
}
} // namespace

TEST (MetalRenderer, WithoutDeviceOrWindowEveryCallFailsWithItsText)
{
    EXPECT_FALSE (MetalRenderer::isSupported());
    EXPECT_TRUE (MetalRenderer::deviceName().isEmpty());

    MetalRenderer r;
    juce::Image frame (juce::Image::ARGB, 16, 16, true);
    EXPECT_EQ (r.presentImage (frame), 2);
    EXPECT_EQ (r.lastError(), "not attached");
    EXPECT_EQ (r.renderNative ({}, {}, {}, 16, 16, {}, 0), 2);
    EXPECT_EQ (r.lastError(), "not attached");

    juce::Component noWindow;
    EXPECT_FALSE (r.attach (noWindow));
    EXPECT_EQ (r.lastError(), "no peer");
    EXPECT_FALSE (r.isAttached());

    juce::Image out;
    // Offscreen rendering needs no window, so the missing device is reported here, not the missing
    // attachment.
    EXPECT_FALSE (r.renderOffscreen ({}, {}, {}, 16, 16, out));
    EXPECT_EQ (r.lastError(), "no Metal device");
}

TEST (MetalRenderer, OffscreenTriangleAndSegmentPixels)
{
    ScopedDevice device;
    MetalRenderer r;
    juce::Image out;
    ASSERT_TRUE (r.renderOffscreen (oneTriangleOneSegment(), {}, {}, 64, 64, out));
    EXPECT_TRUE (r.lastError().isEmpty());
    ASSERT_EQ (out.getWidth(), 64);

    EXPECT_EQ (px (out, 8, 8).getARGB(), 0xFFFF0000u);   // inside the triangle
    EXPECT_EQ (px (out, 26, 26).getARGB(), 0xFF000000u); // beyond its long side: cleared to black
    // Across the segment the coverage is 1 - smoothstep (halfW - 0.75, halfW + 0.75, distance), sampled
    // at pixel centres.
    const auto coverage = [] (double d) {
        // With a half width of 2 the edge ramps from distance 1.25 to 2.75. Row 40 has d = 0.5 and
        // full coverage, row 41 has d = 1.5 and about 0.926, row 42 has d = 2.5 and about 0.074,
        // and row 43 is past the ramp.
        const double k = std::clamp ((d - 1.25) / 1.5, 0.0, 1.0);
        return 1.0 - k * k * (3.0 - 2.0 * k);
    };
    for (int y = 35; y <= 45; ++y)
    {
        const double d = std::abs (y + 0.5 - 40.0);
        EXPECT_NEAR (px (out, 30, y).getGreen(), 255.0 * coverage (d), 1.0) << y;
        EXPECT_EQ (px (out, 30, y).getRed(), 0) << y;
    }
    // Round caps: the end lies at x = 50.
    EXPECT_NEAR (px (out, 51, 40).getGreen(), 255.0 * coverage (std::hypot (1.5, 0.5)), 1.0);
    // This pixel's centre is about 4.5 px past the end, outside the cap's reach of 2.75.
    EXPECT_EQ (px (out, 54, 40).getARGB(), 0xFF000000u);
    writeSnapshot (out, "renderer_offscreen_triangle_segment");
}

TEST (MetalRenderer, LayersOrderAndScissor)
{
    ScopedDevice device;
    MetalRenderer r;
    juce::Image under (juce::Image::ARGB, 64, 64, true), over (juce::Image::ARGB, 64, 64, true);
    under.clear (under.getBounds(), juce::Colours::blue);
    over.clear ({ 0, 0, 64, 8 }, juce::Colour (0x80FFFFFF)); // translucent band over everything

    auto meshes = oneTriangleOneSegment();
    meshes.plotRect = { 0, 0, 20, 64 }; // scissor: x < 21
    juce::Image out;
    ASSERT_TRUE (r.renderOffscreen (meshes, under, over, 64, 64, out));
    EXPECT_EQ (px (out, 40, 30).getARGB(), 0xFF0000FFu); // under layer
    EXPECT_EQ (px (out, 10, 12).getARGB(), 0xFFFF0000u); // geometry over the under layer
    // The centre sums to 24.5 + 6.5 = 31, so without the scissor the triangle would show here and
    // blue would drop to about half.
    EXPECT_NEAR (px (out, 24, 6).getRed(), 128, 3);      // triangle cut by the scissor: band over blue
    EXPECT_GE (px (out, 24, 6).getBlue(), 253);
    EXPECT_EQ (px (out, 30, 40).getARGB(), 0xFF0000FFu); // segment cut by the scissor
    EXPECT_EQ (px (out, 15, 40).getARGB(), 0xFF00FF00u);
    const auto band = px (out, 40, 4);                    // over layer blended last
    EXPECT_NEAR (band.getRed(), 128, 2);
    EXPECT_NEAR (band.getBlue(), 255, 1);

    // Empty geometry: only the layers, whatever the plot rectangle.
    juce::Image plain;
    ASSERT_TRUE (r.renderOffscreen ({}, {}, {}, 64, 64, plain)); // layers kept from the last upload
    EXPECT_EQ (px (plain, 10, 30).getARGB(), 0xFF0000FFu);
}

// These need a window, so they run under a virtual display (ctest runs them with xvfb-run).
class MetalRendererWindow : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // DISPLAY is tested first, so JUCE's desktop is not asked for its displays when there is
        // none. The skip returns before the window is created.
        if (std::getenv ("DISPLAY") == nullptr || juce::Desktop::getInstance().getDisplays().getPrimaryDisplay() == nullptr)
            GTEST_SKIP() << "no display";
        installQuietXErrorHandler();
        window.setBounds (0, 0, 200, 120);
        window.addToDesktop (juce::ComponentPeer::windowAppearsOnTaskbar);
        window.setVisible (true);
        content.setBounds (20, 10, 100, 60);
        window.addAndMakeVisible (content);
        MetalRenderer::setDeviceAvailable (true);
    }
    void TearDown() override
    {
        // TearDown also runs after a skip, hence the check that the window is on the desktop. Each
        // test's local renderer is already destroyed by now.
        MetalRenderer::setDeviceAvailable (false);
        if (window.isOnDesktop())
            window.removeFromDesktop();
    }
    bool waitForFramesDone (MetalRenderer& r)
    {
        return pumpMessagesUntil ([&r] { return r.framesInFlight() == 0; }, 3000);
    }
    // content is declared last and so destroyed first, which takes it out of its parent while
    // window still exists.
    juce::Component window, content;
};

TEST_F (MetalRendererWindow, AttachOverlaysTheComponentAndDegenerateSizesFail)
{
    MetalRenderer r;
    ASSERT_TRUE (r.attach (content)) << r.lastError();
    ASSERT_NE (r.hostView(), nullptr);
    EXPECT_EQ (r.hostView()->getParentComponent(), &window);
    EXPECT_EQ (r.hostView()->getBounds(), juce::Rectangle<int> (20, 10, 100, 60));
    // Both start as true, so a false result can only come from the call.
    bool clicks = true, childClicks = true;
    r.hostView()->getInterceptsMouseClicks (clicks, childClicks);
    EXPECT_FALSE (clicks);
    EXPECT_EQ (window.getComponentAt (50, 30), &content); // clicks reach the component below

    EXPECT_EQ (r.renderNative ({}, {}, {}, 7, 60, {}, 0), 2);
    EXPECT_EQ (r.lastError(), "degenerate size");
    EXPECT_EQ (r.presentImage ({}), 2);
    EXPECT_EQ (r.lastError(), "invalid frame");

    content.setBounds (30, 20, 80, 50);
    r.updateFrame (content);
    EXPECT_EQ (r.hostView()->getBounds(), juce::Rectangle<int> (30, 20, 80, 50));
    // Detaching takes the host view out of the window again and leaves content as its one child.
    r.detach();
    EXPECT_FALSE (r.isAttached());
    EXPECT_EQ (window.getNumChildComponents(), 1);
}

TEST_F (MetalRendererWindow, TwoFramesInFlightMakeTheRendererBusy)
{
    MetalRenderer r;
    ASSERT_TRUE (r.attach (content));
    // While the hold is on, frames stay counted as in flight even after they are painted, so the
    // limit of two is reached whatever the timing.
    r.setHoldFrameCompletion (true);
    juce::Image frame (juce::Image::ARGB, 100, 60, true);
    frame.clear (frame.getBounds(), juce::Colours::orange);
    EXPECT_EQ (r.presentImage (frame), 0);
    EXPECT_EQ (r.presentImage (frame), 0);
    EXPECT_EQ (r.presentImage (frame), 1);
    // Native rendering shares the limit with presentImage.
    EXPECT_EQ (r.renderNative ({}, frame, {}, 100, 60, {}, 0), 1);
    EXPECT_TRUE (r.lastError().isEmpty()); // busy is not an error
    pumpMessagesUntil ([&r] { return r.hostView()->paintedFrames() > 0; }, 3000);
    EXPECT_EQ (r.framesInFlight(), 2);

    // Lifting the hold lets both frames complete, and the renderer then accepts a new one.
    r.setHoldFrameCompletion (false);
    ASSERT_TRUE (waitForFramesDone (r));
    EXPECT_EQ (r.presentImage (frame), 0);
    ASSERT_TRUE (waitForFramesDone (r));
    EXPECT_EQ (r.hostView()->shownFrame().getPixelAt (50, 30).getARGB(), 0xFFFFA500u);
}

TEST_F (MetalRendererWindow, ChromeLayerIsReusedWhileItsStampHolds)
{
    MetalRenderer r;
    ASSERT_TRUE (r.attach (content));
    juce::Image chromeA (juce::Image::ARGB, 100, 60, true), chromeB (juce::Image::ARGB, 100, 60, true),
        wrongSize (juce::Image::ARGB, 50, 60, true);
    chromeA.clear ({ 0, 0, 10, 10 }, juce::Colours::red);
    chromeB.clear ({ 0, 0, 10, 10 }, juce::Colours::yellow);
    wrongSize.clear ({ 0, 0, 10, 10 }, juce::Colours::white);

    // Submits a frame with nothing but the chrome layer and waits for it, so the pixel read
    // belongs to this call and not to an earlier frame. Pixel (5, 5) lies inside the 10 by 10
    // coloured corner.
    const auto corner = [&] (const juce::Image& chrome, int stamp) {
        EXPECT_EQ (r.renderNative ({}, {}, {}, 100, 60, chrome, stamp), 0);
        EXPECT_TRUE (waitForFramesDone (r));
        return r.hostView()->shownFrame().getPixelAt (5, 5).getARGB();
    };
    EXPECT_EQ (corner (chromeA, 5), 0xFFFF0000u);
    EXPECT_EQ (corner (chromeB, 5), 0xFFFF0000u); // same stamp: the uploaded layer is reused
    EXPECT_EQ (corner (chromeB, 6), 0xFFFFFF00u);
    EXPECT_EQ (corner (wrongSize, 7), 0xFF000000u); // another size: not drawn
}
