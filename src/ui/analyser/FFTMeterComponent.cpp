#include "ui/analyser/FFTMeterComponent.h"
#include "ui/analyser/PictureAreaFill.h"

#include "processor/MasteringChainProcessor.h"
#include "processor/SettingsFiles.h"
#include "ui/editor/FpsProbe.h"
#include "ui/foundation/Fonts.h"
#include "ui/foundation/MasteringLookAndFeel.h"
#include "ui/foundation/StyleProperties.h"
#include "ui/foundation/TextHelpers.h"
#include "ui/foundation/ThemePalette.h"
#include "ui/foundation/ValueHelpers.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>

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

// Header controls and menus.
const char* const speedTexts[] = { "SLOW", "NORMAL", "FAST", "MAX" };
const char* const readoutTexts[] = { "Medium", "Large", "X-Large", "XX-Large" };
constexpr float rangeTopDb[] = { 12.0f, 12.0f, 12.0f, -60.0f };
constexpr float rangeFloorDb[] = { -120.0f, -72.0f, -36.0f, -150.0f };
const char* const rangeTexts[] = { "-120", "-72", "-36", "N FLOOR" };
constexpr juce::uint32 headerLabelColour = 0xff8a8e96;
constexpr juce::uint32 resetPillColour = 0xff00ccee;
constexpr juce::uint64 tipsToggleStamp = 0x5bd1e995;

void configureHeaderLabel (juce::Label& label, float height)
{
    label.setFont (uiFont (true, height));
    label.setJustificationType (juce::Justification::centredRight);
    label.setColour (juce::Label::textColourId, juce::Colour (headerLabelColour));
}

void addMenuItem (juce::PopupMenu& menu, int id, const juce::String& text, bool enabled, bool ticked, bool bullet)
{
    juce::PopupMenu::Item item;
    addBulletMenuItem (item, id, text, enabled, ticked, bullet);
    menu.addItem (std::move (item));
}

// "-4.5 dB/oct", "+1.5 dB/oct".
juce::String tiltText (float dbPerOct, bool withUnit)
{
    auto text = juce::String (dbPerOct, 1);
    if (dbPerOct > 0.0f)
        text = "+" + text;
    return withUnit ? text + " dB/oct" : text;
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
        analyserWorker->stopThread (2000);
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
        spectrumWorker->stopThread (2000);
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
        return result;
    }
    tracesAtFloor = false;

    const bool wetFrames = catchUpRing (processor.postChainRing, lastWetFrame, wetRaw.data());
    const bool dryFrames = catchUpRing (processor.preChainRing, lastDryFrame, dryRaw.data());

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

//==================================================================================================
// Header controls, settings and menus

void FFTMeterComponent::setTraceMode (int mode)
{
    mode = juce::jlimit (0, 4, mode);
    traceMode.store (mode, std::memory_order_relaxed);
    for (int i = 0; i < 5; ++i)
        traceButtons[i].setToggleState (i == mode, juce::dontSendNotification);

    if (mode == traceMaxHold)
        postTraceCommands (commandSeedMaxHold);
    hoverHold.store (false);
    repaint();
    if (onSettingsChanged)
        onSettingsChanged();
}

void FFTMeterComponent::setTiltIndex (int index)
{
    index = juce::jlimit (0, 7, index);
    const float tilt = tiltTable[index];
    tiltDbPerOct.store (tilt, std::memory_order_relaxed);

    const auto text = std::abs (tilt) < 0.05f ? juce::String ("FLAT") : tiltText (tilt, false);
    if (tiltButton.getButtonText() != text)
        tiltButton.setButtonText (text);
    repaint();
}

void FFTMeterComponent::setTipsVisible (bool visible)
{
    if (tipsVisible.load() == visible && tipsButton.getToggleState() == visible)
        return;

    tipsVisible.store (visible);
    tipsButton.setToggleState (visible, juce::dontSendNotification);
    {
        // The drawing reads text and hash together under the lock.
        const juce::SpinLock::ScopedLockType sl (tipLock);
        tipTextHash.fetch_xor (tipsToggleStamp, std::memory_order_relaxed);
    }

    const auto area = tipsLineArea.getIntersection (getLocalBounds());
    if (! area.isEmpty())
        repaint (area);
}

void FFTMeterComponent::fftOnClicked()
{
    const bool on = fftOnButton.getToggleState();
    fftOn.store (on, std::memory_order_relaxed);
    fftOnButton.setButtonText (on ? "FFT ON" : "FFT OFF");
    repaint();
    if (auto* parent = getParentComponent())
    {
        const auto halo = parent->getLocalArea (this, fftOnButton.getBounds().expanded (14)).getIntersection (parent->getLocalBounds());
        if (! halo.isEmpty())
            parent->repaint (halo);
    }
    if (onSettingsChanged)
        onSettingsChanged();
}

void FFTMeterComponent::tipsClicked()
{
    const bool on = tipsButton.getToggleState();
    setTipsVisible (on);
    if (onTipsToggled)
        onTipsToggled (on);
}

std::function<void (int)> FFTMeterComponent::menuResultHandler (void (FFTMeterComponent::*handler) (int))
{
    juce::Component::SafePointer<FFTMeterComponent> safe (this);
    return [safe, handler] (int result)
    {
        if (auto* self = safe.getComponent(); self != nullptr && result != 0)
            (self->*handler) (result);
    };
}

juce::PopupMenu FFTMeterComponent::buildTiltMenu()
{
    const int savedDefault = getStartupViewDefault ? getStartupViewDefault (24, 3) : 3;
    const float tilt = tiltDbPerOct.load (std::memory_order_relaxed);
    const auto item = [&] (juce::PopupMenu& menu, int id, const juce::String& text)
    {
        addMenuItem (menu, id, text, true, std::abs (tilt - tiltTable[id - 1]) < 0.05f, id - 1 == savedDefault);
    };

    juce::PopupMenu menu;
    menu.addSectionHeader ("Darker  (-)");
    for (int id = 1; id <= 3; ++id)
        item (menu, id, tiltText (tiltTable[id - 1], true));
    menu.addSeparator();
    item (menu, 4, "FLAT  (0 dB/oct)");
    menu.addSeparator();
    menu.addSectionHeader ("Brighter  (+)");
    for (int id = 5; id <= 8; ++id)
        item (menu, id, tiltText (tiltTable[id - 1], true));
    addBottomPad (menu);
    return menu;
}

void FFTMeterComponent::handleTiltMenuResult (int result)
{
    if (result < 1 || result > 8)
        return;
    setTiltIndex (result - 1);
    if (onSettingsChanged)
        onSettingsChanged();
}

juce::PopupMenu FFTMeterComponent::buildReadoutMenu()
{
    const int savedDefault = getStartupViewDefault ? getStartupViewDefault (23, 2) - 1 : 1;
    const int size = readoutSize.load (std::memory_order_relaxed);

    juce::PopupMenu menu;
    addMenuItem (menu, 1, "OFF", true, size < 0, savedDefault < 0);
    menu.addSeparator();
    menu.addSectionHeader ("SIZE");
    for (int id = 2; id <= 5; ++id)
        addMenuItem (menu, id, readoutTexts[id - 2], true, size == id - 2, savedDefault == id - 2);
    addBottomPad (menu);
    return menu;
}

void FFTMeterComponent::handleReadoutMenuResult (int result)
{
    if (result < 1 || result > 5)
        return;
    readoutSize.store (result - 2, std::memory_order_relaxed);
    readoutButton.setButtonText (result == 1 ? juce::String ("OFF") : juce::String (readoutTexts[result - 2]));
    repaint();
    if (onSettingsChanged)
        onSettingsChanged();
}

juce::PopupMenu FFTMeterComponent::buildFftSpeedMenu()
{
    const int speedDefault = getStartupViewDefault ? getStartupViewDefault (17, 1) : 1;
    const int resolutionDefault = getStartupViewDefault ? getStartupViewDefault (12, 0) : 0;
    const int currentSpeed = speed.load (std::memory_order_relaxed);
    const int currentResolution = activeResolution.load (std::memory_order_relaxed);

    juce::PopupMenu menu;
    menu.addSectionHeader ("SPEED");
    for (int id = 1; id <= 4; ++id)
        addMenuItem (menu, id, speedTexts[id - 1], true, currentSpeed == id - 1, speedDefault == id - 1);
    menu.addSeparator();
    menu.addSectionHeader ("RESOLUTION");
    addMenuItem (menu, 10, "STANDARD", true, currentResolution == 0, resolutionDefault == 0);
    addMenuItem (menu, 11, "HIGH RES", true, currentResolution == 1, resolutionDefault == 1);

    ViewState saved;
    const bool hasSaved = loadViewState && loadViewState (saved);
    // The text shows the level window the view restores to (a view that cannot be used restores the
    // default one).
    if (hasSaved && ! limitFftView (saved))
        saved = ViewState();
    addDoubleRule (menu, 9001);
    menu.addSectionHeader ("STARTUP VIEW");
    juce::String saveText ("SAVE");
    if (hasSaved)
    {
        const auto& v = saved;
        const float top = v.dbOffset + rangeTopDb[v.rangeIndex];
        const float bottom = top - (rangeTopDb[v.rangeIndex] - rangeFloorDb[v.rangeIndex]) * v.dbSpan;
        saveText = "SAVE    " + juce::String (top >= 0.0f ? "+" : "") + juce::String ((int) top) + " / " + juce::String ((int) bottom) + " dBFS";
    }
    addMenuItem (menu, 20, saveText, true, false, hasSaved);
    addMenuItem (menu, 21, "DEFAULT", hasSaved, false, ! hasSaved);
    addBottomPad (menu);
    return menu;
}

void FFTMeterComponent::handleFftSpeedMenuResult (int result)
{
    if (result == 21)
    {
        if (onClearViewState)
            onClearViewState();
        return;
    }
    if (result == 20)
    {
        if (onSaveViewState)
            onSaveViewState ({ fMin.load(), fMax.load(), dbOffset.load(), dbSpan.load(), rangeIndex.load() });
        return;
    }
    if (result == 10 || result == 11)
    {
        const int wanted = result - 10;
        if (wanted == activeResolution.load (std::memory_order_relaxed))
            return;
        requestedResolution.store (wanted);
        postTraceCommands (commandApplyResolution);
        if (onSettingsChanged)
            onSettingsChanged();
        repaint();
        return;
    }
    if (result >= 1 && result <= 4)
    {
        speed.store (result - 1, std::memory_order_relaxed);
        speedButton.setButtonText (speedTexts[result - 1]);
        if (onSettingsChanged)
            onSettingsChanged();
    }
}

void FFTMeterComponent::showTiltMenu()
{
    buildTiltMenu().showMenuAsync (juce::PopupMenu::Options().withTargetComponent (&tiltButton),
                                   menuResultHandler (&FFTMeterComponent::handleTiltMenuResult));
}

void FFTMeterComponent::showReadoutMenu()
{
    buildReadoutMenu().showMenuAsync (juce::PopupMenu::Options().withTargetComponent (&readoutButton),
                                      menuResultHandler (&FFTMeterComponent::handleReadoutMenuResult));
}

void FFTMeterComponent::showFftSpeedMenu()
{
    buildFftSpeedMenu().showMenuAsync (juce::PopupMenu::Options().withTargetComponent (&speedButton),
                                       menuResultHandler (&FFTMeterComponent::handleFftSpeedMenuResult));
}

//==================================================================================================
// View range, mapping and hit tests

float FFTMeterComponent::frequencyToX (float lowHz, float highHz, float f, float width)
{
    const float lo = std::max (lowHz, 1.0f);
    const float hi = std::min (highHz, 48000.0f);
    if (! (width > 0.0f) || ! (lo < hi))
        return 0.0f;
    const float clamped = juce::jlimit (lo, hi, f);
    return (std::log (clamped) - std::log (lo)) / std::max (std::log (hi) - std::log (lo), 1.0e-6f) * width;
}

float FFTMeterComponent::frequencyToX (float f, float width) const
{
    return frequencyToX (fMin.load (std::memory_order_relaxed), fMax.load (std::memory_order_relaxed), f, width);
}

float FFTMeterComponent::xToFrequency (float x, float width, bool clampToPlot) const
{
    const float lo = std::max (fMin.load (std::memory_order_relaxed), 1.0f);
    const float hi = std::min (fMax.load (std::memory_order_relaxed), 48000.0f);
    float t = width > 0.0f ? x / width : 0.0f;
    t = clampToPlot ? juce::jlimit (0.0f, 1.0f, t) : juce::jlimit (-1.0f, 2.0f, t);
    return std::exp (std::log (lo) + t * std::max (std::log (hi) - std::log (lo), 1.0e-6f));
}

FFTMeterComponent::LevelWindow FFTMeterComponent::levelWindow() const
{
    const int r = juce::jlimit (0, 3, rangeIndex.load (std::memory_order_relaxed));
    LevelWindow w;
    w.top = rangeTopDb[r] + dbOffset.load (std::memory_order_relaxed);
    w.span = (rangeTopDb[r] - rangeFloorDb[r]) * dbSpan.load (std::memory_order_relaxed);
    return w;
}

float FFTMeterComponent::LevelWindow::toY (float level, float y0, float h) const
{
    const float rel = span != 0.0f ? (top - level) / span * h : 0.0f;
    return y0 + juce::jlimit (-2.0f * h, 3.0f * h, rel);
}

juce::Point<float> FFTMeterComponent::plotOrigin (juce::Point<float> p) { return p + juce::Point<float> (28.0f, 26.0f); }

juce::Rectangle<float> FFTMeterComponent::plotBounds() const
{
    // The size as last laid out: the render threads draw with it while the message thread may resize.
    const auto size = layoutSize.load();
    const int w = (int) (juce::uint32) (size >> 32), h = (int) (juce::uint32) (size & 0xffffffffu);
    return { 28.0f, 26.0f, (float) juce::jmax (0, w - 56), (float) juce::jmax (0, h - 48) };
}

void FFTMeterComponent::restoreViewState()
{
    ViewState v;
    ViewState saved;
    if (loadViewState && loadViewState (saved) && limitFftView (saved))
        v = saved;

    fMin.store (v.fMin);
    fMax.store (v.fMax);
    dbOffset.store (v.dbOffset);
    dbSpan.store (std::max (v.dbSpan, 0.05f));
    rangeIndex.store (v.rangeIndex);

    syncZoomSlider();
    const juce::String text (rangeTexts[v.rangeIndex]);
    if (floorButton.getButtonText() != text)
        floorButton.setButtonText (text);
    offsetMirrorSlider.setValue (-(double) v.dbOffset, juce::dontSendNotification);

    postTraceCommands (commandClearMaxHold);
    repaint();
}

void FFTMeterComponent::syncZoomSlider()
{
    const double logTop = std::log (48000.0);
    const double lo = juce::jlimit (0.0, 1.0, std::log (std::max ((double) fMin.load(), 1.0)) / logTop);
    const double hi = juce::jlimit (0.0, 1.0, std::log (std::max ((double) fMax.load(), 1.0)) / logTop);
    zoomSyncGuard = true;
    zoomSlider.setMinAndMaxValues (lo, hi, juce::dontSendNotification);
    zoomSlider.setValue ((lo + hi) / 2.0, juce::dontSendNotification);
    previousZoomLo = zoomSlider.getMinValue();
    previousZoomHi = zoomSlider.getMaxValue();
    previousZoomMid = zoomSlider.getValue();
    zoomSyncGuard = false;
}

void FFTMeterComponent::zoomSliderChanged()
{
    if (zoomSyncGuard)
        return;

    double lo = zoomSlider.getMinValue();
    double hi = zoomSlider.getMaxValue();
    const double mid = zoomSlider.getValue();
    const double dLo = std::abs (lo - previousZoomLo);
    const double dHi = std::abs (hi - previousZoomHi);
    const double dMid = mid - previousZoomMid;

    const auto writeEnds = [this] (double newLo, double newHi)
    {
        zoomSyncGuard = true;
        zoomSlider.setMinAndMaxValues (newLo, newHi, juce::dontSendNotification);
        zoomSyncGuard = false;
    };

    // Keep the thumbs at least 0.1 apart: the thumb that moved is pushed back.
    if (hi - lo < 0.1)
    {
        if (dHi < dLo)
            lo = hi - 0.1;
        else
            hi = lo + 0.1;
        lo = juce::jlimit (0.0, 1.0, lo);
        hi = juce::jlimit (0.0, 1.0, hi);
        writeEnds (lo, hi);
    }
    // The middle thumb alone pans the view with its span kept, the narrowest span included.
    if (std::abs (dMid) > 0.00001 && dLo < 0.00001 && dHi < 0.00001)
    {
        const double span = hi - lo;
        lo = juce::jlimit (0.0, 1.0 - span, mid - span / 2.0);
        hi = lo + span;
        writeEnds (lo, hi);
    }

    zoomSyncGuard = true;
    zoomSlider.setValue ((lo + hi) / 2.0, juce::dontSendNotification);
    zoomSyncGuard = false;
    previousZoomLo = lo;
    previousZoomHi = hi;
    previousZoomMid = (lo + hi) / 2.0;

    constexpr double logTop = 10.778956;
    fMin.store (lo <= 0.0 ? 1.0f : (float) std::max (1.0, std::exp (lo * logTop)));
    fMax.store (hi >= 1.0 ? 48000.0f : (float) std::min (48000.0, std::exp (hi * logTop)));
    repaint();
}

void FFTMeterComponent::showRangeCycle()
{
    const int r = (rangeIndex.load() + 1) % 4;
    rangeIndex.store (r);
    floorButton.setButtonText (rangeTexts[r]);
    dbOffset.store (0.0f);
    offsetMirrorSlider.setValue (0.0, juce::dontSendNotification);
    repaint();
}

float FFTMeterComponent::nodeDisplayGain (int band) const
{
    const auto raw = [this, band] (const char* prefix)
    {
        const auto* v = processor.cachedRawValue (juce::String (prefix + juce::String (band)).toStdString());
        return v != nullptr ? v->load (std::memory_order_relaxed) : 0.0f;
    };
    if (isPartialModel (apvts).partial)
        return raw ("eq_pamt") * 0.18f;
    return juce::roundToInt (raw ("eq_type")) == 7 ? 0.0f : raw ("eq_gain");
}

FFTMeterComponent::NodeHit FFTMeterComponent::hitTestEqNode (juce::Point<float> p, float radius) const
{
    const auto plot = plotBounds();
    const float lo = std::max (fMin.load(), 1.0f) * 0.999f;
    const float hi = std::min (fMax.load(), 48000.0f) * 1.001f;
    NodeHit best { -1, radius };
    for (int band = 0; band < 5; ++band)
    {
        const auto* freq = processor.cachedRawValue (("eq_freq" + std::to_string (band)));
        const float f = freq != nullptr ? freq->load (std::memory_order_relaxed) : 0.0f;
        if (! (f >= lo && f <= hi))
            continue;
        const float x = plot.getX() + frequencyToX (f, plot.getWidth());
        const float h = plot.getHeight();
        const float y = plot.getY() + juce::jlimit (0.0f, h, h / 2.0f - nodeDisplayGain (band) / 18.0f * h / 2.0f);
        const float distance = p.getDistanceFrom ({ x, y });
        if (distance < best.distance)
            best = { band, distance };
    }
    return best;
}

int FFTMeterComponent::hitTestRouteMark (juce::Point<float> p) const
{
    const float plotBottom = plotBounds().getBottom();
    const bool top = p.y >= 26.0f && p.y <= 40.0f;
    const bool bottom = p.y >= plotBottom - 14.0f && p.y <= plotBottom;
    if (! top && ! bottom)
        return -1;

    const juce::SpinLock::ScopedLockType sl (routeMarkLock);
    int best = -1;
    float bestDistance = 6.0f;
    for (int i = 0; i < (int) routeMarks.size(); ++i)
    {
        const auto& m = routeMarks[(size_t) i];
        if (! ((m.kind == 0 && top) || (m.kind == 1 && bottom)))
            continue;
        const float d = std::abs (p.x - m.x);
        if (d < bestDistance)
        {
            best = i;
            bestDistance = d;
        }
    }
    return best;
}

void FFTMeterComponent::setParameterPlain (juce::AudioProcessorValueTreeState& state, const juce::String& id, float plainValue)
{
    if (auto* param = state.getParameter (id))
        param->setValueNotifyingHost (param->convertTo0to1 (plainValue));
}

FFTMeterComponent::PartialModel FFTMeterComponent::isPartialModel (juce::AudioProcessorValueTreeState& state)
{
    const auto* v = state.getRawParameterValue ("eq_model");
    const float model = v != nullptr ? v->load() : 0.0f;
    return { (int) model > 4, model };
}

void FFTMeterComponent::callWideDragListen (bool flag)
{
    if (onWideDragListen)
        onWideDragListen (true, flag);
}

//==================================================================================================
// Traces

double FFTMeterComponent::binSpacingHz() const
{
    const double rate = processor.getSampleRate();
    return (rate > 0.0 ? rate : 44100.0) / (activeResolution.load (std::memory_order_relaxed) == 1 ? 16384.0 : 8192.0);
}

double FFTMeterComponent::nyquistHz() const
{
    const double rate = processor.getSampleRate();
    return rate > 0.0 ? rate / 2.0 : 22050.0;
}

bool FFTMeterComponent::binSpectrumColumns (const float* spectrum, float width, int& step, int& first, int& last)
{
    if (! (width > 2.0f))
        return false;

    const int tier = paintTier.load (std::memory_order_relaxed);
    step = tier <= 0 ? 1 : (tier == 1 ? 4 : 8);
    const int n = std::max (4, (int) (width / (float) step));
    if ((int) columnPeakDb.size() < n)
    {
        columnPeakDb.resize ((size_t) n);
        columnPowerSum.resize ((size_t) n);
        columnBinCount.resize ((size_t) n);
        columnScratch.resize ((size_t) n);
    }
    std::fill_n (columnPeakDb.begin(), n, -1.0e9f);
    std::fill_n (columnPowerSum.begin(), n, 0.0f);
    std::fill_n (columnBinCount.begin(), n, 0);

    const bool highRes = activeResolution.load (std::memory_order_relaxed) == 1;
    const double binHz = binSpacingHz();
    const int lastBin = highRes ? 8191 : 4095;
    const float lowHz = std::max (fMin.load (std::memory_order_relaxed), 4.5f);
    const float highHz = std::min (fMax.load (std::memory_order_relaxed), 48000.0f);

    first = n;
    last = -1;
    for (int k = 1; k <= lastBin; ++k)
    {
        const auto f = (float) (k * binHz);
        if (f < lowHz || f > highHz)
            continue;
        const int c = juce::jlimit (0, n - 1, (int) (frequencyToX (f, width) / (float) step));
        const float db = spectrum[k];
        columnPeakDb[(size_t) c] = std::max (columnPeakDb[(size_t) c], db);
        columnPowerSum[(size_t) c] += std::pow (10.0f, db / 10.0f);
        ++columnBinCount[(size_t) c];
        first = std::min (first, c);
        last = std::max (last, c);
    }

    // A column of many bins reads lower when they are noise-like, keeps its peak when one tone rules.
    for (int c = first; c <= last; ++c)
    {
        const int m = columnBinCount[(size_t) c];
        const float peak = columnPeakDb[(size_t) c];
        if (m < 2 || ! (peak > -119.0f))
            continue;
        const float k = std::log ((float) m) + 1.0f;
        const float ratio = std::pow (10.0f, peak / 10.0f) / std::max (columnPowerSum[(size_t) c] / (float) m, 1.0e-30f);
        const float t = (ratio - k) / (2.0f * k);
        const float a = t < 0.0f ? -10.0f : -10.0f * (1.0f - std::min (t, 1.0f));
        columnPeakDb[(size_t) c] = std::max (floorDb, peak + a * std::log10 (k));
    }

    if (first >= last)
        return false;

    // Columns between bins take the Catmull-Rom value of the spectrum at their centre.
    const int maxIndex = highRes ? 8189 : 4093;
    for (int c = first; c <= last; ++c)
    {
        if (columnPeakDb[(size_t) c] > -1.0e8f)
            continue;
        const double r = xToFrequency ((float) (c * step) + (float) step / 2.0f, width, true) / binHz;
        int i = (int) r;
        if (i <= 0)
            i = 1;
        i = std::min (i, maxIndex);
        const auto u = (float) juce::jlimit (0.0, 1.0, r - i);
        const float p0 = spectrum[std::max (1, i - 1)];
        const float p1 = spectrum[i];
        const float p2 = spectrum[i + 1];
        const float p3 = spectrum[i + 2];
        columnPeakDb[(size_t) c] = 0.5f * ((-p0 + 3.0f * p1 - 3.0f * p2 + p3) * u * u * u + (2.0f * p0 - 5.0f * p1 + 4.0f * p2 - p3) * u * u
                                           + (p2 - p0) * u + 2.0f * p1);
    }

    // Smoothing 1/4, 1/2, 1/4 with the ends held.
    std::copy (columnPeakDb.begin() + first, columnPeakDb.begin() + last + 1, columnScratch.begin() + first);
    for (int c = first; c <= last; ++c)
    {
        const float left = columnScratch[(size_t) std::max (first, c - 1)];
        const float right = columnScratch[(size_t) std::min (last, c + 1)];
        columnPeakDb[(size_t) c] = 0.25f * left + 0.5f * columnScratch[(size_t) c] + 0.25f * right;
    }
    return true;
}

void FFTMeterComponent::buildSpectrumPath (const float* spectrum, const LevelTransform& transform, juce::Path& stroke,
                                           juce::Path* fill, juce::Rectangle<float> plot)
{
    stroke.clear();
    if (fill != nullptr)
        fill->clear();

    int step = 1, first = 0, last = 0;
    const float width = plot.getWidth();
    if (! binSpectrumColumns (spectrum, width, step, first, last))
        return;

    const auto window = levelWindow();
    const float x0 = plot.getX();
    const float y0 = plot.getY();
    const float h = plot.getHeight();

    // One vertex per column, into buffers kept from frame to frame.
    auto& xs = outlineXs;
    auto& ys = outlineYs;
    xs.clear();
    ys.clear();
    float y = y0;
    for (int c = first; c <= last; ++c)
    {
        const auto x = (float) (c * step);
        float level = columnPeakDb[(size_t) c];
        if (transform)
            level = transform (xToFrequency (x + (float) step / 2.0f, width, true), level);
        y = window.toY (level, y0, h);
        if (c == first)
        {
            xs.push_back (x0);
            ys.push_back (y);
        }
        xs.push_back (x0 + x);
        ys.push_back (y);
    }
    const float nyquistX = x0 + frequencyToX ((float) std::min (nyquistHz(), 48000.0), width);
    xs.push_back (nyquistX);
    ys.push_back (y);

    appendRoundedPolyline (stroke, xs.data(), ys.data(), (int) xs.size(), 2.0f);
    if (fill != nullptr)
    {
        fill->startNewSubPath (xs[0], ys[0]);
        for (size_t i = 1; i < xs.size(); ++i)
            fill->lineTo (xs[i], ys[i]);
        fill->lineTo (nyquistX, y0 + h);
        fill->lineTo (x0, y0 + h);
        fill->closeSubPath();
    }
}

void FFTMeterComponent::appendRoundedPolyline (juce::Path& out, const float* xs, const float* ys, int count, float radius)
{
    // The points of juce::Path::createPathWithRoundedCorners for one open run of lines from
    // (xs[0], ys[0]): each inner corner is cut back by up to radius (at most half of either side)
    // and bridged with a quadratic through the corner.
    if (count < 1)
        return;
    out.startNewSubPath (xs[0], ys[0]);
    if (count < 2)
        return;
    float pendingX = xs[1], pendingY = ys[1];
    for (int i = 2; i < count; ++i)
    {
        const float startX = xs[i - 2], startY = ys[i - 2];
        const float joinX = xs[i - 1], joinY = ys[i - 1];
        const float endX = xs[i], endY = ys[i];
        const double len1 = juce::juce_hypot ((double) (startX - joinX), (double) (startY - joinY));
        if (len1 > 0)
        {
            const double part = juce::jmin (0.5, radius / len1);
            pendingX = (float) (joinX - (joinX - startX) * part);
            pendingY = (float) (joinY - (joinY - startY) * part);
        }
        out.lineTo (pendingX, pendingY);
        const double len2 = juce::juce_hypot ((double) (endX - joinX), (double) (endY - joinY));
        if (len2 > 0)
        {
            const double part = juce::jmin (0.5, radius / len2);
            out.quadraticTo (joinX, joinY, (float) (joinX + (endX - joinX) * part), (float) (joinY + (endY - joinY) * part));
        }
        pendingX = endX;
        pendingY = endY;
    }
    out.lineTo (pendingX, pendingY);
}

void FFTMeterComponent::strokeKept (juce::Graphics& g, const juce::Path& path, const juce::PathStrokeType& type,
                                    const juce::AffineTransform& transform)
{
    // As juce::Graphics::strokePath, with the outline kept from frame to frame.
    type.createStrokedPath (strokedOutline, path, transform, g.getInternalContext().getPhysicalPixelScaleFactor());
    g.fillPath (strokedOutline);
}

void FFTMeterComponent::updateGradientImage (juce::Image& picture, juce::uint64& storedKey, juce::uint64 newKey, juce::Colour top,
                                             juce::Colour bottom, juce::Rectangle<float> plot, float scale, float topY, float bottomY)
{
    const int pw = std::max (1, (int) std::ceil (plot.getWidth() * scale));
    const int ph = std::max (1, (int) std::ceil (plot.getHeight() * scale));
    if (storedKey == newKey && picture.isValid() && picture.getWidth() == pw && picture.getHeight() == ph)
        return;

    storedKey = newKey;
    picture = juce::Image (juce::Image::ARGB, pw, ph, true);
    juce::Graphics g (picture);
    g.addTransform (juce::AffineTransform::scale (scale));
    g.setGradientFill (juce::ColourGradient (top, 0.0f, topY - plot.getY(), bottom, 0.0f, bottomY - plot.getY(), false));
    g.fillRect (0.0f, 0.0f, plot.getWidth(), plot.getHeight());
}

juce::uint64 FFTMeterComponent::gradientKey (juce::Colour top, juce::Colour bottom, float topY, float bottomY, juce::Rectangle<float> plot, float scale)
{
    juce::uint64 h = 0;
    const auto mix = [&h] (juce::uint64 v) { h = (h * 1000003u) ^ v; };
    mix (top.getARGB());
    mix (bottom.getARGB());
    mix ((juce::uint64) (juce::int64) (topY * 16.0f));
    mix ((juce::uint64) (juce::int64) (bottomY * 16.0f));
    mix ((juce::uint64) (juce::int64) (plot.getWidth() * 16.0f));
    mix ((juce::uint64) (juce::int64) (plot.getHeight() * 16.0f));
    mix ((juce::uint64) (juce::int64) (scale * 256.0f));
    return h;
}

void FFTMeterComponent::fillArea (juce::Graphics& g, const juce::Path& area, const juce::Image& picture,
                                  const juce::AffineTransform& placement, juce::Rectangle<float> plot)
{
    // Into the spectrum thread's own picture the fill is written directly; anywhere else, or where the
    // gradient does not sit on whole pixels, through the Graphics.
    if (spectrumTarget != nullptr
        && analyser::fillPathWithPicture (*spectrumTarget, spectrumTargetScale, plot.getSmallestIntegerContainer(), area, picture,
                                          placement))
        return;
    g.setFillType (juce::FillType (picture, placement));
    g.fillPath (area);
}

FFTMeterComponent::LevelTransform FFTMeterComponent::traceLevelTransform (bool wetTrace) const
{
    return makeTraceLevelTransform (wetTrace);
}

void FFTMeterComponent::drawSpectrum (juce::Graphics& g, juce::Rectangle<float> plot)
{
    if (! fftOn.load (std::memory_order_relaxed))
        return;

    const int mode = traceMode.load (std::memory_order_relaxed);
    const auto tiltOnly = traceLevelTransform (false);
    const auto wetTransform = traceLevelTransform (true);

    juce::Graphics::ScopedSaveState saved (g);
    g.reduceClipRegion (plot.getSmallestIntegerContainer());

    const auto window = levelWindow();
    const float x0 = plot.getX();
    const float y0 = plot.getY();
    const float h = plot.getHeight();
    const float yZero = y0 + (window.span != 0.0f ? juce::jlimit (0.0f, h, window.top / window.span * h) : 0.0f);
    const float yBottom = y0 + h;
    const float scale = std::max (0.01f, g.getInternalContext().getPhysicalPixelScaleFactor());

    const auto strokeType = [] (float width, juce::PathStrokeType::JointStyle joint, juce::PathStrokeType::EndCapStyle end)
    { return juce::PathStrokeType (width, joint, end); };
    const auto alpha = [] (juce::uint32 design, int a) { return themedColour (juce::Colour (design)).withAlpha ((juce::uint8) a); };

    if (mode == traceMaxHold)
    {
        if (! renderMaxHoldValid)
            return;
        buildSpectrumPath (renderMaxHold.data(), tiltOnly, strokePath, &fillPath, plot);
        g.setGradientFill (juce::ColourGradient (alpha (0xff1aa8c8, 0x42), x0, yZero, alpha (0xff0a3340, 0x1a), x0, yBottom, false));
        g.fillPath (fillPath);
        g.setColour (themedColour (themedColour (juce::Colour (0xff5cebff))).withAlpha ((juce::uint8) 0xf2));
        strokeKept (g, strokePath, strokeType (1.0f, juce::PathStrokeType::curved, juce::PathStrokeType::rounded));
        return;
    }

    const bool wetMode = mode == traceAll || mode == traceWet;
    if (wetMode || mode == traceHold)
        buildSpectrumPath (renderWet.data(), wetTransform, strokePath, wetMode ? &fillPath : nullptr, plot);

    if (mode == traceAll || mode == traceDry)
    {
        buildSpectrumPath (renderDry.data(), tiltOnly, dryStrokePath, &dryFillPath, plot);
        const auto top = alpha (0xff4565e8, 0x75);
        const auto bottom = alpha (0xff4565e8, 0x0d);
        updateGradientImage (dryFillImage, dryFillKey, gradientKey (top, bottom, yZero, yBottom, plot, scale), top, bottom, plot, scale, yZero, yBottom);
        fillArea (g, dryFillPath, dryFillImage, juce::AffineTransform::scale (1.0f / scale).translated (x0, y0), plot);
    }

    if (mode == traceHold)
    {
        g.setColour (alpha (0xff5cebff, frozenValid.load() ? 0xf2 : 0xb2));
        strokeKept (g, strokePath, strokeType (0.8f, juce::PathStrokeType::curved, juce::PathStrokeType::rounded));
    }

    if (wetMode)
    {
        const auto top = alpha (0xffbe2a78, 0x29);
        const auto bottom = alpha (0xffbe2a78, 0x00);
        updateGradientImage (wetFillImage, wetFillKey, gradientKey (top, bottom, yZero, yBottom, plot, scale), top, bottom, plot, scale, yZero, yBottom);
        fillArea (g, fillPath, wetFillImage, juce::AffineTransform::scale (1.0f / scale).translated (x0, y0), plot);

        if (paintTier.load (std::memory_order_relaxed) == 0)
        {
            g.setColour (alpha (0xffbe2a78, 0x1f));
            for (const float dy : { -0.7f, 0.7f })
                strokeKept (g, strokePath, strokeType (1.0f, juce::PathStrokeType::mitered, juce::PathStrokeType::butt),
                            juce::AffineTransform::translation (0.0f, dy));
        }
        g.setColour (alpha (0xffec3a6a, 0xf0));
        strokeKept (g, strokePath, strokeType (1.0f, juce::PathStrokeType::curved, juce::PathStrokeType::rounded));
    }
}

void FFTMeterComponent::drawAccumLayer (juce::Graphics& g, juce::Rectangle<float> plot)
{
    const int mode = traceMode.load (std::memory_order_relaxed);
    if (! fftOn.load (std::memory_order_relaxed) || mode > traceWet || ! renderHoverHold || ! renderMaxHoldValid)
        return;

    buildSpectrumPath (renderMaxHold.data(), traceLevelTransform (false), strokePath, nullptr, plot);
    juce::Graphics::ScopedSaveState saved (g);
    g.reduceClipRegion (plot.getSmallestIntegerContainer());
    g.setColour (themedColour (juce::Colour (0xff88ccff)).withAlpha ((juce::uint8) 0x73));
    strokeKept (g, strokePath, juce::PathStrokeType (0.8f, juce::PathStrokeType::curved, juce::PathStrokeType::butt));
}

//==================================================================================================
// Grid, scales, tips line and zoom read-out

namespace
{
juce::uint64 hashStep (juce::uint64 h, juce::uint64 v) noexcept { return (h * 1000003u) ^ v; }
juce::uint64 hashFloat (juce::uint64 h, float v) noexcept
{
    juce::uint32 bits = 0;
    std::memcpy (&bits, &v, sizeof (bits));
    return hashStep (h, bits);
}

constexpr float gridLevels[] = { 18, 12, 6, 0, -6, -12, -18, -24, -30, -36, -48, -60, -72, -84 };
// The N FLOOR window reaches down to -150: its lines go on in 12 dB steps.
constexpr float noiseFloorGridLevels[] = { -96, -108, -120, -132, -144 };
constexpr float gridFrequencies[] = { 5,    10,   20,   30,   50,   80,    100,   150,   200,   300,   500,  800,
                                      1000, 2000, 3000, 5000, 8000, 10000, 16000, 20000, 30000, 40000, 48000 };
const char* const helpItems[] = { "drag = zoom", "R-drag = box zoom", "\xe2\x86\x95 volume", "\xe2\x86\x94 freq",
                                  "side & bottom gauges = slide", "node = EQ", "wheel = Q", "shift+wheel = W" };

struct LabelCandidate
{
    float hz;
    int tier;
};
const std::vector<LabelCandidate>& labelCandidates()
{
    static const std::vector<LabelCandidate> list = []
    {
        std::vector<LabelCandidate> out;
        const std::vector<std::vector<float>> tiers = {
            { 100, 1000, 10000, 20, 40, 80, 160, 320, 200, 500, 2000, 4000, 8000, 20000 },
            { 10, 5, 50, 5000, 40000 },
            { 30, 60, 150, 300, 400, 800, 1500, 3000, 16000, 30000, 48000 },
            { 6,    7,    8,    9,    12,   14,   16,   18,   22,    25,    28,    35,    45,    55,    63,    70,    90,    110,
              125,  140,  180,  225,  250,  280,  315,  355,  450,   560,   630,   710,   900,   1200,  1600,  1800,  2200,  2500,
              2800, 3500, 4500, 5600, 6300, 7100, 9000, 11000, 12500, 14000, 18000, 22000, 25000, 28000, 35000, 45000 }
        };
        for (int t = 0; t < 4; ++t)
            for (float f : tiers[(size_t) t])
                out.push_back ({ f, t });
        return out;
    }();
    return list;
}
} // namespace

juce::String FFTMeterComponent::frequencyLabelText (float hz)
{
    if (hz < 1000.0f)
        return juce::String ((int) hz);
    const float k = hz / 1000.0f;
    return (k == std::floor (k) ? juce::String ((int) k) : juce::String (k, 1)) + "k";
}

juce::String FFTMeterComponent::helpLineText (const juce::Font& font, float maxWidth)
{
    juce::String line;
    for (const char* item : helpItems)
    {
        const auto candidate = line.isEmpty() ? juce::String::fromUTF8 (item) : line + juce::String::fromUTF8 ("  \xc2\xb7  ") + juce::String::fromUTF8 (item);
        if (font.getStringWidthFloat (candidate) > maxWidth)
            break;
        line = candidate;
    }
    return line;
}

std::array<juce::String, 2> FFTMeterComponent::zoomReadoutLines() const
{
    const float low = std::max (fMin.load(), 1.0f);
    const float j = std::log (std::max (fMax.load() / low, 1.0001f));
    const float zx = j > 0.001f ? 8.476371f / j : 1.0f;
    const float zy = 1.0f / std::max (dbSpan.load(), 0.01f);
    const auto window = levelWindow();
    const int top = (int) window.top;
    const int bottom = (int) (window.top - window.span);
    return { "X" + juce::String (zx, 1) + "  Y" + juce::String (zy, 1),
             (top >= 0 ? "+" : "") + juce::String (top) + " / " + juce::String (bottom) + " dBFS" };
}

void FFTMeterComponent::drawCentredText (juce::Graphics& g, const juce::String& text, const juce::Font& font, juce::Colour colour,
                                         juce::Rectangle<int> area)
{
    g.setColour (colour);
    g.setFont (font);
    g.drawText (text, area, juce::Justification::centred, false);
}

void FFTMeterComponent::drawZoomReadout (juce::Graphics& g)
{
    // Under the RESET pill, placed from the published layout (the worker draws this too).
    const juce::Rectangle<int> pill ((int) plotBounds().getRight() - 60, 34, 46, 14);
    const int cx = pill.getCentreX();
    const int by = pill.getBottom();
    const auto lines = zoomReadoutLines();
    const auto text = currentPalette().slot (slotText);
    drawCentredText (g, lines[0], monoFont (true, 12.5f), text.withAlpha ((juce::uint8) 0x61), { cx - 45, by + 8, 90, 15 });
    drawCentredText (g, lines[1], uiFont (false, 8.5f), text.withAlpha ((juce::uint8) 0x6b), { cx - 45, by + 26, 90, 11 });
}

void FFTMeterComponent::drawGridLayer (juce::Graphics& g)
{
    const float scale = std::max (0.01f, g.getInternalContext().getPhysicalPixelScaleFactor());
    // The layout as last published: this runs on the worker too while the message thread may resize.
    const auto size = layoutSize.load();
    const int w = (int) (juce::uint32) (size >> 32);
    const int h = (int) (juce::uint32) (size & 0xffffffffu);
    const auto span = tipsLineSpan.load();
    const juce::Rectangle<int> tipsArea ((int) (juce::uint32) (span >> 32), 4, (int) (juce::uint32) (span & 0xffffffffu), 17);
    const int pw = std::max (1, (int) std::ceil ((float) w * scale));
    const int ph = std::max (1, (int) std::ceil ((float) h * scale));
    const auto plot = plotBounds();
    const auto window = levelWindow();
    const int theme = currentThemeIndex.load();

    // Backdrop: background, level grid and labels, tips line.
    juce::uint64 key = 0;
    key = hashFloat (key, plot.getX());
    key = hashFloat (key, plot.getY());
    key = hashFloat (key, plot.getWidth());
    key = hashFloat (key, plot.getHeight());
    key = hashFloat (key, window.top);
    key = hashFloat (key, window.top - window.span);
    key = hashFloat (key, scale);
    key = hashStep (key, (juce::uint64) theme);
    key = hashStep (key, (juce::uint64) w);
    key = hashStep (key, (juce::uint64) h);
    key = hashStep (key, (juce::uint64) (juce::uint32) tipsArea.getX());
    key = hashStep (key, (juce::uint64) (juce::uint32) tipsArea.getWidth());
    key = hashStep (key, tipTextHash.load (std::memory_order_relaxed));
    key = hashStep (key, tipsVisible.load() ? 1u : 0u);
    key = hashStep (key, rangeIndex.load() == 3 ? 1u : 0u);
    if (key != backdropKey || ! backdropImage.isValid() || backdropImage.getWidth() != pw || backdropImage.getHeight() != ph)
    {
        backdropKey = key;
        backdropImage = juce::Image (juce::Image::ARGB, pw, ph, true);
        juce::Graphics bg (backdropImage);
        bg.addTransform (juce::AffineTransform::scale (scale));
        renderBackdrop (bg, plot, window);
    }

    // Frequency layer.
    const float lo = std::max (fMin.load(), 4.5f);
    const float hi = std::min (fMax.load(), 48000.0f);
    juce::uint64 geometry = 0;
    geometry = hashFloat (geometry, plot.getX());
    geometry = hashFloat (geometry, plot.getY());
    geometry = hashFloat (geometry, plot.getWidth());
    geometry = hashFloat (geometry, plot.getHeight());
    geometry = hashStep (geometry, (juce::uint64) theme);
    geometry = hashFloat (geometry, (float) processor.getSampleRate());
    geometry = hashStep (geometry, (juce::uint64) w);
    geometry = hashStep (geometry, (juce::uint64) h);
    geometry = hashFloat (geometry, scale);
    const auto full = hashFloat (hashFloat (geometry, fMin.load()), fMax.load());

    float shift = 0.0f;
    const bool sameSize = freqLayerImage.isValid() && freqLayerImage.getWidth() == pw && freqLayerImage.getHeight() == ph;
    if (! (full == freqLayerKey && sameSize))
    {
        bool reuse = false;
        if (geometry == freqLayerGeometryKey && sameSize && freqLayerRange[0] > 0.0f)
        {
            // Where the built range's ends sit in the new view, unclamped: a pan moves both by the
            // same distance, one of them beyond the plot.
            const float viewLo = std::log (std::max (fMin.load (std::memory_order_relaxed), 1.0f));
            const float viewHi = std::log (std::min (fMax.load (std::memory_order_relaxed), 48000.0f));
            const float pxPerLog = plot.getWidth() / std::max (viewHi - viewLo, 1.0e-6f);
            const float a = (std::log (freqLayerRange[0]) - viewLo) * pxPerLog;
            const float b = (std::log (freqLayerRange[1]) - viewLo) * pxPerLog - plot.getWidth();
            if (std::abs (a - b) < 0.75f && std::abs (a) > 0.01f && std::abs (a) < 12.0f)
            {
                reuse = true;
                shift = (a + b) / 2.0f;
            }
        }
        if (! reuse)
        {
            freqLayerKey = full;
            freqLayerGeometryKey = geometry;
            freqLayerBuildMs = clockMs();
            freqLayerRange[0] = lo;
            freqLayerRange[1] = hi;
            if (sameSize)
                freqLayerImage.clear (freqLayerImage.getBounds());
            else
                freqLayerImage = juce::Image (juce::Image::ARGB, pw, ph, true);
            juce::Graphics fg (freqLayerImage);
            fg.addTransform (juce::AffineTransform::scale (scale));
            renderFrequencyLayer (fg, plot, lo, hi);
            ++freqLayerBuilds;
        }
    }

    freqLayerShift = shift;
    juce::Graphics::ScopedSaveState saved (g);
    g.drawImageTransformed (backdropImage, juce::AffineTransform::scale (1.0f / scale));
    if (shift != 0.0f)
        g.reduceClipRegion (0, 0, (int) std::ceil (plot.getRight() + 16.0f), h);
    g.drawImageTransformed (freqLayerImage, juce::AffineTransform::scale (1.0f / scale).translated (shift, 0.0f));
}

void FFTMeterComponent::renderBackdrop (juce::Graphics& g, juce::Rectangle<float> plot, const LevelWindow& window)
{
    g.fillAll (themedColour (juce::Colour (0xff000000)));

    const float x0 = plot.getX(), y0 = plot.getY(), w = plot.getWidth(), h = plot.getHeight();
    const float bottom = window.top - window.span;
    g.setFont (uiFont (false, 10.0f));
    const bool noiseFloor = rangeIndex.load() == 3;
    for (size_t i = 0; i < std::size (gridLevels) + (noiseFloor ? std::size (noiseFloorGridLevels) : 0); ++i)
    {
        const float level = i < std::size (gridLevels) ? gridLevels[i] : noiseFloorGridLevels[i - std::size (gridLevels)];
        if (level < bottom - 1.0f || level > window.top + 1.0f)
            continue;
        const int y = (int) (y0 + juce::jlimit (0.0f, h, window.span != 0.0f ? (window.top - level) / window.span * h : 0.0f));
        const auto lineColour = level == 0.0f ? themedColour (juce::Colour (0xff80a080)).withAlpha ((juce::uint8) 0x8c)
                                : (level == -12.0f || level == -24.0f) ? themedColour (juce::Colour (0xff383e48)).withAlpha ((juce::uint8) 0x73)
                                                                       : themedColour (juce::Colour (0xff383e48)).withAlpha ((juce::uint8) 0x40);
        if (w > 0.0f)
        {
            g.setColour (lineColour);
            g.fillRect (x0, (float) y, w, 1.0f);
        }
        const auto text = level == 0.0f ? juce::String ("0") : juce::String ((int) level);
        g.setColour (level == 0.0f ? themedColour (juce::Colour (0xff88b888)).withAlpha ((juce::uint8) 0xb2)
                                   : themedColour (juce::Colour (0xff5a6570)).withAlpha ((juce::uint8) 0xcc));
        g.drawText (text, juce::Rectangle<int> ((int) x0 - 27, y - 8, 24, 14), juce::Justification::centredRight, false);
        g.drawText (text, juce::Rectangle<int> ((int) (x0 + w) + 3, y - 8, 24, 14), juce::Justification::centredLeft, false);
    }

    // Tips line: the hovered control's tip, or the help line (where the layout last put it).
    const auto span = tipsLineSpan.load();
    const juce::Rectangle<int> tipsArea ((int) (juce::uint32) (span >> 32), 4, (int) (juce::uint32) (span & 0xffffffffu), 17);
    juce::String tip;
    if (tipsVisible.load())
    {
        const juce::SpinLock::ScopedLockType sl (tipLock);
        tip = tipText;
    }
    const auto font = uiFont (true, 11.0f);
    g.setFont (font);
    if (tip.isNotEmpty())
    {
        g.setColour (currentPalette().slot (slotText).withAlpha ((juce::uint8) 0xd1));
        g.drawFittedText (tip, tipsArea, juce::Justification::centred, 1, 0.7f); // a long tip narrows rather than cut short
    }
    else
    {
        g.setColour (currentPalette().slot (slotDimText).withAlpha ((juce::uint8) 0xb2));
        g.drawText (helpLineText (font, (float) tipsArea.getWidth() - 6.0f), tipsArea, juce::Justification::centred, false);
    }
}

void FFTMeterComponent::renderFrequencyLayer (juce::Graphics& g, juce::Rectangle<float> plot, float lo, float hi)
{
    const float x0 = plot.getX(), y0 = plot.getY(), w = plot.getWidth(), h = plot.getHeight();
    const auto gridColour = themedColour (juce::Colour (0xff353c46));
    for (const float f : gridFrequencies)
    {
        if (f < lo * 0.95f || f > hi * 1.05f || ! (h > 0.0f))
            continue;
        g.setColour (gridColour.withAlpha ((juce::uint8) (f > hi * 0.97f && f < 39000.0f ? 0x1f : 0x66)));
        g.fillRect ((float) (int) (x0 + frequencyToX (f, w)), y0, 1.0f, h);
    }

    placedLabels.clear();
    const float lowEdge = std::max (fMin.load(), 1.0f);
    for (const auto& candidate : labelCandidates())
    {
        const float f = candidate.hz;
        if (f > hi * 1.05f)
            continue;
        float x, fade;
        const bool margin = f < lo;
        if (! margin)
        {
            x = x0 + frequencyToX (f, w);
            fade = 1.0f;
        }
        else
        {
            x = x0 + (std::log (f) - std::log (lowEdge)) / (std::log (hi) - std::log (lowEdge)) * w;
            if (! (x >= 5.0f))
                continue;
            fade = juce::jlimit (0.0f, 1.0f, (x - 4.0f) / 16.0f) * 0.75f + 0.25f;
        }
        const bool major = candidate.tier == 0 && (f == 100.0f || f == 1000.0f || f == 10000.0f);
        const auto text = frequencyLabelText (f);
        const float halfWidth = ((float) text.length() * (major ? 7.5f : 5.8f) + 2.0f) / 2.0f;
        const float pad = margin ? 1.0f : 4.0f;
        float r = 10.0f;
        for (const auto& placed : placedLabels)
            r = std::min (r, std::abs (x - placed.x) / std::max (1.0f, placed.halfWidth + halfWidth + pad));
        if (r < 0.72f)
            continue;
        const float a = fade * juce::jlimit (0.0f, 1.0f, (r - 0.72f) / 0.28f);
        if (a < 0.02f)
            continue;
        placedLabels.push_back ({ x, halfWidth, f });

        const bool dimmed = f > hi * 0.97f && f < 39000.0f;
        int base;
        juce::Colour colour;
        if (candidate.tier == 0)
        {
            colour = themedColour (juce::Colour (0xffced0d3));
            base = dimmed ? 0x66 : (major ? 0xf2 : 0xd9);
        }
        else
        {
            colour = themedColour (juce::Colour (0xff4a5560));
            base = dimmed ? 0x4c : 0xb2;
        }
        g.setColour (colour.withAlpha ((juce::uint8) std::min (255, juce::roundToInt (a * (float) base))));
        g.setFont (major ? uiFont (true, 12.5f) : uiFont (false, 10.0f));
        g.drawText (text, juce::Rectangle<int> ((int) x - 18, (int) (y0 + h) + 3, 36, 14), juce::Justification::centred, false);
    }

    // Above the Nyquist frequency.
    const auto nyquist = (float) nyquistHz();
    if (nyquist < hi * 0.999f && nyquist > lo)
    {
        const float x = x0 + frequencyToX (nyquist, w);
        g.setColour (juce::Colours::black.withAlpha ((juce::uint8) 0x4c));
        g.fillRect (x, y0, x0 + w - x, h);
        const auto markColour = themedColour (juce::Colour (0xff5a6570)).withAlpha ((juce::uint8) 0x8c);
        g.setColour (markColour);
        const float dashes[] = { 3.0f, 3.0f };
        g.drawDashedLine (juce::Line<float> (x, y0, x, y0 + h), dashes, 2, 1.0f);
        g.setFont (uiFont (false, 9.0f));
        g.drawText ("fs/2", juce::Rectangle<int> ((int) x + 3, (int) y0 + 2, 30, 12), juce::Justification::centredLeft, false);
        nyquistShaded = true;
    }
    else
        nyquistShaded = false;
}
