#pragma once

#include "processor/MasteringChainProcessor.h"
#include "ui/editor/MasteringChainEditor.h"

#include <gtest/gtest.h>

#include <memory>
#include <vector>

namespace editortest
{
// Counts what the processor tells its host.
struct HostSpy : juce::AudioProcessorListener
{
    void audioProcessorParameterChanged (juce::AudioProcessor*, int index, float value) override
    {
        parameterChanges.push_back ({ index, value });
    }
    void audioProcessorChanged (juce::AudioProcessor*, const ChangeDetails& details) override
    {
        if (details.nonParameterStateChanged)
            ++stateChanges;
    }

    struct Change
    {
        int index;
        float value;
    };
    std::vector<Change> parameterChanges;
    int stateChanges = 0;

    int changesOf (const juce::AudioProcessorParameter* p) const
    {
        int n = 0;
        for (const auto& c : parameterChanges)
            if (p != nullptr && c.index == p->getParameterIndex())
                ++n;
        return n;
    }
};

// Gives the editors built in its scope a settable clock and display list, and restores the host
// machine's afterwards (with JUCE's own default look-and-feel and the theme that was current before:
// an editor makes its theme the process's current one, which views built without an editor paint in).
struct EditorEnvironment
{
    EditorEnvironment()
    {
        auto& env = MasteringChainEditor::environmentForNewEditors();
        env.clock = [this] {
            const double v = now;
            now += autoStepMs;
            return v;
        };
        env.displays = [this] { return displays; };
    }

    const int themeBefore = currentThemeIndex.load();

    ~EditorEnvironment()
    {
        MasteringChainEditor::environmentForNewEditors() = {};
        juce::LookAndFeel::setDefaultLookAndFeel (nullptr);
        currentThemeIndex.store (themeBefore);
    }

    // A display whose user area is w x h (the total area 24 px taller).
    void useDisplay (int w, int h)
    {
        juce::Displays::Display d {};
        d.totalArea = { 0, 0, w, h + 24 };
        d.userArea = { 0, 24, w, h };
        d.isMain = true;
        d.scale = 1.0;
        displays = { d };
    }

    double now = 1000.0;
    double autoStepMs = 0.0; // added after every reading
    juce::Array<juce::Displays::Display> displays;
};

// Runs the display refresh until the settle period is over (zoom tracking on).
inline void settle (MasteringChainEditor& editor, EditorEnvironment& env)
{
    for (int i = 0; i < 20 && ! editor.zoomTracking; ++i)
    {
        env.now += 20.0;
        editor.updateDisplays();
    }
    ASSERT_TRUE (editor.zoomTracking);
}
} // namespace editortest
