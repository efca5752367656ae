#pragma once

#include <juce_audio_processors/juce_audio_processors.h>
#include <juce_dsp/juce_dsp.h>

#include "ui/editor/Tips.h"
#include "ui/foundation/MetalRenderer.h"
#include "ui/foundation/VSyncPacer.h"

#include <array>
#include <atomic>
#include <deque>
#include <functional>
#include <memory>
#include <vector>

class MasteringChainProcessor;

// The stereo image view: position by frequency, width by frequency and the goniometer, rendered by
// its own worker from the processor's stereo snapshots. It replaces the analyser when switched on.
class CorrelationView : public juce::Component,
                        public juce::Timer,
                        public juce::AsyncUpdater,
                        public kestal::tips::TipProvider
{
public:
    CorrelationView (MasteringChainProcessor&, juce::AudioProcessorValueTreeState&);
    ~CorrelationView() override;

    void mouseMove (const juce::MouseEvent&) override;
    void mouseDown (const juce::MouseEvent&) override;
    void mouseDrag (const juce::MouseEvent&) override;
    void mouseUp (const juce::MouseEvent&) override;
    void mouseDoubleClick (const juce::MouseEvent&) override;
    void visibilityChanged() override;
    void paint (juce::Graphics&) override;
    void timerCallback() override;
    juce::String getTipKeyAt (juce::Point<int> position) override;
    void handleAsyncUpdate() override;

    // The render worker: pulls, renders, presents or hands off at 60 passes per second.
    class CorrWorker : public juce::Thread
    {
    public:
        explicit CorrWorker (CorrelationView&);
        ~CorrWorker() override;
        void run() override;
        // Asks the thread to end and waits until it has.
        void stopAndWait();
        CorrelationView& view;
    };

    // Follows the view's moves, peer and visibility.
    class ImgWatcher : public juce::ComponentMovementWatcher
    {
    public:
        explicit ImgWatcher (CorrelationView&);
        void componentMovedOrResized (bool wasMoved, bool wasResized) override;
        void componentPeerChanged() override;
        void componentVisibilityChanged() override;
        CorrelationView& view;
    };

    bool isWorkerRunning() const;

    // Chooses among GPU presentation, worker hand-off and message-thread painting, keeps the GPU
    // attachment and the render size current (message thread).
    void updateRenderTarget();
    // One worker pass: pull and render under renderLock, then present or hand off.
    void runWorkerPass();

    // A display of the desktop: its area and scale.
    struct DisplayArea
    {
        juce::Rectangle<int> area;
        double scale = 1.0;
    };
    // Device pixels per logical pixel: screen width / logical width (1 below a width of 1) times the
    // scale of the display holding the largest part of the screen bounds (the later one on a tie),
    // within 0.5..4.
    static float computeRenderScale (juce::Rectangle<int> screenBounds, int width, const std::vector<DisplayArea>&);

    // Read once per process: the worker and the GPU path switched off by the environment.
    static bool workerSwitchedOff();
    static bool gpuSwitchedOff();

    // Sources of the position and width sections: 0 ALL, 1 CURRENT, 2 ORIGINAL, 3 WING-SHARE, 4 MONO FADE.
    enum ImageSource
    {
        sourceAll = 0,
        sourceCurrent = 1,
        sourceOriginal = 2,
        sourceWingShare = 3,
        sourceMonoFade = 4
    };
    static constexpr std::array<const char*, 5> sourceChipLabels { "ALL", "CURRENT", "ORIGINAL", "WING-SHARE", "MONO FADE" };

    // A WIDE band edge drawn as a draggable handle.
    struct BandHandle
    {
        juce::String parameterId;
        juce::Rectangle<float> hitArea;
        juce::Rectangle<float> stripArea; // bottom 5 Hz, top 48000 Hz
    };

    struct GonioPoint
    {
        float x, y;
    };

    // Map geometry: 288 rows (5 Hz .. 48 kHz) of 640 columns (left .. right).
    static constexpr int mapRows = 288;
    static constexpr int mapColumns = 640;
    static constexpr int fftOrder = 13;
    static constexpr int fftSize = 1 << fftOrder;
    static constexpr int numBins = fftSize / 2;

    // The area of source chip k in the header row.
    static juce::Rectangle<float> sourceChipArea (int index, juce::Point<float> origin);

    // The column kernels (half-widths 8 .. 120, each summing to 1), built once per process.
    struct ColumnKernels
    {
        std::array<std::array<float, 241>, 8> values {};
        std::array<int, 8> halfWidth {};
    };
    static const ColumnKernels& columnKernels();
    static const std::array<float, 17>& rowKernel();

    // Option and parameter changes end here: a full render at the next pass.
    void requestFullRender();

    // Analysis.
    void pullSnapshots();
    void clearMaps();
    float transformSnapshot (const float* left, const float* right);
    void accumulatePositionMap (float* map, float* rowWidthOut, float* rowMaxOut, float* rowEnergyOut, float& maxRowEnergyOut,
                                std::vector<float>& binCorr);
    void summariseMap (const float* map, float* rowPosOut, float* rowAlphaOut, float* columnProfileOut, float level);
    void pushGonioFrame (const float* left, const float* right);
    bool smoothDisplay();
    void clearGonioFrames();

    // Band handle drag: the grabbed edge follows the pointer's height in its strip.
    void setHandleFromY (float y);
    void setGonType (int type);

    // The picture: the whole view, or (partial) all but the goniometer, which the caller clips away.
    void renderImage (juce::Graphics&, bool partial);
    void drawOnOffChip (juce::Graphics&, int section, juce::Point<float> origin, juce::Point<float> size);
    // The TRAIL and DLY chips, centred on their section; returns the chip's area.
    juce::Rectangle<float> drawCyclingChip (juce::Graphics&, float sectionX, float sectionWidth, float top, const juce::String& text,
                                            bool active);
    void drawSectionReadout (juce::Graphics&, float sectionRight, float top, const juce::String& text);
    void drawPositionGuides (juce::Graphics&, juce::Rectangle<float> plot, juce::uint8 quarterAlpha, juce::uint8 centreAlpha);
    void drawPositionLabels (juce::Graphics&, juce::Rectangle<float> plot);
    static juce::Rectangle<float> sectionPlotArea (juce::Rectangle<float> section);
    void drawPositionSection (juce::Graphics&, juce::Rectangle<float> section);
    void drawWidthSection (juce::Graphics&, juce::Rectangle<float> section);
    void drawGonioSection (juce::Graphics&, juce::Rectangle<float> section);
    void drawBandOverlay (juce::Graphics&);
    // Forgets the goniometer's circle and chips (and the meter) when a full render draws none.
    void clearGonioAreas (bool withMeter);
    // "x" and the zoom, whole or with one decimal.
    static juce::String zoomText (float zoom);

    // Section read-outs: the balance as "C", "L25", "R25"; the width as "37%".
    static juce::String balanceText (float balance);
    static juce::String widthText (float width);
    // Height of a frequency in a plot: 5 Hz at its bottom, 48000 Hz at its top.
    static float frequencyY (juce::Rectangle<float> plot, float hz);
    // (k / 256)^0.7 for k = 0..256, the width image's gamma.
    static const std::array<float, 257>& widthGammaTable();
    // Rewrites every pixel of heatImage from the display maps.
    void fillWidthImage();

    // The WIDE values the partial bars depend on, as the WIDE stage last published them.
    struct WideDisplayValues
    {
        int partialMode = 0;
        bool routeReverse = false;
        float monoFadeAmount = 0.0f;
        int monoFadeMode = 0;
        float dynamicFadeValue = 0.0f;
        float monoLoCutHz = 20.0f, monoHiCutHz = 40000.0f;
        int monoSlopeDbPerOct = 12;
    };
    WideDisplayValues readWideDisplayValues() const;
    // How much of a partial at f the MONO FADE stage leaves.
    static float partialMonoFadeFactor (double f, const WideDisplayValues&);
    // Odd and even harmonics of f0 in two golds, other partials in a darker one.
    static juce::Colour partialBarColour (double f, double f0);
    void drawPartialBars (juce::Graphics&, juce::Rectangle<float> plot);

    // The band overlay's drawing context: where the stripes start and end and where the handles sit.
    struct BandContext
    {
        juce::Graphics& g;
        float leftX, rightEdge, gapX;
    };
    void drawWideBand (const BandContext&, const char* lowId, const char* highId, const char* bandSwitchId, const char* unitSwitchId,
                       juce::Colour colour, bool monoFadeBand);
    void drawBandHandle (const BandContext&, const char* parameterId, juce::Colour colour);

    MasteringChainProcessor& processor;
    juce::AudioProcessorValueTreeState& apvts;

    // Callbacks installed by the editor.
    std::function<void()> onTipsPillClicked;
    std::function<void()> onViewOptionsChanged;
    std::function<void (bool active, bool wingBand)> onBandHandleDrag;

    // The editor's tip line and TIPS pill, drawn over the picture; written by the editor under layoutLock.
    juce::Rectangle<int> tipLineArea;
    juce::Rectangle<int> tipsPillArea;
    juce::Image tipsPillImage;
    juce::String tipText;
    bool gpuSuppressed = false;

    // Layout written by the picture at each render, under layoutLock (which also guards the tip fields).
    juce::SpinLock layoutLock;
    juce::Rectangle<float> positionSectionArea, widthSectionArea, gonioSectionArea, corrMeterArea;
    std::array<juce::Rectangle<float>, 3> persistChipAreas, speedChipAreas;
    std::array<juce::Rectangle<float>, 2> typeChipAreas;
    std::array<juce::Rectangle<float>, 4> zoomChipAreas;
    juce::Rectangle<float> trailChipArea, dlyChipArea;
    std::array<juce::Rectangle<float>, 3> onChipAreas;
    juce::Point<float> gonioCentre;
    float gonioRadius = 0.0f;
    juce::Rectangle<int> liveArea;
    std::vector<BandHandle> bandHandles;
    juce::SpinLock handlesLock;

    // Options (written by the editor from the stored view state and by the chips).
    std::atomic<juce::int32> imageSource { 0 }; // 0 ALL .. 4 MONO FADE
    std::atomic<juce::int32> trailMode { 1 };   // 0 OFF, 1 MED, 2 MAX
    std::atomic<juce::int32> dlyMode { 0 };     // 0 OFF, 1 MED, 2 MAX
    std::array<std::atomic<bool>, 3> sectionOn { true, true, true };
    std::atomic<float> gonZoom { 1.0f };
    std::atomic<juce::int32> gonPersist { 1 }; // 0 OFF, 1 SHORT, 2 LONG
    std::atomic<juce::int32> gonSpeed { 1 };   // 0 FAST, 1 NORM, 2 SLOW
    std::atomic<juce::int32> gonType { 0 };    // 0 LINE, 1 DOTS
    std::atomic<bool> needsFullRender { true };
    std::atomic<bool> needsRender { false };
    std::atomic<bool> resetMapsRequested { false };
    std::atomic<bool> workerActive { false };

    // Gestures (message thread).
    bool zoomDragActive = false;
    float zoomDragStartY = 0.0f, zoomDragStartZoom = 1.0f;
    juce::RangedAudioParameter* dragParameter = nullptr;
    juce::Rectangle<float> dragStrip;
    bool handleDragActive = false;
    bool handleDragIsWing = true;

    // Rendering: whoever pulls and renders holds renderLock.
    juce::CriticalSection renderLock;
    juce::CriticalSection presenterLock; // guards renderer, gpuAttached and presentFailures
    std::unique_ptr<MetalRenderer> renderer;
    std::atomic<bool> gpuAttached { false };
    int presentFailures = 0; // consecutive present errors; 99 marks a logged attach failure
    std::atomic<int> presentedFrames { 0 };
    std::atomic<bool> detachRequested { false }; // the worker gave up on the GPU: detach on the message thread

    // Render size, decided on the message thread; the worker copies it under renderSizeLock.
    juce::SpinLock renderSizeLock;
    int renderWidthPx = 0, renderHeightPx = 0;
    float renderScale = 1.0f; // device pixels per logical pixel of the render image
    juce::Point<int> lastCheckedSize;
    int scaleCheckCounter = 0;

    // Worker-owned render state.
    juce::Image renderTarget;
    float lastRenderScale = 0.0f;
    std::array<juce::Image, 2> handoffImages;
    int handoffIndex = 0;
    double lastHandoffMs = 0.0;
    double renderMsAverage = 0.0;
    std::atomic<int> workerPasses { 0 }; // passes the worker has run

    // The picture handed to paint.
    juce::SpinLock handoffLock;
    juce::Image handoffImage;
    float handoffScale = 1.0f;

    // Paint profiling (message thread).
    int paintCount = 0;
    double paintMsTotal = 0.0;

    std::unique_ptr<ImgWatcher> imgWatcher;
    juce::ComponentPeer* lastPeer = nullptr;
    std::atomic<bool> shownForWorker { false }; // the view's visibility, as the worker may read it

    // Replaceable for tests: the monotonic clock (ms), the worker's wait between passes, the renderer
    // and the desktop's displays.
    std::function<double()> clockMs = [] { return juce::Time::getMillisecondCounterHiRes(); };
    std::function<void (int ms)> workerWait;
    std::function<std::unique_ptr<MetalRenderer>()> rendererFactory = [] { return std::make_unique<MetalRenderer>(); };
    std::function<std::vector<DisplayArea>()> displaySource;

    // Analysis state (owned by the thread that pulls).
    juce::dsp::FFT fft { fftOrder };
    juce::Array<float> fftWindow;
    std::vector<float> fftBufferL = std::vector<float> (2 * fftSize, 0.0f);
    std::vector<float> fftBufferR = std::vector<float> (2 * fftSize, 0.0f);
    std::vector<float> snapshotL = std::vector<float> (fftSize, 0.0f);
    std::vector<float> snapshotR = std::vector<float> (fftSize, 0.0f);
    juce::int32 lastSeqCurrent = 0, lastSeqOriginal = 0;
    std::vector<float> mapCurrent = std::vector<float> (mapRows * mapColumns, 0.0f);
    std::vector<float> mapOriginal = std::vector<float> (mapRows * mapColumns, 0.0f);
    std::vector<float> displayMapCurrent = std::vector<float> (mapRows * mapColumns, 0.0f);
    std::vector<float> displayMapOriginal = std::vector<float> (mapRows * mapColumns, 0.0f);
    juce::Image heatImage;
    float levelCurrent = 0.0f, levelOriginal = 0.0f;
    bool originalNext = false, idleRepaintDone = false;

    // Per-row arrays, [0] CURRENT and [1] ORIGINAL.
    using RowArray = std::array<float, mapRows>;
    std::array<RowArray, 2> rowPos {}, rowWidth {}, rowAlpha {}, rowPosDisplay {}, rowWidthDisplay {}, rowAlphaDisplay {}, rowMax {},
        rowMaxDisplay {}, rowEnergy {};
    RowArray widthChange {};
    std::array<float, 2> maxRowEnergy {};
    std::array<std::array<float, mapColumns>, 2> columnProfile {};
    std::array<std::vector<float>, 2> binCorrelation { std::vector<float> (numBins, 0.0f), std::vector<float> (numBins, 0.0f) };
    float balanceReadout = 0.0f, widthReadout = 0.0f, correlation = 0.0f;
    std::deque<std::vector<GonioPoint>> gonioFrames;
    // The stroked outlines of a frame's trace segments, kept while the frame and where it is drawn stay
    // the same (an older frame only fades): only the newest frame is stroked in a render.
    struct GonioStrokes
    {
        std::vector<GonioPoint> points;
        float cx = 0.0f, cy = 0.0f, zr = 0.0f, scale = 0.0f;
        std::vector<juce::Path> outlines;
    };
    std::vector<GonioStrokes> gonioStrokes, gonioStrokesNext;
    int gonioStrokeBuilds = 0; // frames stroked anew
    bool powerFadeActive = false;
    int powerFadeTicks = 0;
    static constexpr int trailColumns = 160;
    std::vector<float> trailBuffer = std::vector<float> (mapRows * trailColumns, 0.0f);
    RowArray ridgePosition {}, trailLastColumn {};

    // Picture state (whoever renders holds renderLock).
    std::array<juce::Colour, 4> mapColours; // CURRENT, ORIGINAL, WING-SHARE, MONO FADE
    bool wingShareActive = false, monoFadeActive = false;
    std::array<double, 4> sectionRenderMs {}; // position, width, goniometer, band overlay (profiling only)
    juce::Rectangle<float> positionPlotArea, widthPlotArea;
    std::vector<float> trailBlur; // the trail blurred along each row
    juce::Image trailImage;       // the trail picture of the last render with TRAIL on

    VSyncPacer vsyncPacer;
    std::unique_ptr<CorrWorker> worker;

private:
    bool masterPowerIsOff() const;
    // Whether the view is visible, and its logical size, for whichever thread draws the picture.
    bool visibleForPull() const;
    juce::Point<int> pictureSize() const;
    void startWorker();
    void stopWorkerRendering();
    void detachRenderer (bool repaintWhenAttached);
    void evaluateRenderScale();
    void handOff (double now, bool withRepaint);
    void waitBetweenPasses (int ms);
    void writeParameter (const char* id, float plainValue);
    bool insideGonioCircle (juce::Point<float>) const;
    const BandHandle* findHandle (juce::Point<float>, BandHandle& copy) const;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (CorrelationView)
};

// Drawing routines shared by the image view's sections.
void drawSectionFrame (juce::Graphics&, const juce::String& title, juce::Point<float> origin, juce::Point<float> size);
void drawFrequencyGrid (juce::Graphics&, juce::Point<float> origin, juce::Point<float> size);
void drawOptionColumn (juce::Graphics&, const juce::String& label, const std::array<juce::String, 3>& texts, int selected,
                       std::array<juce::Rectangle<float>, 3>& areas, juce::Point<float> origin);
