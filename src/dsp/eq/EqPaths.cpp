// EqEngine model paths: LINEAR, PARTIAL / FUSION, and the listen audition.

#include "dsp/eq/EqEngine.h"

#include <algorithm>
#include <cmath>

namespace
{
// Taken before and after the caller's own share of split work; the difference is what
// helperClient.wait receives.
double nowMs() noexcept
{
    return juce::Time::getMillisecondCounterHiRes();
}
} // namespace

//==================================================================================================
// LINEAR

void EqEngine::linearConvolve (const float* h, const float* kernel, float* out, int n) noexcept
{
    // out[i] = sum over p of h[i + p] * kernel[p] (the kernel as stored, not reversed), accumulated
    // tap by tap so the inner loop vectorises.
    std::fill (out, out + n, 0.0f);
    // The taps read h[0] to h[n + kernelSize - 2], so h must hold the history ahead of the block's
    // own samples. out is cleared before h is read, so the two must not overlap; callers copy the
    // input to scratch first and can then write straight into the audio buffer.
    for (int p = 0; p < kernelSize; ++p)
    {
        const float k = kernel[p];
        const float* src = h + p;
        for (int i = 0; i < n; ++i)
            out[i] += k * src[i];
    }
}

// Convolves the block in place and returns half the kernel length as latency on every path,
// including the early exit, so the reported delay doesn't depend on which branch ran.
int EqEngine::processLinear (juce::AudioBuffer<float>& buffer) noexcept
{
    const int n = buffer.getNumSamples();
    const int C = buffer.getNumChannels();

    if (kernelDirty)
    {
        const uint32_t now = millisecondClock();
        // At most one rebuild per 15 ms while the kernel keeps changing; a stored time of 0 lets
        // the first one run at once. The unsigned subtraction stays correct when the millisecond
        // counter wraps.
        if (kernelRebuildMs == 0 || now - kernelRebuildMs >= 15)
        {
            rebuildLinearKernel();
            kernelRebuildMs = now;
        }
    }

    // A kernel that moves is faded in over the block from the last block's, so its output never steps
    // at a block edge.
    bool kernelMoved = false;
    if ((int) newKernel.size() == kernelSize)
    {
        if (kernelLive && (int) previousKernel.size() == kernelSize)
        {
            int changed = 0;
            // Each block moves every tap a fifth of the way to its target, so after ten blocks
            // about 11% of the distance is left (0.8^10). The pace therefore follows the number of
            // blocks, not time. The old taps are kept for the crossfade below, and changed stays 0
            // once the steps no longer alter any float, which saves the second convolution.
            for (int i = 0; i < kernelSize; ++i)
            {
                const float before = linearKernel[(size_t) i];
                previousKernel[(size_t) i] = before;
                linearKernel[(size_t) i] += 0.2f * (newKernel[(size_t) i] - before);
                changed |= (int) (linearKernel[(size_t) i] != before);
            }
            kernelMoved = changed != 0;
        }
        else if (kernelLive)
        {
            // Without room for the old taps the kernel still glides, but kernelMoved stays false
            // and no crossfade runs.
            for (int i = 0; i < kernelSize; ++i)
                linearKernel[(size_t) i] += 0.2f * (newKernel[(size_t) i] - linearKernel[(size_t) i]);
        }
        else
        {
            // The first kernel is taken whole, as there is no earlier one to glide from.
            std::copy (newKernel.begin(), newKernel.end(), linearKernel.begin());
            kernelLive = true;
        }
    }

    const size_t needed = (size_t) (n + linearTail);
    if (n <= 0 || linearScratch.size() < needed || linearOut[0].size() < (size_t) n)
        return kernelSize / 2; // never larger than prepared for; nothing to do

    bool weighted = false;
    for (int b = 0; b < numBands; ++b)
        weighted = weighted || (bands[(size_t) b].enabled && std::abs (weights[(size_t) b]) > 0.0001f);
    // If any of these buffers is missing or too small, the block falls back to the single shared
    // kernel and the weights have no effect on the routing here.
    weighted = weighted && C >= 2 && (int) newCrossKernel[0].size() == kernelSize && linearScratch2.size() >= needed
               && linearOut[1].size() >= (size_t) n;

    // Lays out the saved tail followed by the block in h, then saves the last linearTail samples
    // of that as the next tail. With a tail of 4 and a block of 2, h is t0 t1 t2 t3 x0 x1 and the
    // new tail is t2 t3 x0 x1, so blocks shorter than the tail work too.
    auto fillHistory = [&] (int c, std::vector<float>& h)
    {
        auto& tail = linearHistory[(size_t) c];
        std::copy (tail.begin(), tail.end(), h.begin());
        const float* x = buffer.getReadPointer (c);
        std::copy (x, x + n, h.begin() + linearTail);
        std::copy (h.begin() + n, h.begin() + n + linearTail, tail.begin());
    };

    if (weighted)
    {
        // The four kernels form a 2x2 matrix: output 0 is input 0 through kernel 0 plus input 1
        // through kernel 1, and output 1 uses kernels 2 and 3 likewise. They glide like the single
        // kernel, but start directly at their targets when the previous block was not weighted.
        for (size_t k = 0; k < 4; ++k)
        {
            auto& live = crossKernel[k];
            const auto& target = newCrossKernel[k];
            if (crossKernelLive && live.size() == target.size())
                for (size_t i = 0; i < live.size(); ++i)
                    live[i] += 0.2f * (target[i] - live[i]);
            else
                live.assign (target.begin(), target.end());
        }
        crossKernelLive = true;

        // Both inputs must be copied before either output is written, because each output needs
        // both and they share the same buffer.
        fillHistory (0, linearScratch);
        fillHistory (1, linearScratch2);
        float* out0 = buffer.getWritePointer (0);
        float* out1 = buffer.getWritePointer (1);
        float* t = linearOut[0].data();
        linearConvolve (linearScratch.data(), crossKernel[0].data(), out0, n);
        linearConvolve (linearScratch2.data(), crossKernel[1].data(), t, n);
        for (int i = 0; i < n; ++i)
            out0[i] += t[i];
        linearConvolve (linearScratch.data(), crossKernel[2].data(), out1, n);
        linearConvolve (linearScratch2.data(), crossKernel[3].data(), t, n);
        for (int i = 0; i < n; ++i)
            out1[i] += t[i];
        return kernelSize / 2;
    }

    // Makes the next weighted block start from its targets instead of gliding from kernels left
    // over from earlier.
    crossKernelLive = false;
    for (int c = 0; c < std::min (C, 2); ++c)
    {
        fillHistory (c, linearScratch);
        float* out = buffer.getWritePointer (c);
        linearConvolve (linearScratch.data(), linearKernel.data(), out, n);
        // Old and new kernels run over the same history and are mixed with weight (i + 1) / n: for
        // n = 4 that is 0.25, 0.5, 0.75, 1. The last sample is fully on the new kernel, which is
        // the one the next block fades from.
        if (kernelMoved)
        {
            float* before = linearOut[0].data();
            linearConvolve (linearScratch.data(), previousKernel.data(), before, n);
            const float step = 1.0f / (float) n;
            for (int i = 0; i < n; ++i)
                out[i] = before[i] + (out[i] - before[i]) * ((float) (i + 1) * step);
        }
    }
    return kernelSize / 2;
}

//==================================================================================================
// PARTIAL and FUSION

void EqEngine::helperJobPartial (void* engine)
{
    // Handles channel 1 only; the submitter runs channel 0 of the same instances between submit
    // and wait. A null slot is skipped, which is how the single-instance models use just slot 0.
    auto& e = *static_cast<EqEngine*> (engine);
    for (size_t slot = 0; slot < 2; ++slot)
        if (e.helperJob.live[slot] != nullptr && e.helperJob.samples[slot] != nullptr)
            e.helperJob.live[slot]->process (1, e.helperJob.samples[slot], e.helperJob.count);
}

void EqEngine::helperJobCrossover (void* engine)
{
    // Works in fusionScratch[1] while the submitter's channel 0 uses fusionScratch[0], so the two
    // halves never write the same scratch.
    auto& e = *static_cast<EqEngine*> (engine);
    e.fusionCrossover (1, e.helperJob.crossInput, e.helperJob.crossLow, e.helperJob.crossHigh, e.helperJob.crossCount,
                       e.fusionScratch[1]);
}

void EqEngine::armModelRamp (int latency) noexcept
{
    // The ramp length includes the mute. At 48 kHz with a latency of 1000, a model from partialS1
    // upwards gets a mute of 1000 + 1920 = 2920 samples and a length of 2880 + 2920 = 5800; models
    // below it get no mute and a length of 2880.
    const double r = spec.sampleRate > 0.0 ? spec.sampleRate : 48000.0;
    modelRampMute = (model >= EqModel::partialS1) ? latency + (int) (0.04 * r) : 0;
    modelRampLength = std::max (latency, (int) (0.06 * r)) + modelRampMute;
    modelRampPos = 0;
    modelRampArmed = true;
}

// Processes the block in place: optional M/S encoding, then either one instance over the full band
// or a low and a high instance behind a crossover, then decoding. Channel 1 is offered to the
// helper at each stage and done here if the submission is refused.
int EqEngine::processPartial (juce::AudioBuffer<float>& buffer) noexcept
{
    const int n = buffer.getNumSamples();
    const int C = buffer.getNumChannels();
    const bool fusion = model == EqModel::partialF || model == EqModel::partialFL;
    const int latency = getLatencySamples();

    // The LINEAR history follows the input here too, so a switch to LINEAR never replays stale audio.
    updateLinearHistory (buffer);

    if (n <= 0)
        return latency;

    // M/S domain of the block, from the requested weights.
    bool midSide = false;
    if (C >= 2)
    {
        // One enabled, weighted band with its mask bit set switches the whole block to M/S. This
        // can only happen with two channels, so x1 is non-null wherever midSide is true.
        const auto mask = bandMsMask.load (std::memory_order_relaxed);
        for (int b = 0; b < numBands; ++b)
            midSide = midSide || (bands[(size_t) b].enabled && std::abs (bandWeight[(size_t) b].load (std::memory_order_relaxed)) > 0.001f
                                  && ((mask >> b) & 1u) != 0);
    }

    // Audio inside the instances was encoded in the previous block's domain; decoding it in the new
    // one would play up to the partial latency of wrongly coded audio. A change of domain therefore
    // restarts the instances in use (their output restarts from silence with a short ramp) and runs
    // behind the model-change mute.
    if (midSide != partialMidSide)
    {
        partialMidSide = midSide;
        if (fusion)
        {
            partialLive[0].reset();
            partialLive[2].reset();
        }
        else
        {
            // The remainder picks one of three instances, so models three apart in the enumeration
            // share one.
            const int index = (model - EqModel::partialS1) % 3;
            partialLive[(size_t) index].reset();
        }
        armModelRamp (latency);
    }

    float* x0 = buffer.getWritePointer (0);
    float* x1 = C >= 2 ? buffer.getWritePointer (1) : nullptr;
    if (midSide)
        for (int i = 0; i < n; ++i)
        {
            // The half is applied on encoding only: l = 1, r = 0.5 gives 0.75 and 0.25, and the
            // plain sum and difference at the end return 1 and 0.5.
            const float l = x0[i], r = x1[i];
            x0[i] = (l + r) * 0.5f;
            x1[i] = (l - r) * 0.5f;
        }

    if (! fusion)
    {
        auto& live = partialLive[(size_t) ((model - EqModel::partialS1) % 3)];
        bool accepted = false;
        if (C >= 2)
        {
            // The job must be complete before submit. Clearing it first leaves slot 1 null, so
            // nothing from an earlier fusion job is run again.
            helperJob = {};
            helperJob.live[0] = &live;
            helperJob.samples[0] = x1;
            helperJob.count = n;
            accepted = helperClient.submit (&EqEngine::helperJobPartial, this);
        }
        const double t0 = nowMs();
        // Channel 0 runs here while an accepted job handles channel 1. The wait has to come before
        // the decoding below, which reads both channels.
        live.process (0, x0, n);
        if (accepted)
            helperClient.wait (nowMs() - t0);
        else if (C >= 2)
            live.process (1, x1, n);
    }
    else if (n <= fusionLow.getNumSamples())
    {
        const int channels = std::min (C, 2);
        // These buffers are views onto the fusionLow and fusionHigh memory, hence the length check
        // above; a longer block skips the filtering and goes on to the decoding.
        juce::AudioBuffer<float> low (fusionLow.getArrayOfWritePointers(), channels, n);
        juce::AudioBuffer<float> high (fusionHigh.getArrayOfWritePointers(), channels, n);

        bool accepted = false;
        if (C >= 2)
        {
            helperJob = {};
            helperJob.crossInput = x1;
            helperJob.crossLow = low.getWritePointer (1);
            helperJob.crossHigh = high.getWritePointer (1);
            helperJob.crossCount = n;
            accepted = helperClient.submit (&EqEngine::helperJobCrossover, this);
        }
        double t0 = nowMs();
        fusionCrossover (0, x0, low.getWritePointer (0), high.getWritePointer (0), n, fusionScratch[0]);
        if (accepted)
            helperClient.wait (nowMs() - t0);
        else if (C >= 2)
            fusionCrossover (1, x1, low.getWritePointer (1), high.getWritePointer (1), n, fusionScratch[1]);

        accepted = false;
        if (C >= 2)
        {
            // Reusing helperJob is only valid because the crossover job has been waited for. That
            // wait also guarantees that channel 1 of low and high is filled before the instances
            // process it.
            helperJob = {};
            helperJob.live = { &partialLive[0], &partialLive[2] };
            helperJob.samples = { low.getWritePointer (1), high.getWritePointer (1) };
            helperJob.count = n;
            accepted = helperClient.submit (&EqEngine::helperJobPartial, this);
        }
        t0 = nowMs();
        if (accepted)
        {
            partialLive[0].process (0, low.getWritePointer (0), n);
            partialLive[2].process (0, high.getWritePointer (0), n);
            helperClient.wait (nowMs() - t0);
        }
        else
        {
            for (int c = 0; c < channels; ++c)
                partialLive[0].process (c, low.getWritePointer (c), n);
            for (int c = 0; c < channels; ++c)
                partialLive[2].process (c, high.getWritePointer (c), n);
        }

        for (int c = 0; c < channels; ++c)
        {
            auto& ring = fusionAlign[(size_t) c];
            const int length = (int) ring.size();
            int pos = fusionAlignPos[(size_t) c];
            const float* lo = low.getReadPointer (c);
            const float* hi = high.getReadPointer (c);
            float* out = buffer.getWritePointer (c);
            for (int i = 0; i < n; ++i)
            {
                // Reading the slot before overwriting it delays the high band by exactly the ring
                // length before it is added to the low band: with 3 slots, a sample written now
                // comes out three samples later. The position is kept across blocks so the delay
                // has no seam, and the ring must not be empty.
                const float v = ring[(size_t) pos];
                ring[(size_t) pos] = hi[i];
                if (++pos >= length)
                    pos = 0;
                out[i] = v + lo[i];
            }
            fusionAlignPos[(size_t) c] = pos;
        }
    }

    if (midSide)
        for (int i = 0; i < n; ++i)
        {
            const float m = x0[i], s = x1[i];
            x0[i] = m + s;
            x1[i] = m - s;
        }
    return latency;
}

//==================================================================================================
// Audition

void EqEngine::captureListenSource (const juce::AudioBuffer<float>& buffer) noexcept
{
    // Sized to the block (the memory reserved at preparation is reused).
    const int C = std::min (buffer.getNumChannels(), (int) spec.numChannels);
    // A block longer than the prepared size is cut here; processListen rejects such a block
    // anyway.
    const int n = std::min (buffer.getNumSamples(), (int) preparedBlockSize.load (std::memory_order_relaxed));
    if (C <= 0 || n <= 0)
        return;
    listenSource.setSize (C, n, false, false, true);
    for (int c = 0; c < C; ++c)
        listenSource.copyFrom (c, 0, buffer, c, 0, n);
}

// Filters a copy of the signal and publishes it in listenOutput, leaving the model output
// untouched. The wide mode listens to the model output and the narrow one to listenSource, so
// captureListenSource has to run earlier in the same block.
void EqEngine::processListen (const juce::AudioBuffer<float>& modelOutput) noexcept
{
    const int n = modelOutput.getNumSamples();
    const int C = std::min (modelOutput.getNumChannels(), (int) spec.numChannels);
    const double sr = spec.sampleRate;
    if (n <= 0 || n > preparedBlockSize.load (std::memory_order_relaxed) || C <= 0)
    {
        listenValid = false;
        return;
    }
    // The audition is published per block: C channels of exactly n samples, whatever the host's block
    // length (the memory reserved at preparation is reused).
    listenBuffer.setSize (C, n, false, false, true);
    listenOutput.setSize (C, n, false, false, true);

    // For a cut, the audition fades out towards low frequencies with a smoothstep: 0 at 20 Hz and
    // below, 0.5 at 30 Hz, 1 from 40 Hz.
    auto gainFor = [this] (float f)
    {
        if (! listenOnCut)
            return 1.0f;
        const float x = std::clamp ((f - 20.0f) / 20.0f, 0.0f, 1.0f);
        return x * x * (3.0f - 2.0f * x);
    };

    // On the first block after listening was off, the filters start empty and are tuned directly
    // to the target, and the gain is seeded so that its ramp doesn't begin from an old value.
    if (! listenReady)
    {
        for (auto& f : listenFilter)
            f.reset();
        if (sr > 0.0)
        {
            tuneListenSections (listenTargetFrequency, listenWide);
            listenGain = gainFor (listenFrequency);
        }
    }
    listenReady = true;

    if (sr > 0.0 && std::abs (listenTargetFrequency - listenFrequency) > 0.001f * listenFrequency)
    {
        const double f = listenFrequency;
        // The frequency glides geometrically with a 15 ms time constant whatever the block length.
        // At 48 kHz a block of 720 samples gives a step of 0.632, so going from 100 Hz to 1000 Hz
        // lands near 429 Hz. The clamp keeps the tuning below the Nyquist frequency.
        const double step = 1.0 - std::exp (-(double) n / (0.015 * sr));
        const double next = std::clamp (f * std::pow ((double) listenTargetFrequency / std::max (f, 1.0), step), 10.0, 0.49 * sr);
        tuneListenSections ((float) next, listenWide);
    }
    else if (sr > 0.0 && listenSections != (listenWide ? 1 : 2))
    {
        // Covers a width change at a steady frequency, since wide uses one section and narrow two;
        // the glide above already passes the current width.
        tuneListenSections (listenFrequency, listenWide);
    }

    const float g1 = gainFor (listenFrequency);
    const auto& source = listenWide ? modelOutput : listenSource;
    if (source.getNumSamples() < n || source.getNumChannels() <= 0)
    {
        listenValid = false; // no source copy of this block (listening began after its start)
        return;
    }
    // A source with fewer channels than the output repeats its last one, so a mono source feeds
    // both sides.
    for (int c = 0; c < C; ++c)
        listenBuffer.copyFrom (c, 0, source, std::min (c, source.getNumChannels() - 1), 0, n);

    for (int s = 0; s < listenSections; ++s)
    {
        auto& filter = listenFilter[(size_t) s];
        for (int c = 0; c < C; ++c)
        {
            float* x = listenBuffer.getWritePointer (c);
            for (int i = 0; i < n; ++i)
                x[i] = filter.processSample (c, x[i]);
        }
        filter.snapToZero();
    }

    // The gain ramps from the last block's end value to this one's, and storing g1 afterwards
    // makes the next ramp start where this one stopped. It is skipped when both ends are 1.
    if (g1 < 1.0f || listenGain < 1.0f)
        for (int c = 0; c < C; ++c)
            listenBuffer.applyGainRamp (c, 0, n, listenGain, g1);
    listenGain = g1;

    if (C >= 2 && listenFocus >= 0 && listenFocus < numBands)
    {
        const float w = weights[(size_t) listenFocus];
        if (std::abs (w) > 0.0001f)
        {
            // The weight only attenuates the opposite side: w = 0.5 gives wA = 0.5 and wB = 1, and
            // w = -0.5 the reverse. In M/S the two factors act on mid and side before decoding.
            const float wA = std::min (1.0f, 1.0f - w), wB = std::min (1.0f, 1.0f + w);
            float* l = listenBuffer.getWritePointer (0);
            float* r = listenBuffer.getWritePointer (1);
            if (bandMsApplied[(size_t) listenFocus].load (std::memory_order_relaxed))
            {
                for (int i = 0; i < n; ++i)
                {
                    const float m = (l[i] + r[i]) * 0.5f * wA, sd = (l[i] - r[i]) * 0.5f * wB;
                    l[i] = m + sd;
                    r[i] = m - sd;
                }
            }
            else
            {
                juce::FloatVectorOperations::multiply (l, wA, n);
                juce::FloatVectorOperations::multiply (r, wB, n);
            }
        }
    }

    for (int c = 0; c < C; ++c)
        listenOutput.copyFrom (c, 0, listenBuffer, c, 0, n);
    // Set only once listenOutput holds the complete block; both early returns clear it.
    listenValid = true;
}
