/*
 * Compresses one or two channels in place. Each sample is split into low, band and high parts, a
 * filtered key drives a detector and gain computer, and the gain is applied to the band (or the
 * full signal) with its colouring before the dry mix. Coefficients depend on the running rate, so
 * prepare and applyHqChange set that rate first and then rebuild them. process loads the channel
 * state into vector lanes, runs the sample loop and stores the state again. processHostBlock wraps
 * process in 2x oversampling while hqActive is set and otherwise calls it directly.
 */
#include "dsp/dynamics/CompressorEngine.h"

#include "dsp/dynamics/ButterworthCascade.h"
#include "dsp/dynamics/CompressorLanes.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <type_traits>

namespace
{
constexpr float twoPi = 6.28318530717958647692f;
constexpr float pi = 3.14159265358979323846f;

// One-pole coefficient for a time constant in seconds at the given rate.
float timeCoef (float seconds, float rate) noexcept
{
    // The result is the share of the remaining distance covered per sample. For 5 ms at 48000 Hz
    // it is 1 - exp (-1 / 240), about 0.00416, so a step is about 63 % done after 240 samples.
    // seconds and rate must be above zero.
    return 1.0f - std::exp (-1.0f / (seconds * rate));
}

// One-pole coefficient for a corner frequency at the given rate.
float cornerCoef (float hz, float rate) noexcept
{
    // For 140 Hz at 48000 Hz the exponent is -0.0183 and the coefficient about 0.0182. The
    // exponential keeps the result below 1 however high the corner is, so the follower cannot
    // overshoot.
    return 1.0f - std::exp (-twoPi * hz / rate);
}

// Mode rows of the voicing table, in mode order (VCA, BUS, OPTO, DIODE, FET, -, PWM, VARI-MU). Row 5
// (NEUTRAL) is never read: NEUTRAL has a record of its own.
struct VoicingRow
{
    // The rows below fill these 33 fields by position. A field added, removed or moved here needs
    // the same change in all eight rows, or the later values land in the wrong fields without an
    // error.
    float attackScale, releaseScale, peakBlend, feedbackLimit, keyLowCut, keyHighBoost, kneeOffsetDb,
        ratioGrowth, slowReleaseScale, releaseDepthSlowdown, releaseLowSlowdown, saturation, asymmetry,
        hfSoftening, lowSaturation, clipHarmonics, harmonic2, harmonic3, harmonic4, harmonic5, harmonicTilt,
        develLowBoost, develHighCut, fastShare, memoryRelease, attackSmoothing, attackSlewBlend,
        overshootSpeedup, punchHold, releaseSlewBlend, rateDrive, develFloor, keyLowCut2;
};

// clang-format off
constexpr VoicingRow voicingRows[8] = {
    // VCA
    { 0.85f, 0.95f, 0.55f, 0.0f, 0.2f, 0.0f, 18.0f, 0.0f, 4.0f, 0.3f, 0.6f, 0.55f, 0.15f, 0.0f, 0.0f, 0.7f,
      0.06f, 0.6f, 0.02f, 0.08f, 0.6f, 0.1f, 0.05f, 0.45f, 0.6f, 0.05f, 0.25f, 0.15f, 0.2f, 1.0f, 0.0035f, 0.1f, 0.25f },
    // BUS
    { 1.6f, 1.15f, 0.2f, 0.12f, 0.62f, 0.0f, 5.0f, 0.0f, 4.5f, 1.7f, 2.6f, 0.85f, 0.02f, 0.04f, 0.1f, 0.5f,
      0.0f, 0.8f, 0.03f, 0.05f, 0.35f, 0.55f, 0.25f, 0.55f, 1.8f, 0.1f, 0.15f, 0.25f, 0.35f, 0.1f, 0.003f, 0.22f, 0.7f },
    // OPTO
    { 4.0f, 1.05f, 0.1f, 0.4f, 0.52f, 0.0f, 10.0f, 0.1f, 8.0f, 2.2f, 1.4f, 0.95f, 0.35f, 0.1f, 0.0f, 0.2f,
      0.13f, 0.95f, 0.05f, 0.05f, 0.45f, 0.45f, 0.55f, 0.5f, 2.6f, 0.55f, 0.05f, 0.75f, 0.0f, 0.05f, 0.0018f, 0.38f, 0.45f },
    // DIODE
    { 0.18f, 0.95f, 0.82f, 0.28f, 0.26f, 0.24f, -3.0f, 0.0f, 2.6f, 0.55f, 0.7f, 0.85f, 0.35f, 0.08f, 0.3f, 0.8f,
      0.4f, 0.9f, 0.18f, 0.16f, 0.55f, 0.85f, 0.3f, 0.6f, 1.0f, 0.15f, 0.7f, 0.35f, 0.15f, 0.45f, 0.008f, 0.28f, 0.95f },
    // FET
    { 0.06f, 0.55f, 0.94f, 0.32f, 0.16f, 0.18f, -4.0f, 0.0f, 2.2f, 1.0f, 0.4f, 0.2f, 0.15f, 0.0f, 0.0f, 0.85f,
      0.1f, 0.5f, 0.05f, 0.22f, 0.75f, 0.2f, 0.05f, 0.75f, 0.3f, 0.0f, 0.9f, 0.1f, 0.1f, 0.55f, 0.01f, 0.08f, 0.15f },
    // NEUTRAL (unused here)
    { 1.0f, 1.0f, 0.25f, 0.0f, 0.35f, 0.0f, 0.0f, 0.0f, 4.0f, 0.6f, 1.0f, 0.0f, 0.5f, 0.0f, 0.0f, 0.55f,
      0.04f, 0.04f, 0.0f, 0.0f, 0.5f, 0.0f, 0.0f, 0.5f, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f, 0.2f },
    // PWM
    { 0.35f, 0.6f, 0.78f, 0.1f, 0.55f, 0.06f, 0.0f, 0.0f, 2.8f, 0.35f, 0.7f, 0.04f, 0.1f, 0.0f, 0.02f, 0.35f,
      0.05f, 0.3f, 0.04f, 0.3f, 0.85f, 0.3f, 0.0f, 0.7f, 0.4f, 0.05f, 0.8f, 0.05f, 0.05f, 0.6f, 0.002f, 0.05f, 0.35f },
    // VARI-MU
    { 3.5f, 1.35f, 0.22f, 0.45f, 0.58f, 0.0f, 12.0f, 4.0f, 7.0f, 2.0f, 2.2f, 0.6f, 0.7f, 0.08f, 0.15f, 0.15f,
      0.6f, 0.85f, 0.1f, 0.04f, 0.3f, 0.7f, 0.5f, 0.35f, 1.6f, 0.2f, 0.1f, 0.6f, 0.05f, 0.08f, 0.0022f, 0.34f, 0.55f },
};
// clang-format on

float atLeast (float v, float lo) noexcept { return v < lo ? lo : v; }
// A NaN fails both comparisons and comes back unchanged, so callers that need a finite value have
// to check for it first.
float within (float v, float lo, float hi) noexcept { return v < lo ? lo : (v > hi ? hi : v); }

bool bandFixDisabled() noexcept
{
    // The environment is read on the first call and the answer is kept for the life of the
    // process. When the variable exists, whatever its value, splitBandSample runs both band edges
    // however low they are set.
    static const bool disabled = std::getenv ("KESTAL_BANDFIX_OFF") != nullptr;
    return disabled;
}

using Section = ButterworthCascade::SectionValues;

// A first-order set b0 + b1 z^-1 over a0 + a1 z^-1, normalised to a0 = 1 and held as a second-order set.
Section firstOrderSet (float b0, float b1, float a0, float a1) noexcept
{
    // A zero a0 turns the numerator into zeros, as in the cascade's own normalisation, and the
    // zeros for b2 and a2 mark the set as first order for assignSection.
    const float a0Inv = a0 != 0.0f ? 1.0f / a0 : 0.0f;
    return { b0 * a0Inv, b1 * a0Inv, 0.0f, 1.0f, a1 * a0Inv, 0.0f };
}

Section secondOrderSet (float b0, float b1, float b2, float a1, float a2) noexcept
{
    // The caller has already divided these five values by a0, so they are stored as they are with
    // a 1 in the a0 place.
    return { b0, b1, b2, 1.0f, a1, a2 };
}
} // namespace

//==================================================================================================
// Voicing

void computeCompressorVoicing (CompressorVoicing& v, const CompressorEngine& engine) noexcept
{
    // Reads the three settings the voicing depends on from the engine; the overload below works
    // without one.
    computeCompressorVoicing (v, engine.mode, engine.chara, engine.kneeDb);
}

void computeCompressorVoicing (CompressorVoicing& v, int mode, float chara, float kneeDb) noexcept
{
    // A NaN or infinite character setting counts as 0, since it would otherwise pass through
    // within() into the fields derived from it.
    const float c = std::isfinite (chara) ? chara : 0.0f;

    if (mode == (int) CompressorMode::neutral)
    {
        // NEUTRAL starts from the record's default values and derives just its colouring from the
        // character setting, growing with its square: at c = 0.5 saturation is 0.1375 and
        // harmonic2 is 0.105. The knee argument plays no part in this branch.
        v = CompressorVoicing {};
        v.saturation = 0.55f * c * c;
        v.harmonic2 = 0.26f * c * c + 0.04f;
        v.harmonic3 = 0.30f * c * c + 0.04f;
        v.harmonic4 = 0.09f * c * c;
        v.harmonic5 = 0.07f * c * c;
        v.asymmetry = 0.5f;
        v.clipHarmonics = 0.55f;
        return;
    }

    // A mode outside 0 to 7 uses the nearest end row instead of reading past the table.
    const auto& row = voicingRows[juce::jlimit (0, 7, mode)];
    // At c = 0.5 this amount is 1 and the fields blended with it equal the row; at c = 1 it is 2,
    // so they go as far again beyond the row. That extrapolation is why each field is limited
    // afterwards.
    const float a = within (2.0f * c, 0.0f, 2.0f);
    // This second amount starts at 0.4 for c = 0, reaches 1 at c = 0.6 and ends at 1.4, so the
    // fields that use it show some of the mode even with the character setting at zero.
    const float b = within (c + 0.4f, 0.0f, 1.4f);
    auto at = [] (float base, float target, float amount) { return base + (target - base) * amount; };

    // The floor keeps extrapolated times positive. For the FET row at a = 2 the blend is 1 + (0.06
    // - 1) * 2 = -0.88, which becomes max (0.015, 0.02) = 0.02.
    v.attackScale = atLeast (at (1.0f, row.attackScale, a), std::max (0.25f * row.attackScale, 0.02f));
    v.releaseScale = atLeast (at (1.0f, row.releaseScale, a), std::max (0.25f * row.releaseScale, 0.05f));
    v.peakBlend = within (at (0.25f, row.peakBlend, a), 0.0f, 1.0f);
    v.feedbackLimit = within (at (0.0f, row.feedbackLimit, a), 0.0f, 0.95f);
    v.keyLowCut = within (at (0.35f, row.keyLowCut, a), 0.0f, 0.95f);
    v.keyHighBoost = within (at (0.0f, row.keyHighBoost, a), 0.0f, 1.0f);
    // The offset may cancel the knee but not make it negative: with an offset of -3 dB at a = 1
    // and a knee of 2 dB it stops at -2, and compressorEffectiveKneeDb then gets 0.
    v.kneeOffsetDb = atLeast (at (0.0f, row.kneeOffsetDb, a), -kneeDb);
    v.ratioGrowth = atLeast (at (0.0f, row.ratioGrowth, a), 0.0f);
    // With c = 0 the OPTO row already gives 4 + (8 - 4) * 0.4 = 5.6, because this field is blended
    // with b. The floor of 1 keeps the slow release from being shorter than the unscaled one.
    v.slowReleaseScale = atLeast (at (4.0f, row.slowReleaseScale, b), 1.0f);
    v.releaseDepthSlowdown = atLeast (at (0.6f, row.releaseDepthSlowdown, a), 0.0f);
    v.releaseLowSlowdown = atLeast (at (1.0f, row.releaseLowSlowdown, a), 0.0f);
    // Also blended with b, so the table modes saturate a little at c = 0: the VCA row gives 0.55 *
    // 0.4 = 0.22.
    v.saturation = within (at (0.0f, row.saturation, b), 0.0f, 1.0f);
    v.asymmetry = within (at (0.4f, row.asymmetry, a), 0.0f, 1.0f);
    v.hfSoftening = within (at (0.0f, row.hfSoftening, a), 0.0f, 1.0f);
    v.lowSaturation = within (at (0.0f, row.lowSaturation, a), 0.0f, 1.0f);
    v.clipHarmonics = within (at (0.5f, row.clipHarmonics, a), 0.0f, 1.0f);
    v.harmonic2 = atLeast (at (0.0f, row.harmonic2, a), 0.0f);
    v.harmonic3 = atLeast (at (0.0f, row.harmonic3, a), 0.0f);
    v.harmonic4 = atLeast (at (0.0f, row.harmonic4, a), 0.0f);
    v.harmonic5 = atLeast (at (0.0f, row.harmonic5, a), 0.0f);
    v.harmonicTilt = within (at (0.5f, row.harmonicTilt, a), 0.0f, 1.0f);
    v.develLowBoost = within (at (0.0f, row.develLowBoost, a), 0.0f, 1.5f);
    v.develHighCut = within (at (0.0f, row.develHighCut, a), 0.0f, 1.5f);
    // Both parts of the gain reduction keep at least 5 % of each attack step, so neither the fast
    // nor the slow release is ever left without a share.
    v.fastShare = within (at (0.5f, row.fastShare, a), 0.05f, 0.95f);
    v.memoryRelease = atLeast (at (0.0f, row.memoryRelease, b), 0.0f);
    v.attackSmoothing = within (at (0.0f, row.attackSmoothing, a), 0.0f, 1.0f);
    v.attackSlewBlend = within (at (0.0f, row.attackSlewBlend, a), 0.0f, 1.0f);
    v.overshootSpeedup = within (at (0.0f, row.overshootSpeedup, a), 0.0f, 2.0f);
    v.punchHold = within (at (0.0f, row.punchHold, a), 0.0f, 1.0f);
    v.releaseSlewBlend = within (at (0.0f, row.releaseSlewBlend, a), 0.0f, 1.0f);
    v.rateDrive = atLeast (at (0.0f, row.rateDrive, a), 0.0f);
    v.develFloor = within (at (0.0f, row.develFloor, a), 0.0f, 1.0f);
    v.keyLowCut2 = within (at (0.2f, row.keyLowCut2, a), 0.0f, 1.0f);
}

float compressorKneeFactor (int mode, float thresholdDb) noexcept
{
    if (mode != (int) CompressorMode::variMu)
        return 1.0f;
    // The VARI-MU knee narrows as the threshold rises: the factor is 2.2 at -40 dB and below,
    // 1.475 at -20 dB and 0.75 at 0 dB and above.
    return 2.2f - 1.45f * within ((thresholdDb + 40.0f) / 40.0f, 0.0f, 1.0f);
}

float compressorEffectiveKneeDb (const CompressorVoicing& voicing, const CompressorEngine& engine) noexcept
{
    const float factor = compressorKneeFactor (engine.mode, engine.thresholdDb);
    // The mode's offset is added before the factor is applied, so the factor scales both. The
    // result is the full knee width W in process, half of it on each side of the threshold.
    return within (factor * (engine.kneeDb + voicing.kneeOffsetDb), 0.0f, 60.0f);
}

//==================================================================================================
// Construction, preparation and reset

CompressorEngine::CompressorEngine()
{
    // Every filter holds a second-order set from here on, so redesigns never change a filter's order
    // (which would make it allocate new state).
    for (int ch = 0; ch < numChannelSlots; ++ch)
    {
        for (auto& crossover : bandFilters[ch])
            for (auto& cascade : crossover)
                for (auto& f : cascade)
                    ButterworthCascade::makeSecondOrderPassThrough (f);
        for (auto& f : keyHighPass[ch])
            ButterworthCascade::makeSecondOrderPassThrough (f);
        for (auto& f : keyLowPass[ch])
            ButterworthCascade::makeSecondOrderPassThrough (f);
    }
    // Each of these returns at once while the sample rate is not above zero, so the pass-through
    // sets stay in place until a rate is known.
    updateMode();
    updateBandFilters();
    updateKeyFilters();
}

void CompressorEngine::prepare (const juce::dsp::ProcessSpec& spec)
{
    (void) bandFixDisabled(); // looked up here, on the preparing thread, not by the first block
    baseSampleRate = (float) spec.sampleRate;
    maxBlockSize = juce::jmax (1, (int) spec.maximumBlockSize);
    // A waiting quality change can be taken over directly here, because the oversamplers,
    // coefficients, state and buffers are all set up again below.
    hqActive = hqRequested;
    hqChangePending = false;
    hqPhase = 0;
    // baseSampleRate stays the host's rate; sampleRate is the rate process runs at, twice as high
    // in HQ. The update methods below read sampleRate, so it has to be set before them.
    sampleRate = baseSampleRate * (hqActive ? 2.0f : 1.0f);

    oversampler = std::make_unique<HalfBandOversampler> (
        (size_t) numChannelSlots, (size_t) 1, juce::dsp::Oversampling<float>::filterHalfBandFIREquiripple, true, true);
    // The oversamplers are sized for maxBlockSize host samples, which is why processHostBlock cuts
    // longer blocks into pieces of that length.
    oversampler->initProcessing ((size_t) maxBlockSize);
    oversampler->reset();
    listenOversampler = std::make_unique<HalfBandOversampler> (
        (size_t) numChannelSlots, (size_t) 1, juce::dsp::Oversampling<float>::filterHalfBandFIREquiripple, true, true);
    listenOversampler->initProcessing ((size_t) maxBlockSize);
    listenOversampler->reset();

    updateMode();
    updateBandFilters();
    updateKeyFilters();
    resetState();
    updateListenGateCoefficients();

    const int channels = juce::jmax (1, (int) spec.numChannels);
    // Twice the block length, because in HQ process writes its audition signal at the doubled
    // rate. The later setSize calls in the block methods ask to keep this memory, so they need no
    // allocation while the block fits.
    listenBuffer.setSize (juce::jmax (channels, numChannelSlots), maxBlockSize * 2, false, true, true);
    dryCopy.setSize (channels, maxBlockSize, false, true, true);
    alignedDry.setSize (channels, maxBlockSize, false, true, true);
    hostListenBuffer.setSize (juce::jmax (channels, numChannelSlots), maxBlockSize, false, true, true);
    // The dry delay works on host samples, so it is prepared with the base rate and not with the
    // doubled one.
    dryDelay.prepare ({ (double) baseSampleRate, (juce::uint32) maxBlockSize, (juce::uint32) numChannelSlots });
    dryDelay.setDelay ((float) getLatencySamples());

    makeupGlide.primed = mixGlide.primed = false;

    // A unit that is off or bypassed is not heard after preparation.
    enableFade = active ? 1.0f : 0.0f;
    idleResetDone = false;
    listenValid = false;
}

int CompressorEngine::getLatencySamples() const noexcept
{
    // The oversampler exists even when HQ is off, but it is then not in the signal path, so the
    // latency is reported as 0.
    return hqActive && oversampler != nullptr ? (int) oversampler->getLatencyInSamples() : 0;
}

void CompressorEngine::clearDryDelay() noexcept
{
    dryDelay.reset();
    // The delay is limited to what the line can hold. The latency depends on hqActive, so this has
    // to run after that flag changes.
    dryDelay.setDelay ((float) juce::jmin (getLatencySamples(), maxDryDelay));
}

void CompressorEngine::alignDry (const juce::AudioBuffer<float>& source, int numChannels, int numSamples) noexcept
{
    // The frame and channel counts are limited by both buffers, so a block longer than the
    // prepared one is aligned just as far as alignedDry reaches.
    const int channels = juce::jmin (numChannels, source.getNumChannels(), alignedDry.getNumChannels());
    const int n = juce::jmin (numSamples, source.getNumSamples(), alignedDry.getNumSamples());
    const bool delayed = getLatencySamples() > 0;
    for (int ch = 0; ch < channels; ++ch)
    {
        const float* in = source.getReadPointer (ch);
        float* out = alignedDry.getWritePointer (ch);
        // Channels past the engine's slots do not pass through the oversampler, so they get no
        // delay either. Without latency the delay line is not fed at all and its content goes
        // stale, which is why applyHqChange empties it through clearDryDelay.
        if (! delayed || ch >= numChannelSlots)
        {
            juce::FloatVectorOperations::copy (out, in, n);
            continue;
        }
        for (int i = 0; i < n; ++i)
        {
            // Pushing before popping makes the delay count from the sample just written.
            dryDelay.pushSample (ch, in[i]);
            out[i] = dryDelay.popSample (ch);
        }
    }
}

void CompressorEngine::reset() noexcept
{
    // Clears the audio and level state but keeps the settings and coefficients, so no redesign is
    // needed after it.
    resetState();
    makeupGlide.primed = mixGlide.primed = false;
    if (oversampler != nullptr)
        oversampler->reset();
    if (listenOversampler != nullptr)
        listenOversampler->reset();
}

void CompressorEngine::applyHqChange()
{
    // The order matters: the flag gives the running rate, the rate feeds the update methods, and
    // the flag also decides the latency that clearDryDelay sets at the end.
    hqActive = hqRequested;
    sampleRate = baseSampleRate * (hqActive ? 2.0f : 1.0f);
    // The detector, gain and character states follow levels, which the rate does not change: they carry
    // over, so the unit goes on compressing as deeply as before. Only the oversamplers restart (the
    // caller feeds the one that now runs).
    if (oversampler != nullptr)
        oversampler->reset();
    if (listenOversampler != nullptr)
        listenOversampler->reset();
    updateMode();
    updateBandFilters();
    updateKeyFilters();
    updateListenGateCoefficients();
    hqChangePending = false;
    clearDryDelay();
}

void CompressorEngine::updateListenGateCoefficients() noexcept
{
    // The audition gate runs inside the block process, so its times are set for the running rate.
    if (sampleRate <= 0.0f)
        return;
    // The audition gate opens with a 2 ms and closes with a 60 ms time constant.
    listenGateAttack = timeCoef (0.002f, sampleRate);
    listenGateRelease = timeCoef (0.060f, sampleRate);
}

void CompressorEngine::resetState() noexcept
{
    for (int ch = 0; ch < numChannelSlots; ++ch)
    {
        detectState[ch] = rmsState[ch] = peakEnv[ch] = 0.0f;
        // Unity gain belongs with the zero reductions on the next line, since process works out
        // the gain as 1 - (fast + slow + hold). Resetting one without the other would make the
        // gain jump on the first sample.
        gain[ch] = prevGain[ch] = 1.0f;
        grFast[ch] = grSlow[ch] = grHold[ch] = 0.0f;
        attackTarget[ch] = 1.0f;
        programMemory[ch] = 0.0f;
        flexFast[ch] = flexSlow[ch] = 0.0f;
        feedbackGain[ch] = 1.0f;
        keyLowState[ch] = keyLowState2[ch] = keyHighState[ch] = 0.0f;
        splitLow[ch] = splitBand[ch] = 0.0f;
        develSplit[ch].fill (0.0f);
        // The band gains rest at unity, like the main gain; zero would fade each band in from
        // silence.
        develGain[ch].fill (1.0f);
        adaaPrev[ch] = charEnv[ch] = dcBlock[ch] = hfSoft[ch] = lowSat[ch] = harmTilt[ch] = 0.0f;
        toneLow[ch] = toneHigh[ch] = rateEnv[ch] = charAmount[ch] = 0.0f;
        listenGate[ch] = 0.0f;

        for (auto& crossover : bandFilters[ch])
            for (auto& cascade : crossover)
                for (auto& f : cascade)
                    f.reset();
        for (auto& f : keyHighPass[ch])
            f.reset();
        for (auto& f : keyLowPass[ch])
            f.reset();
    }
    // These two followers are shared by the channels, so they are cleared once, outside the
    // channel loop.
    lfLevel = keyLevel = 0.0f;
}

//==================================================================================================
// Coefficients

void CompressorEngine::updateMode()
{
    const float sr = sampleRate;
    // Written as a negated comparison so that a NaN rate also leaves the coefficients as they are.
    if (! (sr > 0.0f))
        return;

    coef5ms = timeCoef (0.005f, sr);
    coef15ms = timeCoef (0.015f, sr);
    coef20ms = timeCoef (0.020f, sr);
    coef50ms = timeCoef (0.050f, sr);
    coefFlexFast = timeCoef (0.0015f, sr);
    coefFlexSlow = timeCoef (0.120f, sr);
    coefAttackTarget = timeCoef (0.012f, sr);
    coefMemoryRise = timeCoef (1.2f, sr);
    coefMemoryFall = timeCoef (4.0f, sr);
    // Smoothing time for each DEVEL band's gain, from 110 ms in the lowest band to 4 ms in the
    // highest, so that gain changes in the low bands do not follow single cycles.
    constexpr float develTimes[numDevelBands] = { 0.110f, 0.080f, 0.035f, 0.014f, 0.006f, 0.004f };
    for (int i = 0; i < numDevelBands; ++i)
        develSmoothCoef[(size_t) i] = timeCoef (develTimes[i], sr);

    coef95Hz = cornerCoef (95.0f, sr);
    coef1800Hz = cornerCoef (1800.0f, sr);
    coef140Hz = cornerCoef (140.0f, sr);
    coef11000Hz = cornerCoef (11000.0f, sr);
    coef8Hz = cornerCoef (8.0f, sr);
    coef900Hz = cornerCoef (900.0f, sr);
    coef160Hz = cornerCoef (160.0f, sr);
    coef6000Hz = cornerCoef (6000.0f, sr);
    // Five split corners make six bands, so the table of times above holds one entry more than
    // this one.
    constexpr float develCorners[numDevelSplits] = { 55.0f, 170.0f, 850.0f, 3200.0f, 9500.0f };
    for (int i = 0; i < numDevelSplits; ++i)
        develSplitCoef[(size_t) i] = cornerCoef (develCorners[i], sr);

    // These two are poles, the share of the old value kept per sample, whereas the coef values
    // above are the share moved. Process uses the two kinds in different formulas, so they must
    // not be swapped.
    peakAttackPole = std::exp (-1.0f / (0.0005f * sr));
    levelReleasePole = std::exp (-1.0f / (0.11f * sr));

    CompressorVoicing v;
    computeCompressorVoicing (v, *this);

    // The mode's scale counts fully for short attacks and fades for long ones. With a scale of
    // 0.06, an attack of 10 ms has w = 0.8 and becomes 2.48 ms, while 120 ms has w = 0.25 and
    // becomes 91.8 ms.
    const float w = 40.0f / (std::max (attackMs, 0.05f) + 40.0f);
    const float attack = std::max (((v.attackScale - 1.0f) * w + 1.0f) * attackMs, 0.05f);
    // The same weighting for the release with 300 ms as the midpoint. process repeats this formula
    // for its own release times, so the two places have to be changed together.
    const float w2 = 300.0f / (std::max (releaseMs, 1.0f) + 300.0f);
    const float release = ((v.releaseScale - 1.0f) * w2 + 1.0f) * releaseMs;

    // The factor 0.001 turns milliseconds into seconds, and the result is a pole. The sample loop
    // uses 1 - attackCoef as the step towards the target.
    attackCoef = std::exp (-1.0f / (attack * 0.001f * sr));
    releaseCoef = std::exp (-1.0f / (std::max (release, 0.05f) * 0.001f * sr));
    slowReleaseCoef = std::exp (-1.0f / (std::max (release * v.slowReleaseScale, 0.05f) * 0.001f * sr));

    // A gain factor per sample that falls 14 dB over one attack time. An attack of 10 ms at 48000
    // Hz is 480 samples, so each one lowers the gain by about 0.029 dB.
    attackSlewStep = std::pow (10.0f, -14.0f / (attack * 0.001f * sr) / 20.0f);
    // The matching factor above 1, which raises the gain by 14 dB over one release time.
    releaseSlewStep = std::pow (10.0f, 14.0f / (std::max (release, 1.0f) * 0.001f * sr) / 20.0f);
}

void CompressorEngine::updateBandFilters()
{
    const float sr = sampleRate;
    if (! (sr > 0.0f))
        return;

    const float l1 = bandLowHz < 5.0f ? 5.0f : bandLowHz;
    // These two poles serve the one-pole split, which is used while bandSections is 0. They are
    // kept current for every slope setting.
    bandLowPole = std::exp (-twoPi * l1 / sr);
    bandHighPole = std::exp (-twoPi * std::min (bandHighHz, 0.49f * sr) / sr);

    int order = 0;
    // Slopes below 7 select the one-pole split. The Butterworth filters keep their old sets but
    // are not run while bandSections is 0.
    if (bandSlopeDb < 7)
    {
        bandSections = 0;
        bandOddOrder = false;
        return;
    }
    // Each filter is run twice in series, so one order gives 12 dB per octave: a slope of 24 makes
    // order 2 and 48 makes order 4. Anything from 120 up is held at order 10, and 7 to 11 use
    // order 1.
    order = bandSlopeDb < 12 ? 1 : std::min (bandSlopeDb / 12, 10);

    // Rounds up so that an odd order gets its extra first-order section: order 3 has two sections,
    // order 4 also two.
    bandSections = (order + 1) / 2;
    bandOddOrder = (order % 2) != 0;

    // Limits each corner to 5 Hz at the bottom and 0.49 of the rate at the top. The tangent below
    // is then positive, so 1 / k exists, and it stays clear of its pole at half the rate.
    auto corner = [sr] (float f) { return f < 5.0f ? 5.0f : std::min (f, 0.49f * sr); };
    const float kLo = std::tan (pi * corner (bandLowHz) / sr);
    const float kHi = std::tan (pi * corner (bandHighHz) / sr);

    for (int i = 0; i < bandSections; ++i)
    {
        // Four sets for this section: low-pass and high-pass at each edge.
        Section sets[4]; // lp lo, hp lo, lp hi, hp hi
        // The first-order section comes last here, at index order / 2, while designSections puts
        // it first. Order 5 has second-order sections 0 and 1 and the first-order one at index 2.
        const bool firstOrder = bandOddOrder && i == order / 2;
        const float ks[2] = { kLo, kHi };
        for (int e = 0; e < 2; ++e)
        {
            const float k = ks[e];
            if (firstOrder)
            {
                // Bilinear transform of a first-order low-pass: the gain at DC is 2k / 2k = 1, and
                // the zero lies at half the rate. The high-pass after it shares the same poles.
                sets[2 * e] = firstOrderSet (k, k, k + 1.0f, k - 1.0f);
                sets[2 * e + 1] = firstOrderSet (1.0f, -1.0f, k + 1.0f, k - 1.0f);
            }
            else
            {
                // The damping 1 / Q of this Butterworth pole pair. Order 2 gives 2 sin (45
                // degrees) = 1.414, order 3 gives 1 for its single pair.
                const float d = 2.0f * std::sin ((2.0f * (float) i + 1.0f) * pi / (2.0f * (float) order));
                const float c = 1.0f / k;
                const float nl = 1.0f / (1.0f + d * c + c * c);
                // Low-pass in terms of c = 1 / k and high-pass in terms of k describe the same
                // poles, which is what lets the two outputs sum to a flat response in
                // splitBandSample.
                sets[2 * e] = secondOrderSet (nl, 2.0f * nl, nl, 2.0f * nl * (1.0f - c * c), nl * (1.0f - d * c + c * c));
                const float nh = 1.0f / (1.0f + d * k + k * k);
                sets[2 * e + 1] = secondOrderSet (nh, -2.0f * nh, nh, 2.0f * nh * (k * k - 1.0f), nh * (1.0f - d * k + k * k));
            }
        }

        // Crossover 0 = low-pass at lo, 1 = high-pass at lo, 2 and 4 = low-pass at hi, 3 and 5 = high-pass at hi.
        const int setOf[numCrossovers] = { 0, 1, 2, 3, 2, 3 };
        // Both passes of a crossover get the same set, and so do both channels. Crossovers 4 and 5
        // repeat the upper edge's sets because they filter the low path and need state of their
        // own.
        for (int ch = 0; ch < numChannelSlots; ++ch)
            for (int x = 0; x < numCrossovers; ++x)
                for (int cascade = 0; cascade < 2; ++cascade)
                    ButterworthCascade::assignSection (bandFilters[ch][x][cascade][i], sets[setOf[x]], firstOrder);
    }
}

void CompressorEngine::updateKeyFilters()
{
    const float sr = sampleRate;
    if (! (sr > 0.0f))
        return;

    // The key high-pass is held between 5 Hz and 0.45 of the rate.
    const float hp = keyHighPassHz < 5.0f ? 5.0f : std::min (keyHighPassHz, 0.45f * sr);
    // The low-pass corner is kept at least 1 Hz above the high-pass: settings of 500 and 200 Hz
    // give 500 and 501. The limit of 0.45 of the rate on the next line comes after this and has
    // the last word.
    const float t = std::max (hp + 1.0f, keyLowPassHz);
    const float lp = t < 5.0f ? 5.0f : std::min (t, 0.45f * sr);
    // One order per 6 dB, so 24 dB per octave is order 4; 22 is the highest order.
    const int order = keySlopeDb < 6 ? 1 : std::min (keySlopeDb / 6, 22);

    const double rate = (double) sr;
    std::array<Section, maxKeySections> highPasses, lowPasses;
    std::array<bool, maxKeySections> highFirst {}, lowFirst {};
    // The designs go into local arrays first and are then copied to both channels, so the
    // trigonometry runs once per filter and not once per channel.
    const int highCount = ButterworthCascade::designSections (true, hp, rate, order, highPasses.data(), highFirst.data(), maxKeySections);
    const int lowCount = ButterworthCascade::designSections (false, lp, rate, order, lowPasses.data(), lowFirst.data(), maxKeySections);

    // Both designs have the same order and cap, so the counts agree; the smaller one keeps the
    // loop inside the sections that both filters have.
    keySections = std::min (highCount, lowCount);
    for (int i = 0; i < keySections; ++i)
        for (int ch = 0; ch < numChannelSlots; ++ch)
        {
            ButterworthCascade::assignSection (keyHighPass[ch][(size_t) i], highPasses[(size_t) i], highFirst[(size_t) i]);
            ButterworthCascade::assignSection (keyLowPass[ch][(size_t) i], lowPasses[(size_t) i], lowFirst[(size_t) i]);
        }
}

//==================================================================================================
// Per-sample filters

float CompressorEngine::filterBandSample (int channel, int crossover, float sample) noexcept
{
    const int sections = bandSections;
    if (sections <= 0)
        return sample;
    auto& cascades = bandFilters[(size_t) channel][(size_t) crossover];
    // Running the cascade twice squares its response: the corner goes from -3 dB for a Butterworth
    // filter to -6 dB, as the recombining crossover needs.
    for (int cascade = 0; cascade < 2; ++cascade)
        for (int i = 0; i < sections; ++i)
            sample = cascades[(size_t) cascade][(size_t) i].processSample (sample);
    return sample;
}

void CompressorEngine::splitBandSample (int ch, float x, float& low, float& band, float& high) noexcept
{
    // The three one-pole parts add up to x again, because high is what remains of x after low and
    // band are taken away.
    if (bandSections <= 0)
    {
        splitLow[ch] = (1.0f - bandLowPole) * x + bandLowPole * splitLow[ch];
        const float r = x - splitLow[ch];
        splitBand[ch] = (1.0f - bandHighPole) * r + bandHighPole * splitBand[ch];
        low = splitLow[ch];
        band = splitBand[ch];
        high = r - splitBand[ch];
        return;
    }

    // For an odd order the squared low-pass and high-pass recombine only as a difference. With
    // order 1 they are 1 / (1 + s)^2 and s^2 / (1 + s)^2, and the difference is (1 - s) / (1 + s),
    // which has a flat magnitude.
    const float s = bandOddOrder ? -1.0f : 1.0f;
    const bool full = bandFixDisabled();
    // An edge at 25 Hz or below counts as absent and its filters are skipped. Their state stands
    // still for that time.
    const bool hasLow = full || bandLowHz > 25.0f;
    const bool hasHigh = full || bandHighHz > 25.0f;

    if (hasLow && hasHigh)
    {
        // The lower edge is split first, then its upper part at the upper edge. The low part goes
        // through both halves of the upper edge as well (crossovers 4 and 5) and their sum, so it
        // gets the same phase shift as band + high and the three recombine without notches.
        const float y0 = filterBandSample (ch, 0, x);
        const float y1 = s * filterBandSample (ch, 1, x);
        band = filterBandSample (ch, 2, y1);
        high = s * filterBandSample (ch, 3, y1);
        low = filterBandSample (ch, 4, y0) + s * filterBandSample (ch, 5, y0);
    }
    else if (hasHigh)
    {
        // Without a lower edge nothing lies below the band, so one split at the upper edge is
        // enough.
        band = filterBandSample (ch, 2, x);
        high = s * filterBandSample (ch, 3, x);
        low = 0.0f;
    }
    else if (hasLow)
    {
        // The upper edge is at or below 25 Hz here, so the band is empty and the signal is shared
        // between low and high.
        low = filterBandSample (ch, 0, x);
        high = s * filterBandSample (ch, 1, x);
        band = 0.0f;
    }
    else
    {
        // Both edges are down at 25 Hz or less: the whole signal counts as high and the band,
        // which is the compressed part, stays silent.
        band = 0.0f;
        high = x;
        low = 0.0f;
    }
}

float CompressorEngine::applyKeyFilters (int ch, float v) noexcept
{
    const int sections = keySections;
    if (sections <= 0)
        return v;
    // A corner at the bottom of its range, up to 5.5 Hz, leaves the high-pass out, and one of
    // 47000 Hz or more leaves out the low-pass. process tests the same two limits for
    // keyFiltersOn, so they have to agree.
    if (keyHighPassHz > 5.5f)
        for (int i = 0; i < sections; ++i)
            v = keyHighPass[(size_t) ch][(size_t) i].processSample (v);
    if (keyLowPassHz < 47000.0f)
        for (int i = 0; i < sections; ++i)
            v = keyLowPass[(size_t) ch][(size_t) i].processSample (v);
    return v;
}

//==================================================================================================
// Block process

namespace
{
using namespace CompressorLanes;

// Gain in dB, floored at -100 dB (gain 1e-6 and below).
inline float gainDb (float g) noexcept
{
    if (g == 1.0f)
        return 0.0f; // log10 (1) is exactly 0: no call while the gain rests at unity
    // The inner limit keeps the logarithm away from zero, and the outer one holds the floor
    // against its rounding.
    return std::max (20.0f * log10Float (std::max (g, 1.0e-6f)), -100.0f);
}

// Soft clipper of the character stage: linear up to the knee t, tanh-shaped above it.
inline float clipCurve (float v, float tp, float tn) noexcept
{
    // The halves may have different knees, which is where even harmonics come from.
    const float t = v >= 0.0f ? tp : tn;
    const float av = std::abs (v);
    if (av <= t)
        return v;
    // The tanh starts with slope 1, so the curve joins the straight part without a corner, and it
    // approaches 1. With t = 0.8 an input of 1.2 gives 0.8 + 0.2 tanh (2), about 0.993.
    const float shaped = t + (1.0f - t) * std::tanh ((av - t) / (1.0f - t));
    return v < 0.0f ? -shaped : shaped;
}

// Antiderivative of clipCurve (even in v).
inline float clipIntegral (float v, float tp, float tn) noexcept
{
    const float t = v >= 0.0f ? tp : tn;
    const float av = std::abs (v);
    if (av <= t)
        return 0.5f * v * v;
    const float w = 1.0f - t;
    const float z = (av - t) / w;
    constexpr float ln2 = 0.69314718055994530942f;
    // The last term is log (cosh (z)), written with log1p so that a large z cannot overflow cosh.
    // At z = 0 it is log1p (1) - ln2 = 0, so the integral continues from t * t / 2 without a step.
    return 0.5f * t * t + t * (av - t) + w * w * (z + std::log1p (std::exp (-2.0f * z)) - ln2);
}

// Weights of the added harmonics together with the curve they define. On inputs between -1 and 1
// each polynomial stays between -1 and 1, and a full-scale sine fed to the nth one gives its nth
// harmonic; the sample loop limits its input to that range.
struct HarmonicWeights
{
    float h2, h3, h4, h5;

    // Weighted sum of the Chebyshev polynomials T2..T5 (of one value or of lanes).
    template <typename Value>
    Value chebyshev (Value v) const noexcept
    {
        const Value v2 = v * v, v3 = v2 * v, v4 = v2 * v2, v5 = v4 * v;
        return h2 * (2.0f * v2 - 1.0f) + h3 * (4.0f * v3 - 3.0f * v) + h4 * (8.0f * v4 - 8.0f * v2 + 1.0f)
             + h5 * (16.0f * v5 - 20.0f * v3 + 5.0f * v);
    }

    // Its antiderivative.
    template <typename Value>
    Value integral (Value v) const noexcept
    {
        const Value v2 = v * v, v3 = v2 * v, v4 = v2 * v2, v5 = v4 * v, v6 = v3 * v3;
        // Each bracket is the term-by-term integral of the polynomial in chebyshev, such as 2/3
        // v^3 - v for 2 v^2 - 1. The constants are left out, as the caller uses just differences
        // of two values.
        return h2 * (2.0f / 3.0f * v3 - v) + h3 * (v4 - 1.5f * v2) + h4 * (1.6f * v5 - 8.0f / 3.0f * v3 + v)
             + h5 * (8.0f / 3.0f * v6 - 5.0f * v4 + 2.5f * v2);
    }
};
} // namespace

void CompressorEngine::process (juce::AudioBuffer<float>& buffer)
{
    juce::ScopedNoDenormals noDenormals;

    const int numSamples = buffer.getNumSamples();
    // Further channels than the engine has slots are left as they are.
    const int n = std::min (buffer.getNumChannels(), numChannelSlots);
    const float sr = sampleRate;

    // Block prologue.
    detectCoef = detect > 0.001f ? 1.0f - std::exp (-1.0f / (std::max (detect * 0.05f, 1.0e-4f) * sr)) : 1.0f;
    listenValid = false;
    const bool listening = listen;
    // Selects what is auditioned: 0 is the compressed band behind its gate, 1 the detector's
    // source before the key filters, 2 the key after them.
    const int auditionMode = juce::jlimit (0, 2, listenMode);
    if (listening)
    {
        // The capture has the size of this block, which in HQ means doubled samples. Clearing it
        // keeps channels that are not captured silent.
        listenBuffer.setSize (buffer.getNumChannels(), numSamples, false, false, true);
        listenBuffer.clear();
    }

    CompressorVoicing v;
    // The voicing is worked out anew for each block, but the attack and release coefficients come
    // from updateMode. A changed mode, character or time therefore also needs a call of
    // updateMode.
    computeCompressorVoicing (v, *this);
    const float c = std::isfinite (chara) ? chara : 0.0f;
    const bool bandActive = isBandActive();
    const float W = compressorEffectiveKneeDb (v, *this);
    const float T = thresholdDb;
    // Share of the gain reduction fed back to the key. A ratio of 4 allows 0.55 / 4 = 0.1375 at
    // most; ratios of 1.5 and below allow 0.367, and the mode may limit it further.
    const float fb = std::min (0.55f / std::max (ratio, 1.5f), v.feedbackLimit);
    // The high-frequency emphasis is full up to a ratio of 6 and shrinks above it: a ratio of 12
    // takes half.
    const float h = std::min (6.0f / std::max (ratio, 1.5f), 1.0f) * v.keyHighBoost;

    float meterMax = -120.0f;
    double grSum = 0.0;

    if (numSamples <= 0 || n <= 0)
    {
        // An empty block reports no reduction and the lowest meter value, and leaves the state as
        // it was.
        grDb = 0.0f;
        meterDb.exchange (-120.0f);
        listenValid = listening;
        return;
    }

    buffer.setNotClear();

    // Values fixed for the block.
    const bool neutral = mode == (int) CompressorMode::neutral;
    // The base amount of colouring that is present without gain reduction. Table modes reach 0.1
    // at c = 0.5 and 0.4 at c = 1; NEUTRAL follows the square of c and stops at 0.45.
    const float charBase = neutral ? std::min (0.55f * c * c, 0.45f)
                                   : 0.3f * std::max (2.0f * (c - 0.5f), 0.0f) + 0.1f * std::min (2.0f * c, 1.0f);
    const bool characterOn = v.saturation > 1.0e-4f || v.hfSoftening > 1.0e-4f || v.lowSaturation > 1.0e-4f;
    const HarmonicWeights harmonics { v.harmonic2, v.harmonic3, v.harmonic4, v.harmonic5 };
    const bool harmonicsOn = v.harmonic2 + v.harmonic3 + v.harmonic4 + v.harmonic5 > 1.0e-4f;
    // The negative knee lies at or below the positive one: an asymmetry of 0.5 gives 0.7 against
    // 0.8.
    const float tp = 0.8f, tn = 0.8f * (1.0f - 0.25f * v.asymmetry);
    const float d = within (devel, 0.0f, 1.0f);
    // m decides how much of the separate band gains is used and includes the mode's floor, so with
    // DEVEL at 0 a mode can still have its bands smoothed separately. d has no floor and steers
    // the band curve and the tone stage.
    const float m = within (devel + v.develFloor, 0.0f, 1.0f);
    const float dd = 0.65f * d * d + 0.35f * d;
    const bool develCurve = dd != 0.0f; // with DEVEL at 0 every band's polynomial is exactly 1
    const bool toneOn = d > 0.001f && (v.develLowBoost > 0.001f || v.develHighCut > 0.001f);
    // Each entry bends a band's gain to g to the power of 1 + entry * dd: a positive entry
    // compresses the band more than the main gain does, a negative one less.
    constexpr float develExponent[numDevelBands] = { 0.55f, -0.8f, 0.1f, -0.45f, 0.7f, -0.1f };
    const float kneeLow = T - 0.5f * W;
    // A detector level below detFootLevel is in dB at or below kneeLow even after the rounding of
    // log10f and the scaling (the margin is about 9e-4 dB, the rounding a few 1e-6 dB). No such level
    // while the foot is at the -100 dB floor or below.
    const float detFootLevel = kneeLow > -99.0f ? (float) (std::pow (10.0, (double) kneeLow / 20.0) * 0.9999) : -1.0f;
    // The metered channel's levels below this one are in dB below a level already in meterMax.
    float meterDetFloor = -1.0f;
    // Same weighting as in updateMode, kept in milliseconds here because the loop still scales it
    // by crest, depth and program memory.
    const float releaseWeight = 300.0f / (std::max (releaseMs, 1.0f) + 300.0f);
    const float rel = ((v.releaseScale - 1.0f) * releaseWeight + 1.0f) * releaseMs;
    // The slow release is stretched less for long settings: a scale of 4 gives a factor of 2.5 at
    // 300 ms.
    const float slowStretch = 1.0f + (v.slowReleaseScale - 1.0f) * 300.0f / (releaseMs + 300.0f);
    const float invN = 1.0f / (float) n;

    // DEVEL band state for the block: each split and band gain holds the channels in its lanes.
    const bool develBands = m > 0.001f;
    Pair develSplitL[numDevelSplits], develGainL[numDevelBands];
    Pair develSplitCoefL[numDevelSplits], develSmoothCoefL[numDevelBands];
    for (int i = 0; i < numDevelSplits; ++i)
        develSplitCoefL[i] = splat (develSplitCoef[(size_t) i]);
    for (int i = 0; i < numDevelBands; ++i)
        develSmoothCoefL[i] = splat (develSmoothCoef[(size_t) i]);
    for (int i = 0; i < numDevelSplits; ++i)
        develSplitL[i] = Pair { develSplit[0][(size_t) i], develSplit[1][(size_t) i], 0.0f, 0.0f };
    for (int i = 0; i < numDevelBands; ++i)
        develGainL[i] = Pair { develGain[0][(size_t) i], develGain[1][(size_t) i], 0.0f, 0.0f };

    // With one channel the second pointer is null, and the loop reads it just in its two-channel
    // form.
    float* data[numChannelSlots] = { buffer.getWritePointer (0), n > 1 ? buffer.getWritePointer (1) : nullptr };
    float* capture[numChannelSlots] = { nullptr, nullptr };
    if (listening)
        for (int ch = 0; ch < n; ++ch)
            capture[ch] = listenBuffer.getWritePointer (ch);

    // The channels' detector, gain computer and output arithmetic run side by side in the lanes of a
    // Pair (lane 0 the first channel, lane 1 the second; the other lanes unused), in the same order of
    // operations as for one channel, so each lane gives what the channel alone gives. A branch taken by
    // one channel is computed for both and the result chosen lane by lane; libm calls stay per channel.
    // The per-channel state lives in the lanes for the block.
    Pair splitLowL = load2 (splitLow), splitBandL = load2 (splitBand);
    Pair keyLowL = load2 (keyLowState), keyLow2L = load2 (keyLowState2), keyHighL = load2 (keyHighState);
    Pair feedbackL = load2 (feedbackGain), detectL = load2 (detectState), rmsL = load2 (rmsState);
    Pair peakL = load2 (peakEnv), flexFastL = load2 (flexFast), flexSlowL = load2 (flexSlow);
    Pair gainL = load2 (gain), prevGainL = load2 (prevGain);
    Pair grFastL = load2 (grFast), grSlowL = load2 (grSlow), grHoldL = load2 (grHold);
    Pair attackTargetL = load2 (attackTarget), memoryL = load2 (programMemory);
    Pair rateEnvL = load2 (rateEnv), charAmountL = load2 (charAmount);
    Pair toneLowL = load2 (toneLow), toneHighL = load2 (toneHigh), listenGateL = load2 (listenGate);
    Pair charEnvL = load2 (charEnv), adaaPrevL = load2 (adaaPrev), dcBlockL = load2 (dcBlock);
    Pair hfSoftL = load2 (hfSoft), lowSatL = load2 (lowSat), harmTiltL = load2 (harmTilt);
    float lfLevelNow = lfLevel, keyLevelNow = keyLevel;

    // Values carried from one sample to the next within the block, so that each is computed once:
    // the gain in dB (the next sample's starting gain is this sample's result) and the antiderivatives
    // of the clipper and harmonic curves at the previous character input.
    Pair gainDbL = splat (0.0f);
    // The gain in dB is not stored between blocks, so it is derived from the stored gain before
    // the first sample needs it.
    for (int ch = 0; ch < numChannelSlots; ++ch)
        gainDbL[ch] = gainDb (gainL[ch]);
    // Integrals are not carried across blocks. Starting as unknown makes the first sample that
    // needs one compute it for the previous input too.
    float clipIntegralPrev[numChannelSlots] {};
    bool clipIntegralKnown[numChannelSlots] {};
    Pair harmonicIntegralPrev = splat (0.0f);
    PairMask harmonicIntegralKnown {};

    const bool onePoleSplit = bandSections <= 0;
    const bool keyFiltersOn = keySections > 0 && (keyHighPassHz > 5.5f || keyLowPassHz < 47000.0f);
    const float splitLowIn = 1.0f - bandLowPole, splitBandIn = 1.0f - bandHighPole;
    const float levelReleaseIn = 1.0f - levelReleasePole;
    const bool detectSmoothing = detect > 0.001f;
    const bool flexOn = flexFlow > 0.0f;
    const bool kneeOn = W > 1.0e-4f;
    const float kneeHigh = T + 0.5f * W;
    const float rangeFloor = -rangeDb;

    // The sample loop reads the coefficients and settings from locals: the output and audition
    // stores could alias the engine's members, which would have them re-read every sample.
    const CompressorVoicing voicing = v;
    const float ratio = this->ratio, flexFlow = this->flexFlow, makeupGain = this->makeupGain, mix = this->mix,
                stereoLink = this->stereoLink;
    // A moved makeup gain or mix glides there sample by sample; at rest both are the record's values.
    makeupGlide.length = mixGlide.length = std::max (1, (int) std::lround (0.02f * sr));
    // The targets are set once per block, and the glide length above is 20 ms at the running rate.
    makeupGlide.setTarget (makeupGain);
    mixGlide.setTarget (mix);
    // Decided once for the block. While either value moves, both are advanced per sample.
    const bool gliding = makeupGlide.moving() || mixGlide.moving();
    float makeupNow = makeupGain, mixNow = mix;
    const float attackCoef = this->attackCoef, releaseCoef = this->releaseCoef, detectCoef = this->detectCoef,
                attackSlewStep = this->attackSlewStep, releaseSlewStep = this->releaseSlewStep,
                peakAttackPole = this->peakAttackPole, levelReleasePole = this->levelReleasePole,
                bandLowPole = this->bandLowPole, bandHighPole = this->bandHighPole;
    const float coef5ms = this->coef5ms, coef15ms = this->coef15ms, coef20ms = this->coef20ms, coef50ms = this->coef50ms,
                coefFlexFast = this->coefFlexFast, coefFlexSlow = this->coefFlexSlow,
                coefAttackTarget = this->coefAttackTarget, coefMemoryRise = this->coefMemoryRise,
                coefMemoryFall = this->coefMemoryFall;
    const float coef95Hz = this->coef95Hz, coef1800Hz = this->coef1800Hz, coef140Hz = this->coef140Hz,
                coef11000Hz = this->coef11000Hz, coef8Hz = this->coef8Hz, coef900Hz = this->coef900Hz,
                coef160Hz = this->coef160Hz, coef6000Hz = this->coef6000Hz;
    const float listenGateAttack = this->listenGateAttack, listenGateRelease = this->listenGateRelease;

    // The effective ratio from the gain so far (u12: its depth over 12 dB, 0 to 1) and the crest. Without
    // ratio growth and Flex-Flow it is the same for every sample (1 + 0 u12 is exactly 1), so it is
    // computed once for the block.
    const auto effectiveRatio = [&] (Pair u12, Pair crest) __attribute__ ((always_inline))
    {
        // Program-dependent ratio: a growth of 4 and a reduction of 12 dB or more make it five
        // times as high.
        Pair r = (1.0f + voicing.ratioGrowth * u12) * ratio;
        // Flex-Flow softens steady material: at full setting and crest 0 the part of the ratio
        // above 1 loses 30 %, and at crest 1 nothing.
        if (flexOn)
            r = 1.0f + (r - 1.0f) * (1.0f - 0.3f * flexFlow * (1.0f - crest));
        r = pmax (r, splat (1.0f));
        if (fb > 0.0f)
        {
            // The fed-back gain lowers the key and would weaken the steady ratio, so the ratio is
            // raised to make up for it. With r = 4 and fb = 0.1375, den is 0.897 and t is 0.836,
            // giving about 6.1; with the feedback acting, the settled result is 4 again.
            const Pair inv = 1.0f / r;
            const Pair den = inv * fb + 1.0f - fb;
            // The limit of 0.98 holds the raised ratio at 50 and also covers a denominator too
            // small to divide by.
            const Pair t = den > 0.05f ? pwithin ((1.0f - inv) / den, 0.0f, 0.98f) : splat (0.98f);
            r = 1.0f / pmax (1.0f - t, splat (0.02f));
        }
        return r;
    };
    const bool ratioFixed = voicing.ratioGrowth == 0.0f && ! flexOn;
    const Pair fixedRatio = effectiveRatio (splat (0.0f), splat (0.0f));

    // The sample loop, built for one and for two channels so that the loops over the channels unroll.
    int runFrom = 0, runTo = numSamples;
    auto runSamples = [&] (auto channelCount) __attribute__ ((always_inline))
    {
        // This constant hides the outer n, so the channel loops below have a length known at
        // compile time.
        constexpr int n = decltype (channelCount)::value;
        for (int s = runFrom; s < runTo; ++s)
        {
            // Pairs are put together from their lanes in registers (a Pair read back from lane stores
            // would wait for the stores).
            const Pair xs { data[0][s], n > 1 ? data[n - 1][s] : 0.0f, 0.0f, 0.0f };
            Pair lows = splat (0.0f), bands = splat (0.0f), highs = splat (0.0f);

            //------------------------------------------------------------------------------------------
            // First pass: split, key filters, feedback, emphasis, channel power.
            if (onePoleSplit)
            {
                // The same arithmetic as the one-pole branch of splitBandSample, done for both
                // channels at once; the two have to stay in step.
                splitLowL = splitLowIn * xs + bandLowPole * splitLowL;
                const Pair r = xs - splitLowL;
                splitBandL = splitBandIn * r + bandHighPole * splitBandL;
                lows = splitLowL;
                bands = splitBandL;
                highs = r - splitBandL;
            }
            else
            {
                float lo[2] {}, band[2] {}, hi[2] {};
                for (int ch = 0; ch < n; ++ch)
                    splitBandSample (ch, xs[ch], lo[ch], band[ch], hi[ch]);
                lows = Pair { lo[0], lo[1], 0.0f, 0.0f };
                bands = Pair { band[0], band[1], 0.0f, 0.0f };
                highs = Pair { hi[0], hi[1], 0.0f, 0.0f };
            }
            // While the band is active the detector hears just the band, otherwise the whole
            // input.
            const Pair source = bandActive ? bands : xs;
            Pair k = source;
            if (listening && auditionMode == 1)
                for (int ch = 0; ch < n; ++ch)
                    capture[ch][s] = source[ch];
            if (keyFiltersOn)
            {
                float key[2] = { source[0], source[1] };
                for (int ch = 0; ch < n; ++ch)
                    key[ch] = applyKeyFilters (ch, source[ch]);
                k = Pair { key[0], key[1], 0.0f, 0.0f };
            }
            if (listening && auditionMode == 2)
                for (int ch = 0; ch < n; ++ch)
                    capture[ch][s] = k[ch];

            // feedbackL was set at the end of the previous sample, so the feedback path has a
            // delay of one sample and can be computed in order.
            if (fb > 0.0f)
                k *= feedbackL;

            // The follower runs for every voicing, since the low-frequency share further down
            // reads it as well. Subtracting a part of it makes a shelf: a cut of 0.35 leaves deep
            // bass at 65 % of its level.
            keyLowL += (k - keyLowL) * coef95Hz;
            Pair e = k - voicing.keyLowCut * keyLowL;
            if (voicing.keyLowCut2 > 0.001f)
            {
                // A second shelf at the same corner works on the output of the first, so a voicing
                // with both cuts reacts still less to bass.
                keyLow2L += (e - keyLow2L) * coef95Hz;
                e -= 0.85f * voicing.keyLowCut2 * keyLow2L;
            }
            if (h > 0.0f)
            {
                // What lies above the 1800 Hz follower is added once more, scaled by h, which
                // makes the detector more sensitive to treble.
                keyHighL += (k - keyHighL) * coef1800Hz;
                e += h * (k - keyHighL);
            }

            // The emphasised key cannot fall below 0.4 of the plain one, about -8 dB, so a signal
            // of nothing but bass is still detected.
            const Pair level = pmax (0.4f * pabs (k), pabs (e));
            const Pair ps = level * level;
            const Pair absKeyLow = pabs (keyLowL), absK = pabs (k);
            float sumP = 0.0f, sumL = 0.0f, sumX = 0.0f;
            for (int ch = 0; ch < n; ++ch)
            {
                sumP += ps[ch];
                sumL += absKeyLow[ch];
                sumX += absK[ch];
            }

            // Shared followers: instant rise, 110 ms fall.
            const float meanL = sumL * invN, meanX = sumX * invN;
            lfLevelNow = meanL >= lfLevelNow ? meanL : meanL * levelReleaseIn + lfLevelNow * levelReleasePole;
            keyLevelNow = meanX >= keyLevelNow ? meanX : meanX * levelReleaseIn + keyLevelNow * levelReleasePole;
            // Share of low frequencies in the key, from 0 to 1. It lengthens the slow release
            // later on, and the small addition keeps silence from dividing zero by zero.
            const float lf = within (1.45f * lfLevelNow / (keyLevelNow + 1.0e-6f), 0.0f, 1.0f);
            // stereoLink moves each channel's power towards this mean. With powers of 0.04 and 0
            // and a link of 0.5 the channels get 0.03 and 0.01; at 1 both get 0.02 and so the same
            // detector input.
            const float meanP = sumP * invN;

            //------------------------------------------------------------------------------------------
            // Second pass: detector and gain computer.
            Pair q = ps + (meanP - ps) * stereoLink;
            if (detectSmoothing)
            {
                // The detector window is 50 ms times the detect setting, never below 0.1 ms.
                detectL += (q - detectL) * detectCoef;
                q = detectL;
            }
            else
            {
                // Without smoothing the state still follows the power, so turning the smoothing on
                // later starts from the present level and not from an old one.
                detectL = q;
            }

            // Both square roots in one: the level in lanes 0 and 1, the RMS in lanes 2 and 3.
            rmsL += (q - rmsL) * coef15ms;
            // The floor keeps the roots at 1e-15 or above during silence.
            const Pair roots = psqrt (pmax (lanesOf (q, rmsL), splat (1.0e-30f)));
            const Pair L = lowLanes (roots), R = highLanes (roots);

            Pair crest = splat (0.0f);
            if (flexOn)
            {
                flexFastL += (L - flexFastL) * coefFlexFast;
                flexSlowL += (L - flexSlowL) * coefFlexSlow;
                // Compares a 1.5 ms follower with a 120 ms one: equal levels give 0, and a fast
                // level twice the slow one gives 0.9. Transients thus move the crest towards 1,
                // steady sound towards 0.
                crest = pwithin (0.9f * (flexFastL / pmax (flexSlowL, splat (1.0e-7f)) - 1.0f), 0.0f, 1.0f);
            }

            // The peak envelope rises with a 0.5 ms time constant and falls with the release
            // setting. The choice is made lane by lane, as one channel may rise while the other
            // falls.
            const Pair a = L > peakL ? splat (peakAttackPole) : splat (releaseCoef);
            peakL = (1.0f - a) * L + a * peakL;
            // Scales peaks so that a steady sine reads the same as its RMS value.
            const Pair P2 = 0.70710677f * peakL;

            // No peak share while peak and RMS agree, half at a peak one third higher, full from
            // two thirds higher. Steady sound is therefore judged by its RMS and transients partly
            // by their peak, as far as peakBlend allows.
            const Pair blend = pwithin (1.5f * (P2 / pmax (R, splat (1.0e-9f)) - 1.0f), 0.0f, 1.0f);
            const Pair det = R + (P2 - R) * voicing.peakBlend * blend;

            // The level in dB decides nothing while it is at or below the knee's foot, so its log10 is
            // only taken above the (margined) foot level, and on the metered channel for a level that
            // could still set the block's maximum. -100 dB stands for any level at or below the foot.
            float levelDb[2] = { -100.0f, -100.0f };
            for (int ch = 0; ch < n; ++ch)
            {
                const float dl = det[ch];
                // The negated comparison lets a NaN level through to the next test, which gives it
                // -100 dB.
                if (! (dl < detFootLevel) || (ch == 0 && dl >= meterDetFloor))
                {
                    const float db = dl > 0.0f ? std::max (20.0f * log10Float (dl), -100.0f) : -100.0f;
                    levelDb[ch] = db;
                    if (ch == 0)
                    {
                        meterMax = std::max (meterMax, db);
                        // The floor lies just below the level that was measured, so a level that
                        // differs from it by rounding is still converted and can raise the
                        // maximum.
                        meterDetFloor = std::max (meterDetFloor, dl * 0.99999f);
                    }
                }
            }

            const Pair detDb { levelDb[0], levelDb[1], -100.0f, -100.0f };

            // The reduction reached by the previous sample. The curve, the release times and the
            // character amount of this sample all use this value, not the new one.
            const Pair g0 = gainDbL; // gainDb (gain)
            const Pair u6 = pwithin (-g0 / 6.0f, 0.0f, 1.0f);

            // Effective ratio (the block's own where it depends on nothing that moves).
            // (A NaN gain makes the ratio NaN even without growth: that takes the general form.)
            const Pair r = ratioFixed && allLanes (g0 == g0, n) ? fixedRatio
                                                                : effectiveRatio (pwithin (-g0 / 12.0f, 0.0f, 1.0f), crest);

            // Static curve.
            const Pair over = detDb - kneeLow;
            // Quadratic inside the knee and equal to the straight line at its upper end. With T =
            // -20, W = 10 and r = 4 it gives -0.94 dB at -20 and -3.75 dB at -15, where the line
            // gives -3.75 as well. kneeOn keeps a zero W out of the division.
            const Pair kneeCurve = kneeOn ? (1.0f / r - 1.0f) * over * over / (2.0f * W) : splat (0.0f);
            // (detDb - T) / r + T - detDb, written so that a ratio of 1 gives exactly 0.
            const Pair lineCurve = (detDb - T) * (1.0f / r - 1.0f);
            Pair gc = detDb > kneeLow ? (kneeOn ? (detDb <= kneeHigh ? kneeCurve : lineCurve) : lineCurve) : splat (0.0f);
            // The range setting bounds how deep the target can go: with 12 no target lies below
            // -12 dB.
            gc = pmax (gc, splat (rangeFloor));
            const Pair gt = gc != 0.0f ? pow10Pair (gc / 20.0f, n) : splat (1.0f);

            // Program memory: 1.2 s rise, 4 s fall.
            const Pair mem = pwithin (6.0f * (1.0f - gainL), 0.0f, 1.0f);
            // The memory fills towards 1 once the gain is at or below 5/6, about -1.6 dB, so even
            // light compression that lasts builds it up. It then slows the slow release.
            memoryL += (mem - memoryL) * (mem > memoryL ? splat (coefMemoryRise) : splat (coefMemoryFall));

            // A channel attacks while its gain is above the target. Both branches start from
            // copies of the state, and the selection after them takes one result per channel, so
            // two channels can go in opposite directions.
            const auto attacking = gainL > gt;
            Pair fastAttack = grFastL, slowAttack = grSlowL, holdAttack = grHoldL;
            if (anyLane (attacking, n))
            {
                // ac is a pole, so a higher value is slower. With attackCoef = 0.99 and Flex-Flow
                // at 1, crest 0 gives 0.998, a slower attack, and crest 1 gives 0.99 cubed, about
                // 0.970, a faster one.
                Pair ac = splat (attackCoef);
                if (flexOn)
                    for (int ch = 0; ch < n; ++ch)
                        if (attacking[ch])
                            ac[ch] = std::pow (std::max (attackCoef + (1.0f - attackCoef) * flexFlow * (1.0f - crest[ch]) * 0.8f, 1.0e-6f),
                                               1.0f + 2.0f * flexFlow * crest[ch]);

                Pair gtA = gt;
                if (voicing.attackSmoothing > 0.001f)
                {
                    // A 12 ms follower of the target, blended in by the voicing to round off the
                    // start of the attack. Its state moves only in channels that are attacking.
                    const Pair target = attackTargetL + (gt - attackTargetL) * coefAttackTarget;
                    attackTargetL = attacking ? target : attackTargetL;
                    gtA = gt + (target - gt) * voicing.attackSmoothing;
                }

                Pair step = 1.0f - ac;
                // Signals far above the threshold attack faster, with the full effect from 16 dB
                // over: a speedup of 0.75 then multiplies the step by 2.5. The step is limited to
                // 1 so that it cannot pass the target.
                if (voicing.overshootSpeedup > 0.001f)
                    step = pmin (step * (1.0f + voicing.overshootSpeedup * pwithin ((detDb - T) * 0.125f, 0.0f, 2.0f)), splat (1.0f));

                // The reduction is held as a linear amount, 1 - gain, in a fast and a slow part.
                // The hold part is left out of this sum.
                const Pair tot = grFastL + grSlowL;
                const Pair want = 1.0f - gtA;
                Pair delta = (want - tot) * step;
                if (voicing.attackSlewBlend > 0.001f)
                {
                    // The gain the constant-rate attack would reach with this sample, not below
                    // the target. attackSlewBlend mixes this straight slope in dB with the
                    // exponential approach.
                    const Pair lim = pmax ((1.0f - tot) * attackSlewStep, gtA);
                    delta += voicing.attackSlewBlend * ((1.0f - lim) - tot - delta);
                }

                // Splits the step between the fast and slow parts, which differ in how they
                // release. Transient material puts more into the fast part: a share of 0.45
                // becomes 0.78 with Flex-Flow and crest at 1.
                const Pair share = pwithin (voicing.fastShare + flexFlow * crest * (1.0f - voicing.fastShare) * 0.6f, 0.05f, 0.95f);
                fastAttack = grFastL + delta * share;
                slowAttack = grSlowL + delta * (1.0f - share);

                // A short extra reduction on top of the two parts, at most 18 % of their sum,
                // which decays with a 20 ms constant and so deepens the start of an attack.
                if (voicing.punchHold > 0.001f)
                    holdAttack = pmin ((fastAttack + slowAttack) * 0.18f, grHoldL + voicing.punchHold * delta);
                holdAttack -= holdAttack * coef20ms;
            }

            Pair fastRelease = grFastL, slowRelease = grSlowL, holdRelease = grHoldL;
            if (! allLanes (attacking, n))
            {
                // Times in milliseconds from here on. Transients shorten the release by up to 62 %
                // at full Flex-Flow.
                const Pair base = rel * (1.0f - 0.62f * flexFlow * crest);
                // Deep reduction and bass-heavy keys stretch the slow release, each by half of its
                // voicing value at most.
                Pair slow = base * slowStretch * (1.0f + 0.5f * voicing.releaseDepthSlowdown * u6 + 0.5f * voicing.releaseLowSlowdown * lf);
                slow = pwithin (slow, 20.0f, 12000.0f);
                const Pair fast = pwithin (base * (0.9f + 0.3f * u6), 8.0f, 2000.0f);
                // Applied after the limits, so a long-lasting reduction can take the slow time
                // past 12 seconds. A memoryRelease of 2.6 and a full memory multiply it by 2.3.
                slow *= 1.0f + 0.5f * voicing.memoryRelease * memoryL;

                // The fast and slow rates in one set of divisions (fast in lanes 0 and 1, slow in 2 and 3).
                const Pair rates = pmin (1.0f / (lanesOf (fast, slow) * sr / 1000.0f), splat (0.5f));
                // The rates are the share of the reduction released per sample, limited to a half:
                // 100 ms at 48000 Hz gives 1 / 4800.
                const Pair rf = lowLanes (rates), rs = highLanes (rates);

                // Transients speed up the fast part by up to 3.2 times, and the limit of 0.9 keeps
                // some of it for the next sample.
                Pair rF = pmin (rf * (1.0f + 2.2f * flexFlow * crest), splat (0.9f));
                if (voicing.releaseSlewBlend > 0.001f)
                {
                    // The share of the fast part that a release with constant dB per sample would
                    // remove now. Tiny reductions are left out to avoid dividing by almost
                    // nothing, and a step past unity gain counts as a full release before the
                    // limit of 0.9.
                    const Pair sl = grFastL > 1.0e-6f
                                        ? pwithin ((grFastL - pmax (1.0f - (1.0f - grFastL) * releaseSlewStep, splat (0.0f))) / grFastL, 0.0f, 0.9f)
                                        : splat (0.0f);
                    rF += (sl - rF) * voicing.releaseSlewBlend;
                }
                const Pair rS = pmin (rs * (1.0f + 2.2f * flexFlow * crest), splat (0.9f));

                fastRelease = grFastL * (1.0f - rF);
                slowRelease = grSlowL * (1.0f - rS);
                holdRelease = grHoldL - grHoldL * coef20ms;
            }

            // Each channel takes the result of the branch it belongs to; the other one, computed
            // or merely copied, is dropped.
            grFastL = attacking ? fastAttack : fastRelease;
            grSlowL = attacking ? slowAttack : slowRelease;
            grHoldL = attacking ? holdAttack : holdRelease;

            // Fast, slow and hold parts together can exceed 1, so the gain is limited to the range
            // from 0 to 1.
            const Pair g = pwithin (1.0f - (grFastL + grSlowL + grHoldL), 0.0f, 1.0f);
            gainL = g;
            // Converted once here and carried on, so the next sample's curve needs no logarithm of
            // its own.
            const Pair gr { gainDb (g[0]), n > 1 ? gainDb (g[1]) : 0.0f, 0.0f, 0.0f };
            gainDbL = gr;

            //------------------------------------------------------------------------------------------
            // Output stage.
            Pair y = bandActive ? bands : xs;

            // DEVEL multiband gain: band i is the difference of neighbouring splits (the first split,
            // and the signal above the last one), each with its own smoothed gain; summed in band order.
            if (develBands)
            {
                // ln (10) / 20 turns decibels into the natural logarithm of the gain, which the
                // band curve below needs as an exponent.
                const Pair gl = 0.115129247f * gr;
                for (int i = 0; i < numDevelSplits; ++i)
                    develSplitL[i] += (y - develSplitL[i]) * develSplitCoefL[i];
                Pair sum = splat (0.0f);
                for (int i = 0; i < numDevelBands; ++i)
                {
                    // The splits cancel in the sum of all bands, which leaves y. With equal gains
                    // in every band the result is therefore the same as a plain y * g.
                    const Pair part = i == 0 ? develSplitL[0] : (i < numDevelSplits ? develSplitL[i] : y) - develSplitL[i - 1];
                    Pair target = g;
                    if (develCurve)
                    {
                        const Pair z = develExponent[i] * dd * gl;
                        // A cubic series for exp (z), so the target is about g to the power of 1 +
                        // develExponent * dd. At -6 dB with an exponent of -0.8 and dd = 1, z is
                        // 0.553 and the factor 1.73, so that band is reduced by about 1.2 dB.
                        target = g * (1.0f + z + z * z * 0.5f + z * z * z * (1.0f / 6.0f));
                    }
                    develGainL[i] += (target - develGainL[i]) * develSmoothCoefL[i];
                    // The smoothed band gain counts by the amount m, and the rest is the common
                    // gain.
                    sum += part * (g + (develGainL[i] - g) * m);
                }
                y = sum;
            }
            else
            {
                y *= g;
            }

            // Character.
            if (characterOn)
            {
                // Speed of the gain change per second, whatever the sample rate. It rises quickly
                // and falls with a 5 ms constant, so fast gain movement adds colour for a moment.
                const Pair rate = pabs (g - prevGainL) * sr;
                rateEnvL += (rate - rateEnvL) * (rate > rateEnvL ? splat (0.25f) : splat (coef5ms));
                // The gain-reduction term 1 - exp (g0 / 1.5) stays below -g0 / 1.5: its exp is only
                // computed when that bound (with a margin for rounding) can win the maximum.
                const Pair others = pmax (splat (charBase), pwithin (rateEnvL * voicing.rateDrive, 0.0f, 1.0f));
                const Pair depth = g0 / 1.5f;
                float reduction[2] {};
                // A reduction of 3 dB gives 1 - exp (-2), about 0.86, so colouring is strong even
                // at moderate depth.
                for (int ch = 0; ch < n; ++ch)
                    if (! (g0[ch] == 0.0f || -depth[ch] * 1.0001f + 1.0e-6f <= others[ch]))
                        reduction[ch] = 1.0f - std::exp (depth[ch]);
                const Pair reductionTerm { reduction[0], reduction[1], 0.0f, 0.0f };
                const Pair target = pwithin (pmax (others, reductionTerm), 0.0f, 1.0f);
                charAmountL += (target - charAmountL) * coef5ms;

                // A channel whose amount has faded out only lets its envelope and DC state decay; the
                // others run the curves. Both lane sets are computed and the channel's chosen.
                const Pair amount = charAmountL;
                const PairMask running = amount > 0.001f;
                if (anyLane (running, n))
                {
                    const Pair ay = pabs (y);
                    // The envelope jumps up with the signal and falls over 50 ms, so it is never
                    // below the sample. Dividing by it gives a value between -1 and 1, and the
                    // colouring depends on the waveform rather than on its level.
                    const Pair envNow = ay > charEnvL ? ay : charEnvL + (ay - charEnvL) * coef50ms;
                    const Pair env = pmax (envNow, splat (1.0e-5f));
                    // Work on copies, because a channel that is not running has to keep its own
                    // state and output.
                    Pair yc = y, dcNow = dcBlockL, hfNow = hfSoftL, lowNow = lowSatL, tiltNow = harmTiltL;
                    Pair adaaNow = adaaPrevL;

                    if (voicing.saturation > 1.0e-4f)
                    {
                        const Pair u = yc / env;
                        const Pair u0 = adaaPrevL;
                        adaaNow = u;

                        // The clipper works only where a sample or its predecessor is past the knee.
                        float clipDelta[2] {};
                        // tn is the smaller of the two knees, so below it both curves are still
                        // straight. There the clipper's difference from a straight line is exactly
                        // zero and the integrals can be skipped.
                        const PairMask clipping = pmax (pabs (u), pabs (u0)) > tn;
                        for (int ch = 0; ch < n; ++ch)
                        {
                            if (! running[ch])
                                continue;
                            bool clipKnown = false;
                            if (clipping[ch])
                            {
                                const float uc = u[ch], pc = u0[ch];
                                // Antialiasing by the antiderivative: the difference quotient is
                                // the mean of the curve between the last input and this one.
                                // Taking away the mean of the straight line leaves just the
                                // distortion.
                                if (std::abs (uc - pc) > 1.0e-4f)
                                {
                                    const float iu = clipIntegral (uc, tp, tn);
                                    const float i0 = clipIntegralKnown[ch] ? clipIntegralPrev[ch] : clipIntegral (pc, tp, tn);
                                    clipDelta[ch] = (iu - i0) / (uc - pc) - 0.5f * (uc + pc);
                                    clipIntegralPrev[ch] = iu;
                                    clipKnown = true;
                                }
                                else
                                {
                                    // For inputs this close together the quotient would be mostly
                                    // rounding error, so the curve is taken at the midpoint.
                                    const float mid = 0.5f * (uc + pc);
                                    clipDelta[ch] = clipCurve (mid, tp, tn) - mid;
                                }
                            }
                            // The stored integral belongs to this sample's input, which is the
                            // next sample's predecessor. It is marked as known only if it was
                            // computed now; otherwise the next sample would use an older one.
                            clipIntegralKnown[ch] = clipKnown;
                        }
                        const Pair D { clipDelta[0], clipDelta[1], 0.0f, 0.0f };

                        Pair H = splat (0.0f);
                        PairMask knownNow {};
                        Pair integralNow = harmonicIntegralPrev;
                        if (harmonicsOn)
                        {
                            const Pair uc = pwithin (u, -1.0f, 1.0f), pc = pwithin (u0, -1.0f, 1.0f);
                            const PairMask moving = pabs (uc - pc) > 1.0e-4f;
                            const Pair iu = harmonics.integral (uc);
                            Pair i0 = harmonicIntegralPrev;
                            const PairMask needPrev = running & moving & ~harmonicIntegralKnown;
                            if (anyLane (needPrev, n))
                                i0 = harmonicIntegralKnown ? harmonicIntegralPrev : harmonics.integral (pc);
                            // Channels whose input did not move divide by zero or almost zero
                            // here, and the selection after it replaces their result with the
                            // curve at the midpoint. The two steps belong together.
                            H = (iu - i0) / (uc - pc);
                            if (! allLanes (moving, n))
                                H = moving ? H : harmonics.chebyshev (0.5f * (uc + pc));
                            integralNow = moving ? iu : harmonicIntegralPrev;
                            knownNow = moving;
                            // The harmonics are split at 900 Hz and the part above is scaled: a
                            // tilt of 0.5 gives 1.3 * 0.5 + 0.35 = 1 and changes nothing, less
                            // darkens them and more brightens them.
                            tiltNow += (H - tiltNow) * coef900Hz;
                            H = tiltNow + (H - tiltNow) * (1.3f * voicing.harmonicTilt + 0.35f);
                        }
                        harmonicIntegralPrev = running ? integralNow : harmonicIntegralPrev;
                        harmonicIntegralKnown = running & knownNow;

                        // The distortion is added to the normalised sample and the envelope brings
                        // it back to level. saturation and the momentary amount scale it together,
                        // so it fades with the gain reduction.
                        yc = env * (u + voicing.saturation * amount * (voicing.clipHarmonics * D + 0.06f * H));

                        if (voicing.asymmetry > 0.0f)
                        {
                            // Unequal knees and even harmonics produce a constant offset, which
                            // this 8 Hz follower removes.
                            dcNow += (yc - dcNow) * coef8Hz;
                            yc -= dcNow;
                            // Over digital silence the even harmonics' constant settles into the DC
                            // state only to the rounding of its last step: what is left (below -240
                            // dBFS) is silence.
                            yc = ((y == 0.0f) & (pabs (yc) < 1.0e-12f)) ? splat (0.0f) : yc;
                        }
                    }
                    else
                    {
                        harmonicIntegralKnown &= running;
                    }

                    if (voicing.hfSoftening > 1.0e-4f)
                    {
                        // Moves the signal towards its part below 11 kHz, by 60 % at the very
                        // most.
                        hfNow += (yc - hfNow) * coef11000Hz;
                        yc += (hfNow - yc) * voicing.hfSoftening * amount * 0.6f;
                    }

                    if (voicing.lowSaturation > 1.0e-4f)
                    {
                        // The part below 140 Hz is replaced by degrees with a tanh of itself.
                        // Since 1.6 * 0.625 = 1, quiet bass passes unchanged and just loud bass is
                        // rounded.
                        lowNow += (yc - lowNow) * coef140Hz;
                        // tanh of both channels at once, correctly rounded (libm's tanhf can be 2 ulp off).
                        yc += (0.625f * tanhPair (1.6f * lowNow) - lowNow) * voicing.lowSaturation * amount;
                    }

                    y = running ? yc : y;
                    // A channel that is not running lets its envelope and offset fade slowly, so
                    // that it does not come back with old values when colouring returns.
                    charEnvL = running ? envNow : charEnvL * 0.999f;
                    dcBlockL = running ? dcNow : dcBlockL * 0.999f;
                    adaaPrevL = running ? adaaNow : splat (0.0f);
                    hfSoftL = running ? hfNow : hfSoftL;
                    lowSatL = running ? lowNow : lowSatL;
                    harmTiltL = running ? tiltNow : harmTiltL;
                }
                else
                {
                    // No channel is coloured now, so the previous input is forgotten and the
                    // stored integrals with it; both would belong to an input that is no longer
                    // the predecessor.
                    adaaPrevL = splat (0.0f);
                    clipIntegralKnown[0] = clipIntegralKnown[1] = false;
                    harmonicIntegralKnown = PairMask {};
                    charEnvL *= 0.999f;
                    dcBlockL *= 0.999f;
                }
                // A channel that stopped while the other goes on skipped the clipper loop, so its
                // flag is cleared here.
                for (int ch = 0; ch < n; ++ch)
                    if (! running[ch])
                        clipIntegralKnown[ch] = false;
            }

            // DEVEL tone.
            if (toneOn)
            {
                const Pair amount = pwithin (charAmountL, 0.0f, 1.0f);
                // The low boost adds the part below 160 Hz, and the high cut takes away some of
                // what lies above the 6 kHz follower. Both scale with the character amount, so the
                // tone shifts just while the unit is working.
                toneLowL += (y - toneLowL) * coef160Hz;
                const Pair y1 = y + d * voicing.develLowBoost * amount * 0.85f * toneLowL;
                toneHighL += (y - toneHighL) * coef6000Hz;
                y = y1 - 0.55f * d * voicing.develHighCut * amount * (y1 - toneHighL);
            }

            if (gliding)
            {
                makeupNow = makeupGlide.next();
                mixNow = mixGlide.next();
            }
            // Makeup comes before the parts are joined, so the untouched low and high parts are
            // not raised with it.
            y *= makeupNow;

            Pair o = bandActive ? lows + highs + y : y;
            // The dry part is this same sample of the input. In HQ it passes through the
            // oversampler together with the wet part, so the two stay aligned.
            o = mixNow * o + (1.0f - mixNow) * xs;
            for (int ch = 0; ch < n; ++ch)
            {
                // Overwrites the input in place, which is possible because xs still holds the
                // sample that was read.
                data[ch][s] = o[ch];
                grSum += (double) (gr[ch] * invN);
            }
            prevGainL = g;

            // Audition of the compressed band while it is being compressed.
            if (listening && auditionMode == 0)
            {
                // The audition gate opens fully from half a decibel of reduction, and closes when
                // the level is at or below the foot of the knee.
                const Pair gateTarget = detDb > kneeLow ? pwithin (-2.0f * pmin (gr, splat (0.0f)), 0.0f, 1.0f) : splat (0.0f);
                listenGateL += (gateTarget - listenGateL) * (gateTarget > listenGateL ? splat (listenGateAttack) : splat (listenGateRelease));
                const Pair heard = y * listenGateL;
                for (int ch = 0; ch < n; ++ch)
                    capture[ch][s] = heard[ch];
            }

            if (fb > 0.0f)
            {
                // The key of the next sample is lowered by this share of the reduction: fb =
                // 0.1375 and -6 dB give -0.83 dB. Exactly 0 dB and anything from -100 dB down are
                // set without computing a power.
                const Pair fbDb = fb * gr;
                const Pair fbGain = fbDb <= -100.0f ? splat (0.0f) : (fbDb == 0.0f ? splat (1.0f) : pow10Pair (0.05f * fbDb, n));
                feedbackL = fbGain; // (only the first n lanes count)
            }
            // Taken from the first channel, and faded in over the first quarter of a decibel of
            // reduction so that the display rests while nothing is compressed.
            flexLive.store (crest[0] * within (-4.0f * gr[0], 0.0f, 1.0f), std::memory_order_relaxed);
        }
    };

    // A block of digital silence (+0 on every channel) at rest: when its first sample leaves everything
    // the loop carries from one sample to the next exactly as it was, every further sample gives the
    // same output and state again, so the rest of the block is written without running the loop. Only
    // where the loop's whole state is in the locals below (no band or key filter sections) and nothing
    // glides or is auditioned. The block's meter maximum and its floor start afresh with each block; a
    // sample that repeats the first one's detector level leaves both as the first sample set them.
    constexpr int carriedCount = 2 * 43 + 6;
    // The 32 pairs listed here, five splits and six band gains make the 43 pairs in carriedCount,
    // followed by six single values. New state that the sample loop carries on has to be added
    // here and to that count, or the shortcut for silence would miss a change in it.
    const auto packCarried = [&] (float* out)
    {
        int i = 0;
        const auto put = [&] (Pair v)
        {
            out[i++] = v[0];
            out[i++] = v[1];
        };
        for (const Pair v : { splitLowL, splitBandL, keyLowL, keyLow2L, keyHighL, feedbackL, detectL, rmsL, peakL, flexFastL,
                              flexSlowL, gainL, prevGainL, grFastL, grSlowL, grHoldL, attackTargetL, memoryL, rateEnvL,
                              charAmountL, toneLowL, toneHighL, listenGateL, charEnvL, adaaPrevL, dcBlockL, hfSoftL, lowSatL,
                              harmTiltL, gainDbL, harmonicIntegralPrev, (Pair) harmonicIntegralKnown })
            put (v);
        for (int b = 0; b < numDevelSplits; ++b)
            put (develSplitL[b]);
        for (int b = 0; b < numDevelBands; ++b)
            put (develGainL[b]);
        for (const float v : { lfLevelNow, keyLevelNow, clipIntegralPrev[0], clipIntegralPrev[1],
                               clipIntegralKnown[0] ? 1.0f : 0.0f, clipIntegralKnown[1] ? 1.0f : 0.0f })
            out[i++] = v;
    };
    bool restCheck = false;
    if (onePoleSplit && ! keyFiltersOn && ! gliding && ! listening && numSamples > 1)
    {
        std::uint32_t anyBits = 0;
        for (int ch = 0; ch < n; ++ch)
        {
            const float* x = data[ch];
            for (int s = 0; s < numSamples; ++s)
            {
                // Comparing bits and not values rejects -0.0, whose sign bit is set, so just
                // blocks of true +0 qualify.
                std::uint32_t bits;
                std::memcpy (&bits, x + s, sizeof (bits));
                anyBits |= bits;
            }
        }
        restCheck = anyBits == 0;
    }
    float carriedBefore[carriedCount], carriedAfter[carriedCount];
    if (restCheck)
    {
        // The loop first runs for a single sample, so that the state before and after it can be
        // compared.
        packCarried (carriedBefore);
        runTo = 1;
    }

    for (;;)
    {
        if (n > 1)
            runSamples (std::integral_constant<int, 2> {});
        else
            runSamples (std::integral_constant<int, 1> {});
        if (! restCheck)
            break;
        // Cleared so that a second pass ends the loop: it makes one pass for ordinary blocks and
        // at most two for silent ones.
        restCheck = false;
        packCarried (carriedAfter);
        // The comparison is by bits, so even a state that is still decaying by its last digit
        // counts as not at rest.
        if (std::memcmp (carriedBefore, carriedAfter, sizeof (carriedBefore)) == 0)
        {
            // The first sample's output, gain reduction (its gain in dB is the carried gainDbL) and
            // published flex value stand for every sample of the block.
            for (int ch = 0; ch < n; ++ch)
                std::fill (data[ch] + 1, data[ch] + numSamples, data[ch][0]);
            // Added one sample at a time and not multiplied, so the sum is rounded the same way as
            // in the full loop.
            for (int s = 1; s < numSamples; ++s)
                for (int ch = 0; ch < n; ++ch)
                    grSum += (double) (gainDbL[ch] * invN);
            break;
        }
        // The state is still moving: go on from the second sample, since the first has already
        // been processed and its result is in the lanes.
        runFrom = 1;
        runTo = numSamples;
    }

    // The block's state back into the engine (only the channels that ran).
    for (int ch = 0; ch < n; ++ch)
    {
        splitLow[ch] = splitLowL[ch];
        splitBand[ch] = splitBandL[ch];
        keyLowState[ch] = keyLowL[ch];
        keyLowState2[ch] = keyLow2L[ch];
        keyHighState[ch] = keyHighL[ch];
        feedbackGain[ch] = feedbackL[ch];
        detectState[ch] = detectL[ch];
        rmsState[ch] = rmsL[ch];
        peakEnv[ch] = peakL[ch];
        flexFast[ch] = flexFastL[ch];
        flexSlow[ch] = flexSlowL[ch];
        gain[ch] = gainL[ch];
        prevGain[ch] = prevGainL[ch];
        grFast[ch] = grFastL[ch];
        grSlow[ch] = grSlowL[ch];
        grHold[ch] = grHoldL[ch];
        attackTarget[ch] = attackTargetL[ch];
        programMemory[ch] = memoryL[ch];
        rateEnv[ch] = rateEnvL[ch];
        charAmount[ch] = charAmountL[ch];
        toneLow[ch] = toneLowL[ch];
        toneHigh[ch] = toneHighL[ch];
        listenGate[ch] = listenGateL[ch];
        charEnv[ch] = charEnvL[ch];
        adaaPrev[ch] = adaaPrevL[ch];
        dcBlock[ch] = dcBlockL[ch];
        hfSoft[ch] = hfSoftL[ch];
        lowSat[ch] = lowSatL[ch];
        harmTilt[ch] = harmTiltL[ch];
        // While the bands are off their gains follow the main one, so turning DEVEL up later
        // starts from the present reduction and not from an old value.
        if (! develBands)
            develGain[ch].fill (gainL[ch]);
    }
    lfLevel = lfLevelNow;
    keyLevel = keyLevelNow;

    if (develBands)
        for (int ch = 0; ch < n; ++ch)
        {
            for (int i = 0; i < numDevelSplits; ++i)
                develSplit[ch][(size_t) i] = develSplitL[i][ch];
            for (int i = 0; i < numDevelBands; ++i)
                develGain[ch][(size_t) i] = develGainL[i][ch];
        }

    // Mean reduction in dB over the samples and channels of the block; it is zero or negative.
    grDb = (float) (grSum / (double) numSamples);
    // The maximum comes from the first channel's detector level, not from the output.
    meterDb.exchange (meterMax);
    listenValid = listening;
}

void CompressorEngine::processHostBlock (juce::AudioBuffer<float>& buffer)
{
    const int numChannels = buffer.getNumChannels();
    const int numSamples = buffer.getNumSamples();
    // Without HQ, or before the oversamplers exist, process works on the host buffer directly and
    // also handles empty blocks.
    if (! hqActive || oversampler == nullptr || listenOversampler == nullptr || numChannels <= 0 || numSamples <= 0)
    {
        process (buffer);
        return;
    }

    const int chans = std::min (numChannels, numChannelSlots);
    const bool listening = listen;
    if (listening)
    {
        // Collects the audition signal at the host rate while listenBuffer is used for the doubled
        // one.
        hostListenBuffer.setSize (numChannels, numSamples, false, false, true);
        hostListenBuffer.clear();
    }

    // The oversamplers are prepared for maxBlockSize host samples: longer blocks run in pieces.
    double grWeighted = 0.0;
    float meterMax = -120.0f;
    for (int start = 0; start < numSamples; start += maxBlockSize)
    {
        // The last piece may be shorter: 1000 samples with a maximum of 512 run as 512 and 488.
        const int len = std::min (maxBlockSize, numSamples - start);
        juce::dsp::AudioBlock<float> hostBlock (buffer.getArrayOfWritePointers(), (size_t) chans, (size_t) start, (size_t) len);

        auto up = oversampler->processSamplesUp (hostBlock).getSubsetChannelBlock (0, (size_t) chans);
        // upBuffer merely refers to the oversampler's own memory, so process changes it in place
        // and the down-sampling call after it picks up the result.
        float* upChannels[numChannelSlots] = { up.getChannelPointer (0), chans > 1 ? up.getChannelPointer (1) : nullptr };
        juce::AudioBuffer<float> upBuffer (upChannels, chans, (int) up.getNumSamples());
        process (upBuffer);
        oversampler->processSamplesDown (hostBlock);

        // process overwrites grDb and meterDb for each piece, so they are gathered here, with the
        // reduction weighted by the piece's length.
        grWeighted += (double) grDb * len;
        meterMax = std::max (meterMax, meterDb.load());

        if (listening)
        {
            juce::dsp::AudioBlock<float> listenBlock (hostListenBuffer.getArrayOfWritePointers(), (size_t) chans, (size_t) start, (size_t) len);
            // The up-sampling call only feeds the matching down-sampler's buffer, which then takes the
            // 2x audition signal.
            auto listenUp = listenOversampler->processSamplesUp (listenBlock).getSubsetChannelBlock (0, (size_t) chans);
            // process has sized listenBuffer for this piece at the doubled rate, so the lengths
            // match. The copy has to come before the next piece, whose process call clears the
            // buffer.
            for (int ch = 0; ch < chans; ++ch)
                juce::FloatVectorOperations::copy (listenUp.getChannelPointer ((size_t) ch), listenBuffer.getReadPointer (ch), (int) listenUp.getNumSamples());
            listenOversampler->processSamplesDown (listenBlock);
        }
    }

    // Dividing by the full length gives the mean over the host block: pieces of 512 and 488
    // samples at -4 and -2 dB make -3.02 dB.
    grDb = (float) (grWeighted / (double) numSamples);
    meterDb.exchange (meterMax);

    if (listening)
    {
        // The finished audition goes back into listenBuffer at host size, so a reader finds the
        // host rate there with HQ on or off.
        listenBuffer.setSize (numChannels, numSamples, false, false, true);
        for (int ch = 0; ch < numChannels; ++ch)
            listenBuffer.copyFrom (ch, 0, hostListenBuffer, ch, 0, numSamples);
        listenValid = true;
    }
}
