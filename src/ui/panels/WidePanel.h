#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

#include "ui/editor/Tips.h"
#include "ui/foundation/ParameterPointers.h"
#include "ui/foundation/SharedWidgets.h"
#include "ui/foundation/VSyncPacer.h"
#include "ui/panels/WideAmountKnob.h"

#include <array>
#include <limits>
#include <functional>
#include <memory>

// Captions of the two mode buttons by the wide_ss_mode and wide_mf_mode choice index.
extern const std::array<const char*, 6> WideSsModeNames;
extern const std::array<const char*, 4> WideMfModeNames;

// The WIDE unit panel: WING-SHARE with its band on the left, MONO FADE with its band on the right,
// PARTIAL WIDER, the route and SOLO in the middle; the power lamp and bypass in the header, the view
// switch and MONO SAFE in the footer. The editor holds it by value and adds it itself.
class WidePanel : public juce::Component, public juce::Timer, public kestal::tips::TipProvider
{
public:
    explicit WidePanel (juce::AudioProcessorValueTreeState&);
    ~WidePanel() override;

    void mouseDown (const juce::MouseEvent&) override;
    void paint (juce::Graphics&) override;
    void paintOverChildren (juce::Graphics&) override;
    void resized() override;
    juce::String getTipKeyAt (juce::Point<int> position) override;
    void timerCallback() override;

    void updateAmountSectionEnablement();
    void updateMonoSectionEnablement();
    void updateBandLabels();

    // Value texts of the three knobs.
    static juce::String percentText (double value);
    static double percentValue (const juce::String&);
    static juce::String partialText (double value);
    static double partialValue (const juce::String&);

    // Menus, and the handlers that apply their results (a shown menu calls them asynchronously).
    juce::PopupMenu buildSlopeMenu (const char* paramId) const;
    juce::PopupMenu buildSsModeMenu() const;
    juce::PopupMenu buildMfModeMenu() const;
    void handleSlopeMenuResult (const char* paramId, int result) const;
    void handleSsModeMenuResult (int result) const;
    void handleMfModeMenuResult (int result) const;
    void showSlopeMenu (const char* paramId);
    void showSsModeMenu();
    void showMfModeMenu();

    // Mode parameter callbacks, the band coupling, the edge labels, drags and the view switch.
    void onSsModeChanged (float value);
    void onMfModeChanged (float value);
    void onBandCutsChanged (juce::Slider& band, juce::Slider& lo, juce::Slider& hi);
    void onBandRangeChanged (juce::Slider& band, juce::Slider& lo, juce::Slider& hi);
    void onBandLabelEdited (juce::Label& label, juce::Slider& proxy, juce::Slider& otherEdge, bool isLowEdge);
    void onControlDragStart (bool wingShare);
    void onControlDragEnd();
    void onViewButtonClicked();
    void onVBlank();

    bool snapshotGuard = false;
    std::function<void (bool)> onViewToggle;
    std::function<void (bool active, bool wingShare, bool monoFade)> onSoloAudition;
    juce::AudioProcessorValueTreeState& apvts;
    // The switches and slopes every refresh reads.
    ParameterPointers<8> tickValues { apvts, { "wide_power", "wide_bypass", "wide_amt_en", "wide_mono_en", "wide_band_en",
                                               "wide_mono_band_en", "wide_slope", "wide_mono_slope" } };
    BypassButton bypassButton;
    juce::Rectangle<float> powerLedBounds;

private:
    using SliderAttachment = juce::AudioProcessorValueTreeState::SliderAttachment;
    using ButtonAttachment = juce::AudioProcessorValueTreeState::ButtonAttachment;
    std::unique_ptr<ButtonAttachment> bypassAttachment;

public:
    juce::TextButton monoSafeButton { "MONO SAFE" };

private:
    std::unique_ptr<ButtonAttachment> monoSafeAttachment;

public:
    juce::Rectangle<int> footerArea;
    WideAmountKnob amountKnob;
    MonoFadeKnob monoFadeKnob;
    juce::TextButton wingShareButton { "WING-SHARE" };
    juce::TextButton monoFadeButton { "MONO FADE" };
    RouteButton routeButton;

private:
    std::unique_ptr<SliderAttachment> amountAttachment, monoFadeAttachment;
    std::unique_ptr<ButtonAttachment> wingShareAttachment, monoFadeEnableAttachment;
    std::unique_ptr<ButtonAttachment> routeAttachment;

public:
    juce::TextButton ssModeButton, mfModeButton;

private:
    std::unique_ptr<juce::ParameterAttachment> ssModeAttachment, mfModeAttachment;

public:
    juce::RangedAudioParameter* ssModeParam = nullptr;
    juce::RangedAudioParameter* mfModeParam = nullptr;
    juce::Slider partialKnob;

private:
    std::unique_ptr<SliderAttachment> partialAttachment;

public:
    juce::Slider wingBandRange, monoBandRange;
    juce::Slider wingLoCut, wingHiCut, monoLoCut, monoHiCut;
    juce::TextButton wingSlopeButton, monoSlopeButton;
    juce::TextButton wingBandButton { "BAND" }, monoBandButton { "BAND" };
    int mfModeIndex = 0;
    float sectionAlpha = 1.0f;
    juce::Rectangle<int> headerArea;

private:
    std::unique_ptr<ButtonAttachment> wingBandAttachment, monoBandAttachment;

public:
    juce::Label wingLoLabel, wingHiLabel, monoLoLabel, monoHiLabel;
    bool bandSyncGuard = false;

private:
    std::unique_ptr<SliderAttachment> wingLoCutAttachment, wingHiCutAttachment, monoLoCutAttachment, monoHiCutAttachment;

public:
    CorrButton viewButton;
    juce::TextButton soloButton { "SOLO" };

private:
    std::unique_ptr<ButtonAttachment> soloAttachment;

public:
    bool soloDragActive = false;
    bool lastBypassed = false;
    bool lastPowered = true;
    // The slope values the two slope buttons' captions were made for (NaN: none yet).
    std::array<float, 2> captionedSlope { std::numeric_limits<float>::quiet_NaN(), std::numeric_limits<float>::quiet_NaN() };
    // The band edges' texts and the values they were made from (wing low, high, mono low, high).
    std::array<double, 4> labelledBandEdges { std::numeric_limits<double>::quiet_NaN(), std::numeric_limits<double>::quiet_NaN(),
                                              std::numeric_limits<double>::quiet_NaN(), std::numeric_limits<double>::quiet_NaN() };
    std::array<juce::String, 4> bandEdgeTexts;
    VSyncPacer pacer;

    // Monotonic clock (ms) of the refresh pacing and the "any mouse button held" query; replaceable
    // for tests.
    std::function<double()> clock = [] { return juce::Time::getMillisecondCounterHiRes(); };
    std::function<bool()> anyMouseButtonHeld;

    // The panel face colour of the current theme.
    static juce::Colour faceColour();

private:
    bool paramOn (const char* id) const;
    static juce::String choiceName (juce::AudioProcessorValueTreeState&, const char* id);
    void setupBandRange (juce::Slider&, juce::uint32 colour);
    void linkBandSliders (juce::Slider& band, juce::Slider& lo, juce::Slider& hi);
    void setupBandLabel (juce::Label&, juce::Slider& proxy, juce::Slider& otherEdge, bool isLowEdge);
    static void applyMenuChoice (juce::RangedAudioParameter*, int index);

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (WidePanel)
};
