#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

#include "ui/panels/EqBandColours.h"
#include "ui/panels/InputTrimStrip.h"

#include <array>
#include <functional>
#include <memory>

// The EQ unit panel: a header with the input trim, the filter model, the amount scale, HQ and SOLO;
// the LO CUT and HI CUT rows; and five band columns (LOW, LO-MID, MID, HI-MID, HIGH). Every control
// is bound to a parameter; the panel holds no audio state. The editor holds it by value; the chain
// strip places it in its tab.
//
// Each choice parameter lives in a hidden, zero-size combo box with an attachment; a caption button
// shows the choice and opens a menu whose result selects the combo's item; the combo's change
// rewrites the caption.
class EQPanel : public juce::Component, public juce::Timer
{
public:
    // The band gain knob: dragging lands on multiples of dragStep unless Shift is held; a set
    // onDoubleClick replaces the slider's own double-click.
    class StepDragSlider : public juce::Slider
    {
    public:
        double dragStep = 0.0;
        std::function<void()> onDoubleClick;

        void mouseDoubleClick (const juce::MouseEvent&) override;
        double snapValue (double attemptedValue, DragMode) override;
    };

    // A LO CUT or HI CUT row.
    struct CutControls
    {
        juce::TextButton enableButton;
        juce::Slider freqSlider;
        juce::ComboBox slopeCombo;
        juce::TextButton slopeButton;
        std::unique_ptr<juce::AudioProcessorValueTreeState::ButtonAttachment> enableAttachment;
        std::unique_ptr<juce::AudioProcessorValueTreeState::SliderAttachment> freqAttachment;
        std::unique_ptr<juce::AudioProcessorValueTreeState::ComboBoxAttachment> slopeAttachment;
    };

    // One band column.
    struct BandControls
    {
        juce::Slider freqSlider;
        juce::Slider qSlider;
        StepDragSlider gainSlider;
        juce::TextButton enableButton;
        juce::TextButton typeButton;
        juce::ComboBox typeCombo;
        juce::Slider weightSlider;
        juce::TextButton weightModeButton;
        juce::RangedAudioParameter* weightModeParam = nullptr;
        std::unique_ptr<juce::ParameterAttachment> weightModeAttachment;
        std::unique_ptr<juce::AudioProcessorValueTreeState::SliderAttachment> weightAttachment;
        std::unique_ptr<juce::AudioProcessorValueTreeState::SliderAttachment> freqAttachment;
        std::unique_ptr<juce::AudioProcessorValueTreeState::SliderAttachment> gainAttachment;
        std::unique_ptr<juce::AudioProcessorValueTreeState::SliderAttachment> qAttachment;
        std::unique_ptr<juce::AudioProcessorValueTreeState::ButtonAttachment> enableAttachment;
        std::unique_ptr<juce::AudioProcessorValueTreeState::ComboBoxAttachment> typeAttachment;
    };

    explicit EQPanel (juce::AudioProcessorValueTreeState&);
    ~EQPanel() override;

    void paint (juce::Graphics&) override;
    void paintOverChildren (juce::Graphics&) override;
    void resized() override;
    void timerCallback() override;

    // Drag listen: while SOLO is on, a grabbed band or cut control makes the processor play only that
    // filter's change. Codes: 0 to 4 a band, -2 LO CUT, -3 HI CUT.
    void startDragListen (int code);
    void endDragListen();

    // Re-binds the band knobs when the model family changes and locks HQ under LINEAR.
    void applyModelBindings();
    // The double-click on a band's gain knob: flips the gain (or partial amount) between 0 and the
    // remembered value.
    void updateBandAmountParam (int band, bool partial);
    void showModelMenu();
    void showBandTypeMenu (int band);
    void showSlopeMenu (CutControls&);
    static void addModelItem (juce::PopupMenu&, int id, int currentId);

    // The menus as shown, and the handlers their results go to. A handler keeps only a safe pointer
    // to the panel and does nothing once the panel is gone.
    juce::PopupMenu buildModelMenu() const;
    std::function<void (int)> modelMenuHandler();
    juce::PopupMenu buildBandTypeMenu (int band) const;
    std::function<void (int)> bandTypeMenuHandler (int band);
    // An empty menu when the row's slope parameter is missing or not a choice.
    juce::PopupMenu buildSlopeMenu (const CutControls&) const;
    std::function<void (int)> slopeMenuHandler (CutControls&);

    void updateScaleDisplay();
    // The centre label of the band's weight knob ("C", "L35", "S13" ...).
    void weightModeLabel (int band);
    void setupCutButton (juce::TextButton&, const juce::String& caption);

    // Caption texts, and the model descriptions (UTF-8) and menu sections.
    static const std::array<const char*, 13> modelNames;
    static const std::array<const char*, 13> modelDescriptions;
    static const std::array<const char*, 12> shapeNames;
    static const std::array<const char*, 5> bandNames;

    // The band frequency knobs' value from typed text: "1.5k" and "1.5 khz" give 1500, "-3" gives -3.
    static double parseBandFrequency (const juce::String& text);
    // The panel face colour of the current theme.
    static juce::Colour faceColour();
    // A row caption of the background, reading upwards, centred on (cx, cy).
    static void drawRowLabel (juce::Graphics&, const juce::String& text, float cx, float cy);

    juce::Image backgroundCache;
    float backgroundScale = 0.0f;
    juce::int64 backgroundKey = -1;
    std::function<void (int)> listenCallback;
    juce::AudioProcessorValueTreeState& apvts;
    juce::ComboBox modelCombo;
    juce::TextButton modelButton;
    juce::Label modeLabel;
    std::unique_ptr<juce::AudioProcessorValueTreeState::ComboBoxAttachment> modelAttachment;
    juce::TextButton soloButton { "SOLO" };
    std::unique_ptr<juce::AudioProcessorValueTreeState::ButtonAttachment> soloAttachment;
    juce::TextButton hqButton { "HQ" };
    juce::TextButton scaleButton { "x1" };
    juce::ComboBox scaleCombo;
    std::unique_ptr<juce::AudioProcessorValueTreeState::ButtonAttachment> hqAttachment;
    std::unique_ptr<juce::AudioProcessorValueTreeState::ComboBoxAttachment> scaleAttachment;
    bool dragListening = false;
    CutControls loCut, hiCut;
    bool isPartialModel = false;
    float* gainMemory = nullptr;          // the processor's five remembered gains; set by the editor
    float* partialAmountMemory = nullptr; // the processor's five remembered partial amounts
    juce::int32 bindingMode = -1;         // -1 none yet, 0 gain models, 1 PARTIAL models, 2 LINEAR
    bool hqLocked = false;
    float hqBlinkPhase = 1.0f; // at rest: the locked HQ button is disabled and never blinks
    std::array<BandControls, 5> bands;
    juce::ToggleButton bypassToggle { "BYPASS" };
    std::unique_ptr<juce::AudioProcessorValueTreeState::ButtonAttachment> bypassAttachment;
    InputTrimStrip trimStrip;
    std::unique_ptr<juce::AudioProcessorValueTreeState::SliderAttachment> trimAttachment;

    // Whether any mouse button is held now; the timer ends a drag listen once none is. Replaceable
    // for tests.
    std::function<bool()> anyMouseButtonHeld = [] {
        return juce::ModifierKeys::getCurrentModifiersRealtime().isAnyMouseButtonDown();
    };
    // Number of background renders so far.
    int backgroundRenderCount = 0;

private:
    void setupCutRow (CutControls&, const char* enableId, const char* freqId, const char* slopeId, int side, int code);
    void setupBand (int band);
    void renderBackground (float scale, juce::int64 key);
    void setListenParameter (float value);
    juce::RangedAudioParameter* slopeParameter (const CutControls&) const;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (EQPanel)
};
