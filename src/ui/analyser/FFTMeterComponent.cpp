#include "ui/analyser/FFTMeterComponent.h"

#include "processor/MasteringChainProcessor.h"
#include "ui/editor/FpsProbe.h"
#include "ui/foundation/Fonts.h"
#include "ui/foundation/StyleProperties.h"
#include "ui/foundation/TextHelpers.h"
#include "ui/foundation/ThemePalette.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>

// The analyser's set-up and layout, and the analysis: ring catch-up, transforms, ballistics and the
// curve signature. Menus, view range, traces and grid live in the FFTMeter*.cpp files beside this one.

namespace
{
// The parameters whose values the overlay draws, in the order the signature folds them in.
constexpr const char* signatureParameterIds[] = {
    "eq_bypass",   "eq_model",    "eq_scale",   "locut_en",    "locut_freq",  "hicut_en",    "hicut_freq",
    "sat_bypass",  "sat_band_en", "sat_locut",  "sat_hicut",   "sat_tilt",    "sat_post_en", "sat_post_lo",
    "sat_post_hi", "comp_bypass", "comp_band_en", "comp_lc",   "comp_hc",     "comp_key_en", "comp_key",
    "comp_key_hc", "de_bypass",   "de_en",      "de2_en",      "de_freq",     "de2_freq",    "de_bw",
    "de2_bw",      "de_mode",     "de2_mode",   "eq_power",    "comp_power",  "sat_power",   "de_power"
};

// Ballistics by speed: fall rate (dB/s), attack and release times (ms; 0 = no exponential release).
struct SpeedBallistics
{
    float fallDbPerSecond;
    float attackMs;
    float releaseMs;
};
constexpr SpeedBallistics speedBallistics[] = { { 20.0f, 30.0f, 0.0f },
                                                { 45.0f, 18.0f, 0.0f },
                                                { 90.0f, 14.0f, 120.0f },
                                                { 200.0f, 12.0f, 55.0f } };
constexpr float minimumReleaseDbPerSecond = 30.0f;

// The activity samples every 32nd bin from bin 1.
constexpr int activityStride = 32;
constexpr int activitySamples = FFTMeterComponent::spectrumBins / activityStride;

juce::uint64 floatBits (float v) noexcept
{
    juce::uint32 bits = 0;
    std::memcpy (&bits, &v, sizeof (bits));
    return bits;
}

// Header labels and the reset pill.
constexpr juce::uint32 headerLabelColour = 0xff8a8e96;
constexpr juce::uint32 resetPillColour = 0xff00ccee;

void configureHeaderLabel (juce::Label& label, float height)
{
    label.setFont (uiFont (true, height));
    label.setJustificationType (juce::Justification::centredRight);
    label.setColour (juce::Label::textColourId, juce::Colour (headerLabelColour));
}

void fillFloor (std::vector<float>& spectrum) noexcept
{
    std::fill (spectrum.begin(), spectrum.end(), FFTMeterComponent::floorDb);
}

// One displayed spectrum follows its raw spectrum: a rise is an attack toward it, a drop falls by
// dropStep = max (minFall, (d - x) * release) but never below it. Returns the summed change over the
// sampled bins.
// Returns the activity; moved tells whether any bin of the displayed trace changed.
double followRaw (float* __restrict displayed, const float* __restrict raw, float attack, float release, float minFall,
                  bool& moved) noexcept
{
    std::array<float, activitySamples> before {};
    for (int s = 0; s < activitySamples; ++s)
        before[(size_t) s] = displayed[1 + s * activityStride];

    float largestStep = 0.0f;
    for (int k = 1; k < FFTMeterComponent::spectrumBins; ++k)
    {
        const float x = raw[k];
        const float d = displayed[k];
        const float rise = d + (x - d) * attack;
        const float fall = std::max (d - std::max (minFall, (d - x) * release), x);
        const float next = x > d ? rise : fall;
        largestStep = std::max (largestStep, std::abs (next - d));
        displayed[k] = next;
    }
    moved = largestStep > 0.0f;

    double activity = 0.0;
    for (int s = 0; s < activitySamples; ++s)
        activity += std::abs ((double) displayed[1 + s * activityStride] - (double) before[(size_t) s]);
    return activity;
}
} // namespace

FFTMeterComponent::FFTMeterComponent (MasteringChainProcessor& p, juce::AudioProcessorValueTreeState& state)
    : processor (p), apvts (state)
{
    namespace style = ButtonStyleProperties;
    const auto textColour = currentPalette().slot (slotText);

    // Trace buttons.
    for (int i = 0; i < 5; ++i)
    {
        auto& b = traceButtons[i];
        b.getProperties().set (style::radio, true);
        b.setColour (juce::TextButton::textColourOffId, textColour);
        b.setToggleState (i == traceMode.load (std::memory_order_relaxed), juce::dontSendNotification);
        b.onClick = [this, i] { setTraceMode (i); };
        addAndMakeVisible (b);
    }

    // The view offset, mirrored and never shown.
    offsetMirrorSlider.setRange (-30.0, 30.0, 0.5);
    offsetMirrorSlider.setValue (0.0, juce::dontSendNotification);
    offsetMirrorSlider.addListener (this);
    addChildComponent (offsetMirrorSlider);

    tiltButton.getProperties().set (style::dogEar, true);
    tiltButton.onClick = [this] { showTiltMenu(); };
    addAndMakeVisible (tiltButton);
    configureHeaderLabel (tiltLabel, 9.5f);
    addAndMakeVisible (tiltLabel);

    readoutButton.getProperties().set (style::dogEar, true);
    readoutButton.onClick = [this] { showReadoutMenu(); };
    addAndMakeVisible (readoutButton);
    configureHeaderLabel (readoutLabel, 9.5f);
    addAndMakeVisible (readoutLabel);

    fftOnButton.setClickingTogglesState (true);
    fftOnButton.getProperties().set (style::noHalo, true);
    fftOnButton.setToggleState (fftOn.load (std::memory_order_relaxed), juce::dontSendNotification);
    fftOnButton.setColour (juce::TextButton::textColourOffId, textColour);
    fftOnButton.onClick = [this] { fftOnClicked(); };
    addAndMakeVisible (fftOnButton);

    speedButton.getProperties().set (style::dogEar, true);
    speedButton.onClick = [this] { showFftSpeedMenu(); };
    addAndMakeVisible (speedButton);
    configureHeaderLabel (focusLabel, 9.0f);
    addAndMakeVisible (focusLabel);

    zoomSlider.setSliderStyle (juce::Slider::ThreeValueHorizontal);
    zoomSlider.setTextBoxStyle (juce::Slider::NoTextBox, false, 0, 0);
    zoomSlider.setRange (0.0, 1.0, 0.001);
    zoomSlider.setColour (juce::Slider::thumbColourId, themedColour (juce::Colour (resetPillColour)).withAlpha ((juce::uint8) 0xcc));
    zoomSlider.setMinAndMaxValues (0.0, 1.0, juce::dontSendNotification);
    zoomSlider.setValue (0.5, juce::dontSendNotification);
    zoomSlider.onValueChange = [this] { zoomSliderChanged(); };
    addAndMakeVisible (zoomSlider);

    floorButton.getProperties().set (style::cycleButton, true);
    floorButton.setTooltip ("Vertical range (display floor): -120 / -72 / -36 dBFS, or N FLOOR = zoom INTO the -60..-150 "
                            "noise-floor region (dither / requantisation becomes visible, magnified)");
    floorButton.onClick = [this] { showRangeCycle(); };
    addAndMakeVisible (floorButton);
    configureHeaderLabel (zoomLabel, 9.0f);
    addAndMakeVisible (zoomLabel);

    resetButton.setColour (juce::TextButton::buttonColourId, themedColour (juce::Colour (resetPillColour)).withAlpha ((juce::uint8) 0x29));
    resetButton.setColour (juce::TextButton::textColourOffId, textColour);
    resetButton.onClick = [this] { restoreViewState(); };
    addAndMakeVisible (resetButton);

    tipsButton.setClickingTogglesState (true);
    tipsButton.getProperties().set (style::tipsPill, true);
    tipsButton.setToggleState (tipsVisible.load(), juce::dontSendNotification);
    tipsButton.onClick = [this] { tipsClicked(); };
    addAndMakeVisible (tipsButton);

    setOpaque (true);
    setMouseCursor (juce::MouseCursor::NormalCursor);

    for (const char* id : signatureParameterIds)
    {
        const auto* value = processor.cachedRawValue (id);
        jassert (value != nullptr);
        signatureParameters.push_back (value);
    }

    weakSelf = this;
    startTimer (16);
    vblankPacer.attach (this, [this] { handleVBlank(); });
    metalWatcher = std::make_unique<MetalWatcher> (*this);
}

FFTMeterComponent::~FFTMeterComponent()
{
    stopTimer();
    cancelPendingUpdate();
    workerMode.store (false);
    if (analyserWorker != nullptr)
    {
        analyserWorker->signalThreadShouldExit();
        analyserWorker->notify();
        // Waits for the worker to finish its frame however long that takes: a thread stopped by force
        // mid-frame would leave the pictures it writes in use while they are destroyed.
        analyserWorker->stopThread (-1);
        analyserWorker.reset();
    }
    vblankPacer.detach();
    metalWatcher.reset();
    {
        const juce::ScopedLock sl (rendererLock);
        if (renderer != nullptr)
            renderer->detach();
        renderer.reset();
        rendererAttached.store (false);
    }
    if (spectrumWorker != nullptr)
    {
        spectrumWorker->signalThreadShouldExit();
        spectrumWorker->notify();
        spectrumWorker->stopThread (-1);
        spectrumWorker.reset();
    }
    offsetMirrorSlider.removeListener (this);
}

void FFTMeterComponent::resized()
{
    layoutSize.store (((juce::uint64) (juce::uint32) getWidth() << 32) | (juce::uint32) getHeight());

    // The plot: 28 px margins left and right, 26 px header above, 22 px below.
    const int plotWidth = juce::jmax (0, juce::jmax (0, getWidth() - 28) - 28);
    const int plotHeight = juce::jmax (0, juce::jmax (0, getHeight() - 26) - 22);
    plotArea = { 28, 26, plotWidth, plotHeight };
    const int right = plotArea.getRight();

    // The header row, at y 4 and 17 px high; pill widths fit the widest text each button shows.
    static const char* const tiltPillTexts[] = { "FLAT", "-4.5", "+6.0" };
    static const char* const readoutPillTexts[] = { "XX-Large" };
    static const char* const speedPillTexts[] = { "NORMAL" };
    const int b = measurePillWidth (tiltPillTexts, 3);
    const int c = measurePillWidth (readoutPillTexts, 1);
    const int e = measurePillWidth (speedPillTexts, 1);
    const int a = right - b;
    const int d = a - c - 98;

    const auto place = [] (juce::Component& child, int x, int width) { child.setBounds (x, 4, width, 17); };
    place (floorButton, right - 56, 56);
    place (zoomLabel, right - 96, 36);
    place (tiltButton, a - 98, b);
    place (tiltLabel, a - 128, 30);
    place (readoutButton, d - 40, c);
    place (readoutLabel, d - 98, 56);
    place (tipsButton, d - 148, 38);
    place (fftOnButton, 28, 54);
    static constexpr int traceX[] = { 92, 128, 164, 200, 244 };
    static constexpr int traceWidth[] = { 34, 34, 34, 42, 50 };
    for (int i = 0; i < 5; ++i)
        place (traceButtons[i], traceX[i], traceWidth[i]);
    place (focusLabel, 310, 30);
    place (speedButton, 343, e);
    const int tipsWidth = d - e - 511;
    tipsLineArea = { e + 353, 4, tipsWidth >= 41 ? tipsWidth : 40, 17 };
    tipsLineSpan.store (((juce::uint64) (juce::uint32) tipsLineArea.getX() << 32) | (juce::uint32) tipsLineArea.getWidth());

    // The zoom slider runs under the frequency labels, across the plot: its outer thumbs are the view's
    // ends on a log axis from 1 Hz to 48 kHz, its middle pans. The RESET pill sits in the plot's corner.
    zoomSlider.setBounds (28, plotArea.getBottom() + 14, plotWidth, 8);
    const juce::Rectangle<int> resetPill (right - 60, 34, 46, 14);
    if (! plotArea.isEmpty() && resetButton.getBounds() != resetPill)
        resetButton.setBounds (resetPill);
}

void FFTMeterComponent::sliderValueChanged (juce::Slider* slider)
{
    if (slider == &offsetMirrorSlider)
        dbOffset.store ((float) -slider->getValue(), std::memory_order_relaxed);
}


//==================================================================================================
// Analysis

FFTMeterComponent::TickResult FFTMeterComponent::analyserTick()
{
    FpsProbe::record ("analyser tick", 0.0);
    tickTimeMs = clockMs();

    if (tickWindowCount < 0)
    {
        tickWindowStartMs = tickTimeMs;
        tickWindowCount = 0;
    }
    else
    {
        ++tickWindowCount;
        const double elapsed = tickTimeMs - tickWindowStartMs;
        if (elapsed >= 1000.0)
        {
            ticksPerSecond = (float) (tickWindowCount * 1000.0 / elapsed);
            AnalyserStatistics::set (stats.ticksPerSecond, ticksPerSecond);
            tickWindowStartMs = tickTimeMs;
            tickWindowCount = 0;
        }
    }

    TickResult result;
    if (tracesIdle.load (std::memory_order_relaxed))
    {
        // Nobody sees the traces: skip the analysis and start again from the floor when they show.
        lastWetFrame = (juce::uint32) processor.postChainRing.frameCount.load (std::memory_order_acquire);
        lastDryFrame = (juce::uint32) processor.preChainRing.frameCount.load (std::memory_order_acquire);
        if (! tracesAtFloor)
        {
            for (auto* s : { &wetSpectrum, &wetRaw, &drySpectrum, &dryRaw })
                fillFloor (*s);
            tracesAtFloor = true;
        }
        lastBallisticsMs = tickTimeMs;
        tracesStill = false;
        return result;
    }
    tracesAtFloor = false;

    // Still traces stay still while the rings bring nothing loud and the raw spectra already read
    // quiet frames. A batch that follows a change of the loud counter may hold a loud frame announced
    // after the counter was read, so it takes three quiet batches before the raw spectra (and FAST's
    // previous ones) surely sit at the floor.
    const bool holding = hoverHold.load() || traceMode.load (std::memory_order_relaxed) == traceMaxHold;
    const auto restsAt = [] (const AnalyserRing& ring, juce::uint32 consumed, juce::uint32 seenLoud, int quietBatches, juce::uint32& end)
    {
        end = (juce::uint32) ring.frameCount.load (std::memory_order_acquire);
        return ring.loudFrames.load (std::memory_order_acquire) == seenLoud && (end == consumed || quietBatches >= 3);
    };
    // A trace that equals its raw spectrum in every bin stays where it is.
    const auto still = [] (const std::vector<float>& displayed, const std::vector<float>& raw)
    { return std::equal (displayed.begin() + 1, displayed.end(), raw.begin() + 1); };
    juce::uint32 wetEnd = 0, dryEnd = 0;
    if (tracesStill && holding == lastPassHeld && (! holding || maxHoldValid.load (std::memory_order_relaxed))
        && still (wetSpectrum, wetRaw) && still (drySpectrum, dryRaw)
        && restsAt (processor.postChainRing, lastWetFrame, seenWetLoud, wetQuietBatches, wetEnd)
        && restsAt (processor.preChainRing, lastDryFrame, seenDryLoud, dryQuietBatches, dryEnd))
    {
        lastWetFrame = wetEnd;
        lastDryFrame = dryEnd;
        lastBallisticsMs = tickTimeMs;
        return result;
    }
    ++followPasses;

    const bool wetFrames = catchUpRing (processor.postChainRing, lastWetFrame, wetRaw.data());
    const bool dryFrames = catchUpRing (processor.preChainRing, lastDryFrame, dryRaw.data());
    const auto countQuiet = [] (const AnalyserRing& ring, bool analysed, juce::uint32& seenLoud, int& quietBatches)
    {
        const auto loud = ring.loudFrames.load (std::memory_order_acquire);
        if (loud != seenLoud)
            quietBatches = 0;
        else if (analysed)
            quietBatches = std::min (quietBatches + 1, 3);
        seenLoud = loud;
    };
    countQuiet (processor.postChainRing, wetFrames, seenWetLoud, wetQuietBatches);
    countQuiet (processor.preChainRing, dryFrames, seenDryLoud, dryQuietBatches);

    // FAST and MAX hold each bin at the larger of the last two analyses.
    const int sp = juce::jlimit (0, 3, (int) speed.load (std::memory_order_relaxed));
    const bool twoFrameMax = sp >= speedFast;
    const auto keepPrevious = [twoFrameMax] (std::vector<float>& rawSpectrum, std::vector<float>& previous)
    {
        float* __restrict raw = rawSpectrum.data();
        float* __restrict prev = previous.data();
        if (! twoFrameMax)
        {
            std::copy (raw, raw + spectrumBins, prev);
            return;
        }
        for (int k = 0; k < spectrumBins; ++k)
        {
            const float x = raw[k];
            raw[k] = std::max (x, prev[k]);
            prev[k] = x;
        }
    };
    if (wetFrames)
        keepPrevious (wetRaw, wetPrevRaw);
    if (dryFrames)
        keepPrevious (dryRaw, dryPrevRaw);

    // Ballistics, every tick, so that the traces fall while nothing new arrives.
    const double dt = juce::jlimit (1.0, 100.0, tickTimeMs - lastBallisticsMs);
    lastBallisticsMs = tickTimeMs;
    const auto& row = speedBallistics[sp];
    const auto attack = (float) (1.0 - std::exp (-dt / row.attackMs));
    const auto release = row.releaseMs > 0.0f ? (float) (1.0 - std::exp (-dt / row.releaseMs)) : 0.0f;
    // Without a release the fall is the speed's linear rate; with one it is at least the minimum rate.
    const auto minFall = release > 0.0f ? (float) (minimumReleaseDbPerSecond * dt / 1000.0)
                                        : (float) (row.fallDbPerSecond * dt / 1000.0);
    bool wetMoved = false, dryMoved = false;
    result.activity = followRaw (wetSpectrum.data(), wetRaw.data(), attack, release, minFall, wetMoved)
                      + followRaw (drySpectrum.data(), dryRaw.data(), attack, release, minFall, dryMoved);
    result.wetNews = wetFrames && wetMoved;
    result.dryNews = dryFrames && dryMoved;
    tracesStill = ! wetMoved && ! dryMoved;
    lastPassHeld = holding;

    // Max hold.
    if (hoverHold.load() || traceMode.load (std::memory_order_relaxed) == traceMaxHold)
    {
        if (! maxHoldValid.load (std::memory_order_relaxed))
        {
            maxHoldSpectrum = wetSpectrum;
            maxHoldValid.store (true, std::memory_order_relaxed);
        }
        float* __restrict hold = maxHoldSpectrum.data();
        const float* __restrict wet = wetSpectrum.data();
        for (int k = 1; k < spectrumBins; ++k)
            hold[k] = std::max (hold[k], wet[k]);
    }

    return result;
}

bool FFTMeterComponent::catchUpRing (const AnalyserRing& ring, juce::uint32& lastConsumed, float* raw)
{
    const auto end = (juce::uint32) ring.frameCount.load (std::memory_order_acquire);
    if (end == lastConsumed)
        return false;

    // At most the newest four frames; a counter that went backwards (the processor was prepared
    // again) also starts at the newest four, or at frame 0 when fewer exist.
    const juce::uint32 first = end - lastConsumed < 5u ? lastConsumed : end - std::min (end, 4u);

    bool analysed = false;
    float* work = fftWork.data();
    for (juce::uint32 i = first; i != end; ++i)
    {
        // The writer stores each sample with release order after announcing the frame that made it
        // reuse the slot; reading them with acquire order makes the counter read after the copy see
        // that announcement whenever the copy saw any of the new samples.
        const float* src = ring.frame ((int) (i & (juce::uint32) (AnalyserRing::frameSlots - 1)));
        for (int j = 0; j < AnalyserRing::ringLength; ++j)
            work[j] = std::atomic_ref<const float> (src[j]).load (std::memory_order_acquire);
        if (onFrameCopied)
            onFrameCopied (i);

        const auto now = (juce::uint32) ring.frameCount.load (std::memory_order_acquire);
        if (now - i > (juce::uint32) (AnalyserRing::frameSlots - 1))
            continue; // the slot may have been rewritten during the copy

        analyseBlock (raw, ! analysed);
        analysed = true;
    }
    lastConsumed = end;
    return analysed;
}

void FFTMeterComponent::analyseBlock (float* out, bool replace)
{
    const int r = activeResolution.load (std::memory_order_relaxed) > 0 ? 1 : 0;
    const int n = r == 1 ? 16384 : 8192;
    float* work = fftWork.data();

    // Frames are stored oldest first: the standard size analyses the newest half.
    if (r == 0)
        std::memmove (work, work + 8192, 8192 * sizeof (float));
    std::fill (work + n, work + workSize, 0.0f);

    auto& window = r == 1 ? windowHighRes : windowStandard;
    auto& coefficients = windowCoefficients[r];
    if (coefficients.empty())
    {
        coefficients.assign ((size_t) n, 1.0f);
        window.multiplyWithWindowingTable (coefficients.data(), (size_t) n);
        double sum = 0.0;
        for (float c : coefficients)
            sum += c;
        windowSum[r] = sum;
        windowNorm[r] = (float) (sum * 0.5);
    }

    // A frame whose peak stays below a quarter of the floor's magnitude reads the floor in every bin
    // (the mean removal at most doubles a sample, the window's gain is twice the norm): no transform.
    float peak = 0.0f;
    for (int j = 0; j < n; ++j)
        peak = std::max (peak, std::abs (work[j]));
    const int lastBin = n / 2 - 1;
    if (peak < silentFramePeak)
    {
        if (replace)
            std::fill (out + 1, out + lastBin + 1, floorDb);
        return;
    }

    // Window-weighted mean removal keeps an offset out of the low bins.
    const float* w = coefficients.data();
    double weighted = 0.0;
    for (int j = 0; j < n; ++j)
        weighted += (double) work[j] * (double) w[j];
    const auto mean = (float) (windowSum[r] > 0.0 ? weighted / windowSum[r] : 0.0);
    for (int j = 0; j < n; ++j)
        work[j] -= mean;

    window.multiplyWithWindowingTable (work, (size_t) n);
    transformMagnitudes (work, r == 1);

    const float norm = windowNorm[r];
    for (int k = 1; k <= lastBin; ++k)
    {
        const float v = norm > 0.0f ? work[k] / norm : 0.0f;
        const float level = v > 0.0f ? std::max (floorDb, 20.0f * std::log10 (v)) : floorDb;
        out[k] = replace ? level : std::max (out[k], level);
    }
}

void FFTMeterComponent::transformMagnitudes (float* work, bool highRes)
{
    ++transformsRun;
    if (! highRes)
    {
        // 8192 real samples in, magnitudes of bins 0 .. 4095 out.
        fftStandard.forward (work);
        for (int k = 0; k < 4096; ++k)
            work[k] = std::sqrt (work[2 * k] * work[2 * k] + work[2 * k + 1] * work[2 * k + 1]);
        return;
    }

    // 16384 points: X[k] = E[k] + e^(-2 pi i k / 16384) O[k], E and O the transforms of the even and
    // the odd samples; above bin 4096 they continue as the conjugates of their mirror bins.
    if (joinCos.empty())
    {
        joinCos.resize (8192);
        joinSin.resize (8192);
        for (int k = 0; k < 8192; ++k)
        {
            const double phase = -2.0 * juce::MathConstants<double>::pi * k / 16384.0;
            joinCos[(size_t) k] = (float) std::cos (phase);
            joinSin[(size_t) k] = (float) std::sin (phase);
        }
    }
    float* even = fftEven.data();
    float* odd = fftOdd.data();
    for (int j = 0; j < 8192; ++j)
    {
        even[j] = work[2 * j];
        odd[j] = work[2 * j + 1];
    }
    fftStandard.forward (even);
    fftStandard.forward (odd);
    for (int k = 0; k < 8192; ++k)
    {
        const int m = k <= 4096 ? k : 8192 - k;
        const float sign = k <= 4096 ? 1.0f : -1.0f;
        const float er = even[2 * m], ei = sign * even[2 * m + 1];
        const float orr = odd[2 * m], oi = sign * odd[2 * m + 1];
        const float wr = joinCos[(size_t) k], wi = joinSin[(size_t) k];
        const float xr = er + (wr * orr - wi * oi);
        const float xi = ei + (wr * oi + wi * orr);
        work[k] = std::sqrt (xr * xr + xi * xi);
    }
}

void FFTMeterComponent::applyTraceCommands (int flags)
{
    if ((flags & commandApplyResolution) != 0)
    {
        const int wanted = requestedResolution.load() > 0 ? 1 : 0;
        if (wanted != activeResolution.load (std::memory_order_relaxed))
        {
            activeResolution.store (wanted, std::memory_order_relaxed);
            flags |= commandResetTraces;
        }
    }
    if ((flags & commandResetTraces) != 0)
    {
        for (auto* s : { &wetSpectrum, &wetRaw, &drySpectrum, &dryRaw, &frozenSpectrum, &maxHoldSpectrum })
            fillFloor (*s);
        maxHoldValid.store (false, std::memory_order_relaxed);
    }
    if ((flags & commandFreeze) != 0)
    {
        frozenSpectrum = wetSpectrum;
        frozenValid.store (true);
    }
    if ((flags & commandSeedMaxHold) != 0)
    {
        maxHoldSpectrum = wetSpectrum;
        maxHoldValid.store (true, std::memory_order_relaxed);
    }
    if ((flags & commandClearMaxHold) != 0)
    {
        fillFloor (maxHoldSpectrum);
        maxHoldValid.store (false, std::memory_order_relaxed);
    }
}

void FFTMeterComponent::postTraceCommands (int flags)
{
    if (workerMode.load())
        pendingTraceCommands.fetch_or (flags);
    else
        applyTraceCommands (flags);
}

void FFTMeterComponent::mouseEnter (const juce::MouseEvent&)
{
    const int mode = traceMode.load (std::memory_order_relaxed);
    if (mode == traceMaxHold)
        return;
    if (mode == traceHold)
    {
        postTraceCommands (commandFreeze);
        return;
    }
    hoverHold.store (true);
    if (! maxHoldValid.load (std::memory_order_relaxed))
        postTraceCommands (commandSeedMaxHold);
}

void FFTMeterComponent::mouseExit (const juce::MouseEvent&)
{
    hoverReadout.active = false;
    const int mode = traceMode.load (std::memory_order_relaxed);
    if (mode == traceMaxHold)
        return;
    if (mode == traceHold)
    {
        frozenValid.store (false);
        return;
    }
    hoverHold.store (false);
    postTraceCommands (commandClearMaxHold);
}

juce::uint64 FFTMeterComponent::curveSignature() const
{
    juce::uint64 h = processor.eqEngine.responseHash();
    const auto mix = [&h] (juce::uint64 v) { h = (h * 1000003u) ^ v; };

    mix (tipTextHash);
    mix (tipsVisible.load() ? 1u : 0u);
    for (const auto* value : signatureParameters)
        mix (floatBits (value->load (std::memory_order_relaxed)));
    mix (floatBits ((float) currentThemeIndex.load()));
    mix (floatBits (fMin.load (std::memory_order_relaxed)));
    mix (floatBits (fMax.load (std::memory_order_relaxed)));
    mix (floatBits (dbSpan.load (std::memory_order_relaxed)));
    // The offset slider mirrors the view offset negated; its value is read from the mirror so that
    // the worker never touches the slider.
    mix (floatBits (0.0f - dbOffset.load (std::memory_order_relaxed))); // 0 - x: no negative zero
    mix (floatBits ((float) activeResolution.load (std::memory_order_relaxed)));
    mix (floatBits ((float) traceMode.load (std::memory_order_relaxed)));
    // The size as laid out: the worker computes signatures too and never reads the component itself.
    const auto size = layoutSize.load (std::memory_order_relaxed);
    mix (floatBits ((float) (juce::uint32) (size >> 32)));
    mix (floatBits ((float) (juce::uint32) (size & 0xffffffffu)));
    return h;
}
