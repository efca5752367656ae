#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

#include "ui/editor/GrPeakHold.h"
#include "ui/editor/Tips.h"
#include "ui/foundation/VSyncPacer.h"
#include "ui/panels/InputTrimStrip.h"

#include <array>
#include <functional>
#include <memory>
#include <vector>

// The DE-DYN unit panel: two dynamic bands (D1 on the de_ parameters, D2 on de2_), each with six
// knobs, a shape mode, a phase mode, a stereo weight and HQ, and between the two bands' rows a display
// of the reduction each band applies across frequency. The editor holds it by value; the chain strip
// places it in its tab. Message thread only.
class DeEsserPanel : public juce::Component, public juce::Timer, public kestal::tips::TipProvider
{
public:
    explicit DeEsserPanel (juce::AudioProcessorValueTreeState&);
    ~DeEsserPanel() override;

    void mouseDown (const juce::MouseEvent&) override;
    void mouseDrag (const juce::MouseEvent&) override;
    void mouseUp (const juce::MouseEvent&) override;
    void mouseDoubleClick (const juce::MouseEvent&) override;
    void paint (juce::Graphics&) override;
    void paintOverChildren (juce::Graphics&) override {}
    void resized() override;
    void timerCallback() override;
    juce::String getTipKeyAt (juce::Point<int> position) override;

    // The SOLO audition while a control is held: with SOLO armed and no audition running, auditions
    // the band (-1 below 0, 0 for D1, 1 above); endDragListen ends a running one.
    void startDragListen (int band);
    void endDragListen();

    // The mode menu of a band, and what its result does (1-9 select that mode; anything else, or a
    // panel that has gone, nothing).
    juce::PopupMenu buildModeMenu (int band) const;
    void showModeMenu (int band);
    static void handleModeMenuResult (juce::Component::SafePointer<DeEsserPanel> panel, int band, int result);

    // Captions of the phase button and of the weight knob's centre.
    void phaseLabel (int band);
    void weightLabel (int band);
    // Places one band's header and control rows.
    void layoutBand (int band, juce::Rectangle<int> header, juce::Rectangle<int> controls);

    // MAX GR texts: knob value 0..1 to "INF" or the limit in dB, and typed text back to the value.
    static juce::String maxGrText (double value);
    // The FREQ read-out in a form that fits its narrow column: "250Hz", "7.0k", "12.5k".
    static juce::String frequencyText (double hz);
    static double maxGrValue (const juce::String& text);
    // The weight knob's centre label for a weight and its domain ("C", "L40", "S25" ...).
    static juce::String weightText (double weight, bool midSide);
    // The panel face colour of the current theme.
    static juce::Colour faceColour();

    // Mode names by DynEqMode index (combo id = index + 1).
    static const std::array<const char*, 9> modeNames;

    // One band's shape as the display draws it, in natural-log frequency units.
    enum class ShapeKind
    {
        plainPeak,
        flatTopPeak,
        hiShelf,
        loShelf,
        spAdapt
    };

    // A band's live curve as the display draws it: a count (7 or 0), section centres (Hz) and gains (dB).
    struct LiveShape
    {
        juce::int32 count = 0;
        std::array<float, 7> freqHz {};
        std::array<float, 7> gainDb {};
    };

    struct BandShape
    {
        ShapeKind kind = ShapeKind::plainPeak;
        float depth = 0.0f; // dB of reduction, at least 0
        float lnF = 0.0f;
        float sigmaPeak = 0.1f, halfFlat = 0.05f, sigmaSkirt = 0.04f, sigmaShelf = 0.05f;
        LiveShape live;
    };

    // The shape parameters of a mode index (DynEqMode) at a frequency, width and depth.
    static BandShape makeBandShape (int modeIndex, float freqHz, float bw, float depthDb, const LiveShape& live);
    // The depth (dB of reduction) of a band's shape at natural-log frequency l.
    static float bandShapeDepth (const BandShape&, float l);

    // The band display's range; RESET and a double-click bring back 20 Hz .. 40000 Hz, 0 .. 18 dB.
    struct DisplayView
    {
        float minHz = 20.0f, maxHz = 40000.0f, topDb = 0.0f, bottomDb = 18.0f;
    };

    static constexpr float lnMinHz = 2.9957323f;   // ln 20
    static constexpr float lnMaxHz = 10.596635f;   // ln 40000
    static constexpr float minLogSpan = 0.7600903f; // ln 2000 / 10
    static constexpr float maxLogSpan = 7.6009026f; // ln 2000

    // Installed by the editor: the auditioned band, -1 when an audition ends.
    std::function<void (int band)> onListenBand;

    juce::AudioProcessorValueTreeState& apvts;

    std::array<juce::Slider, 2> freqKnob, threshKnob, ratioKnob, bwKnob, maxGrKnob, speedKnob;
    std::array<juce::Label, 2> freqLabel, threshLabel, ratioLabel, bwLabel, maxGrLabel, speedLabel;
    juce::ToggleButton bypassButton { "BYPASS" };
    std::array<juce::ComboBox, 2> modeCombo;
    std::array<juce::TextButton, 2> modeButton;
    std::array<juce::Label, 2> modeLabel;
    std::array<juce::TextButton, 2> phaseButton;
    std::array<juce::Slider, 2> weightKnob;
    std::array<juce::Label, 2> weightCaption;
    std::array<juce::TextButton, 2> linkButton;
    std::array<juce::TextButton, 2> weightModeButton;
    std::array<std::function<void()>, 2> weightLabelRefresh;
    std::array<juce::TextButton, 2> hqButton;
    std::array<bool, 2> hqNotNeeded { false, false };
    // The session rate the HQ buttons' captions were made for.
    double hqCaptionRate = -1.0;
    // The per-band parameters the refresh reads at every tick, and the listen switch, resolved once
    // (the tree's parameters live as long as it does).
    static constexpr std::array<const char*, 4> tickSuffixes { "en", "hq", "wmode", "phase" };
    std::array<std::array<juce::RangedAudioParameter*, 4>, 2> tickParameters {};
    juce::RangedAudioParameter* listenParameter = nullptr;
    juce::TextButton soloButton { "SOLO" };
    juce::TextButton resetButton { "RESET" };

private:
    using SliderAttachment = juce::AudioProcessorValueTreeState::SliderAttachment;
    using ComboBoxAttachment = juce::AudioProcessorValueTreeState::ComboBoxAttachment;
    using ButtonAttachment = juce::AudioProcessorValueTreeState::ButtonAttachment;

    std::unique_ptr<SliderAttachment> trimAttachment;
    // Per band: thresh, freq, ratio, bw, reduction, transient, weight.
    std::array<std::array<std::unique_ptr<SliderAttachment>, 7>, 2> knobAttachments;
    std::array<std::unique_ptr<ComboBoxAttachment>, 2> modeAttachment;
    std::array<std::unique_ptr<ButtonAttachment>, 2> linkAttachment, hqAttachment;
    std::unique_ptr<ButtonAttachment> soloAttachment, bypassAttachment;

public:
    InputTrimStrip trimStrip;

    // Display values written by the editor's refresh.
    std::array<LiveShape, 2> bandLiveShape {};
    bool dragListenActive = false;
    juce::int32 listenBand = -1;
    std::array<float, 2> bandGrHeldDb { 0.0f, 0.0f };
    std::array<GrPeakHold, 2> bandGrHold {};
    std::array<float, 2> bandGrNowDb { 0.0f, 0.0f };

    // Display geometry, view and mouse state.
    std::array<juce::Rectangle<int>, 2> bandSwitchArea {};
    juce::Rectangle<float> displayArea;
    DisplayView displayView;
    bool zoomBoxArmed = false, zoomBoxShown = false;
    juce::Point<float> zoomBoxStart;
    juce::Rectangle<float> zoomBox;
    bool dragActive = false, dragPans = false;
    juce::Point<float> dragStart;
    DisplayView dragStartView;
    float anchorLogHz = 0.0f, anchorX = 0.5f, anchorDb = 0.0f, anchorY = 0.5f;

    VSyncPacer vsyncPacer;

    // Number of attachments made (23 with every DE-DYN parameter present).
    int attachmentCount() const;

    // Monotonic clock (ms) of the refresh pacing and the "any mouse button held" query; replaceable
    // for tests.
    std::function<double()> clock = [] { return juce::Time::getMillisecondCounterHiRes(); };
    std::function<bool()> anyMouseButtonHeld;

    // One band's shape and marker in the display.
    void paintBandDisplay (juce::Graphics&, int band);

    // The display's mapping of the current view.
    struct Mapping
    {
        float x, y, w, h, lnLo, lnHi, topDb, bottomDb;
        float xOfLn (float l) const noexcept;
        float xOf (float hz) const noexcept;
        float yOf (float db) const noexcept;
        float plotTop() const noexcept { return y + 13.0f; }
        float plotHeight() const noexcept { return std::max (h - 13.0f, 1.0f); }
        float baseline() const noexcept;
    };
    Mapping mapping() const noexcept;

    // The grid of the current view: frequency lines (x, label) and gain-reduction lines (y, label).
    struct GridMark
    {
        float position;
        juce::String label;
    };
    std::vector<GridMark> frequencyMarks() const;
    std::vector<GridMark> gainMarks() const;
    // Centres (x) of the two held read-outs, pushed apart to 74 px when both bands are on and closer.
    std::array<float, 2> readoutCentres() const;

private:

    juce::RangedAudioParameter* parameter (int band, const char* suffix) const;
    juce::RangedAudioParameter* parameter (const juce::String& id) const;
    bool bandOn (int band) const;
    void writeParameter (juce::RangedAudioParameter*, float plainValue);
    void setupKnob (int band, juce::Slider&, juce::Label&, const juce::String& caption);
    void attachKnob (int band, size_t slot, const char* suffix, juce::Slider&);
    void setupBand (int band);
    void applyHqAvailability();
    void applyWeightModeCaptions();
    void applyBandEnablement();
    void endListenIfReleased();
    void resetView();

    void paintGrid (juce::Graphics&, const Mapping&);
    void paintMaxGrLines (juce::Graphics&, const Mapping&);
    void paintHeldReadouts (juce::Graphics&, const Mapping&);
    void paintSwitchPills (juce::Graphics&);
    void paintWeightCaptions (juce::Graphics&);

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (DeEsserPanel)
};
