#include "ui/analyser/FFTMeterComponent.h"

#include "processor/MasteringChainProcessor.h"
#include "ui/editor/FpsProbe.h"
#include "ui/foundation/ThemePalette.h"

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

void fillFloor (std::vector<float>& spectrum) noexcept
{
    std::fill (spectrum.begin(), spectrum.end(), FFTMeterComponent::floorDb);
}

// One displayed spectrum follows its raw spectrum: a rise is an attack toward it, a drop falls by
// dropStep = max (minFall, (d - x) * release) but never below it. Returns the summed change over the
// sampled bins.
double followRaw (float* __restrict displayed, const float* __restrict raw, float attack, float release, float minFall) noexcept
{
    std::array<float, activitySamples> before {};
    for (int s = 0; s < activitySamples; ++s)
        before[(size_t) s] = displayed[1 + s * activityStride];

    for (int k = 1; k < FFTMeterComponent::spectrumBins; ++k)
    {
        const float x = raw[k];
        const float d = displayed[k];
        const float rise = d + (x - d) * attack;
        const float fall = std::max (d - std::max (minFall, (d - x) * release), x);
        displayed[k] = x > d ? rise : fall;
    }

    double activity = 0.0;
    for (int s = 0; s < activitySamples; ++s)
        activity += std::abs ((double) displayed[1 + s * activityStride] - (double) before[(size_t) s]);
    return activity;
}
} // namespace

FFTMeterComponent::FFTMeterComponent (MasteringChainProcessor& p, juce::AudioProcessorValueTreeState& state)
    : processor (p), apvts (state)
{
    fftOnButton.setClickingTogglesState (true);
    fftOnButton.setToggleState (true, juce::dontSendNotification);
    tipsButton.setClickingTogglesState (true);
    tipsButton.setToggleState (true, juce::dontSendNotification);

    offsetMirrorSlider.setRange (-30.0, 30.0, 0.5);
    offsetMirrorSlider.setValue (0.0, juce::dontSendNotification);
    offsetMirrorSlider.addListener (this);

    for (const char* id : signatureParameterIds)
    {
        const auto* value = processor.cachedRawValue (id);
        jassert (value != nullptr);
        signatureParameters.push_back (value);
    }
}

FFTMeterComponent::~FFTMeterComponent()
{
    stopTimer();
    cancelPendingUpdate();
    offsetMirrorSlider.removeListener (this);
}

void FFTMeterComponent::paint (juce::Graphics&) {}
void FFTMeterComponent::resized() {}
void FFTMeterComponent::timerCallback() {}

void FFTMeterComponent::sliderValueChanged (juce::Slider* slider)
{
    if (slider == &offsetMirrorSlider)
        dbOffset = (float) -slider->getValue();
}

void FFTMeterComponent::handleAsyncUpdate() {}

void FFTMeterComponent::setTipsVisible (bool visible)
{
    tipsVisible.store (visible);
    tipsButton.setToggleState (visible, juce::dontSendNotification);
}

void FFTMeterComponent::setTraceMode (int mode) { traceMode = juce::jlimit (0, 4, mode); }
void FFTMeterComponent::setEngineChoice (int choice) { engineChoice = choice; }
void FFTMeterComponent::setDisplayPriority (int priority) { displayPriority = priority; }
void FFTMeterComponent::setTiltIndex (int index) { tiltIndex = juce::jlimit (0, 7, index); }

void FFTMeterComponent::restoreViewState() {}
void FFTMeterComponent::updateGpuAttachment() {}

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
            tickWindowStartMs = tickTimeMs;
            tickWindowCount = 0;
        }
    }

    TickResult result;
    result.wetNews = catchUpRing (processor.postChainRing, lastWetFrame, wetRaw.data());
    result.dryNews = catchUpRing (processor.preChainRing, lastDryFrame, dryRaw.data());

    // FAST and MAX hold each bin at the larger of the last two analyses.
    const int sp = juce::jlimit (0, 3, (int) speed);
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
    if (result.wetNews)
        keepPrevious (wetRaw, wetPrevRaw);
    if (result.dryNews)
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
    result.activity = followRaw (wetSpectrum.data(), wetRaw.data(), attack, release, minFall)
                      + followRaw (drySpectrum.data(), dryRaw.data(), attack, release, minFall);

    // Max hold.
    if (hoverHold.load() || traceMode == traceMaxHold)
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
    const int r = activeResolution > 0 ? 1 : 0;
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

    // Window-weighted mean removal keeps an offset out of the low bins.
    const float* w = coefficients.data();
    double weighted = 0.0;
    for (int j = 0; j < n; ++j)
        weighted += (double) work[j] * (double) w[j];
    const auto mean = (float) (windowSum[r] > 0.0 ? weighted / windowSum[r] : 0.0);
    for (int j = 0; j < n; ++j)
        work[j] -= mean;

    window.multiplyWithWindowingTable (work, (size_t) n);
    (r == 1 ? fftHighRes : fftStandard).performFrequencyOnlyForwardTransform (work, false);

    const float norm = windowNorm[r];
    const int lastBin = n / 2 - 1;
    for (int k = 1; k <= lastBin; ++k)
    {
        const float v = norm > 0.0f ? work[k] / norm : 0.0f;
        const float level = v > 0.0f ? std::max (floorDb, 20.0f * std::log10 (v)) : floorDb;
        out[k] = replace ? level : std::max (out[k], level);
    }
}

void FFTMeterComponent::applyTraceCommands (int flags)
{
    if ((flags & commandApplyResolution) != 0)
    {
        const int wanted = requestedResolution.load() > 0 ? 1 : 0;
        if (wanted != activeResolution)
        {
            activeResolution = wanted;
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
    const int mode = traceMode;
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
    const int mode = traceMode;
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
    mix (floatBits (fMin));
    mix (floatBits (fMax));
    mix (floatBits (dbSpan));
    // The offset slider mirrors the view offset negated; its value is read from the mirror so that
    // the worker never touches the slider.
    mix (floatBits (0.0f - dbOffset)); // 0 - x: no negative zero
    mix (floatBits ((float) activeResolution));
    mix (floatBits ((float) traceMode));
    mix (floatBits ((float) getWidth()));
    mix (floatBits ((float) getHeight()));
    return h;
}
