#pragma once

// What the editor's and the unit panels' tests share: a chain processor with its editor on the test's
// clock, parameter writes, the debug log's lines, and pictures of a component written into the build
// folder in a chosen theme.

#include "processor/DebugLog.h"
#include "processor/MasteringChainProcessor.h"
#include "ui/editor/EditorTestSupport.h"
#include "ui/foundation/FoundationTestSupport.h"
#include "ui/foundation/MasteringLookAndFeel.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>

namespace kestal::test
{
// Sets one of the chain's parameters from its plain value, as the host would; the parameter must exist.
inline void setChainParam (MasteringChainProcessor& p, const char* id, float plainValue)
{
    auto* param = p.apvts.getParameter (id);
    ASSERT_NE (param, nullptr) << id;
    param->setValueNotifyingHost (param->convertTo0to1 (plainValue));
}

// Lines of the debug log written since the last clear, without their time prefix, that contain `part`.
inline juce::StringArray logLinesWith (const juce::String& part)
{
    juce::StringArray found;
    for (const auto& line : DebugLogRing::instance().snapshot())
        if (line.contains (part))
            found.add (line.fromFirstOccurrenceOf (" ", false, false));
    return found;
}

// Whether a display is there to open windows on.
inline bool haveDisplay()
{
    return std::getenv ("DISPLAY") != nullptr && juce::Desktop::getInstance().getDisplays().getPrimaryDisplay() != nullptr;
}

// One editor on its own processor, on the test's clock and displays.
struct ChainEditorFixture
{
    editortest::EditorEnvironment env;
    MasteringChainProcessor processor;
    MasteringChainEditor editor { processor };

    // One display refresh, stepMs after the last.
    void refresh (double stepMs = 20.0)
    {
        env.now += stepMs;
        editor.updateDisplays();
    }
};

// The look the pictures are taken in: a look-and-feel installed as the default, in one theme, for one
// scope.
struct ThemedLook
{
    explicit ThemedLook (int themeIndex) : theme (themeIndex)
    {
        lf.themeIndex = themeIndex;
        lf.applyThemePalette();
    }
    MasteringLookAndFeel lf;
    ScopedDefaultLookAndFeel installed { lf };
    ScopedTheme theme;
};

// A component painted whole, with its children, at a scale.
inline juce::Image paintWhole (juce::Component& c, float scale = 1.0f)
{
    juce::Image image (juce::Image::ARGB, (int) std::ceil ((float) c.getWidth() * scale), (int) std::ceil ((float) c.getHeight() * scale), true);
    juce::Graphics g (image);
    g.addTransform (juce::AffineTransform::scale (scale));
    c.paintEntireComponent (g, false);
    return image;
}

// The same, written into the build folder under a name.
inline juce::Image snapshotWhole (juce::Component& c, const juce::String& name, float scale = 2.0f)
{
    auto image = paintWhole (c, scale);
    writeSnapshot (image, name);
    return image;
}
} // namespace kestal::test
