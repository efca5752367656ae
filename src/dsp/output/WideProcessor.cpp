/*
 * Widens a stereo signal by adding a band-passed copy of its side signal, and can fold the side of
 * a second band towards mono. In process(), side and mid go through three FIR bands, are
 * recombined with the equally delayed input, and the result is either loudness-compensated or
 * replaced by a listen signal. Band settings travel as atomics from process() to
 * designPostedKernels(), which builds the kernels under a mutex that preparation also takes. With
 * SyncConvolver, the new kernels are staged and picked up by later blocks. prepare() has to run
 * before process().
 */
#include "dsp/output/WideProcessor.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <thread>

namespace
{
constexpr double twoPi = 6.283185307179586476925286766559;

// Keeps the kernel designer (message thread) and a preparation (the host's preparing thread, which need
// not be the message thread) apart: preparation resizes what the designer writes. The audio thread never
// takes it.
std::mutex& designMutex()
{
    static std::mutex m;
    return m;
}

// Only the presence of the variable counts, so setting it to 0 still turns the comparison on.
bool convDiffRequested() noexcept
{
    return std::getenv ("KESTAL_WIDE_CONVDIFF") != nullptr;
}
} // namespace

bool WideProcessor::convDiffSwitch()
{
    static const bool set = convDiffRequested();
    return set;
}

WideProcessor::WideProcessor() = default;

// Each filter order adds 6 dB per octave: 24 gives order 4, 10 rounds from 1.67 to 2, 0 is raised
// to 1 and 200 is capped at 22.
int WideProcessor::orderForSlope (int slopeDbPerOct) noexcept
{
    return (int) std::clamp (std::lround ((double) slopeDbPerOct / 6.0), 1L, 22L);
}

// Product of a Butterworth high-pass and low-pass magnitude; an inactive edge leaves its factor at
// 1. At an active edge the factor is 0.707 (-3 dB), and an octave below lo with order 4 it is
// about 1/16.
double WideProcessor::bandMagnitude (double f, double lo, double hi, int order) noexcept
{
    double hp = 1.0, lp = 1.0;
    if (lowEdgeActive (lo))
    {
        if (f <= 0.0)
            hp = 0.0;
        else
        {
            // Double leaves room for steep slopes: f / lo = 1200 at order 22 gives about 5e67,
            // whose square is still finite, so hp settles at 1.
            const double x = std::pow (f / lo, (double) order);
            hp = x / std::sqrt (1.0 + x * x);
        }
    }
    if (highEdgeActive (hi))
    {
        const double y = std::pow (f / hi, (double) order);
        lp = 1.0 / std::sqrt (1.0 + y * y);
    }
    return hp * lp;
}

void WideProcessor::prepare (const juce::dsp::ProcessSpec& spec)
{
    const std::lock_guard<std::mutex> designing (designMutex());
    prepareDesignerHeldOff (spec);
}

void WideProcessor::prepare (const juce::dsp::ProcessSpec& spec, bool syncConvolver)
{
    const std::lock_guard<std::mutex> designing (designMutex());
    // Changed under the lock because a kernel design reads this flag to decide which convolver
    // receives the kernel.
    useSyncConvolver = syncConvolver;
    prepareDesignerHeldOff (spec);
}

// The caller must hold designMutex. It is not recursive, so nothing called from here may lock it
// again, which rules out designPostedKernels().
void WideProcessor::prepareDesignerHeldOff (const juce::dsp::ProcessSpec& spec)
{
    firDirty = true;
    sampleRate = spec.sampleRate;
    maxBlockSize = juce::jmax (1u, spec.maximumBlockSize);
    numChannels = spec.numChannels;
    const int n = (int) maxBlockSize;

    const float r = (float) juce::jmax (sampleRate, 1.0);
    // One-pole steps for applyMonoSafe: 5 ms for lowering the side gain and 50 ms for restoring
    // it. At 48 kHz they are about 0.0042 and 0.00042 per sample.
    monoSafeFallCoef = 1.0f - std::exp (-1.0f / (0.005f * r));
    monoSafeRiseCoef = 1.0f - std::exp (-1.0f / (0.05f * r));

    partialWiden.bandLoHz = wingLoCutHz;
    partialWiden.bandHiHz = wingHiCutHz;
    partialWiden.prepare (sampleRate, n);

    // Buffers get their full size here; process() later calls setSize with avoidReallocating on,
    // so blocks up to n samples reuse this memory.
    listenBuffer.setSize (2, n, false, true, false);
    auditionBuffer.setSize (2, n, false, true, false);
    wingConvolution.prepare ({ spec.sampleRate, (juce::uint32) n, 2 });
    monoConvolution.prepare ({ spec.sampleRate, (juce::uint32) n, 2 });
    wingMonoConvolution.prepare ({ spec.sampleRate, (juce::uint32) n, 1 });
    monoBandBuffer.setSize (2, n, false, true, false);
    wingMonoBuffer.setSize (1, n, false, true, false);

    const juce::dsp::ProcessSpec mono { spec.sampleRate, (juce::uint32) n, 1 };
    // The dry path has to wait as long as the chosen convolver, so a change of convolver needs a
    // new preparation. The cap equals the maximum set on the lines below.
    const auto delay = (float) juce::jmin (2048, useSyncConvolver ? syncConvolverLatency : convolutionLatency);
    for (auto* line : { &firDelay[0], &firDelay[1], &dryDelay[0], &dryDelay[1] })
    {
        line->prepare (mono);
        line->setMaximumDelayInSamples (2048);
        line->setDelay (delay);
        line->reset();
    }

    // This drops the old kernels, so it has to come before rebuildFIR(), which loads the new ones;
    // the other way round the bands would stay silent.
    wingSync.prepare (2);
    monoSync.prepare (2);
    wingMonoSync.prepare (1);

    sideMidBuffer.setSize (2, n, false, true, false);
    // The switch is looked up here, on the preparing thread: a kernel design in the block only reads it.
    (void) convDiffSwitch();
    // One row each for the gliding amount, mono gain and mid-cut depth.
    glideValues.setSize (3, n, false, true, false);
    amountGlide.prepare (spec.sampleRate);
    monoGlide.prepare (spec.sampleRate);
    if (useSyncConvolver && convDiffSwitch())
    {
        convDiffBuffer.setSize (2, n, false, true, false);
        convDiffRing.fill (0.0f);
        convDiffRingPos = 0;
    }
    dryCopy.setSize ((int) juce::jmax (2u, numChannels), n, false, true, false);
    wetMix = engaged ? 1.0f : 0.0f;

    bandFiltersDirty = true;
    rebuildBandFilters();
    rebuildFIR();

    // With SyncConvolver the JUCE convolutions normally receive no kernel, so waiting here for one
    // to be installed would only run into the timeout.
    if (! useSyncConvolver)
        warmUpConvolutions();
}

void WideProcessor::rebuildBandFilters()
{
    bandFiltersDirty = false;
}

void WideProcessor::rebuildFIR()
{
    firDirty = false;
    if (sampleRate <= 0.0)
        return;

    // What the designer would take from a post: settings in force now, nothing left pending.
    postKernelDesign();
    // Taking the count as designed keeps designPostedKernels() from repeating this same design.
    // The final false loads the kernels directly instead of staging them for a cross-fade.
    designedPosts = postedBand.posts.load (std::memory_order_acquire);
    designKernels (wingLoCutHz, wingHiCutHz, wingSlopeDbPerOct, monoLoCutHz, monoHiCutHz, monoSlopeDbPerOct, false);
}

// Takes no lock, so the audio thread can call it. The release increment comes last: a reader that
// acquires the new count also sees settings at least as new as that post.
void WideProcessor::postKernelDesign() noexcept
{
    firDirty = false;
    postedBand.wingLo.store (wingLoCutHz, std::memory_order_relaxed);
    postedBand.wingHi.store (wingHiCutHz, std::memory_order_relaxed);
    postedBand.monoLo.store (monoLoCutHz, std::memory_order_relaxed);
    postedBand.monoHi.store (monoHiCutHz, std::memory_order_relaxed);
    postedBand.wingSlope.store (wingSlopeDbPerOct, std::memory_order_relaxed);
    postedBand.monoSlope.store (monoSlopeDbPerOct, std::memory_order_relaxed);
    postedBand.posts.fetch_add (1, std::memory_order_release);
}

// Designs at most one kernel set per call and returns true only if it did. Several posts between
// two calls collapse into one design with the latest settings. When it returns early because a
// staged kernel still waits, designedPosts is unchanged, so the post stays pending for a later
// call.
bool WideProcessor::designPostedKernels()
{
    const std::lock_guard<std::mutex> designing (designMutex());
    if (sampleRate <= 0.0)
        return false;
    const auto posts = postedBand.posts.load (std::memory_order_acquire);
    if (posts == designedPosts)
        return false;
    // The three kernels go in together: wait until the last set is taken over everywhere.
    if (useSyncConvolver && (wingSync.kernelStaged() || monoSync.kernelStaged() || wingMonoSync.kernelStaged()))
        return false;

    const double wLo = postedBand.wingLo.load (std::memory_order_relaxed);
    const double wHi = postedBand.wingHi.load (std::memory_order_relaxed);
    const double mLo = postedBand.monoLo.load (std::memory_order_relaxed);
    const double mHi = postedBand.monoHi.load (std::memory_order_relaxed);
    const int wSlope = postedBand.wingSlope.load (std::memory_order_relaxed);
    const int mSlope = postedBand.monoSlope.load (std::memory_order_relaxed);
    // Settings posted while these were read may be mixed with them: the count has moved past posts then,
    // so the next call designs again.
    designedPosts = posts;

    designKernels (wLo, wHi, wSlope, mLo, mHi, mSlope, true);
    return true;
}

// The third kernel has the product of both responses, so one convolution yields the mono band of
// the widening signal, which process() needs to fold it.
void WideProcessor::designKernels (double wLo, double wHi, int wSlope, double mLo, double mHi, int mSlope, bool staged)
{
    ++firRebuildCount;

    if (designFft == nullptr)
    {
        // Order 11 means 2048 points, one per tap, so it has to change together with kernelLength.
        // The working arrays are built once, at the first design, and reused.
        designFft = std::make_unique<juce::dsp::FFT> (11);
        designSpectrum.assign ((size_t) kernelLength, {});
        designImpulse.assign ((size_t) kernelLength, {});
        designKernel.assign ((size_t) kernelLength, 0.0f);
        designWindow.resize ((size_t) kernelLength);
        // A Hann window, zero at both ends and close to 1 in the middle, where the impulse is
        // centred; it fades out the cut-off tails of the response.
        for (int k = 0; k < kernelLength; ++k)
            designWindow[(size_t) k] = 0.5 - 0.5 * std::cos (twoPi * (double) k / (double) (kernelLength - 1));
    }

    const int wOrder = orderForSlope (wSlope);
    const int mOrder = orderForSlope (mSlope);
    const auto wing = [=] (double f) { return bandMagnitude (f, wLo, wHi, wOrder); };
    const auto monoBand = [=] (double f) { return bandMagnitude (f, mLo, mHi, mOrder); };

    designFIR (wing, wingConvolution, wingSync, staged);
    designFIR (monoBand, monoConvolution, monoSync, staged);
    designFIR ([&] (double f) { return wing (f) * monoBand (f); }, wingMonoConvolution, wingMonoSync, staged);
}

// Samples the wanted magnitude at the FFT bins with zero phase, transforms it back, centres and
// windows the impulse, then rescales it so that the gain at the strongest bin is as asked.
template <typename Response>
void WideProcessor::designFIR (Response&& response, juce::dsp::Convolution& convolution, SyncConvolver& convolver,
                              bool staged)
{
    const int half = kernelLength / 2;
    double peak = 0.0, peakHz = 1000.0;
    for (int i = 0; i <= half; ++i)
    {
        const double f = (double) i * sampleRate / (double) kernelLength;
        const double m = response (f);
        designSpectrum[(size_t) i] = { (float) m, 0.0f };
        // The mirrored bins make the spectrum symmetric and the impulse real: bin 1 is repeated at
        // 2047. Bins 0 and 1024 have no partner.
        if (i >= 1 && i < half)
            designSpectrum[(size_t) (kernelLength - i)] = { (float) m, 0.0f };
        // The strict comparison keeps the lowest of equal peaks. A peak at bin 0 is measured at 1
        // Hz instead.
        if (m > peak)
        {
            peak = m;
            peakHz = std::max (1.0, f);
        }
    }

    designFft->perform (designSpectrum.data(), designImpulse.data(), true);

    auto& k = designKernel;
    // A band that passes practically nothing becomes an all-zero kernel, rather than having
    // rounding noise scaled up below.
    if (peak < 1.0e-6)
        std::fill (k.begin(), k.end(), 0.0f);
    else
    {
        // Rotates the impulse by half its length: tap 1024 takes sample 0, the centre, and tap 0
        // takes sample 1024. That makes it causal at the cost of 1024 samples of delay.
        for (int t = 0; t < kernelLength; ++t)
            k[(size_t) t] = (float) ((double) designImpulse[(size_t) ((t + half) % kernelLength)].real()
                                     * designWindow[(size_t) t]);

        // Measures the finished kernel's gain at peakHz with a single-frequency Fourier sum.
        // Windowing smears the response and can lower a narrow band's peak; the scale below
        // restores it and also cancels any constant factor of the inverse transform.
        double re = 0.0, im = 0.0;
        const double w = twoPi * peakHz / sampleRate;
        for (int t = 0; t < kernelLength; ++t)
        {
            re += (double) k[(size_t) t] * std::cos (w * t);
            im -= (double) k[(size_t) t] * std::sin (w * t);
        }
        const double magnitude = std::sqrt (re * re + im * im);
        if (magnitude > 1.0e-9)
        {
            const auto scale = (float) (peak / magnitude);
            for (auto& tap : k)
                tap *= scale;
        }
    }

    if (useSyncConvolver)
    {
        // stageKernel() refuses while an earlier kernel waits, and its result is not read here.
        // The kernelStaged() check in designPostedKernels(), made under the same mutex, ensures
        // that all three slots are free first.
        if (staged)
            convolver.stageKernel (k.data());
        else
            convolver.loadKernel (k.data());
    }

    if (! useSyncConvolver || convDiffSwitch())
    {
        juce::AudioBuffer<float> ir (1, kernelLength);
        ir.copyFrom (0, 0, k.data(), kernelLength);
        // Trimming and normalising stay off so that the level set above survives and the length
        // remains kernelLength, which warmUpConvolutions() waits for.
        convolution.loadImpulseResponse (std::move (ir), sampleRate, juce::dsp::Convolution::Stereo::no,
                                         juce::dsp::Convolution::Trim::no, juce::dsp::Convolution::Normalise::no);
    }
}

// JUCE prepares a response in the background and installs it during process(), so silence is run
// through until all three kernels are in place and the change-over has passed unheard.
void WideProcessor::warmUpConvolutions()
{
    const int block = (int) juce::jmax (1u, maxBlockSize);
    // 80 ms worth of blocks: at 48 kHz with 512 samples, 3840 / 512 = 7.5 gives 8 passes.
    const int passes = (int) std::ceil (0.08 * sampleRate / (double) block);
    juce::AudioBuffer<float> stereo (2, block), single (1, block);

    const auto runSilence = [&]
    {
        stereo.clear();
        single.clear();
        juce::dsp::AudioBlock<float> s (stereo), m (single);
        wingConvolution.process (juce::dsp::ProcessContextReplacing<float> (s));
        stereo.clear();
        monoConvolution.process (juce::dsp::ProcessContextReplacing<float> (s));
        wingMonoConvolution.process (juce::dsp::ProcessContextReplacing<float> (m));
    };
    // A freshly prepared JUCE convolution already runs a one-sample identity response, so "loaded" means
    // that the installed response has the kernel's length.
    const auto loaded = [&]
    {
        return wingConvolution.getCurrentIRSize() == kernelLength && monoConvolution.getCurrentIRSize() == kernelLength
               && wingMonoConvolution.getCurrentIRSize() == kernelLength;
    };

    runSilence();
    int ready = 0, waits = 0;
    // Only the 1 ms sleeps count against the limit, so preparation gives up after 1000 of them and
    // goes on with whatever is installed.
    while (waits < 1000)
    {
        if (loaded())
        {
            if (++ready >= juce::jmax (1, passes))
                break;
        }
        else
        {
            std::this_thread::sleep_for (std::chrono::milliseconds (1));
            ++waits;
        }
        runSilence();
    }
    wingConvolution.reset();
    monoConvolution.reset();
    wingMonoConvolution.reset();
}

// Works in place on the first two channels; empty buffers and buffers with fewer than two channels
// are left untouched. The bands are cut from the undelayed input, and only then is the input
// delayed to meet them.
void WideProcessor::process (juce::AudioBuffer<float>& buffer)
{
    const int n = buffer.getNumSamples();
    if (n < 1 || buffer.getNumChannels() < 2)
        return;

    // This only posts the settings; the block still runs with the kernels in force until a design
    // has been made and taken over.
    if (firDirty)
        postKernelDesign();
    if (bandFiltersDirty)
        rebuildBandFilters();

    float* left = buffer.getWritePointer (0);
    float* right = buffer.getWritePointer (1);

    // Side and mid of the incoming block.
    sideMidBuffer.setSize (2, n, false, false, true);
    {
        float* side = sideMidBuffer.getWritePointer (0);
        float* mid = sideMidBuffer.getWritePointer (1);
        for (int i = 0; i < n; ++i)
        {
            side[i] = (left[i] - right[i]) * 0.5f;
            mid[i] = (left[i] + right[i]) * 0.5f;
        }
    }

    // Block constants.
    const float r = (float) juce::jmax (sampleRate, 1.0);
    const float m = juce::jlimit (0.0f, 1.0f, monoAmount);
    const float s = std::sqrt (m), monoGain = s;
    // An amount above 1 also starts to cut the mid: 1.4 gives a depth of 0.4, and from 2 upwards
    // it stays at 1.
    const float over = juce::jlimit (0.0f, 1.0f, amount - 1.0f), amountOver = over;
    const int mode = monoFadeMode;

    // Moving amount or mono fade: their values sample by sample.
    amountGlide.setTarget (amount);
    monoGlide.setTarget (m);
    const bool gliding = amountGlide.moving() || monoGlide.moving();
    if (gliding)
    {
        glideValues.setSize (3, n, false, false, true);
        float* amounts = glideValues.getWritePointer (0);
        float* monoGains = glideValues.getWritePointer (1);
        float* overs = glideValues.getWritePointer (2);
        for (int i = 0; i < n; ++i)
        {
            amounts[i] = amountGlide.next();
            // The glide runs on the setting and the square root is taken afterwards, matching the
            // fixed-value case: a setting of 0.25 gives a gain of 0.5.
            monoGains[i] = std::sqrt (monoGlide.next());
            overs[i] = juce::jlimit (0.0f, 1.0f, amounts[i] - 1.0f);
        }
    }
    if (mode != 1)
    {
        // Followers of modes not in use are cleared, so switching back to a mode starts from zero
        // and not from stale levels.
        dynamicFold = 0.0f;
        dynamicEnvelope[0] = dynamicEnvelope[1] = 0.0f;
    }
    if (mode != 2)
        ellipticLowpass = ellipticListenLowpass = 0.0f;
    if (mode != 3)
        transientEnvelope[0] = transientEnvelope[1] = 0.0f;

    // Two conventions are mixed here: the a... values and ec are the share of the old state kept
    // per sample (aFast is about 0.993 at 48 kHz), while cAtt and cRel are the step towards the
    // target (cAtt is about 0.005).
    const float aFast = std::exp (-1.0f / (0.003f * r));
    const float aSlow = std::exp (-1.0f / (0.08f * r));
    // The low-pass corner for mode 2 moves from 150 Hz at m = 0 to 500 Hz at m = 1.
    const float ec = std::exp (-juce::MathConstants<float>::twoPi * (150.0f + 350.0f * m) / r);
    const float aEnv = std::exp (-1.0f / (0.01f * r));
    const float cAtt = 1.0f - std::exp (-1.0f / (0.004f * r));
    const float cRel = 1.0f - std::exp (-1.0f / (0.15f * r));
    const float thr = 0.45f + 0.5f * m;

    listenBuffer.setSize (2, n, false, false, true);

    monoBandBuffer.setSize (2, n, false, false, true);
    wingMonoBuffer.setSize (1, n, false, false, true);
    // The convolvers overwrite their input, so these copies have to be taken before the wing band
    // is processed in sideMidBuffer.
    monoBandBuffer.copyFrom (0, 0, sideMidBuffer, 0, 0, n);
    monoBandBuffer.copyFrom (1, 0, sideMidBuffer, 1, 0, n);
    wingMonoBuffer.copyFrom (0, 0, sideMidBuffer, 0, 0, n);

    if (useSyncConvolver)
    {
        const bool compare = convDiffSwitch();
        if (compare)
            convDiffBefore (n);
        // A band whose every use is multiplied by a zero setting is not convolved (its convolver still
        // records the input, so it is ready the moment the setting leaves zero): the wing band while the
        // amount is 0, the mono band while the mono fade is 0 (and its listen is off), their product band
        // while either is 0.
        const bool wingWanted = amount != 0.0f || compare || gliding;
        const bool monoWanted = monoAmount > 0.0f || (auditionOn && auditionBand2) || gliding;
        // While gliding, all bands are computed even if the target is zero, since the sample
        // values on the way there still use them.
        const bool wingMonoWanted = (amount != 0.0f && monoAmount > 0.0f) || gliding;
        wingSync.processInPlace (sideMidBuffer.getArrayOfWritePointers(), n, wingWanted);
        if (compare)
            convDiffAfter (n);
        monoSync.processInPlace (monoBandBuffer.getArrayOfWritePointers(), n, monoWanted);
        wingMonoSync.processInPlace (wingMonoBuffer.getArrayOfWritePointers(), n, wingMonoWanted);
    }
    else
    {
        juce::dsp::AudioBlock<float> wingBlock (sideMidBuffer), monoBlock (monoBandBuffer), wmBlock (wingMonoBuffer);
        wingConvolution.process (juce::dsp::ProcessContextReplacing<float> (wingBlock));
        monoConvolution.process (juce::dsp::ProcessContextReplacing<float> (monoBlock));
        wingMonoConvolution.process (juce::dsp::ProcessContextReplacing<float> (wmBlock));
    }

    // After the convolution, sw and mw are side and mid in the wing band, sm and mm the same in
    // the mono band, and swm is the side passed through both.
    const float* sw = sideMidBuffer.getReadPointer (0);
    const float* mw = sideMidBuffer.getReadPointer (1);
    const float* sm = monoBandBuffer.getReadPointer (0);
    const float* mm = monoBandBuffer.getReadPointer (1);
    const float* swm = wingMonoBuffer.getReadPointer (0);
    float* listenL = listenBuffer.getWritePointer (0);
    float* listenR = listenBuffer.getWritePointer (1);

    const bool reverse = routeReverse;
    const bool listen = auditionOn;
    const bool listenWing = auditionBand1;
    const bool listenMono = auditionBand2;
    const float amt = amount;
    const float* amounts = glideValues.getReadPointer (0);
    const float* monoGains = glideValues.getReadPointer (1);
    const float* overs = glideValues.getReadPointer (2);

    double energyIn = 1.0e-12, energyOut = 1.0e-12;
    float peak = 0.0f;

    // The input, delayed to line up with the convolved bands, in place (the loop reads sample i
    // before it writes it).
    firDelay[0].processChannel (0, left, left, n);
    firDelay[1].processChannel (0, right, right, n);

    // The per-sample loop, in one version per mono fade mode, route and listen state (the same
    // arithmetic as a loop that asks them per sample); the listen pair is only stored while listen is on,
    // the only time it is read.
    float ramp = fadeInRamp;
    // The loop runs on local copies of the followers, which are written back after it; leaving the
    // function in between would lose a block of state.
    float envSide = dynamicEnvelope[0], envMid = dynamicEnvelope[1], fold = dynamicFold;
    float lowpass = ellipticLowpass, listenLowpass = ellipticListenLowpass;
    float fastEnv = transientEnvelope[0], slowEnv = transientEnvelope[1];

    auto runSamples = [&]<int Mode, bool Reverse, bool Listen, bool Glide = false>()
    {
        for (int i = 0; i < n; ++i)
        {
            const float amt = Glide ? amounts[i] : amount;
            const float s = Glide ? monoGains[i] : monoGain;
            const float over = Glide ? overs[i] : amountOver;
            const float dL = left[i];
            const float dR = right[i];

            if (ramp < 1.0f)
                ramp = std::min (ramp + 1.0f / 4096.0f, 1.0f);
            // After a reset the band contributions fade in over 4096 samples, about 85 ms at 48
            // kHz. Squaring makes the start gentler: halfway, g is 0.25.
            const float g = ramp * ramp;

            const float mid0 = (dL + dR) * 0.5f;
            const float side0 = (dL - dR) * 0.5f;
            const float add = sw[i] * amt * g;

            float f = s;
            if constexpr (Mode == 1)
            {
                const float x = Reverse ? side0 : side0 + add;
                envSide = aEnv * envSide + (1.0f - aEnv) * std::abs (x);
                envMid = aEnv * envMid + (1.0f - aEnv) * std::abs (mid0);
                const float p = envSide * envSide;
                const float q = envMid * envMid;
                // Compares the squared envelopes: 1 for mid only, -1 for side only. Near silence
                // it is 1, which puts the fold target at 0 because thr does not exceed 0.95.
                const float corr = q + p > 1.0e-12f ? (q - p) / (q + p) : 1.0f;
                // With m = 1, thr is 0.95: a value of 0.7 gives a target of 0.5, and 0.45 or less
                // gives a full fold.
                const float target = juce::jlimit (0.0f, 1.0f, 2.0f * (thr - corr));
                fold += (target - fold) * (fold < target ? cAtt : cRel);
                f = fold * s;
            }
            else if constexpr (Mode == 2)
                f = 0.0f;
            else if constexpr (Mode == 3)
            {
                const float e = std::abs (side0 + add);
                fastEnv = aFast * fastEnv + (1.0f - aFast) * e;
                slowEnv = aSlow * slowEnv + (1.0f - aSlow) * e;
                // A fast envelope above the slow one marks an onset and eases the fold: 0.3
                // against 0.2 gives ratio 0.5 and halves f. The floor prevents division by zero in
                // silence.
                const float ratio = (fastEnv - slowEnv) / std::max (slowEnv, 1.0e-4f);
                f = ratio < 0.0f ? s : s * (1.0f - std::min (ratio, 1.0f));
            }

            // k weights the mid cut and stays 1 except in the non-reversed branch without the
            // low-pass, where a stronger fold reduces the cut.
            float side, k = 1.0f;
            if constexpr (Mode == 2)
            {
                // Mode 2 subtracts low-passed side instead of the mono band. Here the widening
                // signal is folded with the rest; in the reversed route it is added afterwards and
                // keeps its lows.
                if constexpr (! Reverse)
                {
                    const float y = side0 + add;
                    lowpass = ec * lowpass + (1.0f - ec) * y;
                    side = y - s * lowpass;
                }
                else
                {
                    lowpass = ec * lowpass + (1.0f - ec) * side0;
                    side = side0 - s * lowpass + add;
                }
            }
            else if constexpr (! Reverse)
            {
                // The bracket is the mono-band part of the whole widened side: swm covers the
                // added signal and sm the original side, so both are folded by the same share f.
                side = side0 + add - (amt * g * swm[i] + sm[i]) * f * g;
                k = 1.0f - f;
            }
            else
                side = side0 - f * g * sm[i] + add;

            // For example, over = 0.4 and k = 0.5 at full ramp take away 0.2 of the mid's wing
            // band.
            const float mid = mid0 - over * g * k * mw[i];
            const float outL = mid + side;
            const float outR = mid - side;
            left[i] = outL;
            right[i] = outR;

            if constexpr (Listen)
            {
                float pairL = 0.0f, pairR = 0.0f;
                if (listenWing)
                {
                    pairL += add;
                    pairR -= add;
                }
                // Plays the mono band as it is left after folding: its mid in full plus what
                // remains of its side.
                if (listenMono)
                {
                    float sl;
                    if constexpr (Mode == 2)
                    {
                        const float y2 = g * sm[i];
                        listenLowpass = ec * listenLowpass + (1.0f - ec) * y2;
                        sl = y2 - s * listenLowpass;
                    }
                    else
                        sl = (1.0f - f) * g * sm[i];
                    pairL += g * mm[i] + sl;
                    pairR += g * mm[i] - sl;
                }
                listenL[i] = pairL;
                listenR[i] = pairR;
            }

            energyIn += (double) dL * dL + (double) dR * dR;
            energyOut += (double) outL * outL + (double) outR * outR;
            peak = std::max (peak, std::abs (add));
        }
    };

    // Picks the loop version once per block, so the sample loop carries no tests for route, listen
    // state or gliding.
    auto runRoute = [&]<int mode>()
    {
        if (gliding)
        {
            if (reverse)
                listen ? runSamples.template operator()<mode, true, true, true>() : runSamples.template operator()<mode, true, false, true>();
            else
                listen ? runSamples.template operator()<mode, false, true, true>() : runSamples.template operator()<mode, false, false, true>();
        }
        else if (reverse)
            listen ? runSamples.template operator()<mode, true, true>() : runSamples.template operator()<mode, true, false>();
        else
            listen ? runSamples.template operator()<mode, false, true>() : runSamples.template operator()<mode, false, false>();
    };
    switch (mode)
    {
        case 1: runRoute.template operator()<1>(); break;
        case 2: runRoute.template operator()<2>(); break;
        case 3: runRoute.template operator()<3>(); break;
        // Any other mode value runs as mode 0, a steady fold with f = s.
        default: runRoute.template operator()<0>(); break;
    }

    fadeInRamp = ramp;
    dynamicEnvelope[0] = envSide;
    dynamicEnvelope[1] = envMid;
    dynamicFold = fold;
    ellipticLowpass = lowpass;
    ellipticListenLowpass = listenLowpass;
    transientEnvelope[0] = fastEnv;
    transientEnvelope[1] = slowEnv;

    if (listen && (listenWing || listenMono))
    {
        // Keeps the processed output before the listen signal overwrites it. The loudness gain is
        // neither applied nor updated while listening.
        auditionBuffer.setSize (2, n, false, false, true);
        auditionBuffer.copyFrom (0, 0, left, n);
        auditionBuffer.copyFrom (1, 0, right, n);
        std::copy (listenL, listenL + n, left);
        std::copy (listenR, listenR + n, right);
    }
    else
    {
        // Square root of the energy ratio, limited to 0.5 to 2 (about 6 dB either way). The tiny
        // starting energies make silence give 1 instead of 0 / 0. The gain then moves a fifth of
        // the way per block: towards 0.5 it goes 1, 0.9, 0.82.
        float c = (float) std::sqrt (energyIn / energyOut);
        c = c < 0.5f ? 0.5f : std::min (c, 2.0f);
        // Also while the amount or mono fade glides, the compensation keeps its per-block steps: a
        // block-long ramp there leaves the output off the steps steady playback makes at the new
        // setting, which is a click at the edges of blocks whose loudness ratio moves.
        loudnessCompGain += 0.2f * (c - loudnessCompGain);
        if (std::abs (loudnessCompGain - 1.0f) > 1.0e-4f)
        {
            juce::FloatVectorOperations::multiply (left, loudnessCompGain, n);
            juce::FloatVectorOperations::multiply (right, loudnessCompGain, n);
        }
    }

    const float a = activityLevel.load (std::memory_order_relaxed);
    // Rises at once to a higher peak and otherwise closes 15 % of the gap per block: 0.8 followed
    // by silence gives 0.68.
    const float next = a < peak ? peak : 0.85f * a + 0.15f * peak;
    activityLevel.exchange (juce::jlimit (0.0f, 1.0f, next));
    dynamicFadeValue = mode == 1 ? dynamicFold : 0.0f;
    publishDisplayValues();
}

// The values are stored one by one without ordering, so a reader may see a mix of two blocks; they
// must not be relied on as a consistent set.
void WideProcessor::publishDisplayValues() noexcept
{
    constexpr auto relaxed = std::memory_order_relaxed;
    published.partialMode.store (partialModeRaw, relaxed);
    published.routeReverse.store (routeReverse, relaxed);
    published.monoFadeAmount.store (monoAmount, relaxed);
    published.monoFadeMode.store (monoFadeMode, relaxed);
    published.dynamicFadeValue.store (dynamicFadeValue, relaxed);
    published.monoLoCutHz.store (monoLoCutHz, relaxed);
    published.monoHiCutHz.store (monoHiCutHz, relaxed);
    published.monoSlopeDbPerOct.store (monoSlopeDbPerOct, relaxed);
}

// Has to run before the wing SyncConvolver, while sideMidBuffer still holds the unfiltered input;
// convDiffAfter() then compares the two results.
void WideProcessor::convDiffBefore (int numSamples)
{
    // The buffer is sized at preparation; this only sets the block length.
    convDiffBuffer.setSize (2, numSamples, false, false, true);
    convDiffBuffer.copyFrom (0, 0, sideMidBuffer, 0, 0, numSamples);
    convDiffBuffer.copyFrom (1, 0, sideMidBuffer, 1, 0, numSamples);
    juce::dsp::AudioBlock<float> block (convDiffBuffer);
    wingConvolution.process (juce::dsp::ProcessContextReplacing<float> (block));
}

void WideProcessor::convDiffAfter (int numSamples)
{
    const float* sync = sideMidBuffer.getReadPointer (0);
    const float* juceSide = convDiffBuffer.getReadPointer (0);
    for (int i = 0; i < numSamples; ++i)
    {
        // The oldest ring value is the JUCE output of 128 samples ago, in line with the SyncConvolver.
        const float older = convDiffRing[(size_t) convDiffRingPos];
        // Overwriting the slot only after it was read is what gives the delay of a full turn of
        // convDiffDelay samples.
        convDiffRing[(size_t) convDiffRingPos] = juceSide[i];
        convDiffRingPos = (convDiffRingPos + 1) % convDiffDelay;
        convDiffMax = std::max (convDiffMax, (double) std::abs (sync[i] - older));
        convDiffJuceMax = std::max (convDiffJuceMax, (double) std::abs (older));
    }

    // The maxima cover only the blocks since the last report, as they start again from zero after
    // each one.
    if (++convDiffBlocks % convDiffReportBlocks == 0)
    {
        std::fprintf (stderr, "wide convdiff: max|sync - juce(128)| = %.6f  max|juce| = %.4f\n", convDiffMax, convDiffJuceMax);
        std::fflush (stderr);
        convDiffMax = 0.0;
        convDiffJuceMax = 0.0;
    }
}

void WideProcessor::processPartialWiden (float* left, float* right, int numSamples)
{
    if (numSamples >= 1)
        partialWiden.process (left, right, numSamples);
}

// Measures the block's mid and side energy first, then narrows the side sample by sample if it
// outweighs the mid, leaving the mid as it is.
void WideProcessor::applyMonoSafe (float* left, float* right, int numSamples)
{
    double em = 0.0, es = 0.0;
    for (int i = 0; i < numSamples; ++i)
    {
        const float mid = (left[i] + right[i]) * 0.5f;
        const float side = (left[i] - right[i]) * 0.5f;
        em += (double) mid * mid;
        es += (double) side * side;
    }

    float target = 1.0f;
    // Chosen so that the side energy drops to that of the mid: em = 1 and es = 4 give -0.6 and a
    // target gain of 0.5. The floor on es keeps silent blocks at 1 and avoids 0 / 0.
    if (es > 1.0e-9 && (float) ((em - es) / (es + em)) < 0.0f)
        target = std::sqrt ((float) juce::jlimit (0.0, 1.0, em / es));

    // The direction is decided once per block: narrowing is fast, widening back is ten times
    // slower.
    const float coef = monoSafeSideGain <= target ? monoSafeRiseCoef : monoSafeFallCoef;
    float g = monoSafeSideGain;
    for (int i = 0; i < numSamples; ++i)
    {
        g += (target - g) * coef;
        const float mid = (left[i] + right[i]) * 0.5f;
        const float side = (left[i] - right[i]) * 0.5f * g;
        left[i] = mid + side;
        right[i] = mid - side;
    }
    monoSafeSideGain = g;
}

// Clears signal history and followers; the SyncConvolver kernels stay loaded, so no new design is
// needed.
void WideProcessor::resetProcessingState()
{
    wingSync.reset();
    monoSync.reset();
    wingMonoSync.reset();
    wingConvolution.reset();
    monoConvolution.reset();
    wingMonoConvolution.reset();
    partialWiden.reset();
    // Starting the ramp at 0 fades the bands back in while the convolvers refill their emptied
    // history.
    fadeInRamp = 0.0f;
    loudnessCompGain = 1.0f;
    amountGlide.primed = monoGlide.primed = false;
    dynamicFold = 0.0f;
    dynamicEnvelope[0] = dynamicEnvelope[1] = 0.0f;
    ellipticLowpass = ellipticListenLowpass = 0.0f;
    transientEnvelope[0] = transientEnvelope[1] = 0.0f;
    activityLevel.exchange (0.0f);
}

// Follows the same convolver choice as the dry delay in prepare(), so the two have to be changed
// together; with any wideFirMode other than 1 it reports no latency.
int WideProcessor::firLatency() const noexcept
{
    if (wideFirMode != 1)
        return 0;
    return useSyncConvolver ? syncConvolverLatency : convolutionLatency;
}
