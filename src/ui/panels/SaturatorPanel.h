#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

#include "ui/editor/GrPeakHold.h"
#include "ui/editor/Tips.h"
#include "ui/foundation/ThreadedGauge.h"
#include "ui/foundation/VSyncPacer.h"
#include "ui/foundation/ValueHelpers.h"
#include "ui/panels/InputTrimStrip.h"

#include <array>
#include <atomic>
#include <functional>
#include <memory>

// The SAT unit panel. The editor holds it by value; the chain strip places it in its tab. Its 16 ms
// timer (also run from the display's v-blank) advances the meter ballistics and keeps the controls in
// line with the parameters.
class SaturatorPanel : public juce::Component, public juce::Timer, public kestal::tips::TipProvider
{
public:
    explicit SaturatorPanel (juce::AudioProcessorValueTreeState&);
    ~SaturatorPanel() override;

    void mouseMove (const juce::MouseEvent&) override;
    void mouseExit (const juce::MouseEvent&) override;
    void mouseDown (const juce::MouseEvent&) override;
    void mouseUp (const juce::MouseEvent&) override;
    void paint (juce::Graphics&) override;
    void resized() override;
    juce::String getTipKeyAt (juce::Point<int> position) override;
    void timerCallback() override;

    // With SOLO armed and no listen running: starts the listen (only the saturated signal is heard,
    // DRY/WET shows WET greyed). endDragListen ends a running one.
    void startDragListen();
    void endDragListen();

    // Model names and menu descriptions by sat_mode index, and the order of the menu and of the
    // click stepping (model ids).
    struct ModelName
    {
        const char* name;
        const char* description;
    };
    static const std::array<ModelName, 15> modelNames;
    static const std::array<int, 15> displayOrder;

    // Value texts of the knobs whose texts the panel supplies.
    static juce::String addText (double value);
    static double addValue (const juce::String&);
    static juce::String evenOddText (double value);
    static double evenOddValue (const juce::String&);
    static juce::String dryWetText (double value);
    static double dryWetValue (const juce::String&);
    static juce::String clipDriveText (double value);
    static double clipDriveValue (const juce::String&);

    // Menus and their result handlers (a shown menu hands its result to the handler asynchronously).
    juce::PopupMenu buildModeMenu() const;
    void handleModeMenuResult (int id);
    void showModeMenu();
    juce::PopupMenu buildSlopeMenu (const char* paramId) const;
    void handleSlopeMenuResult (const char* paramId, int id);
    void showSlopeMenu (const char* paramId, juce::TextButton& button);
    static void updateSlopeButtonText (juce::AudioProcessorValueTreeState&, const char* paramId, juce::TextButton&);

    void updateBandReadout();
    void updatePostReadout();

    // The model id one display position before (up) or after the given one, wrapping.
    static int steppedModelId (int currentId, bool up);

    // The meters: the GR bar (6 dB full scale) above the THD or CLIP bar, with their read-outs.
    static void paintClipThdReadout (juce::Graphics&, bool clipModel, juce::Rectangle<float> area, float reductionDb, float heldDb,
                                     float gaugeValue, float peak);
    // What the lower bar's read-out shows for a peak: "+35", "35" in clip models, "0" below 1.
    static juce::String gaugeReadoutText (bool clipModel, float peak);
    // The oversampling read-out for an oversamplingCombo id at the sample rate.
    static juce::String oversamplingText (int comboId, double sampleRate);
    // The panel face colour of the current theme.
    static juce::Colour faceColour();
    // The DRY/WET knob's fill for a position 0..1 along its range.
    static juce::Colour dryWetFillColour (double proportion);

    // Installed by the editor.
    std::function<void (bool)> onEmphasisDrag;
    std::function<void (bool)> onListenChanged;

    // Display values written by the editor's refresh.
    float reductionHeldDb = 0.0f;
    GrPeakHold reductionHold;

    juce::Slider driveKnob, addKnob, softnessKnob, emphasisKnob, punchKnob, sagKnob, dryWetKnob, makeupKnob;
    juce::Slider bandRangeSlider;
    juce::Slider bandLowSlider, bandHighSlider;
    juce::Slider postRangeSlider;
    juce::Slider postLowSlider, postHighSlider;
    juce::Slider evenOddKnob;
    juce::Label driveLabel, addLabel, softnessLabel, dryWetLabel, makeupLabel, evenOddLabel, modeLabel, emphasisLabel, punchLabel,
        sagLabel;
    FixedHyphenValueLabel bandReadout, postReadout;
    juce::ComboBox modelCombo;
    juce::ComboBox oversamplingCombo;
    juce::TextButton hqButton { "HQ" };
    juce::TextButton modelButton;
    juce::TextButton bandSlopeButton, postSlopeButton;
    juce::TextButton bandButton { "BAND" };
    juce::TextButton postButton { "POST" };
    juce::TextButton soloButton { "SOLO" };
    juce::ToggleButton bypassButton { "BYPASS" };
    bool listening = false;
    juce::AudioProcessorValueTreeState& apvts;
    InputTrimStrip trimStrip;

private:
    using SliderAttachment = juce::AudioProcessorValueTreeState::SliderAttachment;
    using ComboBoxAttachment = juce::AudioProcessorValueTreeState::ComboBoxAttachment;
    using ButtonAttachment = juce::AudioProcessorValueTreeState::ButtonAttachment;

    std::unique_ptr<SliderAttachment> driveAttachment, addAttachment, softnessAttachment, emphasisAttachment, punchAttachment,
        sagAttachment, dryWetAttachment, makeupAttachment, evenOddAttachment;
    std::unique_ptr<SliderAttachment> bandLowAttachment, bandHighAttachment, postLowAttachment, postHighAttachment;
    std::unique_ptr<ComboBoxAttachment> modelAttachment, oversamplingAttachment;
    std::unique_ptr<ButtonAttachment> bandAttachment, postAttachment, soloAttachment, bypassAttachment;
    std::unique_ptr<SliderAttachment> trimAttachment;

public:
    PanelBarGauge meterGauge;
    bool clipMode = false; // the model is SoftClip or HardClip
    bool bandSyncGuard = false, postSyncGuard = false;
    VSyncPacer vsyncPacer;

    // Display values written by the editor's refresh (0 while the saturator is inactive).
    float thdAmount = 0.0f;
    float driveLevel = 0.0f;
    float reductionDb = 0.0f;
    float clipAmount = 0.0f;

    // Meter state kept by the timer.
    float driveSmoothed = 0.0f;
    float heatLevel = 0.0f;
    float thdGlow = 0.0f;
    float reductionSmoothedDb = 0.0f;
    float gaugeValue = 0.0f;
    float gaugeSmoothed = 0.0f;
    float gaugePeak = 0.0f;
    int gaugePeakHoldTicks = 0;
    float animationPhase = 0.0f;

    // Screen areas (set by resized) and the hovered half of the model picture (0 none, 1 upper, 2 lower).
    juce::Rectangle<float> curveArea, modelArea, gaugeArea;
    int modelHoverZone = 0;
    // What the curve, model and gauge areas each show, at the finest step a picture of them can show;
    // the refresh repaints an area only when what it shows changed.
    enum PictureArea { curvePicture, modelPicture, gaugePicture, numPictureAreas };
    std::array<juce::uint64, numPictureAreas> pictureSignatures() const;
    std::array<juce::uint64, numPictureAreas> shownPictureSignatures {};
    bool pictureSignatureValid = false;

    // The meter state the gauge thread renders: stored by the capture hook on the message thread,
    // read by the update and render hooks on the gauge thread.
    std::atomic<float> capturedReductionDb { 0.0f }, capturedHeldDb { 0.0f }, capturedGaugeValue { 0.0f }, capturedPeak { 0.0f };
    std::atomic<bool> capturedClipMode { false };
    std::atomic<bool> gaugeDirty { false };

    // Monotonic clock (ms) of the refresh pacing and the "any mouse button held" query; replaceable
    // for tests.
    std::function<double()> clock = [] { return juce::Time::getMillisecondCounterHiRes(); };
    std::function<bool()> anyMouseButtonHeld;

private:
    void setupKnob (juce::Slider&, juce::Label&, const juce::String& caption, juce::uint32 fill);
    void setupRangeSlider (juce::Slider&);
    void syncRange (juce::Slider& low, juce::Slider& high, juce::Slider& range, juce::Label& readout, bool& guard);
    void rangeToEdges (juce::Slider& low, juce::Slider& high, juce::Slider& range, juce::Label& readout, bool& guard);
    void readoutEdited (FixedHyphenValueLabel&, juce::Slider& low, juce::Slider& high);
    void updateDryWetFill();
    void applyClipMode (bool clip);
    void advanceMeters();
    void controlDuties();
    void endListenIfReleased();
    void paintTransferCurve (juce::Graphics&);
    void paintModelPicture (juce::Graphics&);
    void paintOversamplingReadout (juce::Graphics&);

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (SaturatorPanel)
};
