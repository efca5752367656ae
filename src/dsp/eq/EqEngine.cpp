/*
 * Keeps several forms of the EQ curve in step. designBands turns the band settings into biquads
 * and cascade sections, adds two gain variants for weighted bands, and marks the linear-phase
 * kernel stale. rebuildLinearKernel then captures the settings and turns their magnitudes into a
 * windowed kernel, plus four channel-cross kernels when weighted bands exist. The crossover is
 * separate: fusionCrossover needs its taps and histories sized beforehand and carries state per
 * channel between blocks. responseHash folds the settings into one number for spotting changes.
 */
#include "dsp/eq/EqEngine.h"

#include "dsp/eq/EqResponseSnapshot.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace
{
constexpr double pi = 3.14159265358979323846;

EqEngine::SectionCoeffs normaliseBiquad (const std::array<double, 6>& c) noexcept
{
    const double inv = c[3] != 0.0 ? 1.0 / c[3] : 0.0;
    return { c[0] * inv, c[1] * inv, c[2] * inv, c[4] * inv, c[5] * inv };
}

template <typename T>
uint64_t hashBits (T v) noexcept
{
    // Floats are hashed by bit pattern, so 0.0 and -0.0 count as different values.
    if constexpr (std::is_same_v<T, float>)
    {
        uint32_t bits;
        std::memcpy (&bits, &v, sizeof bits);
        return bits;
    }
    else if constexpr (std::is_same_v<T, bool>)
    {
        return v ? 1u : 0u;
    }
    else
    {
        return (uint64_t) (uint32_t) v;
    }
}

// Magnitude of the kernel taps at frequency f (a DFT at one frequency, summed in double).
double kernelMagnitudeAt (const float* taps, int count, double frequency, double sampleRate) noexcept
{
    double re = 0.0, im = 0.0;
    const double step = -2.0 * pi * frequency / sampleRate;
    for (int n = 0; n < count; ++n)
    {
        const double phase = step * n;
        re += (double) taps[n] * std::cos (phase);
        im += (double) taps[n] * std::sin (phase);
    }
    return std::sqrt (re * re + im * im);
}
} // namespace

// One weighted band's two variants, designed once per kernel build for evaluation at every bin.
struct WeightedVariants
{
    bool cascade = false;
    bool midSide = false;
    double rate = 0.0;
    std::array<std::array<double, 6>, 2> single {};
    std::array<EqCascadeDesign<double>, 2> sections {};
    std::array<double, 2> tiltFactor { 1.0, 1.0 };

    double magnitude (int variant, double f, double sampleRate) const noexcept
    {
        if (! cascade)
            return eqBiquadMagnitude (single[(size_t) variant], std::min (f, 0.499 * rate), rate);
        // Cascades are designed at four times the sample rate, so they have to be read at that
        // rate too; another one would shift the curve.
        const double R = 4.0 * sampleRate;
        const double fr = std::min (f, 0.499 * R);
        const auto& d = sections[(size_t) variant];
        double m = tiltFactor[(size_t) variant];
        for (int k = 0; k < d.count; ++k)
            m *= eqSectionMagnitude (d.first[(size_t) k], fr, R);
        for (int k = 0; k < d.count2; ++k)
            m *= eqSectionMagnitude (d.second[(size_t) k], fr, R);
        return m;
    }
};

// Work space of rebuildLinearKernel, allocated once with the engine so that a rebuild can reuse
// it.
struct EqEngine::KernelScratch
{
    // LL, LR, RL, RR magnitudes per bin.
    std::array<std::vector<double>, 4> matrix;
    std::array<WeightedVariants, numBands> variants;

    KernelScratch()
    {
        for (auto& m : matrix)
            m.assign ((size_t) kernelBins, 0.0);
    }
};

EqEngine::EqEngine()
    : kernelScratch (std::make_unique<KernelScratch>())
{
    bandCoeffs.fill (identitySection);
    bandCoeffsA.fill (identitySection);
    bandCoeffsB.fill (identitySection);

    // Buffers get their full size or capacity here, so the resize calls in rebuildLinearKernel
    // stay within it and do not allocate.
    kernelSpectrum.assign ((size_t) kernelSize, {});
    kernelTime.assign ((size_t) kernelSize, {});
    kernelWork.assign ((size_t) kernelSize, 0.0f);
    linearKernel.assign ((size_t) kernelSize, 0.0f);
    newKernel.reserve ((size_t) kernelSize);
    for (auto& k : newCrossKernel)
        k.reserve ((size_t) kernelSize);
    for (auto& k : crossKernel)
        k.reserve ((size_t) kernelSize);
    for (auto& h : linearHistory)
        h.assign ((size_t) linearTail, 0.0f);

    for (auto& f : listenFilter)
        f.setType (juce::dsp::StateVariableTPTFilterType::bandpass);

    // The weighted variants' filters get a second-order set and state now, so that no redesign changes
    // their order later.
    for (auto& variant : cascadeVariant)
        for (auto& pass : variant)
            for (auto& band : pass)
                for (auto& f : band)
                {
                    *f.coefficients = std::array<float, 6> { 1.0f, 0.0f, 0.0f, 1.0f, 0.0f, 0.0f };
                    // reset takes the state size from the coefficients' order, so it has to follow
                    // the assignment above.
                    f.reset();
                }
}

EqEngine::~EqEngine()
{
    // The helper thread goes first: nothing may run a job on this engine while it is taken apart.
    helper.stop();
}

//==================================================================================================

namespace
{
// Sections are held as second-order sets throughout (a first-order section with b2 = a2 = 0, which
// filters identically), so a redesign never changes a filter's order and never makes it allocate new
// state on the audio thread.
std::array<float, 6> asSecondOrder (const EqSection<float>& section) noexcept
{
    // A first-order section keeps a0 at index 2, so the values move: { b0, b1, a0, a1 } becomes {
    // b0, b1, 0, a0, a1, 0 }.
    if (section.order == 1)
        return { section.c[0], section.c[1], 0.0f, section.c[2], section.c[3], 0.0f };
    return section.c;
}

bool holdsFirstOrder (const juce::dsp::IIR::Coefficients<float>& c) noexcept
{
    // The raw values are b0, b1, b2, a1, a2 with a0 divided out. The order is tested first because
    // a shorter set has no index 4. A pass-through section counts as first order too.
    const auto* raw = c.getRawCoefficients();
    return c.getFilterOrder() != 2 || (raw[2] == 0.0f && raw[4] == 0.0f);
}
} // namespace

void EqEngine::copyCascadeInto (FloatSection& slot, const EqSection<float>& section)
{
    // The old order has to be read before the new coefficients replace it. When it is unchanged
    // the filter state carries on, so a moving gain or frequency does not restart the section.
    const bool wasFirstOrder = holdsFirstOrder (*slot.state);
    *slot.state = asSecondOrder (section);
    // A section that turns between first and second order starts from cleared states.
    if (wasFirstOrder != (section.order == 1))
        slot.reset();
}

void EqEngine::copyCascadeInto (juce::dsp::IIR::Filter<float>& filter, const EqSection<float>& section)
{
    const bool wasFirstOrder = holdsFirstOrder (*filter.coefficients);
    *filter.coefficients = asSecondOrder (section);
    if (wasFirstOrder != (section.order == 1))
        filter.reset();
}

void EqEngine::designBands (double sampleRate)
{
    if (! (sampleRate > 0.0))
        return;

    const double R = 4.0 * sampleRate;
    EqCascadeDesign<float> cascade;

    for (int b = 0; b < numBands; ++b)
    {
        const auto bi = (size_t) b;
        const auto& band = bands[bi];
        const float w = weights[bi];
        const bool weighted = std::abs (w) > 0.0001f;

        // A cascaded shape gets a unit section here, which leaves its shaping to the cascade
        // below.
        bandCoeffs[bi] = normaliseBiquad (designEqBandSection (band, model, sampleRate));

        // A positive weight lowers A and leaves B at full gain, a negative one does the reverse:
        // 12 dB at weight 0.5 gives A 6 dB and B 12 dB, and at -0.5 A 12 dB and B 6 dB.
        const float gA = band.gain * std::min (1.0f, 1.0f - w);
        const float gB = band.gain * std::min (1.0f, 1.0f + w);
        if (weighted)
        {
            auto variant = band;
            variant.gain = gA;
            bandCoeffsA[bi] = normaliseBiquad (designEqBandSection (variant, model, sampleRate));
            variant.gain = gB;
            bandCoeffsB[bi] = normaliseBiquad (designEqBandSection (variant, model, sampleRate));
        }

        // Counts start at zero so that a disabled band, or one switched back to a single shape,
        // leaves no cascade sections in use.
        cascadeCount[bi] = 0;
        cascadeCount2[bi] = 0;
        if (! band.enabled || ! EqBandShape::isCascade (band.shape))
            continue;

        designEqCascade (band, (double) band.gain, R, cascade);
        for (int k = 0; k < cascade.count; ++k)
            copyCascadeInto (cascadeBank[0][bi][(size_t) k], cascade.first[(size_t) k]);
        for (int k = 0; k < cascade.count2; ++k)
            copyCascadeInto (cascadeBank[1][bi][(size_t) k], cascade.second[(size_t) k]);
        cascadeCount[bi] = cascade.count;
        cascadeCount2[bi] = cascade.count2;

        if (weighted)
        {
            // The section counts follow from the shape, not the gain, so those stored above hold
            // for both variants.
            for (int v = 0; v < 2; ++v)
            {
                designEqCascade (band, (double) (v == 0 ? gA : gB), R, cascade);
                for (int k = 0; k < cascade.count; ++k)
                    copyCascadeInto (cascadeVariant[(size_t) v][0][bi][(size_t) k], cascade.first[(size_t) k]);
                for (int k = 0; k < cascade.count2; ++k)
                    copyCascadeInto (cascadeVariant[(size_t) v][1][bi][(size_t) k], cascade.second[(size_t) k]);
            }
            variantDesigned[bi] = true;
        }
    }

    bandsPending = false;
    kernelDirty = true;
}

void EqEngine::resetBandFilters (int band)
{
    // An index out of range is ignored. The reset covers both gain variants and both passes of the
    // band; cascadeBank keeps its state.
    if (band < 0 || band >= numBands)
        return;
    for (auto& variant : cascadeVariant)
        for (auto& cascade : variant)
            for (auto& filter : cascade[(size_t) band])
                filter.reset();
}

//==================================================================================================

void EqEngine::rebuildLinearKernel()
{
    // Cleared before the settings are captured, so a change that marks the kernel dirty during the
    // build leaves the flag set.
    kernelDirty = false;
    const double sr = spec.sampleRate;
    if (! (sr > 0.0))
        return;

    EqResponseSnapshot snap;
    snap.capture (*this);

    // Fills the spectrum from bin magnitudes, transforms and windows into kernelWork (centred on 1024).
    auto shapeKernel = [this]
    {
        // A real, mirrored spectrum transforms to a response symmetric about sample 0. The index
        // shift below moves that centre to kernelSize / 2, and the Hann window fades both ends to
        // zero.
        kernelFft.perform (kernelSpectrum.data(), kernelTime.data(), true);
        for (int n = 0; n < kernelSize; ++n)
        {
            const double window = 0.5 - 0.5 * std::cos (2.0 * pi * n / (kernelSize - 1));
            kernelWork[(size_t) n] = (float) (window * (double) kernelTime[(size_t) ((n + kernelSize / 2) % kernelSize)].real());
        }
    };
    auto setBin = [this] (int k, float v)
    {
        // The mirror bin keeps the spectrum symmetric so that the kernel comes out real. Bin 0 and
        // bin kernelSize / 2 are their own mirrors.
        kernelSpectrum[(size_t) k] = { v, 0.0f };
        if (k > 0 && k < kernelSize / 2)
            kernelSpectrum[(size_t) (kernelSize - k)] = { v, 0.0f };
    };
    auto scaleFor = [this, sr] (double peak, double peakFrequency)
    {
        // Windowing smooths the curve and can lower a sharp peak, so the gain reached is measured
        // on the finished kernel and compared with the wanted one. A near-zero reading leaves the
        // scale at 1.
        const double h = kernelMagnitudeAt (kernelWork.data(), kernelSize, peakFrequency, sr);
        return h > 1e-12 ? peak / h : 1.0;
    };

    double peak = 0.0, peakFrequency = 1000.0;
    for (int k = 0; k < kernelBins; ++k)
    {
        const float f = (float) (k * sr / kernelSize);
        const double m = snap.magnitudeAt (f, sr, false, -1);
        const double level = m > 0.0 ? std::max (-100.0, 20.0 * std::log10 (m)) : -100.0;
        const double v = level > -100.0 ? std::pow (10.0, level / 20.0) : 0.0;
        setBin (k, (float) v);
        // DC is left out as the reference, and the strict comparison keeps the first of equal
        // bins.
        if (k > 0 && v > peak)
        {
            peak = v;
            peakFrequency = (double) f;
        }
    }
    shapeKernel();
    const double scale = scaleFor (peak, peakFrequency);
    newKernel.resize ((size_t) kernelSize);
    for (int n = 0; n < kernelSize; ++n)
        newKernel[(size_t) n] = (float) (kernelWork[(size_t) n] * scale);

    // Channel-cross kernels for weighted bands.
    auto& scratch = *kernelScratch;
    constexpr float weightedAbove = 0.0001f;
    int numWeighted = 0;
    std::array<int, numBands> weightedBands {};
    for (int b = 0; b < numBands; ++b)
    {
        const auto& band = snap.bands[(size_t) b];
        const float w = snap.weights[(size_t) b];
        if (! band.enabled || ! (std::abs (w) > weightedAbove))
            continue;

        auto& wv = scratch.variants[(size_t) b];
        wv.cascade = EqBandShape::isCascade (band.shape);
        wv.midSide = snap.midSide[(size_t) b];
        // Single sections of the first three bands are evaluated at the sample rate, later ones at
        // four times it. A cascade does not use this value.
        wv.rate = b < 3 ? sr : 4.0 * sr;
        for (int v = 0; v < 2; ++v)
        {
            auto scaled = band;
            scaled.gain = band.gain * std::min (1.0f, v == 0 ? 1.0f - w : 1.0f + w);
            if (wv.cascade)
            {
                designEqCascade (scaled, (double) scaled.gain, 4.0 * sr, wv.sections[(size_t) v]);
                // Tilt sections start from unity at DC, so a TL band needs this factor to pivot
                // around 0 dB.
                wv.tiltFactor[(size_t) v] = band.shape == EqBandShape::tl ? eqTiltCentring ((double) scaled.gain, (double) band.q) : 1.0;
            }
            else
            {
                wv.single[(size_t) v] = designEqBandSection (scaled, snap.model, wv.rate);
            }
        }
        weightedBands[(size_t) numWeighted++] = b;
    }

    if (numWeighted == 0)
    {
        crossKernelLive = false;
        return;
    }

    double llPeak = 0.0, llPeakFrequency = 1000.0;
    for (int k = 0; k < kernelBins; ++k)
    {
        const float f = (float) (k * sr / kernelSize);
        const double base = snap.magnitudeAt (f, sr, false, 0, weightedAbove);
        // The matrix maps input channels (columns) to output channels (rows). It starts as the
        // identity, and base scales its four entries alike after the loop.
        double m00 = 1.0, m01 = 0.0, m10 = 0.0, m11 = 1.0;
        for (int i = 0; i < numWeighted; ++i)
        {
            const auto& wv = scratch.variants[(size_t) weightedBands[(size_t) i]];
            const double a = wv.magnitude (0, (double) f, sr);
            const double bm = wv.magnitude (1, (double) f, sr);
            if (wv.midSide)
            {
                // Mid gain a and side gain bm written as a left/right matrix: a = 2 and bm = 1
                // give s = 1.5 and d = 0.5, so a left-only input leaves 1.5 on the left and 0.5 on
                // the right.
                const double s = (a + bm) / 2.0, d = (a - bm) / 2.0;
                const double n00 = s * m00 + d * m10, n01 = s * m01 + d * m11;
                const double n10 = d * m00 + s * m10, n11 = d * m01 + s * m11;
                m00 = n00; m01 = n01; m10 = n10; m11 = n11;
            }
            else
            {
                // Left/right weighting scales the output rows. It does not commute with the
                // mid/side step, so the order of the bands matters when both kinds are present.
                m00 *= a; m01 *= a;
                m10 *= bm; m11 *= bm;
            }
        }
        scratch.matrix[0][(size_t) k] = m00 * base;
        scratch.matrix[1][(size_t) k] = m01 * base;
        scratch.matrix[2][(size_t) k] = m10 * base;
        scratch.matrix[3][(size_t) k] = m11 * base;
        if (k > 0 && m00 * base > llPeak)
        {
            llPeak = m00 * base;
            llPeakFrequency = (double) f;
        }
    }

    double crossScale = 1.0;
    for (size_t i = 0; i < 4; ++i)
    {
        for (int k = 0; k < kernelBins; ++k)
            setBin (k, (float) scratch.matrix[i][(size_t) k]);
        shapeKernel();
        // The scale is measured on the LL kernel and reused for the other three, which keeps the
        // balance between the channels. LL therefore has to come first.
        if (i == 0)
            crossScale = scaleFor (llPeak, llPeakFrequency);
        auto& out = newCrossKernel[i];
        out.resize ((size_t) kernelSize);
        for (int n = 0; n < kernelSize; ++n)
            out[(size_t) n] = (float) (kernelWork[(size_t) n] * crossScale);
    }
}

//==================================================================================================

std::vector<float> EqEngine::designFusionTaps (double sampleRate)
{
    std::vector<float> taps ((size_t) fusionTapCount, 0.0f);
    if (! (sampleRate > 0.0))
    {
        // Without a valid rate the taps are a plain delay: low carries the delayed input and high
        // comes out as zero.
        taps[(size_t) fusionGroupDelay] = 1.0f;
        return taps;
    }
    const double fc = std::min (0.45 * sampleRate, 800.0);
    const double v = fc / sampleRate;
    double sum = 0.0;
    for (int n = 0; n < fusionTapCount; ++n)
    {
        const int m = n - fusionGroupDelay;
        // The sinc is 0 / 0 at its centre, so its limit 2v is used there: 800 Hz at 48000 gives v
        // = 0.01667 and 0.0333 before the window.
        const double h = m == 0 ? 2.0 * v : std::sin (2.0 * pi * v * m) / (pi * m);
        const double w = 0.5 - 0.5 * std::cos (2.0 * pi * n / (fusionTapCount - 1));
        taps[(size_t) n] = (float) (h * w);
        sum += (double) taps[(size_t) n];
    }
    // With a sum of one, a constant input goes wholly to low and leaves nothing in high once the
    // delay has filled.
    for (auto& t : taps)
        t = (float) ((double) t / sum);
    return taps;
}

void EqEngine::fusionCrossover (int channel, const float* input, float* low, float* high, int numSamples,
                                std::vector<float>& scratch) noexcept
{
    if (channel < 0 || channel > 1 || numSamples <= 0 || (int) fusionTaps.size() != fusionTapCount)
        return;
    const auto c = (size_t) channel;
    auto& history = fusionHistory[c];
    auto& delay = fusionDelay[c];
    if ((int) history.size() != fusionHistoryLength || (int) delay.size() != fusionGroupDelay)
        return;

    // scratch needs capacity for the block plus the history beforehand, or this line allocates.
    scratch.resize ((size_t) (numSamples + fusionHistoryLength));
    std::copy (history.begin(), history.end(), scratch.begin());
    // input is not read after this copy, so low or high may share its buffer. They must not share
    // one with each other, since high is computed from low.
    std::copy (input, input + numSamples, scratch.begin() + fusionHistoryLength);

    const float* taps = fusionTaps.data();
    const float* x = scratch.data() + fusionHistoryLength;
    auto& acc = fusionAccumulator[c];
    // An accumulator shorter than the block is not grown; the direct loop in the other branch
    // takes that block.
    if ((int) acc.size() >= numSamples)
    {
        // Tap by tap over the block (the same summation order per output as the direct form, but
        // the inner loop vectorises).
        double* sum = acc.data();
        std::fill (sum, sum + numSamples, 0.0);
        for (int k = 0; k < fusionTapCount; ++k)
        {
            const float t = taps[k];
            const float* src = x - k;
            for (int i = 0; i < numSamples; ++i)
                sum[i] += (double) (t * src[i]);
        }
        for (int i = 0; i < numSamples; ++i)
            low[i] = (float) sum[i];
    }
    else
    {
        for (int i = 0; i < numSamples; ++i)
        {
            double direct = 0.0;
            const float* xi = x + i;
            for (int k = 0; k < fusionTapCount; ++k)
                direct += (double) (taps[k] * xi[-k]);
            low[i] = (float) direct;
        }
    }

    int pos = fusionDelayPos[c];
    for (int i = 0; i < numSamples; ++i)
    {
        // Reading before writing makes the ring delay exactly fusionGroupDelay samples, the same
        // as the symmetric taps. That alignment lets low and high add up to the delayed input.
        const float delayed = delay[(size_t) pos];
        const float in = x[i];
        high[i] = delayed - low[i];
        delay[(size_t) pos] = in;
        if (++pos >= fusionGroupDelay)
            pos = 0;
    }
    fusionDelayPos[c] = pos;

    // scratch holds the old history and the block in one run, so its tail is right even for a
    // block shorter than the history.
    std::copy (scratch.end() - fusionHistoryLength, scratch.end(), history.begin());
}

//==================================================================================================

uint64_t EqEngine::responseHash() const noexcept
{
    uint64_t h = 0x4fd55f2ff1acb149ull ^ hashBits (readWhole (active));
    // Multiplying before each xor makes the result depend on order, so the same values in other
    // places normally give another hash.
    auto mix = [&h] (uint64_t v) { h = (h * 1000003ull) ^ v; };

    mix (hashBits (readWhole (model)));
    for (const auto* cut : { &loCut, &hiCut })
    {
        mix (hashBits (readWhole (cut->frequency)));
        mix (hashBits (readWhole (cut->slope)));
        mix (hashBits (readWhole (cut->enabled)));
    }
    for (size_t i = 0; i < 2; ++i)
        mix (hashBits (readWhole (cutSectionCount[i])));
    for (size_t i = 0; i < 2; ++i)
        mix (hashBits (readWhole (cutFirstOrderUsed[i])));
    // Pending bands count too, so an edit shows in the hash while it is still waiting.
    for (const auto* set : { &bands, &pendingBands })
    {
        for (const auto& b : *set)
        {
            mix (hashBits (readWhole (b.frequency)));
            mix (hashBits (readWhole (b.gain)));
            mix (hashBits (readWhole (b.q)));
            mix (hashBits (readWhole (b.enabled)));
            mix (hashBits (readWhole (b.shape)));
        }
    }
    // One load keeps the mask bits consistent with each other; the weights are separate relaxed
    // loads and may come from different moments.
    const auto mask = bandMsMask.load (std::memory_order_relaxed);
    for (size_t b = 0; b < (size_t) numBands; ++b)
    {
        mix (hashBits (bandWeight[b].load (std::memory_order_relaxed)));
        mix ((mask >> b) & 1u);
    }
    return h;
}
