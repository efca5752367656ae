#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include "ui/editor/Tips.h"
#include "ui/foundation/VSyncPacer.h"

#include <array>
#include <functional>
#include <limits>

// The loudness panel: integrated loudness against a target, LRA, true peak, total gain reduction and
// latency, with the LDNS switch, the target menu, two hold-mode buttons and APPLY TARGET. The editor
// writes the measured values and keeps its settings.
class MatchPanel : public juce::Component, public juce::Timer, public kestal::tips::TipProvider
{
public:
    MatchPanel();
    ~MatchPanel() override;

    void mouseDoubleClick (const juce::MouseEvent&) override;
    void paint (juce::Graphics&) override;
    void resized() override;
    juce::String getTipKeyAt (juce::Point<int> position) override;
    void timerCallback() override;

    // The LDNS switch (the measurement keeps running).
    void setLoudnessEnabled (bool enabled);

    // Loudness targets by index: 0 none, then -9, -14, -16 and -23 LUFS.
    static constexpr std::array<float, 5> targetLevelLufs { 0.0f, -9.0f, -14.0f, -16.0f, -23.0f };
    static constexpr std::array<const char*, 5> targetButtonTexts { "OFF", "-9 LUFS", "-14 LUFS", "-16 LUFS", "-23 LUFS" };
    static constexpr std::array<const char*, 5> targetDescriptions { "no target", "loud streaming / club", "Spotify / YouTube / Tidal",
                                                                     "Apple Music", "EBU R128 broadcast" };

    // The colour of the integrated read-out against the target, and the difference text ("↓0.4").
    juce::Colour getLoudnessReadoutColour() const;
    juce::String formatTargetDifference() const;

    // The target menu, its result and how it is opened (asynchronously, under the target button).
    juce::PopupMenu buildLoudMenu() const;
    void handleLoudMenuResult (int result);
    void showLoudMenu();
    // The menu's result handler; it does nothing once the panel is gone.
    static std::function<void (int)> loudMenuHandler (juce::Component::SafePointer<MatchPanel>);

    // One read-out cell: caption over a value centred by its ink.
    void drawReadoutRow (juce::Graphics&, juce::Rectangle<float> cell, const juce::String& caption, const juce::String& value,
                         juce::Colour colour, bool truePeakCell) const;

    // Texts the cells show.
    juce::String integratedText() const;
    juce::String loudnessRangeText() const;
    juce::String truePeakText() const;
    juce::String totalGrText() const;
    juce::String latencyMsText() const;
    juce::String latencyDetailText() const;
    float shownTruePeakDb() const noexcept { return truePeakMode == 0 ? truePeakMaxDb : truePeakDb; }
    float shownTotalGrDb() const noexcept { return grMode == 0 ? totalGrMaxDb : totalGrDb; }

    // Callbacks installed by the editor.
    std::function<void()> onResetMeasurement;
    juce::int32 measureMode = 0; // LoudnessMeterMode 0..2
    std::function<void (float deltaDb)> onApplyTarget;
    std::function<void()> onSettingsChanged;

    juce::int64 lastReadoutKey = std::numeric_limits<juce::int64>::min();
    juce::String lastReadoutText;
    // The read-out texts as last made, and the values they were made from.
    juce::String readoutText;
    std::array<juce::uint64, 6> readoutTextInputs {};
    bool readoutTextInputsValid = false;
    juce::Rectangle<float> truePeakArea, totalGrArea, latencyArea, loudnessArea;

    // Display values written by the refresh.
    juce::int32 latencySamples = 0;
    double sampleRate = 44100.0;
    float truePeakDb = -100.0f;
    float totalGrDb = 0.0f;
    float blinkPhase = 0.0f;
    float integratedLufs = -100.0f;
    float loudnessRangeLu = 0.0f;

    std::function<void (bool)> onLoudnessEnabledChanged;
    juce::TextButton ldnsButton { "LDNS" };
    bool loudnessEnabled = true;
    juce::int32 targetIndex = 2; // LoudnessTarget 0..4: -14 LUFS
    juce::TextButton targetButton { "-14 LUFS" };
    juce::int32 truePeakMode = 0; // 0 MAX, 1 HOLD
    juce::int32 grMode = 0;       // 0 MAX, 1 LIVE
    float truePeakMaxDb = -100.0f;
    float totalGrMaxDb = 0.0f;
    juce::TextButton truePeakModeButton { "MAX" };
    juce::TextButton grModeButton { "MAX" };
    juce::TextButton applyButton { "APPLY TARGET" };
    float appliedOffsetDb = 0.0f;
    bool applyArmed = false;
    VSyncPacer pacer;

private:
    int clampedTarget() const noexcept;
    void applyTarget();
    void toggleTruePeakMode();
    void toggleGrMode();

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (MatchPanel)
};
