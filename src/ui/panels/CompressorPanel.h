#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

#include "ui/editor/GrPeakHold.h"
#include "ui/editor/Tips.h"
#include "ui/foundation/ThreadedGauge.h"
#include "ui/foundation/ValueHelpers.h"
#include "ui/panels/InputTrimStrip.h"

#include <array>
#include <atomic>
#include <functional>
#include <memory>

// The COMP unit panel. The editor holds it by value; the chain strip places it in its tab. It has no
// timer: it repaints from its own handlers and from the editor's display refresh.
class CompressorPanel : public juce::Component, public kestal::tips::TipProvider
{
public:
    explicit CompressorPanel (juce::AudioProcessorValueTreeState&);
    ~CompressorPanel() override;

    void mouseMove (const juce::MouseEvent&) override;
    void mouseDown (const juce::MouseEvent&) override;
    void mouseDrag (const juce::MouseEvent&) override;
    void mouseUp (const juce::MouseEvent&) override;
    void mouseDoubleClick (const juce::MouseEvent&) override;
    void paint (juce::Graphics&) override;
    void resized() override;
    juce::String getTipKeyAt (juce::Point<int> position) override;

    // Mode names by comp_mode index: the name, the button's short name, the short name measured to
    // size the button, and the menu description.
    struct ModeName
    {
        const char* name;
        const char* buttonName;
        const char* widthName;
        const char* description;
    };
    static const std::array<ModeName, 8> modeNames;
    static const std::array<int, 9> kneeSteps;

    // Value texts of the detector and the percent knobs.
    static juce::String detectText (double value);
    static double detectValue (const juce::String& text);
    static juce::String percentText (double value);
    static double percentValue (const juce::String& text);

    // Menus and their result handlers (a result arrives asynchronously from the shown menu).
    juce::PopupMenu buildModeMenu() const;
    void handleModeMenuResult (int id);
    void showModeMenu();
    static juce::PopupMenu buildSlopeMenu (juce::RangedAudioParameter*);
    static void handleSlopeMenuResult (juce::RangedAudioParameter*, int id);
    void showSlopeMenu (juce::RangedAudioParameter*, juce::TextButton&);
    void stepKnee();
    void stepLrLink();

    void updateBandReadout();
    void updateKeyReadout();
    void applyBypassLook();

    // The gain-reduction meter: a bar growing down from the top (24 dB full scale), the RANGE limit,
    // ticks, the held value and the "GR" caption.
    static void paintGrReadout (juce::Graphics&, juce::Rectangle<float> area, float grNow, float held, float range);
    // The panel face colour of the current theme.
    static juce::Colour faceColour();

    // The meter is drawn by the gauge thread (and not by paint) while its gauge is active.
    bool grMeterHidden() const { return grGauge.active.load(); }

    // Installed by the editor: a listen drag starts (true, source) or ends (false, 0); source 0 the
    // knobs, 1 the BAND range, 2 the KEY range.
    std::function<void (bool on, int filter)> onListen;
    bool dragListenActive = false;

    juce::AudioProcessorValueTreeState& apvts;

    juce::Slider threshKnob, ratioKnob, attackKnob, releaseKnob, makeupKnob, rangeKnob, detectKnob, charaKnob, develKnob;
    juce::Label threshLabel, ratioLabel, attackLabel, releaseLabel, makeupLabel, rangeLabel, detectLabel, charaLabel, develLabel;
    juce::Slider mixKnob, flexKnob;
    juce::Label mixLabel, flexLabel;
    juce::Slider kneeSlider;
    juce::TextButton kneeButton;
    juce::Label kneeLabel;
    juce::ComboBox modeCombo;
    juce::TextButton modeButton;
    juce::Label modeLabel;
    juce::ComboBox lrLinkCombo;
    juce::TextButton lrLinkButton;
    juce::Label lrLinkLabel;
    juce::Slider bandLowSlider, bandHighSlider, bandRangeSlider;
    FixedHyphenValueLabel bandReadout;
    juce::TextButton bandButton { "BAND" }, bandSlopeButton;
    juce::Slider keyLowSlider, keyHighSlider, keyRangeSlider;
    FixedHyphenValueLabel keyReadout;
    juce::TextButton keyButton { "KEY" }, keySlopeButton;
    juce::RangedAudioParameter* bandSlopeParam = nullptr;
    juce::RangedAudioParameter* keySlopeParam = nullptr;
    bool bandSyncGuard = false, keySyncGuard = false;
    juce::TextButton hqButton { "HQ" };
    juce::TextButton soloButton { "SOLO" };
    juce::ToggleButton bypassButton { "BYPASS" };
    juce::TextButton resetButton { "RESET" };
    InputTrimStrip trimStrip;
    PanelBarGauge grGauge;

    // Display values written by the editor's refresh.
    GrPeakHold grHold;
    float grNowDb = 0.0f;
    float grHeldDb = 0.0f;
    float curveInputDb = -100.0f;
    float flexLiveAmount = 0.0f;
    float effectiveKneeDb = 0.0f;
    juce::Rectangle<int> graphArea;
    juce::Rectangle<int> grMeterArea;

    // What the graph draws from the live readings: the input dot (its line's column, its position in
    // whole device pixels, its colour) with the area it covers, and the live FLEX curve's points in
    // whole device pixels. The refresh takes one before it writes the readings and repaints only
    // what changed: the dot's old and new areas, or the graph when the live curve moved.
    struct LiveLook
    {
        juce::uint64 dot = 0, curve = 0;
        juce::Rectangle<int> dotArea;
    };
    LiveLook liveLook() const;
    void repaintLiveChanges (const LiveLook& before);

    // The transfer graph's view (a double-click on the graph resets it to 1, 1, 0, 0).
    float viewZoomX = 1.0f, viewZoomY = 1.0f, viewOffsetXDb = 0.0f, viewOffsetYDb = 0.0f;

    // The view window of the graph: centred on (THRESH, THRESH + MAKEUP), 36 / zoom dB either side.
    struct ViewWindow
    {
        float xMin, xMax, yMin, yMax, hx, hy, thresholdDb, makeupDb;
        juce::Rectangle<float> area;
        float px (float inputDb) const { return area.getX() + (inputDb - xMin) / (xMax - xMin) * area.getWidth(); }
        float py (float outputDb) const { return area.getBottom() - (outputDb - yMin) / (yMax - yMin) * area.getHeight(); }
        // Input and output dB under a point of the panel.
        juce::Point<float> dbAt (juce::Point<float> p) const;
    };
    ViewWindow viewWindow() const;

    // Static transfer curve: output (before MAKEUP) for input x, threshold t, knee width k and ratio r.
    static float transferOutput (float x, float t, float k, float r);
    float effectiveKnee() const;
    float liveRatio() const;
    bool liveCurveShown() const;
    juce::Path buildTransferCurvePath (float ratio) const;
    // The threshold label ("-18dB" for -18.7) and the zoom read-out ("×1.0").
    static juce::String thresholdLabel (float thresholdDb);
    static juce::String zoomText (float zoom);
    // Where the live dot sits, from what the last curve drawing used; false when it is not drawn.
    bool liveDotPosition (juce::Point<float>& out) const;
    void resetView();

    // Mouse state of the graph.
    bool zoomDragActive = false, panWithShift = false;
    bool boxZoomActive = false, boxZoomMoved = false;
    juce::Point<float> boxZoomStart, dragStart;
    juce::Rectangle<float> boxZoomRect;
    juce::Point<float> zoomAtDragStart { 1.0f, 1.0f }, offsetAtDragStart, anchorNorm { 0.5f, 0.5f }, anchorDb;

    // What the last curve drawing used; the live dot of the same paint reads them.
    float curveDrawnThresholdDb = 0.0f, curveDrawnKneeDb = 0.0f, curveDrawnMakeupDb = 0.0f, curveDrawnRatio = 1.0f;

    // Gauge-side values, written by the editor's gauge pre-pass on the gauge thread.
    float gaugeGrNowDb = 0.0f;
    float gaugeGrHeldDb = 0.0f;
    bool gaugeGrChanged = false;
    GrPeakHold gaugeGrHold;
    std::atomic<float> gaugeRangeDb { 24.0f }; // comp_range as last captured for the gauge

private:
    using SliderAttachment = juce::AudioProcessorValueTreeState::SliderAttachment;
    using ComboBoxAttachment = juce::AudioProcessorValueTreeState::ComboBoxAttachment;
    using ButtonAttachment = juce::AudioProcessorValueTreeState::ButtonAttachment;

    void setupKnob (juce::Slider&, juce::Label&, const juce::String& caption);
    void setupPercentKnob (juce::Slider&, juce::Label&, const juce::String& caption, juce::uint32 fill);
    void setupRangeSlider (juce::Slider&);
    void updateRangeReadout (juce::Slider& low, juce::Slider& high, juce::Slider& range, juce::Label& readout, bool& guard);
    void writeBackRange (juce::Slider& low, juce::Slider& high, juce::Slider& range, juce::Label& readout, bool& guard);
    void readoutEdited (FixedHyphenValueLabel&, juce::Slider& low, juce::Slider& high);
    void updateSlopeButtonText (juce::TextButton&, juce::RangedAudioParameter*, float value);
    void listenDragStart (int source);
    void listenDragEnd();
    void paintGraph (juce::Graphics&);
    void paintZoomBox (juce::Graphics&);
    bool insideGraph (juce::Point<float>) const;

    std::unique_ptr<SliderAttachment> kneeAttachment, trimAttachment;
    std::unique_ptr<SliderAttachment> threshAttachment, rangeAttachment, detectAttachment, charaAttachment, develAttachment;
    std::unique_ptr<SliderAttachment> ratioAttachment, attackAttachment, releaseAttachment, makeupAttachment;
    std::unique_ptr<ComboBoxAttachment> modeAttachment, lrLinkAttachment;
    std::unique_ptr<ButtonAttachment> bypassAttachment, soloAttachment, hqAttachment;
    std::unique_ptr<SliderAttachment> bandLowAttachment, bandHighAttachment, keyLowAttachment, keyHighAttachment;
    std::unique_ptr<SliderAttachment> mixAttachment, flexAttachment;
    std::unique_ptr<ButtonAttachment> bandEnableAttachment, keyEnableAttachment;
    std::unique_ptr<juce::ParameterAttachment> bandSlopeAttachment, keySlopeAttachment;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (CompressorPanel)
};
