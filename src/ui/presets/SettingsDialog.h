#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include "ui/foundation/DialogButtons.h"

#include <functional>
#include <memory>

// The settings-and-support dialog: an overlay inside the editor. Everything it reads or changes goes
// through its hooks, which the editor fills; a widget whose hook is empty is not shown.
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

    // What the SAVE LOG chooser is asked for.
    struct SaveChooserRequest
    {
        juce::String title;
        juce::File initialFile;
        juce::String pattern;
        int flags = 0;
    };
    // Shows a save chooser and hands the chosen file (an empty one when the user cancelled) to the
    // result function, later, on the message thread.
    using SaveChooserLauncher = std::function<void (const SaveChooserRequest&, std::function<void (const juce::File&)>)>;

    static constexpr int separatorOffset = 72; // panel top to the separator
    static constexpr int panelWidth = 500;
    static constexpr int panelHeight = separatorOffset + 182;
    static constexpr int statusIntervalMs = 250;

    explicit SettingsDialog (Hooks hooks);
    ~SettingsDialog() override;

    void mouseDown (const juce::MouseEvent&) override;
    void paint (juce::Graphics&) override;
    void resized() override;
    void timerCallback() override;

    // SAVE LOG: asks for a file and writes the support report into it.
    void saveLog();

    // The two status lines as drawn: "ACTIVE: " + the EQ helper status + the advice, and "ACTIVE: " +
    // the analyser's engine status.
    juce::String eqStatusLine() const;
    juce::String engineStatusLine() const;

    // "KESTAL_log_" + the local time as "%Y%m%d-%H%M%S" + ".txt".
    static juce::String defaultLogFileName (juce::Time localTime);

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

    // Seams: the local time of the default file name, and the chooser (empty: the system's save
    // chooser, kept in fileChooser while it is open).
    std::function<juce::Time()> currentTime = [] { return juce::Time::getCurrentTime(); };
    SaveChooserLauncher launchSaveChooser;

    // Text areas of the paint (dialog coordinates), set by resized.
    juce::Rectangle<int> separatorArea, engineStatusArea, eqStatusArea, messageArea;
    juce::Rectangle<int> engineLabelArea, priorityLabelArea, eqLabelArea;

private:
    void showEngineChoice();
    void showDisplayPriority();
    void showEqThreadsMode();
    void requestClose();
    // Whether the widget is shown (its hook is present).
    bool isShown (const juce::Component& c) const { return c.getParentComponent() == this && c.isVisible(); }

    JUCE_DECLARE_NON_COPYABLE (SettingsDialog)
};
