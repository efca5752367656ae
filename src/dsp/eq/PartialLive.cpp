/*
 * Adds to a delayed copy of the input a synthesised change for selected partials, separately for
 * two channels. Each block first passes through the transient detector and the analyser, whose
 * callback turns node settings into one gain per partial, renders the stretch between the last two
 * frames into a ring and publishes the list for readers. The block is then overwritten with the
 * delayed input plus that ring. Rendering has to precede the read, since ring samples are cleared
 * once they are output. prepare must come first.
 */
#include "dsp/eq/PartialLive.h"

#include "dsp/CpuFeatures.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace
{
constexpr double twoPi = 6.283185307179586476925286766559;
constexpr float piF = 3.14159265358979f;
// A term whose gain times amplitude is below this at its relevant end is not queued at all; the
// next constant skips single samples within queued terms.
constexpr float minTermAmplitude = 1e-7f;
constexpr double minSampleFactor = 1e-9;

// The largest frame the analyser can hand over: matched and new partials plus survivors of a missed frame.
constexpr int maxFramePartials = 2 * PartialList::capacity + 8;

// A published list is written with release stores between the two counter increments and read with acquire
// loads: a reader that sees any value of a newer frame also sees the counter increment made before it, so its
// second counter reading cannot match the first one.
inline float acquireLoad (const float& v) noexcept
{
    return std::atomic_ref<const float> (v).load (std::memory_order_acquire);
}
} // namespace

PartialLive::PartialLive()
{
    for (auto& row : channelWeights)
        std::fill (std::begin (row), std::end (row), 1.0f);
}

// Sizes the rings and reserves the vectors that frames are copied into, so that frame handling can
// reuse their storage. The analyser callback keeps a pointer to this object, which therefore has
// to stay at its address afterwards.
void PartialLive::prepare (double newSampleRate, int newFrameSize, int newMaxBlockSize)
{
    sampleRate = newSampleRate > 0.0 ? newSampleRate : 44100.0;
    frameSize = std::max (newFrameSize, 4);
    maxBlockSize = std::max (newMaxBlockSize, 1);

    // A power of two lets positions wrap with a bit mask. A block of 512 and a frame of 2048 need
    // 4608 samples, so the ring gets 8192 and the mask is 8191.
    ringSize = 1;
    while (ringSize < maxBlockSize + 2 * frameSize)
        ringSize *= 2;
    ringMask = ringSize - 1;

    for (int c = 0; c < 2; ++c)
    {
        auto& ch = channels[c];
        ch.analyzer.prepare (frameSize, PartialList::capacity, sampleRate);
        ch.analyzer.frameCallback = [this, c] (const PartialAnalyzer::Frame& frame) { handleFrame (c, frame); };
        ch.transient.prepare (sampleRate);

        ch.previousPartials.reserve (maxFramePartials);
        ch.previousGains.reserve (maxFramePartials);
        ch.gains.reserve (maxFramePartials);
        ch.continued.assign (maxFramePartials, 0);
        ch.synthTerms.clear();
        // A previous partial yields at most two terms, a fade out and a fade in, and a partial new
        // in this frame yields one; three per partial covers both.
        ch.synthTerms.reserve ((size_t) (3 * maxFramePartials));
        ch.nodeScratch.reserve (std::max (256, maxFramePartials));
        ch.synthRing.assign ((size_t) ringSize, 0.0f);
        ch.inputRing.assign ((size_t) ringSize, 0.0f);

        const std::vector<PartialTrack> none;
        mapNodesToPartials (nodes.data(), perNodeCap, none, ch.gains, channelWeights[c], ch.nodeScratch);
    }

    prepared = 1;
    reset();
}

// Returns both channels to the start of the stream without touching settings or buffer sizes. The
// analyser's stream state is cleared field by field, because calling its prepare would build
// everything again.
void PartialLive::reset()
{
    for (int c = 0; c < 2; ++c)
    {
        auto& ch = channels[c];
        auto& a = ch.analyzer;
        std::fill (a.inputFifo.begin(), a.inputFifo.end(), 0.0f);
        a.fifoFill = 0;
        a.samplesPushed = 0;
        a.nextTrackId = 0;
        a.tracks.clear();
        a.currentFrame.time = 0;
        a.currentFrame.partials.clear();

        ch.transient.reset();

        ch.previousPartials.clear();
        ch.previousGains.clear();
        ch.gains.clear();
        ch.previousFrameTime = -1;
        // The next frame then has no predecessor: it is stored as a starting point and renders no
        // sound.
        ch.hasPreviousFrame = false;
        std::fill (ch.synthRing.begin(), ch.synthRing.end(), 0.0f);
        std::fill (ch.inputRing.begin(), ch.inputRing.end(), 0.0f);
        ch.writePosition = 0;
        ch.holdUntil = 0;

        // The empty list is published with the same pair of increments as in publish, so a reader
        // copying at this moment notices the change.
        listSequence[c].fetch_add (1, std::memory_order_seq_cst);
        std::atomic_ref<int32_t> (partialList[c].count).store (0, std::memory_order_release);
        listSequence[c].fetch_add (1, std::memory_order_seq_cst);
    }
}

void PartialLive::process (int channel, float* samples, int numSamples)
{
    if (channel < 0 || channel > 1 || prepared == 0 || samples == nullptr || numSamples <= 0)
        return;

    // Blocks longer than the prepared maximum would overrun the rings: take them in prepared-size pieces.
    for (int offset = 0; offset < numSamples; offset += maxBlockSize)
        processBlock (channel, samples + offset, std::min (maxBlockSize, numSamples - offset));
}

// Runs analysis over the whole block before producing output, because the frames completed here
// write ring samples that the second loop may read. Samples are replaced in place, so the input is
// saved to its ring first.
void PartialLive::processBlock (int channel, float* samples, int n)
{
    auto& ch = channels[channel];
    const int latency = getLatencySamples();
    const int64_t start = ch.writePosition;
    float* inputRing = ch.inputRing.data();
    float* synthRing = ch.synthRing.data();

    // Short chunks let an onset take effect within a block: the hold flag is decided again for
    // each chunk.
    for (int o = 0; o < n; o += chunkSize)
    {
        const int len = std::min (chunkSize, n - o);
        ch.transient.process (samples + o, len);

        const int64_t chunkEnd = start + o + len;
        // An onset freezes the analysis until latency samples after the end of this chunk, and
        // another onset meanwhile extends that. The flag must be set before the analyser gets the
        // chunk, as a frame completed inside it reads the flag.
        if (ch.transient.onsetStrength > 0.35f)
            ch.holdUntil = chunkEnd + latency;
        ch.analyzer.holdAnalysis = chunkEnd < ch.holdUntil;

        for (int i = 0; i < len; ++i)
            inputRing[(start + o + i) & ringMask] = samples[o + i];

        ch.analyzer.process (samples + o, len);
    }

    for (int j = 0; j < n; ++j)
    {
        // Output sample j belongs to the input latency samples earlier. With a latency of 2048,
        // the first 2048 samples of the stream come out as silence and the next one is ring
        // position 0.
        const int64_t r = start - latency + j;
        if (r < 0)
        {
            samples[j] = 0.0f;
            continue;
        }
        const auto idx = (size_t) (r & ringMask);
        const float ramp = startRamp && r < startRampLength ? (float) r * (1.0f / (float) startRampLength) : 1.0f;
        samples[j] = (inputRing[idx] + synthRing[idx]) * ramp;
        // Cleared after use, because renderTerms adds to what is there and the slot comes round
        // again when the ring wraps.
        synthRing[idx] = 0.0f;
    }

    ch.writePosition += n;
}

// Runs inside the analyser's process call, once per frame. The mapping yields target gains;
// synthesiseSegment replaces those of continuing partials with smoothed ones, and these are what
// is remembered and published afterwards. That is why the copies follow the synthesis.
void PartialLive::handleFrame (int channel, const PartialAnalyzer::Frame& frame)
{
    auto& ch = channels[channel];
    const auto& partials = frame.partials;

    mapNodesToPartials (nodes.data(), perNodeCap, partials, ch.gains, channelWeights[channel], ch.nodeScratch);

    if (ch.hasPreviousFrame && frame.time - ch.previousFrameTime > 0)
        synthesiseSegment (ch, partials, frame.time);

    ch.previousPartials = partials; // capacities reserved in prepare
    ch.previousGains = ch.gains;
    ch.previousFrameTime = frame.time;
    ch.hasPreviousFrame = true;

    publish (channel, partials, ch.gains);
}

// Describes the sound between two frame centres as a list of terms. A partial found in both frames
// glides from one to the other, one that vanished fades out, and one that appeared fades in, each
// over the full segment.
void PartialLive::synthesiseSegment (PartialLiveChannel& ch, const std::vector<PartialTrack>& partials, int64_t frameTime)
{
    const int64_t base = ch.previousFrameTime;
    const int T = (int) (frameTime - base);
    const double radiansPerHz = twoPi / sampleRate;

    // The segment's terms are collected first and rendered in their order afterwards (see renderTerms).
    auto& terms = ch.synthTerms;
    terms.clear();
    auto push = [&] (const PartialLiveChannel::SynthTerm& term)
    {
        // Terms beyond the reserved capacity are dropped rather than allocated.
        if (terms.size() < terms.capacity())
            terms.push_back (term);
    };

    auto fadeOut = [&] (double amp, double theta, double omega)
    {
        push ({ theta, omega, 0.0, 0.0, 0.0, amp, 0.0, 0.0, 0.0, 0 });
    };

    auto fadeIn = [&] (double amp, double theta, double omega)
    {
        // The phase is known at the end of the segment, so the start is set back by omega * T to
        // arrive at theta exactly at k = T.
        push ({ theta - omega * T, omega, 0.0, 0.0, 0.0, amp, 0.0, 0.0, 0.0, 1 });
    };

    const size_t count = partials.size();
    std::fill (ch.continued.begin(), ch.continued.begin() + (std::ptrdiff_t) count, 0);

    for (size_t o = 0; o < ch.previousPartials.size(); ++o)
    {
        const auto& prev = ch.previousPartials[o];
        const double go = o < ch.previousGains.size() ? (double) ch.previousGains[o] : 0.0;
        const double ao = prev.amplitude;
        const double thetaO = prev.phase;
        const double omegaO = radiansPerHz * (double) prev.frequency;

        size_t n = count;
        // Partials are paired by identity, since the tracker's output order changes from frame to
        // frame.
        for (size_t i = 0; i < count; ++i)
            if (partials[i].id == prev.id) { n = i; break; }

        if (n == count)
        {
            if (std::abs (go * ao) >= minTermAmplitude)
                fadeOut (go * ao, thetaO, omegaO);
            continue;
        }

        ch.continued[n] = 1;
        const auto& next = partials[n];
        // The gain covers 35 % of the way to its target per frame: from 0 towards 1 it takes 0.35,
        // then 0.5775. Writing it back makes the next frame continue from the smoothed value.
        const float gSmoothed = (float) go + (ch.gains[n] - (float) go) * 0.35f;
        ch.gains[n] = gSmoothed;
        const double g = gSmoothed;
        const double an = next.amplitude;
        const double thetaN = next.phase;
        const double omegaN = radiansPerHz * (double) next.frequency;

        const double v = 0.5 * (omegaO + omegaN);
        // Number of whole cycles that brings the phase advance closest to the mean frequency v.
        // With T = 512, v = 0.1 and a phase difference of 1 rad, m is 8 and w becomes 51.265 / 512
        // = 0.10013, which meets both end phases.
        const double m = std::round ((v * T - (thetaN - thetaO)) / twoPi);
        const double w = (twoPi * m + thetaN - thetaO) / T;

        // When meeting both phases would bend the frequency by more than 3 %, two crossfading
        // terms are used instead of a detuned one. The bend is at most pi / T, so for T = 512 this
        // can happen just below v of about 0.2045 rad per sample.
        if (std::abs (w - v) > 0.03 * v)
        {
            if (std::abs (go * ao) >= minTermAmplitude)
                fadeOut (go * ao, thetaO, omegaO);
            if (std::abs (g * an) >= minTermAmplitude)
                fadeIn (g * an, thetaN, omegaN);
            continue;
        }

        if (std::abs (go * ao) < minTermAmplitude && std::abs (g * an) < minTermAmplitude)
            continue;

        const double delta = twoPi * std::round ((w * T + thetaO - thetaN) / twoPi) + thetaN - thetaO - w * T;
        const double tt = (double) T;
        // With these two coefficients the cubic part is 0 at k = 0 and delta at k = T, with zero
        // slope at both ends, so it closes the phase gap without altering the frequency at the
        // frame centres.
        const double alpha = 3.0 * delta / (tt * tt);
        const double beta = -2.0 * delta / (tt * tt * tt);
        push ({ thetaO, w, alpha, beta, delta, ao, an, go, g, 2 });
    }

    for (size_t n = 0; n < count; ++n)
    {
        if (ch.continued[n] != 0)
            continue;
        // A partial without a predecessor takes its target gain unsmoothed; the fade in already
        // starts it from zero.
        const double g = ch.gains[n];
        const double an = partials[n].amplitude;
        if (std::abs (g * an) >= minTermAmplitude)
            fadeIn (g * an, partials[n].phase, radiansPerHz * (double) partials[n].frequency);
    }

    renderTerms (ch, base, T);
}

// Adds every term of the segment to the ring, term after term as far as any ring sample can tell. The linear part
// of a term's phase runs as a unit phasor turned by omega per sample (one cosine and sine per term and segment
// instead of one per sample), four terms side by side in vector lanes (each lane computes exactly what it would
// alone). The cubic part only takes up rounding (its size is at most |delta|): below 1e-9 rad it is applied to
// first order, which is exact to double precision; larger ones take the cosine per sample.
namespace
{
// PartialLive::renderTerms's work, built once for plain SSE2 and once for AVX2, where the four double
// phasors fit one register (the plain build keeps them in two and goes through the stack); both give the
// same bits.
__attribute__ ((always_inline)) inline void renderTermsBody (PartialLiveChannel& ch, int64_t base, int T, int64_t mask) noexcept
{
    using Double4 = double __attribute__ ((vector_size (32)));
    constexpr int chunk = 128;

    const double invT = 1.0 / (double) T;
    float* ring = ch.synthRing.data();
    const auto* terms = ch.synthTerms.data();
    const auto numTerms = (int) ch.synthTerms.size();

    // Level of a term k samples into the segment. Kind 0 falls from a0 to 0 and kind 1 rises from
    // 0 to a0. Otherwise amplitude and gain are interpolated separately and multiplied: halfway
    // from 0.2 to 0.4 with a gain from 0 to 1 gives 0.3 * 0.5 = 0.15.
    auto factorAt = [invT] (const PartialLiveChannel::SynthTerm& t, int k)
    {
        if (t.kind == 0)
            return t.a0 * (1.0 - k * invT);
        if (t.kind == 1)
            return t.a0 * (k * invT);
        const double x = k * invT;
        return (t.a0 + (t.a1 - t.a0) * x) * (t.g0 + (t.g1 - t.g0) * x);
    };

    alignas (32) double phasorRe[chunk][4];
    alignas (32) double phasorIm[chunk][4];

    int first = 0;
    while (first < numTerms)
    {
        const auto& head = terms[first];
        if (std::abs (head.delta) >= 1e-9)
        {
            // Runs from 1 to T inclusive: sample 0 was the last one of the segment before, so
            // adjoining segments neither overlap nor leave a gap.
            for (int k = 1; k <= T; ++k)
            {
                const int64_t index = base + k;
                const double factor = factorAt (head, k);
                if (index < 0 || std::abs (factor) < minSampleFactor)
                    continue;
                const double kd = k;
                ring[index & mask] += (float) (factor * std::cos (head.theta + head.omega * kd + head.alpha * kd * kd
                                                                  + head.beta * kd * kd * kd));
            }
            ++first;
            continue;
        }

        // Up to four consecutive phasor terms.
        int count = 1;
        // Just neighbouring terms are grouped. Pulling later ones forward would change the order
        // of the float additions into the ring, and with it the rounding.
        while (count < 4 && first + count < numTerms && std::abs (terms[first + count].delta) < 1e-9)
            ++count;

        Double4 re = {}, im = {}, stepRe = { 1.0, 1.0, 1.0, 1.0 }, stepIm = {};
        for (int l = 0; l < count; ++l)
        {
            const auto& t = terms[first + l];
            // The phasor starts at k = 1, the first rendered sample, hence theta plus one step of
            // omega.
            re[l] = std::cos (t.theta + t.omega);
            im[l] = std::sin (t.theta + t.omega);
            stepRe[l] = std::cos (t.omega);
            stepIm[l] = std::sin (t.omega);
        }

        for (int start = 1; start <= T; start += chunk)
        {
            const int m = std::min (chunk, T - start + 1);
            for (int j = 0; j < m; ++j)
            {
                std::memcpy (phasorRe[j], &re, sizeof (re));
                std::memcpy (phasorIm[j], &im, sizeof (im));
                // The new real part waits in a temporary because the imaginary part still needs
                // the old one.
                const Double4 nextRe = re * stepRe - im * stepIm;
                im = re * stepIm + im * stepRe;
                re = nextRe;
            }

            for (int l = 0; l < count; ++l)
            {
                const auto& t = terms[first + l];
                for (int j = 0; j < m; ++j)
                {
                    const int k = start + j;
                    const int64_t index = base + k;
                    const double factor = factorAt (t, k);
                    if (index >= 0 && std::abs (factor) >= minSampleFactor)
                    {
                        const double kd = k;
                        const double cubic = t.alpha * kd * kd + t.beta * kd * kd * kd;
                        // First order of cos (phase + cubic): cos (phase) - cubic * sin (phase),
                        // with both factors taken from the phasor table.
                        ring[index & mask] += (float) (factor * (phasorRe[j][l] - cubic * phasorIm[j][l]));
                    }
                }
            }
        }
        first += count;
    }
}

void renderTermsPlain (PartialLiveChannel& ch, int64_t base, int T, int64_t mask) noexcept
{
    renderTermsBody (ch, base, T, mask);
}

#if KESTAL_AVX2_DISPATCH
KESTAL_TARGET_AVX2 void renderTermsAvx2 (PartialLiveChannel& ch, int64_t base, int T, int64_t mask) noexcept
{
    renderTermsBody (ch, base, T, mask);
}
#endif
} // namespace

void PartialLive::renderTerms (PartialLiveChannel& ch, int64_t base, int T) noexcept
{
#if KESTAL_AVX2_DISPATCH
    if (cpuHasAvx2())
    {
        renderTermsAvx2 (ch, base, T, ringMask);
        return;
    }
#endif
    renderTermsPlain (ch, base, T, ringMask);
}

// Writes the list that readPartialList copies. The counter is odd while the list is being changed
// and even once it is complete. This relies on a single writer per channel at a time. Partials
// beyond the list's capacity are left out.
void PartialLive::publish (int channel, const std::vector<PartialTrack>& partials, const std::vector<float>& gains) noexcept
{
    auto& list = partialList[channel];
    const int count = std::min ((int) partials.size(), PartialList::capacity);

    listSequence[channel].fetch_add (1, std::memory_order_seq_cst);
    std::atomic_ref<int32_t> (list.count).store (count, std::memory_order_release);
    for (int i = 0; i < count; ++i)
    {
        auto& e = list.entries[i];
        std::atomic_ref<float> (e.frequency).store (partials[(size_t) i].frequency, std::memory_order_release);
        std::atomic_ref<float> (e.level).store (partials[(size_t) i].amplitude, std::memory_order_release);
        std::atomic_ref<float> (e.gain).store ((size_t) i < gains.size() ? gains[(size_t) i] : 0.0f, std::memory_order_release);
    }
    listSequence[channel].fetch_add (1, std::memory_order_seq_cst);
}

// Copies the list without blocking the writer and reports whether the copy is consistent. After
// the given number of failed attempts, or for a bad channel, it returns false with a count of 0,
// so callers have to tell that apart from a list that is truly empty.
bool PartialLive::readPartialList (int channel, PartialList& out, int attempts) const noexcept
{
    if (channel < 0 || channel > 1)
    {
        out.count = 0;
        return false;
    }

    const auto& list = partialList[channel];
    for (int attempt = 0; attempt < attempts; ++attempt)
    {
        const int32_t before = listSequence[channel].load (std::memory_order_acquire);
        if ((before & 1) != 0)
            continue;

        out.count = std::clamp (std::atomic_ref<const int32_t> (list.count).load (std::memory_order_acquire), 0, PartialList::capacity);
        // All slots are copied whatever the count, so the entries past out.count hold leftovers
        // and carry no meaning.
        for (int i = 0; i < PartialList::capacity; ++i)
        {
            out.entries[i].frequency = acquireLoad (list.entries[i].frequency);
            out.entries[i].level = acquireLoad (list.entries[i].level);
            out.entries[i].gain = acquireLoad (list.entries[i].gain);
        }

        // An unchanged counter means that no write began during the copy. The acquire loads above
        // keep this relaxed load from being moved ahead of them.
        if (listSequence[channel].load (std::memory_order_relaxed) == before)
            return true;
    }

    out.count = 0;
    return false;
}

// Sums the contributions of all enabled nodes into one gain per partial and limits the sum at the
// end. Zero leaves a partial unchanged, a positive gain adds more of it and a negative one takes
// it away. Null weights count as 1.
void PartialLive::mapNodesToPartials (const PartialNode* nodeArray, int cap, const std::vector<PartialTrack>& partials,
                                      std::vector<float>& gains, const float* weights,
                                      std::vector<PartialNodeCandidate>& scratch)
{
    const size_t count = partials.size();
    gains.assign (count, 0.0f);
    if (nodeArray == nullptr)
        return;

    for (int h = 0; h < numNodes; ++h)
    {
        const auto& node = nodeArray[h];
        const float e = node.amount * (weights != nullptr ? weights[h] : 1.0f);
        if (! node.enabled || std::abs (e) < 1e-6f)
            continue;

        const float w = std::max (node.width, 0.01f);
        const float nodeFrequency = std::max (node.frequency, 1.0f);

        scratch.clear();
        for (size_t i = 0; i < count; ++i)
        {
            // Distance in semitones, positive above the node: a partial at 880 Hz is 12 away from
            // a node at 440 Hz.
            const float d = 12.0f * std::log2 (std::max (partials[i].frequency, 1.0f) / nodeFrequency);
            if (! (std::abs (d) <= w))
                continue;
            // Raised cosine that is 1 at the node's frequency and 0 at the edge of its width. With
            // a width of 2, a partial 1 semitone away gets 0.5.
            const float c = (std::cos (piF * d / w) + 1.0f) * 0.5f;
            // Ranks by amplitude and closeness, with up to 35 % in favour of partials above the
            // node. It decides who is chosen and who counts as the fundamental; it is not the
            // gain.
            const float score = (1.0f + 0.35f * std::clamp (d / std::max (w, 1.0f), 0.0f, 1.0f)) * c * c * partials[i].amplitude;
            if (scratch.size() == scratch.capacity())
                break; // never reached: the capacity covers the largest frame
            scratch.push_back ({ (int32_t) i, partials[i].amplitude, c, score });
        }

        if (scratch.empty())
            continue;

        std::sort (scratch.begin(), scratch.end(),
                   [] (const PartialNodeCandidate& a, const PartialNodeCandidate& b) { return a.score > b.score; });

        // Just the best-ranked partials, up to the cap, receive gain; a negative cap counts as
        // none.
        const size_t take = std::min ((size_t) std::max (cap, 0), scratch.size());
        for (size_t i = 0; i < take; ++i)
            gains[(size_t) scratch[i].partialIndex] += e * scratch[i].weight;

        if (! node.harmonicLink)
            continue;

        const float f0 = partials[(size_t) scratch[0].partialIndex].frequency;
        auto nearHarmonic = [f0] (float f, int k)
        {
            if (f <= 0.0f || f0 <= 0.0f)
                return false;
            // Within 0.3 semitones of the k-th multiple. For f0 = 110 Hz and k = 3, 335 Hz is 0.26
            // away and qualifies, while 336 Hz at 0.31 does not.
            return std::abs (12.0f * std::log2 (f / ((float) k * f0))) < 0.3f;
        };

        bool anyNear = false;
        for (size_t i = 0; i < count && ! anyNear; ++i)
            for (int k = 2; k <= 8 && ! anyNear; ++k)
                anyNear = nearHarmonic (partials[i].frequency, k);
        if (! anyNear)
            continue;

        for (int k = 2; k <= 8; ++k)
        {
            int best = -1;
            float bestAmplitude = 0.0f;
            for (size_t i = 0; i < count; ++i)
            {
                if (nearHarmonic (partials[i].frequency, k) && partials[i].amplitude > bestAmplitude)
                {
                    best = (int) i;
                    bestAmplitude = partials[i].amplitude;
                }
            }
            // The strongest partial near each harmonic gets the node's amount less 3 dB per step:
            // about 0.71 of it for the second harmonic and 0.50 for the third. This comes on top
            // of any gain it already has.
            if (best >= 0)
                gains[(size_t) best] += e * std::pow (10.0f, -0.15f * (float) (k - 1));
        }
    }

    // A positive sum is cut at 1 and then scaled by 1.5, so 0.4 becomes 0.6 and 3 becomes 1.5. A
    // negative one stops at -1, where the synthesised partial cancels the one in the delayed
    // input; going lower would bring it back inverted.
    for (auto& g : gains)
        g = g > 0.0f ? 1.5f * std::min (g, 1.0f) : std::max (g, -1.0f);
}
