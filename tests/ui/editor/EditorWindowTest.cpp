#include "ui/editor/EditorTestSupport.h"

#include "ui/foundation/FoundationTestSupport.h"

#include <cstdlib>

// The editor on a real (virtual) display at two zooms; the pictures go to snapshots/ui/.
TEST (EditorFrameWindow, HeaderAtTwoZooms)
{
    if (std::getenv ("DISPLAY") == nullptr || juce::Desktop::getInstance().getDisplays().getPrimaryDisplay() == nullptr)
        GTEST_SKIP() << "no display";
    kestal::test::installQuietXErrorHandler();

    struct Case
    {
        double zoom;
        int w, h;
        const char* caption;
        const char* file;
    };
    const Case cases[] = { { 1.0, 1320, 832, "100 %", "editor_zoom_100" }, { 0.8, 1056, 666, "80 %", "editor_zoom_80" } };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.file);
        editortest::EditorEnvironment env;
        env.useDisplay (3000, 2000);
        MasteringChainProcessor processor;
        processor.uiZoomScale.store (c.zoom);
        MasteringChainEditor editor (processor);
        editor.addToDesktop (0);
        editor.setVisible (true);
        EXPECT_NE (editor.getPeer(), nullptr);
        EXPECT_EQ (editor.getWidth(), c.w);
        EXPECT_EQ (editor.getHeight(), c.h);
        EXPECT_EQ (editor.zoomButton.getButtonText(), c.caption);

        const auto image = editor.createComponentSnapshot (editor.getLocalBounds(), true, 1.0f);
        kestal::test::writeSnapshot (image, c.file);

        // The header controls drew at their scaled places: the zoom button's plate differs from the
        // editor background, the area left of the logo does not.
        const auto background = image.getPixelAt (700, c.h / 2);
        const auto zoomCentre = juce::Point<double> (1253 + 30, 9 + 12) * c.zoom;
        int differing = 0;
        for (int dy = -8; dy <= 8; ++dy)
            for (int dx = -20; dx <= 20; ++dx)
                if (image.getPixelAt ((int) zoomCentre.x + dx, (int) zoomCentre.y + dy) != background)
                    ++differing;
        EXPECT_GT (differing, 50) << "zoom button not drawn at its place";
        editor.removeFromDesktop();
    }
}
