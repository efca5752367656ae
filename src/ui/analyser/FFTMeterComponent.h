#pragma once

#include <juce_audio_processors/juce_audio_processors.h>
#include <juce_dsp/juce_dsp.h>

#include "dsp/RealFft.h"
#include "dsp/eq/EqResponseSnapshot.h"
#include "processor/DisplayFeeds.h"
#include "ui/analyser/AnalyserStatistics.h"

#include "ui/foundation/MetalRenderer.h"
#include "ui/foundation/ShowingCache.h"
#include "ui/foundation/VSyncPacer.h"

#include <array>
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

class MasteringChainProcessor;

// The spectrum analyser view: traces of the processor's analyser rings with the EQ curve and the
// units' bands drawn over them, its own control row and the tips line.
class FFTMeterComponent : public juce::Component,
                          public juce::Timer,
                          public juce::Slider::Listener,
                          public juce::AsyncUpdater
{
public:
    FFTMeterComponent (MasteringChainProcessor&, juce::AudioProcessorValueTreeState&);
    ~FFTMeterComponent() override;

    // Spectra hold one level in dBFS per FFT bin; bin 0 (DC) is never written.
    static constexpr int spectrumBins = 8192;
    static constexpr float floorDb = -120.0f;
    // A frame whose samples all stay below this reads the floor in every bin.
    static constexpr float silentFramePeak = 2.0e-7f;
    static constexpr int workSize = 32768;

    // The display tilts of the tilt menu, dB per octave; index 3 is FLAT.
    static constexpr float tiltTable[8] = { -4.5f, -3.0f, -1.5f, 0.0f, 1.5f, 3.0f, 4.5f, 6.0f };

    // Trace modes, speeds and the trace command bits.
    enum TraceMode { traceAll = 0, traceDry = 1, traceWet = 2, traceHold = 3, traceMaxHold = 4 };
    enum Speed { speedSlow = 0, speedNormal = 1, speedFast = 2, speedMax = 3 };
    enum TraceCommand
    {
        commandFreeze = 1,
        commandSeedMaxHold = 2,
        commandClearMaxHold = 4,
        commandResetTraces = 8,
        commandApplyResolution = 0x10
    };

    // The visible range as stored in the start-up defaults.
    struct ViewState
    {
        float fMin = 10.0f;
        float fMax = 48000.0f;
        float dbOffset = 0.0f;
        float dbSpan = 1.0f;
        juce::int32 rangeIndex = 0;
    };

    void paint (juce::Graphics&) override;
    void resized() override;
    void timerCallback() override;
    void sliderValueChanged (juce::Slider*) override;
    void handleAsyncUpdate() override;
    void mouseEnter (const juce::MouseEvent&) override;
    void mouseExit (const juce::MouseEvent&) override;
    void mouseMove (const juce::MouseEvent&) override;
    void mouseDown (const juce::MouseEvent&) override;
    void mouseDrag (const juce::MouseEvent&) override;
    void mouseUp (const juce::MouseEvent&) override;
    void mouseDoubleClick (const juce::MouseEvent&) override;
    void mouseWheelMove (const juce::MouseEvent&, const juce::MouseWheelDetails&) override;

    // One analysis step: catches up both rings, analyses their new frames, runs the ballistics and the
    // max hold. The traces keep falling when no frame is new.
    // A ring has news when a frame of it was analysed and moved its displayed trace: blocks that leave
    // the picture as it is (silence once the trace sits at the floor) are no news.
    struct TickResult
    {
        bool wetNews = false;
        bool dryNews = false;
        double activity = 0.0; // summed level change over every 32nd bin, WET and DRY
    };
    TickResult analyserTick();
    // Windows and transforms the frame in fftWork into out (bins 1 .. N/2 - 1); without replace each
    // bin keeps the larger of its old and new level.
    void analyseBlock (float* out, bool replace);
    // Replaces the windowed frame in work (8192 or 16384 samples) by the magnitudes of its bins.
    void transformMagnitudes (float* work, bool highRes);
    // Everything the overlay shows, folded into one value: equal values mean nothing to redraw.
    juce::uint64 curveSignature() const;
    // Applies the bits on the spectra when this thread owns the frames, else leaves them for the worker.
    void postTraceCommands (int flags);

    // Shows or hides the tips line; the TIPS button follows.
    void setTipsVisible (bool visible);
    // ALL, DRY, WET, HOLD or MAX H; MAX H starts its hold from the current WET trace.
    void setTraceMode (int mode);
    void setEngineChoice (int choice);
    void setDisplayPriority (int priority);
    // The engine in use, one line, as the settings dialog shows it (message thread).
    juce::String getEngineStatusText();
    // The analyser's part of the diagnostic data, every line ending in a newline (message thread).
    juce::String getDiagnosticsText();
    // Tilt from the table -4.5 .. +6.0 dB/oct in 1.5 dB steps (index 3 is FLAT).
    void setTiltIndex (int index);

    // One analyser tick on the message thread (from the v-blank or the timer).
    void onVBlank();
    // The v-blank handler: rate count, then a tick once the minimum gap since the last one passed.
    void handleVBlank();

    // The header menus, built fresh for each opening; the show functions open them asynchronously at
    // their button.
    juce::PopupMenu buildTiltMenu();
    juce::PopupMenu buildReadoutMenu();
    juce::PopupMenu buildFftSpeedMenu();
    void showTiltMenu();
    void showReadoutMenu();
    void showFftSpeedMenu();
    void handleTiltMenuResult (int result);
    void handleReadoutMenuResult (int result);
    void handleFftSpeedMenuResult (int result);
    // A menu's result handler that does nothing once this component is gone.
    std::function<void (int)> menuResultHandler (void (FFTMeterComponent::*handler) (int));

    // Button handlers.
    void fftOnClicked();
    void tipsClicked();
    // The floor button's click.
    void showRangeCycle();
    // Trace commands as flags; 0x10 is a resolution change.
    void applyTraceCommands (int flags);
    // Loads the stored view (defaults when there is none), limits it and applies it.
    void restoreViewState();
    // Re-decides the GPU path; suspended while an overlay is open.
    void updateGpuAttachment();

    // View mapping. The plot is (28, 26) inside the component, 56 px narrower and 48 px lower.
    static float frequencyToX (float fMin, float fMax, float frequency, float plotWidth);
    float frequencyToX (float frequency, float plotWidth) const;
    float xToFrequency (float x, float plotWidth, bool clampToPlot) const;
    struct LevelWindow
    {
        float top = 12.0f;   // dBFS at the plot's top edge
        float span = 132.0f; // dB shown over the plot's height
        // y of a level, at most two plot heights above and three below the plot.
        float toY (float level, float plotTop, float plotHeight) const;
    };
    LevelWindow levelWindow() const;
    static juce::Point<float> plotOrigin (juce::Point<float> p);
    juce::Rectangle<float> plotBounds() const;

    void syncZoomSlider();
    void zoomSliderChanged();

    // Hit tests and parameter writes of the pointer handlers.
    struct NodeHit
    {
        int band = -1;
        float distance = 0.0f;
    };
    NodeHit hitTestEqNode (juce::Point<float> p, float radius) const;
    float nodeDisplayGain (int band) const;
    int hitTestRouteMark (juce::Point<float> p) const;
    static void setParameterPlain (juce::AudioProcessorValueTreeState&, const juce::String& id, float plainValue);
    struct PartialModel
    {
        bool partial = false;
        float model = 0.0f;
    };
    static PartialModel isPartialModel (juce::AudioProcessorValueTreeState&);
    void callWideDragListen (bool flag);

    // Traces.
    using LevelTransform = std::function<float (float frequencyHz, float levelDb)>;
    bool binSpectrumColumns (const float* spectrum, float plotWidth, int& step, int& first, int& last);
    void buildSpectrumPath (const float* spectrum, const LevelTransform& transform, juce::Path& stroke, juce::Path* fill,
                            juce::Rectangle<float> plot);
    static void updateGradientImage (juce::Image& picture, juce::uint64& storedKey, juce::uint64 newKey, juce::Colour top,
                                     juce::Colour bottom, juce::Rectangle<float> plot, float scale, float topY, float bottomY);
    static juce::uint64 gradientKey (juce::Colour top, juce::Colour bottom, float topY, float bottomY, juce::Rectangle<float> plot, float scale);
    // The level transform of a trace: the tilt, and on the WET trace in ALL and WET the DE-DYN band-1
    // shading; the parameters and the reduction are read when it is made.
    LevelTransform traceLevelTransform (bool wetTrace) const;
    void drawSpectrum (juce::Graphics&, juce::Rectangle<float> plot);
    void fillArea (juce::Graphics&, const juce::Path& area, const juce::Image& picture, const juce::AffineTransform& placement,
                   juce::Rectangle<float> plot);
    void drawAccumLayer (juce::Graphics&, juce::Rectangle<float> plot);
    double binSpacingHz() const;
    double nyquistHz() const;

    // Grid, scales, tips line and zoom read-out.
    void drawGridLayer (juce::Graphics&);
    void drawZoomReadout (juce::Graphics&);
    static void drawCentredText (juce::Graphics&, const juce::String& text, const juce::Font&, juce::Colour, juce::Rectangle<int> area);
    std::array<juce::String, 2> zoomReadoutLines() const;
    static juce::String frequencyLabelText (float hz);
    static juce::String helpLineText (const juce::Font&, float maxWidth);
    void renderBackdrop (juce::Graphics&, juce::Rectangle<float> plot, const LevelWindow&);
    void renderFrequencyLayer (juce::Graphics&, juce::Rectangle<float> plot, float lo, float hi);

    //==============================================================================================
    // EQ response curve, band nodes, cut handles and the read-outs (FFTMeterEqCurve.cpp). All of it
    // runs on the thread that draws the frame; the caches below belong to that thread.

    // The EQ's magnitude response over the plot: zero line, the two strokes and the weight glows; it
    // cross-fades to the PARTIAL view in the PARTIAL models.
    void drawEqCurve (juce::Graphics&, juce::Rectangle<float> plot);
    // The PARTIAL EQ view, drawn at the given fade (0..1).
    void drawPartialEqView (juce::Graphics&, juce::Rectangle<float> plot, float fade);
    // One node per EQ band with its guide, scale ring and weight letter, and the cut handles.
    void drawEqNodes (juce::Graphics&, juce::Rectangle<float> plot);
    // The value pill of the node being dragged.
    void drawNodeLabel (juce::Graphics&, juce::Rectangle<float> plot);
    // Crosshair and frequency / level pill at the pointer.
    void drawCursorReadout (juce::Graphics&, juce::Rectangle<float> plot);
    // Marker line and frequency pill while a route marker is dragged.
    void drawCutDragReadout (juce::Graphics&, juce::Rectangle<float> plot);

    // The curve's level scale: 0 dB at the middle of the plot, +-18 dB at its edges; at most two plot
    // heights above and three below.
    static float eqCurveY (float levelDb, float plotY, float plotHeight) noexcept;
    // A linear magnitude in dB, -100 for silence (and for anything at or below zero).
    static float eqCurveDbFromMagnitude (double magnitude) noexcept;
    // The weight curves of a snapshot: bit v set for channel v (1 M, 2 L, 3 R, 4 S); none in the
    // PARTIAL models.
    static int eqWeightVariantsOf (const EqResponseSnapshot&) noexcept;
    // "35" below 1 kHz (truncated), "12.5k" from 1 kHz: the text after "LC " / "HC ".
    static juce::String cutHandleFrequencyText (float hz);
    // "10.00 kHz", "12.0 kHz", "250 Hz", "50.5 Hz": dragged frequencies and node labels.
    static juce::String dragFrequencyText (float hz);
    // "+3.50 dB" (node gains) and "-12 %" (PARTIAL amounts).
    static juce::String nodeGainText (float gainDb);
    static juce::String nodeAmountText (float percent);
    // The letter of a weight ("M", "S", "L", "R") or empty when |percent| is below 0.5.
    static juce::String weightLetter (float percent, bool midSide);

    // The node centre of a band as drawn (2 px inside the plot), or nothing when its frequency is out
    // of view.
    std::optional<juce::Point<float>> eqNodeCentre (int band, juce::Rectangle<float> plot) const;

    // What the node label of the dragged band shows and where.
    struct NodeLabelLayout
    {
        bool valid = false;
        int band = -1;
        juce::String text;             // frequency, two blanks, gain or amount
        juce::String mark;             // weight letter, empty for none
        juce::uint32 markColour = 0;   // design colour of the letter
        float fontHeight = 0.0f;
        float weightBoxWidth = 0.0f;   // 0 without a mark
        float pillWidth = 0.0f;        // the text part, without the weight box
        juce::Rectangle<float> pill;   // whole pill, weight box included
        float guideX = 0.0f;           // the node's x, clamped to the plot
    };
    NodeLabelLayout nodeLabelLayout (juce::Rectangle<float> plot) const;

    // The cursor pill for a pointer position and a read-out size (0..3).
    static juce::Rectangle<float> cursorPillBounds (juce::Rectangle<float> plot, juce::Point<float> pointer, int size);
    // The text of the cursor pill.
    static juce::String cursorReadoutText (float frequencyHz, float levelDb);

    // The rebuild of the cached curve, its glow picture and the glow's strips.
    void rebuildEqCurve (juce::Rectangle<float> plot, int columns, double sampleRate);
    void findEqGlowStrips();

    // JUCE's monotonic millisecond counter; tests replace it.
    std::function<juce::uint32()> millisecondCounter = [] { return juce::Time::getMillisecondCounter(); };

    juce::uint32 curveFadeMs = 0;        // counter value of the previous fade step; 0 = none yet
    juce::uint64 eqCurveSignature = 0;   // signature of the curve last built
    juce::uint32 eqCurveBuiltMs = 0;     // counter value of the last rebuild
    int eqCurveRebuilds = 0;
    juce::Array<float> eqCurveFreqs;     // Hz per plot column
    juce::Array<float> eqCurveDb;        // response per column (dB); scratch for the weight curves
    juce::Path eqCurveWideStroke, eqCurveThinStroke;
    int eqWeightVariants = 0;            // bit 1 M, bit 2 L, bit 3 R, bit 4 S
    juce::Image eqGlowImage;             // plot-sized glow picture
    juce::Rectangle<int> eqGlowBounds;   // painted pixels of the glow picture, picture coordinates
    std::vector<juce::Rectangle<int>> eqGlowStrips; // painted column strips grown by 3 px (at most 512)

    // Timings of the curve for the diagnostics text: moving averages (0.2) in ms and counters.
    struct EqCurveStats
    {
        double rebuildMs = 0.0, sweepMs = 0.0, strokeBuildMs = 0.0, glowBuildMs = 0.0;
        double strokeDrawMs = 0.0, glowDrawMs = 0.0, callMs = 0.0;
        double rebuildsPerSecond = 0.0;
        juce::uint32 rateWindowStartMs = 0;
        int rateWindowRebuilds = 0;
        bool rateWindowOpen = false;
        juce::int64 glowDraws = 0;
        juce::int64 glowDrawsEmpty = 0; // skipped: the picture held no pixels
        bool lastGlowDrawn = false;
    } eqCurveStats;

    // The EQ node and the route marker being dragged; the pointer handlers write them, the drawing
    // reads them.
    std::atomic<int> dragBand { -1 };
    // The parameters an EQ node drag moves, each inside a host change gesture until mouse-up.
    std::array<juce::RangedAudioParameter*, 2> nodeDragParameters {};
    struct DragMarker
    {
        std::atomic<juce::RangedAudioParameter*> parameter { nullptr };
        std::atomic<int> kind { 0 };         // 0 none, 1 DE-DYN, 2 EQ cut, 3 SAT, 5 COMP
        std::atomic<float> grabX { 0.0f };
        std::atomic<float> grabValue { 0.0f }; // normalised
        std::atomic<float> value { -1.0f };    // real units; -1 when idle
        std::atomic<float> x { 0.0f };         // component coordinates
    } dragMarker;

    // The PARTIAL view's pieces, in drawing order (FFTMeterPartialView.cpp).
    struct PartialViewBand
    {
        bool enabled = false;
        float frequency = 1000.0f; // Hz
        float amount = 0.0f;       // -100..+100 %
        float width = 2.0f;        // semitones
    };
    using PartialViewBands = std::array<PartialViewBand, 5>;
    PartialViewBands partialViewBands() const;
    // A band colour of the PARTIAL view: brightness at least 0.8, dimmed by 0.9 in Patina.
    static juce::Colour partialViewColour (int band);
    void drawPartialHaze (juce::Graphics&, juce::Rectangle<float> plot, float fade, const PartialViewBands&);
    void drawPartialCutResponse (juce::Graphics&, juce::Rectangle<float> plot, float fade, const EqResponseSnapshot&);
    void drawPartialStrings (juce::Graphics&, juce::Rectangle<float> plot, float fade, const PartialViewBands&, int engineModel,
                             bool linkModel);
    void drawPartialTails (juce::Graphics&, juce::Rectangle<float> plot, float fade, const PartialViewBands&);
    // The band a partial at fp belongs to (-1 none): the largest cosine weight within a band's width,
    // else, in the harmonic-link models, the first band with fp near its 2nd to 8th harmonic.
    static int partialOwnerBand (float fp, const PartialViewBands&, bool linkModel);

    juce::Image cutCurveImage;                 // cut filters' response at the display's pixel scale
    juce::uint64 cutCurveSignature = 0;        // with the view range
    juce::uint64 cutCurveBaseSignature = 0;    // without it
    float cutCurveRange[2] { 0.0f, 0.0f };     // low, high (Hz) the picture was drawn for; 0 = none
    int cutCurveRebuilds = 0;
    float cutCurveShift = 0.0f;                // px the last draw moved the picture by
    juce::Array<float> eqCurveDbWithoutCuts;   // scratch of the cut response
    juce::uint32 partialListStamp = 0;         // sum of the sequence counters last seen
    juce::uint32 partialListChangedMs = 0;
    float partialStringsFade = 0.0f;
    std::array<double, 4> partialViewStats {}; // ms: haze, cut, strings, tails
    // The strings of the last call.
    struct PartialString
    {
        float frequency = 0.0f, x = 0.0f, y = 0.0f, gain = 0.0f;
        int owner = -1;
    };
    std::array<PartialString, 64> partialStrings {};
    int partialStringCount = 0;

    MasteringChainProcessor& processor;
    juce::AudioProcessorValueTreeState& apvts;

    // Callbacks installed by the editor (empty ones are skipped).
    std::function<void (bool)> onTipsToggled;
    std::function<void (int code)> onEqDragListen;
    std::function<void()> onEqDragListenEnd;
    std::function<void (bool on, int band)> onDeDragListen;
    std::function<void (bool on, int filter)> onCompDragListen;
    std::function<void (bool on)> onSatDragListen;
    std::function<void()> onSettingsChanged;
    std::function<int (int index, int fallback)> getStartupViewDefault;
    std::function<bool (ViewState&)> loadViewState;
    std::function<void (const ViewState&)> onSaveViewState;
    std::function<void()> onClearViewState;
    std::function<void (bool on)> onDragHighlight;
    std::function<void (bool on, bool which)> onWideDragListen;

    // Written or read by the editor. overlayOpen and covered are sampled once per frame by whichever
    // thread owns the frames.
    std::atomic<bool> overlayOpen { false };
    bool imageViewShown = false;
    std::atomic<juce::int32> engineChoice { 0 }; // AnalyserEngineChoice: 0 AUTO, 1 GPU, 2 CPU, 3 GPU+CPU
    std::atomic<juce::int32> displayPriority { 0 }; // AnalyserDisplayPriority: 0 RESOLUTION, 1 FRAME RATE (the worker reads it)
    std::atomic<bool> covered { false }; // the image view covers the analyser, which then does not draw
    // Set by the message thread at each tick while nobody can see the traces (FFT OFF, hidden, covered
    // or minimised): the frame owner then consumes the rings without analysing them.
    std::atomic<bool> tracesIdle { false };
    std::atomic<juce::int32> requestedResolution { 0 }; // 1 = HIGH RES; applied by command 0x10
    std::atomic<bool> workerMode { false };             // the analyser worker owns the frames
    std::atomic<juce::int32> pendingTraceCommands { 0 }; // bits posted for the worker

    // Settings of the control row. The message thread writes them; the drawing and the worker read
    // them once per use, so a frame may see the previous value once.
    std::atomic<juce::int32> traceMode { 0 };
    std::atomic<juce::int32> activeResolution { 0 }; // 1 = HIGH RES (16384 points); changed only by command 0x10
    std::atomic<juce::int32> speed { 1 };            // 0 SLOW .. 3 MAX
    std::atomic<juce::int32> readoutSize { 1 };      // -1 OFF, 0 Medium .. 3 XX-Large
    std::atomic<float> tiltDbPerOct { 0.0f };
    std::atomic<bool> fftOn { true };

    // The visible range: frequencies fMin .. fMax (Hz) on a logarithmic axis, and the level window of
    // rangeIndex shifted by dbOffset and squeezed by dbSpan. Written by the message thread, read once
    // per use by the drawing on the render threads.
    std::atomic<float> fMin { 10.0f };
    std::atomic<float> fMax { 48000.0f };
    std::atomic<float> dbOffset { 0.0f };
    std::atomic<float> dbSpan { 1.0f };
    std::atomic<juce::int32> rangeIndex { 0 };

    // Analysis: FFT engines, window tables and the work buffer (one ring frame, transformed in place).
    RealFft fftStandard { 13 };
    // The 16384-point transform: two 8192-point ones of the even and the odd samples, joined.
    std::vector<float> fftEven = std::vector<float> (8194, 0.0f), fftOdd = std::vector<float> (8194, 0.0f);
    std::vector<float> joinCos, joinSin; // e^(-2 pi i k / 16384), k < 8192, filled on first use
    juce::dsp::WindowingFunction<float> windowStandard { 8192, juce::dsp::WindowingFunction<float>::blackmanHarris };
    juce::dsp::WindowingFunction<float> windowHighRes { 16384, juce::dsp::WindowingFunction<float>::blackmanHarris };
    std::vector<float> windowCoefficients[2]; // filled on first use of each size
    double windowSum[2] {};
    float windowNorm[2] {};                   // the magnitude that reads 0 dBFS
    std::vector<float> fftWork = std::vector<float> ((size_t) workSize, 0.0f);
    bool tracesAtFloor = false; // the traces were set to the floor when they went out of sight
    int transformsRun = 0;      // spectra transformed so far (the frame owner's)

    // Spectra, owned by whichever thread owns the frames.
    std::vector<float> wetRaw = makeSpectrum(), dryRaw = makeSpectrum();
    std::vector<float> wetPrevRaw = makeSpectrum(), dryPrevRaw = makeSpectrum();
    std::vector<float> wetSpectrum = makeSpectrum(), drySpectrum = makeSpectrum();
    std::vector<float> frozenSpectrum = makeSpectrum(), maxHoldSpectrum = makeSpectrum();
    std::atomic<bool> frozenValid { false };
    std::atomic<bool> maxHoldValid { false };
    std::atomic<bool> hoverHold { false }; // the pointer is over the analyser in ALL, DRY or WET

    // Ring frame counters consumed by the previous tick.
    juce::uint32 lastWetFrame = 0;
    juce::uint32 lastDryFrame = 0;

    // At rest: the rings' loud-frame counters as last looked at, the ticks since whose frames were
    // all quiet, and whether the last follow-through left the traces where they were. While nothing
    // can move them, a tick neither copies frames nor follows.
    juce::uint32 seenWetLoud = 0, seenDryLoud = 0;
    int wetQuietBatches = 0, dryQuietBatches = 0;
    bool tracesStill = false, lastPassHeld = false;
    int followPasses = 0; // ticks that copied and followed (the frame owner's)

    // Tick timing from clockMs (monotonic milliseconds).
    std::function<double()> clockMs = [] { return juce::Time::getMillisecondCounterHiRes(); };
    std::atomic<double> tickTimeMs { 0.0 }; // written by the frame owner, read by the message thread's pacing
    double lastBallisticsMs = 0.0;
    float ticksPerSecond = 0.0f;
    double tickWindowStartMs = 0.0;
    int tickWindowCount = -1; // -1 until the first tick opens the window

    float curveFade = 0.0f; // EQ curve cross-fade progress

    // Runs after each ring frame was copied, before the counter is read again (for tests).
    std::function<void (juce::uint32 frame)> onFrameCopied;

    // The pointer read-out under the mouse: the pointer handlers write it, the drawing reads it.
    struct HoverReadout
    {
        std::atomic<bool> active { false };
        std::atomic<float> frequency { 0.0f };
        std::atomic<float> level { floorDb };
        std::atomic<juce::Point<float>> position { juce::Point<float>() };
    } hoverReadout;

    // The view offset (dB, negated), kept in step with the view; never shown.
    juce::Slider offsetMirrorSlider;

    // Header controls, in the order they are added.
    juce::TextButton traceButtons[5] { juce::TextButton ("ALL"), juce::TextButton ("DRY"), juce::TextButton ("WET"),
                                       juce::TextButton ("HOLD"), juce::TextButton ("MAX H") };
    juce::TextButton tiltButton { "FLAT" };
    juce::Label tiltLabel { {}, "TILT" };
    juce::TextButton readoutButton { "Large" };
    juce::Label readoutLabel { {}, "READOUT" };
    juce::TextButton fftOnButton { "FFT ON" };
    juce::TextButton speedButton { "NORMAL" };
    juce::Label focusLabel { {}, "FOCUS" };
    juce::Slider zoomSlider;
    juce::TextButton floorButton { "-120" };
    juce::Label zoomLabel { {}, "ZOOM" };
    juce::TextButton resetButton { "RESET" };
    juce::Rectangle<int> plotArea;

    // V-blank pacing: the pacer smooths the interval and keeps the time of the last tick; the handler
    // counts the v-blank rate over windows of at least one second.
    VSyncPacer vblankPacer;
    float vblankRate = 0.0f;
    double vblankWindowStartMs = 0.0;
    int vblankWindowCount = -1; // -1 until the first v-blank opens the window

    // Tips line: text and hash are written under tipLock by the editor and read by the drawing.
    std::atomic<bool> tipsVisible { true };
    juce::String tipText;
    std::atomic<juce::uint64> tipTextHash { 0 };
    juce::SpinLock tipLock;
    juce::Rectangle<int> tipsLineArea;
    std::atomic<juce::uint64> tipsLineSpan { 0 }; // its x << 32 | width, for the render threads
    juce::TextButton tipsButton { "TIPS" };

    // Render copies of the spectra for the spectrum layer, handed over by the frame loop.
    std::vector<float> renderWet = makeSpectrum(), renderDry = makeSpectrum(), renderMaxHold = makeSpectrum();
    bool renderMaxHoldValid = false;
    bool renderHoverHold = false;

    // Spectrum layer state (the drawing thread's).
    std::atomic<int> paintTier { 0 };
    std::vector<float> columnPeakDb, columnPowerSum, columnScratch;
    std::vector<int> columnBinCount;
    juce::Image wetFillImage, dryFillImage;
    juce::uint64 wetFillKey = 0, dryFillKey = 0;
    juce::Path strokePath, fillPath, dryStrokePath, dryFillPath, strokedOutline;
    std::vector<float> outlineXs, outlineYs; // the vertices of the path being built
    // Adds the run of lines through the points with its corners rounded by radius.
    static void appendRoundedPolyline (juce::Path& out, const float* xs, const float* ys, int count, float radius);
    // Strokes path as juce::Graphics::strokePath does, building the outline in strokedOutline.
    void strokeKept (juce::Graphics&, const juce::Path&, const juce::PathStrokeType&, const juce::AffineTransform& = {});

    // Grid pictures.
    juce::Image backdropImage, freqLayerImage;
    juce::uint64 backdropKey = 0, freqLayerKey = 0, freqLayerGeometryKey = 0;
    float freqLayerRange[2] { 0.0f, 0.0f };
    double freqLayerBuildMs = 0.0;
    int freqLayerBuilds = 0;
    float freqLayerShift = 0.0f; // px the last composition moved the frequency layer by
    // The backdrop with the frequency layer over it, in one opaque picture drawn by copying.
    juce::Image gridImage;
    int backdropBuilds = 0, gridImageBackdrop = -1, gridImageFreqLayer = -1;
    bool backdropOpaque = false;
    struct PlacedLabel
    {
        float x, halfWidth, hz;
    };
    std::vector<PlacedLabel> placedLabels; // frequency labels of the last build, in drawing order
    bool nyquistShaded = false;

    // Zoom slider bookkeeping.
    bool zoomSyncGuard = false;
    double previousZoomLo = 0.0, previousZoomHi = 1.0, previousZoomMid = 0.5;

    // Route marks of the overlay drawers, under routeMarkLock.
    struct RouteMark
    {
        juce::String parameterId;
        float x = 0.0f;
        juce::uint32 colour = 0;
        juce::String label;
        int kind = 0; // 0 top strip (EQ cuts, compressor side chain, DE-DYN), 1 bottom strip (saturator)
    };
    std::vector<RouteMark> routeMarks;
    juce::SpinLock routeMarkLock;

    //==============================================================================================
    // Unit overlays, the route strip and mesh capture (FFTMeterOverlays.cpp). The drawers run on
    // whichever thread draws the frame; each reads the parameters and the published activity once.

    // Set by the editor while the SAT panel's emphasis control is dragged: the emphasis curve shows.
    std::atomic<bool> emphasisOverlay { false };

    // Mesh capture. While set for a thread, the DE-DYN, COMP and SAT overlay drawers on that thread
    // append their fills as quads (component px times the scale) instead of filling: the DE-DYN bands
    // and the COMP side-chain band, drawn before the spectrum, to fillsUnder; the SAT overlays and the
    // COMP key filter, drawn after it, to fillsOver. Their labels are still drawn through the graphics
    // context. A drawer on any other thread paints normally.
    struct OverlayMeshTarget
    {
        // Captures on the calling thread until clear().
        void set (gfx::TraceMeshes& target, float scale) noexcept;
        void clear() noexcept;
        // The meshes when capture is set for the calling thread, else nullptr.
        gfx::TraceMeshes* forCurrentThread() const noexcept;
        float scale() const noexcept { return deviceScale.load (std::memory_order_relaxed); }

        std::atomic<gfx::TraceMeshes*> meshes { nullptr };
        std::atomic<juce::Thread::ThreadID> thread { nullptr };
        std::atomic<float> deviceScale { 1.0f };
    } overlayMeshTarget;

    // The overlay pass's drawers. With labelsOnly set a drawer draws only its texts (and the emphasis
    // curve).
    void drawDeEsserBands (juce::Graphics&, juce::Rectangle<float> plot);
    void drawCompSidechainFilters (juce::Graphics&, bool labelsOnly, juce::Rectangle<float> plot);
    void drawCompKeyFilter (juce::Graphics&, bool labelsOnly, juce::Rectangle<float> plot);
    void drawSaturatorBands (juce::Graphics&, bool labelsOnly, juce::Rectangle<float> plot);
    void drawEmphasisCurve (juce::Graphics&, juce::Rectangle<float> plot);
    // Collects the route marks, publishes them for the pointer handling and draws the pills.
    void drawRouteStrip (juce::Graphics&, juce::Rectangle<float> plot);
    // The 17 x 11 label box of a route mark at x (kind 0 top row, 1 bottom row), kept inside the plot.
    static juce::Rectangle<float> routeMarkLabelBox (float markX, int kind, juce::Rectangle<float> plot);
    // The route marks of the units as they are set now, in strip order.
    std::vector<RouteMark> collectRouteMarks (juce::Rectangle<float> plot) const;

    // One DE-DYN band: its region and centre line (shelves with a dashed slope marker), tinted toward
    // red by its gain reduction (dB, 0 or negative). Nothing while the enable parameter is off.
    void drawDynBand (juce::Graphics&, juce::Rectangle<float> plot, const char* freqId, const char* bandwidthId,
                      const char* modeId, const char* enableId, juce::uint32 bandColour, float gainReductionDb);
    // Appends a mark at the frequency of the parameter when it is in view, with the colour themed.
    // Returns its x, or the view bound the frequency lies beyond.
    float addRouteMark (std::vector<RouteMark>& marks, juce::Rectangle<float> plot, const char* parameterId,
                        juce::uint32 colour, const char* label, int kind) const;

    // A parameter's raw value, 0 when there is no such parameter.
    float overlayParameter (const char* id) const;
    // Whether a cut frequency is in view: max(fMin, 1) x 0.999 .. min(fMax, 48000) x 1.001.
    bool cutInView (float frequency) const;
    // "EMPHAS -9dB": the emphasis label for a tilt of -100..100.
    static juce::String emphasisLabelText (float tilt);

    // Label pictures of the EQ overlay, four per drawing thread: a label is drawn from the entry with
    // the same text, colour, font height and scale, else into the entry at the replacement index, which
    // then moves on (0, 1, 2, 3, 0, ...).
    struct EqOverlayLabelCache
    {
        struct Entry
        {
            juce::String text;
            juce::Image image;
            juce::uint32 colour = 0;
            float fontHeight = 0.0f, width = 0.0f, height = 0.0f, scale = 0.0f;
        };
        std::array<Entry, 4> entries;
        int nextIndex = 0;
        int misses = 0;

        // The calling thread's cache.
        static EqOverlayLabelCache& forCurrentThread();
        // The picture of a label centred in a width x height box at the scale, made on a miss.
        const juce::Image& labelImage (const juce::String& text, const juce::Font&, juce::Colour, float width, float height,
                                       float scale);
        // Draws the label centred in the area.
        void draw (juce::Graphics&, const juce::String& text, const juce::Font&, juce::Colour, juce::Rectangle<float> area);
    };

    // GPU presentation.
    juce::CriticalSection rendererLock;
    std::atomic<bool> rendererAttached { false }; // the GPU layer covers the analyser
    std::unique_ptr<MetalRenderer> renderer;

    //==============================================================================================
    // Frame loop and threads

    // Owns the frames in worker mode: 60 frames a second on a fixed grid, each under the frame lock.
    class AnalyserWorker : public juce::Thread
    {
    public:
        explicit AnalyserWorker (FFTMeterComponent&);
        void run() override;
        // One pass of the loop: a frame when worker mode is on, then its pacing. Returns the wait in ms
        // before the next pass (50 while worker mode is off).
        int runOnce();

        FFTMeterComponent& owner;
        double deadlineMs = 0.0;
        bool hasDeadline = false;
    };

    // Draws the spectrum layer whenever the frame loop has handed it new spectra.
    class SpectrumWorker : public juce::Thread
    {
    public:
        explicit SpectrumWorker (FFTMeterComponent&);
        void run() override;

        FFTMeterComponent& owner;
        std::atomic<bool> pending { false };
    };

    // Recursive and priority-inheriting: held by the worker for each whole frame.
    using AnalyserFrameLock = juce::CriticalSection;

    // What decides whether a tick produces a frame.
    struct FrameGate
    {
        double activity = 0.0;     // summed level change of the tick
        double sinceNewsMs = 1.0e9; // time since the last tick with new audio
        float curveFade = 0.0f;
        bool hoverHold = false;
        int traceMode = 0;
        bool changed = false; // pointer over the analyser, or a new overlay signature
        bool tracesShown = true; // false: the traces' own causes (news, activity, holds) ask for nothing
    };
    static bool frameWanted (const FrameGate&);

    // Whether KESTAL_NOCOVERGATE is set (read once per process): frames continue while covered.
    static bool coverGateDisabled();
    // Whether KESTAL_GPU_NATIVE is "0" (read once per process).
    static bool nativePathSwitchedOff();

    // The backing scale of the component's display: the display with the largest intersection (the
    // later one on a tie; 2 without displays) times the zoom of the component on screen, at least 0.5.
    struct DisplayArea
    {
        juce::Rectangle<int> area;
        double scale = 1.0;
    };
    static float computeBackingScale (juce::Rectangle<int> screenBounds, int componentWidth, const std::vector<DisplayArea>&);
    void updateBackingScale();
    std::function<std::vector<DisplayArea>()> displaySource; // the desktop's displays unless set

    // Pointer over the analyser or one of its children (a test may decide instead).
    bool pointerOverAnalyser();
    std::function<bool()> pointerOverForTesting;
    // Whether the analyser can be seen: on a desktop window that is not minimised and with every
    // parent visible (a test may decide instead). An analyser on no window counts as shown.
    bool analyserShown();
    std::function<bool()> shownForTesting;
    ShowingCache showing;
    // Updates tracesIdle for this tick; returns whether frames may be drawn at all (shown, not covered).
    bool updateTracesIdle();

    // The worker's frame: trace commands, tick, gate, compose and the AUTO governor. Frame lock held.
    void runWorkerFrame (double frameStartMs);
    void runAutoGovernor (double frameMs, double frameStartMs);
    // Composes the worker's frame on the native or the CPU image path and presents it or hands it to
    // paint.
    void composeAndPresentWorkerFrame();
    // Worker pacing: the next deadline on the 1000/60 ms grid, re-anchored after a stall of more than
    // 50 ms; and the wait toward it, whole ms, at least 1.
    static double nextWorkerDeadline (double previousDeadlineMs, bool hasPrevious, double frameBeginMs);
    static int workerWaitMs (double deadlineMs, double nowMs);

    void startSpectrumWorker();
    void startAnalyserWorker();
    // Enters or leaves worker mode without the GPU (tests and the worker status use it).
    void setWorkerModeForTesting (bool on);
    // Copies the spectra the renderer needs under the hand-off lock.
    void handOffSpectra();
    void renderSpectrumImage();
    void renderChromeLayer();
    void drawUnitOverlays (juce::Graphics&);
    // The message thread's own frame: grid, overlays and read-out, timed for the paint tier.
    void paintFrame (juce::Graphics&);
    // Moves the paint tier by the smoothed paint time; nowMs stamps tier changes.
    void updatePaintGovernor (double paintMs, double nowMs);
    // The plot for a component of the given size.
    static juce::Rectangle<float> plotForSize (int width, int height);

    std::unique_ptr<AnalyserWorker> analyserWorker;
    std::unique_ptr<SpectrumWorker> spectrumWorker;
    AnalyserFrameLock analyserFrameLock;
    juce::Component::SafePointer<FFTMeterComponent> weakSelf; // made on the message thread, copied by the worker

    // The component size as last laid out (width << 32 | height), for the render threads.
    std::atomic<juce::uint64> layoutSize { 0 };

    // Frame gate and pacing.
    std::atomic<double> lastNewsMs { -1.0e9 };
    juce::uint64 lastSignature = 0;
    bool lastSignatureValid = false;
    std::atomic<juce::uint64> lastWorkerSignature { 0 }; // the worker's; the message thread zeroes it to force a frame
    std::atomic<bool> hoverForWorker { false }; // sampled by the message thread for the worker
    bool lastTracesIdle = false, lastWorkerTracesIdle = false; // as the last tick of each frame owner saw it
    int vblankTickCount = 0;                    // message-thread ticks
    int frameHandOffs = 0;                      // frames handed to the spectrum thread
    float timerTicksPerSecond = 0.0f;
    double timerWindowStartMs = 0.0;
    int timerWindowCount = -1;

    // AUTO engine choice: fall-back to the CPU when GPU frames are slow, and the retries after it.
    std::atomic<bool> autoFellBack { false };
    std::atomic<int> slowFrameCount { 0 };
    int gpuRetryCount = 0;
    std::atomic<double> gpuRetryAtMs { 0.0 };
    std::atomic<double> gpuRetryBackoffMs { 15000.0 };
    std::atomic<bool> nativeAllowed { true };
    std::atomic<int> governorHoldOff { 0 };
    std::atomic<double> composeEmaMs { 0.0 };
    std::atomic<double> composeMs { 0.0 };
    // Replaces the updateGpuAttachment call of setEngineChoice when set (tests).
    std::function<void()> gpuAttachmentForTesting;
    // The GPU figures recorded when an overlay paused the GPU path; empty when none (message thread).
    juce::String overlaySnapshot;
    // The figures of the diagnostics text.
    AnalyserStatistics stats;

    // Spectrum hand-off: the frame loop writes the pending copies, the spectrum renderer takes them.
    juce::SpinLock handOffLock;
    std::vector<float> pendingWet = makeSpectrum(), pendingDry = makeSpectrum(), pendingMaxHold = makeSpectrum();
    bool pendingMaxHoldValid = false;
    bool pendingHoverHold = false;

    // Spectrum layer pictures: the renderer swaps a finished back image to the front.
    juce::SpinLock spectrumImageLock;
    juce::Image spectrumFrontImage, spectrumBackImage;
    juce::Image* spectrumTarget = nullptr; // the picture drawSpectrum's Graphics draws into, while the render runs
    float spectrumTargetScale = 1.0f;      // and that Graphics' scale
    float spectrumFrontScale = 1.0f;
    // Pixel rows of the front and back pictures that hold anything (the rest is transparent), and the
    // rows, in component pixels, of the pictures painted since the last repaint of the plot.
    struct PictureRows
    {
        juce::Range<int> rows;
        const juce::ImagePixelData* picture = nullptr; // the pixels they were found in
    };
    PictureRows spectrumFrontRows, spectrumBackRows;
    juce::Range<int> spectrumShownRows;
    // The front picture's rows with content in component pixels (all its rows if they are not known).
    juce::Range<int> frontPictureRows() const noexcept
    {
        if (spectrumFrontRows.picture != spectrumFrontImage.getPixelData())
            return componentRows ({ 0, spectrumFrontImage.getHeight() }, spectrumFrontScale);
        return componentRows (spectrumFrontRows.rows, spectrumFrontScale);
    }
    // Rows of a picture at scale, widened to whole component pixels.
    static juce::Range<int> componentRows (juce::Range<int> pictureRows, float scale) noexcept
    {
        if (pictureRows.isEmpty())
            return {};
        const float s = std::max (scale, 0.01f);
        return { (int) std::floor ((float) pictureRows.getStart() / s) - 1, (int) std::ceil ((float) pictureRows.getEnd() / s) + 1 };
    }
    // The part of the plot a new front picture changes: its rows and those of the pictures painted
    // since the last call (message thread).
    juce::Rectangle<int> spectrumRepaintArea();
    static juce::Range<int> uniteRows (juce::Range<int> a, juce::Range<int> b) noexcept
    {
        return a.isEmpty() ? b : (b.isEmpty() ? a : a.getUnionWith (b));
    }
    std::atomic<float> spectrumRenderScale { 1.0f };
    juce::CriticalSection spectrumRenderMutex;
    std::atomic<int> spectrumRenders { 0 };
    std::atomic<int> spectrumSkips { 0 };
    std::function<void()> onSpectrumDrawn;     // after the drawing, before the size check (for tests)
    std::function<void()> onSpectrumPublished; // after a new front image (for tests)

    // The worker's last picture, painted while the GPU layer attaches or detaches.
    juce::SpinLock backingLock;
    juce::Image backingImage;
    float backingImageScale = 2.0f;
    std::atomic<float> backingScale { 2.0f };

    // Paint tier governor.
    double paintEmaMs = 0.0;
    double paintEmaPeakMs = 0.0;
    int tierProposals = 0;
    double lastTierChangeMs = 0.0;
    int tierChanges = 0;
    int highestTier = 0;
    double highestTierMs = 0.0;

    // Chrome layer: the child controls as a picture for the GPU paths.
    juce::SpinLock chromeLock;
    juce::Image chromeImage;
    float chromeScale = 1.0f;
    std::atomic<int> chromeGeneration { 0 };
    double lastChromeRenderMs = -1.0e9;

    //==============================================================================================
    // Pointer handling (FFTMeterMouse.cpp)

    // Where a pointer position falls.
    enum class PointerZone
    {
        sideGauges,
        frequencyGauge,
        plot // everything else, the marker strips included
    };
    PointerZone pointerZone (juce::Point<float>) const;
    // The level at a height of the plot, for the view as it is now.
    float levelAtY (float y) const;
    // Whether the EQ's nodes can be reached: not bypassed and powered.
    bool eqUsable() const;
    // The parameter of a route mark under the pointer and its id, or none.
    juce::String routeMarkParameterAt (juce::Point<float>, bool& found) const;
    // Frequency view pan keeping the log span of the given start view.
    void panFrequencyView (float startMin, float startMax, float dx);
    void setViewOffset (float offset);
    static float roundHalfAwayFromZero (float value, float step);
    float rawParameter (const juce::String& id) const;

    // The node drag: the band's gain at grab, the y at grab and whether shift was held then.
    float dragBandGainAtGrab = 0.0f;
    float dragBandGrabY = 0.0f;
    bool dragBandShiftAtGrab = false;

    struct ViewDrag
    {
        bool active = false;
        bool pan = false;
        juce::Point<float> start;
        float dbOffset = 0.0f, dbSpan = 1.0f, fMin = 10.0f, fMax = 48000.0f;
        float level = 0.0f, fractionY = 0.5f;   // the level under the pointer and its height fraction
        float logFrequency = 0.0f, fractionX = 0.5f;
    } viewDrag;

    struct GaugeDrag
    {
        bool active = false;
        juce::Point<float> start;
        float dbOffset = 0.0f, fMin = 10.0f, fMax = 48000.0f;
    } sideGaugeDrag, frequencyGaugeDrag;

    // The right-button box zoom; its rectangle is drawn over the spectrum once the box has moved.
    struct BoxZoom
    {
        std::atomic<bool> active { false };
        std::atomic<bool> moved { false };
        juce::Point<float> start;
        std::atomic<float> x { 0.0f }, y { 0.0f }, w { 0.0f }, h { 0.0f };
    } boxZoom;

    //==============================================================================================
    // Worker frames (FFTMeterWorkerFrame.cpp) and the trace meshes (FFTMeterTraceMesh.cpp). Unless
    // a line says otherwise, the members below belong to the thread that composes worker frames.

    // Makes the analyser's renderer (a plain MetalRenderer unless a test supplies another).
    std::function<std::unique_ptr<MetalRenderer>()> rendererFactory = [] { return std::make_unique<MetalRenderer>(); };
    // Creates the renderer through the factory when there is none, under rendererLock.
    void ensureRenderer();

    // The level transform of one trace: the display tilt (pivot 1 kHz) and, on the post-chain trace
    // in ALL and WET, DE-DYN band 1's reduction shaped like the band.
    struct TraceLevelTransform
    {
        const FFTMeterComponent* component = nullptr; // source of the display tilt
        bool isPostTrace = false;
        bool dynActive = false;       // DE-DYN not bypassed
        float dynReductionDb = 0.0f;  // band 1, 0 or negative
        bool isHighShelf = false;
        bool isLowShelf = false;
        float lnCentre = 0.0f;        // ln of the band frequency
        float halfWidth = 0.05f;      // half the bandwidth in natural-log units

        float operator() (float frequencyHz, float levelDb) const;
    };
    // The transform of a trace with the parameters and the reduction as they are now.
    TraceLevelTransform makeTraceLevelTransform (bool postTrace) const;

    // The polyline of a spectrum over a plot given by its origin and size (any pixel unit): one point
    // per column with a first point on the plot's left edge and a last one at the Nyquist frequency
    // (22050 Hz without a sample rate, at most 48 kHz). Returns the point count; 0 for a plot of 2 px
    // or less.
    int buildTracePoints (const float* spectrum, const LevelTransform& transform, std::vector<float>& xs, std::vector<float>& ys,
                          juce::Point<float> origin, juce::Point<float> size);
    // Rebuilds traceMeshes for a plot (component px) at a device scale: the unit overlays captured as
    // quads, then the visible traces as fills and strokes, as the spectrum layer paints them. Hold
    // spectrumRenderMutex: the column lists are shared with the spectrum thread.
    void buildTraceMeshes (juce::Rectangle<float> plot, float scale);

    gfx::TraceMeshes traceMeshes;
    std::vector<float> traceXs, traceYs;
    juce::Image meshScratchImage; // the graphics target while overlays are captured as meshes

    // The path of the next frame: native unless not allowed, KESTAL_GPU_NATIVE is "0", there is no
    // renderer, or the choice is GPU+CPU.
    bool nativePathPossible();
    // KESTAL_FORCE_DYNSCALE as a number above 0 (read once per process), else 0.
    static float forcedRenderScale();

    // The frame and its parts.
    void updateRenderScale (bool cpuImagePath);
    void composeNativeFrame (double startMs);
    void renderUnderLayer (juce::Rectangle<float> plot, float scale, int width, int height);
    void drawUnderLayer (juce::Graphics&, juce::Rectangle<float> plot);
    void drawOverLayer (juce::Graphics&, juce::Rectangle<float> plot);
    void composeImageFrame (double startMs);

    // Render scale of the CPU image path under FRAME RATE priority; the message thread resets it.
    std::atomic<float> renderScale { 1.0f };
    std::atomic<int> framesSinceScaleChange { 0 };
    std::atomic<double> frameIntervalEmaMs { 16.6 };
    double previousComposeStartMs = -1.0e9;
    int compositionCount = 0;

    // Native layers: the under layer is cached by key, the over layer drawn every frame.
    juce::Image underLayerImage, overLayerImage;
    juce::uint64 underLayerKey = 0;
    bool underLayerKeyValid = false;
    int underLayerReuses = 0;
    double underLayerRenderedMs = -1.0e9;
    int underLayerRenders = 0;
    // The chrome picture as last handed to the GPU, with its generation.
    juce::Image gpuChromeCopy;
    int gpuChromeGeneration = -1;
    int gpuChromeCopies = 0;

    // CPU image path: the composed frame and, below full scale, the full-scale frame over it.
    juce::Image composedImage, overlayImage;

    std::atomic<int> presentErrorCount { 0 };
    juce::String getLastGpuError() const; // any thread
    void setLastGpuError (const juce::String&);

    // Rates over windows of at least a second and smoothed stage times (ms) of the native path; read
    // by the diagnostics.
    struct WorkerFrameStats
    {
        struct RateWindow
        {
            double startMs = 0.0;
            int events = -1;
        };
        std::atomic<float> presentsPerSecond { 0.0f }, skipsPerSecond { 0.0f }, underRendersPerSecond { 0.0f };
        std::atomic<double> meshEmaMs { 0.0 }, underEmaMs { 0.0 }, overEmaMs { 0.0 };
        RateWindow presentWindow, skipWindow, underWindow;

        void countPresent (double nowMs);
        void countSkip (double nowMs);
        void countUnderRender (double nowMs);
        static void count (RateWindow&, std::atomic<float>& rate, double nowMs);
    } workerStats;

    juce::SpinLock gpuErrorLock;
    juce::String lastGpuError;

    //==============================================================================================
    // GPU attachment and its watcher (FFTMeterGpuAttach.cpp). Message thread only unless a line says
    // otherwise.

    // Keeps the GPU layer on the component when it moves, changes window or changes visibility.
    class MetalWatcher : public juce::ComponentMovementWatcher
    {
    public:
        explicit MetalWatcher (FFTMeterComponent&);
        using juce::ComponentMovementWatcher::componentMovedOrResized;
        using juce::ComponentMovementWatcher::componentVisibilityChanged;
        void componentMovedOrResized (bool wasMoved, bool wasResized) override;
        void componentPeerChanged() override;
        void componentVisibilityChanged() override;

        FFTMeterComponent& owner;
    };
    std::unique_ptr<MetalWatcher> metalWatcher;

    // The parts of updateGpuAttachment.
    void attachGpuLayer();
    void startWorkerMode();
    void detachGpuLayer();
    void handFramesBack();
    // The window changed: the worker stops, the layer comes off and the path is decided afresh.
    void handlePeerChange();
    // Tries the frame lock, pausing between tries, for at most limitMs of clockMs; true when it is now
    // held (the caller exits it).
    bool tryEnterFrameLock (double limitMs);
    // The pause between two tries (1 ms; tests advance their clock instead).
    std::function<void()> frameBoundaryPause = [] { juce::Thread::sleep (1); };
    // The last picture of the GPU layer read back for paint, at least at scale 0.5; nothing when no
    // layered frame of the current size exists. Frame lock and rendererLock held.
    void readBackLastFrame();
    // Set by the attach: the worker drops its cached under layer at its next native frame.
    std::atomic<bool> underLayerResetRequested { false };
    // Timings and rates of the last GPU run, kept when the layer comes off.
    juce::String gpuSessionSummary;

private:
    static std::vector<float> makeSpectrum() { return std::vector<float> ((size_t) spectrumBins, floorDb); }
    // Reads the ring's new frames into raw; returns whether one was analysed.
    bool catchUpRing (const AnalyserRing& ring, juce::uint32& lastConsumed, float* raw);

    // Raw values of the parameters the overlay signature reads.
    std::vector<const std::atomic<float>*> signatureParameters;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (FFTMeterComponent)
};
