/*
 * Adds stereo width to a block by resynthesising partials of its mono sum and adding them to the
 * left channel while subtracting them from the right, so the mono sum keeps its content. The
 * process method feeds the analysers the mode selects; their frames arrive in handleFrame, which
 * gives partials oscillator slots with targets and publishes the list for display. The oscillators
 * glide towards those targets sample by sample, so frames may start or drop partials without steps
 * in the output. Calling prepare must come first, since process does nothing while the scratch
 * buffer is empty.
 */
#include "dsp/output/PartialWiden.h"

#include "dsp/CpuFeatures.h"
#include "dsp/VectorTrig.h"

#include <algorithm>
#include <cmath>

namespace
{
constexpr double twoPi = 6.283185307179586476925286766559;

// Tests the low bit, not a remainder, so negative ids split the same way: id 7 gives -1, id 8
// gives +1.
inline float oddIdPolarity (int32_t id) noexcept { return (id & 1) != 0 ? -1.0f : 1.0f; }

// Adds four slots at a time to sum[0 .. m - 1]: the slots' smoothing and phases run sample by sample side by
// side (each slot computes what it would alone, and stops where a faded-out slot would be skipped), then
// their oscillators are evaluated over the run in one vectorised pass. The sums are built in slot order, as a
// sample-by-sample loop over the slots would (a stopped slot adds a zero, which leaves the sum as it is: a sum
// of products started at +0 is never -0). Built once for plain SSE2 and once for AVX2, where the four double
// phases fit one register; both give the same bits.
__attribute__ ((always_inline)) inline void synthesiseRun (PartialWidenSlot* slots, int numSlots, int m, float* sum,
                                                           float smoothCoef, float fadeStep, double rph) noexcept
{
    using Float4 = float __attribute__ ((vector_size (16)));
    using Int4 = int32_t __attribute__ ((vector_size (16)));
    using Double4 = double __attribute__ ((vector_size (32)));
    using Long4 = int64_t __attribute__ ((vector_size (32)));

    // The run buffers hold synthRun samples, so m must not exceed that; process cuts its blocks
    // accordingly.
    constexpr int run = PartialWiden::synthRun;
    alignas (16) float weight[4][run];
    alignas (32) double phase[4][run];
    const Float4 coef = { smoothCoef, smoothCoef, smoothCoef, smoothCoef };
    const Float4 zero = {}, one = { 1.0f, 1.0f, 1.0f, 1.0f }, fadeFloor = { 1e-5f, 1e-5f, 1e-5f, 1e-5f };
    const Double4 radians = { rph, rph, rph, rph };
    const Double4 wrap = { twoPi, twoPi, twoPi, twoPi };

    // Four slots are read per step without a bounds check, so numSlots must be a multiple of four.
    for (int g = 0; g < numSlots; g += 4)
    {
        PartialWidenSlot* s = slots + g;
        bool any = false;
        for (int l = 0; l < 4; ++l)
            any = any || s[l].active || s[l].fade > 1e-5f;
        if (! any)
            continue;

        Float4 fs, as, fade, ft, at, pol, step;
        Int4 active;
        Double4 ph;
        for (int l = 0; l < 4; ++l)
        {
            fs[l] = s[l].freqSmooth;
            as[l] = s[l].ampSmooth;
            fade[l] = s[l].fade;
            ft[l] = s[l].freqTarget;
            at[l] = s[l].ampTarget;
            pol[l] = s[l].polarity;
            step[l] = s[l].active ? fadeStep : -fadeStep;
            // Minus one sets all bits, the same form a vector comparison yields, so it can be
            // combined with the fade test and used as a lane mask.
            active[l] = s[l].active ? -1 : 0;
            ph[l] = s[l].phase;
        }

        int i = 0;
        for (; i < m; ++i)
        {
            // Tested before the sample's update: an inactive lane keeps running until its fade has
            // sunk to 1e-5, then holds its state. Once all four lanes have stopped, the rest of
            // the run is skipped.
            const Int4 alive = active | (fade > fadeFloor);
            if ((alive[0] | alive[1] | alive[2] | alive[3]) == 0)
                break;
            fs = alive ? fs + coef * (ft - fs) : fs;
            as = alive ? as + coef * (at - as) : as;
            const Float4 f = fade + step;
            fade = alive ? (f < zero ? zero : (one < f ? one : f)) : fade;
            // Converting by value keeps the mask valid at double width, since -1 stays -1 and so
            // keeps all bits set.
            const Long4 alive2 = __builtin_convertvector (alive, Long4);
            Double4 p = ph + __builtin_convertvector (fs, Double4) * radians;
            // One subtraction is enough as long as a step is less than a full turn, that is while
            // the frequency is below the sample rate.
            p = p >= wrap ? p - wrap : p;
            ph = alive2 ? p : ph;
            const Float4 w = alive ? as * pol * fade : zero;
            for (int l = 0; l < 4; ++l)
            {
                weight[l][i] = w[l];
                phase[l][i] = ph[l];
            }
        }

        for (int l = 0; l < 4; ++l)
        {
            s[l].freqSmooth = fs[l];
            s[l].ampSmooth = as[l];
            s[l].fade = fade[l];
            s[l].phase = ph[l];
        }

        // Only the first i entries were written; after an early break the rest of weight and phase
        // is uninitialised and must not be read.
        for (int l = 0; l < 4; ++l)
            for (int k = 0; k < i; ++k)
                sum[k] += weight[l][k] * (float) vtrig::cos (phase[l][k]);
    }
}

void synthesiseRunPlain (PartialWidenSlot* slots, int numSlots, int m, float* sum, float smoothCoef, float fadeStep,
                         double rph) noexcept
{
    synthesiseRun (slots, numSlots, m, sum, smoothCoef, fadeStep, rph);
}

#if KESTAL_AVX2_DISPATCH
// The shared body is force-inlined, so it is compiled for this function's instruction set. It may
// be called only after cpuHasAvx2 has confirmed support.
KESTAL_TARGET_AVX2 void synthesiseRunAvx2 (PartialWidenSlot* slots, int numSlots, int m, float* sum, float smoothCoef,
                                           float fadeStep, double rph) noexcept
{
    synthesiseRun (slots, numSlots, m, sum, smoothCoef, fadeStep, rph);
}
#endif
} // namespace

void PartialWiden::prepare (double newSampleRate, int maxBlockSize)
{
    sampleRate = newSampleRate;
    radiansPerSampleHz = twoPi / std::max (sampleRate, 1.0);
    const float sr = (float) sampleRate;
    // Fade 8 ms, smoothing 4 ms, engagement 10 ms: at 48 kHz the fade moves 1/384 per sample. The
    // lower bound of one sample keeps each coefficient at 1 or below even at tiny sample rates.
    fadeStep = 1.0f / std::max (0.008f * sr, 1.0f);
    smoothCoef = 1.0f - std::exp (-1.0f / std::max (0.004f * sr, 1.0f));
    engageCoef = 1.0f / std::max (0.01f * sr, 1.0f);

    // Longest window first: in the split modes index 0 serves the range below splitHz, where fine
    // frequency resolution matters most, and index 2 the range above it.
    const int sizes[numAnalysers] = { 4096, 2048, 1024 };
    for (int a = 0; a < numAnalysers; ++a)
    {
        analysers[a].prepare (sizes[a], partialsPerAnalyser, sampleRate);
        // The callback holds this object's address, which is one reason the class must not be
        // copied.
        analysers[a].frameCallback = [this, a] (const PartialAnalyzer::Frame& frame) { handleFrame (a, frame); };
    }

    monoScratch.assign ((size_t) std::max (maxBlockSize, 1) + 8, 0.0f);
    reset();
}

// Leaves nextTrackId alone, so tracks found after a pause do not take over slots still keyed to
// earlier ids.
void PartialWiden::clearAnalyser (PartialAnalyzer& a) noexcept
{
    std::fill (a.inputFifo.begin(), a.inputFifo.end(), 0.0f);
    a.fifoFill = 0;
    a.samplesPushed = 0;
    a.tracks.clear();
    a.currentFrame.time = 0;
    a.currentFrame.partials.clear();
}

void PartialWiden::reset()
{
    for (int a = 0; a < numAnalysers; ++a)
    {
        clearAnalyser (analysers[a]);
        // Ids may start again from 0 here because the slots that hold old keys are cleared too.
        analysers[a].nextTrackId = 0;
        analyserFed[a] = false;
    }
    for (auto& s : slots)
        s = PartialWidenSlot {};
    engagement = 0.0f;
}

float PartialWiden::polarityOf (const PartialTrack& p) const noexcept
{
    if (mode == 5 && fundamentalHz > 0.0f)
    {
        const float ratio = p.frequency / fundamentalHz;
        const long h = std::lroundf (ratio);
        // The tolerance grows with the harmonic number. With a fundamental of 100 Hz, 309 Hz gives
        // 3.09, which is 0.09 from 3 and within 0.15, so it shares the fundamental's polarity; 330
        // Hz is 0.3 away and falls back to its id. Above a ratio of 9.5 the tolerance covers the
        // whole gap between harmonics.
        if (h > 0 && std::abs (ratio - (float) h) < 0.05f * (float) h)
            return fundamentalPolarity;
    }
    return oddIdPolarity (p.id);
}

void PartialWiden::handleFrame (int a, const PartialAnalyzer::Frame& frame)
{
    const auto& partials = frame.partials;

    // 1. Which analyser serves which frequencies.
    float lo = 0.0f, hi = 1e9f;
    if (mode < 4)
    {
        if (a != analyserIndex)
            return;
    }
    else
    {
        if (a == 1)
            return;
        if (a == 0)
            hi = splitHz;
        else
            lo = splitHz;
    }

    // 2. The fundamental: the lowest partial above 0.12 of the loudest one.
    if (a != 2)
    {
        // The tiny floor leaves a silent frame without a fundamental, which sets fundamentalHz to
        // 0 and sends polarityOf to the id rule. With 0.1 at 100 Hz and 0.5 at 200 Hz the
        // threshold is 0.06, so 100 Hz is chosen.
        float maxAmp = 1e-9f;
        for (const auto& p : partials)
            maxAmp = std::max (maxAmp, p.amplitude);
        const PartialTrack* fundamental = nullptr;
        for (const auto& p : partials)
            if (p.amplitude > 0.12f * maxAmp && (fundamental == nullptr || p.frequency < fundamental->frequency))
                fundamental = &p;
        fundamentalHz = fundamental != nullptr ? fundamental->frequency : 0.0f;
        fundamentalPolarity = fundamental != nullptr ? oddIdPolarity (fundamental->id) : 1.0f;
    }

    const bool perAnalyser = mode >= 4;
    // In the split modes two analysers share the slots, and a frame must not fade out the other's.
    // In the single-analyser modes all slots count as own, so those left over from another
    // analyser fade out after a switch.
    auto ownSlot = [&] (const PartialWidenSlot& s) { return ! perAnalyser || analyserOfKey (s.key) == a; };
    auto passes = [&] (float f) { return f >= bandLoHz && f <= bandHiHz && f >= lo && f < hi; };

    // 4. Unmark.
    for (auto& s : slots)
        if (ownSlot (s))
            s.seen = false;

    // 5. Assign a slot to every partial in the band and window.
    for (const auto& p : partials)
    {
        if (! passes (p.frequency))
            continue;
        const int32_t k = slotKey (a, p.id);

        PartialWidenSlot* slot = nullptr;
        // Inactive slots keep their old key, so the key alone is no match; a slot that is already
        // fading out is not revived.
        for (auto& s : slots)
            if (s.active && s.key == k) { slot = &s; break; }
        if (slot == nullptr)
        {
            for (auto& s : slots)
            {
                // Taking a slot makes its phase and frequency jump, so it must first have faded to
                // 1e-4, about -80 dB.
                if (! s.active && s.fade <= 1e-4f)
                {
                    slot = &s;
                    slot->key = k;
                    slot->phase = p.phase;
                    slot->freqSmooth = p.frequency;
                    slot->ampSmooth = 0.0f;
                    slot->fade = 0.0f;
                    // Set once for the slot's life, because a sign flip on a sounding oscillator
                    // would click.
                    slot->polarity = polarityOf (p);
                    break;
                }
            }
        }
        if (slot == nullptr)
            continue; // no free slot: listed, not synthesised

        slot->freqTarget = p.frequency;
        slot->ampTarget = p.amplitude;
        slot->active = true;
        slot->seen = true;
    }

    // 6. Slots whose partial left fade out.
    for (auto& s : slots)
    {
        if (s.active && ! s.seen && ownSlot (s))
        {
            s.active = false;
            s.ampTarget = 0.0f;
        }
    }

    // 7. The analyser's list.
    auto& list = (perAnalyser && a == 2) ? listHigh : listLow;
    list.count = 0;
    for (const auto& p : partials)
    {
        // Twenty per list, so that both lists together fit the forty published entries.
        if (list.count >= PartialWidenList::maxFilled)
            break;
        // Polarity is worked out afresh here, so in mode 5 it can differ from the one its slot was
        // started with.
        if (passes (p.frequency))
            list.entries[list.count++] = { p.frequency, p.amplitude, polarityOf (p) };
    }
    // Without this, entries from an earlier split mode would still be published.
    if (! perAnalyser)
        listHigh.count = 0;

    publish();
}

void PartialWiden::publish() noexcept
{
    // The counter is odd while the entries are being written and even when they are complete, for
    // example 6, 7, 8. This relies on a single writer.
    displaySeq.fetch_add (1, std::memory_order_seq_cst);
    int total = 0;
    for (const auto* list : { &listLow, &listHigh })
    {
        const int count = std::clamp (list->count, 0, PartialWidenList::capacity);
        for (int i = 0; i < count && total < PartialWidenList::capacity; ++i, ++total)
        {
            auto& e = displayPartials[total];
            std::atomic_ref<float> (e.frequencyHz).store (list->entries[i].frequencyHz, std::memory_order_release);
            std::atomic_ref<float> (e.amplitude).store (list->entries[i].amplitude, std::memory_order_release);
            std::atomic_ref<float> (e.polarity).store (list->entries[i].polarity, std::memory_order_release);
        }
    }
    std::atomic_ref<int32_t> (displayCount).store (total, std::memory_order_release);
    displaySeq.fetch_add (1, std::memory_order_seq_cst);
}

bool PartialWiden::readDisplayPartials (PartialWidenList& out, int attempts) const noexcept
{
    auto load = [] (const float& v) { return std::atomic_ref<const float> (v).load (std::memory_order_acquire); };
    for (int attempt = 0; attempt < attempts; ++attempt)
    {
        const int32_t before = displaySeq.load (std::memory_order_acquire);
        if ((before & 1) != 0)
            continue;
        out.count = std::clamp (std::atomic_ref<const int32_t> (displayCount).load (std::memory_order_acquire),
                                0, PartialWidenList::capacity);
        for (int i = 0; i < PartialWidenList::capacity; ++i)
            out.entries[i] = { load (displayPartials[i].frequencyHz), load (displayPartials[i].amplitude),
                               load (displayPartials[i].polarity) };
        // An entry taken from a newer publish also makes that publish's first increment visible
        // through its release and acquire pair, so the counter no longer matches and the mixed
        // copy is retried.
        if (displaySeq.load (std::memory_order_relaxed) == before)
            return true;
    }
    out.count = 0;
    return false;
}

void PartialWiden::process (float* left, float* right, int numSamples)
{
    if (left == nullptr || right == nullptr || numSamples < 1 || monoScratch.empty())
        return;

    // The analysers this mode feeds. One that comes back after a pause restarts from silence (its track
    // ids run on), and while the widening is fully disengaged the oscillators hold nothing current either.
    bool feeds[numAnalysers] {};
    if (mode > 0 && depth > 1e-4f)
    {
        if (mode <= 3)
            feeds[std::clamp (analyserIndex, 0, numAnalysers - 1)] = true;
        else
            feeds[0] = feeds[2] = true;
    }
    bool restarted = false;
    for (int a = 0; a < numAnalysers; ++a)
    {
        if (feeds[a] && ! analyserFed[a] && analysers[a].samplesPushed > 0)
        {
            clearAnalyser (analysers[a]);
            restarted = true;
        }
        analyserFed[a] = feeds[a];
    }
    // If the widening is still audible the slots are kept, and the next frames fade them out
    // instead of cutting them off.
    if (restarted && engagement <= 1e-4f)
        for (auto& s : slots)
            s = PartialWidenSlot {};

    float target = 0.0f;
    if (mode > 0 && depth > 1e-4f)
    {
        const int capacity = (int) monoScratch.size();
        // Blocks longer than the prepared size are analysed in pieces, so the scratch buffer never
        // has to grow on the audio thread.
        for (int offset = 0; offset < numSamples; offset += capacity)
        {
            const int n = std::min (capacity, numSamples - offset);
            float* mono = monoScratch.data();
            for (int i = 0; i < n; ++i)
                mono[i] = (left[offset + i] + right[offset + i]) * 0.5f;
            if (mode <= 3)
            {
                analysers[std::clamp (analyserIndex, 0, numAnalysers - 1)].process (mono, n);
            }
            else
            {
                analysers[0].process (mono, n);
                analysers[2].process (mono, n);
            }
        }
        target = 1.0f;
    }
    else if (engagement <= 1e-4f)
    {
        // Until this point is reached the oscillators keep running while engagement decays; from 1
        // that takes about 92 ms at the 10 ms time constant.
        return;
    }

    // The slots in groups of four over runs of samples (synthesiseRun), then the side signal.
    constexpr int run = synthRun;
    float sum[run];
#if KESTAL_AVX2_DISPATCH
    const auto synthesise = cpuHasAvx2() ? synthesiseRunAvx2 : synthesiseRunPlain;
#else
    const auto synthesise = synthesiseRunPlain;
#endif

    // A block of 600 samples runs as 256, 256 and 88; slot state carries over between runs.
    for (int start = 0; start < numSamples; start += run)
    {
        const int m = std::min (run, numSamples - start);
        std::fill (sum, sum + m, 0.0f);
        synthesise (slots, numSlots, m, sum, smoothCoef, fadeStep, radiansPerSampleHz);

        for (int i = 0; i < m; ++i)
        {
            engagement += (target - engagement) * engageCoef;
            const float side = sum[i] * engagement * depth;
            left[start + i] += side;
            right[start + i] -= side;
        }
    }
}
