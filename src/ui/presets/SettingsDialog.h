#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include "ui/foundation/DialogButtons.h"

#include <functional>
#include <memory>

// The settings-and-support dialog: an overlay inside the editor. Everything it reads or changes goes
// through its hooks, which the editor fills.
class SettingsDialog : public juce::Component, public juce::Timer
{
public:
    struct Hooks
    {
        std::function<int()> getAnalyserEngine;
        std::function<void (int)> setAnalyserEngine;
        std::function<juce::String()> getAnalyserEngineStatus;
        std::function<int()> getDisplayPriority;
        std::function<void (int)> setDisplayPriority;
        std::function<juce::String()> buildSupportReport;
        std::function<int()> getEqThreadsMode;
        std::function<void (int)> setEqThreadsMode;
        std::function<juce::String()> getEqThreadsStatus;
        std::function<bool (juce::String&)> openUserManual;
    };

    explicit SettingsDialog (Hooks hooks);
    ~SettingsDialog() override;

    void mouseDown (const juce::MouseEvent&) override;
    void paint (juce::Graphics&) override;
    void resized() override;
    void timerCallback() override;

    std::function<void()> onClose; // asks the owner to delete the dialog
    Hooks hooks;
    juce::Rectangle<int> panelBounds;
    DlgButton closeButton { "CLOSE", 3 };
    EngineChip engineAutoChip { "AUTO" }, engineGpuChip { "GPU" }, engineGpuCpuChip { "GPU+CPU" }, engineCpuChip { "CPU" };
    EngineChip resolutionChip { "RESOLUTION" }, frameRateChip { "FRAME RATE" };
    EngineChip eqAutoChip { "AUTO" }, eqOnChip { "ON" }, eqOffChip { "OFF" };
    DlgButton saveLogButton { "SAVE LOG", 2 };
    DlgButton manualButton { "MANUAL", 2 };
    std::unique_ptr<juce::FileChooser> fileChooser;
    juce::String statusMessage;
    juce::String engineStatusText;
};
